// Date-times as a reply carries them, written as text by a session format
// compiled from the input: the stored form through the one-value text cell
// and the same 13 bytes as a batch row through the n-row cell, into an
// exact-size buffer, under every compatible mode and column scale. Nothing
// is written outside the buffer; a text is delivered only for a value of
// the calendar (kxtime_value_is_valid); and the format writer, given a
// value whose only fault is its fraction (any 32-bit count of nanoseconds),
// stays within its own buffers.
//
// Input: the type (index into kTypes), the column's fraction digits (low
// nibble) and scale bits (bit 4 local zone, bit 5 date only), the
// compatible mode (modulo 9), the buffer length, 13 bytes of value (the
// stored form is its first bytes), then the format text up to a NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "calc/calc_var.h"
#include "conv_batch.h"
#include "zql/src/conv/zql_conv_text.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/types/zql_dtfmt.h"
#include "zql/zql_ctypes.h"

namespace {

using namespace fuzzconv;

const sdint4 kTypes[] = {DT_DATE,        DT_TIME,      DT_DATETIME,    DT_TIME_TZ,
                         DT_DATETIME_TZ, DT_DATETIME2, DT_DATETIME2_TZ};

// The context's format slot of a type, and the connection's kind of it.
sdint4 ctx_kind(const dtype &t) {
  switch (t.type) {
    case DT_DATE:
      return ZQL_FMT_DATE;
    case DT_TIME:
      return ZQL_FMT_TIME;
    case DT_TIME_TZ:
      return ZQL_FMT_TIME_TZ;
    case DT_DATETIME_TZ:
    case DT_DATETIME2_TZ:
      return ZQL_FMT_TIMESTAMP_TZ;
    default:
      return (t.scale & KXTIME_SCALE_NO_FRAC) ? ZQL_FMT_DATE : ZQL_FMT_TIMESTAMP;
  }
}
sdint4 con_kind(sdint4 k) { return k == ZQL_FMT_TIME_TZ ? 4 : k == ZQL_FMT_TIMESTAMP_TZ ? 3 : k; }

struct Slot {
  void *p = nullptr;
  ~Slot() { zql_deinit_dtfmt(p); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 + sizeof(kxtime)) return 0;
  dtype t{};
  t.type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  t.scale = (data[1] & 0xF) | ((data[1] & 0x10) ? KXTIME_SCALE_LTZ : 0) |
            ((data[1] & 0x20) ? KXTIME_SCALE_NO_FRAC : 0);
  t.len = rec_len(t.type);
  global_calc_var.compatible_mode = data[2] % 9;
  const slength cap = data[3];
  const udbyte *v = data + 4;
  const char *text = (const char *)data + 4 + sizeof(kxtime);
  const size_t rest = size - 4 - sizeof(kxtime);
  const void *nul = memchr(text, 0, rest);
  const std::string fmt(text, nul ? (size_t)((const char *)nul - text) : rest);

  zone_info z;
  zql_init_zone_info(&z, nullptr);
  z.sess_tz = 480;
  Slot slot;
  const sdint4 kind = ctx_kind(t);
  if (!fmt.empty() && zql_parse_dtfmt(fmt.c_str(), &slot.p, 46, con_kind(kind)) == EC_ZQL_SUCCESS &&
      zql_dtfmt_compiled(slot.p) != nullptr) {
    z.dt_fmt[kind] = zql_dtfmt_compiled(slot.p);
    z.dt_fmt_set[kind] = 1;
  }

  // The stored form through the one-value cell.
  const sdint4 need = rec_len(t.type);
  std::unique_ptr<udbyte[]> rec(new udbyte[(size_t)need]);
  memcpy(rec.get(), v, (size_t)need);
  std::unique_ptr<char[]> dst(cap > 0 ? new char[(size_t)cap] : nullptr);
  udint4 used = 0;
  slength written = 0, total = 0;
  sdint4 rc = zql_dtype2ctype(&t, rec.get(), (udint4)need, RAZA_C_NCHAR, dst.get(), cap, &z, 0,
                              &used, &written, &total);
  if (rc >= 0 && dst) {
    if (written < 0 || written >= cap) abort();
    const kxtime k = kxtime_from_rec4(nullptr, rec.get(), t.type, 0, 0);
    if (!kxtime_value_is_valid(&k, zoned(t.type))) abort();
  }

  // The 13 bytes as a batch row.
  static OneRow row(DT_DATETIME);
  bdta3_col *col = row.set(v, sizeof(kxtime));
  Bound b(cap);
  sdint4 ul = 0;
  slength wl = 0;
  rc = zql_dtype2ctype_ex(&t, col, 0, 1, RAZA_C_NCHAR, &z, &ul, &wl, &b.bind, &b.err);
  kxtime k;
  memcpy(&k, v, sizeof k);
  if (rc >= 0 && b.delivered() && cap > 0) {
    if (b.wlen < 0 || b.wlen >= cap) abort();
    if (!kxtime_value_is_valid(&k, zoned(t.type))) abort();
  }

  // The writer itself, for a value whose fraction alone may be out of range.
  kxtime whole = k;
  memset(whole.frac_lo, 0, sizeof whole.frac_lo);
  whole.frac_hi = 0;
  if (kxtime_value_is_valid(&whole, zoned(t.type))) {
    std::unique_ptr<char[]> buf(new char[ZQL_DDATETIME_TEXT_MAX]);
    slength len = 0;
    if (zql_ddatetime_text(buf.get(), k, &z, &t, &len) == EC_ZQL_SUCCESS &&
        (len < 0 || len >= ZQL_DDATETIME_TEXT_MAX || buf[len] != 0))
      abort();
  }
  return 0;
}
