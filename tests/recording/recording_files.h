// Small recordings for the tests: device messages from the simulator's builders, written
// through the library's writer into scratch files of this test process.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messages.h"
#include "recording/writer.h"

namespace recording_test {

using Bytes = std::vector<uint8_t>;
namespace rec = netsession::recording;

// Builds scratch recordings and moves raw bytes between files and memory. The sample header and
// messages have fixed times and contents, so tests can compare against them without keeping a
// copy. WriteRecording goes through the real writer, while ReadBytes and WriteBytes go around it,
// which lets a test damage a file. The process id in the path keeps parallel test processes apart.
inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + name + "_" + std::to_string(::getpid());
}

inline rec::Header SampleHeader() {
  rec::Header header;
  // The header is dated 100 ms before the first sample message.
  header.createdMicros = 1'790'000'000'000'000;
  header.deviceName = "gate-3";
  header.host = "127.0.0.1";
  header.port = 7000;
  header.user = "viewer";
  header.deviceInfo = devsim::DeviceInfoBlock(devsim::Profile{}, {});
  return header;
}

// The size is that of the payload alone; the returned message is longer by its headers.
inline Bytes VideoMessage(uint32_t groupId, uint32_t payloadSize) {
  devsim::VideoFrame frame;
  frame.groupId = groupId;
  frame.payloadSize = payloadSize;
  Bytes out;
  devsim::AppendVideo(out, devsim::Profile{}, frame);
  return out;
}

inline Bytes LoginReply() {
  Bytes out;
  devsim::AppendLoginOk(out, devsim::Profile{}, {});
  return out;
}

struct TimedMessage {
  int64_t micros;
  Bytes message;
};

// A login reply, then video in groups 1 and 2, 10 ms apart.
inline std::vector<TimedMessage> SampleMessages() {
  // The times rise strictly and the payload sizes differ, so a swapped or misplaced record shows
  // up in a comparison.
  const int64_t start = 1'790'000'000'100'000;
  return {{start, LoginReply()},
          {start + 10'000, VideoMessage(1, 40)},
          {start + 20'000, VideoMessage(1, 7)},
          {start + 30'000, VideoMessage(2, 33)}};
}

// Returns nothing because the fatal assertions need a void function. When one fails, it ends this
// helper and not the calling test.
inline void WriteRecording(const std::string& path, const std::vector<TimedMessage>& messages,
                           const rec::Header& header = SampleHeader()) {
  std::string error;
  const std::unique_ptr<rec::Writer> writer = rec::Writer::Create(path, header, &error);
  ASSERT_NE(writer, nullptr) << error;
  for (const TimedMessage& m : messages) ASSERT_TRUE(writer->Append({m.micros, m.message}));
  // Closing is checked as well, since buffered data may fail to reach the file only at this point.
  ASSERT_TRUE(writer->Close()) << writer->error();
}

// A missing file gives an empty vector. The stream buffer iterators take every byte as it is,
// whitespace included.
inline Bytes ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  // Replaces the former content, so a shorter version leaves no old bytes behind. The file is
  // closed on return and can be opened again at once.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace recording_test
