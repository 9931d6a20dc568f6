#pragma once
// One client's STOMP conversation with the simulated device, free of any I/O: frames in,
// replies and decisions out. It is a device simulator, not a broker: clients subscribe to the
// device's topic and send to its command destination, and nothing is stored.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "demo/stomp_frame.h"

namespace tessivane::demo {

// Negotiated heart-beat periods stay within these bounds, whatever the client asks for, so that a
// timer neither spins nor overflows.
struct HeartBeatBounds {
  std::chrono::milliseconds shortest{1000};
  std::chrono::milliseconds longest{3600 * 1000};
};

struct SessionPolicy {
  std::string deviceTopic;
  // Orvessa: the login that CONNECT must carry; Kelmira: none required.
  std::optional<std::string> requiredLogin;
  // What the device offers in CONNECTED: how often it can send heart-beats and how often it
  // wants them.
  std::chrono::milliseconds heartBeatSend{10000};
  std::chrono::milliseconds heartBeatReceive{10000};
  HeartBeatBounds heartBeatBounds{};
  // The one destination that takes SEND frames: the device's commands.
  std::string commandDestination{};
};

// The negotiated heart-beat periods; zero means none in that direction.
struct HeartBeats {
  std::chrono::milliseconds send{0};
  std::chrono::milliseconds receive{0};
};

// The highest of 1.0, 1.1 and 1.2 in an accept-version list, none when they share no version.
// A CONNECT without the header speaks 1.0.
// The WebSocket sub-protocol to answer from a Sec-WebSocket-Protocol list: the highest STOMP
// version offered, none when no STOMP version is offered.
std::optional<std::string> ChooseSubprotocol(std::string_view offered);

std::optional<StompVersion> NegotiateVersion(const std::string* acceptVersion);

// From the client's "heart-beat: cx,cy" and the device's own periods, each agreed period within
// the bounds (a number too large to hold counts as the longest); an error when the header is not
// two non-negative integers.
Result<HeartBeats> NegotiateHeartBeats(const std::string* clientHeader,
                                       std::chrono::milliseconds deviceSend,
                                       std::chrono::milliseconds deviceReceive,
                                       HeartBeatBounds bounds = {});

struct Reaction {
  std::vector<StompFrame> replies;
  bool connected = false;                // CONNECT accepted just now: start heart-beats
  bool subscribed = false;               // a subscription was added just now: start telemetry
  bool close = false;                    // close the connection once the replies are sent
  std::optional<std::string> command{};  // the body of a SEND to the command destination
};

class StompSession {
 public:
  StompSession(SessionPolicy policy, std::string sessionId);

  Reaction Handle(const StompFrame& frame);
  // Ends the conversation from outside the frames (an unreadable frame, a CONNECT that never
  // came): ERROR with the message and details, then close.
  Reaction Reject(std::string message, std::string details);

  // One MESSAGE per subscription, each with its own message id.
  std::vector<StompFrame> Publish(const std::string& body);

  bool Connected() const { return state_ == State::kConnected; }
  bool HasSubscriptions() const { return !subscriptions_.empty(); }
  StompVersion Version() const { return version_; }
  const HeartBeats& NegotiatedHeartBeats() const { return heartBeats_; }

 private:
  enum class State { kAwaitingConnect, kConnected, kClosed };
  struct Subscription {
    std::string id;
    std::string destination;
  };

  Reaction Connect(const StompFrame& frame);
  Reaction Subscribe(const StompFrame& frame);
  Reaction Unsubscribe(const StompFrame& frame);
  Reaction Disconnect(const StompFrame& frame);
  Reaction Deliver(const StompFrame& frame);
  Reaction Acknowledge(const StompFrame& frame);
  Reaction Fail(const StompFrame* cause, std::string message, std::string details,
                std::optional<std::string> versions = std::nullopt);
  void AddReceipt(const StompFrame& cause, Reaction& reaction) const;

  SessionPolicy policy_;
  std::string sessionId_;
  State state_ = State::kAwaitingConnect;
  StompVersion version_ = StompVersion::kV1_0;
  HeartBeats heartBeats_;
  std::vector<Subscription> subscriptions_;
  std::uint64_t messagesSent_ = 0;
};

}  // namespace tessivane::demo
