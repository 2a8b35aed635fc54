/*
 * Converts loop shapes to names and back. LoopShapeName alone spells the names; listing and
 * parsing both walk kAllLoopShapes through it, so a shape absent from that array can be neither
 * listed nor parsed.
 */
#include "loop_shape.h"

namespace bench {

std::string_view LoopShapeName(LoopShape shape) {
  switch (shape) {
    case LoopShape::kWaitEach:
      return "wait-each";
    case LoopShape::kWaitBurst:
      return "wait-burst";
    case LoopShape::kSweep:
      return "sweep";
    case LoopShape::kPollAll:
      return "poll-all";
  }
  return "?";
}

std::vector<std::string> LoopShapeNames() {
  std::vector<std::string> names;
  for (LoopShape shape : kAllLoopShapes) names.emplace_back(LoopShapeName(shape));
  return names;
}

std::optional<LoopShape> ParseLoopShape(std::string_view name) {
  for (LoopShape shape : kAllLoopShapes) {
    if (LoopShapeName(shape) == name) return shape;
  }
  return std::nullopt;
}

}  // namespace bench
