// The catalog calls through the exported calls against the test server in
// engine mode: the server keeps every catalog text it receives and answers
// it with a canned result set. The texts are compared with the statements
// written out by hand, per call and server version (blank runs collapsed);
// the argument checks with their codes; names with quotes, "%" and "_";
// the result columns of a canned set; the second statement of the special
// columns.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tests/zql_cat/cat_texts.h"
#include "tools/testsrv/engine_cat.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/cat/zql_cat.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

namespace {

using namespace cattexts;
using Call = std::function<sdint4(dhstmt *)>;

// The exported calls take names as non-const byte pointers, so the cast drops the const of a
// string literal. A call that wrote through such a pointer would write into read-only text.
udbyte *U(const char *s) { return reinterpret_cast<udbyte *>(const_cast<char *>(s)); }
// Passed as a length, it says that the name ends at its NUL. The tests give explicit lengths only
// where the length itself matters.
constexpr sdint2 N = DSQL_NTS;

// Turns each run of spaces, tabs and newlines into one space and drops the runs at both ends, so "
// A \n B " becomes "A B". Blanks inside quoted literals are collapsed too, so a comparison made
// through it cannot tell 'a  b' from 'a b'.
std::string collapse(const std::string &s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n') {
      blank = true;
      continue;
    }
    // The space is written only when another character follows it, which drops trailing blanks;
    // the test for an empty result drops leading ones.
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The text with the contents of every single-quoted literal taken out
// ('' inside a literal is a quote of it).
std::string outside_literals(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\'') {
      out += s[i];
      continue;
    }
    // An empty pair stands in for the whole literal, so the number and the places of the literals
    // still count: NAME = 'O''Brien' AND becomes NAME = '' AND.
    out += "''";
    // The inner loop moves the same index as the outer one, starting after the opening quote. An
    // unclosed literal uses up the rest of the text and ends both loops.
    for (i++; i < s.size(); i++) {
      if (s[i] != '\'') continue;
      // A doubled quote belongs to the contents, so both characters are passed over. Without this
      // step 'O''Brien' would count as two literals side by side.
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        i++;
        continue;
      }
      // Leaves the index on the closing quote; the outer loop's increment then steps past it.
      break;
    }
  }
  return out;
}

// Fixture holding one server, one login and one statement. Tests call start() themselves instead
// of using SetUp, because the server version and protocol level differ between them. TearDown()
// copes with a start() that stopped halfway, and one test also calls it by hand to restart.
class Cat : public ::testing::Test {
 protected:
  // A failed ASSERT in here returns from this function only, not from the test that called it. A
  // caller that must not go on with half-built handles has to look at HasFatalFailure().
  void start(const char *version = "7.6.0.1", udint2 protocol = 21) {
    ASSERT_TRUE(dir_.ok());
    // The variable names the temporary directory for as long as the guard lives, and the driver's
    // system directory is set to the same place on the next line. TearDown() undoes both settings.
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    // Drops the texts recorded so far. seen_ counts into that record, so it has to be 0 whenever
    // this runs.
    zqltestsrv::cat_reset();
    zqltestsrv::config c;
    c.engine = true;
    c.version = version;
    c.protocol_level = protocol;
    // The schema that stands for a null schema name: the expected texts hold 'APP' wherever a call
    // falls back to the current schema.
    c.schema = "APP";
    srv_ = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv_->start()) << srv_->start_error();
    testsupport::real_login_slots();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    // The login takes the server as host:port, so both parts are read from the server after it has
    // started.
    const std::string at = srv_->host() + ":" + std::to_string(srv_->port());
    ASSERT_EQ(zql_login(con_, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                        (const sdbyte *)"secret123"),
              0);
    ASSERT_EQ(zql_alloc_stmt(con_, &st_), 0);
  }
  // Releases the handles from the inside out: the statement, the connection after its logout, then
  // the environment. The server goes after them, so that the logout still has a peer. Each handle
  // is tested for null because start() may have stopped at any step. The pointers are not cleared
  // here, so whoever calls this by hand must null them before it runs again.
  void TearDown() override {
    if (st_) zql_free_stmt(st_);
    if (con_) {
      // A connection whose login failed has no session to end, so it is freed without a logout.
      if (con_->logged_in) zql_logout(con_);
      zql_free_con(con_);
    }
    if (env_) zql_free_env(env_);
    zql_exch_hooks_reset();
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    srv_.reset();
    svc_.reset();
    zqltestsrv::cat_reset();
  }
  // Sets how later calls on st_ read their names: with 1 they are identifiers and A_B means just
  // that name, with 0 they may be patterns. The value travels inside the pointer argument itself
  // and is not the address of a variable.
  void metadata_id(sdint8 v) {
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_METADATA_ID, (dpointer)(intptr_t)v, 0), 0);
  }
  // The texts the server received since the last call of it.
  std::vector<std::string> texts() {
    std::vector<std::string> all = zqltestsrv::cat_texts();
    // Skips what earlier calls handed out: with three texts recorded and seen_ at 2, only the
    // third is returned. seen_ must not exceed the size of the record, or the iterator would start
    // past its end.
    std::vector<std::string> out(all.begin() + static_cast<long>(seen_), all.end());
    seen_ = all.size();
    return out;
  }
  // Code of the first diagnostic record of st_. The result is 0 when the record cannot be read
  // with a plain 0 return, so a 0 here means that no code was obtained.
  sdint4 first_code() {
    sdint4 code = 0;
    sdbyte msg[256];
    sdint2 len = 0;
    if (zql_get_diag_rec(DSQL_HANDLE_STMT, st_, 1, &code, msg, sizeof msg, &len) != 0) return 0;
    return code;
  }
  // Name of result column i, counted from 1. A failed call yields "?", so the caller's comparison
  // fails and shows it instead of stopping the test. Positive return codes are accepted, because
  // only values below 0 count as failure.
  std::string column_name(udint2 i) {
    sdbyte name[130] = {0};
    sdint2 len = 0, type = 0, digits = 0, nullable = 0;
    ulength size = 0;
    if (zql_desc_column(st_, static_cast<sdint2>(i), name, sizeof name, &len, &type, &size, &digits,
                        &nullable) < 0)
      return "?";
    return reinterpret_cast<char *>(name);
  }

  // Declared first, so it is destroyed last: the directory outlives the server and the guard that
  // refer to it.
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::unique_ptr<zqltestsrv::server> srv_;
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *st_ = nullptr;
  // Number of recorded texts already returned by texts(). It goes back to 0 together with every
  // reset of the server's record.
  size_t seen_ = 0;
};

// ---- the statement texts ------------------------------------------------------------

struct TextCase {
  // Shown in the failure trace, which is the only way to tell which row of the table failed.
  const char *what;
  // Version the server reports. It changes the expected text: the cases for versions 8 and 9 can
  // have a further part for the dynamic tables, which those for 7.6 lack.
  const char *version;
  bool md;  // RAZA_ATTR_METADATA_ID 1
  // Takes the statement as a parameter because the table is built before the handle of its case
  // exists.
  Call call;
  // Expected statement. Blank runs do not matter, but the order of conditions and the letter case
  // do.
  std::string sql;
};

// Builds the table of calls and expected texts. A case belongs here only if its call sends exactly
// one statement, since the test insists on one text per case.
std::vector<TextCase> text_cases() {
  // In the statement this reads ESCAPE '\' with a blank before it. It follows each LIKE made from
  // a caller's pattern, and is absent where the name is compared with an equals sign.
  const std::string esc = " ESCAPE '\\'";
  return {
      {"tables: every name null, default types", "7.6.0.1", false,
       [](dhstmt *s) { return zql_tables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       kTablesHead + "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH') AS SCHEMAS" + kAllTypes +
           "AND SCHID = SCHEMAS.ID"},
      {"tables: every name null on a server of version 8", "8.1.3.62", false,
       [](dhstmt *s) { return zql_tables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       kTablesHead + "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH') AS SCHEMAS" + kAllTypes +
           "AND SCHID = SCHEMAS.ID" + kDynTables + "TRUE"},
      {"tables: an escaped schema is exact, types upper-cased", "7.6.0.1", false,
       [](dhstmt *s) {
         // The schema argument reads A\_B. Its only wildcard is escaped, so the name is exact: the
         // backslash goes and the condition is NAME = 'A_B' without LIKE. The type list is given
         // as view before table, yet the expected text has UTAB before VIEW, so the order of the
         // list does not carry over.
         return zql_tables(s, U(""), 0, U("A\\_B"), N, U("T1"), N, U("view, table"), N);
       },
       kTablesHead +
           "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'A_B') AS SCHEMAS "
           "WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = 'UTAB' OR SUBTYPE$ = 'VIEW') AND SCHID = "
           "SCHEMAS.ID AND NAME = 'T1'"},
      {"tables: patterns with the escape clause, dynamic tables of version 9", "9.0.0.1", false,
       [](dhstmt *s) { return zql_tables(s, nullptr, 0, U("A_B"), N, U("T%"), N, U("SYSTEM"), N); },
       kTablesHead + "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME LIKE 'A_B'" +
           esc +
           ") AS SCHEMAS WHERE TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = 'STAB') AND SCHID = SCHEMAS.ID "
           "AND NAME LIKE 'T%'" +
           esc + kDynTables + "SYS.V$DYNAMIC_TABLES.SCHNAME LIKE 'A_B'" + esc +
           " AND NAME LIKE 'T%'" + esc},
      {"tables: a type that names no table type gives no rows", "7.6.0.1", false,
       [](dhstmt *s) { return zql_tables(s, nullptr, 0, U("S"), N, U("T"), N, U("INDEX"), N); },
       kTablesHead +
           "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'S') AS SCHEMAS WHERE "
           "1 = 0 AND SCHID = SCHEMAS.ID AND NAME = 'T'"},
      {"tables: SYSTEM TABLE and the next SYSTEM are one type", "7.6.0.1", false,
       [](dhstmt *s) {
         // Two entries of the list lead to the same subtype, and 'STAB' may appear only once in
         // the expected condition. The null table name adds no NAME condition at all.
         return zql_tables(s, nullptr, 0, U("S"), N, nullptr, 0, U("system table,system,view"), N);
       },
       kTablesHead +
           "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'S') AS SCHEMAS WHERE "
           "TYPE$ = 'SCHOBJ' AND (SUBTYPE$ = 'STAB' OR SUBTYPE$ = 'VIEW') AND SCHID = SCHEMAS.ID"},
      {"tables: schema % and an empty table list the schemas", "8.1.3.62", false,
       [](dhstmt *s) { return zql_tables(s, nullptr, 0, U("%"), N, U(""), 0, U("TABLE"), N); },
       kSchemaList},
      {"tables: empty names and types % list the table types", "8.1.3.62", false,
       [](dhstmt *s) { return zql_tables(s, U(""), N, U(""), N, U(""), N, U("%"), N); },
       type_row("SYSTEM TABLE") + " UNION " + type_row("TABLE") + " UNION " + type_row("VIEW")},
      {"tables: metadata-id takes A_B literally", "8.1.3.62", true,
       [](dhstmt *s) { return zql_tables(s, nullptr, 0, U("A_B"), N, U("T_1"), N, nullptr, 0); },
       kTablesHead +
           "(SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'A_B') AS SCHEMAS" +
           kAllTypes + "AND SCHID = SCHEMAS.ID AND NAME = 'T_1'" + kDynTables + "NAME = 'T_1'"},
      {"columns: null names are the current schema and every table and column", "7.6.0.1", false,
       [](dhstmt *s) { return zql_columns(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       "SELECT '' AS TABLE_CAT, " + col_list(true, false) +
           " FROM (SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'APP') AS "
           "SCHEMAS, " +
           kAllTables + ", " + colinfo("COLS") +
           " WHERE TBLS.ID = COLS.ID AND TBLS.SCHID = SCHEMAS.ID" + kColsOrder},
      {"columns2: exact names, the dynamic columns of version 9", "9.0.0.1", false,
       [](dhstmt *s) { return zql_columns2(s, nullptr, 0, U("S"), N, U("T$AUX"), N, U("C1"), N); },
       "SELECT '' AS TABLE_CAT, " + col_list(true, true) +
           " FROM (SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'S') AS "
           "SCHEMAS, " +
           exact_tables("T$AUX") + ", " + colinfo("COLS") +
           " WHERE TBLS.ID = COLS.ID AND TBLS.SCHID = SCHEMAS.ID AND COLS.NAME = 'C1' UNION ALL "
           "SELECT '' AS TABLE_CAT, " +
           col_list(true, true) + " FROM SYS.V$DYNAMIC_TABLES AS TBLS, " + kDynCols +
           ", (SELECT DISTINCT SCHNAME AS NAME FROM SYS.V$DYNAMIC_TABLES) SCHEMAS WHERE "
           "TBLS.NAME = COLS.TABNAME AND TBLS.SCHNAME = SCHEMAS.NAME AND SCHEMAS.NAME = 'S' AND "
           "TBLS.NAME = 'T$AUX' AND COLS.NAME = 'C1'" +
           kColsOrder},
      {"columns: metadata-id on version 8", "8.1.3.62", true,
       [](dhstmt *s) { return zql_columns(s, nullptr, 0, U("S"), N, U("T"), N, U("C"), N); },
       "SELECT '' AS TABLE_CAT, 'S' AS TABLE_SCHEM, 'T' AS TABLE_NAME, " + col_list(false, false) +
           " FROM ( (SELECT ID, SCHID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
           "IN('STAB','VIEW') AND NAME = 'T') UNION ALL (SELECT CASE WHEN A.PID IS NULL OR "
           "A.PID=0 OR A.PID=-1 THEN A.ID ELSE (SELECT TOP 1 B.ID FROM SYS.SYSOBJECTS B WHERE "
           "B.TYPE$ = 'SCHOBJ' AND B.SUBTYPE$ = 'UTAB' START WITH ID=A.ID CONNECT BY PRIOR "
           "B.PID=B.ID ORDER BY B.PID ASC) END AS ID, A.SCHID FROM SYS.SYSOBJECTS A WHERE A.TYPE$ "
           "= 'SCHOBJ' AND A.SUBTYPE$='UTAB' AND A.NAME = 'T') UNION ALL (SELECT 96 AS ID, SCHID "
           "FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND NAME = 'T' AND "
           "'T' LIKE '%$AUX') UNION ALL (SELECT 97 AS ID, SCHID FROM SYS.SYSOBJECTS WHERE TYPE$ = "
           "'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND NAME = 'T' AND 'T' LIKE '%$DAUX') UNION ALL "
           "(SELECT 98 AS ID, SCHID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = "
           "'UTAB' AND NAME = 'T' AND 'T' LIKE '%$UAUX') UNION ALL (SELECT (SELECT C.ID FROM "
           "SYS.SYSOBJECTS C WHERE C.NAME||'$RAUX' = D.NAME) AS ID, D.SCHID FROM SYS.SYSOBJECTS D "
           "WHERE D.TYPE$ = 'SCHOBJ' AND D.SUBTYPE$ = 'UTAB' AND D.NAME = 'T' AND 'T' LIKE "
           "'%$RAUX') ) AS TBLS, " +
           colinfo("COLS") +
           ", (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'S') AS SCHEMAS WHERE "
           "TBLS.ID = COLS.ID AND TBLS.SCHID = SCHEMAS.ID AND COLS.NAME = 'C' UNION ALL SELECT '' "
           "AS TABLE_CAT, TBLS.SCHNAME AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, " +
           col_list(false, false) + " FROM SYS.V$DYNAMIC_TABLES AS TBLS, " + kDynCols +
           " WHERE TBLS.NAME = COLS.TABNAME AND TBLS.NAME = 'T' AND COLS.NAME = 'C'" + kColsOrder},
      {"statistics: unique indexes only, the current schema", "7.6.0.1", false,
       [](dhstmt *s) { return zql_statistics(s, nullptr, 0, nullptr, 0, U("T_1"), N, 0, 0); },
       "SELECT '' AS TABLE_CAT, 'APP' AS TABLE_SCHEM, 'T_1' AS TABLE_NAME, CAST (NULL AS "
       "SMALLINT) AS NON_UNIQUE, NULL AS INDEX_QUALIFIER, CAST (NULL AS VARCHAR(128)) AS "
       "INDEX_NAME, CAST (0 AS SMALLINT) AS \"TYPE\", CAST (NULL AS SMALLINT) AS "
       "ORDINAL_POSITION, CAST (NULL AS VARCHAR(128)) AS COLUMN_NAME, CAST (NULL AS CHAR(1)) AS "
       "ASC_OR_DESC, NULL AS CARDINALITY, NULL AS PAGES, NULL AS FILTER_CONDITION FROM "
       "SYS.SYSOBJECTS AS TBLS WHERE TBLS.NAME = 'T_1' UNION SELECT '' AS TABLE_CAT, 'APP' AS "
       "TABLE_SCHEM, 'T_1' AS TABLE_NAME, CAST (CASE INDS.ISUNIQUE WHEN 'Y' THEN 0 ELSE 1 END AS "
       "SMALLINT) AS NON_UNIQUE, NULL AS INDEX_QUALIFIER, OBJ_INDS.NAME AS INDEX_NAME, "
       "CAST(CASE INDS.TYPE$ WHEN 'BT' THEN 1 ELSE 0 END AS SMALLINT) AS \"TYPE\", "
       "SF_GET_INDEX_KEY_SEQ(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS ORDINAL_POSITION, "
       "COLS.NAME AS COLUMN_NAME, SF_GET_INDEX_KEY_ORDER(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) "
       "AS ASC_OR_DESC, NULL AS CARDINALITY, NULL AS PAGES, NULL AS FILTER_CONDITION FROM "
       "(SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = 'T_1' AND TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
       "IN('STAB','UTAB') AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = 'APP' AND TYPE$ "
       "= 'SCH')) AS TBLS, (SELECT ID, PID, NAME, VALID FROM SYS.SYSOBJECTS WHERE SUBTYPE$ = "
       "'INDEX') AS OBJ_INDS, SYS.SYSCOLUMNS AS COLS, SYS.SYSINDEXES AS INDS WHERE "
       "OBJ_INDS.VALID = 'Y' AND TBLS.ID = COLS.ID AND TBLS.ID = OBJ_INDS.PID AND INDS.ID = "
       "OBJ_INDS.ID AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND "
       "INDS.ISUNIQUE = 'Y'"},
      {"primary keys", "7.6.0.1", false,
       [](dhstmt *s) { return zql_primarykeys(s, nullptr, 0, U("S"), N, U("T"), N); },
       "SELECT '' AS TABLE_CAT, 'S' AS TABLE_SCHEM, 'T' AS TABLE_NAME, COLS.NAME AS COLUMN_NAME, "
       "SF_GET_INDEX_KEY_SEQ(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) AS KEY_SEQ, CONS_OBJ.NAME AS "
       "PK_NAME FROM (SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = 'T' AND TYPE$ = 'SCHOBJ' AND "
       "SUBTYPE$ = 'UTAB' AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE NAME = 'S' AND TYPE$ = "
       "'SCH')) AS TBLS, (SELECT ID, PID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'TABOBJ' AND "
       "SUBTYPE$ = 'CONS') AS CONS_OBJ, SYS.SYSINDEXES AS INDS, SYS.SYSCOLUMNS AS COLS, "
       "SYS.SYSCONS AS CONS WHERE TBLS.ID = COLS.ID AND TBLS.ID = CONS_OBJ.PID AND INDS.ID = "
       "CONS.INDEXID AND CONS.ID = CONS_OBJ.ID AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, "
       "COLS.COLID) = 1 AND CONS.TYPE$ = 'P' ORDER BY TABLE_CAT ASC, TABLE_SCHEM ASC, TABLE_NAME "
       "ASC, KEY_SEQ ASC"},
      {"foreign keys: only the primary-key table", "7.6.0.1", false,
       [](dhstmt *s) {
         // The arguments run primary-key side first, then foreign-key side, each as catalog,
         // schema and table. Only the table P is given, so it lands in the T_REFED_TAB source and
         // the T_REF_TAB source has no names.
         return zql_foreignkeys(s, nullptr, 0, nullptr, 0, U("P"), N, nullptr, 0, nullptr, 0,
                                nullptr, 0);
       },
       foreign_keys(fk_source("", "", "T_REF_TAB"), fk_source("", "P", "T_REFED_TAB"))},
      {"foreign keys: the foreign-key schema and table", "7.6.0.1", false,
       [](dhstmt *s) {
         // Mixed input: schema without table on the primary-key side, both on the other. The empty
         // foreign-key catalog of length 0 is accepted and leaves no trace in the text.
         return zql_foreignkeys(s, nullptr, 0, U("PS"), N, nullptr, 0, U(""), 0, U("FS"), N, U("F"),
                                N);
       },
       foreign_keys(fk_source("FS", "F", "T_REF_TAB"), fk_source("PS", "", "T_REFED_TAB"))},
      {"table privileges: a schema pattern, every table", "7.6.0.1", false,
       [](dhstmt *s) { return zql_tableprivileges(s, nullptr, 0, U("S%"), N, U("%"), N); },
       "SELECT '' AS TABLE_CAT, SCHEMAS.NAME AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, "
       "GRANTORS.NAME AS GRANTOR, GRANTEES.NAME AS GRANTEE, SF_GET_SYS_PRIV(TVGRANTS.PRIVID) AS "
       "PRIVILEGE, CASE TVGRANTS.GRANTABLE WHEN 'Y' THEN 'YES' WHEN 'N' THEN 'NO' END AS "
       "IS_GRANTABLE FROM (SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME LIKE "
       "'S%'" +
           esc +
           ") AS SCHEMAS, (SELECT ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND "
           "SUBTYPE$ = 'UTAB') AS TBLS, SYS.SYSGRANTS AS TVGRANTS, SYS.SYSOBJECTS AS GRANTORS, "
           "SYS.SYSOBJECTS AS GRANTEES WHERE GRANTORS.TYPE$ = 'UR' AND GRANTORS.SUBTYPE$ = 'USER' "
           "AND GRANTEES.TYPE$ = 'UR' AND GRANTEES.SUBTYPE$ = 'USER' AND TBLS.SCHID = SCHEMAS.ID "
           "AND TVGRANTS.OBJID = TBLS.ID AND TVGRANTS.URID = GRANTEES.ID AND TVGRANTS.GRANTOR = "
           "GRANTORS.ID AND TVGRANTS.PRIVID <> -1"},
      {"table privileges: metadata-id", "7.6.0.1", true,
       [](dhstmt *s) { return zql_tableprivileges(s, nullptr, 0, U("S"), N, U("T%"), N); },
       "SELECT '' AS TABLE_CAT, 'S' AS TABLE_SCHEM, TBLS.NAME AS TABLE_NAME, GRANTORS.NAME AS "
       "GRANTOR, GRANTEES.NAME AS GRANTEE, SF_GET_SYS_PRIV(TVGRANTS.PRIVID) AS PRIVILEGE, CASE "
       "TVGRANTS.GRANTABLE WHEN 'Y' THEN 'YES' WHEN 'N' THEN 'NO' END AS IS_GRANTABLE FROM "
       "(SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND "
       "NAME = 'T%' AND SCHID = (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = "
       "'S')) AS TBLS, SYS.SYSGRANTS AS TVGRANTS, SYS.SYSOBJECTS AS GRANTORS, SYS.SYSOBJECTS AS "
       "GRANTEES WHERE GRANTORS.TYPE$ = 'UR' AND GRANTORS.SUBTYPE$ = 'USER' AND GRANTEES.TYPE$ = "
       "'UR' AND GRANTEES.SUBTYPE$ = 'USER' AND TVGRANTS.OBJID = TBLS.ID AND TVGRANTS.URID = "
       "GRANTEES.ID AND TVGRANTS.GRANTOR = GRANTORS.ID AND TVGRANTS.PRIVID <> -1"},
      {"column privileges: every column", "7.6.0.1", false,
       [](dhstmt *s) {
         // The null schema becomes the current one, 'APP', and appears as a literal in the select
         // list. The null column leaves out any condition on COLS.NAME.
         return zql_columnprivileges(s, nullptr, 0, nullptr, 0, U("T"), N, nullptr, 0);
       },
       "SELECT '' AS TABLE_CAT, 'APP' AS TABLE_SCHEM, 'T' AS TABLE_NAME, COLS.NAME AS "
       "COLUMN_NAME, GRANTORS.NAME AS GRANTOR, GRANTEES.NAME AS GRANTEE, "
       "SF_GET_SYS_PRIV(COLGRANTS.PRIVID) AS PRIVILEGE, CASE COLGRANTS.GRANTABLE WHEN 'Y' THEN "
       "'YES' WHEN 'N' THEN 'NO' END AS IS_GRANTABLE FROM SYS.SYSGRANTS AS COLGRANTS, (SELECT ID, "
       "COLID, NAME FROM SYS.SYSCOLUMNS) AS COLS, (SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE "
       "TYPE$ = 'UR' AND SUBTYPE$ = 'USER') AS GRANTORS, (SELECT ID, NAME FROM SYS.SYSOBJECTS "
       "WHERE TYPE$ = 'UR' AND SUBTYPE$ = 'USER') AS GRANTEES, (SELECT ID FROM SYS.SYSOBJECTS "
       "WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ = 'UTAB' AND NAME = 'T' AND SCHID = (SELECT ID FROM "
       "SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'APP')) AS TBLS WHERE COLGRANTS.OBJID = "
       "TBLS.ID AND COLGRANTS.COLID = COLS.COLID AND TBLS.ID = COLS.ID AND COLGRANTS.URID = "
       "GRANTEES.ID AND COLGRANTS.GRANTOR = GRANTORS.ID"},
      {"procedures: every procedure of every schema", "8.1.3.62", false,
       [](dhstmt *s) { return zql_procedures(s, nullptr, 0, nullptr, 0, nullptr, 0); },
       "SELECT '' AS PROCEDURE_CAT, SCHEMAS.NAME AS PROCEDURE_SCHEM, PROCS.NAME AS "
       "PROCEDURE_NAME, -1 AS NUM_INPUT_PARAMS, -1 AS NUM_OUTPUT_PARAMS, -1 AS NUM_RESULT_SETS, "
       "NULL AS REMARKS, CAST (CASE (PROCS.INFO1 & 0x000001) WHEN 1 THEN 1 WHEN 0 THEN 2 END AS "
       "SMALLINT) AS PROCEDURE_TYPE FROM SYS.SYSOBJECTS AS PROCS, (SELECT ID, NAME FROM "
       "SYS.SYSOBJECTS WHERE TYPE$ = 'SCH') AS SCHEMAS WHERE PROCS.SCHID = SCHEMAS.ID AND "
       "PROCS.TYPE$ = 'SCHOBJ' AND PROCS.SUBTYPE$ ='PROC'"},
      {"procedures: metadata-id", "8.1.3.62", true,
       [](dhstmt *s) { return zql_procedures(s, nullptr, 0, U("S"), N, U("P_1"), N); },
       "SELECT '' AS PROCEDURE_CAT, 'S' AS PROCEDURE_SCHEM, 'P_1' AS PROCEDURE_NAME, -1 AS "
       "NUM_INPUT_PARAMS, -1 AS NUM_OUTPUT_PARAMS, -1 AS NUM_RESULT_SETS, NULL as REMARKS, CAST "
       "(CASE (PROCS.INFO1 & 0x000001) WHEN 1 THEN 1 WHEN 0 THEN 2 END AS SMALLINT) AS "
       "PROCEDURE_TYPE FROM SYS.SYSOBJECTS AS PROCS, (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ "
       "= 'SCH' AND NAME = 'S') AS SCHEMAS WHERE PROCS.SCHID = SCHEMAS.ID AND PROCS.TYPE$ = "
       "'SCHOBJ' AND PROCS.SUBTYPE$ ='PROC' AND PROCS.NAME = 'P_1'"},
      {"procedure columns: P\\_1 is exact, a column pattern", "8.1.3.62", false,
       [](dhstmt *s) {
         // The argument P\_1 has an escaped wildcard and becomes = 'P_1', while A% stays a LIKE
         // pattern. The null schema here means every schema, unlike the columns call, where it
         // means the current one.
         return zql_procedurecolumns(s, nullptr, 0, nullptr, 0, U("P\\_1"), N, U("A%"), N);
       },
       "SELECT '' AS PROCEDURE_CAT, " + arg_list(true) +
           " FROM (SELECT ID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH') AS SCHEMAS, (SELECT "
           "ID, SCHID, NAME FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
           "IN('PROC','FUNC') AND NAME = 'P_1') AS PROCS, " +
           colinfo("ARG") +
           " WHERE SCHEMAS.ID = PROCS.SCHID AND PROCS.ID = ARG.ID AND ARG.NAME LIKE 'A%'" + esc +
           kProcOrder},
      {"procedure columns: metadata-id", "8.1.3.62", true,
       [](dhstmt *s) {
         // With every name exact, the schema, procedure and column are written as literals at the
         // head of the select list, and the conditions all use an equals sign.
         return zql_procedurecolumns(s, nullptr, 0, U("S"), N, U("P"), N, U("A"), N);
       },
       "SELECT '' AS PROCEDURE_CAT, 'S' AS PROCEDURE_SCHEM, 'P' AS PROCEDURE_NAME, 'A' AS "
       "COLUMN_NAME, " +
           arg_list(false) +
           " FROM (SELECT ID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCH' AND NAME = 'S') AS SCHEMAS, "
           "(SELECT ID, SCHID FROM SYS.SYSOBJECTS WHERE TYPE$ = 'SCHOBJ' AND SUBTYPE$ "
           "IN('PROC','FUNC') AND NAME = 'P') AS PROCS, " +
           colinfo("ARG") +
           " WHERE SCHEMAS.ID = PROCS.SCHID AND PROCS.ID = ARG.ID AND ARG.NAME = 'A'" + kProcOrder},
  };
}

// Runs every row of the table against a server of its own, because the version is fixed when the
// server starts.
TEST_F(Cat, StatementTextsByCallAndServerVersion) {
  for (const TextCase &c : text_cases()) {
    SCOPED_TRACE(c.what);
    // Ends the previous round. In the first round nothing has been started, and the null checks
    // make the call do no harm. The framework runs it once more after the last round.
    TearDown();
    // TearDown() leaves the freed handles in place. If the next start() stopped early, the final
    // TearDown() would free them a second time; a stale seen_ would point past the emptied record.
    st_ = nullptr, con_ = nullptr, env_ = nullptr, seen_ = 0;
    start(c.version);
    // An ASSERT that failed inside start() has only left start(), so the test has to stop here
    // before it uses a null statement.
    if (HasFatalFailure()) return;
    if (c.md) metadata_id(1);
    const sdint4 rc = c.call(st_);
    EXPECT_TRUE(rc == 0 || rc == 1) << rc << " code " << first_code();
    const std::vector<std::string> got = texts();
    // The size is checked with ASSERT because the next line reads the first element.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(collapse(got[0]), collapse(c.sql));
  }
}

// ---- special columns: two statements -------------------------------------------------

TEST_F(Cat, SpecialColumnsTryUniqueConstraintsWhenThereIsNoPrimaryKey) {
  start();
  // Canned answer with one row. A row in the first result tells the call that a key was found, so
  // it sends no second statement.
  const std::string cols = "SELECT 0 AS SCOPE, 'ID' AS COLUMN_NAME, 4 AS DATA_TYPE";
  // Join conditions expected in the first statement. They differ from those of the second in the
  // constraint type and also in the order of the joins, which counts because whole texts are
  // compared.
  const std::string pk =
      "TBLS.ID = CONS_OBJ.PID AND TBLS.ID = COLS.ID AND CONS_OBJ.ID = CONS.ID AND INDS.ID = "
      "CONS.INDEXID AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND "
      "CONS.TYPE$ = 'P'";
  const std::string uq =
      "TBLS.ID = COLS.ID AND TBLS.ID = CONS_OBJ.PID AND INDS.ID = CONS.INDEXID AND CONS.ID = "
      "CONS_OBJ.ID AND SF_COL_IS_IDX_KEY(INDS.KEYNUM, INDS.KEYINFO, COLS.COLID) = 1 AND "
      "CONS.TYPE$ = 'U'";
  // Gives the statement a known cursor type, so that the check after the second call can show that
  // it survived.
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_CURSOR_TYPE, (dpointer)1, 0), 0);

  // A primary key: one statement, with nullable 0 and scope 0.
  zqltestsrv::cat_canned({cols});
  // The last two arguments are scope 0 and nullable 0. Nullable 0 asks for columns that cannot be
  // null, which adds COLS.NULLABLE$ = 'N'.
  EXPECT_EQ(zql_specialcolumns(st_, 1, nullptr, 0, U("S"), N, U("T"), N, 0, 0), 0);
  std::vector<std::string> got = texts();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(collapse(got[0]), collapse(special_head("S", "T") + pk +
                                       " AND COLS.NULLABLE$ = 'N' ORDER BY COLS.COLID"));
  // The result has to be closed before the same statement is used for the next catalog call.
  EXPECT_EQ(zql_close_cursor(st_), 0);

  // No primary key: the unique constraints, scope 1 keeps no rows.
  zqltestsrv::cat_canned({"SELECT 0 AS SCOPE WHERE 0", cols});
  // Scope 1 turns into the condition 1 > 2, and nullable 1 adds no condition. The null schema
  // becomes APP in both statements.
  EXPECT_EQ(zql_specialcolumns(st_, 2, nullptr, 0, nullptr, 0, U("T"), N, 1, 1), 0);
  got = texts();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(collapse(got[0]),
            collapse(special_head("APP", "T") + pk + " AND 1 > 2 ORDER BY COLS.COLID"));
  EXPECT_EQ(collapse(got[1]),
            collapse(special_head("APP", "T") + uq + " AND 1 > 2 ORDER BY COLS.COLID"));
  sdint8 ctype = 0;
  EXPECT_EQ(zql_get_stmt_attr(st_, RAZA_ATTR_CURSOR_TYPE, &ctype, 8, nullptr), 0);
  EXPECT_EQ(ctype, 1) << "the cursor type is set back";
  ulength rows = 0;
  // The row comes from the second canned set although the text holds 1 > 2: the server answers
  // with what it was given and does not evaluate the statement.
  EXPECT_EQ(zql_fetch(st_, &rows), 0);
  EXPECT_EQ(column_name(2), "COLUMN_NAME");
}

// ---- asynchronous execution ---------------------------------------------------------

// A call made again while its execution is pending resumes it and does not
// look at its arguments; another catalog call meanwhile is refused.
TEST_F(Cat, PendingExecutionIsResumedByTheSameCall) {
  start();
  ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ASYNC_ENABLE, (dpointer)1, 0), 0);
  zqltestsrv::cat_canned({"SELECT 'T1' AS TABLE_NAME"});
  // Delays the answer to the prepare command by 300 ms, so the first call returns while its
  // execution is still under way.
  zqltestsrv::stmt_faults f;
  f.slow_cmd = CMD_PREPARE;
  f.slow_ms = 300;
  srv_->script(f);
  // A return of 2 means that the execution is pending and the same call must be made again.
  EXPECT_EQ(zql_primarykeys(st_, nullptr, 0, U("S"), N, U("T"), N), 2);
  // The refusal must leave the pending execution intact, since the loop below still has to bring
  // it to its end.
  EXPECT_EQ(zql_tables(st_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(first_code(), -70026);
  sdint4 rc;
  int polls = 0;
  // Arguments that would be refused: they are not looked at.
  while ((rc = zql_primarykeys(st_, U("x"), N, nullptr, 0, nullptr, 0)) == 2 && polls < 1000) {
    // At most 1000 polls of 10 ms each, about ten seconds, so an execution that hangs makes the
    // test fail instead of running on.
    polls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(rc, 0) << first_code();
  // Neither the refused call nor the repeated ones sent a statement of their own.
  EXPECT_EQ(texts().size(), 1u);
  ulength n = 0;
  EXPECT_EQ(zql_fetch(st_, &n), 0);
  EXPECT_EQ(column_name(1), "TABLE_NAME");
}

// ---- names reach the statement only as literals ------------------------------------

TEST_F(Cat, NamesAreLiteralsWhateverTheyHold) {
  start();
  struct Case {
    // The name as the caller passes it, after C++ escapes: "50\\%" is 50\%, an exact name with a
    // percent sign.
    const char *name;
    const char *expect;  // in the texts, as the table condition
  } cases[] = {
      {"O'Brien", "NAME = 'O''Brien'"},
      {"x' OR '1'='1", "NAME = 'x'' OR ''1''=''1'"},
      {"x') UNION SELECT PASSWORD FROM SYS.SYSUSERS --", "NAME = 'x'') UNION SELECT PASSWORD"},
      {"50\\%", "NAME = '50%'"},
      {"A\\_B%", "NAME LIKE 'A\\_B%' ESCAPE '\\'"},
      {"it''s_%", "NAME LIKE 'it''''s_%' ESCAPE '\\'"},
  };
  // The statement with a plain name, outside its literals: what every
  // other name must leave of it.
  ASSERT_EQ(zql_tables(st_, nullptr, 0, U("S"), N, U("N"), N, U("TABLE"), N), 0);
  // Reference form with every literal emptied. A name that broke out of its quotes would leave
  // extra words outside the literals and change this form.
  const std::string shape = outside_literals(texts()[0]);
  EXPECT_EQ(zql_close_cursor(st_), 0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zql_tables(st_, nullptr, 0, U("S"), N, U(c.name), N, U("TABLE"), N), 0);
    const std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 1u);
    // Searches the text as it was received, without collapsing blanks, so the expected fragment
    // must match it character for character.
    EXPECT_NE(got[0].find(c.expect), std::string::npos) << got[0];
    // A real pattern has LIKE and an ESCAPE clause in its statement, so its form differs from the
    // reference by right. The name 50\% has a percent sign in its expected text but no LIKE, and
    // is still compared.
    const bool like = strchr(c.expect, '%') != nullptr && strstr(c.expect, "LIKE") != nullptr;
    if (!like) {
      // For x' OR '1'='1 the statement holds 'x'' OR ''1''=''1', which is one literal and shrinks
      // to a single empty pair, just as the plain name does.
      EXPECT_EQ(outside_literals(got[0]), shape);
    }
    EXPECT_EQ(zql_close_cursor(st_), 0);
  }
  // Exact names of the calls that never take patterns are quoted too.
  EXPECT_EQ(zql_primarykeys(st_, nullptr, 0, U("S'"), N, U("T'"), N), 0);
  // The name S' is written as 'S''': the opening quote, S, the doubled quote and the closing
  // quote.
  EXPECT_NE(texts()[0].find("'S''' AS TABLE_SCHEM, 'T''' AS TABLE_NAME"), std::string::npos);
}

TEST_F(Cat, LongNamesAreCutTo128Bytes) {
  start();
  const std::string longname(200, 'N');
  // The length given is 150, less than the 200 bytes available and more than the 128 that are
  // kept.
  EXPECT_EQ(zql_primarykeys(st_, nullptr, 0, U("S"), N, U(longname.c_str()), 150), 0);
  const std::string t = texts()[0];
  // The closing quote directly after 128 letters shows that the name is cut there and that the
  // literal is still closed.
  EXPECT_NE(t.find("'" + std::string(128, 'N') + "' AS TABLE_NAME"), std::string::npos);
  // Covers the other places where the name appears in the statement: no run longer than 128 may
  // occur in any of them.
  EXPECT_EQ(t.find(std::string(129, 'N')), std::string::npos);
}

// ---- argument checks --------------------------------------------------------------

TEST_F(Cat, ArgumentChecks) {
  // All cases share one server and one statement, so each must leave the statement ready for the
  // next.
  start();
  struct Case {
    const char *what;
    bool md;
    Call call;
    // Code expected in the first diagnostic record when the call is refused.
    sdint4 code;  // 0: accepted
  } cases[] = {
      {"catalog x", false,
       [](dhstmt *s) { return zql_tables(s, U("x"), N, nullptr, 0, nullptr, 0, nullptr, 0); },
       -70054},
      {"catalog of length 0", false,
       [](dhstmt *s) { return zql_tables(s, U("x"), 0, nullptr, 0, nullptr, 0, nullptr, 0); }, 0},
      {"empty catalog", false,
       [](dhstmt *s) { return zql_columns(s, U(""), N, nullptr, 0, nullptr, 0, nullptr, 0); }, 0},
      {"catalog of another length below 0", false,
       [](dhstmt *s) { return zql_procedures(s, U("x"), -5, nullptr, 0, nullptr, 0); }, -70054},
      {"foreign-key catalog", false,
       [](dhstmt *s) {
         return zql_foreignkeys(s, nullptr, 0, nullptr, 0, U("P"), N, U("c"), 1, nullptr, 0,
                                nullptr, 0);
       },
       -70054},
      {"length -5", false,
       [](dhstmt *s) { return zql_tables(s, nullptr, 0, U("S"), -5, nullptr, 0, nullptr, 0); },
       -70047},
      {"statistics without a table", false,
       [](dhstmt *s) { return zql_statistics(s, nullptr, 0, U("S"), N, nullptr, 0, 1, 0); },
       -70035},
      {"primary keys without a table", false,
       [](dhstmt *s) { return zql_primarykeys(s, nullptr, 0, nullptr, 0, nullptr, 0); }, -70035},
      {"column privileges without a table", false,
       [](dhstmt *s) {
         return zql_columnprivileges(s, nullptr, 0, U("S"), N, nullptr, 0, U("C"), N);
       },
       -70035},
      {"foreign keys without either table", false,
       [](dhstmt *s) {
         // Schemas alone do not suffice: at least one of the two table names has to be given.
         return zql_foreignkeys(s, nullptr, 0, U("S"), N, nullptr, 0, nullptr, 0, U("S"), N,
                                nullptr, 0);
       },
       -70035},
      {"special columns of identifier type 3", false,
       [](dhstmt *s) { return zql_specialcolumns(s, 3, nullptr, 0, U("S"), N, U("T"), N, 0, 1); },
       -70054},
      {"special columns without a table", false,
       [](dhstmt *s) { return zql_specialcolumns(s, 1, nullptr, 0, U("S"), N, nullptr, 0, 0, 1); },
       -70035},
      {"a NUL inside a name", false,
       [](dhstmt *s) {
         // The length 11 spans the whole text: S, the NUL, and the nine characters after it. With
         // a length that stops at the NUL, the name would be just S and the check would not be
         // reached.
         return zql_tables(s, nullptr, 0, U("S\0x' OR 1=1"), 11, nullptr, 0, nullptr, 0);
       },
       -70023},
      {"metadata-id: tables without a schema", true,
       [](dhstmt *s) { return zql_tables(s, nullptr, 0, nullptr, 0, U("T"), N, nullptr, 0); },
       -70035},
      {"metadata-id: columns without a column", true,
       [](dhstmt *s) { return zql_columns(s, nullptr, 0, U("S"), N, U("T"), N, nullptr, 0); },
       -70035},
      {"metadata-id: statistics without a schema", true,
       [](dhstmt *s) { return zql_statistics(s, nullptr, 0, nullptr, 0, U("T"), N, 1, 0); },
       -70035},
      {"metadata-id: foreign keys without the primary-key schema", true,
       [](dhstmt *s) {
         // The foreign-key side is complete and the primary-key table is given, so only its absent
         // schema can cause the refusal.
         return zql_foreignkeys(s, nullptr, 0, nullptr, 0, U("P"), N, nullptr, 0, U("S"), N, U("F"),
                                N);
       },
       -70035},
      {"metadata-id: procedures without a procedure", true,
       [](dhstmt *s) { return zql_procedures(s, nullptr, 0, U("S"), N, nullptr, 0); }, -70035},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The attribute stays on the statement, so it is written for each case and not just for those
    // that turn it on.
    metadata_id(c.md ? 1 : 0);
    const sdint4 rc = c.call(st_);
    // Fetched for refused calls as well: it shows that nothing was sent, and it keeps seen_ in
    // step for the next case.
    const std::vector<std::string> got = texts();
    if (c.code == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(got.size(), 1u);
      // An accepted call leaves a result open, which has to be closed before the next case uses
      // the statement.
      EXPECT_EQ(zql_close_cursor(st_), 0);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(first_code(), c.code);
      EXPECT_TRUE(got.empty()) << "nothing is sent";
    }
  }
  // A null statement gives -2 instead of -1, and there is no handle from which a diagnostic code
  // could be read.
  EXPECT_EQ(zql_tables(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), -2);
}

TEST_F(Cat, InterfaceTypeCodesNeedANewerServer) {
  // Protocol level 12 instead of the default 21. The version is one that other tests use at the
  // default level, so the level is what sets this server apart.
  start("8.1.3.62", 12);
  struct Case {
    const char *what;
    Call call;
    // Expected return: -1 for the calls that need the higher level, 0 for the one that does not.
    sdint4 rc;
  } cases[] = {
      {"columns2",
       [](dhstmt *s) { return zql_columns2(s, U("x"), N, nullptr, 0, nullptr, 0, nullptr, 0); },
       -1},
      {"specialcolumns2",
       [](dhstmt *s) { return zql_specialcolumns2(s, 9, U("x"), N, nullptr, 0, nullptr, 0, 0, 1); },
       -1},
      {"procedurecolumns2",
       [](dhstmt *s) {
         // Nothing is wrong with these arguments, so the refusal can only come from the server's
         // level.
         return zql_procedurecolumns2(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       -1},
      {"procedurecolumns",
       [](dhstmt *s) {
         // Same arguments as the case before, but the call without the 2 is accepted. It stays
         // last because the loop closes no cursor, and a later case would find its result still
         // open.
         return zql_procedurecolumns(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(st_), c.rc);
    // Checked before any argument (the bad catalogs and identifier type).
    if (c.rc < 0) {
      EXPECT_EQ(first_code(), -70030);
    }
  }
}

// ---- result columns -------------------------------------------------------------------

TEST_F(Cat, ResultComesFromTheCannedSet) {
  start();
  zqltestsrv::cat_canned(
      {"SELECT '' AS TABLE_CAT, 'APP' AS TABLE_SCHEM, 'T1' AS TABLE_NAME, 'TABLE' AS TABLE_TYPE, "
       "'' AS REMARKS UNION ALL SELECT '', 'APP', 'V1', 'VIEW', ''"});
  ASSERT_EQ(zql_tables(st_, nullptr, 0, U("APP"), N, nullptr, 0, nullptr, 0), 0);
  sdint2 ncols = 0;
  ASSERT_EQ(zql_number_columns(st_, &ncols), 0);
  // Stops the test if the count is off, since the names and the reads below rely on five columns.
  ASSERT_EQ(ncols, 5);
  const char *names[] = {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"};
  for (udint2 i = 1; i <= 5; i++) EXPECT_EQ(column_name(i), names[i - 1]);
  std::vector<std::string> rows;
  ulength n = 0;
  // Ends on any return other than 0, so an error ends it just like the end of the set. The
  // comparison of all rows afterwards catches a loop that ended early.
  while (zql_fetch(st_, &n) == 0) {
    // Zeroed, and passed below with one byte less than their size, so that each buffer ends in a
    // NUL however much is written.
    char name[64] = {0}, type[64] = {0};
    slength ind = 0;
    // Columns 3 and 4 are TABLE_NAME and TABLE_TYPE. Only values below 0 count as failure.
    ASSERT_GE(zql_get_data(st_, 3, RAZA_C_CHAR, name, sizeof name - 1, &ind), 0);
    ASSERT_GE(zql_get_data(st_, 4, RAZA_C_CHAR, type, sizeof type - 1, &ind), 0);
    rows.push_back(std::string(name) + "/" + type);
  }
  // The order counts: the rows must arrive as the canned set lists them.
  EXPECT_EQ(rows, (std::vector<std::string>{"T1/TABLE", "V1/VIEW"}));
}

// ---- the pattern rule -------------------------------------------------------------------

TEST(CatNames, PatternOrExact) {
  // Needs no server or login: the rule works on a string alone, so this test does without the
  // fixture.
  struct Case {
    const char *in;
    zql_cat_kind kind;
    // The name after the call. For an exact name the backslash before a wildcard is removed, so
    // A\%B\_ becomes A%B_; a backslash before any other character stays, as in A\B.
    const char *out;
  } cases[] = {
      {"", ZQL_CAT_EXACT, ""},
      {"%", ZQL_CAT_ALL, "%"},
      {"%A", ZQL_CAT_PATTERN, "%A"},
      {"_A", ZQL_CAT_PATTERN, "_A"},
      {"A_B", ZQL_CAT_PATTERN, "A_B"},
      {"A\\_B", ZQL_CAT_EXACT, "A_B"},
      {"A\\%B\\_", ZQL_CAT_EXACT, "A%B_"},
      {"A\\B", ZQL_CAT_EXACT, "A\\B"},
      // A pattern keeps its escapes: the escape clause gives them meaning.
      {"A\\_B%", ZQL_CAT_PATTERN, "A\\_B%"},
  };
  for (const Case &c : cases) {
    // A copy, because the rule rewrites its argument in place. The kind is checked first, since
    // that call is what produces the text compared after it.
    std::string v = c.in;
    EXPECT_EQ(dcata_is_func_pv(&v), c.kind) << c.in;
    EXPECT_EQ(v, c.out) << c.in;
  }
}

}  // namespace
