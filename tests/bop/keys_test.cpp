// Key batches, output re-attachment, block sizing, left-side buffering and
// the release of all-null buffered columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bdta/bdta3_fill.h"
#include "bop/hc_budget.h"
#include "bop/hc_keys.h"
#include "dta/ntype.h"
#include "support/hc_node_fake.h"

using testsupport::ColAppend;
using testsupport::HcNodeFake;
using testsupport::IntRows;
using testsupport::TestMem;

namespace {

// Row i holds i * mul + 1, so ints(4, 10) is 1, 11, 21, 31 and an expected cell can be worked out
// from its row. The indexes in nulls are written unchecked and must be below n.
IntRows ints(udint4 n, sdint4 mul, std::vector<udint4> nulls = {}) {
  IntRows v(n);
  for (udint4 i = 0; i < n; i++) v[i] = (sdint4)(i * mul + 1);
  for (udint4 i : nulls) v[i] = std::nullopt;
  return v;
}

// Reads the stored sdint4 slot directly. It applies no row_sel and looks at no null state, so r is
// the physical row and the column must hold 4-byte integers.
sdint4 at(const bdta3 *b, udint2 c, udint4 r) {
  return static_cast<const sdint4 *>(b->cols[c].coldata->values)[r];
}

// The pointer comparisons pin down that the getters hand out the descriptor's own arrays and not
// copies, so the results live as long as the descriptor does.
TEST(HcKeys, KeyInfoByKind) {
  HcNodeFake f(221);
  f.keys({{0, 1}, {1, 0}}, {{0, 2}, {0, 3}});
  udint2 n = 9;
  const hc_key_desc *keys = nullptr;
  const udint2 *types = nullptr;
  hc_get_key_info(&f.node, &n, &keys, &types);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(keys, f.desc.left_keys);
  EXPECT_EQ(types, f.desc.key_types);
  hc_get_r_key_info(&f.node, &n, &keys, &types);
  EXPECT_EQ(keys, f.desc.right_keys);
  // These kinds report no keys. n and keys are preset to other values so that a getter which left
  // its outputs alone would fail here.
  for (udint2 kind : {251, 266, 271, 299, 701}) {
    f.node.kind = kind;
    n = 9;
    keys = nullptr;
    hc_get_key_info(&f.node, &n, &keys, &types);
    EXPECT_EQ(n, 0) << kind;
    EXPECT_EQ(keys, nullptr);
    hc_get_r_key_info(&f.node, &n, &keys, &types);
    EXPECT_EQ(n, 0) << kind;
  }
}

// Row size S comes from the seam (+48); one computed key adds its type's
// batch length.
udint4 g_size = 0;
// Ignores the batch, which is why the table below can run on an empty one.
udint4 fixed_size(const bdta3 *) { return g_size; }

// Each row is worked from S, the block size A in MiB, the batch size R and the buffer size M in
// MiB. With S 100 and A 1, 1048576 / 100 gives 10485 rows. With S 120 the quotient is 8738, which
// goes up to 9 batches of 1000. With S 2000 it is 524, less than one batch, so the block grows to
// 1000 rows and blk_size to about 1.9.
TEST(HcKeys, BlockSizing) {
  struct Case {
    udint4 s, a, r, m;
    sdint4 flag;
    udint2 kind;
    udint4 rows_per_blk;
    double blk;
    udint8 max_rows;
  } cases[] = {
      {100, 1, 1000, 0, 0, 221, 10485, 1.0, 10485},
      {200, 1, 1000, 0, 0, 221, 5242, 1.0, 5242},
      {140, 1, 1000, 0, 0, 221, 7489, 1.0, 7489},
      {120, 1, 1000, 0, 0, 221, 9000, 120.0 * 9000 / 1048576, 9000},  // rounded up to 9 batches
      {2000, 1, 1000, 0, 0, 221, 1000, 2000.0 * 1000 / 1048576, 1000},
      {104, 10, 1000, 0, 1, 221, 65534, 10.0, 65534},                     // capped, A kept
      {104, 10, 1000, 0, 0, 252, 65534, 104.0 * 65534 / 1048576, 65534},  // 252: no A
      {104, 10, 1000, 0, 0, 221, 100824, 10.0, 100824},
      {100, 1, 1000, 4, 0, 221, 10485, 1.0, 41943},  // M x 1 MiB / S
  };
  HcNodeFake f(221);
  f.keys({{0, 0}});
  bdta3 batch{};
  hc_seam_set_row_size(&fixed_size);
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "S " << c.s << " A " << c.a << " flag " << c.flag << " kind " << c.kind);
    // The routine adds 48 to what the seam returns, so taking it off here makes the final row size
    // equal c.s.
    g_size = c.s - 48;
    f.node.kind = c.kind;
    f.env.blk_mb = c.a;
    f.env.batch_rows = c.r;
    f.env.buf_mb = c.m;
    // Starts from junk so that the checks prove each field is overwritten, rows_used going back to
    // 0 in particular.
    hash_buf_info info{1, 1, 7, 7, 7.0};
    hc_hash_buf_info_init(&f.node, &batch, &info, c.flag);
    EXPECT_EQ(info.row_size, c.s);
    EXPECT_EQ(info.rows_per_blk, c.rows_per_blk);
    EXPECT_DOUBLE_EQ(info.blk_size, c.blk);
    EXPECT_EQ(info.rows_used, 0u);
    // With M at 0 the limit equals rows_per_blk. With M at 4 it is 4 * 1048576 / 100 = 41943,
    // independent of the block size.
    EXPECT_EQ(info.max_rows, c.max_rows);
  }
  // A computed key of type BIGINT adds its batch length.
  f.node.kind = 221;
  // The source-1 entry is the computed key. The seam now returns 52, so the fixed part is 48 + 52
  // = 100 and whatever exceeds it comes from that key.
  f.keys({{0, 0}, {1, 0}});
  g_size = 52;
  hash_buf_info info{};
  hc_hash_buf_info_init(&f.node, &batch, &info, 0);
  EXPECT_EQ(info.row_size, 100u + (udint4)ntype_get_bdta_len_low(NTYPE_INT));
  // Without the seam: the sum over the column types.
  hc_seam_set_row_size(nullptr);
  bdta3 *b = f.batch({ints(1, 1), ints(1, 1)});
  hc_hash_buf_info_init(&f.node, b, &info, 0);
  // Three lengths are expected: the batch's two columns plus the computed key still set from the
  // step above.
  EXPECT_EQ(info.row_size, 48u + 3 * (udint4)ntype_get_bdta_len_low(NTYPE_INT));
}

// Both limits are inclusive. For the buffer, 9500 rows used plus 500 is exactly 10000 and still
// fits, while 600 more makes 10100 and counts as full. For the block, 4000 + 1000 reaches 5000 and
// fits, and 1001 does not. Note that the two functions answer in opposite senses.
TEST(HcKeys, FullnessTests) {
  hash_buf_info info{5000, 100, 9500, 10000, 1.0};
  bdta3 b600{}, b500{}, key{};
  b600.n_rows = 600;
  b500.n_rows = 500;
  EXPECT_EQ(hc_left_buf_is_full(&info, &b600), 1);
  EXPECT_EQ(hc_left_buf_is_full(&info, &b500), 0);
  key.n_rows = 4000;
  bdta3 b1000{}, b1001{};
  b1000.n_rows = 1000;
  b1001.n_rows = 1001;
  EXPECT_EQ(hc_blk_is_not_full(&info, &key, &b1000), 1);
  EXPECT_EQ(hc_blk_is_not_full(&info, &key, &b1001), 0);
}

// A source-0 key points at a column of the child batch, and a source-1 key at a column of
// node.key_batch. The coldata is shared, not copied, so a key batch has to be attached again
// whenever the child batch changes.
TEST(HcKeys, CreateKeyAttachesBySide) {
  HcNodeFake f(199);
  f.node.left = f.batch({ints(4, 1)});
  f.node.right = f.batch({ints(4, 1), ints(4, 2), ints(4, 3), ints(4, 4)});
  udint2 sel[4] = {3, 2, 1, 0};
  f.node.right->cols[3].row_sel = sel;
  f.node.key_batch = f.batch({ints(4, 9)});
  f.keys({{0, 0}, {1, 0}}, {{0, 3}, {1, 0}});
  bdta3 *k = hc_create_key(&f.node, 'R');
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->cols[0].coldata, f.node.right->cols[3].coldata);
  // The selection vector travels with the column. Without it the key would be read in physical row
  // order, not in the child's reversed order.
  EXPECT_EQ(k->cols[0].row_sel, sel);
  EXPECT_EQ(k->cols[1].coldata, f.node.key_batch->cols[0].coldata);
  EXPECT_EQ(k->cols[1].row_sel, nullptr);
  // The next right batch: only the source-0 keys move.
  f.node.right = f.batch({ints(4, 5), ints(4, 6), ints(4, 7), ints(4, 8)});
  hc_right_key_reattach_right_child(&f.node, k);
  EXPECT_EQ(k->cols[0].coldata, f.node.right->cols[3].coldata);
  EXPECT_EQ(k->cols[1].coldata, f.node.key_batch->cols[0].coldata);
  // A kind without key batches of its own.
  f.node.kind = 221;
  // The null result alone does not tell the cause; an unsupported kind also pushes an error
  // carrying the routine's name.
  EXPECT_EQ(hc_create_key(&f.node, 'R'), nullptr);
  EXPECT_EQ(f.host.top_code(), HC_EC_KIND);
  EXPECT_EQ(f.host.top_loc(), "hc_create_key");
  // Creation failure: none.
  f.node.kind = 199;
  f.mem.fail_nth(1);
  EXPECT_EQ(hc_create_key(&f.node, 'L'), nullptr);
}

// Here the computed columns sit in the wide batch, behind the child's own b columns. The n-th
// source-1 key takes column b + n, counted in key order: with b = 2 the first and third keys get
// columns 2 and 3. Their column number 7 lies outside the four columns and is not used.
TEST(HcKeys, KeyBatchOverComputedColumns) {
  HcNodeFake f(199);
  f.node.left = f.batch({ints(3, 1), ints(3, 2)});  // b = 2 columns
  bdta3 *wide = f.batch({ints(3, 1), ints(3, 2), ints(3, 3), ints(3, 4)});
  f.keys({{1, 7}, {0, 1}, {1, 7}});
  bdta3 *k = hc_create_key_with_dhhj(&f.node, 'L', wide);
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->cols[0].coldata, wide->cols[2].coldata);
  EXPECT_EQ(k->cols[1].coldata, wide->cols[1].coldata);
  EXPECT_EQ(k->cols[2].coldata, wide->cols[3].coldata);
  bdta3 *wide2 = f.batch({ints(3, 5), ints(3, 6), ints(3, 7), ints(3, 8)});
  // Attaching again must repeat the same b + n mapping on the new wide batch, or the computed keys
  // would swap columns.
  hc_right_key_reattach_right_child_with_bdta(&f.node, 'L', k, wide2);
  EXPECT_EQ(k->cols[2].coldata, wide2->cols[3].coldata);
}

// out_cols names the source column for each output position and out_sides says which child
// supplies it. A reattach call handles the positions of its own side and leaves the others as they
// were.
TEST(HcKeys, OutputColumnsBySide) {
  HcNodeFake f(221);
  f.env.batch_rows = 10;
  bdta3 *src = f.batch({ints(2, 1), ints(2, 2), ints(2, 3)});
  f.node.out = f.batch({ints(2, 0), ints(2, 0), ints(2, 0)});
  bdta3_col before = f.node.out->cols[1];
  const udint2 cols[] = {2, 0, 1};
  f.desc.n_out = 3;
  f.desc.out_cols = cols;
  f.desc.out_sides = "LRL";
  // Room for three output columns of batch_rows = 10 selection entries each.
  std::vector<udint2> area(30);
  hc_bdta_reattach_left_child(&f.node, area.data(), src);
  EXPECT_EQ(f.node.out->cols[0].coldata, src->cols[2].coldata);
  EXPECT_EQ(f.node.out->cols[0].row_sel, area.data());
  EXPECT_EQ(f.node.out->cols[2].coldata, src->cols[1].coldata);
  // Slices are handed out per matching column, not per output position: position 2 is the second L
  // column, so it starts at 10 and not at 20.
  EXPECT_EQ(f.node.out->cols[2].row_sel, area.data() + 10);
  EXPECT_EQ(f.node.out->cols[1].coldata, before.coldata);  // the other side untouched
  f.node.right = src;
  hc_bdta_reattach_right_child(&f.node, area.data());
  EXPECT_EQ(f.node.out->cols[1].coldata, src->cols[0].coldata);
  // The right side counts its slices from 0 again, so its first column uses the start of the area
  // it is given.
  EXPECT_EQ(f.node.out->cols[1].row_sel, area.data());
}

// Passing a null buffer makes hc_left_bdta_get create one with the given capacity and append the
// first batch. Passing the buffer back appends behind the existing rows and returns the same
// pointer.
TEST(HcKeys, LeftSideBuffering) {
  ColAppend seam;
  HcNodeFake f(221);
  bdta3 *c1 = f.batch({ints(3, 1), ints(3, 2, {1})});
  bdta3 *c2 = f.batch({ints(2, 10), ints(2, 20)});
  bdta3 *buf = hc_left_bdta_get(f.host.env(), f.mem.get(), 10, c1, nullptr);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->n_rows, 3u);
  EXPECT_EQ(buf->cols[0].coldata->capacity, 10u);
  EXPECT_EQ(buf->cols[0].all_not_null, 1u);
  EXPECT_EQ(buf->cols[1].all_not_null, 0u);
  ASSERT_EQ(hc_left_bdta_get(f.host.env(), f.mem.get(), 10, c2, buf), buf);
  EXPECT_EQ(buf->n_rows, 5u);
  EXPECT_EQ(at(buf, 0, 3), 1);
  // Buffered row 4 is row 1 of c2, behind the three rows of c1: 1 * 10 + 1 = 11.
  EXPECT_EQ(at(buf, 0, 4), 11);
  EXPECT_EQ(buf->cols[1].all_not_null, 0u);  // once 0 it stays 0
  EXPECT_EQ(buf->cols[1].coldata->states[1], 0);
  // Each failure gives none.
  for (size_t n = 1; n <= 3; n++) {
    f.mem.fail_nth(n);
    EXPECT_EQ(hc_left_bdta_get(f.host.env(), f.mem.get(), 10, c1, nullptr), nullptr) << n;
  }
  f.mem.fail_nth(0);
}

TEST(HcKeys, AppendWithoutTheSeamFails) {
  HcNodeFake f(221);
  bdta3 *c = f.batch({ints(3, 1)});
  // The append is reached through a replaceable pointer, and clearing it turns buffering into a
  // null result.
  hc_seam_set_col_append(nullptr);
  EXPECT_EQ(hc_left_bdta_get(f.host.env(), f.mem.get(), 10, c, nullptr), nullptr);
  // Must be put back, because the next test installs no append of its own and relies on the
  // library's.
  hc_seam_set_col_append(&bdta3_col_append);
}

// The library's own column append: strings of the child's batches are
// copied into the buffered batch's string space (or blocks of its memory
// object), so the buffered rows outlive the child's batches; the not-null
// flag is the AND of every batch appended.
TEST(HcKeys, LeftSideBufferingThroughTheColumnAppend) {
  HcNodeFake f(221);
  const udint2 types[] = {NTYPE_VARCHAR, NTYPE_INT};
  // Builds a child batch of a VARCHAR and an INT column, cell by cell. texts is passed by value
  // and dies on return, so the batch must not keep pointers into it. The row count and the
  // not-null flags are set by hand at the end.
  auto child = [&](std::vector<std::string> texts, bool with_null) {
    bdta3 *b = bdta3_create_with_col_data(f.host.env(), f.mem.get(), 2, types, 4);
    for (udint4 r = 0; r < texts.size(); r++) {
      dop_data v{};
      v.s.state = 1;
      v.s.len = (udint4)texts[r].size();
      v.s.data = reinterpret_cast<udbyte *>(texts[r].data());
      // Short strings are also placed in the value's inline bytes, so both the pointer and the
      // inline form hold the text.
      if (v.s.len <= DOP_STR_INLINE) memcpy(v.s.inl, texts[r].data(), v.s.len);
      EXPECT_EQ(bdta3_put_fld_data(f.host.env(), b, &v, f.mem.get(), r, 0), 0);
      // The same variable carried a string before, so it is cleared before the integer form is
      // filled in.
      v = dop_data{};
      v.i = {with_null && r == 0 ? 0u : 1u, (sdint4)r + 1};
      EXPECT_EQ(bdta3_put_fld_data(f.host.env(), b, &v, f.mem.get(), r, 1), 0);
    }
    b->n_rows = (udint4)texts.size();
    b->cols[0].all_not_null = 1;
    b->cols[1].all_not_null = with_null ? 0 : 1;
    return b;
  };
  const std::string long_text(300, 'q');
  bdta3 *c1 = child({"alpha", long_text}, false);
  bdta3 *c2 = child({"beta", "gamma", "delta"}, true);
  bdta3 *buf = hc_left_bdta_get(f.host.env(), f.mem.get(), 10, c1, nullptr);
  ASSERT_NE(buf, nullptr);
  EXPECT_EQ(buf->cols[1].all_not_null, 1u);
  ASSERT_EQ(hc_left_bdta_get(f.host.env(), f.mem.get(), 10, c2, buf), buf);
  ASSERT_EQ(buf->n_rows, 5u);
  EXPECT_EQ(buf->cols[0].all_not_null, 1u);
  EXPECT_EQ(buf->cols[1].all_not_null, 0u);
  const std::vector<std::string> want = {"alpha", long_text, "beta", "gamma", "delta"};
  const auto *cells = static_cast<const colstr *>(buf->cols[0].coldata->values);
  const auto *c1_cells = static_cast<const colstr *>(c1->cols[0].coldata->values);
  for (udint4 r = 0; r < 5; r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(cells[r].data), cells[r].len), want[r]);
  }
  // Equal text at a different address shows that the characters were copied, for the short string
  // and for the 300-character one.
  EXPECT_NE(cells[0].data, c1_cells[0].data);
  EXPECT_NE(cells[1].data, c1_cells[1].data);
  EXPECT_EQ(buf->cols[1].coldata->states[2], 0);  // c2's null row
  // Row 4 is row 2 of c2, whose value is its row number plus 1.
  EXPECT_EQ(at(buf, 1, 4), 3);
}

// Source-0 keys point straight at the buffered source batch and need no copying. Computed keys
// have no place there, so each call appends them to a column owned by the key batch, which keeps
// them lined up with the buffered rows.
TEST(HcKeys, BlockKeys) {
  ColAppend seam;
  HcNodeFake f(221);
  f.node.left = f.batch({ints(3, 1), ints(3, 2)});
  f.node.key_batch = f.batch({ints(3, 100)});
  f.keys({{0, 1}, {1, 0}});
  bdta3 *src = f.batch({ints(9, 1), ints(9, 5)});
  bdta3 *kb = nullptr;
  ASSERT_EQ(hc_create_blk_key(f.mem.get(), &f.node, 9, src, &kb), 0);
  ASSERT_NE(kb, nullptr);
  EXPECT_EQ(kb->n_rows, 3u);
  EXPECT_EQ(kb->cols[0].coldata, src->cols[1].coldata);
  EXPECT_EQ(kb->cols[1].coldata->capacity, 9u);
  // Last row of the first computed batch: 2 * 100 + 1 = 201.
  EXPECT_EQ(at(kb, 1, 2), 201);
  // The next block: computed keys appended behind.
  f.node.key_batch = f.batch({ints(3, 7)});
  ASSERT_EQ(hc_create_blk_key(f.mem.get(), &f.node, 9, src, &kb), 0);
  EXPECT_EQ(kb->n_rows, 6u);
  // The second batch holds 1, 8, 15 and lands in rows 3 to 5.
  EXPECT_EQ(at(kb, 1, 3), 1);
  EXPECT_EQ(at(kb, 1, 5), 15);
  // Kind 252 buffers the alternate batch when the switch is set.
  f.node.kind = 252;
  f.desc.alt_switch = 1;
  f.node.alt_right = f.batch({ints(2, 1)});
  ASSERT_EQ(hc_create_blk_key(f.mem.get(), &f.node, 9, src, &kb), 0);
  // 6 + 2 = 8: the two rows of the alternate batch were added, not the three of key_batch.
  EXPECT_EQ(kb->n_rows, 8u);
  // Failures are pushed under the routine's name.
  bdta3 *none = nullptr;
  f.mem.fail_nth(1);
  EXPECT_EQ(hc_create_blk_key(f.mem.get(), &f.node, 9, src, &none), -503);
  EXPECT_EQ(f.host.top_loc(), "hc_create_blk_key");
  hc_seam_set_col_append(nullptr);
  // Empties the error stack first, so that the location checked next can come only from this call
  // and not from the earlier failure.
  f.host.clear_errors();
  EXPECT_EQ(hc_create_blk_key(f.mem.get(), &f.node, 9, src, &kb), HC_EC_NO_APPEND);
  EXPECT_EQ(f.host.top_loc(), "hc_create_blk_key");
  f.node.kind = 251;
  EXPECT_EQ(hc_create_blk_key(f.mem.get(), &f.node, 9, src, &kb), HC_EC_KIND);
}

// A fixed-width column whose states mark no value gives up its values array, and the bytes gained
// raise the row limit and lower the global usage. Columns 0 and 1 qualify; one row with a value is
// enough to keep column 3.
TEST(HcKeys, AllNullColumnsGiveTheirMemoryBack) {
  HcNodeFake f(221);
  const udint2 types[] = {NTYPE_INT, NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_INT};
  bdta3 *b = bdta3_create_with_col_data(f.host.env(), f.mem.get(), 4, types, 100);
  ASSERT_NE(b, nullptr);
  b->n_rows = 100;
  // States 0 and 8 alternate, so the release has to accept both as null.
  for (udint2 c = 0; c < 4; c++)
    for (udint4 r = 0; r < 100; r++) b->cols[c].coldata->states[r] = r % 2 ? 8 : 0;
  for (udint4 r = 0; r < 100; r++) b->cols[2].coldata->states[r] = 2;  // kept: a string mark
  b->cols[3].coldata->states[50] = 1;                                  // kept: a value
  void *int_vals = b->cols[0].coldata->values;
  ASSERT_EQ(hc_init_hj_buf(100), 0);
  // The release lowers the global usage, so 1.0 has to be booked beforehand for the drop to be
  // measurable.
  ASSERT_EQ(hc_alloc_global_hj_buf(0, 1.0), 1);
  hash_buf_info info{1000, 100, 0, 1000, 1.0};
  // A heap-kind memory object: nothing happens.
  TestMem heap(TestMem::kHeap);
  EXPECT_EQ(hc_free_null_coldata_if_necessary(f.host.env(), heap.get(), &info, b), 0);
  EXPECT_EQ(b->cols[0].coldata->values, int_vals);
  EXPECT_EQ(hc_free_null_coldata_if_necessary(f.host.env(), f.mem.get(), &info, b), 0);
  EXPECT_EQ(b->cols[0].coldata->values, nullptr);
  // The block really goes back to the memory object; clearing the pointer alone would not free
  // anything.
  EXPECT_FALSE(f.mem.is_block(int_vals));
  EXPECT_EQ(b->cols[1].coldata->values, nullptr);
  EXPECT_NE(b->cols[2].coldata->values, nullptr);
  EXPECT_NE(b->cols[3].coldata->values, nullptr);
  const udint8 freed = 100 * 4 + 100 * 8;
  double first, second;
  hc_get_global_hj_used_size(&first, &second);
  EXPECT_DOUBLE_EQ(first, 1.0 - freed / 1048576.0);
  // 400 + 800 = 1200 bytes freed at 100 bytes a row allow 12 more rows, so the limit becomes 1012.
  EXPECT_EQ(info.max_rows, 1000 + freed / 100);
  EXPECT_EQ(hc_destroy_hj_buf(), 0);
}

}  // namespace

namespace {

// The two keys are the columns right behind the child's own: with 4 child columns they are numbers
// 4 and 5, both INT. The envelope is laid out to match, with the child's columns first and two
// fresh INT columns after them.
TEST(HcKeysOpt, KeyInfoAndEnvelope) {
  hc_key_desc keys[2];
  udint2 types[2], n = 0;
  EXPECT_EQ(hc_get_key_info_for_opt(4, &n, keys, types), 2);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(keys[0].source, 0);
  EXPECT_EQ(keys[0].column, 4);
  EXPECT_EQ(keys[1].column, 5);
  EXPECT_EQ(types[0], NTYPE_INT);
  EXPECT_EQ(types[1], NTYPE_INT);

  HcNodeFake f(199);
  bdta3 *child = f.batch({ints(3, 1), ints(3, 2)});
  udint2 sel[3] = {2, 1, 0};
  child->cols[1].row_sel = sel;
  bdta3 *e = hc_envelop_child_bdta_for_opt(f.host.env(), f.mem.get(), child, 8);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->n_cols, 4);
  EXPECT_EQ(e->n_rows, 3u);
  // Child columns are shared along with their selection vector, so the envelope is valid only
  // while the child's data is. The two added columns have storage of their own, sized by the last
  // argument.
  EXPECT_EQ(e->cols[1].coldata, child->cols[1].coldata);
  EXPECT_EQ(e->cols[1].row_sel, sel);
  EXPECT_EQ(e->types[3], NTYPE_INT);
  EXPECT_EQ(e->cols[3].coldata->capacity, 8u);
  EXPECT_EQ(e->cols[2].all_not_null, 1u);
  for (size_t n_fail = 1; n_fail <= 4; n_fail++) {
    f.mem.fail_nth(n_fail);
    EXPECT_EQ(hc_envelop_child_bdta_for_opt(f.host.env(), f.mem.get(), child, 8), nullptr);
  }
  f.mem.fail_nth(0);
}

// Buffers child rows together with one value from each of two arrays. The positions pick the child
// row and both values alike: with {3, 1}, row 0 gets 31, 103 and 203, and row 1 gets 11, 101 and
// 201.
TEST(HcKeysOpt, BufferingChosenRowsWithTwoValues) {
  ColAppend seam;
  HcNodeFake f(199);
  bdta3 *child = f.batch({ints(4, 10)});
  const sdint4 first[] = {100, 101, 102, 103}, second[] = {200, 201, 202, 203};
  const udint4 pos[] = {3, 1};
  bdta3 *b = hc_left_bdta_get_for_opt(f.host.env(), f.mem.get(), 10, child, nullptr, first, second,
                                      pos, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->n_rows, 2u);
  EXPECT_EQ(at(b, 0, 0), 31);
  EXPECT_EQ(at(b, 0, 1), 11);
  EXPECT_EQ(b->cols[0].all_not_null, 0u);  // scattered: ANDed with the fresh column
  EXPECT_EQ(at(b, 1, 0), 103);
  EXPECT_EQ(at(b, 2, 1), 201);
  EXPECT_EQ(b->cols[1].all_not_null, 1u);
  // All rows: appended in order, values as they are.
  ASSERT_EQ(
      hc_left_bdta_get_for_opt(f.host.env(), f.mem.get(), 10, child, b, first, second, pos, 4), b);
  EXPECT_EQ(b->n_rows, 6u);
  // A count equal to the child's row count takes every row in order. pos has just two entries, so
  // it must not be read on this path.
  EXPECT_EQ(at(b, 0, 2), 1);
  EXPECT_EQ(at(b, 1, 5), 103);
  EXPECT_EQ(b->cols[1].coldata->states[5], 1);
  // Past the capacity of the added columns: none.
  EXPECT_EQ(hc_left_bdta_get_for_opt(f.host.env(), f.mem.get(), 10, child, b, first, second, pos, 4)
                ->n_rows,
            10u);
  // The buffer is exactly full at 10 rows, so even two more are refused with a null result.
  EXPECT_EQ(
      hc_left_bdta_get_for_opt(f.host.env(), f.mem.get(), 10, child, b, first, second, pos, 2),
      nullptr);
  f.mem.fail_nth(1);
  EXPECT_EQ(hc_left_bdta_get_for_opt(f.host.env(), f.mem.get(), 10, child, nullptr, first, second,
                                     pos, 2),
            nullptr);
}

TEST(HcKeysOpt, BlockKey) {
  HcNodeFake f(199);
  bdta3 *batch = f.batch({ints(5, 1), ints(5, 2), ints(5, 3)});
  const hc_key_desc opt[2] = {{0, 2}, {1, 0}};
  const udint2 types[2] = {NTYPE_INT, NTYPE_INT};
  // The node keeps plain pointers to these local arrays, so they must outlive the calls below.
  f.node.opt_keys = opt;
  f.node.opt_types = types;
  bdta3 *kb = nullptr;
  ASSERT_EQ(hc_create_blk_key_for_opt(f.mem.get(), &f.node, 0, batch, &kb), 0);
  ASSERT_NE(kb, nullptr);
  EXPECT_EQ(kb->n_rows, 5u);
  EXPECT_EQ(kb->cols[0].coldata, batch->cols[2].coldata);
  batch->n_rows = 3;
  ASSERT_EQ(hc_create_blk_key_for_opt(f.mem.get(), &f.node, 0, batch, &kb), 0);
  // The row count follows the current batch, 5 and then 3. It does not add up as in
  // hc_create_blk_key.
  EXPECT_EQ(kb->n_rows, 3u);
  bdta3 *none = nullptr;
  f.mem.fail_nth(1);
  EXPECT_EQ(hc_create_blk_key_for_opt(f.mem.get(), &f.node, 0, batch, &none), -503);
  f.node.kind = 252;
  // Kind 252, which hc_create_blk_key accepts, is refused here with an error code.
  EXPECT_EQ(hc_create_blk_key_for_opt(f.mem.get(), &f.node, 0, batch, &none), HC_EC_KIND);
}

}  // namespace
