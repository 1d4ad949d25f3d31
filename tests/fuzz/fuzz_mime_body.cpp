// fuzz_mime_body.cpp - the body walker over a damaged message, the way a
// delivery runs it: head parsed from the D-file, then the MIME walk (or,
// when byte 0 says so, the copy of a body without a MIME version) into a
// mailbox folder.  Byte 0 also picks the cipher mode of the new files; the
// rest is the message.  No descriptor may stay open and no temporary "~is"
// file may stay behind; the folder is emptied after every run.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/diag.h"
#include "fuzz_support.h"
#include "mime/buffered_file.h"
#include "mime/header_reader.h"
#include "mime/mime_body.h"
#include "platform/files.h"

namespace {

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    static const bool ready = [] {
        rz::SetLogSink(rz::DiscardingSink);
        return true;
    }();
    (void)ready;
    const rz::StoreCipher cipher = rzfuzz::FuzzCipher(rzfuzz::ModeFromByte(data[0] >> 1));
    bool plainBody = data[0] & 1;
    std::string folder = rzfuzz::ScratchFolder() + "box/";
    plat::MakeFolders(folder.c_str());
    std::string dPath = rzfuzz::WriteScratch("message.d", data + 1, size - 1);
    {
        rzfuzz::FdGuard fdGuard;
        int d = plat::Open(dPath.c_str(), plat::kRdOnly | plat::kBinary);
        if (d < 0) std::abort();
        rz::BufferedFile reader;
        rz::ReaderInit(&reader, 0);
        rz::PtrList* head = nullptr;
        int status = 0;
        rz::ParseHeaderFromFile(d, &reader, &head, &status);
        rz::PtrListPtr headers(head);
        rz::ZasRecord zas{};
        {
            rz::ParseContext context;
            context.cipher = cipher;
            context.dFile = d;
            context.dReader = &reader;
            context.base = folder + "0000abcd";
            context.zas = &zas;
            context.letterFile = rz::StoreFile(cipher, (context.base + ".dop").c_str(),
                                               plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary);
            if (plainBody) rz::CopyPlainBody(context);
            else rz::ParseMessageBody(context, headers.get());
            rz::WriterFlush(context.letterFile.get(), &context.letterWriter);
            context.letterFile.Close();
            rz::CloseAttachmentLists(context);
        }
        plat::Close(d);
    }
    for (const std::string& name : Names(folder)) {
        if (name.rfind("~is", 0) == 0) {
            std::fprintf(stderr, "temporary file left behind: %s\n", name.c_str());
            std::abort();
        }
        unlink((folder + name).c_str());
    }
    return 0;
}
