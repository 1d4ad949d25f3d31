// fuzz_command_file.cpp - the X-file readers (envelope, P line, data-file
// name) over damaged contents, and the address reader over an address list
// with each of its option sets.  Byte 0 picks the address reader's options;
// the whole input is also one X-file.
#include <string>

#include "common/ptr_list.h"
#include "post/address_reader.h"
#include "post/queue_files.h"
#include "post/recipient_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);

    rz::PtrListPtr recipients;
    rz::RecipientEntryPtr sender;
    std::string field1, field2;
    rz::ReadCommandText(text, &recipients, &sender, &field1, &field2);
    char name[520];
    rz::GetDataFileNameFromText(text, name, "/q/0123abcd.x", "example");

    if (size == 0) return 0;
    rz::AddressReader::Options options;
    options.domainRequired = data[0] & 1;
    options.single = data[0] & 2;
    options.spaceSeparates = data[0] & 4;
    options.localUucpHost = (data[0] & 8) ? "example" : "";
    rz::PtrListPtr list(rz::RecipientListCreate());
    rz::RecipientEntryPtr single;
    rz::AddressReader reader(list.get(), &single, options);
    // Fed in pieces of up to 97 bytes, a value ending at every line break.
    size_t at = 1;
    while (at < size) {
        size_t end = at;
        while (end < size && end - at < 97 && data[end] != '\n') ++end;
        reader.Feed(reinterpret_cast<const char*>(data) + at, end - at);
        if (end < size && data[end] == '\n') {
            reader.Finish();
            ++end;
        }
        at = end;
    }
    reader.Finish();
    return 0;
}
