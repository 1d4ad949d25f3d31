// file_codec.cpp - one codec pass from file to file.
#include "file_codec.h"

#include "platform/files.h"

namespace rzbench {

int RunFileCodec(const std::string& inPath, const std::string& outPath, const FileCodec& codec) {
    // 8 KiB each: static, as the module keeps them, off the stack.
    static rz::BufferedFile reader;
    static rz::BufferedFile writer;
    int in = plat::Open(inPath.c_str(), plat::kRdOnly | plat::kBinary);
    if (in < 0) return -100;
    int out = plat::Open(outPath.c_str(), plat::kWrOnly | plat::kCreat | plat::kTrunc | plat::kBinary, 0644);
    if (out < 0) {
        plat::Close(in);
        return -100;
    }
    rz::ReaderInit(&reader, 0);
    rz::WriterInit(&writer, 0, 0);
    int result = codec(in, &reader, out, &writer);
    if (!rz::WriterFlush(out, &writer) && result == 0) result = 3;
    plat::Close(in);
    plat::Close(out);
    return result;
}

}  // namespace rzbench
