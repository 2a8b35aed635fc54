#include "event_names.h"

#include <array>
#include <cstdio>

#include "netsession.h"

namespace netsession::cli {
namespace {

struct NamedBit {
  uint32_t bit;
  const char* name;
};

constexpr std::array<NamedBit, 16> kEventNames{{
    {EVENT_NONE, "EVENT_NONE"},
    {EVENT_LOGIN_OK, "EVENT_LOGIN_OK"},
    {EVENT_VIDEO, "EVENT_VIDEO"},
    {EVENT_AUDIO, "EVENT_AUDIO"},
    {EVENT_LOGIN_OK_NO_TALK, "EVENT_LOGIN_OK_NO_TALK"},
    {EVENT_STYP, "EVENT_STYP"},
    {EVENT_ACK, "EVENT_ACK"},
    {EVENT_EVNT, "EVENT_EVNT"},
    {EVENT_EVBE, "EVENT_EVBE"},
    {EVENT_EVEN, "EVENT_EVEN"},
    {EVENT_CTRL, "EVENT_CTRL"},
    {EVENT_LOGIN_BUSY, "EVENT_LOGIN_BUSY"},
    {EVENT_LOGIN_DENIED, "EVENT_LOGIN_DENIED"},
    {EVENT_CONNECT_FAILED, "EVENT_CONNECT_FAILED"},
    {EVENT_TIMEOUT, "EVENT_TIMEOUT"},
    {EVENT_DISCONNECTED, "EVENT_DISCONNECTED"},
}};

constexpr std::array<NamedBit, 8> kVideoChangeNames{{
    {VIDEO_FORMAT_CHANGED, "VIDEO_FORMAT_CHANGED"},
    {VIDEO_PARAM1_CHANGED, "VIDEO_PARAM1_CHANGED"},
    {VIDEO_PARAM2_CHANGED, "VIDEO_PARAM2_CHANGED"},
    {VIDEO_PARAM3_CHANGED, "VIDEO_PARAM3_CHANGED"},
    {VIDEO_PARAM4_CHANGED, "VIDEO_PARAM4_CHANGED"},
    {VIDEO_PARAM5_CHANGED, "VIDEO_PARAM5_CHANGED"},
    {VIDEO_PARAM6_CHANGED, "VIDEO_PARAM6_CHANGED"},
    {VIDEO_PARAM7_CHANGED, "VIDEO_PARAM7_CHANGED"},
}};

constexpr std::array<NamedBit, 4> kAudioChangeNames{{
    {AUDIO_FORMAT_CHANGED, "AUDIO_FORMAT_CHANGED"},
    {AUDIO_PARAM1_CHANGED, "AUDIO_PARAM1_CHANGED"},
    {AUDIO_PARAM2_CHANGED, "AUDIO_PARAM2_CHANGED"},
    {AUDIO_PARAM3_CHANGED, "AUDIO_PARAM3_CHANGED"},
}};

constexpr std::array<NamedBit, 7> kStatusNames{{
    {STATUS_FLAG0, "STATUS_FLAG0"},
    {STATUS_FLAG1, "STATUS_FLAG1"},
    {STATUS_FLAG2, "STATUS_FLAG2"},
    {STATUS_FLAG3, "STATUS_FLAG3"},
    {STATUS_FLAG4, "STATUS_FLAG4"},
    {STATUS_TOGGLED, "STATUS_TOGGLED"},
    {STATUS_FLAG5, "STATUS_FLAG5"},
}};

constexpr uint32_t kFlagBits = ~EVENT_MASK;

template <size_t N>
void AppendNamedBits(uint32_t code, const std::array<NamedBit, N>& names, uint32_t* named,
                     std::vector<std::string>* out) {
  for (const auto& entry : names) {
    if ((code & entry.bit) != 0) out->emplace_back(entry.name);
    *named |= entry.bit;
  }
}

}  // namespace

std::string EventName(uint32_t code) {
  const uint32_t kind = code & EVENT_MASK;
  for (const auto& entry : kEventNames) {
    if (entry.bit == kind) return entry.name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "EVENT_0x%02X", kind >> 24);
  return text;
}

std::vector<std::string> FlagNames(uint32_t code) {
  std::vector<std::string> names;
  uint32_t named = 0;
  const uint32_t kind = code & EVENT_MASK;
  if (kind == EVENT_VIDEO) AppendNamedBits(code, kVideoChangeNames, &named, &names);
  if (kind == EVENT_AUDIO) AppendNamedBits(code, kAudioChangeNames, &named, &names);
  if (kind == EVENT_VIDEO || kind == EVENT_EVNT) {
    AppendNamedBits(code, kStatusNames, &named, &names);
  }
  const uint32_t unnamed = code & kFlagBits & ~named;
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
    if ((mask & (1u << index)) != 0) names.push_back(ServiceName(index));
  }
  return names;
}

std::string FourCCText(uint32_t code) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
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
