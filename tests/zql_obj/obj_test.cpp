// Object descriptors and objects through the exported calls: states,
// fields, index-table nodes, attributes, child descriptors and release.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/session.h"
#include "tests/zql_obj/obj_fixture.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/obj/zql_obj_byte.h"

using namespace objtest;

namespace {

// The lookup uses the area's own record count, so the record added last is the one read. An area
// with no such record gives 0, which makes a comparison with an expected code fail instead of
// dereferencing null.
sdint4 last_code(const diag_area *a) {
  const diag_rec *r = zql_get_diag_nth_rec(a, a->n_rec);
  return r ? r->code : 0;
}

// Gives each test a fresh connection. The usual path is desc() to wrap a type, bound() to make an
// object of it, set calls on that object, then reread() to carry its values into a second object
// of the same type.
class ObjTest : public ::testing::Test {
 protected:
  void SetUp() override { con_ = h_.con(); }
  void TearDown() override {
    // Handles go first, while the library is still initialised. The loop then takes the init count
    // down to zero however often it was raised, so no count leaks into the next test.
    h_.free_all();
    while (zql_init_count() > 0) zql_deinit();
  }
  // A descriptor owning a copy of t, and an object bound to it.
  dhobjdesc *desc(const dtype *t) {
    dhobjdesc *d = nullptr;
    // Before an object exists, errors land on the connection's diagnostics. The check is EXPECT
    // because a fatal gtest assertion needs a void function, so a failure here still returns d,
    // possibly null.
    EXPECT_EQ(zql_get_obj_desc_with_new_desc(&con_->diag, con_, t, &d), DSQL_SUCCESS);
    return d;
  }
  dhobj *bound(dhobjdesc *d) {
    dhobj *o = nullptr;
    EXPECT_EQ(zql_alloc_obj(con_, &o), DSQL_SUCCESS);
    // Binding counts o in the descriptor's n_obj, and a descriptor with bound objects cannot be
    // freed. Tests that free a descriptor must release or unbind these objects first.
    EXPECT_EQ(zql_bind_obj_desc(o, d), DSQL_SUCCESS);
    return o;
  }
  // A state-2 object read from the bytes o writes.
  void reread(dhobj *from, dhobj *into) {
    // The length is asked for first, so the buffer is exactly as long as the value and a write or
    // read past it shows up under a memory checker. An ASSERT failing here leaves only this
    // helper, not the calling test.
    udint4 n = 0;
    ASSERT_EQ(zql_comp_data_byte_len(nullptr, from, &n), EC_ZQL_SUCCESS);
    std::vector<udbyte> b(n);
    udint4 pos = 0;
    ASSERT_EQ(zql_comp_data_to_byte(b.data(), n, nullptr, from, &pos), EC_ZQL_SUCCESS);
    // The target must already be bound to the type of the source, and it has to be prepared before
    // the bytes are read into it.
    zql_obj_prepare_read(into, -1);
    ASSERT_EQ(zql_comp_data_from_byte(b.data(), n, into, nullptr), EC_ZQL_SUCCESS);
  }
  // Owns the connection; con_ only points into it and is dead after free_all().
  testsupport::Handles h_;
  dhcon *con_ = nullptr;
};

// Elements are numbered from 1, and a set may replace an existing element or append the next one.
// On the empty array index 3 would leave a gap and index 0 does not exist, so both are refused
// before 1, 2 and 3 go in order.
TEST_F(ObjTest, ArrayGrowsOneElementAtATimeAndNullsReadAsMinusOne) {
  dtype i = int_t();
  Type arr;
  ASSERT_EQ(zql_dtype_make_arr(&arr.t, "A", 0, &i), EC_ZQL_SUCCESS);
  dhobj *o = bound(desc(arr.get()));
  sdint4 v[3] = {1, 2, 3};
  EXPECT_EQ(zql_set_obj_val(o, 3, RAZA_C_SLONG, &v[2], 4), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_INVALID_DESC_INDEX);
  EXPECT_EQ(zql_set_obj_val(o, 0, RAZA_C_SLONG, &v[0], 4), DSQL_ERROR);
  for (udint4 k = 1; k <= 3; ++k)
    ASSERT_EQ(zql_set_obj_val(o, k, RAZA_C_SLONG, &v[k - 1], 4), DSQL_SUCCESS) << k;
  udint4 count = 0;
  slength len = 0;
  // Position 0 addresses the object itself. For an array the count is the number of elements set
  // so far, here 3, and len receives the size of the answer, 4 bytes.
  ASSERT_EQ(zql_get_obj_attr(o, 0, RAZA_ATTR_OBJ_VAL_COUNT, &count, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(zql_get_obj_attr(o, 0, 2, &count, 4, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_INVALID_ATTR);
  // Length -1 makes element 2 NULL.
  EXPECT_EQ(zql_set_obj_val(o, 2, RAZA_C_SLONG, nullptr, -1), DSQL_SUCCESS);
  sdint4 out = 0;
  EXPECT_EQ(zql_get_obj_val(o, 2, RAZA_C_SLONG, &out, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, -1);
  // NULL can only be reported through the length pointer, so reading a NULL element without one is
  // an error.
  EXPECT_EQ(zql_get_obj_val(o, 2, RAZA_C_SLONG, &out, 4, nullptr), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_INVALID_IND_PTR);
  // A set value reads back as it was given; a buffer too small is refused.
  EXPECT_EQ(zql_get_obj_val(o, 3, RAZA_C_SLONG, &out, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(out, 3);
  // A fixed-size integer is not cut: 2 bytes for a 4-byte value is an error. A null buffer of
  // length 0 is instead a question about the size, answered with 4 and a truncation warning.
  EXPECT_EQ(zql_get_obj_val(o, 3, RAZA_C_SLONG, &out, 2, &len), DSQL_ERROR);
  EXPECT_EQ(zql_get_obj_val(o, 3, RAZA_C_SLONG, nullptr, 0, &len), DSQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_STR_TRUNC);
  EXPECT_EQ(zql_get_obj_val(o, 4, RAZA_C_SLONG, &out, 4, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_INVALID_DESC_INDEX);
}

// Walks one record type through its states: unbound, bound and empty, set, read from bytes, set
// again, and unbound once more. Each step depends on the state left by the one before.
TEST_F(ObjTest, StatesOfAnObject) {
  Type rec;
  fields(rec, false, {int_t(), int_t()});
  dhobjdesc *d = desc(rec.get());
  dhobj *o = nullptr;
  ASSERT_EQ(zql_alloc_obj(con_, &o), DSQL_SUCCESS);
  sdint4 v = 5, out = 0;
  slength len = 0;
  // Unbound: the type is unknown.
  EXPECT_EQ(zql_set_obj_val(o, 1, RAZA_C_SLONG, &v, 4), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_UNKNOWN_OBJ_TYPE);
  EXPECT_EQ(zql_get_obj_val(o, 1, RAZA_C_SLONG, &out, 4, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_UNKNOWN_OBJ_TYPE);
  ASSERT_EQ(zql_bind_obj_desc(o, d), DSQL_SUCCESS);
  EXPECT_EQ(zql_bind_obj_desc(o, d), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_OBJ_ALREADY_BOUND);
  // o is already bound, yet the code is about the descriptor: the handle's kind is checked before
  // the existing binding.
  EXPECT_EQ(zql_bind_obj_desc(o, (dhobjdesc *)con_), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_INVALID_OBJ_DESC);
  EXPECT_EQ(o->state, ZQL_OBJ_EMPTY);
  // Bound, nothing set: an error of this object, not an invalid handle.
  EXPECT_EQ(zql_get_obj_val(o, 1, RAZA_C_SLONG, &out, 4, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_INVALID_DATA_BUF);
  udint4 count = 0;
  EXPECT_EQ(zql_get_obj_attr(o, 0, RAZA_ATTR_OBJ_VAL_COUNT, &count, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(count, 2u);  // a record's declared count, whatever is set
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_SLONG, &v, 4), DSQL_SUCCESS);
  EXPECT_EQ(o->state, ZQL_OBJ_SET);
  // The record declares two fields and, unlike an array, does not grow, so index 3 is refused.
  EXPECT_EQ(zql_set_obj_val(o, 3, RAZA_C_SLONG, &v, 4), DSQL_ERROR);
  // Read from a value (state 2); the fields convert on demand.
  dhobj *r = bound(d);
  reread(o, r);
  EXPECT_EQ(r->state, ZQL_OBJ_READ);
  EXPECT_EQ(zql_get_obj_val(r, 1, RAZA_C_SLONG, &out, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(out, 5);
  // Field 2 was never set on o, so it was written as NULL and its length reads back as -1.
  EXPECT_EQ(zql_get_obj_val(r, 2, RAZA_C_SLONG, &out, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, -1);
  // A set call drops every fetched field first.
  sdint4 w = 9;
  ASSERT_EQ(zql_set_obj_val(r, 2, RAZA_C_SLONG, &w, 4), DSQL_SUCCESS);
  EXPECT_EQ(r->state, ZQL_OBJ_SET);
  // Field 1 read as 5 a moment ago; the set of field 2 discarded it, so it is NULL now.
  EXPECT_EQ(zql_get_obj_val(r, 1, RAZA_C_SLONG, &out, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, -1);
  // Unbinding releases the values and returns to the unbound state.
  EXPECT_EQ(zql_unbind_obj_desc(r), DSQL_SUCCESS);
  EXPECT_EQ(r->state, ZQL_OBJ_EMPTY);
  EXPECT_EQ(r->desc, nullptr);
  // Unbinding an object that has no descriptor succeeds and changes nothing.
  EXPECT_EQ(zql_unbind_obj_desc(r), DSQL_SUCCESS);
  // Through the handle calls as well.
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_OBJECT, r), DSQL_SUCCESS);
  // r is gone, so only o is still counted on the descriptor.
  EXPECT_EQ(d->n_obj, 1u);
}

// Follows an object nested in another: set through its handle, written, read back as a separate
// object, then released in the order the descriptors demand.
TEST_F(ObjTest, ObjectFieldsNeedTheCTypeOfTheirKind) {
  Type inner, cls;
  fields(inner, true, {int_t()}, "IN");
  fields(cls, true, {inner.t, int_t()}, "OUT");
  dhobjdesc *d = desc(cls.get());
  dhobj *o = bound(d);
  // The child descriptor of field 1 gives the nested object its type.
  dhobjdesc *child = nullptr;
  slength len = 0;
  // The answer is a descriptor pointer, hence the 8-byte buffer. Binding n to this child gives it
  // exactly the type that field 1 expects.
  ASSERT_EQ(zql_get_obj_desc_attr(d, 1, RAZA_ATTR_OBJ_DESC, &child, 8, &len), DSQL_SUCCESS);
  dhobj *n = bound(child);
  sdint4 v = 4;
  ASSERT_EQ(zql_set_obj_val(n, 1, RAZA_C_SLONG, &v, 4), DSQL_SUCCESS);
  // The value passed for an object field is the object handle itself, and 8 is the size of that
  // handle.
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_CLASS, n, 8), DSQL_SUCCESS);
  dhobj *got = nullptr;
  EXPECT_EQ(zql_get_obj_val(o, 1, RAZA_C_ARRAY, &got, 8, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_INVALID_C_TYPE);
  // Written with the slot's C type of another kind: refused.
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_RECORD, n, 8), DSQL_SUCCESS);
  udint4 pos = 0;
  std::vector<udbyte> b(64);
  // The set call accepted RAZA_C_RECORD for a class field; the mismatch is found only when the
  // value is written. The next line restores the right C type so that the later read back works.
  EXPECT_EQ(zql_comp_data_to_byte(b.data(), 64, nullptr, o, &pos), EC_ZQL_INVALID_C_TYPE);
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_CLASS, n, 8), DSQL_SUCCESS);
  // Read back: the nested object is the reader's own, of the field's type.
  dhobj *r = bound(d);
  reread(o, r);
  ASSERT_EQ(zql_get_obj_val(r, 1, RAZA_C_CLASS, &got, 8, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 8);
  ASSERT_NE(got, n);
  EXPECT_TRUE(got->nested);
  sdint4 out = 0;
  EXPECT_EQ(zql_get_obj_val(got, 1, RAZA_C_SLONG, &out, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(out, 4);
  // A nested object is not the application's to change or free.
  EXPECT_EQ(zql_set_obj_val(got, 1, RAZA_C_SLONG, &v, 4), DSQL_INVALID_HANDLE);
  EXPECT_EQ(zql_free_obj(got), DSQL_INVALID_HANDLE);
  // The descriptor with objects on it and on its child stays.
  EXPECT_EQ(zql_free_obj_desc(child), DSQL_ERROR);
  EXPECT_EQ(last_code(&child->diag), EC_ZQL_INVALID_OBJ_DESC);
  EXPECT_EQ(zql_free_obj(o), DSQL_SUCCESS);
  EXPECT_EQ(zql_free_obj(r), DSQL_SUCCESS);
  // o and r are gone, but n is still bound to the child, and that keeps the whole tree in use.
  // Once n is unbound the top can be freed, and child must not be used afterwards.
  EXPECT_EQ(zql_free_obj_desc(d), DSQL_ERROR);
  EXPECT_EQ(last_code(&d->diag), EC_ZQL_DESC_IN_USE);
  EXPECT_EQ(zql_unbind_obj_desc(n), DSQL_SUCCESS);
  EXPECT_EQ(zql_free_obj_desc(d), DSQL_SUCCESS);
}

TEST_F(ObjTest, IndexTableNodes) {
  dtype key = scalar(DT_VARCHAR, 5), e = int_t(), ikey = int_t();
  Type it, iit, rec;
  ASSERT_EQ(zql_dtype_make_coll(&it.t, "IT", ZQL_COLL_INDEX_TABLE, &key, &e), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_coll(&iit.t, "IIT", ZQL_COLL_INDEX_TABLE, &ikey, &e), EC_ZQL_SUCCESS);
  fields(rec, false, {int_t()});
  dhobj *o = bound(desc(it.get()));
  sdint4 v1 = 1, v2 = 2;
  ASSERT_EQ(zql_set_indtab_node(o, RAZA_C_NCHAR, (dpointer) "abc", 3, RAZA_C_SLONG, &v1, 4),
            DSQL_SUCCESS);
  ASSERT_EQ(zql_set_indtab_node(o, RAZA_C_NCHAR, (dpointer) "ABC", 3, RAZA_C_SLONG, &v2, 4),
            DSQL_SUCCESS);
  EXPECT_EQ(o->n_node, 1u);  // text keys compare without regard to case
  // The node holds the address given, not a copy, so v1 and v2 must stay alive until the object
  // has been written.
  EXPECT_EQ(o->node_first->val, &v2);
  // Six bytes do not fit the VARCHAR(5) key, and the key length is checked when the node is set.
  EXPECT_EQ(zql_set_indtab_node(o, RAZA_C_NCHAR, (dpointer) "abcdef", 6, RAZA_C_SLONG, &v1, 4),
            DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_INVALID_DATA_LEN);
  // Elements of an index table are set by key, so the call that sets by position is refused.
  EXPECT_EQ(zql_set_obj_val(o, 1, RAZA_C_SLONG, &v1, 4), DSQL_ERROR);
  EXPECT_EQ(last_code(&o->diag), EC_ZQL_INVALID_OPERATION);
  dhobj *ro = bound(desc(rec.get()));
  // An integer key travels in the pointer argument itself, not behind it, and its length is given
  // as 0. Here the call fails because a record has no keys.
  EXPECT_EQ(zql_set_indtab_node(ro, RAZA_C_SLONG, (dpointer)1, 0, RAZA_C_SLONG, &v1, 4),
            DSQL_ERROR);
  EXPECT_EQ(last_code(&ro->diag), EC_ZQL_OPERATION_NOT_SUPPORT);
  // Integer keys compare by value; one beyond 32 bits would meet another.
  dhobj *io = bound(desc(iit.get()));
  ASSERT_EQ(zql_set_indtab_node(io, RAZA_C_SLONG, (dpointer)7, 0, RAZA_C_SLONG, &v1, 4),
            DSQL_SUCCESS);
  ASSERT_EQ(zql_set_indtab_node(io, RAZA_C_SLONG, (dpointer)8, 0, RAZA_C_SLONG, &v2, 4),
            DSQL_SUCCESS);
  // Key 7 is already present, so its value is replaced by v2 and the count stays at 2.
  ASSERT_EQ(zql_set_indtab_node(io, RAZA_C_SLONG, (dpointer)7, 0, RAZA_C_SLONG, &v2, 4),
            DSQL_SUCCESS);
  EXPECT_EQ(io->n_node, 2u);
  // The key is 4294967303, whose low 32 bits are 7. Cut to 32 bits it would silently replace the
  // node of key 7, so it is refused and the count does not change.
  EXPECT_EQ(zql_set_indtab_node(io, RAZA_C_SBIGINT, (dpointer)((sdint8)1 << 32 | 7), 0,
                                RAZA_C_SLONG, &v1, 4),
            DSQL_ERROR);
  EXPECT_EQ(io->n_node, 2u);
  // Written and read back: two nodes, keys and values as set.
  dhobj *r = bound(io->desc);
  reread(io, r);
  ASSERT_EQ(r->n_slot, 2u);
  // After a read each slot holds a node. An integer key sits in key_int, and key_len is -1 because
  // there are no key bytes.
  auto *n0 = (const indtab_node *)r->slots[0];
  EXPECT_EQ(n0->key_int, 7);
  EXPECT_EQ(n0->key_len, -1);
  sdint4 out = 0;
  slength len = 0;
  // Reading goes by position: 1 is the first slot, key 7, whose value became 2 when it was
  // replaced.
  EXPECT_EQ(zql_get_obj_val(r, 1, RAZA_C_SLONG, &out, 4, &len), DSQL_SUCCESS);
  EXPECT_EQ(out, 2);
  // A text key goes as its bytes; a key C type that does not fit is refused.
  dhobj *tr = bound(o->desc);
  reread(o, tr);
  // The node kept its first key when its value was replaced.
  EXPECT_STREQ((const char *)((const indtab_node *)tr->slots[0])->key, "abc");
  // An integer key on a VARCHAR-keyed table is accepted here and refused only when the object is
  // written, as with the C type of an object field.
  ASSERT_EQ(zql_set_indtab_node(o, RAZA_C_SLONG, (dpointer)3, 0, RAZA_C_SLONG, &v1, 4),
            DSQL_SUCCESS);
  udint4 pos = 0;
  std::vector<udbyte> b(128);
  EXPECT_EQ(zql_comp_data_to_byte(b.data(), 128, nullptr, o, &pos), EC_ZQL_INVALID_C_TYPE);
}

TEST_F(ObjTest, DescriptorAttributesAndChildren) {
  Type inner, rec, arr, nt, cls;
  fields(inner, false, {int_t()}, "INNER");
  Type mid;
  fields(mid, false, {inner.t}, "MID");
  fields(rec, false, {mid.t, scalar(DT_VARCHAR, 20)}, "RECORD_TYPE");
  dtype i = int_t();
  ASSERT_EQ(zql_dtype_make_arr(&arr.t, "ARR", 0, &i), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_make_coll(&nt.t, "NT", ZQL_COLL_NESTED_TABLE, nullptr, &i), EC_ZQL_SUCCESS);
  // Set before desc() copies the type, so the copy carries 42 into the table of cases below.
  zql_dtype_coll(nt.get())->param = 42;
  dhobjdesc *d = desc(rec.get());
  slength len = 0;
  // Children: the same one twice; a child's child hangs on the top.
  dhobjdesc *c1 = nullptr, *c2 = nullptr, *cc = nullptr;
  ASSERT_EQ(zql_get_obj_desc_attr(d, 1, RAZA_ATTR_OBJ_DESC, &c1, 8, &len), DSQL_SUCCESS);
  EXPECT_EQ(len, 8);
  ASSERT_EQ(zql_get_obj_desc_attr(d, 1, RAZA_ATTR_OBJ_DESC, &c2, 8, &len), DSQL_SUCCESS);
  EXPECT_EQ(c1, c2);
  ASSERT_EQ(zql_get_obj_desc_attr(c1, 1, RAZA_ATTR_OBJ_DESC, &cc, 8, &len), DSQL_SUCCESS);
  EXPECT_NE(cc, c1);
  // Asking twice for field 1 made one child, and cc, though reached through c1, is counted on d:
  // two in all.
  EXPECT_EQ(d->n_child, 2u);
  // Field 2 is a VARCHAR, which has no parts to describe, so no child descriptor can be made for
  // it.
  EXPECT_EQ(zql_get_obj_desc_attr(d, 2, RAZA_ATTR_OBJ_DESC, &c2, 8, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&d->diag), EC_ZQL_INVALID_DESC_INDEX);
  EXPECT_EQ(zql_free_obj_desc(c1), DSQL_ERROR);
  EXPECT_EQ(last_code(&c1->diag), EC_ZQL_INVALID_OBJ_DESC);
  // The name, cut to the buffer with the full length.
  char name[32];
  ASSERT_EQ(zql_get_obj_desc_attr(d, 0, RAZA_ATTR_OBJ_NAME, name, sizeof name, &len), DSQL_SUCCESS);
  EXPECT_STREQ(name, "RECORD_TYPE");
  // The name has 11 characters; a buffer of 11 holds 10 of them and the terminator, while len
  // still reports 11.
  ASSERT_EQ(zql_get_obj_desc_attr(d, 0, RAZA_ATTR_OBJ_NAME, name, 11, &len),
            DSQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "RECORD_TYP");
  EXPECT_EQ(len, 11);
  EXPECT_EQ(last_code(&d->diag), EC_ZQL_STR_TRUNC);
  EXPECT_EQ(zql_get_obj_desc_attr(d, 2, RAZA_ATTR_OBJ_NAME, name, sizeof name, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&d->diag), EC_ZQL_INVALID_ATTR);  // a VARCHAR has no name
  EXPECT_EQ(zql_get_obj_desc_attr(d, 0, RAZA_ATTR_OBJ_SCHAME, name, sizeof name, &len),
            DSQL_SUCCESS);
  EXPECT_EQ(len, 0);  // a record has no schema
  // Numbers by kind.
  struct Case {
    const char *what;
    const dtype *t;
    udint2 attr;
    sdint4 want;
    slength want_len;
  } cases[] = {
      {"key type of a record", rec.get(), RAZA_ATTR_OBJ_KEY_TYPE, -1000, 2},
      {"collection kind of an array", arr.get(), RAZA_ATTR_OBJ_CLNT_TYPE, 0, 2},
      {"collection kind of a nested table", nt.get(), RAZA_ATTR_OBJ_CLNT_TYPE, 1, 2},
      {"field count of a collection", nt.get(), RAZA_ATTR_OBJ_FIELD_COUNT, 1, 4},
      {"field count of a record", rec.get(), RAZA_ATTR_OBJ_FIELD_COUNT, 2, 4},
      {"collection parameter", nt.get(), ZQL_ATTR_OBJ_COLL_PARAM, 42, 4},
  };
  for (const auto &c : cases) {
    dhobjdesc *cd = desc(c.t);
    // Zeroed because some answers fill only two of the four bytes.
    sdint4 v = 0;
    ASSERT_EQ(zql_get_obj_desc_attr(cd, 0, c.attr, &v, 4, &len), DSQL_SUCCESS) << c.what;
    EXPECT_EQ(len, c.want_len) << c.what;
    // A two-byte answer has to be sign-extended from its low half: -1000 is stored as 0xFC18,
    // which in the zeroed v reads as 64536 until it is cast to sdint2.
    EXPECT_EQ(c.want_len == 2 ? (sdint4)(sdint2)v : v, c.want) << c.what;
    EXPECT_EQ(zql_free_obj_desc(cd), DSQL_SUCCESS);
  }
  for (udint2 bad : {0, 12}) {
    sdint4 v;
    EXPECT_EQ(zql_get_obj_desc_attr(d, 0, bad, &v, 4, &len), DSQL_ERROR);
    EXPECT_EQ(last_code(&d->diag), EC_ZQL_INVALID_ATTR);
  }
  EXPECT_EQ(zql_get_obj_desc_attr(d, 0, RAZA_ATTR_OBJ_TYPE, nullptr, 2, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&d->diag), EC_ZQL_INVALID_DATA_BUF);
  EXPECT_EQ(zql_get_obj_desc_attr(d, 9, RAZA_ATTR_OBJ_TYPE, name, 2, &len), DSQL_ERROR);
  EXPECT_EQ(last_code(&d->diag), EC_ZQL_INVALID_DESC_INDEX);
  // Succeeds although c1 and cc still exist: children without bound objects do not hold the top,
  // and they go with it.
  EXPECT_EQ(zql_free_obj_desc(d), DSQL_SUCCESS);
}

// Compares the two ways of wrapping a type by their comp pointer: the same pointer means borrowed,
// so the caller's type must outlive the descriptor; a different one means the descriptor owns a
// copy.
TEST_F(ObjTest, WrappedTypesAreBorrowedOrCopied) {
  Type rec;
  fields(rec, false, {int_t()});
  dhobjdesc *borrowed = nullptr, *owned = nullptr;
  ASSERT_EQ(zql_get_obj_desc(&con_->diag, con_, rec.get(), &borrowed), DSQL_SUCCESS);
  ASSERT_EQ(zql_get_obj_desc_with_new_desc(&con_->diag, con_, rec.get(), &owned), DSQL_SUCCESS);
  EXPECT_EQ(borrowed->type->comp, rec->comp);
  EXPECT_NE(owned->type->comp, rec->comp);
  EXPECT_EQ(con_->obj.n_desc, 2u);
  // Freeing the borrowing one leaves the type (still read below); the
  // owning one releases its copy (leak-checked).
  EXPECT_EQ(zql_free_obj_desc(borrowed), DSQL_SUCCESS);
  EXPECT_EQ(zql_free_obj_desc(owned), DSQL_SUCCESS);
  EXPECT_EQ(zql_dtype_rec(rec.get())->flds.count, 1u);
  EXPECT_EQ(con_->obj.n_desc, 0u);
  // A class-typed BLOB is described as a class.
  Type cls;
  fields(cls, true, {int_t()});
  // Shares the composite part of cls and has no destructor, so cls remains its only owner. The
  // descriptor made from it must borrow as well, or the part would be released twice.
  dtype blob{DT_BLOB, 0, DT_BLOB_OBJ_SCALE, cls->comp};
  dhobjdesc *bd = nullptr;
  ASSERT_EQ(zql_get_obj_desc(&con_->diag, con_, &blob, &bd), DSQL_SUCCESS);
  EXPECT_EQ(bd->type->type, DT_CLASS);
  EXPECT_EQ(bd->type->scale, 0);
  EXPECT_EQ(zql_free_obj_desc(bd), DSQL_SUCCESS);
  // Objects and descriptors left on the connection go with it
  // (leak-checked).
  dhobj *o = bound(desc(rec.get()));
  sdint4 v = 1;
  // v and rec end with the test body, before TearDown frees the object and its descriptor, so that
  // release must not depend on either.
  ASSERT_EQ(zql_set_obj_val(o, 1, RAZA_C_SLONG, &v, 4), DSQL_SUCCESS);
}

// The rows fix the order of the checks: name and schema lengths and a missing output pointer are
// reported before the missing login. A name of 128 bytes passes the length check and so reaches
// the login error; 129 does not. A null schema is allowed.
TEST_F(ObjTest, DescribeRefusesBadNamesBeforeAnyQuery) {
  dhobjdesc *d = nullptr;
  std::string n128(128, 'T'), n129(129, 'T');
  struct Case {
    const char *what;
    const char *schema;
    const char *name;
    dhobjdesc **out;
    sdint4 code;
  } cases[] = {
      {"a null name", nullptr, nullptr, &d, EC_ZQL_INVALID_PARAM_VALUE},
      {"an empty name", "S", "", &d, EC_ZQL_INVALID_PARAM_VALUE},
      {"129 bytes", nullptr, n129.c_str(), &d, EC_ZQL_INVALID_PARAM_VALUE},
      {"a schema of 129 bytes", n129.c_str(), "T", &d, EC_ZQL_INVALID_PARAM_VALUE},
      {"128 bytes, not logged in", nullptr, n128.c_str(), &d, EC_ZQL_CONN_NOT_OPENED},
      {"no output, not logged in", nullptr, "T", nullptr, EC_ZQL_INVALID_NULL_PTR},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(zql_desc_obj(con_, (udbyte *)c.schema, (udbyte *)c.name, c.out), DSQL_ERROR)
        << c.what;
    EXPECT_EQ(last_code(&con_->diag), c.code) << c.what;
    // One record after each row shows that a call clears the diagnostics of the one before it.
    EXPECT_EQ(con_->diag.n_rec, 1) << c.what;
  }
  // Set by hand to imitate a running asynchronous call. The busy check comes before the argument
  // checks: the same zql_alloc_obj call with a null output reports the sequence error now and the
  // null pointer once the flag is cleared.
  con_->async_busy = 1;
  EXPECT_EQ(zql_desc_obj2(con_, nullptr, nullptr, (udbyte *)"T", &d), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), EC_ZQL_INVALID_FUNC_SEQUENCE);
  EXPECT_EQ(zql_alloc_obj(con_, nullptr), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), EC_ZQL_INVALID_FUNC_SEQUENCE);
  con_->async_busy = 0;
  EXPECT_EQ(zql_alloc_obj(con_, nullptr), DSQL_ERROR);
  EXPECT_EQ(last_code(&con_->diag), EC_ZQL_INVALID_NULL_PTR);
}

// Needs no connection, as the statement is built purely as text. A null or empty schema or
// qualifier is left out together with its dot.
TEST(DescribeText, QuotesAreDoubledInsideTheQuotedNames) {
  char buf[1200];
  struct Case {
    // Two rules of quoting apply at once: a double quote is doubled for the quoted name, a single
    // quote for the string literal around it. So a"b'c becomes a""b''c.
    const char *schema, *qual, *name, *want;
  } cases[] = {
      {nullptr, nullptr, "T", "SELECT SF_DESCRIBE_TYPE('\"T\"')"},
      {"S", "", "T", "SELECT SF_DESCRIBE_TYPE('\"S\".\"T\"')"},
      {"", "Q", "T", "SELECT SF_DESCRIBE_TYPE('\"Q\".\"T\"')"},
      {"S", "Q", "T", "SELECT SF_DESCRIBE_TYPE('\"S\".\"Q\".\"T\"')"},
      {nullptr, nullptr, "a\"b'c", "SELECT SF_DESCRIBE_TYPE('\"a\"\"b''c\"')"},
      {"x'); DROP TABLE t; --", nullptr, "T",
       "SELECT SF_DESCRIBE_TYPE('\"x''); DROP TABLE t; --\".\"T\"')"},
  };
  for (const auto &c : cases) {
    ASSERT_GT(zql_desc_obj_sql(c.schema, c.qual, c.name, buf, sizeof buf), 0) << c.want;
    EXPECT_STREQ(buf, c.want);
  }
  // 128 quotes double to 256 characters and still fit.
  std::string q(128, '\'');
  // Three names of 256 characters make 768; with their quotes, two dots and the surrounding call
  // the text is 803 characters, within the 1200 of buf.
  EXPECT_GT(zql_desc_obj_sql(q.c_str(), q.c_str(), q.c_str(), buf, sizeof buf), 0);
}

}  // namespace
