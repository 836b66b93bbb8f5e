// The record-image format: widths, header and trailer sizes, prefixes and
// bitmap codes, and trailers against bytes built with Python struct
// (gen_layout_vectors.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "rec/nrec.h"
#include "tests/support/hex.h"

namespace {

using bytes = std::vector<udbyte>;
using testsupport::from_hex;
using testsupport::hex;

struct TrailerVector {
  int cluster, no_rowid, extra, pad, bigint;
  const char *bytes;
};
const TrailerVector kTrailers[] = {
#include "layout_vectors.inc"
};

rec_desc kind(const TrailerVector &v) {
  rec_desc d{};
  d.cluster = static_cast<udbyte>(v.cluster);
  d.no_rowid = static_cast<udbyte>(v.no_rowid);
  d.has_extra_id = static_cast<udbyte>(v.extra);
  d.has_rptr_pad = static_cast<udbyte>(v.pad);
  d.has_bigint = static_cast<udbyte>(v.bigint);
  return d;
}

nrec_hidden sample() {
  nrec_hidden h{};
  h.rv.trx_id = 0x0000A1B2C3D4E5F6;
  h.rv.clu_trx_id = 0x00001122334455AA;
  h.rv.rptr_1 = 0x1AB;
  h.rv.rptr_4 = 0xF1234567;
  h.rv.rptr_2 = 0xBEEF;
  h.rowno = 0x0000000102030405;
  h.bigint = -2;
  return h;
}

TEST(NrecLayout, TrailersMatchTheReferenceAndReadBack) {
  for (const TrailerVector &v : kTrailers) {
    SCOPED_TRACE(v.bytes);
    const rec_desc d = kind(v);
    const bytes want = from_hex(v.bytes);
    ASSERT_EQ(nrec_trailer_size(&d), want.size());
    bytes got(want.size() + 1, 0xEE);
    const nrec_hidden h = sample();
    nrec_trailer_write(&d, got.data(), &h);
    EXPECT_EQ(got.back(), 0xEE) << "wrote past the trailer";
    got.pop_back();
    EXPECT_EQ(hex(got), hex(want));

    // Read back from the end of a longer image.
    bytes image(40 + want.size(), 0x11);
    std::copy(want.begin(), want.end(), image.begin() + 40);
    nrec_hidden r{};
    ASSERT_EQ(nrec_trailer_read(&d, image.data(), static_cast<udint4>(image.size()), &r), 0);
    if (v.cluster) {
      EXPECT_EQ(r.rv.clu_trx_id, h.rv.clu_trx_id);
      EXPECT_EQ(r.rv.rptr_1, 0xAB);
      EXPECT_EQ(r.rv.rptr_4, 0x71234567u);
      EXPECT_EQ(r.rv.rptr_2, 0xBEEF);
      EXPECT_EQ(r.rowno, v.no_rowid ? 0 : h.rowno);
      EXPECT_EQ(r.rv.trx_id, v.extra ? h.rv.trx_id : 0);
    } else {
      EXPECT_EQ(r.rv.trx_id, h.rv.trx_id);
      EXPECT_EQ(r.rowno, h.rowno);
      EXPECT_EQ(r.bigint, v.bigint ? -2 : -1);
    }
    // An image shorter than its trailer is not read.
    EXPECT_EQ(nrec_trailer_read(&d, image.data() + image.size() - want.size() + 1,
                                static_cast<udint4>(want.size() - 1), &r),
              -1);
  }
}

TEST(NrecLayout, TrailerSizesByKind) {
  struct Case {
    udbyte cluster, no_rowid, extra, pad, bigint;
    udint4 size;
  } cases[] = {
      {0, 0, 0, 0, 0, 12},
      {0, 0, 0, 1, 1, 27},
      {1, 0, 0, 0, 0, 19},
      {1, 1, 1, 0, 0, 19},
      {1, 0, 1, 0, 0, 25},
      {1, 1, 0, 0, 0, 13},
      // no_rowid is not read for a non-cluster record: its row number is
      // always written, and the size says so.
      {0, 1, 0, 0, 0, 12},
      {0, 0, 1, 0, 0, 12},
  };
  for (const Case &c : cases) {
    rec_desc d{};
    d.cluster = c.cluster;
    d.no_rowid = c.no_rowid;
    d.has_extra_id = c.extra;
    d.has_rptr_pad = c.pad;
    d.has_bigint = c.bigint;
    EXPECT_EQ(nrec_trailer_size(&d), c.size) << int(c.cluster) << int(c.no_rowid) << int(c.extra);
  }
}

TEST(NrecLayout, HeaderAndBitmap) {
  EXPECT_EQ(tuple4_get_header_size_for_nrec(0), 2);
  EXPECT_EQ(tuple4_get_header_size_for_nrec(4), 3);
  EXPECT_EQ(tuple4_get_header_size_for_nrec(5), 4);
  EXPECT_EQ(bdta3_get_header_size_for_nrec_cluster(9), 5);
  // Five main columns: column 4's code is in the low two bits of the second byte.
  udbyte rec[4] = {0, 0, 0, 0};
  nrec_set_code(rec, 4, NREC_CODE_NULL);
  nrec_set_code(rec, 1, NREC_CODE_STORED);
  EXPECT_EQ(rec[2], 0x04);
  EXPECT_EQ(rec[3], 0x03);
  EXPECT_EQ(nrec_get_code(rec, 4), 3u);
  nrec_set_code(rec, 4, NREC_CODE_PLAIN);
  EXPECT_EQ(rec[3], 0x00);
  // The length word: 15 bits big-endian, bit 15 masked on read.
  nrec_set_len(rec, 0x1234);
  EXPECT_EQ(rec[0], 0x12);
  EXPECT_EQ(rec[1], 0x34);
  rec[0] |= 0x80;
  EXPECT_EQ(nrec_get_len(rec), 0x1234);
}

TEST(NrecLayout, Prefixes) {
  struct Case {
    bool app;
    udint4 code, len;
    const char *hex;
  } cases[] = {
      {false, 0, 0, "80"},       {false, 0, 127, "ff"}, {false, 0, 128, "0080"},
      {false, 0, 32767, "7fff"}, {true, 0, 31, "9f"},   {true, 0, 32, "0020"},
      {true, 1, 5, "a5"},        {true, 3, 0, "e0"},    {true, 2, 8191, "5fff"},
  };
  for (const Case &c : cases) {
    udbyte p[2] = {0xEE, 0xEE};
    const udint4 n =
        c.app ? nrec_app_prefix_write(p, c.code, c.len) : nrec_var_prefix_write(p, c.len);
    EXPECT_EQ(hex(p, n), c.hex) << c.app << " " << c.len;
  }
  EXPECT_EQ(NREC_APP_NULL, 0xE0);
}

// The width table against the type system's fixed-width flags: a code is
// fixed exactly when it has a width.
TEST(NrecLayout, WidthsAgreeWithTheFixedFlags) {
  for (udint2 code = 0; code < NTYPE_N_CODES; code++) {
    ntype t{};
    t.type = code;
    t.len = 40;
    EXPECT_EQ(nrec_fixed_width(&t) >= 0, ntype_represent_fixed_flag_arr[code] != 0) << code;
  }
  struct Case {
    udint2 code;
    sdint4 width;
  } cases[] = {{0, 40},  {17, 40}, {7, 4},   {8, 8},  {14, 3}, {15, 5}, {21, 24}, {22, 7},
               {23, 10}, {26, 9},  {27, 11}, {52, 6}, {53, 0}, {2, -1}, {9, -1},  {12, -1}};
  for (const Case &c : cases) {
    ntype t{};
    t.type = c.code;
    t.len = 40;
    EXPECT_EQ(nrec_fixed_width(&t), c.width) << c.code;
  }
}

TEST(NrecLayout, EncryptedSizes) {
  cyt_col_desc c{};
  c.cipher_id = 0x202;
  c.hash_id = 0x900;
  ntype t{};
  t.type = 7;
  // A SHA256 digest adds 32 bytes, mode M 4 more.
  EXPECT_EQ(tuple4_get_fld_cipher_hash_size(&c, &t, 4, nullptr), 16u + 32);
  c.mode = CYT_COL_MODE_MANUAL;
  EXPECT_EQ(tuple4_get_fld_cipher_hash_size(&c, &t, 4, nullptr), 16u + 32 + 4);
  // A LOB head of kind 2 stays in clear: 21 bytes, plus 4.
  ntype blob{};
  blob.type = NTYPE_BLOB;
  udbyte head[21] = {2};
  EXPECT_EQ(tuple4_get_fld_cipher_hash_size(&c, &blob, 21, head), 21u + 4);
}

}  // namespace
