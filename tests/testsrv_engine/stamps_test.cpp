// The tables' change stamps of the engine in result-set cache mode: kept in
// the database file, so that two servers of one file see each other's
// changes; moved by every change of a table's rows or definition, in the
// change's transaction. Raw requests over bare connections.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/engine_session.h"
#include "tests/support/temp.h"
#include "tests/testsrv_engine/engine_fixture.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

namespace {

using namespace enginetest;

using Tables = std::vector<std::pair<udint4, sdint8>>;

// One engine server of the file and a bare connection with one statement.
class Side {
 public:
  explicit Side(const std::string &db) : srv_(cfg(db)) {}
  bool start() {
    if (!srv_.start() || !cli_.connect(srv_)) return false;
    // 0xFFFFFFFF stands in the request for a statement that does not exist yet. The new id is the
    // first four bytes of the reply, and a reply shorter than the 64-byte head leaves id_ at 0,
    // which start() reports as failure.
    Bytes a = cli_.call(msg_writer().stmt(0xFFFFFFFFu).done(CMD_STMT_ALLOCATE, 0));
    id_ = a.size() >= 64 ? kx_le_get_u32(&a[0]) : 0;
    return id_ != 0;
  }
  // Prepares and executes sql in one request.
  Bytes exec(const std::string &sql, bool autocommit = true) {
    msg_writer w;
    // The exec flag makes the prepare run the statement too, so one round trip does both. With
    // autocommit 0 the transaction stays open until end() is called on this side.
    w.stmt(id_).at8(RQL_PREP_AUTOCOMMIT, autocommit ? 1 : 0).at8(RQL_PREP_EXEC, 1).text(sql).u8(0);
    return cli_.call(w.done(CMD_PREPARE, 0));
  }
  // The tables and stamps that end a query's reply.
  Tables read(const std::string &sql) {
    Bytes r = exec(sql);
    EXPECT_EQ(ret(r), 0) << sql;
    Tables t;
    if (r.size() < 64) return t;
    // The head holds the offset of the cache block, counted from the start of the reply; 0 means
    // that there is none.
    const udint4 end = kx_le_get_u32(&r[RPL_EXEC_END_OFF]);
    EXPECT_NE(end, 0u) << "no cache block";
    if (end == 0 || end + 2 > r.size()) return t;
    const udint2 n = kx_le_get_u16(&r[end]);
    // An entry is 12 bytes, a 4-byte table id and an 8-byte stamp, after the 2-byte count. With
    // end at 100 and n of 2 the entries start at 102 and 114 and need a reply of 126 bytes; the
    // loop stops before an entry that does not fit whole.
    for (udint2 i = 0; i < n && end + 2 + 12u * (i + 1) <= r.size(); i++) {
      const udbyte *e = &r[end + 2 + 12u * i];
      t.emplace_back(kx_le_get_u32(e), static_cast<sdint8>(kx_le_get_u64(e + 4)));
    }
    return t;
  }
  // Command 71 for one table.
  sdint8 stamp(udint4 table) {
    Bytes r = cli_.call(
        msg_writer().stmt(id_).at16(RPL_TAB_TS_COUNT, 1).u32(table).done(CMD_TAB_TIMESTAMPS, 0));
    EXPECT_EQ(ret(r), 0);
    // The one stamp asked for follows the 64-byte head, so 72 bytes are needed; -1 marks a shorter
    // reply.
    return r.size() >= 72 ? static_cast<sdint8>(kx_le_get_u64(&r[64])) : -1;
  }
  void end(bool rollback) {
    EXPECT_EQ(ret(cli_.call(msg_writer().stmt(id_).done(rollback ? CMD_ROLLBACK : CMD_COMMIT, 0))),
              0);
  }

 private:
  static zqltestsrv::config cfg(const std::string &db) {
    zqltestsrv::config c;
    c.engine = true;
    c.db_path = db;
    c.rs_cache = true;
    return c;
  }
  // Declared before cli_, so that the client is destroyed first and the server after it.
  zqltestsrv::server srv_;
  Client cli_;
  udint4 id_ = 0;
};

// Two servers of one file; the first made the tables and read t.
struct TwoServers {
  // Declared first and so destroyed last: the directory with the database file outlives both
  // servers that have it open.
  testsupport::TempDir dir{"zql_stamps"};
  std::unique_ptr<Side> a, b;
  udint4 table = 0;
  sdint8 before = 0;
  // A failed ASSERT only returns from this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void start() {
    ASSERT_TRUE(dir.ok());
    a = std::make_unique<Side>(dir / "s.db");
    b = std::make_unique<Side>(dir / "s.db");
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(b->start());
    for (const char *sql :
         {"CREATE TABLE t(x INT)", "INSERT INTO t VALUES (1), (2), (3)", "CREATE TABLE u(y INT)"})
      ASSERT_EQ(ret(a->exec(sql)), 0) << sql;
    Tables t = a->read("SELECT x FROM t");
    // The query reads one table, so exactly one entry is due; its id and stamp are the baseline
    // that the tests compare with.
    ASSERT_EQ(t.size(), 1u);
    table = t[0].first;
    before = t[0].second;
    EXPECT_NE(before, 0) << "a table made through the engine has a stamp";
    EXPECT_EQ(a->stamp(table), before);
  }
};

TEST(EngineStamps, EveryChangeOfATableMovesItsStampForEveryServerOfTheFile) {
  struct Step {
    bool other;  // through the second server
    const char *sql;
    bool autocommit;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
    bool moves;
  } cases[] = {
      {"update here", {{false, "UPDATE t SET x = x + 1", true}}, true},
      {"update there", {{true, "UPDATE t SET x = x + 1", true}}, true},
      {"insert there", {{true, "INSERT INTO t VALUES (4)", true}}, true},
      // SQLite empties the table without a row callback
      {"delete of every row there", {{true, "DELETE FROM t", true}}, true},
      {"drop and create of an empty table there",
       {{true, "DROP TABLE t", true}, {true, "CREATE TABLE t(x INT)", true}},
       true},
      {"alter there", {{true, "ALTER TABLE t ADD COLUMN z INT", true}}, true},
      {"committed there", {{true, "UPDATE t SET x = 0", false}, {true, "COMMIT", true}}, true},
      {"rolled back there", {{true, "UPDATE t SET x = 0", false}, {true, "ROLLBACK", true}}, false},
      {"a query there", {{true, "SELECT x FROM t", true}}, false},
      {"a change of another table", {{true, "INSERT INTO u VALUES (1)", true}}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory and new servers for each case, so no stamp is carried over from the case
    // before.
    TwoServers f;
    ASSERT_NO_FATAL_FAILURE(f.start());
    for (const Step &s : c.steps) {
      Side &side = s.other ? *f.b : *f.a;
      // These two are not sent as SQL: they become the commit and rollback commands on the side
      // that left its transaction open. The first letter tells them apart.
      if (strcmp(s.sql, "COMMIT") == 0 || strcmp(s.sql, "ROLLBACK") == 0)
        side.end(s.sql[0] == 'R');
      else
        EXPECT_EQ(ret(side.exec(s.sql, s.autocommit)), 0) << s.sql;
    }
    // Asked from the first server, with the table id read before the steps. In the drop and create
    // case that old id must therefore also answer with something other than the old stamp.
    const sdint8 now = f.a->stamp(f.table);
    EXPECT_EQ(now != f.before, c.moves) << f.before << " then " << now;
    // A query after the change carries what command 71 answers.
    Tables t = f.a->read("SELECT x FROM t");
    ASSERT_EQ(t.size(), 1u);
    // Uses the id from the new reply, not f.table, because a table that was made again need not
    // have its old id.
    EXPECT_EQ(f.a->stamp(t[0].first), t[0].second);
  }
}

TEST(EngineStamps, AChangeInAnOpenTransactionMovesTheStampWithItsCommit) {
  TwoServers f;
  ASSERT_NO_FATAL_FAILURE(f.start());
  ASSERT_EQ(ret(f.b->exec("UPDATE t SET x = 7", false)), 0);
  EXPECT_EQ(f.a->stamp(f.table), f.before) << "not committed: the other server sees the old stamp";
  // Rows and stamp must belong together: old rows sent with the new stamp would look current to a
  // cache after the commit.
  Tables t = f.a->read("SELECT x FROM t");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].second, f.before) << "the rows it reads are of that stamp";
  f.b->end(false);
  EXPECT_NE(f.a->stamp(f.table), f.before);
}

// A LOB value written or cut through a locator is a change of its row.
class LobStamps : public testsupport::EngineSession {
 protected:
  LobStamps() : EngineSession("lob.db") {}
  void release() override {
    if (loc_) zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, loc_);
  }
  // The stamp the file keeps for table t.
  sdint8 stamp() {
    sqlite3 *h = nullptr;
    sqlite3_stmt *q = nullptr;
    sdint8 v = -1;
    // A connection of its own, apart from the server's, so it sees only what has been committed to
    // the file. If a step below fails or no row is found, v stays -1.
    EXPECT_EQ(sqlite3_open_v2(db_path().c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // A table's key in zql_table_stamps is the rowid of its row in sqlite_schema.
    if (sqlite3_prepare_v2(h,
                           "SELECT stamp FROM zql_table_stamps WHERE id = "
                           "(SELECT rowid FROM sqlite_schema WHERE name = 't')",
                           -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      v = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(h);
    return v;
  }
  dhloblctr *loc_ = nullptr;
};

TEST_F(LobStamps, WriteAndTruncateThroughALocatorMoveTheStamp) {
  zqltestsrv::config c;
  c.rs_cache = true;
  c.lob_inrow_max = 4096;
  ASSERT_NO_FATAL_FAILURE(serve(c));
  // The SELECT runs last because the bind and fetch below work on the result it leaves open on
  // st_.
  for (const char *sql : {"CREATE TABLE t(id INT, b BLOB)",
                          "INSERT INTO t VALUES (1, zeroblob(5000))", "SELECT b FROM t"})
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql), 0) << sql << ": " << first(st_);
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_LOB_LOCATOR, con_, (dhandle *)&loc_), 0);
  slength ind = 0;
  // The bind takes the address of loc_, so the locator has to be allocated before it; the fetch
  // then ties it to the value of the row.
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_LOB_HANDLE, &loc_, sizeof loc_, &ind), 0);
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
  // Taken after the fetch, so that only the write can account for the difference that follows.
  const sdint8 made = stamp();
  ASSERT_GT(made, 0);
  const char data[] = "new bytes";
  ulength written = 0;
  ASSERT_EQ(zql_lob_write(loc_, 1, RAZA_C_BINARY, (dpointer)data, sizeof data, &written), 0)
      << first(loc_, DSQL_HANDLE_LOB_LOCATOR);
  const sdint8 after_write = stamp();
  EXPECT_NE(after_write, made);
  ulength now = 0;
  // Cuts the 5000-byte value to 10 bytes. The result is compared with after_write and not with
  // made, since the truncation must move the stamp a second time.
  ASSERT_EQ(zql_lob_truncate(loc_, 10, &now), 0) << first(loc_, DSQL_HANDLE_LOB_LOCATOR);
  EXPECT_NE(stamp(), after_write);
}

}  // namespace
