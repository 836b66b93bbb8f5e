// Binary, LOB and rowid cells: application bytes and hex text into BINARY,
// VARBINARY and BLOB, rowids in both forms, every database value into C
// BINARY one value at a time and for the rows of a batch, each pair with
// its length, truncation and refusal codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "calc/kxtime.h"
#include "conv_test_util.h"
#include "tests/support/hex.h"
#include "zql/src/conv/zql_conv_cells.h"

namespace {

using namespace convtest;
using testsupport::from_hex;
using testsupport::hex;

// CUT is a warning that still delivers a prefix of the value, while LONG refuses to store a value
// longer than its column. The checks below compare output after CUT but not after LONG.
constexpr sdint4 OK = EC_ZQL_SUCCESS, CUT = EC_ZQL_STR_TRUNC, LONG = EC_ZQL_STR_TRUNC_ERROR,
                 FAIL = EC_ZQL_CONVERT_FAILURE, BADRD = EC_ZQL_INVALID_CONVERT_STR,
                 SMALL = EC_ZQL_BUF_NOT_ENOUGH, BADHEX = EC_ZQL_INVALID_HEX,
                 OLDRD = EC_ZQL_ROWID_VERSION_MISMATCH;

// The old rowid layout the tests use: 48 row bits, no site bits.
zone_info level(sdint4 protocol) {
  // With these settings the old form of a rowid is page group << 48 | row. The limit of 1000 lets
  // page group 5 through and makes 5000 a refusal in the cases below.
  zone_info z = default_ctx();
  z.protocol_level = protocol;
  z.rowid_hpno_shift = 48;
  z.rowid_epno_bits = 0;
  z.rowid_max_hpno = 1000;
  z.rowid_max_epno = 0;
  return z;
}

// Gives the 12-byte binary form, whose parts are big-endian: 2 bytes of ep, 4 of hp and 6 of row,
// so row has less room there than its 64-bit parameter suggests.
std::vector<udbyte> rowid(udint2 ep, udint4 hp, sdint8 row) {
  kxrd r{ep, hp, row};
  udbyte b[KXRD_BIN_LEN];
  kxrd_to_bin(&r, b);
  return bytes_of(b, sizeof b);
}

// The length check is an EXPECT because gtest's fatal assertions return without a value and cannot
// be used in a function that returns a string. bin must hold KXRD_BIN_LEN bytes, since its own
// size is not looked at.
std::string rowid_text(const std::vector<udbyte> &bin) {
  char t[KXRD_TEXT_LEN + 1] = {};
  EXPECT_EQ(kxrd_base64_from_kxrd_bin(bin.data(), KXRD_BIN_LEN, t, KXRD_TEXT_LEN), KXRD_TEXT_LEN);
  return std::string(t, KXRD_TEXT_LEN);
}

TEST(ConvLob, EveryNamedCellIsBuilt) {
  // The names are gathered over the three tables first. A set is enough, because one cell may
  // serve several positions and only its presence matters.
  std::set<std::string> named;
  for (int table = 0; table < 3; ++table)
    for (int c = 0; c < ZQL_CONV_N_CTYPE; ++c)
      for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t)
        if (zql_conv_cell_name(table, c, t)) named.insert(zql_conv_cell_name(table, c, t));
  // This direction catches a cell in the LOB family whose name no table holds. The loops after it
  // go the other way, from a named position to a cell that is really built.
  for (sdint4 k = 0; k < zql_conv_lob_n_cells; ++k)
    EXPECT_TRUE(named.count(zql_conv_lob_cells[k].name)) << zql_conv_lob_cells[k].name;
  // Every C BINARY target the tables name, and BINARY, VARBINARY, BLOB and
  // ROWID from every C type that has a cell, but objects.
  for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t) {
    // Client types 24 to 27 are the object types, which this family does not serve.
    if (t >= 24 && t <= 27) continue;
    if (zql_conv_cell_name(ZQL_CONV_D2C, RAZA_C_BINARY, t) && t != 12) {
      EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_D2C, RAZA_C_BINARY, t), 1) << t;
    }
  }
  // The C types from 31 up are left out here for the same reason as the object columns above. A
  // position without a name is skipped, since an empty cell has nothing to build.
  for (int c = 0; c < ZQL_CONV_N_CTYPE; ++c)
    for (int t : {12, 17, 18, 28})
      if (c < 31 && zql_conv_cell_name(ZQL_CONV_C2D, c, t)) {
        EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_C2D, c, t), 1) << zql_conv_cell_name(0, c, t);
      }
}

// ---- application values ----

struct put_case {
  const char *what;
  sdint2 c_type;
  dtype t;
  // Passed with its exact size, so text sources carry no terminating NUL.
  std::vector<udbyte> src;
  // Chooses the rowid form: from level 9 on 12 bytes are stored, below it the 8-byte old form.
  sdint4 protocol;
  // The capacity told to the conversion. The real buffer has 64 bytes whatever this says.
  ulength cap;
  sdint4 rc;
  // Compared only when rc is OK, so refused cases leave it empty.
  std::string stored;  // hex of the bytes written
};

TEST(ConvLob, IntoBinaryBlobAndRowid) {
  auto b = [](const char *h) { return from_hex(h); };
  auto s = [](const std::string &t) { return bytes_of(t.data(), t.size()); };
  // The column length drives both padding and refusal for BINARY and VARBINARY. The BLOB column is
  // declared with length 0, and bytes still go in because no length test applies to it.
  const dtype bin4 = col(DT_BINARY, 4), bin1 = col(DT_BINARY, 1), vbin4 = col(DT_VARBINARY, 4),
              vbin2 = col(DT_VARBINARY, 2), blob = col(DT_BLOB), rd = col(DT_ROWID);
  const std::vector<udbyte> r = rowid(0, 5, 42);
  const std::string text = rowid_text(r);
  // The same rowid as r in the old form: 5 << 48 | 42 is 0x000500000000002A, stored little-endian
  // as 2a00000000000500. Conversions between the two forms can therefore be checked in both
  // directions.
  sdint8 old = (5ll << 48) | 42;
  const std::vector<udbyte> old_le = le(old);
  const std::vector<udbyte> far = rowid(0, 5000, 1);  // beyond the largest page group
  // An odd number of hex digits gets a leading zero: 0x0A1 loses its prefix, 0A1 is read as 00A1
  // and gives 00 a1. A lone 0x keeps its prefix, and x is not a hex digit, so it fails. Integers
  // become rowids by way of the old form: UBIGINT 42 has nothing above bit 48, so at level 9 it is
  // page group 0, row 42. Below level 9 SLONG -1 fills all eight bytes, while ULONG 0xFFFFFFFF
  // leaves the upper four zero.
  const put_case cases[] = {
      {"bytes into BINARY(4) are padded", RAZA_C_BINARY, bin4, b("0102"), 9, 64, OK, "01020000"},
      {"bytes into VARBINARY(4)", RAZA_C_BINARY, vbin4, b("0102"), 9, 64, OK, "0102"},
      {"bytes longer than BINARY(1)", RAZA_C_BINARY, bin1, b("0102"), 9, 64, LONG, ""},
      {"bytes longer than VARBINARY(2)", RAZA_C_BINARY, vbin2, b("010203"), 9, 64, LONG, ""},
      {"bytes into BLOB, no length test", RAZA_C_BINARY, blob, b("010203"), 9, 64, OK, "010203"},
      {"DEFAULT into BLOB is bytes", RAZA_C_DEFAULT, blob, b("ff00"), 9, 64, OK, "ff00"},
      {"odd hex after 0x", RAZA_C_NCHAR, vbin4, s("0x0A1"), 9, 64, OK, "00a1"},
      {"hex into BINARY(4)", RAZA_C_NCHAR, bin4, s("0a1b"), 9, 64, OK, "0a1b0000"},
      {"0x alone is not skipped", RAZA_C_NCHAR, vbin4, s("0x"), 9, 64, FAIL, ""},
      {"not hex", RAZA_C_NCHAR, vbin4, s("zz"), 9, 64, FAIL, ""},
      {"hex longer than the column", RAZA_C_NCHAR, vbin2, s("010203"), 9, 64, LONG, ""},
      {"hex into BLOB", RAZA_C_NCHAR, blob, s("0x0a1b2c"), 9, 64, OK, "0a1b2c"},
      {"odd hex into BLOB", RAZA_C_NCHAR, blob, s("abc"), 9, 64, OK, "0abc"},
      {"hex into a BLOB buffer too small", RAZA_C_NCHAR, blob, s("0a1b2c"), 9, 2, FAIL, ""},
      {"bad hex into BLOB", RAZA_C_NCHAR, blob, s("0g"), 9, 64, FAIL, ""},
      {"rowid text at level 9", RAZA_C_NCHAR, rd, s(text), 9, 64, OK, hex(r)},
      {"rowid text of 17 characters", RAZA_C_NCHAR, rd, s(text.substr(1)), 9, 64, BADRD, ""},
      {"rowid text of 18 non-rowid characters", RAZA_C_NCHAR, rd, s(std::string(18, '*')), 9, 64,
       BADRD, ""},
      {"rowid text below level 9: the old form", RAZA_C_NCHAR, rd, s(text), 8, 64, OK, hex(old_le)},
      {"12 bytes at level 9", RAZA_C_BINARY, rd, r, 9, 64, OK, hex(r)},
      {"12 bytes below level 9", RAZA_C_BINARY, rd, r, 8, 64, OK, hex(old_le)},
      {"a rowid the old form cannot hold", RAZA_C_BINARY, rd, far, 8, 64, OLDRD, ""},
      {"11 bytes", RAZA_C_BINARY, rd, b("0102030405060708090a0b"), 9, 64, BADRD, ""},
      {"SBIGINT widened at level 9", RAZA_C_SBIGINT, rd, old_le, 9, 64, OK, hex(r)},
      {"SLONG below level 9, sign-extended", RAZA_C_SLONG, rd, le<sdint4>(-1), 8, 64, OK,
       "ffffffffffffffff"},
      {"ULONG below level 9, zero-extended", RAZA_C_ULONG, rd, le<udint4>(0xFFFFFFFFu), 8, 64, OK,
       "ffffffff00000000"},
      {"UBIGINT widened at level 9", RAZA_C_UBIGINT, rd, le<udint8>(42), 9, 64, OK,
       hex(rowid(0, 0, 42))},
  };
  for (const put_case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh context for each case, because the protocol level differs from row to row.
    zone_info z = level(c.protocol);
    // The 0xEE fill makes a write past the reported length visible. The longest stored result is
    // 12 bytes, so the byte after it is still inside the vector.
    std::vector<udbyte> out(64, 0xEE);
    // -9 is no length a successful conversion reports, so an output that was left unset does not
    // look like a result.
    slength written = -9, chars = -9, bytes = -9;
    sdint4 rc = zql_ctype2dtype(c.src.data(), (slength)c.src.size(), c.c_type, out.data(), c.cap,
                                &c.t, &z, &written, &chars, &bytes);
    EXPECT_EQ(rc, c.rc);
    if (rc == OK) {
      EXPECT_EQ(hex(out.data(), (size_t)written), c.stored);
      EXPECT_EQ(out[(size_t)written], 0xEE);  // nothing past what it reports
    }
  }
}

TEST(ConvLob, Utf16HexAndRowidText) {
  zone_info z = level(9);
  // The client code page makes the conversion read its text sources as 2-byte units instead of
  // single bytes.
  z.local_code = PG_UTF16;
  // Widens by adding a zero byte after each character, so '0' becomes 30 00. This gives correct
  // little-endian UTF-16 for ASCII only, which is enough for hex digits and rowid text.
  auto u16 = [](const std::string &a) {
    std::vector<udbyte> v;
    for (char ch : a) v.push_back((udbyte)ch), v.push_back(0);
    return v;
  };
  const dtype vbin4 = col(DT_VARBINARY, 4), blob = col(DT_BLOB), rd = col(DT_ROWID);
  udbyte out[32];
  slength w = 0, chars = 0, bytes = 0;
  std::vector<udbyte> src = u16("0x0A1");
  ASSERT_EQ(zql_ctype2dtype(src.data(), (slength)src.size(), RAZA_C_NCHAR, out, sizeof out, &vbin4,
                            &z, &w, &chars, &bytes),
            OK);
  EXPECT_EQ(hex(out, (size_t)w), "00a1");
  ASSERT_EQ(zql_ctype2dtype(src.data(), (slength)src.size(), RAZA_C_NCHAR, out, sizeof out, &blob,
                            &z, &w, &chars, &bytes),
            OK);
  EXPECT_EQ(hex(out, (size_t)w), "00a1");
  // The count includes the 0x prefix and is in characters, not in the 10 bytes of the source.
  EXPECT_EQ(chars, 5);  // the characters converted
  const std::vector<udbyte> r = rowid(0, 5, 42);
  src = u16(rowid_text(r));
  ASSERT_EQ(zql_ctype2dtype(src.data(), (slength)src.size(), RAZA_C_NCHAR, out, sizeof out, &rd, &z,
                            &w, &chars, &bytes),
            OK);
  EXPECT_EQ(hex(out, (size_t)w), hex(r));
  // Two bytes are one UTF-16 character, so 17 of the 18 rowid characters remain and the length
  // rule must refuse them.
  src.resize(src.size() - 2);
  EXPECT_EQ(zql_ctype2dtype(src.data(), (slength)src.size(), RAZA_C_NCHAR, out, sizeof out, &rd, &z,
                            &w, &chars, &bytes),
            BADRD);
}

// ---- database values, one at a time ----

struct get_case {
  const char *what;
  dtype t;
  std::vector<udbyte> src;
  // Capacity of the C buffer. Fixed-size values that do not fit are refused with SMALL, while byte
  // strings are cut to it.
  slength cap;
  sdint4 rc;
  std::string out;  // hex of what was written
  // The length of the whole value before any cut: 5 for the five VARBINARY bytes of which only 3
  // are delivered.
  slength total;
};

// Builds the expected structure. The sign is kept apart from the parts, which are unsigned
// magnitudes, with 1 for negative, so minus three years is iv(1, 1, 3).
raza_interval_struct iv(sdint4 code, sdint2 sign, udint4 a, udint4 b = 0, udint4 c = 0,
                        udint4 d = 0, udint4 e = 0) {
  raza_interval_struct v{};
  v.interval_type = code;
  v.interval_sign = sign;
  // Codes 1, 2 and 7 are YEAR, MONTH and YEAR TO MONTH and use the year_month member. Other codes
  // take a to e as day, hour, minute, second and fraction.
  if (code == 1 || code == 2 || code == 7) {
    v.intval.year_month.year = a;
    v.intval.year_month.month = b;
  } else {
    v.intval.day_second = {a, b, c, d, e};
  }
  return v;
}

TEST(ConvLob, DatabaseValuesIntoCBinary) {
  auto b = [](const char *h) { return from_hex(h); };
  auto s = [](const char *t) { return bytes_of(t, strlen(t)); };
  // Takes the bytes of the whole structure, so unused members have to match as well.
  auto st = [](const auto &v) { return hex(&v, sizeof v); };
  kxtime day;
  kxtime_encode_without_check(&day, 2026, 12, 27, 4, 5, 6, 0, KXTIME_TZ_NONE);
  udbyte date_rec[KXDT2_TZ_LEN];
  // The time of day given above does not show up in the result, since the value is written as a
  // DATE. The call returns the number of bytes it stored.
  const sdint4 date_n = kxtime_write_to_rec4(nullptr, day, DT_DATE, date_rec, 0, 0);
  const std::vector<udbyte> date = bytes_of(date_rec, (size_t)date_n);
  // -123.45 is the integer 12345 with scale 2 and sign 0 for negative. 12345 is 0x3039, so val
  // starts with 39 30, low byte first. The precision is 5, the digits of the value, and not the
  // column's 10.
  raza_numeric_struct num{};
  num.precision = 5;
  num.scale = 2;
  num.sign = 0;
  num.val[0] = 12345 & 0xFF;
  num.val[1] = 12345 >> 8;
  const std::vector<udbyte> r = rowid(1, 2, 3);
  // Fractions go from microseconds to nanoseconds: 5 becomes 5000 and 250000 becomes 250000000.
  // Parts outside the interval's kind are dropped, so HOUR TO MINUTE of 9 days 2:03:04 keeps 2 and
  // 3. YEAR TO MONTH reads its sign from the years, so 0 years and -6 months come out as positive
  // 6, but 2 years and -6 months disagree and fail.
  const get_case cases[] = {
      {"BIGINT into 4 bytes", col(DT_BIGINT), le<sdint8>(42), 4, SMALL, "", 0},
      {"BIGINT into 8 bytes", col(DT_BIGINT), le<sdint8>(42), 8, OK, "2a00000000000000", 8},
      {"INT", col(DT_INT), le<sdint4>(-2), 4, OK, "feffffff", 4},
      {"INT of 3 stored bytes", col(DT_INT), b("010203"), 4, FAIL, "", 0},
      {"SMALLINT", col(DT_SMALLINT), le<sdint2>(0x1234), 2, OK, "3412", 2},
      {"TINYINT", col(DT_TINYINT), b("fe"), 1, OK, "fe", 1},
      {"BIT not 0 is 1", col(DT_BIT), b("05"), 1, OK, "01", 1},
      {"FLOAT", col(DT_FLOAT), le<float>(1.5f), 4, OK, hex(le<float>(1.5f)), 4},
      {"DOUBLE", col(DT_DOUBLE), le<double>(-2.25), 8, OK, hex(le<double>(-2.25)), 8},
      {"DATE into 5 bytes", col(DT_DATE), date, 5, SMALL, "", 0},
      {"DATE into 6 bytes", col(DT_DATE), date, 6, OK, st(raza_date_struct{2026, 12, 27}), 6},
      {"DEC as NUMERIC", col(DT_DEC, 10, 2), dec_rec("-123.45"), 19, OK, st(num), 19},
      {"DEC into 18 bytes", col(DT_DEC, 10, 2), dec_rec("-123.45"), 18, SMALL, "", 0},
      {"ROWID", col(DT_ROWID), r, 12, OK, hex(r), 12},
      {"VARBINARY cut", col(DT_VARBINARY, 8), b("0102030405"), 3, CUT, "010203", 5},
      {"BLOB whole", col(DT_BLOB), b("0102030405"), 8, OK, "0102030405", 5},
      {"VARCHAR as its bytes", col(DT_VARCHAR, 8), s("0a1b"), 8, OK, hex(s("0a1b")), 4},
      {"YEAR", iv_col(DT_INTERVAL_YM, ITV_KIND_YEAR), ym_rec(-3, 0), 28, OK, st(iv(1, 1, 3)), 28},
      {"MONTH", iv_col(DT_INTERVAL_YM, ITV_KIND_MONTH), ym_rec(0, 7), 28, OK, st(iv(2, 0, 0, 7)),
       28},
      {"YEAR TO MONTH takes the years' sign", iv_col(DT_INTERVAL_YM, ITV_KIND_YEAR_TO_MONTH),
       ym_rec(0, -6), 28, OK, st(iv(7, 0, 0, 6)), 28},
      {"YEAR TO MONTH of two signs", iv_col(DT_INTERVAL_YM, ITV_KIND_YEAR_TO_MONTH), ym_rec(2, -6),
       28, FAIL, "", 0},
      {"YEAR into 27 bytes", iv_col(DT_INTERVAL_YM, ITV_KIND_YEAR), ym_rec(1, 0), 27, SMALL, "", 0},
      {"DAY TO SECOND", iv_col(DT_INTERVAL_DT, ITV_KIND_DAY_TO_SECOND), dt_rec(-1, -2, -3, -4, -5),
       28, OK, st(iv(10, 1, 1, 2, 3, 4, 5000)), 28},
      {"HOUR TO MINUTE drops the rest", iv_col(DT_INTERVAL_DT, ITV_KIND_HOUR_TO_MINUTE),
       dt_rec(9, 2, 3, 4, 5), 28, OK, st(iv(11, 0, 0, 2, 3)), 28},
      {"SECOND", iv_col(DT_INTERVAL_DT, ITV_KIND_SECOND), dt_rec(0, 0, 0, 59, 250000), 28, OK,
       st(iv(6, 0, 0, 0, 0, 59, 250000000)), 28},
  };
  for (const get_case &c : cases) {
    SCOPED_TRACE(c.what);
    zone_info z = default_ctx();
    // 40 bytes leave room after the largest capacity, 28, for the guard byte tested at the end of
    // the loop.
    std::vector<udbyte> out(40, 0xEE);
    udint4 used = 0;
    slength written = -9, total = -9;
    sdint4 rc = zql_dtype2ctype(&c.t, c.src.data(), (udint4)c.src.size(), RAZA_C_BINARY, out.data(),
                                c.cap, &z, 1, &used, &written, &total);
    EXPECT_EQ(rc, c.rc);
    // Covers CUT as well as OK, because a truncated value still has bytes and a total length to
    // check.
    if (rc >= 0) {
      EXPECT_EQ(hex(out.data(), (size_t)written), c.out);
      EXPECT_EQ(total, c.total);
      EXPECT_EQ(out[(size_t)c.cap], 0xEE);  // nothing past the capacity
    }
  }
}

TEST(ConvLob, TextAsHexInCompatibleMode) {
  zone_info z = default_ctx();
  z.compat_attr = 1;
  const dtype v = col(DT_VARCHAR, 16);
  // The cell is called directly by its name, so the result shows its own codes without the
  // dispatcher's checks in front.
  const zql_d2c_cell cell = zql_conv_d2c_by_name("zql_dchr2cbin");
  struct {
    const char *text;
    slength cap;
    sdint4 rc;
    const char *out;
    slength total;
  } cases[] = {
      {"0a1b", 8, OK, "0a1b", 2}, {"abc", 8, OK, "0abc", 2},     {"", 8, OK, "", 0},
      {"zz", 8, BADHEX, "", 0},   {"0a1b2c", 2, CUT, "0a1b", 3},
  };
  // The total counts decoded bytes, not digits: 0a1b2c is 3 bytes, of which a capacity of 2
  // delivers 0a1b with a warning. Odd text gets a leading zero, so abc gives 0a bc.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    udbyte out[16];
    udint4 used = 0;
    slength written = -9, total = -9;
    sdint4 rc = cell(c.text, (udint4)strlen(c.text), &v, out, c.cap, &z, &used, &written, &total);
    EXPECT_EQ(rc, c.rc);
    if (rc >= 0) {
      EXPECT_EQ(hex(out, (size_t)written), c.out);
      EXPECT_EQ(total, c.total);
    }
  }
}

// ---- rows of a batch ----

TEST(ConvLobRows, FixedSizeTargets) {
  zone_info z = default_ctx();
  {
    // The second argument is the size of one output element, and nullopt makes a null row. The row
    // after the null must still land in its own element.
    Rows<sdint4> r({7, std::nullopt, -1}, 4);
    ASSERT_EQ(r.fetch(col(DT_INT), RAZA_C_BINARY, &z), OK);
    EXPECT_EQ(r.out<sdint4>(0), 7);
    EXPECT_EQ(r.ind[1], DSQL_NULL_DATA);
    EXPECT_EQ(r.out<sdint4>(2), -1);
    EXPECT_EQ(r.used[0], 4);
    EXPECT_EQ(r.wlen[0], 4);
    // An element shorter than the value refuses the whole call.
    Rows<sdint4> s({7, 8}, 3);
    EXPECT_EQ(s.fetch(col(DT_INT), RAZA_C_BINARY, &z), SMALL);
    // The fill byte is still there, so the refusal comes before a row is stored.
    EXPECT_EQ(s.buf[0], 0xAB);
  }
  {
    // BIT, TINYINT and SMALLINT come as 32-bit integers, cut to their width.
    Rows<sdint4> bit({5, 0}, 1), tiny({0x1FE}, 1), small({0x12345}, 2);
    ASSERT_EQ(bit.fetch(col(DT_BIT), RAZA_C_BINARY, &z), OK);
    // BIT is normalized rather than cut: 5 becomes 01, not its low byte 05.
    EXPECT_EQ(hex(bit.buf.data(), 2), "0100");
    ASSERT_EQ(tiny.fetch(col(DT_TINYINT), RAZA_C_BINARY, &z), OK);
    EXPECT_EQ(tiny.buf[0], 0xFE);
    ASSERT_EQ(small.fetch(col(DT_SMALLINT), RAZA_C_BINARY, &z), OK);
    // 0x12345 keeps its low 16 bits, 0x2345, which are stored low byte first.
    EXPECT_EQ(hex(small.buf.data(), 2), "4523");
    EXPECT_EQ(small.guard(), 0xAB);
  }
  {
    Rows<sdint8> big({42}, 8);
    ASSERT_EQ(big.fetch(col(DT_BIGINT), RAZA_C_BINARY, &z), OK);
    EXPECT_EQ(big.out<sdint8>(0), 42);
    Rows<double> d({-0.5}, 8);
    ASSERT_EQ(d.fetch(col(DT_DOUBLE), RAZA_C_BINARY, &z), OK);
    EXPECT_EQ(d.out<double>(0), -0.5);
  }
  {
    Rows<interval_ym> ym({interval_ym{-2, -3, 0}}, 28);
    ASSERT_EQ(ym.fetch(iv_col(DT_INTERVAL_YM, ITV_KIND_YEAR_TO_MONTH), RAZA_C_BINARY, &z), OK);
    // Both parts are negative, so the result has sign 1 with the magnitudes 2 and 3.
    EXPECT_EQ(hex(ym.at(0), 28), hex(&static_cast<const raza_interval_struct &>(iv(7, 1, 2, 3)),
                                     sizeof(raza_interval_struct)));
    // used counts the batch form of the source, 12 bytes for interval_ym and 24 for interval_dt,
    // not the 28 bytes delivered.
    EXPECT_EQ(ym.used[0], 12);
    Rows<interval_dt> dt({interval_dt{1, 2, 3, 4, 5, 0}}, 28);
    ASSERT_EQ(dt.fetch(iv_col(DT_INTERVAL_DT, ITV_KIND_DAY_TO_MINUTE), RAZA_C_BINARY, &z), OK);
    EXPECT_EQ(dt.out<raza_interval_struct>(0).interval_type, 9);
    EXPECT_EQ(dt.out<raza_interval_struct>(0).intval.day_second.minute, 3u);
    // The source has 4 seconds, which DAY TO MINUTE drops.
    EXPECT_EQ(dt.out<raza_interval_struct>(0).intval.day_second.second, 0u);
    EXPECT_EQ(dt.used[0], 24);
    Rows<interval_dt> short_elem({interval_dt{}}, 27);
    EXPECT_EQ(short_elem.fetch(iv_col(DT_INTERVAL_DT, ITV_KIND_DAY), RAZA_C_BINARY, &z), SMALL);
  }
}

TEST(ConvLobRows, RowidsBytesAndText) {
  zone_info z = default_ctx();
  {
    Rows<kxrd> r({kxrd{1, 2, 3}, kxrd{0x0102, 0x03040506, 0x0708090A0B0Cll}}, 12);
    ASSERT_EQ(r.fetch(col(DT_ROWID), RAZA_C_BINARY, &z), OK);
    EXPECT_EQ(hex(r.at(1), 12), "0102030405060708090a0b0c");  // big-endian parts
    // The batch holds a rowid as a 16-byte structure, while its binary form has 12 bytes.
    EXPECT_EQ(r.used[1], 16);
    EXPECT_EQ(r.wlen[1], 12);
    // An element of 11 bytes fails each row, not the call.
    Rows<kxrd> s({kxrd{1, 2, 3}}, 11);
    ASSERT_EQ(s.fetch(col(DT_ROWID), RAZA_C_BINARY, &z), OK);
    EXPECT_EQ(s.status[0], ZQL_ROW_STATUS_ERROR);
  }
  {
    Texts bin;
    bin.add("\x01\x02\x03\x04\x05");
    bin.add("\x01");
    bin.add(nullptr);
    Rows<colstr> r(bin.rows, 3);
    ASSERT_EQ(r.fetch(col(DT_VARBINARY, 8), RAZA_C_BINARY, &z), OK);
    EXPECT_EQ(hex(r.at(0), 3), "010203");
    EXPECT_EQ(r.status[0], ZQL_ROW_STATUS_WARNING);  // cut: 70004
    // oct gives the full length even though the row was cut, and wlen gives what was stored. A
    // caller needs both to see how much is missing.
    EXPECT_EQ(r.oct[0], 5);
    EXPECT_EQ(r.wlen[0], 3);
    EXPECT_EQ(r.oct[1], 1);
    EXPECT_EQ(r.status[1], 0);
    EXPECT_EQ(r.ind[2], DSQL_NULL_DATA);
  }
  {
    // Text is its bytes and its blanks; in compatible mode 1 it is hex, and
    // a value with blanks is not.
    Texts tx;
    // The second argument adds trailing blanks that are kept as a count beside the bytes, so this
    // value is "ab" and two blanks, 4 characters long.
    tx.add("ab", 2);
    tx.add("0a1b");
    tx.add("0a", 1);
    tx.add("zz");
    Rows<colstr> plain(tx.rows, 3);
    ASSERT_EQ(plain.fetch(col(DT_CHAR, 4), RAZA_C_BINARY, &z), OK);
    // Built with an explicit length because a BINARY target gets no terminating NUL. Of the two
    // blanks only one fits into the 3-byte element.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(plain.at(0)), 3), "ab ");
    EXPECT_EQ(plain.oct[0], 4);
    EXPECT_EQ(plain.status[0], ZQL_ROW_STATUS_WARNING);
    zone_info hex_mode = z;
    hex_mode.compat_attr = 1;
    Rows<colstr> h(tx.rows, 3);
    ASSERT_EQ(h.fetch(col(DT_CHAR, 4), RAZA_C_BINARY, &hex_mode), OK);
    // Status 5 marks a failed row. Rows 0 and 2 fail on their blanks, although the digits of row 2
    // alone would be valid hex, and row 3 fails on its letters.
    EXPECT_EQ(h.status, (std::vector<sdint2>{5, 0, 5, 5}));
    EXPECT_EQ(hex(h.at(1), 2), "0a1b");
    EXPECT_EQ(h.oct[1], 2);
  }
}

}  // namespace
