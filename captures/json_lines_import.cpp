/*
 * Turns a text file with one JSON object per line into a stored capture. ImportJsonLines reads the
 * lines, LineMessage checks and converts each one, and the flush lambda appends them in batches to
 * a CaptureFile that it creates under a temporary name for the first batch. At the end the capture
 * is ended, its write-ahead log folded in, the file closed and then renamed, in that order. Until
 * the rename succeeds, any return lets a PartFile delete the temporary files.
 */
#include "captures/json_lines_import.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>
#include <fstream>
#include <vector>

#include "captures/message_json.h"

namespace tessivane::captures {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kBatchSize = 1000;

Result<Message> LineMessage(const std::string& line) {
  json object = json::parse(line, nullptr, false);
  if (object.is_discarded()) return Error("不是有效的 JSON");
  if (!object.is_object()) return Error("不是 JSON 对象");
  Message message;
  auto time = object.find("time");
  if (time == object.end()) return Error("缺少 time");
  if (time->is_number()) {
    // The double serves the finiteness check and fractions, where 1500.6 becomes 1501; an integer
    // is read again as int64 to keep its exact value.
    const double ms = time->get<double>();
    if (!std::isfinite(ms)) return Error("time 无效");
    message.receivedAt = time->is_number_integer() ? time->get<std::int64_t>()
                                                   : static_cast<std::int64_t>(std::llround(ms));
  } else if (time->is_string()) {
    Result<std::int64_t> parsed = ParseTimestamp(time->get<std::string>());
    if (!parsed) return Error("time 无效");
    message.receivedAt = *parsed;
  } else {
    return Error("time 无效");
  }
  auto destination = object.find("destination");
  if (destination == object.end()) return Error("缺少 destination");
  if (destination->is_string()) {
    message.destination = destination->get<std::string>();
  } else if (!destination->is_null()) {
    return Error("destination 不是字符串");
  }
  auto body = object.find("body");
  if (body == object.end()) return Error("缺少 body");
  // Any other value, null included, is kept as its compact JSON text, so {"a": 1} is stored as
  // {"a":1}.
  message.body = body->is_string() ? body->get<std::string>() : body->dump();
  if (auto headers = object.find("headers"); headers != object.end()) {
    Result<std::string> text = HeadersText(*headers);
    if (!text) return Error("headers 无效");
    message.headers = std::move(text).value();
    // Only the object form yields a message id, and only under this exact lower-case name; a list
    // of pairs leaves messageId as it was.
    if (headers->is_object()) {
      auto id = headers->find("message-id");
      if (id != headers->end() && id->is_string()) message.messageId = id->get<std::string>();
    }
  }
  if (auto direction = object.find("direction"); direction != object.end()) {
    if (*direction == "out") {
      message.direction = Direction::kOut;
    } else if (*direction != "in") {
      return Error("direction 无效");
    }
  }
  return message;
}

// Removes the file at its path on destruction unless Keep was called, along with the log,
// shared-memory and journal files SQLite may put beside it.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  ~PartFile() {
    if (path_.empty()) return;
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      fs::remove(path_.string() + suffix, ignored);
  }
  void Keep() { path_.clear(); }

 private:
  fs::path path_;
};

}  // namespace

Result<std::int64_t> ParseTimestamp(const std::string& text) {
  std::tm local{};
  int millis = 0, consumed = 0;
  // The widths cap each number, so requiring 19 characters turns away short forms such as
  // 2026-1-4T10:00:00, which consumes 17.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &local.tm_year, &local.tm_mon,
                  &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &consumed) != 6 ||
      consumed != 19)
    return Error("not an ISO-8601 time");
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = 0;
    for (++at; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
      // Digits past the third are read but dropped: .5 gives 5 and is padded below to 500, .123456
      // gives 123.
      if (digits++ < 3) millis = millis * 10 + (text[at] - '0');
    }
    if (digits == 0) return Error("not an ISO-8601 time");
    for (; digits < 3; ++digits) millis *= 10;
  }
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 ||
      local.tm_hour > 23 || local.tm_min > 59 || local.tm_sec > 60)
    return Error("not an ISO-8601 time");
  std::int64_t seconds;
  const std::string zone = text.substr(at);
  if (zone.empty()) {
    local.tm_isdst = -1;
    seconds = std::mktime(&local);
  } else if (zone == "Z") {
    seconds = timegm(&local);
  } else {
    int hours = 0, minutes = 0;
    char sign = 0;
    if (std::sscanf(zone.c_str(), "%c%2d:%2d%n", &sign, &hours, &minutes, &consumed) != 3 ||
        static_cast<std::size_t>(consumed) != zone.size() || (sign != '+' && sign != '-'))
      return Error("not an ISO-8601 time");
    // For 10:00 at +08:00 the offset is 28800 s, taken from 10:00 read as UTC to give 02:00 UTC; a
    // minus sign adds it instead.
    const int offset = (hours * 60 + minutes) * 60;
    seconds = timegm(&local) - (sign == '+' ? offset : -offset);
  }
  return seconds * 1000 + millis;
}

Result<std::string> ImportJsonLines(const CaptureFolder& folder, const fs::path& source) {
  std::ifstream in(source, std::ios::binary);
  if (!in) return Error("无法打开文件 " + source.filename().string());
  if (Status made = folder.Ensure(); !made) return made.error();

  std::vector<Message> messages;
  std::optional<PartFile> part;  // made before the file, so removed only once it is closed
  std::optional<CaptureFile> file;
  CaptureHeader header;
  header.deviceName = source.stem().string();
  header.name = header.deviceName;
  std::string id;
  std::int64_t lastAt = 0;
  auto flush = [&]() -> Status {
    if (messages.empty()) return Status::Ok();
    // Creating the file only here means that input without messages makes none; the first message
    // supplies the start time, topic and id.
    if (!file) {
      header.startedAt = messages.front().receivedAt;
      header.topic = messages.front().destination;
      id = folder.NewId(header.startedAt);
      const fs::path path = folder.path() / (id + CaptureFolder::kPartSuffix);
      // Set up before Create, so that whatever a failed creation leaves is removed too.
      part.emplace(path);
      Result<CaptureFile> made = CaptureFile::Create(path, header);
      if (!made) return made.error();
      file.emplace(std::move(made).value());
    }
    Status appended = file->Append(messages);
    messages.clear();
    return appended;
  };

  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    // Blank lines are skipped yet counted, so the number in an error is the line's place in the
    // file.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Result<Message> message = LineMessage(line);
    if (!message)
      return Error("第 " + std::to_string(number) + " 行无法读取：" + message.error().message());
    lastAt = message->receivedAt;
    messages.push_back(std::move(message).value());
    if (messages.size() == kBatchSize)
      if (Status stored = flush(); !stored) return stored.error();
  }
  // getline stops the same way at the end of the file and on a read error; only bad() tells them
  // apart.
  if (in.bad()) return Error("无法读取文件 " + source.filename().string());
  if (Status stored = flush(); !stored) return stored.error();
  if (!file) return Error("文件中没有消息");
  if (Status ended = file->End(lastAt); !ended) return ended.error();
  // The rename moves the main file alone, so what the log holds has to be in it first.
  if (Status folded = file->database().Execute("PRAGMA wal_checkpoint(TRUNCATE)"); !folded)
    return folded.error();
  file.reset();  // closed, its log folded in
  Result<fs::path> target = folder.FileOf(id);
  std::error_code error;
  fs::rename(folder.path() / (id + CaptureFolder::kPartSuffix), *target, error);
  if (error) return Error("cannot move the imported capture into place", error);
  part->Keep();
  return id;
}

}  // namespace tessivane::captures
