// A statement on a connection without a server and with an open result,
// rows written in the server's row format and as packed batches, and the
// allocation-failure guard, for the result-set tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "bdta/bdta3_pack.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "tests/support/fail_after.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/zql_handles.h"

namespace rstest {

using Bytes = std::vector<udbyte>;

using testsupport::FailAfter;

// A copy of the first n bytes in a block of exactly n bytes, so that a read
// past them is a fault the sanitizer reports.
struct Exact {
  std::unique_ptr<udbyte[]> p;
  udint4 n;
  Exact(const Bytes &b, size_t len) : p(new udbyte[len ? len : 1]), n((udint4)len) {
    if (len) memcpy(p.get(), b.data(), len);
  }
};

// A field of a row: NULL, or a value written in the short or the long form.
struct Field {
  bool null = false;
  bool long_form = false;
  std::string v;
};
inline Field fnull() { return {true, false, ""}; }
inline Field fshort(const std::string &v) { return {false, false, v}; }
inline Field flong(const std::string &v) { return {false, true, v}; }

// One row at a protocol level: with its row length and field offsets, or
// (with_len false) with a row length of 0 and the offsets left 0.
inline Bytes make_row(sdint4 level, const std::vector<Field> &f, bool with_len = true,
                      udint8 rowid = 0x0102030405060708ull) {
  const size_t head = zql_row_head_len(level);
  // The length and the rowid appended, then room for the offsets: written
  // by index into one size taken up front, gcc 12 at -O2 loses the size
  // and warns of a write into a region of size 0 (stringop-overflow).
  Bytes r(2, 0);
  for (size_t i = 0; i + 2 < head; i++) r.push_back((udbyte)(rowid >> (8 * (i % 8))));
  r.resize(head + 2 * f.size(), 0);
  std::vector<udint2> offs;
  for (const Field &x : f) {
    offs.push_back((udint2)r.size());
    size_t at = r.size();
    if (x.null) {
      r.resize(at + 2);
      kx_le_put_u16(&r[at], ZQL_FLD_NULL);
    } else if (x.long_form) {
      r.resize(at + 6);
      kx_le_put_u16(&r[at], ZQL_FLD_LONG);
      kx_le_put_u32(&r[at + 2], (udint4)x.v.size());
    } else {
      r.resize(at + 2);
      kx_le_put_u16(&r[at], (udint2)x.v.size());
    }
    r.insert(r.end(), x.v.begin(), x.v.end());
  }
  if (with_len) {
    kx_le_put_u16(&r[0], (udint2)r.size());
    for (size_t j = 0; j < offs.size(); j++) kx_le_put_u16(&r[head + 2 * j], offs[j]);
  }
  return r;
}

// Row i of the test results: one column, the text "r<i>".
inline std::string value_of(sdint8 i) { return "r" + std::to_string(i); }
inline Bytes rows_block(sdint4 level, sdint8 first, sdint8 n) {
  Bytes b;
  for (sdint8 i = first; i < first + n; i++) {
    Bytes r = make_row(level, {fshort(value_of(i))}, i % 2 == 0);
    b.insert(b.end(), r.begin(), r.end());
  }
  return b;
}

// Packed batches of one INT column holding the row numbers first .. first + n - 1,
// one packet per `per` rows.
inline Bytes packets(sdint8 first, sdint8 n, sdint8 per) {
  rt_env env;
  rt_env_init(&env);
  rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "pkt", 64 * 1024, KX_FLINE);
  Bytes out;
  for (sdint8 at = first; at < first + n; at += per) {
    udint4 k = (udint4)std::min(per, first + n - at);
    udint2 type = NTYPE_INT;
    bdta3 *b = bdta3_create_with_col_data(&env, mo, 1, &type, k);
    for (udint4 i = 0; i < k; i++) {
      b->cols[0].coldata->states[i] = 1;
      kx_le_put_i32((udbyte *)b->cols[0].coldata->values + 4 * i, (sdint4)(at + i));
    }
    b->n_rows = k;
    udint4 len = 0;
    udbyte *p = bdta3_package(&env, mo, b, &len, 0, k, 0);
    EXPECT_NE(p, nullptr);
    if (p) out.insert(out.end(), p, p + len);
    bdta3_free2(&env, mo, b);
  }
  rt_memobj_destroy(nullptr, mo);
  return out;
}

inline sdint4 batch_value(const bdta3 *b, sdint8 idx) {
  return kx_le_get_i32((const udbyte *)b->cols[0].coldata->values + 4 * idx);
}

class Stmt : public ::testing::Test {
 protected:
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;

  void SetUp() override {
    ASSERT_EQ(zql_alloc_env(&env), 0);
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
    con->login.protocol_level = 15;
  }
  void TearDown() override {
    zql_free_stmt_inner(st, 0);
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
  }
  // The result of a query as the execute reply opens it: ncols columns,
  // total rows, the first block (mode 0: rows in row form).
  sdint4 open(udbyte mode, udint2 ncols, sdint8 total, udint4 rows, const Bytes &data) {
    zql_exec_rs rs = {};
    rs.mode = mode;
    rs.ncols = ncols;
    rs.total = total;
    rs.rows = rows;
    rs.data = data.empty() ? nullptr : data.data();
    rs.len = (udint4)data.size();
    rs.mode_arg = 0xFFFF;
    sdint4 rc = zql_resp_init_cursor(st, &rs);
    if (rc != 0) return rc;
    st->exec.result_mode = mode;
    st->st.cursor_open = 1;
    st->diag.dyn_fcode = 1;
    return zql_rs_store_rows(st, &rs);
  }
  zql_cursor *cur() { return st->st.cursor; }
  void array(ulength a) { st->desc.cur_ard->hdr.array_size = a; }
  // The codes recorded on the statement, in order.
  std::vector<sdint4> codes() {
    std::vector<sdint4> c;
    for (sdint4 i = 1; i <= zql_diag_count(&st->diag); i++)
      c.push_back(zql_get_diag_nth_rec(&st->diag, i)->code);
    return c;
  }
  // The text of a held row's only column, read through the index.
  std::string held_value(sdint8 row) {
    udbyte *p = nullptr;
    const udint4 *offs = nullptr;
    const sdint4 *lens = nullptr;
    sdint8 avail = 0;
    if (zql_get_rec_arr_from_rowbuf(st, row, &p, &offs, &lens, &avail) != 0) return "<none>";
    return std::string((const char *)p + offs[0], (size_t)lens[0]);
  }
};

}  // namespace rstest
