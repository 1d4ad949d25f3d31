// address_headers.h - the address fields of an outgoing message's head
// (From, Reply-To, Return-Receipt-To, To, cc) built from its address file,
// and the bare addresses of its sender and recipients.
//
// Only Internet-address entries (type 3) of the .adr file count.  Each text
// is trimmed, made safe for one head line, rewritten to the external form
// by the post office's address mappings and, in the MIME form, given RFC
// 2047 words for a display name that needs them (in the plain form the
// display name is transliterated to ASCII instead).  The first originator
// entry gives From and Reply-To; copies go to "cc", every other entry not
// marked blind to "To", folded with ",\n ".  Blind copies never appear in
// the head.  When no entry is marked as the originator, the owner's
// Internet address (users directory, the Internet domain appended when it
// has none) is the sender.
#pragma once

#include <string>
#include <vector>

#include "common/ptr_list.h"
#include "store/message_files.h"
#include "store/zas_record.h"

namespace rz {

// Results of BuildAddressHeaders.
constexpr int kAddressHeadersOk = 0;
constexpr int kAddressHeadersNoFile = 1;       // the ADR file cannot be opened
constexpr int kAddressHeadersNoSender = 2;     // no originator entry and no owner address
constexpr int kAddressHeadersNoRecipient = 3;  // no recipient address
constexpr int kAddressHeadersNoMemory = 4;

// headers: the head being built (fields are appended).  files: the
// message's files (its address file is read with their cipher).  mime: the MIME
// form (encoded words with charsetName and charsetCode).  *sender gets the
// sender's bare address, *recipients the bare addresses of every recipient
// the message is sent to (blind copies included), in file order.
int BuildAddressHeaders(PtrList* headers, const MessageFiles& files, const ZasRecord& record, bool mime,
                        const char* charsetName, int charsetCode, std::string* sender,
                        std::vector<std::string>* recipients);

// The owner's Internet address as the fallback sender: the users directory's
// Internet name of the record's OwnerId with "@" and the Internet domain
// appended when it has no "@", rewritten by the address mappings; "" when
// the owner has none.
std::string OwnerInternetAddress(const ZasRecord& record);

}  // namespace rz
