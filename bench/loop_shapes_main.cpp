// bench/loop_shapes: the library driven by each host loop shape, against the hand-written
// header-and-body client, to choose the loop the documentation recommends.
#include <iostream>

#include "header_body_client.h"
#include "library_client.h"
#include "run_options.h"
#include "table.h"

int main(int argc, char** argv) {
  CLI::App app{"The library under each host loop shape, against a hand-written client"};
  bench::RunOptions options;
  options.payloadSizes = {64, 16384};
  options.sessionCounts = {1, 64, 1000};
  bench::AddRunOptions(app, options);
  CLI11_PARSE(app, argc, argv);

  std::vector<bench::ClientFactory> clients;
  // Each factory captures its shape by value, because it is called after the loop variable is
  // gone.
  for (bench::LoopShape shape : bench::kAllLoopShapes) {
    clients.push_back([shape] { return std::make_unique<bench::LibraryClient>(shape); });
  }
  // Added last, so that its index equals the number of shapes: with four shapes at 0 to 3, the
  // hand-written client is at 4. The layout below relies on this order.
  clients.push_back([] { return std::make_unique<bench::HeaderBodyClient>(); });
  const bench::Plan plan = bench::MakePlan(options, std::move(clients));
  std::string error;
  const auto results = bench::Run(plan, error);
  // A failed run prints its error to stderr and exits with 1 before any part of the report reaches
  // stdout.
  if (!results) {
    std::cerr << "loop_shapes: " << error << "\n";
    return 1;
  }
  bench::PrintPreamble("netsession host loop shapes over loopback", plan, std::cout);
  const size_t shapes = std::size(bench::kAllLoopShapes);
  const bench::TableLayout layout{shapes, {shapes}};
  bench::PrintTable(*results, layout, std::cout);
  std::cout << "\n";
  bench::PrintLowestRatios(*results, layout, std::cout);
  return 0;
}
