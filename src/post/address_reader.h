// address_reader.h - the reader of an Internet address list (the value of a
// To, cc, From ... header, or the envelope lines of an X-file), one
// character at a time in a single pass.
//
// The rules, in the order they are tested:
//   - a backslash makes the next character ordinary; a tab counts as a blank;
//   - inside a comment "( ... )" (nested ones counted) characters only go
//     to the full text; inside double quotes every character goes to the
//     part being built (the quotes included);
//   - a blank ends the address when blanks separate addresses (UUCP
//     envelopes); otherwise it drops a word without "@domain" (a display
//     name word), or holds an address with a domain: "," ">" ";" or the end
//     completes a held address, an ordinary character drops it and starts
//     a new one;
//   - "," and ">" complete the address, ";" completes it and ends the value
//     (the rest is not read), ":" and "<" drop what was collected (group and
//     display names; a group name is not kept in the full text either);
//   - "@" switches from the local part to the domain.
// A completed address with a local part (and a domain, where one is
// required) becomes an entry: host!user without a domain is read as user at
// host unless host is the gateway's own UUCP host, and a route "a!b!" in
// front of a local part is dropped (not in a quoted local part).  The full
// text keeps at most kFullTextMax characters, the local part and the domain
// kPartMax each; the rest is dropped.  Memory exhaustion is the only
// failure (kRecipientsNoMemory from recipients.h); the reader then ignores
// the rest of its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/ptr_list.h"
#include "post/recipient_entry.h"

namespace rz {

class AddressReader {
public:
    static constexpr size_t kFullTextMax = 8191;
    static constexpr size_t kPartMax = 255;

    struct Options {
        bool domainRequired = false;
        uint16_t kind = kRecipientTo;
        bool single = false;          // the last address becomes *sender (Index 0)
        bool spaceSeparates = false;  // a blank ends an address like ","
        const char* localUucpHost = "";
    };

    // Entries go to list (not single) or to *sender (single).
    AddressReader(PtrList* list, RecipientEntryPtr* sender, const Options& options);

    // Reads more characters of the current value.
    void Feed(const char* text, size_t length);
    // The end of a value: completes an open address; the next Feed starts a
    // new value (also after a ";").
    void Finish();
    // kRecipientsOk, or kRecipientsNoMemory once memory ran out.
    int result() const { return result_; }

private:
    void Step(char c);
    void Complete();
    void AddEntry();
    void DropParts();   // local part and domain
    void StartOver();   // parts and full text
    void AppendPart(char c);
    void AppendFull(char c);

    PtrList* list_;
    RecipientEntryPtr* sender_;
    Options options_;
    int result_ = 0;

    std::string full_, local_, domain_;
    bool inDomain_ = false, inQuote_ = false, escaped_ = false, held_ = false, ended_ = false;
    size_t commentDepth_ = 0;
};

}  // namespace rz
