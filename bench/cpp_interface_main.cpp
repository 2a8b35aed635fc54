// bench/cpp_interface: the recommended host loop through the C++ interface beside the same
// loop in C, side by side in one run; the ratio is what netsession.hpp costs per message.
#include <iostream>

#include "cpp_client.h"
#include "library_client.h"
#include "run_options.h"
#include "table.h"

int main(int argc, char** argv) {
  CLI::App app{"The C++ interface's host loop against the same loop in C, over loopback"};
  bench::RunOptions options;
  options.payloadSizes = {64, 1024, 16384};
  options.sessionCounts = {1, 64};
  bench::AddRunOptions(app, options);
  bool cFirst = false;
  app.add_flag("--c-first", cFirst,
               "Run the C loop first in each pair (and compare it with the C++ one), to see "
               "whether the order of a pair favours one side");
  CLI11_PARSE(app, argc, argv);

  std::vector<bench::ClientFactory> clients{
      [] { return std::make_unique<bench::CppClient>(); },
      [] { return std::make_unique<bench::LibraryClient>(bench::LoopShape::kWaitBurst); }};
  if (cFirst) std::swap(clients[0], clients[1]);
  const bench::Plan plan = bench::MakePlan(options, std::move(clients));
  std::string error;
  const auto results = bench::Run(plan, error);
  if (!results) {
    std::cerr << "cpp_interface: " << error << "\n";
    return 1;
  }
  bench::PrintPreamble("netsession C++ interface over loopback", plan, std::cout);
  const bench::TableLayout layout{1, {1}};
  bench::PrintTable(*results, layout, std::cout);
  std::cout << "\n";
  bench::PrintLowestRatios(*results, layout, std::cout);
  return 0;
}
