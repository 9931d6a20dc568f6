/*
 * Checks the HTTP answers without any network: Get builds a request in memory and hands it to
 * AnswerApiRequest with a fixed account and broker address, and Json parses the body that comes
 * back. Tables of cases drive the lookup, CORS and query-string tests, while single tests cover
 * what doesn't fit a table. ParseQuery is also tested directly, since the lookups depend on its
 * decoding.
 */
#include "demo/platform_api.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "demo/query.h"

namespace tessivane::demo {
namespace {

namespace http = boost::beast::http;
namespace pt = boost::property_tree;

// The token holds a space and a plus sign, so a lookup matches only if the query is form-decoded:
// "user+token%2B1" becomes "user token+1".
const DeviceAccount kAccount{.userToken = "user token+1",
                             .appId = "app-1",
                             .appSecret = "s3cret",
                             .uuid = "device-42",
                             .stompToken = "stomp-7"};
constexpr std::string_view kBroker = "ws://127.0.0.1:9000";

// An empty origin means that no Origin header is sent at all.
HttpResponse Get(const std::string& target, const std::string& origin = "",
                 http::verb method = http::verb::get) {
  HttpRequest request{method, target, 11};
  if (!origin.empty()) request.set(http::field::origin, origin);
  return AnswerApiRequest(request, kAccount, kBroker);
}

// Malformed JSON makes read_json throw, which fails the test. The tree stores values as text, so
// get<int> would accept a quoted number too.
pt::ptree Json(const std::string& body) {
  std::istringstream in(body);
  pt::ptree tree;
  pt::read_json(in, tree);
  return tree;
}

// The HTTP status and the "code" in the JSON body are separate: a wrong token is answered with
// status 200 and code 401. The message is not compared when the code is 200.
struct LookupCase {
  std::string name;
  std::string target;
  unsigned status;
  int code;
  std::string message;  // for failures
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing case would be printed as raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, AnswersWithStatusCodeAndMessage) {
  const LookupCase& test = GetParam();
  HttpResponse response = Get(test.target);
  EXPECT_EQ(response.result_int(), test.status);
  EXPECT_EQ(response[http::field::content_type], "application/json; charset=utf-8");
  EXPECT_EQ(response[http::field::cache_control], "no-store");
  pt::ptree reply = Json(response.body());
  EXPECT_EQ(reply.get<int>("code"), test.code);
  if (test.code == 200) {
    EXPECT_EQ(reply.get<std::string>("data.topic"), "/topic/device.device-42");
  } else {
    EXPECT_EQ(reply.get<std::string>("message"), test.message);
    // A failure must not carry a data object, not even an empty one.
    EXPECT_FALSE(reply.get_child_optional("data"));
  }
}

// Some cases pin the order of checks. KelmiraEmptyUuid sends the wrong token "x" but expects the
// complaint about uuid, so missing parameters come before credentials, and an empty value counts
// as missing. With no query at all, token is the one named. A wrong id and a wrong secret get the
// same message. Unknown paths, a broken escape and a broker path without upgrade use the HTTP
// status as well as the code. Case names become part of the test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LookupTest,
    ::testing::Values(
        LookupCase{"Kelmira", "/api/kelmira/websocket?token=user+token%2B1&uuid=device-42", 200,
                   200, ""},
        LookupCase{"KelmiraWrongToken", "/api/kelmira/websocket?token=user+token&uuid=device-42",
                   200, 401, "用户令牌无效"},
        LookupCase{"KelmiraOtherDevice",
                   "/api/kelmira/websocket?token=user+token%2B1&uuid=device-43", 200, 404,
                   "设备不存在"},
        LookupCase{"KelmiraNoToken", "/api/kelmira/websocket?uuid=device-42", 200, 400,
                   "缺少参数：token"},
        LookupCase{"KelmiraEmptyUuid", "/api/kelmira/websocket?token=x&uuid=", 200, 400,
                   "缺少参数：uuid"},
        LookupCase{"KelmiraNoQuery", "/api/kelmira/websocket", 200, 400, "缺少参数：token"},
        LookupCase{"BrokenEscape", "/api/kelmira/websocket?token=%zz&uuid=device-42", 400, 400,
                   "请求参数格式错误"},
        LookupCase{"Orvessa", "/device/websocket?app_id=app-1&app_secret=s3cret&uuid=device-42",
                   200, 200, ""},
        LookupCase{"OrvessaWrongSecret",
                   "/device/websocket?app_id=app-1&app_secret=s3cre&uuid=device-42", 200, 401,
                   "App ID或App Secret无效"},
        LookupCase{"OrvessaWrongId",
                   "/device/websocket?app_id=app-2&app_secret=s3cret&uuid=device-42", 200, 401,
                   "App ID或App Secret无效"},
        LookupCase{"OrvessaNoSecret", "/device/websocket?app_id=app-1&uuid=device-42", 200, 400,
                   "缺少参数：app_secret"},
        LookupCase{"OrvessaOnKelmiraPath",
                   "/api/kelmira/websocket?app_id=app-1&app_secret=s3cret&uuid=device-42", 200, 400,
                   "缺少参数：token"},
        LookupCase{"UnknownPath", "/api/kelmira/websockets?token=x", 404, 404, "接口不存在"},
        LookupCase{"Root", "/", 404, 404, "接口不存在"},
        LookupCase{"BrokerWithoutUpgrade", "/kelmira/stomp", 426, 426,
                   "请通过WebSocket连接此地址"}),
    [](const auto& info) { return info.param.name; });

// The broker address is the given base plus this API's own path. The absent fields matter as much:
// this lookup must not reveal the STOMP token or a client id, which the other API does hand out.
TEST(LookupTest, KelmiraHandsOutItsBrokerAndTopicOnly) {
  pt::ptree reply = Json(Get("/api/kelmira/websocket?token=user+token%2B1&uuid=device-42").body());
  EXPECT_EQ(reply.get<std::string>("message"), "success");
  EXPECT_EQ(reply.get<std::string>("data.websocket"), "ws://127.0.0.1:9000/kelmira/stomp");
  EXPECT_FALSE(reply.get_child_optional("data.token"));
  EXPECT_FALSE(reply.get_child_optional("data.clientid"));
}

TEST(LookupTest, OrvessaHandsOutBrokerTokenAndClientId) {
  pt::ptree reply =
      Json(Get("/device/websocket?app_id=app-1&app_secret=s3cret&uuid=device-42").body());
  EXPECT_EQ(reply.get<std::string>("data.websocket"), "ws://127.0.0.1:9000/orvessa/stomp");
  EXPECT_EQ(reply.get<std::string>("data.token"), "stomp-7");
  EXPECT_EQ(reply.get<std::string>("data.clientid"), "demo-device-42");
}

// The target has no parameters, which a GET would answer with code 400; expecting 405 shows that
// the method is judged first.
TEST(LookupTest, OtherMethodsAreRefused) {
  HttpResponse response = Get("/api/kelmira/websocket", "", http::verb::post);
  EXPECT_EQ(response.result(), http::status::method_not_allowed);
  EXPECT_EQ(response[http::field::allow], "GET, OPTIONS");
}

struct OriginCase {
  std::string origin;
  bool allowed;
};

void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.origin; }

class CorsTest : public ::testing::TestWithParam<OriginCase> {};

// The token and uuid are wrong on purpose: the CORS header must be there on failed lookups too, or
// a page could not read the error message.
TEST_P(CorsTest, EchoesOnlyLoopbackOrigins) {
  const OriginCase& test = GetParam();
  for (http::verb method : {http::verb::get, http::verb::options}) {
    HttpResponse response = Get("/api/kelmira/websocket?token=a&uuid=b", test.origin, method);
    auto allowed = response.find(http::field::access_control_allow_origin);
    if (test.allowed) {
      // Must be an ASSERT, since the next line dereferences the iterator.
      ASSERT_NE(allowed, response.end());
      EXPECT_EQ(allowed->value(), test.origin);
    } else {
      // The streamed value is evaluated only when the check fails, and then the iterator does
      // point to a header.
      EXPECT_EQ(allowed, response.end()) << allowed->value();
    }
    // Expected for refused origins as well, because the answer depends on the Origin header either
    // way.
    EXPECT_EQ(response[http::field::vary], "Origin");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CorsTest,
                         ::testing::Values(OriginCase{"http://127.0.0.1:43210", true},
                                           OriginCase{"http://localhost:5173", true},
                                           OriginCase{"http://[::1]:8080", true},
                                           OriginCase{"http://127.0.0.1", true},
                                           OriginCase{"https://127.0.0.1:443", false},
                                           OriginCase{"http://127.0.0.1.evil.example", false},
                                           OriginCase{"http://localhost.evil.example:80", false},
                                           OriginCase{"http://127.0.0.1:80@evil.example", false},
                                           OriginCase{"http://127.0.0.1:99999", false},
                                           OriginCase{"http://127.0.0.1:", false},
                                           OriginCase{"null", false},
                                           OriginCase{"http://evil.example", false}));

// A preflight is answered without looking for the lookup's parameters, which are absent here.
TEST(CorsTest, PreflightAllowsGet) {
  HttpResponse response = Get("/api/kelmira/websocket", "http://127.0.0.1:1", http::verb::options);
  EXPECT_EQ(response.result(), http::status::no_content);
  EXPECT_EQ(response[http::field::access_control_allow_methods], "GET");
}

// The parameters are compared only when ok is true.
struct QueryCase {
  std::string query;
  QueryParameters parameters;
  bool ok = true;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.query; }

class ParseQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ParseQueryTest, DecodesFormEncoding) {
  auto parsed = ParseQuery(GetParam().query);
  ASSERT_EQ(parsed.ok(), GetParam().ok);
  if (parsed.ok()) {
    EXPECT_EQ(*parsed, GetParam().parameters);
  }
}

// Splitting comes before decoding, so %26 gives an "&" inside a value instead of ending it, and
// hex digits may be lower case. The bytes E4 BB A4 are the UTF-8 form of 令. The first of repeated
// names wins, empty pairs are skipped, a name without "=" gets an empty value, and only the first
// "=" separates. A cut-off or non-hex escape fails the whole query, in a name as well as in a
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseQueryTest,
    ::testing::Values(
        QueryCase{"", {}}, QueryCase{"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        QueryCase{"uuid=+++", {{"uuid", "   "}}}, QueryCase{"t=%E4%BB%A4%2b%26", {{"t", "令+&"}}},
        QueryCase{"a=1&a=2", {{"a", "1"}}}, QueryCase{"a&&b=", {{"a", ""}, {"b", ""}}},
        QueryCase{"a=x=y", {{"a", "x=y"}}}, QueryCase{"a=%4", {}, false},
        QueryCase{"a=%", {}, false}, QueryCase{"a=%g0", {}, false}, QueryCase{"%zz=1", {}, false}));

}  // namespace
}  // namespace tessivane::demo
