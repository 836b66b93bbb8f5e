// Text forms of rows, batches and typed values.
#include <cfloat>
#include <cstdio>

#include "batch_fixture.h"

using namespace bsort;

namespace {

using Print = Sorts;
// Checks the text written for single rows, whole batches and typed values against exact strings.
// row_text runs the printer that fills a caller's buffer, while stream_text gives a writer a
// temporary file and returns what it wrote. The row form replaces long strings and has a stated
// size bound; the stream forms write them in full.
const std::monostate N{};

// The buffer has the size the macro states and is prefilled with a nonzero byte, so the returned
// text ends where the printer itself put a terminator.
std::string row_text(rt_env *ctx, bdta3 *b, udint4 row, sdint4 *len = nullptr) {
  std::string buf(BDTA3_PRINT_ROW_SIZE(b->n_cols), '\x7f');
  sdint4 n = bdta3_print_single_row(ctx, buf.data(), b, row);
  if (len) *len = n;
  return std::string(buf.c_str());
}

// What a stream form wrote.
template <class F>
std::string stream_text(F write) {
  FILE *f = tmpfile();
  write(f);
  // The stream changes from writing to reading, which C allows only after a flush or a
  // repositioning; the rewind also takes it back to the first byte.
  fflush(f);
  rewind(f);
  std::string s;
  char c[512];
  size_t n;
  while ((n = fread(c, 1, sizeof c, f)) > 0) s.append(c, n);
  fclose(f);
  return s;
}

TEST_F(Print, SingleRow) {
  // These lengths sit on both sides of the limit: 48 characters are printed, 49 give the
  // replacement text.
  std::string s49(49, 'v'), s48(48, 'w');
  Batch b(ctx(), mem, {7, 2, 8}, {{1, N, 3}, {-5, s49, -7}, {0, s48, 9}});
  sdint4 len = 0;
  EXPECT_EQ(row_text(ctx(), b.b, 0, &len), "1|NULL|3\n");
  // The returned length leaves out the newline: 1|NULL|3 has 8 characters. A row without columns
  // therefore gives 0 although a newline is written.
  EXPECT_EQ(len, 8);
  EXPECT_EQ(row_text(ctx(), b.b, 1), "-5|too long to show|-7\n");
  EXPECT_EQ(row_text(ctx(), b.b, 2), "0|" + s48 + "|9\n");
  Batch d(ctx(), mem, {11, 10, 12, 13}, {{0.5, N, N, N}});
  // The cell was built as NULL; state 1 makes it count as a value, and the float is then stored
  // directly.
  d.b->cols[1].coldata->states[0] = 1;
  ((float *)d.b->cols[1].coldata->values)[0] = 1.25f;
  d.b->cols[2].coldata->states[0] = 1;  // BLOB and BOOLEAN print "-"
  d.b->cols[3].coldata->states[0] = 1;
  EXPECT_EQ(row_text(ctx(), d.b, 0), "0.500000|1.250000|-|-\n");
  Batch z(ctx(), mem, {}, {});
  EXPECT_EQ(row_text(ctx(), z.b, 0, &len), "\n");
  EXPECT_EQ(len, 0);
}

// The widest values of every fixed-width type stay within the bound the
// header states, so a buffer of BDTA3_PRINT_ROW_SIZE never overflows.
TEST_F(Print, SingleRowStaysWithinItsBound) {
  Batch b(ctx(), mem, {11, 11, 10, 8, 7, 2}, {{-DBL_MAX, DBL_MAX, N, INT32_MIN, INT32_MIN, N}});
  b.b->cols[2].coldata->states[0] = 1;
  ((float *)b.b->cols[2].coldata->values)[0] = -FLT_MAX;
  ((sdint8 *)b.b->cols[3].coldata->values)[0] = INT64_MIN;
  b.put(0, 5, std::string(4000, 'x'));
  // The 64 extra bytes past the bound act as a guard zone and must still hold the fill byte after
  // the call.
  std::string buf(BDTA3_PRINT_ROW_SIZE(6) + 64, '\x7f');
  sdint4 n = bdta3_print_single_row(ctx(), buf.data(), b.b, 0);
  // The 2 stands for the newline and the terminator, neither of which is in n.
  EXPECT_LE((size_t)n + 2, BDTA3_PRINT_ROW_SIZE(6));
  EXPECT_EQ(buf[n], '\n');
  EXPECT_EQ(buf.find_first_not_of('\x7f', BDTA3_PRINT_ROW_SIZE(6)), std::string::npos);
  std::string t(buf.c_str());
  // 318 is the sign, 309 digits, the point, 6 decimals and the bar. The digits come from the
  // output itself, so this checks the shape and not the value.
  EXPECT_EQ(t.substr(0, 318), "-" + std::string(buf.substr(1, 309)) + ".000000|");
  EXPECT_NE(t.find("|-9223372036854775808|-2147483648|too long to show\n"), std::string::npos);
}

TEST_F(Print, BatchTableOnAStream) {
  std::string s49(49, 'v');
  Batch b(ctx(), mem, {7, 2, 11}, {{1, s49, 0.5}, {N, "x", N}});
  // The last argument is the number given to the first row, hence 10 and 11 in the expected text.
  std::string out = stream_text([&](FILE *f) { bdta3_print_ex(f, b.b, 10); });
  char dbl[80];
  snprintf(dbl, sizeof dbl, "%63.52lf", 0.5);
  EXPECT_EQ(out,
            "rows: 2, cols: 3\n"
            " 10  1\t" +
                s49 + "\t" + dbl +
                "\t\n"
                " 11  NULL\tx\tNULL\t\n");
  Batch e(ctx(), mem, {7, 7}, {});
  EXPECT_EQ(stream_text([&](FILE *f) { bdta3_print(f, e.b); }), "rows: 0, cols: 2\n");
}

TEST_F(Print, TypedValues) {
  dop_data i{}, d{}, s{}, bl{};
  // The state stays 0 here, yet 42 is expected, so the integer form prints the value without
  // testing for NULL.
  i.i.v = 42;  // the state is not looked at
  d.d.state = 1;
  d.d.v = 2.5;
  std::string s49(49, 'q');
  s.s.state = 1;
  s.s.len = 49;
  s.s.data = (udbyte *)s49.data();
  bl.s.state = 1;
  char dbl[80];
  snprintf(dbl, sizeof dbl, "%63.52lf", 2.5);
  EXPECT_EQ(stream_text([&](FILE *f) {
              dop_data_print(f, 7, &i);
              dop_data_print(f, 11, &d);
              dop_data_print(f, 2, &s);
              dop_data_print(f, 12, &bl);
              dop_data_print(f, 13, &bl);
            }),
            "42 " + std::string(dbl) + " " + s49 + " - - ");
}

}  // namespace
