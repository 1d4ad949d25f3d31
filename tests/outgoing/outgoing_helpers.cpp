// outgoing_helpers.cpp - see outgoing_helpers.h.
#include "outgoing_helpers.h"

#include <memory>
#include <mutex>

#include "common/call_state.h"
#include "net/connection.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/adr_file.h"
#include "store/config.h"
#include "store/key_set.h"
#include "store/record_layout.h"
#include "store/store_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace rztest {

// Shared support for the outgoing tests: it scripts SMTP servers, writes queued messages to disk
// and reads back records and folders. The fixture clears the interruption flag and starts sockets
// before a test, and destroys the connections after it. Script builders append server steps in the
// order the client will speak, and Converse runs such a script against a real client session.
// Messages are written with the cipher from QueueCipher, which depends on the configuration of the
// current call.
void OutgoingTest::SetUp() {
    rz::InterruptionFlag = 0;
    rz::CurrentCall()->connStatusPrefix = 0;
    ASSERT_EQ(rz::StartSockets(), 1);
}

void OutgoingTest::TearDown() {
    // Goes through every slot, so a test that stopped early leaves no connection to the next one.
    for (int i = 0; i < rz::kConnectionSlots; ++i) rz::DestroyConnection(static_cast<rz::ConnHandle>(i), 0);
    rz::InterruptionFlag = 0;
    plat::SetClockForTest(0);
}

using S = ScriptStep;

// Puts greeting, one line read and the EHLO reply ahead of rest, then opens the session. The
// result is stored in opened, not asserted, so a test can also script a refused opening. The
// returned reference is valid until the next Converse call.
SmtpConversation& OutgoingTest::Converse(const Script& rest, const std::string& greeting,
                                         const std::string& ehloReply) {
    // Ends the previous conversation before a new server is made; assignment alone would keep both
    // alive for a while.
    conversation_.reset();
    Script script = {S::Send(greeting), S::ReadLine(), S::Send(ehloReply)};
    script.insert(script.end(), rest.begin(), rest.end());
    conversation_ = std::make_unique<SmtpConversation>(script);
    SmtpConversation& c = *conversation_;
    c.opened = rz::SmtpOpenSession(&c.handle, c.server.HostPort().c_str(), &host_.window, nullptr, kStatusMessage,
                                   false);
    return c;
}

Script SmtpGreeting(const std::string& greeting) {
    return {S::Send(greeting), S::ReadLine(), S::Send("250 hello\r\n")};
}

void SmtpReply(Script* s, const std::string& reply) {
    s->push_back(S::ReadLine());
    s->push_back(S::Send(reply));
}

// Reads to the lone dot that ends SMTP message data; reading a single line would send the reply
// after the first line of the text.
void SmtpTextReply(Script* s, const std::string& reply) {
    s->push_back(S::ReadUntil("\r\n.\r\n"));
    s->push_back(S::Send(reply));
}

void AddRecipients(rz::SmtpRecipientList* list, const std::vector<std::string>& addresses) {
    for (const std::string& a : addresses) list->Append(a)->pending = 1;
}

// Counts from 0 and gives null when the list is shorter.
rz::SmtpRecipient* RecipientNo(rz::SmtpRecipientList* list, int index) {
    rz::SmtpRecipient* r = list->head;
    while (r != nullptr && index-- > 0) r = r->next;
    return r;
}

std::string WithLf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // Skips the LF of a CRLF pair so that it yields one line end: "a\r\nb\rc" becomes
            // "a\nb\nc". A lone LF is copied as it is.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {

void AdrEntry(int adr, int ad3, uint16_t flags, const std::string& text) {
    uint8_t body[256] = {0};
    // The first byte of body holds the length, so this copy is cut at 255 bytes; the whole text is
    // passed beside it.
    size_t n = std::min<size_t>(text.size(), 255);
    body[0] = static_cast<uint8_t>(n);
    std::memcpy(body + 1, text.data(), n);
    ASSERT_EQ(rz::WriteAdrEntry(adr, ad3, 3, flags, body, text.c_str()), 0);
}

}  // namespace

// The key is looked up at the time of the call, so the post office should be up before a message
// is written and stay up while it is read.
rz::StoreCipher QueueCipher(uint8_t mode) {
    static const uint8_t kEmpty[17] = {0};
    return rz::MakeStoreCipher(rz::CurrentCall()->config ? rz::FullStoreKeyPascal() : kEmpty, 0, mode);
}

void WriteQueuedMessage(const std::string& folder, const QueuedMessageSpec& spec) {
    std::filesystem::create_directories(folder);
    const rz::StoreCipher cipher = QueueCipher(spec.cipherMode);
    rz::ZasRecord record{};
    uint8_t* r = record.bytes;
    rz::SetPascalField(r, rz::zas::OwnerId, spec.owner.c_str());
    rz::SetPascalField(r, rz::zas::RecipientText, "Eva Adresatka");
    rz::SetPascalField(r, rz::zas::Subject, spec.subject.c_str());
    r[rz::zas::Route.offset] = static_cast<uint8_t>(spec.route);
    // Packed as a DOS date and time, with years counted from 1980: 46 is 2026, then month 6, day
    // 1, 10:05:00. A fixed time keeps the records the same from run to run.
    const uint32_t created = (uint32_t(46) << 25) | (6u << 21) | (1u << 16) | (10u << 11) | (5u << 5);
    rz::PutU32(r, rz::zas::CreatedTime, created);
    rz::PutU32(r, rz::zas::MessageDate, created);
    // The id is read as hexadecimal, and std::stoul throws if it does not begin with a number.
    rz::PutU32(r, rz::zas::MessageID, static_cast<uint32_t>(std::stoul(spec.id, nullptr, 16)));
    rz::PutU32(r, rz::zas::OriginalID, static_cast<uint32_t>(std::stoul(spec.id, nullptr, 16)));
    r[rz::zas::ArchivePart.offset] = spec.archivePart;
    rz::PutU32(r, rz::zas::NotBefore, spec.notBefore);
    rz::PutU32(r, rz::zas::NotAfter, spec.notAfter);
    r[rz::zas::CipherMode.offset] = spec.cipherMode;
    // Plain joining, so folder must end with a slash.
    std::string base = folder + spec.id + ".";
    ASSERT_EQ(rz::WriteZasFile((base + "zas").c_str(), cipher.keys, record), 0);
    int adr = -1, ad3 = -1;
    ASSERT_EQ(rz::CreateAdrFiles((base + "adr").c_str(), cipher, &adr, &ad3), 0);
    // An empty sender writes no originator entry at all, which is how a message without a sender
    // is made. Ordinary recipients carry flags 0.
    if (!spec.sender.empty()) AdrEntry(adr, ad3, rz::kAdrOriginator, spec.sender);
    for (const std::string& a : spec.recipients) AdrEntry(adr, ad3, 0, a);
    for (const std::string& a : spec.notForThisBox) AdrEntry(adr, ad3, rz::kAdrNotForThisCopy, a);
    rz::CloseStoreFile(adr);
    rz::CloseStoreFile(ad3);
    // With an empty dat no such file is created, leaving a message without its text file.
    if (!spec.dat.empty()) {
        rz::StoreFile f(cipher, (base + "dat").c_str(),
                        plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        ASSERT_TRUE(f.ok());
        ASSERT_EQ(rz::WriteStoreFileKeep(f.get(), spec.dat.data(), static_cast<unsigned>(spec.dat.size())),
                  static_cast<int>(spec.dat.size()));
    }
}

rz::ZasRecord ReadRecord(const std::string& zasPath) {
    rz::ZasRecord record{};
    rz::ReadZasFile(zasPath.c_str(), QueueCipher(0).keys, &record);
    return record;
}

// Folders get a trailing slash, so a listing tells them from files of the same name.
std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
std::mutex sinkLock;
std::unique_ptr<SmtpSinkServer> sink;
// Remembers the attempt, not its success: after a failed start later calls return null without
// trying again.
bool sinkTried = false;
}  // namespace

// Starts one server on first use and shares it. The lock keeps two callers from both starting one.
// The pointer stays owned here, and callers must be ready for null.
SmtpSinkServer* SharedSink() {
    std::lock_guard<std::mutex> guard(sinkLock);
    if (!sinkTried) {
        sinkTried = true;
        auto server = std::make_unique<SmtpSinkServer>();
        if (server->Start())
            sink = std::move(server);
        else
            ADD_FAILURE() << "smtp-sink did not start: " << server->error();
    }
    return sink.get();
}

}  // namespace rztest
