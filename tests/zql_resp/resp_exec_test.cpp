// The execute reply: hand-written golden replies, the function-code parts
// as tables, what the parser carries on to the result-set, cache and output
// layers, per-row warnings, the cursor statement's re-execution and the
// replay on the other server of a read/write pair (against loopback test
// servers), bad replies and every prefix of valid ones.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pub/mbs/kx_rowid.h"
#include "pub/mout.h"
#include "tests/support/reply.h"
#include "tests/zql_core/zql_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_resp_exec.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/rs/zql_rowbuf.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_exec_reply.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/types/zql_types_int.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::Bytes;
using testsupport::Reply;

void at64(Reply &w, size_t off, udint8 v) {
  w.at32(off, (udint4)v).at32(off + 4, (udint4)(v >> 32));
}

// One column description: type, precision, scale, nullable, a word, flags,
// attribute, mode, four name lengths, then the names.
void put_col(Reply &w, const std::string &name) {
  w.u32(DT_VARCHAR2).u32(30).u32(0).u16(1).u16(0).u16(0).u32(0).u16(0);
  w.u16((udint2)name.size()).u16(0).u16(0).u16(0).text(name);
}

// A packed batch packet of n bytes (n >= 15) with its length at 6.
Bytes packet(udint4 n) {
  Bytes p(n, 0x5A);
  kx_le_put_u32(&p[6], n);
  return p;
}

// ---- what the parser carries on ----------------------------------------------------

struct Seen {
  std::vector<int> after_trx;  // the ends of transactions carried on: 0 commit, 1 rollback
};
Seen g;

Bytes span(const udbyte *p, udint4 n) { return p ? Bytes(p, p + n) : Bytes(); }

// The output block of that parameter at level 12 and above: one value.
Bytes out_block(const std::string &v) {
  Reply w;
  w.b.clear();
  w.u32(1).u16((udint2)v.size()).text(v);
  return w.b;
}

class Exec : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    g = Seen();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con_, &stmt_), 0);
    con_->svc_conf.msg_validate = 1;
    con_->cnvt_info.local_code = con_->cnvt_info.server_code = PG_UTF8;
    con_->cnvt_info.s2c_mode = 0;
    con_->cnvt_info.lang_id = 1;
    con_->route.resp_level = 20;
    buf_ = (msgbuf *)calloc(1, sizeof(msgbuf));
    msgbuf_init(buf_, MSGBUF_KIND_EMBEDDED);
    buf_->server = 0;
    buf_->stmt = stmt_;
    buf_->login_gen = 5;
  }
  void TearDown() override {
    buf_->reply = nullptr;
    buf_->reply_len = 0;
    zql_deinit_msgbuf(buf_);
    free(buf_);
    EXPECT_EQ(zql_free_con(con_), 0);
    EXPECT_EQ(zql_free_env(env_), 0);
    CoreFixture::TearDown();
  }
  // The reply in an allocation of exactly its size, so that a read past it
  // is caught.
  msgbuf *put(const Bytes &r) {
    exact_.reset(new udbyte[r.size() ? r.size() : 1]);
    if (!r.empty()) memcpy(exact_.get(), r.data(), r.size());
    buf_->reply = exact_.get();
    buf_->reply_len = (udint4)r.size();
    return buf_;
  }
  sdint4 validate() { return zql_msg_validate(CMD_EXECUTE, buf_, con_); }
  // Validation, then the parser, as the exchange runs them.
  sdint4 exec(const Bytes &r) {
    put(r);
    zql_diag_clear(&stmt_->diag);
    EXPECT_EQ(validate(), EC_ZQL_SUCCESS);
    return zql_resp_exec(stmt_, buf_);
  }
  // Validation, then the parse alone: what the reply carries on in k_.
  sdint4 carry(const Bytes &r) {
    put(r);
    zql_diag_clear(&stmt_->diag);
    EXPECT_EQ(validate(), EC_ZQL_SUCCESS);
    sdint4 trx = 0, sync = 0, reexec = 0;
    return zql_resp_exec_parse(stmt_, buf_, &trx, &sync, &reexec, &k_);
  }
  Bytes rows() const { return span(k_.result.data, k_.result.len); }
  sdint4 low(const Bytes &r, sdint4 *sync = nullptr) {
    put(r);
    zql_diag_clear(&stmt_->diag);
    EXPECT_EQ(validate(), EC_ZQL_SUCCESS);
    sdint4 trx = 0, s = 0;
    sdint4 rc = zql_resp_exec_parse(stmt_, buf_, &trx, &s, nullptr, &k_);
    if (k_.trx_end) g.after_trx.push_back(k_.trx_end - 1);
    if (sync) *sync = s;
    return zql_resp_exec_end(stmt_, &k_, rc);
  }
  // Two parameters bound as the application binds them: the first returns
  // a value (as a stream when asked), the second is input only.
  void bind_out(bool stream = false) {
    const sdint2 bt = stream ? RAZA_PARAM_OUTPUT_STREAM : RAZA_PARAM_OUTPUT;
    ASSERT_EQ(zql_bind_param_inner(stmt_, 1, bt, RAZA_C_CHAR, RAZA_VARCHAR, 30, 0, out_,
                                   sizeof out_, &out_ind_, nullptr, 0),
              0);
    ASSERT_EQ(zql_bind_param_inner(stmt_, 2, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &in_,
                                   sizeof in_, &in_ind_, nullptr, 0),
              0);
  }
  diag_rec *rec(int n = 1) { return zql_get_diag_nth_rec(&stmt_->diag, n); }
  sdint4 code(int n = 1) { return rec(n) ? rec(n)->code : 0; }
  std::string text(int n = 1) {
    diag_rec *r = rec(n);
    return r && r->msg ? std::string(r->msg, (size_t)r->msg_len) : std::string();
  }

  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *stmt_ = nullptr;
  msgbuf *buf_ = nullptr;
  std::unique_ptr<udbyte[]> exact_;
  zql_exec_carried k_{};
  char out_[32] = {};
  sdint4 in_ = 7;
  slength out_ind_ = 0, in_ind_ = 4;
};

// ---- golden replies ---------------------------------------------------------------

// A batch insert at level 9 and above: rowid, per-row counts, a second
// array and a row warning, each field at its offset.
Bytes golden_insert() {
  Reply w;
  w.stmt(7);                           //  0 u32 statement id
  w.cmd(CMD_EXECUTE);                  //  4 u16 reply code; 6 u32 body length by done()
  w.rc(EC_SVR_ROW_WARNINGS);           // 10 i32 return code 121: row warnings follow
  w.kind(2);                           // 20 u16 function code 2 (insert)
  at64(w, 24, 2);                      // 24 i64 rows affected
  w.at8(34, 1);                        // 34 u8 updatable
  w.at32(39, 2);                       // 39 u32 print text length
  w.at32(51, 0x01020304);              // 51 i32 exec id
  w.at8(59, 0x01 | 0x02 | 0x40);       // 59 u8 count array; second array, 8-byte elements
  w.at32(60, 0);                       // 60 i32 transaction state: ended
  w.text("hi");                        // 64 print text
  w.u64(0x1122334455667788ull);        // 66 i64 rowid
  w.u32(0x99AABBCCu);                  // 74 u32 its companion
  w.u32(2).u64(1).u64(1);              // 78 count array: 2 rows, 1 row each
  w.u32(1).u64(0xDEAD);                // 98 second array: one element, skipped
  w.u32(0).u32(1);                     // 110 row warnings: reserved, count 1
  w.u32(1).u32(125).u16(3).text("w");  // 118 row index 1, code 125, length 3...
  w.text("hy");                        //     ...and the text "why"
  EXPECT_EQ(w.b.size(), 131u);
  return w.done();
}

// A query answered with one column, two rows in the row buffer and the
// result-set cache block behind the end offset.
Bytes golden_query(udint4 server_stmt = 0) {
  Reply w;
  w.stmt(server_stmt);  //  0 u32 statement id
  w.cmd(CMD_EXECUTE);   //  4 u16 reply code
  w.kind(1);            // 20 u16 function code 1 (query)
  w.at16(22, 1);        // 22 u16 one column described
  at64(w, 24, 5);       // 24 i64 total rows of the result
  w.at32(35, 2);        // 35 u32 rows carried here
  w.at8(43, 0);         // 43 u8 result mode 0: row buffer
  w.at32(51, 9);        // 51 i32 exec id
  w.at32(60, 32);       // 60 i32 transaction state: ended
  put_col(w, "C1");     // 64 the column description (34 bytes)
  EXPECT_EQ(w.b.size(), 98u);
  w.text("ROW-ONE.ROW-TWO.");    // 98 row data, 16 bytes
  w.at32(55, 114);               // 55 u32 end of the row data
  w.u16(1).u32(77);              // 114 cache block: one table, id 77...
  w.u64(0x0102030405060708ull);  //     ...and its stamp
  EXPECT_EQ(w.b.size(), 128u);
  return w.done();
}

TEST_F(Exec, GoldenInsertFillsTheDiagnosticHeader) {
  sdint8 affected[3] = {-7, -7, -7};
  stmt_->desc.cur_apd->hdr.array_size = 3;
  stmt_->desc.cur_apd->hdr.param_affect_rows_ptr = affected;
  // Message rows 0 and 1 are the application's rows 2 and 0.
  ASSERT_EQ(zql_inc_batch_row_cnt(&stmt_->req.batch, 2), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_inc_batch_row_cnt(&stmt_->req.batch, 0), EC_ZQL_SUCCESS);
  EXPECT_EQ(exec(golden_insert()), 1);
  EXPECT_EQ(stmt_->exec.executed, 1);
  EXPECT_EQ(stmt_->diag.dyn_fcode, 2);
  EXPECT_STREQ(stmt_->diag.print_info, "hi");
  EXPECT_EQ(stmt_->diag.row_count, 2);
  EXPECT_EQ(stmt_->diag.exec_id, 0x01020304);
  EXPECT_EQ(stmt_->diag.rowid_hi, 0x1122334455667788ull);
  EXPECT_EQ(stmt_->diag.rowid_lo, 0x99AABBCCu);
  EXPECT_EQ(stmt_->st.rs_capable, 1);
  EXPECT_EQ(stmt_->st.no_more_results, 1);
  EXPECT_EQ(affected[0], 1);
  EXPECT_EQ(affected[1], -7);
  EXPECT_EQ(affected[2], 1);
  ASSERT_EQ(zql_diag_count(&stmt_->diag), 1);
  EXPECT_EQ(code(), 125);
  EXPECT_EQ(text(), "why");
  EXPECT_EQ(rec()->row, 1);  // message row 1 is application row 0
  EXPECT_EQ(rec()->column, -1);

  // The rows of one execution add up over its messages.
  stmt_->desc.cur_apd->hdr.param_affect_rows_ptr = nullptr;
  EXPECT_EQ(exec(golden_insert()), 1);
  EXPECT_EQ(stmt_->diag.row_count, 4);
  EXPECT_EQ(stmt_->rpl.rows_acc, 4);
}

TEST_F(Exec, OldRowidBelowLevelNineLiesInTheHead) {
  con_->route.resp_level = 8;
  con_->login.rowid_epno_bits = 4;
  con_->login.rowid_real_bits = 48;
  con_->login.rowid_max_hpno = 4095;
  con_->login.rowid_max_epno = 15;
  const udint8 old = (udint8)3 << 60 | (udint8)17 << 48 | 123456;
  for (udint2 fc : {2, 4, 44}) {
    SCOPED_TRACE(fc);
    Reply w;
    w.kind(fc);
    at64(w, 43, old);  // 43..50: the old rowid over the result-mode fields
    w.at8(59, 0x01);   // 59: count array
    w.u32(1).u64(3);   // 64: the count array follows the print text at once
    Bytes r = w.done(CMD_EXECUTE, 0);
    if (fc == 44)
      r = [&] {  // no count array for a cursor delete
        Reply v;
        v.kind(fc);
        at64(v, 43, old);
        return v.done(CMD_EXECUTE, 0);
      }();
    EXPECT_EQ(exec(r), 0);
    udbyte want[12];
    ASSERT_EQ(kxrd_bin_from_old_rowid(4, 48, 4095, 15, (sdint8)old, want), 0);
    EXPECT_EQ(stmt_->diag.rowid_hi, kx_le_get_u64(want));
    EXPECT_EQ(stmt_->diag.rowid_lo, kx_le_get_u32(want + 8));
  }
}

TEST_F(Exec, GoldenQueryCarriesColumnsRowsAndCacheBlock) {
  con_->svc_conf.enable_rs_cache = 1;
  buf_->server = 1;
  Bytes r = golden_query();
  EXPECT_EQ(carry(r), 0);
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ird), 1u);
  EXPECT_STREQ(zql_desc_ird_rec(stmt_->desc.ird, 1)->col.name, "C1");
  ASSERT_EQ(k_.rs, 1);
  EXPECT_EQ(k_.result.mode, 0);
  EXPECT_EQ(k_.result.server, 1);
  EXPECT_EQ(k_.result.ncols, 1);
  EXPECT_EQ(k_.result.total, 5);
  EXPECT_EQ(k_.result.rows, 2u);
  EXPECT_EQ(rows(), Bytes(r.begin() + 98, r.begin() + 114));
  ASSERT_EQ(k_.cache, 1);
  EXPECT_EQ(k_.cache_blk.n_tables, 1);
  EXPECT_EQ(k_.cache_blk.rowid_col, -1);
  EXPECT_EQ(k_.cache_blk.rows, 2u);
  EXPECT_EQ(span(k_.cache_blk.tables, RPL_RS_CACHE_TABLE), Bytes(r.begin() + 116, r.begin() + 128));
  EXPECT_EQ(span(k_.cache_blk.data, k_.cache_blk.len), rows());
  EXPECT_EQ(k_.out + k_.rest, 0);
  EXPECT_EQ(stmt_->rpl.exec_server, 1);
  EXPECT_EQ(stmt_->diag.row_count, 5);
  // The parse opens nothing: that is the caller's.
  EXPECT_EQ(stmt_->st.cursor, nullptr);
  EXPECT_EQ(stmt_->st.cursor_open, 0);
}

TEST_F(Exec, CacheBlockIsOfferedOnlyWhenTheCacheApplies) {
  struct {
    const char *name;
    sdint4 enabled, fe_mode;
    udint2 tables;
    int offered;
  } cases[] = {
      {"cache on", 1, 0, 100, 1},
      {"more tables than a node holds", 1, 0, 101, 0},
      {"cache off: the block is not read", 0, 0, 1, 0},
      {"column encryption on", 1, 1, 1, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    con_->svc_conf.enable_rs_cache = k.enabled;
    con_->attr.fe_mode = k.fe_mode;
    Reply w;
    w.kind(1).at32(35, 1).at32(24, 1);
    w.text("ROW");
    w.at32(55, 67);  // the rows end at 67
    if (k.enabled && !k.fe_mode) {
      w.u16(k.tables);
      for (udint2 i = 0; i < k.tables; i++) w.u32(i).u64(i);
    }
    EXPECT_EQ(carry(w.done(CMD_EXECUTE, 0)), 0);
    EXPECT_EQ(k_.rs, 1);
    EXPECT_EQ(rows(), Bytes({'R', 'O', 'W'}));
    EXPECT_EQ(k_.cache, k.offered);
  }
}

TEST_F(Exec, BatchesAndRawBatches) {
  // Mode 2: packets that cover the row data exactly; the rowid column.
  con_->svc_conf.enable_rs_cache = 1;
  Reply w;
  w.kind(1).at32(35, 3).at32(24, 3).at8(43, 2).at16(44, 4);
  Bytes p1 = packet(15), p2 = packet(20);
  w.raw(p1.data(), p1.size()).raw(p2.data(), p2.size());
  w.at32(55, 64 + 35).u16(0);
  EXPECT_EQ(carry(w.done(CMD_EXECUTE, 0)), 0);
  EXPECT_EQ(k_.result.mode, 2);
  EXPECT_EQ(k_.result.mode_arg, 4);
  EXPECT_EQ(rows().size(), 35u);
  EXPECT_EQ(k_.cache_blk.rowid_col, 4);

  // Mode 1: the whole body, print text included, for the pack buffer.
  Reply v;
  v.kind(1).at32(35, 7).at8(43, 1).at32(39, 2);
  at64(v, 24, 70);
  v.text("pp").fill(40, 0x33);
  Bytes r = v.done(CMD_EXECUTE, 0);
  EXPECT_EQ(carry(r), 0);
  EXPECT_STREQ(stmt_->diag.print_info, "pp");
  ASSERT_EQ(k_.rs, 1);
  EXPECT_EQ(k_.result.mode, 1);
  EXPECT_EQ(rows(), Bytes(r.begin() + 64, r.end()));
  EXPECT_EQ(k_.result.rows, 7u);
  EXPECT_EQ(k_.result.total, 70);
  EXPECT_EQ(k_.cache, 0);

  // The statement's side opens the cursor and holds the body in its pack
  // buffer.
  EXPECT_EQ(exec(r), 0);
  EXPECT_EQ(stmt_->exec.result_mode, 1);
  EXPECT_EQ(stmt_->st.cursor_open, 1);
  ASSERT_NE(stmt_->st.cursor, nullptr);
  const bdta_rs &b = stmt_->st.cursor->bat;
  EXPECT_EQ(span(b.pack_buf, b.pack_used), Bytes(r.begin() + 64, r.end()));
  EXPECT_EQ(b.last_rows, 7u);
  EXPECT_EQ(b.svr_total, 70);
  EXPECT_EQ(stmt_->st.rows_affected, 70);
}

TEST_F(Exec, ProcedureCallDeliversOutputThenOpensItsResult) {
  bind_out();
  Reply w;
  w.kind(28).at16(32, 1).at16(22, 1).at32(35, 1).at32(24, 1);  // output flag, one column, one row
  Bytes ob = out_block("abc");
  w.raw(ob.data(), ob.size());
  put_col(w, "R");
  w.text("ROW");
  stmt_->st.no_more_results = 1;
  EXPECT_EQ(carry(w.done(CMD_EXECUTE, 0)), 0);
  EXPECT_EQ(stmt_->st.no_more_results, 0);
  ASSERT_EQ(k_.out, 1);
  EXPECT_EQ(span(k_.block, k_.block_len), ob);
  EXPECT_EQ(k_.n_counts, 0u);
  // The columns and rows are read only once the output values are delivered.
  ASSERT_EQ(k_.rest, 1);
  EXPECT_EQ(k_.rs, 0);
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ird), 0u);
  EXPECT_EQ(zql_resp_exec_rest(stmt_, buf_, &k_, 1), 1);
  ASSERT_EQ(k_.rs, 1);
  EXPECT_EQ(rows(), Bytes({'R', 'O', 'W'}));
  EXPECT_STREQ(zql_desc_ird_rec(stmt_->desc.ird, 1)->col.name, "R");

  // Without columns nothing is opened.
  Reply v;
  v.kind(28);
  EXPECT_EQ(carry(v.done(CMD_EXECUTE, 0)), 0);
  EXPECT_EQ(k_.rest + k_.rs, 0);
}

// ---- output values and the count arrays ------------------------------------------------

TEST_F(Exec, OutputBlockIsHeldForTheCountsAndKeptForStreams) {
  Bytes ob = out_block("xyz");
  struct {
    const char *name;
    udbyte flags;
    bool stream;
  } cases[] = {
      {"delivered at once", 0, false},
      {"delivered with the counts", RPL_EXEC_FLAG_COUNTS, false},
      {"kept for a stream", 0, true},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    bind_out(k.stream);
    zql_stmt_rpl_free(stmt_);
    Reply w;
    w.kind(3).at16(32, 1).at8(59, k.flags);
    w.raw(ob.data(), ob.size());
    if (k.flags & RPL_EXEC_FLAG_COUNTS) w.u32(2).u64(4).u64(5);
    EXPECT_EQ(carry(w.done(CMD_EXECUTE, 0)), 0);
    ASSERT_EQ(k_.out, 1);
    EXPECT_EQ(span(k_.block, k_.block_len), ob);
    EXPECT_EQ(k_.rest, 1);
    if (k.flags & RPL_EXEC_FLAG_COUNTS) {
      EXPECT_EQ(k_.n_counts, 2u);
      EXPECT_EQ(kx_le_get_i64(k_.counts + 8), 5);
    } else {
      EXPECT_EQ(k_.counts, nullptr);
    }
    EXPECT_EQ(stmt_->exec.stream_out, k.stream ? 1 : 0);
    EXPECT_EQ(span(stmt_->rpl.out_block, stmt_->rpl.out_block_len), k.stream ? ob : Bytes());
  }
}

TEST_F(Exec, SecondArrayElementSizeAndTheWarningsBehindIt) {
  struct {
    const char *name;
    sdint4 level;
    udbyte flags;
    udint4 elem;  // element size written; 0: none, the count word is the warnings'
  } cases[] = {
      {"level 8: 8-byte elements", 8, 0x02, 8},
      {"0x80: 12-byte elements", 20, 0x02 | 0x80, 12},
      {"0x40: 8-byte elements", 20, 0x02 | 0x40, 8},
      {"neither: the offset stays at the count word", 20, 0x02, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    con_->route.resp_level = k.level;
    Reply w;
    w.kind(3).rc(EC_SVR_ROW_WARNINGS).at8(59, k.flags);
    if (k.elem) w.u32(2).fill(2 * k.elem, 0xEE);
    // Without a size the array's count word (0) is read as the warnings'
    // reserved word.
    w.u32(0).u32(1).u32(0).u32(126).u16(2).text("ok");
    EXPECT_EQ(exec(w.done(CMD_EXECUTE, EC_SVR_ROW_WARNINGS)), 1);
    ASSERT_EQ(zql_diag_count(&stmt_->diag), 1);
    EXPECT_EQ(code(), 126);
    EXPECT_EQ(text(), "ok");
  }
}

// ---- per-row warnings -------------------------------------------------------------------

TEST_F(Exec, RowWarningsNameTheirRowsAndRefuseBadTexts) {
  struct {
    const char *name;
    Bytes block;
    sdint4 want;
    udint4 consumed;
  } cases[] = {
      {"count 0", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 8},
      {"text of 512", {}, 0, 8 + 10 + 512},
      {"text of 0", {}, -1, 0},
      {"text of 513", {}, -1, 0},
      {"text cut", {}, -1, 0},
  };
  auto block = [](udint2 len, udint4 have) {
    Reply w;
    w.b.clear();
    w.u32(0).u32(1).u32(0).u32(127).u16(len).fill(have, 'w');
    return w.b;
  };
  cases[1].block = block(512, 512);
  cases[2].block = block(0, 0);
  cases[3].block = block(513, 513);
  cases[4].block = block(5, 4);
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    zql_diag_clear(&stmt_->diag);
    zql_diag_add_rec(&stmt_->diag, 125, -1, -1, nullptr, 1, PG_UTF8);  // an earlier one
    udint4 used = 0;
    EXPECT_EQ(
        zql_resp_exec_build_idu_warn_diag(stmt_, k.block.data(), (udint4)k.block.size(), &used),
        k.want);
    if (k.want == 0) {
      EXPECT_EQ(used, k.consumed);
      EXPECT_EQ(zql_diag_count(&stmt_->diag), k.consumed > 8 ? 2 : 1);
    } else {
      // The statement's diagnostics are replaced by the one fault.
      ASSERT_EQ(zql_diag_count(&stmt_->diag), 1);
      EXPECT_EQ(code(), EC_ZQL_INVALID_COMM_MSG);
    }
  }
  // Without a row map the row index names the row itself.
  Bytes b = block(1, 1);
  kx_le_put_u32(&b[8], 6);
  zql_diag_clear(&stmt_->diag);
  ASSERT_EQ(zql_resp_exec_build_idu_warn_diag(stmt_, b.data(), (udint4)b.size(), nullptr), 0);
  EXPECT_EQ(rec()->row, 7);
}

// Validation bounds the warnings by the reply only; the text bounds are the
// parser's, which drops what it recorded of the block.
TEST_F(Exec, RowWarningTextOutOfBoundsIsRefusedByTheParser) {
  for (udint2 len : {0, 513}) {
    SCOPED_TRACE(len);
    Reply w;
    w.kind(3).u32(0).u32(2).u32(0).u32(125).u16(2).text("ok");  // a good one first
    w.u32(1).u32(126).u16(len).fill(len);
    EXPECT_EQ(exec(w.done(CMD_EXECUTE, EC_SVR_ROW_WARNINGS)), -1);
    ASSERT_EQ(zql_diag_count(&stmt_->diag), 1);
    EXPECT_EQ(code(), EC_ZQL_INVALID_COMM_MSG);
  }
}

// ---- return codes ----------------------------------------------------------------------

TEST_F(Exec, ReturnCodes) {
  // A negative code: the server's error, and the print text behind the
  // error block.
  Reply e;
  e.kind(3).at32(39, 2).err("boom").text("pp");
  EXPECT_EQ(exec(e.done(CMD_EXECUTE, -2106)), -1);
  EXPECT_EQ(code(), -2106);
  EXPECT_EQ(text(), "boom");
  EXPECT_STREQ(stmt_->diag.print_info, "pp");

  struct {
    const char *name;
    udint2 fc;
    sdint4 rc, want, recorded;
  } cases[] = {
      {"a server warning", 3, 102, 1, 102},
      {"not a warning of the table", 3, 101, 0, 0},
      {"33 with 100: no row", 33, EC_SVR_EMPTY_RESULT, 1, EC_SVR_EMPTY_RESULT},
      {"121 without warnings for a commit", 16, EC_SVR_ROW_WARNINGS, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    Reply w;
    w.kind(k.fc);
    EXPECT_EQ(exec(w.done(CMD_EXECUTE, k.rc)), k.want);
    EXPECT_EQ(code(), k.recorded);
  }
}

// ---- session settings ----------------------------------------------------------------

TEST_F(Exec, SessionSettingsTheStatementChanged) {
  struct Case {
    const char *name;
    udint2 kind;  // header 20: a function code, or server kind 150/166 (function code 19)
    Bytes body;
    bool syncs;  // replayed on the other server of a read/write pair
    std::function<void(dhcon *)> check;
  };
  auto b = [](std::function<void(Reply &)> f) {
    Reply w;
    w.b.clear();
    f(w);
    return w.b;
  };
  std::vector<Case> cases = {
      {"16 commit",
       16,
       {},
       true,
       [](dhcon *c) {
         EXPECT_EQ(c->exch.trx_clean, 1);
         EXPECT_EQ(c->exch.trx_dirty, 0);
         EXPECT_EQ(g.after_trx, std::vector<int>{0});
       }},
      {"17 rollback", 17, {}, true, [](dhcon *) { EXPECT_EQ(g.after_trx, std::vector<int>{1}); }},
      {"19: isolation and access mode", 166, b([](Reply &w) { w.u16(3).u8(1); }), false,
       [](dhcon *c) {
         EXPECT_EQ(c->svr_info[0].isolation, 3);
         EXPECT_EQ(c->svr_info[0].read_only, 1);
         EXPECT_EQ(c->route.resp_svr_isolation, 3);
         EXPECT_EQ(c->exch.trx_dirty, 0);
       }},
      {"19, kind 150, fourth byte 1: work to commit", 150,
       b([](Reply &w) { w.u16(3).u8(1).u8(1); }), false,
       [](dhcon *c) {
         EXPECT_EQ(c->exch.trx_dirty, 1);
         EXPECT_EQ(c->svr_info[0].isolation, 0);
       }},
      {"19, kind 150, fourth byte 0", 150, b([](Reply &w) { w.u16(3).u8(1).u8(0); }), false,
       [](dhcon *c) { EXPECT_EQ(c->exch.trx_dirty, 0); }},
      {"19, kind 150, no fourth byte", 150, b([](Reply &w) { w.u16(3).u8(1); }), false,
       [](dhcon *c) { EXPECT_EQ(c->exch.trx_dirty, 0); }},
      {"68 schema", 68, b([](Reply &w) { w.text4("SCH_2"); }), true,
       [](dhcon *c) { EXPECT_STREQ(c->svr_info[0].current_schema, "SCH_2"); }},
      {"68 schema of 128", 68, b([](Reply &w) { w.text4(std::string(128, 'S')); }), true,
       [](dhcon *c) { EXPECT_EQ(strlen(c->svr_info[0].current_schema), 128u); }},
      {"70 time zone", 70, b([](Reply &w) { w.u16((udint2)-300); }), true,
       [](dhcon *c) { EXPECT_EQ(c->svc_conf.time_zone, -300); }},
      {"87 language", 87, b([](Reply &w) { w.u8(2); }), true,
       [](dhcon *c) { EXPECT_EQ(c->cnvt_info.svr_lang_id, 2); }},
      {"97 separators, decimal '.': formats kept", 97, b([](Reply &w) { w.u16('.' | ',' << 8); }),
       false,
       [](dhcon *c) {
         EXPECT_EQ(c->dtfmt.num_decimal_sep, '.');
         EXPECT_EQ(c->dtfmt.num_group_sep, ',');
         EXPECT_EQ(c->dtfmt.parsed[0], nullptr);
       }},
      {"97 separators, decimal ',': formats parsed again", 97,
       b([](Reply &w) { w.u16(',' | '.' << 8); }), false,
       [](dhcon *c) {
         EXPECT_EQ(c->dtfmt.num_decimal_sep, ',');
         EXPECT_EQ(c->dtfmt.num_group_sep, '.');
         EXPECT_NE(zql_dtfmt_compiled(c->dtfmt.parsed[0]), nullptr);
       }},
  };
  // 82 to 86 set the formats of kinds 2, 3, 1, 0 and 4.
  // Each is compiled into its kind's slot.
  const sdint4 kinds[] = {2, 3, 1, 0, 4};
  const char *const fmts[] = {"YYYY-MM-DD HH24:MI:SS.FF", "YYYY-MM-DD HH24:MI:SS TZH:TZM",
                              "HH24:MI:SS", "DD-MON-YYYY", "HH24:MI:SS TZH:TZM"};
  for (int i = 0; i < 5; i++) {
    std::string f = fmts[i];
    sdint4 kind = kinds[i];
    cases.push_back({"date format", (udint2)(82 + i), b([&](Reply &w) { w.text1(f); }), true,
                     [f, kind](dhcon *c) {
                       EXPECT_EQ(std::string(c->dtfmt.dt_fmt_text[kind]), f);
                       EXPECT_EQ(c->dtfmt.dt_fmt_source, 2);
                       EXPECT_NE(zql_dtfmt_compiled(c->dtfmt.parsed[kind]), nullptr);
                     }});
  }
  // A format text of kind 0 not compiled yet: compiled when the formats
  // are parsed again.
  strcpy(con_->dtfmt.dt_fmt_text[0], "HH24:MI:SS");
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.kind));
    g = Seen();
    con_->exch.trx_dirty = 1;
    con_->exch.trx_clean = 0;
    if (k.kind != 16 && k.kind != 17) con_->exch.trx_dirty = 0;
    con_->svr_info[0].isolation = 0;
    Reply w;
    w.kind(k.kind).raw(k.body.data(), k.body.size());
    con_->addr.rw_sep_on = 1;
    sdint4 sync = -1;
    EXPECT_EQ(low(w.done(CMD_EXECUTE, 0), &sync), 0);
    EXPECT_EQ(sync, k.syncs ? 1 : 0);
    k.check(con_);
    con_->addr.rw_sep_on = 0;
    EXPECT_EQ(low(w.done(CMD_EXECUTE, 0), &sync), 0);
    EXPECT_EQ(sync, 0);  // without read/write separation nothing is replayed
  }
}

// A commit or rollback run as a statement ends the statements'
// transaction as the connection's own commit does.
TEST_F(Exec, CommitOrRollbackStatementEndsTheStatementsTransaction) {
  for (udint2 fc : {16, 17}) {
    SCOPED_TRACE(fc);
    con_->rs_cache.changed = 1;
    con_->rs_cache.trx_tag = 7;
    Reply w;
    w.kind(fc).at32(60, 32);  // transaction state: ended
    EXPECT_EQ(exec(w.done(CMD_EXECUTE, 0)), 0);
    EXPECT_EQ(con_->rs_cache.changed, 0);
    EXPECT_EQ(con_->rs_cache.trx_tag, 0u);
  }
}

TEST_F(Exec, FormatThatCannotBeHeldIsRefused) {
  Reply w;
  w.kind(85).text1(std::string(64, 'F'));
  EXPECT_EQ(exec(w.done(CMD_EXECUTE, 0)), -1);
  EXPECT_EQ(code(), EC_ZQL_INVALID_DATE_STR);
}

// A format the date format model refuses: -70015, and the kind's slot is
// left empty rather than holding the previous format.
TEST_F(Exec, FormatTheModelRefusesEmptiesItsSlot) {
  Reply ok;
  ok.kind(85).text1("YYYY-MM-DD");
  ASSERT_EQ(exec(ok.done(CMD_EXECUTE, 0)), 0);
  ASSERT_NE(zql_dtfmt_compiled(con_->dtfmt.parsed[0]), nullptr);
  Reply w;
  w.kind(85).text1("YYYY-MM-DD YYYY");
  EXPECT_EQ(exec(w.done(CMD_EXECUTE, 0)), -1);
  EXPECT_EQ(code(), EC_ZQL_INVALID_DATE_STR);
  EXPECT_EQ(con_->dtfmt.parsed[0], nullptr);
}

// ---- replay, routing, cursor statements ------------------------------------------------

// ---- bad replies ------------------------------------------------------------------

struct BadCase {
  const char *name;
  Bytes reply;
};

std::vector<BadCase> bad_replies() {
  std::vector<BadCase> v;
  auto add = [&](const char *name, std::function<void(Reply &)> f, sdint4 rc = 0) {
    Reply w;
    f(w);
    v.push_back({name, w.done(CMD_EXECUTE, rc)});
  };
  add("print text past the reply", [](Reply &w) { w.kind(3).at32(39, 3).text("pp"); });
  add(
      "error print text past the reply", [](Reply &w) { w.kind(3).at32(39, 3).err("e"); }, -1);
  add("rowid cut", [](Reply &w) { w.kind(4).u64(1); });
  add("count array past the reply", [](Reply &w) { w.kind(3).at8(59, 1).u32(2).u64(1); });
  add("second array without a count word", [](Reply &w) { w.kind(3).at8(59, 2).u16(0); });
  add("second array past the reply", [](Reply &w) { w.kind(3).at8(59, 0x82).u32(1).u64(0); });
  add(
      "row warnings cut", [](Reply &w) { w.kind(3).u32(0).u32(2).u32(0).u32(1).u16(1).u8('w'); },
      EC_SVR_ROW_WARNINGS);
  add("end offset before the rows", [](Reply &w) {
    w.kind(1).at16(22, 1).at32(35, 1).at32(24, 1).at32(55, 70);
    put_col(w, "C");  // the rows would start at 97
    w.fill(8);
  });
  add("end offset past the reply",
      [](Reply &w) { w.kind(1).at32(35, 1).at32(24, 1).at32(55, 200).fill(4); });
  add("packets that do not add up", [](Reply &w) {
    Bytes p = packet(15);
    w.kind(1).at8(43, 2).at32(35, 1).at32(24, 1).raw(p.data(), p.size()).fill(3);
  });
  add("packet length of 0",
      [](Reply &w) { w.kind(1).at8(43, 2).at32(35, 1).at32(24, 1).fill(15, 0); });
  add("column description cut", [](Reply &w) { w.kind(1).at16(22, 1).fill(20); });
  add("cache tables past the reply", [](Reply &w) {
    w.kind(1).at32(35, 1).at32(24, 1).at32(55, 65).u8('r').u16(2).u32(1).u64(1);
  });
  add("raw batches longer than the reply", [](Reply &w) { w.kind(1).at8(43, 1).fill(4); });
  kx_le_put_u32(&v.back().reply[6], 100);  // the body length says more came
  add("explain text past the reply", [](Reply &w) { w.kind(18).u32(9).text("plan"); });
  add("19 with two bytes", [](Reply &w) { w.kind(166).u16(1); });
  add("schema of 0", [](Reply &w) { w.kind(68).u32(0); });
  add("schema of 129", [](Reply &w) { w.kind(68).text4(std::string(129, 's')); });
  add("time zone cut", [](Reply &w) { w.kind(70).u8(1); });
  add("format text past the reply", [](Reply &w) { w.kind(84).u8(9).text("DD"); });
  add("language missing", [](Reply &w) { w.kind(87); });
  add("separators cut", [](Reply &w) { w.kind(97).u8('.'); });
  add("output values past the reply",
      [](Reply &w) { w.kind(43).at16(32, 1).u32(1).u16(5).text("ab"); });
  return v;
}

TEST_F(Exec, RepliesThatDisagreeWithTheirSizeAreRefused) {
  bind_out();
  con_->svc_conf.enable_rs_cache = 1;
  for (const BadCase &k : bad_replies()) {
    SCOPED_TRACE(k.name);
    Bytes r = k.reply;
    // The raw-batch case carries a body length of its own.
    if (std::string(k.name) != "raw batches longer than the reply") {
      put(r);
      EXPECT_EQ(validate(), EC_ZQL_INVALID_COMM_MSG);
    }
    // With validation off the parser refuses them on its own.
    put(r);
    zql_diag_clear(&stmt_->diag);
    EXPECT_EQ(zql_resp_exec(stmt_, buf_), -1);
    bool found = false;
    for (sdint4 i = 1; i <= zql_diag_count(&stmt_->diag); i++)
      found = found || code(i) == EC_ZQL_INVALID_COMM_MSG;
    EXPECT_TRUE(found);
    EXPECT_EQ(stmt_->st.cursor, nullptr);  // nothing handed on
  }
}

// Every prefix of a valid reply, with its body length made to agree and
// without: refused by validation and by the parser, never read past.
TEST_F(Exec, EveryPrefixIsRefusedWithoutAReadPastIt) {
  bind_out();
  con_->svc_conf.enable_rs_cache = 1;
  std::vector<Bytes> valid = {golden_insert(), golden_query()};
  {
    Reply w;  // a procedure call: output values, a column, a row, a cache block
    w.kind(28).at16(32, 1).at16(22, 1).at32(35, 1).at32(24, 1).at32(39, 1).text("p");
    Bytes ob = out_block("out");
    w.raw(ob.data(), ob.size());
    put_col(w, "COL");
    w.text("ROW");
    w.at32(55, (udint4)w.b.size()).u16(1).u32(5).u64(6);
    valid.push_back(w.done(CMD_EXECUTE, 0));
  }
  {
    Reply w;  // an error with a print text behind the error block
    w.kind(3).at32(39, 4).err(2, 0, 1, "failed").text("text");
    valid.push_back(w.done(CMD_EXECUTE, -2106));
  }
  {
    Reply w;
    w.kind(68).at32(39, 1).text("p").text4("SCHEMA");
    valid.push_back(w.done(CMD_EXECUTE, 0));
  }
  {
    Reply w;
    w.kind(18).text4("PLAN");
    valid.push_back(w.done(CMD_EXECUTE, 0));
  }
  for (size_t n = 0; n < valid.size(); n++) {
    const Bytes &full = valid[n];
    SCOPED_TRACE(n);
    put(full);
    ASSERT_EQ(validate(), EC_ZQL_SUCCESS);
    for (size_t len = 0; len < full.size(); len++) {
      SCOPED_TRACE(len);
      Bytes cut(full.begin(), full.begin() + (long)len);
      for (int agree = 0; agree < 2; agree++) {
        if (agree && len >= MSG_HEAD_SIZE) kx_le_put_u32(&cut[6], (udint4)(len - MSG_HEAD_SIZE));
        put(cut);
        EXPECT_EQ(validate(), EC_ZQL_INVALID_COMM_MSG);
        zql_diag_clear(&stmt_->diag);
        EXPECT_EQ(zql_resp_exec(stmt_, buf_), -1);
        bool found = false;
        for (sdint4 i = 1; i <= zql_diag_count(&stmt_->diag); i++)
          found = found || code(i) == EC_ZQL_INVALID_COMM_MSG;
        EXPECT_TRUE(found);
      }
    }
  }
}

TEST_F(Exec, ReplyWithoutHeadIsRefused) {
  put(Bytes(10, 0));
  sdint4 trx = 0, sync = 1;
  EXPECT_EQ(zql_resp_exec_low(stmt_, buf_, &trx, &sync), -1);
  EXPECT_EQ(trx, -1);
  EXPECT_EQ(sync, 0);
  EXPECT_EQ(code(), EC_ZQL_INVALID_COMM_MSG);
  EXPECT_EQ(stmt_->exec.executed, 1);
}

// ---- against loopback test servers ---------------------------------------------------

struct Peer : zqltestsrv::server {
  explicit Peer(std::function<Bytes(const zqltestsrv::request &)> answer)
      : server(cfg(std::move(answer))) {
    EXPECT_TRUE(start());
  }
  static zqltestsrv::config cfg(std::function<Bytes(const zqltestsrv::request &)> a) {
    zqltestsrv::config c;
    c.answer = std::move(a);
    return c;
  }
};

class ExecSrv : public Exec {
 protected:
  void TearDown() override {
    zql_destroy_all_sync_tsk(con_);
    if (con_->logged_in) zql_logout(con_);
    Exec::TearDown();
  }
  void login(Peer &s, sdint4 standby = 0) {
    strcpy(con_->svr_info[standby].host, "127.0.0.1");
    con_->svr_info[standby].svr_port = s.port();
    ASSERT_EQ(zqltestsrv::connect_only_login(con_, standby), EC_ZQL_SUCCESS);
    if (!standby) zql_set_con_login(con_);
    buf_->login_gen = con_->login_gen;
  }
};

std::atomic<sdint4> g_answer_rc{0};

TEST_F(ExecSrv, ReexecutionSendsTheCursorPositionAndParsesItsReply) {
  Peer p([](const zqltestsrv::request &r) {
    Reply w;
    w.kind(43).at32(39, 5).text("again");
    return w.done(r.cmd, g_answer_rc.load());
  });
  login(p);
  dhstmt *cursor = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con_, &cursor), 0);
  stmt_->svr_stmt_id = 12;
  stmt_->prep.cursor_stmt = cursor;
  // The cursor on row 42: the third of the rowset from row 41 (1-based).
  auto rows = std::make_unique<zql_cursor>();
  zql_init_cursor(rows.get(), 0);
  rows->current = 41;
  rows->rowset_off = 2;
  cursor->st.cursor = rows.get();

  Reply w;
  w.kind(43);
  g_answer_rc = 0;
  EXPECT_EQ(exec(w.done(CMD_EXECUTE, EC_SVR_CURSOR_MULTI_STMT)), 0);
  auto seen = p.requests();
  ASSERT_EQ(seen.size(), 1u);
  const Bytes &q = seen[0].bytes;
  EXPECT_EQ(seen[0].cmd, CMD_EXECUTE);
  EXPECT_EQ(seen[0].stmt, 12u);
  EXPECT_EQ(kx_le_get_u16(&q[RQL_EXEC_NPARAMS]), 0);
  EXPECT_EQ(kx_le_get_u64(&q[RQL_EXEC_ROWS]), 0u);
  EXPECT_EQ(kx_le_get_u64(&q[RQL_EXEC_CURSOR_POS]), 42u);
  EXPECT_STREQ(stmt_->diag.print_info, "again");  // the second reply was parsed

  // A re-execution answered with 107 again is not followed.
  g_answer_rc = EC_SVR_CURSOR_MULTI_STMT;
  EXPECT_EQ(exec(w.done(CMD_EXECUTE, EC_SVR_CURSOR_MULTI_STMT)), -1);
  EXPECT_EQ(p.requests().size(), 2u);
  EXPECT_EQ(code(), EC_ZQL_INVALID_COMM_MSG);
  stmt_->prep.cursor_stmt = nullptr;
  cursor->st.cursor = nullptr;
  zql_deinit_cursor(rows.get());
  ASSERT_EQ(zql_free_stmt_inner(cursor, 0), 0);
}

TEST_F(ExecSrv, SessionSettingIsReplayedOnTheOtherServerOrQueued) {
  Peer p([](const zqltestsrv::request &r) { return Reply().done(r.cmd, 0); });
  Peer s([](const zqltestsrv::request &r) {
    Reply w;
    if (g_answer_rc.load() < 0) {
      w.err("standby refused");
    } else {
      w.kind(68).text4("NEWSCH");
    }
    return w.done(r.cmd, g_answer_rc.load());
  });
  login(p);
  login(s, 1);
  con_->addr.rw_sep_on = 1;
  static const char kSql[] = "SET SCHEMA NEWSCH";
  stmt_->req.sql = kSql;
  stmt_->req.sql_len = (udint4)strlen(kSql);
  stmt_->svr_stmt_id = 3;
  stmt_->svr_stmt_id2 = 9;

  // Function code 85 answered by the primary; the standby refuses the replay.
  g_answer_rc = -2106;
  Reply w;
  w.kind(85).text1("YYYY");
  EXPECT_EQ(exec(w.done(CMD_EXECUTE, 0)), 0);
  auto seen = s.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].cmd, CMD_PREPARE);
  EXPECT_EQ(seen[0].stmt, 9u);
  EXPECT_EQ(seen[0].bytes[RQL_PREP_EXEC], 1);
  std::string body(seen[0].bytes.begin() + 64, seen[0].bytes.end());
  EXPECT_NE(body.find(kSql), std::string::npos);
  EXPECT_TRUE(p.requests().empty());
  ASSERT_EQ(con_->exch.n_sync_tsk, 1);
  const char *queued = (const char *)con_->exch.sync_first->data + 9;
  EXPECT_STREQ(queued, kSql);
  EXPECT_EQ(((const udbyte *)con_->exch.sync_first->data)[0], 1);  // for the standby
  zql_destroy_all_sync_tsk(con_);

  // A schema the standby reports becomes its current schema.
  g_answer_rc = 0;
  Reply v;
  v.kind(68).text4("NEWSCH");
  EXPECT_EQ(exec(v.done(CMD_EXECUTE, 0)), 0);
  EXPECT_EQ(s.requests().size(), 2u);
  EXPECT_EQ(con_->exch.n_sync_tsk, 0);
  EXPECT_STREQ(con_->svr_info[1].current_schema, "NEWSCH");
  EXPECT_STREQ(con_->svr_info[0].current_schema, "NEWSCH");
}

// A setting the standby refused is queued with its request and sent to the
// standby again before the connection's next message, which then goes.
TEST_F(ExecSrv, QueuedSettingIsReplayedBeforeTheNextMessage) {
  Peer p([](const zqltestsrv::request &r) { return Reply().done(r.cmd, 0); });
  Peer s([](const zqltestsrv::request &r) {
    Reply w;
    if (g_answer_rc.load() < 0) {
      w.err("standby refused");
    } else {
      w.kind(68).text4("LATER");
    }
    return w.done(r.cmd, g_answer_rc.load());
  });
  login(p);
  login(s, 1);
  con_->addr.rw_sep_on = 1;
  static const char kSql[] = "SET SCHEMA LATER";
  stmt_->req.sql = kSql;
  stmt_->req.sql_len = (udint4)strlen(kSql);
  stmt_->svr_stmt_id2 = 9;
  g_answer_rc = -2106;
  Reply w;
  w.kind(68).text4("LATER");
  EXPECT_EQ(exec(w.done(CMD_EXECUTE, 0)), 0);
  ASSERT_EQ(con_->exch.n_sync_tsk, 1);
  ASSERT_EQ(s.requests().size(), 1u);

  g_answer_rc = 0;
  msgbuf *b = zql_alloc_con_msgbuf(con_);
  ASSERT_NE(b, nullptr);
  msgbuf_set_stmt(b, nullptr);
  msgbuf_set_ncmd(b, CMD_COMMIT);
  msgbuf_set_nlen(b);
  b->server = 0;
  EXPECT_EQ(zql_msg(con_, b), EC_ZQL_SUCCESS);
  zql_release_con_msgbuf(con_, b);
  EXPECT_EQ(con_->exch.n_sync_tsk, 0);
  auto seen = s.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].cmd, CMD_PREPARE);
  // The request that was refused, sent again.
  EXPECT_EQ(Bytes(seen[1].bytes.begin() + 64, seen[1].bytes.end()),
            Bytes(seen[0].bytes.begin() + 64, seen[0].bytes.end()));
  EXPECT_STREQ(con_->svr_info[1].current_schema, "LATER");
  ASSERT_EQ(p.requests().size(), 1u);
  EXPECT_EQ(p.requests()[0].cmd, CMD_COMMIT);
}

// Which replies are replayed on the standby, what the call answers then,
// and where the routing leaves the connection.
TEST_F(ExecSrv, ReplayAndRoutingAfterTheParse) {
  Peer p([](const zqltestsrv::request &r) { return Reply().done(r.cmd, 0); });
  Peer s([](const zqltestsrv::request &r) { return Reply().done(r.cmd, 0); });
  login(p);
  login(s, 1);
  con_->addr.rw_sep_on = 1;
  con_->addr.rw_percent = 0;  // every routed transaction goes to the standby
  static const char kSql[] = "SET SESSION VALUE";
  stmt_->req.sql = kSql;
  stmt_->req.sql_len = (udint4)strlen(kSql);
  struct {
    const char *name;
    udint2 fc;
    sdint4 rc, last_exec_code;
    size_t synced;
    bool routed;
    sdint4 want;
  } cases[] = {
      {"85 replayed", 85, 0, 0, 1, true, 0},
      {"a failed reply is not replayed", 85, -2106, 0, 0, true, -1},
      {"a failed reply re-run on the primary is", 85, -2106, -710, 1, true, 0},
      {"3 is not replayed", 3, 0, 0, 0, true, 0},
      {"19 does not route", 19, 0, 0, 0, false, 0},
      {"68 replays and does not route", 68, 0, 0, 1, false, 0},
      {"70 replays and does not route", 70, 0, 0, 1, false, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    con_->addr.cur_server = 0;
    stmt_->diag.last_exec_code = k.last_exec_code;
    const size_t before = s.requests().size();
    Reply w;
    w.kind(k.fc == 19 ? 166 : k.fc);
    if (k.rc < 0) {
      w.err("e");
    } else if (k.fc == 85) {
      w.text1("YYYY-MM-DD");
    } else if (k.fc == 19) {
      w.u16(1).u8(0);
    } else if (k.fc == 68) {
      w.text4("S");
    } else if (k.fc == 70) {
      w.u16(60);
    }
    EXPECT_EQ(exec(w.done(CMD_EXECUTE, k.rc)), k.want);
    EXPECT_EQ(s.requests().size() - before, k.synced);
    EXPECT_EQ(con_->addr.cur_server, k.routed ? 1 : 0);
  }
  EXPECT_TRUE(p.requests().empty());
}

// Which replies of a cursor statement have it executed again on the server
// that answered.
TEST_F(ExecSrv, CursorStatementIsExecutedAgainOn107) {
  Peer p([](const zqltestsrv::request &r) {
    Reply w;
    w.kind(43);
    return w.done(r.cmd, 0);
  });
  login(p);
  dhstmt *other = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con_, &other), 0);
  other->svr_stmt_id = 41;
  bind_out();
  struct {
    const char *name;
    udint2 fc;
    sdint4 rc;
    bool oflag;
    dhstmt *cursor;  // cursor_stmt before the reply
    udint4 ref;      // header 0: the statement whose cursor is meant
    size_t reexec;
    sdint4 want;
  } cases[] = {
      {"43 with 107", 43, EC_SVR_CURSOR_MULTI_STMT, false, other, 0, 1, 0},
      {"43 with 107: the cursor statement looked up", 43, EC_SVR_CURSOR_MULTI_STMT, false, nullptr,
       41, 1, 0},
      {"43 with 107: no statement has the id", 43, EC_SVR_CURSOR_MULTI_STMT, false, nullptr, 99, 0,
       -1},
      {"43 with 107 and output values", 43, EC_SVR_CURSOR_MULTI_STMT, true, other, 0, 0, 0},
      {"43 with 0", 43, 0, false, other, 0, 0, 0},
      {"44 with 107", 44, EC_SVR_CURSOR_MULTI_STMT, false, other, 0, 1, 0},
      {"33 with 107 and output values", 33, EC_SVR_CURSOR_MULTI_STMT, true, other, 0, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    stmt_->prep.cursor_stmt = k.cursor;
    const size_t before = p.requests().size();
    Reply w;
    w.stmt(k.ref).kind(k.fc);
    if (k.oflag) {
      w.at16(32, 1);
      Bytes ob = out_block("o");
      w.raw(ob.data(), ob.size());
    } else if (k.fc == 44 && k.rc != EC_SVR_CURSOR_MULTI_STMT) {
      w.u64(1).u32(2);
    }
    const Bytes r = w.done(CMD_EXECUTE, k.rc);
    // Output values stand for the re-execution.
    carry(r);
    EXPECT_EQ(k_.out, k.oflag ? 1 : 0);
    stmt_->prep.cursor_stmt = k.cursor;
    EXPECT_EQ(exec(r), k.want);
    EXPECT_EQ(p.requests().size() - before, k.reexec);
    if (k.reexec) {
      EXPECT_EQ(stmt_->prep.cursor_stmt, other);
    }
    if (k.want < 0) {
      EXPECT_EQ(code(), EC_ZQL_INVALID_CURSOR_STATUS);
    }
  }
  stmt_->prep.cursor_stmt = nullptr;
  ASSERT_EQ(zql_free_stmt_inner(other, 0), 0);
}

}  // namespace
