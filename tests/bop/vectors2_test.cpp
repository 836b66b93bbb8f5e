// The batch folds and their selectors against the vectors of
// tools/foldref2/folds.py, a model written apart from this code: random and
// edge-case columns of every fold family, with and without a row selector,
// null rows and marks, the combining step and the selectors' choices. The
// line format is described at the top of the vectors file.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "calc/xdec.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "fold_fixture.h"
#include "pub/mbs/kx_rowid.h"
#include "support/test_host.h"

namespace {

using std::string;

// "-" gives an empty string, and "4142*5" repeats the block 41 42 and cuts the result to five
// bytes: 41 42 41 42 41. A repeat count above zero needs at least one whole byte before the star,
// or the filling loop would not end.
string unhex(const string &h) {
  string s;
  if (h == "-") return s;
  size_t star = h.find('*');
  string block;
  // Without a star, find gives npos, so the minimum is the full length. The i + 1 bound leaves a
  // lone last digit unread.
  for (size_t i = 0; i + 1 < std::min(star, h.size()); i += 2)
    block.push_back((char)std::stoi(h.substr(i, 2), nullptr, 16));
  if (star == string::npos) return block;
  size_t n = std::stoul(h.substr(star + 1));
  while (s.size() < n) s += block;
  // The last copy can overshoot: a three-byte block reaches 6 bytes for n = 5, so the excess is
  // cut off.
  s.resize(n);
  return s;
}

const std::map<string, bfd_fold_fun> kFolds = {
#define F(f) \
  { #f, f }
    F(bfd_varlen_cs),
    F(bfd_get_binary_fold_in_sqlserver_mode),
    F(bfd_varlen_ncs),
    F(bfd_varlen_cs_fnv1a),
    F(bfd_varlen_ncs_fnv1a),
    F(bfd_varlen_with_blank_cs),
    F(bfd_varlen_with_blank_ncs),
    F(bfd_varlen_cs_with_blank_fnv1a),
    F(bfd_varlen_ncs_with_blank_fnv1a),
    F(bfd_char1),
    F(bfd_l4),
    F(bfd_ge4),
    F(bfd_int64),
    F(bfd_double),
    F(bfd_double_lpq),
    F(bfd_dec),
    F(bfd_date),
    F(bfd_time),
    F(bfd_datetime),
    F(bfd_time_with_tz),
    F(bfd_datetime_with_tz),
    F(bfd_ivym),
    F(bfd_ivdt),
    F(bfd_rowid),
    F(bfd_l4_fnv1a),
    F(bfd_ge4_fnv1a),
    F(bfd_int64_fnv1a),
    F(bfd_double_fnv1a),
    F(bfd_dec_fnv1a),
    F(bfd_date_fnv1a),
    F(bfd_time_fnv1a),
    F(bfd_datetime_fnv1a),
    F(bfd_ivym_fnv1a),
    F(bfd_ivdt_fnv1a),
    F(bfd_rowid_fnv1a),
    F(bfd_time_with_tz_fnv1a),
    F(bfd_datetime_with_tz_fnv1a),
    F(bfd_blob_cs),
    F(bfd_clob_cs),
    F(bfd_blob_ncs),
    F(bfd_clob_ncs),
    F(bfd_blob_cs_fnv1a),
    F(bfd_clob_cs_fnv1a),
    F(bfd_blob_ncs_fnv1a),
    F(bfd_clob_ncs_fnv1a),
#undef F
};

// A "lob" column is built as a string column because its cells hold just the head; fill_row tells
// the two apart by name.
const std::map<string, bdta3_family> kFamilies = {
    {"int", BDTA3_FAM_INT},       {"float", BDTA3_FAM_FLOAT}, {"int64", BDTA3_FAM_INT64},
    {"double", BDTA3_FAM_DOUBLE}, {"dec", BDTA3_FAM_DEC},     {"datetime", BDTA3_FAM_DATETIME},
    {"ivym", BDTA3_FAM_IVYM},     {"ivdt", BDTA3_FAM_IVDT},   {"rowid", BDTA3_FAM_ROWID},
    {"str", BDTA3_FAM_STR},       {"lob", BDTA3_FAM_STR},
};

// LOB cells hold the head "L<row>"; the read hooks hand out its content.
std::map<string, string> *g_contents = nullptr;
int g_handle;

// The address of g_handle serves as a non-null handle. read_lob does not look at it and finds the
// content through the cell's head.
void *open_lob(void *, void *, const void *, void *, sdint4 *err) {
  *err = 0;
  return &g_handle;
}
// Finds the content by the head stored in the cell and copies at most want bytes from its start.
// The unnamed arguments are ignored, so a second call for the same cell yields the same bytes
// again. An unknown head creates an empty entry and reports 0 bytes.
sdint4 read_lob(void *, const dop_str *v, udbyte *buf, udint4, udint8, udint4 want, udint4 *got,
                void *) {
  // A head of up to DOP_STR_INLINE bytes sits in the value itself, a longer one behind the
  // pointer.
  const udbyte *p = v->len <= DOP_STR_INLINE ? v->inl : v->data;
  const string &s = (*g_contents)[string(reinterpret_cast<const char *>(p), v->len)];
  udint4 n = s.size() < want ? (udint4)s.size() : want;
  std::memcpy(buf, s.data(), n);
  *got = n;
  return 0;
}

// Reads on from where the caller stopped, so the word and the state of the line must already be
// taken from the stream. The family name, not the column, decides how the bytes become a cell.
void fill_row(FoldCol &c, const string &fam, udint4 r, std::istringstream &row,
              std::map<string, string> &contents) {
  string hex;
  row >> hex;
  string b = unhex(hex);
  if (fam == "str") {
    // These defaults stand when the line ends after the hex field. The second number is inverted
    // for set_str: 0 in the file passes true.
    udint4 t = 0;
    int data = 1;
    row >> t >> data;
    c.set_str(r, b, t, data == 0);
  } else if (fam == "lob") {
    string head = "L" + std::to_string(r);
    contents[head] = b;
    c.set_str(r, head);
  } else if (fam == "dec") {
    xdec x{};
    x.len = (udbyte)b.size();
    std::memcpy(x.value, b.data(), b.size());
    c.set(r, x);
  } else if (fam == "rowid") {
    kxrd k{};
    // Needs 14 bytes, laid out as 2, 4 and 8 at offsets 0, 2 and 6. Copying field by field keeps
    // any padding inside kxrd out of the file format.
    std::memcpy(&k.epno, b.data(), 2);
    std::memcpy(&k.hpno, b.data() + 2, 4);
    std::memcpy(&k.row, b.data() + 6, 8);
    c.set(r, k);
  } else {
    c.set_raw(r, b);
  }
}

// The first word of a record picks the branch. "makeup" and "batch" records then read their
// follow-up lines themselves, so a wrong count in a head line shifts every record after it.
TEST(BopVectors2, SecondModel) {
  std::ifstream in(string(ZQL_SOURCE_DIR) + "/tests/bop/fold_vectors2.txt");
  ASSERT_TRUE(in.good());
  testsupport::TestHost host;
  host.hook((dta_hook_slot)BFD_HOOK_LOB_OPEN, open_lob);
  host.hook((dta_hook_slot)BFD_HOOK_BLOB_READ, read_lob);
  host.hook((dta_hook_slot)BFD_HOOK_CLOB_READ, read_lob);
  std::map<string, string> contents;
  // The read hooks are plain functions and reach this local map through the global, which
  // therefore has to be set before the first LOB batch runs.
  g_contents = &contents;
  string line, word;
  int batches = 0, makeups = 0, picks = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream head(line);
    head >> word;
    if (word == "makeup") {
      udint4 k, n;
      head >> k >> n;
      std::vector<udint4> out(n), want(n);
      // The spare element gives each row storage to point at even when k = 0.
      std::vector<std::vector<udint4>> rows(n, std::vector<udint4>(k + 1));
      std::vector<udint4 *> folds(n);
      for (udint4 i = 0; i < n; i++) {
        std::getline(in, line);
        std::istringstream mk(line);
        // A line holds the starting value, k folds and the expected result. out is both input and
        // output of the call below.
        mk >> word >> out[i];
        for (udint4 j = 0; j < k; j++) mk >> rows[i][j];
        mk >> want[i];
        folds[i] = rows[i].data();
      }
      bfd_makeup_folds(folds.data(), (udint2)k, out.data(), n);
      EXPECT_EQ(out, want) << "makeup k=" << k;
      makeups++;
      continue;
    }
    if (word == "pick") {
      udint4 code, len, coll, cs, fnv, blank, compat, dmode;
      head >> code >> len >> coll >> cs >> fnv >> blank >> compat >> dmode;
      // All five settings are written for each pick, so none carries over from an earlier one.
      // They must be in place before the selectors run.
      global_dta_var.str_case_sensitive = (sdint4)cs;
      global_dta_var.use_new_hash = (udbyte)fnv;
      global_dta_var.blank_pad_mode = (sdint4)blank;
      global_dta_var.compatible_mode = (sdint4)compat;
      global_dta_var.double_mode = (sdint4)dmode;
      ntype t{};
      t.type = (udint2)code;
      t.len = (udint2)len;
      // The order here must match the order of the four names on the line; "-" there expects a
      // null pointer.
      const bfd_fold_fun got[] = {bfd_get_fold_fun(nullptr, (udint2)code, coll),
                                  bfd_get_fold_fun_with_len(nullptr, &t, coll),
                                  bfd_get_fold_fun2(nullptr, (udint2)code, coll),
                                  bfd_get_fold_fun3(nullptr, (udint2)code, coll)};
      for (int i = 0; i < 4; i++) {
        string name;
        head >> name;
        EXPECT_EQ(got[i], name == "-" ? nullptr : kFolds.at(name))
            << "selector " << i << " of: " << line;
      }
      picks++;
      continue;
    }
    ASSERT_EQ(word, "batch");
    string fold, fam;
    udint4 ann, cdm, rows;
    head >> fold >> fam >> ann >> cdm >> rows;
    ASSERT_TRUE(kFolds.count(fold)) << fold;
    ASSERT_TRUE(kFamilies.count(fam)) << fam;
    FoldCol c(kFamilies.at(fam), rows);
    // Heads such as "L0" recur in each batch, so old contents would otherwise remain reachable
    // under them.
    contents.clear();
    for (udint4 r = 0; r < rows; r++) {
      std::getline(in, line);
      std::istringstream row(line);
      int state;
      row >> word >> state;
      fill_row(c, fam, r, row, contents);
      if (state != 1) c.state(r, (udbyte)state);
    }
    c.all_not_null(ann != 0);
    std::getline(in, line);
    std::istringstream sel(line);
    sel >> word;
    std::vector<udint2> rs;
    string v;
    // Tells an empty selector from none: a line with just its word means no selector, "-" means
    // one with no rows, and "0 3" selects two rows.
    bool has_sel = false;
    while (sel >> v) {
      if (v == "-") continue;
      has_sel = true;
      rs.push_back((udint2)std::stoul(v));
    }
    std::getline(in, line);
    std::istringstream out(line);
    sdint4 want_rc;
    out >> word >> want_rc;
    std::vector<udint4> want;
    udint8 h;
    while (out >> h) want.push_back((udint4)h);
    // Counted from the expected values, so the padding entry added to rs below is not taken for a
    // selected row.
    udint4 n = (udint4)want.size();
    if (has_sel) {
      rs.push_back(0);  // keeps the pointer valid for an empty selector
      c.select(rs);
    }
    host.ini.set(INI_CAST_DIGIT_MODE, cdm);
    // Starts at 1 so that a run which leaves it unwritten fails where 0 is expected.
    sdint4 rc = 1;
    EXPECT_EQ(c.run(kFolds.at(fold), host.env(), &rc, n), want)
        << fold << " " << fam << " batch " << batches << " ann " << ann << " cdm " << cdm;
    EXPECT_EQ(rc, want_rc) << fold << " batch " << batches;
    batches++;
  }
  g_contents = nullptr;
  // The floors catch a truncated vectors file, which would otherwise pass with few or no
  // comparisons.
  EXPECT_GT(batches, 400);
  EXPECT_GT(makeups, 5);
  EXPECT_GT(picks, 400);
}

}  // namespace
