/* delivery_plugin_lib.c - a forwarding plug-in for the delivery tests, built
 * as varivada.so in a folder on the test's run path.  cFWDMessage appends
 * to the file named by RZ_DELIVERY_FWD_RECORD one line per call: value1
 * (the copy's base path), the recipient, the route byte of the header
 * record in value2, the length of the base's .zas file and whether its .dop
 * and .adr files exist at that moment.  It asks for the copy to be deleted
 * when RZ_DELIVERY_FWD_DELETE is set. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#define EXPORT __attribute__((visibility("default")))

static long FileSize(const char* base, const char* extension) {
    char path[1024];
    struct stat s;
    snprintf(path, sizeof path, "%s%s", base, extension);
    return stat(path, &s) == 0 ? (long)s.st_size : -1;
}

EXPORT int32_t cFWDMessage(const void* value1, const void* value2, const char* recipient,
                           const char* rootFolder, const char* boxFolder, uint8_t* outFlag,
                           const char* postOfficeName, int32_t one) {
    const char* base = (const char*)value1;
    const uint8_t* zas = (const uint8_t*)value2;
    const char* path = getenv("RZ_DELIVERY_FWD_RECORD");
    (void)rootFolder;
    (void)boxFolder;
    (void)postOfficeName;
    (void)one;
    if (path) {
        FILE* f = fopen(path, "a");
        if (f) {
            fprintf(f, "%s|%s|%c|%ld|%d|%d\n", base, recipient, zas[182], FileSize(base, ".zas"),
                    FileSize(base, ".dop") >= 0, FileSize(base, ".adr") >= 0);
            fclose(f);
        }
    }
    *outFlag = getenv("RZ_DELIVERY_FWD_DELETE") ? 1 : 0;
    return 0;
}

EXPORT int32_t cInitMx(void) { return 0; }
EXPORT int32_t DoneMx(void) { return 0; }
EXPORT int32_t cInitMx1(void) { return 0; }
EXPORT int32_t DoneMx1(void) { return 0; }
