// Key comparison: the mark rules, the trailing-blank protocol, the column
// ranges of each form, key against stored image (agreeing with the key
// compare over random rows), and partition-bound rows.
#include "bdta/tuple4_key_cmp.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "op/nstr.h"
#include "rec/nrec_read.h"
#include "rec/nrec_write.h"
#include "tests/support/nrec_locator.h"
#include "tests/support/test_host.h"

namespace {

using testsupport::TestHost;
using testsupport::TestMem;

udint4 cell(udint2 code) {
  return (static_cast<udint4>(ntype_get_dop_length_by_plsql_type(code)) + 7u) & ~7u;
}

// Key columns with their orders; fixed offsets as a host sets them.
struct KeyDesc {
  KeyDesc(std::vector<std::pair<udint2, udint2>> cols, std::string orders, bool int_slot = false) {
    flds.resize(cols.size());
    udint4 off = 0;
    bool var = false;
    for (size_t i = 0; i < cols.size(); i++) {
      rec_fld_desc &f = flds[i];
      f.type.type = cols[i].first;
      f.type.len = cols[i].second;
      f.rec_pos = static_cast<udint2>(i);
      f.dflt_len = NREC_NO_DEFAULT;
      keys.push_back(static_cast<udint2>(i));
      const sdint4 w = nrec_fixed_width(&f.type);
      if (var || w < 0) {
        f.fixed_off = NREC_NO_FIXED_OFF;
        var = true;
      } else {
        f.fixed_off = static_cast<udint2>(off);
        off += static_cast<udint4>(w);
      }
    }
    order = std::move(orders);
    d.n_flds = d.n_main_flds = d.n_key_flds = static_cast<udint2>(cols.size());
    d.flds = flds.data();
    d.pos_to_fld = keys.data();
    d.key_flds = keys.data();
    d.key_order = order.c_str();
    d.has_int_slot = int_slot ? 1 : 0;
    udint4 n = cell(NTYPE_ROWID) + (int_slot ? cell(NTYPE_INT) : 0);
    for (auto &c : cols) n += cell(c.first);
    d.key_data_len = n;
  }
  rec_desc d{};
  std::vector<rec_fld_desc> flds;
  std::vector<udint2> keys;
  std::string order;
};

class KeyCmp : public ::testing::Test {
 protected:
  void SetUp() override { rt_env_err_stk_create(host.env()); }
  void TearDown() override {
    for (auto &[k, d] : made) tuple4_key_free(env(), mem, k, d);
    EXPECT_EQ(mem.n_live(), 0u);
    rt_env_err_stk_free(host.env());
  }
  rt_env *env() { return host.env(); }
  // Descriptions live as long as the fixture, so TearDown frees the keys.
  template <class... A>
  KeyDesc &desc(A &&...a) {
    descs.push_back(std::make_unique<KeyDesc>(std::forward<A>(a)...));
    return *descs.back();
  }
  tuple4_key *key(const KeyDesc &kd) {
    tuple4_key *k = tuple4_key_space_create_with_flinfo(env(), mem, &kd.d, "cmp_test", 1);
    EXPECT_NE(k, nullptr);
    made.emplace_back(k, &kd.d);
    return k;
  }
  static void set_int(tuple4_key *k, udint2 i, sdint4 v) { k->cols[i].value->i = {1, v}; }
  static void set_row(tuple4_key *k, sdint8 row) {
    dop_data *v = k->cols[k->n_cols - 1].value;
    v->rd.state = DOP_STATE_VALUE;
    v->rd.v = {0, 0, row};
  }
  TestHost host;
  TestMem mem;
  std::vector<std::unique_ptr<KeyDesc>> descs;
  std::vector<std::pair<tuple4_key *, const rec_desc *>> made;
};

// Marks, NULLs, the rowid and the column ranges of the key forms.
TEST_F(KeyCmp, MarksAndRanges) {
  KeyDesc &kd = desc(std::vector<std::pair<udint2, udint2>>{{NTYPE_INT, 0}, {NTYPE_INT, 0}},
                     std::string("AA"));
  tuple4_key *a = key(kd), *b = key(kd);
  set_int(a, 0, 1), set_int(b, 0, 1), set_int(a, 1, 2), set_int(b, 1, 2);
  set_row(a, 10), set_row(b, 11);
  EXPECT_LT(tuple4_key_cmp(env(), a, b), 0);
  EXPECT_EQ(tuple4_key_cmp_without_rowid(env(), a, b), 0);
  EXPECT_EQ(tuple4_prefix_key_cmp(env(), a, b, 2), 0);
  EXPECT_LT(tuple4_prefix_key_cmp(env(), a, b, 9), 0);

  struct Case {
    udint4 sa, sb;
    sdint4 want;
  } cases[] = {{5, 5, -1},
               {6, 6, 1},
               {5, 1, -1},
               {1, 5, 1},
               {6, 1, 1},
               {1, 6, -1},
               {0, 0, -1} /* equal, then the rowid */,
               {0, 1, -1},
               {1, 0, 1},
               {8, 0, -1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sa << " " << c.sb);
    a->cols[0].value->state = c.sa;
    b->cols[0].value->state = c.sb;
    EXPECT_EQ(tuple4_key_cmp(env(), a, b), c.want);
  }
  // No comparator: the column is passed over.
  a->cols[0].value->state = b->cols[0].value->state = 1;
  a->cols[0].value->i.v = 7;
  const dta_cmp_fun keep = a->cols[0].cmp;
  a->cols[0].cmp = nullptr;
  EXPECT_EQ(tuple4_key_cmp_without_rowid(env(), a, b), 0);
  a->cols[0].cmp = keep;
  EXPECT_EQ(tuple4_key_cmp_without_rowid(env(), a, b), 1);

  // The tmp key: cols against tmp_cols.
  // Cells are as long as their type's value: copy by type.
  for (udint2 i = 0; i < 2; i++) a->tmp_cols[i].value->i = a->cols[i].value->i;
  a->tmp_cols[2].value->rd = a->cols[2].value->rd;
  EXPECT_EQ(tuple4_key_cmp_tmp_key(env(), a), 0);
  EXPECT_EQ(tuple4_key_cmp_tmp_key_fast(env(), a), 0);
  a->tmp_cols[2].value->rd.v.row = 4;
  EXPECT_EQ(tuple4_key_cmp_tmp_key(env(), a), 1);
  EXPECT_EQ(tuple4_key_cmp_tmp_key_fast(env(), a), 1);
  EXPECT_EQ(tuple4_key_cmp_tmp_key_without_rowid(env(), a), 0);
}

// Equal up to trailing blanks: 0 with not_exact on both keys and the flag
// cleared; a later difference leaves not_exact 0; the assert form puts
// everything back.
TEST_F(KeyCmp, NotExact) {
  KeyDesc &kd = desc(std::vector<std::pair<udint2, udint2>>{{NTYPE_CHAR, 10}}, std::string("A"));
  tuple4_key *a = key(kd), *b = key(kd);
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &a->cols[0].value->s, 2, "ab"), 0);
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &b->cols[0].value->s, 4, "ab  "), 0);
  set_row(a, 1), set_row(b, 1);
  env()->flag |= RT_ENV_FLAG_TRAIL_BLANK_DIFF;
  EXPECT_EQ(tuple4_key_cmp(env(), a, b), 0);
  EXPECT_EQ(a->not_exact, 1);
  EXPECT_EQ(b->not_exact, 1);
  EXPECT_EQ(env()->flag & RT_ENV_FLAG_TRAIL_BLANK_DIFF, 0u);
  EXPECT_EQ(tuple4_key_full_same(env(), a, b), 0);

  a->not_exact = 7;
  env()->flag |= RT_ENV_FLAG_TRAIL_BLANK_DIFF;
  EXPECT_EQ(tuple4_key_cmp_for_assert(env(), a, b), 1);
  EXPECT_EQ(a->not_exact, 7);
  EXPECT_NE(env()->flag & RT_ENV_FLAG_TRAIL_BLANK_DIFF, 0u);
  env()->flag = 0;

  set_row(b, 2);
  EXPECT_NE(tuple4_key_cmp(env(), a, b), 0);
  EXPECT_EQ(a->not_exact, 0);
  EXPECT_EQ(b->not_exact, 0);
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &b->cols[0].value->s, 2, "ab"), 0);
  set_row(b, 1);
  EXPECT_EQ(tuple4_key_full_same(env(), a, b), 1);
  tuple4_key_free(env(), mem, a, &kd.d);
  tuple4_key_free(env(), mem, b, &kd.d);
  made.clear();
}

// The partial forms: NULL rules of n_key_cmp and n_key_cmp_ex, the count
// of equal columns for statistics.
TEST_F(KeyCmp, PartialForms) {
  KeyDesc &kd =
      desc(std::vector<std::pair<udint2, udint2>>{{NTYPE_INT, 0}, {NTYPE_INT, 0}, {NTYPE_INT, 0}},
           std::string("AAA"));
  tuple4_key *a = key(kd), *b = key(kd);
  for (udint2 i = 0; i < 3; i++) set_int(a, i, 5), set_int(b, i, 5);
  set_row(a, 1), set_row(b, 1);
  a->cols[0].value->state = 0;  // NULL first side: passed over
  b->cols[0].value->i.v = 9;
  EXPECT_EQ(tuple4_n_key_cmp(env(), a, b, 0, 3, nullptr), 0);
  a->cols[0].value->state = 1;
  b->cols[0].value->state = 0;  // NULL second side: 1 unless kind 2
  const udbyte kinds0[] = {0, 0, 0, 0}, kinds2[] = {2, 0, 0, 0};
  EXPECT_EQ(tuple4_n_key_cmp(env(), a, b, 0, 3, kinds0), 1);
  EXPECT_EQ(tuple4_n_key_cmp(env(), a, b, 0, 3, kinds2), 0);
  EXPECT_EQ(tuple4_n_key_cmp(env(), a, b, 1, 3, kinds0), 0);

  a->cols[2].value->i.v = 1;  // column 2 differs
  sdint4 col = 77;
  EXPECT_EQ(tuple4_n_key_cmp_ex(env(), a, b, 3, -1, &col), -1);
  EXPECT_EQ(col, 77);
  b->cols[0].value->state = 1;
  b->cols[0].value->i.v = 5;
  a->cols[2].value->i.v = 9;
  EXPECT_EQ(tuple4_n_key_cmp_ex(env(), a, b, 3, -1, &col), 1);
  EXPECT_EQ(col, 2);
  col = 77;
  EXPECT_EQ(tuple4_n_key_cmp_ex(env(), a, b, 3, 2, &col), 0);
  EXPECT_EQ(col, 77);

  sdint4 n_equal = 0;
  a->cols[2].value->i.v = 5;
  b->cols[2].value->i.v = 6;  // equal in 0 and 1 of 0 .. 2 (the rowid not looked at)
  EXPECT_LT(tuple4_key_cmp_for_stat(env(), a, b, &n_equal), 0);
  EXPECT_EQ(n_equal, 1);
  b->cols[2].value->i.v = 5;
  set_row(b, 9);
  EXPECT_EQ(tuple4_key_cmp_for_stat(env(), a, b, &n_equal), 0);
  EXPECT_EQ(n_equal, 2);
}

// Keys against stored images agree with keys against keys over random
// rows (NULLs, both directions, long strings), and with std::tuple order.
TEST_F(KeyCmp, RecordPrefixAgreesWithKeys) {
  testsupport::nrec_locator_install(host);
  KeyDesc &kd = desc(
      std::vector<std::pair<udint2, udint2>>{
          {NTYPE_INT, 0}, {NTYPE_VARCHAR, 100}, {NTYPE_BIGINT, 0}},
      std::string("ADA"));
  std::mt19937 rnd(62);
  struct Row {
    bool n0, n1;
    sdint4 i;
    std::string s;
    sdint8 big;
    sdint8 rowno;
    std::vector<udbyte> img;
    tuple4_key *k;
  };
  std::vector<Row> rows(40);
  for (size_t r = 0; r < rows.size(); r++) {
    Row &w = rows[r];
    w.n0 = rnd() % 5 == 0;
    w.n1 = rnd() % 5 == 0;
    w.i = static_cast<sdint4>(rnd() % 4) - 2;
    w.s = std::string(rnd() % 3 == 0 ? 60 : 1, static_cast<char>('a' + rnd() % 3));
    w.big = static_cast<sdint8>(rnd() % 3);
    w.rowno = static_cast<sdint8>(rnd() % 4);
    tuple4 *tp = tuple4_space_create(env(), mem, &kd.d);
    ASSERT_NE(tp, nullptr);
    if (!w.n0) tp->flds[0]->i = {1, w.i};
    if (!w.n1) {
      ASSERT_EQ(nstr_assign_const_ex(env(), mem, &tp->flds[1]->s, static_cast<udint4>(w.s.size()),
                                     w.s.data()),
                0);
    }
    tp->flds[2]->i8 = {1, w.big};
    tp->flds[tp->n_slots - 1]->rd.v.row = w.rowno;
    sdint4 code = 0;
    w.img.resize(tuple4_get_size_for_nrec(tp, &kd.d, &code) + 64);
    ASSERT_NE(tuple4_convert_to_nrec(env(), mem, tp, &kd.d, w.img.data(), &code), nullptr);
    w.k = tuple4_key_create(env(), mem, &kd.d, w.rowno, "cmp_test", 2, tp->flds[0], tp->flds[1],
                            tp->flds[2]);
    ASSERT_NE(w.k, nullptr);
    made.emplace_back(w.k, &kd.d);
    tuple4_free(env(), mem, tp, &kd.d);
  }
  // The reference order: NULL first in both directions, the descending
  // VARCHAR reverses its values, then BIGINT and the row number.
  auto ref = [](const Row &x, const Row &y) {
    auto three = [](const auto &l, const auto &r) { return l < r ? -1 : r < l ? 1 : 0; };
    if (sdint4 c =
            three(std::make_tuple(!x.n0, x.n0 ? 0 : x.i), std::make_tuple(!y.n0, y.n0 ? 0 : y.i)))
      return c;
    if (x.n1 != y.n1) return x.n1 ? -1 : 1;
    if (!x.n1)
      if (sdint4 c = three(y.s, x.s)) return c;
    return three(std::make_tuple(x.big, x.rowno), std::make_tuple(y.big, y.rowno));
  };
  auto sign = [](sdint4 r) { return r < 0 ? -1 : r > 0 ? 1 : 0; };
  for (const Row &x : rows) {
    for (const Row &y : rows) {
      const sdint4 kk = sign(tuple4_key_cmp(env(), x.k, y.k));
      sdint4 res = 9;
      udint2 col = 0;
      ASSERT_EQ(
          tuple4_key_cmp_rec_with_prefix(env(), mem, y.img.data(), &kd.d, x.k, 0, 0, &res, &col),
          0);
      EXPECT_EQ(sign(res), kk);
      ASSERT_EQ(tuple4_key_cmp_rec_with_prefix_fast(env(), mem, y.img.data(), &kd.d, x.k, 0, 0,
                                                    &res, &col),
                0);
      EXPECT_EQ(sign(res), kk);
      const sdint4 want = ref(x, y);
      EXPECT_EQ(kk, want);
    }
  }
  // Only the hidden columns, or none.
  sdint4 res = 9;
  udint2 col = 0;
  const Row &x = rows[0];
  ASSERT_EQ(tuple4_key_cmp_rec_with_prefix(env(), mem, x.img.data(), &kd.d, x.k, 3, 1, &res, &col),
            0);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(col, 3);
  set_row(x.k, x.rowno + 1);
  ASSERT_EQ(tuple4_key_cmp_rec_with_prefix(env(), mem, x.img.data(), &kd.d, x.k, 3, 0, &res, &col),
            0);
  EXPECT_EQ(res, 1);
  EXPECT_EQ(col, 3);
  // A damaged image: the code, pushed twice, *result 3.
  std::vector<udbyte> bad = x.img;
  bad.resize(6);
  nrec_set_len(bad.data(), 6);
  EXPECT_EQ(tuple4_key_cmp_rec_with_prefix(env(), mem, bad.data(), &kd.d, x.k, 1, 0, &res, &col),
            NREC_EC_BAD_IMAGE);
  EXPECT_EQ(res, 3);
  EXPECT_EQ(host.depth(), 2);
  EXPECT_EQ(host.top_loc(), "tuple4_key_cmp_rec_with_prefix");
}

// A bound batch of (INTEGER bound, partition number, row kind).
class Bounds : public KeyCmp {
 protected:
  bdta3 *make(std::vector<std::pair<udbyte, sdint4>> bounds, std::vector<sdint4> kinds) {
    const udint2 types[] = {NTYPE_INT, NTYPE_INT, NTYPE_INT};
    bdta3 *b = bdta3_create_with_col_data(env(), mem, 3, types, 16);
    EXPECT_NE(b, nullptr);
    for (udint4 r = 0; r < bounds.size(); r++) {
      dop_data v{};
      v.i = {1, bounds[r].second};
      EXPECT_EQ(bdta3_put_fld_data(env(), b, &v, mem, r, 0), 0);
      b->cols[0].coldata->states[r] = bounds[r].first;
      v.i = {1, static_cast<sdint4>(r)};
      EXPECT_EQ(bdta3_put_fld_data(env(), b, &v, mem, r, 1), 0);
      v.i = {1, kinds[r]};
      EXPECT_EQ(bdta3_put_fld_data(env(), b, &v, mem, r, 2), 0);
    }
    b->n_rows = static_cast<udint4>(bounds.size());
    batches.push_back(b);
    return b;
  }
  void TearDown() override {
    for (bdta3 *b : batches) bdta3_free2(env(), mem, b);
    KeyCmp::TearDown();
  }
  std::vector<bdta3 *> batches;
};

TEST_F(Bounds, RowCompare) {
  bdta3 *b = make({{1, 10}, {2, 20}, {1, 30}}, {0, 1, 0});
  dop_data v{};
  v.i = {1, 10};
  dop_data *vals[] = {&v};
  sdint4 result = 9, found = 0;
  udint4 row = 0;
  // Equal to the bound of a kind-0 row, not the last: position 3.
  EXPECT_EQ(tuple4_cmp_with_bdta(env(), vals, b, &row, &result, &found, 1, 0, 6), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(row, 1u);
  // A bound cell in state 2: -1 for every value.
  for (sdint4 x : {-100, 20, 100}) {
    v.i.v = x;
    row = 1;
    EXPECT_EQ(tuple4_cmp_with_bdta(env(), vals, b, &row, &result, &found, 1, 0, 6), 0);
    EXPECT_EQ(result, -1);
  }
  // The last row of kind 0, equal: position 4.
  v.i.v = 30;
  row = 2;
  found = 0;
  EXPECT_EQ(tuple4_cmp_with_bdta(env(), vals, b, &row, &result, &found, 1, 0, 6),
            TUPLE4_EC_NO_PARTITION);
  row = 2;
  EXPECT_EQ(tuple4_cmp_with_bdta(env(), vals, b, &row, &result, &found, 8, 0, 6), 0);
  EXPECT_EQ(found, 1);
  // Marks and a missing value.
  v.state = DOP_STATE_KEY_MAX;
  row = 0;
  EXPECT_EQ(tuple4_cmp_with_bdta(env(), vals, b, &row, &result, &found, 1, 0, 6), 0);
  EXPECT_EQ(result, 1);
  dop_data *none[] = {nullptr};
  result = 9;
  EXPECT_EQ(tuple4_cmp_with_bdta(env(), none, b, &row, &result, &found, 1, 0, 6), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(tuple4_cmp_with_bdta(env(), none, b, &row, &result, &found, 1, 0, 5), 0);
  EXPECT_EQ(result, -1);
  // List mode: the first bound column only, found on equality.
  v.state = 1;
  v.i.v = 10;
  found = 0;
  row = 0;
  EXPECT_EQ(tuple4_cmp_with_bdta(env(), vals, b, &row, &result, &found, 1, 1, 6), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(row, 0u);

  // An empty batch gives -2731 with the result written; a batch without
  // bound columns writes 0.
  bdta3 *empty = make({}, {});
  result = 9;
  row = 0;
  EXPECT_EQ(tuple4_cmp_with_bdta(env(), vals, empty, &row, &result, &found, 1, 0, 6),
            TUPLE4_EC_NO_PARTITION);
  EXPECT_EQ(result, 0);
  const udint2 two[] = {NTYPE_INT, NTYPE_INT};
  bdta3 *b2 = bdta3_create_with_col_data(env(), mem, 2, two, 4);
  ASSERT_NE(b2, nullptr);
  batches.push_back(b2);
  result = 9;
  EXPECT_EQ(tuple4_cmp_with_bdta(env(), vals, b2, &row, &result, &found, 1, 0, 6), 0);
  EXPECT_EQ(result, 0);
}

// The outcome table of an exact match on the last bound column.
TEST_F(Bounds, LowTable) {
  struct Case {
    sdint4 mode, position, rc, found;
    udint4 row;
  } cases[] = {
      {1, 1, 0, 1, 5}, {1, 2, 0, 1, 5}, {1, 3, 0, 1, 6},  {1, 4, -2731, 0, 5}, {1, 5, 0, 0, 5},
      {9, 3, 0, 1, 6}, {7, 1, 0, 1, 6}, {7, 2, 0, 1, 6},  {7, 3, 0, 1, 6},     {7, 4, -2731, 0, 5},
      {8, 4, 0, 1, 5}, {8, 9, 0, 1, 5}, {10, 3, 0, 1, 6}, {10, 4, 0, 1, 5},    {2, 3, 0, 0, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << "/" << c.position);
    sdint4 found = 0;
    udint4 row = 5;
    EXPECT_EQ(tuple4_cmp_with_bdta_low(&found, &row, c.position, c.mode), c.rc);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(row, c.row);
  }
}

}  // namespace
