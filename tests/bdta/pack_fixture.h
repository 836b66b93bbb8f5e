// Batches of every family for the packet tests: filled with values that
// survive every form (date-times in whole microseconds), NULLs on a pattern,
// and a comparison of two batches row by row.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "bdta/bdta3_pack.h"
#include "bdta/bdta_fixture.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "dta/ntype.h"
#include "pub/cpr.h"

// One column of each family, and the type codes that share a family but
// differ in their encoding (24, 26, 22, a type without values).
inline const std::vector<udint2> &all_types() {
  static const std::vector<udint2> t = {
      NTYPE_CHAR,    NTYPE_VARCHAR,   NTYPE_INT,     NTYPE_BIGINT,      NTYPE_DEC,
      NTYPE_REAL,    NTYPE_DOUBLE,    NTYPE_BLOB,    NTYPE_BOOLEAN,     NTYPE_DATE,
      NTYPE_TIME,    NTYPE_DATETIME,  NTYPE_BINARY,  NTYPE_INTERVAL_YM, NTYPE_INTERVAL_DT,
      NTYPE_TIME_TZ, NTYPE_DATETIME2, NTYPE_ROWID,   NTYPE_BTR_POINTER, NTYPE_MVCC,
      NTYPE_NONE,    NTYPE_DEC_INT,   NTYPE_TINYINT, NTYPE_DATETIME2_TZ};
  return t;
}

inline void zlib_on() { ASSERT_EQ(cpr_zlib_load(), 1) << "zlib (libz.so) is needed"; }

inline xdec dec_of(const std::string &s) {
  xdec x{};
  EXPECT_EQ(xdec_from_char(&x, s.data(), (sdint4)s.size()), 0) << s;
  return x;
}

// Row r of column j: state 0 on every fifth row from 3 when nulls, else 1.
inline udbyte pattern_state(udint4 r, bool nulls) { return nulls && r % 5 == 3 ? 0 : 1; }

// Writes the value of row r into the column (state already set).
inline void fill_value(rt_env *env, rt_memobj *mo, bdta3 *b, udint2 j, udint4 r) {
  bdta3_col *slot = &b->cols[j];
  bdta3_coldata *cd = slot->coldata;
  udbyte *v = static_cast<udbyte *>(cd->values);
  udint2 t = b->types[j];
  sdint4 fam = bdta3_family_of(t);
  sdint4 x = (sdint4)r * 7 - 40;
  switch (fam) {
    case BDTA3_FAM_INT:
      kx_le_put_i32(v + 4 * r, t == NTYPE_BOOLEAN ? (sdint4)(r & 1) : x);
      break;
    case BDTA3_FAM_INT64:
      kx_le_put_i64(v + 8 * r, (sdint8)x * 1000000007LL);
      break;
    case BDTA3_FAM_FLOAT: {
      float f = (float)x / 4;
      memcpy(v + 4 * r, &f, 4);
      break;
    }
    case BDTA3_FAM_DOUBLE: {
      double d = (double)x / 3;
      memcpy(v + 8 * r, &d, 8);
      break;
    }
    case BDTA3_FAM_DEC: {
      xdec d = dec_of(std::to_string(x) + "." + std::to_string(r % 100));
      memcpy(v + 30 * r, &d, 30);
      break;
    }
    case BDTA3_FAM_DATETIME: {
      kxtime k{};
      kxtime_encode_without_check(&k, 2000 + (sdint4)(r % 30), 1 + (sdint4)(r % 12),
                                  1 + (sdint4)(r % 28), (sdint4)(r % 24), (sdint4)(r % 60),
                                  (sdint4)(r % 60), (sdint4)(r % 1000) * 1000, 480);
      memcpy(v + 13 * r, &k, 13);
      break;
    }
    case BDTA3_FAM_IVYM: {
      interval_ym y{x, (sdint4)(r % 12), 0x0110};
      memcpy(v + 12 * r, &y, 12);
      break;
    }
    case BDTA3_FAM_IVDT: {
      interval_dt d{x, (sdint4)(r % 24), (sdint4)(r % 60), (sdint4)(r % 59), (sdint4)r * 3, 0x0662};
      memcpy(v + 24 * r, &d, 24);
      break;
    }
    case BDTA3_FAM_ROWID: {
      kxrd k{(udint2)r, (udint4)(r * 3), (sdint8)r * 100000};
      memcpy(v + 16 * r, &k, 16);
      break;
    }
    case BDTA3_FAM_BT_P: {
      bdta3_bt_p p{(udint4)x, (udint2)r};
      memcpy(v + 6 * r, &p, 6);
      break;
    }
    case BDTA3_FAM_MVCC: {
      udbyte *c = v + 32 * r;
      memset(c, 0, 32);
      kx_le_put_u64(c, (udint8)r << 33);
      kx_le_put_u64(c + 8, ~(udint8)r);
      kx_le_put_i16(c + 16, (sdint2)-x);
      kx_le_put_u32(c + 20, r * 11);
      kx_le_put_i16(c + 24, (sdint2)x);
      break;
    }
    case BDTA3_FAM_STR: {
      // Lengths 0 .. 60, crossing the 48 bytes held in row, without trailing
      // blanks (a reader would count them into the blank count).
      std::string s;
      for (udint4 i = 0; i < (r * 13) % 61; i++) s += (char)('a' + (i + r + j) % 26);
      udint4 blanks = (t == NTYPE_CHAR) ? r % 4 : 0;
      dop_data d = str_value(s, cd->states[r], blanks);
      ASSERT_EQ(bdta3_set_str(env, mo, slot, r, &d), 0);
      break;
    }
    default:
      break;
  }
}

// A batch of the types with n rows of values and capacity cap.
inline bdta3 *make_batch(rt_env *env, rt_memobj *mo, const std::vector<udint2> &types, udint4 n,
                         bool nulls, udint4 cap = 0) {
  bdta3 *b = bdta3_create_with_col_data(env, mo, (udint2)types.size(), types.data(),
                                        cap ? cap : (n ? n : 1));
  EXPECT_NE(b, nullptr);
  if (b == nullptr) return nullptr;
  for (udint2 j = 0; j < b->n_cols; j++) {
    bdta3_coldata *cd = b->cols[j].coldata;
    bool col_nulls = nulls && j % 2 == 0;  // half the columns all not null
    for (udint4 r = 0; r < n; r++) {
      cd->states[r] = pattern_state(r, col_nulls);
      fill_value(env, mo, b, j, r);
    }
    b->cols[j].all_not_null = col_nulls ? 0 : 1;
  }
  b->n_rows = n;
  return b;
}

// Row ra of column j of a equals row rb of b: state and, for a row with a
// value, the value as the family holds it.
inline ::testing::AssertionResult same_row(const bdta3 *a, udint4 ra, const bdta3 *b, udint4 rb,
                                           udint2 j) {
  const bdta3_coldata *x = a->cols[j].coldata, *y = b->cols[j].coldata;
  udbyte sa = x->states[ra], sb = y->states[rb];
  if (sa != sb)
    return ::testing::AssertionFailure()
           << "column " << j << " row " << ra << ": state " << (int)sa << " vs " << (int)sb;
  if (sa == 0) return ::testing::AssertionSuccess();
  sdint4 fam = bdta3_family_of(a->types[j]);
  if (fam < 0) return ::testing::AssertionSuccess();
  const udbyte *va = static_cast<const udbyte *>(x->values);
  const udbyte *vb = static_cast<const udbyte *>(y->values);
  bool eq;
  if (fam == BDTA3_FAM_STR) {
    const colstr &ca = static_cast<const colstr *>(x->values)[ra];
    const colstr &cb = static_cast<const colstr *>(y->values)[rb];
    eq = ca.len == cb.len && ca.n_blanks == cb.n_blanks &&
         (ca.len == 0 || memcmp(ca.data, cb.data, ca.len) == 0);
  } else if (fam == BDTA3_FAM_DEC) {
    const xdec *da = reinterpret_cast<const xdec *>(va) + ra;
    const xdec *db = reinterpret_cast<const xdec *>(vb) + rb;
    eq = da->len == db->len && da->sign == db->sign && da->weight == db->weight &&
         memcmp(da->value, db->value, da->len) == 0 && xdec_cmp(da, db) == 0;
  } else if (fam == BDTA3_FAM_ROWID) {
    const kxrd *ka = reinterpret_cast<const kxrd *>(va) + ra;
    const kxrd *kb = reinterpret_cast<const kxrd *>(vb) + rb;
    eq = ka->epno == kb->epno && ka->hpno == kb->hpno && ka->row == kb->row;
  } else {
    udint4 es = g_coldata_funs[fam].elem_size;
    eq = memcmp(va + (size_t)ra * es, vb + (size_t)rb * es, es) == 0;
  }
  if (!eq)
    return ::testing::AssertionFailure()
           << "column " << j << " (type " << a->types[j] << ") row " << ra << ": values differ";
  return ::testing::AssertionSuccess();
}

// Rows first .. first + n - 1 of a are rows 0 .. n - 1 of b (at b_first).
inline ::testing::AssertionResult same_rows(const bdta3 *a, udint4 first, udint4 n, const bdta3 *b,
                                            udint4 b_first = 0) {
  if (a->n_cols != b->n_cols) return ::testing::AssertionFailure() << "column counts differ";
  for (udint2 j = 0; j < a->n_cols; j++)
    for (udint4 i = 0; i < n; i++) {
      auto r = same_row(a, first + i, b, b_first + i, j);
      if (!r) return r;
    }
  return ::testing::AssertionSuccess();
}

// A packet as bytes.
inline std::vector<udbyte> bytes_of(const udbyte *p) {
  return std::vector<udbyte>(p, p + kx_le_get_u32(p + BDTA3_PKT_OFF_TOTAL));
}

// Packs rows start .. start + n - 1 with bdta3_package_with_space_low into a
// buffer of the estimate (or cap); fails the test on an error.
inline std::vector<udbyte> pack_plain(rt_env *env, rt_memobj *mo, bdta3 *b, udint4 start, udint4 n,
                                      bool ext, bool zip) {
  sdint8 est = bdta3_get_byte_len_low_ex(b, start, n, nullptr, ext ? 1 : 0, 1);
  std::vector<udbyte> out((size_t)est);
  udint4 len = (udint4)est;
  sdint4 err = 1;
  bdta3_package_with_space_low(env, mo, b, start, n, out.data(), &len, zip ? 1 : 0, nullptr,
                               ext ? 1 : 0, &err);
  EXPECT_EQ(err, 0);
  EXPECT_LE((sdint8)len, est);
  out.resize(len);
  return out;
}

inline std::vector<udbyte> pack_auto(rt_env *env, rt_memobj *mo, bdta3 *b, udint4 start, udint4 n,
                                     bdta3_pack_cache *cache) {
  sdint8 est = bdta3_get_byte_len_low(b, start, n, nullptr);
  std::vector<udbyte> out((size_t)est);
  udint4 len = (udint4)est;
  EXPECT_EQ(bdta3_package_with_buf_auto_mode(env, mo, b, start, n, out.data(), &len, cache), 0);
  out.resize(len);
  return out;
}
