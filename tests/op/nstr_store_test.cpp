// Storing, copying, reading out, clearing, cutting and fitting string values.
#include <functional>
#include <string>
#include <vector>

#include "dta/dta_var.h"
#include "nstr_fixture.h"

namespace {

// ---- Storing: trailing blanks, the inline boundary --------------------------

struct StoreCase {
  // One input and how it should be split: len bytes of data, then blanks as a count. Together they
  // make up the input's size.
  const char *name;
  std::string in;
  udint4 len, blanks;
};

// The inline limit applies to the length after the trailing blanks are taken off: 48 letters and 6
// blanks are 54 bytes of input, yet the value stays inline with length 48 and count 6. A tab is
// not a blank and ends the run.
TEST_F(NstrTest, StoreMovesTrailingBlanksAndKeepsTheInlineBoundary) {
  const std::vector<StoreCase> cases = {
      {"ab and three blanks", "ab   ", 2, 3},
      {"empty", "", 0, 0},
      {"blanks only", "     ", 0, 5},
      {"a tab ends the run", "a\t ", 2, 1},
      {"inner blanks stay", "a b ", 3, 1},
      {"48 bytes", std::string(48, 'x'), 48, 0},
      {"49 bytes", std::string(49, 'x'), 49, 0},
      {"48 bytes and blanks", std::string(48, 'x') + "      ", 48, 6},
      {"49 bytes and blanks", std::string(49, 'x') + "  ", 49, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the store, so that an inline value can be shown to allocate nothing.
    size_t allocs = mem.n_allocs();
    dop_str v = str(c.in);
    EXPECT_EQ(v.state, DOP_STATE_VALUE);
    EXPECT_EQ(v.len, c.len);
    EXPECT_EQ(v.n_blanks, c.blanks);
    EXPECT_EQ(v.owner, nullptr);
    if (c.len <= DOP_STR_INLINE) {
      EXPECT_EQ(v.data, v.inl);
      EXPECT_EQ(mem.n_allocs(), allocs);
    } else {
      EXPECT_TRUE(mem.is_block(v.data));
      EXPECT_EQ(mem.size_of(v.data), c.len);  // exactly the length
    }
    // One byte longer than the input, for the closing zero. The function writes the counted blanks
    // back out and returns the length without that zero.
    std::string out(c.in.size() + 1, '?');
    EXPECT_EQ(nstr_get_const_value(&v, out.data()), c.in.size());
    EXPECT_EQ(out, c.in + '\0');
    drop(v);
  }
}

TEST_F(NstrTest, StoreFormsAndTheirCounts) {
  dop_str v = fresh();
  // The given count joins the input's blanks: 16 bits in one form, 32 in the other.
  ASSERT_EQ(nstr_assign_const_ex_no_blank(env(), mem, &v, 4, 65535, "ab  "), 0);
  EXPECT_EQ(v.len, 2u);
  EXPECT_EQ(v.n_blanks, 1u);
  v = fresh();
  ASSERT_EQ(nstr_assign_const_ex2_no_clear(env(), mem, &v, 4, 65535, "ab  "), 0);
  EXPECT_EQ(v.n_blanks, 65537u);
  // Binary keeps blanks as bytes.
  v = fresh();
  ASSERT_EQ(binary_assign_const_ex(env(), mem, &v, 4, "ab  "), 0);
  EXPECT_EQ(v.len, 4u);
  EXPECT_EQ(v.n_blanks, 0u);
  // n blanks written out as bytes, count 0; over the boundary in a block.
  v = fresh();
  // 2 + 47 = 49 bytes, one over the inline limit. The blanks count toward it here because they are
  // written out as data.
  ASSERT_EQ(nstr_assign_const_with_blank_no_clear(env(), mem, &v, "ab", 2, 47), 0);
  EXPECT_EQ(v.len, 49u);
  EXPECT_EQ(v.n_blanks, 0u);
  EXPECT_EQ(data(v), "ab" + std::string(47, ' '));
  drop(v);
  // A null text is empty.
  ASSERT_EQ(nstr_assign_const(env(), mem, &v, nullptr), 0);
  EXPECT_EQ(v.state, DOP_STATE_VALUE);
  EXPECT_EQ(v.len, 0u);
  // Room only.
  ASSERT_EQ(nstr_skeleton_create(env(), mem, &v, 60), 0);
  EXPECT_EQ(v.len, 60u);
  EXPECT_EQ(mem.size_of(v.data), 60u);
  drop(v);
}

TEST_F(NstrTest, ClearingStoresGiveTheOldBlockBack) {
  dop_str v = str(std::string(60, 'a'));
  ASSERT_EQ(mem.n_live(), 1u);
  // The new text fits inline, so nothing takes the old block's place, and the store has to give it
  // back before data is pointed elsewhere.
  ASSERT_EQ(nstr_assign_const(env(), mem, &v, "short"), 0);
  EXPECT_EQ(mem.n_live(), 0u);
  ASSERT_EQ(binary_assign_const_ex(env(), mem, &v, 70, std::string(70, 'b').data()), 0);
  ASSERT_EQ(nstr_assign_const_ex(env(), mem, &v, 80, std::string(80, 'c').data()), 0);
  EXPECT_EQ(mem.n_live(), 1u);
  // Two blocks went back, the 60-byte one for "short" and the 70-byte one for the 80-byte text.
  // The store over "short" had none to free.
  EXPECT_EQ(mem.n_frees(), 2u);
  drop(v);
}

// ---- Every allocating function: -503, state 0, its own name ------------------

TEST_F(NstrTest, AllocationFailureGives503WithTheFunctionsName) {
  // 60 bytes is over the inline limit, so forms given this text cannot avoid the allocation that
  // is made to fail.
  const std::string t60(60, 't');
  dop_str src = str(t60);
  dop_str mark = fresh();
  mark.state = DOP_STATE_VALUE;
  mark.len = 10;
  // The forms that write blanks out need 10 + 45 = 55 bytes and so a block. Going by the length
  // alone, 10 would fit inline and the failure would never be reached.
  mark.n_blanks = 45;  // 55 bytes once written out
  nblob_obj osrc{};
  osrc.state = 1;
  osrc.len = 60;
  // A plain struct copy that shares src's block; src alone is dropped at the end.
  osrc.str = src;
  dop_str lob = fresh();
  ASSERT_EQ(nblob_assign_const(env(), mem, &lob, "abc", 3), 0);
  udbyte fld[64];
  sdint4 code = 0;
  // Makes a valid 16-byte stored field for the nstr_lob_assign_const_ex row, which needs 50 bytes
  // once it is read back into memory.
  ASSERT_EQ(nstr_lob_to_rec_fld(env(), &lob, lob.len, fld, &code), 16);
  drop(lob);
  TestMem self_mem;

  using Call = std::function<sdint4(dop_str *)>;
  struct Case {
    const char *name;
    Call call;
  };
  const char *t = t60.data();
  const std::vector<Case> cases = {
      {"nstr_assign_const", [&](dop_str *v) { return nstr_assign_const(env(), mem, v, t); }},
      {"nstr_assign_const_ex",
       [&](dop_str *v) { return nstr_assign_const_ex(env(), mem, v, 60, t); }},
      {"nstr_assign_const_ex_no_blank",
       [&](dop_str *v) { return nstr_assign_const_ex_no_blank(env(), mem, v, 60, 1, t); }},
      {"nstr_assign_const_ex_no_clear",
       [&](dop_str *v) { return nstr_assign_const_ex_no_clear(env(), mem, v, 60, t); }},
      {"nstr_assign_const_ex2_no_clear",
       [&](dop_str *v) { return nstr_assign_const_ex2_no_clear(env(), mem, v, 60, 1, t); }},
      {"binary_assign_const_ex",
       [&](dop_str *v) { return binary_assign_const_ex(env(), mem, v, 60, t); }},
      {"binary_assign_const_ex_no_clear",
       [&](dop_str *v) { return binary_assign_const_ex_no_clear(env(), mem, v, 60, t); }},
      {"nstr_assign_const_with_blank_no_clear",
       [&](dop_str *v) { return nstr_assign_const_with_blank_no_clear(env(), mem, v, t, 10, 40); }},
      {"nstr_assign_with_blank_no_clear_ex",
       [&](dop_str *v) { return nstr_assign_with_blank_no_clear_ex(env(), mem, v, t, 10, 40); }},
      {"nstr_skeleton_create", [&](dop_str *v) { return nstr_skeleton_create(env(), mem, v, 60); }},
      {"nstr_pre_assign_space",
       [&](dop_str *v) { return nstr_pre_assign_space(env(), mem, v, 60); }},
      {"nstr_assign", [&](dop_str *v) { return nstr_assign(env(), mem, v, &src); }},
      {"nstr_assign_no_clear",
       [&](dop_str *v) { return nstr_assign_no_clear(env(), mem, v, &src); }},
      {"nstr_assign_with_blank",
       [&](dop_str *v) { return nstr_assign_with_blank(env(), mem, v, &mark); }},
      {"nstr_assign_with_blank_no_clear",
       [&](dop_str *v) { return nstr_assign_with_blank_no_clear(env(), mem, v, &mark); }},
      {"nstr_assign_by_self",
       [&](dop_str *v) {
         // The by_self forms take no memory object; they allocate from the target's owner, so it
         // has to be set before the call.
         v->owner = mem;
         return nstr_assign_by_self(env(), v, &src);
       }},
      {"nstr_assign_with_blank_by_self",
       [&](dop_str *v) {
         v->owner = mem;
         return nstr_assign_with_blank_by_self(env(), v, &mark);
       }},
      {"nblob_assign_const_with_blank",
       [&](dop_str *v) { return nblob_assign_const_with_blank(env(), mem, v, "abc", 3, 0); }},
      {"nblob_assign_const_with_blank",  // the plain form reports under the same name
       [&](dop_str *v) { return nblob_assign_const(env(), mem, v, "abc", 3); }},
      {"nstr_lob_assign_const_ex",
       [&](dop_str *v) { return nstr_lob_assign_const_ex(env(), mem, v, 16, fld); }},
      {"nstr_assign",  // the object LOB copy goes through nstr_assign
       [&](dop_str *v) {
         // The value is wrapped in an object for the call and copied back afterwards, so that the
         // shared checks below see the state the call left.
         nblob_obj o{};
         o.str = *v;
         sdint4 rc = nblob_obj_assign(env(), mem, &o, &osrc);
         *v = o.str;
         return rc;
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.clear_errors();
    dop_str v = fresh();
    // Starts as a value, so that the NULL state seen afterwards is the function's own doing.
    v.state = DOP_STATE_VALUE;
    mem.fail_nth(1);
    EXPECT_EQ(c.call(&v), NSTR_EC_OUT_OF_MEMORY);
    // If a call never allocated, the armed failure would otherwise carry over into the next row.
    mem.fail_nth(0);
    EXPECT_EQ(v.state, DOP_STATE_NULL);
    EXPECT_EQ(host.top_code(), NSTR_EC_OUT_OF_MEMORY);
    EXPECT_EQ(host.top_loc(), c.name);
  }
  drop(src);
}

// ---- Fast storing -----------------------------------------------------------

TEST_F(NstrTest, FastStoresCopyInlineAndReferenceLongData) {
  // 58 letters and 2 blanks, 60 bytes in all: long enough to be referenced, and with a tail on
  // which the two fast forms differ.
  std::string s48(48, 'q'), s60(58, 'r');
  s60 += "  ";
  dop_str v = fresh();
  nstr_assign_fast(&v, 48, s48.data());
  EXPECT_EQ(v.data, v.inl);
  EXPECT_EQ(data(v), s48);
  nstr_assign_fast(&v, 60, s60.data());
  // The value points into the caller's string, so that string must outlive it and stay unchanged.
  // The plain form leaves the two blanks as data; the fill_blank form moves them to the count, 58
  // and 2.
  EXPECT_EQ(v.data, reinterpret_cast<udbyte *>(s60.data()));
  EXPECT_EQ(v.n_blanks, 0u);
  nstr_assign_fast_fill_blank(&v, 60, s60.data());
  EXPECT_EQ(v.len, 58u);
  EXPECT_EQ(v.n_blanks, 2u);
  EXPECT_EQ(mem.n_allocs(), 0u);
}

// ---- Copies: states, counts, owners -------------------------------------------

TEST_F(NstrTest, CopiesCarryMarksAsStatesAndCountsByForm) {
  struct Case {
    udint4 state;
    bool plain_data, blank_data;  // whether each form copies the data
  };
  // Both forms carry the state over, but the plain one copies data for state 1 alone, while the
  // with_blank form also does so for 3 and 8. Where no data is copied the target's data pointer is
  // null, so readers must look at the state first.
  const Case cases[] = {{0, false, false}, {3, false, true}, {5, false, false},
                        {6, false, false}, {8, false, true}, {1, true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.state);
    dop_str src = str("ab   ");
    src.state = c.state;
    dop_str a = fresh(), b = fresh();
    ASSERT_EQ(nstr_assign(env(), mem, &a, &src), 0);
    ASSERT_EQ(nstr_assign_with_blank(env(), mem, &b, &src), 0);
    EXPECT_EQ(a.state, c.state);
    EXPECT_EQ(b.state, c.state);
    if (c.plain_data) {
      EXPECT_EQ(a.len, 2u);
      EXPECT_EQ(a.n_blanks, 3u);
    } else {
      EXPECT_EQ(a.data, nullptr);
    }
    if (c.blank_data) {
      // The three blanks are now bytes, so the length is 5 and the count 0; keeping the count too
      // would double them.
      EXPECT_EQ(data(b), "ab   ");
      EXPECT_EQ(b.n_blanks, 0u);
    } else {
      EXPECT_EQ(b.data, nullptr);
    }
  }
}

TEST_F(NstrTest, CopiesAllocateWhereTheySay) {
  TestMem owner_mem;
  dop_str src = str(std::string(50, 'x'));
  dop_str dst = fresh();
  // nstr_assign_by_self finds its memory object here, not in an argument.
  dst.owner = owner_mem;
  ASSERT_EQ(nstr_assign_by_self(env(), &dst, &src), 0);
  EXPECT_EQ(dst.owner, owner_mem.get());
  EXPECT_TRUE(owner_mem.is_block(dst.data));
  // Copying again gives the old block back to the owner.
  ASSERT_EQ(nstr_assign_by_self(env(), &dst, &src), 0);
  EXPECT_EQ(owner_mem.n_live(), 1u);
  // The block has to go back to the pool it came from, here the owner's and not the fixture's.
  nstr_clear(env(), owner_mem, &dst);
  // The plain copy allocates from the given object; the owner is none after.
  dst.owner = owner_mem;
  ASSERT_EQ(nstr_assign(env(), mem, &dst, &src), 0);
  EXPECT_EQ(dst.owner, nullptr);
  EXPECT_TRUE(mem.is_block(dst.data));
  // A copy onto itself changes nothing.
  udbyte *before = dst.data;
  // A copy that cleared its target first would free its own source here.
  ASSERT_EQ(nstr_assign(env(), mem, &dst, &dst), 0);
  EXPECT_EQ(dst.data, before);
  drop(dst);
  // Without allocating: inline copies are repointed, long ones share.
  dop_str shortv = str("hi"), w = fresh();
  nstr_assign_without_alloc(&w, &shortv);
  EXPECT_EQ(w.data, w.inl);
  nstr_assign_without_alloc(&w, &src);
  // A long value is shared, not copied, so w must not be dropped and is valid just as long as src
  // keeps its block.
  EXPECT_EQ(w.data, src.data);
  drop(src);
}

// ---- Reading out --------------------------------------------------------------

TEST_F(NstrTest, ReadOutHonoursTheCapacity) {
  dop_str v = str("ab   ");
  struct Case {
    udint4 cap;
    std::string out;
  };
  // The capacity includes the closing zero: 4 gives three characters, "ab ", and 1 gives an empty
  // string. With 0 nothing is written, not even the zero, which is why the text is not read in
  // that case.
  for (const Case &c :
       {Case{0, ""}, Case{1, ""}, Case{4, "ab "}, Case{6, "ab   "}, Case{9, "ab   "}}) {
    SCOPED_TRACE(c.cap);
    char buf[10];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(nstr_set_str_value(buf, c.cap, &v), c.out.size());
    if (c.cap) {
      EXPECT_EQ(std::string(buf), c.out);
    }
    EXPECT_EQ(buf[c.cap], '#') << "written past the capacity";
  }
  // Too small a buffer: one of length plus count plus one from the memory object.
  char small[4];
  // Starts at 99 so that both outcomes must set it: 5 on success, 0 when the allocation fails.
  udint4 n = 99;
  char *got = nstr_set_str_value_ex_with_retlen(env(), mem, small, sizeof small, &v, &n);
  // The text needs 2 + 3 + 1 = 6 bytes and small has 4, so the result is a new block. A caller
  // must compare the returned pointer with its own buffer to know whether there is something to
  // free, and test it for null.
  ASSERT_NE(got, small);
  EXPECT_TRUE(mem.is_block(got));
  EXPECT_EQ(mem.size_of(got), 6u);
  EXPECT_EQ(std::string(got), "ab   ");
  EXPECT_EQ(n, 5u);
  nstr_data_free(env(), mem, got);
  mem.fail_nth(1);
  EXPECT_EQ(nstr_set_str_value_ex_with_retlen(env(), mem, small, sizeof small, &v, &n), nullptr);
  EXPECT_EQ(n, 0u);
  // NULL reads as "".
  dop_str nul = fresh();
  char big[8] = "xxxxxxx";
  EXPECT_EQ(nstr_set_str_value_ex(env(), mem, big, sizeof big, &nul), big);
  EXPECT_STREQ(big, "");
  EXPECT_EQ(nstr_get_nstr_value_without_zero(&nul, big), 0u);
  // Text is added after what the buffer already holds, and no capacity is passed: 2 + 5 + 1 = 8
  // bytes are needed here, and 16 are there.
  char acc[16] = "x=";
  nstr_append_to_str(acc, &v);
  EXPECT_STREQ(acc, "x=ab   ");
}

// ---- Clearing and cutting ------------------------------------------------------

TEST_F(NstrTest, CuttingMovesBackInlineAndRecountsBlanks) {
  // 60 bytes in a block. Cutting at 40 leaves 38 letters and the two blanks, which now trail and
  // move to the count, so the length becomes 38 and not 40.
  dop_str v = str(std::string(38, 'x') + "  " + std::string(20, 'y'));
  ASSERT_EQ(mem.n_live(), 1u);
  ASSERT_EQ(nstr_trunc_value(env(), mem, &v, 40), 0);
  EXPECT_EQ(mem.n_live(), 0u) << "the block goes when the value fits inline";
  EXPECT_EQ(v.data, v.inl);
  EXPECT_EQ(v.len, 38u);
  EXPECT_EQ(v.n_blanks, 2u);
  EXPECT_EQ(data(v), std::string(38, 'x'));
  // Still over 48: the block stays.
  dop_str w = str(std::string(70, 'z'));
  ASSERT_EQ(nstr_trunc_value(env(), mem, &w, 60), 0);
  EXPECT_EQ(w.len, 60u);
  EXPECT_TRUE(mem.is_block(w.data));
  drop(w);
  dop_str b = fresh();
  ASSERT_EQ(binary_assign_const_ex(env(), mem, &b, 60,
                                   (std::string(40, 'b') + std::string(20, ' ')).data()),
            0);
  // The binary cut keeps 40 letters and 5 blanks as 45 bytes of data; recounting blanks would
  // change the value.
  ASSERT_EQ(nstr_trunc_value_for_binary(env(), mem, &b, 45), 0);
  EXPECT_EQ(b.len, 45u);
  EXPECT_EQ(b.n_blanks, 0u);
  EXPECT_EQ(mem.n_live(), 0u);
  // The non-reserved clear keeps the length; the plain one does not.
  dop_str n = str(std::string(50, 'n'));
  // The state becomes NULL and the block goes back, but the length stays at 50, so it says nothing
  // about the bytes now in inl.
  nstr_non_reserved_clear(env(), mem, &n);
  EXPECT_EQ(n.state, DOP_STATE_NULL);
  EXPECT_EQ(n.len, 50u);
  EXPECT_EQ(n.data, n.inl);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST_F(NstrTest, StrictClearReportsACutCharacter) {
  Charset utf8(MBS_CHARSET_UTF8);
  // The last two bytes start a three-byte UTF-8 character whose third byte is not there.
  dop_str v = str("a\xe2\x82");
  // With 2 as the last argument the cut is reported, yet the value is cleared all the same, so the
  // caller cannot go back to it. With 1, below, the same text passes.
  EXPECT_EQ(nstr_non_reserved_clear_check_integrated(env(), mem, &v, 2), NSTR_EC_NOT_INTEGRATED);
  EXPECT_EQ(v.state, DOP_STATE_NULL);
  EXPECT_EQ(host.top_loc(), "nstr_non_reserved_clear_check_integrated");
  v = str("a\xe2\x82\xac");
  EXPECT_EQ(nstr_non_reserved_clear_check_integrated(env(), mem, &v, 2), 0);
  v = str("a\xe2\x82");
  EXPECT_EQ(nstr_non_reserved_clear_check_integrated(env(), mem, &v, 1), 0);
}

// ---- Fitting to a column ---------------------------------------------------------

ntype col(udint2 code, udint2 len, udint2 prec = 0, udint2 clen = 0) {
  ntype t{};
  t.type = code;
  t.len = len;
  t.prec = prec;
  t.clen = clen;
  return t;
}

// Type codes 0 and 1 are padded or cut to the column's length, while 2 is left as it is. "a" and
// five blanks fit CHAR(3) as length 1 and count 2 in mode 0; mode 2 refuses to lose blanks. A
// refused value keeps its length and count. Fault tolerance turns a refusal into a cut: "ab cd" at
// 3 bytes is "ab ", stored as length 2 and count 1.
TEST_F(NstrTest, FittingToAColumnLength) {
  struct Case {
    const char *name;
    std::string in;
    ntype t;
    sdint4 mode, tolerant;
    sdint4 rc;
    udint4 len, blanks;
  };
  const std::vector<Case> cases = {
      {"CHAR(3), a and five blanks", "a     ", col(0, 3), 0, 0, 0, 1, 2},
      {"the same in mode 2: blanks would be lost", "a     ", col(0, 3), 2, 0, -6108, 1, 5},
      {"CHAR(10) pads", "ab", col(1, 10), 2, 0, 0, 2, 8},
      {"VARCHAR is left alone", "a     ", col(2, 3), 2, 0, 0, 1, 5},
      {"too long", "abcd", col(0, 3), 0, 0, -6108, 4, 0},
      {"too long, fault tolerant: cut", "abcd", col(0, 3), 0, 1, 0, 3, 0},
      {"cut leaves blanks", "ab cd", col(0, 3), 0, 1, 0, 2, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.clear_errors();
    global_dta_var.compatible_mode = c.mode;
    global_dta_var.my_fault_tolerant = c.tolerant;
    dop_str v = str(c.in);
    EXPECT_EQ(nstr_adjust_n_blanks(env(), mem, &v, &c.t), c.rc);
    EXPECT_EQ(v.len, c.len);
    EXPECT_EQ(v.n_blanks, c.blanks);
    EXPECT_EQ(host.top_loc(), c.rc ? "nstr_adjust_n_blanks" : "");
    drop(v);
  }
  // A NULL has nothing to fit and passes.
  dop_str nul = fresh();
  ntype t = col(0, 3);
  EXPECT_EQ(nstr_adjust_n_blanks(env(), mem, &nul, &t), 0);
}

TEST_F(NstrTest, FittingToACharacterLength) {
  Charset utf8(MBS_CHARSET_UTF8);
  struct Case {
    const char *name;
    std::string in;
    ntype t;
    sdint4 mode, tolerant;
    sdint4 rc;
    udint4 len, blanks;
  };
  const std::string db = "\xe6\x95\xb0\xe6\x8d\xae";  // two characters, six bytes
  // Characters set the padding and bytes still limit the whole: two characters in a column of
  // three want one blank, 6 + 1 = 7 bytes, which is too much for a byte length of 6. That row is
  // refused with the count already set to 1, so after a failure here the blank count may have
  // changed.
  const std::vector<Case> cases = {
      {"two of three characters", db, col(0, 12, 8, 3), 0, 0, 0, 6, 1},
      {"padding beyond the byte length", db, col(0, 6, 8, 3), 0, 0, -6108, 6, 1},
      {"more characters than allowed", db + db, col(0, 12, 8, 3), 0, 0, -6108, 12, 0},
      {"cut after three characters", db + db, col(0, 12, 8, 3), 0, 1, 0, 9, 0},
      {"more blanks than padding, mode 2", db + "    ", col(0, 12, 8, 3), 2, 0, -6108, 6, 4},
      {"more blanks than padding, mode 0", db + "    ", col(0, 12, 8, 3), 0, 0, 0, 6, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.clear_errors();
    global_dta_var.compatible_mode = c.mode;
    global_dta_var.my_fault_tolerant = c.tolerant;
    dop_str v = str(c.in);
    EXPECT_EQ(nstr_adjust_n_blanks(env(), mem, &v, &c.t), c.rc);
    EXPECT_EQ(v.len, c.len);
    EXPECT_EQ(v.n_blanks, c.blanks);
    // Fitting by bytes leaves nstr_adjust_n_blanks on the error stack; this path returns the bare
    // code, so the caller has to report it.
    EXPECT_EQ(host.depth(), 0) << "character fitting pushes nothing";
    drop(v);
  }
}

#include "nstr_vectors.inc"

// Characters as the codecs count them, each byte of a cut last character as one.
TEST_F(NstrTest, CharacterCountsOfCutTexts) {
  for (const CutCase &c : kCutCases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.len) + " bytes");
    Charset cs(c.charset);
    // One whole character followed by two bytes of a cut one counts as 1 + 2 = 3.
    udint2 m = (udint2)(c.chars + c.cut);
    dop_str v = fresh();
    ASSERT_EQ(binary_assign_const_ex(env(), mem, &v, c.len, c.bytes), 0);
    // The text fills the first column exactly, so no blank is added; one character less and it is
    // refused. The byte length of 100 is set apart from the character limit under test.
    ntype exact = col(0, 100, 8, m), less = col(0, 100, 8, (udint2)(m - 1));
    EXPECT_EQ(nstr_adjust_char_clen(env(), mem, &v, &exact), 0);
    EXPECT_EQ(v.n_blanks, 0u);
    EXPECT_EQ(nstr_adjust_char_clen(env(), mem, &v, &less), NSTR_EC_STR_TRUNCATED);
    drop(v);
  }
}

}  // namespace
