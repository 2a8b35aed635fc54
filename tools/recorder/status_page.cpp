#include "status_page.h"

#include "fleet_report.h"

#include <cstdio>
#include <ctime>

namespace netsession::recorder {
namespace {

std::string Escape(const std::string& text) {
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

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string BitRate(double bits) {
  if (bits >= 1e6) return Format("%.1f Mbit/s", bits / 1e6);
  if (bits >= 1e3) return Format("%.0f kbit/s", bits / 1e3);
  return Format("%.0f bit/s", bits);
}

const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse}th,td{padding:.3em .7em;border-bottom:1px solid #ddd;"
    "text-align:left}td.n{text-align:right}.online{color:#176f2c;font-weight:bold}"
    ".offline{color:#a31515;font-weight:bold}.error{color:#a31515}small{color:#666}";

std::string Row(const DeviceStatus& device) {
  std::string state = device.online ? "<span class=\"online\">online</span>"
                                    : "<span class=\"offline\">offline</span>";
  if (device.sinceMicros != 0)
    state += "<br><small>since " + UtcTime(device.sinceMicros) + "</small>";
  std::string disk = HumanBytes(static_cast<double>(device.diskBytes));
  if (!device.diskError.empty()) {
    disk += "<br><span class=\"error\">disk error: " + Escape(device.diskError) + "</span>";
  }
  std::string failure = Escape(device.lastFailure);
  if (device.lastFailureMicros != 0) {
    failure += "<br><small>" + UtcTime(device.lastFailureMicros) + "</small>";
  }
  return "<tr id=\"device-" + Escape(device.name) + "\"><td>" + Escape(device.name) +
         "<br><small>" + Escape(device.host) + ":" + std::to_string(device.port) +
         "</small></td><td>" + state + "</td><td>" +
         (device.segment.empty() ? "none" : Escape(device.segment)) + "</td><td class=\"n\">" +
         Format("%.1f", device.framesPerSecond) + "</td><td class=\"n\">" +
         BitRate(device.bitsPerSecond) + "</td><td class=\"n\">" +
         std::to_string(device.reconnects) + "</td><td>" + failure + "</td><td class=\"n\">" +
         disk + "</td></tr>\n";
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
  return Escape(text);
}

std::string HumanBytes(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(units)) {
    bytes /= 1024;
    ++unit;
  }
  return Format(unit == 0 ? "%.0f " : "%.1f ", bytes) + units[unit];
}

std::string UtcTime(int64_t micros) {
  const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string StatusPage(const RecorderStatus& status) {
  size_t online = 0;
  for (const auto& device : status.devices) online += device.online ? 1 : 0;
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"" +
      std::to_string(kStatusPageRefreshSeconds) + "\"><title>netsession-recorder</title><style>" +
      kStyle + "</style></head><body>\n<h1>netsession-recorder</h1>\n<p id=\"summary\">" +
      std::to_string(online) + " of " + std::to_string(status.devices.size()) +
      " devices online; shard " + std::to_string(status.shardIndex) + "/" +
      std::to_string(status.shardCount) + "; " + HumanBytes(static_cast<double>(status.diskBytes)) +
      " on disk; running since " + UtcTime(status.startedMicros) + "; updated " +
      UtcTime(status.takenMicros) +
      "</p>\n<table><thead><tr><th>Device</th><th>State</th><th>Segment</th><th>Frames/s</th>"
      "<th>Bit rate</th><th>Reconnects</th><th>Last failure</th><th>Disk use</th></tr></thead>"
      "<tbody>\n";
  for (const auto& device : status.devices) page += Row(device);
  page += "</tbody></table>\n";
  if (status.fleet) page += FleetSection(*status.fleet);
  page += "</body></html>\n";
  return page;
}

}  // namespace netsession::recorder
