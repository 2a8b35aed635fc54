/*
 * Formats single values for the pages, each function building a new string and sharing no state.
 * HumanBytes and BitRate choose a unit and leave the digits to Format.
 */
#include "page_text.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <iterator>

namespace netsession::recorder {

// The single quote passes unchanged, so attribute values built with this must stand in double
// quotes.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UrlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // A plain char may be negative, which isalnum does not accept and which would spoil the shift
    // below. A slash, byte 0x2F, becomes %2F.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string Format(const char* format, double value) {
  // Longer results are cut to 63 characters.
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string HumanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  // 1536 gives "1.5 KiB". Division stops at the last unit, so larger sizes are shown as thousands
  // of TiB.
  while (bytes >= 1024 && unit + 1 < std::size(units)) {
    bytes /= 1024;
    ++unit;
  }
  return Format(unit == 0 ? "%.0f " : "%.1f ", bytes) + units[unit];
}

std::string BitRate(double bits) {
  if (bits >= 1e6) return Format("%.1f Mbit/s", bits / 1e6);
  if (bits >= 1e3) return Format("%.0f kbit/s", bits / 1e3);
  return Format("%.0f bit/s", bits);
}

std::string UtcTime(int64_t micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

}  // namespace netsession::recorder
