/*
 * Turns frames into wire bytes and a growing byte buffer back into frames. Writing is one pass
 * over command, headers and body. On the reading side, Next skips the line feeds between frames
 * and ParseFrame first finds the blank line, has ParseHead and ParseHeaders build the head, then
 * waits for the body. Progress between calls lives in start_, scan_ and head_, where scan_ and the
 * pending body start count from start_. Callers append bytes, then call Next until it returns
 * nothing, which is also when the buffer is trimmed.
 */
#include "demo/stomp_frame.h"

#include <charconv>

namespace tessivane::demo {
namespace {

// STOMP is exempt along with CONNECT, since it opens a connection in the same way. The rule goes
// by command as well as version because these frames are exchanged while the version is still
// being settled.
bool EscapesHeaders(std::string_view command, StompVersion version) {
  return version != StompVersion::kV1_0 && command != "CONNECT" && command != "CONNECTED" &&
         command != "STOMP";
}

std::string TooLarge(std::size_t limit) {
  return "frame larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

std::string_view VersionText(StompVersion version) {
  switch (version) {
    case StompVersion::kV1_0: return "1.0";
    case StompVersion::kV1_1: return "1.1";
    case StompVersion::kV1_2: return "1.2";
  }
  return "1.0";
}

// Names are compared exactly, case included. The pointer leads into headers, so a later Add may
// leave it dangling.
const std::string* StompFrame::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// Appends even when the name is already there; Header then still finds the earlier value.
StompFrame& StompFrame::Add(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string EscapeHeaderValue(std::string_view value, StompVersion version) {
  if (version == StompVersion::kV1_0) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case ':': out += "\\c"; break;
      // Version 1.1 defines no escape for a carriage return, so there it goes out as it is.
      case '\r': out += version == StompVersion::kV1_2 ? "\\r" : "\r"; break;
      default: out += c;
    }
  }
  return out;
}

Result<std::string> UnescapeHeaderValue(std::string_view value, StompVersion version) {
  if (version == StompVersion::kV1_0) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    // A backslash at the very end has no partner; the NUL put in its place matches no case and
    // ends in the error below.
    char next = i + 1 < value.size() ? value[++i] : '\0';
    switch (next) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'c': out += ':'; break;
      case 'r':
        if (version == StompVersion::kV1_2) {
          out += '\r';
          break;
        }
        // Under 1.1 "\r" is as undefined as any unknown escape, so it joins the error case.
        [[fallthrough]];
      default: return Error("undefined escape sequence in header value " + std::string(value));
    }
  }
  return out;
}

std::string SerializeFrame(const StompFrame& frame, StompVersion version) {
  bool escape = EscapesHeaders(frame.command, version);
  std::string out = frame.command + '\n';
  for (const auto& [name, value] : frame.headers) {
    out += escape ? EscapeHeaderValue(name, version) : name;
    out += ':';
    out += escape ? EscapeHeaderValue(value, version) : value;
    out += '\n';
  }
  // Without a length the reader takes the first NUL as the end, so a body holding NUL bytes
  // depends on this header. The body "hello" gets content-length:5; a length the caller added is
  // written unchanged.
  if (!frame.body.empty() && !frame.Header("content-length")) {
    out += "content-length:" + std::to_string(frame.body.size()) + '\n';
  }
  out += '\n';
  out += frame.body;
  out += '\0';
  return out;
}

Result<std::optional<StompFrame>> FrameReader::Next() {
  // Line feeds (with optional carriage returns) between frames are heart-beats.
  while (start_ < buffer_.size() && (buffer_[start_] == '\n' || buffer_[start_] == '\r')) {
    if (buffer_[start_] == '\n') ++heartBeats_;
    ++start_;
  }
  Result<std::optional<StompFrame>> frame =
      start_ < buffer_.size() ? ParseFrame()
                              : Result<std::optional<StompFrame>>(std::optional<StompFrame>{});
  // Everything complete has been taken: the frames read are dropped in one go.
  if (frame && !frame->has_value()) {
    // Dropping the prefix moves start_ to 0 but leaves scan_ and a pending head valid, because
    // they are offsets from start_ and not from the buffer's beginning.
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return frame;
}

std::optional<FrameReader::HeadEnd> FrameReader::FindHeadEnd(std::string_view rest) {
  std::size_t at = scan_;
  while ((at = rest.find('\n', at)) != std::string_view::npos) {
    // The line feed is the last byte so far, so what follows it is unknown. Leaving the loop here
    // keeps scan_ on it: after "CONNECT\n" scan_ is 7, and when another "\n" arrives the search
    // matches at 7 and the body starts at 9.
    if (at + 1 >= rest.size()) break;
    if (rest[at + 1] == '\n') return HeadEnd{at, at + 2};
    if (rest[at + 1] == '\r') {
      if (at + 2 >= rest.size()) break;
      if (rest[at + 2] == '\n') return HeadEnd{at, at + 3};
    }
    ++at;
  }
  scan_ = at == std::string_view::npos ? rest.size() : at;
  return std::nullopt;
}

Status FrameReader::ParseHead(std::string_view rest, const HeadEnd& end) {
  StompFrame frame;
  // The last header's line feed is kept, so each line in the head ends with one; ParseHeaders
  // relies on that.
  const std::string_view head = rest.substr(0, end.headersEnd + 1);
  const std::size_t commandEnd = head.find('\n');
  frame.command = head.substr(0, commandEnd);
  if (!frame.command.empty() && frame.command.back() == '\r') frame.command.pop_back();
  if (frame.command.empty()) return Error("frame without a command");
  if (Status parsed = ParseHeaders(head.substr(commandEnd + 1), frame); !parsed)
    return parsed.error();
  std::optional<std::size_t> bodyLength;
  if (const std::string* length = frame.Header("content-length")) {
    std::size_t bytes = 0;
    auto [last, failure] = std::from_chars(length->data(), length->data() + length->size(), bytes);
    // The whole value must be digits: "5x" stops early, and an empty, negative or overflowing
    // value fails in from_chars.
    if (failure != std::errc{} || last != length->data() + length->size()) {
      return Error("content-length is not a byte count: " + *length);
    }
    // Refused before the length is added to an offset or any of the body is awaited.
    if (bytes > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
    bodyLength = bytes;
  }
  head_ = PendingHead{std::move(frame), end.bodyStart, bodyLength};
  // The search for the closing NUL must start in the body, not in the head just parsed.
  scan_ = end.bodyStart;
  return Status::Ok();
}

// Parses from where the last frame ended; a search that found nothing goes on next time where it
// stopped, so every byte is looked at once however the frames are cut into messages.
Result<std::optional<StompFrame>> FrameReader::ParseFrame() {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  if (!head_) {
    const std::optional<HeadEnd> end = FindHeadEnd(rest);
    if (!end) {
      if (rest.size() > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
      return std::optional<StompFrame>{};
    }
    if (Status parsed = ParseHead(rest, *end); !parsed) return parsed.error();
  }
  std::size_t bodyEnd;
  if (head_->bodyLength) {
    bodyEnd = head_->bodyStart + *head_->bodyLength;
    // bodyEnd is the index of the NUL, so one byte more than that must be there. For
    // "SEND\ncontent-length:3\n\nabc" and its NUL, the body starts at 23, bodyEnd is 26 and 27
    // bytes are needed.
    if (rest.size() <= bodyEnd) {
      if (bodyEnd + 1 > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
      return std::optional<StompFrame>{};
    }
    // NUL bytes inside the counted body are data; only the byte right after it is checked.
    if (rest[bodyEnd] != '\0')
      return Error("frame body does not end with NUL after content-length");
  } else {
    bodyEnd = rest.find('\0', scan_);
    if (bodyEnd == std::string_view::npos) {
      // No NUL so far: the next call searches only the bytes that arrive after these.
      scan_ = rest.size();
      if (rest.size() > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
      return std::optional<StompFrame>{};
    }
  }
  // Catches a frame that arrived complete, which the size checks for unfinished frames did not
  // see.
  if (bodyEnd + 1 > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
  StompFrame frame = std::move(head_->frame);
  frame.body.assign(rest.substr(head_->bodyStart, bodyEnd - head_->bodyStart));
  // The head and scan_ belong to the frame just taken; both must be cleared as start_ moves on, or
  // the next frame would be read with old offsets.
  head_.reset();
  scan_ = 0;
  start_ += bodyEnd + 1;
  return std::optional<StompFrame>{std::move(frame)};
}

// Uses version_ as it stands when the head is parsed, so a negotiated version has to be set before
// the frame after CONNECT is read.
Status FrameReader::ParseHeaders(std::string_view block, StompFrame& frame) const {
  bool unescape = EscapesHeaders(frame.command, version_);
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first colon separates, so "a:b:c" gives the name "a" and the value "b:c". Splitting
    // comes before unescaping, or a colon written as "\c" in a name would split it. An empty value
    // is allowed, an empty name is not.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Error("malformed header line in " + frame.command + " frame");
    }
    auto name = unescape ? UnescapeHeaderValue(line.substr(0, colon), version_)
                         : Result<std::string>(std::string(line.substr(0, colon)));
    if (!name) return name.error();
    auto value = unescape ? UnescapeHeaderValue(line.substr(colon + 1), version_)
                          : Result<std::string>(std::string(line.substr(colon + 1)));
    if (!value) return value.error();
    frame.Add(std::move(*name), std::move(*value));
  }
  return Status::Ok();
}

}  // namespace tessivane::demo
