// Checks the link's line settings on the Windows backend against Wine's serial driver:
// the fields the link sets reach the driver, and every other field of the
// driver's DCB (here the flow-control characters another program chose) is
// written back as it was read.
//
//   morvel-win-line-state COMn:
//
// Prints one "HOST line-state ..." line with the driver's state after the
// backend's read-modify-write, for the test driver to compare.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

#include "link/link_state.h"
#include "link/serial_port.h"
#include "platform/platform.h"

namespace platform = morvel::platform;

namespace {

// The check's own link state: the port it opened, nothing else.
morvel::link::LinkState State;

}  // namespace

morvel::link::TraceLog &morvel::link::TheTraceLog()
{
    return State.trace;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s COMn:\n", argv[0]);
        return 2;
    }
    const platform::Handle handle = platform::OpenDevice(argv[1]);
    if (handle == platform::kInvalidHandle) {
        std::printf("HOST error open %s: %lu\n", argv[1], static_cast<unsigned long>(platform::LastError()));
        return 1;
    }
    const HANDLE native = reinterpret_cast<HANDLE>(handle);

    // What another program might have left: software flow control with its
    // own characters, 7E1 at 9600.
    DCB before{};
    before.DCBlength = sizeof(DCB);
    if (GetCommState(native, &before) == FALSE) {
        std::printf("HOST error GetCommState\n");
        return 1;
    }
    before.BaudRate = CBR_9600;
    before.ByteSize = 7;
    before.Parity = EVENPARITY;
    before.fOutX = TRUE;
    before.fInX = TRUE;
    before.XonChar = 0x21;
    before.XoffChar = 0x23;
    if (SetCommState(native, &before) == FALSE) {
        std::printf("HOST error SetCommState\n");
        return 1;
    }

    // The link's own line settings, at 57600.
    State.session.handle = handle;
    if (morvel::link::SetLineSettings(State, 57600) != MORVEL_STATUS_OK) {
        std::printf("HOST error SetLineSettings\n");
        return 1;
    }

    DCB after{};
    after.DCBlength = sizeof(DCB);
    if (GetCommState(native, &after) == FALSE) {
        std::printf("HOST error GetCommState\n");
        return 1;
    }
    std::printf("HOST line-state baud %lu bits %u parity %u stop %u outx %u inx %u cts %u xon %02X xoff %02X\n",
                static_cast<unsigned long>(after.BaudRate), after.ByteSize, after.Parity, after.StopBits,
                static_cast<unsigned>(after.fOutX), static_cast<unsigned>(after.fInX),
                static_cast<unsigned>(after.fOutxCtsFlow), static_cast<unsigned>(after.XonChar),
                static_cast<unsigned>(after.XoffChar));
    return platform::Close(handle) ? 0 : 1;
}
