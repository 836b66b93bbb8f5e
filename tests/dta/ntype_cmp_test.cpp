// Comparison and CASE result types: the table refinements, the parameters
// they read, the precision rules and every refusal.
#include "dta/ntype_cmp.h"

#include <gtest/gtest.h>

#include "dta/ntype_match.h"
#include "dta/ntype_name.h"
#include "support/test_host.h"

using testsupport::TestHost;

namespace {

// Feeds pairs of type descriptors to ntype_of_cmp and ntype_of_case and checks the return code,
// type, length and precision that come back. The fixture's cmp and kase wrap the two calls and
// fold the outcome into a Got, which is compared with a table row or a literal. Parameters are set
// on the fixture's host and stay set until the test changes them, so the order of lines inside a
// test matters. The closing tests call the digit helpers directly and read single cells of the two
// type maps.
ntype nt(udint2 type, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  return t;
}

const ntype INT = nt(7, 4), BIG = nt(8, 8), VC10 = nt(2, 10), NUL = nt(29), TEXT = nt(19);
// One code can cover several kinds, told apart by length and precision. BFILE has the VARCHAR code
// 2 with length 512 and precision 6. JSONB, JSON, the vectors and a plain BLOB share code 12. A
// vector keeps its format in the high byte of prec, so 0x0115 is format 1 and 0x0215 format 2.
const ntype BOOL = nt(13, 4), BFILE = nt(2, 512, 6), JSONB = nt(12, 0, 0x4000);
const ntype JSON = nt(12, 0, 0x2000), VEC = nt(12, 3, 0x0115), VEC2 = nt(12, 3, 0x0215);
const ntype TS6 = nt(16, 8, 6), LTZ3 = nt(16, 8, 0x1003), DATE = nt(14, 3);

// For DEC the descriptor's len holds the precision and prec holds the scale.
ntype dec(udint2 p, udint2 s) { return nt(9, p, s); }

struct Got {
  sdint4 rc;
  udint2 type, len, prec;
  // Two failures are equal when their codes match, because the other fields are compared at rc 0
  // only. That is why refusal rows can hold zeros although the helpers start from a marked
  // descriptor.
  bool operator==(const Got &o) const {
    return rc == o.rc && (rc != 0 || (type == o.type && len == o.len && prec == o.prec));
  }
};
// googletest uses this to print a mismatch. The precision is in hex because its digits are packed
// fields, and std::dec puts the stream back for whatever is printed next.
std::ostream &operator<<(std::ostream &os, const Got &g) {
  return os << "rc " << g.rc << " type " << g.type << " len " << g.len << " prec 0x" << std::hex
            << g.prec << std::dec;
}

// googletest builds a new fixture for each TEST_F, so each test starts with its own host.
struct Cmp : ::testing::Test {
  TestHost host;
  Got cmp(const ntype &l, const ntype &r) {
    // The marker 0xEEEE is no expected type, so a call that returns 0 without writing a result
    // fails the comparison.
    ntype out = nt(0xEEEE);
    sdint4 rc = ntype_of_cmp(host.env(), &l, &r, &out);
    return {rc, out.type, out.len, out.prec};
  }
  Got kase(const ntype &a, const ntype &b, sdint4 mode = 0) {
    ntype out = nt(0xEEEE);
    sdint4 rc = ntype_of_case(host.env(), &a, &b, mode, &out);
    return {rc, out.type, out.len, out.prec};
  }
};

struct Row {
  const char *what;
  ntype l, r;
  Got want;
};

TEST_F(Cmp, ComparisonTypes) {
  // DEC(10,2) with DEC(12,5) keeps the larger integer part, max(8, 7) = 8, and the larger scale 5,
  // giving DEC(13,5). DEC(38,30) with DEC(38,0) would need 38 + 30 = 68 digits, so the result
  // falls back to DEC(0,0). Intervals pack the field range, leading digits and fraction into hex
  // digits: 0x0326 with 0x0656 gives 0x0696, the wider range with leading digits raised to 9.
  const Row rows[] = {
      {"INTEGER VARCHAR(10)", INT, VC10, {0, 7, 4, 0}},
      {"DEC(10,2) DEC(12,5)", dec(10, 2), dec(12, 5), {0, 9, 13, 5}},
      {"DEC(38,30) DEC(38,0)", dec(38, 30), dec(38, 0), {0, 9, 0, 0}},
      {"DEC(10,2) INTEGER", dec(10, 2), INT, {0, 9, 0, 0}},
      {"DEC(10,2) DEC", dec(10, 2), dec(0, 0), {0, 9, 0, 0}},
      {"NULL NULL", NUL, NUL, {0, 7, 0, 0}},
      {"NULL VARCHAR(0)", NUL, nt(2, 0), {0, 2, 32767, 0}},
      {"NULL unknown-length VARCHAR", NUL, nt(2, 0, 8), {0, 2, 0, 0}},
      {"NULL BFILE", NUL, BFILE, {0, 2, 512, 0}},
      {"LTZ(3) TIMESTAMP(6)", LTZ3, TS6, {0, 16, 8, 0x1006}},
      {"DATE TIMESTAMP(6)", DATE, TS6, {0, 16, 8, 6}},
      {"two ORA dates", nt(16, 8, 0x2000), nt(16, 8, 0x2003), {0, 16, 8, 0x2003}},
      {"zoned keeps no local bit", nt(23, 10, 6), LTZ3, {0, 23, 10, 6}},
      {"DAY DAY TO SECOND", nt(21, 24, 0x0326), nt(21, 24, 0x0656), {0, 21, 24, 0x696}},
      {"YEAR YEAR TO MONTH", nt(20, 12, 0x0020), nt(20, 12, 0x0120), {0, 20, 12, 0x196}},
      {"interval and VARCHAR", VC10, nt(21, 24, 0x0326), {0, 21, 24, 0x0326}},
      {"VARBINARY(9) BINARY(3)", nt(18, 9), nt(17, 3), {0, 18, 9, 0}},
      {"BLOB BLOB", nt(12), nt(12), {0, 12, 0x8000, 0}},
      {"VECTOR VARCHAR", VEC, VC10, {0, 12, 0x8000, 0x0115}},
      {"VARCHAR VECTOR", VC10, VEC, {0, 12, 0x8000, 0x0115}},
      {"unformatted VECTOR with a formatted one", nt(12, 3, 21), VEC2, {0, 12, 0x8000, 0x0215}},
      {"unknown", nt(54), INT, {0, 54, 0, 0}},
      {"code 4", INT, nt(4), {0, 54, 0, 0}},
      {"fixed character length counts as CHAR", nt(2, 40, 8), INT, {0, 7, 4, 0}},
  };
  for (const Row &r : rows) EXPECT_EQ(cmp(r.l, r.r), r.want) << r.what;
}

TEST_F(Cmp, CharacterLengthsAndFixStorage) {
  // Without the parameter two code 0 operands compare as code 1 with the longer length; with it
  // set to 1 they keep code 0.
  EXPECT_EQ(cmp(nt(0, 5), nt(0, 10)), (Got{0, 1, 10, 0}));
  host.ini.set(INI_CHAR_FIX_STORAGE, 1);
  EXPECT_EQ(cmp(nt(0, 5), nt(0, 10)), (Got{0, 0, 10, 0}));
  EXPECT_EQ(cmp(nt(0, 0), VC10), (Got{0, 2, 32767, 0}));  // unknown length
}

TEST_F(Cmp, CmpAsDecimal) {
  const ntype ch20 = nt(0, 20), ch18 = nt(0, 18);
  EXPECT_EQ(cmp(BIG, ch20), (Got{0, 8, 8, 0}));
  // Value 2 turns a number against a character type into DEC(0,0), whatever the string length
  // here.
  host.ini.set(INI_CMP_AS_DECIMAL, 2);
  EXPECT_EQ(cmp(INT, VC10), (Got{0, 9, 0, 0}));
  EXPECT_EQ(cmp(INT, nt(5, 1)), (Got{0, 7, 4, 0}));  // no character side
  EXPECT_EQ(cmp(INT, INT), (Got{0, 7, 4, 0}));       // same codes
  // Value 1 depends on the operands: BIGINT becomes DEC against CHAR(20) but stays BIGINT against
  // CHAR(18), and INTEGER with VARCHAR(10) stays INTEGER.
  host.ini.set(INI_CMP_AS_DECIMAL, 1);
  EXPECT_EQ(cmp(BIG, ch20), (Got{0, 9, 0, 0}));
  EXPECT_EQ(cmp(BIG, ch18), (Got{0, 8, 8, 0}));
  EXPECT_EQ(cmp(INT, VC10), (Got{0, 7, 4, 0}));
}

TEST_F(Cmp, TextLengthFromClobMaxCalcLen) {
  // The parameter is multiplied by 1024: 32 gives 32768, which still fits the 16-bit length, while
  // larger products are held at 0xFFFF.
  host.ini.set(INI_CLOB_MAX_CALC_LEN, 32);
  EXPECT_EQ(cmp(TEXT, TEXT), (Got{0, 19, 32768, 0}));
  host.ini.set(INI_CLOB_MAX_CALC_LEN, 64);  // 65536 does not fit the length
  EXPECT_EQ(cmp(TEXT, TEXT), (Got{0, 19, 0xFFFF, 0}));
  host.ini.set(INI_CLOB_MAX_CALC_LEN, 20480);  // the default
  EXPECT_EQ(cmp(TEXT, TEXT), (Got{0, 19, 0xFFFF, 0}));
}

TEST_F(Cmp, JsonModes) {
  EXPECT_EQ(cmp(JSONB, JSONB), (Got{0, 12, 0x8000, 0}));  // mode 0: plain BLOBs
  host.ini.set(INI_JSON_MODE, 1);
  // From mode 1 on, the result keeps the JSONB flag and has length 0 instead of 0x8000. JSONB
  // against TEXT is refused in mode 1 and accepted in mode 2.
  EXPECT_EQ(cmp(JSONB, JSONB), (Got{0, 12, 0, 0x4000}));
  EXPECT_EQ(cmp(JSON, TEXT).rc, NTYPE_EC_INCOMPARABLE);
  EXPECT_EQ(cmp(JSONB, TEXT).rc, NTYPE_EC_INCOMPARABLE);
  host.ini.set(INI_JSON_MODE, 2);
  EXPECT_EQ(cmp(JSONB, TEXT), (Got{0, 12, 0, 0x4000}));
}

TEST_F(Cmp, Refusals) {
  // The type, length and precision of these rows are not compared. Code 65535 is the largest the
  // field can hold and must be refused like the other codes without a comparison type.
  const Row rows[] = {
      {"NULL BOOLEAN", NUL, BOOL, {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"NULL class BLOB", nt(12, 0, 5), NUL, {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"BFILE INTEGER", BFILE, INT, {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"VARCHAR BFILE", VC10, BFILE, {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"JSONB VECTOR", JSONB, VEC, {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"RECORD", nt(121), INT, {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"code 30", nt(30), INT, {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"code 65535", INT, nt(65535), {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"DATE INTEGER", DATE, INT, {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"BLOB VARCHAR", nt(12), VC10, {NTYPE_EC_MISMATCH, 0, 0, 0}},
      {"BOOLEAN DATE", BOOL, DATE, {NTYPE_EC_MISMATCH, 0, 0, 0}},
  };
  for (const Row &r : rows) EXPECT_EQ(cmp(r.l, r.r), r.want) << r.what;
  EXPECT_EQ(cmp(BOOL, INT), (Got{0, 7, 4, 0}));  // BOOLEAN is compared by the table
}

TEST_F(Cmp, VectorRankThroughSlot38) {
  const ntype v3 = nt(12, 3, 0x0315);
  EXPECT_EQ(cmp(VEC, v3).prec, 0x0115);  // empty slot: every format alike
  // With the format number as its own rank, 3 beats 1 from either side, so the result no longer
  // depends on operand order. The unary plus turns the lambda into a plain function pointer for
  // the slot.
  host.hook(
      DTA_HOOK_VEC_FMT_RANK, +[](sdint4 f) { return f; });
  EXPECT_EQ(cmp(VEC, v3).prec, 0x0315);
  EXPECT_EQ(cmp(v3, VEC).prec, 0x0315);
  // A negative rank is an error: the call returns it unchanged and records it on the host under
  // the caller's name.
  host.hook(
      DTA_HOOK_VEC_FMT_RANK, +[](sdint4 f) { return f == 3 ? -777 : f; });
  EXPECT_EQ(cmp(VEC, v3).rc, -777);
  EXPECT_EQ(host.top_code(), -777);
  EXPECT_EQ(host.top_loc(), "ntype_of_cmp");
}

TEST_F(Cmp, CaseTypes) {
  // Unlike a comparison, CASE must hold both values. INTEGER with VARCHAR(10) needs 11 characters,
  // the length of -2147483648. For intervals each packed digit is merged on its own: 0x0420 (DAY
  // TO HOUR) with 0x0934 (HOUR TO SECOND) gives 0x0634, that is DAY TO SECOND, max(2, 3) = 3
  // leading digits and max(0, 4) = 4 fraction digits. Two different DEC descriptors give DEC(0,0),
  // while identical ones keep theirs.
  const Row rows[] = {
      {"INTEGER VARCHAR(10)", INT, VC10, {0, 2, 11, 0}},
      {"DAY(2) TO HOUR, HOUR(3) TO SECOND(4)",
       nt(21, 24, 0x0420),
       nt(21, 24, 0x0934),
       {0, 21, 24, 0x634}},
      {"YEAR(2) YEAR(4) TO MONTH", nt(20, 12, 0x0020), nt(20, 12, 0x0140), {0, 20, 12, 0x140}},
      {"DAY(2) DAY(5)", nt(21, 24, 0x0320), nt(21, 24, 0x0350), {0, 21, 24, 0x0350}},
      {"TEXT VARCHAR(10) as stored", TEXT, VC10, {0, 19, 0x8000, 0}},
      {"NULL CHAR(10)", NUL, nt(0, 10), {0, 1, 10, 0}},
      {"CHAR(10) unknown", nt(0, 10), nt(54), {0, 1, 10, 0}},
      {"same descriptor", dec(10, 2), dec(10, 2), {0, 9, 10, 2}},
      {"DEC(10,2) DEC(12,5)", dec(10, 2), dec(12, 5), {0, 9, 0, 0}},
      {"TIME(3) TIME(6)", nt(15, 5, 3), nt(15, 5, 6), {0, 15, 5, 6}},
      {"LTZ(3) TIMESTAMP(6)", LTZ3, TS6, {0, 16, 8, 0x1006}},
      {"ORA date with LTZ(3)", nt(16, 8, 0x2006), LTZ3, {0, 16, 8, 0x2006}},
      {"BINARY(3) VARBINARY(9)", nt(17, 3), nt(18, 9), {0, 18, 9, 0}},
      {"CHAR(3) CHAR(5)", nt(0, 3), nt(0, 5), {0, 0, 5, 0}},
      {"CHAR unknown VARCHAR", nt(0, 0), nt(1, 5), {0, 0, 0, 0}},
  };
  for (const Row &r : rows) EXPECT_EQ(kase(r.l, r.r), r.want) << r.what;
}

TEST_F(Cmp, CaseModeOneTurnsCharIntoVarchar) {
  EXPECT_EQ(kase(nt(0, 3), nt(0, 5), 1), (Got{0, 2, 5, 0}));
  // Compatible mode 1 cancels the effect of mode 1 on two CHAR operands, so the result is CHAR
  // again.
  global_dta_var.compatible_mode = 1;
  EXPECT_EQ(kase(nt(0, 3), nt(0, 5), 1), (Got{0, 0, 5, 0}));
  EXPECT_EQ(kase(nt(0, 3), INT, 1), (Got{0, 2, 11, 0}));  // b is not CHAR
}

TEST_F(Cmp, CaseRefusals) {
  // Code 300 with itself succeeds and takes the left length 1, so equal codes are settled without
  // a table entry. BOOLEAN with INTEGER is refused here although a comparison accepts the pair.
  const Row rows[] = {
      {"DATE INTEGER", DATE, INT, {NTYPE_EC_INVALID_TYPE, 0, 0, 0}},
      {"BLOB VARCHAR", nt(12), VC10, {NTYPE_EC_INVALID_TYPE, 0, 0, 0}},
      {"RECORD INTEGER", nt(121), INT, {NTYPE_EC_INVALID_TYPE, 0, 0, 0}},
      {"code 300 with itself", nt(300, 1), nt(300, 2), {0, 300, 1, 0}},
      {"BOOLEAN INTEGER", BOOL, INT, {NTYPE_EC_INVALID_TYPE, 0, 0, 0}},
  };
  for (const Row &r : rows) EXPECT_EQ(kase(r.l, r.r), r.want) << r.what;
  // Called directly because Got ignores the descriptor on failure. The output starts as code 0, so
  // reading 29 proves that a refused CASE writes the NULL type.
  ntype out{};
  ntype d = nt(12), n = nt(121);
  EXPECT_EQ(ntype_of_case(host.env(), &d, &n, 0, &out), NTYPE_EC_INVALID_TYPE);
  EXPECT_EQ(out.type, 29);
}

TEST_F(Cmp, DigitCompareNarrowing) {
  const ntype col = nt(7, 4, 0);
  ntype out = nt(0xEEEE);
  sdint4 moved = 0;
  udint2 right = 8;
  // An INTEGER column against code 8 keeps the column's type, and the flag reports the change. In
  // the opposite case, a BIGINT column against code 7, output and flag stay as they were.
  ntype_of_digit_cmp(&col, &right, &out, &moved);
  EXPECT_EQ(out.type, 7);
  EXPECT_EQ(out.len, 4);
  EXPECT_EQ(moved, 1);
  const ntype bigcol = BIG;
  out = nt(0xEEEE);
  moved = 0;
  right = 7;
  EXPECT_EQ(ntype_of_digit_cmp(&bigcol, &right, &out, &moved), 0);
  EXPECT_EQ(out.type, 0xEEEE);
  EXPECT_EQ(moved, 0);
  right = 300;  // beyond the table: nothing read, nothing changed
  EXPECT_EQ(ntype_of_digit_cmp(&col, &right, &out, nullptr), 0);
  EXPECT_EQ(out.type, 0xEEEE);
  // The check depends on direction: 14 to 26 needs a cast, 26 to 14 does not.
  EXPECT_EQ(ntype_digit_need_cast3(14, 26), 1);
  EXPECT_EQ(ntype_digit_need_cast3(26, 14), 0);
  EXPECT_EQ(ntype_digit_need_cast3(9, 24), 0);
  EXPECT_EQ(ntype_digit_need_cast3(24, 9), 0);
  EXPECT_EQ(ntype_digit_need_cast3(10, 24), 0);
  EXPECT_EQ(ntype_digit_need_cast3(24, 10), 0);
  EXPECT_EQ(ntype_digit_need_cast3(7, 24), 1);
  EXPECT_EQ(ntype_digit_need_cast3(29, 29), 0);
}

TEST_F(Cmp, TableCellsThatCarryMeaning) {
  EXPECT_EQ(ntype_cmp_map[1][17], 18);  // the one asymmetric row of the CHAR codes
  EXPECT_EQ(ntype_cmp_map[0][17], 17);
  EXPECT_EQ(ntype_cmp_map[7][28], 28);
  EXPECT_EQ(ntype_cmp_map[5][13], 5);
  EXPECT_EQ(ntype_cmp_map[15][22], 22);
  EXPECT_EQ(dtype_case_map[19][22], 29);
  EXPECT_EQ(dtype_case_map[22][26], 27);
  EXPECT_EQ(dtype_case_map[17][9], 18);
  // Walks the diagonal for the codes below 29; in these cells 29 stands for no common type.
  for (int c = 0; c < 29; c++) {
    // LOBs have no table type (step rules decide); the scaled DEC codes compare as DEC.
    const sdint4 want = c == 12 || c == 19 ? 29 : c == 24 || c == 25 ? 9 : c;
    EXPECT_EQ(ntype_cmp_map[c][c], want) << c;
  }
}

}  // namespace
