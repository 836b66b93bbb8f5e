// The request frame and the simple requests byte for byte (golden heads
// written by hand), and the text writer: conversion modes, cut and
// unconvertible characters, the work buffer at its bounds, failures.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "os/os_mem.h"
#include "tests/support/hex.h"
#include "tests/support/msgbuf_fixture.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/stmt/zql_req.h"
#include "zql/src/types/zql_util.h"

namespace {

using testsupport::FailAfter;
using Buf = testsupport::MsgBuf;
using testsupport::message;

using testsupport::from_hex;
using testsupport::hex;

// A buffer that held a long earlier request: three chunks of body, every
// command field set, a statement and a server chosen.
void dirty(msgbuf *b, dhstmt *stmt) {
  msgbuf_set_ncmd(b, 0x7777);
  for (udint4 off = MSG_HEAD_OFF_FIELDS; off < MSG_HEAD_SIZE; off++)
    msgbuf_set_field_1byte(b, off, 0xAA);
  std::vector<udbyte> body(150000, 0x5A);
  msgbuf_write(b, body.data(), (udint4)body.size());
  msgbuf_set_nlen(b);
  msgbuf_set_stmt(b, stmt);
  b->server = 1;
}

TEST(ReqSimple, GoldenHeads) {
  dhstmt st{};
  // Heads as the builders leave them: id 0 until the exchange stamps it,
  // command at 4, body length 0 at 6, command fields from 20, the rest zero.
  const struct {
    const char *name;
    std::function<sdint4(msgbuf *)> build;
    dhstmt *stmt;
    const char *head;  // 64 bytes
  } cases[] = {
      {"logout", [](msgbuf *b) { return zql_req_nsimple(b, CMD_LOGOUT, nullptr); }, nullptr,
       "00000000 0200 00000000 00000000000000000000 00000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"free", [&](msgbuf *b) { return zql_req_nsimple(b, CMD_STMT_FREE, &st); }, &st,
       "00000000 0400 00000000 00000000000000000000 00000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"commit", [](msgbuf *b) { return zql_req_nsimple(b, CMD_COMMIT, nullptr); }, nullptr,
       "00000000 0800 00000000 00000000000000000000 00000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"rollback", [](msgbuf *b) { return zql_req_nsimple(b, CMD_ROLLBACK, nullptr); }, nullptr,
       "00000000 0900 00000000 00000000000000000000 00000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"close", [&](msgbuf *b) { return zql_req_nsimple(b, CMD_CLOSE_STMT, &st); }, &st,
       "00000000 1100 00000000 00000000000000000000 00000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"explain", [&](msgbuf *b) { return zql_req_nsimple(b, CMD_EXPLAIN, &st); }, &st,
       "00000000 1500 00000000 00000000000000000000 00000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"fast_ins", [&](msgbuf *b) { return zql_req_nsimple(b, CMD_CHECK_TAB_FAST_INS, &st); }, &st,
       "00000000 1700 00000000 00000000000000000000 00000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"alive", [](msgbuf *b) { return zql_req_nsimple(b, CMD_ALIVE, nullptr); }, nullptr,
       "00000000 4600 00000000 00000000000000000000 00000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"alloc", [](msgbuf *b) { return zql_req_alloc_stmt(b); }, nullptr,
       "00000000 0300 00000000 00000000000000000000 01000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"iso3", [](msgbuf *b) { return zql_req_sessiso(b, 3); }, nullptr,
       "00000000 3400 00000000 00000000000000000000 03000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"iso_order", [](msgbuf *b) { return zql_req_sessiso(b, 0x01020304); }, nullptr,
       "00000000 3400 00000000 00000000000000000000 04030201 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"more_app", [&](msgbuf *b) { return zql_req_more_result(b, &st, ZQL_MORE_RESULT_BY_APP); },
       &st,
       "00000000 2c00 00000000 00000000000000000000 00000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"more_self", [&](msgbuf *b) { return zql_req_more_result(b, &st, ZQL_MORE_RESULT_BY_SELF); },
       &st,
       "00000000 2c00 00000000 00000000000000000000 01000000 00000000 00000000"
       "0000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (bool reused : {false, true}) {
      Buf b;
      if (reused) dirty(b.get(), &st);
      ASSERT_EQ(c.build(b.get()), 0);
      EXPECT_EQ(b->used, 64u);
      EXPECT_EQ(b->stmt, c.stmt);
      EXPECT_EQ(b->server, -1);  // the exchange chooses again
      EXPECT_EQ(hex(message(b.get())), hex(from_hex(c.head))) << "reused " << reused;
    }
  }
}

// ---- texts ----

con_cnvt_info cnvt_of(sdint4 server_code) {
  con_cnvt_info c{};
  c.local_code = PG_UTF8;
  c.server_code = server_code;
  return c;
}

// The body the writer leaves behind a 64-byte head, or its code.
struct Written {
  sdint4 rc;
  std::vector<udbyte> body;
};
Written write_text(sdint4 from, sdint4 server, const std::string &text) {
  Buf b;
  zql_req_begin(b.get(), nullptr, CMD_PREPARE);
  con_cnvt_info ci = cnvt_of(server);
  Written w;
  w.rc = zql_req_write_text(b.get(), &ci, from, text.data(), (udint4)text.size());
  msgbuf_set_nlen(b.get());
  std::vector<udbyte> m = message(b.get());
  w.body.assign(m.begin() + 64, m.end());
  EXPECT_EQ(msgbuf_get_nlen(b.get()), w.body.size());
  return w;
}

std::string u(const char *h) { return testsupport::unhex(h); }

TEST(ReqText, ModesAndCharacters) {
  const struct {
    const char *name;
    sdint4 from, server;
    std::string text;
    sdint4 rc;
    const char *body;  // hex, the terminating zero included
  } cases[] = {
      // Mode 0: same page, the bytes and their zero.
      {"same_page", PG_UTF8, PG_UTF8, "select 1", 0, "73656c6563742031 00"},
      {"same_page_cut", PG_UTF8, PG_UTF8, u("61e4b8"), 0, "61e4b8 00"},
      {"empty", PG_UTF8, PG_GB18030, "", 0, "00"},
      // Mode 4 (GB18030 application, GBK server) is sent as it is, a
      // four-byte code included.
      {"gb18030_to_gbk", PG_GB18030, PG_GBK, u("d6d0 81308130 41"), 0, "d6d0 81308130 41 00"},
      // Mode 1: UTF-8 to the server's page. U+4E2D, U+00E9, U+0080.
      {"utf8_to_gb18030", PG_UTF8, PG_GB18030, u("41 e4b8ad c3a9 c280"), 0,
       "41 d6d0 a8a6 81308130 00"},
      {"utf8_to_gbk", PG_UTF8, PG_GBK, u("e4b8ad c3a9"), 0, "d6d0 a8a6 00"},
      // Mode 2: the application's page to a UTF-8 server.
      {"gb18030_to_utf8", PG_GB18030, PG_UTF8, u("d6d0 81308130"), 0, "e4b8ad c280 00"},
      {"gbk_to_utf8", PG_GBK, PG_UTF8, u("d6d0 80"), 0, "e4b8ad e282ac 00"},
      // Mode 3: GBK to GB18030; the GBK single byte 0x80 (euro) is A2E3.
      {"gbk_to_gb18030", PG_GBK, PG_GB18030, u("61 d6d0 80"), 0, "61 d6d0 a2e3 00"},
      // A character cut by the end of the text fails the request and
      // leaves nothing in the message.
      {"cut_utf8", PG_UTF8, PG_GB18030, u("61 e4b8"), EC_ZQL_UTF_NOT_INTEGRATED, ""},
      {"cut_utf8_4", PG_UTF8, PG_GBK, u("61 f09f98"), EC_ZQL_UTF_NOT_INTEGRATED, ""},
      {"cut_gbk_to_utf8", PG_GBK, PG_UTF8, u("61 d6"), EC_ZQL_STR_NOT_INTEGRATED, ""},
      {"cut_gb18030_4", PG_GB18030, PG_UTF8, u("61 813081"), EC_ZQL_STR_NOT_INTEGRATED, ""},
      // The GBK re-encoding takes a lone lead byte at the end as it is.
      {"cut_gbk_to_gb18030", PG_GBK, PG_GB18030, u("61 d6"), 0, "61 d6 00"},
      // Characters the server's page lacks take its replacement character
      // (full-width question mark in the GB pages, "?" elsewhere) rather
      // than failing: U+1F600 has no GBK code. A byte that starts no UTF-8
      // character is "?" in every page.
      {"no_gbk_code", PG_UTF8, PG_GBK, u("61 f09f9880 62"), 0, "61 a3bf 62 00"},
      {"bad_utf8_byte", PG_UTF8, PG_GB18030, u("61 ff 62"), 0, "61 3f 62 00"},
      {"no_euc_kr_code", PG_UTF8, PG_EUC_KR, u("61 f09f9880"), 0, "61 3f 00"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Written w = write_text(c.from, c.server, c.text);
    EXPECT_EQ(w.rc, c.rc);
    EXPECT_EQ(hex(w.body), hex(from_hex(c.body)));
  }
}

// A long mixed text over several chunks against glibc iconv.
TEST(ReqText, LongTextMatchesIconv) {
  std::string text;
  const char *pieces[] = {"select * from t where c = '", "\xe4\xb8\xad\xe6\x96\x87", "\xc3\xa9",
                          "' and d > 42; ", "\xf0\xa0\x80\x80"};
  for (int i = 0; text.size() < 200000; i++) text += pieces[i % 5];
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  ASSERT_NE(cd, (iconv_t)-1);
  std::string ref(text.size() * 4, '\0');
  char *ip = text.data(), *op = ref.data();
  size_t il = text.size(), ol = ref.size();
  ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
  iconv_close(cd);
  ref.resize(ref.size() - ol);
  ref.push_back('\0');
  Written w = write_text(PG_UTF8, PG_GB18030, text);
  ASSERT_EQ(w.rc, 0);
  EXPECT_TRUE(std::string(w.body.begin(), w.body.end()) == ref);
}

// Up to 512 bytes convert on the stack; from 513 in a heap block of
// 4 x len + 1 bytes, whose failure is -70017.
TEST(ReqText, WorkBufferBounds) {
  const struct {
    sdint4 mode;
    udint4 len;
    udint8 size;
  } sizes[] = {
      {ZQL_CNVT_FROM_UTF8, 0, 2048},        {ZQL_CNVT_FROM_UTF8, 512, 2048},
      {ZQL_CNVT_FROM_UTF8, 513, 2053},      {ZQL_CNVT_TO_UTF8, 513, 2053},
      {ZQL_CNVT_GBK_TO_GB18030, 513, 2053}, {ZQL_CNVT_NONE, 513, 0},
      {ZQL_CNVT_GB18030_TO_GBK, 513, 0},    {ZQL_CNVT_FROM_UTF8, 0xFFFFFFFFu, 0x3FFFFFFFDull}};
  for (auto &s : sizes)
    EXPECT_EQ(zql_req_text_work_size(s.mode, s.len), s.size) << s.mode << " " << s.len;

  // 511 ASCII bytes and U+00E9: the heap path converts all of it too.
  for (udint4 len : {512u, 513u}) {
    std::string text(len - 2, 'a');
    text += "\xc3\xa9";
    Written ok = write_text(PG_UTF8, PG_GB18030, text);
    ASSERT_EQ(ok.rc, 0) << len;
    std::string want(len - 2, 'a');
    want += std::string("\xa8\xa6", 2) + '\0';
    EXPECT_TRUE(std::string(ok.body.begin(), ok.body.end()) == want) << len;
    FailAfter none(0);
    Written w = write_text(PG_UTF8, PG_GB18030, text);
    EXPECT_EQ(w.rc, len == 512 ? 0 : EC_ZQL_OUT_OF_MEMORY) << len;
    EXPECT_EQ(w.body.size(), len == 512 ? len + 1 : 0u) << len;
  }
}

TEST(ReqText, MessageLimits) {
  con_cnvt_info same = cnvt_of(PG_UTF8);
  // A text that cannot fit in any message is refused before a byte of it is
  // read or a block allocated.
  {
    Buf b;
    zql_req_begin(b.get(), nullptr, CMD_PREPARE);
    FailAfter none(0);
    char one = 'x';
    EXPECT_EQ(zql_req_write_text(b.get(), &same, PG_UTF8, &one, ZQL_MSG_MAX_LEN - 64),
              EC_ZQL_MSG_TOO_LONG);
    EXPECT_EQ(b->used, 64u);
  }
  // A chunk that cannot be had fails the request (it must not go out cut).
  {
    Buf b;
    zql_req_begin(b.get(), nullptr, CMD_PREPARE);
    std::string text(40000, 'q');
    FailAfter none(0);
    EXPECT_EQ(zql_req_write_text(b.get(), &same, PG_UTF8, text.data(), (udint4)text.size()),
              EC_ZQL_OUT_OF_MEMORY);
    EXPECT_EQ(msgbuf_status(b.get()), EC_ZQL_OUT_OF_MEMORY);
  }
  // Without a table for the server's page nothing converts: refused, not
  // sent empty.
  Written w = write_text(PG_UTF8, PG_UTF16, "abc");
  EXPECT_EQ(w.rc, EC_ZQL_UTF_NOT_INTEGRATED);
  EXPECT_TRUE(w.body.empty());
}

}  // namespace
