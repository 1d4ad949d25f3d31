// composer.h - turns one queued post-office message into the text of an
// Internet message (RFC 822 head, MIME body) stored next to it as base path
// + "dat", which the SMTP client then sends line by line.
//
// The inputs are the message's store files: the header record, the address
// file (.adr), the letter (.dop), the attachment list (.sou/.so3) with the
// attachment files, and the optional "mim" settings, "uue" switch, TNEF file
// (.tnf) and HTML letter structure (.mfd or .mst).  All of them are read
// through the store-file layer with the message's cipher mode; the output is
// written with the same mode.  Every line of the output ends with LF and is
// short: a letter line of the plain (non-MIME) form is copied whole, and a
// letter with a line longer than SMTP carries (998 characters) is written in
// the MIME form, where quoted-printable folds it.  The output is ASCII.
//
// A message is written in one of two forms:
//   - plain RFC 822: letter, subject and addresses transliterated to ASCII
//     (a character without a look-alike becomes "?"), attachments uuencoded
//     when the "uue" file asks for it; a letter or subject with letters
//     outside ASCII whose charset code names ISO-8859-2 or ISO-8859-1 goes
//     in the MIME form instead;
//   - MIME: quoted-printable text in the charset of the "mim" code, base64
//     attachments, multipart/mixed, multipart/alternative and
//     multipart/related (its root's type as the "type" parameter, RFC 2387)
//     as the content needs, RFC 2047 words in the head, attachment names
//     in UTF-8 as RFC 2231 filename* beside an ASCII name= fallback.  The
//     text is converted into the charset its label names (message_head.h).
// Control characters of head texts are blanks before they are encoded.  The
// Message-ID holds the message's identifier, its time and a random part.
// No attachment is ever left out: a message that has attachments, a TNEF
// file or an HTML letter is written in the MIME form even when its "mim"
// code (above 5) asks for the plain one; its text is then US-ASCII.
//
// Failures return one of the codes below and leave no output file behind
// (a partly written one is deleted).  Memory is bounded: files are streamed
// through fixed buffers whatever their size.
#pragma once

#include <cstdint>

#include "store/store_file.h"
#include "store/zas_record.h"

namespace rz {

// Results of ComposeMessage.
constexpr int kComposeOk = 0;               // base path + "dat" written
constexpr int kComposeNotReady = 1;         // the user's Internet folder was not prepared
constexpr int kComposeTooLarge = 2;         // KontrolaVelikostiZasilky: over the size limit
constexpr int kComposeNoAddressFile = 3;    // the ADR file cannot be opened
constexpr int kComposeNoSender = 4;         // no sender address, not even the owner's
constexpr int kComposeNoRecipient = 5;      // no recipient
constexpr int kComposeCannotCreate = 6;     // the output file cannot be created
constexpr int kComposeCannotOpenInput = 7;  // a letter, letter part, SOU, attachment or TNEF
                                            // file cannot be opened or read whole
constexpr int kComposeNoMemory = 8;         // memory ran out

// basePath: the header file's full path without "zas" (ending with the
// dot).  record: the message's header record.  directSend: the message is
// sent directly by SMTP (the queue driver always passes true); the split
// size of the "mim" file is not used then.
int ComposeMessage(const char* basePath, const ZasRecord& record, bool directSend);

// Results of KontrolaVelikostiZasilky.
constexpr int kSizeWithinLimit = 0;
constexpr int kSizeOverLimit = 1;
constexpr int kSizeNoMemory = 4;

// Letter length plus the sizes recorded in the SOU records, compared with
// the size limit of the loaded Internet configuration (none when it is not
// loaded or the limit is negative).  Reads with the message's cipher.
int KontrolaVelikostiZasilky(const char* basePath, const StoreCipher& cipher);

// A header value of an HTML letter part made safe for a head line: one pair
// of enclosing double quotes removed, URL-escaped, folded with LF and a
// space every 40 characters (or from 38 on, before a "%").  A new
// TrackedMalloc'd text; null when memory ran out.
char* QuoteHeaderValue(const char* value);

}  // namespace rz
