// Framed round trips over loopback TCP (plain, zlib, snappy,
// AES-256-CBC with SHA-256) against the same work done by hand: zlib,
// snappy and EVP called directly on the same body, and the bytes moved with
// raw send()/recv() on the same kind of socket pair. The ratio is the cost
// of the framing itself. From 32 KiB up both sides run in every iteration
// (BM_Paired), with the page faults of each; BM_Paired_fresh is the same
// for the first messages of a process (run it alone: one process a case).
// Also the CRC-32 tail against zlib's crc32.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "base/kx_le.h"
#include "base/utl_crc.h"
#include "comm/comm_msg.h"
#include "comm/comm_port.h"
#include "crypto/cyt.h"
#include "knl/mem2_pool.h"
#include "pub/cpr.h"

namespace {

using bytes = std::vector<udbyte>;

bool read_all(int fd, void *p, size_t n) {
  char *c = static_cast<char *>(p);
  while (n > 0) {
    ssize_t r = recv(fd, c, n, 0);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

void tcp_pair(int *a, int *b) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof sa;
  bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  listen(l, 1);
  getsockname(l, reinterpret_cast<sockaddr *>(&sa), &n);
  *a = socket(AF_INET, SOCK_STREAM, 0);
  connect(*a, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
  *b = accept(l, nullptr, nullptr);
  close(l);
  int one = 1;
  setsockopt(*a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(*b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A text-like body: compressible, not trivial.
bytes make_msg(udint4 body) {
  bytes m(size_t{64} + body + 4, 0);
  static const char words[] =
      "select name, amount from ledger where account = ? and posted > ? order by 2; ";
  for (udint4 i = 0; i < body; i++)
    m[64 + i] = static_cast<udbyte>(words[(i * 7 + i / 61) % (sizeof words - 1)]);
  m[4] = 7;
  memcpy(m.data() + 6, &body, 4);
  return m;
}

enum Kind { kPlain, kZlib, kSnappy, kAes };

struct Lib {
  // zlib, snappy and libcrypto, called directly.
  int (*compress2)(udbyte *, unsigned long *, const udbyte *, unsigned long, int) = nullptr;
  int (*uncompress)(udbyte *, unsigned long *, const udbyte *, unsigned long) = nullptr;
  unsigned long (*crc32)(unsigned long, const udbyte *, unsigned) = nullptr;
  unsigned long (*compress_bound)(unsigned long) = nullptr;
  int (*snappy_compress)(const char *, size_t, char *, size_t *) = nullptr;
  int (*snappy_uncompress)(const char *, size_t, char *, size_t *) = nullptr;
  size_t (*snappy_max)(size_t) = nullptr;
  void *(*ctx_new)() = nullptr;
  void (*ctx_free)(void *) = nullptr;
  const void *(*aes)() = nullptr;
  const void *(*sha256)() = nullptr;
  int (*enc_init)(void *, const void *, void *, const udbyte *, const udbyte *) = nullptr;
  int (*enc_update)(void *, udbyte *, int *, const udbyte *, int) = nullptr;
  int (*enc_final)(void *, udbyte *, int *) = nullptr;
  int (*dec_init)(void *, const void *, void *, const udbyte *, const udbyte *) = nullptr;
  int (*dec_update)(void *, udbyte *, int *, const udbyte *, int) = nullptr;
  int (*dec_final)(void *, udbyte *, int *) = nullptr;
  int (*digest)(const void *, size_t, udbyte *, unsigned *, const void *, void *) = nullptr;
  Lib() {
    void *z = dlopen("libz.so.1", RTLD_NOW);
    void *s = dlopen("libsnappy.so.1", RTLD_NOW);
    void *c = dlopen("libcrypto.so.3", RTLD_NOW);
    if (z) {
      compress2 = reinterpret_cast<decltype(compress2)>(dlsym(z, "compress2"));
      uncompress = reinterpret_cast<decltype(uncompress)>(dlsym(z, "uncompress"));
      crc32 = reinterpret_cast<decltype(crc32)>(dlsym(z, "crc32"));
      compress_bound = reinterpret_cast<decltype(compress_bound)>(dlsym(z, "compressBound"));
    }
    if (s) {
      snappy_compress = reinterpret_cast<decltype(snappy_compress)>(dlsym(s, "snappy_compress"));
      snappy_uncompress =
          reinterpret_cast<decltype(snappy_uncompress)>(dlsym(s, "snappy_uncompress"));
      snappy_max = reinterpret_cast<decltype(snappy_max)>(dlsym(s, "snappy_max_compressed_length"));
    }
    if (c) {
      ctx_new = reinterpret_cast<decltype(ctx_new)>(dlsym(c, "EVP_CIPHER_CTX_new"));
      ctx_free = reinterpret_cast<decltype(ctx_free)>(dlsym(c, "EVP_CIPHER_CTX_free"));
      aes = reinterpret_cast<decltype(aes)>(dlsym(c, "EVP_aes_256_cbc"));
      sha256 = reinterpret_cast<decltype(sha256)>(dlsym(c, "EVP_sha256"));
      enc_init = reinterpret_cast<decltype(enc_init)>(dlsym(c, "EVP_EncryptInit_ex"));
      enc_update = reinterpret_cast<decltype(enc_update)>(dlsym(c, "EVP_EncryptUpdate"));
      enc_final = reinterpret_cast<decltype(enc_final)>(dlsym(c, "EVP_EncryptFinal_ex"));
      dec_init = reinterpret_cast<decltype(dec_init)>(dlsym(c, "EVP_DecryptInit_ex"));
      dec_update = reinterpret_cast<decltype(dec_update)>(dlsym(c, "EVP_DecryptUpdate"));
      dec_final = reinterpret_cast<decltype(dec_final)>(dlsym(c, "EVP_DecryptFinal_ex"));
      digest = reinterpret_cast<decltype(digest)>(dlsym(c, "EVP_Digest"));
    }
  }
};

Lib &lib() {
  static Lib l;
  return l;
}

const udbyte kKey[64] = {7,  1,  9,  3,  5,  8,  2,  6,  4,  0,  11,
                         13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};
const udbyte kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

struct Ports {
  comm_port tx, rx;
  Ports(Kind k) {
    static bool up = [] {
      cyt_sys_init(nullptr);
      cpr_zlib_load();
      cpr_snpy_load();
      return true;
    }();
    (void)up;
    int a, b;
    tcp_pair(&a, &b);
    comm_port_init(&tx);
    comm_port_init(&rx);
    kx_vio_setsocket(&tx.vio, a);
    kx_vio_setsocket(&rx.vio, b);
    for (comm_port *p : {&tx, &rx}) {
      if (k == kZlib) comm_port_set_msg_cpr(p, 1, 0);
      if (k == kSnappy) comm_port_set_msg_cpr(p, 1, 1);
      if (k == kAes) {
        p->cipher_id = 0x802;
        p->hash_id = 0x900;
        p->digest_len = 32;
        memcpy(p->session_key, kKey, 64);
      }
    }
  }
  ~Ports() {
    comm_server_disconnect_port(&tx);
    comm_server_disconnect_port(&rx);
    comm_port_deinit(nullptr, &tx);
    comm_port_deinit(nullptr, &rx);
  }
};

// One round trip: each end sends the message and receives the other's.
void BM_Framed(benchmark::State &state, Kind k) {
  const udint4 body = static_cast<udint4>(state.range(0));
  Ports p(k);
  const benchmark::IterationCount n = state.max_iterations;
  auto recv_one = [body](comm_port *port) {
    udbyte room[32768];
    udbyte *buf = room;
    udint4 len = 0;
    bool ok = comm_msg_recv(nullptr, port, &len, &buf, sizeof room) == 0 && len == body + 64;
    benchmark::DoNotOptimize(buf[len ? len - 1 : 0]);
    if (buf != room) mem_free(nullptr, buf);
    return ok;
  };
  std::thread echo([&] {
    bytes m = make_msg(body);
    for (benchmark::IterationCount i = 0; i < n; i++)
      if (!recv_one(&p.rx) || comm_msg_send(nullptr, &p.rx, m.data(), body + 64) != 0) break;
  });
  bytes m = make_msg(body);
  for (auto _ : state) {
    if (comm_msg_send(nullptr, &p.tx, m.data(), body + 64) != 0 || !recv_one(&p.tx)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  echo.join();
  state.SetBytesProcessed(state.iterations() * body * 2);
}

// The same library work by hand: compress, or encrypt and digest; a raw
// send of a header and the bytes; a raw receive; decompress, or decrypt and
// check the digest.
// Every library call is checked: a refused one fails the round trip.
struct Direct {
  Kind k;
  udint4 body;
  bytes m, out, in, plain;
  udint4 plain_len = 0;
  void *ctx = nullptr;
  // What the body may take on the wire: each library's own bound.
  static size_t wire_max(Kind k, udint4 b) {
    Lib &L = lib();
    if (k == kZlib) return L.compress_bound(b);
    if (k == kSnappy) return L.snappy_max(b);
    return size_t{b} + 16 + 32;  // a padding block and the digest
  }
  Direct(Kind kind, udint4 b)
      : k(kind),
        body(b),
        m(make_msg(b)),
        out(wire_max(kind, b)),
        in(wire_max(kind, b)),
        plain(b + 64) {
    if (k == kAes) ctx = lib().ctx_new();
  }
  // The body came back whole.
  bool same() const { return plain_len == body && memcmp(plain.data(), m.data() + 64, body) == 0; }
  ~Direct() {
    if (ctx) lib().ctx_free(ctx);
  }
  bool send_one(int fd) {
    Lib &L = lib();
    udint4 len = body;
    const udbyte *src = m.data() + 64;
    if (k == kZlib) {
      unsigned long o = out.size();
      if (L.compress2(out.data(), &o, src, body, -1) != 0) return false;
      len = static_cast<udint4>(o);
      src = out.data();
    } else if (k == kSnappy) {
      size_t o = out.size();
      if (L.snappy_compress(reinterpret_cast<const char *>(src), body,
                            reinterpret_cast<char *>(out.data()), &o) != 0)
        return false;
      len = static_cast<udint4>(o);
      src = out.data();
    } else if (k == kAes) {
      int o1 = 0, o2 = 0;
      unsigned d = 0;
      if (L.enc_init(ctx, L.aes(), nullptr, kKey, kIv) != 1 ||
          L.enc_update(ctx, out.data(), &o1, src, static_cast<int>(body)) != 1 ||
          L.enc_final(ctx, out.data() + o1, &o2) != 1 ||
          L.digest(src, body, out.data() + o1 + o2, &d, L.sha256(), nullptr) != 1)
        return false;
      len = static_cast<udint4>(o1 + o2) + d;
      src = out.data();
    }
    udbyte head[64] = {};
    memcpy(head + 6, &len, 4);
    // Header and body in one send, as the framing does.
    iovec v[2] = {{head, 64}, {const_cast<udbyte *>(src), len}};
    size_t left = 64 + static_cast<size_t>(len);
    while (left > 0) {
      ssize_t r = writev(fd, v, 2);
      if (r <= 0) return false;
      left -= static_cast<size_t>(r);
      for (auto &x : v) {
        size_t t = static_cast<size_t>(r) < x.iov_len ? static_cast<size_t>(r) : x.iov_len;
        x.iov_base = static_cast<char *>(x.iov_base) + t;
        x.iov_len -= t;
        r -= static_cast<ssize_t>(t);
      }
    }
    return true;
  }
  bool recv_one(int fd) {
    Lib &L = lib();
    udbyte head[64];
    udint4 len = 0;
    if (!read_all(fd, head, 64)) return false;
    memcpy(&len, head + 6, 4);
    if (len > in.size() || !read_all(fd, in.data(), len)) return false;
    if (k == kZlib) {
      unsigned long o = plain.size();
      if (L.uncompress(plain.data(), &o, in.data(), len) != 0) return false;
      plain_len = static_cast<udint4>(o);
    } else if (k == kSnappy) {
      size_t o = plain.size();
      if (L.snappy_uncompress(reinterpret_cast<const char *>(in.data()), len,
                              reinterpret_cast<char *>(plain.data()), &o) != 0)
        return false;
      plain_len = static_cast<udint4>(o);
    } else if (k == kAes) {
      int o1 = 0, o2 = 0;
      udbyte d[32];
      unsigned dl = 0;
      if (len < 32 || L.dec_init(ctx, L.aes(), nullptr, kKey, kIv) != 1 ||
          L.dec_update(ctx, plain.data(), &o1, in.data(), static_cast<int>(len - 32)) != 1 ||
          L.dec_final(ctx, plain.data() + o1, &o2) != 1 ||
          L.digest(plain.data(), static_cast<size_t>(o1 + o2), d, &dl, L.sha256(), nullptr) != 1 ||
          memcmp(d, in.data() + len - 32, 32) != 0)
        return false;
      plain_len = static_cast<udint4>(o1 + o2);
    } else {
      if (len > plain.size()) return false;
      memcpy(plain.data(), in.data(), len);
      plain_len = len;
    }
    benchmark::DoNotOptimize(plain[0]);
    return true;
  }
};

void BM_Direct(benchmark::State &state, Kind k) {
  const udint4 body = static_cast<udint4>(state.range(0));
  int a, b;
  tcp_pair(&a, &b);
  const benchmark::IterationCount n = state.max_iterations;
  std::thread echo([&] {
    Direct d(k, body);
    for (benchmark::IterationCount i = 0; i < n; i++)
      if (!d.recv_one(b) || !d.send_one(b)) break;
  });
  Direct d(k, body);
  for (auto _ : state) {
    if (!d.send_one(a) || !d.recv_one(a)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  echo.join();
  close(a);
  close(b);
  state.SetBytesProcessed(state.iterations() * body * 2);
}

void sizes(benchmark::internal::Benchmark *b) { b->Arg(1024)->UseRealTime(); }

BENCHMARK_CAPTURE(BM_Framed, plain, kPlain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Direct, plain, kPlain)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Framed, zlib, kZlib)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Direct, zlib, kZlib)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Framed, snappy, kSnappy)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Direct, snappy, kSnappy)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Framed, aes256_sha256, kAes)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Direct, aes256_sha256, kAes)->Apply(sizes);

long faults_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// Both sides of a comparison in every iteration, in turns (the side that
// goes first alternates): a framed round trip between two ports, and the
// same work by hand between two raw sockets, each with its own echo thread
// (the other one waits meanwhile). Each side's round trip is checked once
// before the timing; in a fresh run, in the first timed turn instead, so
// that the first messages of the process are counted. Counters:
// microseconds and page faults (the process's, from getrusage) per message
// of each side, the ratio by hand / framed of the sums, and the median of
// the iterations' ratios (which a preempted turn on a shared machine moves
// little).
void paired(benchmark::State &state, Kind k, bool fresh) {
  const udint4 body = static_cast<udint4>(state.range(0));
  const udint4 whole = body + 64;
  Ports p(k);
  int a, b;
  tcp_pair(&a, &b);
  // Every turn and the check beforehand.
  const benchmark::IterationCount n = state.max_iterations + (fresh ? 0 : 1);
  bytes m = make_msg(body);
  auto framed_recv = [&](comm_port *port, bool check) {
    udbyte room[32768];
    udbyte *buf = room;
    udint4 len = 0;
    bool ok = comm_msg_recv(nullptr, port, &len, &buf, sizeof room) == 0 && len == whole &&
              (!check || memcmp(buf + 64, m.data() + 64, body) == 0);
    benchmark::DoNotOptimize(buf[len ? len - 1 : 0]);
    if (buf != room) mem_free(nullptr, buf);
    return ok;
  };
  std::thread framed_echo([&] {
    bytes e = make_msg(body);
    for (benchmark::IterationCount i = 0; i < n; i++)
      if (!framed_recv(&p.rx, i == 0) || comm_msg_send(nullptr, &p.rx, e.data(), whole) != 0) break;
  });
  std::thread direct_echo([&] {
    Direct d(k, body);
    for (benchmark::IterationCount i = 0; i < n; i++)
      if (!d.recv_one(b) || (i == 0 && !d.same()) || !d.send_one(b)) break;
  });
  Direct d(k, body);
  auto framed_trip = [&](bool check) {
    return comm_msg_send(nullptr, &p.tx, m.data(), whole) == 0 && framed_recv(&p.tx, check);
  };
  auto direct_trip = [&](bool check) {
    return d.send_one(a) && d.recv_one(a) && (!check || d.same());
  };
  bool ok = fresh || (framed_trip(true) && direct_trip(true));
  if (!ok) state.SkipWithError("a round trip does not give the body back");
  bool check = fresh;
  using clk = std::chrono::steady_clock;
  double t_framed = 0, t_direct = 0;
  long f_framed = 0, f_direct = 0;
  bool framed_first = true;
  std::vector<double> ratios;
  ratios.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    if (!ok) break;
    double turn[2] = {0, 0};  // framed, by hand
    for (int side = 0; side < 2 && ok; side++) {
      const bool framed = (side == 0) == framed_first;
      long f0 = faults_now();
      auto t0 = clk::now();
      ok = framed ? framed_trip(check) : direct_trip(check);
      double t = std::chrono::duration<double, std::micro>(clk::now() - t0).count();
      long f = faults_now() - f0;
      (framed ? t_framed : t_direct) += t;
      (framed ? f_framed : f_direct) += f;
      turn[framed ? 0 : 1] = t;
    }
    if (turn[0] > 0) ratios.push_back(turn[1] / turn[0]);
    framed_first = !framed_first;
    check = false;
    if (!ok) state.SkipWithError("round trip failed");
  }
  // Both echo threads end after their last turn; a failed run closes the
  // sockets under them.
  if (!ok) {
    shutdown(a, SHUT_RDWR);
    shutdown(static_cast<int>(p.tx.vio.sd), SHUT_RDWR);
  }
  framed_echo.join();
  direct_echo.join();
  close(a);
  close(b);
  const double msgs = 2.0 * static_cast<double>(state.iterations());
  if (msgs > 0) {
    state.counters["framed_us"] = t_framed / msgs;
    state.counters["direct_us"] = t_direct / msgs;
    state.counters["ratio"] = t_framed > 0 ? t_direct / t_framed : 0;
    if (!ratios.empty()) {
      std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
      state.counters["ratio_med"] = ratios[ratios.size() / 2];
    }
    state.counters["framed_flt"] = static_cast<double>(f_framed) / msgs;
    state.counters["direct_flt"] = static_cast<double>(f_direct) / msgs;
  }
  state.SetBytesProcessed(state.iterations() * body * 4);
}

void BM_Paired(benchmark::State &state, Kind k) { paired(state, k, false); }
void BM_Paired_fresh(benchmark::State &state, Kind k) { paired(state, k, true); }

void large(benchmark::internal::Benchmark *b) {
  b->Arg(32768)->Arg(100 << 10)->Arg(256 << 10)->Arg(1 << 20)->UseRealTime();
}
// The first 20 round trips of a process: what a heap that has not seen
// large blocks yet gives.
void large_fresh(benchmark::internal::Benchmark *b) { large(b->Iterations(20)); }

BENCHMARK_CAPTURE(BM_Paired, plain, kPlain)->Apply(large);
BENCHMARK_CAPTURE(BM_Paired, zlib, kZlib)->Apply(large);
BENCHMARK_CAPTURE(BM_Paired, snappy, kSnappy)->Apply(large);
BENCHMARK_CAPTURE(BM_Paired, aes256_sha256, kAes)->Apply(large);
BENCHMARK_CAPTURE(BM_Paired_fresh, plain, kPlain)->Apply(large_fresh);
BENCHMARK_CAPTURE(BM_Paired_fresh, zlib, kZlib)->Apply(large_fresh);
BENCHMARK_CAPTURE(BM_Paired_fresh, snappy, kSnappy)->Apply(large_fresh);
BENCHMARK_CAPTURE(BM_Paired_fresh, aes256_sha256, kAes)->Apply(large_fresh);

// The CRC-32 tail against zlib's crc32 over the same message.
void BM_CrcTail(benchmark::State &state) {
  bytes m = make_msg(static_cast<udint4>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(utl_calc_crc32(m.data(), static_cast<udint4>(m.size() - 4)));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.size() - 4));
}
void BM_ZlibCrc32(benchmark::State &state) {
  bytes m = make_msg(static_cast<udint4>(state.range(0)));
  auto crc = lib().crc32;
  for (auto _ : state)
    benchmark::DoNotOptimize(crc(0, m.data(), static_cast<unsigned>(m.size() - 4)));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(m.size() - 4));
}
BENCHMARK(BM_CrcTail)->Arg(1024)->Arg(32768)->Arg(1 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(1024)->Arg(32768)->Arg(1 << 20);

// ---- A 1 KiB message in memory ---------------------------------------------
//
// The framing alone, without a socket: the port's send and receive operations
// are a byte pipe in memory, so one port receives what it sent. The reference
// writes the same wire bytes by hand (the header's check byte, or the CRC-32
// tail) into the same pipe and reads header and body back the same way, with
// the same checks. Paired: every iteration times a batch of framed messages
// and a batch of hand-made ones back to back, the order alternating.

struct MemPipe {
  std::vector<udbyte> data;
  size_t rd = 0;
  void put(const void *p, size_t n) {
    if (rd == data.size()) {
      data.clear();
      rd = 0;
    }
    const udbyte *b = static_cast<const udbyte *>(p);
    data.insert(data.end(), b, b + n);
  }
  size_t get(void *p, size_t n) {
    size_t k = data.size() - rd < n ? data.size() - rd : n;
    memcpy(p, data.data() + rd, k);
    rd += k;
    return k;
  }
};

// What both sides share, so that the addresses (and so the speed of the
// copies) are the same for both: the message, the pipe, the receive buffer.
struct MemBench {
  bytes m;
  MemPipe pipe;
  alignas(64) udbyte room[32768];
  explicit MemBench(udint4 body) : m(make_msg(body)) { pipe.data.reserve(4096); }
};

struct MemPort {
  comm_port port;  // first: the port's vio leads back to the pipe
  MemPipe *pipe;
  static MemPipe &of(vio *v) {
    auto *p = reinterpret_cast<MemPort *>(reinterpret_cast<char *>(v) - offsetof(comm_port, vio));
    return *p->pipe;
  }
  MemPort(MemPipe *pp, udbyte crc_mode, Kind k = kPlain) : pipe(pp) {
    comm_port_init(&port);
    port.crc_mode = crc_mode;
    if (k == kZlib) comm_port_set_msg_cpr(&port, 1, 0);
    if (k == kSnappy) comm_port_set_msg_cpr(&port, 1, 1);
    port.vio.send = [](vio *v, const void *p, size_t n) -> sdint8 {
      of(v).put(p, n);
      return static_cast<sdint8>(n);
    };
    port.vio.recv = [](vio *v, void *p, size_t n) -> sdint8 {
      return static_cast<sdint8>(of(v).get(p, n));
    };
    port.vio.close = [](vio *) -> sdint4 { return 0; };
    port.vio.free = [](vio *) {};
  }
  ~MemPort() { comm_port_deinit(nullptr, &port); }
};

// One framed message out and back in; the body's last byte as a check.
struct FramedMem {
  MemBench &b;
  MemPort mp;
  FramedMem(MemBench &mb, udbyte crc_mode, Kind k = kPlain) : b(mb), mp(&mb.pipe, crc_mode, k) {}
  int one() {
    const udint4 len = static_cast<udint4>(b.m.size() - 4);
    if (comm_msg_send(nullptr, &mp.port, b.m.data(), len) != 0) return -1;
    udbyte *buf = b.room;
    udint4 got = 0;
    if (comm_msg_recv(nullptr, &mp.port, &got, &buf, sizeof b.room) != 0 || got != len) return -1;
    int r = buf[len - 1];
    if (buf != b.room) mem_free(nullptr, buf);
    return r;
  }
};

// The same wire bytes by hand: header fields, the check byte (XOR of header
// bytes 0 to 18) or the CRC-32 tail, one write; then the header read, the
// length taken, the body read, the check redone. The bytes move through the
// same pipe operations as the framing's (as a socket's would be send() and
// recv() for both).
struct ByHandMem {
  MemBench &b;
  MemPort mp;
  bool crc;
  ByHandMem(MemBench &mb, udbyte crc_mode) : b(mb), mp(&mb.pipe, crc_mode), crc(crc_mode == 1) {}
  void put(const void *p, size_t n) { mp.port.vio.send(&mp.port.vio, p, n); }
  size_t get(void *p, size_t n) {
    return static_cast<size_t>(mp.port.vio.recv(&mp.port.vio, p, n));
  }
  int one() {
    udbyte *h = b.m.data();
    udbyte *room = b.room;
    const udint4 body = kx_le_get_u32(h + 6);
    h[18] = 0;
    udint4 wire = 64 + body;
    if (crc) {
      kx_le_put_u32(h + 6, body + 4);
      kx_le_put_u32(h + wire, utl_calc_crc32(h, wire));
      wire += 4;
    } else {
      udbyte x = 0;
      for (int i = 0; i < 19; i++) x ^= h[i];
      h[19] = x;
    }
    put(h, wire);
    if (crc) kx_le_put_u32(h + 6, body);
    if (get(room, 64) != 64) return -1;
    udint4 n = kx_le_get_u32(room + 6);
    if (n > sizeof b.room - 64 || get(room + 64, n) != n) return -1;
    if (crc) {
      if (n < 4 || utl_calc_crc32(room, 60 + n) != kx_le_get_u32(room + 60 + n)) return -1;
      kx_le_put_u32(room + 6, n - 4);
      n -= 4;
    } else {
      udbyte x = 0;
      for (int i = 0; i < 19; i++) x ^= room[i];
      if (x != room[19]) return -1;
    }
    return room[64 + n - 1];
  }
};

// A compressed message by hand: the body compressed by the library called
// directly into a work buffer behind a copy of the header (compressed flag,
// length word, the plain length before the data), the check byte, one
// write; then the header read, the rest read, the check, and the data
// expanded into the destination.
struct ByHandCprMem {
  MemBench &b;
  MemPort mp;
  Kind k;
  bytes out;
  ByHandCprMem(MemBench &mb, Kind kind)
      : b(mb), mp(&mb.pipe, 0), k(kind), out(mb.m.size() + mb.m.size() / 2 + 1024) {}
  int one() {
    Lib &L = lib();
    const udbyte *h = b.m.data();
    const udint4 body = kx_le_get_u32(h + 6);
    udbyte *w = out.data();
    size_t comp = 0;
    if (k == kZlib) {
      unsigned long o = out.size() - 68;
      if (L.compress2(w + 68, &o, h + 64, body, -1) != 0) return -1;
      comp = o;
    } else {
      size_t o = out.size() - 68;
      if (L.snappy_compress(reinterpret_cast<const char *>(h + 64), body,
                            reinterpret_cast<char *>(w + 68), &o) != 0)
        return -1;
      comp = o;
    }
    memcpy(w, h, 64);
    w[18] = 1;
    kx_le_put_u32(w + 6, static_cast<udint4>(comp + 4));
    kx_le_put_u32(w + 64, body);
    udbyte x = 0;
    for (int i = 0; i < 19; i++) x ^= w[i];
    w[19] = x;
    mp.port.vio.send(&mp.port.vio, w, 68 + comp);

    udbyte *in = out.data() + out.size() / 2;  // the receive side's buffer
    if (mp.port.vio.recv(&mp.port.vio, in, 64) != 64) return -1;
    udint4 n = kx_le_get_u32(in + 6);
    if (n < 4 || mp.port.vio.recv(&mp.port.vio, in + 64, n) != static_cast<sdint8>(n)) return -1;
    x = 0;
    for (int i = 0; i < 19; i++) x ^= in[i];
    if (x != in[19]) return -1;
    udint4 plain = kx_le_get_u32(in + 64);
    udbyte *room = b.room;
    memcpy(room, in, 64);
    if (k == kZlib) {
      unsigned long o = sizeof b.room - 64;
      if (L.uncompress(room + 64, &o, in + 68, n - 4) != 0 || o != plain) return -1;
    } else {
      size_t o = sizeof b.room - 64;
      if (L.snappy_uncompress(reinterpret_cast<const char *>(in + 68), n - 4,
                              reinterpret_cast<char *>(room + 64), &o) != 0 ||
          o != plain)
        return -1;
    }
    kx_le_put_u32(room + 6, plain);
    return room[64 + plain - 1];
  }
};

template <class Framed, class ByHand>
void mem_paired(benchmark::State &state, MemBench &mb, Framed &f, ByHand &h) {
  using clk = std::chrono::steady_clock;
  // Both must leave the same bytes on the wire and give the same body back.
  const int got_f = f.one();
  const bytes wire_f = mb.pipe.data;
  const int got_h = h.one();
  if (got_f < 0 || got_f != got_h || wire_f != mb.pipe.data) {
    state.SkipWithError("framed and hand-made messages differ");
    return;
  }
  constexpr int kBatch = 64;
  auto run = [](auto &side) {
    auto t0 = clk::now();
    int acc = 0;
    for (int i = 0; i < kBatch; i++) acc += side.one();
    benchmark::DoNotOptimize(acc);
    return std::chrono::duration<double, std::nano>(clk::now() - t0).count();
  };
  double t_ours = 0, t_ref = 0;
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) {
      t_ours += run(f);
      t_ref += run(h);
    } else {
      t_ref += run(h);
      t_ours += run(f);
    }
    ours_first = !ours_first;
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["framed_ns"] = t_ours / n;
  state.counters["by_hand_ns"] = t_ref / n;
  state.counters["ratio"] = t_ours > 0 ? t_ref / t_ours : 0;
}

void BM_FramedVsByHandInMemoryCpr(benchmark::State &state, Kind k) {
  static bool up = [] {
    cpr_zlib_load();
    cpr_snpy_load();
    return true;
  }();
  (void)up;
  MemBench mb(static_cast<udint4>(state.range(0)));
  FramedMem f(mb, 0, k);
  ByHandCprMem h(mb, k);
  mem_paired(state, mb, f, h);
}

void BM_FramedVsByHandInMemory(benchmark::State &state, udbyte crc_mode) {
  MemBench mb(static_cast<udint4>(state.range(0)));
  FramedMem f(mb, crc_mode);
  ByHandMem h(mb, crc_mode);
  mem_paired(state, mb, f, h);
}

BENCHMARK_CAPTURE(BM_FramedVsByHandInMemory, check_byte, udbyte{0})->Arg(1024);
BENCHMARK_CAPTURE(BM_FramedVsByHandInMemory, crc32_tail, udbyte{1})->Arg(1024);
BENCHMARK_CAPTURE(BM_FramedVsByHandInMemoryCpr, zlib, kZlib)->Arg(1024);
BENCHMARK_CAPTURE(BM_FramedVsByHandInMemoryCpr, snappy, kSnappy)->Arg(1024);

}  // namespace
