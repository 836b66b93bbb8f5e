// Batch copies and clones, column moves, string equality with blanks, the
// LOB test and the size estimates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bdta/bdta3_copy.h"
#include "support/test_host.h"

namespace {

// Gives each test a session and counted memory, and checks copies by comparing text: source()
// builds a batch with known rows, dump() turns a batch into one string per row, and equal dumps
// mean equal contents. TearDown expects no live block and no bad free, so a test must free every
// batch it makes from mem, and must first undo any change it made to the column headers.
class Copies : public ::testing::Test {
 protected:
  void SetUp() override { rt_env_err_stk_create(ctx()); }
  void TearDown() override {
    rt_env_err_stk_free(ctx());
    EXPECT_EQ(mem.n_live(), 0u);
    EXPECT_EQ(mem.n_bad_frees(), 0u);
  }
  rt_env *ctx() { return host.env(); }
  // INTEGER, VARCHAR, BIGINT rows; NULL where the text is "-".
  bdta3 *source(const std::vector<std::string> &texts) {
    const udint2 types[] = {7, 2, 8};
    auto n = (udint4)texts.size();
    // A batch for no rows still gets a capacity of 1.
    bdta3 *b = bdta3_create_with_col_data(ctx(), mem, 3, types, n ? n : 1);
    for (udint4 r = 0; r < n; r++) {
      dop_data d{};
      d.i.state = 1;
      // Row 0 holds -5 and row 3 holds 4, so both signs occur.
      d.i.v = (sdint4)r * 3 - 5;
      EXPECT_EQ(bdta3_put_fld_data(ctx(), b, &d, mem, r, 0), 0);
      d = {};
      d.i8.state = 1;
      // The low 32 bits are zero in every row, so a copy that moved only 4 bytes an element would
      // show: row 1 holds 1099511627776.
      d.i8.v = (sdint8)r << 40;
      EXPECT_EQ(bdta3_put_fld_data(ctx(), b, &d, mem, r, 2), 0);
      if (texts[r] == "-") {
        // Only the state is written; the cell stays unset, so a reader must look at the state
        // first, as dump does.
        b->cols[1].coldata->states[r] = 0;
        continue;
      }
      d = {};
      d.s.state = 1;
      d.s.len = (udint4)texts[r].size();
      d.s.data = (udbyte *)texts[r].data();
      EXPECT_EQ(bdta3_put_fld_data(ctx(), b, &d, mem, r, 1), 0);
    }
    // Set by hand after the cells are in; dump and the copies go by this count.
    b->n_rows = n;
    return b;
  }
  // Every row's cells as text.
  std::vector<std::string> dump(const bdta3 *b) {
    // Expects the three columns that source() makes. Row 0 of kTexts reads "-5|short+0|0" and row
    // 1 "-2|NULL|1099511627776"; the number after the plus sign is the blank count, so a copy that
    // loses it differs.
    std::vector<std::string> out;
    for (udint4 r = 0; r < b->n_rows; r++) {
      std::string s;
      const bdta3_coldata *c0 = b->cols[0].coldata, *c1 = b->cols[1].coldata,
                          *c2 = b->cols[2].coldata;
      s += std::to_string(((sdint4 *)c0->values)[r]) + "|";
      if (c1->states[r]) {
        const colstr *cs = (const colstr *)c1->values + r;
        s += std::string((const char *)cs->data, cs->len) + "+" + std::to_string(cs->n_blanks);
      } else {
        s += "NULL";
      }
      s += "|" + std::to_string(((sdint8 *)c2->values)[r]);
      out.push_back(s);
    }
    return out;
  }
  testsupport::TestHost host;
  testsupport::TestMem mem;
};

// Mixes a NULL, an empty string, trailing blanks and long strings. At 48 bytes of string space a
// row, 7 rows have 336, but "short" and the two long strings alone need 425, so they cannot all
// lie in the space and a copy must also handle strings with blocks of their own.
const std::vector<std::string> kTexts = {
    "short", "-", std::string(120, 'x'), "", "tail  ", std::string(300, 'y'), "z"};

TEST_F(Copies, CloneAndCopyRoundTrip) {
  bdta3 *src = source(kTexts);
  auto want = dump(src);
  bdta3 *clone = nullptr;
  ASSERT_EQ(bdta3_clone(ctx(), mem, src, &clone, src->n_rows), 0);
  EXPECT_EQ(dump(clone), want);
  bdta3 *back = bdta3_create_with_col_data(ctx(), mem, 3, src->types, src->n_rows);
  // A copy replaces what the destination held: 7 rows are expected afterwards, not 2 + 7.
  back->n_rows = 2;  // cleared first
  ASSERT_EQ(bdta3_copy(ctx(), mem, clone, back), 0);
  EXPECT_EQ(dump(back), want);
  // The copies own their bytes: the source can go first.
  bdta3_free2(ctx(), mem, src);
  EXPECT_EQ(dump(clone), want);
  bdta3_free2(ctx(), mem, clone);
  EXPECT_EQ(dump(back), want);
  bdta3_free2(ctx(), mem, back);
}

TEST_F(Copies, CloneOfNoColumnsAndItsFailures) {
  bdta3 *none = bdta3_create(ctx(), mem, 0, nullptr);
  // With no columns there is no data to count rows from, so the clone has to carry the row count
  // over by itself.
  none->n_rows = 7;
  bdta3 *out = nullptr;
  ASSERT_EQ(bdta3_clone(ctx(), mem, none, &out, 7), 0);
  EXPECT_EQ(out->n_cols, 0);
  EXPECT_EQ(out->n_rows, 7u);
  bdta3_free2(ctx(), mem, out);
  bdta3_free2(ctx(), mem, none);
  // A class column cannot be selected.
  const udint2 cls[] = {7, 119};
  bdta3 *c = bdta3_create(ctx(), mem, 2, cls);
  out = nullptr;
  EXPECT_EQ(bdta3_clone(ctx(), mem, c, &out, 1), -7150);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(host.top_loc(), "bdta3_clone");
  bdta3_free2(ctx(), mem, c);
  // Every allocation failing in turn: -503 pushed, nothing handed out or left.
  bdta3 *src = source(kTexts);
  bool done = false;
  // Each turn fails one allocation further on, in a fresh memory object, while src stays in the
  // fixture's so that only the clone is hit. If a clone makes 4 allocations, turns 1 to 4 fail and
  // turn 5 succeeds.
  for (size_t i = 1; i < 60 && !done; i++) {
    testsupport::TestMem m;
    m.fail_nth(i);
    host.clear_errors();
    out = nullptr;
    sdint4 rc = bdta3_clone(ctx(), m, src, &out, src->n_rows);
    if (rc == 0) {
      EXPECT_EQ(dump(out), dump(src));
      bdta3_free2(ctx(), m, out);
      // Fewer allocations than i means the planned failure was never reached, so every earlier
      // point has been tried. A clone needing 59 or more would leave done false when the loop
      // ends.
      done = m.n_allocs() < i;
    } else {
      EXPECT_EQ(rc, -503) << i;
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(host.top_loc(), "bdta3_clone");
    }
    EXPECT_EQ(m.n_live(), 0u) << i;
  }
  EXPECT_TRUE(done);
  bdta3_free2(ctx(), mem, src);
}

// The column copies check no bound: a destination that cannot hold the
// source's rows is refused before anything is written.
TEST_F(Copies, CopyAndCloneRefuseADestinationWithoutRoom) {
  bdta3 *src = source(kTexts);
  auto n = src->n_rows;
  struct Case {
    const char *what;
    udint2 cols;
    udint4 capacity;
    bool drop_data;
  } cases[] = {
      {"one row short", 3, n - 1, false},
      {"a column fewer", 2, n, false},
      {"a column without data", 3, n, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    bdta3 *dst = bdta3_create_with_col_data(ctx(), mem, c.cols, src->types, c.capacity);
    bdta3_coldata *kept = nullptr;
    // Takes the third column's data away but keeps the pointer. It is swapped back before the
    // free, or the block would be left behind and TearDown would count it.
    if (c.drop_data) std::swap(kept, dst->cols[2].coldata);
    // A copy clears the destination's rows first, so a count still at 1 shows that the refusal
    // came before the clearing.
    dst->n_rows = 1;
    host.clear_errors();
    EXPECT_EQ(bdta3_copy(ctx(), mem, src, dst), BDTA3_EC_COPY_NO_ROOM);
    EXPECT_EQ(host.top_loc(), "bdta3_copy");
    EXPECT_EQ(dst->n_rows, 1u);  // untouched
    if (c.drop_data) std::swap(kept, dst->cols[2].coldata);
    bdta3_free2(ctx(), mem, dst);
  }
  bdta3 *out = nullptr;
  host.clear_errors();
  EXPECT_EQ(bdta3_clone(ctx(), mem, src, &out, n - 1), BDTA3_EC_COPY_NO_ROOM);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(host.top_loc(), "bdta3_clone");
  // Exactly the source's rows fit.
  bdta3 *dst = bdta3_create_with_col_data(ctx(), mem, 3, src->types, n);
  EXPECT_EQ(bdta3_copy(ctx(), mem, src, dst), 0);
  EXPECT_EQ(dump(dst), dump(src));
  bdta3_free2(ctx(), mem, dst);
  bdta3_free2(ctx(), mem, src);
}

// The expected counts follow (budget - fixed cost) / bytes a row, where a row takes its size plus
// one byte a column. For 2 columns and row size 30 that is (10000 - 208) / 32 = 306. Kinds 5 and
// 11 cost 4 bytes more a row: 9792 / 36 = 272. Once the budget covers the fixed cost the answer is
// at least 1, even at 208, where the division gives 0.
TEST_F(Copies, RowsThatFitABudget) {
  // Only its address is used, as a non-null description; a null one gives 0 rows.
  const int desc = 0;
  struct Case {
    const void *desc;
    udint2 cols;
    udint4 row, kind;
    udint8 budget;
    udint4 want;
  } cases[] = {
      {&desc, 2, 30, 0, 10000, 306},
      {&desc, 2, 30, 5, 10000, 272},
      {&desc, 2, 30, 11, 10000, 272},
      {&desc, 2, 30, 4, 10000, 306},
      {&desc, 2, 30, 0, 209, 1},  // just above the fixed cost 208
      {&desc, 2, 30, 0, 208, 1},
      {&desc, 2, 30, 0, 207, 0},  // below it: nothing fits
      {&desc, 2, 30, 0, 0, 0},
      {&desc, 3, 10, 0, 288 + 13 * 1000, 1000},  // 240 + 8 + 40 fixed, 13 a row
      {nullptr, 2, 30, 0, 10000, 0},
      {&desc, 0, 30, 0, 10000, 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(bdta3_calc_rows_by_size(c.desc, c.cols, c.row, c.budget, c.kind), c.want)
        << c.cols << " " << c.row << " " << c.kind << " " << c.budget;
}

TEST_F(Copies, AverageRowSize) {
  EXPECT_EQ(bdta3_calc_avg_row_size(nullptr), 0u);
  const udint2 iv[] = {7, 2};
  bdta3 *b = bdta3_create_with_col_data(ctx(), mem, 2, iv, 4);
  EXPECT_EQ(bdta3_calc_avg_row_size(b), 0u);  // no rows
  b->n_rows = 4;
  memset(b->cols[1].coldata->states, 1, 4);
  EXPECT_EQ(bdta3_calc_avg_row_size(b), 4u + 48u);  // the space has room
  {
    // A space smaller than one row's share (a column moved past its rows)
    // counts its bytes instead of dividing by zero.
    bdta3_coldata *sd = b->cols[1].coldata;
    // Saves the whole header, since the next lines shrink the space in place.
    const bdta3_coldata keep = *sd;
    sd->space_end = sd->space_start + 40;
    sd->space_used = sd->space_start;
    EXPECT_EQ(bdta3_calc_avg_row_size(b), 4u + 40u);
    *sd = keep;
  }
  // Space used up: lengths 100, 80, 50, 10 over S = 192.
  bdta3_coldata *cd = b->cols[1].coldata;
  ASSERT_EQ(cd->space_end - cd->space_start, 192u);
  const udint4 saved = cd->space_used;
  // Marking the space as full makes the estimate go by the cells' lengths instead of the 48 bytes
  // a row used while there was room.
  cd->space_used = cd->space_end;
  std::string bytes(100, 'q');
  const udint4 lens[] = {100, 80, 50, 10};
  auto *cells = (colstr *)cd->values;
  for (int r = 0; r < 4; r++) cells[r] = {lens[r], 0, (udbyte *)bytes.data()};
  // The lengths add up to 240, more than the 192 bytes of space, and the estimate is then 91,
  // above their plain mean of 60.
  EXPECT_EQ(bdta3_calc_avg_row_size(b), 4u + 91u);
  // A NULL row is skipped (the sum stays within S: 160 / 4), unless every
  // row holds a value.
  cd->states[1] = 0;
  // The NULL row adds no length but still counts in the divisor: (100 + 50 + 10) / 4 = 40.
  EXPECT_EQ(bdta3_calc_avg_row_size(b), 4u + 40u);
  // With this flag the states are not consulted, so row 1 counts again although its state is 0.
  b->cols[1].all_not_null = 1;
  EXPECT_EQ(bdta3_calc_avg_row_size(b), 4u + 91u);
  // Through a selector only rows 3 and 0 count: 110 / 4.
  b->cols[1].all_not_null = 0;
  cd->states[1] = 1;
  udint2 sel[] = {3, 0, 3, 3};
  b->cols[1].row_sel = sel;
  // Row 3 is selected three times and counted each time: 130 / 4 = 32 after integer division, 36
  // with the INTEGER.
  EXPECT_EQ(bdta3_calc_avg_row_size(b), 4u + (10 + 100 + 10 + 10) / 4);
  b->cols[1].row_sel = nullptr;
  // The cells point into a local string that the memory object never handed out, so they are
  // cleared, and the space mark restored, before the batch is freed.
  for (int r = 0; r < 4; r++) cells[r] = {0, 0, nullptr};
  cd->space_used = saved;
  bdta3_free2(ctx(), mem, b);
}

TEST_F(Copies, MoveNRowsKeepsTheColumnInsideItsArray) {
  bdta3 *b = source(kTexts);
  bdta3_coldata *ci = b->cols[0].coldata, *cs = b->cols[1].coldata, *cl = b->cols[2].coldata;
  // Moving changes the pointers and offsets in the headers themselves. The originals are needed
  // both to compare with and to free the arrays from their true starts.
  const bdta3_coldata keep_i = *ci, keep_s = *cs, keep_l = *cl;
  const std::string row3 = dump(b)[3];
  bdta3_col_move_n_rows(&b->cols[0], 3);
  bdta3_col_move_n_rows(&b->cols[1], 3);
  bdta3_col_move_n_rows(&b->cols[2], 3);
  EXPECT_EQ(ci->capacity, keep_i.capacity - 3);
  EXPECT_EQ(cs->capacity, keep_s.capacity - 3);
  EXPECT_EQ((udbyte *)ci->values - (udbyte *)keep_i.values, 12);
  EXPECT_EQ(ci->states - keep_i.states, 3);
  // The string space's offsets name the same bytes from the moved array, and
  // the space still starts right after the cells.
  EXPECT_EQ((udbyte *)cs->values + cs->space_end, (udbyte *)keep_s.values + keep_s.space_end);
  EXPECT_EQ((udbyte *)cs->values + cs->space_used, (udbyte *)keep_s.values + keep_s.space_used);
  // Cells take 16 bytes each, so moving 3 rows advances the array by 48 and each space offset must
  // drop by 48: the start goes from 7 * 16 = 112 to 4 * 16 = 64.
  EXPECT_EQ(cs->space_start, cs->capacity * 16u);
  // Of the 7 rows, 4 remain after the move, and old row 3 is now row 0.
  b->n_rows = 4;
  EXPECT_EQ(dump(b)[0], row3);
  EXPECT_EQ((udbyte *)cl->values - (udbyte *)keep_l.values, 24);
  // Put the columns back for the free.
  *ci = keep_i;
  *cs = keep_s;
  *cl = keep_l;
  b->n_rows = (udint4)kTexts.size();
  bdta3_free2(ctx(), mem, b);
}

// Text and blank count must both match: "abc" with no blanks and "ab" with one have the same total
// of 3 yet differ. In the form with flags, 0x200 makes "ab" equal "aB" and 0x100 does not.
TEST_F(Copies, StringEqualityWithBlanksAndTheLobTest) {
  struct Case {
    const char *a;
    udint4 ab;
    const char *b;
    udint4 bb;
    udint2 flags;
    sdint4 cs, with_flags;
  } cases[] = {
      {"ab", 1, "ab", 1, 0x100, 1, 1},  {"ab", 1, "ab", 2, 0x100, 0, 0},
      {"ab", 0, "aB", 0, 0x200, 0, 1},  {"ab", 0, "aB", 0, 0x100, 0, 0},
      {"", 3, "", 3, 0, 1, 1},          {"", 3, "", 2, 0, 0, 0},
      {"abc", 0, "ab", 1, 0x100, 0, 0},
  };
  for (auto &c : cases) {
    colstr a{(udint4)strlen(c.a), c.ab, (udbyte *)c.a}, b{(udint4)strlen(c.b), c.bb, (udbyte *)c.b};
    EXPECT_EQ(bdta3_colstr_is_equ_cs_with_blank(ctx(), &a, &b), c.cs) << c.a << "/" << c.b;
    EXPECT_EQ(bdta3_colstr_is_equ_with_blank(ctx(), &a, &b, c.flags), c.with_flags)
        << c.a << "/" << c.b << " " << c.flags;
  }
  const udint2 types[] = {7, 12, 2, 19};
  // Made without column data, because the LOB test needs only the types.
  bdta3 *b = bdta3_create(ctx(), mem, 4, types);
  const udint2 ints[] = {0, 2}, lob[] = {0, 3};
  EXPECT_EQ(bdta3_fields_contain_blob(b, ints, 2), 0);
  EXPECT_EQ(bdta3_fields_contain_blob(b, lob, 2), 1);
  // The list's second entry names the LOB column, so with a count of 1 it is not looked at.
  EXPECT_EQ(bdta3_fields_contain_blob(b, lob, 1), 0);
  EXPECT_EQ(bdta3_fields_contain_blob(b, lob, 0), 0);
  // A null list answers 1 even with a count of 0, whereas a real list with a count of 0 answers 0;
  // callers must not swap one for the other.
  EXPECT_EQ(bdta3_fields_contain_blob(b, nullptr, 0), 1);
  bdta3_free2(ctx(), mem, b);
}

}  // namespace
