// System V IPC against a listener of the test playing the server half, in a
// key directory of its own.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/kx_le.h"
#include "comm/comm_ipc.h"
#include "knl/mem2_pool.h"
#include "os/os_time.h"
#include "support/env.h"
#include "support/temp.h"

namespace {

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override { comm_ipc_register(); }
  testsupport::TempDir dir{"ipc"};
  testsupport::EnvGuard home{"KX_HOME", dir.path};
};

std::vector<udbyte> message(udint4 len, udbyte fill) {
  std::vector<udbyte> m(len, fill);
  kx_le_put_u32(m.data() + 6, len - 64);
  return m;
}

bool recv(comm_port *p, std::vector<udbyte> *out, udint4 *len) {
  udbyte small[64];
  udbyte *buf = small;
  sdint4 ok = comm_ipc_msg_recv(nullptr, p, len, &buf, sizeof small, nullptr);
  if (ok) out->assign(buf, buf + *len);
  if (buf != small) mem_free(nullptr, buf);
  return ok;
}

// A listener serving one client: accepts and echoes messages until a
// receive fails, then frees its objects.
struct Server {
  ipc_listener l;
  std::thread th;
  std::atomic<bool> logout{false};
  std::atomic<bool> created{false};
  explicit Server(bool echo = true) {
    created = comm_ipc_listener_create(&l);
    th = std::thread([this, echo] {
      if (!created) return;
      comm_port p;
      if (!comm_ipc_listener_accept(&l, &p, 5000)) return;
      std::vector<udbyte> m;
      udint4 len = 0;
      while (echo && recv(&p, &m, &len)) comm_ipc_msg_send(&p, m.data(), len);
      logout = len == 0xFFFFFFFFu;
      comm_port_deinit(nullptr, &p);  // removes the connection's objects
    });
  }
  ~Server() {
    th.join();
    comm_ipc_listener_free(&l);
  }
};

struct Client {
  comm_port p;
  Client() {
    comm_ipc_register();
    comm_port_init_low(&p, VIO_TYPE_IPC);
  }
  ~Client() { comm_port_deinit(nullptr, &p); }
  bool connect() { return comm_server_connect_port(nullptr, &p, "", 0); }
};

TEST_F(IpcTest, KeysAndModesOfTheListener) {
  char d[1024];
  ASSERT_EQ(ipc_get_tok_dir(d, sizeof d), 0);
  EXPECT_EQ(std::string(d), dir.path);
  {
    testsupport::EnvGuard none("KX_HOME", std::nullopt);
    ASSERT_EQ(ipc_get_tok_dir(d, sizeof d), 0);
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(d), std::string(cwd) + "/");
  }
  ipc_listener l;
  ASSERT_TRUE(comm_ipc_listener_create(&l));
  struct C {
    int project;
    bool segment;
  };
  for (const C &c : {C{1, true}, C{2, false}, C{3, false}, C{4, false}}) {
    key_t k = ftok(dir.c_str(), c.project);
    if (c.segment) {
      int id = shmget(k, 0, 0);
      ASSERT_GE(id, 0);
      shmid_ds ds;
      ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
      EXPECT_EQ(ds.shm_segsz, 32768u);
      EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    } else {
      int id = semget(k, 1, 0);
      ASSERT_GE(id, 0) << c.project;
      semid_ds ds;
      ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
      EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
      EXPECT_EQ(semctl(id, 0, GETVAL), c.project == 4 ? 1 : 0);  // the mutex starts free
    }
  }
  comm_ipc_listener_free(&l);
  EXPECT_LT(semget(ftok(dir.c_str(), 4), 1, 0), 0);
  EXPECT_LT(shmget(ftok(dir.c_str(), 1), 0, 0), 0);
}

// Messages up to the segment's size go whole; one byte more sends the
// header alone with body length -1, which the server reads as the logout.
TEST_F(IpcTest, MessagesAndTheLogout) {
  Server srv;
  ASSERT_TRUE(srv.created);
  Client cl;
  ASSERT_TRUE(cl.connect());
  EXPECT_EQ(cl.p.vio.type, static_cast<udint4>(VIO_TYPE_IPC));
  EXPECT_EQ(comm_ipc_info(&cl.p)->peer_pid, static_cast<sdint4>(getpid()));
  for (udint4 len : {64u, 65u, 100000u, COMM_IPC_MSG_MAX}) {
    auto m = message(len, static_cast<udbyte>(len));
    ASSERT_TRUE(comm_ipc_msg_send(&cl.p, m.data(), len));
    std::vector<udbyte> back;
    udint4 got = 0;
    ASSERT_TRUE(recv(&cl.p, &back, &got));
    EXPECT_EQ(got, len);
    EXPECT_TRUE(back == m);
  }
  auto big = message(64, 7);
  kx_le_put_u32(big.data() + 6, COMM_IPC_MSG_MAX + 1 - 64);
  EXPECT_FALSE(comm_ipc_msg_send(&cl.p, big.data(), COMM_IPC_MSG_MAX + 1));
  EXPECT_EQ(kx_le_get_u32(big.data() + 6), COMM_IPC_MSG_MAX + 1 - 64);  // caller's header kept
  srv.th.join();
  srv.th = std::thread([] {});
  EXPECT_TRUE(srv.logout);
  // The server's deinit removed the connection's segment.
  EXPECT_LT(shmget(comm_ipc_info(&cl.p)->shm_key, 0, 0), 0);
}

TEST_F(IpcTest, ConnectFailures) {
  // No listener: 0, nothing held.
  {
    Client cl;
    EXPECT_FALSE(cl.connect());
    EXPECT_EQ(comm_ipc_info(&cl.p)->shm_addr, nullptr);
  }
  // A refused registration leaves the listener mutex free.
  {
    ipc_listener l;
    ASSERT_TRUE(comm_ipc_listener_create(&l));
    std::thread refuse([&] {
      ipc_sema_p(&l.write_sem);
      sdint4 no = -1;
      memcpy(l.shm.shm_addr, &no, 4);
      ipc_sema_v(&l.read_sem);
    });
    Client cl;
    EXPECT_FALSE(cl.connect());
    refuse.join();
    EXPECT_EQ(comm_ipc_info(&cl.p)->peer_pid, -1);
    EXPECT_EQ(ipc_sema_get_val(&l.mutex), 1);
    comm_ipc_listener_free(&l);
  }
  // Listener objects that another user owns, or that others may reach,
  // are not used.
  struct C {
    int project;
    bool segment;
    bool foreign_owner;  // else a loose mode
  };
  const C cases[] = {{4, false, true}, {2, false, false}, {1, true, true}, {1, true, false}};
  for (const C &c : cases) {
    SCOPED_TRACE(c.project);
    ipc_listener l;
    ASSERT_TRUE(comm_ipc_listener_create(&l));
    key_t k = ftok(dir.c_str(), c.project);
    if (c.segment) {
      int id = shmget(k, 0, 0);
      shmid_ds ds;
      shmctl(id, IPC_STAT, &ds);
      if (c.foreign_owner)
        ds.shm_perm.uid = 4242;
      else
        ds.shm_perm.mode = 0666;
      ASSERT_EQ(shmctl(id, IPC_SET, &ds), 0);
    } else {
      int id = semget(k, 1, 0);
      semid_ds ds;
      semctl(id, 0, IPC_STAT, &ds);
      if (c.foreign_owner)
        ds.sem_perm.uid = 4242;
      else
        ds.sem_perm.mode = 0666;
      ASSERT_EQ(semctl(id, 0, IPC_SET, &ds), 0);
    }
    Client cl;
    if (geteuid() == 0 || !c.foreign_owner) {
      EXPECT_FALSE(cl.connect());
    }
    EXPECT_EQ(comm_ipc_info(&cl.p)->shm_addr, nullptr);
    comm_ipc_listener_free(&l);
  }
}

TEST_F(IpcTest, ReceiveRefusals) {
  // A port whose segment and semaphore the test holds.
  Client cl;
  ipc_info *info = comm_ipc_info(&cl.p);
  ipc_info seg;
  ipc_info_init(&seg);
  ASSERT_EQ(ipc_info_create(&seg, 200, COMM_IPC_MSG_MAX, 1), 0);
  ASSERT_EQ(ipc_info_attach(&seg), 0);
  ASSERT_TRUE(ipc_sema_create(&seg.read_sem, 201, 1));
  seg.write_sem = {-1, -1};
  *info = seg;
  auto *shm = static_cast<udbyte *>(info->shm_addr);
  std::vector<udbyte> got;
  udint4 len = 0;
  // A body length beyond the segment.
  kx_le_put_u32(shm + 6, COMM_IPC_MSG_MAX - 63);
  ipc_sema_v(&info->read_sem);
  EXPECT_FALSE(recv(&cl.p, &got, &len));
  EXPECT_EQ(len, 0u);
  // Exactly the segment is taken.
  kx_le_put_u32(shm + 6, COMM_IPC_MSG_MAX - 64);
  ipc_sema_v(&info->read_sem);
  EXPECT_TRUE(recv(&cl.p, &got, &len));
  EXPECT_EQ(len, COMM_IPC_MSG_MAX);
  // Woken after the port was closed: back to IPC, no message.
  cl.p.vio.type = VIO_TYPE_CLOSED;
  ipc_sema_v(&info->read_sem);
  EXPECT_FALSE(recv(&cl.p, &got, &len));
  EXPECT_EQ(cl.p.vio.type, static_cast<udint4>(VIO_TYPE_IPC));
  // A receive with a deadline gives up.
  cl.p.recv_deadline_us = kx_get_usec_tick_count() + 20000;
  EXPECT_FALSE(recv(&cl.p, &got, &len));
  cl.p.recv_deadline_us = 0;
  ipc_info_deinit(info);
}

}  // namespace
