// fuzz_explode.cpp - the implode-format decoder over damaged streams.
// Seeds are streams written by our Implode in each coding and dictionary.
#include <cstring>
#include <string>
#include <vector>

#include "common/diag.h"
#include "fuzz_support.h"
#include "store/explode.h"
#include "store/implode.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t position;
    size_t written;
    std::string out;
};

int ReadInput(void* context, uint8_t* buffer, unsigned size) {
    Input* in = static_cast<Input*>(context);
    size_t n = in->size - in->position;
    if (n > size) n = size;
    if (n) std::memcpy(buffer, in->data + in->position, n);
    in->position += n;
    return static_cast<int>(n);
}

int Collect(void* context, const uint8_t* data, unsigned size) {
    Input* in = static_cast<Input*>(context);
    in->out.append(reinterpret_cast<const char*>(data), size);
    return 0;
}

int Count(void* context, const uint8_t* data, unsigned size) {
    Input* in = static_cast<Input*>(context);
    in->written += size;
    // Output is bounded by what the stream encodes; 64 MiB is far beyond any
    // input the fuzzer makes and would mean the decoder does not stop.
    return in->written > (64u << 20) ? 1 : 0;
}

void WriteSeeds() {
    const std::string text =
        "Subject: hello\r\n\r\nabcabcabcabcabc hello hello hello world world 0123456789 0123456789\r\n";
    void* work = rz::TrackedMalloc(rz::kImplodeWorkSize);
    int n = 0;
    for (int coding : {rz::kImplodeBinary, rz::kImplodeAscii}) {
        for (unsigned dict : {1024u, 2048u, 4096u}) {
            Input in{reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0, 0, {}};
            if (rz::Implode(work, ReadInput, Collect, &in, coding, dict) == rz::kImplodeOk)
                rzfuzz::WriteSeed("implode" + std::to_string(n++), in.out);
        }
    }
    rz::TrackedFree(work);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    WriteSeeds();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    std::vector<uint8_t> copy(data, data + size);
    std::vector<uint8_t> work(rz::kExplodeWorkSize);
    Input in{copy.data(), copy.size(), 0, 0, {}};
    rz::Explode(work.data(), ReadInput, Count, &in);
    return 0;
}
