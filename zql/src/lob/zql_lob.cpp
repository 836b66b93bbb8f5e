// LOB heads, locators and their operations. See zql_lob.h and docs/lobs.md.
#include "zql/src/lob/zql_lob.h"

#include <string.h>

#include "base/kx_le.h"
#include "knl/di_mem.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/lob/zql_lob_req.h"
#include "zql/src/lob/zql_lob_text.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/types/zql_util.h"

namespace {

// From this response level on, a head carries its rowid as LOB_ROWID_LEN bytes ready to copy.
// Below it the head has one 64-bit number in that place, so a head with row identity is 43 bytes
// long instead of 47.
constexpr sdint4 kLevelRowid12 = 9;
// Largest start position a read accepts when the request cannot carry wide positions: 2147483647.
constexpr udint8 kStartMax32 = 0x7FFFFFFFu;

bool rowid12(const dhcon *con) { return con->route.resp_level >= kLevelRowid12; }

// The rowid of a head read by h (its row identity checked to fit).
void take_rowid(const dhcon *con, lob_info *info, const zql::msg_reader &h) {
  if (rowid12(con)) {
    memcpy(info->rowid, h.data() + RPL_LOB_HEAD_ROWID, LOB_ROWID_LEN);
    return;
  }
  // The 64-bit form can be split only with the bit widths and limits kept in the connection's
  // login state. The result goes into the same info->rowid as the newer form, so later code such
  // as the comparison of locators need not know which form the server sent.
  const con_login_state &g = con->login;
  kxrd_bin_from_old_rowid((udint2)g.rowid_epno_bits, (sdint4)g.rowid_real_bits, g.rowid_max_hpno,
                          (udint2)g.rowid_max_epno, (sdint8)h.u64_at(RPL_LOB_HEAD_ROWID),
                          info->rowid);
}

// Recording clears the handle's diagnostics first, so this must not follow a helper that has
// already recorded: the server's own error would be replaced by a bare code. That is why callers
// pass on the result of exchange and of the zql_resp_ functions without calling fail again.
sdint4 fail(dhloblctr *l, sdint4 code) {
  zql_lob_diag_add_rec(l, code, -1, -1, nullptr);
  return DSQL_ERROR;
}
bool is_clob(const dhloblctr *l) { return l->lctr.type.type == DT_CLOB; }
bool in_row(const dhloblctr *l) { return l->lctr.info.kind == LOB_HEAD_INROW; }

// True when an asynchronous request of any statement of con is in flight.
bool async_on(dhcon *con) {
  // The statement list is walked under the pool mutex, and the walk stops at the first pending
  // request. The answer is a snapshot, since the mutex is released before the caller acts on it.
  bool on = false;
  os_mutex2_enter(&con->pool_mutex);
  for (dhstmt *s = con->stmt_first; s && !on; s = s->con_next) on = zql_async_pending(s) != 0;
  os_mutex2_exit(&con->pool_mutex);
  return on;
}

// UTF-16 (machine order, n bytes of whole characters) into UTF-8 at dst
// (room for 3 bytes a unit): the bytes written. A pair is one character
// of four bytes; the code-page converter would write each of its units as
// a character of its own.
udint4 utf16_to_utf8(const udbyte *p, udint4 n, udbyte *dst) {
  // Worked example: the units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as
  // F0 9F 98 80. Three bytes a unit is enough room because a single unit needs at most three, and
  // a pair needs four for its two units.
  udbyte *o = dst;
  for (udint4 i = 0; i + 1 < n;) {
    udint4 c = (udint4)p[i] | (udint4)p[i + 1] << 8;
    i += 2;
    // The second unit is consumed only when it really is a low surrogate; otherwise it stays
    // unread and the next turn takes it as a character of its own.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      const udint4 lo = (udint4)p[i] | (udint4)p[i + 1] << 8;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    if (c < 0x80) {
      *o++ = (udbyte)c;
    } else if (c < 0x800) {
      *o++ = (udbyte)(0xC0 | c >> 6);
      *o++ = (udbyte)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *o++ = (udbyte)(0xE0 | c >> 12);
      *o++ = (udbyte)(0x80 | ((c >> 6) & 0x3F));
      *o++ = (udbyte)(0x80 | (c & 0x3F));
    } else {
      *o++ = (udbyte)(0xF0 | c >> 18);
      *o++ = (udbyte)(0x80 | ((c >> 12) & 0x3F));
      *o++ = (udbyte)(0x80 | ((c >> 6) & 0x3F));
      *o++ = (udbyte)(0x80 | (c & 0x3F));
    }
  }
  return (udint4)(o - dst);
}

// The checks every length, read, write and truncate makes first.
sdint4 common(dhloblctr *l) {
  // Answers 0 to go on, otherwise a code the caller returns as it is. Assign and compare do not
  // come through here: they work on the locators' memory and exchange nothing with the server.
  if (async_on(l->con)) return fail(l, EC_ZQL_INVALID_FUNC_SEQUENCE);
  if (!l->lctr.filled) return fail(l, EC_ZQL_INVALID_HANDLE_STATUS);
  return 0;
}

// One exchange of a built request with the server (0 primary, 1 standby):
// 0, or -1 with the exchange's code recorded.
sdint4 exchange(dhloblctr *l, msgbuf *b, sdint4 server) {
  // The server is chosen per call. Writes and truncations pass 0 and so go to the primary, while
  // length and read requests pass read_server, the side the value was fetched from.
  b->server = server > 0 ? 1 : 0;
  const sdint4 rc = zql_msg_without_rw_switch(l->con, b);
  return rc < 0 ? fail(l, rc) : 0;
}

// An emptied locator has server -1, which counts as the primary here.
sdint4 read_server(const dhloblctr *l) { return l->lctr.server > 0 ? 1 : 0; }

// RAII of a borrowed message buffer.
struct borrowed {
  // b is null when no buffer could be had, so each user tests it before building a request. The
  // reply is parsed out of the same buffer, so the object has to outlive the parsing, not just the
  // exchange.
  dhcon *con;
  msgbuf *b;
  explicit borrowed(dhcon *c) : con(c), b(zql_alloc_con_msgbuf(c)) {}
  ~borrowed() {
    if (b) zql_release_con_msgbuf(con, b);
  }
  borrowed(const borrowed &) = delete;
  borrowed &operator=(const borrowed &) = delete;
};

// The conversion context of a read into c_type: WCHAR as NCHAR in UTF-16,
// CHAR as NCHAR without a terminating NUL.
struct text_ctx {
  zone_info z;
  sdint2 c_type;
  // The order matters: utf16 sets the code page first, then WCHAR and CHAR are folded into NCHAR.
  // After this a read has a single text type to check for. NCHAR without utf16 keeps the
  // connection's code page, and BINARY passes through unchanged.
  text_ctx(dhcon *con, sdint2 c, sdint4 utf16) : c_type(c) {
    zql_init_zone_info(&z, con);
    if (utf16) z.local_code = PG_UTF16;
    if (c_type == RAZA_C_WCHAR) {
      c_type = RAZA_C_NCHAR;
      z.local_code = PG_UTF16;
    } else if (c_type == RAZA_C_CHAR) {
      c_type = RAZA_C_NCHAR;
      z.term = 0;
    }
  }
};

// Part of the value the locator holds (its in-row copy, or the piece just
// read into its data area; server form) delivered into the rest of the
// caller's buffer: from pos (units of the held data to skip) at most want
// units (0: as many as fit).
struct piece_out {
  sdint4 rc = 0;  // 0, 70004 when the buffer filled first, 100 nothing at pos, negative
  // Bytes for a BLOB, characters for a CLOB; bytes below counts what was written to the caller's
  // buffer, which can differ after conversion.
  udint8 units = 0;
  slength bytes = 0;
};
// With 100 bytes held, pos 90, want 20 and room 5, take is first 10 (all that is left), then 5,
// and the code is 70004. The room must not be negative, because it is compared as unsigned; the
// read checks its buffer length before coming here.
piece_out zql_copy_bytes_from_pos(const dhloblctr *l, udint8 pos, udint8 want, udbyte *dst,
                                  slength room) {
  piece_out o;
  const lob_info &i = l->lctr.info;
  if (pos >= i.data_len) {
    o.rc = DSQL_NO_DATA;
    return o;
  }
  udint8 take = i.data_len - pos;
  if (want && want < take) take = want;
  // Tested after want has been applied, so a caller who asked for exactly what fits gets no
  // truncation code.
  if ((udint8)room < take) {
    take = (udint8)room;
    o.rc = EC_ZQL_STR_TRUNC;
  }
  memcpy(dst, i.data + pos, (size_t)take);
  o.units = take;
  o.bytes = (slength)take;
  return o;
}
piece_out zql_copy_chars_from_pos(const dhloblctr *l, udint8 pos, text_ctx &t, udint8 want,
                                  udbyte *dst, slength room) {
  piece_out o;
  const lob_info &i = l->lctr.info;
  const sdint4 cp = l->con->cnvt_info.server_code;
  udint4 from = 0;
  if (pos > 0) {
    udint8 skipped = 0;
    from = zql_lob_chars_prefix(i.data, i.data_len, cp, pos, &skipped);
    // Fewer than pos characters were there to skip, so the start lies past the end of the text and
    // the read answers no data.
    if (skipped < pos) from = i.data_len;
  }
  if (from >= i.data_len) {
    o.rc = DSQL_NO_DATA;
    return o;
  }
  const udbyte *p = i.data + from;
  const udint4 n = i.data_len - from;
  udint8 chars = 0;
  const udint4 len = want ? zql_lob_chars_prefix(p, n, cp, want, &chars) : n;
  lob_text_out r = zql_lob_text_to_c(&t.z, p, len, dst, room);
  o.rc = r.rc;
  o.bytes = r.written;
  // Units are counted over the server-form bytes the conversion consumed, not over the bytes it
  // wrote. The position of the next request is in characters of the stored value, so this count
  // has to match the server's.
  zql_lob_chars_prefix(p, r.used, cp, ~0ull, &o.units);
  return o;
}
piece_out copy_from_pos(const dhloblctr *l, udint8 pos, text_ctx &t, udint8 want, udbyte *dst,
                        slength room) {
  return is_clob(l) ? zql_copy_chars_from_pos(l, pos, t, want, dst, room)
                    : zql_copy_bytes_from_pos(l, pos, want, dst, room);
}

// The locator's in-row copy written as a write of len bytes (server form,
// got units of the value replaced) at pos (0-based units) changed the
// value on the server; a copy that would pass 32 KiB is given up (the
// length is no longer known). 0.
sdint4 zql_set_bytes_from_pos(dhloblctr *l, udint8 pos, const udbyte *data, udint4 len) {
  lob_info &i = l->lctr.info;
  // The copy grows when the write reaches past its end and never shrinks. With 10 bytes held, 4
  // bytes written at 16 zero the gap 10 to 15 and leave 20 bytes.
  if (pos + len <= LOB_INROW_MAX) {
    const udint4 at = (udint4)pos;
    if (at > i.data_len) memset(i.data + i.data_len, 0, at - i.data_len);
    memcpy(i.data + at, data, len);
    if (at + len > i.data_len) i.data_len = at + len;
  } else {
    l->lctr.len_known = 0;
  }
  i.lob_len = i.data_len;
  return 0;
}
sdint4 zql_set_chars_from_pos(dhloblctr *l, udint8 pos, const udbyte *data, udint4 len,
                              udint8 got) {
  lob_info &i = l->lctr.info;
  const sdint4 cp = l->con->cnvt_info.server_code;
  udint8 k = 0;
  // Positions are characters but the copy is bytes, so both ends of the replaced range are found
  // by walking the text. Example in UTF-8: writing "x" over the two-byte second character of a
  // four-byte, three-character text gives at 1, old_end 3 and tail 1, and the copy becomes 3
  // bytes.
  const udint4 at = zql_lob_chars_prefix(i.data, i.data_len, cp, pos, &k);
  udint8 k2 = 0;
  const udint4 old_end = at + zql_lob_chars_prefix(i.data + at, i.data_len - at, cp, got, &k2);
  const udint4 tail = i.data_len - old_end;
  if ((udint8)at + len + tail <= LOB_INROW_MAX) {
    // The tail moves first, since a replacement longer than the old characters would otherwise
    // overwrite it. The ranges can overlap, hence memmove.
    memmove(i.data + at + len, i.data + old_end, tail);
    memcpy(i.data + at, data, len);
    i.data_len = at + len + tail;
  } else {
    l->lctr.len_known = 0;
  }
  i.lob_len = i.data_len;
  return 0;
}

// The locator's in-row copy cut to len units, as a truncation did on the
// server. 0.
sdint4 zql_trunc_lob_to_pos(dhloblctr *l, udint8 len) {
  lob_info &i = l->lctr.info;
  // The server counts a CLOB's length in characters, so it is turned into a byte offset here. A
  // len beyond the held data leaves the copy as it is.
  if (is_clob(l)) {
    udint8 k = 0;
    i.data_len = zql_lob_chars_prefix(i.data, i.data_len, l->con->cnvt_info.server_code, len, &k);
  } else if (len < i.data_len) {
    i.data_len = (udint4)len;
  }
  i.lob_len = i.data_len;
  return 0;
}

}  // namespace

extern "C" {

void zql_lob_diag_add_rec(dhloblctr *l, sdint4 code, sdint8 col, sdint8 row, const char *text) {
  zql_diag_clear(&l->diag);
  zql_diag(l, code, text, col, row);
}

// *len_out is zeroed before anything can fail, so an error before the reply is parsed leaves the
// caller with a length of 0. Errors go to the diag passed in, with the caller's row and column,
// not to a locator.
sdint4 lob_get_data(lob_info *info, dhstmt *stmt, dhcon *con, diag_area *diag, sdint8 row,
                    sdint8 col, udbyte clob, udint4 length, void *buf, udint4 buf_len,
                    udint4 *len_out) {
  *len_out = 0;
  borrowed m(con);
  if (m.b == nullptr) return zql_diag(diag, con, EC_ZQL_OUT_OF_MEMORY, nullptr, col, row);
  sdint4 rc = zql_req_get_data(m.b, info, stmt, clob, length);
  if (rc < 0) return zql_diag(diag, con, rc, nullptr, col, row);
  // The piece is asked from the server that executed the statement, as that is where the storage
  // position in info came from.
  m.b->server = stmt->rpl.exec_server > 0 ? 1 : 0;
  rc = zql_msg(con, m.b);
  if (rc < 0) return zql_diag(diag, con, rc, nullptr, col, row);
  return zql_resp_get_data(diag, info, m.b, buf, buf_len, len_out, &con->cnvt_info);
}

// ---- heads ---------------------------------------------------------------------

udint4 zql_lob_head_len(const dhcon *con, udbyte kind, sdint4 row_identity) {
  // A 64-bit out-of-row head has the wide layout even without row identity, whereas an in-row head
  // without it is short at every protocol level.
  const udint4 wide = rowid12(con) ? RPL_LOB_HEAD_INROW_ID : RPL_LOB_HEAD_INROW_ID_OLD;
  if (kind == LOB_HEAD_INROW) return row_identity ? wide : RPL_LOB_HEAD_INROW;
  return row_identity || kind == LOB_HEAD_OUTROW64 ? wide : RPL_LOB_HEAD_OUTROW;
}

// Both size checks come before the first store, so info is untouched on -1. The data itself is not
// copied and data_len is not set: the caller does that, starting at the returned offset.
sdint4 zql_read_inrow_lob_info(const dhcon *con, lob_info *info, const udbyte *head, udint4 avail,
                               sdint4 row_identity) {
  const udint4 n = zql_lob_head_len(con, LOB_HEAD_INROW, row_identity);
  if (head == nullptr || avail < n) return -1;
  const zql::msg_reader h(head, avail);
  const udint4 data_len = h.u32_at(RPL_LOB_HEAD_LEN);
  // avail is at least n by now, so the subtraction cannot wrap. A 13-byte head in 20 bytes leaves
  // 7, and a stated length of 8 is refused.
  if (data_len > avail - n) return -1;
  info->kind = LOB_HEAD_INROW;
  info->lob_id = (sdint8)h.u64_at(RPL_LOB_HEAD_ID);
  info->lob_len = data_len;
  if (row_identity) {
    info->table_id = h.u32_at(RPL_LOB_HEAD_TABLE);
    info->col_id = h.u16_at(RPL_LOB_HEAD_COL);
    take_rowid(con, info, h);
  }
  info->null_flag = 0;
  info->parsed = 1;
  info->ended = 0;
  return (sdint4)n;
}

sdint4 zql_read_outrow_lob_info(const dhcon *con, lob_info *info, const udbyte *head, udint4 avail,
                                sdint4 row_identity) {
  // One byte is enough to read the kind, and the kind decides how long the rest must be, so the
  // size is checked in two steps. On -1 info is left unchanged.
  if (head == nullptr || avail < 1) return -1;
  const zql::msg_reader h(head, avail);
  const udbyte kind = h.u8_at(RPL_LOB_HEAD_KIND);
  if (avail < zql_lob_head_len(con, kind, row_identity)) return -1;
  info->kind = kind;
  info->lob_id = (sdint8)h.u64_at(RPL_LOB_HEAD_ID);
  if (kind == LOB_HEAD_OUTROW64) {
    info->lob_len = (sdint8)h.u64_at(rowid12(con) ? RPL_LOB_HEAD_LEN64 : RPL_LOB_HEAD_LEN64_OLD);
  } else {
    const udint4 l = h.u32_at(RPL_LOB_HEAD_LEN);
    // All bits set in the 32-bit length stands for an unknown length, kept as -1.
    info->lob_len = l == 0xFFFFFFFFu ? -1 : (sdint8)l;
  }
  info->first_group = h.u16_at(RPL_LOB_HEAD_GROUP);
  info->first_file = h.u16_at(RPL_LOB_HEAD_FILE);
  info->first_page = h.u32_at(RPL_LOB_HEAD_PAGE);
  if (row_identity) {
    info->table_id = h.u32_at(RPL_LOB_HEAD_TABLE);
    info->col_id = h.u16_at(RPL_LOB_HEAD_COL);
    take_rowid(con, info, h);
  }
  // The current position starts at the value's first page, so piecewise reading begins at its
  // start. No data is held yet.
  info->cur_file = info->first_file;
  info->cur_page = info->first_page;
  info->cur_offset = 0;
  info->data_len = 0;
  info->null_flag = 0;
  info->parsed = 1;
  info->ended = 0;
  return 0;
}

// ---- locators ------------------------------------------------------------------

void zql_init_lob(dhloblctr *l) {
  l->lctr.filled = 0;
  l->lctr.len_known = 0;
  l->lctr.truncated = 0;
  memset(&l->lctr.type, 0, sizeof l->lctr.type);
  l->lctr.server = -1;
  zql_init_lob_info(&l->lctr.info);
}

sdint4 zql_alloc_lob(dhcon *con, dhloblctr **out) {
  sdint4 rc = zql_alloc_lob_shell(con, out);
  if (rc == 0) zql_init_lob(*out);
  return rc;
}

sdint4 zql_fill_loblctr_info(dhloblctr *l, const udbyte *value, udint4 len,
                             const lob_info *ird_info, const dtype *t, sdint4 row_identity,
                             sdint4 server) {
  // Checked before anything else, because the next lines already write through the handle.
  if (!hhead_magic_valid(l, DSQL_HANDLE_LOB_LOCATOR)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&l->diag);
  zql_init_lob(l);
  // Set for NULL too: a locator of a NULL value counts as filled, so length and read get past the
  // common checks and report -1.
  l->lctr.filled = 1;
  l->lctr.type = *t;
  // The type is copied flat; dropping this pointer keeps the locator from referring to something
  // that belongs to the column's description.
  l->lctr.type.comp = nullptr;
  l->lctr.server = server > 0 ? 1 : 0;
  lob_info &i = l->lctr.info;
  // Taken first as a default; a head with row identity overwrites both ids with its own.
  if (ird_info != nullptr) {
    i.table_id = ird_info->table_id;
    i.col_id = ird_info->col_id;
  }
  i.parsed = 1;
  if (value == nullptr) return 0;  // NULL: the null flag stays 1
  bool ok;
  // Everything that is not an out-of-row kind goes to the in-row parser, including an empty value,
  // which it refuses as shorter than a head.
  if (len >= 1 && (value[0] == LOB_HEAD_OUTROW || value[0] == LOB_HEAD_OUTROW64)) {
    ok = zql_read_outrow_lob_info(l->con, &i, value, len, row_identity) == 0;
  } else {
    const sdint4 h = zql_read_inrow_lob_info(l->con, &i, value, len, row_identity);
    // The parser only proved that the data lies within len; this bound keeps the copy below inside
    // the locator's data area.
    ok = h >= 0 && i.lob_len <= (sdint8)LOB_INROW_MAX;
    if (ok) {
      i.data_len = (udint4)i.lob_len;
      memcpy(i.data, value + h, i.data_len);
    }
  }
  if (!ok) {
    // A failed parse may leave fields from the head behind, so the locator is emptied again. The
    // record comes after and survives, as emptying does not touch the diagnostics.
    zql_init_lob(l);
    return fail(l, EC_ZQL_INVALID_COMM_MSG);
  }
  l->lctr.len_known = 1;
  return 0;
}

sdint4 zql_lob_get_length_inner(dhloblctr *l, sdint8 *len) {
  if (sdint4 rc = common(l)) return rc;
  if (len == nullptr) return fail(l, EC_ZQL_INVALID_NULL_PTR);
  lob_info &i = l->lctr.info;
  if (i.null_flag) {
    *len = -1;
    return 0;
  }
  // For an in-row value lob_len holds bytes, so a CLOB's characters are counted in the copy each
  // time.
  if (in_row(l) && is_clob(l)) {
    slength chars = 0, bytes = 0;
    zql_cacl_chars((const char *)i.data, i.data_len, l->con->cnvt_info.server_code, &chars, &bytes);
    *len = chars;
    return 0;
  }
  if (in_row(l) || l->lctr.len_known) {
    *len = i.lob_len;
    return 0;
  }
  // Reached when an out-of-row length is not known, for example after a write. The answer is kept,
  // so the next call needs no exchange.
  borrowed m(l->con);
  if (m.b == nullptr) return fail(l, EC_ZQL_OUT_OF_MEMORY);
  sdint4 rc = zql_req_get_lob_len(l, m.b, is_clob(l) ? 1 : 0);
  if (rc < 0) return fail(l, rc);
  if (exchange(l, m.b, read_server(l)) < 0) return DSQL_ERROR;
  rc = zql_resp_get_lob_len(l, m.b);
  if (rc < 0) return rc;
  l->lctr.len_known = 1;
  *len = i.lob_len;
  return rc;
}

sdint4 zql_lob_read_inner(dhloblctr *l, udint8 start, sdint2 c_type, slength count, void *buf,
                          slength buf_len, slength *units_out, slength *bytes_out,
                          sdint4 utf16_target) {
  if (sdint4 rc = common(l)) return rc;
  text_ctx t(l->con, c_type, utf16_target);
  lob_info &i = l->lctr.info;
  // Answered before start, buffer and type are checked, so reading a NULL succeeds with -1 units
  // whatever those arguments are.
  if (i.null_flag) {
    if (units_out == nullptr) return fail(l, EC_ZQL_INVALID_NULL_PTR);
    *units_out = -1;
    if (bytes_out) *bytes_out = -1;
    return 0;
  }
  const bool wide = zql_lob_req_caps(l, 0).wide_len != 0;
  // start counts from 1; 0 would wrap in the start - 1 used below.
  if (start == 0 || (!wide && start > kStartMax32)) return fail(l, EC_ZQL_INVALID_DESC_INDEX);
  if (buf == nullptr || buf_len <= 0) return fail(l, EC_ZQL_INVALID_DATA_BUF);
  if (t.c_type != (is_clob(l) ? RAZA_C_NCHAR : RAZA_C_BINARY))
    return fail(l, EC_ZQL_INVALID_C_TYPE);
  if (units_out == nullptr) return fail(l, EC_ZQL_INVALID_NULL_PTR);
  // A negative count is taken as 0, meaning as much as fits.
  if (count < 0) count = 0;
  const udint8 want = (udint8)count;
  udbyte *dst = static_cast<udbyte *>(buf);
  piece_out o;
  if (in_row(l)) {
    // The locator's copy: skip to start, then as much as is wanted.
    o = copy_from_pos(l, start - 1, t, want, dst, buf_len);
    if (o.rc == DSQL_NO_DATA) return DSQL_NO_DATA;
    if (o.rc < 0) return fail(l, o.rc);
  } else {
    borrowed m(l->con);
    if (m.b == nullptr) return fail(l, EC_ZQL_OUT_OF_MEMORY);
    udint8 units = 0;
    slength bytes = 0;
    // Each turn asks for the piece at start - 1 plus the units delivered so far. If 50000 bytes of
    // a BLOB are wanted from 1 and the first piece brings 30000, the second request starts at
    // 30000 and has at most 20000 accepted.
    for (;;) {
      sdint4 rc = zql_req_read_lob(l, m.b, start - 1 + units, is_clob(l) ? 1 : 0);
      if (rc < 0) return fail(l, rc);
      if (exchange(l, m.b, read_server(l)) < 0) return DSQL_ERROR;
      // A BLOB piece that fits what is still wanted goes straight into
      // the caller's buffer.
      udint8 room = (udint8)(buf_len - bytes);
      if (want && want - units < room) room = want - units;
      udint4 direct = 0;
      // A CLOB passes no direct target, because its text still has to be converted; such a piece
      // lands in the locator's data area and is copied from there.
      rc = zql_resp_read_lob_to(l, m.b, nullptr, is_clob(l) ? nullptr : dst + bytes,
                                room > 0xFFFFFFFFu ? 0xFFFFFFFFu : (udint4)room, &direct);
      if (rc != 0) return rc;  // 100, or a recorded failure
      piece_out p;
      if (direct > 0) {
        p.units = direct;
        p.bytes = direct;
      } else {
        // The position is 0 because the request already placed the piece at the right unit of the
        // value.
        p = copy_from_pos(l, 0, t, want ? want - units : 0, dst + bytes, buf_len - bytes);
        if (p.rc == DSQL_NO_DATA) p = piece_out{};
      }
      if (p.rc < 0) return fail(l, p.rc);
      units += p.units;
      bytes += p.bytes;
      o.rc = p.rc;
      // The test for an empty piece also keeps the loop finite: without progress units would not
      // move and the same request would be sent again.
      if (p.rc != 0 || p.bytes == 0 || i.ended || (want && units >= want) || bytes >= buf_len)
        break;
    }
    o.units = units;
    o.bytes = bytes;
  }
  *units_out = (slength)o.units;
  if (bytes_out) *bytes_out = o.bytes;
  // Units and bytes are already stored at this point, so the caller can use the shortened result
  // and continue from start plus the units read.
  if (o.rc == EC_ZQL_STR_TRUNC) {
    zql_lob_diag_add_rec(l, EC_ZQL_STR_TRUNC, -1, -1, nullptr);
    return DSQL_SUCCESS_WITH_INFO;
  }
  return 0;
}

sdint4 zql_lob_write_inner(dhloblctr *l, udint8 start, sdint2 c_type, const void *data, ulength len,
                           ulength *written, sdint4 utf16_source) {
  if (sdint4 rc = common(l)) return rc;
  if (start == 0) return fail(l, EC_ZQL_INVALID_DESC_INDEX);
  if (data == nullptr) return fail(l, EC_ZQL_INVALID_DATA_BUF);
  if (c_type != RAZA_C_BINARY && c_type != RAZA_C_NCHAR) return fail(l, EC_ZQL_INVALID_C_TYPE);
  if (written == nullptr) return fail(l, EC_ZQL_INVALID_NULL_PTR);
  *written = 0;
  if (len == 0) return 0;
  dhcon *con = l->con;
  // The application's text: its connection's code page, or UTF-16.
  const sdint4 src_cp = utf16_source ? PG_UTF16 : con->cnvt_info.local_code;
  const bool chars = c_type == RAZA_C_NCHAR;
  const udbyte *src = static_cast<const udbyte *>(data);
  udint8 total = len;
  sdint4 res = 0;
  if (chars) {
    // Whole characters of the application's code page only.
    udint8 n = 0;
    // In UTF-16 text of 5 bytes total becomes 4: the whole characters are written and the call
    // ends with the warning held in res. If no whole character is left, nothing is sent.
    total =
        zql_lob_chars_prefix(src, len > 0xFFFFFFFFu ? 0xFFFFFFFFu : (udint4)len, src_cp, ~0ull, &n);
    if (total < len) {
      zql_lob_diag_add_rec(l, EC_ZQL_CHAR_NOT_INTEGRATED, -1, -1, nullptr);
      res = DSQL_SUCCESS_WITH_INFO;
      if (total == 0) return res;
    }
  }
  borrowed m(con);
  if (m.b == nullptr) return fail(l, EC_ZQL_OUT_OF_MEMORY);
  // From here on every exit has to free area and u8 by hand; only the message buffer is released
  // by its destructor.
  auto *area = static_cast<udbyte *>(di_malloc(nullptr, LOB_INFO_DATA_MAX, KX_FLINE));
  if (area == nullptr) return fail(l, EC_ZQL_OUT_OF_MEMORY);
  // UTF-16 text for a UTF-8 server is made UTF-8 here first, pairs whole.
  const bool u16_u8 = utf16_source && chars && is_clob(l) && con->cnvt_info.server_code == PG_UTF8;
  udbyte *u8 = nullptr;
  if (u16_u8) {
    // A piece is at most 7680 bytes, so 3840 units of up to three bytes each: 11520 bytes.
    u8 = static_cast<udbyte *>(di_malloc(nullptr, LOB_WRITE_PIECE_CHR / 2 * 3, KX_FLINE));
    if (u8 == nullptr) {
      di_free(nullptr, area);
      return fail(l, EC_ZQL_OUT_OF_MEMORY);
    }
  }
  zone_info z;
  zql_init_zone_info(&z, con);
  // Text already rewritten as UTF-8 is announced as UTF-8, so the converter does not treat it as
  // UTF-16 a second time.
  if (utf16_source) z.local_code = u16_u8 ? PG_UTF8 : PG_UTF16;
  const dtype db = {is_clob(l) ? DT_VARCHAR : DT_VARBINARY, (sdint4)LOB_INFO_DATA_MAX, 0, nullptr};
  udint8 done = 0, units = 0;
  sdint4 rc = 0;
  // Two counters run side by side: done in bytes of the caller's data, units in what the server
  // reports as written. Only units may be added to start for the next piece. 20000 bytes of UTF-16
  // go out as 7680, 7680 and 4640 when no pair straddles a cut.
  while (done < total) {
    udint4 n = (udint4)(total - done < (chars ? LOB_WRITE_PIECE_CHR : LOB_WRITE_PIECE_BIN)
                            ? total - done
                            : (chars ? LOB_WRITE_PIECE_CHR : LOB_WRITE_PIECE_BIN));
    if (chars) {
      udint8 k = 0;
      // A cut inside a character is moved back to its start, and the character goes with the next
      // piece. One ASCII letter followed by three-byte characters gives 7678 bytes instead of
      // 7680.
      n = zql_lob_chars_prefix(src + done, n, src_cp, ~0ull, &k);
    }
    const udbyte *piece = src + done;
    udint4 piece_len = n;
    // Binary data for a BLOB skips this and is sent straight from the caller's memory; binary data
    // for a CLOB still goes through the converter.
    if (chars || is_clob(l)) {
      slength w = 0, sc = 0, sb = 0;
      const udbyte *from = src + done;
      udint4 from_len = n;
      if (u16_u8) {
        from_len = utf16_to_utf8(from, n, u8);
        from = u8;
      }
      rc = zql_ctype2dtype(from, from_len, c_type, area, LOB_INFO_DATA_MAX, &db, &z, &w, &sc, &sb);
      // Nothing has been recorded yet for this code, so the common exit after the loop frees the
      // buffers and records it. A failed exchange or reply below has its record already and
      // returns directly.
      if (rc < 0) break;
      piece = area;
      piece_len = (udint4)w;
    }
    const bool last = done + n >= total;
    rc = zql_req_lob_write(l, m.b, done == 0, last, start - 1 + units, piece, piece_len,
                           is_clob(l) ? 1 : 0);
    if (rc < 0) break;
    if (exchange(l, m.b, 0) < 0) {
      di_free(nullptr, area);
      di_free(nullptr, u8);
      return DSQL_ERROR;
    }
    // Noted before the reply is parsed, which can change the locator's kind. The copy is updated
    // only if the value was in-row before the piece and still is after it.
    const bool was_in_row = in_row(l);
    udint4 got = 0;
    rc = zql_resp_lob_write(l, m.b, &got);
    if (rc < 0) {
      di_free(nullptr, area);
      di_free(nullptr, u8);
      return rc;
    }
    if (was_in_row && in_row(l)) {
      // The same write on the locator's copy of the value.
      if (is_clob(l))
        zql_set_chars_from_pos(l, start - 1 + units, piece, piece_len, got);
      else
        zql_set_bytes_from_pos(l, start - 1 + units, piece, piece_len);
    }
    units += got;
    done += n;
    rc = 0;
  }
  di_free(nullptr, area);
  di_free(nullptr, u8);
  if (rc < 0) return fail(l, rc);
  lob_info &i = l->lctr.info;
  // Writing to a NULL value makes it non-null.
  i.null_flag = 0;
  // An out-of-row value may have grown and the held piece may be stale, so both are dropped and
  // the next length call asks the server.
  if (!in_row(l)) {
    l->lctr.len_known = 0;
    i.data_len = 0;
  }
  *written = (ulength)units;
  return res;
}

sdint4 zql_lob_truncate_inner(dhloblctr *l, udint8 len, udint8 *new_len) {
  if (sdint4 rc = common(l)) return rc;
  borrowed m(l->con);
  if (m.b == nullptr) return fail(l, EC_ZQL_OUT_OF_MEMORY);
  sdint4 rc = zql_req_lob_trunc(l, m.b, len, is_clob(l) ? 1 : 0);
  if (rc < 0) return fail(l, rc);
  if (exchange(l, m.b, 0) < 0) return DSQL_ERROR;
  udint8 got = 0;
  rc = zql_resp_lob_trunc(l, m.b, &got);
  if (rc < 0) return rc;
  lob_info &i = l->lctr.info;
  // The server's answer is used, not the requested len. In-row it cuts the copy; out-of-row it
  // becomes the known length, saving a later exchange.
  if (in_row(l)) {
    zql_trunc_lob_to_pos(l, got);
  } else {
    i.lob_len = (sdint8)got;
    l->lctr.len_known = 1;
  }
  if (new_len) *new_len = got;
  return 0;
}

sdint4 zql_lob_assign_inner(dhloblctr *src, dhloblctr *dst) {
  zql_diag_clear(&src->diag);
  zql_diag_clear(&dst->diag);
  // Must come before dst is emptied, or assigning a locator to itself would erase it.
  if (src == dst) return 0;
  zql_init_lob(dst);
  // Assigning from an empty locator leaves the target empty and is not an error.
  if (!src->lctr.filled) return 0;
  const lob_info &s = src->lctr.info;
  lob_info &d = dst->lctr.info;
  dst->lctr.filled = 1;
  dst->lctr.type = src->lctr.type;
  dst->lctr.server = src->lctr.server;
  dst->lctr.len_known = src->lctr.len_known;
  d.null_flag = s.null_flag;
  d.kind = s.kind;
  // Only an in-row value owns its data area; for an out-of-row one it holds at most the last piece
  // read, which the copy fetches again when needed.
  if (s.kind == LOB_HEAD_INROW) {
    d.data_len = s.data_len;
    memcpy(d.data, s.data, s.data_len);
  }
  d.table_id = s.table_id;
  d.col_id = s.col_id;
  d.lob_id = s.lob_id;
  memcpy(d.rowid, s.rowid, LOB_ROWID_LEN);
  d.lob_len = s.lob_len;
  d.first_group = s.first_group;
  d.first_file = s.first_file;
  d.first_page = s.first_page;
  // Reads of the copy start over from the first storage position.
  d.cur_file = d.first_file;
  d.cur_page = d.first_page;
  d.cur_offset = 0;
  d.parsed = 1;
  d.ended = 0;
  return 0;
}

sdint4 zql_lob_is_equal_inner(dhloblctr *a, dhloblctr *b, sdint4 *equal) {
  zql_diag_clear(&a->diag);
  zql_diag_clear(&b->diag);
  // Locators that were never filled are unequal, even one compared with itself. The answer goes to
  // *equal, and the return value is 0 either way.
  bool eq = a->lctr.filled && b->lctr.filled && a->lctr.type.type == b->lctr.type.type &&
            a->lctr.type.len == b->lctr.type.len && a->lctr.type.scale == b->lctr.type.scale;
  if (eq && a != b) {
    const lob_info &x = a->lctr.info, &y = b->lctr.info;
    eq = x.parsed && y.parsed && x.null_flag == y.null_flag;
    // Two NULLs of the same type are equal whatever row they came from. Otherwise identity
    // decides: equal bytes in different rows or storage places do not match, and in-row copies
    // must also agree byte for byte.
    if (eq && !x.null_flag)
      eq = x.kind == y.kind && x.table_id == y.table_id && x.col_id == y.col_id &&
           x.lob_id == y.lob_id && memcmp(x.rowid, y.rowid, LOB_ROWID_LEN) == 0 &&
           x.lob_len == y.lob_len && x.first_group == y.first_group &&
           x.first_file == y.first_file && x.first_page == y.first_page &&
           (x.kind != LOB_HEAD_INROW ||
            (x.data_len == y.data_len && memcmp(x.data, y.data, x.data_len) == 0));
  }
  if (equal) *equal = eq ? 1 : 0;
  return 0;
}

}  // extern "C"
