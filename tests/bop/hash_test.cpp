// Key hashing of batches and the node view: which list and batch each
// routine reads by kind and side, the three combinations, scratch arrays,
// null flags, null-random spreading, match lists and bloom filters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bop/hc_hash.h"
#include "support/hc_node_fake.h"

using testsupport::FakeBlooms;
using testsupport::FoldLog;
using testsupport::HcNodeFake;
using testsupport::IntRows;
using testsupport::TestMem;

namespace {

// Checks first which key list, batch and fold list hc_node_resolve picks for a routine, node kind
// and side, then the hashing built on those picks. Bare batch tests fix the two ways of combining
// key hashes; the child tests put HcNodeFake in front and add null spreading, null flags, match
// lists and bloom filters. Expected hashes come from running the column folds directly and
// combining them in the test. FoldLog stands in for a fold where the question is which column was
// read. The list holds the accepted kinds plus 100 and 0, which no routine takes.
const udint2 k_all_kinds[] = {199, 221, 223, 227, 228, 229, 230, 251,
                              252, 266, 268, 271, 299, 701, 100, 0};

// ---- the node view ----

TEST(HcNode, KindsEachRoutineAccepts) {
  // Each routine is tried with all of k_all_kinds, so a kind missing from its row is checked to be
  // refused. A newly accepted kind has to be added to both lists.
  const struct {
    hc_routine r;
    std::vector<udint2> kinds;
  } rows[] = {
      {HC_RT_CHILD_FOLD, {199, 221, 223, 227, 228, 229, 230, 251, 252, 266, 268, 271, 299, 701}},
      {HC_RT_CHILD_FOLD_NULL_FLAG, {199, 221, 223, 227, 228, 229, 230, 252, 266, 268, 271, 299}},
      {HC_RT_CHILD_FNV1A, {199, 221, 223, 227, 228, 229, 230, 268, 271, 299}},
      {HC_RT_CHILD_FOLD_BF, {199, 227}},
      {HC_RT_KEY_INFO, {199, 221, 223, 227, 228, 229, 230, 252, 268}},
      {HC_RT_CREATE_KEY, {199, 252}},
      {HC_RT_CREATE_KEY_DHHJ, {199}},
  };
  for (auto &row : rows)
    for (udint2 k : k_all_kinds) {
      bool want = std::find(row.kinds.begin(), row.kinds.end(), k) != row.kinds.end();
      EXPECT_EQ(hc_node_accepts(row.r, k), want ? 1 : 0) << row.r << " kind " << k;
    }
}

// One row per kind and side: the key list and the batch of the child folds
// (and of hc_create_key for 199 and 252).
TEST(HcNode, ListAndBatchByKindAndSide) {
  HcNodeFake f(0);
  // Empty batches are enough, because resolving only hands out pointers and reads no rows.
  bdta3 left{}, right{}, own{}, alt{};
  hc_key_desc l[1] = {{0, 1}}, r[1] = {{0, 2}};
  f.desc.left_keys = l;
  f.desc.right_keys = r;
  f.node.left = &left;
  f.node.right = &right;
  f.node.own = &own;
  f.node.alt_right = &alt;
  struct Row {
    udint2 kind;
    char side;
    udint4 alt_switch;
    hc_routine routine;
    // Null marks a combination that must be refused with HC_EC_KIND.
    const hc_key_desc *keys;
    bdta3 *batch;
  };
  std::vector<Row> rows;
  // For these kinds each side uses its own list and its own batch.
  for (udint2 k : {199, 221, 223, 227, 228, 229, 268}) {
    rows.push_back({k, 'L', 0, HC_RT_CHILD_FOLD, l, &left});
    rows.push_back({k, 'R', 0, HC_RT_CHILD_FOLD, r, &right});
  }
  // Kind 230 swaps the sides: 'L' reads the right list and batch, 'R' the left ones.
  rows.push_back({230, 'L', 0, HC_RT_CHILD_FOLD, r, &right});
  rows.push_back({230, 'R', 0, HC_RT_CHILD_FOLD, l, &left});
  // These kinds use the left list for both sides; just the batch follows the side.
  for (udint2 k : {251, 266, 271, 299, 701}) {
    rows.push_back({k, 'L', 0, HC_RT_CHILD_FOLD, l, &left});
    rows.push_back({k, 'R', 0, HC_RT_CHILD_FOLD, l, &right});
  }
  // Kind 252 pairs its own batch with the right list and the right batch with the left list. The
  // alternate switch replaces the right batch in the fold and leaves side 'L' as it is.
  rows.push_back({252, 'L', 0, HC_RT_CHILD_FOLD, r, &own});
  rows.push_back({252, 'R', 0, HC_RT_CHILD_FOLD, l, &right});
  rows.push_back({252, 'R', 1, HC_RT_CHILD_FOLD, l, &alt});
  rows.push_back({252, 'l', 1, HC_RT_CHILD_FOLD, r, &own});  // 'l' counts as 'L'
  rows.push_back({199, 'l', 0, HC_RT_CHILD_FOLD, l, &left});
  // Exceptions: the bloom-filter fold reads the left list for both sides; the
  // null-flag fold ignores the alternate switch.
  rows.push_back({199, 'R', 0, HC_RT_CHILD_FOLD_BF, l, &right});
  rows.push_back({227, 'R', 0, HC_RT_CHILD_FOLD_BF, l, &right});
  rows.push_back({227, 'L', 0, HC_RT_CHILD_FOLD_BF, l, &left});
  rows.push_back({252, 'R', 1, HC_RT_CHILD_FOLD_NULL_FLAG, l, &right});
  rows.push_back({252, 'R', 1, HC_RT_CHILD_FNV1A, nullptr, nullptr});  // not accepted
  // hc_create_key: 'L' / 'R', and another letter.
  rows.push_back({199, 'L', 0, HC_RT_CREATE_KEY, l, &left});
  rows.push_back({199, 'R', 0, HC_RT_CREATE_KEY, r, &right});
  // For a letter other than 'L' and 'R' list and batch are decided apart: kind 199 takes the left
  // list, kind 252 the right list, and both take the right batch.
  rows.push_back({199, 'X', 0, HC_RT_CREATE_KEY, l, &right});
  rows.push_back({252, 'L', 0, HC_RT_CREATE_KEY, r, &own});
  rows.push_back({252, 'R', 0, HC_RT_CREATE_KEY, l, &right});
  rows.push_back({252, 'X', 0, HC_RT_CREATE_KEY, r, &right});
  // The buffered block: the left batch, or for 252 the alternate or right.
  rows.push_back({221, 'L', 0, HC_RT_KEY_INFO, l, &left});
  rows.push_back({252, 'L', 1, HC_RT_KEY_INFO, l, &alt});
  rows.push_back({252, 'L', 0, HC_RT_KEY_INFO, l, &right});
  for (auto &row : rows) {
    SCOPED_TRACE(testing::Message() << row.kind << " " << row.side << " alt " << row.alt_switch
                                    << " routine " << row.routine);
    // One fake serves all rows, so kind and switch are set again for each.
    f.node.kind = row.kind;
    f.desc.alt_switch = row.alt_switch;
    hc_node_pick pk{};
    sdint4 rc = hc_node_resolve(&f.node, row.routine, row.side, &pk);
    // A refused row has no pick to compare, so the loop moves on after the return code.
    if (row.keys == nullptr) {
      EXPECT_EQ(rc, HC_EC_KIND);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(pk.keys, row.keys);
    EXPECT_EQ(pk.batch, row.batch);
  }
  // The FNV-1a fold list is the second list only for kind 199.
  bfd_fold_fun a[1] = {&bfd_ge4}, b[1] = {&bfd_ge4_fnv1a};
  f.desc.folds = a;
  f.desc.fnv1a_folds = b;
  hc_node_pick pk{};
  f.node.kind = 199;
  hc_node_resolve(&f.node, HC_RT_CHILD_FNV1A, 'L', &pk);
  EXPECT_EQ(pk.folds, b);
  f.node.kind = 221;
  hc_node_resolve(&f.node, HC_RT_CHILD_FNV1A, 'L', &pk);
  EXPECT_EQ(pk.folds, a);
}

// ---- bare batches ----

std::vector<udint4> fold_of(HcNodeFake &f, const bdta3_col *col, udint4 n,
                            bfd_fold_fun fn = &bfd_ge4) {
  // Gives the hashes of one column alone, the raw material for the expected combinations below.
  std::vector<udint4> out(n);
  EXPECT_EQ(fn(f.host.env(), col, n, out.data()), 0);
  return out;
}

IntRows ints(udint4 n, sdint4 mul, std::vector<udint4> nulls = {}) {
  IntRows v(n);
  // Distinct values i * mul + 7, so with mul 3 the rows hold 7, 10, 13 and so on.
  for (udint4 i = 0; i < n; i++) v[i] = (sdint4)(i * mul + 7);
  for (udint4 i : nulls) v[i] = std::nullopt;
  return v;
}

TEST(HcHash, BareCombinations) {
  HcNodeFake f(0);
  // Row 4 of the second column is null, so a null fold takes part in the combinations as well.
  bdta3 *b = f.batch({ints(50, 3), ints(50, 11, {4}), ints(50, 5)});
  const bfd_fold_fun folds[] = {&bfd_ge4, &bfd_ge4, &bfd_ge4};
  auto c0 = fold_of(f, &b->cols[0], 50), c1 = fold_of(f, &b->cols[1], 50),
       c2 = fold_of(f, &b->cols[2], 50);
  std::vector<udint4> h(50);
  // Set to 1 so that the 0 checked after the call must have been written by it.
  sdint4 err = 1;
  const udint2 one[] = {1};
  EXPECT_EQ(hc_batch_calc_fold(f.host.env(), f.mem.get(), b, 1, one, folds, h.data(), &err),
            h.data());
  EXPECT_EQ(err, 0);
  // With a single key the result is the column's fold itself, without any multiplication.
  EXPECT_EQ(h, c1);
  const udint2 two[] = {0, 1};
  hc_batch_calc_fold(f.host.env(), f.mem.get(), b, 2, two, folds, h.data(), &err);
  // The hash so far is multiplied by the FNV prime 16777619 and XORed with the next key's fold, so
  // the order of the keys matters.
  for (udint4 i = 0; i < 50; i++) ASSERT_EQ(h[i], (c0[i] * 16777619u) ^ c1[i]);
  hc_batch_calc_fold_xor(f.host.env(), f.mem.get(), b, 2, two, folds, h.data(), &err);
  // This form XORs in each key's position too: 0 for the first, 1 for the second, and 2 for the
  // third below. In the list {0, 1} position and column number coincide, so the check does not
  // tell them apart.
  for (udint4 i = 0; i < 50; i++) ASSERT_EQ(h[i], c0[i] ^ c1[i] ^ 1u);
  // Without a list: the batch's columns in order.
  hc_batch_calc_fold_xor(f.host.env(), f.mem.get(), b, 3, nullptr, folds, h.data(), &err);
  for (udint4 i = 0; i < 50; i++) ASSERT_EQ(h[i], c0[i] ^ c1[i] ^ 1u ^ c2[i] ^ 2u);
  hc_batch_calc_fold(f.host.env(), f.mem.get(), b, 3, nullptr, folds, h.data(), &err);
  for (udint4 i = 0; i < 50; i++)
    ASSERT_EQ(h[i], ((c0[i] * 16777619u ^ c1[i]) * 16777619u) ^ c2[i]);
}

TEST(HcHash, ScratchFromTheFrameOrTheMemoryObject) {
  // The two sizes sit on either side of the switch: up to 1000 rows the scratch array is in the
  // frame, from 1001 it is allocated.
  for (udint4 rows : {1000u, 1001u}) {
    SCOPED_TRACE(rows);
    HcNodeFake f(0);
    bdta3 *b = f.batch({ints(rows, 1), ints(rows, 2), ints(rows, 3)});
    const bfd_fold_fun folds[] = {&bfd_ge4, &bfd_ge4, &bfd_ge4};
    std::vector<udint4> h(rows, 0xEEEEEEEE);
    size_t allocs = f.mem.n_allocs(), live = f.mem.n_live();
    sdint4 err = 1;
    hc_batch_calc_fold(f.host.env(), f.mem.get(), b, 3, nullptr, folds, h.data(), &err);
    EXPECT_EQ(err, 0);
    // Three keys still cost one allocation, and the unchanged live count shows that it is given
    // back.
    EXPECT_EQ(f.mem.n_allocs() - allocs, rows > 1000 ? 1u : 0u);
    EXPECT_EQ(f.mem.n_live(), live);
    if (rows > 1000) {
      EXPECT_EQ(f.mem.files.back(), "pub/hc");
    }
    // The scratch array cannot be had: -503, nothing hashed.
    f.mem.fail_nth(1);
    h.assign(rows, 0xEEEEEEEE);
    hc_batch_calc_fold(f.host.env(), f.mem.get(), b, 3, nullptr, folds, h.data(), &err);
    EXPECT_EQ(err, rows > 1000 ? -503 : 0);
    if (rows > 1000) {
      // The marker is still there: the allocation is tried before the first hash is written.
      EXPECT_EQ(h[0], 0xEEEEEEEEu);
    }
    // Takes back the failure that the 1000-row pass leaves armed.
    f.mem.fail_nth(0);
  }
}

TEST(HcHash, FoldFailures) {
  HcNodeFake f(0);
  bdta3 *b = f.batch({ints(8, 1), ints(8, 2)});
  const bfd_fold_fun folds[] = {&FoldLog::fold, &FoldLog::fold};
  std::vector<udint4> h(8);
  sdint4 err = 0;
  for (int at : {0, 1}) {
    // FoldLog keeps its state in statics, so it is cleared before each setup and again at the end
    // of the test.
    FoldLog::reset();
    FoldLog::fail_code() = -503;
    FoldLog::fail_at() = at;
    hc_batch_calc_fold(f.host.env(), f.mem.get(), b, 2, nullptr, folds, h.data(), &err);
    EXPECT_EQ(err, -503);
    // Hashing stops at the failing key: a failure at 0 logs one column, a failure at 1 logs two.
    EXPECT_EQ(FoldLog::cols().size(), (size_t)at + 1);
  }
  // A child fold pushes a failing fold's code under its name.
  HcNodeFake c(221);
  c.node.left = c.batch({ints(8, 1), ints(8, 2)});
  c.keys({{0, 0}, {0, 1}});
  c.folds({&FoldLog::fold, &FoldLog::fold});
  FoldLog::reset();
  FoldLog::fail_code() = -6102;
  FoldLog::fail_at() = 1;
  EXPECT_EQ(hc_batch_calc_child_fold(&c.node, h.data(), 'L'), -6102);
  // The bare form above reports through err; the child form also records where the failure
  // happened.
  EXPECT_EQ(c.host.top_loc(), "hc_batch_calc_child_fold");
  FoldLog::reset();
}

// ---- child batches ----

TEST(HcHash, ChildFoldReadsTheViewsBatch) {
  // Kind 230, side 'L': the right child's batch with the right list.
  HcNodeFake f(230);
  // Both batches have two columns, so the recorded column address shows both which batch and which
  // list was used.
  f.node.left = f.batch({ints(6, 1), ints(6, 2)});
  f.node.right = f.batch({ints(6, 3), ints(6, 4)});
  f.keys({{0, 0}}, {{0, 1}});
  f.folds({&FoldLog::fold});
  std::vector<udint4> h(6);
  FoldLog::reset();
  ASSERT_EQ(hc_batch_calc_child_fold(&f.node, h.data(), 'L'), 0);
  ASSERT_EQ(FoldLog::cols().size(), 1u);
  EXPECT_EQ(FoldLog::cols()[0], &f.node.right->cols[1]);
  // Kind 252 with the alternate switch: the plain fold hashes the alternate
  // batch, the null-flag fold the right child's batch.
  HcNodeFake g(252);
  g.node.right = g.batch({ints(6, 1)});
  g.node.alt_right = g.batch({ints(6, 2)});
  g.keys({{0, 0}});
  g.folds({&FoldLog::fold});
  g.desc.alt_switch = 1;
  FoldLog::reset();
  ASSERT_EQ(hc_batch_calc_child_fold(&g.node, h.data(), 'R'), 0);
  // The null-flag fold is told the length of its flag array; this is the size meant for it.
  std::vector<udbyte> flags(HC_NULL_FLAG_ROWS);
  sdint4 has_null = -1;
  ASSERT_EQ(hc_batch_calc_child_fold_and_mark_key_null_flag(&g.node, h.data(), 'R', &has_null,
                                                            flags.data(), HC_NULL_FLAG_ROWS),
            0);
  ASSERT_EQ(FoldLog::cols().size(), 2u);
  EXPECT_EQ(FoldLog::cols()[0], &g.node.alt_right->cols[0]);
  EXPECT_EQ(FoldLog::cols()[1], &g.node.right->cols[0]);
  // A computed key is a column of the node's key batch.
  g.node.key_batch = g.batch({ints(6, 9), ints(6, 8)});
  // The first number of a key selects the source, 0 for the child batch and 1 for the node's key
  // batch; the second is the column in it.
  g.keys({{1, 1}});
  FoldLog::reset();
  ASSERT_EQ(hc_batch_calc_child_fold(&g.node, h.data(), 'R'), 0);
  EXPECT_EQ(FoldLog::cols()[0], &g.node.key_batch->cols[1]);
  FoldLog::reset();
}

TEST(HcHash, KindsARoutineDoesNotAccept) {
  // Kind 251 is accepted by the plain child fold but by none of the three routines in the table,
  // so this tests the check of each routine and not a kind unknown to all.
  HcNodeFake f(251);
  f.node.left = f.node.right = f.batch({ints(4, 1)});
  f.keys({{0, 0}});
  std::vector<udint4> h(4);
  std::vector<udbyte> flags(16);
  sdint4 hn;
  udint4 pos[4], cnt;
  struct {
    const char *name;
    sdint4 rc;
  } rows[] = {
      {"hc_batch_calc_child_fold_and_mark_key_null_flag",
       hc_batch_calc_child_fold_and_mark_key_null_flag(&f.node, h.data(), 'L', &hn, flags.data(),
                                                       16)},
      {"hc_batch_calc_child_fnv1a_fold",
       hc_batch_calc_child_fnv1a_fold(&f.node, h.data(), 'L', pos, &cnt)},
      {"hc_batch_calc_child_fold_and_bf", hc_batch_calc_child_fold_and_bf(&f.node, h.data(), 'L')},
  };
  for (auto &r : rows) EXPECT_EQ(r.rc, HC_EC_KIND) << r.name;
  // Kind 100 is refused by the plain fold as well, which records its own name.
  f.node.kind = 100;
  EXPECT_EQ(hc_batch_calc_child_fold(&f.node, h.data(), 'L'), HC_EC_KIND);
  EXPECT_EQ(f.host.top_loc(), "hc_batch_calc_child_fold");
}

TEST(HcHash, ChildScratchFailureIsNotPushed) {
  HcNodeFake f(221);
  f.node.left = f.batch({ints(1001, 1)});
  f.keys({{0, 0}});
  std::vector<udint4> h(1001);
  size_t before = f.mem.n_allocs();
  ASSERT_EQ(hc_batch_calc_child_fold(&f.node, h.data(), 'L'), 0);
  EXPECT_EQ(f.mem.n_allocs() - before, 1u);  // one key, still a scratch array
  f.mem.fail_nth(1);
  // The code comes back to the caller, but the error stack stays empty, unlike the failing fold in
  // FoldFailures.
  EXPECT_EQ(hc_batch_calc_child_fold(&f.node, h.data(), 'L'), -503);
  EXPECT_EQ(f.host.depth(), 0);
}

TEST(HcHash, NullRandomSpreadsOnlyTheFirstNullableKey) {
  HcNodeFake f(251);
  // Row 5 is null in both keys, rows 0 and 2 in one key each, so the treatment of the first and
  // the second key can be told apart.
  f.node.left = f.batch({ints(8, 1, {0, 5}), ints(8, 2, {2, 5})});
  f.desc.options = HC_OPT_NULL_RANDOM;
  std::vector<udint4> h(8);
  f.keys({{0, 0}});
  ASSERT_EQ(hc_batch_calc_child_fold(&f.node, h.data(), 'L'), 0);
  EXPECT_EQ(h[0], 0u);
  // A null gets its row position as hash instead of the common null fold, so nulls spread out. At
  // row 0 the two are the same number.
  EXPECT_EQ(h[5], 5u);
  // Two keys: the first gets the step and is then combined as usual; the
  // second's null at 2 keeps its null fold.
  f.keys({{0, 0}, {0, 1}});
  ASSERT_EQ(hc_batch_calc_child_fold(&f.node, h.data(), 'L'), 0);
  auto c0 = fold_of(f, &f.node.left->cols[0], 8), c1 = fold_of(f, &f.node.left->cols[1], 8);
  // Only the first key's fold is adjusted by hand. Row 0 needs nothing, and the second key's null
  // at row 5 stays at 0.
  c0[5] = 5;
  for (udint4 i = 0; i < 8; i++) EXPECT_EQ(h[i], (c0[i] * 16777619u) ^ c1[i]) << i;
  // Option off (or another kind): no step.
  f.desc.options = 0;
  f.keys({{0, 0}});
  hc_batch_calc_child_fold(&f.node, h.data(), 'L');
  EXPECT_EQ(h[5], 0u);
  // The step alone, through a selector: position 0 stays 0.
  udint4 hs[3] = {0, 0, 9};
  // Positions 0, 1 and 2 lead to rows 5, 0 and 5, all of them null.
  udint2 sel[3] = {5, 0, 5};
  hc_batch_calc_child_fold_for_null_random_opt(sel, f.node.left->cols[0].coldata, hs, 3);
  EXPECT_EQ(hs[0], 0u);
  // The position in the selector is used, not the row: entry 1 leads to row 0 and still gets 1.
  EXPECT_EQ(hs[1], 1u);
  // A hash that is already non-zero is kept, although row 5 is null.
  EXPECT_EQ(hs[2], 9u);
}

TEST(HcHash, NullFlags) {
  HcNodeFake f(221);
  f.node.left = f.batch({ints(6, 1), ints(6, 2)});
  f.keys({{0, 0}, {0, 1}});
  std::vector<udint4> h(6);
  // Filled with 7 to show which bytes the call writes.
  std::vector<udbyte> flags(100, 7);
  sdint4 has_null = -1;
  ASSERT_EQ(hc_batch_calc_child_fold_and_mark_key_null_flag(&f.node, h.data(), 'L', &has_null,
                                                            flags.data(), 100),
            0);
  EXPECT_EQ(has_null, 0);
  // The whole array is cleared, not just the six bytes for the rows.
  EXPECT_EQ(flags, std::vector<udbyte>(100, 0));
  f.node.left = f.batch({ints(6, 1), ints(6, 2, {3})});
  ASSERT_EQ(hc_batch_calc_child_fold_and_mark_key_null_flag(&f.node, h.data(), 'L', &has_null,
                                                            flags.data(), 100),
            0);
  EXPECT_EQ(has_null, 1);
  // A null in any key marks the row; here only the second key is null, at row 3.
  for (udint4 i = 0; i < 6; i++) EXPECT_EQ(flags[i], i == 3 ? 1 : 0);
  // A state other than 0 is not a null here.
  f.node.left->cols[1].coldata->states[3] = 8;
  hc_batch_calc_child_fold_and_mark_key_null_flag(&f.node, h.data(), 'L', &has_null, flags.data(),
                                                  100);
  // The result is computed anew on each call, so the earlier 1 does not linger.
  EXPECT_EQ(has_null, 0);
  // Without flags: the plain fold.
  EXPECT_EQ(hc_batch_calc_child_fold_and_mark_key_null_flag(&f.node, h.data(), 'L', &has_null,
                                                            nullptr, 0),
            0);
  // A batch larger than the flag array is refused, nothing written.
  flags.assign(100, 7);
  // Six rows do not fit five flags. The length is checked before anything is written, so the 7
  // remains.
  EXPECT_EQ(hc_batch_calc_child_fold_and_mark_key_null_flag(&f.node, h.data(), 'L', &has_null,
                                                            flags.data(), 5),
            -543);
  EXPECT_EQ(flags[0], 7);
  EXPECT_EQ(f.host.top_loc(), "hc_batch_calc_child_fold_and_mark_key_null_flag");
}

TEST(HcHash, Fnv1aMatchLists) {
  HcNodeFake f(221);
  f.node.left = f.batch({ints(6, 1, {1, 4}), ints(6, 2, {2})});
  f.folds({&bfd_ge4_fnv1a, &bfd_ge4_fnv1a});
  std::vector<udint4> h(6);
  udint4 pos[6], n = 0;
  struct {
    size_t keys;
    // One flag per key; 1 lets a null of that key still count as a match.
    std::vector<udint2> equ;
    // Rows left as candidates. The first key is null at 1 and 4, the second at 2: with flags 0 and
    // 1 rows 1 and 4 drop out and row 2 stays, giving 0, 2, 3, 5.
    std::vector<udint4> want;
  } cases[] = {
      {1, {1, 0}, {0, 1, 2, 3, 4, 5}}, {1, {0, 0}, {0, 2, 3, 5}},
      {2, {0, 0}, {0, 3, 5}},          {2, {0, 1}, {0, 2, 3, 5}},
      {2, {1, 0}, {0, 1, 3, 4, 5}},    {2, {1, 1}, {0, 1, 2, 3, 4, 5}},
  };
  auto c0 = fold_of(f, &f.node.left->cols[0], 6, &bfd_ge4_fnv1a),
       c1 = fold_of(f, &f.node.left->cols[1], 6, &bfd_ge4_fnv1a);
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.keys << " keys, equ " << c.equ[0] << c.equ[1]);
    f.keys(c.keys == 1 ? std::vector<hc_key_desc>{{0, 0}}
                       : std::vector<hc_key_desc>{{0, 0}, {0, 1}});
    f.null_equ(c.equ);
    ASSERT_EQ(hc_batch_calc_child_fnv1a_fold(&f.node, h.data(), 'L', pos, &n), 0);
    EXPECT_EQ(std::vector<udint4>(pos, pos + n), c.want);
  }
  // Four FNV-1a byte steps over the second key's hash, lowest byte first.
  for (udint4 i = 0; i < 6; i++) {
    // h still holds the last case, which had two keys. The first key's hash is the start value,
    // and the second key's four bytes are mixed in one at a time.
    udint4 x = c0[i];
    for (int b = 0; b < 4; b++) x = (x ^ ((c1[i] >> (8 * b)) & 0xFF)) * 16777619u;
    EXPECT_EQ(h[i], x) << i;
  }
  // Kind 227 has no null-equal flags: the ones given are not read.
  f.node.kind = 227;
  ASSERT_EQ(hc_batch_calc_child_fnv1a_fold(&f.node, h.data(), 'L', pos, &n), 0);
  // The flags are still {1, 1} from the last case and would keep all rows; instead rows 1, 2 and 4
  // drop out.
  EXPECT_EQ(std::vector<udint4>(pos, pos + n), (std::vector<udint4>{0, 3, 5}));
  // The match marks of a large batch come from the memory object.
  HcNodeFake g(221);
  g.node.left = g.batch({ints(1001, 1), ints(1001, 2)});
  g.keys({{0, 0}, {0, 1}});
  std::vector<udint4> hh(1001), pp(1001);
  // The first allocation, the scratch array, succeeds and the second one, for the match marks,
  // fails. This time the routine's name is pushed.
  g.mem.fail_nth(2);
  EXPECT_EQ(hc_batch_calc_child_fnv1a_fold(&g.node, hh.data(), 'L', pp.data(), &n), -503);
  EXPECT_EQ(g.host.top_loc(), "hc_batch_calc_child_fnv1a_fold");
}

TEST(HcHash, PositionListsAndNullEqualFlags) {
  const udbyte states[] = {1, 0, 0, 0};
  const udint2 sel[] = {3, 0};
  udint4 pos[4], n = 9;
  hc_set_all_not_null_selector(2, states, sel, pos, &n);
  // Position 0 leads to row 3, which is null; position 1 leads to row 0, which is not.
  EXPECT_EQ(n, 1u);
  // The list holds positions in the selector, so it contains 1 and not row number 0.
  EXPECT_EQ(pos[0], 1u);
  hc_set_all_selector(3, pos, &n);
  EXPECT_EQ(std::vector<udint4>(pos, pos + n), (std::vector<udint4>{0, 1, 2}));

  testsupport::TestHost host;
  mem_heap *heap = mem_heap_create_low(host.env(), nullptr, nullptr, 0, nullptr, "t", 1, 0);
  udint2 *copy = nullptr;
  sdint2 any = -1;
  const udint2 f1[] = {0, 0, 1}, f2[] = {0, 0};
  // The flags are copied into the heap, and any tells whether at least one is set: {0, 0, 1} gives
  // 1, {0, 0} gives 0.
  ASSERT_EQ(hc_set_key_null_equ_flag(host.env(), heap, f1, 3, &copy, &any), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, f1);
  EXPECT_EQ(copy[2], 1);
  EXPECT_EQ(any, 1);
  ASSERT_EQ(hc_set_key_null_equ_flag(host.env(), heap, f2, 2, &copy, &any), 0);
  EXPECT_EQ(any, 0);
  // A count of 0 replaces the earlier pointer with null and is no error.
  ASSERT_EQ(hc_set_key_null_equ_flag(host.env(), heap, f2, 0, &copy, &any), 0);
  EXPECT_EQ(copy, nullptr);
  // Without a heap there is nowhere to copy to: the call returns -503 and leaves copy null and any
  // 0.
  ASSERT_EQ(hc_set_key_null_equ_flag(host.env(), nullptr, f1, 3, &copy, &any), -503);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(any, 0);
  // The copies belong to the heap and go with it.
  mem_heap_free(host.env(), heap);
}

TEST(HcHash, BloomFilters) {
  HcNodeFake f(227);
  f.node.right = f.batch({ints(5, 1), ints(5, 2), ints(5, 3)});
  // The two lists name different columns, so a fold that took the right list for side 'R' would
  // show column 1.
  f.keys({{0, 0}, {0, 2}}, {{0, 1}, {0, 1}});
  FakeBlooms blooms;
  auto &on = blooms.add(1, 2, true);
  auto &off = blooms.add(3, 4, false);
  auto &first = blooms.add(5, 6, true);
  // The first number of an entry matches a key's column, not its place in the list: entry 2 goes
  // with the second key, which is column 2. Several filters may sit on one column.
  f.bloom({{2, 1, 2}, {2, 3, 4}, {0, 5, 6}, {1, 7, 7}});  // 7/7: not found
  std::vector<udint4> h(5);
  // Side 'R' with the left list: columns 0 and 2 of the right batch.
  ASSERT_EQ(hc_batch_calc_child_fold_and_bf(&f.node, h.data(), 'R'), 0);
  // The filter gets the fold of its key before it is combined with the others, so it differs from
  // what ends up in h.
  EXPECT_EQ(on.hashes, fold_of(f, &f.node.right->cols[2], 5));  // the key's own hashes
  EXPECT_EQ(first.hashes, fold_of(f, &f.node.right->cols[0], 5));
  EXPECT_EQ(on.time_calls, 2);
  EXPECT_EQ(on.done_calls, 1);
  EXPECT_TRUE(on.guard_held_on_add);
  // A filter that is switched off gets no hashes and no timing or completion calls.
  EXPECT_TRUE(off.hashes.empty());
  EXPECT_EQ(off.time_calls + off.done_calls, 0);
  auto c0 = fold_of(f, &f.node.right->cols[0], 5), c2 = fold_of(f, &f.node.right->cols[2], 5);
  // Feeding the filters does not change the combined hash, which follows the usual rule.
  for (udint4 i = 0; i < 5; i++) EXPECT_EQ(h[i], (c0[i] * 16777619u) ^ c2[i]);
  // No find slot: no filter, the hashes as before.
  global_hc_bf_hook.find = nullptr;
  f.node.left = f.node.right;
  ASSERT_EQ(hc_batch_calc_child_fold_and_bf(&f.node, h.data(), 'L'), 0);
  // Still the five hashes of the first call: without the lookup nothing more is added.
  EXPECT_EQ(on.hashes.size(), 5u);
}

}  // namespace
