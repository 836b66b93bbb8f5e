// String, binary and text cells of one row; the two batch tests.
#include <gtest/gtest.h>

#include <string>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "bdta/bdta_fixture.h"
#include "dta/dta_var.h"
#include "dta/ini_fake.h"
#include "dta/ntype.h"
#include "pub/mbs/kx_mbstr.h"

namespace {

// Builds a batch of one column over counted memory with an error stack of its own, so each case
// starts from fresh cells and may make allocations fail without disturbing another. Tests write a
// row through str() or a direct call on slot(), then read the result back through cell() and
// state(), which look into the column's data on each call.
struct Cells {
  explicit Cells(udint4 cap = 4, udint2 type = NTYPE_VARCHAR) {
    b = bdta3_create_with_col_data(env.get(), mem.get(), 1, &type, cap);
    EXPECT_NE(b, nullptr);
  }
  // Members are destroyed only after this body has run, so mem and env are still alive while the
  // batch is freed through them.
  ~Cells() { bdta3_free2(env.get(), mem.get(), b); }
  bdta3_col *slot() { return &b->cols[0]; }
  colstr &cell(udint4 r) { return cells_of(b->cols[0])[r]; }
  udbyte &state(udint4 r) { return b->cols[0].coldata->states[r]; }
  sdint4 str(udint4 row, const std::string &s, udint4 blanks = 0) {
    return bdta3_col_assign_str(env.get(), mem.get(), slot(), row,
                                reinterpret_cast<const udbyte *>(s.data()), (udint4)s.size(),
                                blanks);
  }
  TestMem mem;
  Env env;
  bdta3 *b = nullptr;
};

// The blanks cut from the end are added to the count passed in: "a b " with 1 gives "a b" with 2.
// Only the end is trimmed, and a tab stops it, so "ab\t " keeps the tab and counts one blank. Text
// of blanks alone leaves length 0 but still a non-null data pointer.
TEST(BdtaAssignStr, TrailingBlanksMoveIntoTheCount) {
  struct Case {
    std::string text;
    udint4 blanks;
    std::string stored;
    udint4 blanks_after;
  } cases[] = {
      {"ab  ", 0, "ab", 2}, {"   ", 0, "", 3},       {"ab", 5, "ab", 5}, {"a b ", 1, "a b", 2},
      {" x", 0, " x", 0},   {"ab\t ", 0, "ab\t", 1}, {"", 4, "", 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE("'" + k.text + "'");
    Cells c;
    c.state(0) = 1;
    ASSERT_EQ(c.str(0, k.text, k.blanks), 0);
    EXPECT_EQ(cell_text(c.cell(0)), k.stored);
    EXPECT_EQ(c.cell(0).len, k.stored.size());
    EXPECT_EQ(c.cell(0).n_blanks, k.blanks_after);
    EXPECT_NE(c.cell(0).data, nullptr);
    EXPECT_EQ(c.state(0), 1);  // the state is the caller's
  }
}

// Only a row in state 1 turns NULL, and only in mode 2; states 0 and 3 stay as they were. Turning
// NULL must also clear all_not_null, because readers may skip the states of a column that has it
// set.
TEST(BdtaAssignStr, EmptyIsNullInCompatibilityModeTwo) {
  DtaVarGuard g;
  struct Case {
    sdint4 mode;
    udbyte state;
    bool becomes_null;
  } cases[] = {{2, 1, true}, {2, 0, false}, {2, 3, false}, {0, 1, false}, {4, 1, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.mode << "/" << (int)k.state);
    global_dta_var.compatible_mode = k.mode;
    for (bool bin : {false, true}) {
      Cells c;
      c.state(0) = k.state;
      c.slot()->all_not_null = 1;
      // Taken before the call so that the NULL case can show, byte for byte, that the cell was not
      // written.
      colstr before = c.cell(0);
      sdint4 rc = bin ? bdta3_col_assign_bin(c.env.get(), c.mem.get(), c.slot(), 0, nullptr, 0)
                      : c.str(0, "");
      ASSERT_EQ(rc, 0);
      if (k.becomes_null) {
        EXPECT_EQ(c.state(0), 0);
        EXPECT_EQ(c.slot()->all_not_null, 0u);
        EXPECT_EQ(memcmp(&c.cell(0), &before, sizeof before), 0);  // nothing else
      } else {
        EXPECT_EQ(c.state(0), k.state);
        EXPECT_EQ(c.slot()->all_not_null, 1u);
        EXPECT_EQ(c.cell(0).len, 0u);
        EXPECT_EQ(c.cell(0).n_blanks, 0u);
        EXPECT_NE(c.cell(0).data, nullptr);
      }
    }
    // Blanks alone are not empty.
    Cells c;
    // Two blanks are stored as length 0 with a count of 2. A NULL test on the stored length alone
    // would wrongly catch this row in mode 2.
    c.state(0) = k.state;
    ASSERT_EQ(c.str(0, "  "), 0);
    EXPECT_EQ(c.state(0), k.state);
    EXPECT_EQ(c.cell(0).n_blanks, 2u);
  }
}

// The mode comes from the tenant's parameter here; the test leaves global_dta_var alone.
TEST(BdtaAssignStr, TenantCompatibleModeForASession) {
  IniFake ini;
  ini.multi_tenant();
  ini.set_tenant(INI_COMPATIBLE_MODE, 2);
  Cells c;
  c.state(0) = 1;
  ASSERT_EQ(c.str(0, ""), 0);
  EXPECT_EQ(c.state(0), 0);
}

// With one row the column has too little string space for 100 bytes, so each assignment must ask
// for a block, and fail_from(0) refuses it. Length and blank count are written before that
// request, so after -503 a cell can have a length and a null data pointer: check the return code
// before reading the bytes.
TEST(BdtaAssignStr, OutOfMemoryKeepsLengthWithoutData) {
  Cells c(1);
  c.mem.fail_from(0);
  std::string big(100, 'z');
  EXPECT_EQ(c.str(0, big + "   "), -503);
  // The plain assignment returns the code without pushing it; reporting is left to the caller.
  EXPECT_EQ(c.env.depth(), 0);
  EXPECT_EQ(c.cell(0).len, 100u);
  EXPECT_EQ(c.cell(0).n_blanks, 3u);
  EXPECT_EQ(c.cell(0).data, nullptr);
  EXPECT_EQ(bdta3_col_assign_bin(c.env.get(), c.mem.get(), c.slot(), 0,
                                 reinterpret_cast<const udbyte *>(big.data()), 100),
            -503);
  EXPECT_EQ(bdta3_col_assign_text(c.env.get(), c.mem.get(), c.slot(), 0,
                                  reinterpret_cast<const udbyte *>(big.data()), 100),
            -503);
  // 47 bytes of head plus the 100 bytes of text: the length covers the head too.
  EXPECT_EQ(c.cell(0).len, 147u);
  EXPECT_EQ(c.cell(0).data, nullptr);
}

// Binary data ending in 0x20 keeps that byte: the length stays 4 and the blank count 0, where the
// string form would store 3 and 1.
TEST(BdtaAssignBin, KeepsBlanksAsBytes) {
  Cells c(4, NTYPE_VARBINARY);
  const udbyte bytes[] = {0x00, 0x20, 0xFF, 0x20};
  ASSERT_EQ(bdta3_col_assign_bin(c.env.get(), c.mem.get(), c.slot(), 2, bytes, 4), 0);
  EXPECT_EQ(c.cell(2).len, 4u);
  EXPECT_EQ(c.cell(2).n_blanks, 0u);
  EXPECT_EQ(memcmp(c.cell(2).data, bytes, 4), 0);
}

TEST(BdtaAssignText, InRowLobHeadThenText) {
  Cells c(4, NTYPE_TEXT);  // 192 bytes of space
  // Taken first because the test checks how far the assignment moves the space: 47 + 10 = 57
  // bytes, which fit the column's own space.
  udint4 used = c.b->cols[0].coldata->space_used;
  const std::string text = "0123456789";
  ASSERT_EQ(bdta3_col_assign_text(c.env.get(), c.mem.get(), c.slot(), 1,
                                  reinterpret_cast<const udbyte *>(text.data()), 10),
            0);
  EXPECT_EQ(c.b->cols[0].coldata->space_used, used + 57);
  const colstr &k = c.cell(1);
  EXPECT_EQ(k.len, 57u);
  EXPECT_EQ(k.n_blanks, 0u);
  const udbyte *h = k.data;
  EXPECT_EQ(h[0], 1);
  for (int i = 1; i <= 8; i++) EXPECT_EQ(h[i], 0xFF) << i;
  // The text length alone, 10, stored little-endian in bytes 9 to 12; the cell's length of 57
  // includes the head.
  EXPECT_EQ(kx_le_get_u32(h + 9), 10u);
  for (int i = 13; i <= 20; i++) EXPECT_EQ(h[i], 0) << i;
  for (int i = 21; i <= 38; i++) EXPECT_EQ(h[i], 0xFF) << i;  // table, column, undefined rowid
  for (int i = 39; i <= 46; i++) EXPECT_EQ(h[i], 0) << i;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(h + 47), 10), text);
  // An empty text is the head alone.
  ASSERT_EQ(bdta3_col_assign_text(c.env.get(), c.mem.get(), c.slot(), 2, nullptr, 0), 0);
  EXPECT_EQ(c.cell(2).len, 47u);
  EXPECT_EQ(kx_le_get_u32(c.cell(2).data + 9), 0u);
}

// Mode 0 drops the two stray bytes, storing 4 of the 6, while mode 2 refuses the text with -6819.
// Unlike the plain form, this one pushes its error itself, under its own name.
TEST(BdtaAssignStr, IntegratedCutsAPartialLastCharacter) {
  // "中" is E4 B8 AD in UTF-8; the text ends two bytes into a second one.
  const std::string whole = "a\xE4\xB8\xAD";
  const std::string cut = whole + "\xE4\xB8";
  struct Case {
    std::string text;
    sdint4 mode;
    sdint4 rc;
    std::string stored;
  } cases[] = {
      {whole + "  ", 0, 0, whole},
      {cut, 0, 0, whole},
      {cut, 2, -6819, ""},
  };
  // The character functions are set for the whole process, not for a session, so this setting
  // outlasts the test unless it is replaced.
  kx_mb_calc_var utf8 = {1, 1};
  kx_init_mb_char_fun(&utf8);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.mode);
    Cells c;
    sdint4 rc = bdta3_col_assign_str_integrated(c.env.get(), c.mem.get(), k.mode, c.slot(), 0,
                                                reinterpret_cast<const udbyte *>(k.text.data()),
                                                (udint4)k.text.size(), 0);
    EXPECT_EQ(rc, k.rc);
    if (rc < 0) {
      EXPECT_EQ(c.env.top_code(), rc);
      EXPECT_EQ(c.env.top_loc(), "bdta3_col_assign_str_integrated");
    } else {
      EXPECT_EQ(cell_text(c.cell(0)), k.stored);
    }
  }
  // The loop uses EXPECT and not ASSERT, so a failing case still reaches this reset and later
  // tests do not run with the UTF-8 setting.
  kx_mb_calc_var gb = {0, 1};
  kx_init_mb_char_fun(&gb);
}

// Length and blanks are set before the bytes exist; the caller must fill exactly the length asked
// for through the returned pointer. On failure the pointer is null but the length, 200, is already
// in the cell.
TEST(BdtaAssign, WithoutValueGivesRoomToFill) {
  Cells c(2);
  bdta3_coldata *cd = c.b->cols[0].coldata;
  udbyte *p = bdta3_colstr_assign_without_value(c.env.get(), c.mem.get(), cd, 1, 5, 2);
  ASSERT_NE(p, nullptr);
  memcpy(p, "hello", 5);
  EXPECT_EQ(cell_text(c.cell(1)), "hello");
  EXPECT_EQ(c.cell(1).n_blanks, 2u);
  c.mem.fail_from(0);
  EXPECT_EQ(bdta3_colstr_assign_without_value(c.env.get(), c.mem.get(), cd, 0, 200, 0), nullptr);
  EXPECT_EQ(c.cell(0).len, 200u);
}

// The second argument of bdta3_is_full is the row limit to test against, not a number of rows to
// add. With 3 rows in a batch of capacity 3, a limit of 4 still answers 0, so the batch's own
// capacity plays no part.
TEST(BdtaBatchTests, AttachedAndFull) {
  Cells a(3), src(3);
  EXPECT_EQ(bdta3_has_attach_col(a.b), 0);
  EXPECT_EQ(bdta3_is_full(a.b, 0), 1);
  EXPECT_EQ(bdta3_is_full(a.b, 1), 0);
  a.b->n_rows = 3;
  EXPECT_EQ(bdta3_is_full(a.b, 3), 1);
  EXPECT_EQ(bdta3_is_full(a.b, 4), 0);
  const udint2 types[] = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3 *b = bdta3_create_with_col_data(a.env.get(), a.mem.get(), 2, types, 2);
  EXPECT_EQ(bdta3_has_attach_col(b), 0);
  // The attached data belongs to src.mem while b is freed through a.mem. If freeing b also
  // released it, TestMem::release would report a block it never handed out.
  bdta3_col_attach(b, 1, src.slot(), nullptr);
  EXPECT_EQ(bdta3_has_attach_col(b), 1);
  b->cols[1].attached = 2;  // only 1 counts
  EXPECT_EQ(bdta3_has_attach_col(b), 0);
  // Put back so that bdta3_free2 sees the mark that attaching left.
  b->cols[1].attached = 1;
  bdta3_free2(a.env.get(), a.mem.get(), b);
}

}  // namespace
