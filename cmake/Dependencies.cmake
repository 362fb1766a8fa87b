# Every external library comes from a Debian package; a missing one stops the configure step with the
# package to install.
find_package(PkgConfig)
if(NOT PkgConfig_FOUND)
  message(FATAL_ERROR "pkg-config is missing: install the Debian package 'pkg-config' (or run scripts/install-deps.sh)")
endif()

find_package(Qt6 6.4 COMPONENTS Core Gui Widgets Network DBus Test Concurrent QUIET)
if(NOT Qt6_FOUND)
  message(FATAL_ERROR "Qt 6 is missing: install the Debian package 'qt6-base-dev' (or run scripts/install-deps.sh)")
endif()

function(zb_require_pkg target module package)
  pkg_check_modules(${target} QUIET IMPORTED_TARGET GLOBAL ${module})
  if(NOT ${target}_FOUND)
    message(FATAL_ERROR "${module} is missing: install the Debian package '${package}' (or run scripts/install-deps.sh)")
  endif()
endfunction()

zb_require_pkg(CURL libcurl libcurl4-openssl-dev)
zb_require_pkg(AVFORMAT libavformat libavformat-dev)
zb_require_pkg(AVCODEC libavcodec libavcodec-dev)
zb_require_pkg(AVUTIL libavutil libavutil-dev)
zb_require_pkg(SWSCALE libswscale libswscale-dev)
zb_require_pkg(SWRESAMPLE libswresample libswresample-dev)
zb_require_pkg(AVFILTER libavfilter libavfilter-dev)
zb_require_pkg(SDL2 sdl2 libsdl2-dev)
zb_require_pkg(SODIUM libsodium libsodium-dev)

find_path(HTTPLIB_INCLUDE_DIR httplib.h)
if(NOT HTTPLIB_INCLUDE_DIR)
  message(FATAL_ERROR "httplib.h is missing: install the Debian package 'libcpp-httplib-dev' (or run scripts/install-deps.sh)")
endif()

add_library(zb_ffmpeg INTERFACE)
target_link_libraries(zb_ffmpeg INTERFACE PkgConfig::AVFORMAT PkgConfig::AVCODEC PkgConfig::AVFILTER
  PkgConfig::SWSCALE PkgConfig::SWRESAMPLE PkgConfig::AVUTIL)
