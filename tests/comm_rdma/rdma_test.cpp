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
#include "knl/rt_memobj.h"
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

// Hooks 6 to 9 of a host that serves AP ports and sends from its own
// objects: the memory object of the AP kinds counts its blocks, the first
// message is written (or a buffer of the hook's own given) by hook 7, and
// hook 9 keeps what it was handed.
struct ap_host {
  sdint4 first_msg_result = 0;
  bool own_buffer = false;
  bool memobj = true;
  sdint4 asked_kind = -1;
  int blocks = 0;
  comm_port *port = nullptr;
  std::string msg;
  std::vector<void *> released;
  void *released_mem = nullptr;
};
ap_host g_ap;
int g_backing;

void *ap_alloc(void *, void *, size_t size, const char *, sdint4) {
  g_ap.blocks++;
  return os_malloc(size);
}
void ap_free(void *, void *, void *block) {
  g_ap.blocks--;
  os_free(block);
}
rt_memobj g_ap_mo = [] {
  rt_memobj mo{};
  mo.alloc = ap_alloc;
  mo.free = ap_free;
  mo.backing = &g_backing;
  return mo;
}();

void release_obj(void *mem, void *object) {
  g_ap.released.push_back(object);
  g_ap.released_mem = mem;
}
sdint4 first_msg(void *, sdint4, comm_port *, udbyte **buffer, udint4 capacity, udint4 *len) {
  EXPECT_EQ(capacity, 1024u);
  const char text[] = "first message";
  if (g_ap.own_buffer) *buffer = static_cast<udbyte *>(os_malloc(4096));
  memcpy(*buffer, text, sizeof text - 1);
  *len = sizeof text - 1;
  return g_ap.first_msg_result;
}
rt_memobj *ap_memobj(sdint4 kind) {
  g_ap.asked_kind = kind;
  return g_ap.memobj ? &g_ap_mo : nullptr;
}
void ap_conn(void *, udbyte *msg, udint4 len, comm_port *port, const char *, sdint4) {
  g_ap.msg.assign(reinterpret_cast<const char *>(msg), len);
  g_ap.port = port;
}

void hooks_with_ap(bool on) {
  comm_dll_hook_init(nullptr, nullptr, reinterpret_cast<comm_hook_fn>(mal_state),
                     reinterpret_cast<comm_hook_fn>(take_mal),
                     reinterpret_cast<comm_hook_fn>(take_port),
                     on ? reinterpret_cast<comm_hook_fn>(release_obj) : nullptr,
                     on ? reinterpret_cast<comm_hook_fn>(first_msg) : nullptr,
                     on ? reinterpret_cast<comm_hook_fn>(ap_memobj) : nullptr,
                     on ? reinterpret_cast<comm_hook_fn>(ap_conn) : nullptr);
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

// A listener of an AP kind makes its port from the kind's memory object and
// hands it over with the first message that hook 7 gave, freeing a buffer
// the hook supplied; a failed first message or a missing memory object
// makes no port, releases the port's block and disconnects.
TEST_F(RdmaTest, ApPortsOfTheirKind) {
  hooks_with_ap(true);
  struct C {
    udint2 port;
    sdint4 kind;
    sdint4 result;
    bool own_buffer;
    bool memobj;
    bool made;
  };
  for (const C &k : {C{7010, 2, 0, false, true, true}, C{7011, 6, 0, true, true, true},
                     C{7012, 3, -1, false, true, false}, C{7013, 4, 0, false, false, false}}) {
    SCOPED_TRACE(k.port);
    g_ap = ap_host{};
    g_ap.first_msg_result = k.result;
    g_ap.own_buffer = k.own_buffer;
    g_ap.memobj = k.memobj;
    listen(k.port, k.kind);
    comm_port cl;
    const bool connected = connect(&cl, k.port);
    settle();
    EXPECT_EQ(g_ap.asked_kind, k.kind);
    EXPECT_EQ(wait_port(), nullptr);  // never a plain client port
    if (k.made) {
      ASSERT_TRUE(connected);
      ASSERT_NE(g_ap.port, nullptr);
      EXPECT_EQ(g_ap.msg, "first message");
      EXPECT_EQ(g_ap.blocks, 1);
      // The port handed over carries the connection.
      const char text[] = "next";
      ASSERT_EQ(cl.vio.send(&cl.vio, text, 4), 4);
      char buf[64];
      ASSERT_EQ(g_ap.port->vio.recv(&g_ap.port->vio, buf, sizeof buf), 4);
      EXPECT_EQ(std::string(buf, 4), "next");
      g_ap.port->vio.close(&g_ap.port->vio);
      settle();
      comm_port_deinit(nullptr, g_ap.port);
      rt_memobj_release(nullptr, &g_ap_mo, g_ap.port);
    } else {
      EXPECT_EQ(g_ap.port, nullptr);
    }
    EXPECT_EQ(g_ap.blocks, 0);
    cl.vio.close(&cl.vio);
    settle();
    comm_port_deinit(nullptr, &cl);
    TearDown();
    l_ = nullptr;
  }
  hooks_with_ap(false);
}

// Objects of a host's send buffer (flag 1) come back through hook 6 with
// the memory object given: cq_mod at a time after each completion wait,
// the rest when the connection is released; an object of flag 0 is never
// handed back.
TEST_F(RdmaTest, SendObjectsComeBackAfterTheirCompletion) {
  hooks_with_ap(true);
  g_ap = ap_host{};
  g_mal_state = 0;
  listen(7014, 0, true);
  comm_port cl;
  ASSERT_TRUE(connect(&cl, 7014));
  comm_port *sv = wait_port();
  ASSERT_NE(sv, nullptr);
  static udbyte objects[229];
  int mem_tag = 0;
  udbyte b[16] = {};
  auto send = [&](int i) {
    comm_rdma_send_mr_set(&mem_tag, sv, nullptr, &objects[i], i == 5 ? 0 : 1);
    ASSERT_EQ(sv->vio.send(&sv->vio, b, sizeof b), 16);
  };
  for (int i = 0; i < 128; i++) send(i);
  EXPECT_TRUE(g_ap.released.empty());
  send(128);  // waits for the completion of the first 100
  std::vector<void *> want;
  for (int i = 0; i < 100; i++)
    if (i != 5) want.push_back(&objects[i]);
  EXPECT_EQ(g_ap.released, want);
  EXPECT_EQ(g_ap.released_mem, &mem_tag);
  for (int i = 129; i < 229; i++) send(i);
  for (int i = 100; i < 200; i++) want.push_back(&objects[i]);
  EXPECT_EQ(g_ap.released, want);
  comm_rdma_send_mr_reset(sv);
  EXPECT_EQ(sv->vio.rdma_send_obj, nullptr);
  ASSERT_EQ(sv->vio.send(&sv->vio, b, sizeof b), 16);  // no object
  cl.vio.close(&cl.vio);
  settle();
  comm_port_deinit(nullptr, &cl);
  free_port(sv);
  for (int i = 200; i < 229; i++) want.push_back(&objects[i]);
  EXPECT_EQ(g_ap.released, want);
  // The hook table changes only while no listener reads it.
  TearDown();
  l_ = nullptr;
  hooks_with_ap(false);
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
