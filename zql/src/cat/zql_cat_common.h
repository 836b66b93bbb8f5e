// What the catalog calls share: the argument checks, the names as the
// statements use them, the subqueries of several statements, and the run.
#pragma once

#include <initializer_list>
#include <string>

#include "base/kx_base.h"
#include "zql/src/cat/zql_cat.h"
#include "zql/src/zql_handles.h"

namespace zql_cat {

// A name argument as the caller gave it.
struct in_name {
  const udbyte *p;
  sdint2 len;
};

// A name as a statement uses it: given or not, its bytes (at most 128),
// how it is compared, and its literal form (quotes doubled).
struct name {
  bool given = false;
  std::string v;
  zql_cat_kind kind = ZQL_CAT_EXACT;
  std::string lit() const { return zql_cat_lit(v); }
};

// Handle check, diagnostics cleared, asynchronous check: DSQL_SUCCESS, -2
// or -1.
sdint4 begin(dhstmt *s, sdint4 fcode);
// A pending asynchronous execution of the statement.
bool pending(const dhstmt *s);
// Resumes it, or runs sql, as the call's function code.
sdint4 run(dhstmt *s, const std::string &sql, sdint4 fcode);

// The argument checks in their order: a catalog given and not empty
// (-70054); a required name not given (-70035); a length below 0 other
// than -3 (-70047). 0, or -1 after the record.
sdint4 check(dhstmt *s, std::initializer_list<in_name> cats,
             std::initializer_list<std::pair<in_name, bool>> names);
// Copies a name (cut to 128 bytes); a NUL inside the given length is
// refused (-70023). Not given: *out keeps given false and the default
// value def. 0, or -1 after the record.
sdint4 copy(dhstmt *s, in_name in, name *out, const char *def = nullptr);
// The comparison of a name that may be a pattern (metadata-id 0).
void classify(name *n, bool metadata_id);

bool metadata_id(const dhstmt *s);
// The server's version text begins with "8" or "9".
bool dynamic_tables(const dhstmt *s);
// The protocol level of the primary is 12 or lower.
bool old_protocol(const dhstmt *s);
// The connection's current schema on its primary.
std::string current_schema(const dhstmt *s);

// Clauses joined by one blank.
// items[first .. n) joined by single blanks.
std::string J_from(const std::string *items, size_t n, size_t first);
std::string J(std::initializer_list<std::string> clauses);
// prefix = 'v', prefix LIKE 'v' ESCAPE '\', or nothing, by the name's kind.
std::string cond(const std::string &prefix, const name &n);
// The schema subquery (ID form, or ID, NAME form).
std::string schema_sub(const name &n, bool with_name);
// The column-information subquery with its alias.
std::string colinfo(const char *alias);

}  // namespace zql_cat
