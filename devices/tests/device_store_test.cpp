// The device file: where it lives, how it is written, what happens to a broken one, the bound on
// its length and which devices count as the same.

#include "devices/device_store.h"
#include "test_support/temp_dir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessivane::devices {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

DeviceKey Kelmira(const std::string& uuid, const std::string& address = "http://10.0.0.5:8080") {
  return {"kelmira", address, uuid};
}

DeviceKey Orvessa(const std::string& uuid, const std::string& appId = "team-app") {
  return {"orvessa", appId, uuid};
}

std::vector<std::string> UuidsOf(const std::vector<Device>& devices) {
  std::vector<std::string> uuids;
  for (const Device& device : devices) uuids.push_back(device.key.uuid);
  return uuids;
}

// A scratch folder, a log captured in a file, and a clock that moves on by one millisecond a call.
class DeviceStoreTest : public testing::Test {
 protected:
  void SetUp() override {
    logFd_ = ::open((root_ / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    sink_ = std::make_unique<log::LineSink>(logFd_);
    log_ = std::make_unique<log::Logger>(*sink_, [] { return log::Timestamp{}; });
  }
  void TearDown() override { ::close(logFd_); }

  std::unique_ptr<DeviceStore> NewStore() {
    return std::make_unique<DeviceStore>(folder_, *log_, [this] { return ++now_; });
  }
  std::string Log() { return ReadFile(root_ / "log"); }

  test_support::TempDir scratch_;
  fs::path root_ = scratch_.path();
  fs::path folder_ = root_ / "config" / "tessivane";
  int logFd_ = -1;
  std::unique_ptr<log::LineSink> sink_;
  std::unique_ptr<log::Logger> log_;
  std::int64_t now_ = 1'700'000'000'000;
};

TEST_F(DeviceStoreTest, NothingIsWrittenUntilADeviceIsRemembered) {
  auto store = NewStore();
  ASSERT_TRUE(store->List());
  EXPECT_TRUE(store->List()->empty());
  EXPECT_FALSE(fs::exists(root_ / "config"));
}

TEST_F(DeviceStoreTest, CreatesThePrivateFileInAPrivateFolder) {
  ::umask(0);  // the modes must not depend on a lenient mask
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("5f0c8a2e-7d41")));
  ::umask(022);
  EXPECT_EQ(ModeOf(folder_), 0700u);
  EXPECT_EQ(ModeOf(folder_ / "devices.json"), 0600u);
  // Only the file: the temporary one it was written through is gone.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_))
    names.push_back(entry.path().filename());
  EXPECT_THAT(names, ElementsAre("devices.json"));
}

TEST_F(DeviceStoreTest, ReplacesTheFileWholeSoAReaderNeverSeesAHalfWrittenOne) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("first")));
  const std::string before = ReadFile(folder_ / "devices.json");
  const int reader = ::open((folder_ / "devices.json").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(store->Remember(Kelmira("second")));

  // The reader still holds the old file, complete: the new one came in by a rename, not by
  // rewriting the old one in place.
  std::string held(before.size() + 64, '\0');
  held.resize(static_cast<std::size_t>(::pread(reader, held.data(), held.size(), 0)));
  ::close(reader);
  EXPECT_EQ(held, before);
  EXPECT_THAT(ReadFile(folder_ / "devices.json"), HasSubstr("second"));
}

TEST_F(DeviceStoreTest, AFailedWriteKeepsTheFileAndTheListAsTheyWere) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("kept")));
  const std::string before = ReadFile(folder_ / "devices.json");

  // A file-size limit below the new file's size makes its write fail, even for root.
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = previous;
  tight.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &tight);
  const auto failed = store->Remember(Kelmira("lost"));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("saving the device list"));
  EXPECT_EQ(ReadFile(folder_ / "devices.json"), before);
  EXPECT_THAT(UuidsOf(*store->List()), ElementsAre("kept"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(DeviceStoreTest, ListIsNewestUseFirstAndSurvivesARestart) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("a")));
  ASSERT_TRUE(store->Remember(Orvessa("b")));
  ASSERT_TRUE(store->Remember(Kelmira("c")));
  ASSERT_TRUE(store->Remember(Kelmira("a")));  // used again: back to the top
  ASSERT_TRUE(store->Rename(Orvessa("b"), "bench rig"));

  auto restarted = NewStore();
  const auto devices = restarted->List();
  ASSERT_TRUE(devices);
  EXPECT_THAT(UuidsOf(*devices), ElementsAre("a", "c", "b"));
  EXPECT_EQ((*devices)[2].name, "bench rig");
  EXPECT_EQ((*devices)[2].key, Orvessa("b"));
  EXPECT_GT((*devices)[0].lastUsedMs, (*devices)[1].lastUsedMs);
}

TEST_F(DeviceStoreTest, NewDevicesAreNamedAfterTheirUuidAndPlatform) {
  auto store = NewStore();
  EXPECT_EQ(store->Remember(Kelmira("5f0c8a2e-7d41-4b6e"))->device.name, "5f0c8a2e Kelmira");
  EXPECT_EQ(store->Remember(Orvessa("abc"))->device.name, "abc Orvessa");
  // Eight characters, not eight bytes: a multi-byte character is never cut in half.
  EXPECT_EQ(store->Remember(Orvessa("设备一二三四五六七八"))->device.name,
            "设备一二三四五六 Orvessa");
}

TEST_F(DeviceStoreTest, KeepsAtMostFiftyDevicesForgettingTheLeastRecentlyUsed) {
  auto store = NewStore();
  for (int i = 0; i < 50; ++i) {
    const auto remembered = store->Remember(Kelmira("device-" + std::to_string(i)));
    ASSERT_TRUE(remembered);
    EXPECT_TRUE(remembered->forgotten.empty());
  }
  ASSERT_TRUE(store->Remember(Kelmira("device-0")));  // device-1 is now the least recently used
  const auto overflow = store->Remember(Kelmira("device-50"));
  ASSERT_TRUE(overflow);
  EXPECT_THAT(overflow->forgotten, ElementsAre(Kelmira("device-1")));

  const auto devices = NewStore()->List();
  ASSERT_EQ(devices->size(), 50u);
  EXPECT_EQ(devices->front().key.uuid, "device-50");
  EXPECT_EQ((*devices)[1].key.uuid, "device-0");
  EXPECT_EQ(devices->back().key.uuid, "device-2");
}

struct KeyCase {
  const char* what;
  DeviceKey other;
  bool same;
};

class DeviceKeyTest : public DeviceStoreTest, public testing::WithParamInterface<KeyCase> {};

// A device is one entry per platform, account (Kelmira address or Orvessa App ID) and UUID.
TEST_P(DeviceKeyTest, SameKeySameEntry) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("u-1", "http://10.0.0.5:8080")));
  ASSERT_TRUE(store->Rename(Kelmira("u-1", "http://10.0.0.5:8080"), "named"));
  const auto remembered = store->Remember(GetParam().other);
  ASSERT_TRUE(remembered);
  EXPECT_EQ(store->List()->size(), GetParam().same ? 1u : 2u);
  EXPECT_EQ(remembered->device.name == "named", GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DeviceKeyTest,
    testing::Values(KeyCase{"identical", Kelmira("u-1", "http://10.0.0.5:8080"), true},
                    KeyCase{"another uuid", Kelmira("u-2", "http://10.0.0.5:8080"), false},
                    KeyCase{"another address", Kelmira("u-1", "http://10.0.0.6:8080"), false},
                    KeyCase{"uuid differs in case", Kelmira("U-1", "http://10.0.0.5:8080"), false},
                    KeyCase{"other platform, account as App ID",
                            Orvessa("u-1", "http://10.0.0.5:8080"), false}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(DeviceStoreTest, ForgetAndRenameTellWhetherTheDeviceWasThere) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("a")));
  EXPECT_FALSE(*store->Forget(Kelmira("other")));
  EXPECT_FALSE(store->Rename(Kelmira("other"), "x")->has_value());
  EXPECT_TRUE(*store->Forget(Kelmira("a")));
  EXPECT_TRUE(NewStore()->List()->empty());
}

struct BrokenCase {
  const char* what;
  const char* text;
};

class BrokenFileTest : public DeviceStoreTest, public testing::WithParamInterface<BrokenCase> {};

// A broken file is kept, aside, for the user; the list starts empty and is usable at once.
TEST_P(BrokenFileTest, IsMovedAsideWithAWarning) {
  scratch_.Write("config/tessivane/devices.json", GetParam().text);
  auto store = NewStore();
  const auto devices = store->List();
  ASSERT_TRUE(devices) << devices.error().message();
  EXPECT_TRUE(devices->empty());

  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(folder_)) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_THAT(aside[0].filename().string(),
              testing::MatchesRegex(R"(devices\.json\.bad-[0-9]{8}T[0-9]{6}Z)"));
  EXPECT_EQ(ReadFile(aside[0]), GetParam().text);
  EXPECT_THAT(Log(), HasSubstr("level=warning"));
  EXPECT_THAT(Log(), HasSubstr(aside[0].string()));

  ASSERT_TRUE(store->Remember(Kelmira("fresh")));
  EXPECT_THAT(UuidsOf(*NewStore()->List()), ElementsAre("fresh"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFileTest,
    testing::Values(
        BrokenCase{"NotJson", "{\"devices\": [ {\"platform\": "}, BrokenCase{"Empty", ""},
        BrokenCase{"NotAnObject", "[]"}, BrokenCase{"DevicesNotAList", R"({"devices": {}})"},
        BrokenCase{
            "UnknownPlatform",
            R"({"devices": [{"platform": "mars", "appId": "a", "uuid": "u", "name": "n", "lastUsed": 1}]})"},
        BrokenCase{
            "MissingAccount",
            R"({"devices": [{"platform": "kelmira", "appId": "a", "uuid": "u", "name": "n", "lastUsed": 1}]})"},
        BrokenCase{
            "LastUsedNotANumber",
            R"({"devices": [{"platform": "orvessa", "appId": "a", "uuid": "u", "name": "n", "lastUsed": "x"}]})"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(DeviceStoreTest, ASecondBrokenFileDoesNotReplaceTheFirstOneAside) {
  scratch_.Write("config/tessivane/devices.json", "first broken");
  ASSERT_TRUE(NewStore()->List());
  scratch_.Write("config/tessivane/devices.json", "second broken");
  ASSERT_TRUE(NewStore()->List());
  std::set<std::string> contents;
  for (const auto& entry : fs::directory_iterator(folder_)) contents.insert(ReadFile(entry.path()));
  EXPECT_EQ(contents, (std::set<std::string>{"first broken", "second broken"}));
}

TEST(DefaultDeviceFolder, FollowsXdgConfigHomeWhenItIsAbsolute) {
  const char* previousConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previousConfig ? previousConfig : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  EXPECT_EQ(DefaultDeviceFolder(), "/srv/config/tessivane");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  EXPECT_EQ(DefaultDeviceFolder(), "/home/someone/.config/tessivane");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DefaultDeviceFolder(), "/home/someone/.config/tessivane");
  if (previousConfig) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace tessivane::devices
