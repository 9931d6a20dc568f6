/*
 * Runs on caller-supplied hooks for accepting, handling, sleeping and logging; the kind of error
 * decides between another try and returning.
 */
#include "web/accept_loop.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/duration.h"

namespace tessivane::web {

// Only these two categories carry errno values; in another one the same number could mean
// anything.
bool IsTemporaryAcceptError(std::error_code code) {
  if (code.category() != std::system_category() && code.category() != std::generic_category())
    return false;
  switch (code.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    default: return false;
  }
}

Error RunAcceptLoop(const AcceptLoopHooks& hooks) {
  using std::chrono::milliseconds;
  constexpr milliseconds kFirstPause{5};
  constexpr milliseconds kLongestPause{1000};
  milliseconds pause{0};
  while (true) {
    Result<AcceptedConnection> accepted = hooks.accept();
    if (accepted) {
      pause = milliseconds(0);
      hooks.handle(std::move(accepted.value()));
      continue;
    }
    const Error& failure = accepted.error();
    // An interrupted call is retried at once, without a log line or a change to the pause.
    if (failure.code() == std::errc::interrupted) continue;
    if (!IsTemporaryAcceptError(failure.code())) return failure;
    // Zero marks the first failure since a success. The pauses run 5, 10, 20 and so on to 640,
    // then 1000, because 1280 is cut.
    pause = pause == milliseconds(0) ? kFirstPause : std::min(pause * 2, kLongestPause);
    hooks.log("http: Accept error: " + failure.message() + "; retrying in " +
              FormatDuration(pause));
    hooks.sleep(pause);
  }
}

}  // namespace tessivane::web
