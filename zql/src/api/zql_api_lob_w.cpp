// The UTF-16 forms of the LOB and bfile calls. The LOB forms are the
// untraced readers and writers with their UTF-16 flag set: CLOB text is
// read into, or written from, UTF-16 whatever character C type is named.
// The bfile forms work on the bfile's names themselves: UTF-16 (machine
// byte order, lengths in bytes, DSQL_NTS up to a zero unit) to and from
// the server's code page, the form the bfile holds its names in.
#include <string.h>

#include "base/kx_base.h"
#include "base/kx_cp_id.h"
#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

// The handle rule of the exported LOB calls, without their trace: -2 for a
// handle that is not a locator, else 0 with its diagnostics emptied.
sdint4 lob_ready(dhloblctr *l) {
  if (!hhead_magic_valid(l, DSQL_HANDLE_LOB_LOCATOR)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&l->diag);
  return 0;
}

// Bytes of a UTF-16 text: len, 0 for no text, or up to its zero unit for
// DSQL_NTS.
slength wbytes(const udint2 *w, sdint4 len) {
  if (w == nullptr) return 0;
  if (len != DSQL_NTS) return len < 0 ? -1 : len;
  slength n = 0;
  while (w[n] != 0) n++;
  return n * 2;
}

// Whether n bytes of UTF-16 are whole units with every surrogate paired.
bool whole_utf16(const udint2 *w, slength n) {
  if ((n & 1) != 0) return false;
  const slength units = n / 2;
  for (slength i = 0; i < units; i++) {
    const udint2 u = w[i];
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u < 0xD800 || u > 0xDBFF) continue;
    if (i + 1 >= units || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
    i++;
  }
  return true;
}

// A UTF-16 name into dst (room for max bytes and a NUL) in the server's
// code page cp: false when it does not convert or needs more than max.
bool name_in(const udint2 *w, slength n, sdint4 cp, char *dst, udint4 max) {
  dst[0] = 0;
  if (n == 0) return true;
  if (n < 0 || !whole_utf16(w, n)) return false;
  slength need = 0;
  const char *src = reinterpret_cast<const char *>(w);
  if (kx_get_utf16_to_local_byte_num(src, n, cp, &need) != 0 || need > (slength)max) return false;
  slength chars = 0, used = 0, wrote = 0;
  if (kx_Utf16ToLocal(src, n, cp, dst, max, &chars, &used, &wrote) != MBS_OK || used != n) {
    dst[0] = 0;
    return false;
  }
  dst[wrote] = 0;
  return true;
}

// A held name (server's code page cp) into a UTF-16 buffer of cap bytes
// (at least 2): its UTF-16 bytes to *len; 0 whole, 1 cut, -70037 for a
// name without a UTF-16 form.
sdint4 name_out(const char *name, sdint4 cp, udint2 *buf, sdint4 cap, sdint4 *len) {
  const slength n = (slength)strlen(name);
  slength need = 0;
  if (n > 0 && kx_get_local_to_utf16_byte_num(name, n, cp, &need) != 0)
    return EC_ZQL_STR_NOT_INTEGRATED;
  if (len) *len = (sdint4)need;
  slength chars = 0, used = 0, wrote = 0;
  char *out = reinterpret_cast<char *>(buf);
  if (cap > 2 && n > 0) {
    const sdint4 rc = kx_LocalToUtf16(name, n, cp, out, cap - 2, &chars, &used, &wrote);
    if (rc != MBS_OK && rc != MBS_DST_FULL) return EC_ZQL_STR_NOT_INTEGRATED;
    // The first unit of a pair never ends a cut text.
    if (used < n && wrote >= 2 && buf[wrote / 2 - 1] >= 0xD800 && buf[wrote / 2 - 1] <= 0xDBFF)
      wrote -= 2;
  }
  buf[wrote / 2] = 0;
  return used < n ? 1 : 0;
}

}  // namespace

// ---- LOB locators ----------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_lob_readW(dhloblctr *loc, ulength start, sdint2 c_type,
                                             slength count, dpointer buf, slength buf_len,
                                             slength *data_len) {
  if (sdint4 rc = lob_ready(loc)) return rc;
  return zql_lob_read_inner(loc, start, c_type, count, buf, buf_len, data_len, nullptr, 1);
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_readW2(dhloblctr *loc, udint8 start, sdint2 c_type,
                                              slength count, dpointer buf, slength buf_len,
                                              slength *data_len) {
  if (sdint4 rc = lob_ready(loc)) return rc;
  return zql_lob_read_inner(loc, start, c_type, count, buf, buf_len, data_len, nullptr, 1);
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_readW3(dhloblctr *loc, udint8 start, sdint2 c_type,
                                              slength count, dpointer buf, slength buf_len,
                                              slength *data_len, slength *bytes_len) {
  if (sdint4 rc = lob_ready(loc)) return rc;
  return zql_lob_read_inner(loc, start, c_type, count, buf, buf_len, data_len, bytes_len, 1);
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_writeW(dhloblctr *loc, ulength start, sdint2 c_type,
                                              dpointer data, ulength len, ulength *written) {
  if (sdint4 rc = lob_ready(loc)) return rc;
  return zql_lob_write_inner(loc, start, c_type, data, len, written, 1);
}

extern "C" ZQL_EXPORT DPRETURN zql_lob_writeW2(dhloblctr *loc, udint8 start, sdint2 c_type,
                                               dpointer data, ulength len, ulength *written) {
  if (sdint4 rc = lob_ready(loc)) return rc;
  return zql_lob_write_inner(loc, start, c_type, data, len, written, 1);
}

// ---- bfiles ------------------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_bfile_constructW(dhbfile *bfile, const udint2 *dir,
                                                    sdint4 dir_len, const udint2 *file,
                                                    sdint4 file_len) {
  if (!hhead_magic_valid(bfile, DSQL_HANDLE_BFILE)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&bfile->diag);
  if (bfile->name.open_id != 0) return zql_diag(bfile, EC_ZQL_INVALID_HANDLE_STATUS);
  bfile_name &nm = bfile->name;
  nm.dir[0] = nm.file[0] = 0;
  const sdint4 cp = bfile->con->cnvt_info.server_code;
  if (!name_in(dir, wbytes(dir, dir_len), cp, nm.dir, BFILE_DIR_MAX) ||
      !name_in(file, wbytes(file, file_len), cp, nm.file, BFILE_FILE_MAX)) {
    nm.dir[0] = nm.file[0] = 0;
    return zql_diag(bfile, EC_ZQL_INVALID_PARAM_VALUE);
  }
  nm.open_id = 0;
  return 0;
}

extern "C" ZQL_EXPORT DPRETURN zql_bfile_get_nameW(dhbfile *bfile, udint2 *dir, sdint4 dir_buf_len,
                                                   sdint4 *dir_len, udint2 *file,
                                                   sdint4 file_buf_len, sdint4 *file_len) {
  if (!hhead_magic_valid(bfile, DSQL_HANDLE_BFILE)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&bfile->diag);
  if (dir == nullptr || file == nullptr || dir_buf_len < 2 || file_buf_len < 2)
    return zql_diag(bfile, EC_ZQL_INVALID_PARAM_VALUE);
  const sdint4 cp = bfile->con->cnvt_info.server_code;
  const sdint4 r1 = name_out(bfile->name.dir, cp, dir, dir_buf_len, dir_len);
  if (r1 < 0) return zql_diag(bfile, r1);
  const sdint4 r2 = name_out(bfile->name.file, cp, file, file_buf_len, file_len);
  if (r2 < 0) return zql_diag(bfile, r2);
  return r1 || r2 ? zql_diag(bfile, EC_ZQL_STR_TRUNC) : 0;
}
