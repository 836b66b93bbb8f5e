// Data at execution. See zql_put_data.h and docs/statements.md.
#include "zql/src/stmt/zql_put_data.h"

#include <cstring>

#include "base/kx_le.h"
#include "os/os_mem.h"
#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/desc/zql_desc_rec.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_exec_req.h"
#include "zql/src/stmt/zql_fetch_req.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/types/zql_util.h"
#include "zql/src/zql_handles.h"

namespace {

// The row entry of a value longer than this LOB limit goes ahead.
constexpr udint4 kFixWork = PARAM_VALUE_MAX;
// Protocol levels from which a streamed LOB is named in the row by its head.
constexpr udint2 kLevelHead = 10;
// The LOB head's fields: kind, id, length, group, file, page, wide length.
constexpr udint4 kHeadLen = 21;
// The 21 bytes of the short head plus 8 for the wide length; zql_blob_head_len picks between the
// two by the head's first byte.
constexpr udint4 kHeadLenWide = 29;

// Puts the record in its starting state: ready set with current clear means that a row has stopped
// but its parameter is not yet announced. The buffer's memory and capacity are kept for the next
// value, while an earlier failure is forgotten.
void zql_init_dyn_info(zql_dae *d) {
  d->ready = 1;
  d->current = d->null = d->streamed = d->failed = 0;
  zql_reset_dyn_data_buf(d);
  zql_mk_blob_head(d->head);
}

// Gives the statement's record, made on first use. The memory is zeroed before zql_init_dyn_info
// because that leaves data and cap alone, and collect reads both. Null means out of memory.
zql_dae *record(dhstmt *s) {
  zql_dae *&d = s->req.dae;
  if (d == nullptr) {
    d = static_cast<zql_dae *>(os_malloc(sizeof *d));
    if (d == nullptr) return nullptr;
    memset(d, 0, sizeof *d);
    zql_init_dyn_info(d);
  }
  return d;
}

// The statement the calls work on: a bulk operation's own statement while
// one is suspended.
dhstmt *working(dhstmt *s) {
  const stmt_bulk_op_info &b = s->st.bulk;
  return b.active && b.aux_stmt != nullptr ? b.aux_stmt : s;
}

// The records of the parameter the row stopped at.
struct param_at {
  ad_rec *apd;
  ipd_rec *ipd;
  dtype dt;
  sdint4 c_type;
  sdint4 code;  // a failed type derivation
  bool fe;      // a column-encrypted parameter
};

// Resolves the records, the database type and the C type anew at each call, as the row may have
// moved to another parameter. Callers must test code before they use dt. With either record absent
// the type is a default VARCHAR and code stays 0.
param_at param_of(dhstmt *w) {
  const stmt_dyn_info &dy = w->req.dyn;
  const bool fe = zql_stmt_get_fe_flag(w, dy.param_no) != 0;
  param_at p{};
  p.fe = fe;
  // Encrypted parameters live in descriptors of their own and are counted apart, so the index and
  // the descriptor must be chosen by the same flag.
  const udint4 i = fe ? dy.fe_rec_index : dy.rec_index;
  p.apd = zql_desc_ad_rec(fe ? w->desc.fe_apd : w->desc.cur_apd, i);
  p.ipd = zql_desc_ipd_rec(fe ? w->desc.fe_ipd : w->desc.ipd, i);
  if (p.ipd != nullptr && p.ipd->col.desc_state == 1) {
    p.dt = p.ipd->col.type;
  } else if (p.apd != nullptr && p.ipd != nullptr) {
    p.code = zql_set_dtype_info(&p.dt, p.apd, p.ipd);
    // Only a negative code stops the value; a positive one from the derivation is dropped.
    if (p.code > 0) p.code = 0;
  } else {
    p.dt = dtype{DT_VARCHAR, PARAM_DEFAULT_VARCHAR_PREC, 0, nullptr};
  }
  p.c_type = p.apd ? p.apd->type.concise_type : RAZA_C_DEFAULT;
  // Replaced here so that the later tests for fixed, character and binary types see a definite C
  // type.
  if (p.c_type == RAZA_C_DEFAULT) p.c_type = zql_dtype_ctype_mapping(p.dt.type, p.dt.scale);
  return p;
}

// Rows count from 0 in the statement and from 1 in diagnostics.
sdint4 row_no(const dhstmt *w) { return static_cast<sdint4>(w->req.dyn.row + 1); }

// Bytes of the whole characters at the start of p..p+n in code_page.
udint4 whole_chars(sdint4 code_page, const udbyte *p, udint4 n, udint4 *chars) {
  udint4 i = 0, c = 0;
  while (i < n) {
    sdint4 l = kx_mbchar_len_rem(code_page, p + i, n - i);
    // A byte the code page cannot place counts as one character, so the loop moves on with each
    // turn.
    if (l <= 0) l = 1;
    // An incomplete last character is left out. With two-byte characters and n = 5, the result is
    // 4 bytes and 2 characters.
    if (i + static_cast<udint4>(l) > n) break;
    i += static_cast<udint4>(l);
    c++;
  }
  if (chars) *chars = c;
  return i;
}

bool is_char_c(sdint4 c) { return c == RAZA_C_NCHAR || c == RAZA_C_CHAR || c == RAZA_C_WCHAR; }

// Appends n bytes to the collected value.
sdint4 collect(zql_dae *d, const void *p, udint4 n) {
  if (n == 0) return 0;
  if (d->len + static_cast<udint8>(n) > d->cap) {
    // Doubles from 64 KiB until the value fits: 100000 bytes into an empty record take 131072.
    udint8 cap = d->cap ? d->cap : 64 * 1024;
    while (cap < d->len + static_cast<udint8>(n)) cap *= 2;
    // The capacity stops here whatever was asked, so the copy below relies on the callers to keep
    // the total within ZQL_DAE_MAX before they collect.
    if (cap > ZQL_DAE_MAX + 128) cap = ZQL_DAE_MAX + 128;
    auto *q = static_cast<udbyte *>(os_malloc(cap));
    if (q == nullptr) return EC_ZQL_BUF_NOT_ENOUGH;
    if (d->len) memcpy(q, d->data, d->len);
    os_free(d->data);
    d->data = q;
    d->cap = static_cast<udint4>(cap);
  }
  memcpy(d->data + d->len, p, n);
  d->len += n;
  return 0;
}

// A LOB value from its C form into a new buffer (*out, *out_len).
sdint4 zql_cnvt_lob_data(dhstmt *w, const param_at &p, const void *data, udint8 len, udbyte **out,
                         udint8 *out_len) {
  *out = nullptr;
  *out_len = 0;
  // An empty value succeeds with a null buffer and length 0, for which put_pieces sends no
  // message.
  if (len == 0) return EC_ZQL_SUCCESS;
  const con_cnvt_info &cv = w->con->cnvt_info;
  // Room for the longest result. For 1000 bytes into a CLOB that is 2010 from binary, 4000 from
  // text when the two code pages differ and 1000 when they agree; a BLOB takes the length as it
  // is.
  udint8 cap = len;
  if (p.dt.type == DT_CLOB) {
    if (p.c_type == RAZA_C_BINARY)
      cap = 2 * len + 10;
    else if (cv.local_code != cv.server_code)
      cap = 4 * len;
  }
  auto *b = static_cast<udbyte *>(os_malloc(cap ? cap : 1));
  if (b == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  slength written = 0;
  sdint4 r = zql_param_cvt_conv(w, p.apd, data, static_cast<slength>(len),
                                static_cast<sdint2>(p.c_type), b, cap, &p.dt, &written);
  if (r < 0) {
    // The caller owns the buffer only when the call succeeds, so a failed conversion frees it
    // here.
    os_free(b);
    return r;
  }
  *out = b;
  *out_len = r == EC_ZQL_EMPTY_STR_CAST ? 0 : static_cast<udint8>(written);
  // The empty-string result is turned into plain success with length 0. Other positive codes pass
  // through, and the callers test for negative ones only.
  return r == EC_ZQL_EMPTY_STR_CAST ? EC_ZQL_SUCCESS : r;
}

// The pieces of zql_put_lob_data (head null) and zql_put_lob_data2.
sdint4 put_pieces(dhstmt *w, msgbuf *exec_buf, const udbyte *data, udint8 len, udint2 param_no,
                  bool blob, udbyte *head) {
  // Checked before the first message, so a value over 2 GiB - 1 is refused with nothing sent.
  if (len > 0x7FFFFFFFull) return zql_diag(w, EC_ZQL_INVALID_DATA_LEN);
  dhcon *con = w->con;
  const udint4 max = head ? ZQL_PUT_DATA2_PIECE : ZQL_PUT_DATA_PIECE;
  const sdint4 code_page = con->cnvt_info.server_code;
  udint8 off = 0;
  while (off < len) {
    udint4 n = static_cast<udint4>(len - off < max ? len - off : max);
    udint4 chars = n;
    if (!blob) {
      const udint4 whole = whole_chars(code_page, data + off, n, &chars);
      // Refused when not even one character is whole, which would stop the loop from advancing, or
      // when the value itself ends inside a character. A character cut only by the piece limit is
      // no error: n shrinks to the whole ones and the next piece begins with it.
      if (whole == 0 || (off + n == len && whole != n)) {
        zql_diag(w, EC_ZQL_STR_NOT_INTEGRATED, nullptr, param_no, row_no(w));
        return -1;
      }
      n = whole;
    }
    msgbuf *b = zql_alloc_con_msgbuf(con);
    if (b == nullptr) return zql_diag(w, EC_ZQL_OUT_OF_MEMORY);
    sdint4 r = head ? zql_req_put_data2(b, w, data + off, n, chars, param_no, head)
                    : zql_req_put_data(b, w, data + off, n, chars, param_no);
    if (r != 0) {
      zql_release_con_msgbuf(con, b);
      zql_diag(w, r);
      return DSQL_ERROR;
    }
    // A negative server means that the execution has none yet; the first piece then goes to server
    // 0.
    b->server = exec_buf->server < 0 ? 0 : exec_buf->server;
    b->login_gen = exec_buf->login_gen;
    r = zql_msg(con, b);
    if (r < 0) {
      zql_release_con_msgbuf(con, b);
      zql_diag(w, r);
      return DSQL_ERROR;
    }
    r = head ? zql_resp_put_data2(&w->diag, b, &con->cnvt_info, head)
             : zql_resp_nsimple(&w->diag, b, &con->cnvt_info);
    // The first good reply settles the server and login for the execution's message, and the later
    // pieces copy both from there.
    if (r == 0 && exec_buf->server < 0) {
      exec_buf->server = b->server;
      exec_buf->login_gen = b->login_gen;
    }
    zql_release_con_msgbuf(con, b);
    if (r < 0) return -1;
    off += n;
  }
  return 0;
}

// Sends converted LOB bytes of parameter param_no (from 1) in put-data
// messages (command 14, pieces of at most 2 MiB); zql_put_lob_data2 in
// put-data2 messages with the LOB head (command 26, level 10 and above,
// pieces of at most 10 MiB), the head the server's after each piece. All
// pieces go to the server of the execution's message, which takes the
// server of the first reply when it had none. 0, or -1 after a record.
sdint4 zql_put_lob_data(dhstmt *w, msgbuf *exec_buf, const udbyte *data, udint8 len,
                        udint2 param_no, bool blob) {
  return put_pieces(w, exec_buf, data, len, param_no, blob, nullptr);
}
sdint4 zql_put_lob_data2(dhstmt *w, msgbuf *exec_buf, const udbyte *data, udint8 len,
                         udint2 param_no, bool blob, udbyte *head) {
  return put_pieces(w, exec_buf, data, len, param_no, blob, head);
}

// The parameters announced ahead of execution (command 90), once per
// execution. 0, or -1 after a record.
sdint4 zql_generate_pln(dhstmt *w, msgbuf *exec_buf) {
  // Makes repeated calls harmless: several LOB parameters of one execution each come through here,
  // and only the first sends the message.
  if (w->st.exec_head_sent) return 0;
  dhcon *con = w->con;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  if (b == nullptr) return zql_diag(w, EC_ZQL_OUT_OF_MEMORY);
  sdint4 r = zql_req_pre_exec(b, w);
  if (r == 0) {
    b->server = 0;
    r = zql_msg(con, b);
    if (r < 0) {
      zql_diag(w, r);
      r = -1;
    } else {
      r = zql_resp_nsimple(&w->diag, b, &con->cnvt_info);
    }
  }
  // The flag is set only after a good reply. The server is handed to the execution's message so
  // that the LOB pieces follow to where the parameters were announced.
  if (r == 0) {
    exec_buf->server = b->server;
    exec_buf->login_gen = b->login_gen;
    w->st.exec_head_sent = 1;
  }
  zql_release_con_msgbuf(con, b);
  return r < 0 ? -1 : 0;
}

// Before the first LOB bytes go out: the rows already built are sent
// first where the server takes put-data for the message's own rows
// (below level 10), else the parameters are announced. 0, or -1.
sdint4 before_stream(dhstmt *w, msgbuf *exec_buf) {
  if (w->con->login.protocol_level < kLevelHead && w->req.batch.n_rows > 0) {
    sdint4 r = zql_exec_for_put_data(w, exec_buf);
    // Both 0 and 1 count as sent; any other result ends the stream before it begins.
    if (r != 0 && r != 1) return -1;
    // The flush stands in for the announcement: a later call with no rows waiting reaches
    // zql_generate_pln and returns at once.
    w->st.exec_head_sent = 1;
    return 0;
  }
  return zql_generate_pln(w, exec_buf);
}

// Streams the collected bytes and the new piece. For text the bytes of an
// incomplete last character stay collected. 0, or -1 after a record.
sdint4 zql_put_lob_data_to_svr(dhstmt *w, zql_dae *d, const param_at &p, const udbyte *piece,
                               udint8 n) {
  const udint8 total = d->len + n;
  udbyte *joined = nullptr;
  const udbyte *all;
  // With nothing collected the caller's piece is read in place and no joined copy is made.
  if (d->len == 0) {
    all = piece;
  } else {
    joined = static_cast<udbyte *>(os_malloc(total));
    if (joined == nullptr) return zql_diag(w, EC_ZQL_BUF_NOT_ENOUGH);
    memcpy(joined, d->data, d->len);
    memcpy(joined + d->len, piece, n);
    all = joined;
  }
  // Binary data goes out whole. Text is cut to whole characters in the record's own code page, or
  // the local one when it has none, because the conversion works on one stretch at a time and
  // cannot finish a character later.
  udint8 take = total;
  if (p.c_type != RAZA_C_BINARY && is_char_c(p.c_type)) {
    sdint4 page = p.apd && p.apd->charset ? p.apd->charset : w->con->cnvt_info.local_code;
    take = whole_chars(page, all, static_cast<udint4>(total), nullptr);
  }
  udbyte *cv = nullptr;
  udint8 cv_len = 0;
  sdint4 r = zql_cnvt_lob_data(w, p, all, take, &cv, &cv_len);
  if (r < 0) {
    os_free(joined);
    zql_diag(w, r, nullptr, w->req.dyn.param_no, row_no(w));
    return -1;
  }
  // What stays: the bytes of an incomplete character.
  const udint8 rest = total - take;
  udbyte keep[8];
  // Saved before the free, as the tail may lie in the joined copy. It is shorter than one
  // character, which is why 8 bytes hold it. If a three-byte character arrives as 2 bytes and then
  // 1, the 2 wait here and go out with the next piece.
  if (rest) memcpy(keep, all + take, rest);
  os_free(joined);
  zql_reset_dyn_data_buf(d);
  if (rest) collect(d, keep, static_cast<udint4>(rest));
  msgbuf *eb = w->req.dyn.buf;
  const bool with_head = w->con->login.protocol_level >= kLevelHead;
  const udint2 no = static_cast<udint2>(w->req.dyn.param_no);
  r = with_head ? zql_put_lob_data2(w, eb, cv, cv_len, no, p.dt.type == DT_BLOB, d->head)
                : zql_put_lob_data(w, eb, cv, cv_len, no, p.dt.type == DT_BLOB);
  os_free(cv);
  if (r < 0) return -1;
  // Below level 10 the server holds the bytes without a head in the row to name them, so the flag
  // tells the failure paths to have them dropped.
  if (!with_head) w->req.lob_sent = 1;
  return 0;
}

// The end of a failed sequence: the server drops the LOB data that went
// ahead, the message goes back, the record stays failed.
void sequence_failed(dhstmt *s, dhstmt *w, zql_dae *d) {
  stmt_dyn_info &dy = w->req.dyn;
  // Must come before zql_reset_dyn_info, which releases the message that knows the server and
  // login.
  if (w->req.lob_sent && dy.buf != nullptr && dy.buf->server >= 0) {
    zql_clear_svr_blob(w, dy.buf->server, dy.buf->login_gen);
    w->req.lob_sent = 0;
  }
  zql_reset_dyn_info(w);
  w->st.exec_head_sent = 0;
  // Set after the reset, since zql_init_dyn_info clears it. From here both calls answer with a
  // sequence error until the record is initialised again.
  d->failed = 1;
  if (w->prep.fe_direct) zql_fe_unplace_bindings(w);
  if (s != w) {
    // The caller reads diagnostics from its own statement, so they are copied before the bulk
    // state that refers to w is destroyed.
    zql_copy_diag_info(&w->diag, &s->diag);
    if (s->st.bulk.active) stmt_destory_bulk_op_info(&s->st.bulk);
  }
}

// Announces the parameter the row stopped at: its buffer address at the
// current row. 99.
sdint4 announce(dhstmt *w, zql_dae *d, dpointer *value) {
  const stmt_dyn_info &dy = w->req.dyn;
  d->streamed = 0;
  // Clearing ready makes a put necessary: zql_param_data_inner refuses to go on until
  // zql_put_data_inner sets it again. The fields current, null and len are not touched here;
  // zql_init_dyn_info clears them.
  d->ready = 0;
  if (value != nullptr) {
    const param_at p = param_of(w);
    *value = nullptr;
    if (p.apd != nullptr && p.apd->data_ptr != nullptr) {
      const bool fe = zql_stmt_get_fe_flag(w, dy.param_no) != 0;
      const desc_hdr &h = (fe ? w->desc.fe_apd : w->desc.cur_apd)->hdr;
      // Row-wise binding steps by the size of the whole row structure, column-wise by the
      // element's length. For row 2 with offset 16, a bind_type of 40 gives data_ptr + 96, and
      // column-wise elements of 4 bytes give data_ptr + 24. A length of 0 gives the same address
      // for every row.
      const ulength step =
          h.bind_type
              ? h.bind_type
              : static_cast<ulength>(p.apd->type.octet_length > 0 ? p.apd->type.octet_length : 0);
      const ulength off = h.bind_offset_ptr ? *h.bind_offset_ptr : 0;
      *value = static_cast<char *>(p.apd->data_ptr) + (dy.row + dy.row_offset) * step + off;
    }
  }
  return DSQL_NEED_DATA;
}

// Room for one value in the row buffer: complete rows go into the message,
// else the buffer grows. 0, or the code.
sdint4 make_room(dhstmt *w, msgbuf *buf) {
  cnvt_rowbuf *rb = &w->req.rowbuf;
  if (!zql_cnvt_rowbuf_nearly_full(rb)) return 0;
  if (rb->row_off > 0) {
    zql_flush_rowbuf(w, buf);
    if (msgbuf_status(buf) != 0) return EC_ZQL_OUT_OF_MEMORY;
    if (!zql_cnvt_rowbuf_nearly_full(rb)) return 0;
  }
  // Reached when the unfinished row alone nearly fills the buffer, so flushing complete rows
  // cannot help.
  return zql_inc_cnvt_rowbuf(rb);
}

// Negative marks are sent as two's complement, low byte first: -2 becomes FE FF.
void put_word(udbyte *p, sdint2 v) { kx_le_put_u16(p, static_cast<udint2>(v)); }

// The collected value into the parameter row. 0, or -1 after a record.
sdint4 write_value(dhstmt *w, zql_dae *d) {
  // Writes a two-byte length word and then the value, at the end of the unfinished row. The row
  // buffer is advanced only on success, so a refused value leaves no part of itself in the row.
  stmt_dyn_info &dy = w->req.dyn;
  const sdint8 col = dy.param_no, row = row_no(w);
  // Room is made before the position is taken, because flushing or growing the buffer can make an
  // earlier pointer stale.
  sdint4 r = make_room(w, dy.buf);
  if (r != 0) {
    zql_diag(w, r, nullptr, col, row);
    return -1;
  }
  cnvt_rowbuf *rb = &w->req.rowbuf;
  udint8 room = 0;
  udbyte *pos = zql_get_cnvt_rowbuf(rb, &room);
  const param_at p = param_of(w);
  if (p.code < 0) {
    zql_diag(w, p.code, nullptr, col, row);
    return -1;
  }
  const bool lob = zql_dtype_is_lob(p.dt.type) != 0;
  // Counts the length word, which is present even when no bytes follow it.
  udint8 used = 2;
  if (d->null) {
    put_word(pos, PARAM_LEN_NULL);
  } else if (zql_ctype_is_fix_len(p.c_type)) {
    // Copied as it is: zql_put_data_inner has already converted a fixed type, and encrypted it
    // where needed.
    memcpy(pos + 2, d->data, d->len);
    put_word(pos, static_cast<sdint2>(d->len));
    used += d->len;
  } else if (lob && d->streamed) {
    // The bytes are already with the server, so the row only refers to them: by the head from
    // level 10 on, by a length of 0 below it.
    if (w->con->login.protocol_level >= kLevelHead) {
      const udint4 n = zql_blob_head_len(d->head);
      put_word(pos, PARAM_LEN_LOB_HEAD);
      memcpy(pos + 2, d->head, n);
      used += n;
    } else {
      put_word(pos, 0);
    }
  } else {
    udint4 len = d->len;
    if (lob && p.c_type == RAZA_C_NCHAR)
      len = whole_chars(w->con->cnvt_info.local_code, d->data, len, nullptr);
    // Ordinary types are converted into the row whatever their length; a LOB only up to
    // PARAM_LOB_INROW_MAX bytes, measured before conversion. Longer ones go ahead in messages of
    // their own.
    if (!lob || len <= PARAM_LOB_INROW_MAX) {
      slength written = 0;
      r = zql_param_cvt_conv(w, p.apd, d->data, len, static_cast<sdint2>(p.c_type), pos + 2,
                             room - 2, &p.dt, &written);
      // Truncation is a warning from the converter but an error here, so no shortened value is
      // sent.
      if (r < 0 || r == EC_ZQL_STR_TRUNC) {
        zql_diag(w, r < 0 ? r : EC_ZQL_STR_TRUNC_ERROR, nullptr, col, row);
        return -1;
      }
      if (r == EC_ZQL_EMPTY_STR_CAST) {
        put_word(pos, PARAM_LEN_NULL);
      } else {
        if (written > PARAM_VALUE_MAX) {
          zql_diag(w, EC_ZQL_ROW_DATA_TOO_LONG, nullptr, col, row);
          return -1;
        }
        if (r != EC_ZQL_SUCCESS) zql_diag(w, r, nullptr, col, row);
        if (p.fe) {
          // Encrypts in place behind the length word. The result may be longer than the clear
          // text, hence the room passed along, and its length replaces the clear one in the word.
          const sdint4 e =
              zql_param_fe_encrypt(w, p.ipd, pos + 2, static_cast<udint8>(written), room - 2);
          if (e < 0) {
            zql_diag(w, e, nullptr, col, row);
            return -1;
          }
          written = e;
        }
        put_word(pos, static_cast<sdint2>(written));
        used += static_cast<udint8>(written);
      }
    } else {
      udint8 n = 0;
      r = zql_bind_lob_inrow_to_out(w, dy.buf, p.c_type, &p.dt, d->data, len, dy.param_no, dy.row,
                                    &n);
      if (r != 0) {
        // Clearing lob_sent here keeps sequence_failed, which runs next, from asking the server to
        // drop the same data again.
        if (w->req.lob_sent && dy.buf->server >= 0) {
          zql_clear_svr_blob(w, dy.buf->server, dy.buf->login_gen);
          w->req.lob_sent = 0;
        }
        return -1;
      }
      // The call has put down the length word itself; leaving used at 2 would advance the buffer
      // twice.
      used = 0;  // written by the call
      zql_add_cnvt_rowbuf(rb, n);
    }
  }
  if (used) zql_add_cnvt_rowbuf(rb, used);
  d->streamed = 0;
  return 0;
}

// The streamed output parameters of the last execution, one per call.
sdint4 next_out_stream(dhstmt *s, dpointer *value) {
  stmt_state &st = s->st;
  if (!st.out_data_pending) return zql_diag(s, EC_ZQL_INVALID_FUNC_SEQUENCE);
  const udint4 n = zql_get_desc_count(s->desc.ipd);
  // A negative cur_out_param means none was handed out yet, so the search starts at parameter 1;
  // otherwise it resumes after the last one.
  for (udint4 k = st.cur_out_param < 0 ? 1 : static_cast<udint4>(st.cur_out_param) + 1; k <= n;
       k++) {
    const ipd_rec *ip = zql_desc_ipd_rec(s->desc.ipd, k);
    const ad_rec *a = zql_desc_ad_rec(s->desc.cur_apd, k);
    if (ip == nullptr || a == nullptr || !a->bound) continue;
    if (ip->bind_param_type != RAZA_PARAM_OUTPUT_STREAM &&
        ip->bind_param_type != RAZA_PARAM_INPUT_OUTPUT_STREAM)
      continue;
    st.cur_out_param = static_cast<sdint2>(k);
    if (value) *value = a->data_ptr;
    return DSQL_PARAM_DATA_AVAILABLE;
  }
  // The end is reported as success once; with the flag down, a further call is a sequence error.
  st.out_data_pending = 0;
  st.cur_out_param = -1;
  return DSQL_SUCCESS;
}

}  // namespace

extern "C" {

// Builds the head of a LOB the server has not yet named: length 0, and all bits set in id, group,
// file and page. The fields start at 0, 1, 9, 13, 15 and 17, and the last ends at 21, which is
// kHeadLen. The fill with zeros covers the wide length too.
void zql_mk_blob_head(udbyte *h) {
  memset(h, 0, ZQL_LOB_HEAD_MAX);
  h[0] = ZQL_LOB_HEAD_KIND;
  kx_le_put_u64(h + 1, ~0ull);
  kx_le_put_u32(h + 9, 0);
  kx_le_put_u16(h + 13, 0xFFFF);
  kx_le_put_u16(h + 15, 0xFFFF);
  kx_le_put_u32(h + 17, 0xFFFFFFFFu);
}

// The length must be asked for again after a piece is sent, as the server's reply can replace the
// head.
udint4 zql_blob_head_len(const udbyte *h) {
  return h[0] == ZQL_LOB_HEAD_KIND_WIDE ? kHeadLenWide : kHeadLen;
}

// Only the length goes to 0; the memory stays with the record until zql_destroy_stmt_dyn_info or a
// larger allocation in collect.
void zql_reset_dyn_data_buf(zql_dae *d) { d->len = 0; }

// Ends the sequence and returns its message to the connection. The pointer is cleared, so a second
// call releases nothing.
void zql_reset_dyn_info(dhstmt *s) {
  stmt_dyn_info &dy = s->req.dyn;
  if (dy.buf != nullptr) zql_release_con_msgbuf(s->con, dy.buf);
  dy.buf = nullptr;
  dy.active = 0;
  if (s->req.dae != nullptr) zql_init_dyn_info(s->req.dae);
}

// Readies the record for another value while the message and the active sequence stay, unlike
// zql_reset_dyn_info.
void zql_dae_renew(dhstmt *s) {
  if (s->req.dae != nullptr) zql_init_dyn_info(s->req.dae);
}

void zql_destroy_stmt_dyn_info(dhstmt *s) {
  zql_dae *d = s->req.dae;
  if (d == nullptr) return;
  os_free(d->data);
  os_free(d);
  // Cleared so that record allocates afresh if the statement is used again.
  s->req.dae = nullptr;
}

// Sends a whole LOB value ahead and writes only its reference at the row buffer's current
// position. The buffer is not advanced: the caller adds *written, which is 2 below level 10 and 2
// plus the head's length from there on. Returns 0, or 1 on failure; row counts from 0.
sdint4 zql_bind_lob_inrow_to_out(dhstmt *w, msgbuf *buf, sdint4 c_type, const dtype *t,
                                 const void *data, slength len, udint4 param_no, udint8 row,
                                 udint8 *written) {
  *written = 0;
  w->st.retry_allowed = 0;
  if (before_stream(w, buf) != 0) return 1;
  // The ipd field stays null, as zql_cnvt_lob_data reads only the types and the APD record.
  param_at p{};
  p.apd = nullptr;
  p.dt = *t;
  p.c_type = c_type;
  // The record's code page and context: the APD record of the parameter.
  p.apd = zql_desc_ad_rec(w->desc.cur_apd, w->req.dyn.active ? w->req.dyn.rec_index : param_no);
  udbyte *cv = nullptr;
  udint8 cv_len = 0;
  sdint4 r = zql_cnvt_lob_data(w, p, data, static_cast<udint8>(len), &cv, &cv_len);
  if (r < 0) {
    zql_diag(w, r, nullptr, param_no, static_cast<sdint8>(row) + 1);
    return 1;
  }
  udint8 room = 0;
  udbyte *pos = zql_get_cnvt_rowbuf(&w->req.rowbuf, &room);
  const bool with_head = w->con->login.protocol_level >= kLevelHead;
  // A head of its own is enough because all pieces go out within this call; the record's head
  // serves values that arrive over several puts.
  udbyte head[ZQL_LOB_HEAD_MAX];
  zql_mk_blob_head(head);
  r = with_head
          ? zql_put_lob_data2(w, buf, cv, cv_len, static_cast<udint2>(param_no), t->type == DT_BLOB,
                              head)
          : zql_put_lob_data(w, buf, cv, cv_len, static_cast<udint2>(param_no), t->type == DT_BLOB);
  os_free(cv);
  if (r < 0) return 1;
  if (with_head) {
    const udint4 n = zql_blob_head_len(head);
    put_word(pos, PARAM_LEN_LOB_HEAD);
    memcpy(pos + 2, head, n);
    *written = 2u + n;
  } else {
    put_word(pos, 0);
    *written = 2;
    w->req.lob_sent = 1;
  }
  return 0;
}

// Moves the sequence one step. The first call after the row stopped announces its parameter; each
// later one writes the value that was put and lets the builder go on, which ends in another
// announcement or in the execution itself. Streamed output parameters are handed out here too.
sdint4 zql_param_data_inner(dhstmt *s, dpointer *value) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  if (zql_check_async(s, 0) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  if (s->exec.stream_out) return next_out_stream(s, value);
  dhstmt *w = working(s);
  if (w != s) zql_diag_clear(&w->diag);
  stmt_dyn_info &dy = w->req.dyn;
  zql_dae *d = dy.active ? record(w) : w->req.dae;
  // Refused without an active sequence, after a failure, or when the announced parameter has had
  // no put. The message goes back and the record is marked failed, so the sequence cannot be
  // picked up again.
  if (d == nullptr || !dy.active || !d->ready || d->failed) {
    if (dy.buf != nullptr && dy.active) {
      zql_release_con_msgbuf(w->con, dy.buf);
      dy.buf = nullptr;
      dy.active = 0;
    }
    if (d != nullptr) d->failed = 1;
    return zql_diag(s, EC_ZQL_INVALID_FUNC_SEQUENCE);
  }
  if (d->streamed) {
    zql_reset_dyn_data_buf(d);
    s->st.retry_allowed = 0;
  }
  // Nothing has been put yet, so this is the call that asks for the first address.
  if (!d->current) return announce(w, d, value);
  if (write_value(w, d) != 0) {
    sequence_failed(s, w, d);
    return DSQL_ERROR;
  }
  // The builder resumes the row with the parameter after this one.
  msgbuf *buf = dy.buf;
  sdint4 res = zql_req_exec(w, buf, dy.row_offset);
  if (res == DSQL_NEED_DATA) return announce(w, d, value);
  // A result of -1 means its diagnostic is already recorded; other negative values are codes that
  // still need one.
  if (res < 0 && res != -1) zql_diag(w, res);
  res = zql_exec_resume_final(w, buf, res < 0 ? DSQL_ERROR : res);
  d->streamed = 0;
  w->st.exec_head_sent = 0;
  // Released only after zql_exec_resume_final, which still works with the message.
  zql_release_con_msgbuf(w->con, buf);
  dy.buf = nullptr;
  if (res < 0) d->failed = 1;
  // The direct execution that waited is over: its bindings go back.
  if (w->prep.fe_direct) zql_fe_unplace_bindings(w);
  if (w != s) {
    if (res < 0) zql_copy_diag_info(&w->diag, &s->diag);
    // The bulk operation's own statement is done, so control returns to the operation, which may
    // run further and stop at a parameter again. The working statement and its record are then
    // looked up anew, as they need not be the former ones.
    res = zql_stmt_upper_table()->resume_bulk_op(s, res);
    if (res == DSQL_NEED_DATA) {
      dhstmt *aux = working(s);
      zql_dae *ad = record(aux);
      if (ad == nullptr) return zql_diag(s, EC_ZQL_OUT_OF_MEMORY);
      return announce(aux, ad, value);
    }
  }
  return res;
}

// Takes one piece of the announced value. Fixed types are converted at once, other types collect
// their raw bytes until zql_param_data_inner writes them, and a LOB that outgrows the record is
// streamed. Errors found once the sequence is accepted end it through the lambda below.
sdint4 zql_put_data_inner(dhstmt *s, dpointer data, slength len) {
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  if (zql_check_async(s, 0) != EC_ZQL_SUCCESS) return DSQL_ERROR;
  dhstmt *w = working(s);
  if (w != s) zql_diag_clear(&w->diag);
  stmt_dyn_info &dy = w->req.dyn;
  zql_dae *d = w->req.dae;
  // Ready without current means the parameter has not been announced yet, so a put at that point
  // is out of sequence.
  if (d == nullptr || !dy.active || d->failed || (d->ready && !d->current))
    return zql_diag(s, EC_ZQL_INVALID_FUNC_SEQUENCE);
  auto failed = [&](sdint4 code) {
    // Code 0 says that the diagnostic is already there. The record is made before sequence_failed,
    // which copies it to the caller's statement.
    if (code != 0) zql_diag(w, code, nullptr, dy.param_no, row_no(w));
    sequence_failed(s, w, d);
    return DSQL_ERROR;
  };
  // NULL: once, and only as the first put.
  if (data == nullptr && len != 0) {
    // A null pointer needs the NULL length; with length 0 it passes as an empty piece.
    if (len != DSQL_NULL_DATA) return failed(EC_ZQL_INVALID_STR_OR_BUF_LEN);
    if (d->current) return failed(EC_ZQL_CONCAT_NULL);
    d->current = d->ready = d->null = 1;
    return DSQL_SUCCESS;
  }
  // Of the negative lengths, only the terminated-text and NULL marks go on.
  if (len < DSQL_NTS || len == -2) return failed(EC_ZQL_INVALID_STR_OR_BUF_LEN);
  // NULL cannot be joined with pieces in either order: not after data, and no data after it.
  if (d->null || (len == DSQL_NULL_DATA && d->current)) return failed(EC_ZQL_CONCAT_NULL);
  if (len == DSQL_NULL_DATA) {
    d->current = d->ready = d->null = 1;
    return DSQL_SUCCESS;
  }
  const param_at p = param_of(w);
  if (p.code < 0) return failed(p.code);
  // A value of an encrypted column is never sent in clear.
  if (!p.fe && p.ipd != nullptr && p.ipd->col.fenc_flag && !w->con->attr.fe_mode)
    return failed(EC_ZQL_FE_MODE_REQUIRED);
  if (len == DSQL_NTS) {
    const sdint4 page = p.apd && p.apd->charset ? p.apd->charset : w->con->cnvt_info.local_code;
    if (zql_ctype_is_fix_len(p.c_type)) {
      len = zql_get_fix_ctype_len(p.c_type);
    } else if (data == nullptr) {
      len = 0;
    } else if (page == PG_UTF16) {
      // Counts bytes up to a zero pair at an even offset, since a single zero byte is normal in
      // UTF-16: the text AB gives 4.
      const auto *u = static_cast<const udbyte *>(data);
      slength n = 0;
      while (u[n] != 0 || u[n + 1] != 0) n += 2;
      len = n;
    } else {
      len = static_cast<slength>(strlen(static_cast<const char *>(data)));
    }
  }
  if (len > 0x7FFFFFFF) {
    zql_diag(w, EC_ZQL_LOB_TOO_LONG, nullptr, dy.param_no, row_no(w));
    if (w != s) zql_copy_diag_info(&w->diag, &s->diag);
    return DSQL_SUCCESS_WITH_INFO;
  }
  sdint4 res = DSQL_SUCCESS;
  if (zql_ctype_is_fix_len(p.c_type)) {
    // A fixed value comes in a single put; a second one ends the sequence.
    if (d->current) return failed(EC_ZQL_PUT_DATA_ALREADY);
    if (len < 1) {
      d->null = 1;
    } else {
      // Converted into a work area first, so the record only ever receives a complete value in its
      // database form.
      udbyte work[kFixWork];
      slength written = 0;
      sdint4 r = zql_param_cvt_conv(w, p.apd, data, len, static_cast<sdint2>(p.c_type), work,
                                    sizeof work, &p.dt, &written);
      if (r < 0) return failed(r);
      if (r != EC_ZQL_SUCCESS) {
        zql_diag(w, r, nullptr, dy.param_no, row_no(w));
        res = DSQL_SUCCESS_WITH_INFO;
      }
      if (p.fe) {
        const sdint4 e =
            zql_param_fe_encrypt(w, p.ipd, work, static_cast<udint8>(written), sizeof work);
        if (e < 0) return failed(e);
        written = e;
      }
      zql_reset_dyn_data_buf(d);
      if (collect(d, work, static_cast<udint4>(written)) != 0) return failed(EC_ZQL_BUF_NOT_ENOUGH);
    }
  } else if (len > 0) {
    const auto n = static_cast<udint4>(len);
    if (!zql_dtype_is_lob(p.dt.type)) {
      // The limit covers all pieces together. An ordinary type has no way to stream, so passing it
      // is an error, where a LOB would switch over.
      if (d->len + static_cast<udint8>(n) > ZQL_DAE_MAX) return failed(EC_ZQL_STR_TRUNC_ERROR);
      if (collect(d, data, n) != 0) return failed(EC_ZQL_BUF_NOT_ENOUGH);
    } else if (d->streamed) {
      // Once streaming has begun, later pieces follow directly however small they are, to keep the
      // bytes in order.
      if (zql_put_lob_data_to_svr(w, d, p, static_cast<const udbyte *>(data), n) != 0)
        return failed(0);
    } else if (d->len + static_cast<udint8>(n) <= ZQL_DAE_MAX) {
      if (collect(d, data, n) != 0) return failed(EC_ZQL_BUF_NOT_ENOUGH);
    } else {
      // The piece that would pass ZQL_DAE_MAX starts the stream. The server must know of the
      // execution before LOB bytes arrive, and the first send carries everything collected so far
      // along with this piece.
      if (before_stream(w, dy.buf) != 0) return failed(0);
      w->st.retry_allowed = 0;
      if (zql_put_lob_data_to_svr(w, d, p, static_cast<const udbyte *>(data), n) != 0)
        return failed(0);
      d->streamed = 1;
    }
  }
  // An empty piece counts as a put as well, so the next zql_param_data_inner writes a value
  // instead of refusing.
  d->current = d->ready = 1;
  if (res != DSQL_SUCCESS && w != s) zql_copy_diag_info(&w->diag, &s->diag);
  return res;
}

}  // extern "C"
