# Checks the export table of the built plug-in: a host finds exactly the two
# entry points, under the names its platform uses, and nothing else leaks.
#
#   cmake -DFORMAT=elf -DLIBRARY=libmorvel.so -DNM=nm -P check_exports.cmake
#   cmake -DFORMAT=pe -DLIBRARY=morvel.dll -DOBJDUMP=i686-w64-mingw32-objdump -P check_exports.cmake
#
# ELF: the defined dynamic symbols are exactly OMGetCaps and OMGetData, both
# functions, unmangled (C linkage).
# PE: the export table holds exactly _OMGetCaps@4 and _OMGetData@12 (stdcall
# decoration, no further entries by ordinal), and the DLL imports only
# Windows system DLLs, so a host can load it without the compiler's runtime
# DLLs beside it.

cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "no library at '${LIBRARY}'")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

function(run_tool output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}): ${err}")
  endif()
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

function(expect_set what actual expected)
  list(SORT actual)
  list(SORT expected)
  if(NOT actual STREQUAL expected)
    string(REPLACE ";" " " a "${actual}")
    string(REPLACE ";" " " e "${expected}")
    set(failures "${failures}  ${what}: [${a}], expected [${e}]\n" PARENT_SCOPE)
  endif()
endfunction()

if(FORMAT STREQUAL "elf")
  run_tool(listing ${NM} -D --defined-only "${LIBRARY}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
      list(APPEND names "${CMAKE_MATCH_2}")
      if(NOT CMAKE_MATCH_1 STREQUAL "T")
        fail("${CMAKE_MATCH_2} has symbol type ${CMAKE_MATCH_1}, expected a function (T)")
      endif()
    elseif(NOT line STREQUAL "")
      fail("unreadable nm line: ${line}")
    endif()
  endforeach()
  expect_set("exported symbols" "${names}" "OMGetCaps;OMGetData")

elseif(FORMAT STREQUAL "pe")
  run_tool(listing ${OBJDUMP} -p "${LIBRARY}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  set(imports "")
  set(address_count "")
  set(in_names FALSE)
  foreach(line IN LISTS lines)
    # The first such line is the count ("Number in:"), a later one the address.
    if(address_count STREQUAL "" AND line MATCHES "^\tExport Address Table[ \t]+([0-9a-fA-F]+)$")
      set(address_count "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^\t\\[ *[0-9]+\\] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(in_names)
      set(in_names FALSE)
    endif()
    if(line MATCHES "^\tDLL Name: (.+)$")
      list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  expect_set("exported names" "${names}" "_OMGetCaps@4;_OMGetData@12")
  if(NOT address_count MATCHES "^0*2$")
    fail("export address table has '${address_count}' entries, expected 2")
  endif()
  if(imports STREQUAL "")
    fail("no imports found: the objdump listing was not understood")
  endif()
  foreach(dll IN LISTS imports)
    string(TOLOWER "${dll}" lower)
    if(NOT lower MATCHES "^(kernel32|msvcrt|api-ms-win-[a-z0-9-]+)\\.dll$")
      fail("imports ${dll}, which a host machine need not have")
    endif()
  endforeach()
  string(REPLACE ";" " " imports "${imports}")
  message(STATUS "imports: ${imports}")

else()
  message(FATAL_ERROR "FORMAT must be elf or pe, not '${FORMAT}'")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "export check of ${LIBRARY} failed:\n${failures}")
endif()
message(STATUS "exports of ${LIBRARY} are as a host expects")
