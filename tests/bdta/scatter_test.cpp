// Scatter copy and scatter append against a plain gather model, per family
// and per source shape, and the batch-level forms.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bdta/bdta3_scatter.h"
#include "bdta_fixture.h"
#include "dta/ntype.h"
#include "err/elog.h"

namespace {

// Runs the scatter calls on small columns and compares each result with one worked out by hand or
// by a simple model. A position array names source rows; the tests hand it to a copy, which fills
// from row 0, or an append, which fills from a given row, then read states, values and string
// cells back from the destination. Single columns come first, then refusals and injected
// allocation failures, then two-column batches whose positions run backwards, so an expected value
// is 49 minus its index. The captured log lines are static, so only one capture may be active at a
// time.
struct LogLines {
  LogLines() {
    lines().clear();
    // The lambda captures nothing and reaches the list through the static lines(), so it needs no
    // context pointer. The level is put before the text, so a line logged at level 4 begins with
    // "4 ".
    elog_set_line_hook([](sdint4 level, const char *l,
                          void *) { lines().push_back(std::to_string(level) + " " + l); },
                       nullptr);
  }
  ~LogLines() { elog_set_line_hook(nullptr, nullptr); }
  static std::vector<std::string> &lines() {
    static std::vector<std::string> v;
    return v;
  }
};

// A width of 0 sends a test down the string path, because string cells hold pointers and cannot be
// compared as raw bytes. The name is the ending of the member expected on the error stack: "iv_ym"
// gives bdta3_col_scatter_copy_iv_ym.
struct Fam {
  udint2 type;
  const char *name;
  size_t width;  // 0: string cells
};
// INTEGER and BOOLEAN must reach the same member, and so must VARCHAR and BLOB; listing both types
// of a pair checks the choice by type as well as the copying.
const Fam k_fams[] = {
    {NTYPE_INT, "int", 4},
    {NTYPE_BOOLEAN, "int", 4},
    {NTYPE_BIGINT, "int64", 8},
    {NTYPE_DEC, "dec", 30},
    {NTYPE_REAL, "float", 4},
    {NTYPE_DOUBLE, "double", 8},
    {NTYPE_DATETIME, "datetime", 13},
    {NTYPE_INTERVAL_YM, "iv_ym", 12},
    {NTYPE_INTERVAL_DT, "iv_dt", 24},
    {NTYPE_ROWID, "rowid", 16},
    {NTYPE_VARCHAR, "str", 0},
    {NTYPE_BLOB, "str", 0},
};

constexpr udint4 kSrcRows = 40;

// A source column of random cells and states (marks included).
struct Source {
  bdta3_col col{};
  std::vector<udint2> sel;
  Source(Env &env, TestMem &mem, const Fam &f, bool ann, bool with_sel, std::mt19937 &rng) {
    EXPECT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &col, f.type, kSrcRows), 0);
    for (udint4 r = 0; r < kSrcRows; r++) {
      // About a quarter of the rows are null (0), a fifth of the rest carry the mark 8, and the
      // others are 1. Null rows still get a value below, so a member that copies one by mistake
      // changes the destination visibly.
      udbyte st = (udbyte)(rng() % 4 == 0 ? 0 : rng() % 5 == 0 ? 8 : 1);
      col.coldata->states[r] = st;
      if (f.width == 0) {
        // Lengths run from 0 to 69, which mixes empty strings with longer ones; the last argument
        // adds 0 to 2 trailing blanks.
        std::string s(rng() % 70, (char)('a' + r % 26));
        EXPECT_EQ(bdta3_col_assign_str(env.get(), mem.get(), &col, r, (const udbyte *)s.data(),
                                       (udint4)s.size(), rng() % 3),
                  0);
      } else {
        for (size_t b = 0; b < f.width; b++) vals_of(col)[r * f.width + b] = (udbyte)rng();
      }
    }
    // The flag is set without touching the states, so it may contradict them on purpose: a member
    // that reads the states despite the flag yields 0 or 8 where 1 is expected.
    col.all_not_null = ann ? 1 : 0;
    if (with_sel) {
      // The selection reverses the rows, logical 0 being physical 39. It must be filled before its
      // address is taken, since a growing vector moves its storage, and must not change
      // afterwards.
      for (udint4 r = 0; r < kSrcRows; r++) sel.push_back((udint2)(kSrcRows - 1 - r));
      col.row_sel = sel.data();
    }
  }
};

// What row i of the range must hold: the model's gather.
struct Want {
  // With state 0 the row number is not used for the value: the destination cell must keep what it
  // held.
  udbyte state;
  udint4 row;  // physical source row
};

TEST(BdtaScatter, EveryFamilyAgainstAGatherModel) {
  // The fixed seed makes each run draw the same cells and positions, so a failure can be repeated.
  std::mt19937 rng(68);
  for (const Fam &f : k_fams)
    for (int shape = 0; shape < 4; shape++)
      for (int form = 0; form < 3; form++) {  // copy, append, append with base
        // Bit 0 of the shape is the all-not-null flag and bit 1 the selection, so 0 to 3 cover the
        // four combinations.
        bool ann = shape & 1, with_sel = shape & 2;
        SCOPED_TRACE(testing::Message() << "type " << f.type << " ann " << ann << " sel "
                                        << with_sel << " form " << form);
        Env env;
        TestMem mem;
        Source src(env, mem, f, ann, with_sel, rng);
        // Appends start at row 7 to show that the offset is applied. With base 1000 the positions
        // lie in 1000 to 1039, and the member must subtract the base before it looks up a row.
        const udint4 n = 25, start = form == 0 ? 0 : 7, base = form == 2 ? 1000 : 0;
        std::vector<udint4> pos(n);
        for (auto &p : pos) p = base + rng() % kSrcRows;
        pos[3] = pos[4] = pos[5] = base + 5;  // one row three times
        bdta3_col dst{};
        ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &dst, f.type, start + n), 0);
        // Starting from 1, both setting the flag (copy) and ANDing it (append) end at the source's
        // flag; the flag test below tells the two apart.
        dst.all_not_null = 1;
        std::vector<udbyte> before;
        // A snapshot of the destination's bytes, against which rows with a null source are
        // compared to prove that they were not written.
        if (f.width) before.assign(vals_of(dst), vals_of(dst) + (start + n) * f.width);
        sdint4 rc = form == 0 ? bdta3_col_scatter_copy(env.get(), mem.get(), &dst, &src.col,
                                                       pos.data(), n, f.type)
                    : form == 1
                        ? bdta3_col_scatter_append(env.get(), mem.get(), &dst, start, &src.col,
                                                   pos.data(), n, f.type)
                        : bdta3_col_scatter_append_ex3(env.get(), mem.get(), &dst, start, &src.col,
                                                       pos.data(), base, n, f.type);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(dst.all_not_null, form == 0 ? (udint4)ann : (udint4)(ann ? 1 : 0));
        for (udint4 i = 0; i < n; i++) {
          // The base comes off first and the selection is applied after it: position 1005 becomes
          // logical row 5, then physical row 34 when the selection is on.
          udint4 r = pos[i] - base;
          if (with_sel) r = src.sel[r];
          Want w{ann ? (udbyte)1 : src.col.coldata->states[r], r};
          udint4 d = start + i;
          ASSERT_EQ(dst.coldata->states[d], w.state) << "row " << i;
          if (f.width) {
            const udbyte *got = vals_of(dst) + d * f.width;
            const udbyte *want =
                w.state ? vals_of(src.col) + w.row * f.width : before.data() + d * f.width;
            // Cells are random bytes, so REAL and DOUBLE may hold NaN patterns; comparing memory
            // avoids a NaN differing from itself.
            ASSERT_EQ(memcmp(got, want, f.width), 0) << "row " << i;
          } else if (w.state) {
            const colstr &g = cells_of(dst)[d], &s = cells_of(src.col)[w.row];
            ASSERT_EQ(g.len, s.len);
            ASSERT_EQ(g.n_blanks, s.n_blanks);
            ASSERT_EQ(cell_text(g), cell_text(s));
            // An empty string has no bytes to own, so its pointer is left unchecked. Any other
            // must have been copied into new storage rather than shared with the source, since
            // both columns are freed separately.
            if (g.len) {
              ASSERT_NE(g.data, s.data);
            }
          }
        }
        if (!f.width && src.col.coldata->states[with_sel ? src.sel[5] : 5] != 0 &&
            cells_of(dst)[start + 3].len != 0) {  // each repeat has its own bytes
          EXPECT_NE(cells_of(dst)[start + 3].data, cells_of(dst)[start + 4].data);
        }
        // The row counts passed are the capacities the columns were created with. Nothing may stay
        // live afterwards, which also covers strings stored outside the columns' own space.
        bdta3_coldata_free(env.get(), mem.get(), dst.coldata, start + n);
        bdta3_coldata_free(env.get(), mem.get(), src.col.coldata, kSrcRows);
        EXPECT_EQ(mem.n_live(), 0u);
      }
}

TEST(BdtaScatter, FlagsAndTypesWithoutAFamily) {
  Env env;
  TestMem mem;
  bdta3_col src{}, dst{};
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &src, NTYPE_INT, 4), 0);
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &dst, NTYPE_INT, 4), 0);
  const udint4 pos[] = {0};
  // n = 0 writes nothing but sets (copy) or combines (append) the flag.
  struct {
    udint4 src_ann, dst_ann;
    int form;
    udint4 want;
  } cases[] = {{1, 0, 0, 1}, {0, 1, 0, 0}, {1, 1, 1, 1}, {1, 0, 1, 0}, {0, 1, 2, 0}};
  // The case {1, 0, 0, 1} fails if copy ANDs the flag, as that gives 0; {1, 0, 1, 0} fails if
  // append sets it, as that gives 1. Both columns stay INTEGER throughout: the type argument alone
  // picks the member.
  for (auto &c : cases)
    for (udint2 type : {(udint2)NTYPE_INT, (udint2)NTYPE_NONE, (udint2)NTYPE_BTR_POINTER,
                        (udint2)NTYPE_MVCC, (udint2)60}) {
      src.all_not_null = c.src_ann;
      dst.all_not_null = c.dst_ann;
      // 7 is neither null nor 1, so any write of a state shows.
      dst.coldata->states[0] = 7;
      // INTEGER has a member and copies nothing only because it is offered no rows; the other
      // types are offered one row and must still leave it alone, while returning 0.
      udint4 n = type == NTYPE_INT ? 0 : 1;
      sdint4 rc =
          c.form == 0 ? bdta3_col_scatter_copy(env.get(), mem.get(), &dst, &src, pos, n, type)
          : c.form == 1
              ? bdta3_col_scatter_append(env.get(), mem.get(), &dst, 0, &src, pos, n, type)
              : bdta3_col_scatter_append_ex3(env.get(), mem.get(), &dst, 0, &src, pos, 0, n, type);
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(dst.all_not_null, c.want) << type;
      EXPECT_EQ(dst.coldata->states[0], 7) << type;  // nothing copied
    }
}

TEST(BdtaScatter, ShapesOfOneValue) {
  Env env;
  TestMem mem;
  bdta3_col src{}, dst{};
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &src, NTYPE_VARCHAR, 4), 0);
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &dst, NTYPE_VARCHAR, 4), 0);
  ASSERT_EQ(bdta3_col_assign_str(env.get(), mem.get(), &src, 2, (const udbyte *)"ab   ", 5, 0), 0);
  src.coldata->states[2] = 9;  // a mark
  udint4 used = dst.coldata->space_used;
  // Less the base of 1000, this is source row 2.
  const udint4 pos[] = {1002};
  ASSERT_EQ(bdta3_col_scatter_append_str_ex3(env.get(), mem.get(), &dst, 1, &src, pos, 1000, 1), 0);
  EXPECT_EQ(dst.coldata->states[1], 9);  // marks copied as they stand
  EXPECT_EQ(cells_of(dst)[1].len, 2u);
  EXPECT_EQ(cells_of(dst)[1].n_blanks, 3u);
  // Only the two letters take space; the three trailing blanks are kept as a count.
  EXPECT_EQ(dst.coldata->space_used - used, 2u);
  // An all-not-null source gives state 1 over the mark.
  src.all_not_null = 1;
  ASSERT_EQ(bdta3_col_scatter_append_str_ex3(env.get(), mem.get(), &dst, 2, &src, pos, 1000, 1), 0);
  EXPECT_EQ(dst.coldata->states[2], 1);
  // A null source row sets state 0 and leaves the cell.
  bdta3_col isrc{}, idst{};
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &isrc, NTYPE_INT, 4), 0);
  ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &idst, NTYPE_INT, 4), 0);
  // Source and destination hold different values, so the 22 that remains proves the null row's 11
  // was not copied.
  isrc.coldata->states[0] = 0;
  ((sdint4 *)isrc.coldata->values)[0] = 11;
  ((sdint4 *)idst.coldata->values)[0] = 22;
  idst.coldata->states[0] = 1;
  const udint4 zero[] = {0};
  ASSERT_EQ(bdta3_col_scatter_copy_int(env.get(), mem.get(), &idst, &isrc, zero, 1), 0);
  EXPECT_EQ(idst.coldata->states[0], 0);
  EXPECT_EQ(((sdint4 *)idst.coldata->values)[0], 22);
}

// A range that does not fit the destination's capacity is refused before
// anything is written, for every member.
TEST(BdtaScatter, RangePastTheCapacityIsRefused) {
  Env env;
  TestMem mem;
  for (const Fam &f : k_fams) {
    SCOPED_TRACE(f.type);
    bdta3_col src{}, dst{};
    ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &src, f.type, 8), 0);
    ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &dst, f.type, 8), 0);
    memset(src.coldata->states, 1, 8);
    if (f.width == 0) memset(src.coldata->values, 0, 8 * sizeof(colstr));  // empty strings
    memset(dst.coldata->states, 7, 8);
    // Nine entries, one more than the capacity, so that even the refused count of 9 describes a
    // real array. Each names row 0.
    const udint4 pos[9] = {};
    struct {
      udint4 start, n;
      sdint4 rc;
    } cases[] = {{0, 8, 0}, {0, 9, -543}, {5, 3, 0}, {5, 4, -543}, {0xFFFFFFFFu, 2, -543}};
    // The range may end exactly at the capacity: 5 + 3 = 8 passes and 5 + 4 = 9 does not. The last
    // case would wrap in 32 bits, 0xFFFFFFFF + 2 giving 1, and slip past a check on the plain sum.
    for (auto &c : cases) {
      memset(dst.coldata->states, 7, 8);
      // The environment is shared by the cases, so the stack is cleared to make the top entry
      // belong to this call.
      kxerr_stk_clear(env.get());
      sdint4 rc = c.start == 0
                      ? bdta3_col_scatter_copy(env.get(), mem.get(), &dst, &src, pos, c.n, f.type)
                      : bdta3_col_scatter_append(env.get(), mem.get(), &dst, c.start, &src, pos,
                                                 c.n, f.type);
      EXPECT_EQ(rc, c.rc) << c.start << "+" << c.n;
      if (rc < 0) {
        // Row 7 lies inside each refused range that begins at 0 or 5, so a member that wrote rows
        // until it ran out would have changed it.
        EXPECT_EQ(dst.coldata->states[7], 7);
        EXPECT_EQ(env.top_loc(), std::string(c.start == 0 ? "bdta3_col_scatter_copy_"
                                                          : "bdta3_col_scatter_append_") +
                                     f.name);
      }
    }
  }
}

// Room for a string that cannot be had: the rows from that one on become
// null, the earlier rows keep their values; injected at every allocation
// (the first value fits the space, the later ones need the memory object).
TEST(BdtaScatter, StringRoomFailureAtEachStep) {
  const std::string big(100, 'z');  // past the space of a 4-row column
  for (int form = 0; form < 3; form++)
    for (udint4 fail = 0; fail < 3; fail++) {
      SCOPED_TRACE(testing::Message() << "form " << form << " fail " << fail);
      Env env;
      TestMem mem;
      bdta3_col src{}, dst{};
      ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &src, NTYPE_VARCHAR, 4), 0);
      ASSERT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &dst, NTYPE_VARCHAR, 4), 0);
      for (udint4 r = 0; r < 4; r++) {
        ASSERT_EQ(bdta3_col_assign_str(env.get(), mem.get(), &src, r, (const udbyte *)big.data(),
                                       (udint4)big.size(), 0),
                  0);
        src.coldata->states[r] = 1;
      }
      const udint4 pos[] = {0, 1, 2, 3};
      mem.fail_from((long)fail);  // row fail + 1 gets no room
      sdint4 rc =
          form == 0 ? bdta3_col_scatter_copy_str(env.get(), mem.get(), &dst, &src, pos, 4)
          : form == 1
              ? bdta3_col_scatter_append_str(env.get(), mem.get(), &dst, 0, &src, pos, 4)
              : bdta3_col_scatter_append_str_ex3(env.get(), mem.get(), &dst, 0, &src, pos, 0, 4);
      // Failures are switched off again before the results are checked and the columns freed.
      mem.fail_from(-1);
      EXPECT_EQ(rc, -503);
      const char *names[] = {"bdta3_col_scatter_copy_str", "bdta3_col_scatter_append_str",
                             "bdta3_col_scatter_append_str_ex3"};
      EXPECT_EQ(env.top_loc(), names[form]);
      for (udint4 r = 0; r < 4; r++) {
        // With fail = 1, rows 0 and 1 hold their strings and rows 2 and 3 are null. Row 3 was
        // behind the failing one, yet it too must get a defined state.
        EXPECT_EQ(dst.coldata->states[r], r <= fail ? 1 : 0) << r;
        if (r <= fail) {
          EXPECT_EQ(cell_text(cells_of(dst)[r]), big);
        }
      }
      bdta3_coldata_free(env.get(), mem.get(), dst.coldata, 4);
      bdta3_coldata_free(env.get(), mem.get(), src.coldata, 4);
      EXPECT_EQ(mem.n_live(), 0u);
    }
}

// Batches of an INTEGER and a VARCHAR column.
struct Batches {
  // The order of the members matters: the environment, memory and types are used by the
  // initializers of the two batches and must be built before them.
  Env env;
  TestMem mem;
  const udint2 types[2] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3 *src = bdta3_create_with_col_data(env.get(), mem.get(), 2, types, 50);
  bdta3 *dst = bdta3_create_with_col_data(env.get(), mem.get(), 2, types, 100);
  std::vector<udint4> pos;
  Batches() {
    src->n_rows = 50;
    for (udint4 r = 0; r < 50; r++) {
      ((sdint4 *)src->cols[0].coldata->values)[r] = (sdint4)r;
      std::string s = "v" + std::to_string(r);
      EXPECT_EQ(bdta3_col_assign_str(env.get(), mem.get(), &src->cols[1], r,
                                     (const udbyte *)s.data(), (udint4)s.size(), 0),
                0);
    }
    // The flag stands in for the row states, which are not set here.
    src->cols[0].all_not_null = src->cols[1].all_not_null = 1;
    // Index i names row 49 - i, so index 5 brings the value 44 and the text "v44".
    for (udint4 i = 0; i < 50; i++) pos.push_back(49 - i);
  }
  sdint4 value(udint4 row) const { return ((sdint4 *)dst->cols[0].coldata->values)[row]; }
  std::string text(udint4 row) const { return cell_text(cells_of(dst->cols[1])[row]); }
};

TEST(BdtaScatter, AppendWithSiteBoundsByTheCapacity) {
  Batches b;
  udint4 next = 0;
  // An empty destination is copied into (the flag set, not ANDed).
  ASSERT_EQ(bdta3_append_with_site_ex(b.env.get(), b.mem.get(), b.src, 100, 0, 30, b.pos.data(),
                                      b.dst, &next),
            0);
  EXPECT_EQ(b.dst->n_rows, 30u);
  EXPECT_EQ(next, 30u);
  EXPECT_EQ(b.dst->cols[0].all_not_null, 1u);
  EXPECT_EQ(b.value(0), 49);
  EXPECT_EQ(b.text(29), "v20");
  // 90 rows, capacity 100, count 30: 10 rows taken from index 5 on.
  b.dst->n_rows = 90;
  ASSERT_EQ(bdta3_append_with_site_ex(b.env.get(), b.mem.get(), b.src, 100, 5, 30, b.pos.data(),
                                      b.dst, &next),
            0);
  EXPECT_EQ(b.dst->n_rows, 100u);
  EXPECT_EQ(next, 15u);
  // Index 5 lands in row 90 as 49 - 5 = 44, and index 14 in row 99 as 49 - 14 = 35. The next index
  // is 5 + 10 = 15.
  EXPECT_EQ(b.value(90), 44);
  EXPECT_EQ(b.text(99), "v35");
  // Full: nothing taken, 0.
  ASSERT_EQ(bdta3_append_with_site_ex(b.env.get(), b.mem.get(), b.src, 100, 15, 3, b.pos.data(),
                                      b.dst, &next),
            0);
  EXPECT_EQ(next, 15u);
  // More rows than the capacity: -543 with its record.
  LogLines log;
  // A value the call would not produce here, to show that a refused call leaves the output alone.
  next = 77;
  EXPECT_EQ(bdta3_append_with_site_ex(b.env.get(), b.mem.get(), b.src, 99, 0, 3, b.pos.data(),
                                      b.dst, &next),
            -543);
  EXPECT_EQ(next, 77u);
  EXPECT_EQ(b.env.top_loc(), "bdta3_append_with_site_ex");
  ASSERT_EQ(LogLines::lines().size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the line open.
  EXPECT_EQ(LogLines::lines()[0].rfind("4 EC_INTERNAL_ERR_DURING_EXEC raise at "
                                       "bdta3_append_with_site_ex:",
                                       0),
            0u);
}

TEST(BdtaScatter, AppendWithSiteFailureKeepsTheRowCount) {
  Batches b;
  b.dst->n_rows = 10;
  // The string column's space is small: a long value needs the memory object.
  const std::string big(6000, 'k');
  // Position 0 names row 49, so the long value is the first string appended. It must be stored
  // before failures are switched on, as the assignment may need memory itself.
  ASSERT_EQ(bdta3_col_assign_str(b.env.get(), b.mem.get(), &b.src->cols[1], 49,
                                 (const udbyte *)big.data(), (udint4)big.size(), 0),
            0);
  b.mem.fail_from(0);
  udint4 next = 0;
  EXPECT_EQ(bdta3_append_with_site_ex(b.env.get(), b.mem.get(), b.src, 100, 0, 5, b.pos.data(),
                                      b.dst, &next),
            -503);
  b.mem.fail_from(-1);
  EXPECT_EQ(b.dst->n_rows, 10u);
  EXPECT_EQ(b.env.top_loc(), "bdta3_append_with_site_ex");
  EXPECT_EQ(b.env.depth(), 2);  // the member's push, then the operation's
}

TEST(BdtaScatter, ScatterAppendAndForModel) {
  Batches b;
  udint4 out = 1234;
  // A start index at the source's row count: 0, nothing written.
  EXPECT_EQ(bdta3_scatter_append(b.env.get(), b.mem.get(), b.src, 50, b.dst, 0, 100, b.pos.data(),
                                 60, &out),
            0);
  EXPECT_EQ(out, 1234u);
  EXPECT_EQ(b.dst->n_rows, 0u);
  // Positions [10, 20) at row 3; the row count grows by n whatever the start.
  ASSERT_EQ(bdta3_scatter_append(b.env.get(), b.mem.get(), b.src, 10, b.dst, 3, 100, b.pos.data(),
                                 20, &out),
            0);
  EXPECT_EQ(out, 10u);
  // The count goes from 0 to 10 although the rows written are 3 to 12.
  EXPECT_EQ(b.dst->n_rows, 10u);
  EXPECT_EQ(b.value(3), 39);
  EXPECT_EQ(b.text(12), "v30");
  // Bounded by capacity - rows.
  ASSERT_EQ(bdta3_scatter_append(b.env.get(), b.mem.get(), b.src, 0, b.dst, 13, 15, b.pos.data(),
                                 50, &out),
            0);
  // 15 less the 10 rows already counted leaves 5 of the 50 offered.
  EXPECT_EQ(out, 5u);
  // For the model: only the listed column.
  b.dst->n_rows = 0;
  ((sdint4 *)b.dst->cols[0].coldata->values)[40] = -1;
  const udint2 cols[] = {1};
  ASSERT_EQ(bdta3_scatter_append_for_model(b.env.get(), b.mem.get(), b.src, 0, b.dst, 40, 100,
                                           b.pos.data(), 2, &out, 1, cols),
            0);
  EXPECT_EQ(out, 2u);
  EXPECT_EQ(b.value(40), -1);
  EXPECT_EQ(b.text(41), "v48");
  // No columns: only the row count.
  ASSERT_EQ(bdta3_scatter_append_for_model(b.env.get(), b.mem.get(), b.src, 0, b.dst, 0, 100,
                                           b.pos.data(), 4, &out, 0, nullptr),
            0);
  EXPECT_EQ(b.dst->n_rows, 6u);
  // A start row past the capacity of the column data: refused.
  EXPECT_EQ(bdta3_scatter_append(b.env.get(), b.mem.get(), b.src, 0, b.dst, 99, 100, b.pos.data(),
                                 5, &out),
            -543);
  EXPECT_EQ(b.env.top_loc(), "bdta3_scatter_append");
}

}  // namespace
