// part_names.h - the short (8.3) and long display names of the attachments
// taken out of a message, made safe for the store's file system and unique
// within the message.
//
// A name list is a PtrList of PartNamePair (both texts owned); it grows while
// one message is converted and is released with it.  Results are new
// TrackedMalloc'd texts; null only when memory ran out.
#pragma once

#include <memory>

#include "common/ptr_list.h"

namespace rz {

struct PartNamePair {
    char* shortName = nullptr;
    char* longName = nullptr;
};

PtrList* CreatePartNameList();  // freeItem releases the pairs
void FreePartNamePair(void* item);

char* MakeShortName(const char* text);
char* MakeLongName(const char* text);
// Makes the pair unique against the list, appends it and hands out copies of
// the final names.  longName may be null (the short name serves for both).
// 1 on success, 0 when memory ran out.
int RegisterPartName(PtrList* names, const char* shortName, const char* longName,
                     char** finalShort, char** finalLong);
// A hashed index of the names registered in one list, so that a message
// with very many attachments is named in time independent of the list's
// length.  RegisterPartNameIndexed gives exactly the names RegisterPartName
// gives (a candidate changes until no entry has it); the index must have
// seen every pair of the list (start both empty).
struct PartNameIndex;
PartNameIndex* CreatePartNameIndex();  // null when memory ran out
void FreePartNameIndex(PartNameIndex* index);
struct PartNameIndexDeleter {
    void operator()(PartNameIndex* index) const { FreePartNameIndex(index); }
};
using PartNameIndexPtr = std::unique_ptr<PartNameIndex, PartNameIndexDeleter>;
int RegisterPartNameIndexed(PtrList* names, PartNameIndex* index, const char* shortName,
                            const char* longName, char** finalShort, char** finalLong);

// "FILE%4.4ld" + the extension of the type (content_types.h); out holds 32 bytes.
void UnnamedPartName(char* out, long number, const char* type, const char* subtype);

}  // namespace rz
