// Binary, LOB and rowid cells: application bytes and hex text into BINARY,
// VARBINARY and BLOB; text, integers and bytes into ROWID (the 12-byte
// form, or the old 8-byte form of servers below protocol level 9); and
// every database value the tables route to C BINARY, as its bytes or as
// the C structure of its kind, one value at a time and for n rows.
#include <cstring>

#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "os/os_mem.h"
#include "pub/mbs/kx_cvt.h"
#include "pub/mbs/kx_hex.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_rows.h"
#include "zql/src/types/zql_numtxt.h"
#include "zql/src/zql_handles.h"

extern "C" {
// Declared here because dt_struct takes these three cells as template arguments further down; each
// must keep exactly the parameter list of zql_d2c_cell.
sdint4 zql_ddate2cdate(const void *, udint4, const dtype *, void *, slength, zone_info *, udint4 *,
                       slength *, slength *);
sdint4 zql_dtm2ctm(const void *, udint4, const dtype *, void *, slength, zone_info *, udint4 *,
                   slength *, slength *);
sdint4 zql_ddt2ctmsp(const void *, udint4, const dtype *, void *, slength, zone_info *, udint4 *,
                     slength *, slength *);
}

namespace {

using zql_rows::fixed_rows;
using zql_rows::values;

// Hex text longer than this many bytes is refused.
constexpr slength kHexMax = 65534;
// Protocol levels from which rowids are 12 bytes.
constexpr sdint4 kLevelRowid = 9;
// Both sizes are signed so that they compare with a signed buffer capacity without a conversion to
// unsigned.
constexpr slength kIvSize = (slength)sizeof(raza_interval_struct);
constexpr slength kNumSize = (slength)sizeof(raza_numeric_struct);

// Sets the three result lengths, any of which the caller may leave null. Cells that call it do so
// before their checks, so an early error return still leaves written at 0 and the source counts
// filled in.
void outs(slength *written, slength w, slength *chars, slength c, slength *bytes, slength b) {
  if (written) *written = w;
  if (chars) *chars = c;
  if (bytes) *bytes = b;
}

// ---- application values into BINARY, VARBINARY and BLOB ----

template <bool kFixed>
sdint4 bin_into(const void *src, slength n, void *dst, ulength cap, const dtype *t,
                slength *written) {
  // Without a type the declared length counts as 0, so only an empty value gets past the next
  // test.
  const slength L = t ? t->len : 0;
  // The declared length is tested before the buffer, so a value too long for the column reports
  // that even when the buffer is too small as well.
  if (L < n) return EC_ZQL_STR_TRUNC_ERROR;
  // A fixed column stores its whole declared length. Three bytes into BINARY(4) write 4: the three
  // bytes and one zero. The variable form writes just the 3.
  const slength w = kFixed ? L : n;
  if ((ulength)w > cap) return EC_ZQL_BUF_NOT_ENOUGH;
  // The zeros go in first and the value is copied over their start, which leaves the padding at
  // the end.
  if (kFixed) memset(dst, 0, (size_t)L);
  // An empty value may come with a null src, so memcpy is not called for it.
  if (n) memcpy(dst, src, (size_t)n);
  *written = w;
  return EC_ZQL_SUCCESS;
}

// The parameter list shared by every cell that turns an application value into a database value;
// chr_into_bin uses it too, so its arguments can be passed straight through.
#define ZQL_C2D_SIG                                                                              \
  (const void *src, slength src_len, void *dst, ulength dst_cap, const dtype *t, zone_info *ctx, \
   slength *written, slength *src_chars, slength *src_bytes)

extern "C" sdint4 zql_cbin2dbin ZQL_C2D_SIG {
  (void)ctx;
  outs(written, 0, src_chars, src_len, src_bytes, src_len);
  // A null pointer is an error only when a length claims bytes behind it. Null with length 0 is an
  // empty value, which the fixed form stores as zeros over the declared length.
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  // bin_into writes through its length pointer without testing it, while the caller's written may
  // be null, so a local stands in between. On failure it stays 0.
  slength w = 0;
  sdint4 rc = bin_into<true>(src, src_len, dst, dst_cap, t, &w);
  if (written) *written = w;
  return rc;
}

// The same path as the fixed cell but without padding: written is the value's own length, and the
// declared length is only an upper limit.
extern "C" sdint4 zql_cbin2dvbin ZQL_C2D_SIG {
  (void)ctx;
  outs(written, 0, src_chars, src_len, src_bytes, src_len);
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  slength w = 0;
  sdint4 rc = bin_into<false>(src, src_len, dst, dst_cap, t, &w);
  if (written) *written = w;
  return rc;
}

// A BLOB has no declared length: the bytes as they are. A class-typed
// BLOB takes class images only.
extern "C" sdint4 zql_cbin2dblob ZQL_C2D_SIG {
  outs(written, 0, src_chars, src_len, src_bytes, src_len);
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  // The type may be null here. Such a value, like a BLOB of any other scale, is copied as plain
  // bytes below.
  if (t != nullptr && t->type == DT_BLOB && t->scale == DT_BLOB_OBJ_SCALE)
    return zql_cbin2dblob_cls(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes);
  // Nothing is cut: the value goes in whole or dst is left untouched.
  if ((ulength)src_len > dst_cap) return EC_ZQL_BUF_NOT_ENOUGH;
  if (src_len) memcpy(dst, src, (size_t)src_len);
  if (written) *written = src_len;
  return EC_ZQL_SUCCESS;
}

// Application text in the local code page: src itself, or UTF-16 text
// converted into buf (cap bytes, NUL-terminated). *chars the characters
// converted. -70013 for a text that does not convert or is longer than max.
sdint4 local_text(const void *src, slength len, const zone_info *ctx, char *buf, slength cap,
                  slength max, const char **text, slength *n, slength *chars) {
  *chars = len;
  *text = static_cast<const char *>(src);
  *n = len;
  // Text that is not UTF-16 is handed back as it is, without looking at max or cap, and its byte
  // count doubles as the character count. Callers that need a limit on such text must test it
  // themselves.
  if (ctx == nullptr || ctx->local_code != PG_UTF16) return EC_ZQL_SUCCESS;
  // The target is the code page of the conversion settings, unless there are none or they also
  // name UTF-16; then it is UTF-8, so the result is always a byte encoding the decoders can read.
  const sdint4 cp =
      ctx->cnvt && ctx->cnvt->local_code != PG_UTF16 ? ctx->cnvt->local_code : PG_UTF8;
  slength need = 0;
  // The size is measured before anything is converted. need must stay below cap, not just reach
  // it, because one byte is kept for the closing NUL.
  if (kx_get_utf16_to_local_byte_num(static_cast<const char *>(src), len, cp, &need) != 0 ||
      need > max || need >= cap)
    return EC_ZQL_CONVERT_FAILURE;
  slength used = 0, out_n = 0, ch = 0;
  if (kx_Utf16ToLocal(static_cast<const char *>(src), len, cp, buf, cap - 1, &ch, &used, &out_n) <
      0)
    return EC_ZQL_CONVERT_FAILURE;
  // out_n is at most cap - 1, the room given to the conversion, so the NUL lands inside buf.
  buf[out_n] = 0;
  *text = buf;
  *n = out_n;
  *chars = ch;
  return EC_ZQL_SUCCESS;
}

// Hex digits into bytes: an optional 0x before more than two characters,
// an odd count read as if a 0 stood first. 0 with the bytes in out (4-byte
// count, then the bytes), -70013 for anything that does not decode.
sdint4 hex_decode(const char *text, slength n, udbyte *out, udint4 *count) {
  // The two characters 0x alone do not count as a prefix, since n must be above 2; they go to the
  // decoder as if they were digits. With 0x1F the prefix flag is 1 and the result is the single
  // byte 1F.
  const sdint4 prefix = n > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') ? 1 : 0;
  sdint4 rc = nbin_from_char_ex(text, (sdint4)n, out, prefix);
  // An empty text comes back as a status of its own and not as 0. It is a valid value of no bytes,
  // and out is not read for it.
  if (rc == MBS_INFO_EMPTY_STRING) {
    *count = 0;
    return EC_ZQL_SUCCESS;
  }
  if (rc != 0) return EC_ZQL_CONVERT_FAILURE;
  // The count is copied out bytewise because out is a plain byte array with no alignment for a
  // 4-byte integer.
  memcpy(count, out, 4);
  return EC_ZQL_SUCCESS;
}

// Hex text goes through three steps: to the local code page if it is UTF-16, to bytes in
// hex_decode, and into the column by bin_into. The declared length is therefore compared with the
// decoded bytes, not the digits: 0x0A0B into BINARY(4) stores 0A 0B 00 00. The two large buffers
// are per thread, which keeps them off the stack and apart between threads; their contents last
// only until the next call on the same thread.
template <bool kFixed>
sdint4 chr_into_bin ZQL_C2D_SIG {
  outs(written, 0, src_chars, src_len, src_bytes, src_len);
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  static thread_local char buf[32769];
  const char *text = nullptr;
  slength n = 0, chars = 0;
  if (ctx != nullptr && ctx->local_code == PG_UTF16) {
    // The buffer is a tighter limit than kHexMax here. As the converted text must be shorter than
    // the capacity, the fixed form takes up to 32768 bytes and the variable form up to 32767.
    sdint4 rc =
        local_text(src, src_len, ctx, buf, kFixed ? 32769 : 32768, kHexMax, &text, &n, &chars);
    if (rc < 0) return rc;
  } else {
    // Other text is not copied, so only this limit bounds it. It has its own error code, where
    // UTF-16 text that is too long reports a conversion failure.
    if (src_len > kHexMax) return EC_ZQL_STR_TRUNC_ERROR;
    text = static_cast<const char *>(src);
    n = src_len;
  }
  static thread_local udbyte out[4 + NBIN_MAX_LEN];
  udint4 count = 0;
  sdint4 rc = hex_decode(text, n, out, &count);
  if (rc < 0) return rc;
  slength w = 0;
  rc = bin_into<kFixed>(out + 4, (slength)count, dst, dst_cap, t, &w);
  if (written) *written = w;
  return rc;
}

// The template argument picks padding to the declared length, as for binary input.
extern "C" sdint4 zql_cchr2dbin ZQL_C2D_SIG {
  return chr_into_bin<true>(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes);
}
// Decoded bytes are stored without padding, so an empty text gives a value of length 0.
extern "C" sdint4 zql_cchr2dvbin ZQL_C2D_SIG {
  return chr_into_bin<false>(src, src_len, dst, dst_cap, t, ctx, written, src_chars, src_bytes);
}

// Hex text into a BLOB has no declared length to respect, so the digits are decoded straight into
// dst. UTF-16 text is first converted on the stack, or on the heap when it is long, which is why
// this cell does not use local_text and its limits.
extern "C" sdint4 zql_cchr2dblob ZQL_C2D_SIG {
  (void)t;
  outs(written, 0, src_chars, src_len, src_bytes, src_len);
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  const char *text = static_cast<const char *>(src);
  slength n = src_len;
  // Serves converted texts of up to 2047 bytes plus the NUL; from 2048 bytes on the heap is used.
  char small[2048];
  // Stays null unless the stack buffer was too small. Once it is set, each way out has to release
  // it.
  char *heap = nullptr;
  if (ctx != nullptr && ctx->local_code == PG_UTF16) {
    const sdint4 cp =
        ctx->cnvt && ctx->cnvt->local_code != PG_UTF16 ? ctx->cnvt->local_code : PG_UTF8;
    slength need = 0;
    if (kx_get_utf16_to_local_byte_num(text, src_len, cp, &need) != 0)
      return EC_ZQL_CONVERT_FAILURE;
    char *b = small;
    if (need + 1 > (slength)sizeof small) {
      heap = static_cast<char *>(os_malloc((size_t)need + 1));
      if (heap == nullptr) return EC_ZQL_OUT_OF_MEMORY;
      b = heap;
    }
    slength used = 0, out_n = 0, ch = 0;
    if (kx_Utf16ToLocal(text, src_len, cp, b, need + 1, &ch, &used, &out_n) < 0) {
      os_free(heap);
      return EC_ZQL_CONVERT_FAILURE;
    }
    text = b;
    n = out_n;
    // For UTF-16 input the count preset by outs was the source length; it is replaced by the
    // number of characters converted.
    if (src_chars) *src_chars = ch;
  }
  slength w = 0;
  // The type is not consulted: only dst_cap limits how much the decoder may write.
  sdint4 rc = zql_char_to_binary(text, n, static_cast<udbyte *>(dst), (slength)dst_cap, &w);
  // text may point into heap, so the release has to come after the decoding and not before it.
  os_free(heap);
  // Whatever the decoder's reason, the caller sees the one conversion error, and written stays 0.
  if (rc != EC_ZQL_SUCCESS) return EC_ZQL_CONVERT_FAILURE;
  if (written) *written = w;
  return EC_ZQL_SUCCESS;
}

// ---- application values into ROWID ----

bool new_rowid(const zone_info *ctx) {
  // Without a context the server counts as a new one, so the 12-byte form is the default.
  return ctx == nullptr || ctx->protocol_level >= kLevelRowid;
}

// The 12 bytes stored as the server's form: as they are, or the old form.
sdint4 put_rowid(const udbyte *bin, void *dst, ulength cap, const zone_info *ctx,
                 slength *written) {
  // From here on the old form is certain, and with it a context that is not null, since new_rowid
  // is true for a null one.
  if (new_rowid(ctx)) {
    if (cap < KXRD_BIN_LEN) return EC_ZQL_BUF_NOT_ENOUGH;
    memcpy(dst, bin, KXRD_BIN_LEN);
    *written = KXRD_BIN_LEN;
    return EC_ZQL_SUCCESS;
  }
  udint8 old = 0;
  // The bit layout of old rowids comes from the context. A rowid that has no old form under that
  // layout is refused, and this is tested before the capacity, so it is the error reported when
  // both apply.
  if (kxrd_bin_to_old_rowid(ctx->rowid_epno_bits, ctx->rowid_hpno_shift,
                            (udint4)ctx->rowid_max_hpno, ctx->rowid_max_epno, bin, &old) != 0)
    return EC_ZQL_ROWID_VERSION_MISMATCH;
  if (cap < 8) return EC_ZQL_BUF_NOT_ENOUGH;
  // The old rowid is written in the machine's own byte order, through memcpy because dst may have
  // any alignment.
  memcpy(dst, &old, 8);
  *written = 8;
  return EC_ZQL_SUCCESS;
}

extern "C" sdint4 zql_cchr2drd ZQL_C2D_SIG {
  (void)t;
  outs(written, 0, src_chars, src_len, src_bytes, src_len);
  // A rowid has no empty form, so null is refused even with length 0, unlike in the binary cells.
  if (src == nullptr) return EC_ZQL_INVALID_CONVERT_STR;
  char buf[64];
  const char *text = nullptr;
  slength n = 0, chars = 0;
  // The length must match exactly. local_text does not measure text that is not UTF-16, so the
  // comparison of n is what stops wrong lengths there. Each failure gives the same error for a bad
  // rowid text.
  if (local_text(src, src_len, ctx, buf, sizeof buf, KXRD_TEXT_LEN, &text, &n, &chars) < 0 ||
      n != KXRD_TEXT_LEN)
    return EC_ZQL_INVALID_CONVERT_STR;
  udbyte bin[KXRD_BIN_LEN];
  // The decoder returns the number of bytes it produced; anything but the full 12 is a text that
  // is no rowid.
  if (kxrd_base64_to_kxrd_bin(text, (sdint4)n, bin, KXRD_BIN_LEN) != KXRD_BIN_LEN)
    return EC_ZQL_INVALID_CONVERT_STR;
  slength w = 0;
  sdint4 rc = put_rowid(bin, dst, dst_cap, ctx, &w);
  if (written) *written = w;
  return rc;
}

extern "C" sdint4 zql_cbin2drd ZQL_C2D_SIG {
  (void)t;
  // The source counts are reported as the rowid's size whatever src_len was, even when the value
  // is refused on the next line.
  outs(written, 0, src_chars, KXRD_BIN_LEN, src_bytes, KXRD_BIN_LEN);
  // Only the 12-byte form is taken as input. For older servers put_rowid turns it into the 8-byte
  // form.
  if (src == nullptr || src_len != KXRD_BIN_LEN) return EC_ZQL_INVALID_CONVERT_STR;
  slength w = 0;
  sdint4 rc = put_rowid(static_cast<const udbyte *>(src), dst, dst_cap, ctx, &w);
  if (written) *written = w;
  return rc;
}

// An integer is an old rowid: widened into the 12-byte form for servers
// that take it, stored as it is (8 bytes) for the others.
template <typename I>
sdint4 int_into_rd(const void *src, void *dst, ulength cap, const zone_info *ctx,
                   slength *written) {
  if (src == nullptr) return EC_ZQL_INVALID_DATA_BUF;
  I v;
  // Copied rather than dereferenced, as the application's buffer need not be aligned for I.
  memcpy(&v, src, sizeof v);
  // A signed -1 of 4 bytes becomes eight bytes FF, while the unsigned 4294967295 keeps its upper
  // four bytes zero.
  const sdint8 old = (sdint8)v;  // SLONG sign-extended, ULONG zero-extended
  if (!new_rowid(ctx)) {
    if (cap < 8) return EC_ZQL_BUF_NOT_ENOUGH;
    memcpy(dst, &old, 8);
    *written = 8;
    return EC_ZQL_SUCCESS;
  }
  // The conversion below writes directly into dst, so the room has to be checked before it runs.
  if (cap < KXRD_BIN_LEN) return EC_ZQL_BUF_NOT_ENOUGH;
  // Stands in for a missing context, so that the layout arguments are zeros instead of reads
  // through a null pointer.
  const zone_info none{};
  const zone_info *z = ctx ? ctx : &none;
  if (kxrd_bin_from_old_rowid(z->rowid_epno_bits, z->rowid_hpno_shift, (udint4)z->rowid_max_hpno,
                              z->rowid_max_epno, old, static_cast<udbyte *>(dst)) != 0)
    return EC_ZQL_DATA_OUT_OF_RANGE;
  *written = KXRD_BIN_LEN;
  return EC_ZQL_SUCCESS;
}

// Defines one integer cell. The size read from src is that of I, so src_len is ignored and both
// source counts are set to sizeof(I).
#define ZQL_INT_RD(name, I)                                                         \
  extern "C" sdint4 name ZQL_C2D_SIG {                                              \
    (void)t;                                                                        \
    outs(written, 0, src_chars, (slength)sizeof(I), src_bytes, (slength)sizeof(I)); \
    (void)src_len;                                                                  \
    slength w = 0;                                                                  \
    sdint4 rc = int_into_rd<I>(src, dst, dst_cap, ctx, &w);                         \
    if (written) *written = w;                                                      \
    return rc;                                                                      \
  }
// The four cells differ only in I, which decides how many bytes are read and whether they are
// sign-extended.
ZQL_INT_RD(zql_cslong2drd, sdint4)
ZQL_INT_RD(zql_culong2drd, udint4)
ZQL_INT_RD(zql_csbint2drd, sdint8)
ZQL_INT_RD(zql_cubint2drd, udint8)

// ---- database values into C BINARY ----

#define ZQL_D2C_SIG                                                                             \
  (const void *src, udint4 src_len, const dtype *t, void *dst, slength dst_cap, zone_info *ctx, \
   udint4 *src_used, slength *written, slength *total)

// A fixed-size result: the capacity first, then the source's form, then
// fill(out) writes size bytes.
template <typename Fill>
sdint4 fixed(slength size, udint4 min_src, const void *src, udint4 src_len, void *dst, slength cap,
             udint4 *src_used, slength *written, slength *total, Fill fill) {
  // A null buffer is a question about the size: total is set, nothing else is touched, and the
  // truncation status tells the caller that no data was delivered.
  if (dst == nullptr) {
    if (total) *total = size;
    return EC_ZQL_STR_TRUNC;
  }
  // A fixed-size result is never cut: a structure or number missing its tail would be useless, so
  // a short buffer is an error.
  if (cap < size) return EC_ZQL_BUF_NOT_ENOUGH;
  // min_src is the fewest bytes fill may read, so it must cover everything fill takes from the
  // source unchecked.
  if (src == nullptr || src_len < min_src) return EC_ZQL_CONVERT_FAILURE;
  // If fill fails, the three lengths keep what the caller had in them. A fill should do its own
  // checks before it writes to its output.
  sdint4 rc = fill(static_cast<udbyte *>(dst));
  if (rc < 0) return rc;
  if (written) *written = size;
  if (total) *total = size;
  if (src_used) *src_used = src_len;
  return EC_ZQL_SUCCESS;
}

// Defines a cell whose source and result are equally long, which is why size is passed twice: as
// the result's size and as the least source length. expr writes to o and reads from s.
#define ZQL_D2C_WORD(name, size, expr)                                             \
  extern "C" sdint4 name ZQL_D2C_SIG {                                             \
    (void)t;                                                                       \
    (void)ctx;                                                                     \
    return fixed(size, size, src, src_len, dst, dst_cap, src_used, written, total, \
                 [&](udbyte *o) {                                                  \
                   const udbyte *s = static_cast<const udbyte *>(src);             \
                   (void)s;                                                        \
                   expr;                                                           \
                   return EC_ZQL_SUCCESS;                                          \
                 });                                                               \
  }
// BIT is the one value not copied as stored: any non-zero byte becomes 1, so a stored 5 arrives as
// 1. The others keep their bytes unchanged.
ZQL_D2C_WORD(zql_dbit2cbin, 1, o[0] = s[0] != 0 ? 1 : 0)
ZQL_D2C_WORD(zql_dtint2cbin, 1, o[0] = s[0])
ZQL_D2C_WORD(zql_dsint2cbin, 2, memcpy(o, s, 2))
ZQL_D2C_WORD(zql_dint2cbin, 4, memcpy(o, s, 4))
ZQL_D2C_WORD(zql_dfloat2cbin, 4, memcpy(o, s, 4))
ZQL_D2C_WORD(zql_dbint2cbin, 8, memcpy(o, s, 8))
ZQL_D2C_WORD(zql_ddoub2cbin, 8, memcpy(o, s, 8))
ZQL_D2C_WORD(zql_drd2cbin, KXRD_BIN_LEN, memcpy(o, s, KXRD_BIN_LEN))

// The date-time structures, as their own cells write them.
template <slength size, zql_d2c_cell cell>
sdint4 dt_struct ZQL_D2C_SIG {
  if (dst == nullptr) {
    // Size question and capacity are settled here as in fixed, so the date-time cell is only
    // called with a real buffer that holds its whole structure.
    if (total) *total = size;
    return EC_ZQL_STR_TRUNC;
  }
  if (dst_cap < size) return EC_ZQL_BUF_NOT_ENOUGH;
  return cell(src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
}
extern "C" sdint4 zql_ddate2cbin ZQL_D2C_SIG {
  // The two template arguments belong together: the size guards the buffer that the named cell
  // then fills.
  return dt_struct<(slength)sizeof(raza_date_struct), zql_ddate2cdate>(
      src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
}
extern "C" sdint4 zql_dtm2cbin ZQL_D2C_SIG {
  return dt_struct<(slength)sizeof(raza_time_struct), zql_dtm2ctm>(src, src_len, t, dst, dst_cap,
                                                                   ctx, src_used, written, total);
}
extern "C" sdint4 zql_ddt2cbin ZQL_D2C_SIG {
  return dt_struct<(slength)sizeof(raza_timestamp_struct), zql_ddt2ctmsp>(
      src, src_len, t, dst, dst_cap, ctx, src_used, written, total);
}

// A stored decimal as the NUMERIC structure of its own digits.
extern "C" sdint4 zql_ddec2cbin ZQL_D2C_SIG {
  (void)t;
  (void)ctx;
  // A stored decimal varies in length, so the least source length is just 1 and the real check is
  // left to the validation inside.
  return fixed(kNumSize, 1, src, src_len, dst, dst_cap, src_used, written, total,
               [&](udbyte *o) -> sdint4 {
                 xdec x;
                 const auto *s = static_cast<const udbyte *>(src);
                 // The stored form is validated before it is unpacked, so the unpacking only sees
                 // bytes that passed.
                 if (xdec_validate(s, (sdint4)src_len) != 0 ||
                     xdec_move_from_nrec(nullptr, &x, s, (sdint4)src_len) != 0)
                   return EC_ZQL_CONVERT_FAILURE;
                 // More than 38 digits are refused rather than rounded.
                 if (x.ndigits > 38) return EC_ZQL_CONVERT_FAILURE;
                 raza_numeric_struct num{};
                 // Precision and scale follow the value's own digits, not the declared type, which
                 // this cell ignores.
                 num.precision = x.ndigits;
                 num.scale = (sdbyte)x.rscale;
                 num.sign = x.sign != 62 ? 1 : 0;
                 char text[512];
                 sdint4 n = 0;
                 // The digits take the way through text, and one byte of the array is held back
                 // from the writer.
                 if (xdec_to_char2(&x, text, (sdint4)sizeof text - 1, &n) < 0)
                   return EC_ZQL_CONVERT_FAILURE;
                 // Precision, scale and sign are already in num when the text is handed over, so
                 // the order of these steps matters.
                 zql_string_to_numeric(text, (sdint2)n, &num);
                 // num is built apart and copied at the end: dst may be unaligned, and it stays as
                 // it was if an earlier step fails.
                 memcpy(o, &num, kNumSize);
                 return EC_ZQL_SUCCESS;
               });
}

// The C interval structure of a column's own kind; false for a kind the
// family does not have (the structure is then left as it was).
bool iv_ym(const interval_ym &v, sdint4 kind, raza_interval_struct *iv) {
  switch (kind) {
    case ITV_KIND_YEAR:
      iv->interval_type = 1;
      // C intervals hold magnitudes with a separate sign. The value is widened before it is
      // negated, because -2147483648 has no positive counterpart in 32 signed bits; widened, it
      // gives 2147483648, which fits the unsigned field.
      iv->intval.year_month.year = (udint4)(v.year < 0 ? -(sdint8)v.year : v.year);
      iv->interval_sign = v.year < 0 ? 1 : 0;
      return true;
    case ITV_KIND_MONTH:
      iv->interval_type = 2;
      iv->intval.year_month.month = (udint4)(v.month < 0 ? -(sdint8)v.month : v.month);
      iv->interval_sign = v.month < 0 ? 1 : 0;
      return true;
    case ITV_KIND_YEAR_TO_MONTH:
      iv->interval_type = 7;
      iv->intval.year_month.year = (udint4)(v.year < 0 ? -(sdint8)v.year : v.year);
      iv->intval.year_month.month = (udint4)(v.month < 0 ? -(sdint8)v.month : v.month);
      iv->interval_sign = v.year < 0 ? 1 : 0;
      return true;
    default:
      return false;
  }
}

}  // namespace

// The day-time kinds (3..12) and the fields each carries: day, hour,
// minute, second (with the fraction).
extern "C" void zql_divDT2cbin_low(const interval_dt *v, raza_interval_struct *iv, sdint4 kind) {
  // code is the type number of the C structure; the four flags say which fields the kind carries.
  struct form {
    sdint4 code;
    bool d, h, m, s;
  };
  // The rows are found by position, so their order must follow the column kinds starting at
  // ITV_KIND_DAY. The C codes are numbered differently and cannot serve as an index: kind 6, the
  // fourth row, gives code 10.
  static const form kForms[] = {
      {3, true, false, false, false},  // DAY
      {8, true, true, false, false},   // DAY TO HOUR
      {9, true, true, true, false},    // DAY TO MINUTE
      {10, true, true, true, true},    // DAY TO SECOND
      {4, false, true, false, false},  // HOUR
      {11, false, true, true, false},  // HOUR TO MINUTE
      {12, false, true, true, true},   // HOUR TO SECOND
      {5, false, false, true, false},  // MINUTE
      {13, false, false, true, true},  // MINUTE TO SECOND
      {6, false, false, false, true},  // SECOND
  };
  // Keeps the index below inside the table; for a kind outside it iv is left as it was.
  if (kind < ITV_KIND_DAY || kind > ITV_KIND_SECOND) return;
  const form &f = kForms[kind - ITV_KIND_DAY];
  // Widens before negating, so the smallest 32-bit value also has a magnitude.
  auto mag = [](sdint4 x) { return (udint4)(x < 0 ? -(sdint8)x : x); };
  bool neg = false;
  iv->interval_type = f.code;
  raza_day_second_struct &ds = iv->intval.day_second;
  // Only the fields the kind carries are written. The others keep what the caller had there, so iv
  // should come in zeroed.
  if (f.d) ds.day = mag(v->day), neg |= v->day < 0;
  if (f.h) ds.hour = mag(v->hour), neg |= v->hour < 0;
  if (f.m) ds.minute = mag(v->minute), neg |= v->minute < 0;
  if (f.s) {
    ds.second = mag(v->second);
    // The C fraction is 1000 times the stored one: 500000 becomes 500000000. Up to 999999 the
    // product stays within 32 bits.
    ds.fraction = mag(v->fraction) * 1000u;
    // One negative field is enough for the whole interval: 0 days and -5 seconds become second 5
    // with sign 1.
    neg |= v->second < 0 || v->fraction < 0;
  }
  iv->interval_sign = neg ? 1 : 0;
}

namespace {

// The interval kind sits in bits 8 to 15 of the scale: a scale of 0x0603 gives kind 6. Without a
// type the result is -1, which is no kind.
sdint4 iv_kind(const dtype *t) { return t ? (t->scale >> 8) & 0xFF : -1; }

}  // namespace

extern "C" sdint4 zql_divYM2cbin ZQL_D2C_SIG {
  (void)ctx;
  return fixed(kIvSize, KX_INTERVAL_YM_LEN, src, src_len, dst, dst_cap, src_used, written, total,
               [&](udbyte *o) -> sdint4 {
                 // The stored record is first read into a structure, then judged against the
                 // column's kind, and only then turned into the C form.
                 const interval_ym v =
                     kx_interval_ym_read_from_rec(static_cast<const udbyte *>(src));
                 if (!kx_interval_ym_is_valid(&v, iv_kind(t))) return EC_ZQL_CONVERT_FAILURE;
                 // Starts from zeros so that the fields the kind does not carry are not left
                 // undefined in the caller's structure.
                 raza_interval_struct fresh{};
                 if (iv_ym(v, iv_kind(t), &fresh)) memcpy(o, &fresh, sizeof fresh);
                 return EC_ZQL_SUCCESS;
               });
}

extern "C" sdint4 zql_divDT2cbin ZQL_D2C_SIG {
  (void)ctx;
  return fixed(kIvSize, KX_INTERVAL_DT_LEN, src, src_len, dst, dst_cap, src_used, written, total,
               [&](udbyte *o) -> sdint4 {
                 interval_dt v;
                 kx_interval_dt_read_from_rec(&v, static_cast<const udbyte *>(src));
                 const sdint4 kind = iv_kind(t);
                 if (!kx_interval_dt_is_valid(&v, kind)) return EC_ZQL_CONVERT_FAILURE;
                 if (kind < ITV_KIND_DAY || kind > ITV_KIND_SECOND) return EC_ZQL_SUCCESS;
                 raza_interval_struct fresh{};
                 // kind is within the helper's range at this point, so fresh is certain to be
                 // filled.
                 zql_divDT2cbin_low(&v, &fresh, kind);
                 memcpy(o, &fresh, sizeof fresh);
                 return EC_ZQL_SUCCESS;
               });
}

namespace {

// Bytes into the buffer: cut to its capacity with 70004.
sdint4 bytes_out(const udbyte *p, udint4 n, void *dst, slength cap, udint4 *src_used,
                 slength *written, slength *total) {
  // The full length is reported even when less is copied, so the caller can see how much is
  // missing.
  if (total) *total = n;
  // No buffer or a negative capacity copies nothing; otherwise the smaller of the two lengths
  // counts. Ten bytes into a buffer of 4 give total 10, written 4 and the truncation status. An
  // empty value succeeds even without a buffer.
  const udint4 k = dst == nullptr ? 0 : (cap < (slength)n ? (udint4)(cap < 0 ? 0 : cap) : n);
  if (k) memcpy(dst, p, k);
  if (written) *written = k;
  if (src_used) *src_used = k;
  return k < n ? EC_ZQL_STR_TRUNC : EC_ZQL_SUCCESS;
}

}  // namespace

extern "C" sdint4 zql_dbin2cbin ZQL_D2C_SIG {
  (void)t;
  (void)ctx;
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  return bytes_out(static_cast<const udbyte *>(src), src_len, dst, dst_cap, src_used, written,
                   total);
}

extern "C" sdint4 zql_dchr2cbin ZQL_D2C_SIG {
  (void)t;
  if (src == nullptr && src_len > 0) return EC_ZQL_INVALID_DATA_BUF;
  const auto *p = static_cast<const udbyte *>(src);
  // Character data is normally delivered as its bytes; only a context with compat_attr 1 has it
  // decoded.
  if (ctx == nullptr || ctx->compat_attr != 1)
    return bytes_out(p, src_len, dst, dst_cap, src_used, written, total);
  // The text is hex.
  static thread_local udbyte out[4 + NBIN_MAX_LEN];
  // Empty text skips the decoder, and out would then still hold the bytes of an earlier call, so
  // the count must start at 0.
  udint4 count = 0;
  if (src_len > 0) {
    // The prefix argument is 0 whatever the text starts with, unlike in hex_decode, which looks
    // for 0x itself.
    sdint4 rc = nbin_from_char_ex(reinterpret_cast<const char *>(p), (sdint4)src_len, out, 0);
    // A bad digit keeps its own error code here, while the application-to-database direction folds
    // it into the conversion failure.
    if (rc == MBS_EC_INVALID_HEX) return EC_ZQL_INVALID_HEX;
    if (rc != 0 && rc != MBS_INFO_EMPTY_STRING) return EC_ZQL_CONVERT_FAILURE;
    if (rc == 0) memcpy(&count, out, 4);
  }
  return bytes_out(out + 4, count, dst, dst_cap, src_used, written, total);
}

// ---- n rows ----

namespace {

// The parameter list of the cells that convert n rows, beginning at row first of a column. Results
// and errors are indexed from 0, not from first.
#define ZQL_EX_SIG                                                               \
  (const bdta3_col *col, udint4 first, udint4 n, const dtype *t, zone_info *ctx, \
   sdint4 *used_lens, slength *written_lens, col_bind_buf *bind, row_err_info *err)

// V is the type the column array holds, size the length of each result, and width the number of
// bytes copied from the value; a width of 0 marks BIT. The walk over the rows is left to
// fixed_rows.
template <typename V, slength size, udint4 width>
sdint4 word_rows(const bdta3_col *col, udint4 first, udint4 n, sdint4 *used_lens,
                 slength *written_lens, col_bind_buf *bind, row_err_info *err) {
  return fixed_rows<size>(col, first, n, used_lens, written_lens, bind, err,
                          [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) {
                            *used = (sdint4)size;
                            // Small integers sit in the array as sdint4, so a TINYINT of -1 is
                            // FFFFFFFF there and its first byte, FF, is what gets copied.
                            const V v = values<V>(vals, row);
                            if constexpr (width == 0) {
                              o[0] = v != 0 ? 1 : 0;  // BIT
                            } else {
                              memcpy(o, &v, width);  // cut to the width (little-endian)
                            }
                            return EC_ZQL_SUCCESS;
                          });
}

// Rows of variable length: each value's bytes (get), cut to the element
// with 70004; lengths (value, written).
template <typename Get>
sdint4 var_rows(const bdta3_col *col, udint4 first, udint4 n, sdint4 *used_lens,
                slength *written_lens, col_bind_buf *bind, row_err_info *err, Get get) {
  // Arguments that make the whole call impossible end it here; trouble with a single value is
  // recorded against its row further down.
  sdint4 rc = zql_rows::check_call(col, n, bind);
  if (rc != EC_ZQL_SUCCESS) return rc;
  const zql_rows::loop L(col, err, bind);
  // With no rows the column's data is not touched at all.
  const void *vals = n ? col->coldata->values : nullptr;
  for (udint4 i = 0; i < n; ++i) {
    const udint4 row = first + i;
    if (!L.valid(col, row, err, i)) continue;
    const colstr &v = values<colstr>(vals, row);
    // Without a bound buffer dst is null and the capacity 0, so get can still work out the lengths
    // while writing nothing.
    udbyte *dst = L.base ? L.base + (size_t)i * L.elem : nullptr;
    const slength cap = L.base ? (slength)L.elem : 0;
    slength len = 0, w = 0;
    sdint4 code = get(v, dst, cap, &len, &w);
    // A value that fails costs only its own row: the code is stored at its index, its lengths are
    // not written, and the loop goes on. The call still returns success, so callers have to look
    // at err.
    if (code < 0) {
      zql_set_err_info_code(err, code, i);
      continue;
    }
    L.lens(i, len, w);
    // Trailing blanks are kept as a count beside the bytes, so the source length is the sum of
    // both.
    if (used_lens) used_lens[i] = (sdint4)(v.len + v.n_blanks);
    if (written_lens) written_lens[i] = w;
    // The code here is 0 or the truncation status, so a cut value has both its lengths and its
    // warning.
    zql_rows::record(err, code, i);
  }
  return EC_ZQL_SUCCESS;
}

// Copies what fits of the pieces (bytes, then blanks blanks).
sdint4 put_cut(const udbyte *p, udint4 len, udint4 blanks, udbyte *dst, slength cap, slength *total,
               slength *w) {
  // Added in 64 bits, since two 32-bit counts could wrap around.
  const udint8 all = (udint8)len + blanks;
  *total = (slength)all;
  // cap is compared as unsigned and so must not be negative; var_rows passes the element size or
  // 0.
  const udint8 k = dst == nullptr ? 0 : (all < (udint8)cap ? all : (udint8)cap);
  // The bytes take the room first and the blanks get the rest. With 3 bytes, 5 blanks and room for
  // 6, k is 6 and kb is 3: three bytes and three spaces are written, the total is 8 and the value
  // counts as cut.
  const udint8 kb = k < len ? k : len;
  if (kb) memcpy(dst, p, kb);
  if (k > kb) memset(dst + kb, ' ', k - kb);
  *w = (slength)k;
  return k < all ? EC_ZQL_STR_TRUNC : EC_ZQL_SUCCESS;
}

}  // namespace

extern "C" sdint4 zql_dbin2cbin_ex ZQL_EX_SIG {
  (void)t;
  (void)ctx;
  return var_rows(
      col, first, n, used_lens, written_lens, bind, err,
      [](const colstr &v, udbyte *dst, slength cap, slength *len, slength *w) -> sdint4 {
        if (v.data == nullptr && v.len > 0) return EC_ZQL_CONVERT_FAILURE;
        // The blanks argument is 0: only the stored bytes of a binary value are delivered.
        return put_cut(v.data, v.len, 0, dst, cap, len, w);
      });
}

extern "C" sdint4 zql_dchr2cbin_ex ZQL_EX_SIG {
  (void)t;
  // Decided once for the call, as the context is the same for all its rows.
  const bool hex = ctx != nullptr && ctx->compat_attr == 1;
  return var_rows(
      col, first, n, used_lens, written_lens, bind, err,
      [hex](const colstr &v, udbyte *dst, slength cap, slength *len, slength *w) -> sdint4 {
        if (v.data == nullptr && v.len > 0) return EC_ZQL_CONVERT_FAILURE;
        if (!hex) return put_cut(v.data, v.len, v.n_blanks, dst, cap, len, w);
        // Trailing blanks belong to the text but are no hex digits, so a row that has them is
        // refused without decoding the rest.
        if (v.n_blanks) return EC_ZQL_INVALID_HEX;
        static thread_local udbyte out[4 + NBIN_MAX_LEN];
        // Reset for each row, because out is shared by all rows of the thread and an empty text
        // leaves it unchanged.
        udint4 count = 0;
        if (v.len > 0) {
          sdint4 rc =
              nbin_from_char_ex(reinterpret_cast<const char *>(v.data), (sdint4)v.len, out, 0);
          if (rc == MBS_EC_INVALID_HEX) return EC_ZQL_INVALID_HEX;
          if (rc != 0 && rc != MBS_INFO_EMPTY_STRING) return EC_ZQL_CONVERT_FAILURE;
          if (rc == 0) memcpy(&count, out, 4);
        }
        // The decoded bytes are copied on before the next row overwrites out.
        return put_cut(out + 4, count, 0, dst, cap, len, w);
      });
}

extern "C" sdint4 zql_drd2cbin_ex ZQL_EX_SIG {
  (void)t;
  (void)ctx;
  sdint4 rc = zql_rows::check_call(col, n, bind);
  if (rc != EC_ZQL_SUCCESS) return rc;
  const zql_rows::loop L(col, err, bind);
  const void *vals = n ? col->coldata->values : nullptr;
  for (udint4 i = 0; i < n; ++i) {
    const udint4 row = first + i;
    if (!L.valid(col, row, err, i)) continue;
    // A rowid is not cut to fit. Elements too small for it give every valid row an error, but the
    // call goes on.
    if (L.base != nullptr && L.elem < KXRD_BIN_LEN) {
      zql_set_err_info_code(err, EC_ZQL_BUF_NOT_ENOUGH, i);
      continue;
    }
    slength w = 0;
    if (L.base != nullptr) {
      // The column array holds rowids as kxrd structures, which are packed into the 12-byte form
      // straight into the row's element. That is why the source length reported below is
      // sizeof(kxrd) and not 12.
      kxrd_to_bin(&values<kxrd>(vals, row), L.base + (size_t)i * L.elem);
      w = KXRD_BIN_LEN;
    }
    L.lens(i, KXRD_BIN_LEN, w);
    if (used_lens) used_lens[i] = (sdint4)sizeof(kxrd);
    if (written_lens) written_lens[i] = w;
    // With no buffer the length is still reported and the row is marked as truncated, in line with
    // the answer of the single-value cells to a null dst.
    if (L.base == nullptr) zql_set_err_info_code(err, EC_ZQL_STR_TRUNC, i);
  }
  return EC_ZQL_SUCCESS;
}

extern "C" sdint4 zql_dbit2cbin_ex ZQL_EX_SIG {
  (void)t;
  (void)ctx;
  // One byte per row, 0 or 1; the width of 0 selects that branch in word_rows.
  return word_rows<sdint4, 1, 0>(col, first, n, used_lens, written_lens, bind, err);
}
extern "C" sdint4 zql_dtint2cbin_ex ZQL_EX_SIG {
  (void)t;
  (void)ctx;
  return word_rows<sdint4, 1, 1>(col, first, n, used_lens, written_lens, bind, err);
}
extern "C" sdint4 zql_dsint2cbin_ex ZQL_EX_SIG {
  (void)t;
  (void)ctx;
  return word_rows<sdint4, 2, 2>(col, first, n, used_lens, written_lens, bind, err);
}
extern "C" sdint4 zql_dint2cbin_ex ZQL_EX_SIG {
  (void)t;
  (void)ctx;
  return word_rows<sdint4, 4, 4>(col, first, n, used_lens, written_lens, bind, err);
}
extern "C" sdint4 zql_dbint2cbin_ex ZQL_EX_SIG {
  (void)t;
  (void)ctx;
  return word_rows<sdint8, 8, 8>(col, first, n, used_lens, written_lens, bind, err);
}
extern "C" sdint4 zql_dfloat2cbin_ex ZQL_EX_SIG {
  (void)t;
  (void)ctx;
  // The bytes of the float are copied as they are, without any rounding or conversion.
  return word_rows<float, 4, 4>(col, first, n, used_lens, written_lens, bind, err);
}
extern "C" sdint4 zql_ddoub2cbin_ex ZQL_EX_SIG {
  (void)t;
  (void)ctx;
  return word_rows<double, 8, 8>(col, first, n, used_lens, written_lens, bind, err);
}

extern "C" sdint4 zql_divYM2cbin_ex ZQL_EX_SIG {
  (void)ctx;
  // The kind belongs to the column, so it is read once and applied to every row.
  const sdint4 kind = iv_kind(t);
  return fixed_rows<kIvSize>(col, first, n, used_lens, written_lens, bind, err,
                             [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
                               *used = KX_INTERVAL_YM_LEN;
                               const interval_ym &v = values<interval_ym>(vals, row);
                               if (!kx_interval_ym_is_valid(&v, kind))
                                 return EC_ZQL_CONVERT_FAILURE;
                               // A new zeroed structure for each row keeps fields of the previous
                               // one from showing through.
                               raza_interval_struct iv{};
                               iv_ym(v, kind, &iv);
                               memcpy(o, &iv, sizeof iv);
                               return EC_ZQL_SUCCESS;
                             });
}

extern "C" sdint4 zql_divDT2cbin_ex ZQL_EX_SIG {
  (void)ctx;
  const sdint4 kind = iv_kind(t);
  return fixed_rows<kIvSize>(col, first, n, used_lens, written_lens, bind, err,
                             [&](const void *vals, udint4 row, udbyte *o, sdint4 *used) -> sdint4 {
                               *used = KX_INTERVAL_DT_LEN;
                               const interval_dt &v = values<interval_dt>(vals, row);
                               if (!kx_interval_dt_is_valid(&v, kind))
                                 return EC_ZQL_CONVERT_FAILURE;
                               raza_interval_struct iv{};
                               // The helper writes only the fields of this kind, so it relies on
                               // iv being zeroed just above.
                               zql_divDT2cbin_low(&v, &iv, kind);
                               memcpy(o, &iv, sizeof iv);
                               return EC_ZQL_SUCCESS;
                             });
}

// ---- the registry ----

const zql_conv_cell_def zql_conv_lob_cells[] = {
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cbin2dbin),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cbin2dvbin),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cbin2dblob),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cchr2dbin),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cchr2dvbin),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cchr2dblob),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cchr2drd),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cslong2drd),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_culong2drd),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_csbint2drd),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cubint2drd),
    ZQL_CONV_CELL(ZQL_CONV_C2D, zql_cbin2drd),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dbin2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dchr2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dbit2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dtint2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dsint2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dint2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dbint2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dfloat2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_ddoub2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_ddec2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_ddate2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_dtm2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_ddt2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_divYM2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_divDT2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C, zql_drd2cbin),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dbin2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dchr2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_drd2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dbit2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dtint2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dsint2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dint2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dbint2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_dfloat2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_ddoub2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_divYM2cbin_ex),
    ZQL_CONV_CELL(ZQL_CONV_D2C_EX, zql_divDT2cbin_ex),
};
// Derived from the array, so a new cell needs only its own line in the table above.
const sdint4 zql_conv_lob_n_cells = sizeof zql_conv_lob_cells / sizeof zql_conv_lob_cells[0];
