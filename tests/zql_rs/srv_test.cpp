// Rows asked of the loopback test server: a result of N rows served from
// any row on, a reply at most P rows long, its total given or withheld
// until the last row; in row form and as packed batches. The column is
// bound as text, so the rows a fetch delivers are the rows the server sent
// for them.
#include <limits>

#include "tests/zql_rs/rs_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/stmt/zql_bind_col.h"

namespace {

using namespace rstest;

constexpr sdint8 kUnknown = std::numeric_limits<sdint8>::max();

struct Fetched {
  sdint8 first;
  sdint8 count;
  udint4 pkg;
};

class Srv : public Stmt {
 protected:
  zqltestsrv::server srv{zqltestsrv::config{}};
  sdint8 N = 12;      // rows of the result
  sdint8 P = 3;       // rows a reply carries at most
  bool tell = false;  // the total in every reply, else only once the last row went
  bool batches = false;
  sdint4 fail_rc = 0;  // non-zero: fetches are refused with it

  void SetUp() override {
    srv.cfg().error_text = "refused";
    srv.cfg().answer = [this](const zqltestsrv::request &r) { return answer(r); };
    ASSERT_TRUE(srv.start());
    zql_exch_hooks_reset();
    Stmt::SetUp();
    strcpy(con->svr_info[0].host, "127.0.0.1");
    con->svr_info[0].svr_port = srv.port();
    ASSERT_EQ(zqltestsrv::connect_only_login(con, 0), EC_ZQL_SUCCESS);
    zql_set_con_login(con);
    con->login.protocol_level = 15;
    st->rpl.exec_server = 0;
    st->attr.fetch_pkg_size = 256;
  }
  void TearDown() override {
    zql_free_stmt_inner(st, 0);
    st = nullptr;
    if (con->logged_in) zql_logout(con);
    zql_exch_hooks_reset();
    EXPECT_EQ(zql_free_con(con), 0);
    EXPECT_EQ(zql_free_env(env), 0);
  }

  std::vector<udbyte> answer(const zqltestsrv::request &r) {
    zqltestsrv::msg_writer w;
    if (r.cmd != CMD_FETCH) return zqltestsrv::build_plain_reply(r.cmd, 0, 0, "");
    if (fail_rc) return zqltestsrv::build_plain_reply(r.cmd, fail_rc, 0, "refused");
    sdint8 first = (sdint8)kx_le_get_u64(&r.bytes[RQL_FETCH_FIRST_ROW]);
    sdint8 want = (sdint8)kx_le_get_u64(&r.bytes[RQL_FETCH_NROWS]);
    if (first >= N) {
      w.b.resize(64 + 0);
      kx_le_put_u64(&w.b[20], (udint8)N);
      return w.done(r.cmd, -7036);
    }
    sdint8 n = std::min({want, P, N - first});
    Bytes body = batches ? packets(first, n, 2) : rows_block(15, first, n);
    w.raw(body.data(), body.size());
    kx_le_put_u64(&w.b[20], (udint8)(tell || first + n >= N ? N : kUnknown));
    w.at32(28, (udint4)n);
    return w.done(r.cmd, 0);
  }

  // Column 1 as VARCHAR bound as text (before the result opens): each row
  // a fetch delivers lands in seen.
  char text[8][16] = {};
  slength ind[8] = {};
  std::vector<std::string> seen;
  void bind_text() {
    ASSERT_EQ(zql_set_desc_count(st->desc.ird, 1), EC_ZQL_SUCCESS);
    zql_desc_ird_rec(st->desc.ird, 1)->col.type = dtype{DT_VARCHAR, 50, 0, nullptr};
    ASSERT_EQ(zql_bind_col_inner(st, 1, RAZA_C_CHAR, text, 16, ind, nullptr), 0);
  }
  sdint4 fetch(sdint2 orient, ulength *n_out = nullptr) {
    ulength n = 0;
    const sdint4 rc = zql_fetch_cursor(st, orient, 0, &n);
    for (ulength i = 0; i < n; i++) seen.emplace_back(text[i], (size_t)ind[i]);
    if (n_out) *n_out = n;
    return rc;
  }

  std::vector<Fetched> fetches() {
    std::vector<Fetched> f;
    for (const auto &r : srv.requests())
      if (r.cmd == CMD_FETCH)
        f.push_back({(sdint8)kx_le_get_u64(&r.bytes[RQL_FETCH_FIRST_ROW]),
                     (sdint8)kx_le_get_u64(&r.bytes[RQL_FETCH_NROWS]),
                     kx_le_get_u32(&r.bytes[RQL_FETCH_PKG_SIZE])});
    return f;
  }
};

std::vector<std::string> values(sdint8 from, sdint8 to) {
  std::vector<std::string> v;
  for (sdint8 i = from; i < to; i++) v.push_back(value_of(i));
  return v;
}

TEST_F(Srv, LastWithUnknownTotalAsksForTheTotalFirst) {
  bind_text();
  ASSERT_EQ(open(0, 1, kUnknown, 5, rows_block(15, 0, 5)), 0);
  array(5);
  P = 10;
  ASSERT_EQ(fetch(RAZA_FETCH_LAST), 0);
  auto f = fetches();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].first, kUnknown);  // one row at the largest row number
  EXPECT_EQ(f[0].count, 1);
  EXPECT_EQ(f[1].first, 7);  // then the last rowset, everything that remains
  EXPECT_EQ(f[1].count, 5);
  EXPECT_EQ(f[1].pkg, 256u);
  EXPECT_EQ(cur()->total_rows, 12);
  EXPECT_EQ(cur()->current, 8);
  EXPECT_EQ(cur()->rowset_rows, 5);
  EXPECT_EQ(seen, values(7, 12));
}

TEST_F(Srv, NextAsksFromTheFirstRowNotHeld) {
  bind_text();
  ASSERT_EQ(open(0, 1, kUnknown, 5, rows_block(15, 0, 5)), 0);
  array(5);
  ulength n = 0;
  EXPECT_EQ(fetch(RAZA_FETCH_NEXT, &n), 0);
  EXPECT_TRUE(fetches().empty());  // the execute reply's block holds them
  EXPECT_EQ(fetch(RAZA_FETCH_NEXT, &n), 0);
  EXPECT_EQ(fetch(RAZA_FETCH_NEXT, &n), 0);
  EXPECT_EQ(n, 2u);  // rows 10 and 11; row 12 is the total: no exchange
  EXPECT_EQ(fetch(RAZA_FETCH_NEXT, &n), 100);
  EXPECT_EQ(seen, values(0, 12));
  auto f = fetches();
  ASSERT_EQ(f.size(), 3u);
  const sdint8 firsts[] = {5, 8, 11};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(f[i].first, firsts[i]);
    EXPECT_EQ(f[i].count, kUnknown - firsts[i]);  // all that remains of an unknown total
  }
  EXPECT_EQ(cur()->current, -2);
}

TEST_F(Srv, KnownTotalAsksForTheRest) {
  tell = true;
  ASSERT_EQ(open(0, 1, N, 5, rows_block(15, 0, 5)), 0);
  EXPECT_EQ(held_value(5), value_of(5));
  auto f = fetches();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].first, 5);
  EXPECT_EQ(f[0].count, 7);
  // Held now: no further exchange; the total itself is past the result.
  EXPECT_EQ(held_value(7), value_of(7));
  EXPECT_EQ(held_value(12), "<none>");
  EXPECT_EQ(fetches().size(), 1u);
}

// The rowset is what the server sent: fewer rows than asked for, or none
// (no data, after the last row) once its rows ran out.
TEST_F(Srv, TheRowsetIsWhatTheServerSent) {
  bind_text();
  ulength processed = 99;
  st->desc.ird->hdr.rows_processed_ptr = &processed;
  struct Case {
    sdint8 rows;  // of the result; 4 came with the execute reply
    sdint4 rc;
    ulength got;
    sdint8 cur, rowset;
  } cases[] = {
      {6, 0, 2, 5, 2},
      {4, DSQL_NO_DATA, 0, -2, 0},
  };
  for (const Case &k : cases) {
    N = k.rows;
    P = 10;
    seen.clear();
    ASSERT_EQ(open(0, 1, kUnknown, 4, rows_block(15, 0, 4)), 0);
    array(4);
    ASSERT_EQ(fetch(RAZA_FETCH_NEXT), 0);
    ulength n = 99;
    EXPECT_EQ(fetch(RAZA_FETCH_NEXT, &n), k.rc) << k.rows;
    EXPECT_EQ(n, k.got) << k.rows;
    EXPECT_EQ(processed, k.got) << k.rows;
    EXPECT_EQ(cur()->current, k.cur) << k.rows;
    EXPECT_EQ(cur()->rowset_rows, k.rowset) << k.rows;
    EXPECT_EQ(seen, values(0, k.rows)) << k.rows;
  }
}

TEST_F(Srv, RefusedFetchIsRecorded) {
  bind_text();
  ASSERT_EQ(open(0, 1, kUnknown, 5, rows_block(15, 0, 5)), 0);
  array(5);
  fail_rc = -2106;
  ASSERT_EQ(fetch(RAZA_FETCH_NEXT), 0);
  EXPECT_EQ(fetch(RAZA_FETCH_NEXT), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{-2106});
  EXPECT_EQ(cur()->current, 6);  // the position stored before the rows were asked for
}

TEST_F(Srv, ClosingSendsOnlyWhileRowsArePending) {
  ASSERT_EQ(open(0, 1, 12, 5, rows_block(15, 0, 5)), 0);
  EXPECT_EQ(zql_close_cursor(st), 0);
  EXPECT_EQ(srv.count(CMD_CLOSE_STMT), 0u);
  EXPECT_EQ(st->st.cursor_open, 0);

  ASSERT_EQ(open(0, 1, kUnknown, 5, rows_block(15, 0, 5)), 0);
  EXPECT_EQ(zql_close_cursor(st), 0);
  EXPECT_EQ(srv.count(CMD_CLOSE_STMT), 1u);
  EXPECT_EQ(st->st.cursor_open, 0);
  EXPECT_EQ(cur()->held_rows, 0);
}

// ---- batches ----------------------------------------------------------------------

TEST_F(Srv, BatchesArriveAndEarlierRowsAreGone) {
  batches = true;
  N = 8;
  P = 4;
  Bytes first = packets(0, 4, 2);  // two packets
  ASSERT_EQ(open(2, 1, kUnknown, 4, first), 0);
  ASSERT_NE(cur()->bat.batch, nullptr);
  EXPECT_EQ(cur()->bat.received, 4);
  EXPECT_EQ(cur()->bat.rowid_col, -1);
  sdint8 avail = 0, idx = 0;
  ASSERT_EQ(zql_get_rs_bdta_by_row_pos(st, 2, 10, &avail, &idx), 0);
  EXPECT_EQ(idx, 2);
  EXPECT_EQ(avail, 2);
  EXPECT_EQ(batch_value(cur()->bat.batch, idx), 2);
  EXPECT_TRUE(fetches().empty());

  ASSERT_EQ(zql_get_rs_bdta_by_row_pos(st, 4, 1, &avail, &idx), 0);
  auto f = fetches();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].first, 4);
  EXPECT_EQ(f[0].count, kUnknown - 4);
  EXPECT_EQ(idx, 0);
  EXPECT_EQ(avail, 1);
  EXPECT_EQ(batch_value(cur()->bat.batch, idx), 4);
  EXPECT_EQ(cur()->total_rows, 8);
  EXPECT_EQ(cur()->bat.received, 8);

  ASSERT_EQ(zql_get_rs_bdta_by_row_pos(st, 7, 5, &avail, &idx), 0);
  EXPECT_EQ(avail, 1);
  EXPECT_EQ(batch_value(cur()->bat.batch, idx), 7);
  EXPECT_EQ(fetches().size(), 1u);  // held
  // Every row has arrived: row 1 is no longer held and cannot come again.
  EXPECT_EQ(zql_get_rs_bdta_by_row_pos(st, 1, 1, &avail, &idx), DSQL_NO_DATA);
  EXPECT_EQ(fetches().size(), 1u);
  EXPECT_TRUE(codes().empty());
}

TEST_F(Srv, BatchTotalIsAskedForWithOneRow) {
  batches = true;
  ASSERT_EQ(open(2, 1, kUnknown, 4, packets(0, 4, 4)), 0);
  sdint8 total = 0;
  ASSERT_EQ(zql_get_resultset_row_num(st, &total), 0);
  EXPECT_EQ(total, N);
  auto f = fetches();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].first, kUnknown);
  EXPECT_EQ(f[0].count, 1);
  // The held batch is still the first one.
  sdint8 avail = 0, idx = 0;
  ASSERT_EQ(zql_get_rs_bdta_by_row_pos(st, 3, 5, &avail, &idx), 0);
  EXPECT_EQ(batch_value(cur()->bat.batch, idx), 3);
}

using Packets = Stmt;

TEST_F(Packets, LengthsThatDoNotAddUpAreRefused) {
  Bytes good = packets(0, 4, 2);
  Bytes cut(good.begin(), good.end() - 1);
  Bytes extra = good;
  extra.push_back(0);
  ASSERT_EQ(open(2, 1, 10, 4, good), 0);
  struct Case {
    const char *name;
    Bytes data;
    sdint8 rows;
  } cases[] = {
      {"cut", cut, 4},
      {"extra_byte", extra, 4},
      {"rows_not_as_counted", good, 5},
      {"head_alone", Bytes(good.begin(), good.begin() + 10), 2},
  };
  for (const Case &c : cases) {
    zql_diag_clear(&st->diag);
    Exact e(c.data, c.data.size());
    EXPECT_EQ(zql_resp_rs_bdta_data(st, 10, c.rows, e.p.get(), e.n), -1) << c.name;
    EXPECT_EQ(codes(), std::vector<sdint4>{EC_ZQL_INVALID_COMM_MSG}) << c.name;
  }
}

}  // namespace
