// Fetch, cursor-name, LOB, bfile, get-data and put-data requests byte for
// byte (heads and bodies written by hand from their layouts, each field
// with its message offset), under both settings of each server capability
// and protocol level, with their failures; and one fetch through the
// loopback test server.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "os/os_mem.h"
#include "tests/support/hex.h"
#include "tests/support/msgbuf_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/lob/zql_lob_req.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/stmt/zql_fetch_req.h"
#include "zql/src/stmt/zql_req.h"

namespace {

using testsupport::FailAfter;
using Buf = testsupport::MsgBuf;
using testsupport::message;

using testsupport::from_hex;
using testsupport::hex;

// The head as hex, and the body as hex after checking the body length.
std::string head_of(msgbuf *b) {
  std::vector<udbyte> m = message(b);
  return hex(m.data(), 64);
}
std::string body_of(msgbuf *b) {
  std::vector<udbyte> m = message(b);
  EXPECT_EQ(msgbuf_get_nlen(b), m.size() - 64);
  return hex(m.data() + 64, m.size() - 64);
}
std::string h(const char *text) { return hex(from_hex(text)); }

// A buffer that held a long request: every command field set, a body over
// several chunks.
void dirty(msgbuf *b) {
  msgbuf_set_ncmd(b, 0x7777);
  for (udint4 off = MSG_HEAD_OFF_FIELDS; off < MSG_HEAD_SIZE; off++)
    msgbuf_set_field_1byte(b, off, 0xAA);
  std::vector<udbyte> body(150000, 0x5A);
  msgbuf_write(b, body.data(), (udint4)body.size());
  msgbuf_set_nlen(b);
  b->server = 1;
}

// A connection record and a statement on it, no server.
struct Session {
  std::unique_ptr<dhcon> con{new dhcon{}};
  std::unique_ptr<dhstmt> st{new dhstmt{}};
  Session() {
    st->con = con.get();
    con->cnvt_info.local_code = PG_UTF8;
    con->cnvt_info.server_code = PG_UTF8;
    con->login.protocol_level = 12;
    // The old rowid layout of a single-site server: no site bits, 48 row
    // bits, pages groups up to 0xFFFE.
    con->login.rowid_epno_bits = 0;
    con->login.rowid_real_bits = 48;
    con->login.rowid_max_hpno = 0xFFFE;
    con->login.rowid_max_epno = 0;
  }
};

// The LOB every locator and get-data test uses; each field's bytes differ
// so that a misplaced field shows.
void fill_lob(lob_info *i) {
  zql_init_lob_info(i);
  i->null_flag = 0;
  i->kind = 2;
  i->lob_id = 0x0102030405060708;
  i->table_id = 0x11223344;
  i->col_id = 0x5566;
  i->first_group = 0x0A0B;
  i->first_file = 0x0C0D;
  i->first_page = 0x0E0F1011;
  i->cur_file = 0x2122;
  i->cur_page = 0x23242526;
  i->cur_offset = 0x00012345;
  i->lob_len = 0x3132;
  // epno 0, hpno 3, row 0x102; old form (3 << 48) | 0x102.
  const udbyte rowid[12] = {0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 2};
  memcpy(i->rowid, rowid, sizeof rowid);
  i->parsed = 1;
}

struct Locator : Session {
  std::unique_ptr<dhloblctr> loc{new dhloblctr{}};
  Locator() {
    loc->con = con.get();
    loc->lctr.server = 0;
    fill_lob(&loc->lctr.info);
  }
  void caps(sdint4 server, udbyte row_identity, udbyte wide) {
    con->svr_info[server].login_flag43 = row_identity;
    con->svr_info[server].login_flag51 = wide;
  }
};

// Byte strings of the fields above, little-endian.
#define LOB_ID "0807060504030201"
#define FIRST_POS "0b0a 0d0c 11100f0e"
#define CUR_POS "2221 26252423"
#define TABLE "44332211"
#define COLUMN "6655"
#define ROWID12 "000000000003000000000102"
#define ROWID8 "0201000000000300"
#define TRAILER "ffff ffff ffffffff"

// ---- fetch ----

TEST(FetchReq, FetchHead) {
  Session s;
  s.st->attr.fetch_pkg_size = 512;
  // Rows 100 to 149: 20 u64 first row, 28 u64 count, 38 u32 package size.
  const char *rows_100_149 =
      "00000000 0700 00000000 00000000000000000000"
      "6400000000000000 3200000000000000 0000 00020000"  // 20, 28, 36 (zero), 38
      "00000000000000000000000000000000000000000000";    // 42-63
  // Every byte of both counts in its place.
  const char *wide =
      "00000000 0700 00000000 00000000000000000000"
      "0807060504030201 1817161514131211 0000 00020000"
      "00000000000000000000000000000000000000000000";
  for (bool reused : {false, true}) {
    SCOPED_TRACE(reused);
    Buf b;
    if (reused) dirty(b.get());
    ASSERT_EQ(zql_req_fetch(s.st.get(), 100, 50, b.get()), 0);
    EXPECT_EQ(b->stmt, s.st.get());
    EXPECT_EQ(b->server, -1);
    EXPECT_EQ(b->used, 64u);
    EXPECT_EQ(head_of(b.get()), h(rows_100_149));
    ASSERT_EQ(zql_req_fetch(s.st.get(), 0x0102030405060708ull, 0x1112131415161718ull, b.get()), 0);
    EXPECT_EQ(head_of(b.get()), h(wide));
  }
}

// ---- cursor name ----

TEST(FetchReq, CursorName) {
  const struct {
    const char *name;
    sdint4 sql_charset;  // 0: the connection's local page
    sdint4 server;
    std::string text;
    udint4 flag;
    sdint4 rc;
    const char *body;  // the name's bytes, its zero, the u32 flag
  } cases[] = {
      {"empty", 0, PG_UTF8, "", 1, 0, "00 01000000"},
      {"plain", 0, PG_UTF8, "CUR_1", 1, 0, "4355525f31 00 01000000"},
      {"flag_low_byte", 0, PG_UTF8, "c", 0x1FF, 0, "63 00 ff000000"},
      // U+4E2D from a UTF-8 application to a GB18030 server.
      {"utf8_to_gb18030", 0, PG_GB18030, testsupport::unhex("41e4b8ad"), 1, 0,
       "41d6d0 00 01000000"},
      // The statement's own page: GBK to a UTF-8 server.
      {"stmt_page_gbk", PG_GBK, PG_UTF8, testsupport::unhex("d6d0"), 1, 0, "e4b8ad 00 01000000"},
      {"cut_utf8", 0, PG_GB18030, testsupport::unhex("41e4b8"), 1, EC_ZQL_UTF_NOT_INTEGRATED,
       nullptr},
      {"cut_gbk", PG_GBK, PG_UTF8, testsupport::unhex("41d6"), 1, EC_ZQL_STR_NOT_INTEGRATED,
       nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Session s;
    s.st->req.sql_charset = c.sql_charset;
    s.con->cnvt_info.server_code = c.server;
    Buf b;
    sdint4 rc =
        zql_req_set_cur_name(b.get(), s.st.get(), c.text.data(), (udint4)c.text.size(), c.flag);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(b->stmt, s.st.get());
    EXPECT_EQ(msgbuf_get_ncmd(b.get()), CMD_CURSOR_SET_NAME);
    if (c.body)
      EXPECT_EQ(body_of(b.get()), h(c.body));
    else
      EXPECT_EQ(b->used, 64u);  // nothing of the name went in
  }
}

TEST(FetchReq, CursorNameLimits) {
  Session s;
  s.con->cnvt_info.server_code = PG_GB18030;  // converting: a heap block above 512 bytes
  std::string name(600, 'n');
  {
    Buf b;
    FailAfter none(0);
    EXPECT_EQ(zql_req_set_cur_name(b.get(), s.st.get(), name.data(), (udint4)name.size(), 1),
              EC_ZQL_OUT_OF_MEMORY);
  }
  // A name no message can hold is refused before a byte of it is read.
  s.con->cnvt_info.server_code = PG_UTF8;
  Buf b;
  char one = 'x';
  EXPECT_EQ(zql_req_set_cur_name(b.get(), s.st.get(), &one, ZQL_MSG_MAX_LEN - 64, 1),
            EC_ZQL_MSG_TOO_LONG);
  EXPECT_EQ(b->used, 64u);
}

// ---- LOB locators ----

struct LobCase {
  const char *name;
  sdint4 level;
  udbyte row_identity, wide;
  const char *body;
};

void run_lob_cases(const std::vector<LobCase> &cases, udint2 cmd, udbyte head20,
                   const std::function<sdint4(dhloblctr *, msgbuf *)> &build) {
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Locator l;
    l.con->login.protocol_level = (udint2)c.level;
    l.caps(0, c.row_identity, c.wide);
    for (bool reused : {false, true}) {
      Buf b;
      if (reused) dirty(b.get());
      ASSERT_EQ(build(l.loc.get(), b.get()), EC_ZQL_SUCCESS);
      EXPECT_EQ(b->stmt, nullptr);
      EXPECT_EQ(msgbuf_get_ncmd(b.get()), cmd);
      EXPECT_EQ(msgbuf_get_field_1byte(b.get(), 20), head20);
      EXPECT_EQ(body_of(b.get()), h(c.body)) << "reused " << reused;
    }
  }
}

TEST(LobReq, Length) {
  run_lob_cases(
      {
          // Without row identity the request ends after the storage fields.
          {"no_identity", 12, 0, 1, "01 " LOB_ID " " FIRST_POS},  // 64 clob, 65, 73-80
          {"no_identity_narrow", 12, 0, 0, "01 " LOB_ID " " FIRST_POS},
          // 81 table, 85 column, 87 rowid (12 bytes)
          {"identity_wide", 12, 1, 1, "01 " LOB_ID " " FIRST_POS " " TABLE " " COLUMN " " ROWID12},
          // then the trailer at 99
          {"identity_narrow", 12, 1, 0,
           "01 " LOB_ID " " FIRST_POS " " TABLE " " COLUMN " " ROWID12 " " TRAILER},
          // below level 9 the 8-byte old form at 87, the trailer at 95
          {"old_rowid", 8, 1, 0,
           "01 " LOB_ID " " FIRST_POS " " TABLE " " COLUMN " " ROWID8 " " TRAILER},
      },
      CMD_GET_LOB_LEN, 0, [](dhloblctr *l, msgbuf *b) { return zql_req_get_lob_len(l, b, 1); });
}

TEST(LobReq, Read) {
  const udint8 off = 0x4142;
  auto clob = [=](dhloblctr *l, msgbuf *b) { return zql_req_read_lob(l, b, off, 1); };
  auto blob = [=](dhloblctr *l, msgbuf *b) { return zql_req_read_lob(l, b, off, 0); };
  // 64 clob, 65 table, 69 column, 71 LOB id, 79 first position, 87 current
  // position; wide: 93 length word, 101 offset, 109 piece, 113 rowid.
  run_lob_cases(
      {{"clob_wide", 12, 1, 1,
        "01 " TABLE " " COLUMN " " LOB_ID " " FIRST_POS " " CUR_POS
        " 3231000000000000 4241000000000000 00200000 " ROWID12},
       // no row identity: nothing after the piece size at 109
       {"clob_no_identity", 12, 0, 1,
        "01 " TABLE " " COLUMN " " LOB_ID " " FIRST_POS " " CUR_POS
        " 3231000000000000 4241000000000000 00200000"},
       // narrow: 93 length word, 97 offset, 101 piece, 105 rowid, 117 trailer
       {"clob_narrow", 12, 1, 0,
        "01 " TABLE " " COLUMN " " LOB_ID " " FIRST_POS " " CUR_POS
        " 32310000 42410000 00200000 " ROWID12 " " TRAILER},
       {"clob_narrow_no_identity", 12, 0, 0,
        "01 " TABLE " " COLUMN " " LOB_ID " " FIRST_POS " " CUR_POS " 32310000 42410000 00200000"},
       {"clob_old_rowid", 8, 1, 1,
        "01 " TABLE " " COLUMN " " LOB_ID " " FIRST_POS " " CUR_POS
        " 3231000000000000 4241000000000000 00200000 " ROWID8}},
      CMD_GET_LOB_DATA, 0, clob);
  // A BLOB piece is 32,768 bytes.
  run_lob_cases({{"blob_wide", 12, 1, 1,
                  "00 " TABLE " " COLUMN " " LOB_ID " " FIRST_POS " " CUR_POS
                  " 3231000000000000 4241000000000000 00800000 " ROWID12}},
                CMD_GET_LOB_DATA, 0, blob);
}

TEST(LobReq, Write) {
  const std::string data = "\x61\x62\x63";
  auto first_and_last = [&](dhloblctr *l, msgbuf *b) {
    return zql_req_lob_write(l, b, 1, 1, 0x4142, data.data(), (udint4)data.size(), 0);
  };
  auto middle = [&](dhloblctr *l, msgbuf *b) {
    return zql_req_lob_write(l, b, 0, 0, 0x4142, data.data(), (udint4)data.size(), 1);
  };
  // 64 clob, 65 piece flags, 66 LOB id, 74 first position, 82 current
  // position; wide: 88 length word, 96 table, 100 column, 102 rowid, 114
  // position, 122 data length, 126 the data.
  run_lob_cases({{"wide", 12, 0, 1,
                  "00 03 " LOB_ID " " FIRST_POS " " CUR_POS " 3231000000000000 " TABLE " " COLUMN
                  " " ROWID12 " 4241000000000000 03000000 616263"},
                 // narrow: 88 length word, 92 table, 96 column, 98 rowid,
                 // 110 position, 114 data length, 118 data, 121 trailer.
                 // The rowid goes whether or not row identity is on.
                 {"narrow", 12, 0, 0,
                  "00 03 " LOB_ID " " FIRST_POS " " CUR_POS " 32310000 " TABLE " " COLUMN
                  " " ROWID12 " 42410000 03000000 616263 " TRAILER},
                 {"narrow_old_rowid", 8, 1, 0,
                  "00 03 " LOB_ID " " FIRST_POS " " CUR_POS " 32310000 " TABLE " " COLUMN " " ROWID8
                  " 42410000 03000000 616263 " TRAILER}},
                CMD_SET_LOB_DATA, 0, first_and_last);
  run_lob_cases({{"middle_clob", 12, 1, 1,
                  "01 00 " LOB_ID " " FIRST_POS " " CUR_POS " 3231000000000000 " TABLE " " COLUMN
                  " " ROWID12 " 4241000000000000 03000000 616263"}},
                CMD_SET_LOB_DATA, 0, middle);
  // Only one piece flag of each.
  Locator l;
  l.caps(0, 1, 1);
  for (int k = 0; k < 3; k++) {
    Buf b;
    ASSERT_EQ(zql_req_lob_write(l.loc.get(), b.get(), k == 0, k == 2, 0, "", 0, 0), EC_ZQL_SUCCESS);
    EXPECT_EQ(message(b.get())[65], k == 0 ? 1 : k == 2 ? 2 : 0) << k;
  }
}

TEST(LobReq, WriteDataOverChunks) {
  Locator l;
  l.caps(0, 1, 0);
  std::vector<udbyte> data(100000);
  for (size_t k = 0; k < data.size(); k++) data[k] = (udbyte)(k * 7);
  Buf b;
  ASSERT_EQ(zql_req_lob_write(l.loc.get(), b.get(), 1, 0, 0, data.data(), (udint4)data.size(), 0),
            EC_ZQL_SUCCESS);
  std::vector<udbyte> m = message(b.get());
  ASSERT_EQ(m.size(), 118 + data.size() + 8);
  EXPECT_EQ(msgbuf_get_nlen(b.get()), m.size() - 64);
  EXPECT_EQ(kx_le_get_u32(&m[114]), data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), m.begin() + 118));
  EXPECT_EQ(hex(&m[m.size() - 8], 8), h(TRAILER));
}

TEST(LobReq, Truncate) {
  auto trunc = [](dhloblctr *l, msgbuf *b) { return zql_req_lob_trunc(l, b, 0x4142, 1); };
  // 64 clob, 65 LOB id, 73 first position, 81 table, 85 column, 87 rowid,
  // 99 new length; narrow: trailer at 103.
  run_lob_cases({{"wide", 12, 0, 1,
                  "01 " LOB_ID " " FIRST_POS " " TABLE " " COLUMN " " ROWID12 " 4241000000000000"},
                 {"narrow", 12, 1, 0,
                  "01 " LOB_ID " " FIRST_POS " " TABLE " " COLUMN " " ROWID12 " 42410000 " TRAILER},
                 {"narrow_old_rowid", 8, 0, 0,
                  "01 " LOB_ID " " FIRST_POS " " TABLE " " COLUMN " " ROWID8 " 42410000 " TRAILER}},
                CMD_LOB_TRUNCATE, 0, trunc);
}

// Length and read take the capabilities of the server the value came from,
// write and truncate the primary's.
TEST(LobReq, WhoseCapabilities) {
  Locator l;
  l.caps(0, 0, 0);  // primary: neither
  l.caps(1, 1, 1);  // standby: both
  const struct {
    const char *name;
    sdint4 server;
    std::function<sdint4(dhloblctr *, msgbuf *)> build;
    udint4 body_len;
  } cases[] = {
      {"len_standby", 1, [](dhloblctr *x, msgbuf *b) { return zql_req_get_lob_len(x, b, 0); }, 35},
      {"len_primary", 0, [](dhloblctr *x, msgbuf *b) { return zql_req_get_lob_len(x, b, 0); }, 17},
      {"len_unfilled", -1, [](dhloblctr *x, msgbuf *b) { return zql_req_get_lob_len(x, b, 0); },
       17},
      {"read_standby", 1, [](dhloblctr *x, msgbuf *b) { return zql_req_read_lob(x, b, 0, 0); }, 61},
      {"read_primary", 0, [](dhloblctr *x, msgbuf *b) { return zql_req_read_lob(x, b, 0, 0); }, 41},
      {"write_standby", 1,
       [](dhloblctr *x, msgbuf *b) { return zql_req_lob_write(x, b, 1, 1, 0, "", 0, 0); }, 62},
      {"trunc_standby", 1, [](dhloblctr *x, msgbuf *b) { return zql_req_lob_trunc(x, b, 0, 0); },
       47},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    l.loc->lctr.server = c.server;
    Buf b;
    ASSERT_EQ(c.build(l.loc.get(), b.get()), EC_ZQL_SUCCESS);
    EXPECT_EQ(msgbuf_get_nlen(b.get()), c.body_len);
  }
}

TEST(LobReq, Refusals) {
  const udint8 past32 = 0x100000000ull;
  const struct {
    const char *name;
    sdint4 level;
    udbyte row_identity, wide;
    bool bad_rowid;
    std::function<sdint4(dhloblctr *, msgbuf *)> build;
    sdint4 rc;
  } cases[] = {
      // A rowid the old form cannot hold (page group above the layout's).
      {"len_rowid", 8, 1, 1, true,
       [](dhloblctr *x, msgbuf *b) { return zql_req_get_lob_len(x, b, 0); },
       EC_ZQL_ROWID_VERSION_MISMATCH},
      {"read_rowid", 8, 1, 1, true,
       [](dhloblctr *x, msgbuf *b) { return zql_req_read_lob(x, b, 0, 0); },
       EC_ZQL_ROWID_VERSION_MISMATCH},
      {"write_rowid", 8, 0, 1, true,
       [](dhloblctr *x, msgbuf *b) { return zql_req_lob_write(x, b, 1, 1, 0, "", 0, 0); },
       EC_ZQL_ROWID_VERSION_MISMATCH},
      {"trunc_rowid", 8, 0, 1, true,
       [](dhloblctr *x, msgbuf *b) { return zql_req_lob_trunc(x, b, 0, 0); },
       EC_ZQL_ROWID_VERSION_MISMATCH},
      // Positions past 32 bits for a server that cannot carry them.
      {"read_far", 12, 1, 0, false,
       [=](dhloblctr *x, msgbuf *b) { return zql_req_read_lob(x, b, past32, 0); },
       EC_ZQL_LOB_TOO_LONG},
      {"write_far", 12, 1, 0, false,
       [=](dhloblctr *x, msgbuf *b) { return zql_req_lob_write(x, b, 1, 1, past32, "", 0, 0); },
       EC_ZQL_LOB_TOO_LONG},
      {"trunc_far", 12, 1, 0, false,
       [=](dhloblctr *x, msgbuf *b) { return zql_req_lob_trunc(x, b, past32, 0); },
       EC_ZQL_LOB_TOO_LONG},
      // Data no message can hold; not a byte of it is read.
      {"write_huge", 12, 1, 1, false,
       [](dhloblctr *x, msgbuf *b) {
         return zql_req_lob_write(x, b, 1, 1, 0, "", ZQL_MSG_MAX_LEN - 64 - 62 - 7, 0);
       },
       EC_ZQL_MSG_TOO_LONG},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Locator l;
    l.con->login.protocol_level = (udint2)c.level;
    l.caps(0, c.row_identity, c.wide);
    if (c.bad_rowid) l.loc->lctr.info.rowid[3] = 1;  // hpno 0x10003
    Buf b;
    EXPECT_EQ(c.build(l.loc.get(), b.get()), c.rc);
  }
  // At level 9 the same rowid goes as it is; with wide lengths the far
  // position too.
  Locator l;
  l.caps(0, 1, 1);
  l.loc->lctr.info.rowid[3] = 1;
  Buf b;
  EXPECT_EQ(zql_req_lob_trunc(l.loc.get(), b.get(), past32, 0), EC_ZQL_SUCCESS);
  EXPECT_EQ(body_of(b.get()), h("00 " LOB_ID " " FIRST_POS " " TABLE " " COLUMN
                                " 000000010003000000000102 0000000001000000"));
}

TEST(LobReq, ChunkFailure) {
  Locator l;
  l.caps(0, 1, 1);
  std::vector<udbyte> data(40000, 0x33);
  Buf b;
  FailAfter none(0);
  EXPECT_EQ(zql_req_lob_write(l.loc.get(), b.get(), 1, 1, 0, data.data(), (udint4)data.size(), 0),
            EC_ZQL_OUT_OF_MEMORY);
  EXPECT_EQ(msgbuf_status(b.get()), EC_ZQL_OUT_OF_MEMORY);
}

// ---- bfiles ----

TEST(LobReq, Bfile) {
  bfile_name f{};
  strcpy(f.dir, "BDIR");
  strcpy(f.file, "a.txt");
  f.open_id = 0x01020304;
  Buf b;
  dirty(b.get());
  // One byte at the start of the file: 64 flag, 65 u64 offset 0, 73 u32
  // length 1, 77 directory (u16 count, bytes), file likewise, the open id.
  ASSERT_EQ(zql_req_read_bfile(&f, b.get(), 0, 1, 0), 0);
  EXPECT_EQ(b->stmt, nullptr);
  EXPECT_EQ(msgbuf_get_ncmd(b.get()), CMD_GET_LOB_DATA);
  EXPECT_EQ(msgbuf_get_field_1byte(b.get(), RQL_LOB_READ_BFILE), 1);
  EXPECT_EQ(body_of(b.get()),
            h("00 0000000000000000 01000000 0400 42444952 0500 612e747874 04030201"));
  // Empty names are their zero counts; the names' full lengths go.
  bfile_name g{};
  memset(g.dir, 'd', BFILE_DIR_MAX);
  ASSERT_EQ(zql_req_read_bfile(&g, b.get(), 0x1122334455667788ull, 31616, 0), 0);
  std::vector<udbyte> m = message(b.get());
  ASSERT_EQ(m.size(), 64u + 13 + 2 + 128 + 2 + 4);
  EXPECT_EQ(hex(&m[65], 8), h("8877665544332211"));
  EXPECT_EQ(kx_le_get_u32(&m[73]), 31616u);
  EXPECT_EQ(kx_le_get_u16(&m[77]), 128u);
  EXPECT_EQ(kx_le_get_u16(&m[79 + 128]), 0u);
}

// ---- get data ----

TEST(FetchReq, GetData) {
  Session s;
  lob_info i;
  fill_lob(&i);
  Buf b;
  dirty(b.get());
  ASSERT_EQ(zql_req_get_data(b.get(), &i, s.st.get(), 1, 31616), 0);
  EXPECT_EQ(b->stmt, s.st.get());
  EXPECT_EQ(msgbuf_get_ncmd(b.get()), CMD_GET_DATA);
  EXPECT_EQ(head_of(b.get()).substr(40), std::string(88, '0'));  // no command fields
  // 64 clob, 65 table, 69 column, 71 LOB id, 79 first position, 87 current
  // file and page, 93 the offset's low 16 bits, 95 length wanted.
  EXPECT_EQ(body_of(b.get()),
            h("01 " TABLE " " COLUMN " " LOB_ID " " FIRST_POS " " CUR_POS " 4523 807b0000"));
}

TEST(FetchReq, GetDataArr) {
  Session s;
  lob_req_elem e[2] = {};
  e[0] = lob_req_elem{5,      2,      1,      0x0102030405060708, 70000, 0x11223344,
                      0x5566, 0x0A0B, 0x0C0D, 0x0E0F1011};
  e[1] =
      lob_req_elem{6, 3, 0, 0x1112131415161718, -1, 0x21222324, 0x2526, 0x2728, 0x292A, 0x2B2C2D2E};
  // The hint: the data asked for / 1,024, plus 1.
  EXPECT_EQ(zql_lob_req_size_kb(0), 1u);
  EXPECT_EQ(zql_lob_req_size_kb(1023), 1u);
  EXPECT_EQ(zql_lob_req_size_kb(1024), 2u);
  EXPECT_EQ(zql_lob_req_size_kb(70000), 69u);
  const char *body = "01 " TABLE " " COLUMN " " LOB_ID " " FIRST_POS           // 64-86
                     " 00 24232221 2625 1817161514131211 2827 2a29 2e2d2c2b";  // 87-109
  Buf b;
  dirty(b.get());
  ASSERT_EQ(zql_req_get_data_arr(b.get(), 2, e, s.st.get(), zql_lob_req_size_kb(70000)), 0);
  EXPECT_EQ(b->stmt, s.st.get());
  EXPECT_EQ(msgbuf_get_ncmd(b.get()), CMD_GET_DATA_ARR);
  // 20 u32 size hint, 24 u16 entries.
  EXPECT_EQ(head_of(b.get()).substr(40, 24), h("45000000 0200 0000 0000 0000"));
  EXPECT_EQ(body_of(b.get()), h(body));
  // Rows, columns and lengths stay with the cursor.
  e[0].row = 99, e[0].col = 9, e[0].length = 1;
  e[1].row = -1, e[1].col = -1, e[1].length = 0;
  ASSERT_EQ(zql_req_get_data_arr(b.get(), 2, e, s.st.get(), 69), 0);
  EXPECT_EQ(body_of(b.get()), h(body));
  // None: the count 0 and no body.
  ASSERT_EQ(zql_req_get_data_arr(b.get(), 0, nullptr, s.st.get(), 1), 0);
  EXPECT_EQ(b->used, 64u);
  EXPECT_EQ(msgbuf_get_field_4bytes(b.get(), RQL_GET_DATA_ARR_SIZE_KB), 1u);
  // More than the u16 count holds.
  EXPECT_EQ(zql_req_get_data_arr(b.get(), 0x10000, e, s.st.get(), 1), EC_ZQL_MSG_TOO_LONG);
}

// ---- put data ----

TEST(FetchReq, PutData) {
  Session s;
  Buf b;
  dirty(b.get());
  // A piece of three characters in six bytes for parameter 2: 20 u16
  // parameter; 64 u32 bytes, 68 u32 characters, 72 the bytes.
  ASSERT_EQ(zql_req_put_data(b.get(), s.st.get(), "\xe4\xb8\xad\xe6\x96\x87", 6, 2, 2), 0);
  EXPECT_EQ(b->stmt, s.st.get());
  EXPECT_EQ(msgbuf_get_ncmd(b.get()), CMD_PUT_DATA);
  EXPECT_EQ(head_of(b.get()).substr(40), h("0200") + std::string(84, '0'));
  EXPECT_EQ(body_of(b.get()), h("06000000 02000000 e4b8ade69687"));

  // Command 26: the LOB head first, 29 bytes for kind 4, 21 for any other.
  udbyte head[29];
  for (udint4 k = 0; k < sizeof head; k++) head[k] = (udbyte)(0xC0 + k);
  const std::string first21 = hex(head + 1, 20);
  const std::string last8 = hex(head + 21, 8);
  for (udbyte kind : {4, 2, 1}) {
    SCOPED_TRACE(kind);
    head[0] = kind;
    ASSERT_EQ(zql_req_put_data2(b.get(), s.st.get(), "xy", 2, 2, 0x0305, head), 0);
    EXPECT_EQ(msgbuf_get_ncmd(b.get()), CMD_PUT_DATA2);
    EXPECT_EQ(msgbuf_get_field_2bytes(b.get(), RQL_PUT_DATA_PARAM), 0x0305);
    std::string want =
        hex(&kind, 1) + first21 + (kind == 4 ? last8 : "") + h("02000000 02000000 7879");
    EXPECT_EQ(body_of(b.get()), want);
  }
  // An empty piece is its two counts.
  ASSERT_EQ(zql_req_put_data(b.get(), s.st.get(), nullptr, 0, 0, 1), 0);
  EXPECT_EQ(body_of(b.get()), h("00000000 00000000"));
  // The parameter number alone, on a head already begun.
  zql_req_begin(b.get(), s.st.get(), CMD_PUT_DATA);
  zql_put_data_set_head(b.get(), 0xBEEF);
  EXPECT_EQ(msgbuf_get_field_2bytes(b.get(), 20), 0xBEEF);
}

TEST(FetchReq, PutDataLimits) {
  Session s;
  udbyte head[29] = {4};
  {
    // Pieces no message holds; their bytes are not read.
    Buf b;
    EXPECT_EQ(zql_req_put_data(b.get(), s.st.get(), "", ZQL_MSG_MAX_LEN - 64 - 7, 0, 1),
              EC_ZQL_MSG_TOO_LONG);
    EXPECT_EQ(zql_req_put_data2(b.get(), s.st.get(), "", ZQL_MSG_MAX_LEN - 64 - 36, 0, 1, head),
              EC_ZQL_MSG_TOO_LONG);
  }
  std::vector<udbyte> data(40000, 0x44);
  Buf b;
  FailAfter none(0);
  EXPECT_EQ(zql_req_put_data(b.get(), s.st.get(), data.data(), (udint4)data.size(), 40000, 1),
            EC_ZQL_OUT_OF_MEMORY);
  EXPECT_EQ(
      zql_req_put_data2(b.get(), s.st.get(), data.data(), (udint4)data.size(), 40000, 1, head),
      EC_ZQL_OUT_OF_MEMORY);
}

// ---- through the test server ----

class FetchSrv : public ::testing::Test {
 protected:
  zqltestsrv::server srv{zqltestsrv::config{}};
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;

  void SetUp() override {
    // A fetch reply of one row; anything else the plain reply.
    srv.cfg().answer = [this](const zqltestsrv::request &r) {
      zqltestsrv::msg_writer w;
      if (r.cmd == CMD_FETCH) return w.stmt(r.stmt).at32(RPL_FETCH_ROWS, 1).done(r.cmd, 0);
      return zqltestsrv::build_plain_reply(r.cmd, srv.reply_ret, 0, srv.cfg().error_text);
    };
    ASSERT_TRUE(srv.start());
    zql_exch_hooks_reset();
    ASSERT_EQ(zql_alloc_env(&env), 0);
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    strcpy(con->svr_info[0].host, "127.0.0.1");
    con->svr_info[0].svr_port = srv.port();
    ASSERT_EQ(zqltestsrv::connect_only_login(con, 0), EC_ZQL_SUCCESS);
    zql_set_con_login(con);
    ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
    st->svr_stmt_id = 0x51;
  }
  void TearDown() override {
    zql_free_stmt_inner(st, 0);
    if (con->logged_in) zql_logout(con);
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
    zql_exch_hooks_reset();
  }
};

TEST_F(FetchSrv, FetchGoesOutWhole) {
  st->attr.fetch_pkg_size = 256;
  msgbuf *b = zql_alloc_con_msgbuf(con);
  ASSERT_EQ(zql_req_fetch(st, 100, 50, b), 0);
  ASSERT_EQ(zql_msg(con, b), EC_ZQL_SUCCESS);
  ASSERT_GE(b->reply_len, 64u);
  EXPECT_EQ(kx_le_get_u32(b->reply + RPL_FETCH_ROWS), 1u);
  zql_release_con_msgbuf(con, b);
  auto seen = srv.requests();
  ASSERT_FALSE(seen.empty());
  const zqltestsrv::request &r = seen.back();
  EXPECT_EQ(r.cmd, CMD_FETCH);
  EXPECT_EQ(r.stmt, 0x51u);
  ASSERT_EQ(r.len, 64u);
  // Command, body length, return code and reserved bytes; the framing owns
  // bytes 18 and 19.
  EXPECT_EQ(hex(r.bytes.data() + 4, 14), h("0700 00000000 00000000 00000000"));
  EXPECT_EQ(hex(r.bytes.data() + 20, 44), h("6400000000000000 3200000000000000 0000 00010000"
                                            "00000000000000000000000000000000000000000000"));
}

}  // namespace
