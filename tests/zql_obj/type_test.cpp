// Client type descriptors: request and reply forms, compact descriptions,
// class images, adaptation, equality, copies and field lookup.
#include <gtest/gtest.h>

#include "base/kx_cp_id.h"
#include "knl/di_mem.h"
#include "tests/zql_obj/obj_fixture.h"

using namespace objtest;
using testsupport::hex;

namespace {

std::vector<udbyte> pack(const dtype *t, sdint4 level = 2) {
  sdint4 n = zql_type_pack_buf(t, level, nullptr, 0);
  EXPECT_GT(n, 0);
  std::vector<udbyte> b((size_t)n);
  EXPECT_EQ(zql_type_pack_buf(t, level, b.data(), (udint4)n), n);
  return b;
}

sdint4 unpack(const std::vector<udbyte> &b, Type &out, udint4 *off_out = nullptr) {
  udint4 off = 0;
  sdint4 rc = zql_type_unpack(b.data(), (udint4)b.size(), &off, &out.t);
  if (off_out) *off_out = off;
  return rc;
}

// The reply form of a class with the given field descriptions.
Bytes cls_reply(const std::string &name, sdint4 kind, udint2 n_fld) {
  Bytes b;
  b.u32(DT_CLASS).name(name).u32(77).zeros(4).u32((udint4)kind).u32(0x1234);
  if (kind != ZQL_CLS_KIND_COLL) b.u16(n_fld);
  return b;
}

TEST(TypePack, SizesAndBytesOfEachKind) {
  dtype i = int_t();
  EXPECT_EQ(hex(pack(&i)), "070000000400000000000000");
  // A class-typed BLOB goes as a scalar with scale 5.
  Type c;
  fields(c, true, {int_t()}, "CLS");
  Type blob;
  blob.t = dtype{DT_BLOB, 100, DT_BLOB_OBJ_SCALE, nullptr};
  EXPECT_EQ(hex(pack(blob.get())), "0c0000006400000005000000");
  // Class: code, name, kind, reference; its fields are not written.
  zql_dtype_cls(c.get())->cls_ref = 9;
  EXPECT_EQ(pack(c.get()).size(), 14u + 3);
  EXPECT_EQ(hex(pack(c.get())), hex(Bytes().u32(119).name("CLS").u32(0).u32(9).b));
  // A collection adds its three words.
  Type coll;
  dtype e = int_t();
  ASSERT_EQ(zql_dtype_make_coll(&coll.t, "NT", ZQL_COLL_NESTED_TABLE, nullptr, &e), EC_ZQL_SUCCESS);
  zql_dtype_coll(coll.get())->word1 = 1;
  zql_dtype_coll(coll.get())->word2 = 2;
  zql_dtype_coll(coll.get())->word3 = 3;
  EXPECT_EQ(pack(coll.get()).size(), 24u + 2);
  EXPECT_EQ(hex(pack(coll.get())),
            hex(Bytes().u32(119).name("NT").u32(4).u32((udint4)-1).u32(1).u32(2).u16(3).b));
  // Arrays: 18 + name, then the element.
  Type arr, sarr;
  ASSERT_EQ(zql_dtype_make_arr(&arr.t, "A", 0, &i), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&sarr.t, "SA", 5, &i), EC_ZQL_SUCCESS);
  EXPECT_EQ(hex(pack(arr.get())), hex(Bytes().u32(117).name("A").zeros(12).raw(pack(&i)).b));
  EXPECT_EQ(hex(pack(sarr.get())),
            hex(Bytes().u32(122).name("SA").zeros(8).u32(5).raw(pack(&i)).b));
  // Record: 16 + name, then every field; an empty one is its head alone.
  Type rec, empty;
  fields(rec, false, {i, scalar(DT_VARCHAR, 10)}, "REC");
  fields(empty, false, {}, "E");
  EXPECT_EQ(pack(rec.get()).size(), 16u + 3 + 24);
  EXPECT_EQ(hex(pack(empty.get())), hex(Bytes().u32(121).name("E").zeros(8).u16(0).b));
}

TEST(TypePack, FloatGoesAsDecTwentyBelowProtocolTwo) {
  dtype f = scalar(DT_DEC, 38, 129), d = scalar(DT_DEC, 10, 2);
  EXPECT_EQ(hex(pack(&f, 1)), "090000001400000000000000");
  EXPECT_EQ(hex(pack(&f, 2)), "090000002600000081000000");
  EXPECT_EQ(hex(pack(&d, 1)), "090000000a00000002000000");
}

TEST(TypePack, ShortBufferIsNeverWrittenPast) {
  Type rec;
  fields(rec, false, {int_t(), int_t()}, "REC");
  sdint4 n = zql_type_pack_buf(rec.get(), 2, nullptr, 0);
  std::vector<udbyte> b((size_t)n - 1, 0xEE);
  EXPECT_EQ(zql_type_pack_buf(rec.get(), 2, b.data(), (udint4)b.size()), n);
  EXPECT_EQ(b.back(), 0xEE);  // the field that did not fit stays unwritten
}

TEST(TypeUnpack, EveryLayoutRoundsThroughTheReplyForm) {
  dtype i = int_t();
  Bytes ib;
  ib.u32(7).u32(4).u32(0);
  // Array: 20 bytes skipped after the name; static array: 16 and a count.
  Bytes a;
  a.u32(117).name("ARR").zeros(20).raw(ib.b);
  Type ta;
  udint4 off;
  ASSERT_EQ(unpack(a.b, ta, &off), EC_ZQL_SUCCESS);
  EXPECT_EQ(off, a.b.size());
  EXPECT_STREQ(zql_dtype_arr(ta.get())->name, "ARR");
  EXPECT_TRUE(zql_type_is_same(&zql_dtype_arr(ta.get())->elem, &i));
  Bytes s;
  s.u32(122).name("S").zeros(16).u32(3).raw(ib.b);
  Type ts;
  ASSERT_EQ(unpack(s.b, ts), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_dtype_arr(ts.get())->count, 3);
  // Record of an INT and a nested record of a VARCHAR.
  Bytes r;
  r.u32(121).name("OUTER").zeros(16).u16(2).raw(ib.b);
  r.u32(121).name("INNER").zeros(16).u16(1).u32(2).u32(30).u32(0);
  Type tr;
  ASSERT_EQ(unpack(r.b, tr, &off), EC_ZQL_SUCCESS);
  EXPECT_EQ(off, r.b.size());
  EXPECT_EQ(zql_dtype_rec(tr.get())->flds.count, 2u);
  const dtype *inner = zql_get_obj_nth_fld_type(tr.get(), 1);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->type, DT_RECORD);
  EXPECT_EQ(zql_get_obj_nth_fld_type(inner, 0)->len, 30);
  // Class: schema id, 4 skipped, kind, reference, fields.
  Bytes c = cls_reply("C", 0, 1);
  c.raw(ib.b);
  Type tc;
  ASSERT_EQ(unpack(c.b, tc), EC_ZQL_SUCCESS);
  const cls_desc *cd = zql_dtype_cls(tc.get());
  EXPECT_EQ(cd->schema_id, 77);
  EXPECT_EQ(cd->cls_ref, 0x1234);
  EXPECT_EQ(cd->n_fld, 1u);
  EXPECT_STREQ(cd->schema, "");
  // Index table: three words, kind 3, parameter, the key and the element.
  Bytes it = cls_reply("IT", 4, 0);
  it.u32(11).u32(12).u16(13).u16(3).u32(99).u32(2).u32(20).u32(0).raw(ib.b);
  Type tit;
  ASSERT_EQ(unpack(it.b, tit, &off), EC_ZQL_SUCCESS);
  EXPECT_EQ(off, it.b.size());
  const coll_info *ci = zql_dtype_coll(tit.get());
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->word1, 11);
  EXPECT_EQ(ci->word3, 13);
  EXPECT_EQ(ci->param, 99);
  EXPECT_EQ(ci->key.type, DT_VARCHAR);
  EXPECT_EQ(ci->elem.type, DT_INT);
  // A nested table carries no key.
  Bytes nt = cls_reply("NT", 4, 0);
  nt.u32(0).u32(0).u16(0).u16(1).u32(0).raw(ib.b);
  Type tnt;
  ASSERT_EQ(unpack(nt.b, tnt, &off), EC_ZQL_SUCCESS);
  EXPECT_EQ(off, nt.b.size());
}

TEST(TypeUnpack, UnsupportedCodesAtAnyDepthKeepWhatWasRead) {
  struct Case {
    const char *what;
    udint4 code;
    sdint4 rc;
  } cases[] = {{"BOOLEAN", DT_BOOLEAN, EC_ZQL_INVALID_BOOLEAN_TYPE},
               {"an unknown code", 99, EC_ZQL_UNKNOWN_DATA_TYPE},
               {"a cursor-sized gap", 4, EC_ZQL_UNKNOWN_DATA_TYPE}};
  for (const auto &c : cases) {
    Bytes top;
    top.u32(c.code).u32(1).u32(0);
    Type t1;
    EXPECT_EQ(unpack(top.b, t1), c.rc) << c.what;
    // Third field of a record inside an array: the parts read so far stay
    // attached and are released by the fixture (leak-checked).
    Bytes deep;
    deep.u32(117).name("A").zeros(20);
    deep.u32(121).name("R").zeros(16).u16(3).u32(7).u32(4).u32(0).u32(7).u32(4).u32(0);
    deep.u32(c.code).u32(1).u32(0);
    Type t2;
    udint4 off = 0;
    EXPECT_EQ(zql_type_unpack(deep.b.data(), (udint4)deep.b.size(), &off, &t2.t), c.rc) << c.what;
    EXPECT_EQ(off, 0u) << "the offset moves only on success";
    ASSERT_NE(t2->comp, nullptr);
    const dtype *r = &zql_dtype_arr(t2.get())->elem;
    EXPECT_EQ(zql_dtype_rec(r)->flds.count, 3u) << c.what;
  }
}

TEST(TypeUnpack, CutDescriptionsLongNamesAndDeepNestingAreRefused) {
  Bytes full = cls_reply("IT", 4, 0);
  full.u32(0).u32(0).u16(0).u16(3).u32(0).u32(2).u32(20).u32(0);
  full.u32(121).name("R").zeros(16).u16(2).u32(7).u32(4).u32(0).u32(117).name("A").zeros(20);
  full.u32(12).u32(0).u32(0);
  Type whole;
  ASSERT_EQ(unpack(full.b, whole), EC_ZQL_SUCCESS);
  // Every cut: a code, and reading stays inside the bytes given (the copy
  // is exactly as long as the cut, so AddressSanitizer sees any over-read).
  for (size_t n = 0; n < full.b.size(); ++n) {
    std::vector<udbyte> cut(full.b.begin(), full.b.begin() + (long)n);
    Type t;
    EXPECT_EQ(unpack(cut, t), EC_ZQL_INVALID_COMM_MSG) << n;
  }
  // Names: 131 bytes fit an array's buffer, 132 do not; 129 fit a record's.
  struct Name {
    udint4 code;
    size_t len;
    bool ok;
  } names[] = {{117, 131, true},  {117, 132, false}, {121, 129, true},
               {121, 130, false}, {119, 131, true},  {119, 132, false}};
  for (const auto &nm : names) {
    Bytes b;
    b.u32(nm.code).name(std::string(nm.len, 'N'));
    if (nm.code == 117) b.zeros(20).u32(7).u32(4).u32(0);
    if (nm.code == 121) b.zeros(16).u16(0);
    if (nm.code == 119) b.u32(0).zeros(4).u32(0).u32(0).u16(0);
    Type t;
    EXPECT_EQ(unpack(b.b, t), nm.ok ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG)
        << nm.code << " " << nm.len;
  }
  // Arrays of arrays: the bound is accepted, one more level is not.
  for (int depth : {ZQL_TYPE_MAX_DEPTH, ZQL_TYPE_MAX_DEPTH + 1}) {
    Bytes b;
    for (int k = 0; k < depth; ++k) b.u32(117).name("").zeros(20);
    b.u32(7).u32(4).u32(0);
    Type t;
    EXPECT_EQ(unpack(b.b, t),
              depth <= ZQL_TYPE_MAX_DEPTH ? EC_ZQL_SUCCESS : EC_ZQL_INVALID_COMM_MSG)
        << depth;
  }
}

TEST(CompactDescription, LayoutsAndLengths) {
  Type empty, nested, cls, it, nt, sarr;
  fields(empty, false, {});
  EXPECT_EQ(hex(compact(empty.get())), "79000000");
  // A record of an INT and a record of a CHAR counted in characters.
  Type inner;
  dtype ch = scalar(DT_CHAR, 40, 8);
  fields(inner, false, {ch});
  fields(nested, false, {int_t(), inner.t});
  EXPECT_EQ(hex(compact(nested.get())),
            "7900"
            "0200"
            "0700"
            "0400"
            "0000"
            "7900"
            "0100"
            "0000"
            "2800"
            "0800");
  fields(cls, true, {int_t()});
  EXPECT_EQ(hex(compact(cls.get())),
            "7700"
            "00"
            "0100"
            "070004000000");
  dtype key = scalar(DT_VARCHAR, 20), e = int_t();
  ASSERT_EQ(zql_dtype_make_coll(&it.t, "IT", ZQL_COLL_INDEX_TABLE, &key, &e), EC_ZQL_SUCCESS);
  zql_dtype_coll(it.get())->param = 5;
  EXPECT_EQ(hex(compact(it.get())),
            "7700"
            "01"
            "0300"
            "05000000"
            "020014000000"
            "070004000000");
  ASSERT_EQ(zql_dtype_make_coll(&nt.t, "NT", ZQL_COLL_NESTED_TABLE, &key, &e), EC_ZQL_SUCCESS);
  EXPECT_EQ(compact(nt.get()).size(), 9u + 6);  // no key
  ASSERT_EQ(zql_dtype_make_arr(&sarr.t, "S", 3, &e), EC_ZQL_SUCCESS);
  EXPECT_EQ(hex(compact(sarr.get())),
            "7a00"
            "03000000"
            "070004000000");
  dtype blob = scalar(DT_BLOB, 99, 3);
  EXPECT_EQ(hex(compact(&blob)), "0c0000000000");
  for (const Type *t : {&empty, &nested, &cls, &it, &nt, &sarr})
    EXPECT_EQ(zql_calc_type_desc_len(t->get()), compact(t->get()).size());
}

TEST(ClassImage, CheckAnswersByHeadAndDescription) {
  Type c, other;
  fields(c, true, {int_t(), scalar(DT_VARCHAR, 10)});
  fields(other, true, {int_t(), scalar(DT_VARCHAR, 11)});
  auto image = [](const dtype *t, size_t value_bytes) {
    std::vector<udbyte> d = compact(t);
    Bytes b;
    b.u32(ZQL_CLS_IMAGE_MAGIC).u32((udint4)d.size()).raw(d).zeros(value_bytes);
    return b.b;
  };
  struct Case {
    const char *what;
    std::vector<udbyte> data;
    sdint4 want;
  } cases[] = {
      {"an image of this type", image(c.get(), 1), 1},
      {"exactly L + 8 bytes", image(c.get(), 0), 0},
      {"another type's description", image(other.get(), 4), 2},
      {"another magic",
       [&] {
         auto d = image(c.get(), 4);
         d[0] ^= 1;
         return d;
       }(),
       0},
      {"a short head", {0xFF, 0xE4}, 0},
  };
  for (const auto &k : cases) {
    udbyte *desc = nullptr;
    udint4 len = 0;
    EXPECT_EQ(zql_is_valid_cls_data(k.data.data(), k.data.size(), c.get(), &desc, &len), k.want)
        << k.what;
    EXPECT_EQ(len, zql_calc_type_desc_len(c.get()));
    if (k.want == 1)
      EXPECT_EQ(desc, k.data.data() + 8) << k.what;
    else
      di_free(nullptr, desc);
  }
}

TEST(Adaptation, WalksTheDescriptionByTheTargetsRules) {
  // VARCHAR(10) of another image: 40 in UTF-8, 20 elsewhere, 32767 for long.
  auto vc_desc = [](udint2 len, udint2 scale, udint2 code = DT_VARCHAR) {
    return Bytes().u16(code).u16(len).u16(scale).b;
  };
  dtype vc = scalar(DT_VARCHAR, 10), vc_long = scalar(DT_VARCHAR, 9000);
  EXPECT_TRUE(zql_can_adjust_obj_data(vc_desc(40, 0).data(), 6, &vc, PG_UTF8));
  EXPECT_FALSE(zql_can_adjust_obj_data(vc_desc(20, 0).data(), 6, &vc, PG_UTF8));
  EXPECT_TRUE(zql_can_adjust_obj_data(vc_desc(20, 0, DT_CHAR).data(), 6, &vc, PG_GBK));
  EXPECT_TRUE(zql_can_adjust_obj_data(vc_desc(32767, 0).data(), 6, &vc_long, PG_UTF8));
  EXPECT_TRUE(zql_can_adjust_obj_data(vc_desc((udint2)18000, 0).data(), 6, &vc_long, PG_GBK));
  // Counted in characters: the source kind and the length as described.
  dtype by7 = scalar(DT_VARCHAR, 10, 7), by8 = scalar(DT_VARCHAR, 10, 8);
  EXPECT_TRUE(zql_can_adjust_obj_data(vc_desc(10, 0).data(), 6, &by7, PG_UTF8));
  EXPECT_FALSE(zql_can_adjust_obj_data(vc_desc(10, 0, DT_CHAR).data(), 6, &by7, PG_UTF8));
  EXPECT_TRUE(zql_can_adjust_obj_data(vc_desc(10, 0, DT_CHAR).data(), 6, &by8, PG_UTF8));
  // A record whose first field is a record: the cursor moves past the
  // nested description and the INT after it meets its own.
  Type inner, outer;
  fields(inner, false, {int_t(), scalar(DT_BIGINT, 8)});
  fields(outer, false, {inner.t, int_t()});
  std::vector<udbyte> d = compact(outer.get());
  EXPECT_TRUE(zql_can_adjust_obj_data(d.data(), (udint4)d.size(), outer.get(), PG_UTF8));
  d[d.size() - 6] = DT_BIGINT;  // the last field's code
  EXPECT_FALSE(zql_can_adjust_obj_data(d.data(), (udint4)d.size(), outer.get(), PG_UTF8));
  // A cut description answers false, never reading past it.
  std::vector<udbyte> whole = compact(outer.get());
  for (size_t n = 0; n < whole.size(); ++n) {
    std::vector<udbyte> cut(whole.begin(), whole.begin() + (long)n);
    EXPECT_FALSE(zql_can_adjust_obj_data(cut.data(), (udint4)n, outer.get(), PG_UTF8)) << n;
  }
  // BLOB: code, length and scale equal.
  dtype blob = scalar(DT_BLOB, 0, 0);
  EXPECT_TRUE(zql_can_adjust_obj_data(Bytes().u16(12).u16(0).u16(0).b.data(), 6, &blob, PG_UTF8));
}

TEST(TypeEquality, NamesLengthsAndScalesDoNotCount) {
  Type c1, c2, c3, a_int, a_vc, s3, s4, blob_cls;
  fields(c1, true, {int_t(), scalar(DT_VARCHAR, 10)}, "ONE");
  fields(c2, true, {int_t(), scalar(DT_VARCHAR, 99)}, "TWO");
  fields(c3, true, {int_t(), int_t()}, "ONE");
  dtype i = int_t(), v = scalar(DT_VARCHAR, 5);
  ASSERT_EQ(zql_dtype_make_arr(&a_int.t, "A", 0, &i), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&a_vc.t, "A", 0, &v), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&s3.t, "S", 3, &i), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_arr(&s4.t, "S", 4, &i), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_copy_dtype_with_new_desc(&blob_cls.t, c1.get()), EC_ZQL_SUCCESS);
  blob_cls->type = DT_BLOB;
  blob_cls->scale = DT_BLOB_OBJ_SCALE;
  dtype b1 = scalar(DT_BLOB, 0, 0), b2 = scalar(DT_BLOB, 0, DT_BLOB_OBJ_SCALE);
  EXPECT_TRUE(zql_type_is_same(c1.get(), c2.get()));
  EXPECT_FALSE(zql_type_is_same(c1.get(), c3.get()));
  EXPECT_TRUE(zql_type_is_same(blob_cls.get(), c1.get()));
  EXPECT_TRUE(zql_type_is_same(c2.get(), blob_cls.get()));
  EXPECT_FALSE(zql_type_is_same(a_int.get(), a_vc.get()));
  EXPECT_FALSE(zql_type_is_same(s3.get(), s4.get()));
  EXPECT_TRUE(zql_type_is_same(&b1, &b2));
  EXPECT_FALSE(zql_field_is_same(&zql_dtype_cls(c1.get())->flds, nullptr));
  EXPECT_TRUE(zql_field_is_same(nullptr, nullptr));
}

TEST(TypeCopy, DeepCopiesOwnTheirPartsAndScalarsAreRefused) {
  Type src, dst;
  Type inner;
  fields(inner, false, {int_t()});
  fields(src, true, {inner.t, scalar(DT_VARCHAR, 10)}, "SRC");
  zql_dtype_cls(src.get())->schema_id = 5;
  strcpy(zql_dtype_cls(src.get())->schema, "S");
  ASSERT_EQ(zql_copy_dtype_with_new_desc(&dst.t, src.get()), EC_ZQL_SUCCESS);
  EXPECT_NE(dst->comp, src->comp);
  EXPECT_TRUE(zql_type_is_same(dst.get(), src.get()));
  EXPECT_EQ(zql_dtype_cls(dst.get())->schema_id, 5);
  EXPECT_STREQ(zql_dtype_cls(dst.get())->schema, "");  // fetched again when asked
  EXPECT_STREQ(zql_dtype_cls(dst.get())->name, "SRC");
  // The nested record is a copy as well: releasing the source leaves it.
  const dtype *copied_inner = zql_get_obj_nth_fld_type(dst.get(), 0);
  EXPECT_NE(copied_inner->comp, inner->comp);
  zql_free_type_desc(&src.t);
  EXPECT_EQ(src->comp, nullptr);
  EXPECT_EQ(zql_get_obj_nth_fld_type(copied_inner, 0)->type, DT_INT);
  dtype i = int_t();
  void *out = (void *)1;
  EXPECT_EQ(zql_clone_obj_desc(&i, nullptr, &out), ZQL_RC_INVALID_DATA_TYPE);
  EXPECT_EQ(out, nullptr);
  dtype plain;
  EXPECT_EQ(zql_copy_dtype_with_new_desc(&plain, &i), EC_ZQL_SUCCESS);
  EXPECT_EQ(plain.comp, nullptr);
}

TEST(FieldLookup, ByKindAndIndexTableKeyTypes) {
  Type r, a;
  fields(r, false, {int_t(), scalar(DT_VARCHAR, 3)});
  dtype i = int_t();
  ASSERT_EQ(zql_dtype_make_arr(&a.t, "A", 0, &i), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_get_obj_nth_fld_type(r.get(), 1)->type, DT_VARCHAR);
  EXPECT_EQ(zql_get_obj_nth_fld_type(r.get(), 2), nullptr);  // the declared count
  EXPECT_EQ(zql_get_obj_nth_fld_type(a.get(), 1000)->type, DT_INT);
  EXPECT_EQ(zql_get_obj_nth_fld_type(&i, 0), &i);
  EXPECT_EQ(zql_get_obj_nth_fld_type(&i, 1), nullptr);
  // A declared count above the fields present does not reach past them.
  zql_dtype_rec(r.get())->n_fld = 5;
  EXPECT_EQ(zql_get_obj_nth_fld_type(r.get(), 3), nullptr);
  // The character length as the server describes it: none for the BFILE
  // form.
  dtype bf = scalar(DT_VARCHAR, DT_BFILE_LEN, DT_BFILE_SCALE), vc = scalar(DT_VARCHAR, 512, 0);
  EXPECT_EQ(zql_dtype_char_len(&bf), 0);
  EXPECT_EQ(zql_dtype_char_len(&vc), 512);
  for (sdint4 c = 0; c <= 12; ++c)
    EXPECT_EQ(zql_indtab_valid_key_type(c) != 0, c <= 4 || (c >= 8 && c <= 11)) << c;
}

}  // namespace
