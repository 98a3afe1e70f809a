// A small JSON reader for test data files: the whole value tree in one parse, strings as
// UTF-8 (\u escapes and surrogate pairs decoded), errors as values with the byte offset.
#pragma once

#include <cstddef>
#include <expected>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http_client/text/utf8.h"

namespace testing_support {

// Only the fields that match kind are filled. An object keeps its names and values in two parallel
// vectors at the same index, and a repeated name is kept twice.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::vector<std::string> keys;   // an object's member names, in file order,
    std::vector<JsonValue> members;  // and their values

    bool is_null() const { return kind == Kind::Null; }
    bool is_string() const { return kind == Kind::String; }
    bool is_object() const { return kind == Kind::Object; }

    // The member named `key`, or nullptr.
    const JsonValue* find(std::string_view key) const;
    // The member's string, or `fallback` when it is absent or no string.
    std::string string_or(std::string_view key, std::string fallback = {}) const;
};

// Scans in file order, so with a repeated key the first occurrence wins. The pointer points into
// members and stays valid only while this value is unchanged.
inline const JsonValue* JsonValue::find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return &members[i];
    }
    return nullptr;
}

// A member that is present but of another kind also yields fallback; for example, {"a":1} with key
// "a" returns fallback.
inline std::string JsonValue::string_or(std::string_view key, std::string fallback) const {
    const JsonValue* v = find(key);
    return v != nullptr && v->is_string() ? v->string : fallback;
}

class JsonReader {
  public:
    // After one value only whitespace may follow. "1 2" parses 1, skips to byte 2 and fails with
    // "trailing data at byte 2".
    static std::expected<JsonValue, std::string> parse(std::string_view text) {
        JsonReader reader(text);
        JsonValue value;
        if (!reader.value(value, 0)) return std::unexpected(reader.error());
        reader.skip_space();
        if (reader.pos_ != text.size()) return std::unexpected(reader.fail("trailing data"));
        return value;
    }

  private:
    // Limits the recursion of value(), which goes one level deeper for each array or object, so
    // very deep nesting fails instead of exhausting the stack.
    static constexpr int kMaxDepth = 64;

    explicit JsonReader(std::string_view text) : text_(text) {}

    std::string error() const { return error_; }
    // Only the first failure is kept, with the offset where it happened. The calls that return
    // false as the recursion unwinds leave it unchanged.
    std::string fail(std::string_view what) {
        if (error_.empty()) error_ = std::string(what) + " at byte " + std::to_string(pos_);
        return error_;
    }
    bool failed(std::string_view what) {
        fail(what);
        return false;
    }

    void skip_space() {
        while (pos_ < text_.size() &&
               std::string_view(" \t\n\r").find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
    }
    // Skips whitespace before the character but not after it; the next take or value skips again.
    bool take(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Compares the exact bytes at pos_, with no whitespace skipped and no check of what follows,
    // so "nullx" reads null and then fails as trailing data.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool value(JsonValue& out, int depth) {
        if (depth > kMaxDepth) return failed("nesting too deep");
        skip_space();
        if (pos_ >= text_.size()) return failed("unexpected end");
        char c = text_[pos_];
        if (c == '"') {
            out.kind = JsonValue::Kind::String;
            return string(out.string);
        }
        if (c == '[') {
            ++pos_;
            out.kind = JsonValue::Kind::Array;
            // An empty array may close right after '['. "[1,]" fails because the value after the
            // comma sees ']' and ends in number() with "unexpected character".
            if (take(']')) return true;
            do {
                out.array.emplace_back();
                if (!value(out.array.back(), depth + 1)) return false;
            } while (take(','));
            return take(']') || failed("expected ']'");
        }
        if (c == '{') {
            ++pos_;
            out.kind = JsonValue::Kind::Object;
            if (take('}')) return true;
            do {
                std::string key;
                // string() does not skip whitespace itself, and a key must be a quoted string.
                skip_space();
                if (!string(key)) return false;
                if (!take(':')) return failed("expected ':'");
                out.keys.push_back(std::move(key));
                out.members.emplace_back();
                if (!value(out.members.back(), depth + 1)) return false;
            } while (take(','));
            return take('}') || failed("expected '}'");
        }
        if (literal("null")) return true;
        if (literal("true") || literal("false")) {
            out.kind = JsonValue::Kind::Bool;
            // Both words end in 'e', but only "true" has 't' four bytes back, so "false", with 'a'
            // there, gives false.
            out.boolean = text_[pos_ - 1] == 'e' && text_[pos_ - 4] == 't';
            return true;
        }
        return number(out);
    }

    bool number(JsonValue& out) {
        std::size_t start = pos_;
        // Takes the longest run of number characters and lets the stream convert it. A run such as
        // "-" or "e5" makes the extraction fail, which reports "bad number".
        while (pos_ < text_.size() &&
               std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
        }
        if (pos_ == start) return failed("unexpected character");
        std::istringstream in{std::string(text_.substr(start, pos_ - start))};
        in >> out.number;
        if (!in) return failed("bad number");
        out.kind = JsonValue::Kind::Number;
        return true;
    }

    // Consumes exactly four hex digits of either case, most significant first; "00e9" gives 0xE9.
    bool hex4(char32_t& out) {
        if (pos_ + 4 > text_.size()) return failed("short \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[pos_++];
            unsigned digit;
            if (c >= '0' && c <= '9') {
                digit = static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<unsigned>(c - 'A' + 10);
            } else {
                return failed("bad \\u escape");
            }
            out = out * 16 + digit;
        }
        return true;
    }

    bool string(std::string& out) {
        if (pos_ >= text_.size() || text_[pos_] != '"') return failed("expected string");
        ++pos_;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') return true;
            // Unescaped bytes, including multi-byte UTF-8, are copied through unchanged.
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) break;
            char e = text_[pos_++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    char32_t cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
                        std::size_t back = pos_;
                        pos_ += 2;
                        char32_t low = 0;
                        if (!hex4(low)) return false;
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            // The second escape is not a low surrogate, so this rewinds: that
                            // escape is decoded on its own in the next iteration, and the high one
                            // stays unpaired.
                            pos_ = back;
                        }
                    }
                    // Any surrogate still left here is unpaired and has no UTF-8 form, so it
                    // becomes the replacement character.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = http::kReplacementCharacter;
                    http::append_utf8(out, cp);
                    break;
                }
                default:
                    return failed("bad escape");
            }
        }
        // Reached when the text ends inside the string, including right after a backslash.
        return failed("unterminated string");
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

// Reads and parses a whole JSON file.
inline std::expected<JsonValue, std::string> read_json_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // The file is read in binary mode so its bytes reach the parser unchanged. A file that cannot
    // be opened is reported as an error value rather than parsed as empty text.
    if (!file) return std::unexpected("cannot open " + path);
    std::ostringstream text;
    text << file.rdbuf();
    return JsonReader::parse(text.str());
}

}  // namespace testing_support
