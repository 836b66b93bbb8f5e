// Whole descriptor records, descriptor copies with their kind conversions
// and owned parts, column binding into the current row descriptor, and
// explicit descriptors allocated on a connection, through the exported
// calls.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "knl/di_mem.h"
#include "tests/support/fail_after.h"
#include "tests/support/reply.h"
#include "tests/zql_core/zql_fixture.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/desc/zql_desc_field.h"
#include "zql/src/desc/zql_desc_rec.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::Bytes;
using testsupport::FailAfter;
using testsupport::Reply;

// The same value goes into the built reply, the header byte of the request buffer and the call to
// the validator, so the three agree on which request the reply answers.
constexpr udint2 CMD_PREPARE_REQ = 5;

// A prepare reply without parameters whose columns are VARCHARs of the
// given names and lengths, nullable.
Bytes varchar_columns(const std::vector<std::pair<std::string, udint4>> &cols) {
  Reply w;
  // The count at offset 24 and the loop below both come from cols, so the header announces exactly
  // the column records that follow.
  w.stmt(0).kind(1).at16(22, 0).at16(24, (udint2)cols.size()).at32(34, 0x55);
  for (const auto &[name, len] : cols) {
    const std::string type = "VARCHAR", table = "T", schema = "S";
    w.u32(DT_VARCHAR).u32(len).u32(0).u16(1).u16(0).u16(0).u32(0).u16(0);
    // The four lengths stand together ahead of the four texts, and both lists must keep the same
    // order. A column "ID" gives the lengths 2, 7, 1, 1 and then ID, VARCHAR, T and S.
    for (const std::string *s : {&name, &type, &table, &schema}) w.u16((udint2)s->size());
    w.text(name).text(type).text(table).text(schema);
  }
  return w.done(CMD_PREPARE_REQ, 0);
}

// Both date-time formats of an application record, through the field call.
void set_formats(dhdesc *d, udint2 rec, const char *fmt, const char *fmt2) {
  ASSERT_EQ(zql_set_desc_field(d, rec, RAZA_DESC_DATETIME_FORMAT, (dpointer)fmt, DSQL_NTS), 0);
  ASSERT_EQ(zql_set_desc_field(d, rec, DESC_FLD_DATETIME_FORMAT2, (dpointer)fmt2, DSQL_NTS), 0);
}

// The composite part of a class of that name, as the object layer builds it.
void *new_comp(const std::string &name) {
  dtype t{};
  EXPECT_EQ(zql_dtype_make_cls(&t, name.c_str(), 0), EC_ZQL_SUCCESS);
  return t.comp;
}
// The cast is unchecked, so this may be given only the composite part of a class. Returning a
// std::string makes the tests compare text and not addresses.
std::string comp_bytes(const void *comp) { return ((const cls_desc *)comp)->name; }

// Every test starts with one environment, one connection and one statement on it. What new_stmt
// and new_desc hand out hangs on the connection as well, so a test frees such a handle only when
// the freeing itself is under test.
class DescRec : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    // The binding tests rely on these values: a CHAR column must come out with PG_UTF8 as its
    // charset, and the loc_info of a bound column must point at this very structure.
    con_->cnvt_info.local_code = con_->cnvt_info.server_code = PG_UTF8;
    con_->cnvt_info.lang_id = 1;
    stmt_ = new_stmt();
  }
  // Children go before parents, the connection before its environment. Both results are checked,
  // so a test that leaves descriptors attached to statements also tests this cleanup.
  void TearDown() override {
    EXPECT_EQ(zql_free_con(con_), 0);  // statements and descriptors with it
    EXPECT_EQ(zql_free_env(env_), 0);
    CoreFixture::TearDown();
  }
  // If the allocation fails, the test is marked failed but null is still returned, so later uses
  // in the test would crash.
  dhstmt *new_stmt() {
    dhstmt *s = nullptr;
    EXPECT_EQ(zql_alloc_stmt_shell(con_, &s), 0);
    return s;
  }
  dhdesc *new_desc() {
    dhandle h = nullptr;
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_DESC, con_, &h), 0);
    return (dhdesc *)h;
  }
  // The statement's IRD as the prepare reply fills it.
  void prepare(dhstmt *s, const Bytes &reply) {
    auto *buf = (msgbuf *)calloc(1, sizeof(msgbuf));
    msgbuf_init(buf, MSGBUF_KIND_EMBEDDED);
    buf->server = 0;
    buf->stmt = s;
    udbyte *h = buf->first_chunk.data;
    h[4] = CMD_PREPARE_REQ;
    // The request must look as if at least its header had been written. The fill level is only
    // ever raised, so a larger one left by the init stays.
    if (buf->first_chunk.used < MSG_HEAD_SIZE) buf->first_chunk.used = MSG_HEAD_SIZE;
    // The copy sits in a heap block of exactly the reply's size, so a read even one byte past the
    // end leaves the block, where a memory checker can see it.
    std::unique_ptr<udbyte[]> exact(new udbyte[reply.size()]);
    memcpy(exact.get(), reply.data(), reply.size());
    buf->reply = exact.get();
    buf->reply_len = (udint4)reply.size();
    // Stays set on the connection for the rest of the test, as nothing switches it back.
    con_->svc_conf.msg_validate = 1;
    EXPECT_EQ(zql_msg_validate(CMD_PREPARE_REQ, buf, con_), EC_ZQL_SUCCESS);
    EXPECT_EQ(zql_resp_prepare(s, buf), 0);
    // The reply bytes belong to the unique_ptr. The buffer must let go of them before its cleanup,
    // or the two could both release the same block.
    buf->reply = nullptr;
    buf->reply_len = 0;
    zql_deinit_msgbuf(buf);
    free(buf);
  }
  // Diagnostic records count from 1. With fewer than n records the result is 0, so a comparison
  // with an expected error code fails cleanly and no null pointer is followed.
  static sdint4 code(dhdesc *d, int n = 1) {
    const diag_rec *r = zql_get_diag_nth_rec(&d->diag, n);
    return r ? r->code : 0;
  }
  static sdint4 code(dhstmt *s, int n = 1) {
    const diag_rec *r = zql_get_diag_nth_rec(&s->diag, n);
    return r ? r->code : 0;
  }

  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *stmt_ = nullptr;
};

// ---- setting a whole record -------------------------------------------------------

TEST_F(DescRec, SetRecordChecksTheTypeFieldsTogether) {
  // Each row goes into record 2 of the descriptor that kind selects. In rows with rc -1 the last
  // two values are placeholders, as the loop moves on before it reads them.
  struct {
    const char *name;
    sdint4 kind;
    sdint2 type, sub, prec, scale;
    sdint4 rc;
    sdint2 concise, dt_code;
  } cases[] = {
      {"interval day to second, 7 digits", DESC_APD, 51, 10, 7, 0, -1, 0, 0},
      {"interval day to second, 6 digits", DESC_APD, 51, 10, 6, 0, 0, RAZA_C_INTERVAL_DAY_TO_SECOND,
       10},
      {"interval code 14", DESC_APD, 51, 14, 0, 0, -1, 0, 0},
      {"interval code 0", DESC_APD, 51, 0, 0, 0, -1, 0, 0},
      {"date/time code 4", DESC_APD, 50, 4, 0, 0, -1, 0, 0},
      {"timestamp", DESC_APD, 50, 3, 6, 6, 0, RAZA_C_TIMESTAMP, 3},
      {"decimal scale above precision", DESC_APD, RAZA_DEC, 0, 10, 12, -1, 0, 0},
      {"decimal precision 39", DESC_APD, RAZA_DEC, 0, 39, 0, -1, 0, 0},
      {"decimal 38, 38", DESC_APD, RAZA_DEC, 0, 38, 38, 0, RAZA_DEC, 0},
      {"numeric scale above precision", DESC_ARD, RAZA_C_NUMERIC, 0, 4, 5, -1, 0, 0},
      {"long", DESC_ARD, RAZA_C_SLONG, 0, 0, 0, 0, RAZA_C_SLONG, 0},
      {"parameter interval day to second", DESC_IPD, 51, 10, 6, 0, 0, RAZA_INTERVAL_DAY_TO_SECOND,
       10},
      {"parameter date", DESC_IPD, 50, 1, 0, 0, 0, RAZA_DATE, 1},
      {"parameter decimal 10, 12", DESC_IPD, RAZA_DEC, 0, 10, 12, -1, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The descriptors are shared by all rows and not reset between them, so record 2 may still
    // hold an earlier row's values. The loop reads the record only after a successful call, which
    // has overwritten it.
    dhdesc *d = c.kind == DESC_APD   ? stmt_->desc.apd
                : c.kind == DESC_ARD ? stmt_->desc.ard
                                     : stmt_->desc.ipd;
    // The descriptor keeps these addresses after the loop body ends. Static storage keeps them
    // valid until the connection is freed.
    static char data[16];
    static slength len = 0, ind = 0;
    // For types 50 and 51 the concise type is derived from the type and its code together. The
    // pair 51 and 10 gives the C interval type in an application record and the ZQL interval type
    // in a parameter record, while verbose_type stays 51 in both.
    sdint4 rc = zql_set_desc_rec(d, 2, c.type, c.sub, 16, c.prec, c.scale, data, &len, &ind);
    ASSERT_EQ(rc, c.rc);
    if (rc < 0) {
      EXPECT_EQ(code(d), EC_ZQL_INCONSISTENT_DESC_INFO);
      continue;
    }
    EXPECT_EQ(zql_get_desc_count(d), 2);  // raised to the record
    // Parameter and application records have different layouts but both hold a desc_type, so one
    // reference serves the checks common to them.
    const desc_type &t =
        c.kind == DESC_IPD ? zql_desc_ipd_rec(d, 2)->type : zql_desc_ad_rec(d, 2)->type;
    EXPECT_EQ(t.verbose_type, c.type);
    EXPECT_EQ(t.concise_type, c.concise);
    EXPECT_EQ(t.datetime_code, c.dt_code);
    EXPECT_EQ(t.precision, c.prec);
    EXPECT_EQ(t.scale, c.scale);
    EXPECT_EQ(t.octet_length, 16);
    // The one length argument, 16, fills both length and octet_length of a parameter record. For
    // an application record only octet_length is checked, along with the three pointers that a
    // parameter record does not take.
    if (c.kind == DESC_IPD) {
      EXPECT_EQ(t.length, 16);
      EXPECT_EQ(zql_desc_ipd_rec(d, 2)->derived, 0);
    } else {
      const ad_rec *a = zql_desc_ad_rec(d, 2);
      EXPECT_EQ(a->bound, 1);
      EXPECT_EQ(a->data_ptr, data);
      EXPECT_EQ(a->oct_len_ptr, &len);
      EXPECT_EQ(a->ind_ptr, &ind);
    }
  }
}

TEST_F(DescRec, SetRecordZeroAndTheKindsThatRefuse) {
  dhdesc *ard = stmt_->desc.ard;
  char bm[8];
  slength len = 0, ind = 0;
  // The bookmark is binary only.
  EXPECT_EQ(zql_set_desc_rec(ard, 0, RAZA_C_NCHAR + 1, 0, 8, 0, 0, bm, &len, &ind), -1);
  EXPECT_EQ(code(ard), EC_ZQL_INCONSISTENT_DESC_INFO);
  // The type is checked before anything is stored, so a refused call leaves the bookmark unbound.
  EXPECT_EQ(ard->hdr.bookmark.bound, 0);
  ASSERT_EQ(zql_set_desc_rec(ard, 0, RAZA_C_BINARY, 0, 8, 0, 0, bm, &len, &ind), 0);
  EXPECT_EQ(zql_diag_count(&ard->diag), 0);  // cleared by the call
  // A reference into the header, not a copy, so the checks after the later unbinding call see the
  // new state.
  const desc_bookmark &b = ard->hdr.bookmark;
  EXPECT_EQ(b.bound, 1);
  EXPECT_EQ(b.data_ptr, bm);
  EXPECT_EQ(b.buf_len, 8);
  EXPECT_EQ(b.oct_len_ptr, &len);
  EXPECT_EQ(b.ind_ptr, &ind);
  // The bookmark lives in the header, outside the numbered records, so setting record 0 does not
  // raise the count.
  EXPECT_EQ(zql_get_desc_count(ard), 0);
  ASSERT_EQ(zql_set_desc_rec(ard, 0, RAZA_C_BINARY, 0, 8, 0, 0, nullptr, &len, &ind), 0);
  EXPECT_EQ(b.bound, 0);
  EXPECT_EQ(b.data_ptr, nullptr);

  EXPECT_EQ(zql_set_desc_rec(stmt_->desc.ipd, 0, RAZA_C_BINARY, 0, 8, 0, 0, bm, &len, &ind), -1);
  EXPECT_EQ(code(stmt_->desc.ipd), EC_ZQL_INVALID_DESC_INDEX);
  // Record 0 draws the same error here as record 1: for this descriptor the ban on changes
  // decides, not the index, unlike the parameter descriptor above.
  for (udint2 rec : {0, 1}) {
    EXPECT_EQ(zql_set_desc_rec(stmt_->desc.ird, rec, RAZA_C_BINARY, 0, 8, 0, 0, bm, &len, &ind),
              -1);
    EXPECT_EQ(code(stmt_->desc.ird), EC_ZQL_CANNOT_MODIFY_DESC);
  }
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ird), 0);
  // Without a handle there is nowhere to put a diagnostic, so the return value is all the caller
  // gets.
  EXPECT_EQ(zql_set_desc_rec(nullptr, 1, 4, 0, 4, 0, 0, bm, &len, &ind), -2);
}

TEST_F(DescRec, SetRecordWithoutDataUnbindsOnlyARowRecord) {
  char data[4];
  slength ind = 0;
  for (dhdesc *d : {stmt_->desc.ard, stmt_->desc.apd}) {
    ASSERT_EQ(zql_set_desc_rec(d, 1, RAZA_C_SLONG, 0, 4, 0, 0, data, &ind, &ind), 0);
    // Only the data pointer differs from the call before, so whatever changes in the record comes
    // from the null. The row record loses its type and indicator too, while the parameter record
    // stays bound with its type kept.
    ASSERT_EQ(zql_set_desc_rec(d, 1, RAZA_C_SLONG, 0, 4, 0, 0, nullptr, &ind, &ind), 0);
  }
  const ad_rec *r = zql_desc_ad_rec(stmt_->desc.ard, 1);
  EXPECT_EQ(r->bound, 0);
  EXPECT_EQ(r->type.concise_type, RAZA_C_DEFAULT);
  EXPECT_EQ(r->ind_ptr, nullptr);
  const ad_rec *p = zql_desc_ad_rec(stmt_->desc.apd, 1);
  EXPECT_EQ(p->bound, 1);
  EXPECT_EQ(p->type.concise_type, RAZA_C_SLONG);
  EXPECT_EQ(p->data_ptr, nullptr);
}

TEST_F(DescRec, PendingAsynchronousCallRefusesRecordCalls) {
  dhdesc *ex = new_desc();
  // A pending call is imitated by setting its marks by hand. The explicit descriptor is attached
  // to no statement, so the connection is marked busy as well as the statement.
  stmt_->exec.async_fcode = 1;
  con_->async_busy = 1;
  for (dhdesc *d : {stmt_->desc.apd, ex}) {
    EXPECT_EQ(zql_set_desc_rec(d, 1, RAZA_C_SLONG, 0, 4, 0, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(code(d), EC_ZQL_INVALID_FUNC_SEQUENCE);
    EXPECT_EQ(zql_get_desc_rec(d, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              -1);
    EXPECT_EQ(code(d), EC_ZQL_INVALID_FUNC_SEQUENCE);
  }
  EXPECT_EQ(zql_bind_col(stmt_, 1, RAZA_C_SLONG, nullptr, 0, nullptr), -1);
  EXPECT_EQ(code(stmt_), EC_ZQL_INVALID_FUNC_SEQUENCE);
  // No call ever completes to clear these marks, so they are reset here, before TearDown frees the
  // connection and expects success.
  stmt_->exec.async_fcode = 0;
  con_->async_busy = 0;
}

// ---- reading a whole record ----------------------------------------------------------

TEST_F(DescRec, GetRecordOfDescribedColumns) {
  prepare(stmt_, varchar_columns({{"FIRST_NAME", 30}, {"ID", 12}}));
  dhdesc *ird = stmt_->desc.ird;
  char name[32];
  // Starting at -1 tells a zero written by the call, as for sub and scale, from a variable the
  // call never touched.
  sdint2 name_len = -1, type = -1, sub = -1, prec = -1, scale = -1, nullable = -1;
  slength length = -1;
  ASSERT_EQ(zql_get_desc_rec(ird, 1, (sdbyte *)name, sizeof name, &name_len, &type, &sub, &length,
                             &prec, &scale, &nullable),
            0);
  EXPECT_STREQ(name, "FIRST_NAME");
  EXPECT_EQ(name_len, 10);
  EXPECT_EQ(type, RAZA_VARCHAR);
  EXPECT_EQ(sub, 0);
  EXPECT_EQ(length, 30);
  // The precision of a character column is its length, so both report 30.
  EXPECT_EQ(prec, 30);
  EXPECT_EQ(scale, 0);
  EXPECT_EQ(nullable, 1);

  // A name buffer without a length: no name copied.
  memset(name, 'x', sizeof name);
  ASSERT_EQ(zql_get_desc_rec(ird, 1, (sdbyte *)name, sizeof name, nullptr, &type, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(name[0], 'x');
  // A length without a buffer: the full length.
  ASSERT_EQ(zql_get_desc_rec(ird, 1, nullptr, 0, &name_len, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            0);
  EXPECT_EQ(name_len, 10);
  // A buffer of the name's length: cut by one byte, with the warning.
  ASSERT_EQ(zql_get_desc_rec(ird, 1, (sdbyte *)name, 10, &name_len, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            1);
  // Ten bytes hold nine characters and the terminator. The length then reported is the 9
  // characters copied, not the full 10 of the name, so a caller cannot size a larger buffer from
  // it.
  EXPECT_STREQ(name, "FIRST_NAM");
  EXPECT_EQ(name_len, 9);
  EXPECT_EQ(code(ird), EC_ZQL_STR_TRUNC);

  // Above the count: 100, nothing written.
  type = -7;
  EXPECT_EQ(zql_get_desc_rec(ird, 3, (sdbyte *)name, sizeof name, &name_len, &type, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            DSQL_NO_DATA);
  EXPECT_EQ(type, -7);
  // The truncation warning of the call before is gone too: the call clears the diagnostics first
  // and adds none for a record beyond the count.
  EXPECT_EQ(zql_diag_count(&ird->diag), 0);
}

TEST_F(DescRec, GetRecordZeroAndRecordsOfTheOtherKinds) {
  prepare(stmt_, varchar_columns({{"C1", 5}}));
  sdint2 name_len = -1, type = -1, sub = -1, prec = -1, scale = -1, nullable = -1;
  slength length = -1;
  char name[8] = "zzz";
  // All calls write into the same variables, so a value that a call leaves alone still shows the
  // result of the one before. Where that matters, the test sets the variable again first.
  auto get = [&](dhdesc *d, udint2 rec) {
    return zql_get_desc_rec(d, rec, (sdbyte *)name, sizeof name, &name_len, &type, &sub, &length,
                            &prec, &scale, &nullable);
  };
  // The bookmark column of the row descriptor exists only with bookmarks.
  EXPECT_EQ(get(stmt_->desc.ird, 0), -1);
  EXPECT_EQ(code(stmt_->desc.ird), EC_ZQL_INVALID_DESC_INDEX);
  EXPECT_EQ(get(stmt_->desc.ipd, 0), -1);
  EXPECT_EQ(code(stmt_->desc.ipd), EC_ZQL_INVALID_DESC_INDEX);
  // Set only after the prepare, and record 0 becomes readable at once: the attribute is looked at
  // when the record is read, and no second prepare is needed.
  stmt_->attr.use_bookmarks = 1;
  ASSERT_EQ(get(stmt_->desc.ird, 0), 0);
  EXPECT_EQ(type, 17);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(name_len, 0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(prec, 8);
  EXPECT_EQ(nullable, 0);
  // The bookmark was never bound in this test, yet its record can be read and reports the binary
  // type.
  ASSERT_EQ(get(stmt_->desc.ard, 0), 0);
  EXPECT_EQ(type, RAZA_C_BINARY);

  // A parameter is always nullable; an application record has no name and
  // leaves nullable alone.
  ASSERT_EQ(zql_set_desc_rec(stmt_->desc.ipd, 1, RAZA_INT, 0, 4, 10, 0, nullptr, nullptr, nullptr),
            0);
  ASSERT_EQ(get(stmt_->desc.ipd, 1), 0);
  EXPECT_EQ(type, RAZA_INT);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(prec, 10);
  EXPECT_EQ(nullable, 1);
  // Here name serves only as an address to bind; its contents play no part in the record.
  ASSERT_EQ(zql_set_desc_rec(stmt_->desc.apd, 1, 51, 10, 24, 6, 0, name, nullptr, nullptr), 0);
  // Both outputs get recognisable values first, so the checks can tell a name that was emptied
  // from a nullable that was not written.
  strcpy(name, "zzz");
  nullable = -5;
  ASSERT_EQ(get(stmt_->desc.apd, 1), 0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(name_len, 0);
  // The verbose type comes back with the code beside it, 51 and 10, just as the record was set,
  // and not the concise interval type. The length is the octet length of 24.
  EXPECT_EQ(type, 51);
  EXPECT_EQ(sub, 10);
  EXPECT_EQ(length, 24);
  EXPECT_EQ(prec, 6);
  EXPECT_EQ(nullable, -5);
}

// ---- copies -------------------------------------------------------------------------------

TEST_F(DescRec, CopyOfARowDescriptorIntoAnExplicitOneGivesUnboundRecords) {
  prepare(stmt_, varchar_columns({{"A", 10}, {"B", 20}}));
  dhdesc *ex = new_desc();
  ASSERT_EQ(zql_copy_desc(stmt_->desc.ird, ex), 0);
  ASSERT_EQ(zql_get_desc_count(ex), 2);
  for (udint4 n = 1; n <= 2; n++) {
    const ad_rec *r = zql_desc_ad_rec(ex, n);
    EXPECT_EQ(r->bound, 0) << n;
    // The VARCHAR type of the column is not carried over: the record waits for the application to
    // bind it.
    EXPECT_EQ(r->type.concise_type, RAZA_C_DEFAULT) << n;
    EXPECT_EQ(r->data_ptr, nullptr) << n;
  }

  // Into a parameter descriptor: the description, and the type it gives.
  dhdesc *ipd = stmt_->desc.ipd;
  ASSERT_EQ(zql_copy_desc(stmt_->desc.ird, ipd), 0);
  ASSERT_EQ(zql_get_desc_count(ipd), 2);
  // The second column is checked, so a copy that repeated the first record would be noticed.
  const ipd_rec *p = zql_desc_ipd_rec(ipd, 2);
  EXPECT_STREQ(p->col.name, "B");
  EXPECT_EQ(p->col.type.type, DT_VARCHAR);
  EXPECT_EQ(p->col.nullable, 1);
  EXPECT_EQ(p->type.concise_type, RAZA_VARCHAR);
  EXPECT_EQ(p->type.length, 20);
  EXPECT_EQ(p->derived, 0);
}

TEST_F(DescRec, CopyRefusals) {
  dhdesc *ex = new_desc();
  // A row descriptor of a statement neither prepared nor with a cursor.
  EXPECT_EQ(zql_copy_desc(stmt_->desc.ird, ex), -1);
  // The error is recorded on the target of the copy, although it is the source that is not ready.
  EXPECT_EQ(code(ex), EC_ZQL_STMT_NOT_PREPARED);
  // An open cursor alone is enough to pass the check. The row descriptor still has no records, so
  // the copy succeeds with nothing in it.
  stmt_->st.cursor_open = 1;
  EXPECT_EQ(zql_copy_desc(stmt_->desc.ird, ex), 0);
  stmt_->st.cursor_open = 0;
  // Nothing goes into a row descriptor of the implementation.
  EXPECT_EQ(zql_copy_desc(ex, stmt_->desc.ird), -1);
  EXPECT_EQ(code(stmt_->desc.ird), EC_ZQL_CANNOT_MODIFY_DESC);
  // The source gets a record, so the refusal below cannot be put down to an empty copy. The inner
  // function returns the error code itself where the exported call returns -1, which shows that it
  // refuses on its own.
  ASSERT_EQ(zql_set_desc_count(ex, 1), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_copy_desc_low(ex, stmt_->desc.ird), EC_ZQL_CANNOT_MODIFY_DESC);
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ird), 0);
  // Either handle invalid.
  EXPECT_EQ(zql_copy_desc(nullptr, ex), -2);
  EXPECT_EQ(zql_copy_desc(ex, nullptr), -2);
  // A live handle of another kind is turned away just like a null one.
  EXPECT_EQ(zql_copy_desc((dhdesc *)stmt_, ex), -2);
}

TEST_F(DescRec, CopyOntoItselfChangesNothing) {
  dhdesc *apd = stmt_->desc.apd;
  char data[4];
  slength ind = 4;
  ASSERT_EQ(zql_set_desc_rec(apd, 2, RAZA_C_SLONG, 0, 4, 0, 0, data, &ind, &ind), 0);
  // A header field is changed as well, since a copy that emptied its target first would here wipe
  // out its own source, both header and records.
  apd->hdr.array_size = 7;
  EXPECT_EQ(zql_copy_desc(apd, apd), 0);
  EXPECT_EQ(zql_get_desc_count(apd), 2);
  EXPECT_EQ(apd->hdr.array_size, 7u);
  EXPECT_EQ(zql_desc_ad_rec(apd, 2)->data_ptr, data);
  EXPECT_EQ(zql_desc_ad_rec(apd, 2)->bound, 1);
}

TEST_F(DescRec, CopyConvertsTypesBetweenApplicationAndParameterRecords) {
  dhdesc *apd = stmt_->desc.apd, *ipd = stmt_->desc.ipd;
  sdint4 v = 0;
  slength ind = 0;
  // This fills record 1 in both the application and the parameter descriptor. The next call adds
  // record 2 to the application side only, so from here on apd counts 2 and ipd counts 1.
  ASSERT_EQ(zql_bind_param(stmt_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 10, 0, &v, 4, &ind),
            0);
  ASSERT_EQ(zql_set_desc_rec(apd, 2, 51, 10, 24, 6, 0, &v, nullptr, nullptr), 0);
  ulength offset = 0;
  apd->hdr.array_size = 3;
  apd->hdr.bind_type = 16;
  apd->hdr.bind_offset_ptr = &offset;

  // The target belongs to a second statement, so the first one's ipd keeps its own record for the
  // copy back further down.
  dhstmt *other = new_stmt();
  dhdesc *ipd2 = other->desc.ipd;
  ASSERT_EQ(zql_copy_desc(apd, ipd2), 0);
  ASSERT_EQ(zql_get_desc_count(ipd2), 2);
  // SLONG binds as INT; an interval keeps its verbose type.
  EXPECT_EQ(zql_desc_ipd_rec(ipd2, 1)->type.concise_type, RAZA_INT);
  EXPECT_EQ(zql_desc_ipd_rec(ipd2, 1)->type.verbose_type, RAZA_INT);
  EXPECT_EQ(zql_desc_ipd_rec(ipd2, 2)->type.concise_type, RAZA_INTERVAL_DAY_TO_SECOND);
  EXPECT_EQ(zql_desc_ipd_rec(ipd2, 2)->type.verbose_type, 51);
  EXPECT_EQ(zql_desc_ipd_rec(ipd2, 2)->type.datetime_code, 10);
  EXPECT_EQ(ipd2->hdr.array_size, 3u);
  EXPECT_EQ(ipd2->hdr.bind_type, 16u);
  // The pointer is copied, not the value behind it, so both descriptors follow the same offset
  // variable, which has to outlive them.
  EXPECT_EQ(ipd2->hdr.bind_offset_ptr, &offset);

  // Back to application records: the default C type of each.
  dhdesc *ex = new_desc();
  ASSERT_EQ(zql_copy_desc(ipd, ex), 0);
  ASSERT_EQ(zql_get_desc_count(ex), 1);
  EXPECT_EQ(zql_desc_ad_rec(ex, 1)->type.concise_type, RAZA_C_SLONG);
  // The same target is used again: it grows from one record to two, and the old contents are
  // replaced.
  ASSERT_EQ(zql_copy_desc(ipd2, ex), 0);
  EXPECT_EQ(zql_desc_ad_rec(ex, 2)->type.concise_type, RAZA_C_INTERVAL_DAY_TO_SECOND);
  EXPECT_EQ(zql_desc_ad_rec(ex, 2)->type.verbose_type, 51);

  // Application to application: the whole record.
  ASSERT_EQ(zql_copy_desc(apd, ex), 0);
  const ad_rec *a = zql_desc_ad_rec(ex, 1);
  EXPECT_EQ(a->bound, 1);
  // The bound addresses are taken over as they are, so both descriptors now refer to the
  // application's same variables.
  EXPECT_EQ(a->data_ptr, &v);
  EXPECT_EQ(a->ind_ptr, &ind);
  EXPECT_EQ(a->type.concise_type, RAZA_C_SLONG);
}

// Records that own parts (parsed formats of application records, the
// composite part of an object type in a description) are copied, so both
// descriptors can be freed in either order.
TEST_F(DescRec, CopiesOwnTheirPartsAndEitherCanGoFirst) {
  // The formats go on record 2 only, so the application descriptor also carries a record 1 that
  // owns nothing. The class part comes from new_comp and is handed to the parameter record, which
  // has to release it.
  auto fill = [&](dhdesc *apd, dhdesc *ipd) {
    set_formats(apd, 2, "YYYY-MM-DD", "HH24:MI");
    ASSERT_EQ(zql_set_desc_count(ipd, 1), EC_ZQL_SUCCESS);
    ipd_rec *p = zql_desc_ipd_rec(ipd, 1);
    p->described = 1;
    p->col.type = {DT_CLASS, 0, 0, new_comp("class SHAPE")};
    strcpy(p->col.name, "SHAPE");
  };
  // Each pass allocates its own statements and descriptor and frees all of them, so the second
  // starts with nothing left over from the first.
  for (bool source_first : {true, false}) {
    SCOPED_TRACE(source_first ? "source freed first" : "target freed first");
    dhstmt *s = new_stmt(), *t = new_stmt();
    dhdesc *ex = new_desc();
    fill(s->desc.apd, s->desc.ipd);
    ASSERT_EQ(zql_copy_desc(s->desc.apd, ex), 0);
    ASSERT_EQ(zql_copy_desc(s->desc.ipd, t->desc.ipd), 0);
    const ad_rec *from = zql_desc_ad_rec(s->desc.apd, 2), *to = zql_desc_ad_rec(ex, 2);
    EXPECT_STREQ(to->dt_fmt, "YYYY-MM-DD");
    ASSERT_NE(to->dt_fmt_parsed, nullptr);
    // Equal pointers would mean one block with two owners: the first free would leave the other
    // descriptor with a dead pointer, and the second would free the block again.
    EXPECT_NE(to->dt_fmt_parsed, from->dt_fmt_parsed);
    EXPECT_NE(zql_dtfmt_compiled(to->dt_fmt2_parsed), nullptr);
    EXPECT_NE(to->dt_fmt2_parsed, from->dt_fmt2_parsed);
    const ipd_rec *pt = zql_desc_ipd_rec(t->desc.ipd, 1);
    ASSERT_NE(pt->col.type.comp, nullptr);
    EXPECT_NE(pt->col.type.comp, zql_desc_ipd_rec(s->desc.ipd, 1)->col.type.comp);
    EXPECT_STREQ(pt->col.name, "SHAPE");

    if (source_first) {
      // From here on from points into freed memory. Only the target is read, and fetched anew, to
      // show that its parts survived.
      EXPECT_EQ(zql_free_stmt_inner(s, 0), 0);
      EXPECT_NE(zql_dtfmt_compiled(zql_desc_ad_rec(ex, 2)->dt_fmt_parsed), nullptr);
      EXPECT_EQ(comp_bytes(zql_desc_ipd_rec(t->desc.ipd, 1)->col.type.comp), "class SHAPE");
      EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, ex), 0);
      EXPECT_EQ(zql_free_stmt_inner(t, 0), 0);
    } else {
      EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, ex), 0);
      EXPECT_EQ(zql_free_stmt_inner(t, 0), 0);
      EXPECT_NE(zql_dtfmt_compiled(zql_desc_ad_rec(s->desc.apd, 2)->dt_fmt_parsed), nullptr);
      EXPECT_EQ(comp_bytes(zql_desc_ipd_rec(s->desc.ipd, 1)->col.type.comp), "class SHAPE");
      EXPECT_EQ(zql_free_stmt_inner(s, 0), 0);
    }
  }
}

// Every allocation of a copy failing in turn: -70017 on the target, which
// is left without records and owns nothing; the source is whole.
TEST_F(DescRec, CopyOutOfMemoryLeavesTheTargetEmpty) {
  dhdesc *apd = stmt_->desc.apd;
  // Two records with two formats each give the four parsed formats that a copy has to allocate.
  for (udint2 n = 1; n <= 2; n++) set_formats(apd, n, "DD.MM.YYYY", "HH24");
  bool done = false;
  // The first n allocations succeed and the next one fails, so each round gets one step further.
  // The limit of 10 ends the loop if the copy never succeeds.
  for (sdint8 n = 0; n < 10 && !done; n++) {
    SCOPED_TRACE(n);
    dhdesc *ex = new_desc();
    sdint4 rc;
    {
      // The block keeps the failure to the copy alone: the descriptor is allocated before it, and
      // the checks, which may allocate themselves, run after it.
      FailAfter after(n);
      rc = zql_copy_desc(apd, ex);
    }
    if (rc == 0) {
      done = true;
      // One block for the records and 2 x 2 formats make 5 allocations, so rounds 0 to 4 fail and
      // round 5 is the first to succeed. This number changes if the copy allocates differently.
      EXPECT_EQ(n, 5);  // the block and four formats
      EXPECT_NE(zql_dtfmt_compiled(zql_desc_ad_rec(ex, 2)->dt_fmt2_parsed), nullptr);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(code(ex), EC_ZQL_OUT_OF_MEMORY);
      EXPECT_EQ(zql_get_desc_count(ex), 0);
    }
    EXPECT_NE(zql_dtfmt_compiled(zql_desc_ad_rec(apd, 2)->dt_fmt2_parsed), nullptr);
    // After a failed copy this free also shows that the target holds no leftover pointer to a
    // format.
    EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, ex), 0);
  }
  // Without this check a copy that failed in all rounds would still pass the test.
  EXPECT_TRUE(done);
}

// ---- column binding --------------------------------------------------------------------------

TEST_F(DescRec, BindColumnFillsTheRowDescriptor) {
  dhdesc *ard = stmt_->desc.ard;
  sdint4 v = 0;
  slength ind = 0, ind2 = 0;
  ASSERT_EQ(zql_bind_col(stmt_, 2, RAZA_C_SLONG, &v, 4, &ind), 0);
  ASSERT_EQ(zql_get_desc_count(ard), 2);
  // Column 5: the count follows, 3 and 4 stay unbound.
  char text[20];
  ASSERT_EQ(zql_bind_col2(stmt_, 5, RAZA_C_WCHAR, text, sizeof text, &ind, &ind2), 0);
  ASSERT_EQ(zql_get_desc_count(ard), 5);
  EXPECT_EQ(zql_desc_ad_rec(ard, 3)->bound, 0);
  EXPECT_EQ(zql_desc_ad_rec(ard, 4)->bound, 0);
  EXPECT_EQ(zql_desc_ad_rec(ard, 1)->bound, 0);

  // The numeric column takes the connection's charset, while WCHAR is stored as NCHAR with UTF-16.
  // The buffer size goes into octet_length, so the 20-byte text has length 1 but octet length 20.
  struct {
    udint4 col;
    sdint2 concise;
    sdint4 charset;
    udbyte not_char;
    slength length, octet_length;
    void *data;
    slength *second;
  } want[] = {
      {2, RAZA_C_SLONG, PG_UTF8, 1, 4, 4, &v, nullptr},
      {5, RAZA_C_NCHAR, PG_UTF16, 1, 1, sizeof text, text, &ind2},
  };
  for (const auto &w : want) {
    SCOPED_TRACE(w.col);
    const ad_rec *a = zql_desc_ad_rec(ard, w.col);
    EXPECT_EQ(a->bound, 1);
    EXPECT_EQ(a->type.concise_type, w.concise);
    EXPECT_EQ(a->charset, w.charset);
    EXPECT_EQ(a->not_char, w.not_char);
    EXPECT_EQ(a->type.length, w.length);
    EXPECT_EQ(a->type.octet_length, w.octet_length);
    EXPECT_EQ(a->data_ptr, w.data);
    EXPECT_EQ(a->ind_ptr, &ind);
    // The single indicator argument serves as both the indicator and the octet length pointer.
    // Only zql_bind_col2 supplies a second_ptr, so it is null for column 2.
    EXPECT_EQ(a->oct_len_ptr, &ind);
    EXPECT_EQ(a->second_ptr, w.second);
    EXPECT_EQ(a->loc_info, (void *)&con_->cnvt_info);
  }

  // Rebinding replaces, CHAR text is flagged as such.
  ASSERT_EQ(zql_bind_col(stmt_, 2, RAZA_C_CHAR, text, 10, nullptr), 0);
  // The pointer is used again after the next bind. That works as column 2 lies within the count,
  // and the record stays in place.
  const ad_rec *a = zql_desc_ad_rec(ard, 2);
  EXPECT_EQ(a->type.concise_type, RAZA_C_NCHAR);
  EXPECT_EQ(a->not_char, 0);
  EXPECT_EQ(a->charset, PG_UTF8);
  EXPECT_EQ(a->data_ptr, text);
  EXPECT_EQ(a->ind_ptr, nullptr);
  // A null value unbinds the column, the count stays.
  ASSERT_EQ(zql_bind_col(stmt_, 2, RAZA_C_CHAR, nullptr, 10, &ind), 0);
  EXPECT_EQ(a->bound, 0);
  EXPECT_EQ(a->data_ptr, nullptr);
  EXPECT_EQ(zql_get_desc_count(ard), 5);

  // The bookmark column.
  char bm[12];
  ASSERT_EQ(zql_bind_col2(stmt_, 0, RAZA_C_BINARY, bm, sizeof bm, &ind, &ind2), 0);
  EXPECT_EQ(ard->hdr.bookmark.bound, 1);
  EXPECT_EQ(ard->hdr.bookmark.data_ptr, bm);
  EXPECT_EQ(ard->hdr.bookmark.buf_len, 12);
  EXPECT_EQ(ard->hdr.bookmark.oct_len_ptr, &ind);
  EXPECT_EQ(ard->hdr.bookmark.second_ptr, &ind2);
  ASSERT_EQ(zql_bind_col(stmt_, 0, RAZA_C_BINARY, nullptr, 0, nullptr), 0);
  EXPECT_EQ(ard->hdr.bookmark.bound, 0);

  // The bookmark is bound once more so that the call below has something to clear in the header as
  // well as in the records.
  ASSERT_EQ(zql_bind_col(stmt_, 0, RAZA_C_BINARY, bm, sizeof bm, &ind), 0);
  ASSERT_EQ(zql_unbind_columns(stmt_), 0);
  EXPECT_EQ(zql_get_desc_count(ard), 0);
  EXPECT_EQ(ard->hdr.bookmark.bound, 0);
  // A record above the count can still be fetched, and it must read as unbound, so that a later
  // bind which raises the count again does not bring old bindings back to life.
  EXPECT_EQ(zql_desc_ad_rec(ard, 5)->bound, 0);
}

TEST_F(DescRec, BindColumnRefusals) {
  sdint4 v = 0;
  struct {
    const char *name;
    udint2 col;
    sdint2 c_type;
    slength buf_len;
    sdint4 code;
  } cases[] = {
      {"bookmark as a long", 0, RAZA_C_SLONG, 4, EC_ZQL_INVALID_C_TYPE},
      {"column 2049", 2049, RAZA_C_SLONG, 4, EC_ZQL_INVALID_COL_INDEX},
      {"negative buffer length", 1, RAZA_C_SLONG, -1, EC_ZQL_INVALID_STR_OR_BUF_LEN},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zql_bind_col(stmt_, c.col, c.c_type, &v, c.buf_len, nullptr), -1);
    EXPECT_EQ(code(stmt_), c.code);
    // Exactly one record each time: a call clears the diagnostics of the one before, so they do
    // not pile up over the loop.
    EXPECT_EQ(zql_diag_count(&stmt_->diag), 1);
  }
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ard), 0);
  // 2048 is the highest column accepted. Binding it alone takes the count from 0 to 2048 in one
  // step.
  EXPECT_EQ(zql_bind_col(stmt_, 2048, RAZA_C_SLONG, &v, 4, nullptr), 0);
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ard), 2048);
  EXPECT_EQ(zql_bind_col(nullptr, 1, RAZA_C_SLONG, &v, 4, nullptr), -2);
  EXPECT_EQ(zql_unbind_columns(nullptr), -2);
}

// ---- explicit descriptors
// ------------------------------------------------------------------------

TEST_F(DescRec, ExplicitDescriptorAsTheRowDescriptorOfStatements) {
  dhandle h = nullptr;
  EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_DESC, con_, nullptr), -1);
  // A statement is not a valid parent for a descriptor, so the handle itself is refused with -2. A
  // missing output pointer on a good connection is only an error, -1.
  EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_DESC, stmt_, &h), -2);
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DESC, con_, &h), 0);
  auto *ex = (dhdesc *)h;
  EXPECT_EQ(ex->hdr.kind, DESC_EXPLICIT);
  EXPECT_EQ(ex->hdr.owner, con_);
  // Only explicit descriptors are counted: the statement from SetUp already has its own, and they
  // do not show here.
  EXPECT_EQ(con_->n_desc, 1);

  dhstmt *other = new_stmt();
  for (dhstmt *s : {stmt_, other})
    ASSERT_EQ(zql_set_stmt_attr(s, RAZA_ATTR_APP_ROW_DESC, ex, 0), 0);
  // The descriptor counts the statements that use it, since one can serve several at a time.
  EXPECT_EQ(ex->hdr.n_stmt, 2u);
  sdint4 v = 0;
  ASSERT_EQ(zql_bind_col(stmt_, 3, RAZA_C_SLONG, &v, 4, nullptr), 0);
  EXPECT_EQ(zql_get_desc_count(ex), 3);
  // The binding goes to the statement's current row descriptor. Its own one stays untouched in the
  // background and takes over again later.
  EXPECT_EQ(zql_get_desc_count(stmt_->desc.ard), 0);
  EXPECT_EQ(zql_desc_ad_rec(ex, 3)->data_ptr, &v);
  // Unbinding through the other statement empties the shared descriptor.
  ASSERT_EQ(zql_unbind_columns(other), 0);
  EXPECT_EQ(zql_get_desc_count(ex), 0);

  // A statement's own descriptor is not the application's to free.
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, stmt_->desc.ard), -1);
  EXPECT_EQ(code(stmt_->desc.ard), EC_ZQL_CANNOT_MODIFY_DESC);

  // Freed, the statements bind into their own row descriptors again.
  ASSERT_EQ(zql_free_handle(DSQL_HANDLE_DESC, ex), 0);
  EXPECT_EQ(con_->n_desc, 0);
  for (dhstmt *s : {stmt_, other}) {
    // The free has to reset every statement that used the descriptor, or the next bind would write
    // through a pointer to freed memory.
    EXPECT_EQ(s->desc.cur_ard, s->desc.ard);
    ASSERT_EQ(zql_bind_col(s, 1, RAZA_C_SLONG, &v, 4, nullptr), 0);
    EXPECT_EQ(zql_get_desc_count(s->desc.ard), 1);
  }
  // One left for the connection's free.
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DESC, con_, &h), 0);
  // Left attached to a statement on purpose, so TearDown has to free the connection while a
  // descriptor and its user both still exist.
  ASSERT_EQ(zql_set_stmt_attr(other, RAZA_ATTR_APP_ROW_DESC, h, 0), 0);
}

}  // namespace
