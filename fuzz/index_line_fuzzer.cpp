// A line of a device folder's index, as the recorder reads it at start: a line that parses
// must write back to a line that parses to the same entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/recorder/segment_index.h"

namespace {

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "index line invariant violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  netsession::recorder::IndexEntry entry;
  if (!netsession::recorder::ParseIndexLine(line, &entry)) return 0;
  const std::string written = netsession::recorder::IndexLine(entry);
  if (written.empty() || written.back() != '\n') Violated("a written line has no line end");
  if (written.find('\n') != written.size() - 1) Violated("a written line holds a line end");
  netsession::recorder::IndexEntry again;
  if (!netsession::recorder::ParseIndexLine(written, &again)) Violated("a written line fails");
  if (!(again == entry)) Violated("a written line reads back as another entry");
  return 0;
}
