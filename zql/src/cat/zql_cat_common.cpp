// The catalog calls' shared steps and subqueries.
#include "zql/src/cat/zql_cat_common.h"

#include <string.h>

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/stmt/zql_stmt.h"

// Turns the raw name arguments of a catalog call into SQL text and runs that text on the caller's
// statement. begin() validates the handle and clears old diagnostics; check() and copy() then vet
// each name, and classify() settles whether it is compared by =, by LIKE or not at all. cond(),
// schema_sub() and colinfo() build the pieces that J() joins. The leading blank here matters,
// since cond() appends this text straight after a closing quote.
const char g_escape_clause[] = " ESCAPE '\\'";

namespace {
constexpr size_t kNameMax = 128;
bool wild(char c) { return c == '%' || c == '_'; }
}  // namespace

zql_cat_kind dcata_is_func_pv(std::string *n) {
  std::string &v = *n;
  if (v == "%") return ZQL_CAT_ALL;
  if (v.empty()) return ZQL_CAT_EXACT;
  if (wild(v[0])) return ZQL_CAT_PATTERN;
  // exact collects the unescaped form and is dropped once a live wildcard turns up, so a pattern
  // keeps its bytes. For A\_B the backslash is appended first, then overwritten by the underscore,
  // which leaves A_B.
  std::string exact(1, v[0]);
  for (size_t i = 1; i < v.size(); i++) {
    if (wild(v[i])) {
      if (v[i - 1] != '\\') return ZQL_CAT_PATTERN;
      exact.back() = v[i];  // the backslash gives way to the character
    } else {
      exact += v[i];
    }
  }
  v = exact;
  return ZQL_CAT_EXACT;
}

std::string zql_cat_lit(const std::string &v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (char c : v) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

namespace zql_cat {

sdint4 begin(dhstmt *s, sdint4 fcode) {
  // The handle is checked before its diagnostics are touched, so an invalid one is never written
  // to.
  if (!zql_stmt_valid(s)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&s->diag);
  return zql_check_async(s, fcode) == EC_ZQL_SUCCESS ? DSQL_SUCCESS : DSQL_ERROR;
}

bool pending(const dhstmt *s) { return s->exec.async_fcode != ZQL_ASYNC_NONE; }

sdint4 run(dhstmt *s, const std::string &sql, sdint4 fcode) {
  return zql_exec_direct_inner(s, sql.c_str(), 1, 0, fcode);
}

namespace {
bool given_not_empty(const in_name &n) {
  if (n.p == nullptr) return false;
  // An explicit length other than 0 counts as given, even a negative one, so a catalog with a bad
  // length gets the not-implemented error.
  return n.len == DSQL_NTS ? n.p[0] != 0 : n.len != 0;
}
}  // namespace

sdint4 check(dhstmt *s, std::initializer_list<in_name> cats,
             std::initializer_list<std::pair<in_name, bool>> names) {
  for (const in_name &c : cats)
    if (given_not_empty(c)) return zql_diag(s, EC_ZQL_NOT_IMPLEMENTED);
  // Each loop covers all names before the next starts: a missing second name is reported ahead of
  // a bad length in the first.
  for (const auto &n : names)
    if (n.second && n.first.p == nullptr) return zql_diag(s, EC_ZQL_INVALID_NULL_PTR);
  for (const auto &n : names)
    if (n.first.p != nullptr && n.first.len < 0 && n.first.len != DSQL_NTS)
      return zql_diag(s, EC_ZQL_INVALID_STR_OR_BUF_LEN);
  return 0;
}

sdint4 copy(dhstmt *s, in_name in, name *out, const char *def) {
  out->given = in.p != nullptr;
  if (!out->given) {
    out->v = def ? def : "";
    return 0;
  }
  const char *p = reinterpret_cast<const char *>(in.p);
  size_t n;
  if (in.len == DSQL_NTS) {
    n = strnlen(p, kNameMax);
  } else {
    // check() must have run: a negative length would wrap to a huge size_t here and be taken as
    // 128 bytes. A length of 200 is cut to 128, and a NUL beyond the cut goes unnoticed.
    n = static_cast<size_t>(in.len) < kNameMax ? static_cast<size_t>(in.len) : kNameMax;
    // A NUL would cut the name where the caller did not: refused.
    if (memchr(p, 0, n) != nullptr) return zql_diag(s, EC_ZQL_INVALID_PARAM_VALUE);
  }
  out->v.assign(p, n);
  return 0;
}

void classify(name *n, bool md) { n->kind = md ? ZQL_CAT_EXACT : dcata_is_func_pv(&n->v); }

bool metadata_id(const dhstmt *s) { return s->attr.metadata_id == 1; }

bool dynamic_tables(const dhstmt *s) {
  const char c = s->con->svr_info[0].svr_version[0];
  return c == '8' || c == '9';
}

bool old_protocol(const dhstmt *s) { return s->con->login.protocol_level <= 12; }

std::string current_schema(const dhstmt *s) {
  const char *cs = s->con->svr_info[0].current_schema;
  return std::string(cs, strnlen(cs, kNameMax));
}

std::string J(std::initializer_list<std::string> clauses) {
  std::string out;
  for (const std::string &c : clauses) {
    // Skipping empty clauses lets callers pass an optional condition as "" without leaving a
    // double blank.
    if (c.empty()) continue;
    if (!out.empty()) out += ' ';
    out += c;
  }
  return out;
}

std::string J_from(const std::string *items, size_t n, size_t first) {
  std::string out;
  for (size_t i = first; i < n; i++) {
    if (!out.empty()) out += ' ';
    out += items[i];
  }
  return out;
}

std::string cond(const std::string &prefix, const name &n) {
  switch (n.kind) {
    case ZQL_CAT_EXACT:
      return prefix + " = '" + n.lit() + "'";
    case ZQL_CAT_PATTERN:
      return prefix + " LIKE '" + n.lit() + "'" + g_escape_clause;
    default:
      // Nothing comes back for ZQL_CAT_ALL, so the caller must also leave out the AND or WHERE
      // before it.
      return "";
  }
}

std::string schema_sub(const name &n, bool with_name) {
  const std::string head = with_name ? "(SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH'"
                                     : "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH'";
  if (n.kind == ZQL_CAT_ALL) return head + ") AS SCHEMAS";
  return head + " AND " + cond("NAME", n) + ") AS SCHEMAS";
}

std::string colinfo(const char *alias) {
  // The LEFT JOIN keeps columns without a SYSCOLINFOS row, which retain their own type, length and
  // scale. Otherwise bits 2 and 3 of B.INFO1 and the low byte of B.INFO2 override them: INFO1 4
  // with INFO2 10 gives FLOAT, length 10, scale 129, while INFO1 4 with INFO2 0 gives NUMBER,
  // length 0, scale 0.
  return J({"(SELECT",
            "A.NAME AS NAME,",
            "A.ID AS ID,",
            "A.COLID AS COLID,",
            "CASE WHEN B.INFO1 IS NULL OR (((B.INFO1>>2) & 0x01)=0 AND ((B.INFO1>>3) & 0x01)=0) "
            "THEN A.TYPE$ WHEN (B.INFO2 & 0xFF) = 0 THEN 'NUMBER'",
            "WHEN ((B.INFO1>>3) & 0x01)=1 THEN 'DATE' ELSE 'FLOAT' END AS TYPE$,",
            "CASE WHEN B.INFO1 IS NULL OR ((B.INFO1>>2) & 0x01)=0 THEN A.LENGTH$ ELSE (B.INFO2 & "
            "0xFF) END AS LENGTH$,",
            "CASE WHEN B.INFO1 IS NULL OR ((B.INFO1>>2) & 0x01)=0 THEN A.SCALE WHEN (B.INFO2 & "
            "0xFF) = 0 THEN 0 ELSE 129 END AS SCALE,",
            "A.NULLABLE$ AS NULLABLE$,",
            "A.DEFVAL AS DEFVAL,",
            "A.INFO1 AS INFO1,",
            "A.INFO2 AS INFO2",
            "FROM",
            "SYS.SYSCOLUMNS A",
            "LEFT JOIN",
            "SYS.SYSCOLINFOS B",
            "ON",
            "A.ID=B.ID AND",
            "A.COLID=B.COLID",
            "ORDER BY",
            "A.ID,A.COLID)"}) +
         " AS " + alias;
}

}  // namespace zql_cat
