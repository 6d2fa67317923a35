#include "plugin_library.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace morvel_host {
namespace {

// The plug-in's callback carries no user pointer, so the listener of the
// request in progress is kept here. Requests never overlap (the plug-in
// forbids it), so one slot is enough.
const ReplyListener* active_listener = nullptr;

int32_t MORVEL_CALL forward_callback(char* reply, int32_t status) {
    if (active_listener != nullptr) {
        (*active_listener)(reply, status);
    }
    return 0;
}

}  // namespace

bool PluginLibrary::load(const std::string& path, std::string& error) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* message = dlerror();
        error = message != nullptr ? message : ("cannot open " + path);
        return false;
    }
    get_caps_ = reinterpret_cast<MorvelGetCapsFn>(dlsym(handle_, "OMGetCaps"));
    get_data_ = reinterpret_cast<MorvelGetDataFn>(dlsym(handle_, "OMGetData"));
    if (get_caps_ == nullptr || get_data_ == nullptr) {
        error = path + " does not export OMGetCaps and OMGetData";
        dlclose(handle_);
        handle_ = nullptr;
        return false;
    }
    return true;
}

std::string PluginLibrary::capabilities() const {
    char caps[MORVEL_CAPS_CAPACITY] = {};
    (void)get_caps_(caps);
    caps[MORVEL_CAPS_CAPACITY - 1] = '\0';
    return caps;
}

MorvelStatus PluginLibrary::request(const std::string& line, char* reply, const ReplyListener* listener) const {
    active_listener = listener;
    const MorvelStatus status = get_data_(line.c_str(), reply, listener != nullptr ? forward_callback : nullptr);
    active_listener = nullptr;
    return status;
}

std::string executable_directory() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    std::string executable(path, static_cast<size_t>(length));
    const auto slash = executable.rfind('/');
    return slash == std::string::npos ? "." : executable.substr(0, slash);
}

std::string default_library_path() { return executable_directory() + "/libmorvel.so"; }

}  // namespace morvel_host
