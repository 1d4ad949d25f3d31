/*
 * abi_reload.c - a host that loads and unloads librivezode.so many times in
 * one process, as a host that binds the gateway only while it needs it does.
 *
 * Every round opens the library by path, finds the entry points by name,
 * checks that the load started the sockets, that the settings and the frame's
 * first results work (1 for a null system folder, 2 for a folder without
 * kelt.emi), leaves the interruption flag set and closes the library again;
 * every other round calls WEP before closing, so the unload also runs twice
 * (WEP, then the destructor, which must find nothing left to do).
 *
 * argv[1]: the library's path.  Exit status 0 when every check holds.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rivezode.h"

static int failures = 0;

#define CHECK(cond)                                                        \
    do {                                                                   \
        if (!(cond)) {                                                     \
            fprintf(stderr, "abi_reload: round %d: check failed: %s\n",    \
                    round, #cond);                                         \
            ++failures;                                                    \
        }                                                                  \
    } while (0)

typedef int32_t (*ReceiveFn)(const char *, const char *, const char *, const char *, const char *,
                             int32_t, int32_t, uint32_t *, uint32_t *, RiveZodeHostWindow *, void *,
                             uint32_t);
typedef int32_t (*NoArgsFn)(void);
typedef void (*VoidFn)(void);
typedef void (*SetFn)(int32_t);
typedef int32_t (*WepFn)(int32_t);

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: abi_reload LIBRARY\n");
        return 2;
    }
    char empty[4096];
    const char *tmp = getenv("TMPDIR");
    snprintf(empty, sizeof empty, "%s/rivezode-reload-XXXXXX", tmp != NULL && *tmp ? tmp : "/tmp");
    if (mkdtemp(empty) == NULL) {
        perror("abi_reload: mkdtemp");
        return 2;
    }
    for (int round = 0; round < 25; ++round) {
        void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (library == NULL) {
            fprintf(stderr, "abi_reload: dlopen: %s\n", dlerror());
            return 1;
        }
        ReceiveFn receive = (ReceiveFn)dlsym(library, "RiveZodePOP3ReceiveMessages");
        NoArgsFn available = (NoArgsFn)dlsym(library, "WSAvailable");
        VoidFn interrupt = (VoidFn)dlsym(library, "RiveZodeInterruption");
        VoidFn reset = (VoidFn)dlsym(library, "RiveZodeResetInterruption");
        SetFn limit = (SetFn)dlsym(library, "RiveZodePOP3SetMessageSizeLimit");
        SetFn days = (SetFn)dlsym(library, "RiveZodeSetDaysToLive");
        WepFn wep = (WepFn)dlsym(library, "WEP");
        CHECK(receive && available && interrupt && reset && limit && days && wep);
        if (!(receive && available && interrupt && reset && limit && days && wep)) return 1;

        CHECK(available() == 1);
        limit(1000);
        days(0);
        uint32_t count = 7, size = 7;
        CHECK(receive(NULL, "U", NULL, NULL, NULL, 0, 0, &count, &size, NULL, NULL, 0) ==
              RIVEZODE_NO_SYSTEM_FOLDER);
        CHECK(count == 0 && size == 0);
        CHECK(receive(empty, "U", NULL, NULL, NULL, 0, 0, &count, &size, NULL, NULL, 0) ==
              RIVEZODE_NO_CONFIGURATION);
        /* The next load starts afresh: sockets started, no interruption. */
        interrupt();
        if (round % 2 == 1) CHECK(wep(0) == 1);
        CHECK(dlclose(library) == 0);
    }
    rmdir(empty);
    if (failures == 0) printf("abi_reload: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
