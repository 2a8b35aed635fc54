/*
 * Turns one status snapshot into the text a Prometheus scrape reads. A table pairs each per-device
 * metric with a function that picks its number out of a device's status. The outer loop walks the
 * table and the inner one the devices, which keeps a metric's samples together under its HELP and
 * TYPE lines, as the format asks. Totals without a label follow, then readiness worked out from
 * the same snapshot, and last the fleet's text.
 */
#include "metrics.h"

#include <cstdint>
#include <functional>
#include <sstream>

#include "fleet_report.h"
#include "readiness.h"

namespace netsession::recorder {
namespace {

// Label values escape backslash, quote and line feed.
std::string Label(const std::string& value) {
  // A line feed is replaced by a backslash and an n, not merely prefixed, because a raw one would
  // end the sample line. The other two keep their character behind a backslash: cam"1 becomes
  // cam\"1.
  std::string escaped;
  for (const char c : value) {
    if (c == '\\' || c == '"') escaped += '\\';
    if (c == '\n') {
      escaped += "\\n";
      continue;
    }
    escaped += c;
  }
  return escaped;
}

// One row of the metric table. `value` returns a double whatever the field's type, so flags,
// counts and rates all print through the same loop.
struct Family {
  const char* name;
  const char* type;
  const char* help;
  std::function<double(const DeviceStatus&)> value;
};

// Spells out the conversion from integer fields; a double holds whole numbers exactly up to 2^53.
template <typename T>
double D(T value) {
  return static_cast<double>(value);
}

}  // namespace

std::string MetricsText(const RecorderStatus& status, int64_t nowMicros) {
  // A further per-device metric needs only a row here. The type follows how the number moves:
  // counts that only rise are counters, while the bytes on disk are a gauge because deleting old
  // segments lowers them.
  const Family families[] = {
      {"netsession_recorder_device_online", "gauge", "1 while the device is logged in",
       [](const DeviceStatus& d) { return d.online ? 1.0 : 0.0; }},
      {"netsession_recorder_device_reconnects_total", "counter", "Logins after the first",
       [](const DeviceStatus& d) { return D(d.reconnects); }},
      {"netsession_recorder_device_idle_disconnects_total", "counter",
       "Connections ended because no video came for the idle time-out",
       [](const DeviceStatus& d) { return D(d.idleDisconnects); }},
      {"netsession_recorder_device_failed_attempts_total", "counter",
       "Connections and logins that failed, and connections that ended in a failure",
       [](const DeviceStatus& d) { return D(d.failedAttempts); }},
      {"netsession_recorder_frames_received_total", "counter", "Video frames received",
       [](const DeviceStatus& d) { return D(d.framesReceived); }},
      {"netsession_recorder_frames_written_total", "counter", "Video frames written to segments",
       [](const DeviceStatus& d) { return D(d.framesWritten); }},
      {"netsession_recorder_frames_dropped_queue_total", "counter",
       "Video frames dropped because the write queue was full",
       [](const DeviceStatus& d) { return D(d.framesDroppedQueue); }},
      {"netsession_recorder_frames_dropped_disk_total", "counter", "Video frames the disk refused",
       [](const DeviceStatus& d) { return D(d.framesDroppedDisk); }},
      {"netsession_recorder_frames_skipped_total", "counter",
       "Video frames not recorded while waiting for a frame-group start",
       [](const DeviceStatus& d) { return D(d.framesSkipped); }},
      {"netsession_recorder_received_bytes_total", "counter", "Bytes of messages received",
       [](const DeviceStatus& d) { return D(d.bytesReceived); }},
      {"netsession_recorder_frames_per_second", "gauge", "Video frames per second, recently",
       [](const DeviceStatus& d) { return d.framesPerSecond; }},
      {"netsession_recorder_bits_per_second", "gauge", "Received bits per second, recently",
       [](const DeviceStatus& d) { return d.bitsPerSecond; }},
      {"netsession_recorder_segments_closed_total", "counter", "Segments closed since start",
       [](const DeviceStatus& d) { return D(d.segmentsClosed); }},
      {"netsession_recorder_disk_bytes", "gauge", "Bytes of the device's segments on disk",
       [](const DeviceStatus& d) { return D(d.diskBytes); }},
      {"netsession_recorder_disk_error", "gauge", "1 while the disk refuses the device's data",
       [](const DeviceStatus& d) { return d.diskError.empty() ? 0.0 : 1.0; }},
  };
  std::ostringstream out;
  // With the stream's default of 6 digits, 1234567 would print as 1.23457e+06, and a large counter
  // would seem to stand still between scrapes. With 15 digits, whole numbers below 10^15 print in
  // full.
  out.precision(15);
  // The HELP and TYPE lines are written even when there are no devices, so the list of metrics
  // stays the same.
  for (const auto& family : families) {
    out << "# HELP " << family.name << ' ' << family.help << '\n';
    out << "# TYPE " << family.name << ' ' << family.type << '\n';
    for (const auto& device : status.devices) {
      out << family.name << "{device=\"" << Label(device.name) << "\"} " << family.value(device)
          << '\n';
    }
  }
  out << "# HELP netsession_recorder_devices Devices this recorder records\n"
      << "# TYPE netsession_recorder_devices gauge\n"
      << "netsession_recorder_devices " << status.devices.size() << '\n'
      << "# HELP netsession_recorder_total_disk_bytes Bytes of every segment on disk\n"
      << "# TYPE netsession_recorder_total_disk_bytes gauge\n"
      << "netsession_recorder_total_disk_bytes " << status.diskBytes << '\n'
      << "# HELP netsession_recorder_ready 1 while /readyz answers ready\n"
      << "# TYPE netsession_recorder_ready gauge\n"
      << "netsession_recorder_ready " << (ReadinessOf(status, nowMicros).ready ? 1 : 0) << '\n';
  // A recorder outside a fleet leaves these metrics out instead of reporting zeros.
  if (status.fleet) out << FleetMetricsText(*status.fleet);
  return out.str();
}

}  // namespace netsession::recorder
