// Values as a reply carries them, of every database type, through the
// conversion into every C type but the object handles: one value from an
// exact-size copy into an exact-size buffer (zql_dtype2ctype), and the same
// bytes as the element of a one-row batch column (zql_dtype2ctype_ex) for
// the families held by value. Nothing is read or written outside the
// copies; the lengths reported stay within the buffer; a date-time is never
// delivered unless it is a value of the calendar (kxtime_value_is_valid),
// nor an interval unless it is one of its column's kind
// (kx_interval_*_is_valid), whatever C type takes it.
//
// Input: the database type (index into kTypes), the C type (modulo 31), the
// column's length byte, two scale bytes, the buffer length (bit 7 of the
// settings byte: no buffer), the settings (bit 0 UTF-16 output, bit 1 a
// truncating client, bit 2 no terminator), then the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "calc/kxtime_interval.h"
#include "conv_batch.h"
#include "zql/src/core/zql_codes.h"
#include "zql/zql_ctypes.h"

namespace {

using namespace fuzzconv;

const sdint4 kTypes[] = {DT_CHAR,        DT_VARCHAR2, DT_VARCHAR,     DT_BIT,       DT_TINYINT,
                         DT_SMALLINT,    DT_INT,      DT_BIGINT,      DT_DEC,       DT_FLOAT,
                         DT_DOUBLE,      DT_BLOB,     DT_BOOLEAN,     DT_DATE,      DT_TIME,
                         DT_DATETIME,    DT_BINARY,   DT_VARBINARY,   DT_CLOB,      DT_INTERVAL_YM,
                         DT_INTERVAL_DT, DT_TIME_TZ,  DT_DATETIME_TZ, DT_DATETIME2, DT_DATETIME2_TZ,
                         DT_ROWID};

// The batch family of a type held by value, or 0 (text, decimals, LOBs,
// rowids: cells of their own form).
udint2 batch_type(sdint4 t) {
  if (is_dt(t)) return DT_DATETIME;
  switch (t) {
    case DT_BIT:
    case DT_TINYINT:
    case DT_SMALLINT:
    case DT_INT:
    case DT_BOOLEAN:
      return DT_INT;
    case DT_BIGINT:
    case DT_FLOAT:
    case DT_DOUBLE:
    case DT_INTERVAL_YM:
    case DT_INTERVAL_DT:
      return (udint2)t;
    default:
      return 0;
  }
}

OneRow &row_of(udint2 family) {
  static OneRow i(DT_INT), b(DT_BIGINT), f(DT_FLOAT), d(DT_DOUBLE), t(DT_DATETIME),
      ym(DT_INTERVAL_YM), dt(DT_INTERVAL_DT);
  switch (family) {
    case DT_INT:
      return i;
    case DT_BIGINT:
      return b;
    case DT_FLOAT:
      return f;
    case DT_DOUBLE:
      return d;
    case DT_INTERVAL_YM:
      return ym;
    case DT_INTERVAL_DT:
      return dt;
    default:
      return t;
  }
}

// An interval of the column's kind, or fewer bytes than its record (the
// rest of a batch element is zero).
bool iv_ok(const dtype &t, const udbyte *v, size_t n) {
  const sdint4 kind = (t.scale >> 8) & 0xFF;
  if (t.type == DT_INTERVAL_YM) {
    interval_ym x{};
    memcpy(&x, v, n < sizeof x ? n : sizeof x);
    return kx_interval_ym_is_valid(&x, kind) != 0;
  }
  if (t.type == DT_INTERVAL_DT) {
    interval_dt x{};
    memcpy(&x, v, n < sizeof x ? n : sizeof x);
    return kx_interval_dt_is_valid(&x, kind) != 0;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 7) return 0;
  dtype t{};
  t.type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  const sdint2 c_type = (sdint2)(data[1] % 31);  // NCHAR .. DEFAULT
  t.len = data[2];
  t.scale = (sdint4)(data[3] | data[4] << 8);
  const udbyte settings = data[6];
  const slength cap = (settings & 0x80) ? -1 : data[5];
  const udbyte *v = data + 7;
  const size_t n = size - 7;

  zone_info z;
  zql_init_zone_info(&z, nullptr);
  if (settings & 1) z.local_code = PG_UTF16;
  if (settings & 2) z.client_kind = 7;
  if (settings & 4) z.term = 0;

  // One value.
  std::unique_ptr<udbyte[]> src(new udbyte[n ? n : 1]);
  memcpy(src.get(), v, n);
  std::unique_ptr<udbyte[]> dst(cap > 0 ? new udbyte[(size_t)cap] : nullptr);
  udint4 used = 0;
  slength written = 0, total = 0;
  sdint4 rc = zql_dtype2ctype(&t, n ? src.get() : nullptr, (udint4)n, c_type, dst.get(),
                              cap < 0 ? 0 : cap, &z, 0, &used, &written, &total);
  if (rc >= 0 && (written < 0 || written > (cap < 0 ? 0 : cap) || used > n)) abort();
  if (rc >= 0 && rc != EC_ZQL_STR_TRUNC && dst && is_dt(t.type) && n >= (size_t)rec_len(t.type)) {
    const kxtime k = kxtime_from_rec4(nullptr, src.get(), t.type, 0, 0);
    if (!kxtime_value_is_valid(&k, zoned(t.type))) abort();
  }
  if (rc >= 0 && rc != EC_ZQL_STR_TRUNC && dst && !iv_ok(t, src.get(), n)) abort();

  // The same bytes as a batch row.
  const udint2 family = batch_type(t.type);
  if (family == 0) return 0;
  OneRow &row = row_of(family);
  bdta3_col *col = row.set(v, n);
  Bound b(cap);
  sdint4 ul = 0;
  slength wl = 0;
  rc = zql_dtype2ctype_ex(&t, col, 0, 1, c_type, &z, &ul, &wl, &b.bind, &b.err);
  if (rc >= 0 && b.delivered()) {
    if (b.wlen != 99 && (b.wlen < 0 || b.wlen > (cap < 0 ? 0 : cap))) abort();
    if (family == DT_DATETIME && cap > 0) {
      kxtime k{};
      memcpy(&k, v, n < sizeof k ? n : sizeof k);
      if (!kxtime_value_is_valid(&k, zoned(t.type))) abort();
    }
    if (cap > 0 && !iv_ok(t, v, n)) abort();
  }
  return 0;
}
