#pragma once
// STOMP frames: the model, writing a frame, and an incremental reader that takes bytes as they
// arrive in WebSocket messages (a frame may span messages, a message may hold several frames)
// and reads each byte once, however the frames are cut.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tessivane::demo {

enum class StompVersion { kV1_0, kV1_1, kV1_2 };

std::string_view VersionText(StompVersion version);

struct StompFrame {
  std::string command;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header, as the protocol has repeated headers count.
  const std::string* Header(std::string_view name) const;
  StompFrame& Add(std::string name, std::string value);
};

// Header values are escaped from 1.1 on (CONNECT and CONNECTED never are); 1.2 adds "\r".
std::string EscapeHeaderValue(std::string_view value, StompVersion version);
Result<std::string> UnescapeHeaderValue(std::string_view value, StompVersion version);

// The frame's bytes, ending with NUL. A body gets a content-length header unless it has one.
std::string SerializeFrame(const StompFrame& frame, StompVersion version);

class FrameReader {
 public:
  // Frames larger than maxFrameBytes, counted from the command to the NUL, are refused.
  explicit FrameReader(std::size_t maxFrameBytes) : maxFrameBytes_(maxFrameBytes) {}

  void Append(std::string_view bytes) { buffer_.append(bytes); }

  // The next complete frame, or nothing until more bytes come. A malformed or oversized frame
  // is an error, after which the stream cannot be read on.
  Result<std::optional<StompFrame>> Next();

  // Header values are unescaped by the version that the connection negotiated.
  void SetVersion(StompVersion version) { version_ = version; }

  // Line feeds seen between frames: the peer's heart-beats.
  std::size_t HeartBeats() const { return heartBeats_; }

 private:
  struct HeadEnd {
    std::size_t headersEnd;  // the line feed that ends the last header line
    std::size_t bodyStart;
  };
  // A frame whose head has been read and whose body has not fully arrived.
  struct PendingHead {
    StompFrame frame;
    std::size_t bodyStart;
    std::optional<std::size_t> bodyLength;  // from content-length
  };

  Result<std::optional<StompFrame>> ParseFrame();
  std::optional<HeadEnd> FindHeadEnd(std::string_view rest);
  Status ParseHead(std::string_view rest, const HeadEnd& end);
  Status ParseHeaders(std::string_view block, StompFrame& frame) const;

  std::size_t maxFrameBytes_;
  std::string buffer_;
  std::size_t start_ = 0;  // where the next frame begins in buffer_
  std::size_t scan_ = 0;   // where the search for the current frame's end goes on, from start_
  std::optional<PendingHead> head_;
  StompVersion version_ = StompVersion::kV1_0;
  std::size_t heartBeats_ = 0;
};

}  // namespace tessivane::demo
