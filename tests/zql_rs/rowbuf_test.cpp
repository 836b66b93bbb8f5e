// The row buffer: golden row blocks at levels 8 and 9+ written from the row
// format byte by byte, every prefix of them refused without a read past
// it, malformed rows of an accepted block, and storing blocks.
#include <limits>

#include "pub/mbs/kx_rowid.h"
#include "tests/zql_rs/rs_fixture.h"

namespace {

using namespace rstest;

struct Golden {
  const char *name;
  sdint4 level;
  udint2 ncols;
  sdint8 rows;
  Bytes block;
  std::vector<std::vector<udint4>> offs;  // per row
  std::vector<std::vector<sdint4>> lens;
  std::vector<udint4> row_starts;
};

const std::vector<Golden> &goldens() {
  static const std::vector<Golden> g = {
      {"level9_walked_null_short_long",
       9,
       3,
       1,
       {
           0x00, 0x00,                                                  // 0: row length 0: walk
           0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,  // 2: rowid, 12 bytes
           0x0b, 0x0c,                                                  //
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                          // 14: offsets, unused
           0xfe, 0xff,                                                  // 20: NULL
           0x02, 0x00, 'a',  'b',                                       // 22: short, 2 bytes
           0xff, 0xff, 0x03, 0x00, 0x00, 0x00, 'x',  'y',  'z',         // 26: long, 3 bytes
       },                                                               // 35 = 14 + 6 + 2 + 4 + 9
       {{22, 24, 32}},
       {{-2, 2, 3}},
       {0}},
      {"level9_offsets_out_of_order_then_walked",
       9,
       2,
       2,
       {
           0x1a, 0x00,                                                  // 0: row length 26
           0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a,  // 2: rowid
           0x1b, 0x1c,                                                  //
           0x17, 0x00,                                                  // 14: column 1 at 23
           0x12, 0x00,                                                  // 16: column 2 at 18
           0x03, 0x00, 'c', 'd', 'e',                                   // 18: column 2
           0x01, 0x00, 'z',                                             // 23: column 1
           // row 2 at 26
           0x00, 0x00,                                                  // 26: row length 0
           0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a,  // 28: rowid
           0x2b, 0x2c,                                                  //
           0x00, 0x00, 0x00, 0x00,                                      // 40: offsets, unused
           0x02, 0x00, 'h', 'i',                                        // 44: short
           0xfe, 0xff,                                                  // 48: NULL
       },                                                               // 50
       {{25, 20}, {20, 24}},
       {{1, 3}, {2, -2}},
       {0, 26}},
      {"level8_offsets_at_10_rowid_8_bytes",
       8,
       2,
       1,
       {
           0x14, 0x00,                                      // 0: row length 20
           0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,  // 2: old rowid, 8 bytes
           0x0e, 0x00,                                      // 10: column 1 at 14
           0x12, 0x00,                                      // 12: column 2 at 18
           0x02, 0x00, 'p',  'q',                           // 14: short
           0xfe, 0xff,                                      // 18: NULL
       },                                                   // 20
       {{16, 20}},
       {{2, -2}},
       {0}},
  };
  return g;
}

struct Index {
  std::vector<udbyte *> ptrs;
  std::vector<std::vector<udint4>> offs;
  std::vector<std::vector<sdint4>> lens;
  std::vector<udint4 *> op;
  std::vector<sdint4 *> lp;
  Index(sdint8 rows, udint2 n)
      : ptrs((size_t)rows),
        offs((size_t)rows, std::vector<udint4>(n)),
        lens((size_t)rows, std::vector<sdint4>(n)) {
    for (auto &o : offs) op.push_back(o.data());
    for (auto &l : lens) lp.push_back(l.data());
  }
  sdint4 build(sdint4 level, const udbyte *p, udint4 len, sdint8 rows, udint2 n) {
    return zql_get_fld_offsetarr(level, p, len, ptrs.data(), rows, n, op.data(), lp.data());
  }
};

class GoldenBlocks : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenBlocks, IndexMatchesTheLayout) {
  const Golden &g = GetParam();
  Exact blk(g.block, g.block.size());
  Index ix(g.rows, g.ncols);
  ASSERT_EQ(ix.build(g.level, blk.p.get(), blk.n, g.rows, g.ncols), EC_ZQL_SUCCESS);
  for (sdint8 i = 0; i < g.rows; i++) {
    EXPECT_EQ(ix.ptrs[i] - blk.p.get(), g.row_starts[i]) << "row " << i;
    EXPECT_EQ(ix.offs[i], g.offs[i]) << "row " << i;
    EXPECT_EQ(ix.lens[i], g.lens[i]) << "row " << i;
  }
  udint4 len = 0;
  ASSERT_EQ(zql_row_len(g.level, blk.p.get(), blk.n, g.ncols, &len), 0);
  EXPECT_EQ(len, g.rows == 1 ? g.block.size() : g.row_starts[1]);
}

TEST_P(GoldenBlocks, EveryPrefixIsRefused) {
  const Golden &g = GetParam();
  for (size_t k = 0; k < g.block.size(); k++) {
    Exact blk(g.block, k);
    Index ix(g.rows, g.ncols);
    EXPECT_EQ(ix.build(g.level, blk.p.get(), blk.n, g.rows, g.ncols), EC_ZQL_INVALID_COMM_MSG)
        << k << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, GoldenBlocks, ::testing::ValuesIn(goldens()),
                         [](const auto &i) { return std::string(i.param.name); });

// The level decides where the offsets are: read at level 9, the level-8
// row's offsets are its value bytes and point into its head.
TEST(RowFormat, LevelEightRowIsNotALevelNineRow) {
  const Golden &g = goldens()[2];
  Index ix(1, 2);
  EXPECT_EQ(ix.build(9, g.block.data(), (udint4)g.block.size(), 1, 2), EC_ZQL_INVALID_COMM_MSG);
}

struct Bad {
  const char *name;
  Bytes row;  // level 9, one column
  sdint8 rows;
};

Bytes patched(Bytes r, size_t at, udint2 v) {
  kx_le_put_u16(&r[at], v);
  return r;
}

TEST(RowFormat, MalformedRowsOfAnAcceptedBlockAreRefused) {
  const Bytes good = make_row(9, {fshort("abcd")});  // 16 head, prefix at 16, 22 bytes
  ASSERT_EQ(good.size(), 22u);
  Bytes long_huge = make_row(9, {flong("ab")}, false);
  kx_le_put_u32(&long_huge[18], 0xFFFFFFF0u);
  Bytes long_over_int = make_row(9, {flong("ab")}, false);
  kx_le_put_u32(&long_over_int[18], 0x80000000u);
  const std::vector<Bad> cases = {
      {"row_length_shorter_than_its_head", patched(good, 0, 15), 1},
      {"row_length_past_the_block", patched(good, 0, 23), 1},
      {"offset_into_the_head", patched(good, 14, 15), 1},
      {"offset_past_the_row", patched(good, 14, 21), 1},
      {"short_value_past_the_row", patched(good, 16, 5), 1},
      {"walked_short_value_past_the_block", patched(make_row(9, {fshort("ab")}, false), 16, 3), 1},
      {"walked_long_length_past_the_block", long_huge, 1},
      {"long_length_no_int_holds", long_over_int, 1},
      {"more_rows_than_the_block_holds", good, 2},
  };
  for (const Bad &c : cases) {
    Exact blk(c.row, c.row.size());
    Index ix(c.rows, 1);
    EXPECT_EQ(ix.build(9, blk.p.get(), blk.n, c.rows, 1), EC_ZQL_INVALID_COMM_MSG) << c.name;
  }
  Exact blk(good, good.size());
  Index ix(1, 1);
  EXPECT_EQ(ix.build(9, blk.p.get(), blk.n, 1, 1), EC_ZQL_SUCCESS);
}

// ---- storing blocks -----------------------------------------------------------------

using Store = Stmt;

TEST_F(Store, ExecuteBlockIsIndexedAndReadByRow) {
  ASSERT_EQ(open(0, 1, 10, 4, rows_block(15, 0, 4)), 0);
  EXPECT_EQ(cur()->held_first, 0);
  EXPECT_EQ(cur()->held_rows, 4);
  EXPECT_EQ(cur()->total_rows, 10);
  EXPECT_EQ(cur()->current, ZQL_CUR_BEFORE_FIRST);
  for (sdint8 i = 0; i < 4; i++) EXPECT_EQ(held_value(i), value_of(i));
  udbyte *p = nullptr;
  const udint4 *o = nullptr;
  const sdint4 *l = nullptr;
  sdint8 avail = 0;
  ASSERT_EQ(zql_get_rec_arr_from_rowbuf(st, 1, &p, &o, &l, &avail), 0);
  EXPECT_EQ(avail, 3);
  // The total itself lies past the result: 100 without a server.
  EXPECT_EQ(zql_get_rec_arr_from_rowbuf(st, 10, &p, &o, &l, &avail), DSQL_NO_DATA);
  EXPECT_EQ(avail, 0);
  EXPECT_TRUE(codes().empty());
  // The next block of as many rows, in the same index, with longer values:
  // its rows are read, not the lengths the first block's rows were read by.
  Bytes next;
  for (sdint8 i = 6; i < 10; i++) {
    const Bytes r = make_row(15, {fshort("next " + value_of(i))}, i % 2 == 0);
    next.insert(next.end(), r.begin(), r.end());
  }
  ASSERT_EQ(zql_fill_cursor(st, 6, 4, next.data(), (udint4)next.size()), 0);
  for (sdint8 i = 6; i < 10; i++) EXPECT_EQ(held_value(i), "next " + value_of(i));
}

TEST_F(Store, RowidsAtBothLevels) {
  ASSERT_EQ(open(0, 1, 1, 1, make_row(9, {fshort("v")}, true, 0x1122334455667788ull)), 0);
  udbyte id[12];
  ASSERT_EQ(zql_rowbuf_rowid(con, cur(), 0, id), 0);
  const udbyte want[12] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(memcmp(id, want, 12), 0);
  EXPECT_EQ(zql_rowbuf_rowid(con, cur(), 1, id), -1);  // not held

  // Level 8: the 64-bit old rowid in the connection's layout.
  con->login.protocol_level = 8;
  con->login.rowid_epno_bits = 8;
  con->login.rowid_real_bits = 40;
  con->login.rowid_max_hpno = 0xFFFF;
  con->login.rowid_max_epno = 0xFF;
  const sdint8 old = ((sdint8)3 << 56) | ((sdint8)5 << 40) | 77;  // ep 3, hp 5, row 77
  ASSERT_EQ(open(0, 1, 1, 1, make_row(8, {fshort("v")}, true, (udint8)old)), 0);
  ASSERT_EQ(zql_rowbuf_rowid(con, cur(), 0, id), 0);
  udbyte ref[12];
  ASSERT_EQ(kxrd_bin_from_old_rowid(8, 40, 0xFFFF, 0xFF, old, ref), 0);
  EXPECT_EQ(memcmp(id, ref, 12), 0);
  EXPECT_NE(memcmp(id, want, 12), 0);
}

TEST_F(Store, MalformedBlockRecordsAndHoldsNothing) {
  ASSERT_EQ(open(0, 1, 10, 2, rows_block(15, 0, 2)), 0);
  Bytes bad = rows_block(15, 2, 2);
  bad.pop_back();  // the last value runs past the block
  EXPECT_EQ(zql_fill_cursor(st, 2, 2, bad.data(), (udint4)bad.size()), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{EC_ZQL_INVALID_COMM_MSG});
  EXPECT_EQ(cur()->held_rows, 0);
  EXPECT_EQ(zql_row_in_rowbuf(cur(), 2), -1);
}

TEST_F(Store, HugeRowCountIsRefusedBeforeAnyAllocation) {
  ASSERT_EQ(open(0, 1, 10, 1, rows_block(15, 0, 1)), 0);
  Bytes b = rows_block(15, 0, 1);
  FailAfter f(0);  // the block fits the buffer it has; only the index would allocate
  EXPECT_EQ(zql_fill_cursor(st, 0, 1000000000, b.data(), (udint4)b.size()), -1);
  EXPECT_EQ(codes(), std::vector<sdint4>{EC_ZQL_INVALID_COMM_MSG});
}

TEST_F(Store, EmptyBlockOnlyCountsTheRows) {
  ASSERT_EQ(open(0, 1, 10, 2, rows_block(15, 0, 2)), 0);
  const udbyte *data = cur()->buf.data;
  ASSERT_EQ(zql_fill_cursor(st, 5, 3, nullptr, 0), 0);
  EXPECT_EQ(cur()->held_first, 5);
  EXPECT_EQ(cur()->held_rows, 3);
  EXPECT_EQ(cur()->buf.data, data);            // the buffer stays
  EXPECT_EQ(zql_row_in_rowbuf(cur(), 5), -1);  // but nothing can be read
}

TEST_F(Store, OutOfMemoryKeepsThePreviousBlock) {
  ASSERT_EQ(open(0, 1, 10, 2, rows_block(15, 0, 2)), 0);
  Bytes more = rows_block(15, 2, 6);  // larger: a new buffer is needed
  {
    FailAfter f(0);
    EXPECT_EQ(zql_fill_cursor(st, 2, 6, more.data(), (udint4)more.size()), -1);
  }
  EXPECT_EQ(codes(), std::vector<sdint4>{EC_ZQL_OUT_OF_MEMORY});
  EXPECT_EQ(cur()->held_first, 0);
  EXPECT_EQ(held_value(1), value_of(1));
  // A smaller block later reuses both the buffer and the index.
  ASSERT_EQ(zql_fill_cursor(st, 2, 6, more.data(), (udint4)more.size()), 0);
  udbyte **ptrs = cur()->buf.row_ptrs;
  Bytes less = rows_block(15, 8, 2);
  {
    FailAfter f(0);
    ASSERT_EQ(zql_fill_cursor(st, 8, 2, less.data(), (udint4)less.size()), 0);
  }
  EXPECT_EQ(cur()->buf.row_ptrs, ptrs);
  EXPECT_EQ(held_value(9), value_of(9));
}

TEST_F(Store, FailedCursorAllocationRecords) {
  {
    FailAfter f(0);
    EXPECT_EQ(open(0, 1, 10, 2, rows_block(15, 0, 2)), -1);
  }
  EXPECT_EQ(cur(), nullptr);
  EXPECT_EQ(codes(), std::vector<sdint4>{EC_ZQL_OUT_OF_MEMORY});
}

TEST_F(Store, RawPacketsGoToThePackBuffer) {
  Bytes body = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(open(1, 1, 70, 7, body), 0);
  const bdta_rs &b = cur()->bat;
  ASSERT_GE(b.pack_cap, body.size());
  EXPECT_EQ(Bytes(b.pack_buf, b.pack_buf + b.pack_used), body);
  EXPECT_EQ(b.last_rows, 7);
  EXPECT_EQ(b.svr_total, 70);
  // A statement's reset releases the rows but keeps the record.
  zql_cursor *c = cur();
  stmt_reset_for_close_cursor(st);
  EXPECT_EQ(cur(), c);
  EXPECT_EQ(c->bat.pack_buf, nullptr);
}

}  // namespace
