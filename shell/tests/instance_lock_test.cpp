#include "shell/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace tessivane::shell {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;  // nobody

// Each test takes a lock of its own, so that runs in parallel do not meet.
std::string TestId() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("test.instance_lock.") + info->name() + "." + std::to_string(getpid());
}

template <typename Predicate>
void IterateUntil(Predicate done, std::chrono::milliseconds limit = 3s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
}

int ConnectAbstract(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs `body` in a child process under another user id; returns the child's exit status.
template <typename Body>
pid_t ForkAsOtherUser(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    if (setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
        setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
      _exit(90);
    }
    _exit(body());
  }
  return child;
}

int WaitStatus(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstanceLockTest, SecondAcquireAsksTheHolderToPresentAndFails) {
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
  IterateUntil([&] { return second.wait_for(0s) == std::future_status::ready; });
  EXPECT_EQ(second.get(), "another instance of Probe is already running");
  EXPECT_EQ(presented, 1);
}

TEST(InstanceLockTest, AnUnansweringHolderStillRefusesTheSecondStart) {
  auto first = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_TRUE(first.ok());
  // No main context runs for the holder: the request goes unanswered.
  auto refused = InstanceLock::Acquire(TestId(), "Probe", 200ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "another instance of Probe is already running (the running instance did not answer)");
}

TEST(InstanceLockTest, TheLockGoesWithItsHolder) {
  auto first = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_TRUE(first.ok());
  first.value().reset();
  EXPECT_TRUE(InstanceLock::Acquire(TestId(), "Probe").ok());
}

TEST(InstanceLockTest, LocksOfOtherApplicationsDoNotMeet) {
  auto first = InstanceLock::Acquire(TestId() + ".one", "One");
  auto second = InstanceLock::Acquire(TestId() + ".two", "Two");
  EXPECT_TRUE(first.ok());
  EXPECT_TRUE(second.ok());
}

TEST(InstanceLockTest, AHolderOfAnotherUserIsNotAsked) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string name = InstanceLockName(TestId(), getuid());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Another user squats on our lock's name and counts the bytes it is sent.
  const pid_t squatter = ForkAsOtherUser([&] {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0) return 91;
    if (write(ready[1], "r", 1) != 1) return 92;
    const int connection = accept(fd, nullptr, nullptr);
    char byte;
    return recv(connection, &byte, 1, 0) == 0 ? 0 : 93;  // 0: closed without a request
  });
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);

  auto refused = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "another instance of Probe is already running (the single-instance lock " + name +
                " is held by user 65534)");
  EXPECT_EQ(WaitStatus(squatter), 0);
}

TEST(InstanceLockTest, RequestsOfAnotherUserAreClosedUnanswered) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto lock = InstanceLock::Acquire(TestId(), "Probe");
  ASSERT_TRUE(lock.ok());
  int presented = 0;
  lock.value()->OnPresentRequest([&] { ++presented; });

  const std::string name = InstanceLockName(TestId(), getuid());
  const pid_t intruder = ForkAsOtherUser([&] {
    const int fd = ConnectAbstract(name);
    if (fd < 0) return 91;
    if (send(fd, "present\n", 8, 0) != 8) return 92;
    char answer[16];
    return recv(fd, answer, sizeof answer, 0) <= 0 ? 0 : 93;  // 0: closed (or reset) unanswered
  });
  int status = -2;
  std::thread waiter([&] { status = WaitStatus(intruder); });
  IterateUntil([&] { return status != -2; });
  waiter.join();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(presented, 0);
}

}  // namespace
}  // namespace tessivane::shell
