// iconv_oracle.h - the C library's iconv as the tests' independent converter
// of character sets.
#pragma once

#include <string>

namespace rztest {

// text converted from charset `from` to `to` into *out (what was converted
// when iconv stops early); false when iconv cannot open the pair or refuses
// some of the input.
bool IconvConvert(const char* from, const char* to, const std::string& text, std::string* out);

}  // namespace rztest
