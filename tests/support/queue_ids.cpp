/*
 * Forces the next message identifier by overwriting the counter file directly.
 */
#include "support/queue_ids.h"

#include <cstdio>

#include "store/config.h"
#include "store/ids.h"
#include "support/temp_dir.h"

namespace rztest {

void SetNextId(uint32_t id) {
    // The file holds the last identifier used, low byte first: id 0x101 stores 00 01 00 00.
    uint32_t last = id - 1;
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(last >> (8 * i));
    WriteFileBytes(std::string(rz::PostOfficeFolder()) + rz::kIdCounterFile, bytes);
}

std::string Hex(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", id);
    return text;
}

}  // namespace rztest
