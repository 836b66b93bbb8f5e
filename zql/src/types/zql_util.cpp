/*
 * Answers the call interface's questions about a value: which C or SQL type stands for a type
 * code, how long the value is, where row n of a bound array lies and how much text fits a buffer.
 * Type questions are range tests and switches; interval columns are first decoded from their scale
 * by itv_code_of_dtype, whose code 1..13 the C-type, descriptor and display-size functions share.
 * Text copies that must not split a character go through whole_chars_prefix. A conversion mode
 * chosen by zql_need_cnvt or zql_get_cnvt_mode is then handed to zql_charset_convert. No state is
 * kept between calls; the one growing structure, the batch_info row list, belongs to the caller.
 */
#include "zql/src/types/zql_util.h"

#include <string.h>

#include "os/os_mem.h"
#include "pub/mbs/kx_cvt.h"

namespace {

inline bool in(sdint4 v, sdint4 lo, sdint4 hi) { return v >= lo && v <= hi; }

// Interval C type (17..29) of an interval kind of a column's scale.
constexpr sdint4 kItvKindCtype[13] = {
    RAZA_C_INTERVAL_YEAR,           RAZA_C_INTERVAL_YEAR_TO_MONTH,
    RAZA_C_INTERVAL_MONTH,          RAZA_C_INTERVAL_DAY,
    RAZA_C_INTERVAL_DAY_TO_HOUR,    RAZA_C_INTERVAL_DAY_TO_MINUTE,
    RAZA_C_INTERVAL_DAY_TO_SECOND,  RAZA_C_INTERVAL_HOUR,
    RAZA_C_INTERVAL_HOUR_TO_MINUTE, RAZA_C_INTERVAL_HOUR_TO_SECOND,
    RAZA_C_INTERVAL_MINUTE,         RAZA_C_INTERVAL_MINUTE_TO_SECOND,
    RAZA_C_INTERVAL_SECOND,
};

// The interval code (1..13) of an interval column, 0 for a kind that does
// not belong to the column's type.
sdint4 itv_code_of_dtype(sdint4 type, sdint4 scale) {
  // A scale packs fraction precision in bits 0..3, leading precision in bits 4..7 and the kind
  // from bit 8. DAY TO SECOND with leading precision 2 and fraction 6 is 6 * 256 + 2 * 16 + 6 =
  // 1574, which gives kind 6 here.
  sdint4 kind = (scale >> 8) & 0xFF;
  // Also the bound check for kItvKindCtype, since the mask lets values up to 255 through.
  if (kind > ITV_KIND_SECOND) return 0;
  bool ym = kind <= ITV_KIND_MONTH;
  // Kinds 0..2 belong to DT_INTERVAL_YM alone and the rest to DT_INTERVAL_DT, so a year kind on a
  // day-time column is refused as well as the reverse.
  if ((type == DT_INTERVAL_YM) != ym) return 0;
  // Kinds and codes are ordered differently, so the table translates between them; C types start
  // at 17, hence code = C type - 16.
  return kItvKindCtype[kind] - 16;
}

// Interval codes (1..13) that carry seconds.
inline bool itv_code_has_second(sdint4 code) {
  return code == 6 || code == 10 || code == 12 || code == 13;
}

// Length of a NUL-terminated text (two NUL bytes at an even offset for
// UTF-16) within at most max bytes (max < 0: no bound).
slength bounded_text_len(const char *p, slength max, bool wide) {
  // A null pointer counts as empty text. Without a bound the text must hold its terminator,
  // because the scan goes on until it finds one.
  if (p == nullptr) return 0;
  if (!wide) {
    if (max < 0) return (slength)strlen(p);
    const void *z = memchr(p, 0, (size_t)max);
    return z == nullptr ? max : (const char *)z - p;
  }
  // Steps by whole two-byte units, so a zero high byte followed by the zero low byte of the next
  // unit is not taken for the end.
  slength i = 0;
  while (max < 0 || i + 1 < max) {
    if (p[i] == 0 && p[i + 1] == 0) return i;
    i += 2;
  }
  // Without a terminator the answer is the bound rounded down to whole units: 5 bytes give 4.
  return max < 0 ? i : (max & ~(slength)1);
}

inline bool is_char_ctype(sdint4 c) {
  return c == RAZA_C_NCHAR || c == RAZA_C_CHAR || c == RAZA_C_WCHAR;
}

}  // namespace

// ---- C types ---------------------------------------------------------------

sdint4 zql_ctype_is_fix_len(sdint4 c) {
  // Accepts exactly the codes for which zql_get_fix_ctype_len returns a nonzero length. A range
  // added to one of the two has to be added to the other.
  return in(c, 1, 11) || in(c, 13, 29) || in(c, 31, 34) || c == RAZA_C_LOB_HANDLE ||
         c == RAZA_C_RSET || c == RAZA_C_BFILE;
}

// Byte size of one value of a fixed-length C type; 0 tells the caller that the size must come from
// the buffer or the indicator.
sdint4 zql_get_fix_ctype_len(sdint4 c) {
  if (in(c, 1, 2)) return 2;
  if (in(c, 3, 5)) return 4;
  if (c == 6) return 8;
  if (in(c, 7, 9)) return 1;
  if (in(c, 10, 11) || in(c, 31, 34) || c == RAZA_C_LOB_HANDLE || c == RAZA_C_RSET ||
      c == RAZA_C_BFILE)
    return 8;
  if (in(c, 13, 14)) return 6;
  if (c == 15) return 16;
  if (c == 16) return 19;
  if (in(c, 17, 29)) return 28;
  return 0;
}

sdint4 zql_is_valid_c_type(sdint4 c) {
  // A test by exclusion: every number but these four passes, so a nonzero answer does not mean
  // that zql_ctype_dtype_mapping knows the code.
  return c != RAZA_C_LOB_HANDLE && c != RAZA_C_RSET && c != RAZA_C_WCHAR && c != RAZA_C_CHAR;
}

sdint4 zql_ctype_is_obj(sdint4 c) { return in(c, RAZA_C_CLASS, RAZA_C_SARRAY); }

// Date-time codes 1..3 and interval codes 1..13 overlap, so the result has a meaning only together
// with the verbose type. Zero means the C type is neither.
sdint4 zql_get_interval_code_from_ctype(sdint4 c) {
  if (in(c, RAZA_C_DATE, RAZA_C_TIMESTAMP)) return c - RAZA_C_DATE + 1;
  if (in(c, RAZA_C_INTERVAL_YEAR, RAZA_C_INTERVAL_MINUTE_TO_SECOND)) return c - 16;
  return 0;
}

// Default SQL type for a bound C type. Unsigned integers go to a type that can hold their whole
// range, so the target is wider than a signed one of the same size.
sdint4 zql_ctype_dtype_mapping(sdint4 c) {
  switch (c) {
    case RAZA_C_NCHAR:
    case RAZA_C_WCHAR:
    case RAZA_C_CHAR:
      return RAZA_VARCHAR;
    case RAZA_C_SSHORT:
      return RAZA_SMALLINT;
    case RAZA_C_USHORT:
      return RAZA_INT;  // wider, so that every value fits
    case RAZA_C_SLONG:
      return RAZA_INT;
    case RAZA_C_ULONG:
      return RAZA_BIGINT;
    case RAZA_C_FLOAT:
      return RAZA_FLOAT;
    case RAZA_C_DOUBLE:
      return RAZA_DOUBLE;
    case RAZA_C_BIT:
      return RAZA_BIT;
    case RAZA_C_STINYINT:
      return RAZA_TINYINT;
    case RAZA_C_UTINYINT:
      return RAZA_SMALLINT;
    case RAZA_C_SBIGINT:
      return RAZA_BIGINT;
    case RAZA_C_UBIGINT:
      // The largest unsigned 64-bit value, 18446744073709551615, does not fit a signed BIGINT, so
      // it has to travel as a decimal.
      return RAZA_DEC;
    case RAZA_C_BINARY:
      return RAZA_VARBINARY;
    case RAZA_C_DATE:
      return RAZA_DATE;
    case RAZA_C_TIME:
      return RAZA_TIME;
    case RAZA_C_TIMESTAMP:
      return RAZA_TIMESTAMP;
    case RAZA_C_NUMERIC:
      return RAZA_DEC;
    case RAZA_C_CLASS:
      return RAZA_CLASS;
    case RAZA_C_RECORD:
      return RAZA_RECORD;
    case RAZA_C_ARRAY:
      return RAZA_ARRAY;
    case RAZA_C_SARRAY:
      return RAZA_SARRAY;
    case RAZA_C_LOB_HANDLE:
      return RAZA_BLOB;
    case RAZA_C_RSET:
      return RAZA_RSET;
    case RAZA_C_BFILE:
      return RAZA_BFILE;
    default:
      break;
  }
  // The interval C types and the SQL interval types run in the same order, so the distance from
  // the first one carries over: C type 26 becomes RAZA_INTERVAL_YEAR + 9.
  if (in(c, RAZA_C_INTERVAL_YEAR, RAZA_C_INTERVAL_MINUTE_TO_SECOND))
    return RAZA_INTERVAL_YEAR + (c - 17);
  return RAZA_UNKNOWN_TYPE;
}

// ---- database and SQL types -------------------------------------------------

sdint4 zql_dtype_ctype_mapping(sdint4 type, sdint4 scale) {
  switch (type) {
    case DT_BIT:
      return RAZA_C_BIT;
    case DT_TINYINT:
      return RAZA_C_STINYINT;
    case DT_SMALLINT:
      return RAZA_C_SSHORT;
    case DT_INT:
      return RAZA_C_SLONG;
    case DT_BIGINT:
      return RAZA_C_SBIGINT;
    case DT_FLOAT:
      return RAZA_C_FLOAT;
    case DT_DOUBLE:
      return RAZA_C_DOUBLE;
    case DT_BLOB:
    case DT_BINARY:
    case DT_VARBINARY:
      return RAZA_C_BINARY;
    case DT_BOOLEAN:
      return RAZA_C_SLONG;
    case DT_DATE:
      return RAZA_C_DATE;
    case DT_TIME:
      return RAZA_C_TIME;
    case DT_DATETIME:
    case DT_DATETIME2:
      return RAZA_C_TIMESTAMP;
    case DT_INTERVAL_YM:
    case DT_INTERVAL_DT: {
      sdint4 code = itv_code_of_dtype(type, scale);
      // An interval whose kind does not match its type is fetched as text instead of being
      // refused.
      return code == 0 ? RAZA_C_NCHAR : code + 16;
    }
    case DT_ARRAY:
      return RAZA_C_ARRAY;
    case DT_CLASS:
      return RAZA_C_CLASS;
    case DT_RECORD:
      return RAZA_C_RECORD;
    case DT_SARRAY:
      return RAZA_C_SARRAY;
    default:
      break;
  }
  // RAZA_ interval codes are accepted beside the DT_ codes; each names its kind by its number, so
  // the scale is not looked at.
  if (in(type, RAZA_INTERVAL_YEAR, RAZA_INTERVAL_MINUTE_TO_SECOND))
    return type - RAZA_INTERVAL_YEAR + 17;
  return RAZA_C_NCHAR;  // character, DEC, zoned date-times, ROWID and unknown types go through text
}

// Works on the RAZA_ SQL numbering, not on DT_ codes: an interval column's DT_ code alone does not
// tell the kind, which sits in its scale.
sdint4 zql_get_interval_code_from_dtype(sdint4 t) {
  if (in(t, RAZA_DATE, RAZA_TIMESTAMP)) return t - RAZA_DATE + 1;
  if (in(t, RAZA_INTERVAL_YEAR, RAZA_INTERVAL_MINUTE_TO_SECOND)) return t - RAZA_INTERVAL_YEAR + 1;
  return 0;
}

sdint4 zql_dtype_is_fix_len(sdint4 t) {
  return in(t, 3, 11) || in(t, 14, 16) || in(t, 20, 23) || in(t, 26, 28) || t == DT_UNKNOWN ||
         t == DT_CURSOR;
}

sdint4 zql_dtype_is_lob(sdint4 t) { return t == DT_BLOB || t == DT_CLOB; }

sdint4 zql_dtype_is_obj_low(sdint4 t) {
  return t == DT_ARRAY || t == DT_CLASS || t == DT_RECORD || t == DT_SARRAY;
}

// Also counts a BLOB of scale 5, which the plain code test of zql_dtype_is_obj_low cannot see
// because it gets no scale.
sdint4 zql_dtype_is_obj(const dtype *t) {
  if (t == nullptr) return 0;
  return zql_dtype_is_obj_low(t->type) || (t->type == DT_BLOB && t->scale == DT_BLOB_OBJ_SCALE);
}

// Dereferences t without a test, so unlike for zql_dtype_is_obj the caller must have ruled out
// null.
sdint4 zql_dtype_is_cls(const dtype *t) {
  return t->type == DT_CLASS || (t->type == DT_BLOB && t->scale == DT_BLOB_OBJ_SCALE);
}

// The results for object types overlap DT_ codes, so this must be applied once and its result not
// read as a DT_ code: DT_ARRAY gives 26, and a second pass would take that for DT_DATETIME2 and
// return DT_DATETIME.
sdint4 zql_get_client_dtype(sdint4 t) {
  switch (t) {
    case DT_DATETIME2:
      return DT_DATETIME;
    case DT_DATETIME2_TZ:
      return DT_DATETIME_TZ;
    case DT_ARRAY:
      return 26;
    case DT_CLASS:
      return 24;
    case DT_RECORD:
      return 25;
    case DT_SARRAY:
      return 27;
    default:
      return t;
  }
}

// BOOLEAN is the one type whose support depends on the caller, so it is settled before the fixed
// ranges, which leave out 13.
sdint4 zql_is_support_dtype(sdint4 t, sdint4 allow_boolean) {
  if (t == DT_BOOLEAN) return allow_boolean != 0;
  return in(t, 0, 3) || in(t, 5, 12) || in(t, 14, 23) || in(t, 26, 28) || t == DT_UNKNOWN ||
         t == DT_ARRAY || in(t, DT_CLASS, DT_SARRAY);
}

sdint4 zql_is_bfile_dtype(const dtype *t) {
  return t != nullptr && (sdint2)t->type == DT_VARCHAR && (sdint2)t->len == DT_BFILE_LEN &&
         (sdint2)t->scale == DT_BFILE_SCALE;
}

sdint4 zql_is_valid_datetime_interval_sub_type(sdint4 vt, sdint4 code) {
  if (vt == RAZA_DATETIME) return in(code, 1, 3);
  if (vt == RAZA_INTERVAL) return in(code, 1, 13);
  return 0;
}

// Turns a verbose type and subcode into the concise type: SQL types for kind 2, C types for any
// other kind. An invalid pair gives -1. For RAZA_INTERVAL with code 10, the C side gives 17 + 9 =
// 26.
sdint4 zql_datetime_interval_2_concise_type(sdint4 kind, sdint4 vt, sdint4 code) {
  if (!zql_is_valid_datetime_interval_sub_type(vt, code)) return -1;
  bool ipd = kind == 2;
  if (vt == RAZA_DATETIME) return ipd ? RAZA_DATE + code - 1 : RAZA_C_DATE + code - 1;
  return ipd ? RAZA_INTERVAL_YEAR + code - 1 : RAZA_C_INTERVAL_YEAR + code - 1;
}

// Fills a descriptor in two steps: defaults taken from the type's code and length, then a case
// that overrides what differs, and one common store at the end. A null t leaves the descriptor all
// zero.
void zql_dtype_2_desc_type(const dtype *t, desc_type *o, sdint4 char_in_chars,
                           sdint4 max_char_bytes) {
  if (o == nullptr) return;
  memset(o, 0, sizeof(*o));
  if (t == nullptr) return;
  sdint4 len = t->len < 0 ? 0 : t->len;
  sdint4 sc = t->scale;
  // Bytes per character for octet_length when lengths are declared in characters; a maximum of 1
  // or less changes nothing.
  sdint4 mult = (char_in_chars && max_char_bytes > 1) ? max_char_bytes : 1;
  // A case that does not set concise passes the database code on as it is, so a new type whose
  // RAZA_ number differs from its DT_ number needs its own assignment.
  sdint2 concise = (sdint2)t->type;
  sdint8 length = len, octet = len;
  // The precision field has 16 bits, so a longer length is capped at 32767 here while length and
  // octet_length keep the full value.
  sdint2 prec = (sdint2)(len > 0x7FFF ? 0x7FFF : len), scale = 0;
  // Text length with a fraction: the point is counted only when there are digits. TIME with 3
  // digits is 8 + 1 + 3 = 12, with none it is 8.
  auto frac_len = [](sdint4 base, sdint4 digits) -> sdint8 {
    return base + (digits > 0 ? 1 + digits : 0);
  };
  switch (t->type) {
    case DT_CHAR:
    case DT_VARCHAR2:
    case DT_VARCHAR:
      // BFILE has to be tested first, because such a column also carries the VARCHAR code.
      concise =
          zql_is_bfile_dtype(t) ? RAZA_BFILE : (t->type == DT_VARCHAR ? RAZA_VARCHAR : RAZA_CHAR);
      // Only the octet length is scaled. A length of 10 characters with 4 bytes each gives length
      // 10 and octet_length 40.
      octet = (sdint8)len * mult;
      break;
    case DT_CLOB:
    case DT_BLOB:
      length = octet = 2147483647;
      prec = 0;
      break;
    case DT_BINARY:
    case DT_VARBINARY:
      break;
    case DT_BIT:
    case DT_BOOLEAN:
      prec = 1;
      length = octet = 1;
      break;
    case DT_TINYINT:
      prec = 3;
      length = octet = 1;
      break;
    case DT_SMALLINT:
      prec = 5;
      length = octet = 2;
      break;
    case DT_INT:
      prec = 10;
      length = octet = 4;
      break;
    case DT_BIGINT:
      prec = 19;
      length = octet = 8;
      break;
    case DT_FLOAT:
      prec = 24;
      length = octet = 4;
      break;
    case DT_DOUBLE:
      prec = 53;
      length = octet = 8;
      break;
    case DT_DEC:
      // Length 0 stands for a decimal without a declared precision and is reported as 38.
      if (len == 0) prec = 38;
      // 129 and negative scales are reported as 0; any other scale is passed on.
      scale = (sc == 129 || sc < 0) ? 0 : (sdint2)sc;
      length = prec;
      // Two more than the digits, for the sign and the point: DEC(10,2) has length 10 and
      // octet_length 12.
      octet = prec + 2;
      break;
    case DT_DATE:
      o->verbose_type = RAZA_DATETIME;
      o->datetime_code = 1;
      // Length is the text form, 10 for YYYY-MM-DD, while octet_length is the size of the C
      // structure, 6 as in zql_get_fix_ctype_len. TIME and TIMESTAMP keep the same split.
      prec = 0;
      length = 10;
      octet = 6;
      break;
    case DT_TIME:
      o->verbose_type = RAZA_DATETIME;
      o->datetime_code = 2;
      prec = scale = (sdint2)(sc & 0xF);
      length = frac_len(8, prec);
      octet = 6;
      break;
    case DT_DATETIME:
    case DT_DATETIME2:
      concise = RAZA_TIMESTAMP;
      o->verbose_type = RAZA_DATETIME;
      o->datetime_code = 3;
      prec = scale = (sdint2)(sc & 0xF);
      length = frac_len(19, prec);
      octet = 16;
      break;
    case DT_TIME_TZ:
      prec = scale = (sdint2)(sc & 0xF);
      // Zoned types are fetched as text, so both lengths are text lengths, with 7 characters more
      // for the zone. TIMESTAMP WITH TIME ZONE with 6 digits gives 19 + 7 + 7 = 33.
      length = octet = frac_len(8, prec) + 7;
      break;
    case DT_DATETIME_TZ:
    case DT_DATETIME2_TZ:
      concise = RAZA_TIMESTAMP_TZ;
      prec = scale = (sdint2)(sc & 0xF);
      length = octet = frac_len(19, prec) + 7;
      break;
    case DT_INTERVAL_YM:
    case DT_INTERVAL_DT: {
      sdint4 code = itv_code_of_dtype(t->type, sc);
      // An unknown kind still yields a filled descriptor, of unknown type and zero lengths, rather
      // than an error.
      if (code == 0) {
        concise = RAZA_UNKNOWN_TYPE;
        prec = 0;
        length = octet = 0;
        break;
      }
      concise = (sdint2)(RAZA_INTERVAL_YEAR + code - 1);
      o->verbose_type = RAZA_INTERVAL;
      o->datetime_code = (sdint2)code;
      o->interval_precision = (sc >> 4) & 0xF;
      // The low four bits count only for intervals that end in seconds. Scale 1574 gives code 10,
      // interval_precision 2, and precision and scale 6.
      prec = scale = itv_code_has_second(code) ? (sdint2)(sc & 0xF) : 0;
      length = octet = 28;
      break;
    }
    case DT_ROWID:
      prec = 0;
      length = octet = 18;
      break;
    case DT_UNKNOWN:
      // Returns past the common store below, so the lengths, precision and scale stay zero from
      // the memset.
      o->verbose_type = o->concise_type = RAZA_UNKNOWN_TYPE;
      o->interval_precision = 9;
      return;
    case DT_ARRAY:
      concise = RAZA_ARRAY;
      break;
    case DT_CLASS:
      concise = RAZA_CLASS;
      break;
    case DT_RECORD:
      concise = RAZA_RECORD;
      break;
    case DT_SARRAY:
      concise = RAZA_SARRAY;
      break;
    case DT_CURSOR:
      concise = RAZA_RSET;
      break;
    default:
      break;
  }
  o->concise_type = concise;
  // Zero means that no case chose a verbose type; only date-times and intervals have one that
  // differs from the concise type.
  if (o->verbose_type == 0) o->verbose_type = concise;
  o->precision = prec;
  o->scale = scale;
  o->length = length;
  o->octet_length = octet;
}

sdint8 zql_get_column_display_size_by_dtype(const dtype *t, sdint4 setting) {
  if (t == nullptr) return 0;
  sdint8 len = t->len < 0 ? 0 : t->len;
  sdint4 sc = t->scale;
  sdint4 frac = sc & 0xF;
  switch (t->type) {
    case DT_CHAR:
    case DT_VARCHAR2:
    case DT_VARCHAR:
      return len;
    case DT_CLOB:
    case DT_BLOB:
      return 2147483647;
    case DT_BINARY:
    case DT_VARBINARY:
      // Binary data is shown as hex, two characters a byte.
      return 2 * len;
    case DT_BIT:
    case DT_BOOLEAN:
      return 1;
    case DT_TINYINT:
      // Integer widths are the digits plus a sign, as in -128 for 4, -32768 for 6 and -2147483648
      // for 11.
      return 4;
    case DT_SMALLINT:
      return 6;
    case DT_INT:
      return 11;
    case DT_BIGINT:
      return 20;
    case DT_FLOAT:
      return 13;
    case DT_DOUBLE:
      return 22;
    case DT_DEC:
      // Digits plus sign and point; a length of 0 counts as precision 38 and gives 40.
      return (len == 0 ? 38 : len) + 2;
    case DT_DATE:
      return 10;
    case DT_TIME:
      return 8 + (frac ? 1 + frac : 0);
    case DT_DATETIME:
    case DT_DATETIME2:
      return 19 + (frac ? 1 + frac : 0);
    case DT_TIME_TZ:
      return 8 + (frac ? 1 + frac : 0) + 7;
    case DT_DATETIME_TZ:
    case DT_DATETIME2_TZ:
      return 19 + (frac ? 1 + frac : 0) + 7;
    case DT_INTERVAL_YM:
    case DT_INTERVAL_DT: {
      // sign, leading field, then the fixed-width trailing fields
      static const sdint4 kTrail[14] = {0, 0, 0, 0, 0, 0, 0, 3, 3, 6, 9, 3, 6, 3};
      sdint4 code = itv_code_of_dtype(t->type, sc);
      sdint4 lead = (sc >> 4) & 0xF;
      if (code == 0) return len;
      // DAY TO SECOND with leading precision 2 and 6 fraction digits has code 10: 1 for the sign,
      // 2 for the days, 9 for " HH:MI:SS" and 7 for the fraction give 19.
      return 1 + lead + kTrail[code] + (itv_code_has_second(code) && frac ? 1 + frac : 0);
    }
    case DT_ROWID:
      return 18;
    default:
      return len;
  }
}

// Only the numeric codes 5..11 and the two interval types count as signed. Every other code
// reports unsigned, character and date types included.
sdint4 zql_is_type_unsigned(sdint4 t) {
  return !(in(t, DT_TINYINT, DT_DOUBLE) || t == DT_INTERVAL_YM || t == DT_INTERVAL_DT);
}

sdint4 zql_is_sensitive_dtype(sdint4 t) { return in(t, 0, 2); }

// The numbers match ODBC's searchable values: 0 not usable in a condition, 1 only with LIKE, 2 all
// but LIKE, 3 everything.
sdint4 zql_dtype_search_type(sdint4 t) {
  if (in(t, 0, 2)) return 3;
  if (t == DT_CLOB) return 1;
  if (t == DT_BLOB || t == DT_UNKNOWN || zql_dtype_is_obj_low(t) || t == DT_CURSOR) return 0;
  return 2;
}

// Length a value will have in its C type when it can be told without converting it, else -1. A
// negative len, such as that of a NULL, also gives -1.
slength zql_get_d2c_val_len(sdint4 c, sdint4 t, slength len) {
  bool bytes_type =
      in(t, 0, 2) || t == DT_BLOB || t == DT_BINARY || t == DT_VARBINARY || t == DT_CLOB;
  bool bin_type = t == DT_BLOB || t == DT_BINARY || t == DT_VARBINARY;
  if (len < 0) return -1;
  if (c == RAZA_C_BINARY) return bytes_type ? len : -1;
  if (c == RAZA_C_NCHAR)
    return bin_type ? 2 * len : -1;  // hex text; other text may change in conversion
  // Fixed-size C types have their size whatever the database type and len are. Objects and handles
  // are kept out, although zql_ctype_is_fix_len accepts handles.
  if (zql_ctype_is_fix_len(c) && !zql_ctype_is_obj(c) && c != RAZA_C_LOB_HANDLE &&
      c != RAZA_C_RSET && c != RAZA_C_BFILE)
    return zql_get_fix_ctype_len(c);
  return -1;
}

// Recognises both ODBC forms of data at execution: plain -2, and -100 minus the announced length,
// so 500 bytes arrive as -600. NULL (-1) and NUL-terminated (-3) do not match.
sdint4 zql_is_need_data_len(slength len) { return len == -2 || len <= -100; }

sdint4 zql_is_oracle_client(sdint4 kind) { return kind == 7 || kind == 8; }

// A leading precision of 1..9 gives the largest number with that many digits, so 3 gives 999. A
// precision outside the table gives 0.
sdint4 zql_get_intv_max_lead(sdint4 p) {
  static const sdint4 kMaxLead[10] = {1,     9,      99,      999,      9999,
                                      99999, 999999, 9999999, 99999999, 999999999};
  if (p < 0 || p > 9) return 0;
  return kMaxLead[p];
}

// ---- text ------------------------------------------------------------------

// A code page the character-set module does not know counts a byte a
// character here, so that text in it is still copied whole.
sdint4 zql_mbchar_len(sdint4 cp, const udbyte *p, slength remain) {
  if (remain < 1) return 0;
  sdint4 n = kx_mbchar_len_rem(cp, p, remain);
  if (n == 0) n = 1;
  return n <= remain ? n : 0;
}

namespace {

// Character lengths by lead byte of the code pages whose length the first
// byte decides; 0 marks GB18030's lead bytes, which need the second byte.
struct LeadTable {
  udbyte len[256];
};

constexpr LeadTable make_lead_table(sdint4 cp) {
  LeadTable t{};
  for (int b = 0; b < 256; ++b) {
    int n = kx_mb_lead_len(cp, udbyte(b));
    // A negative answer is stored as one byte, so a walk over the text moves on. Zero is kept,
    // since it tells whole_chars_prefix to look at the second byte.
    t.len[b] = udbyte(n < 0 ? 1 : n);
  }
  return t;
}

constexpr LeadTable kLeadUtf8 = make_lead_table(PG_UTF8);
constexpr LeadTable kLeadGbk = make_lead_table(PG_GBK);
constexpr LeadTable kLeadBig5 = make_lead_table(PG_BIG5);
constexpr LeadTable kLeadEucJp = make_lead_table(PG_EUC_JP);
constexpr LeadTable kLeadEucKr = make_lead_table(PG_EUC_KR);
constexpr LeadTable kLeadGb18030 = make_lead_table(PG_GB18030);

// True when none of 32 bytes has its high bit set. The caller must make sure that 32 bytes are
// readable; memcpy lets p have any alignment.
inline bool ascii_word(const udbyte *p) {
  udint8 w[4];
  memcpy(w, p, 32);
  return ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) == 0;
}

// A position at or before lim, near it, where a character of UTF-8 text
// surely starts: no byte of the three before it opens a character long
// enough to reach it (characters are read by their first byte alone, so
// this holds whatever came earlier). 0 when the last 64 bytes have none.
slength utf8_sync_point(const udbyte *src, slength lim) {
  // Bounding the search keeps the work before a cut small however long the text is. In the bytes
  // 61 E4 B8 AD with lim 3, positions 3 and 2 lie inside the character opened by E4, so 1 is
  // returned.
  slength stop = lim > 64 ? lim - 64 : 0;
  for (slength q = lim; q > stop; --q) {
    bool reached = false;
    for (slength s = q - 1; s >= 0 && s >= q - 3; --s)
      if (kLeadUtf8.len[src[s]] > q - s) {
        reached = true;
        break;
      }
    if (!reached) return q;
  }
  return 0;
}

// Bytes of the whole characters that fit in room bytes of src[0..len). A
// character cut by the room is dropped, and so is one cut by the source's
// end.
slength whole_chars_prefix(sdint4 cp, const udbyte *src, slength len, slength room) {
  slength lim = len < room ? len : room;
  // UTF-16 needs no walk: only an odd last byte has to go.
  if (cp == PG_UTF16) return lim & ~(slength)1;
  const LeadTable *t;
  switch (cp) {
    case PG_UTF8:
      t = &kLeadUtf8;
      break;
    case PG_GBK:
      t = &kLeadGbk;
      break;
    case PG_BIG5:
      t = &kLeadBig5;
      break;
    case PG_EUC_JP:
      t = &kLeadEucJp;
      break;
    case PG_EUC_KR:
      t = &kLeadEucKr;
      break;
    case PG_GB18030:
      t = &kLeadGb18030;
      break;
    default:
      return lim;  // one byte a character
  }
  slength i = 0;
  // The walk can begin close to the limit, because only the last character can be cut. When no
  // sync point was found it begins at 0.
  if (cp == PG_UTF8) i = utf8_sync_point(src, lim);
  for (;;) {
    while (i + 32 <= lim && ascii_word(src + i)) i += 32;
    // a stretch of characters with at most four bytes each needs no
    // bound test per step while four bytes of room remain
    while (i + 4 <= lim) {
      udbyte n = t->len[src[i]];
      // Reading the second byte stays in bounds because the loop condition guarantees four bytes
      // from i.
      if (n == 0) n = udbyte(kx_gb18030_len2(src[i + 1]));
      i += n;
      if (n == 1 && i + 32 <= lim && src[i] < 0x80) break;  // back to the ASCII runs
    }
    // Room for four bytes is left only after the break above, so this goes back to the ASCII runs;
    // otherwise fewer than four bytes remain and the tail takes over.
    if (i + 4 <= lim) continue;
    // the last bytes: the character must fit the room and the source
    while (i < lim) {
      // The length is measured against the source's end, not the room, so a character that crosses
      // the room is still recognised and then refused. Three 2-byte GBK characters in 5 bytes of
      // room stop at 4.
      sdint4 n = zql_mbchar_len(cp, src + i, len - i);
      if (n == 0 || i + n > lim) return i;
      i += n;
    }
    return i > lim ? lim : i;
  }
}

}  // namespace

// Copies by bytes, so a cut can fall inside a multi-byte character; zql_strcpy_n_chars avoids
// that. Returns the bytes copied without the NUL. A limit of 0 means none, and a limit above cap
// has no effect.
slength zql_strcpy_n(char *dst, slength cap, const char *src, slength len, slength limit,
                     sdint4 terminate, sdint4 *result) {
  if (result) *result = EC_ZQL_SUCCESS;
  if (limit != 0 && limit <= cap) cap = limit;
  if (src == nullptr) {
    if (terminate && dst && cap >= 1) dst[0] = 0;
    return 0;
  }
  if (len == DSQL_NTS) len = (slength)strlen(src);
  if (len < 0) len = 0;
  if (cap < 1 || dst == nullptr) {
    if (len >= 1 && result) *result = EC_ZQL_STR_TRUNC;
    return 0;
  }
  slength n;
  if (terminate) {
    // One byte is kept for the NUL: "abcd" with cap 4 becomes "abc", returns 3 and reports
    // EC_ZQL_STR_TRUNC. memmove allows source and destination to overlap.
    n = len >= cap ? cap - 1 : len;
    if (len >= cap && result) *result = EC_ZQL_STR_TRUNC;
    memmove(dst, src, (size_t)n);
    dst[n] = 0;
  } else {
    n = len > cap ? cap : len;
    if (len > cap && result) *result = EC_ZQL_STR_TRUNC;
    memmove(dst, src, (size_t)n);
  }
  return n;
}

slength zql_strcpy_n_bytes(char *dst, slength cap, const char *src, slength len, sdint4 terminate,
                           sdint4 *result) {
  if (result) *result = EC_ZQL_SUCCESS;
  if (src == nullptr) {
    if (terminate && dst && cap >= 1) dst[0] = 0;
    return 0;
  }
  if (len == DSQL_NTS) len = (slength)strlen(src);
  if (len < 0) len = 0;
  if (dst == nullptr) cap = 0;
  if (terminate) {
    // With terminate and cap 0 even an empty text reports truncation, as the NUL has no room;
    // zql_strcpy_n reports success in that case.
    if (len >= cap && result) *result = EC_ZQL_STR_TRUNC;
    if (cap < 1) return 0;
    slength n = len < cap - 1 ? len : cap - 1;
    memmove(dst, src, (size_t)n);
    dst[n] = 0;
    return n;
  }
  if (cap < 0) cap = 0;
  if (len > cap && result) *result = EC_ZQL_STR_TRUNC;
  slength n = len < cap ? len : cap;
  memmove(dst, src, (size_t)n);
  return n;
}

slength zql_strcpy_n_chars(char *dst, slength cap, const char *src, slength len, sdint4 cp,
                           sdint4 terminate, sdint4 *result) {
  if (result) *result = EC_ZQL_SUCCESS;
  bool wide = cp == PG_UTF16;
  // The terminator takes two bytes in UTF-16 and is set aside from cap before characters are
  // fitted.
  slength term = terminate ? (wide ? 2 : 1) : 0;
  if (src == nullptr) {
    if (terminate && dst && cap >= term) memset(dst, 0, (size_t)term);
    return 0;
  }
  if (len == DSQL_NTS) len = bounded_text_len(src, -1, wide);
  if (len < 0) len = 0;
  // When not even the terminator fits, dst is left untouched, so a caller must not read it as an
  // ended string.
  if (dst == nullptr || cap < term || (cap == 0 && term == 0)) {
    if (len >= 1 && result) *result = EC_ZQL_STR_TRUNC;
    return 0;
  }
  slength n = whole_chars_prefix(cp, (const udbyte *)src, len, cap - term);
  // n is also below len when the source itself ends inside a character, so truncation does not
  // prove that dst was too small. Two 3-byte UTF-8 characters with cap 5 and a terminator leave
  // room for 4, and 3 bytes are copied.
  if (n < len && result) *result = EC_ZQL_STR_TRUNC;
  memmove(dst, src, (size_t)n);
  if (term) memset(dst + n, 0, (size_t)term);
  return n;
}

// Counts whole characters. When the text ends inside one, the outputs still describe the whole
// characters before it and the result is EC_ZQL_STR_NOT_INTEGRATED, so a caller can carry the rest
// over to the next piece.
sdint4 zql_cacl_chars(const char *text, slength len, sdint4 cp, slength *chars_out,
                      slength *bytes_out) {
  if (chars_out) *chars_out = 0;
  if (bytes_out) *bytes_out = 0;
  if (text == nullptr) return EC_ZQL_STR_NOT_INTEGRATED;
  if (len == DSQL_NTS) len = bounded_text_len(text, -1, cp == PG_UTF16);
  if (len < 0) len = 0;
  const udbyte *p = (const udbyte *)text;
  slength i = 0, chars = 0;
  sdint4 rc = EC_ZQL_SUCCESS;
  while (i < len) {
    sdint4 n = zql_mbchar_len(cp, p + i, len - i);
    if (n == 0) {
      rc = EC_ZQL_STR_NOT_INTEGRATED;
      break;
    }
    i += n;
    ++chars;
  }
  if (chars_out) *chars_out = chars;
  if (bytes_out) *bytes_out = i;
  return rc;
}

void zql_lower_case(sdint4 cp, char *text) {
  if (text == nullptr) return;
  slength len = (slength)strlen(text);
  udbyte *p = (udbyte *)text;
  slength i = 0;
  while (i < len) {
    if (p[i] < 0x80) {
      if (p[i] >= 'A' && p[i] <= 'Z') p[i] = (udbyte)(p[i] + ('a' - 'A'));
      ++i;
      continue;
    }
    // Multi-byte characters are skipped whole, because in code pages such as GBK a second byte can
    // lie in 'A'..'Z' and changing it would turn the character into another. A character cut by
    // the end stops the walk.
    sdint4 n = zql_mbchar_len(cp, p + i, len - i);
    i += n == 0 ? len - i : n;
  }
}

// Only spaces count as blank; a tab or a line break makes the text non-empty. Null and lengths
// below 1 are empty.
sdint4 zql_is_str_empty(const char *text, slength len) {
  if (text == nullptr) return 1;
  if (len == DSQL_NTS) len = (slength)strlen(text);
  if (len < 1) return 1;
  for (slength i = 0; i < len; ++i)
    if (text[i] != ' ') return 0;
  return 1;
}

// Fills from len up to target, so buf must hold target bytes; no NUL is written. Text already that
// long stays as it is.
void zql_fill_space(char *buf, slength len, slength target) {
  if (buf == nullptr) return;
  if (len < 0) len = 0;
  if (len >= target) return;
  memset(buf + len, ' ', (size_t)(target - len));
}

// Accepts digits only, so a sign or a point fails. len must be a real count: -3 is refused, not
// measured.
sdint4 zql_is_valid_num_str(const char *text, sdint4 len) {
  if (text == nullptr || text[0] == 0 || len < 0) return 0;
  for (sdint4 i = 0; i < len; ++i)
    if (text[i] < '0' || text[i] > '9') return 0;  // the NUL of a shorter text ends here too
  return 1;
}

// ---- code-page conversion modes ----------------------------------------------

sdint4 zql_get_cnvt_mode(sdint4 from, sdint4 to) {
  if (from == PG_UTF8 && to != PG_UTF8) return ZQL_CNVT_FROM_UTF8;
  if (to == PG_UTF8 && from != PG_UTF8) return ZQL_CNVT_TO_UTF8;
  if (from == PG_GBK && to == PG_GB18030) return ZQL_CNVT_GBK_TO_GB18030;
  if (from == PG_GB18030 && to == PG_GBK) return ZQL_CNVT_GB18030_TO_GBK;
  return ZQL_CNVT_NONE;
}

// Each UTF-8 mode uses one of the two codes: from UTF-8, local_code is the target; to UTF-8,
// server_code is the source. The three counters must not be null, since they are zeroed before
// anything else.
sdint4 zql_charset_convert(sdint4 mode, sdint4 server_code, sdint4 local_code, const char *text,
                           slength len, char *out, slength out_len, slength *chars, slength *used,
                           slength *written) {
  *chars = *used = *written = 0;
  switch (mode) {
    case ZQL_CNVT_FROM_UTF8:
      return kx_UtfToLocal(text, len, local_code, out, out_len, chars, used, written);
    case ZQL_CNVT_TO_UTF8:
      return kx_LocalToUtf(text, len, server_code, out, out_len, chars, used, written);
    case ZQL_CNVT_GBK_TO_GB18030:
      return kx_GbkToGb18030(text, len, out, out_len, chars, used, written);
    case ZQL_CNVT_GB18030_TO_GBK:
      return kx_Gb18030ToGbk(text, len, out, out_len, chars, used, written);
    default:
      // No mode means success with all counters at 0 and out untouched, so the caller has to copy
      // unconverted text itself.
      return EC_ZQL_SUCCESS;
  }
}

// With a GBK application and a UTF-8 server, sending gives ZQL_CNVT_TO_UTF8 and reading gives
// ZQL_CNVT_FROM_UTF8. An unknown direction means no conversion.
sdint4 zql_need_cnvt(sdint4 local, sdint4 server, sdint4 dir) {
  if (dir != ZQL_CNVT_DIR_TO_SERVER && dir != ZQL_CNVT_DIR_FROM_SERVER) return ZQL_CNVT_NONE;
  // A GB18030 application with a GBK server is the one pair where the two
  // directions are not mirror images; it is sent and read as it is.
  if (local == PG_GB18030 && server == PG_GBK) return ZQL_CNVT_NONE;
  return dir == ZQL_CNVT_DIR_TO_SERVER ? zql_get_cnvt_mode(local, server)
                                       : zql_get_cnvt_mode(server, local);
}

// ---- lengths, indicators and bound rows --------------------------------------

void zql_set_ind_oct_len(slength len, slength second, slength *ind, slength *oct,
                         slength *second_ptr) {
  // With separate arrays a NULL is marked in the indicator alone and the length keeps its old
  // content; any other value sets the indicator to 0. With one shared array the length or the NULL
  // mark goes into the same word.
  if (ind != oct) {
    if (len == DSQL_NULL_DATA) {
      if (ind) *ind = DSQL_NULL_DATA;
    } else {
      if (ind) *ind = 0;
      if (oct) *oct = len;
    }
  } else if (ind) {
    *ind = len;
  }
  if (second_ptr) *second_ptr = second;
}

// Shifts each present array by pos elements, which keeps shared arrays shared, so the choice
// between one word and two comes out the same for every row.
void zql_set_ind_oct_len_ex(slength len, slength second, slength *ind, slength *oct,
                            slength *second_arr, ulength pos) {
  zql_set_ind_oct_len(len, second, ind ? ind + pos : nullptr, oct ? oct + pos : nullptr,
                      second_arr ? second_arr + pos : nullptr);
  // both absent stays "same array": nothing to write
}

namespace {

inline void *step(void *base, slength offset, ulength n, ulength size) {
  // An unbound pointer must stay null; adding the offset would make it look bound.
  if (base == nullptr) return nullptr;
  return (char *)base + offset + n * size;
}

}  // namespace

// Finds row n, counted from 0, of a bound buffer and its length arrays. bind_offset is in bytes
// and is added to every bound pointer.
void zql_get_nth_row_ad_data_ptr(const zql_bind_rec *rec, ulength bind_type, ulength ind_bind_type,
                                 ulength n, slength bind_offset, void **data_out,
                                 slength *buf_len_out, slength **ind_out, slength **oct_out,
                                 slength **second_out) {
  void *data = nullptr;
  slength *ind = nullptr, *oct = nullptr, *second = nullptr;
  slength buf_len = 0;
  if (rec != nullptr) {
    // A bind_type of 0 means column arrays: data steps by the buffer length and lengths by
    // sizeof(slength). With octet_length 20, row 3 lies at data + 60. Otherwise bind_type is the
    // row structure's size and both step by it, unless ind_bind_type gives the lengths their own
    // step.
    ulength dstep =
        bind_type ? bind_type : (ulength)(rec->octet_length > 0 ? rec->octet_length : 0);
    ulength lstep = ind_bind_type ? ind_bind_type : (bind_type ? bind_type : sizeof(slength));
    data = step(rec->data_ptr, bind_offset, n, dstep);
    ind = (slength *)step(rec->ind_ptr, bind_offset, n, lstep);
    oct = (slength *)step(rec->oct_len_ptr, bind_offset, n, lstep);
    second = (slength *)step(rec->second_ptr, bind_offset, n, lstep);
    buf_len = rec->octet_length;
  }
  if (data_out) *data_out = data;
  if (buf_len_out) *buf_len_out = buf_len;
  if (ind_out) *ind_out = ind;
  if (oct_out) *oct_out = oct;
  if (second_out) *second_out = second;
}

// Finds the data and the effective length of row n. The order matters: a NULL indicator wins, then
// the bound length word, and only with neither bound does the C type or the buffer size decide.
void zql_get_nth_row_ad_data(const zql_bind_rec *rec, ulength bind_type, ulength ind_bind_type,
                             ulength n, slength bind_offset, void **data_out, slength *len_out) {
  void *data;
  slength buf_len;
  slength *ind, *oct;
  zql_get_nth_row_ad_data_ptr(rec, bind_type, ind_bind_type, n, bind_offset, &data, &buf_len, &ind,
                              &oct, nullptr);
  if (data_out) *data_out = data;
  if (len_out == nullptr) return;
  if (rec == nullptr) {
    *len_out = DSQL_NULL_DATA;
    return;
  }
  bool wide = rec->charset == PG_UTF16 || rec->c_type == RAZA_C_WCHAR;
  slength *lenp = nullptr;
  if (ind != nullptr && *ind == DSQL_NULL_DATA) {
    *len_out = DSQL_NULL_DATA;
    return;
  }
  // The octet-length word comes first; the indicator serves as the length when it is the only one
  // bound.
  lenp = oct != nullptr ? oct : ind;
  if (lenp != nullptr) {
    slength v = *lenp;
    // Only the NUL-terminated mark is resolved, within the buffer length if one is known. Other
    // negative values, such as data at execution, are passed on for zql_is_need_data_len to
    // recognise.
    if (v == DSQL_NTS) v = bounded_text_len((const char *)data, buf_len > 0 ? buf_len : -1, wide);
    *len_out = v;
    return;
  }
  // No length word is bound: missing data means NULL, character data is measured, fixed types have
  // their own size and the rest takes the whole buffer.
  if (data == nullptr)
    *len_out = DSQL_NULL_DATA;
  else if (is_char_ctype(rec->c_type))
    *len_out = bounded_text_len((const char *)data, buf_len > 0 ? buf_len : -1, wide);
  else if (zql_ctype_is_fix_len(rec->c_type))
    *len_out = zql_get_fix_ctype_len(rec->c_type);
  else
    *len_out = buf_len;
}

// ---- parameter row list --------------------------------------------------------

void zql_init_batch_info(batch_info *list) {
  if (list) memset(list, 0, sizeof(*list));
}

void zql_reset_batch_info(batch_info *list) {
  if (list == nullptr) return;
  os_free(list->rows);
  memset(list, 0, sizeof(*list));
}

// Keeps the allocated rows and their capacity, so the next batch can fill them again without
// allocating.
void zql_reset_batch_row_cnt(batch_info *list) {
  if (list) list->n_rows = 0;
}

// Appends a row number, growing the list from 16 entries by doubling, so the 17th row brings 32.
sdint4 zql_inc_batch_row_cnt(batch_info *list, udint8 row) {
  if (list == nullptr) return EC_ZQL_ERROR;
  if (list->n_rows == list->cap) {
    udint8 cap = list->cap < 16 ? 16 : list->cap * 2;
    udint8 *rows = (udint8 *)os_malloc(cap * sizeof(udint8));
    // The list has not been changed yet, so after a failed allocation the rows gathered so far
    // stay valid and are still owned by it.
    if (rows == nullptr) return EC_ZQL_OUT_OF_MEMORY;
    if (list->n_rows) memcpy(rows, list->rows, list->n_rows * sizeof(udint8));
    os_free(list->rows);
    list->rows = rows;
    list->cap = cap;
  }
  list->rows[list->n_rows++] = row;
  return EC_ZQL_SUCCESS;
}
