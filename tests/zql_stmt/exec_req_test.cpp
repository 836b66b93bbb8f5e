// Prepare and execute requests byte for byte (golden heads written by hand
// from the field tables), the row loop (ignored and failing rows, data at
// execution, splits), the client-made-parameter forms and their limits.
#include <cstring>
#include <memory>

#include "comm/comm_port.h"
#include "tests/zql_stmt/exec_fixture.h"
#include "zql/src/rs/zql_rowbuf.h"

namespace {

using namespace exectest;

// In a parameter description this type goes out as 07000000 04000000 00000000, three little-endian
// integers after one leading byte, 13 bytes for each parameter.
dtype int_t() { return dtype{DT_INT, 4, 0, nullptr}; }

// Each multi-byte field gets a value whose bytes all differ, so a wrong offset, width or byte
// order shows in the head: max_rows 0x0102030405060708 must appear as 0807060504030201. The last
// eight bytes are the startup stamp of the port that cur_server selects, or zeros when that port's
// stamp_on is 0.
TEST_F(ExecReq, PrepareHead) {
  auto port = std::make_unique<comm_port>();
  auto standby = std::make_unique<comm_port>();
  port->stamp_on = 1;
  port->startup_stamp = 0x1112131415161718ull;
  standby->stamp_on = 1;
  standby->startup_stamp = 0x2122232425262728ull;
  con->svr_info[0].port = port.get();
  con->svr_info[1].port = standby.get();
  st->attr.max_rows = 0x0102030405060708;
  st->attr.query_timeout = 0x0A0B0C0D;
  st->exec.result_mode = 2;
  st->req.result_mode_arg = 0x3132;
  st->req.internal_stmt = 1;
  const char sql[] = "select 1";
  const struct {
    const char *name;
    sdint4 exec, cursor_type, cur_server, stamp_on;
    const char *head;
  } cases[] = {
      {"prepare only", 0, 0, 0, 1,
       "00000000 0500 09000000 00000000 00000000 0000"
       "00 00 00 01 00 0000 0807060504030201 02 3231 000000 0d0c0b0a 01 00000000000000000000"
       "1817161514131211"},
      {"with execution, scrollable", 1, 1, 0, 1,
       "00000000 0500 09000000 00000000 00000000 0000"
       "01 01 00 00 00 0000 0807060504030201 02 3231 000000 0d0c0b0a 01 00000000000000000000"
       "1817161514131211"},
      {"on the standby", 0, 0, 1, 1,
       "00000000 0500 09000000 00000000 00000000 0000"
       "00 00 00 01 00 0000 0807060504030201 02 3231 000000 0d0c0b0a 01 00000000000000000000"
       "2827262524232221"},
      {"stamp off", 0, 0, 0, 0,
       "00000000 0500 09000000 00000000 00000000 0000"
       "00 00 00 01 00 0000 0807060504030201 02 3231 000000 0d0c0b0a 01 00000000000000000000"
       "0000000000000000"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    st->attr.cursor_type = c.cursor_type;
    con->addr.cur_server = c.cur_server;
    // Only the first server's port is switched; the standby's stamp stays on, so the third case
    // tests the choice of port alone.
    port->stamp_on = static_cast<udbyte>(c.stamp_on);
    ASSERT_EQ(zql_req_prepare(st, buf.get(), sql, 8, c.exec), 0);
    EXPECT_EQ(head_hex(buf.get()), h(c.head));
    // The body is the eight text bytes and a terminating zero, which is why the head carries
    // length 9 although 8 is passed in.
    EXPECT_EQ(body_hex(buf.get()), h("73656c6563742031 00"));
  }
  // The ports are locals and are gone when TearDown frees the connection, so the connection must
  // let go of them here.
  con->svr_info[0].port = con->svr_info[1].port = nullptr;
}

TEST_F(ExecReq, PrepareTextThatDoesNotConvert) {
  // The fixture sets both codes to UTF-8; a different server code makes the text go through
  // conversion, which then fails on the incomplete character.
  con->cnvt_info.server_code = PG_GB18030;
  const char cut[] = "select '\xe4\xb8";  // a UTF-8 character cut by the end
  EXPECT_EQ(zql_req_prepare(st, buf.get(), cut, sizeof cut - 1, 0), -1);
  // Column and row are -1 because the error concerns the statement text, not a parameter or a row.
  EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_UTF_NOT_INTEGRATED, -1, -1}));
}

TEST_F(ExecReq, ExecuteHeadAndCommandByVersion) {
  st->attr.max_rows = 0x0102030405060708;
  st->attr.query_timeout = 0x0A0B0C0D;
  st->req.ign_bp_err = 1;
  st->req.bp_max_errs = 0x11223344;
  st->req.internal_stmt = 1;
  const struct {
    udint4 version;
    const char *cmd;
  } cases[] = {{0x7010280, "0600"}, {0x7010281, "0d00"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.version);
    con->svr_info[0].svr_version_no = c.version;
    sdint4 fin = -1;
    // No parameters: the head alone, rows 0.
    ASSERT_EQ(build(&fin), 0);
    EXPECT_EQ(fin, 0);
    EXPECT_EQ(buf->used, 64u);
    EXPECT_EQ(head_hex(buf.get()),
              h(std::string("00000000") + c.cmd +
                "00000000 00000000 00000000 0000"
                "01 0000 01 0000000000000000 0000000000000000 0807060504030201 00 01 0000"
                "0d0c0b0a 44332211 01 000000"));
  }
}

TEST_F(ExecReq, ExecuteHeadCursorPosition) {
  dhstmt *cur = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con, &cur), 0);
  st->prep.cursor_stmt = cur;
  // Its cursor's row: none yet, after the last, the second of a rowset at 5.
  auto rows = std::make_unique<zql_cursor>();
  zql_init_cursor(rows.get(), 0);
  const struct {
    bool has;
    sdint8 current, off;
    udint8 pos;
  } cases[] = {{false, 0, 0, ~0ull}, {true, -2, 0, ~1ull}, {true, 5, 1, 5}};
  for (const auto &c : cases) {
    cur->st.cursor = c.has ? rows.get() : nullptr;
    rows->current = c.current;
    rows->rowset_off = c.off;
    zql_set_req_exec_head(buf.get(), st);
    EXPECT_EQ(msgbuf_get_field_8bytes(buf.get(), RQL_EXEC_CURSOR_POS), c.pos) << c.current;
  }
  // The cursor is detached before it is deinitialised, and st drops its pointer to cur before cur
  // is freed, so neither statement is left pointing at something released.
  cur->st.cursor = nullptr;
  zql_deinit_cursor(rows.get());
  st->prep.cursor_stmt = nullptr;
  zql_set_req_exec_head(buf.get(), st);
  // Without a cursor statement the field is 0, which differs from the ~0 of a cursor statement
  // that has no row yet.
  EXPECT_EQ(msgbuf_get_field_8bytes(buf.get(), RQL_EXEC_CURSOR_POS), 0u);
  zql_free_stmt_inner(cur, 0);
}

// Three rows of one INT; the statuses and the rows that reach the message.
class RowLoop : public ExecReq {
 protected:
  sdint4 vals[3] = {10, 20, 30};
  slength lens[3] = {4, 4, 4};
  udint2 ops[3] = {0, 0, 0};
  // 99 here and -9 in affected are values no expected outcome uses, so an entry the loop failed to
  // write stands out.
  udint2 status[3] = {99, 99, 99};
  ulength processed = 0;
  sdint8 affected[3] = {-9, -9, -9};
  void SetUp() override {
    // The base SetUp must come first, since bind and the header pointers below need the allocated
    // statement.
    ExecReq::SetUp();
    bind(1, RAZA_C_SLONG, int_t(), RAZA_INT, vals, 4, lens);
    rows(3);
    // The row operations and affected counts hang on the application descriptor, the statuses and
    // the processed count on the implementation one.
    st->desc.cur_apd->hdr.array_status_ptr = ops;
    st->desc.cur_apd->hdr.param_affect_rows_ptr = affected;
    st->desc.ipd->hdr.array_status_ptr = status;
    st->desc.ipd->hdr.rows_processed_ptr = &processed;
  }
  std::vector<udint2> statuses() { return {status[0], status[1], status[2]}; }
};

TEST_F(RowLoop, IgnoredRow) {
  // Operation 1 takes row 2 out. It gets status 7 and still counts as processed, so processed is 3
  // while the head announces 2 rows, and the body goes from 0a (10) straight to 1e (30).
  ops[1] = 1;
  sdint4 fin = -1;
  ASSERT_EQ(build(&fin), 0);
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(statuses(), (std::vector<udint2>{0, 7, 0}));
  EXPECT_EQ(affected[1], 0);
  EXPECT_EQ(processed, 3u);
  EXPECT_EQ(msgbuf_get_field_8bytes(buf.get(), RQL_EXEC_ROWS), 2u);
  EXPECT_EQ(body_hex(buf.get()), h("00 07000000 04000000 00000000  0400 0a000000  0400 1e000000"));
  ASSERT_EQ(st->req.batch.n_rows, 2u);
  // The row list counts from 0: the second row sent is the application's third, index 2. It lets a
  // row number of the message be turned back into the application's.
  EXPECT_EQ(st->req.batch.rows[1], 2u);  // the application's row of each row sent
}

TEST_F(RowLoop, FailingRow) {
  lens[1] = -5;  // a default parameter: row 2 fails
  {
    SCOPED_TRACE("IGN_BP_ERR off");
    // With the option off the loop stops at the bad row, and build then leaves out
    // zql_req_exec_final. The head still shows the one row converted before the stop.
    EXPECT_EQ(build(), -1);
    EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_INVALID_DEFAULT_PARAM, 1, 2}));
    EXPECT_EQ(status[1], 5);
    EXPECT_EQ(msgbuf_get_field_8bytes(buf.get(), RQL_EXEC_ROWS), 1u);
  }
  {
    SCOPED_TRACE("IGN_BP_ERR on");
    zql_diag_clear(&st->diag);
    st->req.ign_bp_err = 1;
    sdint4 fin = -1;
    // The result 1 means some rows failed but others can be sent; build goes on to the final step
    // for it as it does for 0. The body equals that of an ignored row, but the status is 5 instead
    // of 7.
    EXPECT_EQ(build(&fin), 1);
    EXPECT_EQ(fin, 0);
    EXPECT_EQ(statuses(), (std::vector<udint2>{0, 5, 0}));
    EXPECT_EQ(affected[1], 0);
    EXPECT_EQ(msgbuf_get_field_8bytes(buf.get(), RQL_EXEC_ROWS), 2u);
    EXPECT_EQ(body_hex(buf.get()),
              h("00 07000000 04000000 00000000  0400 0a000000  0400 1e000000"));
  }
  {
    SCOPED_TRACE("every row fails");
    // Row 2 still has its bad length and ign_bp_err is still on from the block above. With no good
    // row left the result is -1 even so.
    lens[0] = lens[2] = -5;
    EXPECT_EQ(build(), -1);
    EXPECT_EQ(statuses(), (std::vector<udint2>{5, 5, 5}));
    sdint4 fin = -1;
    // build skipped the final step after the -1, so it is called here directly to see its answer
    // for an empty batch.
    EXPECT_EQ(fin = zql_req_exec_final(st, buf.get()), 1);  // nothing to send
  }
}

TEST_F(ExecReq, NearlyMax) {
  Buf b;
  // The limit itself is still allowed; only one byte more counts as nearly full. The length is
  // merely set, no data is written, so it is put back to the bare head at the end.
  b->used = ZQL_MSG_NEARLY_MAX;
  EXPECT_FALSE(zql_msg_len_nearly_max(b.get()));
  b->used = ZQL_MSG_NEARLY_MAX + 1;
  EXPECT_TRUE(zql_msg_len_nearly_max(b.get()));
  b->used = MSG_HEAD_SIZE;
}

TEST_F(ExecReq, DataAtExecutionResumesInTheSameMessage) {
  sdint4 a[2] = {1, 2};
  slength alen[2] = {4, 4};
  char text[2][4] = {"xy", "zw"};
  slength tlen[2] = {-2, 2};  // row 1 sends its text later
  bind(1, RAZA_C_SLONG, int_t(), RAZA_INT, a, 4, alen);
  bind(2, RAZA_C_NCHAR, dtype{DT_VARCHAR, 10, 0, nullptr}, RAZA_VARCHAR, text, 4, tlen);
  // A parameter after the waiting one shows that the loop resumes in the middle of a row and
  // neither repeats parameter 1 nor skips parameter 3.
  bind(3, RAZA_C_SLONG, int_t(), RAZA_INT, a, 4, alen);
  rows(2);
  ASSERT_EQ(zql_req_exec(st, buf.get(), 0), PARAM_ROW_NEED_DATA);
  const stmt_dyn_info &d = st->req.dyn;
  EXPECT_TRUE(d.active);
  // The row counts from 0 but the parameter from 1, so this is the application's first row and its
  // second parameter.
  EXPECT_EQ(d.row, 0u);
  EXPECT_EQ(d.param_no, 2u);
  EXPECT_EQ(d.rec_index, 2u);
  EXPECT_EQ(d.buf, buf.get());
  // The put-data layer writes the waiting parameter's entry.
  const udbyte entry[] = {0x02, 0x00, 'p', 'q'};
  udint8 room = 0;
  memcpy(zql_get_cnvt_rowbuf(&st->req.rowbuf, &room), entry, sizeof entry);
  zql_add_cnvt_rowbuf(&st->req.rowbuf, sizeof entry);
  sdint4 fin = -1;
  // Since dyn is active, this call carries on with parameter 3 of the first row and then converts
  // the second row whole. The body therefore holds 7071 ("pq") in row 1, not the bound "xy", and
  // 7a77 ("zw") in row 2.
  ASSERT_EQ(build(&fin), 0);
  EXPECT_FALSE(st->req.dyn.active);
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(msgbuf_get_field_8bytes(buf.get(), RQL_EXEC_ROWS), 2u);
  EXPECT_EQ(body_hex(buf.get()), h("00 07000000 04000000 00000000  00 02000000 0a000000 00000000"
                                   "00 07000000 04000000 00000000"
                                   "0400 01000000 0200 7071 0400 01000000"
                                   "0400 02000000 0200 7a77 0400 02000000"));
}

TEST_F(ExecReq, PrepareAndExecuteInOneMessage) {
  sdint4 v = 7;
  slength len = 4;
  bind(1, RAZA_C_SLONG, int_t(), RAZA_INT, &v, 4, &len);
  st->req.sql = "insert into t values(?)";
  st->req.sql_len = 23;
  rows(1);
  sdint4 fin = -1;
  ASSERT_EQ(build(&fin), 0);
  // zql_req_exec after zql_req_prepare_opt_exec: rebuild with command 91
  ASSERT_EQ(zql_req_prepare_opt_exec(st, buf.get()), 0);
  // The final step runs again because the message was started anew. Its row count is 1, not 2, so
  // nothing of the first build is carried over.
  ASSERT_EQ(zql_req_exec_final(st, buf.get()), 0);
  EXPECT_EQ(msgbuf_get_ncmd(buf.get()), CMD_EXEC_DIR);
  EXPECT_EQ(msgbuf_get_field_2bytes(buf.get(), RQL_EXEC_NPARAMS), 1u);
  EXPECT_EQ(msgbuf_get_field_8bytes(buf.get(), RQL_EXEC_ROWS), 1u);
  EXPECT_EQ(body_hex(buf.get()), testsupport::hex(st->req.sql, 23) +
                                     h("00  00 07000000 04000000 00000000  0400 07000000"));
}

TEST_F(ExecReq, DescriptionsAheadAndAddBatch) {
  sdint4 v = 7;
  slength len = 4;
  bind(1, RAZA_C_SLONG, int_t(), RAZA_INT, &v, 4, &len);
  bind(2, RAZA_C_SLONG, dtype{DT_BIGINT, 8, 0, nullptr}, RAZA_BIGINT, &v, 4, &len);
  ASSERT_EQ(zql_req_pre_exec(buf.get(), st), 0);
  // Length 1a is 26, two descriptions of 13 bytes. The 0200 after the common head fields is the
  // parameter count, and the remaining 42 bytes are zero.
  EXPECT_EQ(head_hex(buf.get()),
            h("00000000 5a00 1a000000 00000000 00000000 0000 0200" + std::string(84, '0')));
  EXPECT_EQ(body_hex(buf.get()), h("00 07000000 04000000 00000000 00 08000000 08000000 00000000"));
  // One ready-made row: two entries of a two-byte length and four data bytes, 12 bytes in all.
  // They follow the descriptions unchanged, and the bound value 7 does not appear in the message.
  const udbyte rows2[] = {0x04, 0, 1, 0, 0, 0, 0x04, 0, 2, 0, 0, 0};
  st->req.add_batch = add_batch_info{rows2, sizeof rows2, 1};
  ASSERT_EQ(zql_req_add_batch_exec(st, buf.get()), 0);
  EXPECT_EQ(msgbuf_get_ncmd(buf.get()), CMD_EXECUTE2);
  EXPECT_EQ(msgbuf_get_field_8bytes(buf.get(), RQL_EXEC_ROWS), 1u);
  EXPECT_EQ(body_hex(buf.get()), h("00 07000000 04000000 00000000 00 08000000 08000000 00000000"
                                   "0400 01000000 0400 02000000"));
}

TEST_F(ExecReq, ClientMadeParameters) {
  const char sql[] = "select ?";
  // The blocks are arbitrary bytes, because the request only places them one after the other
  // behind the text and its zero: 9 + 2 + 1 gives the length 0c in the head.
  const udbyte descs[] = {0xD1, 0xD2};
  const udbyte vals[] = {0xE1};
  c2p_info &c = st->req.c2p;
  c.sql = sql;
  c.sql_len = 8;
  c.code_page = PG_UTF8;
  c.n_params = 2;
  c.desc_block = descs;
  c.desc_len = 2;
  c.val_block = vals;
  c.val_len = 1;
  st->attr.max_rows = 5;
  {
    SCOPED_TRACE("91");
    ASSERT_EQ(zql_req_exec_c2p(st, buf.get()), 0);
    EXPECT_EQ(head_hex(buf.get()), h("00000000 5b00 0c000000 00000000 00000000 0000"
                                     "01 0200 01 0100000000000000 0000000000000000"
                                     "0500000000000000 00 00 0000 00000000 00000000 00 000000"));
    EXPECT_EQ(body_hex(buf.get()), h("73656c656374203f00 d1d2 e1"));
  }
  // 65536 is the first count that no longer fits the two-byte field of command 91. Command 93 has
  // a four-byte field, where it reads 00000100.
  st->req.c2p.n_params = 65536;
  st->req.internal_stmt = 1;
  {
    SCOPED_TRACE("93 at protocol level 14");
    con->login.protocol_level = 14;
    ASSERT_EQ(zql_req_exec_c2p(st, buf.get()), 0);
    EXPECT_EQ(head_hex(buf.get()), h("00000000 5d00 0c000000 00000000 00000000 0000"
                                     "07 00000100 01000000 0000000000000000 0500000000000000"
                                     "00 00000000 00000000 00000000000000000000"));
    EXPECT_EQ(body_hex(buf.get()), h("73656c656374203f00 d1d2 e1"));
  }
  {
    SCOPED_TRACE("more than 65,535 at level 13: nothing is built");
    con->login.protocol_level = 13;
    Buf other;
    // A fresh message with a marker command shows that the refusal comes before anything is
    // written: both the command and the bare head length of 64 must survive.
    msgbuf_set_ncmd(other.get(), 0x7777);
    EXPECT_EQ(zql_req_exec_c2p(st, other.get()), -1);
    EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_SVR_VERSION_NOT_SUPPORT, -1, -1}));
    EXPECT_EQ(msgbuf_get_ncmd(other.get()), 0x7777);
    EXPECT_EQ(other->used, 64u);
  }
}

TEST_F(ExecReq, RowListAllocationFails) {
  sdint4 v = 7;
  slength len = 4;
  bind(1, RAZA_C_SLONG, int_t(), RAZA_INT, &v, 4, &len);
  rows(100);
  {
    // The failure is confined to this block, so that reading the record and TearDown run with
    // normal allocation. The record has no column or row, as the error belongs to the whole
    // execution and not to one of the 100 rows.
    FailAfter f(0);
    EXPECT_EQ(zql_req_exec(st, buf.get(), 0), -1);
  }
  EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_OUT_OF_MEMORY, -1, -1}));
}

}  // namespace
