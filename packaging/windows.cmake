# The zip a Windows user unpacks and runs: the program, the recorder and the stability command in
# one folder, with the Qt DLLs and plugins they load and the MinGW runtime DLLs they link
# (`cpack -G ZIP`). The DLLs are found by what the programs and plugins import (windows_dlls.cmake),
# so that a new Qt module or runtime DLL comes along by itself.

set(ORVANEL_WINDOWS_PROGRAMS orvanel-tavelin orvanel-recorder orvanel-stability)

# Each program's resources: the logo as its icon, its version information, and the manifest that
# declares it long-path aware, drawn at each monitor's own scale and made for Windows 10 and 11.
string(SUBSTRING "${ORVANEL_RELEASE_DATE}" 0 4 ORVANEL_RC_YEAR)
function(orvanel_windows_resources target description)
  set(ORVANEL_RC_NAME ${target})
  set(ORVANEL_RC_DESCRIPTION "${description}")
  set(ORVANEL_RC_ICON ${CMAKE_CURRENT_SOURCE_DIR}/windows/orvanel-tavelin.ico)
  set(ORVANEL_RC_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
  configure_file(windows/program.manifest.in ${ORVANEL_RC_MANIFEST} @ONLY)
  configure_file(windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${ORVANEL_RC_ICON};${ORVANEL_RC_MANIFEST}")
  if(MSVC)
    target_link_options(${target} PRIVATE /MANIFEST:NO)  # the resource is the manifest
  endif()
endfunction()
orvanel_windows_resources(orvanel-tavelin "Orvanel Tavelin: monitor and control of the Orvanel frequency standard")
orvanel_windows_resources(orvanel-recorder "Orvanel Tavelin recorder: the Orvanel's status lines into log files")
orvanel_windows_resources(orvanel-stability "Orvanel Tavelin stability: the frequency stability of a log")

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

# What a Windows user reads first (README.txt, LICENSE.txt), and the licences of what the zip holds
# with the offer of their source (licences\NOTICES.txt), in Windows' line ends. Where the sources
# are is the build's to say: scripts/windows-check.sh names the ones it builds with.
set(ORVANEL_QT_VERSION ${Qt6Core_VERSION})
set(ORVANEL_PROGRAM_SOURCE "the source archive of Orvanel Tavelin ${PROJECT_VERSION}, offered where this zip is"
    CACHE STRING "Where the source of the programs of the Windows zip is, as its notices tell")
set(ORVANEL_QT_SOURCE "the source archives of Qt ${Qt6Core_VERSION} (qtbase, qtserialport, qtsvg, qtcharts), from The Qt Company's archive of releases"
    CACHE STRING "Where the source of the Qt in the Windows zip is, as its notices tell")
set(ORVANEL_MINGW_SOURCE "the source of the compiler's GCC and MinGW-w64 runtime"
    CACHE STRING "Where the source of the MinGW runtime in the Windows zip is, as its notices tell")
function(orvanel_windows_text source name destination)
  if(source MATCHES "[.]in$")
    configure_file(${source} ${CMAKE_CURRENT_BINARY_DIR}/zip-text/${name}.lf @ONLY)
    file(READ ${CMAKE_CURRENT_BINARY_DIR}/zip-text/${name}.lf text)
  else()
    file(READ ${source} text)
  endif()
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/zip-text/${destination}/${name} "${text}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zip-text/${destination}/${name} DESTINATION ${destination})
endfunction()
orvanel_windows_text(${CMAKE_CURRENT_SOURCE_DIR}/windows/README.txt.in README.txt .)
orvanel_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt .)
orvanel_windows_text(${CMAKE_CURRENT_SOURCE_DIR}/windows/licences/NOTICES.txt.in NOTICES.txt licences)
foreach(licence THIRD-PARTY LGPL-3.0 Qt-GPL-exception-1.0 GCC-runtime-library-exception-3.1 winpthreads
                FreeType-FTL MPL-2.0 CC0-1.0)
  orvanel_windows_text(${CMAKE_CURRENT_SOURCE_DIR}/windows/licences/${licence}.txt ${licence}.txt licences)
endforeach()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvanel-tavelin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME orvanel-tavelin-${PROJECT_VERSION}-windows-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
