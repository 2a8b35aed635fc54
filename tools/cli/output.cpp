/*
 * Writes report lines to a stdio stream and, on a live terminal, keeps one status line that is
 * erased before an ordinary line is printed.
 */
#include "output.h"

#include <string>

namespace netsession::cli {
namespace {

constexpr char kClearLine[] = "\r\x1b[K";

}  // namespace

void Output::Write(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream_);
}

void Output::ClearStatus() {
  if (!statusShown_) return;
  Write(kClearLine);
  statusShown_ = false;
}

void Output::Line(const ReportLine& line) {
  ClearStatus();
  Write(Render(line, style_) + "\n");
}

void Output::Status(const ReportLine& line) {
  if (!live_) {
    Line(line);
    return;
  }
  Write(kClearLine + Render(line, style_));
  // No newline was written, so the next Line has to erase this text first.
  statusShown_ = true;
  Flush();
}

void Output::FlushIfDue(TimePoint now) {
  if (now - flushedAt_ < kFlushInterval) return;
  Flush();
  flushedAt_ = now;
}

void Output::Flush() {
  std::fflush(stream_);
}

}  // namespace netsession::cli
