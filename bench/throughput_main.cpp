// bench/throughput: the simulator blasts video at the library, driven by the recommended host
// loop, and at two hand-written baselines, side by side in one run; prints one table.
#include <iostream>

#include "bulk_client.h"
#include "header_body_client.h"
#include "library_client.h"
#include "run_options.h"
#include "table.h"

namespace {

// Only the default: --loop replaces it for a run.
constexpr bench::LoopShape kRecommendedLoop = bench::LoopShape::kWaitBurst;

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Throughput of the library against hand-written clients, over loopback"};
  bench::RunOptions options;
  options.payloadSizes = {64, 1024, 16384, 262144};
  options.sessionCounts = {1, 64, 1000};
  bench::AddRunOptions(app, options);
  std::string loopName(bench::LoopShapeName(kRecommendedLoop));
  app.add_option("--loop", loopName, "Host loop that drives the library")
      ->check(CLI::IsMember(bench::LoopShapeNames()));
  // On a parse error or --help, this macro returns from main with the parser's exit code.
  CLI11_PARSE(app, argc, argv);
  // The dereference relies on the IsMember check, which has already turned away names that are not
  // in LoopShapeNames.
  const bench::LoopShape shape = *bench::ParseLoopShape(loopName);

  // The order of these factories sets the client indexes: 0 is the library, 1 the header-and-body
  // client, 2 the bulk client. The layout below refers to them by these numbers, so change both
  // together.
  const bench::Plan plan =
      bench::MakePlan(options, {[shape] { return std::make_unique<bench::LibraryClient>(shape); },
                                [] { return std::make_unique<bench::HeaderBodyClient>(); },
                                [] { return std::make_unique<bench::BulkClient>(); }});
  std::string error;
  const auto results = bench::Run(plan, error);
  if (!results) {
    std::cerr << "throughput: " << error << "\n";
    return 1;
  }
  bench::PrintPreamble("netsession throughput over loopback", plan, std::cout);
  // One subject, index 0, compared with clients 1 and 2, which gives four ratio columns and two
  // summary lines.
  const bench::TableLayout layout{1, {1, 2}};
  bench::PrintTable(*results, layout, std::cout);
  std::cout << "\n";
  bench::PrintLowestRatios(*results, layout, std::cout);
  return 0;
}
