// Order statistics of a run's figures.
#pragma once

#include <vector>

namespace bench {

// The value below which `share` (0 to 1) of `values` lie, by the nearest rank; 0 when empty.
double Percentile(std::vector<double> values, double share);
// The middle value, or the mean of the two middle ones; 0 when empty.
double Median(std::vector<double> values);

}  // namespace bench
