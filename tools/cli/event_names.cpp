/*
 * Turns event codes, service masks and four-character words into text for the report lines. The
 * flag tables are generated from the library's own lists, so a flag added there is named here
 * without further change. What has no name falls back to hexadecimal, so no set flag bit goes
 * missing from the output.
 */
#include "event_names.h"

#include <cstdio>

#include "netsession_text.h"

namespace netsession::cli {
namespace {

struct NamedBit {
  uint32_t bit;
  const char* name;
};

// The lists pass two arguments per entry, so each macro accepts both although only the first is
// used, once for the constant and once for its text.
#define NAMED_VIDEO_CHANGE(NAME, name) {VIDEO_##NAME##_CHANGED, "VIDEO_" #NAME "_CHANGED"},
#define NAMED_AUDIO_CHANGE(NAME, name) {AUDIO_##NAME##_CHANGED, "AUDIO_" #NAME "_CHANGED"},
#define NAMED_STATUS(NAME, name) {STATUS_##NAME, "STATUS_" #NAME},
constexpr NamedBit kVideoChangeNames[] = {NETSESSION_VIDEO_CHANGES(NAMED_VIDEO_CHANGE)};
constexpr NamedBit kAudioChangeNames[] = {NETSESSION_AUDIO_CHANGES(NAMED_AUDIO_CHANGE)};
constexpr NamedBit kStatusNames[] = {NETSESSION_STATUS_FLAGS(NAMED_STATUS)};
#undef NAMED_VIDEO_CHANGE
#undef NAMED_AUDIO_CHANGE
#undef NAMED_STATUS

constexpr uint32_t kFlagBits = ~EVENT_MASK;

// Marks every bit of the table as named, whether set or not; the caller intersects the rest with
// the code, so unset bits do no harm.
template <size_t N>
void AppendNamedBits(uint32_t code, const NamedBit (&names)[N], uint32_t* named,
                     std::vector<std::string>* out) {
  for (const auto& entry : names) {
    if ((code & entry.bit) != 0) out->emplace_back(entry.name);
    *named |= entry.bit;
  }
}

}  // namespace

std::string EventName(uint32_t code) {
  const uint32_t kind = code & EVENT_MASK;
  if (const char* name = NETSESSION_EventName(kind)) return name;
  char text[32];
  // The kind is read from the top byte: an unknown kind 0x7F000000 gives "EVENT_0x7F".
  std::snprintf(text, sizeof text, "EVENT_0x%02X", kind >> 24);
  return text;
}

std::vector<std::string> FlagNames(uint32_t code) {
  std::vector<std::string> names;
  uint32_t named = 0;
  const uint32_t kind = code & EVENT_MASK;
  // The kind decides which tables apply, and a video event draws on two of them. A bit outside the
  // chosen tables is listed as a number.
  if (kind == EVENT_VIDEO) AppendNamedBits(code, kVideoChangeNames, &named, &names);
  if (kind == EVENT_AUDIO) AppendNamedBits(code, kAudioChangeNames, &named, &names);
  if (kind == EVENT_VIDEO || kind == EVENT_EVNT) {
    AppendNamedBits(code, kStatusNames, &named, &names);
  }
  const uint32_t unnamed = code & kFlagBits & ~named;
  // Shifting bit 31 gives 0, which would stay below any limit, so the test for 0 is what ends the
  // loop when the top bit is unnamed. For 0x05 it adds 0x00000001 and 0x00000004.
  for (uint32_t bit = 1; bit != 0 && bit <= unnamed; bit <<= 1) {
    if ((unnamed & bit) != 0) names.push_back(HexWord(bit));
  }
  return names;
}

std::string ServiceName(int index) {
  if (index == 2) return "talk";
  return "service" + std::to_string(index);
}

std::vector<std::string> ServiceNames(uint32_t mask) {
  std::vector<std::string> names;
  for (int index = 0; index < 32; ++index) {
    // The unsigned 1 keeps the shift by 31 well defined. Mask 0x5 gives "service0" and "talk".
    if ((mask & (1u << index)) != 0) names.push_back(ServiceName(index));
  }
  return names;
}

std::string FourCCText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte comes first, so 0x54494157 reads "WAIT". One unprintable byte turns the
    // whole word into hexadecimal; bytes above 0x7F are caught whether char is signed or not.
    const auto c = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (c < 0x20 || c > 0x7E) return HexWord(code);
    text += c;
  }
  return text;
}

std::string HexWord(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

}  // namespace netsession::cli
