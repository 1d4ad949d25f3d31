// mime_body_walk_helpers.cpp - see mime_body_walk.h.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/diag.h"
#include "mime/header_reader.h"
#include "mime/mime_body.h"
#include "mime_body_walk.h"
#include "platform/files.h"
#include "store/attachment_list.h"
#include "store/key_set.h"
#include "store/store_file.h"
#include "support/temp_dir.h"

namespace mimetest {

namespace {

// Walks a message and collects the stored result for a test to compare. WalkMessage puts the text
// in a queue file, parses the header and lets the walk go on from the same reader, with a
// ParseContext carrying cipher, paths and counters between the steps. The letter has to be flushed
// and the files closed before the second half reads letter, attachment records and attachment
// files back under the same cipher. That cipher comes from this key text, a length byte of 16 and
// sixteen characters.
const uint8_t kKeyText[17] = {16, 'W', 'a', 'l', 'k', 'e', 'r', 'K', 'e', 'y', '-', '1', '2', '3', '4', '5', '6'};

// A file that cannot be opened reads as "<missing>", which keeps it apart from an empty one; a
// read error ends the loop like the end of the file.
std::string ReadStored(const rz::StoreCipher& cipher, const std::string& path) {
    int h = rz::OpenStoreFile(cipher, path.c_str(), plat::kRdOnly | plat::kBinary);
    if (h < 0) return "<missing>";
    std::string out;
    char buf[16384];
    int n;
    while ((n = rz::ReadStoreFile(h, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    rz::CloseStoreFile(h);
    return out;
}

// readdir promises no order, so the names are sorted to keep comparisons repeatable; a folder that
// cannot be opened gives an empty list.
std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Files of the process may grow to limit bytes while it lives (SIGXFSZ
// ignored, so a write beyond it fails with EFBIG like a full disk).
class FileSizeLimit {
public:
    explicit FileSizeLimit(long limit) : active_(limit > 0) {
        if (!active_) return;
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit drops, because the default action of SIGXFSZ ends the process.
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit l = saved_;
        // Only the soft limit is lowered; with the hard one untouched, the destructor can raise it
        // again without privileges.
        l.rlim_cur = static_cast<rlim_t>(limit);
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        if (!active_) return;
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    bool active_;
    rlimit saved_{};
    sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace

rz::StoreCipher WalkCipher(uint8_t mode) { return rz::MakeStoreCipher(kKeyText, 0, mode); }

Walked WalkMessage(const std::string& message, const std::string& folder, const WalkOptions& options) {
    Walked w;
    // The walker logs damaged input; as in a call's frame, those lines go
    // nowhere (no daily log file in the working folder).
    rz::SetLogSink(rz::DiscardingSink);
    plat::MakeFolders(folder.c_str());
    const rz::StoreCipher cipher = WalkCipher(options.mode);
    rztest::TempDir queue;
    std::string dpath = queue / "message.d";
    rztest::WriteFileBytes(dpath, message);
    // folder must end in a slash: "box/" gives "box/0000abcd", while "box" would give
    // "box0000abcd", outside the folder listed at the end.
    std::string base = folder + "0000abcd";
    {
        int d = plat::Open(dpath.c_str(), plat::kRdOnly | plat::kBinary);
        // EXPECT, since gtest's ASSERT macros need a function returning void; a failed open is
        // reported and the walk still runs.
        EXPECT_GE(d, 0);
        rz::BufferedFile reader;
        rz::ReaderInit(&reader, 0);
        rz::PtrList* head = nullptr;
        int status = 0;
        rz::ParseHeaderFromFile(d, &reader, &head, &status);
        rz::PtrListPtr headers(head);
        rz::ZasRecord zas{};
        rz::ParseContext context;
        context.cipher = cipher;
        context.dFile = d;
        context.dReader = &reader;
        context.base = base;
        context.base52 = options.base52;
        context.mailboxName = options.mailboxName;
        context.zas = &zas;
        context.attachmentCount = options.firstAttachment;
        context.letterFile = rz::StoreFile(cipher, (base + ".dop").c_str(),
                                           plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
        EXPECT_TRUE(context.letterFile.ok());
        {
            // The limit also covers the flush and the closes, where buffered bytes are written
            // out, and is lifted before anything is read back.
            FileSizeLimit limit(options.fileSizeLimit);
            w.result = options.plainBody ? rz::CopyPlainBody(context) : rz::ParseMessageBody(context, headers.get());
            rz::WriterFlush(context.letterFile.get(), &context.letterWriter);
            context.letterFile.Close();
            rz::CloseAttachmentLists(context);
        }
        w.charsetUnknown = context.letterCharsetUnknown;
        w.contentFlags = zas.bytes[rz::zas::ContentFlags.offset];
        plat::Close(d);
        // The tree, depth-first without recursion.
        std::vector<const rz::MimePartNode*> stack;
        if (context.tree) stack.push_back(context.tree.get());
        while (!stack.empty() && w.nodes.size() < 200000) {
            const rz::MimePartNode* n = stack.back();
            stack.pop_back();
            StoredNode s;
            s.depth = n->Depth;
            s.kind = n->Kind;
            s.attachmentIndex = n->AttachmentIndex;
            s.type = n->Type ? n->Type : "";
            s.subtype = n->Subtype ? n->Subtype : "";
            w.maxDepth = std::max(w.maxDepth, s.depth);
            w.nodes.push_back(s);
            // The sibling goes on the stack first so that the child is popped first: a root with
            // children A and B, where A holds C, comes out as root, A, C, B.
            if (n->NextSibling) stack.push_back(n->NextSibling);
            if (n->FirstChild) stack.push_back(n->FirstChild);
        }
        w.letter = ReadStored(cipher, base + ".dop");
        // The two files are read in step, one .so3 long name for each .sou record; if the .so3
        // read fails, longName stays empty.
        int sou = rz::OpenStoreFile(cipher, (base + ".sou").c_str(), plat::kRdOnly | plat::kBinary);
        int so3 = rz::OpenStoreFile(cipher, (base + ".so3").c_str(), plat::kRdOnly | plat::kBinary);
        rz::SouRecord record;
        for (int i = 0; sou >= 0 && rz::ReadSouRecord(sou, &record) == 0; ++i) {
            StoredAttachment a;
            char name[81];
            a.shortName = rz::GetPascalField(name, record.bytes, rz::sou::DisplayName);
            a.size = rz::GetU32(record.bytes, rz::sou::Size);
            a.date = rz::GetU32(record.bytes, rz::sou::RecordedTime);
            uint8_t pascal[256];
            if (so3 >= 0 && rz::ReadPascalFromStore(so3, pascal) == 0)
                a.longName.assign(reinterpret_cast<char*>(pascal + 1), pascal[0]);
            // Bulk runs read only the first and last files.
            int number = options.firstAttachment + i;
            // With a final count of 1000 counted from 0, files 0 to 199, 998 and 999 are read; the
            // records between keep empty bytes, not "<missing>".
            if (i < 200 || context.attachmentCount - number <= 2) a.bytes = ReadStored(cipher, rz::AttachmentPath(context, number));
            w.attachments.push_back(a);
        }
        if (sou >= 0) rz::CloseStoreFile(sou);
        if (so3 >= 0) rz::CloseStoreFile(so3);
    }
    rz::SetLogSink(nullptr);
    w.files = List(folder);
    for (const std::string& n : w.files)
        if (n.rfind("~is", 0) == 0) w.leftovers.push_back(n);
    return w;
}

}  // namespace mimetest
