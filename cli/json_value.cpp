// json_value.cpp - see json_value.h.  A recursive descent parser, bounded
// by kMaxJsonDepth.
#include "json_value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "output_text.h"

namespace cli {

namespace {

// Reads JSON text into a tree of JsonValue, looks up and sets members in it, and writes it back as
// indented text. ParseJson runs one Parser over the whole text. Document asks for a single value,
// and Value calls itself for members and items. These methods share the cursor pos_, which moves
// forward and is not set back after a failure, so a false result ends the parse and pos_ tells
// where it stopped. Find is the lookup under IntegerOf and TextOf, and WriteJson recurses over the
// same tree.
class Parser {
public:
    explicit Parser(const std::string& text) : s_(text) {}

    bool Document(JsonValue* value, std::string* why) {
        // The comma expression skips trailing blanks before the end test, so "1 " passes while "1
        // 2" fails with pos_ at the 2.
        bool ok = Value(value, 0) && (Blanks(), pos_ == s_.size());
        if (!ok) *why = "not valid JSON at byte " + std::to_string(pos_);
        return ok;
    }

private:
    void Blanks() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' ||
                                    s_[pos_] == '\r'))
            ++pos_;
    }
    // Skips blanks even when the character then does not match; a failed Take consumes nothing
    // else, so callers can try another character next.
    bool Take(char c) {
        Blanks();
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Matches without skipping blanks and moves only on a full match. What follows is not checked
    // here: "truex" passes as true, and the caller then fails on the x. pos_ must not exceed the
    // size, or compare throws.
    bool Word(const char* w) {
        size_t n = std::char_traits<char>::length(w);
        if (s_.compare(pos_, n, w) != 0) return false;
        pos_ += n;
        return true;
    }

    // Appends one code point as one to four bytes. 0xE9 takes the two-byte branch: 0xC0 | 3 and
    // 0x80 | 0x29 give C3 A9. Surrogates are not tested here; String refuses or combines them
    // first.
    static void PutUtf8(uint32_t c, std::string* out) {
        if (c < 0x80) {
            out->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (c >> 6)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (c >> 12)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (c >> 18)));
            out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // Reads exactly four hex digits in either case. The length test comes first, so the loop
    // cannot run past the end.
    bool Hex4(uint32_t* v) {
        if (pos_ + 4 > s_.size()) return false;
        *v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            int d = c >= '0' && c <= '9' ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) return false;
            *v = *v * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }

    // Appends the decoded text to out, which the callers pass in empty. A text that ends before
    // the closing quote is refused.
    bool String(std::string* out) {
        if (!Take('"')) return false;
        while (pos_ < s_.size()) {
            // Unsigned, so that bytes from 0x80 up do not compare as negative and fall under the
            // control character test below. They are copied unchanged.
            unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out->push_back(static_cast<char>(c));
                continue;
            }
            if (pos_ >= s_.size()) return false;
            char e = s_[pos_++];
            switch (e) {
            case '"': case '\\': case '/': out->push_back(e); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                uint32_t v;
                if (!Hex4(&v)) return false;
                if (v >= 0xD800 && v < 0xDC00) {
                    uint32_t low;
                    if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                    v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                } else if (v >= 0xDC00 && v <= 0xDFFF) {
                    return false;
                }
                PutUtf8(v, out);
                break;
            }
            default: return false;
            }
        }
        return false;
    }

    bool Number(JsonValue* v) {
        size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        // Demands at least one digit, which is how "-", "1." and "1e" are refused.
        auto digits = [&]() {
            size_t from = pos_;
            while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
            return pos_ > from;
        };
        // A leading zero stands alone: for "01" the number ends after the 0, and the caller fails
        // on the 1.
        if (pos_ < s_.size() && s_[pos_] == '0') ++pos_;
        else if (!digits()) return false;
        bool real = false;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
            real = true;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
            real = true;
        }
        std::string text = s_.substr(start, pos_ - start);
        // Without fraction or exponent the number is kept as an exact integer. When it overflows
        // long long, as 9223372036854775808 does, strtoll sets errno and the number is stored as a
        // real instead. errno is cleared first because strtoll leaves it alone on success.
        if (!real) {
            errno = 0;
            long long n = std::strtoll(text.c_str(), nullptr, 10);
            if (errno == 0) {
                v->kind = JsonValue::Kind::kInteger;
                v->integer = n;
                return true;
            }
        }
        v->kind = JsonValue::Kind::kReal;
        v->real = std::strtod(text.c_str(), nullptr);
        return true;
    }

    // Expects a fresh JsonValue: null sets nothing, false sets only the kind, and containers and
    // strings append to what is there.
    bool Value(JsonValue* v, int depth) {
        // Bounds the recursion, and with it the stack used by deeply nested input. The outermost
        // value has depth 0 and each container adds one.
        if (depth > kMaxJsonDepth) return false;
        Blanks();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '{') {
            ++pos_;
            v->kind = JsonValue::Kind::kObject;
            if (Take('}')) return true;
            // A comma must be followed by another member, so "{"a":1,}" fails in String. Repeated
            // names are all kept, in order.
            do {
                std::string name;
                Blanks();
                if (!String(&name) || !Take(':')) return false;
                JsonValue member;
                if (!Value(&member, depth + 1)) return false;
                v->members.emplace_back(std::move(name), std::move(member));
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++pos_;
            v->kind = JsonValue::Kind::kArray;
            if (Take(']')) return true;
            do {
                // The item is parsed in place; the nested call appends only to that item's own
                // lists, so the pointer to it stays valid.
                v->items.emplace_back();
                if (!Value(&v->items.back(), depth + 1)) return false;
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            v->kind = JsonValue::Kind::kString;
            return String(&v->text);
        }
        if (Word("true")) {
            v->kind = JsonValue::Kind::kBool;
            v->boolean = true;
            return true;
        }
        if (Word("false")) {
            v->kind = JsonValue::Kind::kBool;
            return true;
        }
        if (Word("null")) return true;
        // Whatever matched nothing above ends here, and Number refuses it unless it starts like a
        // number.
        return Number(v);
    }

    // A reference, not a copy: the text must outlive the parser.
    const std::string& s_;
    size_t pos_ = 0;
};

}  // namespace

JsonValue JsonValue::Integer(int64_t v) {
    JsonValue j;
    j.kind = Kind::kInteger;
    j.integer = v;
    return j;
}
JsonValue JsonValue::String(const std::string& utf8) {
    JsonValue j;
    j.kind = Kind::kString;
    j.text = utf8;
    return j;
}
JsonValue JsonValue::Bool(bool v) {
    JsonValue j;
    j.kind = Kind::kBool;
    j.boolean = v;
    return j;
}
JsonValue JsonValue::Object() {
    JsonValue j;
    j.kind = Kind::kObject;
    return j;
}
JsonValue JsonValue::Array() {
    JsonValue j;
    j.kind = Kind::kArray;
    return j;
}

// Returns the first match, or null when the name is absent or this is no object. The pointer leads
// into members, so do not keep it across a Set, which may move them.
const JsonValue* JsonValue::Find(const std::string& name) const {
    if (kind != Kind::kObject) return nullptr;
    for (const auto& m : members)
        if (m.first == name) return &m.second;
    return nullptr;
}

// Turns a value of another kind into an object. An existing name keeps its place in the order and
// only its value changes.
void JsonValue::Set(const std::string& name, JsonValue value) {
    kind = Kind::kObject;
    for (auto& m : members)
        if (m.first == name) {
            m.second = std::move(value);
            return;
        }
    members.emplace_back(name, std::move(value));
}

int64_t JsonValue::IntegerOf(const std::string& name, int64_t fallback) const {
    const JsonValue* v = Find(name);
    if (v == nullptr) return fallback;
    if (v->kind == Kind::kInteger) return v->integer;
    // The fraction is dropped towards zero: 2.9 gives 2.
    if (v->kind == Kind::kReal && std::isfinite(v->real)) return static_cast<int64_t>(v->real);
    return fallback;
}

// A missing member, one of another kind and an empty string all give the same empty result; use
// Find to tell them apart.
std::string JsonValue::TextOf(const std::string& name) const {
    const JsonValue* v = Find(name);
    return v != nullptr && v->kind == Kind::kString ? v->text : std::string();
}

// The value is emptied before parsing, as Parser needs, and again on failure, so no half-read tree
// is left. why is written only on failure.
bool ParseJson(const std::string& text, JsonValue* value, std::string* why) {
    *value = JsonValue();
    Parser parser(text);
    if (parser.Document(value, why)) return true;
    *value = JsonValue();
    return false;
}

// indent is the column of the line the value starts on; the first line is not padded because the
// caller has already placed it. With indent 0, members stand at column 2 and the closing bracket
// at column 0.
std::string WriteJson(const JsonValue& v, int indent) {
    std::string pad(static_cast<size_t>(indent + 2), ' '), end(static_cast<size_t>(indent), ' ');
    switch (v.kind) {
    case JsonValue::Kind::kNull: return "null";
    case JsonValue::Kind::kBool: return v.boolean ? "true" : "false";
    case JsonValue::Kind::kInteger: return std::to_string(v.integer);
    case JsonValue::Kind::kReal: {
        // JSON has no notation for infinity or NaN, so these become null.
        if (!std::isfinite(v.real)) return "null";
        char text[64];
        // Seventeen significant digits are enough for a double to read back as the same number. A
        // whole real such as 2.0 is written as 2 and reads back as an integer.
        std::snprintf(text, sizeof text, "%.17g", v.real);
        return text;
    }
    case JsonValue::Kind::kString: return JsonString(v.text);
    case JsonValue::Kind::kArray: {
        if (v.items.empty()) return "[]";
        std::string out = "[\n";
        for (size_t i = 0; i < v.items.size(); ++i)
            out += pad + WriteJson(v.items[i], indent + 2) + (i + 1 < v.items.size() ? ",\n" : "\n");
        return out + end + "]";
    }
    case JsonValue::Kind::kObject: {
        if (v.members.empty()) return "{}";
        std::string out = "{\n";
        for (size_t i = 0; i < v.members.size(); ++i)
            out += pad + JsonString(v.members[i].first) + ": " +
                   WriteJson(v.members[i].second, indent + 2) +
                   (i + 1 < v.members.size() ? ",\n" : "\n");
        return out + end + "}";
    }
    }
    return "null";
}

}  // namespace cli
