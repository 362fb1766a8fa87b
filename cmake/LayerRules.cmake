# The rules between the layers, checked when the build is configured:
#  - a logic library (one without "_ui" and outside the windows' composition, the base included) never links Qt Widgets;
#  - the base reaches no other layer and HTTP reaches only the base;
#  - conversion and playback both build on the media core and never on each other;
#  - the shared windows (shell/ui) never reach the pages of a subsystem.
# A dependency that breaks one of them stops the configuration with the chain that leads to it.

function(zb_collect_links target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(TARGET ${t})
      get_target_property(aliased ${t} ALIASED_TARGET)
      if(aliased)
        list(APPEND queue ${aliased})
      endif()
      get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
      if(libs)
        foreach(l ${libs})
          # Generator expressions such as $<LINK_ONLY:x> name their target inside.
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
          if(NOT l MATCHES "^\\$<")
            list(APPEND queue ${l})
          endif()
        endforeach()
      endif()
    endif()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(zb_forbid target)
  if(NOT TARGET ${target})
    return()
  endif()
  zb_collect_links(${target} reached)
  foreach(bad ${ARGN})
    if(bad IN_LIST reached)
      message(FATAL_ERROR "Layer rule broken: ${target} depends on ${bad}")
    endif()
  endforeach()
endfunction()

function(zb_check_layers)
  foreach(logic zb_base zb_web zb_shell zb_search zb_download zb_media zb_sound zb_convert zb_playback zb_player)
    zb_forbid(${logic} Qt6::Widgets Qt::Widgets)
  endforeach()
  # The base is under everything: no network, no media, no other layer of the program.
  zb_forbid(zb_base zb_web zb_shell zb_search zb_download zb_media zb_convert zb_playback zb_player
    PkgConfig::CURL zb_ffmpeg)
  # HTTP builds on the base alone.
  zb_forbid(zb_web zb_shell zb_search zb_download zb_media zb_convert zb_playback zb_player)
  zb_forbid(zb_convert zb_playback zb_player zb_playback_ui)
  zb_forbid(zb_playback zb_convert zb_convert_ui)
  zb_forbid(zb_player zb_convert zb_convert_ui)
  zb_forbid(zb_media zb_convert zb_playback zb_player)
  # The download pages meet the player only through the application object: neither the Files page nor
  # the player engine is within their reach (the completion sound plays through the sound library).
  zb_forbid(zb_download_ui zb_playback_ui zb_playback zb_player)
  zb_forbid(zb_entry_ui zb_playback_ui zb_playback zb_player)
  # The shared windows sit under every page library, never above one.
  zb_forbid(zb_shell_ui zb_search_ui zb_download_ui zb_entry_ui zb_convert_ui zb_playback_ui zb_main_window)
endfunction()
