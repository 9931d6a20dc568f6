/*
 * Turns the demo device's command line into DeviceOptions and writes the text that tells a user
 * how to reach it. Parsing fills local variables, checks the ranges, settles the two secrets from
 * file, switch, environment or default, and copies into the options only when everything has
 * passed. Errors go to the messages stream together with the usage text. The environment is
 * reached through a function argument, so a caller can supply its own variables.
 */
#include "demo/demo_command_line.h"

#include <cstdlib>
#include <fstream>
#include <limits>

namespace tessivane::demo {
namespace {

constexpr std::int64_t kMaxRate = 100000;
constexpr std::string_view kDefaultToken = "demo-token";
constexpr std::string_view kDefaultAppSecret = "demo-secret";

// A secret's first line; what the file holds beyond it is ignored.
Result<std::string> ReadSecretFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) return Error("cannot read " + path);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A secret switch that need not show in the process list: its file switch wins, then the switch
// itself when given, then the environment variable, then the default.
struct SecretSource {
  std::string name;           // "token"
  std::string* value;         // the switch's value, the default unless given
  std::string_view fallback;  // the default
  std::string file;           // the file switch's value
  const char* variable;       // "TESSIVANE_DEMO_TOKEN"
};

// Returns the failed outcome so that a check can report and leave in one statement.
ParseOutcome Refuse(std::ostream& messages, const std::string& message, const Switches& switches) {
  messages << message << "\n" << switches.Usage();
  return ParseOutcome::kFailed;
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    // getenv returns null for an unset variable, which must not reach the std::string constructor.
    // A variable set to nothing gives an empty string, not nullopt.
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
}

ParseOutcome ParseDemoCommandLine(std::span<const char* const> argv, DeviceOptions& options,
                                  std::ostream& messages, const EnvironmentLookup& environment) {
  Switches switches(argv.empty() ? "tessivane-demo" : argv[0]);
  std::string host = "127.0.0.1";
  // Kept at 64 bits so that a value such as 65536 reaches the range check below instead of
  // wrapping to 0 in the 16-bit option.
  std::int64_t port = 0;
  std::int64_t rate = 1;
  // The switches and the secrets table hold pointers into this object, so it must stay in place
  // until both have been used. The STOMP token is made anew on each call and has no switch.
  DeviceAccount account{.userToken = std::string(kDefaultToken),
                        .appId = "demo-app",
                        .appSecret = std::string(kDefaultAppSecret),
                        .uuid = "5f0c8a2e-7d41-4b6e-9c3a-1e2d3f4a5b6c",
                        .stompToken = RandomToken()};
  switches.String("host", &host, "listen on this IP address");
  switches.Int("port", &port, "listen on this port (0: chosen by the system)");
  // The order matters: the file switches below write to secrets[0] for the token and secrets[1]
  // for the App Secret.
  SecretSource secrets[] = {
      {"token", &account.userToken, kDefaultToken, {}, "TESSIVANE_DEMO_TOKEN"},
      {"app-secret", &account.appSecret, kDefaultAppSecret, {}, "TESSIVANE_DEMO_APP_SECRET"},
  };
  switches.String("token", &account.userToken,
                  "the Kelmira user token the lookup accepts (also $TESSIVANE_DEMO_TOKEN)");
  switches.String("token-file", &secrets[0].file,
                  "read the Kelmira user token from the first line of this file");
  switches.String("app-id", &account.appId, "the Orvessa App ID the lookup accepts");
  switches.String("app-secret", &account.appSecret,
                  "the Orvessa App Secret the lookup accepts (also $TESSIVANE_DEMO_APP_SECRET)");
  switches.String("app-secret-file", &secrets[1].file,
                  "read the Orvessa App Secret from the first line of this file");
  switches.String("uuid", &account.uuid, "the UUID of the simulated device");
  switches.Int("rate", &rate, "telemetry messages per second");

  // Skips the program name; subspan(1) on an empty span would be undefined behaviour, so that one
  // is passed as it is.
  ParseOutcome outcome = switches.Parse(argv.empty() ? argv : argv.subspan(1), messages);
  // Parse has written its own messages by then, so the outcome is passed on without Refuse.
  if (outcome != ParseOutcome::kContinue) return outcome;
  if (!switches.Remaining().empty()) {
    return Refuse(messages, "unexpected argument: " + switches.Remaining().front(), switches);
  }
  if (port < 0 || port > std::numeric_limits<std::uint16_t>::max()) {
    return Refuse(messages, "invalid value for -port: " + std::to_string(port) + " is not a port",
                  switches);
  }
  if (rate < 1 || rate > kMaxRate) {
    return Refuse(messages,
                  "invalid value for -rate: " + std::to_string(rate) + " is not between 1 and " +
                      std::to_string(kMaxRate),
                  switches);
  }
  // A named file decides alone: if it cannot be read or its first line is empty, parsing fails
  // instead of falling back to another source.
  for (SecretSource& secret : secrets) {
    if (!secret.file.empty()) {
      auto read = ReadSecretFile(secret.file);
      if (!read)
        return Refuse(messages,
                      "invalid value for -" + secret.name + "-file: " + read.error().message(),
                      switches);
      if (read->empty())
        return Refuse(messages, "invalid value for -" + secret.name + "-file: empty", switches);
      *secret.value = std::move(*read);
    } else if (*secret.value == secret.fallback) {
      if (auto fromEnvironment = environment(secret.variable);
          fromEnvironment && !fromEnvironment->empty()) {
        *secret.value = std::move(*fromEnvironment);
      }
    }
  }
  // Runs after the secrets are settled, so it checks the values that will really be used,
  // whichever source they came from.
  for (const auto& [name, value] : {std::pair{"token", &account.userToken},
                                    {"app-id", &account.appId},
                                    {"app-secret", &account.appSecret},
                                    {"uuid", &account.uuid}}) {
    if (value->empty())
      return Refuse(messages, std::string("invalid value for -") + name + ": empty", switches);
  }
  // Nothing is written to the options before this point, so a refused command line leaves them
  // unchanged. The casts cannot lose anything after the range checks on port and rate.
  options.host = host;
  options.port = static_cast<std::uint16_t>(port);
  options.messagesPerSecond = static_cast<int>(rate);
  options.account = std::move(account);
  return ParseOutcome::kContinue;
}

std::string Instructions(const DeviceOptions& options, std::string_view address) {
  const DeviceAccount& account = options.account;
  std::string api = "http://" + std::string(address);
  // A rate of 1 gets its own wording; 5 reads "5 messages a second".
  std::string pace = options.messagesPerSecond == 1
                         ? "one message a second"
                         : std::to_string(options.messagesPerSecond) + " messages a second";
  return "Demo device ready at " + api + "\n\n" +
         "In Tessivane, choose 目标平台 \"Kelmira边缘计算系统\" and type:\n"
         "  目标地址   " +
         api + "\n" + "  用户令牌   " + account.userToken + "\n" + "  设备UUID   " + account.uuid +
         "\n" + "then press \"连接\": the data window shows " + pace + ".\n\n" +
         "It obeys commands: press \"发送消息\", send to " + CommandDestination(account.uuid) +
         "\n"
         "a JSON body such as {\"ping\":42}, {\"interval_ms\":200} or "
         "{\"set\":{\"mode\":\"eco\"}},\n"
         "and watch its answer and {\"ack\":…,\"ok\":true} arrive in the log.\n\n" +
         "Orvessa: the page reaches Orvessa only at the address fixed in its build "
         "(VITE_ORVESSA_ADDRESS),\n"
         "so try the Kelmira flow above. With a page built with VITE_ORVESSA_ADDRESS=" +
         api +
         "\n"
         "(start the device with -port=" +
         std::string(address.substr(address.rfind(':') + 1)) +
         " to keep that address), the Orvessa flow takes App ID \"" + account.appId +
         "\", App Secret \"" + account.appSecret + "\" and the same UUID.\n";
}

}  // namespace tessivane::demo
