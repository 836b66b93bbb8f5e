// Interval values as a reply can carry them but no interval operation
// leaves them: the fields a kind carries of two signs, or a field after the
// leading one outside its range (30 months of a YEAR TO MONTH, 24 hours
// after the days, a million microseconds). Every C type an interval column
// is fetched into (the C interval structures of its own kind and of
// another, text, binary, and the numbers of a one-field kind) refuses them
// with -70013 and writes nothing: one value, a row-buffer value through its
// column's plan, and a batch row, whose neighbour is still delivered. The
// extremes of each field, and fields the kind does not carry, are
// delivered. The interval text writers stay within their buffer whatever
// the fields and the type word hold.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "batch_fixture.h"
#include "calc/kxtime_interval.h"
#include "zql/src/conv/zql_conv_rowbuf.h"

using namespace convtest;

namespace {

constexpr sdint4 OK = EC_ZQL_SUCCESS, FAIL = EC_ZQL_CONVERT_FAILURE;
constexpr slength kCap = 128;

// The C interval type of each kind's own fields.
sdint2 own_c_type(sdint4 kind) {
  static const sdint2 code[13] = {1, 7, 2, 3, 8, 9, 10, 4, 11, 12, 5, 13, 6};
  return (sdint2)(code[kind] + 16);
}

struct iv_case {
  const char *name;
  sdint4 kind;
  sdint4 f[5];  // years, months; or days, hours, minutes, seconds, microseconds
  bool valid;
};

const iv_case kCases[] = {
    {"YEAR TO MONTH 0-30", IV_YEAR_TO_MONTH, {0, 30}, false},
    {"YEAR TO MONTH 1-12", IV_YEAR_TO_MONTH, {1, 12}, false},
    {"YEAR TO MONTH -1 years and -12 months", IV_YEAR_TO_MONTH, {-1, -12}, false},
    {"YEAR TO MONTH 1 year and -6 months", IV_YEAR_TO_MONTH, {1, -6}, false},
    {"YEAR TO MONTH -1 year and 6 months", IV_YEAR_TO_MONTH, {-1, 6}, false},
    {"YEAR TO MONTH months -2^31", IV_YEAR_TO_MONTH, {0, INT_MIN}, false},
    {"DAY TO HOUR hour 24", IV_DAY_TO_HOUR, {1, 24}, false},
    {"DAY TO MINUTE minute -60", IV_DAY_TO_MINUTE, {-1, -2, -60}, false},
    {"DAY TO SECOND 31:63:31", IV_DAY_TO_SECOND, {1, 31, 63, 31, 0}, false},
    {"DAY TO SECOND second 60", IV_DAY_TO_SECOND, {1, 2, 3, 60, 0}, false},
    {"DAY TO SECOND a million microseconds", IV_DAY_TO_SECOND, {1, 2, 3, 4, 1000000}, false},
    {"DAY TO SECOND negative microseconds", IV_DAY_TO_SECOND, {1, 2, 3, 4, -5}, false},
    {"DAY TO SECOND negative days", IV_DAY_TO_SECOND, {-1, 2, 0, 0, 0}, false},
    {"HOUR TO MINUTE 5 hours -1 minute", IV_HOUR_TO_MINUTE, {0, 5, -1}, false},
    {"HOUR TO SECOND microseconds -2^31", IV_HOUR_TO_SECOND, {0, 1, 2, 3, INT_MIN}, false},
    {"MINUTE TO SECOND second 75", IV_MINUTE_TO_SECOND, {0, 0, 90, 75, 0}, false},
    {"SECOND a million microseconds", IV_SECOND, {0, 0, 0, 5, 1000000}, false},
    {"SECOND -5 seconds 3 microseconds", IV_SECOND, {0, 0, 0, -5, 3}, false},
    // The leading field takes any 32-bit value; the others their last one.
    {"YEAR -2^31", IV_YEAR, {INT_MIN, 0}, true},
    {"YEAR TO MONTH 2^31-1 and 11", IV_YEAR_TO_MONTH, {INT_MAX, 11}, true},
    {"YEAR TO MONTH -2^31 and -11", IV_YEAR_TO_MONTH, {INT_MIN, -11}, true},
    {"YEAR TO MONTH 0 years -11 months", IV_YEAR_TO_MONTH, {0, -11}, true},
    {"MONTH 30", IV_MONTH, {0, 30}, true},
    {"MONTH -2^31", IV_MONTH, {0, INT_MIN}, true},
    {"DAY TO SECOND last of each field", IV_DAY_TO_SECOND, {INT_MAX, 23, 59, 59, 999999}, true},
    {"DAY TO SECOND all negative", IV_DAY_TO_SECOND, {INT_MIN, -23, -59, -59, -999999}, true},
    {"DAY TO SECOND zeros and one negative", IV_DAY_TO_SECOND, {0, 0, -1, 0, 0}, true},
    {"HOUR 100000", IV_HOUR, {0, 100000}, true},
    {"MINUTE TO SECOND -2^31 minutes", IV_MINUTE_TO_SECOND, {0, 0, INT_MIN, -59, -999999}, true},
    {"SECOND 2^31-1", IV_SECOND, {0, 0, 0, INT_MAX, 999999}, true},
    // Fields the kind does not carry are not read (one value clears them).
    {"HOUR with stray fields", IV_HOUR, {99, 5, 75, 61, 2000000}, true},
    {"YEAR with stray months", IV_YEAR, {3, 40}, true},
};

bool is_ym(sdint4 kind) { return kind <= IV_MONTH; }

std::vector<udbyte> rec_of(const iv_case &c) {
  return is_ym(c.kind) ? ym_rec(c.f[0], c.f[1]) : dt_rec(c.f[0], c.f[1], c.f[2], c.f[3], c.f[4]);
}

// The C types a column of the case's kind is fetched into.
std::vector<sdint2> c_types(sdint4 kind) {
  std::vector<sdint2> out = {own_c_type(kind), RAZA_C_NCHAR, RAZA_C_BINARY};
  if (is_ym(kind)) {
    out.push_back(RAZA_C_INTERVAL_MONTH);
    out.push_back(RAZA_C_INTERVAL_YEAR);
  } else {
    out.push_back(RAZA_C_INTERVAL_DAY_TO_SECOND);
    out.push_back(RAZA_C_INTERVAL_MINUTE);
  }
  if (kind == IV_SECOND) {  // the one-field kind with a field after its leading one
    out.push_back(RAZA_C_SLONG);
    out.push_back(RAZA_C_DOUBLE);
    out.push_back(RAZA_C_NUMERIC);
  }
  return out;
}

struct one_out {
  sdint4 rc;
  bool untouched;
};

one_out one_value(const dtype &t, const std::vector<udbyte> &src, sdint2 c, zone_info *z) {
  udbyte out[kCap];
  memset(out, 0xAB, sizeof out);
  udint4 used = 0;
  slength w = -1, total = -1;
  one_out o;
  o.rc = zql_dtype2ctype(&t, src.data(), (udint4)src.size(), c, out, kCap, z, 0, &used, &w, &total);
  o.untouched = out[0] == 0xAB;
  return o;
}

// A row-buffer value as the fill's column loop converts it.
one_out planned(const dtype &t, const std::vector<udbyte> &src, sdint2 c, zone_info *z) {
  zql_d2c_plan p;
  zql_d2c_resolve(&t, c, kCap, z, &p);
  udbyte out[kCap];
  memset(out, 0xAB, sizeof out);
  udint4 used = 0;
  slength w = -1, total = -1;
  one_out o;
  o.rc = zql_d2c_call(&p, &t, src.data(), (udint4)src.size(), out, kCap, z, &used, &w, &total);
  o.untouched = out[0] == 0xAB;
  return o;
}

sdint4 row_code(row_err_info &err, diag_area &diag, udint4 i) {
  for (sdint4 k = 1; k <= zql_diag_count(&diag); ++k)
    if (zql_get_diag_nth_rec(&diag, k)->row == (sdint8)(err.first_row + i + 1))
      return zql_get_diag_nth_rec(&diag, k)->code;
  return OK;
}

// Row 0 the case, row 1 a good value of the kind; fetched into c.
template <typename V>
void rows(const iv_case &c, const dtype &t, sdint2 ct, const V &bad, const V &good, zone_info *z) {
  Rows<V> r({bad, good}, kCap);
  ASSERT_EQ(r.fetch(t, ct, z), OK);
  if (c.valid) {
    EXPECT_NE(row_code(r.err, r.diag, 0), FAIL);
  } else {
    EXPECT_EQ(r.status[0], ZQL_ROW_STATUS_ERROR);
    EXPECT_EQ(row_code(r.err, r.diag, 0), FAIL);
    EXPECT_EQ(r.ind[0], 99);
    EXPECT_EQ(r.at(0)[0], 0xAB);
  }
  EXPECT_EQ(r.status[1], 0);
  EXPECT_NE(r.ind[1], 99);
  EXPECT_EQ(r.guard(), 0xAB);
}

TEST(IntervalWire, ValuesNoOperationLeavesAreRefused) {
  zone_info z = default_ctx();
  for (const iv_case &c : kCases) {
    const bool ym = is_ym(c.kind);
    const dtype t = iv_col(ym ? DT_TYPE_INTERVAL_YM : DT_TYPE_INTERVAL_DT, c.kind);
    const std::vector<udbyte> src = rec_of(c);
    for (sdint2 ct : c_types(c.kind)) {
      SCOPED_TRACE(testing::Message() << c.name << ", C type " << ct);
      const one_out one = one_value(t, src, ct, &z), plan = planned(t, src, ct, &z);
      if (c.valid) {  // delivered, or refused for the target's own reason
        EXPECT_NE(one.rc, FAIL);
        EXPECT_EQ(one.untouched, one.rc < 0);
        EXPECT_EQ(plan.rc, one.rc);
      } else {
        EXPECT_EQ(one.rc, FAIL);
        EXPECT_TRUE(one.untouched);
        EXPECT_EQ(plan.rc, FAIL);
        EXPECT_TRUE(plan.untouched);
      }
      if (ym)
        rows<interval_ym>(c, t, ct, interval_ym{c.f[0], c.f[1], 0}, interval_ym{-1, -6, 0}, &z);
      else
        rows<interval_dt>(c, t, ct, interval_dt{c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], 0},
                          interval_dt{-1, -2, -3, -4, -5, 0}, &z);
    }
  }
}

// The literal writers and the padded form into a buffer of exactly their
// stated size (ASan marks the byte after it), for every kind with fields
// at the ends of 32 bits, of both signs and mixed, and type words whose
// precisions are the largest the word holds.
TEST(IntervalWire, TextWritersStayInTheirBuffer) {
  const sdint4 fields[][5] = {
      {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN, INT_MAX, INT_MIN, INT_MAX, INT_MIN},
      {INT_MAX, INT_MIN, INT_MAX, INT_MIN, INT_MAX},
  };
  for (sdint4 kind = 0; kind <= 13; ++kind) {
    for (udint4 prec : {0x00u, 0x96u, 0xFFu}) {
      const udint4 word = (udint4)kind << 8 | prec;
      for (const auto &f : fields) {
        SCOPED_TRACE(testing::Message() << "word " << std::hex << word << std::dec << " fields "
                                        << f[0] << " " << f[1] << " " << f[4]);
        const interval_ym ym{f[0], f[1], word};
        const interval_dt dt{f[0], f[1], f[2], f[3], f[4], word};
        for (int w = 0; w < 5; ++w) {
          std::vector<char> buf(KX_INTERVAL_CHAR_BUF_LEN);
          switch (w) {
            case 0:
              kx_interval_ym_to_char(&ym, buf.data(), word);
              break;
            case 1:
              kx_interval_ym_to_char_ora_fmt(&ym, buf.data(), 0);
              break;
            case 2:
              kx_interval_dt_to_char(&dt, buf.data(), word);
              break;
            case 3:
              kx_interval_dt_to_char_ora_fmt(&dt, buf.data(), 0);
              break;
            default:
              kx_interval_dt_to_char_oracle(&dt, buf.data(), word);
              break;
          }
          EXPECT_LT(strnlen(buf.data(), buf.size()), buf.size()) << "writer " << w;
        }
      }
    }
  }
}

}  // namespace
