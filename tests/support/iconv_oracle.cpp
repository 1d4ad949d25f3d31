// iconv_oracle.cpp - see iconv_oracle.h.
#include "support/iconv_oracle.h"

#include <iconv.h>

namespace rztest {

// Gives the tests a second opinion on charset conversion with one iconv call over a copy of the
// text.
bool IconvConvert(const char* from, const char* to, const std::string& text, std::string* out) {
    out->clear();
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = text;
    // Four output bytes per input byte plus 16, so 3 bytes get 28.
    out->assign(text.size() * 4 + 16, '\0');
    char* inp = in.data();
    char* outp = out->data();
    size_t inLeft = in.size(), outLeft = out->size();
    size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
    iconv_close(cd);
    out->resize(out->size() - outLeft);
    return r != static_cast<size_t>(-1);
}

}  // namespace rztest
