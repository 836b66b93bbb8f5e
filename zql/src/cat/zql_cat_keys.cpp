// Primary and foreign keys, table and column privileges, procedures and
// their parameters.
#include "zql/src/cat/zql_cat_common.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/stmt/zql_stmt.h"

using namespace zql_cat;

namespace {

// One side's table source of the foreign keys, by which of its schema and
// table are non-empty.
std::string fk_source(const name &sch, const name &tab, const char *alias) {
  // SYSOBJECTS is joined to itself, once for the table and once for its schema, so each row
  // carries the table's id with both names. The text stops after an AND, which the next step
  // relies on.
  std::string src = J({"(", "SELECT TAB.ID AS ID, TAB.NAME AS TAB_NAME, SCH.NAME AS SCH_NAME",
                       "FROM", "SYS.SYSOBJECTS TAB, SYS.SYSOBJECTS SCH", "WHERE",
                       "TAB.TYPE$ = 'SCHOBJ' AND", "TAB.SUBTYPE$ = 'UTAB' AND"});
  // Each optional condition brings its own trailing AND, so dropping it leaves valid SQL up to the
  // closing TAB.SCHID = SCH.ID. With table T and no schema the text reads TAB.NAME = 'T' AND
  // SCH.TYPE$ = 'SCH' AND TAB.SCHID = SCH.ID. The names are compared with =, so a percent sign in
  // them is an ordinary character.
  src = J({src, tab.v.empty() ? "" : std::string("TAB.NAME = '") + tab.lit() + "' AND",
           "SCH.TYPE$ = 'SCH' AND",
           sch.v.empty() ? "" : std::string("SCH.NAME = '") + sch.lit() + "' AND",
           "TAB.SCHID = SCH.ID)"});
  return src + " AS " + alias;
}

// Ends in AND, so a further condition has to follow. It needs SYSOBJECTS in the FROM list under
// both aliases and keeps only grants whose grantor and grantee are both users.
const char kGrantWhere[] =
    "GRANTORS.TYPE$ = 'UR' AND GRANTORS.SUBTYPE$ = 'USER' AND GRANTEES.TYPE$ = 'UR' AND "
    "GRANTEES.SUBTYPE$ = 'USER' AND";

// The parameter select list, from clause `from` (1: whole, 4: short).
std::string arg_list(int from, sdint4 zt) {
  // The order is part of the contract, as the parameter counts entries from the front. Each entry
  // but the last ends in its own comma, and the statement's FROM must supply the aliases these
  // entries use: ARG, plus SCHEMAS and PROCS for the whole list. Where a server function answers
  // -2, the CASE around it turns that into NULL. zt only switches the two type-code functions, so
  // the columns stay the same either way.
  const std::string all[] = {
      "SCHEMAS.NAME AS PROCEDURE_SCHEM,",
      "PROCS.NAME AS PROCEDURE_NAME,",
      "ARG.NAME AS COLUMN_NAME,",
      "CAST(CASE ARG.INFO1 WHEN 0 THEN 1 WHEN 1 THEN 4 WHEN 2 THEN 2 WHEN 3 THEN 5 END AS "
      "SMALLINT) AS COLUMN_TYPE,",
      zt ? "CAST(SF_GET_ZQL_DATA_TYPE(ARG.TYPE$, CAST (ARG.SCALE AS INT)) AS SMALLINT) AS "
           "DATA_TYPE,"
         : "CAST(SF_GET_DATA_TYPE(ARG.TYPE$, CAST (ARG.SCALE AS INT), 3) AS SMALLINT) AS "
           "DATA_TYPE,",
      "CASE INSTR(ARG.TYPE$,'CLASS',1,1) WHEN 0 THEN ARG.TYPE$ ELSE SF_GET_CLASS_NAME(ARG.TYPE$) "
      "END AS TYPE_NAME,",
      "CASE SF_GET_COLUMN_SIZE(ARG.TYPE$, CAST (ARG.LENGTH$ AS INT), CAST (ARG.SCALE AS INT)) "
      "WHEN -2 THEN NULL ELSE SF_GET_COLUMN_SIZE(ARG.TYPE$, CAST (ARG.LENGTH$ AS INT), CAST "
      "(ARG.SCALE AS INT)) END AS COLUMN_SIZE,",
      "CASE SF_GET_BUFFER_LEN(ARG.TYPE$, CAST (ARG.LENGTH$ AS INT), CAST (ARG.SCALE AS INT)) "
      "WHEN -2 THEN NULL ELSE SF_GET_BUFFER_LEN(ARG.TYPE$, CAST (ARG.LENGTH$ AS INT), CAST "
      "(ARG.SCALE AS INT)) END AS BUFFER_LENGTH,",
      "CAST(CASE SF_GET_DECIMAL_DIGITS(ARG.TYPE$, CAST (ARG.SCALE AS INT)) WHEN -2 THEN NULL "
      "ELSE SF_GET_DECIMAL_DIGITS(ARG.TYPE$, CAST (ARG.SCALE AS INT)) END AS SMALLINT) AS "
      "DECIMAL_DIGITS,",
      "CAST (CASE SF_GET_RADIX(ARG.TYPE$) WHEN -2 THEN NULL ELSE SF_GET_RADIX(ARG.TYPE$) END AS "
      "SMALLINT) AS NUM_PREC_RADIX,",
      "CAST (CASE ARG.NULLABLE$ WHEN 'N' THEN 0 ELSE 1 END AS SMALLINT) AS NULLABLE,",
      "NULL AS REMARKS,",
      "ARG.DEFVAL AS COLUMN_DEF,",
      zt ? "CAST (SF_GET_ZQL_SQL_DATA_TYPE(ARG.TYPE$) AS SMALLINT) AS SQL_DATA_TYPE,"
         : "CAST (SF_GET_SQL_DATA_TYPE(ARG.TYPE$) AS SMALLINT) AS SQL_DATA_TYPE,",
      "CAST (CASE SF_GET_DATE_TIME_SUB(ARG.TYPE$, ARG.SCALE) WHEN -2 THEN NULL ELSE "
      "SF_GET_DATE_TIME_SUB(ARG.TYPE$, ARG.SCALE) END AS SMALLINT) AS SQL_DATETIME_SUB,",
      "CASE SF_GET_OCT_LENGTH(ARG.TYPE$, ARG.LENGTH$, CAST (ARG.SCALE AS INT)) WHEN -2 THEN NULL "
      "ELSE SF_GET_OCT_LENGTH(ARG.TYPE$, ARG.LENGTH$, CAST (ARG.SCALE AS INT)) END AS "
      "CHAR_OCTET_LENGTH,",
      "ARG.COLID + 1 AS ORDINAL_POSITION,",
      "CASE ARG.NULLABLE$ WHEN 'N' THEN 'NO' ELSE 'YES' END AS IS_NULLABLE",
  };
  // Clause numbers start at 1 and array indexes at 0: from 4 gives index 3, so the short list
  // begins at COLUMN_TYPE and skips the three name columns, which the caller then writes itself.
  return J_from(all, sizeof all / sizeof all[0], static_cast<size_t>(from - 1));
}

// The parenthesis stays open so that the caller can add a name condition before closing it and
// giving the alias. Functions are included as well as procedures.
const char kProcSelect[] =
    "(SELECT ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
    "IN('PROC','FUNC')";

}  // namespace

// Finds the one table by exact schema and table name, goes from it to its constraint objects
// through PID, keeps the constraint of type P, and follows INDEXID to the index behind it. A row
// comes out for each table column that is a key of that index, with KEY_SEQ as its position there.
extern "C" sdint4 zql_primarykeys_inner(dhstmt *s, const udbyte *cat, sdint2 cat_len,
                                        const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                        sdint2 tab_len) {
  sdint4 rc = begin(s, ZQL_ASYNC_PRIMARYKEYS);
  if (rc != DSQL_SUCCESS) return rc;
  // A call repeated while its asynchronous execution is pending only resumes it. This has to come
  // before the argument checks, so the names passed with the repeated call are not looked at.
  if (pending(s)) return run(s, "", ZQL_ASYNC_PRIMARYKEYS);
  // The table is required in both modes, the schema only when metadata-id is 1. With metadata-id 0
  // a null schema passes and copy() below puts the current schema in its place.
  if (check(s, {{cat, cat_len}}, {{{sch, sch_len}, metadata_id(s)}, {{tab, tab_len}, true}}) != 0)
    return DSQL_ERROR;
  name n_sch, n_tab;
  // The temporary string from current_schema() lives until the whole condition has been evaluated,
  // and copy() assigns its bytes to n_sch before that, so no dangling pointer remains. The ||
  // stops at the first failure, leaving one record for it.
  if (copy(s, {sch, sch_len}, &n_sch, current_schema(s).c_str()) != 0 ||
      copy(s, {tab, tab_len}, &n_tab) != 0)
    return DSQL_ERROR;
  // These names are not passed through classify(), so percent signs, underscores and backslashes
  // all compare as they stand. The same literals fill TABLE_SCHEM and TABLE_NAME, so the result
  // shows the names as the statement searched for them.
  const std::string sc = n_sch.lit(), t = n_tab.lit();
  const std::string sql =
      J({"SELECT",
         "'' AS TABLE_CAT,",
         std::string("'") + sc + "' AS TABLE_SCHEM,",
         std::string("'") + t + "' AS TABLE_NAME,",
         "COLS.NAME AS COLUMN_NAME,",
         "SF_GET_INDEX_KEY_SEQ(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS KEY_SEQ,",
         "CONS_OBJ.NAME AS PK_NAME",
         "FROM",
         std::string("(SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = '") + t +
             "' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND SCHID = (SELECT ID FROM "
             "SYS.SYSOBJECTS WHERE NAME = '" +
             sc + "' AND TYPE$ = 'SCH')) AS TBLS,",
         "(SELECT ID, PID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'TABOBJ' AND SUBTYPE$ = 'CONS') "
         "AS CONS_OBJ,",
         "SYS.SYSINDEXES AS INDS,",
         "SYS.SYSCOLUMNS AS COLS,",
         "SYS.SYSCONS AS CONS",
         "WHERE",
         "TBLS.ID = COLS.ID AND",
         "TBLS.ID = CONS_OBJ.PID AND",
         "INDS.ID = CONS.INDEXID AND",
         "CONS.ID = CONS_OBJ.ID AND",
         "SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND",
         "CONS.TYPE$ = 'P'",
         "ORDER BY TABLE_CAT ASC, TABLE_SCHEM ASC, TABLE_NAME ASC, KEY_SEQ ASC"});
  return run(s, sql, ZQL_ASYNC_PRIMARYKEYS);
}

// Builds two derived tables, one row per key column on each side: T_REF for the foreign keys and
// T_REFED for the primary keys they point to. The outer SELECT pairs them by index and key
// position.
extern "C" sdint4 zql_foreignkeys_inner(dhstmt *s, const udbyte *pk_cat, sdint2 pk_cat_len,
                                        const udbyte *pk_sch, sdint2 pk_sch_len,
                                        const udbyte *pk_tab, sdint2 pk_tab_len,
                                        const udbyte *fk_cat, sdint2 fk_cat_len,
                                        const udbyte *fk_sch, sdint2 fk_sch_len,
                                        const udbyte *fk_tab, sdint2 fk_tab_len) {
  sdint4 rc = begin(s, ZQL_ASYNC_FOREIGNKEYS);
  if (rc != DSQL_SUCCESS) return rc;
  if (pending(s)) return run(s, "", ZQL_ASYNC_FOREIGNKEYS);
  const bool md = metadata_id(s);
  // The checks are split in two so that the errors keep their order: a given catalog first, then
  // both tables missing, then the names that metadata-id 1 requires, and bad lengths last.
  if (check(s, {{pk_cat, pk_cat_len}, {fk_cat, fk_cat_len}}, {}) != 0) return DSQL_ERROR;
  // One table is enough with metadata-id 0. The primary key table alone lists the foreign keys
  // that refer to it, the foreign key table alone lists the keys it refers to, and both together
  // list only the keys between the two.
  if (pk_tab == nullptr && fk_tab == nullptr) return zql_diag(s, EC_ZQL_INVALID_NULL_PTR);
  if (check(s, {},
            {{{pk_sch, pk_sch_len}, md},
             {{pk_tab, pk_tab_len}, md},
             {{fk_sch, fk_sch_len}, md},
             {{fk_tab, fk_tab_len}, md}}) != 0)
    return DSQL_ERROR;
  name ps, pt, fs, ft;
  // No defaults are passed, unlike in the primary key call: a name not given stays empty, and
  // fk_source() then leaves its condition out. A missing schema therefore means every schema, not
  // the current one.
  if (copy(s, {pk_sch, pk_sch_len}, &ps) != 0 || copy(s, {pk_tab, pk_tab_len}, &pt) != 0 ||
      copy(s, {fk_sch, fk_sch_len}, &fs) != 0 || copy(s, {fk_tab, fk_tab_len}, &ft) != 0)
    return DSQL_ERROR;
  // The referring side. REFED_IND_ID comes from FINDEXID, the index being referred to, while
  // REF_KEYNO is the column's position in the foreign key's own index, reached through INDEXID.
  // The outer join needs both.
  const std::string ref =
      J({"(",
         "SELECT '' AS REF_CATA_NAME,",
         "T_REF_TAB.SCH_NAME AS REF_SCH_NAME,",
         "T_REF_TAB.TAB_NAME AS REF_TAB_NAME,",
         "T_REF_CONS.FINDEXID AS REFED_IND_ID,",
         "T_REF_CONS_OBJ.NAME AS REF_CONS_NAME,",
         "SF_GET_INDEX_KEY_SEQ(T_REF_INDS.KEYNUM, T_REF_INDS.KEYINFO, T_REF_COL.COLID) AS "
         "REF_KEYNO,",
         "T_REF_COL.NAME AS REF_COL_NAME,",
         "T_REF_CONS.FACTION AS FACTION",
         "FROM",
         "SYS.SYSCONS AS T_REF_CONS,",
         fk_source(fs, ft, "T_REF_TAB") + ",",
         "SYS.SYSINDEXES AS T_REF_INDS,",
         "(",
         "SELECT ID, PID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'TABOBJ' AND SUBTYPE$='CONS'",
         ") AS T_REF_CONS_OBJ,",
         "SYS.SYSCOLUMNS AS T_REF_COL",
         "WHERE",
         "T_REF_CONS.TYPE$='F' AND",
         "T_REF_TAB.ID = T_REF_CONS_OBJ.PID AND",
         "T_REF_TAB.ID = T_REF_COL.ID AND",
         "T_REF_CONS.ID = T_REF_CONS_OBJ.ID AND",
         "T_REF_INDS.ID = T_REF_CONS.INDEXID AND",
         "SF_COL_IS_IDX_KEY(T_REF_INDS.KEYNUM, T_REF_INDS.KEYINFO, T_REF_COL.COLID)=1) AS T_REF"});
  // The referred side has the same shape, but admits only constraints of type P and exposes the id
  // of their own index, which is what FINDEXID is matched against.
  const std::string refed =
      J({"(",
         "SELECT '' AS REFED_CATA_NAME,",
         "T_REFED_TAB.SCH_NAME AS REFED_SCH_NAME,",
         "T_REFED_TAB.TAB_NAME AS REFED_TAB_NAME,",
         "T_REFED_INDS.ID AS REFED_IND_ID,",
         "T_REFED_CONS_OBJ.NAME AS REFED_CONS_NAME,",
         "SF_GET_INDEX_KEY_SEQ(T_REFED_INDS.KEYNUM, T_REFED_INDS.KEYINFO, T_REFED_COL.COLID) AS "
         "REFED_KEYNO,",
         "T_REFED_COL.NAME AS REFED_COL_NAME",
         "FROM",
         "SYS.SYSCONS AS T_REFED_CONS,",
         fk_source(ps, pt, "T_REFED_TAB") + ",",
         "SYS.SYSINDEXES AS T_REFED_INDS,",
         "(",
         "SELECT ID, PID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'TABOBJ' AND SUBTYPE$ = 'CONS'",
         ") AS T_REFED_CONS_OBJ,",
         "SYS.SYSCOLUMNS AS T_REFED_COL",
         "WHERE",
         "T_REFED_CONS.TYPE$='P' AND",
         "T_REFED_TAB.ID = T_REFED_CONS_OBJ.PID AND",
         "T_REFED_TAB.ID = T_REFED_COL.ID AND",
         "T_REFED_CONS.ID = T_REFED_CONS_OBJ.ID AND",
         "T_REFED_INDS.ID = T_REFED_CONS.INDEXID AND",
         "SF_COL_IS_IDX_KEY(T_REFED_INDS.KEYNUM, T_REFED_INDS.KEYINFO, T_REFED_COL.COLID)=1) AS "
         "T_REFED"});
  // Matching on the index alone would pair every column with every other. If key (A, B) is
  // referred to by (X, Y), that gives four rows; requiring equal key positions leaves A with X and
  // B with Y. FACTION can stand without a prefix because only T_REF has a column of that name.
  const std::string sql =
      std::string(
          "SELECT T_REFED.REFED_CATA_NAME AS PKTABLE_CAT,T_REFED.REFED_SCH_NAME AS "
          "PKTABLE_SCHEM,T_REFED.REFED_TAB_NAME AS PKTABLE_NAME,T_REFED.REFED_COL_NAME AS "
          "PKCOLUMN_NAME,T_REF.REF_CATA_NAME AS FKTABLE_CAT,T_REF.REF_SCH_NAME AS "
          "FKTABLE_SCHEM,T_REF.REF_TAB_NAME AS FKTABLE_NAME,T_REF.REF_COL_NAME AS "
          "FKCOLUMN_NAME,T_REF.REF_KEYNO AS KEY_SEQ,SF_GET_UPD_RULE(FACTION) AS "
          "UPDATE_RULE,SF_GET_DEL_RULE(FACTION) AS DELETE_RULE,T_REF.REF_CONS_NAME AS "
          "FK_NAME,T_REFED.REFED_CONS_NAME AS PK_NAME,0 AS DEFERRABILITY FROM ") +
      ref + "," + refed +
      " WHERE T_REF.REFED_IND_ID = T_REFED.REFED_IND_ID AND T_REF.REF_KEYNO = "
      "T_REFED.REFED_KEYNO ORDER BY FKTABLE_CAT ASC,FKTABLE_SCHEM ASC,FKTABLE_NAME ASC,KEY_SEQ "
      "ASC";
  return run(s, sql, ZQL_ASYNC_FOREIGNKEYS);
}

// Works in two forms. With metadata-id 1 both names are exact and the table is looked up directly;
// with 0 they may be patterns, so schemas and tables become separate subqueries joined by SCHID.
// The head, the grant conditions and the tail are shared.
extern "C" sdint4 zql_tableprivileges_inner(dhstmt *s, const udbyte *cat, sdint2 cat_len,
                                            const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                            sdint2 tab_len) {
  sdint4 rc = begin(s, ZQL_ASYNC_TABLEPRIVILEGES);
  if (rc != DSQL_SUCCESS) return rc;
  if (pending(s)) return run(s, "", ZQL_ASYNC_TABLEPRIVILEGES);
  const bool md = metadata_id(s);
  if (check(s, {{cat, cat_len}}, {{{sch, sch_len}, md}, {{tab, tab_len}, md}}) != 0)
    return DSQL_ERROR;
  name n_sch, n_tab;
  // The defaults matter only with metadata-id 0, since check() has refused null names otherwise. A
  // missing schema becomes the current one, and a missing table becomes a percent sign, which
  // classify() turns into no condition.
  if (copy(s, {sch, sch_len}, &n_sch, current_schema(s).c_str()) != 0 ||
      copy(s, {tab, tab_len}, &n_tab, "%") != 0)
    return DSQL_ERROR;
  // TABLE_SCHEM must fit the FROM list that follows: the exact form has no SCHEMAS source, so the
  // schema name is written as a literal there.
  const std::string head =
      J({"SELECT", "'' AS TABLE_CAT,",
         md ? std::string("'") + n_sch.lit() + "' AS TABLE_SCHEM," : "SCHEMAS.NAME AS TABLE_SCHEM,",
         "TBLS.NAME AS TABLE_NAME,", "GRANTORS.NAME AS GRANTOR,", "GRANTEES.NAME AS GRANTEE,",
         "SF_GET_SYS_PRIV(TVGRANTS.PRIVID) AS PRIVILEGE,",
         "CASE TVGRANTS.GRANTABLE WHEN 'Y' THEN 'YES' WHEN 'N' THEN 'NO' END AS IS_GRANTABLE",
         "FROM"});
  // Goes last in both forms, as it has no trailing AND. Grants with a PRIVID of -1 are left out of
  // the result.
  const std::string tail = J({"TVGRANTS.OBJID = TBLS.ID AND", "TVGRANTS.URID = GRANTEES.ID AND",
                              "TVGRANTS.GRANTOR = GRANTORS.ID AND", "TVGRANTS.PRIVID <> -1"});
  std::string sql;
  if (md) {
    sql =
        J({head,
           std::string(
               "(SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' "
               "AND NAME = '") +
               n_tab.lit() +
               "' AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = '" +
               n_sch.lit() + "')) AS TBLS,",
           "SYS.SYSGRANTS AS TVGRANTS,", "SYS.SYSOBJECTS AS GRANTORS,",
           "SYS.SYSOBJECTS AS GRANTEES", "WHERE", kGrantWhere, tail});
  } else {
    // Has to run before cond(), which reads the kind, and it may also rewrite the name:
    // SALES\_2024 becomes the exact name SALES_2024, while SALES_2024 stays a pattern in which the
    // underscore matches any character.
    classify(&n_sch, false);
    classify(&n_tab, false);
    const std::string tsub =
        std::string(
            "(SELECT ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = "
            "'UTAB'") +
        (n_tab.kind == ZQL_CAT_ALL ? std::string() : std::string(" AND ") + cond("NAME", n_tab)) +
        ") AS TBLS";
    // The table subquery is not limited to a schema, so TBLS.SCHID = SCHEMAS.ID is what keeps out
    // tables of the same name in schemas that were not asked for.
    sql = J({head, schema_sub(n_sch, true) + ",", tsub + ",", "SYS.SYSGRANTS AS TVGRANTS,",
             "SYS.SYSOBJECTS AS GRANTORS,", "SYS.SYSOBJECTS AS GRANTEES", "WHERE", kGrantWhere,
             "TBLS.SCHID = SCHEMAS.ID AND", tail});
  }
  return run(s, sql, ZQL_ASYNC_TABLEPRIVILEGES);
}

extern "C" sdint4 zql_columnprivileges_inner(dhstmt *s, const udbyte *cat, sdint2 cat_len,
                                             const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                             sdint2 tab_len, const udbyte *col, sdint2 col_len) {
  sdint4 rc = begin(s, ZQL_ASYNC_COLUMNPRIVILEGES);
  if (rc != DSQL_SUCCESS) return rc;
  if (pending(s)) return run(s, "", ZQL_ASYNC_COLUMNPRIVILEGES);
  const bool md = metadata_id(s);
  // The column may be null in either mode, and the table in neither. Only the schema's rule
  // depends on metadata-id.
  if (check(s, {{cat, cat_len}},
            {{{sch, sch_len}, md}, {{tab, tab_len}, true}, {{col, col_len}, false}}) != 0)
    return DSQL_ERROR;
  name n_sch, n_tab, n_col;
  if (copy(s, {sch, sch_len}, &n_sch, current_schema(s).c_str()) != 0 ||
      copy(s, {tab, tab_len}, &n_tab) != 0 || copy(s, {col, col_len}, &n_col, "%") != 0)
    return DSQL_ERROR;
  // Only the column can be a pattern in this call; schema and table are always compared exactly.
  // With metadata-id 1 the column is exact too.
  classify(&n_col, md);
  // An unrestricted column leaves out the WHERE along with its condition, since the subquery has
  // no other. It spans the columns of all tables until the outer statement ties it to one.
  const std::string csub =
      std::string("(SELECT ID, COLID, NAME FROM SYS.SYSCOLUMNS") +
      (n_col.kind == ZQL_CAT_ALL ? std::string() : std::string(" WHERE ") + cond("NAME", n_col)) +
      ") AS COLS";
  // A COLID is unique only within its table, so COLS is joined on the table id as well as on the
  // column number. With the number alone, a grant on column 2 would also match column 2 of every
  // other table.
  const std::string sql =
      J({"SELECT",
         "'' AS TABLE_CAT,",
         std::string("'") + n_sch.lit() + "' AS TABLE_SCHEM,",
         std::string("'") + n_tab.lit() + "' AS TABLE_NAME,",
         "COLS.NAME AS COLUMN_NAME,",
         "GRANTORS.NAME AS GRANTOR,",
         "GRANTEES.NAME AS GRANTEE,",
         "SF_GET_SYS_PRIV(COLGRANTS.PRIVID) AS PRIVILEGE,",
         "CASE COLGRANTS.GRANTABLE WHEN 'Y' THEN 'YES' WHEN 'N' THEN 'NO' END AS IS_GRANTABLE",
         "FROM",
         "SYS.SYSGRANTS AS COLGRANTS,",
         csub + ",",
         "(SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'UR' AND SUBTYPE$ = 'USER') AS "
         "GRANTORS,",
         "(SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'UR' AND SUBTYPE$ = 'USER') AS "
         "GRANTEES,",
         std::string("(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' "
                     "AND NAME = '") +
             n_tab.lit() +
             "' AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = '" +
             n_sch.lit() + "')) AS TBLS",
         "WHERE",
         "COLGRANTS.OBJID = TBLS.ID AND",
         "COLGRANTS.COLID = COLS.COLID AND",
         "TBLS.ID = COLS.ID AND",
         "COLGRANTS.URID = GRANTEES.ID AND",
         "COLGRANTS.GRANTOR = GRANTORS.ID"});
  return run(s, sql, ZQL_ASYNC_COLUMNPRIVILEGES);
}

extern "C" sdint4 zql_procedures_inner(dhstmt *s, const udbyte *cat, sdint2 cat_len,
                                       const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                       sdint2 proc_len) {
  sdint4 rc = begin(s, ZQL_ASYNC_PROCEDURES);
  if (rc != DSQL_SUCCESS) return rc;
  if (pending(s)) return run(s, "", ZQL_ASYNC_PROCEDURES);
  const bool md = metadata_id(s);
  if (check(s, {{cat, cat_len}}, {{{sch, sch_len}, md}, {{proc, proc_len}, md}}) != 0)
    return DSQL_ERROR;
  name n_sch, n_proc;
  // A missing schema means all schemas here, not the current one as in the privilege calls.
  if (copy(s, {sch, sch_len}, &n_sch, "%") != 0 || copy(s, {proc, proc_len}, &n_proc, "%") != 0)
    return DSQL_ERROR;
  // The type comes from the lowest bit of INFO1 alone: a value of 5 has it set and gives 1, a
  // value of 4 does not and gives 2.
  const char *kType =
      "CAST (CASE (PROCS.INFO1 & 0x000001) WHEN 1 THEN 1 WHEN 0 THEN 2 END AS SMALLINT) AS "
      "PROCEDURE_TYPE";
  std::string sql;
  // With metadata-id 1 both names are exact, so they are written into the select list as literals
  // and the schema subquery needs to return only its ID. The three counts are the constant -1 in
  // both forms.
  if (md) {
    sql = J({"SELECT", "'' AS PROCEDURE_CAT,",
             std::string("'") + n_sch.lit() + "' AS PROCEDURE_SCHEM,",
             std::string("'") + n_proc.lit() + "' AS PROCEDURE_NAME,", "-1 AS NUM_INPUT_PARAMS,",
             "-1 AS NUM_OUTPUT_PARAMS,", "-1 AS NUM_RESULT_SETS,", "NULL as REMARKS,", kType,
             "FROM", "SYS.SYSOBJECTS AS PROCS,",
             std::string("(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = '") +
                 n_sch.lit() + "') AS SCHEMAS",
             "WHERE", "PROCS.SCHID = SCHEMAS.ID AND", "PROCS.TYPE$ = 'SCHOBJ' AND",
             "PROCS.SUBTYPE$ ='PROC' AND", std::string("PROCS.NAME = '") + n_proc.lit() + "'"});
  } else {
    classify(&n_sch, false);
    classify(&n_proc, false);
    // PROCS is the whole of SYSOBJECTS here, not a filtered subquery, so the type conditions stand
    // in the outer WHERE. The name condition needs the PROCS prefix, because SCHEMAS has a NAME
    // column too.
    sql = J({"SELECT", "'' AS PROCEDURE_CAT,", "SCHEMAS.NAME AS PROCEDURE_SCHEM,",
             "PROCS.NAME AS PROCEDURE_NAME,", "-1 AS NUM_INPUT_PARAMS,", "-1 AS NUM_OUTPUT_PARAMS,",
             "-1 AS NUM_RESULT_SETS,", "NULL AS REMARKS,", kType, "FROM",
             "SYS.SYSOBJECTS AS PROCS,", schema_sub(n_sch, true), "WHERE",
             "PROCS.SCHID = SCHEMAS.ID AND", "PROCS.TYPE$ = 'SCHOBJ' AND",
             std::string("PROCS.SUBTYPE$ ='PROC'") +
                 (n_proc.kind == ZQL_CAT_ALL ? std::string()
                                             : std::string(" AND ") + cond("PROCS.NAME", n_proc))});
  }
  return run(s, sql, ZQL_ASYNC_PROCEDURES);
}

extern "C" sdint4 zql_procedurecolumns_inner(dhstmt *s, const udbyte *cat, sdint2 cat_len,
                                             const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                             sdint2 proc_len, const udbyte *col, sdint2 col_len,
                                             sdint4 zt) {
  sdint4 rc = begin(s, ZQL_ASYNC_PROCEDURECOLUMNS);
  if (rc != DSQL_SUCCESS) return rc;
  if (pending(s)) return run(s, "", ZQL_ASYNC_PROCEDURECOLUMNS);
  // Refused before the arguments are checked, so on an old server this error is reported even when
  // a name is also wrong. With zt set, arg_list() would put the interface's own type functions
  // into the statement.
  if (zt && old_protocol(s)) return zql_diag(s, EC_ZQL_SVR_VERSION_NOT_SUPPORT);
  const bool md = metadata_id(s);
  if (check(s, {{cat, cat_len}},
            {{{sch, sch_len}, md}, {{proc, proc_len}, md}, {{col, col_len}, md}}) != 0)
    return DSQL_ERROR;
  name n_sch, n_proc, n_col;
  if (copy(s, {sch, sch_len}, &n_sch, "%") != 0 || copy(s, {proc, proc_len}, &n_proc, "%") != 0 ||
      copy(s, {col, col_len}, &n_col, "%") != 0)
    return DSQL_ERROR;
  std::string sql;
  // The three names are literals in this form, so arg_list() starts at its fourth clause. PROCS
  // then needs no NAME column, only the ID to join parameters and the SCHID to join the schema.
  if (md) {
    sql = J(
        {"SELECT", "'' AS PROCEDURE_CAT,", std::string("'") + n_sch.lit() + "' AS PROCEDURE_SCHEM,",
         std::string("'") + n_proc.lit() + "' AS PROCEDURE_NAME,",
         std::string("'") + n_col.lit() + "' AS COLUMN_NAME,", arg_list(4, zt), "FROM",
         std::string("(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = '") +
             n_sch.lit() + "') AS SCHEMAS,",
         std::string("(SELECT ID, SCHID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
                     "IN('PROC','FUNC') AND NAME = '") +
             n_proc.lit() + "') AS PROCS,",
         colinfo("ARG"), "WHERE", "SCHEMAS.ID = PROCS.SCHID AND", "PROCS.ID = ARG.ID AND",
         std::string("ARG.NAME = '") + n_col.lit() + "'"});
  } else {
    classify(&n_sch, false);
    classify(&n_proc, false);
    classify(&n_col, false);
    // Closes the subquery that kProcSelect leaves open. Its WHERE already has conditions, so the
    // name is added with AND, and nothing is added when all procedures are wanted.
    const std::string psub =
        std::string(kProcSelect) +
        (n_proc.kind == ZQL_CAT_ALL ? std::string() : std::string(" AND ") + cond("NAME", n_proc)) +
        ") AS PROCS";
    // The whole parameter list reads SCHEMAS.NAME and PROCS.NAME, so schema_sub() is asked for its
    // form with the name. Parameters are the colinfo() rows whose ID is the procedure's.
    sql =
        J({"SELECT", "'' AS PROCEDURE_CAT,", arg_list(1, zt), "FROM", schema_sub(n_sch, true) + ",",
           psub + ",", colinfo("ARG"), "WHERE", "SCHEMAS.ID = PROCS.SCHID AND",
           std::string("PROCS.ID = ARG.ID") +
               (n_col.kind == ZQL_CAT_ALL ? std::string()
                                          : std::string(" AND ") + cond("ARG.NAME", n_col))});
  }
  // Appended once for both forms, which is possible because both select lists define these four
  // aliases. The leading blank separates it from the last condition, as J() leaves none at the
  // end. The ORDER BY inside colinfo() does not fix the order of the joined rows, so it is set
  // here.
  sql +=
      " ORDER BY PROCEDURE_CAT ASC, PROCEDURE_SCHEM ASC, PROCEDURE_NAME ASC, ORDINAL_POSITION ASC";
  return run(s, sql, ZQL_ASYNC_PROCEDURECOLUMNS);
}
