// Handles, tags and attributes through the exported calls.
#include <stdint.h>
#include <string.h>

#include <functional>

#include "zql/src/core/zql_diag.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"
#include "zql_fixture.h"

namespace {

// Gives each test an environment, a connection that has not logged in and one statement. The calls
// are thus checked on local state, and those that need a server answer -70025.
class HandleTest : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    // The shell call needs no login, whereas zql_alloc_handle refuses a statement before one.
    ASSERT_EQ(zql_alloc_stmt_shell(con_, &stmt_), 0);
  }
  void TearDown() override {
    // A test that frees a handle itself sets the member to null so that it is not freed twice. The
    // statement has no step here because the connection frees the statements it still owns.
    if (con_) {
      EXPECT_EQ(zql_free_con(con_), 0);
    }
    if (env_) {
      EXPECT_EQ(zql_free_env(env_), 0);
    }
    CoreFixture::TearDown();
  }
  sdint4 last_code(diag_area *a) {
    // Record numbers start at 1, so n_rec is the number of the newest record. In an empty area the
    // lookup of number 0 gives null and the result is 0, which stands for no record.
    diag_rec *r = zql_get_diag_nth_rec(a, a->n_rec);
    return r ? r->code : 0;
  }
  // The null start values let TearDown skip whatever a failed SetUp did not reach.
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *stmt_ = nullptr;
};

// Every exported call with a handle, called with one handle argument.
struct call_case {
  const char *name;
  // The other arguments are fixed valid ones, so the handle is what decides the answer.
  std::function<DPRETURN(void *)> call;
  // The tag the call accepts: 1 environment, 2 connection, 3 statement. It is also the index into
  // by_tag in the test below.
  int expected_tag;
};

std::vector<call_case> exported_calls() {
  // The lambdas run after this function has returned, so what they write to must be static. Static
  // locals also need no capture.
  static char buf[64];
  static sdint4 i4;
  static sdint2 i2;
  static slength sl;
  static void *out;
  return {
      {"zql_free_env", [](void *h) { return zql_free_env((dhenv *)h); }, 1},
      {"zql_alloc_con", [](void *h) { return zql_alloc_con((dhenv *)h, (dhcon **)&out); }, 1},
      {"zql_set_env_attr",
       [](void *h) { return zql_set_env_attr((dhenv *)h, RAZA_ATTR_CLIENT_KIND, (dpointer)7, 0); },
       1},
      {"zql_get_env_attr",
       [](void *h) { return zql_get_env_attr((dhenv *)h, RAZA_ATTR_CLIENT_KIND, &i4, 4, &i4); }, 1},
      {"zql_free_con", [](void *h) { return zql_free_con((dhcon *)h); }, 2},
      {"zql_alloc_stmt", [](void *h) { return zql_alloc_stmt((dhcon *)h, (dhstmt **)&out); }, 2},
      {"zql_set_con_attr",
       [](void *h) { return zql_set_con_attr((dhcon *)h, RAZA_ATTR_AUTOCOMMIT, (dpointer)0, 0); },
       2},
      {"zql_get_con_attr",
       [](void *h) { return zql_get_con_attr((dhcon *)h, RAZA_ATTR_AUTOCOMMIT, &i4, 4, &i4); }, 2},
      {"zql_free_stmt", [](void *h) { return zql_free_stmt((dhstmt *)h); }, 3},
      {"zql_set_stmt_attr",
       [](void *h) { return zql_set_stmt_attr((dhstmt *)h, RAZA_ATTR_MAX_ROWS, (dpointer)5, 0); },
       3},
      {"zql_get_stmt_attr",
       [](void *h) { return zql_get_stmt_attr((dhstmt *)h, RAZA_ATTR_MAX_ROWS, buf, 8, &i4); }, 3},
      {"zql_alloc_handle(DESC)",
       [](void *h) { return zql_alloc_handle(DSQL_HANDLE_DESC, h, &out); }, 2},
      {"zql_alloc_handle(DBC)", [](void *h) { return zql_alloc_handle(DSQL_HANDLE_DBC, h, &out); },
       1},
      {"zql_free_handle(ENV)", [](void *h) { return zql_free_handle(DSQL_HANDLE_ENV, h); }, 1},
      {"zql_free_handle(DBC)", [](void *h) { return zql_free_handle(DSQL_HANDLE_DBC, h); }, 2},
      {"zql_free_handle(STMT)", [](void *h) { return zql_free_handle(DSQL_HANDLE_STMT, h); }, 3},
      {"zql_get_diag_rec(ENV)",
       [](void *h) { return zql_get_diag_rec(1, h, 1, &i4, (sdbyte *)buf, 64, &i2); }, 1},
      {"zql_get_diag_rec(DBC)",
       [](void *h) { return zql_get_diag_rec(2, h, 1, &i4, (sdbyte *)buf, 64, &i2); }, 2},
      {"zql_get_diag_rec(STMT)",
       [](void *h) { return zql_get_diag_rec(3, h, 1, &i4, (sdbyte *)buf, 64, &i2); }, 3},
      {"zql_get_diag_field(DBC)",
       [](void *h) { return zql_get_diag_field(2, h, 0, RAZA_DIAG_NUMBER, &i4, 4, &sl); }, 2},
  };
}

TEST_F(HandleTest, EveryCallAnswersMinusTwoForANullOrWrongHandle) {
  // A record whose tag is none of the eight, and records of other kinds.
  alignas(16) char junk[sizeof(dhcon)] = {};
  // The buffer is as large as a connection record and zeroed, so a tag check reads memory the test
  // owns. Tag 99 is no handle kind.
  hhead_set_magic(junk, 99);
  // The index equals the tag of the handle stored there; index 0 is unused by the loop.
  void *by_tag[4] = {nullptr, env_, con_, stmt_};
  for (const auto &c : exported_calls()) {
    EXPECT_EQ(c.call(nullptr), DSQL_INVALID_HANDLE) << c.name << " null";
    EXPECT_EQ(c.call(junk), DSQL_INVALID_HANDLE) << c.name << " junk";
    for (int t = 1; t <= 3; t++) {
      // The matching kind has to be skipped: the list contains the free calls, which would release
      // the fixture's own handles in the middle of the loop.
      if (t == c.expected_tag) continue;
      // A refused handle must not leave a record on its owner, so the counts are taken before each
      // call and compared after it.
      sdint4 before_env = env_->diag.n_rec, before_con = con_->diag.n_rec;
      EXPECT_EQ(c.call(by_tag[t]), DSQL_INVALID_HANDLE) << c.name << " tag " << t;
      EXPECT_EQ(env_->diag.n_rec, before_env) << c.name << ": nothing recorded";
      EXPECT_EQ(con_->diag.n_rec, before_con) << c.name << ": nothing recorded";
    }
  }
  // Handle types 0 and 9 are refused as such, although the environment is valid; the null output
  // pointer does not turn the answer into DSQL_ERROR.
  EXPECT_EQ(zql_alloc_handle(0, env_, nullptr), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_alloc_handle(9, env_, nullptr), DSQL_INVALID_HANDLE);
}

TEST_F(HandleTest, AnUnusableStatementAnswersMinusTwoUntilFreed) {
  // Marks the connection's statements as unusable. Attribute calls then refuse them, but freeing
  // must still work, or the application could not give the memory back.
  zql_unable_stmts(con_);
  sdint4 v;
  EXPECT_EQ(zql_set_stmt_attr(stmt_, RAZA_ATTR_MAX_ROWS, (dpointer)1, 0), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_get_stmt_attr(stmt_, RAZA_ATTR_MAX_ROWS, &v, 8, nullptr), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_free_stmt(stmt_), DSQL_SUCCESS);
  // The free also took the statement off the connection's count, so TearDown does not meet it
  // again.
  EXPECT_EQ(con_->n_stmt, 0);
}

TEST_F(HandleTest, ClearedTagOfAnOwnedRecordAnswersMinusTwo) {
  // A record parked by its owner (as a pooled statement is) with its tag
  // cleared: the memory is still owned, so the check reads it safely.
  hhead_bzero(stmt_);
  EXPECT_EQ(zql_set_stmt_attr(stmt_, RAZA_ATTR_MAX_ROWS, (dpointer)1, 0), DSQL_INVALID_HANDLE);
  // Putting the tag back makes the same record usable again, with no new allocation. It also
  // leaves the statement in order for the connection to free in TearDown.
  hhead_set_magic(stmt_, DSQL_HANDLE_STMT);
  EXPECT_EQ(zql_set_stmt_attr(stmt_, RAZA_ATTR_MAX_ROWS, (dpointer)1, 0), DSQL_SUCCESS);
}

TEST_F(HandleTest, AllocationDispatchAndOrderOfFreeing) {
  dhandle h = nullptr;
  EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con_, &h), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70025);  // no login yet
  // Object descriptors come from describing a type, not from here.
  EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_OBJDESC, con_, &h), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70054);
  // The failed calls so far left the output handle as it was.
  EXPECT_EQ(h, nullptr);
  // An object needs no login; the connection frees it.
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_OBJECT, con_, &h), DSQL_SUCCESS);
  EXPECT_TRUE(hhead_magic_valid(h, DSQL_HANDLE_OBJECT));
  EXPECT_EQ(con_->obj.n_obj, 1u);
  // Locators and bfiles need no login; the connection frees them.
  for (sdint2 t : {DSQL_HANDLE_LOB_LOCATOR, DSQL_HANDLE_BFILE}) {
    ASSERT_EQ(zql_alloc_handle(t, con_, &h), DSQL_SUCCESS) << t;
    EXPECT_TRUE(hhead_magic_valid(h, (udint8)t)) << t;
    EXPECT_EQ(zql_alloc_handle(t, con_, nullptr), DSQL_ERROR) << t;
    EXPECT_EQ(last_code(&con_->diag), -70035) << t;
  }
  // The count is 1 after two calls, so the call with the null output pointer left no locator
  // behind. The same holds for the bfile and for the descriptor below.
  EXPECT_EQ(con_->n_lob, 1);
  EXPECT_EQ(con_->n_bfile, 1);
  // An explicit descriptor needs no login.
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DESC, con_, &h), DSQL_SUCCESS);
  EXPECT_TRUE(hhead_magic_valid(h, DSQL_HANDLE_DESC));
  EXPECT_EQ(con_->n_desc, 1);
  EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_DESC, con_, nullptr), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70035);
  dhandle c2 = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_DBC, env_, &c2), DSQL_SUCCESS);
  EXPECT_TRUE(hhead_magic_valid(c2, DSQL_HANDLE_DBC));
  // An environment with connections is not freed.
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_ENV, env_), DSQL_ERROR);
  EXPECT_EQ(last_code(&env_->diag), -70026);
  // TearDown frees con_ alone, so this second connection has to go here or the environment could
  // not be freed.
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DBC, c2), DSQL_SUCCESS);
  EXPECT_EQ(zql_alloc_con(env_, nullptr), DSQL_ERROR);
  EXPECT_EQ(last_code(&env_->diag), -70035);
  // A connection frees the statements it still owns.
  dhstmt *s2;
  ASSERT_EQ(zql_alloc_stmt_shell(con_, &s2), 0);
  // The fixture's statement and s2 make two; the refused statement allocation at the start added
  // none.
  EXPECT_EQ(con_->n_stmt, 2);
  EXPECT_EQ(zql_free_con(con_), DSQL_SUCCESS);
  // The handle is gone, and null keeps TearDown from freeing it again. The environment is still
  // freed there.
  con_ = nullptr;
}

TEST_F(HandleTest, EnvironmentClientKind) {
  sdint4 v = 0, len = 0;
  EXPECT_EQ(zql_get_env_attr(env_, RAZA_ATTR_CLIENT_KIND, &v, 4, &len), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(len, 4);
  // The integer travels in the pointer argument itself; it is not an address to read from.
  EXPECT_EQ(zql_set_env_attr(env_, RAZA_ATTR_CLIENT_KIND, (dpointer)7, 0), 0);
  EXPECT_EQ(zql_get_env_attr(env_, RAZA_ATTR_CLIENT_KIND, &v, 4, &len), 0);
  EXPECT_EQ(v, 7);
  // An unknown attribute id gives -70041, a different code from a bad value for a known one.
  EXPECT_EQ(zql_set_env_attr(env_, 88889, (dpointer)7, 0), DSQL_ERROR);
  EXPECT_EQ(last_code(&env_->diag), -70041);
}

TEST_F(HandleTest, ConnectionIntegerAttributes) {
  struct c {
    // Each row is driven through the same steps: read the default, set a good value and read it
    // back, then try a bad one. The good value differs from the default, so a set that did nothing
    // would be noticed.
    sdint4 attr;
    sdint4 dflt;
    sdint8 good;
    sdint8 bad;  // INT64_MIN: no bad value
  } cases[] = {
      {RAZA_ATTR_ACCESS_MODE, 0, 1, 2},
      {RAZA_ATTR_AUTOCOMMIT, 1, 0, -1},
      {RAZA_ATTR_LOGIN_TIMEOUT, 5000, 10, -1},
      {RAZA_ATTR_TXN_ISOLATION, 1, 8, 3},
      {RAZA_ATTR_CONNECTION_TIMEOUT, 0, 30, -5},
      {RAZA_ATTR_LOGIN_PORT, 5236, 5237, 65536},
      {RAZA_ATTR_STMT_POOL, 1, 0, 2},
      {RAZA_ATTR_MPP_LOGIN, 0, 1, 2},
      {RAZA_ATTR_OS_AUTH_TYPE, 0, 2, -1},
      {RAZA_ATTR_DDL_AUTOCOMMIT, 0, 1, 5},
      {12422, 1, 0, INT64_MIN},
      {12425, 0, 3, INT64_MIN},
      {12427, 0, 3, INT64_MIN},
      {12433, 0, 3, INT64_MIN},
      {RAZA_ATTR_FE_MODE, 0, 1, 2},
  };
  for (const auto &t : cases) {
    // No row has -99 as its default, so a read that succeeds without writing v still fails the
    // comparison.
    sdint4 v = -99, len = 0;
    EXPECT_EQ(zql_get_con_attr(con_, t.attr, &v, 4, &len), 0) << t.attr;
    EXPECT_EQ(v, t.dflt) << t.attr;
    EXPECT_EQ(len, 4);
    // The cast through intptr_t widens the number to pointer size before it becomes a pointer
    // argument, which also carries negative values such as -1 correctly.
    EXPECT_EQ(zql_set_con_attr(con_, t.attr, (dpointer)(intptr_t)t.good, 0), 0) << t.attr;
    EXPECT_EQ(zql_get_con_attr(con_, t.attr, &v, 4, &len), 0);
    EXPECT_EQ(v, t.good) << t.attr;
    // Rows marked INT64_MIN have no value to refuse. For the others the refusal must come before
    // the store: after port 65536 is turned down, the port still reads 5237.
    if (t.bad != INT64_MIN) {
      EXPECT_EQ(zql_set_con_attr(con_, t.attr, (dpointer)(intptr_t)t.bad, 0), DSQL_ERROR) << t.attr;
      EXPECT_EQ(last_code(&con_->diag), -70053) << t.attr;
      EXPECT_EQ(zql_get_con_attr(con_, t.attr, &v, 4, &len), 0);
      EXPECT_EQ(v, t.good) << t.attr << ": value kept";
    }
  }
  // An integer attribute has no length-only query, so a null value pointer is an error.
  EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_AUTOCOMMIT, nullptr, 4, nullptr), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70035);
}

TEST_F(HandleTest, ConnectionTextAttributes) {
  char buf[300];
  sdint4 len = 0;
  for (sdint4 attr : {RAZA_ATTR_LOGIN_SERVER, RAZA_ATTR_APP_NAME, RAZA_ATTR_SSL_PATH,
                      RAZA_ATTR_UKEY_NAME, RAZA_ATTR_LOGIN_CERTIFICATE}) {
    // An explicit length wins over the terminating zero: 3 bytes of "abcdef" are stored as "abc".
    EXPECT_EQ(zql_set_con_attr(con_, attr, (dpointer) "abcdef", 3), 0) << attr;
    EXPECT_EQ(zql_get_con_attr(con_, attr, buf, sizeof buf, &len), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(len, 3);
    // With DSQL_NTS the text is measured up to its zero: two characters of 3 bytes each, 6 in all.
    EXPECT_EQ(zql_set_con_attr(con_, attr, (dpointer) "\xe4\xb8\xad\xe6\x96\x87", DSQL_NTS), 0);
    EXPECT_EQ(zql_get_con_attr(con_, attr, nullptr, 0, &len), 0);  // length only
    EXPECT_EQ(len, 6);
    // Four bytes leave room for exactly one 3-byte character and the zero. The call reports the
    // cut with record 70004, and the length still gives the full 6.
    EXPECT_EQ(zql_get_con_attr(con_, attr, buf, 4, &len), DSQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(last_code(&con_->diag), 70004);
    EXPECT_EQ(strlen(buf), 3u);
    EXPECT_EQ(len, 6);
  }
  // One byte over the limit is refused, not cut. A negative length other than DSQL_NTS gets the
  // same code.
  std::string too_long(ZQL_NAME_MAX + 1, 'a');
  EXPECT_EQ(zql_set_con_attr(con_, RAZA_ATTR_APP_NAME, too_long.data(), DSQL_NTS), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70047);
  EXPECT_EQ(zql_set_con_attr(con_, RAZA_ATTR_APP_NAME, (dpointer) "x", -7), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70047);

  // The login user: at most 128 bytes and a zero; never set by applications.
  memset(con_->attr.login_user, 'u', ZQL_NAME_MAX);
  con_->attr.login_user[ZQL_NAME_MAX] = '\0';
  char user[ZQL_NAME_MAX + 1];
  EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_LOGIN_USER, user, sizeof user, &len), 0);
  EXPECT_EQ(strlen(user), 128u);
  EXPECT_EQ(zql_set_con_attr(con_, RAZA_ATTR_LOGIN_USER, (dpointer) "x", 1), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70042);

  // Key password and PIN: stored for the login, not read back.
  EXPECT_EQ(zql_set_con_attr(con_, RAZA_ATTR_SSL_PWD, (dpointer) "s3cret", DSQL_NTS), 0);
  EXPECT_EQ(zql_get_con_attr(con_, RAZA_ATTR_SSL_PWD, buf, sizeof buf, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70044);
  // The inner call reads what the exported one refuses, so the stored value can be checked here.
  EXPECT_EQ(zql_get_con_attr_inner(con_, RAZA_ATTR_SSL_PWD, buf, sizeof buf, &len), 0);
  EXPECT_STREQ(buf, "s3cret");
}

TEST_F(HandleTest, ServerAttributesAndUnknownIds) {
  char buf[64];
  sdint4 len;
  for (sdint4 attr : {RAZA_ATTR_CURRENT_SCHEMA, RAZA_ATTR_CURRENT_CATALOG, RAZA_ATTR_SERVER_VERSION,
                      RAZA_ATTR_INSTANCE_NAME, RAZA_ATTR_LAST_LOGIN_IP, RAZA_ATTR_MAX_ROW_SIZE}) {
    EXPECT_EQ(zql_get_con_attr(con_, attr, buf, sizeof buf, &len), DSQL_ERROR) << attr;
    EXPECT_EQ(last_code(&con_->diag), -70025) << attr;
  }
  // The current schema can be set, but that needs a login. The server version is read-only and
  // gives -70042 even without a login, so that check comes first.
  EXPECT_EQ(zql_set_con_attr(con_, RAZA_ATTR_CURRENT_SCHEMA, (dpointer) "S", 1), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70025);
  EXPECT_EQ(zql_set_con_attr(con_, RAZA_ATTR_SERVER_VERSION, (dpointer) "S", 1), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), -70042);
  for (sdint4 attr : {-5, 104, 12351, 99999}) {
    EXPECT_EQ(zql_set_con_attr(con_, attr, nullptr, 0), DSQL_ERROR) << attr;
    EXPECT_EQ(last_code(&con_->diag), -70041);
    EXPECT_EQ(zql_get_con_attr(con_, attr, buf, sizeof buf, &len), DSQL_ERROR) << attr;
    EXPECT_EQ(last_code(&con_->diag), -70041);
    EXPECT_EQ(zql_set_stmt_attr(stmt_, attr, nullptr, 0), DSQL_ERROR) << attr;
    EXPECT_EQ(last_code(&stmt_->diag), -70041);
  }
  // The loop made many failing calls on this connection, yet one record is left. This is why
  // last_code can be trusted to show the latest call.
  EXPECT_EQ(con_->diag.n_rec, 1) << "each call starts with empty diagnostics";
}

TEST_F(HandleTest, StatementAttributes) {
  struct c {
    sdint4 attr;
    sdint8 dflt, good, bad;
    // Cursor type and concurrency have their own codes for a bad value; the other rows share
    // -70053.
    sdint4 bad_code;
  } cases[] = {
      {RAZA_ATTR_CURSOR_TYPE, 0, 3, 4, -70052},
      {RAZA_ATTR_CONCURRENCY, 1, 2, 0, -70079},
      {RAZA_ATTR_CURSOR_SCROLLABLE, 0, 1, 2, -70053},
      {RAZA_ATTR_CURSOR_SENSITIVITY, 0, 2, 3, -70053},
      {RAZA_ATTR_ENABLE_AUTO_IPD, 0, 1, 2, -70053},
      {RAZA_ATTR_MAX_ROWS, 0, 100, -1, -70053},
      {RAZA_ATTR_NOSCAN, 0, 1, 2, -70053},
      {RAZA_ATTR_QUERY_TIMEOUT, 0, 9, -1, -70053},
      {RAZA_ATTR_RETRIEVE_DATA, 1, 0, 2, -70053},
      {RAZA_ATTR_MAX_LENGTH, 0, 4096, -1, -70053},
      {RAZA_ATTR_ASYNC_ENABLE, 0, 1, 2, -70053},
      {RAZA_ATTR_USE_BOOKMARKS, 0, 2, 3, -70053},
      {RAZA_ATTR_METADATA_ID, 0, 1, 2, -70053},
      {RAZA_ATTR_ROW_ARRAY_SIZE, 1, 50, 0, -70053},
      {RAZA_ATTR_PARAMSET_SIZE, 1, 8, 0, -70053},
      {RAZA_ATTR_LOB_CNVT, 0, 1, INT64_MAX, -70053},
  };
  for (const auto &t : cases) {
    // Statement attributes are read as 8 bytes, where the connection's integer attributes use 4.
    sdint8 v = -99;
    sdint4 len = 0;
    EXPECT_EQ(zql_get_stmt_attr(stmt_, t.attr, &v, 8, &len), 0) << t.attr;
    EXPECT_EQ(v, t.dflt) << t.attr;
    EXPECT_EQ(len, 8);
    EXPECT_EQ(zql_set_stmt_attr(stmt_, t.attr, (dpointer)(intptr_t)t.good, 0), 0) << t.attr;
    EXPECT_EQ(zql_get_stmt_attr(stmt_, t.attr, &v, 8, &len), 0);
    EXPECT_EQ(v, t.good) << t.attr;
    // The smallest refused value depends on the attribute: a row array or parameter set size of 0
    // is refused, while 0 is the default for the maximum row count.
    EXPECT_EQ(zql_set_stmt_attr(stmt_, t.attr, (dpointer)(intptr_t)t.bad, 0), DSQL_ERROR) << t.attr;
    EXPECT_EQ(last_code(&stmt_->diag), t.bad_code) << t.attr;
  }
  ulength rows = 0;
  // For this attribute the argument really is an address. It is kept as given, and the read
  // returns the same pointer, not the number behind it.
  EXPECT_EQ(zql_set_stmt_attr(stmt_, RAZA_ATTR_ROWS_FETCHED_PTR, &rows, 0), 0);
  void *p = nullptr;
  EXPECT_EQ(zql_get_stmt_attr(stmt_, RAZA_ATTR_ROWS_FETCHED_PTR, &p, 8, nullptr), 0);
  EXPECT_EQ(p, &rows);
  // The implementation descriptors are the statement's own.
  EXPECT_EQ(zql_set_stmt_attr(stmt_, RAZA_ATTR_IMP_ROW_DESC, nullptr, 0), DSQL_ERROR);
  EXPECT_EQ(last_code(&stmt_->diag), -70042);
}

TEST_F(HandleTest, StatementsCopyTheConnectionsLimits) {
  // The limits are changed before the new statement is made, since a statement takes them when it
  // is allocated.
  con_->attr.max_rows = 77;
  con_->attr.query_timeout = 5;
  dhstmt *s;
  ASSERT_EQ(zql_alloc_stmt_shell(con_, &s), 0);
  EXPECT_EQ(s->attr.max_rows, 77);
  EXPECT_EQ(s->attr.query_timeout, 5);
  // A new shell has no server statement id yet, and -99 marks that nothing has been executed.
  EXPECT_EQ(s->svr_stmt_id, -1);
  EXPECT_EQ(s->diag.last_exec_code, -99);
  EXPECT_EQ(zql_free_stmt(s), 0);
}

}  // namespace
