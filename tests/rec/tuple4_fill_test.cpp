// Fill infos: cells by column number, sizes, look-ups, manual values, and
// the clear and free variants against a counting pool.
#include "rec/tuple4_fill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "op/dop_data.h"
#include "op/nstr.h"
#include "tests/support/test_host.h"

namespace {

using testsupport::TestHost;
using testsupport::TestMem;

// googletest builds a new fixture for each test, so the description flags a test sets and the
// blocks it takes from mem do not reach the next one. The four columns give a short string (column
// 1, length 20), a long one (column 2, length 300) and two columns that are not strings. Most
// tests end by asking mem for zero live blocks and zero bad frees, which catches both leaks and
// double releases.
class FillInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_env_err_stk_create(host.env());
    const udint2 codes[] = {7, 2, 2, 8};
    const udint2 lens[] = {0, 20, 300, 0};
    for (int i = 0; i < 4; i++) {
      flds[i].type.type = codes[i];
      flds[i].type.len = lens[i];
      flds[i].rec_pos = static_cast<udint2>(i);
      flds[i].dflt_len = NREC_NO_DEFAULT;
    }
    d.n_flds = d.n_main_flds = 4;
    d.flds = flds;
  }
  void TearDown() override { rt_env_err_stk_free(host.env()); }
  rt_env *env() { return host.env(); }
  // The bytes live in a local string that dies on return, so the value has to own a copy, taken
  // from mem. A failed assertion here leaves only this helper; the calling test carries on.
  void put(dop_data *v, size_t n, char c) {
    std::string s(n, c);
    ASSERT_EQ(nstr_assign_const_ex(env(), mem, &v->s, static_cast<udint4>(n), s.c_str()), 0);
  }
  TestHost host;
  TestMem mem;
  rec_fld_desc flds[4]{};
  rec_desc d{};
};

TEST_F(FillInfo, CellsAndKinds) {
  // Negative numbers are pseudo-columns and share the list with real ones. Entries line up by
  // index with sizes and kinds below: column 1 at index 3 expects an 80-byte cell of kind 1, and
  // column 2 at index 4 the same size but kind 2, because its length is 300 rather than 20.
  const sdint2 ids[] = {3, -1, -2, 1, 2, -14, -15, -10, -13, -5};
  tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &d, ids, 10, 0);
  ASSERT_NE(fi, nullptr);
  const size_t sizes[] = {16, 24, 16, 80, 80, 80, 80, 80, 8, 20};
  const udbyte kinds[] = {0, 0, 0, 1, 2, 1, 2, 0, 0, 0};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(mem.size_of(fi->vals[i]), sizes[i]) << ids[i];
    EXPECT_EQ(fi->kinds[i], kinds[i]) << ids[i];
  }
  // Item 7 is column -10, whose cell is already filled with the one-character string N at
  // creation.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(fi->vals[7]->s.data), fi->vals[7]->s.len), "N");
  EXPECT_NE(fi->col_ids, ids);
  EXPECT_EQ(fi->stored_vals, nullptr);
  EXPECT_EQ(fi->int_item_val, -1);
  // This flag changes only the kind expected for column -14 at index 5, from 1 to 2. The last
  // argument, now 1, makes the info borrow the caller's list instead of copying it.
  d.no_oid_slot = 1;
  tuple4_fillinfo *fi2 = tuple4_fillinfo_space_create_low(env(), mem, &d, ids, 10, 1);
  ASSERT_NE(fi2, nullptr);
  EXPECT_EQ(fi2->kinds[5], 2);
  EXPECT_EQ(fi2->col_ids, ids);
  tuple4_fillinfo_free(env(), mem, fi, &d);
  tuple4_fillinfo_free(env(), mem, fi2, &d);  // the borrowed list stays
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
}

TEST_F(FillInfo, SpaceCalc) {
  sdint4 long_str = 0;
  const sdint2 a[] = {-14, 1};
  // The 20 is two items at 10 bytes each, and the 80 is the cell of column -14. Column 1 adds the
  // length for type code 2.
  EXPECT_EQ(tuple4_fillinfo_space_calc(&d, a, 2, &long_str),
            56u + 20 + 80 + static_cast<udint8>(ntype_get_dop_length_by_plsql_type(2)));
  EXPECT_EQ(long_str, 0);
  const sdint2 b[] = {2, -1, -4};
  d.has_stored_form = 1;
  // With stored forms on, each item costs 18 bytes instead of 10, so three items give 54. Column 2
  // adds the same amount as column 1 did despite its greater length; the length shows only in
  // long_str, which turns 1.
  EXPECT_EQ(tuple4_fillinfo_space_calc(&d, b, 3, &long_str),
            56u + 54 + static_cast<udint8>(ntype_get_dop_length_by_plsql_type(2)) + 24 + 20);
  EXPECT_EQ(long_str, 1);
}

TEST_F(FillInfo, LookUps) {
  const sdint2 ids[] = {1, 0, 1};
  tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &d, ids, 3, 0);
  ASSERT_NE(fi, nullptr);
  EXPECT_EQ(tuple4_fillinfo_get_nth_fld(fi, 1), fi->vals[0]) << "the first item wins";
  EXPECT_EQ(tuple4_fillinfo_get_nth_fld(fi, 3), nullptr);
  // Preset to a value that is no valid index, so the 1 read back must have been written by the
  // look-up.
  udint2 at = 9;
  EXPECT_EQ(tuple4_colid_is_in_fillinfo(fi, 0, &at), 1);
  EXPECT_EQ(at, 1);
  tuple4_fillinfo_free(env(), mem, fi, &d);
}

TEST_F(FillInfo, ManualValuesAndStoredForms) {
  d.has_cyt_manual = 1;
  d.has_stored_form = 1;
  const sdint2 ids[] = {2, 1, -14};
  tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &d, ids, 3, 0);
  ASSERT_NE(fi, nullptr);
  ASSERT_NE(fi->cyt_manual, nullptr);
  ASSERT_NE(fi->stored_vals, nullptr);
  // The value held becomes the manual value; a fresh cell takes its place.
  dop_data *held = fi->vals[0];
  put(held, 100, 'm');
  // The pointer goes in as the value to hand over and comes back as the fresh, null cell now
  // standing in vals[0].
  dop_data *v = held;
  ASSERT_EQ(tuple4_fillinfo_set_cyt_manual(env(), mem, &d, 0, fi, &v), 0);
  EXPECT_EQ(fi->cyt_manual[0], held);
  EXPECT_EQ(fi->vals[0], v);
  EXPECT_NE(v, held);
  EXPECT_EQ(v->state, DOP_STATE_NULL);
  put(fi->vals[0], 60, 'v');
  dop_data *st = tuple4_fld_data_alloc_low(env(), mem, 2);
  put(st, 70, 's');
  // The info takes over this cell: the clear below releases it and points the entry back at
  // vals[1], which is how an item without a separate stored form looks.
  fi->stored_vals[1] = st;
  put(fi->vals[2], 16, 'o');
  // Clearing for the next row keeps the cells and frees the data.
  tuple4_fillinfo_clear_data(env(), mem, fi, &d);
  EXPECT_EQ(fi->cyt_manual[0]->state, DOP_STATE_NULL);
  EXPECT_EQ(fi->stored_vals[1], fi->vals[1]);
  EXPECT_EQ(fi->vals[0]->state, DOP_STATE_NULL);
  // Refilled from stored bytes, then freed with everything.
  const udbyte bytes[] = {1, 2, 3, 4, 5};
  // Item 1 had no manual value so far, so the call has to supply the cell as well as the five
  // bytes.
  ASSERT_EQ(tuple4_fill_from_nrec_cyt_manual(env(), mem, 1, bytes, 5, fi->cyt_manual), 0);
  EXPECT_EQ(fi->cyt_manual[1]->s.len, 5u);
  put(fi->vals[0], 90, 'w');
  // Unlike the plain free, this keeps the info and its cells usable, which is why vals can be
  // filled again below. Column 2 is the long string, so its 90 bytes are dropped.
  tuple4_fillinfo_free_ex(env(), mem, fi, &d);
  EXPECT_EQ(fi->vals[0]->s.len, 0u) << "the long string's data is released for reuse";
  put(fi->vals[0], 90, 'w');
  put(fi->vals[2], 10, 'o');
  tuple4_fillinfo_free(env(), mem, fi, &d);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
}

TEST_F(FillInfo, MemoryShort) {
  const sdint2 ids[] = {0, 1};
  // Each round fails a different allocation, the first to the fourth, so creation must give up
  // cleanly at every one of those steps and return null.
  for (size_t n = 1; n <= 4; n++) {
    TestMem m;
    m.fail_nth(n);
    EXPECT_EQ(tuple4_fillinfo_space_create_low(env(), m, &d, ids, 2, 0), nullptr) << n;
  }
  tuple4 t{};
  t.n_slots = 3;
  mem.fail_nth(1);
  EXPECT_EQ(tuple4_cyt_manual_create(env(), mem, &t), -503);
  // The forced failure applies once, so the same call now succeeds. The new array starts with null
  // entries, and with no cells to free, releasing the array alone is enough.
  ASSERT_EQ(tuple4_cyt_manual_create(env(), mem, &t), 0);
  EXPECT_EQ(t.cyt_manual[2], nullptr);
  rt_memobj_release(env(), mem, t.cyt_manual);
}

// Release without a description goes by the kinds; sameness compares the
// manual value, else the stored form, else the value, and counts a
// trailing-blank difference, restoring the session's flag bit.
TEST_F(FillInfo, NoDescReleaseAndSameness) {
  d.has_stored_form = 1;
  d.has_cyt_manual = 1;
  d.has_int_slot = 1;
  const sdint2 ids[] = {0, 1, 2, -1};
  tuple4_fillinfo *a = tuple4_fillinfo_space_create_low(env(), mem, &d, ids, 4, 0);
  tuple4_fillinfo *b = tuple4_fillinfo_space_create_low(env(), mem, &d, ids, 4, 0);
  ASSERT_TRUE(a && b);
  for (tuple4_fillinfo *fi : {a, b}) {
    fi->vals[0]->i.state = DOP_STATE_VALUE;
    fi->vals[0]->i.v = 7;
    put(fi->vals[1], 5, 'x');
    put(fi->vals[2], 200, 'y');
  }
  // A second bit is set next to the blank flag so the check covers the whole word, not just the
  // bit the comparison touches.
  env()->flag = RT_ENV_FLAG_TRAIL_BLANK_DIFF | 1;
  EXPECT_EQ(tuple4_fillinfo_is_same_for_assert(env(), &d, a, b), 1);
  EXPECT_EQ(env()->flag, RT_ENV_FLAG_TRAIL_BLANK_DIFF | 1) << "restored";
  // The cells still match here; a differing int_item_val alone is enough to make the infos differ.
  b->int_item_val = 3;
  EXPECT_EQ(tuple4_fillinfo_is_same_for_assert(env(), &d, a, b), 0);
  b->int_item_val = a->int_item_val;
  // b's stored form is what counts for b.
  b->stored_vals[1] = tuple4_fld_data_alloc_low(env(), mem, 2);
  put(b->stored_vals[1], 5, 'z');
  EXPECT_EQ(tuple4_fillinfo_is_same_for_assert(env(), &d, a, b), 0);
  // Trailing blanks only: a difference.
  put(b->stored_vals[1], 5, 'x');
  // Seven bytes against five in a, equal but for two blanks. The flag is off on entry, so the
  // comparison must turn it on for itself and leave it off again.
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &b->stored_vals[1]->s, 7, "xxxxx  "), 0);
  env()->flag = 0;
  EXPECT_EQ(tuple4_fillinfo_is_same_for_assert(env(), &d, a, b), 0);
  EXPECT_EQ(env()->flag, 0u);
  // Released by kinds: the stored form goes, the long string is emptied.
  tuple4_fillinfo_free_ex_no_desc(env(), mem, b);
  EXPECT_EQ(b->stored_vals[1], b->vals[1]);
  EXPECT_EQ(b->vals[2]->s.len, 0u);
  tuple4_fillinfo_free(env(), mem, a, &d);
  // Filled again so that the final free has long string data to release, not just an empty cell.
  put(b->vals[2], 200, 'y');
  tuple4_fillinfo_free_no_desc(env(), mem, b);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);

  // This variant makes the info and the two optional arrays but no kinds. The test therefore
  // releases the pieces by hand, the arrays first because their pointers are read from w.
  tuple4_fillinfo *w = tuple4_fillinfo_space_without_data_create(env(), mem, 3, 1, 1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->n_items, 3);
  EXPECT_EQ(w->kinds, nullptr);
  ASSERT_NE(w->stored_vals, nullptr);
  ASSERT_NE(w->cyt_manual, nullptr);
  EXPECT_EQ(w->cyt_manual[2], nullptr);
  rt_memobj_release(env(), mem, w->stored_vals);
  rt_memobj_release(env(), mem, w->cyt_manual);
  rt_memobj_release(env(), mem, w);
  const sdint2 list[] = {4, -2, 9};
  EXPECT_EQ(tuple4_exec_colid_exist_slct(list, 3, -2), 1);
  EXPECT_EQ(tuple4_exec_colid_exist_slct(list, 2, 9), 0) << "only the first count entries";
}

TEST_F(FillInfo, ManualChecksClearAndFree) {
  flds[1].cipher.mode = CYT_COL_MODE_MANUAL;
  d.has_cyt_manual = 1;
  const sdint2 ids[] = {0, 1, 2, 4};
  tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &d, ids, 3, 0);
  ASSERT_NE(fi, nullptr);
  fi->cyt_manual[1] = tuple4_fld_data_alloc_low(env(), mem, 18);
  put(fi->cyt_manual[1], 100, 'c');
  // Column 2 is not in manual mode, yet its item gets a cell. That separates the two tests the
  // check makes: with a description the answer is 0 because of the mode, without one it is 1
  // because a cell exists.
  fi->cyt_manual[2] = tuple4_fld_data_alloc_low(env(), mem, 18);
  struct Case {
    const rec_desc *desc;
    udint2 item;
    sdint4 want;
    const char *why;
  } cases[] = {
      {&d, 1, 1, "mode M"},
      {&d, 2, 0, "another mode"},
      {nullptr, 2, 1, "no description"},
      {&d, 0, 0, "no manual value"},
      {nullptr, 0, 0, "no manual value, no description"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tuple4_fillinfo_cyt_manual_check(c.desc, fi, c.item), c.want) << c.why;
  EXPECT_EQ(tuple4_get_cyt_manual_len(fi->cyt_manual[1]), 100u);
  udbyte buf[128];
  udint2 n = 0;
  // Copies the raw bytes into the buffer and reports their count, so the buffer must hold the
  // whole value: here 100 of 128 bytes, the last at index 99.
  EXPECT_EQ(tuple4_set_cyt_manual_data_to_rec(env(), buf, fi->cyt_manual[1], &n), 0);
  EXPECT_EQ(n, 100);
  EXPECT_EQ(buf[99], 'c');
  ntype t;
  tuple4_fillinfo_get_cyt_manual_ntype(&t);
  EXPECT_EQ(t.type, 18);
  EXPECT_EQ(t.len, 0x7FFFu);
  // Cleared: null, the cells and their array kept, the data gone.
  dop_data *cell = fi->cyt_manual[1];
  tuple4_fillinfo_cyt_manual_clear(env(), mem, &d, fi);
  EXPECT_EQ(fi->cyt_manual[1], cell);
  EXPECT_EQ(cell->state, DOP_STATE_NULL);
  // Releases the cells and the array and nulls the pointer, so the full free that follows finds no
  // manual values left. The zero live count at the end also needs item 2's cell to go, whatever
  // its column's mode.
  tuple4_fillinfo_cyt_manual_free(env(), mem, &d, fi);
  EXPECT_EQ(fi->cyt_manual, nullptr);
  tuple4_fillinfo_free(env(), mem, fi, &d);

  // A tuple's: the object table's column n_flds never counts; freeing may
  // keep the array.
  tuple4 tp{};
  tp.n_slots = 6;
  dop_data *slots[6] = {};
  tp.flds = slots;
  ASSERT_EQ(tuple4_cyt_manual_create(env(), mem, &tp), 0);
  for (udint2 i : {1, 4}) {
    tp.cyt_manual[i] = tuple4_fld_data_alloc_low(env(), mem, 18);
    put(tp.cyt_manual[i], 60, 'm');
  }
  rec_fld_desc more[5]{};
  for (int i = 0; i < 4; i++) more[i] = flds[i];
  // A copy of column 1, so index 4 is in manual mode and holds a cell. The 0 expected for it below
  // can then come only from the object table rule.
  more[4] = flds[1];
  rec_desc od = d;
  od.flds = more;
  od.n_flds = 4;
  od.objtab = 1;
  EXPECT_EQ(tuple4_cyt_manual_check(&od, &tp, 1), 1);
  EXPECT_EQ(tuple4_cyt_manual_check(&od, &tp, 4), 0) << "column n_flds of an object table";
  tuple4_cyt_manual_clear(env(), mem, &od, &tp);
  EXPECT_EQ(tp.cyt_manual[4]->state, DOP_STATE_NULL);
  // Frees a single column's cell and nulls its entry, so the later whole-tuple free does not
  // release it twice.
  tuple4_fld_cyt_manual_free(env(), mem, &od, &tp, 4);
  EXPECT_EQ(tp.cyt_manual[4], nullptr);
  // The last argument 1 frees the cells but keeps the array with null entries; the later call with
  // 0 releases the array too and nulls the pointer.
  tuple4_cyt_manual_free(env(), mem, &od, &tp, 1);
  ASSERT_NE(tp.cyt_manual, nullptr);
  EXPECT_EQ(tp.cyt_manual[1], nullptr);
  tuple4_cyt_manual_free(env(), mem, &od, &tp, 0);
  EXPECT_EQ(tp.cyt_manual, nullptr);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
}

}  // namespace
