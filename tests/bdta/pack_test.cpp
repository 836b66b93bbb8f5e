// Packet writers: the header, the value layouts of the plain and extended
// forms, the codes written, the all-not-null word, rows through selections,
// the size estimates, the writers' limits and the compression fallback.
#include <gtest/gtest.h>

#include <random>

#include "bdta/bdta3_pack.h"
#include "bdta/bdta3_pkt_impl.h"
#include "bdta/pack_fixture.h"
#include "dta/dta_var.h"
#include "dta/ini_fake.h"

namespace {

// Holds a one-column batch with the memory and environment it lives in. A test calls one() once,
// fills values through elems() and packs with plain(). The destructor frees the batch and then
// expects no live allocation, so each test using it also checks for leaks; a second one() would
// drop the first batch and trip that check.
struct Packer {
  TestMem mem;
  Env env;
  bdta3 *b = nullptr;
  ~Packer() {
    bdta3_free2(env.get(), mem.get(), b);
    EXPECT_EQ(mem.n_live(), 0u);
  }
  // A one-column batch of n rows, all holding a value.
  bdta3_coldata *one(udint2 type, udint4 n = 1) {
    // The capacity equals n, so the batch is full from the start. Values are not set here: a test
    // that looks at more than the packet's size must write them through elems().
    b = bdta3_create_with_col_data(env.get(), mem.get(), 1, &type, n);
    memset(b->cols[0].coldata->states, 1, n);
    // With every state 1 and this flag set, the column is written with word 1 and no state bytes,
    // which is what makes kPlainVal and kExtVal fixed offsets.
    b->cols[0].all_not_null = 1;
    b->n_rows = n;
    return b->cols[0].coldata;
  }
  template <typename T>
  T *elems() {
    // Unchecked cast: T must be the element type of the column's family, or a byte type when the
    // test lays out the fields by hand as for NTYPE_MVCC.
    return static_cast<T *>(b->cols[0].coldata->values);
  }
  std::vector<udbyte> plain(bool ext, bool zip = false) {
    return pack_plain(env.get(), mem.get(), b, 0, b->n_rows, ext, zip);
  }
};

// Body offset of column 0's values in a one-column packet of all-not-null
// rows: codes, (table), word.
constexpr size_t kPlainVal = BDTA3_PKT_HEAD_LEN + 2 + 4;
// The extended form adds one 4-byte table entry per column between the codes and the word, so
// values start at 15 + 2 + 4 + 4 = 25 instead of 21.
constexpr size_t kExtVal = BDTA3_PKT_HEAD_LEN + 2 + 4 + 4;

// Reads n little-endian 32-bit values from byte offset at. There is no bounds check, so the packet
// must hold at least at + 4 * n bytes.
std::vector<sdint4> i32s(const std::vector<udbyte> &p, size_t at, int n) {
  std::vector<sdint4> v;
  for (int i = 0; i < n; i++) v.push_back(kx_le_get_i32(p.data() + at + 4 * i));
  return v;
}

TEST(BdtaPacket, HeaderFieldsAndAccessors) {
  TestMem mem;
  Env env;
  // Without columns the packet is its header alone.
  bdta3 *none = bdta3_create(env.get(), mem.get(), 0, nullptr);
  // The row count goes into the batch by hand, since there is no column to fill; the packet is
  // still 15 bytes long.
  none->n_rows = 3;
  auto p0 = pack_plain(env.get(), mem.get(), none, 0, 3, false, false);
  ASSERT_EQ(p0.size(), 15u);
  EXPECT_EQ(kx_le_get_u32(&p0[6]), 15u);
  EXPECT_EQ(kx_le_get_u32(&p0[10]), 15u);
  EXPECT_EQ(p0[14], 0);
  bdta3_free2(env.get(), mem.get(), none);

  const udint2 types[] = {NTYPE_INT, NTYPE_BIGINT};
  // make_batch puts NULLs only in even columns, so column 0 has state bytes and column 1 does not.
  // Packing rows 1 to 4 instead of 0 to 3 also shows that the start row is honoured.
  bdta3 *b = make_batch(env.get(), mem.get(), {types, types + 2}, 6, true);
  auto p = pack_plain(env.get(), mem.get(), b, 1, 4, false, false);
  EXPECT_EQ(kx_le_get_u32(&p[0]), 4u);  // row_count
  EXPECT_EQ(kx_le_get_u16(&p[4]), 2u);  // col_count
  EXPECT_EQ(kx_le_get_u32(&p[6]), p.size());
  EXPECT_EQ(kx_le_get_u32(&p[10]), p.size());
  EXPECT_EQ(kx_le_get_u16(&p[15]), NTYPE_INT);
  EXPECT_EQ(kx_le_get_u16(&p[17]), NTYPE_BIGINT);
  // Column 0 has NULLs: word 0, then the state bytes of rows 1..4.
  EXPECT_EQ(kx_le_get_u32(&p[19]), 0u);
  // Row 3 is the NULL (3 % 5 == 3), and it stands third in the run 1, 2, 3, 4.
  EXPECT_EQ(std::vector<udbyte>(p.begin() + 23, p.begin() + 27), (std::vector<udbyte>{1, 1, 0, 1}));
  // Then the values of the three rows with a value.
  EXPECT_EQ(i32s(p, 27, 3), (std::vector<sdint4>{7 - 40, 14 - 40, 28 - 40}));
  EXPECT_EQ(kx_le_get_u32(&p[39]), 1u);  // column 1: word 1, no states
  // Column 1 has its word at 39 and four 8-byte values from 43, 75 bytes in all.
  EXPECT_EQ(p.size(), 43u + 4 * 8);
  EXPECT_EQ(bdta3_unpack_n_rows(p.data()), 4u);
  EXPECT_EQ(bdta3_unpack_len(p.data()), p.size());
  EXPECT_EQ(bdta3_unpack_org_len(p.data()), p.size());

  zlib_on();
  auto z = pack_plain(env.get(), mem.get(), b, 0, 6, false, true);
  ASSERT_EQ(z[14], BDTA3_PKT_F_ZIP);
  // The field at offset 10 changes meaning with the form: in an uncompressed packet it repeats the
  // total length, header included, while in a compressed one it is the length of the body alone.
  // That is why bdta3_unpack_org_len is expected to add the 15 header bytes here.
  udint4 plain = kx_le_get_u32(&z[10]);
  EXPECT_EQ(bdta3_unpack_len(z.data()), z.size());
  EXPECT_EQ(bdta3_unpack_org_len(z.data()), plain + 15);
  // The body inflates to exactly plain_len bytes: the uncompressed body.
  auto u = pack_plain(env.get(), mem.get(), b, 0, 6, false, false);
  // One byte more than needed, so a body that inflates to more than plain bytes shows up as a
  // wrong n instead of being cut off at the buffer's end.
  std::vector<udbyte> body(plain + 1);
  udint4 n = plain + 1;
  ASSERT_EQ(cpr_uncompress(body.data(), &n, z.data() + 15, (udint4)z.size() - 15), 0);
  ASSERT_EQ(n, plain);
  EXPECT_EQ(std::vector<udbyte>(body.begin(), body.begin() + n),
            std::vector<udbyte>(u.begin() + 15, u.end()));
  bdta3_free2(env.get(), mem.get(), b);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST(BdtaPacket, DecIsTwentyEightBytesPlainAndStoredFormExtended) {
  Packer k;
  k.one(NTYPE_DEC);
  xdec d = dec_of("-123.45");
  k.elems<xdec>()[0] = d;
  auto p = k.plain(false);
  // The plain form has a fixed width: 6 bytes of sign, ndigits, rscale, weight and len, then 22
  // bytes for the digits. Only the first d.len of those are compared.
  ASSERT_EQ(p.size(), kPlainVal + 28);
  const udbyte *v = &p[kPlainVal];
  EXPECT_EQ(v[0], d.sign);
  EXPECT_EQ(v[1], d.ndigits);
  EXPECT_EQ(v[2], d.rscale);
  EXPECT_EQ(kx_le_get_i16(v + 3), d.weight);
  EXPECT_EQ(v[5], d.len);
  EXPECT_EQ(memcmp(v + 6, d.value, d.len), 0);
  auto e = k.plain(true);
  // The extended form has a variable width, a 4-byte length followed by just that many bytes of
  // d.value, so later values cannot be found by multiplying a row number.
  ASSERT_EQ(e.size(), kExtVal + 4 + d.len);
  EXPECT_EQ(kx_le_get_u32(&e[kExtVal]), d.len);
  EXPECT_EQ(memcmp(&e[kExtVal + 4], d.value, d.len), 0);
}

TEST(BdtaPacket, IntervalDayTimeOrderByForm) {
  Packer k;
  k.one(NTYPE_INTERVAL_DT);
  // Six different values, so each position in the packet names the field it came from. The plain
  // form moves the fifth field to second place and puts the fourth last; the extended form keeps
  // the order in memory.
  k.elems<interval_dt>()[0] = interval_dt{3, 4, 5, 6, 7, 0x0662};
  EXPECT_EQ(i32s(k.plain(false), kPlainVal, 6), (std::vector<sdint4>{3, 7, 4, 5, 0x0662, 6}));
  EXPECT_EQ(i32s(k.plain(true), kExtVal, 6), (std::vector<sdint4>{3, 4, 5, 6, 7, 0x0662}));
}

TEST(BdtaPacket, RowidBigEndianAndRowVersionFieldOrder) {
  Packer k;
  k.one(NTYPE_ROWID);
  k.elems<kxrd>()[0] = kxrd{1, 2, 3};
  auto p = k.plain(false);
  // The three fields take 2, 4 and 6 bytes, high byte first, against 16 bytes per element in the
  // batch. The row number, 8 bytes wide in memory, travels in 6.
  const std::vector<udbyte> want = {0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3};
  EXPECT_EQ(std::vector<udbyte>(p.begin() + kPlainVal, p.end()), want);

  Packer m;
  m.one(NTYPE_MVCC);
  udbyte *c = m.elems<udbyte>();
  memset(c, 0xEE, 32);  // padding must not travel
  kx_le_put_u64(c, 0x1111111111111111ull);
  kx_le_put_u64(c + 8, 0x2222222222222222ull);
  kx_le_put_i16(c + 16, 0x3333);
  kx_le_put_u32(c + 20, 0x44444444);
  kx_le_put_i16(c + 24, 0x5555);
  auto q = m.plain(false);
  // The fields in memory sit at 0, 8, 16, 20 and 24 with gaps at 18 and from 26 on. The packet
  // closes the gaps, and the 2-byte field from offset 24 moves ahead of the 4-byte one from offset
  // 20, giving 8 + 8 + 2 + 2 + 4 = 24 bytes.
  ASSERT_EQ(q.size(), kPlainVal + 24);
  EXPECT_EQ(kx_le_get_u64(&q[kPlainVal]), 0x1111111111111111ull);
  EXPECT_EQ(kx_le_get_u64(&q[kPlainVal + 8]), 0x2222222222222222ull);
  EXPECT_EQ(kx_le_get_i16(&q[kPlainVal + 16]), 0x3333);
  EXPECT_EQ(kx_le_get_i16(&q[kPlainVal + 18]), 0x5555);
  EXPECT_EQ(kx_le_get_u32(&q[kPlainVal + 20]), 0x44444444u);
}

TEST(BdtaPacket, ValueWidthsByType) {
  struct Case {
    udint2 type;
    size_t bytes;
  } cases[] = {{NTYPE_INT, 4},          {NTYPE_BIT, 4},        {NTYPE_BIGINT, 8},
               {NTYPE_REAL, 4},         {NTYPE_DOUBLE, 8},     {NTYPE_DATE, 12},
               {NTYPE_DATETIME_TZ, 12}, {NTYPE_DATETIME2, 13}, {NTYPE_INTERVAL_YM, 12},
               {NTYPE_BTR_POINTER, 6},  {NTYPE_NONE, 0},       {NTYPE_UNKNOWN, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    Packer k;
    k.one(c.type, 3);
    // Only the size is checked, so the values may stay unset. Three NTYPE_DATE rows give 21 + 3 *
    // 12 = 57 bytes, and a type without values leaves just the 21 bytes before them.
    EXPECT_EQ(k.plain(false).size(), kPlainVal + 3 * c.bytes);
  }
  // A date-time's 12-byte form carries microseconds.
  Packer k;
  k.one(NTYPE_DATETIME);
  kxtime_encode_without_check(&k.elems<kxtime>()[0], 2024, 2, 29, 23, 59, 58, 123456789, 1000);
  auto p = k.plain(false);
  const udbyte *v = &p[kPlainVal];
  EXPECT_EQ(kx_le_get_i16(v), 2024);
  EXPECT_EQ(v[2], 2);
  EXPECT_EQ(v[6], 58);
  // Microseconds take three bytes, low byte first. The nanoseconds 123456789 are cut, not rounded,
  // to 123456; fill_value uses whole microseconds so that its date-times lose nothing here.
  EXPECT_EQ(v[7] | v[8] << 8 | v[9] << 16, 123456);
  EXPECT_EQ(kx_le_get_i16(v + 10), 1000);
}

// The writers disagree on the type codes of the DEC family: bdta3_package and
// bdta3_package_with_space_low write 9 for all three columns, while bdta3_package_with_buf and its
// _ex form write each column's own code.
TEST(BdtaPacket, DecFamilyCodesByWriter) {
  TestMem mem;
  Env env;
  const std::vector<udint2> types = {NTYPE_DEC_INT, NTYPE_DEC_INT64, NTYPE_DEC};
  bdta3 *b = make_batch(env.get(), mem.get(), types, 2, false);
  auto codes = [](const udbyte *p) {
    return std::vector<udint2>{kx_le_get_u16(p + 15), kx_le_get_u16(p + 17), kx_le_get_u16(p + 19)};
  };
  const std::vector<udint2> as9 = {9, 9, 9};
  udint4 len = 0;
  udbyte *pk = bdta3_package(env.get(), mem.get(), b, &len, 0, 2, 0);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(codes(pk), as9);
  EXPECT_EQ(len, kx_le_get_u32(pk + 6));
  bdta3_free(env.get(), mem.get(), pk);
  // The temporary vector lives until the end of the full expression and codes() returns copies, so
  // the pointer from data() is not used after the packet is gone.
  EXPECT_EQ(codes(pack_plain(env.get(), mem.get(), b, 0, 2, false, false).data()), as9);
  EXPECT_EQ(codes(pack_plain(env.get(), mem.get(), b, 0, 2, true, false).data()), as9);
  std::vector<udbyte> out(1000);
  len = 1000;
  ASSERT_EQ(bdta3_package_with_buf(env.get(), mem.get(), b, 0, 2, out.data(), &len, 2, 0, nullptr),
            0);
  EXPECT_EQ(codes(out.data()), types);
  // len is the buffer's capacity on entry and the packet's length on return, so it must be set
  // again before the next call.
  len = 1000;
  ASSERT_EQ(bdta3_package_with_buf_ex(env.get(), mem.get(), b, 0, 2, out.data(), &len, 0, nullptr),
            0);
  EXPECT_EQ(codes(out.data()), types);
  bdta3_free2(env.get(), mem.get(), b);
}

// Host rowid hooks: slot 20's answers in order (packet, then each column),
// slot 21 turning a rowid into its row number or failing.
struct RowidHooks {
  static inline std::vector<sdint4> forms;
  static inline size_t next = 0;
  static inline sdint4 fail = 0;
  RowidHooks(std::vector<sdint4> f, sdint4 fail_code = 0) {
    forms = std::move(f);
    // Starts the answers over, so that the first call after construction, the one for the packet,
    // gets forms[0] whatever an earlier object left behind.
    next = 0;
    fail = fail_code;
    global_dta_hook.slot[BDTA3_HOOK_ROWID_FORM] = reinterpret_cast<void *>(&form);
    global_dta_hook.slot[BDTA3_HOOK_ROWID_TO_U8] = reinterpret_cast<void *>(&to_u8);
  }
  ~RowidHooks() {
    global_dta_hook.slot[BDTA3_HOOK_ROWID_FORM] = nullptr;
    global_dta_hook.slot[BDTA3_HOOK_ROWID_TO_U8] = nullptr;
  }
  // Wraps around at the end of the list, so one pair of answers serves any number of one-column
  // packets.
  static sdint4 form(rt_env *) { return forms[next++ % forms.size()]; }
  static sdint4 to_u8(rt_env *, const kxrd *r, udint8 *out, udint4, sdint4) {
    if (fail) return fail;
    *out = (udint8)r->row | 0xAB00000000000000ull;
    return 0;
  }
};

TEST(BdtaPacket, ExtendedRowidForms) {
  Packer k;
  k.one(NTYPE_ROWID);
  k.elems<kxrd>()[0] = kxrd{1, 2, 3};
  {
    // Packet answer 0: the code becomes BIGINT; column answer 2: 8 bytes.
    RowidHooks h({0, 2});
    auto p = k.plain(true);
    EXPECT_EQ(kx_le_get_u16(&p[15]), NTYPE_BIGINT);
    ASSERT_EQ(p.size(), kExtVal + 8);
    EXPECT_EQ(kx_le_get_u64(&p[kExtVal]), 0xAB00000000000003ull);
  }
  {
    RowidHooks h({5, 1});  // keeps code 28 and the 12 bytes
    auto p = k.plain(true);
    EXPECT_EQ(kx_le_get_u16(&p[15]), NTYPE_ROWID);
    EXPECT_EQ(p.size(), kExtVal + 12);
  }
  {
    // Column answer 2 asks for the 8-byte form, so the writer calls to_u8 and meets its failure.
    RowidHooks h({1, 2}, -6102);
    std::vector<udbyte> out(100);
    udint4 len = 100;
    sdint4 err = 0;
    // The return value is the out buffer even on failure, so a caller has to look at err to tell
    // whether there is a packet.
    EXPECT_EQ(bdta3_package_with_space_low(k.env.get(), k.mem.get(), k.b, 0, 1, out.data(), &len, 0,
                                           nullptr, 1, &err),
              out.data());
    EXPECT_EQ(err, -6102);
    EXPECT_EQ(len, 100u);  // length fields unwritten
    // Asserted first because the next lines read entries 1 and 2. The error stack runs from the
    // outermost function at the top down to the one that met the error.
    ASSERT_GE(k.env.depth(), 3);
    EXPECT_EQ(k.env.top_loc(), "bdta3_package_with_space_low");
    EXPECT_EQ(kxerr_stk_get_nth(&k.env.env, 1)->loc, std::string("bdta3_pack_coldata"));
    EXPECT_EQ(kxerr_stk_get_nth(&k.env.env, 2)->loc, std::string("bdat3_pack_coldata_rowid"));
  }
}

TEST(BdtaPacket, ExtendedOffsetTableCountsFromWhereTheBodyWasBuilt) {
  TestMem mem;
  Env env;
  zlib_on();
  const std::vector<udint2> types = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3 *b = make_batch(env.get(), mem.get(), types, 4, true);
  auto p = pack_plain(env.get(), mem.get(), b, 0, 4, true, false);
  // Codes 15..18, table 19..26, column 0 at 27 (from the packet's start).
  EXPECT_EQ(kx_le_get_u32(&p[19]), 27u);
  // Column 0 holds rows 0 to 3 with row 3 NULL, so column 1 starts at 27 + 4 + 4 + 12 = 47.
  udint4 col1 = kx_le_get_u32(&p[23]);
  EXPECT_EQ(col1, 27u + 4 + 4 + 3 * 4);  // word, states, three values
  EXPECT_EQ(kx_le_get_u32(&p[col1]), 1u);
  // Compression attempted: positions count from the body's first byte, also
  // when the body then goes out uncompressed.
  for (bool fits : {true, false}) {
    sdint8 est = bdta3_get_byte_len_low_ex(b, 0, 4, nullptr, 1, 1);
    std::vector<udbyte> out((size_t)est);
    udint4 len = (udint4)est;
    // Takes zlib away so that the attempt to compress fails. It has to be the last round of the
    // loop, since the other one needs zlib; later tests load it again themselves.
    if (!fits) cpr_unload();
    sdint4 err = 1;
    bdta3_package_with_space_low(env.get(), mem.get(), b, 0, 4, out.data(), &len, 1, nullptr, 1,
                                 &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(out[14], fits ? BDTA3_PKT_F_ZIP : 0);
    std::vector<udbyte> body(p.size() - 15);
    if (fits) {
      udint4 n = (udint4)body.size();
      ASSERT_EQ(cpr_uncompress(body.data(), &n, out.data() + 15, len - 15), 0);
    } else {
      EXPECT_EQ(len, p.size());
      EXPECT_EQ(kx_le_get_u32(&out[10]), len);
      memcpy(body.data(), out.data() + 15, body.size());
    }
    // The body starts 15 bytes into the packet, so the same columns are now found at 27 - 15 = 12
    // and 47 - 15 = 32. A reader must therefore know how the body was built, as the flag byte is 0
    // for both kinds of uncompressed packet.
    EXPECT_EQ(kx_le_get_u32(&body[4]), 12u);
    EXPECT_EQ(kx_le_get_u32(&body[8]), col1 - 15);
  }
  bdta3_free2(env.get(), mem.get(), b);
}

TEST(BdtaPacket, CompressionThatDoesNotPayOrFailsSendsThePlainBody) {
  TestMem mem;
  Env env;
  zlib_on();
  // Random bytes grow under zlib: with the out buffer at the estimate the
  // compressed body does not fit.
  udint2 t = NTYPE_VARCHAR;
  bdta3 *b = bdta3_create_with_col_data(env.get(), mem.get(), 1, &t, 4);
  // The fixed seed gives the same bytes on every run, so whether the body shrinks does not vary.
  std::mt19937 rng(7);
  b->cols[0].all_not_null = 1;
  for (udint4 r = 0; r < 4; r++) {
    std::string s(2000, 0);
    for (char &ch : s) ch = (char)(rng() & 0xFF);
    b->cols[0].coldata->states[r] = 1;
    dop_data d = str_value(s);
    bdta3_set_str(env.get(), mem.get(), &b->cols[0], r, &d);
  }
  b->n_rows = 4;
  auto z = pack_plain(env.get(), mem.get(), b, 0, 4, false, true);
  EXPECT_EQ(z[14], 0);
  EXPECT_EQ(kx_le_get_u32(&z[10]), z.size());
  // The fallback leaves no trace in the plain form: the packet equals, byte for byte, one for
  // which compression was never asked.
  EXPECT_EQ(z, pack_plain(env.get(), mem.get(), b, 0, 4, false, false));
  bdta3_free2(env.get(), mem.get(), b);
}

// State 5 in the middle row has to travel, so the word becomes 0 and the state bytes are sent,
// though all_not_null is set. The cases show this only for the plain form of an INT or BIGINT
// column with both settings at 1; changing any one of these gives word 1 and drops the states.
TEST(BdtaPacket, AllNotNullWordCarriesMinMaxMarks) {
  struct Case {
    udint2 type;
    sdint4 cast_varchar, cast_digit;
    bool ext;
    udint4 word;
  } cases[] = {
      {NTYPE_INT, 1, 1, false, 0}, {NTYPE_BIGINT, 1, 1, false, 0}, {NTYPE_INT, 1, 0, false, 1},
      {NTYPE_INT, 0, 1, false, 1}, {NTYPE_INT, 1, 1, true, 1},     {NTYPE_DOUBLE, 1, 1, false, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    IniFake ini;
    ini.set(INI_CAST_VARCHAR_MODE, c.cast_varchar);
    ini.set(INI_CAST_DIGIT_MODE, c.cast_digit);
    Packer k;
    bdta3_coldata *cd = k.one(c.type, 3);
    cd->states[1] = 5;
    auto p = k.plain(c.ext);
    size_t at = 15 + 2 + (c.ext ? 4 : 0);
    EXPECT_EQ(kx_le_get_u32(&p[at]), c.word);
    // Values for every row either way.
    udint4 w = g_coldata_funs[bdta3_family_of(c.type)].elem_size;
    // For NTYPE_INT in the plain form, word 0 gives 17 + 4 + 3 + 12 = 36 bytes and word 1 gives
    // 33.
    EXPECT_EQ(p.size(), at + 4 + (c.word ? 0 : 3) + 3 * w);
    if (c.word == 0) {
      // The states follow the 4-byte word, so at + 5 is the state of row 1.
      EXPECT_EQ(p[at + 5], 5);
    }
  }
}

TEST(BdtaPacket, RowsThroughSelectionArrayAndRowSelector) {
  TestMem mem;
  Env env;
  const std::vector<udint2> types = {NTYPE_INT};
  bdta3 *b = make_batch(env.get(), mem.get(), types, 10, true);
  b->cols[0].all_not_null = 0;
  // Two mappings apply in turn: sel picks a position and row_sel turns it into the stored row.
  // Output row 0 goes 5 to 9 and output row 1 goes 2 to 4, so the order of sel is kept.
  udint2 row_sel[10] = {0, 0, 4, 0, 0, 9, 0, 0, 0, 0};
  b->cols[0].row_sel = row_sel;
  b->cols[0].coldata->states[9] = 6;  // only the selection's rows count
  const udint4 sel[] = {5, 2};
  std::vector<udbyte> out(200);
  udint4 len = 200;
  ASSERT_EQ(bdta3_package_with_buf_ex(env.get(), mem.get(), b, 0, 2, out.data(), &len, 0, sel), 0);
  EXPECT_EQ(kx_le_get_u32(&out[17]), 0u);
  EXPECT_EQ(out[21], 6);
  EXPECT_EQ(out[22], 1);
  EXPECT_EQ(i32s(out, 23, 2), (std::vector<sdint4>{9 * 7 - 40, 4 * 7 - 40}));
  // 15 + 2 + 4, then two states and two 4-byte values.
  EXPECT_EQ(len, 31u);
  // The min/max test takes the run through the row selector alone.
  EXPECT_EQ(bdta3_col_has_minmax(&b->cols[0], 5, 1), 1);
  EXPECT_EQ(bdta3_col_has_minmax(&b->cols[0], 0, 5), 0);
  // row_sel is an array on this test's stack, so the batch lets go of it before being freed.
  b->cols[0].row_sel = nullptr;
  bdta3_free2(env.get(), mem.get(), b);
}

TEST(BdtaEstimate, BoundsEveryPacketAndTheEdgeCases) {
  TestMem mem;
  Env env;
  EXPECT_EQ(bdta3_get_byte_len(nullptr), 0);
  bdta3 *b = make_batch(env.get(), mem.get(), all_types(), 40, true);
  sdint8 c = b->n_cols;
  // Even with no rows each column costs its 2-byte code and 4-byte word, and 4 more for its table
  // entry in the extended form.
  EXPECT_EQ(bdta3_get_byte_len_low(b, 0, 0, nullptr), 15 + 6 * c);
  EXPECT_EQ(bdta3_get_byte_len_low_ex(b, 0, 0, nullptr, 1, 1), 15 + 10 * c);
  // Starts at a value other than 0 to show that the call writes it. For an empty run this estimate
  // is 0, without even the header, unlike bdta3_get_byte_len_low.
  udint4 n_out = 9;
  EXPECT_EQ(bdta3_get_byte_len_with_site(b, 0, 0, &n_out), 0);
  EXPECT_EQ(n_out, 0u);
  for (bool ext : {false, true}) {
    auto p = pack_plain(env.get(), mem.get(), b, 0, 40, ext, false);
    EXPECT_LE((sdint8)p.size(), bdta3_get_byte_len_low_ex(b, 0, 40, nullptr, ext, 1));
  }
  // The second estimate counts 13 bytes for every date-time and 28 per DEC.
  const udint2 dt = NTYPE_DATE;
  bdta3 *d = make_batch(env.get(), mem.get(), {dt}, 5, false);
  // The estimates are upper bounds: they count 5 state bytes although this column is all not null
  // and sends none. That makes 91 here and 86 on the next line, for a packet of 81 bytes.
  EXPECT_EQ(bdta3_get_byte_len_with_site(d, 0, 5, &n_out), 15 + 2 + 4 + 5 + 13 * 5);
  EXPECT_EQ(bdta3_get_byte_len_low(d, 0, 5, nullptr), 15 + 2 + 4 + 5 + 12 * 5);
  EXPECT_EQ(n_out, 5u);
  EXPECT_EQ(bdta3_get_byte_len(d), bdta3_get_byte_len_low(d, 0, 5, nullptr));
  bdta3_free2(env.get(), mem.get(), d);
  bdta3_free2(env.get(), mem.get(), b);
}

TEST(BdtaPackWriters, RefuseWhatTheyCannotWriteSafely) {
  TestMem mem;
  Env env;
  const std::vector<udint2> types = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3 *big = make_batch(env.get(), mem.get(), types, BDTA3_PKT_MAX_ROWS + 1, false);
  sdint8 est = bdta3_get_byte_len_low(big, 0, BDTA3_PKT_MAX_ROWS + 1, nullptr);
  std::vector<udbyte> out((size_t)est);
  udint4 len = (udint4)est;
  // More rows than one packet takes.
  EXPECT_EQ(bdta3_package_with_buf(env.get(), mem.get(), big, 0, BDTA3_PKT_MAX_ROWS + 1, out.data(),
                                   &len, BDTA3_PKT_MAX_ROWS + 1, 0, nullptr),
            BDTA3_EC_INVALID_PARAM);
  EXPECT_EQ(bdta3_package(env.get(), mem.get(), big, &len, 0, BDTA3_PKT_MAX_ROWS + 1, 0), nullptr);
  // An out buffer below the estimate, and a header row count that is not n.
  len = (udint4)bdta3_get_byte_len_low(big, 0, 100, nullptr) - 1;
  EXPECT_EQ(
      bdta3_package_with_buf(env.get(), mem.get(), big, 0, 100, out.data(), &len, 100, 0, nullptr),
      BDTA3_EC_INVALID_PARAM);
  bdta3_pack_cache cache{};
  EXPECT_EQ(
      bdta3_package_with_buf_auto_mode(env.get(), mem.get(), big, 0, 100, out.data(), &len, &cache),
      BDTA3_EC_INVALID_PARAM);
  sdint4 err = 0;
  bdta3_package_with_space_low(env.get(), mem.get(), big, 0, 100, out.data(), &len, 0, nullptr, 0,
                               &err);
  EXPECT_EQ(err, BDTA3_EC_INVALID_PARAM);
  // Back to ample room, so that the header row count of 99 against 100 rows is the only thing
  // wrong.
  len = (udint4)est;
  EXPECT_EQ(
      bdta3_package_with_buf(env.get(), mem.get(), big, 0, 100, out.data(), &len, 99, 0, nullptr),
      BDTA3_EC_INVALID_PARAM);
  bdta3_free2(env.get(), mem.get(), big);
  EXPECT_EQ(mem.n_live(), 0u);
}

TEST(BdtaPackWriters, ModesBuffersAndMemoryFailures) {
  TestMem mem;
  Env env;
  zlib_on();
  const std::vector<udint2> types = {NTYPE_INT, NTYPE_VARCHAR};
  bdta3 *b = make_batch(env.get(), mem.get(), types, 300, true);
  udint4 cap = (udint4)bdta3_get_byte_len_low(b, 0, 300, nullptr);
  std::vector<udbyte> out(cap);
  // Gives the packet's flag byte on success and the error code otherwise, with len reset to the
  // full capacity for each run.
  auto run = [&](sdint4 mode, bdta3_pack_cache *cache) {
    udint4 len = cap;
    sdint4 rc =
        bdta3_package_with_buf(env.get(), mem.get(), b, 0, 300, out.data(), &len, 300, mode, cache);
    return rc == 0 ? (int)out[14] : rc;
  };
  EXPECT_EQ(run(2, nullptr), 0);                // mode 2 without a cache: plain, uncompressed
  EXPECT_EQ(run(3, nullptr), BDTA3_PKT_F_ZIP);  // mode 3: compressed
  bdta3_pack_cache cache{};
  // This run leaves its buffer in the cache, sized to the out capacity, and the mode 2 run below
  // uses the same cache. Both come before allocations are made to fail.
  EXPECT_EQ(run(3, &cache), BDTA3_PKT_F_ZIP);  // the cache's buffer, kept
  EXPECT_EQ(cache.buf_size, cap);
  EXPECT_EQ(run(2, &cache), BDTA3_PKT_F_ZIP | BDTA3_PKT_F_AUTO);
  // From here allocations fail, which tells apart the calls that need a work buffer from those
  // that do not.
  mem.fail_from(0);
  EXPECT_EQ(run(1, nullptr), BDTA3_EC_OUT_OF_MEMORY);
  EXPECT_EQ(run(0, nullptr), 0);  // no buffer needed
  udint4 len = cap;
  EXPECT_EQ(
      bdta3_package_with_buf_ex(env.get(), mem.get(), b, 0, 300, out.data(), &len, 1, nullptr),
      BDTA3_EC_OUT_OF_MEMORY);
  // Without its work buffer bdta3_package_with_space_low writes the packet
  // uncompressed and reports nothing.
  sdint4 err = 1;
  len = cap;
  bdta3_package_with_space_low(env.get(), mem.get(), b, 0, 300, out.data(), &len, 1, nullptr, 0,
                               &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(out[14], 0);
  EXPECT_EQ(bdta3_package(env.get(), mem.get(), b, &len, 0, 300, 1), nullptr);
  mem.fail_from(-1);
  // None of the failed allocations above left an entry on the error stack, unlike the failing
  // rowid hook, which leaves at least three.
  EXPECT_EQ(env.depth(), 0);
  udbyte *pk = bdta3_package(env.get(), mem.get(), b, &len, 0, 300, 1);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(pk[14], BDTA3_PKT_F_ZIP);
  EXPECT_EQ(kx_le_get_u32(pk + 6), len);
  bdta3_free(env.get(), mem.get(), pk);
  // The cache's buffers belong to the caller, not to the batch or the writers, so both are freed
  // here before the check for live allocations.
  bdta3_free(env.get(), mem.get(), cache.buf);
  bdta3_free(env.get(), mem.get(), cache.col_marks);
  bdta3_free2(env.get(), mem.get(), b);
  EXPECT_EQ(mem.n_live(), 0u);
}

}  // namespace
