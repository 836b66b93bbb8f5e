// String cells: the string space and its edges, get, set and copy of
// strings, releasing strings.
#include <gtest/gtest.h>

#include <string>

#include "bdta/bdta3.h"
#include "bdta/bdta_fixture.h"
#include "dta/ntype.h"

namespace {

// Checks a one-column string batch: a values block whose front part is kept per row, followed by a
// string space filled by bumping an offset. StrCol builds the column and frees it, so each test
// sets rows through it and then reads cells, offsets and the count of live blocks. A string that
// does not fit goes to a block of the memory object and marks the space full, which sends later
// non-empty strings to blocks too. The release tests depend on that state. The memory object and
// environment must outlive StrCol, so tests declare them first.
struct StrCol {
  StrCol(TestMem &m, Env &e, udint4 cap, udint2 type = NTYPE_VARCHAR) : mem(m), env(e) {
    b = bdta3_create(env.get(), mem.get(), 1, &type);
    EXPECT_EQ(bdta3_col_data_create_low(env.get(), mem.get(), &b->cols[0], type, cap), 0);
  }
  ~StrCol() {
    if (b) bdta3_free2(env.get(), mem.get(), b);
  }
  bdta3_col *slot() { return &b->cols[0]; }
  bdta3_coldata *cd() { return b->cols[0].coldata; }
  colstr &cell(udint4 r) { return cells_of(b->cols[0])[r]; }
  // Wraps the text in a dop_data and returns the library's code unchanged, so failure tests can
  // compare it with -503. Setting a row again does not release its old string first.
  sdint4 set(udint4 row, const std::string &s, udint4 st = 1, udint4 blanks = 0) {
    dop_data v = str_value(s, st, blanks);
    return bdta3_set_str(env.get(), mem.get(), slot(), row, &v);
  }
  // Tests the half-open range from space_start to space_end, both offsets from the start of the
  // values block. A cell whose string lies in a block of its own, or whose data is null, gives
  // false.
  bool in_space(udint4 r) {
    const udbyte *v = vals_of(b->cols[0]);
    return cell(r).data >= v + cd()->space_start && cell(r).data < v + cd()->space_end;
  }
  TestMem &mem;
  Env &env;
  bdta3 *b = nullptr;
};

TEST(BdtaSpace, LayoutAfterCreation) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 10);
  // Offsets count from the start of values. For 10 rows, 160 is 16 bytes per row, and the string
  // space adds 48 per row: 160 + 10 * 48 = 640. An empty space therefore has space_used equal to
  // space_start, not 0.
  EXPECT_EQ(c.cd()->space_start, 160u);
  EXPECT_EQ(c.cd()->space_used, 160u);
  EXPECT_EQ(c.cd()->space_end, 640u);
  EXPECT_EQ(c.cd()->space_freed, 0u);
  EXPECT_EQ(mem.size_of(c.cd()->values), 640u);
  for (udint4 r = 0; r < 10; r++) EXPECT_EQ(c.cd()->states[r], 0) << r;  // zeroed for strings
}

// One request and its expected outcome. used_after is the absolute offset space_used, so 639 after
// a request for 479 means 160 + 479. Steps of a case run on the same column and build on each
// other.
struct AllocStep {
  udint4 n;
  bool in_space;  // false: a block of the memory object
  udint4 used_after;
};

// A request fits while space_used + n stays strictly below space_end. 160 + 479 = 639 fits, but
// 160 + 480 = 640 does not, and that miss moves space_used to 640 for good. The huge request would
// wrap in 32 bits to 144, which looks like a fit, so the check must not rely on that sum.
TEST(BdtaSpace, AllocationEdges) {
  struct Case {
    const char *name;
    std::vector<AllocStep> steps;
  } cases[] = {
      {"479 fits, then 1 still fits strictly", {{479, true, 639}, {0, true, 639}}},
      {"480 ends exactly at the end: memory object, space full",
       {{480, false, 640}, {1, false, 640}, {0, true, 640}}},
      {"small strings fill the space", {{200, true, 360}, {279, true, 639}, {1, false, 640}}},
      {"a huge request never wraps the offset", {{0xFFFFFFF0u, false, 640}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TestMem mem;
    Env env;
    StrCol c(mem, env, 10);
    // Set after the column exists, so its own blocks are unaffected. With 0 every later allocation
    // fails; -1 leaves them working.
    mem.fail_from(k.steps.back().n == 0xFFFFFFF0u ? 0 : -1);  // no 4 GiB block in a test
    for (const AllocStep &s : k.steps) {
      udbyte *p = bdta3_col_space_alloc(env.get(), mem.get(), c.cd(), s.n);
      const udbyte *v = vals_of(*c.slot());
      if (s.in_space) {
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(p >= v + 160 && p <= v + 640);
        // In a full space an empty string gets the start of the space, a valid non-null address,
        // rather than the end.
        if (s.n == 0 && c.cd()->space_used == 640) {
          EXPECT_EQ(p, v + 160);
        }
      } else if (s.n != 0xFFFFFFF0u) {
        EXPECT_TRUE(mem.is_block(p));
        EXPECT_EQ(mem.size_of(p), s.n);
      } else {
        EXPECT_EQ(p, nullptr);
      }
      EXPECT_EQ(c.cd()->space_used, s.used_after);
    }
  }
}

TEST(BdtaSpace, ZeroLengthNeverFails) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 2);
  mem.fail_from(0);
  // Forces the full state by hand, without needing a block that fail_from would refuse. An empty
  // string must still get a non-null pointer, while one byte more needs a block and gets null.
  c.cd()->space_used = c.cd()->space_end;  // full
  EXPECT_EQ(bdta3_col_space_alloc(env.get(), mem.get(), c.cd(), 0),
            vals_of(*c.slot()) + c.cd()->space_start);
  EXPECT_EQ(c.set(0, ""), 0);
  EXPECT_EQ(c.cell(0).len, 0u);
  EXPECT_NE(c.cell(0).data, nullptr);
  EXPECT_EQ(bdta3_col_space_alloc(env.get(), mem.get(), c.cd(), 1), nullptr);
}

// ---- get and set ----

TEST(BdtaStr, SetStatesAndCells) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 8);
  ASSERT_EQ(c.set(0, "abc", 1, 2), 0);
  EXPECT_EQ(cell_text(c.cell(0)), "abc");
  EXPECT_EQ(c.cell(0).n_blanks, 2u);
  EXPECT_TRUE(c.in_space(0));
  // 0 and 8 leave the cell; 2 empties it; 3, 5, 6 store the value.
  for (udint4 st : {0u, 8u}) {
    ASSERT_EQ(c.set(0, "zz", st), 0);
    EXPECT_EQ(c.cd()->states[0], st);
    EXPECT_EQ(cell_text(c.cell(0)), "abc");
  }
  ASSERT_EQ(c.set(0, "zz", 2), 0);
  EXPECT_EQ(c.cell(0).len, 0u);
  EXPECT_EQ(c.cell(0).n_blanks, 0u);
  EXPECT_EQ(c.cell(0).data, nullptr);
  for (udint4 st : {3u, 5u, 6u}) {
    ASSERT_EQ(c.set(1, "mark", st), 0);
    EXPECT_EQ(cell_text(c.cell(1)), "mark");
  }
  // A value over 48 bytes is read from its data pointer.
  std::string big(60, 'q');
  ASSERT_EQ(c.set(2, big), 0);
  EXPECT_EQ(cell_text(c.cell(2)), big);
}

// The space of one row is 48 bytes, so 64 need a block. The setter reports failure through its
// return code and leaves the error stack empty; a caller that wants a trace must push it itself.
// State, length and blanks are already written by then, so a non-zero length does not prove that
// data exists.
TEST(BdtaStr, SetWithoutRoomReturnsWithoutPushing) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 1);
  mem.fail_from(0);
  EXPECT_EQ(c.set(0, std::string(64, 'x'), 1, 3), -503);
  EXPECT_EQ(env.depth(), 0);
  EXPECT_EQ(c.cell(0).len, 64u);  // the length stays, with no data
  EXPECT_EQ(c.cell(0).n_blanks, 3u);
  EXPECT_EQ(c.cell(0).data, nullptr);
  EXPECT_EQ(c.cd()->states[0], 1);
}

// 48 bytes is the size of the inline buffer: a length of 48 is copied there, and 49 takes a block
// of exactly 49 bytes that the caller must release.
TEST(BdtaStr, GetInlineUpTo48ThenABlock) {
  struct Case {
    size_t len;
    bool block;
  } cases[] = {{0, false}, {1, false}, {48, false}, {49, true}, {300, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.len);
    TestMem mem;
    Env env;
    StrCol c(mem, env, 10);
    std::string s(k.len, 'a');
    for (size_t i = 0; i < k.len; i++) s[i] = (char)('a' + i % 26);
    ASSERT_EQ(c.set(3, s, 1, 4), 0);
    // All test lengths fit in the 480-byte space, so storing the string adds no block and the
    // later difference comes from the getter alone.
    size_t before = mem.n_live();
    dop_data v{};
    // Starts non-null so the check below proves that the getter clears it.
    v.s.owner = mem.get();
    ASSERT_EQ(bdta3_get_str(env.get(), mem.get(), c.slot(), 3, &v), 0);
    EXPECT_EQ(v.s.state, 1u);
    EXPECT_EQ(v.s.len, k.len);
    EXPECT_EQ(v.s.n_blanks, 4u);
    EXPECT_EQ(v.s.owner, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v.s.data), v.s.len), s);
    EXPECT_EQ(v.s.data == v.s.inl, !k.block);
    EXPECT_EQ(mem.n_live(), before + (k.block ? 1 : 0));
    if (k.block) {
      EXPECT_EQ(mem.size_of(v.s.data), k.len);
    }
    // The non-allocating form points to the cell's own bytes.
    dop_data w{};
    ASSERT_EQ(bdta3_get_str2(env.get(), mem.get(), c.slot(), 3, &w), 0);
    EXPECT_EQ(w.s.data, k.block ? c.cell(3).data : w.s.inl);
    EXPECT_EQ(mem.n_live(), before + (k.block ? 1 : 0));
    if (k.block) rt_memobj_release(env.get(), mem.get(), v.s.data);
  }
}

TEST(BdtaStr, GetOfANullRowCopiesNothing) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 4);
  c.set(0, "abc");
  c.cd()->states[0] = 8;
  dop_data v{};
  // A sentinel: it survives because a null state is returned before the length is written.
  v.s.len = 77;
  ASSERT_EQ(bdta3_get_str(env.get(), mem.get(), c.slot(), 0, &v), 0);
  EXPECT_EQ(v.s.state, 8u);
  EXPECT_EQ(v.s.len, 77u);
}

TEST(BdtaStr, GetOutOfMemoryIsPushed) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 4);
  // 100 bytes fit in the 192-byte space, so storing succeeds and the failure below comes from the
  // getter's own block. Unlike the setter, the getter pushes its error.
  c.set(0, std::string(100, 'z'));
  mem.fail_from(0);
  dop_data v{};
  EXPECT_EQ(bdta3_get_str(env.get(), mem.get(), c.slot(), 0, &v), -503);
  EXPECT_EQ(env.top_code(), -503);
  EXPECT_EQ(env.top_loc(), "bdta3_get_str");
}

// ---- copies ----

TEST(BdtaStr, CopyTakesRoomInTheDestination) {
  TestMem mem;
  Env env;
  StrCol src(mem, env, 6), dst(mem, env, 6);
  src.set(0, "one", 1, 1);
  src.set(1, "", 2);
  src.set(2, std::string(70, 'w'));
  dst.slot()->all_not_null = 1;
  ASSERT_EQ(bdta3_cpy_str(env.get(), mem.get(), src.slot(), 0, dst.slot(), 1, nullptr, 3), 0);
  EXPECT_EQ(cell_text(dst.cell(1)), "one");
  EXPECT_EQ(dst.cell(1).n_blanks, 1u);
  EXPECT_TRUE(dst.in_space(1));
  EXPECT_NE(dst.cell(1).data, src.cell(0).data);
  EXPECT_EQ(dst.cd()->states[2], 2);
  EXPECT_EQ(dst.cell(2).len, 0u);
  EXPECT_EQ(cell_text(dst.cell(3)), std::string(70, 'w'));
  EXPECT_TRUE(dst.in_space(3));
  EXPECT_EQ(dst.slot()->all_not_null, 1u);
}

TEST(BdtaStr, CopyOfAMarkOrNullClearsAllNotNullAndKeepsTheCell) {
  for (udint4 st : {0u, 3u, 5u, 6u, 8u}) {
    SCOPED_TRACE(st);
    TestMem mem;
    Env env;
    StrCol src(mem, env, 2), dst(mem, env, 2);
    // For 0 and 8 the value is stored with state 1 first and the state is then overwritten,
    // because those states would not fill the cell. The source thus holds real bytes that the copy
    // must ignore.
    src.set(0, "src", st == 0 || st == 8 ? 1 : st);
    src.cd()->states[0] = (udbyte)st;
    dst.set(0, "old");
    dst.slot()->all_not_null = 1;
    ASSERT_EQ(bdta3_cpy_str(env.get(), mem.get(), src.slot(), 0, dst.slot(), 0, nullptr, 1), 0);
    EXPECT_EQ(dst.slot()->all_not_null, 0u);
    EXPECT_EQ(dst.cd()->states[0], st);
    EXPECT_EQ(cell_text(dst.cell(0)), "old");
  }
}

TEST(BdtaStr, CopyStopsAtTheFirstRowWithoutRoom) {
  TestMem mem;
  Env env;
  StrCol src(mem, env, 3), dst(mem, env, 3);  // dst: 144 bytes of space
  src.set(0, "aa");
  src.set(1, std::string(200, 'b'));  // needs a block of the memory object
  src.set(2, "cc");
  // Placed after the source is filled, since its 200-byte row needs a block as well. From here the
  // destination can use its own space but no new block.
  mem.fail_from(0);
  EXPECT_EQ(bdta3_cpy_str(env.get(), mem.get(), src.slot(), 0, dst.slot(), 0, nullptr, 3), -503);
  EXPECT_EQ(env.depth(), 0);
  EXPECT_EQ(cell_text(dst.cell(0)), "aa");  // the row before stays copied
  EXPECT_EQ(dst.cell(1).len, 200u);
  EXPECT_EQ(dst.cell(1).data, nullptr);
  EXPECT_EQ(dst.cd()->states[2], 0);  // never reached
}

// ---- releasing ----

TEST(BdtaSpaceFree, OneRowInAndOutOfTheSpace) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 4);  // 192 bytes of space
  c.set(0, std::string(10, 'a'));
  c.set(1, std::string(20, 'b'));
  udint4 start = c.cd()->space_start;
  // Released bytes are counted, not reused: the offset stays at start + 30 with 10 freed. When the
  // freed count reaches 30, all the bytes handed out, the offset returns to the start.
  bdta3_col_space_free(env.get(), mem.get(), c.cd(), 0);
  EXPECT_EQ(c.cd()->space_freed, 10u);
  EXPECT_EQ(c.cd()->space_used, start + 30);
  EXPECT_EQ(c.cd()->states[0], 0);
  EXPECT_EQ(c.cell(0).len, 0u);
  EXPECT_EQ(c.cell(0).data, nullptr);
  bdta3_col_space_free(env.get(), mem.get(), c.cd(), 0);  // state 0: nothing
  EXPECT_EQ(c.cd()->space_freed, 10u);
  bdta3_col_space_free(env.get(), mem.get(), c.cd(), 1);  // every byte back: reset
  EXPECT_EQ(c.cd()->space_used, start);
  EXPECT_EQ(c.cd()->space_freed, 0u);

  c.set(2, std::string(200, 'c'));  // a block, space full
  c.set(3, std::string(5, 'd'));    // a block too, however small
  EXPECT_EQ(mem.n_live(), 5u);      // batch, header, values, two strings
  c.cell(3).n_blanks = 7;
  bdta3_col_space_free(env.get(), mem.get(), c.cd(), 3);
  EXPECT_EQ(mem.n_live(), 4u);
  EXPECT_EQ(c.cell(3).n_blanks, 7u);  // kept
  // Releasing blocks does not reopen the space, even when no string is left; that takes a reset
  // such as bdta3_coldata_str_free.
  bdta3_col_space_free(env.get(), mem.get(), c.cd(), 2);
  EXPECT_EQ(mem.n_live(), 3u);
  EXPECT_EQ(c.cd()->space_used, c.cd()->space_end);  // still full
}

TEST(BdtaSpaceFree, InsideAFullSpaceNothingIsCounted) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 2);
  c.set(0, std::string(40, 'a'));
  // 40 + 100 exceeds the 96 bytes, so this row gets a block. Once full, space_used no longer tells
  // how many bytes were handed out, so freed bytes cannot be matched against it.
  c.set(1, std::string(100, 'b'));  // full
  bdta3_col_space_free(env.get(), mem.get(), c.cd(), 0);
  EXPECT_EQ(c.cd()->space_freed, 0u);
  EXPECT_EQ(c.cd()->space_used, c.cd()->space_end);
}

// A space that never filled has no outside blocks, so the rows need no walk and moving the offset
// back is enough. States and cells keep their old content, so they must not be read as valid
// strings afterwards.
TEST(BdtaStrFree, NotFullOnlyResets) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 4);
  c.set(0, "abc");
  c.cd()->space_freed = 1;
  bdta3_coldata_str_free(env.get(), mem.get(), c.cd(), 4);
  EXPECT_EQ(c.cd()->space_used, c.cd()->space_start);
  EXPECT_EQ(c.cd()->space_freed, 0u);
  EXPECT_EQ(c.cd()->states[0], 1);  // nothing went to the memory object
}

// The walk must check each row's pointer, since row order says nothing about where a string lies.
// Rows 0 and 1 fill 250 of 288 bytes, row 2 needs 60 and overflows, and row 3 follows it into a
// block. Passing 0 rows must give the same result as passing 6.
TEST(BdtaStrFree, FullReleasesEveryOutsideBlock) {
  struct Case {
    const char *name;
    udint4 rows;
  } cases[] = {{"given rows", 6}, {"rows from the space", 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    TestMem mem;
    Env env;
    StrCol c(mem, env, 6);  // 288 bytes of space
    c.set(0, std::string(100, 'a'));
    c.set(1, std::string(150, 'b'));
    c.set(2, std::string(60, 'c'));  // does not fit: block, full
    c.set(3, std::string(3, 'd'));
    c.set(4, std::string(0, 'e'));
    // Row 0 set again while full: its new block lies in a row before rows
    // whose strings are in the space.
    c.set(0, std::string(9, 'f'));
    c.cd()->space_freed = 5;
    size_t base = 3;  // batch, header, values
    EXPECT_EQ(mem.n_live(), base + 3);
    bdta3_coldata_str_free(env.get(), mem.get(), c.cd(), k.rows);
    EXPECT_EQ(mem.n_live(), base);
    EXPECT_EQ(c.cd()->space_used, c.cd()->space_start);
    EXPECT_EQ(c.cd()->space_freed, 0u);
    for (udint4 r : {0u, 2u, 3u}) {
      EXPECT_EQ(c.cd()->states[r], 0) << r;
      EXPECT_EQ(c.cell(r).data, nullptr) << r;
    }
    EXPECT_EQ(c.cd()->states[1], 1);  // in the space: kept as it is
    EXPECT_EQ(c.cd()->states[4], 1);  // empty: kept
  }
}

TEST(BdtaStrFree, ClearExByRows) {
  TestMem mem;
  Env env;
  StrCol c(mem, env, 4);
  c.set(0, std::string(100, 'a'));
  c.set(1, std::string(100, 'b'));  // full from here
  c.set(2, "x");
  c.set(3, "y");
  // Takes a first row and a count. Three string blocks exist, for rows 1 to 3, and clearing rows 2
  // and 3 leaves row 1's block beside the three of the batch.
  bdta3_col_clear_ex(env.get(), mem.get(), c.slot(), 2, 2);
  EXPECT_EQ(mem.n_live(), 4u);  // rows 2, 3 freed; row 1's block stays
  EXPECT_EQ(c.cd()->states[2], 0);
  EXPECT_EQ(c.cd()->states[1], 1);
  bdta3_col_clear_ex(env.get(), mem.get(), c.slot(), 0, 4);
  EXPECT_EQ(mem.n_live(), 3u);
  EXPECT_EQ(c.cd()->space_used, c.cd()->space_start);
  // With nothing in use nothing is touched.
  c.cd()->space_used = 0;
  c.cd()->states[0] = 1;
  bdta3_col_clear_ex(env.get(), mem.get(), c.slot(), 0, 4);
  EXPECT_EQ(c.cd()->states[0], 1);
  c.cd()->space_used = c.cd()->space_start;
}

TEST(BdtaStrFree, HeapKindKeepsItsBlocks) {
  TestMem heap(true);
  Env env;
  StrCol c(heap, env, 2);
  c.set(0, std::string(200, 'a'));
  EXPECT_EQ(heap.sizes.back(), 200u);
  bdta3_coldata_str_free(env.get(), heap.get(), c.cd(), 2);  // nothing to release one by one
  EXPECT_EQ(c.cd()->space_used, c.cd()->space_start);
}

// ---- cells and string values without copying ----

TEST(BdtaColstr, FastFormsShareMemory) {
  udbyte bytes[60];
  memset(bytes, 'k', sizeof bytes);
  colstr cell{};
  bdta3_colstr_assign_fast(&cell, bytes, 60, 2);
  EXPECT_EQ(cell.data, bytes);
  EXPECT_EQ(cell.len, 60u);
  EXPECT_EQ(cell.n_blanks, 2u);
  dop_str v{};
  rt_memobj owner{};
  v.owner = &owner;
  bdta3_colstr_to_nstr_fast(&cell, &v);
  EXPECT_EQ(v.state, 1u);
  EXPECT_EQ(v.data, bytes);
  EXPECT_EQ(v.owner, &owner);
  // At 48 bytes the text is also copied into the inline buffer. The data pointer already held
  // bytes from the call before, so this check shows that it is not redirected to the buffer.
  cell.len = 48;
  bdta3_colstr_to_nstr_fast(&cell, &v);
  EXPECT_EQ(v.data, bytes);
  EXPECT_EQ(memcmp(v.inl, bytes, 48), 0);

  dop_str s{};
  s.len = 5;
  s.n_blanks = 1;
  s.data = bytes;
  colstr back{};
  bdta3_colstr_from_nstr_fast(&s, &back);
  // Up to 48 bytes the inline buffer wins even though s.data is set, so the cell points into s
  // itself and is valid as long as s is.
  EXPECT_EQ(back.data, s.inl);
  s.len = 49;
  bdta3_colstr_from_nstr_fast(&s, &back);
  EXPECT_EQ(back.data, bytes);
  EXPECT_EQ(back.n_blanks, 1u);
}

}  // namespace
