# Writes the page's files into a C++ source as byte arrays, with the table
# that FindWebAsset (serve_server.h) looks paths up in. Run as
#   cmake -DWEB_DIR=... -DOUTPUT=... -P embed.cmake
# The files and their types; "index.html" is also served at "/".
set(assets
  "index.html|text/html"
  "app.js|text/javascript"
  "app.css|text/css"
  "favicon.svg|image/svg+xml"
  "vendor/uPlot.iife.min.js|text/javascript"
  "vendor/uPlot.min.css|text/css")

set(arrays "")
set(rows "")
set(index 0)
foreach(asset IN LISTS assets)
  string(REPLACE "|" ";" fields "${asset}")
  list(GET fields 0 name)
  list(GET fields 1 type)
  file(READ "${WEB_DIR}/${name}" bytes HEX)
  string(LENGTH "${bytes}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kAsset${index}[] = {\n    ${bytes}\n};\n")
  string(APPEND rows "    {\"/${name}\", \"${type}; charset=utf-8\", kAsset${index}, ${size}},\n")
  if(name STREQUAL "index.html")
    string(APPEND rows "    {\"/\", \"${type}; charset=utf-8\", kAsset${index}, ${size}},\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Written by tools/host/web/embed.cmake from tools/host/web; not to be edited.
#include <algorithm>
#include <iterator>

#include \"serve_server.h\"

namespace morvel::host {
namespace {

// clang-format off
${arrays}
const WebAsset kAssets[] = {
${rows}};
// clang-format on

}  // namespace

const WebAsset* FindWebAsset(std::string_view path) {
    const auto found = std::find_if(std::begin(kAssets), std::end(kAssets),
                                    [&](const WebAsset& asset) { return path == asset.path; });
    return found == std::end(kAssets) ? nullptr : &*found;
}

}  // namespace morvel::host
")
# Unchanged files leave the source as it is, so nothing is rebuilt for nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
