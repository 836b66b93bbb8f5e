// The built-in cipher and hash table, lookups, name checks and size rules.
#include <string.h>
#include <strings.h>

#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "err/elog.h"
#include "pub/utl_str.h"

namespace {

// Describes the built-in ciphers and hashes in one table, finds entries by id or name, and derives
// checks, name lists and stored sizes from them. Lookups by id go through an index built from this
// table at start-up; lookups by name scan it and then the external list, ignoring case. External
// entries live in g_external and are consulted only while it is marked loaded. The name checks
// trim the text, find the descriptor and test its type, key size and padding before they write a
// result. The size functions work from the id alone for built-in ciphers and ask the owning
// library for external ones.
cyt_cipher kx_syscips[CYT_SYSCIPS_COUNT] = {
    {0x41, "SM4_ECB", 1, 16, 16, 16, 1, nullptr},
    {0x42, "SM4_CBC", 1, 16, 16, 16, 2, nullptr},
    {0x44, "SM4_CFB", 1, 16, 16, 0, 4, nullptr},
    {0x48, "SM4_OFB", 1, 16, 16, 0, 8, nullptr},
    {0x60, "SM4_ECB_NOPAD", 1, 16, 16, 0, 32, nullptr},
    {0x50, "SM4_CBC_NOPAD", 1, 16, 16, 0, 16, nullptr},
    {0x81, "DES_ECB", 1, 8, 8, 8, 1, nullptr},
    {0x82, "DES_CBC", 1, 8, 8, 8, 2, nullptr},
    {0x84, "DES_CFB", 1, 8, 8, 0, 4, nullptr},
    {0x88, "DES_OFB", 1, 8, 8, 0, 8, nullptr},
    {0x101, "DESEDE_ECB", 1, 8, 16, 8, 1, nullptr},
    {0x102, "DESEDE_CBC", 1, 8, 16, 8, 2, nullptr},
    {0x104, "DESEDE_CFB", 1, 8, 16, 0, 4, nullptr},
    {0x108, "DESEDE_OFB", 1, 8, 16, 0, 8, nullptr},
    {0x1301, "DESEDE_3KEY_ECB", 1, 8, 24, 8, 1, nullptr},
    {0x1302, "DESEDE_3KEY_CBC", 1, 8, 24, 8, 2, nullptr},
    {0x1304, "DESEDE_3KEY_CFB", 1, 8, 24, 0, 4, nullptr},
    {0x1308, "DESEDE_3KEY_OFB", 1, 8, 24, 0, 8, nullptr},
    {0x201, "AES128_ECB", 1, 16, 16, 16, 1, nullptr},
    {0x202, "AES128_CBC", 1, 16, 16, 16, 2, nullptr},
    {0x204, "AES128_CFB", 1, 16, 16, 0, 4, nullptr},
    {0x205, "AES128_CFB1", 1, 16, 16, 0, 5, nullptr},
    {0x206, "AES128_CFB8", 1, 16, 16, 0, 6, nullptr},
    {0x208, "AES128_OFB", 1, 16, 16, 0, 8, nullptr},
    {0x401, "AES192_ECB", 1, 16, 24, 16, 1, nullptr},
    {0x402, "AES192_CBC", 1, 16, 24, 16, 2, nullptr},
    {0x404, "AES192_CFB", 1, 16, 24, 0, 4, nullptr},
    {0x405, "AES192_CFB1", 1, 16, 24, 0, 5, nullptr},
    {0x406, "AES192_CFB8", 1, 16, 24, 0, 6, nullptr},
    {0x408, "AES192_OFB", 1, 16, 24, 0, 8, nullptr},
    {0x801, "AES256_ECB", 1, 16, 32, 16, 1, nullptr},
    {0x802, "AES256_CBC", 1, 16, 32, 16, 2, nullptr},
    {0x804, "AES256_CFB", 1, 16, 32, 0, 4, nullptr},
    {0x805, "AES256_CFB1", 1, 16, 32, 0, 5, nullptr},
    {0x806, "AES256_CFB8", 1, 16, 32, 0, 6, nullptr},
    {0x808, "AES256_OFB", 1, 16, 32, 0, 8, nullptr},
    {0x1000, "RC4", 2, 0, 16, 0, 0, nullptr},
    {0x1100, "MD5", 4, 0, 16, 0, 0, nullptr},
    {0x1200, "SHA1", 4, 0, 20, 0, 0, nullptr},
    {0x880, "SHA224", 4, 0, 28, 0, 0, nullptr},
    {0x900, "SHA256", 4, 0, 32, 0, 0, nullptr},
    {0x980, "SHA384", 4, 0, 48, 0, 0, nullptr},
    {0xA00, "SHA512", 4, 0, 64, 0, 0, nullptr},
    {0xA0, "DES_ECB_NOPAD", 1, 8, 8, 0, 32, nullptr},
    {0x90, "DES_CBC_NOPAD", 1, 8, 8, 0, 16, nullptr},
    {0x120, "DESEDE_ECB_NOPAD", 1, 8, 16, 0, 32, nullptr},
    {0x110, "DESEDE_CBC_NOPAD", 1, 8, 16, 0, 16, nullptr},
    {0x1320, "DESEDE_3KEY_ECB_NOPAD", 1, 8, 24, 0, 32, nullptr},
    {0x1310, "DESEDE_3KEY_CBC_NOPAD", 1, 8, 24, 0, 16, nullptr},
    {0x220, "AES128_ECB_NOPAD", 1, 16, 16, 0, 32, nullptr},
    {0x210, "AES128_CBC_NOPAD", 1, 16, 16, 0, 16, nullptr},
    {0x420, "AES192_ECB_NOPAD", 1, 16, 24, 0, 32, nullptr},
    {0x410, "AES192_CBC_NOPAD", 1, 16, 24, 0, 16, nullptr},
    {0x820, "AES256_ECB_NOPAD", 1, 16, 32, 0, 32, nullptr},
    {0x810, "AES256_CBC_NOPAD", 1, 16, 32, 0, 16, nullptr},
    {0xA80, "SM3", 4, 0, 32, 0, 0, nullptr},
};

// Row number + 1 of every built-in id, 0 for ids the table does not hold:
// lookups by id sit on every encryption and digest call.
constexpr udint4 kIndexSize = CYT_EXTERNAL_ID_MIN;  // every built-in id is below
// A byte holds row + 1, so the table may not grow beyond 255 rows. Id 0x41 sits in row 0 and is
// stored as 1; an id without a row keeps 0. Each id in the table must stay below kIndexSize, or
// the constructor writes outside the array.
struct id_index {
  udbyte row[kIndexSize] = {};
  id_index() {
    // Filled from the last row to the first, so if two rows shared an id the earlier one would
    // win.
    for (int i = CYT_SYSCIPS_COUNT - 1; i >= 0; i--)
      row[kx_syscips[i].id] = static_cast<udbyte>(i + 1);
  }
};
// Must be defined after the table it reads. It may be filled only during static initialisation, so
// a constructor in another source cannot rely on lookups by id.
const id_index g_id_index;

// By the table these are DES_CFB at index 0 and AES256_CFB at index 1.
const udint4 kx_login_cipher_suite_arr[2] = {0x84, 0x804};

// Shared by the lookups, lists and size rules here, which read it without taking a lock.
// cyt_get_external_ciphers hands out its address, so it can be changed from elsewhere.
kx_external_ciphers g_external;

// Only the low byte of type and of work_mode takes part in the checks below; higher bits are
// ignored.
inline udint4 ctype(const cyt_cipher *c) { return c->type & 0xFF; }
inline udint4 cmode(const cyt_cipher *c) { return c->work_mode & 0xFF; }

// The first len bytes of text without leading and trailing blanks; a result
// that does not fit counts as too long.
udint4 trunc_blanks(const char *text, udint4 len, char *out, udint4 out_cap) {
  udint4 n = 0;
  // A failed trim returns out_cap, which is 256 for both callers and so fails their limit of 128.
  return utl_trunc_str_ex(text, out, out_cap, len, &n) == EC_SUCCESS ? n : out_cap;
}

// Calls f for each external cipher in list order until f returns true. A search returns true on
// its hit; counting and listing return false to see them all.
template <typename F>
void for_each_external(F f) {
  if (!g_external.loaded) return;
  for (cyt_ext_node *n = g_external.ciphers.first; n; n = n->next) {
    if (f(static_cast<cyt_cipher *>(n->item))) return;
  }
}

// The padded length, unknown when it does not fit in 32 bits.
udint4 padded_size(udint4 plain_len, udint4 block) {
  // Padding adds at least one byte, so a full block is added when the length is already a
  // multiple: with block 16, 15 bytes give 16 and 16 bytes give 32. The product is formed in 64
  // bits because 0xFFFFFFFF bytes would give 0x100000000, which wraps to 0 in 32 bits.
  udint8 n = static_cast<udint8>(block) * (plain_len / block + 1);
  return n > 0xFFFFFFFEull ? CYT_SIZE_UNKNOWN : static_cast<udint4>(n);
}

// An id that is not known as a hash yields 0, so a column without a hash adds nothing to its size.
udint4 hash_digest_len(udint4 hash_id) {
  switch (hash_id) {
    case 0x880:
      return 28;
    case 0x900:
    case 0xA80:
      return 32;
    case 0x980:
      return 48;
    case 0xA00:
      return 64;
    case 0x1100:
      return 16;
    case 0x1200:
      return 20;
    default:
      break;
  }
  // An external hash keeps its digest length in key_size, as the built-in hash rows do.
  if (hash_id >= CYT_EXTERNAL_ID_MIN && hash_id != CYT_SIZE_UNKNOWN) {
    cyt_cipher *c = cyt_find_cipher_by_id(hash_id);
    if (c) return c->key_size;
  }
  return 0;
}

}  // namespace

ZQL_C_BEGIN

kx_external_ciphers *cyt_get_external_ciphers(void) { return &g_external; }

// Name and kind must both match, so libraries of different kinds may share a name. The first match
// in list order is returned.
cyt_crypto *cyt_find_crypto(const char *name, sdint4 kind) {
  if (!name || !*name || !g_external.loaded) return nullptr;
  for (cyt_ext_node *n = g_external.libs.first; n; n = n->next) {
    auto *lib = static_cast<cyt_crypto *>(n->item);
    if (lib->name && lib->kind == kind && strcasecmp(lib->name, name) == 0) return lib;
  }
  return nullptr;
}

cyt_cipher *cyt_find_cipher_by_id(udint4 id) {
  // kIndexSize equals the lowest external id, so this test alone separates built-in from external
  // ids. For 0x41 the index gives 1, hence row 0.
  if (id < kIndexSize) {
    udbyte r = g_id_index.row[id];
    return r ? &kx_syscips[r - 1] : nullptr;
  }
  cyt_cipher *found = nullptr;
  if (id >= CYT_EXTERNAL_ID_MIN) {
    // The comma expression stores the hit and returns true, which ends the walk.
    for_each_external([&](cyt_cipher *c) { return c->id == id ? (found = c, true) : false; });
  }
  return found;
}

// Built-in names are tried first, so an external cipher cannot replace one of the same name.
// Blanks are not trimmed here; the name checks do that before calling.
cyt_cipher *cyt_find_cipher_by_name(const char *name) {
  if (!name) return nullptr;
  for (auto &c : kx_syscips) {
    if (strcasecmp(c.name, name) == 0) return &c;
  }
  cyt_cipher *found = nullptr;
  for_each_external([&](cyt_cipher *c) {
    return c->name && strcasecmp(c->name, name) == 0 ? (found = c, true) : false;
  });
  return found;
}

// This is the live table, not a copy. The ids in it must not be changed, because the index is
// built only once.
cyt_cipher *cyt_get_syscips(sdint4 *count_out) {
  if (count_out) *count_out = CYT_SYSCIPS_COUNT;
  return kx_syscips;
}

sdint4 cyt_get_syscips_length(void) { return CYT_SYSCIPS_COUNT; }

// Any other index gives 0, an id that no row has.
udint4 cyt_get_login_cipher_suite_id(sdint4 index) {
  return index == 0 || index == 1 ? kx_login_cipher_suite_arr[index] : 0;
}

// The result is a string literal, so it needs no freeing and must not be modified.
const char *cyt_get_work_mode(udint4 mode) {
  switch (mode & 0xFF) {
    case 0:
      return "DEFAULT";
    case 1:
      return "ECB";
    case 2:
      return "CBC";
    case 4:
      return "CFB";
    case 5:
      return "CFB1";
    case 6:
      return "CFB8";
    case 8:
      return "OFB";
    case 16:
      return "CBC_NOPAD";
    case 32:
      return "ECB_NOPAD";
    case 64:
      return "EXTKEY";
    case 65:
    case 66:
    case 68:
    case 69:
      return "SPECIAL";
    case 67:
      return "KEY_ID";
    case 70:
      return "ZBMM";
    default:
      return "UNKNOWN";
  }
}

// Type 1 is a block cipher and type 2 a stream cipher, of which RC4 is the built-in one.
sdint4 cyt_cipher_is_encrypt(const cyt_cipher *c) { return ctype(c) == 1 || ctype(c) == 2; }
sdint4 cyt_cipher_is_sym_block_encrypt(const cyt_cipher *c) { return ctype(c) == 1; }
// Type 4 with mode 68 is kept apart: this test refuses it, cyt_cipher_is_hash_auth accepts it, and
// the choice of a password hash requires it.
sdint4 cyt_cipher_is_hash(const cyt_cipher *c) { return ctype(c) == 4 && cmode(c) != 68; }
sdint4 cyt_cipher_is_hash_auth(const cyt_cipher *c) { return ctype(c) == 4; }
sdint4 cyt_cipher_is_hmac(const cyt_cipher *c) { return ctype(c) == 5; }
// Mode 64 counts as unpadded as well, next to the two NOPAD modes.
sdint4 cyt_cipher_is_nopad(const cyt_cipher *c) {
  udint4 m = cmode(c);
  return m == 32 || m == 16 || m == 64;
}
sdint4 cyt_cipher_is_ECB(const cyt_cipher *c) { return cmode(c) == 1 || cmode(c) == 32; }
sdint4 cyt_cipher_need_iv(const cyt_cipher *c) {
  udint4 m = cmode(c);
  return m == 2 || m == 4 || m == 5 || m == 6 || m == 8;
}
sdint4 cyt_cipher_is_trans(const cyt_cipher *c) { return cmode(c) == 66; }
sdint4 cyt_cipher_is_extkey(const cyt_cipher *c) { return cmode(c) == 64; }
sdint4 cyt_cipher_is_storekey(const cyt_cipher *c) { return cmode(c) == 65; }
sdint4 cyt_check_update_key(const cyt_cipher *c) { return cmode(c) == 65 || cmode(c) == 69; }
sdint4 cyt_cipher_is_zbmm(const cyt_cipher *c) { return cmode(c) == 70; }
// An id that is not found answers 0, so the descriptor is never read through null.
sdint4 cyt_cipherid_is_zbmm(udint4 id) {
  cyt_cipher *c = cyt_find_cipher_by_id(id);
  return c && cyt_cipher_is_zbmm(c);
}
// Flag 1 keeps only the unpadded ciphers and flag 2 only the others; any other value lets
// everything pass.
sdint4 cyt_is_valid_on_pad(const cyt_cipher *c, sdint4 pad_flag) {
  if (pad_flag == 1) return cyt_cipher_is_nopad(c);
  if (pad_flag == 2) return !cyt_cipher_is_nopad(c);
  return 1;
}

namespace {
// Steps 1 to 4 of the cipher name check; the descriptor or null.
cyt_cipher *check_cipher_name(const char *name, udint4 max_key_len, sdint4 allow_nopad) {
  if (!name) return nullptr;
  // Reading stops after 256 bytes even if no terminator comes, and such a name is refused. The
  // limit of 128 below applies to the name after trimming.
  size_t len = strnlen(name, 256);
  if (len > 255) return nullptr;
  char cut[256];
  udint4 n = trunc_blanks(name, static_cast<udint4>(len), cut, sizeof cut);
  if (n == 0 || n > 128) return nullptr;
  cyt_cipher *c = cyt_find_cipher_by_name(cut);
  // With max_key_len 16, AES256_CBC is refused because its key takes 32 bytes. A hash is refused
  // by its type, whatever its size.
  if (!c || c->key_size > max_key_len || !cyt_cipher_is_encrypt(c)) return nullptr;
  if (!allow_nopad && cyt_cipher_is_nopad(c)) return nullptr;
  return c;
}
}  // namespace

// Both output pointers may be null, and neither target is touched when the check fails.
sdint4 cyt_check_encrypt_name_low(const char *name, udint4 max_key_len, udint4 *id_out,
                                  udint4 *ext_out, sdint4 allow_nopad) {
  cyt_cipher *c = check_cipher_name(name, max_key_len, allow_nopad);
  if (!c) return 0;
  if (id_out) *id_out = c->id;
  if (ext_out) *ext_out = c->ext_size;
  return 1;
}

sdint4 cyt_check_encrypt_name(const char *name, udint4 max_key_len, udint4 *id_out) {
  return cyt_check_encrypt_name_low(name, max_key_len, id_out, nullptr, 0);
}

sdint4 cyt_check_external_encrypt_name(const char *name, udint4 max_key_len, udint4 *id_out) {
  cyt_cipher *c = check_cipher_name(name, max_key_len, 0);
  if (!c) return 0;
  udint4 m = cmode(c);
  // These modes pass the ordinary check but are refused here, on top of the NOPAD ciphers already
  // excluded.
  if (m == 65 || m == 69 || m == 66 || m == 70) return 0;
  if (id_out) *id_out = c->id;
  return 1;
}

// Trims and limits the name like the cipher check, then accepts hashes and HMACs but not type 4
// with mode 68. For a hash, size_out receives the digest length, for example 32 for SM3.
sdint4 cyt_check_hash_name(const char *name, udint4 max_len, udint4 *id_out, udint4 *size_out) {
  if (!name) return 0;
  size_t len = strnlen(name, 256);
  if (len >= 256) return 0;
  char cut[256];
  udint4 n = trunc_blanks(name, static_cast<udint4>(len), cut, sizeof cut);
  if (n == 0 || n > 128) return 0;
  cyt_cipher *c = cyt_find_cipher_by_name(cut);
  if (!c || c->key_size > max_len) return 0;
  if (!cyt_cipher_is_hash(c) && !cyt_cipher_is_hmac(c)) return 0;
  if (id_out) *id_out = c->id;
  if (size_out) *size_out = c->key_size;
  return 1;
}

// A given name must belong to an entry of type 4 with mode 68. No built-in row has that mode, so
// only an external cipher can qualify. Other names cause a warning and fall back to default_id,
// and a default of 0 falls back to SHA512.
udint4 cyt_get_user_passwd_def_hash_id(const char *name, udint4 default_id) {
  if (name && *name) {
    cyt_cipher *c = cyt_find_cipher_by_name(name);
    if (c && ctype(c) == 4 && cmode(c) == 68 && c->key_size <= 256) return c->id;
    elog_report_ex(ELOG_WARNING, "Invalid AUTH_ENCRYPT_NAME, ignore it.\n");
  }
  if (default_id != 0) return default_id;
  elog_report_ex(ELOG_INFO, "Using SHA512 as password hash!");
  return CYT_ALG_SHA512;
}

sdint4 cyt_is_hash_inner(const char *name) { return name && strcasecmp(name, "INNER") == 0; }

// Builds the id from a base for the key length plus the mode number. In AES-256-CBC the bits give
// 0x800 and cbc adds 2, which is 0x802, the id of AES256_CBC. Any unknown part gives -1.
sdint4 cyt_get_aes_cipher(const char *text) {
  if (!text) return -1;
  const char *d1 = strchr(text, '-');
  if (!d1) return -1;
  const char *bits = d1 + 1;
  // The length test comes first, so bits[3] is read only when the text reaches that far.
  if (strnlen(bits, 4) < 4 || bits[3] != '-') return -1;
  sdint4 id;
  if (strncasecmp(bits, "128", 3) == 0) {
    id = 0x200;
  } else if (strncasecmp(bits, "192", 3) == 0) {
    id = 0x400;
  } else if (strncasecmp(bits, "256", 3) == 0) {
    id = 0x800;
  } else {
    return -1;
  }
  const char *mode = bits + 4;
  size_t ml = strlen(mode);
  if (ml == 3) {
    if (strcasecmp(mode, "ecb") == 0) return id + 1;
    if (strcasecmp(mode, "cbc") == 0) return id + 2;
    if (strcasecmp(mode, "cfb") == 0) return id + 4;
    if (strcasecmp(mode, "ofb") == 0) return id + 8;
  } else if (ml == 4) {
    if (strcasecmp(mode, "cfb1") == 0) return id + 5;
    if (strcasecmp(mode, "cfb8") == 0) return id + 6;
  } else if (ml == 6) {
    // CFB with a 128-bit segment is the plain CFB of AES, hence the same id as for cfb.
    if (strcasecmp(mode, "cfb128") == 0) return id + 4;
  }
  return -1;
}

// One argument carries two selections: 0x00010002 means pad flag 1 in the upper half and list 2 in
// the lower, so the unpadded ciphers from both lists.
sdint4 cyt_get_pad_flag(udint4 flags) { return static_cast<sdint4>(flags >> 16); }
sdint4 cyt_get_list_flag(udint4 flags) { return static_cast<sdint4>(flags & 0xFFFF); }

namespace {
sdint4 count_valid_external() {
  sdint4 n = 0;
  for_each_external([&](cyt_cipher *) {
    n++;
    return false;
  });
  return n;
}

// Each destination needs CYT_NAME_LIST_ITEM_SIZE bytes. Longer names are cut so that the
// terminator still fits.
void copy_name(char *dst, const char *src) {
  size_t n = strnlen(src, CYT_NAME_LIST_ITEM_SIZE - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}
}  // namespace

// Counts each entry of the chosen lists, hashes included and without regard to padding. It is thus
// an upper limit for what either name listing writes, and suits the sizing of the names array.
sdint4 dll_cyt_lst_len(udint4 flags) {
  switch (cyt_get_list_flag(flags)) {
    case 0:
      return CYT_SYSCIPS_COUNT;
    case 1:
      return count_valid_external();
    case 2:
      return CYT_SYSCIPS_COUNT + count_valid_external();
    default:
      return 0;
  }
}

// names must offer a buffer for each entry that can match, as no capacity is passed in. With names
// null nothing is listed and the count is 0.
void dll_cyt_get_cipher_name(sdint4 *count_out, char **names, udint4 flags) {
  sdint4 list = cyt_get_list_flag(flags), pad = cyt_get_pad_flag(flags), n = 0;
  auto take = [&](cyt_cipher *c) {
    if (cyt_cipher_is_encrypt(c) && cyt_is_valid_on_pad(c, pad) && c->name)
      copy_name(names[n++], c->name);
    return false;
  };
  if (names && (list == 0 || list == 2)) {
    for (auto &c : kx_syscips) take(&c);
  }
  if (names && (list == 1 || list == 2)) for_each_external(take);
  if (count_out) *count_out = n;
}

// Unlike the cipher listing, the last argument is the plain list number without a pad flag.
// Entries of type 4 with mode 68 are left out.
void dll_cyt_get_hash_name(sdint4 *count_out, char **names, sdint4 list) {
  sdint4 n = 0;
  auto take = [&](cyt_cipher *c) {
    if (cyt_cipher_is_hash(c) && c->name) copy_name(names[n++], c->name);
    return false;
  };
  if (names && (list == 0 || list == 2)) {
    for (auto &c : kx_syscips) take(&c);
  }
  if (names && (list == 1 || list == 2)) for_each_external(take);
  if (count_out) *count_out = n;
}

udint4 cyt_get_cipher_text_size(udint4 id, udint4 plain_len) {
  if (id >= CYT_EXTERNAL_ID_MIN) {
    // Only the owning library knows how its cipher grows the data. Without a loaded list, a
    // descriptor or that callback, the size is unknown.
    cyt_cipher *c = g_external.loaded ? cyt_find_cipher_by_id(id) : nullptr;
    if (c && c->lib && c->lib->cipher_get_cipher_text_size)
      return c->lib->cipher_get_cipher_text_size(id, 0, plain_len);
    return CYT_SIZE_UNKNOWN;
  }
  udint4 alg = id & CYT_ALG_MASK, mode = id & CYT_MODE_MASK;
  switch (alg) {
    case CYT_ALG_DES:
    case CYT_ALG_DESEDE:
    case CYT_ALG_DESEDE_3KEY:
    case CYT_ALG_AES128:
    case CYT_ALG_AES192:
    case CYT_ALG_AES256: {
      udint4 b = cyt_get_block_size(alg);
      // ECB and CBC are padded, so AES256_CBC turns 20 bytes into 32. The stream-like and NOPAD
      // modes below keep the length.
      if (mode == 1 || mode == 2) return padded_size(plain_len, b);
      if (mode == 4 || mode == 5 || mode == 6 || mode == 8 || mode == 16 || mode == 32)
        return plain_len;
      return CYT_SIZE_UNKNOWN;
    }
    // The SM4 ids leave no algorithm bits after masking, so they are told apart by the whole id.
    case 0:
      if (id == 0x41 || id == 0x42) return padded_size(plain_len, 16);
      if (id == 0x44 || id == 0x48 || id == 0x50 || id == 0x60) return plain_len;
      return CYT_SIZE_UNKNOWN;
    case CYT_ALG_RC4:
      return plain_len;
    default:
      return CYT_SIZE_UNKNOWN;
  }
}

udint4 cyt_get_cipher_hash_col_size(udint4 cipher_id, udint4 hash_id, udint4 plain_len,
                                    char mode_char) {
  // The parts are added up: 20 bytes under AES256_CBC with SHA256 take 32 + 32 = 64, and mode M
  // adds 4 more, giving 68.
  udint4 size = cyt_get_cipher_text_size(cipher_id, plain_len);
  if (mode_char == 'M') size += 4;
  return size + hash_digest_len(hash_id);
}

udint4 cyt_get_lob_size(udint4 cipher_id, udint4 hash_id, udint4 len, const udbyte *data,
                        char mode_char) {
  // When the data starts with a byte 1, its first 13 bytes keep their size and only the rest is
  // computed: 33 bytes under AES256_CBC with SHA256 give 64 for the last 20, so 77. The test for
  // 13 keeps the subtraction from wrapping. Other data keeps its length, plus 4 in mode M.
  if (data && data[0] == 1 && len >= 13)
    return cyt_get_cipher_hash_col_size(cipher_id, hash_id, len - 13, mode_char) + 13;
  return mode_char == 'M' ? len + 4 : len;
}

ZQL_C_END
