// MessageFiles: a message written through it reads back through it in every
// cipher mode, and a writer that fails at any file call leaves nothing of
// the message behind (and never another message's file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "platform/files.h"
#include "store/adr_file.h"
#include "store/attachment_list.h"
#include "store/message_files.h"
#include "store/structure_file.h"
#include "store/zas_publish.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace {

using rztest::TempDir;

// Key text: a Pascal string with 16 characters after the length byte.
const uint8_t kKeyText[17] = {8, 'M', 'e', 's', 's', 'a', 'g', 'e', 's', 'k', 'e', 'y', 't', 'e', 'x', 't', '!'};

// The loop in the round trip test gives each of these both to the cipher that writes and to the
// CipherMode byte of the record, so a mode added here is covered without further code.
constexpr uint8_t kModes[] = {rz::kModeStream, rz::kModeStreamMixed, rz::kModeDes, rz::kModeDoubleDes,
                              rz::kModePlain};

// Bare file names without the folder. They are sorted because a directory iterator gives entries
// in no fixed order, and the callers compare the result with a literal list.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// What the test writer puts into a message.
struct Content {
    std::string letter;
    std::vector<std::pair<uint16_t, std::string>> addresses;   // flags, address
    // The long name goes to the so3 file. The short name is made from the position in this vector,
    // which is also the attachment's number and the source of its file extension, so the order
    // matters.
    std::vector<std::pair<std::string, std::string>> attachments;   // long name, bytes
};

Content Sample() {
    Content c;
    // The letter is 12 + 70000 + 2 = 70014 bytes, more than two of the 30000-byte pieces
    // WriteBytes writes, and it holds one byte outside ASCII.
    c.letter = std::string("Dobr\xa0 den,\r\n") + std::string(70000, 'x') + "\r\n";
    c.addresses = {{rz::kAdrOriginator, "sender@example.cz"}, {0, "to@example.cz"}, {rz::kAdrKindCc, "cc@example.cz"}};
    // 9001 bytes are 1125 DES blocks of 8 and one byte over, so the block modes meet a length that
    // doesn't divide evenly. The second attachment has an empty long name, which must come back
    // empty and not shift the names after it.
    c.attachments = {{"report for the board.pdf", std::string(9001, '\x7f')}, {"", "short"}};
    return c;
}

// Everything not set here stays zero. The count of 2 matches the attachments of Sample(), and mode
// has to be the one the other files are written with, because a reader takes it from this record.
rz::ZasRecord Record(uint8_t mode) {
    rz::ZasRecord record{};
    rz::PutU32(record.bytes, rz::zas::MessageID, 0x00C0FFEE);
    rz::PutU32(record.bytes, rz::zas::AttachmentCount, 2);
    rz::SetPascalField(record.bytes, rz::zas::Subject, "files of one message");
    record.bytes[rz::zas::CipherMode.offset] = mode;
    return record;
}

// Writes one file in pieces and tells whether every byte went in. A file that could not be created
// skips the loop and gives false.
bool WriteBytes(rz::MessageFiles& files, const std::string& extension, const std::string& bytes) {
    rz::StoreFile f = files.Create(extension);
    bool ok = f.ok();
    for (size_t at = 0; ok && at < bytes.size(); at += 30000) {
        // For the 70014 bytes of the sample letter the pieces are 30000, 30000 and 10014 bytes. A
        // short count from the write ends the loop.
        unsigned n = static_cast<unsigned>(std::min<size_t>(30000, bytes.size() - at));
        ok = rz::WriteStoreFileKeep(f.get(), bytes.data() + at, n) == static_cast<int>(n);
    }
    // Close stands first in the condition so that it runs even after a failed write. Its own
    // result counts too, since a file call that fails at closing must not pass for a written file.
    return f.Close() == 0 && ok;
}

// The files of a message but its header record; false at the first failure.
bool WriteContent(rz::MessageFiles& files, const Content& c) {
    // The header record is left to the caller, which adds it last by WriteRecord or Publish. Each
    // step returns at its first failure, so an injected fault never lets a later step hide it.
    if (!WriteBytes(files, "dop", c.letter)) return false;
    {
        rz::StoreFile adr, ad3;
        if (files.CreateAddressFiles(&adr, &ad3) != rz::kAdrCreated) return false;
        for (const auto& [flags, text] : c.addresses) {
            // Zeroed for each address, so the bytes behind the text are the same on every run. The
            // limit of 255 is the most a Pascal length byte can hold.
            uint8_t body[rz::kAdrBodyBufferSize] = {0};
            rz::strC2PascalN(body, text.c_str(), 255);
            // The bare address goes into the body and the same text in angle brackets goes to ad3.
            // The two differ on purpose, so ExpectMessage would notice if a reader took one for
            // the other.
            if (rz::WriteAdrEntry(adr.get(), ad3.get(), 3, flags, body, ("<" + text + ">").c_str()) != rz::kAdrEntryDone)
                return false;
        }
        if (adr.Close() != 0 || ad3.Close() != 0) return false;
    }
    {
        // The two files run in parallel: record i of sou belongs with text i of so3. Each pass of
        // the loop therefore writes one of each, even when the long name is empty.
        rz::StoreFile sou = files.Create("sou"), so3 = files.Create("so3");
        if (!sou.ok() || !so3.ok()) return false;
        for (size_t i = 0; i < c.attachments.size(); ++i) {
            rz::SouRecord r{};
            rz::SetPascalField(r.bytes, rz::sou::DisplayName, ("ATT" + std::to_string(i) + ".BIN").c_str());
            rz::PutU32(r.bytes, rz::sou::Size, static_cast<uint32_t>(c.attachments[i].second.size()));
            if (rz::WriteSouRecord(sou.get(), r) != rz::kSouDone ||
                rz::WriteTextAsPascal(so3.get(), c.attachments[i].first.c_str()) != rz::kSouDone)
                return false;
        }
        if (sou.Close() != 0 || so3.Close() != 0) return false;
    }
    for (size_t i = 0; i < c.attachments.size(); ++i) {
        // Three characters and the closing NUL. The code serves as the file extension of
        // attachment i, and ReadAttachments must hand back a code that opens the same file.
        char code[4];
        rz::NameCode3(code, static_cast<int32_t>(i), false);
        if (!WriteBytes(files, code, c.attachments[i].second)) return false;
    }
    rz::PartTreePtr tree(rz::NewPartNode());
    if (!tree || !rz::SetPartText(&tree->Type, "TEXT") || !rz::SetPartText(&tree->Subtype, "PLAIN")) return false;
    tree->Kind = rz::kPartLetter;
    // Attachment numbers start at 0, so -1 ties the letter part to none of them.
    tree->AttachmentIndex = -1;
    return files.WriteStructure(tree.get()) == rz::kStructureWritten;
}

// Reads the message at base back and compares it with what was written.
void ExpectMessage(const std::string& base, const Content& c, uint8_t mode) {
    // Opened in stream mode whatever the message was written in. ReadRecord has to come first,
    // because after it files.mode() is the mode named in the record, and the reads below depend on
    // that. The key number 7 must match the writer's.
    rz::MessageFiles files(base, rz::MakeStoreCipher(kKeyText, 7, rz::kModeStream));
    rz::ZasRecord record;
    // A failed ASSERT leaves only this function, not the calling test, so a caller goes on with
    // its next round.
    ASSERT_EQ(files.ReadRecord(&record), rz::kRecordRead);
    EXPECT_EQ(files.mode(), mode);
    EXPECT_EQ(rz::GetU32(record.bytes, rz::zas::MessageID), 0x00C0FFEEu);
    std::string letter;
    EXPECT_TRUE(files.ReadAll("dop", &letter));
    EXPECT_EQ(letter, c.letter);
    // Length counts the bytes of the content, here 70014, in every mode, including the DES ones
    // where that is not a multiple of 8.
    EXPECT_EQ(files.Length("dop"), static_cast<long>(c.letter.size()));

    std::vector<rz::MessageAddress> addresses;
    EXPECT_EQ(files.ReadAddresses(&addresses, 100), rz::kAddressListRead);
    // Checked with ASSERT because the loop indexes the expected addresses by the same i.
    ASSERT_EQ(addresses.size(), c.addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
        EXPECT_EQ(addresses[i].type, 3);
        EXPECT_EQ(addresses[i].flags, c.addresses[i].first);
        EXPECT_EQ(addresses[i].address, c.addresses[i].second);
        EXPECT_EQ(addresses[i].fullText, "<" + c.addresses[i].second + ">");
    }

    std::vector<rz::MessageAttachment> attachments;
    EXPECT_EQ(files.ReadAttachments(false, &attachments, 100), rz::kAttachmentsRead);
    ASSERT_EQ(attachments.size(), c.attachments.size());
    uint64_t counted = c.letter.size();
    for (size_t i = 0; i < attachments.size(); ++i) {
        EXPECT_EQ(attachments[i].number, static_cast<int32_t>(i));
        EXPECT_EQ(attachments[i].shortName, "ATT" + std::to_string(i) + ".BIN");
        EXPECT_EQ(attachments[i].longName, c.attachments[i].first);
        EXPECT_EQ(attachments[i].recordedSize, c.attachments[i].second.size());
        std::string bytes;
        EXPECT_TRUE(files.ReadAll(attachments[i].code, &bytes));
        EXPECT_EQ(bytes, c.attachments[i].second);
        counted += c.attachments[i].second.size();
    }
    // The letter and both attachments: 70014 + 9001 + 5 = 79020.
    EXPECT_EQ(files.CountedSize(100), counted);
    // The argument limits how many attachments are counted, not the letter: 70014 + 9001 = 79015,
    // without the 5 bytes of the second one.
    EXPECT_EQ(files.CountedSize(1), c.letter.size() + c.attachments[0].second.size());

    // Starts as true so that the check below passes only if ReadStructure itself sets it to false.
    bool damaged = true;
    rz::PartTreePtr tree = files.ReadStructure(1 << 20, &damaged);
    EXPECT_FALSE(damaged);
    ASSERT_TRUE(tree);
    EXPECT_STREQ(tree->Type, "TEXT");
    EXPECT_EQ(tree->Kind, rz::kPartLetter);
}

TEST(MessageFiles, WhatAWriterWroteReadsBackInEveryMode) {
    const Content c = Sample();
    for (uint8_t mode : kModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        TempDir dir;
        const std::string base = dir / "00c0ffee";
        {
            rz::MessageFiles files(base, rz::MakeStoreCipher(kKeyText, 7, mode));
            ASSERT_TRUE(WriteContent(files, c));
            ASSERT_EQ(files.WriteRecord(Record(mode)), rz::kRecordWritten);
            // Without this call the destructor at the end of the block would remove the files just
            // written. The block also ends the writer before anything is read back.
            files.Keep();
        }
        ExpectMessage(base, c, mode);
        // Another key number reads neither the record nor the files right.
        if (mode != rz::kModePlain) {
            // A wrong key number may make ReadRecord fail or may yield a record with other
            // contents. Both outcomes are accepted; only the true MessageID must not appear.
            rz::MessageFiles other(base, rz::MakeStoreCipher(kKeyText, 8, rz::kModeStream));
            rz::ZasRecord record;
            if (other.ReadRecord(&record) == rz::kRecordRead)
                EXPECT_NE(rz::GetU32(record.bytes, rz::zas::MessageID), 0x00C0FFEEu);
        }
    }
}

TEST(MessageFiles, AReservedMessageIsPublishedWholeAndReadsBack) {
    const Content c = Sample();
    TempDir dir;
    const std::string base = dir / "00c0ffee";
    {
        rz::MessageFiles files(base, rz::MakeStoreCipher(kKeyText, 7, rz::kModeDes));
        // Reserve comes before the first file is made, and Publish later takes the place of
        // WriteRecord and Keep. No Keep follows, yet the files must outlive the object.
        ASSERT_EQ(files.Reserve(), rz::kReserveDone);
        ASSERT_TRUE(WriteContent(files, c));
        // The header record appears under its final name only with Publish, so nobody finds a .zas
        // whose other files are still being written.
        EXPECT_FALSE(rztest::PathExists(base + ".zas"));
        ASSERT_EQ(files.Publish(Record(rz::kModeDes), 0), rz::kPublishDone);
    }
    ExpectMessage(base, c, rz::kModeDes);
    EXPECT_FALSE(rztest::PathExists(rz::ZasDraftPath(base)));
}

TEST(MessageFiles, WithoutKeepEverythingMadeIsRemovedAndNothingElse) {
    TempDir dir;
    // Another message's record under the same base (one that took the name
    // while the copy was written), and a file of another base.
    rztest::WriteFileBytes(dir / "00c0ffee.zas", "another message's record");
    rztest::WriteFileBytes(dir / "00c0fff0.dop", "another message's letter");
    {
        rz::MessageFiles files(dir / "00c0ffee", rz::MakeStoreCipher(kKeyText, 7, rz::kModeDes));
        // Neither WriteRecord nor Keep follows, so the .zas under this base was not made by this
        // object. Its destructor has to go by the files it created, not by all names with the same
        // base.
        ASSERT_TRUE(WriteContent(files, Sample()));
    }
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"00c0ffee.zas", "00c0fff0.dop"}));
    EXPECT_EQ(rztest::ReadFileBytes(dir / "00c0ffee.zas"), "another message's record");
}

TEST(MessageFiles, ListsEndAtTheirLimitAndAtDamage) {
    TempDir dir;
    const std::string base = dir / "00c0ffee";
    const Content c = Sample();
    {
        rz::MessageFiles files(base, rz::MakeStoreCipher(kKeyText, 7, rz::kModePlain));
        ASSERT_TRUE(WriteContent(files, c));
        ASSERT_EQ(files.WriteRecord(Record(rz::kModePlain)), rz::kRecordWritten);
        files.Keep();
    }
    // No ReadRecord is called on this object. That works because the cipher is given the plain
    // mode in which the files were written.
    rz::MessageFiles files(base, rz::MakeStoreCipher(kKeyText, 7, rz::kModePlain));
    std::vector<rz::MessageAddress> addresses;
    // Three addresses against a limit of 2: the status tells that there were more, and the two
    // already read stay in the vector.
    EXPECT_EQ(files.ReadAddresses(&addresses, 2), rz::kAddressListTooLong);
    EXPECT_EQ(addresses.size(), 2u);
    std::vector<rz::MessageAttachment> attachments;
    EXPECT_EQ(files.ReadAttachments(false, &attachments, 1), rz::kAttachmentsTooLong);
    EXPECT_EQ(attachments.size(), 1u);

    // A list cut inside its second record, an address file cut inside an
    // entry, a structure file that is no tree.
    std::string sou = rztest::ReadFileBytes(base + ".sou");
    // Leaves the first record whole and 10 bytes of the second. Since the message is in plain
    // mode, the cut falls at the same place in the content.
    rztest::WriteFileBytes(base + ".sou", sou.substr(0, rz::kSouRecordSize + 10));
    // Emptied first, so the count of one below can only come from this call.
    attachments.clear();
    EXPECT_EQ(files.ReadAttachments(false, &attachments, 100), rz::kAttachmentsCut);
    EXPECT_EQ(attachments.size(), 1u);
    std::string adr = rztest::ReadFileBytes(base + ".adr");
    rztest::WriteFileBytes(base + ".adr", adr.substr(0, adr.size() - 100));
    addresses.clear();
    EXPECT_EQ(files.ReadAddresses(&addresses, 100), rz::kAddressListCut);
    // The cut hits the third entry; the two whole ones before it are still delivered along with
    // the status.
    EXPECT_EQ(addresses.size(), 2u);
    rztest::WriteFileBytes(base + ".mst", ".MST broken");
    bool damaged = false;
    EXPECT_FALSE(files.ReadStructure(1 << 20, &damaged));
    EXPECT_TRUE(damaged);

    std::remove((base + ".adr").c_str());
    std::remove((base + ".sou").c_str());
    std::remove((base + ".mst").c_str());
    EXPECT_EQ(files.ReadAddresses(&addresses, 100), rz::kAddressListMissing);
    EXPECT_EQ(files.ReadAttachments(false, &attachments, 100), rz::kAttachmentsMissing);
    // A missing structure file gives no tree, just like a broken one, and only the flag tells them
    // apart. It is still true from the call above, so ReadStructure has to set it back.
    EXPECT_FALSE(files.ReadStructure(1 << 20, &damaged));
    EXPECT_FALSE(damaged);
    // Two bytes are too few for the "ADR" head of the new format. The file exists, so the answer
    // is unreadable and not missing.
    rztest::WriteFileBytes(base + ".adr", "AD");
    EXPECT_EQ(files.ReadAddresses(&addresses, 100), rz::kAddressListUnreadable);
}

// One entry of a new-format address file: type, body length, flags, body.
std::string AdrEntry(uint16_t type, uint16_t length, uint16_t flags, const std::string& body) {
    // Three 16-bit numbers make the 6-byte head. The length is taken as given and not from the
    // body, so a case can announce 256 bytes and supply only 10.
    std::string e(6, '\0');
    rz::PutU16(reinterpret_cast<uint8_t*>(&e[0]), type);
    rz::PutU16(reinterpret_cast<uint8_t*>(&e[2]), length);
    rz::PutU16(reinterpret_cast<uint8_t*>(&e[4]), flags);
    return e + body;
}

// A body of n bytes holding the Pascal text (length byte as given).
std::string PascalBody(uint8_t lengthByte, const std::string& text, size_t n) {
    std::string b = std::string(1, static_cast<char>(lengthByte)) + text;
    // Pads with NULs to n bytes. PascalBody(20, "abcd", 5) is already 5 bytes long and keeps its
    // length byte of 20, which claims more than the 4 characters there.
    b.resize(n, '\0');
    return b;
}

// The Internet addresses as the outgoing envelope and head take them from
// forged and damaged address files: other entries passed over by their
// lengths, a text cut to its body, the first 256 bytes of a longer body.
TEST(MessageFiles, InternetAddressesAreReadEntryByEntryByTheirLengths) {
    using Got = std::vector<std::pair<std::string, uint16_t>>;
    // Each case is a whole .adr file and the pairs of text and flags expected from it, in file
    // order. An entry of another type yields no pair, but its length must still be stepped over:
    // with length 71, the next head begins 71 bytes after the body starts.
    struct Case {
        const char* name;
        std::string adr;
        Got want;
    } cases[] = {
        {"ordinary entries, another type between",
         "ADR" + AdrEntry(3, 256, 1, PascalBody(3, "a@b", 256)) + AdrEntry(0, 71, 0, std::string(71, 'z')) +
             AdrEntry(3, 256, 4, PascalBody(3, "c@d", 256)),
         {{"a@b", 1}, {"c@d", 4}}},
        {"a length byte past a short body", "ADR" + AdrEntry(3, 5, 0, PascalBody(20, "abcd", 5)), {{"abcd", 0}}},
        {"a body longer than 256 bytes", "ADR" + AdrEntry(3, 300, 2, PascalBody(3, "xyz", 300)) +
                                             AdrEntry(3, 256, 0, PascalBody(1, "n", 256)),
         {{"xyz", 2}, {"n", 0}}},
        {"a damaged structured entry is passed over",
         "ADR" + AdrEntry(1, 4, 0, "\xFF\xFF\xFF\xFF") + AdrEntry(3, 256, 0, PascalBody(1, "s", 256)), {{"s", 0}}},
        {"an empty body", "ADR" + AdrEntry(3, 0, 8, ""), {{"", 8}}},
        {"a NUL inside the text stays", "ADR" + AdrEntry(3, 256, 0, PascalBody(3, std::string("a\0b", 3), 256)),
         {{std::string("a\0b", 3), 0}}},
        {"a body that ends early ends the list",
         "ADR" + AdrEntry(3, 256, 0, PascalBody(1, "k", 256)) + AdrEntry(3, 256, 0, PascalBody(1, "j", 10)),
         {{"k", 0}}},
        {"the old format holds none", std::string(2 * rz::kAdrOldEntrySize, 'o'), {}},
    };
    TempDir dir;
    const std::string base = dir / "00c0ffee";
    // Plain mode lets the cases write their bytes straight to the file without encrypting them
    // first.
    rz::MessageFiles files(base, rz::MakeStoreCipher(kKeyText, 7, rz::kModePlain));
    // No .adr file exists yet, so this check has to stay ahead of the loop that writes one.
    EXPECT_FALSE(files.OpenInternetAddresses().ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rztest::WriteFileBytes(base + ".adr", c.adr);
        rz::InternetAddressReader reader = files.OpenInternetAddresses();
        ASSERT_TRUE(reader.ok());
        Got got;
        std::string text;
        uint16_t flags = 0;
        while (reader.Next(&text, &flags)) got.emplace_back(text, flags);
        EXPECT_EQ(got, c.want);
    }
}

// Runs a whole writer with file call failAt failing (0: none): true when the
// message was written whole.
bool WriteWithFault(const std::string& base, bool reserve, int failAt, int* calls) {
    rztest::NthCall counter;
    counter.failAt = failAt;
    bool whole = false;
    {
        // Declared before files and so destroyed after it. The removals in the destructor of
        // MessageFiles therefore pass through the counter as well, and one of them may be the call
        // that fails.
        rztest::WatchingFileCalls watching(&rztest::NthCall::Watch, &counter);
        rz::MessageFiles files(base, rz::MakeStoreCipher(kKeyText, 7, rz::kModeDes));
        if (reserve) {
            // The chain stops at the first step that fails, as a real writer would, and leaves the
            // clearing up to the destructor.
            whole = files.Reserve() == rz::kReserveDone && WriteContent(files, Sample()) &&
                    files.Publish(Record(rz::kModeDes), 0) == rz::kPublishDone;
        } else {
            whole = WriteContent(files, Sample()) && files.WriteRecord(Record(rz::kModeDes)) == rz::kRecordWritten;
            if (whole) files.Keep();
        }
    }
    *calls = counter.calls;
    return whole;
}

TEST(MessageFiles, AWriterFailingAtAnyFileCallLeavesTheMessageWholeOrNothingOfIt) {
    for (bool reserve : {true, false}) {
        SCOPED_TRACE(reserve ? "reserved" : "own base");
        int total = 0;
        {
            TempDir dir;
            // A first run without a fault counts the file calls. The loop below then repeats the
            // same writer once for each of them.
            ASSERT_TRUE(WriteWithFault(dir / "00c0ffee", reserve, 0, &total));
        }
        // Guards against a hook that sees nothing: with a total of 0 the loop would run no round
        // and the test would pass empty.
        ASSERT_GT(total, 20);
        for (int failAt = 1; failAt <= total; ++failAt) {
            SCOPED_TRACE(failAt);
            TempDir dir;
            rztest::WriteFileBytes(dir / "00c0fff0.dop", "another message's letter");
            int calls = 0;
            bool whole = WriteWithFault(dir / "00c0ffee", reserve, failAt, &calls);
            std::vector<std::string> left = FilesIn(dir.path());
            // A failed call need not spoil the message. If the writer still reports success, the
            // message must read back completely; otherwise only the other message's file may
            // remain.
            if (whole) {
                ExpectMessage(dir / "00c0ffee", Sample(), rz::kModeDes);
            } else {
                EXPECT_EQ(left, std::vector<std::string>{"00c0fff0.dop"});
            }
        }
    }
}

}  // namespace
