// A 64 MiB BLOB read through a LOB locator in 32 KiB pieces over loopback
// TCP from the test server in engine mode (each piece one zql_lob_read and
// one LOB read exchange; the server reads the piece in place from SQLite),
// against raw TCP moving the same bytes: a peer thread that streams them in
// 32 KiB writes (the floor), and one that answers a small request with
// each 32 KiB piece (the same exchange count without the library or the
// server). Counters: MiB/s of each and zql's share of the raw rates.
//
// The LOB column of 1,000 fetched rows of 4 KB BLOBs (out of the row) into
// a bound buffer: with a fetch package the values of the held rows come in
// array reads, without one each value is read by itself; and the same
// with the rows held as batches against rows held in row buffers.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tools/testsrv/testsrv.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

namespace {

constexpr size_t kLob = 64u << 20;
constexpr size_t kPiece = 32u << 10;
constexpr size_t kRequest = 134;   // a LOB read request's bytes
constexpr size_t kReplyHead = 83;  // a LOB read reply's bytes before the piece

sdbyte *S(const char *s) { return (sdbyte *)s; }

double mib_per_s(size_t bytes, double seconds) {
  return seconds > 0 ? double(bytes) / double(1u << 20) / seconds : 0;
}

// ---- the library -----------------------------------------------------------------------

struct Session {
  zqltestsrv::config c;
  std::unique_ptr<zqltestsrv::server> srv;
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  dhloblctr *loc = nullptr;
  std::string failed;

  Session() {
    c.engine = true;
    c.idle_stop_ms = 600000;
    srv = std::make_unique<zqltestsrv::server>(c);
    if (!srv->start()) {
      failed = srv->start_error();
      return;
    }
    const std::string at = srv->host() + ":" + std::to_string(srv->port());
    zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
    zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
    if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) {
      failed = "login failed";
      return;
    }
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st);
    zql_alloc_handle(DSQL_HANDLE_LOB_LOCATOR, con, (dhandle *)&loc);
    slength ind = 0;
    ulength n = 0;
    const std::string fill = "INSERT INTO t VALUES (randomblob(" + std::to_string(kLob) + "))";
    if (zql_exec_direct(st, S("CREATE TABLE t(b BLOB)")) != 0 ||
        zql_exec_direct(st, S(fill.c_str())) != 0 ||
        zql_exec_direct(st, S("SELECT b FROM t")) != 0 ||
        zql_bind_col(st, 1, RAZA_C_LOB_HANDLE, &loc, sizeof loc, &ind) != 0 ||
        zql_fetch(st, &n) != 0)
      failed = "table, query or locator failed";
  }
  ~Session() {
    if (loc) zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, loc);
    if (st) zql_free_handle(DSQL_HANDLE_STMT, st);
    if (con) {
      zql_logout(con);
      zql_free_handle(DSQL_HANDLE_DBC, con);
    }
    if (env) zql_free_handle(DSQL_HANDLE_ENV, env);
  }
  // The whole BLOB in 32 KiB reads; false when a read fails.
  bool read_all(std::vector<char> &buf) {
    for (size_t at = 0; at < kLob; at += kPiece) {
      slength got = 0;
      if (zql_lob_read(loc, at + 1, RAZA_C_BINARY, kPiece, buf.data(), kPiece, &got) != 0 ||
          got != static_cast<slength>(kPiece))
        return false;
    }
    return true;
  }
};

// ---- raw TCP -----------------------------------------------------------------------------

// A loopback listener and a peer thread that serves one connection: mode 0
// streams the bytes in 32 KiB writes, mode 1 answers each request of
// kRequest bytes with a reply head and a 32 KiB piece.
struct Peer {
  int ls = -1, fd = -1;
  std::thread th;
  std::atomic<bool> stop{false};

  bool start(int mode) {
    ls = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls < 0 || bind(ls, (sockaddr *)&a, sizeof a) != 0 || listen(ls, 1) != 0 ||
        getsockname(ls, (sockaddr *)&a, &len) != 0)
      return false;
    th = std::thread([this, mode] {
      const int c = accept(ls, nullptr, nullptr);
      if (c < 0) return;
      const int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::vector<char> piece(kReplyHead + kPiece, 'p'), req(kRequest);
      while (!stop) {
        if (mode == 0) {
          // One BLOB per go byte.
          char go;
          if (recv(c, &go, 1, MSG_WAITALL) != 1) break;
          for (size_t at = 0; at < kLob; at += kPiece)
            if (send(c, piece.data(), kPiece, MSG_NOSIGNAL) != static_cast<ssize_t>(kPiece)) break;
        } else {
          if (recv(c, req.data(), kRequest, MSG_WAITALL) != static_cast<ssize_t>(kRequest)) break;
          if (send(c, piece.data(), piece.size(), MSG_NOSIGNAL) !=
              static_cast<ssize_t>(piece.size()))
            break;
        }
      }
      close(c);
    });
    fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return connect(fd, (sockaddr *)&a, sizeof a) == 0;
  }
  ~Peer() {
    stop = true;
    if (fd >= 0) shutdown(fd, SHUT_RDWR), close(fd);
    if (th.joinable()) th.join();
    if (ls >= 0) close(ls);
  }
  bool read_all(int mode, std::vector<char> &buf) {
    if (mode == 0) {
      if (send(fd, "g", 1, MSG_NOSIGNAL) != 1) return false;
      for (size_t at = 0; at < kLob; at += kPiece)
        if (recv(fd, buf.data(), kPiece, MSG_WAITALL) != static_cast<ssize_t>(kPiece)) return false;
      return true;
    }
    std::vector<char> req(kRequest, 'r');
    for (size_t at = 0; at < kLob; at += kPiece) {
      if (send(fd, req.data(), kRequest, MSG_NOSIGNAL) != static_cast<ssize_t>(kRequest))
        return false;
      if (recv(fd, buf.data(), kReplyHead, MSG_WAITALL) != static_cast<ssize_t>(kReplyHead) ||
          recv(fd, buf.data(), kPiece, MSG_WAITALL) != static_cast<ssize_t>(kPiece))
        return false;
    }
    return true;
  }
};

using clk = std::chrono::steady_clock;

// Seconds of CPU of every thread of the process.
double process_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_LobRead_zql(benchmark::State &state) {
  Session s;
  if (!s.failed.empty()) {
    state.SkipWithError(s.failed.c_str());
    return;
  }
  std::vector<char> buf(kPiece);
  for (auto _ : state)
    if (!s.read_all(buf)) {
      state.SkipWithError("a LOB read failed");
      return;
    }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLob));
}

// Argument: 0 streamed, 1 a request and a reply a piece.
void BM_LobRead_raw(benchmark::State &state) {
  const int mode = static_cast<int>(state.range(0));
  Peer p;
  if (!p.start(mode)) {
    state.SkipWithError("no loopback peer");
    return;
  }
  std::vector<char> buf(kPiece + kReplyHead);
  for (auto _ : state)
    if (!p.read_all(mode, buf)) {
      state.SkipWithError("raw transfer failed");
      return;
    }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kLob));
}

// The three in turns in every iteration, so that they share the machine's
// state: MiB/s of each and zql's share of the raw rates.
void BM_LobRead_paired(benchmark::State &state) {
  Session s;
  Peer stream, pingpong;
  if (!s.failed.empty() || !stream.start(0) || !pingpong.start(1)) {
    state.SkipWithError(s.failed.empty() ? "no loopback peer" : s.failed.c_str());
    return;
  }
  std::vector<char> buf(kPiece + kReplyHead);
  double t[3] = {0, 0, 0}, cpu[3] = {0, 0, 0};
  for (auto _ : state) {
    for (int side = 0; side < 3; side++) {
      const auto t0 = clk::now();
      const double c0 = process_cpu();
      const bool ok = side == 0   ? s.read_all(buf)
                      : side == 1 ? stream.read_all(0, buf)
                                  : pingpong.read_all(1, buf);
      t[side] += std::chrono::duration<double>(clk::now() - t0).count();
      cpu[side] += process_cpu() - c0;
      if (!ok) {
        state.SkipWithError("a read failed");
        return;
      }
    }
  }
  const size_t bytes = size_t(state.iterations()) * kLob;
  state.counters["zql_MiBps"] = mib_per_s(bytes, t[0]);
  state.counters["raw_stream_MiBps"] = mib_per_s(bytes, t[1]);
  state.counters["raw_pieces_MiBps"] = mib_per_s(bytes, t[2]);
  state.counters["zql_over_stream"] = t[0] > 0 ? t[1] / t[0] : 0;
  state.counters["zql_over_pieces"] = t[0] > 0 ? t[2] / t[0] : 0;
  // CPU of both ends (every thread of the process) per piece, which the
  // machine's load moves less than the rates.
  const double pieces = double(state.iterations()) * double(kLob / kPiece);
  state.counters["zql_cpu_us_per_piece"] = cpu[0] * 1e6 / pieces;
  state.counters["raw_pieces_cpu_us_per_piece"] = cpu[2] * 1e6 / pieces;
}

// ---- LOB columns of fetched rows --------------------------------------------------------

constexpr int kRows = 1000;
constexpr int kValue = 4096;

struct Rows {
  zqltestsrv::config c;
  std::unique_ptr<zqltestsrv::server> srv;
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *arr = nullptr, *one = nullptr;
  std::string failed;

  // mode: the form the server sends the rows in (0 row buffers, 2 packed
  // batches).
  explicit Rows(udbyte mode = 0) {
    c.engine = true;
    c.idle_stop_ms = 600000;
    c.lob_inrow_max = 1024;
    c.result_mode = mode;
    srv = std::make_unique<zqltestsrv::server>(c);
    if (!srv->start()) {
      failed = srv->start_error();
      return;
    }
    const std::string at = srv->host() + ":" + std::to_string(srv->port());
    zql_alloc_handle(DSQL_HANDLE_ENV, nullptr, (dhandle *)&env);
    zql_alloc_handle(DSQL_HANDLE_DBC, env, (dhandle *)&con);
    if (zql_login(con, S(at.c_str()), S("SYSDBA"), S("secret123")) != 0) {
      failed = "login failed";
      return;
    }
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&arr);
    zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&one);
    const std::string fill =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(kRows) + ") INSERT INTO r SELECT i, randomblob(" + std::to_string(kValue) +
        ") FROM n";
    if (zql_exec_direct(arr, S("CREATE TABLE r(id INT, b BLOB)")) != 0 ||
        zql_exec_direct(arr, S(fill.c_str())) != 0 ||
        zql_set_stmt_attr(arr, RAZA_ATTR_FETCH_PACKAGE_SIZE, (dpointer)(slength)65536, 0) != 0)
      failed = "table or attribute failed";
  }
  ~Rows() {
    for (dhstmt *s : {arr, one})
      if (s) zql_free_handle(DSQL_HANDLE_STMT, s);
    if (con) {
      zql_logout(con);
      zql_free_handle(DSQL_HANDLE_DBC, con);
    }
    if (env) zql_free_handle(DSQL_HANDLE_ENV, env);
  }
  // Every row's value into buf; false unless all 1,000 came whole.
  static bool fetch_all(dhstmt *s, std::vector<char> &buf) {
    zql_close_cursor(s);
    if (zql_exec_direct(s, S("SELECT b FROM r")) != 0) return false;
    slength ind = 0;
    if (zql_bind_col(s, 1, RAZA_C_BINARY, buf.data(), kValue, &ind) != 0) return false;
    ulength n = 0;
    int rows = 0;
    sdint4 rc;
    while ((rc = zql_fetch(s, &n)) == 0) {
      if (ind != kValue) return false;
      rows++;
    }
    return rc == DSQL_NO_DATA && rows == kRows;
  }
};

// Both ways in turns in every iteration: rows per second of each and how
// many times faster the array reads are.
void BM_LobColumn_paired(benchmark::State &state) {
  Rows r;
  if (!r.failed.empty()) {
    state.SkipWithError(r.failed.c_str());
    return;
  }
  std::vector<char> buf(kValue);
  double t[2] = {0, 0};
  for (auto _ : state) {
    for (int side = 0; side < 2; side++) {
      const auto t0 = clk::now();
      const bool ok = Rows::fetch_all(side == 0 ? r.arr : r.one, buf);
      t[side] += std::chrono::duration<double>(clk::now() - t0).count();
      if (!ok) {
        state.SkipWithError("a fetch failed");
        return;
      }
    }
  }
  const double rows = double(state.iterations()) * kRows;
  state.counters["array_rows_per_s"] = t[0] > 0 ? rows / t[0] : 0;
  state.counters["single_rows_per_s"] = t[1] > 0 ? rows / t[1] : 0;
  state.counters["array_over_single"] = t[0] > 0 ? t[1] / t[0] : 0;
}

// Rows held as batches against rows held in row buffers, both with array
// reads, and batches reading each value by itself, in turns in every
// iteration: rows per second of each and the ratios.
void BM_LobColumn_forms(benchmark::State &state) {
  Rows rb(0), bat(2);
  if (!rb.failed.empty() || !bat.failed.empty()) {
    state.SkipWithError(rb.failed.empty() ? bat.failed.c_str() : rb.failed.c_str());
    return;
  }
  std::vector<char> buf(kValue);
  double t[3] = {0, 0, 0};
  for (auto _ : state) {
    for (int side = 0; side < 3; side++) {
      dhstmt *s = side == 0 ? bat.arr : side == 1 ? rb.arr : bat.one;
      const auto t0 = clk::now();
      const bool ok = Rows::fetch_all(s, buf);
      t[side] += std::chrono::duration<double>(clk::now() - t0).count();
      if (!ok) {
        state.SkipWithError("a fetch failed");
        return;
      }
    }
  }
  const double rows = double(state.iterations()) * kRows;
  state.counters["batch_array_rows_per_s"] = t[0] > 0 ? rows / t[0] : 0;
  state.counters["rowbuf_array_rows_per_s"] = t[1] > 0 ? rows / t[1] : 0;
  state.counters["batch_single_rows_per_s"] = t[2] > 0 ? rows / t[2] : 0;
  state.counters["batch_over_rowbuf"] = t[1] > 0 ? t[0] / t[1] : 0;
  state.counters["batch_single_over_array"] = t[0] > 0 ? t[2] / t[0] : 0;
}

BENCHMARK(BM_LobRead_zql)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LobRead_raw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LobRead_paired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LobColumn_paired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_LobColumn_forms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
