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
// U+FFFD.
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// UTF-8 of a code page 852 text (null: empty).
std::string Utf8FromStore(const char* cp852);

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
// JsonString of a code page 852 text, or null when the text is null.
std::string JsonStoreText(const char* cp852);

}  // namespace cli
