// json_reply.h - the members of a JSON object (RFC 8259) that a token
// server replies with, as texts: a string member's value (escapes decoded,
// \u as UTF-8), a number's or a literal's as written ("3600", "true").
// Members whose values are objects or arrays are skipped.
//
// The reply is a server's, so hostile: nesting is bounded (kMaxJsonNesting),
// the parse is a loop without recursion, and any text that is not one
// object gives false.
#pragma once

#include <map>
#include <string>

namespace rz {

constexpr int kMaxJsonNesting = 32;

// false when text is not one JSON object (*members then holds what was read).
bool ReadJsonObject(const std::string& text, std::map<std::string, std::string>* members);

}  // namespace rz
