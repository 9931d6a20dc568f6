// The tabs the window opens again: their file, what a broken one leads to, and the page's requests.

#include "devices/open_tabs.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devices/device_request.h"
#include "test_support/captured_log.h"
#include "test_support/temp_dir.h"

namespace tessivane::devices {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// One fixture value covers both kinds of tab, with a device and without, both folded states and a
// UUID outside ASCII. Selection counts from zero, so 2 is the last of three tabs and the highest
// index that can be valid here.
const OpenTabs kThreeTabs{.tabs = {{DeviceKey{"kelmira", "http://10.0.0.5:8080", "u-1"}, true},
                                   {std::nullopt, false},
                                   {DeviceKey{"orvessa", "team-app", "设备"}, false}},
                          .selected = 2};

class OpenTabsFileTest : public testing::Test {
 protected:
  // Builds a new object on each call, so a Load after a Save can't be answered from state kept in
  // the saving object; it has to come from the disk.
  OpenTabsFile File() { return OpenTabsFile(folder_, log_.logger()); }
  // Puts raw bytes in place without going through Save, which is how a test gets content that Save
  // would not produce. The folder is created first because an ofstream does not make missing
  // parents.
  void WriteFile(const std::string& text) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / OpenTabsFile::kFileName, std::ios::binary) << text;
  }

  // Members are initialised in declaration order and folder_ is computed from scratch_, so
  // scratch_ has to stay first.
  test_support::TempDir scratch_;
  fs::path folder_ = scratch_.path() / "config" / "tessivane";
  test_support::CapturedLog log_;
};

TEST_F(OpenTabsFileTest, WhatIsSavedComesBackInAFileOnlyTheUserReads) {
  ASSERT_TRUE(File().Save(kThreeTabs));
  EXPECT_EQ(File().Load(), kThreeTabs);

  // The mask 0777 drops the file type bits of st_mode and leaves only the permissions. The fixture
  // has not created the folder at this point, so its 0700 mode comes from Save.
  struct stat info {};
  ASSERT_EQ(::stat((folder_ / OpenTabsFile::kFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Saving no tabs over a file with three shows that a save replaces the old content instead of
  // adding to it. The log is checked last, so it has to stay empty through both saves and both
  // loads.
  ASSERT_TRUE(File().Save(OpenTabs{}));
  EXPECT_EQ(File().Load(), OpenTabs{});
  EXPECT_EQ(log_.Text(), "");
}

TEST_F(OpenTabsFileTest, AMissingFileIsNoTabsWithoutAWarning) {
  EXPECT_EQ(File().Load(), OpenTabs{});
  EXPECT_EQ(log_.Text(), "");
}

struct BrokenFile {
  // Becomes the suffix of the generated test name, so it must be unique and made of characters
  // GoogleTest accepts there.
  const char* what;
  std::string text;
  const char* reason;  // in the warning
};

class BrokenOpenTabsFileTest : public OpenTabsFileTest,
                               public testing::WithParamInterface<BrokenFile> {};

TEST_P(BrokenOpenTabsFileTest, IsNoTabsAndAWarning) {
  WriteFile(GetParam().text);
  EXPECT_EQ(File().Load(), OpenTabs{});
  const std::string log = log_.Text();
  EXPECT_THAT(log, HasSubstr("level=warning"));
  EXPECT_THAT(log, HasSubstr(OpenTabsFile::kFileName));
  EXPECT_THAT(log, HasSubstr(GetParam().reason));
  // Nothing read is repeated into the log.
  EXPECT_THAT(log, testing::Not(HasSubstr("secret-looking")));
  // The next save replaces it.
  ASSERT_TRUE(File().Save(kThreeTabs));
  EXPECT_EQ(File().Load(), kThreeTabs);
}

const std::string kKey = R"({"platform": "kelmira", "address": "http://h", "uuid": "u"})";
// Selection is passed as text so that a case can splice in any value: with no tabs and the default
// it gives {"version": 1, "tabs": [], "selected": 0}.
std::string Tabs(const std::string& tabs, const std::string& selected = "0") {
  return R"({"version": 1, "tabs": [)" + tabs + R"(], "selected": )" + selected + "}";
}
// Each of the nine tabs is well formed and the selection 0 is in range, so the count, one over the
// limit of 8, is the only thing left to refuse.
std::string NineTabs() {
  std::string tabs;
  for (int i = 0; i < 9; ++i)
    tabs += std::string(i ? ", " : "") + R"({"device": null, "folded": false})";
  return Tabs(tabs);
}

// Messages number tabs from one while the selection counts from zero, so with a single tab the bad
// tab is "tab 1" and a selection of 1 is already past the end. The oversized file holds only
// spaces, which are not valid JSON either; expecting "larger" therefore requires the size to be
// judged before the parsing.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenOpenTabsFileTest,
    testing::Values(
        BrokenFile{"NotJson", "{secret-looking", "not valid JSON"},
        BrokenFile{"Empty", "", "not valid JSON"},
        BrokenFile{"NotAnObject", "[1, 2]", "not a JSON object"},
        BrokenFile{"NoTabs", R"({"selected": 0})", "tabs is not a list"},
        BrokenFile{"TooManyTabs", NineTabs(), "more than 8 tabs"},
        BrokenFile{"SelectionPastTheEnd", Tabs(R"({"device": null, "folded": false})", "1"),
                   "selected"},
        BrokenFile{"NegativeSelection", Tabs(R"({"device": null, "folded": false})", "-1"),
                   "selected"},
        BrokenFile{"UnknownPlatform",
                   Tabs(R"({"device": {"platform": "x", "uuid": "u"}, "folded": false})"),
                   "tab 1: device: unknown platform"},
        BrokenFile{"NoFolded", Tabs(R"({"device": )" + kKey + "}"), "tab 1: field folded"},
        BrokenFile{"TabNotAnObject", Tabs(R"("secret-looking")"), "tab 1: not an object"},
        BrokenFile{"TooLarge", std::string(OpenTabsFile::kMaxFileBytes + 1, ' '), "larger"}),
    [](const auto& info) { return std::string(info.param.what); });

// Opening a FIFO for reading would wait for a writer that never comes; a link is not followed.
TEST_F(OpenTabsFileTest, AFifoOrALinkIsNotReadAndStartsWithoutWaiting) {
  // mkfifo and create_symlink don't create parent folders, and no Save has run to make this one.
  fs::create_directories(folder_);
  const fs::path file = folder_ / OpenTabsFile::kFileName;
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(File().Load(), OpenTabs{});
  EXPECT_THAT(log_.Text(), HasSubstr("not a regular file"));

  // The FIFO has to go first, since create_symlink fails on a name already taken.
  fs::remove(file);
  const fs::path elsewhere = scratch_.path() / "elsewhere.json";
  // The target holds a valid file with one tab. If the link were followed, Load would return that
  // tab, so an empty result can't be mistaken for a parse failure.
  std::ofstream(elsewhere) << Tabs(R"({"device": )" + kKey + R"(, "folded": true})");
  fs::create_symlink(elsewhere, file);
  EXPECT_EQ(File().Load(), OpenTabs{});
  EXPECT_THAT(log_.Text(), HasSubstr("symbolic link"));
  EXPECT_FALSE(File().Save(kThreeTabs));
  // symlink_status looks at the link itself, where fs::status would report the regular file behind
  // it. The refused Save must leave the link in place.
  EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::symlink);
}

TEST(OpenTabsRequest, SaveTabsCarriesTheTabsAndLoadTabsNothing) {
  const auto save = ParseDeviceRequest(
      R"({"verb": "save-tabs", "tabs": [{"device": )" + kKey +
      R"(, "folded": true}, {"device": null, "folded": false}], "selected": 1})");
  ASSERT_TRUE(save) << save.error().message();
  EXPECT_EQ(save->verb, Verb::kSaveTabs);
  EXPECT_EQ(
      save->tabs,
      (OpenTabs{.tabs = {{DeviceKey{"kelmira", "http://h", "u"}, true}, {std::nullopt, false}},
                .selected = 1}));
  // Writing the parsed tabs out and reading them again must lose nothing, including the null
  // device.
  EXPECT_EQ(OpenTabsFromJson(OpenTabsToJson(save->tabs)).value(), save->tabs);

  const auto load = ParseDeviceRequest(R"({"verb": "load-tabs"})");
  ASSERT_TRUE(load);
  EXPECT_EQ(load->verb, Verb::kLoadTabs);
}

TEST(OpenTabsRequest, RefusesTabsThatCannotBeOpened) {
  const struct {
    std::string fields;
    const char* error;
  } cases[] = {
      {R"("selected": 0)", "tabs is not a list"},
      {R"("tabs": {}, "selected": 0)", "tabs is not a list"},
      {R"("tabs": [])", "selected"},
      {R"("tabs": [], "selected": "0")", "selected"},
      {R"("tabs": [], "selected": 1)", "selected"},
      {R"("tabs": [{"folded": false}], "selected": 0)", "tab 1: missing field device"},
      {R"("tabs": [{"device": {"platform": "kelmira", "uuid": "u"}, "folded": false}],
          "selected": 0)",
       "tab 1: device: missing field address"},
      {R"("tabs": [{"device": null, "folded": "yes"}], "selected": 0)", "tab 1: field folded"},
  };
  // Each entry is spliced in after the verb, for example {"verb": "save-tabs", "tabs": [],
  // "selected": 1}, which is refused because no tab has index 1. A failed ASSERT ends the whole
  // loop, so the streamed fields tell which case stopped it.
  for (const auto& [fields, error] : cases) {
    const auto request = ParseDeviceRequest(R"({"verb": "save-tabs", )" + fields + "}");
    ASSERT_FALSE(request) << fields;
    EXPECT_THAT(request.error().message(), HasSubstr(error)) << fields;
  }
}

}  // namespace
}  // namespace tessivane::devices
