# The Windows build of the plug-in: morvel.dll for 32-bit hosts, its Windows
# test host, and the tests that run both under Wine. Included by the top-level
# CMakeLists.txt when the target is Windows (the mingw-i686 toolchain).

# --- The DLL -----------------------------------------------------------------
target_sources(morvel PRIVATE
  ${PROJECT_SOURCE_DIR}/src/platform/win32.cpp
  ${PROJECT_SOURCE_DIR}/src/plugin/dll_main_win32.cpp
  # The module definition is the whole export table: _OMGetCaps@4 and
  # _OMGetData@12, nothing else (it also turns off MinGW's export of every
  # global symbol).
  ${PROJECT_SOURCE_DIR}/src/plugin/morvel.def)
target_include_directories(morvel PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(morvel PRIVATE morvel_warnings)
# A host ships morvel.dll on its own: the GCC runtime, the C++ library and
# winpthread are linked in, so the DLL imports only Windows system DLLs.
target_link_options(morvel PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-undefined)
set_target_properties(morvel PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME morvel)

# --- The import library ------------------------------------------------------
# A host that links morvel.dll declares the two functions as the header does
# (stdcall, C linkage) and so refers to _OMGetCaps@4 and _OMGetData@12. The
# linker's own import library takes the export names for undecorated ones and
# decorates them again (__OMGetCaps@4), which nothing refers to; dlltool
# writes one from the same export table with the symbols a host's compiler
# emits, each importing the DLL's export of that name. It replaces the
# linker's after every link.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/plugin/morvel.def morvel_exports REGEX "^[ \t]+_[A-Za-z]+@[0-9]+[ \t]*=")
set(morvel_import_def "LIBRARY morvel.dll\nEXPORTS\n")
foreach(export IN LISTS morvel_exports)
  string(REGEX REPLACE "^[ \t]+_([A-Za-z]+@[0-9]+)[ \t]*=.*$" "    \\1 == _\\1\n" entry "${export}")
  string(APPEND morvel_import_def "${entry}")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/morvel-import.def "${morvel_import_def}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/plugin/morvel.def)
find_program(MORVEL_DLLTOOL NAMES ${CMAKE_DLLTOOL} i686-w64-mingw32-dlltool dlltool REQUIRED
  DOC "dlltool, to write the DLL's import library")
add_custom_command(TARGET morvel POST_BUILD
  COMMAND ${MORVEL_DLLTOOL} --input-def ${CMAKE_BINARY_DIR}/morvel-import.def --dllname morvel.dll
    --output-lib $<TARGET_LINKER_FILE:morvel>
  VERBATIM)

if(NOT MORVEL_BUILD_TESTS)
  return()
endif()

# --- Tests -------------------------------------------------------------------
enable_testing()

# Set by the toolchain file; looked up again for other toolchains.
find_program(MORVEL_WINE NAMES wine DOC "Wine, to run the Windows test programs on this machine")

find_program(MORVEL_OBJDUMP NAMES ${CMAKE_OBJDUMP} i686-w64-mingw32-objdump objdump
  DOC "objdump that reads PE files, for the export and import check")
add_test(NAME windows.exports
  COMMAND ${CMAKE_COMMAND}
    -DFORMAT=pe -DLIBRARY=$<TARGET_FILE:morvel> -DOBJDUMP=${MORVEL_OBJDUMP}
    -P ${PROJECT_SOURCE_DIR}/tests/exports/check_exports.cmake)

add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
