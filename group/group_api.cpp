// The C interface of the session group: argument checks and nothing else; no exception
// crosses it.
#include <new>

#include "group/group.h"
#include "netsession_group.h"

// The handle of the C functions is the Group itself, with no state added. It is deleted through
// this type, as Group has no virtual destructor.
struct NetSessionGroup : netsession::group::Group {
  using Group::Group;
};

extern "C" {

NetSessionGroup* NETSESSION_GroupCreate(void) {
  try {
    std::unique_ptr<netsession::group::Poller> poller = netsession::group::MakeDefaultPoller();
    // No poller means no group: the caller sees the same null as when memory runs out.
    if (poller == nullptr) return nullptr;
    return new NetSessionGroup(std::move(poller));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void NETSESSION_GroupDestroy(NetSessionGroup* group) {
  if (group == nullptr) return;
  // Inside a callback the Run still uses the group; it is freed when that Run returns.
  if (group->InCallback()) {
    group->RequestDestroy();
    return;
  }
  // The members' sessions stay alive: the group holds only plain pointers to them.
  delete group;
}

int32_t NETSESSION_GroupAdd(NetSessionGroup* group, NetSession* session, void* user) {
  if (group == nullptr) return -1;
  try {
    return group->Add(session, user);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int32_t NETSESSION_GroupRemove(NetSessionGroup* group, NetSession* session) {
  if (group == nullptr) return -1;
  return group->Remove(session);
}

int32_t NETSESSION_GroupHold(NetSessionGroup* group, NetSession* session) {
  if (group == nullptr) return -1;
  return group->Hold(session);
}

int32_t NETSESSION_GroupResume(NetSessionGroup* group, NetSession* session) {
  if (group == nullptr) return -1;
  try {
    return group->Resume(session);
  } catch (const std::bad_alloc&) {  // the socket's registration, watched again, takes memory
    return -1;
  }
}

int32_t NETSESSION_GroupRun(NetSessionGroup* group, int32_t timeoutMs, NetSessionGroupEventFn fn,
                            void* context) {
  if (group == nullptr) return -1;
  const int32_t events = group->Run(timeoutMs, fn, context);
  // A callback that destroyed the group only marked it, so it is freed here, after Run has cleared
  // its flag. A Run nested in a callback returns -1 with the flag still set, and so leaves the
  // group to the outer call.
  if (group->DestroyRequested() && !group->InCallback()) delete group;
  return events;
}

int32_t NETSESSION_GroupDescriptor(const NetSessionGroup* group) {
  return group == nullptr ? -1 : group->Descriptor();
}

int32_t NETSESSION_GroupTimeout(const NetSessionGroup* group) {
  // -1 also stands for a group with no timer set.
  return group == nullptr ? -1 : group->Timeout();
}

int32_t NETSESSION_GroupSetReconnectDelay(NetSessionGroup* group, int32_t minMs, int32_t maxMs) {
  if (group == nullptr) return -1;
  // Refuses negative values and a minimum above the maximum; a minimum of 0 turns pacing off.
  // Pauses already begun keep their end.
  return group->SetReconnectDelay(minMs, maxMs);
}

}  // extern "C"
