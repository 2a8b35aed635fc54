// Host name lookups for the group, made away from its loop thread: the loop starts them and
// later takes the answers, and a descriptor wakes its poller when one arrives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace netsession::group {

struct LookupAnswer {
  std::string name;
  int32_t error = 0;     // 0, or the failure's Winsock error number
  uint32_t address = 0;  // IPv4, network byte order, when error is 0
};

class HostLookups {
 public:
  virtual ~HostLookups() = default;

  // Starts looking the name up, unless a lookup of it is under way already. 0, or the Winsock
  // error number of why none could start.
  virtual int32_t Start(const std::string& name) = 0;
  // The lookups that ended since the last call, in the order they ended.
  virtual std::vector<LookupAnswer> TakeAnswers() = 0;
  // Readable while answers wait, for the group's poller to watch; -1 while there is none.
  virtual int32_t Descriptor() const = 0;
};

// A blocking lookup: 0 with the address, or the failure's Winsock error number.
using LookupFn = std::function<int32_t(const char* name, uint32_t* addressNetworkOrder)>;

// Lookups that block, each on one of a few threads, so that a name the resolver never
// answers holds up one thread and nothing else.
inline constexpr int kLookupThreads = 4;
std::unique_ptr<HostLookups> MakeThreadedLookups(LookupFn lookUp);

}  // namespace netsession::group
