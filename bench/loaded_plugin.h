// The plug-in as a host loads it: libmorvel.so opened at run time, its
// request entry point looked up by name. Requests go straight to the export,
// so that nothing on the benchmark's side of the call allocates or copies.
#pragma once

#include <string>

#include "morvel/morvel.h"

namespace morvel_bench {

// OMGetData's shape; the plug-in linked into a benchmark has it too.
using RequestFn = MorvelGetDataFn;

class LoadedPlugin {
public:
    LoadedPlugin() = default;
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;
    ~LoadedPlugin();

    [[nodiscard]] bool Load(const std::string& path, std::string& error);
    RequestFn request() const { return getData_; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    RequestFn getData_ = nullptr;
    std::string path_;
};

}  // namespace morvel_bench
