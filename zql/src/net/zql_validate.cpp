// Reply validation. See zql_validate.h and docs/replies.md.
//
// Offsets here are counted from the start of the header, as the parsers
// count them; T is the total length (64 + the header's body length), which
// the first rule makes equal to the bytes received. Every field is read only
// after T is found to hold it, and all arithmetic is 64-bit so that no
// length from the wire can wrap an offset.
#include "zql/src/net/zql_validate.h"

#include "base/kx_base.h"
#include "zql/src/net/zql_resp.h"

namespace {

constexpr sdint4 OK = ZQL_VALIDATE_OK;
constexpr sdint4 BAD = ZQL_EC_INVALID_MSG;
constexpr udint4 NAME_MAX_LEN = 128;
// Type descriptions nest; deeper than this is refused rather than followed.
constexpr int TYPE_DEPTH_MAX = 64;

zql_disconn_fn g_disconn_hook = nullptr;
zql_vparam_fn g_param_hook = nullptr;
zql_vcmd_fn g_login_hook = nullptr, g_startup_hook = nullptr, g_colkey_hook = nullptr;

struct Ctx {
  const udbyte *p;
  udint8 T;
  msgbuf *buf;
  dhcon *con;
  dhstmt *stmt;
  sdint4 level;

  bool has(udint8 off, udint8 n) const { return off <= T && n <= T - off; }
  udbyte u8(udint8 o) const { return p[o]; }
  udint2 u16(udint8 o) const { return resp_u16(p + o); }
  udint4 u32(udint8 o) const { return resp_u32(p + o); }
  sdint4 i32(udint8 o) const { return resp_i32(p + o); }
  sdint4 rc() const { return i32(MSG_HEAD_OFF_RET); }
  udint2 fcode() const { return zql_resp_fcode(u16(RESP_OFF_KIND)); }
  bool lob64(sdint4 server) const { return con->resp_lob64[server != 0 ? 1 : 0] != 0; }

  // A field of n bytes at off: moves off past it.
  bool skip(udint8 &off, udint8 n) const {
    if (!has(off, n)) return false;
    off += n;
    return true;
  }
  // A length word of w bytes (at most max) and that many bytes.
  bool counted(udint8 &off, int w, udint8 max) const {
    if (!has(off, (udint8)w)) return false;
    udint8 n = w == 1 ? u8(off) : w == 2 ? u16(off) : u32(off);
    if (n > max) return false;
    off += (udint8)w;
    return skip(off, n);
  }
  // A u32 count and count items of `size` bytes.
  bool array(udint8 &off, udint8 size) const {
    if (!has(off, 4)) return false;
    udint8 n = u32(off);
    off += 4;
    return skip(off, n * size);
  }
};

// The error block: three fields of at most 128 bytes and a text of at most
// 2,048, each a u32 length and its bytes. end receives the offset past it.
bool err_block(const Ctx &c, udint8 *end) {
  if (c.T <= 67) return false;
  udint8 l1 = c.u32(64);
  if (l1 > RESP_ERR_PART_MAX || c.T < 72 + l1) return false;
  udint8 l2 = c.u32(68 + l1);
  if (l2 > RESP_ERR_PART_MAX || c.T < 76 + l1 + l2) return false;
  udint8 l3 = c.u32(72 + l1 + l2);
  if (l3 > RESP_ERR_PART_MAX || c.T < 80 + l1 + l2 + l3) return false;
  udint8 tl = c.u32(76 + l1 + l2 + l3);
  if (tl > RESP_ERR_TEXT_MAX || c.T < 80 + l1 + l2 + l3 + tl) return false;
  if (end) *end = 80 + l1 + l2 + l3 + tl;
  return true;
}

sdint4 simple(const Ctx &c) { return c.rc() >= 0 || err_block(c, nullptr) ? OK : BAD; }

bool dtype_is_obj(sdint4 type, sdint4 scale) {
  return type == 117 || type == 119 || type == 121 || type == 122 || (type == 12 && scale == 5);
}

// One type description in wire form, recursively.
bool type_desc(const Ctx &c, udint8 &off, int depth) {
  if (depth > TYPE_DEPTH_MAX || !c.has(off, 4)) return false;
  udint4 code = c.u32(off);
  switch (code) {
    case 117:
    case 122: {
      udint8 o = off + 4;
      if (!c.counted(o, 2, NAME_MAX_LEN) || !c.skip(o, 20)) return false;
      off = o;
      return type_desc(c, off, depth + 1);
    }
    case 121: {
      udint8 o = off + 4;
      if (!c.counted(o, 2, NAME_MAX_LEN) || !c.has(o, 18)) return false;
      udint2 fields = c.u16(o + 16);
      o += 18;
      for (udint2 i = 0; i < fields; i++)
        if (!type_desc(c, o, depth + 1)) return false;
      off = o;
      return true;
    }
    case 119: {
      udint8 o = off + 4;
      if (!c.counted(o, 2, NAME_MAX_LEN) || !c.has(o, 16)) return false;
      sdint4 kind = c.i32(o + 8);
      o += 16;
      if (kind == 4) {
        if (!c.has(o, 12)) return false;
        sdint2 coll = (sdint2)c.u16(o + 10);
        o += 12;
        if (!c.skip(o, 4)) return false;
        if (coll == 3 && !type_desc(c, o, depth + 1)) return false;  // key type
        if (!type_desc(c, o, depth + 1)) return false;
      } else {
        if (!c.has(o, 2)) return false;
        udint2 attrs = c.u16(o);
        o += 2;
        for (udint2 i = 0; i < attrs; i++)
          if (!type_desc(c, o, depth + 1)) return false;
      }
      off = o;
      return true;
    }
    default:
      return c.skip(off, 12);  // code, length, scale
  }
}

// n parameter or column descriptions, then the type descriptions of the
// object-typed ones.
bool descs(const Ctx &c, udint8 &off, udint4 n, bool columns) {
  if (n == 0) return true;
  if (c.T <= 81) return false;
  bool name5 = columns && c.stmt && c.stmt->ext_desc;
  udint4 objs = 0;
  for (udint4 i = 0; i < n; i++) {
    if (!c.has(off, 32)) return false;
    sdint4 type = c.i32(off), scale = c.i32(off + 8);
    udint2 flags = c.u16(off + 16);
    udint8 names = 0;
    for (int k = 0; k < 4; k++) {
      udint2 l = c.u16(off + 24 + 2 * k);
      if (l > NAME_MAX_LEN) return false;
      names += l;
    }
    if (!c.skip(off, 32 + names)) return false;
    if (name5 && !c.counted(off, 2, NAME_MAX_LEN)) return false;
    if ((flags & 0x2) && !c.skip(off, 6)) return false;
    if (flags & 0x200) {
      if (!c.skip(off, 4) || !c.counted(off, 2, NAME_MAX_LEN)) return false;
    }
    if (dtype_is_obj(type, scale)) objs++;
  }
  for (udint4 i = 0; i < objs; i++)
    if (!type_desc(c, off, 0)) return false;
  return true;
}

// One output value: a u16 length with its NULL and long forms.
bool out_value(const Ctx &c, udint8 &off, bool is_lob) {
  if (!c.has(off, 2)) return false;
  udint8 l = c.u16(off);
  off += 2;
  if (l == 0xFFFE || (c.level >= 18 && l == 0xFFFD)) return true;
  if (l == 0xFFFF) {
    if (!c.has(off, 4)) return false;
    l = c.u32(off);
    off += 4;
  }
  if (is_lob && l <= (c.level >= 9 ? 46u : 42u)) return false;
  return c.skip(off, l);
}

// The values of the parameters that return one, row-major below level 12,
// column-major from it. Sets the statement's stream-output flag.
bool out_params(const Ctx &c, udint8 &off) {
  const zql_vparam *ps = nullptr;
  udint4 np = c.stmt && g_param_hook ? g_param_hook(c.stmt, &ps) : 0;
  if (ps == nullptr) np = 0;
  bool stream = false;
  udint4 returning = 0;
  for (udint4 i = 0; i < np; i++) {
    if (!ps[i].returns) continue;
    returning++;
    stream = stream || ps[i].stream;
  }
  if (c.stmt) c.stmt->stream_out = stream ? 1 : 0;
  if (returning == 0) return true;
  if (c.level < 12) {
    udint8 rows = c.stmt && c.stmt->dh.paramset_size > 1 ? c.stmt->dh.paramset_size : 1;
    for (udint8 r = 0; r < rows; r++)
      for (udint4 i = 0; i < np; i++)
        if (ps[i].returns && !out_value(c, off, ps[i].is_lob)) return false;
    return true;
  }
  for (udint4 i = 0; i < np; i++) {
    if (!ps[i].returns) continue;
    if (!c.has(off, 4)) return false;
    udint4 n = c.u32(off);
    if (c.level >= 18) n &= 0x7FFFFFFFu;
    off += 4;
    for (udint4 k = 0; k < n; k++)
      if (!out_value(c, off, ps[i].is_lob)) return false;
  }
  return true;
}

// Packed batch packets covering exactly [off, off + len).
bool batch_packets(const Ctx &c, udint8 off, udint8 len) {
  udint8 sum = 0;
  while (sum < len) {
    udint8 at = off + sum;
    if (!c.has(at, 10) || len - sum < 10) return false;
    udint8 pl = c.u32(at + 6);
    if (pl < 15 || pl > len) return false;  // a packet holds at least its head
    sum += pl;
    if (sum > len) return false;
  }
  return true;
}

// Column descriptions, row data and the result-set cache block.
bool result_rows(const Ctx &c, udint8 &off, udint2 ncols, udint4 nrows, udint4 end_off) {
  if (ncols && !descs(c, off, ncols, true)) return false;
  if (nrows) {
    udint8 data_end = end_off ? end_off : c.T;
    if (data_end < off || data_end > c.T) return false;
    if (c.u8(43) != 0 && !batch_packets(c, off, data_end - off)) return false;
    off = data_end;
  }
  if (end_off && c.con->svc_conf.enable_rs_cache && !c.con->attr.fe_mode) {
    if (!c.has(off, 2)) return false;
    udint8 m = c.u16(off);
    off += 2;
    if (!c.skip(off, m * 12)) return false;
  }
  return true;
}

// The rowid of a changed row from level 9.
bool rowid12(const Ctx &c, udint8 &off) { return c.level < 9 || c.skip(off, 12); }

bool exec_counts(const Ctx &c, udint8 &off) {
  udbyte flags = c.u8(59);
  if ((flags & 0x1) && !c.array(off, 8)) return false;
  if (flags & 0x2) {
    if (c.level < 9) return c.array(off, 8);
    if (flags & 0x80) return c.array(off, 12);
    if (flags & 0x40) return c.array(off, 8);
    return c.has(off, 4);  // the count word alone; the offset stays before it
  }
  return true;
}

bool row_warnings(const Ctx &c, udint8 &off) {
  if (!c.has(off, 8)) return false;
  udint4 n = c.u32(off + 4);
  off += 8;
  for (udint4 i = 0; i < n; i++) {
    if (!c.has(off, 10)) return false;
    udint8 l = c.u16(off + 8);
    off += 10;
    if (!c.skip(off, l)) return false;
  }
  return true;
}

sdint4 v_execute(const Ctx &c) {
  sdint4 rc = c.rc();
  udint8 off = RESP_BODY;
  if (rc < 0 && !err_block(c, &off)) return BAD;
  if (!c.skip(off, c.u32(39))) return BAD;  // print text
  if (rc < 0) return OK;
  udint2 fc = c.fcode(), ncols = c.u16(22);
  bool oflag = c.u16(32) != 0;
  udint4 nrows = c.u32(35), end_off = c.u32(55);
  bool ok = true;
  switch (fc) {
    case 1:
      ok = c.u8(43) == 1 || result_rows(c, off, ncols, nrows, end_off);
      break;
    case 2:
    case 4:
      ok = rowid12(c, off) && (!oflag || out_params(c, off)) && exec_counts(c, off);
      break;
    case 3:
      ok = (!oflag || out_params(c, off)) && exec_counts(c, off);
      break;
    case 18:
      ok = c.counted(off, 4, ~0ull);
      break;
    case 19:
      ok = c.skip(off, 3);
      break;
    case 28:
      ok = (!oflag || out_params(c, off)) && (!ncols || result_rows(c, off, ncols, nrows, end_off));
      break;
    case 33:
      ok = rc == RESP_RC_NO_DATA || !oflag || out_params(c, off);
      break;
    case 43:
      ok = !oflag || out_params(c, off);
      break;
    case 44:
      ok = (rc == RESP_RC_CURSOR_STMT || rowid12(c, off)) && (!oflag || out_params(c, off));
      break;
    case 68:
      ok = c.has(off, 4) && c.u32(off) >= 1 && c.counted(off, 4, NAME_MAX_LEN);
      break;
    case 69:
      ok = !(c.u8(59) & 0x1) || c.array(off, 8);
      break;
    case 70:
    case 97:
      ok = c.skip(off, 2);
      break;
    case 87:
      ok = c.skip(off, 1);
      break;
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
      ok = c.counted(off, 1, 255);
      break;
    default:
      break;
  }
  if (ok && rc == RESP_RC_ROW_WARNINGS && (fc == 2 || fc == 3 || fc == 4 || fc == 69))
    ok = row_warnings(c, off);
  return ok ? OK : BAD;
}

sdint4 v_prepare(const Ctx &c) {
  if (c.rc() < 0) return err_block(c, nullptr) ? OK : BAD;
  udint2 fc = c.fcode();
  dhstmt *s = c.stmt;
  if (c.con->rw_sep_on && s && s->executed && s->diag.last_exec_code == -710) {
    // Only session settings answer a statement re-run on the primary.
    if (fc == 16 || fc == 17 || fc == 70 || (fc >= 82 && fc <= 87)) return OK;
    if (fc != 68) return BAD;
    udint8 off = RESP_BODY;
    return c.counted(off, 4, NAME_MAX_LEN) ? OK : BAD;
  }
  udint8 off = RESP_BODY;
  return descs(c, off, c.u16(22), false) && descs(c, off, c.u16(24), true) ? OK : BAD;
}

sdint4 v_fetch(const Ctx &c) {
  sdint4 rc = c.rc();
  if (rc == -7036) return OK;
  if (rc < 0) return simple(c);
  udbyte mode = c.stmt ? c.stmt->result_mode : 0;
  if (mode == 0 || mode == 1) return c.has(28, 4) && c.u32(28) != 0 ? OK : BAD;
  if (mode == 2) return batch_packets(c, RESP_BODY, c.T - RESP_BODY) ? OK : BAD;
  return OK;
}

sdint4 v_get_data(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.T <= 76) return BAD;
  sdint4 l = c.i32(65);
  return l >= 0 && c.has(77, (udint8)l) ? OK : BAD;
}

sdint4 v_explain(const Ctx &c) {
  if (c.fcode() != 18) return BAD;
  if (c.rc() < 0) return simple(c);
  udint8 off = RESP_BODY;
  return c.counted(off, 4, ~0ull) ? OK : BAD;
}

sdint4 v_fast_ins_check(const Ctx &c) {
  if (c.rc() < 0 || c.T <= 67) return BAD;
  if (c.u32(64) == 0) return OK;
  if (c.T <= 71) return BAD;
  udint8 off = 68;
  if (!c.counted(off, 4, NAME_MAX_LEN) || !c.counted(off, 4, NAME_MAX_LEN)) return BAD;
  if (!c.has(off, 2)) return BAD;
  udint8 n = c.u16(off);
  off += 2;
  return c.skip(off, n * 2) ? OK : BAD;
}

sdint4 v_get_data_arr(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  sdint2 n = (sdint2)c.u16(20);
  if (n < 0) return BAD;
  if (n == 0) return OK;
  if (c.T <= 67) return BAD;
  udint8 off = RESP_BODY;
  for (sdint2 i = 0; i < n; i++)
    if (!c.counted(off, 4, ~0ull)) return BAD;
  return OK;
}

sdint4 v_put_data2(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.T <= 84) return BAD;
  return c.u8(64) == 4 && c.T <= 92 ? BAD : OK;
}

sdint4 v_lob_len(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  return c.T > (c.lob64(c.buf->server) ? 71u : 67u) ? OK : BAD;
}

sdint4 v_lob_write(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  return c.T > 89 && c.T > (c.lob64(c.buf->server) ? 97u : 93u) ? OK : BAD;
}

sdint4 v_lob_truncate(const Ctx &c) {
  if (c.buf->server != 0) return BAD;  // truncation happens on the primary only
  if (c.rc() < 0) return simple(c);
  return c.T > (c.lob64(0) ? 79u : 75u) ? OK : BAD;
}

sdint4 v_lob_read(const Ctx &c) {
  sdint4 rc = c.rc();
  if (rc < 0) return simple(c);
  const msgbuf *b = c.buf;
  bool bfile = b->first_chunk.data && b->first_chunk.used > 20 && b->first_chunk.data[20] == 1;
  if (bfile) return c.T > 68 && c.T >= 69 + (udint8)c.u32(65) ? OK : BAD;
  if (rc == RESP_RC_NO_DATA) return OK;
  if (c.T <= 74) return BAD;
  udint8 l = c.u32(65);
  if (l > 32768) return BAD;
  udint8 base = c.lob64(b->server) ? 83 : 79;
  if (c.T <= base - 1 || c.T < base + l) return BAD;
  return c.T == base + l || c.T == base + 4 + l ? OK : BAD;
}

sdint4 v_more_result(const Ctx &c) {
  sdint4 rc = c.rc();
  if (rc < 0) return simple(c);
  if (rc == RESP_RC_NO_MORE_RS) return OK;
  if (c.u32(39) != 0 || c.u16(32) != 0) return BAD;
  udint2 fc = c.fcode();
  if (fc != 1 && fc != 28) return BAD;
  udint2 ncols = c.u16(22);
  if (ncols == 0) return OK;
  udint8 off = RESP_BODY;
  return result_rows(c, off, ncols, c.u32(35), 0) ? OK : BAD;
}

sdint4 v_fldr_table_info(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  udint2 n1 = c.u16(20), n2 = c.u16(22), n3 = c.u16(24);
  if (n2 && n3) return BAD;
  if (c.con->cnvt_info.s2c_mode == 0) return OK;
  udint8 off = RESP_BODY;
  for (udint2 i = 0; i < n1; i++)
    if (!c.counted(off, 2, NAME_MAX_LEN) || !c.skip(off, 8)) return BAD;
  for (udint2 i = 0; i < n2; i++) {
    if (!c.counted(off, 2, NAME_MAX_LEN) || !c.has(off, 16)) return BAD;
    udint8 first = c.u16(off + 14);
    off += 16;
    if (!c.skip(off, first * 4) || !c.has(off, 2)) return BAD;
    udint8 second = c.u16(off);
    off += 2;
    if (!c.skip(off, second * 2) || !c.counted(off, 4, ~0ull)) return BAD;
  }
  for (udint2 i = 0; i < n3; i++) {
    if (!c.counted(off, 2, NAME_MAX_LEN) || !c.has(off, 2)) return BAD;
    udint8 k = c.u16(off);
    off += 2;
    if (!c.skip(off, k * 2)) return BAD;
  }
  return OK;
}

sdint4 v_fldr_col_info(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.con->cnvt_info.s2c_mode == 0) return OK;
  if (c.T <= 66) return BAD;
  udint8 off = 65;
  if (!c.counted(off, 2, NAME_MAX_LEN) || !c.counted(off, 2, NAME_MAX_LEN)) return BAD;
  udint2 n = c.u16(20);
  for (udint2 i = 0; i < n; i++)
    if (!c.counted(off, 2, NAME_MAX_LEN) || !c.skip(off, 8)) return BAD;
  return OK;
}

sdint4 v_xa(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.T <= 67) return BAD;
  const msgbuf *b = c.buf;
  udint4 op = b->first_chunk.data && b->first_chunk.used >= 68
                  ? resp_u32(b->first_chunk.data + MSG_HEAD_SIZE)
                  : 0;
  sdint4 res = c.i32(64);
  if (op == 5 && res >= 0) {
    if (c.T <= 75 || c.u32(68) != 1) return BAD;
    return c.T >= 76 + 140 * (udint8)c.u32(72) ? OK : BAD;
  }
  if ((op == 1 || op == 6 || op == 7) && res == -9314) {
    if (c.T <= 71) return BAD;
    udint8 l = c.u32(68);
    return l <= 64 && c.T >= 74 + l ? OK : BAD;
  }
  return OK;
}

sdint4 v_fldr_lob_put(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.T <= 76) return BAD;
  return c.T > (c.i32(73) == -1 ? 92u : 84u) ? OK : BAD;
}

sdint4 v_rio(const Ctx &c) {
  udint2 code = c.u16(MSG_HEAD_OFF_CMD);
  if (code != 187 && code != 271) return BAD;
  return simple(c);
}

sdint4 v_tab_timestamps(const Ctx &c) {
  if (c.rc() < 0) return OK;
  return c.T >= 64 + 8 * (udint8)c.u16(20) ? OK : BAD;
}

sdint4 v_hooked(zql_vcmd_fn fn, const Ctx &c) {
  return fn ? (fn(c.p, (udint4)c.T, c.buf, c.con) == OK ? OK : BAD) : simple(c);
}

bool is_simple(udint2 cmd) {
  switch (cmd) {
    case 3:
    case 8:
    case 9:
    case 14:
    case 17:
    case 25:
    case 27:
    case 52:
    case 55:
    case 56:
    case 57:
    case 64:
    case 90:
    case 111:
    case 112:
    case 113:
    case 118:
    case 122:
    case 130:
    case 131:
    case 132:
    case 133:
    case 462:
    case 463:
      return true;
    default:
      return false;
  }
}

sdint4 dispatch(udint2 cmd, const Ctx &c) {
  if (is_simple(cmd)) return simple(c);
  switch (cmd) {
    case CMD_LOGIN:
      return v_hooked(g_login_hook, c);
    case CMD_STARTUP:
      return v_hooked(g_startup_hook, c);
    case CMD_COL_KEY:
      return v_hooked(g_colkey_hook, c);
    case CMD_PREPARE: {
      const msgbuf *b = c.buf;
      bool with_exec = b->first_chunk.data && b->first_chunk.used > 21 && b->first_chunk.data[21];
      return with_exec ? v_execute(c) : v_prepare(c);
    }
    case CMD_EXECUTE:
    case CMD_EXECUTE2:
    case CMD_EXEC_RETURN_AUTO_VALUE:
    case 91:
      return v_execute(c);
    case CMD_FETCH:
      return v_fetch(c);
    case CMD_GET_DATA:
      return v_get_data(c);
    case CMD_EXPLAIN:
      return v_explain(c);
    case CMD_CHECK_TAB_FAST_INS:
      return v_fast_ins_check(c);
    case CMD_GET_DATA_ARR:
      return v_get_data_arr(c);
    case CMD_PUT_DATA2:
      return v_put_data2(c);
    case CMD_GET_LOB_LEN:
      return v_lob_len(c);
    case CMD_SET_LOB_DATA:
      return v_lob_write(c);
    case CMD_LOB_TRUNCATE:
      return v_lob_truncate(c);
    case CMD_GET_LOB_DATA:
      return v_lob_read(c);
    case CMD_MORE_RESULT:
      return v_more_result(c);
    case CMD_FLDR_GET_TABLE_INFO:
      return v_fldr_table_info(c);
    case CMD_XA:
      return v_xa(c);
    case CMD_FLDR_LOB_PUT:
    case CMD_FLDR_LOB_PUT2:
      return v_fldr_lob_put(c);
    case CMD_RIO:
      return v_rio(c);
    case CMD_TAB_TIMESTAMPS:
      return v_tab_timestamps(c);
    case CMD_FLDR_GET_COL_INFO:
      return v_fldr_col_info(c);
    default:
      return OK;
  }
}

}  // namespace

extern "C" sdint4 zql_msg_validate(udint2 command, msgbuf *buf, dhcon *con) {
  if (con == nullptr || !con->svc_conf.msg_validate) return OK;
  if (buf == nullptr || buf->reply == nullptr || buf->reply_len < MSG_HEAD_SIZE) return BAD;
  Ctx c{buf->reply, 0, buf, con, (dhstmt *)buf->stmt, con->resp_level};
  c.T = MSG_HEAD_SIZE + (udint8)resp_u32(buf->reply + MSG_HEAD_OFF_LEN);
  if (c.T != buf->reply_len) return BAD;
  return dispatch(command, c);
}

sdint4 zql_msg_check_reply(dhcon *con, msgbuf *buf, sdint4 disconnect) {
  udint2 cmd =
      buf && buf->first_chunk.data ? resp_u16(buf->first_chunk.data + MSG_HEAD_OFF_CMD) : 0;
  if (zql_msg_validate(cmd, buf, con) == OK) return OK;
  if (disconnect) {
    if (g_disconn_hook)
      g_disconn_hook(con);
    else
      zql_disconn(con);
  }
  return BAD;
}

void zql_validate_set_disconn_hook(zql_disconn_fn fn) { g_disconn_hook = fn; }
void zql_validate_set_param_hook(zql_vparam_fn fn) { g_param_hook = fn; }

void zql_validate_set_cmd_hook(udint2 command, zql_vcmd_fn fn) {
  if (command == CMD_LOGIN)
    g_login_hook = fn;
  else if (command == CMD_STARTUP)
    g_startup_hook = fn;
  else if (command == CMD_COL_KEY)
    g_colkey_hook = fn;
}
