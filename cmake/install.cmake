# What `cmake --install` puts in place: the plug-in and its header, the files
# that let a host's build find them (a CMake package, morvel::morvel, and a
# pkg-config file, morvel.pc), the bench tools, the Python binding, the example
# host and the documentation. Included by the top-level CMakeLists.txt.
include(CMakePackageConfigHelpers)

set(MORVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/morvel CACHE STRING
  "Where the CMake package files go, below the prefix")
set(MORVEL_INSTALL_TOOLDIR ${CMAKE_INSTALL_LIBEXECDIR}/morvel CACHE STRING
  "Where morvel-host and morvel-emulator go, below the prefix (the bin folder links to them)")
set(MORVEL_INSTALL_PYTHONDIR lib/python3/dist-packages CACHE STRING
  "Where the Python binding goes, below the prefix (Debian's folder for all Python 3 versions)")
if(WIN32)
  set(MORVEL_INSTALL_EXAMPLEDIR examples)
else()
  set(MORVEL_INSTALL_EXAMPLEDIR ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# The targets whose files are installed: all cpack builds before it packages.
set(MORVEL_INSTALLED_TARGETS morvel)

# --- The plug-in ---------------------------------------------------------------
# Windows: the DLL in bin, its import library in lib. Linux: libmorvel.so.0 and
# the libmorvel.so link in lib.
install(TARGETS morvel EXPORT morvelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/morvel/morvel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/morvel)

install(EXPORT morvelTargets NAMESPACE morvel:: DESTINATION ${MORVEL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/morvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/morvelConfig.cmake
  INSTALL_DESTINATION ${MORVEL_INSTALL_CMAKEDIR})
# 0.x releases keep their interface within a minor version. The file also
# refuses a build whose pointer size differs: a 64-bit host cannot use the
# 32-bit DLL.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/morvelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/morvelConfig.cmake ${PROJECT_BINARY_DIR}/morvelConfigVersion.cmake
  DESTINATION ${MORVEL_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the package can
# be installed anywhere (`cmake --install --prefix`, or unpacked).
file(RELATIVE_PATH MORVEL_PC_PREFIX_FROM_PCFILEDIR
  ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" MORVEL_PC_PREFIX_FROM_PCFILEDIR "${MORVEL_PC_PREFIX_FROM_PCFILEDIR}")
set(MORVEL_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(MORVEL_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
foreach(dir MORVEL_PC_LIBDIR MORVEL_PC_INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/morvel.pc.in ${PROJECT_BINARY_DIR}/morvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/morvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# --- The bench -----------------------------------------------------------------
# morvel-host looks for the plug-in and the emulator beside itself, so both
# tools live in their own folder with a link to the installed library, and the
# bin folder links to them (the host follows the link to find its folder).
if(TARGET morvel-host AND TARGET morvel-emulator)
  install(TARGETS morvel-host morvel-emulator RUNTIME DESTINATION ${MORVEL_INSTALL_TOOLDIR})
  list(APPEND MORVEL_INSTALLED_TARGETS morvel-host morvel-emulator)
  file(RELATIVE_PATH tools_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${MORVEL_INSTALL_TOOLDIR})
  file(RELATIVE_PATH library_from_tools ${CMAKE_INSTALL_PREFIX}/${MORVEL_INSTALL_TOOLDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  install(CODE "
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_BINDIR}\")
    foreach(tool morvel-host morvel-emulator)
      message(STATUS \"Installing: \${root}/${CMAKE_INSTALL_BINDIR}/\${tool} -> ${tools_from_bin}/\${tool}\")
      file(CREATE_LINK \"${tools_from_bin}/\${tool}\" \"\${root}/${CMAKE_INSTALL_BINDIR}/\${tool}\" SYMBOLIC)
    endforeach()
    message(STATUS \"Installing: \${root}/${MORVEL_INSTALL_TOOLDIR}/libmorvel.so -> ${library_from_tools}/$<TARGET_SONAME_FILE_NAME:morvel>\")
    file(CREATE_LINK \"${library_from_tools}/$<TARGET_SONAME_FILE_NAME:morvel>\"
      \"\${root}/${MORVEL_INSTALL_TOOLDIR}/libmorvel.so\" SYMBOLIC)
  ")
  install(FILES ${PROJECT_SOURCE_DIR}/tools/emulator/README.md RENAME emulator.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # The scenario files beside the code that reads them: the files alone.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/emulator/scenarios/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/scenarios
    FILES_MATCHING PATTERN "*.json")
endif()

# --- The Python binding ---------------------------------------------------------
# The installed binding loads the library it was installed with: morvel/_installed.py
# names it by its path from the binding's own folder, so the prefix can move.
if(NOT WIN32)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/bindings/python/morvel DESTINATION ${MORVEL_INSTALL_PYTHONDIR}
    FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
  foreach(dir python library)
    set(full ${MORVEL_INSTALL_PYTHONDIR}/morvel)
    if(dir STREQUAL "library")
      set(full ${CMAKE_INSTALL_LIBDIR})
    endif()
    if(NOT IS_ABSOLUTE "${full}")
      set(full ${CMAKE_INSTALL_PREFIX}/${full})
    endif()
    set(${dir}_full ${full})
  endforeach()
  file(RELATIVE_PATH library_from_binding ${python_full} ${library_full})
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/python/_installed.py CONTENT
"\"\"\"Written by `cmake --install`: where the library installed with this binding is.\"\"\"

# From the folder of this file.
LIBRARY = \"${library_from_binding}/$<TARGET_SONAME_FILE_NAME:morvel>\"
")
  install(FILES ${PROJECT_BINARY_DIR}/python/_installed.py DESTINATION ${MORVEL_INSTALL_PYTHONDIR}/morvel)
  install(FILES ${PROJECT_SOURCE_DIR}/bindings/python/README.md RENAME python.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# --- The example host and the documentation ------------------------------------
# The Windows package also carries the example built, to try the DLL at once.
if(WIN32)
  add_executable(morvel-example ${PROJECT_SOURCE_DIR}/examples/morvel_example.c)
  target_link_libraries(morvel-example PRIVATE morvel morvel_warnings)
  target_link_options(morvel-example PRIVATE -static)
  install(TARGETS morvel-example RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND MORVEL_INSTALLED_TARGETS morvel-example)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt ${PROJECT_SOURCE_DIR}/examples/morvel_example.c
  DESTINATION ${MORVEL_INSTALL_EXAMPLEDIR})

file(GLOB MORVEL_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${MORVEL_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
