// The execute request for 100,000 parameter rows of (INT, VARCHAR(20),
// DOUBLE) bound column-wise: the row loop encoding each value into the row
// buffer and moving blocks of complete rows into the message buffer, against
// one memcpy of the same message bytes into a buffer made once, and against
// a loop written for this one layout.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/stmt/zql_exec_req.h"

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
  udbyte *blk = nullptr;
  udint4 len = 0;
  sdint4 joined = 0;
  msgbuf_get_send_block(f.buf.get(), 0, &blk, &len, &joined);
  std::vector<udbyte> src(blk, blk + len), dst(len);
  if (joined) msgbuf_send_block_free(f.buf.get(), blk);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), len);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations() * len));
}

// A loop written for this one layout: the same arrays read (values and
// lengths, a NULL where a length says so), the same row entries written
// into one buffer, none of the encoder's other checks.
void BM_ExecRows_plain_loop(benchmark::State &state) {
  Fixture f;
  f.build();
  std::vector<udbyte> dst(f.buf->used + 64);
  auto null = [](udbyte *p) {
    p[0] = 0xFE, p[1] = 0xFF;
    return 2;
  };
  for (auto _ : state) {
    udbyte *p = dst.data();
    for (size_t i = 0; i < kRows; i++) {
      if (f.int_len[i] == DSQL_NULL_DATA) {
        p += null(p);
      } else {
        p[0] = 4, p[1] = 0;
        memcpy(p + 2, &f.ints[i], 4);
        p += 6;
      }
      const slength n = f.text_len[i];
      if (n == DSQL_NULL_DATA) {
        p += null(p);
      } else {
        p[0] = static_cast<udbyte>(n), p[1] = static_cast<udbyte>(n >> 8);
        memcpy(p + 2, &f.texts[i * kText], static_cast<size_t>(n));
        p += 2 + n;
      }
      if (f.dbl_len[i] == DSQL_NULL_DATA) {
        p += null(p);
      } else {
        p[0] = 8, p[1] = 0;
        memcpy(p + 2, &f.dbls[i], 8);
        p += 10;
      }
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ExecRows_req)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecRows_plain_loop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecRows_memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace
