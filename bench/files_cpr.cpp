// cpr_* against calling zlib and snappy directly (resolved the same way, so
// the difference is the loader's own work).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <random>
#include <string>
#include <vector>

#include "pub/cpr.h"

namespace {

// The signatures follow zlib's C prototypes, since dlsym returns an untyped pointer and a mismatch
// here would only show when the call is made. The length is an unsigned long pointer, so callers
// can't pass the address of a udint4.
typedef int (*compress2_fn)(unsigned char *, unsigned long *, const unsigned char *, unsigned long,
                            int);
typedef int (*uncompress_fn)(unsigned char *, unsigned long *, const unsigned char *,
                             unsigned long);
typedef int (*snpy_fn)(const char *, size_t, char *, size_t *);

// Looks up the four entry points once and also runs the cpr loaders, so that no library loading
// falls inside a timed loop. The handles are kept open, as the function pointers must stay valid
// until the process ends.
struct Direct {
  compress2_fn compress2;
  uncompress_fn uncompress;
  snpy_fn snpy_compress;
  snpy_fn snpy_uncompress;
  Direct() {
    void *z = dlopen("libz.so.1", RTLD_NOW);
    void *s = dlopen("libsnappy.so.1", RTLD_NOW);
    compress2 = reinterpret_cast<compress2_fn>(dlsym(z, "compress2"));
    uncompress = reinterpret_cast<uncompress_fn>(dlsym(z, "uncompress"));
    snpy_compress = reinterpret_cast<snpy_fn>(dlsym(s, "snappy_compress"));
    snpy_uncompress = reinterpret_cast<snpy_fn>(dlsym(s, "snappy_uncompress"));
    cpr_zlib_load();
    cpr_snpy_load();
    // One large deflate first: glibc then serves deflate's 256 KiB state from
    // the heap instead of a fresh mapping, whichever benchmark runs first.
    std::vector<unsigned char> in(1 << 20, 'a'), out((1 << 20) + 1024);
    // The room is enough for any result: zlib's bound for 1 MiB of input is 1,048,909 bytes, and
    // out holds 1,049,600.
    unsigned long len = out.size();
    // Level -1 is zlib's default. The output is dropped, since the call is made for its effect on
    // the heap.
    compress2(out.data(), &len, in.data(), in.size(), -1);
  }
};

// The local static is built on the first call, so whichever benchmark runs first pays for the
// setup. The cpr benchmarks call this too and ignore the result, to get the same starting state.
const Direct &direct() {
  static Direct d;
  return d;
}

// Text-like data: words from a small vocabulary.
std::string body(size_t n) {
  static const char *words[] = {"select ", "from ", "where ", "table_", "42, ", "'abc' ", "\n"};
  // The fixed seed makes body(n) return the same bytes for the same n, so both sides of a
  // comparison work on identical input.
  std::mt19937 rng(7);
  std::string s;
  while (s.size() < n) s += words[rng() % 7];
  // The loop may overshoot by up to 6 bytes, as the longest word has 7 characters; the cut brings
  // the size to exactly n.
  s.resize(n);
  return s;
}

void args(benchmark::internal::Benchmark *b) { b->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20); }

void BM_cpr_compress(benchmark::State &st) {
  direct();
  std::string in = body(st.range(0));
  // Twice the input plus 64 stays above zlib's worst case even for small input: 1,024 bytes get
  // 2,112, where the bound is 1,037.
  std::vector<char> out(in.size() * 2 + 64);
  for (auto _ : st) {
    // The length is capacity on entry and compressed size on return, so it must be reset in each
    // iteration; otherwise the next call would see only the room the last result took.
    udint4 len = out.size();
    benchmark::DoNotOptimize(cpr_compress(out.data(), &len, in.data(), in.size()));
  }
  // Throughput counts uncompressed bytes here and in the decompressing benchmarks, which keeps the
  // rates comparable.
  st.SetBytesProcessed(st.iterations() * in.size());
}
BENCHMARK(BM_cpr_compress)->Apply(args);

void BM_zlib_compress2(benchmark::State &st) {
  const Direct &d = direct();
  std::string in = body(st.range(0));
  std::vector<unsigned char> out(in.size() * 2 + 64);
  for (auto _ : st) {
    unsigned long len = out.size();
    benchmark::DoNotOptimize(d.compress2(
        out.data(), &len, reinterpret_cast<const unsigned char *>(in.data()), in.size(), -1));
  }
  st.SetBytesProcessed(st.iterations() * in.size());
}
BENCHMARK(BM_zlib_compress2)->Apply(args);

void BM_cpr_uncompress(benchmark::State &st) {
  direct();
  std::string in = body(st.range(0));
  // out has exactly the original size, so a round trip fills it with nothing to spare.
  std::vector<char> z(in.size() * 2 + 64), out(in.size());
  udint4 zlen = z.size();
  // Compressed once before the loop; zlen then holds the real stream length, while z itself stays
  // larger.
  cpr_compress(z.data(), &zlen, in.data(), in.size());
  for (auto _ : st) {
    udint4 len = out.size();
    benchmark::DoNotOptimize(cpr_uncompress(out.data(), &len, z.data(), zlen));
  }
  st.SetBytesProcessed(st.iterations() * in.size());
}
BENCHMARK(BM_cpr_uncompress)->Apply(args);

void BM_zlib_uncompress(benchmark::State &st) {
  const Direct &d = direct();
  std::string in = body(st.range(0));
  std::vector<char> z(in.size() * 2 + 64), out(in.size());
  udint4 zlen = z.size();
  // The stream comes from cpr_compress here as well, so zlib decodes the same bytes as
  // BM_cpr_uncompress. This relies on cpr_compress writing a plain zlib stream.
  cpr_compress(z.data(), &zlen, in.data(), in.size());
  for (auto _ : st) {
    unsigned long len = out.size();
    benchmark::DoNotOptimize(d.uncompress(reinterpret_cast<unsigned char *>(out.data()), &len,
                                          reinterpret_cast<const unsigned char *>(z.data()), zlen));
  }
  st.SetBytesProcessed(st.iterations() * in.size());
}
BENCHMARK(BM_zlib_uncompress)->Apply(args);

void BM_cpr_snpy_compress(benchmark::State &st) {
  direct();
  std::string in = body(st.range(0));
  // The output is sized by the library's worst case for this input length, not by a guess as in
  // the zlib benchmarks.
  std::vector<char> out(cpr_snpy_max_compressed_length(in.size()));
  for (auto _ : st) {
    udint4 len = out.size();
    benchmark::DoNotOptimize(cpr_snpy_compress(in.data(), in.size(), out.data(), &len));
  }
  st.SetBytesProcessed(st.iterations() * in.size());
}
BENCHMARK(BM_cpr_snpy_compress)->Apply(args);

void BM_snappy_compress(benchmark::State &st) {
  const Direct &d = direct();
  std::string in = body(st.range(0));
  std::vector<char> out(cpr_snpy_max_compressed_length(in.size()));
  for (auto _ : st) {
    // Snappy writes the length through a size_t pointer, so this can't be the udint4 that the cpr
    // call takes.
    size_t len = out.size();
    benchmark::DoNotOptimize(d.snpy_compress(in.data(), in.size(), out.data(), &len));
  }
  st.SetBytesProcessed(st.iterations() * in.size());
}
BENCHMARK(BM_snappy_compress)->Apply(args);

void BM_cpr_snpy_uncompress(benchmark::State &st) {
  direct();
  std::string in = body(st.range(0));
  std::vector<char> z(cpr_snpy_max_compressed_length(in.size())), out(in.size());
  udint4 zlen = z.size();
  cpr_snpy_compress(in.data(), in.size(), z.data(), &zlen);
  for (auto _ : st) {
    udint4 len = out.size();
    benchmark::DoNotOptimize(cpr_snpy_uncompress(z.data(), zlen, out.data(), &len));
  }
  st.SetBytesProcessed(st.iterations() * in.size());
}
BENCHMARK(BM_cpr_snpy_uncompress)->Apply(args);

void BM_snappy_uncompress(benchmark::State &st) {
  const Direct &d = direct();
  std::string in = body(st.range(0));
  std::vector<char> z(cpr_snpy_max_compressed_length(in.size())), out(in.size());
  udint4 zlen = z.size();
  // Prepared through the cpr call, so both snappy decompression benchmarks read the same
  // compressed bytes.
  cpr_snpy_compress(in.data(), in.size(), z.data(), &zlen);
  for (auto _ : st) {
    size_t len = out.size();
    benchmark::DoNotOptimize(d.snpy_uncompress(z.data(), zlen, out.data(), &len));
  }
  st.SetBytesProcessed(st.iterations() * in.size());
}
BENCHMARK(BM_snappy_uncompress)->Apply(args);

}  // namespace
