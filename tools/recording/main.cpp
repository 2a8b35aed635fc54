// netsession-recording: lists, verifies and cuts recordings (docs/recording-format.md).
// Exit status: 0 when every file was fine, 1 when one was not, 2 for a usage error.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cut.h"
#include "listing.h"
#include "recording/time_text.h"
#include "scan.h"

namespace netsession::recording_tool {
namespace {

constexpr int kExitFine = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

// Picks recordings out of a folder by scanning each file, so one that passes is scanned again by
// List or Verify. A file that fails to open still counts when its problem text contains "cut
// short", so such a recording is reported rather than silently left out; the match depends on that
// exact wording.
bool LooksLikeRecording(const std::filesystem::path& path) {
  const Scan scan = ScanFile(path.string());
  return scan.opened || scan.problem.find("cut short") != std::string::npos;
}

// The files named, with a folder standing for the recordings below it, by name.
std::vector<std::string> Expand(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const std::string& path : paths) {
    std::error_code error;
    // With the error code given, a missing path makes this false instead of throwing. It then goes
    // on unfiltered, like any named file, and ScanFile finds the problem.
    if (!std::filesystem::is_directory(path, error)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
      if (entry.is_regular_file() && LooksLikeRecording(entry.path())) {
        found.push_back(entry.path().string());
      }
    }
    // Directory iteration has no specified order, so each folder's finds are sorted apart while
    // the order of the arguments stays. Naming z.rec and then a folder holding b and a gives
    // z.rec, folder/a, folder/b. A file named twice is handled twice.
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

int List(const std::vector<std::string>& paths) {
  int status = kExitFine;
  for (const std::string& file : Expand(paths)) {
    const Scan scan = ScanFile(file);
    std::cout << Describe(file, scan);
    // A problem found after opening leaves the status alone; Verify is the command that fails on
    // it.
    if (!scan.opened) status = kExitProblem;
  }
  return status;
}

// One failure does not stop the run: the status stays at kExitProblem while the remaining files
// are still checked. A folder with no recordings prints nothing and counts as fine.
int Verify(const std::vector<std::string>& paths, bool quiet) {
  int status = kExitFine;
  for (const std::string& file : Expand(paths)) {
    const Scan scan = ScanFile(file);
    if (!scan.problem.empty()) {
      std::cout << file << ": FAILED: " << scan.problem << "\n";
      status = kExitProblem;
    } else if (!quiet) {
      std::cout << file << ": ok, " << scan.summary.records << " records\n";
    }
  }
  return status;
}

int Cut(const std::string& input, const std::string& output, const CutRange& range) {
  const CutResult result = CutRecording(input, output, range);
  if (!result.written) {
    std::cerr << "netsession-recording: " << input << ": " << result.error << "\n";
    return kExitProblem;
  }
  std::cout << output << ": " << result.records << " records from "
            << recording::UtcText(result.firstMicros) << " to "
            << recording::UtcText(result.lastMicros) << "\n";
  return kExitFine;
}

int Run(int argc, char** argv) {
  CLI::App app{"netsession-recording: lists, verifies and cuts netsession recordings."};
  // Exactly one subcommand must be given, which lets list and verify share `paths` and lets the
  // last return below mean cut.
  app.require_subcommand(1);
  std::vector<std::string> paths;
  bool quiet = false;
  std::string input;
  std::string output;
  CutRange range;

  CLI::App* list = app.add_subcommand("list", "Header and summary of each recording");
  list->add_option("paths", paths, "Recordings, or folders of them")->required();
  CLI::App* verify = app.add_subcommand("verify",
                                        "Check that every record is whole, times rise and frame "
                                        "groups are consistent");
  verify->add_option("paths", paths, "Recordings, or folders of them")->required();
  verify->add_flag("-q,--quiet", quiet, "Print only the files that fail");
  CLI::App* cut = app.add_subcommand("cut", "Copy a time range into a new recording");
  // ExistingFile is checked while parsing, so a missing input ends as a usage error and does not
  // reach Cut.
  cut->add_option("input", input, "The recording to cut from")
      ->required()
      ->check(CLI::ExistingFile);
  cut->add_option("-o,--output", output, "The new recording")->required();
  cut->add_option("--from", range.from,
                  "Start: UTC (2026-12-24T21:05:03.25Z) or +SECONDS after "
                  "the first record; default the first record");
  cut->add_option("--to", range.to, "End, not included, in the same forms; default the end");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A request for help also arrives here as a ParseError: exit prints the text and returns 0.
    // Its various nonzero codes all become 2.
    const int code = app.exit(e);
    return code == 0 ? kExitFine : kExitUsage;
  }
  if (list->parsed()) return List(paths);
  if (verify->parsed()) return Verify(paths, quiet);
  return Cut(input, output, range);
}

}  // namespace
}  // namespace netsession::recording_tool

int main(int argc, char** argv) {
  return netsession::recording_tool::Run(argc, argv);
}
