// Hostile statement replies: counts, column descriptions and error texts a
// server gets wrong, each a sound reply of the test server changed on the
// wire (one field, or an error in its place). A reply whose counts or
// descriptions do not hold together is refused with -70101; a long error
// text keeps the server's code. Either way the same connection and
// statement run the next query and read every row.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "comm/comm_msg.h"
#include "tests/support/engine_session.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/types/zql_types_int.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

namespace {

using Bytes = std::vector<udbyte>;

constexpr int kRows = 5;
constexpr size_t kPad = 30000;  // two rows fill an execute or fetch reply
const std::string kTs = "2026-06-15 12:30:45.123456";

void set_total(Bytes &w, size_t off, sdint8 v) { kx_le_put_u64(&w[off], (udint8)v); }

// A reply carrying rows of a query: a statement's result, a fetch or the
// next result.
bool rows_reply(const Bytes &w) {
  return w.size() > MSG_HEAD_SIZE && kx_le_get_i32(&w[MSG_HEAD_OFF_RET]) == 0;
}
bool exec_cmd(udint2 cmd) { return cmd == CMD_EXEC_DIR || cmd == CMD_PREPARE; }

// Where the server's damage strikes.
enum class at { exec, fetch, more };

struct dcase {
  const char *name;
  at where;
  const char *sql;
  std::function<bool(udint2 cmd, Bytes &w)> damage;  // true: applied
  sdint4 want;                                       // the code recorded
  std::string text = {};                             // and its text, when given
};

class ReplyFields : public testsupport::EngineSession {
 protected:
  void SetUp() override {
    EngineSession::SetUp();
    zqltestsrv::config c;
    c.on_wire = [this](udint2 cmd, Bytes &w) {
      std::lock_guard<std::mutex> g(mu_);
      if (damage_ && damage_(cmd, w)) {
        damage_ = nullptr;
        w[MSG_HEAD_OFF_CHECK] = comm_msg_internal::check_byte(w.data());
        fired_++;
      }
      return true;
    };
    serve(c);
    run("CREATE TABLE t(ts TIMESTAMP, id INT, pad VARCHAR(32000))");
    for (int i = 1; i <= kRows; i++)
      run("INSERT INTO t VALUES ('" + kTs + "', " + std::to_string(i) + ", '" +
          std::string(kPad, (char)('a' + i)) + "')");
  }
  void run(const std::string &sql) {
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << sql << ": " << first(st_);
  }
  void arm(std::function<bool(udint2, Bytes &)> f) {
    std::lock_guard<std::mutex> g(mu_);
    damage_ = std::move(f);
  }
  static std::string text_of(dhstmt *st, sdint4 *code) {
    std::vector<char> msg(8192);
    sdint2 len = 0;
    *code = 0;
    if (zql_get_diag_rec(DSQL_HANDLE_STMT, st, 1, code, (sdbyte *)msg.data(), (sdint2)msg.size(),
                         &len) != 0)
      return "";
    return std::string(msg.data());
  }
  // Column col of the current row as text.
  std::string col(udint2 n) {
    std::vector<char> buf(kPad + 64);
    slength ind = 0;
    EXPECT_EQ(zql_get_data(st_, n, RAZA_C_NCHAR, buf.data(), (slength)buf.size(), &ind), 0)
        << first(st_);
    return ind < 0 ? "<null>" : std::string(buf.data());
  }
  // The sound query on the statement after a damaged one: every row whole.
  void reads_every_row(bool wide) {
    zql_close_cursor(st_);
    run(wide ? "SELECT id, pad FROM t ORDER BY id" : "SELECT ts, id FROM t ORDER BY id");
    ulength n = 0;
    for (int i = 1; i <= kRows; i++) {
      ASSERT_EQ(zql_fetch(st_, &n), 0) << "row " << i << ": " << first(st_);
      if (wide) {
        EXPECT_EQ(col(1), std::to_string(i));
        EXPECT_EQ(col(2), std::string(kPad, (char)('a' + i)));
      } else {
        EXPECT_EQ(col(1), kTs);
        EXPECT_EQ(col(2), std::to_string(i));
      }
    }
    EXPECT_EQ(zql_fetch(st_, &n), DSQL_NO_DATA);
    zql_close_cursor(st_);
  }

  std::mutex mu_;
  std::function<bool(udint2, Bytes &)> damage_;
  std::atomic<int> fired_{0};
};

// The execute reply's total (i64 at 24) and rows carried (u32 at 35).
std::function<bool(udint2, Bytes &)> exec_head(sdint8 total, sdint8 rows = -1) {
  return [total, rows](udint2 cmd, Bytes &w) {
    if (!exec_cmd(cmd) || !rows_reply(w) || kx_le_get_u16(&w[RPL_EXEC_NCOLS]) == 0) return false;
    set_total(w, RPL_EXEC_TOTAL, total);
    if (rows >= 0) kx_le_put_u32(&w[RPL_EXEC_NROWS], (udint4)rows);
    return true;
  };
}

// The scale word of the first column's description of an execute reply.
std::function<bool(udint2, Bytes &)> first_scale(udint4 scale) {
  return [scale](udint2 cmd, Bytes &w) {
    if (!exec_cmd(cmd) || !rows_reply(w) || kx_le_get_u16(&w[RPL_EXEC_NCOLS]) == 0) return false;
    size_t d = RPL_BODY + kx_le_get_u32(&w[RPL_EXEC_PRINT_LEN]);
    if (kx_le_get_u32(&w[d + RPL_DESC_TYPE]) != DT_DATETIME) return false;
    kx_le_put_u32(&w[d + RPL_DESC_SCALE], scale);
    return true;
  };
}

TEST_F(ReplyFields, DamagedRepliesAreRefusedAndTheConnectionGoesOn) {
  const std::string narrow = "SELECT ts, id FROM t ORDER BY id";
  const std::string wide = "SELECT id, pad FROM t ORDER BY id";
  const std::string two = "SELECT id FROM t WHERE id = 1; SELECT ts, id FROM t ORDER BY id";
  // A 3,000-byte UTF-8 text whose "€" spans bytes 2,046 to 2,048: the
  // record keeps the 2,046 bytes before it.
  const std::string long_text = std::string(2046, 'e') + "\xE2\x82\xAC" + std::string(951, 'f');
  auto fetch_total = [](sdint8 total) {
    return [total](udint2 cmd, Bytes &w) {
      if (cmd != CMD_FETCH || !rows_reply(w)) return false;
      set_total(w, RPL_FETCH_TOTAL, total);
      return true;
    };
  };
  const sdint4 bad = EC_ZQL_INVALID_COMM_MSG;
  const dcase cases[] = {
      {"execute: total -1", at::exec, narrow.c_str(), exec_head(-1), bad},
      {"execute: total INT64_MIN", at::exec, narrow.c_str(), exec_head(INT64_MIN), bad},
      {"execute: total 0 with 5 rows carried", at::exec, narrow.c_str(), exec_head(0), bad},
      {"execute: total 4 with 5 rows carried", at::exec, narrow.c_str(), exec_head(4), bad},
      {"execute: 6 rows counted, 5 carried", at::exec, narrow.c_str(), exec_head(6, 6), bad},
      {"execute: TIMESTAMP scale with bit 0x4000", at::exec, narrow.c_str(),
       first_scale(0x4000 | 6), bad},
      {"execute: TIMESTAMP scale with bit 0x10000", at::exec, narrow.c_str(),
       first_scale(0x10000 | 0x2000 | 6), bad},
      {"execute: TIMESTAMP scale with bit 31", at::exec, narrow.c_str(),
       first_scale(0x80000000u | 0x2000 | 6), bad},
      {"fetch: total -1", at::fetch, wide.c_str(), fetch_total(-1), bad},
      {"fetch: total 2 with row 3 carried", at::fetch, wide.c_str(), fetch_total(2), bad},
      {"next result: total -1", at::more, two.c_str(),
       [](udint2 cmd, Bytes &w) {
         if (cmd != CMD_MORE_RESULT || !rows_reply(w)) return false;
         set_total(w, RPL_EXEC_TOTAL, -1);
         return true;
       },
       bad},
      {"execute: 3,000-byte server text", at::exec, narrow.c_str(),
       [long_text](udint2 cmd, Bytes &w) {
         if (!exec_cmd(cmd)) return false;
         Bytes e = zqltestsrv::build_error_reply(cmd, -6612, long_text, 0);
         memcpy(e.data(), w.data(), 4);  // the statement
         w = e;
         return true;
       },
       -6612, std::string(2046, 'e')},
  };
  for (const dcase &c : cases) {
    SCOPED_TRACE(c.name);
    const int fired = fired_;
    arm(c.damage);
    DPRETURN rc = zql_exec_direct(st_, (sdbyte *)c.sql);
    if (c.where != at::exec) {
      ASSERT_EQ(rc, 0) << first(st_);
      ulength n = 0;
      if (c.where == at::fetch) {
        for (int i = 0; i < kRows && (rc = zql_fetch(st_, &n)) == 0; i++) {
        }
      } else {
        rc = zql_more_results(st_);
      }
    }
    EXPECT_EQ(fired_, fired + 1);
    EXPECT_EQ(rc, DSQL_ERROR);
    sdint4 code = 0;
    const std::string text = text_of(st_, &code);
    EXPECT_EQ(code, c.want) << text.substr(0, 80);
    if (!c.text.empty()) {
      EXPECT_EQ(text, c.text);
    }
    arm(nullptr);
    reads_every_row(false);
    reads_every_row(true);
  }
}

}  // namespace

namespace {

// The first parameter of a prepare reply described as a TIMESTAMP with
// this scale word (the engine leaves parameters undescribed).
std::function<bool(udint2, Bytes &)> first_param_ts(udint4 scale) {
  return [scale](udint2 cmd, Bytes &w) {
    if (cmd != CMD_PREPARE || !rows_reply(w) || kx_le_get_u16(&w[RPL_PREP_NPARAMS]) != 1)
      return false;
    kx_le_put_u32(&w[RPL_BODY + RPL_DESC_TYPE], DT_DATETIME);
    kx_le_put_u32(&w[RPL_BODY + RPL_DESC_SCALE], scale);
    return true;
  };
}

// More fraction digits than a value holds (10 to 12, or all bits of the
// digit count) mean all nine: the column is read, and a parameter
// written, under the session's format as with nine.
TEST_F(ReplyFields, FractionDigitsAboveNineAreReadAsNine) {
  run("CREATE TABLE t2(ts TIMESTAMP)");
  const std::string text = "2026-06-15 12:30:45.123456";
  for (udint4 scale : {9u, 10u, 12u, 0xFFFu}) {
    SCOPED_TRACE(scale);
    int fired = fired_;
    arm(first_scale(scale));
    run("SELECT ts, id FROM t ORDER BY id");
    EXPECT_EQ(fired_, fired + 1);
    ulength n = 0;
    for (int i = 1; i <= kRows; i++) {
      ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
      EXPECT_EQ(col(1), kTs);
    }
    zql_close_cursor(st_);

    fired = fired_;
    arm(first_param_ts(scale));
    ASSERT_EQ(zql_prepare(st_, (sdbyte *)"INSERT INTO t2 VALUES (?)"), 0) << first(st_);
    EXPECT_EQ(fired_, fired + 1);
    std::vector<char> in(text.begin(), text.end());
    in.push_back('\0');
    slength ind = DSQL_NTS;
    ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_TIMESTAMP, 26, 6,
                             in.data(), (slength)in.size(), &ind),
              0)
        << first(st_);
    ASSERT_EQ(zql_exec(st_), 0) << first(st_);
    zql_unbind_params(st_);
    run("SELECT ts FROM t2");
    ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
    EXPECT_EQ(col(1), text);
    zql_close_cursor(st_);
    run("DELETE FROM t2");
    arm(nullptr);
  }
  reads_every_row(false);
}

}  // namespace
