// Replies of LOB and bfile requests: each reads its fields through the
// bounded reader, refuses a length that disagrees with the bytes received
// (-70101) before it copies anything, and records a server error in the
// handle. See zql_lob.h and docs/lobs.md.
#include <string.h>

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"

namespace {

using zql::msg_reader;

// LOB read reply fields.
enum : udint4 {
  kReadLast = 64,  // u8
  kReadLen = 65,   // i32
  kReadFile = 69,  // u16
  kReadPage = 71,  // u32
  kReadWord = 75,  // i64 or u32
  // write reply
  kWriteUnits = 64,  // u32
  kWriteId = 68,     // i64
  kWriteGroup = 76,  // u16: 0xFFFF when the LOB is held in the row
  kWriteWord = 90,   // i64 or u32 after the positions
};
constexpr udint4 kPieceMax = LOB_INFO_DATA_MAX;

sdint4 code_of(const msgbuf *b) {
  const zql::msg_reader r = zql::msg_reader::of_reply(b);
  return r.has(MSG_HEAD_SIZE) ? r.i32_at(MSG_HEAD_OFF_RET) : EC_ZQL_INVALID_COMM_MSG;
}

// A reply's return code: true to go on; else *res is what to return
// (-1 after the server's error was recorded).
bool head(diag_area *a, const dhcon *con, msgbuf *b, sdint4 *res) {
  const sdint4 rc = code_of(b);
  if (rc == EC_ZQL_INVALID_COMM_MSG && (b->reply == nullptr || b->reply_len < MSG_HEAD_SIZE)) {
    *res = zql_diag(a, con, EC_ZQL_INVALID_COMM_MSG);
    return false;
  }
  if (rc < 0) {
    *res = zql_resp_record_err(a, b, &con->cnvt_info);
    return false;
  }
  *res = rc;
  return true;
}

bool lob64(const dhcon *con, sdint4 server) { return con->route.resp_lob64[server > 0 ? 1 : 0]; }

// A LOB length of 32 or 64 bits; all ones of 32 bits is -1.
sdint8 len_word(msg_reader &r, bool wide) {
  if (wide) return r.i64();
  const udint4 v = r.u32();
  return v == 0xFFFFFFFFu ? -1 : (sdint8)v;
}

}  // namespace

extern "C" {

sdint4 zql_resp_get_lob_len(dhloblctr *l, msgbuf *b) {
  sdint4 res;
  if (!head(&l->diag, l->con, b, &res)) return res;
  msg_reader r = msg_reader::of_reply(b, RPL_BODY);
  const sdint8 len = len_word(r, lob64(l->con, b->server));
  if (!r.ok()) return zql_diag(&l->diag, l->con, EC_ZQL_INVALID_COMM_MSG);
  l->lctr.info.lob_len = len;
  return 0;
}

sdint4 zql_resp_read_lob(dhloblctr *l, msgbuf *b, sdint4 *extra_out) {
  return zql_resp_read_lob_to(l, b, extra_out, nullptr, 0, nullptr);
}

sdint4 zql_resp_read_lob_to(dhloblctr *l, msgbuf *b, sdint4 *extra_out, void *dst, udint4 cap,
                            udint4 *direct_len) {
  if (extra_out) *extra_out = -1;
  if (direct_len) *direct_len = 0;
  sdint4 res;
  if (!head(&l->diag, l->con, b, &res)) return res;
  if (res == EC_SVR_EMPTY_RESULT) return DSQL_NO_DATA;
  msg_reader r = msg_reader::of_reply(b, kReadLast);
  const udbyte last = r.u8();
  const sdint4 n = r.i32();
  const udint2 file = r.u16();
  const udint4 page = r.u32();
  const sdint8 word = len_word(r, lob64(l->con, b->server));
  if (!r.ok() || n < 0 || (udint4)n > kPieceMax || !r.has((udint4)n))
    return zql_diag(&l->diag, l->con, EC_ZQL_INVALID_COMM_MSG);
  const udbyte *piece = r.bytes((udint4)n);
  // After the piece: nothing, or one word for the caller.
  const udint8 rest = r.remaining();
  if (rest != 0 && rest != 4) return zql_diag(&l->diag, l->con, EC_ZQL_INVALID_COMM_MSG);
  lob_info &i = l->lctr.info;
  i.ended = last;
  i.cur_file = file;
  i.cur_page = page;
  i.lob_len = word;
  if (dst != nullptr && direct_len != nullptr && n > 0 && (udint4)n <= cap) {
    // The whole piece where the caller wants it: nothing goes through the
    // data area, nothing is carried.
    memcpy(dst, piece, (size_t)n);
    i.data_len = 0;
    *direct_len = (udint4)n;
  } else {
    i.data_len = (udint4)n;
    memcpy(i.data, piece, (size_t)n);
  }
  if (rest == 4 && extra_out) *extra_out = r.i32();
  return 0;
}

sdint4 zql_resp_get_data(diag_area *diag, lob_info *info, msgbuf *b, void *dst, udint4 buf_len,
                         udint4 *len_out, const con_cnvt_info *cnvt) {
  *len_out = 0;
  const sdint4 rc = code_of(b);
  if (rc == EC_ZQL_INVALID_COMM_MSG && (b->reply == nullptr || b->reply_len < MSG_HEAD_SIZE))
    return zql_diag(diag, cnvt, EC_ZQL_INVALID_COMM_MSG);
  if (rc < 0) return zql_resp_record_err(diag, b, cnvt);
  msg_reader r = msg_reader::of_reply(b, RPL_BODY);
  const udbyte last = r.u8();
  const sdint4 n = r.i32();
  const udint2 file = r.u16();
  const udint4 page = r.u32();
  const udint2 offset = r.u16();
  if (!r.ok() || n < 0 || !r.has((udint4)n)) return zql_diag(diag, cnvt, EC_ZQL_INVALID_COMM_MSG);
  info->ended = last;
  info->cur_file = file;
  info->cur_page = page;
  info->cur_offset = offset;
  *len_out = (udint4)n;
  if ((udint4)n > buf_len) return zql_diag(diag, cnvt, EC_ZQL_INVALID_COMM_MSG);
  if (n > 0) memcpy(dst, r.bytes((udint4)n), (size_t)n);
  return 0;
}

sdint4 zql_resp_lob_write(dhloblctr *l, msgbuf *b, udint4 *written_out) {
  sdint4 res;
  if (!head(&l->diag, l->con, b, &res)) return res;
  msg_reader r = msg_reader::of_reply(b, kWriteUnits);
  const udint4 units = r.u32();
  const sdint8 id = r.i64();
  const udint2 group = r.u16(), file = r.u16();
  const udint4 page = r.u32();
  const udint2 cur_file = r.u16();
  const udint4 cur_page = r.u32();
  const sdint8 word = len_word(r, lob64(l->con, 0));
  if (!r.ok()) return zql_diag(&l->diag, l->con, EC_ZQL_INVALID_COMM_MSG);
  lob_info &i = l->lctr.info;
  i.lob_id = id;
  i.first_group = group;
  i.first_file = file;
  i.first_page = page;
  i.cur_file = cur_file;
  i.cur_page = cur_page;
  i.cur_offset = 0;
  i.lob_len = word;
  i.kind = group == 0xFFFF ? LOB_HEAD_INROW : LOB_HEAD_OUTROW;
  if (written_out) *written_out = units;
  return 0;
}

sdint4 zql_resp_lob_trunc(dhloblctr *l, msgbuf *b, udint8 *len_out) {
  sdint4 res;
  if (!head(&l->diag, l->con, b, &res)) return res;
  msg_reader r = msg_reader::of_reply(b, RPL_BODY);
  const sdint8 len = len_word(r, lob64(l->con, 0));
  const sdint8 id = r.i64();
  if (!r.ok()) return zql_diag(&l->diag, l->con, EC_ZQL_INVALID_COMM_MSG);
  lob_info &i = l->lctr.info;
  i.lob_id = id;
  i.cur_offset = 0;
  i.lob_len = 0;
  i.cur_file = i.first_file;
  i.cur_page = i.first_page;
  l->lctr.truncated = 1;
  if (len_out) *len_out = (udint8)len;
  return 0;
}

sdint4 zql_resp_read_bfile(dhbfile *f, msgbuf *b, void *dst, udint4 buf_len, udint4 *len_out,
                           udbyte *last_out) {
  *len_out = 0;
  sdint4 res;
  if (!head(&f->diag, f->con, b, &res)) return res;
  if (res == EC_SVR_EMPTY_RESULT) {
    *last_out = 1;
    return DSQL_NO_DATA;
  }
  msg_reader r = msg_reader::of_reply(b, kReadLast);
  const udbyte last = r.u8();
  const udint4 n = r.u32();
  if (!r.ok() || n > buf_len || !r.has(n))
    return zql_diag(&f->diag, f->con, EC_ZQL_INVALID_COMM_MSG);
  memcpy(dst, r.bytes(n), n);
  *last_out = last;
  *len_out = n;
  return 0;
}

}  // extern "C"
