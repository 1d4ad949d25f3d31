// tnef_extract.h - turns an application/ms-tnef part (winmail.dat) into
// ordinary attachments of the stored message, or keeps it whole as base +
// ".tnf" for a mailbox that wants it so.
//
// The walker has written the part's decoded bytes unenciphered to a
// temporary file; this reads it with ReadTnef and records the stream's
// message text as "DOPIS.TXT.<n>" (n counts the TNEF parts of the message)
// and each attached file under its title ("file%04X" with the attachment
// count when it has none; titles are converted from the stream's code page,
// attOemCodepage, Windows-1250 when it names none, into the store charset).
// A stream that is not TNEF, whose correlation key differs from the
// enclosing part's X-MS-TNEF-Correlator, or from which nothing can be
// extracted (a body in RTF only) is stored as it is, as an ordinary
// attachment under the part's file name or "winmail.dat".  A temporary file
// that cannot be read (a read, or taking its size, failed) gives
// kTnefReadFailed: what it holds beyond the failure is not known, so no
// part of it is taken as the whole.  The temporary file is not deleted here
// (its owner does that).
#pragma once

#include "common/ptr_list.h"
#include "mime/mime_body.h"

namespace rz {

// Results.
constexpr int kTnefExtracted = 0;     // extracted, kept whole, or kept as an attachment
constexpr int kTnefWriteFailed = -3;  // an attachment file or a list cannot be written
constexpr int kTnefReadFailed = -4;   // the temporary file cannot be read

// ContentFlags bits set when the stream is kept whole.
constexpr uint8_t kContentTnefKept = 0x08;
constexpr uint8_t kContentTnefFiles = 0x04;

// tempPath: the unenciphered stream; enclosingHeaders: the header list of
// the enclosing part (for X-MS-TNEF-Correlator); prefix: the display-name
// folder prefix; node: the part's node (kind 5 when kept whole).
int ExtractTnefPart(ParseContext& context, const char* tempPath, const PtrList* enclosingHeaders,
                    const char* prefix, MimePartNode* node);

}  // namespace rz
