// Inter-server messages: enveloping and un-enveloping a 64 KiB message
// against the same sum and XOR passes written by hand, and a 1 KiB message
// built, enveloped, sent, received and parsed over loopback UDP against a
// raw sendto/recvfrom of the same bytes. Both sides of each pair are timed
// back to back in every iteration (time_paired.h); the ratio counter is
// reference time / ours.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "cfg_dll/nmsg.h"
#include "time_paired.h"

namespace {

// The largest body the 16-bit envelope offset allows with a 64 KiB total.
constexpr udint4 kEnd = 65536 - 6;

__attribute__((noinline)) udbyte hand_sum(const udbyte *p, size_t n) {
  udint4 s = 0;
  for (size_t i = 0; i < n; i++) s += p[i];
  return (udbyte)s;
}

__attribute__((noinline)) void hand_xor(udbyte *p, size_t n, udbyte c) {
  for (size_t i = 0; i < n; i++) p[i] ^= c;
}

void BM_Envelope64K(benchmark::State &st) {
  std::vector<udbyte> ours(65536), ref(65536);
  for (size_t i = 0; i < ours.size(); i++) ours[i] = ref[i] = (udbyte)(i * 131 + 7);
  nmsg_udp_fill_msg_header(ours.data(), 3, 1, "bench");
  nmsg_udp_fill_msg_header(ref.data(), 3, 1, "bench");
  timebench::run_paired(
      st,
      [&](size_t) {
        udint4 n = nmsg_udp_envelope(ours.data(), kEnd, 0, nullptr, nullptr, 0, 0, nullptr);
        benchmark::DoNotOptimize(nmsg_udp_unenvelope(ours.data(), n));
      },
      [&](size_t) {
        // The same steps by hand: sum then XOR to send, XOR then sum to receive.
        udbyte c = hand_sum(ref.data() + 5, 65536 - 5);
        ref[4] = c;
        hand_xor(ref.data() + 5, 65536 - 5, c);
        hand_xor(ref.data() + 5, 65536 - 5, ref[4]);
        benchmark::DoNotOptimize(hand_sum(ref.data() + 5, 65536 - 5) == ref[4]);
      });
  st.SetBytesProcessed((int64_t)st.iterations() * timebench::kBatch * 65536);
}
BENCHMARK(BM_Envelope64K)->Unit(benchmark::kMicrosecond);

struct UdpPair {
  int a = -1, b = -1;
  sockaddr_in to{};
  UdpPair() {
    a = socket(AF_INET, SOCK_DGRAM, 0);
    b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(a, (sockaddr *)&any, sizeof any);
    bind(b, (sockaddr *)&any, sizeof any);
    socklen_t l = sizeof to;
    getsockname(b, (sockaddr *)&to, &l);
  }
  ~UdpPair() {
    close(a);
    close(b);
  }
};

void BM_Udp1K(benchmark::State &st) {
  UdpPair u;
  sockaddr_storage peers[1];
  {
    sockaddr_in me{};
    socklen_t l = sizeof me;
    getsockname(u.a, (sockaddr *)&me, &l);
    memcpy(&peers[0], &me, sizeof me);
  }
  std::string log(950, 'L');
  std::vector<udbyte> msg(2048), in(2048), raw(2048), raw_in(2048);
  udint4 wire_len = nmsg_udp_envelope(
      msg.data(), nmsg_udp_fill_log_info(msg.data(), 209, 1, "svr", "inst1", log.c_str()), 0,
      nullptr, nullptr, 0, 0, nullptr);
  memcpy(raw.data(), msg.data(), wire_len);
  char inst[17], text[1024];
  timebench::run_paired(
      st,
      [&](size_t) {
        udint4 end = nmsg_udp_fill_log_info(msg.data(), 209, 1, "svr", "inst1", log.c_str());
        udint4 n = nmsg_udp_envelope(msg.data(), end, 0, nullptr, nullptr, 0, 0, nullptr);
        sendto(u.a, msg.data(), n, 0, (sockaddr *)&u.to, sizeof u.to);
        sockaddr_storage from;
        socklen_t fl = sizeof from;
        ssize_t got = recvfrom(u.b, in.data(), in.size(), 0, (sockaddr *)&from, &fl);
        if (got < 5 || nmsg_udp_sender_check((sockaddr *)&from, fl, peers, 1) != 0 ||
            nmsg_udp_unenvelope(in.data(), (udint4)got) != 0)
          st.SkipWithError("receive failed");
        udint2 l;
        benchmark::DoNotOptimize(
            nmsg_udp_get_log_info(in.data(), (udint4)got, inst, text, sizeof text, &l));
      },
      [&](size_t) {
        sendto(u.a, raw.data(), wire_len, 0, (sockaddr *)&u.to, sizeof u.to);
        sockaddr_storage from;
        socklen_t fl = sizeof from;
        benchmark::DoNotOptimize(
            recvfrom(u.b, raw_in.data(), raw_in.size(), 0, (sockaddr *)&from, &fl));
      });
}
BENCHMARK(BM_Udp1K)->Unit(benchmark::kMicrosecond);

}  // namespace
