// The files the host writes for a person (the CSV log, a chart, the trace it
// asks the plug-in for): an existing file is kept unless the person said
// --force, so that a log of yesterday's drive is never lost to a typing slip.
#pragma once

#include <cstdio>
#include <string>

namespace morvel::host {

// Creates `path` for writing; an existing file is refused (nullptr, with the
// reason in `error`) unless `overwrite`, which empties it.
[[nodiscard]] std::FILE* CreateOutputFile(const std::string& path, bool overwrite, std::string& error);

// The reason `path` may not be taken for a new file, or an empty text: it
// does not exist, or it is a regular file and `overwrite` was given.
[[nodiscard]] std::string RefusedOutputPath(const std::string& path, bool overwrite);

}  // namespace morvel::host
