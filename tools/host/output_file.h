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

// A file written whole or not at all (a chart), or a log that replaces an
// older one only once it holds something: it is written under a temporary
// name in the same folder, ".<name>.XXXXXX", and takes its own name at Name
// or Commit, so that an interrupted run leaves no half-written file under
// that name and a run that fails before its first row leaves the old file as
// it was. The temporary file is locked while it is open; one that a killed
// run left behind (no lock, a second old) is removed at the next Create of
// that name, and said so on stderr.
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
    // Whether the file has its name already (Name).
    [[nodiscard]] bool named() const { return named_; }
    // The open file, for writes of its own; nullptr when not open.
    [[nodiscard]] std::FILE* file() const { return file_; }
    // Writes all of `text`; false when it could not.
    [[nodiscard]] bool Write(const std::string& text);
    // Gives the file its name now, in one step (replacing a file or a link
    // there when `overwrite`), and keeps it open for more writes; false, with
    // the file discarded, when a write failed or the name was taken meanwhile.
    [[nodiscard]] bool Name(std::string& error);
    // Flushes and closes the file and gives it its name if it has none yet;
    // false, with a file never named discarded, when any write failed or the
    // name was taken meanwhile.
    [[nodiscard]] bool Commit(std::string& error);
    // Removes the temporary file; a file already named is closed and kept.
    // Safe to call more than once.
    void Discard();

private:
    [[nodiscard]] bool Rename(std::string& error);

    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;
    bool overwrite_ = false;
    bool failed_ = false;
    bool named_ = false;
};

}  // namespace morvel::host
