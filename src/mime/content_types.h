// content_types.h - the file extension for a MIME type, used to name parts
// that carry no file name.
#pragma once

namespace rz {

// ".TXT" for TEXT/PLAIN and so on (compared in upper case); "" when the pair
// is not listed or either text is null.
const char* ExtensionForType(const char* type, const char* subtype);

}  // namespace rz
