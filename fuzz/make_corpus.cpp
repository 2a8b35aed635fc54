// Writes the fuzzers' seed corpus: small files of valid messages, so that fuzzing starts from
// streams that get past the framing. Run: fuzz_make_corpus <fuzz/corpus>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "wire/format.h"

namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;
using wire::FourCC;
using Bytes = std::vector<uint8_t>;

// The receive fuzzer's first byte; its bits are defined in receive_fuzzer.cpp.
constexpr uint8_t kOnline = 0x00;
// These bits are ORed into one byte and must stay equal to the kOption values there.
// kAskAndGrantTalk is two of them, 0x04 and 0x08, so the login_accepted seed starts with 0x01 |
// 0x02 | 0x0C = 0x0F.
constexpr uint8_t kLoginWait = 0x01;
constexpr uint8_t kM51Q = 0x02;
constexpr uint8_t kAskAndGrantTalk = 0x0C;

// Builds the frame the other builders start from. Header bytes that PutCommonHeader does not set
// stay zero until a caller fills them in. Each payload byte is the low byte of its own offset:
// after a 48-byte header the payload starts 48, 49, 50, and it wraps to 0 at offset 256.
Bytes Message(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
  Bytes message(size_t{headerLength} + payloadLength);
  format::PutCommonHeader(message.data(), magic, headerLength, payloadLength);
  for (size_t i = headerLength; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  return message;
}

// The length in the header comes from the payload's size, and the payload then replaces the filler
// that Message wrote. Without a payload the result is a header alone.
Bytes Ctrl(uint32_t command, const Bytes& payload = {}) {
  Bytes message =
      Message(format::kMagicCtrl, format::kCtrlHeaderLength, static_cast<uint32_t>(payload.size()));
  wire::Put32(message.data() + format::kOffCommand, command);
  std::copy(payload.begin(), payload.end(), message.begin() + format::kOffCtrlPayload);
  return message;
}

// A four-byte payload in the byte order of the wire, for the control messages that carry a single
// number.
Bytes Code(uint32_t code) {
  Bytes bytes(4);
  wire::Put32(bytes.data(), code);
  return bytes;
}

// The whole structure is zero apart from the device kind and the granted services, so talk is the
// only service granted.
Bytes DeviceInfo(uint32_t kind) {
  Bytes info(format::kDeviceInfoSize);
  wire::Put32(info.data() + format::kInfoOffDeviceKind, kind);
  info[format::kInfoOffGrantedServices] = format::kServiceTalkBit;
  return info;
}

// headerLength is a parameter because the seeds also use video headers longer than 48 bytes (52
// and 56); the added header bytes stay zero. Only the first status byte is set.
Bytes Video(uint32_t headerLength, uint32_t payloadLength, uint32_t groupId, uint8_t status0) {
  Bytes message = Message(format::kMagicVide, headerLength, payloadLength);
  wire::Put32(message.data() + format::kVideoOffFormat, 1);
  wire::Put32(message.data() + format::kVideoOffGroupId, groupId);
  message[format::kVideoOffStatus] = status0;
  return message;
}

Bytes Audio(uint32_t payloadLength, uint32_t sequence) {
  Bytes message = Message(format::kMagicAudi, format::kAudioHeaderLength, payloadLength);
  wire::Put32(message.data() + format::kAudioOffFormat, 1);
  wire::Put32(message.data() + format::kAudioOffSequence, sequence);
  return message;
}

// An empty auxName selects the shorter payload form, and the copy of the name at the end then
// writes nothing. The payload starts zeroed, so a short name is followed by zeros. The names are
// copied without a length check: callers must pass ones that fit their fields.
Bytes Login(const std::string& user, const std::string& auxName) {
  const uint32_t length =
      auxName.empty() ? format::kLoginPayloadWithoutAux : format::kLoginPayloadWithAux;
  Bytes payload(length);
  payload[format::kLoginOffServices] = format::kServiceTalkBit;
  payload[format::kLoginOffStreamMode] = format::kStreamModeDefault;
  std::copy(user.begin(), user.end(), payload.begin() + format::kLoginOffUserName);
  // A fixed rising pattern, 0x30, 0x31 and so on, which keeps the seed the same on every run.
  for (uint32_t i = 0; i < format::kCredentialsSize; ++i) {
    payload[format::kLoginOffCredentials + i] = static_cast<uint8_t>(0x30 + i);
  }
  std::copy(auxName.begin(), auxName.end(), payload.begin() + format::kLoginOffAuxName);
  return Ctrl(format::kCmdLogin, payload);
}

// For the receive fuzzer, which takes its first byte as options and the rest as the stream.
Bytes Join(std::initializer_list<Bytes> parts, uint8_t prefix) {
  // The braces make a vector of one element holding prefix. With parentheses, a prefix of 2 would
  // give two zero bytes instead.
  Bytes all{prefix};
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// For the host parser fuzzer, which reads its input as the stream from the first byte on; an
// option byte here would shift the framing of every message.
Bytes JoinStream(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Missing folders are created and an existing seed is replaced, so the tool can be run again on
// the same corpus. A failed open or write leaves the stream in a failed state, which is what the
// result reports.
bool Write(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::filesystem::path receive = root / "receive";
  const std::filesystem::path host = root / "host_parser";
  // Just a common header, with no payload behind it. The payload length is chosen so that both
  // lengths add up to kMaxMessageLength + 1, the smallest total over the limit.
  const Bytes oversized = [] {
    Bytes header(format::kCommonHeaderLength);
    format::PutCommonHeader(header.data(), format::kMagicCtrl, format::kCtrlHeaderLength,
                            format::kMaxMessageLength - format::kCtrlHeaderLength + 1);
    return header;
  }();
  struct Seed {
    std::filesystem::path path;
    Bytes bytes;
  };
  // Entries under receive go through Join to get their option byte, while those under host are
  // bare streams. The oversized header is used in both forms.
  const std::vector<Seed> seeds = {
      {receive / "online_streams",
       Join({Video(48, 40, 1, 0x41), Video(48, 24, 1, 0x01), Audio(32, 0), Audio(16, 1)}, kOnline)},
      {receive / "online_controls",
       Join({Ctrl(format::kCmdEvent, Code(0x00400008)), Ctrl(format::kCmdServiceType, Code(0x3F)),
             Ctrl(format::kCmdAck), Ctrl(format::kCmdEventBegin), Ctrl(format::kCmdEventEnd),
             Ctrl(FourCC("PTZC"), Code(7))},
            kOnline)},
      {receive / "online_m51q_extra", Join({Video(56, 32, 2, 0x48), Video(48, 0, 3, 0x08)}, kM51Q)},
      {receive / "online_unknown_kind",
       Join({Message(FourCC("XXXX"), 16, 8), Video(48, 8, 1, 0)}, kOnline)},
      {receive / "online_oversized", Join({oversized}, kOnline)},
      {receive / "login_accepted",
       Join({Ctrl(format::kCmdLoginOk, DeviceInfo(format::kDeviceKindM51Q)), Video(52, 16, 1, 0)},
            kLoginWait | kM51Q | kAskAndGrantTalk)},
      {receive / "login_busy",
       Join({Ctrl(format::kCmdLoginFailed, Code(format::kReasonOverMax))}, kLoginWait)},
      {receive / "login_denied",
       Join({Ctrl(format::kCmdLoginFailed, Code(format::kReasonAuth))}, kLoginWait)},
      {host / "login_with_aux", Login("operator", "camera-7")},
      {host / "login_then_traffic",
       JoinStream({Login("viewer", ""), Ctrl(format::kCmdAck), Ctrl(FourCC("PTZC"), Code(1)),
                   Audio(64, 0), Ctrl(format::kCmdLogout)})},
      {host / "oversized", oversized},
  };
  // Stops at the first failure; seeds written before it stay on disk.
  for (const Seed& seed : seeds) {
    if (!Write(seed.path, seed.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", seed.path.c_str());
      return 1;
    }
  }
  return 0;
}
