// composer_memory_slow_test.cpp - memory stays bounded however large a
// message is: a 200 MB attachment is composed in a child process whose peak
// resident size is measured.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "composer_helpers.h"
#include "outgoing/composer.h"
#include "platform/files.h"
#include "store/adr_file.h"
#include "store/config.h"
#include "store/store_file.h"

namespace {

using composertest::OutgoingPostOffice;
using composertest::QueuedMessage;
using composertest::Written;

TEST(ComposerMemory, A200MegabyteAttachmentIsStreamed) {
    constexpr size_t kSize = 200u << 20;
    OutgoingPostOffice office;
    QueuedMessage m;
    m.cipherMode = 2;
    m.addresses = {{"a@example.cz", rz::kAdrOriginator}, {"b@example.org", 0}};
    m.letter = "Large attachment.\r\n";
    m.attachments = {{"BIG.BIN", "big.bin", "x"}};
    Written w = composertest::WriteQueued(office, m);
    // The message's files: the queue's keys and its mode.
    const rz::StoreCipher cipher = rz::MakeStoreCipher(rz::FullStoreKeyPascal(rz::CurrentCall()->config), 0, m.cipherMode);
    // The attachment file itself is written in pieces, so that the parent
    // never holds it either.
    {
        std::string piece(1u << 20, '\0');
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 + (i >> 9));
        rz::StoreFile f(cipher, composertest::AttachmentFile(w, 0).c_str(),
                        plat::kRdWr | plat::kCreat | plat::kTrunc | plat::kBinary);
        ASSERT_TRUE(f.ok());
        for (size_t done = 0; done < kSize; done += piece.size())
            for (size_t at = 0; at < piece.size(); at += 32768)
                ASSERT_EQ(rz::WriteStoreFileKeep(f.get(), piece.data() + at, 32768), 32768);
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(rz::ComposeMessage(w.base.c_str(), w.record, true));
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), rz::kComposeOk);
    long datLength = rz::StoreFileLengthByName((w.base + "dat").c_str(), cipher);
    EXPECT_GT(datLength, static_cast<long>(kSize / 3 * 4));
    std::printf("peak resident size while composing 200 MB: %ld KB\n", usage.ru_maxrss);
    EXPECT_LT(usage.ru_maxrss, 64L * 1024);
}

}  // namespace
