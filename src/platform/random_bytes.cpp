// random_bytes.cpp - getrandom(2) (see random_bytes.h).
#include "platform/random_bytes.h"

#include <sys/random.h>

#include <cerrno>

namespace plat {

bool RandomBytes(size_t count, std::string* bytes) {
    bytes->assign(count, '\0');
    size_t done = 0;
    while (done < count) {
        // A signal can cut a large request short, so each pass asks only for the bytes still
        // missing.
        ssize_t n = ::getrandom(bytes->data() + done, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Drops the partial result, whose tail would still be zeros.
            bytes->clear();
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace plat
