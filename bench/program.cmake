# Included by each benchmark's project: the program's own build beside it, in Release unless asked
# otherwise, without its tests. ORVANEL_ROOT is the repository's top folder.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release)
endif()
set(ORVANEL_TESTS OFF CACHE BOOL "The benchmark builds no tests" FORCE)
get_filename_component(ORVANEL_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
add_subdirectory(${ORVANEL_ROOT} orvanel EXCLUDE_FROM_ALL)
