// file_codec.h - running one of rivezode's file codecs (the transfer
// encoders and part decoders read one plain file and write another through
// buffered files) from a scratch file into another, as the module does
// when it composes or takes apart a message.  Returns the codec's result,
// or -100 when a file cannot be opened.
#pragma once

#include <functional>
#include <string>

#include "mime/buffered_file.h"

namespace rzbench {

using FileCodec = std::function<int(int in, rz::BufferedFile* reader, int out, rz::BufferedFile* writer)>;

int RunFileCodec(const std::string& inPath, const std::string& outPath, const FileCodec& codec);

}  // namespace rzbench
