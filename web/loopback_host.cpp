/*
 * Refuses requests addressed to a name or port other than this server's loopback ones. The
 * middleware checks the Host value and the target's authority separately, and both must pass
 * before next runs. A target in another form yields an empty authority, which passes, so Host
 * alone decides then.
 */
#include "web/loopback_host.h"

#include <charconv>

#include "web/header_list.h"

namespace tessivane::web {
namespace {

constexpr int kMisdirected = 421;

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// The authority of an absolute-form target ("http://host:port/path"); nothing for other forms.
std::string_view TargetAuthority(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (!StartsWithIgnoreCase(target, scheme)) continue;
    target.remove_prefix(scheme.size());
    return target.substr(0, target.find_first_of("/?#"));
  }
  return {};
}

}  // namespace

bool IsLoopbackAuthority(std::string_view authority, std::uint16_t port) {
  if (authority.empty()) return true;
  const std::size_t colon = authority.rfind(':');
  // Without a colon, npos as the length keeps the whole text.
  const std::string_view name = authority.substr(0, colon);
  if (name != "127.0.0.1" && !EqualsIgnoreCase(name, "localhost")) return false;
  if (colon == std::string_view::npos) return true;
  const std::string_view digits = authority.substr(colon + 1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number must fill the text after the colon: "localhost:" and "localhost:80x" both fail.
  return !digits.empty() && error == std::errc() && end == digits.data() + digits.size() &&
         value == port;
}

Middleware LoopbackHostOnly() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](ResponseWriter& writer, Request& request) {
      if (!IsLoopbackAuthority(request.host, request.localPort) ||
          !IsLoopbackAuthority(TargetAuthority(request.target), request.localPort)) {
        writer.WriteHeader(kMisdirected);
        return;
      }
      next(writer, request);
    };
  };
}

}  // namespace tessivane::web
