// The execute request for 100,000 parameter rows of (INT, VARCHAR(20),
// DOUBLE) bound column-wise: the row loop writing runs of rows straight
// into the message buffer's chunks, against one memcpy of the same message
// bytes into a buffer made once, and against a tight loop written for this
// one layout.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/stmt/zql_exec_req.h"
#include "zql/zql_ctypes.h"

namespace {

constexpr size_t kRows = 100000;
constexpr slength kText = 21;

struct Fixture {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  std::vector<sdint4> ints = std::vector<sdint4>(kRows);
  std::vector<char> texts = std::vector<char>(kRows * kText);
  std::vector<double> dbls = std::vector<double>(kRows);
  std::vector<slength> int_len = std::vector<slength>(kRows, 4);
  std::vector<slength> text_len = std::vector<slength>(kRows);
  std::vector<slength> dbl_len = std::vector<slength>(kRows, 8);
  std::unique_ptr<msgbuf> buf{new msgbuf};

  void param(udint4 k, sdint4 c_type, dtype t, void *data, slength buf_len, slength *len) {
    ipd_rec *ip = zql_desc_ipd_rec(st->desc.ipd, k);
    ip->described = 1;
    ip->col.desc_state = 1;
    ip->col.type = t;
    ad_rec *a = zql_desc_ad_rec(st->desc.cur_apd, k);
    a->bound = 1;
    a->type.concise_type = static_cast<sdint2>(c_type);
    a->data_ptr = data;
    a->type.octet_length = buf_len;
    a->ind_ptr = a->oct_len_ptr = len;
  }
  Fixture() {
    zql_alloc_env(&env);
    zql_alloc_con(env, &con);
    zql_alloc_stmt_shell(con, &st);
    con->svr_info[0].svr_version_no = 0x7010600;
    con->login.protocol_level = 15;
    con->cnvt_info.local_code = con->cnvt_info.server_code = PG_UTF8;
    for (size_t i = 0; i < kRows; i++) {
      ints[i] = static_cast<sdint4>(i * 7);
      dbls[i] = static_cast<double>(i) / 3;
      std::string s = "name-" + std::to_string(i * 13);
      memcpy(&texts[i * kText], s.c_str(), s.size() + 1);
      text_len[i] = static_cast<slength>(s.size());
    }
    zql_set_desc_count(st->desc.ipd, 3);
    zql_set_desc_count(st->desc.cur_apd, 3);
    param(1, RAZA_C_SLONG, dtype{DT_INT, 4, 0, nullptr}, ints.data(), 4, int_len.data());
    param(2, RAZA_C_NCHAR, dtype{DT_VARCHAR, 20, 0, nullptr}, texts.data(), kText, text_len.data());
    param(3, RAZA_C_DOUBLE, dtype{DT_DOUBLE, 8, 0, nullptr}, dbls.data(), 8, dbl_len.data());
    st->desc.cur_apd->hdr.array_size = kRows;
    msgbuf_init(buf.get(), MSGBUF_KIND_EMBEDDED);
  }
  ~Fixture() {
    zql_deinit_msgbuf(buf.get());
    zql_free_stmt_inner(st, 0);
    zql_free_con(con);
    zql_free_env(env);
  }
  // The finished message, joined.
  std::vector<udbyte> message() {
    udbyte *blk = nullptr;
    udint4 len = 0;
    sdint4 joined = 0;
    msgbuf_get_send_block(buf.get(), 0, &blk, &len, &joined);
    std::vector<udbyte> m(blk, blk + len);
    if (joined) msgbuf_send_block_free(buf.get(), blk);
    return m;
  }
  bool build() {
    return zql_req_exec(st, buf.get(), 0) == 0 && zql_req_exec_final(st, buf.get()) == 0;
  }
};

void BM_ExecRows_req(benchmark::State &state) {
  Fixture f;
  for (auto _ : state) {
    if (!f.build()) state.SkipWithError("the rows were refused");
    benchmark::DoNotOptimize(f.buf->used);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * f.buf->used));
  state.counters["bytes"] = f.buf->used;
}

void BM_ExecRows_memcpy(benchmark::State &state) {
  Fixture f;
  f.build();
  std::vector<udbyte> src = f.message(), dst(src.size());
  const size_t len = src.size();
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), len);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * len));
}

// A loop written for this one layout, as tight as it goes: the same arrays
// read, a NULL where a length says so, the length words and values written
// with the fewest moves (INT and its length word in one 8-byte store, a
// text by two 16-byte moves inside its 21-byte element), none of the
// encoder's other tests. Its output is checked against the message's rows.
void BM_ExecRows_layout_loop(benchmark::State &state) {
  Fixture f;
  f.build();
  std::vector<udbyte> msg = f.message();
  std::vector<udbyte> dst(f.buf->used + 64);
  auto run = [&]() -> udbyte * {
    udbyte *__restrict p = dst.data();
    const sdint4 *ints = f.ints.data();
    const double *dbls = f.dbls.data();
    const char *texts = f.texts.data();
    const slength *il = f.int_len.data(), *tl = f.text_len.data(), *dl = f.dbl_len.data();
    for (size_t i = 0; i < kRows; i++) {
      if (KX_UNLIKELY(il[i] == DSQL_NULL_DATA)) {
        p[0] = 0xFE, p[1] = 0xFF, p += 2;
      } else {
        const udint8 w = 4u | static_cast<udint8>(static_cast<udint4>(ints[i])) << 16;
        memcpy(p, &w, 8);  // 2 bytes past the entry, written over next
        p += 6;
      }
      const slength n = tl[i];
      if (KX_UNLIKELY(n == DSQL_NULL_DATA)) {
        p[0] = 0xFE, p[1] = 0xFF, p += 2;
      } else {
        const udint2 w = static_cast<udint2>(n);
        memcpy(p, &w, 2);
        const char *s = texts + i * kText;
        const size_t o = static_cast<size_t>(n > 16 ? n : 16) - 16;
        char a[16], b[16];
        memcpy(a, s, 16), memcpy(b, s + o, 16);
        memcpy(p + 2, a, 16), memcpy(p + 2 + o, b, 16);
        p += 2 + n;
      }
      if (KX_UNLIKELY(dl[i] == DSQL_NULL_DATA)) {
        p[0] = 0xFE, p[1] = 0xFF, p += 2;
      } else {
        p[0] = 8, p[1] = 0;
        memcpy(p + 2, &dbls[i], 8);
        p += 10;
      }
    }
    return p;
  };
  udbyte *end = run();
  const size_t n = static_cast<size_t>(end - dst.data());
  if (n > msg.size() || memcmp(dst.data(), msg.data() + msg.size() - n, n) != 0)
    state.SkipWithError("not the rows of the message");
  for (auto _ : state) {
    benchmark::DoNotOptimize(run());
    benchmark::ClobberMemory();
  }
}

double thread_cpu_ns() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// The request and the memcpy of its bytes timed back to back in every
// iteration (their order alternating), in thread CPU time: a load change
// moves both alike. ratio: request / memcpy.
void BM_ExecRows_paired(benchmark::State &state) {
  Fixture f;
  f.build();
  std::vector<udbyte> src = f.message(), dst(src.size());
  const size_t len = src.size();
  double t_req = 0, t_cpy = 0;
  bool req_first = true;
  auto req = [&] {
    const double t0 = thread_cpu_ns();
    if (!f.build()) state.SkipWithError("the rows were refused");
    benchmark::DoNotOptimize(f.buf->used);
    t_req += thread_cpu_ns() - t0;
  };
  auto cpy = [&] {
    const double t0 = thread_cpu_ns();
    memcpy(dst.data(), src.data(), len);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    t_cpy += thread_cpu_ns() - t0;
  };
  for (auto _ : state) {
    if (req_first) {
      req(), cpy();
    } else {
      cpy(), req();
    }
    req_first = !req_first;
  }
  const double n = double(state.iterations());
  state.counters["req_us"] = t_req / n / 1e3;
  state.counters["memcpy_us"] = t_cpy / n / 1e3;
  state.counters["ratio"] = t_cpy > 0 ? t_req / t_cpy : 0;
}

// The request for 100,000 rows of the six-column shape bound as an
// application would: INT, VARCHAR(20) terminated, a DOUBLE into
// DECIMAL(18,4), the C DATE and TIMESTAMP structures into DATE and
// TIMESTAMP(6); against a memcpy of its bytes, both in every iteration.
void BM_ExecRows6_paired(benchmark::State &state) {
  Fixture f;
  std::vector<double> amount(kRows);
  std::vector<raza_date_struct> day(kRows);
  std::vector<raza_timestamp_struct> stamp(kRows);
  std::vector<slength> nts(kRows, DSQL_NTS), day_len(kRows, 6), stamp_len(kRows, 16);
  for (size_t i = 0; i < kRows; i++) {
    amount[i] = static_cast<double>(i % 1000000) * 1.0001 + 0.25;
    day[i] = raza_date_struct{static_cast<sdint2>(2000 + i % 25), static_cast<udint2>(1 + i % 12),
                              static_cast<udint2>(1 + i % 28)};
    stamp[i] = raza_timestamp_struct{static_cast<sdint2>(2020 + i % 5),
                                     static_cast<udint2>(1 + i % 12),
                                     static_cast<udint2>(1 + (i / 12) % 28),
                                     static_cast<udint2>(i % 24),
                                     static_cast<udint2>((i / 24) % 60),
                                     static_cast<udint2>(i % 60),
                                     static_cast<udint4>((i * 7919) % 1000000) * 1000};
  }
  zql_set_desc_count(f.st->desc.ipd, 6);
  zql_set_desc_count(f.st->desc.cur_apd, 6);
  f.param(2, RAZA_C_NCHAR, dtype{DT_VARCHAR, 20, 0, nullptr}, f.texts.data(), kText, nts.data());
  f.param(4, RAZA_C_DOUBLE, dtype{DT_DEC, 18, 4, nullptr}, amount.data(), 8, f.dbl_len.data());
  f.param(5, RAZA_C_DATE, dtype{DT_DATE, 3, 0, nullptr}, day.data(), 6, day_len.data());
  f.param(6, RAZA_C_TIMESTAMP, dtype{DT_DATETIME, 8, 6, nullptr}, stamp.data(), 16,
          stamp_len.data());
  f.st->desc.cur_apd->hdr.array_size = kRows;
  if (!f.build()) {
    state.SkipWithError("the rows were refused");
    return;
  }
  std::vector<udbyte> src = f.message(), dst(src.size());
  const size_t len = src.size();
  double t_req = 0, t_cpy = 0;
  bool req_first = true;
  auto req = [&] {
    const double t0 = thread_cpu_ns();
    if (!f.build()) state.SkipWithError("the rows were refused");
    benchmark::DoNotOptimize(f.buf->used);
    t_req += thread_cpu_ns() - t0;
  };
  auto cpy = [&] {
    const double t0 = thread_cpu_ns();
    memcpy(dst.data(), src.data(), len);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    t_cpy += thread_cpu_ns() - t0;
  };
  for (auto _ : state) {
    if (req_first) {
      req(), cpy();
    } else {
      cpy(), req();
    }
    req_first = !req_first;
  }
  const double n = double(state.iterations());
  state.counters["bytes"] = double(len);
  state.counters["req_ns_per_row"] = t_req / n / double(kRows);
  state.counters["memcpy_us"] = t_cpy / n / 1e3;
  state.counters["ratio"] = t_cpy > 0 ? t_req / t_cpy : 0;
}

BENCHMARK(BM_ExecRows_req)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecRows_paired)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecRows6_paired)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecRows_layout_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecRows_memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
