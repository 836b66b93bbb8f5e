// Keys: the block and its comparators, the creators' value copies, the
// clear and free forms against a counting pool, and the key tests.
#include "bdta/tuple4_key.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/aq_print.h"
#include "dta/dta_var.h"
#include "op/nstr.h"
#include "tests/support/test_host.h"

namespace {

using testsupport::TestHost;
using testsupport::TestMem;

udint4 cell(udint2 code) {
  return (static_cast<udint4>(ntype_get_dop_length_by_plsql_type(code)) + 7u) & ~7u;
}

// Columns (code, declared length), all of them key columns in order, and
// the key_data_len a host computes.
struct KeyDesc {
  KeyDesc(std::vector<std::pair<udint2, udint2>> cols, std::string orders, bool int_slot) {
    flds.resize(cols.size());
    for (size_t i = 0; i < cols.size(); i++) {
      flds[i].type.type = cols[i].first;
      flds[i].type.len = cols[i].second;
      flds[i].rec_pos = static_cast<udint2>(i);
      flds[i].dflt_len = NREC_NO_DEFAULT;
      keys.push_back(static_cast<udint2>(i));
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

class Keys : public ::testing::Test {
 protected:
  void SetUp() override { rt_env_err_stk_create(host.env()); }
  void TearDown() override {
    EXPECT_EQ(mem.n_live(), 0u);
    EXPECT_EQ(mem.n_bad_frees(), 0u);
    rt_env_err_stk_free(host.env());
  }
  rt_env *env() { return host.env(); }
  tuple4_key *make(const KeyDesc &k) {
    return tuple4_key_space_create_with_flinfo(env(), mem, &k.d, "keys_test", 1);
  }
  TestHost host;
  TestMem mem;
};

// The block: columns, kinds, comparators of both arrays, states; the
// blank-padded VARCHAR comparators (never for CHAR); the size estimate
// leaves out the kinds' bytes.
TEST_F(Keys, BlockAndComparators) {
  KeyDesc kd({{NTYPE_INT, 0}, {NTYPE_VARCHAR, 60}}, "AD", true);
  tuple4_key *k = make(kd);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->n_cols, 4);
  EXPECT_EQ(k->own_data, 1);
  EXPECT_EQ(k->has_int_col, 1);
  EXPECT_EQ(k->user_word, 0u);
  const udbyte kinds[] = {0, 2, 0, 0};
  const dta_cmp_fun cmps[] = {dta_cmp_int, dta_cmp_str_desc, dta_cmp_int, dta_cmp_real_rowid};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(k->str_kind[i], kinds[i]);
    EXPECT_EQ(k->cols[i].cmp, cmps[i]);
    EXPECT_EQ(k->tmp_cols[i].cmp, cmps[i]);
    ASSERT_NE(k->cols[i].value, nullptr);
    EXPECT_NE(k->cols[i].value, k->tmp_cols[i].value);
    EXPECT_EQ(k->cols[i].value->state, 0u);
    EXPECT_EQ(k->tmp_cols[i].value->state, 0u);
  }
  EXPECT_EQ(k->cols[1].value->s.len, 0u);
  sdint4 long_str = 0;
  const udint4 calc = tuple4_key_space_calc(&kd.d, &long_str);
  EXPECT_EQ(long_str, 1);
  EXPECT_EQ(mem.size_of(k), calc + 8u);  // 4 kind bytes rounded to 8
  tuple4_key_free(env(), mem, k, &kd.d);

  global_dta_var.blank_pad_mode = 1;
  KeyDesc pad({{NTYPE_VARCHAR, 60}, {NTYPE_CHAR, 10}, {NTYPE_VARCHAR, 10}}, "DDA", false);
  k = make(pad);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->n_cols, 4);
  EXPECT_EQ(k->cols[0].cmp, dta_cmp_str_desc_with_blank);
  EXPECT_EQ(k->cols[1].cmp, dta_cmp_str_desc);
  EXPECT_EQ(k->cols[2].cmp, dta_cmp_str_with_blank);
  tuple4_key_free(env(), mem, k, &pad.d);
}

// Order characters: "A", "a" and "L" ascend, anything else (lower-case "l"
// included) descends; the not-null flag picks the plain string and binary
// comparisons, which answer 2 on NULL.
TEST_F(Keys, OrderAndNotNullChoice) {
  struct Case {
    udint2 code;
    char order;
    sdint4 not_null;
    dta_cmp_fun want;
  } cases[] = {
      {NTYPE_INT, 'A', 0, dta_cmp_int},
      {NTYPE_INT, 'a', 0, dta_cmp_int},
      {NTYPE_INT, 'L', 0, dta_cmp_int},
      {NTYPE_INT, 'l', 0, dta_cmp_int_desc},
      {NTYPE_INT, 'D', 1, dta_cmp_int_desc},
      {NTYPE_INT, 'A', 1, dta_cmp_int_not_null},
      {NTYPE_BIGINT, 'A', 1, dta_cmp_int64_not_null},
      {NTYPE_DEC, 'A', 1, dta_cmp_dec},
      {NTYPE_VARCHAR, 'A', 1, tuple4_key_nstr_cmp},
      {NTYPE_VARBINARY, 'A', 1, tuple4_key_nbin_cmp},
      {NTYPE_DATETIME2, 'd', 0, dta_cmp_timestamp_desc},
      {NTYPE_DATETIME2_TZ, 'A', 0, dta_cmp_datetime_tz},
      {NTYPE_BTR_POINTER, 'A', 1, dta_cmp_str},
      {NTYPE_BLOB, 'A', 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << c.order << c.not_null);
    tuple4_key_col e{nullptr, dta_cmp_jsonb};
    dop_data cellv{};
    tuple4_key_data_and_func_asgn_low(c.code, c.order, &e, &cellv, c.not_null, 0);
    EXPECT_EQ(e.cmp, c.want);
    EXPECT_EQ(e.value, &cellv);
  }
  // No key type: the entry is left as it was.
  tuple4_key_col e{nullptr, dta_cmp_jsonb};
  dop_data cellv{};
  for (udint2 code : {NTYPE_NONE, NTYPE_BOOLEAN, NTYPE_TEXT, NTYPE_NULL, NTYPE_UNKNOWN}) {
    tuple4_key_data_and_func_asgn_low(code, 'A', &e, &cellv, 0, 0);
    EXPECT_EQ(e.cmp, dta_cmp_jsonb);
    EXPECT_EQ(e.value, nullptr);
  }
  ntype blob{};
  blob.type = NTYPE_BLOB;
  e.value = &cellv;
  tuple4_key_func_asgn_low(&blob, 'A', &e, 0, 0);
  EXPECT_EQ(e.cmp, nullptr);
  EXPECT_EQ(e.value, nullptr);
  tuple4_key_col rid{};
  ntype t{};
  t.type = NTYPE_ROWID;
  tuple4_key_func_asgn_low(&t, 'A', &rid, 0, 0);
  EXPECT_EQ(rid.cmp, dta_cmp_rowid);
  tuple4_key_func_asgn_low(&t, 'x', &rid, 0, 1);
  EXPECT_EQ(rid.cmp, dta_cmp_real_rowid_desc);

  dop_data a{}, b{};
  a.s.state = DOP_STATE_NULL;
  b.s.state = DOP_STATE_VALUE;
  EXPECT_EQ(tuple4_key_nstr_cmp(env(), &a, &b, 0), 2);
  EXPECT_EQ(tuple4_key_nbin_cmp(env(), &a, &b, 0), 2);
}

// Values into new keys: payloads by type, marks kept without payload, NULL
// sources, strings copied into the key's own data, the rowid.
TEST_F(Keys, CreateCopiesValues) {
  KeyDesc kd({{NTYPE_INT, 0}, {NTYPE_VARCHAR, 100}, {NTYPE_DATE, 0}, {NTYPE_BIGINT, 0}}, "AAAA",
             true);
  dop_data i{}, s{}, dt{}, big{};
  i.i = {DOP_STATE_VALUE, 42};
  const std::string text(80, 'q');
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &s.s, 80, text.data()), 0);
  dt.state = DOP_STATE_NULL2;
  big.state = DOP_STATE_KEY_MAX;
  big.i8.v = 99;
  tuple4_key *k = tuple4_key_create(env(), mem, &kd.d, 1234, "keys_test", 2, &i, &s, &dt, &big);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->cols[0].value->i.state, DOP_STATE_VALUE);
  EXPECT_EQ(k->cols[0].value->i.v, 42);
  EXPECT_EQ(k->cols[1].value->s.len, 80u);
  EXPECT_NE(k->cols[1].value->s.data, s.s.data);
  EXPECT_EQ(std::memcmp(k->cols[1].value->s.data, text.data(), 80), 0);
  EXPECT_EQ(k->cols[2].value->state, DOP_STATE_NULL);
  EXPECT_EQ(k->cols[3].value->state, DOP_STATE_KEY_MAX);
  EXPECT_EQ(k->cols[3].value->i8.v, 0);
  EXPECT_EQ(k->cols[4].value->state, DOP_STATE_NULL);  // the hidden INTEGER
  const kxrd &rd = k->cols[5].value->rd.v;
  EXPECT_EQ(k->cols[5].value->state, DOP_STATE_VALUE);
  EXPECT_EQ(rd.epno, 0);
  EXPECT_EQ(rd.hpno, 0u);
  EXPECT_EQ(rd.row, 1234);
  EXPECT_EQ(tuple4_key_is_null(k), 0);
  EXPECT_EQ(tuple4_key_has_null_or_maxmin(k), 1);
  tuple4_key_free(env(), mem, k, &kd.d);

  const kxrd given{3, 7, 55};
  dop_data *vals[] = {&i};
  kd.d.key_flds = nullptr;  // the first columns
  k = tuple4_key_create2(env(), mem, &kd.d, 9, vals, 1);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->cols[0].value->i.v, 42);
  EXPECT_EQ(k->cols[1].value->state, DOP_STATE_NULL);
  EXPECT_EQ(k->cols[5].value->rd.v.row, 9);
  tuple4_key_free(env(), mem, k, &kd.d);
  k = tuple4_key_create_with_kxrd(env(), mem, &kd.d, &given, &i, &s, &i, &i);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->cols[5].value->rd.v.epno, 3);
  EXPECT_EQ(k->cols[5].value->rd.v.hpno, 7u);
  EXPECT_EQ(k->cols[5].value->rd.v.row, 55);
  tuple4_key_free(env(), mem, k, &kd.d);

  // A failing allocation: the key's block, then the string copy (the
  // block given back, nothing pushed).
  mem.fail_nth(1);
  EXPECT_EQ(tuple4_key_create(env(), mem, &kd.d, 1, "keys_test", 3, &i, &s, &dt, &big), nullptr);
  mem.fail_nth(2);
  EXPECT_EQ(tuple4_key_create(env(), mem, &kd.d, 1, "keys_test", 3, &i, &s, &dt, &big), nullptr);
  EXPECT_NE(host.top_loc(), "tuple4_key_create");
  nstr_clear(env(), mem, &s.s);
}

// Clearing and freeing: long strings only for the _ex forms, nothing
// without a description, the kinds without one.
TEST_F(Keys, ClearAndFree) {
  KeyDesc kd({{NTYPE_VARCHAR, 48}, {NTYPE_VARCHAR, 49}, {NTYPE_INT, 0}}, "AAA", false);
  dop_data a{}, b{}, n{};
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &a.s, 40, std::string(40, 'a').data()), 0);
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &b.s, 49, std::string(49, 'b').data()), 0);
  n.i = {DOP_STATE_VALUE, 3};
  tuple4_key *k = tuple4_key_create(env(), mem, &kd.d, 1, "keys_test", 4, &a, &b, &n);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->str_kind[0], 1);
  EXPECT_EQ(k->str_kind[1], 2);
  const size_t live = mem.n_live();

  tuple4_key_free(env(), mem, k, nullptr);  // untouched
  EXPECT_EQ(mem.n_live(), live);
  tuple4_key_free_ex(env(), mem, k, &kd.d);
  EXPECT_EQ(mem.n_live(), live - 1);
  EXPECT_EQ(k->cols[0].value->s.len, 40u);
  EXPECT_EQ(k->cols[1].value->s.len, 0u);
  EXPECT_EQ(k->cols[2].value->i.v, 3);

  tuple4_key_clear_data(env(), mem, k, &kd.d);
  EXPECT_TRUE(DOP_IS_NULL(k->cols[0].value->state));
  EXPECT_TRUE(DOP_IS_NULL(k->cols[2].value->state));
  EXPECT_EQ(tuple4_key_is_null(k), 0);  // the rowid is set
  tuple4_key_free_no_desc(env(), mem, k);

  k = tuple4_key_create(env(), mem, &kd.d, 1, "keys_test", 5, &a, &b, &n);
  ASSERT_NE(k, nullptr);
  tuple4_key_free_ex_no_desc(env(), mem, k);
  EXPECT_EQ(k->cols[1].value->s.len, 0u);
  tuple4_key_free(env(), mem, k, &kd.d);
  nstr_clear(env(), mem, &a.s);
  nstr_clear(env(), mem, &b.s);

  // An empty key is null in every column; marks count as such.
  k = make(kd);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(tuple4_key_is_null(k), 1);
  for (int i = 0; i < k->n_cols; i++) k->cols[i].value->state = DOP_STATE_LOW_MARK;
  EXPECT_EQ(tuple4_key_is_null(k), 1);
  for (int i = 0; i < k->n_cols; i++) k->cols[i].value->state = DOP_STATE_VALUE;
  EXPECT_EQ(tuple4_key_has_null_or_maxmin(k), 0);
  k->cols[2].value->state = DOP_STATE_KEY_MIN;
  EXPECT_EQ(tuple4_key_has_null_or_maxmin(k), 1);
  tuple4_key_free(env(), mem, k, &kd.d);
  EXPECT_EQ(tuple4_key_has_nstr_type(&kd.d), 1);
  const KeyDesc ints({{NTYPE_INT, 0}}, "A", false);
  EXPECT_EQ(tuple4_key_has_nstr_type(&ints.d), 0);
}

// A key without data: comparators on both sides, key values to be pointed
// into a tuple, the hidden cells its own with the not-null comparators.
TEST_F(Keys, WithoutData) {
  KeyDesc kd({{NTYPE_VARCHAR, 20}, {NTYPE_INT, 0}}, "AD", true);
  kd.d.key_not_null = 1;
  tuple4_key *k = tuple4_key_space_without_data_create(env(), mem, &kd.d);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->own_data, 0);
  EXPECT_EQ(k->cols[0].value, nullptr);
  EXPECT_EQ(k->cols[1].value, nullptr);
  EXPECT_EQ(k->cols[0].cmp, tuple4_key_nstr_cmp);
  EXPECT_EQ(k->tmp_cols[0].cmp, tuple4_key_nstr_cmp);
  EXPECT_EQ(k->cols[1].cmp, dta_cmp_int_desc);
  ASSERT_NE(k->tmp_cols[0].value, nullptr);
  EXPECT_EQ(k->cols[2].cmp, dta_cmp_int_not_null);
  EXPECT_EQ(k->cols[3].cmp, dta_cmp_real_rowid);
  ASSERT_NE(k->cols[3].value, nullptr);
  EXPECT_NE(k->cols[3].value, k->tmp_cols[3].value);
  EXPECT_EQ(k->str_kind[0], 1);
  // Clearing through the key leaves the tuple's values alone.
  dop_data row{};
  row.i = {DOP_STATE_VALUE, 8};
  k->cols[1].value = &row;
  tuple4_key_clear_data(env(), mem, k, &kd.d);
  EXPECT_EQ(row.i.state, DOP_STATE_VALUE);
  tuple4_key_free(env(), mem, k, &kd.d);
  mem.fail_nth(1);
  EXPECT_EQ(tuple4_key_space_without_data_create(env(), mem, &kd.d), nullptr);
}

// Seek-operator keys: kinds on request, the not-null comparators for the
// first columns, and the plan's types while blank padding is on.
TEST_F(Keys, SeekKeys) {
  KeyDesc kd({{NTYPE_VARCHAR, 20}, {NTYPE_VARCHAR, 20}, {NTYPE_INT, 0}}, "AAA", false);
  kd.d.key_not_null = 1;
  tuple4_key *k = tuple4_key_space_create_for_csek2(env(), mem, &kd.d, 1, 0x100);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->str_kind[0], 0);  // low byte 0: no kinds
  EXPECT_EQ(k->cols[0].cmp, tuple4_key_nstr_cmp);
  EXPECT_EQ(k->cols[1].cmp, dta_cmp_str);
  EXPECT_EQ(k->user_word, 0u);
  tuple4_key_free(env(), mem, k, &kd.d);

  std::vector<udint2> plan(140, NTYPE_UNKNOWN);
  plan[124] = 5;
  plan[125] = 1;
  plan[126] = NTYPE_CHAR;         // column 0: element 126
  plan[126 + 1 + 2] = NTYPE_INT;  // column 1: 126 + 1 + (5 - 1) / 2
  k = tuple4_key_space_create_for_csek2_ex(env(), mem, &kd.d, plan.data(), 0, 0);
  ASSERT_NE(k, nullptr);  // blank padding off: the plain seek key
  EXPECT_EQ(k->cols[0].cmp, tuple4_key_nstr_cmp);
  EXPECT_EQ(k->cols[1].cmp, dta_cmp_str);
  tuple4_key_free(env(), mem, k, &kd.d);

  global_dta_var.blank_pad_mode = 1;
  k = tuple4_key_space_create_for_csek2_ex(env(), mem, &kd.d, plan.data(), 0, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->str_kind[0], 1);
  EXPECT_EQ(k->cols[0].cmp, tuple4_key_nstr_cmp);  // CHAR, not-null
  EXPECT_EQ(k->cols[1].cmp, dta_cmp_int);
  EXPECT_EQ(k->cols[1].value->s.len, 0u);  // the cell is still the column's
  EXPECT_EQ(k->cols[2].cmp, dta_cmp_int);  // 54: its own type
  tuple4_key_free(env(), mem, k, &kd.d);
  k = tuple4_key_space_create_for_csek2_ex(env(), mem, &kd.d, plan.data(), 1, 0);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->cols[1].cmp, dta_cmp_str_with_blank);  // element 127 is 54
  tuple4_key_free(env(), mem, k, &kd.d);
}

// Fitting the values to their columns: earlier columns stay fitted, the
// first failure is pushed and returned.
TEST_F(Keys, AdjustFbi) {
  KeyDesc kd({{NTYPE_BIT, 0}, {NTYPE_TINYINT, 0}, {NTYPE_INT, 0}}, "AAA", false);
  dop_data bit{}, tiny{}, i{};
  bit.i = {DOP_STATE_VALUE, 5};
  tiny.i = {DOP_STATE_VALUE, 100};
  i.i = {DOP_STATE_VALUE, 1 << 20};
  tuple4_key *k = tuple4_key_create(env(), mem, &kd.d, 1, "keys_test", 7, &bit, &tiny, &i);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(tuple4_key_adjust_fbi(env(), mem, k, &kd.d), 0);
  EXPECT_EQ(k->cols[0].value->i.v, 1);
  EXPECT_EQ(k->cols[1].value->i.v, 100);
  k->cols[0].value->i.v = 9;
  k->cols[1].value->i.v = 300;
  const sdint4 rc = tuple4_key_adjust_fbi(env(), mem, k, &kd.d);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(host.top_code(), rc);
  EXPECT_EQ(host.top_loc(), "tuple4_key_adjust_fbi");
  EXPECT_EQ(k->cols[0].value->i.v, 1);
  tuple4_key_free(env(), mem, k, &kd.d);
}

// Statistics keys: the host's cells and array go back with the block.
TEST_F(Keys, FreeForStat) {
  KeyDesc kd({{NTYPE_VARCHAR, 100}, {NTYPE_INT, 0}}, "AA", false);
  tuple4_key *k = make(kd);
  ASSERT_NE(k, nullptr);
  auto *cols = static_cast<tuple4_key_col *>(
      rt_memobj_alloc(env(), mem, sizeof(tuple4_key_col) * k->n_cols, "keys_test", 8));
  ASSERT_NE(cols, nullptr);
  k->cols = cols;
  for (udint2 c = 0; c < 2; c++) {
    k->cols[c].value = tuple4_fld_data_alloc(env(), mem, &kd.flds[c].type);
    ASSERT_NE(k->cols[c].value, nullptr);
  }
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &k->cols[0].value->s, 90, std::string(90, 'z').data()),
            0);
  EXPECT_EQ(tuple4_key_free_for_stat(env(), mem, k, &kd.d), 0);
}

// The console print of the key columns.
TEST_F(Keys, PrintSimple) {
  KeyDesc kd({{NTYPE_INT, 0}, {NTYPE_VARCHAR, 10}}, "AA", true);
  dop_data i{}, s{};
  i.i = {DOP_STATE_VALUE, 7};
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &s.s, 2, "ab"), 0);
  tuple4_key *k = tuple4_key_create(env(), mem, &kd.d, 1, "keys_test", 6, &i, &s);
  ASSERT_NE(k, nullptr);
  aq_print_set_console(1);
  testing::internal::CaptureStdout();
  tuple4_key_print_simple(k, &kd.d);
  const std::string out = testing::internal::GetCapturedStdout();
  aq_print_set_console(0);
  EXPECT_EQ(out, "7  ab  ");
  tuple4_key_free(env(), mem, k, &kd.d);
}

}  // namespace
