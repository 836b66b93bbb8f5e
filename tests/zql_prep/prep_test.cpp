// The prepare reply: a hand-written golden reply, the description rules as
// tables, parameters split between the two IPDs, type descriptions, the
// cursor statement, bad replies through validation and through the parser
// alone, and every prefix of a valid reply.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "os/os_mem.h"
#include "pub/mout.h"
#include "tests/support/reply.h"
#include "tests/zql_core/zql_fixture.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/lob/zql_lob_info.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::Bytes;
using testsupport::Reply;

// Command code of the prepare exchange. The fixture writes it into the request head at byte 4, and
// each reply built here carries it at the same offset.
constexpr udint2 CMD_PREPARE_REQ = 5;

// One description in wire form.
struct D {
  // The defaults describe a plain nullable VARCHAR2(30) with no optional parts, so a test sets
  // just the fields its rule depends on.
  sdint4 type = DT_VARCHAR2;
  sdint4 prec = 30;
  sdint4 scale = 0;  // the whole scale word
  udint2 nullable = 1;
  // Bits used in these tests: 0x1 auto-unique, 0x2 LOB ids follow the names, 0x8 description state
  // 2, 0x200 a key id and key name follow. 0x10 together with 0x200 sends a parameter to the
  // separate encrypted descriptor while fe_mode is on.
  udint2 flags = 0;
  // The low half is the unnamed mark: 0xABCD0001 is read as unnamed 1.
  udint4 attr = 0;
  udint2 mode = 0;
  std::string name = "C1", type_name = "VARCHAR2", table = "T", schema = "S";
  bool name5 = false;  // write a fifth name (columns of an ext_desc statement)
  std::string base;
  // The two LOB ids reach the wire only with flag 0x2, and the key id and key name only with flag
  // 0x200. Setting them without the flag changes nothing in the reply.
  udint4 lob_table = 0;
  udint2 lob_col = 0;
  udint4 key_id = 0;
  std::string key;
  Bytes type_desc;  // written after all descriptions of its part
};

// The fixed part is 32 bytes: 24 bytes of type, flags and mode, then four 2-byte name lengths at
// offsets 24, 26, 28 and 30. The word at 14 is filled with 0xEEEE because the parser does not read
// it, so a reader that picked it up by mistake would show a strange value.
void put_desc(Reply &w, const D &d) {
  w.u32((udint4)d.type).u32((udint4)d.prec).u32((udint4)d.scale).u16(d.nullable).u16(0xEEEE);
  w.u16(d.flags).u32(d.attr).u16(d.mode);
  for (const std::string *s : {&d.name, &d.type_name, &d.table, &d.schema})
    w.u16((udint2)s->size());
  // The texts have no terminators and follow one another directly, so one wrong length shifts
  // everything after it.
  w.text(d.name).text(d.type_name).text(d.table).text(d.schema);
  // The order of the optional parts is fixed: fifth name, LOB ids, key. Nothing but name5 says
  // that the fifth name is there. The flags do not show it, and the reader goes by the statement's
  // ext_desc.
  if (d.name5) w.u16((udint2)d.base.size()).text(d.base);
  if (d.flags & 0x2) w.u32(d.lob_table).u16(d.lob_col);
  if (d.flags & 0x200) w.u32(d.key_id).u16((udint2)d.key.size()).text(d.key);
}

// Two passes, because the type descriptions of a part come after its last description and not next
// to the description they belong to.
void put_part(Reply &w, const std::vector<D> &ds) {
  for (const D &d : ds) put_desc(w, d);
  for (const D &d : ds) w.raw(d.type_desc.data(), d.type_desc.size());
}

// Builds a consistent reply: the counts at 22 and 24 come from the vectors, and parameters precede
// columns. Tests of disagreeing counts patch these bytes afterwards. The 0x55 at 34 is the
// transaction state that TransactionStateIsHandedBack expects, and ref_stmt matters to the cursor
// statement kinds 43 and 44.
Bytes prepare_reply(const std::vector<D> &params, const std::vector<D> &cols, sdint4 rc = 0,
                    udint2 kind = 1, udint4 ref_stmt = 0) {
  Reply w;
  w.stmt(ref_stmt).kind(kind).at16(22, (udint2)params.size()).at16(24, (udint2)cols.size());
  w.at32(34, 0x55);
  put_part(w, params);
  put_part(w, cols);
  return w.done(CMD_PREPARE_REQ, rc);
}

// A class type description with no attributes: code, name, 16 bytes
// (kind 0 at 8), the attribute count.
Bytes class_type_desc(const std::string &name) {
  // A new Reply begins with the message head. Clearing it leaves the bare type description, ready
  // to be appended to a part.
  Reply w;
  w.b.clear();
  w.u32(DT_CLASS).u16((udint2)name.size()).text(name).fill(16, 0).u16(0);
  return w.b;
}

// Runs the prepare parser without a server. A reply is laid into buf_, checked by zql_msg_validate
// and handed to zql_resp_prepare, and the tests then read the outcome from the descriptors and
// diagnostics of stmt_. One test may prepare many times on the same statement, so the records of
// an earlier prepare are still there when the next reply is parsed.
class Prep : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con_, &stmt_), 0);
    con_->svc_conf.msg_validate = 1;
    // Client and server share one code page, so names must come back byte for byte as the test
    // wrote them.
    con_->cnvt_info.local_code = con_->cnvt_info.server_code = PG_UTF8;
    con_->cnvt_info.s2c_mode = 0;
    con_->cnvt_info.lang_id = 1;
    buf_ = (msgbuf *)calloc(1, sizeof(msgbuf));
    msgbuf_init(buf_, MSGBUF_KIND_EMBEDDED);
    buf_->server = 0;
    buf_->stmt = stmt_;
    req(21, 0);
  }
  void TearDown() override {
    // The hook is set without naming a statement, so one installed by a test such as
    // TypeDescriptionFailureIsRecorded would carry over into later tests if it were not taken out
    // here.
    zql_resp_prep_set_type_unpack(nullptr);
    // The reply bytes belong to exact_. They are detached before zql_deinit_msgbuf so that the
    // message buffer is not left holding storage it does not own.
    buf_->reply = nullptr;
    buf_->reply_len = 0;
    zql_deinit_msgbuf(buf_);
    free(buf_);
    // The test statements are not freed one by one. The connection is expected to be freed
    // successfully with them still on it, and it has to go before its environment.
    EXPECT_EQ(zql_free_con(con_), 0);
    EXPECT_EQ(zql_free_env(env_), 0);
    CoreFixture::TearDown();
  }
  // Writes the command into the request head in little-endian form and sets one further byte at
  // off. The used count is only ever raised to the head size, never lowered. off is not checked
  // and must lie inside the first chunk.
  void req(size_t off, udbyte v) {
    udbyte *h = buf_->first_chunk.data;
    h[4] = CMD_PREPARE_REQ;
    h[5] = 0;
    if (buf_->first_chunk.used < MSG_HEAD_SIZE) buf_->first_chunk.used = MSG_HEAD_SIZE;
    h[off] = v;
  }
  // The reply in an allocation of exactly its size, so that a read past it
  // is caught.
  msgbuf *put(const Bytes &r) {
    // An empty reply still gets one byte of storage, while reply_len stays 0. Resetting exact_
    // frees the previous reply, so nothing may keep a pointer into it across calls.
    exact_.reset(new udbyte[r.size() ? r.size() : 1]);
    if (!r.empty()) memcpy(exact_.get(), r.data(), r.size());
    buf_->reply = exact_.get();
    buf_->reply_len = (udint4)r.size();
    return buf_;
  }
  sdint4 validate() { return zql_msg_validate(CMD_PREPARE_REQ, buf_, con_); }
  // Validation, then the parser, as the exchange runs them.
  sdint4 prepare(const Bytes &r) {
    put(r);
    // Tests call this in loops. Without the clearing, code() would return a record left by an
    // earlier case.
    zql_diag_clear(&stmt_->diag);
    // Validation has to pass even where the test expects an error, so a -1 from this method is
    // always the parser's own refusal. Replies that validation refuses go through put() and
    // validate() instead.
    EXPECT_EQ(validate(), EC_ZQL_SUCCESS);
    return zql_resp_prepare(stmt_, buf_);
  }
  // Gives 0 when there is no nth record, which lets the case tables write 0 for "nothing
  // recorded".
  sdint4 code(int n = 1) {
    diag_rec *r = zql_get_diag_nth_rec(&stmt_->diag, n);
    return r ? r->code : 0;
  }
  // Record numbers start at 1. par() and fe_par() count separately: with parameters A, B, C and
  // only B encrypted, C is par(2) and B is fe_par(1).
  ird_rec *col(udint4 n) { return zql_desc_ird_rec(stmt_->desc.ird, n); }
  ipd_rec *par(udint4 n) { return zql_desc_ipd_rec(stmt_->desc.ipd, n); }
  ipd_rec *fe_par(udint4 n) { return zql_desc_ipd_rec(stmt_->desc.fe_ipd, n); }

  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *stmt_ = nullptr;
  msgbuf *buf_ = nullptr;
  std::unique_ptr<udbyte[]> exact_;
};

// ---- golden ------------------------------------------------------------------------

// No parameters and two columns, every byte placed at its offset.
Bytes golden() {
  // 164 bytes: the 64-byte head, then 52 for column 1 (32 fixed and 4 + 7 + 3 + 6 of names), then
  // 48 for column 2 (32 fixed, 3 + 4 + 3 + 0 of names and 6 of LOB ids). Changing a name means
  // moving every later offset and the body length at 6.
  Bytes b(164, 0);
  auto u16 = [&](size_t o, udint2 v) { kx_le_put_u16(&b[o], v); };
  auto u32 = [&](size_t o, udint4 v) { kx_le_put_u32(&b[o], v); };
  auto txt = [&](size_t o, const char *s) { memcpy(&b[o], s, strlen(s)); };
  u16(4, CMD_PREPARE_REQ);
  u32(6, 100);  // body length
  u32(10, 0);   // return code
  u16(20, 1);   // function code 1, a query
  u16(22, 0);   // parameters
  u16(24, 2);   // columns
  u32(34, 32);  // transaction state
  // column 1 at 64: VARCHAR(50), 20 characters, nullable, auto-unique
  u32(64, DT_VARCHAR);
  u32(68, 50);
  u32(72, 0x00140000);  // scale 0, character length 20
  u16(76, 1);           // nullable
  u16(80, 0x0001);      // auto-unique
  u32(82, 0);           // named
  u16(86, 0);           // input
  u16(88, 4);
  u16(90, 7);
  u16(92, 3);
  u16(94, 6);
  txt(96, "NAME");
  txt(100, "VARCHAR");
  txt(107, "EMP");
  txt(110, "SYSDBA");
  // column 2 at 116: BLOB with its LOB ids, flagged state 2, unnamed
  u32(116, DT_BLOB);
  u32(120, 0x7FFFFFFF);
  u32(124, 0);
  u16(128, 0);
  u16(132, 0x0002 | 0x0008);
  u32(134, 1);
  u16(140, 3);
  u16(142, 4);
  u16(144, 3);
  u16(146, 0);
  txt(148, "PIC");
  txt(151, "BLOB");
  txt(155, "EMP");
  // Present because of flag 0x2. The names end at 148 + 10 = 158, and the 4-byte table id and
  // 2-byte column id bring the reply to its end at 164.
  u32(158, 0x1234);  // table id
  u16(162, 3);       // column id
  return b;
}

TEST_F(Prep, GoldenReplyFillsTheRowDescriptor) {
  Bytes g = golden();
  // Checks the hand-placed bytes themselves, 100 + 64 = 164, before the parser is judged by them.
  ASSERT_EQ(kx_le_get_u32(&g[6]) + MSG_HEAD_SIZE, g.size());
  EXPECT_EQ(prepare(g), 0);
  EXPECT_EQ(zql_diag_count(&stmt_->diag), 0);
  EXPECT_EQ(stmt_->diag.dyn_fcode, 1);
  ASSERT_EQ(zql_get_desc_count(stmt_->desc.ird), 2);

  const col_desc &c1 = col(1)->col;
  EXPECT_EQ(c1.type.type, DT_VARCHAR);
  EXPECT_EQ(c1.type.len, 50);
  EXPECT_EQ(c1.type.scale, 0);
  EXPECT_EQ(c1.char_len, 20);
  EXPECT_EQ(c1.nullable, 1);
  EXPECT_EQ(c1.unnamed, 0);
  EXPECT_EQ(c1.desc_state, 1);
  EXPECT_STREQ(c1.name, "NAME");
  EXPECT_STREQ(c1.type_name, "VARCHAR");
  EXPECT_STREQ(c1.table_name, "EMP");
  EXPECT_STREQ(c1.schema_name, "SYSDBA");
  EXPECT_STREQ(c1.base_col_name, "NAME");
  EXPECT_EQ(c1.lob_flag, 0);
  EXPECT_EQ(c1.fenc_flag, 0);
  EXPECT_EQ(col(1)->auto_unique, 1);
  EXPECT_EQ(col(1)->updatable, 2);

  const col_desc &c2 = col(2)->col;
  EXPECT_EQ(c2.type.type, DT_BLOB);
  EXPECT_EQ(c2.type.len, 0x7FFFFFFF);
  EXPECT_EQ(c2.char_len, 0);
  EXPECT_EQ(c2.unnamed, 1);
  EXPECT_EQ(c2.desc_state, 2);
  EXPECT_STREQ(c2.name, "PIC");
  EXPECT_STREQ(c2.schema_name, "");
  ASSERT_EQ(c2.lob_flag, 1);
  ASSERT_NE(c2.lob, nullptr);
  EXPECT_EQ(c2.lob->table_id, 0x1234u);
  EXPECT_EQ(c2.lob->col_id, 3);
  EXPECT_EQ(c2.lob->lob_id, -1);  // the rest as initialised
  EXPECT_EQ(col(2)->auto_unique, 0);

  // prepared is indexed by the server the reply came from. buf_->server is 0, so entry 1 must stay
  // untouched.
  EXPECT_EQ(stmt_->prep.prepared[0], 1);
  EXPECT_EQ(stmt_->prep.prepared[1], 0);
}

// Ties the description writer to the hand-written bytes. The other tests build their replies with
// put_desc, so an error in its layout would show here first.
TEST_F(Prep, GoldenReplyMatchesTheDescriptionWriter) {
  D a;
  a.type = DT_VARCHAR;
  a.prec = 50;
  a.scale = 0x00140000;
  a.flags = 0x1;
  a.name = "NAME";
  a.type_name = "VARCHAR";
  a.table = "EMP";
  a.schema = "SYSDBA";
  D b;
  b.type = DT_BLOB;
  b.prec = 0x7FFFFFFF;
  b.nullable = 0;
  b.flags = 0xA;
  b.attr = 1;
  b.name = "PIC";
  b.type_name = "BLOB";
  b.table = "EMP";
  b.schema = "";
  b.lob_table = 0x1234;
  b.lob_col = 3;
  Bytes w = prepare_reply({}, {a, b}, 0, 1, 0);
  // Replaces the 0x55 that prepare_reply puts into the transaction state. Both values fit in the
  // low byte, so one byte is enough.
  w[34] = 32;
  Bytes g = golden();
  // The writer fills the unread word at 14 of a description; all else equal.
  for (size_t o : {64u + 14, 116u + 14}) w[o] = w[o + 1] = 0;
  EXPECT_EQ(w, g);
}

// ---- description rules -------------------------------------------------------------

struct ScaleCase {
  const char *name;
  sdint4 type, prec, scale_word, scale, char_len;
};

// For character types the low half of the word is the scale and the high half the length in
// characters: 7 | (20 << 16) is 0x00140007, read as scale 7 and 20 characters. In the cases with
// scale 0, 7 or 8 and a zero high half, the precision takes the place of the length. For DEC the
// same kind of word, 0x00140002, stays whole as the scale.
TEST_F(Prep, ScaleWordOfCharacterTypes) {
  const ScaleCase cases[] = {
      {"scale 7 with 20 characters", DT_VARCHAR2, 30, 7 | (20 << 16), 7, 20},
      {"scale 7 without characters: the precision", DT_VARCHAR2, 30, 7, 7, 30},
      {"scale 8 CHAR", DT_CHAR, 10, 8, 8, 10},
      {"scale 0 with 5 characters", DT_VARCHAR, 40, 5 << 16, 0, 5},
      {"scale 0 without: the precision", DT_VARCHAR, 40, 0, 0, 40},
      {"another scale: no characters, high half dropped", DT_VARCHAR2, 30, 3 | (20 << 16), 3, 0},
      {"not a character type: the whole word", DT_DEC, 10, 2 | (20 << 16), 2 | (20 << 16), 0},
  };
  for (const ScaleCase &k : cases) {
    SCOPED_TRACE(k.name);
    D d;
    d.type = k.type;
    d.prec = k.prec;
    d.scale = k.scale_word;
    ASSERT_EQ(prepare(prepare_reply({}, {d})), 0);
    EXPECT_EQ(col(1)->col.type.scale, k.scale);
    EXPECT_EQ(col(1)->col.char_len, k.char_len);
    EXPECT_EQ(col(1)->col.type.len, k.prec);
  }
}

// A date-time scale word holds the fraction digits, 0x1000 and 0x2000, or
// is -1; any other bit refuses the description (parameter or column) with
// -70101, which validation leaves to the parser.
TEST_F(Prep, DateTimeScaleWordsCarryOnlyTheirBits) {
  // The limit falls between 0x3FFF, which has all 14 low bits set and passes, and 0x4000, the next
  // bit up. -1 passes only as a whole value: -2 also has the high bits set and is refused.
  const struct {
    sdint4 type, scale_word;
    bool ok;
  } cases[] = {
      {DT_DATETIME, 6, true},
      {DT_DATETIME, -1, true},
      {DT_DATETIME, 0x1000 | 3, true},
      {DT_DATETIME, 0x2000 | 6, true},
      {DT_DATETIME2_TZ, 0x3FFF, true},
      {DT_DATETIME, 0x4000 | 6, false},
      {DT_DATETIME, 0x10000 | 0x2000 | 6, false},
      {DT_DATETIME2, (sdint4)0x80000009u, false},
      {DT_DATE, 0x8000, false},
      {DT_TIME_TZ, -2, false},
      {DT_DEC, 0x4000 | 6, true},  // not a date-time: the word is the scale
  };
  for (const auto &k : cases)
    for (bool param : {true, false}) {
      SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.scale_word) +
                   (param ? " parameter" : " column"));
      D d;
      d.type = k.type;
      d.scale = k.scale_word;
      EXPECT_EQ(prepare(param ? prepare_reply({d}, {}) : prepare_reply({}, {d})), k.ok ? 0 : -1);
      EXPECT_EQ(code(), k.ok ? 0 : EC_ZQL_INVALID_COMM_MSG);
      if (k.ok) {
        // An accepted word is stored unchanged, flag bits included, so 0x1000 | 3 is not reduced
        // to 3.
        EXPECT_EQ(param ? par(1)->col.type.scale : col(1)->col.type.scale, k.scale_word);
      }
    }
}

// Flag 0x8 outranks the type: type 54 alone gives state 0, but with the flag it gives 2, as INT
// does. Nullable and mode are copied as they come.
TEST_F(Prep, DescriptionStateUnnamedNullableAndMode) {
  struct {
    const char *name;
    sdint4 type;
    udint2 flags;
    udint4 attr;
    udint2 nullable, mode;
    udbyte state;
    sdint2 unnamed;
  } cases[] = {
      {"described", DT_INT, 0, 0, 1, 0, 1, 0},
      {"flag 0x8", DT_INT, 0x8, 0, 0, 1, 2, 0},
      {"not described (54)", DT_UNKNOWN, 0, 0, 0, 2, 0, 0},
      {"54 flagged", DT_UNKNOWN, 0x8, 0, 0, 0, 2, 0},
      {"unnamed: the low half of the attribute word", DT_INT, 0, 0xABCD0001, 1, 0, 1, 1},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    D d;
    d.type = k.type;
    d.flags = k.flags;
    d.attr = k.attr;
    d.nullable = k.nullable;
    d.mode = k.mode;
    ASSERT_EQ(prepare(prepare_reply({d}, {})), 0);
    ASSERT_EQ(zql_get_desc_count(stmt_->desc.ipd), 1);
    const col_desc &c = par(1)->col;
    EXPECT_EQ(c.desc_state, k.state);
    EXPECT_EQ(c.unnamed, k.unnamed);
    EXPECT_EQ(c.nullable, (sdint2)k.nullable);
    EXPECT_EQ(c.param_mode, (sdint2)k.mode);
    EXPECT_EQ(par(1)->described, 1);
    EXPECT_EQ(par(1)->type.concise_type, (sdint2)k.type);  // derived from the description
  }
}

// With the mode off the client cannot show the plain value, so the column becomes
// VARBINARY(32767), and the 7 and 20 in its scale word are dropped. The key id and key name are
// kept in both modes.
TEST_F(Prep, EncryptedColumnWithoutEncryptionModeIsVarbinary) {
  struct {
    const char *name;
    sdint4 fe_mode;
    sdint4 type, len, scale, char_len;
  } cases[] = {
      {"mode off", 0, DT_VARBINARY, 32767, 0, 0},
      {"mode on keeps the type", 1, DT_VARCHAR2, 30, 7, 20},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    con_->attr.fe_mode = k.fe_mode;
    D d;
    d.scale = 7 | (20 << 16);
    d.flags = 0x200;
    d.key_id = 77;
    d.key = "cek_1";
    ASSERT_EQ(prepare(prepare_reply({}, {d})), 0);
    const col_desc &c = col(1)->col;
    EXPECT_EQ(c.type.type, k.type);
    EXPECT_EQ(c.type.len, k.len);
    EXPECT_EQ(c.type.scale, k.scale);
    EXPECT_EQ(c.char_len, k.char_len);
    ASSERT_EQ(c.fenc_flag, 1);
    auto *fi = (const col_fenc_info *)c.fenc_info;
    ASSERT_NE(fi, nullptr);
    EXPECT_EQ(fi->key_id, 77u);
    EXPECT_STREQ(fi->key_name, "cek_1");
  }
}

TEST_F(Prep, BaseColumnName) {
  struct {
    const char *name;
    udbyte ext_desc;
    std::string base, want;
  } cases[] = {
      {"ext_desc, empty fifth name", 1, "", "ALIAS"},
      {"ext_desc, fifth name", 1, "REAL_NAME", "REAL_NAME"},
      {"no ext_desc", 0, "", "ALIAS"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    stmt_->exec.ext_desc = k.ext_desc;
    D c;
    c.name = "ALIAS";
    // Must agree with ext_desc on the statement. The reader expects the fifth name's length
    // exactly when ext_desc is set, so a mismatch would make it take other bytes for a length.
    c.name5 = k.ext_desc;
    c.base = k.base;
    D p;  // parameters never carry the fifth name
    p.name = "P1";
    // The column is sent twice so that the second shows whether reading the first one's fifth name
    // consumed exactly its bytes.
    ASSERT_EQ(prepare(prepare_reply({p}, {c, c})), 0);
    EXPECT_STREQ(col(1)->col.base_col_name, k.want.c_str());
    EXPECT_STREQ(col(2)->col.base_col_name, k.want.c_str());
    EXPECT_STREQ(par(1)->col.base_col_name, "P1");
  }
}

// BOOLEAN is accepted for a parameter but refused for a column, with a code of its own. Since
// prepare() expects validation to succeed, these type checks belong to the parser.
TEST_F(Prep, TypesAcceptedAndRefused) {
  struct {
    const char *name;
    bool param;
    sdint4 type;
    sdint4 rc, code;
  } cases[] = {
      {"parameter BOOLEAN", true, DT_BOOLEAN, 0, 0},
      {"column BOOLEAN", false, DT_BOOLEAN, -1, EC_ZQL_INVALID_BOOLEAN_TYPE},
      {"column of an unknown type", false, 99, -1, EC_ZQL_UNKNOWN_DATA_TYPE},
      {"parameter of an unknown type", true, 4, -1, EC_ZQL_UNKNOWN_DATA_TYPE},
      {"column INT", false, DT_INT, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    D d;
    d.type = k.type;
    Bytes r = k.param ? prepare_reply({d}, {}) : prepare_reply({}, {d});
    EXPECT_EQ(prepare(r), k.rc);
    EXPECT_EQ(code(), k.code);
  }
}

TEST_F(Prep, ReturnCodes) {
  struct {
    const char *name;
    sdint4 rc, result, code;
  } cases[] = {
      {"success", 0, 0, 0},
      {"warning 102 is recorded, the reply parsed", 102, 1, 102},
      {"121 is not a warning here", 121, 0, 0},
      {"101 is no warning record", 101, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    D d;
    d.name = "X";
    ASSERT_EQ(prepare(prepare_reply({}, {d}, k.rc)), k.result);
    EXPECT_EQ(code(), k.code);
    EXPECT_STREQ(col(1)->col.name, "X");
  }
}

// With a negative return code the reply carries the error text and no descriptions. The statement
// must not count as prepared afterwards.
TEST_F(Prep, ServerErrorIsRecordedWithItsText) {
  Reply w;
  w.kind(1).err("table not found");
  put(w.done(CMD_PREPARE_REQ, -2106));
  ASSERT_EQ(validate(), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_resp_prepare(stmt_, buf_), -1);
  diag_rec *r = zql_get_diag_nth_rec(&stmt_->diag, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->code, -2106);
  // Built from msg and msg_len, so the comparison does not depend on a terminator.
  EXPECT_EQ(std::string(r->msg, (size_t)r->msg_len), "table not found");
  EXPECT_EQ(stmt_->prep.prepared[0], 0);
}

// ---- parameters and the two IPDs ------------------------------------------------------

TEST_F(Prep, ZeroParametersAndColumnsClearTheIpdAndLeaveTheIrd) {
  // The first prepare fills all three descriptors: two parameters in the IPD, the encrypted one in
  // the other IPD because the mode is on, and one column in the IRD.
  con_->attr.fe_mode = 1;
  D p;
  D e;
  e.flags = 0x10 | 0x200;
  e.key = "k";
  D c;
  c.name = "KEEP";
  ASSERT_EQ(prepare(prepare_reply({p, p, e}, {c})), 0);
  ASSERT_EQ(zql_get_param_count(stmt_->desc.ipd), 2u);
  ASSERT_EQ(zql_get_fe_param_count(stmt_->desc.fe_ipd), 1u);

  // An empty reply brings both parameter counts to 0 but leaves the records reachable with
  // described at 0, so code that holds a record has to look at that field. The IRD keeps the
  // column of the earlier prepare.
  EXPECT_EQ(prepare(prepare_reply({}, {})), 0);
  EXPECT_EQ(par(1)->described, 0);
  EXPECT_EQ(par(2)->described, 0);
  EXPECT_EQ(fe_par(1)->described, 0);
  EXPECT_EQ(zql_get_param_count(stmt_->desc.ipd), 0u);
  EXPECT_EQ(zql_get_all_param_count(stmt_), 0u);
  ASSERT_EQ(zql_get_desc_count(stmt_->desc.ird), 1);
  EXPECT_STREQ(col(1)->col.name, "KEEP");
}

TEST_F(Prep, EncryptedParametersGoToTheirOwnDescriptor) {
  D a, b, c;
  a.name = "A";
  b.name = "B";
  b.flags = 0x10 | 0x200;
  b.key_id = 5;
  b.key = "kb";
  c.name = "C";
  c.type = DT_INT;

  con_->attr.fe_mode = 1;
  ASSERT_EQ(prepare(prepare_reply({a, b, c}, {})), 0);
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ipd), 2);
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.fe_ipd), 1);
  EXPECT_STREQ(par(1)->col.name, "A");
  EXPECT_STREQ(par(2)->col.name, "C");
  EXPECT_EQ(par(2)->encrypted, 0);
  EXPECT_STREQ(fe_par(1)->col.name, "B");
  EXPECT_EQ(fe_par(1)->encrypted, 1);
  EXPECT_EQ(fe_par(1)->col.fenc_flag, 1);
  EXPECT_EQ(fe_par(1)->col.type.type, DT_VARCHAR2);  // the mode is on
  // This call takes the position in the statement, not the number within a descriptor: position 2
  // is B, although B is record 1 of its IPD.
  EXPECT_EQ(zql_stmt_get_fe_flag(stmt_, 1), 0);
  EXPECT_EQ(zql_stmt_get_fe_flag(stmt_, 2), 1);
  EXPECT_EQ(zql_stmt_get_fe_flag(stmt_, 3), 0);
  EXPECT_EQ(zql_get_all_param_count(stmt_), 3u);

  // Without the mode every parameter is in the IPD, the encrypted one as
  // stored bytes with its encryption flag for the execute to refuse.
  con_->attr.fe_mode = 0;
  ASSERT_EQ(prepare(prepare_reply({a, b, c}, {})), 0);
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ipd), 3);
  EXPECT_STREQ(par(2)->col.name, "B");
  // encrypted says which descriptor the parameter went to, fenc_flag what the server said of it.
  // With the mode off the two differ.
  EXPECT_EQ(par(2)->encrypted, 0);
  EXPECT_EQ(par(2)->col.fenc_flag, 1);
  EXPECT_EQ(par(2)->col.type.type, DT_VARBINARY);
}

// Records 2 to 4 of the first prepare must stop counting, or the statement would appear to have
// parameters that its new text lacks.
TEST_F(Prep, FewerParametersThanBeforeLeaveTheRestUndescribed) {
  D p;
  ASSERT_EQ(prepare(prepare_reply({p, p, p, p}, {})), 0);
  ASSERT_EQ(zql_get_param_count(stmt_->desc.ipd), 4u);
  ASSERT_EQ(prepare(prepare_reply({p}, {})), 0);
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ipd), 1);
  EXPECT_EQ(zql_get_param_count(stmt_->desc.ipd), 1u);
}

// ---- what records own ------------------------------------------------------------------

TEST_F(Prep, LobInformationAndEncryptionBlockStayWithTheRecord) {
  D d;
  d.type = DT_CLOB;
  d.flags = 0x2 | 0x200;
  d.lob_table = 9;
  d.lob_col = 2;
  d.key = "k1";
  ASSERT_EQ(prepare(prepare_reply({}, {d})), 0);
  lob_info *lob = col(1)->col.lob;
  void *fenc = col(1)->col.fenc_info;
  ASSERT_NE(lob, nullptr);
  ASSERT_NE(fenc, nullptr);

  d.lob_table = 10;
  ASSERT_EQ(prepare(prepare_reply({}, {d})), 0);
  // The same blocks are filled again in place: the pointers are unchanged while table_id goes from
  // 9 to 10. A pointer taken before a prepare therefore sees the new contents.
  EXPECT_EQ(col(1)->col.lob, lob);
  EXPECT_EQ(col(1)->col.fenc_info, fenc);
  EXPECT_EQ(lob->table_id, 10u);

  d.flags = 0;
  ASSERT_EQ(prepare(prepare_reply({}, {d})), 0);
  EXPECT_EQ(col(1)->col.lob_flag, 0);
  EXPECT_EQ(col(1)->col.fenc_flag, 0);
  // A non-null pointer does not mean that the column has LOB ids; lob_flag decides.
  EXPECT_EQ(col(1)->col.lob, lob);  // kept for the next prepare
}

TEST_F(Prep, LobInformationOutOfMemoryIsAnError) {
  D d;
  d.type = DT_BLOB;
  d.flags = 0x2;
  put(prepare_reply({}, {d}));
  // The record is made beforehand, so the allocation that fails is the one for the LOB information
  // and not the one for the record.
  ASSERT_EQ(zql_set_desc_count(stmt_->desc.ird, 1), EC_ZQL_SUCCESS);
  os_mem_fail_after(0);
  sdint4 rc = zql_resp_prepare(stmt_, buf_);
  // Failure is switched on for the parser call alone, so that building the reply before it and the
  // checks after it are not affected.
  os_mem_fail_after(-1);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(code(), EC_ZQL_OUT_OF_MEMORY);
  // The flag must stay off, or a reader would follow a block that was never allocated.
  EXPECT_EQ(col(1)->col.lob_flag, 0);
}

TEST_F(Prep, ObjectTypesReadTheirTypeDescriptions) {
  D p;
  p.type = DT_CLASS;
  p.name = "OBJ_IN";
  p.type_desc = class_type_desc("PT");
  D plain;
  plain.name = "PLAIN";
  D c = p;
  c.name = "OBJ_COL";
  c.type_desc = class_type_desc("COLTYPE");
  D after;
  after.name = "AFTER";
  // Order on the wire: descriptions of OBJ_IN and PLAIN, type description PT, descriptions of
  // OBJ_COL and AFTER, type description COLTYPE. AFTER reads correctly only if PT was consumed in
  // full.
  Bytes r = prepare_reply({p, plain}, {c, after});
  ASSERT_EQ(prepare(r), 0);
  EXPECT_STREQ(col(2)->col.name, "AFTER");
  // The class a description was read into, by name.
  auto cls = [](const dtype &t) {
    // Gives an empty string when there is no composite part or it is not a class. comp is tested
    // first, before the type is asked about.
    return t.comp && zql_dtype_is_cls(&t) ? std::string(zql_dtype_cls(&t)->name) : std::string();
  };
  EXPECT_EQ(cls(par(1)->col.type), "PT");
  EXPECT_EQ(par(2)->col.type.comp, nullptr);
  EXPECT_EQ(cls(col(1)->col.type), "COLTYPE");

  // A column described again keeps the composite part it has; a parameter
  // takes the new one.
  c.type_desc = class_type_desc("OTHER");
  p.type_desc = class_type_desc("PT2");
  ASSERT_EQ(prepare(prepare_reply({p, plain}, {c, after})), 0);
  EXPECT_EQ(cls(col(1)->col.type), "COLTYPE");
  EXPECT_EQ(cls(par(1)->col.type), "PT2");

  // A record that stops being an object type lets its composite part go.
  ASSERT_EQ(prepare(prepare_reply({plain}, {plain})), 0);
  EXPECT_EQ(col(1)->col.type.comp, nullptr);
  EXPECT_EQ(par(1)->col.type.comp, nullptr);
}

// Takes the place of the type description reader, fails at once and leaves both outputs untouched.
sdint4 failing_unpack(const udbyte *, udint4, udint4 *, dtype *) { return -70029; }

TEST_F(Prep, TypeDescriptionFailureIsRecorded) {
  zql_resp_prep_set_type_unpack(failing_unpack);
  D c;
  c.type = DT_CLASS;
  c.type_desc = class_type_desc("T");
  EXPECT_EQ(prepare(prepare_reply({}, {c})), -1);
  // The hook's own code reaches the statement's diagnostics unchanged.
  EXPECT_EQ(code(), -70029);
}

// An encrypted object column read as VARBINARY still has its type
// description on the wire: the columns after it are read where they are.
TEST_F(Prep, EncryptedObjectColumnStillConsumesItsTypeDescription) {
  D c;
  c.type = DT_CLASS;
  c.flags = 0x200;
  c.key = "k";
  c.type_desc = class_type_desc("T");
  D after;
  after.name = "AFTER";
  // The parameter is what shifts the columns: its type description lies between the two parts, so
  // leaving it unread would make the parser start the columns in the wrong place. The decision to
  // read it has to follow the type on the wire, not the VARBINARY that replaces it.
  ASSERT_EQ(prepare(prepare_reply({c}, {c, after})), 0);
  EXPECT_EQ(col(1)->col.type.type, DT_VARBINARY);
  EXPECT_EQ(col(1)->col.type.comp, nullptr);
  EXPECT_STREQ(col(2)->col.name, "AFTER");
}

// ---- cursor statements -----------------------------------------------------------------

TEST_F(Prep, CursorStatementNamesTheStatementWhoseCursorItUses) {
  dhstmt *other = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con_, &other), 0);
  other->svr_stmt_id = 41;
  other->svr_stmt_id2 = 42;
  // Its id of -1 has the same bits as 0xFFFFFFFF, so a bare comparison of ids would match this
  // statement in the "all ones" case.
  dhstmt *unallocated = nullptr;  // no server statement: id -1
  ASSERT_EQ(zql_alloc_stmt_shell(con_, &unallocated), 0);
  // Gives the statement an id of its own, so that the "never itself" case has a real match to
  // reject.
  stmt_->svr_stmt_id = 7;
  struct {
    const char *name;
    udint2 kind;
    udint4 ref;
    sdint4 server;
    dhstmt *want;
  } cases[] = {
      {"43 on the primary", 43, 41, 0, other},
      {"44 on the standby", 44, 42, 1, other},
      {"standby id asked of the primary", 43, 42, 0, nullptr},
      {"no statement has the id", 43, 99, 0, nullptr},
      {"never itself", 43, 7, 0, nullptr},
      {"all ones is no statement", 43, 0xFFFFFFFFu, 0, nullptr},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    stmt_->prep.cursor_stmt = stmt_;  // whatever was there before
    buf_->server = k.server;
    EXPECT_EQ(prepare(prepare_reply({}, {}, 0, k.kind, k.ref)), 0);
    EXPECT_EQ(stmt_->prep.cursor_stmt, k.want);
    EXPECT_EQ(stmt_->prep.prepared[k.server], 1);
  }
  buf_->server = 0;
  ASSERT_EQ(prepare(prepare_reply({}, {}, 0, 43, 41)), 0);
  ASSERT_EQ(stmt_->prep.cursor_stmt, other);
  // Freeing a statement has to clear references to it held by others; otherwise cursor_stmt would
  // be left pointing at freed memory.
  ASSERT_EQ(zql_free_stmt_inner(other, 0), 0);
  EXPECT_EQ(stmt_->prep.cursor_stmt, nullptr);
}

// ---- bad replies ---------------------------------------------------------------------------

struct BadCase {
  const char *name;
  Bytes reply;
};

// Starts each reply from a valid one and puts in a single defect. The names of 129 bytes are one
// over the longest that DescriptionReaderRefusesLongNamesAndShortData shows to be accepted.
std::vector<BadCase> bad_replies() {
  D d;
  D long_name = d;
  long_name.name = std::string(129, 'n');
  D long_key = d;
  long_key.flags = 0x200;
  long_key.key = std::string(129, 'k');
  D obj = d;
  obj.type = DT_CLASS;  // no type description follows
  std::vector<BadCase> v;
  v.push_back({"column name of 129", prepare_reply({}, {long_name})});
  v.push_back({"parameter name of 129", prepare_reply({long_name}, {})});
  v.push_back({"key name of 129", prepare_reply({}, {long_key})});
  v.push_back({"type description missing", prepare_reply({}, {obj})});
  Bytes more = prepare_reply({d}, {d, d});
  kx_le_put_u16(&more[24], 3);  // three columns counted, two sent
  v.push_back({"more columns counted than sent", more});
  Bytes params = prepare_reply({d}, {});
  kx_le_put_u16(&params[22], 0xFFFF);
  v.push_back({"65,535 parameters counted", params});
  Bytes lens = prepare_reply({}, {d});
  // The schema length is the last of the four, at offset 30 of the description. The schema text
  // starts at 64 + 32 + 2 + 8 + 1 = 107 and the reply ends at 108, so 100 bytes do not fit.
  kx_le_put_u16(&lens[64 + 30], 100);  // schema name runs past the reply
  v.push_back({"name length past the reply", lens});
  return v;
}

TEST_F(Prep, RepliesThatDisagreeWithTheirSizeAreRefused) {
  for (const BadCase &k : bad_replies()) {
    SCOPED_TRACE(k.name);
    put(k.reply);
    EXPECT_EQ(validate(), EC_ZQL_INVALID_COMM_MSG);
    // With validation off the parser refuses them on its own.
    zql_diag_clear(&stmt_->diag);
    EXPECT_EQ(zql_resp_prepare(stmt_, buf_), -1);
    EXPECT_EQ(code(), EC_ZQL_INVALID_COMM_MSG);
    EXPECT_EQ(stmt_->prep.prepared[0], 0);
  }
}

TEST_F(Prep, DescriptionReaderRefusesLongNamesAndShortData) {
  D d;
  d.name = std::string(128, 'a');
  Reply w;
  // Drops the message head, because the reader called below takes the bytes of one description.
  w.b.clear();
  put_desc(w, d);
  col_desc rec{};
  rec.type.type = DT_UNKNOWN;
  // On success the reader returns the number of bytes it consumed, here the whole buffer. The
  // caller needs that to find the next description.
  EXPECT_EQ(
      zql_fill_desc_id_common(stmt_, w.b.data(), (udint4)w.b.size(), &rec, &con_->cnvt_info, 0),
      (sdint4)w.b.size());
  EXPECT_EQ(strlen(rec.name), 128u);
  EXPECT_EQ(
      zql_fill_desc_id_common(stmt_, w.b.data(), (udint4)w.b.size() - 1, &rec, &con_->cnvt_info, 0),
      -1);
  kx_le_put_u16(&w.b[24], 129);
  EXPECT_EQ(
      zql_fill_desc_id_common(stmt_, w.b.data(), (udint4)w.b.size(), &rec, &con_->cnvt_info, 0),
      -1);
}

// Every prefix of a valid reply, with its body length made to agree and
// without: refused by validation and by the parser, never read past.
TEST_F(Prep, EveryPrefixIsRefusedWithoutAReadPastIt) {
  // The mode and ext_desc are set so that the reply can hold every optional part: type
  // descriptions in both parts, an encrypted parameter, fifth names, LOB ids and a key. Some cut
  // then falls inside each of them.
  con_->attr.fe_mode = 1;
  stmt_->exec.ext_desc = 1;
  D p;
  p.type = DT_CLASS;
  p.type_desc = class_type_desc("PT");
  D e;
  e.flags = 0x10 | 0x200;
  e.key = "key";
  D c;
  c.type = DT_BLOB;
  c.flags = 0x2 | 0x200;
  c.name5 = true;
  c.base = "BASE";
  c.key = "ck";
  D o = c;
  o.type = DT_CLASS;
  o.flags = 0;
  o.type_desc = class_type_desc("CT");
  Bytes full = prepare_reply({p, e}, {c, o});
  // The full reply must be accepted first; otherwise the refusals below could come from something
  // other than the cut.
  ASSERT_EQ(prepare(full), 0);
  for (size_t len = 0; len < full.size(); len++) {
    SCOPED_TRACE(len);
    Bytes cut(full.begin(), full.begin() + (long)len);
    for (int agree = 0; agree < 2; agree++) {
      // In the first round the body length still claims the full reply. In the second it matches
      // the cut, so the refusal has to come from walking the contents. Below 64 bytes the length
      // is not patched, and both rounds test the same bytes.
      if (agree && len >= MSG_HEAD_SIZE) kx_le_put_u32(&cut[6], (udint4)(len - MSG_HEAD_SIZE));
      put(cut);
      EXPECT_EQ(validate(), EC_ZQL_INVALID_COMM_MSG);
      zql_diag_clear(&stmt_->diag);
      EXPECT_EQ(zql_resp_prepare(stmt_, buf_), -1);
      EXPECT_EQ(code(), EC_ZQL_INVALID_COMM_MSG);
    }
  }
}

TEST_F(Prep, ReplyWithoutHeadIsRefused) {
  put(Bytes(10, 0));
  sdint4 trx = 0;
  EXPECT_EQ(zql_resp_prepare_low(stmt_, buf_, &trx), -1);
  // Without a full head there is no state to read, so the output is set to -1 and does not keep
  // the caller's 0.
  EXPECT_EQ(trx, -1);
  EXPECT_EQ(code(), EC_ZQL_INVALID_COMM_MSG);
}

TEST_F(Prep, TransactionStateIsHandedBack) {
  sdint4 trx = 0;
  put(prepare_reply({}, {}));
  EXPECT_EQ(zql_resp_prepare_low(stmt_, buf_, &trx), 0);
  // The value prepare_reply wrote at offset 34, returned through the output parameter.
  EXPECT_EQ(trx, 0x55);
}

}  // namespace
