# The layers of the program, enforced by the build. Included by the top CMakeLists, which lists the
# libraries of each kind floor by floor (orvanel_layer(), which sets ORVANEL_WINDOWLESS,
# ORVANEL_WIDGETS, ORVANEL_WINDOWS and ORVANEL_PROGRAM) and calls orvanel_enforce_layers() once
# every folder is added.
#
# What a target may include follows from what it links: each library and program of the folders
# gets an include root in the build tree that holds links to the headers among its own sources, as
# "<folder>/name.h", given to the target and (for a library) to the targets that link it. A header
# of a library not linked is not found, so the compiler says "No such file". A windowless library
# also finds, ahead of Qt's own, headers that stop a Qt Gui or Widgets header with an error: these
# modules' headers are reachable through Qt's top folder even unlinked ("QtWidgets/QWidget").
#
# The links themselves are checked at configure time:
#   - a windowless library links only windowless libraries, and no Qt module of the window system;
#   - a window library links no other window library;
#   - a library of platform/ or device/ links nothing of the folders above them;
#   - inside each kind the libraries stand on floors, given in order in the top CMakeLists: a
#     library links only libraries of floors below its own, and of kinds below its own.

# orvanel_layer(KIND FLOOR libraries... FLOOR libraries... ...): the libraries of one kind, floor
# by floor from the ground up. Sets ORVANEL_<KIND> to them all, and gives each its kind and floor.
# A library links only libraries of its kind on floors below its own, or of a kind below: never
# one beside it on its floor (two libraries of one floor are siblings, as the monitor's and the
# logging's logic are) nor one above.
set(ORVANEL_KINDS WINDOWLESS WIDGETS WINDOWS PROGRAM)
macro(orvanel_layer kind)
  set(ORVANEL_${kind})
  set(_floor 0)
  foreach(_word ${ARGN})
    if(_word STREQUAL "FLOOR")
      math(EXPR _floor "${_floor} + 1")
    else()
      list(APPEND ORVANEL_${kind} ${_word})
      set_property(GLOBAL PROPERTY ORVANEL_FLOOR_${_word} ${_floor})
      set_property(GLOBAL PROPERTY ORVANEL_KIND_${_word} ${kind})
    endif()
  endforeach()
endmacro()

set(ORVANEL_WINDOW_SYSTEM_QT "^Qt6::(Gui|Widgets|Charts|Svg|SvgWidgets|OpenGL|OpenGLWidgets|PrintSupport)$")
set(ORVANEL_ABOVE_DEVICE "^orvanel_(readings|records|monitor|control|logging|stability|analysis|app|recorder|sim)")

# Every orvanel_ library that `target` links, directly or through others.
function(orvanel_linked_libraries target out)
  set(seen ${${out}})
  get_target_property(links ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS links interface)
    if(link MATCHES "^orvanel_" AND TARGET ${link} AND NOT link IN_LIST seen)
      list(APPEND seen ${link})
      orvanel_linked_libraries(${link} seen)
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The Qt modules and other non-project libraries `target` links directly or through orvanel_ libraries.
function(orvanel_linked_outside target out)
  set(linked)
  orvanel_linked_libraries(${target} linked)
  set(outside)
  foreach(library IN LISTS target linked)
    get_target_property(links ${library} LINK_LIBRARIES)
    get_target_property(interface ${library} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      if(link AND NOT link MATCHES "^orvanel_")
        list(APPEND outside ${link})
      endif()
    endforeach()
  endforeach()
  set(${out} ${outside} PARENT_SCOPE)
endfunction()

function(orvanel_check_layers)
  set(kinds ${ORVANEL_WINDOWLESS} ${ORVANEL_WIDGETS} ${ORVANEL_WINDOWS} ${ORVANEL_PROGRAM})
  foreach(folder IN LISTS ORVANEL_FOLDERS)
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "_LIBRARY$" AND NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT target IN_LIST kinds)
        message(FATAL_ERROR "${target} is of no layer: add it to the libraries of its kind in the top CMakeLists")
      endif()
    endforeach()
  endforeach()

  foreach(target IN LISTS ORVANEL_WINDOWLESS)
    set(linked)
    orvanel_linked_libraries(${target} linked)
    foreach(link IN LISTS linked)
      if(NOT link IN_LIST ORVANEL_WINDOWLESS)
        message(FATAL_ERROR "${target} links ${link}, which needs a window system")
      endif()
    endforeach()
    orvanel_linked_outside(${target} outside)
    foreach(link IN LISTS outside)
      if(link MATCHES "${ORVANEL_WINDOW_SYSTEM_QT}")
        message(FATAL_ERROR "${target} links ${link}, which needs a window system")
      endif()
    endforeach()
  endforeach()

  foreach(target IN LISTS ORVANEL_WINDOWS)
    set(linked)
    orvanel_linked_libraries(${target} linked)
    foreach(link IN LISTS linked)
      if(link IN_LIST ORVANEL_WINDOWS)
        message(FATAL_ERROR "${target} links ${link}, the windows of another subsystem: "
          "they reach each other through the program (a listener, the shell, a signal that app/ connects)")
      endif()
    endforeach()
  endforeach()

  foreach(folder platform device)
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      set(linked)
      orvanel_linked_libraries(${target} linked)
      foreach(link IN LISTS linked)
        if(link MATCHES "${ORVANEL_ABOVE_DEVICE}")
          message(FATAL_ERROR "${target} links ${link}, a library above it")
        endif()
      endforeach()
    endforeach()
  endforeach()

  # The floors inside each kind: a library's own links (those of the libraries it links are theirs
  # to answer for) go to a floor below its own, or to a kind below its own.
  foreach(kind IN LISTS ORVANEL_KINDS)
    foreach(target IN LISTS ORVANEL_${kind})
      get_property(floor GLOBAL PROPERTY ORVANEL_FLOOR_${target})
      list(FIND ORVANEL_KINDS ${kind} rank)
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      foreach(link IN LISTS links interface)
        if(NOT link MATCHES "^orvanel_" OR NOT TARGET ${link})
          continue()
        endif()
        get_property(link_kind GLOBAL PROPERTY ORVANEL_KIND_${link})
        get_property(link_floor GLOBAL PROPERTY ORVANEL_FLOOR_${link})
        if(NOT link_kind)
          continue()  # an interface library, of no layer
        endif()
        list(FIND ORVANEL_KINDS ${link_kind} link_rank)
        string(TOLOWER ${kind} kind_name)
        if(link_rank GREATER rank)
          message(FATAL_ERROR "${target} links ${link}, a library of a kind above its own")
        elseif(link_rank EQUAL rank AND link_floor EQUAL floor)
          message(FATAL_ERROR "${target} links ${link}, a library beside it on floor ${floor} of the "
            "${kind_name} libraries: move one of them to another floor in the top CMakeLists")
        elseif(link_rank EQUAL rank AND link_floor GREATER floor)
          message(FATAL_ERROR "${target} links ${link}, a library above it: ${link} is on floor "
            "${link_floor} of the ${kind_name} libraries, ${target} on floor ${floor}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# The include root of one target: links to the headers among its sources, stale ones removed.
function(orvanel_include_root target folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(wanted)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.h$")
      continue()
    endif()
    if(IS_ABSOLUTE ${source})
      file(RELATIVE_PATH source ${dir} ${source})
    endif()
    set(link ${root}/${folder}/${source})
    list(APPEND wanted ${link})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} points_to)
      if(points_to STREQUAL "${dir}/${source}")
        continue()
      endif()
      file(REMOVE ${link})
    endif()
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${dir}/${source} ${link} RESULT failed SYMBOLIC)
    if(failed)
      # Where links cannot be made (Windows without the right), every header is found.
      message(STATUS "No include root for ${target} (${failed}): its includes are not checked")
      set(root ${PROJECT_SOURCE_DIR})
      break()
    endif()
  endforeach()
  if(NOT root STREQUAL PROJECT_SOURCE_DIR)
    file(GLOB_RECURSE present LIST_DIRECTORIES false ${root}/*)
    foreach(link IN LISTS present)
      if(NOT link IN_LIST wanted)
        file(REMOVE ${link})
      endif()
    endforeach()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${target} PRIVATE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# Headers found by a windowless library ahead of Qt's: the first header that every Qt Gui and Qt
# Widgets header includes (Charts and Svg include these), which stops the build with a message.
function(orvanel_window_system_stop target)
  set(stop ${CMAKE_BINARY_DIR}/include-roots/window-system-stop)
  foreach(header QtGui/qtguiglobal.h QtWidgets/qtwidgetsglobal.h)
    # The missing include ends the compile at once, before Qt's declarations fail one by one.
    file(CONFIGURE OUTPUT ${stop}/${header} CONTENT
      "#error \"a library without windows includes Qt Gui or Widgets\"\n#include \"the build stops here\"\n")
  endforeach()
  target_include_directories(${target} BEFORE PRIVATE ${stop})
endfunction()

function(orvanel_enforce_layers)
  # The layering tests plant a link the layers forbid, to see the check stop it.
  if(ORVANEL_PLANTED_LINK_FROM)
    target_link_libraries(${ORVANEL_PLANTED_LINK_FROM} PUBLIC ${ORVANEL_PLANTED_LINK_TO})
  endif()
  orvanel_check_layers()
  foreach(folder IN LISTS ORVANEL_FOLDERS)
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR}/${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        orvanel_include_root(${target} ${folder})
      endif()
    endforeach()
  endforeach()
  foreach(target IN LISTS ORVANEL_WINDOWLESS)
    orvanel_window_system_stop(${target})
  endforeach()
endfunction()
