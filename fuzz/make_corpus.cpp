// Writes the fuzzers' seed corpus: small files of valid messages, so that fuzzing starts from
// streams that get past the framing. Run: fuzz_make_corpus <fuzz/corpus>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recording/header.h"
#include "recording/record.h"
#include "wire/format.h"

namespace {

namespace format = netsession::format;
namespace wire = netsession::wire;
using wire::FourCC;
using Bytes = std::vector<uint8_t>;

// The receive fuzzer's first byte; its bits are defined in receive_fuzzer.cpp.
constexpr uint8_t kOnline = 0x00;
constexpr uint8_t kLoginWait = 0x01;
constexpr uint8_t kM51Q = 0x02;
constexpr uint8_t kAskAndGrantTalk = 0x0C;

Bytes Message(uint32_t magic, uint32_t headerLength, uint32_t payloadLength) {
  Bytes message(size_t{headerLength} + payloadLength);
  format::PutCommonHeader(message.data(), magic, headerLength, payloadLength);
  for (size_t i = headerLength; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  return message;
}

Bytes Ctrl(uint32_t command, const Bytes& payload = {}) {
  Bytes message =
      Message(format::kMagicCtrl, format::kCtrlHeaderLength, static_cast<uint32_t>(payload.size()));
  wire::Put32(message.data() + format::kOffCommand, command);
  std::copy(payload.begin(), payload.end(), message.begin() + format::kOffCtrlPayload);
  return message;
}

Bytes Code(uint32_t code) {
  Bytes bytes(4);
  wire::Put32(bytes.data(), code);
  return bytes;
}

Bytes DeviceInfo(uint32_t kind) {
  Bytes info(format::kDeviceInfoSize);
  wire::Put32(info.data() + format::kInfoOffDeviceKind, kind);
  info[format::kInfoOffGrantedServices] = format::kServiceTalkBit;
  return info;
}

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

Bytes Login(const std::string& user, const std::string& auxName) {
  const uint32_t length =
      auxName.empty() ? format::kLoginPayloadWithoutAux : format::kLoginPayloadWithAux;
  Bytes payload(length);
  payload[format::kLoginOffServices] = format::kServiceTalkBit;
  payload[format::kLoginOffStreamMode] = format::kStreamModeDefault;
  std::copy(user.begin(), user.end(), payload.begin() + format::kLoginOffUserName);
  for (uint32_t i = 0; i < format::kCredentialsSize; ++i) {
    payload[format::kLoginOffCredentials + i] = static_cast<uint8_t>(0x30 + i);
  }
  std::copy(auxName.begin(), auxName.end(), payload.begin() + format::kLoginOffAuxName);
  return Ctrl(format::kCmdLogin, payload);
}

Bytes Join(std::initializer_list<Bytes> parts, uint8_t prefix) {
  Bytes all{prefix};
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes JoinStream(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A recording of `messages`, a millisecond apart; `cut` bytes short of its end when given.
Bytes Recording(std::initializer_list<Bytes> messages, size_t cut = 0) {
  netsession::recording::Header header;
  header.createdMicros = 1798150000000000;
  header.deviceName = "gate-1";
  header.host = "192.0.2.10";
  header.port = 6100;
  header.user = "recorder";
  std::string error;
  Bytes file = netsession::recording::EncodeHeader(header, &error);
  int64_t micros = header.createdMicros;
  for (const Bytes& message : messages) {
    netsession::recording::EncodeRecord({micros += 1000, message}, file);
  }
  file.resize(file.size() - cut);
  return file;
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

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
  const std::filesystem::path recording = root / "recording_reader";
  const std::filesystem::path index = root / "index_line";
  const std::filesystem::path config = root / "config";
  const std::filesystem::path time = root / "time_text";
  // The time fuzzer's input: the text, then a time and a start of eight bytes each, which it
  // takes from the end; zeros stand for INT64_MIN.
  const Bytes times(16, 0x40);
  const Bytes farthest(16, 0x00);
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
      {recording / "whole",
       Recording({Ctrl(format::kCmdLoginOk, DeviceInfo(format::kDeviceKindM51Q)),
                  Video(48, 40, 1, 0x41), Audio(32, 0), Video(48, 24, 1, 0x01)})},
      {recording / "torn", Recording({Video(48, 40, 1, 0x41), Video(48, 24, 2, 0x01)}, 7)},
      {recording / "header_only", Recording({})},
      {index / "entry",
       Text("{\"file\":\"20261224T213822.104557Z.nsrec\",\"firstMicros\":1798150702104557,"
            "\"lastMicros\":1798150762000000,\"firstGroupId\":7,\"lastGroupId\":9,"
            "\"frames\":1500,\"bytes\":4194304}")},
      {config / "devices",
       Text("output_dir = \"/srv/rec\"\nidle_timeout_seconds = 5\n[retention]\n"
            "max_age_days = 30\nmax_total_bytes = 1000000\n[segments]\nmax_seconds = 60\n"
            "[[device]]\nname = \"gate-1\"\nhost = \"192.0.2.10\"\nport = 6100\n"
            "user = \"recorder\"\npassword_env = \"PASSWORD\"\nservices = [0, 2]\n"
            "[device.segments]\nmax_bytes = 65536\n")},
      {time / "utc", JoinStream({Text("2026-12-24T21:05:03.250000Z"), times})},
      {time / "offset", JoinStream({Text("+2.5"), times})},
      {time / "farthest", JoinStream({Text("+1e18"), farthest})},
  };
  for (const Seed& seed : seeds) {
    if (!Write(seed.path, seed.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", seed.path.c_str());
      return 1;
    }
  }
  return 0;
}
