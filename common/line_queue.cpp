#include "common/line_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "common/log.h"

namespace tessivane::log {

// Shared with the writer thread, which may outlive the queue when the sink never returns.
struct LineQueue::State {
  State(LineSink& sink, std::size_t capacity, std::string kind)
      : sink(sink), capacity(capacity), kind(std::move(kind)) {}

  LineSink& sink;
  const std::size_t capacity;
  const std::string kind;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::size_t dropped = 0;
  bool writing = false;  // the writer holds lines taken from the queue
  bool ending = false;   // the queue is going: write what is left, then stop
  bool ended = false;    // the writer has stopped
};

LineQueue::LineQueue(LineSink& sink, std::size_t capacity, std::string kind)
    : state_(std::make_shared<State>(sink, capacity, std::move(kind))) {
  std::thread(Drain, state_).detach();
}

LineQueue::~LineQueue() {
  std::unique_lock hold(state_->lock);
  state_->ending = true;
  state_->changed.notify_all();
  state_->changed.wait_for(hold, kEndLimit, [this] { return state_->ended; });
}

void LineQueue::Push(std::string line) {
  {
    std::lock_guard hold(state_->lock);
    if (state_->lines.size() >= state_->capacity) {
      ++state_->dropped;
      return;
    }
    state_->lines.push_back(std::move(line));
  }
  state_->changed.notify_all();
}

bool LineQueue::Flush(std::chrono::milliseconds limit) {
  std::unique_lock hold(state_->lock);
  return state_->changed.wait_for(hold, limit, [this] {
    return state_->lines.empty() && state_->dropped == 0 && !state_->writing;
  });
}

// Lines queued before a drop are written before its notice, and lines queued after it go after.
void LineQueue::Drain(std::shared_ptr<State> state) {
  std::unique_lock hold(state->lock);
  while (true) {
    state->changed.wait(
        hold, [&] { return !state->lines.empty() || state->dropped > 0 || state->ending; });
    if (state->lines.empty() && state->dropped == 0) break;
    std::deque<std::string> taken = std::exchange(state->lines, {});
    const std::size_t dropped = std::exchange(state->dropped, 0);
    state->writing = true;
    hold.unlock();
    for (const std::string& line : taken) state->sink.Write(line);
    if (dropped > 0) {
      state->sink.Write(std::string(DatePrefixNow()) + std::to_string(dropped) + " " + state->kind +
                        " lines dropped\n");
    }
    hold.lock();
    state->writing = false;
    state->changed.notify_all();
  }
  state->ended = true;
  state->changed.notify_all();
}

}  // namespace tessivane::log
