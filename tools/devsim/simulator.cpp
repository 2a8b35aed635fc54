/*
 * Offers the server's loop in two ways: the caller drives it with Start and RunOnce, or
 * StartThread runs it in the background until Stop. The send calls only queue a message, which the
 * loop delivers in a later step.
 */
#include "devsim.h"
#include "server.h"
#include "wire/format.h"

namespace devsim {

namespace {
// How long one round of the background loop may sleep before it looks at the stop flag.
constexpr int kThreadRoundMs = 100;
}  // namespace

Simulator::Simulator(Options options) : server_(std::make_unique<Server>(std::move(options))) {}

Simulator::~Simulator() {
  Stop();
}

bool Simulator::Start() {
  return server_->Start();
}

uint16_t Simulator::Port() const {
  return server_->Port();
}

void Simulator::RunOnce(int timeoutMs) {
  server_->RunOnce(timeoutMs);
}

void Simulator::StartThread() {
  // Does nothing while a thread exists, and a failed start creates none.
  if (thread_.joinable() || !server_->Start()) return;
  stopping_ = false;
  thread_ = std::thread([this] {
    while (!stopping_) server_->RunOnce(kThreadRoundMs);
  });
}

void Simulator::Stop() {
  if (thread_.joinable()) {
    stopping_ = true;
    // Cuts short a wait of up to 100 ms. The join must precede Shutdown, which frees what the loop
    // uses.
    server_->Wake();
    thread_.join();
  }
  server_->Shutdown();
}

Stats Simulator::stats() const {
  return server_->stats();
}

void Simulator::SendServiceType(uint8_t services) {
  server_->Broadcast(netsession::format::kCmdServiceType, {services});
}

void Simulator::SendControl(uint32_t command, std::vector<uint8_t> payload) {
  server_->Broadcast(command, std::move(payload));
}

}  // namespace devsim
