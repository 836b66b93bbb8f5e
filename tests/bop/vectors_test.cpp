// The folds against the vectors of the second model (tools/foldref): random
// batches with and without a selector and null rows.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fold_fixture.h"

namespace {

// Two digits make one byte, "-" makes an empty string, and a lone last digit is dropped. There is
// no repeat form here.
std::string unhex(const std::string &h) {
  std::string s;
  if (h == "-") return s;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    s.push_back((char)std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

const std::map<std::string, bfd_fold_fun> kFolds = {
    {"bfd_varlen_cs", bfd_varlen_cs},
    {"bfd_varlen_ncs", bfd_varlen_ncs},
    {"bfd_varlen_cs_fnv1a", bfd_varlen_cs_fnv1a},
    {"bfd_varlen_ncs_fnv1a", bfd_varlen_ncs_fnv1a},
    {"bfd_varlen_with_blank_cs", bfd_varlen_with_blank_cs},
    {"bfd_varlen_with_blank_ncs", bfd_varlen_with_blank_ncs},
    {"bfd_varlen_cs_with_blank_fnv1a", bfd_varlen_cs_with_blank_fnv1a},
    {"bfd_varlen_ncs_with_blank_fnv1a", bfd_varlen_ncs_with_blank_fnv1a},
    {"bfd_l4", bfd_l4},
    {"bfd_ge4", bfd_ge4},
    {"bfd_int64", bfd_int64},
    {"bfd_double", bfd_double},
    {"bfd_double_lpq", bfd_double_lpq},
    {"bfd_date", bfd_date},
    {"bfd_datetime", bfd_datetime},
    {"bfd_time", bfd_time},
    {"bfd_l4_fnv1a", bfd_l4_fnv1a},
    {"bfd_int64_fnv1a", bfd_int64_fnv1a},
    {"bfd_double_fnv1a", bfd_double_fnv1a},
    {"bfd_date_fnv1a", bfd_date_fnv1a},
};

// The file names a cell size, not a type, so size 8 gives an int64 column even when the fold is
// bfd_double; the cell bytes go in raw either way. Sizes not listed, 16 among them, become
// strings.
bdta3_family family_of(udint4 size) {
  switch (size) {
    case 4:
      return BDTA3_FAM_INT;
    case 8:
      return BDTA3_FAM_INT64;
    case 13:
      return BDTA3_FAM_DATETIME;
    default:
      return BDTA3_FAM_STR;
  }
}

// A batch is a head line, then one line per row, one for the selector and one for the expected
// folds. They are read strictly in that order, so the row count in the head must be exact.
TEST(BopVectors, SecondModel) {
  std::ifstream in(std::string(ZQL_SOURCE_DIR) + "/tests/bop/fold_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int batches = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream head(line);
    std::string word, fold;
    udint4 size, ann, rows;
    head >> word >> fold >> size >> ann >> rows;
    ASSERT_EQ(word, "batch");
    ASSERT_TRUE(kFolds.count(fold)) << fold;
    FoldCol c(family_of(size), rows);
    for (udint4 r = 0; r < rows; r++) {
      std::getline(in, line);
      std::istringstream row(line);
      int state;
      std::string hex;
      row >> word >> state >> hex;
      std::string b = unhex(hex);
      // String rows carry one more number after the hex field; it stays 0 when absent.
      if (size == 16) {
        udint4 t = 0;
        row >> t;
        c.set_str(r, b, t);
      } else {
        c.set_raw(r, b);
      }
      if (state != 1) c.state(r, (udbyte)state);
    }
    c.all_not_null(ann != 0);
    std::getline(in, line);
    std::istringstream sel(line);
    sel >> word;
    std::vector<udint2> rs;
    std::string v;
    while (sel >> v)
      if (v != "-") rs.push_back((udint2)std::stoul(v));
    // "-" and a line without rows both leave rs empty and mean no selector, so this format cannot
    // express an empty one.
    if (!rs.empty()) c.select(rs);
    std::getline(in, line);
    std::istringstream out(line);
    out >> word;
    std::vector<udint4> want;
    udint8 h;
    while (out >> h) want.push_back((udint4)h);
    // A non-zero start makes the check for 0 below prove that the run wrote its result.
    sdint4 rc = 1;
    EXPECT_EQ(c.run(kFolds.at(fold), nullptr, &rc), want) << fold << " batch " << batches;
    EXPECT_EQ(rc, 0);
    batches++;
  }
  // Guards against a shortened file passing with hardly any batches compared.
  EXPECT_GT(batches, 100);
}

}  // namespace
