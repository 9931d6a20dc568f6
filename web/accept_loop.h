#pragma once
// Accepts connections until accepting fails for good, riding out temporary failures.

#include <chrono>
#include <functional>
#include <string_view>
#include <system_error>

#include "common/result.h"
#include "web/listener.h"

namespace tessivane::web {

struct AcceptLoopHooks {
  std::function<Result<AcceptedConnection>()> accept;
  std::function<void(AcceptedConnection)> handle;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::string_view message)> log;
};

// Failures that pass by themselves: resource shortages and connections that died while queued.
bool IsTemporaryAcceptError(std::error_code code);

// Hands every accepted connection on. A temporary failure is logged as "http: Accept error: %v;
// retrying in %v" and retried after a pause of 5ms, doubling at each consecutive failure up to 1s;
// any other failure ends the loop and is returned.
Error RunAcceptLoop(const AcceptLoopHooks& hooks);

}  // namespace tessivane::web
