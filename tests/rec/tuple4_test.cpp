// Tuples: slot layout, fresh values, stored forms, clearing, freeing and
// duplicating against a counting pool.
#include "rec/tuple4.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "knl/mem_heap.h"
#include "op/nstr.h"
#include "rec/tuple4_fill.h"
#include "tests/support/test_host.h"

namespace {

using testsupport::TestHost;
using testsupport::TestMem;

// A description of the given column types (VARCHAR 200 for code 2).
struct Desc {
  // The vectors own the memory that d.flds and d.pos_to_fld point at, so their data is taken once
  // they have their final size. A Desc must neither grow its vectors afterwards nor be copied,
  // since the copy's d would still point into the source.
  explicit Desc(std::vector<udint2> codes, bool offsets = false) {
    flds.resize(codes.size());
    for (size_t i = 0; i < codes.size(); i++) {
      flds[i].type.type = codes[i];
      flds[i].type.len = codes[i] == 2 ? 200 : 0;
      flds[i].rec_pos = static_cast<udint2>(i);
      flds[i].dflt_len = NREC_NO_DEFAULT;
      pos.push_back(static_cast<udint2>(i));
    }
    d.n_flds = d.n_main_flds = static_cast<udint2>(codes.size());
    d.flds = flds.data();
    d.pos_to_fld = pos.data();
    // Has to come last, because layout() reads the column count and types from d. Flags that a
    // test sets on d afterwards do not enter the offsets.
    if (offsets) layout();
  }
  // Host-style offsets: header, arrays, the cells in reverse column order.
  void layout() {
    // Counts the hidden slots too. For the types {7, 2, 9} it gives 5, so the pointer array runs
    // from 64 to 104 and the cell of column 2 starts at 104.
    const udint2 n = tuple4_n_slots(&d);
    udint8 off = 64;
    d.space_arr_off = off;
    off += 8 * n;
    if (d.has_stored_form) {
      d.space_arr2_off = off;
      off += 8 * n;
    }
    // The test runs before the decrement, so the body sees size - 1 down to 0, and an empty list
    // ends the loop at once although the index is unsigned.
    for (size_t i = flds.size(); i-- > 0;) {
      flds[i].val_off = off;
      off += tuple4_cell_size(flds[i].type.type);
    }
    udint8 hidden = 0;
    // Room for five hidden cells is added whatever the flags of the description say, so the block
    // size is an upper bound. The hidden cells get no offset here, unlike the columns.
    for (udint2 code : {udint2{18}, udint2{12}, udint2{8}, udint2{53}, udint2{28}})
      hidden += tuple4_cell_size(code);
    d.space_size = off + hidden;
  }
  rec_desc d{};
  std::vector<rec_fld_desc> flds;
  std::vector<udint2> pos;
};

// Each test frees what it took and checks the pool's counts itself; the teardown releases just the
// error stack.
class Tuple4 : public ::testing::Test {
 protected:
  void SetUp() override { rt_env_err_stk_create(host.env()); }
  void TearDown() override { rt_env_err_stk_free(host.env()); }
  rt_env *env() { return host.env(); }
  // Short texts fit in the cell's inline buffer, so tests that need a separate heap block use 60
  // bytes or more. A failed assertion here returns from put() alone, and the calling test goes on.
  void put(dop_data *v, const std::string &text) {
    ASSERT_EQ(
        nstr_assign_const_ex(env(), mem, &v->s, static_cast<udint4>(text.size()), text.c_str()), 0);
  }
  TestHost host;
  TestMem mem;
};

TEST_F(Tuple4, SlotsAndFreshValues) {
  for (bool offsets : {false, true}) {
    SCOPED_TRACE(offsets ? "description offsets" : "slot order");
    Desc ds({7, 2, 9}, offsets);
    tuple4 *tp = tuple4_space_create(env(), mem, &ds.d);
    ASSERT_NE(tp, nullptr);
    // Three columns, then the row version in slot 3 and the rowid in slot 4.
    ASSERT_EQ(tp->n_slots, 5);
    EXPECT_EQ(tp->state, 1u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(tp->flds[i]->state, DOP_STATE_NULL) << i;
    // An empty string points at the buffer inside its own cell. A plain struct copy of such a cell
    // would therefore point into the source cell.
    EXPECT_EQ(tp->flds[1]->s.data, tp->flds[1]->s.inl);
    EXPECT_EQ(tp->flds[1]->s.len, 0u);
    // The rowid is present and undefined, the row version zero.
    EXPECT_EQ(tp->flds[4]->rd.state, DOP_STATE_VALUE);
    const kxrd undef = kxrd_undef_create();
    EXPECT_EQ(kxrd_cmp(&tp->flds[4]->rd.v, &undef), 0);
    EXPECT_EQ(reinterpret_cast<nrec_row_version *>(tp->flds[3])->trx_id, 0);
    EXPECT_EQ(tp->stored_flds, nullptr);
    EXPECT_EQ(tp->cyt_manual, nullptr);
    // Cells do not overlap and stay inside the block.
    const auto *lo = reinterpret_cast<const udbyte *>(tp);
    const size_t size = mem.size_of(tp);
    for (int i = 0; i < 5; i++) {
      const auto *c = reinterpret_cast<const udbyte *>(tp->flds[i]);
      EXPECT_GE(c, lo);
      EXPECT_LE(c + 24, lo + size);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 8, 0u);
    }
    tuple4_free(env(), mem, tp, &ds.d);
    EXPECT_EQ(mem.n_live(), 0u);
  }
  // BIGINT and object tables add hidden slots before the row version.
  Desc big({7});
  big.d.has_bigint = 1;
  EXPECT_EQ(tuple4_n_slots(&big.d), 4);
  Desc obj({7, 7});
  obj.d.cluster = 1;
  obj.d.objtab = 1;
  // Two columns, object id, row info, row version and rowid make 6, in that slot order.
  EXPECT_EQ(tuple4_n_slots(&obj.d), 6);
  tuple4 *tp = tuple4_space_create(env(), mem, &obj.d);
  ASSERT_NE(tp, nullptr);
  EXPECT_EQ(tp->flds[2]->s.state, DOP_STATE_VALUE);  // object id present and empty
  EXPECT_EQ(tp->flds[3]->s.state, DOP_STATE_VALUE);  // row info
  obj.d.no_oid_slot = 1;
  EXPECT_EQ(tuple4_n_slots(&obj.d), 5);
  // The tuple was created with the object id slot, so the description is put back to match it
  // before it is used for the free.
  obj.d.no_oid_slot = 0;
  tuple4_free(env(), mem, tp, &obj.d);
  // Memory short: no tuple.
  mem.fail_nth(1);
  EXPECT_EQ(tuple4_space_create(env(), mem, &obj.d), nullptr);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST_F(Tuple4, StoredFormsFollowSetNthFld) {
  Desc ds({2, 7});
  ds.d.has_stored_form = 1;
  tuple4 *tp = tuple4_space_create(env(), mem, &ds.d);
  ASSERT_NE(tp, nullptr);
  ASSERT_NE(tp->stored_flds, nullptr);
  // An entry equal to the value's own cell means that the column has no separate stored form. Code
  // that frees stored forms has to compare the two pointers first, or it would release a cell that
  // is not its own.
  EXPECT_EQ(tp->stored_flds[0], tp->flds[0]);
  dop_data *v = tuple4_fld_data_alloc_low(env(), mem, 2);
  dop_data *st = tuple4_fld_data_alloc_low(env(), mem, 2);
  ASSERT_NE(v, nullptr);
  ASSERT_NE(st, nullptr);
  // tuple4_set_nth_fld replaces the slot's pointer, and the original cell lies inside the tuple's
  // block. It is kept here so that it can be put back before the free.
  dop_data *own = tp->flds[0];
  tuple4_set_nth_fld(tp, &ds.d, 0, v, nullptr);
  EXPECT_EQ(tp->stored_flds[0], v) << "no stored form: the writer writes code 0";
  tuple4_set_nth_fld(tp, &ds.d, 0, v, st);
  EXPECT_EQ(tp->stored_flds[0], st);
  put(st, std::string(60, 's'));
  // Clearing the stored forms frees the differing one.
  tuple4_clear_cpr_fld_data(env(), mem, tp, &ds.d);
  // The entry falls back to the current value cell v, not to the cell the tuple was created with.
  EXPECT_EQ(tp->stored_flds[0], v);
  EXPECT_FALSE(mem.is_block(st));
  // The built-in cell goes back before v is released; otherwise tuple4_free would look for string
  // data in a cell that no longer exists. The test allocated v, so the test releases it.
  tuple4_set_nth_fld(tp, &ds.d, 0, own, nullptr);
  rt_memobj_release(env(), mem, v);
  tuple4_free(env(), mem, tp, &ds.d);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
  // No failure is armed in the pool, so the null comes from type code 4 and not from a lack of
  // memory.
  EXPECT_EQ(tuple4_fld_data_alloc_low(env(), mem, 4), nullptr);
}

TEST_F(Tuple4, ClearAndFreeLeaveNothing) {
  Desc ds({2, 7, 2, 12});
  ds.d.has_stored_form = 1;
  ds.d.has_cyt_manual = 1;
  tuple4 *tp = tuple4_space_create(env(), mem, &ds.d);
  ASSERT_NE(tp, nullptr);
  // Run twice, the second time on the cleared tuple, to show that clearing leaves it usable. Each
  // run adds the 100-byte text, a stored cell with its text and a manual cell with its text as
  // separate blocks.
  auto fill = [&] {
    put(tp->flds[0], std::string(100, 'a'));
    put(tp->flds[2], std::string(10, 'b'));
    tp->flds[1]->i.state = DOP_STATE_VALUE;
    tp->flds[1]->i.v = 7;
    dop_data *st = tuple4_fld_data_alloc_low(env(), mem, 2);
    ASSERT_NE(st, nullptr);
    put(st, std::string(70, 'c'));
    // Overwriting the entry loses nothing, because after creation or a clear it merely repeats the
    // pointer in flds.
    tp->stored_flds[2] = st;
    // Clearing keeps the manual array and empties its entries, so the second run finds it in
    // place. Allocating again would leak the first one.
    if (!tp->cyt_manual) {
      tp->cyt_manual = static_cast<dop_data **>(
          rt_memobj_alloc(env(), mem, sizeof(dop_data *) * tp->n_slots, "test", 1));
      for (udint2 i = 0; i < tp->n_slots; i++) tp->cyt_manual[i] = nullptr;
    }
    tp->cyt_manual[0] = tuple4_fld_data_alloc_low(env(), mem, 18);
    put(tp->cyt_manual[0], std::string(90, 'm'));
  };
  fill();
  const size_t block_only = 2;  // the tuple and the manual array
  tuple4_clear_data(env(), mem, tp, &ds.d);
  EXPECT_EQ(mem.n_live(), block_only);
  EXPECT_EQ(tp->flds[0]->state, DOP_STATE_NULL);
  EXPECT_EQ(tp->flds[1]->state, DOP_STATE_NULL);
  EXPECT_EQ(tp->stored_flds[2], tp->flds[2]);
  EXPECT_EQ(tp->cyt_manual[0], nullptr);
  fill();
  tuple4_free(env(), mem, tp, &ds.d);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
}

TEST_F(Tuple4, NoClearMarkLeavesValuesAlone) {
  Desc ds({2});
  ds.d.no_clear_mark = NREC_NO_CLEAR_MARK;
  tuple4 *tp = tuple4_space_create(env(), mem, &ds.d);
  ASSERT_NE(tp, nullptr);
  put(tp->flds[0], std::string(80, 'x'));
  // Taken now because the cell that holds this pointer goes away with the tuple's block, and the
  // test has to release the text itself at the end.
  udbyte *data = tp->flds[0]->s.data;
  tuple4_clear_data(env(), mem, tp, &ds.d);
  EXPECT_EQ(tp->flds[0]->s.state, DOP_STATE_VALUE);
  EXPECT_EQ(tp->flds[0]->s.len, 80u);
  tuple4_free(env(), mem, tp, &ds.d);
  EXPECT_EQ(mem.n_live(), 1u) << "only the block goes";
  EXPECT_TRUE(mem.is_block(data));
  rt_memobj_release(env(), mem, data);
}

TEST_F(Tuple4, BorrowedValuesAreNotFreedByClear) {
  Desc ds({2});
  tuple4 *tp = tuple4_space_create(env(), mem, &ds.d);
  ASSERT_NE(tp, nullptr);
  dop_data other{};
  // A zeroed cell has a null data pointer; it is set to the inline buffer, as in a fresh tuple
  // cell, before the assignment.
  other.s.data = other.s.inl;
  put(&other, std::string(64, 'o'));
  // State 0 says that the tuple does not own its values. With the state 1 it was created with, the
  // clear below would release the text that other still points at.
  tp->state = 0;
  *tp->flds[0] = other;  // the data belongs to other
  // Borrowed cells are still reset to NULL and to their inline buffer, so the tuple keeps no
  // pointer to data that other may free.
  tuple4_clear_data(env(), mem, tp, &ds.d);
  EXPECT_EQ(tp->flds[0]->s.state, DOP_STATE_NULL);
  EXPECT_EQ(tp->flds[0]->s.data, tp->flds[0]->s.inl);
  EXPECT_TRUE(mem.is_block(other.s.data));
  tuple4_free(env(), mem, tp, &ds.d);
  nstr_clear(env(), mem, &other.s);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST_F(Tuple4, Duplicate) {
  Desc ds({2, 7, 2});
  tuple4 *src = tuple4_space_create(env(), mem, &ds.d);
  ASSERT_NE(src, nullptr);
  put(src->flds[0], std::string(60, 'p'));
  src->flds[1]->i.state = DOP_STATE_VALUE;
  src->flds[1]->i.v = -5;
  put(src->flds[2], std::string(70, 'q'));
  // Slot 4 is the rowid, after three columns and the row version; the copy has to carry hidden
  // values as well as columns.
  src->flds[4]->rd.v.row = 42;
  tuple4 *cp = tuple4_duplicate(env(), mem, &ds.d, src);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(cp->flds[2]->s.data), cp->flds[2]->s.len),
            std::string(70, 'q'));
  // The copy has its own string data, which is why both tuples can be freed independently.
  EXPECT_NE(cp->flds[2]->s.data, src->flds[2]->s.data);
  EXPECT_EQ(cp->flds[1]->i.v, -5);
  EXPECT_EQ(cp->flds[4]->rd.v.row, 42);
  tuple4_free(env(), mem, cp, &ds.d);

  // The second string cannot be copied: no tuple, the code pushed, nothing kept.
  const size_t live = mem.n_live();
  mem.fail_nth(3);  // the block, the first string, then the second
  EXPECT_EQ(tuple4_duplicate(env(), mem, &ds.d, src), nullptr);
  EXPECT_EQ(host.top_loc(), "tuple4_duplicate");
  // The source accounts for 3 blocks, itself and its two texts. The same count after the failure
  // shows that the partly built copy and its first string were released.
  EXPECT_EQ(mem.n_live(), live);
  tuple4_free(env(), mem, src, &ds.d);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
}

// The string-flag creators, the tuple without data, and freeing by string
// flags alone.
TEST_F(Tuple4, StringFlagsAndTuplesWithoutData) {
  Desc ds({7, 2, 0, 12});
  ds.flds[1].type.len = 48;  // VARCHAR(48): inline data
  ds.flds[2].type.len = 60;  // CHAR(60): heap data
  ds.d.cluster = 1;
  ds.d.objtab = 1;
  udbyte marker = 0;
  ds.d.str_flag = &marker;
  void *handed = nullptr;
  tuple4 *a = tuple4_space_create_with_str_flag(env(), mem, &ds.d, &handed);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(handed, &marker);
  udbyte *flags = nullptr;
  tuple4 *b = tuple4_space_create_with_str_flag_org(env(), mem, &ds.d, &flags);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(flags, nullptr);
  // Columns, then the object id, row info, row version and rowid.
  EXPECT_EQ(std::vector<udbyte>(flags, flags + b->n_slots),
            (std::vector<udbyte>{0, 1, 2, 1, 1, 2, 0, 0}));
  // Freed by the flags: the strings' heap data and a differing stored form.
  put(b->flds[1], std::string(150, 'v'));
  put(b->flds[2], std::string(60, 'c'));
  put(b->flds[4], "0123456789abcdef");
  ASSERT_EQ(tuple4_cyt_manual_create(env(), mem, b), 0);
  b->cyt_manual[1] = tuple4_fld_data_alloc_low(env(), mem, 18);
  put(b->cyt_manual[1], std::string(100, 'm'));
  // Without a description, the flags tell which slots hold strings. Column 1 is flagged 1 for
  // inline data, yet its 150-byte text sits on the heap and is released too, so the flag alone
  // does not settle whether there is data to free.
  tuple4_free_no_desc(env(), mem, b, 0, flags);
  // The flag array belongs to the caller; freeing the tuple does not take it.
  rt_memobj_release(env(), mem, flags);
  tuple4_free(env(), mem, a, &ds.d);
  EXPECT_EQ(mem.n_live(), 0u);
  // A flag array that cannot be had frees the tuple.
  flags = nullptr;
  // The tuple is the first allocation and the flag array the second.
  mem.fail_nth(2);
  EXPECT_EQ(tuple4_space_create_with_str_flag_org(env(), mem, &ds.d, &flags), nullptr);
  EXPECT_EQ(mem.n_live(), 0u);
  // Under the no-clear mark only the block goes.
  tuple4 *c = tuple4_space_create(env(), mem, &ds.d);
  put(c->flds[1], std::string(150, 'v'));
  void *data = c->flds[1]->s.data;
  tuple4_free_no_desc(env(), mem, c, NREC_NO_CLEAR_MARK, nullptr);
  EXPECT_TRUE(mem.is_block(data));
  rt_memobj_release(env(), mem, data);

  for (sdint4 big : {0, 1}) {
    tuple4 *t = tuple4_space_without_data_create(env(), mem, 3, big);
    ASSERT_NE(t, nullptr);
    // With big set, slots 0 to 2 are columns, 3 is the extra BIGINT, 4 the row version and 5 the
    // rowid. The checks below count from the end, so they hold for both shapes.
    EXPECT_EQ(t->n_slots, 5 + big);
    EXPECT_EQ(t->state, 0u);
    EXPECT_EQ(t->stored_flds, nullptr);
    // The caller has to supply the column cells before anything reads them.
    for (int i = 0; i < 3; i++) EXPECT_EQ(t->flds[i], nullptr);
    EXPECT_EQ(t->flds[t->n_slots - 1]->rd.state, DOP_STATE_VALUE);
    EXPECT_EQ(reinterpret_cast<const nrec_row_version *>(t->flds[t->n_slots - 2])->trx_id, 0);
    if (big) {
      EXPECT_EQ(t->flds[3]->i8.state, DOP_STATE_NULL);
    }
    // The description has four columns and this tuple three, which does no harm here because the
    // columns are not visited in state 0.
    tuple4_free(env(), mem, t, &ds.d);  // state 0: only the block
  }
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
}

// A stored form is a string cell whatever the column's type (an INTEGER
// read back with code 1): clearing and freeing take it and its data.
TEST_F(Tuple4, StoredFormsOfNonStringColumnsAreFreed) {
  Desc ds({7, 8});
  ds.d.has_stored_form = 1;
  for (bool clear : {false, true}) {
    tuple4 *tp = tuple4_space_create(env(), mem, &ds.d);
    ASSERT_NE(tp, nullptr);
    tp->stored_flds[0] = tuple4_fld_data_alloc_low(env(), mem, 18);
    put(tp->stored_flds[0], std::string(60, 's'));  // heap data
    if (clear) {
      tuple4_clear_data(env(), mem, tp, &ds.d);
      EXPECT_EQ(tp->stored_flds[0], tp->flds[0]);
      // The string cell and its 60-byte text are gone; the one block left is the tuple.
      EXPECT_EQ(mem.n_live(), 1u);
    }
    tuple4_free(env(), mem, tp, &ds.d);
    EXPECT_EQ(mem.n_live(), 0u) << clear;
  }
}

TEST_F(Tuple4, TypesHiddenValuesAndPseudoCells) {
  Desc ds({7, 2});
  ds.d.cluster = 1;
  ds.d.objtab = 1;
  // A position from 0 up yields a pointer to the description's own type, not a copy. Negative ids
  // name hidden values, and an unknown id or a position past the last column yields null.
  EXPECT_EQ(tuple4_get_nth_fld_ntype(&ds.d, 1), &ds.flds[1].type);
  EXPECT_EQ(tuple4_get_nth_fld_ntype(&ds.d, -15)->type, NTYPE_BLOB);
  EXPECT_EQ(tuple4_get_nth_fld_ntype(&ds.d, -14)->len, 16u);
  EXPECT_EQ(tuple4_get_nth_fld_ntype(&ds.d, -1)->type, NTYPE_ROWID);
  EXPECT_EQ(tuple4_get_nth_fld_ntype(&ds.d, -2), nullptr);
  EXPECT_EQ(tuple4_get_nth_fld_ntype(&ds.d, 2), nullptr);
  ds.d.no_oid_slot = 1;
  EXPECT_EQ(tuple4_get_nth_fld_ntype(&ds.d, -14)->len, 1024u);
  // Restored before the tuple is created, since the slot arithmetic below expects the object id
  // four places from the end.
  ds.d.no_oid_slot = 0;

  tuple4 *tp = tuple4_space_create(env(), mem, &ds.d);
  ASSERT_NE(tp, nullptr);
  const std::string id = "0123456789abcdef";
  tuple4_set_oid_val(tp, reinterpret_cast<const udbyte *>(id.data()));
  udbyte head[47];
  std::memset(head, 0x2B, sizeof head);
  tuple4_set_rowinfo_val(tp, head);
  // Counting from the end: rowid 1, row version 2, row info 3, object id 4. With two columns there
  // are 6 slots, so these are slots 2 and 3.
  const dop_str &o = tp->flds[tp->n_slots - 4]->s, &r = tp->flds[tp->n_slots - 3]->s;
  EXPECT_EQ(o.state, DOP_STATE_VALUE);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(o.data), o.len), id);
  EXPECT_EQ(r.len, 47u);
  EXPECT_EQ(r.data[46], 0x2B);
  tuple4_free(env(), mem, tp, &ds.d);
  EXPECT_EQ(tuple4_check_outtext(), 1);

  // Bare headers, from a memory object and from an arena heap.
  tuple4 *h = tuple4_memobj_alloc(env(), mem);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->cyt_manual, nullptr);
  EXPECT_EQ(h->n_slots, 0);
  rt_memobj_release(env(), mem, h);
  mem_heap *heap = mem_heap_create_low(env(), nullptr, nullptr, 256, nullptr, "t", 1, 0);
  ASSERT_NE(heap, nullptr);
  tuple4 *hh = tuple4_heap_alloc(env(), heap);
  ASSERT_NE(hh, nullptr);
  EXPECT_EQ(hh->flds, nullptr);
  // Releasing the heap also takes the header allocated from it, so hh needs no release of its own.
  mem_heap_free(env(), heap);
  mem.fail_nth(1);
  EXPECT_EQ(tuple4_memobj_alloc(env(), mem), nullptr);

  // Version-query cells by id; other ids take nothing.
  for (sdint2 id2 = -3; id2 >= -11; id2--) {
    dop_data *v = nullptr;
    // The loop runs one id past either end of the accepted range, -4 down to -10, to test both
    // borders.
    const bool fb = id2 <= -4 && id2 >= -10;
    EXPECT_EQ(tuple4_fld_fback_data_alloc(env(), mem, id2, &v), fb ? 1 : 0) << id2;
    if (!fb) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    // The length table starts at id -4: that id maps to index 0 and -10 to index 6.
    EXPECT_EQ(mem.size_of(v), fback_get_pseudo_col_len_arr()[-4 - id2]);
    if (id2 == -10) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(v->s.data), v->s.len), "N");
    }
    EXPECT_EQ(tuple4_fld_fback_data_free(env(), mem, id2, v), 1);
  }
  EXPECT_EQ(tuple4_fld_fback_data_free(env(), mem, -2, nullptr), 0);
  dop_data *rid = tuple4_fld_rowid_data_alloc(env(), mem);
  EXPECT_EQ(mem.size_of(rid), 24u);
  tuple4_fld_rowid_data_free(env(), mem, rid);
  // A null cell is accepted and changes nothing in the pool.
  tuple4_fld_rowid_data_free(env(), mem, nullptr);
  EXPECT_EQ(mem.n_live(), 0u);
}

}  // namespace
