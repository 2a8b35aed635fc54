/*
 * Streams a file in blocks at the pace of a schedule. Tick asks the schedule how many blocks are
 * due, and for each one LoadBlock fills the buffer and the session sends it. The blockLoaded_ flag
 * links the two: it stays set until the block has been handed over, so a refused block is not read
 * past.
 */
#include "talk_sender.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace netsession::cli {
namespace {

constexpr int32_t kTalkOff = -3;
constexpr int32_t kNoSocket = -2;

}  // namespace

std::unique_ptr<TalkSender> TalkSender::Open(const std::string& path, uint32_t blockBytes,
                                             Duration interval, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TalkSender>(new TalkSender(std::move(file), blockBytes, interval));
}

TalkSender::TalkSender(std::ifstream file, uint32_t blockBytes, Duration interval)
    : file_(std::move(file)), blockBytes_(blockBytes), schedule_(interval) {}

bool TalkSender::CanTalk(const NetSession& session) {
  return session.state == STATE_ONLINE && session.serviceFlags[NETSESSION_SERVICE_TALK_INDEX] != 0;
}

// The last block may be short: 1,000 bytes in blocks of 320 give three full blocks and one of 40.
// The end shows only on the next read, which returns nothing and sets finished_.
bool TalkSender::LoadBlock() {
  if (blockLoaded_) return true;
  block_.resize(blockBytes_);
  file_.read(reinterpret_cast<char*>(block_.data()), static_cast<std::streamsize>(block_.size()));
  block_.resize(static_cast<size_t>(file_.gcount()));
  blockLoaded_ = !block_.empty();
  finished_ = !blockLoaded_;
  return blockLoaded_;
}

void TalkSender::Tick(NetSession& session, TimePoint now) {
  if (finished_) return;
  for (int due = schedule_.Due(now, CanTalk(session)); due > 0; --due) {
    if (!LoadBlock()) return;
    const int32_t result =
        session.SendAudio(&session, block_.data(), static_cast<uint32_t>(block_.size()));
    // Leaving blockLoaded_ set makes the next LoadBlock return these same bytes.
    if (result == kTalkOff || result == kNoSocket) return;  // keep the block for later
    blockLoaded_ = false;
    ++blocksSent_;
    bytesSent_ += block_.size();
  }
}

TimePoint TalkSender::NextDue(const NetSession& session, TimePoint now) const {
  // No block can go out, so this sets no deadline for the loop's wait.
  if (finished_ || !CanTalk(session)) return TimePoint::max();
  // An overdue block counts as due now, so the wait is never negative.
  return std::max(now, schedule_.NextDue());
}

}  // namespace netsession::cli
