// Round trips over loopback TCP through the port (whole-message send, receive
// cut by the body length) against a raw send()/recv() loop on the same
// socket, and the cutting of 1,000 back-to-back 100-byte messages.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "comm/comm_inet.h"
#include "knl/mem2_pool.h"

namespace {

// The round-trip benchmarks share one loopback connection whose far end, a detached thread, reads
// a whole message and echoes it. The cutting benchmarks use no socket: a receive hook feeds the
// port from memory, and the reference walks the same bytes. All messages come from make_msg, with
// a 64-byte header that holds the body length at offset 6, and the readers rely on that layout.
// The raw loops use read_all and write_all, which repeat partial transfers until n bytes are done
// and report an error or a closed peer as false.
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

bool write_all(int fd, const void *p, size_t n) {
  const char *c = static_cast<const char *>(p);
  while (n > 0) {
    ssize_t r = send(fd, c, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The total includes the header, so it must be at least 64 or the unsigned body length wraps. A
// total of 100 stores 36, in host byte order.
std::vector<udbyte> make_msg(udint4 total) {
  std::vector<udbyte> m(total, 0x33);
  udint4 body = total - 64;
  memset(m.data(), 0, 64);
  memcpy(m.data() + 6, &body, 4);
  return m;
}

// One connection for the whole run; the far end echoes every message.
struct Conn {
  comm_port port;
  int fd = -1;
  Conn() {
    int ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port number is left at 0, so the system picks a free one, and getsockname reads it back
    // for the connect.
    bind(ls, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    listen(ls, 1);
    socklen_t sl = sizeof sa;
    getsockname(ls, reinterpret_cast<sockaddr *>(&sa), &sl);
    comm_port_init(&port);
    // Connecting before accept works on one thread because the kernel completes the handshake into
    // the listen queue.
    comm_server_connect_port(nullptr, &port, "127.0.0.1", ntohs(sa.sin_port));
    int c = accept(ls, nullptr, nullptr);
    close(ls);
    std::thread([c] {
      std::vector<udbyte> b(2 << 20);
      for (;;) {
        if (!read_all(c, b.data(), 64)) return;
        udint4 body;
        memcpy(&body, b.data() + 6, 4);
        // Echoing only after the whole message is in lets the sender finish before it starts to
        // read. If both ends wrote at once, a large message could fill the socket buffers and
        // block them both.
        if (!read_all(c, b.data() + 64, body) || !write_all(c, b.data(), 64 + body)) return;
      }
    }).detach();
    // The raw benchmark uses the port's own socket, so each run must read its echo completely or
    // the next one starts in the middle of a message.
    fd = static_cast<int>(port.vio.sd);
  }
};

// The connection is made on first use and then shared, so the cutting benchmarks alone never open
// one.
Conn &conn() {
  static Conn c;
  return c;
}

void BM_PortRoundTrip(benchmark::State &st) {
  Conn &c = conn();
  std::vector<udbyte> m = make_msg(static_cast<udint4>(st.range(0)));
  std::vector<udbyte> inline_buf(32768);
  for (auto _ : st) {
    udbyte *buf = inline_buf.data();
    udint4 len = 0;
    // The 6 and 64 tell the receive where the body length sits and how long the header is,
    // matching make_msg.
    if (!comm_inet_msg_send(&c.port, m.data(), static_cast<udint4>(m.size())) ||
        !comm_inet_msg_recv(nullptr, nullptr, &c.port, &len, &buf, 32768, 6, 64) ||
        len != m.size()) {
      st.SkipWithError("round trip failed");
      break;
    }
    // The receive may put another buffer in place of the inline one for a message that does not
    // fit; that one belongs to the caller and is freed on each pass.
    if (buf != inline_buf.data()) mem_free(nullptr, buf);
  }
  // Doubled because every byte travels out and back.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * m.size() * 2));
}

void BM_RawRoundTrip(benchmark::State &st) {
  Conn &c = conn();
  std::vector<udbyte> m = make_msg(static_cast<udint4>(st.range(0)));
  std::vector<udbyte> in(m.size());
  for (auto _ : st) {
    udint4 body;
    if (!write_all(c.fd, m.data(), m.size()) || !read_all(c.fd, in.data(), 64)) {
      st.SkipWithError("round trip failed");
      break;
    }
    memcpy(&body, in.data() + 6, 4);
    if (!read_all(c.fd, in.data() + 64, body)) {
      st.SkipWithError("round trip failed");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * m.size() * 2));
}

BENCHMARK(BM_PortRoundTrip)->Arg(1024)->Arg(32768)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RawRoundTrip)->Arg(1024)->Arg(32768)->Arg(1 << 20)->UseRealTime();

// ---- cutting messages out of one buffer -------------------------------------

constexpr int kMsgs = 1000;
constexpr udint4 kMsgLen = 100;

struct MemStream {
  std::vector<udbyte> data;
  size_t pos = 0;
} g_stream;

// Stands in for the socket read: it hands out as much as is asked for or left, and returns 0 at
// the end, as recv does on a closed connection.
sdint8 mem_recv(vio *, void *buf, size_t len) {
  size_t n = std::min(len, g_stream.data.size() - g_stream.pos);
  memcpy(buf, g_stream.data.data() + g_stream.pos, n);
  g_stream.pos += n;
  return static_cast<sdint8>(n);
}

void fill_stream() {
  g_stream.data.clear();
  for (int i = 0; i < kMsgs; i++) {
    std::vector<udbyte> m = make_msg(kMsgLen);
    g_stream.data.insert(g_stream.data.end(), m.begin(), m.end());
  }
}

void BM_CutMessages(benchmark::State &st) {
  fill_stream();
  comm_port port;
  comm_port_init(&port);
  // Has to follow comm_port_init, so that the hook is what the port ends up with.
  port.vio.recv = mem_recv;
  std::vector<udbyte> inline_buf(128 * 1024);
  for (auto _ : st) {
    g_stream.pos = 0;
    udbyte *buf = inline_buf.data();
    udint4 len = 0;
    // One call must return all the messages at once: 1000 * 100 = 100000 bytes, which fits in the
    // 131072-byte buffer.
    if (!comm_inet_msg_recv(nullptr, nullptr, &port, &len, &buf, 128 * 1024, 6, 64) ||
        len != kMsgs * kMsgLen) {
      st.SkipWithError("cut failed");
      break;
    }
  }
  st.SetItemsProcessed(st.iterations() * kMsgs);
}

// The same bytes copied and walked by their lengths in a plain loop.
void BM_CopyAndWalk(benchmark::State &st) {
  fill_stream();
  std::vector<udbyte> buf(128 * 1024);
  for (auto _ : st) {
    memcpy(buf.data(), g_stream.data.data(), g_stream.data.size());
    size_t pos = 0;
    int n = 0;
    while (pos < g_stream.data.size()) {
      udint4 body;
      memcpy(&body, buf.data() + pos + 6, 4);
      // Each step is 64 + 36 = 100 bytes, so the walk ends exactly at the end of the data after
      // 1000 steps.
      pos += 64 + body;
      n++;
    }
    benchmark::DoNotOptimize(n);
  }
  st.SetItemsProcessed(st.iterations() * kMsgs);
}

BENCHMARK(BM_CutMessages);
BENCHMARK(BM_CopyAndWalk);

}  // namespace
