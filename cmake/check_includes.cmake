# Every include of the program's own headers names its folder ("readings/trend_store.h"), so that
# the include roots decide what is found: a bare name would be found beside the including file
# whatever its library links, and a path up ("../") anywhere.
#   cmake -DROOT=<source folder> -DFOLDERS=platform,device,... -P cmake/check_includes.cmake
#   cmake -DFILES=a.cpp,b.h -P cmake/check_includes.cmake
string(REPLACE "," ";" folders "${FOLDERS}")
string(REPLACE "," ";" files "${FILES}")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  list(APPEND files ${found})
endforeach()
set(wrong)
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
    if(name MATCHES "\\.moc$")
      continue()
    endif()
    if(NOT name MATCHES "/" OR name MATCHES "(^|/)\\.\\.?/")
      string(APPEND wrong "\n  ${file}: \"${name}\"")
    endif()
  endforeach()
endforeach()
if(wrong)
  message(FATAL_ERROR "An include that does not name its folder as \"folder/name.h\":${wrong}")
endif()
