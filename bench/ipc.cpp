// A 64 KiB round trip over System V IPC (the message into the segment and
// back) against the same round trip over a Unix stream socket pair.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/kx_le.h"
#include "comm/comm_ipc.h"

namespace {

// Both benchmarks start a server thread that echoes each 64 KiB message, and time the client's
// send and receive with one message in flight. The client ends the echo loop first, then joins the
// thread, and only then frees what the thread was using.
constexpr udint4 kLen = 65536;

void BM_Ipc(benchmark::State &state) {
  char dir[] = "/tmp/zql_bench_ipc_XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  // Set before the listener is made and the client connects, so both run under the same directory.
  setenv("KX_HOME", dir, 1);
  ipc_listener l;
  if (!comm_ipc_listener_create(&l)) {
    state.SkipWithError("listener");
    rmdir(dir);
    return;
  }
  std::thread srv([&l] {
    comm_port p;
    // A failed accept ends the thread, so the join below can return though no client was served.
    if (!comm_ipc_listener_accept(&l, &p, 5000)) return;
    std::vector<udbyte> buf(kLen + 4);
    udbyte *b = buf.data();
    udint4 len = 0;
    while (comm_ipc_msg_recv(nullptr, &p, &len, &b, kLen, nullptr)) comm_ipc_msg_send(&p, b, len);
    comm_port_deinit(nullptr, &p);
  });
  comm_ipc_register();
  comm_port c;
  comm_port_init_low(&c, VIO_TYPE_IPC);
  if (!comm_server_connect_port(nullptr, &c, "", 0)) {
    state.SkipWithError("connect");
  } else {
    std::vector<udbyte> msg(kLen, 0x11), in(kLen + 4);
    // Overwrites the filler at offset 6 with 65536 - 64 = 65472, stored as C0 FF 00 00.
    kx_le_put_u32(msg.data() + 6, kLen - 64);
    udbyte *b = in.data();
    udint4 len = 0;
    for (auto _ : state) {
      if (!comm_ipc_msg_send(&c, msg.data(), kLen) ||
          !comm_ipc_msg_recv(nullptr, &c, &len, &b, kLen, nullptr)) {
        state.SkipWithError("round trip");
        break;
      }
    }
    // Also reached after a failed round trip. It must precede the join, as the server leaves its
    // loop only when a receive fails.
    std::vector<udbyte> bye(64, 0);
    comm_ipc_msg_send(&c, bye.data(), COMM_IPC_MSG_MAX + 1);  // the logout ends the server
  }
  srv.join();
  comm_port_deinit(nullptr, &c);
  comm_ipc_listener_free(&l);
  unsetenv("KX_HOME");
  rmdir(dir);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kLen);
}

// Loops because a stream socket may move only part: if 40000 of 65536 bytes go first, 25536
// remain. A closed peer or an error gives false, and MSG_NOSIGNAL keeps a send to a closed peer
// from raising SIGPIPE.
bool move_all(int fd, udbyte *p, size_t n, bool out) {
  while (n > 0) {
    ssize_t r = out ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void BM_UnixSocket(benchmark::State &state) {
  int sv[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
  std::thread srv([fd = sv[1]] {
    std::vector<udbyte> b(kLen);
    while (move_all(fd, b.data(), kLen, false) && move_all(fd, b.data(), kLen, true)) {
    }
  });
  std::vector<udbyte> msg(kLen, 0x11), in(kLen);
  for (auto _ : state) {
    if (!move_all(sv[0], msg.data(), kLen, true) || !move_all(sv[0], in.data(), kLen, false)) {
      state.SkipWithError("round trip");
      break;
    }
  }
  // Makes the server's blocked recv return 0, which ends its loop; the descriptors stay open until
  // the thread is joined.
  shutdown(sv[0], SHUT_RDWR);
  srv.join();
  close(sv[0]);
  close(sv[1]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kLen);
}

}  // namespace

BENCHMARK(BM_Ipc)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UnixSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();
