// status_recorder.cpp - see status_recorder.h.
#include "status_recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cp1250.h"
#include "entry_options.h"
#include "net/connection.h"
#include "output_text.h"
#include "platform/sockets.h"

namespace cli {

namespace {

constexpr char kWinsockPrefix[] = "Winsock: ";
// Codes the module gives socket failures: 10000 + a BSD error number, and
// the name lookup's 11001 to 11004.
constexpr int kFirstWinsockCode = 10001;
constexpr int kLastSocketCode = 10200;
constexpr int kFirstLookupCode = 11001;
constexpr int kLastLookupCode = 11004;
constexpr int kLargestErrno = 200;

// The Winsock code named by the text after "Winsock: " (its table text,
// or "Chyba N"); 0 when none.
int WinsockCodeOf(const std::string& after) {
    // "Chyba N": a code without a text of its own.
    const std::string numbered = TerminalText(CZ("Chyba "));
    if (after.compare(0, numbered.size(), numbered) == 0)
        return std::atoi(after.c_str() + numbered.size());
    int best = 0;
    size_t bestLength = 0;
    char buffer[256];
    auto consider = [&](int code) {
        rz::ErrorText(buffer, code);
        std::string text = TerminalText(buffer + sizeof kWinsockPrefix - 1);
        if (text.size() > bestLength && after.compare(0, text.size(), text) == 0) {
            best = code;
            bestLength = text.size();
        }
    };
    for (int code = kFirstWinsockCode; code <= kLastSocketCode; ++code) consider(code);
    for (int code = kFirstLookupCode; code <= kLastLookupCode; ++code) consider(code);
    return best;
}

}  // namespace

std::string WinsockMeaning(const std::string& text) {
    size_t at = text.find(kWinsockPrefix);
    if (at == std::string::npos) return "";
    int code = WinsockCodeOf(text.substr(at + sizeof kWinsockPrefix - 1));
    // The resolver's failures, as getaddrinfo's gai_strerror words them.
    switch (code) {
    case 0: return "";
    case 11001: return "Name or service not known";
    case 11002: return "Temporary failure in name resolution";
    case 11003: return "Non-recoverable failure in name resolution";
    case 11004: return "No address associated with hostname";
    }
    // The errno that the module turns into this code; of two (EPIPE and
    // ECONNRESET, EPERM and EACCES, ENOMEM and ENOBUFS) the larger number
    // is the socket's own.
    for (int e = kLargestErrno; e >= 1; --e) {
        if (plat::WinsockFromErrno(e) != code) continue;
        const char* name = strerrorname_np(e);
        std::string meaning = std::strerror(e);
        if (name != nullptr) meaning += std::string(" (") + name + ")";
        return meaning;
    }
    return "socket error " + std::to_string(code);
}

StatusRecorder::StatusRecorder(RiveZodeHostWindow* inner) : inner_(inner) {
    window_.size = sizeof window_;
    window_.context = this;
    window_.send = Send;
    window_.pump = inner != nullptr && inner->pump != nullptr ? Pump : nullptr;
    window_.message_box = MessageBox;
}

void StatusRecorder::Reset() {
    stored_ = 0;
    lastText_.clear();
    sessionText_.clear();
    socketText_.clear();
    converting_ = false;
}

intptr_t StatusRecorder::Send(void* context, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto* self = static_cast<StatusRecorder*>(context);
    if (wParam == RIVEZODE_STATUS_TEXT && lParam != 0) {
        const char* text = reinterpret_cast<const char*>(lParam);
        if (std::strcmp(text, CZ("Zásilka přijata.")) == 0) ++self->stored_;
        // A receive converts the queue after its session, also after a
        // failed one: the session's texts tell why it failed.
        if (std::strcmp(text, CZ("Zpracovávám došlé zásilky...")) == 0) self->converting_ = true;
        if (text[0] != 0) {
            self->lastText_ = TerminalText(text);
            if (!self->converting_) self->sessionText_ = self->lastText_;
            if (self->lastText_.find(kWinsockPrefix) != std::string::npos)
                self->socketText_ = self->lastText_;
        }
    }
    if (self->inner_ == nullptr || self->inner_->send == nullptr) return 0;
    return self->inner_->send(self->inner_->context, message, wParam, lParam);
}

void StatusRecorder::Pump(void* context) {
    auto* self = static_cast<StatusRecorder*>(context);
    self->inner_->pump(self->inner_->context);
}

int StatusRecorder::MessageBox(void* context, const char* text, const char* caption,
                               uint32_t flags) {
    auto* self = static_cast<StatusRecorder*>(context);
    if (self->inner_ == nullptr || self->inner_->message_box == nullptr) return 1;
    return self->inner_->message_box(self->inner_->context, text, caption, flags);
}

std::string SystemText(const StatusRecorder& recorder) {
    if (!recorder.socketText().empty()) return Printable(recorder.socketText());
    if (!recorder.sessionText().empty()) return Printable(recorder.sessionText());
    return Printable(recorder.lastText());
}

std::string FailureCause(int code, bool smtp, const StatusRecorder& recorder) {
    std::string cause = "result " + std::to_string(code) + " (" + ResultText(code, smtp) + ")";
    std::string meaning = WinsockMeaning(SystemText(recorder));
    if (!meaning.empty()) cause += ": " + meaning;
    return cause;
}

void ReportFailure(const char* command, int code, bool smtp, const StatusRecorder& recorder) {
    if (code == 0) return;
    std::string line = "rivezode " + std::string(command) + ": " + FailureCause(code, smtp, recorder);
    std::string system = SystemText(recorder);
    if (!system.empty()) line += "; system: \"" + system + "\"";
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace cli
