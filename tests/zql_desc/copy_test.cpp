// Copies of a row descriptor: each copy owns its LOB information,
// encryption block and composite part, so resetting or freeing one of the
// two in any order leaves the other whole (the sanitizer build sees a
// double free, a use after free or a leak).
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "knl/di_mem.h"
#include "os/os_mem.h"
#include "tests/support/fail_after.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/lob/zql_lob_info.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/zql_handles.h"

namespace {

using testsupport::FailAfter;

// An IRD outside any statement, as a cache keeps one.
struct Ird {
  dhdesc d{};
  bool live = true;
  Ird() { zql_init_desc(&d, nullptr, DESC_IRD); }
  ~Ird() { release(); }
  void release() {
    if (live) zql_deinit_desc(&d);
    live = false;
  }
  dhdesc *get() { return &d; }
  ird_rec *rec(udint4 n) { return zql_desc_ird_rec(&d, n); }
};

// The parts as the prepare reply makes them.
lob_info *new_lob(udint4 table_id) {
  auto *l = (lob_info *)di_malloc(nullptr, sizeof(lob_info), KX_FLINE);
  zql_init_lob_info(l);
  l->table_id = table_id;
  return l;
}
col_fenc_info *new_fenc(udint4 key_id, const char *name) {
  auto *f = (col_fenc_info *)di_malloc(nullptr, sizeof(col_fenc_info), KX_FLINE);
  memset(f, 0, sizeof *f);
  f->key_id = key_id;
  strcpy(f->key_name, name);
  return f;
}
// The composite part of a class of that name, as the object layer builds it.
void *new_comp(const std::string &name) {
  dtype t{};
  EXPECT_EQ(zql_dtype_make_cls(&t, name.c_str(), 0), EC_ZQL_SUCCESS);
  return t.comp;
}
std::string comp_bytes(const void *comp) { return ((const cls_desc *)comp)->name; }

// Four columns: a plain INT, a LOB, an encrypted column, an object type
// that also has LOB information.
void fill_source(Ird &s) {
  ASSERT_EQ(zql_set_desc_count(s.get(), 4), EC_ZQL_SUCCESS);
  const char *names[] = {"ID", "DOC", "SECRET", "SHAPE"};
  for (udint4 n = 1; n <= 4; n++) {
    col_desc &c = s.rec(n)->col;
    c.unnamed = 0;
    c.nullable = 1;
    c.desc_state = 1;
    strcpy(c.name, names[n - 1]);
    strcpy(c.table_name, "T");
    s.rec(n)->auto_unique = n == 1;
    s.rec(n)->updatable = 2;
  }
  s.rec(1)->col.type = {DT_INT, 10, 0, nullptr};
  s.rec(2)->col.type = {DT_BLOB, 0x7FFFFFFF, 0, nullptr};
  s.rec(2)->col.lob = new_lob(0x1234);
  s.rec(2)->col.lob_flag = 1;
  s.rec(3)->col.type = {DT_VARBINARY, 100, 0, nullptr};
  s.rec(3)->col.fenc_info = new_fenc(7, "K7");
  s.rec(3)->col.fenc_flag = 1;
  s.rec(4)->col.type = {DT_CLASS, 0, 0, new_comp("class SHAPE")};
  s.rec(4)->col.lob = new_lob(0x99);
  s.rec(4)->col.lob_flag = 1;
}

// What a record of the copy must still hold.
void expect_whole(Ird &t) {
  ASSERT_EQ(zql_get_desc_count(t.get()), 4);
  EXPECT_STREQ(t.rec(1)->col.name, "ID");
  EXPECT_EQ(t.rec(1)->col.type.type, DT_INT);
  EXPECT_EQ(t.rec(1)->auto_unique, 1);
  EXPECT_STREQ(t.rec(3)->col.table_name, "T");
  ASSERT_NE(t.rec(2)->col.lob, nullptr);
  EXPECT_EQ(t.rec(2)->col.lob->table_id, 0x1234u);
  EXPECT_EQ(t.rec(2)->col.lob->lob_id, -1);
  ASSERT_NE(t.rec(3)->col.fenc_info, nullptr);
  EXPECT_EQ(((col_fenc_info *)t.rec(3)->col.fenc_info)->key_id, 7u);
  EXPECT_STREQ(((col_fenc_info *)t.rec(3)->col.fenc_info)->key_name, "K7");
  ASSERT_NE(t.rec(4)->col.type.comp, nullptr);
  EXPECT_EQ(comp_bytes(t.rec(4)->col.type.comp), "class SHAPE");
  EXPECT_EQ(t.rec(4)->col.lob->table_id, 0x99u);
}

TEST(CopyIrd, TheCopyOwnsPartsOfItsOwn) {
  Ird s, t;
  fill_source(s);
  ASSERT_EQ(zql_copy_ird(s.get(), t.get()), EC_ZQL_SUCCESS);
  expect_whole(t);
  for (udint4 n = 1; n <= 4; n++) {
    const col_desc &a = s.rec(n)->col, &b = t.rec(n)->col;
    if (a.lob) {
      EXPECT_NE(a.lob, b.lob) << n;
    }
    if (a.fenc_info) {
      EXPECT_NE(a.fenc_info, b.fenc_info) << n;
    }
    if (a.type.comp) {
      EXPECT_NE(a.type.comp, b.type.comp) << n;
    }
    EXPECT_EQ(a.lob_flag, b.lob_flag) << n;
    EXPECT_EQ(a.fenc_flag, b.fenc_flag) << n;
  }
  // A LOB parsed into the source's record before a fetch leaves the copy's.
  s.rec(2)->col.lob->lob_id = 55;
  zql_reset_desc_ids_for_fetch(s.get());
  EXPECT_EQ(t.rec(2)->col.lob->table_id, 0x1234u);
  EXPECT_EQ(t.rec(2)->col.lob->lob_id, -1);
}

// Either descriptor goes first, by a reset or a free; the other stays whole
// and is released cleanly afterwards.
TEST(CopyIrd, EitherSideResetOrFreedFirst) {
  enum Step { kResetSource, kFreeSource, kResetTarget, kFreeTarget };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  } cases[] = {
      {"source reset", {kResetSource}},
      {"source freed", {kFreeSource}},
      {"target reset", {kResetTarget}},
      {"target freed", {kFreeTarget}},
      {"source reset, then freed", {kResetSource, kFreeSource}},
      {"target reset, then source freed", {kResetTarget, kFreeSource}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Ird s, t;
    fill_source(s);
    ASSERT_EQ(zql_copy_ird(s.get(), t.get()), EC_ZQL_SUCCESS);
    bool source_gone = false, target_gone = false;
    for (Step st : c.steps) {
      switch (st) {
        case kResetSource:
          zql_reset_desc(s.get());
          source_gone = true;
          break;
        case kFreeSource:
          s.release();
          source_gone = true;
          break;
        case kResetTarget:
          zql_reset_desc(t.get());
          target_gone = true;
          break;
        case kFreeTarget:
          t.release();
          target_gone = true;
          break;
      }
    }
    if (source_gone && !target_gone) expect_whole(t);
    if (target_gone && !source_gone) expect_whole(s);
  }
}

TEST(CopyIrd, CopyingAgainReplacesWhatTheTargetOwned) {
  Ird s, t;
  fill_source(s);
  // The target has more records than the source, some above a lowered
  // count that still own parts: none of them may be lost.
  ASSERT_EQ(zql_set_desc_count(t.get(), 9), EC_ZQL_SUCCESS);
  for (udint4 n : {2u, 5u, 7u}) {
    t.rec(n)->col.lob = new_lob(n);
    t.rec(n)->col.type = {DT_CLASS, 0, 0, new_comp("old")};
  }
  t.rec(7)->col.fenc_info = new_fenc(1, "OLD");
  ASSERT_EQ(zql_set_desc_count(t.get(), 3), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_copy_ird(s.get(), t.get()), EC_ZQL_SUCCESS);
  expect_whole(t);
  ASSERT_EQ(zql_copy_ird(s.get(), t.get()), EC_ZQL_SUCCESS);  // over its own copy
  expect_whole(t);

  Ird empty;
  ASSERT_EQ(zql_copy_ird(empty.get(), t.get()), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_get_desc_count(t.get()), 0);
}

// A composite part left on a type that is no longer an object type is not
// the record's to copy.
TEST(CopyIrd, OnlyObjectTypesCarryACompositePart) {
  Ird s, t;
  ASSERT_EQ(zql_set_desc_count(s.get(), 2), EC_ZQL_SUCCESS);
  s.rec(1)->col.type = {DT_BLOB, 0, DT_BLOB_OBJ_SCALE, new_comp("blob object")};
  static char not_owned;
  s.rec(2)->col.type = {DT_INT, 10, 0, &not_owned};
  ASSERT_EQ(zql_copy_ird(s.get(), t.get()), EC_ZQL_SUCCESS);
  EXPECT_EQ(comp_bytes(t.rec(1)->col.type.comp), "blob object");
  EXPECT_EQ(t.rec(2)->col.type.comp, nullptr);
}

// Every allocation of a copy failing in turn: -70017 and a target with no
// records, the source untouched, nothing leaked.
TEST(CopyIrd, OutOfMemoryLeavesTheTargetEmpty) {
  Ird s;
  fill_source(s);
  bool done = false;
  for (sdint8 n = 0; n < 20 && !done; n++) {
    SCOPED_TRACE(n);
    Ird t;
    sdint4 rc;
    {
      FailAfter after(n);
      rc = zql_copy_ird(s.get(), t.get());
    }
    if (rc == EC_ZQL_SUCCESS) {
      expect_whole(t);
      done = true;
      EXPECT_EQ(n, 5);  // the block and four parts
      continue;
    }
    EXPECT_EQ(rc, EC_ZQL_OUT_OF_MEMORY);
    EXPECT_EQ(zql_get_desc_count(t.get()), 0);
    expect_whole(s);
  }
  EXPECT_TRUE(done);
}

}  // namespace
