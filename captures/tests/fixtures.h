#pragma once
// Messages, headers and files the capture tests share.

#include <cstdint>
#include <string>
#include <vector>

#include "captures/capture_file.h"
#include "captures/capture_folder.h"
#include "common/log.h"

namespace tessivane::captures::testing {

// Warnings of the code under test go to standard error, where ctest shows them on failure.
inline log::Logger& TestLog() {
  static log::Logger log(log::StandardError());
  return log;
}

inline std::int64_t WallClock() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline Message MakeMessage(std::int64_t receivedAt, std::string body,
                           std::string destination = "/topic/device") {
  Message message;
  message.receivedAt = receivedAt;
  message.destination = std::move(destination);
  message.messageId = "m-" + std::to_string(receivedAt);
  message.body = std::move(body);
  return message;
}

// `count` JSON bodies of about 300 bytes, one ms apart from `from`.
inline std::vector<Message> Telemetry(std::int64_t from, std::size_t count) {
  std::vector<Message> messages;
  for (std::size_t i = 0; i < count; ++i) {
    const auto at = from + static_cast<std::int64_t>(i);
    std::string body = R"({"seq":)" + std::to_string(i) + R"(,"temperature":21.5,"humidity":40,)" +
                       R"("status":"ok","note":")" + std::string(220, 'x') + "\"}";
    messages.push_back(MakeMessage(at, std::move(body)));
  }
  return messages;
}

inline CaptureHeader MakeHeader(std::int64_t startedAt, std::string deviceName = "Boiler") {
  CaptureHeader header;
  header.platform = "kelmira";
  header.account = "http://127.0.0.1:9000";
  header.deviceUuid = "5f0c8a2e-7d41-4b6e-9c3a-1e2d3f4a5b6c";
  header.deviceName = std::move(deviceName);
  header.brokerUrl = "ws://127.0.0.1:9000/stomp";
  header.topic = "/topic/device";
  header.startedAt = startedAt;
  return header;
}

// A closed capture started at `startedAt` with `count` messages; returns its id.
inline std::string MakeClosedCapture(const CaptureFolder& folder, std::int64_t startedAt,
                                     std::size_t count, bool closed = true) {
  const std::string id = folder.NewId(startedAt);
  Result<CaptureFile> file =
      CaptureFile::Create(folder.path() / (id + ".sqlite"), MakeHeader(startedAt));
  if (!file) throw std::runtime_error(file.error().message());
  if (count > 0 && !file->Append(Telemetry(startedAt, count)))
    throw std::runtime_error("append failed");
  if (closed && !file->End(startedAt + static_cast<std::int64_t>(count)))
    throw std::runtime_error("end failed");
  return id;
}

}  // namespace tessivane::captures::testing
