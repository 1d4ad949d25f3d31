// output_text.h - texts from the library and from servers made fit for the
// terminal and for JSON.
//
// Status texts from the library are Windows-1250.  The From and Subject
// texts of a message list are what the library decoded from the message's
// head into the post office's store charset (code page 852; a charset that
// is not converted leaves its bytes as they came), so they are read as code
// page 852.  Both may carry whatever a POP3 server sent, control characters
// that would move the cursor, change colours or retitle the terminal
// included.  Everything the command prints goes through these functions:
// Printable never lets a control character through, JsonString escapes
// every character that JSON or a careless reader could trip over and yields
// plain ASCII.  None of them fails; bytes that are not valid UTF-8 become
// U+FFFD.  The other way, texts typed by the user (UTF-8) become code page
// 852 for the post office through StoreTextEncoder, which refuses what that
// code page cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cli {

// UTF-8 of a code page 852 text (null: empty).
std::string Utf8FromStore(const char* cp852);
// The same for length bytes that may hold NUL (a letter's text).
std::string Utf8FromStoreBytes(const char* cp852, size_t length);

// Code page 852 of UTF-8 input, for texts that go into the post office.
// Feed takes the input in pieces of any size (a character may be split
// between two pieces) and appends what it converted to *out; it returns
// false at the first character code page 852 cannot hold, or at bytes that
// are not UTF-8, and Problem() then says which and where (a 1-based line
// and column of the whole input).  Finish reports a character cut off at
// the end.  Nothing is ever replaced silently: a text that cannot be stored
// as given is refused.
class StoreTextEncoder {
public:
    bool Feed(const char* utf8, size_t length, std::string* out);
    bool Finish();
    const std::string& Problem() const { return problem_; }

private:
    bool Fail(const char* what, char32_t codePoint);
    std::string pending_;  // the start of a character cut by the piece's end
    std::string problem_;
    size_t line_ = 1, column_ = 1;
};
// A whole text at once; false (and *problem) as above.
bool StoreFromUtf8(const std::string& utf8, std::string* cp852, std::string* problem);

// utf8 with every C0 control character and DEL replaced by '?' (a tab by a
// blank); lines: line breaks stay (CR LF and CR become LF).
std::string Printable(const std::string& utf8, bool lines = false);
// Printable UTF-8 of a Windows-1250 text (null: empty).
std::string TerminalText(const char* cp1250, bool lines = false);

// utf8 cut or padded with blanks to exactly width characters; a cut text
// ends in "~".
std::string FitColumn(const std::string& utf8, size_t width);

// A JSON string literal (with its quotes) of a UTF-8 text: '"' and '\' are
// escaped, control characters and everything outside ASCII become \uXXXX
// (surrogate pairs above U+FFFF).
std::string JsonString(const std::string& utf8);
// The inside of such a literal, without the quotes (for a text printed in
// pieces).
std::string JsonEscaped(const std::string& utf8);
// JsonString of a code page 852 text, or null when the text is null.
std::string JsonStoreText(const char* cp852);

// A packed date-time of the store (local time, two-second steps) as
// "YYYY-MM-DD HH:MM:SS", "-" for 0; JsonPackedDate as a JSON string
// "YYYY-MM-DDTHH:MM:SS", null for 0.
std::string PackedDateText(uint32_t packed);
std::string JsonPackedDate(uint32_t packed);

}  // namespace cli
