// kxdcr_cfg.ini: reading groups and endpoints through the generic reader,
// the refusals of every key, endpoint lists, the validation of the three
// group types, copying and the segment test of VIPs.
#include "dcr_dll/dcr_cfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "dcr_dll/dcr3_path.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "support/temp.h"

namespace {

// Three groups of two endpoints that pass every check.
const char *const k_valid =
    "DCR_N_GRP = 3\n"
    "DCR_VTD_PATH = /dev/vtd_disk\n"
    "DCR_OGUID = 63635\n"
    "[GRP]\n"
    "DCR_GRP_TYPE = CSS\n"
    "DCR_GRP_NAME = GRP_CSS\n"
    "DCR_GRP_N_EP = 2\n"
    "DCR_GRP_DSKCHK_CNT = 5\n"
    "[GRP]\n"
    "DCR_GRP_TYPE = asm\n"
    "DCR_GRP_NAME = GRP_ASM\n"
    "DCR_GRP_N_EP = 2\n"
    "[grp]\n"
    "DCR_GRP_TYPE = DB\n"
    "DCR_GRP_NAME = GRP_DB\n"
    "DCR_GRP_N_EP = 2\n"
    "[GRP_CSS]\n"
    "DCR_EP_NAME = CSS0\n"
    "DCR_EP_HOST = 10.0.0.1\n"
    "DCR_EP_PORT = 9341\n"
    "[grp_css]\n"
    "DCR_EP_NAME = CSS1\n"
    "DCR_EP_HOST = 10.0.0.2\n"
    "DCR_EP_PORT = 9343\n"
    "[GRP_ASM]\n"
    "DCR_EP_NAME = ASM0\n"
    "DCR_EP_SHM_KEY = 93360\n"
    "DCR_EP_SHM_SIZE = 20\n"
    "DCR_EP_HOST = 10.0.0.1\n"
    "DCR_EP_PORT = 9349\n"
    "DCR_EP_ASM_LOAD_PATH = /dev/raw_asm\n"
    "[GRP_ASM]\n"
    "DCR_EP_NAME = ASM1\n"
    "DCR_EP_SHM_KEY = 93361\n"
    "DCR_EP_SHM_SIZE = 20\n"
    "DCR_EP_HOST = 10.0.0.2\n"
    "DCR_EP_PORT = 9351\n"
    "DCR_EP_ASM_LOAD_PATH = /dev/raw_asm\n"
    "[GRP_DB]\n"
    "DCR_EP_NAME = DB0\n"
    "DCR_EP_SEQNO = 0\n"
    "DCR_EP_HOST = 10.0.0.1\n"
    "DCR_EP_PORT = 5236\n"
    "DCR_CHECK_PORT = 9741\n"
    "DCR_VIP = 10.0.0.11\n"
    "[GRP_DB]\n"
    "DCR_EP_NAME = DB1\n"
    "DCR_EP_SEQNO = 1\n"
    "DCR_EP_HOST = 10.0.0.2\n"
    "DCR_EP_PORT = 5236\n"
    "DCR_CHECK_PORT = 9742\n"
    "DCR_VIP = 10.0.0.12\n";

// text with every occurrence of from replaced by to.
std::string subst_all(std::string text, const std::string &from, const std::string &to) {
  // The search resumes after the inserted text, so a replacement that itself contains the pattern
  // is not replaced again. The pattern must not be empty: with a non-empty replacement it would
  // match at each new position and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// text with the first occurrence of from replaced by to.
std::string subst(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  // A pattern that no longer occurs in the text is reported here, so a case cannot run with its
  // fault never planted. The check is non-fatal because the fatal form needs a function returning
  // void; the text then comes back unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The tests share one process-wide configuration record, reached through dcr_cfg_sys_get(), and a
// private temporary directory for the file it is read from. Expectations on messages look at err_
// and out_, which hold the output of the latest read() or valid() only.
class DcrCfg : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    rt_env_init(&env);
    ASSERT_EQ(rt_env_err_stk_create(&env), 0);
    ASSERT_TRUE(dir.ok());
  }
  void TearDown() override {
    // The global record outlives a test body, so it is dropped here to keep its groups out of the
    // next test.
    dcr_cfg_sys_destroy();
    rt_env_err_stk_free(&env);
  }
  std::string path() const { return dir / "kxdcr_cfg.ini"; }
  // Reads text without validating it; err_ holds the error console.
  sdint4 read(const std::string &text) {
    // The same file is overwritten on each call, so the latest text is the whole configuration.
    EXPECT_TRUE(testsupport::write_file(path(), text));
    testing::internal::CaptureStderr();
    // The null last argument sends the result to the global record. A caller that wants its own
    // record passes its address instead, as the copy test does with kept.
    sdint4 rc = dcr_cfg_init_from_ctl(&env, path().c_str(), nullptr);
    err_ = testing::internal::GetCapturedStderr();
    return rc;
  }
  // Reads text and validates it; out_ and err_ hold the two consoles.
  sdint4 valid(const std::string &text, udint4 ver = 0x3000, sdint4 *too_many = nullptr) {
    // Validation is only meaningful on a record that was read completely. read() also closes its
    // capture of stderr before the one below opens, since the framework allows one capture per
    // stream at a time.
    EXPECT_EQ(read(text), 0) << err_;
    // Neither 0 nor 1, so a caller can tell a flag the validator never wrote from one it set.
    sdint4 t = -7;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The null record stands for the global one just filled by read(). The result is 1 for a valid
    // configuration and 0 for a refused one, the reverse of the reader's convention of 0 for
    // success.
    sdint4 ok = dcr_cfg_sys_validate(nullptr, ver, &t);
    err_ = testing::internal::GetCapturedStderr();
    out_ = testing::internal::GetCapturedStdout();
    if (too_many != nullptr) *too_many = t;
    return ok;
  }
  rt_env env;
  testsupport::TempDir dir;
  std::string err_, out_;
};

TEST_F(DcrCfg, ReadsGroupsAndEndpointsInFileOrder) {
  ASSERT_EQ(read(k_valid), 0) << err_;
  dcr_cfg_sys_t *s = dcr_cfg_sys_get();
  EXPECT_EQ(s->n_grp, 3);
  EXPECT_STREQ(s->path, "/dev/vtd_disk");
  EXPECT_EQ(s->oguid, 63635u);
  ASSERT_EQ(s->grp_lst.count, 3u);
  // The three lookups go by type, by name and by sequence number. Groups are numbered from 1 in
  // file order, so number 3 is the DB group.
  const dcr_cfg_grp *css = dcr_grp_find_by_type(DCR_CFG_GRP_CSS);
  // Names match without regard to case: the file says GRP_ASM here, and its [grp_css] section
  // likewise belongs to GRP_CSS.
  const dcr_cfg_grp *asmg = dcr_grp_find_by_name("grp_asm");
  const dcr_cfg_grp *db = dcr_grp_find_by_seqno(3);
  ASSERT_TRUE(css && asmg && db);
  EXPECT_EQ(s->grp_lst.first, css);
  EXPECT_EQ(css->seqno, 1);
  EXPECT_EQ(asmg->type, DCR_CFG_GRP_ASM);
  EXPECT_EQ(css->dskchk_cnt, 5);
  // The ASM group sets no DCR_GRP_DSKCHK_CNT, so it keeps the default, while the CSS group above
  // shows the value 5 from the file.
  EXPECT_EQ(asmg->dskchk_cnt, DCR_CFG_DSKCHK_DEFAULT);
  EXPECT_EQ(db->type, DCR_CFG_GRP_DB);
  const dcr_cfg_ep *db1 = dcr_cfg_find_by_inst_name(db, "db1");
  ASSERT_NE(db1, nullptr);
  EXPECT_EQ(db1->kind, DCR_CFG_EP_KIND);
  // Slots count from 0 within the group, in the order of its sections, so the second [GRP_DB]
  // section gets slot 1. The seqno checked next comes from DCR_EP_SEQNO and merely happens to be
  // equal.
  EXPECT_EQ(db1->slot, 1);
  EXPECT_EQ(db1->seqno, 1);
  EXPECT_EQ(db1->port, 5236);
  EXPECT_EQ(db1->check_port, 9742);
  EXPECT_EQ(db1->grp, db);
  EXPECT_EQ(dcr_cfg_find_by_dcr_seqno(asmg, 0)->shm_key, 93360);
  EXPECT_STREQ(dcr_cfg_find_by_dcr_seqno(asmg, 1)->asm_load_path, "/dev/raw_asm");
  // Endpoint numbers start at 0, unlike group numbers, so 2 is already past the end of a group of
  // two and yields null.
  EXPECT_EQ(dcr_cfg_find_by_dcr_seqno(asmg, 2), nullptr);
  EXPECT_EQ(dcr_cfg_get_n_ep(DCR_CFG_GRP_DB), 2u);
  EXPECT_EQ(dcr_grp_find_by_name("nope"), nullptr);
}

// DCR_VTD_PATH and DCR_DISK_LOAD_PATH store into the same field, so the last one in the file wins.
// A comma-separated value is kept whole at this stage.
TEST_F(DcrCfg, LaterPathKeyReplacesTheEarlier) {
  ASSERT_EQ(read("DCR_VTD_PATH = /a/one\nDCR_DISK_LOAD_PATH = /b,/c\n"), 0);
  EXPECT_STREQ(dcr_cfg_sys_get()->path, "/b,/c");
}

// Every refusal of a key line, in the file or stored directly.
TEST_F(DcrCfg, KeyRefusals) {
  // The two prefixes open a complete group with room for two endpoints. Cases append a section or
  // a key to them, so the code returned belongs to the appended lines.
  const std::string grp = "[GRP]\nDCR_GRP_TYPE = DB\nDCR_GRP_NAME = G1\nDCR_GRP_N_EP = 2\n";
  const std::string css = "[GRP]\nDCR_GRP_TYPE = CSS\nDCR_GRP_NAME = C1\nDCR_GRP_N_EP = 2\n";
  // The accepted rows mark the limits. A path of 256 characters, the slash included, is stored and
  // one of 257 is refused; ports run from 1024 to 65534. 4294967297 is 2^32 + 1, so its low 32
  // bits give a count of 1. Where a key stands matters too: group keys outside a [GRP] section
  // give -13215 and endpoint keys outside an endpoint section give -13214. DCR_EP_SEQNO = 1 is
  // refused in a CSS group, although a DB group takes values up to 15.
  struct Case {
    std::string text;
    sdint4 rc;
  } cases[] = {
      {"DCR_NOT_A_KEY = 1\n", -802},
      {"KXDCR_SEQNO = 1\n", -802},  // a key of another file
      {"DCR_N_GRP = 1a\n", -803},
      {"DCR_N_GRP = -1\n", -803},
      {"DCR_VTD_PATH = /" + std::string(256, 'p') + "\n", -4552},
      {"DCR_VTD_PATH = /" + std::string(255, 'p') + "\n", 0},
      {grp + "DCR_GRP_NAME = " + std::string(129, 'n') + "\n", -803},
      {grp + "DCR_GRP_TYPE = SQL\n", -13213},
      {"DCR_GRP_TYPE = CSS\n", -13215},
      {grp + "[G1]\nDCR_GRP_N_EP = 2\n", -13215},
      {grp + "DCR_EP_NAME = E\n", -13214},
      {"DCR_EP_HOST = h\n", -13214},
      {grp + "[GRP]\nDCR_GRP_NAME = g1\n", -2176},
      {grp + "[GRP]\nDCR_GRP_NAME = grp\n", -2174},
      {grp + "[G1]\nDCR_EP_NAME = A\n[G1]\nDCR_EP_NAME = a\n", -904},
      {grp + "[G1]\nDCR_EP_PORT = 1023\n", -2129},
      {grp + "[G1]\nDCR_CHECK_PORT = 65535\n", -2129},
      {grp + "[G1]\nDCR_EP_PORT = 65534\nDCR_CHECK_PORT = 1024\n", 0},
      {css + "[C1]\nDCR_EP_SEQNO = 1\n", -902},
      {grp + "[G1]\nDCR_EP_SEQNO = 15\n", 0},
      {grp + "[G1]\nDCR_EP_ASM_LOAD_PATH = /" + std::string(256, 'p') + "\n", -4552},
      {"[CSS_GRP]\n", -1},               // no group of that name yet
      {grp + "[G1]\n[G1]\n[G1]\n", -1},  // beyond DCR_GRP_N_EP
      // The arrays hold 16 entries: larger counts and slots are refused.
      {grp + "DCR_GRP_N_EP = 16\n", 0},
      {grp + "DCR_GRP_N_EP = 17\n", -803},
      {grp + "DCR_GRP_N_ERR_EP = 17\n", -803},
      {grp + "DCR_GRP_N_EP = 4294967297\n", 0},  // its low 32 bits: 1
      {grp + "[G1]\nDCR_EP_SEQNO = 16\n", -803},
  };
  // Most cases define G1 again. That they do not fail with the duplicate-name code -2176 shows
  // that a read starts from an empty record.
  for (const Case &c : cases) EXPECT_EQ(read(c.text), c.rc) << c.text << err_;
  // err_ was overwritten by each case of the loop, so three refusals are repeated to look at their
  // messages.
  EXPECT_EQ(read("DCR_NOT_A_KEY = 1\n"), -802);
  EXPECT_NE(err_.find("Invalid para:[DCR_NOT_A_KEY]\n"), std::string::npos) << err_;
  EXPECT_EQ(read("[CSS_GRP]\n"), -1);
  EXPECT_NE(err_.find("Invalid grp label:[CSS_GRP] or grp:[CSS_GRP] is not existed\n"),
            std::string::npos);
  EXPECT_EQ(read(grp + "DCR_GRP_TYPE = SQL\n"), -13213);
  EXPECT_NE(err_.find("[GRP] assigned group type SQL invalid.\n"), std::string::npos);
  // A failed read leaves nothing behind.
  EXPECT_EQ(dcr_cfg_sys_get()->grp_lst.count, 0u);

  // Empty values and section names never reach the stores from the file.
  EXPECT_EQ(dcr_cfg_add_value(nullptr, "DCR_N_GRP", ""), -803);
  // The pointer starts out non-null, pointing at itself, so the null found after the refused call
  // must have been stored by that call.
  void *obj = &obj;
  EXPECT_EQ(dcr_obj_create("", &obj), -840);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(dcr_obj_create(std::string(129, 's').c_str(), &obj), -840);
  EXPECT_EQ(dcr_obj_create(nullptr, &obj), -840);
}

TEST_F(DcrCfg, FortyNinthGroupIsRefused) {
  std::string text;
  // The names have to differ, because a repeated group name would be refused before the limit on
  // the number of groups is reached.
  for (int i = 0; i < 48; i++) text += "[GRP]\nDCR_GRP_NAME = G" + std::to_string(i) + "\n";
  EXPECT_EQ(read(text), 0) << err_;
  EXPECT_EQ(dcr_cfg_sys_get()->grp_lst.count, 48u);
  // The bare section line is enough for the refusal: no key of the forty-ninth group has been read
  // yet.
  EXPECT_EQ(read(text + "[GRP]\n"), -1);
}

// A FIFO, a directory and a missing file all give -140. The FIFO is the delicate one: it has no
// writer, so a plain blocking open for reading would hang the test instead of failing it.
TEST_F(DcrCfg, FileThatIsNotRegularIsRefused) {
  std::string fifo = dir / "fifo.ini";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(dcr_cfg_init_from_ctl(&env, fifo.c_str(), nullptr), -140);
  EXPECT_EQ(dcr_cfg_init_from_ctl(&env, dir.c_str(), nullptr), -140);
  // The second entry point, which also validates, passes the reader's -140 on unchanged rather
  // than turning it into its own -802.
  EXPECT_EQ(dcr_cfg_sys_init_from_ctl(&env, (dir / "none.ini").c_str(), 0x3000), -140);
  testing::internal::GetCapturedStderr();
}

TEST(DcrCfgList, EncodeAgainstCount) {
  // The code tells the two kinds of refusal apart: -803 for missing braces or a wrong number of
  // items, -902 for an item out of range or repeated. Items may be 0 to 15 whatever the count is,
  // so {3,} is good for a count of 1. An empty item in the middle counts as 0. The last case has
  // 17 items for a count of 16 and still gives -902: the repeated 3 is noticed before the number
  // of items is compared.
  struct Case {
    udint2 count;
    const char *text;
    sdint4 rc;
    std::vector<int> want;  // the first entries after success
  } cases[] = {
      {2, "{ 1 , 0 }", 0, {1, 0}},
      {2, "{\t1,0\t}", 0, {1, 0}},
      {2, "{1,1}", -902, {}},
      {2, "{1,2,3}", -803, {}},
      {2, "{16,0}", -902, {}},
      {2, "{100,0}", -902, {}},  // three characters
      {2, "1,2", -803, {}},
      {2, "{1,2", -803, {}},
      {1, "{}", -803, {}},
      {1, "{3,}", 0, {3}},    // an empty last item is not counted
      {1, "{0,}", -902, {}},  // ... but tested as 0
      {3, "{2,,1}", 0, {2, 0, 1}},
      {2, "{-1,0}", -902, {}},
      {16,
       "{0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15}",
       0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {16, "{0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,3}", -902, {}},
  };
  for (const Case &c : cases) {
    udbyte arr[DCR_CFG_ARR_LEN];
    // 0xEE lies outside the valid range 0 to 15, so an entry that still holds it was not written.
    memset(arr, 0xEE, sizeof arr);
    // The encoder takes a writable buffer, so it gets a fresh copy instead of the string literal.
    std::string text = c.text;
    EXPECT_EQ(dcr_cfg_encode_to_byte_array(c.count, arr, text.data()), c.rc) << c.text;
    for (size_t i = 0; i < c.want.size(); i++) EXPECT_EQ(arr[i], c.want[i]) << c.text << " " << i;
    if (c.rc < 0) {
      EXPECT_EQ(arr[0], 0xEE) << c.text;  // a refused list stores nothing
    }
  }
  udbyte arr[DCR_CFG_ARR_LEN];
  memset(arr, 0xEE, sizeof arr);
  // Without a list the first count entries get the default order 0, 1, 2.
  EXPECT_EQ(dcr_cfg_encode_to_byte_array(3, arr, nullptr), 0);
  EXPECT_EQ(arr[2], 2);
  EXPECT_EQ(arr[3], 0xEE);  // the others are not touched
  std::string any = "rubbish";
  // With a count of 0 the text is not examined at all, so even one without braces succeeds, and
  // all 16 entries are cleared.
  EXPECT_EQ(dcr_cfg_encode_to_byte_array(0, arr, any.data()), 0);
  for (udbyte b : arr) EXPECT_EQ(b, 0);

  const udbyte src[DCR_CFG_ARR_LEN] = {3, 0, 12};
  // 64 bytes hold the longest possible result: 16 entries of up to three digits, 15 commas and the
  // terminator, 48 + 15 + 1.
  char out[64];
  EXPECT_STREQ(dcr_cfg_decode_from_byte_array(out, 0, 3, src), "3,0,12");
  EXPECT_STREQ(dcr_cfg_decode_from_byte_array(out, 0, 0, src), "");
  // A count beyond the array is cut to its 16 entries, so asking for 300 prints 16 numbers and
  // reads nothing past src.
  EXPECT_STREQ(dcr_cfg_decode_from_byte_array(out, 0, 300, src),
               "3,0,12,0,0,0,0,0,0,0,0,0,0,0,0,0");
}

TEST_F(DcrCfg, ListsInTheFile) {
  const std::string grp = "[GRP]\nDCR_GRP_NAME = G1\n";
  // A list may stand before its count, and a later list replaces an earlier one: {5,6} is accepted
  // and nothing of it remains after { 1 , 0 }. The spaces inside the braces are skipped.
  ASSERT_EQ(read(grp + "DCR_GRP_EP_ARR = {5,6}\nDCR_GRP_N_EP = 2\nDCR_GRP_EP_ARR = { 1 , 0 }\n"
                       "DCR_GRP_N_ERR_EP = 1\nDCR_GRP_ERR_EP_ARR = {1}\n"),
            0)
      << err_;
  const dcr_cfg_grp *g = dcr_grp_find_by_name("G1");
  EXPECT_EQ(g->ep_arr[0], 1);
  EXPECT_EQ(g->ep_arr[1], 0);
  EXPECT_EQ(g->err_ep_arr[0], 1);
  ASSERT_EQ(read(grp + "DCR_GRP_N_EP = 3\n"), 0);
  // A group with a count but no list gets the same default order as the encoder gives for a null
  // list.
  EXPECT_EQ(dcr_grp_find_by_name("G1")->ep_arr[2], 2);
  // The encoder's code for a repeated item becomes the result of the whole read.
  EXPECT_EQ(read(grp + "DCR_GRP_N_EP = 2\nDCR_GRP_EP_ARR = {1,1}\n"), -902);
}

TEST(DcrCfgNetseg, SegmentsAndOddForms) {
  struct Case {
    const char *a, *b, *mask;
    sdint4 want;
  } cases[] = {
      {"10.0.0.5", "10.0.1.5", "255.255.255.0", 0},
      {"10.0.0.5", "10.0.1.5", "255.255.0.0", 1},
      {"10.0.0.5", "10.0.0.9", "255.255.255.0", 1},
      {"10.0.0.5", "10.0.0.9", "255.255.255.252", 0},
      {"192.168.1.1", "10.168.1.1", "0.255.255.255", 1},
      // Once one text runs out of dots the rest are whole numbers.
      {"10.5", "10.5", "255", 1},
      {"10.5", "11.5", "254", 1},
      {"10.5", "11.5", "255", 0},
  };
  // Two addresses share a segment when their numbers agree after masking. With 252 as the last
  // number, 5 becomes 4 and 9 becomes 8, so they differ. A mask number of 0 hides the difference
  // between 192 and 10. In the short forms the mask has no dot, so 10.5 and 11.5 are compared as
  // 10 and 11: under 254 both give 10, under 255 they differ.
  for (const Case &c : cases)
    EXPECT_EQ(dcr_cfg_check_ip_netseg(c.a, c.b, c.mask), c.want)
        << c.a << " " << c.b << " " << c.mask;
}

TEST(DcrCfgNames, TypesAndPorts) {
  EXPECT_STREQ(dcr_get_type_str_by_id(2), "CSS");
  EXPECT_STREQ(dcr_get_type_str_by_id(3), "ASM");
  EXPECT_STREQ(dcr_get_type_str_by_id(4), "DB");
  EXPECT_STREQ(dcr_get_type_str_by_id(5), "UNKNOWN");
  // The label lookup ignores case, which is why the file may say asm for ASM.
  EXPECT_EQ(dcr_cfg_type_by_label("db"), 4);
  // Both ends of the range 1024 to 65534 are inclusive. The port keys of the file are refused by
  // the same limits.
  EXPECT_EQ(dcr_port_is_valid(1023), 0);
  EXPECT_EQ(dcr_port_is_valid(1024), 1);
  EXPECT_EQ(dcr_port_is_valid(65534), 1);
  EXPECT_EQ(dcr_port_is_valid(65535), 0);
}

TEST_F(DcrCfg, MultipathLoadPaths) {
  std::string a = dir / "a", b = dir / "b";
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
  std::string eight, nine;
  for (int i = 0; i < 9; i++) {
    std::string d = dir / ("d" + std::to_string(i));
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    // eight stops after the first eight directories while nine takes them all, so the two lists
    // differ only in length and the refusal of nine can only come from the limit.
    if (i < 8) eight += (i ? "," : "") + d;
    nine += (i ? "," : "") + d;
  }
  struct Case {
    std::string path;
    sdint4 want;
  } cases[] = {
      {"/dev/some_disk", 1},  // one version-1 disk file
      {a, 1},
      {a + "/," + b, 1},
      {a + "," + b + "/", 1},
      {a + "," + a + "/", 0},
      {a + ",", 0},
      {a + ",/dev/some_disk", 0},
      {eight, 1},
      {nine, 0},
  };
  // A single path passes without being a directory, but in a list the items must be existing
  // directories. Paths are compared without their trailing slash, so a directory followed by
  // itself with a slash counts as a repetition. An empty item after the last comma is refused.
  for (const Case &c : cases)
    EXPECT_EQ(dcr3_check_multipath_validate(c.path.c_str()), c.want) << c.path;
}

// One fault at a time in the valid configuration: the message and whether
// the endpoint count was the cause.
TEST_F(DcrCfg, ValidationRules) {
  sdint4 many = 0;
  // The unchanged text has to pass first; otherwise a failure below could not be put down to the
  // one substitution made.
  ASSERT_EQ(valid(k_valid, 0x3000, &many), 1) << out_ << err_;
  // An empty message marks a change that must still pass. These rows show that a rule needs two
  // conditions together, such as an equal shared memory key and an equal host.
  struct Case {
    std::string from, to;
    std::string message;  // on either console
    sdint4 too_many;      // -7: left as it was, the record failed before its groups
  } cases[] = {
      {"DCR_N_GRP = 3", "DCR_N_GRP = 2", "DCR_N_GRP is invalid!\n", -7},
      {"DCR_VTD_PATH = /dev/vtd_disk", "DCR_VTD_PATH = /", "DCR_VTD_PATH [/] is invalid\n", -7},
      {"DCR_OGUID = 63635", "DCR_OGUID = 0", "DCR_OGUID [0] is invalid\n", -7},
      {"DCR_GRP_DSKCHK_CNT = 5", "DCR_GRP_DSKCHK_CNT = 4",
       "DCR_GRP_DSKCHK_CNT invalid(type: CSS), must between [5, 600]\n", 0},
      {"DCR_GRP_DSKCHK_CNT = 5", "DCR_GRP_DSKCHK_CNT = 601",
       "DCR_GRP_DSKCHK_CNT invalid(type: CSS), must between [5, 600]\n", 0},
      {"GRP_CSS", std::string(33, 'C'),
       "DCR_GRP_NAME length invalid(type: CSS), must between (0, 32]\n", 0},
      {"DCR_EP_NAME = CSS0", "DCR_EP_NAME = " + std::string(33, 'E'),
       "DCR_EP_NAME length invalid(group: GRP_CSS, type: CSS), must between (0, 32]\n", 0},
      {"DCR_GRP_TYPE = asm", "DCR_GRP_TYPE = CSS", "Only one CSS grp can be configured\n", -7},
      {"DCR_EP_SHM_KEY = 93361", "DCR_EP_SHM_KEY = 93360", "", 0},  // different hosts: passes
      {"DCR_EP_HOST = 10.0.0.2\nDCR_EP_PORT = 9351", "DCR_EP_HOST = 10.0.0.1\nDCR_EP_PORT = 9351",
       "", 0},
      {"DCR_EP_SHM_SIZE = 20", "DCR_EP_SHM_SIZE = 9",
       "EP:[ASM0] DCR_EP_SHM_SIZE configure error!\n", 0},
      {"DCR_EP_ASM_LOAD_PATH = /dev/raw_asm", "DCR_EP_ASM_LOAD_PATH = /",
       "EP:[ASM0] DCR_EP_ASM_LOAD_PATH configure error!\n", 0},
      {"DCR_EP_SEQNO = 1", "DCR_EP_SEQNO = 0",
       "EP:[DB1] has duplicate EP_SEQNO[0] in grp[GRP_DB]\n", 0},
      {"DCR_VIP = 10.0.0.12", "DCR_VIP = 10.0.1.12",
       "EP:[DB0]'s EP_VIP[10.0.0.11] and EP:[DB1]'s EP_VIP[10.0.1.12] must be in same "
       "netsegment.\n",
       0},
      {"DCR_VIP = 10.0.0.12", "DCR_VIP = 10.0.0.11", "DCR_VIP of EP:[DB0] and EP:[DB1] are same.\n",
       0},
      {"DCR_VIP = 10.0.0.12", "DCR_VIP = 10.0.0.1",
       "EP:[DB0] DCR_EP_HOST:[10.0.0.1] and DCR_VIP[10.0.0.1] are same.\n", 0},
      {"DCR_VIP = 10.0.0.12", "DCR_VIP = 10.0.0.2",
       "EP:[DB1] DCR_EP_HOST:[10.0.0.2] and DCR_VIP are same.\n", 0},
      {"DCR_VIP = 10.0.0.12", "DCR_VIP = 10.0.0.300", "EP:[DB1] DCR_VIP:[10.0.0.300] is invalid.\n",
       0},
      {"DCR_VIP = 10.0.0.12\n", "", "If one EP configure DCR_VIP, all EP must configure DCR_VIP.\n",
       0},
      {"DCR_VIP = 10.0.0.11\n", "",
       "EP:[DB0] DCR_EP_HOST:[10.0.0.1] configured but DCR_VIP not configured.\n", 0},
      {"DCR_EP_HOST = 10.0.0.2\nDCR_EP_PORT = 5236", "DCR_EP_HOST = 10.0.0.1\nDCR_EP_PORT = 5236",
       "DCR_EP_PORT of EP:[DB0] and EP:[DB1] are same.\n", 0},
      {"DCR_CHECK_PORT = 9742", "DCR_CHECK_PORT = 9741", "", 0},  // on different hosts
  };
  // Apart from the renamed group, a case changes the first match only. DCR_EP_SHM_SIZE = 20
  // appears for both ASM endpoints, for example, but only ASM0 is altered, hence its name in the
  // message. Patterns that span two lines use the port to pick the right endpoint.
  for (const Case &c : cases) {
    // A renamed group takes its endpoint sections with it.
    std::string text = c.from == "GRP_CSS"
                           ? subst_all(subst_all(k_valid, "grp_css", c.from), c.from, c.to)
                           : subst(k_valid, c.from, c.to);
    sdint4 ok = valid(text, 0x3000, &many);
    EXPECT_EQ(ok, c.message.empty() ? 1 : 0) << c.to << out_ << err_;
    if (!c.message.empty()) {
      // Some rules report on standard output and others on standard error, so the two are searched
      // together.
      EXPECT_NE((out_ + err_).find(c.message), std::string::npos) << c.to << "\n" << out_ << err_;
      // The flag is compared for refused cases only. A 0 means the groups were reached and
      // something other than the endpoint count failed.
      EXPECT_EQ(many, c.too_many) << c.to;
    }
  }

  // A fifth endpoint count is the too-many failure.
  std::string five = subst_all(k_valid, "DCR_GRP_N_EP = 2", "DCR_GRP_N_EP = 5");
  EXPECT_EQ(valid(five, 0x3000, &many), 0);
  EXPECT_NE(out_.find("Check grp:[GRP_CSS] failed, DCR_GRP_N_EP=5\n"), std::string::npos) << out_;
  EXPECT_EQ(many, 1);
  // Endpoint counts of the CSS and ASM groups differ.
  std::string three = subst(k_valid, "DCR_GRP_NAME = GRP_ASM\nDCR_GRP_N_EP = 2",
                            "DCR_GRP_NAME = GRP_ASM\nDCR_GRP_N_EP = 3");
  EXPECT_EQ(valid(three), 0);
  EXPECT_NE(err_.find("GRP num is not same between asm && css\n"), std::string::npos);
}

TEST_F(DcrCfg, NetmasksOfTheReferenceEndpoint) {
  // No netmasks: both become 255.255.255.0 in the objects.
  ASSERT_EQ(valid(k_valid), 1) << out_;
  // The defaults are written by the validation into the record itself. db points into that record,
  // so both masks are checked before the next valid() reads the file anew.
  const dcr_cfg_grp *db = dcr_grp_find_by_type(DCR_CFG_GRP_DB);
  EXPECT_STREQ(db->ep_lst.first->vip_netmask, "255.255.255.0");
  EXPECT_STREQ(db->ep_lst.last->vip_netmask, "255.255.255.0");
  std::string far = subst(k_valid, "DCR_VIP = 10.0.0.12", "DCR_VIP = 10.0.1.12");
  EXPECT_EQ(valid(far), 0);
  std::string masked =
      subst(subst(far, "DCR_VIP = 10.0.0.11", "DCR_VIP = 10.0.0.11\nDCR_VIP_NETMASK = 255.255.0.0"),
            "DCR_VIP = 10.0.1.12", "DCR_VIP = 10.0.1.12\nDCR_VIP_NETMASK = 255.255.0.0");
  EXPECT_EQ(valid(masked), 1) << out_;
  std::string one =
      subst(far, "DCR_VIP = 10.0.0.11", "DCR_VIP = 10.0.0.11\nDCR_VIP_NETMASK = 255.255.0.0");
  EXPECT_EQ(valid(one), 0);
  EXPECT_NE(out_.find("EP:[DB0] DCR_EP_VIP_NETMASK:[255.255.0.0] and EP:[DB1] "
                      "DCR_EP_VIP_NETMASK[255.255.255.0] must be same.\n"),
            std::string::npos)
      << out_;
}

TEST_F(DcrCfg, AsmSharedMemoryKeyOnOneHost) {
  std::string same_host = subst(subst(k_valid, "DCR_EP_SHM_KEY = 93361", "DCR_EP_SHM_KEY = 93360"),
                                "DCR_EP_HOST = 10.0.0.2\nDCR_EP_PORT = 9351",
                                "DCR_EP_HOST = 10.0.0.1\nDCR_EP_PORT = 9351");
  // Either change alone passes in the rule table above; only the same key on the same host is
  // refused. The ports stay 9349 and 9351, so they do not clash.
  EXPECT_EQ(valid(same_host), 0);
  EXPECT_NE(out_.find("SHM_KEY should not be same when multi asm instances on same machine!\n"),
            std::string::npos)
      << out_;
}

TEST_F(DcrCfg, DiskInitialisationCodes) {
  EXPECT_TRUE(testsupport::write_file(path(), k_valid));
  // This entry point reads and validates in one call and returns 0 or a negative code, not the
  // validator's 1 or 0.
  EXPECT_EQ(dcr_cfg_sys_init_from_ctl(&env, path().c_str(), 0x3000), 0);
  EXPECT_EQ(dcr_cfg_sys_get()->grp_lst.count, 3u);

  // A refused validation gives -802, except that too many endpoints give -1502, the case the
  // validator's extra flag singles out. The last two rows differ only in the path: under 0x3001 a
  // single path passes, while a list of two that are not directories fails.
  struct Case {
    std::string text;
    udint4 ver;
    sdint4 rc;
  } cases[] = {
      {std::string(k_valid) + "DCR_MODE = 1\n", 0x3000, -802},
      {subst(k_valid, "DCR_OGUID = 63635", "DCR_OGUID = 0"), 0x3000, -802},
      {subst_all(k_valid, "DCR_GRP_N_EP = 2", "DCR_GRP_N_EP = 5"), 0x3000, -1502},
      // A set needs directories; /dev/vtd_disk is taken as one disk file.
      {k_valid, 0x3001, 0},
      {subst(k_valid, "DCR_VTD_PATH = /dev/vtd_disk", "DCR_VTD_PATH = /dev/a,/dev/b"), 0x3001,
       -802},
  };
  for (const Case &c : cases) {
    EXPECT_TRUE(testsupport::write_file(path(), c.text));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(dcr_cfg_sys_init_from_ctl(&env, path().c_str(), c.ver), c.rc) << c.text;
    testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    // The first case follows a successful call that left three groups, so finding none shows that
    // a failure also removes the earlier record.
    EXPECT_EQ(dcr_cfg_sys_get()->grp_lst.count, c.rc == 0 ? 3u : 0u);
  }
  EXPECT_TRUE(testsupport::write_file(path(), std::string(k_valid) + "DCR_MODE = 1\n"));
  testing::internal::CaptureStderr();
  // -802 is also the code for an unknown key. The message is what shows that DCR_MODE was
  // recognised and its value refused.
  EXPECT_EQ(dcr_cfg_sys_init_from_ctl(&env, path().c_str(), 0x3000), -802);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("asmdisk init, DCR_MODE [1] is invalid\n"),
            std::string::npos);
}

TEST_F(DcrCfg, CopyKeepsEverythingButStampsAndSums) {
  ASSERT_EQ(read(k_valid), 0);
  dcr_cfg_sys_t *s = dcr_cfg_sys_get();
  // Nothing in the file sets these fields, so they are planted by hand. The non-zero stamp and sum
  // make the zeros expected in the copy meaningful, and n_err_ep = 1 gives the comparison of
  // err_ep_arr a byte to compare.
  s->grp_lst.first->timestamp = 7;
  s->grp_lst.first->checksum = 9;
  s->grp_lst.first->n_err_ep = 1;
  s->grp_lst.first->err_ep_arr[0] = 1;
  dcr_cfg_sys_t copy;
  // The destination is zeroed before it is filled, as kept is further down, so no list pointer
  // starts out with a stray value.
  memset(&copy, 0, sizeof copy);
  ASSERT_EQ(dcr_cfg_copy(&copy, s), 0);
  EXPECT_STREQ(copy.path, s->path);
  EXPECT_EQ(copy.oguid, s->oguid);
  ASSERT_EQ(copy.grp_lst.count, 3u);
  const dcr_cfg_grp *a = s->grp_lst.first, *b = copy.grp_lst.first;
  // Both lists are walked in step with only a tested for the end. That is sound because the copy's
  // count was asserted to be 3 first; the endpoint loop relies on the count assertion before it in
  // the same way.
  for (; a != nullptr; a = a->next, b = b->next) {
    EXPECT_STREQ(a->name, b->name);
    EXPECT_EQ(a->type, b->type);
    EXPECT_EQ(a->seqno, b->seqno);
    EXPECT_EQ(a->dskchk_cnt, b->dskchk_cnt);
    // Only the first n_ep entries are compared, the ones the group uses.
    EXPECT_EQ(memcmp(a->ep_arr, b->ep_arr, a->n_ep), 0);
    EXPECT_EQ(memcmp(a->err_ep_arr, b->err_ep_arr, a->n_err_ep), 0);
    ASSERT_EQ(a->ep_lst.count, b->ep_lst.count);
    for (const dcr_cfg_ep *x = a->ep_lst.first, *y = b->ep_lst.first; x; x = x->next, y = y->next) {
      EXPECT_STREQ(x->name, y->name);
      EXPECT_STREQ(x->vip, y->vip);
      EXPECT_STREQ(x->asm_load_path, y->asm_load_path);
      EXPECT_EQ(x->port, y->port);
      EXPECT_EQ(x->shm_key, y->shm_key);
      // The back pointer must lead to the copied group. Pointing at the original would leave it
      // dangling once that record is destroyed.
      EXPECT_EQ(y->grp, b);
    }
  }
  EXPECT_EQ(copy.grp_lst.first->timestamp, 0u);
  EXPECT_EQ(copy.grp_lst.first->checksum, 0u);
  // A record owned by the caller is released with this function, while dcr_cfg_sys_destroy() takes
  // no argument and serves the global one.
  dcr_cfg_sys_destroy_low(&copy);
  EXPECT_EQ(copy.grp_lst.first, nullptr);
  // The copy outlives the record it came from.
  dcr_cfg_sys_t kept;
  memset(&kept, 0, sizeof kept);
  EXPECT_TRUE(testsupport::write_file(path(), k_valid));
  ASSERT_EQ(dcr_cfg_init_from_ctl(&env, path().c_str(), &kept), 0);
  // With the global record gone, the name read next must come from memory that kept owns itself.
  dcr_cfg_sys_destroy();
  EXPECT_STREQ(kept.grp_lst.last->ep_lst.last->name, "DB1");
  // TearDown releases only the global record, so the test has to free this one.
  dcr_cfg_sys_destroy_low(&kept);
}

}  // namespace
