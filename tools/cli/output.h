// Where the CLI's lines go: standard output, as text or JSON lines, with the live status
// line of --stats redrawn in place on a terminal.
#pragma once

#include <cstdio>

#include "pacing_clock.h"
#include "report_line.h"

namespace netsession::cli {

class Output {
 public:
  Output(std::FILE* stream, OutputStyle style, bool terminal)
      : stream_(stream), style_(style), live_(terminal && style == OutputStyle::kText) {}

  void Line(const ReportLine& line);
  // On a terminal the status line replaces the previous one; elsewhere it is a plain line.
  void Status(const ReportLine& line);
  // Lines are buffered; the loop flushes before it waits and at least every flushInterval.
  void FlushIfDue(TimePoint now);
  void Flush();
  // Writing failed (for example a closed pipe): the run should end.
  bool failed() const { return std::ferror(stream_) != 0; }

  static constexpr Duration kFlushInterval = Milliseconds(100);

 private:
  void Write(const std::string& text);
  void ClearStatus();

  std::FILE* stream_;
  OutputStyle style_;
  bool live_;
  bool statusShown_ = false;
  TimePoint flushedAt_{};
};

}  // namespace netsession::cli
