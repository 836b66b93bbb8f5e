/*
 * Stamps pages with checksums and tests them again, changing the page in place both ways. Stamping
 * and checking pick the layout through block_form, so a page must be checked under the policy and
 * size it was stamped with. The recorded check mode, a relaxed atomic shared by all threads,
 * decides whether unstamped pages pass.
 */
#include "cfg_dll/ini_chk.h"

#include "base/kx_le.h"
#include "cfg_dll/ini.h"
#include "os/os_checksum.h"

namespace {

sdint4 g_page_check_recorded = -1;

udint4 word_at(const udbyte *p, udint4 off) { return kx_le_get_u32(p + off); }

void put_word(udbyte *p, udint4 off, udint4 v) { kx_le_put_u32(p + off, v); }

bool block_form(udint4 size) {
  return ini_get_value2(nullptr, INI_PAGE_CHKSUM_POLICY) != 0 && size > INI_CHK_BLOCK &&
         size % INI_CHK_BLOCK == 0;
}

// Block i's displaced word in the trailer of a page of n blocks.
udint4 trailer_off(udint4 size, udint4 n, udint4 i) { return size - 8 - 4 * (n - i); }

}  // namespace

extern "C" {

void ini_set_page_check_recorded(sdint4 mode) {
  __atomic_store_n(&g_page_check_recorded, mode < 0 ? -1 : (mode != 0 ? 1 : 0), __ATOMIC_RELAXED);
}

sdint4 ini_get_page_check_recorded(void) {
  return __atomic_load_n(&g_page_check_recorded, __ATOMIC_RELAXED);
}

sdint4 ini_check_code(udbyte *page, udint4 size) {
  if (ini_get_value2(nullptr, INI_DFS_INI) != 0) return 1;
  if (page == nullptr || size < INI_CHK_BLOCK) return 0;
  const bool unstamped_ok = ini_get_page_check_recorded() == 0;
  if (!block_form(size)) {
    udint4 stored = word_at(page, INI_CHK_SINGLE_OFF);
    if (stored == os_file_gen_page_checksum(page, 1, size)) return 1;
    return stored == 0 && unstamped_ok ? 1 : 0;
  }
  const udint4 n = size / INI_CHK_BLOCK;
  const udbyte *last = page + (n - 1) * INI_CHK_BLOCK;
  // The last block goes first because its code also covers the trailer, whose words the tests and
  // the restoring below depend on.
  if (os_file_gen_page_checksum_new(last, 1, INI_CHK_BLOCK - 12) != word_at(page, size - 12))
    return 0;
  // Check every block before restoring any word, so that a refused page is
  // handed back as it was read.
  bool stamped[256];
  if (n > sizeof stamped) return 0;
  for (udint4 i = n - 1; i-- > 0;) {
    const udbyte *blk = page + i * INI_CHK_BLOCK;
    udint4 word = word_at(blk, INI_CHK_BLOCK - 4);
    stamped[i] = os_file_gen_page_checksum_new(blk, 1, INI_CHK_BLOCK - 4) == word;
    // An unstamped block still holds its data word, which then equals the trailer's copy.
    if (!stamped[i] && !(unstamped_ok && word == word_at(page, trailer_off(size, n, i)))) return 0;
  }
  for (udint4 i = 0; i + 1 < n; i++)
    if (stamped[i])
      put_word(page + i * INI_CHK_BLOCK, INI_CHK_BLOCK - 4, word_at(page, trailer_off(size, n, i)));
  return 1;
}

void ini_set_check_code(udbyte *page, udint4 size) {
  if (page == nullptr || size < INI_CHK_BLOCK) return;
  if (!block_form(size)) {
    put_word(page, INI_CHK_SINGLE_OFF, 0);
    put_word(page, INI_CHK_SINGLE_OFF, os_file_gen_page_checksum(page, 1, size));
    return;
  }
  const udint4 n = size / INI_CHK_BLOCK;
  // Data words are saved before codes overwrite them, and the last block is stamped last because
  // its code covers them. With 8192 bytes, n is 2: the word at 4092 moves to 8176 and the last
  // code lands at 8180.
  for (udint4 i = 0; i + 1 < n; i++)
    put_word(page, trailer_off(size, n, i), word_at(page + i * INI_CHK_BLOCK, INI_CHK_BLOCK - 4));
  for (udint4 i = 0; i + 1 < n; i++) {
    udbyte *blk = page + i * INI_CHK_BLOCK;
    put_word(blk, INI_CHK_BLOCK - 4, os_file_gen_page_checksum_new(blk, 1, INI_CHK_BLOCK - 4));
  }
  put_word(page, size - 12,
           os_file_gen_page_checksum_new(page + (n - 1) * INI_CHK_BLOCK, 1, INI_CHK_BLOCK - 12));
}

}  // extern "C"
