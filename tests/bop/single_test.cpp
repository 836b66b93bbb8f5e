// Single-value folds: documented values, agreement with the batch fold of the
// same value (the stated exceptions as rows), the key combination and the
// single-value LOB folds over a counting fake host.
#include <functional>
#include <string>

#include "base/kx_le.h"
#include "fold_fixture.h"
#include "os/os_mem.h"
#include "pub/hc/hc_fold.h"
#include "support/test_host.h"

namespace {

using std::string;

// Strings of up to DOP_STR_INLINE bytes are copied into the value; longer ones are borrowed, so s
// has to outlive the use of the returned value, as long_s does below.
dop_data str_value(const string &s, udint4 state = 1) {
  dop_data d{};
  d.s.state = state;
  d.s.len = (udint4)s.size();
  if (s.size() <= DOP_STR_INLINE)
    std::memcpy(d.s.inl, s.data(), s.size());
  else
    d.s.data = reinterpret_cast<udbyte *>(const_cast<char *>(s.data()));
  return d;
}
dop_data int_value(sdint4 v, udint4 state = 1) {
  dop_data d{};
  d.i.state = state;
  d.i.v = v;
  return d;
}
// Takes a whole dop_data or one of its members, such as dop_int64, and passes it as a dop_data, so
// a fold must read nothing beyond its own type's member. err starts at 99, so 0 shows that the
// fold wrote it.
template <class T>
udint4 fold(hc_fold_fun f, const T &v) {
  sdint4 err = 99;
  udint4 h = f(nullptr, reinterpret_cast<const dop_data *>(&v), &err);
  EXPECT_EQ(err, 0);
  return h;
}

TEST(BopSingle, DocumentedValues) {
  // A single byte is its own fold, 0x61. With a blank behind it the string is trimmed and hashed
  // by the loop, which gives 740 for "a", so "a" and "a " differ in the case-sensitive folds.
  EXPECT_EQ(fold(hc_get_varlen_cs_fold, str_value("a")), 0x61u);
  EXPECT_EQ(fold(hc_get_varlen_cs_fold, str_value("a ")), 740u);
  EXPECT_EQ(fold(hc_get_varlen_cs_fold, str_value("   ")), 1u);
  EXPECT_EQ(fold(hc_get_varlen_cs_fold, str_value("")), 0u);
  EXPECT_EQ(fold(hc_get_varlen_ncs_fold, str_value("a ")), 0x41u);
  EXPECT_EQ(fold(hc_get_varlen_ncs_fold, str_value("  ")), 1u);
  // The blank and the zero byte at the end are both trimmed, which leaves "A"; 580 is its classic
  // hash.
  EXPECT_EQ(fold(hc_get_binary_fold_in_sqlserver_mode, str_value(string("A\0 ", 3))), 580u);
  EXPECT_EQ(fold(hc_get_varlen_cs_fold_fnv1a, str_value("a")), 0x61u);
  EXPECT_EQ(fold(hc_get_varlen_cs_fold_fnv1a, str_value("ab")), 0x6261u);
  // One step of the FNV loop from 0: 0x61 times the prime 0x01000193 is 0x610098B3, so the blank
  // is gone before hashing.
  EXPECT_EQ(fold(hc_get_varlen_cs_fold_fnv1a, str_value("a ")), 0x610098B3u);
  EXPECT_EQ(fold(hc_get_varlen_cs_fold_fnv1a, str_value("  ")), 0u);
  EXPECT_EQ(fold(hc_get_varlen_ncs_fold_fnv1a, str_value("a  ")), 0x41u);
  EXPECT_EQ(fold(hc_get_varlen_cs_fold, str_value("x", 0)), 0u);
  string long_s(200, 'w');
  EXPECT_EQ(fold(hc_get_varlen_cs_fold, str_value(long_s)),
            hc_get_varlen_fold_cs_low((const udbyte *)long_s.data(), 200));

  // State 0 is null and 8 a mark; the classic fold gives 0 for both, so the stored 7 must not
  // show. The FNV fold answers a null with BFD_FNV_NULL.
  EXPECT_EQ(fold(hc_get_int_fold, int_value(7, 0)), 0u);
  EXPECT_EQ(fold(hc_get_int_fold, int_value(7, 8)), 0u);
  EXPECT_EQ(fold(hc_get_int_fnv1_fold, int_value(7, 0)), BFD_FNV_NULL);
  EXPECT_EQ(fold(hc_get_int_fnv1_fold, int_value(1)), 1345077009u);
  dop_int64 big{5, 0x100000002};
  EXPECT_EQ(fold(hc_get_int64_fold, big), 0u);
  EXPECT_EQ(fold(hc_get_int64_fnv1_fold, big), BFD_FNV_NULL);
  big.state = 1;
  // 0x100000002 has the halves 1 and 2. The fold is 2, so the high half leaves no trace; a sum or
  // an exclusive or of the halves would give 3.
  EXPECT_EQ(fold(hc_get_int64_fold, big), 2u);
  dop_double d{5, 1.0};
  EXPECT_EQ(fold(hc_get_double_fold, d), 0x3FF00000u) << "state 5 folded by its bits";
  // -0.0 equals 0.0 but has its sign bit set, so the fold must bring both to one value before it
  // uses the bits.
  d.v = -0.0;
  EXPECT_EQ(fold(hc_get_double_fold, d), 0u);
  EXPECT_EQ(fold(hc_get_double_fnv1_fold, d), 0u);
  EXPECT_EQ(fold(hc_get_ivym_fold, dop_ivym{1, {2, 3, 0}}), 35u);
  EXPECT_EQ(fold(hc_get_ivdt_fold, dop_ivdt{1, {1, 2, 3, 4, 5, 6}}), 0x420C4u);
  dop_dt dt{};
  dt.state = 1;
  dt.v.year = 2024, dt.v.month = 1, dt.v.day = 31;
  EXPECT_EQ(fold(hc_get_datetime_fold, dt), 0x7E001Fu);
  dt.state = 6;
  EXPECT_EQ(fold(hc_get_datetime_fold, dt), 0u);
  EXPECT_EQ(fold(hc_get_time_fold, dt), 0u);
  // 538968129 is 0x20200041, in little-endian memory 41 00 20 20. Without the two trailing blank
  // bytes the word 0x0041 is left, which is 65. 538976288 is 0x20202020, blanks throughout, and
  // gives 0.
  EXPECT_EQ(hc_get_int_fnv1_fold_low(538968129), 65u);
  EXPECT_EQ(hc_get_int_fnv1_fold_low(538976288), 0u);
}

TEST(BopSingle, CombinedKeys) {
  dop_data a = int_value(5), b = int_value(7), m = int_value(5, 6), n = int_value(9, 0);
  const dop_data *vals[] = {&a, &b};
  hc_fold_fun folds[] = {hc_get_int_fold, hc_get_int_fold};
  sdint4 err = 1;
  // Each step multiplies by 4 and adds the next fold: 5 * 4 + 7 = 27.
  EXPECT_EQ(hc_calc_fold_value(nullptr, 2, vals, folds, &err), 27u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(hc_calc_fold_value(nullptr, 0, vals, folds, &err), 0u);
  const dop_data *marked[] = {&m, &b};
  // A value marked 6 stops the combination: the result is 0 and err tells why, whereas the null in
  // the next case folds like a value and leaves err 0.
  EXPECT_EQ(hc_calc_fold_value(nullptr, 2, marked, folds, &err), 0u);
  EXPECT_EQ(err, HC_EC_NO_PARTITION);
  const dop_data *with_null[] = {&n, &b};
  hc_fold_fun fnv[] = {hc_get_int_fnv1_fold, hc_get_int_fold};
  EXPECT_EQ(hc_calc_fold_value(nullptr, 2, with_null, fnv, &err), BFD_FNV_NULL * 4 + 7);
  EXPECT_EQ(err, 0);
  // Code 13 has no single-value fold, so the first pointer is null and the call must report an
  // error instead of calling it.
  hc_fold_fun none[] = {hc_get_fold_fun(nullptr, 13), hc_get_int_fold};
  EXPECT_EQ(hc_calc_fold_value(nullptr, 2, vals, none, &err), 0u);
  EXPECT_LT(err, 0);
}

TEST(BopSingle, Selectors) {
  testsupport::TestHost host;
  // None of these codes has a single-value fold under either flag value. 13 differs from the batch
  // side, where bfd_get_fold_fun gives bfd_ge4.
  for (udint2 c : {4, 13, 30, 52, 119})
    for (udbyte f : {0, 1}) {
      global_dta_var.use_new_hash = f;
      EXPECT_EQ(hc_get_fold_fun(nullptr, c), nullptr) << c;
      EXPECT_EQ(hc_get_fold_fnv1_fun(nullptr, c), nullptr) << c;
    }
  global_dta_var.use_new_hash = 1;
  global_dta_var.str_case_sensitive = 0;
  EXPECT_EQ(hc_get_fold_fun(nullptr, 2), hc_get_varlen_ncs_fold_fnv1a);
  EXPECT_EQ(hc_get_fold_fun(nullptr, 19), hc_get_clob_ncs_fold_fnv1a);
  EXPECT_EQ(hc_get_fold_fun(nullptr, 17), hc_get_varlen_cs_fold_fnv1a) << "binaries always cs";
  global_dta_var.use_new_hash = 2;  // only 1 counts
  global_dta_var.str_case_sensitive = 1;
  EXPECT_EQ(hc_get_fold_fun(nullptr, 1), hc_get_varlen_cs_fold);
  EXPECT_EQ(hc_get_fold_fun(nullptr, 12), hc_get_blob_cs_fold);
  EXPECT_EQ(hc_get_fold_fnv1_fun(nullptr, 1), hc_get_varlen_cs_fold_fnv1a);
  global_dta_var.compatible_mode = 3;
  EXPECT_EQ(hc_get_fold_fun(nullptr, 18), hc_get_binary_fold_in_sqlserver_mode);
  EXPECT_EQ(hc_get_fold_fnv1_fun(nullptr, 17), hc_get_binary_fold_in_sqlserver_mode);
  global_dta_var.double_mode = 1;
  EXPECT_EQ(hc_get_fold_fun(nullptr, 11), hc_get_double_fold);
}

// One value as a batch column of one row and as a typed value.
struct Same {
  udint2 code;
  bdta3_family fam;
  // Writes the same value into the column and into the typed value, so that a difference in the
  // results comes from the folds.
  std::function<void(FoldCol &, dop_data &)> put;
  // Whether single and batch fold agree, for the classic and the FNV hash. False demands that they
  // differ, so a row also fails when its exception disappears.
  bool classic_same, fnv_same;
};

TEST(BopSingle, OneValueFoldsLikeItsBatchColumn) {
  testsupport::TestHost host;
  // With 0 the plain selectors return the classic folds, while hc_get_fold_fnv1_fun and
  // bfd_get_fold_fun2 return the FNV ones, so each row compares both families.
  global_dta_var.use_new_hash = 0;
  kxtime t{};
  t.year = 2023, t.month = 11, t.day = 29, t.hour = 13, t.minute = 14, t.second = 15;
  // The fraction pieces 7 and 5B CD 15 make 0x75BCD15, or 123456789. With a fraction, a time and a
  // zone present, folds that differ in what they take in can be told apart.
  t.frac_lo[0] = 0x15, t.frac_lo[1] = 0xCD, t.frac_lo[2] = 0x5B, t.frac_hi = 7, t.tz = 480;
  auto dt = [t](FoldCol &c, dop_data &d) {
    c.set(0, t);
    d.dt.v = t;
  };
  const Same rows[] = {
      {2, BDTA3_FAM_STR,
       [](FoldCol &c, dop_data &d) {
         c.set_str(0, "Abc  ");
         d = str_value("Abc  ");
       },
       true, true},
      {17, BDTA3_FAM_STR,
       [](FoldCol &c, dop_data &d) {
         c.set_str(0, "x");
         d = str_value("x");
       },
       true, true},
      {5, BDTA3_FAM_INT,
       [](FoldCol &c, dop_data &d) {
         c.set(0, (sdint4)-3);
         d.i.v = -3;
       },
       true, true},
      {7, BDTA3_FAM_INT,
       [](FoldCol &c, dop_data &d) {
         c.set(0, (sdint4)123456);
         d.i.v = 123456;
       },
       true, true},
      {10, BDTA3_FAM_FLOAT,
       [](FoldCol &c, dop_data &d) {
         c.set(0, -0.0f);
         d.f.v = -0.0f;
       },
       true, true},
      {8, BDTA3_FAM_INT64,
       [](FoldCol &c, dop_data &d) {
         c.set(0, (sdint8)-77);
         d.i8.v = -77;
       },
       true, true},
      {11, BDTA3_FAM_DOUBLE,
       [](FoldCol &c, dop_data &d) {
         c.set(0, 0.1);
         d.d.v = 0.1;
       },
       true, true},
      {9, BDTA3_FAM_DEC,
       [](FoldCol &c, dop_data &d) {
         xdec x{};
         x.len = 4;
         x.value[0] = 0xC2;
         x.value[1] = 13;
         x.value[2] = 57;
         x.value[3] = 91;
         c.set(0, x);
         d.dec.v = x;
       },
       true, true},
      {16, BDTA3_FAM_DATETIME, dt, true, false},   // images differ: nanosecond bits
      {14, BDTA3_FAM_DATETIME, dt, false, false},  // batch DATE ignores the time
      {15, BDTA3_FAM_DATETIME, dt, true, false},
      {22, BDTA3_FAM_DATETIME, dt, true, true},
      {23, BDTA3_FAM_DATETIME, dt, true, true},
      {20, BDTA3_FAM_IVYM,
       [](FoldCol &c, dop_data &d) {
         interval_ym v{4, 5, 3};
         c.set(0, v);
         d.ym.v = v;
       },
       true, false},  // months first
      {21, BDTA3_FAM_IVDT,
       [](FoldCol &c, dop_data &d) {
         interval_dt v{1, 2, 3, 4, 5, 6};
         c.set(0, v);
         d.ds.v = v;
       },
       true, true},
      {28, BDTA3_FAM_ROWID,
       [](FoldCol &c, dop_data &d) {
         kxrd v{1, 0x20, 0x2020};
         c.set(0, v);
         d.rd.v = v;
       },
       true, false},  // untrimmed
  };
  for (const auto &r : rows) {
    FoldCol c(r.fam, 1);
    dop_data d{};
    r.put(c, d);
    // Set after put, since the number and time rows fill just the value and leave the state 0,
    // which is null.
    d.state = 1;
    sdint4 err = 0;
    udint4 one = hc_get_fold_fun(nullptr, r.code)(nullptr, &d, &err);
    udint4 one_fnv = hc_get_fold_fnv1_fun(nullptr, r.code)(nullptr, &d, &err);
    udint4 batch = c.run(bfd_get_fold_fun(nullptr, r.code, 0))[0];
    udint4 batch_fnv = c.run(bfd_get_fold_fun2(nullptr, r.code, 0))[0];
    EXPECT_EQ(one == batch, r.classic_same) << r.code << " " << one << " " << batch;
    EXPECT_EQ(one_fnv == batch_fnv, r.fnv_same) << r.code << " " << one_fnv << " " << batch_fnv;
  }
  // DOUBLE_MODE 1: the batch fold takes 6 bytes, the single fold all 8.
  global_dta_var.double_mode = 1;
  FoldCol c(BDTA3_FAM_DOUBLE, 1);
  c.set(0, 0.1);
  dop_data d{};
  d.d.state = 1, d.d.v = 0.1;
  sdint4 err = 0;
  EXPECT_NE(hc_get_fold_fun(nullptr, 11)(nullptr, &d, &err),
            c.run(bfd_get_fold_fun(nullptr, 11, 0))[0]);
}

// ---- LOB values ----
struct Counter {
  // Shared state of the hooks below. One content serves every head, as c_read ignores the value it
  // is given; the length a fold sees comes from the head built by lob_value.
  int opens = 0, blob = 0, clob = 0;
  udint4 asked = 0;
  sdint4 open_err = 0, read_rc = 0;
  string data;
};
// Points to a local of the LobValues test, so the hooks may run only while that test does.
Counter *g_c;
int g_handle;
void *c_open(void *, void *mo, const void *, void *, sdint4 *err) {
  g_c->opens++;
  EXPECT_NE(mo, nullptr);
  *err = g_c->open_err;
  return &g_handle;
}
sdint4 c_read(const dop_str *, udbyte *buf, udint4 len, udint8, udint4 want, udint4 *got) {
  g_c->asked = want;
  EXPECT_EQ(len, want);
  udint4 n = g_c->data.size() < want ? (udint4)g_c->data.size() : want;
  // The data is copied and *got is set before read_rc is returned, so a failing read leaves bytes
  // behind and the fold still has to answer 0.
  std::memcpy(buf, g_c->data.data(), n);
  *got = n;
  return g_c->read_rc;
}
sdint4 c_blob(void *, const dop_str *v, udbyte *b, udint4 l, udint8 o, udint4 w, udint4 *g,
              void *) {
  g_c->blob++;
  return c_read(v, b, l, o, w, g);
}
sdint4 c_clob(void *, const dop_str *v, udbyte *b, udint4 l, udint8 o, udint4 w, udint4 *g,
              void *) {
  g_c->clob++;
  return c_read(v, b, l, o, w, g);
}

// A LOB value holding a 47-byte head inside the value.
dop_data lob_value(udbyte kind, udint8 len) {
  dop_data d{};
  d.s.state = 1;
  d.s.len = 47;
  d.s.inl[0] = kind;
  // Kind 4 keeps the content length as 8 bytes at offset 39, which end at 39 + 8 = 47, the end of
  // the head; for other kinds it is 4 bytes at offset 9.
  if (kind == 4)
    kx_le_put_u64(d.s.inl + 39, len);
  else
    kx_le_put_u32(d.s.inl + 9, (udint4)len);
  return d;
}

TEST(BopSingle, LobValues) {
  testsupport::TestHost host;
  Counter cnt;
  g_c = &cnt;
  host.hook((dta_hook_slot)BFD_HOOK_LOB_OPEN, c_open);
  host.hook((dta_hook_slot)BFD_HOOK_BLOB_READ, c_blob);
  host.hook((dta_hook_slot)BFD_HOOK_CLOB_READ, c_clob);
  sdint4 err = 1;

  dop_data empty = lob_value(2, 0);
  EXPECT_EQ(hc_get_blob_cs_fold(host.env(), &empty, &err), 0u);
  EXPECT_EQ(cnt.opens + cnt.blob + cnt.clob, 0);

  cnt.data = string(100000, 'z');
  // The wanted length is the smaller of the head's length and 32,767, so 100,000 and the
  // 0xFFFFFFFF below both ask for 32,767, while a length of 4 asks for 4.
  dop_data big = lob_value(4, 100000);
  hc_get_clob_ncs_fold(host.env(), &big, &err);
  EXPECT_EQ(cnt.asked, 32767u);
  EXPECT_EQ(cnt.clob, 1);
  dop_data unknown = lob_value(2, 0xFFFFFFFF);
  hc_get_blob_cs_fold(host.env(), &unknown, &err);
  EXPECT_EQ(cnt.asked, 32767u);
  EXPECT_EQ(cnt.blob, 1);

  // Untrimmed, unlike the batch folds.
  cnt.data = "ab  ";
  dop_data four = lob_value(2, 4);
  EXPECT_EQ(hc_get_blob_cs_fold(host.env(), &four, &err),
            hc_get_varlen_fold_cs_low((const udbyte *)"ab  ", 4));
  EXPECT_EQ(cnt.asked, 4u);
  udint4 h = 0;
  for (udbyte b : string("AB  ")) h = (h ^ b) * BFD_FNV_PRIME;
  EXPECT_EQ(hc_get_clob_ncs_fold_fnv1a(host.env(), &four, &err), h);
  cnt.data = "a";
  dop_data one = lob_value(2, 1);
  EXPECT_EQ(hc_get_blob_cs_fold(host.env(), &one, &err), 97u);
  EXPECT_EQ(hc_get_blob_ncs_fold_fnv1a(host.env(), &one, &err), 65u);

  cnt.open_err = -6001;
  int reads = cnt.blob;
  EXPECT_EQ(hc_get_blob_cs_fold(host.env(), &one, &err), 0u);
  EXPECT_EQ(err, -6001);
  EXPECT_EQ(cnt.blob, reads);
  cnt.open_err = 0;
  cnt.read_rc = -77;
  EXPECT_EQ(hc_get_clob_cs_fold_fnv1a(host.env(), &one, &err), 0u);
  EXPECT_EQ(err, -77);
  cnt.read_rc = 0;
  // The errors so far came back through err alone; the batch LOB folds push theirs on the host.
  EXPECT_EQ(host.depth(), 0) << "nothing pushed";

  os_mem_fail_after(0);
  EXPECT_EQ(hc_get_blob_cs_fold(host.env(), &one, &err), 0u);
  os_mem_fail_after(-1);
  EXPECT_EQ(err, -503);

  // The head names 5 bytes and the content is "a", so a fold that missed the null state would give
  // 97.
  dop_data null_lob = lob_value(2, 5);
  null_lob.s.state = 0;
  EXPECT_EQ(hc_get_blob_cs_fold(host.env(), &null_lob, &err), 0u);
}

}  // namespace
