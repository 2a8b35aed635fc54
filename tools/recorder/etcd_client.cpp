/*
 * Speaks to etcd by posting JSON to its gateway, with keys and values in base64 both ways. Every
 * operation except Watch() builds a request body and hands it to Call(), which turns the HTTP
 * answer into an EtcdAnswer and stores the failure text for error(). Watch() runs a similar loop
 * of its own because it must read its answer while it is still arriving. Both start at current_,
 * the index of the endpoint that last worked, and move it on when one fails. Stop() sets a flag
 * that both loops check.
 */
#include "etcd_client.h"

#include <httplib.h>

#include <charconv>

#include <nlohmann/json.hpp>

#include "base64.h"

namespace netsession::recorder {
namespace {

using nlohmann::json;

constexpr char kJson[] = "application/json";

// The gateway writes 64-bit numbers as strings and leaves out fields at their zero value.
int64_t Number(const json& object, const char* field) {
  // On a JSON value that is not an object, find() returns end(), so a null or discarded value
  // reads as 0 too.
  const auto found = object.find(field);
  if (found == object.end()) return 0;
  if (found->is_number_integer()) return found->get<int64_t>();
  if (!found->is_string()) return 0;
  const auto& text = found->get_ref<const std::string&>();
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// A missing field, a non-string and text that does not decode all come back as an empty string.
std::string Bytes(const json& object, const char* field) {
  const auto found = object.find(field);
  if (found == object.end() || !found->is_string()) return {};
  return Base64Decode(found->get<std::string>()).value_or("");
}

EtcdKeyValue KeyValue(const json& kv) {
  return {Bytes(kv, "key"), Bytes(kv, "value"), Number(kv, "lease"), Number(kv, "mod_revision")};
}

json PutRequest(const std::string& key, const std::string& value, int64_t lease) {
  json put = {{"key", Base64Encode(key)}, {"value", Base64Encode(value)}};
  // Lease 0 means no lease, so the field is left out and the key outlives any lease.
  if (lease != 0) put["lease"] = std::to_string(lease);
  return put;
}

}  // namespace

struct EtcdClient::Reply {
  // The default matters: Call() returns an empty Reply when the endpoints run out or the client is
  // stopped, and that must read as unreachable.
  EtcdAnswer answer = EtcdAnswer::kUnreachable;
  json body;
};

// "a/" gives "a0", since '/' is 0x2f and '0' is 0x30. A trailing 0xff byte cannot be raised, so it
// is dropped first: "a" followed by 0xff gives "b".
std::string PrefixEnd(const std::string& prefix) {
  std::string end = prefix;
  while (!end.empty() && static_cast<uint8_t>(end.back()) == 0xff) end.pop_back();
  if (end.empty()) return std::string(1, '\0');  // every key
  end.back() = static_cast<char>(end.back() + 1);
  return end;
}

EtcdClient::EtcdClient(std::vector<EtcdEndpoint> endpoints, int timeoutMs)
    : endpoints_(std::move(endpoints)), timeoutMs_(timeoutMs) {
  // The time-out is split into whole seconds and the rest: 2500 ms becomes 2 s and 500000
  // microseconds.
  const time_t seconds = timeoutMs / 1000;
  const time_t micros = (timeoutMs % 1000) * 1000;
  for (const auto& endpoint : endpoints_) {
    auto client = std::make_unique<httplib::Client>(endpoint.host, endpoint.port);
    client->set_connection_timeout(seconds, micros);
    client->set_read_timeout(seconds, micros);
    client->set_write_timeout(seconds, micros);
    client->set_keep_alive(true);
    // clients_ runs parallel to endpoints_, so current_ indexes both and Describe() can name the
    // client that failed.
    clients_.push_back(std::move(client));
  }
}

// Defined here because the header only forward-declares httplib::Client, and destroying the
// unique_ptrs needs the complete type.
EtcdClient::~EtcdClient() = default;

std::string EtcdClient::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void EtcdClient::SetError(std::string error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::string EtcdClient::Describe(size_t endpoint, const std::string& what) const {
  const auto& at = endpoints_[endpoint];
  return "etcd at " + at.host + ":" + std::to_string(at.port) + ": " + what;
}

// Tries each endpoint once, starting with the one that answered last. An endpoint that is
// down, or up without a leader (a 5xx answer), passes the call on to the next.
EtcdClient::Reply EtcdClient::Call(const std::string& path, const std::string& body) {
  for (size_t tried = 0; tried < clients_.size() && !stopped_; ++tried) {
    const auto result = clients_[current_]->Post(path, body, kJson);
    if (!result) {
      SetError(Describe(current_, "no answer (" + httplib::to_string(result.error()) + ")"));
    } else {
      // With exceptions off, a body that is not JSON yields a discarded value, which fails the
      // is_object() checks below.
      json answer = json::parse(result->body, nullptr, false);
      if (result->status == 200 && answer.is_object()) return {EtcdAnswer::kDone, answer};
      const std::string message = answer.is_object() && answer.contains("message")
                                      ? answer["message"].get<std::string>()
                                      : "HTTP " + std::to_string(result->status);
      SetError(Describe(current_, message));
      // Below 500 etcd itself has turned the request down, so another endpoint is not asked and
      // current_ stays where it is.
      if (result->status < 500) return {EtcdAnswer::kRefused, answer};
    }
    // Kept between calls, so the next one does not start with the endpoint that just failed. With
    // three endpoints, index 2 wraps to 0.
    current_ = (current_ + 1) % clients_.size();
  }
  return {};
}

std::optional<int64_t> EtcdClient::GrantLease(int64_t ttlSeconds) {
  const Reply reply = Call("/v3/lease/grant", json{{"TTL", std::to_string(ttlSeconds)}}.dump());
  if (reply.answer != EtcdAnswer::kDone) return std::nullopt;
  const int64_t lease = Number(reply.body, "ID");
  if (lease == 0) return std::nullopt;
  return lease;
}

// The gateway answers a one-message keep-alive stream with one result; a lease that has
// ended comes back with no TTL.
EtcdAnswer EtcdClient::KeepAlive(int64_t lease) {
  const Reply reply = Call("/v3/lease/keepalive", json{{"ID", std::to_string(lease)}}.dump());
  if (reply.answer != EtcdAnswer::kDone) return reply.answer;
  const auto result = reply.body.find("result");
  if (result == reply.body.end() || Number(*result, "TTL") <= 0) {
    // Call() succeeded here and set no error, so the reason is recorded by hand.
    SetError("etcd: lease " + std::to_string(lease) + " has ended");
    return EtcdAnswer::kRefused;
  }
  return EtcdAnswer::kDone;
}

EtcdAnswer EtcdClient::RevokeLease(int64_t lease) {
  return Call("/v3/lease/revoke", json{{"ID", std::to_string(lease)}}.dump()).answer;
}

EtcdAnswer EtcdClient::Put(const std::string& key, const std::string& value, int64_t lease) {
  return Call("/v3/kv/put", PutRequest(key, value, lease).dump()).answer;
}

// One transaction: every comparison must hold for the requests to be carried out.
EtcdAnswer EtcdClient::Txn(const json& compare, const json& success) {
  const Reply reply = Call("/v3/kv/txn", json{{"compare", compare}, {"success", success}}.dump());
  if (reply.answer != EtcdAnswer::kDone) return reply.answer;
  // The gateway omits a false "succeeded", hence the default: a failed comparison arrives as HTTP
  // 200 without the field.
  return reply.body.value("succeeded", false) ? EtcdAnswer::kDone : EtcdAnswer::kRefused;
}

EtcdAnswer EtcdClient::ClaimIfAbsent(const std::vector<EtcdClaim>& claims, int64_t lease) {
  json compare = json::array();
  json success = json::array();
  for (const auto& claim : claims) {
    // A create revision of 0 is how etcd says that a key does not exist. One existing key fails
    // the whole transaction.
    compare.push_back(
        {{"key", Base64Encode(claim.key)}, {"target", "CREATE"}, {"create_revision", "0"}});
    success.push_back({{"request_put", PutRequest(claim.key, claim.value, lease)}});
  }
  return Txn(compare, success);
}

EtcdAnswer EtcdClient::DeleteIfHeld(const std::vector<std::string>& keys, int64_t lease) {
  json compare = json::array();
  json success = json::array();
  for (const auto& key : keys) {
    // Comparing the lease keeps a key that another lease has claimed meanwhile from being deleted.
    compare.push_back(
        {{"key", Base64Encode(key)}, {"target", "LEASE"}, {"lease", std::to_string(lease)}});
    success.push_back({{"request_delete_range", {{"key", Base64Encode(key)}}}});
  }
  return Txn(compare, success);
}

EtcdAnswer EtcdClient::Delete(const std::string& key) {
  return Call("/v3/kv/deleterange", json{{"key", Base64Encode(key)}}.dump()).answer;
}

std::optional<EtcdRange> EtcdClient::RangePrefix(const std::string& prefix) {
  const json request = {{"key", Base64Encode(prefix)},
                        {"range_end", Base64Encode(PrefixEnd(prefix))}};
  const Reply reply = Call("/v3/kv/range", request.dump());
  if (reply.answer != EtcdAnswer::kDone) return std::nullopt;
  EtcdRange range;
  range.revision = Number(reply.body.value("header", json::object()), "revision");
  // An empty range comes without "kvs"; the default array makes that an empty result, distinct
  // from the nullopt of a failed call.
  for (const auto& kv : reply.body.value("kvs", json::array())) range.kvs.push_back(KeyValue(kv));
  return range;
}

// The gateway streams one JSON object per line: first the watch's creation, then one per
// batch of events, each with the revision it was read at.
std::optional<int64_t> EtcdClient::Watch(const std::string& prefix, int64_t from, int idleMs,
                                         const EventsFn& onEvents) {
  const json request = {{"create_request",
                         {{"key", Base64Encode(prefix)},
                          {"range_end", Base64Encode(PrefixEnd(prefix))},
                          {"start_revision", std::to_string(from)}}}};
  for (size_t tried = 0; tried < clients_.size() && !stopped_; ++tried) {
    httplib::Client& client = *clients_[current_];
    bool created = false;
    bool compacted = false;
    // Where the caller resumes: one past the highest revision delivered. From 40, events at 42 and
    // 45 give 46; with no events it stays at 40.
    int64_t next = from;
    std::string pending;
    auto onLine = [&](const std::string& line) {
      const json message = json::parse(line, nullptr, false);
      const json result = message.is_object() ? message.value("result", json::object()) : json();
      // An unreadable line, an error object without "result" or a cancellation ends the stream.
      // Only a compact_revision above 0 marks the start revision as lost.
      if (!result.is_object() || result.value("canceled", false)) {
        compacted = Number(result, "compact_revision") > 0;
        return false;
      }
      created = true;
      std::vector<EtcdEvent> events;
      for (const auto& event : result.value("events", json::array())) {
        events.push_back(
            {event.value("type", "PUT") == "DELETE", KeyValue(event.value("kv", json::object()))});
        next = std::max(next, events.back().kv.modRevision + 1);
      }
      if (!events.empty()) onEvents(events);
      return true;
    };
    httplib::Request call;
    call.method = "POST";
    call.path = "/v3/watch";
    call.body = request.dump();
    call.set_header("Content-Type", kJson);
    // Receives the body piece by piece as it arrives. A piece may end mid-line, so the remainder
    // waits in pending for the next one; returning false aborts the transfer.
    call.content_receiver = [&](const char* data, size_t size, uint64_t, uint64_t) {
      pending.append(data, size);
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && !onLine(line)) return false;
      }
      return !stopped_;
    };
    // A quiet watch is normal, so reads may wait idleMs here. The usual time-out is restored
    // afterwards because Call() uses the same client.
    client.set_read_timeout(idleMs / 1000, (idleMs % 1000) * 1000);
    const auto result = client.send(call);
    client.set_read_timeout(timeoutMs_ / 1000, (timeoutMs_ % 1000) * 1000);
    // The last line may lack a newline, as an error answer can.
    if (!pending.empty()) onLine(pending);
    // The other endpoints are not tried, since compaction applies to the whole etcd cluster.
    if (compacted) {
      SetError(Describe(current_, "the watch's revision was compacted"));
      return std::nullopt;
    }
    // Once created, a broken or idle stream is an ordinary end, whatever result says; only a watch
    // that never began moves on to the next endpoint.
    if (created) return next;
    SetError(
        Describe(current_, result ? "the watch was refused: HTTP " + std::to_string(result->status)
                                  : httplib::to_string(result.error())));
    current_ = (current_ + 1) % clients_.size();
  }
  return std::nullopt;
}

void EtcdClient::Stop() {
  std::lock_guard lock(mutex_);
  // Set before the clients are interrupted, so that a loop whose request breaks off sees it and
  // does not try another endpoint. It is never cleared.
  stopped_ = true;
  for (auto& client : clients_) client->stop();
}

}  // namespace netsession::recorder
