// The page server on a loopback listener: the whole pipeline over the in-memory fixture (normal
// mode: packed-tree behaviour, no prefix strip) and over a directory on disk (local mode).

#include "web/server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "test_support/http_client.h"
#include "test_support/temp_dir.h"
#include "web/content_security_policy.h"
#include "web/disk_source.h"
#include "web/page_server.h"
#include "web/pipeline.h"
#include "web/tests/memory_source.h"

namespace tessivane::web {
namespace {

using test_support::Client;
using test_support::Get;
using test_support::Response;
using test_support::TempDir;
using testing::MemorySource;
using testing::Trouble;

const std::string kIndex = "<!doctype html><title>page</title>\n";
// The range cases rely on this text: it is 26 bytes long, and bytes 7 to 11 are "const".
const std::string kScript = "export const answer = 42;\n";

// A server running in this process whose request log goes to a temporary file.
class RunningServer {
 public:
  // Builds from the inside out: log file, sink, queue, listener, pipeline and last the thread,
  // which uses all of them. When the constructor returns the port is already open, so a client can
  // connect at once, even before the thread reaches its accept loop.
  RunningServer(const FileSource& source, bool stripPrefix, ServerLimits limits = {})
      : log_(logDir_.path() / "requests.log") {
    logFd_ = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    logSink_ = std::make_unique<log::LineSink>(logFd_);
    requestLog_ = std::make_unique<log::LineQueue>(*logSink_, 4096, "request-log");
    listener_ = std::move(Listener::Open("127.0.0.1", 0).value());
    // With the strip, the pipeline gets the page's mount path as the prefix to cut; without it, an
    // empty one. The two callbacks capture this, so the object has to stay where it is for as long
    // as the server runs.
    Handler pipeline =
        BuildPipeline(source, stripPrefix ? PageMount() : "", ContentTypes::WithMimeTypes(""),
                      {*requestLog_, [this](std::string_view report) { Note(reports_, report); },
                       [this](std::string_view message) { Note(errors_, message); }, false});
    // The thread owns the pipeline and a copy of the limits. It writes ended_ when serving stops,
    // so that member may be read only after the thread has been joined.
    thread_ = std::thread([this, pipeline = std::move(pipeline), limits] {
      ended_ = ServeHandler(*listener_, pipeline, limits);
    });
  }
  ~RunningServer() {
    // The order matters. Closing the listener makes ServeHandler return, and only then can the
    // join finish. The queue goes next, while its sink and the descriptor are still open, and the
    // descriptor is closed last.
    listener_->Close();
    thread_.join();
    requestLog_.reset();
    ::close(logFd_);
  }

  std::string address() const { return listener_->LocalAddress(); }
  // Flushes first, so that lines already queued are in the file. A line whose handler has not yet
  // returned can still be absent, so callers that race with a handler have to poll.
  std::string Log() const {
    requestLog_->Flush(std::chrono::seconds(5));
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> reports() {
    // Pipeline callbacks append to this list from the serving side while a test runs, so the
    // caller gets a copy made under the lock.
    std::lock_guard hold(lock_);
    return reports_;
  }
  Listener& listener() { return *listener_; }
  // Gives tests the thread itself, so that one can wait for the server to end. The destructor
  // joins it again, so a test that has joined it must put a joinable thread back.
  std::thread& thread() { return thread_; }
  const Error& ended() const { return ended_; }

 private:
  // Shared by both callbacks. The view is copied into a string, since the text need not outlive
  // the call.
  void Note(std::vector<std::string>& into, std::string_view text) {
    std::lock_guard hold(lock_);
    into.emplace_back(text);
  }

  // Declared first because log_ is built from its path, and destroyed last, after everything that
  // writes into the directory.
  TempDir logDir_;
  std::filesystem::path log_;
  int logFd_ = -1;
  std::unique_ptr<log::LineSink> logSink_;
  std::unique_ptr<log::LineQueue> requestLog_;
  std::unique_ptr<Listener> listener_;
  std::thread thread_;
  // Placeholder until the serving thread stores the error that ended ServeHandler.
  Error ended_{"not ended"};
  std::mutex lock_;
  std::vector<std::string> reports_;
  std::vector<std::string> errors_;
};

// Built once, on first use, and kept until the program ends, so servers in different tests can
// share it. Nothing changes it after that.
const MemorySource& PackedFixture() {
  static const MemorySource source = [] {
    MemorySource s;
    // big.js holds 4 << 20 = 4,194,304 bytes, enough for clients to leave in the middle of an
    // answer. boom.txt throws when it is opened, which gives the tests a failure deep inside the
    // pipeline.
    s.File("resources/web/index.html", kIndex)
        .File("resources/web/assets/index.js", kScript)
        .File("resources/web/assets/big.js", std::string(4 << 20, 'x'))
        .File("resources/web/boom.txt", "x", Trouble::kThrows);
    return s;
  }();
  return source;
}

// One request as raw bytes and what must come back. Only the listed headers are checked. A body
// without a value is not compared at all, while "" demands an empty one.
struct WireCase {
  std::string name;
  bool local;  // local mode: the disk fixture with the prefix strip
  std::string request;
  int status;
  std::vector<std::pair<std::string, std::string>> headers;  // "" as value: must be absent
  std::optional<std::string> body;
};

// GoogleTest finds this by its name and argument type and prints the case's name instead of a dump
// of the struct's bytes.
void PrintTo(const WireCase& c, std::ostream* out) { *out << c.name; }

// Carries two servers that the tests share: one over the memory tree without the strip, one over a
// real directory with it. Logs, reports and files on disk therefore pile up from test to test, and
// a test that searches them needs a mark of its own, such as a query string.
class WireTest : public ::testing::TestWithParam<WireCase> {
 protected:
  // Runs once per suite, not once per test. GoogleTest counts the table of cases and the plain
  // tests on this fixture as separate suites, so each group gets fresh servers and directories.
  static void SetUpTestSuite() {
    disk_ = new TempDir;
    disk_->Write("index.html", kIndex);
    disk_->Write("assets/index.js", kScript);
    outside_ = new TempDir;
    outside_->Write("secret.txt", "secret");
    // Two links in the served directory: this one points to a file outside and must give 404,
    // while the next stays inside and must deliver the script.
    std::filesystem::create_symlink(outside_->path() / "secret.txt", disk_->path() / "outside.txt");
    std::filesystem::create_symlink("assets/index.js", disk_->path() / "alias.js");
    diskSource_ = new DiskSource(disk_->path());
    packed_ = new RunningServer(PackedFixture(), false);
    local_ = new RunningServer(*diskSource_, true);
  }
  static void TearDownTestSuite() {
    // Both servers are stopped before the source and the directories they read from are removed.
    delete packed_;
    delete local_;
    delete diskSource_;
    delete disk_;
    delete outside_;
  }

  static inline TempDir* disk_ = nullptr;
  static inline TempDir* outside_ = nullptr;
  static inline DiskSource* diskSource_ = nullptr;
  static inline RunningServer* packed_ = nullptr;
  static inline RunningServer* local_ = nullptr;
};

// The headers every answer carries, whatever its status.
const std::vector<std::pair<std::string, std::string>> kEveryAnswer = {
    {"cache-control", "no-cache, no-store, no-transform, must-revalidate, private, max-age=0"},
    {"pragma", "no-cache"},
    {"x-accel-expires", "0"},
    {"expires", "Thu, 01 Jan 1970 00:00:00 GMT"},
    {"content-security-policy", std::string(kContentSecurityPolicy)}};

std::vector<std::pair<std::string, std::string>> EveryAnswerAnd(
    std::vector<std::pair<std::string, std::string>> more) {
  // Takes the case's own headers by value and adds the common ones, so a row can demand both sets
  // at once.
  more.insert(more.end(), kEveryAnswer.begin(), kEveryAnswer.end());
  return more;
}

const std::string kNotFound = "404 page not found\n";

TEST_P(WireTest, Answers) {
  const WireCase& c = GetParam();
  // The row's local flag picks the server; a new connection for each case keeps one case's
  // leftovers away from the next.
  Client client((c.local ? local_ : packed_)->address());
  ASSERT_TRUE(client.connected());
  // The answer to HEAD announces a length but sends no body, so the client has to be told not to
  // wait for one.
  const bool head = c.request.starts_with("HEAD ");
  const std::optional<Response> response = client.Exchange(c.request, head);
  ASSERT_TRUE(response.has_value()) << "no answer";
  EXPECT_EQ(response->status, c.status);
  for (const auto& [name, value] : c.headers) {
    // An empty value in the table means that the header must be missing, not that it is present
    // and empty.
    if (value.empty()) {
      EXPECT_FALSE(response->Has(name)) << name;
    } else {
      EXPECT_EQ(response->Get(name), value) << name;
    }
  }
  if (c.body) {
    EXPECT_EQ(response->body, *c.body);
  }
}

// Rows whose name starts with "local:" go to the disk server, the others to the memory tree.
// Malformed requests get a short plain-text body with the status line's words, while refusals by
// the pipeline, such as 405 and 421, have an empty body. A range the server won't honour falls
// back to 200 with the whole file; only one that starts past the end gets 416. For bytes=0-0,2-2
// on the 26-byte script, the multipart framing alone would outweigh the file, so it is sent whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireTest,
    ::testing::Values(
        WireCase{"index redirects", false, Get("/resources/web/index.html"), 301,
                 EveryAnswerAnd({{"location", "./"}, {"content-length", "0"}}), ""},
        WireCase{"page document", false, Get("/resources/web/"), 200,
                 EveryAnswerAnd({{"content-type", "text/html; charset=utf-8"},
                                 {"content-length", std::to_string(kIndex.size())},
                                 {"accept-ranges", "bytes"},
                                 {"last-modified", ""}}),
                 kIndex},
        WireCase{"directory without slash",
                 false,
                 Get("/resources/web"),
                 301,
                 {{"location", "web/"}},
                 ""},
        WireCase{"script",
                 false,
                 Get("/resources/web/assets/index.js"),
                 200,
                 {{"content-type", "text/javascript; charset=utf-8"}},
                 kScript},
        WireCase{"missing file", false, Get("/resources/web/missing.txt"), 404,
                 EveryAnswerAnd({{"content-type", "text/plain; charset=utf-8"},
                                 {"x-content-type-options", "nosniff"}}),
                 kNotFound},
        WireCase{
            "conditional headers ignored",
            false,
            Get("/resources/web/",
                "If-None-Match: \"x\"\r\nIf-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT\r\n"),
            200,
            {},
            kIndex},
        WireCase{"method outside the nine", false, Get("/resources/web/", "", "PROPFIND"), 405,
                 EveryAnswerAnd({{"content-length", "0"}}), ""},
        WireCase{"lower-case method", false, Get("/resources/web/", "", "get"), 405, {}, ""},
        WireCase{"post with a body",
                 false,
                 Get("/resources/web/", "Content-Length: 3\r\n", "POST") + "a=1",
                 200,
                 {},
                 kIndex},
        WireCase{"chunked post",
                 false,
                 Get("/resources/web/", "Transfer-Encoding: chunked\r\n", "PUT") +
                     "3\r\nabc\r\n0\r\n\r\n",
                 200,
                 {},
                 kIndex},
        WireCase{"head",
                 false,
                 Get("/resources/web/", "", "HEAD"),
                 200,
                 {{"content-length", std::to_string(kIndex.size())}},
                 ""},
        WireCase{"root listing",
                 false,
                 Get("/"),
                 200,
                 {{"content-type", "text/html; charset=utf-8"}},
                 "<pre>\n<a href=\"resources/\">resources/</a>\n</pre>\n"},
        WireCase{"traversal", false, Get("/resources/web/../../../etc/passwd"), 404, {}, kNotFound},
        WireCase{"encoded traversal",
                 false,
                 Get("/resources/web/%2e%2e/%2E%2E/..%2F..%2Fetc/passwd"),
                 404,
                 {},
                 kNotFound},
        WireCase{"absolute-form target",
                 false,
                 "GET http://127.0.0.1/resources/web/assets/index.js HTTP/1.1\r\nHost: "
                 "127.0.0.1\r\n\r\n",
                 200,
                 {},
                 kScript},
        WireCase{"single range",
                 false,
                 Get("/resources/web/assets/index.js", "Range: bytes=7-11\r\n"),
                 206,
                 {{"content-range", "bytes 7-11/" + std::to_string(kScript.size())}},
                 "const"},
        WireCase{"unsatisfiable range",
                 false,
                 Get("/resources/web/assets/index.js", "Range: bytes=9999-\r\n"),
                 416,
                 {{"content-range", "bytes */" + std::to_string(kScript.size())}},
                 "invalid range: failed to overlap\n"},
        WireCase{"absurd range list",
                 false,
                 Get(
                     "/resources/web/assets/index.js", "Range: bytes=" +
                                                           [] {
                                                             // Builds 2000 copies of "0-0,", which is 8000
                                                             // characters asking for the same first byte. The
                                                             // list still fits within the head limit, so it is
                                                             // the range handling that has to turn it down and
                                                             // send the whole file.
                                                             std::string many;
                                                             for (int i = 0; i < 2000; ++i)
                                                               many += "0-0,";
                                                             return many;
                                                           }() +
                                                           "\r\n"),
                 200,
                 {},
                 kScript},
        WireCase{"overlapping ranges",
                 false,
                 Get("/resources/web/assets/big.js", "Range: bytes=0-9,5-14\r\n"),
                 200,
                 {{"content-length", std::to_string(4 << 20)}, {"content-range", ""}},
                 std::nullopt},
        WireCase{"more than 64 ranges",
                 false,
                 Get(
                     "/resources/web/assets/big.js", "Range: bytes=" +
                                                         [] {
                                                           // Builds 65 one-byte ranges, 0-0, 10-10 and so on up
                                                           // to 640-640. They don't overlap and add up to far
                                                           // less than the 4 MiB file, which leaves their
                                                           // number as the reason for the plain 200.
                                                           std::string many;
                                                           for (int i = 0; i < 65; ++i)
                                                             many += std::to_string(i * 10) + "-" +
                                                                     std::to_string(i * 10) + ",";
                                                           return many;
                                                         }() +
                                                         "\r\n"),
                 200,
                 {{"content-length", std::to_string(4 << 20)}},
                 std::nullopt},
        WireCase{"multipart larger than the file",
                 false,
                 Get("/resources/web/assets/index.js", "Range: bytes=0-0,2-2\r\n"),
                 200,
                 {},
                 kScript},
        WireCase{"failure inside the pipeline", false, Get("/resources/web/boom.txt"), 500,
                 EveryAnswerAnd({{"content-length", "0"}}), ""},
        WireCase{"local: root outside the prefix", true, Get("/"), 404, EveryAnswerAnd({}),
                 kNotFound},
        WireCase{"local: page document",
                 true,
                 Get("/resources/web/"),
                 200,
                 {{"content-type", "text/html; charset=utf-8"}},
                 kIndex},
        WireCase{"local: prefix glued to a name",
                 true,
                 Get("/resources/webindex.html"),
                 301,
                 {{"location", "./"}},
                 ""},
        WireCase{"local: escaped prefix",
                 true,
                 Get("/resources%2Fweb/assets/index.js"),
                 404,
                 {},
                 kNotFound},
        WireCase{"local: directory without slash",
                 true,
                 Get("/resources/web/assets"),
                 301,
                 {{"location", "assets/"}},
                 ""},
        WireCase{"local: NUL byte", true, Get("/resources/web/index%00.html"), 404, {}, kNotFound},
        WireCase{
            "local: link leading out", true, Get("/resources/web/outside.txt"), 404, {}, kNotFound},
        WireCase{
            "local: link staying inside", true, Get("/resources/web/alias.js"), 200, {}, kScript},
        WireCase{"local: traversal",
                 true,
                 Get("/resources/web/../../../../../../etc/passwd"),
                 404,
                 {},
                 kNotFound},
        WireCase{"not HTTP",
                 false,
                 "GARBAGE\r\n\r\n",
                 400,
                 {{"connection", "close"}},
                 "400 Bad Request\n"},
        WireCase{"no Host", false, "GET / HTTP/1.1\r\n\r\n", 400, {}, "400 Bad Request\n"},
        WireCase{"two Hosts",
                 false,
                 "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: b\r\n\r\n",
                 400,
                 {},
                 "400 Bad Request\n"},
        WireCase{"localhost",
                 false,
                 "GET /resources/web/ HTTP/1.1\r\nHost: LocalHost\r\n\r\n",
                 200,
                 {},
                 kIndex},
        WireCase{"HTTP/1.0 without Host",
                 false,
                 "GET /resources/web/ HTTP/1.0\r\n\r\n",
                 200,
                 {},
                 kIndex},
        WireCase{"rebound name", false,
                 "GET /resources/web/ HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 421,
                 EveryAnswerAnd({{"content-length", "0"}}), ""},
        WireCase{"loopback name on another port",
                 false,
                 "GET /resources/web/ HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
                 421,
                 {},
                 ""},
        WireCase{"rebound absolute-form target",
                 false,
                 "GET http://attacker.example/resources/web/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                 421,
                 {},
                 ""},
        WireCase{"CONNECT", false, "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405,
                 EveryAnswerAnd({{"content-length", "0"}}), ""},
        WireCase{"bare line feeds",
                 false,
                 "GET /resources/web/ HTTP/1.1\nHost: 127.0.0.1\n\n",
                 400,
                 {{"connection", "close"}},
                 "400 Bad Request\n"},
        WireCase{"unknown transfer coding",
                 false,
                 Get("/resources/web/", "Transfer-Encoding: xchunked\r\n", "POST") +
                     "3\r\nabc\r\n0\r\n\r\n",
                 400,
                 {{"connection", "close"}},
                 "400 Bad Request\n"},
        WireCase{"chunked not alone",
                 false,
                 Get("/resources/web/", "Transfer-Encoding: chunked, identity\r\n", "POST") +
                     "3\r\nabc\r\n0\r\n\r\n",
                 400,
                 {{"connection", "close"}},
                 "400 Bad Request\n"},
        WireCase{"bad escape", false, Get("/resources/%zz"), 400, {}, "400 Bad Request\n"},
        WireCase{"relative target", false, Get("resources/web/"), 400, {}, "400 Bad Request\n"},
        WireCase{"NUL in the request line",
                 false,
                 std::string("GET /a\0b HTTP/1.1\r\nHost: x\r\n\r\n", 31),
                 400,
                 {},
                 "400 Bad Request\n"},
        WireCase{"bad header line",
                 false,
                 "GET / HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n",
                 400,
                 {},
                 std::nullopt},
        WireCase{"version 2",
                 false,
                 "GET / HTTP/2.0\r\nHost: x\r\n\r\n",
                 505,
                 {},
                 "505 HTTP Version Not Supported\n"},
        WireCase{"oversized head",
                 false,
                 Get("/", "X-Big: " + std::string(70'000, 'a') + "\r\n"),
                 431,
                 {},
                 "431 Request Header Fields Too Large\n"},
        WireCase{"bad content length",
                 false,
                 Get("/", "Content-Length: -5\r\n", "POST"),
                 400,
                 {},
                 std::nullopt}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a case name, so "local: NUL
      // byte" becomes local__NUL_byte. Names must still differ after this replacement. The cast is
      // there because isalnum is undefined for negative char values.
      std::string name;
      for (const char c : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(WireTest, LocalModeSendsLastModifiedOfTheFile) {
  Client client(local_->address());
  const auto response = client.Exchange(Get("/resources/web/"));
  ASSERT_TRUE(response.has_value());
  // The expected date is worked out from the file itself, since its time is whatever the clock
  // said when the fixture wrote it.
  const auto modified = std::filesystem::last_write_time(disk_->path() / "index.html");
  // File times may count from another epoch than the system clock, so they are converted first.
  // The cut to whole seconds matches the header, which has no room for fractions.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(modified).time_since_epoch());
  std::time_t when = seconds.count();
  std::tm utc{};
  // HTTP dates are in GMT, so the time is broken down as UTC and not as local time.
  gmtime_r(&when, &utc);
  char expected[64];
  std::strftime(expected, sizeof expected, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  EXPECT_EQ(response->Get("last-modified"), expected);
}

TEST_F(WireTest, LocalModeSeesEditsAtTheNextRequest) {
  // Written after the server has started, so even the first answer shows that the directory is
  // read per request. The file stays in the shared directory for the rest of the suite.
  disk_->Write("fresh.txt", "first");
  Client client(local_->address());
  EXPECT_EQ(client.Exchange(Get("/resources/web/fresh.txt"))->body, "first");
  // The second request uses the same connection and must see the new text, which is one byte
  // longer, so a remembered length would show up as well.
  disk_->Write("fresh.txt", "second");
  EXPECT_EQ(client.Exchange(Get("/resources/web/fresh.txt"))->body, "second");
}

TEST_F(WireTest, KeepsTheConnectionForPipelinedRequests) {
  Client client(packed_->address());
  // Sends four requests in one go before reading anything. The answers must come back in the same
  // order, and the 404 in second place must not end the connection.
  ASSERT_TRUE(client.Send(Get("/resources/web/assets/index.js") + Get("/resources/web/missing") +
                          Get("/resources/web/", "", "HEAD") + Get("/resources/web/")));
  EXPECT_EQ(client.Receive()->body, kScript);
  EXPECT_EQ(client.Receive()->status, 404);
  // Without the head flag the client would wait for the announced body and take the next answer's
  // bytes for it.
  EXPECT_EQ(client.Receive(/*head=*/true)->status, 200);
  EXPECT_EQ(client.Receive()->body, kIndex);
}

TEST_F(WireTest, ClosesWhenTheClientAsks) {
  struct Case {
    std::string request;
    std::string connection;
  };
  // HTTP/1.0 closes unless asked otherwise, and HTTP/1.1 closes only when asked. Both must
  // announce it in the answer and then really end the connection.
  for (const Case& c : {Case{"GET /resources/web/ HTTP/1.0\r\n\r\n", "close"},
                        Case{Get("/resources/web/", "Connection: close\r\n"), "close"}}) {
    Client client(packed_->address());
    const auto response = client.Exchange(c.request);
    ASSERT_TRUE(response.has_value()) << c.request;
    EXPECT_EQ(response->body, kIndex);
    EXPECT_EQ(response->Get("connection"), c.connection);
    EXPECT_TRUE(client.EndedByServer()) << c.request;
  }
  // The opposite case: an HTTP/1.0 client that asks for keep-alive is told so, and a second
  // request on the same connection is served.
  Client client(packed_->address());
  const auto kept =
      client.Exchange("GET /resources/web/ HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->Get("connection"), "keep-alive");
  EXPECT_EQ(client.Exchange(Get("/resources/web/"))->status, 200);
}

TEST_F(WireTest, ExpectContinueGetsAnInterimAnswer) {
  Client client(packed_->address());
  ASSERT_TRUE(
      client.Send(Get("/resources/web/", "Content-Length: 2\r\nExpect: 100-continue\r\n", "POST")));
  // A 100 answer ends after its header lines, so it is read like the answer to a HEAD request,
  // without a body.
  const auto interim = client.Receive(/*head=*/true);
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100);
  // The two announced bytes go out only after the interim answer, as a waiting client would send
  // them. The final answer then follows.
  ASSERT_TRUE(client.Send("ok"));
  const auto response = client.Receive();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body, kIndex);
}

TEST_F(WireTest, ExpectContinueWithAHugeBodyIsAnsweredWithoutReadingIt) {
  Client client(packed_->address());
  // Announces 10^12 bytes and sends none of them. Asking for the body would mean waiting for it,
  // so the server has to give its final answer straight away, with no 100 before it.
  ASSERT_TRUE(client.Send(
      Get("/resources/web/", "Content-Length: 1000000000000\r\nExpect: 100-continue\r\n", "POST")));
  const auto response = client.Receive();
  ASSERT_TRUE(response.has_value()) << "no answer";
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, kIndex);
  // The announced body was never read, so anything sent next could not be told from it. Closing is
  // the only way to end the exchange cleanly.
  EXPECT_EQ(response->Get("connection"), "close");
  EXPECT_TRUE(client.EndedByServer());
}

TEST_F(WireTest, ClientsVanishingMidResponseHurtNoOne) {
  // A client stuck halfway through its request head must not hold up the others.
  Client stalled(packed_->address());
  ASSERT_TRUE(stalled.Send("GET /resources/web/ HTTP/1.1\r\nHost: x\r\nX-Half: "));
  // Twenty clients ask for the large file and leave without reading it, those with an even number
  // by a reset and the others by a normal close, so the server's writes meet both kinds of ending.
  for (int i = 0; i < 20; ++i) {
    Client quitter(packed_->address());
    ASSERT_TRUE(quitter.Send(Get("/resources/web/assets/big.js")));
    if (i % 2 == 0) {
      quitter.Reset();
    } else {
      quitter.Close();
    }
  }
  // The stalled client is still connected here. A full 4 MiB answer shows that neither it nor the
  // twenty that left has blocked the server or brought it down.
  Client client(packed_->address());
  const auto response = client.Exchange(Get("/resources/web/assets/big.js"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->body.size(), 4u << 20);
}

TEST_F(WireTest, RequestLogLinesArePlainWithStatusBytesAndTime) {
  Client client(packed_->address());
  // Takes the digits after the last colon. The port is needed because the host check refuses a
  // name with any port but the server's own.
  const std::string port = packed_->address().substr(packed_->address().rfind(':') + 1);
  // Five requests follow on one connection, covering a redirect, HEAD, a refused method, a refused
  // host and a normal file. Their queries set them apart from other tests' lines in the shared
  // log.
  ASSERT_TRUE(client.Exchange(
      "GET /resources/web/index.html?from=test HTTP/1.1\r\nHost: 127.0.0.1:" + port +
      "\r\nX-Marker: 1\r\n\r\n"));
  ASSERT_TRUE(
      client.Exchange("HEAD /resources/web/?marker HTTP/1.1\r\nHost: localhost\r\n\r\n", true));
  ASSERT_TRUE(
      client.Exchange("PROPFIND /resources/web/?marker HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  ASSERT_TRUE(client.Exchange(
      "GET /resources/web/?rebound HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n\r\n"));
  ASSERT_TRUE(client.Exchange(
      "GET /resources/web/assets/index.js?marker HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  client.Close();
  // A line is written when its handler returns, which may be just after the client has the answer.
  std::string log;
  // Polls for up to 500 × 10 ms = 5 s. It is enough to wait for the last request's line, because
  // requests on one connection are handled one after the other and the earlier lines are queued
  // before it.
  for (int waited = 0; waited < 500 && log.find("index.js?marker") == std::string::npos; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = packed_->Log();
  }
  EXPECT_EQ(log.find('\x1b'), std::string::npos);
  // The patterns are raw strings, so a backslash reaches the regex as written. The dots in
  // addresses are escaped to match only real dots.
  const std::string stamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
  const std::string peer = R"( from 127\.0\.0\.1:\d+ - )";
  const std::string elapsed = R"( in [0-9.]+(ns|µs|ms|s)\n)";
  // Each line shows the host as the client sent it, with a port only where it gave one, and the
  // query as well. Byte counts are those of the body: HEAD and the refusals show 0B, the script
  // its 26 bytes.
  for (const std::string& line :
       {R"("GET http://127\.0\.0\.1:)" + port +
            R"(/resources/web/index\.html\?from=test HTTP/1\.1")" + peer + "301 0B" + elapsed,
        R"("HEAD http://localhost/resources/web/\?marker HTTP/1\.1")" + peer + "200 0B" + elapsed,
        R"("PROPFIND http://localhost/resources/web/\?marker HTTP/1\.1")" + peer + "405 0B" +
            elapsed,
        R"("GET http://attacker\.example:)" + port + R"(/resources/web/\?rebound HTTP/1\.1")" +
            peer + "421 0B" + elapsed,
        R"("GET http://localhost/resources/web/assets/index\.js\?marker HTTP/1\.1")" + peer +
            "200 " + std::to_string(kScript.size()) + "B" + elapsed}) {
    // Anchored at the start of the text or after a line break, so the time stamp must open the
    // line. The rest of the log holds lines from other tests and is ignored.
    EXPECT_TRUE(std::regex_search(log, std::regex("(^|\n)" + stamp + line))) << line << "\nin:\n"
                                                                             << log;
  }
}

TEST_F(WireTest, FailureIsLoggedAsStatus000ThenReported) {
  Client client(packed_->address());
  // The query marks this request in the shared log, where other tests may have asked for the same
  // file.
  const auto response = client.Exchange(Get("/resources/web/boom.txt?why"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 500);
  EXPECT_NE(packed_->Log().find("/resources/web/boom.txt?why HTTP/1.1\" from 127.0.0.1:"),
            std::string::npos);
  // The client gets 500 but the log says 000: the exception passes the logger before Recovery
  // answers, so no status has been written when the line is made. That order also means the line
  // is queued before the answer goes out, so no polling is needed here.
  EXPECT_TRUE(std::regex_search(packed_->Log(),
                                std::regex(R"(boom\.txt\?why HTTP/1\.1" from \S+ - 000 0B in )")));
  const auto reports = packed_->reports();
  ASSERT_FALSE(reports.empty());
  // Reports from the shared server accumulate, so the last one belongs to this request.
  EXPECT_TRUE(reports.back().starts_with("\n panic: source exploded\n \n")) << reports.back();
  EXPECT_NE(reports.back().find(" -> "), std::string::npos) << reports.back();
  // The connection goes on serving.
  EXPECT_EQ(client.Exchange(Get("/resources/web/"))->status, 200);
}

TEST(ServeTest, CloseEndsServeWithTheAcceptErrorEvenWithOpenConnections) {
  // Declared before the server, so it is destroyed after it.
  MemorySource source;
  source.File("resources/web/index.html", kIndex);
  auto server = std::make_unique<RunningServer>(source, false);
  // This connection has had its answer and is waiting for a next request, while the one below is
  // stuck inside a request head. Closing the listener has to end both kinds.
  Client idle(server->address());
  ASSERT_EQ(idle.Exchange(Get("/resources/web/"))->status, 200);
  Client halfway(server->address());
  ASSERT_TRUE(halfway.Send("GET /resources/web/ HTTP/1.1\r\n"));
  server->listener().Close();
  // ended() may be read only once the serving thread has finished, so the test joins it here.
  server->thread().join();
  EXPECT_EQ(server->ended().code(), std::errc::bad_file_descriptor);
  EXPECT_TRUE(idle.EndedByServer());
  EXPECT_TRUE(halfway.EndedByServer());
  // The thread joined above is no longer joinable, and a second join would throw inside the
  // destructor. An empty thread takes its place.
  server->thread() = std::thread([] {});  // the destructor joins it
}

// Short time-outs, so that waiting for them keeps the test quick.
ServerLimits QuickLimits() {
  // Both values stay well below the 2 s bound in the tests that use them, and the idle time-out is
  // longer than the 300 ms pause one of them makes. The other limits keep their defaults.
  ServerLimits limits;
  limits.connection.headTimeout = std::chrono::milliseconds(400);
  limits.connection.idleTimeout = std::chrono::milliseconds(600);
  return limits;
}

// The head time-out has to cover the whole head. If each byte started it anew, gaps of 100 ms
// would never reach 400 ms and a slow client could hold its connection for as long as it liked.
TEST(ServeLimitsTest, ASlowRequestHeadIsCutAtTheHeadTimeout) {
  RunningServer server(PackedFixture(), false, QuickLimits());
  Client slow(server.address());
  ASSERT_TRUE(slow.Send("GET /resources/web/ HTTP/1.1\r\n"));
  // One byte at a time, each well within the time-out, never finishing the head.
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  // Left uncut, the loop would take 30 × 100 ms = 3 s and break the 2 s bound below.
  for (int i = 0; i < 30 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = !slow.Send("X");
  }
  // A send can still succeed just after the server has closed, so the end of the connection is
  // accepted as proof too.
  EXPECT_TRUE(ended || slow.EndedByServer());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  Client client(server.address());
  EXPECT_EQ(client.Exchange(Get("/resources/web/"))->status, 200);
}

TEST(ServeLimitsTest, AnIdleKeptAliveConnectionIsClosedAtTheIdleTimeout) {
  RunningServer server(PackedFixture(), false, QuickLimits());
  Client client(server.address());
  ASSERT_EQ(client.Exchange(Get("/resources/web/"))->status, 200);
  // Half of the 600 ms idle time-out: the connection must still be open, and the second request
  // starts the wait afresh.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(client.Exchange(Get("/resources/web/"))->status, 200)
      << "closed before the idle time-out";
  const auto idleFrom = std::chrono::steady_clock::now();
  // Waits for the server to close the connection. The time check after it rules out a close that
  // came only from some much longer limit.
  EXPECT_TRUE(client.EndedByServer());
  EXPECT_LT(std::chrono::steady_clock::now() - idleFrom, std::chrono::seconds(2));
}

TEST(ServeLimitsTest, ANewConnectionBeyondTheLimitTakesThePlaceOfTheLongestWaiting) {
  ServerLimits limits;
  // Filled exactly by the four idle connections below, so the fifth client goes over the limit.
  limits.maxConnections = 4;
  RunningServer server(PackedFixture(), false, limits);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 4; ++i) {
    // Each client is served once and then kept, so the server sees it as waiting between requests.
    // The pause after each makes the order of waiting certain: the first client has waited
    // longest.
    idle.push_back(std::make_unique<Client>(server.address()));
    ASSERT_EQ(idle.back()->Exchange(Get("/resources/web/"))->status, 200);
    // Each begins to wait for its next request in turn, just after its answer went out.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The newcomer has to be served, not refused, and its place comes from the first client alone.
  Client fresh(server.address());
  EXPECT_EQ(fresh.Exchange(Get("/resources/web/"))->status, 200);
  EXPECT_TRUE(idle.front()->EndedByServer());
  // The others stay served.
  EXPECT_EQ(idle.back()->Exchange(Get("/resources/web/"))->status, 200);
}

// The harness program, as benchmarks and page tests run it.
class HarnessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The test matters because pid_ is -1 when nothing runs: negated, it would signal process 1,
    // and waitpid would wait for any child. With a real child the negative number reaches its
    // whole process group.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the harness with standard output into a file; returns its first line.
  std::string Start(const std::vector<std::string>& arguments, rlim_t descriptorLimit = 0) {
    // Parent and child both put the child into a group of its own. Whichever runs first, the group
    // exists before the parent goes on, so TearDown can signal it.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // Zero leaves the inherited limit as it is. The limit is set in the child after the fork, so
      // the test process keeps its own.
      if (descriptorLimit > 0) {
        const rlimit limit{descriptorLimit, descriptorLimit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      }
      // Standard output goes to a file, so the parent can read it again and again and it can't
      // fill up like a pipe. If the program can't be started, _exit leaves without running the
      // test process's exit handlers in the child.
      const int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      // The pointers refer to the caller's strings, which stay valid up to the exec. execv needs
      // the null pointer at the end to find where the list stops.
      std::vector<const char*> argv = {TESSIVANE_PAGE_SERVER_BIN};
      for (const std::string& argument : arguments) argv.push_back(argument.c_str());
      argv.push_back(nullptr);
      ::execv(argv[0], const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    // Waits up to 5 s for a complete line. Text without a line break is not returned, as the
    // address in it could still be cut short. After a time-out the result is empty, and the
    // pattern match in the callers fails.
    for (int waited = 0; waited < 500; ++waited) {
      const std::string text = Output();
      if (text.find('\n') != std::string::npos) return text.substr(0, text.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
  }

  std::string Output() const {
    std::ifstream in(output_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Stops it with SIGTERM and returns its exit status, or -1 if it did not end within 5 s.
  int Stop() {
    ::kill(pid_, SIGTERM);
    for (int waited = 0; waited < 500; ++waited) {
      int status = 0;
      // With WNOHANG, waitpid returns 0 while the program still runs, so the loop can give up
      // after 500 × 10 ms.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process has been reaped and its number may be given to another, so TearDown must not
        // signal it. After a time-out pid_ is kept, and TearDown then kills the program.
        pid_ = -1;
        // Death by a signal is reported as 128 plus its number, as shells do: 143 for an unhandled
        // SIGTERM. An expected 0 therefore shows that the program caught the signal and left in
        // order.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // Must come before output_, whose initial value is built from this directory's path.
  TempDir dir_;
  std::filesystem::path output_ = dir_.path() / "stdout.txt";
  pid_t pid_ = -1;
};

TEST_F(HarnessTest, ServesADirectoryInLocalModeAndStopsOnSigterm) {
  TempDir site;
  site.Write("index.html", kIndex);
  // Kept in a named string because the match results below point into it.
  const std::string first = Start({"-dir=" + site.path().string()});
  // The whole first line must be the page's URL. Group 1 is the host and port, which is what the
  // client connects to.
  const std::regex address(R"(http://(127\.0\.0\.1:\d+)/resources/web/)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, address)) << first;
  Client client(match[1]);
  const auto page = client.Exchange(Get("/resources/web/"));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body, kIndex);
  EXPECT_TRUE(page->Has("last-modified"));
  // In local mode the prefix strip is active, so the root lies outside the served part and gets
  // 404. The packed tree answers the same request with a listing.
  EXPECT_EQ(client.Exchange(Get("/"))->status, 404);
  client.Close();
  // Stops the program before reading its output again, so the request lines it wrote on the way
  // out are in the file too.
  EXPECT_EQ(Stop(), 0);
  const std::string output = Output();
  // The same file holds the address line and the request log. No colour codes may appear in it, as
  // it is not a terminal.
  EXPECT_NE(output.find("\"GET http://127.0.0.1/resources/web/ HTTP/1.1\" from 127.0.0.1:"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos);
}

TEST_F(HarnessTest, ServesThePackedTreeWithoutTheStrip) {
  // Without a directory argument the program serves its packed tree.
  const std::string first = Start({});
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(first, match, std::regex(R"(http://(127\.0\.0\.1:\d+)/resources/web/)")))
      << first;
  Client client(match[1]);
  // The root listing and the relative redirect to web/ are the same answers that the in-memory
  // fixture gives, here from the real packed files.
  const auto root = client.Exchange(Get("/"));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->status, 200);
  EXPECT_EQ(root->body, "<pre>\n<a href=\"resources/\">resources/</a>\n</pre>\n");
  EXPECT_EQ(client.Exchange(Get("/resources/web"))->Get("location"), "web/");
  client.Close();
  EXPECT_EQ(Stop(), 0);
}

// Idle connections past the descriptor limit must not make the page unreachable.
TEST_F(HarnessTest, ThePageLoadsBeside1100IdleConnectionsUnder1024Descriptors) {
  // More than the 1024 descriptors the program is allowed, so it can't keep all these connections
  // open at once.
  constexpr int kIdle = 1100;
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  // This process needs one descriptor per client, and the extra 100 leaves room for its other
  // files. If the hard limit is too low the test is skipped, since it could not open its own side
  // of the connections.
  if (own.rlim_max < kIdle + 100)
    GTEST_SKIP() << "this process may open only " << own.rlim_max << " descriptors";
  // Raises only the soft limit, up to the hard one, which needs no privileges. The old values are
  // put back at the end for the tests that follow.
  const rlimit raised{own.rlim_max, own.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &raised);
  // The second argument caps the program alone at 1024 descriptors, whatever this process has
  // raised its own limit to.
  const std::string first = Start({}, 1024);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(first, match, std::regex(R"(http://(127\.0\.0\.1:\d+)/resources/web/)")))
      << first;
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<Client>(match[1]));
  // Connects last, when the program is already past its descriptor limit, and still has to get the
  // page.
  Client client(match[1]);
  const auto page = client.Exchange(Get("/resources/web/"));
  ASSERT_TRUE(page.has_value()) << "the page did not load";
  EXPECT_EQ(page->status, 200);
  idle.clear();
  client.Close();
  EXPECT_EQ(Stop(), 0);
  ::setrlimit(RLIMIT_NOFILE, &own);
}

TEST_F(HarnessTest, RefusesAnUnknownSwitch) {
  // Forks by hand instead of calling Start, which would wait for a first line that this run never
  // prints.
  pid_ = ::fork();
  if (pid_ == 0) {
    // The complaint about the switch is expected, so it is kept out of the test's own output.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::execl(TESSIVANE_PAGE_SERVER_BIN, TESSIVANE_PAGE_SERVER_BIN, "-bogus", nullptr);
    ::_exit(127);
  }
  int status = 0;
  // Waits without a time limit, as the program should end by itself.
  ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status));
  // Status 2 means that the program itself refused the switch. A failed exec would have given 127.
  EXPECT_EQ(WEXITSTATUS(status), 2);
}

}  // namespace
}  // namespace tessivane::web
