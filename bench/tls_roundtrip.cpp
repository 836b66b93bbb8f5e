// A 32 KiB message sent and echoed back over a loopback TCP connection,
// plain and inside TLS (the library's own client and server sides, on
// certificates the openssl command makes in a temporary directory).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_inet.h"
#include "comm/comm_port.h"
#include "comm/comm_tls.h"

namespace {

constexpr size_t kMsg = 32 * 1024;

// The certificates and both TLS contexts, once.
struct tls_setup {
  // Stays empty until mkdtemp succeeds, which is how the destructor knows whether there is a
  // directory to remove.
  std::string dir;
  void *client_ctx = nullptr;
  // Becomes true only after the last step, so users of client_ctx must test it first.
  bool ok = false;
  tls_setup() {
    // With the signal ignored, a write to a connection that the peer has closed returns an error
    // instead of ending the process. This holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    // Must be a writable array, as mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/zql_bench_tls_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    // The script is found from the path of this source file, two levels up, so the benchmark needs
    // the source tree at run time.
    std::string script =
        (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/support/tls_certs.sh")
            .string();
    std::string cmd = "sh '" + script + "' '" + dir + "' bench 'bench-pw' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0 || vio_ssl_client_init("") != 1) return;
    vio_ssl_server_set_dir((dir + "/server_ssl").c_str());
    sdint4 err = 0;
    client_ctx = vio_ssl_client_startup("bench", 1, &err, (dir + "/client_plain").c_str(), "", 0);
    // The server side starts only once the client context exists; it takes its files from the
    // directory set above.
    ok = client_ctx != nullptr && vio_ssl_server_init(0, 0) == 0;
  }
  // Runs at program exit, and also after a constructor that stopped halfway. The context is closed
  // before the client library is shut down.
  ~tls_setup() {
    vio_ssl_client_close(client_ctx);
    vio_ssl_server_destroy();
    vio_ssl_client_destroy();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

tls_setup &setup() {
  // Built on the first TLS use, so a run of the plain benchmark alone makes no certificates.
  static tls_setup s;
  return s;
}

bool tcp_pair(int *client, int *server) {
  int ls = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t l = sizeof a;
  // The port is left at zero, so the system picks a free one. getsockname then writes it back into
  // a, which the connect below needs.
  if (::bind(ls, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<sockaddr *>(&a), &l) != 0) {
    ::close(ls);
    return false;
  }
  *client = ::socket(AF_INET, SOCK_STREAM, 0);
  // The listen queue completes the connection before accept is called, which lets one thread do
  // both ends.
  bool ok = ::connect(*client, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  *server = ok ? ::accept(ls, nullptr, nullptr) : -1;
  ::close(ls);
  // Without this, the tail of a message could be held back until earlier data is acknowledged, and
  // the benchmark would time that wait.
  int one = 1;
  setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return ok && *server >= 0;
}

bool send_all(vio *v, const udbyte *p, size_t n) {
  while (n > 0) {
    // A send may take only part of the data: if 20000 of 32768 bytes go out, the loop continues
    // with the other 12768.
    sdint8 r = v->send(v, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool recv_all(vio *v, udbyte *p, size_t n) {
  while (n > 0) {
    sdint8 r = v->recv(v, p, n);
    // Zero means that the peer has closed. The echo threads rely on this false to leave their
    // loops.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void round_trips(benchmark::State &state, bool tls) {
  if (tls && !setup().ok) {
    state.SkipWithError("TLS set-up failed (openssl command, libssl)");
    return;
  }
  int cfd = -1, sfd = -1;
  if (!tcp_pair(&cfd, &sfd)) {
    state.SkipWithError("no loopback connection");
    return;
  }
  vio cv{}, sv{};
  kx_vio_reset(&cv, VIO_TYPE_TCP);
  kx_vio_reset(&sv, VIO_TYPE_TCP);
  cv.sd = cfd;
  sv.sd = sfd;
  bool up = true;
  // The server side needs its own thread, since in a TLS handshake each side waits for the other.
  std::thread echo([&] {
    if (tls && vio_ssl_server_accept(&sv, 5000, 1) != 1) return;
    std::vector<udbyte> b(kMsg);
    // The message is echoed only after it has arrived in full, so both directions never carry data
    // at once.
    while (recv_all(&sv, b.data(), kMsg) && send_all(&sv, b.data(), kMsg)) {
    }
  });
  if (tls) up = vio_ssl_client_connect_host(setup().client_ctx, &cv, 5000, 1, "127.0.0.1") == 1;
  std::vector<udbyte> out(kMsg, 0x5a), in(kMsg);
  for (auto _ : state) {
    if (!up || !send_all(&cv, out.data(), kMsg) || !recv_all(&cv, in.data(), kMsg)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  // Each message crosses the connection twice, so an iteration counts 65536 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kMsg);
  // The client closes first: that ends the echo thread's pending read. Joining before it would
  // wait forever, and closing sv earlier would take it from a thread still using it.
  cv.close(&cv);
  echo.join();
  sv.close(&sv);
  if (tls) {
    vio_ssl_free(&cv);
    vio_ssl_free(&sv);
  }
}

// One echoed connection, plain or TLS, with its echo thread.
struct echo_conn {
  int cfd = -1, sfd = -1;
  vio cv{}, sv{};
  bool tls = false, up = false;
  std::thread echo;
  explicit echo_conn(bool with_tls) : tls(with_tls) {
    // On an early return up stays false and no thread is started. The set-up is tested first, so
    // its failure opens no sockets.
    if ((tls && !setup().ok) || !tcp_pair(&cfd, &sfd)) return;
    kx_vio_reset(&cv, VIO_TYPE_TCP);
    kx_vio_reset(&sv, VIO_TYPE_TCP);
    cv.sd = cfd;
    sv.sd = sfd;
    // The thread works on the members through this, so the destructor has to join it before they
    // go away.
    echo = std::thread([this] {
      if (tls && vio_ssl_server_accept(&sv, 5000, 1) != 1) return;
      std::vector<udbyte> b(kMsg);
      while (recv_all(&sv, b.data(), kMsg) && send_all(&sv, b.data(), kMsg)) {
      }
    });
    up = !tls || vio_ssl_client_connect_host(setup().client_ctx, &cv, 5000, 1, "127.0.0.1") == 1;
  }
  ~echo_conn() {
    // The same order as in round_trips, with tests for an object whose constructor returned early.
    if (cfd >= 0) cv.close(&cv);
    if (echo.joinable()) echo.join();
    if (sfd >= 0) sv.close(&sv);
    if (tls) {
      vio_ssl_free(&cv);
      vio_ssl_free(&sv);
    }
  }
  bool round_trip(const udbyte *out, udbyte *in) {
    return send_all(&cv, out, kMsg) && recv_all(&cv, in, kMsg);
  }
};

// The processor time of the process (both sides of each connection, and
// the kernel's work for them).
double cpu_now() {
  timespec t;
  // This clock adds up all threads of the process, so the echo threads' work is included.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Both connections open at once; every iteration times one round trip on
// each, back to back, the order alternating, so that both see the same
// load of the shared machine. ratio: plain time over TLS time.
void BM_RoundTripPaired(benchmark::State &state) {
  echo_conn plain(false), tls(true);
  if (!plain.up || !tls.up) {
    state.SkipWithError("no connections (loopback, openssl command, libssl)");
    return;
  }
  std::vector<udbyte> out(kMsg, 0x5a), in(kMsg);
  using clock = std::chrono::steady_clock;
  double tp = 0, tt = 0, cp = 0, ct = 0;
  bool plain_first = true;
  for (auto _ : state) {
    bool ok = true;
    for (int k = 0; k < 2; k++) {
      // With plain_first true, k = 0 takes plain and k = 1 takes tls; with it false the two are
      // swapped.
      echo_conn &c = (k == 0) == plain_first ? plain : tls;
      // Read outside the wall-clock interval, so the cost of this call does not count in the
      // elapsed time.
      const double c0 = cpu_now();
      const auto t0 = clock::now();
      // After a failure on the first connection the second is not tried, and the loop stops below.
      ok = ok && c.round_trip(out.data(), in.data());
      const double d = std::chrono::duration<double>(clock::now() - t0).count();
      (&c == &plain ? tp : tt) += d;
      (&c == &plain ? cp : ct) += cpu_now() - c0;
    }
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
    plain_first = !plain_first;
  }
  const double n = static_cast<double>(state.iterations());
  // Seconds in total become microseconds per round trip: 0.05 s over 1000 iterations gives 50.
  state.counters["plain_us"] = tp * 1e6 / n;
  state.counters["tls_us"] = tt * 1e6 / n;
  state.counters["ratio"] = tt > 0 ? tp / tt : 0;
  state.counters["plain_cpu_us"] = cp * 1e6 / n;
  state.counters["tls_cpu_us"] = ct * 1e6 / n;
}
// Real time is needed because much of a round trip is waiting or runs in the echo thread, which
// the main thread's processor time would miss.
BENCHMARK(BM_RoundTripPaired)->UseRealTime();

void BM_RoundTripPlainTcp(benchmark::State &state) { round_trips(state, false); }
void BM_RoundTripTls(benchmark::State &state) { round_trips(state, true); }

BENCHMARK(BM_RoundTripPlainTcp)->UseRealTime();
BENCHMARK(BM_RoundTripTls)->UseRealTime();

}  // namespace
