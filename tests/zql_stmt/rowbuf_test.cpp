// The conversion row buffer: its four sizes and the limit, growth that
// fails, the nearly-full margin as the writer meets it, flush and the two
// resets, values that would overrun the margin, and the intermediate send
// against the loopback test server.
#include <cstring>
#include <string>
#include <vector>

#include "tests/zql_stmt/exec_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"

namespace {

using namespace exectest;

constexpr udint4 kSizes[] = {49152u, 98304u, 4227072u, 67141632u};

std::string bytes(const cnvt_rowbuf &rb, udint4 from, udint4 n) {
  return std::string(reinterpret_cast<const char *>(rb.data) + from, n);
}
void put(cnvt_rowbuf *rb, const std::string &v, bool row_end) {
  udint8 room = 0;
  memcpy(zql_get_cnvt_rowbuf(rb, &room), v.data(), v.size());
  zql_add_cnvt_rowbuf(rb, v.size());
  if (row_end) zql_set_cnvt_rowbuf_row_off(rb);
}

using Rowbuf = ExecReq;

TEST_F(Rowbuf, GrowsInFourSizesThenRefuses) {
  cnvt_rowbuf &rb = st->req.rowbuf;
  ASSERT_EQ(zql_alloc_cnvt_rowbuf(st), EC_ZQL_SUCCESS);
  EXPECT_EQ(rb.cap, kSizes[0]);
  put(&rb, "row1", true);
  put(&rb, "row2", false);
  // A second alloc keeps the buffer the statement has.
  const udbyte *first = rb.data;
  EXPECT_EQ(zql_alloc_cnvt_rowbuf(st), EC_ZQL_SUCCESS);
  EXPECT_EQ(rb.data, first);
  for (udint4 want : {kSizes[1], kSizes[2], kSizes[3]}) {
    ASSERT_EQ(zql_inc_cnvt_rowbuf(&rb), EC_ZQL_SUCCESS);
    EXPECT_EQ(rb.cap, want);
    EXPECT_EQ(bytes(rb, 0, 8), "row1row2");
    EXPECT_EQ(rb.used, 8u);
    EXPECT_EQ(rb.row_off, 4u);
  }
  const udbyte *last = rb.data;
  EXPECT_EQ(zql_inc_cnvt_rowbuf(&rb), EC_ZQL_ROW_DATA_TOO_LONG);
  EXPECT_EQ(rb.data, last);
  EXPECT_EQ(rb.cap, kSizes[3]);
  EXPECT_EQ(bytes(rb, 0, 8), "row1row2");
  zql_destroy_cnvt_rowbuf(st);
  EXPECT_EQ(rb.data, nullptr);
  EXPECT_EQ(rb.cap, 0u);
  zql_destroy_cnvt_rowbuf(st);  // none: nothing happens
}

TEST_F(Rowbuf, FailedGrowthKeepsTheOldArea) {
  cnvt_rowbuf &rb = st->req.rowbuf;
  {
    FailAfter f(0);
    EXPECT_EQ(zql_alloc_cnvt_rowbuf(st), EC_ZQL_OUT_OF_MEMORY);
  }
  EXPECT_EQ(rb.data, nullptr);
  ASSERT_EQ(zql_alloc_cnvt_rowbuf(st), EC_ZQL_SUCCESS);
  put(&rb, "done", true);
  put(&rb, "part", false);
  for (udint4 cap : {kSizes[0], kSizes[1], kSizes[2]}) {
    ASSERT_EQ(rb.cap, cap);
    const udbyte *area = rb.data;
    {
      FailAfter f(0);
      EXPECT_EQ(zql_inc_cnvt_rowbuf(&rb), EC_ZQL_OUT_OF_MEMORY) << cap;
    }
    EXPECT_EQ(rb.data, area) << cap;
    EXPECT_EQ(rb.cap, cap);
    EXPECT_EQ(rb.used, 8u);
    EXPECT_EQ(rb.row_off, 4u);
    EXPECT_EQ(bytes(rb, 0, 8), "donepart");
    ASSERT_EQ(zql_inc_cnvt_rowbuf(&rb), EC_ZQL_SUCCESS);
  }
}

TEST(RowbufMargin, NearlyFullWhenUsedPassesCapacityLess32770) {
  cnvt_rowbuf rb{};
  for (udint4 cap : kSizes) {
    rb.cap = cap;
    rb.used = cap - 32770u;
    EXPECT_FALSE(zql_cnvt_rowbuf_nearly_full(&rb)) << cap;
    rb.used++;
    EXPECT_TRUE(zql_cnvt_rowbuf_nearly_full(&rb)) << cap;
  }
  rb.cap = kSizes[0];
  rb.used = 16382;
  EXPECT_FALSE(zql_cnvt_rowbuf_nearly_full(&rb));
  rb.used = 16383;
  EXPECT_TRUE(zql_cnvt_rowbuf_nearly_full(&rb));
}

// Rows of three VARCHAR(8190) values of 8,190 bytes: 8,192 bytes an entry.
class RowbufWriter : public ExecReq {
 protected:
  std::string text = std::string(8190, 'v');
  slength len = 8190;
  void SetUp() override {
    ExecReq::SetUp();
    for (udint4 k = 1; k <= 3; k++)
      bind(k, RAZA_C_NCHAR, dtype{DT_VARCHAR, 8190, 0, nullptr}, RAZA_VARCHAR, text.data(), 8190,
           &len);
  }
  // Another row of the same values (one bound row, read again).
  void row() {
    sdint4 code = 0;
    ASSERT_EQ(zql_fill_1row_param(st, buf.get(), 0, 1, 0, 0, 0, &code), PARAM_ROW_OK) << code;
  }
};

TEST_F(RowbufWriter, FirstRowGrowsThenCompleteRowsFlush) {
  cnvt_rowbuf &rb = st->req.rowbuf;
  const udint4 head = buf->used;
  // Two values make 16,384 bytes, past 16,382: the third finds the buffer
  // nearly full with no complete row, so it grows.
  row();
  EXPECT_EQ(rb.cap, kSizes[1]);
  EXPECT_EQ(rb.used, 3u * 8192);
  EXPECT_EQ(rb.row_off, rb.used);
  EXPECT_EQ(buf->used, head);
  row();
  EXPECT_EQ(rb.used, 6u * 8192);
  // Row 2's third value meets 65,536 used bytes: the two complete rows go
  // into the message instead, and the buffer keeps its size.
  row();
  EXPECT_EQ(rb.cap, kSizes[1]);
  EXPECT_EQ(buf->used, head + 6u * 8192);
  EXPECT_EQ(rb.used, 3u * 8192);
  EXPECT_EQ(rb.row_off, rb.used);
  const std::string entry = std::string("\xfe\x1f", 2) + text;
  EXPECT_EQ(bytes(rb, 0, 3 * 8192), entry + entry + entry);
}

TEST_F(RowbufWriter, GrowthPastTheLastSizeEndsTheRow) {
  cnvt_rowbuf &rb = st->req.rowbuf;
  ASSERT_EQ(zql_alloc_cnvt_rowbuf(st), EC_ZQL_SUCCESS);
  for (int i = 0; i < 3; i++) ASSERT_EQ(zql_inc_cnvt_rowbuf(&rb), EC_ZQL_SUCCESS);
  // Nearly full with no complete row at 64 MiB + 32 KiB.
  rb.used = rb.cap - 32769u;
  sdint4 code = 0;
  EXPECT_EQ(zql_fill_1row_param(st, buf.get(), 0, 1, 0, 0, 0, &code), -1);
  EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_ROW_DATA_TOO_LONG, -1, -1}));
  EXPECT_EQ(rb.cap, kSizes[3]);
}

TEST_F(Rowbuf, FlushAndResets) {
  struct step {
    const char *what;
    const char *done;  // complete rows
    const char *part;  // the row being written
    void (*op)(dhstmt *, msgbuf *);
    const char *msg;  // bytes the message gained
    const char *left;
    udint4 row_off;
  } steps[] = {
      {"flush, no complete row", "", "part", [](dhstmt *s, msgbuf *b) { zql_flush_rowbuf(s, b); },
       "", "part", 0},
      {"flush, complete rows only", "r1r2", "",
       [](dhstmt *s, msgbuf *b) { zql_flush_rowbuf(s, b); }, "r1r2", "", 0},
      {"flush slides the partial row", "r1r2", "part",
       [](dhstmt *s, msgbuf *b) { zql_flush_rowbuf(s, b); }, "r1r2", "part", 0},
      {"drop the partial row", "r1r2", "part",
       [](dhstmt *s, msgbuf *) { zql_reset_cnvt_buf_used_bytes(&s->req.rowbuf); }, "", "r1r2", 4},
      {"forget moved rows", "r1r2", "",
       [](dhstmt *s, msgbuf *) { zql_reset_cnvt_rowbuf(&s->req.rowbuf); }, "", "", 0},
  };
  cnvt_rowbuf &rb = st->req.rowbuf;
  ASSERT_EQ(zql_alloc_cnvt_rowbuf(st), EC_ZQL_SUCCESS);
  for (const step &c : steps) {
    SCOPED_TRACE(c.what);
    Buf b;
    rb.used = rb.row_off = 0;
    put(&rb, c.done, true);
    put(&rb, c.part, false);
    c.op(st, b.get());
    EXPECT_EQ(body_hex(b.get()), testsupport::hex(c.msg, strlen(c.msg)));
    EXPECT_EQ(bytes(rb, 0, rb.used), c.left);
    EXPECT_EQ(rb.row_off, c.row_off);
    EXPECT_EQ(rb.cap, kSizes[0]);
  }
}

// A value whose entry would pass 32,767 bytes behind its length word is
// refused whatever room the buffer has: the margin looked at before each
// value holds only for entries up to that size.
TEST_F(Rowbuf, NoInRowValuePastTheMargin) {
  std::string text(32768, 't');
  dhloblctr *loc = nullptr;
  ASSERT_EQ(zql_alloc_lob(con, &loc), 0);
  void *handle = loc;
  struct value {
    const char *what;
    slength text_len;  // >= 0: a VARCHAR(32768) text; < 0: a LOB locator
    udint4 inrow_len;
    sdint4 want;  // 0 written, else the row's code
    udint4 entry;
  } values[] = {
      {"text of 32,767 bytes", 32767, 0, 0, 2 + 32767},
      {"text of 32,768 bytes", 32768, 0, EC_ZQL_ROW_DATA_TOO_LONG, 0},
      {"LOB reference with 32,720 in-row bytes", -1, 32720, 0, 2 + 47 + 32720},
      {"LOB reference with 32,721 in-row bytes", -1, 32721, EC_ZQL_ROW_DATA_TOO_LONG, 0},
  };
  cnvt_rowbuf &rb = st->req.rowbuf;
  ASSERT_EQ(zql_alloc_cnvt_rowbuf(st), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_inc_cnvt_rowbuf(&rb), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_inc_cnvt_rowbuf(&rb), EC_ZQL_SUCCESS);  // 4 MiB + 32 KiB of room
  for (const value &v : values) {
    SCOPED_TRACE(v.what);
    slength len = v.text_len >= 0 ? v.text_len : 8;
    if (v.text_len >= 0) {
      bind(1, RAZA_C_NCHAR, dtype{DT_VARCHAR, 32768, 0, nullptr}, RAZA_VARCHAR, text.data(), 32768,
           &len);
    } else {
      bind(1, RAZA_C_LOB_HANDLE, dtype{DT_CLOB, 0, 0, nullptr}, RAZA_CLOB, &handle, 8, &len);
      zql_init_lob(loc);
      loc->lctr.filled = 1;
      loc->lctr.type = dtype{DT_CLOB, 0, 0, nullptr};
      loc->lctr.info.null_flag = 0;
      loc->lctr.info.kind = 1;
      memset(loc->lctr.info.data, 'l', v.inrow_len);
      loc->lctr.info.data_len = v.inrow_len;
    }
    rb.used = rb.row_off = 0;
    sdint4 code = 0;
    sdint4 r = zql_fill_1row_param(st, buf.get(), 0, 1, 0, 0, 0, &code);
    if (v.want == 0) {
      EXPECT_EQ(r, PARAM_ROW_OK);
      EXPECT_EQ(rb.used, v.entry);
    } else {
      EXPECT_EQ(r, PARAM_ROW_FAILED);
      EXPECT_EQ(code, v.want);
    }
  }
  zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, loc);
}

// ---- the intermediate send ----------------------------------------------------

class RowbufSrv : public ExecReq {
 protected:
  zqltestsrv::server srv{zqltestsrv::config{}};
  msgbuf *b = nullptr;
  sdint4 a[3] = {0x11, 0x22, 0x33};
  slength alen[3] = {4, 4, 4};
  char t[3][4] = {"ab", "cd", "ef"};
  slength tlen[3] = {2, 2, 2};

  void SetUp() override {
    ExecReq::SetUp();
    ASSERT_TRUE(srv.start());
    zql_exch_hooks_reset();
    strcpy(con->svr_info[0].host, "127.0.0.1");
    con->svr_info[0].svr_port = srv.port();
    ASSERT_EQ(zqltestsrv::connect_only_login(con, 0), EC_ZQL_SUCCESS);
    zql_set_con_login(con);
    con->svr_info[0].svr_version_no = 0x7010600;
    b = zql_alloc_con_msgbuf(con);
    ASSERT_NE(b, nullptr);
    bind(1, RAZA_C_SLONG, dtype{DT_INT, 4, 0, nullptr}, RAZA_INT, a, 4, alen);
    bind(2, RAZA_C_NCHAR, dtype{DT_VARCHAR, 10, 0, nullptr}, RAZA_VARCHAR, t, 4, tlen);
  }
  void TearDown() override {
    // The statement goes before the logout, which would free it.
    if (b) zql_release_con_msgbuf(con, b);
    zql_free_stmt_inner(st, 0);
    if (con->logged_in) zql_logout(con);
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
    zql_exch_hooks_reset();
  }
  // The header and descriptions of a fresh message, as hex.
  std::string fresh() {
    Buf f;
    zql_set_req_exec_head(f.get(), st);
    EXPECT_GE(zql_fill_param_info_if_necessary(f.get(), st), 0);
    msgbuf_set_nlen(f.get());
    return testsupport::hex(message(f.get()));
  }
  std::string now() {
    msgbuf_set_nlen(b);
    return testsupport::hex(message(b));
  }
};

TEST_F(RowbufSrv, SendsTheCompleteRowsAndStartsOver) {
  const udint8 gen = con->login_gen;
  ASSERT_NE(gen, 0u);
  zql_set_req_exec_head(b, st);
  ASSERT_GE(zql_fill_param_info_if_necessary(b, st), 0);
  const std::string head_descs = now();
  ASSERT_EQ(b->server, -1);
  // Rows 0 and 1 complete, row 2 stopped after its first value.
  sdint4 code = 0;
  for (udint8 r = 0; r < 2; r++) {
    ASSERT_EQ(zql_fill_1row_param(st, b, r, 1, 0, 0, 0, &code), PARAM_ROW_OK);
    ASSERT_EQ(zql_inc_batch_row_cnt(&st->req.batch, r), EC_ZQL_SUCCESS);
  }
  cnvt_rowbuf &rb = st->req.rowbuf;
  put(&rb, std::string("\x04\x00\x33\x00\x00\x00", 6), false);
  const std::string partial = bytes(rb, rb.row_off, rb.used - rb.row_off);

  EXPECT_EQ(zql_exec_for_put_data(st, b), 0);
  auto seen = srv.requests();
  ASSERT_EQ(seen.size(), 1u);
  const zqltestsrv::request &m = seen[0];
  EXPECT_EQ(m.cmd, CMD_EXECUTE2);
  EXPECT_EQ(kx_le_get_u64(&m.bytes[RQL_EXEC_ROWS]), 2u);
  // The same header and descriptions, then the two rows.
  const std::string rows = h("0400 11000000 0200 6162  0400 22000000 0200 6364");
  ASSERT_EQ(m.bytes.size(), m.len);
  EXPECT_EQ(testsupport::hex(m.bytes.data() + MSG_HEAD_SIZE, m.len - MSG_HEAD_SIZE),
            head_descs.substr(2 * MSG_HEAD_SIZE) + rows);
  // Sent to the primary; the next message keeps that server and login.
  EXPECT_EQ(b->server, 0);
  EXPECT_EQ(b->login_gen, gen);
  EXPECT_EQ(st->req.batch.n_rows, 0u);
  EXPECT_EQ(now(), fresh());
  EXPECT_EQ(msgbuf_get_field_8bytes(b, RQL_EXEC_ROWS), 0u);
  // The interrupted row waits at the start of the row buffer.
  EXPECT_EQ(rb.row_off, 0u);
  EXPECT_EQ(bytes(rb, 0, rb.used), partial);
}

TEST_F(RowbufSrv, AFailedSendStillLeavesTheNextMessage) {
  struct fail_case {
    const char *what;
    sdint4 reply_ret;  // 0: the server goes away
    sdint4 code;       // recorded on the statement
  } cases[] = {
      {"the server refuses the execution", -2106, -2106},
      {"the connection is lost", 0, EC_ZQL_COMM_FAILURE},
  };
  for (const fail_case &c : cases) {
    SCOPED_TRACE(c.what);
    zql_diag_clear(&st->diag);
    zql_set_req_exec_head(b, st);
    ASSERT_GE(zql_fill_param_info_if_necessary(b, st), 0);
    sdint4 code = 0;
    ASSERT_EQ(zql_fill_1row_param(st, b, 0, 1, 0, 0, 0, &code), PARAM_ROW_OK);
    ASSERT_EQ(zql_inc_batch_row_cnt(&st->req.batch, 0), EC_ZQL_SUCCESS);
    if (c.reply_ret)
      srv.reply_ret = c.reply_ret;
    else
      srv.stop();
    EXPECT_EQ(zql_exec_for_put_data(st, b), -1);
    EXPECT_EQ(first_diag().at(0), c.code);
    EXPECT_EQ(st->req.batch.n_rows, 0u);
    const sdint4 server = b->server;
    const udint8 gen = b->login_gen;
    EXPECT_EQ(now(), fresh());
    EXPECT_EQ(b->server, server);
    EXPECT_EQ(b->login_gen, gen);
    EXPECT_EQ(st->req.rowbuf.used, 0u);
  }
}

}  // namespace
