// Catalog calls: each checks its names, builds one SELECT over the server's
// system tables and runs it on the caller's statement through the direct
// execution of the interface's own statements (pinned to the primary, no
// result-set cache). The application fetches the rows as any query's.
// Names reach the statement only as quoted literals with every single
// quote doubled, so no name can change the statement. See docs/catalog.md.
#pragma once

#include <string>

#include "base/kx_base.h"
#include "zql/src/zql_handles.h"

// The text after every LIKE pattern of the catalog statements.
extern const char g_escape_clause[];

// How a name is compared.
enum zql_cat_kind { ZQL_CAT_EXACT, ZQL_CAT_PATTERN, ZQL_CAT_ALL };

// Whether a name is a pattern: a first byte "%" or "_", or a later one not
// preceded by a backslash. An exact name loses the backslashes of its
// escaped "%" and "_" (it is compared with "="); a pattern keeps them, as
// the escape clause after its LIKE gives them their meaning. "%" alone is
// ZQL_CAT_ALL (no condition).
zql_cat_kind dcata_is_func_pv(std::string *name);
// A name as a literal's contents: every single quote doubled.
std::string zql_cat_lit(const std::string &name);

ZQL_C_BEGIN

// zql_types 0: the standard type codes; 1: the interface's own (refused by
// servers of protocol level 12 or lower).
sdint4 zql_tables_inner(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                        sdint2 sch_len, const udbyte *tab, sdint2 tab_len, const udbyte *types,
                        sdint2 types_len);
sdint4 zql_columns_inner(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                         sdint2 sch_len, const udbyte *tab, sdint2 tab_len, const udbyte *col,
                         sdint2 col_len, sdint4 zql_types);
sdint4 zql_statistics_inner(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                            sdint2 sch_len, const udbyte *tab, sdint2 tab_len, udint2 unique,
                            udint2 reserved);
sdint4 zql_specialcolumns_inner(dhstmt *stmt, udint2 id_type, const udbyte *cat, sdint2 cat_len,
                                const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                sdint2 tab_len, udint2 scope, udint2 nullable, sdint4 zql_types);
sdint4 zql_primarykeys_inner(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                             sdint2 sch_len, const udbyte *tab, sdint2 tab_len);
sdint4 zql_foreignkeys_inner(dhstmt *stmt, const udbyte *pk_cat, sdint2 pk_cat_len,
                             const udbyte *pk_sch, sdint2 pk_sch_len, const udbyte *pk_tab,
                             sdint2 pk_tab_len, const udbyte *fk_cat, sdint2 fk_cat_len,
                             const udbyte *fk_sch, sdint2 fk_sch_len, const udbyte *fk_tab,
                             sdint2 fk_tab_len);
sdint4 zql_tableprivileges_inner(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                                 sdint2 sch_len, const udbyte *tab, sdint2 tab_len);
sdint4 zql_columnprivileges_inner(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                  const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                  sdint2 tab_len, const udbyte *col, sdint2 col_len);
sdint4 zql_procedures_inner(dhstmt *stmt, const udbyte *cat, sdint2 cat_len, const udbyte *sch,
                            sdint2 sch_len, const udbyte *proc, sdint2 proc_len);
sdint4 zql_procedurecolumns_inner(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                  const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                  sdint2 proc_len, const udbyte *col, sdint2 col_len,
                                  sdint4 zql_types);

ZQL_C_END
