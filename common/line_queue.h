#pragma once
// Lines for a sink that their writers must never wait on: a bounded queue that one thread drains
// into the sink. When the queue is full, lines are dropped and counted; once the sink takes lines
// again, one line says how many were lost ("37 request-log lines dropped").

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "common/line_sink.h"

namespace tessivane::log {

class LineQueue {
 public:
  // `kind` names the lines in the notice of dropped ones. The sink must outlive the queue's
  // writer, which a sink blocked past the end's limit keeps until the process ends.
  LineQueue(LineSink& sink, std::size_t capacity, std::string kind);
  // Writes what is queued within the flush limit; a writer still blocked then is left behind.
  ~LineQueue();
  LineQueue(const LineQueue&) = delete;
  LineQueue& operator=(const LineQueue&) = delete;

  // Queues the line (with its line feed), or counts it dropped when the queue is full.
  void Push(std::string line);

  // Waits until every line pushed so far is written, at most `limit`; false when time ran out.
  bool Flush(std::chrono::milliseconds limit);

  // How long the end waits for a blocked sink: ample for a reader that reads, short enough that
  // a program ends promptly on a reader that does not.
  static constexpr std::chrono::milliseconds kEndLimit{500};

 private:
  struct State;
  static void Drain(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace tessivane::log
