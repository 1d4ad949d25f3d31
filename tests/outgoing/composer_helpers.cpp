// composer_helpers.cpp - see composer_helpers.h.
#include "composer_helpers.h"


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "common/call_state.h"
#include "common/diag.h"
#include "common/text.h"
#include "platform/files.h"
#include "post/internet_config_state.h"
#include "post/queue_files.h"
#include "store/adr_file.h"
#include "store/attachment_list.h"
#include "store/config.h"
#include "store/config_writer.h"
#include "store/key_set.h"
#include "store/message_files.h"
#include "store/mim_file.h"
#include "store/store_file.h"
#include "support/iconv_oracle.h"
#include "support/post_office.h"

namespace composertest {

namespace {

// Works only while an OutgoingPostOffice exists: its constructor puts the configuration into the
// current call and its destructor takes it out. ReadStore, WriteStore and WriteQueued all get
// their keys this way.
const uint8_t* KeyText() { return rz::FullStoreKeyPascal(rz::CurrentCall()->config); }

// The outgoing queue's keys (number 0) with mode.
rz::StoreCipher QueueCipher(uint8_t mode) { return rz::MakeStoreCipher(KeyText(), 0, mode); }

// 2026-12-24 10:20:30, packed.
constexpr uint32_t kFixedTime = ((2026u - 1980) << 25) | (12u << 21) | (24u << 16) | (10u << 11) | (20u << 5) | 15u;

}  // namespace

// The order matters: the post office is written before its configuration is loaded, the
// configuration is in the current call before the internet settings are read, and the queue folder
// comes last. Each failure throws, so no test runs on half a post office.
OutgoingPostOffice::OutgoingPostOffice(const std::string& postOfficeName) {
    rz::PostOfficeSetup setup = rztest::TestPostOfficeSetup(root_);
    setup.name = postOfficeName;
    rztest::WritePostOffice(root_, setup);
    std::snprintf(rz::CurrentCall()->rootFolder, sizeof rz::CurrentCall()->rootFolder, "%s", root_.path().c_str());
    rz::PostOfficeConfig* config = nullptr;
    if (rz::LoadPostOfficeConfig(&config, root_.path().c_str()) != 0) throw std::runtime_error("no configuration");
    rz::LoadWinPaths(config, root_.path().c_str());
    rz::CurrentCall()->config = config;
    if (rz::WriteInternetConfigFile((root_ / "kelt.int").c_str(), "example.cz", "", "") != 0)
        throw std::runtime_error("no kelt.int");
    // The old state is dropped before the refresh, which needs the kelt.int just written. Whether
    // it worked shows only in inetConfig, tested next.
    rz::ReleaseInternetConfig();
    rz::RefreshInternetConfig();
    if (!rz::CurrentCall()->inetConfig) throw std::runtime_error("kelt.int unreadable");
    rz::CurrentCall()->queueReady = true;
    // The slash at the end is needed, as WriteQueued appends the message's base name directly.
    queue_ = std::string(rz::MailServerFolder()) + "vystupni/";
    std::filesystem::create_directories(queue_);
    // As a send call's frame does: the composer's log lines go to no daily
    // file (which would land in the working folder and stay there).
    rz::SetLogSink(rz::DiscardingSink);
}

// Undoes the constructor's changes to the current call. The pointer is cleared right after the
// free, so that nothing later finds the freed configuration there.
OutgoingPostOffice::~OutgoingPostOffice() {
    rz::SetLogSink(nullptr);
    rz::CurrentCall()->queueReady = false;
    rz::ReleaseInternetConfig();
    rz::TrackedFree(rz::CurrentCall()->config);
    rz::CurrentCall()->config = nullptr;
}

// Throws when the conversion fails, so a test never compares against partly converted text.
std::string Iconv(const std::string& bytes, const char* from, const char* to) {
    std::string out;
    if (!rztest::IconvConvert(from, to, bytes, &out))
        throw std::runtime_error(std::string("iconv ") + from + " -> " + to);
    return out;
}

// The mode must be the one the file was written with, since it goes into the cipher. A file that
// cannot be opened gives an empty string, just as an empty file does; a test that must tell them
// apart has to check for the file itself.
std::string ReadStore(const std::string& path, uint8_t mode) {
    rz::StoreFile f(QueueCipher(mode), path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!f.ok()) return std::string();
    std::string bytes;
    char chunk[8192];
    int n;
    while ((n = rz::ReadStoreFile(f.get(), chunk, sizeof chunk)) > 0) bytes.append(chunk, static_cast<size_t>(n));
    return bytes;
}

// Replaces what the file held before. Empty bytes still leave a file behind, as it is created
// before the loop.
void WriteStore(const std::string& path, uint8_t mode, const std::string& bytes) {
    rz::StoreFile f(QueueCipher(mode), path.c_str(), plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
    if (!f.ok()) throw std::runtime_error("cannot create " + path);
    for (size_t at = 0; at < bytes.size();) {
        // Pieces of at most 32768 bytes: 70000 bytes go out as 32768, 32768 and 4464. A write that
        // returns anything but the full piece throws.
        unsigned n = static_cast<unsigned>(std::min<size_t>(bytes.size() - at, 32768));
        if (rz::WriteStoreFileKeep(f.get(), bytes.data() + at, n) != static_cast<int>(n))
            throw std::runtime_error("cannot write " + path);
        at += n;
    }
}

// Fills the record first, because the file names and the cipher come from it, then writes the
// record and each file the message asks for beside it. The result carries the record and the
// common path, from which AttachmentFile finds the attachments again. Texts are converted to CP852
// on the way; attachment, tnf and mst bytes go in unchanged.
Written WriteQueued(const OutgoingPostOffice& office, const QueuedMessage& m) {
    Written w;
    uint8_t* z = w.record.bytes;
    // Fields not set below stay zero.
    std::memset(z, 0, sizeof w.record.bytes);
    rz::SetPascalField(z, rz::zas::SenderText, m.owner.c_str());
    rz::SetPascalField(z, rz::zas::SourceOffice, "TESTPO");
    rz::SetPascalField(z, rz::zas::OwnerId, m.owner.c_str());
    z[rz::zas::Route.offset] = 'D';
    // The fixed time keeps the record independent of the clock.
    rz::PutU32(z, rz::zas::CreatedTime, kFixedTime);
    rz::PutU32(z, rz::zas::LastAttemptTime, kFixedTime);
    rz::PutU32(z, rz::zas::MessageDate, kFixedTime);
    rz::PutU32(z, rz::zas::MessageID, m.id);
    rz::PutU32(z, rz::zas::OriginalID, m.id);
    rz::PutU32(z, rz::zas::NotBefore, rz::zas::kNotBeforeInitial);
    rz::PutU32(z, rz::zas::NotAfter, rz::zas::kNotAfterInitial);
    rz::PutU32(z, rz::zas::AttachmentCount, static_cast<uint32_t>(m.attachments.size()));
    // The letter flag follows hasLetter, as the dop file does below, so the two agree. The extra
    // flags can include kBase52Names, which changes the attachments' file names.
    rz::PutU16(z, rz::zas::ZasFlags,
               static_cast<uint16_t>((m.hasLetter ? rz::zas::kHasLetter : 0) | m.extraZasFlags));
    rz::SetPascalField(z, rz::zas::Subject, ToCp852(m.subject).c_str());
    z[rz::zas::SentPartLetter.offset] = m.partLetter;
    z[rz::zas::ReceiptFlags.offset] = m.receiptFlags;
    // The same mode makes the cipher for the files below; the record has to name it truly for a
    // reader to choose the right keys.
    z[rz::zas::CipherMode.offset] = m.cipherMode;

    char name[16];
    // Needs the filled record, so it cannot move up before the fields are set.
    rz::ZasBaseName(name, w.record);
    // Ends in a dot, so an extension can be added as it is; MessageFiles below is given the name
    // without the dot.
    w.base = office.queue() + name + ".";
    rz::MessageFiles files(office.queue() + name, rz::MakeStoreCipher(KeyText(), 0, m.cipherMode));
    if (files.WriteRecord(w.record) != rz::kRecordWritten) throw std::runtime_error("zas");
    // Writes one file of the message by its extension, with the message's cipher and in the same
    // pieces as WriteStore.
    auto writeFile = [&](const std::string& extension, const std::string& bytes) {
        rz::StoreFile f = files.Create(extension, plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
        if (!f.ok()) throw std::runtime_error("cannot create " + files.Path(extension));
        for (size_t at = 0; at < bytes.size();) {
            unsigned n = static_cast<unsigned>(std::min<size_t>(bytes.size() - at, 32768));
            if (rz::WriteStoreFileKeep(f.get(), bytes.data() + at, n) != static_cast<int>(n))
                throw std::runtime_error("cannot write " + files.Path(extension));
            at += n;
        }
    };

    // Without addresses neither address file is created.
    if (!m.addresses.empty()) {
        rz::StoreFile adr, ad3;
        if (files.CreateAddressFiles(&adr, &ad3) != rz::kAdrCreated) throw std::runtime_error("adr");
        for (const QueuedAddress& a : m.addresses) {
            std::string text = ToCp852(a.text);
            uint8_t body[256] = {0};
            // The body has room for a length byte and 255 characters, so a longer address is cut
            // there; the full text is passed beside it.
            rz::strC2PascalN(body, text.c_str(), 255);
            if (rz::WriteAdrEntry(adr.get(), ad3.get(), 3, a.flags, body, text.c_str()) != rz::kAdrEntryDone)
                throw std::runtime_error("adr entry");
        }
    }
    // Depends on hasLetter, not on the text: an empty letter still gets its file.
    if (m.hasLetter) writeFile("dop", ToCp852(m.letter));

    if (!m.attachments.empty()) {
        {
            // The two lists are written in step, one entry each per attachment, so entry i of both
            // belongs to attachment i. The inner block ends them before the attachments' own files
            // are written.
            rz::StoreFile sou = files.Create("sou", plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
            rz::StoreFile so3 = files.Create("so3", plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
            for (const QueuedAttachment& a : m.attachments) {
                rz::SouRecord r{};
                rz::SetPascalField(r.bytes, rz::sou::DisplayName, ToCp852(a.shortName).c_str());
                rz::PutU32(r.bytes, rz::sou::RecordedTime, kFixedTime);
                rz::PutU32(r.bytes, rz::sou::Size, static_cast<uint32_t>(a.bytes.size()));
                if (rz::WriteSouRecord(sou.get(), r) != rz::kSouDone ||
                    rz::WriteTextAsPascal(so3.get(), ToCp852(a.longName).c_str()) != rz::kSouDone)
                    throw std::runtime_error("sou");
            }
        }
        for (size_t i = 0; i < m.attachments.size(); ++i) {
            // AttachmentFile returns the full path, while writeFile wants the extension alone, so
            // the common part is cut off.
            std::string file = AttachmentFile(w, static_cast<int>(i));
            writeFile(file.substr(w.base.size()), m.attachments[i].bytes);
        }
    }
    // A negative code means no mim file at all; 0 is a code like the others and is written.
    if (m.charsetCode >= 0) {
        rz::MimSettings s;
        s.mimeFlag = m.mimeFlag;
        s.charset = static_cast<uint16_t>(m.charsetCode);
        if (rz::WriteMimSettings(files.Path("mim").c_str(), files.cipher(), s) != 0) throw std::runtime_error("mim");
    }
    // An empty file, written directly and without the cipher: its presence is the whole message.
    if (m.uue) rztest::WriteFileBytes(w.base + "uue", "");
    if (!m.tnef.empty()) writeFile("tnf", m.tnef);
    if (!m.mfd.empty()) {
        // The letter structure records, with the message's cipher.
        if (rz::WriteMfdList((w.base + "mfd").c_str(), files.cipher(), m.mfd) != 0) throw std::runtime_error("mfd");
    }
    if (!m.mst.empty()) writeFile("mst", m.mst);
    // Reached only when every file has been written; any throw above skips it.
    files.Keep();
    return w;
}

// The index counts from 0. The naming scheme is read from the record's flags, so the record must
// be the one the message was written with. The code is three characters and a terminating zero.
std::string AttachmentFile(const Written& written, int i) {
    char code[4];
    bool base52 = (rz::GetU16(written.record.bytes, rz::zas::ZasFlags) & rz::zas::kBase52Names) != 0;
    rz::NameCode3(code, i, base52);
    return written.base + code;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The bytes must be unsigned: a negative char shifted right would index before the digits.
    // 0xE1 gives "e1".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex) {
    // The script's fields are separated by blanks, so an empty value needs a sign of its own;
    // without it the next field would be read in its place.
    if (hex == "-") return std::string();
    std::string out;
    // Takes two digits at a time, "41c3" giving the bytes 0x41 and 0xC3; a single digit left at
    // the end is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

bool HaveDebianPython() { return rztest::PathExists("/usr/bin/python3"); }

// Runs the Python script on the message file and sorts its output into the view, one record per
// line: a kind, then fields separated by blanks. Values that may hold blanks or be empty come in
// hex. Standard error is read along with the output, so a Python error message ends up among the
// defects instead of being lost.
OracleView ReadWithPython(const std::string& messageFile) {
    OracleView view;
    std::string command = std::string("/usr/bin/python3 ") + RZ_SOURCE_DIR + "/tests/outgoing/composer_oracle.py '" +
                          messageFile + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return view;
    std::string output;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    // Closed only after the output has been read to its end, so the script can finish writing; any
    // exit status but 0 makes the view not ok.
    view.ok = pclose(pipe) == 0;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string kind;
        f >> kind;
        if (kind == "header") {
            std::string name, value;
            f >> name >> value;
            view.headers.emplace_back(name, Unhex(value));
        } else if (kind == "address") {
            std::string name, display, address;
            f >> name >> display >> address;
            // Lowered here for tests that look at the lists directly; Addresses ignores case
            // anyway.
            for (char& c : name) c = rz::LowerChar(c);
            view.addresses.emplace_back(name, address);
            view.displayNames.emplace_back(name, Unhex(display));
        } else if (kind == "part") {
            OraclePart p;
            std::string filename, payload;
            f >> p.depth >> p.type >> p.charset >> filename >> payload;
            p.filename = Unhex(filename);
            p.payload = Unhex(payload);
            view.parts.push_back(p);
        } else if (kind == "pheader") {
            std::string name, value;
            f >> name >> value;
            // Belongs to the part read last, so the script must print a part before its headers;
            // one that comes before any part is dropped.
            if (!view.parts.empty()) view.parts.back().headers.emplace_back(name, Unhex(value));
        } else if (kind == "uu") {
            std::string name, data;
            f >> name >> data;
            view.uu.emplace_back(Unhex(name), Unhex(data));
        } else if (kind == "defect") {
            std::string depth, name;
            // The depth is read only to get past it to the name.
            f >> depth >> name;
            view.defects.push_back(name);
        } else {
            // An unknown kind, an empty line included, spoils the whole view, and the line is kept
            // so that a failing test can show it.
            view.ok = false;
            view.defects.push_back("oracle: " + line);
        }
    }
    return view;
}

// The first match counts, whatever its case; a missing header and an empty one both give "".
std::string OraclePart::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (rz::CompareNoCase(h.first.c_str(), name.c_str()) == 0) return h.second;
    return std::string();
}

// As for a part, an empty result does not tell whether the header is there; HeaderCount does.
std::string OracleView::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (rz::CompareNoCase(h.first.c_str(), name.c_str()) == 0) return h.second;
    return std::string();
}

// Counts repeats, so a test can demand exactly one where Header would show only the first.
int OracleView::HeaderCount(const std::string& name) const {
    int n = 0;
    for (const auto& h : headers)
        if (rz::CompareNoCase(h.first.c_str(), name.c_str()) == 0) ++n;
    return n;
}

// Collects the addresses of every header with this name, in the order the script printed them.
std::vector<std::string> OracleView::Addresses(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& a : addresses)
        if (rz::CompareNoCase(a.first.c_str(), name.c_str()) == 0) out.push_back(a.second);
    return out;
}

}  // namespace composertest
