// Capture figures, each against a peer measured in the same run:
//   writer  the capture writer appending 300-byte JSON messages, each batch committed before the
//           next is handed over, against a plain prepared-statement insert loop with one
//           transaction per batch on the same file (interleaved rounds, medians);
//   filter  text and regular-expression filters over 1,000,000 messages, against count(*) of the
//           same rows with a LIKE on the body (SQLite's own scan);
//   list    listing 1,000 captures.
// Usage: tessivane-capture-bench [writer|filter|list]…   (none: all)

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "captures/capture_folder.h"
#include "captures/capture_reader.h"
#include "captures/capture_writer.h"
#include "common/log.h"

namespace fs = std::filesystem;
using namespace tessivane;
using namespace tessivane::captures;
using Clock = std::chrono::steady_clock;

namespace {

// Durations use the steady clock, so a change of the system time during a run cannot distort a
// figure.
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Epoch milliseconds from the system clock, the unit in which captures store their times;
// durations go through Seconds instead.
std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The same `first` and `count` give the same rows, so both sides of a comparison store equal data.
// receivedAt doubles as a running number: batch 2 of size 100 starts at 200 and ends at 299, so
// neighbouring batches neither overlap nor leave a gap.
std::vector<Message> Batch(std::int64_t first, std::size_t count) {
  std::vector<Message> batch;
  for (std::size_t i = 0; i < count; ++i) {
    Message m;
    m.receivedAt = first + static_cast<std::int64_t>(i);
    m.destination = "/topic/5f0c8a2e-7d41-4b6e-9c3a-1e2d3f4a5b6c";
    m.messageId = "T_" + std::to_string(m.receivedAt);
    m.headers = R"([["destination","/topic/device"],["content-type","application/json"]])";
    // Each 97th number is an alarm, the first being 0; among 0 to 999,999 that makes 10,310 rows
    // for the filters to find.
    std::string body = R"({"seq":)" + std::to_string(m.receivedAt) +
                       R"(,"temperature":21.5,"humidity":40,"status":)" +
                       ((m.receivedAt % 97 == 0) ? R"("alarm")" : R"("ok")") + R"(,"pad":")";
    // Pads to exactly 300 bytes, the 2 being the closing quote and brace. For number 0 the text so
    // far is 66 bytes, so 232 fill characters follow. The text must stay under 299 bytes, or the
    // unsigned subtraction would wrap.
    body += std::string(300 - body.size() - 2, 'x') + "\"}";
    m.body = std::move(body);
    batch.push_back(std::move(m));
  }
  return batch;
}

CaptureHeader Header() {
  CaptureHeader header;
  header.platform = "kelmira";
  header.deviceUuid = "5f0c8a2e-7d41-4b6e-9c3a-1e2d3f4a5b6c";
  header.startedAt = WallMs();
  return header;
}

// Takes a copy, so sorting leaves the caller's order alone. Needs at least one value; with an odd
// count it is the true middle, index 1 of 3 or 2 of 5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Messages per second of the writer: each batch waits for its commit before the next goes.
double WriterRate(const fs::path& folder, log::Logger& log, std::size_t batches,
                  std::size_t batchSize, fs::path& file) {
  CaptureWriter writer(CaptureFolder(folder), log, {}, WallMs);
  const std::string id = writer.Start(Header());
  // All batches are built before the clock starts, so making the messages is not part of the rate.
  std::vector<std::vector<Message>> prepared;
  for (std::size_t b = 0; b < batches; ++b) prepared.push_back(Batch(b * batchSize, batchSize));
  const auto start = Clock::now();
  for (auto& batch : prepared) {
    std::promise<void> committed;
    // The callback refers to `committed` on this pass's stack, so the loop may not go on before it
    // has run. It sets the promise after a failure too; otherwise the wait below would never end.
    writer.Append(id, std::move(batch), [&](const WriteStatus& s) {
      if (s.error) std::fprintf(stderr, "writer failed: %s\n", s.error->c_str());
      committed.set_value();
    });
    committed.get_future().wait();
  }
  const double rate = static_cast<double>(batches * batchSize) / Seconds(start);
  // Tells the caller where the capture lies, so that PlainRate can add to the same file.
  file = folder / (id + ".sqlite");
  return rate;
}

// The peer: the same rows through one prepared INSERT, one transaction per batch, same file.
double PlainRate(const fs::path& file, std::size_t batches, std::size_t batchSize) {
  Result<Database> db = Database::Open(file, Database::Mode::kReadWrite);
  (void)Configure(*db);
  // seq is left out: SQLite then numbers each row one past the largest present, so these rows do
  // not collide with those the writer has already stored in this table.
  Result<Statement> insert = db->Prepare(
      "INSERT INTO messages (received_at, destination, message_id, headers, body, size, "
      "direction) VALUES (?, ?, ?, ?, ?, ?, 'in')");
  std::vector<std::vector<Message>> prepared;
  for (std::size_t b = 0; b < batches; ++b) prepared.push_back(Batch(b * batchSize, batchSize));
  const auto start = Clock::now();
  // One transaction per batch matches the writer, which is made to wait for a commit after each
  // batch.
  for (const auto& batch : prepared) {
    (void)db->Execute("BEGIN IMMEDIATE");
    for (const Message& m : batch) {
      insert->Bind(1, m.receivedAt)
          .Bind(2, m.destination)
          .Bind(3, m.messageId)
          .Bind(4, m.headers)
          .BindBlob(5, m.body)
          .Bind(6, static_cast<std::int64_t>(m.body.size()));
      (void)insert->Run();
    }
    (void)db->Execute("COMMIT");
  }
  return static_cast<double>(batches * batchSize) / Seconds(start);
}

void Writer(const fs::path& root, log::Logger& log) {
  const std::size_t batches = 1000;
  for (std::size_t batchSize : {20, 100, 500}) {
    std::vector<double> writer, plain;
    // Both sides run within each round, so a slow spell of the machine tends to touch both, and
    // the median drops a single outlier.
    for (int round = 0; round < 3; ++round) {
      const fs::path folder =
          root / ("writer-" + std::to_string(batchSize) + "-" + std::to_string(round));
      fs::path file;
      writer.push_back(WriterRate(folder, log, batches, batchSize, file));
      plain.push_back(PlainRate(file, batches, batchSize));
      // Removed only now because PlainRate works on the file WriterRate left there.
      fs::remove_all(folder);
    }
    // Both goals must hold: 50,000 against 60,000 msg/s is a ratio of 0.83 and passes, while
    // 50,000 against 70,000 is 0.71 and does not.
    const double w = Median(writer), p = Median(plain);
    std::printf(
        "writer  batch %4zu: %8.0f msg/s   plain insert loop %8.0f msg/s   ratio %.2f  %s\n",
        batchSize, w, p, w / p, w >= 20000 && w / p >= 0.8 ? "ok" : "BELOW GOAL");
  }
}

void Filter(const fs::path& root, log::Logger& log) {
  const fs::path folder = root / "filter";
  fs::path file;
  {
    // The writer lives in this block, so it is destroyed before the file is opened for reading.
    CaptureWriter writer(CaptureFolder(folder), log, {}, WallMs);
    const std::string id = writer.Start(Header());
    std::promise<void> done;
    const std::size_t batches = 1000, size = 1000;
    // Unlike in WriterRate, batches are handed over without waiting. The last batch's callback
    // ends the wait, which relies on batches finishing in the order they were appended. `b` is
    // captured by value because the loop has moved on by the time a callback runs.
    for (std::size_t b = 0; b < batches; ++b)
      writer.Append(id, Batch(b * size, size), [&, b](const WriteStatus&) {
        if (b == batches - 1) done.set_value();
      });
    done.get_future().wait();
    file = folder / (id + ".sqlite");
  }
  Result<CaptureReader> reader = CaptureReader::Open(file);
  // The time covers compiling and installing the filter as well as the scan, since Count does all
  // three. A failed count prints as -1.
  auto time = [&](const char* name, std::optional<FilterSpec> filter) {
    const auto start = Clock::now();
    Result<std::int64_t> count = reader->Count({.filter = filter});
    const double took = Seconds(start);
    std::printf("filter  %-28s %7lld matches of 1,000,000 in %6.0f ms  %s\n", name,
                static_cast<long long>(count ? *count : -1), took * 1000,
                took < 1.0 ? "ok" : "BELOW GOAL");
  };
  // The bodies hold the word in lower case, so the number of matches also shows whether the text
  // filter ignores case.
  time("text \"ALARM\"", FilterSpec{FilterSpec::Kind::kText, "ALARM", ""});
  time("regex /\"status\":\"a\\w+\"/i",
       FilterSpec{FilterSpec::Kind::kRegex, "\"status\":\"a\\w+\"", "i"});
  time("no filter (peer: scan only)", std::nullopt);
  Result<Database> db = Database::Open(file, Database::Mode::kReadOnly);
  Result<Statement> like = db->Prepare("SELECT count(*) FROM messages WHERE body LIKE '%alarm%'");
  // count(*) gives its one row after the whole scan, so timing a single Step measures all of it.
  const auto start = Clock::now();
  (void)like->Step();
  std::printf("filter  %-28s %7lld matches of 1,000,000 in %6.0f ms\n", "peer: SQLite LIKE",
              static_cast<long long>(like->Int(0)), Seconds(start) * 1000);
  fs::remove_all(folder);
}

void List(const fs::path& root, log::Logger& log) {
  const fs::path folder = root / "list";
  CaptureFolder captures(folder);
  (void)captures.Ensure();
  for (int i = 0; i < 1000; ++i) {
    // Steps of 1000 ms give each id its own second: i = 999 becomes 19700101-001639. The header's
    // start is the real time, so ids and starts do not agree here.
    Result<CaptureFile> file =
        CaptureFile::Create(folder / (captures.NewId(i * 1000) + ".sqlite"), Header());
    (void)file->Append(Batch(0, 20));
    (void)file->End(WallMs());
  }
  std::vector<double> times;
  std::size_t listed = 0;
  for (int round = 0; round < 5; ++round) {
    const auto start = Clock::now();
    listed = captures.List(log).size();
    times.push_back(Seconds(start));
  }
  std::printf("list    %zu captures in %6.0f ms (median of 5)  %s\n", listed, Median(times) * 1000,
              Median(times) < 0.2 ? "ok" : "BELOW GOAL");
  fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  log::Logger log(log::StandardError());
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char pattern[] = "/tmp/tessivane-capture-bench-XXXXXX";
  const fs::path root = ::mkdtemp(pattern);
  std::vector<std::string> parts(argv + 1, argv + argc);
  if (parts.empty()) parts = {"writer", "filter", "list"};
  // An unknown part is reported and the rest still run. Neither that nor a missed goal changes the
  // exit status.
  for (const std::string& part : parts) {
    if (part == "writer")
      Writer(root, log);
    else if (part == "filter")
      Filter(root, log);
    else if (part == "list")
      List(root, log);
    else
      std::fprintf(stderr, "unknown part %s\n", part.c_str());
  }
  fs::remove_all(root);
}
