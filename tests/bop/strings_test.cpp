// String folds and the single-string hashes: the documented values, the
// sampling of long strings, nulls and marks, constant selection and the
// heap image of the with-blank folds.
#include <string>

#include "fold_fixture.h"
#include "os/os_mem.h"
#include "support/test_host.h"

namespace {

using std::string;
const udbyte *B(const string &s) { return reinterpret_cast<const udbyte *>(s.data()); }

struct LowCase {
  const char *name;
  udint4 (*fn)(const udbyte *, udint4);
  string s;
  udint4 want;
};

TEST(BopStrings, SingleStringHashes) {
  // The one-byte classic results fit 1 ^ (5 * c + 256): a gives 1 ^ 741 = 740 and a zero byte 257.
  // 0xFF counts as -1 and gives 1 ^ 251 = 250; unsigned it would give 1530. The case-insensitive
  // rows clear bit 0x20, so { (0x7B) and [ (0x5B) both give 91.
  const LowCase cases[] = {
      {"C abc", bfd_varlen_low_cs, "abc", 49572422},
      {"C ABC", bfd_varlen_low_cs, "ABC", 38198726},
      {"C empty", bfd_varlen_low_cs, "", 1},
      {"C ab is the word", bfd_varlen_low_cs, "ab", 0x6261},
      {"C a", bfd_varlen_low_cs, "a", 740},
      {"C A", bfd_varlen_low_cs, "A", 580},
      {"C zero byte", bfd_varlen_low_cs, string(1, '\0'), 257},
      {"C 0xFF signed", bfd_varlen_low_cs, "\xFF", 250},
      {"C signed bytes", bfd_varlen_low_cs,
       "\xFF"
       "AB",
       17532593},
      {"CI abc", bfd_varlen_low_ncs, "abc", 38198726},
      {"CI ABC", bfd_varlen_low_ncs, "ABC", 38198726},
      {"CI a", bfd_varlen_low_ncs, "a", 0x41},
      {"CI ab", bfd_varlen_low_ncs, "ab", 0x4241},
      {"CI 0xE9", bfd_varlen_low_ncs, "\xE9", 0xC9},
      {"CI 0xE1", bfd_varlen_low_ncs, "\xE1", 193},
      {"CI brace", bfd_varlen_low_ncs, "{", 91},
      {"CI bracket", bfd_varlen_low_ncs, "[", 91},
      {"F abc", bfd_varlen_low_cs_for_kxhash2, "abc", 2796870176u},
      {"F ABC", bfd_varlen_low_cs_for_kxhash2, "ABC", 3908013440u},
      {"F one blank", bfd_varlen_low_cs_for_kxhash2, " ", 32},
      {"F a blank", bfd_varlen_low_cs_for_kxhash2, "a ", 0x610098B3},
      {"F two blanks", bfd_varlen_low_cs_for_kxhash2, "  ", 0},
      {"FI abc", bfd_varlen_low_ncs_for_kxhash2, "abc", 3908013440u},
      {"FI ABC", bfd_varlen_low_ncs_for_kxhash2, "ABC", 3908013440u},
      {"FI one blank", bfd_varlen_low_ncs_for_kxhash2, " ", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.fn(B(c.s), (udint4)c.s.size()), c.want) << c.name;
  // A null pointer is answered with 0, even with a length of 3.
  EXPECT_EQ(bfd_varlen_low_cs_for_kxhash2(nullptr, 3), 0u);
}

// Over 64 bytes only the sampled bytes count: the middle outwards, n/64
// apart.
TEST(BopStrings, LongStringsAreSampledFromTheMiddle) {
  string s(65, 'x');
  for (size_t i = 0; i < s.size(); i++) s[i] = (char)(0x30 + i % 61);
  string t = s;
  // At 65 bytes the step is 65 / 64 = 1 and 64 bytes are taken, so exactly one is left out: the
  // last.
  t[64] = '!';
  for (auto fn : {bfd_varlen_low_cs, bfd_varlen_low_ncs}) {
    EXPECT_EQ(fn(B(s), 65), fn(B(t), 65));
    // t[64] still differs here but was just shown not to count, so a new result can only come from
    // byte 0.
    t[0] = '!';
    EXPECT_NE(fn(B(s), 65), fn(B(t), 65)) << "byte 0 is sampled";
    t[0] = s[0];
  }
  // 128 bytes: the even bytes below 64 and the odd ones above are skipped.
  string u(128, 'a');
  // 7 is odd, so the 128 bytes are all different, and the values put into v are real changes:
  // u[62] is 434 mod 256 = 178, not 2.
  for (size_t i = 0; i < u.size(); i++) u[i] = (char)(i * 7);
  string v = u;
  // The step is 2 from the middle: 63, 61 and so on downwards, 64, 66 and so on upwards. These
  // four positions lie off that grid, while 63, changed next, lies on it.
  v[0] = 1, v[62] = 2, v[65] = 3, v[127] = 4;
  EXPECT_EQ(bfd_varlen_low_cs(B(u), 128), bfd_varlen_low_cs(B(v), 128));
  v[63] = 9;
  EXPECT_NE(bfd_varlen_low_cs(B(u), 128), bfd_varlen_low_cs(B(v), 128));
  // 100,000 bytes: 64 bytes, 1,562 apart; a byte off the grid does not count.
  string w(100000, 'q'), x = w;
  x[50001] = 'z';
  EXPECT_EQ(bfd_varlen_low_cs(B(w), 100000), bfd_varlen_low_cs(B(x), 100000));
  // 100000 / 64 is 1562 in whole numbers, so one step above the middle, 50000, is on the grid and
  // 50001 is not.
  x[50000 + 1562] = 'z';
  EXPECT_NE(bfd_varlen_low_cs(B(w), 100000), bfd_varlen_low_cs(B(x), 100000));
}

struct CellCase {
  const char *name;
  string s;
  // Trailing blanks that are counted with the value but not stored in s.
  udint4 t;
  // Expected results in the order of folds[] below: the four plain folds, then the four with-blank
  // ones. The loop pairs them by position.
  udint4 cs, ncs, cs_fnv, ncs_fnv, wb_cs, wb_ncs, wb_cs_fnv, wb_ncs_fnv;
};

TEST(BopStrings, CellRulesOfEveryFold) {
  const udint4 N = 0;
  // Counted blanks reach the with-blank folds alone: "a" with one gives the word 0x2061 = 8289,
  // while the plain folds give 97. A stored blank is seen by both kinds and trimmed, hence 740 in
  // both.
  const CellCase cases[] = {
      {"a", "a", 0, 97, 65, 97, 65, 97, 65, 97, 65},
      {"A", "A", 0, 65, 65, 65, 65, 65, 65, 65, 65},
      {"a stored blank", "a ", 0, 740, 65, 1627429043, 65, 740, 65, 1627429043, 65},
      {"a with one counted blank", "a", 1, 97, 65, 97, 65, 8289, 8257, 8289, 8257},
      {"three stored blanks", "   ", 0, 1, 1, 0, 0, 1, 1, 0, 0},
      {"one stored blank", " ", 0, 32, 1, 32, 0, 32, 1, 32, 0},
      {"two stored blanks", "  ", 0, 1, 1, 0, 0, 1, 1, 0, 0},
      {"ab", "ab", 0, 25185, 0x4241, 25185, 0x4241, 25185, 0x4241, 25185, 0x4241},
      {"empty", "", 0, N, N, N, N, N, N, N, N},
      {"only counted blanks", "", 5, N, N, N, N, N, N, N, N},
  };
  const bfd_fold_fun folds[] = {bfd_varlen_cs,
                                bfd_varlen_ncs,
                                bfd_varlen_cs_fnv1a,
                                bfd_varlen_ncs_fnv1a,
                                bfd_varlen_with_blank_cs,
                                bfd_varlen_with_blank_ncs,
                                bfd_varlen_cs_with_blank_fnv1a,
                                bfd_varlen_ncs_with_blank_fnv1a};
  for (const auto &c : cases) {
    const udint4 want[] = {c.cs,    c.ncs,    c.cs_fnv,    c.ncs_fnv,
                           c.wb_cs, c.wb_ncs, c.wb_cs_fnv, c.wb_ncs_fnv};
    for (int f = 0; f < 8; f++)
      EXPECT_EQ(fold_one_str(folds[f], c.s, c.t), want[f]) << c.name << " fold " << f;
  }
  // The with-blank image over more than two bytes: the loops, untrimmed.
  EXPECT_EQ(fold_one_str(bfd_varlen_with_blank_cs, "ab", 1), bfd_varlen_low_cs(B("ab "), 3));
  EXPECT_EQ(fold_one_str(bfd_varlen_with_blank_ncs, "ab", 2), bfd_varlen_low_ncs(B("AB  "), 4));
  // Written out from 0 over three bytes: the counted blank goes into the hash and is not trimmed.
  udint4 h = 0;
  for (udbyte b : string("ab ")) h = (h ^ b) * BFD_FNV_PRIME;
  EXPECT_EQ(fold_one_str(bfd_varlen_cs_with_blank_fnv1a, "ab", 1), h);
}

TEST(BopStrings, SqlServerBinaryTrimsZerosAndBlanks) {
  EXPECT_EQ(fold_one_str(bfd_get_binary_fold_in_sqlserver_mode, string("A\0 \0", 4)), 580u);
  // One zero byte gives its own value 0. Two are trimmed to nothing and give 1, the classic hash
  // of the empty string; the plain fold below reads them as the word 0.
  EXPECT_EQ(fold_one_str(bfd_get_binary_fold_in_sqlserver_mode, string(1, '\0')), 0u);
  EXPECT_EQ(fold_one_str(bfd_get_binary_fold_in_sqlserver_mode, string(2, '\0')), 1u);
  EXPECT_EQ(fold_one_str(bfd_varlen_cs, string(2, '\0')), 0x0000u) << "plain fold keeps zeros";
}

// Kept apart from kBlank because nulls and marks give 0 here and BFD_FNV_NULL there.
const bfd_fold_fun kPlain[] = {bfd_varlen_cs, bfd_varlen_ncs, bfd_varlen_cs_fnv1a,
                               bfd_varlen_ncs_fnv1a, bfd_get_binary_fold_in_sqlserver_mode};
const bfd_fold_fun kBlank[] = {bfd_varlen_with_blank_cs, bfd_varlen_with_blank_ncs,
                               bfd_varlen_cs_with_blank_fnv1a, bfd_varlen_ncs_with_blank_fnv1a};

TEST(BopStrings, NullsMarksAndMissingData) {
  // Rows 0 to 5 get a null or a mark over the same text; row 6 keeps its value and shows that the
  // text itself does not fold to 0.
  FoldCol c(BDTA3_FAM_STR, 7);
  for (udint4 r = 0; r < 7; r++) c.set_str(r, "abc");
  const udbyte marks[] = {0, 8, 2, 3, 5, 6};
  for (udint4 r = 0; r < 6; r++) c.state(r, marks[r]);
  for (auto f : kPlain) {
    auto out = c.run(f);
    for (udint4 r = 0; r < 6; r++) EXPECT_EQ(out[r], 0u) << "state " << (int)marks[r];
    EXPECT_NE(out[6], 0u);
  }
  for (auto f : kBlank) {
    auto out = c.run(f);
    for (udint4 r = 0; r < 6; r++) EXPECT_EQ(out[r], BFD_FNV_NULL) << "state " << (int)marks[r];
  }
  // With all_not_null the state bytes are not read.
  c.all_not_null(true);
  for (auto f : kPlain) EXPECT_EQ(c.run(f)[0], c.run(f)[6]);

  FoldCol d(BDTA3_FAM_STR, 2);
  d.set_str(0, "abc", 0, true);
  d.set_str(1, "abc", 4, true);
  for (auto f : kPlain) EXPECT_EQ(d.run(f), (std::vector<udint4>{0, 0}));
  // Missing data is not treated as null: the with-blank folds give 0 and not BFD_FNV_NULL, even
  // with four counted blanks.
  for (auto f : kBlank) EXPECT_EQ(d.run(f), (std::vector<udint4>{0, 0}));
}

TEST(BopStrings, SelectorsAndRowCountZero) {
  FoldCol c(BDTA3_FAM_STR, 10);
  for (udint4 r = 0; r < 10; r++) c.set_str(r, "row" + std::to_string(r), r % 3);
  c.state(3, 0);
  for (auto f : {kPlain[0], kPlain[1], kPlain[2], kPlain[3], kPlain[4], kBlank[0], kBlank[1],
                 kBlank[2], kBlank[3]}) {
    auto all = c.run(f);
    // Out of order and with a repeat: entry i takes the fold of the row the selection names, not
    // of row i.
    c.select({7, 3, 7, 0});
    EXPECT_EQ(c.run(f), (std::vector<udint4>{all[7], all[3], all[7], all[0]}));
    c.select(std::vector<udint2>(1000, 7));
    EXPECT_EQ(c.run(f), std::vector<udint4>(1000, all[7]));
    // Row 3 is null, so a constant selection has to spread the null result as well.
    c.select(std::vector<udint2>(5, 3));
    EXPECT_EQ(c.run(f), std::vector<udint4>(5, all[3]));
    sdint4 rc = 1;
    auto none = c.run(f, nullptr, &rc, 0);
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(none.empty());
    FoldCol e(BDTA3_FAM_STR, 10);  // a fresh column without selector
    for (udint4 r = 0; r < 10; r++) e.set_str(r, "row" + std::to_string(r), r % 3);
    e.state(3, 0);
    EXPECT_EQ(e.run(f), all);
    // Selects each row in place. The selection stays for the next fold, whose expected values are
    // then built under it and checked against a fresh column without a selector.
    c.select({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(c.run(f), all);
  }
}

// Images of at most 2,048 bytes stay in the call frame; a larger one takes a
// heap block, and when that fails the row's entry is 0, -503 is pushed
// under the fold's name and the later entries stay unwritten.
TEST(BopStrings, WithBlankHeapImage) {
  const struct {
    bfd_fold_fun f;
    const char *name;
  } folds[] = {{bfd_varlen_with_blank_cs, "bfd_varlen_with_blank_cs"},
               {bfd_varlen_with_blank_ncs, "bfd_varlen_with_blank_ncs"},
               {bfd_varlen_cs_with_blank_fnv1a, "bfd_varlen_cs_with_blank_fnv1a"},
               {bfd_varlen_ncs_with_blank_fnv1a, "bfd_varlen_ncs_with_blank_fnv1a"}};
  testsupport::TestHost host;
  for (const auto &fd : folds) {
    FoldCol c(BDTA3_FAM_STR, 3);
    c.set_str(0, "ab", 1);
    c.set_str(1, string(48, 'k'), 2001);  // 2,049 bytes
    c.set_str(2, "cd", 1);
    sdint4 rc = 1;
    auto good = c.run(fd.f, host.env(), &rc);
    EXPECT_EQ(rc, 0);
    string img = string(48, 'k') + string(2001, ' ');
    if (fd.f == bfd_varlen_with_blank_cs) {
      EXPECT_EQ(good[1], bfd_varlen_low_cs(B(img), 2049));
    }

    host.clear_errors();
    // Row 0 has a three-byte image and needs no block, so the first allocation to fail is that of
    // row 1.
    os_mem_fail_after(0);
    auto out = c.run(fd.f, host.env(), &rc);
    os_mem_fail_after(-1);
    EXPECT_EQ(rc, -503) << fd.name;
    EXPECT_EQ(out[0], good[0]);
    EXPECT_EQ(out[1], 0u);
    EXPECT_EQ(out[2], FoldCol::kUnwritten);
    EXPECT_EQ(host.top_code(), -503);
    EXPECT_EQ(host.top_loc(), fd.name);

    // 2,048 bytes use the frame: no allocation to fail.
    FoldCol k(BDTA3_FAM_STR, 1);
    // 48 + 2000 = 2048 is the largest image that fits the frame; row 1 above, at 2,049, is one
    // byte over.
    k.set_str(0, string(48, 'k'), 2000);
    os_mem_fail_after(0);
    k.run(fd.f, host.env(), &rc);
    os_mem_fail_after(-1);
    EXPECT_EQ(rc, 0);
  }
  // Under constant selection only entry 0 is written.
  FoldCol c(BDTA3_FAM_STR, 2);
  // 1 + 3000 bytes need the heap. Row 0 is left unset, as the selection does not name it.
  c.set_str(1, "x", 3000);
  c.select({1, 1, 1});
  sdint4 rc = 0;
  os_mem_fail_after(0);
  auto out = c.run(bfd_varlen_with_blank_cs, host.env(), &rc);
  os_mem_fail_after(-1);
  EXPECT_EQ(rc, -503);
  EXPECT_EQ(out, (std::vector<udint4>{0, FoldCol::kUnwritten, FoldCol::kUnwritten}));
}

}  // namespace
