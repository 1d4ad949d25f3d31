// json_reply.cpp - a JSON object's top-level members (see json_reply.h).
#include "net/json_reply.h"

namespace rz {

namespace {

struct Cursor {
    const std::string& t;
    size_t i = 0;
    void Blank() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    }
    bool Eat(char c) {
        Blank();
        if (i < t.size() && t[i] == c) return ++i, true;
        return false;
    }
};

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUtf8(unsigned code, std::string* out) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool Read4(Cursor* c, unsigned* code) {
    if (c->i + 4 > c->t.size()) return false;
    *code = 0;
    for (int k = 0; k < 4; ++k) {
        int h = Hex(c->t[c->i++]);
        if (h < 0) return false;
        *code = *code * 16 + static_cast<unsigned>(h);
    }
    return true;
}

// A string at the cursor (its opening quote next).
bool String(Cursor* c, std::string* out) {
    out->clear();
    if (!c->Eat('"')) return false;
    while (c->i < c->t.size()) {
        unsigned char ch = static_cast<unsigned char>(c->t[c->i++]);
        if (ch == '"') return true;
        if (ch < 0x20) return false;
        if (ch != '\\') {
            *out += static_cast<char>(ch);
            continue;
        }
        if (c->i >= c->t.size()) return false;
        char e = c->t[c->i++];
        switch (e) {
            case '"': case '\\': case '/': *out += e; break;
            case 'b': *out += '\b'; break;
            case 'f': *out += '\f'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            case 't': *out += '\t'; break;
            case 'u': {
                unsigned code;
                if (!Read4(c, &code)) return false;
                if (code >= 0xD800 && code < 0xDC00) {
                    unsigned low;
                    if (c->i + 2 > c->t.size() || c->t[c->i] != '\\' || c->t[c->i + 1] != 'u') return false;
                    c->i += 2;
                    if (!Read4(c, &low) || low < 0xDC00 || low >= 0xE000) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    return false;
                }
                AppendUtf8(code, out);
                break;
            }
            default: return false;
        }
    }
    return false;
}

// A number or a literal, as written.
bool Scalar(Cursor* c, std::string* out) {
    c->Blank();
    size_t start = c->i;
    while (c->i < c->t.size()) {
        char ch = c->t[c->i];
        if ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || ch == '-' || ch == '+' || ch == '.' ||
            ch == 'E')
            ++c->i;
        else
            break;
    }
    *out = c->t.substr(start, c->i - start);
    if (out->empty()) return false;
    if (*out == "true" || *out == "false" || *out == "null") return true;
    char first = (*out)[0];
    return first == '-' || (first >= '0' && first <= '9');
}

// An object or array value at the cursor, skipped whole, without recursion.
bool Skip(Cursor* c) {
    std::string closers;  // what each open level ends with
    std::string scratch;
    do {
        c->Blank();
        if (c->i >= c->t.size()) return false;
        char ch = c->t[c->i];
        if (ch == '{' || ch == '[') {
            if (closers.size() >= kMaxJsonNesting) return false;
            closers += ch == '{' ? '}' : ']';
            ++c->i;
        } else if (ch == '}' || ch == ']') {
            if (closers.empty() || closers.back() != ch) return false;
            closers.pop_back();
            ++c->i;
        } else if (ch == ',' || ch == ':') {
            ++c->i;
        } else if (ch == '"') {
            if (!String(c, &scratch)) return false;
        } else if (!Scalar(c, &scratch)) {
            return false;
        }
    } while (!closers.empty());
    return true;
}

}  // namespace

bool ReadJsonObject(const std::string& text, std::map<std::string, std::string>* members) {
    members->clear();
    Cursor c{text};
    if (!c.Eat('{')) return false;
    if (!c.Eat('}')) {
        do {
            std::string name, value;
            c.Blank();
            if (!String(&c, &name) || !c.Eat(':')) return false;
            c.Blank();
            if (c.i >= text.size()) return false;
            char first = text[c.i];
            if (first == '{' || first == '[') {
                if (!Skip(&c)) return false;
                continue;
            }
            if (first == '"' ? !String(&c, &value) : !Scalar(&c, &value)) return false;
            (*members)[name] = value;
        } while (c.Eat(','));
        if (!c.Eat('}')) return false;
    }
    c.Blank();
    return c.i == text.size();
}

}  // namespace rz
