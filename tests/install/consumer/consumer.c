/* consumer.c - a program outside the rivezode tree that builds against the
 * installed header and library and calls one entry point: a receive without
 * a system folder, which must answer RIVEZODE_NO_SYSTEM_FOLDER. */
#include <rivezode.h>
#include <stdio.h>

int main(void) {
    uint32_t count = 0, size = 0;
    int32_t result = RiveZodePOP3ReceiveMessages(NULL, "JNOVAK", NULL, NULL, NULL, 0, 0, &count,
                                                 &size, NULL, NULL, 0);
    printf("result %d\n", (int)result);
    return result == RIVEZODE_NO_SYSTEM_FOLDER ? 0 : 1;
}
