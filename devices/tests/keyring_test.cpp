// Remembered devices against a real Secret Service: gnome-keyring-daemon on the session bus that
// dbus-run-session gives this test, unlocked with a throw-away password. And the same requests
// with no Secret Service at all. Secrets are checked from outside with secret-tool.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "common/private_file.h"
#include "devices/device_service.h"
#include "test_support/captured_log.h"
#include "test_support/subprocess.h"
#include "test_support/temp_dir.h"

namespace tessivane::devices {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

// The service stores under this name and the secret-tool calls search for it. The two must agree,
// or the lookups would find nothing.
constexpr const char* kSchema = "io.tessivane.Tessivane";
// A distinctive text, so that searching the device file and the log for it cannot match something
// else by chance.
constexpr const char* kSecret = "s3cret-token-0f9e";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a command-line tool writes to its standard output.
std::string OutputOf(const std::string& tool, const std::vector<std::string>& arguments) {
  // By convention the first argument is the program's own name. The exit status is not looked at,
  // so a tool that fails or finds nothing simply gives empty output.
  std::vector<std::string> argv{tool};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return test_support::RunProgram("/usr/bin/" + tool, argv).standardOutput;
}

std::string KelmiraDevice(const std::string& uuid) {
  // Returns a complete JSON object to paste into a request. The uuid goes in unescaped, so it must
  // not contain quotes or backslashes.
  return R"({"platform": "kelmira", "address": "http://10.0.0.5:8080", "uuid": ")" + uuid + "\"}";
}

std::string LookUp(const std::string& uuid) {
  // The attributes here have to match those the service stores with the secret; the device's
  // address is the account. No match gives an empty string, which the tests read as "no such
  // secret".
  return OutputOf("secret-tool", {"lookup", "xdg:schema", kSchema, "platform", "kelmira", "account",
                                  "http://10.0.0.5:8080", "uuid", uuid});
}

// A scratch folder for the device file and the log, and a way to wait for a reply.
class ServiceFixture : public testing::Test {
 protected:
  void SetUp() override {
    service_ = std::make_unique<DeviceService>(root_ / "config", kSchema, log_.logger(),
                                               std::chrono::seconds(10));
  }
  void TearDown() override { service_.reset(); }

  // Turns the callback into a plain return value by running the main context until the answer
  // arrives. No answer within 20 seconds, or an error as the answer, marks the test as failed and
  // returns JSON null. A test that expects an error therefore calls Handle itself.
  nlohmann::json Ask(const std::string& request) {
    std::optional<Result<std::string>> reply;
    service_->Handle(request, [&](Result<std::string> answer) { reply = std::move(answer); });
    const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!reply && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    if (!reply) ADD_FAILURE() << "no reply to " << request;
    // Two separate questions: whether a reply came at all, and whether it is a success. The outer
    // optional must be tested before it is dereferenced.
    if (!reply || !*reply) {
      if (reply) ADD_FAILURE() << (*reply).error().message();
      return nullptr;
    }
    return nlohmann::json::parse(**reply);
  }
  nlohmann::json Save(const std::string& uuid, const std::string& secret = kSecret) {
    return Ask(R"({"verb": "save", "device": )" + KelmiraDevice(uuid) + R"(, "secret": ")" +
               secret + "\"}");
  }
  std::string Log() { return log_.Text(); }
  std::string DeviceFile() { return ReadFile(root_ / "config" / "devices.json"); }

  test_support::TempDir scratch_;
  fs::path root_ = scratch_.path();
  test_support::CapturedLog log_;
  // Each test gets a new service with an empty config folder. It is reset in TearDown, before the
  // log and the folder it was given go away.
  std::unique_ptr<DeviceService> service_;
};

class Keyring : public ServiceFixture {
 protected:
  static void SetUpTestSuite() {
    // One daemon serves the whole suite, so secrets outlast a single test while the device file
    // does not. The tests keep apart by using different uuids. The folder is held by pointer so
    // that it can be deleted by hand once the daemon has stopped.
    daemonHome_ = new test_support::TempDir;
    // The keyring files and the daemon's control socket stay in the scratch folder.
    ::setenv("XDG_DATA_HOME", (daemonHome_->path() / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", daemonHome_->path().c_str(), 1);
    // The daemon reads its unlock password from standard input up to the end of the stream. That
    // end comes only when every copy of the write end is closed, which is why the child closes its
    // copy and the parent closes its own after writing.
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    daemon_ = ::fork();
    if (daemon_ == 0) {
      ::dup2(input[0], 0);
      ::close(input[1]);
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
               "--components=secrets", nullptr);
      ::_exit(127);
    }
    ::close(input[0]);
    const std::string password = "throw-away-test-password";
    ASSERT_EQ(::write(input[1], password.data(), password.size()), ssize_t(password.size()));
    ::close(input[1]);
    // Tries up to a hundred times, 100 ms apart, so for ten seconds or a little more. The question
    // goes to the bus itself and only asks whether the name has an owner, so it does not start a
    // service.
    for (int i = 0; i < 100; ++i) {
      const std::string owner =
          OutputOf("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                 "string:org.freedesktop.secrets"});
      if (owner.find("boolean true") != std::string::npos) return;
      ::usleep(100'000);
    }
    FAIL() << "the Secret Service did not come up";
  }
  static void TearDownTestSuite() {
    // The check matters: a failed fork leaves -1 here, and kill with -1 signals every process it
    // is allowed to. Waiting for the daemon to end comes before its folder is deleted.
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    delete daemonHome_;
  }

  static inline pid_t daemon_ = -1;
  static inline test_support::TempDir* daemonHome_ = nullptr;
};

TEST_F(Keyring, SavesTheSecretOnlyInTheKeyringUnderTheDevicesName) {
  const auto saved = Save("5f0c8a2e-7d41");
  EXPECT_EQ(saved["keyring"], true);
  EXPECT_EQ(saved["device"]["name"], "5f0c8a2e Kelmira");
  // Read back with a separate tool, so this does not rely on the service's own answer that the
  // secret was stored.
  EXPECT_EQ(LookUp("5f0c8a2e-7d41"), kSecret);
  const std::string listing =
      OutputOf("secret-tool", {"search", "--all", "xdg:schema", kSchema, "uuid", "5f0c8a2e-7d41"});
  EXPECT_THAT(listing, HasSubstr("label = Tessivane: 5f0c8a2e Kelmira"));
  EXPECT_THAT(listing, HasSubstr("schema = io.tessivane.Tessivane"));

  EXPECT_THAT(DeviceFile(), HasSubstr("5f0c8a2e-7d41"));
  EXPECT_THAT(DeviceFile(), Not(HasSubstr(kSecret)));
  EXPECT_THAT(Log(), Not(HasSubstr(kSecret)));
}

TEST_F(Keyring, ReadsRenamesAndDeletesTheSecretWithTheDevice) {
  Save("u-7");
  EXPECT_EQ(Ask(R"({"verb": "get-secret", "device": )" + KelmiraDevice("u-7") + "}"),
            (nlohmann::json{{"secret", kSecret}, {"keyring", true}}));

  const auto renamed =
      Ask(R"({"verb": "rename", "device": )" + KelmiraDevice("u-7") + R"(, "name": "bench rig"})");
  EXPECT_EQ(renamed["device"]["name"], "bench rig");
  EXPECT_THAT(OutputOf("secret-tool", {"search", "--all", "uuid", "u-7"}),
              HasSubstr("label = Tessivane: bench rig"));
  // The name is only the label of the entry and not one of the attributes it is found by, so the
  // lookup works unchanged after a rename.
  EXPECT_EQ(LookUp("u-7"), kSecret);  // one entry, relabelled

  EXPECT_EQ(Ask(R"({"verb": "remove", "device": )" + KelmiraDevice("u-7") + "}"),
            (nlohmann::json{{"removed", true}, {"keyring", true}}));
  EXPECT_EQ(LookUp("u-7"), "");
  // A null secret with keyring true means the keyring answered and holds nothing for this device.
  // Without a Secret Service the same request gives keyring false.
  EXPECT_EQ(Ask(R"({"verb": "get-secret", "device": )" + KelmiraDevice("u-7") + "}"),
            (nlohmann::json{{"secret", nullptr}, {"keyring", true}}));
  EXPECT_EQ(Ask(R"({"verb": "list"})"), (nlohmann::json{{"devices", nlohmann::json::array()}}));
}

TEST_F(Keyring, ADeviceForgottenByTheBoundTakesItsSecretAlong) {
  // The loop runs to 50 inclusive and so saves 51 devices, one more than the list holds. Only
  // bound-0, the least recently used, has to go; bound-1 checks that its neighbour keeps its
  // secret.
  for (int i = 0; i <= 50; ++i) Save("bound-" + std::to_string(i), "secret-" + std::to_string(i));
  Ask(R"({"verb": "list"})");  // lets the forgetting finish
  EXPECT_EQ(LookUp("bound-0"), "");
  EXPECT_EQ(LookUp("bound-1"), "secret-1");
  EXPECT_EQ(LookUp("bound-50"), "secret-50");
}

// No Secret Service: the bus address leads nowhere (set by the test's registration).
class NoKeyring : public ServiceFixture {};

TEST_F(NoKeyring, RemembersTheDeviceWithoutItsSecretAndSaysSo) {
  const auto saved = Save("u-1");
  // A missing keyring does not make the save fail: the device is stored and the flag tells the
  // caller that the secret was not.
  EXPECT_EQ(saved["keyring"], false);
  EXPECT_EQ(saved["device"]["uuid"], "u-1");
  EXPECT_EQ(Ask(R"({"verb": "get-secret", "device": )" + KelmiraDevice("u-1") + "}"),
            (nlohmann::json{{"secret", nullptr}, {"keyring", false}}));
  EXPECT_EQ(Ask(R"({"verb": "list"})")["devices"].size(), 1u);
  EXPECT_THAT(DeviceFile(), Not(HasSubstr(kSecret)));
  EXPECT_THAT(Log(), HasSubstr("The keyring is not available"));
  EXPECT_THAT(Log(), Not(HasSubstr(kSecret)));
}

TEST_F(NoKeyring, ARefusedRequestGetsAnErrorAndAWarning) {
  std::optional<Result<std::string>> reply;
  service_->Handle(R"({"verb": "save", "device": {"platform": "kelmira"}, "secret": "s3cret"})",
                   [&](Result<std::string> answer) { reply = std::move(answer); });
  // No main loop has run yet, so the callback was called from within Handle. A request that passes
  // the first checks gets its answer later, through the main context.
  ASSERT_TRUE(reply);  // refused at once
  ASSERT_FALSE(*reply);
  EXPECT_THAT(reply->error().message(), HasSubstr("missing field address"));
  EXPECT_THAT(Log(), HasSubstr("level=warning"));
  EXPECT_THAT(Log(), Not(HasSubstr("s3cret")));
  // The request was turned down before anything touched the disk; not even the folder was made.
  EXPECT_FALSE(fs::exists(root_ / "config"));
}

TEST_F(NoKeyring, KeepsSavedCommandsAndSentMessagesWithoutASecret) {
  Save("u-1");
  const std::string device = R"("device": )" + KelmiraDevice("u-1");
  // The nested braces for headers build a list with one object in it. The same value is used for
  // the request and for the expected answer, so the command must come back with every field
  // unchanged.
  const nlohmann::json ping = {{"name", "ping"},
                               {"destination", "/app/u-1/commands"},
                               {"headers", {{{"name", "x-trace"}, {"value", "on"}}}},
                               {"contentType", "application/json"},
                               {"body", R"({"ping": 42})"}};
  EXPECT_EQ(Ask(R"({"verb": "save-command", )" + device + R"(, "command": )" + ping.dump() + "}"),
            (nlohmann::json{{"command", ping}}));
  nlohmann::json sent = ping;
  // A sent message has no name, only the content; the service adds the time it was sent.
  sent.erase("name");
  const auto recorded =
      Ask(R"({"verb": "record-sent", )" + device + R"(, "message": )" + sent.dump() + "}");
  ASSERT_EQ(recorded["recent"].size(), 1u);
  EXPECT_EQ(recorded["recent"][0]["body"], R"({"ping": 42})");
  EXPECT_TRUE(recorded["recent"][0]["sentAt"].is_number_integer());

  nlohmann::json renamed = ping;
  renamed["name"] = "探测";
  EXPECT_EQ(
      Ask(R"({"verb": "rename-command", )" + device + R"(, "name": "ping", "newName": "探测"})"),
      (nlohmann::json{{"command", renamed}}));
  EXPECT_EQ(Ask(R"({"verb": "commands", )" + device + "}"),
            (nlohmann::json{{"commands", {renamed}}, {"recent", recorded["recent"]}}));
  EXPECT_EQ(Ask(R"({"verb": "delete-command", )" + device + R"(, "name": "探测"})"),
            (nlohmann::json{{"removed", true}}));
  // The device list itself does not carry them.
  EXPECT_FALSE(Ask(R"({"verb": "list"})")["devices"][0].contains("commands"));
  EXPECT_THAT(DeviceFile(), Not(HasSubstr(kSecret)));
}

// The page is told what happened to the file, once, beside the list it gets.
TEST_F(NoKeyring, AListAfterAFileWasMovedAsideSaysWhy) {
  fs::create_directories(root_ / "config");
  std::ofstream(root_ / "config" / "devices.json") << "not json";
  const auto first = Ask(R"({"verb": "list"})");
  EXPECT_EQ(first["devices"], nlohmann::json::array());
  EXPECT_THAT(first["problem"].get<std::string>(), HasSubstr("could not be read (not valid JSON)"));
  // The field is left out altogether the second time, not sent as an empty text.
  EXPECT_FALSE(Ask(R"({"verb": "list"})").contains("problem"));
}

TEST_F(NoKeyring, AFailedSaveGetsTheReason) {
  fs::create_directories(root_ / "config");
  // The link's target does not exist. A save that followed the link would create it, and one that
  // renamed over the link would remove it, so the link has to be noticed for what it is.
  fs::create_symlink(root_ / "elsewhere.json", root_ / "config" / "devices.json");
  std::optional<Result<std::string>> reply;
  service_->Handle(R"({"verb": "save", "device": )" + KelmiraDevice("u-1") + R"(, "secret": ""})",
                   [&](Result<std::string> answer) { reply = std::move(answer); });
  while (!reply) g_main_context_iteration(nullptr, TRUE);
  ASSERT_FALSE(*reply);
  EXPECT_THAT(reply->error().message(), HasSubstr("symbolic link; it was left as it is"));
  EXPECT_TRUE(fs::is_symlink(root_ / "config" / "devices.json"));
}

// Another program holding the list's lock must not hold up the end of this one.
TEST_F(NoKeyring, ClosingDoesNotWaitForAStuckChange) {
  fs::create_directories(root_ / "config");
  // Takes the lock without waiting, which works because nothing else uses the folder yet. It stays
  // held until the end of the test, so the save below cannot get through.
  auto held = private_file::Lock::Acquire(root_ / "config" / "devices.json.lock",
                                          std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  bool replied = false;
  service_->Handle(R"({"verb": "save", "device": )" + KelmiraDevice("u-1") + R"(, "secret": ""})",
                   [&](Result<std::string>) { replied = true; });
  ::usleep(200'000);  // the worker is waiting for the lock by now
  // Timing starts after the pause, so only the closing itself is measured.
  const auto start = std::chrono::steady_clock::now();
  service_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  // One pass that does not block gives a reply still in the queue its chance to run. None may
  // come: once the service is gone, its callbacks must stay silent, as what they refer to may be
  // gone too.
  g_main_context_iteration(nullptr, FALSE);
  EXPECT_FALSE(replied);
}

}  // namespace
}  // namespace tessivane::devices
