// Single-value byte forms of typed values.
#include "op/dop_pack.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "base/kx_le.h"
#include "calc/dbl_text.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/kxtime_pack.h"
#include "calc/kxtime_unix.h"
#include "calc/xdec.h"
#include "err/elog.h"
#include "op/dop_cast.h"
#include "op/dop_data.h"
#include "op/dop_fld.h"
#include "op/dop_lob.h"
#include "op/nstr.h"
#include "op/nstr_inl.h"
#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_rowid.h"
#include "pub/utl_str.h"

namespace {

// These widths are shared by the size functions, the writers and the readers. Sizing and writing
// are separate calls with no bounds check in the writers, so a width changed in one place overruns
// a buffer sized by the other.
constexpr udint4 kHead = 6;         // plain form: u16 code, u32 state
constexpr udint4 kDecRec = 28;      // sign, digits, scale, exponent, length, 22 bytes
constexpr udint4 kOrg = 12;         // kxtime_org
constexpr udint4 kKxtime = 13;      // kxtime
constexpr udint4 kLobMinHead = 13;  // the stored in-row head

// Records the code on the environment's error stack and hands it back, so a caller can report and
// return in one statement.
sdint4 push(rt_env *env, sdint4 code, const char *name) {
  kxerr_stk_push(env, code, name, 5);
  return code;
}

// True for NULL and the two key bounds, whose meaning is complete in the state word. Other states
// still carry a payload in the plain form, even when they are not DOP_STATE_VALUE.
bool no_payload(udint4 state) {
  return DOP_IS_NULL(state) || state == DOP_STATE_KEY_MIN || state == DOP_STATE_KEY_MAX;
}
// Codes are unsigned, so the first test takes in everything from 0 up to VARCHAR. LOBs count as
// strings here because their head and data lie in the same dop_str.
bool is_str(udint2 c) {
  return c <= NTYPE_VARCHAR || c == NTYPE_BLOB || c == NTYPE_BINARY || c == NTYPE_VARBINARY ||
         c == NTYPE_TEXT;
}
bool is_dec(udint2 c) { return c == NTYPE_DEC || c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64; }
bool is_org_dt(udint2 c) {
  return (c >= NTYPE_DATE && c <= NTYPE_DATETIME) || c == NTYPE_TIME_TZ || c == NTYPE_DATETIME_TZ;
}
bool is_ns_dt(udint2 c) { return c == NTYPE_DATETIME2 || c == NTYPE_DATETIME2_TZ; }
bool is_dt(udint2 c) { return is_org_dt(c) || is_ns_dt(c); }
// Grouped by how the value is moved, not by what it means: REAL is here because its four bytes are
// copied as they lie.
bool is_i32(udint2 c) {
  return c == NTYPE_BIT || (c >= NTYPE_TINYINT && c <= NTYPE_INT) || c == NTYPE_REAL;
}
bool is_i64(udint2 c) { return c == NTYPE_BIGINT || c == NTYPE_DOUBLE; }
// The two integer decimals are written under the general decimal code, so a reader gives back a
// NTYPE_DEC value and the distinction does not survive a round trip.
udint2 packed_code(udint2 c) { return c == NTYPE_DEC_INT || c == NTYPE_DEC_INT64 ? NTYPE_DEC : c; }

const udbyte *sbytes(const dop_str *s) { return nstr_inl::bytes(s); }

// The decimal's stored digits as xdec_write_to_rec writes them: one byte
// for a length outside the stored form.
udint4 dec_stored_len(const xdec *x) { return x->len == 0 || x->len > 21 ? 1 : x->len; }

void put_rowid_be(udbyte *out, const kxrd &rd) { kxrd_to_bin(&rd, out); }
// The packed row number has 48 bits, so a row of -1 would come back as 0xFFFFFFFFFFFF. It is
// widened to -1 again only when the other two parts are all ones too; that row number under
// another epno or hpno stays as read.
kxrd get_rowid_be(const udbyte *in) {
  kxrd rd;
  kxrd_from_bin(in, &rd);
  if (rd.epno == 0xFFFF && rd.hpno == 0xFFFFFFFFu && (udint8)rd.row == 0xFFFFFFFFFFFFull)
    rd.row = -1;
  return rd;
}

void put_org(udbyte *out, const kxtime &v) {
  kxtime_org org;
  kxtime_to_org_fmt(&v, &org);
  memcpy(out, &org, kOrg);
}
// The value starts zeroed, so whatever the conversion from the 12-byte form does not set has a
// defined content.
kxtime get_org(const udbyte *in) {
  kxtime_org org;
  memcpy(&org, in, kOrg);
  kxtime v{};
  kxtime_from_org_fmt(&org, &v);
  return v;
}

// Signed parts go out through an unsigned cast that keeps their bits: a month of -1 becomes FF FF
// FF FF and get_ivym reads it back as -1. The type word comes last, at offset 8.
void put_ivym(udbyte *out, const interval_ym &v) {
  kx_le_put_u32(out, (udint4)v.year);
  kx_le_put_u32(out + 4, (udint4)v.month);
  kx_le_put_u32(out + 8, v.type);
}
interval_ym get_ivym(const udbyte *in) {
  return interval_ym{kx_le_get_i32(in), kx_le_get_i32(in + 4), kx_le_get_u32(in + 8)};
}
// Writes six little-endian words at offsets 0, 4, 8, 12, 16 and 20. The order of w is the stored
// order and has to match the offsets in get_ivdt.
void put_ivdt(udbyte *out, const interval_dt &v) {
  const sdint4 w[6] = {v.day, v.hour, v.minute, v.second, v.fraction, (sdint4)v.type};
  for (int k = 0; k < 6; ++k) kx_le_put_u32(out + 4 * k, (udint4)w[k]);
}
interval_dt get_ivdt(const udbyte *in) {
  interval_dt v;
  v.day = kx_le_get_i32(in);
  v.hour = kx_le_get_i32(in + 4);
  v.minute = kx_le_get_i32(in + 8);
  v.second = kx_le_get_i32(in + 12);
  v.fraction = kx_le_get_i32(in + 16);
  v.type = kx_le_get_u32(in + 20);
  return v;
}

// Field forms of the date-times (the record field of the type).
udint4 dt_field_len(udint2 c) {
  switch (c) {
    case NTYPE_DATE:
      return KX_DATE_LEN;
    case NTYPE_TIME:
      return KX_TIME_LEN;
    case NTYPE_DATETIME:
      return KXDT_LEN;
    case NTYPE_TIME_TZ:
      return KX_TIME_TZ_LEN;
    case NTYPE_DATETIME_TZ:
      return KXDT_TZ_LEN;
    case NTYPE_DATETIME2:
      return KXDT2_LEN;
    case NTYPE_DATETIME2_TZ:
      return KXDT2_TZ_LEN;
    // The seven cases above are the codes is_dt accepts, so a caller that tests is_dt first does
    // not meet this 0.
    default:
      return 0;
  }
}
void dt_field_put(udint2 c, const kxtime &v, udbyte *out) {
  switch (c) {
    case NTYPE_DATE:
      kxdt_date_encode_fast(v, out);
      break;
    case NTYPE_TIME:
      kxdt_time_encode_fast(v, out);
      break;
    case NTYPE_DATETIME:
      kxdt_encode_fast(v, out);
      break;
    case NTYPE_TIME_TZ:
      kxdt_time_tz_encode_fast(v, out);
      break;
    case NTYPE_DATETIME_TZ:
      kxdt_tz_encode_fast(v, out);
      break;
    case NTYPE_DATETIME2:
      kxdt2_encode_fast(v, out);
      break;
    case NTYPE_DATETIME2_TZ:
      kxdt2_tz_encode_fast(v, out);
      break;
    default:
      break;
  }
}
// The counterpart of dt_field_put; both switches must pair the same code with the same encoding.
// An unlisted code yields a zeroed value and does not touch the input.
kxtime dt_field_get(udint2 c, const udbyte *in) {
  kxtime v{};
  switch (c) {
    case NTYPE_DATE:
      kx_date_decode_fast(in, &v);
      break;
    case NTYPE_TIME:
      kx_time_decode_fast(in, &v);
      break;
    case NTYPE_DATETIME:
      kxdt_decode_fast(in, &v);
      break;
    case NTYPE_TIME_TZ:
      kx_time_tz_decode_fast(in, &v);
      break;
    case NTYPE_DATETIME_TZ:
      kxdt_tz_decode_fast(in, &v);
      break;
    case NTYPE_DATETIME2:
      kxdt2_decode_fast(in, &v);
      break;
    case NTYPE_DATETIME2_TZ:
      kxdt2_tz_decode_fast(in, &v);
      break;
    default:
      break;
  }
  return v;
}

// The stored size of a LOB value's head and in-row data; 0 when the value
// cannot hold its head or the data its head claims.
udint4 lob_stored_size(const dop_str *s) {
  // This comes first because the kind byte and the data length at offset 9 are read from the head
  // just below.
  if (s->len < NSTR_LOB_HEAD_LEN || sbytes(s) == nullptr) return 0;
  const udbyte *h = sbytes(s);
  // The sum is taken in 64 bits so that a claimed length near the 32-bit limit cannot wrap and
  // pass. With 100 bytes of in-row data the value must hold at least 47 + 100 = 147 bytes, and its
  // stored form is 13 + 100 = 113.
  if (h[0] == NSTR_LOB_KIND_INROW && (udint8)kx_le_get_u32(h + 9) + NSTR_LOB_HEAD_LEN > s->len)
    return 0;
  return dop_lob_size_calc_to_rec(h);
}
udint4 lob_stored_put(const dop_str *s, udbyte *out) {
  // Repeats the sizing test, so a value that was sized as 0 also writes 0 bytes and its head is
  // not read.
  if (lob_stored_size(s) == 0) return 0;
  udint4 n = dop_lob_data_to_rec(out, sbytes(s), 0);
  // Works on the copy just written to out; the value itself keeps its own head.
  if (n) nblob_blobid_remove_ep_seq(out);
  return n;
}

// A bounded cursor over the bytes a reader may read.
struct Cursor {
  const udbyte *p;
  udint4 left;
  // Hands out a pointer into the input and steps past n bytes. The test precedes any change, so a
  // refused request leaves the cursor where it was, and comparing with left avoids adding an
  // untrusted n to a pointer.
  bool take(udint4 n, const udbyte **out) {
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
  udint4 used(const udbyte *start) const { return (udint4)(p - start); }
};

// Data of a string value from the reader's bytes: inline or a new block.
sdint4 put_str_data(rt_env *env, rt_memobj *mo, dop_str *s, const udbyte *data, udint4 len,
                    const char *name) {
  // Up to DOP_STR_INLINE bytes are kept in the value's own buffer, and data then points into the
  // value itself. The caller sets the blank count, which is not touched here.
  if (len <= DOP_STR_INLINE) {
    nstr_inl::copy_short(s->inl, data, len);
    s->data = s->inl;
  } else {
    // The block is obtained before any field changes, so a failed allocation leaves the string as
    // it was. On success the owner records the memory object the block came from.
    void *b = nstr_data_alloc(env, mo, len);
    if (b == nullptr) return push(env, DOP_EC_OUT_OF_MEMORY, name);
    memcpy(b, data, len);
    s->data = static_cast<udbyte *>(b);
    s->owner = mo;
  }
  s->len = len;
  return 0;
}

// dop_cls layout of a class value (119): the state, the class word, the
// object bytes as a string.
udint4 plain_payload_len(const dop_data *v, udint2 c, bool with_class) {
  if (no_payload(v->state)) return 0;
  // The 8 bytes are the length and the count of trailing blanks. The blanks are counted, not
  // written: "ab" with 3 blanks takes 8 + 2 = 10 bytes, 16 with the header.
  if (is_str(c)) return 8 + v->s.len;
  if (is_i32(c)) return 4;
  if (is_i64(c)) return 8;
  if (is_dec(c)) return kDecRec;
  if (is_org_dt(c)) return kOrg;
  if (is_ns_dt(c)) return kKxtime;
  if (c == NTYPE_INTERVAL_YM) return 12;
  if (c == NTYPE_INTERVAL_DT) return 24;
  if (c == NTYPE_ROWID) return KXRD_BIN_LEN;
  // The class word comes before the two string words, hence 12. Without with_class the value falls
  // through to 0 and is sized as its header alone.
  if (c == NTYPE_CLASS && with_class) return 12 + reinterpret_cast<const dop_cls *>(v)->str.len;
  return 0;
}

// Payload families of the plain form by code (0-28).
enum : udbyte {
  // The header is the whole form for these codes.
  kFamNone,
  kFamStr,
  kFamI32,
  kFamI64,
  kFamDec,
  kFamOrg,
  kFamNs,
  kFamYm,
  kFamDt,
  kFamRowid,
  kFamClass
};
// The table is indexed by the type code itself, from 0 to NTYPE_ROWID. NTYPE_CLASS lies beyond it
// and is handled apart in dop_data_pack.
constexpr udint2 kNFamily = NTYPE_ROWID + 1;
// The position is the code, so entries cannot be reordered: position 9 is the decimal and position
// 28 the rowid. The families must also agree with the is_ tests in plain_payload_len, since sizes
// come from those tests and the written bytes from this table.
constexpr udbyte kFamily[kNFamily] = {
    kFamStr, kFamStr, kFamStr, kFamI32,  kFamNone, kFamI32, kFamI32, kFamI32, kFamI64,   kFamDec,
    kFamI32, kFamI64, kFamStr, kFamNone, kFamOrg,  kFamOrg, kFamOrg, kFamStr, kFamStr,   kFamStr,
    kFamYm,  kFamDt,  kFamOrg, kFamOrg,  kFamDec,  kFamDec, kFamNs,  kFamNs,  kFamRowid,
};

}  // namespace

extern "C" {

// Gives the width of a fixed-length type by its numeric code, with 0 for the rest, strings
// included. Decimals give 22, their greatest width. These are not the plain form's widths: code 3
// is 1 byte here but takes 4 there.
udint4 dop_data_calc_fix_len(udint2 code) {
  switch (code) {
    case 3:
    case 5:
      return 1;
    case 6:
      return 2;
    case 7:
    case 10:
      return 4;
    case 8:
    case 11:
      return 8;
    case 9:
    case 24:
    case 25:
      return 22;
    case 14:
      return 3;
    case 15:
      return 5;
    case 16:
      return 8;
    case 20:
      return 12;
    case 21:
      return 24;
    case 22:
      return 7;
    case 23:
      return 10;
    case 26:
      return 9;
    case 27:
      return 11;
    case 28:
      return 12;
    default:
      return 0;
  }
}

// Tells whether a character or binary value is empty. Trailing blanks count as content for
// character types, so a string of length 0 with 2 blanks is not empty. The state is not looked at,
// and LOBs answer 0.
sdint4 dop_data_without_alen(udint2 code, const dop_data *v) {
  if (code <= NTYPE_VARCHAR) return v->s.len + v->s.n_blanks == 0;
  if (code == NTYPE_BINARY || code == NTYPE_VARBINARY) return v->s.len == 0;
  return 0;
}

// ---- Plain form ----

udint4 dop_data_pack_get_len(const dop_data *v, udint2 code) {
  return kHead + plain_payload_len(v, code, true);
}

// Differs from dop_data_pack_get_len in class values alone, which count here as the bare 6-byte
// header. A buffer for dop_data_pack has to be sized with the other function.
udint4 dop_data_size_calc(const dop_data *v, udint2 code) {
  return kHead + plain_payload_len(v, code, false);
}

// Writes without a bounds check, so out must have room for dop_data_pack_get_len bytes. The header
// always goes out first, because the reader picks the payload's layout from the code and decides
// from the state whether there is one.
udint4 dop_data_pack(udbyte *out, void *, const dop_data *v, udint2 code) {
  kx_le_put_u16(out, packed_code(code));
  kx_le_put_u32(out + 2, v->state);
  udbyte *p = out + kHead;
  if (no_payload(v->state)) return kHead;
  udbyte fam =
      code < kNFamily ? kFamily[code] : (udbyte)(code == NTYPE_CLASS ? kFamClass : kFamNone);
  switch (fam) {
    case kFamStr: {
      kx_le_put_u32(p, v->s.len);
      kx_le_put_u32(p + 4, v->s.n_blanks);
      nstr_inl::copy_bytes(p + 8, sbytes(&v->s), v->s.len);
      return kHead + 8 + v->s.len;
    }
    case kFamI32:
      memcpy(p, &v->i.v, 4);  // REAL's bits as they lie (little-endian host)
      return kHead + 4;
    case kFamI64:
      memcpy(p, &v->i8.v, 8);
      return kHead + 8;
    case kFamDec: {
      // sign, digits, scale; then exponent, stored length and the 22 bytes
      // as they lie after the record's alignment byte.
      const udbyte *x = reinterpret_cast<const udbyte *>(&v->dec.v);
      static_assert(offsetof(xdec, weight) == 4 && offsetof(xdec, value) == 7, "xdec layout");
      // Bytes 0 to 2 go first and byte 3, the alignment byte, is skipped. The other 25 are the
      // exponent (2), the length (1) and the digits (22), which makes 28 in all.
      memcpy(p, x, 3);
      memcpy(p + 3, x + 4, kDecRec - 3);
      return kHead + kDecRec;
    }
    case kFamOrg:
      put_org(p, v->dt.v);
      return kHead + kOrg;
    case kFamNs:
      memcpy(p, &v->dt.v, kKxtime);
      return kHead + kKxtime;
    case kFamYm:
      put_ivym(p, v->ym.v);
      return kHead + 12;
    case kFamDt:
      put_ivdt(p, v->ds.v);
      return kHead + 24;
    case kFamRowid:
      put_rowid_be(p, v->rd.v);
      return kHead + KXRD_BIN_LEN;
    case kFamClass: {
      // The value is read through the class layout, whose string sits after the class word, not
      // where v->s would look.
      const dop_cls *c = reinterpret_cast<const dop_cls *>(v);
      kx_le_put_u32(p, c->cls);
      kx_le_put_u32(p + 4, c->str.len);
      kx_le_put_u32(p + 8, c->str.n_blanks);
      if (c->str.len) memcpy(p + 12, sbytes(&c->str), c->str.len);
      return kHead + 12 + c->str.len;
    }
    default:
      return kHead;
  }
}

udint4 dop_data_unpack(rt_env *env, rt_memobj *mo, const udbyte *in, udint4 avail, dop_data **out,
                       sdint4 *rc) {
  static const char kName[] = "dop_data_unpack";
  *out = nullptr;
  *rc = 0;
  // Reads go through this cursor, so lengths found in the input are checked against avail before
  // use. The result is the number of bytes consumed, and a failure returns 0 with *rc set and *out
  // null.
  Cursor cur{in, avail};
  const udbyte *h, *p;
  if (!cur.take(kHead, &h)) {
    *rc = DOP_EC_PACK_TRUNCATED;
    return 0;
  }
  udint2 code = kx_le_get_u16(h);
  udint4 state = kx_le_get_u32(h + 2);
  bool known = code <= NTYPE_ROWID && code != NTYPE_NONE;
  // Here *out stays null while *rc is 0, so a caller has to test *out as well as the code. A
  // header with code 50, for example, consumes 6 bytes and yields no value.
  if (!known && code != NTYPE_CLASS) return kHead;  // nothing created: the writer wrote 6
  dop_data *v = dop_null_data_create(env, mo, code);
  if (v == nullptr) {
    *rc = DOP_EC_OUT_OF_MEMORY;
    return 0;
  }
  v->state = state;
  sdint4 r = 0;
  // A BOOLEAN has its value in the state, so the header completes it.
  if (no_payload(state) || code == NTYPE_BOOLEAN) {
    *out = v;
    return kHead;
  }
  if (is_str(code) || code == NTYPE_CLASS) {
    const udbyte *w;
    udint4 cls = 0;
    if (code == NTYPE_CLASS) {
      if (!cur.take(4, &w)) goto truncated;
      cls = kx_le_get_u32(w);
    }
    if (!cur.take(8, &w)) goto truncated;
    udint4 len = kx_le_get_u32(w), blanks = kx_le_get_u32(w + 4);
    // The length is checked against the remaining bytes before put_str_data allocates, so a
    // damaged length cannot cause a huge allocation.
    if (!cur.take(len, &p)) goto truncated;
    dop_str *s = code == NTYPE_CLASS ? &reinterpret_cast<dop_cls *>(v)->str : &v->s;
    if (code == NTYPE_CLASS) {
      // A class value holds two states, its own and that of the string inside it, and both are set
      // from the single one in the header.
      reinterpret_cast<dop_cls *>(v)->cls = cls;
      s->state = state;
    }
    // Only a present string owns data (a low mark or another state is
    // copied and freed without it): its bytes are passed over.
    if (state != DOP_STATE_VALUE) return (*out = v, cur.used(in));
    r = put_str_data(env, mo, s, p, len, kName);
    if (r < 0) {
      // The value was created in this call and the caller has not seen it, so it must be freed
      // here.
      dop_data_free(env, mo, v, code);
      *rc = r;
      return 0;
    }
    s->n_blanks = blanks;
  } else if (is_i32(code)) {
    if (!cur.take(4, &p)) goto truncated;
    memcpy(&v->i.v, p, 4);
  } else if (is_i64(code)) {
    if (!cur.take(8, &p)) goto truncated;
    memcpy(&v->i8.v, p, 8);
  } else if (is_dec(code)) {
    if (!cur.take(kDecRec, &p)) goto truncated;
    xdec &x = v->dec.v;
    // The record is rebuilt field by field because the packed form lacks the alignment byte: the
    // exponent is at offset 3, the length at 5 and the digits at 6. The signed cast restores a
    // negative exponent.
    x.sign = p[0];
    x.ndigits = p[1];
    x.rscale = p[2];
    x.weight = (sdint2)kx_le_get_u16(p + 3);
    x.len = p[5];
    memcpy(x.value, p + 6, sizeof x.value);
  } else if (is_org_dt(code)) {
    if (!cur.take(kOrg, &p)) goto truncated;
    v->dt.v = get_org(p);
  } else if (is_ns_dt(code)) {
    if (!cur.take(kKxtime, &p)) goto truncated;
    memcpy(&v->dt.v, p, kKxtime);
  } else if (code == NTYPE_INTERVAL_YM) {
    if (!cur.take(12, &p)) goto truncated;
    v->ym.v = get_ivym(p);
  } else if (code == NTYPE_INTERVAL_DT) {
    if (!cur.take(24, &p)) goto truncated;
    v->ds.v = get_ivdt(p);
  } else if (code == NTYPE_ROWID) {
    if (!cur.take(KXRD_BIN_LEN, &p)) goto truncated;
    v->rd.v = get_rowid_be(p);
  }
  *out = v;
  return cur.used(in);
truncated:
  // Reached from the payload branches after the value was created, so it is released before the
  // error is returned.
  dop_data_free(env, mo, v, code);
  *rc = DOP_EC_PACK_TRUNCATED;
  return 0;
}

// ---- Plain form with the LOB's stored head ----

udint4 dop_data_size_calc_with_lob_phy_rec(const dop_data *v, udint2 code) {
  if (code != NTYPE_BLOB && code != NTYPE_TEXT) return dop_data_pack_get_len(v, code);
  if (no_payload(v->state)) return kHead;
  // Layout matches a plain string, but the length word counts the stored LOB form. In-row data of
  // 100 bytes gives 6 + 8 + 113 = 127.
  return kHead + 8 + lob_stored_size(&v->s);
}

udint4 dop_data_pack_with_lob_phy_rec(udbyte *out, const dop_data *v, udint2 code) {
  if (code != NTYPE_BLOB && code != NTYPE_TEXT) return dop_data_pack(out, nullptr, v, code);
  kx_le_put_u16(out, code);
  kx_le_put_u32(out + 2, v->state);
  if (no_payload(v->state)) return kHead;
  // The data is written before its length word because the writer's result supplies that length. A
  // value without a usable head gives n = 0, and just the header and two words go out.
  udint4 n = lob_stored_put(&v->s, out + kHead + 8);
  kx_le_put_u32(out + kHead, n);
  kx_le_put_u32(out + kHead + 4, 0);
  return kHead + 8 + n;
}

udint4 dop_data_unpack_with_lob_phy_rec(rt_env *env, rt_memobj *mo, const udbyte *in, udint4 avail,
                                        dop_data **out, sdint4 *rc) {
  *out = nullptr;
  *rc = 0;
  if (avail < kHead) {
    *rc = DOP_EC_PACK_TRUNCATED;
    return 0;
  }
  udint2 code = kx_le_get_u16(in);
  // The input is passed on whole, from its first byte, since dop_data_unpack reads the header
  // itself.
  if (code != NTYPE_BLOB && code != NTYPE_TEXT) return dop_data_unpack(env, mo, in, avail, out, rc);
  dop_data *v = dop_null_data_create(env, mo, code);
  if (v == nullptr) {
    *rc = DOP_EC_OUT_OF_MEMORY;
    return 0;
  }
  v->state = kx_le_get_u32(in + 2);
  if (no_payload(v->state)) {
    *out = v;
    return kHead;
  }
  // The subtraction cannot wrap, as avail was checked against the header size above.
  Cursor cur{in + kHead, avail - kHead};
  const udbyte *w, *p;
  udint4 len = 0;
  // Preset to the truncation error, so a refusal by either take below leaves the right code
  // without a separate branch.
  sdint4 r = DOP_EC_PACK_TRUNCATED;
  // The comma expression fetches the length between the two takes, as the second needs it. A
  // present value shorter than the 13-byte stored head is refused, and that includes the length 0
  // written for a LOB without a usable head.
  if (cur.take(8, &w) && (len = kx_le_get_u32(w), cur.take(len, &p))) {
    if (v->state != DOP_STATE_VALUE)
      r = 0;  // no data but for a present value, as in the plain reader
    else
      r = len < kLobMinHead ? DOP_EC_TOO_LONG_STRING
                            : nstr_lob_assign_const_ex(env, mo, &v->s, len, p);
  }
  if (r < 0) {
    dop_data_free(env, mo, v, code);
    *rc = r;
    return 0;
  }
  *rc = r;
  *out = v;
  return kHead + 8 + len;
}

// ---- Simple form ----

udint4 dop_data_size_calc_simple(const dop_data *v, udint2 code) {
  // The form holds neither the type code nor the exact state: whatever is not a present value
  // shrinks to the 2-byte null mark. The reader must be told the code.
  if (v->state != DOP_STATE_VALUE) return 2;
  if (code <= NTYPE_VARCHAR2) return v->s.len + 4;
  // For VARCHAR the blanks are written out, while the codes below it keep a count in a second
  // word. "ab" with 3 blanks takes 2 + 3 + 2 = 7 bytes here and 2 + 4 = 6 there.
  if (code == NTYPE_VARCHAR) return v->s.len + v->s.n_blanks + 2;
  if (code == NTYPE_BIT || code == NTYPE_TINYINT) return 3;
  if (code == NTYPE_SMALLINT) return 4;
  if (code == NTYPE_INT || code == NTYPE_REAL) return 6;
  if (is_i64(code)) return 10;
  if (is_dec(code)) return dec_stored_len(&v->dec.v) + 2;
  if (is_dt(code)) return dt_field_len(code) + 2;
  if (code == NTYPE_BINARY || code == NTYPE_VARBINARY) return v->s.len + 2;
  if (code == NTYPE_INTERVAL_YM) return 14;
  if (code == NTYPE_INTERVAL_DT) return 26;
  if (code == NTYPE_ROWID) return 14;
  return 0;  // no form: nothing is written
}

udint4 dop_data_pack_simple(rt_env *env, udbyte *out, const dop_data *v, udint2 code) {
  if (v->state != DOP_STATE_VALUE) {
    // The mark stands where the length would be, which is how the reader tells a null from a
    // value.
    kx_le_put_u16(out, DOP_PACK_SIMPLE_NULL);
    return 2;
  }
  udbyte *p = out + 2;
  if (code <= NTYPE_VARCHAR2) {
    kx_le_put_u16(out, (udint2)v->s.len);
    kx_le_put_u16(out + 2, (udint2)v->s.n_blanks);
    if (v->s.len) memcpy(out + 4, sbytes(&v->s), v->s.len);
    return v->s.len + 4;
  }
  if (code == NTYPE_VARCHAR) {
    kx_le_put_u16(out, (udint2)(v->s.len + v->s.n_blanks));
    if (v->s.len) memcpy(p, sbytes(&v->s), v->s.len);
    // The blanks become ordinary data, so this value reads back with a greater length and a blank
    // count of 0.
    memset(p + v->s.len, ' ', v->s.n_blanks);
    return v->s.len + v->s.n_blanks + 2;
  }
  udint4 n = dop_data_size_calc_simple(v, code);
  if (n == 0) return 0;
  // The length word does not count its own two bytes.
  kx_le_put_u16(out, (udint2)(n - 2));
  if (code == NTYPE_BIT || code == NTYPE_TINYINT) {
    p[0] = (udbyte)v->i.v;
  } else if (code == NTYPE_SMALLINT) {
    kx_le_put_u16(p, (udint2)v->i.v);
  } else if (code == NTYPE_INT || code == NTYPE_REAL) {
    memcpy(p, &v->i.v, 4);
  } else if (is_i64(code)) {
    memcpy(p, &v->i8.v, 8);
  } else if (is_dec(code)) {
    udint2 k = 0;
    // The length returned in k is not needed, because n came from dec_stored_len, which has to
    // agree with what this call writes.
    xdec_write_to_rec(env, &v->dec.v, p, &k);
  } else if (is_dt(code)) {
    dt_field_put(code, v->dt.v, p);
  } else if (code == NTYPE_BINARY || code == NTYPE_VARBINARY) {
    if (v->s.len) memcpy(p, sbytes(&v->s), v->s.len);
  } else if (code == NTYPE_INTERVAL_YM) {
    kx_interval_ym_write_to_rec(&v->ym.v, p);
  } else if (code == NTYPE_INTERVAL_DT) {
    kx_interval_dt_write_to_rec(&v->ds.v, p);
  } else if (code == NTYPE_ROWID) {
    put_rowid_be(p, v->rd.v);
  }
  return n;
}

udint4 dop_data_unpack_simple(rt_env *env, rt_memobj *mo, const udbyte *in, udint4 avail,
                              udint2 code, dop_data *v, sdint4 *rc) {
  static const char kName[] = "dop_data_unpack_simple";
  *rc = 0;
  Cursor cur{in, avail};
  const udbyte *w, *p;

  bool has_form = code <= NTYPE_ROWID && code != NTYPE_NONE && code != NTYPE_BLOB &&
                  code != NTYPE_BOOLEAN && code != NTYPE_TEXT;
  // Tested before has_form, because the writer puts out the mark for a value that is not present
  // whatever its code, including codes without a simple form.
  if (avail >= 2 && kx_le_get_u16(in) == DOP_PACK_SIMPLE_NULL) {
    v->state = DOP_STATE_NULL;
    if (is_str(code)) v->s.len = v->s.n_blanks = 0;
    return 2;
  }
  // Has to be set before the fixed forms are checked: dop_data_size_calc_simple answers 2 for
  // another state, and the expected length would come out as 0.
  v->state = DOP_STATE_VALUE;
  if (!has_form) return 0;  // a value in state 1 of such a code wrote nothing
  if (!cur.take(2, &w)) {
    *rc = DOP_EC_PACK_TRUNCATED;
    return 0;
  }
  udint4 len = kx_le_get_u16(w);
  udint4 blanks = 0;
  if (code <= NTYPE_VARCHAR2) {
    // The blanks word exists only for the codes up to VARCHAR2, as in the writer; for VARCHAR the
    // count stays 0.
    if (!cur.take(2, &w)) goto truncated;
    blanks = kx_le_get_u16(w);
  }
  if (!cur.take(len, &p)) goto truncated;
  if (is_str(code)) {
    sdint4 r = put_str_data(env, mo, &v->s, p, len, kName);
    if (r < 0) {
      // No data was stored, so the value is turned to null and is not left looking like a present
      // string.
      v->state = DOP_STATE_NULL;
      *rc = r;
      return 0;
    }
    v->s.n_blanks = blanks;
    return cur.used(in);
  }
  // Fixed forms: the length must be the form's own.
  if (is_dec(code)) {
    // A length outside the stored form is refused here: the decimal
    // reader would end the process on it under DATA_VALIDATE 2.
    if (len == 0 || len > XDEC_MAX_REC_LEN) {
      *rc = XDEC_RC_PREC_LENGTH;
      return 0;
    }
    sdint4 r = xdec_move_from_nrec(env, &v->dec.v, p, (sdint4)len);
    if (r < 0) {
      *rc = r;
      return 0;
    }
    return cur.used(in);
  }
  {
    // For these codes the size depends on the code and state alone, so the caller's old contents
    // of v do not matter. An INT gives 6 - 2 = 4. A length that is too long is reported as
    // truncation just like a short one.
    udint4 want = dop_data_size_calc_simple(v, code) - 2;
    if (len != want) goto truncated;
  }
  if (code == NTYPE_BIT || code == NTYPE_TINYINT) {
    // The signed cast widens the single byte with its sign: 0xFF reads as -1, not 255.
    v->i.v = (sdbyte)p[0];
  } else if (code == NTYPE_SMALLINT) {
    v->i.v = kx_le_get_i16(p);
  } else if (code == NTYPE_INT || code == NTYPE_REAL) {
    memcpy(&v->i.v, p, 4);
  } else if (is_i64(code)) {
    memcpy(&v->i8.v, p, 8);
  } else if (is_dt(code)) {
    v->dt.v = dt_field_get(code, p);
  } else if (code == NTYPE_INTERVAL_YM) {
    v->ym.v = kx_interval_ym_read_from_rec(p);
  } else if (code == NTYPE_INTERVAL_DT) {
    kx_interval_dt_read_from_rec(&v->ds.v, p);
  } else if (code == NTYPE_ROWID) {
    v->rd.v = get_rowid_be(p);
  }
  return cur.used(in);
truncated:
  *rc = DOP_EC_PACK_TRUNCATED;
  return 0;
}

// ---- Log form ----

udint4 dop_data_size_calc_for_rlog2(const dop_data *v, udint2 code) {
  // The 1 is the tag byte, which every value has. Strings add a 2-byte length and decimals a
  // 1-byte length; the other types have no length of their own.
  if (no_payload(v->state)) return 1;
  if (code <= NTYPE_VARCHAR2 || code == NTYPE_BINARY || code == NTYPE_VARBINARY)
    return v->s.len + 3;
  if (code == NTYPE_VARCHAR) return v->s.len + v->s.n_blanks + 3;
  if (code == NTYPE_BIT || code == NTYPE_TINYINT) return 2;
  if (code == NTYPE_SMALLINT) return 3;
  if (code == NTYPE_INT || code == NTYPE_REAL) return 5;
  if (is_i64(code)) return 9;
  if (is_dec(code)) return dec_stored_len(&v->dec.v) + 2;
  // A LOB without a usable head has a stored size of 0, so it is logged as the tag alone.
  if (code == NTYPE_BLOB || code == NTYPE_TEXT) return lob_stored_size(&v->s) + 1;
  if (is_org_dt(code)) return 1 + kOrg;
  if (code == NTYPE_INTERVAL_YM) return 13;
  if (code == NTYPE_INTERVAL_DT) return 25;
  if (is_ns_dt(code)) return 1 + kKxtime;
  if (code == NTYPE_ROWID) return 13;
  return 1;
}

udint4 dop_data_pack_for_rlog2(rt_env *env, udbyte *out, const dop_data *v, udint2 code) {
  // Bit 7 is the low bit of the state and the low seven bits are the type code. A DATE, code 14,
  // whose state has that bit set gives 0x80 + 0x0E = 0x8E.
  out[0] = (udbyte)(((v->state & 1u) << 7) | (packed_code(code) & 0x7F));
  udbyte *p = out + 1;
  udint4 n = dop_data_size_calc_for_rlog2(v, code);
  // A size of 1 covers both values without payload and types without a log form, so the branches
  // below can assume there is something to write.
  if (n == 1) return 1;
  if (code <= NTYPE_VARCHAR2 || code == NTYPE_BINARY || code == NTYPE_VARBINARY) {
    kx_le_put_u16(p, (udint2)v->s.len);
    if (v->s.len) memcpy(p + 2, sbytes(&v->s), v->s.len);
  } else if (code == NTYPE_VARCHAR) {
    kx_le_put_u16(p, (udint2)(v->s.len + v->s.n_blanks));
    if (v->s.len) memcpy(p + 2, sbytes(&v->s), v->s.len);
    memset(p + 2 + v->s.len, ' ', v->s.n_blanks);
  } else if (code == NTYPE_BIT || code == NTYPE_TINYINT) {
    p[0] = (udbyte)v->i.v;
  } else if (code == NTYPE_SMALLINT) {
    kx_le_put_u16(p, (udint2)v->i.v);
  } else if (code == NTYPE_INT || code == NTYPE_REAL) {
    memcpy(p, &v->i.v, 4);
  } else if (is_i64(code)) {
    memcpy(p, &v->i8.v, 8);
  } else if (is_dec(code)) {
    udint2 k = 0;
    // The digits go in one byte further on, leaving room for the length, which is known only after
    // the call.
    xdec_write_to_rec(env, &v->dec.v, p + 1, &k);
    p[0] = (udbyte)k;
  } else if (code == NTYPE_BLOB || code == NTYPE_TEXT) {
    lob_stored_put(&v->s, p);
  } else if (is_org_dt(code)) {
    put_org(p, v->dt.v);
  } else if (code == NTYPE_INTERVAL_YM) {
    put_ivym(p, v->ym.v);
  } else if (code == NTYPE_INTERVAL_DT) {
    put_ivdt(p, v->ds.v);
  } else if (is_ns_dt(code)) {
    memcpy(p, &v->dt.v, kKxtime);
  } else if (code == NTYPE_ROWID) {
    put_rowid_be(p, v->rd.v);
  }
  return n;
}

// Packs a type description in one byte: the type in the low bits, bit6 in bit 6 and the low bit of
// *flag in bit 7. Type 14 with both set gives 14 + 64 + 128 = 206. A type of 64 or more would run
// into bit 6. CHAR and BINARY add their length in two bytes.
udint4 dop_ntype_pack_for_rlog2(udbyte *out, const udbyte *flag, const ntype *t, sdint4 bit6) {
  udbyte b = (udbyte)(t->type | ((bit6 & 1) << 6));
  if (flag != nullptr) b |= (udbyte)(*flag << 7);
  out[0] = b;
  if (t->type == NTYPE_CHAR || t->type == NTYPE_BINARY) {
    kx_le_put_u16(out + 1, t->len);
    return 3;
  }
  return 1;
}

// ---- Bind-history form ----

udint4 dop_data_pack_calc_size_for_bp(const dop_data *v, udint2 code) {
  // The 2 bytes hold the blank count, not the length. This form records neither its type nor its
  // size, so the caller has to keep both for dop_data_unpack_for_bp. The state is not consulted
  // either, which leaves nulls to the caller.
  if (code <= NTYPE_VARCHAR || code == DOP_BP_TEXT) return (udint2)(v->s.len + 2);
  if (is_i32(code) || code == NTYPE_BOOLEAN) return 4;
  if (is_i64(code)) return 8;
  if (is_dec(code))
    return v->dec.v.len > 21 || v->dec.v.len == 0 ? dec_stored_len(&xdec_zero) : v->dec.v.len;
  if (is_dt(code)) return dt_field_len(code);
  if (code == NTYPE_BINARY || code == NTYPE_VARBINARY) return (udint2)v->s.len;
  if (code == NTYPE_ROWID) return KXRD_BIN_LEN;
  if (code >= DOP_BP_IVDT_FIRST && code <= DOP_BP_IVDT_LAST) return 24;
  if (code >= DOP_BP_IVYM_FIRST && code <= DOP_BP_IVYM_LAST) return 12;
  return 0;
}

udint4 dop_data_pack_for_bp(udbyte *out, const dop_data *v, udint2 code) {
  udint4 n = dop_data_pack_calc_size_for_bp(v, code);
  if (n == 0) return 0;
  if (code <= NTYPE_VARCHAR || code == DOP_BP_TEXT) {
    kx_le_put_u16(out, (udint2)v->s.n_blanks);
    if (n > 2) memcpy(out + 2, sbytes(&v->s), n - 2);
  } else if (code == NTYPE_BOOLEAN) {
    // A BOOLEAN is its state, so that word is what gets stored.
    kx_le_put_u32(out, v->state);
  } else if (is_i32(code)) {
    memcpy(out, &v->i.v, 4);
  } else if (is_i64(code)) {
    memcpy(out, &v->i8.v, 8);
  } else if (is_dec(code)) {
    // Makes the same replacement by zero as the size function, so that n matches the digits
    // copied.
    const xdec &x = v->dec.v.len > 21 || v->dec.v.len == 0 ? xdec_zero : v->dec.v;
    memcpy(out, x.value, n);
  } else if (is_dt(code)) {
    dt_field_put(code, v->dt.v, out);
  } else if (code == NTYPE_BINARY || code == NTYPE_VARBINARY) {
    memcpy(out, sbytes(&v->s), n);
  } else if (code == NTYPE_ROWID) {
    put_rowid_be(out, v->rd.v);
  } else if (code <= DOP_BP_IVDT_LAST) {
    // With n not 0, the code must be in one of the two interval ranges by now, so one comparison
    // tells them apart.
    put_ivdt(out, v->ds.v);
  } else {
    put_ivym(out, v->ym.v);
  }
  return n;
}

// Writes an abbreviation of exactly n bytes: the start of the value, three dots and its end, after
// the blank count for character types. It returns 0 when the type has no such form or n is too
// small for the fixed parts.
udint4 dop_data_pack_tail_for_bp(udbyte *out, const dop_data *v, udint2 code, udint4 n) {
  bool text = code <= NTYPE_VARCHAR;
  if (!text && code != NTYPE_BINARY && code != NTYPE_VARBINARY) return 0;
  udint4 prefix = text ? 2 : 0;
  if (n < 3 + prefix) return 0;
  udint4 body = n - 3 - prefix;
  if (body > v->s.len) return 0;  // the value is shorter than the abbreviation
  // The end gets the odd byte. For a 100-byte VARCHAR and n = 20, body is 20 - 3 - 2 = 15, so
  // bytes 0 to 6 and 92 to 99 are kept: 2 + 7 + 3 + 8 = 20.
  udint4 h = body / 2, t = body - h;
  const udbyte *d = sbytes(&v->s);
  udbyte *p = out;
  if (text) {
    kx_le_put_u16(p, (udint2)v->s.n_blanks);
    p += 2;
  }
  memcpy(p, d, h);
  memcpy(p + h, "...", 3);
  memcpy(p + h + 3, d + v->s.len - t, t);
  return n;
}

}  // extern "C"

namespace {

// Copies a text of n bytes into the caller's buffer with its NUL.
sdint4 put_text(const char *src, udint4 n, char *text, udint4 cap, udint4 *text_len) {
  // The sum is 64-bit so that n + 1 cannot wrap to 0. Five characters need a cap of 6, and the
  // reported length leaves out the NUL.
  if ((udint8)n + 1 > cap) return DOP_EC_CAST_STRING;
  memcpy(text, src, n);
  text[n] = '\0';
  *text_len = n;
  return 0;
}

// Turns bind-history bytes into text and returns a negative code for bytes that do not fit the
// type. It pushes no error itself, leaving that to dop_data_unpack_for_bp, so the failure is
// reported once and under that name.
sdint4 bp_text(rt_env *env, const udbyte *in, udint2 code, udint4 len, char *text, udint4 cap,
               udint4 *text_len, udint4 *n_blanks) {
  char buf[160];
  if (code <= NTYPE_VARCHAR || code == DOP_BP_TEXT) {
    // Two bytes are just the blank count, so at least one character is required and an empty
    // string is refused.
    if (len < 3) return DOP_EC_CAST_STRING;
    *n_blanks = kx_le_get_u16(in);
    return put_text(reinterpret_cast<const char *>(in + 2), len - 2, text, cap, text_len);
  }
  if (code == NTYPE_BIT || code == NTYPE_TINYINT || code == NTYPE_SMALLINT || code == NTYPE_INT ||
      code == NTYPE_BOOLEAN) {
    if (len != 4) return DOP_EC_INVALID_NUMBER;
    // Four bytes are stored for each of these types, but a SMALLINT is taken from the low two,
    // which come first in little-endian order.
    sdint8 x = code == NTYPE_SMALLINT ? (sdint8)kx_le_get_i16(in) : (sdint8)kx_le_get_i32(in);
    sdint4 rc = code == NTYPE_SMALLINT  ? ntype_is_sint_overflow(x)
                : code == NTYPE_INT     ? 0
                : code == NTYPE_BOOLEAN ? (x > 1 ? NTYPE_EC_DATA_OVERFLOW : 0)
                                        : ntype_is_tint_overflow(x);
    if (rc < 0) return rc;
    int n = snprintf(buf, sizeof buf, "%" PRId64, (int64_t)x);
    return put_text(buf, (udint4)n, text, cap, text_len);
  }
  if (code == NTYPE_BIGINT) {
    if (len != 8) return DOP_EC_INVALID_NUMBER;
    int n = snprintf(buf, sizeof buf, "%" PRId64, (int64_t)kx_le_get_i64(in));
    return put_text(buf, (udint4)n, text, cap, text_len);
  }
  if (is_dec(code)) {
    if (len > 22 || len == 0) return DOP_EC_CAST_STRING;
    // The digits are checked before they are decoded, and the length before both, because the
    // decoder works on bytes that have passed these tests.
    sdint4 rc = xdec_validate(in, (sdint4)len);
    if (rc < 0) return rc;
    if (len > XDEC_MAX_REC_LEN) return XDEC_RC_PREC_LENGTH;  // never to the halting reader
    xdec x;
    rc = xdec_move_from_nrec(env, &x, in, (sdint4)len);
    if (rc < 0) return rc;
    sdint4 n = 0;
    rc = xdec_to_char_with_zero(env, &x, buf, 128, 0, 0, '.', &n);
    if (rc < 0) return rc;
    return put_text(buf, (udint4)n, text, cap, text_len);
  }
  if (code == NTYPE_REAL || code == NTYPE_DOUBLE) {
    double d;
    if (code == NTYPE_REAL) {
      if (len != 4) return DOP_EC_INVALID_NUMBER;
      float f;
      memcpy(&f, in, 4);
      d = f;
      // The range is tested after widening to double, against the limits of REAL, not those of
      // DOUBLE.
      if (ntype_is_float_overflow(d) < 0) return NTYPE_EC_DATA_OVERFLOW;
    } else {
      if (len != 8) return DOP_EC_INVALID_NUMBER;
      memcpy(&d, in, 8);
      if (ntype_is_double_overflow(d) < 0) return NTYPE_EC_DATA_OVERFLOW;
    }
    sdint4 n = kx_dou2char(code == NTYPE_DOUBLE, buf, d);
    if (n < 0) return n;
    return put_text(buf, (udint4)strlen(buf), text, cap, text_len);
  }
  if (is_dt(code)) {
    // The validators and converters below receive a pointer without a length, so this test is what
    // keeps them inside the input.
    if (len != dt_field_len(code)) return DOP_EC_INVALID_DATETIME;
    sdint4 rc;
    char dt[KXTIME_CHAR_BUF_LEN + 16];
    // Starts as an empty text, so the strlen below finds a terminator even if a converter writes
    // nothing.
    dt[0] = '\0';
    switch (code) {
      case NTYPE_DATE:
        if (kxdt_date_validate(env, in) < 0) return DOP_EC_INVALID_DATETIME;
        rc = kx_date_to_char(env, in, dt);
        break;
      case NTYPE_TIME:
        if (kxdt_time_validate(in) < 0) return DOP_EC_INVALID_DATETIME;
        rc = kx_time_to_char(in, dt);
        break;
      case NTYPE_DATETIME:
        if (kxdt_datetime_validate(env, in) < 0) return DOP_EC_INVALID_DATETIME;
        rc = kxdt_to_char(env, in, dt, 0);
        break;
      case NTYPE_DATETIME2:
        if (kxdt2_datetime_validate(env, in) < 0) return DOP_EC_INVALID_DATETIME;
        rc = kxdt2_to_char(env, in, dt, 0);
        break;
      default: {
        // The zoned forms: decoded, the zone checked, written in full.
        kxtime v = dt_field_get(code, in);
        if (kxtime_datetime_validate(env, v) < 0 || kxtime_tz_validate(v.tz) < 0)
          return DOP_EC_INVALID_DATETIME;
        rc = kxtime_to_char(env, v, code, -1, dt);
      }
    }
    // A failed conversion gets a different code from the malformed bytes refused above, which
    // tells the two stages apart.
    if (rc < 0) return DOP_EC_INVALID_DATE;
    return put_text(dt, (udint4)strlen(dt), text, cap, text_len);
  }
  if (code == NTYPE_BINARY || code == NTYPE_VARBINARY) {
    if (len == 0) return DOP_EC_CAST_STRING;
    // nbin_to_char writes straight into the caller's buffer and is given no capacity, so the room
    // is checked first: a 2-character prefix, two digits a byte and the NUL. Four bytes need a cap
    // of 11 and give a text length of 10.
    if ((udint8)2 * len + 3 > cap) return DOP_EC_CAST_STRING;
    nbin_to_char(in, (sdint4)len, text);
    *text_len = 2 + 2 * len;
    return 0;
  }
  if (code == NTYPE_ROWID) {
    if (len != KXRD_BIN_LEN) return DOP_EC_INVALID_ROWID;
    kxrd rd = get_rowid_be(in);
    sdint4 n = kxrd_base64_from_kxrd(&rd, buf, KXRD_TEXT_LEN + 1);
    if (n != KXRD_TEXT_LEN) return DOP_EC_INVALID_ROWID;
    return put_text(buf, (udint4)n, text, cap, text_len);
  }
  // The two interval ranges are treated as one span, with the day-time codes first, and dt picks
  // the half.
  if (code >= DOP_BP_IVDT_FIRST && code <= DOP_BP_IVYM_LAST) {
    bool dt = code <= DOP_BP_IVDT_LAST;
    if (len != (dt ? 24u : 12u)) return DOP_EC_INVALID_INTERVAL;
    char iv[KX_INTERVAL_CHAR_BUF_LEN];
    iv[0] = '\0';
    sdint4 r;
    if (dt) {
      interval_dt v = get_ivdt(in);
      // The bits above the low byte of the type hold the qualifier. Values up to NTYPE_IV_MONTH
      // belong to year-month intervals, so a stored type of the wrong family is refused before it
      // is formatted.
      udint4 q = v.type >> 8;
      if (q <= NTYPE_IV_MONTH || interval_dt_validate(&v, (udint2)v.type) < 0)
        return DOP_EC_INVALID_INTERVAL;
      r = kx_interval_dt_to_char(&v, iv, v.type);
    } else {
      interval_ym v = get_ivym(in);
      udint4 q = v.type >> 8;
      if (q > NTYPE_IV_MONTH || interval_ym_validate(&v, (udint2)v.type) < 0)
        return DOP_EC_INVALID_INTERVAL;
      r = kx_interval_ym_to_char(&v, iv, v.type);
    }
    // An interval text has at least one character, so a result of 0 counts as a failure as well.
    if (r <= 0) return DOP_EC_INVALID_INTERVAL;
    return put_text(iv, (udint4)strlen(iv), text, cap, text_len);
  }
  *text_len = 0;
  // Other codes succeed with a text length of 0, and the text buffer is left untouched, without a
  // NUL.
  return 0;
}

}  // namespace

extern "C" {

sdint4 dop_data_unpack_for_bp(rt_env *env, void *, const udbyte *in, udint2 code, udint4 len,
                              char *text, udint4 cap, udint4 *text_len, udint4 *n_blanks) {
  *text_len = 0;
  *n_blanks = 0;
  // A null input is not an error: the lengths stay 0 and the text buffer is not written, so a
  // caller must go by *text_len.
  if (in == nullptr) return 0;
  sdint4 rc = bp_text(env, in, code, len, text, cap, text_len, n_blanks);
  if (rc < 0) return push(env, rc, "dop_data_unpack_for_bp");
  return rc;
}

// ---- Intermediate form ----

sdint4 dop_to_imd(rt_env *env, rt_memobj *mo, const dop_data *v, udint2 code, void *out) {
  // What out must point to depends on the code: a dop_str, an nblob_obj or the bare value. For the
  // bare values the state is not carried over, so the caller has to remember a null itself. A code
  // with no branch here leaves out unchanged and returns 0.
  sdint4 rc = 0;
  if (is_str(code)) {
    rc = nstr_assign(env, mo, static_cast<dop_str *>(out), &v->s);
  } else if (code == NTYPE_CLASS) {
    rc = nblob_obj_assign(env, mo, static_cast<nblob_obj *>(out),
                          reinterpret_cast<const nblob_obj *>(v));
  } else if (is_i32(code)) {
    memcpy(out, &v->i.v, 4);
  } else if (is_i64(code)) {
    memcpy(out, &v->i8.v, 8);
  } else if (is_dec(code)) {
    memcpy(out, &v->dec.v, sizeof(xdec));
  } else if (is_dt(code)) {
    memcpy(out, &v->dt.v, sizeof(kxtime));
  } else if (code == NTYPE_INTERVAL_YM) {
    memcpy(out, &v->ym.v, 12);
  } else if (code == NTYPE_INTERVAL_DT) {
    memcpy(out, &v->ds.v, 24);
  } else if (code == NTYPE_ROWID) {
    memcpy(out, &v->rd.v, sizeof(kxrd));
  }
  return rc < 0 ? push(env, rc, "dop_to_imd") : 0;
}

}  // extern "C"

namespace {

// The line is a fixed number given by the caller, so it names the place in the log and does not
// follow edits to the source.
sdint4 internal_error(rt_env *env, const char *fn, int line) {
  elog_report_ex(4, "EC_INTERNAL_ERR_DURING_EXEC raise at %s:%d", fn, line);
  return push(env, DOP_EC_INTERNAL, fn);
}

}  // namespace

extern "C" {

sdint4 dop_from_imd(rt_env *env, rt_memobj *mo, dop_data *v, udint2 code, const void *imd) {
  // The intermediate form of a bare value has no state, so presence is assumed here; nulls go
  // through dop_null_from_imd instead.
  v->state = DOP_STATE_VALUE;
  // Errors of the string and class copies are returned without a push, unlike in dop_to_imd.
  if (is_str(code)) return nstr_assign(env, mo, &v->s, static_cast<const dop_str *>(imd));
  if (code == NTYPE_CLASS)
    return nblob_obj_assign(env, mo, reinterpret_cast<nblob_obj *>(v),
                            static_cast<const nblob_obj *>(imd));
  if (is_i32(code)) {
    memcpy(&v->i.v, imd, 4);
  } else if (is_i64(code)) {
    memcpy(&v->i8.v, imd, 8);
  } else if (is_dec(code)) {
    memcpy(&v->dec.v, imd, sizeof(xdec));
  } else if (is_dt(code)) {
    memcpy(&v->dt.v, imd, sizeof(kxtime));
  } else if (code == NTYPE_INTERVAL_YM) {
    memcpy(&v->ym.v, imd, 12);
  } else if (code == NTYPE_INTERVAL_DT) {
    memcpy(&v->ds.v, imd, 24);
  } else if (code == NTYPE_ROWID) {
    memcpy(&v->rd.v, imd, sizeof(kxrd));
  } else {
    // BOOLEAN ends here too, as the intermediate form has no branch for it.
    return internal_error(env, "dop_from_imd", 10933);
  }
  return 0;
}

sdint4 dop_null_from_imd(rt_env *env, rt_memobj *mo, dop_data *v, udint2 code) {
  v->state = DOP_STATE_NULL;
  if (is_str(code)) {
    v->s.len = v->s.n_blanks = 0;
    // The string is pointed back at its own buffer with no owner, so a later free finds no block.
    // A block it held before is not released here, so the caller must have done that.
    v->s.data = v->s.inl;
    v->s.owner = nullptr;
  } else if (code == NTYPE_CLASS) {
    dop_cls *c = reinterpret_cast<dop_cls *>(v);
    // The inner string carries its own state, which has to become null along with the outer one.
    c->str.state = DOP_STATE_NULL;
    c->str.len = c->str.n_blanks = 0;
    c->str.data = c->str.inl;
    c->str.owner = nullptr;
  } else if (code == NTYPE_ROWID) {
    // The rowid is also given the undefined value, so its content is defined even when read
    // without looking at the state.
    v->rd.v = kxrd_undef_create();
  } else if (!(code == NTYPE_BIT || (code >= NTYPE_TINYINT && code <= NTYPE_DOUBLE) ||
               (code >= NTYPE_DATE && code <= NTYPE_DATETIME) ||
               (code >= NTYPE_INTERVAL_YM && code <= NTYPE_DATETIME2_TZ))) {
    // The condition above lists the types for which setting the state is enough. Codes outside it,
    // BOOLEAN among them, are an internal error, though the state is already null by then.
    return internal_error(env, "dop_null_from_imd", 11002);
  }
  return 0;
}

}  // extern "C"
