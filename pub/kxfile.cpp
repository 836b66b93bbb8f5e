// The generic file head.
#include "pub/kxfile.h"

#include <string.h>
#include <time.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "base/kx_le.h"
#include "base/utl_crc.h"
#include "pub/utl_misc.h"

namespace {

// Release of this library, as its files record it.
const char kLibVersionText[] = "V1.0.0.0";
// An array of characters without a closing NUL, so sizeof is 6 and the type follows at offset 6.
const char kMagic[6] = {'K', 'X', 'F', 'I', 'L', 'E'};

}  // namespace

namespace kxf_internal {

udint4 build_head_at(udbyte *head, udint4 type, sdint8 seconds) {
  // Bytes 21 to 59 are not written later; clearing them keeps the CRC independent of what the
  // buffer held.
  memset(head, 0, KXF_HEAD_SIZE);
  memcpy(head, kMagic, sizeof kMagic);
  kx_le_put_u32(head + 6, type);
  kx_le_put_u32(head + 10, utl_version_to_number(kLibVersionText));
  // Catches the -1 that time returns on failure; the head then carries the last second of a signed
  // 32-bit clock, in January 2038.
  if (seconds < 0) seconds = 0x7FFFFFFF;
  time_t t = static_cast<time_t>(seconds);
  struct tm tmv;
  memset(&tmv, 0, sizeof tmv);
  localtime_r(&t, &tmv);
  udint4 year = static_cast<udint4>(tmv.tm_year + 1900);
  kx_le_put_u16(head + 14, static_cast<udint2>(year));
  head[16] = static_cast<udbyte>(tmv.tm_mon + 1);
  head[17] = static_cast<udbyte>(tmv.tm_mday);
  head[18] = static_cast<udbyte>(tmv.tm_hour);
  head[19] = static_cast<udbyte>(tmv.tm_min);
  head[20] = static_cast<udbyte>(tmv.tm_sec);
  // Has to come last, since the checksum covers the 60 bytes filled above.
  udint4 crc = utl_calc_crc32(head, 60);
  kx_le_put_u32(head + 60, crc);
  return crc;
}

}  // namespace kxf_internal

ZQL_C_BEGIN

udint4 kxf_build_head(udbyte *head, udint4 type) {
  if (!head) return 0;
  return kxf_internal::build_head_at(head, type, static_cast<sdint8>(time(nullptr)));
}

void kxf_resolve_head_info(const udbyte *head, udint4 *type_out, udint4 *version_out,
                           char *text_out) {
  // Outputs stay untouched for a null head. Nothing is verified here, so kxf_file_is_valid should
  // be asked first.
  if (!head) return;
  if (type_out) *type_out = kx_le_get_u32(head + 6);
  if (version_out) *version_out = kx_le_get_u32(head + 10);
  if (text_out)
    kx_snprintf(text_out, KXF_TIME_TEXT_SIZE, "%04d-%02d-%02d %02d:%02d:%02d",
                kx_le_get_u16(head + 14), head[16], head[17], head[18], head[19], head[20]);
}

sdint4 kxf_file_type_is_valid(udint4 type) {
  return type >= KXF_TYPE_FIRST && type <= KXF_TYPE_LAST;
}

sdint4 kxf_file_is_valid(const udbyte *head, udint4 type) {
  if (!head) return 0;
  if (utl_calc_crc32(head, 60) != kx_le_get_u32(head + 60)) return 0;
  if (memcmp(head, kMagic, sizeof kMagic) != 0) return 0;
  udint4 stored = kx_le_get_u32(head + 6);
  // Equality alone is not enough: kxf_build_head accepts any type, and one outside the valid range
  // is refused here even when both sides agree.
  return stored == type && kxf_file_type_is_valid(stored);
}

ZQL_C_END
