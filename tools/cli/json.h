// JSON text for the CLI's --json lines: a string escaper that always yields valid JSON, even
// for bytes that came off the wire and are not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace netsession::cli {

// Appends `text` as a quoted JSON string. Valid UTF-8 passes through; quotes, backslashes
// and control characters are escaped; every byte that is not part of a valid UTF-8 sequence
// becomes \u00XX (its Latin-1 reading), so the result parses whatever the input held.
void AppendJsonString(std::string& out, std::string_view text);

std::string JsonString(std::string_view text);

}  // namespace netsession::cli
