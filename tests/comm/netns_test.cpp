// Zone-id connects to a link-local address: two veth pairs lead into a
// network namespace the test creates; both far ends carry fe80::2, but only
// the one behind the second pair has a listener.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "comm_fixture.h"

namespace {

// The names are static because SetUpTestSuite builds the links once for the whole suite, and
// NsListener reads ns and b1 without holding a fixture object. A non-empty skip_reason turns each
// test into a skip.
class NetnsTest : public testing::Test {
 protected:
  static std::string ns, a0, a1, b0, b1, skip_reason;

  // Discards the command's output and reports only whether it exited with status 0.
  static bool sh(const std::string &cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  }

  static void SetUpTestSuite() {
    // At most five digits, so a link name such as zq8a12345 has 9 characters and stays within the
    // 15 that Linux allows for an interface.
    std::string id = std::to_string(getpid() % 100000);
    ns = "zql8ns" + id;
    a0 = "zq8a" + id;
    a1 = "zq8A" + id;
    b0 = "zq8b" + id;
    b1 = "zq8B" + id;
    if (!sh("ip netns add " + ns)) {
      skip_reason = "network namespaces cannot be created here (ip netns add failed)";
      return;
    }
    const std::string in = "ip netns exec " + ns + " ";
    // The && chain stops at the first failure. The far ends move before they get addresses, since
    // a move between namespaces drops them. With nodad an address is usable at once instead of
    // staying tentative, which would make bind fail.
    bool ok =
        sh("ip link add " + a0 + " type veth peer name " + a1) &&
        sh("ip link add " + b0 + " type veth peer name " + b1) &&
        sh("ip link set " + a1 + " netns " + ns) && sh("ip link set " + b1 + " netns " + ns) &&
        sh("ip addr add fe80::1/64 dev " + a0 + " nodad") &&
        sh("ip addr add fe80::1/64 dev " + b0 + " nodad") &&
        sh(in + "ip addr add fe80::2/64 dev " + a1 + " nodad") &&
        sh(in + "ip addr add fe80::2/64 dev " + b1 + " nodad") && sh("ip link set " + a0 + " up") &&
        sh("ip link set " + b0 + " up") && sh(in + "ip link set " + a1 + " up") &&
        sh(in + "ip link set " + b1 + " up") && sh(in + "ip link set lo up");
    if (!ok) skip_reason = "veth pairs cannot be set up in the namespace";
    usleep(300000);  // links come up
  }

  // Deleting one end of a veth pair removes the other too, so a1 and b1 need no command. Results
  // are ignored because setup may have stopped halfway.
  static void TearDownTestSuite() {
    sh("ip link del " + a0);
    sh("ip link del " + b0);
    sh("ip netns del " + ns);
  }

  void SetUp() override {
    if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
  }

  // Listens on [fe80::2%b1] inside the namespace and accepts `accepts` times.
  struct NsListener {
    std::thread t;
    // 0 means not ready yet, -1 means setup failed, and a positive value is the listening port.
    // The constructor spins until it leaves 0.
    std::atomic<int> port{0};
    std::atomic<int> accepted{0};
    explicit NsListener(int accepts) {
      // setns moves only the calling thread, so the listener needs its own thread while the test
      // stays outside the namespace.
      t = std::thread([this, accepts] {
        int nsfd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
        if (nsfd < 0 || setns(nsfd, CLONE_NEWNET) != 0) {
          port = -1;
          return;
        }
        close(nsfd);
        int s = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        inet_pton(AF_INET6, "fe80::2", &sa.sin6_addr);
        // Both far ends carry fe80::2, so the scope id is what selects b1. The lookup must follow
        // setns, as b1 is only visible inside the namespace.
        sa.sin6_scope_id = if_nametoindex(b1.c_str());
        if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(s, 4) != 0) {
          port = -1;
          close(s);
          return;
        }
        socklen_t sl = sizeof sa;
        getsockname(s, reinterpret_cast<sockaddr *>(&sa), &sl);
        // Published only after listen has succeeded, so a connect made once the constructor
        // returns finds a listening socket.
        port = ntohs(sa.sin6_port);
        for (int i = 0; i < accepts; i++) {
          pollfd p{s, POLLIN, 0};
          // The ten second limit lets the join in the destructor finish even when fewer
          // connections arrive than expected.
          if (poll(&p, 1, 10000) <= 0) break;
          int c = accept(s, nullptr, nullptr);
          if (c < 0) break;
          accepted++;
          close(c);
        }
        close(s);
      });
      while (port == 0) usleep(1000);
    }
    ~NsListener() { t.join(); }
  };
};

std::string NetnsTest::ns, NetnsTest::a0, NetnsTest::a1, NetnsTest::b0, NetnsTest::b1,
    NetnsTest::skip_reason;

TEST_F(NetnsTest, ZoneListTriesNamesInOrderThenUsesTheCachedZone) {
  // Two accepts cover the two connects that should succeed; the last one goes to a0 and never
  // reaches this listener.
  NsListener l(2);
  ASSERT_GT(l.port, 0) << "listener in the namespace";
  zid_adapt *zones = comm_zid_adapt_create(nullptr, 0, (a0 + "," + b0).c_str());
  ASSERT_NE(zones, nullptr);
  auto p = std::unique_ptr<comm_port>(new comm_port);
  comm_port_init(p.get());
  ASSERT_EQ(comm_server_connect_port_inner(nullptr, p.get(), "fe80::2",
                                           static_cast<udint2>(l.port.load()), zones),
            1)
      << p->err_text;
  EXPECT_EQ(std::string(p->host), "fe80::2%" + b0);  // the first name was refused
  EXPECT_EQ(zones->cache_count, 1u);
  EXPECT_EQ(std::string(zones->cache_first->zone), b0);
  comm_server_disconnect_port(p.get());

  comm_port_init(p.get());
  ASSERT_EQ(comm_server_connect_port_inner(nullptr, p.get(), "fe80::2",
                                           static_cast<udint2>(l.port.load()), zones),
            1);
  EXPECT_EQ(std::string(p->host), "fe80::2%" + b0);
  // Still one entry: a second success with the same zone adds no duplicate.
  EXPECT_EQ(zones->cache_count, 1u);
  comm_server_disconnect_port(p.get());

  // A host with its zone given is connected as it is; no cache entry.
  comm_port_init(p.get());
  // This fails although b0 is cached and would work, which shows that a zone in the host name is
  // not replaced.
  EXPECT_EQ(comm_server_connect_port_inner(nullptr, p.get(), ("fe80::2%" + a0).c_str(),
                                           static_cast<udint2>(l.port.load()), zones),
            0);
  EXPECT_EQ(p->err_code, 2003u);
  comm_zid_adapt_free(nullptr, zones);
}

TEST_F(NetnsTest, NoZoneThatWorks) {
  // With no accepts the thread publishes its port and closes the socket again; the test needs only
  // a port number.
  NsListener l(0);
  ASSERT_GT(l.port, 0);
  zid_adapt *zones = comm_zid_adapt_create(nullptr, 0, a0.c_str());
  auto p = std::unique_ptr<comm_port>(new comm_port);
  comm_port_init(p.get());
  EXPECT_EQ(comm_server_connect_port_inner(nullptr, p.get(), "fe80::2",
                                           static_cast<udint2>(l.port.load()), zones),
            0);
  EXPECT_EQ(p->err_code, 2003u);
  EXPECT_EQ(p->vio.type, static_cast<udint4>(VIO_TYPE_CLOSED));
  // A zone that failed must not enter the cache.
  EXPECT_EQ(zones->cache_count, 0u);
  comm_zid_adapt_free(nullptr, zones);
}

}  // namespace
