// Values of a row in the server's row format: its length, its rowid and one
// field. The rows come from a fetch or execute reply that was checked when
// it arrived.
#include <string.h>

#include "base/kx_le.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/zql_handles.h"

namespace {

// Rows carry the 12-byte rowid from this protocol level on, the 8-byte old
// one below it.
constexpr udint2 kLevelBinRowid = ZQL_ROW_NEW_ROWID_LEVEL;
constexpr udint4 kHeadBinRowid = ZQL_ROW_ROWID_OFF + ZQL_ROW_ROWID_LEN;
constexpr udint4 kHeadOldRowid = ZQL_ROW_ROWID_OFF + ZQL_ROW_OLD_ROWID_LEN;

constexpr udint2 kLongValue = RPL_VAL_LONG;
constexpr udint2 kNullValue = RPL_VAL_NULL;

// The field whose length prefix is at p: its bytes, their length (or
// DESC_FLD_NULL) and the size of the whole field.
struct field {
  const udbyte *data;
  slength len;
  udint4 size;
};

field read_field(const udbyte *p) {
  udint2 m = kx_le_get_u16(p);
  if (m == kLongValue) {
    udint4 n = kx_le_get_u32(p + 2);
    return {p + 6, (slength)n, 6 + n};
  }
  if (m == kNullValue) return {p + 2, DESC_FLD_NULL, 2};
  return {p + 2, (slength)m, 2u + m};
}

}  // namespace

extern "C" udint4 zql_get_nth_rec_len(const dhcon *con, const udbyte *row, udint4 ncols) {
  udint2 len = kx_le_get_u16(row);
  if (len != 0) return len;
  udint4 n =
      (con->login.protocol_level >= kLevelBinRowid ? kHeadBinRowid : kHeadOldRowid) + 2 * ncols;
  for (udint4 i = 0; i < ncols; i++) n += read_field(row + n).size;
  return n;
}

extern "C" udbyte *zql_get_rowid(const dhcon *con, const udbyte *row, udbyte *out) {
  const con_login_state &g = con->login;
  if (g.protocol_level >= kLevelBinRowid) {
    memcpy(out, row + ZQL_ROW_ROWID_OFF, ZQL_ROW_ROWID_LEN);
    return out;
  }
  kxrd_bin_from_old_rowid((udint2)g.rowid_epno_bits, (sdint4)g.rowid_real_bits, g.rowid_max_hpno,
                          (udint2)g.rowid_max_epno, kx_le_get_i64(row + ZQL_ROW_ROWID_OFF), out);
  return out;
}

extern "C" const udbyte *zql_get_nth_fld(const udbyte *row, udint4 n, udint4 ncols,
                                         slength *out_len) {
  const udbyte *p;
  if (kx_le_get_u16(row) != 0) {
    p = row + kx_le_get_u16(row + kHeadOldRowid + 2 * n);
  } else {
    p = row + kHeadOldRowid + 2 * ncols;
    for (udint4 i = 0; i < n; i++) p += read_field(p).size;
  }
  field f = read_field(p);
  *out_len = f.len;
  return f.data;
}
