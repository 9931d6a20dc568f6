/*
 * Runs one STOMP client over a WebSocket, from the upgrade to the closed socket. Incoming bytes
 * pass through the frame reader to the session, whose reactions Apply turns into replies, timers,
 * telemetry, commands or a close. Everything outgoing goes through Send into one outbox, which
 * WriteNext empties one message at a time. Pending asynchronous operations hold shared pointers
 * that keep the connection alive. Its state has no lock, so the handlers must run one at a time.
 */
#include "demo/broker_connection.h"

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <random>

#include "common/duration.h"
#include "common/log.h"
#include "demo/device_commands.h"
#include "demo/endpoint_text.h"
#include "demo/telemetry.h"

namespace tessivane::demo {
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
namespace {

// Most telemetry messages sent in one go when the timer has fallen behind; the rest are skipped.
constexpr std::uint64_t kMaxBurst = 1000;

// The counter is atomic, so connections made on different threads still get distinct ids; the
// first is demo-session-1.
std::string NextSessionId() {
  static std::atomic<std::uint64_t> sessions{0};
  return "demo-session-" + std::to_string(++sessions);
}

class BrokerConnection : public std::enable_shared_from_this<BrokerConnection> {
 public:
  BrokerConnection(beast::tcp_stream stream, std::shared_ptr<const DeviceOptions> options,
                   SessionPolicy policy)
      : socket_(std::move(stream)),
        options_(std::move(options)),
        session_(std::move(policy), NextSessionId()),
        reader_(options_->maxFrameBytes),
        telemetry_(options_->account.uuid, std::random_device{}()),
        connectDeadline_(socket_.get_executor()),
        heartBeatTimer_(socket_.get_executor()),
        watchdogTimer_(socket_.get_executor()),
        telemetryTimer_(socket_.get_executor()) {
    // The error-code overload keeps a client that has already gone from making the constructor
    // throw.
    beast::error_code ignored;
    peer_ = EndpointText(beast::get_lowest_layer(socket_).socket().remote_endpoint(ignored));
  }

  // Needs an object already owned by a shared_ptr, since shared_from_this would throw otherwise;
  // that is why this work is not done in the constructor.
  void Accept(HttpRequest upgrade) {
    std::optional<std::string> subprotocol;
    if (auto offered = upgrade.find(http::field::sec_websocket_protocol);
        offered != upgrade.end()) {
      subprotocol = ChooseSubprotocol(offered->value());
    }
    socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The lambda keeps its own copy of the chosen subprotocol, and names one in the response only
    // if the client's offer led to a choice.
    socket_.set_option(
        websocket::stream_base::decorator([subprotocol](websocket::response_type& response) {
          response.set(http::field::server, "tessivane-demo");
          if (subprotocol) response.set(http::field::sec_websocket_protocol, *subprotocol);
        }));
    // Oversized frames are refused by the STOMP reader with an ERROR frame; a message far beyond
    // that is cut off by the WebSocket layer itself.
    socket_.read_message_max(options_->maxFrameBytes * 4);
    socket_.text(true);
    socket_.async_accept(
        upgrade, [self = shared_from_this()](beast::error_code error) { self->OnAccepted(error); });
  }

 private:
  void OnAccepted(beast::error_code error) {
    if (error) {
      log::App().Warning("WebSocket handshake with " + peer_ + " failed: " + error.message());
      return;
    }
    log::App().Info("WebSocket from " + peer_ + " opened");
    lastHeard_ = Clock::now();
    connectDeadline_.expires_after(options_->connectTimeout);
    // Cancelling makes the wait end with an error, but a wait that has already expired can still
    // have its handler queued. The checks on Connected and closing_ cover that case.
    connectDeadline_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (!error && !self->session_.Connected() && !self->closing_) {
        self->Apply(self->session_.Reject(
            "连接超时",
            "no CONNECT frame within " + FormatDuration(self->options_->connectTimeout)));
      }
    });
    Read();
  }

  void Read() {
    socket_.async_read(
        incoming_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
  }

  // Feeds one WebSocket message to the reader and handles the frames it completes: none, one or
  // several. The next read starts only after that, so there is one read at a time.
  void OnRead(beast::error_code error) {
    if (error) {
      if (error != websocket::error::closed) {
        log::App().Info("STOMP client " + peer_ + " gone: " + error.message());
      }
      Finish();
      return;
    }
    // Whatever data arrives counts as a sign of life for WatchHeartBeats, not only heart-beats.
    lastHeard_ = Clock::now();
    reader_.Append(beast::buffers_to_string(incoming_.data()));
    // The bytes were copied into the reader; left here, they would be seen again with the next
    // message, because async_read appends to the buffer.
    incoming_.consume(incoming_.size());
    // Apply sets closing_ when a reaction asks to close, so frames that follow it in the same
    // message are not handled.
    while (!closing_) {
      auto frame = reader_.Next();
      if (!frame) {
        // Three results are possible: an error for malformed input, an empty optional when more
        // bytes are needed, or a complete frame.
        Apply(session_.Reject("帧格式错误", frame.error().message()));
      } else if (!frame->has_value()) {
        break;
      } else {
        Apply(session_.Handle(**frame));
      }
    }
    if (!closing_) Read();
  }

  // Carries out a reaction in a fixed order. Replies are queued first, so they precede telemetry
  // or command answers, and closing comes last. If a write is in flight, WriteNext closes the
  // socket once the outbox is empty, which lets an ERROR frame still reach the client.
  void Apply(Reaction reaction) {
    for (const StompFrame& reply : reaction.replies) {
      if (reply.command == "ERROR") {
        log::App().Warning("STOMP client " + peer_ + " refused: " + *reply.Header("message") +
                           " (" + reply.body + ")");
      }
      Send(SerializeFrame(reply, session_.Version()));
    }
    if (reaction.connected) OnConnected();
    if (reaction.subscribed) StartTelemetry();
    if (reaction.command) Obey(*reaction.command);
    if (reaction.close) {
      closing_ = true;
      CancelTimers();
      if (!writing_) CloseSocket();
    }
  }

  void OnConnected() {
    connectDeadline_.cancel();
    // Done before OnRead asks for the next frame, so frames behind CONNECT in the same message are
    // already read by the negotiated version.
    reader_.SetVersion(session_.Version());
    const HeartBeats& beats = session_.NegotiatedHeartBeats();
    log::App().Info("STOMP client " + peer_ + " connected with version " +
                    std::string(VersionText(session_.Version())) + ", heart-beats out " +
                    FormatDuration(beats.send) + " in " + FormatDuration(beats.receive));
    // A period of zero means no heart-beats in that direction, so its timer is not started.
    if (beats.send.count() > 0) SendHeartBeats();
    if (beats.receive.count() > 0) WatchHeartBeats();
  }

  void SendHeartBeats() {
    heartBeatTimer_.expires_after(session_.NegotiatedHeartBeats().send);
    heartBeatTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (error || self->closing_) return;
      // A single line end is a STOMP heart-beat. It is sent every period whether or not other data
      // went out.
      self->Send("\n");
      self->SendHeartBeats();
    });
  }

  // A client silent for twice its heart-beat period is taken to be gone.
  void WatchHeartBeats() {
    auto period = session_.NegotiatedHeartBeats().receive;
    watchdogTimer_.expires_after(period);
    watchdogTimer_.async_wait([self = shared_from_this(), period](beast::error_code error) {
      if (error || self->closing_) return;
      // Checked once per period, so the close comes two to three periods after the last data. With
      // 10 s and data last heard at 1 s, the check at 20 s sees 19 s and passes; the one at 30 s
      // sees 29 s and closes.
      if (Clock::now() - self->lastHeard_ > 2 * period) {
        log::App().Info("STOMP client " + self->peer_ + " sent no heart-beat for " +
                        FormatDuration(2 * period) + "; closing");
        self->Finish();
        return;
      }
      self->WatchHeartBeats();
    });
  }

  void StartTelemetry() {
    // A further subscription must not restart the schedule.
    if (telemetryRunning_) return;
    telemetryRunning_ = true;
    telemetryStart_ = Clock::now();
    PublishDue();
  }

  // One message at once, then `pace_.messages` every `pace_.per`, measured from the start so that
  // timer delays do not add up.
  void PublishDue() {
    if (closing_) return;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - telemetryStart_);
    // Multiplies before dividing to keep fractions of a period. At 5 messages a second, 0.5 s
    // after the start gives 1 + 2 = 3 due.
    std::uint64_t due = 1 + static_cast<std::uint64_t>(elapsed.count()) * pace_.messages /
                                static_cast<std::uint64_t>(pace_.per.count());
    for (std::uint64_t burst = 0; telemetrySent_ < due && burst < kMaxBurst; ++burst) {
      PublishOne();
      ++telemetrySent_;
    }
    // Drops the backlog beyond one burst. With 100 sent and 5000 due, 1000 go out and the count
    // jumps from 1100 to 5000.
    telemetrySent_ = std::max(telemetrySent_, due);
    // The due time of the next message: at 5 a second with 3 sent, 600 ms after the start. Setting
    // the expiry also cancels a pending wait, so a call from Repace does not leave two timer
    // chains running.
    telemetryTimer_.expires_at(telemetryStart_ +
                               std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   telemetrySent_ * pace_.per / pace_.messages));
    telemetryTimer_.async_wait([self = shared_from_this()](beast::error_code error) {
      if (!error) self->PublishDue();
    });
  }

  // A command from the client: its changes, then its answers on the telemetry topic.
  void Obey(const std::string& body) {
    CommandOutcome outcome = RunCommand(body, telemetry_.SetFieldNames());
    log::App().Info("STOMP client " + peer_ + " sent a command: " + outcome.ack);
    for (auto& [field, value] : outcome.fields) telemetry_.Set(field, std::move(value));
    if (outcome.interval) Repace(*outcome.interval);
    if (outcome.pong) Answer(*outcome.pong);
    Answer(outcome.ack);
  }

  // One reading every `interval` from now on, the next one an interval from now.
  void Repace(std::chrono::milliseconds interval) {
    pace_ = Pace{1, interval};
    // Before the first subscription only the pace is stored; StartTelemetry picks it up later.
    if (!telemetryRunning_) return;
    telemetryStart_ = Clock::now();
    // Counts the message at time zero as sent, so PublishDue sends nothing now and sets the timer
    // one interval ahead.
    telemetrySent_ = 1;
    PublishDue();
  }

  // Answers are replies: they wait in the outbox like receipts instead of being dropped.
  void Answer(const std::string& body) {
    for (const StompFrame& message : session_.Publish(body))
      Send(SerializeFrame(message, session_.Version()));
  }

  // Telemetry that does not fit the outbox is dropped: a slow reader misses readings, not replies.
  void PublishOne() {
    // Without subscriptions no reading is generated, yet PublishDue still counts the slot, so
    // subscribing again does not release a backlog.
    if (!session_.HasSubscriptions()) return;
    for (const StompFrame& message :
         session_.Publish(telemetry_.Next(std::chrono::system_clock::now()))) {
      std::string bytes = SerializeFrame(message, session_.Version());
      if (queuedBytes_ + bytes.size() > options_->maxQueuedBytes) {
        // Only the first drop is logged; Finish reports the total.
        if (dropped_++ == 0)
          log::App().Warning("STOMP client " + peer_ + " reads too slowly; dropping telemetry");
        continue;
      }
      ++delivered_;
      Send(std::move(bytes));
    }
  }

  // Every byte waits in the outbox until the client takes it. Telemetry stops at the limit; a
  // client whose replies pile up to twice that does not read, and is closed.
  void Send(std::string bytes) {
    if (finished_) return;
    if (queuedBytes_ + bytes.size() > 2 * options_->maxQueuedBytes) {
      log::App().Warning("STOMP client " + peer_ + " does not read its replies; closing");
      // Closes at once instead of starting the closing handshake, which would wait for an outbox
      // the client is not emptying.
      Finish();
      return;
    }
    queuedBytes_ += bytes.size();
    outbox_.push_back(std::move(bytes));
    // The stream allows one write at a time, so during a write the message just waits for
    // WriteNext.
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    if (outbox_.empty()) {
      writing_ = false;
      if (closing_) CloseSocket();
      return;
    }
    writing_ = true;
    // The write refers to the string's own bytes, so it must stay at the front until the handler
    // runs. Adding to the back of a deque does not move it.
    socket_.async_write(boost::asio::buffer(outbox_.front()),
                        [self = shared_from_this()](beast::error_code error, std::size_t) {
                          if (error) {
                            self->Finish();
                            return;
                          }
                          // Subtracted only now, so the message being written still counts towards
                          // the limits.
                          self->queuedBytes_ -= self->outbox_.front().size();
                          self->outbox_.pop_front();
                          self->WriteNext();
                        });
  }

  // The closing handshake; the WebSocket layer reads on until the client's close frame.
  void CloseSocket() {
    if (closeStarted_) return;
    closeStarted_ = true;
    socket_.async_close(websocket::close_code::normal,
                        [self = shared_from_this()](beast::error_code) { self->Finish(); });
  }

  // Reached from read and write errors, the watchdog, a full outbox and the end of the closing
  // handshake. Closing the socket makes pending operations fail, and their handlers may call this
  // again, hence the guard.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    closing_ = true;
    CancelTimers();
    beast::error_code ignored;
    beast::get_lowest_layer(socket_).socket().close(ignored);
    // What this client was sent, for a reader that wants to check its own count.
    log::App().Info("STOMP client " + peer_ + " closed after " + std::to_string(delivered_) +
                    " telemetry messages (" + std::to_string(dropped_) + " dropped)");
  }

  void CancelTimers() {
    connectDeadline_.cancel();
    heartBeatTimer_.cancel();
    watchdogTimer_.cancel();
    telemetryTimer_.cancel();
  }

  websocket::stream<beast::tcp_stream> socket_;
  // Must stay declared before reader_, telemetry_ and pace_, whose initialisers read through it;
  // members are built in declaration order.
  std::shared_ptr<const DeviceOptions> options_;
  StompSession session_;
  FrameReader reader_;
  TelemetrySimulator telemetry_;
  std::string peer_;
  beast::flat_buffer incoming_;

  boost::asio::steady_timer connectDeadline_;
  boost::asio::steady_timer heartBeatTimer_;
  boost::asio::steady_timer watchdogTimer_;
  boost::asio::steady_timer telemetryTimer_;
  Clock::time_point lastHeard_;

  std::deque<std::string> outbox_;
  // Sum of the sizes in outbox_, the message being written included.
  std::size_t queuedBytes_ = 0;
  bool writing_ = false;
  // No further frames are handled, but queued messages still go out; finished_ means that sending
  // has stopped too.
  bool closing_ = false;
  bool closeStarted_ = false;
  bool finished_ = false;

  // How often telemetry goes out: `messages` readings every `per`.
  struct Pace {
    std::uint64_t messages;
    std::chrono::nanoseconds per;
  };
  Pace pace_{static_cast<std::uint64_t>(options_->messagesPerSecond), std::chrono::seconds(1)};
  bool telemetryRunning_ = false;
  Clock::time_point telemetryStart_;
  // Counts schedule slots, not deliveries: skipped and dropped readings are included.
  std::uint64_t telemetrySent_ = 0;
  std::uint64_t delivered_ = 0;  // telemetry frames queued for the client
  std::uint64_t dropped_ = 0;
};

}  // namespace

void StartBrokerConnection(beast::tcp_stream stream, HttpRequest upgrade,
                           std::shared_ptr<const DeviceOptions> options, SessionPolicy policy) {
  // The local pointer ends with this function; from then on the pending handlers own the
  // connection.
  auto connection =
      std::make_shared<BrokerConnection>(std::move(stream), std::move(options), std::move(policy));
  connection->Accept(std::move(upgrade));
}

}  // namespace tessivane::demo
