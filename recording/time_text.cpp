/*
 * Converts between microseconds since the epoch and text. A leading plus sign selects the offset
 * form, anything else must be full UTC, and both parsers refuse leftover characters rather than
 * ignore them.
 */
#include "recording/time_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace netsession::recording {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;

// Rounds down for a positive divisor, where plain division rounds toward zero. For -1 and
// 1,000,000 the quotient 0 becomes -1, which leaves UtcText a fraction of 999,999 instead of a
// negative one.
int64_t FloorDiv(int64_t value, int64_t divisor) {
  return value / divisor - (value % divisor < 0 ? 1 : 0);
}

std::optional<int64_t> ParseOffset(const std::string& text, int64_t start) {
  size_t used = 0;
  double seconds = 0;
  try {
    seconds = std::stod(text.substr(1), &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // `used` does not count the plus sign: "+2.5" uses 3 of 4 characters, while "+2.5s" leaves one
  // over and is refused. stod also accepts "inf", "nan" and a second sign, hence the other tests.
  if (used + 1 != text.size() || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
  return start + std::llround(seconds * kMicrosPerSecond);
}

std::optional<int64_t> ParseUtc(const std::string& text) {
  std::tm parts{};
  int consumed = 0;
  // %n stores how far the scan got but is not counted in the result, so a full match gives 6.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon,
                  &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  int64_t fraction = 0;
  size_t at = static_cast<size_t>(consumed);
  if (at < text.size() && text[at] == '.') {
    int digits = 0;
    for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      // A seventh decimal is refused, not rounded away.
      if (digits == 6) return std::nullopt;
      fraction = fraction * 10 + (text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    // Scales to microseconds: ".25" gives 25 after two digits, and four more steps make it
    // 250,000.
    for (; digits < 6; ++digits) fraction *= 10;
  }
  if (at + 1 != text.size() || text[at] != 'Z') return std::nullopt;
  const int month = parts.tm_mon;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  // timegm rewrites its argument in place, so the values as typed are kept for comparison.
  const std::tm asGiven = parts;
  const time_t seconds = timegm(&parts);
  // timegm moves days and hours that do not exist (February 30) into range; refuse them.
  if (month < 1 || month > 12 || parts.tm_mday != asGiven.tm_mday ||
      parts.tm_hour != asGiven.tm_hour || parts.tm_min != asGiven.tm_min ||
      parts.tm_sec != asGiven.tm_sec) {
    return std::nullopt;
  }
  return int64_t{seconds} * kMicrosPerSecond + fraction;
}

}  // namespace

std::string UtcText(int64_t micros) {
  const time_t seconds = static_cast<time_t>(FloorDiv(micros, kMicrosPerSecond));
  const auto fraction = static_cast<long>(micros - int64_t{seconds} * kMicrosPerSecond);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                fraction);
  return text;
}

std::optional<int64_t> ParseTime(const std::string& text, int64_t start, std::string* error) {
  const std::optional<int64_t> micros =
      !text.empty() && text[0] == '+' ? ParseOffset(text, start) : ParseUtc(text);
  if (!micros) {
    *error = "\"" + text +
             "\" is no time: give UTC as 2026-12-24T21:05:03.25Z, or seconds "
             "after the first record as +2.5";
  }
  return micros;
}

}  // namespace netsession::recording
