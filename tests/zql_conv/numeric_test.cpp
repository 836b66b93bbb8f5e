// Database values into the NUMERIC structure: the cases that carry the
// rules, the n-row forms, and the reference vectors of tools/convvec.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "batch_fixture.h"
#include "zql/src/conv/zql_conv_cells.h"

using namespace convtest;

namespace {

// Short names for the two return codes that most cases expect; other refusals are spelled out
// where they occur.
constexpr sdint4 OK = EC_ZQL_SUCCESS, FAIL = EC_ZQL_CONVERT_FAILURE;
constexpr sdint2 kNum = RAZA_C_NUMERIC;

// The terminating zero is left out, so the converter gets exactly the characters of the literal.
std::vector<udbyte> txt(const char *s) { return bytes_of(s, strlen(s)); }

// The magnitude as decimal text.
std::string mag(const raza_numeric_struct &n) {
  // 128 bits are needed because val holds 16 bytes.
  unsigned __int128 m = 0;
  // val is stored low byte first, so the loop starts at the top byte: 0x30 in val[1] and 0x39 in
  // val[0] give 0x3039, which is 12345.
  for (int i = 15; i >= 0; --i) m = m << 8 | n.val[i];
  std::string s;
  // The body runs once even for zero, which therefore reads "0" and not an empty string.
  do {
    s.insert(s.begin(), (char)('0' + (int)(m % 10)));
    m /= 10;
  } while (m != 0);
  return s;
}

// What one conversion left behind. After a failed call only rc and the two lengths mean anything;
// n is then just whatever bytes the buffer holds.
struct Num {
  sdint4 rc;
  raza_numeric_struct n;
  slength written, total;
};

// One value into a NUMERIC buffer of exactly 19 bytes.
Num fetch_num(const dtype &t, const std::vector<udbyte> &src) {
  zone_info z = default_ctx();
  // The 0xAB fill and the 77s below are marker values: a field the converter leaves unset shows up
  // as a mismatch instead of passing as a plausible zero.
  std::vector<udbyte> buf(sizeof(raza_numeric_struct), 0xAB);
  udint4 used = 77;
  Num r{0, {}, 77, 77};
  // An empty vector may return a null data(), so an empty source is passed as a valid pointer with
  // length 0.
  r.rc = zql_dtype2ctype(&t, src.empty() ? static_cast<const void *>("") : src.data(),
                         (udint4)src.size(), kNum, buf.data(), (slength)buf.size(), &z, 1, &used,
                         &r.written, &r.total);
  memcpy(&r.n, buf.data(), sizeof r.n);
  return r;
}

TEST(NumericCells, Cases) {
  // sign is 1 for zero and above and 0 for negative values, and a negative value cut to zero keeps
  // it: FLOAT -0.5 expects sign 0 with magnitude "0". Precision and scale of a DEC follow the
  // value, not the column: 123.45 gives 5 and 2, and 0 gives 1 and 0 though the column has scale
  // 2. Text and floating sources expect precision 38 and scale 0. Failing cases carry a null
  // magnitude.
  struct Case {
    const char *what;
    dtype t;
    std::vector<udbyte> src;
    sdint4 rc;
    int prec, scale, sign;
    const char *magnitude;
  } cases[] = {
      {"TINYINT -5", col(DT_TINYINT), le((sdbyte)-5), OK, 3, 0, 0, "5"},
      {"BIT 7", col(DT_BIT), {7}, OK, 1, 0, 1, "1"},
      {"SMALLINT 32767", col(DT_SMALLINT), le((sdint2)32767), OK, 5, 0, 1, "32767"},
      {"INT -2^31", col(DT_INT), le((sdint4)INT32_MIN), OK, 10, 0, 0, "2147483648"},
      {"BIGINT -2^63", col(DT_BIGINT), le((sdint8)INT64_MIN), OK, 19, 0, 0, "9223372036854775808"},
      {"DEC 123.45", col(DT_DEC, 10, 2), dec_rec("123.45"), OK, 5, 2, 1, "12345"},
      {"DEC -0.05", col(DT_DEC, 10, 2), dec_rec("-0.05"), OK, 3, 2, 0, "5"},
      {"DEC 0", col(DT_DEC, 10, 2), dec_rec("0"), OK, 1, 0, 1, "0"},
      {"DEC 1E30", col(DT_DEC, 38, 0), dec_rec("1E30"), OK, 31, 0, 1,
       "1000000000000000000000000000000"},
      {"DEC of 38 nines", col(DT_DEC, 38, 0), dec_rec("99999999999999999999999999999999999999"), OK,
       38, 0, 1, "99999999999999999999999999999999999999"},
      {"DEC of 39 digits", col(DT_DEC, 38, 0), dec_rec("1E38"), FAIL, 0, 0, 0, nullptr},
      {"DEC malformed", col(DT_DEC, 10, 2), {0xC1, 0xF0}, FAIL, 0, 0, 0, nullptr},
      {"text -12.7 truncates", col(DT_VARCHAR, 20), txt("-12.7"), OK, 38, 0, 0, "12"},
      {"text 12.7abc stops at the point", col(DT_VARCHAR, 20), txt("12.7abc"), OK, 38, 0, 1, "12"},
      {"text 1e5", col(DT_VARCHAR, 20), txt("1e5"), FAIL, 0, 0, 0, nullptr},
      {"text of 39 nines", col(DT_VARCHAR, 50), txt("999999999999999999999999999999999999999"),
       FAIL, 0, 0, 0, nullptr},
      {"text of 38 nines", col(DT_VARCHAR, 50), txt("99999999999999999999999999999999999999"), OK,
       38, 0, 1, "99999999999999999999999999999999999999"},
      {"text 3,5", col(DT_VARCHAR, 20), txt("3,5"), FAIL, 0, 0, 0, nullptr},
      {"DOUBLE 123.75", col(DT_DOUBLE), le(123.75), OK, 38, 0, 1, "123"},
      {"DOUBLE NaN", col(DT_DOUBLE), le(std::nan("")), FAIL, 0, 0, 0, nullptr},
      {"DOUBLE -inf", col(DT_DOUBLE), le(-HUGE_VAL), FAIL, 0, 0, 0, nullptr},
      // Beyond the plain range of the older text form: no exponent, no lead digit.
      {"DOUBLE 1.5e20", col(DT_DOUBLE), le(1.5e20), OK, 38, 0, 1, "150000000000000000000"},
      {"DOUBLE 1e-5", col(DT_DOUBLE), le(1e-5), OK, 38, 0, 1, "0"},
      {"DOUBLE 1e40", col(DT_DOUBLE), le(1e40), FAIL, 0, 0, 0, nullptr},
      {"FLOAT 123456789 at 8 digits", col(DT_FLOAT), le(123456789.0f), OK, 38, 0, 1, "123456790"},
      {"FLOAT -0.5", col(DT_FLOAT), le(-0.5f), OK, 38, 0, 0, "0"},
      {"INTERVAL MONTH 27", iv_col(DT_INTERVAL_YM, ITV_KIND_MONTH), ym_rec(2, 27), OK, 10, 0, 1,
       "27"},
      {"INTERVAL SECOND drops the microseconds", iv_col(DT_INTERVAL_DT, ITV_KIND_SECOND),
       dt_rec(0, 0, 0, -42, -5), OK, 10, 0, 0, "42"},
      {"INTERVAL YEAR TO MONTH", iv_col(DT_INTERVAL_YM, ITV_KIND_YEAR_TO_MONTH), ym_rec(1, 2),
       EC_ZQL_TYPE_NOT_CONVERTIBLE, 0, 0, 0, nullptr},
      {"INTERVAL DT of a year kind", iv_col(DT_INTERVAL_DT, ITV_KIND_YEAR), dt_rec(1, 0, 0, 0, 0),
       EC_ZQL_ERROR, 0, 0, 0, nullptr},
      {"INT of 3 bytes", col(DT_INT), {1, 2, 3}, FAIL, 0, 0, 0, nullptr},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Num r = fetch_num(k.t, k.src);
    // A wrong code ends the whole test, since the checks below depend on which outcome was
    // expected.
    ASSERT_EQ(r.rc, k.rc);
    if (k.rc != OK) {
      // The lengths started at 77, so zero here means the failing call itself reset them.
      EXPECT_EQ(r.written, 0);
      EXPECT_EQ(r.total, 0);
      // Must skip the rest: magnitude is null for these cases and cannot be compared with a
      // string.
      continue;
    }
    EXPECT_EQ(r.n.precision, k.prec);
    EXPECT_EQ(r.n.scale, k.scale);
    EXPECT_EQ(r.n.sign, k.sign);
    EXPECT_EQ(mag(r.n), k.magnitude);
    EXPECT_EQ(r.written, 19);
    EXPECT_EQ(r.total, 19);
  }
  // DEC 123.45: the bytes 39 30 then zeros.
  Num r = fetch_num(col(DT_DEC, 10, 2), dec_rec("123.45"));
  // Checks the byte order directly, without going through mag.
  EXPECT_EQ(r.n.val[0], 0x39);
  EXPECT_EQ(r.n.val[1], 0x30);
  for (int i = 2; i < 16; ++i) EXPECT_EQ(r.n.val[i], 0);
}

TEST(NumericCells, Buffer) {
  // One byte short of the structure: the call is refused and the 0xAB fill stays in place.
  fetched f = fetch(col(DT_INT), le((sdint4)5), kNum, nullptr, 18);
  EXPECT_EQ(f.rc, EC_ZQL_BUF_NOT_ENOUGH);
  EXPECT_EQ(f.out[0], 0xAB);
  zone_info z = default_ctx();
  std::vector<udbyte> v = le((sdint4)5);
  slength written = 9, total = 9;
  udint4 used = 9;
  dtype intc = col(DT_INT);
  // With no buffer at all the code is the truncation one, not BUF_NOT_ENOUGH, and total still
  // reports the 19 bytes needed.
  EXPECT_EQ(zql_dtype2ctype(&intc, v.data(), 4, kNum, nullptr, 0, &z, 1, &used, &written, &total),
            EC_ZQL_STR_TRUNC);
  EXPECT_EQ(total, 19);
}

TEST(NumericRows, MiddleRowAndCallRefusals) {
  zone_info z = default_ctx();
  Rows<xdec> r({xdec{}, xdec{}, xdec{}}, 19);
  xdec_from_char(&r.values[0], "123.45", 6);
  r.values[1].len = 0;  // not a decimal
  xdec_from_char(&r.values[2], "-0.5", 4);
  dtype d = col(DT_DEC, 10, 2);
  // A row that fails does not fail the call; it shows only in its status and its diagnostic
  // record.
  ASSERT_EQ(r.fetch(d, kNum, &z), OK);
  EXPECT_EQ(r.status, (std::vector<sdint2>{0, 5, 0}));
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 1)->code, FAIL);
  // Rows are reported from 101 here, so index 1 is row 102.
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 1)->row, 102);
  // The row after the failed one is still converted. -0.5 has magnitude 5 at scale 1, and
  // precision 2 counts the zero before the point, as -0.05 gives 3.
  raza_numeric_struct n = r.out<raza_numeric_struct>(2);
  EXPECT_EQ(n.precision, 2);
  EXPECT_EQ(n.scale, 1);
  EXPECT_EQ(n.sign, 0);
  EXPECT_EQ(mag(n), "5");
  EXPECT_EQ(r.oct[0], 19);
  EXPECT_EQ(r.wlen[2], 19);
  // The used length is that of the source element, not of the 19 bytes written.
  EXPECT_EQ(r.used[2], (sdint4)sizeof(xdec));
  EXPECT_EQ(r.guard(), 0xAB);
  // The DEC cell also serves BINARY targets: the same 19 bytes.
  Rows<xdec> b({r.values[0]}, 19);
  ASSERT_EQ(b.fetch(d, RAZA_C_BINARY, &z), OK);
  EXPECT_EQ(mag(b.out<raza_numeric_struct>(0)), "12345");
  // An element below 19 bytes refuses the call.
  Rows<xdec> s({r.values[0]}, 16);
  // Unlike a bad row, this comes back as the call's own code, with no element written.
  EXPECT_EQ(s.fetch(d, kNum, &z), EC_ZQL_BUF_NOT_ENOUGH);
  EXPECT_EQ(s.buf[0], 0xAB);
  // A day-time kind of more fields refuses the call.
  Rows<interval_dt> iv({interval_dt{1, 2, 0, 0, 0, 0}}, 19);
  EXPECT_EQ(iv.fetch(iv_col(DT_INTERVAL_DT, ITV_KIND_DAY_TO_HOUR), kNum, &z),
            EC_ZQL_TYPE_NOT_CONVERTIBLE);
  // The status stays 0 because the refusal is not charged to a row.
  EXPECT_EQ(iv.status[0], 0);
  // The 32-bit group takes the precision of the column's type.
  Rows<sdint4> sm({-7}, 19);
  ASSERT_EQ(sm.fetch(col(DT_SMALLINT, 2), kNum, &z), OK);
  // The values arrive as 32-bit integers, yet SMALLINT gives 5 where INT would give 10.
  EXPECT_EQ(sm.out<raza_numeric_struct>(0).precision, 5);
  EXPECT_EQ(sm.out<raza_numeric_struct>(0).sign, 0);
  // Text rows: the stored bytes, cut at the point.
  Texts tx;
  tx.add("12.9", 3);
  tx.add("x");
  Rows<colstr> t(tx.rows, 19);
  ASSERT_EQ(t.fetch(col(DT_VARCHAR, 10), kNum, &z), OK);
  EXPECT_EQ(mag(t.out<raza_numeric_struct>(0)), "12");
  // Four characters of "12.9" plus the 3 passed to add make 7.
  EXPECT_EQ(t.used[0], 7);
  EXPECT_EQ(t.status[1], 5);
}

// ---- reference vectors ----

TEST(NumericVectors, MatchTheReference) {
  const std::vector<convtest::vector_row> rows = convtest::vector_rows("numeric.tsv");
  ASSERT_FALSE(rows.empty());
  int n = 0;
  for (const convtest::vector_row &row : rows) {
    const std::string &line = row.line;
    const std::vector<std::string> &f = row.f;
    // Failing vectors need all seven fields too: source kind, value, code, precision, scale, sign
    // and magnitude.
    ASSERT_EQ(f.size(), 7u) << line;
    SCOPED_TRACE(line);
    std::vector<udbyte> src;
    dtype t;
    if (f[0] == "dec") {
      src = dec_rec(f[1].c_str());
      // A decimal text that yields no record stops the test here, before it could be mistaken for
      // a conversion failure.
      ASSERT_FALSE(src.empty());
      t = col(DT_DEC, 38, 10);
    } else if (f[0] == "chr") {
      src = txt(f[1].c_str());
      t = col(DT_VARCHAR, 100);
    } else {
      // Any kind other than dec and chr is read as a double.
      src = le(std::strtod(f[1].c_str(), nullptr));
      t = col(DT_DOUBLE);
    }
    Num r = fetch_num(t, src);
    ASSERT_EQ(r.rc, std::stoi(f[2]));
    // Counts vectors that are expected to fail as well, once their code has matched.
    ++n;
    if (r.rc != OK) continue;
    EXPECT_EQ(r.n.precision, std::stoi(f[3]));
    EXPECT_EQ(r.n.scale, std::stoi(f[4]));
    EXPECT_EQ(r.n.sign, std::stoi(f[5]));
    EXPECT_EQ(mag(r.n), f[6]);
  }
  // Keeps a cut-down vector file from passing unnoticed.
  EXPECT_GT(n, 1000);
}

}  // namespace
