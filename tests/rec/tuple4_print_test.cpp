// Tuple printing and the unload line: field texts, escapes and lengths,
// in-row LOB data in the side buffer, the line's capacity, and reading an
// image for the unload tool.
#include "rec/tuple4_print.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "dta/dta_hook.h"
#include "op/nstr.h"
#include "rec/nrec_write.h"
#include "tests/support/hex.h"
#include "tests/support/nrec_locator.h"
#include "tests/support/test_host.h"

namespace {

using testsupport::TestHost;
using testsupport::TestMem;

// A description of the given column types with a host's fixed offsets
// (running widths up to the first variable-width column).
struct Desc {
  explicit Desc(std::vector<udint2> codes) {
    flds.resize(codes.size());
    udint4 off = 0;
    bool var = false;
    for (size_t i = 0; i < codes.size(); i++) {
      rec_fld_desc &f = flds[i];
      f.type.type = codes[i];
      f.type.len = (codes[i] <= 2 || codes[i] == 18) ? 8000 : 0;
      f.rec_pos = static_cast<udint2>(i);
      f.dflt_len = NREC_NO_DEFAULT;
      pos.push_back(static_cast<udint2>(i));
      const sdint4 w = nrec_fixed_width(&f.type);
      if (var || w < 0) {
        f.fixed_off = NREC_NO_FIXED_OFF;
        var = true;
      } else {
        f.fixed_off = static_cast<udint2>(off);
        off += static_cast<udint4>(w);
      }
    }
    d.n_flds = d.n_main_flds = static_cast<udint2>(codes.size());
    d.flds = flds.data();
    d.pos_to_fld = pos.data();
  }
  rec_desc d{};
  std::vector<rec_fld_desc> flds;
  std::vector<udint2> pos;
};

// What the LOB slots were asked; slot 16 answers the head's in-row data.
struct LobLog {
  int opens = 0, reads = 0;
  sdint4 read_rc = 0;
};
LobLog g_lob;
void *lob_open(void *, void *, const void *head, void *, sdint4 *err) {
  g_lob.opens++;
  *err = 0;
  return const_cast<void *>(head);
}
sdint4 lob_read(void *, const dop_str *v, udbyte *buf, udint4 len, udint8 off, udint4 want,
                udint4 *got, void *) {
  g_lob.reads++;
  if (g_lob.read_rc < 0) return g_lob.read_rc;
  const udbyte *h = v->len <= DOP_STR_INLINE ? v->inl : v->data;
  const udint4 n = kx_le_get_u32(h + 9);
  *got = n < want ? n : want;
  std::memcpy(buf, h + 13, *got);
  return 0;
}

class TuplePrint : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_env_err_stk_create(host.env());
    host.hook(DTA_HOOK_LOB_DUMP_PREPARE, lob_open);
    host.hook(DTA_HOOK_LOB_DUMP_FILL, lob_read);
    g_lob = {};
  }
  void TearDown() override {
    for (auto &[tp, d] : made) tuple4_free(env(), mem, tp, d);
    EXPECT_EQ(mem.n_live(), 0u);
    rt_env_err_stk_free(host.env());
  }
  rt_env *env() { return host.env(); }
  // Descriptions live as long as the fixture, so TearDown frees the tuples.
  Desc &desc(std::vector<udint2> codes) {
    descs.push_back(std::make_unique<Desc>(std::move(codes)));
    return *descs.back();
  }
  tuple4 *tuple(const Desc &d) {
    tuple4 *tp = tuple4_space_create(env(), mem, &d.d);
    EXPECT_NE(tp, nullptr);
    made.emplace_back(tp, &d.d);
    return tp;
  }
  void set_int(tuple4 *tp, udint2 i, sdint4 v) {
    tp->flds[i]->i.state = DOP_STATE_VALUE;
    tp->flds[i]->i.v = v;
  }
  void set_big(tuple4 *tp, udint2 i, sdint8 v) {
    tp->flds[i]->i8.state = DOP_STATE_VALUE;
    tp->flds[i]->i8.v = v;
  }
  void set_str(tuple4 *tp, udint2 i, const std::string &s) {
    ASSERT_EQ(
        nstr_assign_const_ex(env(), mem, &tp->flds[i]->s, static_cast<udint4>(s.size()), s.data()),
        0);
  }
  void set_bin(tuple4 *tp, udint2 i, const std::string &s) {
    ASSERT_EQ(binary_assign_const_ex(env(), mem, &tp->flds[i]->s, static_cast<udint4>(s.size()),
                                     s.data()),
              0);
  }
  // An in-row LOB head (kind 1) of the data, or a kind-2 head.
  void set_lob(tuple4 *tp, udint2 i, udbyte kind, const std::string &data) {
    std::string h(13, '\0');
    h[0] = static_cast<char>(kind);
    const udint4 n = static_cast<udint4>(data.size());
    std::memcpy(&h[9], &n, 4);
    if (kind != 1) h.resize(47, '\x11');
    set_bin(tp, i, h + data);
  }
  // The line (without its zero byte) or the code.
  struct Got {
    sdint4 rc;
    std::string line;
    udint4 len;
  };
  Got unload(const tuple4 *tp, const Desc &d, udint4 cap = 4096) {
    std::vector<char> buf(cap + 1, '#');
    udint4 len = cap;
    const sdint4 rc = tuple4_print_kxdul_file(env(), mem, tp, &d.d, buf.data(), &len, "lobs.dat",
                                              lob_buf, &lob_len, &lob_off);
    EXPECT_EQ(buf[cap], '#') << "wrote past the capacity";
    return {rc, std::string(buf.data(), rc == 0 ? len : std::strlen(buf.data())), len};
  }

  TestHost host;
  TestMem mem;
  std::vector<std::unique_ptr<Desc>> descs;
  std::vector<std::pair<tuple4 *, const rec_desc *>> made;
  udbyte lob_buf[256]{};
  udint4 lob_len = 0;
  sdint8 lob_off = 1000;
};

// The line's fields: texts, NULL, no trace of a BOOLEAN, the final line feed.
TEST_F(TuplePrint, UnloadLineFields) {
  Desc &d = desc({NTYPE_INT, NTYPE_VARCHAR, NTYPE_BIGINT});
  tuple4 *tp = tuple(d);
  set_int(tp, 0, 5);
  set_big(tp, 2, 7);
  Got g = unload(tp, d);
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.line, "5|null|7\n");
  EXPECT_EQ(g.len, 9u);

  Desc &b = desc({NTYPE_INT, NTYPE_BOOLEAN, NTYPE_INT, NTYPE_DOUBLE});
  tuple4 *tb = tuple(b);
  set_int(tb, 0, 1);
  tb->flds[1]->i.state = DOP_STATE_VALUE;
  set_int(tb, 2, -2);
  tb->flds[3]->d.state = DOP_STATE_VALUE;
  tb->flds[3]->d.v = 2.5;
  EXPECT_EQ(unload(tb, b).line, "1|-2|2.500000\n");
}

// Separators, line breaks and backslashes in values are escaped, a zero
// byte is written, trailing blanks are kept: rows of the committed
// vectors, whose lines Python's csv reader reads back to the rows.
struct UnloadVector {
  const char *cols, *line_hex;
};
const UnloadVector kUnload[] = {
#include "unload_vectors.inc"
};

TEST_F(TuplePrint, UnloadLineEscapesAgreeWithCsvReader) {
  Desc &d = desc({NTYPE_INT, NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_VARBINARY, NTYPE_INT});
  for (const UnloadVector &v : kUnload) {
    SCOPED_TRACE(v.cols);
    tuple4 *tp = tuple(d);
    std::istringstream in(v.cols);
    std::string t;
    for (udint2 c = 0; in >> t; c++) {
      const std::string rest = t.substr(1);
      if (t[0] == 'i') set_int(tp, c, std::stoi(rest));
      if (t[0] == 'I') set_big(tp, c, std::stoll(rest));
      if (t[0] == 's') set_str(tp, c, testsupport::unhex(rest));
      if (t[0] == 'v') set_bin(tp, c, testsupport::unhex(rest));
    }
    const Got g = unload(tp, d);
    ASSERT_EQ(g.rc, 0);
    EXPECT_EQ(testsupport::hex(g.line.data(), g.line.size()), v.line_hex);
  }
}

// DEC goes through its decimal text: every digit of a value a double
// cannot hold comes back.
TEST_F(TuplePrint, UnloadDecimalKeepsDigits) {
  Desc &d = desc({NTYPE_DEC});
  d.flds[0].type.len = 38;
  tuple4 *tp = tuple(d);
  const char *text = "12345678901234567890.123456789";
  tp->flds[0]->dec.state = DOP_STATE_VALUE;
  ASSERT_EQ(xdec_from_char(&tp->flds[0]->dec.v, text, static_cast<sdint4>(std::strlen(text))), 0);
  const Got g = unload(tp, d);
  ASSERT_EQ(g.rc, 0);
  ASSERT_EQ(g.line.back(), '\n');
  const std::string field = g.line.substr(0, g.line.size() - 1);
  xdec back{};
  ASSERT_EQ(xdec_from_char(&back, field.data(), static_cast<sdint4>(field.size())), 0) << field;
  char a[XDEC_TO_CHAR_MAX], b[XDEC_TO_CHAR_MAX];
  sdint4 n = 0;
  xdec_to_char(&tp->flds[0]->dec.v, a, sizeof a, &n);
  xdec_to_char(&back, b, sizeof b, &n);
  EXPECT_STREQ(a, b) << field;
}

// In-row LOB data goes to the side buffer and the line names it; other
// heads leave "OUT_BLOB", an empty in-row one "null".
TEST_F(TuplePrint, UnloadLobs) {
  Desc &d = desc({NTYPE_BLOB, NTYPE_TEXT, NTYPE_BLOB, NTYPE_BLOB});
  tuple4 *tp = tuple(d);
  set_lob(tp, 0, 1, "0123456789");
  set_lob(tp, 1, 1, "abc");
  set_lob(tp, 2, 2, "");
  set_lob(tp, 3, 1, "");
  const Got g = unload(tp, d);
  ASSERT_EQ(g.rc, 0);
  EXPECT_EQ(g.line, "lobs.dat:1000:10|lobs.dat:1010:3|OUT_BLOB|null\n");
  EXPECT_EQ(lob_len, 13u);
  EXPECT_EQ(lob_off, 1013);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(lob_buf), 13), "0123456789abc");
  EXPECT_EQ(g_lob.reads, 2);
}

// Failures leave an empty line and the LOB buffer, its length and offset
// as they were: a day-to-second interval of a year-month qualifier, a
// line that does not fit (however short the miss), a failed fetch.
TEST_F(TuplePrint, UnloadFailuresLeaveNothing) {
  Desc &d = desc({NTYPE_BLOB, NTYPE_INT, NTYPE_INTERVAL_DT});
  tuple4 *tp = tuple(d);
  set_lob(tp, 0, 1, "0123456789");
  set_int(tp, 1, 123);
  tp->flds[2]->ds.state = DOP_STATE_VALUE;
  tp->flds[2]->ds.v = {1, 2, 3, 4, 0, IV_WORD(1, 2, 0)};
  Got g = unload(tp, d);
  EXPECT_EQ(g.rc, -1);
  EXPECT_EQ(g.len, 0u);
  EXPECT_EQ(g.line, "");
  EXPECT_EQ(lob_len, 0u);
  EXPECT_EQ(lob_off, 1000);

  tp->flds[2]->ds.state = DOP_STATE_NULL;
  const std::string whole = "lobs.dat:1000:10|123|null\n";
  g = unload(tp, d, static_cast<udint4>(whole.size()));  // no room for the zero byte
  EXPECT_EQ(g.rc, TUPLE4_EC_LINE_FULL);
  EXPECT_EQ(g.line, "");
  EXPECT_EQ(lob_len, 0u);
  EXPECT_EQ(lob_off, 1000);
  g = unload(tp, d, 3);
  EXPECT_EQ(g.rc, TUPLE4_EC_LINE_FULL);
  g = unload(tp, d, static_cast<udint4>(whole.size() + 1));
  EXPECT_EQ(g.rc, 0);
  EXPECT_EQ(g.line, whole);

  lob_len = 0;
  lob_off = 1000;
  g_lob.read_rc = -7001;
  g = unload(tp, d);
  EXPECT_EQ(g.rc, -7001);
  EXPECT_EQ(g.line, "");
  EXPECT_EQ(lob_len, 0u);
}

// Reading an image for the unload tool: values, the bytes its columns take,
// the length limit.
TEST_F(TuplePrint, FromImageForUnload) {
  testsupport::nrec_locator_install(host);
  Desc &d = desc({NTYPE_INT, NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_INT, NTYPE_VARCHAR});
  tuple4 *tp = tuple(d);
  set_int(tp, 0, 5);
  set_str(tp, 2, std::string(200, 'x'));
  set_int(tp, 3, 9);
  sdint4 code = 0;
  std::vector<udbyte> img(tuple4_get_size_for_nrec(tp, &d.d, &code) + 64);
  ASSERT_NE(tuple4_convert_to_nrec(env(), mem, tp, &d.d, img.data(), &code), nullptr) << code;
  const udint2 len = nrec_get_len(img.data());

  struct Case {
    udint2 limit;
    sdint4 code;
  } cases[] = {{0, -6105}, {static_cast<udint2>(len - 1), -6105}, {len, 0}, {32767, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.limit);
    d.d.max_rec_len = c.limit;
    udint4 used = 0;
    code = 1;
    tuple4 *back = tuple4_from_nrec_for_kxdul(env(), mem, img.data(), &d.d, &used, &code);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(host.depth(), 0);
    if (c.code) {
      EXPECT_EQ(back, nullptr);
      continue;
    }
    ASSERT_NE(back, nullptr);
    made.emplace_back(back, &d.d);
    // INT 4, NULL BIGINT 8 (fixed), 200 bytes with a 2-byte prefix, INT 4,
    // NULL VARCHAR nothing.
    EXPECT_EQ(used, 4u + 8u + 202u + 4u);
    EXPECT_EQ(back->flds[0]->i.v, 5);
    EXPECT_TRUE(DOP_IS_NULL(back->flds[1]->state));
    EXPECT_EQ(back->flds[2]->s.len, 200u);
    EXPECT_EQ(back->flds[3]->i.v, 9);
    const Got g = unload(back, d, 512);
    EXPECT_EQ(g.line, "5|null|" + std::string(200, 'x') + "|9|null\n");
  }

  d.d.max_rec_len = 0xFFFF;
  mem.fail_nth(1);
  udint4 used = 0;
  EXPECT_EQ(tuple4_from_nrec_for_kxdul(env(), mem, img.data(), &d.d, &used, &code), nullptr);
  EXPECT_EQ(code, -503);
}

// The framed listing: the column slots only (no row version or rowid), in
// a file opened owner-only that is appended to, never through a link.
TEST_F(TuplePrint, PrintToFile) {
  Desc &d = desc({NTYPE_INT, NTYPE_VARCHAR, NTYPE_BIGINT});
  tuple4 *tp = tuple(d);
  set_int(tp, 0, 5);
  set_str(tp, 1, "abc");
  set_big(tp, 2, 1ll << 40);
  char dir[] = "/tmp/tuple4_print_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/t.txt";
  ASSERT_EQ(tuple4_print(env(), tp, &d.d, 1, path.c_str()), 0);
  ASSERT_EQ(tuple4_print(env(), tp, &d.d, 1, path.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream f(path);
  std::stringstream all;
  all << f.rdbuf();
  const std::string text = all.str();
  const std::string one =
      "=============================\n"
      "----tuple has 5 fields-----\n"
      "-----tuple 0 field type is  INTEGER, value:  5-------\n"
      "-----tuple 1 field type is  VARCHAR, value:  abc-------\n"
      "-----tuple 2 field type is   BIGINT, value:  1099511627776-------\n"
      "=============================\n";
  EXPECT_EQ(text, one + one);

  const std::string link = std::string(dir) + "/l.txt";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(tuple4_print(env(), tp, &d.d, 1, link.c_str()), 0);
  std::ifstream f2(path);
  std::stringstream again;
  again << f2.rdbuf();
  EXPECT_EQ(again.str(), one + one) << "written through a link";
  unlink(link.c_str());
  unlink(path.c_str());
  rmdir(dir);
}

// Console values: marks by state, then by type.
TEST_F(TuplePrint, ConsoleValues) {
  aq_print_set_console(1);
  Desc &d = desc({NTYPE_INT, NTYPE_VARCHAR, NTYPE_VARCHAR, NTYPE_BIGINT, NTYPE_BOOLEAN});
  tuple4 *tp = tuple(d);
  set_int(tp, 0, 5);
  tp->flds[1]->s.state = DOP_STATE_VALUE;
  tp->flds[1]->s.len = 0;
  tp->flds[2]->s.state = DOP_STATE_KEY_MAX;
  set_big(tp, 3, 7);
  tp->flds[4]->i.state = DOP_STATE_VALUE;
  testing::internal::CaptureStdout();
  tuple4_print_simple(tp, &d.d);
  tp->flds[0]->i.state = DOP_STATE_LOW_MARK;
  tuple4_dop_data_print(tp->flds[0], NTYPE_INT);
  tp->flds[0]->i.state = DOP_STATE_NULL2;
  tuple4_dop_data_print(tp->flds[0], NTYPE_INT);
  const std::string out = testing::internal::GetCapturedStdout();
  aq_print_set_console(0);
  EXPECT_EQ(out, "5  - SQL_MAX 7  --  NULL2 NULL ");
}

}  // namespace
