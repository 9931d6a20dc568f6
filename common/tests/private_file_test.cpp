// The user's own files: what is read, what is refused and left alone, what is unusable, and the
// lock other processes honour.

#include "common/private_file.h"
#include "test_support/temp_dir.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace tessivane::private_file {
namespace {

namespace fs = std::filesystem;
using State = Contents::State;
using testing::HasSubstr;

// Giving a file to another user takes privileges on Linux, so the tests that call chown fail at
// that step when run as an ordinary user.
constexpr uid_t kOtherUser = 65534;  // nobody

// Reads with a plain stream, not with the Read under test, so that Replace and MoveAside are
// checked independently of it.
std::string ReadBack(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class PrivateFileTest : public testing::Test {
 protected:
  // Only builds the path; nothing is created, which the missing-file case relies on.
  fs::path Path(const char* name) const { return scratch_.path() / name; }
  test_support::TempDir scratch_;
};

struct ReadCase {
  // Also becomes the test's name through the function at the end of the table, so it must be
  // unique and hold no spaces or punctuation.
  const char* what;
  // Puts the thing to be read at `file`; the scratch folder is passed as well for neighbours such
  // as a link's target.
  std::function<void(const fs::path& file, const test_support::TempDir& scratch)> make;
  State state;
  const char* reason;
};

class ReadTest : public PrivateFileTest, public testing::WithParamInterface<ReadCase> {};

// None of these may block, follow a link or trust another user's file.
TEST_P(ReadTest, TellsWhatTheFileIs) {
  const fs::path file = Path("state.ini");
  GetParam().make(file, scratch_);
  const Result<Contents> contents = Read(file, 16);
  // A refused, unusable or missing file is still a successful result: its state tells what was
  // found, and the error side is not used for it.
  ASSERT_TRUE(contents) << contents.error().message();
  EXPECT_EQ(contents->state, GetParam().state);
  EXPECT_THAT(contents->reason, HasSubstr(GetParam().reason));
  if (GetParam().state == State::kRead)
    EXPECT_EQ(contents->text, "width=1");
  else
    EXPECT_EQ(contents->text, "");
}

// The text must match what the test expects of a file that was read. Its 7 bytes are within the
// bound of 16, and the temporary stream closes at the end of the statement, so the text is on file
// before Read runs.
void Plain(const fs::path& file, const test_support::TempDir&) { std::ofstream(file) << "width=1"; }

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReadTest,
    testing::Values(
        ReadCase{"Regular", Plain, State::kRead, ""},
        ReadCase{"Missing", [](const fs::path&, const test_support::TempDir&) {}, State::kMissing,
                 ""},
        ReadCase{"OneByteTooLarge",
                 [](const fs::path& file, const test_support::TempDir&) {
                   // One byte more than the bound of 16 that the test passes to Read; a file of
                   // exactly 16 bytes has its own test below.
                   std::ofstream(file) << std::string(17, 'x');
                 },
                 State::kUnusable, "larger than 16 bytes"},
        ReadCase{"Fifo",
                 [](const fs::path& file, const test_support::TempDir&) {
                   // Opening a FIFO for reading normally waits for a writer, and there is none
                   // here, so a Read that waited would hang the test.
                   ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
                 },
                 State::kUnusable, "not a regular file"},
        ReadCase{
            "Folder",
            [](const fs::path& file, const test_support::TempDir&) { fs::create_directory(file); },
            State::kUnusable, "not a regular file"},
        ReadCase{"Socket",
                 [](const fs::path& file, const test_support::TempDir&) {
                   // Binding creates the socket's entry in the folder, and the entry stays after
                   // the descriptor is closed.
                   const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                   sockaddr_un address{};
                   address.sun_family = AF_UNIX;
                   std::snprintf(address.sun_path, sizeof address.sun_path, "%s", file.c_str());
                   ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                   ::close(fd);
                 },
                 State::kUnusable, "not a regular file"},
        ReadCase{"LinkToARegularFile",
                 [](const fs::path& file, const test_support::TempDir& scratch) {
                   // The target holds the same text as the readable plain file, so only the link
                   // can be the reason for the refusal.
                   const fs::path target = scratch.Write("elsewhere.ini", "width=1");
                   fs::create_symlink(target, file);
                 },
                 State::kRefused, "symbolic link"},
        ReadCase{"DanglingLink",
                 [](const fs::path& file, const test_support::TempDir& scratch) {
                   // The target does not exist, yet the state must be kRefused and not kMissing:
                   // the link itself is judged, not where it leads.
                   fs::create_symlink(scratch.path() / "nowhere", file);
                 },
                 State::kRefused, "symbolic link"},
        ReadCase{"AnotherUsersReadableFile",
                 [](const fs::path& file, const test_support::TempDir& scratch) {
                   // Readable by everyone and with the usual text, so the owner is all that sets
                   // this file apart from one that is read.
                   Plain(file, scratch);
                   ::chmod(file.c_str(), 0644);
                   ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
                 },
                 State::kRefused, "another user"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(PrivateFileTest, AFileAtTheBoundIsReadWhole) {
  const fs::path file = scratch_.Write("at-bound", std::string(16, 'x'));
  const Result<Contents> contents = Read(file, 16);
  ASSERT_TRUE(contents);
  EXPECT_EQ(contents->state, State::kRead);
  EXPECT_EQ(contents->text, std::string(16, 'x'));
}

TEST_F(PrivateFileTest, ReplaceWritesAPrivateFileAndLeavesNoTemporaryBehind) {
  ::umask(0);
  // The folder does not exist yet, so the first Replace has to create it and the second one meets
  // an existing file. With the umask at 0 nothing trims the permissions, so the 0600 and 0700
  // checked below must come from Replace itself.
  const fs::path file = Path("folder/state.ini");
  ASSERT_TRUE(Replace(file, "one"));
  ASSERT_TRUE(Replace(file, "two"));
  ::umask(022);
  EXPECT_EQ(ReadBack(file), "two");
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
  // One entry, the file itself; a temporary left behind would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// A link or another user's file is the user's business: it is neither followed nor replaced.
TEST_F(PrivateFileTest, ReplaceRefusesLinksAndOtherUsersFilesAndLeavesThemAsTheyAre) {
  const fs::path target = scratch_.Write("target.ini", "theirs");
  const fs::path link = Path("link.ini");
  fs::create_symlink(target, link);
  const fs::path foreign = scratch_.Write("foreign.ini", "theirs");
  ASSERT_EQ(::chown(foreign.c_str(), kOtherUser, kOtherUser), 0);

  for (const fs::path& file : {link, foreign}) {
    const Status replaced = Replace(file, "mine");
    ASSERT_FALSE(replaced) << file;
    EXPECT_THAT(replaced.error().message(), HasSubstr("left as it is"));
  }
  // The two checks on the link catch different mistakes: replacing it would leave a regular file
  // here, and following it would change the target's text.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBack(target), "theirs");
  EXPECT_EQ(ReadBack(foreign), "theirs");
  // The target, the link and the foreign file; a temporary left by a refused Replace would be a
  // fourth entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()), 3);
}

TEST_F(PrivateFileTest, MoveAsideNeverReplacesAFileAlreadyAside) {
  const fs::path file = Path("list.json");
  std::vector<fs::path> aside;
  // The moves follow each other so fast that their timestamps can fall in the same second. The
  // pattern therefore allows a number after the time, and the set below shows that all three names
  // differ.
  for (const char* text : {"first", "second", "third"}) {
    scratch_.Write("list.json", text);
    const Result<fs::path> moved = MoveAside(file);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_THAT(moved->filename().string(),
                testing::MatchesRegex(R"(list\.json\.bad-[0-9]{8}T[0-9]{6}Z(-[0-9]+)?)"));
    EXPECT_EQ(ReadBack(*moved), text);
    aside.push_back(*moved);
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(std::set<fs::path>(aside.begin(), aside.end()).size(), 3u);
}

// flock locks belong to an open file description, so a second open in this process stands in for
// another process.
TEST_F(PrivateFileTest, LockWaitsForItsHolderAtMostItsPatience) {
  const fs::path file = Path("list.lock");
  {
    // Holds the lock until the end of this block. The Acquire after the block has no patience at
    // all, so it succeeds only if the lock was released by then.
    auto held = Lock::Acquire(file, std::chrono::milliseconds(0));
    ASSERT_TRUE(held) << held.error().message();
    const auto refused = Lock::Acquire(file, std::chrono::milliseconds(50));
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().message(), HasSubstr("another process holds the lock"));

    // The flag is already set, so Acquire has to give up long before its hour of patience; the
    // one-minute limit leaves room for a slow machine.
    std::atomic<bool> stop{true};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Lock::Acquire(file, std::chrono::hours(1), &stop));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
  }
  EXPECT_TRUE(Lock::Acquire(file, std::chrono::milliseconds(0)));
  // The lock file is still there after the release, readable and writable by its owner only.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tessivane::private_file
