/*
 * Checks how the window's size and maximised state are carried from one run to the next.
 * SaveWindowState writes them to a small key file, and LoadWindowState gives them back or gives
 * nothing, with a reason if the caller asks for one. FitWindowSpec then combines the remembered
 * state with the configured size and the screen's work area. The file tests use real files in a
 * temporary folder; the fitting test works on plain values.
 */
#include "shell/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "test_support/temp_dir.h"

namespace tessivane::shell {
namespace {

namespace fs = std::filesystem;

class WindowStateFileTest : public ::testing::Test {
 protected:
  // The name is the same on each call, so each case replaces the file of the one before.
  std::string Write(const std::string& text) { return scratch_.Write("window.ini", text).string(); }

  test_support::TempDir scratch_;
  // Initialised from scratch_, so it has to be declared after it.
  const fs::path& folder_ = scratch_.path();
};

TEST_F(WindowStateFileTest, SavedStateReadsBackIntoAFolderItCreates) {
  const std::string path = (folder_ / "tessivane" / "window.ini").string();
  // The first save has to create the folder; the second finds both folder and file in place and
  // must replace the old values.
  for (const WindowState& state : {WindowState{1400, 900, false}, WindowState{1290, 810, true}}) {
    ASSERT_TRUE(SaveWindowState(path, state));
    const std::optional<WindowState> loaded = LoadWindowState(path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->width, state.width);
    EXPECT_EQ(loaded->height, state.height);
    EXPECT_EQ(loaded->maximised, state.maximised);
  }
  // Only the owner may enter the new folder. The mask leaves out bits beyond the ordinary
  // permissions, such as set-group-ID.
  EXPECT_EQ(fs::status(folder_ / "tessivane").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(WindowStateFileTest, MissingOrUnusableFilesGiveNothing) {
  EXPECT_FALSE(LoadWindowState((folder_ / "absent.ini").string()).has_value());
  // A state is taken whole or not at all: one missing or unusable value discards the others, even
  // where only the maximised flag is absent.
  const struct {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"not a key file", "\x89PNG\r\n\x1a\n garbage"},
      {"another group", "[Other]\nwidth=1400\nheight=900\nmaximised=false\n"},
      {"no height", "[Window]\nwidth=1400\nmaximised=false\n"},
      {"width not a number", "[Window]\nwidth=wide\nheight=900\nmaximised=false\n"},
      {"negative width", "[Window]\nwidth=-1400\nheight=900\nmaximised=false\n"},
      {"zero height", "[Window]\nwidth=1400\nheight=0\nmaximised=false\n"},
      {"maximised not a boolean", "[Window]\nwidth=1400\nheight=900\nmaximised=perhaps\n"},
      {"no maximised", "[Window]\nwidth=1400\nheight=900\n"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(LoadWindowState(Write(c.text)).has_value()) << c.what;
  }
  // The same layout with nothing wrong loads, so the refusals above come from the fault in each
  // text.
  EXPECT_TRUE(LoadWindowState(Write("[Window]\nwidth=1400\nheight=900\nmaximised=true\n")));
}

TEST_F(WindowStateFileTest, AFolderThatCannotBeMadeIsAnError) {
  // A regular file takes the place of the parent folder, so creating the folder fails whatever
  // rights the test runs with.
  const std::string blocker = Write("a file where the folder should be");
  const Status saved = SaveWindowState(blocker + "/window.ini", WindowState{1400, 900, false});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find(blocker), std::string::npos) << saved.error().message();
}

// None of these is read, and none blocks: a FIFO would hold the start before the window forever.
// A link or another user's file is left as it is at the end too.
TEST_F(WindowStateFileTest, FilesThatAreNotTheUsersOwnAreIgnoredAndLeftAlone) {
  const std::string valid = "[Window]\nwidth=1400\nheight=900\nmaximised=true\n";
  const struct {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
    const char* problem;
    bool replaced;  // by the next save
  } cases[] = {
      {"fifo", [](const fs::path& file, const fs::path&) { ::mkfifo(file.c_str(), 0600); },
       "not a regular file", true},
      {"too large",
       [&](const fs::path& file, const fs::path&) {
         // The long last line is a comment, so the settings themselves are valid and only the size
         // speaks against the file.
         std::ofstream(file) << valid << "#" << std::string(64 * 1024, 'x') << "\n";
       },
       "larger than", true},
      {"link",
       [](const fs::path& file, const fs::path& elsewhere) { fs::create_symlink(elsewhere, file); },
       "symbolic link", false},
      {"another user's file",
       [&](const fs::path& file, const fs::path&) {
         // The content is valid and the mode lets others read it, so the refusal has to come from
         // the owner and not from a failed open.
         std::ofstream(file) << valid;
         ::chmod(file.c_str(), 0644);
         ::chown(file.c_str(), 65534, 65534);
       },
       "another user", false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, so no FIFO, link or foreign file is left over from
    // the one before.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const fs::path file = folder_ / "window.ini";
    const fs::path elsewhere = folder_ / "elsewhere.ini";
    // Written before the case is made so that the link has a valid target: a load that followed it
    // would succeed and fail the test.
    std::ofstream(elsewhere) << valid;
    c.make(file, elsewhere);

    std::string problem;
    EXPECT_FALSE(LoadWindowState(file.string(), &problem).has_value()) << c.what;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    const Status saved = SaveWindowState(file.string(), WindowState{1290, 810, false});
    EXPECT_EQ(saved.ok(), c.replaced) << c.what;
    if (c.replaced) {
      EXPECT_EQ(LoadWindowState(file.string())->width, 1290) << c.what;
    } else {
      EXPECT_NE(saved.error().message().find("left as it is"), std::string::npos) << c.what;
      // The refused save must not have swapped the link for a regular file; in the other case
      // there must be no link.
      EXPECT_EQ(fs::is_symlink(file), std::string(c.what) == "link") << c.what;
      // Opening follows the link, so for that case this reads the target and shows that the save
      // did not write through it.
      std::ifstream in(file);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), valid) << c.what;
    }
  }
}

// A first start has no file yet, so nothing is loaded but no reason is reported, unlike for a file
// that is there and ignored.
TEST_F(WindowStateFileTest, AMissingFileIsNoProblem) {
  std::string problem;
  EXPECT_FALSE(LoadWindowState((folder_ / "absent.ini").string(), &problem).has_value());
  EXPECT_EQ(problem, "");
}

// The remembered size, or else the configured one, is raised to the minimum and held within the
// work area, and the minimum shrinks too where the area is smaller. On 1366x768 the configured
// 1536x960 becomes 1366x768 and the minimum 1280x800 becomes 1280x768. A remembered 900x600 on a
// large screen grows to 1280x800. An area of 0x0 means unknown and limits nothing, so 1400x900
// stays.
TEST(FitWindowSpecTest, SizeAndMinimumFitTheWorkArea) {
  const WindowSpec configured{.width = 1536, .height = 960, .minWidth = 1280, .minHeight = 800};
  const struct {
    const char* what;
    std::optional<WindowState> remembered;
    WorkArea area;
    int width, height, minWidth, minHeight;
  } cases[] = {
      {"first start on a large screen", std::nullopt, {2560, 1440}, 1536, 960, 1280, 800},
      {"remembered size", WindowState{1700, 1000, false}, {2560, 1440}, 1700, 1000, 1280, 800},
      {"remembered larger than the screen",
       WindowState{3000, 2000, true},
       {1920, 1050},
       1920,
       1050,
       1280,
       800},
      {"remembered below the minimum",
       WindowState{900, 600, false},
       {2560, 1440},
       1280,
       800,
       1280,
       800},
      {"1366x768 laptop", std::nullopt, {1366, 768}, 1366, 768, 1280, 768},
      {"work area below a panel", std::nullopt, {1366, 741}, 1366, 741, 1280, 741},
      {"narrow and short screen", WindowState{1300, 700, false}, {1024, 600}, 1024, 600, 1024, 600},
      {"work area unknown", WindowState{1400, 900, false}, {0, 0}, 1400, 900, 1280, 800},
  };
  for (const auto& c : cases) {
    const WindowSpec fitted = FitWindowSpec(configured, c.remembered, c.area);
    EXPECT_EQ(fitted.width, c.width) << c.what;
    EXPECT_EQ(fitted.height, c.height) << c.what;
    EXPECT_EQ(fitted.minWidth, c.minWidth) << c.what;
    EXPECT_EQ(fitted.minHeight, c.minHeight) << c.what;
  }
}

}  // namespace
}  // namespace tessivane::shell
