// content_types.cpp - MIME type to file extension, for parts without a name.
#include "mime/content_types.h"

#include "common/text.h"

namespace rz {

namespace {

// Picks a file extension for a MIME type and subtype by walking a fixed table from the top and
// taking the first row where both texts match without regard to case. The table is constant, so
// lookups share no changing state.
struct TypeExtension {
    const char* type;
    const char* subtype;
    const char* extension;
};

// A pair is matched on both texts, so each alternative spelling has its own row, as AIFF and
// X-AIFF do for ".AIF".
constexpr TypeExtension kExtensions[] = {
    {"TEXT", "PLAIN", ".TXT"},
    {"TEXT", "RICHTEXT", ".RTF"},
    {"TEXT", "ENRICHED", ".ETF"},
    {"TEXT", "HTML", ".HTM"},
    {"TEXT", "SGML", ".SGM"},
    {"TEXT", "ASP", ".ASP"},
    {"TEXT", "H323", ".323"},
    {"AUDIO", "BASIC", ".AU"},
    {"AUDIO", "AIFF", ".AIF"},
    {"AUDIO", "X-AIFF", ".AIF"},
    {"AUDIO", "WAV", ".WAV"},
    {"AUDIO", "X_PU_WAV", ".WAV"},
    {"AUDIO", "X-PN-REALAUDIO", ".RA"},
    {"APPLICATION", "POSTSCRIPT", ".PS"},
    {"APPLICATION", "ZIP", ".ZIP"},
    {"APPLICATION", "X-ZIP-COMPRESSED", ".ZIP"},
    {"APPLICATION", "GZIP", ".GZ"},
    {"APPLICATION", "X-GZIP", ".GZ"},
    {"APPLICATION", "X-JAVASCRIPT", ".JS"},
    {"APPLICATION", "TAR", ".TAR"},
    {"APPLICATION", "X-TAR", ".TAR"},
    {"IMAGE", "JPEG", ".JPG"},
    {"IMAGE", "GIF", ".GIF"},
    {"IMAGE", "TIFF", ".TIF"},
    {"IMAGE", "BMP", ".BMP"},
    {"IMAGE", "X-ICO", ".ICO"},
    {"IMAGE", "X-FAX", ".FAX"},
    {"VIDEO", "MPEG", ".MPG"},
    {"VIDEO", "AVI", ".AVI"},
    {"VIDEO", "QUICKTIME", ".MOV"},
};

}  // namespace

// Results are string literals, so the caller must not free or change them. "image" with "jpeg"
// gives ".JPG".
const char* ExtensionForType(const char* type, const char* subtype) {
    if (!type || !subtype) return "";
    for (const TypeExtension& e : kExtensions)
        if (CompareNoCase(type, e.type) == 0 && CompareNoCase(subtype, e.subtype) == 0) return e.extension;
    return "";
}

}  // namespace rz
