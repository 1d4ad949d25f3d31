// Recipients of an incoming message: the address headers read character by
// character (comments, quotes, groups, display names, host!user, the blank
// rules), the choice of headers (Resent-, From and Sender), the address
// after "for" in a Received header, and the resolution of each recipient
// against a post office's directory, its remote offices and its mappings.
#include "post/recipients.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/call_state.h"
#include "common/diag.h"
#include "mime/header_reader.h"
#include "platform/files.h"
#include "post/address_mapping.h"
#include "post/internet_config_state.h"
#include "post/remote_offices.h"
#include "store/config.h"
#include "store/config_writer.h"
#include "store/directory.h"
#include "store/post_office_admin.h"
#include "support/post_office.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;
using Strings = std::vector<std::string>;

// "local@domain" of every entry (the local part alone without a domain).
Strings Addresses(const rz::PtrList* list) {
    // An entry without a domain is given without "@", so the expected lists can tell "jan" from an
    // address whose domain was read.
    Strings out;
    for (int i = 0; i < rz::PtrListCount(list); ++i) {
        const rz::RecipientEntry* e = rz::RecipientAt(list, i);
        out.push_back(e->Domain.empty() ? e->LocalPart : e->LocalPart + "@" + e->Domain);
    }
    return out;
}
Strings FullTexts(const rz::PtrList* list) {
    Strings out;
    for (int i = 0; i < rz::PtrListCount(list); ++i) out.push_back(rz::RecipientAt(list, i)->FullText);
    return out;
}

rz::PtrListPtr NewList() { return rz::PtrListPtr(rz::RecipientListCreate()); }

// Parses a header block held in memory and hands the list to an owning pointer. The text needs its
// closing empty line. The parser's status is not passed on, so a caller that depends on the list
// checks the pointer.
rz::PtrListPtr Head(const std::string& text) {
    rz::MemoryText state;
    rz::MemReaderInit(&state, static_cast<uint32_t>(text.size()));
    rz::PtrList* list = nullptr;
    int status = -1;
    rz::ParseHeaderFromMemory(text.c_str(), &state, &list, &status);
    return rz::PtrListPtr(list);
}

// An Internet configuration held as a call holds it, released at the end.
class HeldInternetConfig {
public:
    // Releases a record that is already held before putting a new one in its place, since the call
    // has only one pointer for it. The three strings are copied without a length check and must
    // fit their fields.
    HeldInternetConfig(const char* domain, const char* node, const char* host) {
        rz::ReleaseInternetConfig();
        auto* record = static_cast<rz::InternetConfig*>(rz::TrackedMalloc(sizeof(rz::InternetConfig)));
        rz::DefaultInternetConfig(record);
        std::strcpy(reinterpret_cast<char*>(record->bytes + rz::inet::InternetDomain.offset), domain);
        std::strcpy(reinterpret_cast<char*>(record->bytes + rz::inet::UucpNodeName.offset), node);
        std::strcpy(reinterpret_cast<char*>(record->bytes + rz::inet::LocalUucpHost.offset), host);
        // From here the record belongs to the call; the destructor frees it through
        // ReleaseInternetConfig and not through a pointer of its own.
        rz::CurrentCall()->inetConfig = record;
    }
    ~HeldInternetConfig() { rz::ReleaseInternetConfig(); }
};

struct ValueCase {
    const char* value;
    bool domainRequired;
    bool spaceSeparates;
    Strings addresses;
    Strings fullTexts;  // empty: not checked
};

// The root folder is cleared before the configuration is held, so that there is no post office
// whose kelt.int could take the place of the held record. The host "uuhost" matters to one case:
// "UUHOST!jan" becomes plain "jan", while "relay!jan" becomes "jan@relay".
TEST(AddressHeader, ValuesByTheCharacterRules) {
    rz::CurrentCall()->rootFolder[0] = 0;
    HeldInternetConfig inet("firma.cz", "uunode", "uuhost");
    const ValueCase cases[] = {
        {"jan@x.cz", true, false, {"jan@x.cz"}, {"jan@x.cz"}},
        {"Jan Novak <jan@x.cz>", true, false, {"jan@x.cz"}, {"Jan Novak <jan@x.cz>"}},
        // A comma inside a quoted display name does not split the address.
        {"\"Novak, Jan\" <jan@x.cz>, petr@y.cz", true, false, {"jan@x.cz", "petr@y.cz"},
         {"\"Novak, Jan\" <jan@x.cz>", "petr@y.cz"}},
        {"jan@x.cz (Jan, Novak), petr@y.cz", true, false, {"jan@x.cz", "petr@y.cz"},
         {"jan@x.cz (Jan, Novak)", "petr@y.cz"}},
        // Nested comments are counted; a quote inside a comment is plain text.
        {"(a (b) \"c) jan@x.cz", true, false, {"jan@x.cz"}, {}},
        // A group: its name is dropped, ";" ends the value.
        {"friends: a@x.cz, b@y.cz; c@z.cz", true, false, {"a@x.cz", "b@y.cz"}, {"a@x.cz", "b@y.cz"}},
        {"Undisclosed recipients:;", true, false, {}, {}},
        // Two addresses separated by a blank only: the second one.
        {"a@x.cz b@y.cz", true, false, {"b@y.cz"}, {"b@y.cz"}},
        {"a@x.cz \"b\"@y.cz", true, false, {"\"b\"@y.cz"}, {}},
        {"a@x.cz @y.cz", true, false, {}, {}},
        // A held address completed by ",", ">" or the end.
        {"a@x.cz , b@y.cz", true, false, {"a@x.cz", "b@y.cz"}, {"a@x.cz", "b@y.cz"}},
        {"a@x.cz\t", true, false, {"a@x.cz"}, {"a@x.cz"}},
        {"<jan@x.cz>", true, false, {"jan@x.cz"}, {"<jan@x.cz>"}},
        {"Jan\t<jan@x.cz>,", true, false, {"jan@x.cz"}, {"Jan\t<jan@x.cz>"}},
        {"\"john doe\"@x.cz", true, false, {"\"john doe\"@x.cz"}, {}},
        {"jan\\,petr@x.cz", true, false, {"jan,petr@x.cz"}, {"jan\\,petr@x.cz"}},
        {"@x.cz, jan", true, false, {}, {}},
        {"jan, petr", false, false, {"jan", "petr"}, {"jan", "petr"}},
        {"a@b@c", true, false, {"a@b@c"}, {}},
        // The blank rules: a display word, or the UUCP separator.
        {"jan petr", true, false, {}, {}},
        {"jan petr", false, false, {"petr"}, {}},
        {"jan  petr,eva", false, true, {"jan", "petr", "eva"}, {"jan", "petr", "eva"}},
        // host!user: user at host, unless host is the gateway's own UUCP host.
        {"relay!jan", false, false, {"jan@relay"}, {}},
        {"a!b!jan", false, false, {"jan@a"}, {}},
        {"UUHOST!jan", false, false, {"jan"}, {}},
        {"relay!jan@x.cz", true, false, {"jan@x.cz"}, {}},
        {"relay!jan", true, false, {}, {}},
        {"\"a!b\"@x.cz", true, false, {"\"a!b\"@x.cz"}, {}},
        {"relay!", false, false, {}, {}},
        {"", false, false, {}, {}},
    };
    for (const ValueCase& c : cases) {
        // A new list for each case, because Index is expected to count from 0.
        auto list = NewList();
        ASSERT_EQ(rz::ReadAddressValue(c.value, std::strlen(c.value), list.get(), c.domainRequired, rz::kRecipientCc,
                                       nullptr, false, c.spaceSeparates),
                  rz::kRecipientsOk);
        EXPECT_EQ(Addresses(list.get()), c.addresses) << c.value;
        // An empty list of full texts stands for "not checked", so a case cannot demand that there
        // are none; its address list already does that.
        if (!c.fullTexts.empty()) EXPECT_EQ(FullTexts(list.get()), c.fullTexts) << c.value;
        for (int i = 0; i < rz::PtrListCount(list.get()); ++i) {
            EXPECT_EQ(rz::RecipientAt(list.get(), i)->Index, i);
            EXPECT_EQ(rz::RecipientAt(list.get(), i)->Kind, rz::kRecipientCc);
            // Reading only collects the addresses. Each entry starts as deliverable, and
            // CheckUsers changes the status later.
            EXPECT_EQ(rz::RecipientAt(list.get(), i)->Status, rz::kRecipientDeliver);
        }
    }
}

// One value is read in both forms. With a sender pointer and the flag after it set, a single entry
// comes back and the list stays untouched; without them each address goes to the list.
TEST(AddressHeader, UnmappedPartsAndTheSingleForm) {
    rz::CurrentCall()->rootFolder[0] = 0;
    auto list = NewList();
    const char value[] = "Jan <relay!jan>, Eva <eva@y.cz>";
    rz::RecipientEntryPtr sender;
    // The length leaves out the terminating zero of the array, which would otherwise be read as
    // part of the value.
    ASSERT_EQ(rz::ReadAddressValue(value, sizeof value - 1, list.get(), false, rz::kRecipientCc, &sender, true, false),
              rz::kRecipientsOk);
    EXPECT_EQ(rz::PtrListCount(list.get()), 0);
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->LocalPart, "eva");
    EXPECT_EQ(sender->FullText, "Eva <eva@y.cz>");
    EXPECT_EQ(sender->Index, 0);

    ASSERT_EQ(rz::ReadAddressValue(value, sizeof value - 1, list.get(), false, rz::kRecipientTo, nullptr, false, false),
              rz::kRecipientsOk);
    ASSERT_EQ(rz::PtrListCount(list.get()), 2);
    const rz::RecipientEntry* first = rz::RecipientAt(list.get(), 0);
    // The parts are stored as split from "relay!jan", before any mapping, while FullText keeps the
    // spelling of the header.
    EXPECT_EQ(first->UnmappedLocal, "jan");
    EXPECT_EQ(first->UnmappedDomain, "relay");
    EXPECT_EQ(first->FullText, "Jan <relay!jan>");
}

TEST(ParseUsers, HeadersKindsAndTheSender) {
    rz::CurrentCall()->rootFolder[0] = 0;
    auto head = Head(
        "From: \"Novak, Jan\" <jan@x.cz>\r\n"
        "Sender: other@x.cz\r\n"
        "To: a@x.cz, B <b@y.cz>\r\n"
        "cc: c@x.cz\r\n"
        "CC: d@x.cz\r\n"
        "bcc: e@x.cz\r\n"
        "Reply-To: r@x.cz\r\n"
        "Apparently-To: f@x.cz\r\n"
        "Subject: a@subject.cz\r\n"
        "\r\n");
    ASSERT_TRUE(head);
    auto list = NewList();
    rz::RecipientEntryPtr sender;
    ASSERT_EQ(rz::ParseUsers(head.get(), list.get(), &sender, true, false), rz::kRecipientsOk);
    EXPECT_EQ(Addresses(list.get()), (Strings{"a@x.cz", "b@y.cz", "f@x.cz", "c@x.cz", "d@x.cz", "e@x.cz", "r@x.cz"}));
    std::vector<int> kinds;
    for (int i = 0; i < rz::PtrListCount(list.get()); ++i) kinds.push_back(rz::RecipientAt(list.get(), i)->Kind);
    // The numbers are written out, so this also fixes the values of the kinds: To and
    // Apparently-To give 0, cc 1, bcc 2 and Reply-To 3.
    EXPECT_EQ(kinds, (std::vector<int>{0, 0, 0, 1, 1, 2, 3}));
    ASSERT_TRUE(sender);
    // From wins over Sender when both are present. The quoted comma in the display name does not
    // split the address.
    EXPECT_EQ(sender->LocalPart + "@" + sender->Domain, "jan@x.cz");
    EXPECT_EQ(sender->Kind, rz::kRecipientCc);
    EXPECT_EQ(sender->Index, 0);

    // A sender already known is kept; without From the Sender header serves.
    auto noFrom = Head("Sender: s@x.cz\r\nTo: a@x.cz\r\n\r\n");
    auto list2 = NewList();
    rz::RecipientEntryPtr sender2;
    ASSERT_EQ(rz::ParseUsers(noFrom.get(), list2.get(), &sender2, true, false), rz::kRecipientsOk);
    ASSERT_TRUE(sender2);
    EXPECT_EQ(sender2->LocalPart, "s");
    // Kept as a raw pointer, so the check below shows that the very same entry is still held and
    // not an equal one made anew. The second header does have a From line that could have replaced
    // it.
    rz::RecipientEntry* kept = sender2.get();
    ASSERT_EQ(rz::ParseUsers(head.get(), list2.get(), &sender2, true, false), rz::kRecipientsOk);
    EXPECT_EQ(sender2.get(), kept);
}

TEST(ParseUsers, ResentFormsReplaceThePlainHeaders) {
    rz::CurrentCall()->rootFolder[0] = 0;
    auto head = Head(
        "From: jan@x.cz\r\n"
        "To: old@x.cz\r\n"
        "Resent-To: new@x.cz, other@x.cz\r\n"
        "cc: c@x.cz\r\n"
        "Resent-From: resender@x.cz\r\n"
        "\r\n");
    auto list = NewList();
    rz::RecipientEntryPtr sender;
    ASSERT_EQ(rz::ParseUsers(head.get(), list.get(), &sender, true, false), rz::kRecipientsOk);
    EXPECT_EQ(Addresses(list.get()), (Strings{"new@x.cz", "other@x.cz", "c@x.cz"}));
    ASSERT_TRUE(sender);
    EXPECT_EQ(sender->LocalPart, "jan");  // "From" still gives the sender
}

// Header names are found whatever their case, as "x-envelope-to" finds "X-Envelope-To". The flag
// for a required domain decides about bare names: "second" stays in the first list, "bare" is
// dropped from the other.
TEST(ParseUsers, OtherHeadersByName) {
    rz::CurrentCall()->rootFolder[0] = 0;
    auto head = Head(
        "To: a@x.cz\r\n"
        "X-Envelope-To: env@x.cz, second\r\n"
        "Return-Receipt-To: Jan <jan@x.cz>, bare\r\n"
        "\r\n");
    auto list = NewList();
    ASSERT_EQ(rz::ReadAddressHeader("x-envelope-to", head.get(), list.get(), false, rz::kRecipientTo, nullptr, false,
                                    false),
              rz::kRecipientsOk);
    EXPECT_EQ(Addresses(list.get()), (Strings{"env@x.cz", "second"}));
    auto receipts = NewList();
    ASSERT_EQ(rz::ReadAddressHeader("Return-Receipt-To", head.get(), receipts.get(), true,
                                    rz::kRecipientReturnReceipt, nullptr, false, false),
              rz::kRecipientsOk);
    ASSERT_EQ(Addresses(receipts.get()), (Strings{"jan@x.cz"}));
    EXPECT_EQ(rz::RecipientAt(receipts.get(), 0)->Kind, rz::kRecipientReturnReceipt);
}

TEST(ParseUsers, HundredThousandAddressesInOneHeaderInBoundedTime) {
    rz::CurrentCall()->rootFolder[0] = 0;
    std::string head = "To: ";
    size_t lineStart = 0;
    for (int i = 0; i < 100000; ++i) {
        // Folds the header once a line passes 900 characters. The break comes right after a comma,
        // so no address is cut, and the blank after it marks a continuation line. An entry has at
        // most nine characters, so the lines stay a little over 900.
        if (head.size() - lineStart > 900) {
            head += "\r\n ";
            lineStart = head.size();
        }
        head += "u" + std::to_string(i) + "@x,";
    }
    head += "\r\n\r\n";
    auto list = Head(head);
    ASSERT_TRUE(list);
    auto recipients = NewList();
    // The timing covers ParseUsers alone, since the header was parsed before. A steady clock is
    // not moved by changes of the system time.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(rz::ParseUsers(list.get(), recipients.get(), nullptr, true, false), rz::kRecipientsOk);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Has to be an ASSERT, because the next line reads entry 99999.
    ASSERT_EQ(rz::PtrListCount(recipients.get()), 100000);
    EXPECT_EQ(rz::RecipientAt(recipients.get(), 99999)->LocalPart, "u99999");
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 1000);
}

// Values of ten megabytes and more must not give entries of that size. They are either cut to the
// limits checked below or dropped.
TEST(ParseUsers, TenMegabyteValuesKeepBoundedEntries) {
    rz::CurrentCall()->rootFolder[0] = 0;
    struct Case {
        std::string value;
        size_t count;
    };
    // The shift gives 10 * 1048576 = 10485760 bytes; the first value joins two such runs and
    // passes 20 MB.
    const size_t ten = 10u << 20;
    std::vector<Case> cases;
    cases.push_back({std::string(ten, 'a') + "@" + std::string(ten, 'b'), 1});
    cases.push_back({"Name <" + std::string(ten, 'q'), 0});                    // never completed: no domain
    // "a@b" is already held when the blank ends it, so the comment that never closes does not lose
    // it.
    cases.push_back({"a@b " + std::string(ten, '('), 1});                       // a comment left open
    // All the commas are inside the quotes, so they separate nothing and one entry comes out
    // instead of millions.
    cases.push_back({"\"" + std::string(ten, ',') + "\"@x.cz", 1});            // a quote left... closed late
    // The address j@x at the very end is still found after five megabytes of blanks and as many
    // colons.
    cases.push_back({std::string(ten / 2, ' ') + "<" + std::string(ten / 2, ':') + "j@x", 1});
    for (const Case& c : cases) {
        auto list = NewList();
        auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(rz::ReadAddressValue(c.value.data(), c.value.size(), list.get(), true, rz::kRecipientTo, nullptr,
                                       false, false),
                  rz::kRecipientsOk);
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), 2000);
        // Shows only the first 20 characters on failure, as the whole value would flood the
        // output.
        ASSERT_EQ(static_cast<size_t>(rz::PtrListCount(list.get())), c.count) << c.value.substr(0, 20);
        for (int i = 0; i < rz::PtrListCount(list.get()); ++i) {
            const rz::RecipientEntry* e = rz::RecipientAt(list.get(), i);
            EXPECT_LE(e->LocalPart.size(), 255u);
            EXPECT_LE(e->Domain.size(), 255u);
            // The full text has its own, larger limit: 8191 characters against 255 for each part
            // of the address.
            EXPECT_LE(e->FullText.size(), 8191u);
        }
    }
}

TEST(ReceivedFor, TheAddressAfterFor) {
    struct Case {
        const char* head;
        const char* address;  // null: none
    } cases[] = {
        {"Received: from a by b with SMTP for <jan@x.cz>; Mon, 1 Jan 2024\r\n\r\n", "<jan@x.cz>"},
        {"Received: from a by b FOR \t jan@x.cz, eva@y.cz\r\n\r\n", "jan@x.cz"},
        {"Received: from a (helo for fake@x.cz) by b \"for q@x.cz\" for real@x.cz\r\n\r\n", "real@x.cz"},
        {"Received: from a (nested (for x@y) \"for z@w) for n@x.cz\r\n\r\n", "n@x.cz"},
        {"Received: from a by b id 1\r\n\r\n", nullptr},
        {"Received: from a by b\r\nReceived: from c for second@x.cz\r\n\r\n", nullptr},
        {"Subject: for you@x.cz\r\n\r\n", nullptr},
    };
    for (const Case& c : cases) {
        auto head = Head(c.head);
        std::string address;
        bool found = rz::ReceivedForAddress(head.get(), &address);
        EXPECT_EQ(found, c.address != nullptr) << c.head;
        // When nothing is found the text must stay empty. A found address keeps its angle brackets
        // and ends before the ";" or "," that follows it.
        EXPECT_EQ(address, c.address ? c.address : "") << c.head;
    }
}

// No domain is needed here, so "jan" is an address of its own. In "Jan Novak" the first word
// counts as a display word and "Novak" is left. Of several complete addresses the first is given,
// unlike the single form of ReadAddressValue, which ends with the last.
TEST(FirstAddress, BareAddressOfAText) {
    rz::CurrentCall()->rootFolder[0] = 0;
    struct Case {
        const char* text;
        const char* first;
    } cases[] = {
        {"\"Novak, Jan\" <jan@x.cz>, eva@y.cz", "jan@x.cz"},
        {"jan", "jan"},
        {"Jan Novak", "Novak"},
        {"group: ;", ""},
        {"", ""},
        {"(only a comment)", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rz::FirstAddress(c.text), c.first) << c.text;
}

// A post office with users whose Internet names the directory holds, a
// remote office and an Internet configuration, loaded as a call loads it.
class Resolution : public ::testing::Test {
protected:
    void SetUp() override {
        rztest::MakePostOffice(root_);
        // This file, the users and the offices are all written before the call loads the post
        // office, so the call starts from finished files.
        ASSERT_EQ(rz::WriteInternetConfigFile((root_ / "kelt.int").c_str(), "firma.cz", "uunode", "uuhost"), 0);
        AddUser("jnovak", {"jan.novak", "jan@firma.cz", "team"});
        AddUser("enovak", {"eva", "team"});
        std::string error;
        rz::BoxOptions info;
        info.internetNames = {"info"};
        ASSERT_EQ(rz::AddMailbox(root_.path().c_str(), "SINFO", info, &error), 0) << error;
        // The mixed case of "Brno.Firma.cz" lets a test show that domains of offices are compared
        // without regard to case.
        ASSERT_EQ(rz::WriteRemoteOffices(root_.path().c_str(), {{"PRAHA", "praha.firma.cz"}, {"BRNO", "Brno.Firma.cz"}}),
                  0);
        call_ = std::make_unique<rztest::CallPostOffice>(root_);
        ASSERT_EQ(call_->code(), 0);
    }
    // The configuration and the mappings hang on state that outlives a test, so they are released
    // first, while the call object still exists. The root folder is cleared last; otherwise a
    // later test would look in a folder that is deleted with this fixture.
    void TearDown() override {
        rz::ReleaseInternetConfig();
        rz::ReleaseAddressMappings();
        call_.reset();
        rz::CurrentCall()->rootFolder[0] = 0;
    }
    void AddUser(const char* name, Strings names) {
        rz::BoxOptions options;
        options.internetNames = std::move(names);
        std::string key, error;
        // An ASSERT leaves only this helper. SetUp goes on after a failure here, but gtest then
        // skips the test body.
        ASSERT_EQ(rz::AddUser(root_.path().c_str(), name, 0, options, &key, &error), 0) << error;
    }

    // Declared before the call object and so destroyed after it: the folder outlasts the call that
    // uses its files.
    TempDir root_;
    std::unique_ptr<rztest::CallPostOffice> call_;
};

TEST_F(Resolution, ResolveRecipientByDomainAndDirectory) {
    struct Case {
        const char* local;
        const char* domain;
        int16_t status;
        const char* newDomain;
        const char* office;
        Strings keys;
    } cases[] = {
        {"jan.novak", "firma.cz", rz::kRecipientDeliver, "", "", {"jnovak"}},
        {"JAN.NOVAK", "FIRMA.CZ", rz::kRecipientDeliver, "", "", {"jnovak"}},
        {"jan.novak", "", rz::kRecipientDeliver, "firma.cz", "", {"jnovak"}},
        {"team", "firma.cz", rz::kRecipientDeliver, "", "", {"jnovak", "enovak"}},
        {"info", "firma.cz", rz::kRecipientDeliver, "", "", {"sinfo"}},
        {"relay!eva", "firma.cz", rz::kRecipientDeliver, "", "", {"enovak"}},
        // A full address of the own domain in the directory.
        {"jan", "firma.cz", rz::kRecipientDeliver, "", "", {"jnovak"}},
        {"Jan", "", rz::kRecipientDeliver, "firma.cz", "", {"jnovak"}},
        {"jan", "praha.firma.cz", rz::kRecipientDeliver, "", "PRAHA", {}},
        {"nobody", "firma.cz", rz::kRecipientUnknownUser, "", "", {}},
        {"nobody", "", rz::kRecipientUnknownUser, "firma.cz", "", {}},
        {"anyone", "praha.firma.cz", rz::kRecipientDeliver, "", "PRAHA", {}},
        {"anyone", "brno.firma.CZ", rz::kRecipientDeliver, "", "BRNO", {}},
        {"jan.novak", "elsewhere.org", rz::kRecipientNotLocal, "", "", {}},
    };
    for (const Case& c : cases) {
        // All three results start with a stray "x", so each expected empty value shows that the
        // call clears what it was given.
        std::string newDomain = "x", office = "x";
        std::vector<std::string> keys{"x"};
        EXPECT_EQ(rz::ResolveRecipient(c.local, c.domain, &newDomain, &office, &keys), c.status)
            << c.local << "@" << c.domain;
        EXPECT_EQ(newDomain, c.newDomain) << c.local << "@" << c.domain;
        EXPECT_EQ(office, c.office) << c.local << "@" << c.domain;
        EXPECT_EQ(keys, c.keys) << c.local << "@" << c.domain;
    }
}

// Trouble with the files turns into a status and not into a wrong delivery. An unusable office
// table makes the domain foreign, an unusable directory index is reported as such, and a missing
// index merely leaves the user unknown.
TEST_F(Resolution, DamagedTablesBecomeStatuses) {
    std::string newDomain, office;
    std::vector<std::string> keys;
    // kelt.ire of the wrong length: no office.
    std::string ire = rztest::ReadFileBytes(root_ / "kelt.ire");
    // One byte too many spoils the length of the table, and then no office in it is used, not even
    // the intact ones.
    rztest::WriteFileBytes(root_ / "kelt.ire", ire + "x");
    EXPECT_EQ(rz::ResolveRecipient("a", "praha.firma.cz", &newDomain, &office, &keys), rz::kRecipientNotLocal);
    EXPECT_EQ(office, "");
    std::remove((root_ / "kelt.ire").c_str());
    EXPECT_EQ(rz::ResolveRecipient("a", "praha.firma.cz", &newDomain, &office, &keys), rz::kRecipientNotLocal);

    // A damaged directory index: a directory error; a missing one: unknown.
    std::string xii = rztest::ReadFileBytes(root_ / "kelt.xii");
    // One byte is cut from the end. The user's own entry is not aimed at; the damage to the index
    // alone changes the result from delivery to a directory error.
    rztest::WriteFileBytes(root_ / "kelt.xii", xii.substr(0, xii.size() - 1));
    EXPECT_EQ(rz::ResolveRecipient("jan.novak", "firma.cz", &newDomain, &office, &keys), rz::kRecipientDirectoryError);
    EXPECT_TRUE(keys.empty());
    std::remove((root_ / "kelt.xii").c_str());
    EXPECT_EQ(rz::ResolveRecipient("jan.novak", "firma.cz", &newDomain, &office, &keys), rz::kRecipientUnknownUser);
}

// Seven addresses go in and eight entries come out. The name "team" has two owners: the first is
// entered in place, and the second gets a copy at the end of the list.
TEST_F(Resolution, CheckUsersResolvesMapsAndSplitsSharedNames) {
    rztest::WriteFileBytes(root_ / "kelt.amp", "*@firma.cz *@firma.com\n");
    auto list = NewList();
    const char to[] = "\"jan.novak\"@firma.cz, Team <team@firma.com>, skipped@firma.cz, x@elsewhere.org, "
                      "ghost@firma.cz, boss@praha.firma.cz, eva";
    // No domain is required, so the last address, a bare "eva", is kept for CheckUsers to
    // complete.
    ASSERT_EQ(rz::ReadAddressValue(to, sizeof to - 1, list.get(), false, rz::kRecipientTo, nullptr, false, false),
              rz::kRecipientsOk);
    // Marked by hand before the check. CheckUsers must leave this entry at -1 and not resolve it,
    // so its user stays empty.
    rz::RecipientAt(list.get(), 2)->Status = rz::kRecipientSkipped;
    ASSERT_EQ(rz::CheckUsers(list.get()), rz::kRecipientsOk);

    struct Expect {
        const char* address;
        int16_t status;
        const char* user;
        const char* office;
        int index;
        const char* unmapped;
    } expected[] = {
        {"jan.novak@firma.cz", 0, "jnovak", "", 0, "\"jan.novak\"@firma.cz"},
        {"team@firma.cz", 0, "jnovak", "", 1, "team@firma.com"},
        {"skipped@firma.cz", -1, "", "", 2, "skipped@firma.cz"},
        {"x@elsewhere.org", 100, "", "", 3, "x@elsewhere.org"},
        {"ghost@firma.cz", 101, "", "", 4, "ghost@firma.cz"},
        {"boss@praha.firma.cz", 0, "", "PRAHA", 5, "boss@praha.firma.cz"},
        {"eva@firma.cz", 0, "enovak", "", 6, "eva@"},
        {"team@firma.cz", 0, "enovak", "", 1, "team@firma.com"},  // the second owner of "team"
    };
    // Guards the loop below, which reads one entry for each expected row.
    ASSERT_EQ(rz::PtrListCount(list.get()), static_cast<int>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const rz::RecipientEntry* e = rz::RecipientAt(list.get(), static_cast<int>(i));
        EXPECT_EQ(e->LocalPart + "@" + e->Domain, expected[i].address) << i;
        EXPECT_EQ(e->Status, expected[i].status) << i;
        EXPECT_EQ(e->UserId, expected[i].user) << i;
        EXPECT_EQ(e->OfficeName, expected[i].office) << i;
        // The copy at position 7 carries Index 1, the index of the address it was split from, so
        // both owners lead back to the same recipient of the message.
        EXPECT_EQ(e->Index, expected[i].index) << i;
        // The unmapped parts keep what the message said, before quotes are taken off, mapping is
        // applied or a domain is added: "\"jan.novak\"", "firma.com", and nothing after "eva@".
        EXPECT_EQ(e->UnmappedLocal + "@" + e->UnmappedDomain, expected[i].unmapped) << i;
    }
    EXPECT_EQ(rz::RecipientAt(list.get(), 7)->FullText, "Team <team@firma.com>");
}

TEST_F(Resolution, InternetConfigIsReloadedWhenItChanges) {
    std::string newDomain, office;
    std::vector<std::string> keys;
    // The first use loads kelt.int; the pointer remembered below is the record this load made.
    EXPECT_EQ(rz::ResolveRecipient("jan.novak", "", &newDomain, &office, &keys), rz::kRecipientDeliver);
    EXPECT_EQ(newDomain, "firma.cz");
    rz::InternetConfig* held = rz::CurrentCall()->inetConfig;
    ASSERT_NE(held, nullptr);

    ASSERT_EQ(rz::WriteInternetConfigFile((root_ / "kelt.int").c_str(), "nova.cz", "", "uuhost"), 0);
    // A set time in the past makes the file's time differ from that of the first version, even
    // when both were written within the same second.
    ASSERT_EQ(plat::SetFileTimes((root_ / "kelt.int").c_str(), 1000000000, 1000000000), 0);
    // The old domain is now a foreign one, which shows that the change was noticed by the
    // resolution itself, without any release in between.
    EXPECT_EQ(rz::ResolveRecipient("jan.novak", "firma.cz", &newDomain, &office, &keys), rz::kRecipientNotLocal);
    EXPECT_EQ(rz::ResolveRecipient("jan.novak", "nova.cz", &newDomain, &office, &keys), rz::kRecipientDeliver);
    // Others may hold this pointer, so a reload has to fill the same record and not put a new one
    // in its place.
    EXPECT_EQ(rz::CurrentCall()->inetConfig, held);  // reloaded in place
    EXPECT_STREQ(rz::HeldInternetDomain(), "nova.cz");

    // Released at the end of a call: the next use loads it again.
    rz::ReleaseInternetConfig();
    EXPECT_EQ(rz::CurrentCall()->inetConfig, nullptr);
    // With nothing held the domain reads as an empty string, not as a null pointer.
    EXPECT_STREQ(rz::HeldInternetDomain(), "");
    EXPECT_EQ(rz::ResolveRecipient("jan.novak", "", &newDomain, &office, &keys), rz::kRecipientDeliver);
    EXPECT_EQ(newDomain, "nova.cz");
}

// Within one step of the queue walk (one message) kelt.int is tested once:
// a change made meanwhile by another process is seen by the next step, and
// at once again outside any step.
TEST_F(Resolution, AChangedInternetConfigIsSeenByTheNextStep) {
    std::string newDomain, office;
    std::vector<std::string> keys;
    std::string path = root_ / "kelt.int";
    {
        // The step lasts as long as this object. The first resolution inside it tests the file,
        // and the later ones keep that answer until the block ends.
        rz::ConfigCheckStep step;
        EXPECT_EQ(rz::ResolveRecipient("jan.novak", "", &newDomain, &office, &keys), rz::kRecipientDeliver);
        EXPECT_EQ(newDomain, "firma.cz");
        ASSERT_EQ(rz::WriteInternetConfigFile(path.c_str(), "nova.cz", "", "uuhost"), 0);
        // Each rewrite in this test gets a time of its own, 1000000000, then 1100000000, then
        // 1200000000, so it always differs from the version held before.
        ASSERT_EQ(plat::SetFileTimes(path.c_str(), 1000000000, 1000000000), 0);
        EXPECT_EQ(rz::ResolveRecipient("jan.novak", "", &newDomain, &office, &keys), rz::kRecipientDeliver);
        EXPECT_EQ(newDomain, "firma.cz");  // the step's configuration
    }
    {
        // The file was changed during the step before; a new step tests again and finds "nova.cz"
        // at its first resolution.
        rz::ConfigCheckStep step;
        EXPECT_EQ(rz::ResolveRecipient("jan.novak", "", &newDomain, &office, &keys), rz::kRecipientDeliver);
        EXPECT_EQ(newDomain, "nova.cz");
        // A step begun inside another tests again.
        ASSERT_EQ(rz::WriteInternetConfigFile(path.c_str(), "treti.cz", "", "uuhost"), 0);
        ASSERT_EQ(plat::SetFileTimes(path.c_str(), 1100000000, 1100000000), 0);
        {
            // The inner step does not inherit the outer one's answer, so "treti.cz" is seen
            // although the outer step has already tested the file.
            rz::ConfigCheckStep inner;
            EXPECT_EQ(rz::ResolveRecipient("jan.novak", "", &newDomain, &office, &keys), rz::kRecipientDeliver);
            EXPECT_EQ(newDomain, "treti.cz");
        }
    }
    ASSERT_EQ(rz::WriteInternetConfigFile(path.c_str(), "ctvrta.cz", "", "uuhost"), 0);
    ASSERT_EQ(plat::SetFileTimes(path.c_str(), 1200000000, 1200000000), 0);
    // No step is open any more, so this single resolution tests the file by itself.
    EXPECT_EQ(rz::ResolveRecipient("jan.novak", "", &newDomain, &office, &keys), rz::kRecipientDeliver);
    EXPECT_EQ(newDomain, "ctvrta.cz");
}

}  // namespace

namespace {

// Random bytes drawn mostly from the characters the rules react to: every
// entry stays within its bounds, whatever the input.
TEST(AddressHeader, RandomInputKeepsEntriesBounded) {
    rz::CurrentCall()->rootFolder[0] = 0;
    const char alphabet[] = "ab@.,;:<>()\"\\ \t!\r\n*x";
    // A fixed seed, so every run reads the same 3000 values and a failure comes back.
    uint32_t seed = 12345;
    auto next = [&seed] {
        // A linear congruential generator; the unsigned product wraps, which is well defined. The
        // upper 16 bits are returned because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string value(next() % 600, '\0');
        // About one character in eight is an arbitrary byte, zero included. The remainder by the
        // size less one keeps the alphabet's own terminator out.
        for (char& c : value) c = next() % 8 == 0 ? static_cast<char>(next()) : alphabet[next() % (sizeof alphabet - 1)];
        for (bool required : {false, true}) {
            for (bool space : {false, true}) {
                auto list = NewList();
                rz::RecipientEntryPtr sender;
                // Pointer and size are passed because the value may hold zero bytes, at which a C
                // string would end.
                ASSERT_EQ(rz::ReadAddressValue(value.data(), value.size(), list.get(), required, rz::kRecipientTo,
                                               nullptr, false, space),
                          rz::kRecipientsOk);
                // The single form gets no list at all here and must give the same answer from the
                // same bytes, which the checks after the loop compare.
                ASSERT_EQ(rz::ReadAddressValue(value.data(), value.size(), nullptr, required, rz::kRecipientCc, &sender,
                                               true, space),
                          rz::kRecipientsOk);
                for (int i = 0; i < rz::PtrListCount(list.get()); ++i) {
                    const rz::RecipientEntry* e = rz::RecipientAt(list.get(), i);
                    ASSERT_FALSE(e->LocalPart.empty()) << value;
                    // Reads as an implication: when a domain is required, an entry without one
                    // must not have been added.
                    ASSERT_TRUE(!required || !e->Domain.empty()) << value;
                    ASSERT_LE(e->LocalPart.size(), 255u);
                    ASSERT_LE(e->Domain.size(), 255u);
                    // The full text is a piece of the value and cannot be longer than it; with at
                    // most 599 characters it also stays below its own limit.
                    ASSERT_LE(e->FullText.size(), value.size());
                    ASSERT_EQ(e->Index, i);
                }
                // The single form keeps the last address, so it has to match the last entry of the
                // list read from the same value.
                if (sender && PtrListCount(list.get()) > 0) {
                    const rz::RecipientEntry* last = rz::RecipientAt(list.get(), PtrListCount(list.get()) - 1);
                    EXPECT_EQ(sender->LocalPart, last->LocalPart) << value;
                    EXPECT_EQ(sender->Domain, last->Domain) << value;
                }
                // Holds in both directions: a sender without entries and entries without a sender
                // are both failures.
                EXPECT_EQ(static_cast<bool>(sender), PtrListCount(list.get()) > 0) << value;
            }
        }
    }
}

}  // namespace

namespace {

// A NET post office keys its users by number (kelt.usr); a name whose user
// is no longer in the user list is passed over.
TEST(ResolutionNet, UserNumbersFromTheUserList) {
    TempDir root;
    rz::PostOfficeSetup setup = rztest::TestPostOfficeSetup(root);
    // The kind has to be set before the post office is written, since it decides how the users
    // added below are keyed.
    setup.kind = rz::kKindNet;
    rztest::WritePostOffice(root, setup);
    ASSERT_EQ(rz::WriteInternetConfigFile((root / "kelt.int").c_str(), "net.cz", "", ""), 0);
    std::string key, error;
    rz::BoxOptions jan;
    jan.internetNames = {"jan", "shared"};
    ASSERT_EQ(rz::AddUser(root.path().c_str(), "Jan Novak", 0, jan, &key, &error), 0) << error;
    // The key is a number in eight digits and not the user's name, unlike "jnovak" in the other
    // fixture.
    EXPECT_EQ(key, "00000002");
    rz::BoxOptions gone;
    gone.internetNames = {"gone", "shared"};
    ASSERT_EQ(rz::AddUser(root.path().c_str(), "Gone", 0, gone, &key, &error), 0) << error;
    // The second user leaves the user list but stays in the directory.
    std::vector<rz::UserRecord> users;
    ASSERT_EQ(rz::ReadUserList((root / "kelt.usr").c_str(), &users), 0);
    ASSERT_EQ(users.size(), 2u);
    // Takes off the last record, which is the user added second. The directory is not touched, so
    // "gone" and "shared" still point to that user's number.
    users.pop_back();
    ASSERT_EQ(rz::WriteUserList((root / "kelt.usr").c_str(), users), 0);

    // Opened after the user list was rewritten, so the call does not start from the longer list.
    rztest::CallPostOffice call(root);
    ASSERT_EQ(call.code(), 0);
    std::string newDomain, office;
    std::vector<std::string> keys;
    EXPECT_EQ(rz::ResolveRecipient("JAN", "net.cz", &newDomain, &office, &keys), rz::kRecipientDeliver);
    EXPECT_EQ(keys, (Strings{"00000002"}));
    EXPECT_EQ(rz::ResolveRecipient("shared", "", &newDomain, &office, &keys), rz::kRecipientDeliver);
    // Both users own "shared" in the directory, but only the one still in the user list gives a
    // key.
    EXPECT_EQ(keys, (Strings{"00000002"}));
    EXPECT_EQ(newDomain, "net.cz");
    // Here the missing user is the only owner. Passing it over leaves no key, and the name counts
    // as unknown instead of as a directory error.
    EXPECT_EQ(rz::ResolveRecipient("gone", "net.cz", &newDomain, &office, &keys), rz::kRecipientUnknownUser);
    rz::ReleaseInternetConfig();
    // The call state outlives the test while the folder does not, so the path is cleared for the
    // tests that follow.
    rz::CurrentCall()->rootFolder[0] = 0;
}

}  // namespace
