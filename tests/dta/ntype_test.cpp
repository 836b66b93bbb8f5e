// Type codes and descriptors: the per-code tables, the sizes that depend on
// the descriptor, the predicates and the overflow checks.
#include "dta/ntype.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "dta/dta_var.h"
#include "dta/ini_fake.h"

namespace {

// Fields without a parameter start at zero, including desc, so composite types need their
// description attached before a function that walks it is called.
ntype nt(udint2 type, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  return t;
}

// One row per code of the size tables; text is ntype_get_char_len of a
// descriptor with len 0 and prec 0, dflt the default length (-1: no entry).
struct SizeRow {
  // One row carries the expected answer of seven sources for the same code. Keeping them side by
  // side means that a new type code needs one row here, not an entry in several tests.
  udint2 code;
  // For codes 0 to 29, slots is value in units of 8 bytes, rounded up: 36 bytes for a DEC take 5
  // slots and 20 bytes for a DATE take 3. Codes 52 to 54 do not follow this, so a new row should
  // not be derived from it blindly.
  sdint4 cell, row, value, slots, pop, text, dflt;
};

const SizeRow k_sizes[] = {
    {0, 0, 48, 80, 10, 10, 0, 32767},
    {1, 0, 48, 80, 10, 10, 0, 32767},
    {2, 0, 48, 80, 10, 10, 0, 32767},
    {3, 4, 1, 8, 1, 1, 1, 32767},
    {4, 0, 0, 0, 0, 0, 32767, 32767},
    {5, 4, 1, 8, 1, 1, 4, 1},
    {6, 4, 2, 8, 1, 1, 6, 2},
    {7, 4, 4, 8, 1, 1, 11, 4},
    {8, 8, 8, 16, 2, 2, 20, 8},
    {9, 30, 30, 36, 5, 5, 130, 0},
    {10, 4, 4, 8, 1, 1, 30, 4},
    {11, 8, 8, 16, 2, 2, 50, 8},
    {12, 0, 48, 80, 10, 10, 0, 32767},
    {13, 4, 4, 8, 1, 1, 1, 1},
    {14, 13, 13, 20, 3, 3, 10, 3},
    {15, 13, 13, 20, 3, 3, 15, 5},
    {16, 13, 13, 20, 3, 3, 26, 8},
    {17, 0, 48, 80, 10, 10, 2, 32767},
    {18, 0, 48, 80, 10, 10, 2, 32767},
    {19, 0, 48, 80, 10, 10, 32630, 32767},
    {20, 12, 12, 16, 2, 2, 46, 12},
    {21, 24, 24, 28, 4, 4, 67, 24},
    {22, 13, 13, 20, 3, 3, 22, 7},
    {23, 13, 13, 20, 3, 3, 33, 8},
    {24, 30, 30, 36, 5, 5, 130, 0},
    {25, 30, 30, 36, 5, 5, 130, 0},
    {26, 13, 13, 20, 3, 3, 29, 12},
    {27, 13, 13, 20, 3, 3, 36, 0},
    {28, 16, 12, 24, 3, 3, 18, 0},
    {29, 4, 4, 8, 1, 0, 0, -1},
    {40, 0, 4, 0, 0, 0, 0, -1},
    {41, 0, 4, 0, 0, 0, 0, -1},
    {42, 0, 4, 0, 0, 0, 0, -1},
    {52, 6, 6, 6, 0, 0, 0, -1},
    {53, 32, 0, 32, 0, 0, 0, -1},
    {54, 0, 4, 0, 1, 0, 32767, -1},
    {101, 0, 0, 8, 1, 1, 0, -1},
    {116, 0, 0, 0, 0, 0, 0, -1},
    {117, 0, 0, 8, 1, 1, 0, -1},
    {119, 0, 0, 8, 1, 1, 32767, -1},
    {120, 0, 0, 104, 13, 13, 0, -1},
    {121, 0, 0, 0, 0, 0, 0, -1},
    {122, 0, 0, 0, 0, 0, 0, -1},
    // Codes nothing describes: 0 from every table, nothing read past one.
    {30, 0, 0, 0, 0, 0, 0, -1},
    {55, 0, 0, 0, 0, 0, 0, -1},
    {118, 0, 0, 0, 0, 0, 0, -1},
    {123, 0, 0, 0, 0, 0, 0, -1},
    {1000, 0, 0, 0, 0, 0, 0, -1},
    {65535, 0, 0, 0, 0, 0, 0, -1},
};

// Compares the functions that take a code with those that take a descriptor, so the two forms
// cannot drift apart unnoticed.
TEST(NtypeSizes, EveryTableByCode) {
  for (const SizeRow &r : k_sizes) {
    // The failure messages show only the numbers compared; the trace adds the code they belong to.
    SCOPED_TRACE(r.code);
    // The descriptor has length and precision 0, so the text length for variable types is the
    // smallest one: 0 for VARCHAR and 2 for BINARY. TextLengthOfDescriptors covers real lengths.
    ntype t = nt(r.code);
    EXPECT_EQ(ntype_get_mem_len_low(r.code), r.cell);
    EXPECT_EQ(ntype_get_bdta_len_low(r.code), r.row);
    EXPECT_EQ(ntype_get_bdta_len(&t), r.row);
    EXPECT_EQ(ntype_get_dop_length_by_plsql_type(r.code), r.value);
    EXPECT_EQ(ntype_get_length_low(r.code), r.slots);
    EXPECT_EQ(ntype_get_length(&t), r.slots);
    EXPECT_EQ(ntype_get_pop_size_by_plsql_type(r.code), r.pop);
    EXPECT_EQ(ntype_get_char_len(&t), r.text);
    // Rows with -1 have no place in the default length array and must not index it.
    if (r.dflt >= 0) {
      // Guards the index below: should a row with code 29 or higher be given a default, the test
      // stops here instead of reading beyond the entries that this table covers.
      ASSERT_LT(r.code, 29);
      EXPECT_EQ(ntype_default_len_arr[r.code], r.dflt);
    }
  }
}

// The parameter is wider than a type code. 0x10007 cut to 16 bits would be 7 and give 1, so the 0
// shows that the whole value is compared.
TEST(NtypeSizes, PopSizeComparesTheCodeAsUnsigned32) {
  EXPECT_EQ(ntype_get_pop_size_by_plsql_type(0xFFFFFFFFu), 0);
  EXPECT_EQ(ntype_get_pop_size_by_plsql_type(0x10007u), 0);  // not code 7
  EXPECT_EQ(ntype_get_pop_size_by_plsql_type(7), 1);
}

// The vectors list the codes whose flag is 1. As no code is listed twice, std::count gives exactly
// the 0 or 1 expected, and codes left out are checked to be 0.
TEST(NtypeSizes, FlagTables) {
  const std::vector<int> fixed = {0,  3,  5,  6,  7,  8,  10, 11, 13, 14, 15, 16, 17, 20, 21,
                                  22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 52, 53, 54};
  const std::vector<int> nstr = {0, 1, 2, 12, 17, 18, 19};
  // Runs over the whole table, so extending NTYPE_N_CODES also tests the new entries, which count
  // as 0 until they are listed above.
  for (int c = 0; c < NTYPE_N_CODES; c++) {
    SCOPED_TRACE(c);
    EXPECT_EQ(ntype_represent_fixed_flag_arr[c], std::count(fixed.begin(), fixed.end(), c));
    EXPECT_EQ(ntype_represent_nstr_flag_arr[c], std::count(nstr.begin(), nstr.end(), c));
  }
}

struct WidthCase {
  ntype t;
  sdint4 width;
};

// The width in a record follows one of three patterns: the declared length for CHAR, VARCHAR and
// the binary types, a fixed size for numbers and times, and 32635 for BLOB, TEXT and CLASS. DEC is
// apart from these, with 30 digits giving 21. Codes without a width give 0 even when len is set,
// as the rows with 5, 8, 9 and 32 show.
TEST(NtypeSizes, RecordWidth) {
  const WidthCase cases[] = {
      {nt(NTYPE_CHAR, 10), 10},
      {nt(NTYPE_VARCHAR, 10), 10},
      {nt(NTYPE_VARCHAR2, 9), 9},
      {nt(NTYPE_BINARY, 7), 7},
      {nt(NTYPE_VARBINARY, 300), 300},
      {nt(NTYPE_DEC, 30, 2), 21},
      {nt(NTYPE_BLOB), 32635},
      {nt(NTYPE_TEXT), 32635},
      {nt(NTYPE_CLASS), 32635},
      {nt(NTYPE_DATETIME, 0, 6), 8},
      {nt(NTYPE_DATETIME2, 0, 9), 9},
      {nt(NTYPE_BIT), 1},
      {nt(NTYPE_TINYINT), 1},
      {nt(NTYPE_SMALLINT), 2},
      {nt(NTYPE_INT), 4},
      {nt(NTYPE_BIGINT), 8},
      {nt(NTYPE_REAL), 4},
      {nt(NTYPE_DOUBLE), 8},
      {nt(NTYPE_BOOLEAN), 4},
      {nt(NTYPE_DATE), 3},
      {nt(NTYPE_TIME), 5},
      {nt(NTYPE_INTERVAL_YM), 12},
      {nt(NTYPE_INTERVAL_DT), 24},
      {nt(NTYPE_TIME_TZ), 7},
      {nt(NTYPE_DATETIME_TZ), 10},
      {nt(NTYPE_DEC_INT, 9), 4},
      {nt(NTYPE_DEC_INT64, 18), 8},
      {nt(NTYPE_DATETIME2_TZ), 11},
      {nt(NTYPE_ROWID), 12},
      {nt(NTYPE_NULL), 4},
      {nt(NTYPE_BTR_POINTER), 6},
      {nt(31, 5), 0},
      {nt(33), 0},
      {nt(NTYPE_MVCC, 32), 0},
      {nt(NTYPE_UNKNOWN, 8), 0},
      {nt(NTYPE_NONE), 0},
      {nt(NTYPE_OBJTYPE), 0},
      {nt(NTYPE_ARR), 0},
      {nt(NTYPE_RECORD), 0},
      {nt(30, 9), 0},
      {nt(65535, 9), 0},
  };
  for (const WidthCase &c : cases) {
    SCOPED_TRACE(c.t.type);
    EXPECT_EQ(ntype_get_max_len(&c.t), c.width);
  }
}

// Checks the number of characters needed to print a value. DEC(10, 2) needs 10 + 2 = 12 and a
// FLOAT of 24 needs 24 + 1 = 25. Binary data takes two characters a byte plus two, so 10 bytes
// need 22.
TEST(NtypeSizes, TextLengthOfDescriptors) {
  DtaVarGuard g;
  struct Case {
    ntype t;
    // The cap shows on either side of its edge: 4092 bytes need 2 * 4092 + 2 = 8186, which fits
    // under 8187, while 4093 bytes need 8188 and are cut to 8187. A limit of -1 read as unsigned
    // is 4294967295, so the 202 of the last row passes.
    sdint4 limit;
    sdint4 chars;
  } cases[] = {
      {nt(NTYPE_DEC), 1024, 130},
      {nt(NTYPE_DEC, 10, 2), 1024, 12},
      {nt(NTYPE_DEC, 24, NTYPE_PREC_FLOAT), 1024, 25},
      {nt(NTYPE_DEC_INT, 9, 2), 1024, 11},
      {nt(NTYPE_VARCHAR, 40), 1024, 40},
      {nt(NTYPE_BINARY, 10), 1024, 22},
      {nt(NTYPE_VARBINARY, 10000), 8187, 8187},
      {nt(NTYPE_VARBINARY, 4092), 8187, 8186},
      {nt(NTYPE_VARBINARY, 4093), 8187, 8187},
      // The cap is compared unsigned: a negative limit caps nothing.
      {nt(NTYPE_VARBINARY, 100), -1, 202},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.t.len);
    // Set before the call, since the function takes the cap from the global and not from an
    // argument.
    global_dta_var.str_len_limit = c.limit;
    EXPECT_EQ(ntype_get_char_len(&c.t), c.chars);
  }
}

// Slots of a composite are the sum over its parts, found by walking the description. The scalar at
// the end shows that the same function falls back to the table.
TEST(NtypeSizes, SlotsOfComposites) {
  // The fields are declared last to first, because f1 needs the address of f2 for its link.
  ntype_fld f2{nt(NTYPE_VARCHAR, 20), nullptr, "b"};
  ntype_fld f1{nt(NTYPE_INT), &f2, "a"};
  ntype_rec_desc rec{"r", 2, &f1, 0};
  ntype r = nt(NTYPE_RECORD);
  r.desc = &rec;
  // One slot for the INTEGER and ten for the VARCHAR. The declared length of 20 does not count.
  EXPECT_EQ(ntype_get_length2(&r), 11);

  // A count of 0 with a null list is a valid record and takes no slots.
  ntype_rec_desc empty{"e", 0, nullptr, 0};
  r.desc = &empty;
  EXPECT_EQ(ntype_get_length2(&r), 0);

  ntype_arr_desc arr{};
  arr.elem = nt(NTYPE_BIGINT);
  arr.n_elems = 4;
  ntype s = nt(NTYPE_SARR);
  s.desc = &arr;
  // Four elements of two slots.
  EXPECT_EQ(ntype_get_length2(&s), 8);

  // A static array of records.
  arr.elem = nt(NTYPE_RECORD);
  // Element descriptions nest: the array reaches the fields through the desc of its element type,
  // so it must be set along with the record code.
  arr.elem.desc = &rec;
  r.desc = &rec;
  arr.n_elems = 3;
  // Three records of 11 slots.
  EXPECT_EQ(ntype_get_length2(&s), 33);

  ntype d = nt(NTYPE_DEC);
  EXPECT_EQ(ntype_get_length2(&d), 5);
}

// ---- characters to bytes ----

struct Char2ByteCase {
  // The two settings choose the factor together. It is 4 for charset 1 and 2 for charset 2,
  // whatever length_in_char says. Charset 0 gives 4 with the setting off and 2 with it on.
  sdint4 charset;
  sdint4 length_in_char;
  sdint4 n;
  sdint4 bytes;
};

// Results are capped at 32767, and the cut comes before the product reaches it. With factor 4 the
// limit is 32767 / 4 = 8191: 8190 gives 32760, but 8191 gives 32767 and not 32764. With factor 2
// the same happens at 16383. A negative count also ends at the cap, while 0 stays 0.
TEST(NtypeChar2Byte, FactorAndCutOffs) {
  const Char2ByteCase cases[] = {
      {1, 0, 100, 400}, {1, 0, 8190, 32760}, {1, 0, 8191, 32767},   {1, 0, 40000, 32767},
      {1, 1, 100, 400}, {0, 1, 100, 200},    {0, 1, 16382, 32764},  {0, 1, 16383, 32767},
      {0, 0, 100, 400}, {0, 0, 8191, 32767}, {2, 0, 100, 200},      {2, 1, 16383, 32767},
      {1, 0, 0, 0},     {1, 0, -1, 32767},   {1, 0, 0x8000, 32767}, {1, 0, 70000, 32767},
  };
  for (const Char2ByteCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.charset << "/" << c.length_in_char << "/" << c.n);
    // Created anew for each row, so a row sees only the two values it sets itself.
    IniFake ini;
    ini.set(INI_GLOBAL_CHARSET, c.charset);
    ini.set(INI_LENGTH_IN_CHAR, c.length_in_char);
    EXPECT_EQ(ntype_length_char2byte(nullptr, c.n), c.bytes);
  }
}

// Two charsets are in force at once, 1 for the whole server and 2 for the tenant. With a session
// the tenant value applies and 10 characters take 20 bytes; without one the global value gives 40.
TEST(NtypeChar2Byte, TenantCharsetForASession) {
  IniFake ini;
  ini.multi_tenant();
  ini.set(INI_GLOBAL_CHARSET, 1);
  ini.set_tenant(INI_GLOBAL_CHARSET, 2);
  int session = 0;
  EXPECT_EQ(ntype_length_char2byte(&session, 10), 20);
  EXPECT_EQ(ntype_length_char2byte(nullptr, 10), 40);
}

// ---- builders ----

TEST(NtypeBuild, DescriptorOfATypedValue) {
  // Zero-initialised, so its state is not DOP_STATE_VALUE and it counts as null. A null value
  // still needs a full descriptor, built from the defaults of its code.
  dop_data null_v{};
  dop_data dec{};
  // Without this state the digits set below would be ignored, and the result would have length and
  // precision 0, as in the rows for null values.
  dec.dec.state = DOP_STATE_VALUE;
  dec.dec.v.ndigits = 12;
  dec.dec.v.rscale = 3;
  dop_data ym{};
  ym.ym.state = DOP_STATE_VALUE;
  // For intervals the type of the value goes into prec unchanged: 0x396 here, where a null value
  // gets 0x126.
  ym.ym.v.type = 0x396;
  dop_data ds{};
  ds.ds.state = DOP_STATE_VALUE;
  ds.ds.v.type = 0x926;
  dop_data null8{};
  // A second state that means null. The rows use it with both an interval and a DEC to show that
  // it leads to the same defaults as the zero state.
  null8.state = DOP_STATE_NULL2;

  struct Case {
    udint2 code;
    const dop_data *v;
    // The resulting code can differ from the one asked for: DEC_INT with a value stays 24, but
    // DEC_INT64 without one becomes plain DEC, code 9. Types whose length is not known get 32767.
    udint2 type, len, prec;
  } cases[] = {
      {NTYPE_INTERVAL_DT, &null_v, 21, 24, 0x626},
      {NTYPE_INTERVAL_DT, &ds, 21, 24, 0x926},
      {NTYPE_INTERVAL_YM, &null8, 20, 12, 0x126},
      {NTYPE_INTERVAL_YM, &ym, 20, 12, 0x396},
      {NTYPE_DEC, &dec, 9, 12, 3},
      {NTYPE_DEC_INT, &dec, 24, 12, 3},
      {NTYPE_DEC_INT64, &null_v, 9, 0, 0},
      {NTYPE_DEC, &null8, 9, 0, 0},
      {NTYPE_TIME, &null_v, 15, 5, 0},
      {NTYPE_DATETIME, &null_v, 16, 8, 6},
      {NTYPE_DATETIME2, &null_v, 26, 12, 6},
      {NTYPE_DATETIME_TZ, &null_v, 23, 8, 0},
      {NTYPE_BIT, &null_v, 3, 32767, 0},
      {NTYPE_VARCHAR, &null_v, 2, 32767, 0},
      {NTYPE_ROWID, &null_v, 28, 0, 0},
      {NTYPE_CLASS, &null_v, 119, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    ntype out;
    // Filled with a non-zero pattern so that a field the function fails to set cannot pass as 0.
    // This matters for clen, desc and cls_id, which are expected to be cleared for every code in
    // the table.
    memset(&out, 0xAB, sizeof out);
    ntype_get_data_ntype(c.code, c.v, &out);
    EXPECT_EQ(out.type, c.type);
    EXPECT_EQ(out.len, c.len);
    EXPECT_EQ(out.prec, c.prec);
    EXPECT_EQ(out.clen, 0);
    EXPECT_EQ(out.desc, nullptr);
    EXPECT_EQ(out.cls_id, 0u);
  }
}

// After the plain setters, this follows a type with fixed character length through its change to
// an ordinary VARCHAR.
TEST(NtypeBuild, Setters) {
  ntype t{};
  ntype_set_ntype(&t, NTYPE_VARCHAR);
  ntype_set_len(&t, 40);
  ntype_set_prec(&t, NTYPE_PREC_FIX_CLEN);
  t.clen = 10;
  EXPECT_EQ(t.type, NTYPE_VARCHAR);
  EXPECT_EQ(t.len, 40);
  // The return value tells whether something was changed. The fix clears prec and keeps the byte
  // length of 40.
  EXPECT_EQ(ntype_fix_clen_to_vchar(nullptr, &t), 1);
  EXPECT_EQ(t.type, NTYPE_VARCHAR);
  EXPECT_EQ(t.prec, 0);
  EXPECT_EQ(t.len, 40);
  // prec was cleared by the first call, so the second finds nothing to do; calling it twice does
  // no harm.
  EXPECT_EQ(ntype_fix_clen_to_vchar(nullptr, &t), 0);
  ntype c = nt(NTYPE_CHAR, 8, NTYPE_PREC_CLEN);
  // NTYPE_PREC_CLEN alone does not trigger the change. Once prec is the fixed variant, the same
  // CHAR becomes a VARCHAR.
  EXPECT_EQ(ntype_fix_clen_to_vchar(nullptr, &c), 0);
  EXPECT_EQ(c.type, NTYPE_CHAR);
  c.prec = NTYPE_PREC_FIX_CLEN;
  EXPECT_EQ(ntype_fix_clen_to_vchar(nullptr, &c), 1);
  EXPECT_EQ(c.type, NTYPE_VARCHAR);
}

// ---- predicates ----

using CodePred = sdint4 (*)(udint2);

struct CodePredCase {
  const char *name;
  CodePred fn;
  // The codes for which the predicate must answer 1. Leaving one out is a statement too, as the
  // test expects 0 for it.
  std::vector<int> true_for;
};

// Trying codes 0 to 200 and not just the listed ones also catches a predicate that accepts too
// much. integer and present_by_integer, for example, differ in code 8 alone.
TEST(NtypePredicates, OnCodes) {
  const CodePredCase cases[] = {
      {"integer", ntype_is_integer, {3, 5, 6, 7, 8}},
      {"present_by_integer", ntype_is_present_by_integer, {3, 5, 6, 7}},
      {"digit", ntype_is_digit, {5, 6, 7, 8, 9, 10, 11, 24, 25}},
      {"interval", ntype_is_interval, {20, 21}},
      {"binary", ntype_is_binary, {17, 18}},
      {"time", ntype_is_time, {15, 22}},
      {"date_tz", ntype_is_date_tz, {22, 23, 27}},
      {"define_datetime", ntype_is_define_datetime, {16, 26}},
      {"define_datetime_tz", ntype_is_define_datetime_tz, {23, 27}},
      {"pltype", ntype_is_pltype, {13, 101, 116, 117, 119, 120, 121, 122}},
      {"packable", ntype_is_packable, {1, 2, 7, 8, 9, 11, 14, 17, 18, 24, 25}},
      {"json_path", ntype_can_be_json_path, {0, 1, 2, 29, 54}},
  };
  for (const CodePredCase &c : cases) {
    SCOPED_TRACE(c.name);
    for (int code = 0; code <= 200; code++)
      EXPECT_EQ(c.fn((udint2)code), std::count(c.true_for.begin(), c.true_for.end(), code)) << code;
    // The largest 16-bit code lies far beyond the tables and has to give 0.
    EXPECT_EQ(c.fn(65535), 0);
  }
  // This predicate works by exclusion, so codes that no type uses also give 1. It is kept out of
  // the table above because its list would contain nearly everything.
  for (int code = 0; code <= 200; code++)
    EXPECT_EQ(ntype_is_packable_vertical((udint2)code), code != 12 && code != 19) << code;
}

// Whether a type with time zone counts as a date or time depends on the mode: it does in mode 1
// and not in modes 0 and 2.
TEST(NtypePredicates, DateTimeByCompatibleMode) {
  DtaVarGuard g;
  for (sdint4 mode : {0, 1, 2}) {
    global_dta_var.compatible_mode = mode;
    for (int code = 0; code <= 60; code++) {
      // The expected answers are built from two groups of codes, plain and zoned, because the two
      // predicates combine them differently.
      bool plain = code == 14 || code == 15 || code == 16 || code == 26;
      bool tz = code == 22 || code == 23 || code == 27;
      SCOPED_TRACE(testing::Message() << mode << "/" << code);
      EXPECT_EQ(ntype_is_datetime(nullptr, (udint2)code), plain || (tz && mode == 1));
      // Independent of the mode. DATE, code 14, drops out because it has no fractional digits, and
      // the zoned codes are included.
      EXPECT_EQ(ntype_is_datetime_with_prec(nullptr, (udint2)code), (plain && code != 14) || tz);
    }
  }
}

// Finds types that are still stored under the older codes but ask for more than six digits.
// DATETIME2 with 9 digits gives 0, because the question concerns code 16 only.
TEST(NtypePredicates, FractionalDigitsAboveSix) {
  EXPECT_EQ(ntype_is_dt2_low(NTYPE_DATETIME, 7), 1);
  EXPECT_EQ(ntype_is_dt2_low(NTYPE_DATETIME, 6), 0);
  EXPECT_EQ(ntype_is_dt2_low(NTYPE_DATETIME, 0x1006), 0);  // local zone bit, 6 digits
  // Only the digits are compared, with the zone bit masked out: 0x1009 has 9 digits and passes,
  // while 0x1006 has 6 and fails although the number as a whole is far above 6.
  EXPECT_EQ(ntype_is_dt2_low(NTYPE_DATETIME, 0x1009), 1);
  EXPECT_EQ(ntype_is_dt2_low(NTYPE_DATETIME2, 9), 0);
  EXPECT_EQ(ntype_is_dt2_tz_low(NTYPE_DATETIME_TZ, 9), 1);
  EXPECT_EQ(ntype_is_dt2_tz_low(NTYPE_DATETIME_TZ, 6), 0);
  ntype t = nt(NTYPE_DATETIME, 0, 8);
  EXPECT_EQ(ntype_is_dt2(&t), 1);
  EXPECT_EQ(ntype_is_dt2_tz(&t), 0);
  // The precision of 8 is kept and only the code changes, so the answer of the zoned predicate
  // goes from 0 to 1.
  t.type = NTYPE_DATETIME_TZ;
  EXPECT_EQ(ntype_is_dt2_tz(&t), 1);
}

// Both predicates depend on the order of their arguments, so the loops cover all ordered pairs of
// codes from 0 to 29.
TEST(NtypePredicates, PairsOfCodes) {
  for (int a = 0; a < 30; a++)
    for (int b = 0; b < 30; b++) {
      SCOPED_TRACE(testing::Message() << a << "," << b);
      // True for a first code from 7 to 9 together with a character code from 0 to 2; the swapped
      // pair gives 0.
      EXPECT_EQ(ntype_need_cast2((udint2)a, (udint2)b), b <= 2 && a >= 7 && a <= 9);
      EXPECT_EQ(ntype_param_is_double_to_dec((udint2)a, (udint2)b), a == 9 && (b == 10 || b == 11));
    }
  EXPECT_EQ(ntype_param_can_cvt_double_to_dec(10, 0), 1);
  EXPECT_EQ(ntype_param_can_cvt_double_to_dec(11, 0x100), 1);  // only the low byte counts
  // The low byte is 1 here, so the conversion is refused, whereas 0x100 has a low byte of 0 and is
  // accepted.
  EXPECT_EQ(ntype_param_can_cvt_double_to_dec(11, 1), 0);
  EXPECT_EQ(ntype_param_can_cvt_double_to_dec(9, 0), 0);
}

TEST(NtypePredicates, OracleDate) {
  udint2 ts = NTYPE_DATETIME, date = NTYPE_DATE;
  // The second code comes through a pointer. The answer is 1 for DATE against the timestamp code
  // and 0 when both are DATE or the first is not DATE.
  EXPECT_EQ(ntype_check_date_to_oracle_date(nullptr, NTYPE_DATE, &ts), 1);
  EXPECT_EQ(ntype_check_date_to_oracle_date(nullptr, NTYPE_DATE, &date), 0);
  EXPECT_EQ(ntype_check_date_to_oracle_date(nullptr, NTYPE_DATETIME, &ts), 0);

  struct Case {
    // Both conditions have to hold: mode 2 and a format setting of 1. The other rows break one of
    // them at a time.
    sdint4 mode, fmt, want;
  } cases[] = {{2, 1, 1}, {2, 0, 0}, {0, 1, 0}, {4, 1, 0}};
  for (const Case &c : cases) {
    IniFake ini;
    ini.set(INI_COMPATIBLE_MODE, c.mode);
    ini.set(INI_ORA_DATE_FMT, c.fmt);
    EXPECT_EQ(ntype_check_date_to_oracle_date_for_desc(nullptr, NTYPE_DATE), c.want);
    // A code other than DATE gives 0 even for the row whose settings allow the change.
    EXPECT_EQ(ntype_check_date_to_oracle_date_for_desc(nullptr, NTYPE_DATETIME), 0);
  }
}

// These predicates look at len and prec as well as the code, so the descriptors are chosen to
// differ in one field from a neighbour that gets the other answer.
TEST(NtypePredicates, OnDescriptors) {
  DtaVarGuard g;
  ntype fl = nt(NTYPE_DEC, 24, NTYPE_PREC_FLOAT);
  ntype d00 = nt(NTYPE_DEC);
  ntype d10 = nt(NTYPE_DEC, 10);
  EXPECT_EQ(ntype_is_float_dec(nullptr, &fl), 1);
  EXPECT_EQ(ntype_is_float_dec(nullptr, &d00), 0);
  // Means a DEC with neither precision nor scale. d10 fails through its length and fl through both
  // fields.
  EXPECT_EQ(ntype_is_number_00(&d00), 1);
  EXPECT_EQ(ntype_is_number_00(&d10), 0);
  EXPECT_EQ(ntype_is_number_00(&fl), 0);

  ntype empty = nt(NTYPE_VARCHAR), c1 = nt(NTYPE_CHAR, 1), vc8 = nt(NTYPE_VARCHAR, 0, 8);
  // The first check runs in mode 0, where a VARCHAR of length 0 is an ordinary type. Only after
  // the switch to mode 2 does it count as the empty string.
  global_dta_var.compatible_mode = 0;
  EXPECT_EQ(ntype_is_empty_str(nullptr, &empty), 0);
  global_dta_var.compatible_mode = 2;
  EXPECT_EQ(ntype_is_empty_str(nullptr, &empty), 1);
  EXPECT_EQ(ntype_is_empty_str(nullptr, &c1), 0);
  // The length is 0 here too, but prec is 8, so it is a declared character length and not an empty
  // string.
  EXPECT_EQ(ntype_is_empty_str(nullptr, &vc8), 0);
  EXPECT_EQ(ntype_is_empty_str(nullptr, &d00), 0);

  ntype c7 = nt(NTYPE_VARCHAR, 40, NTYPE_PREC_CLEN);
  EXPECT_EQ(ntype_is_clen(nullptr, &c7), 1);
  EXPECT_EQ(ntype_is_fix_clen(nullptr, &c7), 0);
  // The fixed variant, 8, counts as a character length as well, so ntype_is_clen covers both
  // values and ntype_is_fix_clen only this one.
  EXPECT_EQ(ntype_is_clen(nullptr, &vc8), 1);
  EXPECT_EQ(ntype_is_fix_clen(nullptr, &vc8), 1);
  ntype t8 = nt(NTYPE_TEXT, 0, 8);
  // The code is checked along with prec: the same 8 on a TEXT means nothing to either predicate.
  EXPECT_EQ(ntype_is_clen(nullptr, &t8), 0);
  EXPECT_EQ(ntype_is_fix_clen(nullptr, &t8), 0);
}

// The answer depends on the CHAR_FIX_STORAGE setting: CHAR(501) gives 1 under the values 0 and 2
// but 0 under 1. A VARCHAR(50) gives 0.
TEST(NtypePredicates, Varchar2ByCharFixStorage) {
  struct Case {
    sdint4 fix;
    ntype t;
    sdint4 want;
  } cases[] = {
      {0, nt(NTYPE_CHAR, 500), 0}, {0, nt(NTYPE_CHAR, 501), 1},   {0, nt(NTYPE_CHAR, 7), 0},
      {0, nt(NTYPE_CHAR, 8), 1},   {0, nt(NTYPE_VARCHAR, 50), 0}, {1, nt(NTYPE_CHAR, 501), 0},
      {2, nt(NTYPE_CHAR, 501), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.fix << "/" << c.t.len);
    IniFake ini;
    ini.set(INI_CHAR_FIX_STORAGE, c.fix);
    EXPECT_EQ(ntype_is_varchar2(nullptr, &c.t), c.want);
  }
}

TEST(NtypePredicates, VarcharLengthAdjustAndOutText) {
  ntype v = nt(NTYPE_VARCHAR, 100), bfile = nt(NTYPE_VARCHAR, 512, NTYPE_PREC_BFILE);
  {
    // The block limits the life of the fake settings to the adjustment checks; the second table
    // needs none.
    IniFake ini;
    // Taken before the setting is changed, so it shows the default, in which lengths count bytes
    // and need no adjustment.
    EXPECT_EQ(ntype_varchar_need_adjust_len(nullptr, &v, 0), 0);
    ini.set(INI_LENGTH_IN_CHAR, 1);
    EXPECT_EQ(ntype_varchar_need_adjust_len(nullptr, &v, 0), 1);
    // A BFILE shares the VARCHAR code, but its length of 512 is not a count of characters, so it
    // is left out.
    EXPECT_EQ(ntype_varchar_need_adjust_len(nullptr, &bfile, 0), 0);
    ntype c = nt(NTYPE_CHAR, 100);
    EXPECT_EQ(ntype_varchar_need_adjust_len(nullptr, &c, 0), 0);
  }
  // The limit is a length of 48: VARCHAR(48) qualifies and VARCHAR(47) does not. CHAR and BINARY
  // stay out even at 100, and so does a BFILE at 512.
  struct Case {
    ntype t;
    sdint4 want;
  } cases[] = {
      {nt(NTYPE_VARCHAR2, 48), 1},  {nt(NTYPE_VARCHAR, 48), 1},
      {nt(NTYPE_VARCHAR, 47), 0},   {bfile, 0},
      {nt(NTYPE_VARBINARY, 48), 1}, {nt(NTYPE_BLOB, 100), 1},
      {nt(NTYPE_TEXT, 48), 1},      {nt(NTYPE_CHAR, 100), 0},
      {nt(NTYPE_BINARY, 100), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.t.type << "/" << c.t.len);
    EXPECT_EQ(ntype_can_using_outtext(&c.t), c.want);
  }
}

// The first argument is the wider side: BIGINT covers INTEGER and VARCHAR(20) covers CHAR(10), but
// not the reverse. DEC gives 0 even against itself, so a 0 does not mean that the types differ.
TEST(NtypePredicates, RealCompatible) {
  ntype i4 = nt(NTYPE_INT, 4), i8 = nt(NTYPE_BIGINT, 8), c10 = nt(NTYPE_CHAR, 10),
        v20 = nt(NTYPE_VARCHAR, 20), d = nt(NTYPE_DEC, 10);
  EXPECT_EQ(ntype_is_real_compatible(&i8, &i4), 1);
  EXPECT_EQ(ntype_is_real_compatible(&i4, &i8), 0);
  EXPECT_EQ(ntype_is_real_compatible(&v20, &c10), 1);
  EXPECT_EQ(ntype_is_real_compatible(&c10, &v20), 0);
  EXPECT_EQ(ntype_is_real_compatible(&d, &d), 0);
  EXPECT_EQ(ntype_is_real_compatible(&i8, &c10), 0);
}

// ---- overflow checks ----

TEST(NtypeOverflow, Integers) {
  struct Case {
    // The checks take the widest integer, since the value has to be tested before it is narrowed.
    // The function is part of the row so that the limits of the three widths share one table.
    sdint4 (*fn)(sdint8);
    sdint8 v;
    sdint4 rc;
  } cases[] = {
      {ntype_is_tint_overflow, 127, 0},
      {ntype_is_tint_overflow, -128, 0},
      {ntype_is_tint_overflow, 128, -6102},
      {ntype_is_tint_overflow, -129, -6102},
      {ntype_is_sint_overflow, 32767, 0},
      {ntype_is_sint_overflow, -32768, 0},
      {ntype_is_sint_overflow, 32768, -6102},
      {ntype_is_lint_overflow, 2147483647, 0},
      {ntype_is_lint_overflow, -2147483648LL, 0},
      {ntype_is_lint_overflow, 2147483648LL, -6102},
      {ntype_is_lint_overflow, -2147483649LL, -6102},
      {ntype_is_lint_overflow, 0x100000000LL, -6102},  // low 32 bits are 0
  };
  // The last row is the reason for comparing the full value: 0x100000000 narrowed to 32 bits would
  // be 0 and look harmless.
  for (const Case &c : cases) EXPECT_EQ(c.fn(c.v), c.rc) << c.v;
}

// The limits are tested with neighbouring doubles. 2^63 is too large for a 64-bit integer and the
// next double below it fits, while -2^63 itself fits.
TEST(NtypeOverflow, Floating) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double dmax = std::numeric_limits<double>::max();
  // The largest float converts to double exactly, so it sits right on the limit and must still be
  // accepted.
  const double fmax = std::numeric_limits<float>::max();
  struct Case {
    // NaN depends on the target: the integer check refuses it because no integer can hold it,
    // while the double and float checks let it through. A value too small for a float, such as
    // 1e-50, is not an overflow either.
    sdint4 (*fn)(double);
    double v;
    sdint4 rc;
  } cases[] = {
      {ntype_is_lint64_overflow, std::ldexp(1.0, 63), -6102},
      {ntype_is_lint64_overflow, std::nextafter(std::ldexp(1.0, 63), 0.0), 0},
      {ntype_is_lint64_overflow, -std::ldexp(1.0, 63), 0},
      {ntype_is_lint64_overflow, std::nextafter(-std::ldexp(1.0, 63), -inf), -6102},
      {ntype_is_lint64_overflow, nan, -6102},
      {ntype_is_lint64_overflow, inf, -6102},
      {ntype_is_double_overflow, inf, -6102},
      {ntype_is_double_overflow, -inf, -6102},
      {ntype_is_double_overflow, nan, 0},
      {ntype_is_double_overflow, dmax, 0},
      {ntype_is_double_overflow, -dmax, 0},
      {ntype_is_float_overflow, fmax, 0},
      {ntype_is_float_overflow, -fmax, 0},
      // Just below the midpoint to 2^128 rounds to FLT_MAX; the midpoint to infinity.
      {ntype_is_float_overflow, std::nextafter(0x1.ffffffp127, 0.0), 0},
      {ntype_is_float_overflow, 0x1.ffffffp127, -6102},
      {ntype_is_float_overflow, -0x1.ffffffp127, -6102},
      {ntype_is_float_overflow, 1e39, -6102},
      {ntype_is_float_overflow, dmax, -6102},
      {ntype_is_float_overflow, inf, -6102},
      {ntype_is_float_overflow, nan, 0},
      {ntype_is_float_overflow, 1e-50, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.fn(c.v), c.rc) << c.v;
}

}  // namespace
