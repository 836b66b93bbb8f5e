// Descriptor fields through zql_set_desc_field and zql_get_desc_field: the
// type cascades, what each kind refuses, texts and literals cut to the
// buffer, header fields, and result columns described by prepare replies.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "pub/mout.h"
#include "tests/support/reply.h"
#include "tests/zql_core/zql_fixture.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc_field.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/stmt/zql_stmt.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::Bytes;
using testsupport::Reply;

// Goes into both the reply's header and the request header that the fixture's prepare helper
// fakes, and it is the command zql_msg_validate is told to expect, so the three have to agree.
constexpr udint2 CMD_PREPARE_REQ = 5;

// One column or parameter description in wire form.
struct D {
  // The defaults describe an ordinary nullable VARCHAR(30) named C1 in S.T, so a test assigns just
  // the members it is about.
  sdint4 type = DT_VARCHAR;
  sdint4 prec = 30;
  sdint4 scale = 0;  // the whole scale word
  udint2 nullable = 1;
  udint2 flags = 0;
  udint4 attr = 0;  // unnamed flag
  udint2 mode = 0;
  std::string name = "C1", type_name = "VARCHAR", table = "T", schema = "S";
};

// Writes one description in the order the prepare reply carries it: the fixed numbers, the four
// text lengths, then the four texts. The u16(0) after nullable is a separate field and keeps
// flags, attr and mode in position.
void put_desc(Reply &w, const D &d) {
  w.u32((udint4)d.type).u32((udint4)d.prec).u32((udint4)d.scale).u16(d.nullable).u16(0);
  w.u16(d.flags).u32(d.attr).u16(d.mode);
  // The lengths go out together ahead of the texts, so this list must keep the same order as the
  // text calls below. With the defaults it writes 2, 7, 1 and 1.
  for (const std::string *s : {&d.name, &d.type_name, &d.table, &d.schema})
    w.u16((udint2)s->size());
  w.text(d.name).text(d.type_name).text(d.table).text(d.schema);
}

// Builds a complete reply. The two counts sit at offsets 22 and 24 and tell the reader where
// parameters end and columns begin, because the descriptions follow as one run, parameters first.
Bytes prepare_reply(const std::vector<D> &params, const std::vector<D> &cols) {
  Reply w;
  w.stmt(0).kind(1).at16(22, (udint2)params.size()).at16(24, (udint2)cols.size());
  w.at32(34, 0x55);
  for (const D &d : params) put_desc(w, d);
  for (const D &d : cols) put_desc(w, d);
  return w.done(CMD_PREPARE_REQ, 0);
}

// The interval kind sits in the second byte of the scale word.
sdint4 interval_scale(sdint4 kind, sdint4 lead, sdint4 frac) {
  // Shifts bind tighter than the bitwise or, so no parentheses are needed. Kind 13 with lead 2 and
  // fraction 0 gives 0xD20. Lead and fraction must each stay below 16, or they would spill into
  // the neighbouring part.
  return kind << 8 | lead << 4 | frac;
}

// Gives a test one environment, connection and statement, the four descriptors that belong to the
// statement, and one explicit descriptor allocated on the connection. Tests describe parameters
// and columns by calling prepare, then read or change fields through the public calls and check
// the result with get_num, get_text, code and n_diag.
class DescField : public zqltest::CoreFixture {
 protected:
  // The handles are made from the outside in, since the connection needs the environment, and the
  // statement and explicit descriptor need the connection. An ASSERT that fails here leaves the
  // later handles null.
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con_, &stmt_), 0);
    con_->svc_conf.msg_validate = 1;
    // Both sides use UTF-8, so names from a reply reach the descriptor with their bytes unchanged.
    // The truncation test relies on this for its two-byte last character.
    con_->cnvt_info.local_code = con_->cnvt_info.server_code = PG_UTF8;
    con_->cnvt_info.s2c_mode = 0;
    con_->cnvt_info.lang_id = 1;
    ASSERT_EQ(zql_alloc_desc_shell(con_, &exp_), 0);
  }
  // The statement and the explicit descriptor are still allocated at this point; freeing the
  // connection has to succeed with both of them on it. The environment goes after the connection
  // made from it.
  void TearDown() override {
    EXPECT_EQ(zql_free_con(con_), 0);
    EXPECT_EQ(zql_free_env(env_), 0);
    CoreFixture::TearDown();
  }

  // The statement's descriptors as an application reaches them.
  dhdesc *stmt_desc(sdint4 attr) {
    // Starts as null because EXPECT_EQ does not stop the test: if the attribute call fails, the
    // caller gets a null handle.
    dhdesc *d = nullptr;
    sdint4 len = 0;
    EXPECT_EQ(zql_get_stmt_attr(stmt_, attr, &d, 8, &len), 0);
    return d;
  }
  dhdesc *ird() { return stmt_desc(RAZA_ATTR_IMP_ROW_DESC); }
  dhdesc *ipd() { return stmt_desc(RAZA_ATTR_IMP_PARAM_DESC); }
  dhdesc *ard() { return stmt_desc(RAZA_ATTR_APP_ROW_DESC); }
  dhdesc *apd() { return stmt_desc(RAZA_ATTR_APP_PARAM_DESC); }
  // Lets table-driven tests name a descriptor by its kind. The four implicit kinds are fetched
  // from the statement at every call.
  dhdesc *of_kind(sdint4 kind) {
    switch (kind) {
      case DESC_IRD:
        return ird();
      case DESC_IPD:
        return ipd();
      case DESC_ARD:
        return ard();
      case DESC_APD:
        return apd();
      // DESC_EXPLICIT arrives here, and so would any value that is not one of the four kinds
      // above.
      default:
        return exp_;
    }
  }

  // The statement prepared on the server with these descriptions.
  void prepare(const std::vector<D> &params, const std::vector<D> &cols) {
    // Takes the path of a real prepare without a server: build the reply, dress a message buffer
    // as if the request had been sent, validate the reply, then let zql_resp_prepare fill the
    // statement's IPD and IRD.
    Bytes r = prepare_reply(params, cols);
    // Zeroed before msgbuf_init, so members that the initialisation might not set have a known
    // value.
    auto *buf = (msgbuf *)calloc(1, sizeof(msgbuf));
    msgbuf_init(buf, MSGBUF_KIND_EMBEDDED);
    buf->server = 0;
    buf->stmt = stmt_;
    // No request is really written, so the header bytes that identify the command are put in place
    // by hand.
    udbyte *h = buf->first_chunk.data;
    h[4] = CMD_PREPARE_REQ;
    h[5] = 0;
    // The chunk must count at least a whole header as used, as it would after a request had been
    // built in it.
    if (buf->first_chunk.used < MSG_HEAD_SIZE) buf->first_chunk.used = MSG_HEAD_SIZE;
    h[21] = 0;
    // The reply is copied to a heap block of exactly its own size, so a parser that reads even one
    // byte too far leaves the allocation, where a memory checker can see it.
    std::unique_ptr<udbyte[]> exact(new udbyte[r.size()]);
    memcpy(exact.get(), r.data(), r.size());
    buf->reply = exact.get();
    buf->reply_len = (udint4)r.size();
    // Validation comes before parsing and must accept the reply; a mistake in put_desc or in the
    // counts shows here first rather than as odd descriptor contents.
    EXPECT_EQ(zql_msg_validate(CMD_PREPARE_REQ, buf, con_), EC_ZQL_SUCCESS);
    EXPECT_EQ(zql_resp_prepare(stmt_, buf), 0);
    // The bytes belong to the unique_ptr, not to the message buffer. The buffer is detached from
    // them before it is torn down, so there is one owner to release them.
    buf->reply = nullptr;
    buf->reply_len = 0;
    // Deinitialising lets go of what the buffer holds; the structure itself came from calloc and
    // is freed separately, after that.
    zql_deinit_msgbuf(buf);
    free(buf);
  }

  // Error code of the nth diagnostic on the descriptor, counted from 1, or 0 when there is no such
  // record. A comparison with an expected code therefore fails cleanly instead of following a null
  // pointer.
  static sdint4 code(dhdesc *d, int n = 1) {
    const diag_rec *r = zql_get_diag_nth_rec(&d->diag, n);
    return r ? r->code : 0;
  }
  static sdint4 n_diag(dhdesc *d) { return zql_diag_count(&d->diag); }

  // Reads a numeric or pointer field into a T. The template argument is itself part of the check,
  // because the reported length must equal sizeof(T): asking for sdint4 where the field is two
  // bytes wide fails the test.
  template <class T>
  static T get_num(dhdesc *d, udint2 rec, sdint2 id, sdint4 *rc_out = nullptr) {
    T v{};
    sdint4 len = -1;
    sdint4 rc = zql_get_desc_field(d, rec, id, &v, 0, &len);
    // A caller that passes rc_out expects a failure to be possible and judges the code itself.
    // Without it any result but 0 is reported together with the field and record number.
    if (rc_out)
      *rc_out = rc;
    else
      EXPECT_EQ(rc, 0) << "field " << id << " of record " << rec;
    // A refused read leaves the length alone, so it would still be the -1 set above; the width is
    // compared after a success.
    if (rc == 0) {
      EXPECT_EQ(len, (sdint4)sizeof(T)) << "width of field " << id;
    }
    return v;
  }
  static std::string get_text(dhdesc *d, udint2 rec, sdint2 id, sdint4 cap = 200) {
    // Filled with X because a vector of zeros would supply a terminator by itself and hide a call
    // that forgot to write one. The default of 200 bytes holds the longest name used here, 128
    // bytes, without truncation.
    std::vector<char> b(cap, 'X');
    sdint4 len = -1;
    EXPECT_EQ(zql_get_desc_field(d, rec, id, b.data(), cap, &len), 0) << "field " << id;
    return std::string(b.data());
  }

  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *stmt_ = nullptr;
  dhdesc *exp_ = nullptr;
};

// The set call takes every value through one pointer argument, so numbers travel as the pointer's
// own bits: V(65536) is the pointer value 0x10000. Going through intptr_t keeps the sign of
// negative numbers.
dpointer V(sdint8 v) { return (dpointer)(intptr_t)v; }

// ---- the edge cases of the cascades ----------------------------------------------

TEST_F(DescField, ConciseIntervalOnARecordAboveTheCountOfAnIpd) {
  // One field set on record 3 has two effects to check: the count goes from 1 to 3, creating
  // record 2 on the way, and the concise type fills in the verbose type, the interval code and
  // both precisions.
  dhdesc *p = ipd();
  ASSERT_EQ(zql_set_desc_field(p, 0, RAZA_DESC_COUNT, V(1), 0), 0);
  ASSERT_EQ(zql_set_desc_field(p, 3, RAZA_DESC_CONCISE_TYPE, V(RAZA_INTERVAL_DAY_TO_SECOND), 0), 0);
  EXPECT_EQ(get_num<sdint2>(p, 0, RAZA_DESC_COUNT), 3);
  EXPECT_EQ(get_num<sdint2>(p, 3, RAZA_DESC_TYPE), RAZA_INTERVAL);
  EXPECT_EQ(get_num<sdint2>(p, 3, RAZA_DESC_CONCISE_TYPE), RAZA_INTERVAL_DAY_TO_SECOND);
  // An interval that ends in seconds gets 6 fractional digits here, while the leading field's
  // precision is the separate value 2 below.
  EXPECT_EQ(get_num<sdint2>(p, 3, RAZA_DESC_PRECISION), 6);
  EXPECT_EQ(get_num<sdint4>(p, 3, RAZA_DESC_DATETIME_INTERVAL_PRECISION), 2);
  EXPECT_EQ(get_num<sdint2>(p, 3, RAZA_DESC_DATETIME_INTERVAL_CODE), 10);
  // Setting the concise type makes the record the application's own, which clears derived. Record
  // 2 was not written to and keeps the mark.
  EXPECT_EQ(zql_desc_ipd_rec(p, 3)->derived, 0);
  EXPECT_EQ(zql_desc_ipd_rec(p, 2)->derived, 1) << "the record between was only made";
  EXPECT_EQ(get_text(p, 3, RAZA_DESC_TYPE_NAME), "INTERVAL DAY TO SECOND");
}

TEST_F(DescField, TypeKeepsTheConciseTypeOnlyForDateTimeAndInterval) {
  for (sdint4 kind : {DESC_ARD, DESC_APD, DESC_EXPLICIT, DESC_IPD}) {
    SCOPED_TRACE(kind);
    dhdesc *d = of_kind(kind);
    // Application descriptors hold C types and the IPD holds database types, so the starting type
    // has to come from the matching set.
    const sdint2 first = kind == DESC_IPD ? RAZA_INT : RAZA_C_SLONG;
    ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_CONCISE_TYPE, V(first), 0), 0);
    // The verbose value RAZA_DATETIME does not say which date or time type is meant, so the
    // earlier concise type stays until an interval code arrives. The plain type 13 further down is
    // complete in itself and replaces both.
    ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_TYPE, V(RAZA_DATETIME), 0), 0);
    EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_TYPE), RAZA_DATETIME);
    EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_CONCISE_TYPE), first);
    ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_TYPE, V(13), 0), 0);
    EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_TYPE), 13);
    EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_CONCISE_TYPE), 13);
    // The bound mark is a member of application records, reached through zql_desc_ad_rec; an IPD
    // record is not one.
    if (kind != DESC_IPD) {
      // Giving the record a type is enough to mark it bound, although no data pointer was set.
      EXPECT_EQ(zql_desc_ad_rec(d, 1)->bound, 1);
    }
  }
}

TEST_F(DescField, NullDataPointerUnbindsOnlyARowBuffer) {
  char buf[8];
  for (sdint4 kind : {DESC_ARD, DESC_APD}) {
    SCOPED_TRACE(kind);
    dhdesc *d = of_kind(kind);
    ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_CONCISE_TYPE, V(RAZA_C_SLONG), 0), 0);
    ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_DATA_PTR, buf, 0), 0);
    void *p = nullptr;
    // The last argument may be null when the caller does not want the length.
    EXPECT_EQ(zql_get_desc_field(d, 1, RAZA_DESC_DATA_PTR, &p, 0, nullptr), 0);
    EXPECT_EQ(p, buf);
    // The same call means two things. On an ARD it unbinds the column and puts the record back to
    // its initial state; on an APD it stores a null pointer and leaves the type and the bound mark
    // as they were.
    ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_DATA_PTR, nullptr, 0), 0);
    const ad_rec *r = zql_desc_ad_rec(d, 1);
    EXPECT_EQ(r->data_ptr, nullptr);
    if (kind == DESC_ARD) {
      EXPECT_EQ(r->bound, 0);
      EXPECT_EQ(r->type.concise_type, RAZA_C_DEFAULT) << "back to the initial record";
    } else {
      EXPECT_EQ(r->bound, 1);
      EXPECT_EQ(r->type.concise_type, RAZA_C_SLONG);
    }
  }
  // An IPD takes the field and keeps nothing.
  dhdesc *p = ipd();
  // The call succeeds, yet the record stays derived, unlike after a field that the IPD really
  // stores.
  EXPECT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_DATA_PTR, buf, 0), 0);
  EXPECT_EQ(zql_desc_ipd_rec(p, 1)->derived, 1);
}

// RAZA_DESC_CONCISE_TYPE on an IPD record: the fields that follow.
TEST_F(DescField, ConciseTypeOfAParameter) {
  // One row holds the concise type to set and the values that must stand in the record afterwards,
  // whether the cascade wrote them or left them alone.
  struct Case {
    sdint2 concise, verbose, code, precision, scale;
    sdint8 length;
    sdint4 interval_precision;
  } cases[] = {
      // a record starts at precision 0, scale 3, length 99, interval precision 9
      {RAZA_CHAR, RAZA_CHAR, 0, 0, 3, 1, 9},
      {RAZA_DEC, RAZA_DEC, 0, 0, 0, 99, 9},
      {RAZA_FLOAT, RAZA_FLOAT, 0, 24, 0, 99, 9},
      {RAZA_DATE, RAZA_DATETIME, 1, 0, 3, 99, 9},
      {RAZA_TIME, RAZA_DATETIME, 2, 0, 3, 99, 9},
      {RAZA_TIMESTAMP, RAZA_DATETIME, 3, 6, 3, 99, 9},
      {RAZA_INTERVAL_YEAR, RAZA_INTERVAL, 1, 0, 3, 99, 2},
      {RAZA_INTERVAL_HOUR, RAZA_INTERVAL, 4, 0, 3, 99, 2},
      {RAZA_INTERVAL_SECOND, RAZA_INTERVAL, 6, 6, 3, 99, 2},
      {RAZA_INTERVAL_YEAR_TO_MONTH, RAZA_INTERVAL, 7, 0, 3, 99, 2},
      {RAZA_INTERVAL_HOUR_TO_SECOND, RAZA_INTERVAL, 12, 6, 3, 99, 2},
      {RAZA_INTERVAL_MINUTE_TO_SECOND, RAZA_INTERVAL, 13, 6, 3, 99, 2},
      {RAZA_INT, RAZA_INT, 0, 5, 3, 99, 9},
  };
  dhdesc *p = ipd();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.concise);
    // All cases share record 1, so its fields are put back before each one: precision 5, scale 3,
    // length 99, interval precision 9, code 0. From there RAZA_CHAR must clear the precision to 0
    // and set the length to 1, while scale 3 and interval precision 9 stay.
    ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_PRECISION, V(5), 0), 0);
    ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_SCALE, V(3), 0), 0);
    ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_LENGTH, V(99), 0), 0);
    ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_DATETIME_INTERVAL_PRECISION, V(9), 0), 0);
    ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_DATETIME_INTERVAL_CODE, V(0), 0), 0);
    // The concise type has to be set last, because its cascade overwrites some of the fields
    // prepared above; in the other order the starting values would replace the results.
    ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_CONCISE_TYPE, V(k.concise), 0), 0);
    const desc_type &t = zql_desc_ipd_rec(p, 1)->type;
    EXPECT_EQ(t.concise_type, k.concise);
    EXPECT_EQ(t.verbose_type, k.verbose);
    EXPECT_EQ(t.datetime_code, k.code);
    // RAZA_INT has no precision rule in the cascade, so the 5 stored at the start of the case is
    // still there.
    EXPECT_EQ(t.precision, k.concise == RAZA_INT ? 5 : k.precision);
    EXPECT_EQ(t.scale, k.scale);
    EXPECT_EQ(t.length, k.length);
    EXPECT_EQ(t.interval_precision, k.interval_precision);
  }
}

// RAZA_DESC_DATETIME_INTERVAL_CODE after RAZA_DESC_TYPE 50 or 51: parameters
// take database codes, application records C codes.
TEST_F(DescField, DateTimeIntervalCodeGivesTheConciseType) {
  // The -1 entries mark rows in which the code does not belong to the verbose type. The loop
  // recognises them by the negative precision and then checks that nothing but the code changed.
  struct Case {
    sdint2 verbose, code;
    sdint2 ipd_concise, app_concise, precision;
  } cases[] = {
      {RAZA_DATETIME, 1, RAZA_DATE, RAZA_C_DATE, 0},
      {RAZA_DATETIME, 2, RAZA_TIME, RAZA_C_TIME, 0},
      {RAZA_DATETIME, 3, RAZA_TIMESTAMP, RAZA_C_TIMESTAMP, 6},
      {RAZA_INTERVAL, 1, RAZA_INTERVAL_YEAR, RAZA_C_INTERVAL_YEAR, 0},
      {RAZA_INTERVAL, 6, RAZA_INTERVAL_SECOND, RAZA_C_INTERVAL_SECOND, 6},
      {RAZA_INTERVAL, 9, RAZA_INTERVAL_DAY_TO_MINUTE, RAZA_C_INTERVAL_DAY_TO_MINUTE, 0},
      {RAZA_INTERVAL, 10, RAZA_INTERVAL_DAY_TO_SECOND, RAZA_C_INTERVAL_DAY_TO_SECOND, 6},
      {RAZA_INTERVAL, 13, RAZA_INTERVAL_MINUTE_TO_SECOND, RAZA_C_INTERVAL_MINUTE_TO_SECOND, 6},
      // codes the verbose type does not have: only the code is stored
      {RAZA_DATETIME, 4, -1, -1, -1},
      {RAZA_INTERVAL, 14, -1, -1, -1},
      {RAZA_INT, 2, -1, -1, -1},
  };
  for (sdint4 kind : {DESC_IPD, DESC_APD, DESC_EXPLICIT}) {
    dhdesc *d = of_kind(kind);
    const bool is_ipd = kind == DESC_IPD;
    for (const Case &k : cases) {
      SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(k.verbose) + "/" +
                   std::to_string(k.code));
      // A type that is neither a date, a time nor an interval, so a concise type derived from the
      // code cannot be mistaken for the one that was there before.
      const sdint2 before = is_ipd ? RAZA_VARCHAR : RAZA_C_BINARY;
      ASSERT_EQ(zql_set_desc_field(d, 2, RAZA_DESC_CONCISE_TYPE, V(before), 0), 0);
      // Neither 3 nor 5 is a value the cascade would write, so the checks can tell a default that
      // was applied from a field that was left alone.
      ASSERT_EQ(zql_set_desc_field(d, 2, RAZA_DESC_PRECISION, V(3), 0), 0);
      ASSERT_EQ(zql_set_desc_field(d, 2, RAZA_DESC_DATETIME_INTERVAL_PRECISION, V(5), 0), 0);
      // The type must come before the code: code 2 under RAZA_DATETIME is a time, while the same
      // code under RAZA_INT selects nothing.
      ASSERT_EQ(zql_set_desc_field(d, 2, RAZA_DESC_TYPE, V(k.verbose), 0), 0);
      ASSERT_EQ(zql_set_desc_field(d, 2, RAZA_DESC_DATETIME_INTERVAL_CODE, V(k.code), 0), 0);
      EXPECT_EQ(get_num<sdint2>(d, 2, RAZA_DESC_DATETIME_INTERVAL_CODE), k.code);
      const sdint2 concise = get_num<sdint2>(d, 2, RAZA_DESC_CONCISE_TYPE);
      if (k.precision < 0) {
        // RAZA_INT replaced the concise type already when RAZA_DESC_TYPE was set. RAZA_DATETIME
        // and RAZA_INTERVAL leave it alone, so with a code they do not have the starting type is
        // still there.
        EXPECT_EQ(concise, k.verbose == RAZA_INT ? RAZA_INT : before);
        EXPECT_EQ(get_num<sdint2>(d, 2, RAZA_DESC_PRECISION), 3);
        continue;
      }
      EXPECT_EQ(concise, is_ipd ? k.ipd_concise : k.app_concise);
      EXPECT_EQ(get_num<sdint2>(d, 2, RAZA_DESC_PRECISION), k.precision);
      // The leading precision is reset to 2 for intervals and untouched for dates and times.
      // RAZA_INTERVAL with code 10 goes from 3 and 5 to 6 and 2; RAZA_DATETIME with code 3 goes
      // from 3 and 5 to 6 and 5.
      EXPECT_EQ(get_num<sdint4>(d, 2, RAZA_DESC_DATETIME_INTERVAL_PRECISION),
                k.verbose == RAZA_INTERVAL ? 2 : 5);
    }
  }
}

TEST_F(DescField, ConciseTypeOfAnApplicationRecordTakesTheTypeDefaults) {
  // In contrast to an IPD record, the length and radix follow the C type too. The three types are
  // set in turn on one record, so each must replace what the one before it left.
  dhdesc *d = ard();
  ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_CONCISE_TYPE, V(RAZA_C_TIMESTAMP), 0), 0);
  EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_TYPE), RAZA_DATETIME);
  EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_DATETIME_INTERVAL_CODE), 3);
  EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_PRECISION), 6);
  EXPECT_EQ(get_num<sdint8>(d, 1, RAZA_DESC_LENGTH), 16);
  // A timestamp has no radix. The double below counts in binary digits, radix 2, and the numeric
  // in decimal digits, radix 10 with precision 38.
  EXPECT_EQ(get_num<sdint4>(d, 1, RAZA_DESC_NUM_PREC_RADIX), 0);
  ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_CONCISE_TYPE, V(RAZA_C_DOUBLE), 0), 0);
  EXPECT_EQ(get_num<sdint4>(d, 1, RAZA_DESC_NUM_PREC_RADIX), 2);
  ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_CONCISE_TYPE, V(RAZA_C_NUMERIC), 0), 0);
  EXPECT_EQ(get_num<sdint4>(d, 1, RAZA_DESC_NUM_PREC_RADIX), 10);
  EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_PRECISION), 38);
}

TEST_F(DescField, FieldsThatLeaveAParameterDerived) {
  // The four fields set first describe how the parameter is named and bound, or its radix, and do
  // not count as the application describing its type. The octet length does, and it clears
  // derived.
  dhdesc *p = ipd();
  ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_NAME, (dpointer) "P1", DSQL_NTS), 0);
  ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_UNNAMED, V(1), 0), 0);
  ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_BIND_PARAMETER_TYPE, V(RAZA_PARAM_OUTPUT), 0), 0);
  ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_NUM_PREC_RADIX, V(10), 0), 0);
  EXPECT_EQ(zql_desc_ipd_rec(p, 1)->derived, 1);
  // Marking the parameter unnamed after naming it did not erase the name.
  EXPECT_EQ(get_text(p, 1, RAZA_DESC_NAME), "P1");
  EXPECT_EQ(get_num<sdint2>(p, 1, RAZA_DESC_BIND_PARAMETER_TYPE), RAZA_PARAM_OUTPUT);
  ASSERT_EQ(zql_set_desc_field(p, 1, RAZA_DESC_OCTET_LENGTH, V(40), 0), 0);
  EXPECT_EQ(zql_desc_ipd_rec(p, 1)->derived, 0);
  EXPECT_EQ(get_num<sdint8>(p, 1, RAZA_DESC_OCTET_LENGTH), 40);
}

// ---- refusals -------------------------------------------------------------------------

struct Bad {
  // Shown by SCOPED_TRACE when a case fails, since the loop itself gives no hint of which row it
  // was in.
  const char *what;
  sdint4 kind;
  udint2 rec;
  sdint2 id;
  // For a name just the sign matters: a negative value passes a null pointer, any other passes
  // "P". For the date-time formats the value is ignored and the long text is passed.
  sdint8 value;  // a number, or the index of a text below
  sdint4 len;
  sdint4 code;
};

// Every row must return -1 and leave exactly one diagnostic with the listed code. The rows run in
// order on shared descriptors, so a count raised by one row is still raised for the next.
TEST_F(DescField, SetRefusals) {
  const Bad cases[] = {
      {"IRD type", DESC_IRD, 1, RAZA_DESC_TYPE, 4, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IRD count", DESC_IRD, 0, RAZA_DESC_COUNT, 4, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IRD array size", DESC_IRD, 0, RAZA_DESC_ARRAY_SIZE, 4, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IPD record 0", DESC_IPD, 0, RAZA_DESC_CONCISE_TYPE, 4, 0, EC_ZQL_INVALID_DESC_INDEX},
      {"APD record 0", DESC_APD, 0, RAZA_DESC_CONCISE_TYPE, 4, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"ARD record 0 bind type of indicators", DESC_ARD, 0, RAZA_DESC_IND_BIND_TYPE, 4, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IPD record 0 affected rows", DESC_IPD, 0, RAZA_DESC_PARAM_AFFECT_ROWS_PTR, 4, 0,
       EC_ZQL_INVALID_DESC_INDEX},
      {"read-only display size", DESC_IPD, 1, RAZA_DESC_DISPLAY_SIZE, 4, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"read-only type name", DESC_APD, 1, RAZA_DESC_TYPE_NAME, 4, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"read-only nullable", DESC_ARD, 1, RAZA_DESC_NULLABLE, 4, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"read-only allocation type", DESC_EXPLICIT, 0, RAZA_DESC_ALLOC_TYPE, 1, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"read-only null flags", DESC_IPD, 1, RAZA_DESC_PARAM_ROWS_IS_NULL_PTR, 4, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"unknown 7", DESC_APD, 1, 7, 4, 0, EC_ZQL_INVALID_ATTR},
      {"unknown 500", DESC_IPD, 1, 500, 4, 0, EC_ZQL_INVALID_ATTR},
      {"class id", DESC_APD, 1, RAZA_DESC_OBJ_CLASSID, 4, 0, EC_ZQL_INVALID_ATTR},
      {"type code", DESC_IPD, 1, DESC_FLD_TYPE_CODE, 4, 0, EC_ZQL_INVALID_ATTR},
      {"encryption flag", DESC_ARD, 1, RAZA_DESC_FENC, 1, 0, EC_ZQL_INVALID_ATTR},
      {"IPD parameter type", DESC_IPD, 1, RAZA_DESC_PARAMETER_TYPE, 1, 0, EC_ZQL_ATTR_READONLY},
      {"app parameter type", DESC_APD, 1, RAZA_DESC_PARAMETER_TYPE, 1, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"format of 76 bytes", DESC_APD, 1, RAZA_DESC_DATETIME_FORMAT, 0, 76,
       EC_ZQL_INVALID_DATA_LEN},
      {"format of length -1", DESC_ARD, 1, DESC_FLD_DATETIME_FORMAT2, 0, -1,
       EC_ZQL_INVALID_DATA_LEN},
      {"IPD format", DESC_IPD, 1, RAZA_DESC_DATETIME_FORMAT, 0, DSQL_NTS,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"bind parameter type 3", DESC_IPD, 1, RAZA_DESC_BIND_PARAMETER_TYPE, 3, 0,
       EC_ZQL_INVALID_PARAM_BIND_TYPE},
      {"bind parameter type 8", DESC_IPD, 1, RAZA_DESC_BIND_PARAMETER_TYPE, 8, 0,
       EC_ZQL_INVALID_PARAM_BIND_TYPE},
      {"app bind parameter type", DESC_APD, 1, RAZA_DESC_BIND_PARAMETER_TYPE, 1, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"character set 13", DESC_APD, 1, RAZA_DESC_CHARSET, 13, 0, EC_ZQL_INVALID_PARAM_VALUE},
      {"character set 0", DESC_EXPLICIT, 1, RAZA_DESC_CHARSET, 0, 0, EC_ZQL_INVALID_PARAM_VALUE},
      {"IPD character set", DESC_IPD, 1, RAZA_DESC_CHARSET, 1, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"unnamed 0", DESC_IPD, 1, RAZA_DESC_UNNAMED, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"app unnamed", DESC_ARD, 1, RAZA_DESC_UNNAMED, 1, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"name of length -5", DESC_IPD, 1, RAZA_DESC_NAME, 1, -5, EC_ZQL_INVALID_DATA_LEN},
      {"null name of length 4", DESC_IPD, 1, RAZA_DESC_NAME, -1, 4, EC_ZQL_INVALID_DATA_LEN},
      {"app name", DESC_APD, 1, RAZA_DESC_NAME, 1, DSQL_NTS, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IPD indicator", DESC_IPD, 1, RAZA_DESC_INDICATOR_PTR, 8, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IPD object descriptor", DESC_IPD, 1, RAZA_DESC_OBJ_DESCRIPTOR, 8, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IPD array size", DESC_IPD, 0, RAZA_DESC_ARRAY_SIZE, 4, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IPD bind type", DESC_IPD, 0, RAZA_DESC_BIND_TYPE, 4, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"APD rows processed", DESC_APD, 0, RAZA_DESC_ROWS_PROCESSED_PTR, 8, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"ARD affected rows", DESC_ARD, 1, RAZA_DESC_PARAM_AFFECT_ROWS_PTR, 8, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"explicit affected rows", DESC_EXPLICIT, 1, RAZA_DESC_PARAM_AFFECT_ROWS_PTR, 8, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"count 65536", DESC_ARD, 0, RAZA_DESC_COUNT, 65536, 0, EC_ZQL_TOO_MANY_PARAMS},
  };
  // One character more than the 75 a format may have, matching the row that passes length 76.
  const std::string long_fmt(76, 'Y');
  for (const Bad &k : cases) {
    SCOPED_TRACE(k.what);
    dhdesc *d = of_kind(k.kind);
    // This header field is accepted by all five kinds, the IRD included, so the call succeeds
    // whatever the previous row left behind. It is set on record 0 and does not move the count
    // read below.
    ASSERT_EQ(zql_set_desc_field(d, 0, RAZA_DESC_ARRAY_STATUS_PTR, nullptr, 0), 0);
    dpointer v = V(k.value);
    if (k.id == RAZA_DESC_DATETIME_FORMAT || k.id == DESC_FLD_DATETIME_FORMAT2)
      v = (dpointer)long_fmt.c_str();
    else if (k.id == RAZA_DESC_NAME)
      v = k.value < 0 ? nullptr : (dpointer) "P";
    // Read after that call and before the refused one, so a change in the count can be put down to
    // the refused call.
    const udint2 count = zql_get_desc_count(d);
    EXPECT_EQ(zql_set_desc_field(d, k.rec, k.id, v, k.len), -1);
    EXPECT_EQ(n_diag(d), 1);
    EXPECT_EQ(code(d), k.code);
    // The records up to the number exist afterwards; an IRD's count is
    // the server's.
    const bool raises = k.kind != DESC_IRD && k.rec > count;
    // A refusal does not undo the creation of records. The first APD row that names record 1 finds
    // a count of 0 and leaves it at 1; the row with count 65536 addresses record 0 and leaves the
    // count unchanged.
    EXPECT_EQ(zql_get_desc_count(d), raises ? k.rec : count);
  }
  // A refused field leaves the record as it was (the count may rise).
  dhdesc *p = ipd();
  // Checked after all the rows have run, so no refused type, name, format or binding value may
  // have reached record 1 of either descriptor.
  EXPECT_EQ(zql_desc_ipd_rec(p, 1)->derived, 1);
  EXPECT_EQ(zql_desc_ipd_rec(p, 1)->bind_param_type, RAZA_PARAM_INPUT);
  EXPECT_EQ(zql_desc_ipd_rec(p, 1)->col.name[0], '\0');
  EXPECT_EQ(zql_desc_ad_rec(apd(), 1)->bound, 0);
  EXPECT_EQ(zql_desc_ad_rec(apd(), 1)->dt_fmt[0], '\0');
}

TEST_F(DescField, GetRefusals) {
  // The IRD of a statement that nothing was prepared on.
  sdint2 v = 0;
  // Even the column count is refused before a prepare, with a code of its own, because the server
  // has not described a result yet.
  EXPECT_EQ(zql_get_desc_field(ird(), 0, RAZA_DESC_COUNT, &v, 0, nullptr), -1);
  EXPECT_EQ(code(ird()), EC_ZQL_STMT_NOT_PREPARED);
  D c;
  c.type = DT_INT;
  c.prec = 4;
  // An INT column is used because several rows depend on a type that is not an object type. The
  // reply also gives the IRD its one record.
  prepare({}, {c});

  const Bad cases[] = {
      {"IRD record 0 without bookmarks", DESC_IRD, 0, RAZA_DESC_TYPE, 0, 0,
       EC_ZQL_INVALID_DESC_INDEX},
      {"IPD record 0", DESC_IPD, 0, RAZA_DESC_NAME, 0, 0, EC_ZQL_INVALID_DESC_INDEX},
      {"IPD record 0 indicator bind type", DESC_IPD, 0, RAZA_DESC_IND_BIND_TYPE, 0, 0,
       EC_ZQL_INVALID_DESC_INDEX},
      {"app record 0 data", DESC_ARD, 0, RAZA_DESC_DATA_PTR, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IRD data", DESC_IRD, 1, RAZA_DESC_DATA_PTR, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IRD array size", DESC_IRD, 0, RAZA_DESC_ARRAY_SIZE, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IRD parameter type", DESC_IRD, 1, RAZA_DESC_PARAMETER_TYPE, 0, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IRD object descriptor of an INT", DESC_IRD, 1, RAZA_DESC_OBJ_DESCRIPTOR, 0, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IRD class id of an INT", DESC_IRD, 1, RAZA_DESC_OBJ_CLASSID, 0, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IPD local type name without auto IPD", DESC_IPD, 1, RAZA_DESC_LOCAL_TYPE_NAME, 0, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IPD display size", DESC_IPD, 1, RAZA_DESC_DISPLAY_SIZE, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"IPD array size", DESC_IPD, 0, RAZA_DESC_ARRAY_SIZE, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"app nullable", DESC_ARD, 1, RAZA_DESC_NULLABLE, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"app name", DESC_EXPLICIT, 1, RAZA_DESC_NAME, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"app character set", DESC_APD, 1, RAZA_DESC_CHARSET, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
      {"APD rows processed", DESC_APD, 0, RAZA_DESC_ROWS_PROCESSED_PTR, 0, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"ARD affected rows", DESC_ARD, 1, RAZA_DESC_PARAM_AFFECT_ROWS_PTR, 0, 0,
       EC_ZQL_INVALID_DESC_FIELD_ID},
      {"unknown 7", DESC_APD, 1, 7, 0, 0, EC_ZQL_INVALID_DESC_FIELD_ID},
  };
  // Record 1 must exist in the other descriptors. Otherwise its rows would end early with 100, no
  // data, and never reach the check of the field itself.
  for (sdint4 kind : {DESC_IPD, DESC_ARD, DESC_APD, DESC_EXPLICIT})
    ASSERT_EQ(zql_set_desc_field(of_kind(kind), 0, RAZA_DESC_COUNT, V(1), 0), 0);
  for (const Bad &k : cases) {
    SCOPED_TRACE(k.what);
    dhdesc *d = of_kind(k.kind);
    char out[64];
    // A value no field would report, so the check after the call shows that a refusal does not
    // write the length.
    sdint4 len = -7;
    EXPECT_EQ(zql_get_desc_field(d, k.rec, k.id, out, sizeof out, &len), -1);
    EXPECT_EQ(n_diag(d), 1);
    EXPECT_EQ(code(d), k.code);
    EXPECT_EQ(len, -7);
  }
}

TEST_F(DescField, RecordAboveTheCountIsNoDataWithoutADiagnostic) {
  D c;
  prepare({c}, {c, c});
  for (sdint4 kind : {DESC_IRD, DESC_IPD, DESC_ARD, DESC_APD, DESC_EXPLICIT}) {
    SCOPED_TRACE(kind);
    dhdesc *d = of_kind(kind);
    // The first record past the end: 3 for the IRD with its two columns and 2 for the IPD with its
    // one parameter.
    const udint2 above = zql_get_desc_count(d) + 1;
    sdint8 v = 0;
    EXPECT_EQ(zql_get_desc_field(d, above, RAZA_DESC_OCTET_LENGTH, &v, 0, nullptr), 100);
    // The record number is tested even for the count, a header field that does not depend on it.
    EXPECT_EQ(zql_get_desc_field(d, above, RAZA_DESC_COUNT, &v, 0, nullptr), 100);
    EXPECT_EQ(n_diag(d), 0);
  }
}

TEST_F(DescField, ParametersCountedOnTheClientAreThoseBound) {
  dhdesc *p = ipd();
  ASSERT_EQ(zql_set_desc_field(p, 0, RAZA_DESC_COUNT, V(3), 0), 0);
  // The two counts are made to differ, 3 in the IPD and 1 in the APD, so the results show which of
  // them limits the read.
  ASSERT_EQ(zql_set_desc_field(apd(), 0, RAZA_DESC_COUNT, V(1), 0), 0);
  stmt_->st.parsed_only = 1;
  sdint2 v = 0;
  EXPECT_EQ(zql_get_desc_field(p, 1, RAZA_DESC_TYPE, &v, 0, nullptr), 0);
  // While parsed_only is set, the limit is the APD's count of 1, so record 2 is no data although
  // the IPD has it. With the flag cleared, the IPD's own count of 3 applies and the same read
  // succeeds.
  EXPECT_EQ(zql_get_desc_field(p, 2, RAZA_DESC_TYPE, &v, 0, nullptr), 100);
  stmt_->st.parsed_only = 0;
  EXPECT_EQ(zql_get_desc_field(p, 2, RAZA_DESC_TYPE, &v, 0, nullptr), 0);
}

TEST_F(DescField, PendingAsynchronousCallRefusesBothCalls) {
  dhdesc *all[] = {ard(), apd(), ipd(), ird()};
  // Set by hand in place of a call still running. The mark is on the statement, so it blocks the
  // four descriptors that belong to it.
  stmt_->exec.async_fcode = ZQL_ASYNC_EXEC_DIRECT;
  sdint2 v = 0;
  for (dhdesc *d : all) {
    // The field is one that every kind accepts otherwise, so the refusal can come from nothing but
    // the pending call.
    EXPECT_EQ(zql_set_desc_field(d, 0, RAZA_DESC_ARRAY_STATUS_PTR, nullptr, 0), -1);
    EXPECT_EQ(code(d), EC_ZQL_INVALID_FUNC_SEQUENCE);
    EXPECT_EQ(zql_get_desc_field(d, 0, RAZA_DESC_COUNT, &v, 0, nullptr), -1);
    EXPECT_EQ(code(d), EC_ZQL_INVALID_FUNC_SEQUENCE);
  }
  EXPECT_EQ(zql_set_desc_field(exp_, 0, RAZA_DESC_COUNT, V(1), 0), 0) << "another handle's call";
  stmt_->exec.async_fcode = ZQL_ASYNC_NONE;
  // A busy connection does reach the explicit descriptor, which is allocated on the connection and
  // was not affected by the statement's mark.
  con_->async_busy = 1;
  EXPECT_EQ(zql_get_desc_field(exp_, 0, RAZA_DESC_COUNT, &v, 0, nullptr), -1);
  EXPECT_EQ(code(exp_), EC_ZQL_INVALID_FUNC_SEQUENCE);
  con_->async_busy = 0;
}

// ---- texts ------------------------------------------------------------------------------

TEST_F(DescField, NamesAreCutToWholeCharactersAndReportTheBytesCopied) {
  // Both names are 10 bytes long, so the same buffer sizes show the difference between cutting
  // after a single-byte character and cutting inside a two-byte one.
  D c;
  c.name = "ABCDEFGHIJ";  // 10 bytes
  D w;
  w.name = "abcdefgh\xC3\xA9";  // 10 bytes, the last character two of them
  prepare({}, {c, w});
  struct Case {
    udint2 col;
    sdint4 buf_len, rc;
    std::string text;
    sdint4 len;
  } cases[] = {
      {1, 10, 1, "ABCDEFGHI", 9}, {1, 11, 0, "ABCDEFGHIJ", 10}, {1, 1, 1, "", 0},
      {2, 10, 1, "abcdefgh", 8},  {2, 11, 0, w.name, 10},
  };
  dhdesc *d = ird();
  // A buffer of 10 leaves 9 bytes beside the terminator. The first name is cut to 9; the second
  // would lose half of its last character, so it is cut back to 8. The length reported is what was
  // copied, not what was available.
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.col) + " into " + std::to_string(k.buf_len));
    // With no spare byte behind the buffer, a terminator written at position buf_len would fall
    // outside the allocation.
    std::unique_ptr<char[]> b(new char[k.buf_len]);  // exactly buf_len bytes
    sdint4 len = -1;
    EXPECT_EQ(zql_get_desc_field(d, k.col, RAZA_DESC_NAME, b.get(), k.buf_len, &len), k.rc);
    EXPECT_EQ(std::string(b.get()), k.text);
    EXPECT_EQ(len, k.len);
    EXPECT_EQ(n_diag(d), k.rc == 1 ? 1 : 0);
    if (k.rc == 1) {
      EXPECT_EQ(code(d), EC_ZQL_STR_TRUNC);
    }
  }
  // buf_len 0 writes nothing; a null buffer learns the whole length.
  char untouched = 'X';
  sdint4 len = -1;
  // A length of 0 is not treated as truncation: the result is success, with no warning and a
  // reported length of 0.
  EXPECT_EQ(zql_get_desc_field(d, 1, RAZA_DESC_LABEL, &untouched, 0, &len), 0);
  EXPECT_EQ(untouched, 'X');
  EXPECT_EQ(len, 0);
  // The buffer length of 50 has no effect when there is no buffer; the call reports the 10 bytes
  // of the name, so a caller can size its buffer from that.
  EXPECT_EQ(zql_get_desc_field(d, 1, RAZA_DESC_LABEL, nullptr, 50, &len), 0);
  EXPECT_EQ(len, 10);
}

TEST_F(DescField, LiteralsReportTheirFullLength) {
  // One column for each way a literal is written: quoted text, binary with 0x, an interval with
  // its qualifier, a number with nothing around it, and an interval whose kind has no qualifier
  // and so gets an empty suffix.
  D vc, vb, ds, i, odd;
  vc.type = DT_VARCHAR;
  vb.type = DT_VARBINARY;
  ds.type = DT_INTERVAL_DT;
  ds.scale = interval_scale(ITV_KIND_DAY_TO_SECOND, 2, 6);
  i.type = DT_INT;
  odd.type = DT_INTERVAL_YM;
  odd.scale = interval_scale(13, 2, 0);  // no qualifier of that number
  prepare({}, {vc, vb, ds, i, odd});
  struct Case {
    udint2 col;
    sdint2 id;
    sdint4 buf_len, rc;
    std::string text;
    sdint4 len;
  } cases[] = {
      {1, RAZA_DESC_LITERAL_PREFIX, 1, 1, "", 1},
      {1, RAZA_DESC_LITERAL_PREFIX, 2, 0, "'", 1},
      {1, RAZA_DESC_LITERAL_SUFFIX, 2, 0, "'", 1},
      {2, RAZA_DESC_LITERAL_PREFIX, 8, 0, "0x", 2},
      {2, RAZA_DESC_LITERAL_SUFFIX, 8, 0, "", 0},
      {3, RAZA_DESC_LITERAL_PREFIX, 20, 0, "interval '", 10},
      {3, RAZA_DESC_LITERAL_SUFFIX, 20, 0, "' day to second", 15},
      {3, RAZA_DESC_LITERAL_SUFFIX, 6, 1, "' day", 15},
      {4, RAZA_DESC_LITERAL_PREFIX, 4, 0, "", 0},
      {5, RAZA_DESC_LITERAL_SUFFIX, 4, 0, "", 0},
  };
  // Unlike names, literals report their whole length even when cut. The suffix "' day to second"
  // has 15 bytes; a buffer of 6 receives "' day" and its terminator, returns 1 and still reports
  // 15.
  dhdesc *d = ird();
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.col) + "/" + std::to_string(k.id) + " into " +
                 std::to_string(k.buf_len));
    std::unique_ptr<char[]> b(new char[k.buf_len]);
    sdint4 len = -1;
    EXPECT_EQ(zql_get_desc_field(d, k.col, k.id, b.get(), k.buf_len, &len), k.rc);
    EXPECT_EQ(std::string(b.get()), k.text);
    EXPECT_EQ(len, k.len);
    if (k.rc == 1) {
      EXPECT_EQ(code(d), EC_ZQL_STR_TRUNC);
    }
  }
}

TEST_F(DescField, ParameterNamesAndTypeNames) {
  D p;
  p.type = DT_INT;
  p.prec = 4;
  // Deliberately different from the name the client gives the type, so the check below can tell
  // which of the two is returned.
  p.type_name = "INTEGER";
  D unknown;
  unknown.type = DT_UNKNOWN;
  unknown.type_name = "SERVER NAME";
  prepare({p, unknown}, {});
  dhdesc *d = ipd();
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_TYPE_NAME), "INT") << "the name of the concise type";
  EXPECT_EQ(get_text(d, 2, RAZA_DESC_TYPE_NAME), "SERVER NAME") << "a type without a name";
  // The server's name is used while the type has none of its own. Once the application sets a
  // concise type, the name follows that type.
  ASSERT_EQ(zql_set_desc_field(d, 2, RAZA_DESC_CONCISE_TYPE, V(RAZA_BFILE), 0), 0);
  EXPECT_EQ(get_text(d, 2, RAZA_DESC_TYPE_NAME), "BFILE");
  sdint4 len = 0;
  char b[16];
  // The local type name of a parameter is refused until enable_auto_ipd is set on the statement;
  // the same read succeeds right after.
  EXPECT_EQ(zql_get_desc_field(d, 1, RAZA_DESC_LOCAL_TYPE_NAME, b, sizeof b, &len), -1);
  stmt_->attr.enable_auto_ipd = 1;
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_LOCAL_TYPE_NAME), "INT");

  // A name of 128 bytes is kept whole; a longer one is cut with a warning.
  const std::string n128(128, 'n'), n130(130, 'm');
  ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_NAME, (dpointer)n128.c_str(), DSQL_NTS), 0);
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_NAME), n128);
  // Returns 1, a warning, and the first 128 bytes are stored all the same, in contrast to the
  // refusals, which leave the name as it was.
  EXPECT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_NAME, (dpointer)n130.c_str(), 130), 1);
  EXPECT_EQ(code(d), EC_ZQL_STR_TRUNC);
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_NAME), n130.substr(0, 128));
  // With an explicit length the text needs no terminator at that point: 3 takes "QTY" and the rest
  // is ignored.
  ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_NAME, (dpointer) "QTY_AND_MORE", 3), 0);
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_NAME), "QTY");
  // A null name is accepted with DSQL_NTS and clears the stored one. With a real length such as 4,
  // SetRefusals expects it to be refused.
  ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_NAME, nullptr, DSQL_NTS), 0);
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_NAME), "");
}

TEST_F(DescField, DateTimeFormats) {
  dhdesc *d = apd();
  // 75 characters, the most a format may have: a date and a quoted literal.
  const std::string f75 = "YYYY-MM-DD\"" + std::string(63, 'x') + "\"";
  // The length is 10 for the date, 1 for the opening quote, 63 for the filling and 1 for the
  // closing quote, 75 in all.
  ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_DATETIME_FORMAT, (dpointer)f75.c_str(), 75), 0);
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_DATETIME_FORMAT), f75);
  ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_DATETIME_FORMAT, (dpointer) "YYYY-MM-DD", DSQL_NTS),
            0);
  ASSERT_EQ(zql_set_desc_field(d, 1, DESC_FLD_DATETIME_FORMAT2, (dpointer) "HH24:MI", DSQL_NTS), 0);
  // A format alone marks the record bound, as a type does, and the text is also kept in parsed
  // form beside the original.
  EXPECT_EQ(zql_desc_ad_rec(d, 1)->bound, 1);
  EXPECT_NE(zql_desc_ad_rec(d, 1)->dt_fmt_parsed, nullptr);
  EXPECT_EQ(get_text(d, 1, DESC_FLD_DATETIME_FORMAT2), "HH24:MI");
  // Room for four characters and the terminator. The reported length is the 4 copied, as for names
  // and not as for literals.
  char b[5];
  sdint4 len = -1;
  EXPECT_EQ(zql_get_desc_field(d, 1, RAZA_DESC_DATETIME_FORMAT, b, sizeof b, &len), 1);
  EXPECT_EQ(std::string(b), "YYYY");
  EXPECT_EQ(len, 4);
  EXPECT_EQ(code(d), EC_ZQL_STR_TRUNC);

  // A format the model refuses leaves the record with none.
  EXPECT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_DATETIME_FORMAT, (dpointer) "nonsense", DSQL_NTS),
            -1);
  EXPECT_EQ(code(d), -70015);
  // The earlier "YYYY-MM-DD" is gone as well: a format that fails to parse clears both the text
  // and its parsed form, so the two cannot disagree.
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_DATETIME_FORMAT), "");
  EXPECT_EQ(zql_desc_ad_rec(d, 1)->dt_fmt_parsed, nullptr);
  EXPECT_EQ(get_text(d, 1, DESC_FLD_DATETIME_FORMAT2), "HH24:MI") << "the other format stays";
}

// ---- header fields ------------------------------------------------------------------------

TEST_F(DescField, HeaderFieldsOfEachKind) {
  D c;
  // Without a prepare the IRD would refuse even header reads, so it is given one column before the
  // loop reaches it.
  prepare({c}, {c});
  // These variables serve as addresses to store and read back. Nothing is executed in this test,
  // so they are not filled.
  udint2 statuses[4];
  ulength offset = 0, rows = 0;
  sdint8 affected[4];
  for (sdint4 kind : {DESC_IRD, DESC_IPD, DESC_ARD, DESC_APD, DESC_EXPLICIT}) {
    SCOPED_TRACE(kind);
    dhdesc *d = of_kind(kind);
    // Relies on the order of the kind constants: DESC_ARD, DESC_APD and DESC_EXPLICIT must be
    // numbered above DESC_IRD and DESC_IPD.
    const bool app = kind >= DESC_ARD;
    ASSERT_EQ(zql_set_desc_field(d, 0, RAZA_DESC_ARRAY_STATUS_PTR, statuses, 0), 0);
    void *p = nullptr;
    EXPECT_EQ(zql_get_desc_field(d, 0, RAZA_DESC_ARRAY_STATUS_PTR, &p, 0, nullptr), 0);
    EXPECT_EQ(p, statuses);
    // 2 stands for a descriptor the application allocated, 1 for one that came with the statement.
    EXPECT_EQ(get_num<sdint2>(d, 0, RAZA_DESC_ALLOC_TYPE), kind == DESC_EXPLICIT ? 2 : 1);
    if (app) {
      ASSERT_EQ(zql_set_desc_field(d, 0, RAZA_DESC_ARRAY_SIZE, V(7), 0), 0);
      ASSERT_EQ(zql_set_desc_field(d, 0, RAZA_DESC_BIND_TYPE, V(48), 0), 0);
      ASSERT_EQ(zql_set_desc_field(d, 0, RAZA_DESC_BIND_OFFSET_PTR, &offset, 0), 0);
      // Set on record 1 because record 0 is refused for this field, although it is read back here
      // among the header values.
      ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_IND_BIND_TYPE, V(16), 0), 0);
      EXPECT_EQ(get_num<ulength>(d, 0, RAZA_DESC_ARRAY_SIZE), 7u);
      EXPECT_EQ(get_num<ulength>(d, 0, RAZA_DESC_BIND_TYPE), 48u);
      EXPECT_EQ(get_num<void *>(d, 0, RAZA_DESC_BIND_OFFSET_PTR), &offset);
      EXPECT_EQ(get_num<ulength>(d, 1, RAZA_DESC_IND_BIND_TYPE), 16u);
    } else {
      // The rows-processed pointer belongs to the implementation descriptors; SetRefusals and
      // GetRefusals check that an APD turns it down.
      ASSERT_EQ(zql_set_desc_field(d, 0, RAZA_DESC_ROWS_PROCESSED_PTR, &rows, 0), 0);
      EXPECT_EQ(get_num<void *>(d, 0, RAZA_DESC_ROWS_PROCESSED_PTR), &rows);
    }
    // Of the five kinds, this per-parameter pointer is set here on the APD alone; the ARD and the
    // explicit descriptor refuse it in SetRefusals.
    if (kind == DESC_APD) {
      ASSERT_EQ(zql_set_desc_field(d, 1, RAZA_DESC_PARAM_AFFECT_ROWS_PTR, affected, 0), 0);
      EXPECT_EQ(get_num<void *>(d, 1, RAZA_DESC_PARAM_AFFECT_ROWS_PTR), affected);
    }
  }
  // The count; a header field set on a record above it raises it like any
  // other field, but never the count of an IRD.
  dhdesc *d = ard();
  ASSERT_EQ(zql_set_desc_field(d, 0, RAZA_DESC_COUNT, V(4), 0), 0);
  EXPECT_EQ(get_num<sdint2>(d, 0, RAZA_DESC_COUNT), 4);
  // The array size does not belong to a record, yet naming record 9 raises the count from 4 to 9.
  // The count can then be read through any record that exists, here record 2.
  ASSERT_EQ(zql_set_desc_field(d, 9, RAZA_DESC_ARRAY_SIZE, V(2), 0), 0);
  EXPECT_EQ(get_num<sdint2>(d, 2, RAZA_DESC_COUNT), 9);
  // The call is accepted on record 5, but the number of result columns comes from the server and
  // stays 1.
  ASSERT_EQ(zql_set_desc_field(ird(), 5, RAZA_DESC_ARRAY_STATUS_PTR, statuses, 0), 0);
  EXPECT_EQ(get_num<sdint2>(ird(), 0, RAZA_DESC_COUNT), 1);
}

// ---- result columns and parameters from prepare replies ---------------------------------------

TEST_F(DescField, ResultColumnsDescribedByThePrepareReply) {
  // Five columns that differ in how their fields are derived. Several expected values are not in
  // the reply but follow from the type, such as display size 11 for the INT sent with precision 4.
  D i, vc, ch, f, ds;
  i.type = DT_INT;
  i.prec = 4;
  i.flags = 0x0001;  // auto-unique
  i.nullable = 0;
  i.name = "ID";
  vc.type = DT_VARCHAR;
  vc.prec = 50;
  vc.attr = 1;  // unnamed
  ch.type = DT_CHAR;
  ch.prec = 40;
  // The upper half of the scale word carries the length in characters, so RAZA_DESC_CHAR_SIZE is
  // expected to be 20 although the precision is 40.
  ch.scale = 20 << 16 | 7;  // 20 characters, counted so
  f.type = DT_DOUBLE;
  f.prec = 8;
  ds.type = DT_INTERVAL_DT;
  ds.prec = 24;
  ds.scale = interval_scale(ITV_KIND_DAY_TO_SECOND, 2, 6);
  prepare({}, {i, vc, ch, f, ds});
  dhdesc *d = ird();
  struct Case {
    udint2 col;
    sdint2 id;
    sdint8 value;
    sdint4 width;
  } cases[] = {
      {1, RAZA_DESC_CONCISE_TYPE, RAZA_INT, 2},
      {1, RAZA_DESC_UNSIGNED, 1, 2},  // the fixed-length test
      {2, RAZA_DESC_UNSIGNED, 0, 2},
      {1, RAZA_DESC_FIXED_PREC_SCALE, 0, 2},
      {1, RAZA_DESC_UPDATABLE, 2, 2},
      {1, RAZA_DESC_AUTO_UNIQUE_VALUE, 1, 4},
      {2, RAZA_DESC_AUTO_UNIQUE_VALUE, 0, 4},
      {1, RAZA_DESC_ROWVER, 1, 2},
      {2, RAZA_DESC_ROWVER, 0, 2},
      {1, RAZA_DESC_CASE_SENSITIVE, 0, 4},
      {2, RAZA_DESC_CASE_SENSITIVE, 1, 4},
      {2, RAZA_DESC_SEARCHABLE, 3, 2},
      {1, RAZA_DESC_SEARCHABLE, 2, 2},
      {1, RAZA_DESC_NUM_PREC_RADIX, 10, 4},
      {4, RAZA_DESC_NUM_PREC_RADIX, 2, 4},
      {2, RAZA_DESC_NUM_PREC_RADIX, 0, 4},
      {1, RAZA_DESC_DISPLAY_SIZE, 11, 8},
      {2, RAZA_DESC_DISPLAY_SIZE, 50, 8},
      {1, RAZA_DESC_NULLABLE, 0, 2},
      {2, RAZA_DESC_NULLABLE, 1, 2},
      {1, RAZA_DESC_UNNAMED, 0, 2},
      {2, RAZA_DESC_UNNAMED, 1, 2},
      {2, RAZA_DESC_CONCISE_TYPE, RAZA_VARCHAR, 2},
      {2, RAZA_DESC_LENGTH, 50, 8},
      {2, RAZA_DESC_OCTET_LENGTH, 50, 8},
      {3, RAZA_DESC_CHAR_FLAG, 1, 2},
      {3, RAZA_DESC_CHAR_SIZE, 20, 8},
      {2, RAZA_DESC_CHAR_FLAG, 0, 2},
      {2, RAZA_DESC_CHAR_SIZE, 0, 8},
      {5, RAZA_DESC_TYPE, RAZA_INTERVAL, 2},
      {5, RAZA_DESC_CONCISE_TYPE, RAZA_INTERVAL_DAY_TO_SECOND, 2},
      {5, RAZA_DESC_DATETIME_INTERVAL_CODE, 10, 2},
      {1, RAZA_DESC_FENC, 0, 2},
      {2, DESC_FLD_TYPE_CODE, DT_VARCHAR, 4},
      {2, DESC_FLD_TYPE_LEN, 50, 4},
      {5, DESC_FLD_TYPE_SCALE, interval_scale(ITV_KIND_DAY_TO_SECOND, 2, 6), 4},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.col) + "/" + std::to_string(k.id));
    // Large enough for the widest field and zeroed first, so the bytes a narrower field does not
    // write are known.
    sdint8 v = 0;
    sdint4 len = -1;
    ASSERT_EQ(zql_get_desc_field(d, k.col, k.id, &v, 0, &len), 0);
    EXPECT_EQ(len, k.width);
    // The call writes just k.width bytes at the start of v. The casts take those low bytes, which
    // assumes a little-endian machine, and extend the sign, so a negative two-byte value would
    // compare correctly.
    sdint8 got = k.width == 2 ? (sdint8)(sdint2)v : k.width == 4 ? (sdint8)(sdint4)v : v;
    EXPECT_EQ(got, k.value);
  }
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_NAME), "ID");
  // The reply carries one column name and one table name; the label and the base table name are
  // answered from the same two.
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_LABEL), "ID");
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_TABLE_NAME), "T");
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_BASE_TABLE_NAME), "T");
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_SCHEMA_NAME), "S");
  // The reply has no catalog text, and reading the field gives an empty string rather than an
  // error.
  EXPECT_EQ(get_text(d, 1, RAZA_DESC_CATALOG_NAME), "");
  EXPECT_EQ(get_text(d, 2, RAZA_DESC_TYPE_NAME), "VARCHAR");
  EXPECT_EQ(get_text(d, 2, RAZA_DESC_LOCAL_TYPE_NAME), "VARCHAR");
}

TEST_F(DescField, BookmarkColumnOfTheRowDescriptor) {
  D c;
  prepare({}, {c});
  // This attribute is what makes record 0 of the IRD readable; without it the same record is
  // refused with EC_ZQL_INVALID_DESC_INDEX, as GetRefusals checks. No prepare is needed after
  // changing it.
  stmt_->attr.use_bookmarks = 1;
  dhdesc *d = ird();
  EXPECT_EQ(get_num<sdint8>(d, 0, RAZA_DESC_OCTET_LENGTH), 12);
  EXPECT_EQ(get_num<sdint2>(d, 0, RAZA_DESC_TYPE), RAZA_BINARY);
  EXPECT_EQ(get_num<sdint2>(d, 0, RAZA_DESC_PRECISION), 12);
  EXPECT_EQ(get_num<sdint2>(d, 0, RAZA_DESC_NULLABLE), 0);
  EXPECT_EQ(get_text(d, 0, RAZA_DESC_NAME), "");
  sdint4 rc = 0;
  // The value returned is of no interest. Passing rc keeps get_num from reporting the expected
  // refusal as a failure.
  get_num<sdint2>(d, 0, RAZA_DESC_UNNAMED, &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(code(d), EC_ZQL_INVALID_DESC_FIELD_ID);
  EXPECT_EQ(get_num<sdint2>(ard(), 0, RAZA_DESC_SCALE), 0) << "record 0 of an ARD";
}

TEST_F(DescField, ParametersDescribedByThePrepareReply) {
  // The three differ in mode, and the checks below tie the wire values to the parameter types: 0
  // is input, 1 is output and 2 is both.
  D in, out, io;
  in.type = DT_INT;
  in.prec = 4;
  in.mode = 0;
  in.nullable = 1;
  out.type = DT_VARCHAR;
  out.prec = 20;
  out.mode = 1;
  io.type = DT_DOUBLE;
  io.mode = 2;
  prepare({in, out, io}, {});
  dhdesc *d = ipd();
  EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_PARAMETER_TYPE), RAZA_PARAM_INPUT);
  EXPECT_EQ(get_num<sdint2>(d, 2, RAZA_DESC_PARAMETER_TYPE), RAZA_PARAM_OUTPUT);
  EXPECT_EQ(get_num<sdint2>(d, 3, RAZA_DESC_PARAMETER_TYPE), RAZA_PARAM_INPUT_OUTPUT);
  EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_UNSIGNED), 1) << "INT's code is fixed-length";
  EXPECT_EQ(get_num<sdint2>(d, 2, RAZA_DESC_UNSIGNED), 0);
  EXPECT_EQ(get_num<sdint4>(d, 2, RAZA_DESC_CASE_SENSITIVE), 1);
  EXPECT_EQ(get_num<sdint4>(d, 3, RAZA_DESC_NUM_PREC_RADIX), 2);
  EXPECT_EQ(get_num<sdint2>(d, 1, RAZA_DESC_NULLABLE), 1);
  EXPECT_EQ(get_num<sdint4>(d, 1, DESC_FLD_TYPE_CODE), DT_INT);
  sdint4 len = -1;
  // A marker to show whether the call writes. Reading the type length of a parameter succeeds with
  // length 0 and leaves the buffer alone, so get_num, which insists on the full width, cannot be
  // used.
  sdint4 v = 99;
  EXPECT_EQ(zql_get_desc_field(d, 1, DESC_FLD_TYPE_LEN, &v, 0, &len), 0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(v, 99) << "nothing written";
  EXPECT_EQ(get_num<void *>(d, 1, RAZA_DESC_PARAM_ROWS_IS_NULL_PTR), nullptr);
}

// An object column's descriptor field is a new object descriptor of its
// type on the connection, made by the object layer.
TEST_F(DescField, ObjectDescriptorOfAnObjectColumn) {
  dhdesc *d = ird();
  D c;
  prepare({}, {c});
  // The reply describes a plain VARCHAR; the record is then given a class type directly, which
  // spares the test an object description in wire form.
  ird_rec *r = zql_desc_ird_rec(d, 1);
  dtype cls{}, i{};
  // Builds a class PT with a single INT field, enough for zql_type_is_same to have something to
  // compare below.
  zql_dtype_scalar(&i, DT_INT, 4, 0);
  ASSERT_EQ(zql_dtype_make_cls(&cls, "PT", 0), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_add_fld(&cls, &i), EC_ZQL_SUCCESS);
  // Saved so the record can get its own type back. The assignment that follows copies the
  // structure and not the composite part, so the record and cls share one comp for the length of
  // the loop.
  const dtype kept = r->col.type;
  r->col.type = cls;
  for (sdint4 id : {RAZA_DESC_OBJ_DESCRIPTOR, RAZA_DESC_OBJ_DESCRIPTOR2}) {
    SCOPED_TRACE(id);
    dhobjdesc *p = nullptr;
    sdint4 len = -1;
    ASSERT_EQ(zql_get_desc_field(d, 1, id, &p, 0, &len), 0) << code(d);
    EXPECT_EQ(len, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(hhead_magic_valid(p, DSQL_HANDLE_OBJDESC));
    EXPECT_EQ(zql_obj_desc_con(p), con_);
    EXPECT_EQ(p->own.type, DT_CLASS);
    EXPECT_NE(p->own.comp, cls.comp) << "a copy of its own";
    EXPECT_TRUE(zql_type_is_same(&p->own, &cls));
    // Every successful read makes a new descriptor that the caller has to free. It holds its own
    // copy of the type, so freeing it leaves cls usable for the second field id.
    EXPECT_EQ(zql_free_obj_desc_inner(p), DSQL_SUCCESS);
  }
  // The record must stop pointing at the composite part before cls is freed. Otherwise it would
  // keep a dangling pointer, and the part could be released a second time with the descriptor.
  r->col.type = kept;
  zql_free_type_desc(&cls);
  // Any other type has none.
  void *p = nullptr;
  // The record is a VARCHAR again, and the same read that succeeded for the class is now refused.
  EXPECT_EQ(zql_get_desc_field(d, 1, RAZA_DESC_OBJ_DESCRIPTOR, &p, 0, nullptr), -1);
  EXPECT_EQ(code(d), EC_ZQL_INVALID_DESC_FIELD_ID);
}

}  // namespace
