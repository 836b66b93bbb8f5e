// Random values, the 7-bit packing and the text scramble.
#include <string.h>
#include <time.h>

#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "crypto/cyt_priv.h"
#include "knl/mem2_pool.h"

using namespace cyt_internal;

namespace {

// The position of a character is its value from 0 to 61, as cyt_gen_rand_str indexes this string
// with a byte modulo 62.
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Leaves out the terminator and must change together with kAlphabet. With 62, 256 % 62 is 8, so
// kAcceptBelow is 248 and each character stands for exactly 4 byte values.
constexpr udint4 kAlphabetLen = 62;
// Bytes at or above this are redrawn, so that every character is equally likely.
constexpr udint4 kAcceptBelow = 256 - 256 % kAlphabetLen;

// A copy of in when it is the output buffer too; null when the copy failed.
const udbyte *input_copy(void *mem_ctx, const udbyte *in, udint4 in_len, udbyte *out,
                         udbyte **scratch) {
  *scratch = nullptr;
  // Only an identical pointer triggers the copy, so in and out must be the same buffer or not
  // overlap. For empty input the result may be null without a failure, which is why callers test
  // the length too.
  if (in != out || in_len == 0) return in;
  *scratch = static_cast<udbyte *>(mem_malloc_ex(mem_ctx, in_len, KX_FLINE));
  if (*scratch) memcpy(*scratch, in, in_len);
  return *scratch;
}

}  // namespace

ZQL_C_BEGIN

sdint4 cyt_rand_bytes(const char *crypto_name, udbyte *buf, sdint4 len) {
  if (len < 1) return 1;
  if (!buf) return 0;
  if (crypto_name && *crypto_name) {
    cyt_crypto *lib = cyt_find_crypto(crypto_name, 1);
    // The named library's own result is passed on. A name that is not found, or has no generator,
    // falls through to libcrypto; cyt_check_random_crypto tells beforehand which of the two will
    // serve.
    if (lib && lib->cipher_gen_random) return lib->cipher_gen_random(buf, static_cast<udint4>(len));
  }
  void *rb = cyt_get_ssl_lib()->RAND_bytes;
  if (!rb) return 0;
  return fn<rand_bytes_fn>(rb)(buf, len);
}

sdint4 cyt_check_random_crypto(const char *crypto_name) {
  if (!crypto_name || !*crypto_name) return 0;
  cyt_crypto *lib = cyt_find_crypto(crypto_name, 1);
  return lib && lib->cipher_gen_random;
}

void cyt_rand_init(void) {
  cyt_multi_thread_setup();
  udbyte scratch[128];
  // Draws and discards 0 to 127 bytes. The mask keeps the count below the size of scratch, and a
  // count of 0 returns at once.
  cyt_rand_bytes(nullptr, scratch, static_cast<sdint4>(time(nullptr) & 0x7F));
}

void cyt_rand_destroy(void *mem_ctx) {
  cyt_multi_thread_cleanup(mem_ctx);
  void *cleanup = cyt_get_ssl_lib()->RAND_cleanup;
  if (cleanup) fn<void_fn>(cleanup)();
}

void cyt_rand_add(const void *buf, sdint4 len, double entropy) {
  void *add = cyt_get_ssl_lib()->RAND_add;
  if (add && buf && len > 0) fn<rand_add_fn>(add)(buf, len, entropy);
}

void cyt_rand_seed(const void *buf, sdint4 len) {
  // Credits every byte as fully random: 16 bytes are added with an entropy of 16.
  cyt_rand_add(buf, len, static_cast<double>(len));
}

// Writes exactly len characters and no terminator; a caller that wants a C string adds it.
sdint4 cyt_gen_rand_str(const char *crypto_name, char *out, sdint4 len) {
  if (len <= 0) return 1;
  if (!out) return 0;
  udbyte pool[64];
  sdint4 have = 0, used = 0;
  for (sdint4 i = 0; i < len;) {
    if (used == have) {
      // Anything but 1 is a failure, and the characters already written are wiped so that no
      // partial string is left in out.
      if (cyt_rand_bytes(crypto_name, pool, sizeof pool) != 1) {
        memset(out, 0, static_cast<size_t>(len));
        return 0;
      }
      have = sizeof pool;
      used = 0;
    }
    udbyte r = pool[used++];
    // i moves only when a byte is accepted. Byte 247 gives 247 % 62 = 61, the letter z; 248 to 255
    // are skipped and cost another draw.
    if (r < kAcceptBelow) out[i++] = kAlphabet[r % kAlphabetLen];
  }
  memset(pool, 0, sizeof pool);
  return 1;
}

sdint4 cyt_str_need_encode(const udbyte *data, udint4 len) {
  if (!data) return 0;
  // A zero byte would end a C string early. The encoded form has none, because cyt_encode_str sets
  // the low bit of each byte it writes.
  return memchr(data, 0, len) != nullptr;
}

// Saturates where the packed size passes 32 bits.
udint4 cyt_calc_encode_size(udint4 len) {
  // Rounds 8 * len bits up to whole 7-bit chunks: 1 byte needs 2, 7 need 8, 8 need 10.
  udint8 n = (8ull * len + 6) / 7;
  return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<udint4>(n);
}

sdint4 cyt_encode_str(void *mem_ctx, const udbyte *in, udint4 in_len, udbyte *out, udint4 out_cap,
                      udint4 *out_len) {
  udint8 need = (8ull * in_len + 6) / 7;  // may pass 32 bits
  if (out_cap < need || (in_len && (!in || !out))) return 0;
  udbyte *scratch;
  const udbyte *src = input_copy(mem_ctx, in, in_len, out, &scratch);
  // A null in was refused above, so null here means that the copy could not be allocated.
  if (!src && in_len) return 0;
  // Whole groups: 7 bytes, 56 bits, become 8 chunks of 7 bits.
  udint4 o = 0, i = 0;
  for (; i + 7 <= in_len; i += 7) {
    udint8 v = 0;
    for (int k = 0; k < 7; k++) v = (v << 8) | src[i + k];
    for (int k = 7; k >= 0; k--) out[o++] = static_cast<udbyte>(((v >> (7 * k)) & 0x7F) << 1 | 1);
  }
  udint4 rest = in_len - i;
  if (rest) {
    udint8 v = 0;
    for (udint4 k = 0; k < rest; k++) v = (v << 8) | src[i + k];
    // One to six bytes need one chunk more than their count. A single 0xFF has 8 bits in 2 chunks:
    // shifted left by 6 it is 0x3FC0, split into 0x7F and 0x40, and stored as 0xFF and 0x81.
    udint4 bits = 8 * rest, chunks = rest + 1;
    v <<= 7 * chunks - bits;  // the last chunk is filled with zero bits
    for (int k = static_cast<int>(chunks) - 1; k >= 0; k--)
      out[o++] = static_cast<udbyte>(((v >> (7 * k)) & 0x7F) << 1 | 1);
  }
  mem_free(mem_ctx, scratch);
  if (out_len) *out_len = o;
  return 1;
}

sdint4 cyt_decode_str(void *mem_ctx, const udbyte *in, udint4 in_len, udbyte *out, udint4 out_cap,
                      udint4 *out_len) {
  // Rounds down, since the fill bits carry no data: 2 characters give 1 byte, 10 give 8.
  udint4 need = static_cast<udint4>((7ull * in_len) / 8);
  if (out_cap < need || (in_len && !in) || (need && !out)) return 0;
  udbyte *scratch;
  const udbyte *src = input_copy(mem_ctx, in, in_len, out, &scratch);
  if (!src && in_len) return 0;
  udint4 o = 0;
  for (udint4 i = 0; i < in_len; i += 8) {
    udint4 j = in_len - i < 8 ? in_len - i : 8;
    udint8 v = 0;
    for (udint4 k = 0; k < j; k++) v = (v << 7) | (src[i + k] >> 1);
    // A short group of j characters holds j - 1 whole bytes, so a lone trailing character yields
    // nothing. For 0xFF, 0x81 the value is 0x3FC0, and dropping 6 bits returns 0xFF.
    udint4 bytes = j == 8 ? 7 : j - 1;
    v >>= 7 * j - 8 * bytes;  // leftover bits are dropped
    for (int k = static_cast<int>(bytes) - 1; k >= 0; k--)
      out[o++] = static_cast<udbyte>(v >> (8 * k));
  }
  mem_free(mem_ctx, scratch);
  if (out_len) *out_len = o;
  return 1;
}

// Bit i trades places with bit 7 - i: a permutation that is its own inverse.
udbyte cyt_encryption_char(udbyte c) {
  // Swaps the nibbles, then bit pairs, then single bits: 0x01 becomes 0x10, 0x40 and at last 0x80.
  c = static_cast<udbyte>((c & 0xF0) >> 4 | (c & 0x0F) << 4);
  c = static_cast<udbyte>((c & 0xCC) >> 2 | (c & 0x33) << 2);
  c = static_cast<udbyte>((c & 0xAA) >> 1 | (c & 0x55) << 1);
  return c;
}

sdint4 cyt_encryption_for_txt(const char *text, char *out) {
  if (!out) return 0;
  if (!text || !*text) {
    out[0] = 0;
    return 0;
  }
  sdint4 n = 0;
  // Only a zero byte maps to zero, so the result has the length of the text and a second pass
  // restores it. Each byte is read before it is written, so out may be text itself.
  for (; text[n]; n++)
    out[n] = static_cast<char>(cyt_encryption_char(static_cast<udbyte>(text[n])));
  out[n] = 0;
  return n;
}

ZQL_C_END
