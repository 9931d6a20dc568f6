// The pipeline's layers one by one, without sockets.

#include <gtest/gtest.h>

#include <stdexcept>

#include "web/loopback_host.h"
#include "web/method_filter.h"
#include "web/no_cache.h"
#include "web/recovery.h"
#include "web/strip_prefix.h"
#include "web/tests/memory_source.h"

namespace tessivane::web {
namespace {

using testing::MakeRequest;
using testing::ResponseRecorder;

// A handler that answers 200 and notes the path it saw.
Handler Echo(std::string& seenPath) {
  // The returned handler keeps a reference to the caller's string, so that string must outlive the
  // handler. The tests declare it just before they build and run the layer in one expression.
  return [&seenPath](ResponseWriter& writer, Request& request) {
    seenPath = request.path;
    writer.WriteHeader(200);
  };
}

// Checks on the request sit inside the inner handler, because that is where the headers the layer
// has changed can be seen. Checks on the response follow the call.
TEST(NoCacheTest, SetsTheFourHeadersOverEarlierValuesAndDropsConditionals) {
  Request request = MakeRequest("GET", "/");
  request.headers.set("If-None-Match", "\"abc\"");
  request.headers.insert("If-Modified-Since", "Thu, 01 Jan 2020 00:00:00 GMT");
  // A second field of the same name: the count of 0 below holds only if the layer removes both,
  // not just the first it finds.
  request.headers.insert("If-Modified-Since", "second value");
  request.headers.set("If-Range", "");
  request.headers.set("ETag", "x");
  request.headers.set("Accept", "text/html");
  ResponseRecorder writer;
  // Set before the layer runs, as an outer layer might do. The layer has to replace this value,
  // not keep it or add a second one.
  writer.Header().Set("Pragma", "cache-me");
  // Without this flag, a layer that never called the inner handler would skip the checks in it and
  // still look right.
  bool reached = false;
  NoCache()([&](ResponseWriter& w, Request& r) {
    reached = true;
    for (const char* gone : {"If-None-Match", "If-Modified-Since", "ETag"})
      EXPECT_EQ(r.headers.count(gone), 0u) << gone;
    EXPECT_EQ(r.headers.count("If-Range"), 1u) << "an empty value is left alone";
    EXPECT_EQ(r.headers["Accept"], "text/html");
    w.WriteHeader(200);
  })(writer, request);
  ASSERT_TRUE(reached);
  // Sent() reads the fields as they stood when the status was written, so these pass only if the
  // layer sets them before the inner handler calls WriteHeader.
  EXPECT_EQ(writer.Sent("Cache-Control"),
            "no-cache, no-store, no-transform, must-revalidate, private, max-age=0");
  EXPECT_EQ(writer.Sent("Pragma"), "no-cache");
  EXPECT_EQ(writer.Sent("X-Accel-Expires"), "0");
  EXPECT_EQ(writer.Sent("Expires"), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(LoopbackHostTest, AnswersOnlyLoopbackNamesWithTheServersPort) {
  struct Case {
    std::string host;
    std::string target;
    int status;
  };
  for (const Case& c : {Case{"127.0.0.1:8080", "/", 200}, Case{"localhost:8080", "/", 200},
                        Case{"LOCALHOST", "/", 200}, Case{"127.0.0.1", "/", 200},
                        Case{"", "/", 200}, Case{"127.0.0.1:8080", "http://localhost:8080/x", 200},
                        Case{"attacker.example:8080", "/", 421}, Case{"127.0.0.1:8081", "/", 421},
                        Case{"127.0.0.1:", "/", 421}, Case{"127.0.0.1:80x", "/", 421},
                        Case{"127.0.0.2:8080", "/", 421}, Case{"localhost.:8080", "/", 421},
                        Case{"user@127.0.0.1:8080", "/", 421}, Case{"[::1]:8080", "/", 421},
                        Case{"127.0.0.1:8080", "http://attacker.example:8080/x", 421},
                        Case{"127.0.0.1:8080", "HTTPS://attacker.example/", 421}}) {
    Request request = MakeRequest("GET", c.target);
    request.host = c.host;
    request.localPort = 8080;
    ResponseRecorder writer;
    std::string seen;
    LoopbackHostOnly()(Echo(seen))(writer, request);
    EXPECT_EQ(writer.status(), c.status) << c.host << " " << c.target;
    EXPECT_EQ(writer.body(), "") << c.host;
  }
}

// One row for the prefix test. handedOn is the path the inner handler should see, or the test's
// marker text when the layer must answer by itself.
struct StripCase {
  std::string path;
  std::string rawPath;
  int status;
  std::string handedOn;
};

class StripPrefixTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripPrefixTest, CutsAPlainTextPrefix) {
  Request request = MakeRequest("GET", GetParam().path);
  // MakeRequest fills in only the decoded path, so the escaped form is set here. It is empty in
  // the rows that don't test it.
  request.rawPath = GetParam().rawPath;
  // A marker is needed because an empty path is a valid result: /resources/web is handed on as "".
  // An empty start value could not tell that from a handler that was never called.
  std::string seen = "(not reached)";
  ResponseRecorder writer;
  StripPrefix("/resources/web", Echo(seen))(writer, request);
  EXPECT_EQ(writer.status(), GetParam().status);
  EXPECT_EQ(seen, GetParam().handedOn);
  if (GetParam().status == 404) {
    EXPECT_EQ(writer.body(), "404 page not found\n");
    EXPECT_EQ(writer.Sent("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(writer.Sent("X-Content-Type-Options"), "nosniff");
  }
}

// The prefix is cut as plain text, not by path segment, so /resources/webindex.html becomes
// index.html without a leading slash. The match is case-sensitive, and a path shorter than the
// prefix gets 404.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripPrefixTest,
    ::testing::Values(StripCase{"/resources/web/", "", 200, "/"},
                      StripCase{"/resources/web", "", 200, ""},
                      StripCase{"/resources/webindex.html", "", 200, "index.html"},
                      StripCase{"/resources/web/a b", "/resources/web/a%20b", 200, "/a b"},
                      // The escaped form must carry the prefix too.
                      StripCase{"/resources/web/x", "/resources%2Fweb/x", 404, "(not reached)"},
                      StripCase{"/", "", 404, "(not reached)"},
                      StripCase{"/resources/we", "", 404, "(not reached)"},
                      StripCase{"/Resources/web/", "", 404, "(not reached)"}));

TEST(ServedMethodsTest, HandsOnTheEightMethodsExactlyAndAnswersOthers405) {
  // Takes the methods from the layer's own list, so a method added there is tested here without a
  // change.
  for (const std::string_view method : kServedMethods) {
    Request request = MakeRequest(std::string(method), "/any/path");
    ResponseRecorder writer;
    std::string seen = "(not reached)";
    ServedMethodsOnly()(Echo(seen))(writer, request);
    EXPECT_EQ(writer.status(), 200) << method;
    EXPECT_EQ(seen, "/any/path") << method;
  }
  // Methods are compared exactly, so get and Post are refused although their capital forms are
  // served. An empty method is refused as well.
  for (const char* method : {"get", "Post", "CONNECT", "PROPFIND", "BREW", ""}) {
    Request request = MakeRequest(method, "/any/path");
    ResponseRecorder writer;
    std::string seen = "(not reached)";
    ServedMethodsOnly()(Echo(seen))(writer, request);
    EXPECT_EQ(writer.status(), 405) << method;
    EXPECT_EQ(writer.body(), "") << method;
    EXPECT_EQ(seen, "(not reached)") << method;
  }
}

// One way to fail: fail throws, and message is the text expected after "panic: " in the report.
struct RecoveryCase {
  std::string name;
  std::function<void()> fail;
  std::string message;
};

TEST(RecoveryTest, ReportsAndAnswers500) {
  // A standard exception is reported by its what() text. Other types carry no message, so the
  // report names the type instead.
  const std::vector<RecoveryCase> cases = {
      {"std exception", [] { throw std::out_of_range("index 7 out of range"); },
       "index 7 out of range"},
      {"other type", [] { throw 42; }, "exception of type int"},
  };
  for (const RecoveryCase& c : cases) {
    std::vector<std::string> reports;
    ResponseRecorder writer;
    Request request = MakeRequest("GET", "/");
    Recovery([&reports](std::string_view report) { reports.emplace_back(report); },
             false)([&c](ResponseWriter&, Request&) { c.fail(); })(writer, request);
    EXPECT_EQ(writer.status(), 500) << c.name;
    EXPECT_EQ(writer.body(), "") << c.name;
    ASSERT_EQ(reports.size(), 1u) << c.name;
    // Only the start is compared, here "\n panic: index 7 out of range\n \n" for the first case,
    // since the stack that follows differs between builds.
    EXPECT_TRUE(reports[0].starts_with("\n panic: " + c.message + "\n \n")) << reports[0];
  }
}

// Kept out of line so that it has a stack frame of its own, whose name the test looks for in the
// report.
[[gnu::noinline]] void FailDeepInside(int depth) {
  if (depth > 0) throw std::logic_error("deep inside");
}

// The vector is empty, so at(3) throws std::out_of_range from within the library's own code, and
// the expected frame lies in stl_vector.h.
[[gnu::noinline]] void FailInTheLibrary() { (void)std::vector<int>().at(3); }

// The stack is the one of the throw, also inside the C++ library, not of the recovery that caught
// it: frames that were gone by the time the failure was caught must be in the report.
TEST(RecoveryTest, ReportsTheStackWhereTheFailureWasThrown) {
  // goneByTheCatch is text from a frame that has been unwound by the time the exception is caught.
  struct Case {
    std::function<void()> fail;
    std::string goneByTheCatch;
  };
  for (const Case& c : {Case{[] { FailDeepInside(1); }, "FailDeepInside"},
                        Case{[] { FailInTheLibrary(); }, "stl_vector.h"}}) {
    std::string report;
    ResponseRecorder writer;
    Request request = MakeRequest("GET", "/");
    Recovery([&report](std::string_view text) { report = text; },
             false)([&c](ResponseWriter&, Request&) { c.fail(); })(writer, request);
    const std::size_t gone = report.find(c.goneByTheCatch);
    ASSERT_NE(gone, std::string::npos) << report;
    // The throwing frame must stand earlier in the text than this test's own frame, which called
    // it.
    EXPECT_LT(gone, report.find("ReportsTheStackWhereTheFailureWasThrown")) << "innermost first:\n"
                                                                            << report;
  }
}

// Once a status is out it can't be taken back, so Recovery leaves the 206 and the partial body as
// they are, yet still reports the failure once.
TEST(RecoveryTest, KeepsAStatusAlreadySent) {
  ResponseRecorder writer;
  Request request = MakeRequest("GET", "/");
  int reports = 0;
  Recovery([&reports](std::string_view) { ++reports; }, false)([](ResponseWriter& w, Request&) {
    w.WriteHeader(206);
    w.Write("part");
    throw std::runtime_error("midway");
  })(writer, request);
  EXPECT_EQ(writer.status(), 206);
  EXPECT_EQ(writer.body(), "part");
  EXPECT_EQ(reports, 1);
}

// An error status alone is no failure to Recovery: without an exception, 418 passes through and
// nothing is reported.
TEST(RecoveryTest, PassesAnswersThroughUntouched) {
  ResponseRecorder writer;
  Request request = MakeRequest("GET", "/");
  int reports = 0;
  Recovery([&reports](std::string_view) { ++reports; },
           false)([](ResponseWriter& w, Request&) { w.WriteHeader(418); })(writer, request);
  EXPECT_EQ(writer.status(), 418);
  EXPECT_EQ(reports, 0);
}

}  // namespace
}  // namespace tessivane::web
