/*
 * Prints one scenario as a description, a Markdown table of medians per host, and verdicts on the
 * targets that apply to its letter. Table figures are medians within one host, whereas comparisons
 * between hosts go through MedianRatio, which pairs the runs by repetition. The verdicts find
 * hosts by position, so the order of runs.hosts must match the index constants.
 */
#include "many_report.h"

#include <cstdio>
#include <functional>

#include "statistics.h"

namespace bench {

namespace {

// Positions in runs.hosts. Scenarios a and b need at least the first two; the per-session loop may
// be absent and is tested for before use.
constexpr size_t kGroup = 0;
constexpr size_t kEpoll = 1;
constexpr size_t kSessionLoop = 2;
constexpr double kMostCpuOverEpoll = 1.10;
constexpr double kLeastGainOverSessionLoop = 10;
constexpr double kMostP99Ms = 5;

using Figure = std::function<double(const RunResult&)>;

double MedianOf(const HostRuns& host, const Figure& figure) {
  std::vector<double> values;
  for (const RunResult& run : host.runs) values.push_back(figure(run));
  return Median(values);
}

// The median over the repetitions of a figure of `subject` over the same of `reference`,
// each pair measured moments apart.
double MedianRatio(const ScenarioRuns& runs, size_t subject, size_t reference,
                   const Figure& figure) {
  // The ratio is taken per repetition and the median afterwards, so that a disturbance shared by a
  // pair cancels out. For 12, 20, 11 over 10, 20, 10 the ratios are 1.2, 1.0 and 1.1, giving 1.1,
  // where the ratio of the medians would be 1.2.
  std::vector<double> ratios;
  const auto& a = runs.hosts[subject].runs;
  const auto& b = runs.hosts[reference].runs;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Repetitions without a partner are ignored, and so are those whose reference is zero, which
    // cannot be divided by.
    if (figure(b[i]) > 0) ratios.push_back(figure(a[i]) / figure(b[i]));
  }
  return Median(ratios);
}

std::string Fixed(double value, int decimals) {
  char text[32];
  // Text longer than 31 characters is cut to fit rather than written past the buffer.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Describe(const Scenario& s) {
  std::string text = "(" + std::string(1, s.letter) + ") " + s.title + ": " +
                     std::to_string(s.sessions()) + " sessions, " + std::to_string(s.streaming) +
                     " streaming " + std::to_string(kStreamFps) + " frames/s of " +
                     std::to_string(kFramePayload / 1024) + " KiB";
  if (s.idle > 0) text += ", " + std::to_string(s.idle) + " online and idle";
  if (s.deadNeverAccepting + s.deadSilent > 0) {
    text += ", " + std::to_string(s.deadNeverAccepting) + " on a device that never accepts, " +
            std::to_string(s.deadSilent) + " on one that never answers the login";
  }
  return text + ". Measured for " + Fixed(s.measureSeconds, 1) + " s, from " +
         Fixed(s.warmupSeconds, 1) + " s after every live session is online.";
}

// Each cell is the median of its own figure, so one row can combine values from different runs.
// The heading, the alignment line and the row below must keep the same 13 columns in the same
// order.
void PrintRows(const ScenarioRuns& runs, std::ostream& out) {
  out << "| host | CPU (share of a core) | CPU µs/frame | frames/s | keep-alive answers/s | "
         "delay p50 ms | p99 ms | max ms | missing frames | lost links | dead devices' "
         "failures | all online after s | resident KiB/session |\n"
         "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const HostRuns& host : runs.hosts) {
    const auto m = [&](const Figure& figure) { return MedianOf(host, figure); };
    // The share is a fraction of one core: 0.0345 is printed as 3.45 %.
    out << "| " << host.name << " | " << Fixed(100 * m([](auto& r) { return r.cpuShare; }), 2)
        << " % | " << Fixed(m([](auto& r) { return r.cpuMicrosPerFrame; }), 2) << " | "
        << Fixed(m([](auto& r) { return r.framesPerSecond; }), 0) << " | "
        << Fixed(m([](auto& r) { return r.keepAliveAnswersPerSecond; }), 0) << " | "
        << Fixed(m([](auto& r) { return r.delays.p50Ms; }), 3) << " | "
        << Fixed(m([](auto& r) { return r.delays.p99Ms; }), 3) << " | "
        << Fixed(m([](auto& r) { return r.delays.maxMs; }), 1) << " | "
        << Fixed(m([](auto& r) { return static_cast<double>(r.delays.missing); }), 0) << " | "
        << Fixed(m([](auto& r) { return static_cast<double>(r.lostLinks); }), 0) << " | "
        << Fixed(m([](auto& r) { return static_cast<double>(r.deadFailures); }), 0) << " | "
        << Fixed(m([](auto& r) { return r.allOnlineSeconds; }), 2) << " | "
        << Fixed(m([](auto& r) { return r.residentKiBPerSession; }), 1) << " |\n";
  }
}

std::string Verdict(bool met) {
  return met ? "met" : "MISSED";
}

void PrintTargets(const ScenarioRuns& runs, std::ostream& out) {
  const Scenario& s = runs.scenario;
  const Figure share = [](const RunResult& r) { return r.cpuShare; };
  const Figure perFrame = [](const RunResult& r) { return r.cpuMicrosPerFrame; };
  if (s.letter == 'a' || s.letter == 'b') {
    // Scenario a compares total CPU share, scenario b CPU time per frame.
    const Figure& figure = s.letter == 'a' ? share : perFrame;
    const double ratio = MedianRatio(runs, kGroup, kEpoll, figure);
    // The verdict uses the unrounded ratio, so 1.104 is printed as 1.10 and still counts as
    // missed.
    out << "- Group's CPU " << (s.letter == 'a' ? "time" : "time per frame")
        << " over the hand-written epoll client's: " << Fixed(ratio, 2) << " (target at most "
        << Fixed(kMostCpuOverEpoll, 2) << ": " << Verdict(ratio <= kMostCpuOverEpoll) << ").\n";
  }
  if (s.letter == 'a' && runs.hosts.size() > kSessionLoop) {
    // The group is the divisor here, so a larger figure is better: a loop using 45 % of a core
    // against the group's 3 % gives 15, which meets the target.
    const double gain = MedianRatio(runs, kSessionLoop, kGroup, share);
    out << "- Per-session loop's CPU time over the group's: " << Fixed(gain, 1)
        << " (target at least " << Fixed(kLeastGainOverSessionLoop, 0) << ": "
        << Verdict(gain >= kLeastGainOverSessionLoop) << ").\n";
  }
  if (s.letter == 'c') {
    const HostRuns& group = runs.hosts[kGroup];
    const double p99 = MedianOf(group, [](const RunResult& r) { return r.delays.p99Ms; });
    // Summed over the runs rather than reduced to a median, so that a single bad run shows: 0, 0
    // and 3 missing frames have a median of 0 but a sum of 3, which misses the target.
    double missing = 0;
    for (const RunResult& r : group.runs) missing += static_cast<double>(r.delays.missing);
    // This limit is strict, unlike the CPU ratio's: a p99 of exactly 5 ms is a miss.
    out << "- Group's p99 delay: " << Fixed(p99, 3) << " ms (target under " << Fixed(kMostP99Ms, 0)
        << " ms: " << Verdict(p99 < kMostP99Ms)
        << "); frames missing over all its runs: " << Fixed(missing, 0)
        << " (target 0: " << Verdict(missing == 0) << ").\n";
  }
}

}  // namespace

void PrintScenario(const ScenarioRuns& runs, std::ostream& out) {
  out << Describe(runs.scenario) << "\n\n";
  PrintRows(runs, out);
  out << "\n";
  PrintTargets(runs, out);
  out << "\n";
}

}  // namespace bench
