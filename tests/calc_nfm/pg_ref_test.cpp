// TO_CHAR and TO_NUMBER against the vectors another database's to_char and
// to_number wrote for the same values and formats (tools/pgref/nfm_ref.py).
// Every vector must match, except the cases of the table below, where this
// system's rules differ on purpose; each row says how.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "calc/nfm.h"
#include "tests/calc_dec/dec_support.h"

namespace {

using dec_test::S;

// One listed case. Kind, input and format together are the key a vector line is looked up by,
// compared character by character, so blanks in them count.
struct difference {
  const char *kind, *input, *format, *ours, *why;
};

// The differences, one by one ("ERR" for a refused case).
const difference kDifferences[] = {
    {"to_char", "-0.04", "9.9", " -.0", "the sign comes from the value before rounding"},
    {"to_char", "9.96", "9.9", "####",
     "an overflow prints every position written, the point too, and the sign position as #"},
    {"to_char", "12345", "999", "####", "the sign position is a # as well"},
    {"to_char", "12345", "$9,999.99", "##########",
     "no $ or separators in an overflow; one # for $ and one for the sign position"},
    {"to_char", "0", "B9.99", "     ", "B blanks a value that prints as zero"},
    {"to_char", "123456", "9.99EEEE", "  1.23E+05", "upper-case E and a blank before the digit"},
    {"to_char", "0.000123456", "9.99EEEE", "  1.23E-04", "upper-case E, a blank before the digit"},
    {"to_char", "9.999", "9.99EEEE", "  1.00E+01", "a mantissa that rounds to 10 is scaled again"},
    {"to_char", "0", "9.99EEEE", "  0.00E+00", "upper-case E, a blank before the digit"},
    {"to_char", "-123456", "9.99EEEE", " -1.23E+05", "upper-case E, a blank before the sign"},
    {"to_char", "123456", "9EEEE", "  1E+05", "upper-case E, a blank before the digit"},
    {"to_char", "-1.5", "TM9", "-1.5", "TM9 is the text minimum, not the literal TM"},
    {"to_char", "1.5", "TM9", "1.5", "TM9 is the text minimum, not the literal TM"},
    {"to_char", "1234.5", "TME", "1.2345E+03", "TME is the scientific text minimum"},
    {"to_char", "1", "FM9.90", "1.0", "FM drops the trailing zeros of 9 positions only"},
    {"to_char", "5", "$99", "  $5", "the dollar sign stands next to the digits"},
    {"to_char", "-5", "$99", " -$5", "the sign stands before the dollar sign"},
    {"to_char", "255", "XX", " FF", "X is a hexadecimal digit position"},
    {"to_number", "12,34.5", "9,999.99", "ERR", "group characters must stand where the format has"},
    {"to_number", "1234", "9,999", "ERR", "a format separator needs its group character"},
    {"to_number", "5-", "9", "ERR", "a trailing sign needs S or MI in the format"},
    {"to_number", "5", "09", "ERR", "a 0 position must be filled"},
    {"to_number", "12", "$99", "ERR", "the format's $ must appear"},
    {"to_number", "1.5E3", "9.9EEEE", "1500", "EEEE reads an exponent"},
    {"to_number", "123", "99", "ERR", "more integer digits than positions are refused"},
    {"to_number", "1.234", "9.99", "ERR", "more fraction digits than positions are refused"},
    {"to_number", "  12", "99", "12", "leading blanks are skipped, not counted as positions"},
    {"to_number", "12 ", "99", "ERR", "trailing blanks are not part of a number"},
    {"to_number", "1a", "99", "ERR", "a character that no element reads is refused"},
    {"to_number", "1", "9V99", "ERR", "only digit and X formats are read"},
    {"to_number", "ff", "XX", "255", "X reads hexadecimal digits"},
};

// Runs one vector through the formatter or the number reader and turns a nonzero return code into
// the text ERR, so a refusal can be compared like an ordinary result. A kind other than to_char is
// taken as to_number.
std::string ours(const std::string &kind, const std::string &in, const std::string &fmt) {
  if (kind == "to_char") {
    xdec x = dec_test::D(in);
    // The buffer is returned as a C string, so it is read only after a zero return code.
    char out[NFM_OUT_MAX];
    if (xdec_to_char_with_fmt(nullptr, &x, out, fmt.data(), (sdint4)fmt.size(), nullptr, nullptr) !=
        0)
      return "ERR";
    return out;
  }
  xdec x;
  if (char_to_dec_with_fmt(nullptr, in.data(), (sdint4)in.size(), fmt.data(), (sdint4)fmt.size(),
                           &x, nullptr) != 0)
    return "ERR";
  return S(x);
}

// The reference's number text in this system's plain form.
std::string plain(const std::string &kind, const std::string &v) {
  // Formatted text is compared exactly, blanks included, so only numbers are rewritten. A
  // reference number goes through the same S call as our own result, which keeps a mere difference
  // in spelling from counting as a mismatch.
  if (kind != "to_number" || v == "ERR") return v;
  xdec x;
  // Text that cannot be read as a number is returned unchanged, so the comparison still shows it.
  if (xdec_from_char(&x, v.data(), (sdint4)v.size()) < 0) return v;
  return S(x);
}

TEST(NfmReference, MatchesOrDiffersAsListed) {
  // The map points into the static table. A key listed twice would leave one entry, the later row
  // replacing the earlier.
  std::map<std::tuple<std::string, std::string, std::string>, const difference *> diffs;
  for (const difference &d : kDifferences) diffs[{d.kind, d.input, d.format}] = &d;
  std::ifstream in(std::string(ZQL_SOURCE_DIR) + "/tests/calc_nfm/pg_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int n = 0;
  size_t used = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream ss(line);
    std::string kind, input, format, ref;
    // Fields are split on tabs with getline, not with >>, because leading and trailing blanks are
    // part of cases such as '  12' and '12 '.
    std::getline(ss, kind, '\t');
    std::getline(ss, input, '\t');
    std::getline(ss, format, '\t');
    std::getline(ss, ref);
    ++n;
    const std::string got = ours(kind, input, format);
    auto it = diffs.find({kind, input, format});
    if (it != diffs.end()) {
      ++used;
      EXPECT_EQ(got, it->second->ours)
          << kind << " '" << input << "' '" << format << "' (" << it->second->why << ")";
      // A listed case must also really differ from the reference; otherwise the row is stale and
      // the test fails, naming the line.
      EXPECT_NE(plain(kind, ref), it->second->ours) << "listed but equal: " << line;
    } else {
      EXPECT_EQ(got, plain(kind, ref)) << kind << " '" << input << "' '" << format << "'";
    }
  }
  // Guards against a vector file that opens but holds hardly any cases, where the loop would pass
  // without checking much.
  EXPECT_GT(n, 50);
  // used counts vector lines, not rows: a row without a vector lowers it, and a listed vector that
  // occurs twice raises it.
  EXPECT_EQ(used, diffs.size()) << "every listed difference has its vector";
}

}  // namespace
