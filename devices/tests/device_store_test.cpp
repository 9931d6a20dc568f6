// The device file: where it lives, how it is written, what happens to a broken one, the bound on
// its length and which devices count as the same.

#include "devices/device_store.h"
#include "test_support/captured_log.h"
#include "test_support/temp_dir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace tessivane::devices {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// Gives the file's exact bytes, or an empty string when it cannot be opened. It follows a symbolic
// link, so a link reads as its target's text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps only the permission and special bits: a regular file's mode of 0100600 comes back as 0600.
// If stat fails, the test is marked as failed and the zeroed struct gives 0.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The fixed default address makes two keys with the same uuid equal, so a test can name a device
// again without keeping its key. Tests about the account pass their own.
DeviceKey Kelmira(const std::string& uuid, const std::string& address = "http://10.0.0.5:8080") {
  return {"kelmira", address, uuid};
}

DeviceKey Orvessa(const std::string& uuid, const std::string& appId = "team-app") {
  return {"orvessa", appId, uuid};
}

Message Ping(const std::string& body = R"({"ping": 1})") {
  return {"/app/u/commands", {{"x-trace", "on"}}, "application/json", body};
}

// Keeps the order of the list, so a comparison with ElementsAre checks which devices there are and
// their order at once.
std::vector<std::string> UuidsOf(const std::vector<Device>& devices) {
  std::vector<std::string> uuids;
  for (const Device& device : devices) uuids.push_back(device.key.uuid);
  return uuids;
}

// A scratch folder, a log captured in a file, and a clock that moves on by one millisecond a call.
class DeviceStoreTest : public testing::Test {
 protected:
  // Every call builds a separate store over the same folder, which is how the tests stand in for a
  // restart: a second store can only know what the first one put in the file. The stores share
  // now_, so time keeps rising from one to the next. The clock captures the fixture, so a store
  // must not outlive it.
  std::unique_ptr<DeviceStore> NewStore() {
    return std::make_unique<DeviceStore>(folder_, log_.logger(), [this] { return ++now_; });
  }
  std::string Log() { return log_.Text(); }

  // The order of these members matters: root_ is initialised from scratch_, and folder_ from
  // root_. folder_ is only a path here; a test that puts something there by hand has to create it
  // first.
  test_support::TempDir scratch_;
  fs::path root_ = scratch_.path();
  fs::path folder_ = root_ / "config" / "tessivane";
  test_support::CapturedLog log_;
  std::int64_t now_ = 1'700'000'000'000;
};

TEST_F(DeviceStoreTest, NothingIsWrittenUntilADeviceIsRemembered) {
  auto store = NewStore();
  ASSERT_TRUE(store->List());
  EXPECT_TRUE(store->List()->empty());
  // Looks at the parent of the store's folder, so even an empty directory left behind by List
  // would fail the test.
  EXPECT_FALSE(fs::exists(root_ / "config"));
}

TEST_F(DeviceStoreTest, CreatesThePrivateFileInAPrivateFolder) {
  ::umask(0);  // the modes must not depend on a lenient mask
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("5f0c8a2e-7d41")));
  ::umask(022);
  EXPECT_EQ(ModeOf(folder_), 0700u);
  EXPECT_EQ(ModeOf(folder_ / "devices.json"), 0600u);
  EXPECT_EQ(ModeOf(folder_ / "devices.json.lock"), 0600u);
  // Only the file and its lock: the temporary one it was written through is gone.
  std::set<std::string> names;
  // A directory is listed in no particular order; the sorted set makes the comparison below
  // independent of it.
  for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
  EXPECT_THAT(names, ElementsAre("devices.json", "devices.json.lock"));
}

TEST_F(DeviceStoreTest, ReplacesTheFileWholeSoAReaderNeverSeesAHalfWrittenOne) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("first")));
  const std::string before = ReadFile(folder_ / "devices.json");
  // An open descriptor stays with the file it was opened on, not with the name. After a rename
  // over that name it still reads the old contents, while opening the name again gives the new
  // ones.
  const int reader = ::open((folder_ / "devices.json").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(store->Remember(Kelmira("second")));

  // The reader still holds the old file, complete: the new one came in by a rename, not by
  // rewriting the old one in place.
  std::string held(before.size() + 64, '\0');
  // The buffer is 64 bytes longer than the old text, so a file that had grown in place would show
  // extra bytes instead of being cut to the expected length. The resize then trims the buffer to
  // what pread returned.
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
  // By default SIGXFSZ ends the process. With it ignored, a write past the limit returns an error
  // instead, which is the path under test.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = previous;
  // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
  // back without privilege.
  tight.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &tight);
  // The limit holds for the whole process, so just this one call runs under it. The result is
  // checked after the limit and the handler are restored, because a failing ASSERT leaves the test
  // at once and would skip the restoring.
  const auto failed = store->Remember(Kelmira("lost"));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message(), HasSubstr("saving the device list"));
  EXPECT_EQ(ReadFile(folder_ / "devices.json"), before);
  // Asks the same store again: the failed device must not linger in its list either.
  EXPECT_THAT(UuidsOf(*store->List()), ElementsAre("kept"));
  // The two entries are the device file and its lock. A temporary file left by the failed write
  // would make three.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

// The uses come in the order a, b, c, a, which gives a, c, b with the newest first. Renaming b
// afterwards does not count as a use; if it did, b would move to the front.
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

// The name is the first eight characters of the uuid and then the platform, so
// "5f0c8a2e-7d41-4b6e" gives "5f0c8a2e", while the shorter "abc" is used whole. In the last case
// the eight characters kept take 24 bytes in UTF-8; a cut after eight bytes would fall inside the
// third character.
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
    // Filling the list up to exactly fifty forgets nothing; only the device after that pushes one
    // out.
    EXPECT_TRUE(remembered->forgotten.empty());
  }
  ASSERT_TRUE(store->Remember(Kelmira("device-0")));  // device-1 is now the least recently used
  const auto overflow = store->Remember(Kelmira("device-50"));
  ASSERT_TRUE(overflow);
  // Remember hands back the keys it dropped, so a caller can clean up what it holds for them
  // elsewhere, such as a stored secret.
  EXPECT_THAT(overflow->forgotten, ElementsAre(Kelmira("device-1")));

  const auto devices = NewStore()->List();
  // From the front, the list is now device-50, device-0, then device-49 down to device-2: 2 + 48 =
  // 50 entries. Reading it through a new store shows that the forgetting reached the file too.
  ASSERT_EQ(devices->size(), 50u);
  EXPECT_EQ(devices->front().key.uuid, "device-50");
  EXPECT_EQ((*devices)[1].key.uuid, "device-0");
  EXPECT_EQ(devices->back().key.uuid, "device-2");
}

// The key in `other` is remembered after a first device has been stored and renamed; `same` says
// whether it must land on that first entry.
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
  // Two signs have to agree. A match leaves one entry and brings back the name "named"; a
  // different key adds a second entry, which gets a default name made from its own uuid and
  // platform.
  EXPECT_EQ(store->List()->size(), GetParam().same ? 1u : 2u);
  EXPECT_EQ(remembered->device.name == "named", GetParam().same);
}

// The middle cases each change one part of the key. The last keeps the account text and the uuid
// and changes the platform, so equal text under another platform must still be another device.
INSTANTIATE_TEST_SUITE_P(
    Keys, DeviceKeyTest,
    testing::Values(KeyCase{"identical", Kelmira("u-1", "http://10.0.0.5:8080"), true},
                    KeyCase{"another uuid", Kelmira("u-2", "http://10.0.0.5:8080"), false},
                    KeyCase{"another address", Kelmira("u-1", "http://10.0.0.6:8080"), false},
                    KeyCase{"uuid differs in case", Kelmira("U-1", "http://10.0.0.5:8080"), false},
                    KeyCase{"other platform, account as App ID",
                            Orvessa("u-1", "http://10.0.0.5:8080"), false}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "another uuid"
      // becomes "another_uuid". The cast is needed because isalnum is undefined for a negative
      // char.
      std::string name = info.param.what;
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// These results have two levels. The outer one says whether the operation worked; the inner one, a
// bool or an optional device, says whether the device was there. An unknown device is therefore a
// successful call with a negative answer, not an error.
TEST_F(DeviceStoreTest, ForgetAndRenameTellWhetherTheDeviceWasThere) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("a")));
  EXPECT_FALSE(*store->Forget(Kelmira("other")));
  EXPECT_FALSE(store->Rename(Kelmira("other"), "x")->has_value());
  EXPECT_TRUE(*store->Forget(Kelmira("a")));
  EXPECT_TRUE(NewStore()->List()->empty());
}

// Two suites use this type: in BrokenFileTest `text` is the whole file, in UnreadableEntryTest it
// is one element of the devices array.
struct BrokenCase {
  const char* what;
  std::string text;
};

// A valid list of `count` devices.
std::string ListOf(int count) {
  // A comma goes before every entry but the first. Each entry comes to at least 80 bytes, so the
  // 15,000 asked for below make more than 1,200,000 bytes, past the bound of 1,048,576.
  std::string text = R"({"version": 1, "devices": [)";
  for (int i = 0; i < count; ++i) {
    text += std::string(i ? "," : "") + R"({"platform": "orvessa", "appId": "a", "uuid": "u-)" +
            std::to_string(i) + R"(", "name": "n", "lastUsed": 1})";
  }
  return text + "]}";
}

// Looks at names only and never opens an entry, so it also works when the thing moved aside is a
// FIFO. The order is whatever the directory gives, and the folder must exist, since the iterator
// throws otherwise.
std::vector<fs::path> AsideFiles(const fs::path& folder) {
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("devices.json.bad-")) {
      aside.push_back(entry.path());
    }
  }
  return aside;
}

class BrokenFileTest : public DeviceStoreTest, public testing::WithParamInterface<BrokenCase> {};

// A broken file is kept, aside, for the user; the list starts empty and is usable at once.
TEST_P(BrokenFileTest, IsMovedAsideWithAWarning) {
  scratch_.Write("config/tessivane/devices.json", GetParam().text);
  auto store = NewStore();
  const auto devices = store->List();
  ASSERT_TRUE(devices) << devices.error().message();
  EXPECT_TRUE(devices->empty());

  const std::vector<fs::path> aside = AsideFiles(folder_);
  ASSERT_EQ(aside.size(), 1u);
  // MatchesRegex has to match the whole name: eight digits, T, six digits and Z, with nothing
  // after it.
  EXPECT_THAT(aside[0].filename().string(),
              testing::MatchesRegex(R"(devices\.json\.bad-[0-9]{8}T[0-9]{6}Z)"));
  // The text set aside must be the original byte for byte, so that the user can still repair it by
  // hand.
  EXPECT_EQ(ReadFile(aside[0]), GetParam().text);
  EXPECT_FALSE(fs::exists(folder_ / "devices.json"));
  EXPECT_THAT(Log(), HasSubstr("level=warning"));
  EXPECT_THAT(Log(), HasSubstr(aside[0].string()));
  // Taking the problem also clears it: the first call returns the text with the new path, the next
  // an empty string. That is how a caller can show it once without keeping track itself.
  EXPECT_THAT(store->TakeProblem(), HasSubstr(aside[0].string()));
  EXPECT_EQ(store->TakeProblem(), "");  // said once

  // With the broken file out of the way, the next save creates a new one, and a fresh store reads
  // that without trouble.
  ASSERT_TRUE(store->Remember(Kelmira("fresh")));
  EXPECT_THAT(UuidsOf(*NewStore()->List()), ElementsAre("fresh"));
}

// A file of no bytes counts as broken, unlike a file that does not exist, which is simply an empty
// list. Valid JSON is not enough either: the top level must be an object and its devices a list.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenFileTest,
    testing::Values(BrokenCase{"NotJson", "{\"devices\": [ {\"platform\": "},
                    BrokenCase{"Empty", ""}, BrokenCase{"NotAnObject", "[]"},
                    BrokenCase{"DevicesNotAList", R"({"devices": {}})"},
                    // Valid, but past the bound: reading it whole would cost without limit.
                    BrokenCase{"LargerThanOneMiB", ListOf(15'000)}),
    [](const auto& info) { return std::string(info.param.what); });

class UnreadableEntryTest : public DeviceStoreTest,
                            public testing::WithParamInterface<BrokenCase> {};

// One entry that cannot be read costs only itself: it goes aside, the others stay.
TEST_P(UnreadableEntryTest, IsMovedAsideAlone) {
  // This piece stops inside the uuid string and `rest` closes it, so good + "1" + rest is a
  // complete entry with the uuid good-1. The bad entry goes between two good ones to show that
  // reading carries on after it.
  const std::string good = R"({"platform": "kelmira", "address": "http://h", "uuid": "good-)";
  const std::string rest = R"(", "name": "n", "lastUsed": 1})";
  const std::string bad = GetParam().text;
  scratch_.Write("config/tessivane/devices.json", R"({"devices": [)" + good + "1" + rest + "," +
                                                      bad + "," + good + "2" + rest + "]}");
  auto store = NewStore();
  const auto devices = store->List();
  ASSERT_TRUE(devices) << devices.error().message();
  EXPECT_THAT(UuidsOf(*devices), ElementsAre("good-1", "good-2"));
  // A second store finds the same two devices, and the single file aside checked below shows that
  // the bad entry was taken out of the device file rather than set aside again on each load.
  EXPECT_THAT(UuidsOf(*NewStore()->List()), ElementsAre("good-1", "good-2"));  // and the file

  const std::vector<fs::path> aside = AsideFiles(folder_);
  ASSERT_EQ(aside.size(), 1u);
  // The file aside has the same outer shape as the device file, with the bad entry alone in its
  // list. Both sides are compared as parsed JSON, so spacing does not matter.
  const auto held = nlohmann::json::parse(ReadFile(aside[0]))["devices"];
  EXPECT_EQ(held, nlohmann::json::array({nlohmann::json::parse(bad)}));
  EXPECT_EQ(ModeOf(aside[0]), 0600u);
  // Entries are counted from one in the log: the bad one is the second of three.
  EXPECT_THAT(Log(), HasSubstr("device 2: "));
  EXPECT_THAT(Log(), HasSubstr(aside[0].string()));
  EXPECT_THAT(store->TakeProblem(), HasSubstr("1 entry"));
}

// An account under the wrong field counts as missing: a kelmira entry needs an address, and an
// appId does not stand in for it. In the command case the raw string holds a JSON escape, which
// becomes a real line feed once parsed, and that one bad command sends the whole device aside.
INSTANTIATE_TEST_SUITE_P(
    Entries, UnreadableEntryTest,
    testing::Values(
        BrokenCase{
            "UnknownPlatform",
            R"({"platform": "mars", "appId": "a", "uuid": "u", "name": "n", "lastUsed": 1})"},
        BrokenCase{
            "MissingAccount",
            R"({"platform": "kelmira", "appId": "a", "uuid": "u", "name": "n", "lastUsed": 1})"},
        BrokenCase{
            "LastUsedNotANumber",
            R"({"platform": "orvessa", "appId": "a", "uuid": "u", "name": "n", "lastUsed": "x"})"},
        BrokenCase{"CommandWithALineFeedInItsDestination",
                   R"({"platform": "orvessa", "appId": "a", "uuid": "u", "name": "n", "lastUsed": 1,
                       "commands": [{"name": "c", "destination": "/a\nb", "contentType": "text/plain",
                                     "body": ""}]})"},
        BrokenCase{"NotAnObject", "42"}),
    [](const auto& info) { return std::string(info.param.what); });

// Not a regular file: opening a FIFO for reading would wait for a writer that never comes.
TEST_F(DeviceStoreTest, AFifoInPlaceOfTheFileIsMovedAsideWithoutWaiting) {
  fs::create_directories(folder_);
  ASSERT_EQ(::mkfifo((folder_ / "devices.json").c_str(), 0600), 0);
  auto store = NewStore();
  const auto devices = store->List();
  ASSERT_TRUE(devices) << devices.error().message();
  EXPECT_TRUE(devices->empty());
  const std::vector<fs::path> aside = AsideFiles(folder_);
  ASSERT_EQ(aside.size(), 1u);
  // The FIFO itself was moved, not copied. symlink_status tells its type without opening it;
  // reading it here would block just as it would in the store.
  EXPECT_EQ(fs::symlink_status(aside[0]).type(), fs::file_type::fifo);
  EXPECT_THAT(Log(), HasSubstr("not a regular file"));
  ASSERT_TRUE(store->Remember(Kelmira("fresh")));
  EXPECT_THAT(UuidsOf(*NewStore()->List()), ElementsAre("fresh"));
}

// `make` puts the awkward file in place, given the device file's path and the path of a valid list
// elsewhere. `reason` must then appear both in the problem text and in the log.
struct LeftAloneCase {
  const char* what;
  std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
  const char* reason;
};

class LeftAloneTest : public DeviceStoreTest, public testing::WithParamInterface<LeftAloneCase> {};

// Someone else's file, or a link the user made, is not ours to read or replace.
TEST_P(LeftAloneTest, IsNeitherReadNorReplaced) {
  fs::create_directories(folder_);
  const fs::path file = folder_ / "devices.json";
  // The other file holds one valid device, so a store that followed the link would list it and
  // fail the check for an empty list.
  const fs::path elsewhere = scratch_.Write("elsewhere.json", ListOf(1));
  GetParam().make(file, elsewhere);
  // symlink_status describes the link itself. Plain status would report the target's type, and a
  // link replaced by a regular file would go unnoticed.
  const auto before = fs::symlink_status(file).type();
  const std::string text = ReadFile(file);

  auto store = NewStore();
  const auto devices = store->List();
  ASSERT_TRUE(devices) << devices.error().message();
  EXPECT_TRUE(devices->empty());
  EXPECT_THAT(store->TakeProblem(), HasSubstr(GetParam().reason));
  // Reading gives an empty list, but saving must fail: a successful save would replace the very
  // file that is to be left alone.
  const auto remembered = store->Remember(Kelmira("mine"));
  ASSERT_FALSE(remembered);
  EXPECT_THAT(remembered.error().message(), HasSubstr("left as it is"));

  EXPECT_EQ(fs::symlink_status(file).type(), before);
  EXPECT_EQ(ReadFile(file), text);
  EXPECT_EQ(ReadFile(elsewhere), ListOf(1));
  EXPECT_TRUE(AsideFiles(folder_).empty());
  EXPECT_THAT(Log(), HasSubstr(GetParam().reason));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftAloneTest,
    testing::Values(LeftAloneCase{"Link",
                                  [](const fs::path& file, const fs::path& elsewhere) {
                                    fs::create_symlink(elsewhere, file);
                                  },
                                  "symbolic link"},
                    LeftAloneCase{"AnotherUsersReadableFile",
                                  [](const fs::path& file, const fs::path&) {
                                    // The temporary stream is closed at the end of this statement,
                                    // so the text is in the file before its mode and owner change.
                                    std::ofstream(file) << ListOf(2);
                                    ::chmod(file.c_str(), 0644);
                                    // Giving a file to another user needs privilege, so this case
                                    // needs to run as root. The file is readable by everyone,
                                    // which means the store has to refuse it for its owner and not
                                    // because it cannot be opened.
                                    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
                                  },
                                  "another user"}),
    [](const auto& info) { return std::string(info.param.what); });

// The uuids a, b, a, c, b, a reduce to a, b, c. All entries have the same lastUsed, so only their
// places in the file can decide the order. A repeat is dropped without a file aside, unlike an
// entry that cannot be read.
TEST_F(DeviceStoreTest, ARepeatedDeviceCountsOnceAtItsFirstPlace) {
  const std::string entry = R"({"platform": "kelmira", "address": "http://h", "uuid": ")";
  const std::string rest = R"(", "name": "n", "lastUsed": 1})";
  std::string list;
  for (const char* uuid : {"a", "b", "a", "c", "b", "a"}) {
    list += (list.empty() ? "" : ",") + entry + uuid + rest;
  }
  scratch_.Write("config/tessivane/devices.json", R"({"devices": [)" + list + "]}");
  EXPECT_THAT(UuidsOf(*NewStore()->List()), ElementsAre("a", "b", "c"));
  EXPECT_TRUE(AsideFiles(folder_).empty());
}

// Two programs sharing the folder, taking turns: each change starts from the file as the other
// left it.
TEST_F(DeviceStoreTest, TwoProcessesTakingTurnsLoseNothing) {
  // One pipe for each direction. A single byte passes the turn, and the side without the turn
  // blocks in read until it comes.
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  constexpr int kTurns = 10;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Runs in both processes, after the fork, so each has its own store and its own copy of the
  // clock.
  auto store = NewStore();  // both made before either saves
  char token = 0;
  if (child == 0) {
    // The child reports through its exit status, since a failed assertion there would not reach
    // the parent. It leaves with _exit, which runs no destructors, so the scratch folder is not
    // deleted while the parent still uses it.
    bool ok = true;
    for (int i = 0; i < kTurns && ::read(toChild[0], &token, 1) == 1; ++i) {
      // The call stands before `&& ok`, so it is made even after an earlier failure. The other way
      // round, a failed turn would skip the later saves.
      ok = store->Remember(Orvessa("child-" + std::to_string(i))).ok() && ok;
      ok = store->SaveCommand(Orvessa("child-" + std::to_string(i)), {"ping", Ping()}).ok() && ok;
      ok = ::write(toParent[1], "c", 1) == 1 && ok;
    }
    ::_exit(ok ? 0 : 1);
  }
  for (int i = 0; i < kTurns; ++i) {
    // The parent saves first and then waits for the child's byte, so its next save must begin from
    // a file the child has changed since.
    ASSERT_TRUE(store->Remember(Kelmira("parent-" + std::to_string(i))));
    ASSERT_EQ(::write(toChild[1], "p", 1), 1);
    ASSERT_EQ(::read(toParent[0], &token, 1), 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);

  const auto devices = NewStore()->List();
  // Ten devices from each side make twenty, well below the bound of fifty, so a missing one was
  // lost and not forgotten. The child had the last turn and the parent the first, hence the two
  // ends of the list.
  ASSERT_EQ(devices->size(), 2u * kTurns);
  EXPECT_EQ(devices->front().key, Orvessa("child-9"));
  EXPECT_EQ(devices->back().key, Kelmira("parent-0"));
  EXPECT_EQ(NewStore()->Commands(Orvessa("child-0"))->commands.size(), 1u);
}

// Both at once: the lock makes each read-modify-write whole.
TEST_F(DeviceStoreTest, TwoProcessesSavingAtOnceLoseNothing) {
  // Two times 25 is exactly the fifty devices a list may hold. With a larger number the bound
  // would drop some, and that would look like a lost update.
  constexpr int kEach = 25;
  std::vector<pid_t> children;
  for (const char* who : {"first-", "second-"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Each child makes its own store and nothing passes turns between them, so their saves are
      // free to overlap.
      auto store = NewStore();
      bool ok = true;
      for (int i = 0; i < kEach; ++i)
        ok = store->Remember(Kelmira(who + std::to_string(i))).ok() && ok;
      ::_exit(ok ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
  }
  EXPECT_EQ(NewStore()->List()->size(), 2u * kEach);
}

// The time in the name of a file aside goes down to the second, and both files here are usually
// moved within the same one. The second therefore needs a name of its own, or it would replace the
// first.
TEST_F(DeviceStoreTest, ASecondBrokenFileDoesNotReplaceTheFirstOneAside) {
  scratch_.Write("config/tessivane/devices.json", "first broken");
  ASSERT_TRUE(NewStore()->List());
  scratch_.Write("config/tessivane/devices.json", "second broken");
  ASSERT_TRUE(NewStore()->List());
  std::set<std::string> contents;
  for (const fs::path& aside : AsideFiles(folder_)) contents.insert(ReadFile(aside));
  EXPECT_EQ(contents, (std::set<std::string>{"first broken", "second broken"}));
}

std::vector<std::string> NamesOf(const std::vector<Command>& commands) {
  std::vector<std::string> names;
  for (const Command& command : commands) names.push_back(command.name);
  return names;
}

// Saving ping, slow and ping again leaves ping first with its new body, and renaming slow does not
// move it either. The deletes at the end answer true when the command was there and false when it
// was already gone.
TEST_F(DeviceStoreTest, SavedCommandsRoundTripAndKeepTheirPlace) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("u")));
  ASSERT_TRUE(store->SaveCommand(Kelmira("u"), {"ping", Ping()}));
  ASSERT_TRUE(store->SaveCommand(Kelmira("u"), {"slow", Ping(R"({"interval_ms": 5000})")}));
  // The same name replaces the command where it is.
  ASSERT_TRUE(store->SaveCommand(Kelmira("u"), {"ping", Ping(R"({"ping": 2})")}));
  ASSERT_TRUE(store->RenameCommand(Kelmira("u"), "slow", "慢速"));
  ASSERT_TRUE(store->Remember(Kelmira("u")));  // used again: keeps its commands

  const auto device = NewStore()->Commands(Kelmira("u"));
  ASSERT_TRUE(device);
  EXPECT_THAT(NamesOf(device->commands), ElementsAre("ping", "慢速"));
  EXPECT_EQ(device->commands[0].message, Ping(R"({"ping": 2})"));
  EXPECT_EQ(device->commands[1].message.body, R"({"interval_ms": 5000})");

  EXPECT_TRUE(*store->DeleteCommand(Kelmira("u"), "ping"));
  EXPECT_FALSE(*store->DeleteCommand(Kelmira("u"), "ping"));
  EXPECT_THAT(NamesOf(NewStore()->Commands(Kelmira("u"))->commands), ElementsAre("慢速"));
}

TEST_F(DeviceStoreTest, CommandChangesThatCannotBeMadeSayWhy) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Kelmira("u")));
  ASSERT_TRUE(store->SaveCommand(Kelmira("u"), {"a", Ping()}));
  ASSERT_TRUE(store->SaveCommand(Kelmira("u"), {"b", Ping()}));
  // Every refused change below must leave the file exactly like this, byte for byte.
  const std::string before = ReadFile(folder_ / "devices.json");

  EXPECT_THAT(store->RenameCommand(Kelmira("u"), "a", "b").error().message(),
              HasSubstr("a command of that name exists"));
  EXPECT_THAT(store->RenameCommand(Kelmira("u"), "none", "c").error().message(),
              HasSubstr("no such command"));
  EXPECT_THAT(store->SaveCommand(Kelmira("other"), {"a", Ping()}).error().message(),
              HasSubstr("no such device"));
  EXPECT_THAT(store->RecordSent(Kelmira("other"), Ping()).error().message(),
              HasSubstr("no such device"));
  EXPECT_EQ(ReadFile(folder_ / "devices.json"), before);
  // Asking for the commands of an unknown device is no error and gives an empty list, whereas the
  // changes above are refused.
  EXPECT_TRUE(store->Commands(Kelmira("other"))->commands.empty());
}

// After sending 0 to 24 the list holds 24 down to 5. Sending 10 again lifts it out and puts it on
// top, so the list is 10, 24, ... 5 and still twenty long. Had it been added as a new message, 5
// would have dropped off the end.
TEST_F(DeviceStoreTest, SentMessagesKeepTheLastTwentyNewestFirst) {
  auto store = NewStore();
  ASSERT_TRUE(store->Remember(Orvessa("u")));
  for (int i = 0; i < 25; ++i) {
    ASSERT_TRUE(store->RecordSent(Orvessa("u"), Ping(std::to_string(i))));
  }
  // Sent again: moves to the top rather than showing twice.
  const auto recent = store->RecordSent(Orvessa("u"), Ping("10"));
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), kRecentCapacity);
  EXPECT_EQ(recent->front().message.body, "10");
  EXPECT_EQ((*recent)[1].message.body, "24");
  EXPECT_EQ(recent->back().message.body, "5");  // still there: the repeat took no room
  EXPECT_GT(recent->front().sentAtMs, (*recent)[1].sentAtMs);
  EXPECT_EQ(NewStore()->Commands(Orvessa("u"))->recent, *recent);
}

// The file stays under its bound: old history goes first, saved commands never do.
TEST_F(DeviceStoreTest, TheFileNeverPassesItsBound) {
  auto store = NewStore();
  // Thirty messages of 60 KiB come to 1,800 KiB against a bound of 1,024 KiB, so at most 17 of
  // these bodies fit. The newest device keeps its ten, which leaves room for seven among the other
  // two.
  const std::string large(60 * 1024, 'x');
  for (int device = 0; device < 3; ++device) {
    ASSERT_TRUE(store->Remember(Kelmira("u-" + std::to_string(device))));
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(store->RecordSent(Kelmira("u-" + std::to_string(device)),
                                    Ping(large + std::to_string(i))));
      // Checked after each message, because the bound has to hold for every write and not just at
      // the end.
      ASSERT_LE(fs::file_size(folder_ / "devices.json"), DeviceStore::kMaxFileBytes);
    }
  }
  const auto newest = NewStore()->Commands(Kelmira("u-2"));
  ASSERT_EQ(newest->recent.size(), 10u);  // the newest device kept all of its own
  EXPECT_EQ(newest->recent.front().message.body, large + "9");
  EXPECT_LT(NewStore()->Commands(Kelmira("u-0"))->recent.size(), 10u);

  int saved = 0;
  Result<Command> last = Command{};
  // Saves until one is refused; `last` starts as a success only so that it can be assigned to, and
  // ends up holding the error.
  while ((last = store->SaveCommand(Kelmira("u-0"), {"c" + std::to_string(saved), Ping(large)}))) {
    ++saved;
  }
  EXPECT_THAT(last.error().message(), HasSubstr("larger than 1048576 bytes"));
  // If the ten messages of u-2 had stayed, seven commands would have been the limit. Getting to
  // fifteen shows that even the newest device's history gives way to saved commands.
  EXPECT_GE(saved, 15);
  EXPECT_LE(fs::file_size(folder_ / "devices.json"), DeviceStore::kMaxFileBytes);
  // Every save that reported success is in the file, and the refused one left nothing behind.
  EXPECT_EQ(NewStore()->Commands(Kelmira("u-0"))->commands.size(), std::size_t(saved));
}

TEST(DefaultDeviceFolder, FollowsXdgConfigHomeWhenItIsAbsolute) {
  const char* previousConfig = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, since setenv may invalidate the pointer from getenv. The pointer is afterwards
  // only tested for null, which tells an unset variable from an empty one.
  const std::string saved = previousConfig ? previousConfig : "";
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
  EXPECT_EQ(DefaultDeviceFolder(), "/srv/config/tessivane");
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // A relative path would depend on the directory the program was started from, so it is ignored
  // and the folder under HOME is used, just as when the variable is unset.
  EXPECT_EQ(DefaultDeviceFolder(), "/home/someone/.config/tessivane");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(DefaultDeviceFolder(), "/home/someone/.config/tessivane");
  if (previousConfig) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace tessivane::devices
