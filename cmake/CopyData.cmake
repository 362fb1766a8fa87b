# Copies loose data files (help manual, sounds) beside the executable when they exist.
foreach(f Help.html complete.wav)
  if(EXISTS ${SRC}/${f})
    file(COPY ${SRC}/${f} DESTINATION ${DST})
  endif()
endforeach()
