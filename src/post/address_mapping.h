// address_mapping.h - the post office's address mappings (kelt.amp in the
// SystemFolder), which tie internal addresses to external ones: incoming
// recipients are rewritten from an external address to the internal one,
// addresses leaving the post office from the internal address to the first
// external one.
//
// kelt.amp is plain text: each line with at least one address is a group,
// its first address the internal one, the others external; addresses are
// separated by blanks or tabs, at most 255 characters each; ";" starts a
// comment to the end of the line; lines end in LF, CR or CR LF.  A local
// part or domain beginning with "*" matches anything and is left unchanged
// when rewriting.  Comparisons ignore ASCII case.
//
// The table is process-wide and lives while the module is loaded.  Each
// use first compares the modification time and size of kelt.amp with the
// remembered ones (a file removed since counts as a change too) and reloads
// the table on a change; the new table is built outside the
// guard, the switch is made under the write side of the module guard, and
// readers walk the table under its read side.  A missing or unreadable
// file means no mappings (nothing is rewritten); nothing here fails loudly.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "post/internet_config_state.h"
#include "post/recipient_entry.h"

namespace rz {

inline constexpr char kAddressMappingsFile[] = "kelt.amp";
constexpr size_t kMappedAddressMax = 255;

// Results of MapIncomingRecipient and MapToExternalAddress.
constexpr int kAddressNotMapped = 0;
constexpr int kAddressMapped = 1;

// One group: the internal address first, then the external ones.
struct AddressMappingGroup {
    std::vector<std::string> addresses;
};
struct AddressMappings {
    std::vector<AddressMappingGroup> groups;
};

// Reads a mapping table from a kelt.amp text (for the reload and for tests).
void ParseAddressMappings(const char* text, size_t length, AddressMappings* table);

// true when kelt.amp of RootFolder has a modification time or size other
// than the remembered ones (which are then remembered), or was removed since
// it was loaded; false otherwise, and when no call names a SystemFolder.
bool AddressMappingsChanged();
// The change test and, on a change, the reload and switch.
void RefreshAddressMappings();
// Drops the table and forgets the remembered time (module unload, tests):
// the next use loads the file again.
void ReleaseAddressMappings();

// Incoming direction: the entry's LocalPart and Domain are rewritten from
// the first external address that matches to its group's internal address.
int MapIncomingRecipient(RecipientEntry* entry);

// Outgoing direction: the address is reduced to its first address (as
// FirstAddress does) and, when a group's internal address matches it,
// replaced by local part "@" domain of that group's first external address.
// Without a match the text is left exactly as it was.
int MapToExternalAddress(std::string* address);
// The same on a NUL-terminated text in a buffer of capacity bytes; a mapped
// address that does not fit is cut to capacity - 1 characters.
int MapToExternalAddress(char* address, size_t capacity);

}  // namespace rz
