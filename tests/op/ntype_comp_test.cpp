// String components of a composite value's data area: cleared by the
// layout of the type or by slot offsets, and initialised.
#include "op/ntype_comp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dta/ntype_cls.h"
#include "op/nstr.h"
#include "support/test_host.h"

using testsupport::TestHost;
using testsupport::TestMem;

namespace {

ntype nt(udint2 type, udint2 len = 0, void *desc = nullptr) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.desc = desc;
  return t;
}

// The data area is counted in 8-byte slots. The offsets used below give a string ten of them: the
// VARCHAR at slot 1 ends where the CLASS reference at slot 11 begins.
struct Comp : ::testing::Test {
  TestHost host;
  TestMem mem{TestMem::kPool};
  alignas(8) udint8 data[40] = {};
  dop_str *at(udint4 slot) { return reinterpret_cast<dop_str *>(&data[slot]); }
  void put(udint4 slot, const std::string &s, rt_memobj *mo) {
    // The slot must be a valid string before it is assigned to, so it first becomes an empty NULL
    // that points at its own inline buffer.
    dop_str *v = at(slot);
    v->state = 0;
    v->len = 0;
    v->data = v->inl;
    v->owner = nullptr;
    ASSERT_EQ(nstr_assign_const_ex(host.env(), mo, v, (udint4)s.size(), s.data()), 0);
  }
};

TEST_F(Comp, ClearedByTheLayoutOfTheType) {
  host.ini.set(INI_NTYPE_MAX_OBJ_NUM, 10);
  // RECORD(INTEGER, VARCHAR, CLASS, VARCHAR): strings at slots 1 and 12.
  ntype_cls_desc cd{};
  // Built from the last field to the first, since each entry holds the address of its successor.
  ntype_fld f4{nt(NTYPE_VARCHAR, 100), nullptr, "b"};
  ntype_fld f3{nt(NTYPE_CLASS, 0, &cd), &f4, "c"};
  ntype_fld f2{nt(NTYPE_VARCHAR, 100), &f3, "a"};
  ntype_fld f1{nt(NTYPE_INT, 4), &f2, "i"};
  ntype_rec_desc rd{"R", 4, &f1, 0};
  ntype rec = nt(NTYPE_RECORD, 0, &rd);
  put(1, std::string(60, 'a'), mem);
  put(12, std::string(70, 'b'), mem);
  data[0] = 0x1234;   // the INTEGER
  data[11] = 0x5678;  // the CLASS reference
  // One live block per string: 60 and 70 characters do not fit inline, so the clear below has
  // memory to give back.
  ASSERT_EQ(mem.n_live(), 2u);
  ntype_static_comp_clear_data(host.env(), mem, &rec, data);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
  EXPECT_EQ(at(1)->state, 0u);
  EXPECT_EQ(at(12)->state, 0u);
  EXPECT_EQ(data[0], 0x1234u);
  EXPECT_EQ(data[11], 0x5678u);
  // A NULL component is left as it is; no data area, nothing.
  ntype_static_comp_clear_data(host.env(), mem, &rec, data);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
  ntype_static_comp_clear_data(host.env(), mem, &rec, nullptr);
}

TEST_F(Comp, ClearedByOffsetsWithTheirOwnMemoryObject) {
  TestMem own{TestMem::kPool};
  put(0, std::string(60, 'x'), mem);
  put(10, std::string(60, 'y'), own);
  // The call below is handed only mem; the owner stored in the string is what sends this block
  // back to own.
  at(10)->owner = own;
  const udint4 slots[] = {0, 10};
  ntype_static_comp_clear_data_2(host.env(), mem, 2, slots, data);
  EXPECT_EQ(mem.n_live(), 0u);
  EXPECT_EQ(own.n_live(), 0u);
  EXPECT_EQ(mem.n_bad_frees() + own.n_bad_frees(), 0u);
  ntype_static_comp_clear_data_2(host.env(), mem, 2, slots, nullptr);
}

TEST_F(Comp, InitialisedAsEmptyNulls) {
  // A nonzero fill proves that the zeros seen later were written by the call.
  memset(data, 0xA5, sizeof data);
  const udint4 slots[] = {0, 20};
  ntype_static_comp_init_data(nullptr, mem, 2, slots, data, 1);
  for (udint4 s : slots) {
    EXPECT_EQ(at(s)->state, 0u);
    EXPECT_EQ(at(s)->len, 0u);
    EXPECT_EQ(at(s)->data, at(s)->inl);
    EXPECT_EQ(at(s)->owner, mem.get());
  }
  EXPECT_EQ(data[10], 0xA5A5A5A5A5A5A5A5ull);  // slots between untouched
  // With 0 as the last argument the string gets no owner, where 1 made it mem. The count of 1
  // limits this call to slot 0.
  ntype_static_comp_init_data(nullptr, mem, 1, slots, data, 0);
  EXPECT_EQ(at(0)->owner, nullptr);
}

}  // namespace
