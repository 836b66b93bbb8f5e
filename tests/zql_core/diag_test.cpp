// Diagnostic areas, their readers and the message tables.
#include <string.h>

#include <string>

#include "knl/di_mem.h"
#include "pub/mout.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_msgtab.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"
#include "zql_fixture.h"

namespace {

// Owned texts of an area come from the interface memory manager.
char *di_strdup(const char *t) {
  // The extra byte is for the terminating zero that strcpy writes, so "x" takes two bytes.
  char *p = (char *)di_malloc(nullptr, strlen(t) + 1, KX_FLINE);
  strcpy(p, t);
  return p;
}

// Gives each test an environment and a connection set to English and UTF-8, so record texts can be
// compared with plain literals. Tests that need another language or code page overwrite cnvt_info
// or pass their own values to the record.
class DiagTest : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // The asserts leave SetUp on failure, since the connection is allocated from the environment
    // made here.
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    con_->cnvt_info.lang_id = KX_LANG_EN;
    con_->cnvt_info.local_code = PG_UTF8;
  }
  void TearDown() override {
    // The connection goes before its environment, because an environment that still has
    // connections refuses to be freed.
    EXPECT_EQ(zql_free_con(con_), 0);
    EXPECT_EQ(zql_free_env(env_), 0);
    CoreFixture::TearDown();
  }
  // Reads connection record n through the exported call; numbers start at 1. The string is built
  // from the returned length, which is the full length even for a cut text, so the text has to fit
  // the 512 bytes. A cut would also fail the check, as the call then returns 1.
  std::string rec_text(sdint2 n) {
    char buf[512];
    sdint4 code;
    sdint2 len;
    EXPECT_EQ(zql_get_diag_rec(DSQL_HANDLE_DBC, con_, n, &code, (sdbyte *)buf, sizeof buf, &len),
              0);
    return std::string(buf, (size_t)len);
  }
  dhenv *env_;
  dhcon *con_;
};

TEST(DiagArea, InitialStateAndGrowthPastTheInlineRecord) {
  diag_area a;
  int owner;
  // The owner is compared as an address further down, so a plain int can stand in for a handle.
  zql_init_diag(&a, DSQL_HANDLE_STMT, &owner);
  // The single place is the inline record, a.first; more records make the area grow.
  EXPECT_EQ(a.cap, 1);
  EXPECT_EQ(a.n_rec, 0);
  EXPECT_EQ(a.last_exec_code, -99);
  EXPECT_EQ(a.owner, &owner);
  EXPECT_EQ(zql_get_diag_nth_rec(&a, 1), nullptr);
  // Record i + 1 gets code -70000 - i and column i, and odd values of i carry the text "t". The
  // last one, i = 39, is therefore record 40 with code -70039.
  for (int i = 0; i < 40; i++) zql_diag_add_rec(&a, -70000 - i, i, -1, i % 2 ? "t" : nullptr, 1, 1);
  ASSERT_EQ(a.n_rec, 40);
  // Record 1 is still the inline one after growth, so growing must not move it away.
  EXPECT_EQ(zql_get_diag_nth_rec(&a, 1), &a.first);
  EXPECT_EQ(zql_get_diag_nth_rec(&a, 40)->code, -70039);
  EXPECT_EQ(zql_get_diag_nth_rec(&a, 40)->column, 39);
  // Numbers run from 1 to n_rec; one past the end and zero both give null.
  EXPECT_EQ(zql_get_diag_nth_rec(&a, 41), nullptr);
  EXPECT_EQ(zql_get_diag_nth_rec(&a, 0), nullptr);

  diag_area b;
  zql_init_diag(&b, DSQL_HANDLE_DBC, nullptr);
  zql_diag_add_rec(&b, 70004, -1, -1, nullptr, 1, 1);
  // The copy appends: b keeps its own record as number 1 and a's 40 follow, 41 in all. Record 3 of
  // b is then a's second record, i = 1, which has the text "t".
  zql_copy_diag_info(&a, &b);
  EXPECT_EQ(b.n_rec, 41);
  EXPECT_STREQ(zql_get_diag_nth_rec(&b, 3)->msg, "t");

  a.print_info = di_strdup("x");  // owned texts go with the clear
  zql_diag_clear(&a);
  EXPECT_EQ(a.n_rec, 0);
  EXPECT_EQ(a.print_info, nullptr);
  // A cleared area takes new records without another zql_init_diag.
  zql_diag_add_rec(&a, 1, -1, -1, nullptr, 1, 1);
  EXPECT_EQ(a.n_rec, 1);
  zql_deinit_diag(&a);
  zql_deinit_diag(&b);
  // After the deinit the area is back to its inline record.
  EXPECT_EQ(a.cap, 1);
}

TEST_F(DiagTest, TableTextsInEveryLanguage) {
  // The texts are compared byte for byte with the tables, spelling included.
  struct c {
    sdint4 code;
    const char *zh, *en, *tw;
  } cases[] = {
      {-70000, "一般错误", "General error", "一般錯誤"},
      {-70046, "无效的游标位置", "Invalid curosr position", "無效的游標位置"},
      {-70102, "加解密设备故障", "Encryption and decryption device failre", "加解密裝置故障"},
      {70004, "字符串截断", "String truncate", "字串截斷"},
      {100, "结果集为空", "Empty result", "結果集為空"},
      {102, "服务器警告", "Server warning", "伺服器警告"},
  };
  for (const auto &t : cases) {
    // The index is the language number, so the order has to stay 0 Chinese, 1 English, 2
    // traditional Chinese.
    const char *want[3] = {t.zh, t.en, t.tw};
    for (sdint4 lang = 0; lang < 3; lang++) {
      // Clearing first makes the record under test number 1 in each round.
      zql_diag_clear(&con_->diag);
      zql_diag_add_rec(&con_->diag, t.code, -1, -1, nullptr, lang, PG_UTF8);
      // The record holds no text: the table is read when the record is.
      EXPECT_EQ(zql_get_diag_nth_rec(&con_->diag, 1)->msg, nullptr);
      // The connection stays set to English throughout, so a match for languages 0 and 2 shows
      // that the reader follows the language kept in the record.
      EXPECT_EQ(rec_text(1), want[lang]) << t.code << " lang " << lang;
    }
  }
  // Every code of the three ranges has a text in every language.
  for (sdint4 code = -70118; code <= 128; code++) {
    // The loop runs across the gap from -69999 to 99, which this test skips. The range from 70000
    // to 70016 is looked up separately below.
    bool in_range = code <= -70000 || (code >= 100 && code <= 128);
    if (!in_range) continue;
    for (sdint4 lang = 0; lang < 3; lang++) {
      const char *t = zql_msg_text(code, lang);
      ASSERT_NE(t, nullptr) << code;
      EXPECT_GT(strlen(t), 0u) << code;
    }
  }
  for (sdint4 code = 70000; code <= 70016; code++) EXPECT_NE(zql_msg_text(code, 2), nullptr);
  // These two codes lie one step outside the ranges, below -70118 and above 128, and have no text.
  EXPECT_EQ(zql_msg_text(-70119, 1), nullptr);
  EXPECT_EQ(zql_msg_text(129, 1), nullptr);
  EXPECT_STREQ(zql_msg_text(-70000, 7), "General error");  // unknown language: English
}

TEST_F(DiagTest, TextsInTheConnectionsCodePage) {
  zql_diag_add_rec(&con_->diag, -70000, -1, -1, nullptr, KX_LANG_CN, PG_GB18030);
  char buf[64];
  sdint4 code;
  sdint2 len;
  ASSERT_EQ(zql_get_diag_rec(DSQL_HANDLE_DBC, con_, 1, &code, (sdbyte *)buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, (size_t)len), "\xd2\xbb\xb0\xe3\xb4\xed\xce\xf3");  // GB18030
  // A cut text ends on a whole character of the page (2 bytes each here).
  ASSERT_EQ(zql_get_diag_rec(DSQL_HANDLE_DBC, con_, 1, &code, (sdbyte *)buf, 6, &len), 1);
  EXPECT_EQ(std::string(buf), "\xd2\xbb\xb0\xe3");
  EXPECT_EQ(len, 8);

  con_->cnvt_info.lang_id = KX_LANG_TW;
  con_->cnvt_info.local_code = PG_UTF8;
  char out[64];
  // The connection's language picks one of the three texts, passed here as simplified,
  // traditional, English. The result is the number of bytes written, 3 for this one character in
  // UTF-8.
  EXPECT_EQ(zql_error_msg_build(con_, "简", "繁", "en", out, sizeof out), 3);
  EXPECT_STREQ(out, "繁");
  con_->cnvt_info.lang_id = KX_LANG_CN;
  con_->cnvt_info.local_code = PG_GB18030;
  // The same two characters take 6 bytes in UTF-8 and 4 in GB18030, so the count is taken after
  // conversion.
  EXPECT_EQ(zql_error_msg_build(con_, "一般", "繁", "en", out, sizeof out), 4);
  EXPECT_STREQ(out, "\xd2\xbb\xb0\xe3");
  con_->cnvt_info.lang_id = KX_LANG_EN;
  // On a cut the return value is what was written, 3, not the full 7; zql_get_diag_rec reports the
  // full length instead.
  EXPECT_EQ(zql_error_msg_build(con_, "简", "繁", "english", out, 4), 3);
  EXPECT_STREQ(out, "eng");
  EXPECT_EQ(zql_error_msg_build(con_, "a", "b", "c", nullptr, 0), -70018);

  // A UTF-8 text cut at a whole character.
  con_->cnvt_info.local_code = PG_UTF8;
  // Two bytes are free for text, but the second character needs three, so the cut falls back to
  // "a" and the result is 1.
  EXPECT_EQ(zql_error_msg_build(con_, "", "", "a\xe4\xb8\xad", out, 3), 1);
  EXPECT_STREQ(out, "a");
}

// A record made through a handle takes the language and code page of the
// handle that owns it (the environment's own, the connection's for its
// children), keeps column, row and text, and gives the call's return code.
TEST_F(DiagTest, HandleHelpersTakeTheOwnersLanguage) {
  // Environment and connection differ in both settings, so a record shows which of them it was
  // filled from.
  env_->lang_id = KX_LANG_CN;
  env_->local_code = PG_GB18030;
  con_->cnvt_info.lang_id = KX_LANG_TW;
  con_->cnvt_info.local_code = PG_UTF8;
  dhstmt *s = nullptr;
  dhdesc *d = nullptr;
  dhloblctr *l = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con_, &s), 0);
  ASSERT_EQ(zql_alloc_desc_shell(con_, &d), 0);
  ASSERT_EQ(zql_alloc_lob_shell(con_, &l), 0);
  struct c {
    const char *what;
    diag_area *area;
    sdint4 n;  // its number in the area
    // The return codes come from calls made inside the initialiser list. A braced list is
    // evaluated left to right, so the rows "area" and "cnvt" find their record as number 2 after
    // "stmt" and "desc" made number 1. Reordering the rows changes n. Negative codes return -1 and
    // positive ones 1.
    sdint4 rc, want_rc;
    sdint4 lang, cp;
    // Both are -1 when the caller passes no position.
    sdint8 column, row;
    const char *text;
  } cases[] = {
      {"env", &env_->diag, 1, zql_diag(env_, -70017), -1, KX_LANG_CN, PG_GB18030, -1, -1, nullptr},
      {"con", &con_->diag, 1, zql_diag(con_, 70004, "cut"), 1, KX_LANG_TW, PG_UTF8, -1, -1, "cut"},
      {"stmt", &s->diag, 1, zql_diag(s, -70002, nullptr, 3, 5), -1, KX_LANG_TW, PG_UTF8, 3, 5,
       nullptr},
      {"desc", &d->diag, 1, zql_diag(d, 70004), 1, KX_LANG_TW, PG_UTF8, -1, -1, nullptr},
      {"lob", &l->diag, 1, zql_diag(l, -70101, "x", 2, 1), -1, KX_LANG_TW, PG_UTF8, 2, 1, "x"},
      {"area", &s->diag, 2, zql_diag(&s->diag, con_, -70026), -1, KX_LANG_TW, PG_UTF8, -1, -1,
       nullptr},
      {"cnvt", &d->diag, 2, zql_diag(&d->diag, &con_->cnvt_info, 102, "w", -1, 9), 1, KX_LANG_TW,
       PG_UTF8, -1, 9, "w"},
  };
  for (const auto &t : cases) {
    const diag_rec *r = zql_get_diag_nth_rec(t.area, t.n);
    ASSERT_NE(r, nullptr) << t.what;
    EXPECT_EQ(t.rc, t.want_rc) << t.what;
    EXPECT_EQ(r->lang, t.lang) << t.what;
    EXPECT_EQ(r->code_page, t.cp) << t.what;
    EXPECT_EQ(r->column, t.column) << t.what;
    EXPECT_EQ(r->row, t.row) << t.what;
    if (t.text)
      EXPECT_STREQ(r->msg, t.text) << t.what;
    else
      EXPECT_EQ(r->msg, nullptr) << t.what;
  }
  EXPECT_EQ(zql_diag_count(&s->diag), 2);
  EXPECT_EQ(zql_diag_count(&d->diag), 2);
  // The descriptor and the locator are still owned by the connection when TearDown frees it.
  EXPECT_EQ(zql_free_stmt(s), DSQL_SUCCESS);
}

TEST_F(DiagTest, GetDiagRecReturnCodes) {
  zql_diag_add_rec(&con_->diag, -70017, -1, -1, nullptr, 1, 1);
  zql_diag_add_rec(&con_->diag, -12345, 2, 7, "server text", 1, 1);
  char buf[64];
  sdint4 code = 0;
  sdint2 len = 0;
  // Numbers below 1 are an error, while a number past the last record answers DSQL_NO_DATA, which
  // lets a caller loop until the records run out.
  EXPECT_EQ(zql_get_diag_rec(2, con_, 0, &code, (sdbyte *)buf, sizeof buf, &len), DSQL_ERROR);
  EXPECT_EQ(zql_get_diag_rec(2, con_, -1, &code, (sdbyte *)buf, sizeof buf, &len), DSQL_ERROR);
  EXPECT_EQ(zql_get_diag_rec(2, con_, 3, &code, (sdbyte *)buf, sizeof buf, &len), DSQL_NO_DATA);
  EXPECT_EQ(zql_get_diag_rec(2, con_, 2, &code, (sdbyte *)buf, sizeof buf, &len), 0);
  EXPECT_EQ(code, -12345);
  EXPECT_STREQ(buf, "server text");
  EXPECT_EQ(zql_get_diag_rec(2, con_, 2, &code, nullptr, 0, &len), 0);  // length only
  EXPECT_EQ(len, 11);
  // Five bytes hold four characters and the zero; the cut is reported by return code 1.
  EXPECT_EQ(zql_get_diag_rec(2, con_, 2, &code, (sdbyte *)buf, 5, &len), 1);
  EXPECT_STREQ(buf, "serv");
  EXPECT_EQ(zql_get_diag_rec(2, con_, 1, &code, (sdbyte *)buf, -1, &len), DSQL_ERROR);
  // Record 1 was added without a text, so the text comes from the table for its code.
  EXPECT_EQ(zql_get_diag_rec(2, con_, 1, &code, (sdbyte *)buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "Out of memory");
  EXPECT_EQ(zql_get_diag_rec(1, env_, 1, &code, (sdbyte *)buf, sizeof buf, &len), DSQL_NO_DATA);
  // The failed reads above added no record of their own either.
  EXPECT_EQ(con_->diag.n_rec, 2) << "reading records keeps them";
}

TEST_F(DiagTest, GetDiagFieldHeaderAndRecordFields) {
  // Record number 0 addresses the header fields of the area, and 1 and up address its records. The
  // header is filled directly here, as no statement runs.
  diag_area &a = con_->diag;
  zql_diag_add_rec(&a, -70019, 3, 9, nullptr, 1, 1);
  // The value needs more than 32 bits, so a reader that copies just four bytes would fail.
  a.row_count = 123456789012LL;
  a.dyn_fcode = 16;
  a.exec_id = 42;
  a.rowid_hi = 0x1122334455667788ULL;
  a.rowid_lo = 0x99AABBCC;
  // The area owns this text and releases it, so it must come from the same memory manager and not
  // be a literal.
  a.print_info = di_strdup("printed");
  sdint4 i4 = 0;
  sdint8 i8 = 0;
  slength len = 0;
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_NUMBER, &i4, 4, &len), 0);
  EXPECT_EQ(i4, 1);
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_ROW_COUNT, &i8, 8, &len), 0);
  EXPECT_EQ(i8, 123456789012LL);
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_DYNAMIC_FUNCTION_CODE, &i4, 4, &len), 0);
  EXPECT_EQ(i4, 16);
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_EXECID, &i4, 4, &len), 0);
  EXPECT_EQ(i4, 42);
  unsigned char rowid[12];
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_ROWID, rowid, 12, &len), 0);
  EXPECT_EQ(len, 12);
  // The row id is the 8 bytes of rowid_hi followed by the 4 of rowid_lo, low byte first: 0x88 at
  // offset 0 and 0xCC at offset 8.
  EXPECT_EQ(rowid[0], 0x88);
  EXPECT_EQ(rowid[8], 0xCC);
  // Unlike a text, a row id is not cut to fit: 11 bytes is an error.
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_ROWID, rowid, 11, &len), DSQL_ERROR);
  char buf[64];
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_PRINT_INFO, nullptr, 0, &len), 0);
  EXPECT_EQ(len, 7);
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_PRINT_INFO, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "printed");
  // A header text that was not set reads as an empty one with success.
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_EXPLAIN, buf, sizeof buf, &len), 0);
  EXPECT_EQ(len, 0);

  EXPECT_EQ(zql_get_diag_field(2, con_, 1, RAZA_DIAG_MESSAGE_TEXT, nullptr, 0, &len), 0);
  EXPECT_EQ(len, (slength)strlen("Network communication failure"));
  EXPECT_EQ(zql_get_diag_field(2, con_, 1, RAZA_DIAG_MESSAGE_TEXT, buf, 8, &len), 1);
  EXPECT_STREQ(buf, "Network");
  // A null buffer asks for the length when its size is 0; with a size of 8 it is an error.
  EXPECT_EQ(zql_get_diag_field(2, con_, 1, RAZA_DIAG_MESSAGE_TEXT, nullptr, 8, &len), DSQL_ERROR);
  EXPECT_EQ(zql_get_diag_field(2, con_, 1, RAZA_DIAG_ERROR_CODE, &i4, 4, &len), 0);
  EXPECT_EQ(i4, -70019);
  EXPECT_EQ(zql_get_diag_field(2, con_, 1, RAZA_DIAG_COLUMN_NUMBER, &i8, 8, &len), 0);
  EXPECT_EQ(i8, 3);
  EXPECT_EQ(zql_get_diag_field(2, con_, 1, RAZA_DIAG_ROW_NUMBER, &i8, 8, &len), 0);
  EXPECT_EQ(i8, 9);
  // The error code belongs to a record, so it cannot be read with number 0.
  EXPECT_EQ(zql_get_diag_field(2, con_, 0, RAZA_DIAG_ERROR_CODE, &i4, 4, &len), DSQL_ERROR);
  EXPECT_EQ(zql_get_diag_field(2, con_, 2, RAZA_DIAG_ERROR_CODE, &i4, 4, &len), DSQL_NO_DATA);
  EXPECT_EQ(zql_get_diag_field(2, con_, 1, 999, &i4, 4, &len), DSQL_ERROR);
  EXPECT_EQ(zql_get_diag_field(2, con_, 1, RAZA_DIAG_ERROR_CODE, nullptr, 4, &len), DSQL_ERROR);
}

TEST(MessageTables, ServerModeStateRows) {
  // Row 0 is the answer for a state and mode pair that has no row.
  struct c {
    sdint4 state, mode, row;
  } cases[] = {
      {5, 1, 1}, {5, 2, 2}, {5, 0, 3},  // suspend: primary, standby, normal
      {3, 1, 4}, {3, 2, 5}, {3, 0, 6},  // mount
      {4, 1, 7}, {4, 2, 8}, {4, 0, 9},  // open
      {2, 1, 0}, {6, 1, 0}, {4, 3, 0}, {-1, -1, 0},
  };
  for (const auto &t : cases)
    EXPECT_EQ(zql_svr_stat_mode_chk(t.state, t.mode), t.row) << t.state << "/" << t.mode;
}

TEST(MessageTables, StatementKindToFunctionCode) {
  // A kind without a mapping gives function code 0, up to the largest 16-bit value.
  struct c {
    udint2 kind, fcode;
  } cases[] = {{150, 19}, {166, 19}, {127, 0}, {272, 0}, {0, 0}, {65535, 0}};
  for (const auto &t : cases) EXPECT_EQ(zql_sqlret2fcode(t.kind), t.fcode) << t.kind;
}

}  // namespace
