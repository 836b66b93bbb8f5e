// One message of 1 MiB or 16 MiB over reliable UDP (single mode, multi mode
// with BTU 8 and 32), at 0% loss directly and at 1% loss through the relay
// of the tests, against the same message over loopback TCP. The peer
// answers each message with one byte.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "bench/brief.h"
#include "tests/comm_rudp/rudp_peer.h"

namespace {

using namespace rudptest;

// Args: size in MiB, mode (1 single, 2 multi), BTU, loss in percent.
void BM_Rudp(benchmark::State &state) {
  const udint4 size = static_cast<udint4>(state.range(0)) << 20;
  const udbyte mode = static_cast<udbyte>(state.range(1));
  const udbyte btu = static_cast<udbyte>(state.range(2));
  const double loss = static_cast<double>(state.range(3)) / 100;
  // With loss, a protocol second lasts 1 ms, so that the time-outs it
  // costs stay within a run (loopback round trips are far shorter).
  vioudp_set_time_unit_ms(loss > 0 ? 1 : 1000);
  std::vector<udbyte> msg(size, 0x5A);
  EchoPeer peer(true, true);
  std::unique_ptr<Relay> relay;
  Rule rule;
  rule.drop = loss;
  if (loss > 0) relay = std::make_unique<Relay>(peer.port(), rule);
  Client cl(mode, btu);
  if (!cl.connect(relay ? relay->port() : peer.port())) {
    state.SkipWithError("connect");
    return;
  }
  std::vector<udbyte> back;
  for (auto _ : state) {
    if (!vioudp_msg_send(&cl.p, msg.data(), size) || !recv_msg(&cl.p, &back)) {
      state.SkipWithError(cl.p.err_text);
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  vioudp_set_time_unit_ms(1000);
}

void BM_Tcp(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0)) << 20;
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  listen(ls, 1);
  socklen_t sl = sizeof sa;
  getsockname(ls, reinterpret_cast<sockaddr *>(&sa), &sl);
  std::thread far([ls, size] {
    int fd = accept(ls, nullptr, nullptr);
    std::vector<udbyte> in(size);
    for (;;) {
      size_t got = 0;
      while (got < size) {
        ssize_t r = recv(fd, in.data() + got, size - got, 0);
        if (r <= 0) {
          close(fd);
          return;
        }
        got += static_cast<size_t>(r);
      }
      udbyte one = 1;
      if (send(fd, &one, 1, MSG_NOSIGNAL) != 1) break;
    }
    close(fd);
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::vector<udbyte> msg(size, 0x5A);
  for (auto _ : state) {
    size_t off = 0;
    while (off < size) {
      ssize_t r = send(fd, msg.data() + off, size - off, MSG_NOSIGNAL);
      if (r <= 0) break;
      off += static_cast<size_t>(r);
    }
    udbyte b;
    if (recv(fd, &b, 1, 0) != 1) {
      state.SkipWithError("tcp");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
  close(fd);
  far.join();
  close(ls);
}

void rudp_args(benchmark::internal::Benchmark *b) {
  b->ArgNames({"MiB", "mode", "btu", "loss"});
  for (int mib : {1, 16}) {
    if (mib > 1 && benchbrief::on()) break;  // 16 MiB with loss: seconds a run
    for (int loss : {0, 1}) {
      b->Args({mib, 1, 8, loss});
      b->Args({mib, 2, 8, loss});
      b->Args({mib, 2, 32, loss});
    }
  }
}

}  // namespace

BENCHMARK(BM_Rudp)->Apply(rudp_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tcp)->ArgName("MiB")->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
