// The demo device over loopback: lookups over HTTP and STOMP over WebSocket, as the page meets
// them.

#include "demo/device_server.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "demo/tests/loopback_clients.h"

namespace tessivane::demo {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::ConnectAndSubscribe;
using testing::HttpGet;
using testing::ReceivedFrame;
using testing::RunningDevice;
using testing::TestOptions;
using testing::WebSocketClient;
namespace http = boost::beast::http;
namespace pt = boost::property_tree;

// STOMP ends a frame with a NUL byte. It has to be a one-character std::string, because a "\0"
// literal appended as a C string would add nothing.
const std::string kNul(1, '\0');

// A property tree keeps values as text and converts them in get<T>, so get<int> also accepts a
// number sent in quotes. Malformed JSON throws and fails the test.
pt::ptree Json(const std::string& body) {
  std::istringstream in(body);
  pt::ptree tree;
  pt::read_json(in, tree);
  return tree;
}

// "ws://127.0.0.1:PORT/kelmira/stomp" → "/kelmira/stomp", checking the address on the way.
std::string BrokerPath(const std::string& websocket, std::uint16_t port) {
  std::string origin = "ws://127.0.0.1:" + std::to_string(port);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns a string.
  EXPECT_EQ(websocket.substr(0, origin.size()), origin);
  return websocket.substr(origin.size());
}

// Callers must have subscribed with the id sub-0. Headers are read with at(), so a missing one
// throws and fails the test, and content-length is compared in bytes, not characters.
void ExpectTelemetry(const ReceivedFrame& message, const DeviceOptions& options, int counter) {
  EXPECT_EQ(message.command, "MESSAGE");
  EXPECT_EQ(message.headers.at("subscription"), "sub-0");
  EXPECT_EQ(message.headers.at("destination"), DeviceTopic(options.account.uuid));
  EXPECT_EQ(message.headers.at("content-type"), "application/json");
  EXPECT_EQ(message.headers.at("content-length"), std::to_string(message.body.size()));
  EXPECT_FALSE(message.headers.at("message-id").empty());
  pt::ptree reading = Json(message.body);
  EXPECT_EQ(reading.get<std::string>("uuid"), options.account.uuid);
  EXPECT_EQ(reading.get<int>("counter"), counter);
}

class DemoDeviceTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each test talks to its own device and
  // telemetry counts start afresh.
  RunningDevice device_{TestOptions()};
  // Refers to the options held by device_, so it must be declared after it: members are
  // initialised in the order of declaration.
  const DeviceOptions& options_ = device_.Options();
};

TEST_F(DemoDeviceTest, KelmiraFlowFromLookupToReceipt) {
  // Sends an Origin as a browser page on another port would; the reply must name that same origin
  // or the browser would withhold the body from the page.
  auto lookup = HttpGet(device_.Port(), "/api/kelmira/websocket?token=user-token&uuid=device-42",
                        {{"Origin", "http://127.0.0.1:40001"}});
  ASSERT_EQ(lookup.result(), http::status::ok);
  EXPECT_EQ(lookup[http::field::access_control_allow_origin], "http://127.0.0.1:40001");
  pt::ptree reply = Json(lookup.body());
  // The body carries a code of its own besides the HTTP status, and both are checked.
  ASSERT_EQ(reply.get<int>("code"), 200);

  WebSocketClient client;
  WebSocketClient::Options connectTo;
  // The path and, later, the topic come from the lookup's reply and not from constants, so the
  // test follows the same chain as a real client.
  connectTo.path = BrokerPath(reply.get<std::string>("data.websocket"), device_.Port());
  connectTo.origin = "http://127.0.0.1:40001";
  // Open returns an error code, which is false on success.
  ASSERT_FALSE(client.Open(device_.Port(), connectTo));
  EXPECT_EQ(client.Subprotocol(), "v12.stomp");

  client.Send("CONNECT\naccept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n" + kNul);
  auto connected = client.ReceiveFrame();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->command, "CONNECTED");
  // Three versions were offered and the highest one must be chosen.
  EXPECT_EQ(connected->headers["version"], "1.2");
  EXPECT_EQ(connected->headers["heart-beat"], "10000,10000");

  client.Send("SUBSCRIBE\nid:sub-0\ndestination:" + reply.get<std::string>("data.topic") +
              "\nreceipt:r-1\n\n" + kNul);
  auto receipt = client.ReceiveFrame();
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->command, "RECEIPT");
  EXPECT_EQ(receipt->headers["receipt-id"], "r-1");
  // The first reading has counter 1 and none may be skipped or repeated. The receipt was read
  // before this loop, so it must precede the telemetry.
  for (int counter = 1; counter <= 3; ++counter) {
    auto message = client.ReceiveFrame();
    ASSERT_TRUE(message) << "telemetry " << counter << " missing";
    ExpectTelemetry(*message, options_, counter);
  }

  client.Send("DISCONNECT\nreceipt:close-1\n\n" + kNul);
  std::optional<ReceivedFrame> last;
  // Telemetry already under way may still arrive ahead of the receipt, so MESSAGE frames are
  // passed over. The loop also ends when no frame comes, which leaves last empty.
  while (auto frame = client.ReceiveFrame()) {
    if (frame->command != "MESSAGE") {
      last = frame;
      break;
    }
  }
  ASSERT_TRUE(last) << "no RECEIPT for DISCONNECT";
  EXPECT_EQ(last->command, "RECEIPT");
  EXPECT_EQ(last->headers["receipt-id"], "close-1");
  EXPECT_TRUE(client.ClosedWithin(5s));
  // This error means that the WebSocket closing handshake took place, as opposed to a connection
  // that was simply cut.
  EXPECT_EQ(client.LastError(), boost::beast::websocket::error::closed);
}

struct LoginCase {
  std::string name;
  // May contain the words TOKEN and CLIENT, which the test replaces with the values from the
  // lookup. Each header line must end with a line break, because more headers are appended
  // directly after it.
  std::string loginHeaders;
  std::string reply;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

// Uses WithParamInterface because DemoDeviceTest already derives from ::testing::Test;
// TestWithParam would add a second copy of that base.
class OrvessaLoginTest : public DemoDeviceTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(OrvessaLoginTest, LoginMustBeTheTokenTheLookupHandedOut) {
  auto lookup =
      HttpGet(device_.Port(), "/device/websocket?app_id=app-1&app_secret=secret-1&uuid=device-42");
  pt::ptree reply = Json(lookup.body());
  ASSERT_EQ(reply.get<int>("code"), 200) << lookup.body();
  std::string headers = GetParam().loginHeaders;
  // Replaces the first occurrence of each word, if there is one. The search is case-sensitive, so
  // "login:stomp-token-8" is left as it is, while "login:TOKEN" receives the token just handed
  // out.
  for (auto [placeholder, value] : {std::pair{"TOKEN", reply.get<std::string>("data.token")},
                                    std::pair{"CLIENT", reply.get<std::string>("data.clientid")}}) {
    if (auto at = headers.find(placeholder); at != std::string::npos)
      headers.replace(at, strlen(placeholder), value);
  }

  WebSocketClient client;
  WebSocketClient::Options connectTo;
  connectTo.path = BrokerPath(reply.get<std::string>("data.websocket"), device_.Port());
  ASSERT_FALSE(client.Open(device_.Port(), connectTo));
  // This broker path demands a login, unlike the Kelmira flow above, whose CONNECT has none and is
  // accepted.
  client.Send("CONNECT\n" + headers + "accept-version:1.0,1.1,1.2\nheart-beat:10000,10000\n\n" +
              kNul);
  auto answer = client.ReceiveFrame();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->command, GetParam().reply);
  if (GetParam().reply == "ERROR") {
    EXPECT_EQ(answer->headers["message"], "登录令牌无效");
    EXPECT_TRUE(client.ClosedWithin(5s));
  }
}

// OtherToken keeps the correct client id, so only the login can be the reason for its refusal.
// UserTokenInstead shows that the token for the Kelmira lookup is no login here.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrvessaLoginTest,
    ::testing::Values(LoginCase{"HandedOutToken", "login:TOKEN\nclient-id:CLIENT\n", "CONNECTED"},
                      LoginCase{"OtherToken", "login:stomp-token-8\nclient-id:CLIENT\n", "ERROR"},
                      LoginCase{"UserTokenInstead", "login:user-token\n", "ERROR"},
                      LoginCase{"NoLogin", "", "ERROR"}),
    [](const auto& info) { return info.param.name; });

struct RefusalCase {
  std::string name;
  // All of them are sent without waiting for replies, so a case that starts with kConnect also
  // gets a CONNECTED frame before its error.
  std::vector<std::string> messages;  // WebSocket messages sent in turn
  std::string errorMessage;           // the ERROR frame's message header
  std::string detail;                 // part of its body
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public DemoDeviceTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each refusal is an ERROR frame and a closed socket, and the device goes on serving others.
TEST_P(RefusalTest, AnswersErrorClosesAndKeepsServing) {
  {
    // The inner scope destroys the refused client before the next one connects.
    WebSocketClient client;
    ASSERT_FALSE(client.Open(device_.Port()));
    for (const std::string& message : GetParam().messages) client.Send(message);
    std::optional<ReceivedFrame> error;
    // Skips whatever precedes the ERROR frame, such as CONNECTED, and stops when nothing more
    // comes.
    while (auto frame = client.ReceiveFrame()) {
      if (frame->command == "ERROR") {
        error = frame;
        break;
      }
    }
    ASSERT_TRUE(error) << "no ERROR frame";
    EXPECT_EQ(error->headers["message"], GetParam().errorMessage);
    EXPECT_NE(error->body.find(GetParam().detail), std::string::npos) << error->body;
    EXPECT_EQ(error->headers["content-length"], std::to_string(error->body.size()));
    EXPECT_TRUE(client.ClosedWithin(5s));
  }
  // A second client must be able to connect, subscribe and get the first reading from the same
  // device after the refusal.
  WebSocketClient next;
  ASSERT_FALSE(next.Open(device_.Port()));
  ConnectAndSubscribe(next, options_);
  auto message = next.ReceiveFrame();
  ASSERT_TRUE(message);
  ExpectTelemetry(*message, options_, 1);
}

// The heart-beat 0,0 says that neither side will send or expects any, so none mix with the
// answers. It is built from kNul, which must stay defined above it, since objects in one file are
// initialised in order.
const std::string kConnect = "CONNECT\naccept-version:1.2\nheart-beat:0,0\n\n" + kNul;

// NotStompAtAll parses as a frame, with the request line as its command and Host as a header, so
// it is refused for coming before CONNECT and not for its format. OversizedWithoutNul sends two
// parts of 143360 bytes: each is below 262144, but together they exceed it, so the limit must hold
// for data still waiting for its NUL. SendingElsewhere aims at the telemetry topic, which clients
// may read but not write to.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"GarbageHeaders",
                    {"CONNECT\n\x01\x02\x03 no colon\n\n" + kNul},
                    "帧格式错误",
                    "malformed header"},
        RefusalCase{"NotStompAtAll",
                    {"GET / HTTP/1.1\r\nHost: x\r\n\r\n" + kNul},
                    "未连接",
                    "expected CONNECT"},
        RefusalCase{"BeforeConnect",
                    {"SUBSCRIBE\nid:0\ndestination:/topic/device.device-42\n\n" + kNul},
                    "未连接",
                    "expected CONNECT"},
        RefusalCase{"OversizedFrame",
                    {kConnect, "SEND\ndestination:/q\n\n" + std::string(300 * 1024, 'x') + kNul},
                    "帧格式错误",
                    "larger than 262144 bytes"},
        RefusalCase{
            "OversizedWithoutNul",
            {kConnect, "SEND\n\n" + std::string(140 * 1024, 'x'), std::string(140 * 1024, 'x')},
            "帧格式错误",
            "larger than 262144 bytes"},
        RefusalCase{"BadContentLength",
                    {kConnect, "SEND\ncontent-length:12x\n\n" + kNul},
                    "帧格式错误",
                    "content-length"},
        RefusalCase{
            "OtherTopic",
            {kConnect, "SUBSCRIBE\nid:sub-0\ndestination:/topic/device.device-43\n\n" + kNul},
            "订阅被拒绝：目标不存在",
            "/topic/device.device-43"},
        RefusalCase{"SendingElsewhere",
                    {kConnect, "SEND\ndestination:/topic/device.device-42\n\n{}" + kNul},
                    "目标不存在：/topic/device.device-42",
                    "takes commands only on /app/device-42/commands"},
        RefusalCase{"UnknownVersion",
                    {"CONNECT\naccept-version:9.9\n\n" + kNul},
                    "不支持的协议版本",
                    "1.0,1.1,1.2"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DemoDeviceTest, FramesSplitAndJoinedAcrossMessages) {
  WebSocketClient client;
  ASSERT_FALSE(client.Open(device_.Port()));
  // The CONNECT frame is cut inside its command and again inside a header name, so the device must
  // keep incomplete input from one message to the next.
  client.Send("CONN");
  client.Send("ECT\naccept-version:1.1\nhear");
  // This message completes the first frame and also holds a whole second one. The line break
  // between them is allowed by STOMP and must not be taken for the start of a frame.
  client.Send("t-beat:0,0\n\n" + kNul + "\nSUBSCRIBE\nid:sub-0\ndestination:" +
              DeviceTopic(options_.account.uuid) + "\nreceipt:r-1\n\n" + kNul);
  auto connected = client.ReceiveFrame();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->command, "CONNECTED");
  EXPECT_EQ(connected->headers["version"], "1.1");
  EXPECT_EQ(connected->headers.count("heart-beat"), 1u);
  auto receipt = client.ReceiveFrame();
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->command, "RECEIPT");
  auto message = client.ReceiveFrame();
  ASSERT_TRUE(message);
  ExpectTelemetry(*message, options_, 1);
}

TEST_F(DemoDeviceTest, SubprotocolIsTheHighestOffered) {
  // The last pair offers no subprotocol at all: the connection must still open, with none chosen.
  for (auto [offered, chosen] :
       {std::pair{std::vector<std::string>{"v10.stomp", "v11.stomp"}, "v11.stomp"},
        std::pair{std::vector<std::string>{"v10.stomp"}, "v10.stomp"},
        std::pair{std::vector<std::string>{}, ""}}) {
    WebSocketClient client;
    WebSocketClient::Options connectTo;
    connectTo.subprotocols = offered;
    ASSERT_FALSE(client.Open(device_.Port(), connectTo));
    EXPECT_EQ(client.Subprotocol(), chosen);
  }
}

TEST_F(DemoDeviceTest, UpgradesOnlyOnBrokerPathsFromLoopbackPages) {
  for (auto [path, origin] : {std::pair{"/stomp", ""}, std::pair{"/api/kelmira/websocket", ""},
                              std::pair{"/kelmira/stomp", "http://evil.example"},
                              std::pair{"/kelmira/stomp", "http://127.0.0.1.evil.example:80"}}) {
    WebSocketClient client;
    WebSocketClient::Options connectTo;
    connectTo.path = path;
    // An empty string here means that the client's default origin setting is left alone.
    if (*origin) connectTo.origin = origin;
    // Here an error is the expected result, so the returned code must be true.
    EXPECT_TRUE(client.Open(device_.Port(), connectTo)) << path << " from " << origin;
  }
}

TEST_F(DemoDeviceTest, VanishedClientsLeaveOthersServed) {
  // Subscribed before the others come and go, so its telemetry spans both departures.
  WebSocketClient watcher;
  ASSERT_FALSE(watcher.Open(device_.Port()));
  ConnectAndSubscribe(watcher, options_);
  {
    WebSocketClient halfFrame;
    ASSERT_FALSE(halfFrame.Open(device_.Port()));
    // Leaves in the middle of a header, so the device is holding an unfinished frame when the
    // client goes; the next client goes while it has a subscription.
    halfFrame.Send("CONNECT\naccept-ver");
    halfFrame.Vanish();
    WebSocketClient subscribed;
    ASSERT_FALSE(subscribed.Open(device_.Port()));
    ConnectAndSubscribe(subscribed, options_);
    subscribed.Vanish();
  }
  int counter = 0;
  for (int i = 0; i < 5; ++i) {
    auto message = watcher.ReceiveFrame();
    ASSERT_TRUE(message);
    // Counters 1 to 5 without a gap show that the watcher lost no reading and that the other
    // subscriber did not advance its count.
    ExpectTelemetry(*message, options_, ++counter);
  }
}

TEST_F(DemoDeviceTest, MalformedHttpRequestGets400AndAClosedConnection) {
  // Written as raw bytes, because an HTTP client library would not produce such a request line.
  std::string answer = testing::RawExchange(device_.Port(), "GARBAGE\x01 /\r\n\r\n");
  // rfind with position 0 matches only at the start, which makes it a test for a prefix.
  EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("请求格式错误"), std::string::npos) << answer;
}

TEST_F(DemoDeviceTest, KeepsTheConnectionAliveBetweenLookups) {
  // Both requests go out in one write on one connection. The first leaves the connection open by
  // the HTTP/1.1 default, and the second asks for it to be closed, which ends the exchange.
  std::string twoRequests =
      "GET /api/kelmira/websocket?token=user-token&uuid=device-42 HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string answer = testing::RawExchange(device_.Port(), twoRequests);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos) << answer;
}

// One message packed with tiny frames is read in one pass and holds up no other client.
TEST_F(DemoDeviceTest, AFloodOfTinyFramesLeavesOthersServed) {
  WebSocketClient flooder;
  ASSERT_FALSE(flooder.Open(device_.Port()));
  flooder.Send("CONNECT\naccept-version:1.2\nheart-beat:0,0\n\n" + kNul);
  ASSERT_TRUE(flooder.ReceiveFrame());
  // An ACK without a receipt header calls for no answer, so only the final frame, which has one,
  // shows that the whole message was read.
  const std::string tiny = "ACK\nid:1\n\n" + kNul;
  const std::string last = "ACK\nid:1\nreceipt:done\n\n" + kNul;
  // Each tiny frame is 11 bytes and the last is 24. With the frame limit of 262144 bytes named in
  // the refusals above, the message may hold 1048576 bytes, which makes 95322 tiny frames.
  std::string flood;
  while (flood.size() + tiny.size() + last.size() <= options_.maxFrameBytes * 4) flood += tiny;
  flooder.Send(flood + last);

  WebSocketClient other;
  ASSERT_FALSE(other.Open(device_.Port(), WebSocketClient::Options{}));
  other.Send("CONNECT\naccept-version:1.2\nheart-beat:0,0\n\n" + kNul);
  // The short wait is the point of the test: the second client must be answered while the flood is
  // being handled or soon after.
  const auto connected = other.ReceiveFrame(3s);
  ASSERT_TRUE(connected) << "another client waited on the flood";
  EXPECT_EQ(connected->command, "CONNECTED");
  const auto receipt = flooder.ReceiveFrame(3s);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->headers.at("receipt-id"), "done");
}

// A heart-beat period too large for the timer is held to the longest period, not wrapped around.
TEST_F(DemoDeviceTest, AHugeHeartBeatPeriodDoesNotMakeTheTimerSpin) {
  WebSocketClient client;
  ASSERT_FALSE(client.Open(device_.Port()));
  // The second number is the period in milliseconds at which the client wants heart-beats. In
  // nanoseconds, 9223372036855 ms is just above the largest signed 64-bit value, so a plain
  // conversion would overflow.
  client.Send("CONNECT\naccept-version:1.2\nheart-beat:0,9223372036855\n\n" + kNul);
  const auto connected = client.ReceiveFrame();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->command, "CONNECTED");
  // The client has no subscription, so a heart-beat is the only thing that could arrive in this
  // second.
  EXPECT_FALSE(client.Receive(1s)) << "a heart-beat came at once";
  // A timeout shows that the connection was quiet but still open; a closed one would also have
  // returned no message.
  EXPECT_EQ(client.LastError(), boost::beast::error::timeout);
}

// Receipts pile up for a client that never reads them, until the device closes it. (The limit
// leaves room for the receipts of a whole message, so only a client that does not read meets it.)
TEST(DemoDeviceLimitsTest, AClientThatDoesNotReadIsClosed) {
  // Needs options of its own, so it starts its own device and does not use the fixture.
  DeviceOptions options = TestOptions();
  options.maxQueuedBytes = 512 * 1024;
  RunningDevice device(options);
  WebSocketClient client;
  ASSERT_FALSE(client.Open(device.Port()));
  client.Send("CONNECT\naccept-version:1.2\nheart-beat:0,0\n\n" + kNul);
  ASSERT_TRUE(client.ReceiveFrame());
  // The receipt repeats the id of 1000 characters, so the device owes about as many bytes as it
  // reads, and its queue grows as fast as the client sends.
  const std::string frame = "ACK\nid:1\nreceipt:" + std::string(1000, 'r') + "\n\n" + kNul;
  std::string message;
  while (message.size() + frame.size() <= options.maxFrameBytes * 4) message += frame;
  bool refused = false;
  // The network buffers on both sides take up data before the device's own queue grows, so one
  // message may not be enough. The bound of 64 MiB ends the loop if the device never closes.
  for (std::size_t sent = 0; sent < (64u << 20) && !refused; sent += message.size()) {
    refused = !client.TrySend(message);
  }
  // The close may show up as a failed send or only on a later read, depending on timing, so either
  // counts.
  EXPECT_TRUE(refused || client.ClosedWithin(5s));
}

// Telemetry messages until one whose body holds `part`, which is returned; the rest are counted.
std::optional<ReceivedFrame> ReceiveUntil(WebSocketClient& client, const std::string& part,
                                          int* skipped = nullptr) {
  while (auto frame = client.ReceiveFrame()) {
    // A frame other than MESSAGE is returned as well, so that an unexpected ERROR or RECEIPT
    // reaches the caller's checks and is not passed over.
    if (frame->command != "MESSAGE" || frame->body.find(part) != std::string::npos) return frame;
    if (skipped) ++*skipped;
  }
  return std::nullopt;
}

std::string Command(const DeviceOptions& options, const std::string& body,
                    const std::string& receipt = "") {
  std::string headers = "destination:" + CommandDestination(options.account.uuid) + "\n";
  if (!receipt.empty()) headers += "receipt:" + receipt + "\n";
  // No content-length is sent, so the body ends at the first NUL and must not contain one.
  return "SEND\n" + headers + "content-type:application/json\n\n" + body + kNul;
}

TEST_F(DemoDeviceTest, PingIsAnsweredAtOnceWithAReceiptAndAnAck) {
  WebSocketClient client;
  ASSERT_FALSE(client.Open(device_.Port()));
  ConnectAndSubscribe(client, options_);
  // Waiting for the first reading places the test just after it, which leaves nearly a second
  // before the next one could come between the answers.
  ASSERT_TRUE(ReceiveUntil(client, "\"counter\":1"));
  client.Send(Command(options_, R"({"ping":42})", "r-1"));
  auto receipt = client.ReceiveFrame();
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->command, "RECEIPT");
  EXPECT_EQ(receipt->headers["receipt-id"], "r-1");
  // Telemetry goes out once a second: the answers come well before the next reading.
  auto pong = client.ReceiveFrame(500ms);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->body, R"({"pong":42})");
  EXPECT_EQ(pong->headers["destination"], DeviceTopic(options_.account.uuid));
  auto ack = client.ReceiveFrame(500ms);
  ASSERT_TRUE(ack);
  // Compared as exact text, so the order of the keys is fixed too. The order of the answers is
  // receipt, pong, ack.
  EXPECT_EQ(ack->body, R"({"ack":{"ping":42},"ok":true,"error":null})");
}

// A refused command is answered, and the session and its telemetry go on.
TEST_F(DemoDeviceTest, BadCommandsAreRefusedInTheAck) {
  WebSocketClient client;
  ASSERT_FALSE(client.Open(device_.Port()));
  ConnectAndSubscribe(client, options_);
  // The last body is over 71680 bytes: more than a command may have, but well below the frame
  // limit of 262144, so it must be refused in the ack and not with an ERROR frame.
  for (const std::string& body :
       {std::string("not json"), std::string(R"({"interval_ms":5})"),
        std::string(R"({"reboot":1})"), R"({"ping":")" + std::string(70 * 1024, 'x') + R"("})"}) {
    client.Send(Command(options_, body));
    // Telemetry may arrive before the ack, so the search is for the key that only acknowledgements
    // carry.
    auto ack = ReceiveUntil(client, "\"ack\"");
    ASSERT_TRUE(ack) << body.substr(0, 40);
    EXPECT_EQ(ack->command, "MESSAGE");
    pt::ptree reply = Json(ack->body);
    EXPECT_EQ(reply.get<bool>("ok"), false);
    EXPECT_FALSE(reply.get<std::string>("error").empty());
  }
  // A further reading on the same connection shows that the session outlived all four refusals.
  EXPECT_TRUE(ReceiveUntil(client, "\"counter\":2"));
}

TEST_F(DemoDeviceTest, IntervalAndSetChangeTheTelemetry) {
  WebSocketClient client;
  ASSERT_FALSE(client.Open(device_.Port()));
  ConnectAndSubscribe(client, options_);
  ASSERT_TRUE(ReceiveUntil(client, "\"counter\":1"));
  client.Send(Command(options_, R"({"interval_ms":100,"set":{"mode":"eco"}})"));
  // Readings are checked only after the ack, because one sent before the command took effect would
  // lack the new field.
  ASSERT_TRUE(ReceiveUntil(client, "\"ack\""));
  // At one a second the next reading would be the second; at ten a second, within a second
  // come about ten, each carrying the field.
  auto start = std::chrono::steady_clock::now();
  int readings = 0;
  while (std::chrono::steady_clock::now() - start < 1s) {
    auto reading = client.ReceiveFrame(1s);
    ASSERT_TRUE(reading);
    EXPECT_NE(reading->body.find(R"("mode":"eco")"), std::string::npos) << reading->body;
    ++readings;
  }
  // One reading each 100 ms makes about ten in the second; the margin of three either way allows
  // for scheduling on a busy machine.
  EXPECT_GE(readings, 7);
  EXPECT_LE(readings, 13);
}

class ShortTimersTest : public ::testing::Test {
 protected:
  // Static, because it is called to initialise device_ while the fixture is still being
  // constructed.
  static DeviceOptions Options() {
    DeviceOptions options = TestOptions();
    options.heartBeat = 200ms;
    // Lowered below 200 ms so that the heart-beat period used in these tests lies within the
    // bounds.
    options.heartBeatBounds.shortest = 100ms;
    options.connectTimeout = 300ms;
    options.messagesPerSecond = 1;
    return options;
  }
  RunningDevice device_{Options()};
};

TEST_F(ShortTimersTest, DeviceSendsHeartBeatsAndKeepsAHeartBeatingClient) {
  WebSocketClient client;
  ASSERT_FALSE(client.Open(device_.Port()));
  client.Send("CONNECT\naccept-version:1.2\nheart-beat:200,200\n\n" + kNul);
  auto connected = client.ReceiveFrame();
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->headers["heart-beat"], "200,200");
  int heartBeats = 0;
  auto until = std::chrono::steady_clock::now() + 1500ms;
  // Nothing is subscribed, so the messages received here are heart-beats. The client answers each
  // with one of its own, which keeps it from being dropped as silent.
  while (std::chrono::steady_clock::now() < until) {
    auto message = client.Receive(1s);
    ASSERT_TRUE(message) << "closed while heart-beating: " << client.LastError().message();
    if (*message == "\n") ++heartBeats;
    client.Send("\n");
  }
  // 1500 ms at 200 ms a beat gives about seven; three are enough to show that they repeat without
  // depending on exact timing.
  EXPECT_GE(heartBeats, 3);
}

TEST_F(ShortTimersTest, SilentClientIsDropped) {
  WebSocketClient client;
  ASSERT_FALSE(client.Open(device_.Port()));
  // Promises a heart-beat every 200 ms and then sends nothing, so the device must give the client
  // up.
  client.Send("CONNECT\naccept-version:1.2\nheart-beat:200,200\n\n" + kNul);
  ASSERT_TRUE(client.ReceiveFrame());
  EXPECT_TRUE(client.ClosedWithin(3s));
}

TEST_F(ShortTimersTest, ClientWithoutConnectIsRefused) {
  WebSocketClient client;
  ASSERT_FALSE(client.Open(device_.Port()));
  // The WebSocket is open but no CONNECT is sent, so the 300 ms limit runs out; three seconds
  // leave ample room for the ERROR frame to arrive.
  auto error = client.ReceiveFrame(3s);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->command, "ERROR");
  EXPECT_EQ(error->headers["message"], "连接超时");
  EXPECT_TRUE(client.ClosedWithin(3s));
}

}  // namespace
}  // namespace tessivane::demo
