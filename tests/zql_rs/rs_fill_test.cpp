// Filling bound columns: results of INT and VARCHAR columns held as a row
// buffer or as unpacked batches, bound column-wise and row-wise straight
// through the ARD records; the row statuses, indicators, lengths, records
// per row and column, the result of the call, bookmarks, and the bindings
// that end the call.
#include <optional>

#include "bdta/bdta3.h"
#include "bdta/bdta3_pack.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "tests/zql_rs/rs_fixture.h"
#include "zql/src/rs/zql_fill.h"

namespace {

using namespace rstest;

using Cell = std::optional<std::string>;  // nullopt: NULL; INT cells in decimal
using Row = std::vector<Cell>;

// The forms the rows are held in: row buffer, batches bound column-wise,
// batches bound row-wise (the ARD's bind type set by the test).
enum Form { kRowBuf, kBatch };

sdint4 int_of(const std::string &s) { return (sdint4)std::stol(s); }

// Packed batches of the rows, one packet per `per` rows.
Bytes packets(const std::vector<sdint4> &types, const std::vector<Row> &rows, size_t per) {
  rt_env env;
  rt_env_init(&env);
  rt_memobj *mo = rt_memobj_vpool_create_ex(nullptr, "pkt", 64 * 1024, KX_FLINE);
  Bytes out;
  std::vector<udint2> t(types.begin(), types.end());
  for (size_t at = 0; at < rows.size(); at += per) {
    udint4 k = (udint4)std::min(per, rows.size() - at);
    bdta3 *b = bdta3_create_with_col_data(&env, mo, (udint2)t.size(), t.data(), k);
    for (size_t j = 0; j < t.size(); j++) {
      bdta3_coldata *cd = b->cols[j].coldata;
      for (udint4 i = 0; i < k; i++) {
        const Cell &c = rows[at + i][j];
        cd->states[i] = c ? 1 : 0;
        if (!c) continue;
        if (t[j] == DT_INT) {
          kx_le_put_i32((udbyte *)cd->values + 4 * i, int_of(*c));
        } else {
          udbyte *p = bdta3_colstr_assign_without_value(&env, mo, cd, i, (udint4)c->size(), 0);
          EXPECT_NE(p, nullptr);
          if (p) memcpy(p, c->data(), c->size());
        }
      }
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

// A row of the row buffer: INT as 4 little-endian bytes.
Bytes row_of(const std::vector<sdint4> &types, const Row &r, udint8 rowid) {
  std::vector<Field> f;
  for (size_t j = 0; j < r.size(); j++) {
    if (!r[j]) {
      f.push_back(fnull());
    } else if (types[j] == DT_INT) {
      std::string v(4, '\0');
      kx_le_put_i32((udbyte *)v.data(), int_of(*r[j]));
      f.push_back(fshort(v));
    } else {
      f.push_back(fshort(*r[j]));
    }
  }
  return make_row(15, f, true, rowid);
}

// A diagnostic record: code, column, row.
struct Rec {
  sdint4 code;
  sdint8 col, row;
  bool operator==(const Rec &) const = default;
};
void PrintTo(const Rec &r, std::ostream *os) {
  *os << "{" << r.code << ", col " << r.col << ", row " << r.row << "}";
}

class Fill : public Stmt {
 protected:
  std::vector<sdint4> types;

  // A result of these column types and rows, held in form (batches of
  // `per` rows each).
  void result(Form form, std::vector<sdint4> t, const std::vector<Row> &rows, size_t per = 64) {
    types = std::move(t);
    dhdesc *ird = st->desc.ird;
    ASSERT_EQ(zql_set_desc_count(ird, (udint4)types.size()), EC_ZQL_SUCCESS);
    for (size_t j = 0; j < types.size(); j++)
      zql_desc_ird_rec(ird, (udint4)j + 1)->col.type = {types[j], types[j] == DT_INT ? 4 : 50, 0,
                                                        nullptr};
    Bytes data;
    if (form == kRowBuf) {
      for (size_t i = 0; i < rows.size(); i++) {
        Bytes r = row_of(types, rows[i], 0x0100000000000000ull + i);
        data.insert(data.end(), r.begin(), r.end());
      }
    } else {
      data = packets(types, rows, per);
    }
    // The batch form holds one packet's rows at a time: the first block is
    // its first packet, the others are never asked for in these tests.
    ASSERT_EQ(open(form == kRowBuf ? 0 : 2, (udint2)types.size(), (sdint8)rows.size(),
                   (udint4)rows.size(), data),
              0);
  }
  ad_rec *bind(udint4 k, sdint2 c_type, void *data, slength buf_len, slength *ind,
               slength *oct = nullptr, bool same = true) {
    dhdesc *ard = st->desc.cur_ard;
    if (zql_get_desc_count(ard) < k) {
      EXPECT_EQ(zql_set_desc_count(ard, k), EC_ZQL_SUCCESS);
    }
    ad_rec *r = zql_desc_ad_rec(ard, k);
    zql_set_ad_rec_type_info(r, c_type);
    r->type.octet_length = buf_len;
    r->data_ptr = data;
    r->ind_ptr = ind;
    r->oct_len_ptr = same ? ind : oct;
    r->bound = 1;
    return r;
  }
  // Fills rows [start, start + count) from element 0.
  sdint4 fill(sdint8 start, sdint8 count, sdint8 *fetched = nullptr) {
    zql_fetch_req req = {start, count, -5};
    sdint4 rc = zql_fill_ard(st, &req, 0);
    if (fetched) *fetched = req.fetched;
    return rc;
  }
  std::vector<Rec> recs() {
    std::vector<Rec> v;
    for (sdint4 i = 1; i <= zql_diag_count(&st->diag); i++) {
      diag_rec *r = zql_get_diag_nth_rec(&st->diag, i);
      v.push_back({r->code, r->column, r->row});
    }
    return v;
  }
  void set_client(sdint4 kind) { env->client_kind = kind; }
};

// ---- the result rule, row statuses and per-row records ---------------------------------

struct RuleCase {
  const char *name;
  std::vector<std::string> values;  // one VARCHAR column bound as SLONG
  sdint4 client;                    // environment attribute 88888
  sdint4 rc;
  sdint8 fetched;
  std::vector<udint2> status;  // up to the row that ended the fetch
  std::vector<sdint8> failing_rows;
};

const std::vector<RuleCase> &rule_cases() {
  static const std::vector<RuleCase> c = {
      {"one_row_failing", {"x"}, 1, -1, 1, {5}, {1}},
      {"middle_row_failing", {"1", "x", "3"}, 1, 1, 3, {0, 5, 0}, {2}},
      {"every_row_converted", {"1", "2", "3"}, 1, 0, 3, {0, 0, 0}, {}},
      {"every_row_failing", {"x", "y"}, 1, 1, 2, {5, 5}, {1, 2}},
      {"stop_at_a_failing_second_row", {"1", "x", "3"}, 7, 1, 1, {0, 5}, {2}},
      {"stop_at_a_failing_first_row", {"x", "2"}, 8, -1, 0, {5}, {1}},
      {"no_stop_without_failure", {"1", "2"}, 7, 0, 2, {0, 0}, {}},
  };
  return c;
}

// Each case held in both forms and bound column-wise or row-wise (one
// structure a row: the batch form's row path).
class Rule : public Fill, public ::testing::WithParamInterface<std::tuple<RuleCase, Form, bool>> {};

TEST_P(Rule, StatusesAndResult) {
  const auto &[c, form, row_wise] = GetParam();
  std::vector<Row> rows;
  for (const std::string &v : c.values) rows.push_back({v});
  result(form, {DT_VARCHAR}, rows);
  set_client(c.client);
  const size_t n = c.values.size();
  array(n);
  struct R {
    sdint4 v;
    slength ind;
  };
  std::vector<R> out(n, R{-7, -9});
  std::vector<sdint4> vals(n, -7);
  std::vector<slength> inds(n, -9);
  std::vector<udint2> status(n, 99);
  st->desc.ird->hdr.array_status_ptr = status.data();
  if (row_wise) {
    st->desc.cur_ard->hdr.bind_type = sizeof(R);
    bind(1, RAZA_C_SLONG, &out[0].v, 4, &out[0].ind);
  } else {
    bind(1, RAZA_C_SLONG, vals.data(), 4, inds.data());
  }
  sdint8 fetched = -1;
  EXPECT_EQ(fill(0, (sdint8)n, &fetched), c.rc);
  EXPECT_EQ(fetched, c.fetched);
  EXPECT_EQ(std::vector<udint2>(status.begin(), status.begin() + (sdint8)c.status.size()),
            c.status);
  std::vector<Rec> want;
  for (sdint8 r : c.failing_rows) want.push_back({EC_ZQL_INVALID_CONVERT_STR, 1, r});
  EXPECT_EQ(recs(), want);
  for (size_t i = 0; i < n; i++) {
    const sdint4 v = row_wise ? out[i].v : vals[i];
    const slength ind = row_wise ? out[i].ind : inds[i];
    if (i >= (size_t)fetched || status[i] != 0) {
      if (!row_wise || i >= (size_t)fetched) continue;  // a run's rows may be filled
      EXPECT_EQ(v, -7) << i;
      continue;
    }
    EXPECT_EQ(v, int_of(c.values[i])) << i;
    EXPECT_EQ(ind, 4) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Rule,
                         ::testing::Combine(::testing::ValuesIn(rule_cases()),
                                            ::testing::Values(kRowBuf, kBatch), ::testing::Bool()),
                         [](const auto &i) {
                           return std::string(std::get<0>(i.param).name) +
                                  (std::get<1>(i.param) == kRowBuf ? "_rowbuf" : "_batch") +
                                  (std::get<2>(i.param) ? "_row_wise" : "_column_wise");
                         });

// ---- bindings ----------------------------------------------------------------------------

const std::vector<Row> &mixed_rows() {
  static const std::vector<Row> r = {
      {"10", "alpha"}, {std::nullopt, "be"}, {"-30", std::nullopt}, {"40", ""}};
  return r;
}

class Bindings : public Fill, public ::testing::WithParamInterface<Form> {};

// Column-wise: an INT and a VARCHAR array with their indicator arrays.
TEST_P(Bindings, ColumnWise) {
  result(GetParam(), {DT_INT, DT_VARCHAR}, mixed_rows());
  array(4);
  sdint4 ints[4] = {-7, -7, -7, -7};
  char text[4][8];
  memset(text, '#', sizeof text);
  slength ind1[4] = {-9, -9, -9, -9}, ind2[4] = {-9, -9, -9, -9};
  bind(1, RAZA_C_SLONG, ints, 4, ind1);
  bind(2, RAZA_C_NCHAR, text, 8, ind2);
  sdint8 fetched = 0;
  EXPECT_EQ(fill(0, 4, &fetched), 0);
  EXPECT_EQ(fetched, 4);
  EXPECT_EQ(recs(), std::vector<Rec>{});
  EXPECT_EQ(ints[0], 10);
  EXPECT_EQ(ints[2], -30);
  EXPECT_EQ(ints[3], 40);
  EXPECT_EQ((std::vector<slength>(ind1, ind1 + 4)), (std::vector<slength>{4, -1, 4, 4}));
  EXPECT_STREQ(text[0], "alpha");
  EXPECT_STREQ(text[1], "be");
  EXPECT_STREQ(text[3], "");
  EXPECT_EQ((std::vector<slength>(ind2, ind2 + 4)), (std::vector<slength>{5, 2, -1, 0}));
}

// Row-wise with a bind offset: one structure a row, lengths apart from the
// indicators; element 2 onwards is where the bulk bookmark fetch writes.
TEST_P(Bindings, RowWiseWithOffsetAndSeparateLengths) {
  result(GetParam(), {DT_INT, DT_VARCHAR}, mixed_rows());
  array(4);
  struct R {
    sdint4 v;
    slength ind, len;
    char t[6];
    slength tind, tlen;
  };
  R rows[8];
  memset(rows, 0x5A, sizeof rows);
  desc_hdr &h = st->desc.cur_ard->hdr;
  h.bind_type = sizeof(R);
  ulength offset = sizeof(R);  // the first structure is skipped
  h.bind_offset_ptr = &offset;
  bind(1, RAZA_C_SLONG, &rows[0].v, 4, &rows[0].ind, &rows[0].len, false);
  bind(2, RAZA_C_NCHAR, rows[0].t, 6, &rows[0].tind, &rows[0].tlen, false);
  zql_fetch_req req = {0, 4, 0};
  EXPECT_EQ(zql_fill_ard(st, &req, 2), 0);
  EXPECT_EQ(req.fetched, 4);
  const R *r = rows + 3;  // offset one, element 2
  EXPECT_EQ(r[0].v, 10);
  EXPECT_EQ(r[0].ind, 0);
  EXPECT_EQ(r[0].len, 4);
  EXPECT_STREQ(r[0].t, "alpha");
  EXPECT_EQ(r[0].tlen, 5);
  EXPECT_EQ(r[1].ind, -1);
  EXPECT_EQ(r[2].tind, -1);
  EXPECT_EQ(r[2].tlen, 0);
  EXPECT_EQ(r[3].v, 40);
  // Nothing before the first element nor after the last.
  for (const R *x : {&rows[0], &rows[1], &rows[2], &rows[7]}) EXPECT_EQ(x->ind, rows[7].ind);
  EXPECT_EQ(recs(), std::vector<Rec>{});
}

// NULL and the data buffer: an indicator takes -1, none fails the row; a
// null buffer of length 0 takes the lengths only, of another length fails
// the row.
TEST_P(Bindings, NullsAndMissingBuffers) {
  result(GetParam(), {DT_INT, DT_VARCHAR}, mixed_rows());
  array(4);
  slength ind1[4] = {-9, -9, -9, -9}, ind2[4] = {-9, -9, -9, -9};
  udint2 status[4];
  st->desc.ird->hdr.array_status_ptr = status;
  sdint4 ints[4] = {};
  bind(1, RAZA_C_SLONG, ints, 4, nullptr);  // row 2 is NULL
  bind(2, RAZA_C_NCHAR, nullptr, 0, ind2);  // lengths only
  EXPECT_EQ(fill(0, 4), 1);
  EXPECT_EQ((std::vector<udint2>(status, status + 4)), (std::vector<udint2>{0, 5, 0, 0}));
  EXPECT_EQ((std::vector<slength>(ind2, ind2 + 4)), (std::vector<slength>{5, -9, -1, 0}));
  EXPECT_EQ(recs(), (std::vector<Rec>{{EC_ZQL_INVALID_IND_PTR, 1, 2}}));

  // A length without a buffer: each row fails, or, column-wise over
  // batches, the call.
  zql_diag_clear(&st->diag);
  bind(1, RAZA_C_SLONG, nullptr, 4, ind1);
  if (GetParam() == kBatch) {
    EXPECT_EQ(fill(0, 4), -1);
    EXPECT_EQ(recs(), (std::vector<Rec>{{EC_ZQL_INVALID_DATA_BUF, -1, -1}}));
    return;
  }
  EXPECT_EQ(fill(0, 4), 1);
  EXPECT_EQ((std::vector<udint2>(status, status + 4)), (std::vector<udint2>{5, 0, 5, 5}));
  EXPECT_EQ(ind1[1], -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{EC_ZQL_INVALID_DATA_BUF, 1, 1},
                                      {EC_ZQL_INVALID_DATA_BUF, 1, 3},
                                      {EC_ZQL_INVALID_DATA_BUF, 1, 4}}));
}

// A value cut to fit (a client that truncates) is a warning for its row.
TEST_P(Bindings, TruncationIsAWarningRow) {
  result(GetParam(), {DT_VARCHAR}, {{"abcdef"}, {"ab"}});
  set_client(7);
  array(2);
  char text[2][4];
  slength ind[2];
  udint2 status[2] = {9, 9};
  st->desc.ird->hdr.array_status_ptr = status;
  bind(1, RAZA_C_NCHAR, text, 4, ind);
  EXPECT_EQ(fill(0, 2), 1);
  EXPECT_EQ((std::vector<udint2>(status, status + 2)), (std::vector<udint2>{6, 0}));
  EXPECT_STREQ(text[0], "abc");
  EXPECT_EQ(ind[0], 6);
  EXPECT_STREQ(text[1], "ab");
  EXPECT_EQ(recs(), (std::vector<Rec>{{EC_ZQL_STR_TRUNC, 1, 1}}));
}

// Without a bound column the rows are counted: through the cursor the
// rows-fetched value is set and nothing is recorded.
TEST_P(Bindings, NoBoundColumnCountsTheRows) {
  result(GetParam(), {DT_INT, DT_VARCHAR}, mixed_rows());
  array(3);
  udint2 status[3] = {9, 9, 9};
  st->desc.ird->hdr.array_status_ptr = status;
  ulength n = 0;
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_NEXT, 0, &n), 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ((std::vector<udint2>(status, status + 3)), (std::vector<udint2>{0, 0, 0}));
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_NEXT, 0, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(zql_fetch_cursor(st, RAZA_FETCH_NEXT, 0, &n), 100);
  EXPECT_EQ(recs(), std::vector<Rec>{});
}

// A record beyond the IRD's columns and one left unbound are not filled.
TEST_P(Bindings, OnlyBoundColumnsWithinTheResult) {
  result(GetParam(), {DT_INT, DT_VARCHAR}, mixed_rows());
  sdint4 v = -7, w = -7;
  slength ind = 0, ind3 = -9;
  bind(1, RAZA_C_SLONG, &v, 4, &ind)->bound = 0;
  bind(3, RAZA_C_SLONG, &w, 4, &ind3);
  EXPECT_EQ(fill(0, 1), 0);
  EXPECT_EQ(v, -7);
  EXPECT_EQ(w, -7);
  EXPECT_EQ(ind3, -9);
}

// The bookmark column: the row's rowid (row buffer) or the zero rowid (a
// batch without a rowid column), 12 bytes; a shorter buffer fails the row.
TEST_P(Bindings, Bookmarks) {
  result(GetParam(), {DT_INT, DT_VARCHAR}, mixed_rows());
  array(2);
  st->attr.use_bookmarks = 1;
  udbyte bm[2][12];
  memset(bm, 0xEE, sizeof bm);
  slength bind_ind[2] = {0, 0};
  desc_bookmark &b = st->desc.cur_ard->hdr.bookmark;
  b = {1, bm, 12, bind_ind, bind_ind, nullptr, 0};
  EXPECT_EQ(fill(0, 2), 0);
  EXPECT_EQ(bind_ind[0], 12);
  EXPECT_EQ(bind_ind[1], 12);
  udbyte want[2][12] = {};
  if (GetParam() == kRowBuf) {
    for (int r = 0; r < 2; r++) {
      // the 12 rowid bytes as the fixture writes them: the 64-bit id
      // little-endian, then its first 4 bytes again
      const udint8 id = 0x0100000000000000ull + (udint8)r;
      for (int i = 0; i < 12; i++) want[r][i] = (udbyte)(id >> (8 * (i % 8)));
    }
  }
  EXPECT_EQ(memcmp(bm, want, sizeof bm), 0);

  b.buf_len = 8;
  EXPECT_EQ(fill(0, 2), 1);
  EXPECT_EQ(recs(),
            (std::vector<Rec>{{EC_ZQL_INVALID_DATA_BUF, 0, 1}, {EC_ZQL_INVALID_DATA_BUF, 0, 2}}));
}

INSTANTIATE_TEST_SUITE_P(Forms, Bindings, ::testing::Values(kRowBuf, kBatch),
                         [](const auto &i) { return i.param == kRowBuf ? "rowbuf" : "batch"; });

// ---- bindings that end the call --------------------------------------------------------

TEST_F(Fill, ColumnWiseBatchRefusals) {
  result(kBatch, {DT_INT, DT_VARCHAR}, mixed_rows());
  array(4);
  sdint4 ints[4];
  slength ind[4];
  struct Case {
    const char *name;
    sdint2 c_type;
    void *data;
    slength buf_len;
    sdint4 code;
  } cases[] = {
      {"negative_buffer_length", RAZA_C_SLONG, ints, -1, EC_ZQL_INVALID_STR_OR_BUF_LEN},
      {"null_buffer_with_a_length", RAZA_C_SLONG, nullptr, 4, EC_ZQL_INVALID_DATA_BUF},
      {"locator_on_an_int", RAZA_C_LOB_HANDLE, ints, 8, EC_ZQL_INVALID_C_TYPE},
  };
  for (const Case &c : cases) {
    zql_diag_clear(&st->diag);
    bind(1, c.c_type, c.data, c.buf_len, ind);
    sdint8 fetched = -1;
    EXPECT_EQ(fill(0, 4, &fetched), -1) << c.name;
    EXPECT_EQ(fetched, 0) << c.name;
    EXPECT_EQ(recs(), (std::vector<Rec>{{c.code, -1, -1}})) << c.name;
  }
}

// Lengths without data for a type that has none: the whole call fails,
// on both batch paths.
TEST_F(Fill, LengthsOnlyOfAnUnsupportedType) {
  result(kBatch, {DT_INT, DT_VARCHAR}, mixed_rows());
  zql_desc_ird_rec(st->desc.ird, 1)->col.type.type = DT_BOOLEAN;  // INT in the batch
  array(2);
  slength ind[2];
  bind(1, RAZA_C_SLONG, nullptr, 0, ind);
  EXPECT_EQ(fill(0, 2), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{EC_ZQL_TYPE_NOT_CONVERTIBLE, -1, -1}}));
  zql_diag_clear(&st->diag);
  st->desc.cur_ard->hdr.bind_type = sizeof(slength);
  EXPECT_EQ(fill(0, 2), -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{EC_ZQL_TYPE_NOT_CONVERTIBLE, 1, 1}}));
}

// A locator on a column that is no LOB fails each row on the row paths.
TEST_F(Fill, LocatorOnAnIntFailsTheRowOnTheRowPath) {
  result(kRowBuf, {DT_INT}, {{"1"}, {std::nullopt}});
  array(2);
  void *handles[2] = {};
  slength ind[2];
  bind(1, RAZA_C_LOB_HANDLE, handles, 8, ind);
  EXPECT_EQ(fill(0, 2), 1);
  EXPECT_EQ(recs(),
            (std::vector<Rec>{{EC_ZQL_INVALID_C_TYPE, 1, 1}, {EC_ZQL_INVALID_C_TYPE, 1, 2}}));
}

// ---- LOB columns ----------------------------------------------------------------------

// An in-row LOB head and its value.
std::string inrow(const std::string &data) {
  std::string h(13, '\0');
  h[0] = 1;
  kx_le_put_u32((udbyte *)&h[9], (udint4)data.size());
  return h + data;
}

// BLOB and CLOB values of the rows go to the LOB layer, which refuses
// values that are not LOB heads.
TEST_P(Bindings, LobValuesGoToTheLobLayer) {
  result(GetParam(), {DT_INT, DT_VARCHAR}, {{"1", "head-1"}, {"2", std::nullopt}, {"3", "head-3"}});
  zql_desc_ird_rec(st->desc.ird, 2)->col.type.type = DT_BLOB;  // the same cells
  array(3);
  char buf[3][16];
  slength ind[3] = {-9, -9, -9};
  bind(2, RAZA_C_BINARY, buf, 16, ind);
  EXPECT_EQ(fill(1, 2), 1);  // rows 2 and 3
  EXPECT_EQ(ind[0], -1);
  EXPECT_EQ(recs(), (std::vector<Rec>{{EC_ZQL_INVALID_COMM_MSG, 2, 2}}));

  // In-row heads: the layer delivers their values, a value longer than
  // the buffer cut with its warning; NULL never reaches it.
  zql_diag_clear(&st->diag);
  const std::string long_v = "0123456789abcdefXYZ";
  result(GetParam(), {DT_INT, DT_VARCHAR},
         {{"1", inrow("abc")}, {"2", std::nullopt}, {"3", inrow(long_v)}});
  zql_desc_ird_rec(st->desc.ird, 2)->col.type.type = DT_BLOB;
  EXPECT_EQ(fill(0, 3), 1);
  EXPECT_EQ((std::vector<slength>(ind, ind + 3)), (std::vector<slength>{3, -1, 19}));
  EXPECT_EQ(std::string(buf[0], 3), "abc");
  EXPECT_EQ(std::string(buf[2], 16), long_v.substr(0, 16));
  EXPECT_EQ(recs(), (std::vector<Rec>{{EC_ZQL_STR_TRUNC, 2, 3}}));
}

// ---- records looked up ---------------------------------------------------------------

// 32 bound columns need no allocation; a 33rd does, and its failure ends
// the call.
TEST_P(Bindings, ThirtyTwoRecordsWithoutAllocation) {
  std::vector<sdint4> t(33, DT_INT);
  result(GetParam(), t, {Row(33, Cell("5"))});
  std::vector<sdint4> v(33, 0);
  std::vector<slength> ind(33, 0);
  for (udint4 k = 1; k <= 32; k++) bind(k, RAZA_C_SLONG, &v[k - 1], 4, &ind[k - 1]);
  {
    FailAfter f(0);
    EXPECT_EQ(fill(0, 1), 0);
  }
  EXPECT_EQ(v[31], 5);
  bind(33, RAZA_C_SLONG, &v[32], 4, &ind[32]);
  {
    FailAfter f(0);
    EXPECT_EQ(fill(0, 1), -1);
  }
  EXPECT_EQ(recs(), (std::vector<Rec>{{EC_ZQL_OUT_OF_MEMORY, -1, -1}}));
  EXPECT_EQ(fill(0, 1), 0);
  EXPECT_EQ(v[32], 5);
}

// ---- batches of several packets ----------------------------------------------------

// Rows of one batch are filled as one run per column; a run that ends
// before the count goes on with the next held rows.
TEST_F(Fill, RunsEndWhereTheRowsEnd) {
  result(kBatch, {DT_INT}, {{"1"}, {"2"}, {"3"}}, 2);
  array(5);
  sdint4 v[5] = {};
  slength ind[5] = {};
  bind(1, RAZA_C_SLONG, v, 4, ind);
  sdint8 fetched = 0;
  // Every row arrived with the first block: rows past it give no data.
  EXPECT_EQ(fill(0, 5, &fetched), 0);
  EXPECT_EQ(fetched, 3);
  EXPECT_EQ((std::vector<sdint4>(v, v + 3)), (std::vector<sdint4>{1, 2, 3}));
  EXPECT_EQ(fill(3, 2, &fetched), 100);
  EXPECT_EQ(fetched, 0);
}

// ---- one run of rows ------------------------------------------------------------------

TEST(RowErrInfo, RunsRecordRowsOfTheirBase) {
  diag_area d;
  zql_init_diag(&d, DSQL_HANDLE_STMT, nullptr);
  row_err_info e;
  zql_row_err_info_start(&e, &d, 0, 0);
  udint2 status[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(zql_row_err_info_begin(&e, 2, 3, status), 0);
  EXPECT_EQ((std::vector<udint2>(status, status + 6)), (std::vector<udint2>{9, 9, 0, 0, 0, 9}));
  zql_row_err_info_set_col(&e, 4);
  zql_set_err_info_code(&e, EC_ZQL_INVALID_CONVERT_STR, 1);
  zql_set_err_info_code(&e, EC_ZQL_STR_TRUNC, 2);
  EXPECT_EQ((std::vector<udint2>(status, status + 6)), (std::vector<udint2>{9, 9, 0, 5, 6, 9}));
  EXPECT_EQ(e.fail_flags[1], 1);
  diag_rec *r = zql_get_diag_nth_rec(&d, 1);
  EXPECT_EQ(r->column, 4);
  EXPECT_EQ(r->row, 4);
  // A longer run grows the flags; the next begins clean.
  ASSERT_EQ(zql_row_err_info_begin(&e, 0, 100, nullptr), 0);
  EXPECT_EQ(e.fail_flags[1], 0);
  EXPECT_EQ(e.column, -1);
  zql_row_err_info_free(&e);
  // A caller's byte serves a one-row run and is not freed.
  udbyte one = 1;
  zql_row_err_info_start_buf(&e, &d, 0, 0, &one, 1);
  ASSERT_EQ(zql_row_err_info_begin(&e, 5, 1, nullptr), 0);
  EXPECT_EQ(e.fail_flags, &one);
  EXPECT_EQ(one, 0);
  zql_row_err_info_free(&e);
  zql_deinit_diag(&d);
}

}  // namespace
