// outgoing_helpers.cpp - see outgoing_helpers.h.
#include "outgoing_helpers.h"

#include <memory>
#include <mutex>

#include "common/call_state.h"
#include "net/connection.h"
#include "platform/clock.h"

namespace rztest {

void OutgoingTest::SetUp() {
    rz::InterruptionFlag = 0;
    rz::ConnStatusPrefix = 0;
    ASSERT_EQ(rz::StartSockets(), 1);
}

void OutgoingTest::TearDown() {
    for (int i = 0; i < rz::kConnectionSlots; ++i) rz::DestroyConnection(static_cast<rz::ConnHandle>(i), 0);
    rz::InterruptionFlag = 0;
    plat::SetClockForTest(0);
}

using S = ScriptStep;

Script SmtpGreeting(const std::string& greeting) {
    return {S::Send(greeting), S::ReadLine(), S::Send("250 hello\r\n")};
}

void SmtpReply(Script* s, const std::string& reply) {
    s->push_back(S::ReadLine());
    s->push_back(S::Send(reply));
}

void SmtpTextReply(Script* s, const std::string& reply) {
    s->push_back(S::ReadUntil("\r\n.\r\n"));
    s->push_back(S::Send(reply));
}

void AddRecipients(rz::SmtpRecipientList* list, const std::vector<std::string>& addresses) {
    for (const std::string& a : addresses) list->Append(a)->pending = 1;
}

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
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

namespace {
std::mutex sinkLock;
std::unique_ptr<SmtpSinkServer> sink;
bool sinkTried = false;
}  // namespace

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
