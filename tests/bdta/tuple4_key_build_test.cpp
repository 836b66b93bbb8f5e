// Keys from tuples, record images, batch rows, secondary-index sources and
// fill infos; inner tuples back from keys; the fill-sort order.
#include "bdta/tuple4_key_build.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bdta/bdta3_fill.h"
#include "bdta/tuple4_key_cmp.h"
#include "op/nstr.h"
#include "rec/nrec_read.h"
#include "rec/nrec_write.h"
#include "tests/support/nrec_locator.h"
#include "tests/support/test_host.h"

namespace {

using testsupport::TestHost;
using testsupport::TestMem;

udint4 cell(udint2 code) {
  return (static_cast<udint4>(ntype_get_dop_length_by_plsql_type(code)) + 7u) & ~7u;
}

// Columns with fixed offsets as a host sets them; key columns by number.
struct Desc {
  Desc(std::vector<std::pair<udint2, udint2>> cols, std::vector<udint2> key_cols,
       bool int_slot = false) {
    flds.resize(cols.size());
    udint4 off = 0;
    bool var = false;
    for (size_t i = 0; i < cols.size(); i++) {
      rec_fld_desc &f = flds[i];
      f.type.type = cols[i].first;
      f.type.len = cols[i].second;
      f.rec_pos = static_cast<udint2>(i);
      f.dflt_len = NREC_NO_DEFAULT;
      pos.push_back(static_cast<udint2>(i));
      const sdint4 w = nrec_fixed_width(&f.type);
      if (var || w < 0) {
        f.fixed_off = NREC_NO_FIXED_OFF;
        var = true;
      } else {
        f.fixed_off = static_cast<udint2>(off);
        off += static_cast<udint4>(w);
      }
    }
    keys = std::move(key_cols);
    d.n_flds = d.n_main_flds = static_cast<udint2>(cols.size());
    d.n_key_flds = static_cast<udint2>(keys.size());
    d.flds = flds.data();
    d.pos_to_fld = pos.data();
    d.key_flds = keys.data();
    d.has_int_slot = int_slot ? 1 : 0;
    udint4 n = cell(NTYPE_ROWID) + (int_slot ? cell(NTYPE_INT) : 0);
    for (udint2 k : keys) n += cell(cols[k].first);
    d.key_data_len = n;
  }
  rec_desc d{};
  std::vector<rec_fld_desc> flds;
  std::vector<udint2> pos, keys;
};

// An index column list over the given column numbers.
struct Index {
  explicit Index(std::vector<sdint2> cols, sdint4 int_val = 0) : nodes(cols.size()) {
    for (size_t i = 0; i < cols.size(); i++) {
      nodes[i].col = cols[i];
      nodes[i].next = i + 1 < cols.size() ? &nodes[i + 1] : nullptr;
    }
    idx.cols = nodes.empty() ? nullptr : nodes.data();
    idx.int_val = int_val;
  }
  std::vector<tuple4_idx_col> nodes;
  tuple4_index idx{};
};

class KeyBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_env_err_stk_create(host.env());
    testsupport::nrec_locator_install(host);
  }
  void TearDown() override { rt_env_err_stk_free(host.env()); }
  rt_env *env() { return host.env(); }
  // A tuple of (INT i, VARCHAR s, BIGINT big), rowid row number rowno.
  tuple4 *row(const Desc &t, sdint4 i, const std::string &s, sdint8 big, sdint8 rowno,
              bool null_s = false) {
    tuple4 *tp = tuple4_space_create(env(), mem, &t.d);
    EXPECT_NE(tp, nullptr);
    tp->flds[0]->i = {1, i};
    if (!null_s) {
      EXPECT_EQ(nstr_assign_const_ex(env(), mem, &tp->flds[1]->s, static_cast<udint4>(s.size()),
                                     s.data()),
                0);
    }
    tp->flds[2]->i8 = {1, big};
    tp->flds[tp->n_slots - 1]->rd.v = {0, 0, rowno};
    return tp;
  }
  std::vector<udbyte> image(const Desc &t, tuple4 *tp) {
    sdint4 code = 0;
    std::vector<udbyte> img(tuple4_get_size_for_nrec(tp, &t.d, &code) + 64);
    EXPECT_NE(tuple4_convert_to_nrec(env(), mem, tp, &t.d, img.data(), &code), nullptr);
    return img;
  }
  tuple4_key *key(const Desc &t) {
    return tuple4_key_space_create_with_flinfo(env(), mem, &t.d, "build_test", 1);
  }
  TestHost host;
  TestMem mem;
};

// Keys of one row built from its tuple, its record image and its batch row
// compare equal; different rows order the same way from every source.
TEST_F(KeyBuild, SameRowFromTupleImageAndBatch) {
  Desc t({{NTYPE_INT, 0}, {NTYPE_VARCHAR, 100}, {NTYPE_BIGINT, 0}}, {2, 1, 0});
  std::mt19937 rnd(125);
  const udint4 n = 30;
  bdta3 *b = bdta3_create_by_desc_key(env(), mem, &t.d);
  ASSERT_NE(b, nullptr);
  for (udint2 c = 0; c < b->n_cols; c++)
    ASSERT_EQ(bdta3_col_data_create_low(env(), mem, &b->cols[c], b->types[c], n), 0);
  std::vector<tuple4 *> tuples;
  std::vector<tuple4_key *> from_tp, from_img, from_b;
  for (udint4 r = 0; r < n; r++) {
    const std::string s(rnd() % 3 == 0 ? 70 : 2, static_cast<char>('a' + rnd() % 3));
    tuple4 *tp = row(t, static_cast<sdint4>(rnd() % 3), s, static_cast<sdint8>(rnd() % 2),
                     static_cast<sdint8>(r % 4), rnd() % 6 == 0);
    tuples.push_back(tp);
    from_tp.push_back(tuple4_key_from_tuple(env(), mem, tp, &t.d));
    ASSERT_NE(from_tp.back(), nullptr);
    ASSERT_EQ(bdta3_assign_one_row_by_tuple_key(env(), mem, from_tp.back(), b, r), 0);
    std::vector<udbyte> img = image(t, tp);
    from_img.push_back(tuple4_key_from_nrec(env(), mem, img.data(), &t.d, "build_test", 2));
    ASSERT_NE(from_img.back(), nullptr);
    from_b.push_back(key(t));
    ASSERT_EQ(tuple4_key_from_bdta(env(), mem, from_b.back(), &t.d, b, r), 0);
  }
  EXPECT_EQ(b->n_rows, n);
  auto sign = [](sdint4 v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  for (udint4 x = 0; x < n; x++) {
    SCOPED_TRACE(x);
    EXPECT_EQ(tuple4_key_cmp(env(), from_tp[x], from_img[x]), 0);
    EXPECT_EQ(tuple4_key_cmp(env(), from_tp[x], from_b[x]), 0);
    for (udint4 y = 0; y < n; y++) {
      const sdint4 want = sign(tuple4_key_cmp(env(), from_tp[x], from_tp[y]));
      EXPECT_EQ(sign(tuple4_key_cmp(env(), from_img[x], from_img[y])), want) << y;
      EXPECT_EQ(sign(tuple4_key_cmp(env(), from_b[x], from_b[y])), want) << y;
    }
  }
  // Refilling a pointing key moves only pointers.
  tuple4_key_from_tuple_fast(tuples[1], &t.d, from_tp[0]);
  EXPECT_EQ(from_tp[0]->cols[0].value, tuples[1]->flds[2]);
  EXPECT_EQ(tuple4_key_cmp(env(), from_tp[0], from_img[1]), 0);

  for (udint4 r = 0; r < n; r++) {
    tuple4_key_free(env(), mem, from_tp[r], &t.d);
    tuple4_key_free(env(), mem, from_img[r], &t.d);
    tuple4_key_free(env(), mem, from_b[r], &t.d);
    tuple4_free(env(), mem, tuples[r], &t.d);
  }
  bdta3_free2(env(), mem, b);
  EXPECT_EQ(mem.n_live(), 0u);
}

// Where the rowid and the hidden INTEGER of an image come from; a column
// that cannot be decoded is pushed twice and returned, and the new key is
// given back.
TEST_F(KeyBuild, RecordImageHiddenValuesAndFailures) {
  Desc t({{NTYPE_INT, 0}, {NTYPE_VARCHAR, 20}, {NTYPE_BIGINT, 0}}, {0}, true);
  tuple4 *tp = row(t, 5, "x", 6, 1234);
  std::vector<udbyte> img = image(t, tp);
  tuple4_key *k = tuple4_key_from_nrec(env(), mem, img.data(), &t.d, "build_test", 3);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->n_cols, 3);
  EXPECT_EQ(k->cols[1].value->i.v, testsupport::nrec_host_log().hidden_int);
  EXPECT_EQ(k->cols[2].value->rd.v.row, 1234);  // bytes L - 12 .. L - 7
  // rowno_last 1: the last six bytes.
  const udint4 len = nrec_get_len(img.data());
  const udbyte last6[] = {0x39, 0x30, 0, 0, 0, 0};  // 12345
  std::memcpy(img.data() + len - 6, last6, 6);
  t.d.rowno_last = 1;
  ASSERT_EQ(tuple4_key_from_nrec_with_space(env(), mem, img.data(), k, &t.d), 0);
  EXPECT_EQ(k->cols[2].value->rd.v.row, 12345);
  // The tmp entries take the same values.
  ASSERT_EQ(tuple4_tmp_key_from_nrec(env(), mem, img.data(), &t.d, k->tmp_cols), 0);
  EXPECT_EQ(k->tmp_cols[2].value->rd.v.row, 12345);
  EXPECT_EQ(k->tmp_cols[0].value->i.v, 5);
  tuple4_key_free(env(), mem, k, &t.d);

  // A damaged image: the length covers nothing.
  std::vector<udbyte> bad = img;
  nrec_set_len(bad.data(), 3);
  const size_t live = mem.n_live();
  EXPECT_EQ(tuple4_key_from_nrec(env(), mem, bad.data(), &t.d, "build_test", 4), nullptr);
  EXPECT_EQ(mem.n_live(), live);
  EXPECT_EQ(kxerr_stk_get_nth(env(), 0)->loc, std::string("tuple4_keyitem_fill_from_nrec"));
  EXPECT_EQ(kxerr_stk_get_nth(env(), 1)->loc, std::string("tuple4_key_fill_one_fld_from_nrec"));
  mem.fail_nth(1);
  EXPECT_EQ(tuple4_key_from_nrec(env(), mem, img.data(), &t.d, "build_test", 5), nullptr);
  mem.fail_nth(0);
  tuple4_free(env(), mem, tp, &t.d);
}

// Secondary keys in index-column order with the index's hidden INTEGER;
// the rowid from the image, from slot 2 without a stored one, or from the
// caller. A column that cannot be decoded stops the build with its code.
TEST_F(KeyBuild, SecondaryKeysFromImages) {
  Desc t({{NTYPE_INT, 0}, {NTYPE_VARCHAR, 20}, {NTYPE_BIGINT, 0}}, {0});
  Desc ix({{NTYPE_BIGINT, 0}, {NTYPE_VARCHAR, 20}}, {0, 1}, true);
  Index list({2, 1}, 99);
  tuple4 *tp = row(t, 5, "sec", 600, 321);
  std::vector<udbyte> img = image(t, tp);
  tuple4_key *k = key(ix);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(tuple4_key_sec_from_nrec(env(), mem, k, img.data(), &t.d, &list.idx), 0);
  EXPECT_EQ(k->cols[0].value->i8.v, 600);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(k->cols[1].value->s.inl), 3), "sec");
  EXPECT_EQ(k->cols[2].value->i.v, 99);
  EXPECT_EQ(k->cols[3].value->rd.v.row, 321);
  ASSERT_EQ(tuple4_key_sec_from_nrec_with_rowid(env(), mem, k, img.data(), &t.d, &list.idx, 4444),
            0);
  EXPECT_EQ(k->cols[3].value->rd.v.row, 4444);
  t.d.no_rowid = 1;
  ASSERT_EQ(tuple4_key_sec_from_nrec(env(), mem, k, img.data(), &t.d, &list.idx), 0);
  EXPECT_EQ(k->cols[3].value->rd.v.row, 77);  // the locator's slot 2
  t.d.no_rowid = 0;

  std::vector<udbyte> bad = img;
  nrec_set_len(bad.data(), 3);
  k->cols[3].value->rd.v.row = -1;
  for (auto fn :
       {+[](rt_env *e, rt_memobj *m, tuple4_key *key, const udbyte *rec, const rec_desc *d,
            const tuple4_index *i) { return tuple4_key_sec_from_nrec(e, m, key, rec, d, i); },
        +[](rt_env *e, rt_memobj *m, tuple4_key *key, const udbyte *rec, const rec_desc *d,
            const tuple4_index *i) {
          return tuple4_key_sec_from_nrec_with_rowid(e, m, key, rec, d, i, 5);
        }}) {
    EXPECT_EQ(fn(env(), mem, k, bad.data(), &t.d, &list.idx), NREC_EC_BAD_IMAGE);
    EXPECT_EQ(k->cols[3].value->rd.v.row, -1);  // stopped before the rowid
  }
  EXPECT_EQ(kxerr_stk_get_nth(env(), 1)->loc, std::string("tuple4_key_fill_one_fld_from_nrec"));

  // The cluster key from a secondary-index image: its columns after the
  // index's own key columns.
  Desc sec({{NTYPE_BIGINT, 0}, {NTYPE_INT, 0}}, {0});
  Desc cluster({{NTYPE_INT, 0}}, {0});
  tuple4 *st = tuple4_space_create(env(), mem, &sec.d);
  st->flds[0]->i8 = {1, 600};
  st->flds[1]->i = {1, 5};
  st->flds[st->n_slots - 1]->rd.v = {0, 0, 321};
  std::vector<udbyte> simg = image(sec, st);
  tuple4_key *ck = key(cluster);
  ASSERT_EQ(tuple4_key_from_sec_nrec(env(), mem, ck, simg.data(), &sec.d, &cluster.d), 0);
  EXPECT_EQ(ck->cols[0].value->i.v, 5);
  EXPECT_EQ(ck->cols[1].value->rd.v.row, 321);
  nrec_set_len(simg.data(), 3);
  EXPECT_EQ(tuple4_key_from_sec_nrec(env(), mem, ck, simg.data(), &sec.d, &cluster.d),
            NREC_EC_BAD_IMAGE);
  EXPECT_EQ(kxerr_stk_get_nth(env(), 0)->loc, std::string("tuple4_key_from_sec_nrec"));
  tuple4_key_free(env(), mem, ck, &cluster.d);
  tuple4_free(env(), mem, st, &sec.d);
  tuple4_key_free(env(), mem, k, &ix.d);
  tuple4_free(env(), mem, tp, &t.d);
}

// Secondary keys from a tuple (copies and pointers), from a fill info that
// lacks a column, and the secondary-index tuple of a base row.
TEST_F(KeyBuild, SecondaryKeysFromTuplesAndFillInfos) {
  Desc t({{NTYPE_INT, 0}, {NTYPE_VARCHAR, 20}, {NTYPE_BIGINT, 0}}, {0});
  Desc ix({{NTYPE_BIGINT, 0}, {NTYPE_INT, 0}}, {0, 1}, true);
  ix.d.int_val = 31;
  Index list({2, 0}, 99);
  tuple4 *tp = row(t, 5, "x", 600, 321);

  tuple4_key *k = key(ix);
  ASSERT_EQ(tuple4_key_sec_from_tuple(env(), mem, tp, &ix.d, &list.idx, k), 0);
  EXPECT_NE(k->cols[0].value, tp->flds[2]);
  EXPECT_EQ(k->cols[0].value->i8.v, 600);
  EXPECT_EQ(k->cols[1].value->i.v, 5);
  EXPECT_EQ(k->cols[2].value->i.v, 31);  // the description's value
  EXPECT_EQ(k->cols[3].value->rd.v.row, 321);

  int owner_calls = 0;
  static int *calls;
  calls = &owner_calls;
  host.hook(
      DTA_HOOK_INDEX_OWNER, +[](void *) -> void * {
        ++*calls;
        return nullptr;
      });
  tuple4_key *p = tuple4_key_space_without_data_create(env(), mem, &ix.d);
  dop_data int_cell{};
  tuple4_key_sec_from_tuple_fast(tp, &t.d, &list.idx, p, &int_cell);
  EXPECT_EQ(p->cols[0].value, tp->flds[2]);
  EXPECT_EQ(p->cols[1].value, tp->flds[0]);
  EXPECT_EQ(p->cols[2].value, &int_cell);
  EXPECT_EQ(int_cell.i.state, 1u);
  EXPECT_EQ(int_cell.i.v, 99);
  EXPECT_EQ(owner_calls, 1);
  EXPECT_EQ(tuple4_key_cmp(env(), k, p), -1);  // 31 against 99
  dop_data mine{};
  mine.i = {0, 31};
  tuple4_key_sec_from_tuple_fast2(tp, &t.d, &list.idx, p, &mine);
  EXPECT_EQ(p->cols[2].value, &mine);
  EXPECT_EQ(mine.i.state, 0u);
  EXPECT_EQ(owner_calls, 1);

  // A fill info of column 2 only: key column 1 (column 0) stays.
  dop_data big{};
  big.i8 = {1, 700};
  sdint2 ids[] = {2};
  dop_data *vals[] = {&big};
  tuple4_fillinfo fi{};
  fi.n_items = 1;
  fi.col_ids = ids;
  fi.vals = vals;
  sdint4 assigned = 7;
  ASSERT_EQ(tuple4_key_sec_from_fillinfo(env(), mem, &list.idx, &ix.d, k, &fi, 55, &assigned), 0);
  EXPECT_EQ(assigned, 1);
  EXPECT_EQ(k->cols[0].value->i8.v, 700);
  EXPECT_EQ(k->cols[1].value->i.v, 5);
  EXPECT_EQ(k->cols[3].value->rd.v.row, 55);
  fi.n_items = 0;
  assigned = 7;
  ASSERT_EQ(tuple4_key_sec_from_fillinfo(env(), mem, &list.idx, &ix.d, k, &fi, 56, &assigned), 0);
  EXPECT_EQ(assigned, 7);
  EXPECT_EQ(k->cols[3].value->rd.v.row, 56);

  // The index tuple: index columns, cluster key columns, the INTEGER when
  // the owner's description has one and the index says so, the rowid.
  Desc owner({{NTYPE_INT, 0}}, {0}, true);
  static const rec_desc *owner_desc;
  owner_desc = &owner.d;
  host.hook(
      DTA_HOOK_INDEX_OWNER, +[](void *) -> void * { return const_cast<rec_desc *>(owner_desc); });
  dop_data rid{};
  dop_data *slots[5] = {};
  slots[4] = &rid;
  tuple4 target{};
  target.n_slots = 5;
  target.flds = slots;
  list.idx.flags = 0x8;
  tuple4_tuple_sec_from_tuple_fast(tp, &t.d, &list.idx, &target, &int_cell);
  EXPECT_EQ(slots[0], tp->flds[2]);
  EXPECT_EQ(slots[1], tp->flds[0]);
  EXPECT_EQ(slots[2], tp->flds[0]);  // the cluster key
  EXPECT_EQ(slots[3], &int_cell);
  EXPECT_EQ(rid.rd.v.row, 321);
  slots[3] = nullptr;
  list.idx.flags = 0;
  tuple4_tuple_sec_from_tuple_fast(tp, &t.d, &list.idx, &target, &int_cell);
  EXPECT_EQ(slots[3], nullptr);

  tuple4_key_free(env(), mem, p, &ix.d);
  tuple4_key_free(env(), mem, k, &ix.d);
  tuple4_free(env(), mem, tp, &t.d);
  EXPECT_EQ(mem.n_live(), 0u);
}

// Inner tuples and fill infos from keys, and keys back from inner tuples.
TEST_F(KeyBuild, InnerTuplesAndFillInfosFromKeys) {
  Desc ix({{NTYPE_INT, 0}, {NTYPE_BIGINT, 0}}, {0, 1}, true);
  tuple4_key *k = key(ix);
  k->cols[0].value->i = {1, 1};
  k->cols[1].value->i8 = {1, 2};
  k->cols[2].value->i = {1, 3};
  k->cols[3].value->rd = {1, {0, 0, 4}};
  tuple4 *in = tuple4_inner_from_key(env(), k, mem);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(in->n_slots, 5);
  for (int i : {0, 1, 2}) EXPECT_EQ(in->flds[i], k->cols[i].value);
  EXPECT_TRUE(mem.is_block(in->flds[3]));  // the child pointer's own cell
  EXPECT_EQ(in->flds[4], k->cols[3].value);
  tuple4_key *back = tuple4_key_from_inner_tuple(env(), mem, in, &ix.d);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->cols[2].value->i.v, 3);
  EXPECT_EQ(tuple4_key_cmp(env(), k, back), 0);
  tuple4_key_free(env(), mem, back, &ix.d);
  tuple4_free_inner_from_key(env(), mem, in);

  // Allocation failures: the header given back when the slots fail; a
  // missing child pointer cell leaves its slot null.
  const size_t live = mem.n_live();
  mem.fail_nth(2);
  EXPECT_EQ(tuple4_inner_from_key(env(), k, mem), nullptr);
  EXPECT_EQ(mem.n_live(), live);
  mem.fail_nth(3);
  in = tuple4_inner_from_key(env(), k, mem);
  mem.fail_nth(0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->flds[3], nullptr);
  tuple4_free_inner_from_key(env(), mem, in);
  EXPECT_EQ(mem.n_live(), live);

  // A fill info of copies, by the index column list (the rowid is -1).
  Index list({1, 0, 1, -1});
  Desc base({{NTYPE_BIGINT, 0}, {NTYPE_INT, 0}}, {0});
  tuple4_fillinfo *fi = tuple4_fillinfo_from_sec_key(env(), mem, k, &list.idx, &base.d);
  ASSERT_NE(fi, nullptr);
  EXPECT_EQ(fi->n_items, 4);
  EXPECT_EQ(fi->col_ids[3], -1);
  EXPECT_NE(fi->vals[0], k->cols[0].value);
  EXPECT_EQ(fi->vals[0]->i.v, 1);
  EXPECT_EQ(fi->vals[3]->rd.v.row, 4);
  EXPECT_EQ(fi->kinds, nullptr);
  Index short_list({1, 0});
  EXPECT_EQ(tuple4_fillinfo_from_sec_key(env(), mem, k, &short_list.idx, &base.d), nullptr);
  tuple4_key_free(env(), mem, k, &ix.d);
}

// Fixed-width items first in fill-info order, variable-width ones by
// column number; item positions kept.
TEST_F(KeyBuild, FillSortOrder) {
  std::vector<std::pair<udint2, udint2>> cols(8, {NTYPE_INT, 0});
  cols[2] = cols[5] = {NTYPE_VARCHAR, 10};
  Desc t(cols, {0});
  sdint2 ids[] = {5, 2, 7, 3};
  tuple4_fillinfo fi{};
  fi.n_items = 4;
  fi.col_ids = ids;
  tuple4_fill_sort *fs = tuple4_fill_sort_create(env(), mem, &t.d, &fi);
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->n_items, 4);
  EXPECT_EQ(fs->n_fixed, 2);
  const sdint2 want_col[] = {7, 3, 2, 5};
  const udint2 want_pos[] = {2, 3, 1, 0};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(fs->items[i].col_id, want_col[i]) << i;
    EXPECT_EQ(fs->items[i].item_pos, want_pos[i]) << i;
  }
  rt_memobj_release(env(), mem, fs);
  mem.fail_nth(1);
  EXPECT_EQ(tuple4_fill_sort_create(env(), mem, &t.d, &fi), nullptr);
  mem.fail_nth(0);
  EXPECT_EQ(kxerr_stk_get_nth(env(), 0)->code, -503);
  EXPECT_EQ(kxerr_stk_get_nth(env(), 0)->loc, std::string("tuple4_fill_sort_create"));
}

}  // namespace
