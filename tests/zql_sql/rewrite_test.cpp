// The rewrites of SQL text: literals to parameters with their type entries
// and values, the statements refused, the rebuild modes, keyword and quote
// replacement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "base/kx_le.h"
#include "calc/xdec.h"
#include "knl/di_mem.h"
#include "tests/support/fail_after.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/sql/zql_sql_rw.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/stmt/zql_stmt_sql.h"
#include "zql/zql_ctypes.h"

namespace {

struct Val {
  udint4 type, prec, scale;
  std::string bytes;
  bool operator==(const Val &o) const {
    return type == o.type && prec == o.prec && scale == o.scale && bytes == o.bytes;
  }
};
void PrintTo(const Val &v, std::ostream *os) {
  *os << "{" << v.type << "/" << v.prec << "/" << v.scale << " \"" << v.bytes << "\"}";
}

std::string le32(sdint4 v) {
  udbyte b[4];
  kx_le_put_u32(b, static_cast<udint4>(v));
  return std::string(reinterpret_cast<char *>(b), 4);
}
std::string le64(udint8 v) {
  udbyte b[8];
  kx_le_put_u64(b, v);
  return std::string(reinterpret_cast<char *>(b), 8);
}
std::string dbl(double d) {
  udint8 u;
  memcpy(&u, &d, 8);
  return le64(u);
}
std::string dec(const char *text) {
  xdec x;
  udbyte rec[XDEC_MAX_REC_LEN];
  udint2 n = 0;
  EXPECT_GE(xdec_from_char(&x, text, static_cast<sdint4>(strlen(text))), 0);
  EXPECT_EQ(xdec_write_to_rec(nullptr, &x, rec, &n), 0);
  return std::string(reinterpret_cast<char *>(rec), n);
}
Val INT(sdint4 v) { return {RAZA_INT, 4, 0, le32(v)}; }
// The precision is 8188 whatever the length of the string, which stands in the value block. Typed
// literals such as DATE '...' take this form too.
Val STR(const std::string &s) { return {RAZA_VARCHAR, 8188, 0, s}; }

class Rewrite : public ::testing::Test {
 protected:
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  c2p_info *c = nullptr;

  void SetUp() override {
    ASSERT_EQ(zql_alloc_env(&env), 0);
    ASSERT_EQ(zql_alloc_con(env, &con), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con, &st), 0);
    con->cnvt_info.local_code = PG_UTF8;
    con->cnvt_info.server_code = PG_UTF8;
    con->svc_conf.c2p_rebuild_mode = -1;
    c = &st->req.c2p;
  }
  void TearDown() override {
    if (con->kw_hash) zql_mdl_free_key_words_hash_low(con->kw_hash);
    con->kw_hash = nullptr;
    zql_free_stmt_inner(st, 0);
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
  }

  // Resets first, so the blocks hold the values of one statement. A test that sets a field of c
  // itself has to do so after a reset and then call the rewriter directly. Returns 0 for a
  // rewritten text, -2 when the statement is left alone and -1 on an error.
  sdint4 gen(const char *sql) {
    zql_reset_c2p_info(st, c);
    return zql_gen_c2p_sql(c, sql);
  }
  std::string text() const { return std::string(c->sql, c->sql_len); }
  // Decodes the two blocks side by side. A descriptor entry has 13 bytes: a zero byte, then type,
  // precision and scale as little-endian 32-bit numbers. A value is a 16-bit length followed by
  // its bytes. For 5 and 'x' the descriptors take 26 bytes and the values are 04 00 05 00 00 00 01
  // 00 78, so val_len is 9.
  std::vector<Val> vals() const {
    std::vector<Val> v;
    const auto *d = static_cast<const udbyte *>(c->desc_block);
    const auto *b = static_cast<const udbyte *>(c->val_block);
    EXPECT_EQ(c->desc_len, 13 * c->n_params);
    size_t off = 0;
    for (udint4 i = 0; i < c->n_params; i++) {
      EXPECT_EQ(d[13 * i], 0);
      const udint2 n = kx_le_get_u16(b + off);
      v.push_back({kx_le_get_u32(d + 13 * i + 1), kx_le_get_u32(d + 13 * i + 5),
                   kx_le_get_u32(d + 13 * i + 9),
                   std::string(reinterpret_cast<const char *>(b + off + 2), n)});
      off += 2u + n;
    }
    EXPECT_EQ(off, c->val_len);
    return v;
  }
  sdint4 diag_code() {
    const diag_rec *r = zql_get_diag_nth_rec(&st->diag, zql_diag_count(&st->diag));
    return r ? r->code : 0;
  }
};

// An empty vals marks a statement that must be left alone: Literals then expects -2 and does not
// look at out.
struct Case {
  const char *name;
  const char *sql;
  const char *out;
  std::vector<Val> vals;
};

// A minus joins the literal after an operator, a parenthesis or a comma, while in 3 - 5 it stays
// as subtraction. Integers move up by size: 2147483648 is one above the INT range and becomes
// BIGINT, 12345678901234567890 exceeds signed 64 bits and becomes DEC. The three hex digits 0aF
// are padded in front to the bytes 00 af, written with an explicit length because of the NUL.
// Typed literals are rebuilt from their words with one blank between them.
const Case kCases[] = {
    {"number_and_string",
     "select * from t where a = 5 and b = 'x'",
     "select * from t where a = ? and b = ?",
     {INT(5), STR("x")}},
    {"negation_after_operator",
     "select a from t where a = -5",
     "select a from t where a = ?",
     {INT(-5)}},
    {"negation_after_parenthesis",
     "insert into t values(-1.5,-2e0)",
     "insert into t values(?,?)",
     {{RAZA_DEC, 0, 0, dec("-1.5")}, {RAZA_DOUBLE, 8, 0, dbl(-2.0)}}},
    {"subtraction_stays", "select 3 - 5", "select ? - ?", {INT(3), INT(5)}},
    {"ordering_and_limits_stay",
     "select a from t where rownum < 10 and 1 = 1 group by 1 order by 2 limit 10",
     "select a from t where rownum < 10 and 1 = 1 group by 1 order by 2 limit 10",
     {}},
    {"order_without_by", "select a order, 7 from t", "select a order, ? from t", {INT(7)}},
    {"types",
     "select 2147483648, 0x0aF, 1.25, 3e2, 12345678901234567890 from t",
     "select ?, ?, ?, ?, ? from t",
     {{RAZA_BIGINT, 8, 0, le64(2147483648ull)},
      {RAZA_VARBINARY, 8188, 0, std::string("\x00\xaf", 2)},
      {RAZA_DEC, 0, 0, dec("1.25")},
      {RAZA_DOUBLE, 8, 0, dbl(300.0)},
      {RAZA_DEC, 0, 0, dec("12345678901234567890")}}},
    {"typed_date",
     "insert into t values (DATE '2020-01-01')",
     "insert into t values (?)",
     {STR("DATE ' 2020-01-01 '")}},
    {"typed_interval",
     "select interval - '1-2' year(2) to month from t",
     "select ? from t",
     {STR("interval - ' 1-2 ' year ( 2 ) to month")}},
    {"typed_interval_star",
     "select INTERVAL '5' DAY(*,3) from t",
     "select ? from t",
     {STR("INTERVAL ' 5 ' DAY ( * , 3 )")}},
    {"typed_keyword_without_literal", "select date, 1 from t", "select date, ? from t", {INT(1)}},
    {"quoted_names_stay",
     "update \"T\" set [c] = 'v''w'",
     "update \"T\" set [c] = ?",
     {STR("v'w")}},
    {"second_statement",
     "delete from t where a=1; call p(2)",
     "delete from t where a=?; call p(?)",
     {INT(1), INT(2)}},
    {"explain", "explain select 1", "explain select ?", {INT(1)}},
    {"string_in_order_by_copied",
     "select a from t order by 'x''y'",
     "select a from t order by 'x''y'",
     {}},
};

class Literals : public Rewrite, public ::testing::WithParamInterface<Case> {};

TEST_P(Literals, Rewrite) {
  const Case &k = GetParam();
  sdint4 rc = gen(k.sql);
  if (k.vals.empty()) {
    EXPECT_EQ(rc, -2);
    return;
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(text(), k.out);
  EXPECT_EQ(vals(), k.vals);
  EXPECT_EQ(c->n_params, k.vals.size());
}

INSTANTIATE_TEST_SUITE_P(Table, Literals, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST_F(Rewrite, Refused) {
  EXPECT_EQ(gen("select a from t"), -2);                  // no literal
  EXPECT_EQ(gen("merge into t using s on (a = 1)"), -2);  // not one of the six
  EXPECT_EQ(gen("(select 1)"), -2);
  EXPECT_EQ(gen("select 'open"), -1);  // does not lex
  // Two digits make a byte, so this literal has 8189 bytes, one above the limit. ValueCodes shows
  // the precise code that becomes -1 here.
  std::string hex = "select 0x" + std::string(2 * 8189, 'f');
  EXPECT_EQ(gen(hex.c_str()), -1);
}

// Calls the adder directly, because gen reports such failures as a plain -1. The 8188-byte limit
// is tested from both sides, for hex and for strings.
TEST_F(Rewrite, ValueCodes) {
  zql_reset_c2p_info(st, c);
  const std::string hex = "0x" + std::string(2 * 8189, 'f');
  EXPECT_EQ(zql_c2p_add_val(c, hex.data(), static_cast<udint4>(hex.size()), SQLWORD_HEX), -70005);
  const std::string hex_max = "0x" + std::string(2 * 8188, 'f');
  EXPECT_EQ(zql_c2p_add_val(c, hex_max.data(), static_cast<udint4>(hex_max.size()), SQLWORD_HEX),
            70000);
  const std::string s(8189, 's');
  EXPECT_EQ(zql_c2p_add_val(c, s.data(), 8189, SQLWORD_STR), -70005);
  EXPECT_EQ(zql_c2p_add_val(c, s.data(), 8188, SQLWORD_STR), 70000);
  EXPECT_EQ(zql_c2p_add_val(c, "1x", 2, SQLWORD_INT), -70013);
  EXPECT_EQ(zql_c2p_add_val(c, "1", 1, SQLWORD_NORMAL), -70013);
  // A cut UTF-8 character towards a GBK server.
  c->svr_code_page = PG_GBK;
  EXPECT_EQ(zql_c2p_add_val(c, "\xe4\xb8", 2, SQLWORD_STR), -70009);
  // Two of the seven calls succeeded; a failed one must not leave a counted entry behind.
  EXPECT_EQ(c->n_params, 2u);
}

TEST_F(Rewrite, StringsConvertToTheServerPage) {
  // The stored length follows the converted form: the three UTF-8 bytes e4 b8 ad become the two
  // GBK bytes d6 d0.
  con->cnvt_info.server_code = PG_GBK;
  ASSERT_EQ(gen("select '\xe4\xb8\xad'"), 0);  // one character
  EXPECT_EQ(vals(), (std::vector<Val>{STR("\xd6\xd0")}));
}

// The modes differ in what happens between the words: -1 keeps blanks and comments, 0 reduces a
// run of them to one blank, and 1 puts a blank after each word, so commas stand apart and the text
// ends in a blank.
TEST_F(Rewrite, RebuildModes) {
  const char *sql = "select a  /* c */from t where b =  1";
  con->svc_conf.c2p_rebuild_mode = -1;
  ASSERT_EQ(gen(sql), 0);
  EXPECT_EQ(text(), "select a  /* c */from t where b =  ?");
  con->svc_conf.c2p_rebuild_mode = 0;  // the words never merge
  ASSERT_EQ(gen(sql), 0);
  EXPECT_EQ(text(), "select a from t where b = ?");
  con->svc_conf.c2p_rebuild_mode = 1;
  ASSERT_EQ(gen("select a,b from t where c=-1"), 0);
  EXPECT_EQ(text(), "select a , b from t where c = ? ");
  EXPECT_EQ(vals(), (std::vector<Val>{INT(-1)}));
}

TEST_F(Rewrite, ColumnEncryptionMode) {
  // In this mode the marker is :<?> with a blank on both sides, and the value travels as text:
  // -1.5 is a VARCHAR of four characters, sign included, and not a DEC. The doubled quote of the
  // string is still undone.
  con->attr.fe_mode = 1;
  ASSERT_EQ(gen("insert into t values (-1.5, 'a''b')"), 0);
  EXPECT_EQ(text(), "insert into t values ( :<?> ,  :<?> )");
  EXPECT_EQ(vals(), (std::vector<Val>{STR("-1.5"), STR("a'b")}));
}

// Strings copied into the text keep the form that the server reads as one
// string: with the lexer unescaping, quotes and backslashes are doubled
// again.
TEST_F(Rewrite, CopiedStringsStayStrings) {
  // Calls the rewriter directly instead of gen, because escape has to be set after the reset.
  zql_reset_c2p_info(st, c);
  c->escape = 1;
  // The SQL text holds 'x\'' and 'y\\', which the lexer reads as x' and y\; they are copied back
  // as 'x''' and 'y\\'. The result is -2, as ORDER BY literals are not extracted, yet the rebuilt
  // text stands in c->text.
  ASSERT_EQ(zql_gen_c2p_sql(c, "select a from t order by 'x\\'' , 'y\\\\', 1"), -2);
  c->sql = c->text;
  EXPECT_EQ(std::string(c->text), "select a from t order by 'x''' , 'y\\\\', 1");
  // A NUL the lexer made of "\0" goes back as "\0": the text stays whole.
  ASSERT_EQ(zql_gen_c2p_sql(c, "select a from t order by 'a\\0b', q'[c\\0]'"), -2);
  // Read as a C string, c->text ends at the first NUL, so a raw one would make this comparison
  // fail. The q'[...]' form is copied as written.
  EXPECT_EQ(std::string(c->text), "select a from t order by 'a\\0b', q'[c\\0]'");
}

TEST_F(Rewrite, TooManyValues) {
  std::string sql = "select 1";
  for (udint4 i = 0; i < ZQL_C2P_MAX_VALUES; i++) sql += ",1";
  EXPECT_EQ(gen(sql.c_str()), -1);
}

TEST_F(Rewrite, PrepareInColumnEncryptionMode) {
  con->attr.fe_mode = 1;
  const char *out = nullptr;
  udint4 len = 0;
  memcpy(st->st.sql, "select 1", 9);
  ASSERT_EQ(zql_c2p_prepare(st, &out, &len), 0);
  EXPECT_EQ(std::string(out, len), "select  :<?> ");
  memcpy(st->st.sql, "select 'x", 10);
  EXPECT_EQ(zql_c2p_prepare(st, &out, &len), -1);
  EXPECT_EQ(diag_code(), -70104);
  memcpy(st->st.sql, "select a", 9);
  EXPECT_EQ(zql_c2p_prepare(st, &out, &len), -2);
}

// Double-quoted text turns into a single-quoted string: a doubled double quote is reduced to one,
// and a single quote inside is doubled. The caller frees the result.
TEST_F(Rewrite, QuoteReplacement) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"select \"abc\"", "select 'abc'"},
      {"select \"a\"\"b\"", "select 'a\"b'"},
      {"select 'it''s' from t", "select 'it''s' from t"},  // single-quoted as written
      // A single quote inside a double-quoted text stays inside the string.
      {"select \"x' or '1'='1\" from t", "select 'x'' or ''1''=''1' from t"},
      {"select q'[a]]b]' from [t]", "select q'[a]]b]' from [t]"},
      {"", ""},
  };
  for (const auto &k : cases) {
    char *out = nullptr;
    ASSERT_EQ(zql_sql_quote_replace(st, k.in, &out), 0) << k.in;
    EXPECT_STREQ(out, k.out);
    di_free(nullptr, out);
  }
  char *out = nullptr;
  EXPECT_EQ(zql_sql_quote_replace(st, "select \"abc", &out), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(diag_code(), -70104);
}

TEST_F(Rewrite, KeywordReplacement) {
  // The text is cached in st->st.sql. Once the connection has a keyword table, matching words are
  // put in capitals and double quotes on the way.
  ASSERT_EQ(zql_stmt_cache_sql(st, "select level from t"), 70000);
  EXPECT_STREQ(st->st.sql, "select level from t");  // no keyword table
  // A word must match as a whole, in upper or lower case. Strings and quoted names are skipped,
  // and a text with an open string is cached unchanged with a success code.
  ASSERT_EQ(zql_mdl_set_key_words_low(&con->kw_hash, "LEVEL,SIZE"), 0);
  struct {
    const char *in, *out;
  } cases[] = {
      {"select level from t", "select \"LEVEL\" from t"},
      {"select 'level', \"level\" from t", "select 'level', \"level\" from t"},
      {"select Size,level", "select \"SIZE\",\"LEVEL\""},
      {"select 'a''level' level", "select 'a''level' \"LEVEL\""},
      {"select levels, level_x from t", "select levels, level_x from t"},
      {"select 'open level", "select 'open level"},
  };
  for (const auto &k : cases) {
    ASSERT_EQ(zql_stmt_cache_sql(st, k.in), 70000) << k.in;
    EXPECT_STREQ(st->st.sql, k.out);
  }
  // Words longer than 32 bytes are never looked up.
  const std::string w33(33, 'l');
  // This call has to add to the table and not replace it: the last part below still needs LEVEL in
  // it.
  ASSERT_EQ(zql_mdl_set_key_words_low(&con->kw_hash, w33.c_str()), 0);
  ASSERT_EQ(zql_stmt_cache_sql(st, ("select " + w33).c_str()), 70000);
  EXPECT_EQ(std::string(st->st.sql), "select " + w33);
  // Growth past the first buffer: every word a keyword.
  std::string many, want;
  for (int i = 0; i < 3000; i++) many += "level ", want += "\"LEVEL\" ";
  ASSERT_EQ(zql_stmt_cache_sql(st, many.c_str()), 70000);
  EXPECT_EQ(std::string(st->st.sql), want);
}

TEST_F(Rewrite, OutOfMemory) {
  // The table and the long text are built before the first guard, so the allocations it counts
  // belong to the call under test.
  ASSERT_EQ(zql_mdl_set_key_words_low(&con->kw_hash, "LEVEL"), 0);
  std::string many;
  for (int i = 0; i < 3000; i++) many += "level ";
  char *out = nullptr;
  {
    testsupport::FailAfter one(1);  // the first buffer, then no growth
    EXPECT_EQ(zql_stmt_cache_sql(st, many.c_str()), -70017);
  }
  {
    testsupport::FailAfter none(0);
    EXPECT_EQ(zql_sql_quote_replace(st, "select \"a\"", &out), -1);
    EXPECT_EQ(gen("select 1"), -1);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(diag_code(), -70017);
}

}  // namespace
