# The host's rooms (README.md says what each holds) and its include
# directories: every room, and this folder itself, so that a source names a
# host header by its file name alone wherever the two live. The host and the
# tests and benchmarks that reuse its code take them from here.
set(MORVEL_HOST_DIR ${PROJECT_SOURCE_DIR}/tools/host)
set(MORVEL_HOST_ROOMS commands session live trace dashboard output texts)
set(MORVEL_HOST_INCLUDE_DIRS ${MORVEL_HOST_DIR})
foreach(room IN LISTS MORVEL_HOST_ROOMS)
  list(APPEND MORVEL_HOST_INCLUDE_DIRS ${MORVEL_HOST_DIR}/${room})
endforeach()
