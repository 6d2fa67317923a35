#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvel::host {

std::FILE* CreateOutputFile(const std::string& path, bool overwrite, std::string& error) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        error = errno == EEXIST ? path + " exists; choose another file or give --force to overwrite it"
                                : "cannot write " + path + ": " + std::strerror(errno);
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
    if (!S_ISREG(status.st_mode)) {
        return path + " is not a regular file; choose another file";
    }
    return overwrite ? "" : path + " exists; choose another file or give --force to overwrite it";
}

}  // namespace morvel::host
