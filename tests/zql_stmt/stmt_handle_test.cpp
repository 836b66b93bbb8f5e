// The statement handle: initial values, the reset routines, the pool, the
// asynchronous-call check, the column-encryption flags, the retry rule and
// the handle checks of the exported calls.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "knl/di_mem.h"
#include "os/os_mem.h"
#include "tests/support/fail_after.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::FailAfter;

// A connection that counts as logged in, without a server: statements are
// the client's records only.
class StmtHandle : public ::testing::Test {
 protected:
  // SetUp makes these three in order, each on top of the one before. TearDown frees only the
  // connection and the environment, so a test may free st or point it at another statement.
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;

  // The connection's values are set before zql_alloc_stmt because a new statement takes its
  // starting attributes from them: max_rows 77 here is what RAZA_ATTR_MAX_ROWS reads later. Set
  // after the allocation, they would not be in st for the tests of initial values.
  void SetUp() override {
    ASSERT_EQ(zql_alloc_env(&env), 0);
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    con->logged_in = 1;
    con->attr.max_rows = 77;
    con->attr.query_timeout = 5;
    con->attr.fetch_pkg_size = 64;
    con->cnvt_info.local_code = PG_GB18030;
    con->svc_conf.quote_replace = 1;
    con->svr_info[0].rs_format = 2;
    ASSERT_EQ(zql_alloc_stmt(con, &st), 0);
  }
  // The function table comes back first. It is shared through a pointer, so a replacement left in
  // it would also serve the free of this connection, and then the tests that follow.
  void TearDown() override {
    *zql_stmt_owned_ops() = saved_ops_;
    // SetUp raised this flag by hand with no server behind it, so it is taken back before the
    // connection is freed.
    con->logged_in = 0;
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
  }

  // Reads an attribute as eight bytes, pointers included. The odd starting value shows up in the
  // comparison if the call succeeds without writing anything, and the length must come back as 8.
  sdint8 attr(sdint4 id) {
    sdint8 v = -12345;
    sdint4 len = 0;
    EXPECT_EQ(zql_get_stmt_attr(st, id, &v, 8, &len), 0) << id;
    EXPECT_EQ(len, 8) << id;
    return v;
  }
  // Records count from 1, so the number of records is also the number of the last one. An empty
  // area yields no record and reads as 0, which the tests use for "nothing recorded".
  static sdint4 last_code(const diag_area *a) {
    const diag_rec *r = zql_get_diag_nth_rec(a, a->n_rec);
    return r ? r->code : 0;
  }
  // A heap SQL buffer of cap bytes holding text.
  void heap_sql(udint4 cap, const char *text) {
    // The block comes from di_malloc with no pool because the statement takes it over, and the
    // library's resets may release it. The old st.sql pointer is overwritten without a free, so
    // call this only while the statement is on its inline buffer. Text longer than cap - 1 is cut.
    auto *b = (char *)di_malloc(nullptr, cap, KX_FLINE);
    ASSERT_NE(b, nullptr);
    snprintf(b, cap, "%s", text);
    st->st.sql = b;
    st->st.sql_cap = cap;
  }
  // Makes a descriptor that belongs to the connection, unlike the six a statement brings with it.
  // Its hdr.n_stmt counts the statements using it, which is what the descriptor tests watch.
  dhdesc *explicit_desc() {
    dhdesc *d = nullptr;
    EXPECT_EQ(zql_alloc_desc_shell(con, &d), 0);
    return d;
  }
  sdint4 set_desc(sdint4 id, dhdesc *d) { return zql_set_stmt_attr(st, id, d, 0); }

  // Copied when the fixture object is built, so before any SetUp runs; a derived fixture can then
  // replace entries in its SetUp without the original being lost.
  stmt_owned_ops saved_ops_ = *zql_stmt_owned_ops();
};

// ---- initial values ----------------------------------------------------------------

TEST_F(StmtHandle, AttributesStartAtTheirDefaultsOrTheConnections) {
  // 77, 5, 64, PG_GB18030 and the quote replacement of 1 are the connection values given in SetUp;
  // the others are the statement's own defaults. The four descriptor attributes answer with the
  // handle itself, compared here as a 64-bit integer.
  struct {
    sdint4 id;
    sdint8 want;
  } const cases[] = {
      {RAZA_ATTR_CURSOR_TYPE, 0},
      {RAZA_ATTR_CONCURRENCY, 1},
      {RAZA_ATTR_CURSOR_SCROLLABLE, 0},
      {RAZA_ATTR_CURSOR_SENSITIVITY, 0},
      {RAZA_ATTR_ENABLE_AUTO_IPD, 0},
      {RAZA_ATTR_MAX_ROWS, 77},
      {RAZA_ATTR_NOSCAN, 0},
      {RAZA_ATTR_QUERY_TIMEOUT, 5},
      {RAZA_ATTR_RETRIEVE_DATA, 1},
      {RAZA_ATTR_MAX_LENGTH, 0},
      {RAZA_ATTR_METADATA_ID, 0},
      {RAZA_ATTR_FETCH_PACKAGE_SIZE, 64},
      {RAZA_ATTR_FETCH_BOOKMARK_PTR, 0},
      {RAZA_ATTR_USE_BOOKMARKS, 0},
      {RAZA_ATTR_ASYNC_ENABLE, 0},
      {RAZA_ATTR_LOB_CNVT, 0},
      {RAZA_ATTR_SQL_CHARSET, PG_GB18030},
      {RAZA_ATTR_QUOTE_REPLACE, 1},
      {RAZA_ATTR_IGN_BP_ERR, 0},
      {RAZA_ATTR_BP_MAX_ERRS, 0},
      {RAZA_ATTR_APP_PARAM_DESC, (sdint8)(intptr_t)st->desc.apd},
      {RAZA_ATTR_APP_ROW_DESC, (sdint8)(intptr_t)st->desc.ard},
      {RAZA_ATTR_IMP_PARAM_DESC, (sdint8)(intptr_t)st->desc.ipd},
      {RAZA_ATTR_IMP_ROW_DESC, (sdint8)(intptr_t)st->desc.ird},
  };
  for (const auto &c : cases) EXPECT_EQ(attr(c.id), c.want) << c.id;
}

TEST_F(StmtHandle, InnerFieldsStartAtTheirInitialValues) {
  const stmt_state &s = st->st;
  const stmt_desc &d = st->desc;
  // Pointers and combined conditions are reduced to 0 or 1 so that one table and one comparison
  // serve fields of different types. In the server ids, the cursor's server and the current result
  // or parameter, -1 means that there is none yet, since 0 is a usable number.
  struct {
    const char *field;
    sdint8 got, want;
  } const cases[] = {
      {"tag", (sdint8)st->head.magic, DSQL_HANDLE_STMT},
      {"diag htype", st->diag.htype, DSQL_HANDLE_STMT},
      {"diag owner", st->diag.owner == st, 1},
      {"diag last exec", st->diag.last_exec_code, -99},
      {"con", st->con == con, 1},
      {"usable", st->usable, 1},
      {"svr id", st->svr_stmt_id, -1},
      {"svr id 2", st->svr_stmt_id2, -1},
      {"desc format", st->exec.ext_desc, 0},
      {"primary only", s.primary_only, 0},
      {"sql inline", s.sql == s.sql_inline, 1},
      {"sql cap", s.sql_cap, 256},
      {"sql empty", s.sql[0], 0},
      {"rs cache candidate", s.rs_cache_cand, 0},
      {"rs cache params", s.rs_cache_nparams, 0},
      {"batch rows", (sdint8)st->req.batch.n_rows, 0},
      {"row buffer", st->req.rowbuf.data == nullptr, 1},
      {"c2p", st->req.c2p.sql == nullptr, 1},
      {"cursor open", s.cursor_open, 0},
      {"cursor server", s.cursor_svr, -1},
      {"prepared primary", st->prep.prepared[0], 0},
      {"prepared other", st->prep.prepared[1], 0},
      {"no more results", s.no_more_results, 1},
      {"rs capable", s.rs_capable, 0},
      {"prepare option", s.prep_opt, 0},
      {"ipd kind", d.ipd->hdr.kind, DESC_IPD},
      {"ird kind", d.ird->hdr.kind, DESC_IRD},
      {"apd kind", d.apd->hdr.kind, DESC_APD},
      {"ard kind", d.ard->hdr.kind, DESC_ARD},
      {"fe ipd kind", d.fe_ipd->hdr.kind, DESC_IPD},
      {"fe apd kind", d.fe_apd->hdr.kind, DESC_APD},
      {"owner of the six", d.ipd->hdr.owner == st && d.fe_apd->hdr.owner == st, 1},
      {"fe flags", st->prep.fe_flags == nullptr, 1},
      {"fe flag bytes", st->prep.n_fe_flags, 0},
      {"current apd", d.cur_apd == d.apd, 1},
      {"current ard", d.cur_ard == d.ard, 1},
      {"exec head sent", s.exec_head_sent, 0},
      {"lob sent", st->req.lob_sent, 0},
      {"dyn", st->req.dyn.active, 0},
      {"bulk active", s.bulk.active, 0},
      {"bulk 16-bit", s.bulk.w16[0] == -1 && s.bulk.w16[1] == -1, 1},
      {"bulk statement", s.bulk.aux_stmt == nullptr, 1},
      {"bulk 64-bit", s.bulk.w64[0] == -1 && s.bulk.w64[1] == -1, 1},
      {"cursor", s.cursor == nullptr, 1},
      {"cursor name", s.cur_name[0], 0},
      {"cursor name 2", s.cur_name2[0], 0},
      {"out values", s.out_vals == nullptr, 1},
      {"cursor statement", st->prep.cursor_stmt == nullptr, 1},
      {"stream out", st->exec.stream_out, 0},
      {"out pending", s.out_data_pending, 0},
      {"current out param", s.cur_out_param, -1},
      {"current result", s.cur_result, -1},
      {"out params", s.n_out_params, 0},
      {"add batch", st->req.add_batch.rows == nullptr, 1},
      {"result mode", st->exec.result_mode, 2},
      {"fast-loader flags", st->req.result_mode_arg, 0},
      {"internal", st->req.internal_stmt, 0},
      {"retry allowed", s.retry_allowed, 1},
      {"parsed only", s.parsed_only, 0},
      {"described by execute", s.desc_by_exec, 0},
      {"async code", st->exec.async_fcode, 0},
      {"async buffer", st->exec.async_buf == nullptr, 1},
      {"prepared state", stmt_is_prepared(st), 0},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.want) << c.field;
}

TEST_F(StmtHandle, NewStatementOutOfMemoryLeavesNothing) {
  // FailAfter lets n allocations through and then fails: with 0 the record itself cannot be had,
  // with 1 the record exists and has to be given back when its descriptors fail.
  for (sdint8 n : {0, 1}) {  // the record, the descriptors
    dhstmt *s = nullptr;
    {
      FailAfter f(n);
      EXPECT_EQ(zql_alloc_stmt(con, &s), DSQL_ERROR) << n;
    }
    EXPECT_EQ(s, nullptr);
    // There is no statement to hold the error, so it is recorded on the connection.
    EXPECT_EQ(last_code(&con->diag), EC_ZQL_OUT_OF_MEMORY);
    // Only the fixture's st is counted; a half-made statement must not stay in the connection.
    EXPECT_EQ(con->n_stmt, 1);
  }
}

// ---- attributes ----------------------------------------------------------------------

TEST_F(StmtHandle, OwnAttributesKeepTheirRanges) {
  // Most pairs are a value at a limit and the one just past it: 32 is the smallest fetch package
  // and 31 is refused, 65536 the largest and 65537 refused.
  struct {
    sdint4 id;
    sdint8 good, bad;
  } const cases[] = {
      {RAZA_ATTR_FETCH_PACKAGE_SIZE, 32, 31}, {RAZA_ATTR_FETCH_PACKAGE_SIZE, 65536, 65537},
      {RAZA_ATTR_SQL_CHARSET, PG_UTF8, 0},    {RAZA_ATTR_SQL_CHARSET, PG_GBK, 99},
      {RAZA_ATTR_QUOTE_REPLACE, 0, 2},        {RAZA_ATTR_IGN_BP_ERR, 1, -1},
      {RAZA_ATTR_BP_MAX_ERRS, 1000, -1},
  };
  // The good value goes in first, so that after the refusal there is something known to compare
  // with: a refused value must leave the attribute as it was.
  for (const auto &c : cases) {
    EXPECT_EQ(zql_set_stmt_attr(st, c.id, (dpointer)(intptr_t)c.good, 0), 0) << c.id;
    EXPECT_EQ(attr(c.id), c.good) << c.id;
    EXPECT_EQ(zql_set_stmt_attr(st, c.id, (dpointer)(intptr_t)c.bad, 0), DSQL_ERROR) << c.id;
    EXPECT_EQ(last_code(&st->diag), EC_ZQL_INVALID_ATTR_VALUE) << c.id;
    EXPECT_EQ(attr(c.id), c.good) << c.id << ": unchanged";
  }
  // What the builders read.
  EXPECT_EQ(st->req.sql_charset, PG_GBK);
  EXPECT_EQ(st->req.ign_bp_err, 1);
  EXPECT_EQ(st->req.bp_max_errs, 1000u);
  // The rows run in order and the later one wins, so the field holds 65536 and not the 32 set
  // before it.
  EXPECT_EQ(st->attr.fetch_pkg_size, 65536);
}

TEST_F(StmtHandle, ApplicationDescriptorsCanBeExplicitOnesOfTheConnection) {
  dhdesc *d = explicit_desc();
  EXPECT_EQ(set_desc(RAZA_ATTR_APP_PARAM_DESC, d), 0);
  EXPECT_EQ(attr(RAZA_ATTR_APP_PARAM_DESC), (sdint8)(intptr_t)d);
  EXPECT_EQ(d->hdr.n_stmt, 1u);
  // The row attributes then reach the explicit descriptor.
  EXPECT_EQ(zql_set_stmt_attr(st, RAZA_ATTR_PARAMSET_SIZE, (dpointer)7, 0), 0);
  // PARAMSET_SIZE is stored in the header of whichever parameter descriptor is current. With d
  // chosen, 7 lands in d, and the statement's own APD keeps its 1.
  EXPECT_EQ(d->hdr.array_size, 7u);
  EXPECT_EQ(st->desc.apd->hdr.array_size, 1u);

  // A second connection in the same environment: sharing the environment is not enough, a
  // descriptor has to belong to the statement's own connection.
  dhcon *other = nullptr;
  ASSERT_EQ(zql_alloc_con(env, &other), 0);
  dhdesc *foreign = nullptr;
  ASSERT_EQ(zql_alloc_desc_shell(other, &foreign), 0);
  // The first three rows pass a wrong value for an attribute that can be set. The last two pass d,
  // which is acceptable elsewhere, to show that the implementation descriptors are refused for the
  // attribute and not for the value.
  struct {
    const char *what;
    sdint4 id;
    dhdesc *value;
    sdint4 code;
  } const refused[] = {
      {"an implementation descriptor", RAZA_ATTR_APP_ROW_DESC, st->desc.ird,
       EC_ZQL_INVALID_ATTR_VALUE},
      {"another connection's", RAZA_ATTR_APP_ROW_DESC, foreign, EC_ZQL_INVALID_ATTR_VALUE},
      {"not a descriptor", RAZA_ATTR_APP_ROW_DESC, (dhdesc *)st, EC_ZQL_INVALID_ATTR_VALUE},
      {"the IRD", RAZA_ATTR_IMP_ROW_DESC, d, EC_ZQL_ATTR_READONLY},
      {"the IPD", RAZA_ATTR_IMP_PARAM_DESC, d, EC_ZQL_ATTR_READONLY},
  };
  for (const auto &r : refused) {
    EXPECT_EQ(set_desc(r.id, r.value), DSQL_ERROR) << r.what;
    EXPECT_EQ(last_code(&st->diag), r.code) << r.what;
  }
  // A refused call has no half effect: the row side still uses the statement's own descriptor, and
  // d counts just the one use as parameter descriptor.
  EXPECT_EQ(st->desc.cur_ard, st->desc.ard);
  EXPECT_EQ(d->hdr.n_stmt, 1u);
  // foreign is not freed on its own; the connection can be freed with a descriptor still on it.
  EXPECT_EQ(zql_free_con(other), 0);

  // Null, or the statement's own, goes back to its own.
  EXPECT_EQ(set_desc(RAZA_ATTR_APP_PARAM_DESC, nullptr), 0);
  EXPECT_EQ(st->desc.cur_apd, st->desc.apd);
  // Going back to its own descriptor takes the statement out of d's count, which had been 1.
  EXPECT_EQ(d->hdr.n_stmt, 0u);
  EXPECT_EQ(set_desc(RAZA_ATTR_APP_ROW_DESC, st->desc.ard), 0);
  EXPECT_EQ(st->desc.cur_ard, st->desc.ard);
}

TEST_F(StmtHandle, AStatementCountsOnceInAnExplicitDescriptor) {
  dhdesc *d1 = explicit_desc();
  dhdesc *d2 = explicit_desc();
  // apd, ard: which the statement uses (null its own); then how many
  // statements each descriptor counts, before and after the statement goes.
  struct {
    dhdesc *apd, *ard;
    udint4 d1, d2;
  } const cases[] = {
      {d1, d1, 1, 0},
      {d1, d2, 1, 1},
      {d1, nullptr, 1, 0},
      {nullptr, d2, 0, 1},
  };
  for (const auto &c : cases) {
    dhstmt *s = nullptr;
    ASSERT_EQ(zql_alloc_stmt(con, &s), 0);
    ASSERT_EQ(zql_set_stmt_attr(s, RAZA_ATTR_APP_PARAM_DESC, c.apd, 0), 0);
    ASSERT_EQ(zql_set_stmt_attr(s, RAZA_ATTR_APP_ROW_DESC, c.ard, 0), 0);
    EXPECT_EQ(d1->hdr.n_stmt, c.d1);
    EXPECT_EQ(d2->hdr.n_stmt, c.d2);
    // These statements have no server statement, so the free is a real one and not a move to the
    // pool. It must take the statement out of each descriptor once: the counter is unsigned, and a
    // second decrement for the row {d1, d1} would wrap from 0 to 4294967295.
    EXPECT_EQ(zql_free_stmt(s), 0);
    EXPECT_EQ(d1->hdr.n_stmt, 0u);
    EXPECT_EQ(d2->hdr.n_stmt, 0u);
  }
  // Giving up one use of a descriptor used as both keeps the statement in it.
  ASSERT_EQ(set_desc(RAZA_ATTR_APP_PARAM_DESC, d1), 0);
  ASSERT_EQ(set_desc(RAZA_ATTR_APP_ROW_DESC, d1), 0);
  ASSERT_EQ(set_desc(RAZA_ATTR_APP_PARAM_DESC, nullptr), 0);
  EXPECT_EQ(d1->hdr.n_stmt, 1u);
  // Replacing the last use moves the statement in one call: out of d1's count and into d2's.
  ASSERT_EQ(set_desc(RAZA_ATTR_APP_ROW_DESC, d2), 0);
  EXPECT_EQ(d1->hdr.n_stmt, 0u);
  EXPECT_EQ(d2->hdr.n_stmt, 1u);
  // A descriptor freed while in use sends the statement back to its own.
  EXPECT_EQ(zql_free_desc_inner(d2), 0);
  // Had cur_ard kept pointing at d2, the next use of the row descriptor would read freed memory.
  EXPECT_EQ(st->desc.cur_ard, st->desc.ard);
}

// ---- states -------------------------------------------------------------------------

TEST_F(StmtHandle, PreparedStateReadsTheThreeFlags) {
  // 2 means prepared on a server, whichever of the two flags says so; 1 means the text was only
  // parsed; 0 means neither. A server flag outranks the parsed one, so {0, 1, 1} gives 2 and not
  // 1.
  struct {
    udbyte primary, other, parsed;
    sdint4 want;
  } const cases[] = {
      {0, 0, 0, 0}, {0, 0, 1, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {1, 1, 1, 2}, {0, 1, 1, 2},
  };
  for (const auto &c : cases) {
    st->prep.prepared[0] = c.primary;
    st->prep.prepared[1] = c.other;
    st->st.parsed_only = c.parsed;
    EXPECT_EQ(stmt_is_prepared(st), c.want) << +c.primary << +c.other << +c.parsed;
  }
  // The last row left prepared[1] and parsed_only set. An answer of 0 therefore shows that all the
  // flags are cleared; with parsed_only left over it would be 1.
  stmt_init_prepared_flag(st);
  EXPECT_EQ(stmt_is_prepared(st), 0);
  stmt_set_cur_svr_prepared(st, 1);
  EXPECT_EQ(st->prep.prepared[1], 1);
  EXPECT_EQ(stmt_is_prepared(st), 2);
}

TEST_F(StmtHandle, APrepareKeepsAHeapSqlBufferOfUpTo1024Bytes) {
  struct {
    // 257 is the smallest size above the inline buffer's 256 bytes; 1024 and 1025 stand on either
    // side of the limit up to which a prepare keeps the block.
    udint4 cap;
    bool kept;
  } const cases[] = {{257, true}, {1024, true}, {1025, false}, {4096, false}};
  for (const auto &c : cases) {
    heap_sql(c.cap, "select 1");
    char *heap = st->st.sql;
    stmt_reset_for_prepare(st);
    if (c.kept) {
      EXPECT_EQ(st->st.sql, heap) << c.cap;
      EXPECT_EQ(st->st.sql_cap, c.cap);
      stmt_state &s = st->st;
      di_free(nullptr, s.sql);  // the next case brings its own
    } else {
      // Here the reset has released the block itself, so heap is no longer valid and the test must
      // not free it.
      EXPECT_EQ(st->st.sql, st->st.sql_inline) << c.cap;
      EXPECT_EQ(st->st.sql_cap, 256u);
      EXPECT_STREQ(st->st.sql, "");
    }
    // In both branches the heap block is gone by now. The statement has to be back on its inline
    // buffer before the next heap_sql overwrites the pointer and before TearDown frees the
    // statement.
    st->st.sql = st->st.sql_inline;
    st->st.sql_cap = 256;
  }
  // The inline buffer stays as it is.
  strcpy(st->st.sql_inline, "select 2");
  // Unlike the move from an oversized heap block, which leaves an empty text, a reset that starts
  // on the inline buffer does not clear what is in it.
  stmt_reset_for_prepare(st);
  EXPECT_EQ(st->st.sql, st->st.sql_inline);
  EXPECT_STREQ(st->st.sql, "select 2");
}

// A statement in every state at once: prepared, described, cursor open,
// output data pending, parameters flagged for encryption, buffers held.
class StmtStates : public StmtHandle {
 protected:
  // Static because the table holds plain function pointers: the lambdas put there cannot capture
  // the fixture. For the same reason SetUp has to zero the counts, which would otherwise carry
  // over from the test before.
  static inline int deinit_calls;
  static inline int destroy_calls;
  dhstmt *cursor_of = nullptr;

  void SetUp() override {
    StmtHandle::SetUp();
    deinit_calls = destroy_calls = 0;
    stmt_owned_ops *ops = zql_stmt_owned_ops();
    ops->deinit_cursor = [](zql_cursor *) { deinit_calls++; };
    ops->destroy_cursor = [](zql_cursor **c) {
      destroy_calls++;
      di_free(nullptr, *c);
      *c = nullptr;
    };
    // Without this mode zql_stmt_init_fe_flag makes no flag bytes, and the flag busy() sets would
    // read 0 whatever a reset did.
    con->attr.fe_mode = 1;
    ASSERT_EQ(zql_alloc_stmt(con, &cursor_of), 0);
    busy();
  }
  // Gives every field it sets a value that a close would change, so an untouched field can be told
  // from a reset one. It may run again on the same statement: plain fields are overwritten, while
  // the cursor, the output values and the message buffer are made only when missing, so that
  // nothing held is lost.
  void busy() {
    stmt_state &s = st->st;
    st->prep.prepared[0] = 1;
    s.parsed_only = 1;
    s.cursor_open = 1;
    s.cursor_svr = 0;
    s.no_more_results = 0;
    s.rs_capable = 1;
    s.cur_result = 3;
    s.cur_out_param = 2;
    s.n_out_params = 2;
    s.out_data_pending = 1;
    s.retry_allowed = 0;
    s.exec_head_sent = 1;
    s.rs_cache_cand = 1;
    s.rs_cache_nparams = 4;
    s.desc_by_exec = 1;
    st->exec.stream_out = 1;
    st->exec.result_mode = 1;
    st->req.result_mode_arg = 9;
    st->req.lob_sent = 1;
    st->prep.cursor_stmt = cursor_of;
    if (s.cursor == nullptr) {
      // A real record: the connection's free in TearDown goes through the
      // library's own cursor functions again.
      s.cursor = (zql_cursor *)di_malloc(nullptr, sizeof(zql_cursor), KX_FLINE);
      zql_init_cursor(s.cursor, 0);
    }
    if (s.out_vals == nullptr) s.out_vals = di_malloc(nullptr, 16, KX_FLINE);
    ASSERT_EQ(zql_alloc_cnvt_rowbuf(st), EC_ZQL_SUCCESS);
    ASSERT_EQ(zql_inc_batch_row_cnt(&st->req.batch, 0), EC_ZQL_SUCCESS);
    // The flag and the buffer go together: an active execution owns a message taken from the
    // connection's pool, and the close steps return it there. After a rollback both are still in
    // place and nothing is taken anew.
    if (st->req.dyn.buf == nullptr) {
      st->req.dyn.active = 1;
      st->req.dyn.buf = zql_alloc_con_msgbuf(con);
      ASSERT_NE(st->req.dyn.buf, nullptr);
    }
    // Two records each, so that a reset which empties the descriptors is seen as 2 going to 0. The
    // application's own two descriptors are left out.
    for (dhdesc *d : {st->desc.ipd, st->desc.ird, st->desc.fe_ipd, st->desc.fe_apd})
      ASSERT_EQ(zql_set_desc_count(d, 2), EC_ZQL_SUCCESS);
    // Three parameters need one flag byte, and the flag for number 2 is bit 2 of it.
    ASSERT_EQ(zql_stmt_init_fe_flag(st, 3), EC_ZQL_SUCCESS);
    zql_stmt_set_fe_flag(st, 2);
  }
};

// The routines fall into three groups. The close routines end the execution and keep what the
// prepare produced; the prepare routines also drop the descriptors' records and the cursor's
// statement; the rollback touches the cursor flags and nothing else. Only the full prepare also
// forgets that the statement was prepared, since busy() leaves both prepared[0] and parsed_only
// set.
TEST_F(StmtStates, EachResetChangesWhatItOwns) {
  struct routine {
    const char *name;
    void (*run)(dhstmt *);
    sdint4 prepared;  // stmt_is_prepared after
    udint2 ipd;       // records left in the IPD (IRD, encryption pair alike)
    bool closed;      // the common close steps ran
    bool cursor_stmt_kept;
  } const cases[] = {
      {"close cursor", stmt_reset_for_close_cursor, 2, 2, true, true},
      {"close common", stmt_reset_for_close_prepare_cmn, 2, 2, true, true},
      {"prepare low", stmt_reset_for_prepare_low, 2, 0, true, false},
      {"prepare", stmt_reset_for_prepare, 0, 0, true, false},
      {"rollback", stmt_reset_for_rollback, 2, 2, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The routine before this one has cleared the statement, so it is filled again, and the count
    // starts from 0 because each row expects either one call or none.
    busy();
    deinit_calls = 0;
    // Kept to compare after the reset: the same pointer must still be there, with the rows
    // released but the record not freed.
    zql_cursor *cur = st->st.cursor;
    c.run(st);
    const stmt_state &s = st->st;
    // Every routine closes the cursor.
    EXPECT_EQ(s.cursor_open, 0);
    EXPECT_EQ(s.cursor_svr, -1);
    EXPECT_EQ(s.no_more_results, 1);
    EXPECT_EQ(stmt_is_prepared(st), c.prepared);
    EXPECT_EQ(zql_get_desc_count(st->desc.ipd), c.ipd);
    EXPECT_EQ(zql_get_desc_count(st->desc.ird), c.ipd);
    EXPECT_EQ(zql_get_desc_count(st->desc.fe_ipd), c.ipd);
    EXPECT_EQ(zql_get_desc_count(st->desc.fe_apd), c.ipd);
    // Flags and parameter records go together: a routine that leaves two records in the IPD leaves
    // flag 2 set, and one that empties the IPD clears it.
    EXPECT_EQ(zql_stmt_get_fe_flag(st, 2), c.ipd ? 1 : 0);
    EXPECT_EQ(st->prep.n_fe_flags, 1u) << "the flag bytes stay";
    EXPECT_EQ(st->prep.cursor_stmt == cursor_of, c.cursor_stmt_kept);
    EXPECT_EQ(s.cursor, cur) << "the cursor record stays for reuse";
    EXPECT_EQ(deinit_calls, c.closed ? 1 : 0) << "its rows go";
    // For each field, the value busy() gave it and the value the close steps leave. A routine that
    // runs those steps must match the last column throughout, and the rollback the middle one.
    struct {
      const char *field;
      sdint8 got, busy, closed;
    } const fields[] = {
        {"rs capable", s.rs_capable, 1, 0},
        {"current result", s.cur_result, 3, -1},
        {"current out param", s.cur_out_param, 2, -1},
        {"out params", s.n_out_params, 2, 0},
        {"out pending", s.out_data_pending, 1, 0},
        {"stream out", st->exec.stream_out, 1, 0},
        {"retry allowed", s.retry_allowed, 0, 1},
        {"result mode", st->exec.result_mode, 1, 2},
        {"fast-loader flags", st->req.result_mode_arg, 9, 0},
        {"lob sent", st->req.lob_sent, 1, 0},
        {"out values", s.out_vals == nullptr, 0, 1},
        {"row buffer", st->req.rowbuf.data == nullptr, 0, 1},
        {"batch rows", (sdint8)st->req.batch.n_rows, 1, 0},
        {"dyn", st->req.dyn.active, 1, 0},
        {"dyn buffer", st->req.dyn.buf == nullptr, 0, 1},
    };
    for (const auto &f : fields) EXPECT_EQ(f.got, c.closed ? f.closed : f.busy) << f.field;
    // The low-level prepare leaves the statement prepared (2), so the first test alone would miss
    // it; the dropped cursor statement identifies it.
    bool prep = c.prepared == 0 || !c.cursor_stmt_kept;  // the prepare routines
    EXPECT_EQ(s.exec_head_sent, prep ? 0 : 1);
    EXPECT_EQ(s.rs_cache_cand, prep ? 0 : 1);
    EXPECT_EQ(s.desc_by_exec, prep ? 0 : 1);
  }
}

TEST_F(StmtStates, ClearingReleasesEverythingAndFreeingTheRest) {
  st->st.bulk.active = 1;
  ASSERT_EQ(zql_alloc_stmt_shell(con, &st->st.bulk.aux_stmt), 0);
  heap_sql(2000, "select 1");
  // st, the statement its cursor belongs to, and the bulk operation's statement, which the
  // connection counts like any other.
  EXPECT_EQ(con->n_stmt, 3);
  // Goes further than the resets above: those empty the cursor, the flag bytes and the batch for
  // reuse, while this releases them, so the pointers must be null afterwards. A second release
  // when the statement is freed then finds nothing.
  zql_clear_stmt_rt_info(st);
  const stmt_state &s = st->st;
  EXPECT_EQ(destroy_calls, 1);
  EXPECT_EQ(s.cursor, nullptr);
  EXPECT_EQ(s.out_vals, nullptr);
  EXPECT_EQ(st->req.rowbuf.data, nullptr);
  EXPECT_EQ(st->req.batch.rows, nullptr);
  EXPECT_EQ(st->req.dyn.buf, nullptr);
  EXPECT_EQ(st->prep.fe_flags, nullptr);
  EXPECT_EQ(s.bulk.active, 0);
  EXPECT_EQ(s.bulk.aux_stmt, nullptr);
  EXPECT_EQ(con->n_stmt, 2) << "the bulk operation's statement is freed";
  EXPECT_EQ(s.sql, s.sql_inline);
  EXPECT_EQ(s.sql_cap, 256u);
  EXPECT_EQ(st->exec.result_mode, 2);
  EXPECT_EQ(zql_get_desc_count(st->desc.ipd), 0);
  EXPECT_EQ(s.parsed_only, 0);
  EXPECT_EQ(s.rs_cache_cand, 0);
  EXPECT_EQ(s.desc_by_exec, 0);
  EXPECT_EQ(s.exec_head_sent, 0);
  EXPECT_EQ(st->req.lob_sent, 0);
  // The retry flag and the prepared-on flags are not run-time state.
  EXPECT_EQ(s.retry_allowed, 0);
  EXPECT_EQ(st->prep.prepared[0], 1);
}

TEST_F(StmtStates, RollbackChangesOnlyTheCursorFlags) {
  // A raw copy of the same object can be compared byte for byte, padding included, once the
  // changed fields are put back. Memory the statement points to is not covered, only the pointers
  // to it.
  std::vector<udbyte> before(sizeof(dhstmt));
  memcpy(before.data(), st, sizeof(dhstmt));
  stmt_reset_for_rollback(st);
  EXPECT_EQ(st->st.cursor_open, 0);
  EXPECT_EQ(st->st.cursor_svr, -1);
  EXPECT_EQ(st->st.no_more_results, 1);
  // Put the three back: then nothing else differs.
  st->st.cursor_open = 1;
  st->st.cursor_svr = 0;
  st->st.no_more_results = 0;
  EXPECT_EQ(memcmp(before.data(), st, sizeof(dhstmt)), 0);
}

TEST_F(StmtStates, FreeingAConnectionFreesABulkStatementOnce) {
  // The bulk statement can be reached in two ways while the connection is freed: it counts among
  // the connection's statements, and st holds it too. Whichever comes first has to keep the other
  // from freeing it again.
  st->st.bulk.active = 1;
  ASSERT_EQ(zql_alloc_stmt_shell(con, &st->st.bulk.aux_stmt), 0);
  // TearDown frees the connection; ASan tells a second free.
}

TEST_F(StmtHandle, OnlyASuspendedExecutionsMessageGoesBackToTheConnection) {
  msgbuf_pool &pool = con->exch.bufs->pool;
  msgbuf *pooled = zql_alloc_con_msgbuf(con);
  ASSERT_NE(pooled, nullptr);
  msgbuf lone;
  msgbuf_init(&lone, MSGBUF_KIND_EMBEDDED);
  // A message returns to the pool only when both hold: the execution is still active and the
  // buffer came from the pool. In the second row the message is in use elsewhere, and returning it
  // would let the pool hand it out twice.
  struct {
    const char *what;
    udbyte active;
    msgbuf *buf;
    bool released;
  } const cases[] = {
      {"waiting for data", 1, pooled, true},
      {"resumed: the execute road's", 0, pooled, false},
      {"a buffer of no pool", 1, &lone, false},
  };
  for (const auto &c : cases) {
    udint4 used = pool.used_list.count;
    // The first row gave the message back, so it is taken out again; the pool must hand over the
    // same one, or the next row would test a buffer that is not in use.
    if (c.buf == pooled && used == 0) {  // taken again after the first case
      ASSERT_EQ(zql_alloc_con_msgbuf(con), pooled);
      used = pool.used_list.count;
    }
    st->req.dyn.active = c.active;
    st->req.dyn.buf = c.buf;
    stmt_reset_for_close_cursor(st);
    EXPECT_EQ(pool.used_list.count, used - (c.released ? 1 : 0)) << c.what;
    // The statement lets go of the buffer in all three rows, whether or not it went back to the
    // pool.
    EXPECT_EQ(st->req.dyn.buf, nullptr) << c.what;
    EXPECT_EQ(st->req.dyn.active, 0) << c.what;
  }
  // The last two rows left this message in use, so the test returns it itself.
  zql_release_con_msgbuf(con, pooled);
  zql_deinit_msgbuf(&lone);
}

// ---- the pool -----------------------------------------------------------------------

TEST_F(StmtHandle, APooledStatementAnswersMinusTwoAndComesBackWithItsServerStatement) {
  // A server statement id other than -1 is what lets the free below park the record instead of
  // releasing it.
  st->svr_stmt_id = 7;
  st->svr_stmt_id2 = 8;
  strcpy(st->st.cur_name, "KX7CUR7");
  st->st.quote_replace = 0;
  st->st.retry_allowed = 0;
  ASSERT_EQ(zql_set_stmt_attr(st, RAZA_ATTR_CURSOR_TYPE, (dpointer)1, 0), 0);
  ASSERT_EQ(zql_set_stmt_attr(st, RAZA_ATTR_MAX_ROWS, (dpointer)3, 0), 0);
  ASSERT_EQ(zql_set_stmt_attr(st, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)10, 0), 0);
  ASSERT_EQ(zql_set_stmt_attr(st, RAZA_ATTR_ASYNC_ENABLE, (dpointer)1, 0), 0);
  st->prep.prepared[0] = 1;
  st->st.cursor_open = 1;
  dhstmt *pooled = st;
  ASSERT_EQ(zql_free_stmt(st), 0);
  EXPECT_EQ(con->n_stmt, 0);
  EXPECT_EQ(con->n_stmt_pool, 1);

  sdint8 v = 0;
  sdint4 con_recs = con->diag.n_rec;
  // A parked record is still allocated, but its tag is 0, so a stale handle can be examined and
  // refused. That is why these calls answer with an invalid handle and not with an error on the
  // statement.
  EXPECT_EQ(zql_get_stmt_attr(pooled, RAZA_ATTR_MAX_ROWS, &v, 8, nullptr), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_set_stmt_attr(pooled, RAZA_ATTR_MAX_ROWS, (dpointer)1, 0), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_free_stmt(pooled), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_STMT, pooled), DSQL_INVALID_HANDLE);
  EXPECT_EQ(pooled->diag.n_rec, 0) << "nothing recorded";
  EXPECT_EQ(con->diag.n_rec, con_recs);
  // The second free was refused before it could park the record again, which would have put it in
  // the pool twice.
  EXPECT_EQ(con->n_stmt_pool, 1);

  dhstmt *again = nullptr;
  ASSERT_EQ(zql_alloc_stmt(con, &again), 0);
  ASSERT_EQ(again, pooled);
  EXPECT_EQ(con->n_stmt, 1);
  EXPECT_EQ(con->n_stmt_pool, 0);
  // Kept.
  EXPECT_EQ(again->svr_stmt_id, 7);
  EXPECT_EQ(again->svr_stmt_id2, 8);
  EXPECT_STREQ(again->st.cur_name, "KX7CUR7");
  EXPECT_EQ(again->st.quote_replace, 0);
  EXPECT_EQ(again->st.retry_allowed, 0);
  EXPECT_EQ(again->usable, 1);
  // Back to their initial values.
  st = again;
  EXPECT_EQ(attr(RAZA_ATTR_CURSOR_TYPE), 0);
  // Taken from the connection again, not the 3 set before the free.
  EXPECT_EQ(attr(RAZA_ATTR_MAX_ROWS), 77);
  EXPECT_EQ(attr(RAZA_ATTR_ROW_ARRAY_SIZE), 1);
  EXPECT_EQ(attr(RAZA_ATTR_ASYNC_ENABLE), 0);
  EXPECT_EQ(stmt_is_prepared(again), 0);
  EXPECT_EQ(again->st.cursor_open, 0);
  EXPECT_EQ(again->diag.htype, DSQL_HANDLE_STMT);
}

TEST_F(StmtHandle, PoolResetLeavesTheSqlBufferAndTheServerIds) {
  st->svr_stmt_id = 11;
  // 600 bytes is below the 1024 a prepare keeps, so this block may be reused by the next text.
  heap_sql(600, "select 3");
  char *heap = st->st.sql;
  // Called directly, without zql_free_stmt, so the record is reset and its tag cleared while the
  // connection still counts it as a live statement. The tag has to be put back below for that
  // reason.
  zql_reset_stmt_for_pool(st);
  EXPECT_EQ(st->head.magic, 0u);
  EXPECT_EQ(st->svr_stmt_id, 11);
  EXPECT_EQ(st->st.sql, heap);
  EXPECT_STREQ(st->st.sql, "select 3");
  hhead_set_magic(st, DSQL_HANDLE_STMT);  // freed with the connection
}

TEST_F(StmtHandle, OnlyStatementsWithAServerStatementArePooled) {
  // The first row meets all four conditions, and each row after it breaks exactly one: no server
  // id, pooling off on the connection, pooling not allowed by the caller, statement unusable.
  struct {
    sdint4 svr_id;
    sdint4 pool_attr;
    sdint4 pool_allowed;
    udbyte usable;
    bool pooled;
  } const cases[] = {
      {5, 1, 1, 1, true},  {-1, 1, 1, 1, false}, {5, 0, 1, 1, false},
      {5, 1, 0, 1, false}, {5, 1, 1, 0, false},
  };
  for (const auto &c : cases) {
    dhstmt *s = nullptr;
    ASSERT_EQ(zql_alloc_stmt(con, &s), 0);
    s->svr_stmt_id = c.svr_id;
    s->usable = c.usable;
    con->attr.stmt_pool = c.pool_attr;
    // Read after the allocation, which may itself have emptied the pool: the record parked by the
    // first row is taken out again for the second, so the count there starts at 0 and stays 0.
    sdint4 n = con->n_stmt_pool;
    EXPECT_EQ(zql_free_stmt_inner(s, c.pool_allowed), 0);
    EXPECT_EQ(con->n_stmt_pool, n + (c.pooled ? 1 : 0))
        << c.svr_id << c.pool_attr << c.pool_allowed << +c.usable;
  }
  con->attr.stmt_pool = 1;
  // Losing the server empties the pool: its server statements are gone.
  dhstmt *s = nullptr;
  ASSERT_EQ(zql_alloc_stmt(con, &s), 0);
  s->svr_stmt_id = 6;
  ASSERT_EQ(zql_free_stmt(s), 0);
  ASSERT_EQ(con->n_stmt_pool, 1);
  // Parked records are dropped, while statements the application still holds are only marked
  // unusable, because their handles must stay valid until they are freed.
  zql_unable_stmts(con);
  EXPECT_EQ(con->n_stmt_pool, 0);
  EXPECT_EQ(st->usable, 0);
  ASSERT_EQ(zql_alloc_stmt(con, &s), 0);
  EXPECT_EQ(s->svr_stmt_id, -1) << "a new record";
  // Pooling works again after the loss: a record given an id since then is parked as before.
  s->svr_stmt_id = 6;
  ASSERT_EQ(zql_free_stmt(s), 0);
  EXPECT_EQ(con->n_stmt_pool, 1);
  // The connection frees what its pool holds (ASan tells a leak).
}

// ---- asynchronous calls -------------------------------------------------------------

TEST_F(StmtHandle, CheckAsyncLetsOnlyThePendingCallIn) {
  // With 0 pending, any code passes. A pending code admits itself and refuses 0. The pair 15 and 7
  // works one way only: while 15 is pending, call 7 may enter, but while 7 is pending, call 15 is
  // refused.
  struct {
    sdint4 pending, code;
    bool ok;
  } const cases[] = {
      {0, 0, true},  {0, 2, true},   {2, 0, false},  {2, 2, true},   {1, 2, false},
      {15, 7, true}, {7, 15, false}, {15, 0, false}, {13, 13, true},
  };
  for (const auto &c : cases) {
    zql_diag_clear(&st->diag);
    st->exec.async_fcode = c.pending;
    EXPECT_EQ(zql_check_async(st, c.code), c.ok ? EC_ZQL_SUCCESS : DSQL_ERROR)
        << c.pending << " " << c.code;
    EXPECT_EQ(last_code(&st->diag), c.ok ? 0 : EC_ZQL_INVALID_FUNC_SEQUENCE);
  }
  // The exported calls that never run asynchronously pass 0.
  st->exec.async_fcode = ZQL_ASYNC_EXEC_DIRECT;
  sdint8 v;
  EXPECT_EQ(zql_get_stmt_attr(st, RAZA_ATTR_MAX_ROWS, &v, 8, nullptr), DSQL_ERROR);
  EXPECT_EQ(last_code(&st->diag), EC_ZQL_INVALID_FUNC_SEQUENCE);
  EXPECT_EQ(zql_set_stmt_attr(st, RAZA_ATTR_MAX_ROWS, (dpointer)1, 0), DSQL_ERROR);
  sdint4 val = 0;
  slength ind = 0;
  udint2 n = 0;
  EXPECT_EQ(zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &val, 4, &ind),
            DSQL_ERROR);
  EXPECT_EQ(last_code(&st->diag), EC_ZQL_INVALID_FUNC_SEQUENCE);
  EXPECT_EQ(zql_unbind_params(st), DSQL_ERROR);
  EXPECT_EQ(zql_number_params(st, &n), DSQL_ERROR);
  // The answer is an error and not an invalid handle: the statement is still good and can be freed
  // once nothing is pending, as the end of this test does.
  EXPECT_EQ(zql_free_stmt(st), DSQL_ERROR);
  EXPECT_EQ(last_code(&st->diag), EC_ZQL_INVALID_FUNC_SEQUENCE);
  EXPECT_EQ(con->n_stmt, 1) << "not freed while its request is out";
  st->exec.async_fcode = 0;
  EXPECT_EQ(zql_free_stmt(st), 0);
}

// ---- column-encryption flags -------------------------------------------------------

TEST_F(StmtHandle, EncryptionFlagsAreOneBitAParameter) {
  con->attr.fe_mode = 1;
  ASSERT_EQ(zql_stmt_init_fe_flag(st, 8), EC_ZQL_SUCCESS);
  // In the cases here the bytes come to count / 8 + 1: 8 parameters give 2, 15 give 2 and 16 give
  // 3. The bit whose number equals the count therefore has room too.
  EXPECT_EQ(st->prep.n_fe_flags, 2u);
  for (udint4 n = 0; n < 16; n++) {
    EXPECT_EQ(zql_stmt_get_fe_flag(st, n), 0) << n;
    zql_stmt_set_fe_flag(st, n);
    EXPECT_EQ(zql_stmt_get_fe_flag(st, n), 1) << n;
    // Parameter n is bit n % 8 of byte n / 8: number 10 is bit 2 of byte 1, mask 4.
    EXPECT_EQ(st->prep.fe_flags[n / 8] & (1u << (n % 8)), 1u << (n % 8));
  }
  zql_stmt_set_fe_flag(st, 16);  // past the bytes: ignored
  EXPECT_EQ(zql_stmt_get_fe_flag(st, 16), 0);
  EXPECT_EQ(zql_stmt_get_fe_flag(st, 1000), 0);

  // Room enough: the bytes stay and are cleared.
  udbyte *bytes = st->prep.fe_flags;
  ASSERT_EQ(zql_stmt_init_fe_flag(st, 15), EC_ZQL_SUCCESS);
  EXPECT_EQ(st->prep.fe_flags, bytes);
  EXPECT_EQ(st->prep.n_fe_flags, 2u);
  // The loop above had set this one, so a 0 shows that reused bytes are cleared and flags of an
  // earlier statement text cannot carry over.
  EXPECT_EQ(zql_stmt_get_fe_flag(st, 3), 0);
  // More parameters: new bytes.
  ASSERT_EQ(zql_stmt_init_fe_flag(st, 16), EC_ZQL_SUCCESS);
  EXPECT_EQ(st->prep.n_fe_flags, 3u);
  zql_stmt_set_fe_flag(st, 16);
  EXPECT_EQ(zql_stmt_get_fe_flag(st, 16), 1);
  zql_reset_fe_flag(st);
  EXPECT_EQ(zql_stmt_get_fe_flag(st, 16), 0);
  // The reset clears the bits and keeps the bytes; only zql_free_fe_flag gives them up.
  EXPECT_EQ(st->prep.n_fe_flags, 3u);

  // Out of memory: no flags at all.
  {
    FailAfter f(0);
    // 40 parameters do not fit in the three bytes held, so new ones are needed. When they cannot
    // be had, the old ones are gone too, and the count goes to 0 with the pointer so that a later
    // read finds no flag instead of freed memory.
    EXPECT_EQ(zql_stmt_init_fe_flag(st, 40), EC_ZQL_OUT_OF_MEMORY);
  }
  EXPECT_EQ(st->prep.fe_flags, nullptr);
  EXPECT_EQ(st->prep.n_fe_flags, 0u);
  EXPECT_EQ(zql_stmt_get_fe_flag(st, 0), 0);

  ASSERT_EQ(zql_stmt_init_fe_flag(st, 2), EC_ZQL_SUCCESS);
  zql_free_fe_flag(st);
  EXPECT_EQ(st->prep.fe_flags, nullptr);
  EXPECT_EQ(st->prep.n_fe_flags, 0u);
}

TEST_F(StmtHandle, WithoutColumnEncryptionTheFlagsAreNeverMade) {
  con->attr.fe_mode = 0;
  // Success with nothing allocated: callers need not ask about the mode first. Setting a flag is
  // then ignored and reading one gives 0.
  EXPECT_EQ(zql_stmt_init_fe_flag(st, 8), EC_ZQL_SUCCESS);
  EXPECT_EQ(st->prep.fe_flags, nullptr);
  EXPECT_EQ(st->prep.n_fe_flags, 0u);
  for (udint4 n = 0; n < 16; n++) {
    zql_stmt_set_fe_flag(st, n);
    EXPECT_EQ(zql_stmt_get_fe_flag(st, n), 0) << n;
  }
  // Flags made in the mode read 0 once it is off.
  con->attr.fe_mode = 1;
  ASSERT_EQ(zql_stmt_init_fe_flag(st, 8), EC_ZQL_SUCCESS);
  zql_stmt_set_fe_flag(st, 3);
  // The bytes and bit 3 are still there; the read looks at the mode before it looks at them.
  con->attr.fe_mode = 0;
  EXPECT_EQ(zql_stmt_get_fe_flag(st, 3), 0);
}

// ---- the retry rule ----------------------------------------------------------------

TEST_F(StmtHandle, RetryRuleDecidesByTheLastRecordTheFlagAndTheCounter) {
  // A retry needs three things: the flag on the statement, a last record of -3934 or -3887, and a
  // counter below 5. Records before the last do not matter, so {-3934, -6001} is refused and
  // {-6001, -3887} is accepted.
  struct {
    udbyte allowed;
    std::vector<sdint4> codes;  // the records, the last one last
    sdint4 counter;
    bool retry;
  } const cases[] = {
      {1, {-3934}, 0, true},        {1, {-3887}, 4, true},  {1, {-3934}, 5, false},
      {0, {-3934}, 0, false},       {1, {-6001}, 0, false}, {1, {-3934, -6001}, 0, false},
      {1, {-6001, -3887}, 0, true}, {1, {}, 0, false},
  };
  for (const auto &c : cases) {
    zql_diag_clear(&st->diag);
    for (sdint4 code : c.codes) zql_diag_add_rec(&st->diag, code, -1, -1, "x", 0, PG_UTF8);
    st->st.retry_allowed = c.allowed;
    // A copy, because the call raises the counter when it agrees to a retry.
    sdint4 counter = c.counter;
    EXPECT_EQ(zql_can_exec_retry(st, &counter), c.retry ? 1 : 0) << c.counter;
    EXPECT_EQ(counter, c.counter + (c.retry ? 1 : 0));
    // Agreeing removes the record that caused the retry, so that a later success leaves no stale
    // error; the records before it stay. On a refusal nothing is removed, and the caller still
    // sees why the execution failed.
    EXPECT_EQ(st->diag.n_rec, (sdint4)c.codes.size() - (c.retry ? 1 : 0));
    if (c.retry && c.codes.size() > 1) {
      EXPECT_EQ(last_code(&st->diag), c.codes[0]);
    }
  }
}

// The execute road's loop over a fake exchange that answers with the
// scripted server codes, one a send, and records each as the reply parser
// does.
struct FakeServer {
  std::vector<sdint4> answers;
  size_t sends = 0;
  sdint4 send(dhstmt *s) {
    // Once the script runs out, its last answer is repeated, so {-3934} fails on every send. The
    // list must not be empty, since size() - 1 would then wrap.
    sdint4 code = answers[sends < answers.size() ? sends : answers.size() - 1];
    sends++;
    if (code == 0) return 0;
    // The retry rule reads the code from the statement's last record and not from the return
    // value, so the failure has to be recorded before the rule is asked.
    zql_diag_add_rec(&s->diag, code, -1, -1, "server text", 0, PG_UTF8);
    return -1;
  }
};
sdint4 execute(dhstmt *s, FakeServer &srv) {
  sdint4 counter = 0;
  sdint4 rc;
  // The order matters: the rule is asked only after a failed send, because asking raises the
  // counter and may remove a record. The counter starts at 0 for each execution.
  while ((rc = srv.send(s)) < 0 && zql_can_exec_retry(s, &counter)) {
  }
  return rc;
}

TEST_F(StmtHandle, AnExecutionIsSentAtMostSixTimes) {
  // The first send plus five retries makes six. Each agreed retry drops its record, so a lasting
  // failure ends with one record, that of the sixth send, and a success on the sixth ends with
  // none. In the last row the second answer is not one to retry, so it stops after two sends.
  struct {
    std::vector<sdint4> answers;
    sdint4 rc;
    size_t sends;
    sdint4 records;
  } const cases[] = {
      {{-3934}, -1, 6, 1},          {{-3887}, -1, 6, 1},
      {{-3934, -3887, 0}, 0, 3, 0}, {{-3934, -3934, -3934, -3934, -3934, 0}, 0, 6, 0},
      {{-3934, -6001}, -1, 2, 1},
  };
  for (const auto &c : cases) {
    zql_diag_clear(&st->diag);
    FakeServer srv{c.answers};
    EXPECT_EQ(execute(st, srv), c.rc);
    EXPECT_EQ(srv.sends, c.sends);
    EXPECT_EQ(st->diag.n_rec, c.records);
  }
  // Data sent in pieces during the execution: no retry.
  zql_diag_clear(&st->diag);
  st->st.retry_allowed = 0;
  FakeServer once{{-3934}};
  EXPECT_EQ(execute(st, once), -1);
  EXPECT_EQ(once.sends, 1u);
}

// ---- handle checks ------------------------------------------------------------------

TEST_F(StmtHandle, StatementCallsAnswerMinusTwoOnBadHandlesAndRecordNothing) {
  dhstmt *unusable = nullptr, *pooled = nullptr;
  ASSERT_EQ(zql_alloc_stmt(con, &unusable), 0);
  unusable->usable = 0;
  ASSERT_EQ(zql_alloc_stmt(con, &pooled), 0);
  // With an id the free below parks the record, so the test can go on passing the handle without
  // touching freed memory.
  pooled->svr_stmt_id = 3;
  ASSERT_EQ(zql_free_stmt(pooled), 0);  // parked: its memory stays owned

  // The order counts: the loop over the unusable statement further down takes the first two
  // entries as the attribute calls.
  const std::vector<std::pair<const char *, std::function<sdint4(dhstmt *)>>> calls = {
      {"zql_set_stmt_attr",
       [](dhstmt *s) { return zql_set_stmt_attr(s, RAZA_ATTR_MAX_ROWS, (dpointer)1, 0); }},
      {"zql_get_stmt_attr",
       [](dhstmt *s) {
         sdint8 v;
         return zql_get_stmt_attr(s, RAZA_ATTR_CONCURRENCY, &v, 8, nullptr);
       }},
      {"zql_free_stmt", [](dhstmt *s) { return zql_free_stmt(s); }},
      {"zql_free_handle", [](dhstmt *s) { return zql_free_handle(DSQL_HANDLE_STMT, s); }},
  };
  struct {
    const char *what;
    dhstmt *h;
  } const handles[] = {{"null", nullptr}, {"pooled", pooled}};
  for (const auto &h : handles)
    for (const auto &c : calls) {
      sdint4 before = con->diag.n_rec;
      EXPECT_EQ(c.second(h.h), DSQL_INVALID_HANDLE) << h.what << " " << c.first;
      EXPECT_EQ(con->diag.n_rec, before) << h.what << " " << c.first;
      if (h.h) {
        EXPECT_EQ(h.h->diag.n_rec, 0) << h.what << " " << c.first;
      }
    }
  for (size_t i = 0; i < 2; i++) {  // the attribute calls; freeing works on it
    EXPECT_EQ(calls[i].second(unusable), DSQL_INVALID_HANDLE) << calls[i].first;
    EXPECT_EQ(unusable->diag.n_rec, 0);
  }
  // An unusable statement must still be accepted here, or the application could not give it back
  // after its connection was lost.
  EXPECT_EQ(zql_free_stmt(unusable), 0);

  // The batch calls check nothing and record nothing.
  for (dhstmt *h : {(dhstmt *)nullptr, pooled, st}) {
    // Null, parked and good statements all get the same plain error, and no handle check comes
    // first. The good one shows that no record is added even where there is a place for it.
    EXPECT_EQ(zql_exec_add_batch(h), DSQL_ERROR);
    EXPECT_EQ(zql_exec_batch(h), DSQL_ERROR);
  }
  EXPECT_EQ(st->diag.n_rec, 0);
}

}  // namespace
