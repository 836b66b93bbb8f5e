// The fast-loader, XA, link, subscription-log, table-stamp, LOB-release and
// RIO families end to end: each exported call against the test server in
// engine mode, the request as the server received it and the reply as the
// call handed it back.
#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "tests/support/engine_session.h"
#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/engine_fldr.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_resp.h"
#include "zql/src/net/zql_resp_fetch.h"
#include "zql/src/net/zql_resp_fldr.h"
#include "zql/src/stmt/zql_fldr_req.h"
#include "zql/src/stmt/zql_req.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using Bytes = std::vector<udbyte>;
namespace ts = zqltestsrv;

udbyte *U(const char *s) { return (udbyte *)s; }

// A batch of rows of (INT, VARCHAR(20), DOUBLE) in the test server's row
// form, rows [from, from + n).
std::string row_name(udint4 i) { return "row" + std::to_string(i * 7919u % 100000u); }
double row_value(udint4 i) { return i * 0.25 - 1000.0; }
Bytes batch(udint4 from, udint4 n) {
  Bytes b;
  for (udint4 i = from; i < from + n; i++) {
    udbyte w[8];
    b.push_back(0);
    kx_le_put_u64(w, (udint8)(sdint8)i);
    b.insert(b.end(), w, w + 8);
    const std::string s = row_name(i);
    b.push_back(0);
    kx_le_put_u16(w, (udint2)s.size());
    b.insert(b.end(), w, w + 2);
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    const double d = row_value(i);
    memcpy(w, &d, 8);
    b.insert(b.end(), w, w + 8);
  }
  return b;
}

// FNV-1a over a row's values, summed over rows (order-free).
udint8 row_sum(sdint8 id, const std::string &name, double v) {
  udint8 h = 1469598103934665603ull;
  auto mix = [&](const void *p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ ((const udbyte *)p)[i]) * 1099511628211ull;
  };
  mix(&id, 8);
  mix(name.data(), name.size());
  mix(&v, 8);
  return h;
}

class Fldr : public testsupport::EngineSession {
 protected:
  Fldr() : EngineSession("fldr.db") {}
  void run(const std::string &sql) {
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << sql << ": " << first(st_);
    zql_close_cursor(st_);
  }
  sdint8 scalar(const std::string &sql) {
    zql_close_cursor(st_);
    EXPECT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << sql << ": " << first(st_);
    sdint8 v = -1;
    slength ind = 0;
    EXPECT_EQ(zql_bind_col(st_, 1, RAZA_C_SBIGINT, &v, 8, &ind), 0);
    ulength n = 0;
    EXPECT_EQ(zql_fetch(st_, &n), 0) << first(st_);
    zql_unbind_columns(st_);
    zql_close_cursor(st_);
    return v;
  }
  static sdint4 code(void *h, sdint2 type = DSQL_HANDLE_DBC) {
    sdint4 c = 0;
    sdbyte msg[512];
    sdint2 len = 0;
    return zql_get_diag_rec(type, h, 1, &c, msg, sizeof msg, &len) == 0 ? c : 0;
  }
  // The last request of cmd the server received.
  ts::request last(udint2 cmd) {
    ts::request out;
    for (auto &r : srv_->requests())
      if (r.cmd == cmd) out = r;
    return out;
  }
  size_t count(udint2 cmd) {
    size_t n = 0;
    for (auto &r : srv_->requests()) n += r.cmd == cmd;
    return n;
  }
  static Bytes body(const ts::request &r) { return Bytes(r.bytes.begin() + 64, r.bytes.end()); }
  static udint4 u32(const Bytes &m, size_t o) { return kx_le_get_u32(&m[o]); }
  static udint2 u16(const Bytes &m, size_t o) { return kx_le_get_u16(&m[o]); }
};

// 100,000 rows in batches of 1,000: the table describes itself, the rows
// land in the table, the end of the batches commits, and the end of the
// load counts them; read back, count and checksum equal what was sent.
TEST_F(Fldr, HundredThousandRowsEndInTheTable) {
  serve();
  run("CREATE TABLE t(id INT, name VARCHAR(20), v DOUBLE)");

  udint2 c1 = 0, c2 = 9, c3 = 9;
  udbyte info[512], b1 = 9, b2 = 9, b3 = 9;
  udint4 n = 0;
  sdint2 word = 9;
  ASSERT_EQ(zql_fldr_get_table_info(con_, 1, U("main"), U("t"), &c1, 2, &c2, &c3, info, sizeof info,
                                    &n, &b1, &b2, &b3, &word),
            0)
      << first(con_, DSQL_HANDLE_DBC);
  EXPECT_EQ(c1, 3);
  EXPECT_EQ(c2, 0);
  EXPECT_EQ(c3, 0);
  EXPECT_EQ(b1, 0);
  EXPECT_EQ(word, 0);
  // id, name, v: name and 8 bytes each, the last of them the row form.
  ASSERT_EQ(n, 3u * 10 + 2 + 4 + 1);
  EXPECT_EQ(Bytes(info, info + 4), (Bytes{2, 0, 'i', 'd'}));
  EXPECT_EQ(info[2 + 2 + 7], ts::kFldrInt);
  EXPECT_EQ(info[12 + 2 + 4 + 7], ts::kFldrText);
  EXPECT_EQ(info[n - 1], ts::kFldrReal);
  const Bytes rq53 = last(CMD_FLDR_GET_TABLE_INFO).bytes;
  EXPECT_EQ(Bytes(rq53.begin() + 64, rq53.end()),
            (Bytes{4, 0, 'm', 'a', 'i', 'n', 1, 0, 't', 1, 2}));

  zql_fldr_settings set = {};
  ASSERT_EQ(zql_fldr_set2(con_, U("main"), U("t"), &set, U(""), 0, nullptr, nullptr, nullptr), 0)
      << first(con_, DSQL_HANDLE_DBC);
  constexpr udint4 kRows = 100000, kBatch = 1000;
  udint8 want = 0;
  for (udint4 i = 0; i < kRows; i++) want += row_sum(i, row_name(i), row_value(i));
  for (udint4 at = 0; at < kRows; at += kBatch) {
    Bytes b = batch(at, kBatch);
    ASSERT_EQ(zql_fldr_insert(con_, (sdint4)kBatch, b.data(), (udint4)b.size()), 0)
        << at << ": " << first(con_, DSQL_HANDLE_DBC);
  }
  EXPECT_EQ(count(CMD_FLDR_SEND_ROWS), kRows / kBatch);
  const size_t commits = count(CMD_COMMIT);
  ASSERT_EQ(zql_fldr_insert(con_, -1, nullptr, 0), 0) << first(con_, DSQL_HANDLE_DBC);
  EXPECT_EQ(count(CMD_COMMIT), commits + 1) << "batch -1 without rows is a commit";
  EXPECT_EQ(count(CMD_FLDR_SEND_ROWS), kRows / kBatch);

  sdint4 loaded = 0;
  ASSERT_EQ(zql_fldr_clear(con_, 0, &loaded, info, sizeof info, &n), 0);
  EXPECT_EQ(loaded, (sdint4)kRows);
  EXPECT_EQ(n, 0u);

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM t"), (sdint8)kRows);
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"SELECT id, name, v FROM t"), 0) << first(st_);
  sdint8 id = 0;
  char name[32];
  double v = 0;
  slength i1 = 0, i2 = 0, i3 = 0;
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_SBIGINT, &id, 8, &i1), 0);
  ASSERT_EQ(zql_bind_col(st_, 2, RAZA_C_CHAR, name, sizeof name, &i2), 0);
  ASSERT_EQ(zql_bind_col(st_, 3, RAZA_C_DOUBLE, &v, 8, &i3), 0);
  udint8 got = 0;
  udint4 rows = 0;
  ulength fetched = 0;
  while (zql_fetch(st_, &fetched) == 0) {
    got += row_sum(id, std::string(name, (size_t)i2), v);
    rows++;
  }
  EXPECT_EQ(rows, kRows);
  EXPECT_EQ(got, want);
}

// A batch whose rows run past its bytes is refused and records the
// server's text; a batch without a load set is refused as well.
TEST_F(Fldr, MalformedBatchAndBatchWithoutLoadAreRefused) {
  serve();
  run("CREATE TABLE t(id INT, name VARCHAR(20), v DOUBLE)");
  Bytes b = batch(0, 2);
  EXPECT_EQ(zql_fldr_insert(con_, 2, b.data(), (udint4)b.size()), -1);
  EXPECT_NE(first(con_, DSQL_HANDLE_DBC).find("no load is set"), std::string::npos);
  zql_fldr_settings set = {};
  ASSERT_EQ(zql_fldr_set2(con_, U("main"), U("t"), &set, U(""), 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(zql_fldr_insert(con_, 3, b.data(), (udint4)b.size()), -1);
  EXPECT_NE(first(con_, DSQL_HANDLE_DBC).find("runs past its end"), std::string::npos);
  EXPECT_EQ(zql_fldr_get_col_info(con_, U("main"), U("nosuch"), nullptr, 0, nullptr), -1);
  EXPECT_EQ(code(con_), ts::kEngineErrBase);
}

// The other fast-loader requests at their offsets and their replies.
TEST_F(Fldr, FastLoaderRequestsAndReplies) {
  serve();
  run("CREATE TABLE t(id INT, name VARCHAR(20), v DOUBLE)");
  run("CREATE INDEX t_id ON t(id)");
  udbyte info[512];
  udint4 n = 0;

  sdint4 value = 0;
  ASSERT_EQ(zql_fldr_get_index_info(con_, U("main"), U("t"), 1, 2, 0x01020304, &value, info,
                                    sizeof info, &n),
            0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(Bytes(info, info + n), (Bytes{4, 0, 't', '_', 'i', 'd'}));
  EXPECT_EQ(body(last(CMD_FLDR_GET_INDEX_INFO)),
            (Bytes{4, 0, 'm', 'a', 'i', 'n', 1, 0, 't', 1, 2, 4, 3, 2, 1}));

  // s2c_mode 0: copied byte for byte.
  ASSERT_EQ(zql_fldr_get_col_info(con_, U("main"), U("t"), info, sizeof info, &n), 0);
  ASSERT_GE(n, 10u);
  EXPECT_EQ(Bytes(info, info + 10), (Bytes{0, 4, 0, 'm', 'a', 'i', 'n', 1, 0, 't'}));

  const udbyte block[] = {7, 0, 4, 0, 'm', 'a', 'i', 'n', 1, 0, 't'};
  ASSERT_EQ(zql_fldr_get_col_fun_info(con_, (udbyte *)block, sizeof block, info, sizeof info, &n),
            0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(body(last(CMD_FLDR_GET_COL_DEFAULT)), Bytes(block, block + sizeof block));

  // An empty body: only the reply's 16-bit value.
  ASSERT_EQ(zql_fldr_get_mpp_info(con_, 5, U("main"), U("t"), 8, 9, info, sizeof info, &n), 0);
  EXPECT_EQ(Bytes(info, info + n), (Bytes{1, 0}));
  const ts::request mpp = last(CMD_FLDR_GET_TABLE_MPP_INFO);
  EXPECT_EQ(mpp.bytes[20], 8);
  EXPECT_EQ(mpp.bytes[21], 9);
  EXPECT_EQ(body(mpp).back(), 5);

  // Setting 6 carries the byte setting B sign-extended into bits 8 and
  // up; without the count block the body ends after bytes A and C.
  zql_fldr_settings set = {};
  for (int i = 0; i < 10; i++) set.s[i] = (udint4)(i + 1);
  set.w1 = 0x1111;
  set.w2 = 0x2222;
  set.a = 0xA;
  set.b = 0xFF;
  set.c = 0xC;
  ASSERT_EQ(zql_fldr_set2(con_, U("main"), U("t"), &set, U("x"), 0, nullptr, nullptr, nullptr), 0);
  Bytes m = last(CMD_FLDR_SET2).bytes;
  EXPECT_EQ(u32(m, 36), 5u);
  EXPECT_EQ(u32(m, 40), 0xFFFFFF06u);
  EXPECT_EQ(u16(m, 60), 0x1111);
  EXPECT_EQ(u16(m, 62), 0x2222);
  EXPECT_EQ(Bytes(m.begin() + 64, m.end()),
            (Bytes{4, 0, 'm', 'a', 'i', 'n', 1, 0, 't', 1, 0, 'x', 0xA, 0xC}));
  // With the count block: the map, the block and the length-prefixed block.
  const udbyte map[6] = {1, 2, 3, 4, 5, 6};
  udbyte counts[4 + 9] = {1, 0, 0, 0};
  udbyte lenblock[6] = {6, 0, 0, 0, 0xEE, 0xEE};
  ASSERT_EQ(
      zql_fldr_set2(con_, U("main"), U("t"), &set, U("x"), 1, (udbyte *)map, counts, lenblock), 0);
  m = last(CMD_FLDR_SET2).bytes;
  EXPECT_EQ(m.size(), 64u + 14 + 2 + 6 + 13 + 6);
  EXPECT_EQ(u16(m, 64 + 14), 1);

  // Command 118: setting 6 alone at 40, the two names only.
  ASSERT_EQ(zql_fldr_set_huge_sub(con_, U("main"), U("t"), &set), 0);
  m = last(CMD_FLDR_SET_HUGE_SUB).bytes;
  EXPECT_EQ(u32(m, 40), 6u);
  EXPECT_EQ(u32(m, 56), 10u);
  EXPECT_EQ(Bytes(m.begin() + 64, m.end()), (Bytes{4, 0, 'm', 'a', 'i', 'n', 1, 0, 't'}));

  ASSERT_EQ(zql_fldr_fresh_identity(con_, U("main"), U("t"), 0x0102030405060708ull), 0);
  EXPECT_EQ(body(last(CMD_FLDR_REFRESH_IDENTITY)),
            (Bytes{4, 0, 'm', 'a', 'i', 'n', 1, 0, 't', 8, 7, 6, 5, 4, 3, 2, 1}));

  ASSERT_EQ(zql_fldr_nset(con_, 0x0304, (dpointer) "blk", 3), 0);
  ASSERT_EQ(zql_fldr_nset_huge_sub(con_, 0x0506, (dpointer) "sub", 3), 0);
  EXPECT_EQ(u16(last(CMD_FLDR_SET_BLOCK).bytes, 20), 0x0304);
  EXPECT_EQ(body(last(CMD_FLDR_SET_BLOCK)), (Bytes{'b', 'l', 'k'}));
  EXPECT_EQ(u16(last(CMD_FLDR_SET_HUGE_SUB_BLOCK).bytes, 20), 0x0506);

  // LOB data: names u32-counted as they are; the head's length 100 plus
  // 1,000 bytes stays in command 62.
  udbyte head[29] = {2};
  kx_le_put_u64(head + 1, ~0ull);
  kx_le_put_u32(head + 9, 100);
  const std::string data(1000, 'd');
  udbyte out[29] = {};
  udint4 hl = 0;
  ASSERT_EQ(zql_fldr_put_lob(con_, U("main"), U("t"), 3, head, 1, (dpointer)data.data(),
                             (udint4)data.size(), out, &hl),
            0)
      << first(con_, DSQL_HANDLE_DBC);
  EXPECT_EQ(hl, 21u);
  EXPECT_EQ(kx_le_get_u32(out + 9), 1100u);
  const Bytes lob = body(last(CMD_FLDR_LOB_PUT));
  ASSERT_EQ(lob.size(), 4u + 4 + 4 + 1 + 2 + 21 + 1 + 4 + 1000);
  EXPECT_EQ(Bytes(lob.begin(), lob.begin() + 13),
            (Bytes{4, 0, 0, 0, 'm', 'a', 'i', 'n', 1, 0, 0, 0, 't'}));
  EXPECT_EQ(count(CMD_FLDR_LOB_PUT2), 0u);

  ASSERT_EQ(zql_fldr_interval(con_, 1, 2, 3, (dpointer) "iv", 2, info, sizeof info, &n), 0);
  EXPECT_EQ(Bytes(info, info + n), (Bytes{'i', 'v'}));
  EXPECT_EQ(body(last(CMD_FLDR_INTERVAL_DATA)), (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 'i', 'v'}));

  // A reply larger than the caller's buffer is refused.
  EXPECT_EQ(zql_fldr_get_index_info(con_, U("main"), U("t"), 1, 2, 0, &value, info, 3, &n), -1);
  EXPECT_EQ(code(con_), EC_ZQL_INVALID_ARG);
}

// Names go by the connection's outgoing conversion, u16-counted by their
// converted length; one that cannot fit the work buffer fails before
// anything is sent.
TEST_F(Fldr, NamesConvertByTheConnectionsModeAndAreCounted) {
  ts::config c;
  c.charset = 0;  // the server's code page is GB18030
  serve(c);
  ASSERT_EQ(con_->cnvt_info.c2s_mode, 1);
  ASSERT_EQ(zql_fldr_fresh_identity(con_, U("\xe6\xa8\xa1\xe5\xbc\x8f"), U("t"), 1), 0)
      << first(con_, DSQL_HANDLE_DBC);
  const Bytes b = body(last(CMD_FLDR_REFRESH_IDENTITY));
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 9), (Bytes{4, 0, 0xc4, 0xa3, 0xca, 0xbd, 1, 0, 't'}));

  const std::string long_name(3000, 's');
  const size_t sent = count(CMD_FLDR_REFRESH_IDENTITY);
  EXPECT_EQ(zql_fldr_fresh_identity(con_, U(long_name.c_str()), U("t"), 1), -1);
  EXPECT_EQ(code(con_), EC_ZQL_INVALID_SCHEMA_NAME);
  EXPECT_EQ(zql_fldr_fresh_identity(con_, U("s"), U(long_name.c_str()), 1), -1);
  EXPECT_EQ(code(con_), EC_ZQL_INVALID_TABLE_NAME);
  EXPECT_EQ(count(CMD_FLDR_REFRESH_IDENTITY), sent);
}

// An XA branch holds the transaction from its start: prepared, it is
// listed by recover and its commit makes its row stay; a rolled-back
// branch leaves nothing.
TEST_F(Fldr, XaBranchPreparedAndCommittedAnotherRolledBack) {
  serve();
  run("CREATE TABLE x(id INT)");
  auto xid = [](const char *s) {
    std::vector<udbyte> x(140, 0);
    memcpy(x.data(), s, strlen(s));
    return x;
  };
  std::vector<udbyte> a = xid("branch-a"), b = xid("branch-b");
  sdint4 res = 99;
  udint4 n = 9;
  ASSERT_EQ(zql_xa(con_, ts::kXaStart, a.data(), 0, &res, nullptr, 0, &n), 0);
  EXPECT_EQ(res, ts::kXaOk);
  const Bytes rq = body(last(CMD_XA));
  ASSERT_EQ(rq.size(), 4u + 140 + 4);
  EXPECT_EQ(u32(rq, 0), (udint4)ts::kXaStart);
  EXPECT_EQ(Bytes(rq.begin() + 4, rq.begin() + 144), a);
  EXPECT_EQ(last(CMD_XA).stmt, 0xFFFFFFFFu);
  run("INSERT INTO x VALUES (1)");
  ASSERT_EQ(zql_xa(con_, ts::kXaEnd, a.data(), 0, &res, nullptr, 0, &n), 0);
  ASSERT_EQ(zql_xa(con_, ts::kXaPrepare, a.data(), 0, &res, nullptr, 0, &n), 0);
  EXPECT_EQ(res, ts::kXaOk);
  udbyte ids[2 * 140];
  ASSERT_EQ(zql_xa(con_, ts::kXaRecover, nullptr, 0, &res, ids, 2, &n), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(Bytes(ids, ids + 140), a);
  // Another branch cannot start while this one holds the transaction.
  ASSERT_EQ(zql_xa(con_, ts::kXaStart, b.data(), 0, &res, nullptr, 0, &n), 0);
  EXPECT_EQ(res, ts::kXaErrOutside);
  ASSERT_EQ(zql_xa(con_, ts::kXaCommit, a.data(), 0, &res, nullptr, 0, &n), 0);
  EXPECT_EQ(res, ts::kXaOk);
  ASSERT_EQ(zql_xa(con_, ts::kXaRecover, nullptr, 0, &res, ids, 2, &n), 0);
  EXPECT_EQ(n, 0u);

  ASSERT_EQ(zql_xa(con_, ts::kXaStart, b.data(), 0, &res, nullptr, 0, &n), 0);
  ASSERT_EQ(res, ts::kXaOk);
  run("INSERT INTO x VALUES (2)");
  ASSERT_EQ(zql_xa(con_, ts::kXaEnd, b.data(), 0, &res, nullptr, 0, &n), 0);
  ASSERT_EQ(zql_xa(con_, ts::kXaPrepare, b.data(), 0, &res, nullptr, 0, &n), 0);
  ASSERT_EQ(zql_xa(con_, ts::kXaRollback, b.data(), 0, &res, nullptr, 0, &n), 0);
  EXPECT_EQ(res, ts::kXaOk);
  ASSERT_EQ(zql_xa(con_, ts::kXaCommit, b.data(), 0, &res, nullptr, 0, &n), 0);
  EXPECT_EQ(res, ts::kXaErrNota) << "a rolled-back branch is gone";

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM x"), 1);
  EXPECT_EQ(scalar("SELECT SUM(id) FROM x"), 1);

  // A branch of another server: its host and port in the record's text.
  std::vector<udbyte> r = xid(ts::kXaRemotePrefix);
  EXPECT_EQ(zql_xa(con_, ts::kXaStart, r.data(), 0, &res, nullptr, 0, &n), -1);
  EXPECT_EQ(code(con_), ZQL_XA_OTHER_SERVER);
  EXPECT_NE(first(con_, DSQL_HANDLE_DBC).find("[127.0.0.1]:5236"), std::string::npos);

  // Without a login: -70025, nothing sent.
  dhcon *idle = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env_, (dhandle *)&idle), 0);
  const size_t sent = count(CMD_XA);
  EXPECT_EQ(zql_xa(idle, ts::kXaRecover, nullptr, 0, &res, nullptr, 0, &n), -1);
  EXPECT_EQ(code(idle), EC_ZQL_CONN_NOT_OPENED);
  EXPECT_EQ(zql_rio(idle, 1, nullptr, 0, nullptr, 0, &n), -1);
  EXPECT_EQ(code(idle), EC_ZQL_CONN_NOT_OPENED);
  EXPECT_EQ(count(CMD_XA), sent);
  zql_free_handle(DSQL_HANDLE_DBC, idle);
}

// Links, the subscription log, RIO, table stamps and the release of a
// statement's LOB data over the exchange.
TEST_F(Fldr, LinkSubscriptionRioStampsAndLobRelease) {
  ts::config c;
  c.rs_cache = true;
  serve(c);
  run("CREATE TABLE t(id INT, name VARCHAR(20))");
  udbyte desc[512];
  udint4 n = 0;

  // No first name: the body starts with a zero count; the whole reply
  // message comes back.
  ASSERT_EQ(zql_link_get_tv(con_, nullptr, U("t"), 0x0102, desc, sizeof desc, &n), 0)
      << first(con_, DSQL_HANDLE_DBC);
  EXPECT_EQ(body(last(CMD_DBLINK_DESC_TABLE)), (Bytes{0, 0, 1, 0, 't', 1, 0, 0, 0}));
  EXPECT_EQ(u16(last(CMD_DBLINK_DESC_TABLE).bytes, 20), 0x0102);
  ASSERT_GE(n, 64u + 2);
  EXPECT_EQ(kx_le_get_u32(desc + 6), n - 64) << "the head's body length";
  EXPECT_EQ(kx_le_get_u16(desc + 64), 2) << "two columns";
  EXPECT_EQ(zql_link_get_tv(con_, U("l"), U("nosuch"), 0, desc, sizeof desc, &n), -1);
  EXPECT_NE(first(con_, DSQL_HANDLE_DBC).find("no such object"), std::string::npos);

  ASSERT_EQ(zql_link_get_proc(con_, U("l"), nullptr, U("p"), 0x0A0B, 3, desc, sizeof desc, &n), 0);
  EXPECT_EQ(body(last(CMD_DBLINK_DESC_PROC)),
            (Bytes{1, 0, 'l', 0, 0, 1, 0, 'p', 0x0B, 0x0A, 1, 0, 0, 0}));

  // The subscription log on a statement.
  ASSERT_EQ(zql_set_subscribe_log(st_, 11, 12, 1700000000ull, 14, 15, 16, 17, 18), 0) << first(st_);
  ASSERT_EQ(body(last(CMD_SET_SUBSCRIBE_LOG)).size(), 4u + 2 + 32 + 8);
  udbyte data[256];
  zql_subscribe_info info;
  memset(&info, 0xEE, sizeof info);
  ASSERT_EQ(zql_get_subscribe_singly(st_, 99, data, sizeof data, &n, &info), 0) << first(st_);
  EXPECT_EQ(std::string((char *)data, n), "log:12:99") << "the times are not part of the data";
  EXPECT_EQ(info.word[0], 1700000000);
  EXPECT_EQ(info.word[3], 16);
  EXPECT_EQ(info.value1, 11);
  EXPECT_EQ(info.flag, 1);
  EXPECT_EQ(info.value2, 17);
  EXPECT_EQ(info.start_set, 1);
  // The start time in local time.
  const time_t secs = 1700000000;
  struct tm lt;
  ASSERT_NE(localtime_r(&secs, &lt), nullptr);
  EXPECT_EQ(info.start.year, lt.tm_year + 1900);
  EXPECT_EQ(info.start.month, lt.tm_mon + 1);
  EXPECT_EQ(info.start.day, lt.tm_mday);
  EXPECT_EQ(info.start.hour, lt.tm_hour);
  EXPECT_EQ(info.start.minute, lt.tm_min);
  EXPECT_EQ(info.start.second, lt.tm_sec);
  EXPECT_EQ(info.end.year, 1900) << "no end time";
  EXPECT_EQ(info.end.month, 1);
  EXPECT_EQ(body(last(CMD_GET_SUBSCRIBE_SINGLELY)), (Bytes{0, 1, 0, 0, 99, 0}));
  ASSERT_EQ(zql_get_subscribe_orderly(st_, data, sizeof data, &n, &info), 0);
  EXPECT_EQ(body(last(CMD_GET_SUBSCRIBE_ORDERLY)), (Bytes{0, 1, 0, 0, 0xFF, 0xFF}));
  ASSERT_EQ(zql_clear_subscribe(st_), 0);
  const ts::request clr = last(CMD_CLEAR_SUBSCRIBE);
  EXPECT_EQ(body(clr), Bytes(6, 0xFF));
  EXPECT_EQ(u16(clr.bytes, 21), 1);
  EXPECT_EQ(zql_get_subscribe_orderly(st_, data, sizeof data, &n, &info), -1);
  EXPECT_NE(first(st_).find("no subscription is set"), std::string::npos);

  // RIO: sub-command 7 sends the result buffer behind the request; the
  // body length counts it.
  udbyte side[4096];
  for (size_t i = 0; i < sizeof side; i++) side[i] = (udbyte)i;
  udbyte len4[4];
  kx_le_put_u32(len4, sizeof side);
  ASSERT_EQ(zql_rio(con_, 7, len4, 4, side, sizeof side, &n), 0) << first(con_, DSQL_HANDLE_DBC);
  const ts::request rio = last(CMD_RIO);
  EXPECT_EQ(u32(rio.bytes, 6), 2u + 4 + 4096);
  EXPECT_EQ(rio.bytes.size(), 64u + 2 + 4 + 4096);
  EXPECT_EQ(rio.bytes[64 + 6 + 100], 100);
  ASSERT_EQ(n, 4096u);
  EXPECT_EQ(side[100], (udbyte)~100) << "the reply went into the result buffer";
  // Any other sub-command: reply code 187, nothing copied.
  memset(side, 0x33, sizeof side);
  ASSERT_EQ(zql_rio(con_, 1, nullptr, 0, side, sizeof side, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(u32(last(CMD_RIO).bytes, 6), 2u);
  EXPECT_EQ(side[0], 0x33);

  // Table stamps: none asked, none given; one table's stamp moves with a
  // row change.
  msgbuf *b = zql_alloc_con_msgbuf(con_);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(zql_req_table_ts(b, st_, 0, nullptr), 0);
  ASSERT_EQ(zql_msg(con_, b), EC_ZQL_SUCCESS);
  EXPECT_EQ(last(CMD_TAB_TIMESTAMPS).bytes.size(), 64u);
  udint2 k = 9;
  sdint8 stamps[2];
  EXPECT_EQ(zql_resp_table_ts(b, &k, stamps, 2), EC_ZQL_SUCCESS);
  EXPECT_EQ(k, 0);
  const udint4 id = (udint4)scalar("SELECT rowid FROM sqlite_schema WHERE name = 't'");
  ASSERT_EQ(zql_req_table_ts(b, st_, 1, &id), 0);
  ASSERT_EQ(zql_msg(con_, b), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_resp_table_ts(b, &k, stamps, 2), EC_ZQL_SUCCESS);
  ASSERT_EQ(k, 1);
  const sdint8 before = stamps[0];
  run("INSERT INTO t VALUES (1, 'a')");
  ASSERT_EQ(zql_req_table_ts(b, st_, 1, &id), 0);
  ASSERT_EQ(zql_msg(con_, b), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_resp_table_ts(b, &k, stamps, 2), EC_ZQL_SUCCESS);
  EXPECT_NE(stamps[0], before);

  // The release of the statement's LOB data: head only, answered so.
  ASSERT_EQ(zql_req_clear_blob(b, st_), 0);
  ASSERT_EQ(zql_msg(con_, b), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_resp_nsimple(&st_->diag, b, &con_->cnvt_info), 0);
  EXPECT_EQ(last(CMD_CLEAR_BLOB).bytes.size(), 64u);
  zql_release_con_msgbuf(con_, b);
}

}  // namespace
