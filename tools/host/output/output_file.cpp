#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace morvel::host {
namespace {

std::string Exists(const std::string& path) {
    return path + " exists; choose another file or give --force to overwrite it";
}

// A temporary file older than this, and not locked, was left by a run that
// was killed: a live run locks its own from the moment it creates it.
constexpr time_t kLeftBehindS = 1;

// Removes the ".<name>.XXXXXX" files in `folder` that a killed run left
// behind, and says so.
void RemoveLeftBehind(const std::string& folder, const std::string& name) {
    DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
    if (directory == nullptr) { return; }
    const std::string prefix = "." + name + ".";
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(directory)) {
        const std::string found = entry->d_name;
        if (found.size() != prefix.size() + 6 || found.compare(0, prefix.size(), prefix) != 0 ||
            found.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", prefix.size()) !=
                std::string::npos) {
            continue;
        }
        const std::string path = folder + found;
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat status {};
        if (fd < 0) { continue; }
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && now - status.st_mtime >= kLeftBehindS &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(path.c_str()) == 0) {
            std::fprintf(stderr, "morvel-host: removed %s, a temporary file an earlier run left when it was killed\n",
                         path.c_str());
        }
        close(fd);
    }
    closedir(directory);
}

}  // namespace

std::FILE* CreateOutputFile(const std::string& path, bool overwrite, std::string& error) {
    error = RefusedOutputPath(path, overwrite);
    if (!error.empty()) { return nullptr; }
    if (overwrite && unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno == EEXIST ? Exists(path) : "cannot write " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        close(fd);
    }
    return file;
}

std::string RefusedOutputPath(const std::string& path, bool overwrite) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? "" : "cannot use " + path + ": " + std::strerror(errno);
    }
    if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        return path + " is not a regular file; choose another file";
    }
    return overwrite ? "" : Exists(path);
}

bool PendingFile::Create(const std::string& path, bool overwrite, std::string& error) {
    Discard();
    error = RefusedOutputPath(path, overwrite);
    if (!error.empty()) { return false; }
    // ".<name>.XXXXXX" in the same folder, so that the rename stays on one file system.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    RemoveLeftBehind(folder, name);
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);  // O_EXCL: never through a link
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    fchmod(fd, 0644);
    (void)flock(fd, LOCK_EX);  // ours while it is open: not left behind
    temporary_ = buffer.data();
    file_ = fdopen(fd, "w");
    if (file_ == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        close(fd);
        unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    path_ = path;
    overwrite_ = overwrite;
    failed_ = false;
    named_ = false;
    return true;
}

bool PendingFile::Write(const std::string& text) {
    if (file_ == nullptr || std::fwrite(text.data(), 1, text.size(), file_) != text.size()) { failed_ = true; }
    return !failed_;
}

bool PendingFile::Rename(std::string& error) {
    // rename replaces a link itself, never what it points to; without
    // --force a name taken meanwhile is kept.
    int renamed = overwrite_ ? rename(temporary_.c_str(), path_.c_str())
                             : renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
    if (renamed != 0 && !overwrite_ && errno == EINVAL) {
        // A file system without the no-replace rename: a hard link is made only where no name is.
        renamed = link(temporary_.c_str(), path_.c_str());
        if (renamed == 0) { unlink(temporary_.c_str()); }
    }
    if (renamed != 0) {
        error = errno == EEXIST ? Exists(path_) : "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    temporary_.clear();
    named_ = true;
    return true;
}

bool PendingFile::Name(std::string& error) {
    if (file_ == nullptr) {
        error = "nothing was written to " + path_;
        return false;
    }
    if (named_) { return true; }
    if (failed_ || std::fflush(file_) != 0) {
        error = "writing " + path_ + " failed";
        Discard();
        return false;
    }
    if (!Rename(error)) {
        Discard();
        return false;
    }
    return true;
}

bool PendingFile::Commit(std::string& error) {
    if (file_ == nullptr) {
        error = "nothing was written to " + path_;
        return false;
    }
    const bool flushed = std::fflush(file_) == 0 && fsync(fileno(file_)) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (failed_ || !flushed || !closed) {
        error = "writing " + path_ + " failed";
        Discard();
        return false;
    }
    if (named_) { return true; }
    if (!Rename(error)) {
        Discard();
        return false;
    }
    return true;
}

void PendingFile::Discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace morvel::host
