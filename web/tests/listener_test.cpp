/*
 * Checks a listening socket on real loopback connections: opening on a free or a busy port,
 * accepting, and closing while another thread waits in Accept. The tests ask for port 0 where the
 * number doesn't matter and then read the real one from LocalAddress, so they don't depend on a
 * fixed port being free.
 */
#include "web/listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "test_support/http_client.h"

namespace tessivane::web {
namespace {

using namespace std::chrono_literals;

TEST(ListenerTest, OpensOnASystemChosenLoopbackPort) {
  auto listener = Listener::Open("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  const std::string address = (*listener)->LocalAddress();
  ASSERT_TRUE(address.starts_with("127.0.0.1:"));
  EXPECT_NE(address, "127.0.0.1:0");

  // The system completes the connection from the listen queue, so the client can connect before
  // Accept is called and one thread is enough.
  const test_support::Client client(address);
  ASSERT_TRUE(client.connected());
  auto accepted = (*listener)->Accept();
  ASSERT_TRUE(accepted.ok());
  EXPECT_TRUE(accepted->peer.starts_with("127.0.0.1:"));
  ::close(accepted->fd);
}

TEST(ListenerTest, RefusesABadAddressAndABusyPort) {
  EXPECT_FALSE(Listener::Open("not-an-ip", 0).ok());
  auto first = Listener::Open("127.0.0.1", 0);
  ASSERT_TRUE(first.ok());
  const auto port = static_cast<std::uint16_t>(std::stoi((*first)->LocalAddress().substr(10)));
  auto second = Listener::Open("127.0.0.1", port);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code(), std::errc::address_in_use);
}

TEST(ListenerTest, CloseWakesABlockedAcceptAndReleasesThePort) {
  auto listener = Listener::Open("127.0.0.1", 0);
  ASSERT_TRUE(listener.ok());
  Listener& ln = **listener;
  const std::string address = ln.LocalAddress();
  auto accepting = std::async(std::launch::async, [&ln] { return ln.Accept(); });
  // Still waiting after 100 ms, so Close below meets an Accept that is blocked.
  ASSERT_EQ(accepting.wait_for(100ms), std::future_status::timeout);
  ln.Close();
  ln.Close();  // idempotent
  ASSERT_EQ(accepting.wait_for(5s), std::future_status::ready);
  const auto result = accepting.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), std::errc::bad_file_descriptor);
  EXPECT_EQ(result.error().message(),
            "accept tcp " + address + ": use of closed network connection");
  EXPECT_TRUE(ln.IsClosed());
  EXPECT_FALSE(ln.Accept().ok());
  EXPECT_FALSE(test_support::Client(address).connected());
}

}  // namespace
}  // namespace tessivane::web
