// Batch rows written as record images: plain rows against the tuple writer
// on the same values, read back through the record reader and the test
// host's locator; compressed columns against their codecs and the
// reference bytes of gen_batch_nrec_vectors.py; encryption, trailers, the
// limits and every bad input; the measured lengths against the images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bdta/bdta3_nrec.h"
#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "crypto/cyt_priv.h"
#include "dta/dta_cpr.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "op/dop_data.h"
#include "op/dop_fld.h"
#include "op/nstr.h"
#include "pub/cpr.h"
#include "rec/nrec_read.h"
#include "rec/nrec_write.h"
#include "tests/support/hex.h"
#include "tests/support/nrec_locator.h"
#include "tests/support/test_host.h"

namespace {

using bytes = std::vector<udbyte>;
using testsupport::from_hex;
using testsupport::hex;
using testsupport::TestHost;
using testsupport::TestMem;

// Writes the same rows with the batch writer and the tuple writer and compares the record images
// with each other, with reference bytes or with the values put in. Rows builds a record
// description and NULL tuples from a list of Col and a Kind. A test fills the tuples through the
// set calls, load() copies them into the batch, and write() returns one row's image, so a value
// set after load() does not reach the batch. The length tests run bdta3_calc_rec_len_arr over such
// a batch. Compressed and encrypted columns rely on the libraries that BatchNrec sets up.
struct Col {
  udint2 type;
  udint2 len = 0;
  udint2 prec = 0;
  bool app = false;
  bool cpr = false;
  bool enc = false;
};

// The flags are copied into the record description and choose the hidden fields of the trailer.
// The last two default to 0, so kinds without object-table fields leave them out.
struct Kind {
  const char *what;
  udbyte cluster, no_rowid, extra, pad, bigint;
  udbyte objtab = 0, no_oid = 0;
};
const Kind kKinds[] = {
    {"plain", 0, 0, 0, 0, 0},
    {"pad and bigint", 0, 0, 0, 1, 1},
    {"cluster", 1, 0, 0, 0, 0},
    {"cluster with extra id", 1, 0, 1, 0, 0},
    {"cluster without rowid", 1, 1, 0, 0, 0},
    {"cluster without rowid, extra id", 1, 1, 1, 0, 0},
};

// The first two and the row number fit the six bytes a record gives them. Their bytes differ, so a
// swapped field or a wrong byte order shows in the image: kTrx is stored as f6e5d4c3b2a1.
constexpr sdint8 kTrx = 0x0000A1B2C3D4E5F6, kExtra = 0x0000102030405060, kRowno = 0xBEEF;
constexpr sdint8 kBig = 0x0102030405060708;

void set_cipher(rec_fld_desc &f) {
  f.encrypted = 1;
  f.cipher.cipher_id = 0x202;
  f.cipher.hash_id = 0x900;
  f.cipher.digest_len = 32;
  std::memset(f.cipher.key, 0x33, 16);
  f.cipher.key_len = 16;
}

struct WriteOpts {
  sdint4 strict = 1;
  sdint4 cpr_last = 0;
  // Indexed first by variable column, counted from first_var_pos, and then by row. A null at
  // either level means the batch's own cell is used.
  void *const *const *stored = nullptr;
  sdint8 extra = kExtra;
};

// A description of the columns, their rows as tuples, and the same rows as
// one batch (the columns, then BIGINT, MVCC and ROWID for the trailer).
class Rows {
 public:
  Rows(TestHost &host, TestMem &mem, std::vector<Col> cols, udint4 n, const Kind &k = kKinds[0])
      : env_(host.env()), mo_(mem), cols_(std::move(cols)), n_(n) {
    flds_.resize(cols_.size());
    bool var = false;
    // This value stays when no column is variable, and then the variable part is empty.
    d.first_var_pos = static_cast<udint2>(cols_.size());
    for (size_t i = 0; i < cols_.size(); i++) {
      rec_fld_desc &f = flds_[i];
      f = {};
      f.type.type = cols_[i].type;
      f.type.len = cols_[i].len;
      f.type.prec = cols_[i].prec;
      f.rec_pos = static_cast<udint2>(i);
      f.cpr = cols_[i].cpr ? 1 : 0;
      f.dflt_len = NREC_NO_DEFAULT;
      if (cols_[i].enc) set_cipher(f);
      pos_.push_back(static_cast<udint2>(i));
      if (!cols_[i].app) d.n_main_flds++;
      // A compressed column can change its size and an app column is kept as an entry of its own,
      // so neither gets a fixed offset, even if it is an INTEGER.
      const bool fixed = nrec_fixed_width(&f.type) >= 0 && !f.cpr && !cols_[i].app;
      // The first variable column ends the fixed part for those after it as well. For INT,
      // VARCHAR, INT the first has offset 0, the other two have none, and fixed_part_ stays 4.
      if (!fixed && !var) {
        var = true;
        d.first_var_pos = static_cast<udint2>(i);
      }
      f.fixed_off = var ? NREC_NO_FIXED_OFF : static_cast<udint2>(fixed_part_);
      if (!var) fixed_part_ += fixed_size(f);
      // Depends on the type alone, so a compressed or app INTEGER is flagged 1 although it has no
      // fixed offset. cpr_form relies on the same flag to read raw values.
      fixed_flags_.push_back(nrec_fixed_width(&f.type) >= 0 ? 1 : 0);
    }
    d.n_flds = static_cast<udint2>(cols_.size());
    d.flds = flds_.data();
    d.pos_to_fld = pos_.data();
    d.cluster = k.cluster;
    d.no_rowid = k.no_rowid;
    d.has_extra_id = k.extra;
    d.has_rptr_pad = k.pad;
    d.has_bigint = k.bigint;
    d.objtab = k.objtab;
    d.no_oid_slot = k.no_oid;
    for (udint4 r = 0; r < n_; r++) {
      tuple4 *tp = tuple4_space_create(env_, mo_, &d);
      EXPECT_NE(tp, nullptr);
      // A column that a test does not set is therefore NULL in the tuple and, after load(), in the
      // batch.
      for (udint2 c = 0; c < d.n_flds; c++) tp->flds[c]->state = DOP_STATE_NULL;
      // The hidden slots are found from the end: the ROWID is last, the row version before it, and
      // the BIGINT or the row info third from the end. With an object id slot that one is fourth.
      auto *rv = reinterpret_cast<nrec_row_version *>(tp->flds[tp->n_slots - 2]);
      *rv = {};
      if (d.cluster) {
        // In a cluster record this member holds the extra id and clu_trx_id the transaction. The
        // rptr values are those the batch writer puts in by itself, so the two images can be
        // equal.
        rv->trx_id = kExtra;
        rv->clu_trx_id = kTrx;
        rv->rptr_1 = 0xFF;
        rv->rptr_4 = 0x7FFFFFFF;
        rv->rptr_2 = 0xFFFF;
      } else {
        rv->trx_id = kTrx + r;
      }
      tp->flds[tp->n_slots - 1]->rd.v.row = kRowno + r;
      if (d.has_bigint) {
        tp->flds[tp->n_slots - 3]->i8.state = DOP_STATE_VALUE;
        tp->flds[tp->n_slots - 3]->i8.v = kBig;
      }
      if (k.objtab) {
        // The object id, and a row info of kind 2 whose id carries no site tag.
        std::string oid(16, '\0'), head(47, '\x11');
        // Row 0 gets the bytes 0 to 15, which is why byte 15 of the id read back must be 15.
        for (int i = 0; i < 16; i++) oid[i] = static_cast<char>(i + r);
        head[0] = 2;
        head[7] = head[8] = 0;
        if (!k.no_oid) {
          EXPECT_EQ(nstr_assign_const_ex(env_, mo_, &tp->flds[tp->n_slots - 4]->s, 16, oid.data()),
                    0);
        }
        EXPECT_EQ(nstr_assign_const_ex(env_, mo_, &tp->flds[tp->n_slots - 3]->s, 47, head.data()),
                  0);
      }
      tps_.push_back(tp);
    }
  }
  // The body runs before the members are destroyed, so the tuples are still freed with a whole
  // description. The batch is null if load() was not called.
  ~Rows() {
    for (tuple4 *tp : tps_) tuple4_free(env_, mo_, tp, &d);
    if (batch) bdta3_free2(env_, mo_, batch);
  }
  // d points into flds_ and pos_, and the tuples have a single owner, so a copy would share
  // pointers and free them twice.
  Rows(const Rows &) = delete;
  Rows &operator=(const Rows &) = delete;

  dop_data *v(udint4 r, udint2 c) { return tps_[r]->flds[c]; }
  // The types narrower than INTEGER are set through the four-byte member, so 128 for a TINYINT or
  // 40000 for a SMALLINT gets as far as the writer, which has to refuse it.
  void set_int(udint4 r, udint2 c, sdint8 x) {
    if (cols_[c].type == NTYPE_BIGINT) {
      v(r, c)->i8.state = DOP_STATE_VALUE;
      v(r, c)->i8.v = x;
    } else {
      v(r, c)->i.state = DOP_STATE_VALUE;
      v(r, c)->i.v = static_cast<sdint4>(x);
    }
  }
  void set_double(udint4 r, udint2 c, double x) {
    if (cols_[c].type == NTYPE_REAL) {
      v(r, c)->f.state = DOP_STATE_VALUE;
      v(r, c)->f.v = static_cast<float>(x);
    } else {
      v(r, c)->d.state = DOP_STATE_VALUE;
      v(r, c)->d.v = x;
    }
  }
  // blanks are trailing blanks that are counted and not stored, so "hello" with 3 stands for eight
  // characters. The count is set after the assignment, which gets no blanks of its own.
  void set_str(udint4 r, udint2 c, const std::string &s, udint4 blanks = 0) {
    dop_str *x = &v(r, c)->s;
    ASSERT_EQ(nstr_assign_const_with_blank_no_clear(env_, mo_, x, s.data(),
                                                    static_cast<udint4>(s.size()), 0),
              0);
    x->n_blanks = blanks;
    x->state = DOP_STATE_VALUE;
  }
  void set_lob(udint4 r, udint2 c, const std::string &s) {
    ASSERT_EQ(nblob_assign_const(env_, mo_, &v(r, c)->s, s.data(), static_cast<udint4>(s.size())),
              0);
  }
  void set_dt(udint4 r, udint2 c, sdint2 y, udbyte mo, udbyte day, udbyte h = 0, udbyte mi = 0,
              udbyte s = 0) {
    kxtime t{};
    t.year = y;
    t.month = mo;
    t.day = day;
    t.hour = h;
    t.minute = mi;
    t.second = s;
    v(r, c)->dt.state = DOP_STATE_VALUE;
    v(r, c)->dt.v = t;
  }
  void set_dec(udint4 r, udint2 c, const std::string &text) {
    // The text is parsed without the column's scale, which leaves the rounding to the writers.
    ASSERT_EQ(xdec_from_char(&v(r, c)->dec.v, text.data(), static_cast<sdint4>(text.size())), 0);
    v(r, c)->dec.state = DOP_STATE_VALUE;
  }
  void set_rowid(udint4 r, udint2 c, udint2 ep, udint4 hp, sdint8 row) {
    v(r, c)->rd.state = DOP_STATE_VALUE;
    v(r, c)->rd.v = kxrd{ep, hp, row};
  }

  // The batch of the rows as they are now.
  void load() {
    std::vector<udint2> types;
    for (const Col &c : cols_) types.push_back(c.type);
    // The batch ends in object id, row info, BIGINT, MVCC and ROWID, the first two only for object
    // tables. The order matters because the writer gets no positions for these columns; load()
    // itself fills the last three by counting from the end.
    const udint2 n_obj = d.objtab ? (d.no_oid_slot ? 1 : 2) : 0;
    if (d.objtab && !d.no_oid_slot) types.push_back(NTYPE_VARBINARY);
    if (d.objtab) types.push_back(NTYPE_BLOB);
    types.push_back(NTYPE_BIGINT);
    types.push_back(NTYPE_MVCC);
    types.push_back(NTYPE_ROWID);
    batch =
        bdta3_create_with_col_data(env_, mo_, static_cast<udint2>(types.size()), types.data(), n_);
    ASSERT_NE(batch, nullptr);
    const udint2 nc = batch->n_cols;
    for (udint4 r = 0; r < n_; r++) {
      for (udint2 c = 0; c < d.n_flds; c++)
        ASSERT_EQ(bdta3_col_put_fld_data(env_, &batch->cols[c], v(r, c), mo_, r), 0);
      tuple4 *tp = tps_[r];
      // With two object columns the slots are n_slots - 4 and n_slots - 3, and with the row info
      // alone n_slots - 3.
      for (udint2 k = 0; k < n_obj; k++)
        ASSERT_EQ(bdta3_col_put_fld_data(env_, &batch->cols[d.n_flds + k],
                                         tp->flds[tp->n_slots - 2 - n_obj + k], mo_, r),
                  0);
      dop_data big{};
      big.i8.state = DOP_STATE_VALUE;
      big.i8.v = kBig;
      ASSERT_EQ(bdta3_col_put_fld_data(env_, &batch->cols[nc - 3], &big, mo_, r), 0);
      bdta3_mvcc mv{};
      // For a cluster record the batch holds 0x777, a value found nowhere else, so an image that
      // took it in place of the caller's kTrx would differ.
      const sdint8 trx = d.cluster ? 0x777 : kTrx + r;
      std::memcpy(mv.b, &trx, 8);
      bdta3_col_put_fld_data(env_, &batch->cols[nc - 2], reinterpret_cast<const dop_data *>(&mv),
                             mo_, r);
      dop_data rd{};
      rd.rd.state = DOP_STATE_VALUE;
      rd.rd.v = kxrd{3, 4, static_cast<sdint8>(kRowno + r)};
      ASSERT_EQ(bdta3_col_put_fld_data(env_, &batch->cols[nc - 1], &rd, mo_, r), 0);
    }
    batch->n_rows = n_;
  }

  using Opts = WriteOpts;
  // The batch writer's image of row r, or empty with *code set.
  bytes write(udint4 r, sdint4 *code = nullptr, Opts o = {}) {
    // Filled with EE, so that a byte the writer counts in the length but does not set shows up in
    // the comparison.
    bytes out(NREC_MAX_LEN + BDTA3_NREC_BUF_EXTRA, 0xEE);
    // Starts as 1, so a success has to store 0 itself.
    sdint4 c = 1;
    udbyte *p =
        bdta3_convert_to_nrec(env_, mo_, batch, r, 0, &d, out.data(), fixed_flags_.data(),
                              kRowno + r, &c, kTrx, o.extra, o.strict, o.cpr_last, o.stored);
    if (code) *code = c;
    if (!p) return {};
    EXPECT_EQ(c, 0);
    // The length is taken from the record's own header, so a wrong one cuts or extends the image
    // and the comparison fails.
    out.resize(nrec_get_len(out.data()));
    return out;
  }
  // The tuple writer's image of the same row.
  bytes tuple_write(tuple4 *tp) {
    sdint4 c = 0;
    bytes out(tuple4_get_size_for_nrec(tp, &d, &c) + 64, 0);
    if (!tuple4_convert_to_nrec(env_, mo_, tp, &d, out.data(), &c)) return {};
    out.resize(nrec_get_len(out.data()));
    return out;
  }
  bytes tuple_row(udint4 r) { return tuple_write(tps_[r]); }

  // Header, fixed part and trailer: what bdta3_calc_rec_len_arr adds to.
  udint4 fixed_len() const {
    return tuple4_get_header_size_for_nrec(d.n_main_flds) + fixed_part_ + nrec_trailer_size(&d);
  }
  // Where the variable part begins. For a single INTEGER this is 3 + 4 = 7, and the trailer is not
  // in it, unlike in fixed_len().
  udint4 start_off() const { return tuple4_get_header_size_for_nrec(d.n_main_flds) + fixed_part_; }

  rec_desc d{};
  bdta3 *batch = nullptr;
  std::vector<rec_fld_desc> &flds() { return flds_; }
  std::vector<udint4> fixed_flags_;

 private:
  static udint4 fixed_size(const rec_fld_desc &f) {
    const sdint4 w = nrec_fixed_width(&f.type);
    if (!f.encrypted) return static_cast<udint4>(w);
    // An encrypted fixed column takes the size of its cipher text, which moves the offsets of the
    // columns after it.
    return cyt_get_cipher_hash_col_size(f.cipher.cipher_id, f.cipher.hash_id,
                                        static_cast<udint4>(w), static_cast<char>(f.cipher.mode));
  }
  rt_env *env_;
  rt_memobj *mo_;
  std::vector<Col> cols_;
  udint4 n_;
  std::vector<tuple4 *> tps_;
  std::vector<rec_fld_desc> flds_;
  std::vector<udint2> pos_;
  udint4 fixed_part_ = 0;
};

class BatchNrec : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_env_err_stk_create(host.env());
    ASSERT_EQ(cyt_sys_init(&ctx_), 0);
    // Unlike cyt_sys_init, which gives 0 for success, this one gives 1. If either assertion fails
    // the test body is skipped and TearDown still runs.
    ASSERT_EQ(cpr_zlib_load(), 1);
  }
  void TearDown() override {
    cyt_sys_destroy(&ctx_);
    rt_env_err_stk_free(host.env());
  }
  rt_env *env() { return host.env(); }
  TestHost host;
  TestMem mem;
  int ctx_ = 0;
};

// The mixed row of every family: fixed columns first, then variable ones,
// then app columns (the last one holding a value, so that the tuple writer
// keeps them all).
std::vector<Col> mixed_cols() {
  // fill_mixed and the checks on the tuples read back use these positions by number, so a column
  // added in the middle shifts them. Positions 0 to 13 are fixed, 14 to 18 variable and 19 to 21
  // app columns.
  return {{NTYPE_INT},
          {NTYPE_BIGINT},
          {NTYPE_CHAR, 6},
          {NTYPE_BIT},
          {NTYPE_TINYINT},
          {NTYPE_SMALLINT},
          {NTYPE_REAL},
          {NTYPE_DOUBLE},
          {NTYPE_DATE},
          {NTYPE_TIME},
          {NTYPE_DATETIME},
          {NTYPE_BINARY, 4},
          {NTYPE_ROWID},
          {NTYPE_INTERVAL_YM, 0, IV_WORD(NTYPE_IV_YEAR_TO_MONTH, 2, 0)},
          {NTYPE_VARCHAR, 20},
          {NTYPE_VARBINARY, 20},
          {NTYPE_DEC, 10, 2},
          {NTYPE_BLOB},
          {NTYPE_VARCHAR, 300},
          {NTYPE_VARCHAR, 10, 0, true},
          {NTYPE_INT, 0, 0, true},
          {NTYPE_CHAR, 3, 0, true}};
}

void fill_mixed(Rows &rows, udint4 r, bool nulls) {
  rows.set_int(r, 0, 42 + r);
  rows.set_int(r, 1, -5000000000LL);
  rows.set_str(r, 2, "ab");
  rows.set_int(r, 3, 7);
  rows.set_int(r, 4, -3);
  rows.set_int(r, 5, 300);
  rows.set_double(r, 6, 1.5);
  rows.set_double(r, 7, -2.25);
  rows.set_dt(r, 8, 2024, 2, 29);
  rows.set_dt(r, 9, 0, 0, 0, 23, 59, 58);
  rows.set_dt(r, 10, 1999, 12, 31, 12, 0, 1);
  rows.set_str(r, 11, "\x01\x02");
  rows.set_rowid(r, 12, 1, 2, 3);
  rows.v(r, 13)->ym.state = DOP_STATE_VALUE;
  rows.v(r, 13)->ym.v = interval_ym{};
  rows.v(r, 13)->ym.v.year = 3;
  rows.v(r, 13)->ym.v.month = 4;
  rows.v(r, 13)->ym.v.type = IV_WORD(NTYPE_IV_YEAR_TO_MONTH, 2, 0);
  rows.set_str(r, 14, "hello", 3);
  rows.set_str(r, 15, std::string("\0\xff", 2));
  rows.set_dec(r, 16, "-12.5");
  rows.set_lob(r, 17, "lob bytes");
  rows.set_str(r, 18, std::string(200, 'x'));
  rows.set_str(r, 19, "app");
  rows.set_int(r, 20, 9);
  rows.set_str(r, 21, "z");
  if (nulls) {
    // NULLs fall in the fixed part, the variable part and the app entries. Position 21 is left
    // alone, because the tuple writer drops app columns that are NULL at the end and the images
    // would then differ.
    for (udint2 c : {1, 2, 7, 11, 14, 16, 17, 19}) rows.v(r, c)->state = DOP_STATE_NULL;
  }
}

// Plain rows of every family, NULLs among them, in every record kind: the
// same bytes as the tuple writer, and read back through the record reader
// they are the values written.
TEST_F(BatchNrec, PlainRowsAreTheTupleWritersImages) {
  // Has to be in place before a record is read back, since the reader finds the fields through it.
  testsupport::nrec_locator_install(host);
  for (const Kind &k : kKinds) {
    SCOPED_TRACE(k.what);
    Rows rows(host, mem, mixed_cols(), 2, k);
    fill_mixed(rows, 0, false);
    fill_mixed(rows, 1, true);
    rows.load();
    for (udint4 r = 0; r < 2; r++) {
      SCOPED_TRACE(r);
      const bytes img = rows.write(r);
      ASSERT_FALSE(img.empty()) << host.top_code();
      EXPECT_EQ(hex(img), hex(rows.tuple_row(r)));
      sdint4 code = 1;
      tuple4 *back =
          tuple4_from_nrec_with_rowid(env(), mem, img.data(), &rows.d, kRowno + r, &code);
      ASSERT_NE(back, nullptr) << code;
      EXPECT_EQ(back->flds[0]->i.v, 42 + static_cast<sdint4>(r));
      EXPECT_EQ(back->flds[1]->state, r ? DOP_STATE_NULL : DOP_STATE_VALUE);
      EXPECT_EQ(
          std::string(reinterpret_cast<char *>(back->flds[18]->s.data), back->flds[18]->s.len),
          std::string(200, 'x'));
      EXPECT_EQ(back->flds[20]->i.v, 9);
      // Writing the tuple read back must give the same bytes again, which covers the columns that
      // are not compared one by one above.
      EXPECT_EQ(hex(rows.tuple_write(back)), hex(img));
      tuple4_free(env(), mem, back, &rows.d);
    }
  }
}

// The object-table fields (the object id unless the description has no
// slot for it, then the row info's LOB field) come from the batch columns
// after the record's, as the tuple writer takes them from its slots; the
// day-to-second interval, zoned times, TEXT and a rounded decimal with them.
TEST_F(BatchNrec, ObjectTableFieldsAndTheOtherFamilies) {
  testsupport::nrec_locator_install(host);
  const Kind kObj[] = {{"object table", 1, 0, 0, 0, 0, 1, 0},
                       {"object table without id slot", 1, 0, 1, 0, 0, 1, 1},
                       {"non-object cluster", 1, 1, 0, 0, 0, 0, 0}};
  for (const Kind &k : kObj) {
    SCOPED_TRACE(k.what);
    Rows rows(host, mem,
              {{NTYPE_INTERVAL_DT, 0, IV_WORD(NTYPE_IV_DAY_TO_SECOND, 2, 6)},
               {NTYPE_TIME_TZ},
               {NTYPE_DATETIME_TZ},
               {NTYPE_DATETIME2},
               {NTYPE_TEXT},
               {NTYPE_VARCHAR, 10},
               {NTYPE_DEC, 5, 1}},
              1, k);
    dop_data *iv = rows.v(0, 0);
    iv->ds.state = DOP_STATE_VALUE;
    // The type word in the value has to match the column's. With six fraction digits 600000 is six
    // tenths of a second.
    iv->ds.v = interval_dt{12, 3, 4, 5, 600000, IV_WORD(NTYPE_IV_DAY_TO_SECOND, 2, 6)};
    rows.set_dt(0, 1, 0, 0, 0, 10, 11, 12);
    // Zones are in minutes: -300 is five hours behind and 480 eight hours ahead.
    rows.v(0, 1)->dt.v.tz = -300;
    rows.set_dt(0, 2, 2030, 1, 2, 3, 4, 5);
    rows.v(0, 2)->dt.v.tz = 480;
    rows.set_dt(0, 3, 1999, 9, 9, 9, 9, 9);
    rows.set_lob(0, 4, "text of a TEXT column");
    rows.set_str(0, 5, "end");
    rows.set_dec(0, 6, "12.345");  // rounded to its column's scale
    rows.load();
    const bytes img = rows.write(0);
    ASSERT_FALSE(img.empty()) << host.top_code();
    EXPECT_EQ(hex(img), hex(rows.tuple_row(0)));
    sdint4 code = 1;
    tuple4 *back = tuple4_from_nrec_with_rowid(env(), mem, img.data(), &rows.d, kRowno, &code);
    ASSERT_NE(back, nullptr) << code;
    EXPECT_EQ(back->flds[0]->ds.v.fraction, 600000);
    // A LOB field carries a 47-byte head before its data, and the text has 21 bytes.
    EXPECT_EQ(back->flds[4]->s.len, 47u + 21);
    if (k.objtab && !k.no_oid) {
      EXPECT_EQ(back->flds[back->n_slots - 4]->s.data[15], 15);
    }
    EXPECT_EQ(hex(rows.tuple_write(back)), hex(img));
    tuple4_free(env(), mem, back, &rows.d);
  }
}

// Trailing NULL app columns are never left out: one 0xE0 each.
TEST_F(BatchNrec, TrailingNullAppColumnsStay) {
  Rows rows(host, mem, {{NTYPE_INT}, {NTYPE_INT, 0, 0, true}, {NTYPE_VARCHAR, 5, 0, true}}, 1);
  rows.set_int(0, 0, 1);
  rows.load();
  const bytes img = rows.write(0);
  // length, bitmap, INTEGER 1, two NULL app entries, row number, trx.
  EXPECT_EQ(hex(img),
            "0015"
            "00"
            "01000000"
            "e0e0"
            "efbe00000000"
            "f6e5d4c3b2a1");
  // The tuple writer leaves the two NULL entries out. Here 2 + 1 + 4 + 2 + 12 gives 21 bytes, 0x15
  // in the header, and the tuple's image has 19.
  EXPECT_EQ(rows.tuple_row(0).size(), img.size() - 2);
}

// The hidden trailer: non-cluster records take BIGINT, trx and row number
// from the last batch columns; cluster ones take the caller's, and the
// extra id is written whenever the description has one, 0 included.
TEST_F(BatchNrec, TrailerFromBatchOrCaller) {
  for (const Kind &k : kKinds) {
    SCOPED_TRACE(k.what);
    Rows rows(host, mem, {{NTYPE_INT}}, 1, k);
    rows.set_int(0, 0, 5);
    rows.load();
    // 0 is tried too, since a writer that took it as no extra id would make the image shorter than
    // the description says.
    for (sdint8 extra : {kExtra, sdint8{0}}) {
      Rows::Opts o;
      o.extra = extra;
      const bytes img = rows.write(0, nullptr, o);
      ASSERT_FALSE(img.empty());
      EXPECT_EQ(img.size(), 3 + 4 + nrec_trailer_size(&rows.d));
      nrec_hidden h{};
      ASSERT_EQ(nrec_trailer_read(&rows.d, img.data(), static_cast<udint4>(img.size()), &h), 0);
      if (!k.cluster) {
        EXPECT_EQ(h.rv.trx_id, kTrx);
        EXPECT_EQ(h.rowno, kRowno);
        if (k.bigint) {
          EXPECT_EQ(h.bigint, kBig);
        }
      } else {
        // The batch column holds 0x777 for a cluster record, so this passes only if the caller's
        // number was written.
        EXPECT_EQ(h.rv.clu_trx_id, kTrx);
        EXPECT_EQ(h.rv.rptr_4, 0x7FFFFFFFu);
        EXPECT_EQ(h.rv.rptr_1, 0xFF);
        EXPECT_EQ(h.rv.rptr_2, 0xFFFF);
        if (!k.no_rowid) {
          EXPECT_EQ(h.rowno, kRowno);
        }
        if (k.extra) {
          EXPECT_EQ(h.rv.trx_id, extra);
        }
      }
    }
  }
}

// A small reader of compressed columns, from the codes alone: the record
// form each column had before it was packed.
bytes cpr_form(const rec_fld_desc &f, const udbyte *&p, udint4 code, bool fixed_flag) {
  // Reads a length prefix and the bytes after it, and moves p past both. A first byte with its
  // high bit set holds the length in the other seven, so 82 is 2; otherwise two bytes hold it,
  // high byte first, so 05 DC is 1,500.
  auto prefixed = [&]() {
    udint4 n;
    if (p[0] & 0x80) {
      n = p[0] & 0x7Fu;
      p += 1;
    } else {
      n = static_cast<udint4>(p[0]) << 8 | p[1];
      p += 2;
    }
    bytes b(p, p + n);
    p += n;
    return b;
  };
  const udint2 t = f.type.type;
  if (t == NTYPE_INT || t == NTYPE_BIGINT) {
    const udint4 w = t == NTYPE_INT ? 4 : 8;
    // The code gives the bytes kept. For an INTEGER 1 and 2 are the count itself; for a BIGINT 1
    // means 2 bytes and 2 means 4. The rest stay 0, so 2c01 reads as 300 and a negative number has
    // to be stored at full width.
    const udint4 n = code == 0 ? w : t == NTYPE_INT ? code : (code == 1 ? 2 : 4);
    bytes b(w, 0);
    std::memcpy(b.data(), p, n);
    p += n;
    return b;
  }
  if (t == NTYPE_DOUBLE) {
    bytes b(8);
    if (code == 0) {
      std::memcpy(b.data(), p, 8);
      p += 8;
      return b;
    }
    double x;
    // Code 1 is a one-byte form and code 2 a three-byte one, and p must move on by the same count.
    dta_decompress_float(p, &x, code == 1 ? 1 : 3);
    p += code == 1 ? 1 : 3;
    std::memcpy(b.data(), &x, 8);
    return b;
  }
  if (t == NTYPE_DATE) {
    bytes b(3);
    if (code == 0) {
      std::memcpy(b.data(), p, 3);
      p += 3;
    } else {
      dta_decompress_date(p, b.data());
      p += 2;
    }
    return b;
  }
  // A decimal has a prefix and its stored form under compression too, so the code plays no part.
  if (t == NTYPE_DEC) return prefixed();
  if (ntype_is_binary(t)) {
    // An unpacked BINARY lies at its declared length with no prefix. An unpacked VARBINARY and the
    // packed form of both types have one.
    if (code == 0 && t == NTYPE_BINARY) {
      bytes b(p, p + f.type.len);
      p += f.type.len;
      return b;
    }
    bytes b = prefixed();
    if (code == 0) return b;
    bytes out(8000);
    udint2 n = 0;
    EXPECT_EQ(
        dta_decompress_binary(b.data(), static_cast<udint2>(b.size()), out.data(), 8000, &n, 1), 0);
    out.resize(n);
    return out;
  }
  const sdint4 w = nrec_fixed_width(&f.type);
  // Other types of fixed width, such as SMALLINT and DATETIME, are stored raw at that width under
  // compression as well. CHAR goes on to the next step because it can be packed.
  if (t != NTYPE_CHAR && fixed_flag) {
    bytes b(p, p + w);
    p += w;
    return b;
  }
  if (code == 0 && t == NTYPE_CHAR) {
    bytes b(p, p + f.type.len);
    p += f.type.len;
    return b;
  }
  bytes b = prefixed();
  if (code == 0) return b;
  bytes out(4 * b.size() + 8);
  // Goes in as the room in the buffer and comes back as the unpacked length.
  sdint4 n = static_cast<sdint4>(out.size());
  EXPECT_EQ(dta_decompress(b.data(), static_cast<udint2>(b.size()), out.data(), &n, 1), 0);
  out.resize(static_cast<size_t>(n));
  return out;
}

// The record form the plain writer gives the tuple's value (no prefix).
bytes plain_form(rt_env *env, const dop_data *v, const ntype *t) {
  bytes b(NREC_MAX_LEN + 64);
  udint2 n = 0;
  // The inner form has no length prefix, and cpr_form strips it, so the two can be compared
  // directly.
  EXPECT_EQ(dop_to_rec_fld_inner(env, b.data(), v, t, &n, 0), 0);
  b.resize(n);
  return b;
}

// Compressed columns: the Part's integer widths and codes, and over random
// rows every compressed column decodes back to its plain record form.
TEST_F(BatchNrec, CompressedColumnsDecodeToTheirPlainForms) {
  struct IntCase {
    udint2 type;
    sdint8 v;
    const char *bytes;
    udint4 code;
  };
  // An INTEGER keeps 1 or 2 bytes if the rest are zero: 300 is 0x012C, so code 2, and 70000 is
  // 0x11170 and needs all 4. A BIGINT has no one-byte form, so 100 takes 2 bytes, and 2^32 is the
  // first value too large for its four-byte form.
  const IntCase kInts[] = {
      {NTYPE_INT, 300, "2c01", 2},
      {NTYPE_INT, 7, "07", 1},
      {NTYPE_INT, 0, "00", 1},
      {NTYPE_INT, -1, "ffffffff", 0},
      {NTYPE_INT, 70000, "70110100", 0},
      {NTYPE_BIGINT, 100, "6400", 1},
      {NTYPE_BIGINT, 70000, "70110100", 2},
      {NTYPE_BIGINT, -1, "ffffffffffffffff", 0},
      {NTYPE_BIGINT, 1LL << 32, "0000000001000000", 0},
  };
  for (const IntCase &c : kInts) {
    SCOPED_TRACE(c.v);
    Col col{c.type};
    col.cpr = true;
    Rows rows(host, mem, {col, {NTYPE_INT, 0, 0, false, true}}, 1);
    rows.set_int(0, 0, c.v);
    rows.load();
    const bytes img = rows.write(0);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(nrec_get_code(img.data(), 0), c.code);
    // The second column is NULL: code 3 and no bytes.
    EXPECT_EQ(nrec_get_code(img.data(), 1), NREC_CODE_NULL);
    // Cuts off the 3 header bytes and the 12 of the trailer, six each for row number and
    // transaction, leaving the column bytes.
    EXPECT_EQ(hex(bytes(img.begin() + 3, img.end() - 12)), c.bytes);
  }

  std::vector<Col> cols = {{NTYPE_INT},           {NTYPE_BIGINT},          {NTYPE_DOUBLE},
                           {NTYPE_DATE},          {NTYPE_SMALLINT},        {NTYPE_CHAR, 30},
                           {NTYPE_VARCHAR, 1200}, {NTYPE_VARBINARY, 3000}, {NTYPE_BINARY, 40},
                           {NTYPE_DEC, 20, 4},    {NTYPE_DATETIME}};
  for (Col &c : cols) c.cpr = true;
  const udint4 n = 200;
  Rows rows(host, mem, cols, n);
  // The seed is fixed, and % is used in place of the library's distributions, whose results differ
  // between libraries. One more draw shifts those after it, which can change the forms met and
  // fail the list at the end of this test.
  std::mt19937 rng(59);
  auto pick = [&](int m) { return static_cast<int>(rng() % static_cast<unsigned>(m)); };
  const std::string words[] = {"ALMOND ", "supplier ", "12.50 ", "X", "  ", "#000", "\xe9"};
  for (udint4 r = 0; r < n; r++) {
    const sdint8 ints[] = {0, 7, 255, 256, 300, 65535, 65536, -1, 1LL << 40, -(1LL << 33)};
    // Draws from the first eight values, as the last two do not fit an INTEGER.
    rows.set_int(r, 0, static_cast<sdint4>(ints[pick(8)]));
    rows.set_int(r, 1, ints[pick(10)]);
    const double dbls[] = {5.0, 1.25, 0.07, 1.28, 167772.15, -1.0, 0.5e-3, 127, 128.5, 1e300};
    rows.set_double(r, 2, dbls[pick(10)]);
    rows.set_dt(r, 3, static_cast<sdint2>(1960 + pick(150)), static_cast<udbyte>(1 + pick(12)),
                static_cast<udbyte>(1 + pick(28)));
    rows.set_int(r, 4, pick(60000) - 30000);
    std::string s;
    const int nw = pick(6);
    for (int i = 0; i < nw; i++) s += words[pick(7)];
    rows.set_str(r, 5, s.substr(0, 30));
    std::string l;
    const int nl = pick(2) ? 5 : 200;
    for (int i = 0; i < nl; i++) l += words[pick(6)];
    rows.set_str(r, 6, l.substr(0, 1200), static_cast<udint4>(pick(4)));
    // Either well under or well over what fits beside a one-byte prefix. About two bytes in three
    // are zero, so the long ones are worth packing and the VARBINARY is met with code 1.
    std::string b(static_cast<size_t>(pick(2) ? 2500 : 30), '\0');
    for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<char>(pick(3) ? 0 : pick(256));
    rows.set_str(r, 7, b);
    rows.set_str(r, 8, b.substr(0, 40));
    rows.set_dec(r, 9, std::to_string(pick(100000)) + "." + std::to_string(pick(100)));
    rows.set_dt(r, 10, 2001, 1, 2, 3, 4, 5);
    for (udint2 c = 0; c < cols.size(); c++)
      if (pick(8) == 0) rows.v(r, c)->state = DOP_STATE_NULL;
  }
  rows.load();
  std::set<std::pair<udint2, udint4>> seen;
  for (udint4 r = 0; r < n; r++) {
    SCOPED_TRACE(r);
    const bytes img = rows.write(r);
    ASSERT_FALSE(img.empty()) << host.top_code();
    // These columns are all compressed, so there is no fixed part, and the first one follows the
    // header. cpr_form moves p on by what it reads, so one column read wrongly upsets those after
    // it.
    const udbyte *p = img.data() + tuple4_get_header_size_for_nrec(rows.d.n_main_flds);
    for (udint2 c = 0; c < cols.size(); c++) {
      SCOPED_TRACE(c);
      const udint4 code = nrec_get_code(img.data(), c);
      const dop_data *v = rows.v(r, c);
      if (DOP_IS_NULL(v->state)) {
        EXPECT_EQ(code, NREC_CODE_NULL);
        // A NULL has no bytes in the image, so p stays where it is.
        continue;
      }
      seen.insert({c, code});
      EXPECT_EQ(hex(cpr_form(rows.d.flds[c], p, code, rows.fixed_flags_[c] != 0)),
                hex(plain_form(env(), v, &rows.d.flds[c].type)));
    }
    // After the last column only the trailer may be left, so the writer added no bytes that the
    // codes do not explain.
    EXPECT_EQ(static_cast<size_t>(p - img.data()) + nrec_trailer_size(&rows.d), img.size());
  }
  // Every form was met: packed and unpacked strings, binaries, doubles, dates.
  for (auto pc : std::vector<std::pair<udint2, udint4>>{{0, 0},
                                                        {0, 1},
                                                        {0, 2},
                                                        {1, 0},
                                                        {1, 1},
                                                        {1, 2},
                                                        {2, 1},
                                                        {2, 2},
                                                        {2, 0},
                                                        {3, 1},
                                                        {3, 0},
                                                        {5, 1},
                                                        {6, 1},
                                                        {7, 1}})
    EXPECT_TRUE(seen.count(pc)) << pc.first << " " << pc.second;
}

struct RefVector {
  const char *what, *cols, *image;
};
const RefVector kRefs[] = {
#include "batch_nrec_vectors.inc"
};

// Compressed and plain columns against the images the generator builds.
TEST_F(BatchNrec, ImagesMatchTheReference) {
  for (const RefVector &ref : kRefs) {
    SCOPED_TRACE(ref.what);
    std::vector<Col> cols;
    std::vector<std::string> vals;
    std::istringstream in(ref.cols);
    std::string field;
    // Fields are split at white space, which is why strings are given in hex: a blank inside a
    // value would end the field.
    while (in >> field) {
      const size_t colon = field.find(':');
      // A field such as c2.20:s6162+3 reads as compressed, type 2, length 20, the bytes "ab" and 3
      // blanks counted. A first letter other than c means a plain column, and the length may be
      // left out.
      const std::string head = field.substr(1, colon - 1);
      const size_t dot = head.find('.');
      Col c{static_cast<udint2>(std::stoi(head.substr(0, dot)))};
      if (dot != std::string::npos) c.len = static_cast<udint2>(std::stoi(head.substr(dot + 1)));
      c.cpr = field[0] == 'c';
      cols.push_back(c);
      vals.push_back(field.substr(colon + 1));
    }
    Rows rows(host, mem, cols, 1);
    for (udint2 i = 0; i < cols.size(); i++) {
      const std::string &v = vals[i];
      // The first letter of a value picks its setter. One that starts with none of i, f, d and s
      // sets nothing, and the column is NULL.
      if (v[0] == 'i') rows.set_int(0, i, std::stoll(v.substr(1)));
      if (v[0] == 'f') rows.set_double(0, i, std::stod(v.substr(1)));
      if (v[0] == 'd')
        rows.set_dt(0, i, static_cast<sdint2>(std::stoi(v.substr(1, 4))),
                    static_cast<udbyte>(std::stoi(v.substr(6, 2))),
                    static_cast<udbyte>(std::stoi(v.substr(9, 2))));
      if (v[0] == 's') {
        const size_t plus = v.find('+');
        const bytes b =
            from_hex(v.substr(1, plus == std::string::npos ? std::string::npos : plus - 1));
        rows.set_str(
            0, i, std::string(b.begin(), b.end()),
            plus == std::string::npos ? 0 : static_cast<udint4>(std::stoi(v.substr(plus + 1))));
      }
    }
    rows.load();
    EXPECT_EQ(hex(rows.write(0)), ref.image);
  }
}

// A compressed TIMESTAMP of the local-time-zone kind carries the same
// shifted value as the plain path stores; and compress-last packs the last
// column as if it were cpr.
TEST_F(BatchNrec, CompressedLocalZoneTimestampAndCompressLast) {
  // The library's zone 8 hours from the session's.
  global_dta_var.time_zone = 480;
  calc_sess_rec sess{0};
  env()->sess = &sess;
  Col ts{NTYPE_DATETIME, 0, NTYPE_PREC_LOCAL_TZ};
  Col cts = ts;
  // Compression alone takes the second column out of the fixed part. The plain value thus fills
  // the 8 bytes after the 3 of the header, and the compressed one begins the variable part.
  cts.cpr = true;
  Rows rows(host, mem, {ts, cts, {NTYPE_VARCHAR, 100}}, 1);
  rows.set_dt(0, 0, 2020, 5, 6, 7, 8, 9);
  rows.set_dt(0, 1, 2020, 5, 6, 7, 8, 9);
  rows.set_str(0, 2, "ALMOND ALMOND ALMOND");
  rows.load();
  Rows::Opts o;
  // The VARCHAR is not marked as compressed, so the code 1 checked below comes from this option.
  o.cpr_last = 1;
  const bytes img = rows.write(0, nullptr, o);
  ASSERT_FALSE(img.empty());
  const udbyte *p = img.data() + 3;
  bytes plain(p, p + 8);
  p += 8;
  // Fixed-flagged under cpr: written raw at its width, shifted as well.
  const bytes packed = cpr_form(rows.d.flds[1], p, nrec_get_code(img.data(), 1), true);
  EXPECT_EQ(hex(packed), hex(plain));
  EXPECT_EQ(hex(plain), hex(plain_form(env(), rows.v(0, 0), &rows.d.flds[0].type)));
  bytes unshifted(8);
  kxdt_encode_fast(rows.v(0, 0)->dt.v, unshifted.data());
  // Without this check the test would also pass if both columns were stored without the shift.
  EXPECT_NE(hex(unshifted), hex(plain));
  // sess is a local, so the environment must not keep its address after the test.
  env()->sess = nullptr;
  EXPECT_EQ(nrec_get_code(img.data(), 2), 1u);
  EXPECT_EQ(hex(cpr_form(rows.d.flds[2], p, 1, false)),
            hex(bytes{'A', 'L', 'M', 'O', 'N', 'D', ' ', 'A', 'L', 'M',
                      'O', 'N', 'D', ' ', 'A', 'L', 'M', 'O', 'N', 'D'}));
}

// Encrypted columns, fixed and variable, main and app: read back through
// the reader (slot 13 decrypts); a failing cipher gives -6148.
TEST_F(BatchNrec, EncryptedColumns) {
  testsupport::nrec_locator_install(host);
  std::vector<Col> cols = {{NTYPE_INT}, {NTYPE_VARCHAR, 2000}, {NTYPE_VARCHAR, 40, 0, true}};
  for (Col &c : cols) c.enc = true;
  Rows rows(host, mem, cols, 2);
  rows.set_int(0, 0, 42);
  rows.set_str(0, 1, "secret");
  rows.set_str(0, 2, "app secret");
  rows.set_str(1, 1, std::string(1800, 's'));  // past the writer's own buffer
  rows.load();
  for (udint4 r = 0; r < 2; r++) {
    const bytes img = rows.write(r);
    ASSERT_FALSE(img.empty()) << host.top_code();
    sdint4 code = 1;
    tuple4 *back = tuple4_from_nrec_with_rowid(env(), mem, img.data(), &rows.d, kRowno, &code);
    ASSERT_NE(back, nullptr) << code;
    if (r == 0) {
      EXPECT_EQ(back->flds[0]->i.v, 42);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(back->flds[1]->s.data), back->flds[1]->s.len),
                "secret");
      EXPECT_EQ(std::string(reinterpret_cast<char *>(back->flds[2]->s.data), back->flds[2]->s.len),
                "app secret");
    } else {
      EXPECT_EQ(back->flds[0]->state, DOP_STATE_NULL);
      EXPECT_EQ(back->flds[1]->s.len, 1800u);
      EXPECT_EQ(back->flds[2]->state, DOP_STATE_NULL);
    }
    tuple4_free(env(), mem, back, &rows.d);
  }
  // The long value's buffer comes from the memory object: none, -503.
  mem.fail_from(1);
  sdint4 code = 0;
  EXPECT_TRUE(rows.write(1, &code).empty());
  EXPECT_EQ(code, BDTA3_EC_OUT_OF_MEMORY);
  mem.fail_from(0);
  // flds() returns the vector that d.flds points to, so the change reaches the writer without a
  // new Rows.
  rows.flds()[1].cipher.cipher_id = 0x7777;
  EXPECT_TRUE(rows.write(0, &code).empty());
  EXPECT_EQ(code, EC_FAIL_TO_ENCRYPT);
  EXPECT_EQ(host.top_code(), EC_FAIL_TO_ENCRYPT);
  EXPECT_EQ(host.top_loc(), "bdta3_convert_to_nrec");
}

// Stored-form cells replace the batch's and are written with code 1.
TEST_F(BatchNrec, StoredFormsReplaceCells) {
  Rows rows(host, mem, {{NTYPE_INT}, {NTYPE_VARCHAR, 10}, {NTYPE_VARCHAR, 10}}, 2);
  rows.set_int(0, 0, 1);
  rows.set_str(0, 1, "aa");
  rows.set_str(0, 2, "bb");
  rows.set_int(1, 0, 2);
  rows.set_str(1, 1, "cc");
  rows.load();
  colstr form{2, 0, const_cast<udbyte *>(reinterpret_cast<const udbyte *>("zz"))};
  // Inner index 1 is row 1. In stored, index 0 is column 1, the first variable one, and index 1 is
  // column 2, which has no stored forms. Row 0 is therefore written from the batch, "aa" as
  // 826161, and row 1 takes "zz" in place of "cc".
  void *arr1[2] = {nullptr, &form};
  void *const *stored[2] = {arr1, nullptr};
  Rows::Opts o;
  o.stored = stored;
  bytes img = rows.write(0, nullptr, o);
  EXPECT_EQ(hex(bytes(img.begin() + 3, img.end() - 12)),
            "01000000"
            "826161"
            "826262");
  EXPECT_EQ(nrec_get_code(img.data(), 1), 0u);
  img = rows.write(1, nullptr, o);
  EXPECT_EQ(hex(bytes(img.begin() + 3, img.end() - 12)),
            "02000000"
            "827a7a");
  EXPECT_EQ(nrec_get_code(img.data(), 1), NREC_CODE_STORED);
  EXPECT_EQ(nrec_get_code(img.data(), 2), NREC_CODE_NULL);
}

// Bad input: over-long strings (strict -6108, else cut), integer and float
// overflow, and the half-page limit.
TEST_F(BatchNrec, BadInput) {
  struct Case {
    const char *what;
    Col col;
    int set;  // 0 string, 1 integer, 2 double
    sdint8 i;
    double x;
    sdint4 strict, float_mode;
    sdint4 code;
    // Tells whether the step that found the error pushes an entry of its own, which makes the
    // stack one deeper.
    bool pushed;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The strings hold 8 bytes against 5 declared. Compression is the stricter path in two cases: a
  // compressed VARCHAR is refused even with strict 0, and a compressed DOUBLE refuses infinity
  // even under FLOAT_MODE 1.
  const Case kCases[] = {
      {"strict VARCHAR", {NTYPE_VARCHAR, 5}, 0, 0, 0, 1, 0, -6108, true},
      {"strict app VARCHAR", {NTYPE_VARCHAR, 5, 0, true}, 0, 0, 0, 1, 0, -6108, true},
      {"strict CHAR", {NTYPE_CHAR, 5}, 0, 0, 0, 1, 0, -6108, true},
      {"cut VARCHAR", {NTYPE_VARCHAR, 5}, 0, 0, 0, 0, 0, 0, false},
      {"cut app VARCHAR", {NTYPE_VARCHAR, 5, 0, true}, 0, 0, 0, 0, 0, 0, false},
      {"strict compressed VARCHAR", {NTYPE_VARCHAR, 5, 0, false, true}, 0, 0, 0, 0, 0, -6108, true},
      {"TINYINT", {NTYPE_TINYINT}, 1, 128, 0, 1, 0, -6102, true},
      {"SMALLINT", {NTYPE_SMALLINT}, 1, 40000, 0, 1, 0, -6102, false},
      {"DOUBLE", {NTYPE_DOUBLE}, 2, 0, inf, 1, 0, -6102, true},
      {"DOUBLE under FLOAT_MODE", {NTYPE_DOUBLE}, 2, 0, inf, 1, 1, 0, false},
      {"REAL", {NTYPE_REAL}, 2, 0, inf, 1, 0, -6102, true},
      {"compressed DOUBLE under FLOAT_MODE",
       {NTYPE_DOUBLE, 0, 0, false, true},
       2,
       0,
       inf,
       1,
       1,
       -6102,
       true},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    host.ini.set(INI_FLOAT_MODE, c.float_mode);
    // The depth is compared below, so entries of the case before must be gone.
    host.clear_errors();
    Rows rows(host, mem, {c.col}, 1);
    if (c.set == 0) rows.set_str(0, 0, "abcdefgh");
    if (c.set == 1) rows.set_int(0, 0, c.i);
    if (c.set == 2) rows.set_double(0, 0, c.x);
    rows.load();
    Rows::Opts o;
    o.strict = c.strict;
    sdint4 code = 1;
    const bytes img = rows.write(0, &code, o);
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      ASSERT_FALSE(img.empty());
      if (c.set == 0) {
        // The first five letters have to be there, and the next check makes sure that the sixth is
        // not, so the value was cut at its declared length exactly.
        EXPECT_NE(hex(img).find("6162636465"), std::string::npos);
      }
      if (c.set == 0) {
        EXPECT_EQ(hex(img).find("6162636465"
                                "66"),
                  std::string::npos);
      }
      continue;
    }
    EXPECT_TRUE(img.empty());
    // The writer's step pushes its code (SMALLINT's is returned only), and
    // the whole image's name follows.
    EXPECT_EQ(host.top_loc(), "bdta3_convert_to_nrec");
    EXPECT_EQ(host.depth(), c.pushed ? 3 : 2);
  }

  // Half a page: 8,192 bytes give 4,096; a row past it fails with -2665.
  host.ini.set(INI_GLOBAL_PAGE_SIZE, 8192);
  Rows rows(host, mem, {{NTYPE_VARCHAR, 5000}, {NTYPE_VARCHAR, 5000}}, 3);
  rows.set_str(0, 0, std::string(4000, 'a'));
  // 2,000 and 2,100 bytes with two 2-byte prefixes, 3 bytes of header and 12 of trailer come to
  // 4,119. Each column would fit alone, so the limit is on the whole record.
  rows.set_str(1, 0, std::string(2000, 'a'));
  rows.set_str(1, 1, std::string(2100, 'a'));
  // Leaves room for the length, the bitmap, the prefix and the trailer, so 4,079 bytes of data
  // make a record of 4,096. This one must pass: the limit itself is allowed.
  rows.set_str(2, 0, std::string(4096 - 2 - 1 - 2 - 12, 'a'));  // exactly half a page
  rows.load();
  sdint4 code = 0;
  EXPECT_FALSE(rows.write(0).empty());
  EXPECT_EQ(rows.write(2).size(), 4096u);
  EXPECT_TRUE(rows.write(1, &code).empty());
  EXPECT_EQ(code, EC_REC_TOO_LONG);
  EXPECT_EQ(host.top_loc(), "bdta3_convert_to_nrec");
  // Half a page is now 2,048, so row 0, which was written a moment ago, is refused. The page size
  // is read on each write.
  host.ini.set(INI_GLOBAL_PAGE_SIZE, 4096);
  EXPECT_TRUE(rows.write(0, &code).empty());
  EXPECT_EQ(code, EC_REC_TOO_LONG);
}

// A long string packs in a buffer of the memory object: none, -503, not
// pushed by the column.
TEST_F(BatchNrec, CompressWorkBufferMissing) {
  Rows rows(host, mem, {{NTYPE_VARCHAR, 2000, 0, false, true}}, 1);
  rows.set_str(0, 0, std::string(1500, 'a'));
  rows.load();
  host.clear_errors();
  mem.fail_from(1);
  sdint4 code = 0;
  EXPECT_TRUE(rows.write(0, &code).empty());
  EXPECT_EQ(code, BDTA3_EC_OUT_OF_MEMORY);
  EXPECT_EQ(host.depth(), 1);
  mem.fail_from(0);
  // The same row can be written once memory is there again, so the failed attempt left the batch
  // as it was.
  EXPECT_FALSE(rows.write(0).empty());
}

// ---- lengths ----

// The measured lengths are those of the images written, over random rows
// plain and compressed, with encrypted, app and NULL columns among them.
TEST_F(BatchNrec, LengthsAreThoseOfTheImages) {
  // Both limits are raised so that none of the random rows is refused for its length.
  host.ini.set(INI_GLOBAL_PAGE_SIZE, 32768);
  global_dta_var.rec_len_limit = 30000;
  for (bool cpr : {false, true}) {
    SCOPED_TRACE(cpr);
    std::vector<Col> cols = {{NTYPE_INT},
                             {NTYPE_DATE},
                             {NTYPE_VARCHAR, 300},
                             {NTYPE_INT},
                             {NTYPE_BIGINT},
                             {NTYPE_DOUBLE},
                             {NTYPE_DEC, 20, 2},
                             {NTYPE_VARBINARY, 200},
                             {NTYPE_CHAR, 10},
                             {NTYPE_VARCHAR, 1500},
                             {NTYPE_BLOB},
                             {NTYPE_VARCHAR, 50, 0, true},
                             {NTYPE_INT, 0, 0, true},
                             {NTYPE_CHAR, 40, 0, true}};
    // Under cpr the app VARCHAR is marked too: app entries stay plain.
    if (cpr)
      for (size_t i = 2; i < 12; i++) cols[i].cpr = true;
    // The long VARCHAR is encrypted in the plain round and compressed in the other. The INTEGER at
    // 3 is encrypted in both, so in the second round it is compressed and encrypted at once.
    cols[9].enc = !cpr;
    cols[3].enc = true;
    cols[11].enc = true;
    const udint4 n = 150;
    Rows rows(host, mem, cols, n);
    std::mt19937 rng(cpr ? 2 : 1);
    auto pick = [&](int m) { return static_cast<int>(rng() % static_cast<unsigned>(m)); };
    for (udint4 r = 0; r < n; r++) {
      rows.set_int(r, 0, pick(1000));
      rows.set_dt(r, 1, static_cast<sdint2>(1950 + pick(200)), 3, 4);
      // Letters and blanks can add up to 199 + 149 = 348, over the 300 declared, and such a row
      // still has to be measured and written.
      rows.set_str(r, 2, std::string(static_cast<size_t>(pick(200)), 'q'),
                   static_cast<udint4>(pick(150)));
      rows.set_int(r, 3, pick(1 << 20));
      // Half the values lie above 2^36 and need the full 8 bytes, while the others fit the short
      // form, so the measured length has to follow the value.
      rows.set_int(r, 4, pick(2) ? pick(100) : (1LL << 36) + pick(100));
      rows.set_double(r, 5, pick(2) ? pick(100) / 4.0 : 1.0 / (1 + pick(9)));
      rows.set_dec(r, 6, std::to_string(pick(1000000)) + "." + std::to_string(pick(10)));
      rows.set_str(r, 7, std::string(static_cast<size_t>(pick(200)), static_cast<char>(pick(3))));
      rows.set_str(r, 8, std::string(static_cast<size_t>(pick(10)), 'c'));
      rows.set_str(r, 9, std::string(static_cast<size_t>(pick(1500)), 'W'));
      rows.set_lob(r, 10, std::string(static_cast<size_t>(pick(100)), 'l'));
      rows.set_str(r, 11, std::string(static_cast<size_t>(pick(50)), 'a'));
      rows.set_int(r, 12, pick(5));
      rows.set_str(r, 13, "t");
      for (udint2 c = 0; c < cols.size(); c++)
        if (pick(6) == 0) rows.v(r, c)->state = DOP_STATE_NULL;
    }
    rows.load();
    // The INT and the DATE are fixed, so the arrays cover the 12 columns from position 2, which
    // include the INTEGER and BIGINT standing after the first variable one.
    const udint2 nv = static_cast<udint2>(rows.d.n_flds - rows.d.first_var_pos);
    std::vector<std::vector<udint4>> lens(nv, std::vector<udint4>(n)), offs = lens;
    std::vector<udint4 *> lp, op;
    for (udint2 k = 0; k < nv; k++) {
      lp.push_back(lens[k].data());
      op.push_back(offs[k].data());
    }
    // The lengths are added to what is already here, so the header, the fixed part and the trailer
    // have to be put in first. Left at 0 they would miss from each result.
    std::vector<udint4> row_lens(n, rows.fixed_len()), inner(n, 0);
    std::vector<udint4> flags(cols.size(), 1);
    const bdta3_rec_holder holder{&rows.d};
    ASSERT_EQ(
        bdta3_calc_rec_len_arr(env(), rows.batch, 0, n, &holder, row_lens.data(), inner.data(),
                               flags.data(), lp.data(), op.data(), rows.start_off(), 0),
        0)
        << host.top_code();
    for (udint4 r = 0; r < n; r++) {
      SCOPED_TRACE(r);
      const bytes img = rows.write(r);
      ASSERT_FALSE(img.empty()) << host.top_code();
      EXPECT_EQ(row_lens[r], img.size());
      EXPECT_EQ(op[0][r], rows.start_off());
      // Each column starts where the one before ends, so a NULL with length 0 shares its offset
      // with the next.
      for (udint2 k = 0; k + 1 < nv; k++) EXPECT_EQ(op[k + 1][r], op[k][r] + lp[k][r]);
      EXPECT_EQ(op[nv - 1][r] + lp[nv - 1][r] + nrec_trailer_size(&rows.d), img.size());
      // A plain variable column begins with a prefix of its own length.
      if (!cpr && lp[0][r] > 0) {
        const udbyte *p = img.data() + op[0][r];
        // The prefix counts in the measured length: one byte for data up to 127, so 85 gives 5 + 1
        // = 6, and two bytes above that.
        const udint4 l = (p[0] & 0x80) ? (p[0] & 0x7Fu) + 1 : ((p[0] << 8 | p[1]) + 2u);
        EXPECT_EQ(l, lp[0][r]);
      }
    }
  }
}

// The Part's measures and the limits of a row.
TEST_F(BatchNrec, MeasuresAndLimits) {
  Rows rows(host, mem,
            {{NTYPE_VARCHAR, 10},
             {NTYPE_VARCHAR, 200},
             {NTYPE_INT, 0, 0, false, true},
             {NTYPE_VARCHAR, 1200}},
            3);
  // Only the size of the cipher text is asked for, so no key is set. The column is NULL in all
  // three rows.
  rows.flds()[1].encrypted = 1;
  rows.flds()[1].cipher.cipher_id = 0x202;
  rows.flds()[1].cipher.hash_id = 0x900;
  // The 8 letters and 4 blanks pass the 10 declared. The measure keeps 2 of the blanks, and with
  // the prefix byte that makes the 11 expected below.
  rows.set_str(0, 0, "abcdefgh", 4);
  rows.set_int(0, 2, 70000);
  rows.set_int(1, 2, 70);
  rows.set_str(1, 3, std::string(1100, 'd'));
  rows.set_str(2, 3, std::string(1000, 'd'));
  rows.load();
  const rec_desc &d = rows.d;
  udint4 len = 0;
  EXPECT_EQ(bdta3_calc_data_len(env(), bdta3_get_fld_ptr(rows.batch, 0, 0), &d, 0, &len, 0), 0);
  EXPECT_EQ(len, 11u);
  // An encrypted cell whose cipher size is 128 takes a 2-byte prefix.
  udint4 plain = 1;
  while (cyt_get_cipher_hash_col_size(0x202, 0x900, plain, 0) < 128) plain++;
  // 128 is the smallest size that no longer fits the seven bits of a one-byte prefix, so this size
  // sits right on the edge: 128 + 2 = 130.
  ASSERT_EQ(cyt_get_cipher_hash_col_size(0x202, 0x900, plain, 0), 128u);
  colstr cell{plain, 0, nullptr};
  EXPECT_EQ(bdta3_calc_data_len(env(), &cell, &d, 1, &len, 0), 0);
  EXPECT_EQ(len, 130u);
  for (udint4 r : {0u, 1u, 2u}) {
    EXPECT_EQ(bdta3_calc_data_len(env(), bdta3_get_fld_ptr(rows.batch, r, 2), &d, 2, &len, 0), 0);
    EXPECT_EQ(len, r == 0 ? 4u : r == 1 ? 1u : 0u);
  }
  // A value over its declared length: -6108.
  colstr over{11, 0, nullptr};
  EXPECT_EQ(bdta3_calc_data_len(env(), &over, &d, 0, &len, 0), -6108);
  EXPECT_EQ(host.top_loc(), "bdta3_calc_unpacked_data_len");

  // With rec_len_limit at 1,024 a row of 1,100 data bytes is refused while
  // the page would hold it; 1,000 pass. The first offending row is named.
  EXPECT_EQ(global_dta_var.rec_len_limit, 1024);
  const bdta3_rec_holder holder{&d};
  auto measure = [&](udint4 first, udint4 end, udint4 *inner) {
    // Each call starts from new arrays, since the lengths are added to what they hold. Every one
    // of the four columns has room for rows 0 to 2, hence the steps of 3 below.
    std::vector<udint4> l(4 * 3), o(4 * 3), row_lens(3, rows.fixed_len());
    udint4 *lp[4] = {&l[0], &l[3], &l[6], &l[9]};
    udint4 *opp[4] = {&o[0], &o[3], &o[6], &o[9]};
    const udint4 flags[4] = {1, 1, 1, 1};
    host.clear_errors();
    return bdta3_calc_rec_len_arr(env(), rows.batch, first, end, &holder, row_lens.data(), inner,
                                  flags, lp, opp, rows.start_off(), 0);
  };
  EXPECT_EQ(measure(0, 1, nullptr), 0);
  EXPECT_EQ(measure(2, 3, nullptr), 0);
  // Rows 0 and 2 passed alone, so it is row 1, with 1,100 bytes, that fails the whole range.
  EXPECT_EQ(measure(0, 3, nullptr), EC_REC_TOO_LONG);
  EXPECT_EQ(host.top_loc(), "bdta3_calc_rec_len_arr");
  // The inner maximum: (8192 - 8 - 204) / 2 in hundreds is 3,900; 2/5 of it 1,560.
  host.ini.set(INI_PAGE_TAIL_SIZE, 8);
  EXPECT_EQ(bdta3_nrec_max_innr_data_len(env()), 1560u);
  EXPECT_EQ(bdta3_nrec_max_rec_len(env()), (8192u - 8 - 102) / 2);
  // Out of the way from here on, so that the limits below are what decides.
  global_dta_var.rec_len_limit = 30000;
  std::vector<udint4> inner(3, 0);
  EXPECT_EQ(measure(2, 3, inner.data()), 0);
  // Row 2 takes 1,000 bytes and a 2-byte prefix. Starting from 0 that is 1,002, within 1,560;
  // starting from 600 it is 1,602 and too long.
  inner.assign(3, 600);
  EXPECT_EQ(measure(2, 3, inner.data()), EC_REC_TOO_LONG);
  // MAX_SEC_INDEX_SIZE bounds the data of non-cluster records.
  host.ini.set(INI_MAX_SEC_INDEX_SIZE, 900);
  // The 1,002 bytes of row 2 are over 900. The next call passes with the same row, as a cluster
  // record is not held to this bound.
  EXPECT_EQ(measure(2, 3, nullptr), EC_REC_TOO_LONG);
  rows.d.cluster = 1;
  EXPECT_EQ(measure(2, 3, nullptr), 0);
  // The destructor frees the tuples with this description, and they were created with the flag at
  // 0.
  rows.d.cluster = 0;
  // The longest record a page holds.
  host.ini.set(INI_MAX_SEC_INDEX_SIZE, 0);
  // The longest record is now (2048 - 8 - 102) / 2 = 969, less than the 1,002 bytes row 2 has in
  // its last column alone.
  host.ini.set(INI_GLOBAL_PAGE_SIZE, 2048);
  EXPECT_EQ(measure(2, 3, nullptr), EC_REC_TOO_LONG);
}

TEST_F(BatchNrec, BatchRowSizes) {
  const udint2 types[] = {NTYPE_INT, NTYPE_VARCHAR, NTYPE_DEC, NTYPE_DATETIME, NTYPE_MVCC};
  // Made without column data. The sizes come from the types and the row count, so no cell is
  // needed, and n_rows can be set by hand.
  bdta3 *b = bdta3_create(env(), mem, 5, types);
  ASSERT_NE(b, nullptr);
  b->n_rows = 10;
  udint4 one = 0;
  for (udint2 t : types) one += static_cast<udint4>(ntype_get_bdta_len_low(t));
  EXPECT_EQ(one, 4u + 16 + 30 + 13 + 32);
  EXPECT_EQ(bdta3_calc_single_row_size(b), one);
  // 95 bytes a row give 950 for the ten rows. String data is not in this: a VARCHAR counts as its
  // 16-byte cell.
  EXPECT_EQ(bdta3_calc_size(b), 10u * one);
  bdta3_free2(env(), mem, b);
}

}  // namespace
