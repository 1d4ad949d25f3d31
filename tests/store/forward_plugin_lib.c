/* forward_plugin_lib.c - a forwarding plug-in for the tests.  Built as
 * varivada.so (all entry points), as libvarivada.so, and without DoneMx1
 * (RZ_PLUGIN_INCOMPLETE).  cFWDMessage writes its eight arguments to the
 * file named by RZ_FWD_RECORD, sets the out flag and returns 42. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT int32_t cFWDMessage(const void* value1, const void* value2, const char* recipient,
                           const char* rootFolder, const char* boxFolder, uint8_t* outFlag,
                           const char* postOfficeName, int32_t one) {
    const char* path = getenv("RZ_FWD_RECORD");
    if (path) {
        FILE* f = fopen(path, "w");
        if (f) {
            fprintf(f, "%s\n%.5s\n%s\n%s\n%s\n%s\n%d\n", (const char*)value1, (const char*)value2, recipient,
                    rootFolder, boxFolder, postOfficeName, (int)one);
            fclose(f);
        }
    }
    *outFlag = 1;
    return 42;
}

EXPORT int32_t cInitMx(void) { return 0; }
EXPORT int32_t DoneMx(void) { return 0; }
EXPORT int32_t cInitMx1(void) { return 0; }
#ifndef RZ_PLUGIN_INCOMPLETE
EXPORT int32_t DoneMx1(void) { return 0; }
#endif
EXPORT void SetServerMode(int32_t mode) { (void)mode; }
