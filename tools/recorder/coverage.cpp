/*
 * Works out for one device which parts of a time window were recorded, and draws them as an SVG
 * bar. CoverageOf merges the indexed segments and the one being written into intervals, fills the
 * space between them with gaps that carry the reasons from the device's outages, and adds the
 * drops on top. CoverageSvg then turns each span into a rectangle in the order it is given. Times
 * are in microseconds throughout.
 */
#include "coverage.h"

#include <algorithm>

#include "page_text.h"
#include "recording/time_text.h"
#include "segment_names.h"

namespace netsession::recorder {
namespace {

using Kind = CoverageSpan::Kind;

// Segments follow each other a frame apart; below this a break is not a gap worth showing.
constexpr int64_t kMinGapMicros = 2000000;
constexpr size_t kMaxReasons = 3;
// The bar's drawing units across the window; drops narrower than one unit still show.
constexpr double kBarUnits = 1000;

struct Interval {
  int64_t from;
  int64_t to;
};

// Returns the recorded intervals in order of time, with breaks of up to `join` closed.
std::vector<Interval> Recorded(const std::vector<IndexEntry>& segments, const DeviceStatus& device,
                               int64_t from, int64_t to, int64_t join) {
  std::vector<Interval> intervals;
  for (const auto& entry : segments) {
    if (entry.lastMicros >= from && entry.firstMicros < to) {
      intervals.push_back({entry.firstMicros, entry.lastMicros});
    }
  }
  // The open segment is taken from the device's status. The max keeps its interval from running
  // backwards when the last frame is older than the segment's start.
  if (const auto start = SegmentStartMicros(device.segment)) {
    intervals.push_back({*start, std::max(*start, device.lastFrameMicros)});
  }
  // The merge below compares with the last interval only, so it depends on this order.
  std::sort(intervals.begin(), intervals.end(),
            [](const Interval& a, const Interval& b) { return a.from < b.from; });
  std::vector<Interval> merged;
  for (const auto& interval : intervals) {
    const Interval clipped{std::max(interval.from, from), std::min(interval.to, to)};
    if (!merged.empty() && clipped.from - merged.back().to <= join) {
      // An interval can lie inside the one before it; without the max it would shorten it.
      merged.back().to = std::max(merged.back().to, clipped.to);
    } else {
      merged.push_back(clipped);
    }
  }
  return merged;
}

// Lists the outages that overlap the gap, each text once, in the order of device.outages. With
// five different texts, three are shown, followed by "; ...".
std::string Reasons(const DeviceStatus& device, const Interval& gap, int64_t windowEnd) {
  std::vector<std::string> reasons;
  for (const auto& outage : device.outages) {
    // An end of 0 marks an outage that is still going on; it counts up to the end of the window.
    const int64_t end = outage.toMicros == 0 ? windowEnd : outage.toMicros;
    // Touching is not overlapping: an outage that ends exactly where the gap starts is left out.
    if (outage.fromMicros >= gap.to || end <= gap.from) continue;
    const std::string text = outage.kind == OutageKind::kOffline ? "offline: " + outage.reason
                             : outage.kind == OutageKind::kDiskError
                                 ? "disk error: " + outage.reason
                                 : "dropped: " + outage.reason;
    if (std::find(reasons.begin(), reasons.end(), text) == reasons.end()) reasons.push_back(text);
  }
  std::string joined;
  for (size_t i = 0; i < reasons.size() && i < kMaxReasons; ++i) {
    joined += (i == 0 ? "" : "; ") + reasons[i];
  }
  if (reasons.size() > kMaxReasons) joined += "; ...";
  return joined;
}

const char* ClassOf(Kind kind) {
  switch (kind) {
    case Kind::kRecorded:
      return "recorded";
    case Kind::kGap:
      return "gap";
    case Kind::kDropped:
      return "dropped";
  }
  return "";
}

}  // namespace

std::vector<CoverageSpan> CoverageOf(const std::vector<IndexEntry>& segments,
                                     const DeviceStatus& device, int64_t fromMicros,
                                     int64_t toMicros) {
  // The threshold grows with the window: a day gives 86400 s / 2000 = 43.2 s, while an hour would
  // give 1.8 s and so gets the minimum of 2 s.
  const int64_t join = std::max(kMinGapMicros, (toMicros - fromMicros) / 2000);
  std::vector<CoverageSpan> spans;
  int64_t cursor = fromMicros;
  // A break too short to show belongs to the recorded span before or after it.
  auto recorded = [&](int64_t from, int64_t to) {
    if (!spans.empty() && spans.back().kind == Kind::kRecorded) {
      spans.back().toMicros = to;
    } else {
      spans.push_back({Kind::kRecorded, from, to, ""});
    }
  };
  for (const auto& interval : Recorded(segments, device, fromMicros, toMicros, join)) {
    const bool gap = interval.from - cursor > join;
    if (gap) {
      spans.push_back(
          {Kind::kGap, cursor, interval.from, Reasons(device, {cursor, interval.from}, toMicros)});
    }
    // With no gap to show, the span starts at the cursor, so a short break at the start of the
    // window counts as recorded.
    recorded(gap ? interval.from : cursor, interval.to);
    cursor = interval.to;
  }
  // A short rest at the end goes to the last span. If there is no span yet, the window is one gap,
  // however short it is.
  if (toMicros - cursor > join || spans.empty()) {
    spans.push_back({Kind::kGap, cursor, toMicros, Reasons(device, {cursor, toMicros}, toMicros)});
  } else {
    spans.back().toMicros = toMicros;
  }
  // Drops come last because SVG paints later shapes over earlier ones, and they may lie within
  // recorded time. The list as a whole is therefore not sorted by time.
  for (const auto& outage : device.outages) {
    if (outage.kind != OutageKind::kDropped || outage.toMicros < fromMicros ||
        outage.fromMicros >= toMicros) {
      continue;
    }
    spans.push_back({Kind::kDropped, std::max(outage.fromMicros, fromMicros),
                     std::min(outage.toMicros, toMicros), outage.reason});
  }
  return spans;
}

std::string CoverageSvg(const std::vector<CoverageSpan>& spans, int64_t fromMicros,
                        int64_t toMicros) {
  // The window must not be empty, since its length is the divisor. For one hour, a span of 36 s is
  // 10 units wide.
  const double scale = kBarUnits / static_cast<double>(toMicros - fromMicros);
  std::string svg =
      "<svg class=\"coverage\" viewBox=\"0 0 1000 10\" preserveAspectRatio=\"none\" "
      "role=\"img\" data-from=\"" +
      recording::UtcText(fromMicros) + "\" data-to=\"" + recording::UtcText(toMicros) + "\">";
  for (const auto& span : spans) {
    const double x = static_cast<double>(span.fromMicros - fromMicros) * scale;
    // In a one-hour window a drop of 1 s would be 0.28 units wide; it is widened to 2.
    const double width = std::max(static_cast<double>(span.toMicros - span.fromMicros) * scale,
                                  span.kind == Kind::kDropped ? 2.0 : 0.0);
    const std::string what = span.kind == Kind::kRecorded ? "recorded"
                             : span.reason.empty()        ? "not recorded"
                                                          : span.reason;
    svg += "<rect class=\"" + std::string(ClassOf(span.kind)) + "\" x=\"" + Format("%.2f", x) +
           "\" y=\"0\" width=\"" + Format("%.2f", width) + "\" height=\"10\" data-from=\"" +
           recording::UtcText(span.fromMicros) + "\" data-to=\"" +
           recording::UtcText(span.toMicros) + "\" data-reason=\"" + HtmlEscape(span.reason) +
           "\"><title>" + UtcTime(span.fromMicros) + " to " + UtcTime(span.toMicros) + ": " +
           HtmlEscape(what) + "</title></rect>";
  }
  return svg + "</svg>";
}

}  // namespace netsession::recorder
