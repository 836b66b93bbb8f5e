// Whole records and descriptor copies. See zql_desc_rec.h and
// docs/descriptors.md.
#include "zql/src/desc/zql_desc_rec.h"

#include <string.h>

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/desc/zql_desc_field.h"
#include "zql/src/types/zql_util.h"

namespace {

// The character settings descriptions are worked out with (those of the
// prepare reply).
constexpr sdint4 kCharInChars = 0;
// Both places that turn a dtype into descriptor type fields, the read of an IRD record and the
// copy of one into an IPD, pass this same pair, so a copied record reports the lengths the source
// did.
constexpr sdint4 kMaxCharBytes = 1;

// Fixed description of the bookmark column (record 0).
constexpr sdint2 kBookmarkIrdType = 17;
constexpr sdint2 kBookmarkAppType = RAZA_C_BINARY;
// Reported as both the length and the precision of record 0.
constexpr sdint2 kBookmarkLen = 8;

// Precision limits of the checks of a whole record.
constexpr sdint2 kMaxFracPrec = 6;
constexpr sdint2 kMaxDecPrec = 38;

// The statement whose descriptor d is; null for an explicit one or one
// kept in a cache.
dhstmt *owner_stmt(const dhdesc *d) {
  // The cast holds only for the implicit kinds; an explicit descriptor's owner is not a statement,
  // so the kind has to be tested first.
  return d->hdr.kind == DESC_EXPLICIT ? nullptr : (dhstmt *)d->hdr.owner;
}

// Verbose type, concise type and code of a record set whole: date/time and
// interval types take the concise type of their code.
void set_types(desc_type &t, sdint4 kind, sdint2 type, sdint2 sub_type) {
  t.verbose_type = type;
  // Callers pass the verbose type here, so the concise one has to be worked out from type and
  // sub_type together. For all other types the two are equal and the code is 0, which also clears
  // a code left by an earlier date/time setting.
  if (type == RAZA_DATETIME || type == RAZA_INTERVAL) {
    t.concise_type = (sdint2)zql_datetime_interval_2_concise_type(kind, type, sub_type);
    t.datetime_code = sub_type;
  } else {
    t.concise_type = type;
    t.datetime_code = 0;
  }
}

// Tells whether the type fields of a whole record fit together, before anything is stored. A
// decimal of precision 10 and scale 2 passes, while 2 with 5 or 39 with 0 fails. For date/time and
// interval types the precision counts fractional digits, so 7 fails, and the scale is not looked
// at.
bool consistent(sdint2 type, sdint2 sub_type, sdint2 precision, sdint2 scale) {
  if (type == RAZA_DATETIME || type == RAZA_INTERVAL)
    return zql_is_valid_datetime_interval_sub_type(type, sub_type) && precision <= kMaxFracPrec;
  if (type == RAZA_DEC || type == RAZA_C_NUMERIC)
    return precision >= scale && precision <= kMaxDecPrec;
  return true;
}

}  // namespace

// ---- one record ------------------------------------------------------------------

extern "C" sdint4 zql_set_desc_rec_inner(dhdesc *d, udint2 rec_num, sdint2 type, sdint2 sub_type,
                                         slength length, sdint2 precision, sdint2 scale,
                                         dpointer data, slength *string_length_ptr,
                                         slength *indicator_ptr) {
  // Nothing can be recorded on an invalid handle, so this is the one failure that leaves no
  // diagnostic.
  if (!hhead_magic_valid(d, DSQL_HANDLE_DESC)) return DSQL_INVALID_HANDLE;
  const sdint4 kind = d->hdr.kind;
  if (zql_desc_check_async(d) != DSQL_SUCCESS) return DSQL_ERROR;
  // Record 0 of an IPD answers with the index code, any record of an IRD with the cannot-modify
  // code. Both come before the type check, so bad type fields on these kinds do not change the
  // code.
  if (rec_num == 0 && kind == DESC_IPD) return zql_diag(d, EC_ZQL_INVALID_DESC_INDEX);
  if (kind == DESC_IRD) return zql_diag(d, EC_ZQL_CANNOT_MODIFY_DESC);
  if (!consistent(type, sub_type, precision, scale))
    return zql_diag(d, EC_ZQL_INCONSISTENT_DESC_INFO);

  if (rec_num == 0) {
    if (type != RAZA_C_BINARY) return zql_diag(d, EC_ZQL_INCONSISTENT_DESC_INFO);
    // The helper takes the indicator pointer before the length pointer, the reverse of this
    // function's parameters. Sub type, precision and scale are not kept for the bookmark.
    zql_desc_bind_bookmark(d, data, length, indicator_ptr, string_length_ptr, nullptr);
    return DSQL_SUCCESS;
  }
  // Raised only after all the checks above, so a refused call leaves the count alone. With a count
  // of 2, setting record 5 makes records 3 and 4 exist as well.
  if (rec_num > zql_get_desc_count(d)) {
    sdint4 rc = zql_set_desc_count(d, rec_num);
    if (rc < 0) return zql_diag(d, rc);
  }

  if (kind == DESC_IPD) {
    ipd_rec *r = zql_desc_ipd_rec(d, rec_num);
    // From here on the type fields are the application's. A set flag would let a later copy from
    // an IRD replace them with the type of the copied column.
    r->derived = 0;
    set_types(r->type, kind, type, sub_type);
    r->type.precision = precision;
    r->type.scale = scale;
    // An IPD record has no buffers, so data and the two pointers are ignored for this kind.
    r->type.length = r->type.octet_length = length;
    return DSQL_SUCCESS;
  }
  ad_rec *r = zql_desc_ad_rec(d, rec_num);
  // A null buffer unbinds a result column: the record goes back to its initial state and the other
  // arguments are dropped, but the count stays as it is. For the other application kinds a null
  // data pointer is stored like any other and the record counts as bound.
  if (kind == DESC_ARD && data == nullptr) {
    zql_init_ad_rec(d, r);
    return DSQL_SUCCESS;
  }
  r->bound = 1;
  set_types(r->type, kind, type, sub_type);
  r->type.precision = precision;
  r->type.scale = scale;
  // Only octet_length takes the length here, unlike an IPD record, which sets both; it is also the
  // field the read of a record returns.
  r->type.octet_length = length;
  r->data_ptr = data;
  r->oct_len_ptr = string_length_ptr;
  r->ind_ptr = indicator_ptr;
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_get_desc_rec_inner(dhdesc *d, udint2 rec_num, sdbyte *name, sdint2 buf_len,
                                         sdint2 *name_len, sdint2 *type, sdint2 *sub_type,
                                         slength *length, sdint2 *precision, sdint2 *scale,
                                         sdint2 *nullable) {
  if (!hhead_magic_valid(d, DSQL_HANDLE_DESC)) return DSQL_INVALID_HANDLE;
  const sdint4 kind = d->hdr.kind;
  if (zql_desc_check_async(d) != DSQL_SUCCESS) return DSQL_ERROR;
  // Each output may be null, so every one is written through this.
  auto put = [](auto *out, auto v) {
    if (out) *out = v;
  };
  auto empty_name = [&] {
    if (name && buf_len > 0) name[0] = '\0';
    put(name_len, (sdint2)0);
  };

  if (rec_num == 0) {
    const dhstmt *s = owner_stmt(d);
    // An IRD has a record 0 only while its statement uses bookmarks, and one without a statement
    // has none. Application descriptors answer with the fixed description whether or not a
    // bookmark is bound.
    if (kind == DESC_IPD || (kind == DESC_IRD && (s == nullptr || s->attr.use_bookmarks == 0)))
      return zql_diag(d, EC_ZQL_INVALID_DESC_INDEX);
    empty_name();
    put(type, kind == DESC_IRD ? kBookmarkIrdType : kBookmarkAppType);
    put(sub_type, (sdint2)0);
    put(length, (slength)kBookmarkLen);
    put(precision, kBookmarkLen);
    put(scale, (sdint2)0);
    put(nullable, (sdint2)0);
    return DSQL_SUCCESS;
  }
  // This is an end mark for callers that walk the records, not an error, so nothing is recorded
  // and no output is touched.
  if (rec_num > zql_get_desc_count(d)) return DSQL_NO_DATA;

  sdint4 rc = DSQL_SUCCESS;
  const col_desc *col = nullptr;
  desc_type t;
  if (kind == DESC_IRD) {
    col = &zql_desc_ird_rec(d, rec_num)->col;
    // An IRD record stores only the server's type, so its descriptor fields are worked out anew on
    // each read.
    zql_dtype_2_desc_type(&col->type, &t, kCharInChars, kMaxCharBytes);
    put(nullable, col->nullable);
  } else if (kind == DESC_IPD) {
    const ipd_rec *r = zql_desc_ipd_rec(d, rec_num);
    col = &r->col;
    t = r->type;
    // Parameters are always reported as nullable; for application records the output is left
    // unwritten.
    put(nullable, (sdint2)1);
  } else {
    t = zql_desc_ad_rec(d, rec_num)->type;
  }

  if (col == nullptr) {
    empty_name();
  } else if (name_len != nullptr) {
    slength copied = 0;
    rc = zql_desc_copy_name(d, col->name, name, buf_len, &copied);
    *name_len = (sdint2)copied;
  }
  // A cut name does not stop the call: the type fields are filled in all the same and rc carries
  // the warning out.
  put(type, t.verbose_type);
  put(sub_type, t.datetime_code);
  put(length, (slength)t.octet_length);
  put(precision, t.precision);
  put(scale, t.scale);
  return rc;
}

// ---- copies --------------------------------------------------------------------------

namespace {

// The description proper of a column or parameter: everything before the
// parts it owns. The composite part of an object type is copied.
sdint4 copy_description(col_desc &to, const col_desc &from) {
  to.unnamed = from.unnamed;
  to.param_mode = from.param_mode;
  to.nullable = from.nullable;
  to.type = from.type;
  // The assignment above also copied the pointer to the source's composite part. It must go before
  // anything can fail, or a reset of the target would release a part the source still owns.
  to.type.comp = nullptr;
  to.char_len = from.char_len;
  to.desc_state = from.desc_state;
  memcpy(to.name, from.name, sizeof to.name);
  memcpy(to.base_col_name, from.base_col_name, sizeof to.base_col_name);
  memcpy(to.type_name, from.type_name, sizeof to.type_name);
  memcpy(to.table_name, from.table_name, sizeof to.table_name);
  memcpy(to.schema_name, from.schema_name, sizeof to.schema_name);
  if (from.type.comp && zql_dtype_is_obj(&from.type)) {
    to.type.comp = zql_desc_owned_ops()->dup_type_comp(&from.type);
    if (to.type.comp == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  }
  return EC_ZQL_SUCCESS;
}

// A parsed format of its own for a copied record's format text: the
// parser's code (out of memory, since the source's text parsed before).
sdint4 reparse(void *&parsed, const char *text, bool had, sdint4 kind) {
  parsed = nullptr;
  // A source record without a parsed format gives a target without one, even if its text is not
  // empty.
  if (!had) return EC_ZQL_SUCCESS;
  return zql_desc_parse_dtfmt(text, &parsed, kind);
}

// The whole application record, but its parsed formats are made again and
// the conversion context stays the target's (it belongs to the target's
// connection).
sdint4 copy_ad_rec(ad_rec &to, const ad_rec &from) {
  // Saved because the assignment of the whole record overwrites it.
  zone_info ctx = to.conv_ctx;
  to = from;
  to.conv_ctx = ctx;
  to.dt_fmt_parsed = to.dt_fmt2_parsed = nullptr;  // never the source's, even after a failure
  sdint4 rc = reparse(to.dt_fmt_parsed, from.dt_fmt, from.dt_fmt_parsed != nullptr, 2);
  if (rc < 0) return rc;
  // If this one fails, the first format already belongs to the target and is released when the
  // caller resets the descriptor.
  return reparse(to.dt_fmt2_parsed, from.dt_fmt2, from.dt_fmt2_parsed != nullptr, 3);
}

// One record by the two kinds: EC_ZQL_SUCCESS, or the failure of a copy of
// an owned part.
sdint4 copy_rec(const dhdesc *src, const void *s, dhdesc *dst, void *t) {
  const sdint4 sk = src->hdr.kind;
  const bool to_ipd = dst->hdr.kind == DESC_IPD;
  if (sk == DESC_IRD) {
    if (!to_ipd) return EC_ZQL_SUCCESS;  // application records stay initialised
    auto &to = *(ipd_rec *)t;
    sdint4 rc = copy_description(to.col, ((const ird_rec *)s)->col);
    if (rc < 0) return rc;
    // The type fields are worked out from the column just copied, so this has to follow
    // copy_description. Clearing the flag then fixes them.
    if (to.derived) {
      zql_dtype_2_desc_type(&to.col.type, &to.type, kCharInChars, kMaxCharBytes);
      to.derived = 0;
    }
    return EC_ZQL_SUCCESS;
  }
  if (sk == DESC_IPD) {
    const auto &from = *(const ipd_rec *)s;
    if (to_ipd) {
      auto &to = *(ipd_rec *)t;
      to.type = from.type;
      to.described = from.described;
      // The flag travels with the type, so a type not yet fixed in the source stays open in the
      // target.
      to.derived = from.derived;
      return copy_description(to.col, from.col);
    }
    desc_type &tt = ((ad_rec *)t)->type;
    tt = from.type;
    // Only the type crosses over; buffers and pointers stay as initialised. The scale takes part
    // in choosing the C type.
    tt.concise_type = (sdint2)zql_dtype_ctype_mapping(from.type.concise_type, from.type.scale);
    // Date/time and interval types keep their verbose type and code, which the concise type alone
    // would not show; for the rest the two must stay equal.
    if (tt.verbose_type != RAZA_DATETIME && tt.verbose_type != RAZA_INTERVAL)
      tt.verbose_type = tt.concise_type;
    return EC_ZQL_SUCCESS;
  }
  const auto &from = *(const ad_rec *)s;
  if (!to_ipd) return copy_ad_rec(*(ad_rec *)t, from);
  // The reverse direction, again the type only: the column's names and server type stay as
  // initialised.
  desc_type &tt = ((ipd_rec *)t)->type;
  tt = from.type;
  tt.concise_type = (sdint2)zql_ctype_dtype_mapping(from.type.concise_type);
  if (tt.verbose_type != RAZA_DATETIME && tt.verbose_type != RAZA_INTERVAL)
    tt.verbose_type = tt.concise_type;
  return EC_ZQL_SUCCESS;
}

}  // namespace

extern "C" sdint4 zql_copy_desc_low(const dhdesc *src, dhdesc *dst) {
  if (dst->hdr.kind == DESC_IRD)
    return EC_ZQL_CANNOT_MODIFY_DESC;  // its records are another layout
  const udint4 n = src->hdr.count;
  // The records a lowered count kept may still own parts: the reset covers
  // every record the copy writes over.
  const udint4 kept = n < dst->hdr.cap ? n : dst->hdr.cap;
  // With a count of 2, a capacity of 10 and a source of 5 records, the count becomes 5 so that the
  // reset also visits records 3 to 5; a source of 12 raises it to 10, the last record that exists.
  if (dst->hdr.count < kept) dst->hdr.count = (udint2)kept;
  zql_reset_desc(dst);
  sdint4 rc = zql_set_desc_count(dst, n);
  if (rc < 0) return rc;

  desc_hdr &t = dst->hdr;
  const desc_hdr &s = src->hdr;
  // Kind and owner are not among the copied fields: the target stays what it was and where it was.
  t.array_size = s.array_size;
  t.array_status_ptr = s.array_status_ptr;
  t.bind_offset_ptr = s.bind_offset_ptr;
  t.bind_type = s.bind_type;
  t.ind_bind_type = s.ind_bind_type;
  t.rows_processed_ptr = s.rows_processed_ptr;
  t.param_affect_rows_ptr = s.param_affect_rows_ptr;
  t.bookmark = s.bookmark;

  // Records count from 1; the bookmark has already gone over with the header.
  for (udint4 k = 1; k <= n; k++) {
    rc = copy_rec(src, zql_desc_nth_rec(src, k), dst, zql_desc_nth_rec(dst, k));
    if (rc < 0) {
      // The record that failed holds what it copied before the failure.
      zql_reset_desc(dst);
      return rc;
    }
  }
  return EC_ZQL_SUCCESS;
}

extern "C" sdint4 zql_copy_desc_inner(dhdesc *src, dhdesc *dst) {
  if (!hhead_magic_valid(src, DSQL_HANDLE_DESC) || !hhead_magic_valid(dst, DSQL_HANDLE_DESC))
    return DSQL_INVALID_HANDLE;
  // Only the target's diagnostics are cleared, since failures are recorded there even when the
  // source is the cause.
  zql_diag_clear(&dst->diag);
  if (dst->hdr.kind == DESC_IRD) return zql_diag(dst, EC_ZQL_CANNOT_MODIFY_DESC);
  if (zql_desc_ird_not_described(src)) return zql_diag(dst, EC_ZQL_STMT_NOT_PREPARED);
  // This must come before the copy, which resets its target first and would so empty the source.
  if (src == dst) return DSQL_SUCCESS;
  sdint4 rc = zql_copy_desc_low(src, dst);
  return rc < 0 ? zql_diag(dst, rc) : DSQL_SUCCESS;
}

// ---- the type a bound parameter is sent with ---------------------------------------------

namespace {

bool is_interval(sdint4 sql) {
  // Relies on the interval codes being contiguous, as does the index into kIntervalKind.
  return sql >= RAZA_INTERVAL_YEAR && sql <= RAZA_INTERVAL_MINUTE_TO_SECOND;
}
bool interval_with_seconds(sdint4 sql) {
  return sql == RAZA_INTERVAL_SECOND || sql == RAZA_INTERVAL_DAY_TO_SECOND ||
         sql == RAZA_INTERVAL_HOUR_TO_SECOND || sql == RAZA_INTERVAL_MINUTE_TO_SECOND;
}

// Interval kinds in the order of the SQL interval codes 100..112 (the kind
// numbering of a dtype's scale differs).
constexpr sdint4 kIntervalKind[13] = {ITV_KIND_YEAR,
                                      ITV_KIND_MONTH,
                                      ITV_KIND_DAY,
                                      ITV_KIND_HOUR,
                                      ITV_KIND_MINUTE,
                                      ITV_KIND_SECOND,
                                      ITV_KIND_YEAR_TO_MONTH,
                                      ITV_KIND_DAY_TO_HOUR,
                                      ITV_KIND_DAY_TO_MINUTE,
                                      ITV_KIND_DAY_TO_SECOND,
                                      ITV_KIND_HOUR_TO_MINUTE,
                                      ITV_KIND_HOUR_TO_SECOND,
                                      ITV_KIND_MINUTE_TO_SECOND};

// Bytes of the stored interval forms.
constexpr sdint4 kIntervalYmLen = 12;
constexpr sdint4 kIntervalDtLen = 24;

void *(*g_obj_desc_comp)(const void *obj_desc) = nullptr;

}  // namespace

extern "C" void zql_bind_set_obj_desc_comp(void *(*fn)(const void *obj_desc)) {
  g_obj_desc_comp = fn;
}

extern "C" sdint4 zql_set_dtype_info(dtype *out, const ad_rec *apd, const ipd_rec *ipd) {
  const desc_type &t = ipd->type;
  // Lengths are 64-bit in the descriptor but 32-bit in a dtype: 3000000000 becomes 2147483647
  // instead of turning negative in the cast.
  const sdint4 len = t.length > 0x7FFFFFFF ? 0x7FFFFFFF : (sdint4)t.length;
  const sdint4 sql = t.concise_type;
  out->comp = nullptr;
  auto set = [&](sdint4 type, sdint4 l, sdint4 scale) {
    out->type = type;
    out->len = l;
    out->scale = scale;
  };
  switch (sql) {
    case RAZA_CHAR:
      set(DT_CHAR, len, 0);
      break;
    case RAZA_VARCHAR:
    case RAZA_BINARY:
    case RAZA_VARBINARY:
      set(sql, len, 0);
      break;
    case RAZA_BIT:
      set(DT_BIT, 1, 0);
      break;
    case RAZA_TINYINT:
    case RAZA_BIGINT:
      out->type = sql;  // the scale stays as the caller had it
      out->len = 0;
      break;
    case RAZA_SMALLINT:
      set(DT_SMALLINT, 2, 0);
      break;
    case RAZA_INT:
      set(DT_INT, 4, 0);
      break;
    // For decimals len carries the precision, not a byte count: precision 10 and scale 2 give len
    // 10 and scale 2.
    case RAZA_DEC:
      set(DT_DEC, t.precision, t.scale);
      break;
    case RAZA_FLOAT:
      set(DT_FLOAT, 4, 0);
      break;
    case RAZA_DOUBLE:
      set(DT_DOUBLE, 8, 0);
      break;
    case RAZA_BLOB:
    case RAZA_CLOB:
      set(sql, 0x7FFFFFFF, 0);
      break;
    case RAZA_BOOLEAN:
      set(DT_BOOLEAN, 1, 0);
      break;
    case RAZA_DATE:
      set(DT_DATE, 3, 0);
      break;
    case RAZA_TIME:
      set(DT_TIME, 5, t.precision);
      break;
    case RAZA_TIMESTAMP:
      // Seven or more fractional digits need the wider type: precision 6 gives DT_DATETIME with 8
      // bytes, precision 9 gives DT_DATETIME2 with 9. The zoned types below split at the same
      // point and take two bytes more.
      if (t.precision >= 7)
        set(DT_DATETIME2, 9, t.precision);
      else
        set(DT_DATETIME, 8, t.precision);
      break;
    case RAZA_TIME_TZ:
      set(DT_TIME_TZ, 7, t.precision);
      break;
    case RAZA_TIMESTAMP_TZ:
      if (t.precision >= 7)
        set(DT_DATETIME2_TZ, 11, t.precision);
      else
        set(DT_DATETIME_TZ, 10, t.precision);
      break;
    case RAZA_CLASS:
    case RAZA_RECORD:
    case RAZA_ARRAY:
    case RAZA_SARRAY: {
      // On this failure only comp of the output has been changed.
      if (apd == nullptr || !hhead_magic_valid(apd->obj_desc, DSQL_HANDLE_OBJDESC))
        return EC_ZQL_OBJ_DESC_NOT_ASSIGNED;
      // Indexed by distance from RAZA_CLASS, so the order here must follow the four SQL codes.
      static constexpr sdint4 kObj[4] = {DT_CLASS, DT_RECORD, DT_ARRAY, DT_SARRAY};
      set(kObj[sql - RAZA_CLASS], len, 0);
      out->comp = g_obj_desc_comp ? g_obj_desc_comp(apd->obj_desc) : nullptr;
      break;
    }
    case RAZA_ROWID:
      set(DT_ROWID, 12, 0);
      break;
    case RAZA_UNKNOWN_TYPE:
      set(DT_UNKNOWN, 32767, 0);
      break;
    case RAZA_RSET:
      set(DT_CURSOR, len, 0);
      break;
    case RAZA_BFILE:
      set(DT_VARCHAR, DT_BFILE_LEN, DT_BFILE_SCALE);
      break;
    default:
      if (is_interval(sql)) {
        const sdint4 kind = kIntervalKind[sql - RAZA_INTERVAL_YEAR];
        // Relies on the year and month kinds being numbered no higher than ITV_KIND_MONTH.
        const bool ym = kind <= ITV_KIND_MONTH;
        // Packs three values into one word: the kind from bit 8 up, the leading precision in bits
        // 4 to 7, the fractional seconds in the low four. A leading precision of 2 with 6
        // fractional digits gives 2 * 16 + 6 = 38 plus kind * 256.
        sdint4 scale = t.interval_precision * 16 + kind * 256;
        // Without a seconds part the low four bits stay 0, whatever precision the record holds.
        if (interval_with_seconds(sql)) scale += t.precision;
        set(ym ? DT_INTERVAL_YM : DT_INTERVAL_DT, ym ? kIntervalYmLen : kIntervalDtLen, scale);
      }
      break;  // any other type leaves the caller's
  }
  return EC_ZQL_SUCCESS;
}
