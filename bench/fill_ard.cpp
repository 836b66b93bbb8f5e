// zql_fill_ard over 10,000 held rows of 10 columns (5 INT, 5 VARCHAR of 4
// to 12 characters, no NULL) into SLONG and 16-byte NCHAR elements with an
// indicator each: column-wise from an unpacked batch, row-wise (one
// structure a row) and column-wise from a row buffer, and the row buffer's
// row-by-row fill with one conversion call a value. The reference is a
// memcpy of as many bytes into the same bound elements and indicators,
// timed beside each fill in every iteration, the order alternating (the
// ratio counter). Each path is checked against the values before and after
// the timed runs.
//
// BM_FillLargeFetchRows: 1,000-row rowsets of (INT, VARCHAR(20), DEC(18,2))
// from a row buffer into column-wise SLONG, CHAR(21) and DOUBLE arrays,
// the fetch of large results. BM_FillDateTimes: rowsets of (DATE,
// TIMESTAMP) into their C structures.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "bdta/bdta3_pack.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/rs/zql_fill.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/zql_handles.h"
#include "zql/zql_ctypes.h"

namespace {

constexpr udint4 kRows = 10000;
constexpr udint4 kInts = 5, kTexts = 5, kCols = kInts + kTexts;
// Room for the longest text the generator may cut to, 12 characters, plus the terminator.
constexpr slength kText = 16;

// Column j < 5 is INT, the others VARCHAR.
sdint4 int_at(udint4 r, udint4 j) { return (sdint4)((r * 2654435761u) ^ (j * 40503u)) >> (j * 3); }
// The length limit runs from 4 to 12 with row and column, but substr only cuts and doesn't pad.
// Row 4, column 5 turns "v31681" into "v316", while row 0, column 5 stays "v5".
std::string text_at(udint4 r, udint4 j) {
  std::string s = "v" + std::to_string(r * 7919u + j);
  return s.substr(0, 4 + (r + j) % 9);
}

// The rows in row form at protocol level 15: row length, 12-byte rowid,
// offsets, fields.
std::vector<udbyte> row_block() {
  std::vector<udbyte> b;
  for (udint4 r = 0; r < kRows; r++) {
    // With ten columns the head is 2 + 12 + 20 = 34 bytes. Positions are kept as indexes, since
    // each resize may move the buffer.
    const size_t at = b.size(), head = 14 + 2 * kCols;
    b.resize(at + head, 0);
    for (udint4 j = 0; j < kCols; j++) {
      // The offset counts from the start of the row and must be taken before the field is
      // appended. The first field sits at 34 and the second at 40, after a 2-byte length and a
      // 4-byte INT.
      kx_le_put_u16(&b[at + 14 + 2 * j], (udint2)(b.size() - at));
      if (j < kInts) {
        size_t p = b.size();
        b.resize(p + 6);
        kx_le_put_u16(&b[p], 4);
        kx_le_put_i32(&b[p + 2], int_at(r, j));
      } else {
        std::string t = text_at(r, j);
        size_t p = b.size();
        b.resize(p + 2 + t.size());
        kx_le_put_u16(&b[p], (udint2)t.size());
        memcpy(&b[p + 2], t.data(), t.size());
      }
    }
    // The row length covers head and fields, so it can be written only once the last field is in.
    kx_le_put_u16(&b[at], (udint2)(b.size() - at));
  }
  return b;
}

// Builds the same values as row_block, but column by column in a batch, and returns the packed
// bytes. Both forms use int_at and text_at, so a single check serves either.
std::vector<udbyte> batch_packets() {
  rt_env env;
  rt_env_init(&env);
  rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "bench", 1 << 20, KX_FLINE);
  udint2 types[kCols];
  for (udint4 j = 0; j < kCols; j++) types[j] = j < kInts ? DT_INT : DT_VARCHAR;
  bdta3 *b = bdta3_create_with_col_data(&env, mo, kCols, types, kRows);
  for (udint4 j = 0; j < kCols; j++) {
    bdta3_coldata *cd = b->cols[j].coldata;
    // The columns are filled directly, so the per-row states must be set by hand too; they are all
    // alike because no value is NULL.
    memset(cd->states, 1, kRows);
    for (udint4 r = 0; r < kRows; r++) {
      if (j < kInts) {
        kx_le_put_i32((udbyte *)cd->values + 4 * r, int_at(r, j));
      } else {
        std::string t = text_at(r, j);
        // The call takes only the length and returns the place for the text, which is then copied
        // in without a terminator.
        udbyte *p = bdta3_colstr_assign_without_value(&env, mo, cd, r, (udint4)t.size(), 0);
        if (p == nullptr) abort();
        memcpy(p, t.data(), t.size());
      }
    }
  }
  // Must be set before packaging, as nothing else here tells the batch how many rows were written
  // into its columns.
  b->n_rows = kRows;
  udint4 len = 0;
  udbyte *p = bdta3_package(&env, mo, b, &len, 0, kRows, 0);
  if (p == nullptr) abort();
  // The bytes are copied out before the batch and the pool are released, because p came from a
  // call working on that pool.
  std::vector<udbyte> out(p, p + len);
  bdta3_free2(&env, mo, b);
  rt_memobj_destroy(nullptr, mo);
  return out;
}

// The bound memory of a binding: the spans the fill writes.
using Spans = std::vector<std::pair<void *, size_t>>;

// One row of the row-wise binding.
struct Row {
  // Each member is bound by its address in the first row, and row r lies r * sizeof(Row) further
  // on. With an 8-byte slength, the five INTs are followed by 4 bytes of padding, which makes the
  // row 184 bytes.
  sdint4 i[kInts];
  slength ii[kInts];
  char t[kTexts][kText];
  slength ti[kTexts];
};

// A statement on a connection without a server, its result held in form
// 0 or 2, every column bound.
struct Fixture {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  // column-wise arrays
  std::vector<sdint4> ints[kInts];
  std::vector<char> texts[kTexts];
  std::vector<slength> inds[kCols];
  // row-wise
  std::vector<Row> rows;

  // form 0 row buffer, 2 batches; by_col: column-wise arrays.
  Fixture(udbyte form, bool by_col) {
    zql_alloc_env(&env);
    zql_alloc_con(env, &con);
    zql_alloc_stmt_shell(con, &st);
    // Must agree with the row layout that row_block writes.
    con->login.protocol_level = 15;
    dhdesc *ird = st->desc.ird;
    zql_set_desc_count(ird, kCols);
    // Descriptor records count from 1, column indexes from 0, hence j + 1.
    for (udint4 j = 0; j < kCols; j++)
      zql_desc_ird_rec(ird, j + 1)->col.type = {j < kInts ? DT_INT : DT_VARCHAR, j < kInts ? 4 : 50,
                                                0, nullptr};
    // This buffer lives only until the constructor ends, so nothing that runs later may read the
    // rows through rs.data.
    std::vector<udbyte> data = form == 0 ? row_block() : batch_packets();
    zql_exec_rs rs = {};
    rs.mode = form;
    rs.ncols = kCols;
    rs.total = kRows;
    rs.rows = kRows;
    rs.data = data.data();
    rs.len = (udint4)data.size();
    rs.mode_arg = 0xFFFF;
    // The cursor is set up before the rows are stored, and a failure of the first call skips the
    // second. Without rows there is nothing to measure, so either failure ends the program.
    if (zql_resp_init_cursor(st, &rs) != 0 || zql_rs_store_rows(st, &rs) != 0) abort();
    st->exec.result_mode = form;
    st->st.cursor_open = 1;
    dhdesc *ard = st->desc.cur_ard;
    // Sized to the whole result, so that a single fill delivers all rows.
    ard->hdr.array_size = kRows;
    // The record count is raised before binding, since bind writes to the record it looks up
    // without testing for null.
    zql_set_desc_count(ard, kCols);
    if (by_col) {
      for (udint4 j = 0; j < kCols; j++) {
        // Each vector gets its final size before its address is bound; resizing it later would
        // leave the descriptor pointing at freed memory.
        inds[j].assign(kRows, 0);
        if (j < kInts) {
          ints[j].assign(kRows, 0);
          bind(j + 1, RAZA_C_SLONG, ints[j].data(), 4, inds[j].data());
        } else {
          texts[j - kInts].assign(kRows * kText, 0);
          bind(j + 1, RAZA_C_NCHAR, texts[j - kInts].data(), kText, inds[j].data());
        }
      }
    } else {
      rows.assign(kRows, Row{});
      // The structure size is the distance from one row's element to the next. The column-wise
      // branch leaves this field as it was.
      ard->hdr.bind_type = sizeof(Row);
      for (udint4 j = 0; j < kInts; j++)
        bind(j + 1, RAZA_C_SLONG, &rows[0].i[j], 4, &rows[0].ii[j]);
      // Text columns follow the INT columns, so text 0 becomes record 6.
      for (udint4 j = 0; j < kTexts; j++)
        bind(kInts + j + 1, RAZA_C_NCHAR, rows[0].t[j], kText, &rows[0].ti[j]);
    }
  }
  // Handles are released in reverse order of creation: statement, connection, environment.
  ~Fixture() {
    zql_free_stmt_inner(st, 0);
    zql_free_con(con);
    zql_free_env(env);
  }
  // Binds record k, counted from 1. The type information goes in first, so the length given by the
  // caller is the one that stands afterwards.
  void bind(udint4 k, sdint2 c_type, void *data, slength len, slength *ind) {
    ad_rec *r = zql_desc_ad_rec(st->desc.cur_ard, k);
    zql_set_ad_rec_type_info(r, c_type);
    r->type.octet_length = len;
    r->data_ptr = data;
    // Indicator and octet length share one array, so each value leaves a single number there: its
    // length in bytes.
    r->ind_ptr = r->oct_len_ptr = ind;
    r->bound = 1;
  }
  // With per_value set the row buffer fill is called directly, so that choice belongs to form 0,
  // the only form run_fill's callers combine it with. Getting fewer rows than asked for counts as
  // failure.
  bool fill(bool per_value = false) {
    zql_fetch_req req = {0, kRows, 0};
    const sdint4 rc =
        per_value ? zql_fill_ard_from_rowbuf_ex(st, &req, 0, 1) : zql_fill_ard(st, &req, 0);
    return rc == 0 && req.fetched == kRows;
  }
  // Lists the memory that the reference copy overwrites. A non-empty rows vector marks the
  // row-wise binding, which is one block with its padding included; otherwise each array is a span
  // of its own.
  Spans spans() {
    Spans s;
    if (!rows.empty()) return {{rows.data(), rows.size() * sizeof(Row)}};
    for (auto &v : ints) s.push_back({v.data(), v.size() * sizeof(sdint4)});
    for (auto &v : texts) s.push_back({v.data(), v.size()});
    for (auto &v : inds) s.push_back({v.data(), v.size() * sizeof(slength)});
    return s;
  }
  // Every bound value as the rows hold it.
  bool check() const {
    for (udint4 r = 0; r < kRows; r++) {
      for (udint4 j = 0; j < kCols; j++) {
        const bool by_col = rows.empty();
        if (j < kInts) {
          sdint4 v = by_col ? ints[j][r] : rows[r].i[j];
          slength ind = by_col ? inds[j][r] : rows[r].ii[j];
          if (v != int_at(r, j) || ind != 4) return false;
        } else {
          const char *t = by_col ? &texts[j - kInts][r * kText] : rows[r].t[j - kInts];
          slength ind = by_col ? inds[j][r] : rows[r].ti[j - kInts];
          std::string want = text_at(r, j);
          // The comparison reads t up to its terminator, so it also shows that the fill wrote one.
          // The indicator must be the text length, not the 16 bytes of the element.
          if (want != t || ind != (slength)want.size()) return false;
        }
      }
    }
    return true;
  }
};

// 10,000 * (5 * 12 + 5 * 24) = 1,800,000 bytes. The row-wise figure is 1,840,000, because of the 4
// bytes of padding in each Row.
constexpr size_t kColBytes = size_t{kRows} * (kInts * (4 + 8) + kTexts * (kText + 8));
constexpr size_t kRowBytes = size_t{kRows} * sizeof(Row);

using Clock = std::chrono::steady_clock;

// Each iteration times the fill and a memcpy of the same number of bytes
// into the same bound memory (the elements and indicators the fill
// writes, from a source of that size), back to back, the order
// alternating, so that both see the same load and the same cache state of
// the destination.
template <class Fill>
void paired(benchmark::State &state, const Spans &dst, Fill &&fill) {
  size_t bytes = 0;
  for (const auto &d : dst) bytes += d.second;
  // One source as large as all spans together; the copy walks through it once, so no part is read
  // twice.
  std::vector<udbyte> src(bytes, 0x5A);
  double f = 0, m = 0;
  bool fill_first = true;
  auto copy = [&] {
    const udbyte *p = src.data();
    for (const auto &d : dst) {
      memcpy(d.first, p, d.second);
      p += d.second;
    }
    // Makes the compiler treat the copied bytes as read, so it can't drop a copy that the next
    // fill overwrites.
    benchmark::ClobberMemory();
  };
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // Starts as true because the first slot may hold the copy, which has no result.
    bool ok = true;
    if (fill_first) {
      ok = fill();
    } else {
      copy();
    }
    benchmark::DoNotOptimize(ok);
    const auto t1 = Clock::now();
    if (fill_first) {
      copy();
    } else {
      ok = fill();
    }
    benchmark::DoNotOptimize(ok);
    const auto t2 = Clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    const double b = std::chrono::duration<double>(t2 - t1).count();
    // a and b are the first and second slot, not fill and copy. If the copy ran first and the
    // slots took 300 and 200 us, then 200 goes to f and 300 to m.
    f += fill_first ? a : b;
    m += fill_first ? b : a;
    fill_first = !fill_first;
  }
  // Averages per iteration, in microseconds. The time the library itself reports covers fill and
  // copy together, so these counters are the figures to compare.
  state.counters["fill_us"] = benchmark::Counter(f * 1e6 / (double)state.iterations());
  state.counters["memcpy_us"] = benchmark::Counter(m * 1e6 / (double)state.iterations());
  // Ratio of the summed times, which lets long iterations weigh more than a mean of single ratios
  // would; 0 if no copy time was measured.
  state.counters["ratio"] = benchmark::Counter(m > 0 ? f / m : 0);
  state.counters["bytes"] = benchmark::Counter((double)bytes);
}

// Checks the values once before timing, which also touches all the bound memory. After
// SkipWithError the timed loop runs no iterations.
void run_fill(benchmark::State &state, udbyte form, bool by_col, bool per_value) {
  Fixture f(form, by_col);
  if (!f.fill(per_value) || !f.check()) state.SkipWithError("wrong values");
  // The spans are taken once, which holds because a fill writes into the bound memory and never
  // resizes the vectors.
  paired(state, f.spans(), [&] { return f.fill(per_value); });
  // The last run wrote the values again (the copies came before it every
  // other iteration): checked once more after the timing.
  if (!f.fill(per_value) || !f.check()) state.SkipWithError("wrong values after the runs");
}

void BM_FillColumnWiseFromBatch(benchmark::State &state) { run_fill(state, 2, true, false); }
BENCHMARK(BM_FillColumnWiseFromBatch);
void BM_FillRowWiseFromRowBuffer(benchmark::State &state) { run_fill(state, 0, false, false); }
BENCHMARK(BM_FillRowWiseFromRowBuffer);
void BM_FillColumnWiseFromRowBuffer(benchmark::State &state) { run_fill(state, 0, true, false); }
BENCHMARK(BM_FillColumnWiseFromRowBuffer);
// Same rows and binding as BM_FillRowWiseFromRowBuffer, so the gap between the two is the cost of
// converting value by value.
void BM_FillRowWiseFromRowBufferPerValue(benchmark::State &state) {
  run_fill(state, 0, false, true);
}
BENCHMARK(BM_FillRowWiseFromRowBufferPerValue);

// ---- the fetch of large results --------------------------------------------------

constexpr udint4 kSet = 1000;  // rows of a rowset
// A VARCHAR(20) value plus its terminator.
constexpr slength kChar = 21;

// The product wraps at 32 bits. Row 1 gives "name-2654435761", cut to 9 characters: "name-2654".
// Row 0 is below its limit of 8 and stays "name-0".
std::string big_text(udint4 r) {
  std::string s = "name-" + std::to_string(r * 2654435761u);
  return s.substr(0, 8 + r % 13);  // 8 .. 20 characters
}
std::string big_dec(udint4 r) {
  // Row 1 gives 7919 - 50000000 = -49992081, written as "-499920.81". The remainder takes the sign
  // of the dividend, so llabs keeps a second minus from appearing after the point.
  const sdint8 cents = (sdint8)(r * 7919u % 100000000u) - 50000000;
  std::string t = std::to_string(cents / 100) + "." + std::to_string(std::llabs(cents % 100));
  xdec x;
  if (xdec_from_char(&x, t.data(), (sdint4)t.size()) != 0) abort();
  udbyte b[XDEC_MAX_REC_LEN + 2];
  udint2 n = 0;
  if (xdec_write_to_rec(nullptr, &x, b, &n) != 0) abort();
  // The length is passed explicitly, since the encoded number is binary and may contain zero
  // bytes.
  return std::string((const char *)b, n);
}

// Does the work of Fixture for three columns of its own, with the same order of steps: handles,
// column types, rows, cursor, binding. A first fill is checked before the timed runs.
void BM_FillLargeFetchRows(benchmark::State &state) {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  zql_alloc_env(&env);
  zql_alloc_con(env, &con);
  zql_alloc_stmt_shell(con, &st);
  con->login.protocol_level = 15;
  dhdesc *ird = st->desc.ird;
  zql_set_desc_count(ird, 3);
  zql_desc_ird_rec(ird, 1)->col.type = {DT_INT, 4, 0, nullptr};
  zql_desc_ird_rec(ird, 2)->col.type = {DT_VARCHAR, 20, 0, nullptr};
  zql_desc_ird_rec(ird, 3)->col.type = {DT_DEC, 18, 2, nullptr};
  std::vector<udbyte> b;
  for (udint4 r = 0; r < kSet; r++) {
    const size_t at = b.size(), head = 14 + 2 * 3;
    b.resize(at + head, 0);
    // The four zero bytes only reserve the INT field, which lets the three columns share the
    // append code below.
    const std::string vals[3] = {std::string(4, '\0'), big_text(r), big_dec(r)};
    for (udint4 j = 0; j < 3; j++) {
      kx_le_put_u16(&b[at + 14 + 2 * j], (udint2)(b.size() - at));
      const size_t p = b.size();
      b.resize(p + 2 + vals[j].size());
      kx_le_put_u16(&b[p], (udint2)vals[j].size());
      memcpy(&b[p + 2], vals[j].data(), vals[j].size());
      // Has to follow the memcpy, which would otherwise put the zero placeholder over the number.
      if (j == 0) kx_le_put_i32(&b[p + 2], (sdint4)(r * 40503u));
    }
    kx_le_put_u16(&b[at], (udint2)(b.size() - at));
  }
  zql_exec_rs rs = {};
  rs.mode = 0;
  rs.ncols = 3;
  rs.total = kSet;
  rs.rows = kSet;
  rs.data = b.data();
  rs.len = (udint4)b.size();
  rs.mode_arg = 0xFFFF;
  if (zql_resp_init_cursor(st, &rs) != 0 || zql_rs_store_rows(st, &rs) != 0) abort();
  st->exec.result_mode = 0;
  st->st.cursor_open = 1;
  dhdesc *ard = st->desc.cur_ard;
  ard->hdr.array_size = kSet;
  zql_set_desc_count(ard, 3);
  std::vector<sdint4> ints(kSet);
  std::vector<char> texts(kSet * kChar);
  std::vector<double> dbls(kSet);
  std::vector<slength> inds(3 * kSet);
  auto bind = [&](udint4 k, sdint2 c, void *data, slength len) {
    ad_rec *r = zql_desc_ad_rec(ard, k);
    zql_set_ad_rec_type_info(r, c);
    r->type.octet_length = len;
    r->data_ptr = data;
    // One array holds the indicators of all three columns, 1,000 each, so column 2 uses entries
    // 1000 to 1999.
    r->ind_ptr = r->oct_len_ptr = &inds[(k - 1) * kSet];
    r->bound = 1;
  };
  bind(1, RAZA_C_SLONG, ints.data(), 4);
  bind(2, RAZA_C_NCHAR, texts.data(), kChar);
  bind(3, RAZA_C_DOUBLE, dbls.data(), 8);
  const sdint4 per_value = (sdint4)state.range(0);
  auto fill = [&] {
    zql_fetch_req req = {0, kSet, 0};
    return zql_fill_ard_from_rowbuf_ex(st, &req, 0, per_value) == 0 && req.fetched == kSet;
  };
  bool ok = fill();
  for (udint4 r = 0; ok && r < kSet; r++) {
    // Repeats the formula of big_dec, and the two must change together.
    const sdint8 cents = (sdint8)(r * 7919u % 100000000u) - 50000000;
    // The doubles are compared exactly: the fill must give the same double as std::stod does for
    // the decimal text.
    ok = ints[r] == (sdint4)(r * 40503u) && big_text(r) == &texts[r * kChar] &&
         dbls[r] ==
             std::stod(std::to_string(cents / 100) + "." + std::to_string(std::llabs(cents % 100)));
  }
  if (!ok) state.SkipWithError("wrong values");
  paired(state,
         {{ints.data(), kSet * sizeof(sdint4)},
          {texts.data(), texts.size()},
          {dbls.data(), kSet * sizeof(double)},
          {inds.data(), inds.size() * sizeof(slength)}},
         fill);
  // Everything bound is still alive here, as the local vectors are destroyed only when the
  // function returns.
  zql_free_stmt_inner(st, 0);
  zql_free_con(con);
  zql_free_env(env);
}
// Argument 1: the row-by-row fill with one conversion call a value.
BENCHMARK(BM_FillLargeFetchRows)->Arg(0)->Arg(1);

// 1,000-row rowsets of (DATE, TIMESTAMP) from a row buffer into
// column-wise date and timestamp structures.
void BM_FillDateTimes(benchmark::State &state) {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  zql_alloc_env(&env);
  zql_alloc_con(env, &con);
  zql_alloc_stmt_shell(con, &st);
  con->login.protocol_level = 15;
  dhdesc *ird = st->desc.ird;
  zql_set_desc_count(ird, 2);
  zql_desc_ird_rec(ird, 1)->col.type = {DT_DATE, 3, 0, nullptr};
  zql_desc_ird_rec(ird, 2)->col.type = {DT_DATETIME, 8, 6, nullptr};
  // Derives the whole value from the row number, so the code that writes the rows and the check
  // after the fill need no stored copy.
  auto when = [](udint4 r) {
    kxtime t{};
    t.year = (sdint2)(1950 + r % 100);
    t.month = (udbyte)(1 + r % 12);
    // Days stop at 28, which exists in every month, so month and day can vary independently.
    t.day = (udbyte)(1 + r % 28);
    t.hour = (udbyte)(r % 24);
    t.minute = (udbyte)(r % 60);
    t.second = (udbyte)(r * 7 % 60);
    // Microseconds scaled to nanoseconds; the largest value, 999,999,000, still fits 32 bits. Row
    // 1 gives 7,919,000.
    const udint4 us = r * 7919u % 1000000u * 1000u;
    // The fraction is split with the low byte first: 7,919,000 is 0x78D598, stored as 0x98, 0xD5,
    // 0x78 and a zero in frac_hi.
    t.frac_lo[0] = (udbyte)us;
    t.frac_lo[1] = (udbyte)(us >> 8);
    t.frac_lo[2] = (udbyte)(us >> 16);
    t.frac_hi = (udbyte)(us >> 24);
    t.tz = KXTIME_TZ_NONE;
    return t;
  };
  std::vector<udbyte> b;
  for (udint4 r = 0; r < kSet; r++) {
    const size_t at = b.size(), head = 14 + 2 * 2;
    b.resize(at + head, 0);
    const kxtime t = when(r);
    udbyte recs[2][16];
    // One kxtime is encoded twice, as DATE and as DATETIME. The returned lengths become the field
    // lengths in the row, so the rows follow the encoder and not a fixed size.
    const sdint4 lens[2] = {kxtime_write_to_rec4(nullptr, t, DT_DATE, recs[0], 0, 0),
                            kxtime_write_to_rec4(nullptr, t, DT_DATETIME, recs[1], 0, 0)};
    for (udint4 j = 0; j < 2; j++) {
      kx_le_put_u16(&b[at + 14 + 2 * j], (udint2)(b.size() - at));
      const size_t p = b.size();
      b.resize(p + 2 + (size_t)lens[j]);
      kx_le_put_u16(&b[p], (udint2)lens[j]);
      memcpy(&b[p + 2], recs[j], (size_t)lens[j]);
    }
    kx_le_put_u16(&b[at], (udint2)(b.size() - at));
  }
  zql_exec_rs rs = {};
  rs.mode = 0;
  rs.ncols = 2;
  rs.total = kSet;
  rs.rows = kSet;
  rs.data = b.data();
  rs.len = (udint4)b.size();
  rs.mode_arg = 0xFFFF;
  if (zql_resp_init_cursor(st, &rs) != 0 || zql_rs_store_rows(st, &rs) != 0) abort();
  st->exec.result_mode = 0;
  st->st.cursor_open = 1;
  dhdesc *ard = st->desc.cur_ard;
  ard->hdr.array_size = kSet;
  zql_set_desc_count(ard, 2);
  std::vector<raza_date_struct> dates(kSet);
  std::vector<raza_timestamp_struct> stamps(kSet);
  std::vector<slength> inds(2 * kSet);
  auto bind = [&](udint4 k, sdint2 c, void *data, slength len) {
    ad_rec *r = zql_desc_ad_rec(ard, k);
    zql_set_ad_rec_type_info(r, c);
    r->type.octet_length = len;
    r->data_ptr = data;
    r->ind_ptr = r->oct_len_ptr = &inds[(k - 1) * kSet];
    r->bound = 1;
  };
  bind(1, RAZA_C_DATE, dates.data(), sizeof(raza_date_struct));
  // The element size is that of the C structure, which is also the step between rows in a
  // column-wise array.
  bind(2, RAZA_C_TIMESTAMP, stamps.data(), sizeof(raza_timestamp_struct));
  const sdint4 per_value = (sdint4)state.range(0);
  auto fill = [&] {
    zql_fetch_req req = {0, kSet, 0};
    return zql_fill_ard_from_rowbuf_ex(st, &req, 0, per_value) == 0 && req.fetched == kSet;
  };
  bool ok = fill();
  for (udint4 r = 0; ok && r < kSet; r++) {
    const kxtime t = when(r);
    const raza_date_struct &d = dates[r];
    const raza_timestamp_struct &s = stamps[r];
    // The DATE column must match the date part only. The fraction is expected in nanoseconds, the
    // unit in which when() built it.
    ok = d.year == t.year && d.month == t.month && d.day == t.day && s.year == t.year &&
         s.month == t.month && s.day == t.day && s.hour == t.hour && s.minute == t.minute &&
         s.second == t.second && s.fraction == r * 7919u % 1000000u * 1000u;
  }
  if (!ok) state.SkipWithError("wrong values");
  paired(state,
         {{dates.data(), kSet * sizeof(raza_date_struct)},
          {stamps.data(), kSet * sizeof(raza_timestamp_struct)},
          {inds.data(), inds.size() * sizeof(slength)}},
         fill);
  zql_free_stmt_inner(st, 0);
  zql_free_con(con);
  zql_free_env(env);
}
// Argument 1: the row-by-row fill with one conversion call a value.
BENCHMARK(BM_FillDateTimes)->Arg(0)->Arg(1);

// The reference: the bound bytes of each binding copied once.
void BM_MemcpyBoundBytes(benchmark::State &state) {
  const size_t n = (size_t)state.range(0);
  std::vector<udbyte> src(n, 0x5A), dst(n);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), n);
    // Exposes the destination pointer, so that the clobber on the next line covers the buffer and
    // the copy has to be carried out.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
}
BENCHMARK(BM_MemcpyBoundBytes)->Arg((int64_t)kColBytes)->Arg((int64_t)kRowBytes);

}  // namespace
