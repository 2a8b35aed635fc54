// The simulator's reading of what a host sends: the stream is cut into messages by
// HostParser and every login request among them is read by ParseLoginRequest. The same
// bytes are fed whole, one byte at a time, and in input-chosen pieces; all three must yield
// the same messages, each framed by its own two lengths.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/devsim/host_parser.h"
#include "tools/devsim/login.h"
#include "wire/format.h"

namespace {

using devsim::HostMessage;
using devsim::HostParser;
namespace format = netsession::format;
namespace wire = netsession::wire;

// Upper bound of a drawn piece in Pieces. The lower bound there is 1, so no step offers the parser
// an empty piece.
constexpr size_t kLargestPiece = 512;

// Aborting is what makes the fuzzer keep the input as a crash.
[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "host parser invariant violated: %s\n", what);
  std::abort();
}

// What the three deliveries are compared by. The two parser fields are read once, after the last
// Feed.
struct Outcome {
  std::vector<HostMessage> messages;
  bool broken = false;
  size_t pending = 0;
};

void Finish(const HostParser& parser, Outcome& outcome) {
  outcome.broken = parser.broken();
  outcome.pending = parser.pending();
}

Outcome Whole(const uint8_t* data, size_t size) {
  Outcome outcome;
  HostParser parser;
  const size_t taken = parser.Feed(data, size, outcome.messages);
  // Only a broken parser may stop short of the end of its input.
  if (!parser.broken() && taken != size) Violated("a healthy parser left bytes");
  Finish(parser, outcome);
  return outcome;
}

Outcome ByteByByte(const uint8_t* data, size_t size) {
  Outcome outcome;
  HostParser parser;
  // Nothing more is offered once the parser breaks, but the byte that breaks it must still be
  // counted as taken.
  for (size_t i = 0; i < size && !parser.broken(); ++i) {
    if (parser.Feed(data + i, 1, outcome.messages) != 1) Violated("one byte not taken");
  }
  Finish(parser, outcome);
  return outcome;
}

Outcome Pieces(const uint8_t* data, size_t size, FuzzedDataProvider& sizes) {
  Outcome outcome;
  HostParser parser;
  size_t at = 0;
  while (at < size && !parser.broken()) {
    // The last piece is trimmed to what is left: with 100 bytes to go, a drawn 300 becomes 100.
    // When the provider has run dry it returns the minimum, so the rest goes in byte by byte.
    const size_t piece =
        std::min(size - at, sizes.ConsumeIntegralInRange<size_t>(1, kLargestPiece));
    // Moves on by what Feed took, not by the piece offered, so bytes it left would be offered
    // again.
    at += parser.Feed(data + at, piece, outcome.messages);
  }
  Finish(parser, outcome);
  return outcome;
}

void CheckMessage(const HostMessage& message) {
  // Checked before anything else because the reads below use fixed offsets into the message.
  if (message.size() < HostParser::kMinTotal || message.size() > HostParser::kMaxTotal) {
    Violated("message size out of bounds");
  }
  // Added in 64 bits so that the sum cannot wrap: 0xFFFFFFF0 + 0x20 would give 0x10 in 32 bits and
  // could match a short message.
  const uint64_t total = uint64_t{wire::Get32(message.bytes.data() + format::kOffHeaderLength)} +
                         wire::Get32(message.bytes.data() + format::kOffPayloadLength);
  if (total != message.size()) Violated("message not framed by its lengths");
  if (message.Magic() != format::kMagicCtrl ||
      wire::Get32(message.bytes.data() + format::kOffCommand) != format::kCmdLogin) {
    return;
  }
  const auto request = devsim::ParseLoginRequest(message.bytes.data() + format::kOffCtrlPayload,
                                                 message.size() - format::kOffCtrlPayload);
  // A refused login request is a valid result; only the fields of an accepted one have bounds to
  // keep.
  if (!request) return;
  // For whole numbers `>= N + 1` means the same as `> N`, so a name that fills its field
  // completely still passes.
  if (request->user.size() >= format::kLoginUserNameSize + 1 ||
      request->auxName.size() >= format::kLoginAuxNameSize + 1 ||
      request->password.size() > format::kLoginUserNameSize) {
    Violated("login field longer than its place");
  }
}

void ExpectSame(const Outcome& a, const Outcome& b, const char* how) {
  // The message counts are compared first, which keeps the index into b in range in the loop
  // below.
  if (a.broken != b.broken || a.pending != b.pending || a.messages.size() != b.messages.size()) {
    Violated(how);
  }
  for (size_t i = 0; i < a.messages.size(); ++i) {
    if (a.messages[i].bytes != b.messages[i].bytes) Violated(how);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The piece sizes are drawn from the input as well, from its end.
  FuzzedDataProvider sizes(data, size);
  const Outcome whole = Whole(data, size);
  // Checking the messages of one delivery is enough, since the comparisons below require the other
  // two to hold the same bytes.
  for (const HostMessage& message : whole.messages) CheckMessage(message);
  ExpectSame(whole, ByteByByte(data, size), "byte-by-byte feeding differs from whole");
  ExpectSame(whole, Pieces(data, size, sizes), "piecewise feeding differs from whole");
  return 0;
}
