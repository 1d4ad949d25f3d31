// queue_ids.h - the message identifiers of the loaded post office as the
// queue tests need them: the counter set so that a known identifier comes
// next, and the eight hexadecimal digits that name an identifier's files.
#pragma once

#include <cstdint>
#include <string>

namespace rztest {

// Makes the loaded post office's counter (kelt.lzs) hand out id next.
void SetNextId(uint32_t id);
// "%08x" of id.
std::string Hex(uint32_t id);

}  // namespace rztest
