// The replies that bring further rows and results: fetch replies in row and
// batch form, the more-result reply and the table-stamp reply. The replies
// are written here byte by byte from their layouts (offsets as literals),
// the server's return codes as tables, and every prefix of a valid reply
// arrives in a block of its own size, so that a read past it is reported.
#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "tests/support/msgbuf_fixture.h"
#include "tests/zql_rs/rs_fixture.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_resp_fetch.h"

namespace {

using namespace rstest;

constexpr sdint8 kUnknown = std::numeric_limits<sdint8>::max();
constexpr sdint4 kEnd = -7036;       // the server's end of a result
constexpr sdint4 kSvrError = -2106;  // any server error
constexpr sdint4 kNoMoreResults = 111;

void put16(Bytes &b, size_t off, udint2 v) { kx_le_put_u16(&b[off], v); }
void put32(Bytes &b, size_t off, udint4 v) { kx_le_put_u32(&b[off], v); }
void put64(Bytes &b, size_t off, udint8 v) { kx_le_put_u64(&b[off], v); }
void append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// The 64-byte head with the body length at 6 and the return code at 10,
// then the body. Made at its size at once, as err_body below: growing a
// vector by insert sends gcc 12 at -O3 into a wrong -Warray-bounds on the
// copy of the old bytes.
Bytes reply(sdint4 rc, const Bytes &body) {
  Bytes r(64 + body.size(), 0);
  put32(r, 6, (udint4)body.size());
  put32(r, 10, (udint4)rc);
  std::copy(body.begin(), body.end(), r.begin() + 64);
  return r;
}

// An error reply's body: three parts and the message text, each a u32
// length and its bytes.
Bytes err_body(const std::string &text) {
  Bytes b(16 + text.size(), 0);
  put32(b, 12, (udint4)text.size());
  std::copy(text.begin(), text.end(), b.begin() + 16);
  return b;
}

// A fetch reply: the total at 20, the rows at 28, the row data as the body.
Bytes fetch_reply(sdint4 rc, sdint8 total, udint4 rows, const Bytes &data) {
  Bytes r = reply(rc, rc < 0 && rc != kEnd ? err_body("refused") : data);
  put64(r, 20, (udint8)total);
  put32(r, 28, rows);
  return r;
}

// One VARCHAR column description: type, precision, scale, nullable, a
// word, flags, attribute, mode, four name lengths, then the name.
Bytes column(const std::string &name) {
  Bytes d(32, 0);
  put32(d, 0, 1);  // VARCHAR
  put32(d, 4, 30);
  put16(d, 12, 1);
  put16(d, 24, (udint2)name.size());
  d.insert(d.end(), name.begin(), name.end());
  return d;
}

// A more-result reply: the server statement kind at 20, the columns at 22,
// the total at 24, the updatable byte at 34, the rows at 35, the result
// mode at 43; the body is the descriptions and the rows.
struct More {
  sdint4 rc = 0;
  udint2 kind = 1;
  udint2 ncols = 1;
  sdint8 total = 2;
  udbyte updatable = 1;
  udint4 rows = 2;
  udint4 print_len = 0;
  udint2 out_flag = 0;
  Bytes body;
};
Bytes more_reply(const More &m) {
  Bytes r = reply(m.rc, m.rc < 0 ? err_body("refused") : m.body);
  put16(r, 20, m.kind);
  put16(r, 22, m.ncols);
  put64(r, 24, (udint8)m.total);
  put16(r, 32, m.out_flag);
  r[34] = m.updatable;
  put32(r, 35, m.rows);
  put32(r, 39, m.print_len);
  r[43] = 0;  // row buffer
  return r;
}
// A result of one column named "c" and rows first .. first + n - 1.
More result(sdint8 first, udint4 n) {
  More m;
  m.total = first + n;
  m.rows = n;
  m.body = column("c");
  append(m.body, rows_block(15, first, n));
  return m;
}

// A table-stamp reply: the count at 20, the stamps from 64.
Bytes stamps_reply(sdint4 rc, udint2 count, const std::vector<sdint8> &stamps) {
  Bytes body;
  for (sdint8 s : stamps) {
    body.resize(body.size() + 8);
    put64(body, body.size() - 8, (udint8)s);
  }
  Bytes r = reply(rc, body);
  put16(r, 20, count);
  return r;
}

class Replies : public Stmt {
 protected:
  testsupport::MsgBuf mb;
  std::unique_ptr<Exact> bytes;

  // The first n bytes of r as the reply that arrived.
  msgbuf *arrived(const Bytes &r, size_t n = SIZE_MAX) {
    bytes.reset(new Exact(r, std::min(n, r.size())));
    mb->reply = bytes->p.get();
    mb->reply_len = bytes->n;
    mb->reply_lent = 1;  // the test owns the bytes
    mb->server = 0;
    return mb.get();
  }
  std::string text(int n) {
    diag_rec *r = zql_get_diag_nth_rec(&st->diag, n);
    return r && r->msg ? std::string(r->msg, (size_t)r->msg_len) : std::string();
  }
  // The held rows of the row buffer, read through the index.
  std::vector<std::string> held() {
    std::vector<std::string> v;
    for (sdint8 i = 0; i < cur()->held_rows; i++) v.push_back(held_value(cur()->held_first + i));
    return v;
  }
  std::vector<sdint4> batch() {
    std::vector<sdint4> v;
    const bdta3 *b = cur()->bat.batch;
    for (sdint8 i = 0; b && i < (sdint8)b->n_rows; i++) v.push_back(batch_value(b, i));
    return v;
  }
};

std::vector<std::string> values(sdint8 from, sdint8 to) {
  std::vector<std::string> v;
  for (sdint8 i = from; i < to; i++) v.push_back(value_of(i));
  return v;
}
std::vector<sdint4> ints(sdint4 from, sdint4 to) {
  std::vector<sdint4> v;
  for (sdint4 i = from; i < to; i++) v.push_back(i);
  return v;
}

// ---- row form --------------------------------------------------------------------------

struct RowCase {
  const char *name;
  sdint4 rc;
  sdint8 total;
  udint4 rows;  // rows the head counts; the body always holds rows 2, 3, 4
  sdint4 result;
  std::vector<sdint4> codes;
  bool stored;
};

TEST_F(Replies, RowFormByReturnCode) {
  const RowCase cases[] = {
      {"rows", 0, 9, 3, 0, {}, true},
      {"warning_102_recorded", 102, 9, 3, 0, {102}, true},
      {"row_warnings_not_recorded", 121, kUnknown, 3, 0, {}, true},
      {"not_a_warning", 100, 9, 3, 0, {}, true},
      {"end_total_0", kEnd, 0, 0, DSQL_NO_DATA, {}, false},
      {"end_total_9", kEnd, 9, 0, DSQL_NO_DATA, {}, false},
      {"server_error", kSvrError, 9, 3, -1, {kSvrError}, false},
      {"more_rows_than_the_block", 0, 9, 4, -1, {EC_ZQL_INVALID_COMM_MSG}, false},
  };
  for (const RowCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(open(0, 1, kUnknown, 2, rows_block(15, 0, 2)), 0);
    zql_diag_clear(&st->diag);
    sdint8 rows = -5;
    msgbuf *b = arrived(fetch_reply(c.rc, c.total, c.rows, rows_block(15, 2, 3)));
    EXPECT_EQ(zql_resp_fetch(st, 2, b, &rows), c.result);
    EXPECT_EQ(codes(), c.codes);
    if (c.stored) {
      EXPECT_EQ(rows, 3);
      EXPECT_EQ(cur()->total_rows, c.total);
      EXPECT_EQ(cur()->held_first, 2);
      EXPECT_EQ(held(), values(2, 5));
    } else {
      EXPECT_EQ(rows, 0);
      if (c.rc == kEnd) {
        EXPECT_EQ(cur()->total_rows, c.total);
        EXPECT_EQ(cur()->held_rows, 2);  // the held block stays
      }
    }
    if (c.rc == kSvrError) {
      EXPECT_NE(text(1).find("refused"), std::string::npos);
    }
  }
}

TEST_F(Replies, FetchWithoutCursorIsRefused) {
  sdint8 rows = 0;
  EXPECT_EQ(zql_resp_fetch(st, 0, arrived(fetch_reply(0, 3, 3, rows_block(15, 0, 3))), &rows), -1);
  EXPECT_EQ(zql_resp_fetch_bdta(st, arrived(fetch_reply(0, 3, 3, packets(0, 3, 3)))), -1);
  EXPECT_EQ(codes(),
            (std::vector<sdint4>{EC_ZQL_INVALID_CURSOR_STATUS, EC_ZQL_INVALID_CURSOR_STATUS}));
}

// ---- batch form ------------------------------------------------------------------------

struct BatchCase {
  const char *name;
  sdint4 rc;
  udint4 rows;  // rows the head counts; the packets hold rows 4 .. 7
  sdint4 result;
  std::vector<sdint4> codes;
  bool stored;
};

TEST_F(Replies, BatchFormByReturnCode) {
  const BatchCase cases[] = {
      {"rows", 0, 4, 0, {}, true},
      {"rows_126", 126, 4, 0, {}, true},
      {"rows_100", 100, 4, 0, {}, true},
      {"row_warnings_121_fail", 121, 4, -1, {121}, false},
      {"warning_102_fails", 102, 4, -1, {102}, false},
      {"end", kEnd, 0, DSQL_NO_DATA, {}, false},
      {"server_error", kSvrError, 4, -1, {kSvrError}, false},
      {"rows_not_as_counted", 0, 5, -1, {EC_ZQL_INVALID_COMM_MSG}, false},
  };
  for (const BatchCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(open(2, 1, kUnknown, 4, packets(0, 4, 2)), 0);
    cur()->bat.last_rows = 4;
    zql_diag_clear(&st->diag);
    msgbuf *b = arrived(fetch_reply(c.rc, 8, c.rows, packets(4, 4, 3)));
    EXPECT_EQ(zql_resp_fetch_bdta(st, b), c.result);
    EXPECT_EQ(codes(), c.codes);
    if (c.stored) {
      EXPECT_EQ(batch(), ints(4, 8));
      EXPECT_EQ(cur()->bat.svr_total, 8);
      EXPECT_EQ(cur()->bat.last_rows, 4);
    } else if (c.rc == kEnd) {
      EXPECT_EQ(batch(), ints(0, 4));  // the held batch stays
      EXPECT_EQ(cur()->bat.svr_total, 8);
      EXPECT_EQ(cur()->bat.last_rows, 0);
    } else if (c.result == -1 && c.rc != 0) {
      EXPECT_EQ(batch(), ints(0, 4));
    }
  }
}

TEST_F(Replies, RawPacketsAreCopiedIntoThePackBuffer) {
  ASSERT_EQ(open(1, 1, kUnknown, 0, Bytes()), 0);
  for (udint4 len : {3000u, 100u, 0u}) {
    SCOPED_TRACE(len);
    Bytes raw(len);
    for (udint4 i = 0; i < len; i++) raw[i] = (udbyte)(i * 7);
    udint4 cap_before = cur()->bat.pack_cap;
    EXPECT_EQ(zql_resp_fetch_bdta(st, arrived(fetch_reply(126, 40, 7, raw))), 0);
    const bdta_rs &b = cur()->bat;
    EXPECT_EQ(b.pack_used, len);
    EXPECT_EQ(Bytes(b.pack_buf, b.pack_buf + b.pack_used), raw);
    EXPECT_EQ(b.pack_cap, cap_before < len ? len + 1024 : cap_before);
    EXPECT_EQ(b.svr_total, 40);
    EXPECT_EQ(b.last_rows, 7);
  }
  EXPECT_TRUE(codes().empty());
}

// ---- more result -----------------------------------------------------------------------

class MoreResult : public Replies {
 protected:
  // A procedure's execution whose first result is open: rows 0 and 1.
  void SetUp() override {
    Replies::SetUp();
    st->diag.dyn_fcode = 28;
    st->rpl.exec_server = 1;
    st->st.no_more_results = 0;
    ASSERT_EQ(zql_resp_more_result(st, arrived(more_reply(result(0, 2)))), 0);
    ASSERT_EQ(held(), values(0, 2));
    zql_diag_clear(&st->diag);
  }
  // The previous result is gone; rs_capable is then the reply's.
  void expect_released() {
    EXPECT_EQ(st->st.cursor_open, 0);
    EXPECT_EQ(zql_get_desc_count(st->desc.ird), 0);
    ASSERT_NE(cur(), nullptr);
    EXPECT_EQ(cur()->valid, 0);
    EXPECT_EQ(cur()->held_rows, 0);
  }
};

TEST_F(MoreResult, NextResultOpensItsCursor) {
  EXPECT_EQ(st->st.cursor_open, 1);
  EXPECT_EQ(st->st.rs_capable, 1);
  EXPECT_EQ(zql_get_desc_count(st->desc.ird), 1);
  EXPECT_EQ(st->rpl.rs_fcode, 1);
  EXPECT_EQ(st->diag.dyn_fcode, 28);  // the execution's stays
  EXPECT_EQ(cur()->total_rows, 2);

  More m = result(0, 3);
  m.rc = 102;
  m.updatable = 0;
  EXPECT_EQ(zql_resp_more_result(st, arrived(more_reply(m))), 0);
  EXPECT_EQ(codes(), std::vector<sdint4>{102});
  EXPECT_EQ(held(), values(0, 3));
  EXPECT_EQ(st->diag.row_count, 3);
  EXPECT_EQ(st->st.rs_capable, 0);
  EXPECT_EQ(st->st.cursor_open, 1);
}

TEST_F(MoreResult, FunctionCodeOfAFreshStatementIsTaken) {
  st->diag.dyn_fcode = 0;
  More m = result(0, 1);
  m.kind = 28;
  EXPECT_EQ(zql_resp_more_result(st, arrived(more_reply(m))), 0);
  EXPECT_EQ(st->diag.dyn_fcode, 28);
  EXPECT_EQ(st->rpl.rs_fcode, 28);
}

TEST_F(MoreResult, NoMoreResultKeepsTheServerOnlyForStreamOutput) {
  for (udbyte stream : {0, 1}) {
    SCOPED_TRACE((int)stream);
    ASSERT_EQ(zql_resp_more_result(st, arrived(more_reply(result(0, 2)))), 0);
    st->rpl.exec_server = 1;
    st->exec.stream_out = stream;
    st->st.no_more_results = 0;
    More m;
    m.rc = kNoMoreResults;
    EXPECT_EQ(zql_resp_more_result(st, arrived(more_reply(m))), DSQL_NO_DATA);
    EXPECT_EQ(st->st.no_more_results, 1);
    EXPECT_EQ(st->rpl.exec_server, stream ? 1 : -1);
    expect_released();
    EXPECT_EQ(st->st.rs_capable, 0);
    EXPECT_TRUE(codes().empty());
  }
}

TEST_F(MoreResult, ResultsWithoutRows) {
  struct Case {
    const char *name;
    udint2 kind;
    udint2 ncols;
  } cases[] = {
      {"call_without_columns", 28, 0},
      {"query_without_columns", 1, 0},
      {"dml_with_a_column_count", 3, 1},  // its body is never read
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    More m;
    m.kind = c.kind;
    m.ncols = c.ncols;
    m.total = 17;
    m.body = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(zql_resp_more_result(st, arrived(more_reply(m))), 0);
    expect_released();
    EXPECT_EQ(st->diag.row_count, 17);
    EXPECT_EQ(st->st.rs_capable, 1);  // the reply's byte
  }
  EXPECT_TRUE(codes().empty());
}

TEST_F(MoreResult, CallWithoutColumnsOpensNoCursor) {
  zql_destroy_cursor(&st->st.cursor);
  st->st.cursor_open = 0;
  More m;
  m.kind = 28;
  m.ncols = 0;
  EXPECT_EQ(zql_resp_more_result(st, arrived(more_reply(m))), 0);
  EXPECT_EQ(st->st.cursor, nullptr);
  EXPECT_EQ(st->st.cursor_open, 0);
}

TEST_F(MoreResult, RefusalsReleaseThePreviousResult) {
  struct Case {
    const char *name;
    More m;
    sdint4 code;
  } cases[] = {
      {"server_error",
       [] {
         More m;
         m.rc = kSvrError;
         return m;
       }(),
       kSvrError},
      {"print_text",
       [] {
         More m = result(0, 2);
         m.print_len = 4;
         return m;
       }(),
       EC_ZQL_INVALID_COMM_MSG},
      {"output_values",
       [] {
         More m = result(0, 2);
         m.out_flag = 1;
         return m;
       }(),
       EC_ZQL_INVALID_COMM_MSG},
      {"rows_past_the_body",
       [] {
         More m = result(0, 2);
         m.rows = 3;
         return m;
       }(),
       EC_ZQL_INVALID_COMM_MSG},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(zql_resp_more_result(st, arrived(more_reply(result(0, 2)))), 0);
    zql_diag_clear(&st->diag);
    EXPECT_EQ(zql_resp_more_result(st, arrived(more_reply(c.m))), -1);
    EXPECT_EQ(codes(), std::vector<sdint4>{c.code});
    if (c.code == EC_ZQL_INVALID_COMM_MSG && c.m.rows == 2) {
      expect_released();
      EXPECT_EQ(st->st.rs_capable, 0);
    } else if (c.code == kSvrError) {
      expect_released();
      EXPECT_EQ(st->st.rs_capable, 0);
      EXPECT_NE(text(1).find("refused"), std::string::npos);
    }
  }
}

// ---- table stamps ----------------------------------------------------------------------

TEST_F(Replies, TableStamps) {
  struct Case {
    const char *name;
    Bytes reply;
    udint4 cap;
    sdint4 result;
    std::vector<sdint8> stamps;  // as copied; the rest keeps its marks
  } cases[] = {
      {"none", stamps_reply(0, 0, {}), 4, EC_ZQL_SUCCESS, {}},
      {"three", stamps_reply(0, 3, {5, -1, kUnknown}), 4, EC_ZQL_SUCCESS, {5, -1, kUnknown}},
      {"exactly_the_capacity", stamps_reply(0, 2, {7, 8}), 2, EC_ZQL_SUCCESS, {7, 8}},
      {"server_error", reply(kSvrError, err_body("refused")), 4, kSvrError, {}},
      {"more_than_the_capacity", stamps_reply(0, 3, {1, 2, 3}), 2, EC_ZQL_INVALID_COMM_MSG, {}},
      {"more_than_the_body", stamps_reply(0, 3, {1, 2}), 4, EC_ZQL_INVALID_COMM_MSG, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sdint8 out[4] = {-9, -9, -9, -9};
    udint2 n = 77;
    EXPECT_EQ(zql_resp_table_ts(arrived(c.reply), &n, out, c.cap), c.result);
    EXPECT_EQ(n, c.stamps.size());
    for (size_t i = 0; i < 4; i++) EXPECT_EQ(out[i], i < c.stamps.size() ? c.stamps[i] : -9) << i;
  }
  EXPECT_TRUE(codes().empty());  // nothing is recorded
}

// ---- every prefix ------------------------------------------------------------------------

TEST_F(Replies, EveryPrefixOfAValidReplyIsRefused) {
  struct Case {
    const char *name;
    udbyte mode;  // of the open result
    Bytes reply;
    std::function<sdint4(msgbuf *)> parse;
  };
  auto fetch = [this](msgbuf *b) {
    sdint8 rows = 0;
    return zql_resp_fetch(st, 2, b, &rows);
  };
  auto fetch_bdta = [this](msgbuf *b) { return zql_resp_fetch_bdta(st, b); };
  auto more = [this](msgbuf *b) { return zql_resp_more_result(st, b); };
  const Case cases[] = {
      {"rows", 0, fetch_reply(0, 9, 3, rows_block(15, 2, 3)), fetch},
      {"rows_end", 0, fetch_reply(kEnd, 9, 0, {}), fetch},
      {"rows_error", 0, fetch_reply(kSvrError, 9, 0, {}), fetch},
      {"batches", 2, fetch_reply(126, 8, 4, packets(4, 4, 3)), fetch_bdta},
      {"raw_packets", 1, fetch_reply(0, 8, 4, Bytes(100, 0x5A)), fetch_bdta},
      {"more_result", 0, more_reply(result(0, 3)), more},
  };
  for (const Case &c : cases) {
    for (size_t n = 0; n < c.reply.size(); n++) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(n) + " bytes");
      ASSERT_EQ(open(c.mode, 1, kUnknown, 0, Bytes()), 0);
      zql_diag_clear(&st->diag);
      EXPECT_EQ(c.parse(arrived(c.reply, n)), -1);
      EXPECT_EQ(codes(), std::vector<sdint4>{EC_ZQL_INVALID_COMM_MSG});
      EXPECT_EQ(cur()->held_rows, 0);
      EXPECT_EQ(cur()->bat.batch, nullptr);
      EXPECT_EQ(cur()->bat.pack_used, 0u);
      if (::testing::Test::HasFailure()) return;
    }
  }
  const Bytes ts = stamps_reply(0, 2, {1, 2});
  for (size_t n = 0; n < ts.size(); n++) {
    sdint8 out[2] = {-9, -9};
    udint2 count = 5;
    EXPECT_EQ(zql_resp_table_ts(arrived(ts, n), &count, out, 2), EC_ZQL_INVALID_COMM_MSG) << n;
    EXPECT_EQ(count, 0) << n;
    EXPECT_EQ(out[0], -9) << n;
  }
}

}  // namespace
