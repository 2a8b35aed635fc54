/*
 * Turns one FleetStatus snapshot into three texts: JSON, metrics and a section of HTML. The
 * functions share no state and read nothing but the snapshot they are given, so texts made from
 * the same snapshot agree with each other. Names and errors are escaped for HTML here, while the
 * JSON keeps them as they are and leaves the quoting to the library.
 */
#include "fleet_report.h"

#include "page_text.h"

namespace netsession::recorder {

nlohmann::ordered_json FleetJson(const FleetStatus& fleet) {
  // Made as an array from the start, so that a fleet without members gives [] and not null.
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  for (const auto& member : fleet.members) {
    members.push_back({{"name", member.name}, {"sinceMicros", member.sinceMicros}});
  }
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const auto& device : fleet.devices) {
    devices.push_back(
        {{"name", device.device}, {"member", device.member}, {"sinceMicros", device.sinceMicros}});
  }
  // The library reads a list of pairs that each begin with a string as an object, and ordered_json
  // keeps the keys in the order written here.
  return {
      {"member", fleet.member},
      {"leaseSeconds", fleet.leaseSeconds},
      {"etcdReachable", fleet.etcdReachable},
      {"etcdError", fleet.etcdError},
      {"recording", fleet.recording},
      {"ownershipChanges", fleet.ownershipChanges},
      {"members", members},
      {"devices", devices},
  };
}

std::string FleetMetricsText(const FleetStatus& fleet) {
  // Each later block opens with the line break that ends the value before it, and the last value
  // brings its own. With two members the first value line reads "netsession_recorder_fleet_members
  // 2".
  return "# HELP netsession_recorder_fleet_members Live members of the fleet, as etcd last said\n"
         "# TYPE netsession_recorder_fleet_members gauge\n"
         "netsession_recorder_fleet_members " +
         std::to_string(fleet.members.size()) +
         "\n# HELP netsession_recorder_fleet_etcd_reachable 1 while etcd answers\n"
         "# TYPE netsession_recorder_fleet_etcd_reachable gauge\n"
         "netsession_recorder_fleet_etcd_reachable " +
         std::to_string(fleet.etcdReachable ? 1 : 0) +
         "\n# HELP netsession_recorder_fleet_ownership_changes_total Devices this member "
         "started or stopped recording\n"
         "# TYPE netsession_recorder_fleet_ownership_changes_total counter\n"
         "netsession_recorder_fleet_ownership_changes_total " +
         std::to_string(fleet.ownershipChanges) + "\n";
}

std::string FleetSection(const FleetStatus& fleet) {
  std::string html = "<div id=\"fleet\"><h2>Fleet</h2>\n<p>This recorder is <b>" +
                     HtmlEscape(fleet.member) + "</b>, recording " +
                     std::to_string(fleet.recording) + " devices; lease " +
                     std::to_string(fleet.leaseSeconds) + " s; ";
  // The error text is shown only while etcd is unreachable; FleetJson passes it on in both cases.
  html += fleet.etcdReachable
              ? std::string("etcd answers.")
              : "<span class=\"error\">etcd unreachable: " + HtmlEscape(fleet.etcdError) +
                    "; recording what it had, claiming nothing new</span>";
  html +=
      "</p>\n<table id=\"fleet-members\"><thead><tr><th>Member</th><th>Since</th></tr>"
      "</thead><tbody>\n";
  for (const auto& member : fleet.members) {
    html += "<tr><td>" + HtmlEscape(member.name) + "</td><td>" + UtcTime(member.sinceMicros) +
            "</td></tr>\n";
  }
  html +=
      "</tbody></table>\n<table id=\"fleet-devices\"><thead><tr><th>Device</th>"
      "<th>Recorded by</th><th>Since</th></tr></thead><tbody>\n";
  for (const auto& device : fleet.devices) {
    // An empty member means that nobody holds the device. Its time is then left blank, since the
    // default of 0 would be shown as a date in 1970.
    const bool held = !device.member.empty();
    html += "<tr><td>" + HtmlEscape(device.device) + "</td><td>" +
            (held ? HtmlEscape(device.member) : std::string("<span class=\"error\">none</span>")) +
            "</td><td>" + (held ? UtcTime(device.sinceMicros) : std::string()) + "</td></tr>\n";
  }
  return html + "</tbody></table></div>\n";
}

}  // namespace netsession::recorder
