// The exchange's own overhead: zql_msg round trip of a header-only request
// against the raw stream round trip of the transport on the same peer; and
// the time to fail over to a second server against the switch interval.
// BM_RoundTripPaired makes one of each in every iteration (in turns) and
// reports both and the ratio (raw / zql_msg) as counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "comm/comm_inet.h"
#include "comm/comm_msg.h"
#include "comm/comm_port.h"
#include "knl/mem2_pool.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_svr_addr.h"
#include "zql/zql.h"

namespace {

// A started test server: every request gets a header-only reply.
struct Peer : zqltestsrv::server {
  Peer() : server(zqltestsrv::config{}) { start(); }
};

struct Con {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  Con(const Peer &s) {
    zql_alloc_env(&env);
    zql_alloc_con(env, &con);
    strcpy(con->svr_info[0].host, "127.0.0.1");
    con->svr_info[0].svr_port = s.port();
    zqltestsrv::connect_only_login(con, 0);
    zql_set_con_login(con);
  }
  ~Con() {
    zql_logout(con);
    zql_free_con(con);
    zql_free_env(env);
  }
};

void BM_RawStreamRoundTrip(benchmark::State &st) {
  Peer s;
  comm_port p;
  comm_port_init(&p);
  comm_server_connect_port(nullptr, &p, "127.0.0.1", s.port());
  unsigned char req[64 + 4] = {};
  req[4] = 12;
  req[19] = comm_msg_internal::check_byte(req);  // the server checks it
  udbyte inl[32768];
  for (auto _ : st) {
    comm_inet_msg_send(&p, req, 64);
    udbyte *b = inl;
    udint4 len = 0;
    comm_inet_msg_recv(nullptr, nullptr, &p, &len, &b, sizeof inl, 6, 64);
    if (b != inl) mem_free(nullptr, b);
    benchmark::DoNotOptimize(len);
  }
  comm_server_disconnect_port(&p);
  comm_port_deinit(nullptr, &p);
}
BENCHMARK(BM_RawStreamRoundTrip);

void BM_ZqlMsgRoundTrip(benchmark::State &st) {
  Peer s;
  Con c(s);
  for (auto _ : st) {
    msgbuf *b = zql_alloc_con_msgbuf(c.con);
    msgbuf_set_ncmd(b, 12);
    msgbuf_set_nlen(b);
    benchmark::DoNotOptimize(zql_msg(c.con, b));
    zql_release_con_msgbuf(c.con, b);
  }
}
BENCHMARK(BM_ZqlMsgRoundTrip);

void BM_RoundTripPaired(benchmark::State &st) {
  Peer s;
  Con c(s);
  comm_port p;
  comm_port_init(&p);
  comm_server_connect_port(nullptr, &p, "127.0.0.1", s.port());
  unsigned char req[64 + 4] = {};
  req[4] = 12;
  req[19] = comm_msg_internal::check_byte(req);
  udbyte inl[32768];
  using clk = std::chrono::steady_clock;
  double t_raw = 0, t_zql = 0;
  bool raw_first = true;
  for (auto _ : st) {
    bool ok = true;
    for (int side = 0; side < 2; side++) {
      const bool raw = (side == 0) == raw_first;
      auto t0 = clk::now();
      if (raw) {
        udbyte *b = inl;
        udint4 len = 0;
        ok = comm_inet_msg_send(&p, req, 64) &&
             comm_inet_msg_recv(nullptr, nullptr, &p, &len, &b, sizeof inl, 6, 64) && ok;
        if (b != inl) mem_free(nullptr, b);
      } else {
        msgbuf *b = zql_alloc_con_msgbuf(c.con);
        msgbuf_set_ncmd(b, 12);
        msgbuf_set_nlen(b);
        ok = zql_msg(c.con, b) == EC_ZQL_SUCCESS && ok;
        zql_release_con_msgbuf(c.con, b);
      }
      (raw ? t_raw : t_zql) += std::chrono::duration<double, std::micro>(clk::now() - t0).count();
    }
    raw_first = !raw_first;
    if (!ok) {
      st.SkipWithError("a round trip failed");
      break;
    }
  }
  comm_server_disconnect_port(&p);
  comm_port_deinit(nullptr, &p);
  const double n = double(st.iterations() ? st.iterations() : 1);
  st.counters["raw_us"] = t_raw / n;
  st.counters["zql_us"] = t_zql / n;
  st.counters["ratio"] = t_zql > 0 ? t_raw / t_zql : 0;
}
BENCHMARK(BM_RoundTripPaired)->UseRealTime();

// Milliseconds from the primary's death to the reply of the standby.
void BM_FailoverTime(benchmark::State &st) {
  for (auto _ : st) {
    st.PauseTiming();
    auto a = std::make_unique<Peer>();
    auto b = std::make_unique<Peer>();
    auto c = std::make_unique<Con>(*a);
    // The switch walks the login's address list and logs in there.
    zql_set_ip_info(&c->con->addr.svc_addrs, "127.0.0.1", a->port(), 5236);
    zql_set_ip_info(&c->con->addr.svc_addrs, "127.0.0.1", b->port(), 5236);
    snprintf(c->con->svr_info[0].user, sizeof c->con->svr_info[0].user, "SYSDBA");
    snprintf(c->con->svr_info[0].password, sizeof c->con->svr_info[0].password, "secret123");
    c->con->svc_conf.auto_reconnect = 1;
    c->con->svc_conf.switch_time = 3;
    c->con->svc_conf.switch_interval = (sdint4)st.range(0);
    a->stop();
    msgbuf *m = zql_alloc_con_msgbuf(c->con);
    msgbuf_set_ncmd(m, 12);
    msgbuf_set_nlen(m);
    st.ResumeTiming();
    benchmark::DoNotOptimize(zql_msg(c->con, m));
    st.PauseTiming();
    zql_release_con_msgbuf(c->con, m);
    c.reset();
    a.reset();
    b.reset();
    st.ResumeTiming();
  }
  st.counters["switch_interval_ms"] = (double)st.range(0);
  zql_exch_hooks_reset();
}
BENCHMARK(BM_FailoverTime)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
