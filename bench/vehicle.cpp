#include "vehicle.h"

#include <chrono>
#include <cstdlib>

namespace morvel_bench {

bool Vehicle::Start(const std::string& emulator, const std::string& scenario, const std::vector<std::string>& faults,
                    int port, RequestFn request, std::string& error) {
    std::vector<std::string> arguments{"--scenario", scenario};
    for (const std::string& fault : faults) {
        arguments.push_back("--fault");
        arguments.push_back(fault);
    }
    if (!process_.Start(emulator, arguments, std::chrono::milliseconds(5000), error)) { return false; }
    const std::string variable = "MORVEL_COM" + std::to_string(port);
    if (setenv(variable.c_str(), process_.device().c_str(), 1) != 0) {
        error = "cannot set " + variable;
        return false;
    }
    const std::string select = "PORT_NUM=set|" + std::to_string(port) + "|PORT_BAUD=set|19200";
    char reply[MORVEL_REPLY_CAPACITY];
    const MorvelStatus status = request(select.c_str(), reply, nullptr);
    if (status != MORVEL_STATUS_OK) {
        error = "selecting COM" + std::to_string(port) + " failed with status " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace morvel_bench
