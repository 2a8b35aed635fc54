// The module's IntEnum and IntFlag classes, made at import from the C header's constants so
// that no value is written twice.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace netsession::python {

struct Enums {
  pybind11::object eventKind, videoChange, audioChange, status, service, state, failedStep,
      ctrlResult, audioResult;
  pybind11::dict kindByCode;  // top byte of an event code -> its EventKind member
};

// Adds the classes to `module` and keeps them for the conversions below.
void DefineEnums(pybind11::module_& module);
const Enums& TheEnums();

pybind11::object EventKindOf(uint32_t code);

}  // namespace netsession::python
