// Batches shaped by descriptions and keys, rows put from tuples and keys,
// integers by position list, column copies and appends, batch appends and
// row equality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bdta/bdta3_fill.h"
#include "bdta_fixture.h"
#include "dta/ntype.h"

namespace {

struct Desc {
  explicit Desc(std::vector<udint2> types) {
    flds.resize(types.size());
    for (size_t i = 0; i < types.size(); i++) flds[i].type.type = types[i];
    d.n_flds = d.n_main_flds = static_cast<udint2>(types.size());
    d.flds = flds.data();
  }
  rec_desc d{};
  std::vector<rec_fld_desc> flds;
};

std::vector<udint2> types_of(const bdta3 *b) { return {b->types, b->types + b->n_cols}; }

// INTEGER, VARCHAR, BIGINT, the row version and the rowid.
struct Row {
  Row(sdint4 i, const std::string &s, sdint8 big) {
    v[0].i = {1, i};
    v[1] = str_value(s);
    v[2].i8 = {1, big};
    rv.trx_id = 11;
    rv.clu_trx_id = 22;
    v[4].rd = {1, kxrd{3, 4, 5}};
    for (int k = 0; k < 5; k++) slots[k] = &v[k];
    slots[3] = reinterpret_cast<dop_data *>(&rv);
    tp.n_slots = 5;
    tp.flds = slots;
  }
  dop_data v[5]{};
  nrec_row_version rv{};
  dop_data *slots[5];
  tuple4 tp{};
};

sdint4 int_at(const bdta3 *b, udint2 c, udint4 r) {
  return static_cast<const sdint4 *>(b->cols[c].coldata->values)[r];
}
sdint8 big_at(const bdta3 *b, udint2 c, udint4 r) {
  return static_cast<const sdint8 *>(b->cols[c].coldata->values)[r];
}

class Fill : public ::testing::Test {
 protected:
  bdta3 *batch(std::vector<udint2> types, udint4 cap) {
    return bdta3_create_with_col_data(env.get(), mem.get(), static_cast<udint2>(types.size()),
                                      types.data(), cap);
  }
  Env env;
  TestMem mem;
};

// Every maker's columns; headers only.
TEST_F(Fill, BatchesFromDescriptions) {
  Desc three({NTYPE_INT, NTYPE_VARCHAR, NTYPE_DATE});
  const std::vector<udint2> base = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_DATE};
  auto with = [&](std::vector<udint2> extra) {
    std::vector<udint2> t = base;
    t.insert(t.end(), extra.begin(), extra.end());
    return t;
  };
  bdta3 *b = bdta3_create_by_desc(env.get(), mem.get(), &three.d);
  EXPECT_EQ(types_of(b), base);
  EXPECT_EQ(b->n_rows, 0u);
  EXPECT_EQ(b->cols[0].coldata, nullptr);
  three.d.objtab = 1;
  EXPECT_EQ(types_of(bdta3_create_by_desc(env.get(), mem.get(), &three.d)), base);  // cluster 0
  three.d.cluster = 1;
  EXPECT_EQ(types_of(bdta3_create_by_desc(env.get(), mem.get(), &three.d)),
            with({NTYPE_VARBINARY, NTYPE_BLOB}));
  three.d.no_oid_slot = 1;
  EXPECT_EQ(types_of(bdta3_create_by_desc(env.get(), mem.get(), &three.d)), with({NTYPE_BLOB}));

  EXPECT_EQ(types_of(bdta3_create_by_desc_with_rowid(env.get(), mem.get(), &three.d, 0)),
            with({NTYPE_ROWID}));
  EXPECT_EQ(types_of(bdta3_create_by_desc_with_rowid(env.get(), mem.get(), &three.d, 5)),
            with({NTYPE_BIGINT, NTYPE_ROWID}));
  EXPECT_EQ(types_of(bdta3_create_by_desc_with_trxid_rowid(env.get(), mem.get(), &three.d)),
            with({NTYPE_BIGINT, NTYPE_ROWID}));
  EXPECT_EQ(types_of(bdta3_create_by_desc_with_raftid(env.get(), mem.get(), &three.d)),
            with({NTYPE_INT}));

  // Key order, not column order; no list takes the first columns.
  const udint2 keys[] = {2, 0};
  three.d.n_key_flds = 2;
  three.d.key_flds = keys;
  three.d.has_int_slot = 1;
  EXPECT_EQ(types_of(bdta3_create_by_desc_key(env.get(), mem.get(), &three.d)),
            (std::vector<udint2>{NTYPE_DATE, NTYPE_INT, NTYPE_INT, NTYPE_ROWID}));
  three.d.key_flds = nullptr;
  three.d.has_int_slot = 0;
  EXPECT_EQ(types_of(bdta3_create_by_desc_key(env.get(), mem.get(), &three.d)),
            (std::vector<udint2>{NTYPE_INT, NTYPE_VARCHAR, NTYPE_ROWID}));

  mem.fail_from(0);
  EXPECT_EQ(bdta3_create_by_desc(env.get(), mem.get(), &three.d), nullptr);
}

// Which slots go where, which forms count the row, and the hidden values.
TEST_F(Fill, RowsFromTuplesAndKeys) {
  Row row(7, "seven", 70);
  bdta3 *b = batch({NTYPE_INT, NTYPE_VARCHAR, NTYPE_BIGINT, NTYPE_MVCC, NTYPE_ROWID}, 4);
  ASSERT_EQ(bdta3_assign_one_row_by_tuple(env.get(), mem.get(), &row.tp, b, 0), 0);
  EXPECT_EQ(b->n_rows, 1u);
  EXPECT_EQ(int_at(b, 0, 0), 7);
  EXPECT_EQ(cell_text(cells_of(b->cols[1])[0]), "seven");
  EXPECT_EQ(big_at(b, 2, 0), 70);
  EXPECT_NE(b->cols[3].coldata->states[0], 1);  // row version and rowid left out
  EXPECT_NE(b->cols[4].coldata->states[0], 1);

  ASSERT_EQ(bdta3_assign_one_row_by_tuple_with_trxid_rowid(env.get(), mem.get(), &row.tp, b, 1), 0);
  EXPECT_EQ(b->n_rows, 2u);
  EXPECT_EQ(std::memcmp(vals_of(b->cols[3]) + 32, &row.rv, 32), 0);
  const kxrd *rd = static_cast<const kxrd *>(b->cols[4].coldata->values);
  EXPECT_EQ(rd[1].row, 5);

  // The rowid goes into column n_slots - 2.
  bdta3 *r = batch({NTYPE_INT, NTYPE_VARCHAR, NTYPE_BIGINT, NTYPE_ROWID}, 2);
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_with_rowid(env.get(), mem.get(), &row.tp, r, 0), 0);
  EXPECT_EQ(r->n_rows, 1u);
  EXPECT_EQ(r->cols[3].coldata->states[0], 1);
  EXPECT_EQ(static_cast<const kxrd *>(r->cols[3].coldata->values)[0].hpno, 4u);

  // From column 4: slots 0-2 in 4-6, the transaction id in 7, the rowid in
  // 8; the id is the cluster word for cluster records; no row counted.
  bdta3 *x = batch({NTYPE_INT, NTYPE_INT, NTYPE_INT, NTYPE_INT, NTYPE_INT, NTYPE_VARCHAR,
                    NTYPE_BIGINT, NTYPE_BIGINT, NTYPE_ROWID},
                   2);
  Desc d({NTYPE_INT, NTYPE_VARCHAR, NTYPE_BIGINT});
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_ex(env.get(), mem.get(), &row.tp, &d.d, x, 0, 4), 0);
  d.d.cluster = 1;
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_ex(env.get(), mem.get(), &row.tp, &d.d, x, 1, 4), 0);
  EXPECT_EQ(x->n_rows, 0u);
  EXPECT_NE(x->cols[3].coldata->states[0], 1);
  EXPECT_EQ(int_at(x, 4, 0), 7);
  EXPECT_EQ(big_at(x, 6, 0), 70);
  EXPECT_EQ(big_at(x, 7, 0), 11);
  EXPECT_EQ(big_at(x, 7, 1), 22);
  EXPECT_EQ(static_cast<const kxrd *>(x->cols[8].coldata->values)[1].epno, 3);

  // A key: every column, hidden ones included.
  dop_data kv[3]{};
  kv[0].i = {1, 9};
  kv[1].i = {1, 1};
  kv[2].rd = {1, kxrd{0, 0, 42}};
  tuple4_key_col kc[3] = {{&kv[0], nullptr}, {&kv[1], nullptr}, {&kv[2], nullptr}};
  tuple4_key key{};
  key.n_cols = 3;
  key.cols = kc;
  bdta3 *k = batch({NTYPE_INT, NTYPE_INT, NTYPE_ROWID}, 2);
  ASSERT_EQ(bdta3_assign_one_row_by_tuple_key(env.get(), mem.get(), &key, k, 0), 0);
  EXPECT_EQ(k->n_rows, 1u);
  EXPECT_EQ(int_at(k, 1, 0), 1);
  EXPECT_EQ(static_cast<const kxrd *>(k->cols[2].coldata->values)[0].row, 42);
}

// The first failing set stops the row, is pushed under the form's name and
// returned; the row is not counted.
TEST_F(Fill, RowPutFailureStops) {
  Row row(1, std::string(100, 'x'), 2);
  struct Case {
    const char *name;
    sdint4 (*put)(rt_env *, rt_memobj *, const tuple4 *, bdta3 *, udint4);
  } cases[] = {
      {"bdta3_assign_one_row_by_tuple", bdta3_assign_one_row_by_tuple},
      {"bdta3_assign_one_row_by_tuple_with_trxid_rowid",
       bdta3_assign_one_row_by_tuple_with_trxid_rowid},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    bdta3 *b = batch({NTYPE_INT, NTYPE_VARCHAR, NTYPE_BIGINT, NTYPE_MVCC, NTYPE_ROWID}, 1);
    mem.fail_from(0);  // 100 bytes do not fit the 48-byte space
    EXPECT_EQ(c.put(env.get(), mem.get(), &row.tp, b, 0), BDTA3_EC_OUT_OF_MEMORY);
    mem.fail_from(-1);
    EXPECT_EQ(env.top_loc(), c.name);
    EXPECT_EQ(b->n_rows, 0u);
    EXPECT_EQ(b->cols[0].coldata->states[0], 1);  // written before the failure
    EXPECT_NE(b->cols[2].coldata->states[0], 1);  // never reached
  }
}

TEST_F(Fill, IntegersByPositionList) {
  bdta3 *b = batch({NTYPE_INT}, 10);
  std::memset(b->cols[0].coldata->states, 0, 10);
  const udint4 pos[] = {3, 0, 2};
  const sdint4 src[] = {100, 101, 102, 103};
  bdta3_set_int_with_arr(env.get(), mem.get(), &b->cols[0], 5, pos, 3, src);
  EXPECT_EQ(int_at(b, 0, 5), 103);
  EXPECT_EQ(int_at(b, 0, 6), 100);
  EXPECT_EQ(int_at(b, 0, 7), 102);
  EXPECT_EQ(b->cols[0].coldata->states[7], 1);
  EXPECT_EQ(b->cols[0].coldata->states[8], 0);
  bdta3_scatter_set_int_with_arr(env.get(), mem.get(), &b->cols[0], 1, pos, 3, src);
  EXPECT_EQ(int_at(b, 0, 4), 103);
  EXPECT_EQ(int_at(b, 0, 1), 100);
  EXPECT_EQ(int_at(b, 0, 3), 102);
  EXPECT_EQ(b->cols[0].coldata->states[2], 0);
}

// A str column copied into one of the same capacity points its in-space
// cells at its own space and gives long strings blocks of their own; into
// a larger one it copies string by string.
TEST_F(Fill, ColumnCopyRebasesStrings) {
  const std::string long_s(200, 'L');  // more than the whole space: a block
  bdta3 *src = batch({NTYPE_VARCHAR}, 4);
  const std::string vals[] = {"ab", long_s, "", "cd"};
  for (udint4 r : {0u, 2u, 3u, 1u}) {
    dop_data v = str_value(vals[r], r == 2 ? 0 : 1);
    ASSERT_EQ(bdta3_put_fld_data(env.get(), src, &v, mem.get(), r, 0), 0);
  }
  src->cols[0].all_not_null = 0;
  colstr *sc = cells_of(src->cols[0]);

  bdta3 *same = batch({NTYPE_VARCHAR}, 4);
  same->cols[0].all_not_null = 1;
  ASSERT_EQ(bdta3_col_copy(env.get(), mem.get(), &same->cols[0], &src->cols[0], 4), 0);
  EXPECT_EQ(same->cols[0].all_not_null, 0u);
  colstr *dc = cells_of(same->cols[0]);
  const udbyte *dv = vals_of(same->cols[0]), *sv = vals_of(src->cols[0]);
  EXPECT_EQ(same->cols[0].coldata->space_used, src->cols[0].coldata->space_used);
  EXPECT_EQ(dc[0].data - dv, sc[0].data - sv);  // same offset, own space
  EXPECT_EQ(dc[3].data - dv, sc[3].data - sv);
  EXPECT_TRUE(mem.is_block(dc[1].data));
  EXPECT_NE(dc[1].data, sc[1].data);
  EXPECT_EQ(same->cols[0].coldata->states[2], 0);
  for (udint4 r : {0u, 1u, 3u}) EXPECT_EQ(cell_text(dc[r]), vals[r]);

  bdta3 *big = batch({NTYPE_VARCHAR}, 8);
  ASSERT_EQ(bdta3_col_copy(env.get(), mem.get(), &big->cols[0], &src->cols[0], 4), 0);
  colstr *bc = cells_of(big->cols[0]);
  for (udint4 r : {0u, 1u, 3u}) EXPECT_EQ(cell_text(bc[r]), vals[r]);
  EXPECT_GE(bc[0].data, vals_of(big->cols[0]) + 16 * 8);  // in its own space, by cpy
  EXPECT_NE(bc[1].data, sc[1].data);

  // No block for the long string: rows from it on become null.
  bdta3 *oom = batch({NTYPE_VARCHAR}, 4);
  mem.fail_from(0);
  EXPECT_EQ(bdta3_col_copy(env.get(), mem.get(), &oom->cols[0], &src->cols[0], 4),
            BDTA3_EC_OUT_OF_MEMORY);
  mem.fail_from(-1);
  EXPECT_EQ(env.top_loc(), "bdta3_col_copy");
  const udbyte want[] = {1, 0, 0, 0};
  EXPECT_EQ(std::memcmp(oom->cols[0].coldata->states, want, 4), 0);

  // Other families: blocks of states and elements.
  bdta3 *ia = batch({NTYPE_BIGINT}, 3), *ib = batch({NTYPE_BIGINT}, 3);
  for (udint4 r = 0; r < 3; r++) {
    ia->cols[0].coldata->states[r] = static_cast<udbyte>(r == 1 ? 5 : 1);
    static_cast<sdint8 *>(ia->cols[0].coldata->values)[r] = 10 + r;
  }
  ASSERT_EQ(bdta3_col_copy(env.get(), mem.get(), &ib->cols[0], &ia->cols[0], 3), 0);
  EXPECT_EQ(ib->cols[0].coldata->states[1], 5);
  EXPECT_EQ(big_at(ib, 0, 2), 12);
}

TEST_F(Fill, ColumnAppends) {
  bdta3 *src = batch({NTYPE_INT}, 4), *dst = batch({NTYPE_INT}, 20);
  for (udint4 r = 0; r < 4; r++) {
    src->cols[0].coldata->states[r] = 1;
    static_cast<sdint4 *>(src->cols[0].coldata->values)[r] = 40 + r;
  }
  struct Case {
    udint4 src_ann, dst_ann, start, want;
  } cases[] = {
      {1, 0, 0, 1},  {0, 1, 0, 0},   // start 0: the source's flag
      {0, 1, 10, 0}, {1, 1, 10, 1},  // later: the AND
      {1, 0, 10, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.start * 100 + c.src_ann * 10 + c.dst_ann);
    src->cols[0].all_not_null = c.src_ann;
    dst->cols[0].all_not_null = c.dst_ann;
    ASSERT_EQ(bdta3_col_append(env.get(), mem.get(), &dst->cols[0], &src->cols[0], 3, c.start), 0);
    EXPECT_EQ(dst->cols[0].all_not_null, c.want);
    EXPECT_EQ(int_at(dst, 0, c.start + 2), 42);
  }
  ASSERT_EQ(bdta3_col_append_ex(env.get(), mem.get(), &dst->cols[0], &src->cols[0], 2, 2, 5), 0);
  EXPECT_EQ(int_at(dst, 0, 5), 42);
  EXPECT_EQ(int_at(dst, 0, 6), 43);
  ASSERT_EQ(
      bdta3_col_append_from_one_row(env.get(), mem.get(), &dst->cols[0], &src->cols[0], 3, 1, 15),
      0);
  for (udint4 r = 15; r < 18; r++) EXPECT_EQ(int_at(dst, 0, r), 41);

  // From one row: the first failing copy is pushed.
  bdta3 *s = batch({NTYPE_VARCHAR}, 1), *d = batch({NTYPE_VARCHAR}, 4);
  dop_data v = str_value(std::string(30, 'y'));
  ASSERT_EQ(bdta3_put_fld_data(env.get(), s, &v, mem.get(), 0, 0), 0);
  d->cols[0].coldata->space_used = d->cols[0].coldata->space_end;  // full
  mem.fail_from(1);
  EXPECT_EQ(bdta3_col_append_from_one_row(env.get(), mem.get(), &d->cols[0], &s->cols[0], 3, 0, 0),
            BDTA3_EC_OUT_OF_MEMORY);
  mem.fail_from(-1);
  EXPECT_EQ(env.top_loc(), "bdta3_col_append_from_one_row");
  EXPECT_EQ(cell_text(cells_of(d->cols[0])[0]), std::string(30, 'y'));
}

// Room below the capacity, the most-rows value and the rows the source has
// after its start all bound the count; a map picks source columns.
TEST_F(Fill, BatchAppendCounts) {
  bdta3 *src = batch({NTYPE_INT, NTYPE_BIGINT}, 60);
  src->n_rows = 60;
  for (udint4 r = 0; r < 60; r++) {
    src->cols[0].coldata->states[r] = src->cols[1].coldata->states[r] = 1;
    static_cast<sdint4 *>(src->cols[0].coldata->values)[r] = static_cast<sdint4>(r);
    static_cast<sdint8 *>(src->cols[1].coldata->values)[r] = 1000 + r;
  }
  struct Case {
    udint4 cap, dst_rows, start, most, want;
  } cases[] = {
      {1000, 990, 0, 50, 10},  // room
      {1000, 0, 5, 20, 20},    // most
      {1000, 0, 50, 50, 10},   // the source's rows after the start
      {100, 100, 0, 50, 0},    // full
      {100, 120, 0, 50, 0},    // over the capacity: no room, not a wrap
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dst_rows * 1000 + c.start);
    bdta3 *dst = batch({NTYPE_INT, NTYPE_BIGINT}, 1000);
    dst->n_rows = c.dst_rows;
    udint4 out = 77;
    ASSERT_EQ(bdta3_append(env.get(), mem.get(), dst, c.cap, src, c.start, c.most, &out), 0);
    EXPECT_EQ(out, c.want);
    EXPECT_EQ(dst->n_rows, c.dst_rows + c.want);
    if (c.want) {
      EXPECT_EQ(int_at(dst, 0, c.dst_rows), static_cast<sdint4>(c.start));
      EXPECT_EQ(big_at(dst, 1, c.dst_rows + c.want - 1), 1000 + c.start + c.want - 1);
    }
  }
  // A start at the source's end: nothing, out not written.
  bdta3 *dst = batch({NTYPE_BIGINT}, 10);
  udint4 out = 77;
  EXPECT_EQ(bdta3_append(env.get(), mem.get(), dst, 10, src, 60, 5, &out), 0);
  EXPECT_EQ(out, 77u);
  EXPECT_EQ(dst->n_rows, 0u);
  const udint2 map[] = {1};
  ASSERT_EQ(bdta3_append_low(env.get(), mem.get(), dst, 10, src, map, 58, 5, &out), 0);
  EXPECT_EQ(out, 2u);
  EXPECT_EQ(big_at(dst, 0, 1), 1059);

  // A failing column is pushed; the count stays.
  bdta3 *s = batch({NTYPE_VARCHAR}, 2), *d = batch({NTYPE_VARCHAR}, 2);
  s->n_rows = 2;
  dop_data v = str_value(std::string(40, 'z'));
  for (udint4 r = 0; r < 2; r++)
    ASSERT_EQ(bdta3_put_fld_data(env.get(), s, &v, mem.get(), r, 0), 0);
  d->cols[0].coldata->space_used = d->cols[0].coldata->space_end;
  mem.fail_from(0);
  EXPECT_EQ(bdta3_append(env.get(), mem.get(), d, 2, s, 0, 2, &out), BDTA3_EC_OUT_OF_MEMORY);
  mem.fail_from(-1);
  EXPECT_EQ(env.top_loc(), "bdta3_append_low");
  EXPECT_EQ(d->n_rows, 0u);
}

// Nulls and marks are never equal; equal bits are (NaN too); each side's
// selector is applied per column; strings, decimals, date-times and rowids
// go through their own comparisons.
TEST_F(Fill, RowEquality) {
  const std::vector<udint2> types = {NTYPE_INT, NTYPE_DOUBLE, NTYPE_VARCHAR, NTYPE_DATETIME,
                                     NTYPE_ROWID};
  bdta3 *a = batch(types, 3), *b = batch(types, 3);
  for (bdta3 *x : {a, b}) {
    for (udint4 r = 0; r < 3; r++) {
      dop_data v{};
      v.i = {1, static_cast<sdint4>(r)};
      bdta3_put_fld_data(env.get(), x, &v, mem.get(), r, 0);
      v.d = {1, std::nan("")};
      bdta3_put_fld_data(env.get(), x, &v, mem.get(), r, 1);
      v = str_value(r == 2 ? "other" : "same");
      bdta3_put_fld_data(env.get(), x, &v, mem.get(), r, 2);
      v = dop_data{};
      v.dt.state = 1;
      v.dt.v.year = 2020;
      v.dt.v.month = 1;
      v.dt.v.day = static_cast<udbyte>(1 + r);
      bdta3_put_fld_data(env.get(), x, &v, mem.get(), r, 3);
      v = dop_data{};
      v.rd = {1, kxrd{1, 2, 3}};
      bdta3_put_fld_data(env.get(), x, &v, mem.get(), r, 4);
    }
  }
  EXPECT_EQ(bdat3_row_is_equ(env.get(), a, 1, b, 1, nullptr), 1);
  EXPECT_EQ(bdat3_row_is_equ(env.get(), a, 0, b, 1, nullptr), 0);
  b->cols[3].coldata->states[1] = 0;
  EXPECT_EQ(bdat3_row_is_equ(env.get(), a, 1, b, 1, nullptr), 0);  // a NULL
  b->cols[3].coldata->states[1] = 5;
  EXPECT_EQ(bdat3_row_is_equ(env.get(), a, 1, b, 1, nullptr), 0);  // a mark
  b->cols[3].coldata->states[1] = 1;

  // Selectors: column 2 of b read at sel[rb] whatever columns 0 and 1 read.
  udint2 sel_same[] = {1, 1, 1}, sel_other[] = {2, 2, 2};
  a->cols[2].row_sel = sel_same;
  EXPECT_EQ(bdat3_row_is_equ(env.get(), a, 1, b, 1, nullptr), 1);
  b->cols[2].row_sel = sel_other;
  EXPECT_EQ(bdat3_row_is_equ(env.get(), a, 1, b, 1, nullptr), 0);
  b->cols[2].row_sel = nullptr;
  b->cols[0].row_sel = sel_same;
  EXPECT_EQ(bdat3_row_is_equ(env.get(), a, 1, b, 0, nullptr), 0);  // column 3: day 2 vs day 1
  b->cols[3].row_sel = sel_same;
  b->cols[4].row_sel = sel_same;
  a->cols[2].row_sel = nullptr;
  EXPECT_EQ(bdat3_row_is_equ(env.get(), a, 0, b, 0, nullptr), 0);  // column 0: 0 vs 1
  a->cols[0].row_sel = sel_same;
  a->cols[3].row_sel = sel_same;
  EXPECT_EQ(bdat3_row_is_equ(env.get(), a, 0, b, 0, nullptr), 1);
}

}  // namespace
