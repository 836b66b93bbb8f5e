// The table list, the column lists, statistics and special columns.
#include <ctype.h>
#include <string.h>

#include <map>
#include <mutex>

#include "zql/src/cat/zql_cat_common.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_stmt.h"

using namespace zql_cat;

namespace {

// Used when the caller passes no types text, or passes "%" without asking for the type list.
// type_filter finds all three words in it, so it selects STAB, UTAB and VIEW.
const char kDefaultTypes[] = "SYSTEM TABLE,TABLE,VIEW";

// ---- the table list ----------------------------------------------------------------

std::string schema_list() {
  // Returns the same five columns as the table list, with only TABLE_SCHEM filled, so a caller
  // reads either result the same way.
  return J({"SELECT", "DISTINCT CAST (NULL AS VARCHAR(128)) AS TABLE_CAT,", "NAME AS TABLE_SCHEM,",
            "CAST (NULL AS VARCHAR(128)) AS TABLE_NAME,",
            "CAST (NULL AS VARCHAR(128)) AS TABLE_TYPE,", "CAST (NULL AS VARCHAR(128)) AS REMARKS",
            "FROM", "SYS.SYSOBJECTS", "WHERE", "TYPE$='SCH'"});
}

std::string type_list() {
  std::string out;
  for (const char *t : {"SYSTEM TABLE", "TABLE", "VIEW"}) {
    // The separator goes in from the second pass on, giving three one-row selects joined by two
    // UNIONs.
    if (!out.empty()) out += " UNION ";
    out += J({"SELECT", "CAST (NULL AS VARCHAR(128)) AS TABLE_CAT,",
              "CAST (NULL AS VARCHAR(128)) AS TABLE_SCHEM,",
              "CAST (NULL AS VARCHAR(128)) AS TABLE_NAME,",
              std::string("CAST ('") + t + "' AS VARCHAR(128)) AS TABLE_TYPE,",
              "CAST (NULL AS VARCHAR(128)) AS REMARKS FROM SYS.SYSDUAL"});
  }
  return out;
}

// Blots out the first occurrence of w in t (as many "1"s); false when none.
bool blot(std::string *t, const char *w) {
  const size_t at = t->find(w);
  if (at == std::string::npos) return false;
  // The digits keep the text the same length and cannot match a later search. "SYSTEM TABLE,VIEW"
  // becomes "111111111111,VIEW", so a following search for TABLE finds nothing.
  t->replace(at, strlen(w), strlen(w), '1');
  return true;
}

// The subtypes the types text names, as the statement's filter. The
// text is only searched: it never reaches the statement.
std::string type_filter(std::string t) {
  // The searches below are case-sensitive, so "view" has to become "VIEW" first. The cast to
  // unsigned char is needed because toupper is undefined for negative char values other than EOF.
  for (char &c : t) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // Three slots are enough: the SYSTEM branches add at most one entry between them, and TABLE and
  // VIEW at most one each.
  std::string subs[3];
  int n = 0;
  // This must run before the TABLE search, or the TABLE inside "SYSTEM TABLE" would also select
  // UTAB. A bare SYSTEM counts as STAB too.
  if (blot(&t, "SYSTEM TABLE")) {
    blot(&t, "SYSTEM");
    subs[n++] = "STAB";
  } else if (blot(&t, "SYSTEM")) {
    subs[n++] = "STAB";
  }
  // Any TABLE still left stands apart from "SYSTEM TABLE". "SYSTEM TABLE,TABLE" is
  // "111111111111,TABLE" by now and yields both STAB and UTAB.
  if (blot(&t, "TABLE")) subs[n++] = "UTAB";
  if (blot(&t, "VIEW")) subs[n++] = "VIEW";
  // With no known word, or an empty text, the condition is false but still valid SQL, so callers
  // can append their AND parts as usual.
  if (n == 0) return "WHERE 1 = 0";
  // The parentheses matter because callers append AND conditions, which bind tighter than OR.
  // "SYSTEM TABLE,VIEW" gives (SUBTYPE$ = 'STAB' OR SUBTYPE$ = 'VIEW').
  std::string f = std::string("WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = '") + subs[0] + "'";
  for (int i = 1; i < n; i++) f += std::string(" OR SUBTYPE$ = '") + subs[i] + "'";
  return f + ")";
}

// Ends in a comma because the schema source from schema_sub comes next in the FROM clause,
// followed by the text of type_filter, which brings the WHERE.
const char kTablesHead[] =
    "SELECT '' AS TABLE_CAT, SF_GET_SCHEMA_NAME_BY_ID(SCHID) AS TABLE_SCHEM, NAME AS TABLE_NAME, "
    "SF_GET_TABLES_TYPE(SUBTYPE$) AS TABLE_TYPE, '' AS REMARKS FROM SYS.SYSOBJECTS,";
// Ends in WHERE, so a condition has to follow. Its five columns must stay in the order of
// kTablesHead, since UNION ALL pairs columns by position.
const char kDynTablesHead[] =
    "UNION ALL SELECT '' AS TABLE_CAT, SCHNAME AS TABLE_SCHEM, NAME AS TABLE_NAME, 'SYSTEM "
    "TABLE' AS TABLE_TYPE, '' AS REMARKS FROM SYS.V$DYNAMIC_TABLES WHERE";

// ---- the column lists -----------------------------------------------------------

// The column select list, from clause `from` (1: whole, 3: short).
std::string col_list(int from, sdint4 zt) {
  // One select item per entry, in result order; the last has no trailing comma because FROM or the
  // end of the list follows. The CASE ... WHEN -2 items turn the server function's -2 into NULL. A
  // nonzero zt swaps the functions behind DATA_TYPE and SQL_DATA_TYPE and leaves the other items
  // alone.
  const std::string all[] = {
      "SCHEMAS.NAME AS TABLE_SCHEM,",
      "TBLS.NAME AS TABLE_NAME,",
      "COLS.NAME AS COLUMN_NAME,",
      zt ? "CAST(SF_GET_ZQL_DATA_TYPE(COLS.TYPE$, COLS.SCALE) AS SMALLINT) AS DATA_TYPE,"
         : "CAST(SF_GET_DATA_TYPE(COLS.TYPE$, COLS.SCALE, 3) AS SMALLINT) AS DATA_TYPE,",
      "CASE INSTR(COLS.TYPE$,'CLASS',1,1) WHEN 0 THEN COLS.TYPE$ ELSE "
      "SF_GET_CLASS_NAME(COLS.TYPE$) END AS TYPE_NAME,",
      "CAST(CASE SF_GET_COLUMN_SIZE(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), CAST (COLS.SCALE AS "
      "INT)) WHEN -2 THEN NULL ELSE SF_GET_COLUMN_SIZE(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), "
      "CAST (COLS.SCALE AS INT)) END AS INT) AS COLUMN_SIZE,",
      "CAST(CASE SF_GET_BUFFER_LEN(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), CAST (COLS.SCALE AS "
      "INT)) WHEN -2 THEN NULL ELSE SF_GET_BUFFER_LEN(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), "
      "CAST (COLS.SCALE AS INT)) END AS INT) AS BUFFER_LENGTH,",
      "CAST(CASE SF_GET_DECIMAL_DIGITS(COLS.TYPE$, CAST (COLS.SCALE AS INT)) WHEN -2 THEN NULL "
      "ELSE SF_GET_DECIMAL_DIGITS(COLS.TYPE$, CAST (COLS.SCALE AS INT)) END AS SMALLINT) AS "
      "DECIMAL_DIGITS,",
      "CAST(CASE SF_GET_RADIX(COLS.TYPE$) WHEN -2 THEN NULL ELSE SF_GET_RADIX(COLS.TYPE$) END AS "
      "SMALLINT) AS NUM_PREC_RADIX,",
      "CAST(CASE COLS.NULLABLE$ WHEN 'Y' THEN 1 ELSE 0 END AS SMALLINT) AS NULLABLE,",
      "'' AS REMARKS,",
      "COLS.DEFVAL AS COLUMN_DEF,",
      zt ? "CAST(SF_GET_ZQL_SQL_DATA_TYPE(COLS.TYPE$) AS SMALLINT) AS SQL_DATA_TYPE,"
         : "CAST(SF_GET_SQL_DATA_TYPE(COLS.TYPE$) AS SMALLINT) AS SQL_DATA_TYPE,",
      "CAST(CASE SF_GET_DATE_TIME_SUB(COLS.TYPE$, CAST (COLS.SCALE AS INT)) WHEN -2 THEN NULL "
      "ELSE SF_GET_DATE_TIME_SUB(COLS.TYPE$, CAST (COLS.SCALE AS INT)) END AS SMALLINT) AS "
      "SQL_DATETIME_SUB,",
      "CAST(CASE SF_GET_OCT_LENGTH(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), CAST (COLS.SCALE AS "
      "INT)) WHEN -2 THEN NULL ELSE SF_GET_OCT_LENGTH(COLS.TYPE$, CAST (COLS.LENGTH$ AS INT), "
      "CAST (COLS.SCALE AS INT)) END AS INT)AS CHAR_OCTET_LENGTH,",
      "CAST(COLS.COLID + 1 AS INT) AS ORDINAL_POSITION,",
      "CASE COLS.NULLABLE$ WHEN 'Y' THEN 'YES' ELSE 'NO' END AS IS_NULLABLE",
  };
  // from counts from 1 and the array from 0: 3 becomes start index 2, which skips TABLE_SCHEM and
  // TABLE_NAME for callers that write those themselves. It must not be 0, as the cast would turn
  // -1 into a huge index.
  return J_from(all, sizeof all / sizeof all[0], static_cast<size_t>(from - 1));
}

// Aliased COLS and given the column names that col_list reads, so the same select list works for
// dynamic tables. TABNAME is extra and serves the join to the table.
const char kDynCols[] =
    "(SELECT TABNAME, COLNAME AS NAME, COLID, TYPE$, LENGTH$, SCALE, NULLABLE$, DEFVAL FROM "
    "SYS.V$DYNAMIC_TABLE_COLUMNS) AS COLS";
// Works out the ID under which a table's columns are looked up. A row whose PID is NULL, 0 or -1
// keeps its own ID; any other takes the ID of a row further up its PID chain. The text stops after
// SUBTYPE$ so that the caller can add the comparison.
const char kPartTop[] =
    "(SELECT CASE WHEN A.PID IS NULL OR A.PID=0 OR A.PID=-1 THEN A.ID ELSE (SELECT TOP 1 B.ID "
    "FROM SYS.SYSOBJECTS B WHERE B.TYPE$ = 'SCHOBJ' AND B.SUBTYPE$";
// PRIOR B.PID = B.ID climbs from the row to its parent, and ORDER BY B.PID with TOP 1 picks the
// row on that path with the lowest PID. The select list is left open after SCHID, so table_source
// can add A.NAME while columns_md adds nothing.
const char kPartTail[] =
    " START WITH ID=A.ID CONNECT BY PRIOR B.PID=B.ID ORDER BY B.PID ASC) END AS ID, A.SCHID";
// Gives a $RAUX table the ID of the table whose name it extends: for T$RAUX the subquery finds T,
// so the join on ID returns T's columns. SCHID is still the $RAUX table's own.
const char kRauxId[] =
    "(SELECT (SELECT C.ID FROM SYS.SYSOBJECTS C WHERE C.NAME||'$RAUX' = D.NAME) AS ID, D.SCHID";

// The table source of the column lists, by the table name's kind.
std::string table_source(const name &t) {
  // Each branch below comes in three forms: no name condition for ZQL_CAT_ALL, equality for
  // ZQL_CAT_EXACT, and LIKE with the escape clause for other kinds. A change to the name matching
  // has to be made in every branch.
  const std::string l = t.lit();
  const bool ex = t.kind == ZQL_CAT_EXACT, all = t.kind == ZQL_CAT_ALL;
  const std::string like = std::string("LIKE '") + l + "'" + g_escape_clause;
  std::string sys = "(SELECT ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND ";
  sys += all  ? "SUBTYPE$ IN ('STAB','VIEW'))"
         : ex ? std::string("SUBTYPE$ IN('STAB','VIEW') AND NAME = '") + l + "')"
              : std::string("SUBTYPE$ IN('STAB','VIEW') AND NAME ") + like + ")";
  std::string utab =
      std::string(kPartTop) + (all ? "='UTAB'" : " = 'UTAB'") + kPartTail +
      ", A.NAME FROM SYS.SYSOBJECTS A WHERE A.TYPE$ = 'SCHOBJ' AND A.SUBTYPE$='UTAB'";
  utab += all  ? ")"
          : ex ? std::string(" AND A.NAME = '") + l + "')"
               : std::string(" AND A.NAME ") + like + ")";
  // Selects tables by name suffix but reports the given number as their ID. The join TBLS.ID =
  // COLS.ID in columns_pv then picks up the columns stored under that number.
  auto aux = [&](int id, const char *suffix) {
    std::string a = std::string("(SELECT ") + std::to_string(id) +
                    " AS ID, SCHID,NAME FROM SYS.SYSOBJECTS WHERE NAME LIKE '%" + suffix + "'";
    return a + (all  ? ")"
                : ex ? std::string(" AND NAME = '") + l + "')"
                     : std::string(" AND NAME ") + like + ")");
  };
  std::string raux =
      std::string(kRauxId) + ", D.NAME FROM SYS.SYSOBJECTS D WHERE D.NAME LIKE '%$RAUX'";
  raux += all  ? ")"
          : ex ? std::string(" AND NAME = '") + l + "')"
               : std::string(" AND D.NAME ") + like + ")";
  // All six branches deliver ID, SCHID, NAME in that order, which UNION ALL needs because it
  // matches by position. The alias TBLS is what col_list and the join conditions refer to.
  return J({"(", sys, "UNION ALL", utab, "UNION ALL", aux(96, "$AUX"), "UNION ALL",
            aux(97, "$DAUX"), "UNION ALL", aux(98, "$UAUX"), "UNION ALL", raux, ") AS TBLS"});
}

// Builds the column list for exact names. Schema, table and column are compared with =, so a % in
// them is an ordinary character, and schema and table name go into the select list as literals
// rather than being read from the catalog.
std::string columns_md(const name &sch, const name &tab, const name &col, sdint4 zt, bool dyn) {
  const std::string s = sch.lit(), t = tab.lit(), c = col.lit();
  // The LIKE compares two literals, so this branch yields rows only when the requested name itself
  // ends in the suffix. For T$AUX the 96 branch is live, while the 97 and 98 branches stay empty.
  auto aux = [&](int id, const char *suffix) {
    return std::string("(SELECT ") + std::to_string(id) +
           " AS ID, SCHID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND "
           "NAME = '" +
           t + "' AND '" + t + "' LIKE '%" + suffix + "')";
  };
  // Stays empty unless dyn is set, so the statement then ends after its main WHERE clause. When
  // filled, it opens with UNION ALL and repeats the eighteen result columns in the same order.
  std::string dpart;
  if (dyn)
    dpart = J({"UNION ALL", "SELECT", "'' AS TABLE_CAT,", "TBLS.SCHNAME AS TABLE_SCHEM,",
               "TBLS.NAME AS TABLE_NAME,", col_list(3, zt), "FROM", "SYS.V$DYNAMIC_TABLES AS TBLS,",
               kDynCols, "WHERE",
               std::string("TBLS.NAME = COLS.TABNAME AND TBLS.NAME = '") + t +
                   "' AND COLS.NAME = '" + c + "'"});
  // TABLE_CAT and the two literals come before col_list(3), giving the same column layout as
  // columns_pv with col_list(1).
  return J({"SELECT",
            "'' AS TABLE_CAT,",
            std::string("'") + s + "' AS TABLE_SCHEM,",
            std::string("'") + t + "' AS TABLE_NAME,",
            col_list(3, zt),
            "FROM",
            "(",
            std::string("(SELECT ID, SCHID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
                        "IN('STAB','VIEW') AND NAME = '") +
                t + "')",
            "UNION ALL",
            std::string(kPartTop) + " = 'UTAB'" + kPartTail +
                " FROM SYS.SYSOBJECTS A WHERE A.TYPE$ = 'SCHOBJ' AND A.SUBTYPE$='UTAB' AND "
                "A.NAME = '" +
                t + "')",
            "UNION ALL",
            aux(96, "$AUX"),
            "UNION ALL",
            aux(97, "$DAUX"),
            "UNION ALL",
            aux(98, "$UAUX"),
            "UNION ALL",
            std::string(kRauxId) +
                " FROM SYS.SYSOBJECTS D WHERE D.TYPE$ = 'SCHOBJ' AND D.SUBTYPE$ = 'UTAB' AND "
                "D.NAME = '" +
                t + "' AND '" + t + "' LIKE '%$RAUX')",
            ") AS TBLS,",
            colinfo("COLS") + ",",
            std::string("(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = '") + s +
                "') AS SCHEMAS",
            "WHERE",
            "TBLS.ID = COLS.ID AND",
            "TBLS.SCHID = SCHEMAS.ID AND",
            std::string("COLS.NAME = '") + c + "'",
            dpart});
}

std::string columns_pv(const name &sch, const name &tab, const name &col, sdint4 zt, bool dyn) {
  // Starts with AND, so it can only follow another condition. It is shared by the catalog half and
  // the dynamic half, which works because both name their column source COLS.
  const std::string ccond =
      col.kind == ZQL_CAT_ALL ? "" : std::string("AND ") + cond("COLS.NAME", col);
  std::string dpart;
  if (dyn) {
    const std::string sc =
        sch.kind == ZQL_CAT_ALL ? "" : std::string("AND ") + cond("SCHEMAS.NAME", sch);
    const std::string tc =
        tab.kind == ZQL_CAT_ALL ? "" : std::string("AND ") + cond("TBLS.NAME", tab);
    // SCHEMAS is built here from the distinct SCHNAME values, so that the SCHEMAS.NAME used by
    // col_list(1) and by the schema condition also exists in this half.
    dpart = J({"UNION ALL", "SELECT", "'' AS TABLE_CAT,", col_list(1, zt), "FROM",
               "SYS.V$DYNAMIC_TABLES AS TBLS,", std::string(kDynCols) + ",",
               "(SELECT DISTINCT SCHNAME AS NAME FROM SYS.V$DYNAMIC_TABLES) SCHEMAS", "WHERE",
               J({"TBLS.NAME = COLS.TABNAME AND TBLS.SCHNAME = SCHEMAS.NAME", sc, tc, ccond})});
  }
  // This WHERE clause holds no schema or table condition: those names are handed to schema_sub and
  // table_source. Only the column condition is added after the joins.
  return J({"SELECT", "'' AS TABLE_CAT,", col_list(1, zt), "FROM", schema_sub(sch, true) + ",",
            table_source(tab) + ",", colinfo("COLS"), "WHERE", "TBLS.ID = COLS.ID AND",
            "TBLS.SCHID = SCHEMAS.ID", ccond, dpart});
}

// ---- special columns ----------------------------------------------------------------

// What a special-columns call that went asynchronous needs to finish in a
// later call: the cursor type to set back, and what builds the second
// statement. Keyed by the statement, removed when the call finishes.
struct special_state {
  // The caller's setting, read before zql_specialcolumns_inner overwrites the attribute.
  sdint8 cursor_type;
  // Kept as plain text; special_sql turns them into literals each time it builds a statement, so
  // they must not be quoted earlier.
  std::string sch, tab;
  udint2 scope, nullable;
  sdint4 zt;
};
// Guards g_special, which all statements share, so that calls on different statements from
// different threads do not change the map at once.
std::mutex g_special_mu;
std::map<const dhstmt *, special_state> g_special;

void special_keep(const dhstmt *s, const special_state &st) {
  std::lock_guard<std::mutex> g(g_special_mu);
  // Replaces any earlier entry, so a statement has at most one saved state.
  g_special[s] = st;
}
// Copies and removes the entry under one lock. A caller that finds the call still running must
// store the state again with special_keep. When nothing is stored, *out is left untouched.
bool special_take(const dhstmt *s, special_state *out) {
  std::lock_guard<std::mutex> g(g_special_mu);
  auto it = g_special.find(s);
  if (it == g_special.end()) return false;
  *out = it->second;
  g_special.erase(it);
  return true;
}

std::string special_sql(const special_state &st, bool unique) {
  const std::string t = zql_cat_lit(st.tab), sc = zql_cat_lit(st.sch);
  // The common part ends in WHERE, and both branches below continue it with the joins. They differ
  // in result only by constraint type: 'P' for the first statement, 'U' for the second.
  std::string sql =
      J({"SELECT", "CAST (0 AS SMALLINT) AS \"SCOPE\",", "COLS.NAME AS COLUMN_NAME,",
         st.zt ? "CAST(SF_GET_ZQL_DATA_TYPE(COLS.TYPE$, COLS.SCALE) AS SMALLINT) AS DATA_TYPE,"
               : "CAST(SF_GET_DATA_TYPE(COLS.TYPE$, COLS.SCALE, 3) AS SMALLINT) AS DATA_TYPE,",
         "CASE INSTR(COLS.TYPE$,'CLASS',1,1) WHEN 0 THEN COLS.TYPE$ ELSE "
         "SF_GET_CLASS_NAME(COLS.TYPE$) END AS TYPE_NAME,",
         "SF_GET_COLUMN_SIZE(COLS.TYPE$, COLS.LENGTH$, COLS.SCALE) AS COLUMN_SIZE,",
         "SF_GET_BUFFER_LEN(COLS.TYPE$, COLS.LENGTH$, COLS.SCALE) AS BUFFER_LENGTH,",
         "CAST (SF_GET_DECIMAL_DIGITS(COLS.TYPE$, COLS.SCALE) AS SMALLINT) AS DECIMAL_DIGITS,",
         "CAST (1 AS SMALLINT) AS PSEUDO_COLUMN", "FROM",
         std::string("(SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = '") + t +
             "' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND SCHID = (SELECT ID FROM "
             "SYS.SYSOBJECTS WHERE NAME = '" +
             sc + "' AND TYPE$ = 'SCH')) AS TBLS,",
         "(SELECT ID, PID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'TABOBJ' AND SUBTYPE$ = 'CONS') AS "
         "CONS_OBJ,",
         colinfo("COLS") + ",", "SYS.SYSINDEXES AS INDS,", "SYS.SYSCONS AS CONS", "WHERE"});
  if (!unique)
    sql =
        J({sql, "TBLS.ID = CONS_OBJ.PID AND", "TBLS.ID = COLS.ID AND", "CONS_OBJ.ID = CONS.ID AND",
           "INDS.ID = CONS.INDEXID AND",
           "SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND", "CONS.TYPE$ = 'P'"});
  else
    sql =
        J({sql, "TBLS.ID = COLS.ID AND", "TBLS.ID = CONS_OBJ.PID AND", "INDS.ID = CONS.INDEXID AND",
           "CONS.ID = CONS_OBJ.ID AND",
           "SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND", "CONS.TYPE$ = 'U'"});
  // A nullable of 0 limits the result to columns that cannot hold NULL; any other value adds no
  // condition.
  if (st.nullable == 0) sql += " AND COLS.NULLABLE$ = 'N'";
  // The select list reports SCOPE as 0, so for any other scope this false condition empties the
  // result while keeping its columns.
  if (st.scope != 0) sql += " AND 1 > 2 ";
  // Has to be appended last, since the AND conditions above belong to the WHERE clause.
  sql += " ORDER BY COLS.COLID ";
  return sql;
}

// The rows of the statement's result: the total its cursor knows, asked
// for when the reply did not tell it (a forward-only cursor reports no
// row count before its rows are read); -1 after a failure, which keeps
// the first statement's outcome.
sdint8 result_rows(dhstmt *s) {
  // Without an open cursor there is no result to count, which special_after_first treats like an
  // empty one.
  if (!s->st.cursor_open || s->st.cursor == nullptr) return 0;
  sdint8 rows = 0;
  return zql_get_resultset_row_num(s, &rows) == 0 ? rows : -1;
}

// After the first statement ran (result r): finished, or the second
// statement when the first found no rows.
sdint4 special_after_first(dhstmt *s, special_state &st, sdint4 r) {
  // 2 means still running. The state is saved for the next call, and the cursor type is not yet
  // put back because the operation is unfinished.
  if (r == 2) {
    special_keep(s, st);
    return r;
  }
  // Finishes here on a failure, when rows were found, or when the count failed, as -1 is also
  // nonzero. result_rows is reached only after r is 0 or 1, so a failed statement is not asked for
  // its rows.
  if ((r != 0 && r != 1) || result_rows(s) != 0) {
    s->attr.cursor_type = st.cursor_type;
    return r;
  }
  // The empty first result must be closed before the same statement handle runs the second query.
  zql_close_cursor_inner(s);
  // Runs under its own async code, so a later call can tell which of the two statements is
  // pending.
  r = run(s, special_sql(st, true), ZQL_ASYNC_SPECIALCOLUMNS2);
  if (r == 2) {
    special_keep(s, st);
    return r;
  }
  s->attr.cursor_type = st.cursor_type;
  return r;
}

}  // namespace

// ---- the calls -----------------------------------------------------------------------

extern "C" sdint4 zql_tables_inner(dhstmt *s, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                                   sdint2 sch_len, const udbyte *tab, sdint2 tab_len,
                                   const udbyte *types, sdint2 types_len) {
  sdint4 rc = begin(s, ZQL_ASYNC_TABLES);
  if (rc != DSQL_SUCCESS) return rc;
  // A repeated call on a running operation ends here: the arguments are not read again and no new
  // statement text is built.
  if (pending(s)) return run(s, "", ZQL_ASYNC_TABLES);
  const bool md = metadata_id(s);
  if (check(s, {{cat, cat_len}}, {{{sch, sch_len}, md}, {{tab, tab_len}, md}}) != 0)
    return DSQL_ERROR;
  name n_sch, n_tab;
  if (copy(s, {sch, sch_len}, &n_sch, "%") != 0 || copy(s, {tab, tab_len}, &n_tab, "%") != 0)
    return DSQL_ERROR;
  std::string ty = kDefaultTypes;
  if (types != nullptr) {
    const char *p = reinterpret_cast<const char *>(types);
    // A length of DSQL_NTS reads up to the terminating zero. Other lengths are clamped to 0..128:
    // 200 uses the first 128 bytes, and another negative value gives an empty text, for which
    // type_filter returns WHERE 1 = 0.
    ty = types_len == DSQL_NTS ? std::string(p)
                               : std::string(p, types_len < 0     ? 0
                                                : types_len > 128 ? 128
                                                                  : static_cast<size_t>(types_len));
  }
  // Schema "%" with a table name that is given but empty asks for the list of schemas. This is
  // tested before the types text, which then has no effect.
  if (n_sch.v == "%" && n_tab.given && n_tab.v.empty())
    return run(s, schema_list(), ZQL_ASYNC_TABLES);
  // "%" alone asks for the list of types when both names are empty. Otherwise it means every type,
  // and it has to be replaced by the defaults, because type_filter would find no known word in "%"
  // and select nothing.
  if (ty == "%") {
    if (n_sch.v.empty() && n_tab.v.empty()) return run(s, type_list(), ZQL_ASYNC_TABLES);
    ty = kDefaultTypes;
  }
  const std::string filter = type_filter(ty);
  const bool dyn = dynamic_tables(s);
  std::string sql;
  if (md) {
    // With metadata_id on, both names are taken literally, so the kinds are set directly instead
    // of through classify.
    n_sch.kind = n_tab.kind = ZQL_CAT_EXACT;
    sql = J({kTablesHead, schema_sub(n_sch, false), filter + " AND", "SCHID = SCHEMAS.ID AND",
             std::string("NAME = '") + n_tab.lit() + "'",
             dyn ? J({kDynTablesHead, std::string("NAME = '") + n_tab.lit() + "'"}) : ""});
  } else {
    classify(&n_sch, false);
    classify(&n_tab, false);
    const std::string tc =
        n_tab.kind == ZQL_CAT_ALL ? "" : std::string("AND ") + cond("NAME", n_tab);
    std::string dpart;
    if (dyn) {
      // TRUE fills the place after the WHERE of kDynTablesHead, because tc begins with AND. With
      // no schema condition and a table condition the text reads WHERE TRUE AND ...
      const std::string sc =
          n_sch.kind == ZQL_CAT_ALL ? "TRUE" : cond("SYS.V$DYNAMIC_TABLES.SCHNAME", n_sch);
      dpart = J({kDynTablesHead, sc, tc});
    }
    sql = J(
        {kTablesHead, schema_sub(n_sch, false), filter + " AND", "SCHID = SCHEMAS.ID", tc, dpart});
  }
  return run(s, sql, ZQL_ASYNC_TABLES);
}

extern "C" sdint4 zql_columns_inner(dhstmt *s, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                                    sdint2 sch_len, const udbyte *tab, sdint2 tab_len,
                                    const udbyte *col, sdint2 col_len, sdint4 zt) {
  sdint4 rc = begin(s, ZQL_ASYNC_COLUMNS);
  if (rc != DSQL_SUCCESS) return rc;
  if (pending(s)) return run(s, "", ZQL_ASYNC_COLUMNS);
  // zt makes col_list use the SF_GET_ZQL_ functions, so the call is refused on an old protocol
  // before any statement is built.
  if (zt && old_protocol(s)) return zql_diag(s, EC_ZQL_SVR_VERSION_NOT_SUPPORT);
  const bool md = metadata_id(s);
  if (check(s, {{cat, cat_len}},
            {{{sch, sch_len}, md}, {{tab, tab_len}, md}, {{col, col_len}, md}}) != 0)
    return DSQL_ERROR;
  name n_sch, n_tab, n_col;
  if (copy(s, {sch, sch_len}, &n_sch, current_schema(s).c_str()) != 0 ||
      copy(s, {tab, tab_len}, &n_tab, "%") != 0 || copy(s, {col, col_len}, &n_col, "%") != 0)
    return DSQL_ERROR;
  // The kinds must be set before the builders run, as columns_pv and table_source choose their
  // conditions by them.
  classify(&n_sch, md);
  classify(&n_tab, md);
  classify(&n_col, md);
  const bool dyn = dynamic_tables(s);
  std::string sql =
      md ? columns_md(n_sch, n_tab, n_col, zt, dyn) : columns_pv(n_sch, n_tab, n_col, zt, dyn);
  // Added after the builder returns, so that it sorts the whole union, dynamic part included. It
  // uses result column names, which both halves share.
  sql += " ORDER BY TABLE_CAT, TABLE_SCHEM, TABLE_NAME, ORDINAL_POSITION ";
  return run(s, sql, ZQL_ASYNC_COLUMNS);
}

extern "C" sdint4 zql_statistics_inner(dhstmt *s, const udbyte *cat, sdint2 cat_len,
                                       const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                       sdint2 tab_len, udint2 unique, udint2 reserved) {
  (void)reserved;
  sdint4 rc = begin(s, ZQL_ASYNC_STATISTICS);
  if (rc != DSQL_SUCCESS) return rc;
  if (pending(s)) return run(s, "", ZQL_ASYNC_STATISTICS);
  if (check(s, {{cat, cat_len}}, {{{sch, sch_len}, metadata_id(s)}, {{tab, tab_len}, true}}) != 0)
    return DSQL_ERROR;
  name n_sch, n_tab;
  if (copy(s, {sch, sch_len}, &n_sch, current_schema(s).c_str()) != 0 ||
      copy(s, {tab, tab_len}, &n_tab) != 0)
    return DSQL_ERROR;
  // The names are not classified here and are compared with =, so pattern characters in them match
  // only themselves.
  const std::string sc = n_sch.lit(), t = n_tab.lit();
  // The first half describes the table itself, with TYPE 0 and NULL in the index columns. It
  // selects constants only, so UNION reduces several objects of that name to one row.
  std::string sql =
      J({"SELECT", "'' AS TABLE_CAT,", std::string("'") + sc + "' AS TABLE_SCHEM,",
         std::string("'") + t + "' AS TABLE_NAME,", "CAST (NULL AS SMALLINT) AS NON_UNIQUE,",
         "NULL AS INDEX_QUALIFIER,", "CAST (NULL AS VARCHAR(128)) AS INDEX_NAME,",
         "CAST (0 AS SMALLINT) AS \"TYPE\",", "CAST (NULL AS SMALLINT) AS ORDINAL_POSITION,",
         "CAST (NULL AS VARCHAR(128)) AS COLUMN_NAME,", "CAST (NULL AS CHAR(1)) AS ASC_OR_DESC,",
         "NULL AS CARDINALITY,", "NULL AS PAGES,", "NULL AS FILTER_CONDITION", "FROM",
         "SYS.SYSOBJECTS AS TBLS", "WHERE", std::string("TBLS.NAME = '") + t + "'"});
  sql += " UNION ";
  // The second half gives one row per key column of each valid index: SF_COL_IS_IDX_KEY drops the
  // table's other columns. Its thirteen columns must stay in step with the first half, as UNION
  // pairs them by position.
  sql += J({"SELECT",
            "'' AS TABLE_CAT,",
            std::string("'") + sc + "' AS TABLE_SCHEM,",
            std::string("'") + t + "' AS TABLE_NAME,",
            "CAST (CASE INDS.ISUNIQUE WHEN 'Y' THEN 0 ELSE 1 END AS SMALLINT) AS NON_UNIQUE,",
            "NULL AS INDEX_QUALIFIER,",
            "OBJ_INDS.NAME AS INDEX_NAME,",
            "CAST(CASE INDS.TYPE$ WHEN 'BT' THEN 1 ELSE 0 END AS SMALLINT) AS \"TYPE\",",
            "SF_GET_INDEX_KEY_SEQ(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS ORDINAL_POSITION,",
            "COLS.NAME AS COLUMN_NAME,",
            "SF_GET_INDEX_KEY_ORDER(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS ASC_OR_DESC,",
            "NULL AS CARDINALITY,",
            "NULL AS PAGES,",
            "NULL AS FILTER_CONDITION",
            "FROM",
            std::string("(SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = '") + t +
                "' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ IN('STAB','UTAB') AND SCHID = (SELECT ID "
                "FROM SYS.SYSOBJECTS WHERE NAME = '" +
                sc + "' AND TYPE$ = 'SCH')) AS TBLS,",
            "(SELECT ID, PID, NAME, VALID FROM SYS.SYSOBJECTS WHERE SUBTYPE$ = 'INDEX') AS "
            "OBJ_INDS,",
            "SYS.SYSCOLUMNS AS COLS,",
            "SYS.SYSINDEXES AS INDS",
            "WHERE",
            "OBJ_INDS.VALID = 'Y'",
            "AND TBLS.ID = COLS.ID",
            "AND TBLS.ID = OBJ_INDS.PID",
            "AND INDS.ID = OBJ_INDS.ID",
            "AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1"});
  // Being at the end of the text, this condition applies to the index half only, so the table's
  // own row is still returned when just unique indexes are wanted.
  if (unique == 0) sql += " AND INDS.ISUNIQUE = 'Y' ";
  return run(s, sql, ZQL_ASYNC_STATISTICS);
}

extern "C" sdint4 zql_specialcolumns_inner(dhstmt *s, udint2 id_type, const udbyte *cat,
                                           sdint2 cat_len, const udbyte *sch, sdint2 sch_len,
                                           const udbyte *tab, sdint2 tab_len, udint2 scope,
                                           udint2 nullable, sdint4 zt) {
  sdint4 rc = begin(s, ZQL_ASYNC_SPECIALCOLUMNS);
  if (rc != DSQL_SUCCESS) return rc;
  const sdint4 pend = s->exec.async_fcode;
  // Two codes are possible because this call may run two statements. For example, the first ends
  // with no rows, the second starts and returns 2, and the next call arrives here with
  // ZQL_ASYNC_SPECIALCOLUMNS2.
  if (pend == ZQL_ASYNC_SPECIALCOLUMNS || pend == ZQL_ASYNC_SPECIALCOLUMNS2) {
    special_state st{};
    // The state is taken out before the run and stored again only if the run returns 2, so a
    // finished call leaves no entry behind.
    const bool kept = special_take(s, &st);
    const sdint4 r = run(s, "", pend);
    if (!kept) return r;
    // Uses the same path as a first call, so the second statement can still be started from here
    // if the first found nothing.
    if (pend == ZQL_ASYNC_SPECIALCOLUMNS) return special_after_first(s, st, r);
    if (r == 2) {
      special_keep(s, st);
      return r;
    }
    s->attr.cursor_type = st.cursor_type;
    return r;
  }
  if (zt && old_protocol(s)) return zql_diag(s, EC_ZQL_SVR_VERSION_NOT_SUPPORT);
  if (check(s, {{cat, cat_len}}, {{{sch, sch_len}, metadata_id(s)}, {{tab, tab_len}, true}}) != 0)
    return DSQL_ERROR;
  if (id_type != 1 && id_type != 2) return zql_diag(s, EC_ZQL_NOT_IMPLEMENTED);
  name n_sch, n_tab;
  if (copy(s, {sch, sch_len}, &n_sch, current_schema(s).c_str()) != 0 ||
      copy(s, {tab, tab_len}, &n_tab) != 0)
    return DSQL_ERROR;
  // Must be filled before the next line changes the cursor type, or the caller's setting would be
  // lost.
  special_state st{s->attr.cursor_type, n_sch.v, n_tab.v, scope, nullable, zt};
  // Applies to both statements and stays in force while the call is pending. It is put back in
  // special_after_first, or above when the second statement ends in a later call.
  s->attr.cursor_type = 2;
  return special_after_first(s, st, run(s, special_sql(st, false), ZQL_ASYNC_SPECIALCOLUMNS));
}
