// message_addresses.h - the SMTP envelope of a queued message, read from its
// address file (.adr).
//
// Only Internet-address entries (type 3) count; each text is trimmed of
// blanks and tabs at both ends.  An originator entry gives the sender (the
// last of several wins); an entry not addressed to this box is skipped;
// every other entry gives a recipient.  Both are the bare addr-spec of the
// first address in the text, as MAIL FROM and RCPT TO want it.  A text with
// a control character (a line break could carry an SMTP command of its own)
// or an addr-spec with bytes from 0x80 on (no server takes it without
// SMTPUTF8) makes the whole envelope unusable: the message is set aside
// rather than sent without that address.  The file is read with the
// message's cipher.
#pragma once

#include <string>

#include "outgoing/smtp_client.h"
#include "store/message_files.h"

namespace rz {

// Results of ReadMessageAddresses.
constexpr int kAddressesOk = 0;
constexpr int kAddressesNoFile = 1;       // the ADR file cannot be opened
constexpr int kAddressesNoRecipient = 2;
constexpr int kAddressesNoSender = 3;
constexpr int kAddressesUnusable = 4;     // an address with a control character or a non-ASCII addr-spec

// recipients gets one entry per recipient (not yet pending).
int ReadMessageAddresses(const MessageFiles& files, std::string* sender, SmtpRecipientList* recipients);

// The addr-spec of the first address of an address-list text ("Name
// <a@b>", "a@b (Name)", "a@b, c@d"), read by the one address-list reader of
// the incoming side: comments and display names dropped, "" when there is
// none.
std::string FirstAddrSpec(const std::string& text);

}  // namespace rz
