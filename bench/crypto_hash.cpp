// cyt_hash_gen_digest for SHA-256 and SM3 against the same EVP calls made
// directly.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "crypto/cyt.h"

namespace {

// Times digests through the layer and through a fresh EVP context per call, on equal buffers. A
// function-local static initialises the layer on the first BM_LayerDigest and destroys it at
// process exit. The route set by cyt_set_enc_type outlives the call, so BM_LayerDigest puts 1 back
// on both ways out. Args feeds both benchmarks, so their rows pair up by id and size.
struct Layer {
  Layer() { cyt_sys_init(nullptr); }
  ~Layer() { cyt_sys_destroy(nullptr); }
};
void layer() { static Layer l; }

// args: hash id, size, route
void BM_LayerDigest(benchmark::State &st) {
  layer();
  udint4 id = static_cast<udint4>(st.range(0));
  udint4 len = static_cast<udint4>(st.range(1));
  cyt_set_enc_type(static_cast<sdint4>(st.range(2)));
  std::vector<udbyte> in(len, 0x3a);
  udbyte out[64];
  // A trial call before timing: a negative result skips the run, so that a failing call is not
  // measured.
  if (cyt_hash_gen_digest(id, in.data(), len, out, sizeof out) < 0) {
    st.SkipWithError("route unavailable");
    cyt_set_enc_type(1);
    return;
  }
  for (auto _ : st)
    benchmark::DoNotOptimize(cyt_hash_gen_digest(id, in.data(), len, out, sizeof out));
  cyt_set_enc_type(1);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
}

void BM_EvpDigest(benchmark::State &st) {
  const EVP_MD *md = st.range(0) == 0xA80 ? EVP_sm3() : EVP_sha256();
  udint4 len = static_cast<udint4>(st.range(1));
  std::vector<udbyte> in(len, 0x3a);
  udbyte out[64];
  for (auto _ : st) {
    // Creating and freeing the context is inside the loop and counts towards the reference time.
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    unsigned int n = 0;
    EVP_DigestInit_ex(c, md, nullptr);
    EVP_DigestUpdate(c, in.data(), len);
    EVP_DigestFinal_ex(c, out, &n);
    EVP_MD_CTX_free(c);
    benchmark::DoNotOptimize(n);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * len);
}

void Args(benchmark::internal::Benchmark *b, bool layer) {
  // The layer gets 0x900 on routes 1 and 0 and 0xA80 on route 1, at four sizes: 12 runs against 8
  // for EVP.
  for (long id : {0x900L, 0xA80L})
    for (long route : layer ? std::vector<long>{1, 0} : std::vector<long>{1})
      for (long size : {16L, 256L, 4096L, 32768L}) {
        if (route == 0 && id == 0xA80) continue;  // SM3 has no low-level route
        b->Args({id, size, route});
      }
  b->ArgNames({"id", "size", "route"});
}

BENCHMARK(BM_LayerDigest)->Apply([](benchmark::internal::Benchmark *b) { Args(b, true); });
BENCHMARK(BM_EvpDigest)->Apply([](benchmark::internal::Benchmark *b) { Args(b, false); });

}  // namespace
