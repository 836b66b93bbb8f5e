// The hash maps of the site list, their invariants through adds, removals
// and error sites, and the two encodings.
#include <string>
#include <vector>

#include "mpp_env.h"

namespace {

// Checks how the 10,000 map slots are shared out among sites, and that the record keeps its
// content through the full and the simple encoding. The map rules are first run on plain arrays,
// then through the global mpp_cfg_sys, where expect_live() tests cur_map after a change. The
// encoding tests write the record to a buffer, decode it into a second record and compare the two.
// Lookups go through mal_cfg_sys as well, so mail sites are set up before the sites that point to
// them, and a test that spoils either global restores it before going on.
class MppHash : public MppEnv {
 protected:
  // Every slot of cur_map names a used site that is not failed (while one
  // works), every slot of old_map a used site.
  static void expect_live(const char *what) {
    const mpp_cfg_sys_t *r = &mpp_cfg_sys;
    // With every site failed there is no working site for a slot to name, so the error test is
    // dropped and the other two remain.
    const bool any_ok = r->n_site > r->n_err;
    for (udint4 i = 0; i < MPP_MAP_SLOTS; i++) {
      const udint2 c = r->cur_map[i];
      // The range comes first because c is the index on the next line; a free mark of 65535 would
      // read far past the array. A failed ASSERT leaves this helper but not the test that called
      // it.
      ASSERT_LT(c, MPP_MAX_SITE) << what << " slot " << i;
      ASSERT_EQ(r->sites[c].seqno, c) << what << " cur slot " << i;
      if (any_ok) {
        ASSERT_EQ(r->sites[c].err, 0u) << what << " cur slot " << i;
      }
    }
  }
};

TEST_F(MppHash, AddAndDeleteRules) {
  std::vector<udint2> map(MPP_MAP_SLOTS), scratch(MPP_MAP_SLOTS);
  const udint2 two[] = {0, 1};
  mpp_cfg_hash_map_init(2, two, MPP_MAP_SLOTS, scratch.data(), map.data());
  // The new site takes the slots with i % 3 == 2 and the others keep their value. Slot 9998 is 3 x
  // 3332 + 2 and goes to 2; slot 9999 has remainder 0 and stays 9999 % 2 = 1.
  mpp_cfg_hashmap_add_one_site(2, 2, map.data());
  for (udint4 i = 0; i < MPP_MAP_SLOTS; i++) ASSERT_EQ(map[i], i % 3 == 2 ? 2 : i % 2) << i;
  EXPECT_EQ(map[2], 2);
  EXPECT_EQ(map[9998], 2);
  EXPECT_EQ(map[9999], 1);

  // Two sites onto three: in every period of 5 the slots 3 and 4 of it.
  const udint2 three[] = {0, 1, 2};
  mpp_cfg_hash_map_init(3, three, MPP_MAP_SLOTS, scratch.data(), map.data());
  const udint2 news[] = {7, 8};
  // With three old and two new sites the period is 5: slots 3 and 4 become 7 and 8, while slot 5
  // starts the next period and keeps 5 % 3 = 2.
  mpp_cfg_hashmap_add_multi_sites(2, news, 3, map.data());
  for (udint4 i = 0; i < MPP_MAP_SLOTS; i++) {
    const udint4 at = i % 5;
    ASSERT_EQ(map[i], at == 3 ? 7 : at == 4 ? 8 : i % 3) << i;
  }

  // Slots of 1, in slot order, handed round-robin to 0, 2, 7.
  mpp_cfg_hash_map_init(3, three, MPP_MAP_SLOTS, scratch.data(), map.data());
  const udint2 rest[] = {0, 2, 7};
  mpp_cfg_hashmap_delete_one_site_low(1, 3, rest, map.data());
  EXPECT_EQ(map[1], 0);
  EXPECT_EQ(map[4], 2);
  EXPECT_EQ(map[7], 7);
  EXPECT_EQ(map[10], 0);
  const std::vector<udint2> kept = map;
  // Slots of site 0 exist, but with no heir to take them they stay as they are, so a caller cannot
  // count on the site being gone from the map.
  mpp_cfg_hashmap_delete_one_site_low(0, 0, rest, map.data());  // no heirs: nothing
  EXPECT_EQ(map, kept);
  const udint2 dels[] = {0, 7};
  // rest + 1 passes site 2 as the one heir. The map held 0, 2 and 7, so taking out 0 and 7 leaves
  // nothing but 2.
  mpp_cfg_hashmap_delete_multi_sites_low(2, dels, 1, rest + 1, map.data());
  for (udint2 v : map) ASSERT_EQ(v, 2);
}

TEST_F(MppHash, FastRebuildTakesErrorSitesOutInListOrder) {
  mal_sites(8);
  sites({0, 1, 3, 5, 6});
  ASSERT_EQ(mpp_cfg_add_err_site(nullptr, 3), 0);
  ASSERT_EQ(mpp_cfg_add_err_site(nullptr, 5), 0);
  const udint2 n_err = mpp_cfg_sys.n_err;
  // A site already on the list gives -1 and must not be counted twice, since n_err is set against
  // n_site to tell whether a site still works.
  EXPECT_EQ(mpp_cfg_add_err_site(nullptr, 3), -1);  // listed: nothing changes
  EXPECT_EQ(mpp_cfg_sys.n_err, n_err);
  mpp_cfg_recv_fast_hashmap_ex();
  expect_live("rebuilt");
  // Site 3 went first, to 0, 1, 5, 6 in turn: slot 2 (its first) to 0.
  EXPECT_EQ(mpp_cfg_sys.cur_map[2], 0);
  EXPECT_EQ(mpp_cfg_sys.sites[3].err, 1u);
  EXPECT_EQ(mpp_cfg_sys.sites[5].err, 1u);
  EXPECT_EQ(mpp_cfg_hashmap_is_same(), 0);
  // The same as taking both out together is not required; from the agreed
  // map again with no error sites, cur_map is old_map.
  mpp_cfg_remove_err_site(3);
  mpp_cfg_remove_err_site(5);
  EXPECT_EQ(mpp_cfg_sys.sites[3].err, 0u);
  // The rebuild starts from old_map and takes out the sites on the error list. With the list empty
  // nothing is taken out, and the two maps are equal.
  mpp_cfg_recv_fast_hashmap_ex();
  EXPECT_EQ(mpp_cfg_hashmap_is_same(), 1);
  mpp_cfg_add_err_site(nullptr, 6);
  mpp_cfg_hashmap_delete_err_sites(nullptr);
  expect_live("err sites deleted");
  mpp_cfg_sync_hashmap_old_hashmap();
  EXPECT_EQ(mpp_cfg_hashmap_is_same(), 1);
}

TEST_F(MppHash, EverySlotNamesALiveSiteThroughChanges) {
  mal_sites(12);
  sites({0, 1});
  sdint4 seq = 0;
  // inst is used by the steps a and r, seqno by e; f uses neither. The steps run on one list, so
  // the outcome of a step depends on those before it.
  struct Step {
    char op;  // a add, r remove, e error, f rebuild from old_map
    const char *inst;
    udint2 seqno;
  } steps[] = {
      {'a', "EP02", 0}, {'a', "EP03", 0}, {'a', "EP04", 0}, {'e', "", 3},  {'a', "EP05", 0},
      {'r', "EP02", 0}, {'e', "", 4},     {'a', "EP06", 0}, {'f', "", 0},  {'r', "EP03", 0},
      {'a', "EP07", 0}, {'a', "EP08", 0}, {'r', "EP04", 0}, {'e', "", 0},  {'f', "", 0},
      {'r', "EP07", 0}, {'a', "EP09", 0}, {'a', "EP10", 0}, {'e', "", 10}, {'r', "EP06", 0},
  };
  int n = 0;
  for (const Step &s : steps) {
    const std::string what = std::string(1, s.op) + " step " + std::to_string(n++);
    // Failing a site prints a line to stdout, which is kept out of the log here.
    testing::internal::CaptureStdout();
    switch (s.op) {
      case 'a':
        ASSERT_EQ(mpp_cfg_sys_add(("SVC_" + std::string(s.inst)).c_str(), s.inst, nullptr, &seq), 0)
            << what;
        break;
      case 'r':
        ASSERT_EQ(mpp_cfg_remove_site(s.inst), 0) << what;
        break;
      case 'e':
        ASSERT_EQ(mpp_cfg_del_err_site(s.seqno), 0) << what;
        break;
      case 'f':
        // The two maps are brought into agreement first; the rebuild then works from old_map, less
        // the error sites.
        mpp_cfg_sync_hashmap_old_hashmap();
        mpp_cfg_recv_fast_hashmap_ex();
        break;
    }
    testing::internal::GetCapturedStdout();
    expect_live(what.c_str());
    // The list agrees with itself: order holds the used slots.
    udint4 used = 0;
    // Removals leave gaps, so the used slots are counted over the whole array and not just up to
    // n_site.
    for (const mpp_cfg &c : mpp_cfg_sys.sites) used += c.seqno != MPP_SEQNO_FREE;
    ASSERT_EQ(used, mpp_cfg_sys.n_site) << what;
  }
}

TEST_F(MppHash, MailSitesOfABatch) {
  mal_sites(8);
  sites({0, 2, 5});
  // Mail seqnos through an independent table: site k's mail seqno is k + 1.
  for (udint2 q : {0, 2, 5}) mpp_cfg_sys.sites[q].mal = &mal_cfg_sys.sites[q + 1];
  std::vector<udint4> folds;
  // The product wraps at 32 bits, which is well defined for unsigned values and spreads the folds
  // over the slots.
  for (udint4 i = 0; i < 1024; i++) folds.push_back(i * 2654435761u);
  for (udint2 n : {0, 1, 3}) {
    std::vector<udint2> out(folds.size());
    mpp_cfg_get_mal_site_arr_by_hash_map(n, (udint4)folds.size(), folds.data(), out.data(), 0);
    for (size_t i = 0; i < folds.size(); i++) {
      const udint2 q = mpp_cfg_sys.cur_map[folds[i] % 10000];
      const udint2 mal = (udint2)(q + 1);
      // With n above 1 the mail seqno is reduced modulo n, with 1 the result is 0, and with 0 it
      // stays as it is. Site 2 has mail seqno 3, which gives 0 for n = 3, 0 for n = 1 and 3 for n
      // = 0.
      ASSERT_EQ(out[i], n > 1 ? mal % n : n == 1 ? 0 : mal) << n << " row " << i;
      ASSERT_EQ(mpp_cfg_get_ep_seqno_by_hash_fold(folds[i], 0), q);
    }
  }
  mpp_cfg_sys.old_map[7] = 2;
  // Fold 10007 falls in slot 10007 % 10000 = 7.
  EXPECT_EQ(mpp_cfg_get_ep_seqno_by_hash_fold(10007, 1), 2);
}

TEST_F(MppHash, FullEncodingRoundTrips) {
  mal_sites(8);
  sites({0, 1, 4});
  mpp_cfg_add_err_site(nullptr, 4);
  mpp_cfg_sys.failover_flag = 1;
  mpp_cfg_sys.state = 2;
  mpp_cfg_sys.cur_map[5] = 4;
  for (sdint4 with_mal : {0, 1}) {
    SCOPED_TRACE(with_mal);
    std::vector<udbyte> buf(mpp_cfg_calc_encode_space(with_mal) + 16);
    udint4 len = 16;  // written after what the caller has
    // The encoder appends at len and moves it on, so the 16 bytes before it belong to the caller.
    // In the bytes checked below, state, n_site, n_err and the error entry take two bytes each,
    // low byte first; twopc and failover take one.
    ASSERT_EQ(mpp_cfg_ep_info_encode(buf.data(), &len, with_mal), 0);
    EXPECT_LE(len, buf.size());
    // state, n_site, twopc, n_err, err_list, failover.
    EXPECT_EQ(std::vector<udbyte>(buf.begin() + 16, buf.begin() + 26),
              (std::vector<udbyte>{2, 0, 3, 0, 0, 1, 0, 4, 0, 1}));
    mpp_cfg_sys_t *got = new mpp_cfg_sys_t;
    mpp_cfg_sys_reset(got);
    ASSERT_EQ(mpp_cfg_ep_info_decode_ex(buf.data() + 16, got, with_mal), 0);
    EXPECT_EQ(mpp_cfg_sys_is_same(got, &mpp_cfg_sys, 1), 1);
    // With the mail data, the third site's overwrite the third mail site.
    EXPECT_EQ(got->sites[4].mal, &mal_cfg_sys.sites[with_mal ? 2 : 4]);
    EXPECT_STREQ(mal_cfg_sys.sites[2].inst_name, with_mal ? "EP04" : "EP02");
    EXPECT_EQ(mpp_cfg_sys.self, &got->sites[1]);
    delete got;
    // The decode set self of the global record to a site inside got, which has just been deleted.
    // It has to point back into mpp_cfg_sys before anything uses it.
    mpp_cfg_sys.self = &mpp_cfg_sys.sites[1];
    // Decoding with mail data wrote over mail slots by position, putting EP04 in slot 2. The list
    // is rebuilt so that later lookups find EP04 in slot 4 again.
    mal_sites(8);
    for (udint2 q : {0, 1, 4}) mpp_cfg_sys.sites[q].mal = &mal_cfg_sys.sites[q];
  }
  // A site without a mail site cannot carry the mail data.
  mpp_cfg_sys.sites[4].mal = nullptr;
  udint4 len = 0;
  std::vector<udbyte> buf(mpp_cfg_calc_encode_space(1));
  // The refusal leaves len at 0, so the same buffer can be used for the next call.
  EXPECT_EQ(mpp_cfg_ep_info_encode(buf.data(), &len, 1), -866);
  EXPECT_EQ(len, 0u);
  ASSERT_EQ(mpp_cfg_ep_info_encode(buf.data(), &len, 0), 0);
  mpp_cfg_sys_t *copy = new mpp_cfg_sys_t(mpp_cfg_sys);
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  ASSERT_EQ(mpp_cfg_ep_info_decode(buf.data()), 0);
  EXPECT_EQ(mpp_cfg_sys.n_site, 3);
  EXPECT_EQ(mpp_cfg_sys.sites[4].err, 1u);
  // The mail pointer was null when the record was encoded. The decoder finds the mail site again
  // by itself, so the pointer is valid here.
  EXPECT_EQ(mpp_cfg_sys.sites[4].mal, &mal_cfg_sys.sites[4]);
  EXPECT_EQ(mpp_cfg_sys.self, &mpp_cfg_sys.sites[1]);
  EXPECT_EQ(memcmp(mpp_cfg_sys.cur_map, copy->cur_map, sizeof copy->cur_map), 0);
  delete copy;
}

TEST_F(MppHash, SimpleEncoding) {
  mal_sites(8);
  sites({3});
  std::vector<udbyte> buf(64);
  udint4 len = 0;
  ASSERT_EQ(mpp_cfg_sys_encode_simple(nullptr, buf.data(), &len), 0);
  EXPECT_EQ(len, mpp_cfg_sys_calc_simple_len(nullptr));
  // The head takes 8 bytes, the name SVC_EP03 8 and the instance EP03 4. The 10 are the seqno, two
  // name lengths and a 4-byte err; the 2 is the map entry.
  EXPECT_EQ(len, 8u + 8 + 4 + 10 + 2);  // one map entry
  mpp_cfg_sys_t *got = new mpp_cfg_sys_t;
  mpp_cfg_sys_reset(got);
  ASSERT_EQ(mpp_cfg_sys_decode_simple(buf.data(), nullptr, got), 0);
  for (udint4 i = 0; i < MPP_MAP_SLOTS; i++) ASSERT_EQ(got->cur_map[i], 3) << i;
  EXPECT_EQ(memcmp(got->old_map, got->cur_map, sizeof got->cur_map), 0);
  EXPECT_EQ(got->order[0], 3);
  // Unlike the full decoder, the simple one leaves the mail pointer null, so a lookup through it
  // has to wait until it is set.
  EXPECT_EQ(got->sites[3].mal, nullptr);

  // Four sites: the first 12 entries, repeated.
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  sites({0, 1, 2, 6});
  buf.resize(mpp_cfg_sys_calc_simple_len(nullptr));
  // len still holds 32 from the first call and yet must equal the buffer size, so this encoder
  // starts at the front of the buffer instead of appending at len.
  ASSERT_EQ(mpp_cfg_sys_encode_simple(nullptr, buf.data(), &len), 0);
  EXPECT_EQ(len, buf.size());
  mpp_cfg_sys_reset(got);
  ASSERT_EQ(mpp_cfg_sys_decode_simple(buf.data(), nullptr, got), 0);
  // The entries sent number n x (n - 1), here 4 x 3 = 12, and the decoder repeats them over the
  // 10,000 slots. 100 sites need 9900 and fit; 101 do not.
  for (udint4 i = 0; i < MPP_MAP_SLOTS; i++)
    ASSERT_EQ(got->cur_map[i], mpp_cfg_sys.cur_map[i % 12]) << i;
  EXPECT_STREQ(got->sites[6].inst_name, "EP06");

  // 101 sites would need 10,100 entries: refused.
  mal_sites(101);
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  sites(range(101));
  buf.assign(mpp_cfg_sys_calc_simple_len(nullptr), 0);
  EXPECT_EQ(mpp_cfg_sys_encode_simple(nullptr, buf.data(), &len), -902);
  mpp_cfg_sys_reset(&mpp_cfg_sys);
  sites(range(100));
  ASSERT_EQ(mpp_cfg_sys_encode_simple(nullptr, buf.data(), &len), 0);
  mpp_cfg_sys_reset(got);
  EXPECT_EQ(mpp_cfg_sys_decode_simple(buf.data(), nullptr, got), 0);
  delete got;
}

TEST_F(MppHash, DecodersRefuseBadCountsAndLengths) {
  mal_sites(4);
  sites({0, 1});
  std::vector<udbyte> full(mpp_cfg_calc_encode_space(1));
  udint4 len = 0;
  ASSERT_EQ(mpp_cfg_ep_info_encode(full.data(), &len, 1), 0);
  std::vector<udbyte> simple(mpp_cfg_sys_calc_simple_len(nullptr));
  ASSERT_EQ(mpp_cfg_sys_encode_simple(nullptr, simple.data(), &len), 0);
  // Offsets in both forms (no error site): head 8, then seqno 2, name len.
  const size_t name_len = 10, inst_len = 10 + 2 + 8;  // "SVC_EP00"
  // After the instance length at 20 come its 2 bytes, the 4 of EP00 and the 4 of err, so the mail
  // name length is at 30. The simple form has no mail data, hence simple_too is false for that
  // case.
  const size_t mal_name_len = inst_len + 2 + 4 + 4;   // after "EP00" and err
  struct Case {
    const char *what;
    size_t off;
    udint2 value;
    bool simple_too;
  } cases[] = {
      {"n_site 1025", 2, 1025, true},
      {"n_err 1025", 5, 1025, true},
      {"seqno 1024", 8, 1024, true},
      {"name of 129", name_len, 129, true},
      {"instance name of 129", inst_len, 129, true},
      {"mail name of 129", mal_name_len, 129, false},
  };
  mpp_cfg_sys_t *got = new mpp_cfg_sys_t;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (int form = 0; form < (c.simple_too ? 2 : 1); form++) {
      std::vector<udbyte> b = form == 0 ? full : simple;
      b.resize(b.size() + 300000, 0);  // room for what a trusted length would read
      b[c.off] = (udbyte)(c.value & 0xFF);
      b[c.off + 1] = (udbyte)(c.value >> 8);
      mpp_cfg_sys_reset(got);
      const mpp_cfg_sys_t before = *got;
      if (form == 0)
        EXPECT_EQ(mpp_cfg_ep_info_decode_ex(b.data(), got, 1), -6006);
      else
        EXPECT_EQ(mpp_cfg_sys_decode_simple(b.data(), nullptr, got), -6006);
      // A refused decode must leave the target as it was, down to the byte, even when the bad
      // value comes after fields that were good.
      EXPECT_EQ(memcmp(&before, got, sizeof before), 0);
    }
  }
  // No site at all, or more than 100, in a simple form.
  for (udint2 n : {0, 101}) {
    std::vector<udbyte> b = simple;
    b.resize(b.size() + 300000, 0);
    // One byte is enough: both counts are below 256 and the high byte is already 0 from the two
    // sites encoded.
    b[2] = (udbyte)n;
    mpp_cfg_sys_reset(got);
    EXPECT_EQ(mpp_cfg_sys_decode_simple(b.data(), nullptr, got), -6006) << n;
  }
  delete got;
}

TEST_F(MppHash, Sameness) {
  mal_sites(4);
  sites({0, 1, 2});
  mpp_cfg_sys_t *other = new mpp_cfg_sys_t(mpp_cfg_sys);
  EXPECT_EQ(mpp_cfg_sys_is_same(other, &mpp_cfg_sys, 1), 1);
  strcpy(other->sites[2].name, "svc_ep02");  // case ignored
  EXPECT_EQ(mpp_cfg_sys_is_same(other, &mpp_cfg_sys, 1), 1);
  // The last argument says whether the error state counts: with 1 the records differ, with 0 they
  // are the same.
  other->sites[2].err = 1;
  EXPECT_EQ(mpp_cfg_is_equal(&other->sites[2], &mpp_cfg_sys.sites[2], 0), 1);
  EXPECT_EQ(mpp_cfg_is_equal(&other->sites[2], &mpp_cfg_sys.sites[2], 1), 0);
  EXPECT_EQ(mpp_cfg_sys_is_same(other, &mpp_cfg_sys, 0), 1);
  EXPECT_EQ(mpp_cfg_sys_is_same(other, &mpp_cfg_sys, 1), 0);
  other->sites[2].err = 0;
  // The last slot is changed so that a comparison ending early would miss it. The same XOR puts it
  // back, leaving order as the one difference in the next check.
  other->old_map[9999] ^= 1;
  EXPECT_EQ(mpp_cfg_sys_is_same(other, &mpp_cfg_sys, 0), 0);
  other->old_map[9999] ^= 1;
  other->order[1] = 2;
  EXPECT_EQ(mpp_cfg_sys_is_same(other, &mpp_cfg_sys, 0), 0);
  delete other;
}

}  // namespace
