// Column encryption end to end against the loopback test server in engine
// mode: the column key comes from the server as a FECK made with openssl
// (RSA-OAEP) at set-up, the client decrypts it with the private key of the
// key directory, and the server's SQLite file holds only the client's
// cipher text. Then the key files, the caches and the refusals with their
// codes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/cyt.h"
#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/fenc/zql_fenc.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/stmt/zql_exec.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

constexpr udint4 kAes256Cbc = 0x802;
constexpr udint4 kKeyId = 7;

std::vector<udbyte> read_file(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<udbyte>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string &p, const std::vector<udbyte> &b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

bool sh(const std::string &cmd) { return std::system((cmd + " 2>/dev/null").c_str()) == 0; }

// SQL on the server's file, outside the server.
void sql_on(const std::string &db, const std::string &sql,
            const std::vector<std::vector<udbyte>> &blobs = {}) {
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  sqlite3_stmt *q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(h, sql.c_str(), -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
  for (size_t i = 0; i < blobs.size(); i++)
    sqlite3_bind_blob(q, static_cast<int>(i + 1), blobs[i].data(),
                      static_cast<int>(blobs[i].size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(q), SQLITE_DONE) << sqlite3_errmsg(h);
  sqlite3_finalize(q);
  sqlite3_close(h);
}

std::vector<std::vector<udbyte>> blobs_of(const std::string &db, const char *sql) {
  std::vector<std::vector<udbyte>> out;
  sqlite3 *h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(h, sql, -1, &q, nullptr) == SQLITE_OK)
      while (sqlite3_step(q) == SQLITE_ROW) {
        EXPECT_EQ(sqlite3_column_type(q, 0), SQLITE_BLOB);
        const auto *p = static_cast<const udbyte *>(sqlite3_column_blob(q, 0));
        out.emplace_back(p, p + sqlite3_column_bytes(q, 0));
      }
    sqlite3_finalize(q);
  }
  sqlite3_close(h);
  return out;
}

// Keys made once per program: an RSA key pair, a column key and its FECK.
struct keys {
  testsupport::TempDir dir{"fenc_keys"};
  std::string femks, pub;
  std::vector<udbyte> col_key, feck;
  bool ok = false;
};

keys &the_keys() {
  // Destroyed at exit, which removes the key directory.
  static const std::unique_ptr<keys> k = [] {
    auto x = std::make_unique<keys>();
    x->femks = x->dir / "femks";
    mkdir(x->femks.c_str(), 0700);
    const std::string priv = x->femks + "/ck1_rsa_private.pem";
    x->pub = x->dir / "ck1_pub.pem";
    const std::string raw = x->dir / "colkey.bin", feck = x->dir / "feck.bin";
    x->ok = sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + priv) &&
            sh("openssl pkey -in " + priv + " -pubout -out " + x->pub) &&
            sh("openssl rand -out " + raw + " 32") &&
            sh("openssl pkeyutl -encrypt -pubin -inkey " + x->pub +
               " -pkeyopt rsa_padding_mode:oaep -in " + raw + " -out " + feck);
    x->col_key = read_file(raw);
    x->feck = read_file(feck);
    return x;
  }();
  return *k;
}

// A FECK of the given plain bytes for the test key.
std::vector<udbyte> feck_of(const std::vector<udbyte> &plain) {
  keys &k = the_keys();
  const std::string in = k.dir / "plain.bin", out = k.dir / "out.bin";
  write_file(in, plain);
  if (!sh("openssl pkeyutl -encrypt -pubin -inkey " + k.pub +
          " -pkeyopt rsa_padding_mode:oaep -in " + in + " -out " + out))
    return {};
  return read_file(out);
}

class Fenc : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    ASSERT_TRUE(the_keys().ok) << "openssl could not make the keys";
    zql_fenc_set_key_dir(the_keys().femks.c_str());
  }
  void TearDown() override {
    h_.free_all([](dhcon *c) { zql_logout(c); });
    while (zql_init_count() > 0) zql_deinit();
    zql_fenc_set_key_dir(nullptr);
    conf_set_sys_dir(nullptr);
    srv_.reset();
    svc_.reset();
  }
  // The key table and the table t(id, v encrypted with key 7), then the
  // server.
  void serve(udint4 cipher = kAes256Cbc, std::vector<udbyte> feck = {}) {
    while (zql_init_count() > 0) zql_deinit();
    svc_ = std::make_unique<testsupport::EnvGuard>("KX_SVC_PATH", dir_.path);
    conf_set_sys_dir(dir_.c_str());
    testsupport::real_login_slots();
    db_ = dir_ / db_name_;
    sql_on(db_,
           "CREATE TABLE zql_fenc_keys(key_id INTEGER PRIMARY KEY, key_name TEXT, "
           "cipher_id INTEGER, feck BLOB)");
    sql_on(db_, "CREATE TABLE t(id INT, v ENC_K7 VARCHAR(32767))");
    key(kKeyId, "ck1", cipher, feck.empty() ? the_keys().feck : feck);
    zqltestsrv::config c;
    c.engine = true;
    c.db_path = db_;
    srv_ = std::make_unique<zqltestsrv::server>(c);
    ASSERT_TRUE(srv_->start()) << srv_->start_error();
  }
  void key(udint4 id, const std::string &name, udint4 cipher, const std::vector<udbyte> &feck) {
    sql_on(db_,
           "INSERT OR REPLACE INTO zql_fenc_keys VALUES(" + std::to_string(id) + ", '" + name +
               "', " + std::to_string(cipher) + ", ?)",
           {feck});
  }
  // A session of user with column encryption on (or off).
  dhstmt *session(const char *user = "SYSDBA", bool fe = true) {
    dhcon *con = h_.con();
    if (fe) {
      EXPECT_EQ(zql_set_con_attr(con, RAZA_ATTR_FE_MODE, (dpointer)1, 0), 0);
    }
    const std::string at = srv_->host() + ":" + std::to_string(srv_->port());
    EXPECT_EQ(zql_login(con, (const sdbyte *)at.c_str(), (const sdbyte *)user,
                        (const sdbyte *)"secret123"),
              0);
    dhstmt *st = nullptr;
    EXPECT_EQ(zql_alloc_handle(DSQL_HANDLE_STMT, con, (dhandle *)&st), 0);
    return st;
  }
  static sdint4 code(dhstmt *st) {
    const diag_rec *r = zql_get_diag_nth_rec(&st->diag, 1);
    return r ? r->code : 0;
  }
  // INSERT of one row: the call's result.
  static DPRETURN insert(dhstmt *st, sdint4 id, const std::string &v) {
    if (zql_prepare(st, (sdbyte *)"INSERT INTO t(id, v) VALUES(?, ?)") != 0) return -1;
    static sdint4 idv;
    static std::string val;
    static slength id_len, v_len;
    idv = id;
    val = v;
    id_len = 4;
    v_len = static_cast<slength>(val.size());
    zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &idv, 4, &id_len);
    zql_bind_param(st, 2, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 32767, 0, val.data(),
                   static_cast<slength>(val.size()), &v_len);
    return zql_exec(st);
  }
  // The values of v in id order as the client fetches them; *rc the
  // fetch's result of the first failing call.
  static std::vector<std::string> select(dhstmt *st, DPRETURN *rc = nullptr,
                                         sdint4 *first_code = nullptr) {
    std::vector<std::string> out;
    DPRETURN r = zql_exec_direct(st, (sdbyte *)"SELECT v FROM t ORDER BY id");
    std::vector<char> buf(40000);
    slength ind = 0;
    if (r == 0) r = zql_bind_col(st, 1, RAZA_C_NCHAR, buf.data(), (slength)buf.size(), &ind);
    while (r == 0) {
      r = zql_fetch(st, nullptr);
      if (r == 0) out.emplace_back(buf.data(), static_cast<size_t>(ind));
    }
    if (rc) *rc = r;
    if (first_code) *first_code = code(st);
    zql_close_cursor(st);
    return out;
  }

  testsupport::TempDir dir_{"fenc"};
  std::unique_ptr<testsupport::EnvGuard> svc_;
  std::unique_ptr<zqltestsrv::server> srv_;
  testsupport::Handles h_;
  std::string db_, db_name_ = "fenc.db";
  int n_db_ = 0;
};

TEST_F(Fenc, InsertAndSelectRoundTripWithTheServerHoldingCipherText) {
  serve();
  dhstmt *st = session();
  ASSERT_EQ(insert(st, 1, "secret value"), 0) << code(st);
  ASSERT_EQ(insert(st, 2, std::string(200, 'x')), 0) << code(st);
  // One FECK for the key: the second value used the cached key.
  EXPECT_EQ(srv_->count(CMD_COL_KEY), 1u);
  EXPECT_EQ(zql_fenc_col_key_count(), 1u);

  const auto stored = blobs_of(db_, "SELECT v FROM t ORDER BY id");
  ASSERT_EQ(stored.size(), 2u);
  const std::string plain = "secret value";
  EXPECT_EQ(stored[0].size(), 16u);  // one padded block
  EXPECT_EQ(std::string(stored[0].begin(), stored[0].end()).find(plain), std::string::npos);
  EXPECT_EQ(stored[1].size(), 208u);
  // The stored bytes are AES-256-CBC of the value under the column key.
  udbyte back[256];
  const auto &k = the_keys().col_key;
  sdint4 n =
      cyt_do_decrypt(nullptr, kAes256Cbc, k.data(), static_cast<udint4>(k.size()), stored[0].data(),
                     static_cast<udint4>(stored[0].size()), back, sizeof back);
  ASSERT_EQ(n, static_cast<sdint4>(plain.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(back), static_cast<size_t>(n)), plain);

  EXPECT_EQ(select(st), (std::vector<std::string>{plain, std::string(200, 'x')}));
  EXPECT_EQ(srv_->count(CMD_COL_KEY), 1u);
}

// A direct execution binds the literals it took out of the text, and moves
// the application's bindings, each into the pair of its parameter: an
// encrypted and a plain column side by side, in either order of markers.
TEST_F(Fenc, DirectExecutionBindsLiteralsAndBoundParametersIntoTheirPairs) {
  serve();
  dhstmt *st = session();
  ASSERT_EQ(zql_exec_direct(st, (sdbyte *)"INSERT INTO t(id, v) VALUES(1, 'a literal')"), 0)
      << code(st);
  ASSERT_EQ(zql_exec_direct(st, (sdbyte *)"INSERT INTO t(v, id) VALUES('the other order', 2)"), 0)
      << code(st);

  struct row {
    const char *sql;
    bool enc_first;
  } rows[] = {{"INSERT INTO t(id, v) VALUES(?, ?)", false},
              {"INSERT INTO t(v, id) VALUES(?, ?)", true}};
  sdint4 id = 0;
  char v[64];
  slength id_len = 4, v_len = 0;
  std::vector<std::string> want = {"a literal", "the other order"};
  for (const row &r : rows) {
    const udint2 pid = r.enc_first ? 2 : 1, pv = r.enc_first ? 1 : 2;
    ASSERT_EQ(
        zql_bind_param(st, pid, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id, 4, &id_len),
        0);
    ASSERT_EQ(zql_bind_param(st, pv, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, v,
                             sizeof v, &v_len),
              0);
    // The same bindings twice: the first execution leaves them the
    // application's.
    for (int k = 0; k < 2; k++) {
      id = static_cast<sdint4>(want.size()) + 1;
      const std::string text = std::string(r.sql) + " #" + std::to_string(k);
      snprintf(v, sizeof v, "%s", text.c_str());
      v_len = static_cast<slength>(text.size());
      ASSERT_EQ(zql_exec_direct(st, (sdbyte *)r.sql), 0) << r.sql << ": " << code(st);
      want.push_back(text);
    }
    ASSERT_EQ(zql_unbind_params(st), 0);
  }
  EXPECT_EQ(select(st), want);
  const auto stored = blobs_of(db_, "SELECT v FROM t ORDER BY id");
  ASSERT_EQ(stored.size(), want.size());
  for (size_t i = 0; i < want.size(); i++)
    EXPECT_EQ(std::string(stored[i].begin(), stored[i].end()).find(want[i]), std::string::npos);

  // A literal compared with the plain column selects the row.
  ASSERT_EQ(zql_exec_direct(st, (sdbyte *)"SELECT v FROM t WHERE id = 2"), 0) << code(st);
  char out[64];
  slength ind = 0;
  ASSERT_EQ(zql_bind_col(st, 1, RAZA_C_NCHAR, out, sizeof out, &ind), 0);
  ASSERT_EQ(zql_fetch(st, nullptr), 0) << code(st);
  EXPECT_EQ(std::string(out, static_cast<size_t>(ind)), "the other order");
  EXPECT_EQ(zql_fetch(st, nullptr), DSQL_NO_DATA);
  zql_close_cursor(st);
}

// The table w(id, a, b) with a and b encrypted: the rows as the client
// fetches them, in id order.
struct wrow {
  sdint4 id;
  std::string a, b;
  bool operator==(const wrow &o) const { return id == o.id && a == o.a && b == o.b; }
};
void PrintTo(const wrow &r, std::ostream *os) { *os << r.id << "/" << r.a << "/" << r.b; }

// A parameter the application binds: a number when text is null.
struct app_param {
  sdint4 n;
  const char *text;
};

class FencMixed : public Fenc {
 protected:
  void SetUp() override {
    Fenc::SetUp();
    serve();
    sql_on(db_, "CREATE TABLE w(id INT, a ENC_K7 VARCHAR(100), b ENC_K7 VARCHAR(100))");
    st_ = session();
  }
  // Binds the parameters 1..n (values kept by the fixture).
  void bind(const std::vector<app_param> &ps) {
    vals_.assign(ps.size(), {});
    for (size_t i = 0; i < ps.size(); i++) {
      val &v = vals_[i];
      const udint2 no = static_cast<udint2>(i + 1);
      if (ps[i].text == nullptr) {
        v.n = ps[i].n;
        v.len = 4;
        ASSERT_EQ(zql_bind_param(st_, no, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &v.n, 4,
                                 &v.len),
                  0)
            << code(st_);
      } else {
        snprintf(v.text, sizeof v.text, "%s", ps[i].text);
        v.len = static_cast<slength>(strlen(v.text));
        ASSERT_EQ(zql_bind_param(st_, no, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0,
                                 v.text, sizeof v.text, &v.len),
                  0)
            << code(st_);
      }
    }
  }
  std::vector<wrow> fetch_w(const char *sql = "SELECT id, a, b FROM w ORDER BY id") {
    std::vector<wrow> out;
    EXPECT_EQ(zql_exec_direct(st_, (sdbyte *)sql), 0) << sql << ": " << code(st_);
    sdint4 id = 0;
    char a[128], b[128];
    slength il = 0, al = 0, bl = 0;
    EXPECT_EQ(zql_bind_col(st_, 1, RAZA_C_SLONG, &id, 4, &il), 0);
    EXPECT_EQ(zql_bind_col(st_, 2, RAZA_C_NCHAR, a, sizeof a, &al), 0);
    EXPECT_EQ(zql_bind_col(st_, 3, RAZA_C_NCHAR, b, sizeof b, &bl), 0);
    DPRETURN r;
    while ((r = zql_fetch(st_, nullptr)) == 0)
      out.push_back({id, al < 0 ? "<null>" : std::string(a, static_cast<size_t>(al)),
                     bl < 0 ? "<null>" : std::string(b, static_cast<size_t>(bl))});
    EXPECT_EQ(r, DSQL_NO_DATA) << code(st_);
    zql_close_cursor(st_);
    zql_unbind_columns(st_);
    return out;
  }
  // No plain value of the rows in the server's file.
  void stored_is_cipher_text(const std::vector<wrow> &want) {
    auto as = blobs_of(db_, "SELECT a FROM w WHERE a IS NOT NULL ORDER BY id");
    const auto bs = blobs_of(db_, "SELECT b FROM w WHERE b IS NOT NULL ORDER BY id");
    as.insert(as.end(), bs.begin(), bs.end());
    for (const auto &c : as) {
      const std::string s(c.begin(), c.end());
      // A text of a byte or two turns up in random cipher text by chance.
      for (const wrow &r : want) {
        if (r.a.size() >= 4) {
          EXPECT_EQ(s.find(r.a), std::string::npos) << r.a;
        }
        if (r.b.size() >= 4) {
          EXPECT_EQ(s.find(r.b), std::string::npos) << r.b;
        }
      }
    }
  }

  struct val {
    sdint4 n = 0;
    char text[100] = {};
    slength len = 0;
  };
  std::vector<val> vals_;
  dhstmt *st_ = nullptr;
};

// Literals and the application's markers in one text: the server numbers
// them together in text order, so each binding and each literal goes to
// the place of its own marker in its pair, plain or encrypted.
TEST_F(FencMixed, LiteralsAndMarkersInOneText) {
  struct row {
    const char *sql;
    std::vector<app_param> ps;
    bool prepared;  // zql_prepare, then the bindings, then zql_exec
  } rows[] = {
      {"INSERT INTO w(id, a, b) VALUES(1, ?, 'b one')", {{0, "a one"}}, false},
      {"INSERT INTO w(id, a, b) VALUES(?, 'a two', ?)", {{2, nullptr}, {0, "b two"}}, false},
      {"INSERT INTO w(b, id, a) VALUES(?, 3, ?)", {{0, "b three"}, {0, "a three"}}, false},
      {"INSERT INTO w(a, b, id) VALUES('a four', ?, ?)", {{0, "b four"}, {4, nullptr}}, true},
      {"INSERT INTO w(id, b, a) VALUES(?, ?, 'a five')", {{5, nullptr}, {0, "b five"}}, true},
  };
  const std::vector<wrow> want = {{1, "a one", "b one"},
                                  {2, "a two", "b two"},
                                  {3, "a three", "b three"},
                                  {4, "a four", "b four"},
                                  {5, "a five", "b five"}};
  for (const row &r : rows) {
    if (r.prepared) {
      ASSERT_EQ(zql_prepare(st_, (sdbyte *)r.sql), 0) << r.sql << ": " << code(st_);
      bind(r.ps);
      ASSERT_EQ(zql_exec(st_), 0) << r.sql << ": " << code(st_);
    } else {
      bind(r.ps);
      ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)r.sql), 0) << r.sql << ": " << code(st_);
    }
    ASSERT_EQ(zql_unbind_params(st_), 0);
  }
  EXPECT_EQ(fetch_w(), want);
  stored_is_cipher_text(want);

  // A query: a marker before a literal, both plain.
  bind({{2, nullptr}});
  EXPECT_EQ(fetch_w("SELECT id, a, b FROM w WHERE id >= ? AND id <= 3 ORDER BY id"),
            (std::vector<wrow>{want[1], want[2]}));
  // A marker on a prepared mixed text takes new values at each execution.
  ASSERT_EQ(zql_prepare(st_, (sdbyte *)"INSERT INTO w(id, a, b) VALUES(?, 'again', ?)"), 0)
      << code(st_);
  bind({{6, nullptr}, {0, "b six"}});
  ASSERT_EQ(zql_exec(st_), 0) << code(st_);
  vals_[0].n = 7;
  snprintf(vals_[1].text, sizeof vals_[1].text, "b seven");
  vals_[1].len = 7;
  ASSERT_EQ(zql_exec(st_), 0) << code(st_);
  ASSERT_EQ(zql_unbind_params(st_), 0);
  const auto got = fetch_w("SELECT id, a, b FROM w WHERE id > 5 ORDER BY id");
  EXPECT_EQ(got, (std::vector<wrow>{{6, "again", "b six"}, {7, "again", "b seven"}}));
}

// Bindings made before a prepare are the application's numbers: the
// prepare moves each to its place in its pair, and a second prepare of
// the statement keeps them.
TEST_F(FencMixed, BindingsBeforeAPrepare) {
  struct row {
    const char *sql;
    std::vector<app_param> ps;
    wrow want;
  } rows[] = {
      {"INSERT INTO w(id, a, b) VALUES(?, ?, ?)",
       {{1, nullptr}, {0, "a1"}, {0, "b1"}},
       {1, "a1", "b1"}},
      {"INSERT INTO w(b, a, id) VALUES(?, ?, ?)",
       {{0, "b2"}, {0, "a2"}, {2, nullptr}},
       {2, "a2", "b2"}},
      {"INSERT INTO w(a, id, b) VALUES(?, ?, 'lit b3')",
       {{0, "a3"}, {3, nullptr}},
       {3, "a3", "lit b3"}},
  };
  std::vector<wrow> want;
  for (const row &r : rows) {
    bind(r.ps);
    for (int k = 0; k < 2; k++) {  // prepared twice, the bindings kept
      ASSERT_EQ(zql_prepare(st_, (sdbyte *)r.sql), 0) << r.sql << ": " << code(st_);
      ASSERT_EQ(zql_exec(st_), 0) << r.sql << " #" << k << ": " << code(st_);
      want.push_back(r.want);
    }
    ASSERT_EQ(zql_unbind_params(st_), 0);
  }
  EXPECT_EQ(fetch_w(), want);
  stored_is_cipher_text(want);
}

// A direct execution gives the bindings back to their numbers when it is
// over: a parameter bound again afterwards replaces its own binding.
TEST_F(FencMixed, BindingAgainAfterADirectExecution) {
  const char *sql = "INSERT INTO w(b, id, a) VALUES(?, ?, ?)";
  bind({{0, "b1"}, {1, nullptr}, {0, "a1"}});
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql), 0) << code(st_);
  sdint4 id2 = 2;
  slength id2_len = 4;
  ASSERT_EQ(
      zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id2, 4, &id2_len), 0);
  char b2[] = "b2";
  slength b2_len = 2;
  ASSERT_EQ(zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, b2,
                           sizeof b2, &b2_len),
            0);
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql), 0) << code(st_);
  // And once more as a prepared statement, bound again after the prepare.
  ASSERT_EQ(zql_prepare(st_, (sdbyte *)sql), 0) << code(st_);
  sdint4 id3 = 3;
  ASSERT_EQ(
      zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id3, 4, &id2_len), 0);
  ASSERT_EQ(zql_exec(st_), 0) << code(st_);
  ASSERT_EQ(zql_unbind_params(st_), 0);
  EXPECT_EQ(fetch_w(), (std::vector<wrow>{{1, "a1", "b1"}, {2, "a1", "b2"}, {3, "a1", "b2"}}));
}

// A direct execution that waits for data at execution keeps the bindings
// in their pairs until the last value is put, then gives them back: the
// value asked for is the encrypted parameter's, among literals too, and a
// parameter bound again while it waits keeps its new binding.
TEST_F(FencMixed, DataAtExecutionOfADirectExecution) {
  struct row {
    const char *sql;
    udint2 dae;  // the application's parameter put at execution
    std::vector<app_param> ps;
    wrow want;
  } rows[] = {
      {"INSERT INTO w(b, id, a) VALUES(?, ?, ?)",
       3,
       {{0, "b1"}, {1, nullptr}, {0, "x"}},
       {1, "put a1", "b1"}},
      {"INSERT INTO w(id, a, b) VALUES(?, 'lit a2', ?)",
       2,
       {{2, nullptr}, {0, "x"}},
       {2, "lit a2", "put b2"}},
      {"INSERT INTO w(b, a, id) VALUES(?, 'lit a3', 3)", 1, {{0, "x"}}, {3, "lit a3", "put b3"}},
  };
  std::vector<wrow> want;
  for (const row &r : rows) {
    bind(r.ps);
    val &d = vals_[r.dae - 1];
    d.len = -2;
    const std::string put = r.want.a.rfind("put", 0) == 0 ? r.want.a : r.want.b;
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)r.sql), DSQL_NEED_DATA) << r.sql << ": " << code(st_);
    dpointer at = nullptr;
    ASSERT_EQ(zql_param_data(st_, &at), DSQL_NEED_DATA) << code(st_);
    EXPECT_EQ(at, static_cast<dpointer>(d.text)) << r.sql;
    // The number, whose value went already, bound again while the
    // execution waits: the binding counts from the next execution on.
    sdint4 rebound = 0;
    slength rebound_len = 4;
    for (size_t i = 0; i < r.ps.size(); i++)
      if (r.ps[i].text == nullptr) {
        rebound = r.ps[i].n + 10;
        ASSERT_EQ(zql_bind_param(st_, static_cast<udint2>(i + 1), RAZA_PARAM_INPUT, RAZA_C_SLONG,
                                 RAZA_INT, 0, 0, &rebound, 4, &rebound_len),
                  0)
            << code(st_);
      }
    ASSERT_EQ(zql_put_data(st_, (dpointer)put.c_str(), DSQL_NTS), 0) << code(st_);
    ASSERT_EQ(zql_param_data(st_, &at), 0) << r.sql << ": " << code(st_);
    want.push_back(r.want);
    // The bindings are the application's again: the value now bound
    // directly, the same text once more.
    d.len = static_cast<slength>(strlen(d.text));
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)r.sql), 0) << r.sql << ": " << code(st_);
    wrow again = r.want;
    if (again.a == put) again.a = "x";
    if (again.b == put) again.b = "x";
    if (strstr(r.sql, "3)") == nullptr) again.id += 10;
    want.push_back(again);
    ASSERT_EQ(zql_unbind_params(st_), 0);
  }
  auto order = [](std::vector<wrow> v) {
    std::sort(v.begin(), v.end(), [](const wrow &x, const wrow &y) {
      return std::tie(x.id, x.a, x.b) < std::tie(y.id, y.a, y.b);
    });
    return v;
  };
  EXPECT_EQ(order(fetch_w()), order(want));
  stored_is_cipher_text(want);
}

// A statement prepared on a server again (an execution replayed there, or
// a statement of the other server prepared on the primary for its
// execution) is prepared from the text with the literals' markers, so the
// places stay the same and no literal goes in clear.
TEST_F(FencMixed, PreparedAgainFromTheRewrittenText) {
  const struct {
    const char *what;
    sdint4 (*again)(dhstmt *);
  } ways[] = {
      {"replay",
       [](dhstmt *st) {
         msgbuf *b = zql_alloc_con_msgbuf(st->con);
         msgbuf_set_stmt(b, st);
         msgbuf_set_ncmd(b, CMD_EXECUTE2);
         b->server = 0;
         const sdint4 rc = zql_msg_reprepare_if_necessary(b);
         zql_release_con_msgbuf(st->con, b);
         return rc == 70000 ? 0 : rc;
       }},
      {"prepare for the execution", [](dhstmt *st) { return zql_prepare_for_exec(st, 0); }},
  };
  std::vector<wrow> want;
  for (const auto &w : ways) {
    SCOPED_TRACE(w.what);
    const sdint4 id = static_cast<sdint4>(want.size()) + 1;
    ASSERT_EQ(zql_prepare(st_, (sdbyte *)"INSERT INTO w(id, a, b) VALUES(?, 'lit a', ?)"), 0)
        << code(st_);
    bind({{id, nullptr}, {0, "b"}});
    EXPECT_EQ(w.again(st_), 0) << code(st_);
    ASSERT_EQ(zql_exec(st_), 0) << code(st_);
    ASSERT_EQ(zql_unbind_params(st_), 0);
    want.push_back({id, "lit a", "b"});
  }
  // The statement of a direct execution executed once more: the bindings
  // it gave back are placed again, the literal bound again.
  bind({{10, nullptr}, {0, "b"}});
  ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)"INSERT INTO w(id, a, b) VALUES(?, 'lit a', ?)"), 0)
      << code(st_);
  vals_[0].n = 11;
  ASSERT_EQ(zql_exec(st_), 0) << code(st_);
  ASSERT_EQ(zql_unbind_params(st_), 0);
  want.push_back({10, "lit a", "b"});
  want.push_back({11, "lit a", "b"});
  EXPECT_EQ(fetch_w(), want);
  stored_is_cipher_text(want);
}

// The refusals on these three ways, each with the setting that causes it:
// the statement fails with its code and the server stores nothing.
TEST_F(Fenc, RefusalsOfLiteralsBindingsAndDataAtExecution) {
  enum way { MIXED, BOUND_BEFORE, AT_EXEC };
  struct row {
    const char *what;
    way w;
    udint4 cipher;
    const char *key_name;
    bool fe;
    size_t len;  // of the value bound or put
    sdint4 code;
  } rows[] = {
      {"literal, unknown cipher", MIXED, 4321, "ck1", true, 4, EC_ZQL_FE_ENCRYPT_FAILED},
      {"literal, no key file", MIXED, kAes256Cbc, "nokey", true, 4, EC_ZQL_GET_FECK_FAILED},
      {"bound before, unknown cipher", BOUND_BEFORE, 4321, "ck1", true, 4,
       EC_ZQL_FE_ENCRYPT_FAILED},
      {"bound before, no key file", BOUND_BEFORE, kAes256Cbc, "nokey", true, 4,
       EC_ZQL_GET_FECK_FAILED},
      {"bound before, too long", BOUND_BEFORE, kAes256Cbc, "ck1", true, 32760,
       EC_ZQL_FE_DATA_OVERFLOW},
      {"bound, no FE mode", BOUND_BEFORE, kAes256Cbc, "ck1", false, 4, EC_ZQL_FE_MODE_REQUIRED},
      {"at execution, unknown cipher", AT_EXEC, 4321, "ck1", true, 4, EC_ZQL_FE_ENCRYPT_FAILED},
      {"at execution, no key file", AT_EXEC, kAes256Cbc, "nokey", true, 4, EC_ZQL_GET_FECK_FAILED},
      {"at execution, too long", AT_EXEC, kAes256Cbc, "ck1", true, 32760, EC_ZQL_FE_DATA_OVERFLOW},
      {"at execution, no FE mode", AT_EXEC, kAes256Cbc, "ck1", false, 4, EC_ZQL_FE_MODE_REQUIRED},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    zql_fenc_set_key_dir(the_keys().femks.c_str());
    db_name_ = std::string("fenc") + std::to_string(++n_db_) + ".db";
    serve(r.cipher);
    key(kKeyId, r.key_name, r.cipher, the_keys().feck);
    sql_on(db_, "CREATE TABLE w(id INT, a ENC_K7 VARCHAR(100), b ENC_K7 VARCHAR(32767))");
    dhstmt *st = session("SYSDBA", r.fe);
    sdint4 id = 1;
    std::string v(r.len, 'v');
    slength id_len = 4, v_len = static_cast<slength>(v.size());
    DPRETURN rc = 0;
    if (r.w == MIXED) {
      ASSERT_EQ(
          zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id, 4, &id_len),
          0);
      rc = zql_exec_direct(st, (sdbyte *)"INSERT INTO w(id, a) VALUES(?, 'a literal')");
    } else {
      ASSERT_EQ(zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 32767, 0,
                               v.data(), v_len, &v_len),
                0);
      if (r.w == AT_EXEC) v_len = -2;
      ASSERT_EQ(zql_prepare(st, (sdbyte *)"INSERT INTO w(b, id) VALUES(?, 1)"), 0) << code(st);
      rc = zql_exec(st);
      if (r.w == AT_EXEC) {
        ASSERT_EQ(rc, DSQL_NEED_DATA) << code(st);
        dpointer at = nullptr;
        ASSERT_EQ(zql_param_data(st, &at), DSQL_NEED_DATA) << code(st);
        rc = zql_put_data(st, v.data(), static_cast<slength>(v.size()));
        if (rc == 0) rc = zql_param_data(st, &at);
      }
    }
    EXPECT_EQ(rc, -1);
    bool seen = false;
    for (sdint4 i = 1; const diag_rec *d = zql_get_diag_nth_rec(&st->diag, i); i++)
      seen |= d->code == r.code;
    EXPECT_TRUE(seen) << code(st);
    EXPECT_EQ(blobs_of(db_, "SELECT b FROM w").size() + blobs_of(db_, "SELECT a FROM w").size(),
              0u);
  }
}

// In column-encryption mode a text the lexer refuses is not sent: the
// rewrite must read it first.
TEST_F(Fenc, TextTheRewriteCannotReadIsRefused) {
  serve();
  dhstmt *st = session();
  EXPECT_EQ(zql_exec_direct(st, (sdbyte *)"INSERT INTO t(id, v) VALUES(1, 'open"), -1);
  EXPECT_EQ(code(st), EC_ZQL_SQL_LEXICAL_ERROR);
  EXPECT_EQ(srv_->count(CMD_PREPARE), 0u);
}

TEST_F(Fenc, EachLoginUserHasItsOwnKeyEntry) {
  serve();
  dhstmt *a = session("SYSDBA");
  ASSERT_EQ(insert(a, 1, "one"), 0) << code(a);
  dhstmt *b = session("OTHER");
  EXPECT_EQ(select(b), (std::vector<std::string>{"one"}));
  EXPECT_EQ(srv_->count(CMD_COL_KEY), 2u);
  EXPECT_EQ(zql_fenc_col_key_count(), 2u);
  // The same user in another case is the same entry.
  dhstmt *c = session("sysdba");
  EXPECT_EQ(select(c), (std::vector<std::string>{"one"}));
  EXPECT_EQ(srv_->count(CMD_COL_KEY), 2u);
}

TEST_F(Fenc, WithoutFeModeValuesAreRefusedAndFetchedAsStoredBytes) {
  serve();
  dhstmt *on = session();
  ASSERT_EQ(insert(on, 1, "abc"), 0) << code(on);
  dhstmt *off = session("SYSDBA", false);
  EXPECT_EQ(insert(off, 2, "abc"), -1);
  EXPECT_EQ(code(off), EC_ZQL_FE_MODE_REQUIRED);
  ASSERT_EQ(zql_exec_direct(off, (sdbyte *)"SELECT v FROM t"), 0) << code(off);
  udbyte buf[64];
  slength ind = 0;
  ASSERT_EQ(zql_bind_col(off, 1, RAZA_C_BINARY, buf, sizeof buf, &ind), 0);
  ASSERT_EQ(zql_fetch(off, nullptr), 0) << code(off);
  const auto stored = blobs_of(db_, "SELECT v FROM t");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::vector<udbyte>(buf, buf + ind), stored[0]);
}

// The codes of the failures a value meets on its way, each with the
// setting that causes it.
TEST_F(Fenc, FailuresGiveTheirCodes) {
  struct row {
    const char *what;
    udint4 cipher;
    std::vector<udbyte> feck;
    const char *key_name;  // of the key row
    sdint4 insert_code;
  };
  std::vector<udbyte> long_feck(1025, 0x41);
  const std::vector<row> rows = {
      {"unknown cipher id", 4321, {}, "ck1", EC_ZQL_FE_ENCRYPT_FAILED},
      {"FECK over 1,024 bytes", kAes256Cbc, long_feck, "ck1", EC_ZQL_GET_FECK_FAILED},
      {"FECK that is not for the key", kAes256Cbc, std::vector<udbyte>(256, 7), "ck1",
       EC_ZQL_GET_FECK_FAILED},
      {"key name with a path", kAes256Cbc, {}, "../femks/ck1", EC_ZQL_GET_FECK_FAILED},
      {"key name without a file", kAes256Cbc, {}, "nokey", EC_ZQL_GET_FECK_FAILED},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    zql_fenc_set_key_dir(the_keys().femks.c_str());
    db_name_ = std::string("fenc") + std::to_string(++n_db_) + ".db";
    serve(r.cipher, r.feck);
    key(kKeyId, r.key_name, r.cipher, r.feck.empty() ? the_keys().feck : r.feck);
    dhstmt *st = session();
    EXPECT_EQ(insert(st, 1, "v"), -1);
    bool seen = false;
    for (sdint4 i = 1; const diag_rec *d = zql_get_diag_nth_rec(&st->diag, i); i++)
      seen |= d->code == r.insert_code;
    EXPECT_TRUE(seen) << code(st);
    EXPECT_EQ(blobs_of(db_, "SELECT v FROM t").size(), 0u);
  }
}

TEST_F(Fenc, ReplyOfAnOversizeFeckFailsValidation) {
  serve(kAes256Cbc, std::vector<udbyte>(1025, 1));
  key(8, "ck1", kAes256Cbc, std::vector<udbyte>(1024, 1));
  dhstmt *st = session();
  udbyte feck[ZQL_FENC_FECK_MAX];
  udint4 len = 0, cipher = 0;
  EXPECT_EQ(zql_fe_get_feck(st, 8, feck, &len, &cipher), EC_ZQL_SUCCESS);
  EXPECT_EQ(len, 1024u);
  EXPECT_EQ(cipher, kAes256Cbc);
  // A key id the server does not know: its error, recorded with its text.
  EXPECT_EQ(zql_fe_get_feck(st, 99, feck, &len, &cipher), -30001);
  const diag_rec *d = zql_get_diag_nth_rec(&st->diag, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, -30001);
  // 1,025 bytes: the reply is refused and the connection dropped.
  EXPECT_LT(zql_fe_get_feck(st, kKeyId, feck, &len, &cipher), 0);
  bool seen = false;
  for (sdint4 i = 1; const diag_rec *r = zql_get_diag_nth_rec(&st->con->diag, i); i++)
    seen |= r->code == EC_ZQL_INVALID_COMM_MSG;
  EXPECT_TRUE(seen);
}

TEST_F(Fenc, CorruptStoredValueFailsTheRowWithDecryptCode) {
  serve();
  dhstmt *st = session();
  ASSERT_EQ(insert(st, 1, "fine"), 0) << code(st);
  sql_on(db_, "INSERT INTO t VALUES(2, ?)", {std::vector<udbyte>(13, 9)});
  DPRETURN rc = 0;
  sdint4 c = 0;
  EXPECT_EQ(select(st, &rc, &c), (std::vector<std::string>{"fine"}));
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(c, EC_ZQL_FE_DECRYPT_FAILED);
}

TEST_F(Fenc, ValueWhoseCipherTextPassesTheRowLimitOverflows) {
  serve();
  dhstmt *st = session();
  // 32,760 bytes fit a row; padded to 32,768 they do not.
  EXPECT_EQ(insert(st, 1, std::string(32760, 'a')), -1);
  EXPECT_EQ(code(st), EC_ZQL_FE_DATA_OVERFLOW);
  EXPECT_EQ(insert(st, 2, std::string(32000, 'a')), 0) << code(st);
}

// The private-key files: names, the one-of-two rule, unreadable keys,
// plaintexts too long for the key area, and SM2 (no route on OpenSSL 3).
TEST_F(Fenc, KeyFilesAndTheirRefusals) {
  ASSERT_EQ(zql_init(), 0);
  keys &k = the_keys();
  const std::string d = k.femks;
  ASSERT_TRUE(sh("cp " + d + "/ck1_rsa_private.pem " + d + "/both_rsa_private.pem"));
  ASSERT_TRUE(sh("cp " + d + "/ck1_rsa_private.pem " + d + "/both_sm2_private.pem"));
  write_file(d + "/junk_rsa_private.pem", {'n', 'o', 't', '\n'});
  const bool sm2 = sh("openssl genpkey -algorithm SM2 -out " + d + "/sm_sm2_private.pem");
  const auto big = feck_of(std::vector<udbyte>(129, 5));
  const auto max = feck_of(std::vector<udbyte>(128, 5));
  ASSERT_FALSE(big.empty());
  struct row {
    const char *name;
    std::vector<udbyte> feck;
    sdint4 want;
  };
  std::vector<row> rows = {
      {"ck1", k.feck, EC_ZQL_SUCCESS},
      {"CK1", k.feck, EC_ZQL_SUCCESS},  // the same entry
      {"../femks/ck1", k.feck, EC_ZQL_GET_FEMK_FAILED},
      {"a/b", k.feck, EC_ZQL_GET_FEMK_FAILED},
      {"..", k.feck, EC_ZQL_GET_FEMK_FAILED},
      {"", k.feck, EC_ZQL_GET_FEMK_FAILED},
      {"missing", k.feck, EC_ZQL_GET_FEMK_FAILED},
      {"both", k.feck, EC_ZQL_GET_FEMK_FAILED},
      {"junk", k.feck, EC_ZQL_GET_FEMK_FAILED},
      {"ck1", big, EC_ZQL_GET_FECK_FAILED},
      {"ck1", max, EC_ZQL_SUCCESS},
      {"ck1", std::vector<udbyte>(256, 3), EC_ZQL_GET_FECK_FAILED},
  };
  if (sm2) rows.push_back({"sm", k.feck, EC_ZQL_GET_FECK_FAILED});
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    udbyte out[ZQL_FENC_KEY_MAX];
    udint4 n = 0;
    EXPECT_EQ(zql_decrypt_feck(r.name, r.feck.data(), static_cast<udint4>(r.feck.size()), out, &n),
              r.want);
    if (r.want == EC_ZQL_SUCCESS && r.feck == k.feck) {
      EXPECT_EQ(std::vector<udbyte>(out, out + n), k.col_key);
    }
  }
  EXPECT_EQ(zql_fenc_priv_key_count(), sm2 ? 2u : 1u);

  // A key directory open to others is not used.
  chmod(d.c_str(), 0750);
  zql_deinit();
  ASSERT_EQ(zql_init(), 0);
  udbyte out[ZQL_FENC_KEY_MAX];
  udint4 n = 0;
  EXPECT_EQ(zql_decrypt_feck("ck1", k.feck.data(), static_cast<udint4>(k.feck.size()), out, &n),
            EC_ZQL_GET_FEMK_FAILED);
  chmod(d.c_str(), 0700);
  for (const char *f : {"both_rsa", "both_sm2", "junk_rsa", "sm_sm2"})
    std::remove((d + "/" + f + "_private.pem").c_str());
  zql_deinit();
}

// The column-key cache keeps 1,000 entries: the 1,001st evicts the least
// recently used one, which then costs a FECK again.
TEST_F(Fenc, ColumnKeyCacheIsBounded) {
  serve();
  // One statement for all 1,001 keys: a commit each takes long on a busy disk.
  sql_on(db_,
         "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
         "INSERT OR REPLACE INTO zql_fenc_keys SELECT i, 'ck1', " +
             std::to_string(kAes256Cbc) + ", ? FROM n",
         {the_keys().feck});
  dhstmt *st = session();
  udbyte out[64];
  udint4 n = 0;
  for (udint4 id = 1000; id < 2001; id++) {
    col_fenc_info info{};
    info.key_id = id;
    strcpy(info.key_name, "ck1");
    ASSERT_EQ(zql_fenc_encrypt(st, (const udbyte *)"x", 1, &info, out, sizeof out, &n),
              EC_ZQL_SUCCESS)
        << id;
    if (id == 1500) {
      // 1000 is used again, so 1001 is the least recent at the end.
      info.key_id = 1000;
      ASSERT_EQ(zql_fenc_encrypt(st, (const udbyte *)"x", 1, &info, out, sizeof out, &n),
                EC_ZQL_SUCCESS);
    }
  }
  EXPECT_EQ(zql_fenc_col_key_count(), ZQL_FENC_COL_KEYS);
  const size_t fecks = srv_->count(CMD_COL_KEY);
  EXPECT_EQ(fecks, 1001u);
  col_fenc_info info{};
  strcpy(info.key_name, "ck1");
  info.key_id = 1002;  // still cached
  udbyte plain[64];
  udint4 m = 0;
  EXPECT_EQ(zql_fenc_decrypt(st, out, n, &info, plain, sizeof plain, &m), EC_ZQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(plain), m), "x");
  info.key_id = 1000;  // used again above
  EXPECT_EQ(zql_fenc_encrypt(st, (const udbyte *)"x", 1, &info, out, sizeof out, &n),
            EC_ZQL_SUCCESS);
  EXPECT_EQ(srv_->count(CMD_COL_KEY), fecks);
  info.key_id = 1001;  // evicted
  EXPECT_EQ(zql_fenc_encrypt(st, (const udbyte *)"x", 1, &info, out, sizeof out, &n),
            EC_ZQL_SUCCESS);
  EXPECT_EQ(srv_->count(CMD_COL_KEY), fecks + 1);

  // 1001 came back in place of 1003: 1004 is the least recent. While a
  // thread uses it, a new key evicts nothing and the cache grows past its
  // bound; once it is idle again the next new key evicts it.
  const char *user = st->con->attr.login_user;
  ASSERT_EQ(zql_fenc_test_hold_col_key(1004, user, 1), 1);
  for (udint4 id : {2001u, 2002u}) key(id, "ck1", kAes256Cbc, the_keys().feck);
  info.key_id = 2001;
  EXPECT_EQ(zql_fenc_encrypt(st, (const udbyte *)"x", 1, &info, out, sizeof out, &n),
            EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_fenc_col_key_count(), ZQL_FENC_COL_KEYS + 1);
  EXPECT_EQ(zql_fenc_test_hold_col_key(1004, user, -1), 1);  // still there; released
  info.key_id = 2002;
  EXPECT_EQ(zql_fenc_encrypt(st, (const udbyte *)"x", 1, &info, out, sizeof out, &n),
            EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_fenc_col_key_count(), ZQL_FENC_COL_KEYS + 1);
  EXPECT_EQ(zql_fenc_test_hold_col_key(1004, user, 1), 0);
}

// The private keys: at most ZQL_FENC_PRIV_KEYS idle ones; the least recent
// one stays while in use.
TEST_F(Fenc, PrivateKeyCacheIsBounded) {
  dhcon *con = h_.con();  // the library's caches
  ASSERT_NE(con, nullptr);
  const std::string dir = dir_ / "many";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const auto pem = read_file(the_keys().femks + "/ck1_rsa_private.pem");
  const udint4 n = ZQL_FENC_PRIV_KEYS;
  for (udint4 i = 0; i <= n + 1; i++)
    write_file(dir + "/p" + std::to_string(i) + "_rsa_private.pem", pem);
  zql_fenc_set_key_dir(dir.c_str());
  const auto &feck = the_keys().feck;
  auto use = [&](udint4 i) {
    udbyte k[ZQL_FENC_KEY_MAX];
    udint4 kl = 0;
    return zql_decrypt_feck(("p" + std::to_string(i)).c_str(), feck.data(),
                            static_cast<udint4>(feck.size()), k, &kl);
  };
  for (udint4 i = 0; i <= n; i++) ASSERT_EQ(use(i), EC_ZQL_SUCCESS) << i;
  EXPECT_EQ(zql_fenc_priv_key_count(), n);
  EXPECT_EQ(zql_fenc_test_hold_priv_key("p0", 1), 0);  // the least recent went
  ASSERT_EQ(zql_fenc_test_hold_priv_key("p1", 1), 1);  // now the least recent, in use
  ASSERT_EQ(use(n + 1), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_fenc_priv_key_count(), n + 1);
  EXPECT_EQ(zql_fenc_test_hold_priv_key("p1", -1), 1);
  ASSERT_EQ(use(0), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_fenc_priv_key_count(), n + 1);
  EXPECT_EQ(zql_fenc_test_hold_priv_key("p1", 1), 0);
}

// Without a libcrypto no column key can be decrypted.
TEST_F(Fenc, NoLibcryptoGivesTheColumnKeyCode) {
  while (zql_init_count() > 0) zql_deinit();
  cyt_ssl_lib_destroy();
  const char *missing[] = {"libzql_no_such_crypto.so"};
  cyt_internal::set_lib_names(missing, 1);
  EXPECT_EQ(cyt_load_ssl_lib(), 0);
  const auto &feck = the_keys().feck;
  udbyte k[ZQL_FENC_KEY_MAX];
  udint4 kl = 0;
  EXPECT_EQ(zql_decrypt_feck("ck1", feck.data(), static_cast<udint4>(feck.size()), k, &kl),
            EC_ZQL_GET_FECK_FAILED);
  cyt_internal::set_lib_names(nullptr, 0);
  EXPECT_EQ(cyt_load_ssl_lib(), 1);
}

}  // namespace

namespace {

// Values given at execution into encrypted columns: a fixed-length one
// (encrypted as it is put) and a text in pieces (encrypted as its row is
// written).
TEST_F(Fenc, DataAtExecutionIsEncryptedToo) {
  serve();
  sql_on(db_, "CREATE TABLE u(id INT, n ENC_K7 INT, v ENC_K7 VARCHAR(100))");
  dhstmt *st = session();
  ASSERT_EQ(zql_prepare(st, (sdbyte *)"INSERT INTO u(id, n, v) VALUES(?, ?, ?)"), 0) << code(st);
  sdint4 id = 1, n = 0;
  char v[8] = "v-token";
  slength id_len = 4, n_len = -2, v_len = -2;
  ASSERT_EQ(zql_bind_param(st, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id, 4, &id_len),
            0);
  ASSERT_EQ(zql_bind_param(st, 2, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &n, 4, &n_len),
            0);
  ASSERT_EQ(zql_bind_param(st, 3, RAZA_PARAM_INPUT, RAZA_C_NCHAR, RAZA_VARCHAR, 100, 0, v, sizeof v,
                           &v_len),
            0);
  ASSERT_EQ(zql_exec(st), DSQL_NEED_DATA) << code(st);
  dpointer at = nullptr;
  ASSERT_EQ(zql_param_data(st, &at), DSQL_NEED_DATA) << code(st);
  sdint4 value = 42;
  ASSERT_EQ(zql_put_data(st, &value, 4), 0) << code(st);
  ASSERT_EQ(zql_param_data(st, &at), DSQL_NEED_DATA) << code(st);
  ASSERT_EQ(zql_put_data(st, (dpointer) "hello ", 6), 0) << code(st);
  ASSERT_EQ(zql_put_data(st, (dpointer) "world", DSQL_NTS), 0) << code(st);
  ASSERT_EQ(zql_param_data(st, &at), 0) << code(st);

  const auto &k = the_keys().col_key;
  auto plain_of = [&](const std::vector<udbyte> &c) {
    udbyte back[64];
    sdint4 m = cyt_do_decrypt(nullptr, kAes256Cbc, k.data(), static_cast<udint4>(k.size()),
                              c.data(), static_cast<udint4>(c.size()), back, sizeof back);
    return m < 0 ? std::string("?") : std::string(reinterpret_cast<char *>(back), m);
  };
  const auto ns = blobs_of(db_, "SELECT n FROM u"), vs = blobs_of(db_, "SELECT v FROM u");
  ASSERT_EQ(ns.size(), 1u);
  ASSERT_EQ(vs.size(), 1u);
  EXPECT_EQ(plain_of(ns[0]), std::string("\x2a\0\0\0", 4));
  EXPECT_EQ(plain_of(vs[0]), "hello world");

  ASSERT_EQ(zql_exec_direct(st, (sdbyte *)"SELECT n, v FROM u"), 0) << code(st);
  sdint4 got = 0;
  char text[32] = {};
  slength gl = 0, tl = 0;
  ASSERT_EQ(zql_bind_col(st, 1, RAZA_C_SLONG, &got, 4, &gl), 0);
  ASSERT_EQ(zql_bind_col(st, 2, RAZA_C_NCHAR, text, sizeof text, &tl), 0);
  ASSERT_EQ(zql_fetch(st, nullptr), 0) << code(st);
  EXPECT_EQ(got, 42);
  EXPECT_STREQ(text, "hello world");
}

}  // namespace
