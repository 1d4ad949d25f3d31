// fuzz_message_identity.cpp - GetRfc822MessageInfo (sender, subject, date
// and identity of a fetched message) over a damaged message file.
#include <string>

#include "common/diag.h"
#include "fuzz_support.h"
#include "pop3/message_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    rzfuzz::FdGuard fdGuard;
    std::string path = rzfuzz::WriteScratch("message.eml", data, size);
    char *from = nullptr, *subject = nullptr, *identity = nullptr;
    uint32_t date = 0;
    int rc = rz::GetRfc822MessageInfo(path.c_str(), &from, &subject, &date, &identity);
    if (rc != 0 && (from || subject || identity)) __builtin_trap();
    if (from) rz::TrackedFree(from);
    if (subject) rz::TrackedFree(subject);
    if (identity) rz::TrackedFree(identity);
    return 0;
}
