/*
 * Computes order statistics on by-value copies, so reordering never disturbs the caller's data.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>

namespace bench {

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(values.size())));
  // Ten values at share 0.95 give rank 10, hence index 9. Share 0 gives rank 0, which the clamp
  // raises to 1.
  const size_t index = std::clamp<size_t>(rank, 1, values.size()) - 1;
  // Only the element at index needs its sorted place, so a full sort is unnecessary.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end());
  return values[index];
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace bench
