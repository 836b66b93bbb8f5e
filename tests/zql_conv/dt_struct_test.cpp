// Date-times and text into the C DATE, TIME and TIMESTAMP structures: one
// value (through the dispatcher and through a row-buffer plan) and the rows
// of a batch column, with the local-zone shift, the dropped parts, bad
// stored values, NULLs and the buffer checks; and the structures bound as
// parameters into every date-time column, with the field checks, the
// rounding by the scale word and the zones.
#include <gtest/gtest.h>

#include <array>

#include "batch_fixture.h"
#include "calc/kxtime.h"
#include "conv_fmt.h"
#include "zql/src/conv/zql_conv_cells.h"
#include "zql/src/conv/zql_conv_rowbuf.h"

using namespace convtest;

namespace {

// Runs tables of cases through the conversion library and compares the results field by field,
// using one seven-number form for date-times in both directions. For fetches, kx and rec build
// stored values without validation, so a table can hold impossible dates. The library converts
// them, and read_struct turns the delivered bytes back into the seven numbers. For binds, cdate,
// ctime and ctmsp build the C structures, and the stored record is decoded again for comparison.
// Output bytes start as 0xAB and the per-row arrays as 99, so a test can also prove what a
// conversion left alone.
constexpr sdint4 OK = EC_ZQL_SUCCESS, BADDATE = EC_ZQL_INVALID_DATE_STR,
                 FAIL = EC_ZQL_CONVERT_FAILURE;
// A flag bit that the cases OR into the scale word of a column, next to the digit count: 6 | LTZ
// is 0x1006, a scale of 6 with the local-time-zone mark.
constexpr sdint4 LTZ = 0x1000;

// year, month, day, hour, minute, second, nanoseconds
using fields = std::array<sdint8, 7>;

// Encodes without a range check on purpose. Month 15 or hour 30 must reach the conversion under
// test as it stands, so a checking encoder here would defeat the bad-value cases. The narrowing to
// sdint4 also matters: a fraction of 0x80000000 turns negative on the way in.
kxtime kx(const fields &f, sdint4 tz = KXTIME_TZ_NONE) {
  kxtime v;
  kxtime_encode_without_check(&v, (sdint4)f[0], (sdint4)f[1], (sdint4)f[2], (sdint4)f[3],
                              (sdint4)f[4], (sdint4)f[5], (sdint4)f[6], tz);
  return v;
}

// Gives the bytes of a stored value of the given column type. The local array has the length of a
// DT_DATETIME2_TZ record, and the length returned by the writer cuts the result down to the record
// really written.
std::vector<udbyte> rec(sdint4 type, const fields &f, sdint4 tz = KXTIME_TZ_NONE) {
  udbyte b[KXDT2_TZ_LEN];
  sdint4 n = kxtime_write_to_rec4(nullptr, kx(f, tz), type, b, 0, 0);
  return bytes_of(b, (size_t)n);
}

// Takes strlen bytes, so the value carries no terminating zero and its length equals the character
// count.
std::vector<udbyte> text(const char *s) { return bytes_of(s, strlen(s)); }

// The structure of C type c at p, as the seven fields (unset ones 0).
fields read_struct(sdint2 c, const udbyte *p) {
  // Copies with memcpy because p points into a plain byte buffer, which need not be aligned for
  // the structure. Fields that a structure lacks come back as 0, so expected values must have 0
  // there too.
  if (c == RAZA_C_DATE) {
    raza_date_struct d;
    memcpy(&d, p, sizeof d);
    return {d.year, d.month, d.day, 0, 0, 0, 0};
  }
  if (c == RAZA_C_TIME) {
    raza_time_struct t;
    memcpy(&t, p, sizeof t);
    // The time structure has no fraction, so the last number is 0 even when the source had one.
    return {0, 0, 0, t.hour, t.minute, t.second, 0};
  }
  // Whatever is neither DATE nor TIME is read as a timestamp. Callers must therefore pass the
  // delivered shape and not RAZA_C_DEFAULT or RAZA_C_BINARY, or 16 bytes would be read where 6
  // were written.
  raza_timestamp_struct s;
  memcpy(&s, p, sizeof s);
  return {s.year, s.month, s.day, s.hour, s.minute, s.second, s.fraction};
}
// DATE and TIME are three 16-bit fields, 6 bytes. TIMESTAMP is six 16-bit fields and a 32-bit
// fraction, 12 + 4 = 16 bytes. As in read_struct, c must be a delivered shape.
slength struct_size(sdint2 c) { return c == RAZA_C_TIMESTAMP ? 16 : 6; }

// Starts from the default context and replaces just the two zones, given in minutes: 480 is eight
// hours ahead, -300 five hours behind.
zone_info zones(sdint2 sess, sdint2 svr) {
  zone_info z = default_ctx();
  z.sess_tz = sess;
  z.svr_tz = svr;
  return z;
}

// Record length expected for a column type after a bind. The default branch stands for
// DT_DATETIME2_TZ, so a further type added to the bind table needs its own case here.
sdint4 rec_len_of(sdint4 type) {
  switch (type) {
    case DT_DATE:
      return KX_DATE_LEN;
    case DT_TIME:
      return KX_TIME_LEN;
    case DT_DATETIME:
      return KXDT_LEN;
    case DT_DATETIME2:
      return KXDT2_LEN;
    case DT_TIME_TZ:
      return KX_TIME_TZ_LEN;
    case DT_DATETIME_TZ:
      return KXDT_TZ_LEN;
    default:
      return KXDT2_TZ_LEN;
  }
}

// The last microsecond of a leap day. Any rounding up while the time or the fraction is dropped
// would carry into 1 March or to 00:00:00, so this value shows that a fetch cuts parts off.
const fields kLeap = {2024, 2, 29, 23, 59, 59, 999999000};

TEST(DateTimeStruct, OneValue) {
  // The type asked and the type delivered are kept apart because RAZA_C_DEFAULT picks the
  // structure from the column: DATE for a date, TIME for a time, TIMESTAMP for a date-time. The
  // checks below work from shape.
  struct tc {
    const char *name;
    dtype t;
    std::vector<udbyte> src;
    sdint2 c;      // C type asked
    sdint2 shape;  // the structure delivered
    sdint4 rc;
    fields want;
    // Both zones default to 0, so a case that names none gets a shift of zero.
    sdint2 sess = 0, svr = 0;
  } cases[] = {
      {"date",
       col(DT_DATE, 3),
       rec(DT_DATE, {2024, 2, 29}),
       RAZA_C_DATE,
       RAZA_C_DATE,
       OK,
       {2024, 2, 29}},
      {"date default",
       col(DT_DATE, 3),
       rec(DT_DATE, {-4712, 1, 1}),
       RAZA_C_DEFAULT,
       RAZA_C_DATE,
       OK,
       {-4712, 1, 1}},
      {"date into timestamp",
       col(DT_DATE, 3),
       rec(DT_DATE, {2024, 2, 29}),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {2024, 2, 29, 0, 0, 0, 0}},
      {"time",
       col(DT_TIME, 5, 6),
       rec(DT_TIME, {1900, 1, 1, 13, 45, 10, 123456000}),
       RAZA_C_TIME,
       RAZA_C_TIME,
       OK,
       {0, 0, 0, 13, 45, 10}},
      {"time default",
       col(DT_TIME, 5, 6),
       rec(DT_TIME, {1900, 1, 1, 0, 0, 1, 0}),
       RAZA_C_DEFAULT,
       RAZA_C_TIME,
       OK,
       {0, 0, 0, 0, 0, 1}},
      {"time into timestamp",
       col(DT_TIME, 5, 6),
       rec(DT_TIME, {1900, 1, 1, 13, 45, 10, 123456000}),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {1900, 1, 1, 13, 45, 10, 123456000}},
      {"timestamp into date, not rounded",
       col(DT_DATETIME, 8, 6),
       rec(DT_DATETIME, kLeap),
       RAZA_C_DATE,
       RAZA_C_DATE,
       OK,
       {2024, 2, 29}},
      {"timestamp into time",
       col(DT_DATETIME, 8, 6),
       rec(DT_DATETIME, kLeap),
       RAZA_C_TIME,
       RAZA_C_TIME,
       OK,
       {0, 0, 0, 23, 59, 59}},
      {"timestamp", col(DT_DATETIME, 8, 6), rec(DT_DATETIME, kLeap), RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP, OK, kLeap},
      {"timestamp default", col(DT_DATETIME, 8, 6), rec(DT_DATETIME, kLeap), RAZA_C_DEFAULT,
       RAZA_C_TIMESTAMP, OK, kLeap},
      {"timestamp nanoseconds",
       col(DT_DATETIME2, 9, 9),
       rec(DT_DATETIME2, {9999, 12, 31, 23, 59, 59, 999999999}),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {9999, 12, 31, 23, 59, 59, 999999999}},
      // A local-time-zone value is moved by session - server minutes.
      {"local zone moved",
       col(DT_DATETIME, 8, 6 | LTZ),
       rec(DT_DATETIME, {2024, 1, 1, 20}),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {2024, 1, 2, 4, 0, 0, 0},
       480,
       0},
      {"local zone into date",
       col(DT_DATETIME, 8, 6 | LTZ),
       rec(DT_DATETIME, {2024, 1, 1, 20}),
       RAZA_C_DATE,
       RAZA_C_DATE,
       OK,
       {2024, 1, 2},
       480,
       0},
      {"local zone into time",
       col(DT_DATETIME2, 9, 9 | LTZ),
       rec(DT_DATETIME2, {2024, 1, 1, 20, 0, 0, 5}),
       RAZA_C_TIME,
       RAZA_C_TIME,
       OK,
       {0, 0, 0, 4, 0, 0},
       480,
       0},
      {"local zone, equal zones",
       col(DT_DATETIME, 8, 6 | LTZ),
       rec(DT_DATETIME, {2024, 1, 1, 20}),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {2024, 1, 1, 20, 0, 0, 0},
       480,
       480},
      {"no shift without the bit",
       col(DT_DATETIME, 8, 6),
       rec(DT_DATETIME, {2024, 1, 1, 20}),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {2024, 1, 1, 20, 0, 0, 0},
       480,
       0},
      // A DATE column never shifts, whatever its scale says.
      {"date never shifted",
       col(DT_DATE, 3, LTZ),
       rec(DT_DATE, {2024, 1, 1}),
       RAZA_C_DATE,
       RAZA_C_DATE,
       OK,
       {2024, 1, 1},
       480,
       0},
      // The zone is dropped, not applied.
      {"zoned timestamp",
       col(DT_DATETIME_TZ, 10, 6),
       rec(DT_DATETIME_TZ, {2024, 5, 6, 10, 20, 30, 1000}, 480),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {2024, 5, 6, 10, 20, 30, 1000},
       -300,
       0},
      {"zoned timestamp nanoseconds",
       col(DT_DATETIME2_TZ, 11, 9),
       rec(DT_DATETIME2_TZ, {2024, 5, 6, 10, 20, 30, 7}, -600),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {2024, 5, 6, 10, 20, 30, 7}},
      // Text by the free-layout reader.
      {"char into date",
       col(DT_CHAR, 20),
       text("2024-02-29"),
       RAZA_C_DATE,
       RAZA_C_DATE,
       OK,
       {2024, 2, 29}},
      {"varchar timestamp into date",
       col(DT_VARCHAR, 40),
       text("2024-02-29 23:59:59.5"),
       RAZA_C_DATE,
       RAZA_C_DATE,
       OK,
       {2024, 2, 29}},
      {"varchar into time",
       col(DT_VARCHAR, 20),
       text("13:45:10"),
       RAZA_C_TIME,
       RAZA_C_TIME,
       OK,
       {0, 0, 0, 13, 45, 10}},
      {"text into timestamp",
       col(DT_CLOB, 40),
       text(" 2024-05-06 10:20:30.123456789 "),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {2024, 5, 6, 10, 20, 30, 123456789}},
      {"second char form",
       col(DT_VARCHAR2, 20),
       text("2024-01-02"),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       OK,
       {2024, 1, 2, 0, 0, 0, 0}},
      {"month 13", col(DT_CHAR, 20), text("2024-13-01"), RAZA_C_DATE, RAZA_C_DATE, BADDATE, {}},
      {"unreadable time", col(DT_VARCHAR, 20), text("noon"), RAZA_C_TIME, RAZA_C_TIME, BADDATE, {}},
      {"blank text",
       col(DT_VARCHAR, 20),
       text("   "),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       EC_ZQL_ILLEGAL_CHAR,
       {}},
      // Stored values from the wire that no date-time has.
      {"short date", col(DT_DATE, 3), {0x01, 0x02}, RAZA_C_DATE, RAZA_C_DATE, FAIL, {}},
      {"short timestamp",
       col(DT_DATETIME2, 9),
       rec(DT_DATETIME, kLeap),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       FAIL,
       {}},
      {"stored month 15",
       col(DT_DATE, 3),
       rec(DT_DATE, {2024, 15, 1}),
       RAZA_C_DATE,
       RAZA_C_DATE,
       FAIL,
       {}},
      {"stored day 0",
       col(DT_DATETIME, 8),
       rec(DT_DATETIME, {2024, 1, 0}),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       FAIL,
       {}},
      {"stored hour 30",
       col(DT_DATETIME, 8),
       rec(DT_DATETIME, {2024, 1, 1, 30}),
       RAZA_C_DATE,
       RAZA_C_DATE,
       FAIL,
       {}},
      {"stored minute 61",
       col(DT_TIME, 5),
       rec(DT_TIME, {1900, 1, 1, 1, 61}),
       RAZA_C_TIME,
       RAZA_C_TIME,
       FAIL,
       {}},
      {"stored year 12000",
       col(DT_DATE, 3),
       rec(DT_DATE, {12000, 1, 1}),
       RAZA_C_TIMESTAMP,
       RAZA_C_TIMESTAMP,
       FAIL,
       {}},
  };
  for (const tc &c : cases) {
    SCOPED_TRACE(c.name);
    // With session 480 and server 0, a local-zone value of 1 January 20:00 moves by 480 minutes to
    // 2 January 04:00. The shift comes before parts are dropped, which is why the DATE case
    // expects 2 January and the TIME case 04:00. With 480 on both sides the difference is 0 and
    // the value stays.
    zone_info z = zones(c.sess, c.svr);
    fetched f = fetch(c.t, c.src, c.c, &z);
    // An ASSERT, because the checks that follow read the output buffer and mean nothing when the
    // return code is already wrong.
    ASSERT_EQ(f.rc, c.rc);
    if (c.rc != OK) {
      for (udbyte b : f.out) ASSERT_EQ(b, 0xAB);  // nothing written
      continue;
    }
    EXPECT_EQ(read_struct(c.shape, f.out), c.want);
    EXPECT_EQ(f.written, struct_size(c.shape));
    EXPECT_EQ(f.total, struct_size(c.shape));
    // The whole source counts as used even when the structure keeps just part of it, as when a
    // timestamp goes into a DATE.
    EXPECT_EQ(f.used, c.src.size());
    // Bytes behind the structure must keep their fill; a DATE written as a 16-byte timestamp would
    // show here.
    for (size_t k = (size_t)struct_size(c.shape); k < sizeof f.out; ++k) EXPECT_EQ(f.out[k], 0xAB);
  }
}

// A row-buffer value goes through the plan of its column and gives what the
// dispatcher gives.
TEST(DateTimeStruct, RowBufferPlan) {
  // Session and server zones differ and the column has the local-zone bit, so the plan has to
  // carry the shift too: 1 January 20:00:00.25 becomes 2 January 04:00:00.25. The test compares
  // with the dispatcher and does not spell out this value.
  zone_info z = zones(480, 0);
  dtype t = col(DT_DATETIME, 8, 6 | LTZ);
  std::vector<udbyte> v = rec(DT_DATETIME, {2024, 1, 1, 20, 0, 0, 250000000});
  for (sdint2 c : {RAZA_C_DATE, RAZA_C_TIME, RAZA_C_TIMESTAMP, RAZA_C_DEFAULT}) {
    SCOPED_TRACE(c);
    zql_d2c_plan p;
    // Resolving comes first and fills p from the column, the C type and the buffer length. The
    // call then gets the same column, length and context that the plan was resolved with.
    zql_d2c_resolve(&t, c, 16, &z, &p);
    udbyte out[16];
    memset(out, 0xAB, sizeof out);
    udint4 used = 0;
    slength w = 0, total = 0;
    ASSERT_EQ(zql_d2c_call(&p, &t, v.data(), (udint4)v.size(), out, 16, &z, &used, &w, &total), OK);
    fetched f = fetch(t, v, c, &z);
    EXPECT_EQ(f.rc, OK);
    // Compares all 16 bytes and not just the structure, so the untouched 0xAB tail must agree as
    // well.
    EXPECT_EQ(memcmp(out, f.out, sizeof out), 0);
    EXPECT_EQ(w, f.written);
    EXPECT_EQ(total, f.total);
  }
}

TEST(DateTimeStruct, OneValueBufferAndSeams) {
  dtype t = col(DT_DATETIME, 8, 6);
  std::vector<udbyte> v = rec(DT_DATETIME, kLeap);
  // Nothing is written past a buffer below the structure.
  fetched f = fetch(t, v, RAZA_C_TIMESTAMP, nullptr, 15);
  EXPECT_EQ(f.rc, EC_ZQL_BUF_NOT_ENOUGH);
  for (udbyte b : f.out) EXPECT_EQ(b, 0xAB);
  f = fetch(col(DT_DATE, 3), rec(DT_DATE, {2024, 1, 1}), RAZA_C_DATE, nullptr, 5);
  EXPECT_EQ(f.rc, EC_ZQL_BUF_NOT_ENOUGH);
  // No buffer: the length only.
  zone_info z = default_ctx();
  udint4 used = 0;
  slength w = 0, total = 0;
  // A null target with length 0 asks for the size. The answer is EC_ZQL_STR_TRUNC and not success,
  // and total still holds the full 16 bytes.
  EXPECT_EQ(zql_dtype2ctype(&t, v.data(), (udint4)v.size(), RAZA_C_TIMESTAMP, nullptr, 0, &z, 1,
                            &used, &w, &total),
            EC_ZQL_STR_TRUNC);
  EXPECT_EQ(total, 16);
  // A connection format for the target reads the text.
  ConvFmt df("DD.MM.YYYY", ZQL_FMT_DATE);
  // From here on z carries the date format, and each fetch below depends on it. Day comes first,
  // so 02.01.2024 must read as 2 January and not 1 February.
  df.into(&z, ZQL_FMT_DATE);
  fetched by_fmt = fetch(col(DT_CHAR, 10), text("02.01.2024"), RAZA_C_DATE, &z);
  ASSERT_EQ(by_fmt.rc, OK);
  EXPECT_EQ(read_struct(RAZA_C_DATE, by_fmt.out), (fields{2024, 1, 2, 0, 0, 0, 0}));
  // The format replaces the free-layout reader for this target and is no extra choice beside it:
  // text that was readable without a format is now an invalid date.
  EXPECT_EQ(fetch(col(DT_CHAR, 10), text("2024-01-02"), RAZA_C_DATE, &z).rc,
            EC_ZQL_INVALID_DATE_STR);
  // ... only for text and only for that target.
  EXPECT_EQ(fetch(col(DT_CHAR, 10), text("10:00:00"), RAZA_C_TIME, &z).rc, OK);
  EXPECT_EQ(fetch(col(DT_DATE, 3), rec(DT_DATE, {2024, 1, 1}), RAZA_C_DATE, &z).rc, OK);
}

TEST(DateTimeStruct, CellsNamedAreBuilt) {
  // Pairs of C type and column type that the single-value table must report as present. A missing
  // cell then fails under its own pair, printed as C type and column type, and not just as a
  // failed conversion somewhere else.
  const std::pair<sdint2, sdint4> one[] = {
      {RAZA_C_DATE, DT_DATE},          {RAZA_C_DATE, DT_DATETIME},
      {RAZA_C_TIME, DT_TIME},          {RAZA_C_TIME, DT_DATETIME},
      {RAZA_C_TIMESTAMP, DT_DATE},     {RAZA_C_TIMESTAMP, DT_TIME},
      {RAZA_C_TIMESTAMP, DT_DATETIME}, {RAZA_C_TIMESTAMP, DT_DATETIME_TZ},
      {RAZA_C_DATE, DT_CHAR},          {RAZA_C_TIME, DT_VARCHAR},
      {RAZA_C_TIMESTAMP, DT_CLOB}};
  for (auto [c, t] : one) EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_D2C, c, t), 1) << c << " " << t;
  // The same question for the batch table, which is looked up under its own kind. RAZA_C_BINARY is
  // named here for date, time and date-time columns, matching the binary cases of the batch test
  // below.
  const std::pair<sdint2, sdint4> rows[] = {
      {RAZA_C_DATE, DT_DATE},         {RAZA_C_BINARY, DT_DATE},
      {RAZA_C_TIME, DT_TIME},         {RAZA_C_BINARY, DT_TIME},
      {RAZA_C_TIMESTAMP, DT_DATE},    {RAZA_C_TIMESTAMP, DT_TIME},
      {RAZA_C_BINARY, DT_DATETIME},   {RAZA_C_DATE, DT_DATETIME},
      {RAZA_C_TIME, DT_DATETIME},     {RAZA_C_TIMESTAMP, DT_DATETIME_TZ},
      {RAZA_C_DATE, DT_CHAR},         {RAZA_C_TIME, DT_VARCHAR},
      {RAZA_C_TIMESTAMP, DT_VARCHAR2}};
  for (auto [c, t] : rows)
    EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_D2C_EX, c, t), 1) << c << " " << t;
}

// The code recorded for position i (70000 when none).
sdint4 row_code(row_err_info &err, diag_area &diag, udint4 i) {
  // Diagnostic records are numbered from 1, hence the start at 1 and the inclusive end.
  for (sdint4 k = 1; k <= zql_diag_count(&diag); ++k)
    if (zql_get_diag_nth_rec(&diag, k)->row == (sdint8)(err.first_row + i + 1))
      return zql_get_diag_nth_rec(&diag, k)->code;
  return OK;
}

TEST(DateTimeStructRows, FromBatchValues) {
  struct tc {
    const char *name;
    dtype t;
    sdint2 c;
    sdint2 shape;
    // Not always the length of the stored type: a TIMESTAMP target reports 9 whatever the column,
    // even for a date of 3 bytes, while DATE and TIME targets report 3, 5 or 8 by the column.
    sdint4 used;  // used_lens of a converted row
  } cases[] = {
      {"date", col(DT_DATE, 3), RAZA_C_DATE, RAZA_C_DATE, 3},
      {"date default", col(DT_DATE, 3), RAZA_C_DEFAULT, RAZA_C_DATE, 3},
      {"date binary", col(DT_DATE, 3), RAZA_C_BINARY, RAZA_C_DATE, 3},
      {"date into timestamp", col(DT_DATE, 3), RAZA_C_TIMESTAMP, RAZA_C_TIMESTAMP, 9},
      {"time", col(DT_TIME, 5, 6), RAZA_C_TIME, RAZA_C_TIME, 5},
      {"time binary", col(DT_TIME, 5, 6), RAZA_C_BINARY, RAZA_C_TIME, 5},
      {"time into timestamp", col(DT_TIME, 5, 6), RAZA_C_TIMESTAMP, RAZA_C_TIMESTAMP, 9},
      {"timestamp", col(DT_DATETIME, 8, 6), RAZA_C_TIMESTAMP, RAZA_C_TIMESTAMP, 9},
      {"timestamp default", col(DT_DATETIME2, 9, 9), RAZA_C_DEFAULT, RAZA_C_TIMESTAMP, 9},
      {"timestamp binary: the structure", col(DT_DATETIME, 8, 6), RAZA_C_BINARY, RAZA_C_TIMESTAMP,
       9},
      {"timestamp into date", col(DT_DATETIME, 8, 6), RAZA_C_DATE, RAZA_C_DATE, 8},
      {"timestamp into time", col(DT_DATETIME, 8, 6), RAZA_C_TIME, RAZA_C_TIME, 8},
      // A batch is never moved into the session's zone.
      {"local zone not moved", col(DT_DATETIME, 8, 6 | LTZ), RAZA_C_TIMESTAMP, RAZA_C_TIMESTAMP, 9},
      {"zoned timestamp", col(DT_DATETIME_TZ, 10, 6), RAZA_C_TIMESTAMP, RAZA_C_TIMESTAMP, 9},
  };
  const fields good0 = {2024, 1, 1, 20, 0, 0, 123456000}, good3 = {1900, 1, 1, 13, 45, 10, 0};
  for (const tc &c : cases) {
    SCOPED_TRACE(c.name);
    // Four rows: a good value with a zone, a NULL, month 13 and a second good value. The last one
    // proves that a failed row does not stop the batch. Each element has 16 bytes whatever the
    // shape, so for DATE and TIME there are 10 spare bytes to check.
    Rows<kxtime> r({kx(good0, 480), std::nullopt, kx({2024, 13, 1}), kx(good3)}, 16);
    zone_info z = zones(480, 0);
    // The call as a whole succeeds although row 2 cannot be converted; that failure is reported
    // through the row's status and diagnostic.
    ASSERT_EQ(r.fetch(c.t, c.c, &z), OK);
    slength size = struct_size(c.shape);
    // Reduces a source value to what the shape can hold. A TIMESTAMP shape keeps all seven fields,
    // so even for a TIME column the date of the batch value, here 1 January 2024, is expected
    // unchanged and not replaced by 1 January 1900.
    auto want = [&](const fields &f) {
      fields w = f;
      if (c.shape == RAZA_C_DATE) w = {f[0], f[1], f[2], 0, 0, 0, 0};
      if (c.shape == RAZA_C_TIME) w = {0, 0, 0, f[3], f[4], f[5], 0};
      return w;
    };
    EXPECT_EQ(read_struct(c.shape, r.at(0)), want(good0));
    EXPECT_EQ(read_struct(c.shape, r.at(3)), want(good3));
    // 0 marks a delivered value and -1 a NULL. The failed row keeps the fill value 99, so an
    // application must look at the status before it trusts an indicator.
    EXPECT_EQ(r.ind, (std::vector<slength>{0, -1, 99, 0}));
    // Lengths are set for delivered rows and nowhere else: the NULL row keeps 99 here, just as the
    // failed one does.
    EXPECT_EQ(r.oct, (std::vector<slength>{size, 99, 99, size}));
    EXPECT_EQ(r.wlen, (std::vector<slength>{size, 99, 99, size}));
    EXPECT_EQ(r.used, (std::vector<sdint4>{c.used, 99, 99, c.used}));
    // A NULL is a successful row with status 0, and the bad month gives 5.
    EXPECT_EQ(r.status, (std::vector<sdint2>{0, 0, 5, 0}));
    EXPECT_EQ(row_code(r.err, r.diag, 2), FAIL);
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(r.at(1)[k], 0xAB);  // NULL: untouched
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(r.at(2)[k], 0xAB);  // failed: untouched
    for (size_t k = (size_t)size; k < 16; ++k) EXPECT_EQ(r.at(0)[k], 0xAB);
  }
}

TEST(DateTimeStructRows, CallLevel) {
  zone_info z = default_ctx();
  {
    // An element below the structure: no row, indicator or length.
    Rows<kxtime> r({kx({2024, 1, 1}), kx({2024, 1, 2})}, 4);
    // The element size is tested against the 6-byte structure before the rows are visited, so the
    // call itself fails, unlike a bad value, which fails its row alone.
    EXPECT_EQ(r.fetch(col(DT_DATE, 3), RAZA_C_DATE, &z), EC_ZQL_BUF_NOT_ENOUGH);
    EXPECT_EQ(r.ind, (std::vector<slength>{99, 99}));
    for (udbyte b : r.buf) EXPECT_EQ(b, 0xAB);
  }
  {
    Rows<kxtime> r({kx({2024, 1, 1})}, 15);
    EXPECT_EQ(r.fetch(col(DT_DATETIME, 8), RAZA_C_TIMESTAMP, &z), EC_ZQL_BUF_NOT_ENOUGH);
    EXPECT_EQ(r.ind[0], 99);
  }
  {
    // A NULL row without an indicator array is an error of its row.
    Rows<kxtime> r({std::nullopt, kx({2024, 1, 1})}, 6);
    r.bind.ind = nullptr;
    r.bind.oct_len = nullptr;
    // The call still returns OK, and the row after the NULL is delivered as usual.
    ASSERT_EQ(r.fetch(col(DT_DATE, 3), RAZA_C_DATE, &z), OK);
    EXPECT_EQ(row_code(r.err, r.diag, 0), EC_ZQL_INVALID_IND_PTR);
    EXPECT_EQ(read_struct(RAZA_C_DATE, r.at(1)), (fields{2024, 1, 1, 0, 0, 0, 0}));
  }
  {
    // A part of the batch: positions count from the first row asked.
    Rows<kxtime> r({kx({2024, 1, 1}), kx({2024, 1, 2}), kx({2024, 1, 3})}, 6);
    // Starts at batch row 1 and takes two rows. They land in elements 0 and 1, so the third
    // element and its indicator stay as they were.
    ASSERT_EQ(r.fetch(col(DT_DATE, 3), RAZA_C_DATE, &z, 1, 2u), OK);
    EXPECT_EQ(read_struct(RAZA_C_DATE, r.at(0)), (fields{2024, 1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(read_struct(RAZA_C_DATE, r.at(1)), (fields{2024, 1, 3, 0, 0, 0, 0}));
    EXPECT_EQ(r.ind[2], 99);
  }
}

// The ends of every field's range, in a batch (the rows are read as words).
TEST(DateTimeStructRows, FieldRanges) {
  // Pairs the last good value of a field with the first bad one, such as year -4712 against -4713,
  // or fraction 999999999 against 1000000000. The fraction 0x80000000 is negative once stored in a
  // signed 32-bit field, so a signed test against the upper limit alone would accept it.
  struct tc {
    fields f;
    bool ok;
  } cases[] = {
      {{-4712, 1, 1, 0, 0, 0, 0}, true},           {{9999, 12, 31, 23, 59, 59, 999999999}, true},
      {{-4713, 1, 1, 0, 0, 0, 0}, false},          {{10000, 1, 1, 0, 0, 0, 0}, false},
      {{2024, 0, 1, 0, 0, 0, 0}, false},           {{2024, 13, 1, 0, 0, 0, 0}, false},
      {{2024, 1, 0, 0, 0, 0, 0}, false},           {{2024, 1, 32, 0, 0, 0, 0}, false},
      {{2024, 1, 1, 24, 0, 0, 0}, false},          {{2024, 1, 1, 0, 60, 0, 0}, false},
      {{2024, 1, 1, 0, 0, 60, 0}, false},          {{2024, 1, 1, 0, 0, 0, 1000000000}, false},
      {{2024, 1, 1, 0, 0, 0, 0x80000000u}, false}, {{-1, 6, 15, 12, 30, 45, 16777216}, true},
  };
  for (sdint2 c : {RAZA_C_DATE, RAZA_C_TIME, RAZA_C_TIMESTAMP}) {
    std::vector<std::optional<kxtime>> rows;
    for (const tc &k : cases) rows.push_back(kx(k.f));
    Rows<kxtime> r(rows, 16);
    zone_info z = default_ctx();
    ASSERT_EQ(r.fetch(col(DT_DATETIME2, 9, 9), c, &z), OK);
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(testing::Message() << "C type " << c << " row " << i);
      // The verdict is the same for all three C types: a row with hour 24 fails even for a DATE
      // target, which would drop the hour. The whole source value is checked, not just the parts
      // delivered.
      EXPECT_EQ(r.status[i], cases[i].ok ? 0 : 5);
      if (!cases[i].ok) continue;
      fields f = cases[i].f, w = f;
      if (c == RAZA_C_DATE) w = {f[0], f[1], f[2], 0, 0, 0, 0};
      if (c == RAZA_C_TIME) w = {0, 0, 0, f[3], f[4], f[5], 0};
      EXPECT_EQ(read_struct(c, r.at(i)), w);
    }
  }
}

TEST(DateTimeStructRows, FromText) {
  struct tc {
    const char *name;
    sdint4 type;
    sdint2 c;
    // Here the TIMESTAMP target reports 8, where a batch of date-time values reports 9. The number
    // depends on the source as well as on the target.
    sdint4 used;
    // Text of row 3, chosen per target because a bare time such as 01:02:03 fits just the TIME
    // case, while the first row is shared by all three.
    const char *text3;
    fields want0, want3;
  } cases[] = {
      {"date", DT_CHAR, RAZA_C_DATE, 3, "2024-03-01", {2024, 2, 29}, {2024, 3, 1}},
      {"time", DT_VARCHAR, RAZA_C_TIME, 5, "01:02:03", {0, 0, 0, 10, 11, 12}, {0, 0, 0, 1, 2, 3}},
      {"timestamp",
       DT_VARCHAR2,
       RAZA_C_TIMESTAMP,
       8,
       "2024-03-01",
       {2024, 2, 29, 10, 11, 12, 500000000},
       {2024, 3, 1, 0, 0, 0, 0}},
  };
  for (const tc &c : cases) {
    SCOPED_TRACE(c.name);
    Texts tx;
    // One full timestamp serves each target: DATE takes 29 February, TIME takes 10:11:12, and
    // TIMESTAMP also keeps the .5 as 500000000 nanoseconds.
    tx.add("2024-02-29 10:11:12.5");
    tx.add("2024-13-01");
    tx.add(nullptr);
    tx.add(c.text3, 3);
    tx.add("   ");
    Rows<colstr> r(tx.rows, 16);
    zone_info z = default_ctx();
    ASSERT_EQ(r.fetch(col(c.type, 40), c.c, &z), OK);
    slength size = struct_size(c.c);
    EXPECT_EQ(read_struct(c.c, r.at(0)), c.want0);
    EXPECT_EQ(read_struct(c.c, r.at(3)), c.want3);
    EXPECT_EQ(r.status, (std::vector<sdint2>{0, 5, 0, 0, 5}));
    // Holds for the TIME case as well: month 13 spoils the text even though the date part would
    // not be delivered.
    EXPECT_EQ(row_code(r.err, r.diag, 1), BADDATE);
    EXPECT_EQ(row_code(r.err, r.diag, 4), EC_ZQL_ILLEGAL_CHAR);  // blank: refused before the cell
    EXPECT_EQ(r.ind, (std::vector<slength>{0, 99, -1, 0, 99}));
    EXPECT_EQ(r.oct, (std::vector<slength>{size, 99, 99, size, 99}));
    EXPECT_EQ(r.used, (std::vector<sdint4>{c.used, 99, 99, c.used, 99}));
    EXPECT_EQ(r.wlen, (std::vector<slength>{size, 99, 99, size, 99}));
    for (size_t k = 0; k < 16; ++k) EXPECT_EQ(r.at(1)[k], 0xAB);
  }
  // No rows: no element check either.
  Texts tx;
  tx.add("2024-01-01");
  Rows<colstr> r(tx.rows, 2);
  zone_info z = default_ctx();
  // A count of 0 succeeds although an element has 2 bytes and a DATE needs 6. The next call uses
  // the same binding with rows to convert and is refused.
  EXPECT_EQ(r.fetch(col(DT_CHAR, 10), RAZA_C_DATE, &z, 0, 0u), OK);
  EXPECT_EQ(r.fetch(col(DT_CHAR, 10), RAZA_C_DATE, &z), EC_ZQL_BUF_NOT_ENOUGH);
  EXPECT_EQ(r.ind[0], 99);
}

// ---- the structures bound as parameters ----

std::vector<udbyte> cdate(sdint2 y, udint2 m, udint2 d) {
  // The arguments are stored unchecked, so a table can pass month 13 or 29 February 2023. The year
  // is signed, which lets -4712 through.
  raza_date_struct v{y, m, d};
  return bytes_of(&v, sizeof v);
}
std::vector<udbyte> ctime(udint2 h, udint2 mi, udint2 s) {
  raza_time_struct v{h, mi, s};
  return bytes_of(&v, sizeof v);
}
std::vector<udbyte> ctmsp(const fields &f) {
  // The casts narrow the 64-bit table numbers to the field widths. The fraction is unsigned
  // 32-bit, so even 2000000000 arrives unchanged.
  raza_timestamp_struct v{(sdint2)f[0], (udint2)f[1], (udint2)f[2], (udint2)f[3],
                          (udint2)f[4], (udint2)f[5], (udint4)f[6]};
  return bytes_of(&v, sizeof v);
}

constexpr sdint4 OVER = EC_ZQL_DATE_OVERFLOW, RANGE = EC_ZQL_DATA_OUT_OF_RANGE;
// Another flag bit in the scale word. With 6 | NOFRAC, 30.4 seconds are stored as 30 although the
// scale allows six digits.
constexpr sdint4 NOFRAC = 0x2000;

TEST(DateTimeStructBind, IntoEachColumn) {
  // Binds check less and round more than fetches. A timestamp into a DATE ignores its time, so
  // hour 25 passes; into a TIME it ignores its date, so 0-0-0 passes. The fraction is rounded to
  // the scale: 999999500 at six digits becomes a full second and carries 31 December 2024 23:59:59
  // to 1 January 2025. Month and day limits, leap years included, give OVER; a source of the wrong
  // length gives RANGE.
  struct tc {
    const char *name;
    std::vector<udbyte> src;
    sdint2 c;
    dtype t;
    sdint4 rc;
    fields want;  // the stored value read back
    // The zone expected in the stored value. Columns with a zone take the session zone of the
    // context as it is, even 2000 minutes, which is more than a day; the other columns keep none.
    sdint4 tz = KXTIME_TZ_NONE;
    sdint2 ctx_tz = 0;
  } cases[] = {
      {"date", cdate(2024, 2, 29), RAZA_C_DATE, col(DT_DATE), OK, {2024, 2, 29, 0, 0, 0, 0}},
      {"date default",
       cdate(-4712, 1, 1),
       RAZA_C_DEFAULT,
       col(DT_DATE),
       OK,
       {-4712, 1, 1, 0, 0, 0, 0}},
      {"date not in the month", cdate(2023, 2, 29), RAZA_C_DATE, col(DT_DATE), OVER, {}},
      {"month 13", cdate(2024, 13, 1), RAZA_C_DATE, col(DT_DATE), OVER, {}},
      {"year 10000", cdate(10000, 1, 1), RAZA_C_DATE, col(DT_DATE), OVER, {}},
      {"timestamp into date: the time not read",
       ctmsp({2024, 5, 6, 25, 0, 0, 2000000000}),
       RAZA_C_TIMESTAMP,
       col(DT_DATE),
       OK,
       {2024, 5, 6, 0, 0, 0, 0}},
      {"binary date", cdate(2024, 1, 2), RAZA_C_BINARY, col(DT_DATE), OK, {2024, 1, 2, 0, 0, 0, 0}},
      {"binary of 5 bytes", {1, 2, 3, 4, 5}, RAZA_C_BINARY, col(DT_DATE), RANGE, {}},
      {"short default", {1, 2}, RAZA_C_DEFAULT, col(DT_DATE), RANGE, {}},
      {"time", ctime(10, 20, 30), RAZA_C_TIME, col(DT_TIME, 0, 6), OK, {1900, 1, 1, 10, 20, 30, 0}},
      {"time hour 24", ctime(24, 0, 0), RAZA_C_TIME, col(DT_TIME), OVER, {}},
      {"time second 60", ctime(0, 0, 60), RAZA_C_DEFAULT, col(DT_TIME), OVER, {}},
      {"timestamp into time(3), rounded",
       ctmsp({2024, 5, 6, 12, 0, 0, 999999999}),
       RAZA_C_TIMESTAMP,
       col(DT_TIME, 0, 3),
       OK,
       {1900, 1, 1, 12, 0, 1, 0}},
      {"timestamp into time(6)",
       ctmsp({0, 0, 0, 12, 0, 0, 123456000}),
       RAZA_C_TIMESTAMP,
       col(DT_TIME, 0, 6),
       OK,
       {1900, 1, 1, 12, 0, 0, 123456000}},
      {"fraction 10^9 into time",
       ctmsp({2024, 5, 6, 12, 0, 0, 1000000000}),
       RAZA_C_TIMESTAMP,
       col(DT_TIME, 0, 6),
       OVER,
       {}},
      {"binary time", ctime(1, 2, 3), RAZA_C_BINARY, col(DT_TIME), OK, {1900, 1, 1, 1, 2, 3, 0}},
      {"date into datetime",
       cdate(2024, 1, 2),
       RAZA_C_DATE,
       col(DT_DATETIME, 0, 6),
       OK,
       {2024, 1, 2, 0, 0, 0, 0}},
      {"date into datetime(9)",
       cdate(2024, 1, 2),
       RAZA_C_DATE,
       col(DT_DATETIME2, 0, 9),
       OK,
       {2024, 1, 2, 0, 0, 0, 0}},
      {"time into datetime",
       ctime(10, 20, 30),
       RAZA_C_TIME,
       col(DT_DATETIME, 0, 6),
       OK,
       {1900, 1, 1, 10, 20, 30, 0}},
      {"timestamp",
       ctmsp({2024, 5, 6, 10, 20, 30, 123456000}),
       RAZA_C_TIMESTAMP,
       col(DT_DATETIME, 0, 6),
       OK,
       {2024, 5, 6, 10, 20, 30, 123456000}},
      {"timestamp default",
       ctmsp({2024, 5, 6, 10, 20, 30, 0}),
       RAZA_C_DEFAULT,
       col(DT_DATETIME, 0, 6),
       OK,
       {2024, 5, 6, 10, 20, 30, 0}},
      {"timestamp rounded to 6 digits, carried",
       ctmsp({2024, 12, 31, 23, 59, 59, 999999500}),
       RAZA_C_TIMESTAMP,
       col(DT_DATETIME, 0, 6),
       OK,
       {2025, 1, 1, 0, 0, 0, 0}},
      {"precision 9 kept",
       ctmsp({2024, 5, 6, 10, 20, 30, 999999999}),
       RAZA_C_TIMESTAMP,
       col(DT_DATETIME2, 0, 9),
       OK,
       {2024, 5, 6, 10, 20, 30, 999999999}},
      {"whole seconds",
       ctmsp({2024, 5, 6, 10, 20, 30, 400000000}),
       RAZA_C_TIMESTAMP,
       col(DT_DATETIME, 0, 6 | NOFRAC),
       OK,
       {2024, 5, 6, 10, 20, 30, 0}},
      {"local zone: not moved",
       ctmsp({2024, 5, 6, 10, 20, 30, 0}),
       RAZA_C_TIMESTAMP,
       col(DT_DATETIME, 0, 6 | LTZ),
       OK,
       {2024, 5, 6, 10, 20, 30, 0},
       KXTIME_TZ_NONE,
       480},
      {"bad hour into datetime",
       ctmsp({2024, 5, 6, 25, 0, 0, 0}),
       RAZA_C_TIMESTAMP,
       col(DT_DATETIME, 0, 6),
       OVER,
       {}},
      {"fraction 10^9 into datetime",
       ctmsp({2024, 5, 6, 1, 0, 0, 1000000000}),
       RAZA_C_TIMESTAMP,
       col(DT_DATETIME2, 0, 9),
       OVER,
       {}},
      {"binary timestamp",
       ctmsp({2024, 5, 6, 10, 20, 30, 5000}),
       RAZA_C_BINARY,
       col(DT_DATETIME, 0, 6),
       OK,
       {2024, 5, 6, 10, 20, 30, 5000}},
      {"binary of 15 bytes",
       std::vector<udbyte>(15, 1),
       RAZA_C_BINARY,
       col(DT_DATETIME, 0, 6),
       RANGE,
       {}},
      {"time into time with zone",
       ctime(10, 20, 30),
       RAZA_C_TIME,
       col(DT_TIME_TZ, 0, 6),
       OK,
       {1900, 1, 1, 10, 20, 30, 0},
       480,
       480},
      {"a context zone stored untested",
       ctime(10, 20, 30),
       RAZA_C_TIME,
       col(DT_TIME_TZ, 0, 6),
       OK,
       {1900, 1, 1, 10, 20, 30, 0},
       2000,
       2000},
      {"timestamp into time with zone",
       ctmsp({2024, 5, 6, 10, 20, 30, 999999999}),
       RAZA_C_TIMESTAMP,
       col(DT_TIME_TZ, 0, 0),
       OK,
       {1900, 1, 1, 10, 20, 31, 0},
       -300,
       -300},
      {"time into timestamp with zone",
       ctime(10, 20, 30),
       RAZA_C_TIME,
       col(DT_DATETIME_TZ, 0, 6),
       OK,
       {1900, 1, 1, 10, 20, 30, 0},
       480,
       480},
      {"timestamp into timestamp with zone",
       ctmsp({2024, 5, 6, 10, 20, 30, 123456789}),
       RAZA_C_TIMESTAMP,
       col(DT_DATETIME2_TZ, 0, 9),
       OK,
       {2024, 5, 6, 10, 20, 30, 123456789},
       -600,
       -600},
  };
  for (const tc &c : cases) {
    SCOPED_TRACE(c.name);
    // The bind direction does not apply the zone difference: with session 480 and server 0 the
    // local-zone case still stores 10:20:30.
    zone_info z = zones(c.ctx_tz, 0);
    udbyte out[32];
    memset(out, 0xAB, sizeof out);
    // Starts at -1, a value no successful conversion reports, so an output that was never set
    // fails the comparisons below.
    slength w = -1, ch = -1, by = -1;
    sdint4 rc = zql_ctype2dtype(c.src.data(), (slength)c.src.size(), c.c, out, sizeof out, &c.t, &z,
                                &w, &ch, &by);
    ASSERT_EQ(rc, c.rc);
    if (rc != OK) {
      // A refused value must leave the target untouched, so the checks have to come before the
      // first byte is written.
      for (udbyte b : out) ASSERT_EQ(b, 0xAB);
      continue;
    }
    sdint4 type = c.t.type;
    ASSERT_EQ(w, rec_len_of(type));
    for (size_t k = (size_t)w; k < sizeof out; ++k) EXPECT_EQ(out[k], 0xAB);
    // Decodes the record with the library's own reader, so the comparison is on field values and
    // does not depend on the byte layout. It does rely on that reader being right.
    kxtime v = kxtime_from_rec4(nullptr, out, type, 0, 0);
    // In spite of its name, kxtime_get_msec is compared with nanoseconds here: the precision 9
    // case expects 999999999.
    EXPECT_EQ((fields{v.year, v.month, v.day, v.hour, v.minute, v.second, kxtime_get_msec(v)}),
              c.want);
    EXPECT_EQ(v.tz, c.tz);
    // Both counts report the source length and not the stored one: a 16-byte timestamp bound to a
    // DATE column gives 16.
    EXPECT_EQ(ch, (slength)c.src.size());
    EXPECT_EQ(by, (slength)c.src.size());
  }
}

TEST(DateTimeStructBind, Buffer) {
  zone_info z = default_ctx();
  std::vector<udbyte> v = ctmsp({2024, 5, 6, 10, 20, 30, 0});
  dtype t = col(DT_DATETIME2, 0, 9);
  udbyte out[9];
  slength w = 0;
  // The stored record needs 9 bytes, so 8 is refused and exactly 9 is enough. The last two outputs
  // are passed as null, which the conversion has to accept.
  EXPECT_EQ(zql_ctype2dtype(v.data(), 16, RAZA_C_TIMESTAMP, out, 8, &t, &z, &w, nullptr, nullptr),
            EC_ZQL_BUF_NOT_ENOUGH);
  EXPECT_EQ(zql_ctype2dtype(v.data(), 16, RAZA_C_TIMESTAMP, out, 9, &t, &z, &w, nullptr, nullptr),
            OK);
  EXPECT_EQ(w, 9);
  // The bind table must hold these cells. RAZA_C_BINARY and RAZA_C_DEFAULT are listed for the
  // date, time and date-time columns without a zone, while the zoned columns are paired with TIME
  // and TIMESTAMP.
  const std::pair<sdint2, sdint4> built[] = {{RAZA_C_DATE, DT_DATE},
                                             {RAZA_C_DATE, DT_DATETIME},
                                             {RAZA_C_TIME, DT_TIME},
                                             {RAZA_C_TIME, DT_DATETIME},
                                             {RAZA_C_TIME, DT_TIME_TZ},
                                             {RAZA_C_TIME, DT_DATETIME_TZ},
                                             {RAZA_C_TIMESTAMP, DT_DATE},
                                             {RAZA_C_TIMESTAMP, DT_TIME},
                                             {RAZA_C_TIMESTAMP, DT_DATETIME},
                                             {RAZA_C_TIMESTAMP, DT_TIME_TZ},
                                             {RAZA_C_TIMESTAMP, DT_DATETIME_TZ},
                                             {RAZA_C_BINARY, DT_DATE},
                                             {RAZA_C_BINARY, DT_TIME},
                                             {RAZA_C_BINARY, DT_DATETIME},
                                             {RAZA_C_DEFAULT, DT_DATE},
                                             {RAZA_C_DEFAULT, DT_TIME},
                                             {RAZA_C_DEFAULT, DT_DATETIME}};
  for (auto [c, ty] : built)
    EXPECT_EQ(zql_conv_cell_built(ZQL_CONV_C2D, c, ty), 1) << c << " " << ty;
}

}  // namespace
