// A client of etcd's v3 API through its JSON gateway: leases, reads and writes of keys,
// transactions and watches, over plain HTTP with the libraries the recorder already uses. Each
// call is synchronous and bounded by the time-out, so it belongs on a thread of its own, never
// on the recording loop. A call that finds an endpoint down tries the next one. One thread per
// client, except Stop().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fleet_config.h"

#include <nlohmann/json_fwd.hpp>

namespace httplib {
class Client;
}

namespace netsession::recorder {

struct EtcdKeyValue {
  std::string key;
  std::string value;
  int64_t lease = 0;  // 0: held by no lease
  int64_t modRevision = 0;
};

struct EtcdEvent {
  bool deleted = false;  // else a put
  EtcdKeyValue kv;       // a deleted key has its key and revision only
};

// kDone: carried out. kRefused: etcd answered no (the key exists, the lease is gone, the
// key is not held with that lease). kUnreachable: no endpoint answered; error() says why.
enum class EtcdAnswer { kDone, kRefused, kUnreachable };

struct EtcdClaim {
  std::string key;
  std::string value;
};

// etcd refuses a transaction of more than 128 requests (its --max-txn-ops).
inline constexpr size_t kMaxTxnKeys = 128;

struct EtcdRange {
  std::vector<EtcdKeyValue> kvs;
  int64_t revision = 0;  // the store's revision the answer was read at
};

class EtcdClient {
 public:
  EtcdClient(std::vector<EtcdEndpoint> endpoints, int timeoutMs);
  ~EtcdClient();
  EtcdClient(const EtcdClient&) = delete;
  EtcdClient& operator=(const EtcdClient&) = delete;

  // Why the last call did not succeed, naming the endpoint.
  std::string error() const;

  // A new lease of ttlSeconds; nothing when no endpoint answered.
  std::optional<int64_t> GrantLease(int64_t ttlSeconds);
  // Renews the lease: kRefused when it has ended.
  EtcdAnswer KeepAlive(int64_t lease);
  EtcdAnswer RevokeLease(int64_t lease);
  EtcdAnswer Put(const std::string& key, const std::string& value, int64_t lease);
  // Creates every key with the lease, only when none of them exists: kRefused, with nothing
  // written, when one does. At most kMaxTxnKeys keys.
  EtcdAnswer ClaimIfAbsent(const std::vector<EtcdClaim>& claims, int64_t lease);
  // Deletes every key, only while the lease holds each: kRefused, with nothing deleted, when
  // it does not. At most kMaxTxnKeys keys.
  EtcdAnswer DeleteIfHeld(const std::vector<std::string>& keys, int64_t lease);
  EtcdAnswer Delete(const std::string& key);
  // Every key starting with `prefix`, in key order.
  std::optional<EtcdRange> RangePrefix(const std::string& prefix);

  using EventsFn = std::function<void(const std::vector<EtcdEvent>&)>;
  // Streams the changes of keys starting with `prefix`, from revision `from` on, to
  // `onEvents` until the stream breaks, nothing comes for `idleMs` or Stop() is called.
  // Returns the revision to go on from, or nothing when no endpoint took the watch or etcd
  // has compacted `from` away (read afresh then).
  std::optional<int64_t> Watch(const std::string& prefix, int64_t from, int idleMs,
                               const EventsFn& onEvents);
  // From any thread: ends a Watch() at once; later calls fail.
  void Stop();

 private:
  struct Reply;
  Reply Call(const std::string& path, const std::string& body);
  EtcdAnswer Txn(const nlohmann::json& compare, const nlohmann::json& success);
  std::string Describe(size_t endpoint, const std::string& what) const;
  void SetError(std::string error);

  std::vector<EtcdEndpoint> endpoints_;
  std::vector<std::unique_ptr<httplib::Client>> clients_;
  int timeoutMs_;
  size_t current_ = 0;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;  // error_, and the client Stop() interrupts
  std::string error_;
};

// The end of the range of keys starting with `prefix`: its last byte below 0xff plus one.
std::string PrefixEnd(const std::string& prefix);

}  // namespace netsession::recorder
