# Packages made by `cpack` from what `cmake --install` puts in place:
#   Linux    a Debian package: the library, the header, the package files, the
#            bench tools, the Python binding, the example and the docs
#            (cpack -G DEB, morvel_<version>-1_<arch>.deb), and the debugging
#            information of its binaries (morvel-dbgsym_<version>-1_<arch>.ddeb);
#   Windows  a zip: morvel.dll, its import library, the header, the package
#            files, the example (source and built) and the docs
#            (cpack -G ZIP, morvel-<version>-win32.zip).
# Included by the top-level CMakeLists.txt after the install rules.

string(TOLOWER "${MORVEL_ADAPTER}" adapter)
if(MORVEL_SIMULATION)
  set(configuration "the ${adapter} adapter, answering with canned vehicle replies")
else()
  set(configuration "the ${adapter} adapter")
endif()

set(CPACK_PACKAGE_NAME morvel)
set(CPACK_PACKAGE_VENDOR morvel)
set(CPACK_PACKAGE_CONTACT "morvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "OBD-II diagnostics plug-in for data-acquisition hosts")
set(CPACK_PACKAGE_DESCRIPTION "\
morvel is a plug-in that a data-acquisition host loads to read live data and \
trouble codes from a car's OBD-II network (J1850 PWM, J1850 VPW, ISO 9141-2) \
through the Route Box serial adapter. This build speaks to ${configuration}. \
The package holds the library and its header with CMake and pkg-config files, \
a Route Box emulator with a virtual car, a command-line host, and a Python binding.")
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  # The library and the tools need the C and C++ runtimes; dpkg-shlibdeps
  # names the versions. The binding needs Python 3 only when it is used, and
  # pint only for values with units that convert.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, python3-pint")
endif()

# cpack builds what it packages and nothing more: the install step no longer
# waits for the whole build (tests included), and the project file below has
# the installed targets built, in parallel, before cpack installs them. The
# binaries go in stripped. On Linux their debugging information goes into a
# package of its own, morvel-dbgsym_<version>-1_<arch>.ddeb (files under
# /usr/lib/debug/.build-id, which gdb finds by the binaries' build ids); cpack
# strips the Debian package's binaries itself as it splits them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
if(WIN32)
  set(CPACK_STRIP_FILES ON)
else()
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
endif()
string(REPLACE ";" " " installed_targets "${MORVEL_INSTALLED_TARGETS}")
file(WRITE ${PROJECT_BINARY_DIR}/CPackBuildInstalled.cmake "\
# Read by cpack before it installs: builds the installed targets, in parallel
# (CMAKE_BUILD_PARALLEL_LEVEL jobs when it is set, else one per processor).
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(jobs \$ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
set(config)
if(CPACK_BUILD_CONFIG)
  set(config --config \${CPACK_BUILD_CONFIG})
endif()
execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${PROJECT_BINARY_DIR}\" \${config}
    --target ${installed_targets} --parallel \${jobs}
  RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR \"building the installed targets failed\")
endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackBuildInstalled.cmake)

include(CPack)
