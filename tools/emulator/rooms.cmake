# The emulator's rooms (README.md says what each holds) and its include
# directories: every room, and this folder itself, so that a source names an
# emulator header by its file name alone wherever the two live. The model's
# library hands them on to every target that links it: the program, the tests,
# the benchmarks and the host.
set(MORVEL_EMULATOR_DIR ${PROJECT_SOURCE_DIR}/tools/emulator)
set(MORVEL_EMULATOR_ROOMS wire car box scenarios program)
set(MORVEL_EMULATOR_INCLUDE_DIRS ${MORVEL_EMULATOR_DIR})
foreach(room IN LISTS MORVEL_EMULATOR_ROOMS)
  list(APPEND MORVEL_EMULATOR_INCLUDE_DIRS ${MORVEL_EMULATOR_DIR}/${room})
endforeach()
