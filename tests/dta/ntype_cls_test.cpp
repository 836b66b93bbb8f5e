// Class, collection and special types: class kinds and ids, names in both
// case modes, the hierarchy through hook slot 14, arrays, composite layouts
// and the pseudo-column descriptors.
#include "dta/ntype_cls.h"

#include <gtest/gtest.h>

#include <vector>

#include "knl/mem_heap.h"
#include "os/os_mem.h"
#include "support/test_host.h"

using testsupport::TestHost;

namespace {

ntype nt(udint2 type, udint2 len = 0, udint2 prec = 0, void *desc = nullptr) {
  ntype t{};
  t.type = type;
  t.len = len;
  t.prec = prec;
  t.desc = desc;
  return t;
}

// Each test gets its own host, so parameters and hooks set in one do not reach the next.
struct Classes : ::testing::Test {
  TestHost host;
};

// The ids sit on the edges of the ranges. The geo kind holds at 0x0E000064 and 0x0E00006F and
// stops at 0x0E000070. The geo2 kind runs from 0x0E000071 to 0x0E000081, where the last id is
// geography and the tested ones before it are geometry.
TEST_F(Classes, KindsAndBuiltInIdsOnClassesAndBlobs) {
  struct Case {
    udint4 id;
    sdint4 geo, geo2, geometry, geography, sdo, aggr, pcpoint, pcpatch;
  } cases[] = {
      {0x0E000064, 1, 0, 0, 0, 0, 0, 0, 0}, {0x0E00006F, 1, 0, 0, 0, 0, 0, 0, 0},
      {0x0E000070, 0, 0, 0, 0, 0, 0, 0, 0}, {0x0E000071, 0, 1, 1, 0, 0, 0, 0, 0},
      {0x0E000080, 0, 1, 1, 0, 0, 0, 0, 0}, {0x0E000081, 0, 1, 0, 1, 0, 0, 0, 0},
      {0x0E000082, 0, 0, 0, 0, 0, 0, 0, 0}, {0x0E000087, 0, 0, 0, 0, 0, 0, 1, 0},
      {0x0E000088, 0, 0, 0, 0, 0, 0, 0, 1}, {0x0E00008E, 0, 0, 0, 0, 1, 0, 0, 0},
      {0x0E000095, 0, 0, 0, 0, 0, 1, 0, 0},
  };
  for (const Case &c : cases) {
    ntype_cls_desc d{};
    d.cls_id = c.id;
    ntype cls = nt(NTYPE_CLASS, 0, 0, &d);
    EXPECT_EQ(ntype_is_geo_cls(&cls), c.geo) << std::hex << c.id;
    EXPECT_EQ(ntype_is_geo2_cls(&cls), c.geo2) << std::hex << c.id;
    EXPECT_EQ(ntype_is_geo2_geometry_cls(&cls), c.geometry) << std::hex << c.id;
    EXPECT_EQ(ntype_is_geo2_geography_cls(&cls), c.geography) << std::hex << c.id;
    EXPECT_EQ(ntype_is_spatial_sdo_cls(&cls), c.sdo) << std::hex << c.id;
    EXPECT_EQ(ntype_is_spatial_sdoaggrtype_cls(&cls), c.aggr) << std::hex << c.id;
    EXPECT_EQ(ntype_is_pointcloud_pcpoint_cls(&cls), c.pcpoint) << std::hex << c.id;
    EXPECT_EQ(ntype_is_pointcloud_pcpatch_cls(&cls), c.pcpatch) << std::hex << c.id;
    // A class-typed BLOB compares the low 32 bits of its cls_id.
    ntype blob = nt(NTYPE_BLOB, 0, NTYPE_PREC_BLOB_CLASS);
    // The upper half is filled with bits that must be ignored: 0xABCD0E000064 still counts as
    // 0x0E000064.
    blob.cls_id = (0xABCDull << 32) | c.id;
    EXPECT_EQ(ntype_is_geo_blob(&blob), c.geo) << std::hex << c.id;
    EXPECT_EQ(ntype_is_geo2_geometry_blob(&blob), c.geometry) << std::hex << c.id;
    EXPECT_EQ(ntype_is_geo2_geography_blob(&blob), c.geography) << std::hex << c.id;
    EXPECT_EQ(ntype_is_spatial_sdo_blob(&blob), c.sdo) << std::hex << c.id;
    EXPECT_EQ(ntype_is_spatial_sdoaggrtype_blob(&blob), c.aggr) << std::hex << c.id;
    EXPECT_EQ(ntype_is_pointcloud_pcpoint_blob(&blob), c.pcpoint) << std::hex << c.id;
    EXPECT_EQ(ntype_is_pointcloud_pcpatch_blob(&blob), c.pcpatch) << std::hex << c.id;
    blob.prec = 0;  // a plain BLOB has no class
    EXPECT_EQ(ntype_is_geo_blob(&blob) + ntype_is_geo2_geography_blob(&blob), 0);
  }
  // The collection ids run from 0x0E000072 to 0x0E000078, tested at both ends and one step outside
  // each.
  EXPECT_EQ(ntype_belong_collection(0x0E000071), 0);
  EXPECT_EQ(ntype_belong_collection(0x0E000072), 1);
  EXPECT_EQ(ntype_belong_collection(0x0E000078), 1);
  EXPECT_EQ(ntype_belong_collection(0x0E000079), 0);

  // Small ids: cursor, collections by kind, any-type, any-dataset.
  ntype elem = nt(NTYPE_UNKNOWN);
  // Points at elem instead of copying it, so changing elem.type below changes what the predicates
  // see. Kind 2 is the nested table, as the checks show.
  ntype_cltn_info info{&elem, 2, 0, nullptr};
  ntype_cls_desc cl{};
  cl.cls_id = NTYPE_CLS_COLLECTION;
  cl.cltn = &info;
  ntype c = nt(NTYPE_CLASS, 0, 0, &cl);
  EXPECT_EQ(ntype_is_collection(&c), 1);
  EXPECT_EQ(ntype_is_nsttab(&c), 1);
  EXPECT_EQ(ntype_is_varray(&c) + ntype_is_indtab(&c) + ntype_is_cursor(&c), 0);
  EXPECT_EQ(ntype_is_any_cltn(&c), 1);
  // A collection accepts any element only while its element type is unknown; with INTEGER it
  // becomes an ordinary one.
  elem.type = NTYPE_INT;
  EXPECT_EQ(ntype_is_any_cltn(&c), 0);
  // A class without a descriptor is the unsure type. The ids in the loop below all have one, so
  // none of them is unsure.
  ntype unsure = nt(NTYPE_CLASS);
  EXPECT_EQ(ntype_is_unsure_pltype(&unsure), 1);
  EXPECT_EQ(ntype_is_any_cltn(&unsure), 0);  // no description: tested, not read
  for (udint4 id : {2u, 6u, 8u}) {
    ntype_cls_desc k{};
    k.cls_id = id;
    ntype t = nt(NTYPE_CLASS, 0, 0, &k);
    EXPECT_EQ(ntype_is_cursor(&t), id == 2 ? 1 : 0);
    EXPECT_EQ(ntype_is_anytp(&t), id == 6 ? 1 : 0);
    EXPECT_EQ(ntype_is_anydts(&t), id == 8 ? 1 : 0);
    EXPECT_EQ(ntype_is_unsure_pltype(&t), 0);
  }
  // The same class as a BLOB: all 64 bits of cls_id against the class id.
  ntype_cls_desc g{};
  g.cls_id = 0x0E000072;
  ntype cls = nt(NTYPE_CLASS, 0, 0, &g);
  ntype blob = nt(NTYPE_BLOB, 0, NTYPE_PREC_BLOB_CLASS);
  blob.cls_id = 0x0E000072;
  EXPECT_EQ(ntype_is_same_class_blob(&cls, &blob), 1);
  // Setting bit 32 leaves the low half equal, which would still satisfy the kind predicates above,
  // but here it breaks the match.
  blob.cls_id |= 1ull << 32;
  EXPECT_EQ(ntype_is_same_class_blob(&cls, &blob), 0);
}

// The names are stored in upper case. A case-sensitive server therefore finds only upper-case
// text, an insensitive one either form, and -1 stands for no match. The families are searched
// separately: ST_POINT is 0x0E000065 among the geo names and 0x0E000072 among the geo2 names.
TEST_F(Classes, IdsByNameInBothCaseModes) {
  struct Case {
    sdint4 (*fn)(const char *);
    const char *text;
    sdint4 sensitive, insensitive;
  } cases[] = {
      {ntype_get_geo2_clsid_by_name, "st_point", -1, 0x0E000072},
      {ntype_get_geo2_clsid_by_name, "ST_POINT", 0x0E000072, 0x0E000072},
      {ntype_get_geo_clsid_by_name, "ST_POINT", 0x0E000065, 0x0E000065},
      {ntype_get_geo_clsid_by_name, "ST_GEOGRAPHY", -1, -1},
      {ntype_get_geo2_clsid_by_name, "ST_GEOGRAPHY", 0x0E000081, 0x0E000081},
      {ntype_get_geo2_clsid_by_name, "ST_BOX3D", 0x0E000083, 0x0E000083},
      {ntype_get_geo2_clsid_by_name, "ST_POINTX", -1, -1},  // the whole text
      {ntype_get_geo2_clsid_by_name, "ST_POIN", -1, -1},
      {ntype_get_geo2_clsid_by_name, "", -1, -1},
      {ntype_get_pointcloud_clsid_by_name, "PcPatch", -1, 0x0E000088},
      {ntype_get_sdo_clsid_by_name, "sdoaggrtype", -1, 0x0E000095},
      {ntype_get_sdo_clsid_by_name, "SDO_GEOMETRY", 0x0E00008E, 0x0E00008E},
      {ntype_get_sdo_clsid_by_name, "ST_POINT", -1, -1},
  };
  for (const Case &c : cases) {
    // Flipping the parameter between two calls with the same text also shows that the mode is
    // looked up on each call.
    host.ini.set(INI_GLOBAL_STR_CASE_SENSITIVE, 1);
    EXPECT_EQ(c.fn(c.text), c.sensitive) << c.text;
    host.ini.set(INI_GLOBAL_STR_CASE_SENSITIVE, 0);
    EXPECT_EQ(c.fn(c.text), c.insensitive) << c.text;
  }
}

// The second argument of ntype_is_jsonb selects the accepted prec: 0 takes JSONB but not JSON, 1
// takes JSON but not JSONB, and 2 takes JSON too. The type must be BLOB, so TEXT with the same
// prec fails.
TEST_F(Classes, SubtypesOfBlobAndText) {
  ntype json = nt(NTYPE_BLOB, 0, NTYPE_PREC_BLOB_JSON);
  ntype jsonb = nt(NTYPE_BLOB, 0, NTYPE_PREC_BLOB_JSONB);
  EXPECT_EQ(ntype_is_jsonb(&json, 0), 0);
  EXPECT_EQ(ntype_is_jsonb(&json, 1), 1);
  EXPECT_EQ(ntype_is_jsonb(&json, 2), 1);
  EXPECT_EQ(ntype_is_jsonb(&jsonb, 0), 1);
  EXPECT_EQ(ntype_is_jsonb(&jsonb, 1), 0);
  ntype text = nt(NTYPE_TEXT, 100, NTYPE_PREC_BLOB_JSONB);
  EXPECT_EQ(ntype_is_jsonb(&text, 2), 0);
  // The length of 77 has no influence; type and prec decide, and the same prec on a BLOB is
  // refused below.
  ntype xml = nt(NTYPE_TEXT, 77, NTYPE_PREC_XMLTYPE);
  EXPECT_EQ(ntype_is_xmltype(&xml), 1);
  xml.type = NTYPE_BLOB;
  EXPECT_EQ(ntype_is_xmltype(&xml), 0);
}

// Hook slot 14 answers per property; -1 or 0xFFFF are "none".
sdint8 g_prop4 = 0, g_prop6 = 0xFFFF;
// Answers property 4 from one variable and every other property from the second, so a test steers
// the hook by setting these two beforehand.
sdint8 class_property(void *, const void *, sdint4 property) {
  return property == 4 ? g_prop4 : g_prop6;
}

// Each link is entered twice, as the pointer super and as the type super_type. The self-referring
// case further down sets only super_type, which is the link the level walk follows.
TEST_F(Classes, SuperClassesAndLevels) {
  // C <- B <- A: A's super class is B, B's is C.
  ntype_cls_desc c{}, b{}, a{};
  c.cls_id = 300;
  b.cls_id = 200;
  b.super = &c;
  b.super_type = nt(NTYPE_CLASS, 0, 0, &c);
  a.cls_id = 100;
  a.super = &b;
  a.super_type = nt(NTYPE_CLASS, 0, 0, &b);
  c.super_type = nt(NTYPE_INT);  // the top: not a class
  EXPECT_EQ(ntype_cls_is_super_cls(host.env(), &c, &a), 1);
  EXPECT_EQ(ntype_cls_is_super_cls(host.env(), &b, &a), 1);
  EXPECT_EQ(ntype_cls_is_super_cls(host.env(), &a, &a), 0);  // not b itself
  EXPECT_EQ(ntype_cls_is_super_cls(host.env(), &a, &c), 0);
  ntype ta = nt(NTYPE_CLASS, 0, 0, &a), tb = nt(NTYPE_CLASS, 0, 0, &b);
  ntype tc = nt(NTYPE_CLASS, 0, 0, &c);
  // The level is the number of steps up, so A to B is 1 and A to C is 2. Zero covers the rest: the
  // wrong direction, a class without a descriptor and a target that is not reached.
  EXPECT_EQ(ntype_get_super_class_level(&ta, &tb), 1);
  EXPECT_EQ(ntype_get_super_class_level(&ta, &tc), 2);
  EXPECT_EQ(ntype_get_super_class_level(&tc, &ta), 0);
  ntype none = nt(NTYPE_CLASS);
  EXPECT_EQ(ntype_get_super_class_level(&ta, &none), 0);
  // A class that is its own super class ends the walk.
  ntype_cls_desc loop{};
  loop.cls_id = 400;
  // Its super class is itself. The target C is not on this chain, so a walk that looked only for
  // the target or the top would not end.
  loop.super_type = nt(NTYPE_CLASS, 0, 0, &loop);
  ntype_cls_desc start{};
  start.cls_id = 500;
  start.super_type = nt(NTYPE_CLASS, 0, 0, &loop);
  ntype ts = nt(NTYPE_CLASS, 0, 0, &start), tw = tc;
  EXPECT_EQ(ntype_get_super_class_level(&ts, &tw), 0);

  // Class id 5: any built-in class; a collection by the host's properties.
  host.hook(DTA_HOOK_CLASS_PROPERTY, class_property);
  ntype_cls_desc five{}, builtin{}, cltn{};
  five.cls_id = NTYPE_CLS_HOOKED;
  // The lowest built-in id; one less, 0x0DFFFFFF, is already refused below.
  builtin.cls_id = 0x0E000000;
  cltn.cls_id = NTYPE_CLS_COLLECTION;
  EXPECT_EQ(ntype_cls_is_super_cls(host.env(), &five, &builtin), 1);
  builtin.cls_id = 0x0DFFFFFF;
  EXPECT_EQ(ntype_cls_is_super_cls(host.env(), &five, &builtin), 0);
  // The collection qualifies when property 4 is not -1 and the low 16 bits of property 6 are
  // 0xFFFF. That is why 0x1FFFF passes and 3 does not.
  struct Props {
    sdint8 p4, p6;
    sdint4 want;
  } props[] = {{7, 0xFFFF, 1}, {-1, 0xFFFF, 0}, {7, 3, 0}, {7, 0x1FFFF, 1}};
  for (const Props &p : props) {
    g_prop4 = p.p4;
    g_prop6 = p.p6;
    EXPECT_EQ(ntype_cls_is_super_cls(host.env(), &five, &cltn), p.want) << p.p4 << " " << p.p6;
  }
}

TEST_F(Classes, ArrayDescriptorsAndDimensions) {
  ntype_cls_desc cd{};
  cd.cls_id = 1234;
  cd.sch_id = 77;
  ntype cls = nt(NTYPE_CLASS, 0, 0, &cd);
  ntype arr{};
  // The element's type code moves into prec and its class descriptor is shared by pointer, so cd
  // must outlive arr.
  ntype_set_array_ntype(&arr, &cls, 9);
  EXPECT_EQ(arr.type, NTYPE_ARR);
  EXPECT_EQ(arr.len, 9);
  EXPECT_EQ(arr.prec, NTYPE_CLASS);
  EXPECT_EQ(arr.desc, &cd);
  // A VARCHAR has no descriptor to share, so its length and prec are packed into that pointer
  // instead. A length with the top bit set makes the sign extension visible.
  ntype v = nt(NTYPE_VARCHAR, 0x8123, 7);
  ntype_set_array_ntype(&arr, &v, 3);
  EXPECT_EQ(arr.prec, NTYPE_VARCHAR);
  // (len << 16 | prec) as a sign-extended 32-bit number.
  EXPECT_EQ(reinterpret_cast<intptr_t>(arr.desc), (intptr_t)(sdint4)0x81230007);

  ntype_arr_desc inner{}, outer{}, ofcls{};
  inner.elem = nt(NTYPE_INT, 4);
  inner.sch_id = 11;
  outer.elem = nt(NTYPE_ARR, 0, 0, &inner);
  outer.sch_id = 12;
  ofcls.elem = cls;
  ntype a2 = nt(NTYPE_ARR, 0, 0, &outer), ac = nt(NTYPE_SARR, 0, 0, &ofcls);
  ntype a1 = nt(NTYPE_ARR, 0, 0, &inner);
  // Counts nested levels. A class counts as one level itself, so an array of classes gives 2 just
  // like an array of INTEGER arrays.
  EXPECT_EQ(ntype_get_array_dimension(&a2), 2);
  EXPECT_EQ(ntype_get_array_dimension(&ac), 2);
  EXPECT_EQ(ntype_get_array_dimension(&a1), 1);
  EXPECT_EQ(ntype_get_array_dimension(&cls), 1);
  ntype i = nt(NTYPE_INT);
  EXPECT_EQ(ntype_get_array_dimension(&i), 0);
  EXPECT_EQ(ntype_get_array_dimension(nullptr), 0);
  ntype e{};
  // The last argument is how many levels to peel off: 1 leaves the inner array, 2 reaches its
  // INTEGER.
  ntype_get_array_element_ntype(&a2, &e, 1);
  EXPECT_EQ(e.type, NTYPE_ARR);
  ntype_get_array_element_ntype(&a2, &e, 2);
  EXPECT_EQ(e.type, NTYPE_INT);
  EXPECT_EQ(e.len, 4);

  ntype_rec_desc rd{};
  rd.sch_id = 13;
  ntype rec = nt(NTYPE_RECORD, 0, 0, &rd);
  // The schema id is read from the type's own descriptor, so the nested array reports the outer 12
  // and not the inner 11. Scalars, a missing descriptor and a null type give -1.
  EXPECT_EQ(ntype_get_pltype_schid(&cls), 77);
  EXPECT_EQ(ntype_get_pltype_schid(&a2), 12);
  EXPECT_EQ(ntype_get_pltype_schid(&rec), 13);
  EXPECT_EQ(ntype_get_pltype_schid(&i), -1);
  ntype bare = nt(NTYPE_RECORD);
  EXPECT_EQ(ntype_get_pltype_schid(&bare), -1);
  EXPECT_EQ(ntype_get_pltype_schid(nullptr), -1);
}

// The heap supplies the list nodes, so lists filled from it are usable only until the destructor
// frees it.
struct Layout : ::testing::Test {
  TestHost host;
  mem_heap *heap = mem_heap_create_low2(nullptr, nullptr, nullptr, 0, nullptr, KX_FLINE, 0, 0);
  ~Layout() override { mem_heap_free(nullptr, heap); }
  static std::vector<udint8> slots(const ntype_obj_list &l) {
    std::vector<udint8> v;
    for (const ntype_obj_node *n = l.first; n; n = n->next) v.push_back(n->slot);
    return v;
  }
};

TEST_F(Layout, RecordComponentsTakeTheirSlots) {
  // Well above the number of objects laid out here, so the limit plays no part in this test.
  host.ini.set(INI_NTYPE_MAX_OBJ_NUM, 100);
  ntype_cls_desc cd{};
  // Fields are written last to first because each one needs the address of its successor.
  ntype_fld f4{nt(NTYPE_DEC, 10, 2), nullptr, "d"};
  ntype_fld f3{nt(NTYPE_CLASS, 0, 0, &cd), &f4, "c"};
  ntype_fld f2{nt(NTYPE_VARCHAR, 10), &f3, "v"};
  ntype_fld f1{nt(NTYPE_INT, 4), &f2, "i"};
  ntype_rec_desc rd{"R", 4, &f1, 0};
  ntype rec = nt(NTYPE_RECORD, 0, 0, &rd);
  udint4 slot = 0;
  ntype_obj_list objs{}, strs{};
  // The INTEGER takes slot 0, the VARCHAR slots 1 to 10 and the class slot 11; after the decimal
  // the next free slot is 17. Strings and classes go to separate lists, and the two numbers are in
  // neither.
  ASSERT_EQ(ntype_get_obj_off(host.env(), &rec, &slot, &objs, &strs, heap), 0);
  EXPECT_EQ(slots(strs), std::vector<udint8>{1});
  EXPECT_EQ(slots(objs), std::vector<udint8>{11});
  EXPECT_EQ(slot, 17u);
  EXPECT_EQ(strs.count, 1u);
  EXPECT_EQ(objs.last, objs.first);
  // A static array lays its element out once per element, from the slot given.
  ntype_arr_desc sd{};
  sd.elem = nt(NTYPE_CHAR, 5);
  sd.n_elems = 3;
  ntype sarr = nt(NTYPE_SARR, 3, 0, &sd);
  // The lists are not cleared, so the new entries are appended after the old 1. A CHAR also takes
  // 10 slots, which puts the three elements at 2, 12 and 22 and leaves 32 as the next free slot.
  slot = 2;
  ASSERT_EQ(ntype_get_obj_off(host.env(), &sarr, &slot, &objs, &strs, heap), 0);
  EXPECT_EQ(slots(strs), (std::vector<udint8>{1, 2, 12, 22}));
  EXPECT_EQ(strs.last->prev->slot, 12u);
  EXPECT_EQ(slot, 32u);
}

// Covers three ways to fail, which differ in what they leave behind: the object limit, a heap
// already in overflow, and a list node that cannot be allocated.
TEST_F(Layout, TooManyObjectsAndHeapOverflow) {
  host.ini.set(INI_NTYPE_MAX_OBJ_NUM, 2);
  ntype_cls_desc cd{};
  ntype_arr_desc sd{};
  sd.elem = nt(NTYPE_CLASS, 0, 0, &cd);
  sd.n_elems = 3;
  ntype sarr = nt(NTYPE_SARR, 3, 0, &sd);
  udint4 slot = 0;
  ntype_obj_list objs{}, strs{};
  // The third class would exceed the limit of 2. The two already entered stay in the list, and the
  // error is pushed with the function's name.
  EXPECT_EQ(ntype_get_obj_off(host.env(), &sarr, &slot, &objs, &strs, heap), -3524);
  EXPECT_EQ(objs.count, 2u);
  EXPECT_EQ(host.top_code(), -3524);
  EXPECT_EQ(host.top_loc(), "ntype_get_obj_off");

  // A heap that took backup memory refuses at once.
  host.clear_errors();
  host.ini.set(INI_NTYPE_MAX_OBJ_NUM, 100);
  testsupport::TestMem backing{testsupport::TestMem::kPool};
  mem_heap *h = mem_heap_create_low2(nullptr, nullptr, backing, 0, nullptr, KX_FLINE, 0, 0);
  // With the pool refusing from the first request, the next heap allocation has to fall back to
  // backup memory, which sets the overflow mark checked below.
  backing.fail_from(1);
  ASSERT_NE(mem_heap_alloc_low(nullptr, h, 4096, 0, KX_FLINE), nullptr);  // from backup
  ASSERT_NE(mem_heap_mem_overflow(h), 0);
  ntype i = nt(NTYPE_INT);
  ntype_obj_list o2{}, s2{};
  slot = 0;
  // An INTEGER adds nothing to either list, so the refusal comes from the heap's state and not
  // from a failed allocation; the slot has not moved.
  EXPECT_EQ(ntype_get_obj_off(host.env(), &i, &slot, &o2, &s2, h), -503);
  EXPECT_EQ(host.top_code(), -503);
  EXPECT_EQ(slot, 0u);
  mem_heap_free(nullptr, h);

  // A node that cannot be had: -503 without a push.
  host.clear_errors();
  mem_heap *tiny = mem_heap_create_low2(nullptr, nullptr, nullptr, 0, nullptr, KX_FLINE, 0, 0);
  while ((size_t)(tiny->end - tiny->top) >= 8) mem_heap_alloc_low(nullptr, tiny, 8, 0, KX_FLINE);
  // A string type is used because it needs a list node. The heap has fewer than 8 bytes left by
  // now, so the node calls for new memory from the system.
  ntype v = nt(NTYPE_VARCHAR, 10);
  os_mem_fail_after(0);
  sdint4 rc = ntype_get_obj_off(host.env(), &v, &slot, &o2, &s2, tiny);
  // Allocation is switched back on before the results are checked, so that nothing after the
  // tested call runs into the forced failure.
  os_mem_fail_after(-1);
  EXPECT_EQ(rc, -503);
  EXPECT_EQ(host.depth(), 0);
  mem_heap_free(nullptr, tiny);
}

// Column numbers are compared by their low 16 bits: 0x1FFF1 becomes 0xFFF1, which is -15. The wide
// flag raises the length for -14 from 16 to 1024.
TEST_F(Classes, PseudoColumnDescriptors) {
  struct Case {
    sdint4 column, wide;
    udint2 type, len;
  } cases[] = {{-15, 0, NTYPE_BLOB, 0x8000},
               {-14, 0, NTYPE_VARBINARY, 16},
               {-14, 1, NTYPE_VARBINARY, 1024},
               {-1, 0, NTYPE_ROWID, 12},
               {0x1FFF1, 0, NTYPE_BLOB, 0x8000},  // compared as 16-bit numbers
               {0x10000 - 14, 1, NTYPE_VARBINARY, 1024}};
  // Repeated in each state of the block, with the state's name in the message. A failed ASSERT
  // leaves only the lambda, so the test itself goes on.
  auto check = [&](const char *when) {
    for (const Case &c : cases) {
      const ntype *t = ntype_get_oid_or_rowinfo_tp(c.column, c.wide);
      ASSERT_NE(t, nullptr) << when;
      EXPECT_EQ(t->type, c.type) << when << " " << c.column;
      EXPECT_EQ(t->len, c.len) << when << " " << c.column;
      EXPECT_EQ(t->prec, 0) << when;
    }
  };
  check("before init");  // a valid answer before the block is made
  ASSERT_EQ(ntype_oid_rowinfo_type_init(nullptr), 0);
  // Remembered so that the failed second init can be shown to leave this very block in place.
  const ntype *made = global_ntype_objtab_tp;
  check("after init");
  // A failed allocation answers -503 and keeps what was there.
  os_mem_fail_after(0);
  sdint4 rc = ntype_oid_rowinfo_type_init(nullptr);
  os_mem_fail_after(-1);
  EXPECT_EQ(rc, -503);
  EXPECT_EQ(global_ntype_objtab_tp, made);
  // The lookup has to keep answering without the block, just as it did before the first init.
  nytpe_oid_rowinfo_type_deinit(nullptr);
  check("after deinit");
}

}  // namespace
