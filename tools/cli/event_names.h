// Names of the library's event codes, change and status flags, services and four-character
// codes, as the CLI prints them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace netsession::cli {

// "EVENT_VIDEO"; an unknown top byte gives "EVENT_0x0B".
std::string EventName(uint32_t code);

// The names of the flag bits in `code`, change flags first, in bit order: VIDEO_*_CHANGED
// for video, AUDIO_*_CHANGED for audio, STATUS_* for video and EVNT. A bit with no name
// for this event is listed as its hexadecimal value, so nothing is hidden.
std::vector<std::string> FlagNames(uint32_t code);

// "talk" for service 2, "service<i>" for the others.
std::string ServiceName(int index);
// Services whose bit is set in `mask`, by name, in bit order.
std::vector<std::string> ServiceNames(uint32_t mask);

// A four-character code as its characters when they are printable ASCII, else "0x4C525443".
std::string FourCCText(uint32_t code);

// "0x02000800".
std::string HexWord(uint32_t value);

}  // namespace netsession::cli
