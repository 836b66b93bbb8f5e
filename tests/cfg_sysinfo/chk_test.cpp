// Check codes of system-file pages: the stamped words against zlib.crc32,
// and which damaged or unstamped pages are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/ini_chk.h"
#include "cfg_dll/ini_fixture.h"

namespace {

// Stamps generated pages with ini_set_check_code, compares the stamped words with a reference
// table, then lets ini_check_code judge the page as written or after one deliberate change. Both
// library calls receive just a page and its size, so the tests steer them through shared state:
// the checksum policy in global_ini_info and the recorded page check mode. An accepted page is
// altered in place, because the data words that block codes displaced are put back, so anything
// about the stamped form must be examined before the check.
struct Golden {
  udint4 size, policy, off, word;
};
const Golden kGolden[] = {
#include "chk_golden.inc"
};

// The reference words hold for exactly this filling: bytes run 7, 138, 18 and so on. The sequence
// repeats after 251 bytes, which does not divide 4096, so the blocks of a page differ from one
// another.
std::vector<udbyte> pattern(udint4 size) {
  std::vector<udbyte> p(size);
  for (udint4 i = 0; i < size; i++) p[i] = (udbyte)((i * 131u + 7u) % 251u);
  return p;
}

class PageCheck : public IniRecords {
 protected:
  void SetUp() override {
    IniRecords::SetUp();
    // The mode outlives a test, so it is put back to -1, not known, on both sides of each one.
    ini_set_page_check_recorded(-1);
  }
  void TearDown() override {
    ini_set_page_check_recorded(-1);
    IniRecords::TearDown();
  }
  static void policy(udint4 v) { global_ini_info.page_chksum_policy = v; }
};

TEST_F(PageCheck, StampedWordsMatchTheReferenceAndReadBack) {
  for (udint4 size : {4096u, 8192u, 16384u, 32768u}) {
    for (udint4 pol : {0u, 1u}) {
      SCOPED_TRACE(testing::Message() << size << " policy " << pol);
      policy(pol);
      // 4 KiB pages keep the single form whatever the policy.
      const udint4 form = size == 4096 ? 0 : pol;
      std::vector<udbyte> page = pattern(size);
      ini_set_check_code(page.data(), size);
      int listed = 0;
      // Rows are chosen by form, not by pol, so a 4096 byte page under policy 1 is held against
      // the policy 0 rows.
      for (const Golden &g : kGolden)
        if (g.size == size && g.policy == form) {
          EXPECT_EQ(kx_le_get_u32(&page[g.off]), g.word) << "offset " << g.off;
          listed++;
        }
      // Without this, a size and form with no rows in the table would pass with nothing compared.
      EXPECT_GT(listed, 0);
      ASSERT_EQ(ini_check_code(page.data(), size), 1);
      // The data words displaced by block codes are back; what lies before
      // the trailer reads as written.
      const std::vector<udbyte> want = pattern(size);
      // The block form keeps one displaced word per 4096 byte block ahead of the last 8 bytes: for
      // 8192 the data ends at 8192 - 8 - 2 * 4 = 8176.
      udint4 data_end = form == 0 ? size - 8 : size - 8 - 4 * (size / 4096);
      // In the single form the code itself sits in bytes 24 to 27 and stays there, so those four
      // are skipped.
      for (udint4 i = 0; i < data_end; i++)
        if (form == 1 || i < 24 || i >= 28) {
          ASSERT_EQ(page[i], want[i]) << "byte " << i;
        }
    }
  }
}

// Pages stamped, then one change; the recorded page check mode decides
// whether an unstamped page or block is taken as such.
TEST_F(PageCheck, DamagedAndUnstampedPages) {
  enum Change { kNone, kFlip, kZeroSingle, kBlockUnstamped };
  struct Case {
    const char *what;
    udint4 size, policy;
    Change change;
    udint4 off;  // byte flipped, or block left unstamped
    sdint4 recorded;
    sdint4 want;
  } cases[] = {
      {"4K zero word, pages recorded unchecked", 4096, 0, kZeroSingle, 0, 0, 1},
      {"4K zero word, mode not known", 4096, 0, kZeroSingle, 0, -1, 0},
      {"4K zero word, pages recorded checked", 4096, 0, kZeroSingle, 0, 1, 0},
      {"4K zero word under block policy, unchecked", 4096, 1, kZeroSingle, 0, 0, 1},
      {"8K single form, byte in the covered range", 8192, 0, kFlip, 100, 1, 0},
      {"8K single form, the code itself", 8192, 0, kFlip, 25, 1, 0},
      {"8K single form, last 8 bytes not covered", 8192, 0, kFlip, 8190, 1, 1},
      {"8K single zero word, unchecked", 8192, 0, kZeroSingle, 0, 0, 1},
      {"8K single zero word, checked", 8192, 0, kZeroSingle, 0, 1, 0},
      {"8K blocks intact", 8192, 1, kNone, 0, 1, 1},
      {"8K blocks, first block damaged", 8192, 1, kFlip, 10, 1, 0},
      {"8K blocks, first block's code damaged", 8192, 1, kFlip, 4093, 1, 0},
      {"8K blocks, last block damaged", 8192, 1, kFlip, 4096 + 100, 1, 0},
      {"8K blocks, trailer damaged", 8192, 1, kFlip, 8192 - 16, 1, 0},
      {"8K blocks, last block's code damaged", 8192, 1, kFlip, 8192 - 11, 1, 0},
      {"8K blocks, last 8 bytes not covered", 8192, 1, kFlip, 8192 - 3, 1, 1},
      {"32K blocks, a middle block damaged", 32768, 1, kFlip, 3 * 4096 + 7, 1, 0},
      {"16K block 1 unstamped, unchecked", 16384, 1, kBlockUnstamped, 1, 0, 1},
      {"16K block 1 unstamped, mode not known", 16384, 1, kBlockUnstamped, 1, -1, 0},
      {"16K block 1 unstamped, checked", 16384, 1, kBlockUnstamped, 1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    policy(c.policy);
    // Stamping is done in checked mode for all cases; the case's own mode is set after the damage
    // and so bears on the check alone.
    ini_set_page_check_recorded(1);
    std::vector<udbyte> page = pattern(c.size);
    ini_set_check_code(page.data(), c.size);
    switch (c.change) {
      case kNone:
        break;
      case kFlip:
        page[c.off] ^= 0x20;
        break;
      case kZeroSingle:
        kx_le_put_u32(&page[24], 0);
        break;
      case kBlockUnstamped: {
        // A block written without its code: its last word is the data word,
        // which the trailer holds as well.
        udint4 n = c.size / 4096, end = 4096 * (c.off + 1) - 4;
        // For block 1 of a 16K page n is 4 and end is 8188; the word comes from 16384 - 8 - 4 * 3
        // = 16364, the second of the four trailer slots.
        kx_le_put_u32(&page[end], kx_le_get_u32(&page[c.size - 8 - 4 * (n - c.off)]));
        break;
      }
    }
    ini_set_page_check_recorded(c.recorded);
    // Taken after the change, so a refusal is compared with the damaged page and not with the
    // stamped one.
    const std::vector<udbyte> before = page;
    EXPECT_EQ(ini_check_code(page.data(), c.size), c.want);
    if (c.want == 0) {
      EXPECT_TRUE(page == before) << "a refused page is handed back unchanged";
    }
  }
}

TEST_F(PageCheck, DistributedFilesAndUnusableArguments) {
  std::vector<udbyte> page(8192);
  std::mt19937 rng(69);
  for (udbyte &b : page) b = (udbyte)rng();
  EXPECT_EQ(ini_check_code(page.data(), 8192), 0);
  global_ini_info.dfs_ini = 1;
  EXPECT_EQ(ini_check_code(page.data(), 8192), 1);
  global_ini_info.dfs_ini = 0;
  // Mode 0 accepts a zero word in a 4096 byte page, so the zero-filled buffer below is refused for
  // its size of 4095.
  ini_set_page_check_recorded(0);
  std::vector<udbyte> small(4095);
  EXPECT_EQ(ini_check_code(small.data(), 4095), 0);
  EXPECT_EQ(ini_check_code(nullptr, 8192), 0);
}

}  // namespace
