/*
 * Converts a recording's header between its struct and its bytes: fields at fixed offsets, then
 * three length-prefixed texts that make the total length vary. Encoding checks the texts before it
 * writes and fills in the total last. Decoding judges the magic, the version and the length in
 * that order, then reads the texts, which must end exactly at that length. Input that stops early
 * yields the total size to come back with, so a caller can decode again from the first byte.
 */
#include "recording/header.h"

#include <algorithm>
#include <cstring>

#include "wire/format.h"
#include "wire/little_endian.h"

namespace netsession::recording {
namespace {

using namespace layout;

bool StartsWithWireMessage(std::span<const uint8_t> bytes) {
  if (bytes.size() < format::kCommonHeaderLength) return false;
  const uint32_t magic = wire::Get32(bytes.data() + format::kOffMagic);
  return magic == format::kMagicCtrl || magic == format::kMagicVide || magic == format::kMagicAudi;
}

void PutText(std::vector<uint8_t>& out, const std::string& text) {
  // Kept as an offset, not a pointer, because the resize may move the bytes. A text of 3 bytes
  // adds the length prefix plus 3, with no terminator.
  const size_t at = out.size();
  out.resize(at + kTextLengthSize + text.size());
  wire::Put16(out.data() + at, static_cast<uint16_t>(text.size()));
  std::memcpy(out.data() + at + kTextLengthSize, text.data(), text.size());
}

// Reads one length-prefixed text at `at`, which moves past it; false when it runs past `end`.
bool GetText(std::span<const uint8_t> bytes, uint32_t end, uint32_t& at, std::string& text) {
  if (at + kTextLengthSize > end) return false;
  const uint32_t length = wire::Get16(bytes.data() + at);
  at += kTextLengthSize;
  // `end` must lie within `bytes`: DecodeHeader calls this only once the whole declared header is
  // there.
  if (length > kMaxTextLength || at + length > end) return false;
  text.assign(reinterpret_cast<const char*>(bytes.data() + at), length);
  at += length;
  return true;
}

HeaderResult Failed(HeaderStatus status, std::string error) {
  HeaderResult result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

// `length` is the total wanted from the header's first byte, not the number of bytes still
// missing.
HeaderResult NeedMore(uint32_t length) {
  HeaderResult result = Failed(HeaderStatus::kShort, "the header is cut short");
  result.length = length;
  return result;
}

}  // namespace

std::vector<uint8_t> EncodeHeader(const Header& header, std::string* error) {
  // Checked before anything is written, since PutText narrows each size to 16 bits without
  // looking.
  for (const std::string* text : {&header.deviceName, &header.host, &header.user}) {
    if (text->size() > kMaxTextLength) {
      *error = "\"" + *text + "\" is longer than " + std::to_string(kMaxTextLength) + " bytes";
      return {};
    }
  }
  std::vector<uint8_t> out(kOffTexts);
  std::memcpy(out.data() + kOffMagic, kMagic, kMagicSize);
  wire::Put16(out.data() + kOffVersion, kFormatVersion);
  wire::Put16(out.data() + kOffPort, header.port);
  wire::Put64(out.data() + kOffCreatedMicros, static_cast<uint64_t>(header.createdMicros));
  std::memcpy(out.data() + kOffDeviceInfo, header.deviceInfo.data(), kDeviceInfoSize);
  PutText(out, header.deviceName);
  PutText(out, header.host);
  PutText(out, header.user);
  // Written last: only now does the size include the three texts.
  wire::Put32(out.data() + kOffHeaderLength, static_cast<uint32_t>(out.size()));
  return out;
}

HeaderResult DecodeHeader(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return NeedMore(kMinHeaderLength);
  // Compares just the bytes at hand: a short input that begins like the magic asks for more, while
  // a single wrong byte is refused at once.
  const size_t magicBytes = std::min<size_t>(bytes.size(), kMagicSize);
  if (std::memcmp(bytes.data(), kMagic, magicBytes) != 0) {
    if (StartsWithWireMessage(bytes)) {
      return Failed(HeaderStatus::kRawMessages,
                    "a raw message stream of an older netsession-cli --record, without header "
                    "or receive times; record it again");
    }
    return Failed(HeaderStatus::kNotRecording, "not a netsession recording (no magic)");
  }
  if (bytes.size() < kMagicSize) return NeedMore(kMinHeaderLength);
  if (bytes.size() < kMinHeaderLength) return NeedMore(kMinHeaderLength);
  const uint16_t version = wire::Get16(bytes.data() + kOffVersion);
  // Comes before the length check, so a newer format is reported as such even if its length would
  // look impossible here.
  if (version > kFormatVersion) {
    return Failed(HeaderStatus::kFutureVersion, "format version " + std::to_string(version) +
                                                    " is newer than this reader's " +
                                                    std::to_string(kFormatVersion));
  }
  const uint32_t length = wire::Get32(bytes.data() + kOffHeaderLength);
  // Bounds the length before NeedMore passes it on, as the reader sizes its buffer by it.
  if (version == 0 || length < kMinHeaderLength || length > kMaxHeaderLength) {
    return Failed(HeaderStatus::kCorrupt, "impossible header (version " + std::to_string(version) +
                                              ", length " + std::to_string(length) + ")");
  }
  if (bytes.size() < length) return NeedMore(length);

  HeaderResult result;
  Header& header = result.header;
  header.version = version;
  header.port = wire::Get16(bytes.data() + kOffPort);
  header.createdMicros = static_cast<int64_t>(wire::Get64(bytes.data() + kOffCreatedMicros));
  std::memcpy(header.deviceInfo.data(), bytes.data() + kOffDeviceInfo, kDeviceInfoSize);
  uint32_t at = kOffTexts;
  // The order must match EncodeHeader's. Bytes left over after the third text make the header
  // corrupt, just as a text running past the end does.
  if (!GetText(bytes, length, at, header.deviceName) || !GetText(bytes, length, at, header.host) ||
      !GetText(bytes, length, at, header.user) || at != length) {
    return Failed(HeaderStatus::kCorrupt, "the header's texts do not fill its length");
  }
  result.status = HeaderStatus::kWhole;
  result.length = length;
  return result;
}

}  // namespace netsession::recording
