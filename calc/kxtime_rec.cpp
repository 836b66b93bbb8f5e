// The seven stored forms of the date-time types. Every form is one
// little-endian bit string; the encoders and decoders do not validate.
#include "pub/kx_base.h"
#include "calc/kxtime.h"
#include "calc/kxtime_inl.h"

#include <string.h>

namespace {

inline void kx_date_put(const kxtime &v, udbyte *o)
{
    udint4 y = (udint4)(sdint4)v.year;
    udint4 m = v.month;
    o[0] = (udbyte)y;
    o[1] = (udbyte)(((y >> 8) & 0x7F) | ((m & 1) << 7));
    o[2] = (udbyte)(((m >> 1) & 7) | ((udint4)v.day << 3));
}

inline void kx_time_put(const kxtime &v, udint4 f, bool nano, udbyte *o)
{
    udint4 n = v.minute;
    udint4 s = v.second;
    o[0] = (udbyte)(v.hour | ((n & 7) << 5));
    o[1] = (udbyte)(((n >> 3) & 7) | (s << 3));
    o[2] = (udbyte)(((s >> 5) & 1) | ((f << 1) & 0xFE));
    o[3] = (udbyte)(f >> 7);
    o[4] = (udbyte)(f >> 15);
    if (nano)
        o[5] = (udbyte)(f >> 23);
}

inline void kx_tz_put(sdint2 tz, udbyte *o)
{
    udint2 z = (udint2)tz;
    o[0] = (udbyte)z;
    o[1] = (udbyte)(z >> 8);
}

inline sdint2 kx_tz_get(const udbyte *in)
{
    return (sdint2)(udint2)(in[0] | (in[1] << 8));
}

inline void kx_date_get(const udbyte *in, kxtime *out)
{
    sdint4 v = in[0] | ((in[1] & 0x7F) << 8);
    out->year = (sdint2)(v <= 9999 ? v : v - 32768);
    out->month = (udbyte)((in[1] >> 7) | ((in[2] & 7) << 1));
    out->day = (udbyte)(in[2] >> 3);
}

inline void kx_time_get(const udbyte *in, bool nano, kxtime *out)
{
    out->hour = (udbyte)(in[0] & 0x1F);
    out->minute = (udbyte)((in[0] >> 5) | ((in[1] & 7) << 3));
    out->second = (udbyte)((in[1] >> 3) | ((in[2] & 1) << 5));
    udint4 f = (udint4)(in[2] >> 1) | ((udint4)in[3] << 7);
    if (nano)
        f |= ((udint4)in[4] << 15) | ((udint4)(in[5] & 0x7F) << 23);
    else
        f = (f | ((udint4)(in[4] & 0x1F) << 15)) * 1000;
    kxtime_set_frac_low(out, f);
}

inline void kxtime_set_date_1900(kxtime *out)
{
    out->year = 1900;
    out->month = 1;
    out->day = 1;
}

} // namespace

void kxdt_date_encode_fast(kxtime v, udbyte *out)
{
    kx_date_put(v, out);
}

void kxdt_time_encode_fast(kxtime v, udbyte *out)
{
    kx_time_put(v, kxtime_frac_low(v) / 1000, false, out);
}

void kxdt_time_tz_encode_fast(kxtime v, udbyte *out)
{
    kx_time_put(v, kxtime_frac_low(v) / 1000, false, out);
    kx_tz_put(v.tz, out + KX_TIME_LEN);
}

void kxdt_encode_fast_low(kxtime v, sdint4 type, udbyte *out)
{
    kx_date_put(v, out);
    if (type == DT_TYPE_DATETIME2)
        kx_time_put(v, kxtime_frac_low(v), true, out + KX_DATE_LEN);
    else
        kx_time_put(v, kxtime_frac_low(v) / 1000, false, out + KX_DATE_LEN);
}

void kxdt_encode_fast(kxtime v, udbyte *out)
{
    kxdt_encode_fast_low(v, DT_TYPE_DATETIME, out);
}

void kxdt2_encode_fast(kxtime v, udbyte *out)
{
    kxdt_encode_fast_low(v, DT_TYPE_DATETIME2, out);
}

void kxdt_tz_encode_fast_low(kxtime v, sdint4 type, udbyte *out)
{
    if (type == DT_TYPE_DATETIME2_TZ) {
        kxdt_encode_fast_low(v, DT_TYPE_DATETIME2, out);
        kx_tz_put(v.tz, out + KXDT2_LEN);
    } else {
        kxdt_encode_fast_low(v, DT_TYPE_DATETIME, out);
        kx_tz_put(v.tz, out + KXDT_LEN);
    }
}

void kxdt_tz_encode_fast(kxtime v, udbyte *out)
{
    kxdt_tz_encode_fast_low(v, DT_TYPE_DATETIME_TZ, out);
}

void kxdt2_tz_encode_fast(kxtime v, udbyte *out)
{
    kxdt_tz_encode_fast_low(v, DT_TYPE_DATETIME2_TZ, out);
}

void kx_date_decode_fast(const udbyte *in, kxtime *out)
{
    kx_date_get(in, out);
    out->hour = out->minute = out->second = 0;
    kxtime_set_frac_low(out, 0);
    out->tz = KXTIME_TZ_NONE;
}

void kx_time_decode_fast(const udbyte *in, kxtime *out)
{
    kxtime_set_date_1900(out);
    kx_time_get(in, false, out);
    out->tz = KXTIME_TZ_NONE;
}

void kx_time_tz_decode_fast(const udbyte *in, kxtime *out)
{
    kxtime_set_date_1900(out);
    kx_time_get(in, false, out);
    out->tz = kx_tz_get(in + KX_TIME_LEN);
}

void kxdt_decode_fast_low(const udbyte *in, sdint4 ns_flag, kxtime *out)
{
    kx_date_get(in, out);
    kx_time_get(in + KX_DATE_LEN, ns_flag != 0, out);
    out->tz = KXTIME_TZ_NONE;
}

void kxdt_decode_fast(const udbyte *in, kxtime *out)
{
    kxdt_decode_fast_low(in, 0, out);
}

void kxdt2_decode_fast(const udbyte *in, kxtime *out)
{
    kxdt_decode_fast_low(in, 1, out);
}

void kxdt_tz_decode_fast(const udbyte *in, kxtime *out)
{
    kxdt_decode_fast_low(in, 0, out);
    out->tz = kx_tz_get(in + KXDT_LEN);
}

void kxdt2_tz_decode_fast(const udbyte *in, kxtime *out)
{
    kxdt_decode_fast_low(in, 1, out);
    out->tz = kx_tz_get(in + KXDT2_LEN);
}

sdint4 kxtime_write_to_rec4(void *env, kxtime v, sdint4 type, udbyte *out, sdint4 shift_flag, sdint4 shift_min)
{
    switch (type) {
    case DT_TYPE_DATE:
        kx_date_put(v, out);
        return KX_DATE_LEN;
    case DT_TYPE_TIME:
        kxdt_time_encode_fast(v, out);
        return KX_TIME_LEN;
    case DT_TYPE_TIME_TZ:
        kxdt_time_tz_encode_fast(v, out);
        return KX_TIME_TZ_LEN;
    case DT_TYPE_DATETIME_TZ:
        kxdt_tz_encode_fast_low(v, DT_TYPE_DATETIME_TZ, out);
        return KXDT_TZ_LEN;
    case DT_TYPE_DATETIME2_TZ:
        kxdt_tz_encode_fast_low(v, DT_TYPE_DATETIME2_TZ, out);
        return KXDT2_TZ_LEN;
    case DT_TYPE_DATETIME:
    case DT_TYPE_DATETIME2:
        if (shift_flag != 0 && (sdint2)shift_min != 0) {
            kxtime moved;
            // A value that cannot be moved is not stored unmoved.
            if (kxtime_add_by_fmt(env, v, KXTIME_UNIT_MINUTE, (sdint2)shift_min, &moved) != 0)
                return 0;
            v = moved;
        }
        kxdt_encode_fast_low(v, type, out);
        return type == DT_TYPE_DATETIME ? KXDT_LEN : KXDT2_LEN;
    default:
        return 0;
    }
}

kxtime kxtime_from_rec4(void *env, const udbyte *in, sdint4 type, sdint4 shift_flag, sdint4 shift_min)
{
    kxtime v;
    switch (type) {
    case DT_TYPE_DATE:
        kx_date_decode_fast(in, &v);
        return v;
    case DT_TYPE_TIME:
        kx_time_decode_fast(in, &v);
        return v;
    case DT_TYPE_TIME_TZ:
        kx_time_tz_decode_fast(in, &v);
        return v;
    case DT_TYPE_DATETIME_TZ:
        kxdt_tz_decode_fast(in, &v);
        return v;
    case DT_TYPE_DATETIME2_TZ:
        kxdt2_tz_decode_fast(in, &v);
        return v;
    case DT_TYPE_DATETIME:
    case DT_TYPE_DATETIME2:
        kxdt_decode_fast_low(in, type == DT_TYPE_DATETIME2, &v);
        if (shift_flag != 0 && (shift_min & 0xFFFF) != 0) {
            kxtime moved;
            if (kxtime_add_by_fmt(env, v, KXTIME_UNIT_MINUTE, (sdint2)shift_min, &moved) == 0)
                v = moved;
        }
        return v;
    default:
        memset(&v, 0, sizeof(v));
        v.tz = KXTIME_TZ_NONE;
        return v;
    }
}

sdint4 kxtime_is_equ_low(kxtime a, kxtime b, sdint4 type)
{
    const udbyte *pa = (const udbyte *)&a;
    const udbyte *pb = (const udbyte *)&b;
    switch (type) {
    case DT_TYPE_DATE: return memcmp(pa, pb, 4) == 0;
    case DT_TYPE_TIME: return memcmp(pa + 4, pb + 4, 6) == 0;
    case DT_TYPE_DATETIME: return memcmp(pa, pb, 10) == 0;
    case DT_TYPE_TIME_TZ: return memcmp(pa + 4, pb + 4, 8) == 0;
    case DT_TYPE_DATETIME_TZ: return memcmp(pa, pb, 12) == 0;
    case DT_TYPE_DATETIME2: return memcmp(pa, pb, 10) == 0 && pa[12] == pb[12];
    case DT_TYPE_DATETIME2_TZ: return memcmp(pa, pb, 13) == 0;
    default: return 1;
    }
}
