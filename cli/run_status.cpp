// run_status.cpp - see run_status.h.
#include "run_status.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace cli {

namespace {

// Calendar seconds as "YYYY-MM-DDTHH:MM:SSZ" (UTC), by the civil calendar
// (days since 1970-01-01 into year, month and day).
std::string UtcText(time_t t) {
    int64_t seconds = static_cast<int64_t>(t);
    // Rounds down for times before 1970 too, where plain division would round towards zero. For -1
    // this gives day -1, so rest becomes 86399 and the clock part reads 23:59:59 of the day
    // before; rest stays within 0 to 86399.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    // Counts the days from 1 March of year 0 instead of 1 January 1970. With years that begin in
    // March the leap day is the last day of the year, so no month length depends on it. An era is
    // 400 years, always 146097 days. For t = 0, z is 719468, era 4 and doe 135080.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far so that a division by 365 gives the year of the era, 0
    // to 399. For doe 135080 that is (135080 - 92 + 3 - 0) / 365 = 369, hence y = 1969 in
    // March-based years.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // From March on, month lengths repeat in groups of five that add up to 153 days, which turns
    // the day of the year into a month with March as 0. With doy 306, mp is 10, d is 1 and m is 1:
    // the first of January.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February still belong to the March-based year before, so 1969 becomes 1970 here.
    if (m <= 2) ++y;
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    return text;
}

JsonValue Count(uint64_t n) { return JsonValue::Integer(static_cast<int64_t>(n)); }

// A time of 0 stands for "not known". Both keys are written even then, with an empty value, so a
// reader finds the same keys in every document and does not take 1970 for a real time.
void PutTime(JsonValue* object, const std::string& name, time_t t) {
    if (t == 0) {
        object->Set(name, JsonValue());
        object->Set(name + "_unix", JsonValue());
        return;
    }
    object->Set(name, JsonValue::String(UtcText(t)));
    object->Set(name + "_unix", JsonValue::Integer(static_cast<int64_t>(t)));
}

// MetricsText uses these keys unchanged as the values of its queue label and leaves out those
// beginning with "oldest_". Renaming a key therefore renames a metric series, and a new key with
// an integer value becomes a queue of its own.
JsonValue QueuesJson(const QueueDepths& q) {
    JsonValue j = JsonValue::Object();
    j.Set("incoming", Count(q.incoming));
    j.Set("parked", Count(q.parked));
    j.Set("odlozeno", Count(q.postponed));
    j.Set("outgoing", Count(q.outgoing));
    j.Set("set_aside", Count(q.setAside));
    j.Set("sent", Count(q.sent));
    PutTime(&j, "oldest_incoming", q.oldestIncoming);
    PutTime(&j, "oldest_outgoing", q.oldestOutgoing);
    return j;
}

JsonValue ItemJson(const ItemResult& r) {
    JsonValue j = JsonValue::Object();
    j.Set("name", JsonValue::String(r.name));
    PutTime(&j, "time", r.time);
    // Success is judged by the exit status, not by the library's result code; MetricsText does the
    // same for its success metric.
    j.Set("ok", JsonValue::Bool(r.exitStatus == 0));
    j.Set("result", JsonValue::Integer(r.result));
    j.Set("exit_status", JsonValue::Integer(r.exitStatus));
    j.Set("error", JsonValue::String(r.error));
    j.Set("system_text", JsonValue::String(r.systemText));
    JsonValue m = JsonValue::Object();
    if (r.sender) {
        m.Set("sent", Count(r.sent));
        m.Set("kept", Count(r.kept));
        m.Set("set_aside", Count(r.setAside));
    } else {
        m.Set("retrieved", Count(r.retrieved));
        m.Set("delivered", Count(r.delivered));
        m.Set("left_in_queue", Count(r.left));
        m.Set("set_aside", Count(r.setAside));
        m.Set("not_retrieved", Count(r.notRetrieved));
        m.Set("not_retrieved_bytes", Count(r.notRetrievedBytes));
        m.Set("over_size_limit", Count(r.overSizeLimit));
    }
    // Unknown counts are stored as an empty value and not as zeros, so that "nothing was fetched"
    // and "could not be counted" remain different. The same holds for the queues below.
    j.Set("messages", r.haveCounts ? std::move(m) : JsonValue());
    j.Set("queues", r.haveQueues ? QueuesJson(r.queues) : JsonValue());
    return j;
}

// The file's bytes, at most max; false (with errno) when it cannot be read.
bool ReadWhole(const std::string& path, uint64_t max, std::string* text) {
    text->clear();
    int handle = plat::Open(path.c_str(), plat::kRdOnly | plat::kBinary);
    if (handle < 0) return false;
    char buffer[16384];
    bool ok = true;
    while (true) {
        int n = plat::Read(handle, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // Checked before appending, so the text never grows beyond max. A file of exactly max
        // bytes is accepted, one more byte fails with EFBIG.
        if (text->size() + static_cast<size_t>(n) > max) {
            errno = EFBIG;
            ok = false;
            break;
        }
        text->append(buffer, static_cast<size_t>(n));
    }
    // Closing may change errno, and the caller builds its message from the errno of the failed
    // read.
    int saved = errno;
    plat::Close(handle);
    errno = saved;
    return ok;
}

// Temporary names tried before giving up (others are being written, or
// were left by a run that was killed).
constexpr int kTemporaryNames = 100;

// A Prometheus label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out.push_back(c);
    }
    return out;
}

}  // namespace

std::string StateFolder(const rz::SettingsFile& settings) {
    std::string folder;
    if (const char* env = std::getenv("STATE_DIRECTORY"); env != nullptr && *env != 0) {
        folder = env;
        // Keeps the first of several folders: "/var/lib/a:/var/lib/b" gives "/var/lib/a". Without
        // a colon find returns npos and the whole value stays. A value that starts with a colon
        // gives an empty folder, and the next sources are tried.
        folder = folder.substr(0, folder.find(':'));
    }
    std::string own = settings.path();
    size_t slash = own.rfind('/');
    // Always ends in a slash and is never empty, so names can be appended directly and the call of
    // back() below has a character to look at. "/etc/a.conf" gives "/etc/", a bare "a.conf" gives
    // "./".
    own = slash == std::string::npos ? std::string("./") : own.substr(0, slash + 1);
    if (folder.empty() && !settings.stateFolder().empty()) {
        folder = settings.stateFolder();
        if (folder[0] != '/') folder = own + folder;
    }
    if (folder.empty()) folder = own;
    if (folder.back() != '/') folder += '/';
    return folder;
}

bool ReadStatusFile(const std::string& path, JsonValue* status, std::string* why) {
    std::string text;
    if (!ReadWhole(path, kMaxStatusFileSize, &text)) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    std::string problem;
    if (!ParseJson(text, status, &problem)) {
        *why = path + ": " + problem;
        return false;
    }
    const JsonValue* accounts = status->Find("accounts");
    const JsonValue* senders = status->Find("senders");
    // MergedStatus dereferences both lists without a check of its own and relies on this test. A
    // document without a version counts as -1 and is refused as well.
    if (status->IntegerOf("version", -1) != kStatusFileVersion || accounts == nullptr ||
        accounts->kind != JsonValue::Kind::kArray || senders == nullptr ||
        senders->kind != JsonValue::Kind::kArray) {
        *why = path + ": not a status file of version " + std::to_string(kStatusFileVersion);
        *status = JsonValue();
        return false;
    }
    return true;
}

JsonValue MergedStatus(const std::string& path, const std::vector<ItemResult>& items,
                       time_t runTime, int exitStatus) {
    JsonValue before, status = JsonValue::Object();
    std::string why;
    // The reason is dropped on purpose: on a first run there is no file yet, and an unusable one
    // only means that both lists start empty.
    bool had = ReadStatusFile(path, &before, &why);
    status.Set("version", JsonValue::Integer(kStatusFileVersion));
    PutTime(&status, "time", runTime);
    status.Set("exit_status", JsonValue::Integer(exitStatus));
    for (const char* list : {"accounts", "senders"}) {
        bool senders = list[0] == 's';
        JsonValue merged = had ? *before.Find(list) : JsonValue::Array();
        for (const auto& item : items) {
            // Accounts and senders are merged separately, so an account and a sender may have the
            // same name without overwriting each other.
            if (item.sender != senders) continue;
            JsonValue entry = ItemJson(item);
            bool replaced = false;
            // Replaces in place, so entries keep their position from run to run and names that did
            // not run keep their old entry. The entry is copied here, since it may be needed
            // again; it is moved only when no old one matched. If items holds a name twice, the
            // later item wins.
            for (auto& old : merged.items)
                if (old.TextOf("name") == item.name) {
                    old = entry;
                    replaced = true;
                }
            if (!replaced) merged.items.push_back(std::move(entry));
        }
        status.Set(list, std::move(merged));
    }
    return status;
}

std::string MetricsText(const JsonValue& status) {
    struct Sample {
        std::string labels;
        int64_t value;
    };
    struct Family {
        const char* name;
        const char* help;
        std::vector<Sample> samples;
    };
    // The code below addresses the families by index, 0 to 6, so their order here must match it.
    // Samples are collected first and printed per family afterwards, because the text format wants
    // all lines of one metric together under its HELP and TYPE lines.
    Family families[] = {
        {"rivezode_last_run_timestamp_seconds", "When the account or sender last ran (Unix time).", {}},
        {"rivezode_last_run_success", "1 when the last run of the account or sender succeeded, else 0.", {}},
        {"rivezode_last_run_result", "The library's result code of the last run (0: success).", {}},
        {"rivezode_last_run_exit_status", "The exit status the last run gave the account or sender.", {}},
        {"rivezode_last_run_messages", "Messages of the last run, by what became of them.", {}},
        {"rivezode_queue_messages", "Messages in a queue after the last run.", {}},
        {"rivezode_queue_oldest_timestamp_seconds",
         "When the oldest message waiting in a queue came (Unix time).", {}},
    };
    for (const char* list : {"accounts", "senders"}) {
        const JsonValue* entries = status.Find(list);
        if (entries == nullptr) continue;
        const char* kind = list[0] == 'a' ? "account" : "send";
        for (const auto& e : entries->items) {
            std::string base = "kind=\"" + std::string(kind) + "\",name=\"" +
                               LabelValue(e.TextOf("name")) + "\"";
            families[0].samples.push_back({base, e.IntegerOf("time_unix")});
            // An entry without an exit status takes the default 1 and so counts as failed, not as
            // succeeded.
            families[1].samples.push_back({base, e.IntegerOf("exit_status", 1) == 0 ? 1 : 0});
            families[2].samples.push_back({base, e.IntegerOf("result")});
            families[3].samples.push_back({base, e.IntegerOf("exit_status")});
            // When the counts were unknown the value has no members and no sample is made. The
            // byte count is skipped because this metric counts messages, and a sum over the
            // outcomes would mix units.
            if (const JsonValue* m = e.Find("messages"); m != nullptr)
                for (const auto& [what, value] : m->members)
                    if (value.kind == JsonValue::Kind::kInteger && what != "not_retrieved_bytes")
                        families[4].samples.push_back(
                            {base + ",outcome=\"" + LabelValue(what) + "\"", value.integer});
            if (const JsonValue* q = e.Find("queues"); q != nullptr) {
                for (const auto& [what, value] : q->members)
                    if (value.kind == JsonValue::Kind::kInteger && what.rfind("oldest_", 0) != 0)
                        families[5].samples.push_back(
                            {base + ",queue=\"" + LabelValue(what) + "\"", value.integer});
                for (const char* which : {"incoming", "outgoing"}) {
                    int64_t t = q->IntegerOf(std::string("oldest_") + which + "_unix", 0);
                    // A queue without a known oldest message gets no sample at all. A 0 would look
                    // like a message waiting since 1970.
                    if (t != 0)
                        families[6].samples.push_back(
                            {base + ",queue=\"" + which + "\"", t});
                }
            }
        }
    }
    std::string out;
    // A family without samples still prints its two header lines. A sample line reads, for
    // example, rivezode_last_run_success{kind="account",name="home"} 1.
    for (const auto& f : families) {
        out += std::string("# HELP ") + f.name + " " + f.help + "\n";
        out += std::string("# TYPE ") + f.name + " gauge\n";
        for (const auto& s : f.samples)
            out += std::string(f.name) + "{" + s.labels + "} " + std::to_string(s.value) + "\n";
    }
    return out;
}

bool ReplaceFile(const std::string& path, const std::string& text, std::string* why) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A leading dot: node_exporter's collector reads only "*.prom" files,
    // and nobody takes the temporary file for the real one.
    // Made with the mode the umask gives (the metrics file is read by
    // another user, node_exporter's).
    std::string temporary;
    int handle = -1;
    // Exclusive creation never opens a file that exists, so two runs cannot write into the same
    // one. A taken name leads to the next number (".status.json.0.tmp", then
    // ".status.json.1.tmp"); other errors, such as a missing folder, would not change with the
    // name and end the loop.
    for (int attempt = 0; attempt < kTemporaryNames && handle < 0; ++attempt) {
        temporary = folder + "." + name + "." + std::to_string(attempt) + ".tmp";
        handle = plat::Open(temporary.c_str(),
                            plat::kWrOnly | plat::kCreat | plat::kExcl | plat::kBinary, 0666);
        if (handle < 0 && errno != EEXIST) break;
    }
    // The last name tried was not created here, so fail must not remove it.
    if (handle < 0) temporary.clear();
    auto fail = [&](const std::string& what) {
        *why = what + ": " + std::strerror(errno);
        // Removes the unfinished file on each failure after its creation. The old file at path is
        // untouched until the rename, so a failed call leaves it as it was.
        if (!temporary.empty()) {
            int saved = errno;
            plat::Remove(temporary.c_str());
            errno = saved;
        }
        return false;
    };
    if (handle < 0) return fail("cannot create a file in " + folder);
    size_t done = 0;
    while (done < text.size()) {
        unsigned piece = static_cast<unsigned>(std::min<size_t>(text.size() - done, 1u << 20));
        int n = plat::Write(handle, text.data() + done, piece);
        // A write may take fewer bytes than asked, which the loop handles. A result of 0 ends it
        // too, since it would otherwise repeat without progress.
        if (n <= 0) {
            int saved = errno;
            plat::Close(handle);
            errno = saved;
            return fail(temporary);
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename. In the other order a crash could leave the real
    // name on a file with missing content.
    if (plat::Sync(handle) != 0) {
        int saved = errno;
        plat::Close(handle);
        errno = saved;
        return fail(temporary);
    }
    // Some file systems report a failed write only on closing, so this result counts as well. The
    // handle is not closed a second time.
    if (plat::Close(handle) != 0) return fail(temporary);
    if (plat::Rename(temporary.c_str(), path.c_str()) != 0) return fail(path);
    temporary.clear();
    // Makes the rename itself last through a power failure. Its result is not used, because the
    // new file is already in place for readers.
    plat::SyncFolder(folder.c_str());
    return true;
}

}  // namespace cli
