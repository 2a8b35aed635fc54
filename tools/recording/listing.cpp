/*
 * Turns a finished scan into the indented text block shown for one recording. Describe builds it
 * from top to bottom and leaves out lines whose values would mean nothing, such as times without
 * records or group ids without video.
 */
#include "listing.h"

#include <cstdio>

#include "netsession.h"
#include "recording/time_text.h"

namespace netsession::recording_tool {
namespace {

// The device kind of the login reply's block: four characters, dots for the unprintable.
std::string DeviceKind(const recording::Header& header) {
  std::string kind;
  for (uint32_t i = 0; i < 4; ++i) {
    // The bytes 41 00 42 7F (hex) give "A.B.", so the text is always four printable characters.
    const uint8_t c = header.deviceInfo[NETSESSION_INFO_DEVICE_KIND + i];
    kind += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
  }
  return kind;
}

std::string Seconds(int64_t micros) {
  // Even the largest int64_t gives 13 digits before the point, so the text fits. 1234567 becomes
  // "1.235 s".
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(micros) / 1e6);
  return text;
}

std::string RecordsLine(const Scan& scan) {
  const recording::Summary& s = scan.summary;
  std::string line = "  records " + std::to_string(s.records) + ", " +
                     std::to_string(s.messageBytes) + " message bytes, " +
                     std::to_string(scan.loginReplies) + " login replies, " +
                     std::to_string(s.videoFrames) + " video frames";
  // Without video frames there are no first and last group ids to show.
  if (s.videoFrames > 0) {
    line += " in " + std::to_string(scan.groups) + " groups (ids " +
            std::to_string(s.firstGroupId) + " to " + std::to_string(s.lastGroupId) + ")";
  }
  return line + "\n";
}

}  // namespace

std::string Describe(const std::string& path, const Scan& scan) {
  // Nothing but the problem is printed here, as an unopened file has no header or counts to
  // describe.
  if (!scan.opened) return path + "\n  unreadable: " + scan.problem + "\n";
  const recording::Header& h = scan.header;
  const recording::Summary& s = scan.summary;
  std::string text = path + "\n";
  text += "  device \"" + h.deviceName + "\" at " + h.host + ":" + std::to_string(h.port) +
          ", user \"" + h.user + "\", kind " + DeviceKind(h) + "\n";
  text += "  format " + std::to_string(h.version) + ", created " +
          recording::UtcText(h.createdMicros) + ", " + std::to_string(scan.fileBytes) + " bytes\n";
  text += RecordsLine(scan);
  // The span runs from first to last record, so a single record gives "0.000 s".
  if (s.records > 0) {
    text += "  from " + recording::UtcText(s.firstMicros) + " to " +
            recording::UtcText(s.lastMicros) + " (" + Seconds(s.lastMicros - s.firstMicros) + ")\n";
  }
  // A file that opened but has a problem still lists the counts gathered by the scan, with the
  // problem as its last line.
  text += scan.problem.empty() ? "  whole\n" : "  problem: " + scan.problem + "\n";
  return text;
}

}  // namespace netsession::recording_tool
