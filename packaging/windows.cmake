# The zip a Windows user unpacks and runs: the program, the recorder and the stability command in
# one folder, with the Qt DLLs and plugins they load and the MinGW runtime DLLs they link
# (`cpack -G ZIP`). The DLLs are found by what the programs and plugins import (windows_dlls.cmake),
# so that a new Qt module or runtime DLL comes along by itself.

set(ORVANEL_WINDOWS_PROGRAMS orvanel-tavelin orvanel-recorder orvanel-stability)

# Where the DLLs come from: Qt's bin folder, and where the compiler keeps its runtime DLLs.
get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
  get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(qt_bin_dir "${qt_core_dll}" DIRECTORY)
get_filename_component(qt_plugin_dir "${qt_bin_dir}/../plugins" ABSOLUTE)
set(dll_dirs "${qt_bin_dir}")
if(MINGW)
  foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
      get_filename_component(found_dir "${found}" DIRECTORY)
      get_filename_component(found_dir "${found_dir}" ABSOLUTE)
      list(APPEND dll_dirs "${found_dir}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dll_dirs)
endif()

# The plugins Qt loads at run time, which no import names: the window system, the native style,
# the image formats, the SVG icon engine and TLS for a tls:// network port (Windows' own Schannel,
# so that no TLS library comes with the zip).
set(qt_plugins platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qsvg.dll
    imageformats/qico.dll imageformats/qjpeg.dll imageformats/qgif.dll iconengines/qsvgicon.dll
    tls/qschannelbackend.dll)
set(plugin_files "")
set(installed_plugins "")
foreach(plugin ${qt_plugins})
  if(EXISTS "${qt_plugin_dir}/${plugin}")
    get_filename_component(folder ${plugin} DIRECTORY)
    install(FILES "${qt_plugin_dir}/${plugin}" DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
    list(APPEND plugin_files "${qt_plugin_dir}/${plugin}")
    list(APPEND installed_plugins "${plugin}")
  elseif(plugin MATCHES "^(platforms|styles)/")
    message(FATAL_ERROR "Qt for Windows lacks ${plugin} in ${qt_plugin_dir}")
  endif()
endforeach()

set(binaries ${plugin_files})
foreach(program ${ORVANEL_WINDOWS_PROGRAMS})
  list(APPEND binaries "$<TARGET_FILE:${program}>")
endforeach()
# The toolchain's objdump reads the imports, its strip takes the debugging symbols out of the
# DLLs (the MinGW C++ runtime is 24 MB with them, 2 without).
if(CMAKE_OBJDUMP)
  install(CODE "
    set(BINARIES \"${binaries}\")
    set(DLL_DIRS \"${dll_dirs}\")
    set(OBJDUMP \"${CMAKE_OBJDUMP}\")
    set(STRIP \"${CMAKE_STRIP}\")
    set(PLUGINS \"${installed_plugins}\")
    set(DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    include(\"${CMAKE_CURRENT_SOURCE_DIR}/windows_dlls.cmake\")")
else()
  message(STATUS "No objdump (MSVC?): the install and the zip get no DLLs; windeployqt gives them")
endif()

# Qt is under the LGPL version 3, which goes with its DLLs (Debian keeps the texts).
foreach(licence LGPL-3 GPL-3)
  if(EXISTS /usr/share/common-licenses/${licence})
    install(FILES /usr/share/common-licenses/${licence} DESTINATION licences RENAME Qt-${licence}.txt)
  endif()
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvanel-tavelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME orvanel-tavelin-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
