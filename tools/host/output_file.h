// The files the host writes for a person (the CSV log, a chart, the trace it
// asks the plug-in for): an existing file is kept unless the person said
// --force, so that a log of yesterday's drive is never lost to a typing slip.
// A file is never written through a symbolic link: with --force a link is
// replaced by a file of its own, and new files are opened without following
// one.
#pragma once

#include <cstdio>
#include <string>

namespace morvel::host {

// Creates `path` for writing; an existing file is refused (nullptr, with the
// reason in `error`) unless `overwrite`, which removes it (a link itself,
// never what it points to) and creates a new one. Anything but a regular file
// or a link is refused either way.
[[nodiscard]] std::FILE* CreateOutputFile(const std::string& path, bool overwrite, std::string& error);

// The reason `path` may not be taken for a new file, or an empty text: it
// does not exist, or it is a regular file or a link and `overwrite` was given.
[[nodiscard]] std::string RefusedOutputPath(const std::string& path, bool overwrite);

// A file written whole or not at all (a chart): it is written under a
// temporary name in the same folder and takes its own name only at Commit, so
// that an interrupted run leaves no half-written file under that name.
class PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() { Discard(); }

    // Checks `path` as RefusedOutputPath does and creates the temporary file
    // beside it; false with the reason in `error`.
    [[nodiscard]] bool Create(const std::string& path, bool overwrite, std::string& error);
    [[nodiscard]] bool open() const { return file_ != nullptr; }
    // Writes all of `text`; false when it could not.
    [[nodiscard]] bool Write(const std::string& text);
    // Gives the written file its name, in one step (replacing a file or a
    // link there when `overwrite`); false, with the file discarded, when any
    // write failed or the name was taken meanwhile.
    [[nodiscard]] bool Commit(std::string& error);
    // Removes the temporary file. Safe to call more than once.
    void Discard();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;
    bool overwrite_ = false;
    bool failed_ = false;
};

}  // namespace morvel::host
