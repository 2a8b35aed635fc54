// A recording file as the recorder's recovery, the recording tool and the simulator's replay
// read it: the input is written to a file, read to its end, listed, loaded for replay and
// recovered. A recovered file must then read to its end with exactly the records recovery
// kept, and a second recovery must find nothing to cut.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recording/reader.h"
#include "recording/recovery.h"
#include "tools/devsim/replay_file.h"
#include "tools/recording/listing.h"
#include "tools/recording/scan.h"

namespace {

namespace rec = netsession::recording;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "recording reader invariant violated: %s\n", what);
  std::abort();
}

const std::string& ScratchPath() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder ? folder : "/tmp") + "/fuzz_recording_" + std::to_string(::getpid()) +
           ".nsrec";
  }();
  return path;
}

bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

// Every record to the end; the count of whole ones, and how it ended.
rec::ReadStatus ReadAll(const std::string& path, uint64_t* records) {
  std::string error;
  const auto reader = rec::Reader::Open(path, &error);
  if (!reader) return rec::ReadStatus::kReadError;
  rec::Record record;
  rec::ReadStatus status;
  while ((status = reader->Next(record)) == rec::ReadStatus::kRecord) ++*records;
  if (reader->Next(record) != status) Violated("a reader's end is not final");
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ScratchPath();
  if (!WriteFile(path, data, size)) return 0;
  uint64_t records = 0;
  ReadAll(path, &records);
  (void)netsession::recording_tool::Describe(path, netsession::recording_tool::ScanFile(path));
  std::vector<devsim::HostMessage> messages;
  std::string error;
  if (devsim::LoadReplayFile(path, messages, error)) {
    // The slowest replay the simulator takes stretches the delays most.
    for (const auto& message : messages) (void)devsim::ReplayDelay(message.replayAtMicros, 0.01);
  }
  const rec::Recovery recovery = rec::RecoverFile(path);
  if (recovery.recovered) {
    if (recovery.keptBytes + recovery.cutBytes != size) Violated("kept and cut bytes differ");
    if (recovery.summary.records > records) Violated("recovery kept records the reader never saw");
    uint64_t kept = 0;
    if (ReadAll(path, &kept) != rec::ReadStatus::kEnd) Violated("a recovered file is not whole");
    if (kept != recovery.summary.records) Violated("a recovered file holds other records");
    const rec::Recovery again = rec::RecoverFile(path);
    if (!again.recovered || again.cutBytes != 0) Violated("a second recovery cut again");
  }
  ::unlink(path.c_str());
  return 0;
}
