// Parameter descriptions and row entries byte for byte (golden vectors from
// the field tables), the services they call, and every value the encoder
// refuses.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "pub/mbs/kx_rowid.h"
#include "tests/zql_stmt/exec_fixture.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/obj/zql_type.h"
#include "zql/src/stmt/zql_param_run.h"
#include "zql/src/stmt/zql_put_data.h"

namespace {

using namespace exectest;

dtype vc(sdint4 n) { return dtype{DT_VARCHAR, n, 0, nullptr}; }
const dtype kInt{DT_INT, 4, 0, nullptr};
const dtype kDec{DT_DEC, 10, 2, nullptr};
// "12.5" as DEC(10,2) from the conversion layer: length word and bytes.
#define DEC_12_5 "0300 c10d33"

class ParamRow : public ExecReq {
 protected:
  slength null_ind = DSQL_NULL_DATA;
  char text[8] = "abc";
  slength text_len = DSQL_NTS;
  sdint4 i = 0x01020304;
  slength i_len = 4;
  char dec[8] = "12.5";
  slength dec_len = 4;
  void bind_four() {
    bind(1, RAZA_C_NCHAR, vc(20), RAZA_VARCHAR, text, 8, &null_ind);
    bind(2, RAZA_C_NCHAR, vc(20), RAZA_VARCHAR, text, 8, &text_len);
    bind(3, RAZA_C_SLONG, kInt, RAZA_INT, &i, 4, &i_len);
    bind(4, RAZA_C_NCHAR, kDec, RAZA_DEC, dec, 8, &dec_len);
  }
};

TEST_F(ParamRow, GoldenMessage) {
  bind_four();
  con->svr_info[0].svr_version_no = 0x7010281;
  st->attr.max_rows = 0x0102030405060708;
  st->attr.query_timeout = 0x0A0B0C0D;
  st->req.bp_max_errs = 0x11223344;
  st->req.internal_stmt = 1;
  sdint4 fin = -1;
  ASSERT_EQ(build(&fin), 0);
  ASSERT_EQ(fin, 0);
  EXPECT_EQ(testsupport::hex(message(buf.get())),
            h("00000000 0d00 46000000 00000000 00000000 0000"
              "01 0400 01 0100000000000000 0000000000000000 0807060504030201 00 00 0000"
              "0d0c0b0a 44332211 01 000000"
              // descriptions: mode, type, precision, scale
              "00 02000000 14000000 00000000"
              "00 02000000 14000000 00000000"
              "00 07000000 04000000 00000000"
              "00 09000000 0a000000 02000000"
              // the row: NULL, 'abc', 0x01020304, the DEC bytes
              "feff 0300 616263 0400 04030201 0300 c10d33"));
}

TEST_F(ParamRow, DecThroughTheConversionLayer) {
  bind_four();
  rows(1);
  sdint4 fin = -1;
  ASSERT_EQ(build(&fin), 0);
  ASSERT_EQ(fin, 0);
  EXPECT_EQ(body_hex(buf.get()).substr(4 * 26), h("feff 0300 616263 0400 04030201" DEC_12_5));
  // The built-in conversion alone has no DEC.
  udbyte out[8];
  slength w = 0;
  EXPECT_EQ(zql_param_cvt_builtin(st, zql_desc_ad_rec(st->desc.cur_apd, 4), dec, dec_len,
                                  RAZA_C_NCHAR, out, sizeof out, &kDec, &w),
            EC_ZQL_TYPE_NOT_CONVERTIBLE);
}

// One parameter's row entry.
class Entry : public ExecReq {
 protected:
  std::string entry() {
    sdint4 code = 0;
    st->req.rowbuf.used = st->req.rowbuf.row_off = 0;
    sdint4 r = zql_fill_1row_param(st, buf.get(), 0, 1, 0, 0, 0, &code);
    if (r != 0) return "result " + std::to_string(r) + " code " + std::to_string(code);
    return testsupport::hex(st->req.rowbuf.data, st->req.rowbuf.used);
  }
};

TEST_F(Entry, ResultSetAndNull) {
  dhstmt *rs = nullptr;
  ASSERT_EQ(zql_alloc_stmt_shell(con, &rs), 0);
  rs->svr_stmt_id = 0x0A0B0C0D;
  slength len = 8;
  bind(1, RAZA_C_RSET, dtype{DT_CURSOR, 0, 0, nullptr}, RAZA_RSET, &rs, 8, &len);
  EXPECT_EQ(entry(), h("0400 0d0c0b0a"));
  con->login.rw_on = 1;
  EXPECT_EQ(entry(), "result 1 code " + std::to_string(EC_ZQL_INVALID_DATA_BUF));
  con->login.rw_on = 0;
  len = DSQL_NULL_DATA;
  EXPECT_EQ(entry(), h("feff"));
  zql_free_stmt_inner(rs, 0);
  udint8 not_a_stmt[4] = {DSQL_HANDLE_DESC, 0, 0, 0};
  rs = reinterpret_cast<dhstmt *>(not_a_stmt);
  len = 8;
  EXPECT_EQ(entry(), "result 1 code " + std::to_string(EC_ZQL_INVALID_DATA_BUF));
}

TEST_F(Entry, LobLocator) {
  dhloblctr *loc = nullptr;
  ASSERT_EQ(zql_alloc_lob(con, &loc), 0);
  lob_lctr_state &g = loc->lctr;
  lob_info &i = g.info;
  void *handle = loc;
  slength len = 8;
  ad_rec *a =
      bind(1, RAZA_C_LOB_HANDLE, dtype{DT_CLOB, 0, 0, nullptr}, RAZA_CLOB, &handle, 8, &len);
  (void)a;
  g.filled = 1;
  g.type = dtype{DT_CLOB, 0, 0, nullptr};
  i.null_flag = 0;
  i.kind = 1;
  i.lob_id = 0x0102030405060708ll;
  i.lob_len = 2;
  i.first_group = 0x1112;
  i.first_file = 0x2122;
  i.first_page = 0x31323334;
  i.table_id = 0x41424344;
  i.col_id = 0x5152;
  memcpy(i.data, "hi", 2);
  i.data_len = 2;
  for (int k = 0; k < 12; k++) i.rowid[k] = static_cast<udbyte>(0xA0 + k);
  // kind 1: length, position, table, column, 12-byte rowid, 0, the data
  EXPECT_EQ(entry(), h("fbff 01 0807060504030201 02000000 1211 2221 34333231 44434241 5251"
                       "a0a1a2a3a4a5a6a7a8a9aaab 0000000000000000 6869"));
  EXPECT_EQ(st->req.rowbuf.used, 2u + 47u + 2u);
  i.kind = 3;  // out of row, 64-bit length
  EXPECT_EQ(entry(), h("fbff 04 0807060504030201 ffffffff 1211 2221 34333231 44434241 5251"
                       "a0a1a2a3a4a5a6a7a8a9aaab ffffffffffffffff"));
  i.kind = 2;
  // Below protocol level 9 the rowid is the 8-byte old form: 43 bytes.
  con->login.protocol_level = 8;
  con->login.rowid_epno_bits = 0;
  con->login.rowid_real_bits = 48;
  con->login.rowid_max_hpno = 100;
  const kxrd rid{0, 1, 5};
  kxrd_to_bin(&rid, i.rowid);
  EXPECT_EQ(entry(), h("fbff 02 0807060504030201 ffffffff 1211 2221 34333231 44434241 5251"
                       "0500000000000100 0000000000000000"));
  EXPECT_EQ(st->req.rowbuf.used, 2u + 43u);
  con->login.rowid_max_hpno = 0;  // the rowid does not fit the old form
  EXPECT_EQ(entry(), "result 1 code " + std::to_string(EC_ZQL_ROWID_VERSION_MISMATCH));
  con->login.protocol_level = 15;
  // Never filled: -6 from version 0x7010590 on, 0 before it; NULL: -2.
  g.filled = 0;
  EXPECT_EQ(entry(), h("faff"));
  con->svr_info[0].svr_version_no = 0x701058F;
  EXPECT_EQ(entry(), h("0000"));
  g.filled = 1;
  i.null_flag = 1;
  EXPECT_EQ(entry(), h("feff"));
  i.null_flag = 0;
  // Refusals.
  const std::string r8 = "result 1 code " + std::to_string(EC_ZQL_TYPE_NOT_CONVERTIBLE);
  const std::string r3 = "result 1 code " + std::to_string(EC_ZQL_INVALID_DB_TYPE);
  const std::string r1 = "result 1 code " + std::to_string(EC_ZQL_INVALID_DATA_BUF);
  g.type.type = DT_BLOB;
  EXPECT_EQ(entry(), r3);  // the locator's type differs from the parameter's
  g.type.type = DT_CLOB;
  con->svr_info[0].svr_version_no = 0x701032B;  // not above 0x701032B
  EXPECT_EQ(entry(), r8);
  con->svr_info[0].svr_version_no = 0x7010600;
  ipd(1)->col.type.type = DT_INT;  // a locator for a non-LOB parameter
  EXPECT_EQ(entry(), r8);
  ipd(1)->col.type.type = DT_CLOB;
  handle = &handle;  // not a locator
  EXPECT_EQ(entry(), r1);
  handle = nullptr;
  EXPECT_EQ(entry(), r1);
  zql_free_handle(DSQL_HANDLE_LOB_LOCATOR, loc);
}

// Up to 16,384 bytes a LOB value stays in the row; one longer than 32 bits
// is refused before anything is sent (the data at execution tests send the
// longer ones ahead, end to end).
TEST_F(Entry, LongLobGoesAhead) {
  std::string big(16385, 'x');
  slength len = 16384;
  bind(1, RAZA_C_NCHAR, dtype{DT_CLOB, 0, 0, nullptr}, RAZA_CLOB, big.data(), 16385, &len);
  EXPECT_EQ(entry().size(), 2u * (2 + 16384));  // in the row
  len = static_cast<slength>(0x100000000ll);
  EXPECT_EQ(entry(), "result 1 code " + std::to_string(EC_ZQL_LOB_TOO_LONG));
}

TEST_F(Entry, RefusedValues) {
  char text[64] = "abcd";
  sdint4 v = 5;
  double d = 5;
  slength len = 0;
  struct Case {
    const char *name;
    sdint4 c_type;
    dtype t;
    sdint4 charset;
    void *data;
    slength len;
    sdint4 code;
  };
  std::string huge(40000, 'y');
  const Case cases[] = {
      {"null data with a length", RAZA_C_NCHAR, vc(10), 0, nullptr, 5, EC_ZQL_INVALID_DATA_BUF},
      {"null data, fixed type, length 0", RAZA_C_SLONG, kInt, 0, nullptr, 0,
       EC_ZQL_INVALID_DATA_BUF},
      {"default parameter", RAZA_C_SLONG, kInt, 0, &v, -5, EC_ZQL_INVALID_DEFAULT_PARAM},
      {"odd UTF-16 length", RAZA_C_NCHAR, vc(10), PG_UTF16, text, 3, EC_ZQL_STR_NOT_INTEGRATED},
      {"no conversion for the pair", RAZA_C_DOUBLE, dtype{DT_DATE, 0, 0, nullptr}, 0, &d, 8,
       EC_ZQL_TYPE_NOT_CONVERTIBLE},
      // A column that takes the bytes: only the length word refuses them.
      {"over 32,767 bytes", RAZA_C_BINARY, dtype{DT_VARBINARY, 65535, 0, nullptr}, 0, huge.data(),
       40000, EC_ZQL_ROW_DATA_TOO_LONG},
      {"text over its column", RAZA_C_NCHAR, vc(8188), 0, huge.data(), 40000,
       EC_ZQL_STR_TRUNC_ERROR},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    len = c.len;
    ad_rec *a = bind(1, c.c_type, c.t, RAZA_VARCHAR, c.data, 64, &len);
    a->charset = c.charset;
    zql_diag_clear(&st->diag);
    EXPECT_EQ(entry(), "result 1 code " + std::to_string(c.code));
    EXPECT_EQ(first_diag(), (std::vector<sdint8>{c.code, 1, 1}));
  }
  // Accepted without data: NULL, empty text, data at execution.
  for (slength ok : {static_cast<slength>(DSQL_NULL_DATA), static_cast<slength>(0)}) {
    len = ok;
    bind(1, RAZA_C_NCHAR, vc(10), RAZA_VARCHAR, nullptr, 0, &len);
    EXPECT_EQ(entry(), ok == 0 ? h("0000") : h("feff"));
  }
  len = -100;
  EXPECT_EQ(entry(), "result 99 code 0");
}

// Values go through the conversion layer for the pairs it has built, and
// through the built-in conversion for the others it knew.
TEST_F(Entry, ValuesThroughTheConversionLayer) {
  auto le = [](auto v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); };
  auto fails = [](sdint4 code) { return "result 1 code " + std::to_string(code); };
  struct Case {
    const char *name;
    sdint4 c_type;
    dtype t;
    std::string value;
    sdint4 charset;
    sdint4 server;  // the server's code page (UTF-8 unless set)
    std::string entry;
    sdint8 diag;  // the code of the record of parameter 1, row 1 (0: none)
  };
  const Case cases[] = {
      {"text into DEC", RAZA_C_NCHAR, kDec, "12.5", 0, 0, h(DEC_12_5), 0},
      {"text into INT", RAZA_C_NCHAR, kInt, " 42 ", 0, 0, h("0400 2a000000"), 0},
      {"not a number into INT", RAZA_C_NCHAR, kInt, "12x", 0, 0, fails(EC_ZQL_INVALID_CONVERT_STR),
       EC_ZQL_INVALID_CONVERT_STR},
      {"BIGINT out of SMALLINT's range", RAZA_C_SBIGINT, dtype{DT_SMALLINT, 2, 0, nullptr},
       le(sdint8{70000}), 0, 0, fails(EC_ZQL_DATA_OUT_OF_RANGE), EC_ZQL_DATA_OUT_OF_RANGE},
      {"BIGINT into SMALLINT", RAZA_C_SBIGINT, dtype{DT_SMALLINT, 2, 0, nullptr}, le(sdint8{-7}), 0,
       0, h("0200 f9ff"), 0},
      {"a dropped fraction is a warning", RAZA_C_DOUBLE, kInt, le(1.5), 0, 0, h("0400 01000000"),
       EC_ZQL_CONVERT_LOST_SCALE},
      {"empty text into INT is NULL", RAZA_C_NCHAR, kInt, "", 0, 0, h("feff"), 0},
      {"text longer than its column", RAZA_C_NCHAR, vc(3), "abcd", 0, 0,
       fails(EC_ZQL_STR_TRUNC_ERROR), EC_ZQL_STR_TRUNC_ERROR},
      {"blanks beyond the column are cut", RAZA_C_NCHAR, vc(2), "ab  ", 0, 0, h("0200 6162"), 0},
      {"UTF-16 text into the server's page", RAZA_C_NCHAR, vc(10), "abcd", PG_UTF16, 0,
       h("0600 e689a1 e691a3"), 0},
      {"a record's own code page", RAZA_C_NCHAR, vc(10), "\xd6\xd0", PG_GBK, 0, h("0300 e4b8ad"),
       0},
      {"UTF-8 text to a GBK server", RAZA_C_NCHAR, vc(10), "\xe4\xb8\xad", 0, PG_GBK,
       h("0200 d6d0"), 0},
      {"binary bytes by the built-in conversion", RAZA_C_BINARY,
       dtype{DT_VARBINARY, 10, 0, nullptr}, "abcd", 0, 0, h("0400 61626364"), 0},
  };
  alignas(8) char data[64];
  slength len = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    memcpy(data, c.value.data(), c.value.size());
    len = static_cast<slength>(c.value.size());
    ad_rec *a = bind(1, c.c_type, c.t, RAZA_VARCHAR, data, sizeof data, &len);
    a->charset = c.charset;
    con->cnvt_info.server_code = c.server ? c.server : PG_UTF8;
    con->cnvt_info.c2s_mode = zql_get_cnvt_mode(PG_UTF8, con->cnvt_info.server_code);
    zql_diag_clear(&st->diag);
    EXPECT_EQ(entry(), c.entry);
    const std::vector<sdint8> want =
        c.diag ? std::vector<sdint8>{c.diag, 1, 1} : std::vector<sdint8>{};
    EXPECT_EQ(first_diag(), want);
  }
}

// The copies the rows make without a call (numbers of their own width, text
// already in the server's page) give what the conversion layer gives.
TEST_F(Entry, CopiesAgreeWithTheConversionLayer) {
  auto le = [](auto v) { return std::string(reinterpret_cast<const char *>(&v), sizeof v); };
  struct Case {
    sdint4 c_type;
    dtype t;
    std::string value;
  };
  const dtype vc20 = vc(20);
  const Case cases[] = {
      {RAZA_C_STINYINT, dtype{DT_TINYINT, 1, 0, nullptr}, le(sdbyte{-2})},
      {RAZA_C_SSHORT, dtype{DT_SMALLINT, 2, 0, nullptr}, le(sdint2{-300})},
      {RAZA_C_SLONG, kInt, le(sdint4{-70000})},
      {RAZA_C_SBIGINT, dtype{DT_BIGINT, 8, 0, nullptr}, le(sdint8{1} << 40)},
      {RAZA_C_FLOAT, dtype{DT_FLOAT, 4, 0, nullptr}, le(std::nanf("7"))},
      {RAZA_C_DOUBLE, dtype{DT_DOUBLE, 8, 0, nullptr}, le(-0.0)},
      {RAZA_C_NCHAR, vc20, "abc"},
      {RAZA_C_NCHAR, vc20, "0123456789abcdefghij"},   // the column's length
      {RAZA_C_NCHAR, vc20, "0123456789abcdefghijk"},  // one more
      {RAZA_C_NCHAR, vc20, "0123456789abcdefghij   "},
      {RAZA_C_NCHAR, vc20, "\xe6\x97\xa5\xe6\x9c\xac"},
      {RAZA_C_NCHAR, vc20, "ab\xe6\x97"},  // a cut last character
      {RAZA_C_NCHAR, vc20, "0123456789abcd\xe6\x97\xa5"},
  };
  alignas(8) char data[64];
  udbyte out[64];
  slength len = 0;
  for (sdint4 trunc : {1, 0}) {
    con->svc_conf.chr_trunc = static_cast<udbyte>(trunc);
    for (const auto &c : cases) {
      SCOPED_TRACE(testsupport::hex(c.value.data(), c.value.size()) + " chr_trunc " +
                   std::to_string(trunc));
      memcpy(data, c.value.data(), c.value.size());
      len = static_cast<slength>(c.value.size());
      ad_rec *a = bind(1, c.c_type, c.t, RAZA_VARCHAR, data, sizeof data, &len);
      slength w = 0;
      sdint4 r = zql_param_cvt_conv(st, a, data, len, static_cast<sdint2>(c.c_type), out,
                                    sizeof out, &c.t, &w);
      udbyte word[2] = {static_cast<udbyte>(w), static_cast<udbyte>(w >> 8)};
      EXPECT_EQ(entry(), r < 0 ? "result 1 code " + std::to_string(r)
                               : testsupport::hex(word, 2) + testsupport::hex(out, w));
    }
  }
}

// A value the conversion cut fails its row; other warnings are recorded and
// the value is sent. (The conversion cuts text it fills in part only at a
// room smaller than the one the rows keep before each value; the row fails
// on those codes too.)
TEST_F(Entry, CutValuesFailTheirRow) {
  std::string big(40000, 'y');
  slength len = 8189;
  bind(1, RAZA_C_NCHAR, vc(8188), RAZA_VARCHAR, big.data(), len, &len);
  zql_diag_clear(&st->diag);
  EXPECT_EQ(entry(), "result 1 code " + std::to_string(EC_ZQL_STR_TRUNC_ERROR));
  EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_STR_TRUNC_ERROR, 1, 1}));
  double d = 2.5;
  len = 8;
  bind(1, RAZA_C_DOUBLE, kInt, RAZA_INT, &d, 8, &len);
  zql_diag_clear(&st->diag);
  EXPECT_EQ(entry(), h("0400 02000000"));
  EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_CONVERT_LOST_SCALE, 1, 1}));
}

// A refused conversion in the middle of the arrays names its row; with
// IGN_BP_ERR the other rows go.
TEST_F(ExecReq, ConversionFailureNamesTheRow) {
  char texts[3][4] = {"1", "x2", "3"};
  slength lens[3] = {DSQL_NTS, DSQL_NTS, DSQL_NTS};
  udint2 status[3] = {};
  bind(1, RAZA_C_NCHAR, kInt, RAZA_INT, texts, 4, lens);
  rows(3);
  st->desc.ipd->hdr.array_status_ptr = status;
  st->req.ign_bp_err = 1;
  sdint4 fin = -1;
  EXPECT_EQ(build(&fin), 1);
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_INVALID_CONVERT_STR, 1, 2}));
  EXPECT_EQ(status[1], 5);
  EXPECT_EQ(body_hex(buf.get()), h("00 07000000 04000000 00000000  0400 01000000  0400 03000000"));
  st->desc.ipd->hdr.array_status_ptr = nullptr;
}

// Runs of rows whose values are all copies give the message, statuses and
// row list that the conversion layer value by value gives, across row
// buffer flushes, NULLs, text that is not ASCII or too long, and a failing
// row.
TEST_F(ExecReq, RowsOfCopiesMatchTheGeneralPath) {
  constexpr size_t kRows = 5000;
  constexpr slength kText = 24;
  std::vector<sdint4> ints(kRows);
  std::vector<char> texts(kRows * kText);
  std::vector<double> dbls(kRows);
  std::vector<slength> ilen(kRows, 4), tlen(kRows), dlen(kRows, 8);
  for (size_t i = 0; i < kRows; i++) {
    ints[i] = static_cast<sdint4>(i * 7 - 9000);
    dbls[i] = static_cast<double>(i) / 3;
    std::string t = "name-" + std::to_string(i * 13);
    if (i % 97 == 5) t = "\xe6\x97\xa5" + t;          // not ASCII
    if (i % 211 == 7) t = std::string(21, 'x');       // longer than the column
    if (i % 101 == 3) t = t.substr(0, 2) + "      ";  // blanks beyond it
    memcpy(&texts[i * kText], t.data(), t.size());
    tlen[i] = static_cast<slength>(t.size());
    if (i % 53 == 1) tlen[i] = DSQL_NULL_DATA;
    if (i % 89 == 2) ilen[i] = DSQL_NULL_DATA;
  }
  bind(1, RAZA_C_SLONG, kInt, RAZA_INT, ints.data(), 4, ilen.data());
  bind(2, RAZA_C_NCHAR, vc(20), RAZA_VARCHAR, texts.data(), kText, tlen.data());
  bind(3, RAZA_C_DOUBLE, dtype{DT_DOUBLE, 8, 0, nullptr}, RAZA_DOUBLE, dbls.data(), 8, dlen.data());
  // The other widths, in row-wise records of their own arrays.
  struct Small {
    sdbyte t;
    sdint2 s;
    sdint8 b;
    float f;
  };
  std::vector<Small> small(kRows);
  std::vector<slength> slen(kRows, 1);
  for (size_t i = 0; i < kRows; i++) {
    small[i] = Small{static_cast<sdbyte>(i), static_cast<sdint2>(i * 3),
                     -static_cast<sdint8>(i) << 33, static_cast<float>(i) / 7};
    if (i % 61 == 4) slen[i] = DSQL_NULL_DATA;
  }
  bind(4, RAZA_C_STINYINT, dtype{DT_TINYINT, 1, 0, nullptr}, RAZA_TINYINT, &small[0].t,
       sizeof(Small), slen.data());
  bind(5, RAZA_C_SSHORT, dtype{DT_SMALLINT, 2, 0, nullptr}, RAZA_SMALLINT, &small[0].s,
       sizeof(Small), slen.data());
  bind(6, RAZA_C_SBIGINT, dtype{DT_BIGINT, 8, 0, nullptr}, RAZA_BIGINT, &small[0].b, sizeof(Small),
       slen.data());
  bind(7, RAZA_C_FLOAT, dtype{DT_FLOAT, 4, 0, nullptr}, RAZA_FLOAT, &small[0].f, sizeof(Small),
       slen.data());
  rows(kRows);
  st->req.ign_bp_err = 1;
  std::vector<udint2> status(kRows);
  udint8 processed = 0;
  st->desc.ipd->hdr.array_status_ptr = status.data();
  st->desc.ipd->hdr.rows_processed_ptr = &processed;
  struct Out {
    sdint4 result;
    std::vector<udbyte> msg;
    std::vector<udint2> status;
    std::vector<udint8> rows;
    udint8 processed;
  };
  auto run = [&]() {
    zql_diag_clear(&st->diag);
    sdint4 fin = -1;
    Out o{build(&fin), {}, {}, {}, 0};
    EXPECT_EQ(fin, 0);
    o.msg = message(buf.get());
    o.status = status;
    o.rows.assign(st->req.batch.rows, st->req.batch.rows + st->req.batch.n_rows);
    o.processed = processed;
    return o;
  };
  for (udbyte trunc : {1, 0}) {
    SCOPED_TRACE("chr_trunc " + std::to_string(trunc));
    con->svc_conf.chr_trunc = trunc;
    zql_param_set_runs(1);
    const Out copies = run();
    // The runs off: every value goes through the conversion layer one call
    // at a time.
    zql_param_set_runs(0);
    const Out general = run();
    EXPECT_EQ(copies.result, 1);
    EXPECT_EQ(copies.result, general.result);
    EXPECT_GT(copies.msg.size(), 2u * CNVT_ROWBUF_FIRST);  // the row buffer was flushed
    EXPECT_EQ(copies.msg, general.msg);
    EXPECT_EQ(copies.status, general.status);
    EXPECT_EQ(copies.rows, general.rows);
    EXPECT_EQ(copies.processed, kRows);
    EXPECT_EQ(general.processed, kRows);
    EXPECT_EQ(copies.status[7], 5);
  }
  st->desc.ipd->hdr.array_status_ptr = nullptr;
  st->desc.ipd->hdr.rows_processed_ptr = nullptr;
}

// The loops made for each shape of row (one to four columns; five take the
// general run) give what the conversion layer value by value gives: fixed
// sizes of every width, texts whose elements are moved whole (16 to 32
// bytes), by the value's length (longer elements) or byte by byte (short
// elements, long columns), with NULLs, empty, too long, not ASCII and
// negative lengths, across chunks of the message. Every array is exactly
// its rows long, so that a read past the last element shows.
TEST_F(ExecReq, ShapedRunsMatchTheGeneralPath) {
  constexpr size_t kRows = 16000;
  struct Col {
    sdint4 c_type;  // 0: text
    sdint4 elem;    // text: element bytes
    sdint4 len;     // text: the column's length
  };
  const Col i1{RAZA_C_STINYINT, 1, 0}, i2{RAZA_C_SSHORT, 2, 0}, i4{RAZA_C_SLONG, 4, 0},
      i8{RAZA_C_SBIGINT, 8, 0}, f4{RAZA_C_FLOAT, 4, 0}, f8{RAZA_C_DOUBLE, 8, 0};
  auto text = [](sdint4 elem, sdint4 len) { return Col{0, elem, len}; };
  const std::vector<std::vector<Col>> shapes = {
      {text(16, 16)},
      {i4, text(21, 20), f8},
      {text(12, 10), i1},
      {i2, text(40, 20), i8, text(32, 32)},
      {text(40, 36), f4},
      {text(24, 20), text(17, 17), text(16, 12)},
      {i4, i4, i8, i1, text(21, 20)},
  };
  for (size_t n = 0; n < shapes.size(); n++) {
    SCOPED_TRACE("shape " + std::to_string(n));
    const std::vector<Col> &shape = shapes[n];
    const udint4 cols = static_cast<udint4>(shape.size());
    std::vector<std::vector<char>> data(cols);
    std::vector<std::vector<slength>> lens(cols, std::vector<slength>(kRows));
    for (udint4 k = 0; k < cols; k++) {
      const Col &c = shape[k];
      const size_t elem = static_cast<size_t>(c.elem);
      data[k].resize(kRows * elem);
      for (size_t i = 0; i < kRows; i++) {
        char *e = &data[k][i * elem];
        for (size_t j = 0; j < elem; j++) e[j] = static_cast<char>('a' + (i * 3 + j + k) % 26);
        slength &l = lens[k][i];
        if (c.c_type != 0) {
          l = c.elem;
          if (i % 157 == 9 + k) l = DSQL_NTS;  // no length for a number
        } else {
          const sdint4 most = std::min(c.elem, c.len + 3);
          l = static_cast<slength>((i * 7 + k) % static_cast<size_t>(most + 1));
          // Not ASCII: at the start, or in the last byte alone.
          if (i % 67 == 5 + k && l >= 2) e[0] = '\xc3', e[1] = '\xa9';
          if (i % 71 == 6 + k && l >= 1) e[l - 1] = '\x80';
          // Bytes behind the value are none of its business.
          for (size_t j = static_cast<size_t>(l); i % 2 && j < elem; j++) e[j] = '\xff';
        }
        if (i % 29 == 2 + k) l = DSQL_NULL_DATA;
      }
      auto t = c.c_type == RAZA_C_STINYINT  ? dtype{DT_TINYINT, 1, 0, nullptr}
               : c.c_type == RAZA_C_SSHORT  ? dtype{DT_SMALLINT, 2, 0, nullptr}
               : c.c_type == RAZA_C_SLONG   ? kInt
               : c.c_type == RAZA_C_SBIGINT ? dtype{DT_BIGINT, 8, 0, nullptr}
               : c.c_type == RAZA_C_FLOAT   ? dtype{DT_FLOAT, 4, 0, nullptr}
               : c.c_type == RAZA_C_DOUBLE  ? dtype{DT_DOUBLE, 8, 0, nullptr}
                                            : vc(c.len);
      bind(k + 1, c.c_type ? c.c_type : RAZA_C_NCHAR, t, RAZA_VARCHAR, data[k].data(), c.elem,
           lens[k].data());
    }
    ASSERT_EQ(zql_set_desc_count(st->desc.ipd, cols), EC_ZQL_SUCCESS);
    ASSERT_EQ(zql_set_desc_count(st->desc.cur_apd, cols), EC_ZQL_SUCCESS);
    rows(kRows);
    st->req.ign_bp_err = 1;
    std::vector<udint2> status(kRows);
    st->desc.ipd->hdr.array_status_ptr = status.data();
    struct Out {
      sdint4 result;
      std::vector<udbyte> msg;
      std::vector<udint2> status;
      std::vector<udint8> rows;
    };
    auto run = [&]() {
      zql_diag_clear(&st->diag);
      sdint4 fin = -1;
      Out o{build(&fin), {}, {}, {}};
      EXPECT_EQ(fin, 0);
      o.msg = message(buf.get());
      o.status = status;
      o.rows.assign(st->req.batch.rows, st->req.batch.rows + st->req.batch.n_rows);
      return o;
    };
    for (udbyte trunc : {1, 0}) {
      SCOPED_TRACE("chr_trunc " + std::to_string(trunc));
      con->svc_conf.chr_trunc = trunc;
      zql_param_set_runs(1);
      const Out copies = run();
      zql_param_set_runs(0);
      const Out general = run();
      EXPECT_EQ(copies.result, general.result);
      EXPECT_GT(copies.msg.size(), size_t{MSGBUF_FIRST_CHUNK_SIZE + MSGBUF_EXTRA_CHUNK_SIZE});
      EXPECT_EQ(copies.msg, general.msg);
      EXPECT_EQ(copies.status, general.status);
      EXPECT_EQ(copies.rows, general.rows);
      EXPECT_GT(copies.rows.size(), kRows / 2);
    }
    st->desc.ipd->hdr.array_status_ptr = nullptr;
  }
}

// Values the runs convert by their pair's cell (DEC from DOUBLE, INT, the
// NUMERIC structure and text; DATE, TIME and the DATETIME forms from their C
// structures) and terminated texts the runs measure give what the general
// path value by value gives: the same message, statuses and rows, with
// values the cells refuse (NaN, too many digits, text that does not read,
// a day not in its month, a fraction of 10^9), empty and too long texts,
// NULLs and lengths of every kind. A row of the common shape of (INT,
// VARCHAR(20), DEC(18,4) from DOUBLE, DATE, TIMESTAMP), texts terminated,
// never leaves the runs.
TEST_F(ExecReq, ConvertedRunsMatchTheGeneralPath) {
  constexpr size_t kRows = 6000;
  enum Src { dbl, i4, num, txt, nts, date, tm, tmsp, vchar_nts, vchar_none };
  struct Col {
    Src src;
    dtype t;
    sdint4 elem;  // text: element bytes
  };
  const dtype dec18{DT_DEC, 18, 4, nullptr}, dec5{DT_DEC, 5, 2, nullptr};
  const dtype dt_date{DT_DATE, 3, 0, nullptr}, dt_time{DT_TIME, 5, 0, nullptr};
  const dtype ts6{DT_DATETIME, 8, 6, nullptr}, ts9{DT_DATETIME2, 9, 9, nullptr};
  const dtype tstz{DT_DATETIME_TZ, 10, 6, nullptr}, ttz{DT_TIME_TZ, 7, 3, nullptr};
  const std::vector<std::vector<Col>> shapes = {
      // The common shape, then each converted source alone and in pairs.
      {{i4, kInt, 4},
       {vchar_nts, vc(20), 21},
       {dbl, dec18, 8},
       {date, dt_date, 6},
       {tmsp, ts6, 16}},
      {{dbl, dec18, 8}, {i4, dtype{DT_DEC, 9, 2, nullptr}, 4}, {num, dec18, 19}},
      {{txt, dec18, 24}, {nts, dec5, 24}},
      {{date, ts6, 6}, {tm, dt_time, 6}, {tmsp, dt_time, 16}, {tmsp, dt_date, 16}},
      {{tmsp, ts9, 16}, {tmsp, tstz, 16}, {tm, ttz, 6}},
      // Terminated texts in the loops made for a shape: moved whole, by
      // their length, and with no length array at all.
      {{i4, kInt, 4}, {vchar_nts, vc(20), 21}},
      {{vchar_nts, vc(36), 40}, {vchar_nts, vc(14), 16}},
      {{vchar_none, vc(20), 24}, {i4, kInt, 4}},
      // A value the runs never take: every row goes value by value.
      {{i4, dtype{DT_BIGINT, 8, 0, nullptr}, 4}, {dbl, dec18, 8}, {vchar_nts, vc(20), 21}},
  };
  for (size_t n = 0; n < shapes.size(); n++) {
    SCOPED_TRACE("shape " + std::to_string(n));
    const std::vector<Col> &shape = shapes[n];
    const udint4 cols = static_cast<udint4>(shape.size());
    std::vector<std::vector<char>> data(cols);
    std::vector<std::vector<slength>> lens(cols, std::vector<slength>(kRows));
    for (udint4 k = 0; k < cols; k++) {
      const Col &c = shape[k];
      const size_t elem = static_cast<size_t>(c.elem);
      data[k].assign(kRows * elem, '\0');
      for (size_t i = 0; i < kRows; i++) {
        char *e = &data[k][i * elem];
        slength &l = lens[k][i];
        l = c.elem;
        const size_t m = (i + k) % 101;  // the odd values, at their own rows
        switch (c.src) {
          case dbl: {
            double v = static_cast<double>(i) * 1.37 - 2000.0625;
            if (m == 3) v = std::nan("");
            if (m == 4) v = 1e30;      // more digits than the column
            if (m == 5) v = -0.00004;  // rounds to 0
            if (m == 6) l = 0;         // a number's length is not read
            memcpy(e, &v, 8);
            break;
          }
          case i4: {
            const sdint4 v = m == 3 ? 2147483647 : static_cast<sdint4>(i * 7) - 9000;
            memcpy(e, &v, 4);
            break;
          }
          case num: {
            raza_numeric_struct v{};
            v.precision = 18;
            v.scale = static_cast<sdbyte>(i % 5);
            v.sign = i % 3 ? 1 : 0;
            const udint8 mag = i * 98765 + (m == 3 ? 0xFFFFFFFFFFFFull : 0);
            memcpy(v.val, &mag, 8);
            memcpy(e, &v, sizeof v);
            break;
          }
          case txt:
          case nts: {
            std::string t = std::to_string(static_cast<double>(i) / 8 - 300);
            if (m == 3) t = "12x";
            if (m == 4) t = "   ";
            if (m == 5) t = "1e3";
            if (m == 6) t = "123456789";  // too many digits for DEC(5,2)
            if (m == 7) t = "";
            memcpy(e, t.data(), std::min(t.size(), elem - 1));
            l = c.src == nts ? DSQL_NTS : static_cast<slength>(t.size());
            break;
          }
          case date:
          case tm: {
            const udint2 f[3] = {static_cast<udint2>(c.src == date ? 1990 + i % 40 : i % 24),
                                 static_cast<udint2>(c.src == date ? 1 + i % 12 : i % 60),
                                 static_cast<udint2>(c.src == date ? 1 + i % 28 : (i * 7) % 60)};
            memcpy(e, f, 6);
            if (m == 3) memcpy(e + 2, "\x02\x00\x1e\x00", 4);  // February 30 / 2:30
            if (m == 4) memcpy(e + 2, "\x0d\x00", 2);          // month 13 / minute 13
            if (m == 5) memcpy(e, "\x19\x00", 2);              // hour 25 / year 25
            if (m == 6) l = 4;                                 // shorter than the structure
            break;
          }
          case tmsp: {
            raza_timestamp_struct v{static_cast<sdint2>(1970 + i % 60),
                                    static_cast<udint2>(1 + i % 12),
                                    static_cast<udint2>(1 + i % 28),
                                    static_cast<udint2>(i % 24),
                                    static_cast<udint2>(i % 60),
                                    static_cast<udint2>((i * 13) % 60),
                                    static_cast<udint4>(i * 123457 % 1000000000)};
            if (m == 3) v.fraction = 1000000000;
            if (m == 4) v.fraction = 999999999;  // rounds into the next second
            if (m == 5) v.day = 31, v.month = 4;
            if (m == 6) v.hour = 24;
            memcpy(e, &v, sizeof v);
            break;
          }
          case vchar_nts:
          case vchar_none: {
            std::string t = "name-" + std::to_string(i * 13);
            if (m == 3) t = "\xe6\x97\xa5" + t;      // not ASCII
            if (m == 4) t = std::string(elem, 'x');  // no terminator: too long
            if (m == 5) t = std::string(static_cast<size_t>(c.t.len), 'y');  // the longest
            if (m == 6) t = "";
            if (m == 7) t = "ab    ";  // blanks beyond it
            memcpy(e, t.data(), std::min(t.size(), elem));
            // The bytes behind the terminator are none of the text's.
            for (size_t j = t.size() + 1; i % 2 && j < elem; j++) e[j] = '\xff';
            l = DSQL_NTS;
            break;
          }
        }
        if (m == 9 && c.src != vchar_none) l = DSQL_NULL_DATA;
        if (m == 10 && c.src != vchar_none) l = -3 - static_cast<slength>(k % 2) * 2;  // NTS, -5
      }
      const sdint4 c_type = c.src == dbl    ? RAZA_C_DOUBLE
                            : c.src == i4   ? RAZA_C_SLONG
                            : c.src == num  ? RAZA_C_NUMERIC
                            : c.src == date ? RAZA_C_DATE
                            : c.src == tm   ? RAZA_C_TIME
                            : c.src == tmsp ? RAZA_C_TIMESTAMP
                                            : RAZA_C_NCHAR;
      bind(k + 1, c_type, c.t, RAZA_VARCHAR, data[k].data(), c.elem,
           c.src == vchar_none ? nullptr : lens[k].data());
    }
    ASSERT_EQ(zql_set_desc_count(st->desc.ipd, cols), EC_ZQL_SUCCESS);
    ASSERT_EQ(zql_set_desc_count(st->desc.cur_apd, cols), EC_ZQL_SUCCESS);
    rows(kRows);
    st->req.ign_bp_err = 1;
    std::vector<udint2> status(kRows);
    st->desc.ipd->hdr.array_status_ptr = status.data();
    struct Out {
      sdint4 result;
      std::vector<udbyte> msg;
      std::vector<udint2> status;
      std::vector<udint8> rows;
      std::vector<std::vector<sdint8>> diags;
    };
    auto run = [&]() {
      zql_diag_clear(&st->diag);
      sdint4 fin = -1;
      Out o{build(&fin), {}, {}, {}, {}};
      EXPECT_EQ(fin, 0);
      o.msg = message(buf.get());
      o.status = status;
      o.rows.assign(st->req.batch.rows, st->req.batch.rows + st->req.batch.n_rows);
      for (sdint4 d = 1; diag_rec *r = zql_get_diag_nth_rec(&st->diag, d); d++)
        o.diags.push_back({r->code, r->column, r->row});
      return o;
    };
    con->svc_conf.chr_trunc = 1;
    zql_param_set_runs(1);
    const Out copies = run();
    zql_param_set_runs(0);
    const Out general = run();
    EXPECT_EQ(copies.result, general.result);
    EXPECT_EQ(copies.msg, general.msg);
    EXPECT_EQ(copies.status, general.status);
    EXPECT_EQ(copies.rows, general.rows);
    EXPECT_EQ(copies.diags, general.diags);
    EXPECT_GT(copies.rows.size(), kRows / 2);
    EXPECT_LT(copies.rows.size(), kRows);  // the odd values fail their rows
    st->desc.ipd->hdr.array_status_ptr = nullptr;
  }
}

// DEC columns of C DOUBLEs are written in the runs' loop straight from the
// double. Every row stays in the runs, and the message is the general
// path's (the cell, value by value) for values the direct form takes, for
// those it leaves to the cell (ties, below 1e-8, from 1e15 on, zeros), for
// NULLs and lengths of 0, and for a column with its own octet lengths.
TEST_F(ExecReq, DecimalsFromDoublesInTheRunsAsTheirCell) {
  constexpr size_t kRows = 3000;
  constexpr int kCols = 4;
  const dtype types[kCols] = {{DT_DEC, 18, 4, nullptr},
                              {DT_DEC, 10, 0, nullptr},
                              {DT_DEC, 0, 0, nullptr},
                              {DT_DEC, 12, 6, nullptr}};
  // Then, for DEC(0,0) alone: 16 digits below 1e-4 under the default mask.
  const double odd[] = {0.5,  2.5,         -0.00005,     1e-9, 0.0,
                        -0.0, 99999.99995, 123456.78905, 5e15, 1.2345678901234567e-5};
  std::vector<double> v[kCols];
  std::vector<slength> ind[kCols], oct(kRows, 8);
  std::mt19937_64 rng(52);
  for (int k = 0; k < kCols; k++) {
    v[k].resize(kRows);
    ind[k].assign(kRows, 8);
    for (size_t i = 0; i < kRows; i++) {
      double d = static_cast<double>(static_cast<sdint8>(rng() % 2000000000) - 1000000000) /
                 std::pow(10.0, static_cast<double>(rng() % 7 + (k == 3 ? 3 : 0)));
      if (i % 13 == 5) d = odd[(i / 13 + static_cast<size_t>(k)) % (k == 2 ? 10 : 8)];
      v[k][i] = d;
      if (i % 17 == 3) ind[k][i] = DSQL_NULL_DATA;
      if (i % 19 == 4) ind[k][i] = 0;
    }
    ad_rec *a = bind(static_cast<udint4>(k + 1), RAZA_C_DOUBLE, types[k], RAZA_DEC, v[k].data(), 8,
                     ind[k].data());
    if (k == 3) a->oct_len_ptr = oct.data();
  }
  rows(kRows);
  ASSERT_EQ(zql_param_plan_begin(st), 0);
  sdint4 fatal = 1;
  EXPECT_EQ(zql_fill_rows_copied(st, buf.get(), 0, kRows, 0, &fatal), kRows);
  EXPECT_EQ(fatal, 0);
  zql_param_plan_end(st);
  msgbuf_reset(buf.get());
  // An octet length below 0 beside a value's indicator is the cell's to judge.
  for (size_t i = 7; i < kRows; i += 230) oct[i] = -5;
  // (Its row fails alone.)
  st->req.ign_bp_err = 1;
  zql_param_set_runs(1);
  sdint4 fin = -1;
  const sdint4 result = build(&fin);
  const std::vector<udbyte> copies = message(buf.get());
  const std::vector<udint8> copied_rows(st->req.batch.rows,
                                        st->req.batch.rows + st->req.batch.n_rows);
  zql_param_set_runs(0);
  EXPECT_EQ(build(&fin), result);
  EXPECT_EQ(copies, message(buf.get()));
  EXPECT_EQ(copied_rows,
            std::vector<udint8>(st->req.batch.rows, st->req.batch.rows + st->req.batch.n_rows));
}

// DATE and DATETIME values the runs pack from the C structures themselves
// are the bytes of their cells, and every value a cell refuses is refused:
// random fields around every limit (years -4713 to 10000, the calendar's
// change in 1582, 29 February, fractions that round into the next second).
TEST_F(ExecReq, DateTimesPackedAsTheirCells) {
  constexpr size_t kRows = 40000;
  struct Col {
    sdint4 c_type;
    dtype t;
  };
  const std::vector<Col> cols = {
      {RAZA_C_DATE, dtype{DT_DATE, 3, 0, nullptr}},
      {RAZA_C_TIMESTAMP, dtype{DT_DATE, 3, 0, nullptr}},
      {RAZA_C_DATE, dtype{DT_DATETIME, 8, 0, nullptr}},
      {RAZA_C_TIMESTAMP, dtype{DT_DATETIME, 8, 6, nullptr}},
      {RAZA_C_TIMESTAMP, dtype{DT_DATETIME, 8, 3, nullptr}},
      {RAZA_C_TIMESTAMP, dtype{DT_DATETIME, 8, 0, nullptr}},
      {RAZA_C_TIMESTAMP, dtype{DT_DATETIME, 8, 9, nullptr}},
  };
  std::vector<raza_timestamp_struct> v(kRows);
  std::vector<slength> len(kRows, 16);
  udint8 seed = 0x9E3779B97F4A7C15ull;
  auto next = [&](udint4 n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<udint4>((seed >> 33) % n);
  };
  const sdint2 years[] = {-4713, -4712, 0,    4,    1582, 1583, 1600,
                          1900,  2000,  2023, 2024, 9999, 10000};
  const udint4 fracs[] = {0, 1, 499, 500, 999999999, 1000000000, 999999500, 999500000, 123456789};
  for (size_t i = 0; i < kRows; i++) {
    raza_timestamp_struct &t = v[i];
    t.year = next(3) ? years[next(13)] : static_cast<sdint2>(next(3000));
    t.month = static_cast<udint2>(next(4) ? 1 + next(12) : next(16));
    t.day = static_cast<udint2>(next(4) ? 1 + next(28) : next(33));
    if (next(8) == 0) t.month = 2, t.day = 29;
    if (next(16) == 0) t.year = 1582, t.month = 10, t.day = static_cast<udint2>(1 + next(20));
    t.hour = static_cast<udint2>(next(25));
    t.minute = static_cast<udint2>(next(61));
    t.second = static_cast<udint2>(next(61));
    t.fraction = next(2) ? fracs[next(9)] : next(1000000000) / (next(2) ? 1 : 1000) * 1000;
    if (i % 97 == 3) len[i] = 5;  // shorter than a structure
  }
  // A DATE structure is the first six bytes of the TIMESTAMP one.
  for (udint4 k = 0; k < cols.size(); k++) {
    SCOPED_TRACE("column " + std::to_string(k));
    bind(1, cols[k].c_type, cols[k].t, RAZA_TIMESTAMP, v.data(), sizeof v[0], len.data());
    ASSERT_EQ(zql_param_plan_begin(st), 0);
    const param_plan *p = st->req.plan;
    const zql_prow::fast_col &h = p->hot[0];
    ASSERT_EQ(h.kind, zql_prow::fastp::cell);
    ASSERT_NE(h.dt_form, zql_prow::dt_none);
    size_t packed = 0;
    for (size_t i = 0; i < kRows; i++) {
      udbyte got[64], want[64];
      const slength n = zql_prow::fast_value(got, h, i);
      slength w = 0;
      const sdint4 r = zql_ctype2dtype(&v[i], len[i], static_cast<sdint2>(cols[k].c_type), want, 64,
                                       &cols[k].t, h.ctx, &w, nullptr, nullptr);
      if (r != EC_ZQL_SUCCESS) {
        ASSERT_EQ(n, -1) << "row " << i;
        continue;
      }
      packed++;
      ASSERT_EQ(n, 2 + w) << "row " << i;
      ASSERT_EQ(kx_le_get_i16(got), w);
      ASSERT_EQ(std::vector<udbyte>(got + 2, got + 2 + w), std::vector<udbyte>(want, want + w))
          << "row " << i;
    }
    EXPECT_GT(packed, kRows / 4);
    zql_param_plan_end(st);
  }
}

// The common shape with its usual values: every row is taken by the runs.
TEST_F(ExecReq, CommonShapeStaysInTheRuns) {
  constexpr size_t kRows = 3000;
  constexpr slength kName = 21;
  std::vector<sdint4> ids(kRows);
  std::vector<char> names(kRows * kName);
  std::vector<double> prices(kRows);
  std::vector<raza_date_struct> days(kRows);
  std::vector<raza_timestamp_struct> stamps(kRows);
  std::vector<slength> id_len(kRows, 4), name_len(kRows, DSQL_NTS), price_len(kRows, 8),
      day_len(kRows, 6), stamp_len(kRows, 16);
  for (size_t i = 0; i < kRows; i++) {
    ids[i] = static_cast<sdint4>(i);
    snprintf(&names[i * kName], kName, "name-%zu", i * 13);
    prices[i] = static_cast<double>(i) / 4;
    days[i] = raza_date_struct{static_cast<sdint2>(2000 + i % 20), static_cast<udint2>(1 + i % 12),
                               static_cast<udint2>(1 + i % 28)};
    stamps[i] = raza_timestamp_struct{
        2024, 5, 6, static_cast<udint2>(i % 24), 7, 8, static_cast<udint4>(i * 1000)};
  }
  bind(1, RAZA_C_SLONG, kInt, RAZA_INT, ids.data(), 4, id_len.data());
  bind(2, RAZA_C_NCHAR, vc(20), RAZA_VARCHAR, names.data(), kName, name_len.data());
  bind(3, RAZA_C_DOUBLE, dtype{DT_DEC, 18, 4, nullptr}, RAZA_DEC, prices.data(), 8,
       price_len.data());
  bind(4, RAZA_C_DATE, dtype{DT_DATE, 3, 0, nullptr}, RAZA_DATE, days.data(), 6, day_len.data());
  bind(5, RAZA_C_TIMESTAMP, dtype{DT_DATETIME, 8, 6, nullptr}, RAZA_TIMESTAMP, stamps.data(), 16,
       stamp_len.data());
  rows(kRows);
  ASSERT_EQ(zql_param_plan_begin(st), 0);
  EXPECT_GT(zql_param_plan_row_max(st), 0u);
  sdint4 fatal = 1;
  EXPECT_EQ(zql_fill_rows_copied(st, buf.get(), 0, kRows, 0, &fatal), kRows);
  EXPECT_EQ(fatal, 0);
  zql_param_plan_end(st);
}

// Chunks are kept across requests: what a reused chunk held never reaches
// the wire. The six-column request (runs, NULLs, texts of every length and
// terminated) built over chunks full of 0x00, full of 0xFF and fresh ones is
// the same message.
TEST_F(ExecReq, ReusedChunksAddNoByteOfTheirOwn) {
  constexpr size_t kRows = 20000;
  constexpr slength kName = 21;
  std::vector<sdint4> ids(kRows);
  std::vector<char> names(kRows * kName);
  std::vector<double> prices(kRows);
  std::vector<raza_date_struct> days(kRows);
  std::vector<raza_timestamp_struct> stamps(kRows);
  std::vector<slength> id_len(kRows, 4), name_len(kRows), price_len(kRows, 8), day_len(kRows, 6),
      stamp_len(kRows, 16);
  for (size_t i = 0; i < kRows; i++) {
    ids[i] = static_cast<sdint4>(i * 7);
    const size_t n = i % 21;
    memset(&names[i * kName], 'a' + static_cast<char>(i % 26), n);
    names[i * kName + n] = 0;
    name_len[i] = i % 3 == 0 ? DSQL_NTS : static_cast<slength>(n);
    prices[i] = static_cast<double>(i) / 8;
    days[i] = raza_date_struct{static_cast<sdint2>(1990 + i % 40), static_cast<udint2>(1 + i % 12),
                               static_cast<udint2>(1 + i % 28)};
    stamps[i] = raza_timestamp_struct{
        2024, 5, 6, static_cast<udint2>(i % 24), 7, 8, static_cast<udint4>(i % 1000000) * 1000};
    if (i % 17 == 0) id_len[i] = DSQL_NULL_DATA;
    if (i % 19 == 0) name_len[i] = DSQL_NULL_DATA;
    if (i % 23 == 0) price_len[i] = DSQL_NULL_DATA;
    if (i % 29 == 0) stamp_len[i] = DSQL_NULL_DATA;
  }
  bind(1, RAZA_C_SLONG, kInt, RAZA_INT, ids.data(), 4, id_len.data());
  bind(2, RAZA_C_NCHAR, vc(20), RAZA_VARCHAR, names.data(), kName, name_len.data());
  bind(3, RAZA_C_DOUBLE, dtype{DT_DEC, 18, 4, nullptr}, RAZA_DEC, prices.data(), 8,
       price_len.data());
  bind(4, RAZA_C_DATE, dtype{DT_DATE, 3, 0, nullptr}, RAZA_DATE, days.data(), 6, day_len.data());
  bind(5, RAZA_C_TIMESTAMP, dtype{DT_DATETIME, 8, 6, nullptr}, RAZA_TIMESTAMP, stamps.data(), 16,
       stamp_len.data());
  rows(kRows);
  auto build = [&]() {
    zql_stmt_req_free(st);
    EXPECT_EQ(zql_req_exec(st, buf.get(), 0), 0);
    EXPECT_EQ(zql_req_exec_final(st, buf.get()), 0);
    return message(buf.get());
  };
  msgbuf_free_tail(buf.get());
  const std::vector<udbyte> fresh = build();
  ASSERT_GT(fresh.size(), size_t(8) * MSGBUF_EXTRA_CHUNK_SIZE);
  for (udbyte fill : {0x00, 0xFF}) {
    SCOPED_TRACE(int(fill));
    const std::vector<udbyte> old(fresh.size() + MSGBUF_EXTRA_CHUNK_SIZE, fill);
    msgbuf_reset(buf.get());
    msgbuf_write(buf.get(), old.data(), static_cast<udint4>(old.size()));
    msgbuf_reset(buf.get());
    EXPECT_EQ(build(), fresh);
  }
}

// Every allocation the row loop makes (row list, resolved parameters, row
// buffer, message chunks) stops it with -70017 when it fails, in runs of
// copied rows and value by value alike.
TEST_F(ExecReq, EveryAllocationFailureOfTheLoopIsFatal) {
  constexpr size_t kRows = 6000;
  std::vector<sdint4> ints(kRows, 7);
  std::vector<double> dbls(kRows, 0.5);
  std::vector<slength> ilen(kRows, 4), dlen(kRows, 8);
  bind(1, RAZA_C_SLONG, kInt, RAZA_INT, ints.data(), 4, ilen.data());
  bind(2, RAZA_C_DOUBLE, dtype{DT_DOUBLE, 8, 0, nullptr}, RAZA_DOUBLE, dbls.data(), 8, dlen.data());
  rows(kRows);
  for (bool runs : {true, false}) {
    SCOPED_TRACE(runs ? "runs" : "value by value");
    zql_param_set_runs(runs ? 1 : 0);
    sdint4 r = -1;
    sdint8 n = 0;
    for (; n < 64; n++) {
      zql_stmt_req_free(st);  // every allocation is made again
      msgbuf_free_tail(buf.get());
      zql_diag_clear(&st->diag);
      {
        FailAfter f(n);
        r = zql_req_exec(st, buf.get(), 0);
      }
      if (r == 0) break;
      ASSERT_EQ(r, -1);
      ASSERT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_OUT_OF_MEMORY, -1, -1}));
    }
    EXPECT_GT(n, 4);  // the list, the parameters, the row buffer, chunks
    ASSERT_EQ(r, 0);
    ASSERT_EQ(zql_req_exec_final(st, buf.get()), 0);
    EXPECT_EQ(message(buf.get()).size(), MSG_HEAD_SIZE + 2 * 13 + kRows * 16);
  }
}

TEST_F(Entry, ColumnEncryption) {
  sdint4 v = 5;
  slength len = 4;
  con->attr.fe_mode = 1;
  ASSERT_EQ(zql_set_desc_count(st->desc.fe_ipd, 1), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_set_desc_count(st->desc.fe_apd, 1), EC_ZQL_SUCCESS);
  ipd_rec *ip = zql_desc_ipd_rec(st->desc.fe_ipd, 1);
  ip->described = 1;
  ip->col.desc_state = 1;
  ip->col.type = kInt;
  ad_rec *a = zql_desc_ad_rec(st->desc.fe_apd, 1);
  a->bound = 1;
  a->type.concise_type = RAZA_C_SLONG;
  a->data_ptr = &v;
  a->ind_ptr = a->oct_len_ptr = &len;
  ASSERT_EQ(zql_stmt_init_fe_flag(st, 1), EC_ZQL_SUCCESS);
  zql_stmt_set_fe_flag(st, 1);
  // Described as VARBINARY(32767); without the column's key the value fails
  // (the column-encryption tests encrypt values with keys from the server,
  // and overflow the row with them).
  ASSERT_EQ(zql_fill_param_info_if_necessary(buf.get(), st), EC_ZQL_SUCCESS);
  EXPECT_EQ(body_hex(buf.get()), h("00 12000000 ff7f0000 00000000"));
  EXPECT_EQ(entry(), "result 1 code " + std::to_string(EC_ZQL_FE_ENCRYPT_FAILED));
  // A parameter the server marked encrypted needs FE_MODE.
  con->attr.fe_mode = 0;
  bind(1, RAZA_C_SLONG, kInt, RAZA_INT, &v, 4, &len);
  ipd(1)->col.fenc_flag = 1;
  EXPECT_EQ(entry(), "result -1 code " + std::to_string(EC_ZQL_FE_MODE_REQUIRED));
}

TEST_F(ExecReq, DescriptionTriples) {
  sdint4 v = 0;
  slength len = 4;
  // The SQL type of the IPD record a bound, undescribed parameter is
  // derived from.
  struct Sql {
    sdint2 type, precision, scale;
  };
  struct Case {
    const char *name;
    udbyte state;
    bool bound;
    dtype own;
    Sql derive;
    sdint4 char_len;
    const char *type_name;
    udint2 level;
    const char *desc;
  };
  const Case cases[] = {
      {"described", 1, true, kDec, {}, 0, "", 15, "00 09000000 0a000000 02000000"},
      {"char counted in characters",
       1,
       true,
       dtype{DT_VARCHAR, 80, 7, nullptr},
       {},
       20,
       "",
       15,
       "00 02000000 14000000 07000000"},
      {"char, scale with high bits",
       1,
       true,
       dtype{DT_CHAR, 80, 8 | 20 << 16, nullptr},
       {},
       20,
       "",
       15,
       "00 00000000 14000000 08001400"},
      {"BLOB with an object",
       1,
       true,
       dtype{DT_BLOB, 0, 5, nullptr},
       {},
       0,
       "CLASS1234",
       15,
       "00 0c000000 d2040000 05000000"},
      {"unbound, flagged",
       2,
       false,
       dtype{DT_BIGINT, 8, 0, nullptr},
       {},
       0,
       "",
       15,
       "00 08000000 08000000 00000000"},
      {"unbound", 0, false, kDec, {}, 0, "", 15, "00 02000000 fc1f0000 00000000"},
      {"derived", 0, true, {}, {RAZA_DEC, 10, 2}, 0, "", 15, "00 09000000 0a000000 02000000"},
      {"FLOAT below level 2",
       0,
       true,
       {},
       {RAZA_DEC, 53, 129},
       0,
       "",
       1,
       "00 09000000 00000000 00000000"},
      {"FLOAT at level 2",
       0,
       true,
       {},
       {RAZA_DEC, 53, 129},
       0,
       "",
       2,
       "00 09000000 35000000 81000000"},
      {"ROWID at level 5",
       0,
       true,
       {},
       {RAZA_ROWID, 0, 0},
       0,
       "",
       5,
       "00 08000000 08000000 00000000"},
      {"ROWID at level 9",
       0,
       true,
       {},
       {RAZA_ROWID, 0, 0},
       0,
       "",
       9,
       "00 1c000000 0c000000 00000000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ad_rec *a = bind(1, RAZA_C_SLONG, c.own, RAZA_INT, &v, 4, &len);
    a->bound = c.bound;
    ipd(1)->col.desc_state = c.state;
    ipd(1)->col.char_len = c.char_len;
    strcpy(ipd(1)->col.type_name, c.type_name);
    if (c.derive.type) {
      ipd(1)->type.concise_type = c.derive.type;
      ipd(1)->type.precision = c.derive.precision;
      ipd(1)->type.scale = c.derive.scale;
    }
    con->login.protocol_level = c.level;
    ASSERT_EQ(zql_req_pre_exec(buf.get(), st), 0);
    EXPECT_EQ(body_hex(buf.get()), h(c.desc));
  }
  // An output parameter: the IPD takes the type that was sent.
  con->login.protocol_level = 5;
  ipd(1)->type.concise_type = RAZA_ROWID;
  ipd(1)->col.desc_state = 0;
  ipd(1)->col.param_mode = 2;
  ASSERT_EQ(zql_req_pre_exec(buf.get(), st), 0);
  EXPECT_EQ(ipd(1)->col.type.type, DT_BIGINT);
  // Output only: described, and nothing in the row.
  ipd(1)->col.param_mode = 1;
  rows(1);
  sdint4 fin = -1;
  ASSERT_EQ(build(&fin), 0);
  EXPECT_EQ(body_hex(buf.get()), h("01 08000000 08000000 00000000"));
  // A derivation that fails ends the descriptions with its code: an object
  // type without its object descriptor.
  ipd(1)->col.param_mode = 0;
  ipd(1)->type.concise_type = RAZA_CLASS;
  EXPECT_EQ(zql_req_pre_exec(buf.get(), st), -1);
  EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_OBJ_DESC_NOT_ASSIGNED, -1, -1}));
}

TEST_F(ExecReq, ClassParameter) {
  dtype cls{}, i{};
  zql_dtype_scalar(&i, DT_INT, 4, 0);
  ASSERT_EQ(zql_dtype_make_cls(&cls, "PT", 0), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_add_fld(&cls, &i), EC_ZQL_SUCCESS);
  udbyte pack[256];
  const sdint4 n = zql_type_pack_buf(&cls, 15, pack, sizeof pack);
  ASSERT_GT(n, 0);
  sdint4 v = 0;
  slength len = 4;
  bind(1, RAZA_C_CLASS, cls, RAZA_CLASS, &v, 8, &len);
  ipd(1)->bind_param_type = 2;
  ipd(1)->col.param_mode = 1;
  // The description carries the object layer's form of the type, its
  // length as the precision.
  ASSERT_EQ(zql_req_pre_exec(buf.get(), st), 0);
  udbyte len_le[4];
  kx_le_put_u32(len_le, static_cast<udint4>(n));
  EXPECT_EQ(body_hex(buf.get()), h("02 77000000" + testsupport::hex(len_le, 4) + "00000000") +
                                     testsupport::hex(pack, static_cast<size_t>(n)));
  // A class with no description is refused.
  ipd(1)->col.type = dtype{DT_CLASS, 0, 0, nullptr};
  EXPECT_EQ(zql_req_pre_exec(buf.get(), st), -1);
  EXPECT_EQ(first_diag(), (std::vector<sdint8>{EC_ZQL_INVALID_OBJ_DESC, -1, -1}));
  zql_free_type_desc(&cls);
}

// An output object parameter the server did not describe keeps the type
// it was sent with: a copy of the object descriptor's composite part, its
// own to release, never the descriptor's (which it would free twice).
TEST_F(ExecReq, OutputObjectParameterCopiesItsType) {
  dtype cls{}, i{};
  zql_dtype_scalar(&i, DT_INT, 4, 0);
  ASSERT_EQ(zql_dtype_make_cls(&cls, "PT", 0), EC_ZQL_SUCCESS);
  ASSERT_EQ(zql_dtype_add_fld(&cls, &i), EC_ZQL_SUCCESS);
  dhobjdesc *od = nullptr;
  ASSERT_EQ(zql_get_obj_desc(&st->diag, con, &cls, &od), DSQL_SUCCESS);
  void *obj = nullptr;
  slength len = 8;
  ad_rec *a = bind(1, RAZA_C_CLASS, dtype{}, RAZA_CLASS, &obj, 8, &len);
  a->obj_desc = od;
  ipd(1)->col.desc_state = 0;
  ipd(1)->col.param_mode = 2;
  for (int run = 0; run < 2; run++) {
    SCOPED_TRACE(run);
    ASSERT_EQ(zql_req_pre_exec(buf.get(), st), 0) << first_diag()[0];
    const dtype &own = ipd(1)->col.type;
    EXPECT_EQ(own.type, DT_CLASS);
    ASSERT_NE(own.comp, nullptr);
    EXPECT_NE(own.comp, cls.comp);
    EXPECT_TRUE(zql_type_is_same(&own, &cls));
  }
  a->obj_desc = nullptr;
  EXPECT_EQ(zql_free_obj_desc_inner(od), DSQL_SUCCESS);
  zql_free_type_desc(&cls);
}

TEST_F(ExecReq, RowBufferGrowthFailureIsFatal) {
  sdint4 v = 1;
  slength len = 4;
  bind(1, RAZA_C_SLONG, kInt, RAZA_INT, &v, 4, &len);
  rows(1);
  {
    FailAfter f(0);
    EXPECT_EQ(zql_req_exec(st, buf.get(), 0), -1);
  }
  EXPECT_EQ(first_diag()[0], EC_ZQL_OUT_OF_MEMORY);
}

}  // namespace
