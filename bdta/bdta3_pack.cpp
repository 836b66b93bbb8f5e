// Packet writers: size estimates, the value writers per encoding, the plain
// and extended forms, and the auto form with its per-stream cache.
#include "bdta/bdta3_pack.h"

#include <cstddef>
#include <cstring>

#include "base/kx_le.h"
#include "bdta/bdta3_pkt_impl.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "pub/cpr.h"

// Turns a range of batch rows into a little-endian packet: a head with counts, lengths and flags,
// then the type codes, then per column its null information and its values. The estimate comes
// first, either sizing the allocation or being held against the caller's capacity, because the
// value writers do no bounds checks of their own. The body is built straight in the output or in a
// work buffer that is then compressed, and the head is filled in last. The writers advance one
// shared position, so a change to a value's width must be matched in value_bytes. The auto form
// also learns from earlier packets, so one stream must keep passing the same cache.
#define BDTA3_FILE "dta/bdta3"
// Expands to two arguments, file and line, so an allocation is labelled with the place that made
// it.
#define BDTA3_FL BDTA3_FILE, __LINE__

using namespace bdta3_pkt;

// The decimal writers step through raw column bytes by sizeof(xdec) and read len and value through
// the struct, so a layout change has to stop the build rather than shift every record.
static_assert(offsetof(xdec, weight) == 4 && offsetof(xdec, len) == 6 &&
              offsetof(xdec, value) == 7 && sizeof(xdec) == 30);

namespace {

inline const udbyte *vals(const bdta3_coldata *cd) {
  return static_cast<const udbyte *>(cd->values);
}

// Batch row of packet row i: through the selection array, then the
// column's row selector.
inline udint4 row_of(const bdta3_col *slot, const udint4 *sel, udint4 start, udint4 i) {
  // With start 2 and i 1, k is 3; if sel[3] is 7 and row_sel[7] is 4, the batch row is 4. The
  // order matters: sel is indexed by packet position, row_sel by what sel yields.
  udint4 k = start + i;
  udint4 r = sel ? sel[k] : k;
  return slot->row_sel ? slot->row_sel[r] : r;
}

// Calls w(row) for each packet row that carries a value: every row when the
// column's all_not_null is set, else those of nonzero state.
template <typename W>
inline void each_value(const bdta3_col *slot, const udint4 *sel, udint4 start, udint4 n, W w) {
  // The estimate and the writers both walk rows through here, so they agree on which rows carry a
  // value. When all_not_null is set the states do not decide, and a value goes out even for a row
  // of state 0.
  const udbyte *st = slot->coldata->states;
  bool all = slot->all_not_null != 0;
  // Without either selection array the packet rows are the batch rows start to start + n - 1, so
  // the lookup per row is skipped.
  if (sel == nullptr && slot->row_sel == nullptr) {
    for (udint4 r = start; r < start + n; r++)
      if (all || st[r]) w(r);
    return;
  }
  for (udint4 i = 0; i < n; i++) {
    udint4 r = row_of(slot, sel, start, i);
    if (all || st[r]) w(r);
  }
}

// Fixed-size values whose packed bytes are the element's first `size` bytes.
// A column whose rows all carry a value and that has no selection is one
// block copy.
inline void pack_fixed(udbyte *dst, udint4 *pos, const bdta3_col *slot, const udint4 *sel,
                       udint4 start, udint4 n, udint4 elem, udint4 size) {
  const udbyte *v = vals(slot->coldata);
  udbyte *out = dst + *pos;
  // The block copy needs all four conditions: a null row would have to be left out, a selection
  // would break the adjacency of rows, and a differing element size would copy bytes that do not
  // belong in the packet.
  if (elem == size && slot->all_not_null && sel == nullptr && slot->row_sel == nullptr) {
    memcpy(out, v + (size_t)start * elem, (size_t)n * elem);
    *pos += n * elem;
    return;
  }
  // Null rows leave no gap, so out moves only for rows that are written and the final position is
  // taken from it.
  each_value(slot, sel, start, n, [&](udint4 r) {
    memcpy(out, v + (size_t)r * elem, size);
    out += size;
  });
  *pos = (udint4)(out - dst);
}

// Brings a length outside 1 to XDEC_MAX_REC_LEN to 1. The estimate and the extended decimal writer
// both use it, so a record with length 0 counts and is written as 4 + 1 bytes.
inline udint4 dec_stored_len(const xdec *x) {
  return x->len >= 1 && x->len <= XDEC_MAX_REC_LEN ? x->len : 1;
}

// Value bytes of a column in the estimate.
sdint8 value_bytes(const bdta3_col *slot, udint2 type, const udint4 *sel, udint4 start, udint4 n,
                   sdint4 ext, sdint4 rowid_form, bool site) {
  // Matches bdta3_pack_coldata, which writes no values for a column without a value array.
  if (slot->coldata == nullptr || slot->coldata->values == nullptr) return 0;
  sdint8 nn = n;
  // Fixed-size kinds are charged for all n rows, nulls included, which gives an upper bound
  // without reading the states. Strings and extended decimals vary in size, so their rows are
  // walked and summed.
  switch (kind_of(type)) {
    case K_INT:
    case K_FLOAT:
      return 4 * nn;
    case K_INT64:
    case K_DOUBLE:
      return 8 * nn;
    case K_DEC: {
      // The plain and site forms use a fixed width per decimal; only the extended form stores a
      // length and that many bytes.
      if (!ext || site) return (sdint8)kDecPlain * nn;
      const auto *x = reinterpret_cast<const xdec *>(vals(slot->coldata));
      sdint8 sum = 0;
      each_value(slot, sel, start, n, [&](udint4 r) { sum += 4 + dec_stored_len(&x[r]); });
      return sum;
    }
    case K_DATE12:
      return (site ? 13 : 12) * nn;
    case K_DATE13:
      return 13 * nn;
    case K_IVYM:
      return 12 * nn;
    case K_IVDT:
    case K_MVCC:
      return 24 * nn;
    case K_ROWID:
      // Anything but form 1 is an 8-byte integer, as in bdta3_pack_coldata_rowid_single. A caller
      // that does not yet know the form passes 1 to get the larger figure.
      return (site || rowid_form == 1 ? 12 : 8) * nn;
    case K_BTP:
      return 6 * nn;
    case K_STR:
    case K_BIN: {
      const auto *c = static_cast<const colstr *>(slot->coldata->values);
      sdint8 sum = 0;
      // Two 4-byte words, the blank count and the length, precede the string bytes.
      each_value(slot, sel, start, n, [&](udint4 r) { sum += 8 + (sdint8)c[r].len; });
      return sum;
    }
    case K_NONE:
      break;
  }
  return 0;
}

// Recognises an integer column by the accessor table its data points to, not by its type code.
inline bool is_int_accessor(const bdta3_coldata *cd) {
  return cd && (cd->funs == &g_coldata_funs[BDTA3_FAM_INT] ||
                cd->funs == &g_coldata_funs[BDTA3_FAM_INT64]);
}

sdint4 hook_rowid_form(rt_env *env) {
  auto f = reinterpret_cast<bdta3_rowid_form_fn>(global_dta_hook.slot[BDTA3_HOOK_ROWID_FORM]);
  // Without a host answer rowids keep their own 12 bytes.
  return f ? f(env) : 1;
}

// Every column has column data: the writers read each one's states.
bool columns_ready(const bdta3 *b) {
  for (udint2 j = 0; j < b->n_cols; j++)
    if (b->cols[j].coldata == nullptr) return false;
  return true;
}

void put_header(udbyte *out, udint4 rows, udint2 cols, udint4 total, udint4 plain, udbyte flags) {
  // Fields are put byte-wise at fixed offsets, so neither the alignment of out nor the host's byte
  // order matters.
  kx_le_put_u32(out + BDTA3_PKT_OFF_ROWS, rows);
  kx_le_put_u16(out + BDTA3_PKT_OFF_COLS, cols);
  kx_le_put_u32(out + BDTA3_PKT_OFF_TOTAL, total);
  kx_le_put_u32(out + BDTA3_PKT_OFF_PLAIN, plain);
  out[BDTA3_PKT_OFF_FLAGS] = flags;
}

// Options that set the callers of pack_plain apart; the defaults give the plain form without a
// selection.
struct PlainArgs {
  const udint4 *sel = nullptr;
  // Adds the table of column offsets and switches decimals, day-second intervals and rowids to
  // their extended encodings.
  bool ext = false;
  bool dec_as_9 = false;  // codes 24 and 25 written as 9
  // Row count for the head only; the body follows n, so the two must agree for a reader to make
  // sense of the packet.
  udint4 head_rows = 0;
};

// The body of the plain or extended form at buf[pos0 ..]; *end gets the
// position after it. 0 or the rowid writer's code.
sdint4 write_plain_body(rt_env *env, bdta3 *b, udbyte *buf, udint4 pos0, udint4 *end, udint4 start,
                        udint4 n, const PlainArgs &a) {
  udint4 pos = pos0;
  // The host is asked before the codes are written, because its answer decides the code announced
  // for type 28. bdta3_pack_coldata asks again for the values, so the answer must stay the same
  // throughout a packet.
  sdint4 pkt_form = a.ext ? hook_rowid_form(env) : 1;
  for (udint2 j = 0; j < b->n_cols; j++) {
    udint2 t = b->types[j];
    // Only the announced code changes here. The values are still written by the batch's own type,
    // since bdta3_pack_coldata reads batch->types and not this list.
    if (a.dec_as_9 && (t == 24 || t == 25)) t = 9;
    if (a.ext && pkt_form == 0 && t == 28) t = 8;
    kx_le_put_u16(buf + pos, t);
    pos += 2;
  }
  // The offset slots are reserved now and filled as each column is reached, because a column's
  // start is known only once the ones before it are written.
  udint4 table = pos;
  if (a.ext) pos += 4u * b->n_cols;
  for (udint2 j = 0; j < b->n_cols; j++) {
    const bdta3_col *slot = &b->cols[j];
    if (a.ext) kx_le_put_u32(buf + table + 4u * j, pos);
    // This word tells the reader what follows: 1 means the values come next, 0 means n state bytes
    // stand in between.
    udint4 word = bdta3_pack_coldata_get_is_all_not_null(env, slot, start, n, a.ext) ? 1 : 0;
    kx_le_put_u32(buf + pos, word);
    pos += 4;
    if (word == 0) {
      const udbyte *st = slot->coldata->states;
      udbyte *out = buf + pos;
      // States are copied in packet row order, so a reader can match state i with packet row i and
      // know which rows have a value.
      if (a.sel == nullptr && slot->row_sel == nullptr)
        memcpy(out, st + start, n);
      else
        for (udint4 i = 0; i < n; i++) out[i] = st[row_of(slot, a.sel, start, i)];
      pos += n;
    }
    sdint4 rc = bdta3_pack_coldata(env, buf, 0, &pos, b, a.sel, j, start, n, a.ext ? 1 : 0);
    if (rc < 0) return rc;
  }
  *end = pos;
  return 0;
}

// Compresses body (body_len bytes) into out + 15 within cap - 15 bytes, or
// copies it there when that fails; returns the flags and sets the lengths.
udbyte finish_compressed(udbyte *out, udint4 cap, const udbyte *body, udint4 body_len,
                         udint4 *total, udint4 *plain) {
  // The subtraction cannot wrap, because callers make cap at least the estimate, which already
  // includes the head.
  udint4 clen = cap - BDTA3_PKT_HEAD_LEN;
  if (cpr_compress(out + BDTA3_PKT_HEAD_LEN, &clen, body, body_len) == CPR_OK) {
    *total = clen + BDTA3_PKT_HEAD_LEN;
    *plain = body_len;
    return BDTA3_PKT_F_ZIP;
  }
  // The fallback fits for the same reason: cap covers the whole uncompressed packet. Here both
  // lengths include the head, whereas a compressed packet stores the bare body length as plain. A
  // 1000-byte body squeezed to 400 gives total 415 and plain 1000; copied, it gives 1015 for both.
  memcpy(out + BDTA3_PKT_HEAD_LEN, body, body_len);
  *total = *plain = body_len + BDTA3_PKT_HEAD_LEN;
  return 0;
}

// The limits every writer keeps: n within the work area, column data
// present, and out large enough for the uncompressed packet.
sdint4 check_args(const bdta3 *b, udint4 start, udint4 n, const udint4 *sel, bool ext, udint4 cap) {
  if (n > BDTA3_PKT_MAX_ROWS || !columns_ready(b)) return BDTA3_EC_INVALID_PARAM;
  // Rowids are counted in their 12-byte form even for extended packets, so whichever form the host
  // picks later fits the checked size.
  sdint8 est = bdta3_get_byte_len_low_ex(b, start, n, sel, ext ? 1 : 0, 1);
  if (est > (sdint8)cap) return BDTA3_EC_INVALID_PARAM;
  return 0;
}

// One plain or extended packet. work: where the body is built before
// compression (null: uncompressed, built in out). On a writer error the
// length fields stay unwritten.
sdint4 pack_plain(rt_env *env, bdta3 *b, udint4 start, udint4 n, udbyte *out, udint4 *len,
                  udbyte *work, const PlainArgs &a) {
  // *len is the capacity on entry and the packet size on success, so it is read before anything
  // changes it. After an error it still holds the capacity.
  udint4 cap = *len;
  udbyte *buf = work ? work : out;
  // A work buffer holds the body alone from position 0; without one, room for the head is left in
  // front.
  udint4 pos0 = work ? 0 : BDTA3_PKT_HEAD_LEN;
  udint4 end = 0;
  sdint4 rc = write_plain_body(env, b, buf, pos0, &end, start, n, a);
  if (rc < 0) return rc;
  udint4 total, plain;
  udbyte flags = 0;
  if (work)
    flags = finish_compressed(out, cap, work, end, &total, &plain);
  else
    total = plain = end;
  // The head comes last because the lengths and the compression flag are known only now.
  put_header(out, a.head_rows, b->n_cols, total, plain, flags);
  *len = total;
  return 0;
}

}  // namespace

// ---- header ----

udint4 bdta3_unpack_n_rows(const udbyte *packet) {
  return kx_le_get_u32(packet + BDTA3_PKT_OFF_ROWS);
}

// Number of bytes the packet occupies as it stands. Uncompressed packets carry the same value in
// both length fields, so reading plain is enough there.
udint4 bdta3_unpack_len(const udbyte *packet) {
  if (packet[BDTA3_PKT_OFF_FLAGS] & BDTA3_PKT_F_ZIP)
    return kx_le_get_u32(packet + BDTA3_PKT_OFF_TOTAL);
  return kx_le_get_u32(packet + BDTA3_PKT_OFF_PLAIN);
}

// Size of the packet once decompressed, head included. The head is added only for compressed
// packets, whose plain field leaves it out: plain 1000 gives 1015.
udint4 bdta3_unpack_org_len(const udbyte *packet) {
  udint4 plain = kx_le_get_u32(packet + BDTA3_PKT_OFF_PLAIN);
  if (packet[BDTA3_PKT_OFF_FLAGS] & BDTA3_PKT_F_ZIP) return plain + BDTA3_PKT_HEAD_LEN;
  return plain;
}

// ---- estimates ----

sdint8 bdta3_get_byte_len_low_ex(const bdta3 *batch, udint4 start, udint4 n, const udint4 *sel,
                                 sdint4 ext, sdint4 rowid_form) {
  sdint8 c = batch->n_cols;
  // Two bytes per column for the type code, and four more in the extended form for its offset
  // slot.
  sdint8 len = BDTA3_PKT_HEAD_LEN + 2 * c + (ext ? 4 * c : 0);
  // An empty packet still has the 4-byte word of each column, but no states and no values.
  if (n == 0) return len + 4 * c;
  // State bytes are always counted, though a column marked all not null sends none. Three K_INT
  // columns with 10 rows come to 15 + 6 + 3 * (4 + 10 + 40) = 183 bytes, of which 30 go unused
  // when no column has nulls.
  for (udint2 j = 0; j < batch->n_cols; j++)
    len += 4 + (sdint8)n +
           value_bytes(&batch->cols[j], batch->types[j], sel, start, n, ext, rowid_form, false);
  return len;
}

sdint8 bdta3_get_byte_len_low(const bdta3 *batch, udint4 start, udint4 n, const udint4 *sel) {
  return bdta3_get_byte_len_low_ex(batch, start, n, sel, 0, 1);
}

sdint8 bdta3_get_byte_len(const bdta3 *batch) {
  if (batch == nullptr) return 0;
  return bdta3_get_byte_len_low(batch, 0, batch->n_rows, nullptr);
}

sdint8 bdta3_get_byte_len_with_site_ex(const bdta3 *batch, udint4 start, udint4 n,
                                       const udint4 *sel) {
  // No rows means no bytes at all here, unlike the plain estimate, which still counts head and
  // columns.
  if (n == 0) return 0;
  sdint8 len = BDTA3_PKT_HEAD_LEN + 2 * (sdint8)batch->n_cols;
  for (udint2 j = 0; j < batch->n_cols; j++)
    len += 4 + (sdint8)n + value_bytes(&batch->cols[j], batch->types[j], sel, start, n, 0, 1, true);
  return len;
}

// The range is never shortened: n_out, when given, receives n unchanged.
sdint8 bdta3_get_byte_len_with_site(const bdta3 *batch, udint4 start, udint4 n, udint4 *n_out) {
  if (n_out) *n_out = n;
  return bdta3_get_byte_len_with_site_ex(batch, start, n, nullptr);
}

// ---- value writers ----

void bdat3_pack_coldata_str(udbyte *dst, udint4 *pos, const bdta3_col *slot, const udint4 *sel,
                            udint4 start, udint4 n) {
  const auto *c = static_cast<const colstr *>(slot->coldata->values);
  udbyte *out = dst + *pos;
  each_value(slot, sel, start, n, [&](udint4 r) {
    kx_le_put_u32(out, c[r].n_blanks);
    kx_le_put_u32(out + 4, c[r].len);
    if (c[r].len && c[r].data) memcpy(out + 8, c[r].data, c[r].len);
    out += 8 + c[r].len;
  });
  *pos = (udint4)(out - dst);
}

// Generates writers for kinds whose stored bytes are already the packet bytes, so no conversion is
// needed.
#define BDTA3_FIXED_MEMBER(f, elem, size)                                                         \
  void bdat3_pack_coldata_##f(udbyte *dst, udint4 *pos, const bdta3_col *slot, const udint4 *sel, \
                              udint4 start, udint4 n) {                                           \
    pack_fixed(dst, pos, slot, sel, start, n, elem, size);                                        \
  }
BDTA3_FIXED_MEMBER(int, 4, 4)
BDTA3_FIXED_MEMBER(int64, 8, 8)
BDTA3_FIXED_MEMBER(float, 4, 4)
BDTA3_FIXED_MEMBER(double, 8, 8)
BDTA3_FIXED_MEMBER(ivym, 12, 12)
BDTA3_FIXED_MEMBER(ptr, 6, 6)
#undef BDTA3_FIXED_MEMBER

void bdat3_pack_coldata_xdec(udbyte *dst, udint4 *pos, const bdta3_col *slot, const udint4 *sel,
                             udint4 start, udint4 n) {
  const udbyte *v = vals(slot->coldata);
  udbyte *out = dst + *pos;
  each_value(slot, sel, start, n, [&](udint4 r) {
    dec_to_plain(v + (size_t)r * sizeof(xdec), out);
    out += kDecPlain;
  });
  *pos = (udint4)(out - dst);
}

void bdat3_pack_coldata_xdec_ex(udbyte *dst, udint4 *pos, const bdta3_col *slot, const udint4 *sel,
                                udint4 start, udint4 n) {
  const auto *x = reinterpret_cast<const xdec *>(vals(slot->coldata));
  udbyte *out = dst + *pos;
  each_value(slot, sel, start, n, [&](udint4 r) {
    // A record without a valid stored length (a row that never held a
    // value) goes out as zero rather than as bytes past its value.
    udint4 l = dec_stored_len(&x[r]);
    kx_le_put_u32(out, l);
    // The lengths differ only when the stored one was out of range. Then l is 1 and the single
    // byte 0x80 stands for zero, which makes five bytes with the length word, just as the estimate
    // counted.
    if (l == x[r].len)
      memcpy(out + 4, x[r].value, l);
    else
      out[4] = 0x80;
    out += 4 + l;
  });
  *pos = (udint4)(out - dst);
}

void bdat3_pack_coldata_time(udbyte *dst, udint4 *pos, const bdta3_col *slot, const udint4 *sel,
                             udint4 start, udint4 n, sdint4 form) {
  // Form 1 sends the stored 13 bytes as they are; any other form converts each value to 12 bytes.
  // The estimate's K_DATE13 and K_DATE12 widths rest on this.
  if (form == 1) {
    pack_fixed(dst, pos, slot, sel, start, n, 13, 13);
    return;
  }
  const auto *t = reinterpret_cast<const kxtime *>(vals(slot->coldata));
  udbyte *out = dst + *pos;
  each_value(slot, sel, start, n, [&](udint4 r) {
    kxtime_to_org12(&t[r], out);
    out += 12;
  });
  *pos = (udint4)(out - dst);
}

void bdat3_pack_coldata_ivdt(udbyte *dst, udint4 *pos, const bdta3_col *slot, const udint4 *sel,
                             udint4 start, udint4 n) {
  const auto *v = reinterpret_cast<const interval_dt *>(vals(slot->coldata));
  udbyte *out = dst + *pos;
  each_value(slot, sel, start, n, [&](udint4 r) {
    // Fields are written one by one in the packet's own order, day, fraction, hour, minute, type,
    // second, so the result does not depend on how the struct is laid out in memory.
    const interval_dt &d = v[r];
    kx_le_put_i32(out, d.day);
    kx_le_put_i32(out + 4, d.fraction);
    kx_le_put_i32(out + 8, d.hour);
    kx_le_put_i32(out + 12, d.minute);
    kx_le_put_u32(out + 16, d.type);
    kx_le_put_i32(out + 20, d.second);
    out += 24;
  });
  *pos = (udint4)(out - dst);
}

void bdat3_pack_coldata_ivdt_ex(udbyte *dst, udint4 *pos, const bdta3_col *slot, const udint4 *sel,
                                udint4 start, udint4 n) {
  const auto *v = reinterpret_cast<const interval_dt *>(vals(slot->coldata));
  udbyte *out = dst + *pos;
  each_value(slot, sel, start, n, [&](udint4 r) {
    kx_interval_dt_write_to_rec(&v[r], out);
    out += KX_INTERVAL_DT_LEN;
  });
  *pos = (udint4)(out - dst);
}

void bdat3_pack_coldata_mvcc(udbyte *dst, udint4 *pos, const bdta3_col *slot, const udint4 *sel,
                             udint4 start, udint4 n) {
  const udbyte *v = vals(slot->coldata);
  udbyte *out = dst + *pos;
  each_value(slot, sel, start, n, [&](udint4 r) {
    // Stored elements are 32 bytes apart, while the packet holds only kMvccPacked bytes of each,
    // so source and destination advance by different steps.
    mvcc_pack(v + (size_t)r * 32, out);
    out += kMvccPacked;
  });
  *pos = (udint4)(out - dst);
}

// Form 1 writes the rowid's own 12 bytes and cannot fail. Any other form asks the host for a
// 64-bit number and writes 8 bytes; on failure *pos stays put, so nothing counts as written.
sdint4 bdta3_pack_coldata_rowid_single(rt_env *env, udbyte *dst, udint4 *pos, const kxrd *rowid,
                                       sdint4 form) {
  if (form == 1) {
    kxrd_to_bin(rowid, dst + *pos);
    *pos += 12;
    return 0;
  }
  auto f = reinterpret_cast<bdta3_rowid_to_u8_fn>(global_dta_hook.slot[BDTA3_HOOK_ROWID_TO_U8]);
  if (f == nullptr) return BDTA3_EC_INTERNAL;  // a form the host does not serve
  udint8 u = 0;
  sdint4 rc = f(env, rowid, &u, *pos, form);
  if (rc < 0) return rc;
  kx_le_put_u64(dst + *pos, u);
  *pos += 8;
  return 0;
}

sdint4 bdat3_pack_coldata_rowid(rt_env *env, udbyte *dst, udint4 *pos, const bdta3_col *slot,
                                const udint4 *sel, udint4 start, udint4 n, sdint4 form) {
  const auto *v = reinterpret_cast<const kxrd *>(vals(slot->coldata));
  sdint4 rc = 0;
  each_value(slot, sel, start, n, [&](udint4 r) {
    // The row walk cannot be broken off from inside the callback, so after the first failure the
    // remaining rows are passed over and the first code is kept.
    if (rc == 0) rc = bdta3_pack_coldata_rowid_single(env, dst, pos, &v[r], form);
  });
  if (rc < 0) kxerr_stk_push(env, rc, "bdat3_pack_coldata_rowid", KXERR_TYPE_DEFAULT);
  return rc;
}

// Writes the values of one column, choosing the encoding from the batch's type code and ext. Only
// the rowid kind can return an error; the capacity must have been checked beforehand.
sdint4 bdta3_pack_coldata(rt_env *env, udbyte *dst, udint4 cap, udint4 *pos, bdta3 *batch,
                          const udint4 *sel, udint2 col, udint4 start, udint4 n, sdint4 ext) {
  (void)cap;
  const bdta3_col *slot = &batch->cols[col];
  // Nothing is written and *pos stays as it was, in step with the estimate's 0.
  if (slot->coldata == nullptr || slot->coldata->values == nullptr) return 0;
  switch (kind_of(batch->types[col])) {
    case K_STR:
    case K_BIN:
      bdat3_pack_coldata_str(dst, pos, slot, sel, start, n);
      break;
    case K_INT:
      bdat3_pack_coldata_int(dst, pos, slot, sel, start, n);
      break;
    case K_INT64:
      bdat3_pack_coldata_int64(dst, pos, slot, sel, start, n);
      break;
    case K_FLOAT:
      bdat3_pack_coldata_float(dst, pos, slot, sel, start, n);
      break;
    case K_DOUBLE:
      bdat3_pack_coldata_double(dst, pos, slot, sel, start, n);
      break;
    case K_DEC:
      if (ext)
        bdat3_pack_coldata_xdec_ex(dst, pos, slot, sel, start, n);
      else
        bdat3_pack_coldata_xdec(dst, pos, slot, sel, start, n);
      break;
    case K_DATE12:
      bdat3_pack_coldata_time(dst, pos, slot, sel, start, n, 0);
      break;
    case K_DATE13:
      bdat3_pack_coldata_time(dst, pos, slot, sel, start, n, 1);
      break;
    case K_IVYM:
      bdat3_pack_coldata_ivym(dst, pos, slot, sel, start, n);
      break;
    case K_IVDT:
      if (ext)
        bdat3_pack_coldata_ivdt_ex(dst, pos, slot, sel, start, n);
      else
        bdat3_pack_coldata_ivdt(dst, pos, slot, sel, start, n);
      break;
    case K_ROWID: {
      // The host's form applies to extended packets only, so a plain packet has 12-byte rowids
      // whatever the host would say.
      sdint4 form = ext ? hook_rowid_form(env) : 1;
      sdint4 rc = bdat3_pack_coldata_rowid(env, dst, pos, slot, sel, start, n, form);
      if (rc < 0) {
        kxerr_stk_push(env, rc, "bdta3_pack_coldata", KXERR_TYPE_DEFAULT);
        return rc;
      }
      break;
    }
    case K_BTP:
      bdat3_pack_coldata_ptr(dst, pos, slot, sel, start, n);
      break;
    case K_MVCC:
      bdat3_pack_coldata_mvcc(dst, pos, slot, sel, start, n);
      break;
    case K_NONE:
      break;
  }
  return 0;
}

sdint4 bdta3_col_has_minmax(const bdta3_col *slot, udint4 start, udint4 n) {
  const udbyte *st = slot->coldata->states;
  for (udint4 k = start; k < start + n; k++) {
    udbyte s = st[slot->row_sel ? slot->row_sel[k] : k];
    if (s == 5 || s == 6) return 1;
  }
  return 0;
}

udint4 bdta3_pack_coldata_get_is_all_not_null(rt_env *env, const bdta3_col *slot, udint4 start,
                                              udint4 n, sdint4 ext) {
  udint4 f = slot->all_not_null;
  // The min/max marks of int columns travel in the state bytes when the
  // casts treat them specially.
  if (!ext && f == 1 && is_int_accessor(slot->coldata) &&
      ini_get_value2(env, INI_CAST_VARCHAR_MODE) == 1 &&
      ini_get_value2(env, INI_CAST_DIGIT_MODE) == 1 && bdta3_col_has_minmax(slot, start, n))
    return 0;
  return f;
}

// ---- plain and extended packets ----

udbyte *bdta3_package(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 *len_out, udint4 start,
                      udint4 n, sdint4 compress) {
  if (n > BDTA3_PKT_MAX_ROWS || !columns_ready(batch)) return nullptr;
  sdint8 est = bdta3_get_byte_len_low(batch, start, n, nullptr);
  // One head length is added to the estimate as slack. Beyond 0x7FFFFFFF the request is refused,
  // so the value fits the 32-bit len below.
  sdint8 half = est + BDTA3_PKT_HEAD_LEN;
  if (half > 0x7FFFFFFF) return nullptr;
  // With compression one block serves as packet and work buffer, which leaves the caller a single
  // pointer to free. For an estimate of 185, half is 200: the packet gets bytes 0 to 199 and the
  // body starts at 200.
  auto *block = static_cast<udbyte *>(
      rt_memobj_alloc(env, memobj, (size_t)(compress ? 2 * half : half), BDTA3_FL));
  if (block == nullptr) return nullptr;
  PlainArgs a;
  a.dec_as_9 = true;
  a.head_rows = n;
  udint4 len = (udint4)half;
  // The body is built in the second half; the packet goes to the first.
  if (pack_plain(env, batch, start, n, block, &len, compress ? block + half : nullptr, a) < 0) {
    bdta3_free(env, memobj, block);
    return nullptr;
  }
  if (len_out) *len_out = len;
  return block;
}

sdint4 bdta3_package_with_buf(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 start, udint4 n,
                              udbyte *out, udint4 *len, udint4 head_rows, sdint4 mode,
                              bdta3_pack_cache *cache) {
  // Mode 2 needs a cache. Without one the call goes on below, where the clear low bit of 2 gives
  // an uncompressed plain packet.
  if (mode == 2 && cache)
    return bdta3_package_with_buf_auto_mode(env, memobj, batch, start, n, out, len, cache);
  // A header that promises other rows than the body holds cannot be read.
  if (head_rows != n) return BDTA3_EC_INVALID_PARAM;
  sdint4 rc = check_args(batch, start, n, nullptr, false, *len);
  if (rc < 0) return rc;
  PlainArgs a;
  a.head_rows = head_rows;
  if ((mode & 1) == 0) return pack_plain(env, batch, start, n, out, len, nullptr, a);
  udbyte *work;
  if (cache) {
    // The cached buffer only grows. Its old content is not needed, so it is freed and allocated
    // anew, and buf_size drops to 0 when that fails so that the next call tries again.
    if (cache->buf_size < *len) {
      bdta3_free(env, memobj, cache->buf);
      cache->buf = static_cast<udbyte *>(rt_memobj_alloc(env, memobj, *len, BDTA3_FL));
      cache->buf_size = cache->buf ? *len : 0;
      if (cache->buf == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
    }
    work = cache->buf;
  } else {
    work = static_cast<udbyte *>(rt_memobj_alloc(env, memobj, *len, BDTA3_FL));
    if (work == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  }
  rc = pack_plain(env, batch, start, n, out, len, work, a);
  // Only a buffer allocated by this call is freed; the cache keeps its own for the next packet.
  if (cache == nullptr) bdta3_free(env, memobj, work);
  return rc;
}

sdint4 bdta3_package_with_buf_ex(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 start,
                                 udint4 n, udbyte *out, udint4 *len, sdint4 compress,
                                 const udint4 *sel) {
  sdint4 rc = check_args(batch, start, n, sel, false, *len);
  if (rc < 0) return rc;
  PlainArgs a;
  a.sel = sel;
  a.head_rows = n;
  // Only the exact value 1 compresses here, and a failed allocation is an error, while
  // bdta3_package_with_space_low tests the low bit and goes on uncompressed.
  if (compress != 1) return pack_plain(env, batch, start, n, out, len, nullptr, a);
  auto *work = static_cast<udbyte *>(rt_memobj_alloc(env, memobj, *len, BDTA3_FL));
  if (work == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
  rc = pack_plain(env, batch, start, n, out, len, work, a);
  bdta3_free(env, memobj, work);
  return rc;
}

udbyte *bdta3_package_with_space_low(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 start,
                                     udint4 n, udbyte *out, udint4 *len, sdint4 compress,
                                     const udint4 *sel, sdint4 ext, sdint4 *err) {
  // The returned pointer is out in either case, so err is how a caller learns of a failure; it is
  // cleared first so that an old code cannot be mistaken for a new one.
  if (err) *err = 0;
  sdint4 rc = check_args(batch, start, n, sel, ext != 0, *len);
  if (rc < 0) {
    if (err) *err = rc;
    return out;
  }
  PlainArgs a;
  a.sel = sel;
  a.ext = ext != 0;
  a.dec_as_9 = true;
  a.head_rows = n;
  udbyte *work = nullptr;
  // Without a work buffer the packet goes out uncompressed.
  if (compress & 1) work = static_cast<udbyte *>(rt_memobj_alloc(env, memobj, *len, BDTA3_FL));
  rc = pack_plain(env, batch, start, n, out, len, work, a);
  bdta3_free(env, memobj, work);
  if (rc < 0) {
    kxerr_stk_push(env, rc, "bdta3_package_with_space_low", KXERR_TYPE_DEFAULT);
    if (err) *err = rc;
  }
  return out;
}

udbyte *bdta3_package_with_space(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 start,
                                 udint4 n, udbyte *out, udint4 *len, sdint4 compress,
                                 const udint4 *sel) {
  return bdta3_package_with_space_low(env, memobj, batch, start, n, out, len, compress, sel, 0,
                                      nullptr);
}

// ---- auto form ----

udbyte bdta3_pack_auto_flag(udint2 type, const bdta3_col *slot, udint4 start, udint4 n,
                            sdint8 *base) {
  const bdta3_coldata *cd = slot->coldata;
  const udbyte *st = cd->states;
  const udint2 *rs = slot->row_sel;
  auto row = [&](udint4 i) { return rs ? (udint4)rs[start + i] : start + i; };
  bool has_null = false;
  // One pass over the states settles the null layout. A state above 1 says more than null or not
  // null, so the column drops to flag 0 at once; a null rules out the compact encodings, which
  // assume a value in every row.
  for (udint4 i = 0; i < n; i++) {
    udbyte s = st[row(i)];
    if (s > 1) return 0x00;
    if (s == 0) has_null = true;
  }
  if (has_null) return BDTA3_CF_BITMAP;
  constexpr udbyte plain = BDTA3_CF_NOT_NULL | BDTA3_CF_BITMAP;
  // Short ranges stay plain, and without a value array there is nothing to examine.
  if (n < BDTA3_AUTO_MIN_ROWS || cd->values == nullptr) return plain;
  Kind k = kind_of(type);
  if (k == K_INT || k == K_INT64) {
    auto value = [&](udint4 i) -> sdint8 {
      const udbyte *v = vals(cd);
      if (k == K_INT) return kx_le_get_i32(v + (size_t)row(i) * 4);
      return kx_le_get_i64(v + (size_t)row(i) * 8);
    };
    sdint8 v0 = value(0), lo = v0, hi = v0;
    bool seq = true;
    for (udint4 i = 1; i < n; i++) {
      sdint8 v = value(i);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      // Unsigned, so the test itself cannot overflow; a wrapped sequence
      // spans more than the delta limit and is never chosen.
      if ((udint8)v != (udint8)v0 + i) seq = false;
    }
    // The unsigned difference is exact even when lo is negative and hi positive, where a signed
    // 64-bit subtraction could overflow.
    if ((udint8)hi - (udint8)lo > BDTA3_AUTO_MAX_SPAN) return plain;
    // The cheapest encodings are tried first. 7, 7, 7 is constant and 5, 6, 7 a sequence, each
    // needing one stored value; 100, 103, 101 becomes a delta with base 100, the lowest value.
    if (hi == lo) return plain | (BDTA3_ENC_CONST << 2);
    if (seq) return plain | (BDTA3_ENC_SEQ << 2);
    if (base) *base = lo;
    return plain | (BDTA3_ENC_DELTA << 2);
  }
  if (k == K_STR) {
    const auto *c = static_cast<const colstr *>(cd->values);
    const colstr &f = c[row(0)];
    for (udint4 i = 1; i < n; i++) {
      const colstr &x = c[row(i)];
      // Blank count and length are compared before the bytes, since the constant form stores one
      // copy of all three for the whole range.
      if (x.len != f.len || x.n_blanks != f.n_blanks) return plain;
      if (x.len && (x.data == nullptr || f.data == nullptr || memcmp(x.data, f.data, x.len) != 0))
        return plain;
    }
    return plain | (BDTA3_ENC_CONST << 2);
  }
  return plain;
}

void bdat3_pack_coldata_int_optimize(udbyte *dst, udint4 *pos, const bdta3_col *slot, udint4 start,
                                     udint4 n, sdint8 base, udbyte flag) {
  const udbyte *v = vals(slot->coldata);
  const udint2 *rs = slot->row_sel;
  auto at = [&](udint4 i) {
    return kx_le_get_i32(v + (size_t)(rs ? rs[start + i] : start + i) * 4);
  };
  udbyte *out = dst + *pos;
  // Constant and sequence both store just the first value; the encoding in the flag tells the
  // reader whether to repeat it or count up from it.
  if (BDTA3_CF_ENC(flag) != BDTA3_ENC_DELTA) {
    kx_le_put_i32(out, at(0));
    *pos += 4;
    return;
  }
  kx_le_put_i32(out, (sdint4)base);
  // Offsets from the lowest value are never negative and take two bytes, so BDTA3_AUTO_MAX_SPAN
  // must not exceed 65535. With base 100, the values 100, 103, 101 become 0, 3, 1, in 4 + 6 bytes
  // instead of 12.
  for (udint4 i = 0; i < n; i++) kx_le_put_u16(out + 4 + 2 * i, (udint2)((sdint8)at(i) - base));
  *pos += 4 + 2 * n;
}

void bdat3_pack_coldata_int64_optimize(udbyte *dst, udint4 *pos, const bdta3_col *slot,
                                       udint4 start, udint4 n, sdint8 base, udbyte flag) {
  const udbyte *v = vals(slot->coldata);
  const udint2 *rs = slot->row_sel;
  auto at = [&](udint4 i) {
    return kx_le_get_i64(v + (size_t)(rs ? rs[start + i] : start + i) * 8);
  };
  udbyte *out = dst + *pos;
  if (BDTA3_CF_ENC(flag) != BDTA3_ENC_DELTA) {
    kx_le_put_i64(out, at(0));
    *pos += 8;
    return;
  }
  // Same layout as the 32-bit case with an 8-byte base. The offset is taken in unsigned
  // arithmetic, so values of opposite sign cannot overflow.
  kx_le_put_i64(out, base);
  for (udint4 i = 0; i < n; i++)
    kx_le_put_u16(out + 8 + 2 * i, (udint2)((udint8)at(i) - (udint8)base));
  *pos += 8 + 2 * n;
}

void bdta3_pack_coldata_optimize(udbyte *dst, udint2 type, udint4 *pos, const bdta3_col *slot,
                                 udint4 start, udint4 n, sdint8 base, udbyte flag) {
  switch (kind_of(type)) {
    case K_INT:
      bdat3_pack_coldata_int_optimize(dst, pos, slot, start, n, base, flag);
      return;
    case K_INT64:
      bdat3_pack_coldata_int64_optimize(dst, pos, slot, start, n, base, flag);
      return;
    case K_STR: {
      // Strings have only the constant encoding, so the first row of the range stands for all of
      // them.
      const colstr &c = static_cast<const colstr *>(
          slot->coldata->values)[slot->row_sel ? slot->row_sel[start] : start];
      udbyte *out = dst + *pos;
      kx_le_put_u32(out, c.n_blanks);
      kx_le_put_u32(out + 4, c.len);
      if (c.len && c.data) memcpy(out + 8, c.data, c.len);
      *pos += 8 + c.len;
      return;
    }
    // bdta3_pack_auto_flag gives other kinds no compact encoding, so the auto form does not come
    // here.
    default:
      return;
  }
}

sdint4 bdta3_package_with_buf_auto_mode(rt_env *env, rt_memobj *memobj, bdta3 *batch, udint4 start,
                                        udint4 n, udbyte *out, udint4 *len,
                                        bdta3_pack_cache *cache) {
  // The check precedes the packet count, so a refused call does not advance the stream's cycle.
  sdint4 rc = check_args(batch, start, n, nullptr, false, *len);
  if (rc < 0) return rc;
  cache->packet_no++;
  // The low byte of the count drives a cycle of 256 packets. At values 0 to 3 the body is
  // compressed and every column is tested; later packets go by what the cache has learned.
  udbyte p = (udbyte)cache->packet_no;
  udint4 n_marks = (batch->n_cols + 7u) / 8u;
  // The marks, one bit per column, are sized by the first batch, so later batches with this cache
  // must not need more mark bytes.
  if (cache->col_marks == nullptr) {
    cache->col_marks =
        static_cast<udbyte *>(rt_memobj_alloc(env, memobj, n_marks ? n_marks : 1, BDTA3_FL));
    if (cache->col_marks == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
    memset(cache->col_marks, 0, n_marks);
  }
  // At packet 257 the low byte is 1 again: ratio, decision and marks are dropped so the stream can
  // adapt to changed data. The very first packet is exempt, as its marks have just been cleared.
  if (cache->packet_no != 1 && p == 1) {
    cache->ratio = 0;
    cache->zip_on = 0;
    memset(cache->col_marks, 0, n_marks);
  }
  // The decision to go on compressing is made once per cycle, at the fourth packet, from the ratio
  // gathered so far. It then holds until the next reset.
  if (p == 4 && cache->ratio >= 1 && cache->ratio <= 26) cache->zip_on |= 1;
  bool zip = p <= 3 || (cache->zip_on & 1);
  udint4 cap = *len;
  udbyte *buf = out;
  udint4 pos = BDTA3_PKT_HEAD_LEN;
  if (zip) {
    if (cache->buf_size < cap) {
      bdta3_free(env, memobj, cache->buf);
      cache->buf = static_cast<udbyte *>(rt_memobj_alloc(env, memobj, cap, BDTA3_FL));
      cache->buf_size = cache->buf ? cap : 0;
      if (cache->buf == nullptr) return BDTA3_EC_OUT_OF_MEMORY;
    }
    buf = cache->buf;
    pos = 0;
  }
  // The auto form gives a type code one byte, so codes must be below 256.
  for (udint2 j = 0; j < batch->n_cols; j++) buf[pos++] = (udbyte)batch->types[j];
  for (udint2 j = 0; j < batch->n_cols; j++) {
    const bdta3_col *slot = &batch->cols[j];
    udint2 t = batch->types[j];
    udbyte flag = 0;
    sdint8 base = 0;
    // After the trial packets only marked columns are tested again, which saves the scan for
    // columns that never took a compact encoding. The others keep flag 0.
    if (p <= 3 || (cache->col_marks[j / 8] >> (j % 8) & 1))
      flag = bdta3_pack_auto_flag(t, slot, start, n, &base);
    buf[pos++] = flag;
    bdta3_pack_colnull(buf, &pos, slot->row_sel, slot->coldata, start, n, flag);
    if (BDTA3_CF_ENC(flag) == BDTA3_ENC_PLAIN) {
      // With ext 0 rowids take the form that cannot fail, so there is no error to pass on.
      bdta3_pack_coldata(env, buf, cap, &pos, batch, nullptr, j, start, n, 0);
    } else {
      bdta3_pack_coldata_optimize(buf, t, &pos, slot, start, n, base, flag);
      // Marks the column as worth testing in the later packets of this cycle.
      cache->col_marks[j / 8] |= (udbyte)(1u << (j % 8));
    }
  }
  udint4 total, plain;
  udbyte flags = BDTA3_PKT_F_AUTO;
  if (zip) {
    flags |= finish_compressed(out, cap, buf, pos, &total, &plain);
    if (flags & BDTA3_PKT_F_ZIP) {
      // The ratio is the packet's size, head included, as a percentage of the body: 250 bytes for
      // a 1000-byte body feeds 25.0 into next_ratio. Packets that did not compress leave it
      // unchanged.
      cache->ratio = next_ratio(cache->ratio, (double)total * 100.0 / (double)pos);
    }
  } else {
    total = plain = pos;
  }
  put_header(out, n, batch->n_cols, total, plain, flags);
  *len = total;
  return 0;
}
