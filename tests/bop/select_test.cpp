// The four selectors against the type-code tables, with the collation
// flags and the settings they read.
#include "fold_fixture.h"
#include "support/test_host.h"

namespace {

// One type code with the fold each selector must give for it. A nullptr means that the selector
// has no fold for the code: 13 has one in bfd_get_fold_fun alone.
struct FixedRow {
  udint2 code;
  // fun2 holds the answer of bfd_get_fold_fun2 and bfd_get_fold_fun3 alike, as the with-blank
  // folds of the latter do not reach fixed widths.
  bfd_fold_fun fun, with_len, fun2;
};

// Every fixed-width code; any code not here and not a string or LOB code
// has no fold in any selector.
const FixedRow kFixed[] = {
    {3, bfd_l4, bfd_l4, bfd_l4_fnv1a},
    {5, bfd_l4, bfd_l4, bfd_l4_fnv1a},
    {6, bfd_l4, bfd_l4, bfd_l4_fnv1a},
    {29, bfd_l4, bfd_l4, bfd_l4_fnv1a},
    {7, bfd_ge4, bfd_ge4, bfd_ge4_fnv1a},
    {10, bfd_ge4, bfd_ge4, bfd_ge4_fnv1a},
    {8, bfd_int64, bfd_int64, bfd_int64_fnv1a},
    {9, bfd_dec, bfd_dec, bfd_dec_fnv1a},
    {24, bfd_dec, bfd_dec, bfd_dec_fnv1a},
    {25, bfd_dec, bfd_dec, bfd_dec_fnv1a},
    {11, bfd_double, bfd_double, bfd_double_fnv1a},
    {13, bfd_ge4, nullptr, nullptr},
    {14, bfd_date, bfd_ge4, bfd_date_fnv1a},
    {15, bfd_time, bfd_time, bfd_time_fnv1a},
    {16, bfd_datetime, bfd_datetime, bfd_datetime_fnv1a},
    {26, bfd_datetime, bfd_datetime, bfd_datetime_fnv1a},
    {20, bfd_ivym, bfd_ivym, bfd_ivym_fnv1a},
    {21, bfd_ivdt, bfd_ivdt, bfd_ivdt_fnv1a},
    {22, bfd_time_with_tz, bfd_time, bfd_time_with_tz_fnv1a},
    {23, bfd_datetime_with_tz, bfd_datetime, bfd_datetime_with_tz_fnv1a},
    {27, bfd_datetime_with_tz, bfd_datetime, bfd_datetime_with_tz_fnv1a},
    {28, bfd_rowid, bfd_rowid, bfd_rowid_fnv1a},
};

// Fields other than type and len are zero. Length matters for CHAR, where 1 picks bfd_char1, so
// the default keeps away from it.
ntype desc(udint2 code, udint2 len = 10) {
  ntype t{};
  t.type = code;
  t.len = len;
  return t;
}

bool is_string_or_lob(udint2 c) { return c <= 2 || c == 12 || c == 17 || c == 18 || c == 19; }

TEST(BopSelect, FixedWidthCodes) {
  testsupport::TestHost host;
  // The fixed-width answers must not change with use_new_hash: bfd_get_fold_fun stays classic and
  // bfd_get_fold_fun2 stays FNV at both 0 and 1, unlike the string codes.
  for (udbyte fnv : {0, 1}) {
    global_dta_var.use_new_hash = fnv;
    for (const auto &r : kFixed) {
      ntype t = desc(r.code);
      EXPECT_EQ(bfd_get_fold_fun(nullptr, r.code, 0), r.fun) << r.code;
      EXPECT_EQ(bfd_get_fold_fun_with_len(nullptr, &t, 0), r.with_len) << r.code;
      EXPECT_EQ(bfd_get_fold_fun2(nullptr, r.code, 0), r.fun2) << r.code;
      // Both collation flags are set here to show that they play no part for fixed widths; the
      // other selectors are given 0.
      EXPECT_EQ(bfd_get_fold_fun3(nullptr, r.code, 0x300), r.fun2) << r.code;
    }
  }
  for (udint2 code = 0; code < 200; code++) {
    bool listed = is_string_or_lob(code);
    for (const auto &r : kFixed) listed = listed || r.code == code;
    if (listed) continue;
    ntype t = desc(code);
    EXPECT_EQ(bfd_get_fold_fun(nullptr, code, 0), nullptr) << code;
    EXPECT_EQ(bfd_get_fold_fun_with_len(nullptr, &t, 0), nullptr) << code;
    EXPECT_EQ(bfd_get_fold_fun2(nullptr, code, 0), nullptr) << code;
    EXPECT_EQ(bfd_get_fold_fun3(nullptr, code, 0), nullptr) << code;
  }
  // double_mode changes bfd_get_fold_fun alone; the length-aware selector and the FNV one keep
  // their folds for code 11.
  global_dta_var.double_mode = 1;
  ntype d = desc(11);
  EXPECT_EQ(bfd_get_fold_fun(nullptr, 11, 0), bfd_double_lpq);
  EXPECT_EQ(bfd_get_fold_fun_with_len(nullptr, &d, 0), bfd_double);
  EXPECT_EQ(bfd_get_fold_fun2(nullptr, 11, 0), bfd_double_fnv1a);
}

// Case rule: 0x100 wins; else the global flag unless 0x200.
TEST(BopSelect, CharacterStrings) {
  testsupport::TestHost host;
  // Each of the two global settings meets each mix of the two flags. With the global flag 0 and
  // 0x300, both bits are set and 0x100 decides for case-sensitive.
  const struct {
    sdint4 global_cs;
    udint4 coll;
    bool cs;
  } rules[] = {{1, 0, true},  {1, 0x200, false}, {1, 0x100, true}, {1, 0x300, true},
               {0, 0, false}, {0, 0x200, false}, {0, 0x100, true}, {0, 0x300, true}};
  for (const auto &rule : rules) {
    global_dta_var.str_case_sensitive = rule.global_cs;
    for (udbyte fnv : {0, 1, 2}) {
      global_dta_var.use_new_hash = fnv;
      // Only the value 1 turns the new hash on; 2 must behave like 0.
      bool f = fnv == 1;
      for (sdint4 blank : {0, 1}) {
        global_dta_var.blank_pad_mode = blank;
        for (udint2 code : {0, 1, 2}) {
          SCOPED_TRACE(testing::Message()
                       << "code " << code << " fnv " << (int)fnv << " blank " << blank << " C "
                       << rule.global_cs << " coll " << rule.coll);
          // For bfd_get_fold_fun2 blanks count only for code 2 with blank_pad_mode 1; codes 0 and
          // 1 keep the plain folds in both modes.
          bool b = code == 2 && blank == 1;
          bfd_fold_fun want1 = rule.cs ? (f ? bfd_varlen_cs_fnv1a : bfd_varlen_cs)
                                       : (f ? bfd_varlen_ncs_fnv1a : bfd_varlen_ncs);
          EXPECT_EQ(bfd_get_fold_fun(nullptr, code, rule.coll), want1);
          ntype t = desc(code, 8);
          EXPECT_EQ(bfd_get_fold_fun_with_len(nullptr, &t, rule.coll), want1);
          // The second selector gives the hash family the first one did not: with use_new_hash 1
          // it is the classic one. Code 2 in blank mode 1, case-sensitive, at use_new_hash 0 gives
          // bfd_varlen_cs_with_blank_fnv1a.
          bfd_fold_fun want2;
          if (f)
            want2 = b ? (rule.cs ? bfd_varlen_with_blank_cs : bfd_varlen_with_blank_ncs)
                      : (rule.cs ? bfd_varlen_cs : bfd_varlen_ncs);
          else
            want2 = b ? (rule.cs ? bfd_varlen_cs_with_blank_fnv1a : bfd_varlen_ncs_with_blank_fnv1a)
                      : (rule.cs ? bfd_varlen_cs_fnv1a : bfd_varlen_ncs_fnv1a);
          EXPECT_EQ(bfd_get_fold_fun2(nullptr, code, rule.coll), want2);
          // The third selector takes the same opposite family, but with blanks for each of the
          // codes 0, 1 and 2 in both blank modes.
          bfd_fold_fun want3 =
              f ? (rule.cs ? bfd_varlen_with_blank_cs : bfd_varlen_with_blank_ncs)
                : (rule.cs ? bfd_varlen_cs_with_blank_fnv1a : bfd_varlen_ncs_with_blank_fnv1a);
          EXPECT_EQ(bfd_get_fold_fun3(nullptr, code, rule.coll), want3);
        }
      }
    }
  }
  // CHAR of length 1 whatever the settings; VARCHAR of length 1 is not.
  ntype c1 = desc(0, 1), v1 = desc(2, 1);
  EXPECT_EQ(bfd_get_fold_fun_with_len(nullptr, &c1, 0x200), bfd_char1);
  EXPECT_NE(bfd_get_fold_fun_with_len(nullptr, &v1, 0), bfd_char1);
}

TEST(BopSelect, BinariesAndLobs) {
  testsupport::TestHost host;
  for (udbyte fnv : {0, 1}) {
    global_dta_var.use_new_hash = fnv;
    bool f = fnv == 1;
    for (sdint4 cs : {0, 1}) {
      global_dta_var.str_case_sensitive = cs;
      for (udint2 code : {17, 18}) {
        ntype t = desc(code);
        // Set anew for each code, because the previous round leaves 3 behind.
        global_dta_var.compatible_mode = 0;
        // 0x200 and a global flag of 0 both ask for case-insensitive folding, yet binaries stay
        // case-sensitive.
        EXPECT_EQ(bfd_get_fold_fun(nullptr, code, 0x200), f ? bfd_varlen_cs_fnv1a : bfd_varlen_cs);
        EXPECT_EQ(bfd_get_fold_fun_with_len(nullptr, &t, 0x200),
                  f ? bfd_varlen_cs_fnv1a : bfd_varlen_cs);
        EXPECT_EQ(bfd_get_fold_fun2(nullptr, code, 0x200), f ? bfd_varlen_cs : bfd_varlen_cs_fnv1a);
        EXPECT_EQ(bfd_get_fold_fun3(nullptr, code, 0x200),
                  f ? bfd_varlen_with_blank_cs : bfd_varlen_cs_with_blank_fnv1a);
        // In this mode one fold serves the four selectors, whatever use_new_hash says.
        global_dta_var.compatible_mode = 3;
        EXPECT_EQ(bfd_get_fold_fun(nullptr, code, 0), bfd_get_binary_fold_in_sqlserver_mode);
        EXPECT_EQ(bfd_get_fold_fun_with_len(nullptr, &t, 0), bfd_get_binary_fold_in_sqlserver_mode);
        EXPECT_EQ(bfd_get_fold_fun2(nullptr, code, 0), bfd_get_binary_fold_in_sqlserver_mode);
        EXPECT_EQ(bfd_get_fold_fun3(nullptr, code, 0), bfd_get_binary_fold_in_sqlserver_mode);
      }
      global_dta_var.compatible_mode = 3;  // LOBs do not look at it
      const struct {
        udint2 code;
        bfd_fold_fun cs, ncs, cs_f, ncs_f;
      } lobs[] = {{12, bfd_blob_cs, bfd_blob_ncs, bfd_blob_cs_fnv1a, bfd_blob_ncs_fnv1a},
                  {19, bfd_clob_cs, bfd_clob_ncs, bfd_clob_cs_fnv1a, bfd_clob_ncs_fnv1a}};
      for (const auto &l : lobs) {
        ntype t = desc(l.code);
        // For LOBs the global flag alone decides on case. The first two selectors return the
        // family use_new_hash names, the other two the opposite one, and no with-blank variant
        // appears.
        bfd_fold_fun classic = cs ? l.cs : l.ncs, fnv1a = cs ? l.cs_f : l.ncs_f;
        for (udint4 coll : {0u, 0x100u, 0x200u}) {  // collation not looked at
          EXPECT_EQ(bfd_get_fold_fun(nullptr, l.code, coll), f ? fnv1a : classic);
          EXPECT_EQ(bfd_get_fold_fun_with_len(nullptr, &t, coll), f ? fnv1a : classic);
          EXPECT_EQ(bfd_get_fold_fun2(nullptr, l.code, coll), f ? classic : fnv1a);
          EXPECT_EQ(bfd_get_fold_fun3(nullptr, l.code, coll), f ? classic : fnv1a);
        }
      }
    }
  }
}

}  // namespace
