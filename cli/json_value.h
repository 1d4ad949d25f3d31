// json_value.h - a small JSON document model for the command's own files
// (status.json): parse a text into values, and write values back.
//
// Numbers are kept as signed 64-bit integers when they are integers, as
// double otherwise.  Parse refuses anything that is not one JSON value
// (RFC 8259), a nesting deeper than kMaxJsonDepth, and texts larger than
// the caller bounds; it never throws except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cli {

constexpr int kMaxJsonDepth = 32;

struct JsonValue {
    enum class Kind { kNull, kBool, kInteger, kReal, kString, kArray, kObject };
    Kind kind = Kind::kNull;
    bool boolean = false;
    int64_t integer = 0;
    double real = 0;
    std::string text;                                      // kString (UTF-8)
    std::vector<JsonValue> items;                          // kArray
    std::vector<std::pair<std::string, JsonValue>> members;  // kObject, in order

    static JsonValue Integer(int64_t v);
    static JsonValue String(const std::string& utf8);
    static JsonValue Bool(bool v);
    static JsonValue Object();
    static JsonValue Array();

    // Object members: Find gives null when absent; Set replaces or appends.
    const JsonValue* Find(const std::string& name) const;
    void Set(const std::string& name, JsonValue value);
    // Member name as an integer / a text, or fallback.
    int64_t IntegerOf(const std::string& name, int64_t fallback = 0) const;
    std::string TextOf(const std::string& name) const;
};

// false (with *why) when text is not one JSON value.
bool ParseJson(const std::string& text, JsonValue* value, std::string* why);
// The value as JSON text, objects and arrays indented by two blanks per
// level; plain ASCII (see JsonString).
std::string WriteJson(const JsonValue& value, int indent = 0);

}  // namespace cli
