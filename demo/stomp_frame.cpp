#include "demo/stomp_frame.h"

#include <charconv>

namespace tessivane::demo {
namespace {

bool EscapesHeaders(std::string_view command, StompVersion version) {
  return version != StompVersion::V1_0 && command != "CONNECT" && command != "CONNECTED" &&
         command != "STOMP";
}

std::string TooLarge(std::size_t limit) {
  return "frame larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

std::string_view VersionText(StompVersion version) {
  switch (version) {
    case StompVersion::V1_0: return "1.0";
    case StompVersion::V1_1: return "1.1";
    case StompVersion::V1_2: return "1.2";
  }
  return "1.0";
}

const std::string* StompFrame::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

StompFrame& StompFrame::Add(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string EscapeHeaderValue(std::string_view value, StompVersion version) {
  if (version == StompVersion::V1_0) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case ':': out += "\\c"; break;
      case '\r':
        out += version == StompVersion::V1_2 ? "\\r" : "\r";
        break;
      default: out += c;
    }
  }
  return out;
}

Result<std::string> UnescapeHeaderValue(std::string_view value, StompVersion version) {
  if (version == StompVersion::V1_0) return std::string(value);
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    char next = i + 1 < value.size() ? value[++i] : '\0';
    switch (next) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'c': out += ':'; break;
      case 'r':
        if (version == StompVersion::V1_2) {
          out += '\r';
          break;
        }
        [[fallthrough]];
      default:
        return Error("undefined escape sequence in header value " + std::string(value));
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
  std::size_t start = 0;
  while (start < buffer_.size() && (buffer_[start] == '\n' || buffer_[start] == '\r')) {
    if (buffer_[start] == '\n') ++heartBeats_;
    ++start;
  }
  buffer_.erase(0, start);
  if (buffer_.empty()) return std::optional<StompFrame>{};
  return ParseFrame();
}

Result<std::optional<StompFrame>> FrameReader::ParseFrame() {
  std::size_t headersEnd = buffer_.find("\n\n");
  std::size_t bodyStart = headersEnd + 2;
  if (std::size_t crlf = buffer_.find("\n\r\n"); crlf < headersEnd) {
    headersEnd = crlf;
    bodyStart = crlf + 3;
  }
  if (headersEnd == std::string::npos) {
    if (buffer_.size() > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
    return std::optional<StompFrame>{};
  }
  StompFrame frame;
  std::string_view head(buffer_.data(), headersEnd + 1);
  std::size_t commandEnd = head.find('\n');
  frame.command = head.substr(0, commandEnd);
  if (!frame.command.empty() && frame.command.back() == '\r') frame.command.pop_back();
  if (frame.command.empty()) return Error("frame without a command");
  if (Status parsed = ParseHeaders(head.substr(commandEnd + 1), frame); !parsed) return parsed.error();

  std::size_t bodyEnd;
  if (const std::string* length = frame.Header("content-length")) {
    std::size_t bytes = 0;
    auto [end, failure] = std::from_chars(length->data(), length->data() + length->size(), bytes);
    if (failure != std::errc{} || end != length->data() + length->size()) {
      return Error("content-length is not a byte count: " + *length);
    }
    if (bytes > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
    bodyEnd = bodyStart + bytes;
    if (buffer_.size() <= bodyEnd) {
      if (bodyEnd + 1 > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
      return std::optional<StompFrame>{};
    }
    if (buffer_[bodyEnd] != '\0') return Error("frame body does not end with NUL after content-length");
  } else {
    bodyEnd = buffer_.find('\0', bodyStart);
    if (bodyEnd == std::string::npos) {
      if (buffer_.size() > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
      return std::optional<StompFrame>{};
    }
  }
  if (bodyEnd + 1 > maxFrameBytes_) return Error(TooLarge(maxFrameBytes_));
  frame.body = buffer_.substr(bodyStart, bodyEnd - bodyStart);
  buffer_.erase(0, bodyEnd + 1);
  return std::optional<StompFrame>{std::move(frame)};
}

Status FrameReader::ParseHeaders(std::string_view block, StompFrame& frame) const {
  bool unescape = EscapesHeaders(frame.command, version_);
  while (!block.empty()) {
    std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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
