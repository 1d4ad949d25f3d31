/*
 * abi_probe.c - a host that knows librivezode only through rivezode.h: it
 * sets the size limit and days to live, reads WSAvailable, gets 1 for a null
 * system folder and 2 for a folder without kelt.emi, and sees no status text
 * arrive while the interruption flag is set.
 *
 * argv[1], when given, is a post office's system folder: receiving without a
 * server then must show status texts before the interruption and none after.
 * Exit status 0 when every check holds; each failed check is printed.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rivezode.h"

static int failures = 0;
static int texts = 0;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            fprintf(stderr, "abi_probe: check failed: %s\n", #cond);  \
            ++failures;                                               \
        }                                                             \
    } while (0)

static intptr_t on_send(void *context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    (void)context;
    (void)lParam;
    if (message == 0x501 && wParam == RIVEZODE_STATUS_TEXT) ++texts;
    return 0;
}

static int32_t receive(RiveZodeHostWindow *window, const char *folder, const char *server) {
    uint32_t count = 77, size = 77, skipped = 77;
    int32_t result = RiveZodePOP3ReceiveMessages1(folder, "PROBE", server, "user", "secret", 0, 0,
                                                  &count, &size, window, NULL, 0x501, &skipped);
    CHECK(count == 0 && size == 0 && skipped == 0);
    return result;
}

int main(int argc, char **argv) {
    RiveZodeHostWindow window;
    memset(&window, 0, sizeof window);
    window.size = sizeof window;
    window.send = on_send;

    /* Settings take effect silently and cannot fail. */
    RiveZodePOP3SetMessageSizeLimit(10000);
    RiveZodePOP3SetMessageSizeLimit(-1);
    RiveZodeSetDaysToLive(0);
    RiveZodeSetDaysToLive(14);
    CHECK(WSAvailable() == 1);
    CHECK(sizeof(POP3MessageEntry) == (sizeof(void *) == 8 ? 46 : 30));

    CHECK(receive(&window, NULL, NULL) == RIVEZODE_NO_SYSTEM_FOLDER);

    char empty[4096];
    const char *tmp = getenv("TMPDIR");
    snprintf(empty, sizeof empty, "%s/rivezode-probe-XXXXXX", tmp != NULL && *tmp ? tmp : "/tmp");
    if (mkdtemp(empty) == NULL) {
        perror("abi_probe: mkdtemp");
        return 2;
    }
    CHECK(receive(&window, empty, NULL) == RIVEZODE_NO_CONFIGURATION);
    CHECK(RiveZodeSendQueuedDirectInternetMessagesForUser(empty, "PROBE", "127.0.0.1", &window,
                                                          NULL, 0x501) == RIVEZODE_NO_CONFIGURATION);

    if (argc > 1) {
        texts = 0;
        CHECK(receive(&window, argv[1], NULL) == RIVEZODE_OK);
        CHECK(texts > 0);
    }

    RiveZodeInterruption();
    texts = 0;
    if (argc > 1) receive(&window, argv[1], NULL);
    {
        uint32_t count = 5, size = 5;
        /* Port 9 on the loopback (discard) is normally closed. */
        int32_t result = RiveZodePOP3NewMessages(&count, &size, "127.0.0.1:9", "user", "secret", 0,
                                                 &window, NULL, 0x501);
        CHECK(result != RIVEZODE_OK);
        CHECK(count == 0 && size == 0);
    }
    CHECK(texts == 0);
    RiveZodeResetInterruption();

    RiveZodePOP3FreeListOfMessages(NULL, 3);
    rmdir(empty);
    if (failures == 0) printf("abi_probe: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
