// The loop's pieces the group shares with the device simulator (event_loop/), under the
// group's own names.
#pragma once

#include "event_loop/poller.h"
#include "event_loop/timer_heap.h"

namespace netsession::group {

using event_loop::kMaxEventsPerWait;
using event_loop::kNoTimer;
using event_loop::kReadable;
using event_loop::kWritable;
using event_loop::MakeDefaultPoller;
using event_loop::Poller;
using event_loop::PollerEvent;
using event_loop::TimerHeap;

}  // namespace netsession::group
