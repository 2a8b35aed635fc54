/*
 * Builds two HTML pages as strings from one recorder snapshot: a table of devices and a page for a
 * single device. StatusPage works out each device's state once, counts the states, filters and
 * sorts, then has Row and StateCell write the markup; DevicePage shares StateCell and the coverage
 * drawing. Ages, states and coverage are measured from the moment the snapshot was taken, and only
 * readiness uses the caller's clock. Text from outside goes through HtmlEscape or UrlEncode where
 * it is inserted, while the helpers' results are inserted as finished HTML.
 */
#include "status_page.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "coverage.h"
#include "device_state.h"
#include "fleet_report.h"
#include "page_text.h"
#include "readiness.h"
#include "recording/time_text.h"

namespace netsession::recorder {
namespace {

// Bounds the size of a device's page; segments beyond it are only counted in a closing line.
constexpr size_t kListedSegments = 500;
constexpr int64_t kWeekMicros = 7 * kDayMicros;

// The state selectors have to match the class names StateClass derives from StateName, so a
// renamed state loses its colour until the selector follows.
const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse}th,td{padding:.3em .6em;border-bottom:1px solid #ddd;"
    "text-align:left;vertical-align:top}td.n{text-align:right}small{color:#666}"
    ".state-recording{color:#176f2c;font-weight:bold}.state-offline,.state-disk-error,.error,"
    ".not-ready{color:#a31515;font-weight:bold}.state-dropping,.state-idle{color:#a35a00;"
    "font-weight:bold}.ready{color:#176f2c;font-weight:bold}"
    "tr.trouble{background:#fff4f2}svg.coverage{width:220px;height:12px;display:block;"
    "background:#eee}div.week svg.coverage{width:720px;height:18px}rect.recorded{fill:#3a9d4f}"
    "rect.gap{fill:#d9534f}rect.gap[data-reason=\"\"]{fill:#c8c8c8}rect.dropped{fill:#f0ad4e}"
    "form{margin:.8em 0}td.t,td.n,small{white-space:nowrap}";

// Live filtering and refresh; without it the page reloads itself and the form filters.
const char* kScript =
    "<script>\n"
    "const box=document.getElementById('filter');\n"
    "function apply(){const q=box.value.toLowerCase();"
    "for(const row of document.querySelectorAll('#devices tbody tr'))"
    "row.hidden=!row.dataset.name.toLowerCase().includes(q);}\n"
    "box.addEventListener('input',apply);\n"
    "async function refresh(){try{const url=new URL(location.href);"
    "url.searchParams.delete('filter');"
    "const page=new DOMParser().parseFromString(await (await fetch(url,{cache:'no-store'}))"
    ".text(),'text/html');"
    "for(const id of ['live','devices','fleet']){const old=document.getElementById(id);"
    "if(old)old.replaceWith(page.getElementById(id));}apply();}catch(e){}}\n"
    "setInterval(refresh,REFRESH_MS);\n"
    "</script>\n";

// A class attribute splits at spaces, so a state called "disk error" has to become the single
// class "state-disk-error".
std::string StateClass(DeviceState state) {
  std::string name = StateName(state);
  std::replace(name.begin(), name.end(), ' ', '-');
  return "state-" + name;
}

std::string Head(const std::string& title, bool refresh) {
  std::string head = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  // Inside noscript the reload applies only where scripts are off; elsewhere it would discard what
  // is being typed in the filter box.
  if (refresh) {
    head += "<noscript><meta http-equiv=\"refresh\" content=\"" +
            std::to_string(kStatusPageRefreshSeconds) + "\"></noscript>";
  }
  return head + "<title>" + HtmlEscape(title) + "</title><style>" + kStyle +
         "</style></head><body>\n";
}

// The table's times: the time of day for today's (UTC), the date and minute for older ones.
std::string When(int64_t micros, int64_t nowMicros) {
  // Zero stands for a moment that has not happened and would otherwise print as a date in 1970.
  if (micros == 0) return "never";
  const std::string full = UtcTime(micros);  // "2026-12-24 21:38:22 UTC"
  // The first ten characters are the date. On the same day the example above gives "21:38:22", on
  // another day "2026-12-24 21:38".
  if (full.compare(0, 10, UtcTime(nowMicros), 0, 10) == 0) return full.substr(11, 8);
  return full.substr(0, 16);
}

// Returns finished HTML that callers insert as it is, so the free text in it is escaped here. The
// class, the since line and the disk error are independent: a device can be online and show an
// error.
std::string StateCell(const DeviceStatus& device, DeviceState state, int64_t nowMicros) {
  std::string cell = "<span class=\"" + StateClass(state) + "\">" + StateName(state) + "</span>";
  if (device.sinceMicros != 0) {
    cell += "<br><small>" + std::string(device.online ? "online" : "offline") + " since " +
            When(device.sinceMicros, nowMicros) + "</small>";
  }
  if (!device.diskError.empty()) {
    cell += "<br><span class=\"error\">" + HtmlEscape(device.diskError) + "</span>";
  }
  return cell;
}

// `coverage` goes into the last cell unescaped and has to be HTML already; empty leaves the cell
// blank. The cells follow the order of the headings in StatusPage, so a column is added in both
// places.
std::string Row(const DeviceStatus& device, DeviceState state, int64_t nowMicros,
                const std::string& coverage) {
  // Percent-encoding keeps a slash, space or quote in a name from ending the path or the attribute
  // early.
  const std::string link = "/devices/" + UrlEncode(device.name);
  std::string failure = HtmlEscape(device.lastFailure);
  if (device.lastFailureMicros != 0) {
    failure += "<br><small>" + When(device.lastFailureMicros, nowMicros) + "</small>";
  }
  const std::string disk = HumanBytes(static_cast<double>(device.diskBytes));
  // Any state but recording tints the row, including idle ones.
  const bool trouble = state != DeviceState::kRecording;
  auto number = [](uint64_t value) { return "<td class=\"n\">" + std::to_string(value) + "</td>"; };
  // The page's script filters on data-name, so it holds the plain name, apart from the link and
  // host shown in the cell.
  return "<tr id=\"device-" + HtmlEscape(device.name) + "\" data-name=\"" +
         HtmlEscape(device.name) + "\" data-state=\"" + StateName(state) + "\"" +
         (trouble ? " class=\"trouble\"" : "") + "><td><a href=\"" + link + "\">" +
         HtmlEscape(device.name) + "</a><br><small>" + HtmlEscape(device.host) + ":" +
         std::to_string(device.port) + "</small></td><td>" + StateCell(device, state, nowMicros) +
         "</td><td class=\"t\">" + When(device.lastFrameMicros, nowMicros) +
         "</td><td class=\"n\">" + Format("%.1f", device.framesPerSecond) +
         "</td><td class=\"n\">" + BitRate(device.bitsPerSecond) + "</td>" +
         number(device.framesDroppedQueue + device.framesDroppedDisk) +
         number(device.framesSkipped) + number(device.reconnects) + number(device.failedAttempts) +
         "<td>" + failure + "</td><td class=\"n\">" + disk + "</td><td>" + coverage +
         "</td></tr>\n";
}

// Lists the states in the order of kDeviceStates, those with no device as 0, so the line keeps its
// shape between refreshes. `counts` covers the whole fleet of devices, not just the rows that pass
// the filter.
std::string Summary(const RecorderStatus& status, const std::map<DeviceState, size_t>& counts) {
  std::string summary = std::to_string(status.devices.size()) + " devices:";
  bool first = true;
  for (const DeviceState state : kDeviceStates) {
    const auto found = counts.find(state);
    // A state no device is in has no entry in the map; find reads that as 0 without adding one.
    const size_t count = found == counts.end() ? 0 : found->second;
    // Only the states some device is in stand out.
    // Appended piece by piece: g++ 12 at -O3 warns falsely on a chain of temporaries here.
    summary += first ? " " : ", ";
    summary += "<span class=\"count";
    if (count > 0) summary.append(" ").append(StateClass(state));
    summary.append("\" data-state=\"").append(StateName(state)).append("\">");
    summary.append(std::to_string(count)).append(" ").append(StateName(state)).append("</span>");
    first = false;
  }
  return summary;
}

std::string ReadinessLine(const RecorderStatus& status, int64_t nowMicros) {
  const Readiness readiness = ReadinessOf(status, nowMicros);
  if (readiness.ready) return "<p id=\"readiness\" class=\"ready\">Ready</p>\n";
  std::string line = "<p id=\"readiness\"><span class=\"not-ready\">Not ready</span>";
  for (const auto& reason : readiness.reasons) line += "<br>" + HtmlEscape(reason);
  return line + "</p>\n";
}

// An empty filter matches at the start of a name, so it hides no named device. The casts are
// needed because tolower is undefined for negative values, which bytes above 127 are where char is
// signed.
bool Matches(const std::string& name, const std::string& filter) {
  return std::search(name.begin(), name.end(), filter.begin(), filter.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         }) != name.end();
}

// The same window picks the spans and scales the drawing; different bounds would shift the bars
// against the time axis.
std::string Coverage(const std::vector<IndexEntry>& segments, const DeviceStatus& device,
                     int64_t from, int64_t to) {
  return CoverageSvg(CoverageOf(segments, device, from, to), from, to);
}

}  // namespace

std::string StatusPage(const RecorderStatus& status, int64_t nowMicros, const std::string& filter,
                       const SegmentsFn& segments) {
  std::vector<std::pair<DeviceState, const DeviceStatus*>> devices;
  std::map<DeviceState, size_t> counts;
  // Counting comes before filtering, so the summary stays the same whatever the filter. The
  // pointers kept here refer into `status`, which outlives them.
  for (const auto& device : status.devices) {
    const DeviceState state = StateOf(device, status.takenMicros);
    ++counts[state];
    if (Matches(device.name, filter)) devices.emplace_back(state, &device);
  }
  // The order of DeviceState's enumerators decides which states come first, so reordering them
  // reorders the page. Names break ties, and equal names keep the snapshot's order.
  std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->name < b.second->name;
  });
  // The filter form stands outside the "live" block, which the script replaces at each refresh, so
  // the typed text and the focus survive.
  std::string page = Head("netsession-recorder", true) +
                     "<h1>netsession-recorder</h1>\n<div id=\"live\"><p id=\"summary\">" +
                     Summary(status, counts) + "</p>\n" + ReadinessLine(status, nowMicros) +
                     "<p><small>Times are UTC. Shard " + std::to_string(status.shardIndex) + "/" +
                     std::to_string(status.shardCount) + "; " +
                     HumanBytes(static_cast<double>(status.diskBytes)) +
                     " on disk; running since " + UtcTime(status.startedMicros) + "; updated " +
                     UtcTime(status.takenMicros) + "</small></p></div>\n" +
                     "<form method=\"get\" action=\"/\"><label>Name <input id=\"filter\" "
                     "name=\"filter\" type=\"search\" value=\"" +
                     HtmlEscape(filter) +
                     "\"></label> <button type=\"submit\">Filter</button></form>\n"
                     "<table id=\"devices\"><thead><tr><th>Device</th><th>State</th>"
                     "<th>Last frame</th><th>Frames/s</th><th>Bit rate</th><th>Dropped</th>"
                     "<th>Skipped</th><th>Reconnects</th><th>Failed attempts</th>"
                     "<th>Last failure</th><th>Disk use</th><th>Last 24 hours</th></tr></thead>"
                     "<tbody>\n";
  // Coverage ends when the snapshot was taken; a later end would show the time since then as if
  // nothing had been recorded.
  const int64_t to = status.takenMicros;
  for (const auto& [state, device] : devices) {
    // Segments are looked up only for rows that passed the filter, so hidden devices cost no
    // lookup. No function or no entries leaves the coverage cell empty.
    const IndexCache::Entries entries = segments ? segments(device->name) : nullptr;
    const std::string coverage = entries ? Coverage(*entries, *device, to - kDayMicros, to) : "";
    page += Row(*device, state, to, coverage);
  }
  std::string script = kScript;
  // Ten is the length of the placeholder, and 2 seconds become 2000 milliseconds. The placeholder
  // has to stay in kScript: replace throws when find does not meet it.
  script.replace(script.find("REFRESH_MS"), 10, std::to_string(kStatusPageRefreshSeconds * 1000));
  page += "</tbody></table>\n";
  if (status.fleet) page += FleetSection(*status.fleet);
  // Placed after the form, since the script looks up the filter box as soon as it runs.
  page += script;
  page += "</body></html>\n";
  return page;
}

// A still page: it has no script and does not reload, so a long segment list stays put while it is
// read. `segments` has to run from oldest to newest, as the list below is walked from its end.
std::string DevicePage(const RecorderStatus& status, const DeviceStatus& device,
                       const std::vector<IndexEntry>& segments) {
  const int64_t to = status.takenMicros;
  const DeviceState state = StateOf(device, to);
  std::string page = Head(device.name + " - netsession-recorder", false) + "<p><a href=\"/\">" +
                     "All devices</a></p>\n<h1>" + HtmlEscape(device.name) + "</h1>\n<p>" +
                     StateCell(device, state, to) + "</p>\n<h2>Last 24 hours</h2>\n" +
                     Coverage(segments, device, to - kDayMicros, to) + "\n<h2>Last 7 days</h2>\n" +
                     "<div class=\"week\">" + Coverage(segments, device, to - kWeekMicros, to) +
                     "</div>\n<h2>Segments</h2>\n<p><small>Each link downloads the segment's "
                     "time range with the API token: <code>curl -H 'Authorization: Bearer "
                     "TOKEN' -o FILE URL</code>.</small></p>\n<table id=\"segments\"><thead><tr>"
                     "<th>From</th><th>To</th><th>Frames</th><th>Size</th><th>File</th></tr>"
                     "</thead><tbody>\n";
  const std::string base = "/api/devices/" + UrlEncode(device.name) + "/recording?from=";
  size_t listed = 0;
  // Walking backwards makes the cap drop the oldest segments rather than the newest.
  for (auto it = segments.rbegin(); it != segments.rend() && listed < kListedSegments;
       ++it, ++listed) {
    // One microsecond is added so that the segment's last moment lies before the end of the range,
    // not on it: 5000000 becomes 5000001.
    const std::string url = base + UrlEncode(recording::UtcText(it->firstMicros)) +
                            "&to=" + UrlEncode(recording::UtcText(it->lastMicros + 1));
    // The URL is escaped once more as HTML because it holds an ampersand between its two
    // parameters.
    page += "<tr><td>" + UtcTime(it->firstMicros) + "</td><td>" + UtcTime(it->lastMicros) +
            "</td><td class=\"n\">" + std::to_string(it->frames) + "</td><td class=\"n\">" +
            HumanBytes(static_cast<double>(it->bytes)) + "</td><td><a href=\"" + HtmlEscape(url) +
            "\">" + HtmlEscape(it->file) + "</a></td></tr>\n";
  }
  page += "</tbody></table>\n";
  // With 620 segments 500 are listed and 120 reported here; with 500 or fewer the line is left
  // out.
  if (segments.size() > listed) {
    page += "<p><small>" + std::to_string(segments.size() - listed) +
            " older segments not listed.</small></p>\n";
  }
  return page + "</body></html>\n";
}

}  // namespace netsession::recorder
