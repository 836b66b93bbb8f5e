// Application values into database values against references: the vectors
// of tools/convvec (Python's exact integers and decimal module), text
// conversions against iconv, and a property test over random values and
// buffer lengths for every pair of the numeric, DEC, character, date-time
// and interval columns.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>

#include "conv_test_util.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/zql_handles.h"

using namespace convtest;

namespace {

// The three words are matched exactly before strtod sees the text. The sign of a NaN is not kept,
// so the test below compares NaN results with isnan and not by value.
double parse_real(const std::string &s) {
  if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (s == "inf") return HUGE_VAL;
  if (s == "-inf") return -HUGE_VAL;
  return strtod(s.c_str(), nullptr);
}

// Looked up by the second field of a vector row. DEC is not listed because its name carries
// precision and scale, which the test reads with sscanf. The lookup uses at(), so an unknown name
// throws and fails the test instead of adding a default type.
const std::map<std::string, sdint4> kTypes = {
    {"TINYINT", DT_TINYINT}, {"SMALLINT", DT_SMALLINT}, {"INT", DT_INT},     {"BIGINT", DT_BIGINT},
    {"BIT", DT_BIT},         {"BOOLEAN", DT_BOOLEAN},   {"FLOAT", DT_FLOAT}, {"DOUBLE", DT_DOUBLE}};

// Each row has five fields: the kind of source, the column type, the source value, the expected
// return code and the expected stored value. The row is rebuilt as a C value, converted, and the
// stored bytes are read back in the form of the column type.
TEST(C2dVectors, MatchTheReference) {
  const std::vector<convtest::vector_row> rows = convtest::vector_rows("c2d.tsv");
  // Without rows the loop would not run at all, so the missing data is reported here.
  ASSERT_FALSE(rows.empty());
  int n = 0;
  zone_info z = default_ctx();
  for (const convtest::vector_row &r : rows) {
    const std::string &line = r.line;
    const std::vector<std::string> &f = r.f;
    ASSERT_EQ(f.size(), 5u) << line;
    SCOPED_TRACE(line);
    dtype t;
    int p, s;
    // Two numbers must be read for the row to count as a DEC: "DEC(10,2)" gives p = 10 and s = 2.
    // Otherwise p and s stay unset and are not used.
    if (sscanf(f[1].c_str(), "DEC(%d,%d)", &p, &s) == 2)
      t = col(DT_DEC, p, s);
    else
      t = col(kTypes.at(f[1]));
    std::vector<udbyte> src;
    sdint2 c;
    // Each branch sets the bytes and the C type tag together, since the converter reads src as
    // whatever c says.
    if (f[0] == "dbl") {
      src = le(parse_real(f[2])), c = RAZA_C_DOUBLE;
    } else if (f[0] == "flt") {
      src = le((float)parse_real(f[2])), c = RAZA_C_FLOAT;
    } else if (f[0] == "sb") {
      src = le((sdint8)std::stoll(f[2])), c = RAZA_C_SBIGINT;
    } else if (f[0] == "ub") {
      // Unsigned values need stoull: 18446744073709551615 is beyond the range of stoll.
      src = le((udint8)std::stoull(f[2])), c = RAZA_C_UBIGINT;
    } else {
      src = bytes_of(f[2].data(), f[2].size()), c = RAZA_C_NCHAR;
    }
    // The fill pattern shows whether a failing conversion touched the output: the error branch
    // expects the first byte to be 0xAB still.
    udbyte out[32];
    memset(out, 0xAB, sizeof out);
    slength w = -1, ch = -1, by = -1;
    sdint4 rc =
        zql_ctype2dtype(src.data(), (slength)src.size(), c, out, sizeof out, &t, &z, &w, &ch, &by);
    // A wrong code stops the test, because the branches below decide by rc whether out holds a
    // value.
    ASSERT_EQ(rc, std::stoi(f[3]));
    ++n;
    // Only negative codes are errors. Codes of zero and above, warnings included, go on to the
    // value comparison.
    if (rc < 0) {
      EXPECT_EQ(out[0], 0xAB);
      continue;
    }
    // Comparing vectors checks the length as well: w must equal the size of the reference record,
    // not just match its leading bytes.
    if (t.type == DT_DEC) {
      EXPECT_EQ(bytes_of(out, (size_t)w), dec_rec(f[4].c_str()));
    } else if (t.type == DT_FLOAT || t.type == DT_DOUBLE) {
      double want = parse_real(f[4]), have;
      if (t.type == DT_FLOAT) {
        float x;
        memcpy(&x, out, 4);
        have = x;
      } else {
        memcpy(&have, out, 8);
      }
      // NaN is unequal to itself, so EXPECT_EQ could not succeed for it.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(have));
      } else {
        EXPECT_EQ(have, want);
        // -0.0 equals 0.0 in the comparison above, so a lost sign of zero shows only here.
        EXPECT_EQ(std::signbit(have), std::signbit(want));
      }
    } else {
      // w becomes a copy size next; the starting value -1 would turn into a huge size_t.
      ASSERT_GE(w, 1);
      sdint8 v = 0;
      memcpy(&v, out, (size_t)w);
      // Extends the sign of a short integer. For w = 1 and the byte 0xFE the shift is 56 both
      // ways, which turns 0x00000000000000FE into -2. The left shift is done unsigned, so that no
      // sign bit is shifted out of a signed value.
      if (w < 8) v = (sdint8)((udint8)v << (64 - 8 * w)) >> (64 - 8 * w);
      if (t.type == DT_BIT || t.type == DT_BOOLEAN) v &= 0xFF;
      EXPECT_EQ(v, std::stoll(f[4]));
    }
  }
  // Guards against a vector file that has been cut short but still parses.
  EXPECT_GT(n, 5000);
}

// ---- text conversions against iconv ----

std::string by_iconv(const char *to, const char *from, const std::string &s) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return "<no iconv>";
  // Four output bytes for each input byte cover the pairs used here: a 2-byte UTF-16 unit needs at
  // most three bytes in UTF-8 and four in GB18030.
  std::string out(s.size() * 4 + 8, '\0');
  char *in = const_cast<char *>(s.data()), *o = out.data();
  size_t il = s.size(), ol = out.size();
  // iconv moves both pointers and lowers il and ol as it goes, so ol ends as the unused room and
  // the size of the result is the buffer size less ol.
  size_t r = iconv(cd, &in, &il, &o, &ol);
  iconv_close(cd);
  // Checked after iconv_close, so the descriptor is released on the failing path too. The marker
  // text lets callers tell a refusal from an empty result.
  if (r == (size_t)-1) return "<refused>";
  out.resize(out.size() - ol);
  return out;
}

// Random text of ASCII and the common CJK block, which the code pages and
// iconv map alike.
std::u16string random_text(std::mt19937 &g) {
  std::u16string s;
  // Lengths run from 0 to 39, so empty text is covered as well.
  int n = (int)(g() % 40);
  // About one character in three is from 0x20 to 0x7E, the others from 0x4E00 to 0x9FA5. There are
  // no surrogates, so each unit is one whole character.
  for (int i = 0; i < n; ++i)
    s += g() % 3 == 0 ? (char16_t)(0x20 + g() % 0x5F) : (char16_t)(0x4E00 + g() % 0x51A6);
  return s;
}

// Converts src as character data and returns the bytes written, or an empty string when the code
// in rc is negative. The longest random text needs 39 * 4 = 156 bytes, far below the 4096 of the
// buffer.
std::string put_text(const dtype &t, const std::string &src, zone_info *z, sdint4 *rc) {
  std::vector<char> dst(4096);
  slength w = 0, ch = 0, by = 0;
  *rc = zql_ctype2dtype(src.data(), (slength)src.size(), RAZA_C_NCHAR, dst.data(), dst.size(), &t,
                        z, &w, &ch, &by);
  return std::string(dst.data(), (size_t)(*rc >= 0 ? w : 0));
}

TEST(C2dIconv, TextIntoTheServerCodePage) {
  std::mt19937 g(4711);
  dtype vch = col(DT_VARCHAR, 4000), text = col(DT_CLOB, 0);
  con_cnvt_info cv{};
  int checked = 0;
  for (int round = 0; round < 300; ++round) {
    std::u16string u = random_text(g);
    // Takes the units in host byte order, which matches the UTF-16LE named to iconv only on a
    // little-endian machine.
    std::string u16(reinterpret_cast<const char *>(u.data()), u.size() * 2);
    std::string u8 = by_iconv("UTF-8", "UTF-16LE", u16);
    std::string gbk = by_iconv("GBK", "UTF-16LE", u16);
    std::string gb18030 = by_iconv("GB18030", "UTF-16LE", u16);
    ASSERT_TRUE(u8 != "<refused>" && u8 != "<no iconv>") << u8;
    // A round that iconv cannot map has no reference and is skipped; the count after the loop
    // keeps skipped rounds from emptying the test.
    if (gbk == "<refused>" || gb18030 == "<refused>") continue;
    sdint4 rc;
    // UTF-8 application, GB18030 server.
    zone_info z = default_ctx();
    // z holds the address of cv, so the later assignments to cv change the conversion without
    // setting z.cnvt again. local_code has to change along with it.
    cv = {PG_UTF8, 0, 0, PG_GB18030, ZQL_CNVT_FROM_UTF8, 0};
    z.cnvt = &cv, z.local_code = PG_UTF8;
    EXPECT_EQ(put_text(vch, u8, &z, &rc), gb18030);
    EXPECT_EQ(rc, EC_ZQL_SUCCESS);
    EXPECT_EQ(put_text(text, u8, &z, &rc), gb18030);
    // GBK application, UTF-8 server.
    cv = {PG_GBK, 0, 0, PG_UTF8, ZQL_CNVT_TO_UTF8, 0};
    z.local_code = PG_GBK;
    EXPECT_EQ(put_text(vch, gbk, &z, &rc), u8);
    // UTF-16 application text straight into GB18030.
    cv = {PG_UTF16, 0, 0, PG_GB18030, ZQL_CNVT_NONE, 0};
    z.local_code = PG_UTF16;
    EXPECT_EQ(put_text(vch, u16, &z, &rc), gb18030);
    ++checked;
  }
  EXPECT_GT(checked, 250);
}

// ---- property: random values and buffer lengths for every served pair ----

// DEFAULT holds the column's own C type: text for the character and DEC
// columns, the binary form of the number for the others.
sdint2 default_ctype(int client) {
  // The cases are the client type numbers listed in the property test. Types without a case, among
  // them 9 and 21, get text.
  switch (client) {
    case 3:
      return RAZA_C_BIT;
    case 5:
      return RAZA_C_STINYINT;
    case 6:
      return RAZA_C_SSHORT;
    case 7:
    case 13:
      return RAZA_C_SLONG;
    case 8:
      return RAZA_C_SBIGINT;
    case 10:
      return RAZA_C_FLOAT;
    case 11:
      return RAZA_C_DOUBLE;
    case 20:
      return RAZA_C_INTERVAL_YEAR_TO_MONTH;
    default:
      return RAZA_C_NCHAR;
  }
}

std::vector<udbyte> random_source(std::mt19937_64 &g, sdint2 c) {
  auto pick = [&](int n) { return (int)(g() % (udint8)n); };
  std::vector<udbyte> b;
  // Fills b with n bytes, about a third of them forced to zero, and also returns a copy. Callers
  // either return that copy or go on to patch b.
  auto raw = [&](size_t n) {
    b.resize(n);
    for (udbyte &x : b) x = pick(3) == 0 ? 0 : (udbyte)g();
    return b;
  };
  switch (c) {
    case RAZA_C_NCHAR:
    case RAZA_C_DEFAULT: {
      static const char *const kTexts[] = {"1",
                                           " -2.5 ",
                                           "1e30",
                                           "abc",
                                           "",
                                           "   ",
                                           "+",
                                           "9.9e-3",
                                           "nan",
                                           "-INF",
                                           "1,5",
                                           "0.5",
                                           "{d '2024-01-31'}",
                                           "12345678901234567890123",
                                           "2024-01-31 10:20:30.123456789 +08:00",
                                           "10:20:30.5",
                                           "{ts '2024-01-31 10:20:30'}",
                                           "interval '3' year",
                                           "1 02:03:04.5",
                                           "12-5"};
      // A third of the sources are 0 to 39 characters, mostly digits, with about one in four an
      // arbitrary byte. This reaches malformed text that the fixed list lacks.
      if (pick(3) == 0) {
        std::string s(pick(40), ' ');
        for (char &x : s) x = (char)(pick(4) == 0 ? g() : '0' + pick(10));
        return bytes_of(s.data(), s.size());
      }
      const char *t = kTexts[pick((int)(sizeof kTexts / sizeof kTexts[0]))];
      return bytes_of(t, strlen(t));
    }
    case RAZA_C_BINARY:
      return raw(pick(24));
    case RAZA_C_NUMERIC: {
      raw(19);
      // The first three bytes are kept near plausible ranges: 0 to 40, then -2 to 39 (-2 is stored
      // as 254), then 0 or 1. The other sixteen stay random.
      b[0] = (udbyte)pick(41);
      b[1] = (udbyte)(pick(42) - 2);
      b[2] = (udbyte)pick(2);
      return b;
    }
    case RAZA_C_DATE:
    case RAZA_C_TIME:
      return raw(6);
    case RAZA_C_TIMESTAMP:
      return raw(16);
    default:
      if (c >= RAZA_C_INTERVAL_YEAR && c <= RAZA_C_INTERVAL_MINUTE_TO_SECOND) {
        raw(28);
        // Four times in five the code matches the C type; otherwise it is any value from 0 to 15,
        // so the two can disagree.
        sdint4 code = pick(5) == 0 ? pick(16) : c - 16;
        memcpy(b.data(), &code, 4);
        b[4] = (udbyte)pick(3), b[5] = 0;
        return b;
      }
      return raw((size_t)zql_get_fix_ctype_len(c));
  }
}

dtype random_col(std::mt19937_64 &g, int client) {
  sdint4 type = client == 1 ? DT_CHAR : client;
  if (type == 9) {
    // Precision runs from 0 to 39 and the scale from 0 to p, except that one column in eight gets
    // 129. The modulus is p + 1, so p = 0 does not divide by zero.
    sdint4 p = (sdint4)(g() % 40);
    return col(DT_DEC, p, g() % 8 == 0 ? 129 : (sdint4)(g() % (udint8)(p + 1)));
  }
  if (type == DT_CHAR || type == DT_VARCHAR || type == DT_CLOB)
    return col(type, (sdint4)(g() % 30));
  // Date-times: the nanosecond forms, fraction digits, local time zone and
  // whole-second bits.
  if ((type == DT_DATETIME || type == DT_DATETIME_TZ) && g() % 2)
    type = type == DT_DATETIME ? DT_DATETIME2 : DT_DATETIME2_TZ;
  if (type == DT_TIME || type == DT_DATETIME || type == DT_DATETIME2 || type == DT_TIME_TZ ||
      type == DT_DATETIME_TZ || type == DT_DATETIME2_TZ)
    return col(type, 0,
               (sdint4)(g() % 10) | (g() % 4 == 0 ? 0x1000 : 0) | (g() % 4 == 0 ? 0x2000 : 0));
  // Intervals: kind, leading and fraction precision (kinds of the other
  // class too).
  if (type == DT_INTERVAL_YM || type == DT_INTERVAL_DT)
    return col(type, 0, (sdint4)(g() % 13) << 8 | (sdint4)(g() % 10) << 4 | (sdint4)(g() % 10));
  return col(type);
}

TEST(C2dProperty, RandomValuesAndBufferLengths) {
  const int clients[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 19, 20, 21, 22, 23};
  // The seed is fixed, so a failing round comes back on the next run.
  std::mt19937_64 g(0xc2d);
  int pairs = 0, converted = 0;
  for (int t : clients) {
    for (int c = 0; c < ZQL_CONV_N_CTYPE; ++c) {
      // Pairs without a built cell are passed over; the floor on pairs after the loops notices if
      // too many disappear.
      if (zql_conv_cell_built(ZQL_CONV_C2D, c, t) != 1) continue;
      ++pairs;
      for (int round = 0; round < 200; ++round) {
        dtype ty = random_col(g, t);
        std::vector<udbyte> src =
            random_source(g, c == RAZA_C_DEFAULT ? default_ctype(t) : (sdint2)c);
        zone_info z = default_ctx();
        z.space_trunc = (udbyte)(g() % 2);
        z.chr_trunc = (udbyte)(g() % 2);
        z.compat_attr = (udbyte)(g() % 2);
        z.fnum2char_mode = (udbyte)(g() % 3);
        // The low byte is the decimal sign and the high byte the other separator, here 0x2E2C.
        if (g() % 4 == 0) z.num_chars = (udint2)(',' | ('.' << 8));
        slength cap = (slength)(g() % 40);
        // Exactly cap bytes, so that any write past them is caught.
        std::vector<udbyte> heap(cap ? cap : 1);
        udbyte *dst = cap ? heap.data() : nullptr;
        // The source in a buffer of its own size (one byte for an empty one).
        std::vector<udbyte> in = src.empty() ? std::vector<udbyte>{'7'} : src;
        slength w = -1, ch = -1, by = -1;
        // The length passed is that of src, not of in. For an empty source it is 0 while in holds
        // '7', so a cell that ignores the length would read a digit.
        sdint4 rc = zql_ctype2dtype(in.data(), (slength)src.size(), (sdint2)c, dst, (ulength)cap,
                                    &ty, &z, &w, &ch, &by);
        SCOPED_TRACE(testing::Message() << "c " << c << " client " << t << " len " << ty.len
                                        << " scale " << ty.scale << " cap " << cap);
        ASSERT_TRUE(rc == EC_ZQL_SUCCESS || rc == EC_ZQL_CONVERT_LOST_SCALE ||
                    rc == EC_ZQL_EMPTY_STR_CAST || rc == EC_ZQL_BUF_NOT_ENOUGH_WARN ||
                    rc == EC_ZQL_DATA_OUT_OF_RANGE || rc == EC_ZQL_CONVERT_FAILURE ||
                    rc == EC_ZQL_INVALID_CONVERT_STR || rc == EC_ZQL_STR_TRUNC_ERROR ||
                    rc == EC_ZQL_BUF_NOT_ENOUGH || rc == EC_ZQL_INVALID_PRECISION ||
                    rc == EC_ZQL_INVALID_SCALE || rc == EC_ZQL_DATE_OVERFLOW ||
                    rc == EC_ZQL_INVALID_INTERVAL || rc == EC_ZQL_INVALID_DATE_STR ||
                    // an interval kind the source cannot fill
                    ((t == 20 || t == 21) && rc == EC_ZQL_TYPE_NOT_CONVERTIBLE))
            << rc;
        if (rc == EC_ZQL_SUCCESS || rc == EC_ZQL_CONVERT_LOST_SCALE ||
            rc == EC_ZQL_BUF_NOT_ENOUGH_WARN) {
          ASSERT_GE(w, 0);
          ASSERT_LE(w, cap);
          if ((t == 3 || t == 13) && w == 1) {
            ASSERT_LE(dst[0], 1);
          }
          if (t == 0 || t == 1) {
            // A declared length must be filled exactly; a length of 0 means there is none to
            // compare with.
            if (ty.len != 0) {
              ASSERT_EQ(w, ty.len);
            }
          } else if (t == 2 && c != RAZA_C_BIT) {
            ASSERT_LE(w, ty.len != 0 ? ty.len : 32767);
          }
          ++converted;
        } else if (rc < 0) {
          ASSERT_EQ(w, 0);  // cleared by the dispatcher, not set by the cell
        }
      }
    }
  }
  EXPECT_GT(pairs, 200);
  EXPECT_GT(converted, 10000);
}

}  // namespace
