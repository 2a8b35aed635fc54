// The framer that cuts what a host sends into messages, fed whole, byte by byte and in
// random splits: every split of the same bytes must give the same messages.
#include "host_parser.h"

#include <gtest/gtest.h>

#include <random>

#include "wire/format.h"

namespace {

namespace format = netsession::format;
using Bytes = std::vector<uint8_t>;

// Checks that `HostParser` finds the same message boundaries however the bytes are cut. `Cases`
// builds streams from hand-made headers and states the expected sizes, `FeedInPieces` runs one
// stream through a fresh parser at given cuts, and `ExpectOutcome` compares the result with the
// stream itself. The last tests call `Feed` directly, since its return value, the bytes taken,
// matters there.
Bytes Header(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
  Bytes header(16);
  format::PutCommonHeader(header.data(), magic, headerLength, payloadLength);
  return header;
}

// The two lengths must add up to at least 16, or the resize would cut into the header just
// written. The body pattern i * 7 differs between neighbouring bytes, so a message cut at the
// wrong place fails the content comparison instead of matching by luck.
Bytes Message(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
  Bytes message = Header(magic, headerLength, payloadLength);
  message.resize(size_t{headerLength} + payloadLength);
  for (size_t i = 16; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7);
  return message;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Case {
  const char* name;
  Bytes stream;
  std::vector<size_t> messageSizes;  // of the messages that come out, in order
  // True when the parser must give up on the stream. Messages completed before the bad header
  // still count, so `messageSizes` need not be empty.
  bool broken;
  size_t pending;  // bytes held back at the end when not broken
};

// The total of both lengths decides: 1048576 passes and 1048577 breaks the stream. The wrapping
// case adds 0xFFFFFFF0 and 0x30, which is 32 in 32-bit arithmetic and would look like a valid
// small message, so the sum has to be made in a wider type. Control messages need at least 20
// bytes, hence 16 + 3 = 19 is broken, while a header length of 0 with a payload of 40 is accepted
// as 40 bytes.
std::vector<Case> Cases() {
  const Bytes keepAlive = Message(format::kMagicCtrl, 20, 0);
  const Bytes talk = Message(format::kMagicAudi, 36, 320);
  return {
      {"one keep-alive", keepAlive, {20}, false, 0},
      {"messages back to back", Join({keepAlive, talk, keepAlive}), {20, 356, 20}, false, 0},
      {"unknown kind is read whole", Message(0x21212121, 16, 9), {25}, false, 0},
      {"header length is not the framer's business",
       Message(format::kMagicCtrl, 0, 40),
       {40},
       false,
       0},
      {"the largest message", Message(format::kMagicVide, 48, 1048576 - 48), {1048576}, false, 0},
      {"one byte too long",
       Join({keepAlive, Header(format::kMagicVide, 48, 1048577 - 48)}),
       {20},
       true,
       0},
      {"lengths that wrap 32 bits", Header(format::kMagicCtrl, 0xFFFFFFF0u, 0x30), {}, true, 0},
      {"both lengths huge", Header(format::kMagicCtrl, 0xFFFFFFFFu, 0xFFFFFFFFu), {}, true, 0},
      {"a bare common header", Header(format::kMagicCtrl, 16, 0), {}, true, 0},
      {"one byte short of a control header", Header(format::kMagicCtrl, 16, 3), {}, true, 0},
      {"zero lengths", Bytes(16, 0), {}, true, 0},
      {"a cut header is held", Bytes(keepAlive.begin(), keepAlive.begin() + 9), {}, false, 9},
      {"a cut body is held",
       Join({talk, Bytes(talk.begin(), talk.begin() + 30)}),
       {356},
       false,
       30},
      {"garbage after a good message stops the stream",
       Join({keepAlive, Bytes(16, 0xFF), keepAlive}),
       {20},
       true,
       0},
  };
}

// Feeds `stream` in pieces that end at `cuts` and collects what comes out.
struct Outcome {
  std::vector<devsim::HostMessage> messages;
  bool broken = false;
  size_t pending = 0;
};

// `cuts` must be ascending and no larger than the stream, because each piece length is cut - from
// in unsigned arithmetic. Equal cuts are allowed and give an empty piece.
Outcome FeedInPieces(const Bytes& stream, std::vector<size_t> cuts) {
  devsim::HostParser parser;
  Outcome outcome;
  std::vector<devsim::HostMessage> messages;
  // The end of the stream is the last cut, so an empty list means one whole feed.
  cuts.push_back(stream.size());
  size_t from = 0;
  for (size_t cut : cuts) {
    // The count returned is ignored: pieces go on arriving after the stream breaks, and the parser
    // must then add no messages.
    parser.Feed(stream.data() + from, cut - from, messages);
    from = cut;
  }
  for (auto& m : messages) outcome.messages.push_back(std::move(m));
  outcome.broken = parser.broken();
  outcome.pending = parser.pending();
  return outcome;
}

void ExpectOutcome(const Case& c, const Outcome& outcome, const std::string& how) {
  SCOPED_TRACE(std::string(c.name) + ", fed " + how);
  ASSERT_EQ(outcome.messages.size(), c.messageSizes.size());
  size_t offset = 0;
  for (size_t i = 0; i < c.messageSizes.size(); ++i) {
    const Bytes& got = outcome.messages[i].bytes;
    ASSERT_EQ(got.size(), c.messageSizes[i]);
    // Messages must follow each other in the stream without gaps. `offset` is the sum of the sizes
    // so far: in the back-to-back case the three start at 0, 20 and 376.
    EXPECT_TRUE(std::equal(got.begin(), got.end(), c.stream.begin() + static_cast<long>(offset)));
    offset += got.size();
  }
  EXPECT_EQ(outcome.broken, c.broken);
  // Once the stream is broken, the number of bytes held back is left open.
  if (!c.broken) {
    EXPECT_EQ(outcome.pending, c.pending);
  }
}

}  // namespace

using devsim::HostMessage;

TEST(HostParser, EverySplitGivesTheSameMessages) {
  // A fixed seed keeps the random cuts the same from run to run, so a failure can be repeated.
  std::mt19937 random(20240607);
  for (const Case& c : Cases()) {
    ExpectOutcome(c, FeedInPieces(c.stream, {}), "whole");
    // Leaves out the largest message, which would take over a million one-byte feeds; it still
    // gets the random pieces.
    if (c.stream.size() <= 4096) {
      std::vector<size_t> everyByte;
      for (size_t i = 1; i < c.stream.size(); ++i) everyByte.push_back(i);
      ExpectOutcome(c, FeedInPieces(c.stream, everyByte), "byte by byte");
    }
    for (int round = 0; round < 20; ++round) {
      // Both ends are included, so a cut at 0 or at the full size also tries an empty first or
      // last piece.
      std::uniform_int_distribution<size_t> at(0, c.stream.size());
      std::vector<size_t> cuts(5);
      for (size_t& cut : cuts) cut = at(random);
      std::sort(cuts.begin(), cuts.end());
      ExpectOutcome(c, FeedInPieces(c.stream, cuts), "in random pieces");
    }
  }
}

TEST(HostParser, ABrokenStreamTakesNothingMore) {
  devsim::HostParser parser;
  std::vector<HostMessage> messages;
  const Bytes bad = Header(format::kMagicCtrl, 16, 0);
  // The bad header itself counts as taken, so 16 comes back although no message does.
  EXPECT_EQ(parser.Feed(bad.data(), bad.size(), messages), 16u);
  ASSERT_TRUE(parser.broken());
  const Bytes good = Message(format::kMagicCtrl, 20, 0);
  EXPECT_EQ(parser.Feed(good.data(), good.size(), messages), 0u);
  EXPECT_TRUE(messages.empty());
}

TEST(HostParser, TakesOnlyUpToTheBadHeader) {
  devsim::HostParser parser;
  std::vector<HostMessage> messages;
  const Bytes stream = Join({Message(format::kMagicCtrl, 20, 0), Bytes(16, 0xFF), Bytes(10, 1)});
  // 20 bytes of good message plus the 16 of the bad header make 36; the 10 bytes behind it are not
  // taken.
  EXPECT_EQ(parser.Feed(stream.data(), stream.size(), messages), 36u);
  EXPECT_EQ(messages.size(), 1u);
}
