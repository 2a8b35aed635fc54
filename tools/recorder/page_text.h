// Texts for people on the HTML pages: escaping, sizes, rates and times.
#pragma once

#include <cstdint>
#include <string>

namespace netsession::recorder {

// Escapes &, <, > and " for text and attribute values.
std::string HtmlEscape(const std::string& text);
// "12.3 MiB", "850 KiB": sizes for people.
std::string HumanBytes(double bytes);
// "1.5 Mbit/s"
std::string BitRate(double bits);
// "2026-12-24 21:38:22 UTC"
std::string UtcTime(int64_t micros);
// Percent-encodes everything but letters, digits and -._~, for a path part or a query value.
std::string UrlEncode(const std::string& text);
// printf of one number
std::string Format(const char* format, double value);

}  // namespace netsession::recorder
