// Bfile handles: the name the application constructs or a fetched value
// carries, and reading the file's bytes from the server in pieces. Names
// are held in the server's form: they go in and come back through the
// connection's conversion modes. See zql_lob.h and docs/lobs.md.
#include <string.h>

#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/lob/zql_lob_req.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"

namespace {

// One name into a buffer of cap bytes: its length to *len (may be null);
// true when it was cut (cap 0 writes nothing and counts as cut).
bool put_name(const char *name, udbyte *dst, udint4 cap, udint4 *len) {
  const udint4 n = (udint4)strlen(name);
  if (len) *len = n;
  if (cap == 0 || dst == nullptr) return true;
  if (n < cap) {
    memcpy(dst, name, n + 1);
    return false;
  }
  memcpy(dst, name, cap - 1);
  dst[cap - 1] = 0;
  return true;
}

// A name of len bytes in the application's form into dst (room for max
// bytes and a NUL) in the server's, by the connection's outgoing mode.
// false when it does not convert whole or is longer than max.
bool name_in(const con_cnvt_info &ci, const char *src, size_t len, char *dst, size_t max) {
  dst[0] = 0;
  if (len == 0) return true;
  slength chars = 0, used = 0, out = 0;
  sdint4 r;
  switch (ci.c2s_mode) {
    case 1:
      r = kx_UtfToLocal(src, (slength)len, ci.server_code, dst, (slength)max, &chars, &used, &out);
      break;
    case 2:
      r = kx_LocalToUtf(src, (slength)len, ci.local_code, dst, (slength)max, &chars, &used, &out);
      break;
    case 3:
      r = kx_GbkToGb18030(src, (slength)len, dst, (slength)max, &chars, &used, &out);
      break;
    default:
      if (len > max) return false;
      memcpy(dst, src, len);
      dst[len] = 0;
      return true;
  }
  if (r != MBS_OK || used != (slength)len || out > (slength)max) {
    dst[0] = 0;
    return false;
  }
  dst[out] = 0;
  return true;
}

// A held name into the application's buffer of cap bytes by the
// connection's incoming mode: 0 whole, 1 cut (cap 0 writes nothing and
// counts as cut), or -70037 for a name that does not count.
sdint4 name_out(const con_cnvt_info &ci, const char *name, udbyte *dst, udint4 cap, udint4 *len) {
  const slength n = (slength)strlen(name);
  slength need = 0;
  sdint4 r;
  switch (ci.s2c_mode) {
    case 1:
      r = kx_get_utf8_to_local_byte_num(name, n, ci.local_code, &need);
      break;
    case 2:
      r = kx_get_local_to_utf8_byte_num(name, n, ci.server_code, &need);
      break;
    case 4:
      r = kx_get_gb18030_to_gbk_byte_num(name, n, &need);
      break;
    default:
      return put_name(name, dst, cap, len) ? 1 : 0;
  }
  if (r != 0) return EC_ZQL_STR_NOT_INTEGRATED;
  if (len) *len = (udint4)need;
  if (cap == 0 || dst == nullptr) return 1;
  char *out = (char *)dst;
  const slength room = (slength)cap - 1;
  slength chars = 0, used = 0, wrote = 0;
  if (n == 0) {
    out[0] = 0;
    return 0;
  }
  if (ci.s2c_mode == 1)
    r = kx_UtfToLocal(name, n, ci.local_code, out, room, &chars, &used, &wrote);
  else if (ci.s2c_mode == 2)
    r = kx_LocalToUtf(name, n, ci.server_code, out, room, &chars, &used, &wrote);
  else
    r = kx_Gb18030ToGbk(name, n, out, room, &chars, &used, &wrote);
  if (wrote > room) wrote = room;
  out[wrote] = 0;
  if (r != MBS_OK && r != MBS_DST_FULL) return EC_ZQL_STR_NOT_INTEGRATED;
  return used < n ? 1 : 0;
}

}  // namespace

extern "C" {

void zql_init_bfile(dhbfile *f) {
  f->server = -1;
  memset(&f->name, 0, sizeof f->name);
}

sdint4 zql_alloc_bfile(dhcon *con, dhbfile **out) {
  sdint4 rc = zql_alloc_bfile_shell(con, out);
  if (rc == 0) zql_init_bfile(*out);
  return rc;
}

sdint4 zql_bfile_construct_inner(dhbfile *f, const udbyte *dir, const udbyte *file) {
  if (f->name.open_id != 0) return zql_diag(f, EC_ZQL_INVALID_HANDLE_STATUS);
  const size_t dl = dir ? strlen((const char *)dir) : 0;
  const size_t fl = file ? strlen((const char *)file) : 0;
  f->name.dir[0] = f->name.file[0] = 0;
  const con_cnvt_info &ci = f->con->cnvt_info;
  if (!name_in(ci, (const char *)dir, dl, f->name.dir, BFILE_DIR_MAX) ||
      !name_in(ci, (const char *)file, fl, f->name.file, BFILE_FILE_MAX)) {
    f->name.dir[0] = f->name.file[0] = 0;
    return zql_diag(f, EC_ZQL_INVALID_PARAM_VALUE);
  }
  f->name.open_id = 0;
  return 0;
}

sdint4 zql_bfile_get_name_inner(dhbfile *f, udbyte *dir, udint4 dir_cap, udint4 *dir_len,
                                udbyte *file, udint4 file_cap, udint4 *file_len) {
  if ((dir == nullptr && dir_cap != 0) || (file == nullptr && file_cap != 0))
    return zql_diag(f, EC_ZQL_INVALID_PARAM_VALUE);
  const sdint4 r1 = name_out(f->con->cnvt_info, f->name.dir, dir, dir_cap, dir_len);
  if (r1 < 0) return zql_diag(f, r1);
  const sdint4 r2 = name_out(f->con->cnvt_info, f->name.file, file, file_cap, file_len);
  if (r2 < 0) return zql_diag(f, r2);
  return r1 || r2 ? zql_diag(f, EC_ZQL_STR_TRUNC) : 0;
}

sdint4 zql_bfile_read_inner(dhbfile *f, udint8 start, sdint2 c_type, slength count, void *buf,
                            slength buf_len, slength *read_len) {
  if (start == 0) return zql_diag(f, EC_ZQL_INVALID_DESC_INDEX);
  if (buf == nullptr || buf_len <= 0) return zql_diag(f, EC_ZQL_INVALID_DATA_BUF);
  if (c_type != RAZA_C_BINARY) return zql_diag(f, EC_ZQL_INVALID_C_TYPE);
  if (f->name.open_id == 0) return zql_diag(f, EC_ZQL_INVALID_HANDLE_STATUS);
  if (read_len == nullptr) return zql_diag(f, EC_ZQL_INVALID_NULL_PTR);
  dhcon *con = f->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return zql_diag(f, EC_ZQL_OUT_OF_MEMORY);
  const udint8 want = count > 0 ? (udint8)count : (udint8)buf_len;
  udbyte *dst = static_cast<udbyte *>(buf);
  udint8 got = 0;
  udbyte last = 0;
  sdint4 rc = 0;
  while (got < want && got < (udint8)buf_len && !last) {
    udint8 ask = want - got;
    if (ask > (udint8)buf_len - got) ask = (udint8)buf_len - got;
    if (ask > BFILE_READ_PIECE) ask = BFILE_READ_PIECE;
    rc = zql_req_read_bfile(&f->name, b, start - 1 + got, (udint4)ask, 0);
    if (rc < 0) {
      rc = zql_diag(f, rc);
      break;
    }
    b->server = f->server > 0 ? 1 : 0;
    rc = zql_msg_without_rw_switch(con, b);
    if (rc < 0) {
      rc = zql_diag(f, rc);
      break;
    }
    udint4 n = 0;
    rc = zql_resp_read_bfile(f, b, dst + got, (udint4)ask, &n, &last);
    if (rc == DSQL_NO_DATA) break;
    if (rc < 0) break;
    got += n;
    if (n == 0) break;
  }
  zql_release_con_msgbuf(con, b);
  if (rc < 0) return rc;
  *read_len = (slength)got;
  if (!last) return zql_diag(f, EC_ZQL_STR_TRUNC);
  return rc;
}

}  // extern "C"
