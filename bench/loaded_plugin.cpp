#include "loaded_plugin.h"

#include <dlfcn.h>

namespace morvel_bench {

LoadedPlugin::~LoadedPlugin() {
    if (handle_ != nullptr) { dlclose(handle_); }
}

bool LoadedPlugin::Load(const std::string& path, std::string& error) {
    // Bound at once, so that no lazy symbol lookup lands inside a timed call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* message = dlerror();
        error = message != nullptr ? message : "dlopen failed";
        return false;
    }
    getData_ = reinterpret_cast<RequestFn>(dlsym(handle_, "OMGetData"));
    if (getData_ == nullptr) {
        error = path + " does not export OMGetData";
        return false;
    }
    path_ = path;
    return true;
}

}  // namespace morvel_bench
