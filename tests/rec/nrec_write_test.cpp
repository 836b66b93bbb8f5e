// The record writer against images built with Python struct
// (gen_image_vectors.py), the size calculation, the length limit, stored
// forms, manual and encrypted columns, and the inner record; and the
// reader through the test host's locator: round trips of every record
// kind, mutated images, fill infos, partial reads and single columns.
#include "rec/nrec_write.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/cyt_priv.h"
#include "op/dop_data.h"
#include "op/nstr.h"
#include "rec/nrec_read.h"
#include "tests/support/hex.h"
#include "tests/support/nrec_locator.h"
#include "tests/support/test_host.h"

namespace {

using bytes = std::vector<udbyte>;
using testsupport::from_hex;
using testsupport::hex;
using testsupport::TestHost;
using testsupport::TestMem;

// One generated reference image with what is needed to rebuild it. The ints are copied into the
// rec_desc flags of the same meaning, bigint_val is read only when bigint is set, cols is the text
// that Row::columns parses, and image is the hex of the complete stored record, length word and
// trailer included.
struct ImageVector {
  const char *what;
  int cluster, no_rowid, extra, pad, bigint;
  sdint8 bigint_val;
  int objtab, no_oid;
  const char *cols, *image;
};
const ImageVector kImages[] = {
#include "image_vectors.inc"
};

// The hidden values that fill() stores and the reference images contain. They fit in 48 bits
// because ids and row numbers take six little-endian bytes in a record: kTrx is written as
// f6e5d4c3b2a1 and kRowno as efbe00000000.
constexpr sdint8 kTrx = 0x0000A1B2C3D4E5F6, kClu = 0x00001122334455AA, kRowno = 0xBEEF;

// A description and a tuple built from a column text of the generator.
class Row {
 public:
  // Nothing is built here. The calls must come in the order columns, build, fill, write, and
  // descriptor flags that change the tuple's slots have to be set between build and fill.
  Row(rt_env *env, rt_memobj *mo) : env_(env), mo_(mo) {}
  ~Row() {
    // Freeing needs the description, so d must still match the tuple. The vectors d points into
    // are destroyed only after this body. A test that frees the tuple itself must set tp to null
    // first.
    if (tp) tuple4_free(env_, mo_, tp, &d);
  }
  // Each blank-separated word is m (main) or a (app), the type code, a colon, then n for NULL or v
  // with hex bytes, and optionally :d with a default. "a7:v05000000:d05000000" is an app column of
  // type 7 whose value equals its default.
  void columns(const std::string &text) {
    std::istringstream in(text);
    std::string c;
    while (in >> c) {
      Col col;
      col.app = c[0] == 'a';
      const size_t colon = c.find(':');
      col.code = static_cast<udint2>(std::stoi(c.substr(1, colon - 1)));
      std::string rest = c.substr(colon + 1);
      // The default is cut off first so that the rest is only n or v with digits. In
      // "v05000000:d05000000" the mark is at 9, so the default starts at 11 and rest keeps its
      // first nine characters.
      const size_t d2 = rest.find(":d");
      if (d2 != std::string::npos) {
        col.has_dflt = true;
        col.dflt = from_hex(rest.substr(d2 + 2));
        rest = rest.substr(0, d2);
      }
      // NULL is kept apart from an empty value: "v" with no digits is a value of no bytes, and
      // only "n" is NULL.
      col.null = rest == "n";
      if (!col.null) col.val = from_hex(rest.substr(1));
      cols_.push_back(col);
    }
  }
  // Points d at this object's own vectors, so no column may be added afterwards. Call it once per
  // Row: a second call would append to pos_ and count the main columns again.
  void build(udbyte cluster = 0) {
    flds_.resize(cols_.size());
    for (size_t i = 0; i < cols_.size(); i++) {
      rec_fld_desc &f = flds_[i];
      f = {};
      f.type.type = cols_[i].code;
      // Only type 2 gets a declared length. A test with a fixed-width string type must set
      // type.len itself before it computes offsets or writes, as for type 17 with 16.
      f.type.len = cols_[i].code == 2 ? 8000 : 0;
      f.rec_pos = static_cast<udint2>(i);
      // A default of zero bytes has length 0, which differs from having no default, so the latter
      // needs its own mark.
      f.dflt_len = cols_[i].has_dflt ? static_cast<sdint2>(cols_[i].dflt.size()) : NREC_NO_DEFAULT;
      f.dflt = cols_[i].dflt.data();
      // Position and field index are the same here, so tests can use one number for both.
      pos_.push_back(static_cast<udint2>(i));
      // Only the count separates the two groups, since positions below n_main_flds are taken as
      // main columns. The text must therefore list every m column before the first a column.
      if (!cols_[i].app) d.n_main_flds++;
    }
    d.n_flds = static_cast<udint2>(cols_.size());
    d.flds = flds_.data();
    d.pos_to_fld = pos_.data();
    d.cluster = cluster;
  }
  void fill() {
    // The slots, and the arrays for stored forms, follow from d as it is now. Hidden fields are
    // addressed from the end: the row number is last, the row version second to last.
    tp = tuple4_space_create(env_, mo_, &d);
    ASSERT_NE(tp, nullptr);
    for (size_t i = 0; i < cols_.size(); i++) {
      // A new tuple's cells start as NULL, so a NULL column needs no write.
      if (cols_[i].null) continue;
      set(static_cast<udint2>(i), cols_[i].val);
    }
    // This slot's memory holds a row version instead of an ordinary value, hence the cast. Both
    // transaction ids are set for every record kind, and the trailer takes the ones its kind
    // stores.
    auto *rv = reinterpret_cast<nrec_row_version *>(tp->flds[tp->n_slots - 2]);
    rv->trx_id = kTrx;
    rv->clu_trx_id = kClu;
    rv->rptr_1 = 0x12;
    rv->rptr_4 = 0x01020304;
    rv->rptr_2 = 0x0506;
    tp->flds[tp->n_slots - 1]->rd.v.row = kRowno;
  }
  void set(udint2 i, const bytes &rec_form) { set_in(tp->flds[i], flds_[i].type.type, rec_form); }
  // Takes bytes as they stand in a record. The integer types are copied raw, so on a little-endian
  // host 2a000000 becomes 42, and b must hold at least 4 or 8 bytes. Other codes are treated as
  // strings and get their own copy of the data from mo_.
  void set_in(dop_data *v, udint2 code, const bytes &b) {
    if (code == 7) {
      v->i.state = DOP_STATE_VALUE;
      std::memcpy(&v->i.v, b.data(), 4);
    } else if (code == 8) {
      v->i8.state = DOP_STATE_VALUE;
      std::memcpy(&v->i8.v, b.data(), 8);
    } else {
      ASSERT_EQ(nstr_assign_const_ex(env_, mo_, &v->s, static_cast<udint4>(b.size()),
                                     reinterpret_cast<const char *>(b.data())),
                0);
    }
  }
  // The image, or empty with *code set.
  bytes write(sdint4 *code = nullptr) {
    sdint4 c = 0;
    // The writer gets no buffer size, so the calculated one has to be enough; 64 spare bytes are
    // added. Both calls report through c, and the caller sees what stands there after the writer.
    const udint4 size = tuple4_get_size_for_nrec(tp, &d, &c);
    bytes out(size + 64, 0);
    udbyte *r = tuple4_convert_to_nrec(env_, mo_, tp, &d, out.data(), &c);
    if (code) *code = c;
    if (!r) return {};
    // The length comes from the image and not from the calculation, which for a cluster record may
    // be larger than what was written.
    out.resize(nrec_get_len(out.data()));
    return out;
  }
  rec_desc d{};
  tuple4 *tp = nullptr;
  // Gives tests the same descriptors that d.flds points to, so a change made after build() is seen
  // by the next write or read.
  std::vector<rec_fld_desc> &flds() { return flds_; }

 private:
  struct Col {
    bool app = false, null = false, has_dflt = false;
    udint2 code = 0;
    bytes val, dflt;
  };
  rt_env *env_;
  rt_memobj *mo_;
  // Owns the default bytes that the field descriptors point to.
  std::vector<Col> cols_;
  std::vector<rec_fld_desc> flds_;
  std::vector<udint2> pos_;
};

// The object id and row info of the generator's object-table images.
void fill_objtab(Row &row, const ImageVector &v) {
  // Must run after fill(), as it needs the tuple. The row info is in the third slot from the end
  // and the object id in the fourth.
  if (!v.objtab) return;
  tuple4 *tp = row.tp;
  bytes oid(16);
  for (int i = 0; i < 16; i++) oid[i] = static_cast<udbyte>(i);
  // With no_oid set the tuple has no id slot, and the fourth slot from the end is something else
  // that must not be overwritten.
  if (!v.no_oid) row.set_in(tp->flds[tp->n_slots - 4], 18, oid);
  bytes head(47, 0x11);
  head[0] = 2;
  head[7] = head[8] = 0;  // no site tag in the id
  row.set_in(tp->flds[tp->n_slots - 3], 12, head);
}

class NrecWrite : public ::testing::Test {
 protected:
  // The error stack lives for one test. Row objects are locals of the test body, so they free
  // their tuples before TearDown removes the stack and before mem is destroyed.
  void SetUp() override { rt_env_err_stk_create(host.env()); }
  void TearDown() override { rt_env_err_stk_free(host.env()); }
  rt_env *env() { return host.env(); }
  TestHost host;
  TestMem mem;
};

TEST_F(NrecWrite, ImagesMatchTheReference) {
  for (const ImageVector &v : kImages) {
    SCOPED_TRACE(v.what);
    // A new Row for each vector, because neither columns() nor build() clears what an earlier call
    // left.
    Row row(env(), mem);
    row.columns(v.cols);
    row.build(static_cast<udbyte>(v.cluster));
    row.d.no_rowid = static_cast<udbyte>(v.no_rowid);
    row.d.has_extra_id = static_cast<udbyte>(v.extra);
    row.d.has_rptr_pad = static_cast<udbyte>(v.pad);
    row.d.has_bigint = static_cast<udbyte>(v.bigint);
    row.d.objtab = static_cast<udbyte>(v.objtab);
    row.d.no_oid_slot = static_cast<udbyte>(v.no_oid);
    row.fill();
    fill_objtab(row, v);
    if (v.bigint) {
      // The BIGINT uses the third slot from the end, the same place as the row info of an object
      // table.
      row.tp->flds[row.tp->n_slots - 3]->i8.state = DOP_STATE_VALUE;
      row.tp->flds[row.tp->n_slots - 3]->i8.v = v.bigint_val;
    }
    sdint4 code = -1;
    const bytes img = row.write(&code);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(hex(img), v.image);
    // The size is exact, except for the default values a cluster record drops.
    const udint4 size = tuple4_get_size_for_nrec(row.tp, &row.d, &code);
    if (v.cluster) {
      EXPECT_GE(size, img.size());
    } else {
      EXPECT_EQ(size, img.size());
    }
  }
}

TEST_F(NrecWrite, LengthLimit) {
  Row row(env(), mem);
  // 100 bytes of 0xAA: the first column alone reaches 100.
  row.columns("m2:v" + std::string(200, 'a') + " m7:v01000000 a7:v02000000");
  row.build();
  row.fill();
  // Measured while max_rec_len is still 0. The image is 125 bytes: header 3, the string 1 + 100,
  // the INTEGER 4, the app entry 1 + 4 and the trailer 12.
  const udint4 full = static_cast<udint4>(row.write().size());
  struct Case {
    udint4 limit;
    // The limit is inclusive: 125 passes and 124 fails. With 100 the header and first column
    // already take 104 bytes, so the limit is met early in the record. A limit of 0 means no
    // limit.
    sdint4 code;
  } cases[] = {{full, 0}, {full - 1, EC_REC_TOO_LONG}, {100, EC_REC_TOO_LONG}, {0, 0}};
  for (const Case &c : cases) {
    row.d.max_rec_len = static_cast<udint2>(c.limit);
    host.clear_errors();
    sdint4 code = 1;
    const bytes img = row.write(&code);
    EXPECT_EQ(code, c.code) << c.limit << " of " << full;
    EXPECT_EQ(img.empty(), c.code != 0);
    if (c.code) {
      EXPECT_EQ(host.top_code(), c.code);
    }
  }
}

TEST_F(NrecWrite, StoredFormsAndManualValues) {
  Row row(env(), mem);
  row.columns("m2:v616263 m2:v646566");
  row.build();
  // Set before fill(), because the tuple gets its stored_flds array only if the description asks
  // for stored forms.
  row.d.has_stored_form = 1;
  row.flds()[0].keep_stored = 1;
  row.fill();
  dop_data *st = tuple4_fld_data_alloc_low(env(), mem, 2);
  ASSERT_NE(st, nullptr);
  row.set_in(st, 2, from_hex("7a7a"));
  // From here the tuple owns the cell, and tuple4_clear_cpr_fld_data below releases it.
  row.tp->stored_flds[0] = st;
  // The comparisons skip the two-byte length word. In 01 82 7a7a 83 64 the bitmap byte has code 1
  // for column 0, 0x82 is the prefix for two bytes, and 83 64 begins the second column.
  bytes img = row.write();
  // The stored form is written with code 1.
  EXPECT_EQ(hex(img).substr(4, 12),
            "0182"
            "7a7a"
            "8364");
  tuple4_clear_cpr_fld_data(env(), mem, row.tp, &row.d);
  // Without the stored form the column falls back to its ordinary value "abc" and to code 0.
  img = row.write();
  EXPECT_EQ(hex(img).substr(4, 14), "00836162638364");

  // A manual value of an encrypted column is written as it is.
  row.flds()[1].encrypted = 1;
  row.flds()[1].cipher.cipher_id = 0x202;
  row.flds()[1].cipher.hash_id = CYT_COL_NO_HASH;
  // Indexed by column. The array is on the stack and only lent to the tuple, so the test frees its
  // cell and resets the pointer before the Row destructor frees the tuple.
  dop_data *man[4] = {};
  row.tp->cyt_manual = man;
  man[1] = tuple4_fld_data_alloc_low(env(), mem, 18);
  row.set_in(man[1], 18, from_hex("c1c2c3c4c5"));
  img = row.write();
  EXPECT_EQ(hex(img).substr(4, 22),
            "0083616263"
            "85c1c2c3c4c5");
  dop_data_free(env(), mem, man[1], 18);
  row.tp->cyt_manual = nullptr;
}

TEST_F(NrecWrite, EncryptedColumnsReadBack) {
  // The crypto layer has to be initialised before the first encrypted write and destroyed at the
  // end of the test. The variable only supplies an address.
  static int ctx;
  ASSERT_EQ(cyt_sys_init(&ctx), 0);
  Row row(env(), mem);
  row.columns("m7:v2a000000 m2:v68656c6c6f");
  row.build();
  for (rec_fld_desc &f : row.flds()) {
    f.encrypted = 1;
    f.cipher.cipher_id = 0x202;
    f.cipher.hash_id = 0x900;
    f.cipher.digest_len = 32;
    // Both columns use the same 16-byte key. The digest length must agree with hash_id, since
    // every stored field is cipher text followed by a 32-byte digest.
    std::memset(f.cipher.key, 0x33, 16);
    f.cipher.key_len = 16;
  }
  row.fill();
  sdint4 code = -1;
  bytes img = row.write(&code);
  ASSERT_EQ(code, 0);
  // INTEGER: 48 bytes at its fixed place; VARCHAR: a 48-byte field behind 0xB0.
  ASSERT_EQ(img.size(), 3 + 48 + 1 + 48 + 12u);
  EXPECT_EQ(img.size(), tuple4_get_size_for_nrec(row.tp, &row.d, &code));
  // The encrypted INTEGER has no prefix because its stored length is fixed at 16 + 32, while the
  // VARCHAR still carries its length.
  EXPECT_EQ(img[3 + 48], 0x80 | 48);
  for (int i = 0; i < 2; i++) {
    // The first field follows the 3-byte header. The second starts at 3 + 49 = 52, past the 48
    // bytes of the first field and one prefix byte.
    const udbyte *fld = img.data() + 3 + (i ? 49 : 0);
    // Room for the whole stored length, which the plain text cannot exceed; n then gives the true
    // length, 4 or 5.
    bytes plain(48);
    udint2 n = 0;
    ASSERT_EQ(nrec_decrypt_it(env(), &row.flds()[i].cipher, &row.flds()[i].type, fld, 48, &n,
                              plain.data()),
              0);
    plain.resize(n);
    EXPECT_EQ(hex(plain), i ? "68656c6c6f" : "2a000000");
  }
  // An encryption that fails gives -6148.
  row.flds()[1].cipher.cipher_id = 0x7777;
  EXPECT_TRUE(row.write(&code).empty());
  EXPECT_EQ(code, EC_FAIL_TO_ENCRYPT);
  cyt_sys_destroy(&ctx);
}

TEST_F(NrecWrite, FieldWriterCodesPassThrough) {
  Row row(env(), mem);
  row.columns("m2:v" + std::string(40, '7'));
  row.build();
  // The value is 20 bytes of 0x77. This has to come after build(), which sets the length to 8000.
  row.flds()[0].type.len = 10;  // the value no longer fits its column
  row.fill();
  sdint4 code = 0;
  EXPECT_TRUE(row.write(&code).empty());
  // The field writer's own code must reach the caller and not be replaced by a general one.
  EXPECT_EQ(code, -6108);
}

TEST_F(NrecWrite, InnerRecord) {
  Row row(env(), mem);
  row.columns("m7:v01000000 m2:v6162 m7:v07000000");
  row.build();
  // No key_flds list is given, and the first two columns come out as the keys. The third column is
  // then not a key but the source of the INT slot.
  row.d.n_key_flds = 2;
  row.d.has_int_slot = 1;
  row.fill();
  bytes out(64, 0xEE);
  sdint4 code = -1;
  ASSERT_EQ(tuple4_convert_to_inner_nrec(env(), mem, row.tp, &row.d, out.data(), &code),
            out.data());
  EXPECT_EQ(code, 0);
  // 0x001a is 26: length word 2, bitmap 1, keys 4 and 3, INT 4, transaction id 6 and row number 6.
  const udint2 len = nrec_get_len(out.data());
  out.resize(len);
  // Header, the two keys, then the INT (the last column), trx id and row number.
  EXPECT_EQ(hex(out),
            "001a"
            "00"
            "01000000"
            "826162"
            "07000000"
            "f6e5d4c3b2a1"
            "efbe00000000");

  // A key that cannot be written gives its code; the process goes on.
  row.flds()[1].type.len = 1;
  // "ab" has two bytes and its column now allows one, so the failure comes in the second key,
  // after the first was written.
  bytes bad(64);
  EXPECT_EQ(tuple4_convert_to_inner_nrec(env(), mem, row.tp, &row.d, bad.data(), &code), nullptr);
  EXPECT_EQ(code, -6108);
  EXPECT_EQ(host.top_code(), -6108);
}

}  // namespace

namespace {

// Fixed offsets as a host computes them: running widths up to the first
// variable-width main column.
void set_fixed_offsets(rec_desc &d) {
  // Offsets count from the first column's data, without the header. For types 7, 8, 2, 7 the
  // results are 0, 4, none, none.
  udint4 off = 0;
  bool var = false;
  for (udint2 p = 0; p < d.n_flds; p++) {
    rec_fld_desc &f = d.flds[d.pos_to_fld[p]];
    const sdint4 w = nrec_fixed_width(&f.type);
    // Columns lie in position order, so after one of variable width the place of the next depends
    // on the row. The flag therefore stays set, and later fixed-width columns also get no offset.
    if (p >= d.n_main_flds || var || w < 0) {
      f.fixed_off = NREC_NO_FIXED_OFF;
      var = true;
      continue;
    }
    f.fixed_off = static_cast<udint2>(off);
    off += static_cast<udint4>(w);
  }
}

// Image -> tuple -> image gives the same bytes for every record kind, and
// the hidden fields come back.
TEST_F(NrecWrite, RoundTrip) {
  // The reader finds columns through host hooks, which have to be installed before any image is
  // read.
  testsupport::nrec_locator_install(host);
  for (const ImageVector &v : kImages) {
    SCOPED_TRACE(v.what);
    Row row(env(), mem);
    row.columns(v.cols);
    row.build(static_cast<udbyte>(v.cluster));
    row.d.no_rowid = static_cast<udbyte>(v.no_rowid);
    row.d.has_extra_id = static_cast<udbyte>(v.extra);
    row.d.has_rptr_pad = static_cast<udbyte>(v.pad);
    row.d.has_bigint = static_cast<udbyte>(v.bigint);
    row.d.objtab = static_cast<udbyte>(v.objtab);
    row.d.no_oid_slot = static_cast<udbyte>(v.no_oid);
    // The locator relies on these offsets, so they must be set before the first read.
    set_fixed_offsets(row.d);
    row.fill();
    fill_objtab(row, v);
    if (v.bigint) {
      row.tp->flds[row.tp->n_slots - 3]->i8.state = DOP_STATE_VALUE;
      row.tp->flds[row.tp->n_slots - 3]->i8.v = v.bigint_val;
    }
    const bytes img = row.write();
    ASSERT_FALSE(img.empty());
    sdint4 code = 1;
    tuple4 *back = tuple4_from_nrec(env(), mem, img.data(), &row.d, &code);
    ASSERT_NE(back, nullptr) << code;
    EXPECT_EQ(code, 0);
    const auto *rv = reinterpret_cast<const nrec_row_version *>(back->flds[back->n_slots - 2]);
    EXPECT_EQ(v.cluster ? rv->clu_trx_id : rv->trx_id, v.cluster ? kClu : kTrx);
    // A cluster record without a row id has no row number in its trailer. The 77 is therefore no
    // part of the image but what the test host supplies.
    EXPECT_EQ(back->flds[back->n_slots - 1]->rd.v.row, v.cluster && v.no_rowid ? 77 : kRowno);
    tuple4 *keep = row.tp;
    // write() works on row.tp, so the tuple that was read takes that place and is freed by the
    // destructor. The original is kept aside and freed by hand.
    row.tp = back;
    if (v.cluster && v.no_rowid) back->flds[back->n_slots - 1]->rd.v.row = kRowno;
    EXPECT_EQ(hex(row.write()), hex(img));
    tuple4_free(env(), mem, keep, &row.d);
  }
  EXPECT_EQ(mem.n_bad_frees(), 0u);
}

// Stored images are outside input: truncated images (their length word
// saying so) and flipped length, prefix and bitmap bytes give a code or a
// tuple, never a read outside the image (ASan).
TEST_F(NrecWrite, MutatedImagesNeverOverrun) {
  testsupport::nrec_locator_install(host);
  for (const ImageVector &v : kImages) {
    SCOPED_TRACE(v.what);
    Row row(env(), mem);
    row.columns(v.cols);
    row.build(static_cast<udbyte>(v.cluster));
    row.d.no_rowid = static_cast<udbyte>(v.no_rowid);
    row.d.has_extra_id = static_cast<udbyte>(v.extra);
    row.d.has_rptr_pad = static_cast<udbyte>(v.pad);
    row.d.has_bigint = static_cast<udbyte>(v.bigint);
    row.d.objtab = static_cast<udbyte>(v.objtab);
    row.d.no_oid_slot = static_cast<udbyte>(v.no_oid);
    set_fixed_offsets(row.d);
    row.fill();
    fill_objtab(row, v);
    const bytes img = row.write();
    ASSERT_FALSE(img.empty());
    auto read = [&](bytes b) {
      // An image buffer with spare room would hide a read of a few bytes too many.
      auto *heap = new udbyte[b.size()];  // exactly the image: ASan sees any overrun
      std::memcpy(heap, b.data(), b.size());
      sdint4 code = 0;
      tuple4 *t = tuple4_from_nrec(env(), mem, heap, &row.d, &code);
      if (t) tuple4_free(env(), mem, t, &row.d);
      // A tuple comes back exactly when the code is 0. Callers may test either one.
      EXPECT_TRUE((t != nullptr) == (code == 0));
      delete[] heap;
    };
    // Starts at 2 because the length word itself has to be there for the reader to learn the size.
    for (size_t cut = 2; cut < img.size(); cut++) {
      bytes b(img.begin(), img.begin() + static_cast<long>(cut));
      // The reader takes the image's end from this word, so each cut copy must state its own
      // shorter length.
      nrec_set_len(b.data(), static_cast<udint4>(cut));
      read(b);
    }
    for (size_t i = 0; i < img.size() && i < 200; i++) {
      // The masks flip the top bit, the low seven bits, the lowest bit and all bits. A prefix 0x83
      // xor 0x80 becomes 0x03, which turns a one-byte length into the first half of a two-byte
      // one.
      for (udbyte x : {udbyte{0x80}, udbyte{0x7F}, udbyte{0x01}, udbyte{0xFF}}) {
        bytes b = img;
        b[i] ^= x;
        // A flip in the first two bytes can claim more than the block holds. The length is then
        // cut back to the block, as the reader has no other way to know its size.
        if (nrec_get_len(b.data()) > b.size())
          nrec_set_len(b.data(), static_cast<udint4>(b.size()));
        read(b);
      }
    }
  }
  // Each Row has freed its own tuple by now, so anything still live was left behind by a read.
  EXPECT_EQ(mem.n_live(), 0u);
}

}  // namespace

namespace {

TEST_F(NrecWrite, FillInfoFromImage) {
  testsupport::nrec_locator_install(host);
  const ImageVector *plain = nullptr, *big = nullptr;
  for (const ImageVector &v : kImages) {
    // The vectors are looked up by name, so these two names have to stay as the generator writes
    // them.
    if (std::string(v.what) == "plain columns") plain = &v;
    if (std::string(v.what) == "bigint and pad") big = &v;
  }
  ASSERT_TRUE(plain && big);
  for (const ImageVector *v : {plain, big}) {
    SCOPED_TRACE(v->what);
    Row row(env(), mem);
    row.columns(v->cols);
    row.build();
    row.d.has_bigint = static_cast<udbyte>(v->bigint);
    row.d.has_rptr_pad = static_cast<udbyte>(v->pad);
    row.d.int_val = 1234;
    set_fixed_offsets(row.d);
    // The generator's bytes are read directly. fill() is never called, so row.tp stays null and
    // the destructor has nothing to free.
    const bytes img = from_hex(v->image);
    const bool p = v == plain;
    // Negative ids are pseudo-columns, others are column positions. vals follows this order, so
    // the checks below use the index in this list and not the id.
    std::vector<sdint2> ids = {-1, -2, -27, -20, -13, 0};
    if (p) ids.push_back(1);
    tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &row.d, ids.data(),
                                                           static_cast<udint2>(ids.size()), 0);
    ASSERT_NE(fi, nullptr);
    ASSERT_EQ(tuple4_fill_data(env(), fi, img.data(), mem, &row.d), 0);
    // A stored record holds only its row number; the file and page parts of the row id are
    // expected to be 0.
    EXPECT_EQ(fi->vals[0]->rd.v.epno, 0);
    EXPECT_EQ(fi->vals[0]->rd.v.hpno, 0u);
    EXPECT_EQ(fi->vals[0]->rd.v.row, kRowno);
    EXPECT_EQ(fi->vals[1]->i8.v, kTrx);
    if (!p) {
      EXPECT_EQ(fi->vals[2]->i8.v, -7);
    }
    EXPECT_EQ(fi->vals[3]->i.v, 30);
    // Without an INT slot in the description, -13 returns d.int_val.
    EXPECT_EQ(fi->vals[4]->i.v, 1234);
    EXPECT_EQ(fi->vals[5]->i.v, p ? 0x01020304 : 1);
    if (p) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(fi->vals[6]->s.data), fi->vals[6]->s.len),
                "abc");
    }
    // Takes the description too, so it has to run before row goes out of scope.
    tuple4_fillinfo_free(env(), mem, fi, &row.d);
  }
  // -27 on an image shorter than 20 bytes reads -1.
  rec_desc d{};
  d.has_bigint = 1;
  // A non-cluster trailer with a BIGINT and no pad is 12 + 8 = 20 bytes, so 18 bytes cannot hold
  // one.
  bytes tiny(18, 0);
  nrec_set_len(tiny.data(), 18);
  const sdint2 ids[] = {-27};
  tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &d, ids, 1, 0);
  ASSERT_NE(fi, nullptr);
  ASSERT_EQ(tuple4_fill_data(env(), fi, tiny.data(), mem, &d), 0);
  EXPECT_EQ(fi->vals[0]->i8.v, -1);
  tuple4_fillinfo_free(env(), mem, fi, &d);
  EXPECT_EQ(mem.n_live(), 0u);
}

}  // namespace

namespace {

// Columns of the row that goes through every record kind.
enum : udint2 {
  // These are positions in the column text of RoundTripEveryKindAndFamily, so both lists must keep
  // the same order, with the two app columns last.
  kInt,
  kBig,
  kChar,
  kVar,
  kNullVar,
  kNullInt,
  kBlob,
  kEnc,
  kMan,
  kKept,
  kAppDflt,
  kAppNull
};

// The descriptor flags of one record kind. They decide which hidden slots the tuple has and what
// the trailer stores.
struct Kind {
  const char *what;
  udbyte cluster, no_rowid, extra, pad, bigint, objtab, no_oid;
};
const Kind kKinds[] = {
    {"non-cluster", 0, 0, 0, 0, 0, 0, 0},
    {"non-cluster with BIGINT and pad", 0, 0, 0, 1, 1, 0, 0},
    {"cluster with rowid", 1, 0, 0, 0, 0, 0, 0},
    {"cluster without rowid, with extra id", 1, 1, 1, 0, 0, 0, 0},
    {"object table", 1, 0, 0, 0, 0, 1, 0},
    {"object table without the id slot", 1, 0, 0, 0, 0, 1, 1},
};

std::string text_of(const dop_data *v) {
  // Uses the stored length and needs no terminator, so it also serves for binary values.
  return std::string(reinterpret_cast<const char *>(v->s.data), v->s.len);
}

// tuple -> image -> tuple -> image for each kind: every column family,
// NULLs, app columns (a default and a trailing NULL), an encrypted column
// (the locator reports it with code 1, slot 13 decrypts), a manual column
// (its bytes kept as they are), a kept stored form (code 1), a LOB (slot 9
// is told), and the object-table fields.
TEST_F(NrecWrite, RoundTripEveryKindAndFamily) {
  static int ctx;
  ASSERT_EQ(cyt_sys_init(&ctx), 0);
  testsupport::nrec_locator_install(host);
  auto &log = testsupport::nrec_host_log();
  // Differs from kRowno, so the checks can tell the caller's row number from the one in the image.
  const sdint8 kGiven = 999;
  for (const Kind &k : kKinds) {
    SCOPED_TRACE(k.what);
    Row row(env(), mem);
    row.columns(
        "m7:v2a000000 m8:v0102030405060708 m0:v41424344 m2:v68656c6c6f m2:n m7:n m12:n "
        "m2:v736563726574 m2:n m2:v6b6b a7:v05000000:d05000000 a2:n");
    row.build(k.cluster);
    row.d.no_rowid = k.no_rowid;
    row.d.has_extra_id = k.extra;
    row.d.has_rptr_pad = k.pad;
    row.d.has_bigint = k.bigint;
    row.d.objtab = k.objtab;
    row.d.no_oid_slot = k.no_oid;
    // Both flags must be set before fill(), because the tuple's side arrays depend on them.
    row.d.has_stored_form = 1;
    row.d.has_cyt_manual = 1;
    auto &f = row.flds();
    // The width of a fixed string is its declared length, so this must come before the offsets are
    // computed: 0, 4 and 12 for the first three columns, and none from the VARCHAR on.
    f[kChar].type.len = 4;
    for (udint2 c : {kEnc, kMan}) {
      f[c].encrypted = 1;
      f[c].cipher.cipher_id = 0x202;
      f[c].cipher.hash_id = 0x900;
      f[c].cipher.digest_len = 32;
      std::memset(f[c].cipher.key, 0x33, 16);
      f[c].cipher.key_len = 16;
    }
    f[kMan].cipher.mode = CYT_COL_MODE_MANUAL;
    f[kKept].keep_stored = 1;
    set_fixed_offsets(row.d);
    row.fill();
    tuple4 *tp = row.tp;
    // The column text can only say NULL for a LOB, so the value is assigned after fill().
    ASSERT_EQ(nblob_assign_const(env(), mem, &tp->flds[kBlob]->s, "abc", 3), 0);
    ASSERT_EQ(tuple4_cyt_manual_create(env(), mem, tp), 0);
    // The manual bytes live beside the column's own cell, which stays NULL. The tuple owns this
    // cell and frees it.
    tp->cyt_manual[kMan] = tuple4_fld_data_alloc_low(env(), mem, 18);
    row.set_in(tp->cyt_manual[kMan], 18, from_hex("c1c2c3"));
    tp->stored_flds[kKept] = tuple4_fld_data_alloc_low(env(), mem, 2);
    row.set_in(tp->stored_flds[kKept], 2, from_hex("7a7a"));
    const std::string oid = "0123456789abcdef";
    if (k.objtab) {
      if (!k.no_oid) row.set_in(tp->flds[tp->n_slots - 4], 18, bytes(oid.begin(), oid.end()));
      bytes head(47, 0x11);
      head[0] = 2;
      row.set_in(tp->flds[tp->n_slots - 3], 12, head);
    }
    sdint4 code = -1;
    const bytes img = row.write(&code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(nrec_get_code(img.data(), kKept), NREC_CODE_STORED);
    EXPECT_EQ(nrec_get_code(img.data(), kNullInt), NREC_CODE_NULL);

    // The log is shared by all kinds in the loop, and the write above must not count either.
    log.notice_cols.clear();
    log.notice_rows.clear();
    tuple4 *back = tuple4_from_nrec_with_rowid(env(), mem, img.data(), &row.d, kGiven, &code);
    ASSERT_NE(back, nullptr) << code;
    EXPECT_EQ(back->flds[kInt]->i.v, 42);
    EXPECT_EQ(back->flds[kBig]->i8.v, 0x0807060504030201);
    EXPECT_EQ(text_of(back->flds[kChar]), "ABCD");
    EXPECT_EQ(text_of(back->flds[kVar]), "hello");
    EXPECT_EQ(back->flds[kNullVar]->state, DOP_STATE_NULL);
    EXPECT_EQ(back->flds[kNullInt]->state, DOP_STATE_NULL);
    EXPECT_EQ(text_of(back->flds[kEnc]), "secret");
    // The reader does not decrypt a manual column: the value stays NULL and the stored bytes go to
    // cyt_manual.
    EXPECT_EQ(back->flds[kMan]->state, DOP_STATE_NULL);
    ASSERT_NE(back->cyt_manual, nullptr);
    ASSERT_NE(back->cyt_manual[kMan], nullptr);
    EXPECT_EQ(text_of(back->cyt_manual[kMan]), "\xc1\xc2\xc3");
    EXPECT_EQ(text_of(back->flds[kKept]), "zz");
    // Value and stored form must be two cells even though both say "zz", or freeing the tuple
    // would release one cell twice.
    ASSERT_NE(back->stored_flds[kKept], back->flds[kKept]);
    EXPECT_EQ(text_of(back->stored_flds[kKept]), "zz");
    // 05000000 equals the default, which a cluster record leaves out, so for those kinds the
    // reader has to supply it from the descriptor.
    EXPECT_EQ(back->flds[kAppDflt]->i.v, 5);
    EXPECT_EQ(back->flds[kAppNull]->state, DOP_STATE_NULL);
    EXPECT_EQ(back->flds[back->n_slots - 1]->rd.v.row, kGiven);
    EXPECT_EQ(log.notice_cols, std::vector<sdint4>{kBlob});
    EXPECT_EQ(log.notice_rows, std::vector<sdint8>{kGiven});
    if (k.objtab && !k.no_oid) {
      EXPECT_EQ(text_of(back->flds[back->n_slots - 4]), oid);
    }
    if (k.objtab) {
      EXPECT_EQ(back->flds[back->n_slots - 3]->s.len, 47u);
      EXPECT_EQ(back->flds[back->n_slots - 3]->s.data[0], 2);
    }
    // Written back: the decrypted column's value, not its cipher text as a
    // stored form; the given row number replaced by the written one.
    dop_data_free(env(), mem, back->stored_flds[kEnc], 18);
    tuple4_set_nth_fld(back, &row.d, kEnc, back->flds[kEnc], nullptr);
    back->flds[back->n_slots - 1]->rd.v.row = kRowno;
    // The destructor would now free this tuple. The original is no longer reachable through row
    // and is freed two lines below.
    row.tp = back;
    EXPECT_EQ(hex(row.write()), hex(img));
    tuple4_free(env(), mem, tp, &row.d);

    // Cut and flipped copies of the image give a code or a tuple, are never
    // read outside (ASan: each copy is a block of its own length), and
    // leave nothing behind (a flipped bitmap code 1 gives an INTEGER a
    // stored form, which the free must take too).
    const size_t live_before = mem.n_live();
    auto read = [&](const bytes &b) {
      auto *heap = new udbyte[b.size()];
      std::memcpy(heap, b.data(), b.size());
      sdint4 c = 0;
      tuple4 *t = tuple4_from_nrec_with_rowid(env(), mem, heap, &row.d, kGiven, &c);
      EXPECT_EQ(t != nullptr, c == 0);
      if (t) tuple4_free(env(), mem, t, &row.d);
      EXPECT_EQ(mem.n_live(), live_before) << hex(b);
      delete[] heap;
    };
    for (size_t cut = 2; cut < img.size(); cut++) {
      bytes b(img.begin(), img.begin() + static_cast<long>(cut));
      nrec_set_len(b.data(), static_cast<udint4>(cut));
      read(b);
    }
    for (size_t i = 0; i < img.size(); i++) {
      for (udbyte x : {udbyte{0x80}, udbyte{0x7F}, udbyte{0x01}, udbyte{0xFF}}) {
        bytes b = img;
        b[i] ^= x;
        if (nrec_get_len(b.data()) > b.size())
          nrec_set_len(b.data(), static_cast<udint4>(b.size()));
        read(b);
      }
    }
    EXPECT_EQ(mem.n_live(), live_before);
    // Cleared first so that the destructor does not free the same tuple again.
    row.tp = nullptr;
    tuple4_free(env(), mem, back, &row.d);
    EXPECT_EQ(mem.n_live(), 0u);
  }
  cyt_sys_destroy(&ctx);
  EXPECT_EQ(mem.n_bad_frees(), 0u);
}

// A whole-tuple read tells slot 26 of each LOB column under mode word 2
// only; a failing column frees the tuple the rowid-given read made.
TEST_F(NrecWrite, LobNoticesAndFailedReads) {
  testsupport::nrec_locator_install(host);
  auto &log = testsupport::nrec_host_log();
  {
    // The inner scope ends this Row, and with it its tuple, before the second part counts live
    // blocks.
    Row row(env(), mem);
    row.columns("m7:v01000000 m12:n m19:n");
    row.build();
    set_fixed_offsets(row.d);
    row.fill();
    ASSERT_EQ(nblob_assign_const(env(), mem, &row.tp->flds[1]->s, "xy", 2), 0);
    const bytes img = row.write();
    ASSERT_FALSE(img.empty());
    for (udint4 mode : {0u, RT_ENV_SUB_MODE_NOTIFY_LOB}) {
      env()->sub.mode = mode;
      log.lob_notices = log.lob_notices2 = 0;
      sdint4 code = 1;
      tuple4 *t = tuple4_from_nrec(env(), mem, img.data(), &row.d, &code);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(log.lob_notices, 1) << "the NULL TEXT is not told";
      // Both LOB columns are told here, the NULL one included, whereas lob_notices counts only the
      // column with a value.
      EXPECT_EQ(log.lob_notices2, mode == RT_ENV_SUB_MODE_NOTIFY_LOB ? 2 : 0);
      tuple4_free(env(), mem, t, &row.d);
    }
    // The mode belongs to the environment and would otherwise affect the reads that follow.
    env()->sub.mode = 0;
  }
  // The kept stored form's cell cannot be had: the tuple goes with it.
  Row row(env(), mem);
  row.columns("m7:v01000000 m2:v6162");
  row.build();
  row.d.has_stored_form = 1;
  row.flds()[1].keep_stored = 1;
  set_fixed_offsets(row.d);
  row.fill();
  row.tp->stored_flds[1] = tuple4_fld_data_alloc_low(env(), mem, 2);
  row.set_in(row.tp->stored_flds[1], 2, from_hex("7a7a"));
  const bytes img = row.write();
  ASSERT_EQ(nrec_get_code(img.data(), 1), NREC_CODE_STORED);
  // With the row's own tuple gone, the final count of 0 covers just what the failed read had
  // allocated.
  tuple4_free(env(), mem, row.tp, &row.d);
  row.tp = nullptr;
  mem.fail_nth(2);  // the tuple, then the stored form
  sdint4 code = 0;
  EXPECT_EQ(tuple4_from_nrec_with_rowid(env(), mem, img.data(), &row.d, 5, &code), nullptr);
  EXPECT_EQ(code, -503);
  EXPECT_EQ(host.top_loc(), "tuple4_from_nrec_with_rowid");
  EXPECT_EQ(mem.n_live(), 0u);
}

// Partial reads, the locator cache across fill-info items, the items a
// select list leaves out, and the pseudo-columns the host answers.
TEST_F(NrecWrite, PartialReadsAndFillInfoPaths) {
  testsupport::nrec_locator_install(host);
  auto &log = testsupport::nrec_host_log();
  Row row(env(), mem);
  row.columns("m7:v01000000 m2:v6162 m7:v03000000 m2:v6465 m7:v05000000 m2:v7a7a7a");
  row.build();
  row.d.has_int_slot = 1;
  set_fixed_offsets(row.d);
  row.fill();
  const bytes img = row.write();
  ASSERT_FALSE(img.empty());

  tuple4 *t = tuple4_space_create(env(), mem, &row.d);
  // The list is in descending order to show that positions need not be sorted.
  const udint2 cols[] = {3, 1};
  ASSERT_EQ(tuple4_part_from_nrec_with_space(env(), mem, img.data(), &row.d, t, 2, cols), 0);
  EXPECT_EQ(text_of(t->flds[3]), "de");
  EXPECT_EQ(text_of(t->flds[1]), "ab");
  EXPECT_EQ(t->flds[0]->state, DOP_STATE_NULL);
  EXPECT_EQ(t->flds[5]->state, DOP_STATE_NULL);
  // The hidden fields are filled by a partial read as well, although no list names them.
  EXPECT_EQ(t->flds[t->n_slots - 1]->rd.v.row, kRowno);
  EXPECT_EQ(reinterpret_cast<nrec_row_version *>(t->flds[t->n_slots - 2])->trx_id, kTrx);
  // The record has six columns, so position 9 does not exist in it and the read is refused.
  const udint2 bad[] = {9};
  EXPECT_EQ(tuple4_part_from_nrec_with_space(env(), mem, img.data(), &row.d, t, 1, bad),
            NREC_EC_BAD_IMAGE);
  EXPECT_EQ(host.top_loc(), "tuple4_part_from_nrec_with_space");
  tuple4_free(env(), mem, t, &row.d);

  struct Order {
    std::vector<sdint2> ids;
    // How often each locator is expected to be called: by fixed position or offset, by walking
    // from the start, or by continuing from a cached column. They pin the path taken, since the
    // values alone would be the same.
    int fixed, walk, from;
    const char *why;
  } orders[] = {
      {{5, 2, -1}, 1, 1, 0, "5 walks and is cached; 2 lies below it: slot 10"},
      {{3, 5}, 0, 1, 1, "3 walks and is cached; 5 continues from it: slot 12"},
      {{2, 5}, 0, 2, 0, "2 walks but is no variable column: nothing cached"},
      {{0, 5}, 1, 1, 0, "a fixed column leaves the cache empty"},
  };
  for (const Order &o : orders) {
    SCOPED_TRACE(o.why);
    tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &row.d, o.ids.data(),
                                                           static_cast<udint2>(o.ids.size()), 0);
    ASSERT_NE(fi, nullptr);
    // Reset after the fill info is made, so only the calls of the next fill count.
    log.fixed = log.walk = log.from = 0;
    ASSERT_EQ(tuple4_fill_data(env(), fi, img.data(), mem, &row.d), 0);
    EXPECT_EQ(log.fixed, o.fixed);
    EXPECT_EQ(log.walk, o.walk);
    EXPECT_EQ(log.from, o.from);
    for (size_t i = 0; i < o.ids.size(); i++) {
      if (o.ids[i] == 5) {
        EXPECT_EQ(text_of(fi->vals[i]), "zzz");
      }
      if (o.ids[i] == 2) {
        EXPECT_EQ(fi->vals[i]->i.v, 3);
      }
    }
    // The INT is kept in the fill info itself, even though none of these lists asks for -13.
    EXPECT_EQ(fi->int_item_val, 4321);
    // Filled again: the strings' data is released first, nothing is left.
    ASSERT_EQ(tuple4_fill_data(env(), fi, img.data(), mem, &row.d), 0);
    tuple4_fillinfo_free(env(), mem, fi, &row.d);
  }

  const sdint2 ids[] = {0, 3, -6, -13, -16};
  tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &row.d, ids, 5, 0);
  ASSERT_NE(fi, nullptr);
  // Position 3 is in both lists, so its item is skipped. Position 7 matches no item and changes
  // nothing.
  const sdint2 slct[] = {3, 7};
  ASSERT_EQ(tuple4_fill_data_by_slct(env(), fi, img.data(), mem, &row.d, slct, 2), 0);
  EXPECT_EQ(fi->vals[0]->i.v, 1);
  EXPECT_EQ(fi->vals[1]->state, DOP_STATE_NULL) << "in the list: left alone";
  EXPECT_EQ(fi->vals[2]->i8.v, 600);
  EXPECT_EQ(fi->vals[3]->i.v, 4321);
  EXPECT_EQ(fi->vals[4]->i.v, 30);
  // Makes the host's answer for -6 fail. The caller gets -1, not the host's own code.
  log.version_fail = -6;
  EXPECT_EQ(tuple4_fill_data(env(), fi, img.data(), mem, &row.d), -1);
  tuple4_fillinfo_free(env(), mem, fi, &row.d);
  EXPECT_EQ(mem.n_live(), 1u) << "only the row's own tuple";
}

// A non-cluster object id: slot 0 in the single-item fill, column 0 through
// slot 10 in the cached one.
TEST_F(NrecWrite, ObjectIdOfNonClusterRecords) {
  testsupport::nrec_locator_install(host);
  Row row(env(), mem);
  row.columns("m17:v00112233445566778899aabbccddeeff m7:v01000000");
  row.build();
  // build() leaves this length at 0, and for type 17 the length is also the stored width.
  row.flds()[0].type.len = 16;
  set_fixed_offsets(row.d);
  row.fill();
  const bytes img = row.write();
  ASSERT_FALSE(img.empty());
  const sdint2 ids[] = {-14};
  tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &row.d, ids, 1, 0);
  ASSERT_NE(fi, nullptr);
  // The id is the first column, right after the length word and one bitmap byte, so it takes bytes
  // 3 to 18.
  const std::string want = hex(bytes(img.begin() + 3, img.begin() + 19));
  ASSERT_EQ(tuple4_fill_fld_data(env(), -14, 0, fi->vals, nullptr, nullptr, img.data(), mem, &row.d,
                                 nullptr, 0),
            0);
  EXPECT_EQ(hex(bytes(fi->vals[0]->s.data, fi->vals[0]->s.data + fi->vals[0]->s.len)), want);
  auto &log = testsupport::nrec_host_log();
  log.fixed = 0;
  ASSERT_EQ(tuple4_fill_data(env(), fi, img.data(), mem, &row.d), 0);
  // Exactly one call of the fixed locator shows that the cached fill took the id from column 0.
  EXPECT_EQ(log.fixed, 1);
  EXPECT_EQ(hex(bytes(fi->vals[0]->s.data, fi->vals[0]->s.data + fi->vals[0]->s.len)), want);
  tuple4_fillinfo_free(env(), mem, fi, &row.d);
}

// Fill-info items written as main columns: code 0 even for a differing
// stored form (whose bytes are written), the manual value unchanged, 3
// for NULL, and a pseudo-column refused.
TEST_F(NrecWrite, FillInfoItemsWritten) {
  Row row(env(), mem);
  row.columns("m7:v01000000 m2:v6162 m2:n");
  row.build();
  row.d.has_stored_form = 1;
  row.d.has_cyt_manual = 1;
  row.flds()[1].keep_stored = 1;
  const sdint2 ids[] = {0, 1, 2, -1};
  tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &row.d, ids, 4, 0);
  ASSERT_NE(fi, nullptr);
  row.set_in(fi->vals[0], 7, from_hex("2a000000"));
  row.set_in(fi->vals[1], 2, from_hex("6162"));
  fi->stored_vals[1] = tuple4_fld_data_alloc_low(env(), mem, 2);
  row.set_in(fi->stored_vals[1], 2, from_hex("7a7a7a"));
  bytes buf(64, 0);
  // Three main columns need one bitmap byte, so column data starts at 3. Each call sets its code
  // in the bitmap and moves cur past what it wrote.
  udbyte *cur = buf.data() + 3;
  for (udint2 i = 0; i < 3; i++)
    ASSERT_EQ(tuple4_fillinfo_write_data_to_nrec(env(), mem, fi, i, &row.d, buf.data(), &cur), 0);
  // 0x30 is code 3 in bits 4 and 5, the place of column 2. Columns 0 and 1 have code 0, and the
  // NULL leaves no bytes behind.
  EXPECT_EQ(hex(bytes(buf.begin() + 2, buf.begin() + (cur - buf.data()))),
            "30"
            "2a000000"
            "837a7a7a");
  // The variable-width bytes of items 1 .. 2: the stored form's 1 + 3 (the
  // NULL adds nothing); item 0 is fixed-width, item 3 a pseudo-column.
  const tuple4_fill_items all{0, 4}, tail{2, 4};
  // The item range ends before its second number, so all covers items 0 to 3 and tail only 2 and
  // 3.
  EXPECT_EQ(tuple4_fillinfo_get_unfixed_size_for_nrec(fi, &all, &row.d), 4u);
  EXPECT_EQ(tuple4_fillinfo_get_unfixed_size_for_nrec(fi, &tail, &row.d), 0u);

  // A manual value goes as it is, even for an encrypted column.
  row.flds()[2].encrypted = 1;
  row.flds()[2].cipher.cipher_id = 0x202;
  fi->cyt_manual[2] = tuple4_fld_data_alloc_low(env(), mem, 18);
  row.set_in(fi->cyt_manual[2], 18, from_hex("c1c2"));
  cur = buf.data() + 3;
  // The earlier pass left code 3 for this column. With the byte cleared, the expected 00 shows the
  // manual value's own code.
  buf[2] = 0;
  ASSERT_EQ(tuple4_fillinfo_write_data_to_nrec(env(), mem, fi, 2, &row.d, buf.data(), &cur), 0);
  EXPECT_EQ(hex(bytes(buf.begin() + 2, buf.begin() + (cur - buf.data()))), "0082c1c2");
  // One prefix byte and two value bytes. Encryption would have made it longer, so the size follows
  // the manual value just as the writer does.
  EXPECT_EQ(tuple4_fillinfo_get_unfixed_size_for_nrec(fi, &tail, &row.d), 3u)
      << "the manual value, unencrypted";
  EXPECT_EQ(tuple4_fillinfo_write_data_to_nrec(env(), mem, fi, 3, &row.d, buf.data(), &cur),
            EC_INVALID_PARAM_VALUE);
  EXPECT_EQ(host.top_loc(), "tuple4_write_data_to_nrec_low");
  tuple4_fillinfo_free(env(), mem, fi, &row.d);
}

}  // namespace

namespace {

// The inner-record bound of a stored image covers the inner record its
// keys make (a code-1 key counted by the larger of its two lengths); the
// size a variable column adds; the app writer's length limit.
TEST_F(NrecWrite, InnerBoundColumnSizesAndAppLimit) {
  testsupport::nrec_locator_install(host);
  Row row(env(), mem);
  row.columns("m7:v01000000 m2:v" + std::string(300, '6') + " m2:n m2:v6162 a7:v09000000");
  row.build();
  row.d.has_stored_form = 1;
  row.flds()[3].keep_stored = 1;
  const udint2 keys[] = {0, 1, 2, 3};
  // Only the address is kept, so the array has to live as long as the description is used.
  row.d.key_flds = keys;
  set_fixed_offsets(row.d);
  row.fill();
  row.tp->stored_flds[3] = tuple4_fld_data_alloc_low(env(), mem, 2);
  row.set_in(row.tp->stored_flds[3], 2, from_hex("7a7a7a"));
  const bytes img = row.write();
  ASSERT_FALSE(img.empty());
  // With no keys the fixed part of the bound remains, and the next check adds the keys to it.
  row.d.n_key_flds = 0;
  EXPECT_EQ(tuple4_inner_rec_len_by_nrec(env(), img.data(), &row.d), 24u);
  row.d.n_key_flds = 4;
  // 24 + 1; 4; 2 + 150; 2 (NULL); 2 + 3.
  EXPECT_EQ(tuple4_inner_rec_len_by_nrec(env(), img.data(), &row.d), 25u + 4 + 152 + 2 + 5);
  tuple4 *back = tuple4_from_nrec(env(), mem, img.data(), &row.d, nullptr);
  ASSERT_NE(back, nullptr);
  bytes inner(400);
  ASSERT_NE(tuple4_convert_to_inner_nrec(env(), mem, back, &row.d, inner.data(), nullptr), nullptr);
  // The bound must never be too small, since a caller may size a buffer by it; being larger is
  // allowed.
  EXPECT_LE(nrec_get_len(inner.data()), tuple4_inner_rec_len_by_nrec(env(), img.data(), &row.d));
  tuple4_free(env(), mem, back, &row.d);
  // Twenty bytes end inside the 150-byte second column, so the key lengths cannot be read. The
  // result 0 means failure, as even a record without keys gives 24.
  bytes cut(img.begin(), img.begin() + 20);
  nrec_set_len(cut.data(), 20);
  EXPECT_EQ(tuple4_inner_rec_len_by_nrec(env(), cut.data(), &row.d), 0u) << "damaged";

  struct Size {
    size_t len;
    // An empty value still takes its prefix byte. From 128 bytes on the prefix has two bytes, so
    // one byte more of data adds two to the size.
    udint4 want;
  } sizes[] = {{0, 1}, {127, 128}, {128, 130}};
  for (const Size &z : sizes) {
    dop_data *v = tuple4_fld_data_alloc_low(env(), mem, 2);
    row.set_in(v, 2, bytes(z.len, 0x41));
    EXPECT_EQ(tuple4_get_napp_unfixed_data_size_for_nrec_ex(nullptr, &row.flds()[1], v, 0), z.want);
    EXPECT_EQ(tuple4_get_napp_unfixed_data_size_for_nrec_ex(nullptr, &row.flds()[1], v, 1), z.want);
    dop_data_clear_ex(env(), mem, v, 2);
    // The cleared cell is NULL and adds nothing, unlike the empty value, which adds 1.
    EXPECT_EQ(tuple4_get_napp_unfixed_data_size_for_nrec_ex(nullptr, &row.flds()[1], v, 0), 0u);
    dop_data_free(env(), mem, v, 2);
  }

  // The app entries from the image start reach the limit.
  bytes buf(64, 0);
  udbyte *cur = buf.data() + 10;
  // The entry needs 5 bytes from offset 10 and would end at 15, past the limit of 12.
  row.d.max_rec_len = 12;
  EXPECT_EQ(tuple4_convert_app_data_to_nrec(env(), mem, row.tp, &row.d, buf.data(), buf.data(),
                                            &cur, 4, 5),
            EC_REC_TOO_LONG);
  EXPECT_EQ(host.top_loc(), "tuple4_convert_app_data_to_nrec");
  row.d.max_rec_len = 0;
  // Set back to the start, since the failed call may have moved it.
  cur = buf.data() + 10;
  EXPECT_EQ(tuple4_convert_app_data_to_nrec(env(), mem, row.tp, &row.d, buf.data(), buf.data(),
                                            &cur, 4, 5),
            0);
  // 0x84 is the prefix for a 4-byte value with code 0, followed by the INTEGER 9.
  EXPECT_EQ(hex(bytes(buf.begin() + 10, buf.begin() + (cur - buf.data()))), "8409000000");
}

}  // namespace

namespace {

// Single columns by the other locators: an app column from the previous
// variable column or the start, a column from its variable-data offset
// (slot 27), and the manual bytes of a mode-M column through slot 11.
TEST_F(NrecWrite, SingleColumnLocators) {
  testsupport::nrec_locator_install(host);
  Row row(env(), mem);
  row.columns("m7:v01000000 m2:v6162 m2:n m2:vc1c2c3 a2:v787978");
  row.build();
  // Only the mode is set and encrypted stays 0, so write() stores the bytes as they are while the
  // locators treat them as manual.
  row.flds()[3].cipher.mode = CYT_COL_MODE_MANUAL;
  row.flds()[2].cipher.mode = CYT_COL_MODE_MANUAL;
  set_fixed_offsets(row.d);
  row.fill();
  const bytes img = row.write();
  ASSERT_FALSE(img.empty());
  const sdint2 ids[] = {4, 1};
  tuple4_fillinfo *fi = tuple4_fillinfo_space_create_low(env(), mem, &row.d, ids, 2, 0);
  ASSERT_NE(fi, nullptr);
  // A 3-byte header and the INTEGER: "ab"'s prefix is at 7, its bytes at 8.
  ASSERT_EQ(tuple4_fill_app_fld_data(env(), 4, 0, fi->vals, nullptr, img.data(), mem, &row.d,
                                     nullptr, 0xFFFF, 0, 0),
            0);
  EXPECT_EQ(text_of(fi->vals[0]), "xyx");
  // The string is released before the same cell is filled again through the other path.
  dop_data_clear_ex(env(), mem, fi->vals[0], 2);
  ASSERT_EQ(tuple4_fill_app_fld_data(env(), 4, 0, fi->vals, nullptr, img.data(), mem, &row.d,
                                     nullptr, 1, 8, 2),
            0);
  EXPECT_EQ(text_of(fi->vals[0]), "xyx");
  ASSERT_EQ(tuple4_fill_fld_data_by_rec_var_offset(env(), 1, 1, fi->vals, nullptr, img.data(), mem,
                                                   &row.d, nullptr, 7),
            0);
  EXPECT_EQ(text_of(fi->vals[1]), "ab");
  // This offset lies in the 12-byte trailer, past the column data, so a value read from there must
  // be refused.
  EXPECT_EQ(tuple4_fill_fld_data_by_rec_var_offset(env(), 1, 1, fi->vals, nullptr, img.data(), mem,
                                                   &row.d, nullptr, img.size() - 3),
            NREC_EC_BAD_IMAGE);
  EXPECT_EQ(host.top_loc(), "tuple4_fill_fld_data_low");

  struct Manual {
    udint2 col;
    sdint4 mlen;
    const char *why;
  } cases[] = {{3, 3, "mode M with bytes"}, {2, -2, "mode M, NULL"}, {1, -1, "another mode"}};
  for (const Manual &m : cases) {
    udint2 len = 0;
    sdint4 code = 0, mlen = 0;
    // Starts non-null so that a null afterwards can only come from the call.
    const udbyte *mb = img.data();
    tuple4_nrec_get_nth_fld_cyt_manual(env(), &row.d, img.data(), m.col, &len, &code, &mb, &mlen);
    // The length also carries the reason: -2 means a manual column that is NULL, -1 a column of
    // another mode, and mb is null in both cases.
    EXPECT_EQ(mlen, m.mlen) << m.why;
    EXPECT_EQ(mb == nullptr, m.mlen < 0) << m.why;
    if (mb) {
      EXPECT_EQ(hex(bytes(mb, mb + mlen)), "c1c2c3");
    }
  }
  // With the manual flag a mode-M column's bytes become the manual value.
  dop_data *man[2] = {};
  // The second number selects the item, so the bytes of column 3 go to slot 1 of both arrays. That
  // item was made for column 1, which has the same type.
  ASSERT_EQ(tuple4_fill_fld_data(env(), 3, 1, fi->vals, nullptr, man, img.data(), mem, &row.d,
                                 nullptr, 1),
            0);
  ASSERT_NE(man[1], nullptr);
  EXPECT_EQ(text_of(man[1]), "\xc1\xc2\xc3");
  // The "ab" read into this cell earlier is gone: a manual column leaves its ordinary value NULL.
  EXPECT_EQ(fi->vals[1]->state, DOP_STATE_NULL);
  // The array belongs to the test, so freeing the fill info does not release this cell.
  dop_data_free(env(), mem, man[1], 18);
  tuple4_fillinfo_free(env(), mem, fi, &row.d);
}

}  // namespace
