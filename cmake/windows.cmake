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
