// address_reader.cpp - see address_reader.h.  One switch per character and
// bounded texts: the time is linear in the input and the memory per address
// is bounded, however long a value is.
#include "post/address_reader.h"

#include <new>

#include "common/text.h"
#include "post/recipients.h"

namespace rz {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void TrimText(std::string* text) {
    size_t begin = 0, end = text->size();
    while (begin < end && IsBlank((*text)[begin])) ++begin;
    while (end > begin && IsBlank((*text)[end - 1])) --end;
    if (begin != 0 || end != text->size()) *text = text->substr(begin, end - begin);
}

}  // namespace

AddressReader::AddressReader(PtrList* list, RecipientEntryPtr* sender, const Options& options)
    : list_(list), sender_(sender), options_(options) {
    if (options_.localUucpHost == nullptr) options_.localUucpHost = "";
}

void AddressReader::Feed(const char* text, size_t length) {
    if (result_ != kRecipientsOk) return;
    try {
        for (size_t i = 0; i < length && !ended_ && result_ == kRecipientsOk; ++i) Step(text[i]);
    } catch (const std::bad_alloc&) {
        result_ = kRecipientsNoMemory;
    }
}

void AddressReader::Finish() {
    if (result_ == kRecipientsOk && !ended_) {
        try {
            Complete();
        } catch (const std::bad_alloc&) {
            result_ = kRecipientsNoMemory;
        }
    }
    StartOver();
    ended_ = false;
}

void AddressReader::AppendPart(char c) {
    std::string& part = inDomain_ ? domain_ : local_;
    if (part.size() < kPartMax) part += c;
}

void AddressReader::AppendFull(char c) {
    if (full_.size() < kFullTextMax) full_ += c;
}

void AddressReader::DropParts() {
    local_.clear();
    domain_.clear();
    inDomain_ = false;
    held_ = false;
}

void AddressReader::StartOver() {
    DropParts();
    full_.clear();
    inQuote_ = false;
    escaped_ = false;
    commentDepth_ = 0;
}

void AddressReader::Step(char c) {
    if (escaped_) {
        escaped_ = false;
        AppendFull(c);
        if (commentDepth_ == 0) AppendPart(c);
        return;
    }
    if (commentDepth_ > 0) {
        AppendFull(c);
        if (c == '\\') escaped_ = true;
        else if (c == '(') ++commentDepth_;
        else if (c == ')') --commentDepth_;
        return;
    }
    if (inQuote_) {
        AppendFull(c);
        if (c == '\\') {
            escaped_ = true;
            return;
        }
        AppendPart(c);
        if (c == '"') inQuote_ = false;
        return;
    }
    const char written = c;  // the full text keeps a tab as it was
    if (c == '\t') c = ' ';
    switch (c) {
    case '(':
        AppendFull(c);
        commentDepth_ = 1;
        return;
    case ' ':
        if (options_.spaceSeparates) {
            Complete();
            return;
        }
        AppendFull(written);
        if (held_) return;
        if (domain_.empty()) DropParts();  // a word of a display name
        else held_ = true;
        return;
    case ',':
    case '>':
        AppendFull(c);
        Complete();
        return;
    case ';':
        AppendFull(c);
        Complete();
        ended_ = true;
        return;
    case ':':
        StartOver();
        return;
    case '<':
        AppendFull(c);
        DropParts();
        return;
    default:
        break;
    }
    // An ordinary character (a backslash, a quote and "@" included) after a
    // held address: that address was a word of its own.
    if (held_) StartOver();
    AppendFull(c);
    if (c == '\\') {
        escaped_ = true;
    } else if (c == '"') {
        AppendPart(c);
        inQuote_ = true;
    } else if (c == '@' && !inDomain_) {
        inDomain_ = true;
    } else {
        AppendPart(c);
    }
}

void AddressReader::Complete() {
    if (!local_.empty() && (!options_.domainRequired || !domain_.empty())) AddEntry();
    StartOver();
}

void AddressReader::AddEntry() {
    std::string local = local_, domain = domain_;
    if (local[0] != '"') {
        // UUCP form: host!user without a domain is user at host, unless host
        // is this gateway's own UUCP host (compared on the host's length).
        size_t bang = local.find('!');
        if (bang != std::string::npos && domain.empty()) {
            std::string host = local.substr(0, bang);
            if (CompareNoCaseN(host.c_str(), options_.localUucpHost, host.size()) != 0) {
                domain = host;
                local.erase(0, bang + 1);
            }
        }
        // What is left of a route: only the last part names the user.
        size_t last = local.rfind('!');
        if (last != std::string::npos) local.erase(0, last + 1);
    }
    if (local.empty()) return;

    std::string full = full_;
    if (!full.empty() && (full.back() == ',' || full.back() == ';')) full.pop_back();
    TrimText(&full);

    auto entry = std::make_unique<RecipientEntry>();
    entry->LocalPart = local;
    entry->Domain = domain;
    entry->UnmappedLocal = local;
    entry->UnmappedDomain = domain;
    entry->FullText = std::move(full);
    entry->Status = kRecipientDeliver;
    entry->Kind = options_.kind;
    if (options_.single) {
        entry->Index = 0;
        if (sender_ != nullptr) *sender_ = std::move(entry);
        return;
    }
    if (list_ == nullptr) {
        result_ = kRecipientsNoMemory;
        return;
    }
    entry->Index = PtrListCount(list_);
    // A list grows by a fixed step; a header of many thousands of addresses
    // doubles it instead, so that appending stays linear.
    if (list_->count == list_->capacity && list_->capacity >= 64 &&
        PtrListSetCapacity(list_, list_->capacity * 2) != 0) {
        result_ = kRecipientsNoMemory;
        return;
    }
    if (PtrListAdd(list_, entry.get()) != 1) {
        result_ = kRecipientsNoMemory;
        return;
    }
    entry.release();
}

}  // namespace rz
