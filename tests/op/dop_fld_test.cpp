// Typed values in record fields: bytes against struct-built vectors, writer
// to reader round trips, LOB heads, the local-time-zone shift, the message
// reader's checks and the read-back check.
#include "op/dop_fld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "dta/dta_hook.h"
#include "dta/dta_var.h"
#include "op/dop_data.h"
#include "op/nstr.h"
#include "os/os_mem.h"
#include "support/test_host.h"

using testsupport::TestHost;
using testsupport::TestMem;

namespace {

// One test vector. Which members carry the value depends on the code: i for integers, d for
// floating point, text with its blanks for strings, and epno, hpno and row for row ids. hex is the
// expected field.
struct FldVec {
  const char *name;
  udint2 code, len, prec;
  sdint8 i;
  double d;
  const char *text;
  udint4 text_len, blanks;
  udint2 epno;
  udint4 hpno;
  sdint8 row;
  const char *hex;
};

const FldVec kVectors[] = {
#include "fld_vectors.inc"
};

ntype ty(udint2 code, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = code;
  t.len = len;
  t.prec = prec;
  return t;
}

// Digits are lower case because the result is compared as text with the expected strings.
std::string hex_of(const udbyte *b, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}

// Nodes are recorded together with their code, since freeing needs the code again. TearDown runs
// before the members are destroyed, so the memory object is still there to take them back.
struct Fields : ::testing::Test {
  TestHost host;
  TestMem mem{TestMem::kPool};
  rt_env *env = host.env();
  std::vector<std::pair<dop_data *, udint2>> vals;

  dop_data *make(udint2 code) {
    dop_data *v = dop_null_data_create(env, mem, code);
    vals.emplace_back(v, code);
    return v;
  }
  // The blank count is written after the store, so the given number stands whatever the store left
  // there.
  dop_data *text(udint2 code, const std::string &s, udint4 blanks = 0) {
    dop_data *v = make(code);
    EXPECT_EQ(binary_assign_const_ex(env, mem, &v->s, (udint4)s.size(), s.data()), 0);
    v->s.n_blanks = blanks;
    return v;
  }
  void TearDown() override {
    for (auto &[v, code] : vals) dop_data_free(env, mem, v, code);
    EXPECT_EQ(mem.n_bad_frees(), 0u);
  }
  // Writes v; the field bytes in hex, or the code.
  std::string write(const dop_data *v, const ntype &t, sdint4 *rc = nullptr, sdint4 mode = 0) {
    // The buffer limits callers to fields of 256 bytes. n starts at a marker value: if the writer
    // leaves it untouched, no field was written and the result is "-", as for a negative code.
    udbyte fld[256];
    udint2 n = 0xABCD;
    sdint4 r = dop_to_rec_fld_inner(env, fld, v, &t, &n, mode);
    if (rc) *rc = r;
    if (r < 0 || n == 0xABCD) return "-";
    return hex_of(fld, n);
  }
};

// Codes without a case of their own are taken as 32-bit integers. It is called for string vectors
// too, where the result is not used.
dop_data from_vector(const FldVec &c) {
  dop_data v{};
  v.state = 1;
  switch (c.code) {
    case NTYPE_BIGINT:
      v.i8.v = c.i;
      break;
    case NTYPE_REAL:
      v.f.v = (float)c.d;
      break;
    case NTYPE_DOUBLE:
      v.d.v = c.d;
      break;
    case NTYPE_ROWID:
      v.rd.v = {c.epno, c.hpno, c.row};
      break;
    default:
      v.i.v = (sdint4)c.i;
  }
  return v;
}

TEST_F(Fields, BytesMatchTheStructVectorsAndReadBack) {
  for (const FldVec &c : kVectors) {
    SCOPED_TRACE(c.name);
    ntype t = ty(c.code, c.len, c.prec);
    const bool is_str = ntype_represent_nstr_flag_arr[c.code] != 0;
    dop_data num = from_vector(c);
    const dop_data *v = is_str ? text(c.code, std::string(c.text, c.text_len), c.blanks) : &num;
    EXPECT_EQ(write(v, t), c.hex);
    // The reader turns the expected bytes back into the value.
    std::vector<udbyte> fld(strlen(c.hex) / 2);
    // Two hex digits make one byte.
    for (size_t k = 0; k < fld.size(); k++)
      fld[k] = (udbyte)std::stoi(std::string(c.hex + 2 * k, 2), nullptr, 16);
    dop_data *rb = make(c.code);
    ASSERT_EQ(dop_from_rec_fld(env, mem, fld.data(), (udint2)fld.size(), rb, &t), 0);
    EXPECT_EQ(rb->state, 1u);
    if (is_str) {
      std::string want(c.text, c.text_len);
      // The reader may move trailing blanks from the text into n_blanks, so text plus blanks is
      // compared as a whole. Binary values have no such blanks, and a VARCHAR2 is expected to come
      // back padded to its declared length.
      EXPECT_EQ(std::string((const char *)rb->s.data, rb->s.len) +
                    std::string(c.code == NTYPE_BINARY ? 0 : rb->s.n_blanks, ' '),
                std::string((const char *)fld.data(), fld.size()) +
                    std::string(c.code == NTYPE_VARCHAR2 ? c.len - fld.size() : 0, ' '));
    } else if (c.code == NTYPE_BIT) {
      // A BIT stores whether the number is non-zero, so any other value reads back as 1.
      EXPECT_EQ(rb->i.v, c.i != 0 ? 1 : 0);
    } else if (c.code == NTYPE_REAL || c.code == NTYPE_DOUBLE) {
      // Writing the value again is stricter than dop_is_same, which does not tell 0.0 from -0.0.
      EXPECT_EQ(write(rb, t), c.hex);  // the same bits
    } else {
      EXPECT_EQ(dop_is_same(env, c.code, rb, &num), 1);
    }
  }
}

// Short texts are copied in overlapping steps: every length writes its
// bytes and not one byte more, and reads back whole.
TEST_F(Fields, ShortTextsKeepEveryByteAndNoMore) {
  const ntype t = ty(NTYPE_VARCHAR, 60);
  for (udint4 n = 0; n <= 60; n++) {
    SCOPED_TRACE(n);
    std::string s;
    // Runs of 26 letters, with each run starting 6 letters further on: A at 0, G at 26, M at 52. A
    // copy step that reads from the wrong offset therefore changes the text, and no blanks occur
    // in it.
    for (udint4 k = 0; k < n; k++) s += (char)('A' + k % 26 + (k / 26) * 6);
    dop_data *v = make(NTYPE_VARCHAR);
    ASSERT_EQ(nstr_assign_const_ex(env, mem, &v->s, n, s.data()), 0);
    udbyte fld[80];
    memset(fld, 0xEE, sizeof fld);
    udint2 len = 0;
    ASSERT_EQ(dop_to_rec_fld_inner(env, fld, v, &t, &len, 0), 0);
    ASSERT_EQ(len, n);
    EXPECT_EQ(std::string((const char *)fld, n), s);
    // The byte right behind the field must still hold the fill, also for the empty text, where it
    // is the first byte of the buffer.
    EXPECT_EQ(fld[n], 0xEE);
    dop_data *rb = make(NTYPE_VARCHAR);
    ASSERT_EQ(dop_from_rec_fld(env, mem, fld, len, rb, &t), 0);
    EXPECT_EQ(std::string((const char *)rb->s.data, rb->s.len), s);
    EXPECT_EQ(rb->s.n_blanks, 0u);
  }
}

TEST_F(Fields, MarksNullsAndUnknownBooleans) {
  ntype in = ty(NTYPE_INT), bo = ty(NTYPE_BOOLEAN);
  dop_data v{};
  // For an INT these states store nothing, so the 7 beside them must not show up in the field.
  for (udint4 st : {0u, 8u, 5u, 6u}) {
    v.i = {st, 7};
    EXPECT_EQ(write(&v, in), "-") << st;
  }
  v.i = {3, 7};  // the low mark is written like a value
  EXPECT_EQ(write(&v, in), "07000000");
  v.state = 2;
  EXPECT_EQ(write(&v, bo), "-");
  // The number beside the state is still 7, yet the field gets 01: a BOOLEAN is written from its
  // state.
  v.state = 1;
  EXPECT_EQ(write(&v, bo), "01");
  udbyte one = 1, minus = 0xFF;
  ASSERT_EQ(dop_from_rec_fld(env, mem, &one, 1, &v, &bo), 0);
  EXPECT_EQ(v.state, 1u);
  EXPECT_EQ(v.i.v, 1);
  ASSERT_EQ(dop_from_rec_fld(env, mem, &minus, 1, &v, &bo), 0);
  EXPECT_EQ(v.i.v, -1);  // sign-extended
  // The null length wins over the byte behind the pointer. The record reader sets state 0 for a
  // BOOLEAN here, while the message reader gives state 2 for the same length.
  ASSERT_EQ(dop_from_rec_fld(env, mem, &one, DOP_FLD_LEN_NULL, &v, &bo), 0);
  EXPECT_EQ(v.state, 0u);
  udint2 n = 99;
  v.state = 1;
  // A type the writer has no form for is no error: it returns 0 and sets the length to 0.
  ntype unknown = ty(NTYPE_NULL);
  EXPECT_EQ(dop_to_rec_fld_inner(env, &one, &v, &unknown, &n, 0), 0);
  EXPECT_EQ(n, 0);
}

TEST_F(Fields, LengthAndRangeLimits) {
  struct Case {
    ntype t;
    std::string data;
    sdint4 rc;
  } strs[] = {
      {ty(NTYPE_CHAR, 1), "abc", -6108},     {ty(NTYPE_CHAR, 3), "abc", 0},
      {ty(NTYPE_VARCHAR2, 2), "abc", -6108}, {ty(NTYPE_VARCHAR, 3), "abcd", -6108},
      {ty(NTYPE_BINARY, 2), "abc", -6108},   {ty(NTYPE_VARBINARY, 3), "abc", 0},
  };
  for (const Case &c : strs) {
    sdint4 rc = 1;
    write(text(c.t.type, c.data), c.t, &rc);
    EXPECT_EQ(rc, c.rc) << c.t.type << " " << c.data;
    // Measuring has to refuse what the writer refuses, with the same code, or a caller would
    // reserve space for a field that cannot be written.
    udint2 n = 0;
    EXPECT_EQ(dop_get_rec_len(text(c.t.type, c.data), &c.t, &n), c.rc);
  }
  // The last refused text was also measured after it was written, and the writer is still on top:
  // dop_get_rec_len takes no env and pushes nothing.
  EXPECT_EQ(host.top_loc(), "dop_to_rec_fld_inner");
  struct Num {
    udint2 code;
    sdint4 v, rc;
  } nums[] = {{NTYPE_TINYINT, 128, -6102},     {NTYPE_TINYINT, -129, -6102},
              {NTYPE_TINYINT, -128, 0},        {NTYPE_SMALLINT, 32768, -6102},
              {NTYPE_SMALLINT, -32769, -6102}, {NTYPE_SMALLINT, 32767, 0},
              {NTYPE_INT, -2147483647 - 1, 0}};
  // Small integers sit in the 32-bit member, so their range is checked when the field is written:
  // a TINYINT takes -128 but refuses -129 and 128.
  for (const Num &c : nums) {
    dop_data v{};
    v.i = {1, c.v};
    sdint4 rc = 1;
    write(&v, ty(c.code), &rc);
    EXPECT_EQ(rc, c.rc) << c.code << " " << c.v;
  }
}

TEST_F(Fields, EveryCodeRoundTripsWithNulls) {
  dop_data v[29] = {};
  for (auto &x : v) x.state = 1;
  ntype types[29];
  for (udint2 c = 0; c < 29; c++) types[c] = ty(c, 20);
  v[NTYPE_INT].i.v = -5;
  v[NTYPE_BIGINT].i8.v = 1ll << 40;
  v[NTYPE_TINYINT].i.v = -7;
  v[NTYPE_SMALLINT].i.v = 300;
  v[NTYPE_BIT].i.v = 1;
  v[NTYPE_REAL].f.v = 2.5f;
  v[NTYPE_DOUBLE].d.v = -0.125;
  types[NTYPE_DEC] = ty(NTYPE_DEC, 18, 2);
  types[NTYPE_DEC_INT] = ty(NTYPE_DEC_INT, 9, 2);
  types[NTYPE_DEC_INT64] = ty(NTYPE_DEC_INT64, 18, 2);
  for (udint2 c : {NTYPE_DEC, NTYPE_DEC_INT, NTYPE_DEC_INT64})
    ASSERT_EQ(xdec_from_char(&v[c].dec.v, "-1234.5", 7), 0);
  // Codes 26 and 27 get a fraction with nine digits, and codes 22, 23 and 27 a zone of -300
  // minutes; 1000 stands for no zone in the rest.
  for (udint2 c : {14, 15, 16, 22, 23, 26, 27})
    kxtime_encode_without_check(&v[c].dt.v, 2021, 3, 4, 5, 6, 7, c == 26 || c == 27 ? 123456789 : 0,
                                c == 22 || c == 23 || c == 27 ? -300 : 1000);
  // A date field has no room for the time of day. Left in place, these parts would be lost and the
  // read-back would differ.
  v[NTYPE_DATE].dt.v.hour = v[NTYPE_DATE].dt.v.minute = v[NTYPE_DATE].dt.v.second = 0;
  v[NTYPE_INTERVAL_YM].ym.v = {3, 4, 0};
  v[NTYPE_INTERVAL_DT].ds.v = {1, 2, 3, 4, 5, 0};
  ntype_get_data_ntype(NTYPE_INTERVAL_YM, nullptr, &types[NTYPE_INTERVAL_YM]);
  ntype_get_data_ntype(NTYPE_INTERVAL_DT, nullptr, &types[NTYPE_INTERVAL_DT]);
  // An interval carries its kind inside the value. It is set to the precision the type lookup
  // returned, so value and column agree.
  v[NTYPE_INTERVAL_YM].ym.v.type = types[NTYPE_INTERVAL_YM].prec;
  v[NTYPE_INTERVAL_DT].ds.v.type = types[NTYPE_INTERVAL_DT].prec;
  v[NTYPE_ROWID].rd.v = {9, 8, 7};
  for (udint2 c = 0; c < 29; c++) {
    // LOBs need a head in front of their data, and BOOLEAN takes its value from the state; both
    // have tests of their own.
    if (c == NTYPE_NONE || c == NTYPE_BOOLEAN || c == NTYPE_BLOB || c == NTYPE_TEXT) continue;
    SCOPED_TRACE(c);
    const dop_data *src = &v[c];
    // Strings need a real node with a valid data pointer, which the zeroed array entries do not
    // have.
    if (ntype_represent_nstr_flag_arr[c] != 0) src = text(c, "hello", 2);
    udbyte fld[64];
    udint2 n = 0;
    sdint4 rc = dop_to_rec_fld_inner(env, fld, src, &types[c], &n, 0);
    ASSERT_EQ(rc, 0) << host.top_loc();
    udint2 want = 0;
    ASSERT_EQ(dop_get_rec_len(src, &types[c], &want), 0);
    EXPECT_EQ(n, want);
    EXPECT_EQ(dop_to_rec_fld_validate(env, &types[c], src, fld, n, 0), 1);
    dop_data *rb = make(c);
    ASSERT_EQ(dop_from_rec_fld(env, mem, fld, n, rb, &types[c]), 0);
    EXPECT_EQ(dop_to_rec_fld_validate_same(env, &types[c], src, rb), 1);
    // The node already holds a value here. The null length has to reset it, and a string must
    // point back into its own buffer.
    ASSERT_EQ(dop_from_rec_fld(env, mem, fld, DOP_FLD_LEN_NULL, rb, &types[c]), 0);
    EXPECT_EQ(rb->state, 0u);
    if (ntype_represent_nstr_flag_arr[c] != 0) {
      EXPECT_EQ(rb->s.data, rb->s.inl);
    }
    // The unchecked writer agrees on fixed codes.
    if (ntype_represent_nstr_flag_arr[c] == 0) {
      udbyte u[64];
      // On success dop_to_urec_fld returns the field length itself instead of filling an output
      // parameter.
      ASSERT_EQ(dop_to_urec_fld(env, u, src, &types[c]), n);
      EXPECT_EQ(memcmp(u, fld, n), 0);
    }
  }
}

TEST_F(Fields, ReadBackThatDiffersIsReported) {
  ntype t = ty(NTYPE_VARCHAR, 10);
  dop_data *v = text(NTYPE_VARCHAR, "abc");
  dop_data *other = text(NTYPE_VARCHAR, "abd");
  EXPECT_EQ(dop_to_rec_fld_validate_same(env, &t, v, other), 0);
  EXPECT_EQ(dop_to_rec_fld_validate(env, &t, v, (const udbyte *)"abx", 3, 0), 0);
  EXPECT_EQ(dop_to_rec_fld_validate(env, &t, v, (const udbyte *)"abc", 3, 0), 1);
  EXPECT_EQ(dop_to_rec_fld_validate(env, &t, v, (const udbyte *)"abx", 3, 3), 1);  // kind 3
  // A decimal rounded to its column is what the column holds.
  ntype dec = ty(NTYPE_DEC, 10, 2);
  dop_data d{};
  d.state = 1;
  ASSERT_EQ(xdec_from_char(&d.dec.v, "1.234", 5), 0);
  udbyte fld[32];
  udint2 n = 0;
  // 1.234 becomes 1.23 in a column with two decimals. The check therefore has to fit the value to
  // the column before comparing, or a correct field would be reported as different.
  ASSERT_EQ(dop_to_rec_fld_inner(env, fld, &d, &dec, &n, 0), 0);
  EXPECT_EQ(dop_to_rec_fld_validate(env, &dec, &d, fld, n, 0), 1);
  // One flipped bit in the last byte stores another number, which the check must notice.
  fld[n - 1] ^= 1;
  EXPECT_EQ(dop_to_rec_fld_validate(env, &dec, &d, fld, n, 0), 0);
  // The check leaves the trailing-blank flag as it found it.
  env->flag = RT_ENV_FLAG_TRAIL_BLANK_DIFF;
  // The value has a trailing blank that the field lacks, so this comparison is one that depends on
  // blank handling.
  dop_to_rec_fld_validate(env, &t, text(NTYPE_VARCHAR, "abc", 1), (const udbyte *)"abc", 3, 0);
  EXPECT_EQ(env->flag, RT_ENV_FLAG_TRAIL_BLANK_DIFF);
}

// When the read-back runs out of memory there is nothing to check with:
// the field counts as the value's, not as a difference.
TEST_F(Fields, ReadBackOutOfMemoryIsNoDifference) {
  ntype t = ty(NTYPE_VARCHAR, 8000);
  std::string a(5000, 'a');
  dop_data *v = dop_null_data_create(env, mem, NTYPE_VARCHAR);
  ASSERT_EQ(nstr_assign_const_ex(env, mem, &v->s, (udint4)a.size(), a.data()), 0);
  std::string other(5000, 'b');  // longer than the check's first block
  const udbyte *fld = reinterpret_cast<const udbyte *>(other.data());
  // The same call without a failure finds the difference. That shows the 1 further down comes from
  // the lack of memory and not from the data.
  EXPECT_EQ(dop_to_rec_fld_validate(env, &t, v, fld, (udint2)other.size(), 0), 0);
  os_mem_fail_after(1);  // the check's heap, then nothing
  sdint4 same = dop_to_rec_fld_validate(env, &t, v, fld, (udint2)other.size(), 0);
  os_mem_fail_after(-1);
  EXPECT_EQ(same, 1);
  // The answer is "same", but the allocation failure still has to be on the error stack.
  EXPECT_EQ(host.top_code(), -503);
  dop_data_free(env, mem, v, NTYPE_VARCHAR);
}

// The field reader takes canonical decimals without calling the general
// reader: it must give the general reader's value, counts included, and
// leave every other form to it.
TEST_F(Fields, DecimalsReadAsTheGeneralReaderDoes) {
  // Trailing zeros of the fraction do not count, leading ones do: 12.30 has 3 digits and scale 1,
  // -0.05 has 2 digits and scale 2. Zero has none of either.
  struct Case {
    const char *text;
    int ndigits, rscale;  // integer digits plus fraction digits; fraction digits
  } cases[] = {
      {"1234567.89", 9, 2},
      {"-1234567.89", 9, 2},
      {"100", 3, 0},
      {"-100", 3, 0},
      {"0.5", 1, 1},
      {"-0.05", 2, 2},
      {"12.30", 3, 1},
      {"7", 1, 0},
      {"-123456789012345678.5", 19, 1},
      {"0", 0, 0},
      {"12345678901234567890123456789012345678", 38, 0},
      {"-0.00000000000000000000000000000000000001", 38, 38},
  };
  ntype t = ty(NTYPE_DEC);
  for (const Case &c : cases) {
    xdec x;
    ASSERT_EQ(xdec_from_char(&x, c.text, (sdint4)strlen(c.text)), 0) << c.text;
    udbyte fld[32];
    // The encoded bytes of a decimal are its field form, so they can be handed to the reader as
    // they are.
    memcpy(fld, x.value, x.len);
    dop_data v{};
    ASSERT_EQ(dop_from_rec_fld(env, mem, fld, x.len, &v, &t), 0) << c.text;
    EXPECT_EQ(v.state, 1u);
    EXPECT_EQ(v.dec.v.ndigits, c.ndigits) << c.text;
    EXPECT_EQ(v.dec.v.rscale, c.rscale) << c.text;
    xdec g;
    ASSERT_EQ(xdec_move_from_nrec(env, &g, fld, x.len), 0);
    EXPECT_EQ(v.dec.v.sign, g.sign) << c.text;
    EXPECT_EQ(v.dec.v.weight, g.weight) << c.text;
    EXPECT_EQ(v.dec.v.len, g.len) << c.text;
    // One byte past the encoded length is compared as well, so both readers must leave the same
    // byte there.
    EXPECT_EQ(memcmp(v.dec.v.value, g.value, g.len + 1u), 0) << c.text;
  }
  // Forms no canonical value has: a last or first pair of zero, a negative
  // form without pairs, a terminator inside a negative form.
  const std::vector<std::vector<udbyte>> odd = {
      {0xC1, 0x02, 0x01}, {0xC1, 0x01, 0x02}, {0x3E, 0x66}, {0x3D, 0x63, 0x66, 0x63, 0x66}};
  // These bytes are written out by hand. Both readers must accept them and agree on the counts,
  // although the direct path for canonical values does not apply.
  for (const auto &f : odd) {
    dop_data v{};
    xdec g;
    ASSERT_EQ(dop_from_rec_fld(env, mem, f.data(), (udint2)f.size(), &v, &t), 0);
    ASSERT_EQ(xdec_move_from_nrec(env, &g, f.data(), (sdint4)f.size()), 0);
    EXPECT_EQ(v.dec.v.ndigits, g.ndigits) << f.size();
    EXPECT_EQ(v.dec.v.rscale, g.rscale) << f.size();
    EXPECT_EQ(v.dec.v.weight, g.weight) << f.size();
  }
}

TEST_F(Fields, RowidsTakeTheHostFormOnlyWhenAsked) {
  ntype t = ty(NTYPE_ROWID);
  dop_data v{};
  v.rd = {1, {1, 2, 3}};
  // With no hooks installed, asking for the host form falls back to the plain one: 2 bytes of
  // epno, 4 of hpno and 6 of row, high byte first.
  EXPECT_EQ(write(&v, t, nullptr, 1), "000100000002000000000003");  // empty slots
  host.hook(
      DTA_HOOK_ROWID_FORM, (dta_hook_rowid_form_fn)[](void *) { return 0; });
  host.hook(
      DTA_HOOK_ROWID_TO_8,
      (dta_hook_rowid_to_8_fn)[](void *, const void *, udint8 *out, udint4, sdint4) {
        *out = 0x1122334455667788ull;
        return 0;
      });
  // The last argument decides. Mode 0 keeps the 12-byte form although the hooks are now in place;
  // mode 1 stores the hook's 8 bytes, low byte first.
  EXPECT_EQ(write(&v, t, nullptr, 0), "000100000002000000000003");
  EXPECT_EQ(write(&v, t, nullptr, 1), "8877665544332211");
  host.hook(
      DTA_HOOK_ROWID_TO_8,
      (dta_hook_rowid_to_8_fn)[](void *, const void *, udint8 *, udint4, sdint4) { return -2300; });
  sdint4 rc = 0;
  write(&v, t, &rc, 1);
  // A failing hook ends the write with the hook's own code, unchanged.
  EXPECT_EQ(rc, -2300);
  udbyte ff[12];
  memset(ff, 0xFF, sizeof ff);
  ASSERT_EQ(dop_from_rec_fld(env, mem, ff, 12, &v, &t), 0);
  // The row takes 6 bytes in the field, so filled with 0xFF it has to be sign-extended to read as
  // -1, while epno stays unsigned.
  EXPECT_EQ(v.rd.v.row, -1);
  EXPECT_EQ(v.rd.v.epno, 0xFFFF);
}

// An in-row LOB value: the 47-byte in-memory head and its data.
std::string lob_value(const std::string &data) {
  // The head has the kind in byte 0, the id in bytes 1 to 8 and the data length in bytes 9 to 12;
  // the rest up to 47 stays zero. The multi-byte members are unaligned, hence memcpy.
  std::string h(47, '\0');
  h[0] = 1;
  udint8 id = 0x0000010203040506ull;
  memcpy(&h[1], &id, 8);
  udint4 n = (udint4)data.size();
  memcpy(&h[9], &n, 4);
  return h + data;
}

TEST_F(Fields, LobHeadsStoredAndReadBack) {
  ntype t = ty(NTYPE_BLOB);
  dop_data *v = text(NTYPE_BLOB, lob_value("0123456789"));
  std::string got = write(v, t);
  // kind, id, length, data: 23 bytes.
  EXPECT_EQ(got,
            "01"
            "0605040302010000"
            "0a000000" +
                hex_of((const udbyte *)"0123456789", 10));
  udbyte fld[64];
  udint2 n = 0;
  ASSERT_EQ(dop_to_rec_fld_inner(env, fld, v, &t, &n, 0), 0);
  dop_data *rb = make(NTYPE_BLOB);
  ASSERT_EQ(dop_from_rec_fld(env, mem, fld, n, rb, &t), 0);
  // The stored head is 13 bytes and the one in memory 47, so the reader has to rebuild the head
  // and move the data from offset 13 to offset 47: 47 + 10 = 57.
  EXPECT_EQ(rb->s.len, 57u);
  EXPECT_EQ(memcmp(rb->s.data + 47, "0123456789", 10), 0);
  // The blob field writer's stored form agrees.
  udint2 n2 = 0;
  ASSERT_EQ(dop_to_rec_blob_fld(env, fld, v, &t, 0, 1, &n2), 0);
  EXPECT_EQ(hex_of(fld, n2), got);
}

TEST_F(Fields, BadLobValuesGiveCodesNotHalts) {
  ntype t = ty(NTYPE_TEXT);
  dop_data *shorter = text(NTYPE_TEXT, std::string(20, 'x'));  // no room for its head
  std::string claims = lob_value("abc");
  claims.resize(48);  // the head claims 3 bytes, 1 is there
  dop_data *cut = text(NTYPE_TEXT, claims);
  // 65523 bytes of data plus the 13-byte stored head make 65536, one more than a 16-bit field
  // length can express.
  dop_data *big = text(NTYPE_TEXT, lob_value(std::string(65535 - 13 + 1, 'b')));
  // The fixture's 256-byte write buffer would not do for the large value, so this test brings its
  // own.
  udbyte *fld = new udbyte[70000];
  for (dop_data *v : {shorter, cut, big}) {
    udint2 n = 0;
    EXPECT_EQ(dop_to_rec_fld_inner(env, fld, v, &t, &n, 0), -6124);
    EXPECT_EQ(dop_to_urec_fld(env, fld, v, &t), -6124);
    EXPECT_EQ(dop_to_rec_blob_fld(env, fld, v, &t, 0, 1, &n), -6124);
    // A refused value must leave the length at 0, so a caller cannot take the buffer for a field.
    EXPECT_EQ(n, 0);
  }
  udint2 n3 = 0;
  EXPECT_EQ(dop_to_rec_blob_fld(env, fld, big, &t, 1, 1, &n3), -6124);  // memory form too
  // A failing host check gives its own code.
  host.hook(
      DTA_HOOK_LOB_CHECK,
      (dta_hook_lob_check_fn)[](void *, const void *, udint4, sdint4, sdint4 *) { return -2255; });
  udint2 n = 0;
  EXPECT_EQ(dop_to_rec_fld_inner(env, fld, text(NTYPE_TEXT, lob_value("a")), &t, &n, 0), -2255);
  delete[] fld;
}

TEST_F(Fields, LocalTimeZoneShift) {
  using namespace std::chrono;
  // The precision carries a flag besides the number of fraction digits; the flag is what marks the
  // column as using local time.
  ntype t = ty(NTYPE_DATETIME, 0, NTYPE_PREC_LOCAL_TZ | 6);
  calc_sess_rec sess{480};
  env->sess = &sess;
  global_dta_var.time_zone = 0;
  dop_data v{};
  v.state = 1;
  // 05:30 on 1 January minus 480 minutes is 21:30 on 31 December 2023, so the shift has to carry
  // through hour, day, month and year.
  kxtime_encode_without_check(&v.dt.v, 2024, 1, 1, 5, 30, 0, 0, 1000);
  udbyte fld[16];
  udint2 n = 0;
  ASSERT_EQ(dop_to_rec_fld_inner(env, fld, &v, &t, &n, 0), 0);
  ASSERT_EQ(n, 8);
  // Stored 480 minutes earlier, as std::chrono reckons it.
  auto want = sys_days(2024y / 1 / 1) + 5h + 30min - 480min;
  auto day = floor<days>(want);
  year_month_day ymd(day);
  hh_mm_ss hms(want - day);
  ntype plain = ty(NTYPE_DATETIME);
  dop_data st{};
  // The plain type has no local-time flag, so the stored bytes are read without being shifted
  // back.
  ASSERT_EQ(dop_from_rec_fld(env, mem, fld, n, &st, &plain), 0);
  EXPECT_EQ(st.dt.v.year, (int)ymd.year());
  EXPECT_EQ(st.dt.v.month, (unsigned)ymd.month());
  EXPECT_EQ(st.dt.v.day, (unsigned)ymd.day());
  EXPECT_EQ(st.dt.v.hour, hms.hours().count());
  EXPECT_EQ(st.dt.v.minute, hms.minutes().count());
  // Read back in the column's kind: the session's time again.
  dop_data rb{};
  ASSERT_EQ(dop_from_rec_fld(env, mem, fld, n, &rb, &t), 0);
  EXPECT_EQ(kxtime_cmp(rb.dt.v, v.dt.v), 0);
  // No session, or equal zones: no shift.
  env->sess = nullptr;
  // With no session there is no zone to shift from, and the hour is stored as 5.
  ASSERT_EQ(dop_to_rec_fld_inner(env, fld, &v, &t, &n, 0), 0);
  ASSERT_EQ(dop_from_rec_fld(env, mem, fld, n, &st, &plain), 0);
  EXPECT_EQ(st.dt.v.hour, 5);
}

TEST_F(Fields, MessageReaderChecks) {
  struct Case {
    udint2 code;
    std::vector<udbyte> bytes;
    sdint4 rc;
  } cases[] = {
      {NTYPE_NONE, {1}, -6119}, {29, {1}, -6119},      {41, {1}, -6119},
      {43, {1}, -6119},         {NTYPE_REF, {'r'}, 0},
  };
  for (const Case &c : cases) {
    ntype t = ty(c.code, 10);
    dop_data *v = make(NTYPE_VARCHAR);
    EXPECT_EQ(dop_from_msg(env, mem, c.bytes.data(), (udint4)c.bytes.size(), v, &t, 0), c.rc)
        << c.code;
  }
  // Fixed-width values shorter than their form are refused, not read past
  // (a record field too); an empty message value of such a type too.
  for (udint2 code : {NTYPE_BIT, NTYPE_INT, NTYPE_BIGINT, NTYPE_DOUBLE, NTYPE_DATETIME,
                      NTYPE_INTERVAL_DT, NTYPE_ROWID}) {
    ntype t = ty(code);
    dop_data v{};
    std::vector<udbyte> one(1, 0);
    // A BIT is complete in one byte, so it gets an empty message instead. The last argument is 1,
    // and an empty value of such a type is still refused rather than taken as null.
    EXPECT_EQ(dop_from_msg(env, mem, one.data(), code == NTYPE_BIT ? 0 : 1, &v, &t, 1), -6803)
        << code;
    if (code != NTYPE_BIT) {
      EXPECT_EQ(dop_from_rec_fld(env, mem, one.data(), 1, &v, &t), -6803);
    }
  }
  // Copies the raw bits into the message, because a NaN or an infinity has to arrive exactly as it
  // is.
  auto fp = [&](udint2 code, double d) {
    udbyte b[8];
    if (code == NTYPE_REAL) {
      float f = (float)d;
      memcpy(b, &f, 4);
    } else {
      memcpy(b, &d, 8);
    }
    ntype t = ty(code);
    dop_data v{};
    return dop_from_msg(env, mem, b, code == NTYPE_REAL ? 4 : 8, &v, &t, 0);
  };
  for (udint2 code : {NTYPE_REAL, NTYPE_DOUBLE}) {
    EXPECT_EQ(fp(code, NAN), -6102);
    EXPECT_EQ(fp(code, -INFINITY), -6102);
    EXPECT_EQ(fp(code, 1.5), 0);
  }
  // In this mode the message reader lets a NaN through. The setting is global and is put back
  // before the checks that follow.
  global_dta_var.float_mode = 1;
  EXPECT_EQ(fp(NTYPE_DOUBLE, NAN), 0);
  global_dta_var.float_mode = 0;

  // The writer stores any zone without complaint, which makes it possible to build messages with a
  // bad one. The range check belongs to the reader.
  auto zoned = [&](udint2 code, sdint4 tz) {
    dop_data v{};
    kxtime_encode_without_check(&v.dt.v, 2020, 2, 3, 4, 5, 6, 0, tz);
    udbyte b[16];
    udint2 n = 0;
    ntype t = ty(code);
    v.state = 1;
    EXPECT_EQ(dop_to_rec_fld_inner(env, b, &v, &t, &n, 0), 0);
    dop_data r{};
    return dop_from_msg(env, mem, b, n, &r, &t, 0);
  };
  for (udint2 code : {NTYPE_TIME_TZ, NTYPE_DATETIME_TZ, NTYPE_DATETIME2_TZ}) {
    // Offsets from -779 to 840 minutes are accepted, and 1000 passes as no zone. The values just
    // outside, -780 and 841, must be refused.
    EXPECT_EQ(zoned(code, 900), -6146) << code;
    EXPECT_EQ(zoned(code, -780), -6146);
    EXPECT_EQ(zoned(code, 841), -6146);
    EXPECT_EQ(zoned(code, 840), 0);
    EXPECT_EQ(zoned(code, -779), 0);
    EXPECT_EQ(zoned(code, 1000), 0);
  }
  // A date that is not one.
  udbyte date[3];
  dop_data d{};
  d.state = 1;
  // 30 February is encoded by functions that do not check the calendar, so the reader has to find
  // it.
  kxtime_encode_without_check(&d.dt.v, 2021, 2, 30, 0, 0, 0, 0, 1000);
  kxdt_date_encode_fast(d.dt.v, date);
  ntype dt = ty(NTYPE_DATE);
  EXPECT_LT(dop_from_msg(env, mem, date, 3, &d, &dt, 0), 0);
}

TEST_F(Fields, MessageNullsLengthsAndDecimals) {
  ntype vc = ty(NTYPE_VARCHAR, 3), bo = ty(NTYPE_BOOLEAN), ch2 = ty(NTYPE_VARCHAR2, 5);
  dop_data *v = make(NTYPE_VARCHAR);
  EXPECT_EQ(dop_from_msg(env, mem, (const udbyte *)"abcd", 4, v, &vc, 0), -6108);
  EXPECT_EQ(host.top_loc(), "dop_from_msg");
  // A VARCHAR2(5) is padded as it is read: 2 bytes of text and 3 blanks.
  ASSERT_EQ(dop_from_msg(env, mem, (const udbyte *)"ab", 2, v, &ch2, 0), 0);
  EXPECT_EQ(v->s.n_blanks, 3u);
  // The last argument tells what an empty value means: with 1 it becomes null, with 0 an empty
  // text.
  ASSERT_EQ(dop_from_msg(env, mem, (const udbyte *)"", 0, v, &vc, 1), 0);
  EXPECT_EQ(v->state, 0u);
  ASSERT_EQ(dop_from_msg(env, mem, (const udbyte *)"", 0, v, &vc, 0), 0);
  EXPECT_EQ(v->state, 1u);  // an empty text
  dop_data b{};
  b.state = 1;
  ASSERT_EQ(dop_from_msg(env, mem, (const udbyte *)"x", DOP_FLD_LEN_NULL, &b, &bo, 0), 0);
  // A missing BOOLEAN becomes state 2 here, not 0 as with other types.
  EXPECT_EQ(b.state, 2u);
  ntype bin = ty(NTYPE_BINARY, 2);
  EXPECT_EQ(dop_from_msg(env, mem, (const udbyte *)"abc", 3, v, &bin, 0), -6108);
  // Decimals are checked and fitted to the column.
  ntype dec = ty(NTYPE_DEC, 5, 1);
  dop_data d{};
  const udbyte bad[] = {0xC1, 0x00};
  EXPECT_EQ(dop_from_msg(env, mem, bad, 2, &d, &dec, 0), -6151);
  xdec x;
  ASSERT_EQ(xdec_from_char(&x, "12.34", 5), 0);
  // 12.34 loses its second decimal in a column of 5 digits with scale 1, giving 12.3. Further
  // down, 123456.7 needs six integer digits where the column has four, and that is an error rather
  // than a cut.
  ASSERT_EQ(dop_from_msg(env, mem, x.value, x.len, &d, &dec, 0), 0);
  xdec want;
  ASSERT_EQ(xdec_from_char(&want, "12.3", 4), 0);
  EXPECT_EQ(xdec_cmp(&d.dec.v, &want), 0);
  ASSERT_EQ(xdec_from_char(&x, "123456.7", 8), 0);
  EXPECT_EQ(dop_from_msg(env, mem, x.value, x.len, &d, &dec, 0), -6102);
  // The record reader checks stored decimals only when asked to.
  ntype dec9 = ty(NTYPE_DEC, 10, 2);
  const udbyte bad3[] = {0xC1, 0x00, 0x05};
  // Without the flag this call may end in any way but the malformed-decimal code. Once the flag is
  // set, the same bytes must give exactly that code.
  EXPECT_NE(dop_from_rec_fld(env, mem, bad3, 3, &d, &dec9), -6151);
  env->flag |= DOP_ENV_FLAG_CHECK_STORED;
  EXPECT_EQ(dop_from_rec_fld(env, mem, bad3, 3, &d, &dec9), -6151);
  EXPECT_EQ(host.top_loc(), "dop_from_rec_fld");
}

TEST_F(Fields, FixedCharacterLengthAndTheUnloadTool) {
  ntype t = ty(NTYPE_VARCHAR, 12, NTYPE_PREC_FIX_CLEN);
  // The length of 12 is in bytes, clen counts characters.
  t.clen = 4;
  dop_data *v = make(NTYPE_VARCHAR);
  // The field ends in one blank, which moves to the count, and one more is added: 2 letters and 2
  // blanks make the four characters.
  ASSERT_EQ(dop_from_rec_fld(env, mem, (const udbyte *)"ab ", 3, v, &t), 0);
  EXPECT_EQ(v->s.len, 2u);
  EXPECT_EQ(v->s.n_blanks, 2u);  // padded to four characters
  ASSERT_EQ(dop_from_rec_fld(env, mem, (const udbyte *)"abcdef", 6, v, &t), 0);
  EXPECT_EQ(v->s.n_blanks, 0u);
  env->flag |= DOP_ENV_FLAG_UNLOAD;
  // Six characters exceed the fixed four. Normally the text is read whole with no padding, but
  // with the unload flag set the reader refuses it. A code without a reader, below, is treated the
  // same way: 0 normally, -1 under the flag.
  EXPECT_EQ(dop_from_rec_fld(env, mem, (const udbyte *)"abcdef", 6, v, &t), -1);
  ntype odd = ty(30);
  EXPECT_EQ(dop_from_rec_fld(env, mem, (const udbyte *)"x", 1, v, &odd), -1);
  env->flag &= ~DOP_ENV_FLAG_UNLOAD;
  EXPECT_EQ(dop_from_rec_fld(env, mem, (const udbyte *)"x", 1, v, &odd), 0);
}

}  // namespace

namespace {

TEST_F(Fields, FailedStringStoresArePushedUnderTheReader) {
  const std::string long_text(60, 'L');
  const udbyte *b = (const udbyte *)long_text.data();
  struct Case {
    ntype t;
    bool msg;
    const char *fn;
  } cases[] = {
      {ty(NTYPE_VARCHAR, 100), false, "dop_from_rec_fld"},
      {ty(NTYPE_VARBINARY, 100), false, "dop_from_rec_fld"},
      {ty(NTYPE_VARCHAR, 100), true, "dop_from_msg"},
      {ty(NTYPE_BLOB), true, "dop_from_msg"},
  };
  for (const Case &c : cases) {
    // The node is created before the failure is armed, so the next allocation is the block for the
    // 60 bytes, which are too long to stay inline.
    dop_data *v = make(c.t.type);
    mem.fail_nth(1);
    sdint4 rc = c.msg ? dop_from_msg(env, mem, b, 60, v, &c.t, 0)
                      : dop_from_rec_fld(env, mem, b, 60, v, &c.t);
    EXPECT_EQ(rc, -503) << c.fn << " " << c.t.type;
    // The top entry must name the reader that was called, not the string function beneath it that
    // ran out of memory.
    EXPECT_EQ(host.top_loc(), c.fn);
    EXPECT_EQ(v->state, 0u);
  }
  // A LOB field: the in-memory head is 47 + 60 bytes.
  udbyte fld[13 + 60];
  memset(fld, 0, sizeof fld);
  // A stored LOB built by hand: kind 1, a zero id, the length at offset 9 and the data from offset
  // 13.
  fld[0] = 1;
  udint4 n = 60;
  memcpy(fld + 9, &n, 4);
  memcpy(fld + 13, long_text.data(), 60);
  ntype lob = ty(NTYPE_TEXT);
  dop_data *v = make(NTYPE_TEXT);
  mem.fail_nth(1);
  EXPECT_EQ(dop_from_rec_fld(env, mem, fld, sizeof fld, v, &lob), -503);
  EXPECT_EQ(host.top_loc(), "dop_from_rec_fld");
  // The failure applied to one allocation, and the value was left in a usable state, so reading
  // the same field into it again succeeds.
  ASSERT_EQ(dop_from_rec_fld(env, mem, fld, sizeof fld, v, &lob), 0);
  EXPECT_EQ(v->s.len, 47u + 60);
}

}  // namespace
