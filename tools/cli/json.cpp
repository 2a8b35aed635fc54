/*
 * Quotes arbitrary bytes as a JSON string. AppendJsonString scans from the left: a byte below 0x80
 * goes to AppendAsciiByte, a valid longer UTF-8 sequence is copied whole, and any other byte is
 * escaped alone.
 */
#include "json.h"

#include <cstdint>

namespace netsession::cli {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint8_t byte) {
  out += "\\u00";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Length of the valid UTF-8 sequence that starts at text[at], or 0 when there is none.
// Overlong forms, surrogates and values above U+10FFFF are not valid.
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto lead = static_cast<uint8_t>(text[at]);
  size_t length = 0;
  // Smallest value that needs this many bytes; anything below it is an overlong form.
  uint32_t low = 0;
  uint32_t value = 0;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, low = 0x80, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, low = 0x800, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, low = 0x10000, value = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid. The caller keeps at below size, so the
  // subtraction cannot wrap.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (next & 0x3Fu);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // E0 80 80 has the right shape but yields 0, below 0x800, and is refused here.
  if (value < low || value > 0x10FFFF || surrogate) return 0;
  return length;
}

void AppendAsciiByte(std::string& out, char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      // DEL is valid JSON but would reach a terminal raw; escape it with the controls.
      if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) {
        AppendUnicodeEscape(out, static_cast<uint8_t>(c));
      } else {
        out += c;
      }
  }
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<uint8_t>(text[at]);
    if (byte < 0x80) {
      AppendAsciiByte(out, text[at]);
      ++at;
      continue;
    }
    const size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      AppendUnicodeEscape(out, byte);
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  out += '"';
}

std::string JsonString(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

}  // namespace netsession::cli
