// Reply frame: the error block, text conversion, warnings, the simple
// replies and the routing decision.
#include <cstring>

#include "base/kx_base.h"
#include "resp_fixture.h"

namespace resptest {
namespace {

// Written by hand from the reply layout: statement id 7, reply code 0, body
// length 0x1A, return code -2106, then fields of 2, 0 and 1 bytes and the
// text "bad SQL".
const Bytes kErrGolden = {0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0xC6, 0xF7,
                          0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB,  // field 1
                          0x00, 0x00, 0x00, 0x00,                                      // field 2
                          0x01, 0x00, 0x00, 0x00, 0xCC,                                // field 3
                          0x07, 0x00, 0x00, 0x00, 'b',  'a',  'd',  ' ',  'S',  'Q',  'L'};

using FrameTest = Handles;

TEST_F(FrameTest, GoldenErrorBlockIsReadAndRecorded) {
  char text[RESP_ERR_BUF_SIZE];
  // The return value is the offset just behind the error block. Each field is a four-byte length
  // and its bytes, so 64 + 6 + 4 + 5 + 11 = 90, the size of the reply.
  EXPECT_EQ(zql_resp_get_err_msg(kErrGolden.data(), (udint4)kErrGolden.size(), &con_->cnvt_info,
                                 text, sizeof text),
            kErrGolden.size());
  EXPECT_STREQ(text, "bad SQL");
  EXPECT_EQ(zql_msg_validate(17, put(kErrGolden), con_), EC_ZQL_SUCCESS);
  // The parser returns a plain -1; the server's code and text are found in the diagnostic record.
  EXPECT_EQ(zql_resp_nsimple(&stmt_->diag, put(kErrGolden), &con_->cnvt_info), -1);
  ASSERT_EQ(stmt_->diag.n_rec, 1);
  diag_rec *r = zql_get_diag_nth_rec(&stmt_->diag, 1);
  EXPECT_EQ(r->code, -2106);
  // Column and row stay at -1: the three fields in front of the text are skipped and not read as a
  // position.
  EXPECT_EQ(r->column, -1);
  EXPECT_EQ(r->row, -1);
  EXPECT_EQ(msg(stmt_->diag, 1), "bad SQL");
}

TEST_F(FrameTest, EmptyFirstPartsPutTheTextAt80) {
  Bytes r = Reply().rc(-1).err(0, 0, 0, "abc").done();
  // Three empty fields still take four bytes each, so the text length is at 64 + 12 = 76 and the
  // text follows at 80.
  EXPECT_EQ(r[76], 3);
  EXPECT_EQ(r[80], 'a');
  char text[16];
  EXPECT_EQ(zql_resp_get_err_msg(r.data(), (udint4)r.size(), &con_->cnvt_info, text, sizeof text),
            83u);
  EXPECT_STREQ(text, "abc");
}

TEST_F(FrameTest, SimpleRepliesIgnoreCodesFromZero) {
  // 102 is a warning code, yet this parser records nothing for it. A warning becomes a record
  // through zql_resp_record_warn.
  for (sdint4 rc : {0, 100, 102, 121, 5000}) {
    EXPECT_EQ(zql_resp_nsimple(&stmt_->diag, put(Reply().rc(rc).done()), &con_->cnvt_info), 0);
  }
  EXPECT_EQ(stmt_->diag.n_rec, 0);
}

// Error text by receive mode and language; explain text always from the
// server's page.
TEST_F(FrameTest, ErrorTextFollowsModeAndLanguage) {
  // The same character in three encodings, so the output tells which page the converter read from.
  const std::string zhong_utf8 = "\xE4\xB8\xAD", zhong_gb = "\xD6\xD0", zhong_big5 = "\xA4\xA4";
  struct Case {
    const char *name;
    sdint4 mode, lang, server_code, local_code;
    std::string in, out;
    bool prefix = false;  // conversion failures: the converter decides the rest
  } cases[] = {
      {"no conversion copies", 0, 1, PG_GBK, PG_UTF8, zhong_gb, zhong_gb},
      {"mode 1: UTF-8 to local GBK", 1, 1, PG_UTF8, PG_GBK, zhong_utf8, zhong_gb},
      {"mode 2, zh: from GB18030", 2, 0, PG_UTF8, PG_UTF8, zhong_gb, zhong_utf8},
      {"mode 2, zh-TW: from Big5", 2, 2, PG_UTF8, PG_UTF8, zhong_big5, zhong_utf8},
      {"mode 2, en: from server page", 2, 1, PG_GBK, PG_UTF8, zhong_gb, zhong_utf8},
      {"mode 4: GB18030 to GBK", 4, 1, PG_GB18030, PG_GBK, zhong_gb + "A", zhong_gb + "A"},
      {"mode 2: a bad byte is not an error", 2, 0, PG_UTF8, PG_UTF8,
       zhong_gb + "\xFF\xFF" + zhong_gb, zhong_utf8, true},
      {"mode 1: bad UTF-8 is not an error", 1, 1, PG_UTF8, PG_GBK, zhong_utf8 + "\xC3", zhong_gb,
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The fields are set by position: local page, two language values, server page, a zero and the
    // receive mode. A change to the order of the struct would silently alter these cases.
    con_->cnvt_info = {c.local_code, c.lang, c.lang, c.server_code, 0, c.mode};
    Bytes r = Reply().rc(-5).err(0, 0, 0, c.in).done();
    char text[RESP_ERR_BUF_SIZE];
    zql_resp_get_err_msg(r.data(), (udint4)r.size(), &con_->cnvt_info, text, sizeof text);
    std::string got(text);
    if (c.prefix)
      EXPECT_EQ(got.substr(0, c.out.size()), c.out);
    else
      EXPECT_EQ(got, c.out);
  }
  // lang 0 under mode 2 would read the error text as GB18030; the plan text
  // still comes from the server page (UTF-8 here, so it passes unchanged).
  con_->cnvt_info = {PG_UTF8, 0, 0, PG_UTF8, 0, 2};
  Bytes ex = Reply().kind(18).u32(3).text(zhong_utf8).done();
  ASSERT_EQ(zql_resp_get_explain(stmt_, put(ex)), 0);
  EXPECT_EQ(std::string(stmt_->diag.explain), zhong_utf8);
}

TEST_F(FrameTest, LongTextsAreCutAtWholeCharactersAndTerminated) {
  con_->cnvt_info = {PG_UTF8, 0, 0, PG_UTF8, 0, 2};
  std::string gb;
  // Each character grows from two bytes to three, so the 2,048 bytes of input become 3,072 and the
  // buffer must be larger than that.
  for (int i = 0; i < 1024; i++) gb += "\xD6\xD0";  // 2,048 bytes
  Bytes r = Reply().rc(-5).err(0, 0, 0, gb).done();
  char text[RESP_ERR_BUF_SIZE];
  memset(text, 'z', sizeof text);
  zql_resp_get_err_msg(r.data(), (udint4)r.size(), &con_->cnvt_info, text, sizeof text);
  EXPECT_EQ(strlen(text), 3072u);
  // Ten bytes are left beside the terminator. A fourth character would need twelve, so the tenth
  // byte stays unused instead of holding a fragment.
  char small[11];
  zql_resp_get_err_msg(r.data(), (udint4)r.size(), &con_->cnvt_info, small, sizeof small);
  EXPECT_EQ(strlen(small), 9u);  // three whole characters and the NUL
  // A server text over 2,048 bytes keeps its first 2,048 (copied here).
  con_->cnvt_info.s2c_mode = 0;
  std::string big(5000, 'q');
  Bytes raw = Reply().rc(-5).err(0, 0, 0, big).done();
  zql_resp_get_err_msg(raw.data(), (udint4)raw.size(), &con_->cnvt_info, text, sizeof text);
  // The limit applies to the incoming text, not to the destination, which has room for more.
  EXPECT_EQ(strlen(text), 2048u);
}

// A server text over 2,048 bytes is cut before the character that crosses
// the limit, in the page the text arrives in, and keeps the server's code.
TEST_F(FrameTest, OverlongServerTextsKeepWholeCharactersAndTheCode) {
  const std::string euro = "\xE2\x82\xAC", zhong = "\xE4\xB8\xAD";
  const std::string gb4 = "\x81\x30\x81\x30", gb2 = "\xD6\xD0";
  // The limit counts incoming bytes, while kept counts converted ones. In the GBK case 2,045
  // letters and one three-byte character fill exactly 2,048; the crossing character is dropped and
  // the kept one shrinks to two bytes, giving 2,047. For the unknown page no character boundary
  // can be found, so the first half of the pair stays and 2,048 remain.
  struct Case {
    const char *name;
    sdint4 mode, lang, server_code, local_code;
    std::string head, cross;  // the text: head, then cross over byte 2,048
    size_t kept;              // bytes of the converted text
  } cases[] = {
      {"mode 1: UTF-8 to local UTF-8", 1, 1, PG_UTF8, PG_UTF8, std::string(2046, 'a'), euro, 2046},
      {"mode 1: UTF-8 to local GBK", 1, 1, PG_UTF8, PG_GBK, std::string(2045, 'a') + zhong, zhong,
       2047},
      {"mode 2, zh: a GB18030 four-byte character", 2, 0, PG_UTF8, PG_UTF8, std::string(2047, 'a'),
       gb4, 2047},
      {"mode 4: GB18030 to GBK", 4, 1, PG_GB18030, PG_GBK, std::string(2047, 'a'), gb2, 2047},
      {"copied: GBK", 0, 1, PG_GBK, PG_GBK, std::string(2047, 'a'), gb2, 2047},
      {"copied: an unknown page cuts at the byte", 0, 1, -7, -7, std::string(2047, 'a'), gb2, 2048},
      {"exactly 2,048 bytes stay whole", 1, 1, PG_UTF8, PG_UTF8, std::string(2045, 'a'), euro,
       2048},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    con_->cnvt_info = {c.local_code, c.lang, c.lang, c.server_code, 0, c.mode};
    std::string in = c.head + c.cross;
    // The padding shows up in the result if reading goes on past the dropped character. The text
    // of exactly 2,048 bytes gets none, since it must not count as too long.
    if (in.size() > 2048) in += std::string(3000 - in.size(), 'z');
    Bytes r = Reply().rc(-6612).err(0, 0, 0, in).done();
    char text[RESP_ERR_BUF_SIZE];
    zql_resp_get_err_msg(r.data(), (udint4)r.size(), &con_->cnvt_info, text, sizeof text);
    EXPECT_EQ(strlen(text), c.kept);
    // 2,045 is the shortest run of letters among the heads, so this prefix holds for all the
    // cases.
    EXPECT_EQ(std::string(text, 2045), std::string(2045, 'a'));
    EXPECT_EQ(zql_msg_validate(CMD_COMMIT, put(r), con_), EC_ZQL_SUCCESS);
    // Records would otherwise pile up from case to case and break the check for a single one.
    zql_diag_clear(&stmt_->diag);
    EXPECT_EQ(zql_resp_nsimple(&stmt_->diag, put(r), &con_->cnvt_info), -1);
    ASSERT_EQ(stmt_->diag.n_rec, 1);
    EXPECT_EQ(zql_get_diag_nth_rec(&stmt_->diag, 1)->code, -6612);
    // The record holds the same cut text as the direct read, so both ways apply the same limit.
    EXPECT_EQ(msg(stmt_->diag, 1), std::string(text));
  }
}

// With validation off a parser still stops at the reply's end.
TEST_F(FrameTest, ErrorBlockRunningPastTheReplyGivesAnEmptyText) {
  // The cases are a length near the 32-bit limit, a text length of 50 with 5 bytes present, a
  // length with no data, and no block at all. In the first, 68 + 0xFFFFFFF0 wraps to 52 in 32
  // bits, which would pass a plain comparison with the end.
  Bytes cases[] = {
      Reply().rc(-5).u32(0xFFFFFFF0u).done(),
      Reply().rc(-5).u32(0).u32(0).u32(0).u32(50).text("short").done(),
      Reply().rc(-5).u32(2).done(),
      Reply().rc(-5).done(),
  };
  for (const Bytes &r : cases) {
    char text[32] = "junk";
    // For a broken block the returned offset is the end of the reply, so a caller that continues
    // from there finds nothing more to read.
    EXPECT_EQ(zql_resp_get_err_msg(r.data(), (udint4)r.size(), &con_->cnvt_info, text, sizeof text),
              r.size());
    EXPECT_STREQ(text, "");
  }
  con_->svc_conf.msg_validate = 0;
  // Twenty bytes do not even hold the 64-byte head. The parser must check this itself once
  // validation is off, and it reports a malformed message, not the -1 that the filler bytes would
  // give as a return code.
  Bytes shorty(20, 0xFF);
  EXPECT_EQ(zql_resp_nsimple(&con_->diag, put(shorty), &con_->cnvt_info), -1);
  EXPECT_EQ(code(con_->diag, 1), EC_ZQL_INVALID_COMM_MSG);
}

TEST(FrameCodes, WarningsAndTransactionEnd) {
  // The sweep covers the neighbours of each accepted code, such as 118 and 124, so a range widened
  // by one is noticed.
  for (sdint4 c = -1; c <= 300; c++) {
    bool warn = c == 102 || c == 117 || c == 119 || (c >= 125 && c <= 128);
    EXPECT_EQ(zql_is_valid_warn_code(c) != 0, warn) << c;
    EXPECT_EQ(zql_trx_is_over(c) != 0, c == 0 || c == 32) << c;
  }
}

TEST_F(FrameTest, WarningsBecomeRecordsWithoutText) {
  // The result tells whether a record was made: 1 for a warning code, 0 for any other such as 118.
  EXPECT_EQ(zql_resp_record_warn(&stmt_->diag, 117, &con_->cnvt_info), 1);
  EXPECT_EQ(zql_resp_record_warn(&stmt_->diag, 118, &con_->cnvt_info), 0);
  ASSERT_EQ(stmt_->diag.n_rec, 1);
  diag_rec *r = zql_get_diag_nth_rec(&stmt_->diag, 1);
  EXPECT_EQ(r->code, 117);
  // A warning has no text, so code that prints records has to expect a null message here.
  EXPECT_EQ(r->msg, nullptr);
  EXPECT_EQ(r->column, -1);
}

TEST_F(FrameTest, StatementAllocationStoresIdsByServer) {
  char text[RESP_ERR_BUF_SIZE];
  Bytes ok = Reply().at32(0, 4711).at8(20, 1).done();
  // Success is 70000 here and not 0, while an error reply returns the server's own code.
  EXPECT_EQ(zql_resp_alloc_stmt(stmt_, put(ok), text, sizeof text), 70000);
  EXPECT_EQ(stmt_->svr_stmt_id, 4711);
  // The byte at 20 is kept with the statement; the second server's reply is compared with it
  // further down.
  EXPECT_EQ(stmt_->exec.ext_desc, 1);
  Bytes err = Reply().rc(-6001).err(0, 0, 0, "no room").done();
  EXPECT_EQ(zql_resp_alloc_stmt(stmt_, put(err), text, sizeof text), -6001);
  EXPECT_STREQ(text, "no room");
  // The error text goes to the caller's buffer and no record is made, so reporting it is up to the
  // caller.
  EXPECT_EQ(stmt_->diag.n_rec, 0);

  // The other server of the pair: same flag passes, another one is refused
  // after the standby id is kept.
  buf_->server = 1;
  EXPECT_EQ(zql_resp_alloc_stmt_for_rwseparate(stmt_, put(Reply().at32(0, 12).at8(20, 1).done())),
            0);
  EXPECT_EQ(stmt_->svr_stmt_id2, 12);
  // This reply leaves the byte at 20 at zero, which differs from the 1 stored by the first server.
  // The new id 13 is stored even so, and a caller must not take a stored id as proof of success.
  EXPECT_EQ(zql_resp_alloc_stmt_for_rwseparate(stmt_, put(Reply().at32(0, 13).done())), -1);
  EXPECT_EQ(stmt_->svr_stmt_id2, 13);
  EXPECT_EQ(stmt_->svr_stmt_id, 4711);
  EXPECT_EQ(code(con_->diag, 1), EC_ZQL_SVR_VERSION_NOT_SUPPORT);
  // Unlike the first allocation, this one records the server's code and text on the connection and
  // returns -1.
  EXPECT_EQ(zql_resp_alloc_stmt_for_rwseparate(stmt_, put(err)), -1);
  EXPECT_EQ(code(con_->diag, 2), -6001);
  EXPECT_EQ(msg(con_->diag, 2), "no room");
}

TEST_F(FrameTest, ExplainKeepsThePlanAndFunctionCode) {
  // The length of 9 includes the two trailing blanks, which must survive in the stored plan.
  Bytes ok = Reply().kind(18).u32(9).text("SCAN T1  ").done();
  EXPECT_EQ(zql_resp_get_explain(stmt_, put(ok)), 0);
  EXPECT_STREQ(stmt_->diag.explain, "SCAN T1  ");
  EXPECT_EQ(stmt_->diag.dyn_fcode, 18);
  EXPECT_EQ(
      zql_resp_get_explain(stmt_, put(Reply().kind(18).rc(-2207).err(1, 1, 1, "no plan").done())),
      -1);
  EXPECT_EQ(msg(stmt_->diag, 1), "no plan");
  // A failed request leaves the previous plan in place, so the text alone does not say whether the
  // last call worked.
  EXPECT_STREQ(stmt_->diag.explain, "SCAN T1  ");
  con_->svc_conf.msg_validate = 0;
  // The length claims 10 bytes and 5 are there. With validation off, the parser's own bounds check
  // has to refuse it.
  EXPECT_EQ(zql_resp_get_explain(stmt_, put(Reply().kind(18).u32(10).text("short").done())), -1);
  EXPECT_EQ(code(stmt_->diag, 2), EC_ZQL_INVALID_COMM_MSG);
}

// One step of the routing: the reply's server and transaction state, then
// the server chosen and both counters.
struct Step {
  sdint4 server, trx;
  // The server expected after the step; -1 means that the decision left the field alone.
  sdint4 cur;
  sdint8 p, s;
};
struct RouteCase {
  const char *name;
  sdint4 rw_on, isolation, percent;
  std::vector<Step> steps;
};

TEST_F(FrameTest, RoutingDecisionTable) {
  // The counter of the replying server goes up first, then the primary is chosen if its share is
  // below the percentage. At 25 percent, counts of 1 and 3 give exactly 25 and still choose the
  // standby; 1 and 4 give 20 and choose the primary. Shares of 0 and 100 and isolation 3 decide
  // without counting, and isolation 3 wins over a share of 0.
  const RouteCase cases[] = {
      {"split off: nothing moves", 0, 1, 25, {{0, 0, -1, 0, 0}, {1, 0, -1, 0, 0}}},
      {"share 100: always the primary", 1, 1, 100, {{1, 0, 0, 0, 0}, {0, 32, 0, 0, 0}}},
      {"share 0: always the standby", 1, 1, 0, {{0, 0, 1, 0, 0}, {1, 0, 1, 0, 0}}},
      {"serialisable: always the primary", 1, 3, 0, {{1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}},
      {"open transaction: nothing moves", 1, 1, 25, {{0, 1, -1, 0, 0}, {1, 33, -1, 0, 0}}},
      {"share 25",
       1,
       1,
       25,
       {{0, 0, 1, 1, 0},
        {1, 32, 1, 1, 1},
        {1, 0, 1, 1, 2},
        {1, 0, 1, 1, 3},
        {1, 0, 0, 1, 4},
        {0, 0, 1, 2, 4}}},
  };
  for (const RouteCase &c : cases) {
    SCOPED_TRACE(c.name);
    con_->addr.rw_sep_on = c.rw_on;
    con_->route.resp_svr_isolation = c.isolation;
    con_->addr.rw_percent = c.percent;
    // The counters are cleared per case and not per step, because each decision depends on the
    // replies before it.
    con_->route.rw_primary_count = 0;
    con_->route.rw_standby_count = 0;
    for (const Step &st : c.steps) {
      // Set back before each step, so that a decision which changes nothing can be told from one
      // that picks the same server again.
      con_->addr.cur_server = -1;
      zql_resp_switch_con_svr(con_, st.server, st.trx);
      EXPECT_EQ(con_->addr.cur_server, st.cur);
      EXPECT_EQ(con_->route.rw_primary_count, st.p);
      EXPECT_EQ(con_->route.rw_standby_count, st.s);
    }
  }
}

// The put-data2 reply's head: 29 bytes after a kind of 4, 21 after any
// other, each copied whole and nothing past it; a reply shorter than its
// head is -70101, a negative return code the server's error.
TEST_F(FrameTest, PutData2ReplyCopiesTheHeadOfItsKind) {
  // The field rc has two uses: a server error is written into the reply, but the malformed-message
  // code is just the record expected from a short body. The 24 bytes of "kind 4 short" would do
  // for the 21-byte head and fall short of 29.
  struct {
    const char *name;
    udbyte kind;
    size_t body;  // bytes after the head of 64
    sdint4 rc;
    sdint4 want;  // result, or the one record's code
    size_t copied;
  } cases[] = {{"kind 2", 2, 24, 0, 0, 21},
               {"kind 4", 4, 32, 0, 0, 29},
               {"kind 4 short", 4, 24, EC_ZQL_INVALID_COMM_MSG, -1, 0},
               {"kind 2 short", 2, 20, EC_ZQL_INVALID_COMM_MSG, -1, 0},
               {"error", 2, 0, -2106, -1, 0}};
  for (const auto &c : cases) {
    zql_diag_clear(&stmt_->diag);
    Reply r;
    if (c.rc < 0 && c.rc != EC_ZQL_INVALID_COMM_MSG) {
      r.rc(c.rc).err("refused");
    } else {
      r.u8(c.kind);
      // Each byte holds its own index, so a copy from the wrong offset shows in the values.
      for (size_t i = 1; i < c.body; i++) r.u8(static_cast<udbyte>(i));
    }
    // Larger than either head and filled with a marker, so that the first byte past the copy can
    // be checked.
    udbyte head[40];
    memset(head, 0xEE, sizeof head);
    EXPECT_EQ(zql_resp_put_data2(&stmt_->diag, put(r.done()), &con_->cnvt_info, head), c.want)
        << c.name;
    if (c.want == 0) {
      EXPECT_EQ(stmt_->diag.n_rec, 0) << c.name;
      EXPECT_EQ(head[0], c.kind) << c.name;
      // The last copied byte equals its index, 20 or 28, and the marker must follow directly.
      EXPECT_EQ(head[c.copied - 1], static_cast<udbyte>(c.copied - 1)) << c.name;
      EXPECT_EQ(head[c.copied], 0xEE) << c.name;
    } else {
      ASSERT_EQ(stmt_->diag.n_rec, 1) << c.name;
      EXPECT_EQ(zql_get_diag_nth_rec(&stmt_->diag, 1)->code,
                c.rc == EC_ZQL_INVALID_COMM_MSG ? EC_ZQL_INVALID_COMM_MSG : c.rc)
          << c.name;
      // The length is checked before copying, so a refused reply leaves the caller's head
      // untouched.
      EXPECT_EQ(head[0], 0xEE) << c.name;
    }
  }
}

TEST_F(FrameTest, CommitAndRollbackRouteEvenOnError) {
  con_->addr.rw_sep_on = 1;
  con_->addr.rw_percent = 50;
  con_->route.resp_svr_isolation = 1;
  buf_->server = 1;
  // The reply is counted for its server although the commit failed; skipping it on errors would
  // let the shares drift.
  EXPECT_EQ(zql_resp_commit(con_, put(Reply().rc(-6500).err(0, 0, 0, "lost").done())), -1);
  EXPECT_EQ(con_->route.rw_standby_count, 1);
  EXPECT_EQ(msg(con_->diag, 1), "lost");
  buf_->server = 0;
  EXPECT_EQ(zql_resp_rollback(con_, put(Reply().done())), 0);
  EXPECT_EQ(con_->route.rw_primary_count, 1);
  // Both counters are now 1. The primary's share is exactly 50 percent, not below it, so the
  // standby is next.
  EXPECT_EQ(con_->addr.cur_server, 1);
}

}  // namespace
}  // namespace resptest
