/*
 * morvel-example: the smallest useful host. It links the plug-in like any
 * other library (no dlopen, no GetProcAddress), prints the capabilities,
 * logs in to the car's network through the Route Box on a serial port, reads
 * engine speed once, streams it for a few readings, and logs out.
 *
 *   morvel-example [PORT [pwm|vpw|iso]]          (default: port 1, J1850 VPW)
 *
 * On Linux, COMn is the device named by MORVEL_COM<n> when it is set (a
 * morvel-emulator link, say), otherwise /dev/ttyS<n-1>:
 *
 *   morvel-emulator --link /tmp/route-box &
 *   MORVEL_COM1=/tmp/route-box morvel-example 1
 *
 * Exits 0 when every step succeeded, 1 when one failed, 2 on bad arguments.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <morvel/morvel.h>

enum { kStreamReadings = 3, kStreamIntervalMs = 250 };

struct Network {
    const char *name;
    const char *login;    /* the request line */
    const char *loggedIn; /* the reply item of a successful login */
};

/* clang-format off */
static const struct Network kNetworks[] = {
    /* name   login               reply when logged in */
    {"pwm",   "LOGIN_PWM=get",    "LOGIN_PWM=True|"},
    {"vpw",   "LOGIN_VPW=get",    "LOGIN_VPW=True|"},
    {"iso",   "LOGIN_91412=get",  "LOGIN_91412=True|"},
};
/* clang-format on */

/* The host owns the reply buffer; the plug-in relies on its capacity. */
static char reply[MORVEL_REPLY_CAPACITY];
static int readings;

static void ReportStatus(const char *what, MorvelStatus status)
{
    const char *text = morvel_status_text(status);
    fprintf(stderr, "morvel-example: %s failed: status %d (%s)\n", what, (int)status, text != NULL ? text : "no text");
}

/*
 * Called inside OMGetData for every reading of the stream, and once more,
 * with an empty reply, when the plug-in has nothing left to poll. Writing
 * "Stop" into the reply ends the stream that was just reported.
 */
static int32_t MORVEL_CALL OnReading(char *text, int32_t status)
{
    if (text[0] == '\0') { return 0; }
    printf("  reading %d: %s (status %d)\n", readings + 1, text, (int)status);
    if (++readings == kStreamReadings) { strcpy(text, "Stop"); }
    return 0;
}

/* Sends one request line without a callback; the reply holds every item. */
static int Send(const char *line)
{
    const MorvelStatus status = OMGetData(line, reply, NULL);
    printf("%s -> %s\n", line, reply);
    if (status != MORVEL_STATUS_OK) {
        ReportStatus(line, status);
        return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    char caps[MORVEL_CAPS_CAPACITY];
    char line[64];
    const struct Network *network = &kNetworks[1];
    long port = 1;
    size_t i;
    MorvelStatus status;
    int ok;

    if (argc > 1) {
        char *end = NULL;
        port = strtol(argv[1], &end, 10);
        if (*argv[1] == '\0' || *end != '\0' || port < 1 || port > 8) {
            fprintf(stderr, "usage: morvel-example [PORT [pwm|vpw|iso]]   (PORT 1 to 8)\n");
            return 2;
        }
    }
    if (argc > 2) {
        network = NULL;
        for (i = 0; i < sizeof kNetworks / sizeof kNetworks[0]; ++i) {
            if (strcmp(argv[2], kNetworks[i].name) == 0) { network = &kNetworks[i]; }
        }
        if (network == NULL) {
            fprintf(stderr, "usage: morvel-example [PORT [pwm|vpw|iso]]   (unknown network %s)\n", argv[2]);
            return 2;
        }
    }

    (void)OMGetCaps(caps);
    printf("capabilities: %s\n", caps);

    /* The port is opened by the login and closed by the logout. */
    snprintf(line, sizeof line, "PORT_NUM=set|%ld|PORT_BAUD=set|19200", port);
    if (!Send(line) || !Send(network->login)) { return 1; }
    if (strcmp(reply, network->loggedIn) != 0) {
        fprintf(stderr, "morvel-example: the vehicle did not answer the login on COM%ld\n", port);
        (void)Send("LOGOUT=set");
        return 1;
    }

    /* A failure of the vehicle (no answer) comes inside the item with status 0. */
    ok = Send("RPM=get");

    if (ok) {
        snprintf(line, sizeof line, "RPM=stream|%d", kStreamIntervalMs);
        printf("%s, stopped after %d readings:\n", line, kStreamReadings);
        status = OMGetData(line, reply, OnReading);
        if (status != MORVEL_STATUS_OK) {
            ReportStatus(line, status);
            ok = 0;
        } else if (readings != kStreamReadings) {
            fprintf(stderr, "morvel-example: %d readings instead of %d\n", readings, kStreamReadings);
            ok = 0;
        }
    }

    /* The logout also ends any stream still pending. */
    if (!Send("LOGOUT=set")) { ok = 0; }
    return ok ? 0 : 1;
}
