// The benchmark's one table, as Markdown, and the summary of its ratios.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "plan.h"

namespace bench {

struct TableLayout {
  size_t subjects;                 // the first clients of each cell get ratio columns
  std::vector<size_t> references;  // the clients they are compared with
};

// One row per client and cell. A ratio is the subject's figure as a share of the
// reference's: messages per second over the reference's, and the reference's CPU time per
// message over the subject's, so 1.00 is as good as the reference and 0.90 is 10 % short.
// Each is the median of the ratios of the runs made side by side.
void PrintTable(const std::vector<CellResult>& results, const TableLayout& layout,
                std::ostream& out);

// For each subject and reference, the lowest ratios over all cells and where they occur.
void PrintLowestRatios(const std::vector<CellResult>& results, const TableLayout& layout,
                       std::ostream& out);

}  // namespace bench
