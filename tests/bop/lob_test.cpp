// LOB folds through a fake host: the head names a content, the open and read
// hooks count their calls and fail on demand.
#include <map>
#include <string>

#include "fold_fixture.h"
#include "os/os_mem.h"
#include "support/test_host.h"

namespace {

using std::string;

// State shared between a test and the hooks: the test sets contents and failures before a run, the
// hooks bump the counters, and the test reads them afterwards. The hooks get no pointer to it, so
// they reach it through g_lob.
struct FakeLob {
  std::map<string, string> content;  // by head bytes
  int n_open = 0, n_blob = 0, n_clob = 0;
  string open_head;
  sdint4 open_err = 0;  // set by the open hook
  int fail_read = 0;    // 1-based read that fails, 0 none
  sdint4 read_code = -77;
  sdint4 read_ok = 0;  // what a good read returns
  udint4 asked = 0;
};
FakeLob *g_lob = nullptr;
int g_handle;

string head_of(const dop_str *v) {
  const udbyte *p = v->len <= DOP_STR_INLINE ? v->inl : v->data;
  return string(reinterpret_cast<const char *>(p), v->len);
}

// Gives back a handle even when open_err is set, so a fold has to judge the open by *err and not
// by the pointer. Two bytes are copied because column() builds heads such as L0, which are two
// bytes long up to row 9.
void *fake_open(void *, void *memobj, const void *head, void *desc, sdint4 *err) {
  g_lob->n_open++;
  EXPECT_NE(memobj, nullptr);
  EXPECT_NE(desc, nullptr);
  g_lob->open_head = string(static_cast<const char *>(head), 2);
  *err = g_lob->open_err;
  return &g_handle;
}

sdint4 fake_read(const dop_str *v, udbyte *buf, udint4 len, udint8 off, udint4 want, udint4 *got,
                 void *lob) {
  EXPECT_EQ(lob, &g_handle);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(len, 32767u);
  EXPECT_EQ(want, 32767u);
  g_lob->asked = want;
  // The wrappers count before they call here, so the sum is the 1-based number of this read. With
  // fail_read 3 the third read returns read_code and leaves buf and *got untouched.
  if (g_lob->fail_read != 0 && g_lob->n_blob + g_lob->n_clob == g_lob->fail_read)
    return g_lob->read_code;
  const string &s = g_lob->content[head_of(v)];
  udint4 n = s.size() < want ? (udint4)s.size() : want;
  std::memcpy(buf, s.data(), n);
  *got = n;
  return g_lob->read_ok;
}

sdint4 fake_blob(void *, const dop_str *v, udbyte *buf, udint4 len, udint8 off, udint4 want,
                 udint4 *got, void *lob) {
  g_lob->n_blob++;
  return fake_read(v, buf, len, off, want, got, lob);
}
sdint4 fake_clob(void *, const dop_str *v, udbyte *buf, udint4 len, udint8 off, udint4 want,
                 udint4 *got, void *lob) {
  g_lob->n_clob++;
  return fake_read(v, buf, len, off, want, got, lob);
}

class BopLob : public testing::Test {
 protected:
  void SetUp() override {
    g_lob = &lob;
    host.hook((dta_hook_slot)BFD_HOOK_LOB_OPEN, fake_open);
    host.hook((dta_hook_slot)BFD_HOOK_BLOB_READ, fake_blob);
    host.hook((dta_hook_slot)BFD_HOOK_CLOB_READ, fake_clob);
  }
  void TearDown() override { g_lob = nullptr; }
  // A column of n LOBs whose heads are "L0", "L1", ... holding contents.
  void column(FoldCol &c, const std::vector<string> &contents) {
    for (udint4 r = 0; r < contents.size(); r++) {
      // Numbering starts at L0 for each column, so a second column built in the same test replaces
      // the contents behind the same heads.
      string h = "L" + std::to_string(r);
      lob.content[h] = contents[r];
      c.set_str(r, h);
    }
  }
  testsupport::TestHost host;
  FakeLob lob;
};

// The order matters: blob then clob, each as cs, ncs, cs_fnv1a, ncs_fnv1a, so i % 4 finds the
// expected values; fold 6 uses those of fold 2.
const bfd_fold_fun kAll[] = {bfd_blob_cs, bfd_blob_ncs, bfd_blob_cs_fnv1a, bfd_blob_ncs_fnv1a,
                             bfd_clob_cs, bfd_clob_ncs, bfd_clob_cs_fnv1a, bfd_clob_ncs_fnv1a};

TEST_F(BopLob, ValuesOfTheFourRules) {
  string big(40000, 'm'), big2 = big;
  big2[35000] = 'n';
  FoldCol c(BDTA3_FAM_STR, 6);
  column(c, {"", "   ", "a", "abc  ", big, big2});
  // The trailing blanks of "abc  " are dropped: 49572422 is what bfd_varlen_low_cs gives for
  // "abc". Three blanks give 1 in the classic folds and 0 in the FNV ones. The last two zeros are
  // fillers, since rows 4 and 5 are compared only with each other.
  const std::vector<udint4> cs = {0, 1, 97, 49572422, 0, 0}, ncs = {0, 1, 65, 38198726, 0, 0},
                            cs_f = {0, 0, 97, 2796870176u, 0, 0},
                            ncs_f = {0, 0, 65, 3908013440u, 0, 0};
  const std::vector<udint4> *want[] = {&cs, &ncs, &cs_f, &ncs_f};
  for (int i = 0; i < 8; i++) {
    lob.n_open = 0;
    auto out = c.run(kAll[i], host.env());
    for (int r = 0; r < 4; r++)
      EXPECT_EQ(out[r], (*want[i % 4])[r]) << "fold " << i << " row " << r;
    EXPECT_EQ(out[4], out[5]) << "only the first 32,767 bytes count";
    EXPECT_EQ(lob.n_open, 1);
    EXPECT_EQ(lob.open_head, "L0");
  }
  // The read counters run on over the whole loop while n_open restarts: four folds of six rows
  // make 24 reads. The row with empty content is read as well.
  EXPECT_EQ(lob.n_blob, 4 * 6);
  EXPECT_EQ(lob.n_clob, 4 * 6);
}

TEST_F(BopLob, NullsOpenOnTheFirstValueAndRowCountZero) {
  FoldCol c(BDTA3_FAM_STR, 3);
  column(c, {"x", "yy", "zzz"});
  // Row 0 is null, so the open waits for row 1 and gets its head, L1; the two remaining rows make
  // two reads.
  c.state(0, 0);
  auto out = c.run(bfd_clob_ncs, host.env());
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(lob.open_head, "L1");
  EXPECT_EQ(lob.n_clob, 2);

  FoldCol n(BDTA3_FAM_STR, 3);
  column(n, {"x", "y", "z"});
  // State 5 is no value either: with 0, 5, 0 no row may cause an open or a read, and each entry is
  // 0.
  for (udint4 r = 0; r < 3; r++) n.state(r, r == 1 ? 5 : 0);
  auto keep = lob.content;
  lob = FakeLob{};
  lob.content = keep;
  for (auto f : kAll) EXPECT_EQ(n.run(f, host.env()), (std::vector<udint4>{0, 0, 0}));
  EXPECT_EQ(lob.n_open + lob.n_blob + lob.n_clob, 0);

  sdint4 rc = 1;
  for (auto f : kAll) EXPECT_TRUE(c.run(f, host.env(), &rc, 0).empty());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lob.n_open + lob.n_blob + lob.n_clob, 0);
}

TEST_F(BopLob, ConstantSelectionReadsOnce) {
  FoldCol c(BDTA3_FAM_STR, 3);
  column(c, {"p", "qq", "rrr"});
  c.select({2, 2, 2, 2});
  auto out = c.run(bfd_blob_cs, host.env());
  EXPECT_EQ(lob.n_blob, 1);
  EXPECT_EQ(out, std::vector<udint4>(4, bfd_varlen_low_cs((const udbyte *)"rrr", 3)));
  lob.n_blob = 0;
  c.run(bfd_blob_ncs, host.env());
  EXPECT_EQ(lob.n_blob, 4) << "case-insensitive folds run the loop";
}

TEST_F(BopLob, ReadAndOpenFailures) {
  const struct {
    bfd_fold_fun f;
    // The shared working fold that the error is pushed under, not the entry point: bfd_blob_cs
    // reports bfd_lob_cs.
    const char *name;
  } folds[] = {{bfd_blob_cs, "bfd_lob_cs"},
               {bfd_clob_ncs, "bfd_lob_ncs"},
               {bfd_blob_cs_fnv1a, "bfd_lob_cs_fnv1a"},
               {bfd_clob_ncs_fnv1a, "bfd_lob_ncs_fnv1a"}};
  for (const auto &fd : folds) {
    FoldCol c(BDTA3_FAM_STR, 5);
    column(c, {"aaa", "bbb", "ccc", "ddd", "eee"});
    auto good = c.run(fd.f, host.env());
    // fail_read is compared with the running total. Without this reset the good run's five reads
    // would count, and the failing run would number its reads from 6, past 3.
    lob.n_blob = lob.n_clob = 0;
    lob.fail_read = 3;
    host.clear_errors();
    sdint4 rc = 0;
    auto out = c.run(fd.f, host.env(), &rc);
    EXPECT_EQ(rc, -77) << fd.name;
    // Rows before the failing read keep their results, the failing row gets 0, and the rows after
    // it are not touched.
    EXPECT_EQ(out[0], good[0]);
    EXPECT_EQ(out[1], good[1]);
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(out[3], FoldCol::kUnwritten);
    EXPECT_EQ(out[4], FoldCol::kUnwritten);
    EXPECT_EQ(host.top_code(), -77);
    EXPECT_EQ(host.top_loc(), fd.name);
    lob.fail_read = 0;

    lob.open_err = -6001;
    lob.n_blob = lob.n_clob = 0;
    out = c.run(fd.f, host.env(), &rc);
    EXPECT_EQ(rc, -6001);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], FoldCol::kUnwritten);
    EXPECT_EQ(lob.n_blob + lob.n_clob, 0);
    lob.open_err = 0;
  }
  // A read that answers 7 makes the call answer 7.
  FoldCol c(BDTA3_FAM_STR, 2);
  column(c, {"a", "b"});
  lob.read_ok = 7;
  sdint4 rc = 0;
  auto out = c.run(bfd_clob_cs, host.env(), &rc);
  EXPECT_EQ(rc, 7);
  // Unlike -77, the positive code does not stop the run: both rows are folded, to 97 for a and 98
  // for b.
  EXPECT_EQ(out, (std::vector<udint4>{97, 98}));
}

TEST_F(BopLob, MemoryFailures) {
  FoldCol c(BDTA3_FAM_STR, 2);
  column(c, {"a", "b"});
  // The read buffer: nothing pushed, nothing written.
  host.clear_errors();
  sdint4 rc = 0;
  os_mem_fail_after(0);
  auto out = c.run(bfd_blob_cs, host.env(), &rc);
  os_mem_fail_after(-1);
  EXPECT_EQ(rc, -503);
  EXPECT_EQ(host.depth(), 0);
  EXPECT_EQ(out, std::vector<udint4>(2, FoldCol::kUnwritten));
  // The heap or its memory object: -503 pushed under the working fold's
  // name, no hook called. Which allocation comes from the C allocator
  // depends on what the allocators keep, so every position is tried.
  int pushed = 0;
  for (int ok = 0; ok <= 6; ok++) {
    host.clear_errors();
    lob.n_open = 0;
    os_mem_fail_after(ok);
    out = c.run(bfd_clob_ncs_fnv1a, host.env(), &rc);
    os_mem_fail_after(-1);
    if (rc == 0) continue;
    EXPECT_EQ(rc, -503);
    EXPECT_EQ(lob.n_open, 0);
    EXPECT_EQ(out, std::vector<udint4>(2, FoldCol::kUnwritten));
    if (host.depth() == 0) continue;  // the read buffer
    pushed++;
    EXPECT_EQ(host.top_code(), -503);
    EXPECT_EQ(host.top_loc(), "bfd_lob_ncs_fnv1a");
  }
  // Without this the loop could pass on skips alone and never see the pushed error.
  EXPECT_GT(pushed, 0);
}

// A host that left a LOB slot empty: the fold refuses like a failed
// allocation instead of calling through it.
TEST_F(BopLob, EmptySlotsAreNotCalled) {
  FoldCol c(BDTA3_FAM_STR, 2);
  column(c, {"a", "b"});
  for (int slot : {BFD_HOOK_LOB_OPEN, BFD_HOOK_CLOB_READ}) {
    host.clear_hook((dta_hook_slot)slot);
    sdint4 rc = 0;
    auto out = c.run(bfd_clob_cs, host.env(), &rc);
    EXPECT_EQ(rc, -503);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], FoldCol::kUnwritten);
    // Both slots are filled again so that the second round runs with just the read slot empty.
    host.hook((dta_hook_slot)BFD_HOOK_LOB_OPEN, fake_open);
    host.hook((dta_hook_slot)BFD_HOOK_CLOB_READ, fake_clob);
  }
}

}  // namespace
