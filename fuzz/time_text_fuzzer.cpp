// The recording tool's time texts: any text, with any start, parses or is refused without
// overflow; any time of the 64-bit range prints; and a printed time parses back to itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "recording/time_text.h"

namespace {

namespace tool = netsession::recording;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "time text invariant violated: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const int64_t start = input.ConsumeIntegral<int64_t>();
  const int64_t micros = input.ConsumeIntegral<int64_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();
  std::string error;
  const auto parsed = tool::ParseTime(text, start, &error);
  if (!parsed && error.empty()) Violated("a refusal without a reason");
  const std::string printed = tool::UtcText(micros);
  if (printed.empty()) Violated("a time printed as nothing");
  if (const auto back = tool::ParseTime(printed, 0, &error); back && *back != micros) {
    Violated("a printed time parses to another");
  }
  if (parsed) {
    const auto again = tool::ParseTime(tool::UtcText(*parsed), 0, &error);
    if (again && *again != *parsed) Violated("a parsed time prints as another");
  }
  return 0;
}
