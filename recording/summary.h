// What a run of records holds: counts, times and frame groups, as listings and indexes show it.
#pragma once

#include <cstdint>

#include "recording/record.h"

namespace netsession::recording {

struct Summary {
  uint64_t records = 0;
  uint64_t messageBytes = 0;
  int64_t firstMicros = 0;  // of the first record; 0 while there is none
  int64_t lastMicros = 0;
  uint64_t videoFrames = 0;
  uint32_t firstGroupId = 0;  // of the first video message; 0 while there is none
  uint32_t lastGroupId = 0;

  void Add(const Record& record);
  // Adds the records of `later`, which came after these.
  void Append(const Summary& later);
};

}  // namespace netsession::recording
