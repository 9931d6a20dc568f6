/*
 * Runs the protocol state machine of one client, from waiting for CONNECT through connected to
 * closed. Handle picks a handler by command, and the handler returns a Reaction with the frames to
 * send and what the caller has to do next. Connect settles version, heart-beats and login before
 * it changes the state. Refusals go through Fail, which answers with ERROR and closes the session
 * for good. Publish is separate from this exchange: it turns one body into a message for each
 * current subscription.
 */
#include "demo/stomp_session.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/quote.h"
#include "demo/device_account.h"

namespace tessivane::demo {
namespace {

constexpr std::string_view kSupportedVersions = "1.0,1.1,1.2";
constexpr std::string_view kServerName = "tessivane-demo/1.0";

// Strips spaces only, not tabs. The result is a view into the caller's text.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A period in milliseconds: digits only; more than fit saturate instead of failing or wrapping.
std::optional<std::int64_t> ParsePeriod(std::string_view text) {
  text = Trim(text);
  // Checked before the conversion because from_chars would accept a minus sign for a signed type.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The text is known to be all digits here, so out of range can only mean too large; Agree later
  // cuts the maximum down to the longest bound.
  if (failure == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  if (failure != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Both sides must want heart-beats in a direction; the slower of the two periods wins, within
// the bounds.
std::chrono::milliseconds Agree(std::chrono::milliseconds ours, std::int64_t theirs,
                                const HeartBeatBounds& bounds) {
  // Has to come before the maximum: with 10000 and 0 the larger value would switch on a heart-beat
  // that one side declined.
  if (ours.count() == 0 || theirs == 0) return std::chrono::milliseconds{0};
  const std::int64_t slower = std::max<std::int64_t>(ours.count(), theirs);
  // With the default bounds, 10000 against 500 gives 10000, 200 against 300 is raised to 1000, and
  // a saturated period becomes 3600000.
  return std::clamp(std::chrono::milliseconds{slower}, bounds.shortest, bounds.longest);
}

Reaction Closing() {
  Reaction reaction;
  reaction.close = true;
  return reaction;
}

}  // namespace

// Names that are not known are skipped. The three known names differ only in one digit, so
// comparing them as text orders them by version: "v10.stomp, v12.stomp" gives "v12.stomp".
std::optional<std::string> ChooseSubprotocol(std::string_view offered) {
  std::optional<std::string> best;
  while (!offered.empty()) {
    std::size_t comma = offered.find(',');
    std::string_view name = Trim(offered.substr(0, comma));
    for (std::string_view known : {"v10.stomp", "v11.stomp", "v12.stomp"}) {
      if (name == known && (!best || known > *best)) best = std::string(known);
    }
    offered = comma == std::string_view::npos ? std::string_view{} : offered.substr(comma + 1);
  }
  return best;
}

// A missing header and a list without a match differ: the first means 1.0, the second returns
// nothing and Connect refuses it. "1.1,2.0" gives 1.1. The comparison relies on StompVersion
// listing its values in ascending order.
std::optional<StompVersion> NegotiateVersion(const std::string* acceptVersion) {
  if (!acceptVersion) return StompVersion::kV1_0;
  std::optional<StompVersion> best;
  std::string_view list = *acceptVersion;
  while (true) {
    std::size_t comma = list.find(',');
    std::string_view offered = Trim(list.substr(0, comma));
    for (StompVersion version : {StompVersion::kV1_0, StompVersion::kV1_1, StompVersion::kV1_2}) {
      if (offered == VersionText(version) && (!best || version > *best)) best = version;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return best;
}

Result<HeartBeats> NegotiateHeartBeats(const std::string* clientHeader,
                                       std::chrono::milliseconds deviceSend,
                                       std::chrono::milliseconds deviceReceive,
                                       HeartBeatBounds bounds) {
  // A client that sends no header gets zero both ways, so no heart-beats.
  if (!clientHeader) return HeartBeats{};
  std::string_view header = *clientHeader;
  std::size_t comma = header.find(',');
  auto clientSend = ParsePeriod(header.substr(0, comma));
  // Without a comma the second period is missing, which is an error. With "1,2,3" the rest after
  // the first comma is "2,3", which fails the digit check.
  auto clientReceive =
      comma == std::string_view::npos ? std::nullopt : ParsePeriod(header.substr(comma + 1));
  if (!clientSend || !clientReceive)
    return Error("heart-beat is not two periods: " + Quote(header));
  // The pairs cross over: what the device sends is matched with what the client wants to receive.
  // For "5000,20000" and device periods of 10000 each, send becomes 20000 and receive 10000.
  return HeartBeats{Agree(deviceSend, *clientReceive, bounds),
                    Agree(deviceReceive, *clientSend, bounds)};
}

StompSession::StompSession(SessionPolicy policy, std::string sessionId)
    : policy_(std::move(policy)), sessionId_(std::move(sessionId)) {}

Reaction StompSession::Handle(const StompFrame& frame) {
  const std::string& command = frame.command;
  // Frames that still arrive after the end get no reply, only the request to close again.
  if (state_ == State::kClosed) return Closing();
  // Comes before the state check so that a second CONNECT reaches Connect, which has its own error
  // for it.
  if (command == "CONNECT" || command == "STOMP") return Connect(frame);
  if (state_ == State::kAwaitingConnect) {
    return Fail(&frame, "未连接", "expected CONNECT, got " + Quote(command));
  }
  if (command == "SUBSCRIBE") return Subscribe(frame);
  if (command == "UNSUBSCRIBE") return Unsubscribe(frame);
  if (command == "DISCONNECT") return Disconnect(frame);
  if (command == "ACK" || command == "NACK") return Acknowledge(frame);
  if (command == "SEND") return Deliver(frame);
  if (command == "BEGIN" || command == "COMMIT" || command == "ABORT") {
    return Fail(&frame, "不支持的命令：" + command, "the demo device takes no transactions");
  }
  return Fail(&frame, "未知的命令", "unknown command " + Quote(command));
}

Reaction StompSession::Reject(std::string message, std::string details) {
  // There is no frame to answer, so the ERROR carries no receipt-id.
  return Fail(nullptr, std::move(message), std::move(details));
}

Reaction StompSession::Connect(const StompFrame& frame) {
  if (state_ != State::kAwaitingConnect) {
    return Fail(&frame, "重复连接", "CONNECT sent twice on one connection");
  }
  std::optional<StompVersion> version = NegotiateVersion(frame.Header("accept-version"));
  if (!version) {
    return Fail(&frame, "不支持的协议版本",
                "supported protocol versions are " + std::string(kSupportedVersions),
                std::string(kSupportedVersions));
  }
  HeartBeats heartBeats;
  // Version 1.0 has no heart-beats, so the header is ignored there and both periods stay zero.
  if (*version != StompVersion::kV1_0) {
    auto negotiated = NegotiateHeartBeats(frame.Header("heart-beat"), policy_.heartBeatSend,
                                          policy_.heartBeatReceive, policy_.heartBeatBounds);
    if (!negotiated) return Fail(&frame, "心跳参数无效", negotiated.error().message());
    heartBeats = *negotiated;
  }
  if (policy_.requiredLogin) {
    const std::string* login = frame.Header("login");
    if (!login || !CredentialMatches(*login, *policy_.requiredLogin)) {
      return Fail(
          &frame, "登录令牌无效",
          "access refused: the login is not the STOMP token handed out by the device lookup");
    }
  }
  // Version and heart-beats are stored only once every check has passed; a refused CONNECT leaves
  // them at their defaults.
  state_ = State::kConnected;
  version_ = *version;
  heartBeats_ = heartBeats;

  StompFrame connected{"CONNECTED", {}, {}};
  // A client that sent no accept-version is speaking 1.0 and gets no version header back.
  if (frame.Header("accept-version")) connected.Add("version", std::string(VersionText(version_)));
  if (version_ != StompVersion::kV1_0) {
    // These are the device's own periods, not the agreed ones; the client works out the agreement
    // from both headers itself.
    connected.Add("heart-beat", std::to_string(policy_.heartBeatSend.count()) + "," +
                                    std::to_string(policy_.heartBeatReceive.count()));
  }
  connected.Add("session", sessionId_).Add("server", std::string(kServerName));
  return Reaction{.replies = {std::move(connected)}, .connected = true};
}

Reaction StompSession::Subscribe(const StompFrame& frame) {
  const std::string* id = frame.Header("id");
  const std::string* destination = frame.Header("destination");
  if (!destination)
    return Fail(&frame, "订阅缺少destination", "SUBSCRIBE needs a destination header");
  if (!id) return Fail(&frame, "订阅缺少id", "SUBSCRIBE needs an id header");
  // Ids must be unique because Unsubscribe removes by id alone.
  bool taken = std::any_of(subscriptions_.begin(), subscriptions_.end(),
                           [&](const Subscription& s) { return s.id == *id; });
  if (taken) return Fail(&frame, "订阅id重复", "subscription id " + Quote(*id) + " is in use");
  // An exact comparison: wildcards are not expanded.
  if (*destination != policy_.deviceTopic) {
    return Fail(
        &frame, "订阅被拒绝：目标不存在",
        "this device publishes only to " + policy_.deviceTopic + ", not " + Quote(*destination));
  }
  subscriptions_.push_back({*id, *destination});
  Reaction reaction;
  reaction.subscribed = true;
  AddReceipt(frame, reaction);
  return reaction;
}

Reaction StompSession::Unsubscribe(const StompFrame& frame) {
  const std::string* id = frame.Header("id");
  if (!id) return Fail(&frame, "取消订阅缺少id", "UNSUBSCRIBE needs an id header");
  // An unknown id removes nothing and is not an error; a requested receipt is still sent.
  std::erase_if(subscriptions_, [&](const Subscription& s) { return s.id == *id; });
  Reaction reaction;
  AddReceipt(frame, reaction);
  return reaction;
}

Reaction StompSession::Disconnect(const StompFrame& frame) {
  state_ = State::kClosed;
  // With no subscriptions left, Publish yields nothing even if the caller goes on publishing.
  subscriptions_.clear();
  Reaction reaction = Closing();
  AddReceipt(frame, reaction);
  return reaction;
}

// A command for the device; anything else has nowhere to go. STOMP ends the connection after an
// ERROR frame, so a SEND elsewhere ends it too.
Reaction StompSession::Deliver(const StompFrame& frame) {
  const std::string* destination = frame.Header("destination");
  if (!destination) return Fail(&frame, "发送缺少destination", "SEND needs a destination header");
  if (*destination != policy_.commandDestination) {
    return Fail(&frame, "目标不存在：" + *destination,
                "this device takes commands only on " + policy_.commandDestination + ", not " +
                    Quote(*destination));
  }
  Reaction reaction;
  AddReceipt(frame, reaction);
  // An empty body still sets the command, so callers must test whether it is present, not whether
  // it has text. The receipt says that the frame was accepted, not how the command turned out.
  reaction.command = frame.body;
  return reaction;
}

// Subscriptions are automatic; an acknowledgement has nothing to settle.
Reaction StompSession::Acknowledge(const StompFrame& frame) {
  // The acknowledged message id is not looked at, so unknown ids pass too.
  Reaction reaction;
  AddReceipt(frame, reaction);
  return reaction;
}

std::vector<StompFrame> StompSession::Publish(const std::string& body) {
  std::vector<StompFrame> messages;
  for (const Subscription& subscription : subscriptions_) {
    StompFrame message{"MESSAGE", {}, body};
    // The number runs on across subscriptions and calls: with two subscriptions the first call
    // uses 1 and 2, the next 3 and 4. Setting content-length here also covers an empty body, for
    // which SerializeFrame would add none.
    message.Add("subscription", subscription.id)
        .Add("message-id", sessionId_ + "-" + std::to_string(++messagesSent_))
        .Add("destination", subscription.destination)
        .Add("content-type", "application/json")
        .Add("content-length", std::to_string(body.size()));
    messages.push_back(std::move(message));
  }
  return messages;
}

Reaction StompSession::Fail(const StompFrame* cause, std::string message, std::string details,
                            std::optional<std::string> versions) {
  // Closing here makes an error final whichever handler raised it.
  state_ = State::kClosed;
  subscriptions_.clear();
  StompFrame error{"ERROR", {}, std::move(details)};
  error.Add("message", std::move(message));
  // The receipt-id lets the client tell which of its frames failed; a null cause or a frame
  // without a receipt header leaves it out.
  if (const std::string* receipt = cause ? cause->Header("receipt") : nullptr) {
    error.Add("receipt-id", *receipt);
  }
  if (versions) error.Add("version", *versions);
  error.Add("content-type", "text/plain");
  return Reaction{.replies = {std::move(error)}, .close = true};
}

void StompSession::AddReceipt(const StompFrame& cause, Reaction& reaction) const {
  // The receipt goes behind replies already present; without the header the reaction stays as it
  // was.
  if (const std::string* receipt = cause.Header("receipt")) {
    reaction.replies.push_back(StompFrame{"RECEIPT", {{"receipt-id", *receipt}}, {}});
  }
}

}  // namespace tessivane::demo
