// Descriptors: record blocks that never move, record 0, the limit of the
// record count, resets, what records own, and the six descriptors of a
// statement with the statement attributes they hold.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "knl/di_mem.h"
#include "os/os_mem.h"
#include "tests/support/fail_after.h"
#include "tests/zql_core/zql_fixture.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/lob/zql_lob_info.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

using testsupport::FailAfter;

// A descriptor of one kind outside any statement.
struct Desc {
  // Value-initialised so the storage starts zeroed before zql_init_desc fills in the header.
  dhdesc d{};
  // With a null owner there is no connection to take settings from, so application records fall
  // back to those of the module.
  explicit Desc(sdint4 kind) { zql_init_desc(&d, nullptr, kind); }
  ~Desc() { zql_deinit_desc(&d); }
  dhdesc *operator->() { return &d; }
  dhdesc *get() { return &d; }
};

// Follows the block chain from hdr.first and lists each block's record count in chain order. The
// sizes add up to hdr.cap, so a test can tell one large growth from several small ones.
std::vector<udint2> block_sizes(const dhdesc *d) {
  std::vector<udint2> out;
  for (const desc_rec_block *b = d->hdr.first; b; b = b->next) out.push_back(b->n_recs);
  return out;
}

// Allocated with di_malloc because the record it is hung on takes ownership and releases it on
// reset or deinit. The caller must store it in a record or it leaks.
lob_info *new_lob() {
  auto *l = (lob_info *)di_malloc(nullptr, sizeof(lob_info), KX_FLINE);
  zql_init_lob_info(l);
  return l;
}

// The composite part of a class with an INT field and an array-of-INT
// field, as the object layer builds it: blocks nested three deep.
void *new_cls_comp() {
  dtype c{}, i{}, a{};
  zql_dtype_scalar(&i, DT_INT, 4, 0);
  // These checks are EXPECT and not ASSERT because the function returns a value, and a fatal gtest
  // assertion needs a void function.
  EXPECT_EQ(zql_dtype_make_cls(&c, "SHAPE", 0), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_dtype_make_arr(&a, "INTS", 0, &i), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_dtype_add_fld(&c, &i), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_dtype_add_fld(&c, &a), EC_ZQL_SUCCESS);
  // The array type is released here while the class lives on, which relies on zql_dtype_add_fld
  // leaving the class with its own hold on the field's type.
  zql_free_type_desc(&a);
  // Only the composite part leaves the function. The local c is not freed, so the record that
  // receives the pointer becomes its owner.
  return c.comp;
}

// Reads diagnostic record 1 of a handle and gives its native code. The code starts at 0, so a
// handle with nothing recorded cannot be taken for one holding an EC_ZQL error.
sdint4 first_diag_code(sdint2 htype, void *h) {
  sdint4 code = 0;
  sdbyte msg[256];
  sdint2 len = 0;
  zql_get_diag_rec_inner(htype, h, 1, &code, msg, sizeof msg, &len);
  return code;
}

// The parameter is the descriptor kind. Growth has to behave the same for all record layouts, so
// each test below runs once per kind.
class DescKinds : public ::testing::TestWithParam<sdint4> {};

// A growth allocates the shortfall plus three spare records. Count 1 on an empty descriptor gives
// a block of 1 + 3 = 4; counts 2 to 4 fit in it; count 5 is one short and adds another block of 4.
TEST_P(DescKinds, GrowthAppendsBlocksOfFourAndRecordsNeverMove) {
  Desc d(GetParam());
  EXPECT_EQ(d->hdr.cap, 0);
  EXPECT_EQ(d->hdr.first, nullptr);
  std::vector<void *> addr;
  for (udint4 n = 1; n <= 5; n++) {
    ASSERT_EQ(zql_set_desc_count(d.get(), n), EC_ZQL_SUCCESS);
    EXPECT_EQ(zql_get_desc_count(d.get()), n);
    // Record n goes to index n - 1, which the comparison of addresses at the end relies on.
    addr.push_back(zql_desc_nth_rec(d.get(), n));
  }
  EXPECT_EQ(block_sizes(d.get()), (std::vector<udint2>{4, 4}));
  EXPECT_EQ(d->hdr.cap, 8);
  // Lookup is bounded by the capacity and not by the count: with the count at 5, records 6 to 8
  // are still found, and 9 is the first to give null.
  for (udint4 n = 1; n <= 8; n++) EXPECT_NE(zql_desc_nth_rec(d.get(), n), nullptr) << n;
  EXPECT_EQ(zql_desc_nth_rec(d.get(), 9), nullptr);

  // Many more growths: every address taken on the way still holds.
  for (udint4 n = 6; n <= 300; n++) {
    // A new block is needed only at every fourth step, 9, 13 and so on up to 297. Callers keep raw
    // record pointers across these growths, so a block must never be reallocated.
    ASSERT_EQ(zql_set_desc_count(d.get(), n), EC_ZQL_SUCCESS);
    addr.push_back(zql_desc_nth_rec(d.get(), n));
  }
  for (udint4 n = 1; n <= 300; n++) EXPECT_EQ(zql_desc_nth_rec(d.get(), n), addr[n - 1]) << n;
  // Records are aligned and laid out one after the other within a block.
  for (void *p : addr) EXPECT_EQ((uintptr_t)p % 8, 0u);
  EXPECT_EQ(block_sizes(d.get()).size(), 75u);  // 300 records, 4 at a time
}

// The spare records are added once per growth, however far the count jumps.
TEST_P(DescKinds, JumpingGrowsOnceWithThreeAhead) {
  Desc d(GetParam());
  // From empty, 10 + 3 gives a single block of 13.
  ASSERT_EQ(zql_set_desc_count(d.get(), 10), EC_ZQL_SUCCESS);
  EXPECT_EQ(block_sizes(d.get()), (std::vector<udint2>{13}));
  // The capacity of 13 is one short of 14, so the new block holds 1 + 3 = 4 records and the
  // capacity becomes 17.
  ASSERT_EQ(zql_set_desc_count(d.get(), 14), EC_ZQL_SUCCESS);
  EXPECT_EQ(block_sizes(d.get()), (std::vector<udint2>{13, 4}));
  EXPECT_NE(zql_desc_nth_rec(d.get(), 17), nullptr);
  EXPECT_EQ(zql_desc_nth_rec(d.get(), 18), nullptr);
}

TEST_P(DescKinds, RecordZeroIsTheBookmarkOutsideTheBlocks) {
  Desc d(GetParam());
  ASSERT_EQ(zql_set_desc_count(d.get(), 3), EC_ZQL_SUCCESS);
  // The bookmark record sits in the header, so looking up number 0 gives null even when blocks
  // exist. Code that wants it must go to hdr.bookmark.
  EXPECT_EQ(zql_desc_nth_rec(d.get(), 0), nullptr);
  d->hdr.bookmark.read_pos = DESC_READ_DONE;
  // Numbering starts at 1: record 1 is the very start of the first block, with no slot kept in
  // front of it for the bookmark.
  EXPECT_EQ(zql_desc_nth_rec(d.get(), 1), d->hdr.first->recs);
  // The fetch reset is tried on the two implementation kinds, where it must also clear the read
  // position of the bookmark, although no block holds that record.
  if (GetParam() == DESC_IRD || GetParam() == DESC_IPD) {
    zql_reset_desc_ids_for_fetch(d.get());
    EXPECT_EQ(d->hdr.bookmark.read_pos, 0);
  }
}

TEST_P(DescKinds, CountLimitIs65535) {
  Desc d(GetParam());
  ASSERT_EQ(zql_set_desc_count(d.get(), 32768), EC_ZQL_SUCCESS);  // not a 15-bit limit
  EXPECT_EQ(d->hdr.cap, 32771);
  // The shortfall plus three would give 65536, one above the limit, so the second block is cut to
  // 65535 - 32771 = 32764 records.
  ASSERT_EQ(zql_set_desc_count(d.get(), 65533), EC_ZQL_SUCCESS);
  EXPECT_EQ(d->hdr.cap, 65535);  // three ahead, capped
  // The capped capacity already covers this count, so no third block appears.
  ASSERT_EQ(zql_set_desc_count(d.get(), 65535), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_get_desc_count(d.get()), 65535);
  EXPECT_NE(zql_desc_nth_rec(d.get(), 65535), nullptr);
  EXPECT_EQ(block_sizes(d.get()).size(), 2u);
  // The count is kept in 16 bits, so the limit has to be tested on the full argument. Cut to 16
  // bits first, 65536 would become 0 and 0x10000 + 5 would become 5, and both would pass. Adding
  // three to 0xFFFFFFFF in 32 bits would wrap to 2.
  for (udint4 n : {65536u, 70000u, 0x10000u + 5u, 0xFFFFFFFFu}) {
    EXPECT_EQ(zql_set_desc_count(d.get(), n), EC_ZQL_TOO_MANY_PARAMS) << n;
    EXPECT_EQ(zql_get_desc_count(d.get()), 65535);
    EXPECT_EQ(d->hdr.cap, 65535);
  }
}

TEST_P(DescKinds, OutOfMemoryLeavesTheDescriptorAsItWas) {
  // Count 2 leaves a capacity of 2 + 3 = 5, so 6 is the smallest count that has to allocate.
  Desc d(GetParam());
  ASSERT_EQ(zql_set_desc_count(d.get(), 2), EC_ZQL_SUCCESS);
  void *r1 = zql_desc_nth_rec(d.get(), 1);
  {
    // No allocation succeeds while this object lives. The inner scope ends it before the retry at
    // the end of the test.
    FailAfter none(0);
    EXPECT_EQ(zql_set_desc_count(d.get(), 6), EC_ZQL_OUT_OF_MEMORY);
  }
  // The count must change only after the new block is in place. Otherwise it would stay at 6 with
  // just five records behind it.
  EXPECT_EQ(zql_get_desc_count(d.get()), 2);
  EXPECT_EQ(d->hdr.cap, 5);
  EXPECT_EQ(block_sizes(d.get()).size(), 1u);
  EXPECT_EQ(zql_desc_nth_rec(d.get(), 1), r1);
  EXPECT_EQ(zql_desc_nth_rec(d.get(), 6), nullptr);
  // The same call works once memory is back, so the failed attempt left nothing half linked.
  ASSERT_EQ(zql_set_desc_count(d.get(), 6), EC_ZQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(All, DescKinds,
                         ::testing::Values(DESC_IRD, DESC_IPD, DESC_ARD, DESC_APD, DESC_EXPLICIT));

TEST(Desc, InitialHeaderAndRecords) {
  Desc ipd(DESC_IPD), ird(DESC_IRD), ard(DESC_ARD);
  EXPECT_TRUE(hhead_magic_valid(ipd.get(), DSQL_HANDLE_DESC));
  EXPECT_EQ(ipd->hdr.kind, DESC_IPD);
  EXPECT_EQ(ipd->hdr.array_size, 1u);
  EXPECT_EQ(ipd->diag.htype, DSQL_HANDLE_DESC);
  // A fresh descriptor has no records. Raising the count creates them and fills in the defaults
  // checked below.
  for (Desc *d : {&ipd, &ird, &ard}) ASSERT_EQ(zql_set_desc_count(d->get(), 1), EC_ZQL_SUCCESS);

  // An untouched parameter record is an unnamed input parameter of unknown type, with derived set
  // to 1 to say that its type did not come from the application.
  ipd_rec *p = zql_desc_ipd_rec(ipd.get(), 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->bind_param_type, 1);
  EXPECT_EQ(p->col.unnamed, 1);
  EXPECT_EQ(p->col.type.type, DT_UNKNOWN);
  EXPECT_EQ(p->col.type.len, 32767);
  EXPECT_EQ(p->derived, 1);
  EXPECT_EQ(p->type.verbose_type, DT_UNKNOWN);
  EXPECT_EQ(p->type.concise_type, DT_UNKNOWN);
  EXPECT_EQ(p->type.interval_precision, 9);

  ad_rec *a = zql_desc_ad_rec(ard.get(), 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->type.concise_type, RAZA_C_DEFAULT);
  EXPECT_EQ(a->type.length, 1);
  EXPECT_EQ(a->bound, 0);

  // A lookup of the wrong record layout gives none.
  EXPECT_EQ(zql_desc_ad_rec(ipd.get(), 1), nullptr);
  EXPECT_EQ(zql_desc_ipd_rec(ird.get(), 1), nullptr);
  EXPECT_EQ(zql_desc_ird_rec(ard.get(), 1), nullptr);
  EXPECT_NE(zql_desc_ird_rec(ird.get(), 1), nullptr);
}

// Lowering the count hides records from the count but neither frees nor clears them, so bindings
// above it come back when the count is raised again.
TEST(Desc, LoweringTheCountKeepsRecordsAndTheirContents) {
  Desc d(DESC_ARD);
  ASSERT_EQ(zql_set_desc_count(d.get(), 6), EC_ZQL_SUCCESS);
  int buf = 0;
  zql_desc_ad_rec(d.get(), 6)->data_ptr = &buf;
  zql_desc_ad_rec(d.get(), 6)->bound = 1;
  ASSERT_EQ(zql_set_desc_count(d.get(), 2), EC_ZQL_SUCCESS);
  // The capacity is still 6 + 3 = 9. Because 6 fits in it, the next call allocates nothing and
  // must not initialise the records again.
  EXPECT_EQ(d->hdr.cap, 9);
  ASSERT_EQ(zql_set_desc_count(d.get(), 6), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_desc_ad_rec(d.get(), 6)->data_ptr, &buf);
  EXPECT_EQ(zql_desc_ad_rec(d.get(), 6)->bound, 1);
  EXPECT_EQ(block_sizes(d.get()), (std::vector<udint2>{9}));
}

// A reset clears the column description of both records, but the type and direction only of the
// one still marked derived. Record 1 keeps derived at 1 and loses its type; record 2 has derived
// at 0 and keeps it.
TEST(Desc, ResettingAnIpdKeepsWhatTheApplicationSet) {
  Desc d(DESC_IPD);
  ASSERT_EQ(zql_set_desc_count(d.get(), 2), EC_ZQL_SUCCESS);
  for (udint4 n = 1; n <= 2; n++) {  // both described as INT
    ipd_rec *r = zql_desc_ipd_rec(d.get(), n);
    r->described = 1;
    r->col.type = {DT_INT, 10, 0, nullptr};
    r->col.desc_state = 1;
    r->col.unnamed = 0;
    strcpy(r->col.name, "C1");
    r->type.verbose_type = r->type.concise_type = RAZA_INT;
    r->type.length = 4;
  }
  // This pointer is used again after the reset and the new count, which works because the blocks
  // are kept and records never move.
  ipd_rec *set = zql_desc_ipd_rec(d.get(), 2);  // the application set its type
  set->derived = 0;
  set->bind_param_type = 4;
  set->type.concise_type = set->type.verbose_type = RAZA_BIGINT;
  // Allocated from the same allocator the descriptor frees with, since the reset releases this
  // array and sets the pointer to null.
  set->out_null_flags = (udbyte *)di_malloc(nullptr, 3, KX_FLINE);

  zql_reset_desc(d.get());
  EXPECT_EQ(zql_get_desc_count(d.get()), 0);
  // The capacity is still 5 after the reset, so raising the count from 0 to 2 brings back the same
  // two records.
  ASSERT_EQ(zql_set_desc_count(d.get(), 2), EC_ZQL_SUCCESS);  // same records again
  for (udint4 n = 1; n <= 2; n++) {
    ipd_rec *r = zql_desc_ipd_rec(d.get(), n);
    EXPECT_EQ(r->described, 0);
    EXPECT_EQ(r->col.type.type, DT_UNKNOWN);
    EXPECT_EQ(r->col.type.len, 32767);
    EXPECT_EQ(r->col.unnamed, 1);
    EXPECT_STREQ(r->col.name, "");
    EXPECT_EQ(r->out_null_flags, nullptr);
  }
  ipd_rec *derived = zql_desc_ipd_rec(d.get(), 1);
  const desc_type &t = derived->type;
  // The fields have different integer widths, so they are gathered as sdint8 and compared in one
  // go. All are zero or unknown except the interval precision of 9.
  EXPECT_EQ(std::vector<sdint8>({t.verbose_type, t.concise_type, t.precision, t.scale,
                                 t.datetime_code, t.length, t.octet_length, t.interval_precision}),
            std::vector<sdint8>({DT_UNKNOWN, DT_UNKNOWN, 0, 0, 0, 0, 0, 9}));
  EXPECT_EQ(derived->derived, 1);
  EXPECT_EQ(set->derived, 0);
  EXPECT_EQ(set->bind_param_type, 4);
  EXPECT_EQ(set->type.concise_type, RAZA_BIGINT);

  // Unbinding every parameter makes the records derived and input again.
  set->described = 1;
  // The column type differs from the BIGINT the application chose, so the check below can tell a
  // type taken from the column from one left over.
  set->col.type = {DT_SMALLINT, 5, 0, nullptr};
  zql_reset_ipd_for_unbind(d.get(), 0, 1);
  // With derived back at 1 the application's choice is dropped: the type follows the column again
  // and BIGINT gives way to SMALLINT.
  EXPECT_EQ(set->derived, 1);
  EXPECT_EQ(set->bind_param_type, 1);
  EXPECT_EQ(set->type.concise_type, RAZA_SMALLINT);
}

// The type defaults of an application record, one C type a row.
struct TypeCase {
  sdint4 c_type;
  // Date, time and interval types share a verbose type and are told apart by code. DATE, for
  // example, is verbose 50 with code 1 and TIME is verbose 50 with code 2.
  sdint2 verbose, precision, scale, code;
  sdint8 length;
  sdint4 interval_precision;
};
class AdTypeInfo : public ::testing::TestWithParam<TypeCase> {};
TEST_P(AdTypeInfo, Defaults) {
  const TypeCase &c = GetParam();
  ad_rec r{};
  // A marker value: it shows whether the call leaves octet_length alone or writes it.
  r.type.octet_length = 77;
  zql_set_ad_rec_type_info(&r, c.c_type);
  EXPECT_EQ(r.type.concise_type, c.c_type);
  EXPECT_EQ(r.type.verbose_type, c.verbose);
  EXPECT_EQ(r.type.precision, c.precision);
  EXPECT_EQ(r.type.scale, c.scale);
  EXPECT_EQ(r.type.datetime_code, c.code);
  EXPECT_EQ(r.type.length, c.length);
  EXPECT_EQ(r.type.interval_precision, c.interval_precision);
  // Of the types listed, only -1000 has its octet length cleared. That type has no defaults of its
  // own and is copied unchanged into both the concise and the verbose type.
  EXPECT_EQ(r.type.octet_length, c.c_type == -1000 ? 0 : 77);
}
// Types with a seconds part get precision and scale 6, the others 0 apart from NUMERIC's precision
// of 38. Interval rows all have length 28 and interval precision 2, and differ in their code.
INSTANTIATE_TEST_SUITE_P(
    All, AdTypeInfo,
    ::testing::Values(
        TypeCase{RAZA_C_NCHAR, 0, 0, 0, 0, 1, 0}, TypeCase{RAZA_C_BINARY, 12, 0, 0, 0, 1, 0},
        TypeCase{RAZA_C_DEFAULT, 30, 0, 0, 0, 1, 0}, TypeCase{RAZA_C_SSHORT, 1, 0, 0, 0, 2, 0},
        TypeCase{RAZA_C_DOUBLE, 6, 0, 0, 0, 8, 0}, TypeCase{RAZA_C_UTINYINT, 9, 0, 0, 0, 1, 0},
        TypeCase{RAZA_C_DATE, 50, 0, 0, 1, 6, 0}, TypeCase{RAZA_C_TIME, 50, 0, 0, 2, 6, 0},
        TypeCase{RAZA_C_TIMESTAMP, 50, 6, 6, 3, 16, 0},
        TypeCase{RAZA_C_NUMERIC, 16, 38, 0, 0, 38, 0},
        TypeCase{RAZA_C_INTERVAL_YEAR, 51, 0, 0, 1, 28, 2},
        TypeCase{RAZA_C_INTERVAL_MINUTE, 51, 0, 0, 5, 28, 2},
        TypeCase{RAZA_C_INTERVAL_SECOND, 51, 6, 6, 6, 28, 2},
        TypeCase{RAZA_C_INTERVAL_YEAR_TO_MONTH, 51, 0, 0, 7, 28, 2},
        TypeCase{RAZA_C_INTERVAL_DAY_TO_SECOND, 51, 6, 6, 10, 28, 2},
        TypeCase{RAZA_C_INTERVAL_HOUR_TO_MINUTE, 51, 0, 0, 11, 28, 2},
        TypeCase{RAZA_C_INTERVAL_HOUR_TO_SECOND, 51, 6, 6, 12, 28, 2},
        TypeCase{RAZA_C_INTERVAL_MINUTE_TO_SECOND, 51, 6, 6, 13, 28, 2},
        TypeCase{-1000, -1000, 0, 0, 0, 0, 0}, TypeCase{RAZA_C_CLASS, 31, 0, 0, 0, 8, 0},
        TypeCase{RAZA_C_WCHAR, 1001, 0, 0, 0, 8, 0}));

// What records own is released with the descriptor, also above a lowered
// count (the leak check of the sanitizer build sees any block left).
TEST(Desc, FreeingReleasesWhatRecordsOwn) {
  {
    Desc d(DESC_IPD);
    ASSERT_EQ(zql_set_desc_count(d.get(), 6), EC_ZQL_SUCCESS);
    // Record 1 lies below the lowered count and record 6 above it, so a release that stopped at
    // the count would leak what record 6 owns.
    for (udint4 n : {1u, 6u}) {
      ipd_rec *r = zql_desc_ipd_rec(d.get(), n);
      r->col.lob = new_lob();
      r->col.lob_flag = 1;
      r->col.fenc_info = di_malloc(nullptr, 16, KX_FLINE);
      // The composite part now belongs to the record, and releasing it has to go down through the
      // nested blocks.
      r->col.type = {DT_CLASS, 0, 0, new_cls_comp()};
      r->out_null_flags = (udbyte *)di_malloc(nullptr, 4, KX_FLINE);
    }
    ASSERT_EQ(zql_set_desc_count(d.get(), 2), EC_ZQL_SUCCESS);
  }
  {
    Desc d(DESC_IRD);
    ASSERT_EQ(zql_set_desc_count(d.get(), 3), EC_ZQL_SUCCESS);
    // Taken before the reset and read after it, which is allowed because the reset keeps the
    // blocks.
    ird_rec *r = zql_desc_ird_rec(d.get(), 3);
    r->col.lob = new_lob();
    // A BLOB with the object scale carries a composite part too, so the release cannot depend on
    // the type being DT_CLASS.
    r->col.type = {DT_BLOB, 0, DT_BLOB_OBJ_SCALE, new_cls_comp()};
    zql_reset_desc(d.get());  // releases, and keeps the blocks
    EXPECT_EQ(r->col.lob, nullptr);
    EXPECT_EQ(r->col.type.comp, nullptr);
    EXPECT_EQ(d->hdr.cap, 6);
  }
  {
    Desc d(DESC_ARD);
    ASSERT_EQ(zql_set_desc_count(d.get(), 1), EC_ZQL_SUCCESS);
    // Parsing fills a format that the record then owns. Nothing is asserted about freeing it or
    // the second format; the leak check covers both when d goes out of scope.
    ASSERT_EQ(zql_parse_dtfmt("YYYY-MM-DD", &zql_desc_ad_rec(d.get(), 1)->dt_fmt_parsed, 46, 2),
              EC_ZQL_SUCCESS);
    ASSERT_EQ(zql_parse_dtfmt("HH24:MI", &zql_desc_ad_rec(d.get(), 1)->dt_fmt2_parsed, 46, 3),
              EC_ZQL_SUCCESS);
  }
}

// Before a fetch the LOB information of every record up to the count goes
// back to its initial state, with the read positions.
TEST(Desc, FetchResetClearsLobInformationAndReadState) {
  for (sdint4 kind : {DESC_IRD, DESC_IPD}) {
    SCOPED_TRACE(kind);
    Desc d(kind);
    ASSERT_EQ(zql_set_desc_count(d.get(), 3), EC_ZQL_SUCCESS);
    // Kept apart from the records so the structures can be read directly after the reset, which
    // must clear them in place and not free them.
    lob_info *lob[3];
    for (udint4 n = 1; n <= 3; n++) {
      // Both implementation layouts embed the same column description, so the LOB part of the test
      // is shared and only the read state differs.
      col_desc *c = kind == DESC_IRD ? &zql_desc_ird_rec(d.get(), n)->col
                                     : &zql_desc_ipd_rec(d.get(), n)->col;
      c->lob = lob[n - 1] = new_lob();
      c->lob_flag = 1;
      // None of these values is an initial one, so each check after the reset proves that the
      // field was rewritten.
      lob[n - 1]->table_id = 5;
      lob[n - 1]->lob_id = 77;
      lob[n - 1]->data_len = 10;
      lob[n - 1]->parsed = 1;
      if (kind == DESC_IRD) {
        zql_desc_ird_rec(d.get(), n)->read_pos = DESC_READ_DONE;
      } else {
        zql_desc_ipd_rec(d.get(), n)->out_read_pos = (udint8)DESC_READ_DONE;
        zql_desc_ipd_rec(d.get(), n)->out_null_flags = (udbyte *)di_malloc(nullptr, 2, KX_FLINE);
      }
    }
    // Record 3 drops above the count but keeps its contents, which makes it the witness that the
    // reset stops at the count.
    ASSERT_EQ(zql_set_desc_count(d.get(), 2), EC_ZQL_SUCCESS);
    zql_reset_desc_ids_for_fetch(d.get());
    for (udint4 n = 1; n <= 2; n++) {
      EXPECT_EQ(lob[n - 1]->table_id, 0xFFFFFFFFu);
      EXPECT_EQ(lob[n - 1]->lob_id, -1);
      EXPECT_EQ(lob[n - 1]->data_len, 0u);
      EXPECT_EQ(lob[n - 1]->parsed, 0);
      if (kind == DESC_IRD) {
        EXPECT_EQ(zql_desc_ird_rec(d.get(), n)->read_pos, 0);
      } else {
        EXPECT_EQ(zql_desc_ipd_rec(d.get(), n)->out_read_pos, 0u);
        EXPECT_EQ(zql_desc_ipd_rec(d.get(), n)->out_null_flags, nullptr);
      }
    }
    EXPECT_EQ(lob[2]->lob_id, 77);  // above the count
  }
}

// Uses a bare dhdesc and not the wrapper, because the header has to be read after deinit, while
// the storage still exists.
TEST(Desc, DeinitClearsTheTag) {
  dhdesc d{};
  zql_init_desc(&d, nullptr, DESC_APD);
  ASSERT_EQ(zql_set_desc_count(&d, 9), EC_ZQL_SUCCESS);
  zql_deinit_desc(&d);
  EXPECT_FALSE(hhead_magic_valid(&d, DSQL_HANDLE_DESC));
  EXPECT_EQ(d.hdr.first, nullptr);
  EXPECT_EQ(d.hdr.cap, 0);
}

// Gaps do not matter: records 1, 3 and 6 give three, not six. With the count lowered to 5, record
// 6 is left out although it is still marked, and two remain.
TEST(Desc, ParameterCountsCountDescribedRecords) {
  Desc d(DESC_IPD);
  ASSERT_EQ(zql_set_desc_count(d.get(), 7), EC_ZQL_SUCCESS);
  for (udint4 n : {1u, 3u, 6u}) zql_desc_ipd_rec(d.get(), n)->described = 1;
  EXPECT_EQ(zql_get_param_count(d.get()), 3u);
  ASSERT_EQ(zql_set_desc_count(d.get(), 5), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_get_param_count(d.get()), 2u);
}

// ---- the descriptors of a statement --------------------------------------------

class StmtDescTest : public zqltest::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    // Each handle is the parent of the next, so this order is fixed. A failed ASSERT ends the
    // set-up here with the later pointers still null.
    ASSERT_EQ(zql_alloc_env(&env_), 0);
    ASSERT_EQ(zql_alloc_con(env_, &con_), 0);
    ASSERT_EQ(zql_alloc_stmt_shell(con_, &stmt_), 0);
  }
  // Frees in the reverse order, the connection before its environment. The null checks cover a
  // set-up that stopped early.
  void TearDown() override {
    if (con_) {
      EXPECT_EQ(zql_free_con(con_), 0);  // frees the children
    }
    if (env_) {
      EXPECT_EQ(zql_free_env(env_), 0);
    }
    CoreFixture::TearDown();
  }
  dhenv *env_ = nullptr;
  dhcon *con_ = nullptr;
  dhstmt *stmt_ = nullptr;
};

// Each statement has a regular pair for parameters, a pair for rows, and a second parameter pair
// for column encryption. The current ARD and APD start out pointing at the statement's own.
TEST_F(StmtDescTest, EveryStatementOwnsSixDescriptors) {
  const stmt_desc &sd = stmt_->desc;
  struct {
    dhdesc *d;
    sdint4 kind;
  } own[] = {{sd.ird, DESC_IRD}, {sd.ipd, DESC_IPD},    {sd.ard, DESC_ARD},
             {sd.apd, DESC_APD}, {sd.fe_ipd, DESC_IPD}, {sd.fe_apd, DESC_APD}};
  for (auto &o : own) {
    ASSERT_NE(o.d, nullptr);
    EXPECT_TRUE(hhead_magic_valid(o.d, DSQL_HANDLE_DESC));
    EXPECT_EQ(o.d->hdr.kind, o.kind);
    EXPECT_EQ(o.d->hdr.owner, stmt_);
    EXPECT_EQ(o.d->con, con_);
  }
  EXPECT_EQ(sd.cur_ard, sd.ard);
  EXPECT_EQ(sd.cur_apd, sd.apd);
  EXPECT_EQ(con_->n_desc, 0);  // not on the connection's list

  // Grown descriptors and what records own go with the statement.
  ASSERT_EQ(zql_set_desc_count(sd.ipd, 9), EC_ZQL_SUCCESS);
  zql_desc_ipd_rec(sd.ipd, 9)->out_null_flags = (udbyte *)di_malloc(nullptr, 8, KX_FLINE);
  ASSERT_EQ(zql_set_desc_count(sd.ird, 20), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_set_desc_count(sd.cur_ard, 3), EC_ZQL_SUCCESS);
  dhstmt *second = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con_, &second), 0);
  // Grown well past one small block and not freed here, so the connection's release in TearDown
  // has to reach it.
  ASSERT_EQ(zql_set_desc_count(second->desc.apd, 70), EC_ZQL_SUCCESS);
  EXPECT_EQ(zql_free_stmt_inner(stmt_, 0), 0);
  // The handle is gone, so the fixture's pointer is cleared and cannot be used by mistake.
  stmt_ = nullptr;
  // The second statement is freed with the connection.
}

TEST_F(StmtDescTest, AStatementWithoutMemoryForItsDescriptorsIsNotMade) {
  dhstmt *s = reinterpret_cast<dhstmt *>(1);
  {
    // The first allocation succeeds and the next one fails, which stops the work between the
    // statement record and its descriptors.
    FailAfter one(1);  // the statement record, not its descriptors
    EXPECT_EQ(zql_alloc_stmt_shell(con_, &s), DSQL_ERROR);
  }
  // The error is recorded on the connection, because no statement exists to carry it.
  EXPECT_EQ(first_diag_code(DSQL_HANDLE_DBC, con_), EC_ZQL_OUT_OF_MEMORY);
  // Only the fixture's statement is counted, so the half-made one was not left on the connection's
  // list.
  EXPECT_EQ(con_->n_stmt, 1);
}

TEST_F(StmtDescTest, ExplicitDescriptorsLiveOnTheConnection) {
  dhdesc *d = nullptr;
  ASSERT_EQ(zql_alloc_desc_shell(con_, &d), 0);
  EXPECT_EQ(d->hdr.kind, DESC_EXPLICIT);
  EXPECT_EQ(d->hdr.owner, con_);
  EXPECT_EQ(con_->n_desc, 1);
  ASSERT_EQ(zql_set_desc_count(d, 5), EC_ZQL_SUCCESS);

  // A statement that uses it as its ARD and APD goes back to its own ones
  // when it is freed.
  stmt_->desc.cur_ard = d;
  stmt_->desc.cur_apd = d;
  // The row attributes go through cur_ard, so the value lands in the explicit descriptor and the
  // statement's own ARD keeps its 1.
  EXPECT_EQ(zql_set_stmt_attr_inner(stmt_, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)7, 0), 0);
  EXPECT_EQ(d->hdr.array_size, 7u);
  EXPECT_EQ(stmt_->desc.ard->hdr.array_size, 1u);
  // Freeing the descriptor has to visit the statements that use it. Without that, cur_ard and
  // cur_apd would point at freed memory.
  EXPECT_EQ(zql_free_handle(DSQL_HANDLE_DESC, d), DSQL_SUCCESS);
  EXPECT_EQ(stmt_->desc.cur_ard, stmt_->desc.ard);
  EXPECT_EQ(stmt_->desc.cur_apd, stmt_->desc.apd);
  EXPECT_EQ(con_->n_desc, 0);
  sdint8 v = 0;
  // The attribute now reads from the statement's own ARD again; the 7 went away with the explicit
  // descriptor.
  EXPECT_EQ(zql_get_stmt_attr_inner(stmt_, RAZA_ATTR_ROW_ARRAY_SIZE, &v, 8, nullptr), 0);
  EXPECT_EQ(v, 1);

  // A statement's own descriptor is not freed on its own.
  dhdesc *ird = stmt_->desc.ird;
  // The refusal is recorded on the descriptor itself, which has to stay valid because the
  // statement still owns it.
  EXPECT_EQ(zql_free_desc_inner(ird), DSQL_ERROR);
  EXPECT_EQ(first_diag_code(DSQL_HANDLE_DESC, ird), EC_ZQL_CANNOT_MODIFY_DESC);
  EXPECT_TRUE(hhead_magic_valid(ird, DSQL_HANDLE_DESC));

  // One left for the connection to free.
  ASSERT_EQ(zql_alloc_desc_shell(con_, &d), 0);
  ASSERT_EQ(zql_set_desc_count(d, 40), EC_ZQL_SUCCESS);
}

// Application records convert with the settings of the connection they
// belong to; a descriptor without an owner takes those of the module.
TEST_F(StmtDescTest, ApplicationRecordsTakeTheConnectionsConversionContext) {
  // Set before the counts are raised below. The statement's descriptors already exist by now, yet
  // their records must show these values, so the settings cannot be fixed when the descriptor is
  // made.
  con_->cnvt_info.local_code = 12;
  con_->login.protocol_level = 9;
  dhdesc *ex = nullptr;
  ASSERT_EQ(zql_alloc_desc_shell(con_, &ex), 0);
  Desc lone(DESC_ARD);
  struct {
    const char *name;
    dhdesc *d;
    const con_cnvt_info *cnvt;
  } cases[] = {{"ARD", stmt_->desc.ard, &con_->cnvt_info},
               {"APD", stmt_->desc.apd, &con_->cnvt_info},
               {"column-encryption APD", stmt_->desc.fe_apd, &con_->cnvt_info},
               {"explicit", ex, &con_->cnvt_info},
               {"no owner", lone.get(), nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(zql_set_desc_count(c.d, 2), EC_ZQL_SUCCESS);
    const zone_info &z = zql_desc_ad_rec(c.d, 2)->conv_ctx;
    // The context points at the connection's own settings and does not hold a separate copy;
    // without an owner the pointer is null and the protocol level is 0.
    EXPECT_EQ(z.cnvt, c.cnvt);
    EXPECT_EQ(z.protocol_level, c.cnvt ? 9 : 0);
    if (c.cnvt) {
      EXPECT_EQ(z.local_code, 12);
    }
  }
}

// The statement attributes each descriptor header holds.
TEST_F(StmtDescTest, StatementAttributesReadAndWriteTheDescriptors) {
  const stmt_desc &sd = stmt_->desc;
  // Static because the descriptors keep these addresses until TearDown, after the test body has
  // returned. The four elements give each status attribute its own address, so a value stored in
  // the wrong descriptor shows up.
  static udint2 status[4];
  static ulength offset, rows;
  struct Case {
    sdint4 attr;
    dhdesc *desc;
    // Reads the one header field the attribute should land in. The lambdas capture nothing, so
    // they convert to this plain function pointer.
    sdint8 (*field)(const desc_hdr &);
    // Numbers and addresses share this type so that one comparison serves all rows.
    sdint8 value;
  } cases[] = {
      {RAZA_ATTR_ROW_ARRAY_SIZE, sd.ard, [](const desc_hdr &h) { return (sdint8)h.array_size; },
       50},
      {RAZA_ATTR_ROW_BIND_TYPE, sd.ard, [](const desc_hdr &h) { return (sdint8)h.bind_type; }, 24},
      {RAZA_ATTR_ROW_BIND_OFFSET_PTR, sd.ard,
       [](const desc_hdr &h) { return (sdint8)(intptr_t)h.bind_offset_ptr; }, (sdint8)&offset},
      {RAZA_ATTR_ROW_OPERATION_PTR, sd.ard,
       [](const desc_hdr &h) { return (sdint8)(intptr_t)h.array_status_ptr; }, (sdint8)status},
      {RAZA_ATTR_ROW_STATUS_PTR, sd.ird,
       [](const desc_hdr &h) { return (sdint8)(intptr_t)h.array_status_ptr; },
       (sdint8)(status + 1)},
      {RAZA_ATTR_ROWS_FETCHED_PTR, sd.ird,
       [](const desc_hdr &h) { return (sdint8)(intptr_t)h.rows_processed_ptr; }, (sdint8)&rows},
      {RAZA_ATTR_PARAMSET_SIZE, sd.apd, [](const desc_hdr &h) { return (sdint8)h.array_size; }, 9},
      {RAZA_ATTR_PARAM_BIND_TYPE, sd.apd, [](const desc_hdr &h) { return (sdint8)h.bind_type; },
       16},
      {RAZA_ATTR_PARAM_BIND_OFFSET_PTR, sd.apd,
       [](const desc_hdr &h) { return (sdint8)(intptr_t)h.bind_offset_ptr; }, (sdint8)&offset},
      {RAZA_ATTR_PARAM_OPERATION_PTR, sd.apd,
       [](const desc_hdr &h) { return (sdint8)(intptr_t)h.array_status_ptr; },
       (sdint8)(status + 2)},
      {RAZA_ATTR_PARAM_STATUS_PTR, sd.ipd,
       [](const desc_hdr &h) { return (sdint8)(intptr_t)h.array_status_ptr; },
       (sdint8)(status + 3)},
      {RAZA_ATTR_PARAMS_PROCESSED_PTR, sd.ipd,
       [](const desc_hdr &h) { return (sdint8)(intptr_t)h.rows_processed_ptr; }, (sdint8)&rows},
  };
  // Defaults first: array sizes 1, everything else 0.
  for (const Case &c : cases) {
    // Starts at -1, which is no default, so a getter that wrote nothing would be noticed.
    sdint8 v = -1;
    ASSERT_EQ(zql_get_stmt_attr_inner(stmt_, c.attr, &v, 8, nullptr), 0) << c.attr;
    EXPECT_EQ(v, c.attr == RAZA_ATTR_ROW_ARRAY_SIZE || c.attr == RAZA_ATTR_PARAMSET_SIZE ? 1 : 0)
        << c.attr;
  }
  for (const Case &c : cases) {
    ASSERT_EQ(zql_set_stmt_attr_inner(stmt_, c.attr, (dpointer)(intptr_t)c.value, 0), 0) << c.attr;
    // The header is checked directly as well as through the getter; a setter and getter that
    // agreed on the wrong field would otherwise pass.
    EXPECT_EQ(c.field(c.desc->hdr), c.value) << c.attr;
    sdint8 v = 0;
    ASSERT_EQ(zql_get_stmt_attr_inner(stmt_, c.attr, &v, 8, nullptr), 0);
    EXPECT_EQ(v, c.value) << c.attr;
  }
  // The column-encryption pair is untouched by the attributes.
  EXPECT_EQ(sd.fe_apd->hdr.array_size, 1u);
  EXPECT_EQ(sd.fe_ipd->hdr.array_status_ptr, nullptr);
  // Refused values leave the descriptor as it was.
  EXPECT_EQ(zql_set_stmt_attr_inner(stmt_, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)0, 0), DSQL_ERROR);
  EXPECT_EQ(sd.ard->hdr.array_size, 50u);
}

// Three regular and two encrypted parameters are described. The total is 3 while the connection's
// fe_mode is off and 3 + 2 = 5 once it is on, with no change to the descriptors in between.
TEST_F(StmtDescTest, AllParameterCountAddsTheEncryptedOnesInEncryptionMode) {
  const stmt_desc &sd = stmt_->desc;
  ASSERT_EQ(zql_set_desc_count(sd.ipd, 3), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_set_desc_count(sd.fe_ipd, 2), EC_ZQL_SUCCESS);
  for (udint4 n = 1; n <= 3; n++) zql_desc_ipd_rec(sd.ipd, n)->described = 1;
  for (udint4 n = 1; n <= 2; n++) zql_desc_ipd_rec(sd.fe_ipd, n)->described = 1;
  EXPECT_EQ(zql_get_all_param_count(stmt_), 3u);
  con_->attr.fe_mode = 1;
  EXPECT_EQ(zql_get_all_param_count(stmt_), 5u);
  EXPECT_EQ(zql_get_fe_param_count(sd.fe_ipd), 2u);
}

}  // namespace
