/*
 * A minimal Windows host for the plug-in: it loads morvel.dll from its own
 * folder the way a data-acquisition host does, looks the two entry points up
 * under their decorated stdcall names, and prints what comes back, one line
 * per event, each starting with "HOST " so that the test driver can tell its
 * output from anything Wine itself prints.
 *
 *   morvel-win-host caps
 *   morvel-win-host data [--stop-after N] LINE...
 *
 * "data" sends each LINE to OMGetData with a stdcall callback and prints
 *   HOST request "LINE"
 *   HOST callback STATUS "REPLY"      once per callback call
 *   HOST result STATUS "REPLY"
 * With --stop-after N the callback writes "Stop" into the reply in the Nth
 * call of a request that brings a non-empty reply, ending a live stream.
 *
 * The reply and capability buffers are followed by guard bytes and filled
 * with junk before every call: a write past the agreed capacity, or a reply
 * left unterminated, is reported and fails the run (exit status 3).
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "morvel/morvel.h"

#define GUARD_SIZE 64
#define GUARD_BYTE 0xA5
#define JUNK_BYTE '#'

static char reply_area[MORVEL_REPLY_CAPACITY + GUARD_SIZE];
static char caps_area[MORVEL_CAPS_CAPACITY + GUARD_SIZE];

static long stop_after;
static long replies;
static int faults;

static void fill(char *area, size_t capacity)
{
    memset(area, JUNK_BYTE, capacity);
    memset(area + capacity, GUARD_BYTE, GUARD_SIZE);
}

/* Nonzero when the plug-in kept inside `capacity` and left a terminator there. */
static int intact(const char *area, size_t capacity, const char *what)
{
    size_t i;
    for (i = 0; i < GUARD_SIZE; ++i) {
        if ((unsigned char)area[capacity + i] != GUARD_BYTE) {
            printf("HOST overrun %s at byte %u\n", what, (unsigned)(capacity + i));
            ++faults;
            return 0;
        }
    }
    if (memchr(area, '\0', capacity) == NULL) {
        printf("HOST unterminated %s\n", what);
        ++faults;
        return 0;
    }
    return 1;
}

static int32_t MORVEL_CALL on_reply(char *reply, int32_t status)
{
    if (reply != reply_area) {
        printf("HOST callback %ld with a foreign buffer\n", (long)status);
        ++faults;
        return 0;
    }
    if (!intact(reply_area, MORVEL_REPLY_CAPACITY, "reply in callback")) { return 0; }
    printf("HOST callback %ld \"%s\"\n", (long)status, reply);
    fflush(stdout);
    if (reply[0] != '\0' && stop_after > 0 && ++replies == stop_after) { strcpy(reply, "Stop"); }
    return 0;
}

static HMODULE load_plugin(void)
{
    char path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameA(NULL, path, MAX_PATH);
    char *slash;
    HMODULE module;

    if (length == 0 || length >= MAX_PATH) {
        printf("HOST error cannot find own path\n");
        return NULL;
    }
    slash = strrchr(path, '\\');
    strcpy(slash != NULL ? slash + 1 : path, "morvel.dll");
    module = LoadLibraryA(path);
    if (module == NULL) { printf("HOST error LoadLibrary %s failed: %lu\n", path, (unsigned long)GetLastError()); }
    return module;
}

static int run_caps(HMODULE module)
{
    MorvelGetCapsFn get_caps = (MorvelGetCapsFn)GetProcAddress(module, "_OMGetCaps@4");
    int32_t result;

    if (get_caps == NULL) {
        printf("HOST error no export _OMGetCaps@4\n");
        return 2;
    }
    fill(caps_area, MORVEL_CAPS_CAPACITY);
    result = get_caps(caps_area);
    if (intact(caps_area, MORVEL_CAPS_CAPACITY, "capabilities")) {
        printf("HOST caps %ld %u \"%s\"\n", (long)result, (unsigned)strlen(caps_area), caps_area);
    }
    return faults != 0 ? 3 : 0;
}

static int run_data(HMODULE module, int argc, char **argv)
{
    MorvelGetDataFn get_data = (MorvelGetDataFn)GetProcAddress(module, "_OMGetData@12");
    int i = 0;

    if (get_data == NULL) {
        printf("HOST error no export _OMGetData@12\n");
        return 2;
    }
    if (argc >= 2 && strcmp(argv[0], "--stop-after") == 0) {
        stop_after = strtol(argv[1], NULL, 10);
        i = 2;
    }
    for (; i < argc; ++i) {
        int32_t result;
        printf("HOST request \"%s\"\n", argv[i]);
        fflush(stdout);
        fill(reply_area, MORVEL_REPLY_CAPACITY);
        replies = 0;
        result = get_data(argv[i], reply_area, on_reply);
        if (intact(reply_area, MORVEL_REPLY_CAPACITY, "reply")) {
            printf("HOST result %ld \"%s\"\n", (long)result, reply_area);
        }
        fflush(stdout);
    }
    return faults != 0 ? 3 : 0;
}

int main(int argc, char **argv)
{
    HMODULE module;

    /* Plain "\n" line ends, whatever the console's text mode would add. */
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc < 2 || (strcmp(argv[1], "caps") != 0 && strcmp(argv[1], "data") != 0)) {
        fprintf(stderr, "usage: %s caps | data [--stop-after N] LINE...\n", argv[0]);
        return 2;
    }
    module = load_plugin();
    if (module == NULL) { return 2; }
    if (strcmp(argv[1], "caps") == 0) { return run_caps(module); }
    return run_data(module, argc - 2, argv + 2);
}
