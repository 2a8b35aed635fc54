#include "fleet_member.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

#include "recording/wall_clock.h"
#include "shard.h"
#include "steady_clock.h"

namespace netsession::recorder {
namespace {

using nlohmann::json;

// A call to etcd waits at most this for each endpoint.
constexpr int kCallTimeoutMs = 1000;
// While etcd does not answer, the member asks again this often.
constexpr int64_t kRetryMicros = 250000;
// Everything is read afresh at least this often, whatever the watch says.
constexpr int64_t kReadEveryMicros = 1000000;
// A watch with nothing to say for this long is started again, in case its connection died
// unseen.
constexpr int kWatchIdleMs = 10000;
// How long a member keeps recording a device another member has taken, so that the new
// owner has logged in and started its recording before the old one stops.
constexpr int64_t kHandOffMicros = 800000;

constexpr char kMembers[] = "members/";
constexpr char kOwners[] = "owners/";

// Anyone with access to etcd may write under the prefix: a value that is not what a member
// writes counts as held by an unnamed member, and never stops the round.
FleetView ParseView(const EtcdRange& range, const std::string& prefix) {
  FleetView view;
  for (const auto& kv : range.kvs) {
    const std::string name = kv.key.substr(prefix.size());
    const json value = json::parse(kv.value, nullptr, false);
    const json* since = value.is_object() && value.contains("since") ? &value["since"] : nullptr;
    const int64_t sinceMicros = since && since->is_number_integer() ? since->get<int64_t>() : 0;
    if (name.rfind(kMembers, 0) == 0) {
      view.members[name.substr(sizeof kMembers - 1)] = sinceMicros;
    } else if (name.rfind(kOwners, 0) == 0) {
      const json* member =
          value.is_object() && value.contains("member") ? &value["member"] : nullptr;
      view.owners[name.substr(sizeof kOwners - 1)] = {
          member && member->is_string() ? member->get<std::string>() : std::string(), kv.lease,
          sinceMicros};
    }
  }
  return view;
}

}  // namespace

FleetMember::FleetMember(FleetConfig config, std::vector<std::string> devices,
                         OwnershipQueue& queue, LogFn log)
    : config_(std::move(config)),
      queue_(queue),
      log_(std::move(log)),
      client_(config_.endpoints, kCallTimeoutMs),
      watcher_(config_.endpoints, kCallTimeoutMs),
      ownership_(config_.member, kHandOffMicros),
      devices_(std::move(devices)) {
  status_.member = config_.member;
  status_.leaseSeconds = config_.leaseSeconds;
}

FleetMember::~FleetMember() {
  Stop();
}

void FleetMember::Start() {
  thread_ = std::thread([this] { Run(); });
  watchThread_ = std::thread([this] { Watch(); });
}

void FleetMember::SetDevices(std::vector<std::string> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
  woken_ = true;
  wake_.notify_all();
}

std::vector<std::string> FleetMember::Devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

void FleetMember::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    wake_.notify_all();
  }
  watcher_.Stop();
  if (watchThread_.joinable()) watchThread_.join();
  if (thread_.joinable()) thread_.join();
  // Without etcd the lease ends by itself; waiting on the endpoints would only slow the stop.
  if (lease_ != 0 && reachable_ && client_.RevokeLease(lease_) == EtcdAnswer::kDone) {
    log_("fleet: " + config_.member + " left the fleet; its devices go to the others");
  }
  lease_ = 0;
}

FleetStatus FleetMember::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void FleetMember::WaitFor(int64_t micros) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::microseconds(micros), [this] { return woken_ || stopping_; });
}

void FleetMember::Run() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    bool answered = false;
    try {
      const int64_t now = static_cast<int64_t>(SteadyMicros());
      if (lease_ == 0) {
        answered = Register();
      } else {
        answered = KeepAliveIfDue();
      }
      bool woken = false;
      {
        std::lock_guard lock(mutex_);
        std::swap(woken, woken_);
      }
      if (answered && lease_ != 0 && (woken || now >= nextReadMicros_)) answered = Reconcile();
    } catch (const std::exception& error) {
      log_(std::string("fleet: ") + error.what());
    }
    SetReachable(answered);
    const int64_t now = static_cast<int64_t>(SteadyMicros());
    const int64_t next = std::min(nextKeepAliveMicros_, nextReadMicros_);
    WaitFor(answered && lease_ != 0 ? std::max<int64_t>(next - now, 0) : kRetryMicros);
  }
}

// The watch only wakes the fleet thread, which reads everything afresh: one read after a
// burst of events, and nothing lost when the watch breaks.
void FleetMember::Watch() {
  int64_t from = 0;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    auto wake = [this] {
      std::lock_guard lock(mutex_);
      woken_ = true;
      wake_.notify_all();
    };
    std::optional<int64_t> next;
    try {
      next = watcher_.Watch(config_.keyPrefix, from, kWatchIdleMs, [&](const auto&) { wake(); });
    } catch (const std::exception& error) {
      log_(std::string("fleet: the watch failed: ") + error.what());
    }
    from = next.value_or(0);
    if (!next) {
      wake();
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, std::chrono::microseconds(kRetryMicros), [this] { return stopping_; });
    }
  }
}

// A new lease and the member's key. A key of the same name held by another lease is this
// member's earlier run, killed before its lease ended: that lease is revoked so that its
// devices come back now.
bool FleetMember::Register() {
  const auto lease = client_.GrantLease(config_.leaseSeconds);
  if (!lease) return false;
  const std::string key = config_.keyPrefix + kMembers + config_.member;
  const auto existing = client_.RangePrefix(key);
  if (!existing) return false;
  for (const auto& kv : existing->kvs) {
    if (kv.key != key || kv.lease == 0 || kv.lease == *lease) continue;
    log_("fleet: " + config_.member +
         " was still registered by an earlier run (or by another recorder of that name); "
         "ending that registration");
    if (client_.RevokeLease(kv.lease) == EtcdAnswer::kUnreachable) return false;
  }
  const json value = {{"since", recording::WallClockMicros()}};
  if (client_.Put(key, value.dump(), *lease) != EtcdAnswer::kDone) return false;
  lease_ = *lease;
  const int64_t now = static_cast<int64_t>(SteadyMicros());
  nextKeepAliveMicros_ = now + config_.leaseSeconds * 1000000 / 3;
  nextReadMicros_ = now;
  log_("fleet: " + config_.member + " joined, lease " + std::to_string(config_.leaseSeconds) +
       " s");
  return true;
}

bool FleetMember::KeepAlive() {
  const int64_t now = static_cast<int64_t>(SteadyMicros());
  switch (client_.KeepAlive(lease_)) {
    case EtcdAnswer::kDone:
      nextKeepAliveMicros_ = now + config_.leaseSeconds * 1000000 / 3;
      return true;
    case EtcdAnswer::kRefused:
      // Its keys went with it; other members may have claimed its devices meanwhile.
      log_("fleet: the lease of " + config_.member + " ended before it was renewed; joining again");
      lease_ = 0;
      return true;
    case EtcdAnswer::kUnreachable:
      nextKeepAliveMicros_ = now + kRetryMicros;
      return false;
  }
  return false;
}

bool FleetMember::KeepAliveIfDue() {
  return static_cast<int64_t>(SteadyMicros()) < nextKeepAliveMicros_ || KeepAlive();
}

bool FleetMember::Reconcile() {
  const auto range = client_.RangePrefix(config_.keyPrefix);
  if (!range) return false;
  const FleetView view = ParseView(*range, config_.keyPrefix);
  const OwnershipPlan plan = ownership_.Plan(view, Devices(), lease_, SteadyMicros());
  nextReadMicros_ = static_cast<int64_t>(SteadyMicros()) + kReadEveryMicros;
  const bool answered = Apply(plan, view);
  Publish(view);
  return answered;
}

// Writes `devices` in transactions of many keys, so that a lost member's devices are
// claimed in a few writes rather than one each; a transaction refused because one of its
// devices is held (or no longer held) meanwhile is tried again one device at a time. Each
// write may wait on etcd's disk, so the lease is renewed between writes when due; a lease
// that ended on the way ends the round. False when etcd did not answer.
bool FleetMember::InBatches(const std::vector<std::string>& devices, const BatchWrite& write,
                            const std::function<void(const std::string&)>& done) {
  for (size_t at = 0; at < devices.size(); at += kMaxTxnKeys) {
    const auto first = devices.begin() + static_cast<ptrdiff_t>(at);
    const std::vector<std::string> batch(
        first, first + static_cast<ptrdiff_t>(std::min(kMaxTxnKeys, devices.size() - at)));
    if (!KeepAliveIfDue()) return false;
    if (lease_ == 0) return true;
    EtcdAnswer answer = write(batch);
    if (answer == EtcdAnswer::kUnreachable) return false;
    if (answer == EtcdAnswer::kDone) {
      for (const auto& device : batch) done(device);
      continue;
    }
    for (size_t i = 0; batch.size() > 1 && i < batch.size(); ++i) {
      if (!KeepAliveIfDue()) return false;
      if (lease_ == 0) return true;
      answer = write({batch[i]});
      if (answer == EtcdAnswer::kUnreachable) return false;
      if (answer == EtcdAnswer::kDone) done(batch[i]);
    }
  }
  return true;
}

bool FleetMember::Apply(const OwnershipPlan& plan, const FleetView& view) {
  const std::string owners = config_.keyPrefix + kOwners;
  std::vector<std::string> members;
  for (const auto& [name, since] : view.members) members.push_back(name);
  const bool released = InBatches(
      plan.release,
      [&](const std::vector<std::string>& batch) {
        std::vector<std::string> keys;
        for (const auto& device : batch) keys.push_back(owners + device);
        return client_.DeleteIfHeld(keys, lease_);
      },
      [&](const std::string& device) {
        const std::string to = MemberOf(device, members);
        log_("fleet: released " + device + (to.empty() ? std::string() : " to " + to));
      });
  if (!released) return false;
  const bool claimed = InBatches(
      plan.claim,
      [&](const std::vector<std::string>& batch) {
        const json value = {{"member", config_.member}, {"since", recording::WallClockMicros()}};
        std::vector<EtcdClaim> claims;
        for (const auto& device : batch) claims.push_back({owners + device, value.dump()});
        return client_.ClaimIfAbsent(claims, lease_);
      },
      [&](const std::string& device) { StartRecording(device); });
  if (!claimed) return false;
  for (const auto& device : plan.start) StartRecording(device);
  for (const auto& device : plan.stop) {
    const auto owner = view.owners.find(device);
    queue_.Push({device, false});
    ownership_.Stopped(device);
    ++changes_;
    log_("fleet: stopped recording " + device +
         (owner == view.owners.end() ? std::string(": no longer configured")
                                     : ": recorded by " + owner->second.member + " now"));
  }
  return true;
}

void FleetMember::StartRecording(const std::string& device) {
  if (ownership_.Recording(device)) return;  // claimed again after its lease had ended
  queue_.Push({device, true});
  ownership_.Started(device);
  ++changes_;
  log_("fleet: recording " + device);
}

void FleetMember::SetReachable(bool reachable) {
  if (reachable == reachable_) return;
  reachable_ = reachable;
  const std::string error = client_.error();
  if (reachable) {
    log_("fleet: etcd answers again");
  } else {
    log_("fleet: etcd unreachable (" + error + "); keeping the " +
         std::to_string(ownership_.RecordingCount()) +
         " devices recorded here and claiming none until it answers");
  }
  std::lock_guard lock(mutex_);
  status_.etcdReachable = reachable;
  status_.etcdError = reachable ? std::string() : error;
}

void FleetMember::Publish(const FleetView& view) {
  FleetStatus status;
  status.member = config_.member;
  status.leaseSeconds = config_.leaseSeconds;
  status.etcdReachable = true;
  for (const auto& [name, since] : view.members) status.members.push_back({name, since});
  for (const auto& device : Devices()) {
    const auto owner = view.owners.find(device);
    if (owner == view.owners.end()) {
      status.devices.push_back({device, "", 0});
    } else {
      status.devices.push_back({device, owner->second.member, owner->second.sinceMicros});
    }
  }
  status.recording = ownership_.RecordingCount();
  status.ownershipChanges = changes_;
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

}  // namespace netsession::recorder
