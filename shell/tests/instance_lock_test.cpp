/*
 * Tests the lock that lets one instance of an application run per user, over real Unix sockets and
 * folders. A holder answers later starts from the GLib main context, so tests that expect an
 * answer run the second Acquire on another thread while the test thread iterates that context.
 * Others leave the context idle, plant stale sockets or folders, or fork a child under another
 * user id. Tests that need another user are skipped unless run as root.
 */
#include "shell/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

namespace tessivane::shell {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;  // nobody

// Each test takes a lock of its own, in a runtime folder of its own, so that runs in parallel do
// not meet.
std::string TestId() {
  // The id is the same at every call within one test, so two Acquire calls meet on one lock.
  // Taking the hash modulo 100000 keeps it to at most five digits, as a socket path has little
  // room: a hash of 1234567 in process 42 gives "t34567.42".
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return "t" + std::to_string(std::hash<std::string>{}(info->name()) % 100000) + "." +
         std::to_string(getpid());
}

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  std::string SocketPath() const { return runtime_ + "/" + TestId() + ".socket"; }

  // Must stay above runtime_: members are initialised in the order they are declared, and runtime_
  // reads its path from here.
  test_support::TempDir scratch_;
  const std::string runtime_ = scratch_.path().string();
};

template <typename Predicate>
void IterateUntil(Predicate done, std::chrono::milliseconds limit = 3s) {
  // Reaching the limit is not reported, so callers check the outcome themselves. A predicate that
  // stays false simply runs the main context for the whole limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // FALSE keeps the iteration from blocking, so the predicate and the deadline are looked at
    // again about every millisecond.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
}

int ConnectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The path must be shorter than sun_path; the zeroed address supplies the terminating zero.
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs `body` in a child process under another user id; returns the child's exit status.
template <typename Body>
pid_t ForkAsOtherUser(Body body) {
  // The parent gets the child's process id at once and passes it to WaitStatus for the exit
  // status.
  const pid_t child = fork();
  if (child == 0) {
    // The group changes first: once the user id is given up, the process no longer has the right
    // to change its group. Exit status 90 means the switch failed.
    if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      _exit(90);
    }
    // _exit skips the exit handlers and buffered output the child inherited from the test program,
    // and no destructor of the parent's objects runs in it.
    _exit(body());
  }
  return child;
}

int WaitStatus(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal gives -1, which no exit status can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(InstanceLockTest, SecondAcquireAsksTheHolderToPresentAndFails) {
  auto first = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_TRUE(first.ok()) << first.error().message();
  int presented = 0;
  first.value()->OnPresentRequest([&] { ++presented; });

  // The second start blocks until answered, so it runs beside the main context that answers it.
  const std::string id = TestId();
  auto second = std::async(std::launch::async, [&id]() -> std::string {
    auto lock = InstanceLock::Acquire(id, "Probe");
    return lock.ok() ? "acquired" : lock.error().message();
  });
  // Waiting zero seconds only polls the future, leaving this thread free to dispatch the holder's
  // answer.
  IterateUntil([&] { return second.wait_for(0s) == std::future_status::ready; });
  EXPECT_EQ(second.get(), "another instance of Probe is already running");
  EXPECT_EQ(presented, 1);
}

// Both Acquire calls run on the test thread, which iterates no context meanwhile, so the second
// can end only through its 200 ms limit. It must still fail, with the missing answer added to the
// message.
TEST_F(InstanceLockTest, AnUnansweringHolderStillRefusesTheSecondStart) {
  auto first = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_TRUE(first.ok());
  // No main context runs for the holder: the request goes unanswered.
  auto refused = InstanceLock::Acquire(TestId(), "Probe", 200ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "another instance of Probe is already running (the running instance did not answer)");
}

TEST_F(InstanceLockTest, TheLockGoesWithItsHolder) {
  auto first = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_TRUE(first.ok());
  // Destroys the lock inside the result while `first` itself lives on, so the next Acquire can
  // succeed only if the lock's destructor released it.
  first.value().reset();
  EXPECT_TRUE(InstanceLock::Acquire(TestId(), "Probe").ok());
}

TEST_F(InstanceLockTest, LocksOfOtherApplicationsDoNotMeet) {
  auto first = InstanceLock::Acquire(TestId() + ".one", "One");
  auto second = InstanceLock::Acquire(TestId() + ".two", "Two");
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(second.ok());
}

TEST_F(InstanceLockTest, ClientsThatSendNothingDoNotHoldUpTheMainContext) {
  auto lock = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_TRUE(lock.ok());
  int presented = 0;
  lock.value()->OnPresentRequest([&] { ++presented; });
  // (They connect before the main context runs, so they wait in the listen queue first.)
  std::vector<int> silent;
  // A connect to a listening Unix socket succeeds as soon as it is queued, without waiting for
  // accept, so this loop does not need the main context.
  for (int i = 0; i < 12; ++i) silent.push_back(ConnectTo(SocketPath()));
  IterateUntil([] { return false; }, 50ms);  // the main context takes them in

  const std::string id = TestId();
  auto second = std::async(std::launch::async, [&id]() -> std::string {
    auto refused = InstanceLock::Acquire(id, "Probe", 1s);
    return refused.ok() ? "acquired" : refused.error().message();
  });
  IterateUntil([&] { return second.wait_for(0s) == std::future_status::ready; });
  // The exact text matters: had the silent clients delayed the answer beyond one second, the
  // message would end with the note that the instance did not answer.
  EXPECT_EQ(second.get(), "another instance of Probe is already running");
  EXPECT_EQ(presented, 1);
  for (const int fd : silent) close(fd);
}

TEST_F(InstanceLockTest, AStaleSocketOfAnEndedInstanceIsReplaced) {
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string path = SocketPath();
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Closing a bound socket does not remove its file, and a connect to that path is then refused.
  close(stale);  // the file stays, nobody listens
  auto lock = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  // Connecting shows that the path now leads to a listening socket; the stale file alone would
  // give -1.
  const int asking = ConnectTo(path);
  EXPECT_GE(asking, 0) << "the new holder does not listen";
  close(asking);
}

TEST_F(InstanceLockTest, AFolderOpenToOthersIsNotUsed) {
  // Mode 0755 lets other users read and enter the folder, so the lock falls back to one under /tmp
  // named after the id and the user.
  ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
  auto folder = InstanceLockFolder(TestId());
  ASSERT_TRUE(folder.ok()) << folder.error().message();
  EXPECT_EQ(*folder, "/tmp/" + TestId() + "-" + std::to_string(getuid()));
  // This folder lies outside scratch_, so the test removes it itself.
  std::filesystem::remove_all(*folder);
}

TEST_F(InstanceLockTest, AnotherUsersFolderUnderTmpCannotBlockTheStart) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  // Without this variable the lock goes to /tmp, where the folder it would pick first is about to
  // belong to someone else.
  unsetenv("XDG_RUNTIME_DIR");
  const std::string taken = "/tmp/" + TestId() + "-" + std::to_string(getuid());
  ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
  ASSERT_EQ(chown(taken.c_str(), kOtherUser, kOtherUser), 0);
  {
    auto lock = InstanceLock::Acquire(TestId(), "Probe");
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    // The suffix ".1" marks the next candidate after the taken name.
    EXPECT_EQ(*InstanceLockFolder(TestId()), taken + ".1");
    // A second start must settle on the same alternative folder; if it picked another, both would
    // hold a lock.
    EXPECT_FALSE(InstanceLock::Acquire(TestId(), "Probe", 200ms).ok())
        << "the lock in the alternative holds";
  }
  std::filesystem::remove_all(taken);
  std::filesystem::remove_all(taken + ".1");
}

TEST_F(InstanceLockTest, AnotherUserCannotReachTheLock) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto lock = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_TRUE(lock.ok());
  int presented = 0;
  lock.value()->OnPresentRequest([&] { ++presented; });
  const std::string path = SocketPath();
  // Exit status 0 covers each way of being turned away: no connection, a failed send, or a
  // connection closed without an answer. Only a reply gives 93.
  const pid_t intruder = ForkAsOtherUser([&] {
    const int fd = ConnectTo(path);
    if (fd < 0) return 0;  // refused at the folder
    if (send(fd, "present\n", 8, 0) != 8) return 0;
    char answer[16];
    return recv(fd, answer, sizeof answer, 0) <= 0 ? 0 : 93;  // answered: a fault
  });
  // WaitStatus returns -1 or an exit status from 0 to 255, so -2 can mean that the child has not
  // ended yet.
  int status = -2;
  // waitpid blocks, so it runs on its own thread while this one iterates the main context. The
  // holder thus has its chance to answer or close the connection the child may be waiting on.
  std::thread waiter([&] { status = WaitStatus(intruder); });
  IterateUntil([&] { return status != -2; });
  waiter.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(presented, 0);
}

}  // namespace
}  // namespace tessivane::shell
