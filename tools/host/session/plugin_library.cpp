#include "plugin_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace morvel::host {
namespace {

// The plug-in's callback carries no user pointer, so the listener of the
// request in progress is kept here. Requests never overlap (the plug-in
// forbids it), so one slot is enough.
const ReplyListener* activeListener = nullptr;

int32_t MORVEL_CALL ForwardCallback(char* reply, int32_t status) {
    if (activeListener != nullptr) { (*activeListener)(reply, status); }
    return 0;
}

}  // namespace

bool PluginLibrary::Load(const std::string& path, std::string& error) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* message = dlerror();
        error = message != nullptr ? message : ("cannot open " + path);
        return false;
    }
    getCaps_ = reinterpret_cast<MorvelGetCapsFn>(dlsym(handle_, "OMGetCaps"));
    getData_ = reinterpret_cast<MorvelGetDataFn>(dlsym(handle_, "OMGetData"));
    if (getCaps_ == nullptr || getData_ == nullptr) {
        error = path + " does not export OMGetCaps and OMGetData";
        dlclose(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

std::string PluginLibrary::Capabilities() const {
    char caps[MORVEL_CAPS_CAPACITY] = {};
    const std::lock_guard<std::timed_mutex> lock(calls_);
    (void)getCaps_(caps);
    caps[MORVEL_CAPS_CAPACITY - 1] = '\0';
    return caps;
}

MorvelStatus PluginLibrary::Request(const std::string& line, char* reply, const ReplyListener* listener) const {
    const std::lock_guard<std::timed_mutex> lock(calls_);
    activeListener = listener;
    const MorvelStatus status = getData_(line.c_str(), reply, listener != nullptr ? ForwardCallback : nullptr);
    activeListener = nullptr;
    return status;
}

bool PluginLibrary::RunFinalRequest(const std::string& line, std::chrono::milliseconds patience) const {
    // The lock is never released: the process ends soon after.
    if (!calls_.try_lock_for(patience) || getData_ == nullptr) { return false; }
    char reply[MORVEL_REPLY_CAPACITY];
    (void)getData_(line.c_str(), reply, nullptr);
    return true;
}

std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) { return "."; }
    std::string executable(path, static_cast<std::size_t>(length));
    const auto slash = executable.rfind('/');
    return slash == std::string::npos ? "." : executable.substr(0, slash);
}

std::string DefaultLibraryPath() { return ExecutableDirectory() + "/libmorvel.so"; }

}  // namespace morvel::host
