// Database values into C character buffers: the terminator and truncation
// rule, the text of each source, server text by conversion mode, the n-row
// forms, and a property test over random values and buffer lengths.
#include <gtest/gtest.h>

#include <random>

#include "batch_fixture.h"
#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "conv_fmt.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_text.h"
#include "zql/src/types/zql_numtxt.h"
#include "zql/src/zql_handles.h"

using namespace convtest;

namespace {

constexpr sdint4 OK = EC_ZQL_SUCCESS, TRUNC = EC_ZQL_STR_TRUNC, NOROOM = EC_ZQL_BUF_NOT_ENOUGH;
constexpr sdint2 kCh = RAZA_C_NCHAR;

// The length comes from strlen, so a source with a zero byte inside has to be built another way.
std::vector<udbyte> txt(const char *s) { return bytes_of(s, strlen(s)); }

// The outcome of one fetch. used counts source bytes taken, written the text bytes stored without
// the terminator, and total the length of the whole text even when it was cut.
struct Text {
  sdint4 rc;
  std::string out;  // the bytes of the buffer, exactly cap of them
  udint4 used;
  slength written, total;
};

// One value into a buffer of exactly cap bytes (null for cap -1).
Text fetch_text(const dtype &t, const std::vector<udbyte> &src, zone_info *z, slength cap) {
  // Bytes the conversion leaves alone stay '#', which is how the tests see that nothing was
  // written or where the writing stopped. A cap of 0 still passes a real pointer, unlike -1.
  std::vector<char> buf(cap > 0 ? cap : 1, '#');
  Text r{0, "", 77, 77, 77};
  // An empty vector may have a null data pointer, so an empty source is passed as a non-null
  // pointer with length 0.
  r.rc = zql_dtype2ctype(&t, src.empty() ? static_cast<const void *>("") : src.data(),
                         (udint4)src.size(), kCh, cap < 0 ? nullptr : buf.data(), cap < 0 ? 0 : cap,
                         z, 1, &r.used, &r.written, &r.total);
  if (cap > 0) r.out.assign(buf.data(), (size_t)cap);
  return r;
}

// The same value, 12345, is fetched under changing settings of one context. Each block builds on
// the settings left by the one before, so their order matters.
TEST(CharCells, TheTextRule) {
  zone_info z = default_ctx();
  dtype intc = col(DT_INT);
  auto v = le((sdint4)12345);
  // Five digits and the NUL need six bytes; five are one too few, and this client kind gets a
  // refusal instead of cut text.
  Text r = fetch_text(intc, v, &z, 5);
  EXPECT_EQ(r.rc, NOROOM);
  EXPECT_EQ(r.out, "#####");  // nothing written
  r = fetch_text(intc, v, &z, 6);
  EXPECT_EQ(r.rc, OK);
  EXPECT_EQ(r.out, std::string("12345\0", 6));
  EXPECT_EQ(r.written, 5);
  EXPECT_EQ(r.total, 5);
  EXPECT_EQ(r.used, 4u);
  // A truncating client gets the cut text, a NUL and the whole length.
  z.client_kind = 7;
  r = fetch_text(intc, v, &z, 5);
  EXPECT_EQ(r.rc, TRUNC);
  EXPECT_EQ(r.out, std::string("1234\0", 5));
  EXPECT_EQ(r.written, 4);
  EXPECT_EQ(r.total, 5);
  // With no room at all there is no place even for a NUL, yet a truncating client is still told of
  // truncation and not refused.
  r = fetch_text(intc, v, &z, 0);
  EXPECT_EQ(r.rc, TRUNC);
  // Without the terminator: cut to the buffer, no NUL.
  z.client_kind = 1;
  z.term = 0;
  // With the terminator off, five bytes hold the five digits exactly.
  r = fetch_text(intc, v, &z, 5);
  EXPECT_EQ(r.rc, OK);
  EXPECT_EQ(r.out, "12345");
  r = fetch_text(intc, v, &z, 3);
  EXPECT_EQ(r.rc, TRUNC);
  EXPECT_EQ(r.out, "123");
  EXPECT_EQ(r.total, 5);
  // A null buffer reports the whole length; UTF-16 counts two bytes a character.
  z.term = 1;
  r = fetch_text(intc, v, &z, -1);
  EXPECT_EQ(r.rc, TRUNC);
  EXPECT_EQ(r.total, 5);
  z.local_code = PG_UTF16;
  r = fetch_text(intc, v, &z, -1);
  EXPECT_EQ(r.total, 10);
  // Ten bytes of text and a 2-byte NUL make twelve, so the eleven tried further down are refused.
  r = fetch_text(intc, v, &z, 12);
  EXPECT_EQ(r.rc, OK);
  // An octal escape takes at most three digits, so \0002 is a zero byte followed by the character
  // 2. The explicit length keeps the zero bytes in the string.
  EXPECT_EQ(r.out, std::string("1\0002\0003\0004\0005\0\0\0", 12));
  EXPECT_EQ(r.written, 10);
  r = fetch_text(intc, v, &z, 11);
  EXPECT_EQ(r.rc, NOROOM);
  z.client_kind = 8;
  // Two of the seven bytes are kept for the NUL. The remaining five hold two whole 2-byte
  // characters, and the odd byte at the end stays '#'.
  r = fetch_text(intc, v, &z, 7);
  EXPECT_EQ(r.rc, TRUNC);
  EXPECT_EQ(r.out, std::string("1\0002\0\0\0#", 7));  // whole characters and a 2-byte NUL
}

// A table of one value for each kind of source, followed by cases that need more than a fixed
// expected text: intervals, time zones, session formats and malformed records.
TEST(CharCells, TextOfEachSource) {
  zone_info z = default_ctx();
  zone_info comma = default_ctx();
  comma.num_chars = (udint2)(',' | ('.' << 8));
  zone_info zeros = default_ctx();
  zeros.dec_with_zero = 1;
  zone_info e_mode = default_ctx();
  e_mode.fnum2char_mode = ZQL_FNUM_MODE_E;
  udbyte rid[KXRD_BIN_LEN] = {0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3};
  char rid_text[KXRD_TEXT_LEN + 1] = {0};
  // The expected text comes from the library's own routine, so the ROWID row checks that the cell
  // agrees with it. The zeroed array supplies the terminator.
  ASSERT_GE(kxrd_base64_from_kxrd_bin(rid, KXRD_BIN_LEN, rid_text, KXRD_TEXT_LEN), 0);
  kxtime ts{};
  ts.year = 2024;
  ts.month = 2;
  ts.day = 29;
  ts.hour = 13;
  ts.minute = 5;
  ts.second = 9;
  udbyte dt_rec8[KXDT_LEN], date_rec[KX_DATE_LEN];
  // Both records are written from the same ts, so the DATE row and the timestamp rows show the
  // same day.
  ASSERT_GT(kxtime_write_to_rec4(nullptr, ts, DT_DATETIME, dt_rec8, 0, 0), 0);
  ASSERT_GT(kxtime_write_to_rec4(nullptr, ts, DT_DATE, date_rec, 0, 0), 0);
  struct Case {
    const char *what;
    dtype t;
    std::vector<udbyte> src;
    zone_info *ctx;
    // Null means that no exact text is compared; only the return code and the lengths are checked
    // in the loop.
    const char *want;
  } cases[] = {
      {"BIT", col(DT_BIT), {9}, &z, "1"},
      {"TINYINT", col(DT_TINYINT), le((sdbyte)-128), &z, "-128"},
      {"SMALLINT", col(DT_SMALLINT), le((sdint2)-32768), &z, "-32768"},
      {"BIGINT", col(DT_BIGINT), le((sdint8)INT64_MIN), &z, "-9223372036854775808"},
      {"DEC", col(DT_DEC, 10, 2), dec_rec("-123.45"), &z, "-123.45"},
      {"DEC with ','", col(DT_DEC, 10, 2), dec_rec("0.5"), &comma, "0,5"},
      {"DEC padded to its scale", col(DT_DEC, 10, 3), dec_rec("1.5"), &zeros, "1.500"},
      {"DOUBLE", col(DT_DOUBLE), le(0.1), &z, "0.1"},
      {"DOUBLE in the E form", col(DT_DOUBLE), le(150000.0), &e_mode, "1.5E+05"},
      {"FLOAT", col(DT_FLOAT), le(2.5f), &z, "2.5"},
      {"TIMESTAMP(0)", col(DT_DATETIME, 8, 0), bytes_of(dt_rec8, KXDT_LEN), &z,
       "2024-02-29 13:05:09"},
      {"TIMESTAMP shown as a DATE", col(DT_DATETIME, 8, KXTIME_SCALE_NO_FRAC),
       bytes_of(dt_rec8, KXDT_LEN), &z, "2024-02-29"},
      {"DATE", col(DT_DATE), bytes_of(date_rec, KX_DATE_LEN), &z, "2024-02-29"},
      {"INTERVAL MONTH", iv_col(DT_INTERVAL_YM, ITV_KIND_MONTH), ym_rec(0, -27), &z, nullptr},
      {"ROWID", col(DT_ROWID), bytes_of(rid, KXRD_BIN_LEN), &z, rid_text},
      {"BLOB", col(DT_BLOB), {0x0A, 0xFF}, &z, "0aff"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Text r = fetch_text(k.t, k.src, k.ctx, 64);
    ASSERT_EQ(r.rc, OK);
    // Read up to the first NUL. Since total and written must equal this length, the terminator has
    // to stand right behind the text.
    std::string got(r.out.c_str());
    if (k.want) {
      EXPECT_EQ(got, k.want);
    }
    EXPECT_EQ(r.total, (slength)got.size());
    EXPECT_EQ(r.written, (slength)got.size());
  }
  // The interval is its literal, through the interval text of calc.
  Text iv = fetch_text(iv_col(DT_INTERVAL_YM, ITV_KIND_MONTH), ym_rec(0, -27), &z, 64);
  // Only the digits and the minus sign of the -27 months are looked for; the rest of the literal
  // is left open.
  EXPECT_NE(std::string(iv.out.c_str()).find("27"), std::string::npos);
  EXPECT_NE(std::string(iv.out.c_str()).find('-'), std::string::npos);
  // TIMESTAMP WITH LOCAL TIME ZONE is shown in the session's zone.
  zone_info ltz = default_ctx();
  // The two offsets differ by 540 - 480 = 60 minutes, which moves 13:05:09 to 14:05:09.
  ltz.svr_tz = 480;
  ltz.sess_tz = 540;
  Text l = fetch_text(col(DT_DATETIME, 8, KXTIME_SCALE_LTZ), bytes_of(dt_rec8, KXDT_LEN), &ltz, 64);
  EXPECT_EQ(std::string(l.out.c_str()), "2024-02-29 14:05:09");
  // A compiled format of the session writes the text.
  ConvFmt tsf("DD.MM.YYYY HH24:MI", ZQL_FMT_TIMESTAMP);
  // The context still has the two zones set, but the column fetched next has scale 0 without the
  // local time zone flag, so the hour stays 13.
  tsf.into(&ltz, ZQL_FMT_TIMESTAMP);
  Text ft = fetch_text(col(DT_DATETIME, 8, 0), bytes_of(dt_rec8, KXDT_LEN), &ltz, 64);
  EXPECT_EQ(ft.rc, OK);
  EXPECT_EQ(std::string(ft.out.c_str()), "29.02.2024 13:05");
  // A format's text is made whole, then delivered by the text rule: whole,
  // refused when it does not fit, or cut for a truncating client.
  const std::string lit = "the day of the leap year on which the release went out";
  // Text in double quotes is copied as it stands. With the eleven characters of the date and its
  // blank, the result is 65 characters long.
  ConvFmt longf(("DD.MM.YYYY \"" + lit + "\"").c_str(), ZQL_FMT_TIMESTAMP);
  zone_info lz = default_ctx();
  longf.into(&lz, ZQL_FMT_TIMESTAMP);
  const dtype ts8 = col(DT_DATETIME, 8, 0);
  const std::string want = "29.02.2024 " + lit;
  Text whole = fetch_text(ts8, bytes_of(dt_rec8, KXDT_LEN), &lz, 100);
  ASSERT_EQ(whole.rc, OK);
  EXPECT_EQ(std::string(whole.out.c_str()), want);
  EXPECT_EQ(whole.total, (slength)want.size());
  // Twenty bytes cannot hold 65 characters and a NUL, so this client kind is refused.
  EXPECT_EQ(fetch_text(ts8, bytes_of(dt_rec8, KXDT_LEN), &lz, 20).rc, NOROOM);
  lz.client_kind = 7;
  Text cut = fetch_text(ts8, bytes_of(dt_rec8, KXDT_LEN), &lz, 20);
  EXPECT_EQ(cut.rc, TRUNC);
  // Twenty bytes leave nineteen for text, which ends at the blank after "day". The total still
  // tells the uncut length.
  EXPECT_EQ(std::string(cut.out.c_str()), want.substr(0, 19));
  EXPECT_EQ(cut.total, whole.total);
  // Sources that are not their form.
  EXPECT_EQ(fetch_text(col(DT_DEC, 10, 2), {0xC1, 0xF0}, &z, 64).rc, EC_ZQL_CONVERT_FAILURE);
  EXPECT_EQ(fetch_text(col(DT_DATETIME), {1, 2, 3}, &z, 64).rc, EC_ZQL_CONVERT_FAILURE);
  EXPECT_EQ(fetch_text(col(DT_ROWID), {1, 2, 3}, &z, 64).rc, EC_ZQL_CONVERT_FAILURE);
}

// Rowids need room for their whole text, while binary data is delivered as far as whole source
// bytes fit. Both are tried at the exact limit and just below it.
TEST(CharCells, RowidAndBinaryCapacities) {
  zone_info z = default_ctx();
  std::vector<udbyte> rid(KXRD_BIN_LEN, 1);
  dtype rc = col(DT_ROWID);
  // The text has 18 characters, so the limit is 19 with a NUL, 18 without one, and 36 + 2 = 38 in
  // UTF-16.
  EXPECT_EQ(fetch_text(rc, rid, &z, 19).rc, OK);
  EXPECT_EQ(fetch_text(rc, rid, &z, 18).rc, NOROOM);
  z.term = 0;
  EXPECT_EQ(fetch_text(rc, rid, &z, 18).rc, OK);
  EXPECT_EQ(fetch_text(rc, rid, &z, 17).rc, NOROOM);
  z.term = 1;
  z.local_code = PG_UTF16;
  EXPECT_EQ(fetch_text(rc, rid, &z, 38).rc, OK);
  EXPECT_EQ(fetch_text(rc, rid, &z, 37).rc, NOROOM);
  EXPECT_EQ(fetch_text(rc, rid, &z, -1).total, 36);
  // Binary is cut to whole bytes with 70004, never refused.
  zone_info b = default_ctx();
  dtype blob = col(DT_BLOB);
  // After the NUL three bytes are left, but a source byte takes two digits, so only 0a is written
  // and the fourth buffer byte stays untouched.
  Text r = fetch_text(blob, {0x0A, 0xFF}, &b, 4);
  EXPECT_EQ(r.rc, TRUNC);
  EXPECT_EQ(r.out, std::string("0a\0#", 4));
  EXPECT_EQ(r.total, 4);
  EXPECT_EQ(r.used, 1u);
  EXPECT_EQ(fetch_text(blob, {0x0A, 0xFF}, &b, -1).total, 4);
  b.local_code = PG_UTF16;
  EXPECT_EQ(fetch_text(blob, {0x0A, 0xFF}, &b, -1).total, 8);
  // Four digits of two bytes each and a 2-byte NUL fill the ten bytes exactly.
  r = fetch_text(blob, {0x0A, 0xFF}, &b, 10);
  EXPECT_EQ(r.rc, OK);
  EXPECT_EQ(r.out, std::string("0\000a\000f\000f\000\0\0", 10));
  // The bytes taken from the source are counted in bytes, not hex digits
  // (a piecewise read goes on from there).
  EXPECT_EQ(r.used, 2u);
  // Six bytes less the 2-byte NUL hold two wide digits, which is one source byte.
  r = fetch_text(blob, {0x0A, 0xFF}, &b, 6);
  EXPECT_EQ(r.rc, TRUNC);
  EXPECT_EQ(r.out, std::string("0\000a\000\0\0", 6));
  EXPECT_EQ(r.used, 1u);
}

TEST(CharCells, ServerText) {
  con_cnvt_info cv{};
  zone_info z = default_ctx();
  // The conversion record is zeroed and shared by address, so the changes to cv below take effect
  // in z without attaching it again.
  z.cnvt = &cv;
  dtype ch10 = col(DT_CHAR, 10), vch = col(DT_VARCHAR, 10);
  // No conversion: a CHAR column reports its declared length.
  Text r = fetch_text(ch10, txt("ab"), &z, 8);
  EXPECT_EQ(r.rc, OK);
  EXPECT_EQ(r.total, 10);
  // The two lengths differ on purpose: the source holds two characters, while the total is the 10
  // declared for the CHAR column.
  EXPECT_EQ(r.written, 2);
  r = fetch_text(vch, txt("abcdef"), &z, 4);
  EXPECT_EQ(r.rc, TRUNC);  // text is cut, never refused
  EXPECT_EQ(r.out, std::string("abc\0", 4));
  EXPECT_EQ(r.used, 3u);
  // A UTF-8 server text ending in half a character into GBK.
  cv.server_code = PG_UTF8;
  cv.s2c_mode = ZQL_CNVT_FROM_UTF8;
  z.local_code = PG_GBK;
  // E4 B8 are the first two bytes of a three-byte UTF-8 character whose last byte is absent.
  std::vector<udbyte> half = {'a', 'b', 0xE4, 0xB8};
  // chr_chk decides what becomes of the broken tail: with it on the fetch fails, with it off the
  // tail is dropped and "ab" is delivered.
  z.chr_chk = 1;
  EXPECT_EQ(fetch_text(vch, half, &z, 16).rc, EC_ZQL_STR_NOT_INTEGRATED);
  z.chr_chk = 0;
  r = fetch_text(vch, half, &z, 16);
  EXPECT_EQ(std::string(r.out.c_str()), "ab");
  // A whole character converts: U+4E2D is D6 D0 in GBK.
  z.chr_chk = 1;
  r = fetch_text(vch, {0xE4, 0xB8, 0xAD}, &z, 16);
  EXPECT_EQ(r.rc, OK);
  EXPECT_EQ(r.out.substr(0, 3), std::string("\xD6\xD0\0", 3));
  EXPECT_EQ(r.total, 2);
  // Into UTF-16.
  z.local_code = PG_UTF16;
  // U+4E2D becomes 2D 4E and x becomes 78 00, low byte first, followed by a 2-byte NUL. The total
  // of 4 leaves the NUL out.
  r = fetch_text(vch, {0xE4, 0xB8, 0xAD, 'x'}, &z, 16);
  EXPECT_EQ(r.rc, OK);
  EXPECT_EQ(r.out.substr(0, 6), std::string("\x2D\x4E"
                                            "x\0\0\0",
                                            6));
  EXPECT_EQ(r.total, 4);
}

// Here a row's trailing blanks are given as a count beside its text, and the fetch has to write
// them out. The third row is null and must come back through the indicator alone.
TEST(CharRows, TextRowsWithTheirBlanks) {
  zone_info z = default_ctx();
  dtype ch10 = col(DT_CHAR, 10);
  Texts tx;
  tx.add("ab", 8);
  tx.add("ab", 8);
  tx.add(nullptr);
  // Two characters, eight blanks and a NUL take exactly eleven bytes.
  Rows<colstr> r(tx.rows, 11);
  r.bind.elem_len = 11;
  ASSERT_EQ(r.fetch(ch10, kCh, &z, 0, 1), OK);
  EXPECT_EQ(r.text(0), "ab        ");
  EXPECT_EQ(r.oct[0], 10);
  EXPECT_EQ(r.status[0], 0);
  EXPECT_EQ(r.used[0], 10);
  // Into a 6-byte element: ab, three blanks, a NUL and 70004 for the row.
  Rows<colstr> s(tx.rows, 6);
  // The call itself succeeds although two rows are cut; truncation is reported in each row's
  // status, and the null row keeps status 0.
  ASSERT_EQ(s.fetch(ch10, kCh, &z), OK);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(s.at(0)), 6), std::string("ab   \0", 6));
  EXPECT_EQ(s.oct[0], 10);
  EXPECT_EQ(s.wlen[0], 5);
  EXPECT_EQ(s.status, (std::vector<sdint2>{6, 6, 0}));
  EXPECT_EQ(s.ind[2], -1);
  // The guard must still hold its fill value, which shows that no row wrote past the end of the
  // buffer.
  EXPECT_EQ(s.guard(), 0xAB);
  // UTF-16: two bytes a blank.
  zone_info w = default_ctx();
  w.local_code = PG_UTF16;
  Rows<colstr> u(tx.rows, 32);
  ASSERT_EQ(u.fetch(col(DT_VARCHAR, 10), kCh, &w, 0, 1), OK);
  // Two letters and eight blanks are ten characters, so twenty bytes.
  EXPECT_EQ(u.oct[0], 20);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(u.at(0)), 6), std::string("a\0b\0 \0", 6));
}

// Shows how failures are reported for several rows at once. A number or decimal that fails marks
// its own row, while a date-time format error or a rowid element that is too small fails the whole
// call.
TEST(CharRows, NumbersDecimalsDatesAndRowids) {
  zone_info z = default_ctx();
  // A failing middle row: the others convert.
  Rows<sdint4> r({12345, 7, -1}, 5);
  r.bind.base = r.buf.data();
  // 12345 needs six bytes and the elements have five, so row 0 gets status 5 and a diagnostic
  // record while the call returns OK and the rows after it are converted.
  ASSERT_EQ(r.fetch(col(DT_INT, 4), kCh, &z), OK);
  EXPECT_EQ(r.status, (std::vector<sdint2>{5, 0, 0}));
  EXPECT_EQ(zql_get_diag_nth_rec(&r.diag, 1)->code, NOROOM);
  EXPECT_EQ(r.text(1), "7");
  EXPECT_EQ(r.text(2), "-1");
  EXPECT_EQ(r.oct[2], 2);
  // No data buffer: the whole lengths.
  Rows<sdint8> l({INT64_MIN}, 8);
  l.bind.base = nullptr;
  ASSERT_EQ(l.fetch(col(DT_BIGINT), kCh, &z), OK);
  // The text is a minus sign and 19 digits. The length is reported although nothing is written,
  // and the row counts as truncated.
  EXPECT_EQ(l.oct[0], 20);
  EXPECT_EQ(l.wlen[0], 0);
  EXPECT_EQ(l.status[0], 6);
  // Decimals: plain text, whatever the decimal-with-zero switch says.
  z.dec_with_zero = 1;
  Rows<xdec> d({xdec{}, xdec{}}, 16);
  // Only the first value is filled in; the second stays zero-initialised and must fail for its row
  // alone.
  xdec_from_char(&d.values[0], "1.5", 3);
  ASSERT_EQ(d.fetch(col(DT_DEC, 10, 3), kCh, &z), OK);
  EXPECT_EQ(d.text(0), "1.5");
  EXPECT_EQ(d.status[1], 5);  // not a decimal
  // Doubles by the float text mode.
  Rows<double> f({0.1, 1e300}, 32);
  ASSERT_EQ(f.fetch(col(DT_DOUBLE), kCh, &z), OK);
  EXPECT_EQ(f.text(0), "0.1");
  // Date-times: a failing text ends the call.
  kxtime ts{};
  ts.year = 2001;
  ts.month = 1;
  ts.day = 2;
  Rows<kxtime> t({ts}, 32);
  ASSERT_EQ(t.fetch(col(DT_DATE), kCh, &z), OK);
  EXPECT_EQ(t.text(0), "2001-01-02");
  zone_info fmt = default_ctx();
  ConvFmt df("DD/MM/YYYY", ZQL_FMT_DATE);
  df.into(&fmt, ZQL_FMT_DATE);
  Rows<kxtime> tf({ts, ts}, 32);
  ASSERT_EQ(tf.fetch(col(DT_DATE), kCh, &fmt), OK);
  EXPECT_EQ(tf.text(1), "02/01/2001");
  // A value the format cannot write (an era for the year 0) ends the call.
  ConvFmt era("DD AD", ZQL_FMT_DATE);
  era.into(&fmt, ZQL_FMT_DATE);
  // The first row is a valid date and only the second has year 0, so the error comes from a later
  // row and still becomes the result of the call.
  kxtime y0 = ts;
  y0.year = 0;
  Rows<kxtime> tb({ts, y0}, 32);
  EXPECT_EQ(tb.fetch(col(DT_DATE), kCh, &fmt), -6132);
  // Rowids: a UTF-16 element of 37 bytes refuses the call.
  zone_info w = default_ctx();
  w.local_code = PG_UTF16;
  Rows<kxrd> rd({kxrd{1, 2, 3}}, 37);
  // A rowid needs 36 bytes and a 2-byte NUL. The text length is the same for every rowid, so one
  // missing byte rules out all rows.
  EXPECT_EQ(rd.fetch(col(DT_ROWID), kCh, &w), NOROOM);
  Rows<kxrd> rd2({kxrd{1, 2, 3}}, 19);
  ASSERT_EQ(rd2.fetch(col(DT_ROWID), kCh, &z), OK);
  EXPECT_EQ(rd2.text(0).size(), 18u);
  EXPECT_EQ(rd2.used[0], 16);
}

// ---- property: random values and buffer lengths ----

TEST(CharProperty, RandomValuesAndBufferLengths) {
  std::mt19937_64 g(0xC4A2);
  const dtype sources[] = {col(DT_BIT),    col(DT_TINYINT), col(DT_SMALLINT),   col(DT_INT),
                           col(DT_BIGINT), col(DT_FLOAT),   col(DT_DOUBLE),     col(DT_DEC, 20, 3),
                           col(DT_ROWID),  col(DT_BLOB),    col(DT_VARCHAR, 20)};
  int converted = 0;
  for (const dtype &t : sources) {
    for (int round = 0; round < 400; ++round) {
      std::vector<udbyte> src;
      // Shifting by 0 to 7 whole bytes spreads the values over all magnitudes; unshifted random
      // bits would nearly always be huge.
      udint8 bits = g() >> (g() % 8) * 8;
      switch (t.type) {
        case DT_BIT:
        case DT_TINYINT:
          src = {(udbyte)bits};
          break;
        case DT_SMALLINT:
          src = le((sdint2)bits);
          break;
        case DT_INT:
        case DT_FLOAT:
          // FLOAT takes the same four random bytes as INT, so arbitrary bit patterns are
          // formatted, not just ordinary numbers.
          src = le((udint4)bits);
          break;
        case DT_DEC: {
          char text[40];
          // The cast is applied before the shift, so the sign survives. The shift leaves at most
          // 17 digits before the point, which with three decimals fits DEC(20,3).
          snprintf(text, sizeof text, "%lld.%03d", (long long)bits >> 8, (int)(g() % 1000));
          src = dec_rec(text);
          break;
        }
        case DT_ROWID:
          src.assign(KXRD_BIN_LEN, 0);
          for (udbyte &b : src) b = (udbyte)g();
          break;
        case DT_BLOB:
        case DT_VARCHAR:
          // Lengths from 0 to 11 include the empty source, which the null buffer check below
          // treats separately for VARCHAR.
          src.resize(g() % 12);
          for (udbyte &b : src) b = (udbyte)(t.type == DT_BLOB ? g() : 'a' + g() % 26);
          break;
        default:
          // BIGINT and DOUBLE come here and use all eight bytes.
          src = le(bits);
      }
      zone_info z = default_ctx();
      z.term = (udbyte)(g() % 2);
      z.client_kind = g() % 3 == 0 ? 7 : 1;
      if (g() % 4 == 0) z.local_code = PG_UTF16;
      z.fnum2char_mode = (udbyte)(g() % 3);
      // Runs from -1 to 46, which takes in a null buffer, a buffer of length 0 and sizes on both
      // sides of most of the texts.
      slength cap = (slength)(g() % 48) - 1;  // -1: no buffer
      Text r = fetch_text(t, src, &z, cap);
      SCOPED_TRACE(testing::Message()
                   << "type " << t.type << " cap " << cap << " term " << (int)z.term << " kind "
                   << z.client_kind << " local " << z.local_code);
      ASSERT_TRUE(r.rc == OK || r.rc == TRUNC || r.rc == NOROOM) << r.rc;
      if (cap < 0) {
        ASSERT_EQ(r.rc, src.empty() && t.type == DT_VARCHAR ? OK : TRUNC);  // an empty text fits
        continue;
      }
      if (r.rc == NOROOM) {
        // A refusal must leave the buffer as it was. For cap 0 both sides are empty strings.
        ASSERT_EQ(r.out, std::string((size_t)cap ? (size_t)cap : 1, '#').substr(0, cap));
        // A truncating client gets cut text instead of a refusal; only a rowid may still be
        // refused.
        ASSERT_FALSE(zql_is_oracle_client(z.client_kind) && t.type != DT_ROWID);
        continue;
      }
      ASSERT_LE(r.written, cap);
      bool wide = z.local_code == PG_UTF16;
      // Success means the whole text was delivered. UTF-16, BLOB and VARCHAR are left out of this
      // comparison of the two lengths.
      if (r.rc == OK && !wide && t.type != DT_BLOB && t.type != DT_VARCHAR) {
        ASSERT_EQ(r.written, r.total);
      }
      if (z.term && cap > 0) {
        // written leaves the terminator out, so it has to stay below cap for the NUL to lie inside
        // the buffer.
        ASSERT_LT(r.written, cap);
        ASSERT_EQ(r.out[r.written], 0);
      }
      ++converted;
    }
  }
  EXPECT_GT(converted, 2000);
}

}  // namespace

// ---- the date-time text's fast path against the general writer ----

// zql_ddatetime_text writes common dates and timestamps itself; every value,
// scale and calendar mode must give kxtime_to_char's text and length.
TEST(CharProperty, DateTimeTextMatchesTheGeneralWriter) {
  // Builds a value without checking its fields, so impossible dates can be made. The nanoseconds
  // are split low byte first: 999999999 is 0x3B9AC9FF, stored as FF C9 9A in frac_lo and 3B in
  // frac_hi.
  auto kt = [](sdint4 y, sdint4 mo, sdint4 d, sdint4 h, sdint4 mi, sdint4 s, udint4 ns) {
    kxtime v{};
    v.year = (sdint2)y;
    v.month = (udbyte)mo;
    v.day = (udbyte)d;
    v.hour = (udbyte)h;
    v.minute = (udbyte)mi;
    v.second = (udbyte)s;
    v.frac_lo[0] = (udbyte)ns;
    v.frac_lo[1] = (udbyte)(ns >> 8);
    v.frac_lo[2] = (udbyte)(ns >> 16);
    v.frac_hi = (udbyte)(ns >> 24);
    v.tz = KXTIME_TZ_NONE;
    return v;
  };
  // Edge values: the days around the calendar change of October 1582, years with fewer or more
  // than four digits, a negative year, fields of two and three digits beyond their range, and
  // fractions of a full second or more.
  std::vector<kxtime> values = {kt(2026, 1, 1, 0, 0, 0, 0),
                                kt(2024, 2, 29, 23, 59, 59, 999999999),
                                kt(1582, 10, 10, 1, 2, 3, 4),
                                kt(1582, 10, 15, 0, 0, 0, 0),
                                kt(1583, 1, 1, 0, 0, 0, 1),
                                kt(999, 12, 31, 12, 0, 0, 0),
                                kt(1, 1, 1, 0, 0, 0, 0),
                                kt(-4712, 1, 1, 0, 0, 0, 0),
                                kt(9999, 12, 31, 23, 59, 59, 123456789),
                                kt(10000, 1, 1, 0, 0, 0, 0),
                                kt(2026, 99, 99, 99, 99, 99, 0),
                                kt(2026, 200, 250, 100, 180, 255, 0),
                                kt(2026, 6, 15, 12, 30, 45, 1000000000u),
                                kt(2026, 6, 15, 12, 30, 45, 0xFFFFFFFFu)};
  std::mt19937_64 g(0xD7E1);
  // The ranges go slightly past valid dates on purpose: years 1500 to 10099, month and day from 0,
  // hour 24, minute and second 60.
  for (int i = 0; i < 2000; ++i)
    values.push_back(kt(1500 + (int)(g() % 8600), (int)(g() % 13), (int)(g() % 32), (int)(g() % 25),
                        (int)(g() % 61), (int)(g() % 61), (udint4)(g() % 1000000000u)));
  const sdint4 types[] = {DT_DATE, DT_DATETIME, DT_DATETIME2};
  // Includes -1 and 12, outside the 0 to 9 digits of a nanosecond fraction, and scales that carry
  // flag bits beside the digits.
  const sdint4 scales[] = {-1, 0, 1, 3, 6, 9, 12, KXTIME_SCALE_NO_FRAC | 6, 0x1000 | 3};
  // The mode is a global that both writers may read. It is kept so that tests run later do not
  // inherit mode 7, the last one set.
  const sdint4 saved = global_calc_var.compatible_mode;
  for (sdint4 mode : {0, 2, 4, 7}) {
    global_calc_var.compatible_mode = mode;
    for (sdint4 type : types)
      for (sdint4 scale : scales)
        for (const kxtime &v : values) {
          dtype t = col(type, 8, scale);
          sdint4 general = type;
          // A timestamp with this flag is shown as a date, so the general writer has to be asked
          // for a DATE to give a comparable text.
          if (type != DT_DATE && (scale & KXTIME_SCALE_NO_FRAC)) general = DT_DATE;
          char want[ZQL_DDATETIME_TEXT_MAX], got[ZQL_DDATETIME_TEXT_MAX];
          kxtime_to_char(nullptr, v, general, scale, want);
          // Starts at -1, so a length that is not set cannot match the strlen compared below.
          slength n = -1;
          ASSERT_EQ(zql_ddatetime_text(got, v, nullptr, &t, &n), OK);
          ASSERT_STREQ(got, want) << "mode " << mode << " type " << type << " scale " << scale;
          ASSERT_EQ(n, (slength)strlen(want));
        }
  }
  global_calc_var.compatible_mode = saved;
}
