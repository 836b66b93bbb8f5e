// The auto form: the flag a column gets, what each encoding writes, the
// null bitmap, and the cycle of compression trials and column marks kept in
// the cache.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "bdta/bdta3_pack.h"
#include "bdta/bdta3_pkt_impl.h"
#include "bdta/pack_fixture.h"

namespace {

struct Auto {
  TestMem mem;
  Env env;
  bdta3 *b = nullptr;
  bdta3_pack_cache cache{};
  ~Auto() {
    bdta3_free2(env.get(), mem.get(), b);
    bdta3_free(env.get(), mem.get(), cache.buf);
    bdta3_free(env.get(), mem.get(), cache.col_marks);
    EXPECT_EQ(mem.n_live(), 0u);
  }
  bdta3 *make(const std::vector<udint2> &types, udint4 n) {
    b = make_batch(env.get(), mem.get(), types, n, false);
    return b;
  }
  std::vector<udbyte> pack() { return pack_auto(env.get(), mem.get(), b, 0, b->n_rows, &cache); }
};

void set_i64(bdta3 *b, udint2 j, udint4 r, sdint8 v) {
  udbyte *e = static_cast<udbyte *>(b->cols[j].coldata->values);
  if (b->types[j] == NTYPE_BIGINT)
    kx_le_put_i64(e + 8 * r, v);
  else
    kx_le_put_i32(e + 4 * r, (sdint4)v);
}

TEST(BdtaAutoFlag, ByStatesRowsAndValues) {
  zlib_on();
  struct Case {
    const char *what;
    udint2 type;
    udint4 n;
    std::function<sdint8(udint4)> value;  // null: the fixture's values
    udbyte state_of_row_1;
    udbyte flag;
    size_t value_bytes;  // what follows the flag and null section
  };
  const Case cases[] = {
      {"199 rows", NTYPE_INT, 199, [](udint4 r) { return 5 + r; }, 1, 0x03, 199 * 4},
      {"sequence", NTYPE_INT, 200, [](udint4 r) { return 5 + r; }, 1, 0x0B, 4},
      {"constant", NTYPE_INT, 300, [](udint4) { return 9; }, 1, 0x07, 4},
      {"delta", NTYPE_INT, 200, [](udint4 r) { return (sdint8)((r * 37) % 1000) - 3; }, 1, 0x0F,
       4 + 400},
      {"span at the limit", NTYPE_BIGINT, 200, [](udint4 r) { return r ? 65533 : 0; }, 1, 0x0F,
       8 + 400},
      {"span above", NTYPE_BIGINT, 200, [](udint4 r) { return r ? 65534 : 0; }, 1, 0x03, 1600},
      {"64-bit extremes", NTYPE_BIGINT, 200, [](udint4 r) { return r % 2 ? LLONG_MAX : LLONG_MIN; },
       1, 0x03, 1600},
      {"double", NTYPE_DOUBLE, 200, nullptr, 1, 0x03, 1600},
      {"a NULL", NTYPE_INT, 200, [](udint4) { return 9; }, 0, 0x02, 25 + 199 * 4},
      {"an unknown", NTYPE_INT, 200, [](udint4) { return 9; }, 2, 0x00, 200 + 200 * 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Auto k;
    bdta3 *b = k.make({c.type}, c.n);
    if (c.value)
      for (udint4 r = 0; r < c.n; r++) set_i64(b, 0, r, c.value(r));
    b->cols[0].coldata->states[1] = c.state_of_row_1;
    if (c.state_of_row_1 != 1) b->cols[0].all_not_null = 0;
    auto p = k.pack();
    EXPECT_EQ(p[14], BDTA3_PKT_F_ZIP | BDTA3_PKT_F_AUTO);  // trial packet 1
    std::vector<udbyte> body(kx_le_get_u32(&p[10]));
    udint4 n = (udint4)body.size();
    ASSERT_EQ(cpr_uncompress(body.data(), &n, &p[15], (udint4)p.size() - 15), 0);
    EXPECT_EQ(body[0], (udbyte)c.type);  // one byte per code
    EXPECT_EQ(body[1], c.flag);
    EXPECT_EQ(body.size(), 2 + c.value_bytes);
    sdint8 base = 0;
    EXPECT_EQ(bdta3_pack_auto_flag(c.type, &b->cols[0], 0, c.n, &base), c.flag);
    if (c.flag == 0x0B || c.flag == 0x07) {
      EXPECT_EQ(kx_le_get_i32(&body[2]), c.value(0));
    }
    if (c.flag == 0x0F && c.type == NTYPE_INT) {
      sdint8 lo = LLONG_MAX;
      for (udint4 r = 0; r < c.n; r++) lo = std::min(lo, c.value(r));
      EXPECT_EQ(base, lo);
      EXPECT_EQ(kx_le_get_i32(&body[2]), lo);
      EXPECT_EQ(kx_le_get_u16(&body[6 + 2 * 5]), c.value(5) - lo);
    }
    // Whatever the encoding, the packet reads back to the batch.
    sdint4 err;
    bdta3 *r = bdta3_unpack(k.env.get(), k.mem.get(), p.data(), 0, &err, &k.cache);
    ASSERT_NE(r, nullptr) << err;
    EXPECT_TRUE(same_rows(b, 0, c.n, r));
    bdta3_free2(k.env.get(), k.mem.get(), r);
  }
}

TEST(BdtaAutoFlag, StringsBitmapAndCodes) {
  Auto k;
  const udint2 types[] = {NTYPE_VARCHAR, NTYPE_VARCHAR, NTYPE_DEC_INT, NTYPE_INT};
  bdta3 *b = k.make({types, types + 4}, 200);
  // Column 0: every row "same" with one blank; column 1 differs in one row.
  for (udint2 j = 0; j < 2; j++)
    for (udint4 r = 0; r < 200; r++) {
      dop_data d = str_value(j == 1 && r == 7 ? "samf" : "same", 1, 1);
      ASSERT_EQ(bdta3_set_str(k.env.get(), k.mem.get(), &b->cols[j], r, &d), 0);
    }
  EXPECT_EQ(bdta3_pack_auto_flag(NTYPE_VARCHAR, &b->cols[0], 0, 200, nullptr), 0x07);
  EXPECT_EQ(bdta3_pack_auto_flag(NTYPE_VARCHAR, &b->cols[1], 0, 200, nullptr), 0x03);
  // Rows 2 and 9 NULL in column 3, and only 10 rows: a two-byte bitmap
  // whose bits after the last row are 1.
  b->cols[3].coldata->states[2] = b->cols[3].coldata->states[9] = 0;
  b->cols[3].all_not_null = 0;
  k.cache.packet_no = 4;  // no trial: uncompressed, only marked columns examined
  k.cache.col_marks =
      static_cast<udbyte *>(rt_memobj_alloc(k.env.get(), k.mem.get(), 1, "dta/bdta3", 1));
  k.cache.col_marks[0] = 0x08;
  auto p = pack_auto(k.env.get(), k.mem.get(), b, 0, 10, &k.cache);
  ASSERT_EQ(p[14], BDTA3_PKT_F_AUTO);
  EXPECT_EQ(std::vector<udbyte>(p.begin() + 15, p.begin() + 19),
            (std::vector<udbyte>{NTYPE_VARCHAR, NTYPE_VARCHAR, NTYPE_DEC_INT, NTYPE_INT}));
  EXPECT_EQ(p[19], 0x00);  // not marked: not examined
  // Column 3 is last: flag, bitmap, values.
  size_t at = p.size() - 8 * 4 - 2 - 1;
  EXPECT_EQ(p[at], 0x02);
  EXPECT_EQ(p[at + 1], 0xFB);  // rows 0-7 but 2
  EXPECT_EQ(p[at + 2], 0xFD);  // row 8 set, 9 clear, padding set
  sdint4 err;
  bdta3 *r = bdta3_unpack(k.env.get(), k.mem.get(), p.data(), 0, &err, &k.cache);
  ASSERT_NE(r, nullptr) << err;
  EXPECT_TRUE(same_rows(b, 0, 10, r));
  EXPECT_EQ(r->types[2], NTYPE_DEC_INT);
  bdta3_free2(k.env.get(), k.mem.get(), r);
}

TEST(BdtaAutoCycle, TrialsRatioAndMarks) {
  zlib_on();
  Auto k;
  const udint2 types[] = {NTYPE_INT, NTYPE_DOUBLE};
  bdta3 *b = k.make({types, types + 2}, 200);
  for (udint4 r = 0; r < 200; r++) set_i64(b, 0, r, 100 + r);  // a sequence
  auto flag_of_col1 = [](const std::vector<udbyte> &p) { return p[15 + 2 + 1 + 4]; };
  std::vector<udbyte> flags;
  std::vector<udbyte> zip_by_packet(258);
  for (int i = 1; i <= 257; i++) {
    if (i == 4) {
      EXPECT_GE(k.cache.ratio, 1);
      k.cache.ratio = 30;  // the trials did not pay
    }
    auto p = k.pack();
    EXPECT_EQ(k.cache.packet_no, i);
    zip_by_packet[i] = p[14] & BDTA3_PKT_F_ZIP;
    if (i == 5) {
      // Not a trial: the sequence column is still examined (marked), the
      // DOUBLE column travels with flag 0x00.
      EXPECT_EQ(p[15 + 2], 0x0B);
      EXPECT_EQ(flag_of_col1(p), 0x00);
      EXPECT_EQ(k.cache.col_marks[0], 0x01);
    }
    if (i == 257) {
      EXPECT_EQ(k.cache.zip_on, 0);
      EXPECT_EQ(k.cache.col_marks[0], 0x01);  // cleared, then marked again
    }
  }
  for (int i = 1; i <= 257; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(zip_by_packet[i] != 0, i <= 3 || i == 256 || i == 257);
  }
  // A ratio that pays switches compression on at position 4 for the cycle.
  Auto m;
  m.make({NTYPE_INT}, 50);
  m.cache.packet_no = 3;
  m.cache.ratio = 20;
  m.cache.col_marks =
      static_cast<udbyte *>(rt_memobj_alloc(m.env.get(), m.mem.get(), 1, "dta/bdta3", 1));
  m.cache.col_marks[0] = 0;
  for (int i = 4; i < 10; i++) EXPECT_EQ(m.pack()[14], BDTA3_PKT_F_ZIP | BDTA3_PKT_F_AUTO) << i;
  EXPECT_EQ(m.cache.zip_on & 1, 1);
  // packet_no wraps at 65,536: position 0 of the wrap is a trial.
  m.cache.packet_no = 65535;
  m.cache.zip_on = 0;
  EXPECT_EQ(m.pack()[14], BDTA3_PKT_F_ZIP | BDTA3_PKT_F_AUTO);
  EXPECT_EQ(m.cache.packet_no, 0);
}

TEST(BdtaAutoCycle, RatioArithmetic) {
  using bdta3_pkt::next_ratio;
  struct Case {
    udbyte old;
    double r;
    udbyte want;
  } cases[] = {{0, 150, 100}, {0, 300, 44}, {0, 0, 1},       {0, 256, 1},  {0, 26.9, 26},
               {20, 40, 30},  {20, 41, 30}, {100, 300, 100}, {100, 412, 1}};
  for (const Case &c : cases) EXPECT_EQ(next_ratio(c.old, c.r), c.want) << c.old << " " << c.r;
}

}  // namespace
