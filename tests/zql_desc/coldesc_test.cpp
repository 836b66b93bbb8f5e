// Column description: every attribute of zql_col_attr over IRDs filled from
// prepare replies, the bookmark column, the refusals, the text rules
// (truncation, whole characters, lower case, cut literals), and columns
// described against the test server in engine mode, before execution,
// also of a statement the client only parsed.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/engine_session.h"
#include "tests/support/env.h"
#include "tests/support/reply.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tests/zql_core/zql_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/stmt/zql_bind.h"
#include "zql/src/stmt/zql_coldesc.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::Bytes;
using testsupport::Reply;

constexpr udint2 kCmdPrepare = 5;
// The interval kind sits above bit 8; the low byte holds leading digits in its high nibble and
// fraction digits in its low one, so 0x26 reads as 2 and 6. Column 6 gets the 6 back as its scale.
constexpr sdint4 kItvDaySecond = (ITV_KIND_DAY_TO_SECOND << 8) | 0x26;  // DAY(2) TO SECOND(6)
constexpr sdint4 kItvYearMonth = (ITV_KIND_YEAR_TO_MONTH << 8) | 0x40;  // YEAR(4) TO MONTH

// One column description in wire form.
struct D {
  // No defaults here, so every row has to give these three. For interval types scale carries the
  // packed constant above, not a plain digit count.
  sdint4 type, prec, scale;
  std::string name, type_name;
  // Rows that stop after the type name describe a nullable column; a NOT NULL one has to pass 0,
  // as "ID" does below.
  udint2 nullable = 1;
  udint2 flags = 0;
  // Passing 1 makes the column answer RAZA_DESC_UNNAMED with 1, as column 9 does.
  udint4 attr = 0;  // low half: the unnamed flag
  std::string table = "Item", schema = "Shop";
};

// Appends one description: the fixed-width numbers first, then four lengths, then the four texts.
// Order and widths must stay what zql_resp_prepare parses, because a shifted field would garble
// every column after it.
void put_desc(Reply &w, const D &d) {
  w.u32((udint4)d.type).u32((udint4)d.prec).u32((udint4)d.scale).u16(d.nullable).u16(0);
  w.u16(d.flags).u32(d.attr).u16(0);
  // All four lengths go out before the first text, and the texts must follow in this same order.
  // size() counts bytes, so "Größe" is sent as 7, not 5.
  for (const std::string *s : {&d.name, &d.type_name, &d.table, &d.schema})
    w.u16((udint2)s->size());
  w.text(d.name).text(d.type_name).text(d.table).text(d.schema);
}

// Builds a whole prepare reply in memory. The column count in the header is taken from cols, so it
// agrees with the descriptions appended after it; an empty list gives the reply of a statement
// without result columns.
Bytes prepare_reply(const std::vector<D> &cols, udint2 kind) {
  Reply w;
  w.stmt(0).kind(kind).at16(22, 0).at16(24, (udint2)cols.size());
  for (const D &d : cols) put_desc(w, d);
  return w.done(kCmdPrepare, 0);
}

// The columns of the query most cases read, numbered from 1.
const std::vector<D> &query_cols() {
  // The tests address these rows by position and expect a count of 11, so a row put in the middle
  // shifts every later case. Being static, the vector outlives the reference handed out.
  static const std::vector<D> c = {
      {DT_INT, 4, 0, "ID", "INT", 0, RPL_DESC_F_AUTO_UNIQUE},               // 1
      {DT_VARCHAR, 20, 0, "Name", "VARCHAR"},                               // 2
      {DT_DEC, 18, 2, "PRICE", "DEC"},                                      // 3
      {DT_DATETIME, 8, 6, "AT", "TIMESTAMP"},                               // 4
      {DT_VARBINARY, 16, 0, "B", "VARBINARY"},                              // 5
      {DT_INTERVAL_DT, 24, kItvDaySecond, "IV", "INTERVAL DAY TO SECOND"},  // 6
      {DT_DOUBLE, 8, 0, "D", "DOUBLE"},                                     // 7
      {DT_CLOB, 0, 0, "TXT", "CLOB"},                                       // 8
      {DT_INT, 4, 0, "", "INT", 1, 0, 1, "", ""},                           // 9: an expression
      {DT_INTERVAL_YM, 12, kItvYearMonth, "YM", "INTERVAL YEAR TO MONTH"},  // 10
      {DT_VARCHAR, 20, 0, "Größe", "VARCHAR"},  // 11: two-byte ö and ß
  };
  return c;
}

// Works without a server: SetUp makes bare handles and a message buffer, prepare() feeds a built
// reply through the real parser, and the tests then read the descriptors it filled.
class ColDesc : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // Environment, connection and statement are made in this order because each one is allocated
    // from the handle before it.
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con_, &stmt_), 0);
    // Client and server share one code page, so the expected texts are the very bytes put in the
    // reply. UTF-8 is what the cut cases on column 11 count on.
    con_->cnvt_info.local_code = con_->cnvt_info.server_code = PG_UTF8;
    con_->cnvt_info.s2c_mode = 0;
    con_->cnvt_info.lang_id = 1;
    buf_ = (msgbuf *)calloc(1, sizeof(msgbuf));
    msgbuf_init(buf_, MSGBUF_KIND_EMBEDDED);
    buf_->server = 0;
    buf_->stmt = stmt_;
  }
  void TearDown() override {
    // The reply pointer borrows the storage of reply_, which the fixture itself releases. It is
    // cleared first so that zql_deinit_msgbuf finds no buffer it does not own.
    buf_->reply = nullptr;
    buf_->reply_len = 0;
    zql_deinit_msgbuf(buf_);
    free(buf_);
    // The connection goes before the environment it came from, the reverse of SetUp.
    EXPECT_EQ(zql_free_con(con_), 0);
    EXPECT_EQ(zql_free_env(env_), 0);
    CoreFixture::TearDown();
  }
  // The statement as a prepare reply of kind (1 query, 2 insert) leaves it.
  void prepare(const std::vector<D> &cols, udint2 kind = 1) {
    // The bytes are kept in a member because buf_ only stores a raw pointer to them; a local would
    // be gone once this helper returns. Calling again replaces the previous description.
    reply_ = prepare_reply(cols, kind);
    buf_->reply = reply_.data();
    buf_->reply_len = (udint4)reply_.size();
    // A failed ASSERT in a helper leaves only the helper, so the calling test would go on with a
    // statement that was not filled.
    ASSERT_EQ(zql_resp_prepare(stmt_, buf_), 0);
    ASSERT_EQ(zql_get_desc_count(stmt_->desc.ird), cols.size());
  }
  sdint4 code(int n = 1) {
    // Returns 0 when there is no n-th record, so comparing code() with 0 checks that nothing was
    // reported.
    diag_rec *r = zql_get_diag_nth_rec(&stmt_->diag, n);
    return r ? r->code : 0;
  }
  // Several loops expect exactly 1 after a repeated failure, which holds only if each call starts
  // by dropping the records of the one before.
  int records() { return zql_diag_count(&stmt_->diag); }
  // A numeric attribute through the exported call.
  sdint4 attr_num(udint2 col, udint2 id, slength *v) {
    *v = -12345;
    // The value preset above is one no case expects, so a call that refuses and leaves the output
    // alone can be told from one that wrote 0.
    return zql_col_attr(stmt_, col, id, nullptr, 0, nullptr, v);
  }
  // A text attribute into a buffer of cap bytes.
  sdint4 attr_text(udint2 col, udint2 id, sdint2 cap, std::string *out, sdint2 *len = nullptr) {
    // cap must not exceed this size, since it is passed on as the room in b.
    char b[256];
    // The fill shows what the call wrote. With cap 0 the helper returns the first byte, so "#"
    // means the buffer was left alone; otherwise the text is read up to its NUL, and no further
    // than cap bytes.
    memset(b, '#', sizeof b);
    sdint2 n = -1;
    sdint4 rc = zql_col_attr(stmt_, col, id, b, cap, &n, nullptr);
    if (len) *len = n;
    *out = cap > 0 ? std::string(b, strnlen(b, (size_t)cap)) : std::string(b, 1);
    return rc;
  }

  // Null until SetUp fills them; TearDown releases the connection and the environment.
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *stmt_ = nullptr;
  msgbuf *buf_ = nullptr;
  Bytes reply_;
};

// ---- every attribute of columns above 0 -------------------------------------------

struct NumCase {
  // Column 0 is the bookmark column; result columns start at 1.
  udint2 col, id;
  slength want;
};

TEST_F(ColDesc, NumericAttributes) {
  prepare(query_cols());
  // Some of these are derived. DEC(18,2) takes 18 + 2 = 20 octets; a timestamp is 19 characters, a
  // point and 6 digits, 26 in all; INT shows a sign and 10 digits, 11; 16 binary bytes show as 32
  // hex digits. The interval sum is sign, 2 day digits, 9 for " hh:mm:ss" and 7 for the point with
  // 6 digits.
  const NumCase cases[] = {
      {1, RAZA_DESC_CONCISE_TYPE, RAZA_INT},
      {4, RAZA_DESC_CONCISE_TYPE, RAZA_TIMESTAMP},
      {6, RAZA_DESC_CONCISE_TYPE, RAZA_INTERVAL_DAY_TO_SECOND},
      {1, RAZA_DESC_TYPE, RAZA_INT},
      {4, RAZA_DESC_TYPE, RAZA_DATETIME},  // the verbose type
      {6, RAZA_DESC_TYPE, RAZA_INTERVAL},
      {2, RAZA_COLUMN_LENGTH, 20},
      {3, RAZA_COLUMN_LENGTH, 20},  // octet length: precision + 2
      {4, RAZA_DESC_OCTET_LENGTH, 16},
      {3, RAZA_COLUMN_PRECISION, 18},  // the length
      {4, RAZA_COLUMN_PRECISION, 26},
      {4, RAZA_DESC_LENGTH, 26},
      {1, RAZA_DESC_PRECISION, 10},
      {4, RAZA_DESC_PRECISION, 6},
      {3, RAZA_COLUMN_SCALE, 2},
      {3, RAZA_DESC_SCALE, 2},
      {6, RAZA_DESC_SCALE, 6},
      {1, RAZA_DESC_DISPLAY_SIZE, 11},
      {5, RAZA_DESC_DISPLAY_SIZE, 32},
      {6, RAZA_DESC_DISPLAY_SIZE, 1 + 2 + 9 + 7},
      {1, RAZA_DESC_UNSIGNED, 0},
      {3, RAZA_DESC_UNSIGNED, 0},
      {6, RAZA_DESC_UNSIGNED, 0},
      {2, RAZA_DESC_UNSIGNED, 1},  // not a number at all
      {1, RAZA_DESC_FIXED_PREC_SCALE, 0},
      {3, RAZA_DESC_FIXED_PREC_SCALE, 0},
      {1, RAZA_DESC_UPDATABLE, 2},
      {1, RAZA_DESC_AUTO_UNIQUE_VALUE, 1},
      {2, RAZA_DESC_AUTO_UNIQUE_VALUE, 0},
      {2, RAZA_DESC_CASE_SENSITIVE, 1},
      {1, RAZA_DESC_CASE_SENSITIVE, 0},
      {8, RAZA_DESC_CASE_SENSITIVE, 0},
      {2, RAZA_DESC_SEARCHABLE, 3},
      {8, RAZA_DESC_SEARCHABLE, 1},
      {1, RAZA_DESC_SEARCHABLE, 2},
      {1, RAZA_DESC_NUM_PREC_RADIX, 10},
      {3, RAZA_DESC_NUM_PREC_RADIX, 10},
      {7, RAZA_DESC_NUM_PREC_RADIX, 2},
      {2, RAZA_DESC_NUM_PREC_RADIX, 0},
      {1, RAZA_DESC_NULLABLE, 0},
      {2, RAZA_DESC_NULLABLE, 1},
      {1, RAZA_DESC_UNNAMED, 0},
      {9, RAZA_DESC_UNNAMED, 1},
      {1, RAZA_DESC_COUNT, 11},
      {0, RAZA_DESC_COUNT, 11},  // any column number
      {999, RAZA_DESC_COUNT, 11},
  };
  for (const NumCase &c : cases) {
    slength v = 0;
    EXPECT_EQ(attr_num(c.col, c.id, &v), 0) << c.col << " " << zql_trc_get_col_attr_id(c.id);
    EXPECT_EQ(v, c.want) << c.col << " " << zql_trc_get_col_attr_id(c.id);
    // Success must also be silent: a warning record would fail the case even with the right value.
    EXPECT_EQ(records(), 0);
  }
}

struct TextCase {
  udint2 col, id;
  // Also the source of the expected length, taken with strlen, so it must hold the full text and
  // not a cut one.
  const char *want;
};

TEST_F(ColDesc, TextAttributes) {
  prepare(query_cols());
  // The prefix and suffix follow from the column type, since the reply carries no literals: quotes
  // for character data, "0x" without a suffix for binary, and for intervals a suffix that names
  // the fields. Plain numbers and timestamps have none.
  const TextCase cases[] = {
      {1, RAZA_DESC_TYPE_NAME, "int"},  // lower case whatever the connection says
      {6, RAZA_DESC_TYPE_NAME, "interval day to second"},
      {4, RAZA_DESC_LOCAL_TYPE_NAME, "timestamp"},
      {1, RAZA_DESC_TABLE_NAME, "Item"},
      {1, RAZA_DESC_BASE_TABLE_NAME, "Item"},
      {1, RAZA_DESC_SCHEMA_NAME, "Shop"},
      {1, RAZA_DESC_CATALOG_NAME, ""},
      {2, RAZA_DESC_LABEL, "Name"},
      {2, RAZA_DESC_NAME, "Name"},
      {2, RAZA_DESC_BASE_COLUMN_NAME, "Name"},  // the name, without a base name sent
      {9, RAZA_DESC_NAME, ""},
      {2, RAZA_DESC_LITERAL_PREFIX, "'"},
      {2, RAZA_DESC_LITERAL_SUFFIX, "'"},
      {8, RAZA_DESC_LITERAL_PREFIX, "'"},
      {8, RAZA_DESC_LITERAL_SUFFIX, "'"},
      {5, RAZA_DESC_LITERAL_PREFIX, "0x"},
      {5, RAZA_DESC_LITERAL_SUFFIX, ""},
      {6, RAZA_DESC_LITERAL_PREFIX, "interval '"},
      {6, RAZA_DESC_LITERAL_SUFFIX, "' day to second"},
      {10, RAZA_DESC_LITERAL_PREFIX, "interval '"},
      {10, RAZA_DESC_LITERAL_SUFFIX, "' year to month"},
      {1, RAZA_DESC_LITERAL_PREFIX, ""},
      {4, RAZA_DESC_LITERAL_SUFFIX, ""},
  };
  // A buffer of 64 is above the longest text here, the 22 bytes of "interval day to second", so no
  // case is cut.
  for (const TextCase &c : cases) {
    std::string got;
    sdint2 len = -1;
    EXPECT_EQ(attr_text(c.col, c.id, 64, &got, &len), 0)
        << c.col << " " << zql_trc_get_col_attr_id(c.id);
    EXPECT_EQ(got, c.want) << c.col << " " << zql_trc_get_col_attr_id(c.id);
    EXPECT_EQ(len, (sdint2)strlen(c.want));
    EXPECT_EQ(records(), 0);
  }
}

// The connection's lower-case option changes names, never literals; type
// names are lower case either way.
TEST_F(ColDesc, NamesInLowerCaseWhenTheConnectionAsks) {
  prepare(query_cols());
  // Set after the reply was parsed, so the option has to act when a name is read; the descriptors
  // keep the spelling the server sent.
  con_->attr.tcname_lower = 1;
  const TextCase cases[] = {
      {2, RAZA_DESC_NAME, "name"},
      {2, RAZA_DESC_LABEL, "name"},
      {2, RAZA_DESC_BASE_COLUMN_NAME, "name"},
      {1, RAZA_DESC_TABLE_NAME, "item"},
      {1, RAZA_DESC_BASE_TABLE_NAME, "item"},
      {1, RAZA_DESC_SCHEMA_NAME, "shop"},
      {1, RAZA_DESC_TYPE_NAME, "int"},
  };
  for (const TextCase &c : cases) {
    std::string got;
    EXPECT_EQ(attr_text(c.col, c.id, 64, &got), 0);
    EXPECT_EQ(got, c.want) << zql_trc_get_col_attr_id(c.id);
  }
  sdbyte name[16];
  sdint2 n = 0;
  // The same option has to reach the second way to a column name, not just zql_col_attr.
  ASSERT_EQ(zql_desc_column(stmt_, 2, name, sizeof name, &n, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_STREQ((const char *)name, "name");
}

TEST_F(ColDesc, DescribeColumn) {
  prepare(query_cols());
  // The size is not the display size of the attribute test: INT gives 4 here against 11 there, and
  // the interval 28 against 19. Digits are the scale, or the fraction digits for the time types.
  struct {
    sdint2 col;
    const char *name;
    sdint2 type;
    ulength size;
    sdint2 digits, nullable;
  } cases[] = {
      {1, "ID", RAZA_INT, 4, 0, 0},
      {2, "Name", RAZA_VARCHAR, 20, 0, 1},
      {3, "PRICE", RAZA_DEC, 18, 2, 1},
      {4, "AT", RAZA_TIMESTAMP, 26, 6, 1},
      {6, "IV", RAZA_INTERVAL_DAY_TO_SECOND, 28, 6, 1},
  };
  for (const auto &c : cases) {
    sdbyte name[32];
    // Starting at -1, which no case expects, makes an output that was not written fail its check.
    sdint2 n = -1, type = -1, digits = -1, nullable = -1;
    ulength size = 0;
    ASSERT_EQ(
        zql_desc_column(stmt_, c.col, name, sizeof name, &n, &type, &size, &digits, &nullable), 0)
        << c.col;
    EXPECT_STREQ((const char *)name, c.name);
    EXPECT_EQ(n, (sdint2)strlen(c.name));
    EXPECT_EQ(type, c.type) << c.col;
    EXPECT_EQ(size, c.size) << c.col;
    EXPECT_EQ(digits, c.digits) << c.col;
    EXPECT_EQ(nullable, c.nullable) << c.col;
  }
  sdint2 count = 0;
  EXPECT_EQ(zql_number_columns(stmt_, &count), 0);
  EXPECT_EQ(count, 11);
  // A null count pointer is accepted and the call still succeeds.
  EXPECT_EQ(zql_number_columns(stmt_, nullptr), 0);
  // Every output may be left out; without a buffer only the length comes back.
  sdint2 n = 0;
  EXPECT_EQ(zql_desc_column(stmt_, 2, nullptr, 0, &n, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(records(), 0);
}

// ---- the text rules ---------------------------------------------------------------------

TEST_F(ColDesc, TextsAreCutWithAWarning) {
  prepare(query_cols());
  // A text fits only when its length is below the buffer size, leaving room for the NUL. Otherwise
  // cap - 1 bytes are taken, less any character that would be split: for "Größe" a cap of 4 leaves
  // 3 bytes, but "Grö" needs 4, so "Gr" remains; a cap of 5 holds it exactly.
  struct {
    udint2 col, id;
    sdint2 cap;
    sdint4 rc;
    const char *want;  // what the buffer holds
    sdint2 len;        // the full length reported
  } cases[] = {
      {2, RAZA_DESC_NAME, 5, 0, "Name", 4},
      {2, RAZA_DESC_NAME, 4, 1, "Nam", 4},  // a length not below the buffer is a cut
      {2, RAZA_DESC_NAME, 1, 1, "", 4},
      {11, RAZA_DESC_NAME, 4, 1, "Gr", 7},  // "Grö" would take 4 bytes and the NUL
      {11, RAZA_DESC_NAME, 5, 1, "Grö", 7},
      {6, RAZA_DESC_TYPE_NAME, 9, 1, "interval", 22},
      {6, RAZA_DESC_LITERAL_SUFFIX, 5, 1, "' da", 15},  // literals: text_len - 1 bytes
      {6, RAZA_DESC_LITERAL_SUFFIX, 15, 1, "' day to secon", 15},
      {6, RAZA_DESC_LITERAL_SUFFIX, 16, 0, "' day to second", 15},
      {5, RAZA_DESC_LITERAL_PREFIX, 2, 1, "0", 2},
      {5, RAZA_DESC_LITERAL_PREFIX, 1, 1, "", 2},
      {1, RAZA_DESC_CATALOG_NAME, 1, 0, "", 0},
  };
  for (const auto &c : cases) {
    std::string got;
    sdint2 len = -1;
    EXPECT_EQ(attr_text(c.col, c.id, c.cap, &got, &len), c.rc)
        << c.col << " " << zql_trc_get_col_attr_id(c.id) << " " << c.cap;
    EXPECT_EQ(got, c.want) << c.col << " " << zql_trc_get_col_attr_id(c.id) << " " << c.cap;
    // The length is that of the whole text even after a cut, so a caller can retry with one byte
    // more: 15 is reported for the interval suffix and a cap of 16 succeeds.
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(code(), c.rc ? EC_ZQL_STR_TRUNC : 0);
  }

  // No room at all: nothing is written, but the length is told.
  for (udint2 id : {RAZA_DESC_NAME, RAZA_DESC_LITERAL_SUFFIX, RAZA_DESC_CATALOG_NAME}) {
    std::string got;
    sdint2 len = -1;
    EXPECT_EQ(attr_text(6, id, 0, &got, &len), 1) << zql_trc_get_col_attr_id(id);
    EXPECT_EQ(got, "#");
    EXPECT_EQ(code(), EC_ZQL_STR_TRUNC);
  }
  // Without a buffer only the catalog name warns.
  sdint2 len = -1;
  // A null buffer is a question for the length and succeeds, unlike the real buffer with no room
  // just above.
  EXPECT_EQ(zql_col_attr(stmt_, 6, RAZA_DESC_LITERAL_SUFFIX, nullptr, 0, &len, nullptr), 0);
  EXPECT_EQ(len, 15);
  EXPECT_EQ(records(), 0);
  EXPECT_EQ(zql_col_attr(stmt_, 6, RAZA_DESC_CATALOG_NAME, nullptr, 0, &len, nullptr), 1);
  EXPECT_EQ(code(), EC_ZQL_STR_TRUNC);

  // zql_desc_column: the same rule, and the other outputs are still given.
  sdbyte name[8];
  memset(name, '#', sizeof name);
  sdint2 n = -1, type = -1;
  // Room for two bytes and the NUL turns "PRICE" into "PR", while the length still says 5 and the
  // type is filled in as usual.
  EXPECT_EQ(zql_desc_column(stmt_, 3, name, 3, &n, &type, nullptr, nullptr, nullptr), 1);
  EXPECT_STREQ((const char *)name, "PR");
  EXPECT_EQ(n, 5);
  EXPECT_EQ(type, RAZA_DEC);
  EXPECT_EQ(code(), EC_ZQL_STR_TRUNC);
  // The buffer still holds "PR" from the call before, so a 'P' in front shows that a cap of 0
  // writes not even a NUL.
  EXPECT_EQ(zql_desc_column(stmt_, 3, name, 0, &n, &type, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(name[0], 'P');  // untouched
}

// A numeric attribute writes no text and reports a text length of 0.
TEST_F(ColDesc, NumbersLeaveTheTextAlone) {
  prepare(query_cols());
  char b[8] = "keep";
  sdint2 len = -1;
  slength v = 0;
  EXPECT_EQ(zql_col_attr(stmt_, 1, RAZA_DESC_DISPLAY_SIZE, b, sizeof b, &len, &v), 0);
  EXPECT_EQ(v, 11);
  EXPECT_EQ(len, 0);
  EXPECT_STREQ(b, "keep");
  // The reverse direction: a text attribute leaves the numeric output at the value it had.
  v = 77;
  EXPECT_EQ(zql_col_attr(stmt_, 1, RAZA_DESC_NAME, b, sizeof b, &len, &v), 0);
  EXPECT_EQ(v, 77);
  EXPECT_STREQ(b, "ID");
}

// ---- the bookmark column ------------------------------------------------------------------

TEST_F(ColDesc, BookmarkColumn) {
  prepare(query_cols());
  sdbyte name[8] = "keep";
  sdint2 n = -1, type = -1, digits = -1, nullable = -1;
  ulength size = 0;
  // Off: -70045 from both calls.
  EXPECT_EQ(zql_desc_column(stmt_, 0, name, sizeof name, &n, &type, &size, &digits, &nullable), -1);
  EXPECT_EQ(code(), EC_ZQL_INVALID_DESC_INDEX);
  slength v = 0;
  EXPECT_EQ(attr_num(0, RAZA_DESC_CONCISE_TYPE, &v), -1);
  EXPECT_EQ(code(), EC_ZQL_INVALID_DESC_INDEX);

  // Switched on after the prepare, and column 0 is answered at once, so the option is looked up at
  // describe time.
  ASSERT_EQ(zql_set_stmt_attr(stmt_, RAZA_ATTR_USE_BOOKMARKS, (dpointer)1, 0), 0);
  // The two calls describe the bookmark differently: BINARY of 12 here, BIGINT of 8 bytes through
  // zql_col_attr below. Both answers are pinned, so neither can be derived from the other.
  EXPECT_EQ(zql_desc_column(stmt_, 0, name, sizeof name, &n, &type, &size, &digits, &nullable), 0);
  EXPECT_EQ(type, RAZA_BINARY);
  EXPECT_EQ(size, 12u);
  // The name and the other outputs are not written.
  EXPECT_STREQ((const char *)name, "keep");
  EXPECT_EQ(n, -1);
  EXPECT_EQ(digits, -1);
  EXPECT_EQ(nullable, -1);

  // No reply row stands behind column 0, so these values are fixed. As for other integers, the
  // display size is one sign more than the digits: 19 + 1 = 20.
  const NumCase nums[] = {
      {0, RAZA_DESC_CONCISE_TYPE, RAZA_BIGINT},
      {0, RAZA_COLUMN_LENGTH, 8},
      {0, RAZA_DESC_TYPE, 8},
      {0, RAZA_DESC_OCTET_LENGTH, 8},
      {0, RAZA_COLUMN_PRECISION, 19},
      {0, RAZA_DESC_LENGTH, 19},
      {0, RAZA_DESC_PRECISION, 19},
      {0, RAZA_DESC_DISPLAY_SIZE, 20},
      {0, RAZA_DESC_SEARCHABLE, 2},
      {0, RAZA_COLUMN_SCALE, 0},
      {0, RAZA_DESC_UNSIGNED, 0},
      {0, RAZA_DESC_FIXED_PREC_SCALE, 0},
      {0, RAZA_DESC_UPDATABLE, 0},
      {0, RAZA_DESC_AUTO_UNIQUE_VALUE, 0},
      {0, RAZA_DESC_CASE_SENSITIVE, 0},
      {0, RAZA_DESC_SCALE, 0},
      {0, RAZA_DESC_NULLABLE, 0},
      {0, RAZA_DESC_NUM_PREC_RADIX, 10},
      {0, RAZA_DESC_UNNAMED, 1},
  };
  for (const NumCase &c : nums) {
    EXPECT_EQ(attr_num(0, c.id, &v), 0) << zql_trc_get_col_attr_id(c.id);
    EXPECT_EQ(v, c.want) << zql_trc_get_col_attr_id(c.id);
  }
  for (udint2 id : {RAZA_DESC_TYPE_NAME, RAZA_DESC_LOCAL_TYPE_NAME}) {
    std::string got;
    EXPECT_EQ(attr_text(0, id, 16, &got), 0);
    EXPECT_EQ(got, "bigint");
  }
  // These succeed with an empty text instead of being refused, unlike the ids in the last loop.
  for (udint2 id : {RAZA_DESC_TABLE_NAME, RAZA_DESC_SCHEMA_NAME, RAZA_DESC_CATALOG_NAME,
                    RAZA_DESC_LABEL, RAZA_DESC_BASE_COLUMN_NAME, RAZA_DESC_BASE_TABLE_NAME,
                    RAZA_DESC_LITERAL_PREFIX, RAZA_DESC_LITERAL_SUFFIX, RAZA_DESC_NAME}) {
    std::string got;
    sdint2 len = -1;
    EXPECT_EQ(attr_text(0, id, 16, &got, &len), 0) << zql_trc_get_col_attr_id(id);
    EXPECT_EQ(got, "");
    EXPECT_EQ(len, 0);
  }
  // Ids the bookmark column does not answer, known or not.
  for (udint2 id : {1, 7, 26, 1007, 9999}) {
    // Column 0 refuses with EC_ZQL_INVALID_ATTR, whereas a real column gives
    // EC_ZQL_INVALID_FIELD_ID for an unknown id.
    EXPECT_EQ(attr_num(0, id, &v), -1) << id;
    EXPECT_EQ(code(), EC_ZQL_INVALID_ATTR) << id;
    EXPECT_EQ(records(), 1);
  }
}

// ---- refusals ---------------------------------------------------------------------------------

TEST_F(ColDesc, ColumnNumbersOutOfRange) {
  prepare(query_cols());
  // With bookmarks on column 0 is valid, which leaves only numbers outside 0 to 11 to be refused.
  ASSERT_EQ(zql_set_stmt_attr(stmt_, RAZA_ATTR_USE_BOOKMARKS, (dpointer)1, 0), 0);
  sdint2 type = -1;
  // 12 is the first number past the 11 columns; -1 is possible because this call takes a signed
  // column number.
  for (sdint2 col : {12, 2048, 2049, 32767, -1}) {
    EXPECT_EQ(zql_desc_column(stmt_, col, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr),
              -1)
        << col;
    EXPECT_EQ(code(), EC_ZQL_INVALID_COL_INDEX) << col;
    EXPECT_EQ(records(), 1);
    EXPECT_EQ(type, -1);
  }
  slength v = 0;
  for (udint2 col : {12, 2049, 65535}) {
    // The same mistake has another code here: EC_ZQL_INVALID_DESC_INDEX, where zql_desc_column
    // reports EC_ZQL_INVALID_COL_INDEX. The preset value must survive the refusal.
    EXPECT_EQ(attr_num(col, RAZA_DESC_TYPE, &v), -1) << col;
    EXPECT_EQ(code(), EC_ZQL_INVALID_DESC_INDEX) << col;
    EXPECT_EQ(v, -12345);
  }
  // Unknown ids on a real column.
  for (udint2 id : {0, 1, 7, 26, 1000, 1004, 1007, 9999}) {
    EXPECT_EQ(attr_num(1, id, &v), -1) << id;
    EXPECT_EQ(code(), EC_ZQL_INVALID_FIELD_ID) << id;
  }
}

// Only queries (and CALL) are described; the count is answered for all.
TEST_F(ColDesc, StatementsThatAreNotQueries) {
  prepare({}, 2);  // an INSERT
  slength v = -1;
  // The count is answered before the statement kind is looked at; the name of the same column is
  // refused right after.
  EXPECT_EQ(attr_num(1, RAZA_DESC_COUNT, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(attr_num(1, RAZA_DESC_NAME, &v), -1);
  EXPECT_EQ(code(), EC_ZQL_INVALID_CURSOR_TYPE);
  std::string got;
  // Bookmarks are off here, yet the kind is what gets reported, so that check comes before the one
  // for column 0.
  EXPECT_EQ(attr_text(0, RAZA_DESC_TYPE_NAME, 8, &got), -1);
  EXPECT_EQ(code(), EC_ZQL_INVALID_CURSOR_TYPE);
  sdint2 count = -1;
  EXPECT_EQ(zql_number_columns(stmt_, &count), 0);
  EXPECT_EQ(count, 0);
  // This call does not complain about the kind: with no columns described, 1 is simply out of
  // range.
  EXPECT_EQ(zql_desc_column(stmt_, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(code(), EC_ZQL_INVALID_COL_INDEX);

  // A procedure call's result columns are described.
  prepare({{DT_INT, 4, 0, "R", "INT"}}, STMT_TYPE_CALL);
  EXPECT_EQ(attr_num(1, RAZA_DESC_CONCISE_TYPE, &v), 0);
  EXPECT_EQ(v, RAZA_INT);
}

TEST_F(ColDesc, NoCallWhileAnAsynchronousCallIsPending) {
  prepare(query_cols());
  // Stands in for a running asynchronous call by setting the marker alone; nothing is really in
  // flight.
  stmt_->exec.async_fcode = ZQL_ASYNC_EXEC;
  sdint2 count = -1;
  EXPECT_EQ(zql_number_columns(stmt_, &count), -1);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(code(), EC_ZQL_INVALID_FUNC_SEQUENCE);
  EXPECT_EQ(zql_desc_column(stmt_, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  slength v = 0;
  // Even the count, which is otherwise answered for any statement and column number, is refused
  // now.
  EXPECT_EQ(attr_num(1, RAZA_DESC_COUNT, &v), -1);
  EXPECT_EQ(records(), 1);
  // Cleared again so that TearDown releases the handles without a pending call on them.
  stmt_->exec.async_fcode = ZQL_ASYNC_NONE;
}

// ---- against the test server --------------------------------------------------------------------

class ColDescServer : public testsupport::EngineSession,
                      public ::testing::WithParamInterface<const char *> {
 protected:
  ColDescServer() : EngineSession("coldesc.db") {}
  void SetUp() override {
    EngineSession::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be noticed
    // here before dir_ is used.
    if (HasFatalFailure()) return;
    // The parameter is the complete text of the configuration file, and it is written before
    // serve() so that the setting is in place when the session starts.
    ASSERT_TRUE(testsupport::write_file(dir_ / "kx_svc.conf", GetParam()));
    serve();
  }
  // The table, then the query prepared (only parsed under PREPARE_OPTIMIZE).
  void prepare_query() {
    // Names, types and NOT NULL must agree with kEngineCols, which lists what the engine reports
    // for this table.
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"CREATE TABLE item(id INT NOT NULL, name "
                                             "VARCHAR(20), price DEC(18,2), at TIMESTAMP)"),
              0)
        << first_text();
    const bool optimize = strstr(GetParam(), "PREPARE_OPTIMIZE") != nullptr;
    // Counted after the CREATE TABLE, so the differences checked later belong to the SELECT alone.
    before_ = srv_->count(CMD_PREPARE);
    ASSERT_EQ(zql_prepare(st_, (sdbyte *)"SELECT id, name, price, at FROM item"), 0)
        << first_text();
    EXPECT_EQ(srv_->count(CMD_PREPARE), before_ + (optimize ? 0 : 1));
  }
  std::string first_text() {
    // Extra output for failed assertions, as code and message; with no record it yields "0 " and
    // an empty message.
    sdint4 code = 0;
    sdbyte msg[512] = {0};
    sdint2 len = 0;
    zql_get_diag_rec(DSQL_HANDLE_STMT, st_, 1, &code, msg, sizeof msg, &len);
    return std::to_string(code) + " " + (const char *)msg;
  }

  size_t before_ = 0;
};

// The columns of the table below as the engine describes them.
struct EngineCol {
  const char *name;
  sdint2 type;
  ulength size;
  sdint2 digits, nullable;
  const char *type_name;
};
// Row c - 1 belongs to column c. The engine's type names include the length or precision, as in
// "varchar(20)", where the hand-built replies send the bare name.
const EngineCol kEngineCols[] = {
    {"id", RAZA_INT, 4, 0, 0, "int"},
    {"name", RAZA_VARCHAR, 20, 0, 1, "varchar(20)"},
    {"price", RAZA_DEC, 18, 2, 1, "dec(18,2)"},
    {"at", RAZA_TIMESTAMP, 26, 6, 1, "timestamp"},
};

// Described between prepare and execute; under PREPARE_OPTIMIZE the
// prepare sends nothing and the first description prepares on the server.
TEST_P(ColDescServer, QueryDescribedBeforeExecution) {
  prepare_query();
  sdint2 count = 0;
  // Under PREPARE_OPTIMIZE this is the call that sends the delayed prepare; otherwise the reply is
  // already there. The server count is one higher in both cases.
  ASSERT_EQ(zql_number_columns(st_, &count), 0) << first_text();
  EXPECT_EQ(count, 4);
  EXPECT_EQ(srv_->count(CMD_PREPARE), before_ + 1);  // described once, whichever way

  for (sdint2 c = 1; c <= 4; c++) {
    const EngineCol &w = kEngineCols[c - 1];
    sdbyte name[32];
    sdint2 n = 0, type = 0, digits = -1, nullable = -1;
    ulength size = 0;
    ASSERT_EQ(zql_desc_column(st_, c, name, sizeof name, &n, &type, &size, &digits, &nullable), 0)
        << first_text();
    EXPECT_STREQ((const char *)name, w.name);
    EXPECT_EQ(n, (sdint2)strlen(w.name));
    EXPECT_EQ(type, w.type) << c;
    EXPECT_EQ(size, w.size) << c;
    EXPECT_EQ(digits, w.digits) << c;
    EXPECT_EQ(nullable, w.nullable) << c;
  }
  EXPECT_EQ(zql_desc_column(st_, 5, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  slength v = 0;
  EXPECT_EQ(zql_col_attr(st_, 0, RAZA_DESC_COUNT, nullptr, 0, nullptr, &v), 0);
  EXPECT_EQ(v, 4);
  // Describing all columns, one refused number and the count must cost no further round trip: the
  // answers come from the descriptors kept since the first one.
  EXPECT_EQ(srv_->count(CMD_PREPARE), before_ + 1);
}

TEST_P(ColDescServer, QueryAttributesBeforeExecution) {
  prepare_query();
  slength v = 0;
  // Has to come before the kind is checked: when the prepare was delayed, asking for the count is
  // what fetches the reply that sets dyn_fcode.
  EXPECT_EQ(zql_col_attr(st_, 0, RAZA_DESC_COUNT, nullptr, 0, nullptr, &v), 0) << first_text();
  // Only a query's columns have attributes; the statement kind comes from
  // the prepare reply.
  ASSERT_EQ(st_->diag.dyn_fcode, STMT_TYPE_SELECT);
  for (udint2 c = 1; c <= 4; c++) {
    const EngineCol &w = kEngineCols[c - 1];
    char text[32];
    sdint2 len = 0;
    ASSERT_EQ(zql_col_attr(st_, c, RAZA_DESC_TYPE_NAME, text, sizeof text, &len, nullptr), 0)
        << first_text();
    EXPECT_STREQ(text, w.type_name);
    ASSERT_EQ(zql_col_attr(st_, c, RAZA_DESC_TABLE_NAME, text, sizeof text, &len, nullptr), 0);
    EXPECT_STREQ(text, "item");
    ASSERT_EQ(zql_col_attr(st_, c, RAZA_DESC_LABEL, text, sizeof text, &len, nullptr), 0);
    EXPECT_STREQ(text, w.name);
    EXPECT_EQ(zql_col_attr(st_, c, RAZA_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &v), 0);
    EXPECT_EQ(v, w.type);
  }
  EXPECT_EQ(zql_col_attr(st_, 3, RAZA_DESC_PRECISION, nullptr, 0, nullptr, &v), 0);
  EXPECT_EQ(v, 18);
  // One past the last column is refused from what the client already holds; the count below shows
  // that it sends no new prepare.
  EXPECT_EQ(zql_col_attr(st_, 5, RAZA_DESC_NAME, nullptr, 0, nullptr, &v), -1);
  EXPECT_EQ(srv_->count(CMD_PREPARE), before_ + 1);
}

// Runs both server tests with an empty configuration, where zql_prepare goes to the server at
// once, and with the option that delays it.
INSTANTIATE_TEST_SUITE_P(Prepare, ColDescServer, ::testing::Values("", "PREPARE_OPTIMIZE = 1\n"));

}  // namespace
