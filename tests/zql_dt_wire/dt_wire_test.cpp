// Date-times from the wire that no calendar has, end to end: the test
// server in engine mode sends a TIMESTAMP whose bytes are replaced on their
// way out (row buffers and packed batches), and every way an application
// takes the value (bound text and structure arrays, get-data into text and
// into the structure) refuses it with -70013 and writes nothing for it,
// while the good row next to it arrives. The session keeps the server's
// TIMESTAMP format "YYYY-MM-DD HH24:MI:SS.FF", so the text goes through the
// compiled format, whose fraction writer a microsecond field of 1,000,000
// once ran past.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bdta/bdta3_pkt_impl.h"
#include "calc/kxtime.h"
#include "tests/support/engine_session.h"
#include "zql/src/core/zql_codes.h"
#include "zql/zql.h"
#include "zql/zql_ctypes.h"

namespace {

using Bytes = std::vector<udbyte>;

// year, month, day, hour, minute, second, microseconds
struct fields {
  sdint4 y, mo, d, h, mi, s, us;
};

kxtime kx(const fields &f) {
  kxtime v;
  kxtime_encode_without_check(&v, f.y, f.mo, f.d, f.h, f.mi, f.s, f.us * 1000, KXTIME_TZ_NONE);
  return v;
}

// The forms a TIMESTAMP travels in: the stored forms of both precisions
// (row buffers) and the year-to-microsecond bytes of the 12-byte batch form.
std::vector<Bytes> forms(const fields &f) {
  const kxtime v = kx(f);
  std::vector<Bytes> out;
  for (sdint4 type : {DT_TYPE_DATETIME, DT_TYPE_DATETIME2}) {
    udbyte b[KXDT2_LEN];
    const sdint4 n = kxtime_write_to_rec4(nullptr, v, type, b, 0, 0);
    out.emplace_back(b, b + n);
  }
  udbyte o[12];
  bdta3_pkt::kxtime_to_org12(&v, o);
  out.emplace_back(o, o + 10);
  return out;
}

// Replaces every occurrence of each form of `from` by the same form of `to`.
void swap_forms(Bytes &m, const std::vector<Bytes> &from, const std::vector<Bytes> &to) {
  for (size_t k = 0; k < from.size(); k++) {
    auto at = m.begin();
    while ((at = std::search(at, m.end(), from[k].begin(), from[k].end())) != m.end()) {
      std::copy(to[k].begin(), to[k].end(), at);
      at += (long)from[k].size();
    }
  }
}

const fields kMarker = {2024, 5, 6, 7, 8, 9, 123456};  // what the table holds

struct bad_case {
  const char *name;
  fields f;
};
const bad_case kBad[] = {
    {"microsecond 1,000,000", {2024, 5, 6, 7, 8, 9, 1000000}},
    {"microsecond 1,048,575", {2024, 5, 6, 7, 8, 9, 1048575}},
    {"month 15", {2024, 15, 6, 7, 8, 9, 123456}},
    {"month 0", {2024, 0, 6, 7, 8, 9, 123456}},
    {"31:63:31", {2024, 5, 6, 31, 63, 31, 123456}},
    {"day 0", {2024, 5, 0, 7, 8, 9, 123456}},
    {"31 February", {2024, 2, 31, 7, 8, 9, 123456}},
    {"29 February 2023", {2023, 2, 29, 7, 8, 9, 123456}},
    {"year 12000", {12000, 5, 6, 7, 8, 9, 123456}},
};

class DtWire : public testsupport::EngineSession, public ::testing::WithParamInterface<int> {
 protected:
  DtWire() : EngineSession("dtwire.db") {}
  void TearDown() override {
    free_handles();
    EngineSession::TearDown();
  }
  // A server of the parameter's result form that sends `bad` in place of
  // the marker, and a table of the marker and a good row after it.
  void serve_bad(const fields &bad) {
    zqltestsrv::config c;
    c.result_mode = (udbyte)GetParam();
    const std::vector<Bytes> from = forms(kMarker), to = forms(bad);
    c.on_wire = [from, to](udint2, Bytes &m) {
      swap_forms(m, from, to);
      return true;
    };
    serve(c);
    run("DROP TABLE IF EXISTS t");
    run("CREATE TABLE t(id INT, ts TIMESTAMP)");
    run("INSERT INTO t VALUES (1, '2024-05-06 07:08:09.123456'), (2, '2001-02-03 04:05:06.5')");
  }
  void run(const char *sql) { ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql), 0) << first(st_); }
  void select(ulength rows) {
    ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)rows, 0), 0);
    run("SELECT ts FROM t ORDER BY id");
  }
  sdint4 code() {
    sdint4 c = 0;
    sdbyte msg[256];
    sdint2 len = 0;
    return zql_get_diag_rec(DSQL_HANDLE_STMT, st_, 1, &c, msg, sizeof msg, &len) == 0 ? c : 0;
  }
};

// The marker itself, untouched, arrives whole in both forms (the swap
// replaces what it should and nothing else).
TEST_P(DtWire, TheMarkerArrivesWhenItIsNotReplaced) {
  serve_bad(kMarker);
  select(2);
  char text[2][32];
  slength ind[2];
  ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_NCHAR, text, sizeof text[0], ind), 0);
  ulength n = 0;
  ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(text[0], "2024-05-06 07:08:09.123456");
  EXPECT_STREQ(text[1], "2001-02-03 04:05:06.500000");
}

// Bound arrays: the bad row fails alone (row status, -70013, its element
// and lengths untouched); the row after it is converted.
TEST_P(DtWire, BoundArraysRefuseTheBadRowOnly) {
  for (const bad_case &b : kBad) {
    SCOPED_TRACE(b.name);
    serve_bad(b.f);
    if (HasFatalFailure()) return;
    for (sdint2 c_type : {RAZA_C_NCHAR, RAZA_C_TIMESTAMP}) {
      SCOPED_TRACE(c_type);
      select(2);
      union {
        char text[2][32];
        raza_timestamp_struct ts[2];
      } buf;
      memset(&buf, 0xAB, sizeof buf);
      const slength elem = c_type == RAZA_C_NCHAR ? 32 : (slength)sizeof(raza_timestamp_struct);
      slength ind[2] = {-9, -9};
      udint2 status[2] = {9, 9};
      ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_STATUS_PTR, status, 0), 0);
      ASSERT_EQ(zql_bind_col(st_, 1, c_type, &buf, elem, ind), 0);
      ulength n = 0;
      EXPECT_EQ(zql_fetch(st_, &n), DSQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(code(), EC_ZQL_CONVERT_FAILURE) << first(st_);
      EXPECT_EQ(n, 2u);
      EXPECT_EQ(status[0], 5);  // failed
      EXPECT_EQ(ind[0], -9);
      const udbyte *e0 = reinterpret_cast<const udbyte *>(&buf);
      EXPECT_TRUE(std::all_of(e0, e0 + elem, [](udbyte x) { return x == 0xAB; }));
      if (c_type == RAZA_C_NCHAR) {
        EXPECT_STREQ(buf.text[1], "2001-02-03 04:05:06.500000");
      } else {
        EXPECT_EQ(buf.ts[1].year, 2001);
        EXPECT_EQ(buf.ts[1].second, 6);
        EXPECT_EQ(buf.ts[1].fraction, 500000000u);
      }
      ASSERT_EQ(zql_close_cursor(st_), 0);
      ASSERT_EQ(zql_unbind_columns(st_), 0);
      ASSERT_EQ(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_STATUS_PTR, nullptr, 0), 0);
    }
    free_handles();
    srv_.reset();
  }
}

// Get-data of the bad value: -70013 and nothing written, into text and into
// the structure; the next row reads.
TEST_P(DtWire, GetDataRefusesTheBadValue) {
  for (const bad_case &b : kBad) {
    SCOPED_TRACE(b.name);
    serve_bad(b.f);
    if (HasFatalFailure()) return;
    select(1);
    ulength n = 0;
    ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
    char text[32];
    memset(text, 0xAB, sizeof text);
    slength ind = -9;
    EXPECT_EQ(zql_get_data(st_, 1, RAZA_C_NCHAR, text, sizeof text, &ind), DSQL_ERROR);
    EXPECT_EQ(code(), EC_ZQL_CONVERT_FAILURE) << first(st_);
    EXPECT_EQ((udbyte)text[0], 0xAB);
    raza_timestamp_struct ts;
    memset(&ts, 0xAB, sizeof ts);
    EXPECT_EQ(zql_get_data(st_, 1, RAZA_C_TIMESTAMP, &ts, sizeof ts, &ind), DSQL_ERROR);
    EXPECT_EQ(code(), EC_ZQL_CONVERT_FAILURE) << first(st_);
    EXPECT_EQ(ts.year, (sdint2)0xABAB);
    ASSERT_EQ(zql_fetch(st_, &n), 0) << first(st_);
    ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_NCHAR, text, sizeof text, &ind), 0) << first(st_);
    EXPECT_STREQ(text, "2001-02-03 04:05:06.500000");
    free_handles();
    srv_.reset();
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, DtWire, ::testing::Values(0, 2), [](const auto &i) {
  return i.param == 0 ? std::string("RowBuffers") : std::string("Batches");
});

}  // namespace
