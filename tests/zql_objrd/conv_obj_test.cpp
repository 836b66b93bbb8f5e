// The object and bfile cells through the three dispatchers: class images,
// object handles and composite columns both ways with their refusals, and
// bfile handles and text into and out of BFILE columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "bdta/bdta3.h"
#include "tests/support/session.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/obj/zql_obj_byte.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"
#include "zql_conv/batch_fixture.h"

namespace {

using bytes = std::vector<udbyte>;

// Builds a class image by hand: the magic in bytes 0 to 3, the description length L in bytes 4 to
// 7, both little-endian, then L bytes of description, then the value from offset 8 + L. The vector
// gets its 8 + L bytes before zql_get_type_desc writes into it, since that call is given no size.
// An empty value yields the head and description alone.
bytes image_of(const dtype &desc_type, const bytes &value) {
  const udint4 L = zql_calc_type_desc_len(&desc_type);
  bytes b(8 + L);
  kx_le_put_u32(b.data(), ZQL_CLS_IMAGE_MAGIC);
  kx_le_put_u32(b.data() + 4, L);
  zql_get_type_desc(&desc_type, b.data() + 8);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// Classes of two INT fields (POINT), of an INT and a BIGINT (same compact
// length, other bytes), and of an INT and a VARCHAR(10) with the form of a
// VARCHAR the server describes in bytes (40 for 10 UTF-8 characters); a
// class-typed BLOB of POINT; an object of each set by the application.
class ObjConv : public ::testing::Test {
 protected:
  // The types come before the object, because object() builds its descriptor from point_. p_ gets
  // both of its fields here, since an object that was never set is refused by the conversions.
  void SetUp() override {
    con_ = h_.con();
    dtype i4, i8, v10, v40;
    zql_dtype_scalar(&i4, DT_INT, 4, 0);
    zql_dtype_scalar(&i8, DT_BIGINT, 8, 0);
    zql_dtype_scalar(&v10, DT_VARCHAR, 10, 0);
    zql_dtype_scalar(&v40, DT_VARCHAR, 40, 0);
    make_cls(&point_, "POINT", {i4, i4});
    make_cls(&wide_, "WIDE", {i4, i8});
    make_cls(&named_, "NAMED", {i4, v10});
    make_cls(&named40_, "NAMED", {i4, v40});
    // The BLOB gets a description of its own, so TearDown can free blob_ and point_ separately.
    // The type and scale are changed after the copy, which would otherwise bring those of POINT
    // along.
    ASSERT_EQ(zql_copy_dtype_with_new_desc(&blob_, &point_), EC_ZQL_SUCCESS);
    blob_.type = DT_BLOB;
    blob_.scale = DT_BLOB_OBJ_SCALE;
    p_ = object(&point_);
    set_point(p_, &x_, &y_);
    zql_init_zone_info(&z_, nullptr);
  }
  // Frees from the user down to what is used: objects before the descriptors bound to them,
  // descriptors before the types whose parts they borrow, and the connection's handles last.
  void TearDown() override {
    for (dhobj *o : objs_) zql_free_obj_inner(o);
    for (dhobjdesc *d : descs_) zql_free_obj_desc_inner(d);
    for (dtype *t : {&point_, &wide_, &named_, &named40_, &blob_}) zql_free_type_desc(t);
    for (dtype &t : owned_) zql_free_type_desc(&t);
    h_.free_all();
  }
  // Fields are added in list order, and that order gives the 1-based numbers that set_point and
  // field use.
  static void make_cls(dtype *t, const char *name, std::initializer_list<dtype> flds) {
    ASSERT_EQ(zql_dtype_make_cls(t, name, 0), EC_ZQL_SUCCESS);
    for (const dtype &f : flds) ASSERT_EQ(zql_dtype_add_fld(t, &f), EC_ZQL_SUCCESS);
  }
  // Makes an object in three steps: a descriptor from the type, an empty object, then the binding
  // of the two. The fixture frees both, so a test must not. The checks are EXPECT because gtest's
  // ASSERT macros need a function that returns void. The type has to outlive the descriptor.
  dhobj *object(const dtype *t) {
    dhobjdesc *d = nullptr;
    EXPECT_EQ(zql_get_obj_desc(&con_->diag, con_, t, &d), 0);
    descs_.push_back(d);
    dhobj *o = nullptr;
    EXPECT_EQ(zql_alloc_obj_inner(con_, &o), 0);
    // Inserted at the front, so TearDown frees the newest object first.
    objs_.insert(objs_.begin(), o);
    EXPECT_EQ(zql_bind_obj_desc_inner(o, d), 0);
    return o;
  }
  static void set_point(dhobj *o, sdint4 *x, sdint4 *y) {
    ASSERT_EQ(zql_set_obj_val_inner(o, 1, RAZA_C_SLONG, x, 4), 0);
    ASSERT_EQ(zql_set_obj_val_inner(o, 2, RAZA_C_SLONG, y, 4), 0);
  }
  static sdint4 field(dhobj *o, udint4 n) {
    sdint4 v = 0;
    sdint8 len = 0;
    EXPECT_EQ(zql_get_obj_val_inner(o, n, RAZA_C_SLONG, &v, 4, &len), 0);
    return v;
  }
  // The value bytes of an object as the writer gives them.
  bytes value_of(const dhobj *o) {
    // The buffer is only scratch space: pos starts at 0, the writer moves it to the end of what it
    // wrote, and the resize cuts the rest. A test value longer than 256 bytes would fail the
    // check.
    bytes b(256);
    udint4 pos = 0;
    EXPECT_EQ(zql_comp_data_to_byte(b.data(), (udint4)b.size(), &z_, o, &pos), EC_ZQL_SUCCESS);
    b.resize(pos);
    return b;
  }
  // Runs one client-to-database conversion and leaves in out just the bytes reported as written,
  // or nothing when the code is not EC_ZQL_SUCCESS. That is why refused cases expect an empty
  // result. Both source counts must equal len even on a refusal, so a conversion that stops early
  // still reports its whole input as consumed.
  sdint4 to_db(const void *src, slength len, sdint2 c, const dtype &t, bytes *out,
               ulength cap = 256) {
    // The filler makes a byte that was counted but not written show up when the result is
    // compared.
    out->assign(cap, 0xEE);
    slength w = -1, ch = -1, by = -1;
    sdint4 rc = zql_ctype2dtype(src, len, c, out->data(), cap, &t, &z_, &w, &ch, &by);
    EXPECT_EQ(ch, len);
    EXPECT_EQ(by, len);
    out->resize(rc == EC_ZQL_SUCCESS ? (size_t)w : 0);
    return rc;
  }
  // Runs one database-to-client conversion. Only on success must the whole stored value be
  // reported as used; after a refusal the count is not checked. For an object target dst is the
  // address of the handle variable, and cap is the size of that handle, 8.
  sdint4 to_c(const dtype &t, const bytes &v, sdint2 c, void *dst, slength cap, slength *written,
              slength *total) {
    udint4 used = 0;
    sdint4 rc =
        zql_dtype2ctype(&t, v.data(), (udint4)v.size(), c, dst, cap, &z_, 0, &used, written, total);
    if (rc == EC_ZQL_SUCCESS) {
      EXPECT_EQ(used, v.size());
    }
    return rc;
  }

  testsupport::Handles h_;
  dhcon *con_ = nullptr;
  dtype point_{}, wide_{}, named_{}, named40_{}, blob_{};
  std::vector<dhobj *> objs_;
  std::vector<dhobjdesc *> descs_;
  // Types a test built itself and handed over for freeing after the descriptors. They are struct
  // copies that share the description with the test's local variable, so the local must not be
  // freed as well.
  std::vector<dtype> owned_;
  dhobj *p_ = nullptr;
  // The tests that read a POINT back compare with these numbers directly, 3 for field 1 and -4 for
  // field 2, so a change here must be made there too.
  sdint4 x_ = 3, y_ = -4;
  zone_info z_{};
};

TEST_F(ObjConv, TheTablesNameABuiltCellForEveryObjectPair) {
  // The loop relies on the object C types being consecutive from RAZA_C_CLASS to RAZA_C_SARRAY. A
  // pair without a name is no conversion and is skipped; a pair with a name must have a function
  // behind it.
  for (int c = RAZA_C_CLASS; c <= RAZA_C_SARRAY; ++c)
    for (int t = 0; t < ZQL_CONV_N_CLIENT; ++t) {
      if (zql_conv_cell_name(ZQL_CONV_C2D, c, t)) {
        EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_C2D, c, t), 1) << zql_conv_cell_name(0, c, t);
      }
      if (zql_conv_cell_name(ZQL_CONV_D2C, c, t)) {
        EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_D2C, c, t), 1) << zql_conv_cell_name(1, c, t);
      }
    }
  // The image conversions go through C BINARY and so lie outside the range looped over above;
  // these two column types are checked on their own.
  for (int t : {24, 26}) {
    EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_C2D, RAZA_C_BINARY, t), 1) << t;
    EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_D2C, RAZA_C_BINARY, t), 1) << t;
  }
}

TEST_F(ObjConv, ClassImagesIntoTheDatabase) {
  const bytes val = value_of(p_);
  // The second image carries the POINT value under the description of WIDE. Both descriptions have
  // the same length, so only a comparison of the description bytes can tell the two images apart.
  const bytes good = image_of(point_, val), other = image_of(wide_, val);
  const bytes bare = image_of(point_, {});
  // One flipped bit in the first byte spoils the magic and leaves the length, description and
  // value intact, so a refusal can only come from the magic.
  bytes junk = good;
  junk[0] ^= 1;
  // The CLASS column is a struct copy that shares point_'s description and is not freed here. The
  // plain BLOB has neither a description nor the object scale, so there is nothing to check an
  // image against.
  dtype cls = point_, plain_blob{DT_BLOB, 0, 0, nullptr};
  // The sources and columns are held by reference, so the locals above must live as long as the
  // table. A refused row wants empty bytes, which is what to_db leaves.
  struct Case {
    const char *what;
    const bytes &src;
    const dtype &col;
    sdint4 rc;
    bytes want;
  } cases[] = {
      {"an image of the BLOB's class is stored as it is", good, blob_, EC_ZQL_SUCCESS, good},
      {"an image of another class of one length", other, blob_, EC_ZQL_CONVERT_FAILURE, {}},
      {"no magic", junk, blob_, EC_ZQL_CONVERT_FAILURE, {}},
      {"a plain BLOB takes any bytes", junk, plain_blob, EC_ZQL_SUCCESS, junk},
      {"a CLASS column takes the value alone", good, cls, EC_ZQL_SUCCESS, val},
      {"head and description without a value", bare, cls, EC_ZQL_CONVERT_FAILURE, {}},
      {"another class into CLASS", other, cls, EC_ZQL_CONVERT_FAILURE, {}},
  };
  for (const Case &k : cases) {
    bytes out;
    EXPECT_EQ(to_db(k.src.data(), (slength)k.src.size(), RAZA_C_BINARY, k.col, &out), k.rc)
        << k.what;
    EXPECT_EQ(out, k.want) << k.what;
  }
  // A CLASS column too small for the value: 70002; a BLOB: -70018.
  bytes out;
  // Each capacity is one byte short of what that column stores: the value alone for CLASS, the
  // whole image for the BLOB.
  EXPECT_EQ(to_db(good.data(), (slength)good.size(), RAZA_C_BINARY, cls, &out, val.size() - 1),
            EC_ZQL_BUF_NOT_ENOUGH_WARN);
  EXPECT_EQ(to_db(good.data(), (slength)good.size(), RAZA_C_BINARY, blob_, &out, good.size() - 1),
            EC_ZQL_BUF_NOT_ENOUGH);
}

// An image of another description of one length is taken only with the
// adjustment switch on and a description the column's type can read: then
// it is stored under the column's description.
TEST_F(ObjConv, AdjustedImages) {
  // These five bytes are not built as a value of the class. They come out unchanged in both
  // accepted cases, so the adjustment swaps the description and leaves the value bytes alone.
  const bytes tail = {1, 2, 3, 4, 5};
  // The image describes the string as 40 bytes and the column as 10 characters; at up to 4 bytes a
  // character in UTF-8 the two agree, 10 * 4 = 40.
  const bytes src = image_of(named40_, tail);
  dtype col{};
  // A description of its own, so named_ stays a CLASS type for the later check; it is freed at the
  // end of the test because the fixture does not know of it.
  ASSERT_EQ(zql_copy_dtype_with_new_desc(&col, &named_), EC_ZQL_SUCCESS);
  col.type = DT_BLOB;
  col.scale = DT_BLOB_OBJ_SCALE;
  bytes out;
  // The code page is set before the first try, so the switch is the only thing that differs
  // between the refusal and the success that follows.
  z_.local_code = PG_UTF8;
  EXPECT_EQ(to_db(src.data(), (slength)src.size(), RAZA_C_BINARY, col, &out),
            EC_ZQL_CONVERT_FAILURE);
  z_.obj_adjust = 1;
  EXPECT_EQ(to_db(src.data(), (slength)src.size(), RAZA_C_BINARY, col, &out), EC_ZQL_SUCCESS);
  EXPECT_EQ(out, image_of(named_, tail));
  // The same image into a CLASS column: the adjustment applies there too, and the head and
  // description are dropped.
  EXPECT_EQ(to_db(src.data(), (slength)src.size(), RAZA_C_BINARY, named_, &out), EC_ZQL_SUCCESS);
  EXPECT_EQ(out, tail);
  // Another field type is never adapted.
  const bytes wide = image_of(wide_, tail);
  EXPECT_EQ(to_db(wide.data(), (slength)wide.size(), RAZA_C_BINARY, col, &out),
            EC_ZQL_CONVERT_FAILURE);
  zql_free_type_desc(&col);
}

TEST_F(ObjConv, ObjectHandlesIntoTheDatabase) {
  const bytes val = value_of(p_);
  dhobj *w = object(&wide_);
  sdint4 a = 1;
  sdint8 b = 2;
  ASSERT_EQ(zql_set_obj_val_inner(w, 1, RAZA_C_SLONG, &a, 4), 0);
  ASSERT_EQ(zql_set_obj_val_inner(w, 2, RAZA_C_SBIGINT, &b, 8), 0);
  // The state is set by hand to what a fetch leaves behind, without fetching anything. Such an
  // object is refused as a source until the application sets its values.
  dhobj *read = object(&point_);
  read->state = ZQL_OBJ_READ;
  // Bound to the right class but with no field set, so the class check passes and the missing
  // values are what refuses it.
  dhobj *fresh = object(&point_);
  dhobj *nested = object(&point_);
  set_point(nested, &x_, &y_);
  // The values are set first, so the nested mark is the only difference from p_, which converts.
  nested->nested = 1;
  // A live connection handle under a wrong pointer type: the conversion has to recognise that the
  // handle is no object, and must not read it as one.
  dhstmt *not_obj = reinterpret_cast<dhstmt *>(con_);
  dtype plain_blob{DT_BLOB, 0, 0, nullptr};
  // A wrong class gives different codes by column: EC_ZQL_INVALID_DATA_BUF for a CLASS column,
  // EC_ZQL_TYPE_NOT_CONVERTIBLE for a BLOB. A handle that cannot be used at all gives
  // EC_ZQL_INVALID_DATA_BUF for both.
  struct Case {
    const char *what;
    const void *h;
    sdint2 c;
    const dtype &col;
    sdint4 rc;
  } cases[] = {
      {"CLASS into CLASS", p_, RAZA_C_CLASS, point_, EC_ZQL_SUCCESS},
      {"an object of another class", w, RAZA_C_CLASS, point_, EC_ZQL_INVALID_DATA_BUF},
      {"values read from the server", read, RAZA_C_CLASS, point_, EC_ZQL_INVALID_DATA_BUF},
      {"an object nested in another", nested, RAZA_C_CLASS, point_, EC_ZQL_INVALID_DATA_BUF},
      {"not an object", not_obj, RAZA_C_CLASS, point_, EC_ZQL_INVALID_DATA_BUF},
      {"CLASS into its class-typed BLOB", p_, RAZA_C_CLASS, blob_, EC_ZQL_SUCCESS},
      {"into a BLOB of another class", w, RAZA_C_CLASS, blob_, EC_ZQL_TYPE_NOT_CONVERTIBLE},
      {"into a BLOB without a class", p_, RAZA_C_CLASS, plain_blob, EC_ZQL_TYPE_NOT_CONVERTIBLE},
      {"values read, into a BLOB", read, RAZA_C_CLASS, blob_, EC_ZQL_INVALID_DATA_BUF},
      {"an object never set, into a BLOB", fresh, RAZA_C_CLASS, blob_, EC_ZQL_INVALID_DATA_BUF},
      {"a nested object into a BLOB", nested, RAZA_C_CLASS, blob_, EC_ZQL_INVALID_DATA_BUF},
      {"not an object into a BLOB", not_obj, RAZA_C_CLASS, blob_, EC_ZQL_INVALID_DATA_BUF},
  };
  for (const Case &k : cases) {
    bytes out;
    // The source buffer holds the handle, so the address of the handle is passed with the size of
    // a pointer, 8, and not the object itself.
    EXPECT_EQ(to_db(&k.h, 8, k.c, k.col, &out), k.rc) << k.what;
    if (k.rc == EC_ZQL_SUCCESS) {
      EXPECT_EQ(out, k.col.type == DT_BLOB ? image_of(point_, val) : val) << k.what;
    }
  }
  bytes out;
  // From an object both columns answer a short buffer with the warning code, whereas image bytes
  // into the BLOB give EC_ZQL_BUF_NOT_ENOUGH. The second capacity has room for the 8-byte head and
  // the value but not for the description between them.
  EXPECT_EQ(to_db(&p_, 8, RAZA_C_CLASS, point_, &out, val.size() - 1), EC_ZQL_BUF_NOT_ENOUGH_WARN);
  EXPECT_EQ(to_db(&p_, 8, RAZA_C_CLASS, blob_, &out, val.size() + 8), EC_ZQL_BUF_NOT_ENOUGH_WARN);
  // After the application sets the values again the object converts.
  set_point(read, &x_, &y_);
  EXPECT_EQ(to_db(&read, 8, RAZA_C_CLASS, point_, &out), EC_ZQL_SUCCESS);
  EXPECT_EQ(out, val);
}

TEST_F(ObjConv, RecordsArraysAndStaticArrays) {
  dtype i4, rec{}, arr{}, sarr{};
  zql_dtype_scalar(&i4, DT_INT, 4, 0);
  ASSERT_EQ(zql_dtype_make_rec(&rec, "R"), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_add_fld(&rec, &i4), EC_ZQL_SUCCESS);
  // The array is made with 0 and still takes the two elements set below; the static array is made
  // with 2, as many as are set.
  ASSERT_EQ(zql_dtype_make_arr(&arr, "A", 0, &i4), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&sarr, "S", 2, &i4), EC_ZQL_SUCCESS);
  sdint4 v1 = 10, v2 = 20;
  // n is how many values are set and read back. The record has one field, so the second value is
  // left out for it.
  struct Case {
    dtype *t;
    sdint2 c;
    udint4 n;
  } cases[] = {{&rec, RAZA_C_RECORD, 1}, {&arr, RAZA_C_ARRAY, 2}, {&sarr, RAZA_C_SARRAY, 2}};
  for (const Case &k : cases) {
    dhobj *o = object(k.t);
    ASSERT_EQ(zql_set_obj_val_inner(o, 1, RAZA_C_SLONG, &v1, 4), 0);
    if (k.n > 1) {
      ASSERT_EQ(zql_set_obj_val_inner(o, 2, RAZA_C_SLONG, &v2, 4), 0);
    }
    bytes out;
    ASSERT_EQ(to_db(&o, 8, k.c, *k.t, &out), EC_ZQL_SUCCESS) << k.c;
    EXPECT_EQ(out, value_of(o));
    // Of another type: refused.
    EXPECT_EQ(to_db(&p_, 8, k.c, *k.t, &out), EC_ZQL_INVALID_DATA_BUF) << k.c;
    // And back into an object of the type.
    dhobj *back = object(k.t);
    const bytes v = value_of(o);
    slength w = 0, total = 0;
    ASSERT_EQ(to_c(*k.t, v, k.c, &back, 8, &w, &total), EC_ZQL_SUCCESS) << k.c;
    // The lengths are those of the handle in the client's buffer, 8, and not those of the value,
    // which went into the object behind it.
    EXPECT_EQ(w, 8);
    EXPECT_EQ(total, 8);
    EXPECT_EQ(back->state, ZQL_OBJ_READ);
    EXPECT_EQ(field(back, 1), 10);
    if (k.n > 1) {
      EXPECT_EQ(field(back, 2), 20);
    }
  }
  // The descriptors borrow their parts until TearDown.
  for (dtype *t : {&rec, &arr, &sarr}) owned_.push_back(*t);
}

TEST_F(ObjConv, ValuesIntoObjectsAndBinary) {
  const bytes val = value_of(p_);
  dhobj *o = object(&point_);
  slength w = 0, total = 0;
  ASSERT_EQ(to_c(point_, val, RAZA_C_CLASS, &o, 8, &w, &total), EC_ZQL_SUCCESS);
  EXPECT_EQ(o->state, ZQL_OBJ_READ);
  EXPECT_EQ(field(o, 1), 3);
  EXPECT_EQ(field(o, 2), -4);
  // The same from the class image in a class-typed BLOB.
  dhobj *ob = object(&point_);
  ASSERT_EQ(to_c(blob_, image_of(point_, val), RAZA_C_CLASS, &ob, 8, &w, &total), EC_ZQL_SUCCESS);
  EXPECT_EQ(field(ob, 2), -4);
  EXPECT_EQ(total, 8);
  // Refusals leave a read object cleared.
  dhobj *wrong = object(&wide_);
  // One byte short, so the value ends inside the second INT, after the first has been complete.
  bytes cut(val.begin(), val.end() - 1);
  dhstmt *not_obj = reinterpret_cast<dhstmt *>(con_);
  EXPECT_EQ(to_c(point_, val, RAZA_C_CLASS, &wrong, 8, &w, &total), EC_ZQL_INVALID_DATA_BUF);
  EXPECT_EQ(to_c(point_, val, RAZA_C_CLASS, &not_obj, 8, &w, &total), EC_ZQL_INVALID_DATA_BUF);
  // The value without its image head is refused for a class-typed BLOB, though the same bytes are
  // accepted for a CLASS column.
  EXPECT_EQ(to_c(blob_, val, RAZA_C_CLASS, &ob, 8, &w, &total), EC_ZQL_INVALID_DATA_BUF);
  EXPECT_EQ(to_c(blob_, image_of(wide_, val), RAZA_C_CLASS, &ob, 8, &w, &total),
            EC_ZQL_INVALID_DATA_BUF);
  // o still holds 3 and -4 from the first conversion. The handle and class are right here, so the
  // code must be an error other than the one for a bad handle, and the old values must not stay
  // readable.
  const sdint4 rc = to_c(point_, cut, RAZA_C_CLASS, &o, 8, &w, &total);
  EXPECT_LT(rc, 0);
  EXPECT_NE(rc, EC_ZQL_INVALID_DATA_BUF);
  EXPECT_NE(o->state, ZQL_OBJ_READ);
  sdint4 v = 0;
  sdint8 len = 0;
  EXPECT_NE(zql_get_obj_val_inner(o, 1, RAZA_C_SLONG, &v, 4, &len), 0);
  // A CLASS value into C BINARY: its class image.
  const bytes img = image_of(point_, val);
  // Four bytes more than needed, so the reported length must be that of the image and not of the
  // buffer.
  bytes buf(img.size() + 4, 0xEE);
  ASSERT_EQ(to_c(point_, val, RAZA_C_BINARY, buf.data(), (slength)buf.size(), &w, &total),
            EC_ZQL_SUCCESS);
  EXPECT_EQ(w, (slength)img.size());
  EXPECT_EQ(bytes(buf.begin(), buf.begin() + w), img);
  EXPECT_EQ(to_c(point_, val, RAZA_C_BINARY, buf.data(), (slength)img.size() - 1, &w, &total),
            EC_ZQL_BUF_NOT_ENOUGH);
  // With no buffer at all the call reports truncation and the full length, which lets a caller ask
  // for the size first. A buffer that is merely too short gives EC_ZQL_BUF_NOT_ENOUGH instead.
  EXPECT_EQ(to_c(point_, val, RAZA_C_BINARY, nullptr, 0, &w, &total), EC_ZQL_STR_TRUNC);
  EXPECT_EQ(total, (slength)img.size());
}

// ---- bfiles ----

class BfileConv : public ::testing::Test {
 protected:
  void SetUp() override {
    con_ = h_.con();
    ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_BFILE, con_, (dhandle *)&b_), 0);
    zql_init_zone_info(&z_, nullptr);
  }
  void TearDown() override {
    // The bfile handle was allocated on the connection, so it is freed before the fixture's
    // handles go.
    zql_free_handle(DSQL_HANDLE_BFILE, b_);
    h_.free_all();
  }
  testsupport::Handles h_;
  dhcon *con_ = nullptr;
  dhbfile *b_ = nullptr;
  zone_info z_{};
  // A BFILE column is a VARCHAR told apart by its scale alone.
  const dtype col_{DT_VARCHAR, DT_BFILE_LEN, DT_BFILE_SCALE, nullptr};
};

TEST_F(BfileConv, TextIntoABfileColumn) {
  // One character over the longest directory accepted. The table uses it whole, 129 and refused,
  // and with the first character cut off, 128 and stored.
  const std::string long_dir(129, 'd');
  struct Case {
    std::string text;
    sdint4 rc;
    std::string stored;
  } cases[] = {
      {"/data:report.txt", EC_ZQL_SUCCESS, "/data:report.txt"},
      {"/data:report.txt   ", EC_ZQL_SUCCESS, "/data:report.txt"},
      {":report.txt", EC_ZQL_EMPTY_STR_CAST, ""},
      {"/data:", EC_ZQL_EMPTY_STR_CAST, ""},
      {"/a:b:c", EC_ZQL_INVALID_CONVERT_STR, ""},
      {"no colon", EC_ZQL_INVALID_CONVERT_STR, ""},
      {long_dir + ":f", EC_ZQL_INVALID_CONVERT_STR, ""},
      {long_dir.substr(1) + ":f", EC_ZQL_SUCCESS, long_dir.substr(1) + ":f"},
      {std::string(600, 'x'), EC_ZQL_INVALID_CONVERT_STR, ""},
  };
  for (const Case &k : cases) {
    char dst[DT_BFILE_LEN];
    // Starts at -1, so the 0 expected after a refusal must have been written by the conversion.
    slength w = -1;
    EXPECT_EQ(zql_ctype2dtype(k.text.data(), (slength)k.text.size(), RAZA_C_NCHAR, dst, sizeof dst,
                              &col_, &z_, &w, nullptr, nullptr),
              k.rc)
        << k.text;
    if (k.rc == EC_ZQL_SUCCESS) {
      EXPECT_EQ(std::string(dst, (size_t)w), k.stored) << k.text;
    }
    if (k.rc != EC_ZQL_SUCCESS) {
      EXPECT_EQ(w, 0) << k.text;
    }
  }
}

TEST_F(BfileConv, HandlesIntoABfileColumn) {
  // The stored form is directory, file and the id right-aligned in 10 characters: 7 becomes nine
  // blanks and a 7. The id is kept unsigned but written as signed, so (udint4)-5 is stored as
  // eight blanks and -5. The smallest id that fits is -999999999, with exactly 10 characters.
  struct Case {
    const char *dir, *file;
    udint4 id;
    sdint4 rc;
    const char *stored;
  } cases[] = {
      {"D", "F", 7, EC_ZQL_SUCCESS, "D:F:         7"},
      {"D", "F", 0, EC_ZQL_SUCCESS, "D:F:         0"},
      {"dir", "a.txt", 2147483647u, EC_ZQL_SUCCESS, "dir:a.txt:2147483647"},
      {"D", "F", (udint4)-5, EC_ZQL_SUCCESS, "D:F:        -5"},
      {"D", "F", (udint4)-999999999, EC_ZQL_SUCCESS, "D:F:-999999999"},
      // Eleven characters would be cut and read back as another id.
      {"D", "F", (udint4)-1000000000, EC_ZQL_DATA_OUT_OF_RANGE, ""},
      {"", "F", 7, EC_ZQL_EMPTY_STR_CAST, ""},
      {"D", "", 7, EC_ZQL_EMPTY_STR_CAST, ""},
  };
  for (const Case &k : cases) {
    strcpy(b_->name.dir, k.dir);
    strcpy(b_->name.file, k.file);
    b_->name.open_id = k.id;
    // The default C type must act as BFILE for this column, with the same bytes and the same
    // refusals.
    for (sdint2 c : {RAZA_C_BFILE, RAZA_C_DEFAULT}) {
      char dst[DT_BFILE_LEN];
      slength w = -1;
      EXPECT_EQ(zql_ctype2dtype(&b_, 8, c, dst, sizeof dst, &col_, &z_, &w, nullptr, nullptr), k.rc)
          << k.dir << ":" << k.file << ":" << (sdint4)k.id;
      EXPECT_EQ(std::string(dst, k.rc == EC_ZQL_SUCCESS ? (size_t)w : 0), k.stored);
    }
  }
  void *not_bfile = con_;
  char dst[DT_BFILE_LEN];
  slength w = 0;
  EXPECT_EQ(zql_ctype2dtype(&not_bfile, 8, RAZA_C_BFILE, dst, sizeof dst, &col_, &z_, &w, nullptr,
                            nullptr),
            EC_ZQL_INVALID_DATA_BUF);
}

TEST_F(BfileConv, StoredValuesIntoHandles) {
  // The id is read only when exactly 10 characters follow the second colon. Without an id part, or
  // with one of another length, the conversion still succeeds and the id is 0.
  struct Case {
    std::string stored;
    const char *dir, *file;
    udint4 id;
  } cases[] = {
      {"D:F:         7", "D", "F", 7},
      {"D:F", "D", "F", 0},
      {"/data:report.txt:1234567890", "/data", "report.txt", 1234567890u},
      {"D:F:7", "D", "F", 0},  // not 10 characters
  };
  z_.src_port = 1;
  for (const Case &k : cases) {
    udint4 used = 0;
    slength w = 0, total = 0;
    // Reset for each row, so the 1 expected below must have been taken from src_port by this
    // conversion.
    b_->server = -1;
    ASSERT_EQ(zql_dtype2ctype(&col_, k.stored.data(), (udint4)k.stored.size(), RAZA_C_BFILE, &b_, 8,
                              &z_, 0, &used, &w, &total),
              EC_ZQL_SUCCESS)
        << k.stored;
    EXPECT_STREQ(b_->name.dir, k.dir);
    EXPECT_STREQ(b_->name.file, k.file);
    EXPECT_EQ(b_->name.open_id, k.id) << k.stored;
    EXPECT_EQ(b_->server, 1);
    EXPECT_EQ(used, k.stored.size());
    EXPECT_EQ(w, 8);
    EXPECT_EQ(total, 8);
  }
  // A handle's value goes back as it came.
  const std::string v = "dir:file.bin:        42";
  udint4 used = 0;
  slength w = 0, total = 0;
  ASSERT_EQ(zql_dtype2ctype(&col_, v.data(), (udint4)v.size(), RAZA_C_DEFAULT, &b_, 8, &z_, 0,
                            &used, &w, &total),
            EC_ZQL_SUCCESS);
  char dst[DT_BFILE_LEN];
  ASSERT_EQ(
      zql_ctype2dtype(&b_, 8, RAZA_C_BFILE, dst, sizeof dst, &col_, &z_, &w, nullptr, nullptr),
      EC_ZQL_SUCCESS);
  EXPECT_EQ(std::string(dst, (size_t)w), v);
  void *not_bfile = con_;
  EXPECT_EQ(zql_dtype2ctype(&col_, v.data(), (udint4)v.size(), RAZA_C_BFILE, &not_bfile, 8, &z_, 0,
                            &used, &w, &total),
            EC_ZQL_INVALID_DATA_BUF);
}

TEST_F(BfileConv, RowsIntoHandles) {
  dhbfile *b2 = nullptr;
  ASSERT_EQ(zql_alloc_handle(DSQL_HANDLE_BFILE, con_, (dhandle *)&b2), 0);
  convtest::BatchCol bc(DT_VARCHAR, 3);
  const std::string v0 = "D0:F0:         1", v2 = "D2:F2";
  // The two strings differ in their second member, 2 and 0. It is counted in the bytes used: row 0
  // has 16 characters and reports 18.
  colstr c0{(udint4)v0.size(), 2, (udbyte *)v0.data()},
      c2{(udint4)v2.size(), 0, (udbyte *)v2.data()};
  bc.put(0, 1, &c0);
  bc.put(1, 0, &c0);  // NULL
  bc.put(2, 1, &c2);
  // The NULL row has no handle, so the conversion must set its indicator without looking at the
  // element.
  void *handles[3] = {b_, nullptr, b2};
  // The 9s are neither a handle's length nor the NULL mark, so a result that was not written is
  // noticed.
  slength ind[3] = {9, 9, 9}, oct[3] = {9, 9, 9};
  sdint4 used[3] = {0, 0, 0};
  slength wl[3] = {0, 0, 0};
  col_bind_buf bind{handles, 8, ind, oct, nullptr};
  udbyte flags[3] = {0, 0, 0};
  row_err_info err{};
  err.fail_flags = flags;
  err.flag_cap = 3;
  ASSERT_EQ(zql_dtype2ctype_ex(&col_, bc.col(), 0, 3, RAZA_C_BFILE, &z_, used, wl, &bind, &err),
            EC_ZQL_SUCCESS);
  EXPECT_STREQ(b_->name.dir, "D0");
  EXPECT_EQ(b_->name.open_id, 1u);
  EXPECT_STREQ(b2->name.file, "F2");
  EXPECT_EQ(ind[1], DSQL_NULL_DATA);
  EXPECT_EQ(oct[0], 8);
  EXPECT_EQ(used[0], (sdint4)v0.size() + 2);
  EXPECT_EQ(wl[2], 8);
  EXPECT_EQ(err.n_err, 0u);
  // Without a data base: the lengths and 70004 for each row.
  col_bind_buf lens_only{nullptr, 8, ind, oct, nullptr};
  // Clears the counts of the first call and drops the flag array, so n_warn counts this call
  // alone.
  err = row_err_info{};
  ASSERT_EQ(
      zql_dtype2ctype_ex(&col_, bc.col(), 2, 1, RAZA_C_BFILE, &z_, used, wl, &lens_only, &err),
      EC_ZQL_SUCCESS);
  EXPECT_EQ(oct[0], 8);
  EXPECT_EQ(wl[0], 0);
  EXPECT_EQ(err.n_warn, 1u);
  // Elements that cannot hold a pointer: the whole call.
  col_bind_buf small{handles, 4, ind, oct, nullptr};
  EXPECT_EQ(zql_dtype2ctype_ex(&col_, bc.col(), 0, 3, RAZA_C_BFILE, &z_, used, wl, &small, &err),
            EC_ZQL_BUF_NOT_ENOUGH);
  // TearDown frees only b_, so the second handle is released here, while the connection still
  // exists.
  zql_free_handle(DSQL_HANDLE_BFILE, b2);
}

}  // namespace
