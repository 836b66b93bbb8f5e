// The server reply writers against hand-written golden bytes, and their
// descriptions read back by the client's reply validation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/zql_resp/resp_fixture.h"
#include "zql/src/net/zql_svr_write.h"

namespace {

using testsupport::from_hex;
using testsupport::hex;
using Bytes = std::vector<udbyte>;

// Copies the half-open range from up to, not including, to. Both are absolute offsets into b, so
// to must not pass b.size().
Bytes span(const Bytes &b, size_t from, size_t to) {
  return Bytes(b.begin() + from, b.begin() + to);
}
// Decoding and encoding again gives both sides of a comparison the same form, so the literals can
// be spaced by field.
std::string golden(const char *h) { return hex(from_hex(h)); }

TEST(SvrErrmsg, FourPartsFromOffset64) {
  // The 0xEE fill makes a byte written past the returned end visible, as m[80] shows below.
  Bytes m(256, 0xEE);
  // A null part and an empty one are written alike, as a zero length without text: 64 + 4 * 4 =
  // 80.
  EXPECT_EQ(msg_set_errmsg(m.data(), nullptr, "", nullptr, "", ""), 80u);
  EXPECT_EQ(hex(span(m, 64, 80)), golden("00000000 00000000 00000000 00000000"));
  EXPECT_EQ(m[80], 0xEE);
  // Each part is a 4-byte little-endian length and its text without a terminator: 64 + (4+1) +
  // (4+2) + 4 + (4+4) = 87.
  EXPECT_EQ(msg_set_errmsg(m.data(), nullptr, "a", "bc", nullptr, "oops"), 87u);
  EXPECT_EQ(hex(span(m, 64, 87)),
            golden("01000000 61  02000000 6263  00000000  04000000 6f6f7073"));
}

TEST(SvrErrmsg, RaftPrefixOnlyForTextsOf1To1799Bytes) {
  struct Case {
    size_t len;
    // Both edges are taken from each side: an empty text stays empty, 1799 bytes still get the
    // prefix and 1800 go out bare.
    bool prefixed;
  } cases[] = {{0, false}, {1, true}, {1799, true}, {1800, false}};
  const std::string prefix = "[raft:3, inst:-1]";
  for (const auto &c : cases) {
    std::string text(c.len, 'm');
    // Sized to end exactly at the last byte of a prefixed reply. The first three parts take 5 + 4
    // + 4 = 13 bytes, so a 1-byte text gives 64 + 13 + 4 + 17 + 1 = 99, which is also the expected
    // end.
    Bytes m(64 + 13 + 4 + prefix.size() + c.len, 0);
    udint4 end = msg_set_errmsg_with_raft_info(m.data(), nullptr, "p", "", "", text.c_str(), 3, -1);
    const std::string want = c.prefixed ? prefix + text : text;
    const size_t at = 64 + 5 + 4 + 4;  // behind parts 1 to 3
    // The stored length has to count the prefix too, since a reader finds the end of the text by
    // it: 17 + 1 = 18 for the 1-byte text.
    EXPECT_EQ(kx_le_get_u32(&m[at]), want.size()) << c.len;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&m[at + 4]), want.size()), want) << c.len;
    EXPECT_EQ(end, at + 4 + want.size()) << c.len;
  }
}

TEST(SvrLobIds, TableIdThenColumnId) {
  udbyte a[8] = {};
  udint2 n = 0;
  // Four bytes of table id and two of column id, both little-endian. The count is given twice, as
  // the return value and through n, and the last two bytes of a stay zero.
  EXPECT_EQ(msg_set_db_tab_col_id(a, 0x01020304u, 0x0506, &n), 6u);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(hex(a, 8), golden("04030201 0605 0000"));
}

TEST(SvrTypeAdjust, TableOfChanges) {
  // One row is a type before and after the call, with the three settings between. A null name
  // means that the type keeps its own name, even where its numbers change: {16, 6, 0x2006} without
  // tz loses the 0x2000 bit of its scale and returns no name.
  struct Case {
    msg_svr_type in;
    sdint4 number, tz, rowid;
    msg_svr_type out;
    const char *name;
  } cases[] = {
      {{9, 0, 0, 0}, 1, 0, 0, {9, 0, 129, 0}, nullptr},
      {{9, 10, 2, 0}, 1, 0, 0, {9, 10, 2, 0}, nullptr},
      {{9, 0, 129, 0}, 0, 0, 0, {9, 0, 0, 0}, "NUMBER"},
      {{9, 38, 129, 0}, 0, 0, 0, {9, 0, 0, 0}, "NUMBER"},
      {{9, 38, 129, 0}, 1, 0, 0, {9, 38, 129, 0}, nullptr},
      {{16, 6, 0x2006, 0}, 0, 0, 0, {16, 6, 6, 0}, nullptr},
      {{26, 9, 0x2009, 0}, 0, 0, 0, {26, 9, 9, 0}, nullptr},
      {{26, 9, 0x2009, 0}, 0, 1, 0, {26, 9, 0x2009, 0}, nullptr},
      {{23, 6, 0x2006, 0}, 0, 0, 0, {23, 6, 0x2006, 0}, nullptr},
      {{28, 12, 3, 0}, 0, 0, 1, {8, 8, 0, 0}, "BIGINT"},
      {{28, 12, 3, 0}, 0, 0, 0, {28, 12, 3, 0}, nullptr},
      {{12, 100, 8192, 0}, 0, 0, 0, {19, 0, 0, 0}, "TEXT"},
      {{12, 100, 16384, 0}, 0, 0, 0, {19, 0, 0, 0}, "TEXT"},
      {{12, 100, 0x0315, 0}, 0, 0, 0, {19, 0, 0, 0}, "TEXT"},
      {{12, 100, 5, 0}, 0, 0, 0, {12, 100, 5, 0}, nullptr},
      {{29, 1, 1, 0}, 0, 0, 0, {2, 32767, 0, 0}, "VARCAHR"},
      {{7, 4, 0, 0}, 1, 1, 1, {7, 4, 0, 0}, nullptr},
  };
  for (const auto &c : cases) {
    // The call changes the type in place, so it works on a copy and the row stays as the
    // expectation was written.
    msg_svr_type t = c.in;
    const char *name = msg_chg_ntype_if_necessary(&t, c.number, c.tz, c.rowid);
    std::string what = std::to_string(c.in.code) + "/" + std::to_string(c.in.scale);
    EXPECT_EQ(t.code, c.out.code) << what;
    EXPECT_EQ(t.prec, c.out.prec) << what;
    EXPECT_EQ(t.scale, c.out.scale) << what;
    // EXPECT_STREQ takes two null pointers as equal and a null against a text as a failure, so
    // rows without a new name are checked as well.
    EXPECT_STREQ(name, c.name) << what;
  }
}

TEST(SvrDesinfo, EveryFieldInPlace) {
  Bytes a(128, 0xEE);
  msg_svr_type t{2, 20, 7, 10};
  udint2 n = 0;
  msg_set_desinfo(a.data(), "VARCHAR", 1, 0x8, "C1", "B", &t, nullptr, "T", "S", 0x11223344u, 2, &n,
                  0, nullptr);
  // The fixed part is 32 bytes: four 4-byte words, the 2-byte flags, the table and column ids, and
  // four 2-byte name lengths. The texts C1, VARCHAR, T and S add 11, and the last name brings its
  // own length, 2 + 1, which makes 46.
  ASSERT_EQ(n, 46);
  // The third word packs two values, scale 7 in the low half and the type's fourth value, 10, in
  // the high half. Byte 47 must still be the fill.
  EXPECT_EQ(hex(span(a, 0, 47)), golden("02000000 14000000 07000a00 01000000 0800 44332211 0200"
                                        "0200 0700 0100 0100 4331 56415243484152 54 53"
                                        "0100 42  ee"));
}

TEST(SvrDesinfo, TypeWordsPrecisionAndScale) {
  // Code 119 is written as 120 for class 2; with class 1 or no class it stays 119.
  const msg_svr_class cls2{2}, cls1{1};
  struct Case {
    msg_svr_type t;
    const msg_svr_class *cls;
    // The expected words as sent. Codes 24 and 25 go out as 9, and 12 and 19 get the largest
    // signed 32-bit precision. The high half of the scale word depends on code and scale together:
    // {0, 30, 8, 15} gives 8 | 15 << 16 = 0x000F0008, while {2, 30, 6, 15} gives plain 6.
    udint4 type, prec, scale;
  } cases[] = {
      {{24, 10, 2, 0}, nullptr, 9, 10, 2},
      {{25, 10, 2, 0}, nullptr, 9, 10, 2},
      {{119, 0, 0, 0}, &cls2, 120, 0, 0},
      {{119, 0, 0, 0}, &cls1, 119, 0, 0},
      {{119, 0, 0, 0}, nullptr, 119, 0, 0},
      {{12, 0, 0, 0}, nullptr, 12, 0x7FFFFFFFu, 0},
      {{19, 0, 0, 0}, nullptr, 19, 0x7FFFFFFFu, 0},
      {{0, 30, 8, 15}, nullptr, 0, 30, 8 | 15u << 16},
      {{1, 30, 7, 15}, nullptr, 1, 30, 7 | 15u << 16},
      {{2, 30, 6, 15}, nullptr, 2, 30, 6},
      {{5, 3, 7, 15}, nullptr, 5, 3, 7},
  };
  for (const auto &c : cases) {
    udbyte a[64] = {};
    udint2 n = 0;
    msg_set_desinfo(a, "", 0, 0, "", nullptr, &c.t, c.cls, nullptr, nullptr, 0, 0, &n, 0, nullptr);
    // With empty or null names, and neither a last name nor an encryption block, just the fixed
    // part is left.
    EXPECT_EQ(n, 32) << c.t.code;
    EXPECT_EQ(kx_le_get_u32(a + 0), c.type) << c.t.code;
    EXPECT_EQ(kx_le_get_u32(a + 4), c.prec) << c.t.code;
    EXPECT_EQ(kx_le_get_u32(a + 8), c.scale) << c.t.code;
  }
}

TEST(SvrDesinfo, EncryptionBlockAndTheLobSlotAheadOfIt) {
  msg_svr_type t{18, 100, 0, 0};
  Bytes a(96, 0xEE);
  udint2 n = 0;
  msg_set_desinfo(a.data(), "", 0, 0x200, "", nullptr, &t, nullptr, nullptr, nullptr, 0, 0, &n, 7,
                  "K1");
  // Flag 0x200 adds the block: a 4-byte key id, a 2-byte key length and the key, 4 + 2 + 2 = 8 for
  // K1.
  ASSERT_EQ(n, 32 + 8);
  EXPECT_EQ(hex(span(a, 32, 40)), golden("07000000 0200 4b31"));
  // A LOB column clients read with its ids first.
  msg_set_desinfo(a.data(), "", 0, 0x202, "", nullptr, &t, nullptr, nullptr, nullptr, 0, 0, &n, 7,
                  "K1");
  ASSERT_EQ(n, 32 + 6 + 8);
  // The first call left its block at offset 32, so the six zeros here show that the writer clears
  // the id slot itself. Flag 0x2 reserves that slot and moves the block to offset 38.
  EXPECT_EQ(hex(span(a, 32, 46)), golden("000000000000 07000000 0200 4b31"));
}

TEST(SvrParamDesc, PlainEncryptedAndAdjusted) {
  // The plain type, its name, the key id and the key, which stand in for the parameter's own type
  // when encryption is asked for.
  const msg_svr_enc enc{{2, 100, 0, 0}, "VARCHAR", 9, "CEK"};
  msg_svr_param p{};
  p.type = {7, 4, 0, 0};
  p.type_name = "DT_INT";
  p.name = "P1";
  p.nullable = 1;
  p.flag1 = 1;
  p.flag2 = 1;
  Bytes m(256, 0xEE);
  // The description starts at the given offset and the return value is its absolute end: 32 + 2
  // for P1 + 3 for INT, as the DT_ in front of the type name is dropped.
  EXPECT_EQ(msg_fill_para_desc(m.data(), 64, &p, 0, 0, 0, 1), 64u + 37);
  EXPECT_EQ(hex(span(m, 64, 101)), golden("07000000 04000000 00000000 01000000 0801 00000000 0000"
                                          "0200 0300 0000 0000 5031 494e54"));
  // Encrypted: the plain type, its name and the key.
  p.flag1 = p.flag2 = 0;
  p.encrypted = 1;
  p.enc = &enc;
  p.mode = 2;
  p.name = nullptr;
  // 32 + 7 for VARCHAR + 9 for the block, 4 + 2 + 3 with CEK. The null name counts as length 0.
  EXPECT_EQ(msg_fill_para_desc(m.data(), 0, &p, 0, 0, 0, 1), 32u + 7 + 9);
  // Flags 0x0210 join 0x10, the encrypted parameter, with 0x200, the block behind the names. The
  // mode, 2, takes the place a column id has in a column description.
  EXPECT_EQ(hex(span(m, 0, 48)), golden("02000000 64000000 00000000 01000000 1002 00000000 0200"
                                        "0000 0700 0000 0000 56415243484152 09000000 0300 43454b"));
  // Without the encryption argument: its own type, the flag kept, no block.
  EXPECT_EQ(msg_fill_para_desc(m.data(), 0, &p, 0, 0, 0, 0), 32u + 3);
  EXPECT_EQ(kx_le_get_u32(&m[0]), 7u);
  EXPECT_EQ(kx_le_get_u16(&m[16]), 0x10);
  // A ROWID parameter with the rowid setting.
  msg_svr_param r{};
  r.type = {28, 12, 0, 0};
  r.type_name = "DT_ROWID";
  EXPECT_EQ(msg_fill_para_desc(m.data(), 0, &r, 0, 0, 1, 0), 32u + 6);
  // Type and precision both become 8, and the name comes from the type change instead of from
  // type_name.
  EXPECT_EQ(hex(span(m, 0, 12)), golden("08000000 08000000 00000000"));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&m[32]), 6), "BIGINT");
}

TEST(SvrColDesc, NamesFlagsAndName5) {
  msg_svr_col c{};
  c.type = {7, 4, 0, 0};
  c.type_name = "INT";
  c.name = "ID";
  c.table = "T";
  c.schema = "S";
  c.base_name = "ID_B";
  c.auto_unique = 1;
  c.word3 = 1;
  Bytes m(256, 0xEE);
  // An in-out offset: each call writes at it and moves it behind the description, so columns are
  // chained by passing the same variable again.
  udint4 off = 64;
  msg_fill_col_desc_by_pln(m.data(), &off, &c, 1, 0, 0, 0, 0);
  // ID, INT, T and S take 7 bytes; the fifth name takes 2 + 4 behind them.
  ASSERT_EQ(off, 64u + 32 + 7 + 6);
  EXPECT_EQ(hex(span(m, 64, off + 1)), golden("07000000 04000000 00000000 00000000 0100 00000000"
                                              "0100 0200 0300 0100 0100 4944 494e54 54 53"
                                              "0400 49445f42 ee"));
  // Without name 5, the next column right behind.
  c.word3 = 0;
  c.auto_unique = 0;
  udint4 next = off;
  msg_fill_col_desc_by_pln(m.data(), &off, &c, 0, 0, 0, 0, 0);
  // base_name is still set, yet with the ext argument at 0 neither its length nor its text is
  // written.
  EXPECT_EQ(off, next + 32 + 7);
  EXPECT_EQ(kx_le_get_u16(&m[next + 16]), 0x4);
}

TEST(SvrColDesc, LobColumns) {
  const msg_svr_enc enc{{12, 0, 16384, 0}, "CLOB", 5, "K"};
  msg_svr_col c{};
  c.type = {12, 0, 16384, 0};  // a CLOB stored as BLOB
  c.type_name = "BLOB";
  c.name = "L";
  c.lob = 1;
  c.word3 = 1;
  c.table_id = 0x1000;
  c.col_id = 3;
  Bytes m(128, 0xEE);
  udint4 off = 0;
  msg_fill_col_desc_by_pln(m.data(), &off, &c, 0, 0, 0, 0, 0);
  // L and TEXT take 5 bytes and the two ids 6. The type went from 12 with scale 16384 to 19, so
  // the new name is sent instead of BLOB.
  ASSERT_EQ(off, 32u + 5 + 6);
  EXPECT_EQ(hex(span(m, 0, off)), golden("13000000 ffffff7f 00000000 00000000 0200 00000000 0100"
                                         "0100 0400 0000 0000 4c 54455854 00100000 0300"));
  // Encrypted too: the ids, then the encryption block.
  c.enc = &enc;
  off = 0;
  msg_fill_col_desc_by_pln(m.data(), &off, &c, 0, 0, 0, 0, 1);
  ASSERT_EQ(off, 32u + 5 + 6 + 7);
  EXPECT_EQ(kx_le_get_u16(&m[16]), 0x202);
  // Offset 37 is 32 + 5, where the names end. The reserved slot now holds the real ids, 0x1000 and
  // 3, and the key block follows them.
  EXPECT_EQ(hex(span(m, 37, off)), golden("00100000 0300 05000000 0100 4b"));
}

TEST(SvrColDesc, NullTypedColumnIsAVarchar) {
  msg_svr_col c{};
  c.type = {29, 0, 0, 0};
  c.type_name = "NULL";
  c.name = "N";
  c.word3 = 1;
  Bytes m(96, 0);
  udint4 off = 0;
  msg_fill_col_desc_by_pln(m.data(), &off, &c, 0, 0, 0, 0, 0);
  EXPECT_EQ(hex(span(m, 0, 12)), golden("02000000 ff7f0000 00000000"));
  // The type name starts at 33, behind the 32 fixed bytes and the one-letter column name.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&m[33]), 7), "VARCAHR");
}

// The mapping written out in ranges, parsed here independently
// of the writer's table.
const char kKinds[] =
    "0: 129; 1: 133; 2: 157; 3: 158; 4: 147; 5: 148; 6: 135; 7: 160; 8: 159; 9: 128; 10: 149; "
    "11: 143; 12: 137; 13: 136; 14: 138; 15: 187; 16: 150; 17: 151; 18 to 20: 139 to 141; 21: "
    "143; 22: 131; 23: 152; 24: 144; 25: 145; 26: 162; 27: 187; 28: 142; 29: 146; 30: 188; 31 "
    "to 33: 197 to 199; 34: 201; 35: 200; 36: 154; 37: 155; 38: 190; 39: 187; 40: 139; 41: 192; "
    "42: 187; 43 to 45: 194 to 196; 46: 187; 47 to 51: 204 to 208; 52: 129; 53: 133; 54: 139; "
    "55: 146; 56 to 72: 209 to 225; 73: 163; 74: 187; 75: 226; 76: 227; 77 to 83: 233 to 239; "
    "84: 153; 85: 164; 86: 165; 87 to 89: 240 to 242; 90: 162; 91 to 97: 244 to 250; 98: 166; "
    "99: 143; 100: 233; 101: 131; 102: 260; 103: 253; 104: 254; 105: 252; 106: 251; 107 to 111: "
    "255 to 259; 112 to 118: 262 to 268; 119: 270; 120: 187; 121: 187; 122: 271";

TEST(SvrStmtKind, EveryType) {
  // -1 marks a type the text does not mention, so a gap in it fails below instead of passing
  // unseen.
  std::vector<int> want(123, -1);
  std::stringstream in(kKinds);
  std::string item;
  while (std::getline(in, item, ';')) {
    int a, b, c, d;
    // The range form has to be tried first. On a single entry such as 0: 129 it stops after one
    // number, and the other branch then reads the entry anew.
    if (sscanf(item.c_str(), " %d to %d: %d to %d", &a, &b, &c, &d) == 4) {
      ASSERT_EQ(b - a, d - c) << item;
      // Both sides of a range run in step: 18 to 20: 139 to 141 gives 18 the kind 139, 19 the kind
      // 140 and 20 the kind 141.
      for (int k = 0; k <= b - a; k++) want[a + k] = c + k;
    } else {
      ASSERT_EQ(sscanf(item.c_str(), " %d: %d", &a, &c), 2) << item;
      want[a] = c;
    }
  }
  for (int t = 0; t < 123; t++) {
    ASSERT_NE(want[t], -1) << t;
    EXPECT_EQ(msg_cmd_from_stmt_type(t), want[t]) << t;
  }
  // The two ends of the longest range as plain numbers, 209 + (72 - 56) = 225, so that they do not
  // rest on the parsing above.
  EXPECT_EQ(msg_cmd_from_stmt_type(56), 209);
  EXPECT_EQ(msg_cmd_from_stmt_type(72), 225);
  // 65535 has a kind of its own; the other tried values past the table, from 123 up to 65534,
  // share 187 with several types inside it.
  EXPECT_EQ(msg_cmd_from_stmt_type(65535), 127);
  for (udint2 t : {123, 200, 65534}) EXPECT_EQ(msg_cmd_from_stmt_type(t), 187) << t;
}

// A prepare reply written with the writers is what the client's validation
// accepts, LOB ids ahead of the encryption block.
class SvrDescRead : public resptest::Handles {};

TEST_F(SvrDescRead, PrepareReplyPassesValidation) {
  const msg_svr_enc enc{{12, 0, 0, 0}, "BLOB", 5, "K"};
  msg_svr_param p{};
  p.type = {2, 50, 0, 0};
  p.type_name = "DT_VARCHAR";
  msg_svr_col lob{};
  lob.type = {12, 0, 0, 0};
  lob.type_name = "BLOB";
  lob.name = "L";
  lob.table = "T";
  lob.lob = 1;
  lob.table_id = 9;
  lob.col_id = 1;
  lob.enc = &enc;
  msg_svr_col plain = lob;
  plain.lob = 0;
  plain.enc = nullptr;
  // The writer's ext argument and the statement's ext_desc must agree, since the fifth name is
  // written or left out by it and the reader has to expect the same layout.
  for (udbyte ext : {0, 1}) {
    stmt_->exec.ext_desc = ext;
    Bytes m(512, 0);
    // The descriptions follow the 64-byte header without gaps: one parameter, then two columns,
    // each starting where the one before ended.
    udint4 off = msg_fill_para_desc(m.data(), 64, &p, 0, 0, 0, 0);
    msg_fill_col_desc_by_pln(m.data(), &off, &lob, ext, 0, 0, 0, 1);
    msg_fill_col_desc_by_pln(m.data(), &off, &plain, ext, 0, 0, 0, 1);
    // Cuts the unused rest, so the message ends with the last description and the length stored
    // below fits it.
    m.resize(off);
    kx_le_put_u16(&m[4], 5);
    kx_le_put_u32(&m[6], off - 64);
    kx_le_put_u16(&m[20], msg_cmd_from_stmt_type(0));
    // The counts must match what was written above, one parameter here and two columns in the next
    // field, because they tell the reader how many descriptions to expect.
    kx_le_put_u16(&m[22], 1);
    kx_le_put_u16(&m[24], 2);
    EXPECT_EQ(zql_msg_validate(5, put(m), con_), EC_ZQL_SUCCESS) << int(ext);
    // One byte short is refused.
    m.pop_back();
    // The length field shrinks with the message, (off - 1) - 64, so the header stays consistent
    // and the refusal comes from the last description being cut short.
    kx_le_put_u32(&m[6], off - 65);
    EXPECT_EQ(zql_msg_validate(5, put(m), con_), EC_ZQL_INVALID_COMM_MSG) << int(ext);
  }
}

}  // namespace
