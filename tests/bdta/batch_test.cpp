// Batches and column data: creation and its failures, the register,
// attaching, single cells, dropping rows, clearing and freeing, the null
// section of packed batches.
#include <gtest/gtest.h>

#include <string>

#include "bdta/bdta3.h"
#include "bdta/bdta_fixture.h"
#include "dta/ini_fake.h"
#include "dta/ntype.h"
#include "err/elog.h"

namespace {

// Event-log records on standard error, where a death test reads them.
void records_to_stderr(sdint4, const char *line, void *) { fprintf(stderr, "record: %s\n", line); }

// Both creators must give the same layout, so one loop checks them. The three two-byte type codes
// take 6 bytes, rounded up to 8 so that the column slots behind them stay aligned; the expected
// block size is therefore header + 8 + three slots. As types and slots lie inside the block, one
// free of the batch gives them back too.
TEST(BdtaCreate, OneBlockWithTypesAndClearedSlots) {
  TestMem mem;
  Env env;
  const udint2 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_DEC};
  for (auto create : {bdta3_create, bdta3_create_without_zero_cols}) {
    bdta3 *b = create(env.get(), mem.get(), 3, types);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->n_cols, 3);
    EXPECT_EQ(b->n_rows, 0u);
    EXPECT_EQ(b->status, 0u);
    EXPECT_EQ(memcmp(b->types, types, sizeof types), 0);
    // Header, types padded to 8, slots: all in the block.
    auto *block = reinterpret_cast<udbyte *>(b);
    EXPECT_EQ(reinterpret_cast<udbyte *>(b->types), block + sizeof(bdta3));
    EXPECT_EQ(reinterpret_cast<udbyte *>(b->cols), block + sizeof(bdta3) + 8);
    EXPECT_EQ(mem.size_of(b), sizeof(bdta3) + 8 + 3 * sizeof(bdta3_col));
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(b->cols[i].coldata, nullptr);
      EXPECT_EQ(b->cols[i].row_sel, nullptr);
      EXPECT_EQ(b->cols[i].all_not_null, 0u);
      EXPECT_EQ(b->cols[i].attached, 0u);
    }
    bdta3_free2(env.get(), mem.get(), b);
  }
  EXPECT_EQ(mem.n_live(), 0u);
  // The argument is the number of allocations that still succeed before the rest fail: 0 fails the
  // very next one, 1 lets one through, and -1 makes memory work again. The depth check after it
  // shows that a batch that cannot be allocated is reported by the null result alone, with nothing
  // pushed on the error stack.
  mem.fail_from(0);
  EXPECT_EQ(bdta3_create(env.get(), mem.get(), 3, types), nullptr);
  EXPECT_EQ(env.depth(), 0);
}

// What creation should give for one type code. A string type is also expected to have zeroed
// states and a string space behind its cells; the other types have all three space offsets at 0.
struct CreateCase {
  udint2 type;
  udint4 elem;  // bytes per row of the value array; 0: none
  bool str;
};

TEST(BdtaColData, ByFamily) {
  const CreateCase cases[] = {
      {NTYPE_INT, 4, false},
      {NTYPE_BOOLEAN, 4, false},
      {NTYPE_BIGINT, 8, false},
      {NTYPE_CHAR, 64, true},
      {NTYPE_BLOB, 64, true},
      {NTYPE_TEXT, 64, true},
      {NTYPE_DEC_INT64, 30, false},
      {NTYPE_REAL, 4, false},
      {NTYPE_DOUBLE, 8, false},
      {NTYPE_TIME_TZ, 13, false},
      {NTYPE_INTERVAL_YM, 12, false},
      {NTYPE_INTERVAL_DT, 24, false},
      {NTYPE_ROWID, 16, false},
      {NTYPE_BTR_POINTER, 6, false},
      {NTYPE_MVCC, 32, false},
      {NTYPE_NONE, 0, false},
      {NTYPE_UNKNOWN, 0, false},
      {30, 0, false},
      {118, 0, false},
      {65535, 0, false},
  };
  for (const CreateCase &k : cases) {
    SCOPED_TRACE(k.type);
    TestMem mem;
    Env env;
    // The slot starts with junk in its flags and selector, so the zero checks below prove that
    // creation resets them and does not rely on a cleared slot.
    bdta3_col slot{7, 7, reinterpret_cast<udint2 *>(8), nullptr};
    ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &slot, k.type, 20), 0);
    bdta3_coldata *cd = slot.coldata;
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(slot.all_not_null, 0u);
    EXPECT_EQ(slot.attached, 0u);
    EXPECT_EQ(slot.row_sel, nullptr);
    EXPECT_EQ(cd->capacity, 20u);
    EXPECT_EQ(cd->states, reinterpret_cast<udbyte *>(cd) + sizeof(bdta3_coldata));
    // Header and states share one block, one state byte per row, hence the 20 added for 20 rows.
    // The value array is a block of its own, so a column normally costs two allocations; the
    // failure tests below count on that.
    EXPECT_EQ(mem.size_of(cd), sizeof(bdta3_coldata) + 20);
    EXPECT_EQ(cd->recreated, 0);
    // A type code that belongs to no family is not an error: the call returns 0 and the slot gets
    // its states, but neither functions nor values. Code that goes through funs has to allow for
    // null here.
    if (k.elem == 0) {
      EXPECT_EQ(cd->funs, nullptr);
      EXPECT_EQ(cd->values, nullptr);
    } else {
      EXPECT_EQ(cd->funs, &g_coldata_funs[bdta3_family_of(k.type)]);
      EXPECT_EQ(mem.size_of(cd->values), 20u * k.elem);
    }
    // Strings zero their states; the others leave the block as it came.
    EXPECT_EQ(cd->states[19], k.str ? 0 : 0xA5);
    // For strings the value block holds the cells first and the text space after them. With 20
    // rows the cells take 20 * 16 = 320 bytes and the space 20 * 48 = 960, which ends at 1280 = 20
    // * 64. An empty space has space_used equal to space_start, not 0.
    EXPECT_EQ(cd->space_start, k.str ? 320u : 0u);
    EXPECT_EQ(cd->space_used, k.str ? 320u : 0u);
    EXPECT_EQ(cd->space_end, k.str ? 1280u : 0u);
    bdta3_coldata_free(env.get(), mem.get(), cd, 0);
    EXPECT_EQ(mem.n_live(), 0u);
  }
}

// The second form leaves even string states as the allocator delivered them (the 0xA5 fill), so
// its caller has to write a row's state before anything reads it.
TEST(BdtaColData, SecondFormDoesNotZeroStrStates) {
  TestMem mem;
  Env env;
  bdta3_col slot{};
  ASSERT_EQ(bdta3_col_data_create_low2(env.get(), mem.get(), &slot, NTYPE_VARCHAR, 4), 0);
  EXPECT_EQ(slot.coldata->states[0], 0xA5);
  bdta3_coldata_free(env.get(), mem.get(), slot.coldata, 0);
}

// The memory object claims to hand out zeroed blocks but fills them with 0xA5. Whatever is still
// 0xA5 afterwards was left alone on the strength of that claim, and whatever is 0 was cleared by
// the code under test. The claim is believed for the two heap kinds only; with the dual kind the
// clearing is done all the same.
TEST(BdtaColData, ZeroedMemorySkipsTheZeroing) {
  struct Case {
    sdint4 kind;
    bool skipped;
  } cases[] = {{RT_MEMOBJ_HEAP, true}, {RT_MEMOBJ_FAST_HEAP, true}, {RT_MEMOBJ_DUAL, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.kind);
    TestMem heap(true);
    heap.really_zero = false;  // blocks keep 0xA5 where nothing zeroes them
    heap.mo.kind = k.kind;
    Env env;
    bdta3_col slot{};
    ASSERT_EQ(bdta3_col_data_create_low(env.get(), heap.get(), &slot, NTYPE_VARCHAR, 4), 0);
    EXPECT_EQ(slot.coldata->states[3], k.skipped ? 0xA5 : 0);
    const udint2 types[] = {NTYPE_INT, NTYPE_INT};
    bdta3 *b = bdta3_create(env.get(), heap.get(), 2, types);
    // A non-null pointer here is the leftover fill: bdta3_create skipped clearing the slots. A
    // heap that breaks its promise of zeroed memory would thus hand out batches with wild column
    // pointers, which is why the other creator exists beside it.
    EXPECT_EQ(b->cols[1].coldata == nullptr, !k.skipped);
    b = bdta3_create_without_zero_cols(env.get(), heap.get(), 2, types);
    EXPECT_EQ(b->cols[1].coldata, nullptr);  // cleared whatever the memory object
  }
}

TEST(BdtaColData, ClassAndMemoryFailures) {
  TestMem mem;
  Env env;
  bdta3_col slot{};
  // A class type fails only after the header has been allocated. The slot keeps that header,
  // without functions or values, and the caller still has to free it. The test does so before each
  // further call, because the next creation overwrites the pointer and the block would be lost.
  EXPECT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &slot, NTYPE_CLASS, 4), -7150);
  EXPECT_EQ(env.top_code(), -7150);
  EXPECT_EQ(env.top_loc(), "bdta3_col_data_create_low");
  ASSERT_NE(slot.coldata, nullptr);
  EXPECT_EQ(slot.coldata->funs, nullptr);
  EXPECT_EQ(slot.coldata->values, nullptr);
  bdta3_coldata_free(env.get(), mem.get(), slot.coldata, 0);
  EXPECT_EQ(bdta3_col_data_create_low2(env.get(), mem.get(), &slot, NTYPE_CLASS, 4), -7150);
  EXPECT_EQ(env.top_loc(), "bdta3_col_data_create_low2");
  bdta3_coldata_free(env.get(), mem.get(), slot.coldata, 0);

  // Taken after the two class errors, so that the comparison further down shows the memory
  // failures added nothing to the error stack.
  int depth = env.depth();
  // With no allocation allowed the header itself fails and the slot ends up null, so there is
  // nothing to free. The case after it, where only the values fail, leaves a header behind that
  // must be freed.
  mem.fail_from(0);
  EXPECT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &slot, NTYPE_INT, 4), -503);
  EXPECT_EQ(slot.coldata, nullptr);
  mem.fail_from(1);  // the header, not the value array
  EXPECT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &slot, NTYPE_VARCHAR, 4), -503);
  ASSERT_NE(slot.coldata, nullptr);
  EXPECT_EQ(slot.coldata->values, nullptr);
  EXPECT_EQ(env.depth(), depth);  // memory failures are only returned
  mem.fail_from(-1);
  bdta3_coldata_free(env.get(), mem.get(), slot.coldata, 0);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST(BdtaColData, CreateWithEveryColumn) {
  TestMem mem;
  Env env;
  const udint2 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_CLASS, NTYPE_DEC};
  bdta3 *b = bdta3_create_with_col_data(env.get(), mem.get(), 2, types, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->cols[1].coldata->capacity, 5u);
  bdta3_free2(env.get(), mem.get(), b);
  EXPECT_EQ(mem.n_live(), 0u);
  // Now all four types are used, and the third is NTYPE_CLASS. One column that cannot be created
  // fails the whole batch: the result is null and the column's code is on the error stack. The
  // first call passed a count of 2 and never reached that type.
  EXPECT_EQ(bdta3_create_with_col_data(env.get(), mem.get(), 4, types, 5), nullptr);
  EXPECT_EQ(env.top_code(), -7150);
}

TEST(BdtaColData, BulkLoadingColumn) {
  TestMem mem;
  Env env;
  bdta3_col slot{};
  // The column is declared NTYPE_INT but gets the string family's functions and cells, whatever
  // its type. Ten cells take 160 bytes and the text space behind them is 1024 bytes, where an
  // ordinary string column of ten rows would have 480. It also starts with all_not_null set,
  // unlike the other creators, so a loader that stores a NULL has to clear it.
  ASSERT_EQ(bdta3_col_data_create_for_fldr(env.get(), mem.get(), &slot, NTYPE_INT, 10), 0);
  bdta3_coldata *cd = slot.coldata;
  EXPECT_EQ(slot.all_not_null, 1u);
  EXPECT_EQ(cd->funs, &g_coldata_funs[BDTA3_FAM_STR]);
  EXPECT_EQ(cd->space_start, 160u);
  EXPECT_EQ(cd->space_used, 160u);
  EXPECT_EQ(cd->space_end, 160u + 1024u);
  EXPECT_EQ(mem.size_of(cd->values), 160u + 1024u);
  EXPECT_EQ(cd->states[9], 0);
  bdta3_coldata_free(env.get(), mem.get(), cd, 0);
  mem.fail_from(1);
  EXPECT_EQ(bdta3_col_data_create_for_fldr(env.get(), mem.get(), &slot, NTYPE_INT, 10), -503);
  mem.fail_from(-1);
  bdta3_coldata_free(env.get(), mem.get(), slot.coldata, 0);
  EXPECT_EQ(mem.n_live(), 0u);
}

// ---- register ----

TEST(BdtaRegister, ArrayThenOverflowList) {
  TestMem mem;
  Env env;
  // This register comes from new and not from the memory object, so it is deleted by hand at the
  // end and not passed to bdta3_reginfo_free.
  auto *reg = new bdta3_reginfo{};
  // The array holds 512 entries, so 515 columns fill it and leave slots 512, 513 and 514 for the
  // list. Three nodes are the fewest that have a head, a middle and a tail to check the links on.
  std::vector<bdta3_col> slots(515);
  for (size_t i = 0; i < slots.size(); i++)
    ASSERT_EQ(bdta3_col_data_create(env.get(), mem.get(), reg, &slots[i], NTYPE_INT, 1), 0);
  EXPECT_EQ(reg->n_arr, 512);
  EXPECT_EQ(reg->arr[511], slots[511].coldata);
  EXPECT_EQ(reg->n_nodes, 3u);
  EXPECT_EQ(reg->head->coldata, slots[512].coldata);
  EXPECT_EQ(reg->tail->coldata, slots[514].coldata);
  EXPECT_EQ(reg->tail->prev->coldata, slots[513].coldata);
  EXPECT_EQ(reg->head->prev, nullptr);
  EXPECT_EQ(reg->tail->next, nullptr);
  EXPECT_EQ(reg->head->zero, 0u);

  // A node that cannot be had leaves the column data unregistered.
  bdta3_col extra{};
  // Two allocations succeed, the header and the values, and the third, for the list node, fails.
  // The creation still returns 0 with usable column data, so a zero result does not prove that the
  // register will free it. The recreate of this slot further down returns -1 because the register
  // does not know it.
  mem.fail_from(2);
  EXPECT_EQ(bdta3_col_data_create(env.get(), mem.get(), reg, &extra, NTYPE_INT, 1), 0);
  EXPECT_EQ(reg->n_nodes, 3u);
  mem.fail_from(-1);

  // Recreating swaps in the array and along the list.
  bdta3_coldata *old = slots[7].coldata;
  // The register must be changed together with the slot, or its later free would reach the old
  // data and miss the new. The old data is not freed by the call: it stays with the caller, as the
  // next test shows.
  ASSERT_EQ(bdta3_col_data_recreate(env.get(), mem.get(), reg, &slots[7], NTYPE_BIGINT, 2), 0);
  EXPECT_NE(slots[7].coldata, old);
  EXPECT_EQ(reg->arr[7], slots[7].coldata);
  EXPECT_EQ(slots[7].coldata->recreated, 1);
  // Slot 513 is past the array and is the second overflow column, so its entry has to be found by
  // walking the list: it is head->next.
  ASSERT_EQ(bdta3_col_data_recreate(env.get(), mem.get(), reg, &slots[513], NTYPE_INT, 2), 0);
  EXPECT_EQ(reg->head->next->coldata, slots[513].coldata);
  EXPECT_EQ(bdta3_col_data_recreate(env.get(), mem.get(), reg, &extra, NTYPE_INT, 2), -1);
  // A failure to create keeps the slot's data.
  bdta3_coldata *keep = slots[8].coldata;
  mem.fail_from(0);
  EXPECT_EQ(bdta3_col_data_recreate(env.get(), mem.get(), reg, &slots[8], NTYPE_INT, 2), -503);
  EXPECT_EQ(slots[8].coldata, keep);
  EXPECT_EQ(reg->arr[8], keep);
  mem.fail_from(-1);

  // A failed creation is pushed under the register's name and not entered.
  bdta3_col cls{};
  EXPECT_EQ(bdta3_col_data_create(env.get(), mem.get(), reg, &cls, NTYPE_CLASS, 1), -7150);
  EXPECT_EQ(env.top_loc(), "bdta3_col_data_create");
  EXPECT_EQ(reg->n_nodes, 3u);
  delete reg;  // blocks go with the memory object
}

// The owner gives back everything it registered with one call: array
// entries, overflow nodes and their column data, strings that went to the
// memory object, and the register itself.
TEST(BdtaRegister, FreeReleasesWhatWasRegistered) {
  TestMem mem;
  Env env;
  // Here the register is taken from the memory object, since bdta3_reginfo_free returns the
  // register's own block there as well. The live count can reach 0 only if that happens.
  auto *reg = static_cast<bdta3_reginfo *>(
      rt_memobj_alloc(env.get(), mem.get(), sizeof(bdta3_reginfo), "dta/bdta3", __LINE__));
  ASSERT_NE(reg, nullptr);
  *reg = bdta3_reginfo{};
  std::vector<bdta3_col> slots(515);
  for (size_t i = 0; i < slots.size(); i++)
    ASSERT_EQ(bdta3_col_data_create(env.get(), mem.get(), reg, &slots[i],
                                    i % 2 ? NTYPE_VARCHAR : NTYPE_INT, 4),
              0);
  ASSERT_EQ(reg->n_nodes, 3u);
  // Strings in a column's space and, once it is full, from the memory object,
  // in array entries and in overflow nodes.
  const std::string big(300, 'x');
  // Odd slots were created as VARCHAR. Slot 1 is an array entry and slot 513 an overflow node, so
  // both ways through the register have strings to release.
  for (size_t i : {1u, 513u})
    for (udint4 r = 0; r < 4; r++) {
      ASSERT_EQ(bdta3_col_assign_str(env.get(), mem.get(), &slots[i], r, (const udbyte *)big.data(),
                                     (udint4)big.size(), 0),
                0);
      // bdta3_col_assign_str is called directly here, so the test marks the row as holding a value
      // itself.
      slots[i].coldata->states[r] = 1;
    }
  // A recreated column's old data leaves the register: its owner frees it.
  bdta3_coldata *old = slots[3].coldata;
  ASSERT_EQ(bdta3_col_data_recreate(env.get(), mem.get(), reg, &slots[3], NTYPE_VARCHAR, 8), 0);
  bdta3_coldata_free(env.get(), mem.get(), old, 0);

  bdta3_reginfo_free(env.get(), mem.get(), reg);
  EXPECT_EQ(mem.n_live(), 0u);
  // A null register is accepted and ignored.
  bdta3_reginfo_free(env.get(), mem.get(), nullptr);
}

// ---- attaching ----

TEST(BdtaAttach, SharesTheColumnData) {
  TestMem mem;
  Env env;
  const udint2 types[] = {NTYPE_SMALLINT, NTYPE_CLASS};
  bdta3 *src = bdta3_create_with_col_data(env.get(), mem.get(), 1, types, 4);
  bdta3 *b = bdta3_create(env.get(), mem.get(), 2, types);
  // The selector maps row r of the attached column to row sel[r] of the shared data, here in
  // reverse. The slot stores the pointer and makes no copy, as the check below shows, so the array
  // has to live as long as the slot uses it.
  udint2 sel[] = {3, 2, 1, 0};
  bdta3_col *s = bdta3_col_attach(b, 0, &src->cols[0], sel);
  EXPECT_EQ(s, &b->cols[0]);
  EXPECT_EQ(s->coldata, src->cols[0].coldata);
  EXPECT_EQ(s->attached, 1u);
  EXPECT_EQ(s->row_sel, sel);
  EXPECT_EQ(s->all_not_null, 0u);
  // A class column is not checked against the family.
  bdta3_col_attach(b, 1, &src->cols[0], nullptr);
  EXPECT_EQ(b->cols[1].attached, 1u);
  // Freeing the attached batch leaves the shared data alone.
  size_t live = mem.n_live();
  bdta3_free2(env.get(), mem.get(), b);
  // Exactly one block goes: the batch with its types and slots. The attached flag is what keeps
  // the column data from being freed here and then a second time with src.
  EXPECT_EQ(mem.n_live(), live - 1);
  bdta3_free2(env.get(), mem.get(), src);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST(BdtaAttachDeathTest, FamilyMismatchEndsTheProcess) {
  // The threadsafe style runs the test program again for each death statement, so the child does
  // not inherit the state of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // Even two integer types clash: a BIGINT batch would step 8 bytes a row through values that
    // lie 4 bytes apart. The pairs with NTYPE_NONE and NTYPE_UNKNOWN show that a type without a
    // family does not match one that has a family, from either side.
    udint2 batch_type, src_type;
  } cases[] = {{NTYPE_BIGINT, NTYPE_INT},
               {NTYPE_VARCHAR, NTYPE_DEC},
               {NTYPE_NONE, NTYPE_INT},
               {NTYPE_INT, NTYPE_UNKNOWN}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.batch_type);
    // EXPECT_DEATH matches the child's standard error, so the hook that copies event records there
    // is installed inside the statement, before the attach that is to fail.
    EXPECT_DEATH(
        {
          elog_set_line_hook(records_to_stderr, nullptr);
          TestMem mem;
          Env env;
          bdta3 *src = bdta3_create_with_col_data(env.get(), mem.get(), 1, &k.src_type, 2);
          bdta3 *b = bdta3_create(env.get(), mem.get(), 1, &k.batch_type);
          bdta3_col_attach(b, 0, &src->cols[0], nullptr);
        },
        "unexpected datatype, expect datatype\\[[0-9]+\\], col_attached\\[0\\], actual col step "
        "len\\[[0-9]+\\].*Server internal error at dta/bdta3:[0-9]+.*System Halt!");
  }
}

// ---- single cells ----

TEST(BdtaFields, PutGetCopyPtrThroughTheBatch) {
  TestMem mem;
  Env env;
  const udint2 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3 *b = bdta3_create_with_col_data(env.get(), mem.get(), 2, types, 4);
  dop_data i{};
  i.i = {1, 42};
  // The last two arguments are the row and then the column: this is row 1 of column 0.
  ASSERT_EQ(bdta3_put_fld_data(env.get(), b, &i, mem.get(), 1, 0), 0);
  std::string big(50, 'g');
  dop_data s = str_value(big);
  ASSERT_EQ(bdta3_put_fld_data(env.get(), b, &s, mem.get(), 2, 1), 0);
  ASSERT_EQ(bdta3_col_put_fld_data(env.get(), &b->cols[1], &s, mem.get(), 3), 0);

  dop_data g{};
  ASSERT_EQ(bdta3_get_fld_data(env.get(), b, mem.get(), &g, 1, 0), 0);
  EXPECT_EQ(g.i.v, 42);
  size_t live = mem.n_live();
  // This form copies the text into a block from the memory object, which the caller must release.
  // The form ending in 2, used below, allocates nothing and points straight at the cell's bytes,
  // so its result is good only while the cell is left unchanged.
  ASSERT_EQ(bdta3_get_fld_data(env.get(), b, mem.get(), &g, 2, 1), 0);
  EXPECT_EQ(mem.n_live(), live + 1);  // a block for 50 bytes
  rt_memobj_release(env.get(), mem.get(), g.s.data);
  dop_data h{};
  EXPECT_EQ(bdta3_get_fld_data2(env.get(), b, mem.get(), &h, 2, 1), &h);
  EXPECT_EQ(h.s.data, cells_of(b->cols[1])[2].data);
  EXPECT_EQ(bdta3_col_get_fld_data2(env.get(), &b->cols[0], &h, 1), &h);
  EXPECT_EQ(h.i.v, 42);
  EXPECT_EQ(mem.n_live(), live);

  ASSERT_EQ(bdta3_cpy_fld_data(env.get(), mem.get(), &b->cols[0], 1, b, 3, 0), 0);
  EXPECT_EQ(*static_cast<sdint4 *>(bdta3_get_fld_ptr(b, 3, 0)), 42);
  // Row 0 of the INT column was never put, so there is no value to point at.
  EXPECT_EQ(bdta3_get_fld_ptr(b, 0, 0), nullptr);
  ASSERT_EQ(bdta3_cpy_fld_data(env.get(), mem.get(), &b->cols[1], 2, b, 0, 1), 0);
  EXPECT_EQ(cell_text(*static_cast<colstr *>(bdta3_get_fld_ptr(b, 0, 1))), big);
  b->n_rows = 4;
  bdta3_free2(env.get(), mem.get(), b);
  EXPECT_EQ(mem.n_live(), 0u);
}

// ---- rows, clearing, freeing ----

TEST(BdtaRows, DeleteLastRow) {
  TestMem mem;
  Env env;
  const udint2 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_VARBINARY};
  bdta3 *b = bdta3_create_with_col_data(env.get(), mem.get(), 3, types, 2);  // 96 bytes of space
  EXPECT_EQ(bdta3_is_empty(b), 1);
  bdta3_delete_last_row(env.get(), mem.get(), b);  // empty: nothing
  EXPECT_EQ(b->n_rows, 0u);

  auto put = [&](udint4 row, udint2 col, const std::string &text) {
    dop_data v = str_value(text);
    ASSERT_EQ(bdta3_put_fld_data(env.get(), b, &v, mem.get(), row, col), 0);
  };
  bdta3_coldata *vc = b->cols[1].coldata, *vb = b->cols[2].coldata;
  udint4 start = vc->space_start;
  // Not full: the row's bytes go back.
  put(0, 1, "aaaa");
  put(1, 1, "bbbbbb");
  put(0, 2, std::string(50, 'x'));
  put(1, 2, std::string(50, 'y'));  // 100 > 96: a block, full
  dop_data i{};
  i.i = {1, 5};
  bdta3_put_fld_data(env.get(), b, &i, mem.get(), 1, 0);
  // The puts above name their rows outright; the count is set by hand because
  // bdta3_delete_last_row works on row n_rows - 1.
  b->n_rows = 2;
  EXPECT_EQ(bdta3_is_empty(b), 0);
  size_t live = mem.n_live();
  bdta3_delete_last_row(env.get(), mem.get(), b);
  EXPECT_EQ(b->n_rows, 1u);
  // Row 1's six bytes were the last ones written, so the used mark drops from start + 10 to start
  // + 4 and the next string reuses them.
  EXPECT_EQ(vc->space_used, start + 4);
  EXPECT_EQ(vc->states[1], 0);
  EXPECT_EQ(cells_of(b->cols[1])[1].len, 6u);  // the cell keeps its fields
  EXPECT_EQ(vb->states[1], 0);
  EXPECT_EQ(mem.n_live(), live - 1);            // the block outside the space is freed
  // The INT state stays 1, so after a delete only n_rows tells that the row is gone. A row that is
  // added again must have its state written anew.
  EXPECT_EQ(b->cols[0].coldata->states[1], 1);  // not a string column
  // Full, the row's data in the space: the space is no longer full.
  bdta3_delete_last_row(env.get(), mem.get(), b);
  EXPECT_EQ(vb->space_used, vb->space_start);
  EXPECT_EQ(vc->space_used, start);
  EXPECT_EQ(b->n_rows, 0u);
  bdta3_free2(env.get(), mem.get(), b);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST(BdtaRows, ClearKeepsColumnDataAndAttachedStrings) {
  TestMem mem;
  Env env;
  const udint2 types[] = {NTYPE_VARCHAR, NTYPE_VARCHAR};
  bdta3 *src = bdta3_create_with_col_data(env.get(), mem.get(), 1, types, 1);
  bdta3 *b = bdta3_create_with_col_data(env.get(), mem.get(), 1, types, 1);
  // One row gives 48 bytes of space, so the 100-byte text goes to a block of its own. That is the
  // one block bdta3_clear gives back below, while the column data stays for reuse.
  dop_data v = str_value(std::string(100, 'p'));
  bdta3_put_fld_data(env.get(), src, &v, mem.get(), 0, 0);
  bdta3_put_fld_data(env.get(), b, &v, mem.get(), 0, 0);
  src->n_rows = b->n_rows = 1;
  // The status and all_not_null are set to non-zero values so that the zero checks after the clear
  // mean something.
  b->status = 9;
  b->cols[0].all_not_null = 1;
  size_t live = mem.n_live();
  bdta3_clear(env.get(), mem.get(), b);
  EXPECT_EQ(mem.n_live(), live - 1);
  EXPECT_EQ(b->n_rows, 0u);
  EXPECT_EQ(b->status, 0u);
  EXPECT_EQ(b->cols[0].all_not_null, 0u);
  EXPECT_NE(b->cols[0].coldata, nullptr);
  // An attached column's strings belong to the other batch.
  bdta3 *a = bdta3_create(env.get(), mem.get(), 1, types);
  bdta3_col_attach(a, 0, &src->cols[0], nullptr);
  // Without a row there would be no string for the clear to visit, and the unchanged live count
  // would prove nothing.
  a->n_rows = 1;
  size_t with_a = mem.n_live();
  bdta3_clear(env.get(), mem.get(), a);
  EXPECT_EQ(mem.n_live(), with_a);
  bdta3_free2(env.get(), mem.get(), a);
  bdta3_free2(env.get(), mem.get(), b);
  bdta3_free2(env.get(), mem.get(), src);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST(BdtaFree, ColumnsAfterOneWithoutDataAreFreedToo) {
  TestMem mem;
  Env env;
  const udint2 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_DEC, NTYPE_VARCHAR};
  bdta3 *b = bdta3_create(env.get(), mem.get(), 4, types);
  // Column 2 is left without data on purpose. A free that stopped at the first empty slot would
  // leak column 3: its header, its values and the 150-byte string, which is too long for the 96
  // bytes of space two rows get.
  for (udint2 c : {0, 1, 3})
    ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &b->cols[c], types[c], 2), 0);
  dop_data v = str_value(std::string(150, 'q'));
  bdta3_put_fld_data(env.get(), b, &v, mem.get(), 1, 3);
  // The string sits in row 1, so the count must be 2 for the free to cover it.
  b->n_rows = 2;
  bdta3_free2(env.get(), mem.get(), b);
  EXPECT_EQ(mem.n_live(), 0u);
  bdta3_free2(env.get(), mem.get(), nullptr);
}

TEST(BdtaFree, SingleBlocks) {
  TestMem mem, heap(true);
  Env env;
  void *p = rt_memobj_alloc(env.get(), mem.get(), 8, "dta/bdta3", 1);
  void *backing = mem.mo.backing;
  mem.mo.backing = nullptr;  // no backing: kept
  bdta3_free(env.get(), mem.get(), p);
  EXPECT_EQ(mem.n_live(), 1u);
  mem.mo.backing = backing;
  bdta3_free(nullptr, mem.get(), p);
  EXPECT_EQ(mem.n_live(), 0u);
  bdta3_free(env.get(), mem.get(), nullptr);
  void *q = rt_memobj_alloc(env.get(), heap.get(), 8, "dta/bdta3", 1);
  bdta3_free(env.get(), heap.get(), q);  // heap kind: goes with the heap
}

TEST(BdtaRows, RowSpaceFreeInEveryStringColumn) {
  TestMem mem;
  Env env;
  const udint2 types[] = {NTYPE_VARCHAR, NTYPE_INT, NTYPE_BINARY};
  bdta3 *b = bdta3_create_with_col_data(env.get(), mem.get(), 3, types, 2);
  dop_data v = str_value("abc");
  bdta3_put_fld_data(env.get(), b, &v, mem.get(), 1, 0);
  bdta3_put_fld_data(env.get(), b, &v, mem.get(), 1, 2);
  dop_data i{};
  i.i = {1, 3};
  bdta3_put_fld_data(env.get(), b, &i, mem.get(), 1, 1);
  // The row is passed in and n_rows is still 0: the call does not depend on the batch's row count
  // and does not change which rows the batch has.
  bdta3_row_space_free(env.get(), mem.get(), b, 1);
  EXPECT_EQ(b->cols[0].coldata->states[1], 0);
  EXPECT_EQ(b->cols[2].coldata->states[1], 0);
  EXPECT_EQ(b->cols[1].coldata->states[1], 1);  // no string space
  bdta3_free2(env.get(), mem.get(), b);
}

// ---- null section ----

TEST(BdtaNullSection, BitmapAndBytes) {
  TestMem mem;
  Env env;
  bdta3_col slot{};
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &slot, NTYPE_INT, 20), 0);
  bdta3_coldata *cd = slot.coldata;
  const udbyte states[20] = {1, 0, 2, 1, 0, 3, 8, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
  memcpy(cd->states, states, 20);
  // The 0x77 fill and the start at position 3 show that packing begins at pos, advances it by what
  // it wrote, and leaves the next byte alone.
  udbyte buf[64];
  memset(buf, 0x77, sizeof buf);
  udint4 pos = 3;
  // The last argument is the column flag. Bit 0 set means no null section; otherwise bit 1 chooses
  // a bitmap of one bit per row, and with neither bit there is one state byte per row.
  bdta3_pack_colnull(buf, &pos, nullptr, cd, 0, 10, 1);  // bit 0: nothing
  EXPECT_EQ(pos, 3u);
  // Ten rows need two bytes, so pos goes from 3 to 5. Row r is bit r % 8 of byte r / 8, lowest bit
  // first, and a clear bit means NULL: rows 1 and 4 make the first byte 0xED, row 9 makes the
  // second 0xFD, with the six unused bits left at 1.
  bdta3_pack_colnull(buf, &pos, nullptr, cd, 0, 10, 2);
  EXPECT_EQ(pos, 5u);
  // Rows 1, 4, 9 are null; states 2, 3, 8 keep their bit set.
  EXPECT_EQ(buf[3], 0xFF & ~0x02 & ~0x10);
  EXPECT_EQ(buf[4], 0xFF & ~0x02);
  EXPECT_EQ(buf[5], 0x77);
  // Through a selector, from a first row.
  udint2 sel[20];
  for (int i = 0; i < 20; i++) sel[i] = (udint2)(19 - i);
  // The first row counts in selector positions, not in stored rows: positions 1 to 3 select rows
  // 18, 17 and 16. Row 18 is NULL and comes first, so bit 0 is clear and the byte is 0xFE.
  bdta3_pack_colnull(buf, &pos, sel, cd, 1, 3, 2);  // rows 18, 17, 16
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(buf[5], 0xFE);
  bdta3_pack_colnull(buf, &pos, sel, cd, 0, 4, 0);  // bytes of rows 19 .. 16
  EXPECT_EQ(pos, 10u);
  EXPECT_EQ(memcmp(buf + 6, "\x01\x00\x01\x01", 4), 0);

  // Back again.
  bdta3_col back{};
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &back, NTYPE_INT, 20), 0);
  udint4 rpos = 3;
  bdta3_unpack_colnull(buf, &rpos, back.coldata, 10, 2);
  EXPECT_EQ(rpos, 5u);
  // A bitmap only tells NULL from not NULL, so states 2, 3 and 8 come back as 1. A column whose
  // other states matter has to travel in the byte form.
  for (int i = 0; i < 10; i++) EXPECT_EQ(back.coldata->states[i], states[i] == 0 ? 0 : 1) << i;
  rpos = 6;
  bdta3_unpack_colnull(buf, &rpos, back.coldata, 4, 0);
  EXPECT_EQ(rpos, 10u);
  EXPECT_EQ(back.coldata->states[1], 0);
  EXPECT_EQ(back.coldata->states[2], 1);
  bdta3_coldata_free(env.get(), mem.get(), cd, 0);
  bdta3_coldata_free(env.get(), mem.get(), back.coldata, 0);
}

TEST(BdtaNullSection, LongBitmap) {
  TestMem mem;
  Env env;
  bdta3_col slot{};
  const udint4 n = 10176;
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &slot, NTYPE_INT, n), 0);
  // NULLs every seventh row shift against the eight-row bytes, so the pattern repeats only after
  // 56 rows and a bit or byte out of place shows up. Only states 0 and 1 are used, since those
  // survive the bitmap and allow the plain memcmp at the end.
  for (udint4 i = 0; i < n; i++) slot.coldata->states[i] = i % 7 == 0 ? 0 : 1;
  std::vector<udbyte> buf(n / 8 + 1);
  udint4 pos = 0;
  bdta3_pack_colnull(buf.data(), &pos, nullptr, slot.coldata, 0, n, 2);
  // 10176 is a multiple of 8, so the bitmap is exactly 1272 bytes, with no partly filled last
  // byte.
  EXPECT_EQ(pos, n / 8);
  bdta3_col back{};
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &back, NTYPE_INT, n), 0);
  pos = 0;
  bdta3_unpack_colnull(buf.data(), &pos, back.coldata, n, 2);
  EXPECT_EQ(memcmp(back.coldata->states, slot.coldata->states, n), 0);
  bdta3_coldata_free(env.get(), mem.get(), slot.coldata, 0);
  bdta3_coldata_free(env.get(), mem.get(), back.coldata, 0);
}

}  // namespace
