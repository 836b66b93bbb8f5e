// Filling from a row buffer a column at a time against the row-by-row fill
// with one conversion call a value (zql_fill_ard_from_rowbuf_ex with
// per_value 1): the same rows, bindings and starting bytes through both,
// then every bound byte, indicator, length, row status, the result, the
// rows fetched and the records compared. Rows hold NULLs, values that do
// not convert, texts cut to their elements, and more rows than one run.
#include <random>
#include <tuple>

#include "calc/calc_var.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "tests/zql_rs/rs_fixture.h"
#include "zql/src/rs/zql_fill.h"

namespace {

using namespace rstest;

// A result column: its type, and the binding of its values.
struct Col {
  sdint4 type;
  sdint4 len;
  sdint2 c_type;
  slength cap;       // element bytes
  sdint4 scale = 0;  // the column's
  // Date-time into a structure: stored values of the calendar and about
  // it (else raw bytes).
  bool stored = false;
  // A binding of arrays in a structure: the column begins a new
  // structure's arrays even when it follows columns of its element size.
  bool new_arrays = false;
};

// The columns of every case: each fast pair (the integer and double ones
// also next to a column of the same pair, which one loop converts together),
// the pairs the plans serve
// (text into a number, a decimal into text, SMALLINT, a date-time cell
// not built), text into elements of each size class (and texts next to
// texts into elements of one size, 16 bytes with a CHAR and 24 bytes five
// in a row, which one loop converts together; 32 columns in all, the
// most a fill looks up without an allocation), and TIMESTAMP text
// (its fast form; elements too short for it; forms the fast one leaves to
// the cell: the local zone, the date alone, the variable fraction).
const std::vector<Col> &columns() {
  static const std::vector<Col> c = {
      {DT_INT, 4, RAZA_C_SLONG, 4},
      {DT_INT, 4, RAZA_C_SLONG, 4},
      {DT_INT, 4, RAZA_C_SLONG, 4},
      {DT_INT, 4, RAZA_C_SBIGINT, 8},
      {DT_BIGINT, 8, RAZA_C_SBIGINT, 8},
      {DT_BIGINT, 8, RAZA_C_SBIGINT, 8},
      {DT_DOUBLE, 8, RAZA_C_DOUBLE, 8},
      {DT_DOUBLE, 8, RAZA_C_DOUBLE, 8},
      {DT_DEC, 18, RAZA_C_DOUBLE, 8},
      {DT_VARCHAR, 30, RAZA_C_NCHAR, 16},
      {DT_CHAR, 12, RAZA_C_NCHAR, 16},
      {DT_VARCHAR, 30, RAZA_C_NCHAR, 21},
      {DT_CHAR, 12, RAZA_C_NCHAR, 40},
      {DT_VARCHAR2, 30, RAZA_C_NCHAR, 5},
      {DT_VARCHAR, 30, RAZA_C_NCHAR, 24},
      {DT_VARCHAR, 30, RAZA_C_NCHAR, 24},
      {DT_VARCHAR, 30, RAZA_C_NCHAR, 24},
      {DT_VARCHAR, 30, RAZA_C_NCHAR, 24},
      {DT_VARCHAR, 30, RAZA_C_NCHAR, 24},
      {DT_VARCHAR, 30, RAZA_C_DEFAULT, 32},
      {DT_VARCHAR, 30, RAZA_C_SLONG, 4},
      {DT_DEC, 18, RAZA_C_NCHAR, 24},
      {DT_SMALLINT, 2, RAZA_C_SLONG, 4},
      {DT_INT, 4, RAZA_C_DOUBLE, 8},
      {DT_DATETIME, 8, RAZA_C_TIMESTAMP, 16},
      {DT_DATETIME, 8, RAZA_C_NCHAR, 27, 6},
      {DT_DATETIME2, 9, RAZA_C_NCHAR, 40, 9},
      {DT_DATETIME, 8, RAZA_C_NCHAR, 20, 0},
      {DT_DATETIME, 8, RAZA_C_NCHAR, 26, 6},
      {DT_DATETIME, 8, RAZA_C_NCHAR, 32, 3 | KXTIME_SCALE_LTZ},
      {DT_DATETIME, 8, RAZA_C_NCHAR, 32, 6 | KXTIME_SCALE_NO_FRAC},
      {DT_DATETIME2, 9, RAZA_C_NCHAR, 40, -1},
  };
  return c;
}

std::string le(udint8 v, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = (char)(v >> (8 * i));
  return s;
}

std::string dec_bytes(const std::string &text) {
  xdec x;
  EXPECT_EQ(xdec_from_char(&x, text.data(), (sdint4)text.size()), 0) << text;
  udbyte b[XDEC_MAX_REC_LEN + 2];
  udint2 n = 0;
  EXPECT_EQ(xdec_write_to_rec(nullptr, &x, b, &n), 0) << text;
  return std::string((const char *)b, n);
}

// A value of a column: NULL one row in nine, a value that does not
// convert one in eleven, else one of the type (texts of 0 to 30 bytes,
// blank ones and numbers among them).
Field value(const Col &c, std::mt19937_64 &g) {
  const udint8 r = g();
  if (r % 9 == 0) return fnull();
  const bool bad = r % 11 == 1;
  const udint8 v = g();
  switch (c.type) {
    case DT_INT:
      return fshort(bad ? le(v, 2) : le(v, 4));
    case DT_SMALLINT:
      return fshort(bad ? le(v, 1) : le(v, 2));
    case DT_BIGINT:
      return fshort(bad ? le(v, 3) : le(v, 8));
    case DT_DOUBLE: {
      const double d = (double)(sdint8)v / (double)(1 + (v >> 50));
      udint8 bits;
      memcpy(&bits, &d, 8);
      return fshort(bad ? le(bits, 4) : le(bits, 8));
    }
    case DT_DEC: {
      if (bad) {
        // Records that look like the short forms but are not valid: zero
        // pairs first or last, pair bytes out of range, bad exponents,
        // lengths out of range.
        static const std::vector<std::string> broken = {
            {"\x3E\x65\x66", 3}, {"\x3E\x32\x65\x66", 4},  {"\x00\x32\x66", 3}, {"\x7F\x32\x66", 3},
            {"\x3E\x01\x66", 3}, {"\x3E\x96\x66", 3},      {"\xC1\x01", 2},     {"\xC1\x65", 2},
            {"\xC1\x02\x01", 3}, {"\xC1\x00\x05", 3},      {"\x05\x00\x07", 3}, {"", 0},
            {"\x80\x01", 2},     {std::string(22, '\x05')}};
        return fshort(broken[(v >> 8) % broken.size()]);
      }
      static const char *const fixed[] = {"0",
                                          "1",
                                          "-1",
                                          "0.5",
                                          "123456789012345678",
                                          "-99999999999999.99",
                                          "1e-30",
                                          "1234567890.1234567891",
                                          "1e40",
                                          "0.01"};
      if (v % 3 == 0) return fshort(dec_bytes(fixed[(v >> 8) % 10]));
      const sdint8 m = (sdint8)(v % 2000000000000000000ull) - 1000000000000000000ll;
      return fshort(dec_bytes(std::to_string(m / 100) + "." + std::to_string(std::llabs(m % 100))));
    }
    case DT_DATE:
    case DT_DATETIME:
    case DT_DATETIME2: {
      // Raw bytes for the struct target; for text, mostly stored values
      // (years about the calendar change among them), some short. Stored
      // ones for a structure also hold any bits (dates outside the
      // calendar), negative years and February 29 of any year.
      if (c.c_type != RAZA_C_NCHAR && !c.stored) return fshort(le(v, 8));
      const size_t n = c.type == DT_DATE        ? KX_DATE_LEN
                       : c.type == DT_DATETIME2 ? KXDT2_LEN
                                                : KXDT_LEN;
      if (bad) return fshort(le(v, v % 2 ? n - 1 : std::min<size_t>(n, 8)));
      if (c.stored && v % 7 == 0) {
        std::string raw = le(v >> 3, std::min<size_t>(n, 8));
        if (n > 8) raw += (char)(v >> 56);
        return fshort(raw);
      }
      kxtime t{};
      t.year = (sdint2)(v % 4 == 0 ? 1575 + (v >> 8) % 15 : 1900 + (v >> 8) % 200);
      t.month = (udbyte)(1 + (v >> 16) % 12);
      t.day = (udbyte)(1 + (v >> 20) % 28);
      if (c.stored && v % 5 == 1) t.year = (sdint2)(KXTIME_YEAR_MIN + (sdint4)((v >> 8) % 30));
      if (c.stored && v % 6 == 2) t.month = 2, t.day = 29;
      t.hour = (udbyte)((v >> 25) % 24);
      t.minute = (udbyte)((v >> 30) % 60);
      t.second = (udbyte)((v >> 36) % 60);
      const udint4 ns = (udint4)((v >> 34) % 1000000000u) / (c.type == DT_DATETIME2 ? 1 : 1000) *
                        (c.type == DT_DATETIME2 ? 1 : 1000);
      t.frac_lo[0] = (udbyte)ns;
      t.frac_lo[1] = (udbyte)(ns >> 8);
      t.frac_lo[2] = (udbyte)(ns >> 16);
      t.frac_hi = (udbyte)(ns >> 24);
      t.tz = KXTIME_TZ_NONE;
      udbyte rec[16] = {};
      if (c.stored && t.day == 29) {  // written unchecked: a year need not have it
        kxtime d = t;
        d.day = 28;
        EXPECT_GT(kxtime_write_to_rec4(nullptr, d, c.type, rec, 0, 0), 0);
        rec[2] = (udbyte)((rec[2] & ~0xF8u) | (29u << 3));  // the day's 5 bits from bit 19
        return fshort(std::string((const char *)rec, n));
      }
      EXPECT_GT(kxtime_write_to_rec4(nullptr, t, c.type, rec, 0, 0), 0);
      return fshort(std::string((const char *)rec, n));
    }
    default: {
      std::string s;
      const size_t n = (v >> 8) % 31;
      if (c.c_type == RAZA_C_SLONG) {
        s = bad ? std::string(n % 4, ' ') : std::to_string((sdint4)v);
      } else {
        for (size_t i = 0; i < n; i++) s += (char)('a' + (v >> (i % 50)) % 26);
      }
      return fshort(s);
    }
  }
}

struct Rec {
  sdint4 code;
  sdint8 col, row;
  bool operator==(const Rec &) const = default;
};
void PrintTo(const Rec &r, std::ostream *os) {
  *os << "{" << r.code << ", col " << r.col << ", row " << r.row << "}";
}

// How the case binds: column-wise or one structure a row; indicators that
// are the lengths, lengths apart, no indicator, a second length; buffers
// missing.
enum class Lens { same, apart, none, second };
struct Binding {
  const char *name;
  bool row_wise;
  Lens lens;
  bool no_data;   // every column: lengths only
  bool bad_data;  // every column: a length without a buffer
  bool unterminated;
  bool bookmarks;
  sdint4 client;
  // Row-wise, the columns next to each other of one element size as a
  // structure's arrays (their elements, then their indicators, lengths
  // and second lengths), as an application declares them.
  bool arrays = false;
};

void PrintTo(const Binding &b, std::ostream *os) { *os << b.name; }

const std::vector<Binding> &bindings() {
  static const std::vector<Binding> b = {
      {"column_wise", false, Lens::same, false, false, false, false, 1},
      {"column_wise_lengths_apart", false, Lens::apart, false, false, false, false, 1},
      {"row_wise", true, Lens::same, false, false, false, false, 1},
      {"row_wise_lengths_apart", true, Lens::apart, false, false, false, false, 1},
      {"no_indicators", false, Lens::none, false, false, false, false, 1},
      {"second_lengths", true, Lens::second, false, false, false, false, 1},
      {"lengths_only", false, Lens::same, true, false, false, false, 1},
      {"length_without_buffer", false, Lens::same, false, true, false, false, 1},
      {"unterminated_text", false, Lens::same, false, false, true, false, 1},
      {"bookmarks", false, Lens::same, false, false, false, true, 1},
      {"failing_row_ends_the_fetch", false, Lens::same, false, false, false, false, 7},
  };
  return b;
}

// One filled fetch: the bound bytes and what the call gave.
struct Out {
  std::vector<udbyte> mem;
  std::vector<udint2> status;
  sdint4 rc = 0;
  sdint8 fetched = 0;
  std::vector<Rec> recs;
};

// The rows of a layout held for a fetch, and the fetch through both paths.
class FillRows : public Stmt {
 protected:
  std::vector<Col> cols;
  static constexpr udint4 kRows = 700;  // runs of 128 rows, the last one short

  void hold(const std::vector<Col> &layout) {
    cols = layout;
    std::mt19937_64 g(42);
    dhdesc *ird = st->desc.ird;
    ASSERT_EQ(zql_set_desc_count(ird, (udint4)cols.size()), EC_ZQL_SUCCESS);
    for (size_t j = 0; j < cols.size(); j++)
      zql_desc_ird_rec(ird, (udint4)j + 1)->col.type = {cols[j].type, cols[j].len, cols[j].scale,
                                                        nullptr};
    Bytes data;
    for (udint4 i = 0; i < kRows; i++) {
      std::vector<Field> f;
      for (const Col &c : cols) f.push_back(value(c, g));
      Bytes r = make_row(15, f, i % 5 != 0, 0x0200000000000000ull + i);
      data.insert(data.end(), r.begin(), r.end());
    }
    ASSERT_EQ(open(0, (udint2)cols.size(), kRows, kRows, data), 0);
  }

  // Binds every column into mem (laid out for `rows` elements) and fills
  // rows [start, start + count) from element elem through one path.
  Out run(const Binding &b, sdint8 start, sdint8 count, ulength elem, sdint4 per_value) {
    const ulength rows = elem + (ulength)count;
    // Column-wise: each column's elements, indicators, lengths and second
    // lengths in arrays one after the other; row-wise: one structure a row
    // holding them all.
    std::vector<size_t> data_at, ind_at, len_step;
    size_t row_size = 0;
    for (size_t j = 0; j < cols.size();) {
      size_t k = 1;  // columns laid out together
      while (b.arrays && j + k < cols.size() && cols[j + k].cap == cols[j].cap &&
             !cols[j + k].new_arrays)
        k++;
      const size_t lens_at = (row_size + k * (size_t)cols[j].cap + 7) & ~size_t{7};
      for (size_t c = 0; c < k; c++) {
        data_at.push_back(row_size + c * (size_t)cols[j].cap);
        ind_at.push_back(lens_at + (b.arrays ? c : 3 * c) * sizeof(slength));
        len_step.push_back(b.arrays ? k * sizeof(slength) : sizeof(slength));
      }
      row_size = lens_at + 3 * k * sizeof(slength);
      j += k;
    }
    Out o;
    o.mem.assign(row_size * rows + 64, 0xA5);
    o.status.assign((size_t)rows, 0x7777);
    udbyte *base = o.mem.data();
    desc_hdr &h = st->desc.cur_ard->hdr;
    h.array_size = (ulength)count;
    h.bind_type = b.row_wise ? row_size : 0;
    h.ind_bind_type = 0;
    st->desc.ird->hdr.array_status_ptr = o.status.data();
    EXPECT_EQ(zql_set_desc_count(st->desc.cur_ard, (udint4)cols.size()), EC_ZQL_SUCCESS);
    for (size_t j = 0; j < cols.size(); j++) {
      const Col &c = cols[j];
      ad_rec *r = zql_desc_ad_rec(st->desc.cur_ard, (udint4)j + 1);
      zql_set_ad_rec_type_info(r, c.c_type);
      udbyte *d, *ind;
      if (b.row_wise) {
        d = base + data_at[j];
        ind = base + ind_at[j];
      } else {
        d = base + data_at[j] * rows;
        ind = base + ind_at[j] * rows;
      }
      const size_t lstep = b.row_wise ? len_step[j] : sizeof(slength) * rows;
      r->type.octet_length = b.bad_data || !b.no_data ? c.cap : 0;
      r->data_ptr = b.no_data || b.bad_data ? nullptr : d;
      r->ind_ptr = b.lens == Lens::none ? nullptr : (slength *)ind;
      r->oct_len_ptr = b.lens == Lens::apart || b.lens == Lens::second ? (slength *)(ind + lstep)
                       : b.lens == Lens::none                          ? nullptr
                                                                       : (slength *)ind;
      r->second_ptr = b.lens == Lens::second ? (slength *)(ind + 2 * lstep) : nullptr;
      if (b.unterminated) r->conv_ctx.term = 0;
      r->bound = 1;
    }
    env->client_kind = b.client;
    st->attr.use_bookmarks = b.bookmarks ? 1 : 0;
    std::vector<udbyte> bm((size_t)rows * 12 + 8, 0x3C);
    std::vector<slength> bm_ind((size_t)rows, -9);
    h.bookmark = {};
    if (b.bookmarks) h.bookmark = {1, bm.data(), 12, bm_ind.data(), bm_ind.data(), nullptr, 0};
    zql_diag_clear(&st->diag);
    zql_fetch_req req = {start, count, -5};
    o.rc = zql_fill_ard_from_rowbuf_ex(st, &req, elem, per_value);
    o.fetched = req.fetched;
    for (sdint4 i = 1; i <= zql_diag_count(&st->diag); i++) {
      diag_rec *r = zql_get_diag_nth_rec(&st->diag, i);
      o.recs.push_back({r->code, r->column, r->row});
    }
    if (b.bookmarks) {
      o.mem.insert(o.mem.end(), bm.begin(), bm.end());
      const udbyte *p = (const udbyte *)bm_ind.data();
      o.mem.insert(o.mem.end(), p, p + bm_ind.size() * sizeof(slength));
    }
    h.bookmark = {};
    st->desc.ird->hdr.array_status_ptr = nullptr;
    return o;
  }

  void expect_same(const Binding &b, sdint8 start, sdint8 count, ulength elem) {
    SCOPED_TRACE(testing::Message() << b.name << " rows " << start << ".." << start + count
                                    << " from element " << elem);
    const Out want = run(b, start, count, elem, 1);
    const Out got = run(b, start, count, elem, 0);
    EXPECT_EQ(got.rc, want.rc);
    EXPECT_EQ(got.fetched, want.fetched);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.recs, want.recs);
    ASSERT_EQ(got.mem.size(), want.mem.size());
    size_t diff = 0;
    while (diff < got.mem.size() && got.mem[diff] == want.mem[diff]) diff++;
    EXPECT_EQ(diff, got.mem.size()) << "first differing byte";
    // The rows record something (every value of a column without a
    // buffer is in place).
    if (!b.no_data) {
      EXPECT_GT(want.recs.size(), 0u);
    }
  }

  // Text into elements of 16 to 32 bytes with the AVX-512 byte masks (where
  // the processor has them) and with 16-byte blocks; the columns next to
  // each other of one conversion together and one at a time.
  void expect_same_every_loop(const Binding &b) {
    for (sdint4 masks : {1, 0}) {
      for (sdint4 groups : {1, 0}) {
        SCOPED_TRACE(testing::Message() << (masks ? "byte masks, " : "16-byte blocks, ")
                                        << (groups ? "groups" : "one column a loop"));
        const sdint4 was = zql_fill_text_512(masks);
        const sdint4 groups_were = zql_fill_int_groups(groups);
        expect_same(b, 0, kRows, 0);
        expect_same(b, 3, 300, 2);  // a run that starts inside the block, elements on
        zql_fill_int_groups(groups_were);
        zql_fill_text_512(was);
      }
    }
  }
};

class FillCols : public FillRows, public ::testing::WithParamInterface<Binding> {
 protected:
  void SetUp() override {
    Stmt::SetUp();
    hold(columns());
  }
};

TEST_P(FillCols, SameAsOneValueAtATime) { expect_same_every_loop(GetParam()); }

// DATE and TIMESTAMP into their structures: the loops of the stored forms,
// the local-zone TIMESTAMP the cell moves, elements too short.
TEST_P(FillCols, DateTimesIntoStructures) {
  hold({{DT_DATE, 3, RAZA_C_DATE, 6, 0, true},
        {DT_DATETIME, 8, RAZA_C_TIMESTAMP, 16, 6, true},
        {DT_DATETIME2, 9, RAZA_C_TIMESTAMP, 16, 9, true},
        {DT_DATETIME, 8, RAZA_C_TIMESTAMP, 16, 6 | KXTIME_SCALE_LTZ, true},
        {DT_DATE, 3, RAZA_C_DATE, 4, 0, true},
        {DT_DATETIME, 8, RAZA_C_TIMESTAMP, 12, 6, true},
        {DT_DATE, 3, RAZA_C_DATE, 6, 0, true},
        {DT_DATETIME, 8, RAZA_C_TIMESTAMP, 16, 6, true}});
  expect_same_every_loop(GetParam());
}

// DATE and TIMESTAMP into text: the default text written by the loop
// (without a format for it, as here), elements too short for it, and a
// DATE next to a TIMESTAMP.
TEST_P(FillCols, DateTimesIntoText) {
  hold({{DT_DATE, 3, RAZA_C_NCHAR, 11, 0, true},
        {DT_DATETIME, 8, RAZA_C_NCHAR, 27, 6, true},
        {DT_DATE, 3, RAZA_C_NCHAR, 10, 0, true},
        {DT_DATE, 3, RAZA_C_NCHAR, 16, 0, false},
        {DT_DATE, 3, RAZA_C_NCHAR, 32, 0, true}});
  expect_same_every_loop(GetParam());
}

// INT, DOUBLE and DEC into text by the loop: elements that take every
// value, and ones too short for some (the cell then refuses or cuts them).
TEST_P(FillCols, NumbersIntoText) {
  hold({{DT_INT, 4, RAZA_C_NCHAR, 12},
        {DT_DOUBLE, 8, RAZA_C_NCHAR, 32},
        {DT_DEC, 18, RAZA_C_NCHAR, 48},
        {DT_INT, 4, RAZA_C_NCHAR, 6},
        {DT_DOUBLE, 8, RAZA_C_NCHAR, 8},
        {DT_DEC, 18, RAZA_C_NCHAR, 10}});
  expect_same_every_loop(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Bindings, FillCols, ::testing::ValuesIn(bindings()),
                         [](const auto &i) { return std::string(i.param.name); });

// Runs of columns that the group loops convert together: every group size
// (2 to 6) and the ways a longer run is split (7 as 5 and 2, 8 to 12 as 6
// and the rest, 13 as 6, 5 and 2). A layout holds a run of `run` adjacent
// columns of each grouped conversion: INT into SLONG and into SBIGINT,
// BIGINT, DOUBLE, and server text into terminated elements of 16 bytes and
// of more (of VARCHAR, and of CHAR, VARCHAR2 and VARCHAR mixed, whose
// declared lengths differ column by column). The NULLs, short fields and
// texts too long for their elements of the rows stop a group at each of
// its columns. A group takes its clean loop when no row failed before it:
// the texts (which only warn) lead in half of the layouts, and the numbers
// lead in the other half, a different conversion first in each.
struct Layout {
  std::string name;
  std::vector<Col> cols;
};
void PrintTo(const Layout &l, std::ostream *os) { *os << l.name; }

Layout runs_of(udint4 run, udint4 lead, bool texts_first) {
  // A run's column c is a kind's column c modulo its size.
  using Kind = std::vector<Col>;
  const std::vector<Kind> numbers = {
      {{DT_INT, 4, RAZA_C_SLONG, 4}},
      {{DT_INT, 4, RAZA_C_SBIGINT, 8}},
      {{DT_BIGINT, 8, RAZA_C_SBIGINT, 8}},
      {{DT_DOUBLE, 8, RAZA_C_DOUBLE, 8}},
  };
  // Elements of one size next to each other are one run: the two runs of
  // 16 bytes lie apart.
  const std::vector<Kind> texts = {
      {{DT_VARCHAR, 30, RAZA_C_NCHAR, 16}},
      {{DT_VARCHAR, 30, RAZA_C_NCHAR, 24}},
      {{DT_CHAR, 12, RAZA_C_NCHAR, 16}, {DT_VARCHAR, 30, RAZA_C_NCHAR, 16}},
      {{DT_VARCHAR2, 30, RAZA_C_NCHAR, 32},
       {DT_VARCHAR, 30, RAZA_C_NCHAR, 32},
       {DT_CHAR, 12, RAZA_C_NCHAR, 32}},
  };
  std::vector<Kind> kinds;
  for (size_t k = 0; k < numbers.size(); k++) kinds.push_back(numbers[(lead + k) % numbers.size()]);
  kinds.insert(texts_first ? kinds.begin() : kinds.end(), texts.begin(), texts.end());
  Layout l{"runs_of_" + std::to_string(run) + (texts_first ? "_texts_first" : "_numbers_first"),
           {}};
  for (const Kind &k : kinds)
    for (udint4 c = 0; c < run; c++) l.cols.push_back(k[c % k.size()]);
  return l;
}

const std::vector<Layout> &layouts() {
  static const std::vector<Layout> l = [] {
    std::vector<Layout> v;
    udint4 lead = 0;
    for (udint4 run : {4, 6, 7, 9, 13}) {
      for (bool texts_first : {false, true}) v.push_back(runs_of(run, lead, texts_first));
      lead++;
    }
    return v;
  }();
  return l;
}

// The bindings the group loops take: elements and indicators, the lengths
// in the indicators or apart, column-wise or row-wise.
std::vector<Binding> group_bindings() {
  std::vector<Binding> v;
  for (const Binding &b : bindings())
    if ((b.lens == Lens::same || b.lens == Lens::apart) && !b.no_data && !b.bad_data &&
        !b.unterminated && !b.bookmarks && b.client == 1)
      v.push_back(b);
  return v;
}

class FillGroups : public FillRows,
                   public ::testing::WithParamInterface<std::tuple<Layout, Binding>> {
 protected:
  void SetUp() override {
    Stmt::SetUp();
    hold(std::get<0>(GetParam()).cols);
  }
};

TEST_P(FillGroups, SameAsOneValueAtATime) { expect_same_every_loop(std::get<1>(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Runs, FillGroups,
                         ::testing::Combine(::testing::ValuesIn(layouts()),
                                            ::testing::ValuesIn(group_bindings())),
                         [](const auto &i) {
                           return std::get<0>(i.param).name + "_" + std::get<1>(i.param).name;
                         });

// Row-wise structures of arrays (`SLONG id[5]; slength id_ind[5]; ...`):
// groups whose columns lie so take loops that address them by constants.
// Every grouped conversion in such arrays, groups that span two
// structures' arrays, or whose element size needs two blocks (both left
// to the general group loop), and a column alone; NULLs, short fields and
// texts too long stop the groups. With that form on and off.
class FillArrays : public FillRows, public ::testing::WithParamInterface<Binding> {
 protected:
  void SetUp() override {
    Stmt::SetUp();
    const Col i4{DT_INT, 4, RAZA_C_SLONG, 4}, i8{DT_INT, 4, RAZA_C_SBIGINT, 8},
        b8{DT_BIGINT, 8, RAZA_C_SBIGINT, 8}, d8{DT_DOUBLE, 8, RAZA_C_DOUBLE, 8},
        v16{DT_VARCHAR, 30, RAZA_C_NCHAR, 16}, c16{DT_CHAR, 12, RAZA_C_NCHAR, 16},
        w16{DT_VARCHAR2, 30, RAZA_C_NCHAR, 16}, v24{DT_VARCHAR, 30, RAZA_C_NCHAR, 24};
    auto apart = [](Col c) {
      c.new_arrays = true;
      return c;
    };
    hold({i4,
          i4,
          i4,
          i4,
          i4,
          i8,
          i8,
          i8,
          b8,
          b8,
          d8,
          d8,
          apart({DT_DEC, 18, RAZA_C_DOUBLE, 8}),
          apart(v16),
          c16,
          v16,
          w16,
          v16,
          apart(v16),
          v16,
          c16,
          apart(v16),
          v16,
          v16,
          v24,
          v24,
          v24,
          apart(i4),
          i4,
          apart(i4),
          i4});
  }
};

TEST_P(FillArrays, SameAsOneValueAtATime) {
  for (sdint4 packed : {1, 0}) {
    SCOPED_TRACE(packed ? "constant distances" : "distances of each column");
    const sdint4 was = zql_fill_packed_groups(packed);
    expect_same_every_loop(GetParam());
    zql_fill_packed_groups(was);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bindings, FillArrays,
    ::testing::Values(Binding{"row_wise_arrays", true, Lens::same, false, false, false, false, 1,
                              true},
                      Binding{"row_wise_arrays_lengths_apart", true, Lens::apart, false, false,
                              false, false, 1, true},
                      Binding{"row_wise_arrays_second_lengths", true, Lens::second, false, false,
                              false, false, 1, true}),
    [](const auto &i) { return std::string(i.param.name); });

// Both ways the library reads decimals as doubles.
TEST_F(FillCols, DecimalModes) {
  const sdint4 mode = calc_var_get_xdec2double_mode(nullptr);
  for (sdint4 m : {0, 1}) {
    calc_dll_set_xdec2double_mode(m);
    expect_same(bindings()[0], 0, kRows, 0);
  }
  calc_dll_set_xdec2double_mode(mode);
}

// Records that outgrow a run's own room take memory; without it the run is
// done again row by row, with the same outcome.
TEST_F(FillCols, RecordsWithoutMemory) {
  const Binding b = bindings()[2];
  const Out want = run(b, 0, kRows, 0, 1);  // the records' own room grows here
  Out got;
  {
    FailAfter f(0);
    got = run(b, 0, kRows, 0, 0);
  }
  EXPECT_EQ(got.rc, want.rc);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.recs, want.recs);
  EXPECT_TRUE(got.mem == want.mem);
  EXPECT_GT(want.recs.size(), 4 * 128u);  // more than one run keeps in its own room
}

}  // namespace
