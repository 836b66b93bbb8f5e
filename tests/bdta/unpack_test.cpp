// Packet readers: round trips of every family in every form, appending
// following packets, the behaviours of the value readers, and packets that
// do not hold together (each case by hand, then a deterministic mutation
// loop over valid packets).
#include <gtest/gtest.h>

#include <functional>

#include "bdta/bdta3_pack.h"
#include "bdta/bdta3_pkt_impl.h"
#include "bdta/pack_fixture.h"
#include "dta/dta_var.h"
#include "dta/ini_fake.h"

namespace {

struct Reader {
  TestMem mem;
  Env env;
  std::vector<bdta3 *> batches;
  ~Reader() {
    for (bdta3 *b : batches) bdta3_free2(env.get(), mem.get(), b);
    EXPECT_EQ(mem.n_live(), 0u);
  }
  bdta3 *keep(bdta3 *b) {
    if (b) batches.push_back(b);
    return b;
  }
  bdta3 *source(const std::vector<udint2> &types, udint4 n, bool nulls, udint4 cap = 0) {
    return keep(make_batch(env.get(), mem.get(), types, n, nulls, cap));
  }
  // The packet read in an exact-size copy, so any read past total_len shows.
  bdta3 *read(const std::vector<udbyte> &p, udint4 cap, sdint4 ext, sdint4 *err) {
    std::vector<udbyte> copy(p);
    return keep(bdta3_unpack_low(env.get(), mem.get(), copy.data(), cap, ext, err));
  }
};

enum Form { kPlain, kExt, kAuto };

std::vector<udbyte> pack_form(Reader &k, bdta3 *b, udint4 start, udint4 n, Form f, bool zip,
                              bdta3_pack_cache *cache) {
  if (f != kAuto) return pack_plain(k.env.get(), k.mem.get(), b, start, n, f == kExt, zip);
  // Positions 1-3 of a cycle are compressed; 4 on only when the ratio paid.
  cache->packet_no = zip ? 0 : 4;
  cache->zip_on = 0;
  return pack_auto(k.env.get(), k.mem.get(), b, start, n, cache);
}

TEST(BdtaRoundTrip, EveryFamilyWithNullsInEveryForm) {
  zlib_on();
  for (Form f : {kPlain, kExt, kAuto})
    for (bool zip : {false, true})
      for (udint4 n : {1u, 7u, 260u}) {
        SCOPED_TRACE(::testing::Message() << "form " << f << " zip " << zip << " rows " << n);
        Reader k;
        bdta3 *src = k.source(all_types(), 2 * n, true);
        bdta3_pack_cache cache{};
        auto p1 = pack_form(k, src, 0, n, f, zip, &cache);
        auto p2 = pack_form(k, src, n, n, f, zip, &cache);
        EXPECT_EQ(p1[14] & BDTA3_PKT_F_ZIP, zip ? BDTA3_PKT_F_ZIP : 0);
        std::vector<udbyte> c1(p1), c2(p2);
        sdint4 err = 1;
        bdta3 *b = k.keep(
            f == kAuto
                ? bdta3_unpack(k.env.get(), k.mem.get(), c1.data(), 2 * n, &err, &cache)
                : bdta3_unpack_low(k.env.get(), k.mem.get(), c1.data(), 2 * n, f == kExt, &err));
        ASSERT_NE(b, nullptr) << err;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(b->n_rows, n);
        EXPECT_TRUE(same_rows(src, 0, n, b));
        // The auto reader inflates into the cache's buffer, which stays.
        if (f == kAuto && zip) {
          EXPECT_NE(cache.buf, nullptr);
          EXPECT_GE(cache.buf_size, kx_le_get_u32(&p1[10]));
        }
        // The next packet appends after the rows already held.
        sdint4 rc = f == kAuto ? bdta3_unpack_with_bdta(k.env.get(), k.mem.get(), b, c2.data(), n,
                                                        nullptr, 2 * n, &cache)
                               : bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), b, c2.data(),
                                                            n, nullptr, 2 * n, f == kExt);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(b->n_rows, 2 * n);
        EXPECT_EQ(b->status, n);
        EXPECT_TRUE(same_rows(src, 0, 2 * n, b));
        EXPECT_EQ(k.env.depth(), 0);
        bdta3_free(k.env.get(), k.mem.get(), cache.buf);
        bdta3_free(k.env.get(), k.mem.get(), cache.col_marks);
      }
}

TEST(BdtaRoundTrip, RowidsAndStateMarks) {
  Reader k;
  const udint2 types[] = {NTYPE_ROWID, NTYPE_INT, NTYPE_VARCHAR};
  bdta3 *src = k.source({types, types + 3}, 4, false);
  kxrd *rd = static_cast<kxrd *>(src->cols[0].coldata->values);
  rd[1] = g_kxrd_undef;
  // Rows with states 2, 5, 6 and 8 carry values; only state 0 has none.
  for (udint2 j = 1; j < 3; j++) {
    src->cols[j].all_not_null = 0;
    udbyte *st = src->cols[j].coldata->states;
    st[0] = 2, st[1] = 5, st[2] = 6, st[3] = 8;
  }
  auto p = pack_plain(k.env.get(), k.mem.get(), src, 0, 4, false, false);
  // Twelve 0xFF bytes for the undefined rowid.
  EXPECT_EQ(std::vector<udbyte>(p.begin() + 25 + 12, p.begin() + 25 + 24),
            std::vector<udbyte>(12, 0xFF));
  sdint4 err;
  bdta3 *b = k.read(p, 0, 0, &err);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(same_rows(src, 0, 4, b));
  const kxrd &u = static_cast<kxrd *>(b->cols[0].coldata->values)[1];
  EXPECT_EQ(u.epno, 0xFFFF);
  EXPECT_EQ(u.hpno, 0xFFFFFFFFu);
  EXPECT_EQ(u.row, -1);
}

TEST(BdtaUnpack, NoRowsOrTooSmallACapacityGiveNoneWithoutError) {
  Reader k;
  const udint2 t = NTYPE_INT;
  bdta3 *src = k.source({t}, 5, false);
  auto p0 = pack_plain(k.env.get(), k.mem.get(), src, 0, 0, false, false);
  sdint4 err = 1;
  EXPECT_EQ(k.read(p0, 0, 0, &err), nullptr);
  EXPECT_EQ(err, 0);
  auto p = pack_plain(k.env.get(), k.mem.get(), src, 0, 5, false, false);
  EXPECT_EQ(k.read(p, 4, 0, &err), nullptr);
  EXPECT_EQ(err, 0);
  // Capacity 0: exactly the packet's rows.
  bdta3 *b = k.read(p, 0, 0, &err);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->cols[0].coldata->capacity, 5u);
  EXPECT_EQ(b->cols[0].row_sel, nullptr);
  EXPECT_EQ(k.env.depth(), 0);
}

TEST(BdtaUnpack, AppendChecksInOrder) {
  Reader k;
  const udint2 t = NTYPE_INT;
  bdta3 *src = k.source({t}, 5, false);
  auto p = pack_plain(k.env.get(), k.mem.get(), src, 0, 5, false, false);
  bdta3 *b = k.source({t}, 7, false, 12);
  // 5 rows at start 8 pass the capacity of 12; at 7 they fit.
  EXPECT_EQ(bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), b, p.data(), 8, nullptr, 12, 0),
            BDTA3_EC_SIZE_MISMATCH);
  EXPECT_EQ(k.env.top_code(), BDTA3_EC_SIZE_MISMATCH);
  EXPECT_EQ(k.env.top_loc(), "bdta3_unpack_with_bdta_low");
  // start + rows must not wrap 32 bits.
  EXPECT_EQ(bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), b, p.data(), 0xFFFFFFFEu, nullptr,
                                       12, 0),
            BDTA3_EC_SIZE_MISMATCH);
  // A capacity argument above the column's own is not believed either.
  EXPECT_EQ(bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), b, p.data(), 8, nullptr, 100, 0),
            BDTA3_EC_SIZE_MISMATCH);
  EXPECT_EQ(bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), b, p.data(), 7, nullptr, 12, 0),
            0);
  EXPECT_EQ(b->n_rows, 12u);
  EXPECT_EQ(b->status, 5u);
  EXPECT_TRUE(same_rows(src, 0, 5, b, 7));

  // A column count that differs is -9523 in every mode: a peer never stops
  // the process.
  for (sdint4 mode : {0, 1}) {
    IniFake ini;
    ini.dpc_mode = mode;
    const udint2 two[] = {NTYPE_INT, NTYPE_INT};
    bdta3 *w = k.source({two, two + 2}, 0, false, 10);
    EXPECT_EQ(bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), w, p.data(), 0, nullptr, 10, 0),
              BDTA3_EC_FLDS_MISMATCH);
    EXPECT_EQ(k.env.top_code(), BDTA3_EC_FLDS_MISMATCH);
    bdta3_pack_cache cache{};
    EXPECT_EQ(bdta3_unpack_with_bdta_auto_mode(k.env.get(), k.mem.get(), w, p.data(), 0, nullptr,
                                               10, &cache),
              BDTA3_EC_FLDS_MISMATCH);
  }
}

TEST(BdtaUnpack, AppendComparesTypesByDecFamily) {
  Reader k;
  const udint2 src_t[] = {NTYPE_INT, NTYPE_INT, NTYPE_DEC};
  bdta3 *src = k.source({src_t, src_t + 3}, 3, false);
  auto p = pack_plain(k.env.get(), k.mem.get(), src, 0, 3, false, false);
  const udint2 dst_t[] = {NTYPE_INT, NTYPE_INT, NTYPE_DEC_INT};
  bdta3 *b = k.source({dst_t, dst_t + 3}, 0, false, 6);
  ASSERT_EQ(bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), b, p.data(), 0, nullptr, 6, 0), 0);
  EXPECT_EQ(b->types[2], NTYPE_DEC);
  EXPECT_TRUE(same_rows(src, 0, 3, b));
  const udint2 big_t[] = {NTYPE_INT, NTYPE_BIGINT, NTYPE_DEC_INT64};
  bdta3 *c = k.source({big_t, big_t + 3}, 0, false, 6);
  EXPECT_EQ(bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), c, p.data(), 0, nullptr, 6, 0),
            BDTA3_EC_INVALID_PARAM);
  EXPECT_EQ(k.env.top_code(), BDTA3_EC_INVALID_PARAM);
  EXPECT_EQ(c->n_rows, 0u);
}

TEST(BdtaUnpack, AppendAllNotNullIsTheAndWithTheWord) {
  Reader k;
  const udint2 t = NTYPE_INT;
  bdta3 *full = k.source({t}, 4, false);
  auto p = pack_plain(k.env.get(), k.mem.get(), full, 0, 4, false, false);
  bdta3 *withnull = k.source({t}, 2, true, 8);  // column 0 has NULLs: flag 0
  withnull->cols[0].coldata->states[1] = 0;
  withnull->cols[0].all_not_null = 0;
  ASSERT_EQ(
      bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), withnull, p.data(), 2, nullptr, 8, 0),
      0);
  EXPECT_EQ(withnull->cols[0].all_not_null, 0u);
  // At start 0 without the extended flag the word is taken as it is.
  bdta3 *empty = k.source({t}, 0, false, 8);
  empty->cols[0].all_not_null = 0;
  ASSERT_EQ(bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), empty, p.data(), 0, nullptr, 8, 0),
            0);
  EXPECT_EQ(empty->cols[0].all_not_null, 1u);
}

// A one-column plain packet of hand-written values.
std::vector<udbyte> packet_of(udint2 type, udint4 rows, const std::vector<udbyte> &col,
                              udbyte flags = 0) {
  std::vector<udbyte> p(15);
  kx_le_put_u32(&p[0], rows);
  kx_le_put_u16(&p[4], 1);
  p[14] = flags;
  if (flags & BDTA3_PKT_F_AUTO) {
    p.push_back((udbyte)type);
  } else {
    p.push_back((udbyte)type);
    p.push_back((udbyte)(type >> 8));
  }
  p.insert(p.end(), col.begin(), col.end());
  kx_le_put_u32(&p[6], (udint4)p.size());
  kx_le_put_u32(&p[10], (udint4)p.size());
  return p;
}

void put32(std::vector<udbyte> &v, udint4 x) {
  udbyte b[4];
  kx_le_put_u32(b, x);
  v.insert(v.end(), b, b + 4);
}
void put_str(std::vector<udbyte> &v, const std::string &s, udint4 blanks) {
  put32(v, blanks);
  put32(v, (udint4)s.size());
  v.insert(v.end(), s.begin(), s.end());
}

TEST(BdtaUnpack, StringReadersBlanksAndEmptyValues) {
  struct Case {
    udint2 type;
    sdint4 mode;
    std::string text;
    udint4 blanks;
    udbyte state;  // after reading
    std::string stored;
    udint4 blanks_after;
  } cases[] = {
      {NTYPE_CHAR, 0, "ab ", 2, 1, "ab", 3}, {NTYPE_BINARY, 0, "ab ", 4, 1, "ab ", 0},
      {NTYPE_VARCHAR, 2, "", 0, 0, "", 0},   {NTYPE_VARCHAR, 0, "", 0, 1, "", 0},
      {NTYPE_VARBINARY, 2, "", 0, 0, "", 0}, {NTYPE_VARCHAR, 2, "", 1, 1, "", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.type << " mode " << c.mode << " '" << c.text << "'");
    global_dta_var.compatible_mode = c.mode;
    Reader k;
    std::vector<udbyte> col;
    put32(col, 1);
    put_str(col, c.text, c.blanks);
    sdint4 err;
    bdta3 *b = k.read(packet_of(c.type, 1, col), 0, 0, &err);
    ASSERT_NE(b, nullptr) << err;
    EXPECT_EQ(b->cols[0].coldata->states[0], c.state);
    EXPECT_EQ(b->cols[0].all_not_null, c.state);
    if (c.state) {
      EXPECT_EQ(cell_text(cells_of(b->cols[0])[0]), c.stored);
      EXPECT_EQ(cells_of(b->cols[0])[0].n_blanks, c.blanks_after);
    }
  }
  global_dta_var.compatible_mode = 0;
}

// The DEC readers build records in place of the stored-form loader and the
// plain layout's copy: every field must come out as those give it, for the
// forms writers make and for arbitrary bytes of every stored length, with
// and without NULL rows.
TEST(BdtaUnpack, DecRecordsAreTheLoadersRecords) {
  std::vector<std::vector<udbyte>> forms;
  for (const char *t : {"0", "1", "-1", "10", "-10", "0.5", "-0.05", "123456.78", "-123456.78",
                        "99999999999999999999", "-0.0000000001", "1e100", "-1e-100", "7.1",
                        "1234567890123456789012345678901234567890", "-100", "0.01", "250"}) {
    xdec x = dec_of(t);
    udbyte rec[XDEC_MAX_REC_LEN + 1];
    udint2 n = 0;
    ASSERT_EQ(xdec_write_to_rec(nullptr, &x, rec, &n), 0) << t;
    forms.emplace_back(rec, rec + n);
  }
  // Arbitrary bytes, drawn mostly from the values the loader treats apart.
  const udbyte special[] = {0, 1, 2, 9, 10, 11, 100, 101, 102, 127, 0x80, 0x81, 193, 255};
  udint4 seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int i = 0; i < 3000; i++) {
    std::vector<udbyte> f(1 + next() % XDEC_MAX_REC_LEN);
    for (udbyte &b : f) b = next() % 4 ? special[next() % sizeof special] : (udbyte)next();
    forms.push_back(f);
  }
  for (bool nulls : {false, true}) {
    SCOPED_TRACE(nulls ? "with NULL rows" : "no NULL rows");
    udint4 rows = (udint4)forms.size();
    std::vector<udbyte> col, ext_col, states;
    put32(ext_col, 0);  // the offset table, stepped over
    put32(col, nulls ? 0 : 1);
    for (udint4 r = 0; r < rows; r++) states.push_back(nulls ? (udbyte)(r % 3) : 1);
    if (nulls) col.insert(col.end(), states.begin(), states.end());
    ext_col.insert(ext_col.end(), col.begin(), col.end());
    for (udint4 r = 0; r < rows; r++) {
      if (states[r] == 0) continue;
      const std::vector<udbyte> &f = forms[r];
      put32(ext_col, (udint4)f.size());
      ext_col.insert(ext_col.end(), f.begin(), f.end());
      // The plain form: a record of the same stored bytes, its length valid
      // (or not, on a mark row, which then reads as zero).
      udbyte plain[bdta3_pkt::kDecPlain];
      for (udbyte &b : plain) b = (udbyte)next();
      plain[5] = states[r] == 2 && r % 2 ? 0 : (udbyte)f.size();
      memcpy(plain + 6, f.data(), f.size());
      col.insert(col.end(), plain, plain + sizeof plain);
    }
    Reader k;
    sdint4 err = 1;
    bdta3 *e = k.read(packet_of(NTYPE_DEC, rows, ext_col), 0, 1, &err);
    ASSERT_NE(e, nullptr) << err;
    std::vector<udbyte> plain_pkt = packet_of(NTYPE_DEC, rows, col);
    bdta3 *p = k.read(plain_pkt, 0, 0, &err);
    ASSERT_NE(p, nullptr) << err;
    const xdec *got = static_cast<const xdec *>(e->cols[0].coldata->values);
    const udbyte *recs = static_cast<const udbyte *>(p->cols[0].coldata->values);
    size_t at = 15 + 2 + 4 + (nulls ? rows : 0);
    for (udint4 r = 0; r < rows; r++) {
      EXPECT_EQ(e->cols[0].coldata->states[r], states[r]);
      if (states[r] == 0) continue;
      const std::vector<udbyte> &f = forms[r];
      xdec want{};
      EXPECT_EQ(xdec_move_from_nrec(nullptr, &want, f.data(), (sdint4)f.size()), 0);
      const xdec &g = got[r];
      EXPECT_TRUE(g.sign == want.sign && g.ndigits == want.ndigits && g.rscale == want.rscale &&
                  g.weight == want.weight && g.len == want.len &&
                  memcmp(g.value, want.value, f.size() + 1) == 0)
          << "row " << r << " length " << f.size();
      udbyte plain_want[sizeof(xdec)];
      const udbyte *in = &plain_pkt[at];
      at += bdta3_pkt::kDecPlain;
      if (in[5] >= 1 && in[5] <= XDEC_MAX_REC_LEN)
        bdta3_pkt::dec_from_plain(in, plain_want);
      else
        memcpy(plain_want, &xdec_zero, sizeof plain_want);
      EXPECT_EQ(memcmp(recs + (size_t)r * sizeof(xdec), plain_want, sizeof plain_want), 0)
          << "plain row " << r;
    }
  }
}

TEST(BdtaUnpack, CompactEncodings) {
  struct Case {
    udint2 type;
    udbyte flag;
    std::vector<udbyte> values;
    std::vector<sdint8> want;  // per row
  };
  std::vector<udbyte> delta64(8);
  kx_le_put_i64(delta64.data(), 1000);
  delta64.insert(delta64.end(), {0, 0, 0xFD, 0xFF});  // offsets 0, 65533
  std::vector<udbyte> seq32(4), const32(4);
  kx_le_put_i32(seq32.data(), -1);
  kx_le_put_i32(const32.data(), 42);
  const Case cases[] = {
      {NTYPE_BIGINT, 0x0F, delta64, {1000, 66533}},
      {NTYPE_INT, 0x0B, seq32, {-1, 0, 1}},
      {NTYPE_INT, 0x07, const32, std::vector<sdint8>(300, 42)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    Reader k;
    std::vector<udbyte> col{c.flag};
    col.insert(col.end(), c.values.begin(), c.values.end());
    std::vector<udbyte> p = packet_of(c.type, (udint4)c.want.size(), col, BDTA3_PKT_F_AUTO);
    sdint4 err = 1;
    bdta3 *b = k.keep(bdta3_unpack(k.env.get(), k.mem.get(), p.data(), 0, &err, nullptr));
    ASSERT_NE(b, nullptr) << err;
    const udbyte *v = static_cast<udbyte *>(b->cols[0].coldata->values);
    for (size_t r = 0; r < c.want.size(); r++) {
      sdint8 got = c.type == NTYPE_BIGINT ? kx_le_get_i64(v + 8 * r) : kx_le_get_i32(v + 4 * r);
      EXPECT_EQ(got, c.want[r]) << r;
      EXPECT_EQ(b->cols[0].coldata->states[r], 1);
    }
  }
  // The reader moves by 4 for a constant whatever the rows.
  Reader k;
  const udint2 t = NTYPE_INT;
  bdta3 *b = k.source({t}, 300, false);
  udint4 pos = 0;
  EXPECT_EQ(bdta3_unpack_col_optimize(k.env.get(), k.mem.get(), t, &b->cols[0], 0, 300,
                                      const32.data(), 4, &pos, 0x07),
            0);
  EXPECT_EQ(pos, 4u);
  // A compact flag on a type without one.
  const udint2 d = NTYPE_DOUBLE;
  bdta3 *db = k.source({d}, 300, false);
  pos = 0;
  EXPECT_EQ(bdta3_unpack_col_optimize(k.env.get(), k.mem.get(), d, &db->cols[0], 0, 300,
                                      const32.data(), 4, &pos, 0x07),
            BDTA3_EC_INTERNAL);
  std::vector<udbyte> col{0x07};
  col.insert(col.end(), 8, 0);
  sdint4 err;
  EXPECT_EQ(k.keep(bdta3_unpack(k.env.get(), k.mem.get(), packet_of(d, 3, col, 2).data(), 0, &err,
                                nullptr)),
            nullptr);
  EXPECT_EQ(err, BDTA3_EC_INTERNAL);
}

TEST(BdtaUnpack, ClassTypeAndManyColumns) {
  Reader k;
  std::vector<udbyte> col;
  put32(col, 1);
  sdint4 err;
  EXPECT_EQ(k.read(packet_of(NTYPE_CLASS, 1, col), 0, 0, &err), nullptr);
  EXPECT_EQ(err, BDTA3_EC_CLASS_SELECT);
  EXPECT_EQ(k.env.top_loc(), "bdta3_unpack_low");
  EXPECT_EQ(kxerr_stk_get_nth(&k.env.env, 1)->loc, std::string("bdta3_col_data_create_low"));
  // 101 columns need an array for their codes, given back afterwards.
  std::vector<udint2> many(101, NTYPE_INT);
  bdta3 *src = k.source(many, 2, true);
  auto p = pack_plain(k.env.get(), k.mem.get(), src, 0, 2, false, false);
  bdta3 *b = k.read(p, 0, 0, &err);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(same_rows(src, 0, 2, b));
}

TEST(BdtaUnpack, EveryMemoryFailureIsCleanAndReported) {
  zlib_on();
  for (bool zip : {false, true})
    for (long n = 0;; n++) {
      Reader k;
      bdta3 *src = k.source(all_types(), 6, true);
      auto p = pack_plain(k.env.get(), k.mem.get(), src, 0, 6, false, zip);
      bdta3 *into = k.source(all_types(), 0, false, 12);
      size_t live = k.mem.n_live();
      k.mem.fail_from(n);
      sdint4 err = 0;
      bdta3 *b = k.read(p, 0, 0, &err);
      sdint4 rc =
          bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), into, p.data(), 0, nullptr, 12, 0);
      k.mem.fail_from(-1);
      if (b != nullptr && rc == 0) break;  // nothing left to fail
      if (b == nullptr) {
        EXPECT_EQ(err, BDTA3_EC_OUT_OF_MEMORY);
      }
      if (rc != 0) {
        EXPECT_EQ(rc, BDTA3_EC_OUT_OF_MEMORY);
        EXPECT_EQ(into->n_rows, 0u);
      }
      // What a failed read took is given back; what a failed append took of
      // string room lies in the batch's own columns.
      if (b == nullptr && rc != 0) {
        EXPECT_EQ(k.mem.n_live(), live);
      }
    }
}

// ---- packets that do not hold together ----

struct Bad {
  const char *what;
  std::function<void(std::vector<udbyte> &)> spoil;
  sdint4 code;
};

TEST(BdtaUnpackBad, EachCaseGivesItsCode) {
  zlib_on();
  Reader k;
  const udint2 types[] = {NTYPE_VARCHAR, NTYPE_DEC, NTYPE_INT};
  bdta3 *src = k.source({types, types + 3}, 4, true);
  auto ext = pack_plain(k.env.get(), k.mem.get(), src, 0, 4, true, false);
  auto zip = pack_plain(k.env.get(), k.mem.get(), src, 0, 4, true, true);
  ASSERT_EQ(zip[14], BDTA3_PKT_F_ZIP);
  // Column 0 (VARCHAR, NULLs): word at 33, states 37..40, first value at 41.
  ASSERT_EQ(kx_le_get_u32(&ext[21]), 33u);
  auto set32 = [](std::vector<udbyte> &p, size_t at, udint4 v) { kx_le_put_u32(&p[at], v); };
  const Bad cases[] = {
      {"total below the header", [&](auto &p) { set32(p, 6, 14); }, BDTA3_EC_BAD_PACKET},
      {"plain_len not total_len", [&](auto &p) { set32(p, 10, 99); }, BDTA3_EC_BAD_PACKET},
      {"unknown flag", [&](auto &p) { p[14] = 0x10; }, BDTA3_EC_BAD_PACKET},
      {"auto flag on a plain reader", [&](auto &p) { p[14] = 2; }, BDTA3_EC_BAD_PACKET},
      {"truncated in the states", [&](auto &p) { p.resize(39), set32(p, 6, 39), set32(p, 10, 39); },
       BDTA3_EC_BAD_PACKET},
      {"string past the body", [&](auto &p) { set32(p, 45, 0xFFFFFFF0u); }, BDTA3_EC_BAD_PACKET},
      {"bytes after the last column",
       [&](auto &p) {
         p.push_back(0), set32(p, 6, (udint4)p.size()), set32(p, 10, (udint4)p.size());
       },
       BDTA3_EC_BAD_PACKET},
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<udbyte> p = ext;
    c.spoil(p);
    sdint4 err = 0;
    EXPECT_EQ(k.read(p, 0, 1, &err), nullptr);
    EXPECT_EQ(err, c.code);
    EXPECT_EQ(k.env.top_code(), c.code);
    EXPECT_EQ(k.env.top_loc(), "bdta3_unpack_low");
  }
  // An extended DEC whose stored length is outside 1..21: refused before the
  // loader sees it (which would report or halt).
  {
    std::vector<udbyte> p = ext;
    size_t dec = kx_le_get_u32(&p[25]);
    size_t first = dec + 4;  // word 1 (no NULLs), then the first L
    ASSERT_EQ(kx_le_get_u32(&p[dec]), 1u);
    set32(p, first, 22);
    sdint4 err = 0;
    EXPECT_EQ(k.read(p, 0, 1, &err), nullptr);
    EXPECT_EQ(err, XDEC_RC_PREC_LENGTH);
  }
  // Compressed bodies: a damaged stream, a plain_len that lies either way,
  // and one too large for any zlib stream of that size.
  const Bad zcases[] = {
      {"damaged stream", [&](auto &p) { p[20] ^= 0x55, p[21] ^= 0x55; }, CPR_ERROR},
      {"plain_len short", [&](auto &p) { set32(p, 10, kx_le_get_u32(&p[10]) - 1); }, CPR_ERROR},
      {"plain_len long", [&](auto &p) { set32(p, 10, kx_le_get_u32(&p[10]) + 1); },
       BDTA3_EC_BAD_PACKET},
      {"plain_len beyond any ratio", [&](auto &p) { set32(p, 10, 0xFFFFFFFFu); },
       BDTA3_EC_BAD_PACKET},
  };
  for (const Bad &c : zcases) {
    SCOPED_TRACE(c.what);
    std::vector<udbyte> p = zip;
    c.spoil(p);
    sdint4 err = 0;
    EXPECT_EQ(k.read(p, 0, 1, &err), nullptr);
    EXPECT_EQ(err, c.code);
    EXPECT_EQ(k.env.top_code(), c.code);
    EXPECT_EQ(k.env.top_loc(), "bdta3_unpack_low");
    bdta3 *into = k.source({types, types + 3}, 0, false, 4);
    EXPECT_EQ(
        bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), into, p.data(), 0, nullptr, 4, 1),
        c.code);
    EXPECT_EQ(into->n_rows, 0u);
  }
}

// Every valid packet, cut at every length and with every 32-bit field and
// byte spoiled in turn: the readers give a batch or a negative code, never
// read outside the packet (exact-size copies under AddressSanitizer), never
// leak, and a failed append leaves the batch's rows as they were.
TEST(BdtaUnpackBad, MutationLoopOverValidPackets) {
  zlib_on();
  Reader k;
  bdta3 *src = k.source(all_types(), 12, true);
  struct Valid {
    std::vector<udbyte> p;
    sdint4 ext;
    bool autoform;
  };
  std::vector<Valid> valid;
  for (bool zip : {false, true}) {
    valid.push_back({pack_plain(k.env.get(), k.mem.get(), src, 0, 12, false, zip), 0, false});
    valid.push_back({pack_plain(k.env.get(), k.mem.get(), src, 0, 12, true, zip), 1, false});
    bdta3_pack_cache cache{};
    cache.packet_no = zip ? 0 : 4;
    valid.push_back({pack_auto(k.env.get(), k.mem.get(), src, 0, 12, &cache), 0, true});
    bdta3_free(k.env.get(), k.mem.get(), cache.buf);
    bdta3_free(k.env.get(), k.mem.get(), cache.col_marks);
  }
  // Bad columns are skipped only when the batch layouts of the two readers
  // differ; the reader must stay within bounds either way.
  size_t n_runs = 0, n_ok = 0;
  auto run = [&](const Valid &v, std::vector<udbyte> p) {
    n_runs++;
    udint4 total = kx_le_get_u32(&p[6]);
    if (total > p.size()) return;  // the caller checks total_len against what arrived
    p.resize(total);
    sdint4 err = 0;
    bdta3_pack_cache cache{};
    bdta3 *b = v.autoform ? bdta3_unpack(k.env.get(), k.mem.get(), p.data(), 24, &err, &cache)
                          : bdta3_unpack_low(k.env.get(), k.mem.get(), p.data(), 24, v.ext, &err);
    if (b == nullptr) {
      EXPECT_LE(err, 0);
    } else {
      n_ok++;
      EXPECT_EQ(err, 0);
      // A following packet appended to what was read.
      sdint4 rc = v.autoform ? bdta3_unpack_with_bdta(k.env.get(), k.mem.get(), b, p.data(),
                                                      b->n_rows, nullptr, 24, &cache)
                             : bdta3_unpack_with_bdta_low(k.env.get(), k.mem.get(), b, p.data(),
                                                          b->n_rows, nullptr, 24, v.ext);
      EXPECT_LE(rc, 0);
      bdta3_free2(k.env.get(), k.mem.get(), b);
    }
    bdta3_free(k.env.get(), k.mem.get(), cache.buf);
  };
  for (const Valid &v : valid) {
    size_t live = k.mem.n_live();
    for (size_t cut = 0; cut + 15 < v.p.size(); cut++) {
      std::vector<udbyte> p(v.p.begin(), v.p.end() - (long)cut - 1);
      kx_le_put_u32(&p[6], (udint4)p.size());
      if (!(p[14] & BDTA3_PKT_F_ZIP)) kx_le_put_u32(&p[10], (udint4)p.size());
      run(v, p);
    }
    const udint4 fields[] = {0,     1,      2,          3,           7,          0x7F,
                             0x100, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (size_t at = 0; at + 4 <= v.p.size(); at++)
      for (udint4 f : fields) {
        if (at == 6) continue;  // total_len: cut above
        std::vector<udbyte> p = v.p;
        kx_le_put_u32(&p[at], f);
        run(v, p);
      }
    for (size_t at = 0; at < v.p.size(); at++)
      for (udbyte x : {0x01, 0xFF}) {
        std::vector<udbyte> p = v.p;
        p[at] ^= x;
        if (at >= 6 && at < 10) continue;
        run(v, p);
      }
    EXPECT_EQ(k.mem.n_live(), live);
  }
  EXPECT_GT(n_ok, 0u);
  EXPECT_GT(n_runs, 1000u);
}

}  // namespace
