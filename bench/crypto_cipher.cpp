// cyt_do_encrypt / cyt_do_decrypt on both routes against the same EVP calls
// made directly, and the key cache's hit against its miss.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "crypto/cyt.h"

namespace {

// The cipher benchmarks run one key, IV and input through the crypto layer and through bare EVP
// calls, each first encrypting once so that the decrypt direction has real ciphertext to work on.
// The arguments keep the same positions on both sides, so results can be matched by id, size and
// direction. The key-set benchmarks call cyt_gen_key_set with either a fixed key or a changing
// one, using the context that Layer sets up.
const char kIv[] = "CayMYvwpQYT61AiMDA8mc6LKtmdSTWBZ";  // the default IV setting

struct Layer {
  int ctx = 0;
  Layer() { cyt_sys_init(&ctx); }
  ~Layer() { cyt_sys_destroy(&ctx); }
};
// Initialized on first use and destroyed at program exit; each benchmark that needs the layer
// calls this before anything else.
Layer &layer() {
  static Layer l;
  return l;
}

udbyte kKey[32] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45,
                   0x67, 0x89, 0xab, 0xcd, 0xef, 0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5,
                   0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

// args: cipher id, size, route (1 EVP, 0 key sets), direction (1 encrypt)
void BM_Layer(benchmark::State &st) {
  layer();
  udint4 id = static_cast<udint4>(st.range(0));
  udint4 len = static_cast<udint4>(st.range(1));
  cyt_set_enc_type(static_cast<sdint4>(st.range(2)));
  bool enc = st.range(3) == 1;
  udint4 klen = cyt_find_cipher_by_id(id)->key_size;
  // CBC padding adds 1 to 16 bytes, so 16 bytes of input become 32 of ciphertext, and len + 16 is
  // always enough.
  std::vector<udbyte> in(len, 0x5c), ct(len + 16), out(len + 16);
  // Also probes the route: a negative result skips the benchmark instead of timing failures.
  sdint4 clen = cyt_do_encrypt(nullptr, id, kKey, klen, in.data(), len, ct.data(), len + 16);
  if (clen < 0) {
    st.SkipWithError("route unavailable");
    return;
  }
  for (auto _ : st) {
    sdint4 r = enc ? cyt_do_encrypt(nullptr, id, kKey, klen, in.data(), len, out.data(), len + 16)
                   : cyt_do_decrypt(nullptr, id, kKey, klen, ct.data(), static_cast<udint4>(clen),
                                    out.data(), len + 16);
    benchmark::DoNotOptimize(r);
  }
  // The route is not tied to this run, so route 1 is put back for whatever runs next.
  cyt_set_enc_type(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
}

// The same operation written against EVP directly: one context per call.
void BM_Evp(benchmark::State &st) {
  udint4 id = static_cast<udint4>(st.range(0));
  udint4 len = static_cast<udint4>(st.range(1));
  bool enc = st.range(3) == 1;
  const EVP_CIPHER *cipher = id == 0x42 ? EVP_sm4_cbc() : EVP_aes_256_cbc();
  std::vector<udbyte> in(len, 0x5c), ct(len + 16), out(len + 16);
  auto run = [&](bool e, const udbyte *src, int n, udbyte *dst) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    if (e) {
      // Both ciphers take a 16-byte IV, so only the first 16 characters of kIv are used.
      EVP_EncryptInit_ex(c, cipher, nullptr, kKey, reinterpret_cast<const udbyte *>(kIv));
      EVP_EncryptUpdate(c, dst, &n1, src, n);
      // The final call writes behind what the update produced. For 16 bytes of input the update
      // gives 16 and the final call adds a full padding block, 32 in all.
      EVP_EncryptFinal_ex(c, dst + n1, &n2);
    } else {
      EVP_DecryptInit_ex(c, cipher, nullptr, kKey, reinterpret_cast<const udbyte *>(kIv));
      EVP_DecryptUpdate(c, dst, &n1, src, n);
      EVP_DecryptFinal_ex(c, dst + n1, &n2);
    }
    EVP_CIPHER_CTX_free(c);
    return n1 + n2;
  };
  int clen = run(true, in.data(), static_cast<int>(len), ct.data());
  for (auto _ : st) {
    int r = enc ? run(true, in.data(), static_cast<int>(len), out.data())
                : run(false, ct.data(), clen, out.data());
    benchmark::DoNotOptimize(r);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
}

// The layer gets 24 argument sets, 16 for 0x802 and 8 for 0x42; the EVP side has only route 1 and
// gets 16.
void Args(benchmark::internal::Benchmark *b, bool layer) {
  for (long id : {0x802L, 0x42L})
    for (long dir : {1L, 0L})
      for (long route : layer ? std::vector<long>{1, 0} : std::vector<long>{1})
        for (long size : {16L, 256L, 4096L, 32768L}) {
          if (layer && route == 0 && id == 0x42) continue;  // SM4 has no key-set route
          b->Args({id, size, route, dir});
        }
  b->ArgNames({"id", "size", "route", "enc"});
}

BENCHMARK(BM_Layer)->Apply([](benchmark::internal::Benchmark *b) { Args(b, true); });
BENCHMARK(BM_Evp)->Apply([](benchmark::internal::Benchmark *b) { Args(b, false); });

alignas(16) udbyte g_ks[CYT_KEY_SET_SIZE];

void BM_KeyCacheHit(benchmark::State &st) {
  layer();
  // Puts the key in the cache before timing, so that the timed calls find it.
  cyt_gen_key_set(&layer().ctx, 0x802, kKey, 32, g_ks, 1, 0);
  for (auto _ : st)
    benchmark::DoNotOptimize(cyt_gen_key_set(&layer().ctx, 0x802, kKey, 32, g_ks, 1, 0));
}
BENCHMARK(BM_KeyCacheHit);

// Every key new: a failed lookup, the expansion, and an insert that evicts
// once the cache is full.
void BM_KeyCacheMiss(benchmark::State &st) {
  layer();
  udbyte key[32];
  memcpy(key, kKey, 32);
  udint4 n = 0;
  for (auto _ : st) {
    n++;
    // Only the first four bytes change with the counter; the other 28 stay those of kKey.
    memcpy(key, &n, sizeof n);
    benchmark::DoNotOptimize(cyt_gen_key_set(&layer().ctx, 0x802, key, 32, g_ks, 1, 0));
  }
}
BENCHMARK(BM_KeyCacheMiss);

}  // namespace
