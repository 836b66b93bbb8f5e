// Values of a row in the server's row format: the row length, counted when
// the server left it 0; the rowid in both protocol forms; one field by the
// offset table or by walking.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "pub/mbs/kx_rowid.h"
#include "zql/src/desc/zql_desc.h"
#include "zql/src/zql_handles.h"

namespace {

using Bytes = std::vector<udbyte>;

// A field as it lies in a row; null for NULL.
struct Fld {
  bool null = false;
  bool long_form = false;
  std::string bytes;
};
Fld val(const std::string &s) { return {false, false, s}; }
Fld long_val(const std::string &s) { return {false, true, s}; }
Fld null_val() { return {true, false, ""}; }

// A row: its length (the real one, or 0), a rowid of rowid_len bytes
// counting 1, 2, ..., the offsets of every field's prefix, the fields.
Bytes make_row(const std::vector<Fld> &f, udint4 rowid_len, bool with_len) {
  // The length and the rowid appended, then room for the offsets: written
  // by index into one size taken up front, gcc 12 at -O2 loses the size
  // and warns of a write into a region of size 0 (stringop-overflow).
  Bytes r(2);
  for (udint4 i = 0; i < rowid_len; i++) r.push_back((udbyte)(i + 1));
  r.resize(r.size() + 2 * f.size());
  for (size_t i = 0; i < f.size(); i++) {
    kx_le_put_u16(&r[2 + rowid_len + 2 * i], (uint16_t)r.size());
    udbyte head[6];
    size_t n = 2;
    if (f[i].null) {
      kx_le_put_u16(head, 0xFFFE);
    } else if (f[i].long_form) {
      kx_le_put_u16(head, 0xFFFF);
      kx_le_put_u32(head + 2, (uint32_t)f[i].bytes.size());
      n = 6;
    } else {
      kx_le_put_u16(head, (uint16_t)f[i].bytes.size());
    }
    r.insert(r.end(), head, head + n);
    r.insert(r.end(), f[i].bytes.begin(), f[i].bytes.end());
  }
  kx_le_put_u16(&r[0], with_len ? (uint16_t)r.size() : 0);
  return r;
}

std::unique_ptr<dhcon> con_at(udint2 level) {
  auto con = std::make_unique<dhcon>();
  con->login.protocol_level = level;
  return con;
}

TEST(RowLength, CountedOverTheFieldsWhenTheRowCarriesNone) {
  struct Case {
    const char *name;
    udint2 level;
    std::vector<Fld> fields;
    udint4 want;
  } cases[] = {
      {"three bytes and a NULL at level 9", 9, {val("abc"), null_val()}, 14 + 4 + 5 + 2},
      {"the same at level 8", 8, {val("abc"), null_val()}, 10 + 4 + 5 + 2},
      {"a long value", 12, {long_val(std::string(70000, 'x'))}, 14 + 2 + 6 + 70000},
      {"an empty value", 9, {val("")}, 14 + 2 + 2},
      {"no columns", 9, {}, 14},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes row = make_row(c.fields, c.level >= 9 ? 12 : 8, false);
    EXPECT_EQ(row.size(), c.want);
    EXPECT_EQ(zql_get_nth_rec_len(con_at(c.level).get(), row.data(), (udint4)c.fields.size()),
              c.want);
  }
  // A row that carries its length is not walked.
  Bytes row = make_row({val("abc"), null_val()}, 12, false);
  kx_le_put_u16(row.data(), 7);
  EXPECT_EQ(zql_get_nth_rec_len(con_at(9).get(), row.data(), 2), 7u);
}

TEST(RowId, BinaryFromLevelNineOldOneUnpackedBelow) {
  Bytes row = make_row({val("a")}, 12, true);
  udbyte out[12];
  memset(out, 0xAA, sizeof out);
  EXPECT_EQ(zql_get_rowid(con_at(9).get(), row.data(), out), out);
  EXPECT_EQ(Bytes(out, out + 12), Bytes(row.begin() + 2, row.begin() + 14));

  // Below level 9: the 8-byte old rowid with the server's rowid layout.
  auto con = con_at(8);
  con->login.rowid_epno_bits = 4;
  con->login.rowid_real_bits = 48;
  con->login.rowid_max_hpno = 4095;
  con->login.rowid_max_epno = 15;
  const udint8 old = (udint8)3 << 60 | (udint8)17 << 48 | 123456;
  Bytes old_row = make_row({val("a")}, 8, true);
  kx_le_put_u64(&old_row[2], old);
  udbyte want[12];
  ASSERT_EQ(kxrd_bin_from_old_rowid(4, 48, 4095, 15, (sdint8)old, want), 0);
  EXPECT_EQ(zql_get_rowid(con.get(), old_row.data(), out), out);
  EXPECT_EQ(Bytes(out, out + 12), Bytes(want, want + 12));
  kxrd r;
  kxrd_from_bin(out, &r);
  EXPECT_EQ(r.epno, 3);
  EXPECT_EQ(r.hpno, 17u);
  EXPECT_EQ(r.row, 123456);
}

// Rows with the 8-byte rowid, found through the offsets and by walking.
TEST(RowField, ThroughTheOffsetsOrByWalking) {
  const std::vector<Fld> fields = {val("abc"), null_val(), long_val("long one"), val("")};
  struct Want {
    slength len;
    std::string bytes;
  } want[] = {{3, "abc"}, {DESC_FLD_NULL, ""}, {8, "long one"}, {0, ""}};
  for (bool with_len : {true, false}) {
    SCOPED_TRACE(with_len ? "row length set" : "row length 0");
    Bytes row = make_row(fields, 8, with_len);
    if (with_len) {
      // Offsets moved by one byte prove that they are read.
      row.insert(row.begin() + 18, 0x5A);
      for (udint4 i = 0; i < 4; i++)
        kx_le_put_u16(&row[10 + 2 * i], (uint16_t)(kx_le_get_u16(&row[10 + 2 * i]) + 1));
    }
    for (udint4 n = 0; n < 4; n++) {
      SCOPED_TRACE(n);
      slength len = 99;
      const udbyte *p = zql_get_nth_fld(row.data(), n, 4, &len);
      EXPECT_EQ(len, want[n].len);
      if (len > 0) {
        EXPECT_EQ(std::string((const char *)p, (size_t)len), want[n].bytes);
      }
    }
  }
}

}  // namespace
