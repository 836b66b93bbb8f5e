// Every exported call of include/zql/zql.h in one table: the handle it
// takes, its answer to a null or wrong-kind handle, its trace blocks, and
// its output buffers (exact-size heap buffers, so that AddressSanitizer
// sees any access past them).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "knl/di_mem.h"
#include "tests/support/session.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

// Implemented with C linkage, so it can be compiled as C. The last test sets its result against
// this file's own sizeof of the login options record: a C caller and the C++ library must agree on
// that size.
extern "C" int zql_api_c99_login_opts_size(void);

namespace {

// Opens in binary mode so that the bytes come back unchanged. A file that cannot be opened raises
// no error here and gives an empty string, so callers need a check of their own, such as the
// minimum count of names in EveryDeclaredCallHasAnEntry.
std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The names of the calls the public header declares.
std::set<std::string> declared_calls() {
  std::string h = slurp(std::string(ZQL_SOURCE_DIR) + "/include/zql/zql.h");
  // Comments go first, so that a call merely mentioned in one does not count as declared. The
  // class [\s\S] is used because a dot does not match a line break in this regex grammar, and the
  // lazy repeat stops at the first closing mark instead of running on to the last one in the
  // header. A space is put in place of the comment so that the words on either side do not join.
  h = std::regex_replace(h, std::regex(R"(/\*[\s\S]*?\*/|//[^\n]*)"), " ");
  std::set<std::string> names;
  // Starts at the export macro and skips the return type lazily up to the first name with the zql_
  // prefix that is followed by a parenthesis. A line such as "ZQL_EXPORT sdint4 zql_fetch(" gives
  // zql_fetch. The skipped part may not contain a semicolon or an opening parenthesis, so a match
  // cannot run from one declaration into the next, while a declaration split over several lines is
  // still found.
  std::regex decl(R"(ZQL_EXPORT\s+[^;(]*?\b(zql_\w+)\s*\()");
  for (std::sregex_iterator i(h.begin(), h.end(), decl), e; i != e; ++i) names.insert((*i)[1]);
  return names;
}

// ---- the table -------------------------------------------------------------

// The handle a call checks. by_type calls take a handle type and pick the
// kind from it.
enum class hk { none, env, con, stmt, stmt_any, desc, lob, bfile, obj, objdesc, bad };

// One row of the table. A row has either a fixed kind or a kind_of function; when kind_of is set,
// run_invalid_cases ignores kind. A row whose with is null is not called with bad handles, but its
// name still takes part in the comparison with the header and in the check that a trace block was
// written.
struct api_call {
  const char *name;
  hk kind;                                     // calls with a fixed kind
  std::function<hk(sdint2)> kind_of;           // calls that take a handle type
  // Compared with the result for a null handle as well as for a handle of another kind. It is -2
  // for the status calls and 0 for zql_con_is_active, whose answer is a yes or no. In rows without
  // a with function the value is not read.
  sdint4 invalid;                              // answer to an invalid handle
  // The first argument is the handle type. Rows with a fixed kind ignore it and get 0 from
  // run_invalid_cases. The other arguments of the call are filled in with plausible values, so
  // that the handle is what the call has to refuse.
  std::function<sdint4(sdint2, void *)> with;  // the call with h in its handle place
};

// Turns a handle type into the kind of handle a call with that type accepts. With stmt_any set, a
// statement that was made unusable counts as acceptable too, so run_invalid_cases does not try it
// as a wrong handle. The rows for freeing and for diagnostics use it that way.
hk by_tag(sdint2 t, bool stmt_any) {
  switch (t) {
    case DSQL_HANDLE_ENV:
      return hk::env;
    case DSQL_HANDLE_DBC:
      return hk::con;
    case DSQL_HANDLE_STMT:
      return stmt_any ? hk::stmt_any : hk::stmt;
    case DSQL_HANDLE_DESC:
      return hk::desc;
    case DSQL_HANDLE_LOB_LOCATOR:
      return hk::lob;
    case DSQL_HANDLE_BFILE:
      return hk::bfile;
    case DSQL_HANDLE_OBJECT:
      return hk::obj;
    case DSQL_HANDLE_OBJDESC:
      return hk::objdesc;
    default:
      // hk::bad appears in no set returned by world::handles, so with such a type the call has to
      // refuse null and all nine handles. The made-up type 99 in run_invalid_cases ends here.
      return hk::bad;  // no record of these kinds exists yet
  }
}

// Changes the pointer type alone, to let string literals be passed to the login calls. Nothing is
// copied, so the text has to live as long as the call needs it.
const sdbyte *T(const char *s) { return (const sdbyte *)s; }

// The table is built on the first use and lives until the program ends, so the reference stays
// valid. A call added to the public header needs a row here, and a row needs a declaration there;
// the first test fails in both directions. Choose hk::stmt for a call that must refuse an unusable
// statement and hk::stmt_any for one that must take it.
const std::vector<api_call> &calls() {
  static const std::vector<api_call> t = {
      {"zql_init", hk::none, nullptr, 0, nullptr},
      {"zql_deinit", hk::none, nullptr, 0, nullptr},
      {"zql_version", hk::none, nullptr, 0, nullptr},
      {"zql_alloc_env", hk::none, nullptr, 0, nullptr},
      {"zql_server_is_alive", hk::none, nullptr, 0, nullptr},
      // Check no handle: -1 for any argument (tests/zql_stmt).
      {"zql_exec_add_batch", hk::none, nullptr, 0, nullptr},
      {"zql_exec_batch", hk::none, nullptr, 0, nullptr},
      {"zql_free_env", hk::env, nullptr, -2,
       [](sdint2, void *h) { return zql_free_env((dhenv *)h); }},
      {"zql_alloc_con", hk::env, nullptr, -2,
       [](sdint2, void *h) {
         // The new handle is dropped when the lambda returns. That works because run_invalid_cases
         // passes in handles that have to be refused, so no connection should come into being; the
         // lambda is not meant for a valid environment. The other allocating rows rest on the same
         // rule.
         dhcon *c = nullptr;
         return zql_alloc_con((dhenv *)h, &c);
       }},
      {"zql_set_env_attr", hk::env, nullptr, -2,
       [](sdint2, void *h) {
         // A numeric attribute travels in the pointer argument itself, not behind it, hence the
         // cast of 2 to a pointer type and the length of 0.
         return zql_set_env_attr((dhenv *)h, RAZA_ATTR_CLIENT_KIND, (dpointer)2, 0);
       }},
      {"zql_get_env_attr", hk::env, nullptr, -2,
       [](sdint2, void *h) {
         sdint4 v = 0, n = 0;
         return zql_get_env_attr((dhenv *)h, RAZA_ATTR_CLIENT_KIND, &v, 4, &n);
       }},
      {"zql_free_con", hk::con, nullptr, -2,
       [](sdint2, void *h) { return zql_free_con((dhcon *)h); }},
      {"zql_alloc_stmt", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         dhstmt *s = nullptr;
         return zql_alloc_stmt((dhcon *)h, &s);
       }},
      {"zql_set_con_attr", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         // DSQL_NTS in the length place says that the text ends at its NUL, so no byte count is
         // given.
         return zql_set_con_attr((dhcon *)h, RAZA_ATTR_APP_NAME, (dpointer) "x", DSQL_NTS);
       }},
      {"zql_get_con_attr", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         char b[8];
         sdint4 n = 0;
         return zql_get_con_attr((dhcon *)h, RAZA_ATTR_APP_NAME, b, sizeof b, &n);
       }},
      {"zql_login", hk::con, nullptr, -2,
       [](sdint2, void *h) { return zql_login((dhcon *)h, T("127.0.0.1:1"), T("u"), T("p")); }},
      {"zql_login2", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         return zql_login2((dhcon *)h, T("127.0.0.1:1"), T("u"), T("p"), nullptr);
       }},
      {"zql_logout", hk::con, nullptr, -2, [](sdint2, void *h) { return zql_logout((dhcon *)h); }},
      {"zql_commit", hk::con, nullptr, -2, [](sdint2, void *h) { return zql_commit((dhcon *)h); }},
      {"zql_rollback", hk::con, nullptr, -2,
       [](sdint2, void *h) { return zql_rollback((dhcon *)h); }},
      // A yes/no answer: an invalid handle is "no".
      {"zql_con_is_active", hk::con, nullptr, 0,
       [](sdint2, void *h) { return zql_con_is_active((dhcon *)h); }},
      {"zql_free_stmt", hk::stmt_any, nullptr, -2,
       [](sdint2, void *h) { return zql_free_stmt((dhstmt *)h); }},
      {"zql_set_stmt_attr", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_set_stmt_attr((dhstmt *)h, RAZA_ATTR_MAX_ROWS, (dpointer)5, 0);
       }},
      {"zql_get_stmt_attr", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         sdint8 v = 0;
         sdint4 n = 0;
         return zql_get_stmt_attr((dhstmt *)h, RAZA_ATTR_MAX_ROWS, &v, 8, &n);
       }},
      {"zql_bind_param", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         // Static, unlike the output variables of the neighbouring rows: a binding call is given
         // an address for later use, and one on the lambda's stack would be dead as soon as the
         // lambda returned.
         static char b[8];
         return zql_bind_param((dhstmt *)h, 1, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 8, 0,
                               b, sizeof b, nullptr);
       }},
      {"zql_bind_param2", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         static char b[8];
         return zql_bind_param2((dhstmt *)h, 1, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 8, 0,
                                b, sizeof b, nullptr, nullptr);
       }},
      {"zql_unbind_params", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_unbind_params((dhstmt *)h); }},
      {"zql_number_params", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         udint2 n = 0;
         return zql_number_params((dhstmt *)h, &n);
       }},
      {"zql_prepare", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_prepare((dhstmt *)h, (sdbyte *)"SELECT 1"); }},
      {"zql_prepare2", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_prepare2((dhstmt *)h, (sdbyte *)"SELECT 1"); }},
      {"zql_exec", hk::stmt, nullptr, -2, [](sdint2, void *h) { return zql_exec((dhstmt *)h); }},
      {"zql_exec_direct", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_exec_direct((dhstmt *)h, (sdbyte *)"SELECT 1"); }},
      {"zql_exec_direct_catalog", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_exec_direct_catalog((dhstmt *)h, (sdbyte *)"SELECT 1"); }},
      {"zql_exec_direct_catalog_async", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_exec_direct_catalog_async((dhstmt *)h, (sdbyte *)"SELECT 1", 4);
       }},
      {"zql_desc_param", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         sdint2 t = 0, d = 0, nl = 0;
         ulength sz = 0;
         return zql_desc_param((dhstmt *)h, 1, &t, &sz, &d, &nl);
       }},
      {"zql_number_columns", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         sdint2 n = 0;
         return zql_number_columns((dhstmt *)h, &n);
       }},
      {"zql_desc_column", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         sdbyte b[16];
         sdint2 n = 0, t = 0, d = 0, nl = 0;
         ulength sz = 0;
         return zql_desc_column((dhstmt *)h, 1, b, sizeof b, &n, &t, &sz, &d, &nl);
       }},
      {"zql_col_attr", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         char b[16];
         sdint2 n = 0;
         slength v = 0;
         return zql_col_attr((dhstmt *)h, 1, RAZA_DESC_NAME, b, sizeof b, &n, &v);
       }},
      {"zql_fetch", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         ulength n = 0;
         return zql_fetch((dhstmt *)h, &n);
       }},
      {"zql_fetch_scroll", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         ulength n = 0;
         return zql_fetch_scroll((dhstmt *)h, RAZA_FETCH_FIRST, 0, &n);
       }},
      {"zql_more_results", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_more_results((dhstmt *)h); }},
      {"zql_row_count", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         sdint8 n = 0;
         return zql_row_count((dhstmt *)h, &n);
       }},
      {"zql_build_rowid", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[12];
         udint4 n = 0;
         return zql_build_rowid((dhcon *)h, 0, 0, 1, (sdbyte *)b, 12, &n);
       }},
      {"zql_rowid_to_char", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte r[12] = {};
         // The text form of a rowid has 18 characters, as in the zql_char_to_rowid row, and the
         // NUL makes 19. The binary form takes 12 bytes.
         char b[19];
         udint4 n = 0;
         return zql_rowid_to_char((dhcon *)h, (sdbyte *)r, 12, (sdbyte *)b, 19, &n);
       }},
      {"zql_char_to_rowid", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[12];
         udint4 n = 0;
         return zql_char_to_rowid((dhcon *)h, (sdbyte *)"AAAAAAAAAAAAAAAAAA", 18, (sdbyte *)b, 12,
                                  &n);
       }},
      {"zql_close_cursor", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_close_cursor((dhstmt *)h); }},
      {"zql_set_cursor_name", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_set_cursor_name((dhstmt *)h, (sdbyte *)"C1", DSQL_NTS); }},
      {"zql_get_cursor_name", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         sdbyte b[16];
         sdint2 n = 0;
         return zql_get_cursor_name((dhstmt *)h, b, sizeof b, &n);
       }},
      {"zql_cancel", hk::stmt, nullptr, -2, [](sdint2, void *h) { return zql_cancel((dhstmt *)h); }},
      // The new handle's parent: none, the environment, or the connection.
      {"zql_alloc_handle", hk::none,
       [](sdint2 t) {
         // Gives the kind of the parent and not of the new handle. An environment has no parent,
         // so hk::none makes run_invalid_cases skip that type. The range test relies on the
         // numeric order of the type constants from statement to BFILE; a type outside it gives
         // hk::bad, and then the call has to refuse whatever handle it gets.
         if (t == DSQL_HANDLE_ENV) return hk::none;
         if (t == DSQL_HANDLE_DBC) return hk::env;
         return t >= DSQL_HANDLE_STMT && t <= DSQL_HANDLE_BFILE ? hk::con : hk::bad;
       },
       -2,
       [](sdint2 t, void *h) {
         dhandle out = nullptr;
         return zql_alloc_handle(t, h, &out);
       }},
      {"zql_lob_get_length", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         slength n = 0;
         return zql_lob_get_length((dhloblctr *)h, &n);
       }},
      {"zql_lob_get_length2", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         sdint8 n = 0;
         return zql_lob_get_length2((dhloblctr *)h, &n);
       }},
      {"zql_lob_read", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         char b[8];
         slength n = 0;
         return zql_lob_read((dhloblctr *)h, 1, RAZA_C_BINARY, 0, b, sizeof b, &n);
       }},
      {"zql_lob_read2", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         char b[8];
         slength n = 0;
         return zql_lob_read2((dhloblctr *)h, 1, RAZA_C_BINARY, 0, b, sizeof b, &n);
       }},
      {"zql_lob_read3", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         char b[8];
         slength n = 0, m = 0;
         return zql_lob_read3((dhloblctr *)h, 1, RAZA_C_BINARY, 0, b, sizeof b, &n, &m);
       }},
      {"zql_lob_write", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         ulength n = 0;
         return zql_lob_write((dhloblctr *)h, 1, RAZA_C_BINARY, (dpointer) "ab", 2, &n);
       }},
      {"zql_lob_write2", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         ulength n = 0;
         return zql_lob_write2((dhloblctr *)h, 1, RAZA_C_BINARY, (dpointer) "ab", 2, &n);
       }},
      {"zql_lob_truncate", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         ulength n = 0;
         return zql_lob_truncate((dhloblctr *)h, 1, &n);
       }},
      {"zql_lob_truncate2", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         udint8 n = 0;
         return zql_lob_truncate2((dhloblctr *)h, 1, &n);
       }},
      {"zql_lob_assign", hk::lob, nullptr, -2,
       [](sdint2, void *h) { return zql_lob_assign((dhloblctr *)h, (dhloblctr *)h); }},
      {"zql_lob_is_equal", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         // The same handle stands in both places, so this row shows that the pair is refused but
         // not which of the two was checked.
         sdint4 eq = 0;
         return zql_lob_is_equal((dhloblctr *)h, (dhloblctr *)h, &eq);
       }},
      {"zql_bfile_construct", hk::bfile, nullptr, -2,
       [](sdint2, void *h) {
         return zql_bfile_construct((dhbfile *)h, (udbyte *)"d", (udbyte *)"f");
       }},
      {"zql_bfile_get_name", hk::bfile, nullptr, -2,
       [](sdint2, void *h) {
         udbyte d[8], f[8];
         udint4 dl = 0, fl = 0;
         return zql_bfile_get_name((dhbfile *)h, d, sizeof d, &dl, f, sizeof f, &fl);
       }},
      {"zql_bfile_read", hk::bfile, nullptr, -2,
       [](sdint2, void *h) {
         char b[8];
         slength n = 0;
         return zql_bfile_read((dhbfile *)h, 1, RAZA_C_BINARY, 0, b, sizeof b, &n);
       }},
      // Fast loader, XA, links, the subscription log and RIO.
      {"zql_fldr_get_table_info", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udint2 c1 = 0, c2 = 0, c3 = 0;
         udbyte b[8], x1 = 0, x2 = 0, x3 = 0;
         udint4 n = 0;
         sdint2 w = 0;
         return zql_fldr_get_table_info((dhcon *)h, 0, (udbyte *)"S", (udbyte *)"T", &c1, 0, &c2,
                                        &c3, b, sizeof b, &n, &x1, &x2, &x3, &w);
       }},
      {"zql_fldr_get_index_info", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         sdint4 v = 0;
         udbyte b[8];
         udint4 n = 0;
         return zql_fldr_get_index_info((dhcon *)h, (udbyte *)"S", (udbyte *)"T", 0, 0, 0, &v, b,
                                        sizeof b, &n);
       }},
      {"zql_fldr_get_col_info", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[8];
         udint4 n = 0;
         return zql_fldr_get_col_info((dhcon *)h, (udbyte *)"S", (udbyte *)"T", b, sizeof b, &n);
       }},
      {"zql_fldr_get_col_fun_info", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte blk[] = {0, 0, 0, 0, 0, 0}, b[8];
         udint4 n = 0;
         return zql_fldr_get_col_fun_info((dhcon *)h, blk, sizeof blk, b, sizeof b, &n);
       }},
      {"zql_fldr_get_mpp_info", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[8];
         udint4 n = 0;
         return zql_fldr_get_mpp_info((dhcon *)h, 0, (udbyte *)"S", (udbyte *)"T", 0, 0, b,
                                      sizeof b, &n);
       }},
      {"zql_fldr_set2", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         zql_fldr_settings set = {};
         return zql_fldr_set2((dhcon *)h, (udbyte *)"S", (udbyte *)"T", &set, (udbyte *)"", 0,
                              nullptr, nullptr, nullptr);
       }},
      {"zql_fldr_set_huge_sub", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         zql_fldr_settings set = {};
         return zql_fldr_set_huge_sub((dhcon *)h, (udbyte *)"S", (udbyte *)"T", &set);
       }},
      {"zql_fldr_fresh_identity", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         return zql_fldr_fresh_identity((dhcon *)h, (udbyte *)"S", (udbyte *)"T", 1);
       }},
      {"zql_fldr_insert", hk::con, nullptr, -2,
       [](sdint2, void *h) { return zql_fldr_insert((dhcon *)h, -1, nullptr, 0); }},
      {"zql_fldr_clear", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         sdint4 v = 0;
         udbyte b[8];
         udint4 n = 0;
         return zql_fldr_clear((dhcon *)h, 0, &v, b, sizeof b, &n);
       }},
      {"zql_fldr_nset", hk::con, nullptr, -2,
       [](sdint2, void *h) { return zql_fldr_nset((dhcon *)h, 0, (dpointer) "b", 1); }},
      {"zql_fldr_nset_huge_sub", hk::con, nullptr, -2,
       [](sdint2, void *h) { return zql_fldr_nset_huge_sub((dhcon *)h, 0, (dpointer) "b", 1); }},
      {"zql_fldr_put_lob", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         // The call has no argument for the capacity of out, so the array is made as long as the
         // 29-byte head.
         udbyte head[29] = {}, out[29];
         udint4 n = 0;
         return zql_fldr_put_lob((dhcon *)h, (udbyte *)"S", (udbyte *)"T", 1, head, 0,
                                 (dpointer) "d", 1, out, &n);
       }},
      {"zql_fldr_interval", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[8];
         udint4 n = 0;
         return zql_fldr_interval((dhcon *)h, 0, 0, 0, nullptr, 0, b, sizeof b, &n);
       }},
      {"zql_xa", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte xid[140] = {};
         sdint4 r = 0;
         udint4 n = 0;
         return zql_xa((dhcon *)h, 5, xid, 0, &r, nullptr, 0, &n);
       }},
      {"zql_link_get_tv", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[8];
         udint4 n = 0;
         return zql_link_get_tv((dhcon *)h, nullptr, (udbyte *)"T", 0, b, sizeof b, &n);
       }},
      {"zql_link_get_proc", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[8];
         udint4 n = 0;
         return zql_link_get_proc((dhcon *)h, nullptr, nullptr, (udbyte *)"P", 0, 0, b, sizeof b,
                                  &n);
       }},
      {"zql_rio", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[8];
         udint4 n = 0;
         return zql_rio((dhcon *)h, 1, nullptr, 0, b, sizeof b, &n);
       }},
      {"zql_set_subscribe_log", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_set_subscribe_log((dhstmt *)h, 1, 2, 3, 4, 5, 6, 7, 8); }},
      {"zql_clear_subscribe", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_clear_subscribe((dhstmt *)h); }},
      {"zql_get_subscribe_orderly", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[8];
         udint4 n = 0;
         zql_subscribe_info i;
         return zql_get_subscribe_orderly((dhstmt *)h, b, sizeof b, &n, &i);
       }},
      {"zql_get_subscribe_singly", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         udbyte b[8];
         udint4 n = 0;
         zql_subscribe_info i;
         return zql_get_subscribe_singly((dhstmt *)h, 1, b, sizeof b, &n, &i);
       }},
      {"zql_set_desc_field", hk::desc, nullptr, -2,
       [](sdint2, void *h) {
         // Record number 0 addresses the header of the descriptor, where the array size lives. The
         // row below reads the record count from the same place.
         return zql_set_desc_field((dhdesc *)h, 0, RAZA_DESC_ARRAY_SIZE, (dpointer)2, 0);
       }},
      {"zql_get_desc_field", hk::desc, nullptr, -2,
       [](sdint2, void *h) {
         sdint2 n = 0;
         sdint4 len = 0;
         return zql_get_desc_field((dhdesc *)h, 0, RAZA_DESC_COUNT, &n, 0, &len);
       }},
      {"zql_free_handle", hk::none, [](sdint2 t) { return by_tag(t, true); }, -2,
       [](sdint2 t, void *h) { return zql_free_handle(t, h); }},
      {"zql_get_diag_rec", hk::none, [](sdint2 t) { return by_tag(t, true); }, -2,
       [](sdint2 t, void *h) {
         sdint4 code = 0;
         sdbyte b[16];
         sdint2 n = 0;
         return zql_get_diag_rec(t, h, 1, &code, b, sizeof b, &n);
       }},
      {"zql_get_diag_field", hk::none, [](sdint2 t) { return by_tag(t, true); }, -2,
       [](sdint2 t, void *h) {
         char b[16];
         slength n = 0;
         return zql_get_diag_field(t, h, 1, RAZA_DIAG_MESSAGE_TEXT, b, sizeof b, &n);
       }},
      {"zql_bind_col", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         static char b[8];
         return zql_bind_col((dhstmt *)h, 1, RAZA_C_NCHAR, b, sizeof b, nullptr);
       }},
      {"zql_bind_col2", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         static char b[8];
         return zql_bind_col2((dhstmt *)h, 1, RAZA_C_NCHAR, b, sizeof b, nullptr, nullptr);
       }},
      {"zql_unbind_columns", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_unbind_columns((dhstmt *)h); }},
      {"zql_get_data", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         char b[8];
         slength n = 0;
         return zql_get_data((dhstmt *)h, 1, RAZA_C_NCHAR, b, sizeof b, &n);
       }},
      {"zql_get_data2", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         char b[8];
         slength n = 0, o = 0;
         return zql_get_data2((dhstmt *)h, 1, RAZA_C_NCHAR, b, sizeof b, &n, &o);
       }},
      {"zql_bulk_operation", hk::stmt, nullptr, -2,
       [](sdint2, void *h) { return zql_bulk_operation((dhstmt *)h, RAZA_ADD); }},
      {"zql_set_pos", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_set_pos((dhstmt *)h, 1, RAZA_POSITION, RAZA_LOCK_NO_CHANGE);
       }},
      {"zql_param_data", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         dpointer v = nullptr;
         return zql_param_data((dhstmt *)h, &v);
       }},
      {"zql_put_data", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         static char b[4] = "abc";
         return zql_put_data((dhstmt *)h, b, 3);
       }},
      {"zql_set_desc_rec", hk::desc, nullptr, -2,
       [](sdint2, void *h) {
         return zql_set_desc_rec((dhdesc *)h, 1, RAZA_C_SLONG, 0, 4, 0, 0, nullptr, nullptr,
                                 nullptr);
       }},
      {"zql_get_desc_rec", hk::desc, nullptr, -2,
       [](sdint2, void *h) {
         sdint2 t = 0;
         return zql_get_desc_rec((dhdesc *)h, 1, nullptr, 0, nullptr, &t, nullptr, nullptr, nullptr,
                                 nullptr, nullptr);
       }},
      // The target is the handle checked; the source is checked inside.
      {"zql_copy_desc", hk::desc, nullptr, -2,
       [](sdint2, void *h) { return zql_copy_desc((dhdesc *)h, (dhdesc *)h); }},
      // UTF-16 forms: texts of 16-bit units, lengths in bytes.
      {"zql_set_con_attrW", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         // UTF-16 texts are written out unit by unit because a wide string literal has 32-bit
         // units on Linux and would not fit the 16-bit type these calls take.
         static udint2 w[] = {'x', 0};
         return zql_set_con_attrW((dhcon *)h, RAZA_ATTR_APP_NAME, w, DSQL_NTS);
       }},
      {"zql_get_con_attrW", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         // sizeof gives 16 here, the size in bytes of eight units, which is what the UTF-16 calls
         // expect. Passing the number of elements would offer the call half of the buffer.
         udint2 b[8];
         sdint4 n = 0;
         return zql_get_con_attrW((dhcon *)h, RAZA_ATTR_APP_NAME, b, sizeof b, &n);
       }},
      {"zql_loginW", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         static const udint2 s[] = {'1', '2', '7', '.', '0', '.', '0', '.', '1', ':', '1', 0};
         static const udint2 u[] = {'u', 0};
         return zql_loginW((dhcon *)h, s, u, u);
       }},
      {"zql_exec_directW", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         static udint2 w[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
         return zql_exec_directW((dhstmt *)h, w, DSQL_NTS);
       }},
      {"zql_prepareW", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         static udint2 w[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '1', 0};
         return zql_prepareW((dhstmt *)h, w, DSQL_NTS);
       }},
      {"zql_get_dataW", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[8];
         slength n = 0;
         return zql_get_dataW((dhstmt *)h, 1, RAZA_C_WCHAR, b, sizeof b, &n);
       }},
      {"zql_set_cursor_nameW", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         static udint2 w[] = {'C', 0};
         return zql_set_cursor_nameW((dhstmt *)h, w, DSQL_NTS);
       }},
      {"zql_get_cursor_nameW", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[16];
         sdint2 n = 0;
         return zql_get_cursor_nameW((dhstmt *)h, b, sizeof b, &n);
       }},
      {"zql_desc_columnW", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[16];
         sdint2 n = 0, t = 0, d = 0, nl = 0;
         ulength sz = 0;
         return zql_desc_columnW((dhstmt *)h, 1, b, sizeof b, &n, &t, &sz, &d, &nl);
       }},
      {"zql_col_attrW", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[16];
         sdint2 n = 0;
         slength num = 0;
         return zql_col_attrW((dhstmt *)h, 1, RAZA_DESC_NAME, b, sizeof b, &n, &num);
       }},
      {"zql_get_diag_recW", hk::none, [](sdint2 t) { return by_tag(t, true); }, -2,
       [](sdint2 t, void *h) {
         sdint4 code = 0;
         udint2 b[16];
         sdint2 n = 0;
         return zql_get_diag_recW(t, h, 1, &code, b, sizeof b, &n);
       }},
      {"zql_get_diag_fieldW", hk::none, [](sdint2 t) { return by_tag(t, true); }, -2,
       [](sdint2 t, void *h) {
         udint2 b[16];
         slength n = 0;
         return zql_get_diag_fieldW(t, h, 1, RAZA_DIAG_MESSAGE_TEXT, b, sizeof b, &n);
       }},
      {"zql_set_desc_fieldW", hk::desc, nullptr, -2,
       [](sdint2, void *h) {
         static udint2 w[] = {'N', 0};
         return zql_set_desc_fieldW((dhdesc *)h, 1, RAZA_DESC_NAME, w, DSQL_NTS);
       }},
      {"zql_get_desc_fieldW", hk::desc, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[16];
         sdint4 n = 0;
         return zql_get_desc_fieldW((dhdesc *)h, 1, RAZA_DESC_NAME, b, sizeof b, &n);
       }},
      {"zql_get_desc_recW", hk::desc, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[16];
         sdint2 n = 0, t = 0;
         return zql_get_desc_recW((dhdesc *)h, 1, b, sizeof b, &n, &t, nullptr, nullptr, nullptr,
                                  nullptr, nullptr);
       }},
      {"zql_lob_readW", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[8];
         slength n = 0;
         return zql_lob_readW((dhloblctr *)h, 1, RAZA_C_NCHAR, 0, b, sizeof b, &n);
       }},
      {"zql_lob_readW2", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[8];
         slength n = 0;
         return zql_lob_readW2((dhloblctr *)h, 1, RAZA_C_NCHAR, 0, b, sizeof b, &n);
       }},
      {"zql_lob_readW3", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[8];
         slength n = 0, m = 0;
         return zql_lob_readW3((dhloblctr *)h, 1, RAZA_C_NCHAR, 0, b, sizeof b, &n, &m);
       }},
      {"zql_lob_writeW", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         // The length 2 is in bytes and covers the single unit 'x'; the closing zero unit is not
         // part of the data to be written.
         static udint2 w[] = {'x', 0};
         ulength n = 0;
         return zql_lob_writeW((dhloblctr *)h, 1, RAZA_C_NCHAR, w, 2, &n);
       }},
      {"zql_lob_writeW2", hk::lob, nullptr, -2,
       [](sdint2, void *h) {
         static udint2 w[] = {'x', 0};
         ulength n = 0;
         return zql_lob_writeW2((dhloblctr *)h, 1, RAZA_C_NCHAR, w, 2, &n);
       }},
      {"zql_bfile_constructW", hk::bfile, nullptr, -2,
       [](sdint2, void *h) {
         static udint2 d[] = {'d', 0}, f[] = {'f', 0};
         return zql_bfile_constructW((dhbfile *)h, d, DSQL_NTS, f, DSQL_NTS);
       }},
      {"zql_bfile_get_nameW", hk::bfile, nullptr, -2,
       [](sdint2, void *h) {
         udint2 d[8], f[8];
         sdint4 dl = 0, fl = 0;
         return zql_bfile_get_nameW((dhbfile *)h, d, sizeof d, &dl, f, sizeof f, &fl);
       }},
      // Catalog calls: the table name of each that requires one.
      {"zql_tables", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_tables((dhstmt *)h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"zql_columns", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_columns((dhstmt *)h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"zql_columns2", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_columns2((dhstmt *)h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"zql_statistics", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_statistics((dhstmt *)h, nullptr, 0, nullptr, 0, (udbyte *)"T", DSQL_NTS, 1, 0);
       }},
      {"zql_specialcolumns", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_specialcolumns((dhstmt *)h, 1, nullptr, 0, nullptr, 0, (udbyte *)"T",
                                   DSQL_NTS, 0, 1);
       }},
      {"zql_specialcolumns2", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_specialcolumns2((dhstmt *)h, 1, nullptr, 0, nullptr, 0, (udbyte *)"T",
                                    DSQL_NTS, 0, 1);
       }},
      {"zql_primarykeys", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_primarykeys((dhstmt *)h, nullptr, 0, nullptr, 0, (udbyte *)"T", DSQL_NTS);
       }},
      {"zql_foreignkeys", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_foreignkeys((dhstmt *)h, nullptr, 0, nullptr, 0, (udbyte *)"T", DSQL_NTS,
                                nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"zql_tableprivileges", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_tableprivileges((dhstmt *)h, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"zql_columnprivileges", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_columnprivileges((dhstmt *)h, nullptr, 0, nullptr, 0, (udbyte *)"T",
                                     DSQL_NTS, nullptr, 0);
       }},
      {"zql_procedures", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_procedures((dhstmt *)h, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"zql_procedurecolumns", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_procedurecolumns((dhstmt *)h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"zql_procedurecolumns2", hk::stmt, nullptr, -2,
       [](sdint2, void *h) {
         return zql_procedurecolumns2((dhstmt *)h, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                                      0);
       }},
      {"zql_desc_obj", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         dhobjdesc *d = nullptr;
         return zql_desc_obj((dhcon *)h, nullptr, (udbyte *)"T", &d);
       }},
      {"zql_desc_obj2", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         dhobjdesc *d = nullptr;
         return zql_desc_obj2((dhcon *)h, nullptr, nullptr, (udbyte *)"T", &d);
       }},
      {"zql_free_obj_desc", hk::objdesc, nullptr, -2,
       [](sdint2, void *h) { return zql_free_obj_desc((dhobjdesc *)h); }},
      {"zql_get_obj_desc_attr", hk::objdesc, nullptr, -2,
       [](sdint2, void *h) {
         sdint2 v = 0;
         slength n = 0;
         return zql_get_obj_desc_attr((dhobjdesc *)h, 0, RAZA_ATTR_OBJ_TYPE, &v, 2, &n);
       }},
      {"zql_get_obj_desc_attrW", hk::objdesc, nullptr, -2,
       [](sdint2, void *h) {
         udint2 b[16];
         slength n = 0;
         return zql_get_obj_desc_attrW((dhobjdesc *)h, 0, RAZA_ATTR_OBJ_NAME, b, sizeof b, &n);
       }},
      {"zql_alloc_obj", hk::con, nullptr, -2,
       [](sdint2, void *h) {
         dhobj *o = nullptr;
         return zql_alloc_obj((dhcon *)h, &o);
       }},
      {"zql_free_obj", hk::obj, nullptr, -2,
       [](sdint2, void *h) { return zql_free_obj((dhobj *)h); }},
      {"zql_bind_obj_desc", hk::obj, nullptr, -2,
       [](sdint2, void *h) { return zql_bind_obj_desc((dhobj *)h, nullptr); }},
      {"zql_unbind_obj_desc", hk::obj, nullptr, -2,
       [](sdint2, void *h) { return zql_unbind_obj_desc((dhobj *)h); }},
      {"zql_set_obj_val", hk::obj, nullptr, -2,
       [](sdint2, void *h) {
         sdint4 v = 7;
         return zql_set_obj_val((dhobj *)h, 1, RAZA_C_SLONG, &v, 4);
       }},
      {"zql_set_indtab_node", hk::obj, nullptr, -2,
       [](sdint2, void *h) {
         sdint4 v = 7;
         return zql_set_indtab_node((dhobj *)h, RAZA_C_SLONG, (dpointer)1, 0, RAZA_C_SLONG, &v,
                                    4);
       }},
      {"zql_get_obj_val", hk::obj, nullptr, -2,
       [](sdint2, void *h) {
         sdint4 v = 0;
         slength n = 0;
         return zql_get_obj_val((dhobj *)h, 1, RAZA_C_SLONG, &v, 4, &n);
       }},
      {"zql_get_obj_attr", hk::obj, nullptr, -2,
       [](sdint2, void *h) {
         udint4 v = 0;
         slength n = 0;
         return zql_get_obj_attr((dhobj *)h, 0, RAZA_ATTR_OBJ_VAL_COUNT, &v, 4, &n);
       }},
  };
  return t;
}

// Compares the two sets of names in both directions: a call declared without a row would go
// untested, and a row without a declaration is out of date. The minimum of more than 20 names
// comes first, so that an unreadable header is reported as such and not as a long list of stale
// rows.
TEST(CallTable, EveryDeclaredCallHasAnEntry) {
  std::set<std::string> declared = declared_calls();
  ASSERT_GT(declared.size(), 20u) << "the header was not read";
  std::set<std::string> listed;
  for (const auto &c : calls()) listed.insert(c.name);
  for (const auto &n : declared) EXPECT_TRUE(listed.count(n)) << n << " has no entry in the table";
  for (const auto &n : listed) EXPECT_TRUE(declared.count(n)) << n << " is not in the header";
}

// ---- a library with a service file of our own ------------------------------

class ApiFixture : public ::testing::Test {
 protected:
  // Gives each test a new folder and points both the service file path and the system folder at
  // it, so that the test does not depend on the configuration of the machine. This has to happen
  // before the first library call, because that call starts the library, which then takes its
  // settings from there.
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable array and
    // not a pointer to a literal. After the call it holds the name of the folder that was made.
    char tmpl[] = "/tmp/zql_api_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/etc");
    setenv("KX_SVC_PATH", dir_.c_str(), 1);
    conf_set_sys_dir((dir_ + "/etc").c_str());
    testsupport::real_login_slots();
  }
  // Winds the library down until its start count is 0, since a test may leave it started, for
  // instance by a first zql_alloc_env. This comes before the folder is removed, as the trace files
  // lie in it. The system folder and the environment variable belong to the whole process and
  // would otherwise still point at the deleted folder in the next test.
  void TearDown() override {
    while (zql_init_count() > 0) zql_deinit();
    conf_set_sys_dir(nullptr);
    unsetenv("KX_SVC_PATH");
    // With an error code argument remove_all reports a failure through it instead of throwing, so
    // a leftover file does not turn a passed test into a failed one.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Both traces on, into the fixture's folder.
  void trace_on() {
    // Must run before the library starts, since the settings are taken up at the start. The stream
    // is a temporary that is destroyed at the end of this statement, so the file is flushed and
    // closed by the time the function returns.
    std::ofstream(dir_ + "/kx_svc.conf")
        << "ZQL_TRACE = 1\nZQL_TRACE_FILE = " << trace_path() << "\nZQL_MSG_TRACE = 1\n"
        << "ZQL_MSG_TRACE_FILE = " << dir_ << "/msg.log\n";
  }
  std::string trace_path() const { return dir_ + "/trc.log"; }
  std::string dir_;
};

// One handle of each kind, a statement made unusable, and on each one
// marker record that an invalid call must neither clear nor add to.
struct world {
  dhenv *env = nullptr;
  // con2 exists to carry the unusable statement. zql_unable_stmts works on a whole connection, so
  // on con it would hit the live statement as well. con2 is neither tried as a handle nor watched
  // for its diagnostics.
  dhcon *con = nullptr, *con2 = nullptr;
  // dead is a genuine statement handle in a state that the hk::stmt rows must refuse, which tests
  // more than the mere type of the handle.
  dhstmt *stmt = nullptr, *dead = nullptr;
  // Belongs to stmt, which is why free() has no separate step for it.
  dhdesc *desc = nullptr;  // the statement's ARD
  dhloblctr *lob = nullptr;
  dhbfile *bfile = nullptr;
  dhobj *obj = nullptr;
  dhobjdesc *objdesc = nullptr;

  // Builds parents before children. The ASSERT macros need a function that returns void, so this
  // work cannot be done in a constructor. No login takes place, and the statements therefore come
  // from zql_alloc_stmt_shell and not from the public zql_alloc_stmt.
  void make() {
    ASSERT_EQ(zql_alloc_env(&env), 0);
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    ASSERT_EQ(zql_alloc_con(env, &con2), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con, &stmt), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con2, &dead), 0);
    // Has to follow the allocation of dead, as it acts on the statements that con2 has at this
    // moment.
    zql_unable_stmts(con2);
    sdint4 len = 0;
    // The descriptor handle is read as an attribute value of 8 bytes, the size of a pointer on a
    // 64-bit platform.
    ASSERT_EQ(zql_get_stmt_attr(stmt, RAZA_ATTR_APP_ROW_DESC, &desc, 8, &len), 0);
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_LOB_LOCATOR, con, (dhandle *)&lob), 0);
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_BFILE, con, (dhandle *)&bfile), 0);
    ASSERT_EQ(zql_alloc_obj(con, &obj), 0);
    // Static, so that the type outlives this function together with the object descriptor that is
    // built from it.
    static const dtype kInt = {DT_INT, 4, 0, nullptr};
    ASSERT_EQ(zql_get_obj_desc(&con->diag, con, &kInt, &objdesc), 0);
    // Comes last on purpose: expect_markers_kept wants exactly one record in each area, so none of
    // the set-up calls may run after the markers are in place.
    for (diag_area *a : areas()) zql_diag_add_code(a, -70041, 1, PG_UTF8);
  }
  // Frees children before parents: the statements, then their connections, then the environment.
  // The locators, the object and its descriptor are not freed one by one, so zql_free_con has to
  // answer 0 while they still hang on con.
  void free() {
    zql_free_stmt_inner(stmt, 0);
    zql_free_stmt_inner(dead, 0);
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_con(con2), 0);
    EXPECT_EQ(zql_free_env(env), 0);
  }
  // The diagnostic areas of the nine handles that handles() returns. A handle added there needs
  // its area here too, or a call that wrongly records something on it would go unnoticed.
  std::vector<diag_area *> areas() const {
    return {&env->diag, &con->diag,   &stmt->diag, &dead->diag,   &desc->diag,
            &lob->diag, &bfile->diag, &obj->diag,  &objdesc->diag};
  }
  // The handles and the kinds each one passes for.
  std::vector<std::pair<void *, std::set<hk>>> handles() const {
    // The sets decide which handles run_invalid_cases leaves out. For a row of kind hk::stmt, such
    // as zql_fetch, one of the nine handles passes, so the call is tried with null and the other
    // eight, dead among them. For hk::stmt_any, as in zql_free_stmt, both statements pass and
    // seven wrong handles remain.
    return {{env, {hk::env}},       {con, {hk::con}},   {stmt, {hk::stmt, hk::stmt_any}},
            {dead, {hk::stmt_any}}, {desc, {hk::desc}}, {lob, {hk::lob}},
            {bfile, {hk::bfile}},   {obj, {hk::obj}},   {objdesc, {hk::objdesc}}};
  }
  void expect_markers_kept(const std::string &what) const {
    for (diag_area *a : areas()) {
      // A count of 0 means that a call cleared the area, and 2 or more that it added a record. The
      // code is compared as well, because a call that cleared the area and then recorded its own
      // error would leave the count at 1.
      EXPECT_EQ(a->n_rec, 1) << what;
      const diag_rec *r = zql_get_diag_nth_rec(a, 1);
      // Stops here on a missing record, because the next line reads through the pointer.
      ASSERT_NE(r, nullptr) << what;
      EXPECT_EQ(r->code, -70041) << what;
    }
  }
};

// Every handle-taking call with a null handle and each handle it must not
// take: the invalid answer, nothing recorded, nothing cleared.
void run_invalid_cases(const world &w) {
  // The eight handle types and one number, 99, that is not among them. They are used for the rows
  // that take a type argument.
  const sdint2 types[] = {DSQL_HANDLE_ENV,    DSQL_HANDLE_DBC,         DSQL_HANDLE_STMT,
                          DSQL_HANDLE_DESC,   DSQL_HANDLE_LOB_LOCATOR, DSQL_HANDLE_BFILE,
                          DSQL_HANDLE_OBJECT, DSQL_HANDLE_OBJDESC,     99};
  for (const api_call &c : calls()) {
    // Rows without a function check no handle, so there is no invalid case to try.
    if (!c.with) continue;
    // The pairs of type and expected kind to run for this row: nine for a row with kind_of,
    // otherwise a single one with type 0, which the lambda ignores.
    std::vector<std::pair<sdint2, hk>> uses;
    if (c.kind_of)
      for (sdint2 t : types) uses.push_back({t, c.kind_of(t)});
    else
      uses.push_back({0, c.kind});
    for (auto [type, kind] : uses) {
      // Reached for zql_alloc_handle with the environment type. The other rows marked hk::none
      // either have no function to call or work out their kind from the type.
      if (kind == hk::none) continue;  // this type takes no handle
      std::string what = std::string(c.name) + " type " + std::to_string(type);
      EXPECT_EQ(c.with(type, nullptr), c.invalid) << what << " with a null handle";
      for (const auto &[h, passes] : w.handles()) {
        // A handle of the right kind must not be passed: the call would go through, and
        // zql_free_env or zql_free_con would then destroy the handles that the remaining rows
        // still use.
        if (passes.count(kind)) continue;
        EXPECT_EQ(c.with(type, h), c.invalid) << what << " with a handle of another kind";
      }
      // Checked after each pair of call and type, not once at the end, so that the message names
      // the call that touched a diagnostic area.
      w.expect_markers_kept(what);
    }
  }
}

// Runs the invalid cases without a service file and thus without tracing. The trace test below
// repeats them with both traces on, where the same answers and untouched markers are expected.
TEST_F(ApiFixture, InvalidHandlesAnswerWithoutRecording) {
  world w;
  w.make();
  run_invalid_cases(w);
  w.free();
}

// ---- trace blocks ----------------------------------------------------------

struct trc_block {
  // True for an ENTER block and false for an EXIT block. Both have the same shape, a heading with
  // the name of the call and then one line per argument.
  bool enter;
  std::string name;
  std::vector<std::string> types;  // the argument lines' type column
};

// Reads the trace line by line. A heading opens a new block, a line that starts with three tabs
// adds an argument to the latest block, and other lines are passed over. The order of the file is
// kept, which the pairing check depends on.
std::vector<trc_block> blocks_of(const std::string &text) {
  std::vector<trc_block> v;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) {
    // rfind with position 0 tests whether the line starts with the three tabs, without searching
    // further along it.
    if (l.rfind("\t\t\t", 0) == 0) {
      // The type is the text between the three leading tabs and the next tab. If "dhenv" follows
      // the tabs, the next tab is at position 8 and substr(3, 5) gives the word. Without a further
      // tab the count becomes very large and the rest of the line is taken. An argument line ahead
      // of the first heading has no block to belong to and is dropped.
      if (!v.empty()) v.back().types.push_back(l.substr(3, l.find('\t', 3) - 3));
      continue;
    }
    size_t e = l.find("] ENTER ");
    size_t x = l.find("] EXIT ");
    // The marker "] ENTER " has 8 characters, so the name starts right behind it and runs to the
    // end of the line.
    if (e != std::string::npos) v.push_back({true, l.substr(e + 8), {}});
    if (x != std::string::npos) {
      // The marker "] EXIT " has 7 characters. An EXIT heading can carry more text after the name,
      // so the name is cut at the first space; with no space the whole remainder is used.
      std::string n = l.substr(x + 7);
      v.push_back({false, n.substr(0, n.find(' ')), {}});
    }
  }
  return v;
}

// A session with the loopback test server and the valid path of every
// traced call.
void run_valid_calls(dhenv *env) {
  // The server has to be started before its host and port go into the address string. Calls
  // missing from this function, such as zql_fetch, get their trace blocks from run_invalid_cases,
  // as a refused call is traced too. zql_server_is_alive takes no handle and has no function in
  // the table, so this is where its block comes from.
  zqltestsrv::server srv{zqltestsrv::config{}};
  ASSERT_TRUE(srv.start());
  char server[64];
  snprintf(server, sizeof server, "%s:%u", srv.host().c_str(), srv.port());
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  EXPECT_EQ(zql_set_env_attr(env, RAZA_ATTR_CLIENT_KIND, (dpointer)1, 0), 0);
  sdint4 v4 = 0, n4 = 0;
  EXPECT_EQ(zql_get_env_attr(env, RAZA_ATTR_CLIENT_KIND, &v4, 4, &n4), 0);
  EXPECT_EQ(zql_set_con_attr(con, RAZA_ATTR_APP_NAME, (dpointer) "traced", DSQL_NTS), 0);
  // A password passed as an attribute. The trace test later searches the whole file for this text
  // and for the login password, and neither may turn up.
  EXPECT_EQ(zql_set_con_attr(con, RAZA_ATTR_SSL_PWD, (dpointer) "Hunter2pw", DSQL_NTS), 0);
  char name[16];
  EXPECT_EQ(zql_get_con_attr(con, RAZA_ATTR_APP_NAME, name, sizeof name, &n4), 0);
  EXPECT_EQ(zql_get_con_attr(con, RAZA_ATTR_LOGIN_PORT, &v4, 4, &n4), 0);
  EXPECT_EQ(zql_login(con, T(server), T("SYSDBA"), T("secret123")), 0);
  EXPECT_EQ(zql_login2(con, T(server), T("SYSDBA"), T("secret123"), nullptr), -1);  // in use
  sdint4 code = 0;
  sdbyte msg[64];
  sdint2 len = 0;
  // Reads the record that the refused second login has just left on the connection. It has to come
  // before the next ordinary call on con, which could replace that record.
  EXPECT_EQ(zql_get_diag_rec(DSQL_HANDLE_DBC, con, 1, &code, msg, sizeof msg, &len), 0);
  EXPECT_EQ(code, -70024);
  slength n8 = 0;
  // Record number 0 asks for a header field of the diagnostics, here the number of records, and
  // not for a field of one record.
  EXPECT_EQ(zql_get_diag_field(DSQL_HANDLE_DBC, con, 0, RAZA_DIAG_NUMBER, &v4, 4, &n8), 0);
  EXPECT_EQ(zql_con_is_active(con), 1);
  dhstmt *stmt = nullptr;
  // Needs the login above, unlike the shell statements in the other tests.
  ASSERT_EQ(zql_alloc_stmt(con, &stmt), 0);
  EXPECT_EQ(zql_set_stmt_attr(stmt, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)4, 0), 0);
  sdint8 v8 = 0;
  EXPECT_EQ(zql_get_stmt_attr(stmt, RAZA_ATTR_ROW_ARRAY_SIZE, &v8, 8, &n4), 0);
  EXPECT_EQ(v8, 4);
  dhdesc *ard = nullptr;
  // This descriptor belongs to the statement and is merely borrowed, so it is not freed here. The
  // one allocated further down with zql_alloc_handle is a separate handle and has to be freed.
  EXPECT_EQ(zql_get_stmt_attr(stmt, RAZA_ATTR_APP_ROW_DESC, &ard, 8, &n4), 0);
  EXPECT_EQ(zql_set_desc_field(ard, 1, RAZA_DESC_CONCISE_TYPE, (dpointer)RAZA_C_SLONG, 0), 0);
  sdint2 v2 = 0;
  EXPECT_EQ(zql_get_desc_field(ard, 1, RAZA_DESC_CONCISE_TYPE, &v2, 0, &n4), 0);
  EXPECT_EQ(v2, RAZA_C_SLONG);
  char pbuf[8] = "abc";
  slength pind = DSQL_NTS;
  EXPECT_EQ(zql_bind_param(stmt, 1, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 8, 0, pbuf,
                           sizeof pbuf, &pind),
            0);
  // This form takes two pointers at the end where zql_bind_param takes one. Both are given the
  // same variable, which the call must accept.
  EXPECT_EQ(zql_bind_param2(stmt, 2, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 8, 0, pbuf,
                            sizeof pbuf, &pind, &pind),
            0);
  udint2 n2 = 9;
  EXPECT_EQ(zql_number_params(stmt, &n2), 0);
  // Starts at 9, so that the expected 0 must have been written by the call.
  sdint2 ncols = 9;
  EXPECT_EQ(zql_number_columns(stmt, &ncols), 0);
  EXPECT_EQ(ncols, 0);
  // The statement was neither prepared nor executed, so there is no column 1 to describe. Null for
  // the outputs is not the point here; the error comes from the missing column.
  EXPECT_EQ(zql_desc_column(stmt, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  slength cols = -1;
  // The count describes the result as a whole and not column 1, so it can be asked for even when
  // there are no columns. The call also puts the attribute name into the trace that the trace test
  // looks for.
  EXPECT_EQ(zql_col_attr(stmt, 1, RAZA_DESC_COUNT, nullptr, 0, nullptr, &cols), 0);
  EXPECT_EQ(zql_unbind_params(stmt), 0);
  sdint4 col = 0;
  slength cind = 0;
  EXPECT_EQ(zql_bind_col(stmt, 1, RAZA_C_SLONG, &col, 4, &cind), 0);
  EXPECT_EQ(zql_bind_col2(stmt, 2, RAZA_C_SLONG, &col, 4, &cind, &cind), 0);
  dhandle dh = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DESC, con, &dh), 0);
  EXPECT_EQ(zql_set_desc_rec((dhdesc *)dh, 1, RAZA_C_SLONG, 0, 4, 0, 0, &col, &cind, &cind), 0);
  char dname[8];
  sdint2 dlen = 0, dtype = 0;
  EXPECT_EQ(zql_get_desc_rec((dhdesc *)dh, 1, (sdbyte *)dname, sizeof dname, &dlen, &dtype, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            0);
  // Source and target are the same descriptor, which must succeed and not be treated as an error.
  EXPECT_EQ(zql_copy_desc((dhdesc *)dh, (dhdesc *)dh), 0);
  EXPECT_EQ(zql_unbind_columns(stmt), 0);
  EXPECT_EQ(zql_bulk_operation(stmt, RAZA_ADD), -1);  // no cursor
  EXPECT_EQ(zql_set_pos(stmt, 1, RAZA_POSITION, RAZA_LOCK_NO_CHANGE), -1);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, dh), 0);
  EXPECT_EQ(zql_free_stmt(stmt), 0);
  dhandle h = nullptr;
  // A second statement, made and freed through the general handle calls, so that both ways of
  // allocating and freeing a statement are gone through.
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con, &h), 0);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_STMT, h), 0);
  EXPECT_EQ(zql_commit(con), 0);
  EXPECT_EQ(zql_rollback(con), 0);
  // Takes a host and a port, so it does not depend on the session of con. The same question is put
  // again after the server has stopped, and the answer must then change from 1 to 0.
  EXPECT_EQ(zql_server_is_alive(srv.host().c_str(), srv.port()), 1);
  // Ends the session but keeps the handle: con can still be asked whether it is active, answers 0,
  // and is then freed.
  EXPECT_EQ(zql_logout(con), 0);
  EXPECT_EQ(zql_con_is_active(con), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  srv.stop();
  EXPECT_EQ(zql_server_is_alive(srv.host().c_str(), srv.port()), 0);  // nobody listens now
  // Allocating a connection is a local act, so it must work although the server has already
  // stopped.
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env, &h), 0);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DBC, h), 0);
}

TEST_F(ApiFixture, TraceBlocksComeInPairsFromOneArgumentList) {
  // Comes before the first library call, since the trace settings have no effect on a library that
  // has already started.
  trace_on();
  // The first call starts the library and so opens the trace itself.
  dhenv *env = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_TRUE(zql_trc_on() && zql_msg_trc_on());
  // The world has an environment of its own, so two environments exist side by side. The valid
  // calls run under the first one, and the handles with the markers are left alone.
  world w;
  w.make();
  run_invalid_cases(w);
  run_valid_calls(env);
  w.free();
  EXPECT_EQ(zql_free_env(env), 0);
  // Read after the last traced call and before TearDown deletes the folder.
  std::string text = slurp(trace_path());
  EXPECT_EQ(text.find("Hunter2pw"), std::string::npos);
  EXPECT_EQ(text.find("secret123"), std::string::npos);
  EXPECT_NE(text.find("RAZA_DESC_COUNT"), std::string::npos) << "zql_col_attr names its attribute";

  std::vector<trc_block> b = blocks_of(text);
  std::set<std::string> seen;
  // Walks the blocks two at a time. At the top i stands on an ENTER, the increment inside moves it
  // to the matching EXIT, and the loop's own step goes on to the next pair: 0 and 1, then 2 and 3.
  // A public call that ran another traced call inside itself would show as two ENTER blocks in a
  // row and fail here.
  for (size_t i = 0; i < b.size(); i++) {
    ASSERT_TRUE(b[i].enter) << "EXIT " << b[i].name << " without its ENTER, block " << i;
    ASSERT_LT(i + 1, b.size()) << "ENTER " << b[i].name << " without its EXIT";
    // From here on i points at the EXIT block and b[i - 1] at its ENTER.
    const trc_block &x = b[++i];
    ASSERT_FALSE(x.enter) << "ENTER " << b[i - 1].name << " followed by ENTER " << x.name;
    ASSERT_EQ(x.name, b[i - 1].name);
    // EXIT shows the same arguments; a new handle adds its own line.
    std::vector<std::string> plain;
    for (size_t k = 0; k < x.types.size(); k++) {
      const std::string &t = x.types[k];
      // Finds the extra line in which EXIT shows a newly made handle. If ENTER lists dhenv and
      // dhcon*, EXIT lists dhenv, dhcon* and dhcon; the third follows its own name with a star and
      // is left out, so both lists agree. The test for the prefix "dh" keeps ordinary arguments
      // in, for example an sdint4 that happens to follow an sdint4*.
      bool handle_line = k > 0 && x.types[k - 1] == t + "*" && t.rfind("dh", 0) == 0;
      if (!handle_line) plain.push_back(t);
    }
    EXPECT_EQ(plain, b[i - 1].types) << x.name;
    seen.insert(x.name);
  }
  // The pairs found above must cover the table: a row whose name wrote no block fails unless one
  // of the exceptions below applies. A new call therefore has to be traced or be listed among them
  // with its reason.
  for (const auto &c : calls()) {
    std::string n = c.name;
    // zql_init and zql_deinit open and close the trace; the version is a
    // constant; the batch calls do nothing.
    if (n == "zql_init" || n == "zql_deinit" || n == "zql_version" || n == "zql_exec_add_batch" ||
        n == "zql_exec_batch")
      continue;
    // Both binding calls write the block of zql_bind_param.
    if (n == "zql_bind_param2") continue;
    // The three-part describe traces under the name of the two-part one.
    if (n == "zql_desc_obj2") continue;
    // The catalog executions trace under their own names.
    if (n == "zql_exec_direct_catalog" || n == "zql_exec_direct_catalog_async") continue;
    // The UTF-16 forms write their twins' blocks (zql_lob_readW2 and the
    // like end in a digit).
    if (n.back() == 'W' || (isdigit((unsigned char)n.back()) && n[n.size() - 2] == 'W')) continue;
    EXPECT_TRUE(seen.count(n)) << n << " wrote no block";
  }
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/msg.log")) << "the message trace was on";
}

// ---- output buffers --------------------------------------------------------

// A heap buffer of exactly n bytes.
struct exact {
  // The bytes are left unset and there is no spare room, so a write one past the end is an access
  // that AddressSanitizer reports. For n of 0 the pointer is still not null but has no byte behind
  // it, which shows that a call given capacity 0 writes nothing at all.
  explicit exact(size_t n) : n_(n), p_(new char[n]) {}
  char *get() { return p_.get(); }
  size_t n_;
  std::unique_ptr<char[]> p_;
};

// Capacities at which cutting a text tends to go wrong. For a text of 16 bytes they are 0, 1, 2,
// 15, 16 and 17. Note that 16 still cuts, as the NUL needs a place too, and 17 is the first size
// that holds everything. The test for an empty text keeps the unsigned subtraction from wrapping
// round to a huge size.
std::vector<size_t> sizes_around(size_t whole) {
  return {0, 1, 2, whole > 0 ? whole - 1 : 0, whole, whole + 1};
}

// Runs each test twice, with the trace off and on. With the trace on, the code that prints the
// arguments works on the same exact buffers, so it has to respect their ends as well.
class OutputBounds : public ApiFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    ApiFixture::SetUp();
    if (GetParam()) trace_on();
    // The service file is already written at this point, so this start takes up the trace setting.
    // The line below makes sure that it did, as the test with the trace on would otherwise repeat
    // the one without it.
    ASSERT_EQ(zql_init(), 0);
    ASSERT_EQ(zql_trc_on(), GetParam() ? 1 : 0);
  }
};

// What a cut text leaves: the text's first cap-1 bytes and a NUL.
void expect_prefix(const char *buf, size_t cap, const std::string &whole, const std::string &what) {
  // With capacity 0 there is no byte that could be looked at, not even a NUL. What is left to
  // check is that the call did not write, and the exact buffer sees to that.
  if (cap == 0) return;
  // The number of text bytes that fit next to the NUL. For "application-name" a capacity of 1
  // gives 0, so there is just the NUL; 2 gives "a"; 16 gives the first 15 bytes; and 17 gives all
  // 16.
  size_t k = std::min(cap - 1, whole.size());
  EXPECT_EQ(std::string(buf, k), whole.substr(0, k)) << what;
  EXPECT_EQ(buf[k], '\0') << what;
}

TEST_P(OutputBounds, TextAttributesOfAConnection) {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  const std::string value = "application-name";
  // Text attributes that can be set without a login. They are put through the same sizes, so one
  // that is copied out in a different way would show.
  const sdint4 ids[] = {RAZA_ATTR_APP_NAME, RAZA_ATTR_LOGIN_SERVER, RAZA_ATTR_SSL_PATH,
                        RAZA_ATTR_UKEY_NAME, RAZA_ATTR_LOGIN_CERTIFICATE};
  for (sdint4 id : ids) {
    ASSERT_EQ(zql_set_con_attr(con, id, (dpointer)value.c_str(), DSQL_NTS), 0) << id;
    for (size_t cap : sizes_around(value.size())) {
      exact b(cap);
      // Starts at -1, a value that no text length has, so a call that leaves the length untouched
      // is noticed.
      sdint4 len = -1;
      std::string what = "attribute " + std::to_string(id) + " into " + std::to_string(cap);
      sdint4 rc = zql_get_con_attr(con, id, b.get(), (sdint4)cap, &len);
      // The result 1 tells the caller that the text was cut and 0 that it is complete. At a
      // capacity of 16 for these 16 bytes the result is still 1, because the last byte had to give
      // way to the NUL.
      EXPECT_EQ(rc, cap > value.size() ? 0 : 1) << what;
      // The length is that of the whole text without its NUL, whatever the capacity. A caller can
      // thus ask with a small buffer, or one of size 0, and learn how much to allocate.
      EXPECT_EQ(len, (sdint4)value.size()) << what;
      expect_prefix(b.get(), cap, value, what);
    }
  }
  // Numbers go into exact 4-byte and 8-byte words.
  exact w4(4), w8(8);
  sdint4 len = 0;
  // The capacity is given as 0 and the call must still succeed: a numeric attribute is written at
  // its own width, whatever length is passed. The buffer behind it holds exactly 4 bytes, so a
  // wider write would be caught.
  EXPECT_EQ(zql_get_con_attr(con, RAZA_ATTR_LOGIN_PORT, w4.get(), 0, &len), 0);
  EXPECT_EQ(zql_get_env_attr(env, RAZA_ATTR_CLIENT_KIND, w4.get(), 0, &len), 0);
  dhstmt *stmt = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con, &stmt), 0);
  // The value of this attribute is a pointer, hence the word of 8 bytes.
  EXPECT_EQ(zql_get_stmt_attr(stmt, RAZA_ATTR_ROW_STATUS_PTR, w8.get(), 8, &len), 0);
  EXPECT_EQ(zql_free_stmt(stmt), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
}

TEST_P(OutputBounds, DiagnosticMessageAndFields) {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  const std::string text = "Invalid attribute id";
  zql_diag_add_rec(&con->diag, -70041, 2, 3, text.c_str(), 1, PG_UTF8);
  // Makes the copies with the library's own allocator, NUL included, because they are handed to
  // the diagnostic area. The test does not free them itself, so literals or memory from another
  // allocator would be wrong here.
  auto own = [](const char *s) {
    char *p = (char *)di_malloc(nullptr, strlen(s) + 1, KX_FLINE);
    memcpy(p, s, strlen(s) + 1);
    return p;
  };
  con->diag.print_info = own("printed by the server");
  con->diag.explain = own("explained plan text");
  con->diag.svr_stat = own("server state");

  for (size_t cap : sizes_around(text.size())) {
    std::string what = "message into " + std::to_string(cap);
    exact b(cap);
    sdint4 code = 0;
    sdint2 len = -1;
    sdint4 rc =
        zql_get_diag_rec(DSQL_HANDLE_DBC, con, 1, &code, (sdbyte *)b.get(), (sdint2)cap, &len);
    // Both results are accepted for a message. Whether it was cut is judged by the length and the
    // text below, while the loop over the header texts further down also fixes the result.
    EXPECT_TRUE(rc == 0 || rc == 1) << what;
    // The error code has to arrive even when the message does not fit.
    EXPECT_EQ(code, -70041) << what;
    EXPECT_EQ(len, (sdint2)text.size()) << what;
    expect_prefix(b.get(), cap, text, what);

    // Asks for the same message through the field call, which has a wider length type, and expects
    // the same cut text and the same full length.
    exact f(cap);
    slength flen = -1;
    rc = zql_get_diag_field(DSQL_HANDLE_DBC, con, 1, RAZA_DIAG_MESSAGE_TEXT, f.get(), (slength)cap,
                            &flen);
    EXPECT_TRUE(rc == 0 || rc == 1) << what;
    EXPECT_EQ(flen, (slength)text.size()) << what;
    expect_prefix(f.get(), cap, text, what);
  }
  // Header texts, read with record number 0. The expected values come straight from the area
  // filled above, so the table does not repeat the strings.
  struct {
    sdint2 id;
    const char *value;
  } texts[] = {{RAZA_DIAG_PRINT_INFO, con->diag.print_info},
               {RAZA_DIAG_EXPLAIN, con->diag.explain},
               {RAZA_DIAG_SERVER_STAT, con->diag.svr_stat}};
  for (const auto &t : texts) {
    std::string whole = t.value;
    for (size_t cap : sizes_around(whole.size())) {
      std::string what = "field " + std::to_string(t.id) + " into " + std::to_string(cap);
      exact f(cap);
      slength flen = -1;
      sdint4 rc = zql_get_diag_field(DSQL_HANDLE_DBC, con, 0, t.id, f.get(), (slength)cap, &flen);
      EXPECT_EQ(rc, cap > whole.size() ? 0 : 1) << what;
      EXPECT_EQ(flen, (slength)whole.size()) << what;
      expect_prefix(f.get(), cap, whole, what);
    }
  }
  // Numbers and the rowid into buffers of exactly their size.
  struct {
    // Each field is read into a buffer of exactly the size listed, and the length returned must
    // equal that size. The fields of the header are asked for with record number 1 here, and the
    // call has to accept that too.
    sdint2 id;
    size_t size;
  } words[] = {{RAZA_DIAG_NUMBER, 4},        {RAZA_DIAG_DYNAMIC_FUNCTION_CODE, 4},
               {RAZA_DIAG_EXECID, 4},        {RAZA_DIAG_ROW_COUNT, 8},
               {RAZA_DIAG_ROWID, 12},        {RAZA_DIAG_ERROR_CODE, 4},
               {RAZA_DIAG_COLUMN_NUMBER, 8}, {RAZA_DIAG_ROW_NUMBER, 8}};
  for (const auto &w : words) {
    exact f(w.size);
    slength flen = -1;
    EXPECT_EQ(zql_get_diag_field(DSQL_HANDLE_DBC, con, 1, w.id, f.get(), (slength)w.size, &flen), 0)
        << w.id;
    EXPECT_EQ(flen, (slength)w.size) << w.id;
  }
  // One byte short of the 12 that a rowid needs. A binary value is not cut as a text is, because a
  // part of it would mean nothing, so the call has to fail. The length pointer is null in this
  // call.
  exact short_rowid(11);
  EXPECT_EQ(
      zql_get_diag_field(DSQL_HANDLE_DBC, con, 0, RAZA_DIAG_ROWID, short_rowid.get(), 11, nullptr),
      -1);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
}

TEST_P(OutputBounds, TextsOfAColumn) {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *stmt = nullptr;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  ASSERT_EQ(zql_alloc_stmt_shell(con, &stmt), 0);
  // The column is built by hand in the statement's row descriptor, so no server is needed. The
  // count has to be set first: it makes record 1 exist, which the next line looks up and the lines
  // after that fill in.
  ASSERT_EQ(zql_set_desc_count(stmt->desc.ird, 1), EC_ZQL_SUCCESS);
  ird_rec *r = zql_desc_ird_rec(stmt->desc.ird, 1);
  const std::string name = "column-name";
  memcpy(r->col.name, name.c_str(), name.size() + 1);
  // An interval type is used because its literal suffix depends on the kind of interval and is
  // long enough to be cut at several places. The kind sits above the low byte of the third value,
  // and day to second has to give the 15 characters of the suffix expected below.
  r->col.type = {DT_INTERVAL_DT, 24, (ITV_KIND_DAY_TO_SECOND << 8) | 0x26, nullptr};
  stmt->diag.dyn_fcode = 1;  // a query
  const std::string suffix = "' day to second";
  for (size_t cap : sizes_around(name.size())) {
    std::string what = "column name into " + std::to_string(cap);
    exact b(cap);
    sdint2 len = -1;
    // For the 11 characters of the name the capacities run through 0, 1, 2, 10, 11 and 12, and
    // just the last of them gives 0. The other outputs are null, which the call must take as not
    // wanted.
    EXPECT_EQ(zql_desc_column(stmt, 1, (sdbyte *)b.get(), (sdint2)cap, &len, nullptr, nullptr,
                              nullptr, nullptr),
              cap > name.size() ? 0 : 1)
        << what;
    EXPECT_EQ(len, (sdint2)name.size()) << what;
    expect_prefix(b.get(), cap, name, what);
    exact a(cap);
    // The same name through the attribute call. It has to be cut in the same way as by
    // zql_desc_column.
    EXPECT_EQ(zql_col_attr(stmt, 1, RAZA_DESC_NAME, a.get(), (sdint2)cap, &len, nullptr),
              cap > name.size() ? 0 : 1)
        << what;
    expect_prefix(a.get(), cap, name, what);
  }
  for (size_t cap : sizes_around(suffix.size())) {
    std::string what = "literal suffix into " + std::to_string(cap);
    exact b(cap);
    sdint2 len = -1;
    // The suffix is worked out from the column type, while the name is stored in the record, so
    // this checks the cutting of a text that the library composes.
    EXPECT_EQ(zql_col_attr(stmt, 1, RAZA_DESC_LITERAL_SUFFIX, b.get(), (sdint2)cap, &len, nullptr),
              cap > suffix.size() ? 0 : 1)
        << what;
    EXPECT_EQ(len, (sdint2)suffix.size()) << what;
    expect_prefix(b.get(), cap, suffix, what);
  }
  EXPECT_EQ(zql_free_stmt(stmt), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
}

// Bool() supplies false and true, and the function names the runs "off" and "on" in place of 0 and
// 1. Test names of this kind may hold letters, digits and underscores, so other marks must stay
// out of the strings.
INSTANTIATE_TEST_SUITE_P(TraceOffAndOn, OutputBounds, ::testing::Bool(),
                         [](const auto &i) { return std::string(i.param ? "on" : "off"); });

// ---- the options record of zql_login2 --------------------------------------

TEST(LoginOptions, ThePublicRecordHasTheLoginsLayout) {
  // The record crosses the border between the caller and the library, so its size and offsets are
  // part of the binary interface. A changed number here means that programs already compiled
  // against the header would pass a record the library reads wrongly. The last field starts at
  // 34444 and the record ends 4 bytes later, at 34448.
  EXPECT_EQ(sizeof(zql_login_opts), 34448u);
  EXPECT_EQ(zql_api_c99_login_opts_size(), 34448) << "the same layout in C99";
  // The total size alone would not show two fields that changed places or two changes that cancel
  // out. Offsets taken near the start, in the middle and at the end narrow down where the layout
  // has moved.
  EXPECT_EQ(offsetof(zql_login_opts, ssl_dir), 6u);
  EXPECT_EQ(offsetof(zql_login_opts, ukey_pin), 905u);
  EXPECT_EQ(offsetof(zql_login_opts, fe_mode), 1676u);
  EXPECT_EQ(offsetof(zql_login_opts, svr_opt_len), 34444u);
}

}  // namespace
