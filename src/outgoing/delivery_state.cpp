// delivery_state.cpp - see delivery_state.h.
#include "outgoing/delivery_state.h"

#include <algorithm>
#include <cstring>

#include "common/text.h"
#include "outgoing/message_addresses.h"
#include "platform/files.h"
#include "store/adr_file.h"
#include "store/record_layout.h"
#include "store/store_file.h"

namespace rz {

namespace {

constexpr char kSignature[] = "RZSTAV 1";
constexpr uint16_t kInternetAddress = 3;
constexpr unsigned kType3Body = 256;
constexpr long kFlagsBack = 2;  // the flags are the last word of an entry's head

// A text for one line of the file: no line ends or tabs inside.
std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

std::string Trimmed(const char* text, size_t n) {
    size_t b = 0;
    while (b < n && (text[b] == ' ' || text[b] == '\t')) ++b;
    while (n > b && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
    return std::string(text + b, n - b);
}

bool Contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

bool ParseState(const std::string& text, DeliveryState* state) {
    size_t at = 0;
    bool first = true;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (first) {
            if (line != kSignature) return false;
            first = false;
            continue;
        }
        if (line == "W") {
            state->delayWarned = true;
        } else if (line.size() > 2 && line[1] == ' ' && (line[0] == 'D' || line[0] == 'R')) {
            (line[0] == 'D' ? state->delivered : state->refused).push_back(line.substr(2));
        } else if (line.size() > 2 && line.compare(0, 2, "P ") == 0) {
            DeferredRecipient d;
            size_t tab1 = line.find('\t', 2);
            size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
            if (tab2 == std::string::npos) return false;
            d.address = line.substr(2, tab1 - 2);
            d.server = line.substr(tab1 + 1, tab2 - tab1 - 1);
            d.reply = line.substr(tab2 + 1);
            state->deferred.push_back(std::move(d));
        } else if (!line.empty()) {
            return false;
        }
    }
    return !first;
}

}  // namespace

bool DeliveryState::Done(const std::string& address) const {
    return Contains(delivered, address) || Contains(refused, address);
}

const DeferredRecipient* DeliveryState::DeferredOf(const std::string& address) const {
    for (const DeferredRecipient& d : deferred)
        if (d.address == address) return &d;
    return nullptr;
}

bool ReadDeliveryState(const std::string& basePath, const StoreCipher& cipher, DeliveryState* state) {
    *state = DeliveryState();
    std::string path = basePath + kDeliveryStateExtension;
    if (!FileExists(path.c_str())) return false;
    StoreFile f(cipher, path.c_str(), plat::kRdOnly | plat::kBinary);
    if (!f.ok()) return false;
    long length = StoreFileLength(f.get());
    if (length <= 0 || length > kMaxDeliveryStateSize) return false;
    std::string text(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (done < text.size()) {
        unsigned want = static_cast<unsigned>(std::min<size_t>(text.size() - done, 32768));
        int n = ReadStoreFile(f.get(), &text[done], want);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    if (!ParseState(text, state)) {
        *state = DeliveryState();
        return false;
    }
    return true;
}

bool WriteDeliveryState(const std::string& basePath, const StoreCipher& cipher, const DeliveryState& state) {
    std::string text = std::string(kSignature) + "\n";
    if (state.delayWarned) text += "W\n";
    for (const std::string& a : state.delivered) text += "D " + OneLine(a) + "\n";
    for (const std::string& a : state.refused) text += "R " + OneLine(a) + "\n";
    for (const DeferredRecipient& d : state.deferred)
        text += "P " + OneLine(d.address) + "\t" + OneLine(d.server) + "\t" + OneLine(d.reply) + "\n";
    std::string draft = basePath + kDeliveryStateDraftExtension;
    std::string path = basePath + kDeliveryStateExtension;
    bool ok;
    {
        StoreFile f(cipher, draft.c_str(),
                    plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0666);
        ok = f.ok() && WriteStoreFileKeep(f.get(), text.data(), static_cast<unsigned>(text.size())) ==
                           static_cast<int>(text.size());
        ok = f.Close() == 0 && ok;
    }
    if (ok && plat::Rename(draft.c_str(), path.c_str()) == 0) return true;
    plat::Remove(draft.c_str());
    return false;
}

int MarkAddressesDone(const std::string& adrPath, const StoreCipher& cipher, const std::vector<std::string>& addresses,
                      bool mark) {
    int handle = -1, format = kAdrOldFormat;
    if (OpenAdrForReading(adrPath.c_str(), cipher, &handle, &format) != 0) return kMarksNoFile;
    StoreFile adr(handle);
    // An old-format file holds no Internet addresses: nothing to mark.
    if (format == kAdrOldFormat) return kMarksDone;
    int result = kMarksDone;
    for (;;) {
        AdrEntryHeader header;
        if (ReadAdrEntryHeader(adr.get(), format, &header) != 0) break;
        long bodyAt = TellStoreFile(adr.get());
        if (header.type != kInternetAddress || (header.flags & kAdrOriginator) || header.length == 0) {
            if (SkipAdrEntryBody(adr.get(), header.length) != 0) break;
            continue;
        }
        uint8_t body[kType3Body] = {0};
        unsigned take = header.length < kType3Body ? header.length : kType3Body;
        if (ReadStoreFile(adr.get(), body, take) != static_cast<int>(take)) break;
        size_t n = body[0];
        if (n > take - 1) n = take - 1;
        std::string spec = FirstAddrSpec(Trimmed(reinterpret_cast<const char*>(body + 1), n));
        uint16_t flags = mark ? static_cast<uint16_t>(header.flags | kAdrNotForThisCopy)
                              : static_cast<uint16_t>(header.flags & ~kAdrNotForThisCopy);
        if (!spec.empty() && flags != header.flags && Contains(addresses, spec)) {
            uint8_t word[2];
            PutU16(word, flags);
            if (SeekStoreFile(adr.get(), bodyAt - kFlagsBack) < 0 || WriteStoreFileKeep(adr.get(), word, 2) != 2)
                result = kMarksWriteFailed;
        }
        if (SeekStoreFile(adr.get(), bodyAt + header.length) < 0) break;
    }
    if (adr.Close() != 0) result = kMarksWriteFailed;
    return result;
}

}  // namespace rz
