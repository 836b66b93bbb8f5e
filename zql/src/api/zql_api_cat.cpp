// Exported catalog calls: each traces its arguments and runs its inner
// form of zql/src/cat/.
#include "base/kx_base.h"
#include "zql/src/api/zql_call.h"
#include "zql/src/cat/zql_cat.h"
#include "zql/src/zql_handles.h"

using namespace zql_api;

namespace {
// Names are shown as far as the call may read them.
arg t(const udbyte *p, sdint2 len) { return text("udbyte*", p, len, 128); }
// For the lengths, which are signed: a negative one is traced just as the caller passed it.
arg n(sdint2 v) { return num("sdint2", v); }
// For the unsigned options. Sent through n instead, 65535 would show up as -1.
arg u(udint2 v) { return num("udint2", v); }
}  // namespace

// The pattern for the exports below: the trace arguments follow the parameter order, with each
// text built from its pointer and its own length, and the inner form then gets the same values
// untouched. The types filter is a text with a length like the names, not a numeric code.
extern "C" ZQL_EXPORT DPRETURN zql_tables(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                          const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                          sdint2 tab_len, const udbyte *types, sdint2 types_len) {
  // This part of the expression is evaluated before run is entered, so the trace arguments
  // describe the call as it came in, before the inner form has done any work.
  return call("zql_tables", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len), n(cat_len),
              t(sch, sch_len), n(sch_len), t(tab, tab_len), n(tab_len), t(types, types_len),
              n(types_len))
      .run([&] {
        // The lambda captures the parameters by reference. It may be used only until this function
        // returns, so run must not keep it for later.
        return zql_tables_inner(stmt, cat, cat_len, sch, sch_len, tab, tab_len, types, types_len);
      });
}

// Shares zql_columns_inner with zql_columns2. The closing 0 selects this variant; it is fixed here
// and does not appear among the traced arguments, where the call's name tells the two apart.
extern "C" ZQL_EXPORT DPRETURN zql_columns(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                           const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                           sdint2 tab_len, const udbyte *col, sdint2 col_len) {
  return call("zql_columns", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len), n(cat_len),
              t(sch, sch_len), n(sch_len), t(tab, tab_len), n(tab_len), t(col, col_len), n(col_len))
      .run([&] {
        return zql_columns_inner(stmt, cat, cat_len, sch, sch_len, tab, tab_len, col, col_len, 0);
      });
}

// Same parameters as zql_columns, but the inner form gets 1 at the end. Functions with C linkage
// cannot be overloaded, so the variant needs an exported name of its own. A change to the
// parameter list or the trace of one belongs in the other too.
extern "C" ZQL_EXPORT DPRETURN zql_columns2(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                            const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                            sdint2 tab_len, const udbyte *col, sdint2 col_len) {
  return call("zql_columns2", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len), n(cat_len),
              t(sch, sch_len), n(sch_len), t(tab, tab_len), n(tab_len), t(col, col_len), n(col_len))
      .run([&] {
        return zql_columns_inner(stmt, cat, cat_len, sch, sch_len, tab, tab_len, col, col_len, 1);
      });
}

// There is no column name here; two unsigned options follow the table instead. Neither is checked
// at this level: unique and reserved go to the inner form as given, and judging their values is
// left to it.
extern "C" ZQL_EXPORT DPRETURN zql_statistics(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                              const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                              sdint2 tab_len, udint2 unique, udint2 reserved) {
  return call("zql_statistics", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len),
              n(cat_len), t(sch, sch_len), n(sch_len), t(tab, tab_len), n(tab_len), u(unique),
              u(reserved))
      .run([&] {
        return zql_statistics_inner(stmt, cat, cat_len, sch, sch_len, tab, tab_len, unique,
                                    reserved);
      });
}

// The identifier type stands before the names, and scope and nullable after them, in the trace as
// in the inner call. The three are of the same type, so the compiler would not notice if they were
// swapped. The closing 0 tells the inner form that the first variant was called.
extern "C" ZQL_EXPORT DPRETURN zql_specialcolumns(dhstmt *stmt, udint2 id_type, const udbyte *cat,
                                                  sdint2 cat_len, const udbyte *sch, sdint2 sch_len,
                                                  const udbyte *tab, sdint2 tab_len, udint2 scope,
                                                  udint2 nullable) {
  return call("zql_specialcolumns", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), u(id_type),
              t(cat, cat_len), n(cat_len), t(sch, sch_len), n(sch_len), t(tab, tab_len), n(tab_len),
              u(scope), u(nullable))
      .run([&] {
        return zql_specialcolumns_inner(stmt, id_type, cat, cat_len, sch, sch_len, tab, tab_len,
                                        scope, nullable, 0);
      });
}

// Differs from zql_specialcolumns in the traced name and in the 1 that ends the inner call. The
// caller cannot influence that flag except by choosing which export to call.
extern "C" ZQL_EXPORT DPRETURN zql_specialcolumns2(dhstmt *stmt, udint2 id_type, const udbyte *cat,
                                                   sdint2 cat_len, const udbyte *sch,
                                                   sdint2 sch_len, const udbyte *tab,
                                                   sdint2 tab_len, udint2 scope, udint2 nullable) {
  return call("zql_specialcolumns2", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), u(id_type),
              t(cat, cat_len), n(cat_len), t(sch, sch_len), n(sch_len), t(tab, tab_len), n(tab_len),
              u(scope), u(nullable))
      .run([&] {
        return zql_specialcolumns_inner(stmt, id_type, cat, cat_len, sch, sch_len, tab, tab_len,
                                        scope, nullable, 1);
      });
}

// Takes the three table names and nothing else: no column filter and no options, so the inner form
// gets only the statement and three pairs of pointer and length.
extern "C" ZQL_EXPORT DPRETURN zql_primarykeys(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                               const udbyte *sch, sdint2 sch_len, const udbyte *tab,
                                               sdint2 tab_len) {
  return call("zql_primarykeys", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len),
              n(cat_len), t(sch, sch_len), n(sch_len), t(tab, tab_len), n(tab_len))
      .run([&] { return zql_primarykeys_inner(stmt, cat, cat_len, sch, sch_len, tab, tab_len); });
}

// Two full table names, the primary key's first and the foreign key's second, each as catalog,
// schema and table. The twelve arguments alternate between two types, so exchanging the two sides
// would still compile; the order has to be kept by hand in the signature, the trace and the inner
// call.
extern "C" ZQL_EXPORT DPRETURN zql_foreignkeys(
    dhstmt *stmt, const udbyte *pk_cat, sdint2 pk_cat_len, const udbyte *pk_sch, sdint2 pk_sch_len,
    const udbyte *pk_tab, sdint2 pk_tab_len, const udbyte *fk_cat, sdint2 fk_cat_len,
    const udbyte *fk_sch, sdint2 fk_sch_len, const udbyte *fk_tab, sdint2 fk_tab_len) {
  return call("zql_foreignkeys", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(pk_cat, pk_cat_len),
              n(pk_cat_len), t(pk_sch, pk_sch_len), n(pk_sch_len), t(pk_tab, pk_tab_len),
              n(pk_tab_len), t(fk_cat, fk_cat_len), n(fk_cat_len), t(fk_sch, fk_sch_len),
              n(fk_sch_len), t(fk_tab, fk_tab_len), n(fk_tab_len))
      .run([&] {
        return zql_foreignkeys_inner(stmt, pk_cat, pk_cat_len, pk_sch, pk_sch_len, pk_tab,
                                     pk_tab_len, fk_cat, fk_cat_len, fk_sch, fk_sch_len, fk_tab,
                                     fk_tab_len);
      });
}

// Works on whole tables and so has no column pair. zql_columnprivileges is the export that adds
// one, and it goes to a separate inner function rather than to this one with a flag.
extern "C" ZQL_EXPORT DPRETURN zql_tableprivileges(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                                   const udbyte *sch, sdint2 sch_len,
                                                   const udbyte *tab, sdint2 tab_len) {
  return call("zql_tableprivileges", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len),
              n(cat_len), t(sch, sch_len), n(sch_len), t(tab, tab_len), n(tab_len))
      .run([&] {
        return zql_tableprivileges_inner(stmt, cat, cat_len, sch, sch_len, tab, tab_len);
      });
}

// The column pair comes last, after the table it belongs to, which is the same order as in
// zql_columns. Unlike there, no variant flag follows it in the inner call.
extern "C" ZQL_EXPORT DPRETURN zql_columnprivileges(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                                    const udbyte *sch, sdint2 sch_len,
                                                    const udbyte *tab, sdint2 tab_len,
                                                    const udbyte *col, sdint2 col_len) {
  return call("zql_columnprivileges", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len),
              n(cat_len), t(sch, sch_len), n(sch_len), t(tab, tab_len), n(tab_len), t(col, col_len),
              n(col_len))
      .run([&] {
        return zql_columnprivileges_inner(stmt, cat, cat_len, sch, sch_len, tab, tab_len, col,
                                          col_len);
      });
}

// The third pair names a procedure where the table calls have a table. It is traced the same way,
// with its text limited by proc_len.
extern "C" ZQL_EXPORT DPRETURN zql_procedures(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                              const udbyte *sch, sdint2 sch_len, const udbyte *proc,
                                              sdint2 proc_len) {
  return call("zql_procedures", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len),
              n(cat_len), t(sch, sch_len), n(sch_len), t(proc, proc_len), n(proc_len))
      .run([&] { return zql_procedures_inner(stmt, cat, cat_len, sch, sch_len, proc, proc_len); });
}

// Reaches the same inner function as zql_procedurecolumns2, with 0 as the last argument. The flag
// follows col_len directly and is an integer too, so dropping col_len by mistake would shift it
// into the wrong place.
extern "C" ZQL_EXPORT DPRETURN zql_procedurecolumns(dhstmt *stmt, const udbyte *cat, sdint2 cat_len,
                                                    const udbyte *sch, sdint2 sch_len,
                                                    const udbyte *proc, sdint2 proc_len,
                                                    const udbyte *col, sdint2 col_len) {
  return call("zql_procedurecolumns", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len),
              n(cat_len), t(sch, sch_len), n(sch_len), t(proc, proc_len), n(proc_len),
              t(col, col_len), n(col_len))
      .run([&] {
        return zql_procedurecolumns_inner(stmt, cat, cat_len, sch, sch_len, proc, proc_len, col,
                                          col_len, 0);
      });
}

// Passes 1 where zql_procedurecolumns passes 0, and is otherwise the same call. The pair follows
// the scheme of zql_columns and zql_specialcolumns: the plain name stands for 0 and the name
// ending in 2 for 1.
extern "C" ZQL_EXPORT DPRETURN zql_procedurecolumns2(dhstmt *stmt, const udbyte *cat,
                                                     sdint2 cat_len, const udbyte *sch,
                                                     sdint2 sch_len, const udbyte *proc,
                                                     sdint2 proc_len, const udbyte *col,
                                                     sdint2 col_len) {
  return call("zql_procedurecolumns2", on_stmt(stmt, KEEP), ptr("dhstmt", stmt), t(cat, cat_len),
              n(cat_len), t(sch, sch_len), n(sch_len), t(proc, proc_len), n(proc_len),
              t(col, col_len), n(col_len))
      .run([&] {
        return zql_procedurecolumns_inner(stmt, cat, cat_len, sch, sch_len, proc, proc_len, col,
                                          col_len, 1);
      });
}
