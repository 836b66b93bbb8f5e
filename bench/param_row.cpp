// One parameter row of 20 columns (8 INT, 4 BIGINT, 4 DOUBLE, 4 VARCHAR(20)
// of 10 bytes) through zql_fill_1row_param, against a raw memcpy of the
// row's bytes. The call alone resolves its parameters for that row; inside
// an open plan (what the row loop does) only the values are left.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/stmt/zql_exec_req.h"

namespace {

// The fixture splits these by number: 1 to 8 are INT, 9 to 12 BIGINT, 13 to 16 DOUBLE and 17 to 20
// VARCHAR.
constexpr udint4 kCols = 20;
constexpr size_t kRows = 1000;
// Spacing of the text cells. "text-" plus five digits is 10 characters, 11 with the terminating
// NUL, so each text fits.
constexpr slength kText = 24;

// The arrays are laid out by column: column k, counted from 1, owns the kRows elements starting at
// (k - 1) * kRows. The descriptors keep raw pointers into them, so the vectors must not be resized
// once param() has run.
struct Fixture {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  std::vector<sdint8> nums = std::vector<sdint8>(kRows * kCols);
  std::vector<char> texts = std::vector<char>(kRows * kCols * kText);
  std::vector<slength> lens = std::vector<slength>(kRows * kCols);
  std::unique_ptr<msgbuf> buf{new msgbuf};

  // Describes parameter k on both sides: the ipd record gets the column type and is marked as
  // already described, the apd record gets the caller's buffer. One length array serves as both
  // indicator and octet length.
  void param(udint4 k, sdint4 c_type, dtype t, void *data, slength buf_len) {
    ipd_rec *ip = zql_desc_ipd_rec(st->desc.ipd, k);
    ip->described = 1;
    ip->col.desc_state = 1;
    ip->col.type = t;
    ad_rec *a = zql_desc_ad_rec(st->desc.cur_apd, k);
    a->bound = 1;
    a->type.concise_type = static_cast<sdint2>(c_type);
    a->data_ptr = data;
    a->type.octet_length = buf_len;
    a->ind_ptr = a->oct_len_ptr = &lens[(k - 1) * kRows];
  }
  Fixture() {
    zql_alloc_env(&env);
    zql_alloc_con(env, &con);
    zql_alloc_stmt_shell(con, &st);
    con->svr_info[0].svr_version_no = 0x7010600;
    con->login.protocol_level = 15;
    con->cnvt_info.local_code = con->cnvt_info.server_code = PG_UTF8;
    zql_set_desc_count(st->desc.ipd, kCols);
    zql_set_desc_count(st->desc.cur_apd, kCols);
    for (udint4 k = 1; k <= kCols; k++) {
      sdint8 *col = &nums[(k - 1) * kRows];
      char *tcol = &texts[(k - 1) * kRows * kText];
      for (size_t i = 0; i < kRows; i++) {
        col[i] = static_cast<sdint8>(i * k);
        std::string s = "text-" + std::to_string(10000 + i);
        memcpy(tcol + i * kText, s.c_str(), s.size() + 1);
      }
      slength *len = &lens[(k - 1) * kRows];
      if (k <= 8) {
        // The 8 is the spacing of the sdint8 elements. An INT value itself takes 4 bytes, which is
        // what its length entry says.
        param(k, RAZA_C_SLONG, dtype{DT_INT, 4, 0, nullptr}, col, 8);
        for (size_t i = 0; i < kRows; i++) len[i] = 4;
      } else if (k <= 12) {
        param(k, RAZA_C_SBIGINT, dtype{DT_BIGINT, 8, 0, nullptr}, col, 8);
        for (size_t i = 0; i < kRows; i++) len[i] = 8;
      } else if (k <= 16) {
        // The buffer holds integer bit patterns, so the doubles that are sent are zero or tiny
        // subnormals, not i * k.
        param(k, RAZA_C_DOUBLE, dtype{DT_DOUBLE, 8, 0, nullptr}, col, 8);
        for (size_t i = 0; i < kRows; i++) len[i] = 8;
      } else {
        param(k, RAZA_C_NCHAR, dtype{DT_VARCHAR, 20, 0, nullptr}, tcol, kText);
        for (size_t i = 0; i < kRows; i++) len[i] = 10;
      }
    }
    msgbuf_init(buf.get(), MSGBUF_KIND_EMBEDDED);
  }
  // Releases in reverse order of creation, the statement before its connection and the connection
  // before its environment.
  ~Fixture() {
    zql_deinit_msgbuf(buf.get());
    zql_free_stmt_inner(st, 0);
    zql_free_con(con);
    zql_free_env(env);
  }
  // Row i into the emptied row buffer.
  bool row(udint8 i) {
    // Without this reset each row would be appended to the one before, and the buffer would grow
    // with the iteration count.
    st->req.rowbuf.used = st->req.rowbuf.row_off = 0;
    sdint4 code = 0;
    return zql_fill_1row_param(st, buf.get(), i, 1, 0, 0, 0, &code) == PARAM_ROW_OK;
  }
};

void BM_ParamRow_call(benchmark::State &state) {
  Fixture f;
  udint8 i = 0;
  for (auto _ : state) {
    if (!f.row(i)) state.SkipWithError("the row was refused");
    // Steps through the rows and wraps from 999 to 0, so the index stays inside the bound arrays.
    i = i + 1 == kRows ? 0 : i + 1;
    benchmark::DoNotOptimize(f.st->req.rowbuf.data);
  }
  // Since row() empties the buffer first, this is the size of one row, not a total.
  state.counters["bytes"] = static_cast<double>(f.st->req.rowbuf.used);
}

void BM_ParamRow_in_plan(benchmark::State &state) {
  Fixture f;
  f.row(0);  // the row buffer
  udint8 i = 0;
  // The plan is opened once, outside the timed loop, and has to be closed before the fixture frees
  // the statement.
  zql_param_plan_begin(f.st);
  for (auto _ : state) {
    if (!f.row(i)) state.SkipWithError("the row was refused");
    i = i + 1 == kRows ? 0 : i + 1;
    benchmark::DoNotOptimize(f.st->req.rowbuf.data);
  }
  zql_param_plan_end(f.st);
}

void BM_ParamRow_memcpy(benchmark::State &state) {
  Fixture f;
  f.row(0);
  // Takes a copy of the finished row 0, so the loop below times only the move of the same number
  // of bytes.
  std::vector<udbyte> src(f.st->req.rowbuf.data, f.st->req.rowbuf.data + f.st->req.rowbuf.used);
  std::vector<udbyte> dst(src.size());
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ParamRow_call);
BENCHMARK(BM_ParamRow_in_plan);
BENCHMARK(BM_ParamRow_memcpy);

}  // namespace
