/*
 * Drives CaptureService the way a page does, with JSON requests in and JSON or a refusal out.
 * Replies come through callbacks on a GLib main context, which the fixture owns and turns itself,
 * so a request can be written as a plain call to Ask. Appends take their own route as raw text and
 * are parsed later, on the writer thread. The tests follow a recording from start to deletion, and
 * check refusals, several captures at once, batch order and the stored budget.
 */
#include "captures/capture_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <iterator>
#include <optional>

#include "captures/tests/fixtures.h"
#include "test_support/temp_dir.h"

namespace tessivane::captures {
namespace {

using nlohmann::json;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

// The service on a main context of the test's own, with each request answered before the next.
class CaptureServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);  // the trash
    // Must come before the service is built: Await turns only context_, so replies sent to another
    // context would not arrive.
    g_main_context_push_thread_default(context_);
    service_.emplace(folder_, dir_.path() / "config" / "captures.json", testing::TestLog());
  }
  void TearDown() override {
    // The reverse of SetUp: the service goes first, while its context is still the thread's
    // default and still referenced.
    service_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // The reply's JSON, or {"refused": message}. An append goes as the page sends it, as text.
  json Ask(std::string_view action, const json& request) {
    // Handle takes parsed JSON; Append takes text, so the request is serialised again and the
    // service's own parsing is tested.
    if (action == "append") return AskToAppend(request.dump());
    return Await([&](CaptureService::Reply reply) { service_->Handle(action, request, reply); });
  }
  json AskToAppend(std::string text) {
    return Await([&](CaptureService::Reply reply) { service_->Append(std::move(text), reply); });
  }

  // Starts a request, then turns the main context until the reply is in. A reply given during the
  // call itself is fine too, as the loop is then skipped. A time-out becomes a JSON value, so the
  // caller's expectation fails and shows it.
  json Await(const std::function<void(CaptureService::Reply)>& ask) {
    std::optional<Result<std::string>> answer;
    // The reply is copied out, since it has to outlive the callback.
    ask([&](Result<std::string> reply) { answer = reply; });
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!answer && g_get_monotonic_time() < deadline) g_main_context_iteration(context_, TRUE);
    if (!answer) return json{{"timedOut", true}};
    if (!*answer) return json{{"refused", answer->error().message()}};
    return json::parse(answer->value());
  }

  // The index is appended to the body and added to the time: Batch(1000, 3, "{\"n\":") gives times
  // 1000 to 1002 and bodies {"n":0 to {"n":2. They lack the closing brace, and the tests expect
  // them back just so, as text.
  json Batch(std::int64_t from, int count, const std::string& body) {
    json messages = json::array();
    for (int i = 0; i < count; ++i)
      messages.push_back({{"receivedAt", from + i},
                          {"destination", "/topic/device"},
                          {"messageId", "m" + std::to_string(from + i)},
                          {"headers", {{"destination", "/topic/device"}, {"x-key", "a:b\\c"}}},
                          {"body", body + std::to_string(i)}});
    return messages;
  }

  test_support::TempDir dir_;
  // Under the directory that SetUp names as XDG_DATA_HOME, so a deleted capture can go to the
  // trash there. It is built from dir_, which must stay declared before it.
  std::filesystem::path folder_ = dir_.path() / "data" / "tessivane" / "captures";
  GMainContext* context_ = g_main_context_new();
  std::optional<CaptureService> service_;
};

TEST_F(CaptureServiceTest, RecordsAConnectionAndReadsItBack) {
  json started = Ask("start", {{"platform", "kelmira"},
                               {"account", "http://127.0.0.1:9000"},
                               {"deviceUuid", "uuid-1"},
                               {"deviceName", "Boiler"},
                               {"brokerUrl", "ws://127.0.0.1:9000/stomp"},
                               {"topic", "/topic/device"},
                               {"startedAt", 1000}});
  // Stops here with the reply printed, as the conversion on the next line would throw on a
  // refusal.
  ASSERT_TRUE(started["capture"].is_string()) << started;
  const std::string id = started["capture"];
  EXPECT_EQ(Ask("append", {{"capture", id}, {"messages", Batch(1000, 3, "{\"n\":")}})["saved"], 3);
  json binary = {{"receivedAt", 2000}, {"bodyBase64", "/wBh"}, {"direction", "out"}};
  json saved = Ask("append", {{"capture", id}, {"messages", json::array({binary})}});
  // `saved` is the capture's running total, 3 + 1, not the size of this batch.
  EXPECT_EQ(saved, (json{{"capture", id}, {"saved", 4}, {"pending", 0}, {"unsaved", 0}}));

  json list = Ask("list", json::object());
  ASSERT_EQ(list["captures"].size(), 1u) << list;
  EXPECT_EQ(list["captures"][0]["recording"], true);
  EXPECT_EQ(list["captures"][0]["count"], 4);
  // No name was given at the start, so the device's name is shown.
  EXPECT_EQ(list["captures"][0]["name"], "Boiler");
  EXPECT_EQ(list["budget"], CaptureService::kDefaultBudget);
  EXPECT_EQ(Ask("delete", {{"capture", id}})["refused"], "正在记录的会话不能删除");

  // The newest two of four are 3 and 4, still in ascending order; `more` is true because 1 and 2
  // remain.
  json newest = Ask("read", {{"capture", id}, {"limit", 2}, {"newest", true}});
  ASSERT_EQ(newest["messages"].size(), 2u) << newest;
  EXPECT_EQ(newest["more"], true);
  EXPECT_EQ(newest["messages"][0]["seq"], 3);
  // Headers were sent as an object and come back as a list of pairs. The JSON library sorts object
  // keys, so "x-key" follows "destination" and has index 1.
  EXPECT_EQ(newest["messages"][0]["headers"][1], json({"x-key", "a:b\\c"}));
  const json& last = newest["messages"][1];
  EXPECT_EQ(last["bodyBase64"], "/wBh") << "bytes that are not text come back exactly";
  // Size counts the decoded bytes: four base64 characters without padding make three.
  EXPECT_EQ(last["size"], 3);
  EXPECT_EQ(last["direction"], "out");
  // With "i" the capital N matches the stored n. The anchors need the whole body, so {"n":1 and
  // {"n":2 count, but {"n":0 does not.
  EXPECT_EQ(
      Ask("count", {{"capture", id}, {"filter", {{"regex", "^\\{\"N\":[12]$"}, {"flags", "i"}}}}),
      json({{"count", 2}}));
  EXPECT_EQ(Ask("message", {{"capture", id}, {"seq", 2}})["message"]["body"], "{\"n\":1");
  EXPECT_EQ(Ask("message", {{"capture", id}, {"seq", 9}})["refused"], "there is no such message");
  EXPECT_TRUE(Ask("read", {{"capture", id}, {"filter", {{"regex", "("}}}})["refused"]
                  .get<std::string>()
                  .starts_with("正则表达式无效："));

  // Ending a capture reports its final total, and only after this are renaming and deleting tried.
  EXPECT_EQ(Ask("end", {{"capture", id}})["saved"], 4);
  json info = Ask("rename", {{"capture", id}, {"name", "夜间"}});
  EXPECT_EQ(info["name"], "夜间");
  EXPECT_EQ(info["recording"], false);
  // Times of the first and last message: 1000 from the batch and 2000 from the binary one.
  EXPECT_EQ(info["firstAt"], 1000);
  EXPECT_EQ(info["lastAt"], 2000);
  // The end is set by the service when asked to end, so the test can know its type but not its
  // value.
  EXPECT_TRUE(info["endedAt"].is_number_integer());
  EXPECT_EQ(Ask("delete", {{"capture", id}}), json::object());
  EXPECT_TRUE(Ask("list", json::object())["captures"].empty());
}

TEST_F(CaptureServiceTest, RefusesMalformedRequestsWithoutTouchingTheCapture) {
  const std::string id = Ask("start", {{"deviceUuid", "u"}})["capture"];
  // One fault per row: no messages, a message without a time, invalid base64, an id that climbs
  // out of the folder, a limit that is not a number, no seq, a budget that is too small, no
  // capture, and an unknown action.
  const json refusals[][2] = {
      {"append", {{"capture", id}}},
      {"append", {{"capture", id}, {"messages", {{{"body", "no time"}}}}}},
      {"append", {{"capture", id}, {"messages", {{{"receivedAt", 1}, {"bodyBase64", "*"}}}}}},
      {"read", {{"capture", "../../etc/passwd"}}},
      {"read", {{"capture", id}, {"limit", "ten"}}},
      {"message", {{"capture", id}}},
      {"setBudget", {{"budget", 1024}}},
      {"status", json::object()},
      {"nonsense", json::object()},
  };
  for (const auto& [action, request] : refusals) {
    SCOPED_TRACE(request.dump());
    EXPECT_TRUE(Ask(action.get<std::string>(), request).contains("refused"));
  }
  // Still 0, so none of the refused appends wrote part of its batch.
  EXPECT_EQ(Ask("status", {{"capture", id}})["saved"], 0);
}

// Two connections at once: both captures are marked as being written and neither may be deleted;
// once the page that wrote them is gone, both are closed.
TEST_F(CaptureServiceTest, EveryCaptureBeingWrittenIsMarkedAndAllEndWhenThePageIsGone) {
  std::string ids[2];
  for (std::string& id : ids) {
    id = Ask("start", {{"deviceUuid", "u"}, {"startedAt", 1000}})["capture"];
    EXPECT_EQ(Ask("append", {{"capture", id}, {"messages", Batch(1000, 2, "{")}})["saved"], 2);
  }
  json list = Ask("list", json::object());
  ASSERT_EQ(list["captures"].size(), 2u) << list;
  for (const json& row : list["captures"]) EXPECT_EQ(row["recording"], true) << row;
  for (const std::string& id : ids) {
    EXPECT_EQ(Ask("delete", {{"capture", id}})["refused"], "正在记录的会话不能删除");
    // Status names the capture while it is being written and gives null afterwards; the wait below
    // relies on that.
    EXPECT_EQ(Ask("status", {{"capture", id}})["capture"], id);
  }

  // Returns before the files are closed, so the end has to be waited for.
  service_->EndAll();
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    // A capture is no longer being written once its file is closed.
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // Ask turns the main context on each round, and the pause of 10 ms keeps the loop from
    // spinning. After ten seconds the checks below run anyway and report what is still open.
    while (!Ask("status", {{"capture", id}})["capture"].is_null() &&
           g_get_monotonic_time() < deadline)
      g_usleep(10000);
    json info = Ask("info", {{"capture", id}});
    EXPECT_EQ(info["recording"], false) << info;
    EXPECT_TRUE(info["endedAt"].is_number_integer()) << info;
  }
}

// Batches are read on the writer thread in the order they came: a bad one between two good ones is
// refused with its reason, and both good ones are written, in order.
TEST_F(CaptureServiceTest, ABadBatchIsRefusedInItsTurnAndTheBatchesAroundItAreWritten) {
  const std::string id = Ask("start", {{"deviceUuid", "u"}})["capture"];
  const std::string good1 = json{{"capture", id}, {"messages", Batch(10, 2, "first")}}.dump();
  const std::string good2 = json{{"capture", id}, {"messages", Batch(20, 1, "second")}}.dump();
  // The second text is cut off in the middle of an array. The refusals are compared word for word,
  // so a change of wording in the service must be made here as well.
  const struct {
    std::string text;
    const char* refusal;
  } bad[] = {
      {"not json", "the request is not a JSON object"},
      {R"({"capture": ")" + id + R"(", "messages": [)", "the request is not a JSON object"},
      {"[1, 2]", "the request is not a JSON object"},
      {R"({"messages": []})", "the request has no string capture"},
      {R"({"capture": ")" + id + R"("})", "the request has no messages"},
      {R"({"capture": ")" + id + R"(", "messages": [{"body": "x"}]})",
       "a message has no integer receivedAt"},
  };
  // The three texts are sent without waiting in between, so they queue up together and the order
  // in the file tests the queue, not the caller.
  for (const auto& [text, refusal] : bad) {
    SCOPED_TRACE(text);
    std::optional<Result<std::string>> answers[3];
    const std::string texts[3] = {good1, text, good2};
    // `i` is captured by value because the callbacks run after the loop has moved on; `answers` is
    // by reference and outlives the wait below.
    for (int i = 0; i < 3; ++i)
      service_->Append(texts[i], [&answers, i](Result<std::string> reply) { answers[i] = reply; });
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!(answers[0] && answers[1] && answers[2]) && g_get_monotonic_time() < deadline)
      g_main_context_iteration(context_, TRUE);
    ASSERT_TRUE(answers[0] && answers[1] && answers[2]) << "timed out";
    ASSERT_FALSE(answers[1]->ok());
    EXPECT_EQ(answers[1]->error().message(), refusal);
    ASSERT_TRUE(answers[0]->ok()) << answers[0]->error().message();
    ASSERT_TRUE(answers[2]->ok()) << answers[2]->error().message();
    // Nothing is pending once the last batch of the round is answered, so the next round starts
    // from an empty queue.
    EXPECT_EQ(json::parse(answers[2]->value())["pending"], 0);
  }

  json read = Ask("read", {{"capture", id}, {"limit", 100}});
  // Six rounds of 2 + 1 good messages make 18, well within the limit of 100.
  ASSERT_EQ(read["messages"].size(), 3 * std::size(bad)) << read;
  // Round r fills rows 3r to 3r + 2. For r = 2 these are rows 6 to 8: first0, first1, second0.
  for (std::size_t round = 0; round < std::size(bad); ++round) {
    EXPECT_EQ(read["messages"][3 * round]["body"], "first0");
    EXPECT_EQ(read["messages"][3 * round + 1]["body"], "first1");
    EXPECT_EQ(read["messages"][3 * round + 2]["body"], "second0");
  }
}

TEST_F(CaptureServiceTest, ABudgetThatCannotBeSavedIsRefusedWithItsReasonAndChangesNothing) {
  ASSERT_EQ(Ask("setBudget", {{"budget", 100 << 20}}), json({{"budget", 100 << 20}}));
  // Taken after a successful save, so there is an earlier setting that the failed one could
  // damage.
  const std::string before = dir_.Read("config/captures.json");

  // A file size limit below the setting's few bytes stands in for a full disk.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write fails with an error that the service can report.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = saved;
  // Lowers only the soft limit; the hard one stays, so the old value can be restored without
  // privileges.
  tight.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const json refused = Ask("setBudget", {{"budget", 200 << 20}});
  // The limit holds for the whole process, so it is lifted before the result is checked and
  // anything else is written.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previousHandler);

  ASSERT_TRUE(refused.contains("refused")) << refused;
  // The system's own reason must be part of the message: "File too large" is the text of EFBIG.
  EXPECT_THAT(refused["refused"].get<std::string>(),
              AllOf(StartsWith("cannot save the storage budget: "), HasSubstr("File too large")));
  EXPECT_EQ(dir_.Read("config/captures.json"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "config"), {}), 1)
      << "no temporary file left beside the setting";
  // The value in memory must not run ahead of the file: the service still answers with 100 MiB,
  // not the refused 200.
  EXPECT_EQ(Ask("list", json::object())["budget"], 100 << 20);
}

TEST_F(CaptureServiceTest, KeepsTheBudgetSettingAndImportsFiles) {
  EXPECT_EQ(Ask("setBudget", {{"budget", 100 << 20}}), json({{"budget", 100 << 20}}));
  // Destroying and rebuilding the service drops what it held in memory, so the budget listed next
  // can come only from the file.
  service_.reset();
  service_.emplace(folder_, dir_.path() / "config" / "captures.json", testing::TestLog());
  EXPECT_EQ(Ask("list", json::object())["budget"], 100 << 20);

  const auto source = dir_.Write("in.jsonl", R"({"time":5,"destination":"/d","body":{"a":1}})"
                                             "\nnot json\n");
  EXPECT_EQ(Ask("importFile", {{"path", source.string()}})["refused"],
            "第 2 行无法读取：不是有效的 JSON");
  dir_.Write("in.jsonl", R"({"time":5,"destination":"/d","body":{"a":1}})"
                         "\n");
  json imported = Ask("importFile", {{"path", source.string()}});
  ASSERT_TRUE(imported["capture"].is_string()) << imported;
  json read = Ask("read", {{"capture", imported["capture"]}});
  // A body given as JSON, not as a string, is stored as its compact text.
  EXPECT_EQ(read["messages"][0]["body"], "{\"a\":1}");
}

}  // namespace
}  // namespace tessivane::captures
