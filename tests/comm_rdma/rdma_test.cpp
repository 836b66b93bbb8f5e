// RDMA against the stand-in libibverbs and librdmacm of tools/rdma_standin
// (this machine has no RDMA device): connects through listeners of this
// process, the block split with its immediates, the batched send window,
// refusals.
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <infiniband/verbs.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_rdma.h"
#include "os/os_mem.h"
#include "support/env.h"
#include "tools/rdma_standin/standin.h"
#include "zql/src/core/zql_init.h"
#include "zql/zql.h"

namespace {

std::mutex g_mu;
std::vector<comm_port *> g_ports;  // handed over by the listeners
std::atomic<sdint4> g_mal_state{0};

void take_port(sdint4, sdint4, comm_port *p) {
  std::lock_guard<std::mutex> g(g_mu);
  g_ports.push_back(p);
}
void take_mal(comm_port *p) { take_port(0, 0, p); }
sdint4 mal_state() { return g_mal_state; }

comm_port *wait_port() {
  for (int i = 0; i < 200; i++) {
    {
      std::lock_guard<std::mutex> g(g_mu);
      if (!g_ports.empty()) {
        comm_port *p = g_ports.back();
        g_ports.pop_back();
        return p;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

// The manager's events of a disconnect are taken by their threads before
// the identifiers go.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

void free_port(comm_port *p) {
  p->vio.close(&p->vio);
  settle();
  comm_port_deinit(nullptr, p);
  os_free(p);
}

// Threads of this process whose name starts with prefix (names are cut to
// 15 characters).
int threads_named(const std::string &prefix) {
  int n = 0;
  DIR *d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(f, name);
    if (name.compare(0, prefix.size(), prefix) == 0) n++;
  }
  closedir(d);
  return n;
}

template <typename F>
F standin(const char *name) {
  return reinterpret_cast<F>(dlsym(comm_rdma_funs_get()->verbs_lib, name));
}

class RdmaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("KX_HOME", ZQL_BINARY_DIR "/rdma_standin", 1);
    comm_dll_hook_init(nullptr, nullptr, reinterpret_cast<comm_hook_fn>(mal_state),
                       reinterpret_cast<comm_hook_fn>(take_mal),
                       reinterpret_cast<comm_hook_fn>(take_port), nullptr, nullptr, nullptr,
                       nullptr);
    comm_rdma_init(nullptr, 128, 512, 100);
    comm_rdma_register();
    ASSERT_TRUE(comm_rdma_load_libs());
    ASSERT_NE(dlsym(comm_rdma_funs_get()->verbs_lib, "standin_sends"), nullptr)
        << "the stand-in must be loaded, not a real libibverbs";
  }
  void listen(udint2 port, sdint4 kind, bool mal = false) {
    ASSERT_TRUE(comm_rdma_create_listener(nullptr, port, kind, &l_));
    if (mal)
      comm_rdma_create_mal_listener_thread(l_);
    else
      comm_rdma_create_listener_thread(l_);
  }
  void TearDown() override {
    if (l_ != nullptr) {
      comm_rdma_exit_lsnr_thread(l_);
      comm_rdma_close_listener(nullptr, l_);
    }
  }
  bool connect(comm_port *p, udint2 port) {
    comm_port_init_low(p, VIO_TYPE_RDMA);
    p->connect_timeout = 300;
    return comm_server_connect_port(nullptr, p, "127.0.0.1", port);
  }
  comm_rdma_listener *l_ = nullptr;
};

// 70,000 bytes go as 29,696 + 29,696 + 10,608, each with its length as a
// big-endian immediate, and arrive whole; the client has the small sizes and
// receive buffers without remote write.
TEST_F(RdmaTest, BlocksAndImmediates) {
  listen(7001, 0);
  comm_port cl;
  ASSERT_TRUE(connect(&cl, 7001));
  comm_port *sv = wait_port();
  ASSERT_NE(sv, nullptr);
  comm_rdma_sizes sz;
  comm_rdma_conn_sizes(static_cast<comm_rdma_conn *>(cl.vio.rdma_conn), &sz);
  EXPECT_EQ(sz.max_send_wr, 1u);
  EXPECT_EQ(sz.cq_mod, 1u);
  EXPECT_EQ(sz.max_recv_wr, 16u);
  EXPECT_EQ(sz.mblk_size, 29696u);
  EXPECT_EQ(standin<int (*)()>("standin_last_access")(), IBV_ACCESS_LOCAL_WRITE);

  standin<void (*)()>("standin_clear_sends")();
  std::vector<udbyte> msg(70000);
  for (size_t i = 0; i < msg.size(); i++) msg[i] = static_cast<udbyte>(i * 7);
  ASSERT_EQ(cl.vio.send(&cl.vio, msg.data(), msg.size()), 70000);
  standin_send s[8];
  ASSERT_EQ(standin<size_t (*)(standin_send *, size_t)>("standin_sends")(s, 8), 3u);
  const udint4 want[3] = {29696, 29696, 10608};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(s[i].length, want[i]);
    EXPECT_EQ(s[i].imm, htonl(want[i]));
    const udbyte *b = reinterpret_cast<const udbyte *>(&s[i].imm);
    EXPECT_EQ((udint4(b[0]) << 24) | (udint4(b[1]) << 16) | (udint4(b[2]) << 8) | b[3], want[i]);
    EXPECT_TRUE(s[i].signaled);
  }
  // The server reads it back in pieces smaller than a block.
  std::vector<udbyte> got;
  udbyte buf[4096];
  while (got.size() < msg.size()) {
    sdint8 n = sv->vio.recv(&sv->vio, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_TRUE(got == msg);
  char host[VIO_PEER_HOST_SIZE] = "";
  udint2 pp = 0;
  EXPECT_EQ(cl.vio.peer_addr(&cl.vio, host, &pp, 0), 0);
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_EQ(pp, 7001);
  // Closing twice gives 0 both times.
  EXPECT_EQ(cl.vio.close(&cl.vio), 0);
  EXPECT_EQ(cl.vio.close(&cl.vio), 0);
  settle();
  comm_port_deinit(nullptr, &cl);
  free_port(sv);
}

// A MAL connection takes the context's sizes; with cq_mod 100 and 128
// sends in flight the first completion wait comes before the 129th send.
TEST_F(RdmaTest, BatchedSendsOfMalConnections) {
  g_mal_state = 0;
  listen(7002, 0, true);
  comm_port cl;
  ASSERT_TRUE(connect(&cl, 7002));
  comm_port *sv = wait_port();
  ASSERT_NE(sv, nullptr);
  auto *c = static_cast<comm_rdma_conn *>(sv->vio.rdma_conn);
  comm_rdma_sizes sz;
  comm_rdma_conn_sizes(c, &sz);
  EXPECT_EQ(sz.max_send_wr, 128u);
  EXPECT_EQ(sz.max_recv_wr, 512u);
  EXPECT_EQ(sz.cq_mod, 100u);
  standin<void (*)()>("standin_clear_sends")();
  udbyte b[16] = {};
  for (int i = 0; i < 128; i++) ASSERT_EQ(sv->vio.send(&sv->vio, b, sizeof b), 16);
  EXPECT_EQ(comm_rdma_conn_acks(c), 0u);
  ASSERT_EQ(sv->vio.send(&sv->vio, b, sizeof b), 16);  // the 129th
  EXPECT_EQ(comm_rdma_conn_acks(c), 1u);
  for (int i = 0; i < 99; i++) ASSERT_EQ(sv->vio.send(&sv->vio, b, sizeof b), 16);
  EXPECT_EQ(comm_rdma_conn_acks(c), 1u);
  ASSERT_EQ(sv->vio.send(&sv->vio, b, sizeof b), 16);  // the 229th
  EXPECT_EQ(comm_rdma_conn_acks(c), 2u);
  standin_send s[300];
  size_t n = standin<size_t (*)(standin_send *, size_t)>("standin_sends")(s, 300);
  ASSERT_EQ(n, 229u);
  for (size_t i = 0; i < n; i++) EXPECT_EQ(s[i].signaled, (i + 1) % 100 == 0) << i;
  cl.vio.close(&cl.vio);
  settle();
  comm_port_deinit(nullptr, &cl);
  free_port(sv);
}

TEST_F(RdmaTest, Refusals) {
  // Nobody listens: the manager's error event ends the connect with 0.
  {
    comm_port cl;
    EXPECT_FALSE(connect(&cl, 7999));
    EXPECT_EQ(cl.vio.type, static_cast<udint4>(VIO_TYPE_CLOSED));
    comm_port_deinit(nullptr, &cl);
  }
  // A listener of kind 1 or 7 makes no port; a MAL listener whose state is
  // other than 0 or 3 takes no connection (its connect times out).
  struct C {
    udint2 port;
    sdint4 kind;
    bool mal;
    sdint4 state;
  };
  for (const C &k : {C{7003, 1, false, 0}, C{7004, 7, false, 0}, C{7005, 0, true, 1}}) {
    SCOPED_TRACE(k.port);
    g_mal_state = k.state;
    listen(k.port, k.kind, k.mal);
    comm_port cl;
    connect(&cl, k.port);
    EXPECT_EQ(wait_port(), nullptr);
    settle();
    comm_port_deinit(nullptr, &cl);
    TearDown();
    l_ = nullptr;
  }
  g_mal_state = 0;
  // A second device in the same process is refused.
  listen(7006, 0);
  auto set_device =
      reinterpret_cast<void (*)(int)>(dlsym(comm_rdma_funs_get()->cm_lib, "standin_set_device"));
  ASSERT_NE(set_device, nullptr);
  set_device(1);
  comm_port cl;
  EXPECT_FALSE(connect(&cl, 7006));
  set_device(0);
  comm_port_deinit(nullptr, &cl);
}

// The library's last shut-down ends the connection thread and the
// listeners still running (and releases what they hold of rdma-core before
// the libraries go); after a new start-up RDMA connects again.
TEST_F(RdmaTest, ShutDownEndsTheThreads) {
  auto count = [] {
    return threads_named("comm_rdma_serve") + threads_named("comm_rdma_liste") +
           threads_named("comm_rdma_mal_l");
  };
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ASSERT_EQ(zql_init(), 0);
    comm_rdma_listener *mal = nullptr;
    ASSERT_TRUE(comm_rdma_create_listener(nullptr, 7008, 0, &mal));
    comm_rdma_create_mal_listener_thread(mal);
    listen(7007, 0);
    comm_port cl;
    ASSERT_TRUE(connect(&cl, 7007));
    comm_port *sv = wait_port();
    ASSERT_NE(sv, nullptr);
    EXPECT_EQ(threads_named("comm_rdma_serve"), 1);
    EXPECT_EQ(count(), 3);
    cl.vio.close(&cl.vio);
    settle();
    comm_port_deinit(nullptr, &cl);
    free_port(sv);
    while (zql_init_count() > 0) zql_deinit();
    EXPECT_EQ(count(), 0);
    // The host still ends and frees its listeners afterwards.
    comm_rdma_exit_lsnr_thread(mal);
    comm_rdma_close_listener(nullptr, mal);
    TearDown();
    l_ = nullptr;
  }
  // What the suite's other tests expect of the context.
  comm_rdma_init(nullptr, 128, 512, 100);
  ASSERT_TRUE(comm_rdma_load_libs());
}

}  // namespace
