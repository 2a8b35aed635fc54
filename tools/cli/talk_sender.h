// --talk: sends a raw audio file as talk-back, one block per tick of its schedule, only while
// the session is online with talk on. A block the library refuses (talk off, no socket) is
// kept and sent once talk can go out again, so the file reaches the device whole and in order.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "netsession.h"
#include "talk_schedule.h"

namespace netsession::cli {

class TalkSender {
 public:
  static std::unique_ptr<TalkSender> Open(const std::string& path, uint32_t blockBytes,
                                          Duration interval, std::string* error);

  // Sends the blocks that are due; call on every loop turn.
  void Tick(NetSession& session, TimePoint now);
  // When the next block is due, for the loop's wait; far away when nothing is going out.
  TimePoint NextDue(const NetSession& session, TimePoint now) const;

  bool finished() const { return finished_; }
  uint64_t blocksSent() const { return blocksSent_; }
  uint64_t bytesSent() const { return bytesSent_; }

 private:
  TalkSender(std::ifstream file, uint32_t blockBytes, Duration interval);
  bool LoadBlock();
  static bool CanTalk(const NetSession& session);

  std::ifstream file_;
  uint32_t blockBytes_;
  std::vector<uint8_t> block_;
  bool blockLoaded_ = false;
  bool finished_ = false;
  TalkSchedule schedule_;
  uint64_t blocksSent_ = 0;
  uint64_t bytesSent_ = 0;
};

}  // namespace netsession::cli
