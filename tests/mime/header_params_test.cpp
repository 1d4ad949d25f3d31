// Tests of the parameter readers of structured headers.
#include "mime/header_params.h"

#include <gtest/gtest.h>

#include <string>

#include "common/diag.h"
#include "mime/header_reader.h"

namespace {

struct Head {
    rz::PtrList* list = nullptr;
    explicit Head(const std::string& text) {
        rz::MemoryText state;
        rz::MemReaderInit(&state, static_cast<uint32_t>(text.size()));
        int status;
        rz::ParseHeaderFromMemory(text.c_str(), &state, &list, &status);
    }
    ~Head() { rz::PtrListDestroy(list); }
};

std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    rz::TrackedFree(text);
    return s;
}

TEST(GetHeaderParam, FindsParametersOutsideQuotes) {
    Head head(
        "Content-Type: multipart/mixed; Charset = \"iso;8859\" ; boundary=\"=_x;y\"; junk; name=a.txt\n"
        "X-Bare: text/plain\n\n");
    char* value = nullptr;
    EXPECT_EQ(rz::GetHeaderParam(head.list, "Content-Type", "charset", &value), 1);
    EXPECT_EQ(Take(value), "\"iso;8859\"");
    EXPECT_EQ(rz::GetHeaderParam(head.list, "content-type", "BOUNDARY", &value), 1);
    EXPECT_EQ(Take(value), "\"=_x;y\"");
    EXPECT_EQ(rz::GetHeaderParam(head.list, "Content-Type", "name", &value), 1);
    EXPECT_EQ(Take(value), "a.txt");  // found after a segment without "="
    EXPECT_EQ(rz::GetHeaderParam(head.list, "Content-Type", "missing", &value), 1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(rz::GetHeaderParam(head.list, "X-Bare", "charset", &value), 1);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(rz::GetHeaderParam(head.list, "X-None", "charset", &value), 0);
    EXPECT_EQ(value, nullptr);
}

TEST(GetBoundary, UnquotesTheValue) {
    char* boundary = nullptr;
    Head quoted("Content-Type: multipart/mixed; boundary=\"----=_NextPart_000\"\n\n");
    EXPECT_EQ(rz::GetBoundary(quoted.list, &boundary), 1);
    EXPECT_EQ(Take(boundary), "----=_NextPart_000");
    Head bare("Content-Type: multipart/mixed;\n\tboundary=abc\n\n");
    EXPECT_EQ(rz::GetBoundary(bare.list, &boundary), 1);
    EXPECT_EQ(Take(boundary), "abc");
    Head odd("Content-Type: multipart/mixed; boundary=\"\n\n");
    EXPECT_EQ(rz::GetBoundary(odd.list, &boundary), 1);
    EXPECT_EQ(Take(boundary), "");
    Head none("Subject: x\n\n");
    EXPECT_EQ(rz::GetBoundary(none.list, &boundary), 0);
}

TEST(GetPartFileName, NameThenFilenameDecoded) {
    char* name = nullptr;
    Head typeName(
        "Content-Type: application/octet-stream; name=\"=?ISO-8859-2?Q?=E8esky.doc?=\"\n"
        "Content-Disposition: attachment; filename=\"other.doc\"\n\n");
    EXPECT_EQ(rz::GetPartFileName(typeName.list, &name), 1);
    EXPECT_EQ(Take(name), "\x9F" "esky.doc");
    Head dispositionOnly(
        "Content-Type: application/octet-stream\n"
        "Content-Disposition: attachment; filename=report.pdf\n\n");
    EXPECT_EQ(rz::GetPartFileName(dispositionOnly.list, &name), 1);
    EXPECT_EQ(Take(name), "report.pdf");
    Head nothing("Content-Type: text/plain\n\n");
    EXPECT_EQ(rz::GetPartFileName(nothing.list, &name), 1);
    EXPECT_EQ(name, nullptr);
    Head encoding("Content-Transfer-Encoding: Base64\n\n");
    EXPECT_STREQ(rz::GetTransferEncoding(encoding.list), "Base64");
    EXPECT_EQ(rz::GetTransferEncoding(nothing.list), nullptr);
}

}  // namespace
