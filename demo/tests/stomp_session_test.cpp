/*
 * Feeds STOMP frames to a session as plain in-memory calls and checks what comes back, with no
 * socket involved. The negotiation helpers are tested first, on header text alone. After that a
 * frame goes into StompSession::Handle, and the Reaction it returns carries the reply frames, the
 * close flag and what was connected, subscribed or commanded. Tables hold the answers to single
 * frames before and after a connect, while separate tests cover results that depend on several
 * frames in order. A session keeps state between calls, so each session test builds its own and
 * has to send CONNECT before the frames that need a connection.
 */
#include "demo/stomp_session.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessivane::demo {
namespace {

using namespace std::chrono_literals;

struct VersionCase {
  // An empty optional means the header is absent, which is not the same as an empty header: the
  // first yields 1.0, the second no version at all.
  std::optional<std::string> acceptVersion;
  std::optional<StompVersion> chosen;
};

// GoogleTest finds this overload by the argument's namespace and uses it to show the parameter in
// failure output; without it the struct would be printed as raw bytes.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.acceptVersion.value_or("(none)"); }

class NegotiateVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(NegotiateVersionTest, PicksTheHighestCommonVersion) {
  // NegotiateVersion takes a pointer, with null for an absent header. The reference keeps the
  // optional alive in the parameter, so the pointer to its content stays valid during the call.
  const auto& header = GetParam().acceptVersion;
  EXPECT_EQ(NegotiateVersion(header ? &*header : nullptr), GetParam().chosen);
}

// The order of the offer does not matter ("1.2,1.0" gives 1.2), blanks around a version are
// ignored, and an unknown version is skipped as long as a known one remains: "1.1,2.0" gives 1.1,
// but "2.0" alone gives none.
INSTANTIATE_TEST_SUITE_P(Cases, NegotiateVersionTest,
                         ::testing::Values(VersionCase{std::nullopt, StompVersion::kV1_0},
                                           VersionCase{"1.0,1.1,1.2", StompVersion::kV1_2},
                                           VersionCase{"1.2,1.0", StompVersion::kV1_2},
                                           VersionCase{"1.1", StompVersion::kV1_1},
                                           VersionCase{" 1.0 , 1.1 ", StompVersion::kV1_1},
                                           VersionCase{"1.1,2.0", StompVersion::kV1_1},
                                           VersionCase{"2.0", std::nullopt},
                                           VersionCase{"", std::nullopt}));

struct HeartBeatCase {
  std::optional<std::string> clientHeader;
  // The device's own periods, in the order send, receive. Zero means that the device does not beat
  // in that direction.
  std::chrono::milliseconds deviceSend, deviceReceive;
  std::chrono::milliseconds send, receive;  // expected; -1 for a refused header
};

void PrintTo(const HeartBeatCase& c, std::ostream* os) { *os << c.clientHeader.value_or("(none)"); }

class NegotiateHeartBeatsTest : public ::testing::TestWithParam<HeartBeatCase> {};

TEST_P(NegotiateHeartBeatsTest, AgreesOnTheSlowerPeriodOrNone) {
  const HeartBeatCase& test = GetParam();
  auto beats = NegotiateHeartBeats(test.clientHeader ? &*test.clientHeader : nullptr,
                                   test.deviceSend, test.deviceReceive);
  // Only send is looked at for the refusal marker. The return is needed because beats holds an
  // error here and has no periods to read.
  if (test.send.count() < 0) {
    EXPECT_FALSE(beats.ok());
    return;
  }
  // This has to be an ASSERT: the lines after it dereference beats, which is valid only when it
  // holds a value.
  ASSERT_TRUE(beats.ok()) << beats.error().message();
  EXPECT_EQ(beats->send, test.send);
  EXPECT_EQ(beats->receive, test.receive);
}

// The header's numbers cross over: the client's first is what it can send, so it meets the
// device's receive, and its second meets the device's send. Each direction takes the larger
// period, or none if either side says 0. With "5000,20000" against 10s and 10s, send is max(10s,
// 20s) = 20s and receive is max(10s, 5s) = 10s. The limits apply after that: "0,500" against 100ms
// gives 500ms, raised to 1s. A missing number, a sign or letters refuse the header, whereas a
// number too large to hold counts as very long and ends at 1h.
INSTANTIATE_TEST_SUITE_P(
    Cases, NegotiateHeartBeatsTest,
    ::testing::Values(
        HeartBeatCase{std::nullopt, 10s, 10s, 0ms, 0ms},
        HeartBeatCase{"10000,10000", 10s, 10s, 10s, 10s},
        HeartBeatCase{"5000,20000", 10s, 10s, 20s, 10s},
        HeartBeatCase{"30000,1000", 10s, 10s, 10s, 30s}, HeartBeatCase{"0,0", 10s, 10s, 0ms, 0ms},
        HeartBeatCase{"0,1500", 100ms, 100ms, 1500ms, 0ms},
        // Periods are kept between a second and an hour; huge numbers saturate.
        HeartBeatCase{"0,500", 100ms, 100ms, 1s, 0ms}, HeartBeatCase{"1,1", 10ms, 10ms, 1s, 1s},
        HeartBeatCase{"0,9223372036855", 10s, 10s, 1h, 0ms},
        HeartBeatCase{"7200000,0", 10s, 10s, 0ms, 1h}, HeartBeatCase{"500,500", 0ms, 0ms, 0ms, 0ms},
        HeartBeatCase{"10000", 10s, 10s, -1ms, -1ms}, HeartBeatCase{"1,", 10s, 10s, -1ms, -1ms},
        HeartBeatCase{"-1,5", 10s, 10s, -1ms, -1ms}, HeartBeatCase{"a,b", 10s, 10s, -1ms, -1ms},
        HeartBeatCase{"+5,5", 10s, 10s, -1ms, -1ms},
        HeartBeatCase{"99999999999999999999,1", 10s, 10s, 10s, 1h}));

// The server's preference decides, not the client's order, and names it does not know are passed
// over. With none left the answer is nullopt, for an empty offer too.
TEST(ChooseSubprotocolTest, AnswersTheHighestStompVersionOffered) {
  EXPECT_EQ(ChooseSubprotocol("v10.stomp, v11.stomp, v12.stomp"), "v12.stomp");
  EXPECT_EQ(ChooseSubprotocol("v12.stomp,v10.stomp"), "v12.stomp");
  EXPECT_EQ(ChooseSubprotocol("mqtt, v11.stomp"), "v11.stomp");
  EXPECT_EQ(ChooseSubprotocol("v10.stomp"), "v10.stomp");
  EXPECT_EQ(ChooseSubprotocol("mqtt"), std::nullopt);
  EXPECT_EQ(ChooseSubprotocol(""), std::nullopt);
}

// The one topic the test sessions let a client subscribe to. SEND to it is refused; commands go to
// kCommands instead.
const std::string kTopic = "/topic/device.d-1";
const std::string kCommands = "/app/d-1/commands";

StompFrame Frame(std::string command, std::vector<std::pair<std::string, std::string>> headers,
                 std::string body = "") {
  return StompFrame{std::move(command), std::move(headers), std::move(body)};
}

// The extra headers come first and the two standard ones are appended. Cases that need another
// accept-version or heart-beat build their frame with Frame, so that neither header appears twice.
StompFrame Connect(std::vector<std::pair<std::string, std::string>> extra = {}) {
  StompFrame frame = Frame("CONNECT", std::move(extra));
  frame.Add("accept-version", "1.0,1.1,1.2").Add("heart-beat", "10000,10000");
  return frame;
}

// The fields are filled by position: topic, required login, send period, receive period, one left
// at its default, and the command destination. Without a login the session accepts a CONNECT that
// carries none.
SessionPolicy Policy(std::optional<std::string> login = std::nullopt) {
  return SessionPolicy{kTopic, std::move(login), 10s, 10s, {}, kCommands};
}

// The placeholder stands for an absent header, so that a test can expect absence with a plain
// EXPECT_EQ and no null pointer is dereferenced.
std::string HeaderOf(const StompFrame& frame, const std::string& name) {
  const std::string* value = frame.Header(name);
  return value ? *value : "<none>";
}

struct ConnectCase {
  // Also becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  std::string name;
  std::optional<std::string> requiredLogin;
  StompFrame connect;
  std::string reply;    // CONNECTED or ERROR
  std::string message;  // the ERROR's message header, or CONNECTED's version
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectTest, AcceptsOrRefusesTheConnect) {
  const ConnectCase& test = GetParam();
  StompSession session(Policy(test.requiredLogin), "s-1");
  Reaction reaction = session.Handle(test.connect);
  // Stops the test unless there is exactly one reply, since the next line indexes it without a
  // check.
  ASSERT_EQ(reaction.replies.size(), 1u);
  const StompFrame& reply = reaction.replies[0];
  EXPECT_EQ(reply.command, test.reply);
  // The expected command alone decides all the other expectations: an accepted connect reports
  // connected and stays open, a refused one closes and leaves the session unconnected.
  bool accepted = test.reply == "CONNECTED";
  EXPECT_EQ(HeaderOf(reply, accepted ? "version" : "message"), test.message);
  EXPECT_EQ(reaction.connected, accepted);
  EXPECT_EQ(reaction.close, !accepted);
  EXPECT_EQ(session.Connected(), accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectTest,
    ::testing::Values(
        ConnectCase{"Kelmira", std::nullopt, Connect(), "CONNECTED", "1.2"},
        ConnectCase{"StompCommand", std::nullopt,
                    Frame("STOMP", {{"accept-version", "1.1"}, {"host", "h"}}), "CONNECTED", "1.1"},
        ConnectCase{"NoAcceptVersionIs10", std::nullopt, Frame("CONNECT", {}), "CONNECTED",
                    "<none>"},
        ConnectCase{"OrvessaLogin", "tok", Connect({{"login", "tok"}, {"client-id", "c"}}),
                    "CONNECTED", "1.2"},
        ConnectCase{"OrvessaWrongLogin", "tok", Connect({{"login", "tok2"}}), "ERROR",
                    "登录令牌无效"},
        ConnectCase{"OrvessaLoginPrefix", "tok", Connect({{"login", "to"}}), "ERROR",
                    "登录令牌无效"},
        ConnectCase{"OrvessaNoLogin", "tok", Connect(), "ERROR", "登录令牌无效"},
        ConnectCase{"UnknownVersion", std::nullopt, Frame("CONNECT", {{"accept-version", "2.0"}}),
                    "ERROR", "不支持的协议版本"},
        ConnectCase{"GarbageHeartBeat", std::nullopt,
                    Frame("CONNECT", {{"accept-version", "1.2"}, {"heart-beat", "soon"}}), "ERROR",
                    "心跳参数无效"},
        ConnectCase{"SubscribeFirst", std::nullopt,
                    Frame("SUBSCRIBE", {{"id", "0"}, {"destination", kTopic}}), "ERROR", "未连接"},
        ConnectCase{"GarbageCommand", std::nullopt, Frame("\x01\x02", {}), "ERROR", "未连接"}),
    [](const auto& info) { return info.param.name; });

TEST(StompSessionTest, ConnectedOffersTheDeviceHeartBeats) {
  StompSession session(SessionPolicy{kTopic, std::nullopt, 100ms, 250ms}, "s-1");
  Reaction reaction = session.Handle(Connect());
  // The reply states the device's own periods as configured, not the agreed ones. The client's
  // 10000,10000 is larger than both, so the agreed periods checked below are max(100ms, 10s) and
  // max(250ms, 10s), 10s each way.
  EXPECT_EQ(HeaderOf(reaction.replies[0], "heart-beat"), "100,250");
  EXPECT_EQ(HeaderOf(reaction.replies[0], "session"), "s-1");
  EXPECT_EQ(session.NegotiatedHeartBeats().send, 10s);
  EXPECT_EQ(session.NegotiatedHeartBeats().receive, 10s);
}

// Heart-beats need version 1.1 or later. The client's header is therefore ignored rather than
// refused, although 1000,1000 would give 10s each way under a later version.
TEST(StompSessionTest, Version10HasNoHeartBeats) {
  StompSession session(Policy(), "s-1");
  Reaction reaction =
      session.Handle(Frame("CONNECT", {{"accept-version", "1.0"}, {"heart-beat", "1000,1000"}}));
  EXPECT_EQ(HeaderOf(reaction.replies[0], "heart-beat"), "<none>");
  EXPECT_EQ(session.NegotiatedHeartBeats().send, 0ms);
  EXPECT_EQ(session.NegotiatedHeartBeats().receive, 0ms);
}

// A refusal still helps the client: the ERROR lists the versions it could ask for, and it echoes
// the receipt of the refused frame as receipt-id.
TEST(StompSessionTest, UnsupportedVersionErrorNamesTheSupportedOnes) {
  StompSession session(Policy(), "s-1");
  Reaction reaction =
      session.Handle(Frame("CONNECT", {{"accept-version", "3.0"}, {"receipt", "r-9"}}));
  EXPECT_EQ(HeaderOf(reaction.replies[0], "version"), "1.0,1.1,1.2");
  EXPECT_EQ(HeaderOf(reaction.replies[0], "receipt-id"), "r-9");
}

// A connected session, ready for the frames under test.
StompSession Connected() {
  // The reaction is dropped here. The first row of ConnectTest sends the same frame to a session
  // with the same policy and checks that it is accepted.
  StompSession session(Policy(), "s-1");
  session.Handle(Connect());
  return session;
}

struct FrameCase {
  std::string name;
  StompFrame frame;
  std::vector<std::string> replies;  // commands, in order
  std::string errorMessage;          // when the reply is an ERROR
  // Both flags default to false, so a row that neither closes nor subscribes can end after its
  // message.
  bool close = false;
  bool subscribed = false;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class ConnectedFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ConnectedFrameTest, AnswersTheFrame) {
  const FrameCase& test = GetParam();
  StompSession session = Connected();
  Reaction reaction = session.Handle(test.frame);
  // Only the commands are compared, in order, so an unexpected extra reply fails as well as a
  // missing one. An empty list means that the frame is accepted silently.
  std::vector<std::string> commands;
  for (const StompFrame& reply : reaction.replies) commands.push_back(reply.command);
  EXPECT_EQ(commands, test.replies);
  if (!test.errorMessage.empty()) {
    // The EXPECT above does not stop the test, so replies may be empty here; at() then throws and
    // fails the test, where indexing would be undefined.
    EXPECT_EQ(HeaderOf(reaction.replies.at(0), "message"), test.errorMessage);
  }
  EXPECT_EQ(reaction.close, test.close);
  EXPECT_EQ(reaction.subscribed, test.subscribed);
  // The session is new and has handled one frame since its connect, so it has a subscription
  // exactly when this frame made one.
  EXPECT_EQ(session.HasSubscriptions(), test.subscribed);
}

// A frame that succeeds is answered only if it asks for a receipt. Each ERROR row also closes the
// session, and so does DISCONNECT, with or without a receipt. BEGIN and PUBLISH are both refused,
// but with different messages: the first is a STOMP command that the session does not support, the
// second is no command it knows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectedFrameTest,
    ::testing::Values(
        FrameCase{"Subscribe",
                  Frame("SUBSCRIBE", {{"id", "sub-0"}, {"destination", kTopic}}),
                  {},
                  "",
                  false,
                  true},
        FrameCase{
            "SubscribeWithReceipt",
            Frame("SUBSCRIBE", {{"id", "sub-0"}, {"destination", kTopic}, {"receipt", "r-1"}}),
            {"RECEIPT"},
            "",
            false,
            true},
        FrameCase{"SubscribeElsewhere",
                  Frame("SUBSCRIBE", {{"id", "sub-0"}, {"destination", "/topic/other"}}),
                  {"ERROR"},
                  "订阅被拒绝：目标不存在",
                  true},
        FrameCase{"SubscribeWithoutId",
                  Frame("SUBSCRIBE", {{"destination", kTopic}}),
                  {"ERROR"},
                  "订阅缺少id",
                  true},
        FrameCase{"SubscribeWithoutDestination",
                  Frame("SUBSCRIBE", {{"id", "x"}}),
                  {"ERROR"},
                  "订阅缺少destination",
                  true},
        FrameCase{"DisconnectWithReceipt",
                  Frame("DISCONNECT", {{"receipt", "close-1"}}),
                  {"RECEIPT"},
                  "",
                  true},
        FrameCase{"DisconnectWithoutReceipt", Frame("DISCONNECT", {}), {}, "", true},
        FrameCase{"SendElsewhere",
                  Frame("SEND", {{"destination", kTopic}}, "{}"),
                  {"ERROR"},
                  "目标不存在：/topic/device.d-1",
                  true},
        FrameCase{"SendWithoutDestination",
                  Frame("SEND", {}, "{}"),
                  {"ERROR"},
                  "发送缺少destination",
                  true},
        FrameCase{"CommandWithReceipt",
                  Frame("SEND", {{"destination", kCommands}, {"receipt", "r-1"}}, "{}"),
                  {"RECEIPT"},
                  ""},
        FrameCase{"CommandWithoutReceipt", Frame("SEND", {{"destination", kCommands}}), {}, ""},
        FrameCase{"Begin",
                  Frame("BEGIN", {{"transaction", "t"}}),
                  {"ERROR"},
                  "不支持的命令：BEGIN",
                  true},
        FrameCase{"Unknown", Frame("PUBLISH", {}), {"ERROR"}, "未知的命令", true},
        FrameCase{"SecondConnect", Connect(), {"ERROR"}, "重复连接", true},
        FrameCase{
            "AckWithReceipt", Frame("ACK", {{"id", "m-1"}, {"receipt", "r-2"}}), {"RECEIPT"}, ""},
        FrameCase{
            "UnsubscribeWithoutId", Frame("UNSUBSCRIBE", {}), {"ERROR"}, "取消订阅缺少id", true}),
    [](const auto& info) { return info.param.name; });

TEST(StompSessionTest, ReceiptNamesTheFrameReceipt) {
  StompSession session = Connected();
  Reaction reaction = session.Handle(Frame("DISCONNECT", {{"receipt", "close-1"}}));
  ASSERT_EQ(reaction.replies.size(), 1u);
  EXPECT_EQ(HeaderOf(reaction.replies[0], "receipt-id"), "close-1");
  // The receipt is still delivered in the reaction, although the session already counts as
  // disconnected when Handle returns.
  EXPECT_FALSE(session.Connected());
}

TEST(StompSessionTest, CommandCarriesItsBodyAndTheSessionGoesOn) {
  StompSession session = Connected();
  Reaction reaction = session.Handle(
      Frame("SEND", {{"destination", kCommands}, {"receipt", "r-7"}}, R"({"ping":1})"));
  EXPECT_EQ(reaction.command, R"({"ping":1})");
  EXPECT_EQ(HeaderOf(reaction.replies.at(0), "receipt-id"), "r-7");
  EXPECT_TRUE(session.Connected());
  // A SEND to any other destination leaves command empty, so a refused body cannot be taken for a
  // command. It comes last because such a SEND also closes the session.
  EXPECT_FALSE(session.Handle(Frame("SEND", {{"destination", kTopic}})).command);
}

// The id identifies a subscription within its session, so using it again is an error even for the
// same destination. Two different ids on one topic are allowed, as the next test shows.
TEST(StompSessionTest, DuplicateSubscriptionIdIsRefused) {
  StompSession session = Connected();
  session.Handle(Frame("SUBSCRIBE", {{"id", "sub-0"}, {"destination", kTopic}}));
  Reaction reaction =
      session.Handle(Frame("SUBSCRIBE", {{"id", "sub-0"}, {"destination", kTopic}}));
  EXPECT_EQ(HeaderOf(reaction.replies.at(0), "message"), "订阅id重复");
  EXPECT_TRUE(reaction.close);
}

TEST(StompSessionTest, PublishesOneMessagePerSubscriptionWithUniqueIds) {
  StompSession session = Connected();
  session.Handle(Frame("SUBSCRIBE", {{"id", "sub-0"}, {"destination", kTopic}}));
  session.Handle(Frame("SUBSCRIBE", {{"id", "sub-1"}, {"destination", kTopic}}));
  // Each call returns one MESSAGE per subscription, in the order in which the subscriptions were
  // made; the caller has to send them.
  auto first = session.Publish("{\"n\":1}");
  auto second = session.Publish("{\"n\":2}");
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(HeaderOf(first[0], "subscription"), "sub-0");
  EXPECT_EQ(HeaderOf(first[1], "subscription"), "sub-1");
  // A set drops duplicates, so two publishes to two subscriptions leave four entries only if no
  // message-id is repeated, within a batch or across batches.
  std::set<std::string> ids;
  for (const auto& batch : {first, second}) {
    for (const StompFrame& message : batch) {
      EXPECT_EQ(message.command, "MESSAGE");
      EXPECT_EQ(HeaderOf(message, "destination"), kTopic);
      EXPECT_EQ(HeaderOf(message, "content-type"), "application/json");
      // The length counts the bytes of the body: {"n":1} gives "7".
      EXPECT_EQ(HeaderOf(message, "content-length"), std::to_string(message.body.size()));
      ids.insert(HeaderOf(message, "message-id"));
    }
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(second[0].body, "{\"n\":2}");
}

// UNSUBSCRIBE finds the subscription by id alone and needs no destination. Publishing without
// subscribers is no error and returns an empty list.
TEST(StompSessionTest, UnsubscribedSessionPublishesNothing) {
  StompSession session = Connected();
  session.Handle(Frame("SUBSCRIBE", {{"id", "sub-0"}, {"destination", kTopic}}));
  session.Handle(Frame("UNSUBSCRIBE", {{"id", "sub-0"}}));
  EXPECT_TRUE(session.Publish("{}").empty());
}

// Next has three outcomes: an error, no complete frame yet, or a frame. The first two throw, which
// GoogleTest reports as a failure of the calling test; the double dereference unwraps the result
// and then the optional.
StompFrame NextFrame(FrameReader& reader) {
  auto next = reader.Next();
  if (!next.ok() || !next->has_value()) throw std::runtime_error("no frame to read");
  return **next;
}

TEST(StompSessionTest, EscapedTopicWithColonMatchesUnder12) {
  const std::string topic = "/topic/device.a:b";
  StompSession session(SessionPolicy{topic, std::nullopt, 10s, 10s}, "s-1");
  FrameReader reader(4096);
  // The NUL that ends a frame is appended as a character, because a string built from a literal
  // stops at the first NUL.
  reader.Append(std::string("CONNECT\naccept-version:1.2\n\n") + '\0');
  session.Handle(NextFrame(reader));
  // Header escapes depend on the version, and 1.0 has none. The reader must learn the agreed
  // version after the CONNECT is handled and before the next frame is read, or it could take the
  // topic's escape by the wrong rules.
  reader.SetVersion(session.Version());
  // On the wire the destination is a\cb. The reader turns \c into a colon, giving a:b, which
  // equals the policy's topic; serializing the MESSAGE below must turn it back.
  reader.Append(std::string("SUBSCRIBE\nid:sub-0\ndestination:/topic/device.a\\cb\n\n") + '\0');
  Reaction reaction = session.Handle(NextFrame(reader));
  EXPECT_TRUE(reaction.subscribed);
  std::string message = SerializeFrame(session.Publish("{}").at(0), session.Version());
  EXPECT_NE(message.find("destination:/topic/device.a\\cb\n"), std::string::npos) << message;
}

}  // namespace
}  // namespace tessivane::demo
