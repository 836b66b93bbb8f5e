// Object values end to end through the exported calls, against the test
// server in engine mode: a type the database knows is described by name,
// an object parameter is bound, sent and stored with its description in an
// SQLite BLOB, and fetched back into an object equal to it; the UTF-16 form
// of the descriptor's attributes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "tests/support/engine_session.h"
#include "tests/support/env.h"
#include "tests/support/session.h"
#include "tests/support/temp.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_conf.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

// The description of a class as replies carry it: name, schema id, four
// bytes, kind, class reference, then the field count and the fields.
std::string cls_desc(const std::string &name, const std::vector<std::vector<udint4>> &fields) {
  std::string d;
  auto u32 = [&d](udint4 v) {
    udbyte b[4];
    kx_le_put_u32(b, v);
    d.append(reinterpret_cast<char *>(b), 4);
  };
  auto u16 = [&d](udint2 v) {
    udbyte b[2];
    kx_le_put_u16(b, v);
    d.append(reinterpret_cast<char *>(b), 2);
  };
  u32(DT_CLASS);
  u16(static_cast<udint2>(name.size()));
  d += name;
  u32(150);  // schema id
  u32(0);
  u32(0);     // kind
  u32(1234);  // class reference
  u16(static_cast<udint2>(fields.size()));
  for (const auto &f : fields)
    for (udint4 w : f) u32(w);
  return d;
}

std::string hex(const std::string &s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string h;
  for (unsigned char c : s) {
    h += kDigits[c >> 4];
    h += kDigits[c & 15];
  }
  return h;
}

class ObjEngine : public testsupport::EngineSession {
 protected:
  ObjEngine() : EngineSession("obj.db") {}
  void SetUp() override {
    EngineSession::SetUp();
    if (HasFatalFailure()) return;
    zqltestsrv::config c;
    c.lob_inrow_max = 16;  // class images in BLOBs go out of row
    serve(c);
    if (HasFatalFailure()) return;
    run("CREATE TABLE zql_obj_types(name VARCHAR(128) PRIMARY KEY, descr VARBINARY(8000))");
    define("POINT", point_desc_);
    run("CREATE TABLE t(id INT, p OBJECT POINT)");
    ASSERT_EQ(zql_desc_obj(con_, nullptr, (udbyte *)"POINT", &desc_), 0) << first(con_, 2);
  }
  void release() override {
    for (dhobj *o : objs_) zql_free_obj(o);
    if (desc_) zql_free_obj_desc(desc_);
  }
  void run(const std::string &sql) {
    ASSERT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << sql << ": " << first(st_);
  }
  sdint4 try_run(const std::string &sql) { return zql_exec_direct(st_, (sdbyte *)sql.c_str()); }
  void define(const std::string &name, const std::string &desc) {
    std::string lit;
    for (char c : name) lit += c == '\'' ? std::string("''") : std::string(1, c);
    run("INSERT OR REPLACE INTO zql_obj_types VALUES ('" + lit + "', X'" + hex(desc) + "')");
  }
  dhobj *object() {
    dhobj *o = nullptr;
    EXPECT_EQ(zql_alloc_obj(con_, &o), 0);
    objs_.push_back(o);
    EXPECT_EQ(zql_bind_obj_desc(o, desc_), 0);
    return o;
  }
  // Inserts (id, o) with o bound as an object parameter.
  sdint4 insert(sdint4 id, dhobj *o) {
    zql_close_cursor(st_);
    EXPECT_EQ(zql_prepare(st_, (sdbyte *)"INSERT INTO t VALUES (?, ?)"), 0) << first(st_);
    ind_id_ = 4;
    ind_obj_ = 8;
    id_ = id;
    obj_ = o;
    EXPECT_EQ(
        zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_SLONG, RAZA_INT, 0, 0, &id_, 4, &ind_id_),
        0);
    EXPECT_EQ(zql_bind_param(st_, 2, RAZA_PARAM_INPUT, RAZA_C_CLASS, RAZA_CLASS, 0, 0, &obj_,
                             sizeof obj_, &ind_obj_),
              0)
        << first(st_);
    dhdesc *apd = nullptr;
    EXPECT_EQ(zql_get_stmt_attr(st_, RAZA_ATTR_APP_PARAM_DESC, &apd, sizeof apd, nullptr), 0);
    EXPECT_EQ(zql_set_desc_field(apd, 2, RAZA_DESC_OBJ_DESCRIPTOR, desc_, 0), 0) << first(apd, 4);
    const sdint4 rc = zql_exec(st_);
    exec_error_ = first(st_);
    zql_unbind_params(st_);
    return rc;
  }
  // The object of row id fetched into a fresh object.
  dhobj *fetch(sdint4 id) {
    zql_close_cursor(st_);
    const std::string sql = "SELECT p FROM t WHERE id = " + std::to_string(id);
    EXPECT_EQ(zql_exec_direct(st_, (sdbyte *)sql.c_str()), 0) << first(st_);
    dhobj *o = object();
    fetched_ = o;
    slength ind = 0;
    EXPECT_EQ(zql_bind_col(st_, 1, RAZA_C_CLASS, &fetched_, sizeof fetched_, &ind), 0);
    ulength n = 0;
    EXPECT_EQ(zql_fetch(st_, &n), 0) << first(st_);
    EXPECT_EQ(zql_unbind_columns(st_), 0);
    return o;
  }
  static sdint4 field(dhobj *o, udint4 n) {
    sdint4 v = 0;
    slength len = 0;
    EXPECT_EQ(zql_get_obj_val(o, n, RAZA_C_SLONG, &v, 4, &len), 0);
    return v;
  }

  dhobjdesc *desc_ = nullptr;
  std::vector<dhobj *> objs_;
  const std::string point_desc_ = cls_desc("POINT", {{DT_INT, 4, 0}, {DT_INT, 4, 0}});
  sdint4 id_ = 0;
  dhobj *obj_ = nullptr, *fetched_ = nullptr;
  slength ind_id_ = 0, ind_obj_ = 0;
  std::string exec_error_;  // the first record the last insert left
};

TEST_F(ObjEngine, AnObjectParameterRoundTrips) {
  dhobj *o = object();
  sdint4 x = 3, y = -40000;
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_SLONG, &x, 4), 0);
  ASSERT_EQ(zql_set_obj_val(o, 2, RAZA_C_SLONG, &y, 4), 0);
  ASSERT_EQ(insert(1, o), 0) << exec_error_;
  // A NULL field goes and comes back as NULL.
  dhobj *half = object();
  ASSERT_EQ(zql_set_obj_val(half, 1, RAZA_C_SLONG, &x, 4), 0);
  ASSERT_EQ(zql_set_obj_val(half, 2, RAZA_C_SLONG, nullptr, -1), 0);
  ASSERT_EQ(insert(2, half), 0) << exec_error_;

  dhobj *back = fetch(1);
  EXPECT_EQ(field(back, 1), 3);
  EXPECT_EQ(field(back, 2), -40000);
  dhobj *back2 = fetch(2);
  EXPECT_EQ(field(back2, 1), 3);
  sdint4 v = 0;
  slength len = 0;
  EXPECT_EQ(zql_get_obj_val(back2, 2, RAZA_C_SLONG, &v, 4, &len), 0);
  EXPECT_EQ(len, DSQL_NULL_DATA);

  // Read without a binding as well.
  zql_close_cursor(st_);
  run("SELECT p FROM t WHERE id = 1");
  ulength got = 0;
  ASSERT_EQ(zql_fetch(st_, &got), 0) << first(st_);
  dhobj *unbound = object();
  slength ind = 0;
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_CLASS, &unbound, sizeof unbound, &ind), 0) << first(st_);
  EXPECT_EQ(field(unbound, 2), -40000);

  // SQLite holds the value as one BLOB: the envelope's tag, the
  // description's length and the description, then the value's bytes.
  zql_close_cursor(st_);
  run("SELECT hex(p) FROM t WHERE id = 1");
  char text[512] = {0};
  slength n = 0;
  ulength rows = 0;
  ASSERT_EQ(zql_fetch(st_, &rows), 0);
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_NCHAR, text, sizeof text, &n), 0);
  udbyte len_le[4];
  kx_le_put_u32(len_le, static_cast<udint4>(point_desc_.size()));
  const std::string head =
      hex("ZOBJ") + hex(std::string(reinterpret_cast<char *>(len_le), 4)) + hex(point_desc_);
  EXPECT_EQ(std::string(text).substr(0, head.size()), head);
  EXPECT_GT(std::string(text).size(), head.size());
}

// A class-typed BLOB column holds class images; fetched into an object,
// bound or not, it is read whole (here out of row) and goes through the
// image check and the value reader.
TEST_F(ObjEngine, AClassTypedBlobFetchesIntoAnObject) {
  dhobj *o = object();
  sdint4 x = 7, y = -123456;
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_SLONG, &x, 4), 0);
  ASSERT_EQ(zql_set_obj_val(o, 2, RAZA_C_SLONG, &y, 4), 0);
  ASSERT_EQ(insert(1, o), 0) << exec_error_;
  // The value's class image, as C BINARY gives it. Rows 2 and 3 hold no
  // image and an image cut by one byte.
  zql_close_cursor(st_);
  run("SELECT p FROM t WHERE id = 1");
  ulength rows = 0;
  ASSERT_EQ(zql_fetch(st_, &rows), 0) << first(st_);
  std::string image(4096, '\0');
  slength n = 0;
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_BINARY, &image[0], (slength)image.size(), &n), 0)
      << first(st_);
  ASSERT_GT(n, 8);
  image.resize(static_cast<size_t>(n));
  zql_close_cursor(st_);
  run("CREATE TABLE b(id INT, v BLOB OBJECT POINT)");
  run("INSERT INTO b VALUES (1, X'" + hex(image) + "'), (2, X'00112233'), (3, X'" +
      hex(image.substr(0, image.size() - 1)) + "')");
  struct Case {
    sdint4 id;
    sdint4 rc;
    sdint4 code;  // of the first record when rc is -1
  } cases[] = {{1, 0, 0}, {2, -1, EC_ZQL_INVALID_DATA_BUF}, {3, -1, EC_ZQL_INVALID_DATA_LEN}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.id);
    zql_close_cursor(st_);
    run("SELECT v FROM b WHERE id = " + std::to_string(k.id));
    dhobj *back = object();
    fetched_ = back;
    slength ind = 0;
    ASSERT_EQ(zql_bind_col(st_, 1, RAZA_C_CLASS, &fetched_, sizeof fetched_, &ind), 0);
    ulength got = 0;
    EXPECT_EQ(zql_fetch(st_, &got), k.rc) << first(st_);
    const std::string rec = first(st_);
    EXPECT_EQ(zql_unbind_columns(st_), 0);
    if (k.rc == 0) {
      EXPECT_EQ(field(back, 1), 7);
      EXPECT_EQ(field(back, 2), -123456);
    } else {
      EXPECT_EQ(rec.substr(0, rec.find(' ')), std::to_string(k.code)) << rec;
    }
  }
  // Read without a binding as well.
  zql_close_cursor(st_);
  run("SELECT v FROM b WHERE id = 1");
  ulength got = 0;
  ASSERT_EQ(zql_fetch(st_, &got), 0) << first(st_);
  dhobj *unbound = object();
  slength ind = 0;
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_CLASS, &unbound, sizeof unbound, &ind), 0) << first(st_);
  EXPECT_EQ(field(unbound, 2), -123456);
  EXPECT_EQ(zql_get_data(st_, 1, RAZA_C_CLASS, &unbound, sizeof unbound, &ind), DSQL_NO_DATA);
}

TEST_F(ObjEngine, ValuesGoBackOnlyUnderTheirDescription) {
  dhobj *o = object();
  sdint4 x = 1, y = 2;
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_SLONG, &x, 4), 0);
  ASSERT_EQ(zql_set_obj_val(o, 2, RAZA_C_SLONG, &y, 4), 0);
  ASSERT_EQ(insert(1, o), 0) << exec_error_;
  // The type changes under the stored value: the server refuses to read it
  // as the new type.
  define("POINT", cls_desc("POINT", {{DT_INT, 4, 0}, {DT_INT, 4, 0}, {DT_INT, 4, 0}}));
  EXPECT_EQ(try_run("SELECT p FROM t"), -1);
  EXPECT_NE(first(st_).find("another type"), std::string::npos) << first(st_);
  // A type the database does not know: the parameter is refused.
  run("DELETE FROM zql_obj_types");
  EXPECT_EQ(insert(2, o), -1);
  EXPECT_NE(exec_error_.find("type POINT is not known"), std::string::npos) << exec_error_;
  EXPECT_EQ(zql_desc_obj(con_, nullptr, (udbyte *)"POINT", &desc_), -1);
  // The old descriptor is still the test's to free.
}

// Types are found by the last of the names the client sends, quotes and
// all; a name is only ever a value of the lookup.
TEST_F(ObjEngine, DescribedByTheirLastName) {
  const std::string odd = "PO\"I'NT; DROP TABLE t";
  define(odd, cls_desc(odd, {{DT_INT, 4, 0}}));
  struct Case {
    const char *schema;
    std::string name;
    sdint4 fields;
  } cases[] = {{nullptr, odd, 1}, {"SYSDBA", "POINT", 2}, {"", "POINT", 2}};
  for (const Case &k : cases) {
    dhobjdesc *d = nullptr;
    ASSERT_EQ(zql_desc_obj(con_, (udbyte *)k.schema, (udbyte *)k.name.c_str(), &d), 0)
        << k.name << ": " << first(con_, 2);
    char name[64] = {0};
    slength len = 0;
    EXPECT_EQ(zql_get_obj_desc_attr(d, 0, RAZA_ATTR_OBJ_NAME, name, sizeof name, &len), 0);
    EXPECT_EQ(std::string(name), k.name);
    sdint4 n = 0;
    EXPECT_EQ(zql_get_obj_desc_attr(d, 0, RAZA_ATTR_OBJ_FIELD_COUNT, &n, 4, &len), 0);
    EXPECT_EQ(n, k.fields);
    zql_free_obj_desc(d);
  }
  run("SELECT COUNT(*) FROM t");  // still there
  dhobjdesc *d = nullptr;
  EXPECT_EQ(zql_desc_obj(con_, nullptr, (udbyte *)"PO", &d), -1);
}

// The three names of zql_desc_obj2 find the type by the last one too.
TEST_F(ObjEngine, DescribedByThreeNames) {
  dhobjdesc *d = nullptr;
  ASSERT_EQ(zql_desc_obj2(con_, (udbyte *)"SYSDBA", (udbyte *)"PKG", (udbyte *)"POINT", &d), 0)
      << first(con_, 2);
  sdint4 n = 0;
  slength len = 0;
  EXPECT_EQ(zql_get_obj_desc_attr(d, 0, RAZA_ATTR_OBJ_FIELD_COUNT, &n, 4, &len), 0);
  EXPECT_EQ(n, 2);
  zql_free_obj_desc(d);
  EXPECT_EQ(zql_desc_obj2(con_, (udbyte *)"SYSDBA", (udbyte *)"POINT", (udbyte *)"PKG", &d), -1);
  EXPECT_NE(first(con_, 2).find("type PKG is not known"), std::string::npos) << first(con_, 2);
}

// A class's schema is the name of its schema id in SYSOBJECTS, asked of
// the server when first wanted and kept once found.
TEST_F(ObjEngine, TheSchemaNameComesFromTheSchemaId) {
  char name[64] = {0};
  slength len = 0;
  // No such table yet: the server's error comes back, nothing is kept.
  EXPECT_EQ(zql_get_obj_desc_attr(desc_, 0, RAZA_ATTR_OBJ_SCHAME, name, sizeof name, &len), -1);
  EXPECT_NE(first(desc_, DSQL_HANDLE_OBJDESC).find("SYSOBJECTS"), std::string::npos)
      << first(desc_, DSQL_HANDLE_OBJDESC);
  run("CREATE TABLE SYSOBJECTS(ID INT, NAME VARCHAR(128))");
  run("INSERT INTO SYSOBJECTS VALUES (149, 'OTHER'), (150, 'SYSDBA')");
  ASSERT_EQ(zql_get_obj_desc_attr(desc_, 0, RAZA_ATTR_OBJ_SCHAME, name, sizeof name, &len), 0)
      << first(desc_, DSQL_HANDLE_OBJDESC);
  EXPECT_STREQ(name, "SYSDBA");
  EXPECT_EQ(len, 6);
  run("UPDATE SYSOBJECTS SET NAME = 'LATER' WHERE ID = 150");
  char small[4] = {0};
  EXPECT_EQ(zql_get_obj_desc_attr(desc_, 0, RAZA_ATTR_OBJ_SCHAME, small, sizeof small, &len), 1);
  EXPECT_STREQ(small, "SYS");
  EXPECT_EQ(len, 6);
}

// A bfile parameter goes as its stored text, directory:file:id.
TEST_F(ObjEngine, ABfileParameterGoesAsItsStoredText) {
  run("CREATE TABLE f(id INT, b VARCHAR(512))");
  dhbfile *b = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_BFILE, con_, (dhandle *)&b), 0);
  ASSERT_EQ(zql_bfile_construct(b, (udbyte *)"DIR", (udbyte *)"a.txt"), 0);
  ASSERT_EQ(zql_prepare(st_, (sdbyte *)"INSERT INTO f VALUES (1, ?)"), 0) << first(st_);
  slength ind = 8;
  ASSERT_EQ(
      zql_bind_param(st_, 1, RAZA_PARAM_INPUT, RAZA_C_BFILE, RAZA_BFILE, 0, 0, &b, sizeof b, &ind),
      0);
  ASSERT_EQ(zql_exec(st_), 0) << first(st_);
  zql_unbind_params(st_);
  run("SELECT b FROM f");
  char text[64] = {0};
  slength n = 0;
  ulength rows = 0;
  ASSERT_EQ(zql_fetch(st_, &rows), 0);
  ASSERT_EQ(zql_get_data(st_, 1, RAZA_C_NCHAR, text, sizeof text, &n), 0);
  EXPECT_STREQ(text, "DIR:a.txt:         0");
  zql_free_handle(DSQL_HANDLE_BFILE, b);
}

// The UTF-16 name: 10 bytes into 8 give 6 and a zero unit, the whole
// length and 1, with no record; the other attributes pass through.
TEST_F(ObjEngine, WideAttributes) {
  struct Case {
    udint4 cap;
    sdint4 rc;
    std::vector<udint2> want;
  } cases[] = {
      {12, 0, {'P', 'O', 'I', 'N', 'T', 0}},
      {10, 1, {'P', 'O', 'I', 'N', 0}},
      {8, 1, {'P', 'O', 'I', 0}},
      {2, 1, {0}},
  };
  for (const Case &k : cases) {
    std::vector<udint2> buf(8, 0xEEEE);
    slength len = 0;
    EXPECT_EQ(zql_get_obj_desc_attrW(desc_, 0, RAZA_ATTR_OBJ_NAME, buf.data(), k.cap, &len), k.rc)
        << k.cap;
    EXPECT_EQ(len, 10) << k.cap;
    EXPECT_EQ(std::vector<udint2>(buf.begin(), buf.begin() + k.want.size()), k.want) << k.cap;
    EXPECT_EQ(buf[k.want.size()], 0xEEEE) << k.cap;
    EXPECT_EQ(zql_diag_count(&desc_->diag), 0) << k.cap;
  }
  sdint4 count = 0;
  slength len = 0;
  EXPECT_EQ(zql_get_obj_desc_attrW(desc_, 0, RAZA_ATTR_OBJ_FIELD_COUNT, &count, 4, &len), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(len, 4);
  udint2 buf[4];
  EXPECT_EQ(zql_get_obj_desc_attrW(desc_, 0, 99, buf, sizeof buf, &len), -1);
  EXPECT_EQ(zql_get_obj_desc_attrW(nullptr, 0, RAZA_ATTR_OBJ_NAME, buf, sizeof buf, &len), -2);
}

}  // namespace
