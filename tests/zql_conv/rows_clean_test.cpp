// The clean pass of the n-row conversions (a call with no NULL row and no
// row failed before) against the per-row loop and against the one-value
// routines: every element byte, length, status, flag and record must be the
// same, whatever the values, the binding, the element length and the
// context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <random>
#include <utility>

#include "batch_fixture.h"
#include "calc/calc_var.h"
#include "zql/src/types/zql_numtxt.h"

using namespace convtest;

namespace {

std::mt19937_64 &rng() {
  static std::mt19937_64 g(0xC1EA4);
  return g;
}
udint8 bits() { return rng()() >> (rng()() % 64); }
template <typename V>
V pick(std::initializer_list<V> l) {
  return l.begin()[rng()() % l.size()];
}

// ---- values of each batch form, edge values among them ----

sdint4 int_value() {
  switch (rng()() % 4) {
    case 0:
      return pick<sdint4>({0, -1, 1, 9, 10, 99, 100, -10, INT32_MIN, INT32_MAX, 32767, -32769});
    case 1:
      return (sdint4)(rng()() % 2001) - 1000;
    default:
      return (sdint4)bits() * (rng()() % 2 ? 1 : -1);
  }
}

sdint8 bigint_value() {
  if (rng()() % 4 == 0)
    return pick<sdint8>({0, -1, INT64_MIN, INT64_MAX, 9999999999LL, 10000000000LL, -4294967296LL,
                         9007199254740993LL});
  return (sdint8)bits() * (rng()() % 2 ? 1 : -1);
}

double double_value() {
  switch (rng()() % 6) {
    case 0:
      return pick<double>({0.0,
                           -0.0,
                           NAN,
                           INFINITY,
                           -INFINITY,
                           DBL_MAX,
                           -DBL_MAX,
                           DBL_MIN,
                           4.9e-324,
                           1e15,
                           1e16,
                           0.1,
                           9223372036854775808.0,
                           -9223372036854775808.0,
                           32767.5,
                           -32768.9,
                           255.0,
                           -0.5,
                           1e39,
                           1e-40,
                           123456789012345678.0,
                           2147483647.9});
    case 1: {
      udint8 b = rng()();
      double d;
      memcpy(&d, &b, 8);
      return d;
    }
    case 2:
      return std::ldexp((double)(rng()() >> 11), (int)(rng()() % 140) - 100);
    default:
      return (double)(sdint8)bits() / pick<double>({1000.0, 7.0, 1.0, 1e10});
  }
}

xdec dec_of(const std::string &text) {
  xdec x;
  EXPECT_GE(xdec_from_char(&x, text.data(), (sdint4)text.size()), 0) << text;
  return x;
}

// Valid decimals of every shape the readers tell apart, and a few stored
// forms the writer never makes (unnormalised pairs, bytes out of range,
// lengths out of range).
xdec dec_value(bool valid_only = false) {
  std::mt19937_64 &g = rng();
  switch (valid_only ? (g() % 4 == 0 ? 0 : 3) : g() % 8) {
    case 0:
      return dec_of(pick<const char *>({"0",
                                        "0.00005",
                                        "-0.005",
                                        "0.5",
                                        "-0.5",
                                        "2.5",
                                        "-1.45",
                                        "100",
                                        "1E+30",
                                        "1E-30",
                                        "10000000000",
                                        "-10000000000.5",
                                        "9223372036854775807",
                                        "-9223372036854775808",
                                        "9223372036854775807.5",
                                        "999999999999999999",
                                        "-999999999999999999.5",
                                        "99999999999999999.99",
                                        "12345678901234567890",
                                        "9007199254740993",
                                        "-9007199254740993.25",
                                        "0.000000000000000000001",
                                        "12345678901234567890123456789012345678"}));
    case 1: {
      xdec x = dec_of(std::to_string(bits() % 100000) + "." + std::to_string(g() % 100));
      if (g() % 2) {  // a zero pair in front or behind: read as the library reads it
        if (x.len < XDEC_MAX_REC_LEN && x.sign == XDEC_SIGN_POS) {
          memmove(x.value + 2, x.value + 1, x.len - 1);
          x.value[1] = 1;  // pair 0
          x.value[0]++;
          x.len++;
        }
      } else if (x.sign == XDEC_SIGN_POS && x.len < XDEC_MAX_REC_LEN) {
        x.value[x.len++] = 1;
      }
      return x;
    }
    case 2:
      if (g() % 2) {  // one stored pair byte out of range: the library reads it as 0
        xdec x = dec_of(std::to_string(bits()) + "." + std::to_string(g() % 100));
        if (x.len > 1) x.value[1 + g() % (x.len - 1)] = pick<udbyte>({0, 101, 102, 128, 200, 255});
        return x;
      } else {
        xdec x{};
        x.sign = pick<udbyte>({XDEC_SIGN_POS, XDEC_SIGN_NEG, XDEC_SIGN_ZERO});
        x.len = (udbyte)(g() % 24);  // 0 and 22, 23 are refused
        for (udbyte &b : x.value) b = (udbyte)g();
        return x;
      }
    default: {
      // Random digits with the point anywhere, up to 38 of them.
      int digits = 1 + (int)(g() % (g() % 2 ? 20 : 38));
      std::string t = g() % 3 == 0 ? "-" : "";
      for (int i = 0; i < digits; ++i) t += (char)('0' + g() % 10);
      size_t at = g() % (t.size() + 1);
      if (at > (t[0] == '-' ? 1u : 0u)) t.insert(at, ".");
      if (t.back() == '.') t += '5';
      if (g() % 5 == 0) t += "E" + std::to_string((int)(g() % 60) - 30);
      return dec_of(t);
    }
  }
}

// ---- one n-row call and what it left ----

struct Binding {
  bool base = true, ind = true, oct = true, same = false, wlen = false, lens = false;
};

struct Outcome {
  sdint4 rc;
  std::vector<udbyte> buf;
  std::vector<slength> ind, oct, wlen, written;
  std::vector<sdint4> used;
  std::vector<sdint2> status;
  std::vector<udbyte> flags;
  std::vector<std::pair<sdint8, sdint4>> recs;  // row, code
};

// Rows [0, n) of vals (of esz bytes each) converted; with a NULL row n
// after them when general (which makes the call take the per-row loop).
Outcome convert(const dtype &t, sdint2 c, const std::vector<udbyte> &vals, size_t esz, udint4 n,
                bool general, bool all_not_null, slength elem, const Binding &b, zone_info *z) {
  udint4 rows = n + (general ? 1 : 0);
  std::vector<udbyte> values(vals);
  values.resize((size_t)rows * esz);
  BatchCol column(t.type, rows);
  EXPECT_EQ(column.elem_size(), esz);
  for (udint4 r = 0; r < rows; ++r) column.put(r, !(general && r == n), &values[r * esz]);
  bdta3_col &slot = *column.col();
  slot.all_not_null = general ? 0 : all_not_null;
  Outcome o;
  o.buf.assign((size_t)(n + 1) * (size_t)elem + 1, 0xAB);  // room of row n and a guard byte
  o.ind.assign(rows, 99);
  o.oct.assign(rows, 99);
  o.wlen.assign(rows, 99);
  o.written.assign(rows, 99);
  o.used.assign(rows, 99);
  o.status.assign(rows, 0);
  o.flags.assign(rows, 0);
  diag_area diag;
  zql_init_diag(&diag, 3, nullptr);
  row_err_info err{};
  err.diag = &diag;
  err.first_row = 40;
  err.column = 3;
  err.fail_flags = o.flags.data();
  err.flag_cap = rows;
  err.row_status = o.status.data();
  err.lang = 1;
  err.code_page = PG_UTF8;
  col_bind_buf bind{b.base ? o.buf.data() : nullptr, elem, b.ind ? o.ind.data() : nullptr,
                    b.same  ? o.ind.data()
                    : b.oct ? o.oct.data()
                            : nullptr,
                    b.wlen ? o.wlen.data() : nullptr};
  o.rc = zql_dtype2ctype_ex(&t, &slot, 0, rows, c, z, b.lens ? o.used.data() : nullptr,
                            b.lens ? o.written.data() : nullptr, &bind, &err);
  for (sdint4 k = 1; k <= zql_diag_count(&diag); ++k) {
    const auto *r = zql_get_diag_nth_rec(&diag, k);
    if (r->row != (sdint8)(err.first_row + n + 1)) o.recs.emplace_back(r->row, r->code);
  }
  zql_deinit_diag(&diag);
  // Only positions [0, n) are compared, and the bytes after them (row n is
  // NULL or not converted: untouched).
  for (auto *v : {&o.ind, &o.oct, &o.wlen, &o.written}) v->resize(n);
  o.used.resize(n);
  o.status.resize(n);
  o.flags.resize(n);
  return o;
}

void expect_same(const Outcome &a, const Outcome &b) {
  EXPECT_EQ(a.rc, b.rc);
  EXPECT_EQ(a.buf, b.buf);
  EXPECT_EQ(a.ind, b.ind);
  EXPECT_EQ(a.oct, b.oct);
  EXPECT_EQ(a.wlen, b.wlen);
  EXPECT_EQ(a.written, b.written);
  EXPECT_EQ(a.used, b.used);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.recs, b.recs);
}

Binding random_binding() {
  std::mt19937_64 &g = rng();
  Binding b;
  if (g() % 3 == 0) {
    b.base = g() % 8 != 0;
    b.ind = g() % 4 != 0;
    b.oct = g() % 3 != 0;
    b.same = b.ind && g() % 3 == 0;
    b.wlen = g() % 2 == 0;
    b.lens = g() % 2 == 0;
  }
  return b;
}

// The batch form of a column type and a random value of it, esz bytes.
size_t form_size(sdint4 type) {
  switch (type) {
    case DT_BIGINT:
    case DT_DOUBLE:
      return 8;
    case DT_DEC:
      return sizeof(xdec);
    case DT_FLOAT:
      return 4;
    default:
      return 4;
  }
}
void put_value(sdint4 type, udbyte *v) {
  switch (type) {
    case DT_BIGINT: {
      sdint8 x = bigint_value();
      memcpy(v, &x, 8);
      break;
    }
    case DT_DOUBLE: {
      double x = double_value();
      memcpy(v, &x, 8);
      break;
    }
    case DT_FLOAT: {
      float x = (float)double_value();
      memcpy(v, &x, 4);
      break;
    }
    case DT_DEC: {
      xdec x = dec_value();
      memcpy(v, &x, sizeof x);
      break;
    }
    default: {
      sdint4 x = int_value();
      memcpy(v, &x, 4);
    }
  }
}

// Both decimal-to-double modes of the library; the default restored.
struct DoubleMode {
  explicit DoubleMode(sdint4 m) { calc_dll_set_xdec2double_mode(m); }
  ~DoubleMode() { calc_dll_set_xdec2double_mode(1); }
};

// ---- clean pass against the per-row loop ----

TEST(RowsClean, SameAsThePerRowLoop) {
  std::mt19937_64 &g = rng();
  const sdint2 numbers[] = {RAZA_C_SSHORT,   RAZA_C_USHORT,  RAZA_C_SLONG,  RAZA_C_ULONG,
                            RAZA_C_FLOAT,    RAZA_C_DOUBLE,  RAZA_C_BIT,    RAZA_C_STINYINT,
                            RAZA_C_UTINYINT, RAZA_C_SBIGINT, RAZA_C_UBIGINT};
  const dtype sources[] = {col(DT_BIT, 1),      col(DT_TINYINT, 1), col(DT_SMALLINT, 2),
                           col(DT_INT, 4),      col(DT_BIGINT),     col(DT_DEC, 18, 2),
                           col(DT_DEC, 38, 10), col(DT_FLOAT),      col(DT_DOUBLE)};
  int calls = 0, clean_rows = 0;
  for (sdint4 mode : {0, 1}) {
    DoubleMode dm(mode);
    for (const dtype &t : sources) {
      bool text_source =
          t.type == DT_INT || t.type == DT_BIGINT || t.type == DT_DOUBLE || t.type == DT_DEC;
      std::vector<sdint2> targets(std::begin(numbers), std::end(numbers));
      if (text_source) targets.push_back(RAZA_C_NCHAR);
      for (sdint2 c : targets) {
        for (int round = 0; round < 12; ++round) {
          udint4 n = 1 + (udint4)(g() % 40);
          size_t esz = form_size(t.type);
          std::vector<udbyte> vals(n * esz);
          for (udint4 i = 0; i < n; ++i) put_value(t.type, vals.data() + i * esz);
          zone_info z = default_ctx();
          slength elem;
          if (c == RAZA_C_NCHAR) {
            elem = (slength)(g() % 34);
            z.term = g() % 5 != 0;
            z.client_kind = g() % 3 == 0 ? 7 : 1;
            if (g() % 8 == 0) z.local_code = PG_UTF16;
            if (g() % 4 == 0) z.num_chars = (udint2)(',' | ('.' << 8));
            z.fnum2char_mode = (udbyte)(g() % 4 ? 0 : g() % 3);
          } else {
            slength size = zql_get_fix_ctype_len(c);
            elem = g() % 6 == 0 ? (slength)(g() % 9) : size + (slength)(g() % 3);
          }
          Binding b = random_binding();
          SCOPED_TRACE(testing::Message() << "type " << t.type << " c " << c << " elem " << elem
                                          << " mode " << mode << " term " << (int)z.term << " kind "
                                          << z.client_kind << " round " << round);
          Outcome clean = convert(t, c, vals, esz, n, false, g() % 2, elem, b, &z);
          Outcome rows = convert(t, c, vals, esz, n, true, false, elem, b, &z);
          expect_same(clean, rows);
          ++calls;
          for (sdint2 s : clean.status) clean_rows += s == 0;
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_GT(calls, 2000);
  EXPECT_GT(clean_rows, 20000);
}

// Server text without conversion: the clean copy (and its fall back to the
// per-row loop at a row with trailing blanks or one that does not fit)
// against the per-row loop.
TEST(RowsClean, ServerTextSameAsThePerRowLoop) {
  std::mt19937_64 &g = rng();
  int calls = 0;
  for (const dtype &t : {col(DT_VARCHAR, 30), col(DT_CHAR, 12), col(DT_VARCHAR2, 8)}) {
    for (int round = 0; round < 200; ++round) {
      udint4 n = 1 + (udint4)(g() % 40);
      std::vector<std::string> texts(n);
      std::vector<udbyte> vals(n * sizeof(colstr));
      for (udint4 i = 0; i < n; ++i) {
        size_t len = (size_t)(g() % (g() % 4 == 0 ? 40 : 14));
        for (size_t k = 0; k < len; ++k) texts[i] += (char)('a' + g() % 26);
        colstr c{(udint4)len, g() % 16 == 0 ? (udint4)(1 + g() % 3) : 0u,
                 (udbyte *)texts[i].data()};
        memcpy(vals.data() + i * sizeof c, &c, sizeof c);
      }
      zone_info z = default_ctx();
      z.term = g() % 5 != 0;
      z.client_kind = g() % 3 == 0 ? 7 : 1;
      slength elem = (slength)(g() % 24);
      Binding b = random_binding();
      SCOPED_TRACE(testing::Message() << "type " << t.type << " elem " << elem << " term "
                                      << (int)z.term << " round " << round);
      Outcome clean =
          convert(t, RAZA_C_NCHAR, vals, sizeof(colstr), n, false, g() % 2, elem, b, &z);
      Outcome rows = convert(t, RAZA_C_NCHAR, vals, sizeof(colstr), n, true, false, elem, b, &z);
      expect_same(clean, rows);
      ++calls;
      if (HasFailure()) return;
    }
  }
  EXPECT_EQ(calls, 600);
}

// Every layout of the length arrays (none, indicators alone, lengths alone,
// one array for both, two arrays; with and without written lengths and the
// used/written arrays): the clean loops are made per layout, each against
// the per-row loop. Values include failing rows (out of range), texts cut
// by their element and texts with trailing blanks.
TEST(RowsClean, EveryLengthLayout) {
  std::mt19937_64 &g = rng();
  struct Layout {
    bool ind, oct, same;
  };
  const Layout layouts[] = {{false, false, false},
                            {true, false, false},
                            {false, true, false},
                            {true, false, true},
                            {true, true, false}};
  struct Extra {
    bool wlen, lens;
  };
  const Extra extras[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  struct Pair {
    dtype t;
    sdint2 c;
    slength elem;
  };
  const Pair pairs[] = {
      {col(DT_INT, 4), RAZA_C_SLONG, 4},       {col(DT_INT, 4), RAZA_C_SSHORT, 2},
      {col(DT_BIGINT), RAZA_C_SBIGINT, 8},     {col(DT_DOUBLE), RAZA_C_DOUBLE, 8},
      {col(DT_DEC, 38, 10), RAZA_C_SLONG, 4},  {col(DT_INT, 4), RAZA_C_NCHAR, 6},
      {col(DT_VARCHAR, 30), RAZA_C_NCHAR, 16}, {col(DT_CHAR, 12), RAZA_C_NCHAR, 8}};
  int calls = 0;
  for (const Pair &p : pairs) {
    const bool text = p.t.type == DT_VARCHAR || p.t.type == DT_CHAR;
    const size_t esz = text ? sizeof(colstr) : form_size(p.t.type);
    for (const Layout &l : layouts) {
      for (const Extra &x : extras) {
        for (int kind : {1, 7}) {
          udint4 n = 24;
          std::vector<udbyte> vals(n * esz);
          std::vector<std::string> texts(n);
          for (udint4 i = 0; i < n; ++i) {
            if (!text) {
              put_value(p.t.type, vals.data() + i * esz);
              continue;
            }
            // Mostly texts that fit; one too long for the element, one with blanks.
            size_t len = i == 9 ? (size_t)p.elem + 3 : (size_t)(g() % (size_t)p.elem);
            for (size_t k = 0; k < len; ++k) texts[i] += (char)('a' + g() % 26);
            colstr c{(udint4)len, i == 17 ? 2u : 0u, (udbyte *)texts[i].data()};
            memcpy(vals.data() + i * esz, &c, sizeof c);
          }
          zone_info z = default_ctx();
          z.client_kind = kind;
          Binding b;
          b.ind = l.ind;
          b.oct = l.oct;
          b.same = l.same;
          b.wlen = x.wlen;
          b.lens = x.lens;
          SCOPED_TRACE(testing::Message() << "type " << p.t.type << " c " << p.c << " ind " << l.ind
                                          << " oct " << l.oct << " same " << l.same << " wlen "
                                          << x.wlen << " lens " << x.lens << " kind " << kind);
          Outcome clean = convert(p.t, p.c, vals, esz, n, false, true, p.elem, b, &z);
          Outcome rows = convert(p.t, p.c, vals, esz, n, true, false, p.elem, b, &z);
          expect_same(clean, rows);
          if (l.ind && !l.same) {  // rows were converted, not all refused
            EXPECT_NE(std::count(clean.ind.begin(), clean.ind.end(), 0), 0);
          }
          ++calls;
          if (HasFailure()) return;
        }
      }
    }
  }
  EXPECT_EQ(calls, 8 * 5 * 4 * 2);
}

// A row failing in the middle of a clean call: recorded with its row
// number, its element and lengths untouched, the rows after it converted.
TEST(RowsClean, FailingMiddleRows) {
  zone_info z = default_ctx();
  Rows<double> r({1.5, 40000.0, -7.9, NAN, 2.0}, 2);
  r.slot.all_not_null = 1;
  ASSERT_EQ(r.fetch(col(DT_DOUBLE), RAZA_C_SSHORT, &z), EC_ZQL_SUCCESS);
  EXPECT_EQ(r.status, (std::vector<sdint2>{0, 5, 0, 5, 0}));
  EXPECT_EQ(r.flags, (std::vector<udbyte>{0, 1, 0, 1, 0}));
  EXPECT_EQ(r.out<udint2>(1), 0xABAB);
  EXPECT_EQ(r.out<sdint2>(2), -7);
  EXPECT_EQ(r.out<sdint2>(4), 2);
  EXPECT_EQ(r.ind, (std::vector<slength>{0, 99, 0, 99, 0}));
  EXPECT_EQ(r.err.n_err, 2u);
  ASSERT_EQ(zql_diag_count(&r.diag), 2);
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 1)->row, 102);
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 2)->row, 104);
  // Text: a row too long for its element fails alone.
  Rows<sdint8> s({7, -1234567890123LL, 42}, 8);
  ASSERT_EQ(s.fetch(col(DT_BIGINT), RAZA_C_NCHAR, &z), EC_ZQL_SUCCESS);
  EXPECT_EQ(s.status, (std::vector<sdint2>{0, 5, 0}));
  EXPECT_EQ(zql_get_diag_nth_rec(&s.diag, 1)->code, EC_ZQL_BUF_NOT_ENOUGH);
  EXPECT_EQ(s.text(0), "7");
  EXPECT_EQ(s.text(2), "42");
  EXPECT_EQ(s.oct, (std::vector<slength>{1, 99, 2}));
  // A row failed before the call makes it take the per-row loop, which
  // skips that row.
  Rows<sdint4> f({1, 2, 3}, 4);
  f.flags[1] = 1;
  ASSERT_EQ(f.fetch(col(DT_INT, 4), RAZA_C_SLONG, &z), EC_ZQL_SUCCESS);
  EXPECT_EQ(f.ind, (std::vector<slength>{0, 99, 0}));
  EXPECT_EQ(f.out<sdint4>(2), 3);
}

// ---- clean pass against the one-value routines ----

// Decimals into integers and doubles: the library's results by the n-row
// rules, in both modes of the decimal-to-double routine.
TEST(RowsClean, DecimalsAsTheLibraryReadsThem) {
  const sdint2 targets[] = {RAZA_C_SBIGINT, RAZA_C_SLONG, RAZA_C_DOUBLE};
  for (sdint4 mode : {0, 1}) {
    DoubleMode dm(mode);
    for (sdint2 c : targets) {
      std::vector<std::optional<xdec>> rows;
      for (int i = 0; i < 3000; ++i) rows.push_back(dec_value());
      Rows<xdec> r(rows, 8);
      r.slot.all_not_null = 1;
      zone_info z = default_ctx();
      ASSERT_EQ(r.fetch(col(DT_DEC, 38, 10), c, &z), EC_ZQL_SUCCESS);
      for (size_t i = 0; i < rows.size(); ++i) {
        const xdec &x = *rows[i];
        SCOPED_TRACE(testing::Message() << "mode " << mode << " c " << c << " row " << i);
        bool stored_ok = x.len != 0 && x.len <= XDEC_MAX_REC_LEN;
        if (c == RAZA_C_DOUBLE) {
          sdint4 code = 0;
          double want = stored_ok ? xdec_get_double(nullptr, &x, &code, 1) : 0;
          ASSERT_EQ(r.status[i], stored_ok && code >= 0 ? 0 : 5);
          if (r.status[i] == 0) {
            double got = r.out<double>(i);
            ASSERT_EQ(memcmp(&got, &want, 8), 0) << got << " " << want;
          }
        } else {
          sdint8 want = 0;
          bool ok = stored_ok && xdec_get_int64(&x, &want) == 0 &&
                    (c == RAZA_C_SBIGINT || (want >= INT32_MIN && want <= INT32_MAX));
          ASSERT_EQ(r.status[i], ok ? 0 : 5);
          if (ok) {
            ASSERT_EQ(c == RAZA_C_SBIGINT ? r.out<sdint8>(i) : r.out<sdint4>(i), want);
          }
        }
      }
    }
  }
}

// Texts: the one-value cell's bytes, lengths and code for each row, into
// an element of the same length.
TEST(RowsClean, TextsAsTheOneValueCells) {
  std::mt19937_64 &g = rng();
  const dtype sources[] = {col(DT_INT, 4), col(DT_BIGINT), col(DT_DOUBLE), col(DT_DEC, 38, 10)};
  int compared = 0;
  for (const dtype &t : sources) {
    for (int round = 0; round < 60; ++round) {
      zone_info z = default_ctx();
      z.term = g() % 5 != 0;
      z.client_kind = g() % 3 == 0 ? 7 : 1;
      if (g() % 4 == 0) z.num_chars = (udint2)(',' | ('.' << 8));
      z.fnum2char_mode = (udbyte)(g() % 4 ? 0 : g() % 3);
      z.dec_with_zero = 0;
      slength elem = 1 + (slength)(g() % 33);
      constexpr size_t kN = 50;
      size_t esz = form_size(t.type);
      std::vector<udbyte> vals(kN * esz);
      std::vector<std::vector<udbyte>> one(kN);  // each value as the one-value cell reads it
      for (size_t i = 0; i < kN; ++i) {
        udbyte *v = vals.data() + i * esz;
        if (t.type == DT_DEC) {
          xdec x = dec_value(true);
          memcpy(v, &x, sizeof x);
          udbyte rec[32];
          udint2 len = 0;
          ASSERT_GE(xdec_write_to_rec(nullptr, &x, rec, &len), 0);
          one[i] = bytes_of(rec, len);
        } else {
          put_value(t.type, v);
          one[i] = bytes_of(v, esz);
        }
      }
      Binding b;  // indicators and lengths apart: the length is the whole text
      b.wlen = true;
      Outcome r = convert(t, RAZA_C_NCHAR, vals, esz, kN, false, true, elem, b, &z);
      ASSERT_EQ(r.rc, EC_ZQL_SUCCESS);
      for (size_t i = 0; i < kN; ++i) {
        std::vector<udbyte> buf((size_t)elem, 0xAB);
        udint4 used = 0;
        slength written = 0, total = 0;
        sdint4 rc = zql_dtype2ctype(&t, one[i].data(), (udint4)one[i].size(), RAZA_C_NCHAR,
                                    buf.data(), elem, &z, 1, &used, &written, &total);
        SCOPED_TRACE(testing::Message()
                     << "type " << t.type << " elem " << elem << " term " << (int)z.term << " kind "
                     << z.client_kind << " row " << i << " rc " << rc << " oct " << r.oct[i]
                     << " rec " << testing::PrintToString(one[i]));
        const udbyte *e = r.buf.data() + i * (size_t)elem;
        ASSERT_EQ(r.buf.back(), 0xAB);
        if (rc < 0) {
          ASSERT_EQ(r.status[i], 5);
          ASSERT_EQ(r.ind[i], 99);
          continue;
        }
        ASSERT_EQ(r.status[i], rc == EC_ZQL_SUCCESS ? 0 : 6);
        ASSERT_EQ(std::vector<udbyte>(e, e + elem), buf);
        ASSERT_EQ(r.ind[i], 0);
        ASSERT_EQ(r.oct[i], total);
        ASSERT_EQ(r.wlen[i], written);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 8000);
}

// Stored decimals into text one at a time: the library's text
// (xdec_to_char2_with_nls of the loaded value) for every record the cell
// takes, normalised or not, with either decimal character.
TEST(RowsClean, StoredDecimalTextAsTheLibraryWritesIt) {
  std::mt19937_64 &g = rng();
  const dtype t = col(DT_DEC, 38, 10);
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    udbyte rec[XDEC_MAX_REC_LEN + 2];
    udint2 len = 0;
    if (i % 4 == 3) {  // any bytes, of any length the cell checks
      len = (udint2)(1 + g() % XDEC_MAX_REC_LEN);
      for (udint2 k = 0; k < len; ++k) rec[k] = (udbyte)g();
      if (g() % 2) rec[0] = (udbyte)(0xC1 + g() % 4);  // a positive exponent
    } else {
      xdec x = dec_value();
      if (x.len == 0 || x.len > XDEC_MAX_REC_LEN) continue;
      memcpy(rec, x.value, x.len);
      len = x.len;
    }
    zone_info z = default_ctx();
    if (i % 2) z.num_chars = (udint2)(',' | ('.' << 8));
    char got[256];
    udint4 used = 0;
    slength written = 0, total = 0;
    const sdint4 rc = zql_dtype2ctype(&t, rec, len, RAZA_C_NCHAR, got, sizeof got, &z, 1, &used,
                                      &written, &total);
    SCOPED_TRACE(testing::Message() << "rec " << testing::PrintToString(bytes_of(rec, len)));
    if (xdec_validate(rec, len) != 0) {
      ASSERT_EQ(rc, EC_ZQL_CONVERT_FAILURE);
      continue;
    }
    xdec x;
    xdec_move_from_nrec(nullptr, &x, rec, len);
    char want[4096];
    sdint4 n = 0;
    ASSERT_GE(xdec_to_char2_with_nls(&x, want, sizeof want - 1, zql_zone_dchar(&z), &n), 0);
    ASSERT_EQ(rc, EC_ZQL_SUCCESS);
    ASSERT_EQ(std::string(got, (size_t)written), std::string(want, (size_t)n));
    ASSERT_EQ(total, n);
    ++compared;
  }
  EXPECT_GT(compared, 10000);
}

}  // namespace
