// A small strict JSON reader for the tests: it accepts exactly the JSON grammar (RFC 8259)
// and gives back the value, so that a test can both check that a line parses and look at
// its fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netsession::cli::test {

// One node of the parsed tree. Only the fields that belong to its type are filled; the others stay
// empty.
struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  std::string text;  // string contents (UTF-8), or the number / true / false as written
  // Array elements. A vector may name its own enclosing type here because the standard allows
  // std::vector of an incomplete type since C++17.
  std::vector<JsonValue> items;
  std::vector<std::string> keys;  // object members: keys[i] names values[i]
  std::vector<JsonValue> values;

  // Returns the first match when a key occurs twice, and null for a missing key or a value that is
  // not an object. The pointer leads into values, so it is valid only while this JsonValue lives
  // unchanged.
  const JsonValue* Find(std::string_view key) const {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &values[i];
    }
    return nullptr;
  }
};

// A recursive descent parser with one position, at_, shared by all its methods. Each method
// consumes what it accepts and returns false on the first mismatch. Nothing backtracks: after a
// failure the position and the partly filled value are meaningless, and Parse drops both.
class JsonReader {
 public:
  // The value of the whole text, or nothing when it is not exactly one JSON value.
  static std::optional<JsonValue> Parse(std::string_view text) {
    JsonReader reader(text);
    JsonValue value;
    if (!reader.Value(value)) return std::nullopt;
    reader.SkipSpace();
    // Anything left over means failure, so "1 2" is refused although its first value is fine.
    if (reader.at_ != text.size()) return std::nullopt;
    return value;
  }

 private:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool More() const { return at_ < text_.size(); }
  // The zero at the end of the text matches no expected character, so callers need no separate end
  // check. A real zero byte in the text is refused the same way.
  char Peek() const { return More() ? text_[at_] : '\0'; }
  void SkipSpace() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Literal(std::string_view word) {
    // substr shortens the piece near the end of the text, so a cut-off word compares unequal
    // instead of being read past the end.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // The first character after the spaces decides the kind of value. Array and Object call back
  // into this method for their contents.
  bool Value(JsonValue& value) {
    SkipSpace();
    // Taken after the spaces, so that a number's text starts at its first character.
    const size_t begin = at_;
    switch (Peek()) {
      case '{':
        return Object(value);
      case '[':
        return Array(value);
      case '"':
        value.type = JsonValue::Type::kString;
        return String(value.text);
      case 't':
        value.type = JsonValue::Type::kBool;
        value.text = "true";
        return Literal("true");
      case 'f':
        value.type = JsonValue::Type::kBool;
        value.text = "false";
        return Literal("false");
      case 'n':
        value.type = JsonValue::Type::kNull;
        return Literal("null");
      default:
        if (!Number()) return false;
        value.type = JsonValue::Type::kNumber;
        // Kept as written and not converted, so "1.500" keeps its zeros and large numbers cannot
        // overflow.
        value.text = std::string(text_.substr(begin, at_ - begin));
        return true;
    }
  }

  bool Digits() {
    const size_t begin = at_;
    while (More() && Peek() >= '0' && Peek() <= '9') ++at_;
    return at_ > begin;
  }

  // A leading zero ends the integer part: in "01" only the 0 is consumed, and the caller then
  // refuses the 1. "-", "1." and "1e" fail because digits must follow.
  bool Number() {
    if (Peek() == '-') ++at_;
    if (Peek() == '0') {
      ++at_;
    } else if (!Digits()) {
      return false;
    }
    if (Peek() == '.') {
      ++at_;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!Digits()) return false;
    }
    return true;
  }

  bool Hex4(uint32_t& code) {
    // at_ is never beyond the end, so this subtraction cannot wrap around.
    if (text_.size() - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      const int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
      if (digit < 0) return false;
      code = code << 4 | static_cast<uint32_t>(digit);
    }
    return true;
  }

  // Writes one to four bytes, six bits in each byte after the first. For example 0x20AC becomes E2
  // 82 AC. Escape passes no surrogates and nothing above 0x10FFFF.
  static void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Starts just after the backslash. The caller must have checked that a character follows, since
  // it is read without a test.
  bool Escape(std::string& out) {
    const char c = text_[at_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        uint32_t code = 0;
        if (!Hex4(code)) return false;
        // A high surrogate must be followed at once by an escaped low one. D83D and DE00 give
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (code >= 0xD800 && code <= 0xDBFF) {
          uint32_t low = 0;
          if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code <= 0xDFFF) {
          // A low surrogate without a high one before it stands for no character.
          return false;
        }
        AppendUtf8(out, code);
        return true;
      }
      default:
        return false;
    }
  }

  // Raw bytes must be valid UTF-8 and no control characters.
  bool String(std::string& out) {
    ++at_;  // opening quote
    while (More()) {
      // Unsigned, because bytes from 0x80 up would be negative in a signed char and fail the
      // control character test below.
      const auto c = static_cast<uint8_t>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        if (!More() || !Escape(out)) return false;
        continue;
      }
      const size_t length = c < 0x80                   ? 1
                            : (c >= 0xC2 && c <= 0xDF) ? 2
                            : (c >= 0xE0 && c <= 0xEF) ? 3
                            : (c >= 0xF0 && c <= 0xF4) ? 4
                                                       : 0;
      // The length is checked before the loop, so a sequence cut off by the end of the text is
      // never read past it.
      if (length == 0 || text_.size() - at_ < length) return false;
      for (size_t i = 1; i < length; ++i) {
        if ((static_cast<uint8_t>(text_[at_ + i]) & 0xC0) != 0x80) return false;
      }
      out.append(text_.substr(at_, length));
      at_ += length;
    }
    // The text ended before the closing quote.
    return false;
  }

  bool Array(JsonValue& value) {
    value.type = JsonValue::Type::kArray;
    ++at_;
    SkipSpace();
    // Only here may the bracket close without a value. After a comma the loop demands another
    // value, so "[1,]" fails.
    if (Peek() == ']') return ++at_, true;
    for (;;) {
      JsonValue item;
      if (!Value(item)) return false;
      value.items.push_back(std::move(item));
      SkipSpace();
      if (Peek() == ']') return ++at_, true;
      if (Peek() != ',') return false;
      ++at_;
    }
  }

  bool Object(JsonValue& value) {
    value.type = JsonValue::Type::kObject;
    ++at_;
    SkipSpace();
    if (Peek() == '}') return ++at_, true;
    for (;;) {
      SkipSpace();
      std::string key;
      if (Peek() != '"' || !String(key)) return false;
      SkipSpace();
      if (Peek() != ':') return false;
      ++at_;
      JsonValue member;
      if (!Value(member)) return false;
      // Key and value are added together, and only after both have parsed, which keeps the two
      // vectors the same length for Find.
      value.keys.push_back(std::move(key));
      value.values.push_back(std::move(member));
      SkipSpace();
      if (Peek() == '}') return ++at_, true;
      if (Peek() != ',') return false;
      ++at_;
    }
  }

  // Not a copy: the caller's text must outlive the reader. Parsed values own their strings, so
  // they do not depend on it.
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace netsession::cli::test
