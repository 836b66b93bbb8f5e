// Reply validation. See zql_validate.h and docs/replies.md.
//
// Offsets here are counted from the start of the header, as the parsers
// count them; T is the total length (64 + the header's body length), which
// the first rule makes equal to the bytes received. Every field is read only
// after T is found to hold it, and all arithmetic is 64-bit so that no
// length from the wire can wrap an offset.
#include "zql/src/net/zql_validate.h"

#include "base/kx_base.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_out.h"

namespace {

// Checks a server reply against the layout its command calls for, before other code picks it
// apart. zql_msg_check_reply takes the command from the request kept in the same message buffer,
// zql_msg_validate compares the total length with the bytes received and builds a Ctx, and
// dispatch hands that to the rule for the command. The rules walk the body with a message reader,
// whose failure is tested after a run of steps, and answer with success or
// EC_ZQL_INVALID_COMM_MSG. Besides the reply they depend on the connection's route and settings,
// on the statement and, for some commands, on bytes of the request. Walking output parameters also
// writes to the statement: it sets exec.stream_out.
constexpr udint4 NAME_MAX_LEN = RPL_NAME_MAX;
// Type descriptions nest; deeper than this is refused rather than followed.
constexpr int TYPE_DEPTH_MAX = 64;

// While this is null, a CMD_COL_KEY reply gets only the simple check.
zql_col_key_check_fn g_col_key_check = nullptr;

// The reply under check: its T bytes, head fields read in place (the head is
// always there), the body walked with a message reader from a position.
struct Ctx {
  const udbyte *p;
  // Zero when the Ctx is built; zql_msg_validate fills it in before a rule runs.
  udint8 T;
  msgbuf *buf;
  dhcon *con;
  dhstmt *stmt;
  // The response level of the connection's route. Layouts change with it: rowids and longer LOB
  // values from 9, column-major output values from 12, a second NULL form from 18.
  sdint4 level;

  zql::msg_reader at(udint8 off) const { return zql::msg_reader(p, T, off); }
  // This and the readers below check no bounds. Offsets inside the 64-byte head are covered by the
  // length test in zql_msg_validate; for offsets behind it the rule must compare T first.
  udbyte u8(udint8 o) const { return p[o]; }
  udint2 u16(udint8 o) const { return kx_le_get_u16(p + o); }
  udint4 u32(udint8 o) const { return kx_le_get_u32(p + o); }
  sdint4 i32(udint8 o) const { return kx_le_get_i32(p + o); }
  sdint4 rc() const { return i32(MSG_HEAD_OFF_RET); }
  udint2 fcode() const { return zql_resp_fcode(u16(RPL_KIND)); }
  // Whether LOB lengths and offsets are 64-bit is kept per server: entry 0 for server 0, entry 1
  // for any other number.
  bool lob64(sdint4 server) const { return con->route.resp_lob64[server != 0 ? 1 : 0] != 0; }
};

// A u32 count and count items of `size` bytes.
bool array(zql::msg_reader &r, udint8 size) { return r.skip(r.u32() * size); }

// The error block (bounded parts, a text of any length inside the reply);
// r is left past it.
bool err_block(const Ctx &c, zql::msg_reader *past) {
  zql::msg_reader r = c.at(RPL_BODY);
  if (!zql::read_err_block(r, true, nullptr)) return false;
  if (past) *past = r;
  return true;
}

// For replies whose success form has no body worth checking: a return code of 0 or more passes at
// once, a negative one needs a well-formed error block. Most rules below use it for their error
// case.
sdint4 simple(const Ctx &c) {
  return c.rc() >= 0 || err_block(c, nullptr) ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

// Tells which descriptions are followed by a type description. descs counts with it, so a wrong
// answer here shifts the reading of whatever comes behind the descriptions.
bool dtype_is_obj(sdint4 type, sdint4 scale) {
  return type == 117 || type == 119 || type == 121 || type == 122 || (type == 12 && scale == 5);
}

// One type description in wire form, recursively.
bool type_desc(zql::msg_reader &r, int depth) {
  if (depth > TYPE_DEPTH_MAX) return r.fail();
  udint4 code = r.u32();
  if (!r.ok()) return false;
  switch (code) {
    case 117:
    case 122:
      // One contained type follows the name and 20 fixed bytes.
      r.text16(NAME_MAX_LEN);
      r.skip(20);
      return r.ok() && type_desc(r, depth + 1);
    case 121: {
      r.text16(NAME_MAX_LEN);
      // The field count is the last two of these 18 bytes; that many type descriptions follow.
      zql::msg_reader f = r.sub(18);
      f.skip(16);
      udint2 fields = f.u16();
      if (!r.ok()) return false;
      // A large count cannot keep the loop running, since a type description takes at least its
      // 4-byte code and the first one that does not fit ends the walk.
      for (udint2 i = 0; i < fields; i++)
        if (!type_desc(r, depth + 1)) return false;
      return true;
    }
    case 119: {
      r.text16(NAME_MAX_LEN);
      zql::msg_reader f = r.sub(16);
      f.skip(8);
      // Bytes 8 to 11 of the fixed part pick the form: kind 4 has a further fixed part and one or
      // two contained types, other kinds a u16 count of attribute types.
      sdint4 kind = f.i32();
      if (!r.ok()) return false;
      if (kind == 4) {
        zql::msg_reader g = r.sub(12);
        g.skip(10);
        sdint2 coll = g.i16();
        if (!r.skip(4)) return false;
        // The key type comes ahead of the element type read by the next line, so a collection of
        // kind 3 holds two descriptions and others hold one.
        if (coll == 3 && !type_desc(r, depth + 1)) return false;  // key type
        return type_desc(r, depth + 1);
      }
      udint2 attrs = r.u16();
      if (!r.ok()) return false;
      for (udint2 i = 0; i < attrs; i++)
        if (!type_desc(r, depth + 1)) return false;
      return true;
    }
    default:
      // A plain type thus takes 12 bytes with its code.
      return r.skip(8);  // length and scale after the code
  }
}

}  // namespace

bool zql::skip_type_desc(zql::msg_reader &r) { return type_desc(r, 0); }

namespace {

// n parameter or column descriptions, then the type descriptions of the
// object-typed ones.
bool descs(const Ctx &c, zql::msg_reader &r, udint4 n, bool columns) {
  if (n == 0) return true;
  if (c.T <= 81) return false;
  // Parameters have no fifth name. Columns have one only if the statement was run with extended
  // descriptions, so without a statement it is not expected.
  bool name5 = columns && c.stmt && c.stmt->exec.ext_desc;
  udint4 objs = 0;
  for (udint4 i = 0; i < n; i++) {
    zql::msg_reader d = r.sub(RPL_DESC_FIXED);
    if (!d.ok()) return false;
    sdint4 type = d.i32_at(RPL_DESC_TYPE), scale = d.i32_at(RPL_DESC_SCALE);
    udint2 flags = d.u16_at(RPL_DESC_FLAGS);
    udint8 names = 0;
    // The four lengths lie together in the fixed part and the name bytes follow back to back, so
    // one skip of the sum passes them all.
    for (int k = 0; k < RPL_DESC_NAMES; k++) {
      udint2 l = d.u16_at(RPL_DESC_NAME_LENS + 2 * k);
      if (l > NAME_MAX_LEN) return false;
      names += l;
    }
    r.skip(names);
    if (name5) r.text16(NAME_MAX_LEN);
    // The order of the optional parts is fixed: fifth name, LOB ids, encryption block. Swapping
    // two of these steps would read a length from the wrong bytes.
    if (flags & RPL_DESC_F_LOB) r.skip(RPL_DESC_LOB_IDS);
    if (flags & RPL_DESC_F_FENC) {
      r.skip(RPL_DESC_FENC_KEY_ID);
      r.text16(NAME_MAX_LEN);
    }
    if (!r.ok()) return false;
    if (dtype_is_obj(type, scale)) objs++;
  }
  for (udint4 i = 0; i < objs; i++)
    if (!type_desc(r, 0)) return false;
  return true;
}

// One output value: a u16 length with its NULL and long forms.
bool out_value(sdint4 level, zql::msg_reader &r, bool is_lob) {
  udint8 l = r.u16();
  if (!r.ok()) return false;
  if (l == RPL_VAL_NULL || (level >= 18 && l == RPL_VAL_NULL_FLAG)) return true;
  if (l == 0xFFFF) {
    l = r.u32();
    if (!r.ok()) return false;
  }
  // A LOB value must be longer than its locator head: at least 47 bytes from level 9 and 43 below
  // it, so an empty one is refused.
  if (is_lob && l <= (level >= 9 ? 46u : 42u)) return false;
  return r.skip(l);
}

// The values of the parameters that return one, row-major below level 12,
// column-major from it. Sets the statement's stream-output flag.
bool out_block(zql::msg_reader &r, dhstmt *stmt, sdint4 level) {
  const zql_vparam *ps = nullptr;
  udint4 np = stmt ? zql_out_param_vparams(stmt, &ps) : 0;
  if (ps == nullptr) np = 0;
  bool stream = false;
  udint4 returning = 0;
  for (udint4 i = 0; i < np; i++) {
    if (!ps[i].returns) continue;
    returning++;
    stream = stream || ps[i].stream;
  }
  // Written before the early return, so a statement with no returning parameter has the flag of an
  // earlier run cleared.
  if (stmt) stmt->exec.stream_out = stream ? 1 : 0;
  if (returning == 0) return true;
  if (level < 12) {
    // Below level 12 the reply holds no row count, so the size of the bound parameter array stands
    // for it, taken as at least 1.
    udint8 ps_size = stmt ? stmt->desc.cur_apd->hdr.array_size : 1;
    udint8 rows = ps_size > 1 ? ps_size : 1;
    for (udint8 row = 0; row < rows; row++)
      for (udint4 i = 0; i < np; i++)
        if (ps[i].returns && !out_value(level, r, ps[i].is_lob)) return false;
    return true;
  }
  for (udint4 i = 0; i < np; i++) {
    if (!ps[i].returns) continue;
    udint4 n = r.u32();
    if (!r.ok()) return false;
    // From level 18 the top bit is not part of the count: 0x80000003 means 3 values.
    if (level >= 18) n &= 0x7FFFFFFFu;
    for (udint4 k = 0; k < n; k++)
      if (!out_value(level, r, ps[i].is_lob)) return false;
  }
  return true;
}

bool out_params(const Ctx &c, zql::msg_reader &r) { return out_block(r, c.stmt, c.level); }

// Packed batch packets covering the whole of rows exactly.
bool batch_packets(zql::msg_reader rows) {
  while (rows.remaining() > 0) {
    // The length field can be read only once the packet's first 10 bytes are known to be there.
    if (!rows.has(10)) return false;
    udint8 pl = rows.u32_at(rows.pos() + RPL_PACKET_LEN_OFF);
    // The lower limit also makes the loop advance; a length of 0 would leave it on the same
    // packet.
    if (pl < RPL_PACKET_MIN) return false;  // a packet holds at least its head
    if (!rows.skip(pl)) return false;
  }
  return rows.ok();
}

// Column descriptions, row data and the result-set cache block.
bool result_rows(const Ctx &c, zql::msg_reader &r, udint2 ncols, udint4 nrows, udint4 end_off) {
  if (ncols && !descs(c, r, ncols, true)) return false;
  if (nrows) {
    udint8 data_end = end_off ? end_off : c.T;
    // Must precede the subtraction below, which is unsigned and would wrap for an end ahead of the
    // position.
    if (data_end < r.pos() || data_end > c.T) return false;
    zql::msg_reader rows = r.sub(data_end - r.pos());
    if (c.u8(RPL_EXEC_RS_MODE) != 0 && !batch_packets(rows)) return false;
  }
  // The block is a u16 count and 12 bytes per entry. It is looked for only when the result-set
  // cache is on and the connection is not in fe_mode.
  if (end_off && c.con->svc_conf.enable_rs_cache && !c.con->attr.fe_mode) {
    udint8 m = r.u16();
    if (!r.skip(m * 12)) return false;
  }
  return r.ok();
}

// The rowid of a changed row from level 9.
bool rowid12(const Ctx &c, zql::msg_reader &r) { return c.level < 9 || r.skip(12); }

// Up to two count arrays follow one another. The item size of the second depends on the level and
// on two more flags, of which the 12-byte one is tested first.
bool exec_counts(const Ctx &c, zql::msg_reader &r) {
  udbyte flags = c.u8(RPL_EXEC_FLAGS);
  if ((flags & RPL_EXEC_FLAG_COUNTS) && !array(r, 8)) return false;
  if (flags & RPL_EXEC_FLAG_COUNTS2) {
    if (c.level < 9) return array(r, 8);
    if (flags & RPL_EXEC_FLAG_COUNTS2_12) return array(r, 12);
    if (flags & RPL_EXEC_FLAG_COUNTS2_8) return array(r, 8);
    return r.has(4);  // the count word alone; the offset stays before it
  }
  return true;
}

// Four bytes, a u32 count, then per warning 10 fixed bytes whose last two give the length of the
// text behind them. The loop tests the reader, so a huge count stops at the end of the reply.
bool row_warnings(zql::msg_reader &r) {
  r.skip(4);
  udint4 n = r.u32();
  for (udint4 i = 0; i < n && r.ok(); i++) {
    zql::msg_reader w = r.sub(10);
    w.skip(8);
    r.skip(w.u16());
  }
  return r.ok();
}

// The parts are walked in wire order: error block on failure, print text, then what the statement
// kind calls for. A failed reply ends after the print text. Bytes left over at the end are
// accepted, and so is a kind not listed, with only the print text checked.
sdint4 v_execute(const Ctx &c) {
  sdint4 rc = c.rc();
  zql::msg_reader r = c.at(RPL_BODY);
  if (rc < 0 && !err_block(c, &r)) return EC_ZQL_INVALID_COMM_MSG;
  if (!r.skip(c.u32(RPL_EXEC_PRINT_LEN))) return EC_ZQL_INVALID_COMM_MSG;  // print text
  if (rc < 0) return EC_ZQL_SUCCESS;
  udint2 fc = c.fcode(), ncols = c.u16(RPL_EXEC_NCOLS);
  bool oflag = c.u16(RPL_EXEC_OUT_FLAG) != 0;
  udint4 nrows = c.u32(RPL_EXEC_NROWS), end_off = c.u32(RPL_EXEC_END_OFF);
  bool ok = true;
  switch (fc) {
    case 1:
      // In result mode 1 the body is not examined.
      ok = c.u8(RPL_EXEC_RS_MODE) == 1 || result_rows(c, r, ncols, nrows, end_off);
      break;
    case 2:
    case 4:
      // The && chain is the wire order: rowid, output values, counts. The reader is shared, so the
      // calls cannot be reordered.
      ok = rowid12(c, r) && (!oflag || out_params(c, r)) && exec_counts(c, r);
      break;
    case 3:
      ok = (!oflag || out_params(c, r)) && exec_counts(c, r);
      break;
    case 18:
      r.text32();
      ok = r.ok();
      break;
    case 19:
      ok = r.skip(3);
      break;
    case 28:
      ok = (!oflag || out_params(c, r)) && (!ncols || result_rows(c, r, ncols, nrows, end_off));
      break;
    case 33:
      // An empty result brings no output values even if the flag is set.
      ok = rc == EC_SVR_EMPTY_RESULT || !oflag || out_params(c, r);
      break;
    case RPL_FC_CURSOR_UPDATE:
      ok = !oflag || out_params(c, r);
      break;
    case RPL_FC_CURSOR_DELETE:
      ok = (rc == EC_SVR_CURSOR_MULTI_STMT || rowid12(c, r)) && (!oflag || out_params(c, r));
      break;
    case 68:  // the current schema: at least one byte
      // Looks at the length without moving the reader, since text32 below reads it again.
      ok = r.has(4) && r.u32_at(r.pos()) >= 1;
      if (ok) {
        r.text32(NAME_MAX_LEN);
        ok = r.ok();
      }
      break;
    case 69:
      ok = !(c.u8(RPL_EXEC_FLAGS) & RPL_EXEC_FLAG_COUNTS) || array(r, 8);
      break;
    case 70:
    case 97:
      ok = r.skip(2);
      break;
    case 87:
      ok = r.skip(1);
      break;
    case 82:
    case 83:
    case 84:
    case 85:
    case 86:
      r.text8(255);
      ok = r.ok();
      break;
    default:
      break;
  }
  if (ok && rc == EC_SVR_ROW_WARNINGS && (fc == 2 || fc == 3 || fc == 4 || fc == 69))
    ok = row_warnings(r);
  return ok ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

// On success the parameter descriptions come first and the column descriptions behind them, read
// with the same reader. The branch for a statement re-run on the primary expects no descriptions.
sdint4 v_prepare(const Ctx &c) {
  if (c.rc() < 0) return err_block(c, nullptr) ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
  udint2 fc = c.fcode();
  dhstmt *s = c.stmt;
  if (c.con->addr.rw_sep_on && s && s->exec.executed && s->diag.last_exec_code == -710) {
    // Only session settings answer a statement re-run on the primary.
    if (fc == 16 || fc == 17 || fc == 70 || (fc >= 82 && fc <= 87)) return EC_ZQL_SUCCESS;
    if (fc != 68) return EC_ZQL_INVALID_COMM_MSG;
    zql::msg_reader r = c.at(RPL_BODY);
    r.text32(NAME_MAX_LEN);
    return r.ok() ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
  }
  zql::msg_reader r = c.at(RPL_BODY);
  return descs(c, r, c.u16(RPL_PREP_NPARAMS), false) && descs(c, r, c.u16(RPL_PREP_NCOLS), true)
             ? EC_ZQL_SUCCESS
             : EC_ZQL_INVALID_COMM_MSG;
}

// The row layout is not in the reply; it follows from the statement's result mode, taken as 0
// without a statement. Modes 0 and 1 need a row count other than 0, mode 2 needs packets that fill
// the body exactly, and other modes are not examined.
sdint4 v_fetch(const Ctx &c) {
  sdint4 rc = c.rc();
  // This code is accepted without an error block.
  if (rc == -7036) return EC_ZQL_SUCCESS;
  if (rc < 0) return simple(c);
  udbyte mode = c.stmt ? c.stmt->exec.result_mode : 0;
  if (mode == 0 || mode == 1)
    return c.u32(RPL_FETCH_ROWS) != 0 ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
  if (mode == 2) return batch_packets(c.at(RPL_BODY)) ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
  return EC_ZQL_SUCCESS;
}

sdint4 v_get_data(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.T <= 76) return EC_ZQL_INVALID_COMM_MSG;
  sdint4 l = c.i32(RPL_GET_DATA_LEN);
  // The sign is tested first because the cast would turn a negative length into a huge one.
  return l >= 0 && c.at(RPL_GET_DATA_DATA).has((udint8)l) ? EC_ZQL_SUCCESS
                                                          : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_explain(const Ctx &c) {
  // Tested ahead of the return code, so an error reply must carry kind 18 as well.
  if (c.fcode() != 18) return EC_ZQL_INVALID_COMM_MSG;
  if (c.rc() < 0) return simple(c);
  zql::msg_reader r = c.at(RPL_EXPLAIN_PLAN_LEN);
  r.text32();
  return r.ok() ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_fast_ins_check(const Ctx &c) {
  // Unlike in most rules, a negative return code is refused here even with a good error block.
  if (c.rc() < 0 || c.T <= 67) return EC_ZQL_INVALID_COMM_MSG;
  // A first word of 0 means that nothing follows. Otherwise two names and a u16 count of 2-byte
  // items do.
  if (c.u32(64) == 0) return EC_ZQL_SUCCESS;
  if (c.T <= 71) return EC_ZQL_INVALID_COMM_MSG;
  zql::msg_reader r = c.at(68);
  r.text32(NAME_MAX_LEN);
  r.text32(NAME_MAX_LEN);
  udint8 n = r.u16();
  return r.skip(n * 2) ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_get_data_arr(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  // The count is signed: 0x8000 and above is refused, not taken as a large number.
  sdint2 n = (sdint2)c.u16(RPL_DATA_ARR_COUNT);
  if (n < 0) return EC_ZQL_INVALID_COMM_MSG;
  if (n == 0) return EC_ZQL_SUCCESS;
  if (c.T <= 67) return EC_ZQL_INVALID_COMM_MSG;
  zql::msg_reader r = c.at(RPL_BODY);
  for (sdint2 i = 0; i < n; i++) r.text32();
  return r.ok() ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_put_data2(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.T <= 84) return EC_ZQL_INVALID_COMM_MSG;
  // Kind 4 needs at least 93 bytes, other kinds 85.
  return c.u8(RPL_PUT_DATA2_KIND) == 4 && c.T <= 92 ? EC_ZQL_INVALID_COMM_MSG : EC_ZQL_SUCCESS;
}

sdint4 v_lob_len(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  // The length behind the head takes 4 or 8 bytes, so the reply has at least 68 or 72.
  return c.T > (c.lob64(c.buf->server) ? 71u : 67u) ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_lob_write(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  return c.T > 89 && c.T > (c.lob64(c.buf->server) ? 97u : 93u) ? EC_ZQL_SUCCESS
                                                                : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_lob_truncate(const Ctx &c) {
  if (c.buf->server != 0) return EC_ZQL_INVALID_COMM_MSG;  // truncation happens on the primary only
  if (c.rc() < 0) return simple(c);
  return c.T > (c.lob64(0) ? 79u : 75u) ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

// A request head field, when the request holds it.
udbyte req_u8(const msgbuf *b, udint4 off) {
  return b->first_chunk.data && b->first_chunk.used > off ? b->first_chunk.data[off] : 0;
}

// The reply does not say which of two layouts it has, so the request's BFILE byte decides. For a
// BFILE the data starts at offset 69 and bytes behind it are accepted; for other LOBs the total
// length must match.
sdint4 v_lob_read(const Ctx &c) {
  sdint4 rc = c.rc();
  if (rc < 0) return simple(c);
  const msgbuf *b = c.buf;
  if (req_u8(b, RQL_LOB_READ_BFILE) == 1)
    return c.T > 68 && c.T >= 69 + (udint8)c.u32(RPL_LOB_READ_LEN) ? EC_ZQL_SUCCESS
                                                                   : EC_ZQL_INVALID_COMM_MSG;
  if (rc == EC_SVR_EMPTY_RESULT) return EC_ZQL_SUCCESS;
  if (c.T <= 74) return EC_ZQL_INVALID_COMM_MSG;
  udint8 l = c.u32(RPL_LOB_READ_LEN);
  if (l > 32768) return EC_ZQL_INVALID_COMM_MSG;
  udint8 base = c.lob64(b->server) ? 83 : 79;
  if (c.T <= base - 1 || c.T < base + l) return EC_ZQL_INVALID_COMM_MSG;
  // Two lengths are valid, with or without 4 more bytes. With 32-bit LOB fields and 100 data
  // bytes, T must be 179 or 183; 181 is refused.
  return c.T == base + l || c.T == base + 4 + l ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_more_result(const Ctx &c) {
  sdint4 rc = c.rc();
  if (rc < 0) return simple(c);
  if (rc == EC_SVR_NO_MORE_RESULTSET) return EC_ZQL_SUCCESS;
  // A further result set brings neither print text nor output values, so its column descriptions
  // start directly at the body.
  if (c.u32(RPL_EXEC_PRINT_LEN) != 0 || c.u16(RPL_EXEC_OUT_FLAG) != 0)
    return EC_ZQL_INVALID_COMM_MSG;
  udint2 fc = c.fcode();
  if (fc != 1 && fc != 28) return EC_ZQL_INVALID_COMM_MSG;
  udint2 ncols = c.u16(RPL_EXEC_NCOLS);
  if (ncols == 0) return EC_ZQL_SUCCESS;
  zql::msg_reader r = c.at(RPL_BODY);
  // The end offset is passed as 0: rows run to the end of the reply and no cache block is
  // expected.
  return result_rows(c, r, ncols, c.u32(RPL_EXEC_NROWS), 0) ? EC_ZQL_SUCCESS
                                                            : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_fldr_table_info(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  udint2 n1 = c.u16(RPL_FLDR_N1), n2 = c.u16(RPL_FLDR_N2), n3 = c.u16(RPL_FLDR_N3);
  // The second and third list exclude each other; the first may go with either.
  if (n2 && n3) return EC_ZQL_INVALID_COMM_MSG;
  // With s2c_mode 0 the body is accepted without being walked.
  if (c.con->cnvt_info.s2c_mode == 0) return EC_ZQL_SUCCESS;
  zql::msg_reader r = c.at(RPL_BODY);
  for (udint2 i = 0; i < n1 && r.ok(); i++) {
    r.text16(NAME_MAX_LEN);
    r.skip(8);
  }
  for (udint2 i = 0; i < n2 && r.ok(); i++) {
    r.text16(NAME_MAX_LEN);
    zql::msg_reader f = r.sub(16);
    // The last two of the 16 fixed bytes count the 4-byte items that follow; a second list of
    // 2-byte items has its own count, and a text closes the entry.
    udint8 first = f.u16_at(14);
    r.skip(first * 4);
    udint8 second = r.u16();
    r.skip(second * 2);
    r.text32();
  }
  for (udint2 i = 0; i < n3 && r.ok(); i++) {
    r.text16(NAME_MAX_LEN);
    udint8 k = r.u16();
    r.skip(k * 2);
  }
  return r.ok() ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_fldr_col_info(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.con->cnvt_info.s2c_mode == 0) return EC_ZQL_SUCCESS;
  if (c.T <= 66) return EC_ZQL_INVALID_COMM_MSG;
  zql::msg_reader r = c.at(RPL_FLDR_COL_NAMES);
  r.text16(NAME_MAX_LEN);
  r.text16(NAME_MAX_LEN);
  // The count lies in the head, while the two names in the body come ahead of the entries it
  // counts.
  udint2 n = c.u16(RPL_FLDR_N1);
  for (udint2 i = 0; i < n && r.ok(); i++) {
    r.text16(NAME_MAX_LEN);
    r.skip(8);
  }
  return r.ok() ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_xa(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.T <= 67) return EC_ZQL_INVALID_COMM_MSG;
  const msgbuf *b = c.buf;
  // The reply does not repeat the operation, so it is taken from the request. If the request is
  // too short the value is 0, and no rule for a certain operation applies.
  udint4 op = b->first_chunk.data && b->first_chunk.used >= RQL_XA_OP + 4
                  ? kx_le_get_u32(b->first_chunk.data + RQL_XA_OP)
                  : 0;
  sdint4 res = c.i32(RPL_XA_RESULT);
  if (op == 5 && res >= 0) {
    if (c.T <= 75 || c.u32(68) != 1) return EC_ZQL_INVALID_COMM_MSG;
    // The entries start at offset 76 with 140 bytes apiece: a count of 2 needs 356 bytes.
    return c.T >= 76 + 140 * (udint8)c.u32(72) ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
  }
  if ((op == 1 || op == 6 || op == 7) && res == -9314) {
    if (c.T <= 71) return EC_ZQL_INVALID_COMM_MSG;
    udint8 l = c.u32(68);
    // A length of 10 needs at least 84 bytes; more than 64 is refused whatever the size of the
    // reply.
    return l <= 64 && c.T >= 74 + l ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
  }
  return EC_ZQL_SUCCESS;
}

sdint4 v_fldr_lob_put(const Ctx &c) {
  if (c.rc() < 0) return simple(c);
  if (c.T <= 76) return EC_ZQL_INVALID_COMM_MSG;
  // The kind can be read because T was found to be above 76. Kind -1 needs at least 93 bytes,
  // others 85.
  return c.T > (c.i32(RPL_FLDR_LOB_KIND) == -1 ? 92u : 84u) ? EC_ZQL_SUCCESS
                                                            : EC_ZQL_INVALID_COMM_MSG;
}

sdint4 v_rio(const Ctx &c) {
  // The reply code is tested before the return code, so an error must also come under one of these
  // two codes.
  udint2 code = c.u16(MSG_HEAD_OFF_CMD);
  if (code != ZQL_REPLY_ERROR && code != ZQL_REPLY_RIO) return EC_ZQL_INVALID_COMM_MSG;
  return simple(c);
}

sdint4 v_tab_timestamps(const Ctx &c) {
  // An error is accepted here without looking for an error block.
  if (c.rc() < 0) return EC_ZQL_SUCCESS;
  // A count of 3 needs 88 bytes.
  return c.T >= 64 + 8 * (udint8)c.u16(RPL_TAB_TS_COUNT) ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

// Turns any failure code of the login, startup and column key checks into the one code that
// callers of this validator get.
sdint4 v_checked(sdint4 rc) {
  return rc == EC_ZQL_SUCCESS ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG;
}

// The commands listed have nothing checked in a successful reply beyond its total length.
bool is_simple(udint2 cmd) {
  switch (cmd) {
    case CMD_STMT_ALLOCATE:
    case CMD_COMMIT:
    case CMD_ROLLBACK:
    case CMD_PUT_DATA:
    case CMD_CLOSE_STMT:
    case CMD_PASSWD_CHG:
    case CMD_CURSOR_SET_NAME:
    case CMD_SESS_ISO:
    case CMD_FLDR_SEND_ROWS:
    case CMD_FLDR_CLR:
    case CMD_CLEAR_BLOB:
    case CMD_FLDR_INTERVAL_DATA:
    case CMD_PRE_EXEC:
    case CMD_FLDR_SET2:
    case CMD_FLDR_GET_TABLE_MPP_INFO:
    case CMD_FLDR_REFRESH_IDENTITY:
    case CMD_FLDR_SET_HUGE_SUB:
    case CMD_FLDR_GET_INDEX_INFO:
    case CMD_SET_SUBSCRIBE_LOG:
    case CMD_CLEAR_SUBSCRIBE:
    case CMD_GET_SUBSCRIBE_ORDERLY:
    case CMD_GET_SUBSCRIBE_SINGLELY:
    case CMD_DBLINK_DESC_TABLE:
    case CMD_DBLINK_DESC_PROC:
      return true;
    default:
      return false;
  }
}

sdint4 dispatch(udint2 cmd, const Ctx &c) {
  if (is_simple(cmd)) return simple(c);
  switch (cmd) {
    case CMD_LOGIN:
      return v_checked(zql_validate_login(c.buf, c.con));
    case CMD_STARTUP:
      return v_checked(zql_validate_startup(c.buf, c.con));
    case CMD_COL_KEY:
      return g_col_key_check ? v_checked(g_col_key_check(c.buf)) : simple(c);
    case CMD_PREPARE: {
      const msgbuf *b = c.buf;
      // A prepare request that also executes is answered in the layout of an execute reply.
      return req_u8(b, RQL_PREPARE_WITH_EXEC) ? v_execute(c) : v_prepare(c);
    }
    case CMD_EXECUTE:
    case CMD_EXECUTE2:
    case CMD_EXEC_RETURN_AUTO_VALUE:
    case CMD_EXEC_DIR:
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
      // A command without a rule passes once its total length is right.
      return EC_ZQL_SUCCESS;
  }
}

}  // namespace

// With validation switched off, or without a connection, any reply passes, even a missing one.
extern "C" sdint4 zql_msg_validate(udint2 command, msgbuf *buf, dhcon *con) {
  if (con == nullptr || !con->svc_conf.msg_validate) return EC_ZQL_SUCCESS;
  if (buf == nullptr || buf->reply == nullptr || buf->reply_len < MSG_HEAD_SIZE)
    return EC_ZQL_INVALID_COMM_MSG;
  Ctx c{buf->reply, 0, buf, con, (dhstmt *)buf->stmt, con->route.resp_level};
  // The sum is 64-bit: a body length of 0xFFFFFFFF gives 4,294,967,359, where 32 bits would wrap
  // to 63.
  c.T = MSG_HEAD_SIZE + (udint8)kx_le_get_u32(buf->reply + MSG_HEAD_OFF_LEN);
  if (c.T != buf->reply_len) return EC_ZQL_INVALID_COMM_MSG;
  return dispatch(command, c);
}

// With disconnect set, a refused reply also closes the connection. con is not null at that point,
// since validation succeeds without one.
sdint4 zql_msg_check_reply(dhcon *con, msgbuf *buf, sdint4 disconnect) {
  udint2 cmd = buf && buf->first_chunk.data ? msgbuf_get_ncmd(buf) : 0;
  if (zql_msg_validate(cmd, buf, con) == EC_ZQL_SUCCESS) return EC_ZQL_SUCCESS;
  if (disconnect) zql_disconn(con);
  return EC_ZQL_INVALID_COMM_MSG;
}

// Passing null brings back the simple check. The pointer is read without a lock, so install it
// before other threads validate replies.
void zql_validate_install_col_key_check(zql_col_key_check_fn fn) { g_col_key_check = fn; }

// Like the validator's own walk, this sets the statement's stream-output flag, so it does more
// than move r.
bool zql::skip_out_block(zql::msg_reader &r, dhstmt *stmt, sdint4 level) {
  return out_block(r, stmt, level);
}
