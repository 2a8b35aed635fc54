// Room for a vector that its owner grows one element at a time, reserved ahead.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace netsession::event_loop {

// Room for at least `size` elements, doubling: an exact fit with every element added would
// copy the whole vector each time, quadratic in the number of members at start-up.
template <typename Element>
void GrowTo(std::vector<Element>& elements, size_t size) {
  if (elements.capacity() < size) elements.reserve(std::max(size, 2 * elements.capacity()));
}

}  // namespace netsession::event_loop
