// Bfile handles: the name the application constructs or a fetched value
// carries, and reading the file's bytes from the server in pieces. Names
// are kept as given: the connection's name conversion modes are not
// applied yet. See zql_lob.h and docs/lobs.md.
#include <string.h>

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/lob/zql_lob_req.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"

namespace {

sdint4 record(dhbfile *f, sdint4 code) {
  zql_diag_add_rec(&f->diag, code, -1, -1, nullptr, f->con->cnvt_info.lang_id,
                   f->con->cnvt_info.local_code);
  return code > 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_ERROR;
}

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
  if (f->name.open_id != 0) return record(f, EC_ZQL_INVALID_HANDLE_STATUS);
  const size_t dl = dir ? strlen((const char *)dir) : 0;
  const size_t fl = file ? strlen((const char *)file) : 0;
  f->name.dir[0] = f->name.file[0] = 0;
  if (dl > BFILE_DIR_MAX || fl > BFILE_FILE_MAX) return record(f, EC_ZQL_INVALID_PARAM_VALUE);
  if (dl) memcpy(f->name.dir, dir, dl + 1);
  if (fl) memcpy(f->name.file, file, fl + 1);
  f->name.open_id = 0;
  return 0;
}

sdint4 zql_bfile_get_name_inner(dhbfile *f, udbyte *dir, udint4 dir_cap, udint4 *dir_len,
                                udbyte *file, udint4 file_cap, udint4 *file_len) {
  if ((dir == nullptr && dir_cap != 0) || (file == nullptr && file_cap != 0))
    return record(f, EC_ZQL_INVALID_PARAM_VALUE);
  const bool cut1 = put_name(f->name.dir, dir, dir_cap, dir_len);
  const bool cut2 = put_name(f->name.file, file, file_cap, file_len);
  return cut1 || cut2 ? record(f, EC_ZQL_STR_TRUNC) : 0;
}

sdint4 zql_bfile_read_inner(dhbfile *f, udint8 start, sdint2 c_type, slength count, void *buf,
                            slength buf_len, slength *read_len) {
  if (start == 0) return record(f, EC_ZQL_INVALID_DESC_INDEX);
  if (buf == nullptr || buf_len <= 0) return record(f, EC_ZQL_INVALID_DATA_BUF);
  if (c_type != RAZA_C_BINARY) return record(f, EC_ZQL_INVALID_C_TYPE);
  if (f->name.open_id == 0) return record(f, EC_ZQL_INVALID_HANDLE_STATUS);
  if (read_len == nullptr) return record(f, EC_ZQL_INVALID_NULL_PTR);
  dhcon *con = f->con;
  msgbuf *b = zql_con_get_msgbuf(con);
  if (b == nullptr) return record(f, EC_ZQL_OUT_OF_MEMORY);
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
      rc = record(f, rc);
      break;
    }
    b->server = f->server > 0 ? 1 : 0;
    rc = zql_msg_without_rw_switch(con, b);
    if (rc < 0) {
      rc = record(f, rc);
      break;
    }
    udint4 n = 0;
    rc = zql_resp_read_bfile(f, b, dst + got, (udint4)ask, &n, &last);
    if (rc == DSQL_NO_DATA) break;
    if (rc < 0) break;
    got += n;
    if (n == 0) break;
  }
  zql_con_put_msgbuf(con, b);
  if (rc < 0) return rc;
  *read_len = (slength)got;
  if (!last) return record(f, EC_ZQL_STR_TRUNC);
  return rc;
}

}  // extern "C"
