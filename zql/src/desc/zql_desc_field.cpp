// Fields of descriptors. See zql_desc_field.h and docs/descriptors.md.
#include "zql/src/desc/zql_desc_field.h"

#include <string.h>

#include "knl/di_mem.h"
#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/types/zql_dtfmt.h"
#include "zql/src/types/zql_util.h"

namespace {

// The character settings result columns are described with, as the
// prepare reply uses them until the conversion layer gives the connection
// its own.
constexpr sdint4 kCharInChars = 0;
// Both character settings go into zql_dtype_2_desc_type on each IRD read, so a change here can
// alter reported lengths without touching any stored record.
constexpr sdint4 kMaxCharBytes = 1;
// The display setting of the connection; no size depends on it yet.
constexpr sdint4 kDisplaySetting = 0;
// Items a parsed date-time format holds at most.
constexpr sdint4 kDtfmtMaxItems = 46;

// ---- slots ------------------------------------------------------------------------

sdint4 obj_not_implemented(dhdesc *d, const dtype *, void **) {
  // The slot posts its own diagnostic on the descriptor, so callers such as get_obj_desc pass the
  // error code on and add nothing to it.
  zql_handle_diag(d, EC_ZQL_NOT_IMPLEMENTED);
  return DSQL_ERROR;
}
sdint4 classid_not_implemented(dhdesc *d, const dtype *, udint4 *) {
  zql_handle_diag(d, EC_ZQL_NOT_IMPLEMENTED);
  return DSQL_ERROR;
}
// Member order matters in this initialiser: the object descriptor slot comes first, then the class
// id slot.
constexpr zql_desc_obj_ops kObjDefault = {obj_not_implemented, classid_not_implemented};
// Shared by all descriptors. Both slots must stay non-null, because the get paths call them
// without a test; zql_desc_set_obj_ops keeps that rule.
zql_desc_obj_ops g_obj = kObjDefault;

// ---- small helpers ------------------------------------------------------------------

bool is_app(const dhdesc *d) { return d->hdr.kind >= DESC_ARD; }

// An explicit descriptor gives null here, because its owner must not be read as a statement.
// Callers have to test the result before using it.
dhstmt *owner_stmt(const dhdesc *d) {
  return d->hdr.kind != DESC_EXPLICIT ? (dhstmt *)d->hdr.owner : nullptr;
}

// The connection's local code page governs how names are copied; a descriptor with no connection
// falls back to UTF-8.
sdint4 code_page(const dhdesc *d) { return d->con ? d->con->cnvt_info.local_code : PG_UTF8; }

// The connection option that lower-cases the names of columns and
// parameters is not on the connection record yet: names are returned as
// described.
bool lower_names(const dhdesc *) { return false; }

// Numbers in the pointer argument.
sdint2 v16(dpointer v) { return (sdint2)(intptr_t)v; }
// Integers arrive inside the pointer value itself, so nothing is dereferenced. The narrow forms
// keep just the low bits: 70000 (0x11170) read through v16 becomes 0x1170, which is 4464.
sdint4 v32(dpointer v) { return (sdint4)(intptr_t)v; }
sdint8 v64(dpointer v) { return (sdint8)(intptr_t)v; }

// Picks the fields for which record 0 is accepted and the record number is otherwise ignored.
// RAZA_DESC_IND_BIND_TYPE and RAZA_DESC_PARAM_AFFECT_ROWS_PTR also live in the header but are
// absent here, so both calls test for them separately, after record 0 has been dealt with.
bool is_header_id(sdint4 id) {
  switch (id) {
    case RAZA_DESC_ARRAY_SIZE:
    case RAZA_DESC_ARRAY_STATUS_PTR:
    case RAZA_DESC_BIND_OFFSET_PTR:
    case RAZA_DESC_BIND_TYPE:
    case RAZA_DESC_ROWS_PROCESSED_PTR:
    case RAZA_DESC_COUNT:
    case RAZA_DESC_ALLOC_TYPE:
      return true;
    default:
      return false;
  }
}

// Written in the width of T; string_length the width.
template <class T>
sdint4 put(dpointer value, sdint4 *len, T v) {
  // memcpy is used because the application's buffer need not be aligned for T. The buffer length
  // is not consulted, so the caller must supply room for the full width; a null buffer still gets
  // the width reported.
  if (value) memcpy(value, &v, sizeof v);
  if (len) *len = (sdint4)sizeof v;
  return DSQL_SUCCESS;
}
// Here T is a pointer type, so the stored address is written and the length is the size of a
// pointer, not of what it points to. A null address is written like any other value.
sdint4 put_ptr(dpointer value, sdint4 *len, const void *p) { return put(value, len, p); }
// The fields that give nothing on this kind.
sdint4 put_nothing(sdint4 *len) {
  // The value buffer is left untouched, so the zero length is the only sign that there was nothing
  // to give.
  if (len) *len = 0;
  return DSQL_SUCCESS;
}

// A name or type name by the string rule; lower_case applies the case rule.
sdint4 put_name(dhdesc *d, const char *text, dpointer value, sdint4 buf_len, sdint4 *len,
                bool lower_case) {
  // Starts at 0 so that the length is defined whatever the copy does. The length is stored even
  // when rc reports truncation, so the caller gets the shortened text, its length and the
  // diagnostic together.
  slength copied = 0;
  sdint4 rc = zql_desc_copy_name(d, text, value, buf_len, &copied);
  // Case folding works on the copy in the caller's buffer and never on the record's own name. It
  // needs a buffer with room for at least the NUL, since otherwise nothing was written there to
  // fold.
  if (lower_case && value && buf_len > 0 && lower_names(d))
    zql_lower_case(code_page(d), (char *)value);
  if (len) *len = (sdint4)copied;
  return rc;
}

// A format text: bytes, at most buf_len - 1 of them and a NUL.
sdint4 put_format(dhdesc *d, const char *text, dpointer value, sdint4 buf_len, sdint4 *len) {
  slength n = (slength)strlen(text);
  // A null buffer is a length query and gives the full text length, so an application can size its
  // buffer and call again.
  if (value == nullptr) {
    if (len) *len = (sdint4)n;
    return DSQL_SUCCESS;
  }
  // A buffer that is present but has no room is not a length query: it reports 0 where a null
  // buffer reports the full length.
  if (buf_len <= 0) return put_nothing(len);
  sdint4 r = EC_ZQL_SUCCESS;
  slength copied = zql_strcpy_n((char *)value, buf_len, text, n, 0, 1, &r);
  // Stored before truncation is tested, so a caller with a short buffer learns how much was copied
  // as well as getting the diagnostic.
  if (len) *len = (sdint4)copied;
  if (r == EC_ZQL_STR_TRUNC) {
    return zql_diag(d, EC_ZQL_STR_TRUNC);
  }
  return DSQL_SUCCESS;
}

// A literal: string_length always its full length.
sdint4 put_literal(dhdesc *d, const char *lit, dpointer value, sdint4 buf_len, sdint4 *len) {
  const sdint4 n = (sdint4)strlen(lit);
  // Set before any return path, so a caller whose buffer is too short still learns the size it
  // needs.
  if (len) *len = n;
  // An empty literal is handled apart because the size test below would call it truncated for a
  // buffer length of 0, although no text is lost.
  if (n == 0) {
    if (value && buf_len > 0) *(char *)value = '\0';
    return DSQL_SUCCESS;
  }
  // The comparison is strict to leave room for the NUL. The prefix 0x has n = 2, so a buffer of 3
  // takes it whole, while a buffer of 2 receives one character and a NUL and is reported as
  // truncated.
  if (buf_len > n) {
    if (value) memcpy(value, lit, (size_t)n + 1);
    return DSQL_SUCCESS;
  }
  if (value && buf_len > 0) {
    memcpy(value, lit, (size_t)buf_len - 1);
    ((char *)value)[buf_len - 1] = '\0';
  }
  return zql_diag(d, EC_ZQL_STR_TRUNC);
}

// A range test, so it depends on the codes from DT_CHAR to DT_VARCHAR all being character types.
// literal_prefix, literal_suffix and counts_chars rely on it.
bool char_type(sdint4 t) { return t >= DT_CHAR && t <= DT_VARCHAR; }
bool interval_type(sdint4 t) { return t == DT_INTERVAL_YM || t == DT_INTERVAL_DT; }

// Must agree with literal_suffix: a quote opened here is closed there. The binary prefix opens
// nothing, so those types have an empty suffix.
const char *literal_prefix(const dtype &t) {
  if (char_type(t.type) || t.type == DT_CLOB) return "'";
  if (t.type == DT_BLOB || t.type == DT_BINARY || t.type == DT_VARBINARY) return "0x";
  if (interval_type(t.type)) return "interval '";
  return "";
}

const char *literal_suffix(const dtype &t) {
  // Indexed by the qualifier byte of the described scale, so the order of the entries is part of
  // the data format and must not be rearranged. Each entry begins with the quote that closes the
  // one opened by literal_prefix.
  static const char *const kQualifier[13] = {
      "' year",           "' year to month",  "' month",         "' day",
      "' day to hour",    "' day to minute",  "' day to second", "' hour",
      "' hour to minute", "' hour to second", "' minute",        "' minute to second",
      "' second"};
  if (char_type(t.type) || t.type == DT_CLOB) return "'";
  // For a scale of 0x0306 the shift and mask give kind 3, hence ' day; with the prefix the whole
  // literal reads interval '5' day. The low byte plays no part.
  if (interval_type(t.type)) {
    // The qualifier is the second byte of the described scale.
    const udint4 kind = ((udint4)t.scale >> 8) & 0xFF;
    // The bound keeps an unexpected qualifier byte from reading past the table; such a type simply
    // has no suffix.
    return kind < 13 ? kQualifier[kind] : "";
  }
  return "";
}

// The name an IPD record's concise type is shown with; null for a type
// that keeps the name the server described.
const char *ipd_type_name(sdint4 concise) {
  // get_ipd copies the result into the record's type-name text without a length check, so a new
  // name must fit there. The longest at present is INTERVAL MINUTE TO SECOND, 25 characters and a
  // NUL.
  switch (concise) {
    case RAZA_CHAR:
      return "CHAR";
    case RAZA_VARCHAR:
      return "VARCHAR";
    case RAZA_BIT:
      return "BIT";
    case RAZA_TINYINT:
      return "TINYINT";
    case RAZA_SMALLINT:
      return "SMALLINT";
    case RAZA_INT:
      return "INT";
    case RAZA_BIGINT:
      return "BIGINT";
    case RAZA_DEC:
      return "DEC";
    case RAZA_FLOAT:
      return "FLOAT";
    case RAZA_DOUBLE:
      return "DOUBLE";
    case RAZA_BLOB:
      return "BLOB";
    case RAZA_DATE:
      return "DATE";
    case RAZA_TIME:
      return "TIME";
    case RAZA_TIMESTAMP:
      return "TIMESTAMP";
    case RAZA_BINARY:
      return "BINARY";
    case RAZA_VARBINARY:
      return "VARBINARY";
    case RAZA_CLOB:
      return "CLOB";
    case RAZA_ROWID:
      return "ROWID";
    case RAZA_INTERVAL_YEAR:
      return "INTERVAL YEAR";
    case RAZA_INTERVAL_MONTH:
      return "INTERVAL MONTH";
    case RAZA_INTERVAL_DAY:
      return "INTERVAL DAY";
    case RAZA_INTERVAL_HOUR:
      return "INTERVAL HOUR";
    case RAZA_INTERVAL_MINUTE:
      return "INTERVAL MINUTE";
    case RAZA_INTERVAL_SECOND:
      return "INTERVAL SECOND";
    case RAZA_INTERVAL_YEAR_TO_MONTH:
      return "INTERVAL YEAR TO MONTH";
    case RAZA_INTERVAL_DAY_TO_HOUR:
      return "INTERVAL DAY TO HOUR";
    case RAZA_INTERVAL_DAY_TO_MINUTE:
      return "INTERVAL DAY TO MINUTE";
    case RAZA_INTERVAL_DAY_TO_SECOND:
      return "INTERVAL DAY TO SECOND";
    case RAZA_INTERVAL_HOUR_TO_MINUTE:
      return "INTERVAL HOUR TO MINUTE";
    case RAZA_INTERVAL_HOUR_TO_SECOND:
      return "INTERVAL HOUR TO SECOND";
    case RAZA_INTERVAL_MINUTE_TO_SECOND:
      return "INTERVAL MINUTE TO SECOND";
    case RAZA_BFILE:
      return "BFILE";
    default:
      return nullptr;
  }
}

// Exact numbers count their precision in decimal digits and approximate ones in bits; 0 means that
// a radix does not apply. The first test needs the codes from DT_TINYINT to DT_DEC to be
// contiguous numeric types.
sdint4 radix_of_dtype(sdint4 t) {
  if (t >= DT_TINYINT && t <= DT_DEC) return 10;
  if (t == DT_FLOAT || t == DT_DOUBLE) return 2;
  return 0;
}

// The counterpart of radix_of_dtype for application records, whose concise types are C codes. The
// integer codes lie in two separate ranges, so both have to be tested.
sdint4 radix_of_ctype(sdint4 c) {
  if ((c >= RAZA_C_SSHORT && c <= RAZA_C_ULONG) || (c >= RAZA_C_STINYINT && c <= RAZA_C_UBIGINT) ||
      c == RAZA_C_NUMERIC)
    return 10;
  if (c == RAZA_C_FLOAT || c == RAZA_C_DOUBLE) return 2;
  return 0;
}

// Character types whose described scale marks a length counted in
// characters.
bool counts_chars(const dtype &t) { return char_type(t.type) && (t.scale == 7 || t.scale == 8); }

// Relies on the database interval codes being consecutive, as does the arithmetic in
// set_datetime_code.
bool is_sql_interval(sdint4 v) {
  return v >= RAZA_INTERVAL_YEAR && v <= RAZA_INTERVAL_MINUTE_TO_SECOND;
}

// ---- the type cascades -----------------------------------------------------------

// RAZA_DESC_CONCISE_TYPE of an IPD record, a database type code.
void set_ipd_concise(desc_type &t, sdint2 v) {
  // Verbose and concise type start out equal and the subcode is cleared, so nothing is left over
  // from an earlier date-time or interval type. The cases below then split them where the two must
  // differ.
  t.verbose_type = t.concise_type = v;
  t.datetime_code = 0;
  switch (v) {
    case RAZA_CHAR:
      // A character type begins as one character long; the application sets RAZA_DESC_LENGTH
      // afterwards if it wants more. Setting the concise type last would reset that length to 1.
      t.length = 1;
      t.precision = 0;
      return;
    case RAZA_DEC:
      // Precision and scale chosen earlier are lost here, so they have to be set after the concise
      // type.
      t.precision = t.scale = 0;
      return;
    case RAZA_FLOAT:
      t.precision = 24;
      t.scale = 0;
      return;
    case RAZA_DATE:
    case RAZA_TIME:
    case RAZA_TIMESTAMP:
      // A timestamp defaults to six fractional digits, while a date or a time gets none.
      t.precision = v == RAZA_TIMESTAMP ? 6 : 0;
      t.verbose_type = RAZA_DATETIME;
      t.datetime_code = (sdint2)zql_get_interval_code_from_dtype(v);
      return;
    default:
      // Types without a case of their own keep the length, precision and scale they had. Going
      // from RAZA_FLOAT to RAZA_INT, for example, leaves the precision at 24.
      if (!is_sql_interval(v)) return;
      // The leading field defaults to two digits. The precision set below is that of fractional
      // seconds: six where the interval ends in seconds, otherwise 0.
      t.interval_precision = 2;
      t.verbose_type = RAZA_INTERVAL;
      t.precision = (v == RAZA_INTERVAL_SECOND || v == RAZA_INTERVAL_DAY_TO_SECOND ||
                     v == RAZA_INTERVAL_HOUR_TO_SECOND || v == RAZA_INTERVAL_MINUTE_TO_SECOND)
                        ? 6
                        : 0;
      t.datetime_code = (sdint2)zql_get_interval_code_from_dtype(v);
      return;
  }
}

// RAZA_DESC_DATETIME_INTERVAL_CODE: the concise type follows for the
// verbose types 50 and 51 (database codes on an IPD, C codes elsewhere).
void set_datetime_code(desc_type &t, sdint2 v, bool ipd) {
  // The code is kept even if it is out of range or the verbose type is neither of the two; in
  // those cases the concise type and the precisions stay as they were.
  t.datetime_code = v;
  if (t.verbose_type == RAZA_DATETIME) {
    if (v < 1 || v > 3) return;
    // Depends on the three codes following one another. With v = 3 an IPD record gets RAZA_DATE +
    // 2 and an application record RAZA_C_DATE + 2, and the precision becomes 6.
    t.concise_type = (sdint2)((ipd ? RAZA_DATE : RAZA_C_DATE) + v - 1);
    t.precision = v == 3 ? 6 : 0;
  } else if (t.verbose_type == RAZA_INTERVAL) {
    if (v < 1 || v > 13) return;
    t.concise_type = (sdint2)((ipd ? RAZA_INTERVAL_YEAR : RAZA_C_INTERVAL_YEAR) + v - 1);
    // In the ODBC numbering of interval codes these four are the ones with a seconds part. That
    // numbering is not the one that indexes kQualifier in literal_suffix, so the two must not be
    // interchanged.
    t.precision = (v == 6 || v == 10 || v == 12 || v == 13) ? 6 : 0;
    t.interval_precision = 2;
  }
}

void set_verbose(desc_type &t, sdint2 v) {
  t.verbose_type = v;
  // The two umbrella types do not name a concrete type, so the concise type stays until
  // set_datetime_code supplies it. An application must therefore set RAZA_DESC_TYPE first and the
  // interval code second; in the other order the code finds the old verbose type.
  if (v != RAZA_DATETIME && v != RAZA_INTERVAL) t.concise_type = v;
}

// A date-time format of an app record (kind 2 the first, 3 the second).
sdint4 set_format(dhdesc *d, ad_rec *r, sdint4 kind, const char *text, sdint4 len) {
  // Null text is taken as an empty string, so strlen and memcpy below have something valid to work
  // on.
  if (text == nullptr) text = "";
  slength n = len == DSQL_NTS ? (slength)strlen(text) : (slength)len;
  // The unsigned comparison also refuses negative lengths: -10 turns into a huge number and fails
  // the limit. A length equal to AD_DTFMT_MAX passes, so the text arrays need one more byte for
  // the NUL.
  if ((udint8)n > AD_DTFMT_MAX) return zql_diag(d, EC_ZQL_INVALID_DATA_LEN);
  char *fmt = kind == 2 ? r->dt_fmt : r->dt_fmt2;
  void **parsed = kind == 2 ? &r->dt_fmt_parsed : &r->dt_fmt2_parsed;
  // The copy comes before parsing because the caller's text may have an explicit length and no
  // NUL, while the parser gets no length. From here on the old format is gone, and a parse failure
  // does not bring it back.
  memcpy(fmt, text, (size_t)n);
  fmt[n] = '\0';
  // The record owns its parsed format, so the previous one has to be released before the pointer
  // is cleared or it would leak.
  if (*parsed) zql_desc_owned_ops()->deinit_dtfmt(*parsed);
  *parsed = nullptr;
  sdint4 rc = zql_parse_dtfmt(fmt, parsed, kDtfmtMaxItems, kind);
  if (rc < 0) {
    // The parser can fail with an object already stored in the pointer, which is released here.
    if (*parsed) zql_desc_owned_ops()->deinit_dtfmt(*parsed);
    *parsed = nullptr;
    // Text and parsed form are kept in step: after a failure both are empty, and bound is left as
    // it was.
    fmt[0] = '\0';
    return zql_diag(d, rc);
  }
  r->bound = 1;
  return DSQL_SUCCESS;
}

// RAZA_DESC_NAME of an IPD record.
sdint4 set_ipd_name(dhdesc *d, ipd_rec *r, const char *text, sdint4 len) {
  // Null text is accepted only with length 0 or DSQL_NTS; with a positive length there would be
  // nothing to read. DSQL_NTS is the one negative length allowed.
  if ((len < 0 && len != DSQL_NTS) || (text == nullptr && len != 0 && len != DSQL_NTS))
    return zql_diag(d, EC_ZQL_INVALID_DATA_LEN);
  sdint4 res = EC_ZQL_SUCCESS;
  zql_strcpy_n_chars(r->col.name, sizeof r->col.name, text, len, code_page(d), 1, &res);
  // Truncation is reported after the copy into the record, so the earlier name is not restored
  // when this diagnostic is returned.
  if (res == EC_ZQL_STR_TRUNC) {
    return zql_diag(d, EC_ZQL_STR_TRUNC);
  }
  return DSQL_SUCCESS;
}

// ---- set ---------------------------------------------------------------------------

sdint4 set_header(dhdesc *d, sdint4 id, dpointer v) {
  // Each case returns on success and breaks when the descriptor kind does not take the field, so
  // every refusal ends in the one diagnostic at the bottom.
  desc_hdr &h = d->hdr;
  const bool app = is_app(d);
  const bool impl = h.kind == DESC_IRD || h.kind == DESC_IPD;
  switch (id) {
    case RAZA_DESC_ARRAY_SIZE:
      if (!app) break;
      // The size itself is carried in the pointer argument, unlike the pointer fields around it,
      // where the address is what gets stored.
      h.array_size = (ulength)(uintptr_t)v;
      return DSQL_SUCCESS;
    case RAZA_DESC_ARRAY_STATUS_PTR:
      // Allowed on every kind, with no test. This and the rows-processed pointer are the two
      // fields zql_set_desc_field_inner lets through for an IRD.
      h.array_status_ptr = (udint2 *)v;
      return DSQL_SUCCESS;
    case RAZA_DESC_BIND_OFFSET_PTR:
      if (!app) break;
      h.bind_offset_ptr = (ulength *)v;
      return DSQL_SUCCESS;
    case RAZA_DESC_BIND_TYPE:
      if (!app) break;
      h.bind_type = (ulength)(uintptr_t)v;
      return DSQL_SUCCESS;
    case RAZA_DESC_ROWS_PROCESSED_PTR:
      if (!impl) break;
      h.rows_processed_ptr = (ulength *)v;
      return DSQL_SUCCESS;
    case RAZA_DESC_COUNT: {
      sdint4 rc = zql_set_desc_count(d, (udint4)(uintptr_t)v);
      // zql_set_desc_count only returns a code; the diagnostic is posted here, as
      // zql_set_desc_field_inner does when it raises the count itself.
      return rc == EC_ZQL_SUCCESS ? DSQL_SUCCESS : zql_diag(d, rc);
    }
    case RAZA_DESC_IND_BIND_TYPE:
      if (!app) break;
      h.ind_bind_type = (ulength)(uintptr_t)v;
      return DSQL_SUCCESS;
    case RAZA_DESC_PARAM_AFFECT_ROWS_PTR:
      // Only an APD takes this one: unlike the other application fields it is refused on an ARD
      // and on an explicit descriptor too.
      if (h.kind != DESC_APD) break;
      h.param_affect_rows_ptr = (sdint8 *)v;
      return DSQL_SUCCESS;
    default:  // RAZA_DESC_ALLOC_TYPE
      break;
  }
  return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
}

// Ids no record field of any kind takes: -70050 for the read-only ones,
// -70041 for the rest; 0 for an id a record may take.
sdint4 refused_set_id(sdint4 id) {
  // Runs before the record setters, so a new settable field must be added to the list that returns
  // 0; otherwise it is refused here and never reaches set_ipd or set_app.
  switch (id) {
    case RAZA_DESC_DISPLAY_SIZE:
    case RAZA_DESC_UNSIGNED:
    case RAZA_DESC_FIXED_PREC_SCALE:
    case RAZA_DESC_UPDATABLE:
    case RAZA_DESC_AUTO_UNIQUE_VALUE:
    case RAZA_DESC_CASE_SENSITIVE:
    case RAZA_DESC_SEARCHABLE:
    case RAZA_DESC_TYPE_NAME:
    case RAZA_DESC_TABLE_NAME:
    case RAZA_DESC_SCHEMA_NAME:
    case RAZA_DESC_CATALOG_NAME:
    case RAZA_DESC_LABEL:
    case RAZA_DESC_BASE_COLUMN_NAME:
    case RAZA_DESC_BASE_TABLE_NAME:
    case RAZA_DESC_LITERAL_PREFIX:
    case RAZA_DESC_LITERAL_SUFFIX:
    case RAZA_DESC_LOCAL_TYPE_NAME:
    case RAZA_DESC_ROWVER:
    case RAZA_DESC_NULLABLE:
    case RAZA_DESC_ALLOC_TYPE:
    case RAZA_DESC_CHAR_FLAG:
    case RAZA_DESC_CHAR_SIZE:
    case RAZA_DESC_PARAM_ROWS_IS_NULL_PTR:
      return EC_ZQL_INVALID_DESC_FIELD_ID;
    case RAZA_DESC_CONCISE_TYPE:
    case RAZA_DESC_DATETIME_INTERVAL_PRECISION:
    case RAZA_DESC_NUM_PREC_RADIX:
    case RAZA_DESC_PARAMETER_TYPE:
    case RAZA_DESC_DATETIME_FORMAT:
    case RAZA_DESC_TYPE:
    case RAZA_DESC_LENGTH:
    case RAZA_DESC_OCTET_LENGTH_PTR:
    case RAZA_DESC_PRECISION:
    case RAZA_DESC_SCALE:
    case RAZA_DESC_DATETIME_INTERVAL_CODE:
    case RAZA_DESC_INDICATOR_PTR:
    case RAZA_DESC_DATA_PTR:
    case RAZA_DESC_NAME:
    case RAZA_DESC_UNNAMED:
    case RAZA_DESC_OCTET_LENGTH:
    case RAZA_DESC_OBJ_DESCRIPTOR:
    case RAZA_DESC_CHARSET:
    case RAZA_DESC_BIND_PARAMETER_TYPE:
    case DESC_FLD_DATETIME_FORMAT2:
      // Passing here does not mean that the field is accepted: set_ipd and set_app each refuse the
      // ones their kind does not keep.
      return 0;
    default:  // 7, 19, 30, 31, 36..999, 10005, 10006, 20000..20002, 30001, unknown
      return EC_ZQL_INVALID_ATTR;
  }
}

// The type fields an implementation and an application record keep alike;
// false for every other field.
bool set_type_field(desc_type &t, sdint4 id, dpointer v, bool ipd) {
  // The return value says whether the field was handled, not whether the value was good; nothing
  // is range-checked. The callers use it to mark the record, set_ipd by clearing derived and
  // set_app by setting bound.
  switch (id) {
    case RAZA_DESC_DATETIME_INTERVAL_PRECISION:
      t.interval_precision = v32(v);
      return true;
    case RAZA_DESC_TYPE:
      set_verbose(t, v16(v));
      return true;
    case RAZA_DESC_LENGTH:
      t.length = v64(v);
      return true;
    case RAZA_DESC_PRECISION:
      t.precision = v16(v);
      return true;
    case RAZA_DESC_SCALE:
      t.scale = v16(v);
      return true;
    case RAZA_DESC_DATETIME_INTERVAL_CODE:
      set_datetime_code(t, v16(v), ipd);
      return true;
    case RAZA_DESC_OCTET_LENGTH:
      t.octet_length = v64(v);
      return true;
    default:
      // RAZA_DESC_CONCISE_TYPE ends up here on purpose of the callers' own switches, since an IPD
      // record and an application record derive their other type fields from it in different ways.
      return false;
  }
}

sdint4 set_ipd(dhdesc *d, ipd_rec *r, sdint4 id, dpointer v, sdint4 len) {
  desc_type &t = r->type;
  // The last argument selects database type codes, so that a date-time or interval code yields a
  // RAZA_ type and not a RAZA_C_ one.
  if (set_type_field(t, id, v, true)) {
    r->derived = 0;
    return DSQL_SUCCESS;
  }
  switch (id) {
    case RAZA_DESC_CONCISE_TYPE:
      set_ipd_concise(t, v16(v));
      break;
    case RAZA_DESC_NUM_PREC_RADIX:
    case RAZA_DESC_DATA_PTR:
      return DSQL_SUCCESS;  // accepted, nothing kept
    case RAZA_DESC_PARAMETER_TYPE:
      // The mode described for the parameter cannot be changed; the application states its own
      // through RAZA_DESC_BIND_PARAMETER_TYPE, which is kept in a separate field.
      return zql_diag(d, EC_ZQL_ATTR_READONLY);
    // These three leave the record derived.
    case RAZA_DESC_NAME:
      return set_ipd_name(d, r, (const char *)v, len);
    case RAZA_DESC_UNNAMED:
      // Only a non-zero value can be stored, so an application can mark a parameter as unnamed but
      // cannot remove the mark through this field.
      if (v16(v) == 0) return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
      r->col.unnamed = v16(v);
      return DSQL_SUCCESS;
    case RAZA_DESC_BIND_PARAMETER_TYPE: {
      sdint2 bt = v16(v);
      if (bt != RAZA_PARAM_INPUT && bt != RAZA_PARAM_INPUT_OUTPUT && bt != RAZA_PARAM_OUTPUT)
        return zql_diag(d, EC_ZQL_INVALID_PARAM_BIND_TYPE);
      r->bind_param_type = bt;
      return DSQL_SUCCESS;
    }
    default:  // the application's pointers, formats, object descriptor, character set
      return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
  }
  // Reached only after the concise type was set, since the other cases return on their own; it
  // matches what the shared type fields do above.
  r->derived = 0;
  return DSQL_SUCCESS;
}

sdint4 set_app(dhdesc *d, ad_rec *r, sdint4 id, dpointer v, sdint4 len) {
  desc_type &t = r->type;
  // An application record holds C type codes, hence false. Setting any type field marks the record
  // as bound, even before a data pointer is given.
  if (set_type_field(t, id, v, false)) {
    r->bound = 1;
    return DSQL_SUCCESS;
  }
  switch (id) {
    case RAZA_DESC_CONCISE_TYPE:
      zql_set_ad_rec_type_info(r, v16(v));
      break;
    case RAZA_DESC_NUM_PREC_RADIX:
      return DSQL_SUCCESS;  // accepted, nothing kept
    case RAZA_DESC_DATETIME_FORMAT:
      return set_format(d, r, 2, (const char *)v, len);
    case DESC_FLD_DATETIME_FORMAT2:
      return set_format(d, r, 3, (const char *)v, len);
    case RAZA_DESC_OCTET_LENGTH_PTR:
      // Only the address is stored and nothing is read through it here. The same holds for the
      // indicator and data pointers below.
      r->oct_len_ptr = (slength *)v;
      break;
    case RAZA_DESC_INDICATOR_PTR:
      r->ind_ptr = (slength *)v;
      break;
    case RAZA_DESC_DATA_PTR:
      // A row buffer without data is no binding; a parameter may still
      // take its value from the indicator.
      if (v == nullptr && d->hdr.kind == DESC_ARD) {
        // Returns directly instead of breaking, because the common exit would set bound to 1 on
        // the record that has just been reset.
        zql_init_ad_rec(d, r);
        return DSQL_SUCCESS;
      }
      r->data_ptr = v;
      break;
    case RAZA_DESC_OBJ_DESCRIPTOR:
      r->obj_desc = v;
      break;
    case RAZA_DESC_CHARSET:
      // Checked before the assignment, so an unknown encoding leaves both the character set and
      // the bound mark unchanged.
      if (!pg_check_encoding(v32(v))) return zql_diag(d, EC_ZQL_INVALID_PARAM_VALUE);
      r->charset = v32(v);
      break;
    default:  // the implementation's names, modes and bind type
      return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
  }
  r->bound = 1;
  return DSQL_SUCCESS;
}

// ---- get -----------------------------------------------------------------------------

sdint4 get_header(dhdesc *d, sdint4 id, dpointer v, sdint4 *len) {
  // Mirrors set_header in which kinds take which field, so a change to one usually needs the same
  // change in the other. The allocation type is the exception: it can be read but not set.
  const desc_hdr &h = d->hdr;
  const bool app = is_app(d);
  const bool impl = h.kind == DESC_IRD || h.kind == DESC_IPD;
  switch (id) {
    case RAZA_DESC_ARRAY_SIZE:
      if (!app) break;
      return put(v, len, (ulength)h.array_size);
    case RAZA_DESC_ARRAY_STATUS_PTR:
      return put_ptr(v, len, h.array_status_ptr);
    case RAZA_DESC_BIND_OFFSET_PTR:
      if (!app) break;
      return put_ptr(v, len, h.bind_offset_ptr);
    case RAZA_DESC_BIND_TYPE:
      if (!app) break;
      return put(v, len, (ulength)h.bind_type);
    case RAZA_DESC_ROWS_PROCESSED_PTR:
      if (!impl) break;
      return put_ptr(v, len, h.rows_processed_ptr);
    case RAZA_DESC_COUNT:
      // The count goes out as a 16-bit value, so the application's buffer needs two bytes and
      // string_length becomes 2.
      return put(v, len, (sdint2)h.count);
    case RAZA_DESC_ALLOC_TYPE:
      // An explicit descriptor reports 2 and the ones that come with a statement report 1; the
      // value is worked out from the kind and stored nowhere.
      return put(v, len, (sdint2)(h.kind == DESC_EXPLICIT ? 2 : 1));
    case RAZA_DESC_IND_BIND_TYPE:
      if (!app) break;
      return put(v, len, (ulength)h.ind_bind_type);
    case RAZA_DESC_PARAM_AFFECT_ROWS_PTR:
      if (h.kind != DESC_APD) break;
      return put_ptr(v, len, h.param_affect_rows_ptr);
    default:
      break;
  }
  return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
}

// Record 0: the fixed description of the bookmark column.
sdint4 get_bookmark(dhdesc *d, sdint4 id, dpointer v, sdint4 buf_len, sdint4 *len) {
  // No record is looked up here; the answers are constants. Fields outside this short list, the
  // concise type and the length among them, are refused.
  switch (id) {
    case RAZA_DESC_TYPE:
      return put(v, len, (sdint2)RAZA_BINARY);
    case RAZA_DESC_PRECISION:
      return put(v, len, (sdint2)12);
    case RAZA_DESC_SCALE:
    case RAZA_DESC_DATETIME_INTERVAL_CODE:
    case RAZA_DESC_NULLABLE:
      return put(v, len, (sdint2)0);
    case RAZA_DESC_NAME:
      // The empty name still goes through the string rule, so a buffer with room receives a NUL
      // and the length becomes 0.
      return put_name(d, "", v, buf_len, len, false);
    case RAZA_DESC_OCTET_LENGTH:
      return put(v, len, (sdint8)12);
    default:
      return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
  }
}

sdint4 get_obj_desc(dhdesc *d, const dtype &t, dpointer v, sdint4 *len) {
  // Fields about objects exist only for object types; for any other type the field is refused
  // before the slot is called.
  if (!zql_dtype_is_obj(&t)) return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
  void *obj = nullptr;
  sdint4 rc = g_obj.new_obj_desc(d, &t, &obj);
  // The output is written only on success, so after a failing slot the caller's buffer and length
  // keep their old contents.
  if (DSQL_SUCCEEDED(rc)) put_ptr(v, len, obj);
  return rc;
}

sdint4 get_ird(dhdesc *d, ird_rec *r, sdint4 id, dpointer v, sdint4 buf_len, sdint4 *len) {
  const col_desc &c = r->col;
  const dtype &dt = c.type;
  desc_type t;
  // An IRD record keeps only the server's description, so the descriptor view is worked out afresh
  // on each read and no cached copy can fall out of date.
  zql_dtype_2_desc_type(&dt, &t, kCharInChars, kMaxCharBytes);
  switch (id) {
    case RAZA_DESC_CONCISE_TYPE:
      return put(v, len, t.concise_type);
    case RAZA_DESC_DISPLAY_SIZE:
      return put(v, len, (sdint8)zql_get_column_display_size_by_dtype(&dt, kDisplaySetting));
    case RAZA_DESC_UNSIGNED:
      return put(v, len, (sdint2)(zql_dtype_is_fix_len(dt.type) ? 1 : 0));
    case RAZA_DESC_FIXED_PREC_SCALE:
      return put(v, len, (sdint2)0);
    case RAZA_DESC_UPDATABLE:
      return put(v, len, (sdint2)2);
    case RAZA_DESC_AUTO_UNIQUE_VALUE:
      return put(v, len, (sdint4)r->auto_unique);
    case RAZA_DESC_CASE_SENSITIVE:
      return put(v, len, (sdint4)(zql_is_sensitive_dtype(dt.type) ? 1 : 0));
    case RAZA_DESC_SEARCHABLE:
      return put(v, len, (sdint2)zql_dtype_search_type(dt.type));
    case RAZA_DESC_TYPE_NAME:
    case RAZA_DESC_LOCAL_TYPE_NAME:
      // Type names are passed with the case rule off, whereas table, schema and column names have
      // it on.
      return put_name(d, c.type_name, v, buf_len, len, false);
    case RAZA_DESC_TABLE_NAME:
    case RAZA_DESC_BASE_TABLE_NAME:
      return put_name(d, c.table_name, v, buf_len, len, true);
    case RAZA_DESC_SCHEMA_NAME:
      return put_name(d, c.schema_name, v, buf_len, len, true);
    case RAZA_DESC_CATALOG_NAME:
      return put_name(d, "", v, buf_len, len, false);
    case RAZA_DESC_LABEL:
    case RAZA_DESC_NAME:
      // Label and name share one source, the column's name in the result; the base column name
      // below is kept separately.
      return put_name(d, c.name, v, buf_len, len, true);
    case RAZA_DESC_BASE_COLUMN_NAME:
      return put_name(d, c.base_col_name, v, buf_len, len, true);
    case RAZA_DESC_DATETIME_INTERVAL_PRECISION:
      return put(v, len, t.interval_precision);
    case RAZA_DESC_LITERAL_PREFIX:
      return put_literal(d, literal_prefix(dt), v, buf_len, len);
    case RAZA_DESC_LITERAL_SUFFIX:
      return put_literal(d, literal_suffix(dt), v, buf_len, len);
    case RAZA_DESC_NUM_PREC_RADIX:
      return put(v, len, radix_of_dtype(dt.type));
    case RAZA_DESC_ROWVER:
      return put(v, len, (sdint2)(r->auto_unique == 1 ? 1 : 0));
    case RAZA_DESC_TYPE:
      return put(v, len, t.verbose_type);
    case RAZA_DESC_LENGTH:
      return put(v, len, t.length);
    case RAZA_DESC_PRECISION:
      return put(v, len, t.precision);
    case RAZA_DESC_SCALE:
      return put(v, len, t.scale);
    case RAZA_DESC_DATETIME_INTERVAL_CODE:
      return put(v, len, t.datetime_code);
    case RAZA_DESC_NULLABLE:
      return put(v, len, c.nullable);
    case RAZA_DESC_UNNAMED:
      return put(v, len, c.unnamed);
    case RAZA_DESC_OCTET_LENGTH:
      return put(v, len, t.octet_length);
    case RAZA_DESC_OBJ_DESCRIPTOR:
    case RAZA_DESC_OBJ_DESCRIPTOR2:
      return get_obj_desc(d, dt, v, len);
    case RAZA_DESC_OBJ_CLASSID: {
      // Leaving the switch leads to the common refusal, the same answer get_obj_desc gives for a
      // type that is not an object.
      if (!zql_dtype_is_obj(&dt)) break;
      udint4 id32 = 0;
      sdint4 rc = g_obj.class_id(d, &dt, &id32);
      if (DSQL_SUCCEEDED(rc)) put(v, len, (sdint4)id32);
      return rc;
    }
    case RAZA_DESC_FENC:
      return put(v, len, (sdint2)c.fenc_flag);
    case RAZA_DESC_CHAR_FLAG:
      return put(v, len, (sdint2)(counts_chars(dt) ? 1 : 0));
    case RAZA_DESC_CHAR_SIZE:
      // Zero tells the application that the length is not counted in characters. A VARCHAR with
      // scale 8 and char_len 20 gives flag 1 and size 20; with scale 0 both are 0.
      return put(v, len, (sdint8)(counts_chars(dt) ? c.char_len : 0));
    case DESC_FLD_TYPE_CODE:
      // This field and the two after it give the server's type, length and scale as described,
      // without the conversion applied to t.
      return put(v, len, dt.type);
    case DESC_FLD_TYPE_LEN:
      return put(v, len, dt.len);
    case DESC_FLD_TYPE_SCALE:
      return put(v, len, dt.scale);
    default:
      break;
  }
  return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
}

sdint4 get_ipd(dhdesc *d, ipd_rec *r, sdint4 id, dpointer v, sdint4 buf_len, sdint4 *len) {
  // Not const, because reading the type name below writes the current name into the record.
  col_desc &c = r->col;
  const desc_type &t = r->type;
  switch (id) {
    case RAZA_DESC_CONCISE_TYPE:
      return put(v, len, t.concise_type);
    case RAZA_DESC_UNSIGNED:
      return put(v, len, (sdint2)(zql_dtype_is_fix_len(t.concise_type) ? 1 : 0));
    case RAZA_DESC_FIXED_PREC_SCALE:
    case RAZA_DESC_ROWVER:
      return put(v, len, (sdint2)0);
    case RAZA_DESC_CASE_SENSITIVE:
      return put(v, len, (sdint4)(zql_is_sensitive_dtype(c.type.type) ? 1 : 0));
    case RAZA_DESC_LOCAL_TYPE_NAME: {
      const dhstmt *s = owner_stmt(d);
      // The local type name is available only while the owning statement has automatic IPD
      // switched on; otherwise the break leads to the common refusal.
      if (s == nullptr || !s->attr.enable_auto_ipd) break;
    }
      [[fallthrough]];
    case RAZA_DESC_TYPE_NAME: {
      // The record's type-name text shows the concise type the
      // application may have set; the unnamed flag is left alone.
      const char *name = ipd_type_name(t.concise_type);
      // For a concise type without a fixed name the text is left as it is, so the server's name,
      // or one written by an earlier read, is returned.
      if (name) memcpy(c.type_name, name, strlen(name) + 1);  // all shorter than the text
      return put_name(d, c.type_name, v, buf_len, len, false);
    }
    case RAZA_DESC_DATETIME_INTERVAL_PRECISION:
      return put(v, len, t.interval_precision);
    case RAZA_DESC_NUM_PREC_RADIX:
      // Taken from the described type, not from the concise type the application may have set;
      // get_app has only the concise type to go by.
      return put(v, len, radix_of_dtype(c.type.type));
    case RAZA_DESC_PARAMETER_TYPE:
      // The stored mode numbers are not the values reported, so they are translated one by one: 0
      // is input, 1 output and 2 both.
      switch (c.param_mode) {
        case 0:
          return put(v, len, (sdint2)RAZA_PARAM_INPUT);
        case 2:
          return put(v, len, (sdint2)RAZA_PARAM_INPUT_OUTPUT);
        case 1:
          return put(v, len, (sdint2)RAZA_PARAM_OUTPUT);
        default:
          // Neither the value nor the length is written, so the caller's variables keep what they
          // held although the call succeeds.
          return DSQL_SUCCESS;  // a mode of no kind: nothing to say
      }
    case RAZA_DESC_TYPE:
      return put(v, len, t.verbose_type);
    case RAZA_DESC_LENGTH:
      return put(v, len, t.length);
    case RAZA_DESC_PRECISION:
      return put(v, len, t.precision);
    case RAZA_DESC_SCALE:
      return put(v, len, t.scale);
    case RAZA_DESC_DATETIME_INTERVAL_CODE:
      return put(v, len, t.datetime_code);
    case RAZA_DESC_NULLABLE:
      return put(v, len, c.nullable);
    case RAZA_DESC_NAME:
      return put_name(d, c.name, v, buf_len, len, true);
    case RAZA_DESC_UNNAMED:
      return put(v, len, c.unnamed);
    case RAZA_DESC_OCTET_LENGTH:
      return put(v, len, t.octet_length);
    case RAZA_DESC_OBJ_DESCRIPTOR:
    case RAZA_DESC_OBJ_DESCRIPTOR2:
      return get_obj_desc(d, c.type, v, len);
    case RAZA_DESC_BIND_PARAMETER_TYPE:
      return put(v, len, r->bind_param_type);
    case RAZA_DESC_FENC:
      return put(v, len, (sdint2)c.fenc_flag);
    case RAZA_DESC_PARAM_ROWS_IS_NULL_PTR:
      return put_ptr(v, len, r->out_null_flags);
    case DESC_FLD_TYPE_CODE:
      return put(v, len, c.type.type);
    case DESC_FLD_TYPE_LEN:
    case DESC_FLD_TYPE_SCALE:
      return put_nothing(len);
    default:
      break;
  }
  return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
}

sdint4 get_app(dhdesc *d, ad_rec *r, sdint4 id, dpointer v, sdint4 buf_len, sdint4 *len) {
  const desc_type &t = r->type;
  switch (id) {
    case RAZA_DESC_CONCISE_TYPE:
      return put(v, len, t.concise_type);
    case RAZA_DESC_DATETIME_INTERVAL_PRECISION:
      return put(v, len, t.interval_precision);
    case RAZA_DESC_NUM_PREC_RADIX:
      // Uses the C type table, since the concise type of an application record is a C code that
      // radix_of_dtype would misread.
      return put(v, len, radix_of_ctype(t.concise_type));
    case RAZA_DESC_DATETIME_FORMAT:
      // Returns the text saved by set_format, not the parsed form; it is empty after a format that
      // failed to parse.
      return put_format(d, r->dt_fmt, v, buf_len, len);
    case DESC_FLD_DATETIME_FORMAT2:
      return put_format(d, r->dt_fmt2, v, buf_len, len);
    case RAZA_DESC_TYPE:
      return put(v, len, t.verbose_type);
    case RAZA_DESC_LENGTH:
      return put(v, len, t.length);
    case RAZA_DESC_OCTET_LENGTH_PTR:
      return put_ptr(v, len, r->oct_len_ptr);
    case RAZA_DESC_PRECISION:
      return put(v, len, t.precision);
    case RAZA_DESC_SCALE:
      return put(v, len, t.scale);
    case RAZA_DESC_DATETIME_INTERVAL_CODE:
      return put(v, len, t.datetime_code);
    case RAZA_DESC_INDICATOR_PTR:
      return put_ptr(v, len, r->ind_ptr);
    case RAZA_DESC_DATA_PTR:
      return put_ptr(v, len, r->data_ptr);
    case RAZA_DESC_OCTET_LENGTH:
      return put(v, len, t.octet_length);
    case DESC_FLD_TYPE_CODE:
    case DESC_FLD_TYPE_LEN:
    case DESC_FLD_TYPE_SCALE:
      // These describe a server type, which an application record does not have, so the call
      // succeeds with length 0 instead of being refused.
      return put_nothing(len);
    default:
      break;
  }
  return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
}

}  // namespace

// ---- shared ----------------------------------------------------------------------------

extern "C" sdint4 zql_desc_check_async(dhdesc *d) {
  bool pending;
  // An explicit descriptor has no statement to ask, so any asynchronous work on its connection
  // blocks it; the others wait only for their own statement.
  if (d->hdr.kind == DESC_EXPLICIT)
    pending = d->con && d->con->async_busy;
  else
    pending = d->hdr.owner && ((const dhstmt *)d->hdr.owner)->exec.async_fcode != ZQL_ASYNC_NONE;
  return pending ? zql_diag(d, EC_ZQL_INVALID_FUNC_SEQUENCE) : DSQL_SUCCESS;
}

extern "C" sdint4 zql_desc_ird_not_described(const dhdesc *d) {
  // Other kinds, and an IRD without an owner, give null here and so count as described.
  const dhstmt *s = d->hdr.kind == DESC_IRD ? owner_stmt(d) : nullptr;
  if (s == nullptr) return 0;
  // An open cursor is enough on its own, so a result can be described even though the statement
  // was not prepared.
  return !stmt_is_prepared(s) && !s->st.cursor_open;
}

extern "C" sdint4 zql_desc_copy_name(dhdesc *d, const char *name, void *buf, slength buf_len,
                                     slength *copied) {
  if (name == nullptr) name = "";
  if (buf == nullptr) {
    // Without a buffer the full byte length is given and nothing counts as truncated, which lets
    // the caller size a buffer first.
    if (copied) *copied = (slength)strlen(name);
    return DSQL_SUCCESS;
  }
  if (buf_len <= 0) {
    if (copied) *copied = 0;
    return DSQL_SUCCESS;
  }
  sdint4 r = EC_ZQL_SUCCESS;
  slength n = zql_strcpy_n_chars((char *)buf, buf_len, name, DSQL_NTS, code_page(d), 1, &r);
  if (copied) *copied = n;
  // Truncation is judged from the byte length of the name and not from r. A name of 5 bytes fits a
  // buffer of 6 but is reported as truncated for a buffer of 5, where the NUL takes the last byte.
  if ((slength)strlen(name) >= buf_len) {
    return zql_diag(d, EC_ZQL_STR_TRUNC);
  }
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_desc_parse_dtfmt(const char *text, void **parsed, sdint4 kind) {
  *parsed = nullptr;
  // The result code is passed back without a diagnostic, as there is no descriptor to post it on.
  // As in set_format, the pointer can be non-null even after a failure and then has to be
  // released.
  return zql_parse_dtfmt(text, parsed, kDtfmtMaxItems, kind);
}

extern "C" void zql_desc_set_obj_ops(const zql_desc_obj_ops *ops) {
  // The table is copied, so the caller's structure need not outlive the call. Passing null brings
  // the defaults back.
  g_obj = ops ? *ops : kObjDefault;
  // A caller may fill in just one slot; the missing one gets its default, which keeps the
  // unconditional calls through g_obj valid.
  if (g_obj.new_obj_desc == nullptr) g_obj.new_obj_desc = kObjDefault.new_obj_desc;
  if (g_obj.class_id == nullptr) g_obj.class_id = kObjDefault.class_id;
}

// ---- the two calls ------------------------------------------------------------------------

extern "C" sdint4 zql_set_desc_field_inner(dhdesc *d, udint2 rec_num, sdint2 field_id,
                                           dpointer value, sdint4 buf_len) {
  // The handle is checked before anything else because the later steps read the descriptor and
  // post diagnostics on it; an invalid handle therefore gets a return code and no diagnostic.
  if (!hhead_magic_valid(d, DSQL_HANDLE_DESC)) return DSQL_INVALID_HANDLE;
  if (zql_desc_check_async(d) != DSQL_SUCCESS) return DSQL_ERROR;
  const sdint4 kind = d->hdr.kind;
  const sdint4 id = field_id;
  // A row descriptor is the server's: the application only says where the
  // statuses and the row count go.
  if (kind == DESC_IRD && id != RAZA_DESC_ARRAY_STATUS_PTR && id != RAZA_DESC_ROWS_PROCESSED_PTR)
    return zql_diag(d, EC_ZQL_INVALID_DESC_FIELD_ID);
  // Record 0 takes header fields only. The bookmark column can be read but not set, and the error
  // tells an IPD that the index is wrong and other kinds that the field is.
  if (rec_num == 0 && !is_header_id(id))
    return zql_diag(d, kind == DESC_IPD ? EC_ZQL_INVALID_DESC_INDEX : EC_ZQL_INVALID_DESC_FIELD_ID);
  // A record number above the count makes the records up to it exist,
  // also when the field is then refused; but the columns of a result are
  // the server's to count.
  if (rec_num > zql_get_desc_count(d) && kind != DESC_IRD) {
    // With a count of 2, setting a field of record 5 raises the count to 5 first. This applies to
    // header fields as well: setting RAZA_DESC_COUNT to 1 through record 5 grows the descriptor to
    // 5 and then sets it to 1.
    sdint4 rc = zql_set_desc_count(d, rec_num);
    if (rc != EC_ZQL_SUCCESS) return zql_diag(d, rc);
  }
  if (is_header_id(id) || id == RAZA_DESC_IND_BIND_TYPE || id == RAZA_DESC_PARAM_AFFECT_ROWS_PTR)
    return set_header(d, id, value);
  // An IRD never gets this far, because its two permitted fields are header fields and have
  // returned above.
  if (sdint4 code = refused_set_id(id)) return zql_diag(d, code);
  // The record is looked up only now, after the count was raised to include it, so the setter
  // works on a record that exists.
  if (kind == DESC_IPD) return set_ipd(d, zql_desc_ipd_rec(d, rec_num), id, value, buf_len);
  return set_app(d, zql_desc_ad_rec(d, rec_num), id, value, buf_len);
}

extern "C" sdint4 zql_get_desc_field_inner(dhdesc *d, udint2 rec_num, sdint2 field_id,
                                           dpointer value, sdint4 buf_len, sdint4 *string_length) {
  if (!hhead_magic_valid(d, DSQL_HANDLE_DESC)) return DSQL_INVALID_HANDLE;
  if (zql_desc_check_async(d) != DSQL_SUCCESS) return DSQL_ERROR;
  // Comes before the header fields are served, so even the count of an IRD cannot be read until
  // its statement is prepared or has an open cursor.
  if (zql_desc_ird_not_described(d)) return zql_diag(d, EC_ZQL_STMT_NOT_PREPARED);
  const sdint4 kind = d->hdr.kind;
  const sdint4 id = field_id;
  // Unlike the set call, reading never creates records: a number above the count means no data,
  // and no diagnostic is posted.
  if (rec_num > zql_get_desc_count(d)) return DSQL_NO_DATA;
  // Parameters counted on the client are only those the application bound.
  const dhstmt *s = owner_stmt(d);
  // Applies only to the statement's own IPD while st.parsed_only is set. If it counts 3 parameters
  // but the current APD has 2 records, reading record 3 gives no data.
  if (kind == DESC_IPD && s && s->st.parsed_only && d == s->desc.ipd &&
      rec_num > zql_get_desc_count(s->desc.cur_apd))
    return DSQL_NO_DATA;
  if (rec_num == 0) {
    if (is_header_id(id)) return get_header(d, id, value, string_length);
    // An IPD has no record 0 to read, and an IRD has one only if its statement uses bookmarks;
    // application descriptors go straight on to the fixed bookmark description.
    if (kind == DESC_IPD || (kind == DESC_IRD && (s == nullptr || !s->attr.use_bookmarks)))
      return zql_diag(d, EC_ZQL_INVALID_DESC_INDEX);
    return get_bookmark(d, id, value, buf_len, string_length);
  }
  // For records above 0 the number no longer matters for these fields, so reading the array size
  // through record 1 gives the same answer as through record 0.
  if (is_header_id(id) || id == RAZA_DESC_IND_BIND_TYPE || id == RAZA_DESC_PARAM_AFFECT_ROWS_PTR)
    return get_header(d, id, value, string_length);
  if (kind == DESC_IRD)
    return get_ird(d, zql_desc_ird_rec(d, rec_num), id, value, buf_len, string_length);
  if (kind == DESC_IPD)
    return get_ipd(d, zql_desc_ipd_rec(d, rec_num), id, value, buf_len, string_length);
  // What remains are the application's descriptors, explicit ones included, which share one record
  // layout.
  return get_app(d, zql_desc_ad_rec(d, rec_num), id, value, buf_len, string_length);
}
