// Column description and column attributes. See zql_coldesc.h and
// docs/statements.md, "Column description".
#include "zql/src/stmt/zql_coldesc.h"

#include <string.h>

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/types/zql_util.h"

namespace {

// The connection's type-mapping settings (see zql_ird_desc_type).
constexpr sdint4 kCharInChars = 0;
constexpr sdint4 kMaxCharBytes = 1;

// The fixed description of the bookmark column.
constexpr sdint2 kBookmarkSqlType = RAZA_BINARY;
constexpr ulength kBookmarkSize = 12;

// Handle check, diagnostics cleared, asynchronous check.
sdint4 begin(dhstmt *s) {
  // The handle comes first because the next line already writes to the statement. Clearing
  // precedes the asynchronous check so that a record left by that check reaches the caller.
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  return zql_check_async(s, ZQL_ASYNC_NONE) == EC_ZQL_SUCCESS ? DSQL_SUCCESS : DSQL_ERROR;
}

// A statement only parsed on the client has no descriptions yet: it is
// prepared on the server now, unless an execution delivered them.
sdint4 describe_if_needed(dhstmt *s) {
  // A statement that is not in the prepared state passes as a success too; the caller then works
  // with the IRD as it stands.
  if (stmt_is_prepared(s) != 1 || s->st.desc_by_exec) return DSQL_SUCCESS;
  return zql_reprepare(s) < 0 ? DSQL_ERROR : DSQL_SUCCESS;
}

bool bookmarks_on(const dhstmt *s) { return s->attr.use_bookmarks != 0; }

// How a text goes out.
enum text_kind : udbyte {
  TK_PLAIN,    // as it is
  TK_NAME,     // lower-cased when the connection asks for it
  TK_TYPE,     // always lower-cased
  TK_LITERAL,  // cut by bytes
  TK_CATALOG,  // empty; a missing or empty buffer is a cut
};

// The text rule of both calls: the full length (bytes) into *out_len; a
// length not below cap is a cut (70004 and 1); with cap of at least 1 the
// text is copied whole characters at a time (literals byte by byte) and
// terminated.
sdint4 put_text(dhstmt *s, const char *src, text_kind kind, char *dst, sdint2 cap,
                sdint2 *out_len) {
  const slength len = (slength)strlen(src);
  // Written before the null test, so a caller can ask for the length with no buffer: "orders"
  // gives 6, and a buffer of 7 bytes then holds it with its terminator.
  if (out_len) *out_len = (sdint2)len;
  if (dst == nullptr) return kind == TK_CATALOG ? zql_diag(s, EC_ZQL_STR_TRUNC) : DSQL_SUCCESS;
  // Equality is a cut because the terminator needs a byte: "id" has length 2, so cap 2 cuts it and
  // cap 3 does not. An empty text with cap 0 is a cut as well.
  const bool cut = len >= cap;
  // With a cap of 0 or less the buffer stays untouched, but the cut is still reported below.
  if (cap >= 1) {
    sdint4 r = 0;
    if (kind == TK_LITERAL)
      zql_strcpy_n_bytes(dst, cap, src, len, 1, &r);
    else
      zql_strcpy_n_chars(dst, cap, src, len, s->con->cnvt_info.local_code, 1, &r);
    // Lower-casing works on the caller's copy, after the cut, so the text in the IRD keeps its
    // case for later calls.
    if (kind == TK_TYPE || (kind == TK_NAME && zql_con_names_lower(s->con)))
      zql_lower_case(s->con->cnvt_info.local_code, dst);
  }
  return cut ? zql_diag(s, EC_ZQL_STR_TRUNC) : DSQL_SUCCESS;
}

// One answer of zql_col_attr: a number, a text, or a refusal code.
struct answer {
  // Tested before the other fields by zql_col_attr_inner; 0 means no refusal, so a refusal code
  // has to be nonzero.
  sdint4 refuse = 0;
  bool is_text = false;
  // Borrowed, not owned: it is a string constant or a text of the IRD column, so it has to be
  // copied out before the IRD changes. It is never left null by default, since put_text takes its
  // length unchecked.
  const char *text = "";
  text_kind kind = TK_PLAIN;
  slength num = 0;
};

answer num(slength v) {
  answer a;
  a.num = v;
  return a;
}
answer txt(const char *t, text_kind k) {
  answer a;
  a.is_text = true;
  a.text = t;
  a.kind = k;
  return a;
}
answer refused(sdint4 code) {
  answer a;
  a.refuse = code;
  return a;
}

// Needs no statement, as the answers are fixed. zql_desc_column_inner describes column 0 from
// kBookmarkSqlType and kBookmarkSize, so a change here does not reach that call.
answer bookmark_attr(udint2 id) {
  switch (id) {
    case RAZA_DESC_CONCISE_TYPE:
    case RAZA_COLUMN_LENGTH:
    case RAZA_DESC_TYPE:
    case RAZA_DESC_OCTET_LENGTH:
      return num(RAZA_BIGINT);
    case RAZA_COLUMN_PRECISION:
    case RAZA_DESC_LENGTH:
    case RAZA_DESC_PRECISION:
      // The digits of the largest signed 64-bit value, 9223372036854775807.
      return num(19);
    case RAZA_DESC_DISPLAY_SIZE:
      // The 19 digits and a minus sign.
      return num(20);
    case RAZA_DESC_SEARCHABLE:
      return num(2);
    case RAZA_DESC_TYPE_NAME:
    case RAZA_DESC_LOCAL_TYPE_NAME:
      return txt("bigint", TK_PLAIN);
    case RAZA_DESC_CATALOG_NAME:
      return txt("", TK_CATALOG);
    case RAZA_DESC_TABLE_NAME:
    case RAZA_DESC_SCHEMA_NAME:
    case RAZA_DESC_LABEL:
    case RAZA_DESC_BASE_COLUMN_NAME:
    case RAZA_DESC_BASE_TABLE_NAME:
    case RAZA_DESC_LITERAL_PREFIX:
    case RAZA_DESC_LITERAL_SUFFIX:
    case RAZA_DESC_NAME:
      return txt("", TK_PLAIN);
    case RAZA_COLUMN_SCALE:
    case RAZA_DESC_UNSIGNED:
    case RAZA_DESC_FIXED_PREC_SCALE:
    case RAZA_DESC_UPDATABLE:
    case RAZA_DESC_AUTO_UNIQUE_VALUE:
    case RAZA_DESC_CASE_SENSITIVE:
    case RAZA_DESC_SCALE:
    case RAZA_DESC_NULLABLE:
      return num(0);
    case RAZA_DESC_NUM_PREC_RADIX:
      return num(10);
    case RAZA_DESC_UNNAMED:
      return num(1);
    default:
      // The code differs from the one column_attr gives for an unknown id,
      // EC_ZQL_INVALID_FIELD_ID.
      return refused(EC_ZQL_INVALID_ATTR);
  }
}

answer column_attr(const dhstmt *s, const ird_rec *r, udint2 id) {
  const col_desc &c = r->col;
  desc_type dt;
  zql_ird_desc_type(s, r, &dt);
  switch (id) {
    case RAZA_DESC_CONCISE_TYPE:
      return num(dt.concise_type);
    case RAZA_COLUMN_LENGTH:
    case RAZA_DESC_OCTET_LENGTH:
      return num(dt.octet_length);
    case RAZA_COLUMN_PRECISION:
    case RAZA_DESC_LENGTH:
      return num(dt.length);
    case RAZA_COLUMN_SCALE:
    case RAZA_DESC_SCALE:
      return num(dt.scale);
    case RAZA_DESC_DISPLAY_SIZE:
      return num(zql_get_column_display_size_by_dtype(&c.type, 0));
    case RAZA_DESC_UNSIGNED:
      return num(zql_is_type_unsigned(c.type.type) ? 1 : 0);
    case RAZA_DESC_FIXED_PREC_SCALE:
      return num(0);
    case RAZA_DESC_UPDATABLE:
      return num(r->updatable);
    case RAZA_DESC_AUTO_UNIQUE_VALUE:
      // Just the value 1 counts as auto-unique; whatever else the record holds is answered as 0.
      return num(r->auto_unique == 1 ? 1 : 0);
    case RAZA_DESC_CASE_SENSITIVE:
      return num(zql_is_sensitive_dtype(c.type.type) ? 1 : 0);
    case RAZA_DESC_SEARCHABLE:
      return num(zql_dtype_search_type(c.type.type));
    case RAZA_DESC_TYPE_NAME:
    case RAZA_DESC_LOCAL_TYPE_NAME:
      return txt(c.type_name, TK_TYPE);
    case RAZA_DESC_TABLE_NAME:
    case RAZA_DESC_BASE_TABLE_NAME:
      return txt(c.table_name, TK_NAME);
    case RAZA_DESC_SCHEMA_NAME:
      return txt(c.schema_name, TK_NAME);
    case RAZA_DESC_CATALOG_NAME:
      return txt("", TK_CATALOG);
    case RAZA_DESC_LABEL:
    case RAZA_DESC_NAME:
      return txt(c.name, TK_NAME);
    case RAZA_DESC_BASE_COLUMN_NAME:
      return txt(c.base_col_name, TK_NAME);
    case RAZA_DESC_LITERAL_PREFIX:
      return txt(zql_dtype_literal_prefix(&c.type), TK_LITERAL);
    case RAZA_DESC_LITERAL_SUFFIX:
      return txt(zql_dtype_literal_suffix(&c.type), TK_LITERAL);
    case RAZA_DESC_NUM_PREC_RADIX:
      return num(zql_dtype_num_prec_radix(c.type.type));
    case RAZA_DESC_TYPE:
      return num(dt.verbose_type);
    case RAZA_DESC_PRECISION:
      return num(dt.precision);
    case RAZA_DESC_NULLABLE:
      return num(c.nullable);
    case RAZA_DESC_UNNAMED:
      return num(c.unnamed ? 1 : 0);
    default:
      return refused(EC_ZQL_INVALID_FIELD_ID);
  }
}

// Suffixes of the interval qualifiers 0..12.
const char *const kItvSuffix[] = {
    "' year",           "' year to month",  "' month",         "' day",
    "' day to hour",    "' day to minute",  "' day to second", "' hour",
    "' hour to minute", "' hour to second", "' minute",        "' minute to second",
    "' second",
};

// Shared by the prefix and suffix functions, so that an opening quote always has its closing one.
bool is_char_or_clob(sdint4 t) {
  return t == DT_CHAR || t == DT_VARCHAR2 || t == DT_VARCHAR || t == DT_CLOB;
}

}  // namespace

// ---- derivations --------------------------------------------------------------------

extern "C" void zql_ird_desc_type(const dhstmt *, const ird_rec *rec, desc_type *out) {
  // Both zql_desc_column_inner and zql_col_attr_inner take their type fields from here, which
  // keeps their answers in step. The two settings are this file's constants, so the statement has
  // no influence on the result.
  zql_dtype_2_desc_type(&rec->col.type, out, kCharInChars, kMaxCharBytes);
}

// Returns a constant string, never null, because put_text measures it without a test. The types
// that get "0x" here have no suffix.
extern "C" const char *zql_dtype_literal_prefix(const dtype *t) {
  if (is_char_or_clob(t->type)) return "'";
  if (t->type == DT_BLOB || t->type == DT_BINARY || t->type == DT_VARBINARY) return "0x";
  if (t->type == DT_INTERVAL_YM || t->type == DT_INTERVAL_DT) return "interval '";
  return "";
}

// Completes what the prefix began: a day-to-second literal reads interval '1 02:03:04' day to
// second, the suffix supplying the closing quote and the qualifier.
extern "C" const char *zql_dtype_literal_suffix(const dtype *t) {
  if (is_char_or_clob(t->type)) return "'";
  if (t->type == DT_INTERVAL_YM || t->type == DT_INTERVAL_DT) {
    // The cast makes the shift unsigned and the mask drops the higher bits. A scale word of 0x0623
    // gives 6, which selects "' day to second".
    const udint4 q = ((udint4)t->scale >> 8) & 0xFFu;
    // The qualifier indexes the table directly, so the order of kItvSuffix must follow the
    // qualifier numbers; a larger one has no entry and must not reach the table.
    return q <= ITV_KIND_SECOND ? kItvSuffix[q] : "";
  }
  return "";
}

extern "C" sdint4 zql_dtype_num_prec_radix(sdint4 type) {
  // A range test, so it depends on the codes from DT_TINYINT to DT_DEC staying together; a new
  // type numbered between them would get radix 10 too.
  if (type >= DT_TINYINT && type <= DT_DEC) return 10;
  // Radix 2 tells the application that the precision of these types counts bits, not decimal
  // digits.
  if (type == DT_FLOAT || type == DT_DOUBLE) return 2;
  return 0;
}

extern "C" sdint4 zql_con_names_lower(const dhcon *con) { return con->attr.tcname_lower == 1; }

// ---- the calls ------------------------------------------------------------------------

extern "C" sdint4 zql_number_columns_inner(dhstmt *s, sdint2 *count) {
  sdint4 rc = begin(s);
  if (rc != DSQL_SUCCESS) return rc;
  if (describe_if_needed(s) < 0) return DSQL_ERROR;
  // Reached after the describe step, since the IRD of a statement only parsed on the client has no
  // server count yet. On a failure above, *count is not written.
  if (count) *count = (sdint2)zql_get_desc_count(s->desc.ird);
  return DSQL_SUCCESS;
}

extern "C" sdint4 zql_desc_column_inner(dhstmt *s, sdint2 column, sdbyte *name, sdint2 name_len,
                                        sdint2 *name_out_len, sdint2 *sql_type, ulength *col_size,
                                        sdint2 *dec_digits, sdint2 *nullable) {
  sdint4 rc = begin(s);
  if (rc != DSQL_SUCCESS) return rc;
  // Tested while the number is still signed: after the cast to udint2 below, -1 would read as
  // 65535. It also refuses an impossible column before any prepare on the server.
  if (column < 0 || column > COLDESC_MAX_COL) return zql_diag(s, EC_ZQL_INVALID_COL_INDEX);
  // Described first, so that the count below is the server's.
  if (describe_if_needed(s) < 0) return DSQL_ERROR;
  const udint2 n = zql_get_desc_count(s->desc.ird);
  if ((udint2)column > n) return zql_diag(s, EC_ZQL_INVALID_COL_INDEX);
  // Column 0 passes the count test even when the IRD is empty, so it depends on the bookmark
  // setting alone. Only the type and the size are written for it; the other outputs keep the
  // caller's values.
  if (column == 0) {
    if (!bookmarks_on(s)) return zql_diag(s, EC_ZQL_INVALID_DESC_INDEX);
    if (sql_type) *sql_type = kBookmarkSqlType;
    if (col_size) *col_size = kBookmarkSize;
    return DSQL_SUCCESS;
  }
  const ird_rec *r = zql_desc_ird_rec(s->desc.ird, (udint4)column);
  // A cut name gives 1 here, not a failure: rc is kept while the remaining outputs are filled, and
  // is returned at the end.
  rc = put_text(s, r->col.name, TK_NAME, (char *)name, name_len, name_out_len);
  desc_type dt;
  zql_ird_desc_type(s, r, &dt);
  if (sql_type) *sql_type = dt.concise_type;
  if (col_size) *col_size = (ulength)dt.length;
  if (dec_digits) *dec_digits = dt.scale;
  if (nullable) *nullable = r->col.nullable;
  return rc;
}

extern "C" sdint4 zql_col_attr_inner(dhstmt *s, udint2 column, udint2 attribute, dpointer text,
                                     sdint2 text_len, sdint2 *text_out_len, slength *number) {
  sdint4 rc = begin(s);
  if (rc != DSQL_SUCCESS) return rc;
  if (describe_if_needed(s) < 0) return DSQL_ERROR;
  const udint2 n = zql_get_desc_count(s->desc.ird);
  // Answered ahead of the statement type and column tests, so the count is available for other
  // kinds of statement and whatever column number is passed.
  if (attribute == RAZA_DESC_COUNT) {
    if (number) *number = n;
    return DSQL_SUCCESS;
  }
  // The statement type is read from the diagnostics area that begin has cleared, so this test
  // relies on dyn_fcode outliving that clearing unless the describe step sets it again.
  const udint2 fc = s->diag.dyn_fcode;
  if (fc != STMT_TYPE_SELECT && fc != STMT_TYPE_CALL)
    return zql_diag(s, EC_ZQL_INVALID_CURSOR_TYPE);
  // Gives numeric answers and the refusals below a length of 0; put_text overwrites it for a text.
  if (text_out_len) *text_out_len = 0;
  // The column is unsigned here, so this one test bounds it: with 3 columns, 4 is refused and 0
  // goes on to the bookmark branch.
  if (column > n) return zql_diag(s, EC_ZQL_INVALID_DESC_INDEX);
  answer a;
  if (column == 0) {
    if (!bookmarks_on(s)) return zql_diag(s, EC_ZQL_INVALID_DESC_INDEX);
    a = bookmark_attr(attribute);
  } else {
    a = column_attr(s, zql_desc_ird_rec(s->desc.ird, column), attribute);
  }
  // The refusal has to be looked at first, because a refused answer otherwise looks like the
  // number 0.
  if (a.refuse) return zql_diag(s, a.refuse);
  if (a.is_text) return put_text(s, a.text, a.kind, (char *)text, text_len, text_out_len);
  // A number leaves the text buffer alone, just as a text answer leaves *number unwritten.
  if (number) *number = a.num;
  return DSQL_SUCCESS;
}
