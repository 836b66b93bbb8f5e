// The 6-bit text form against zlib level 1 (compress2, uncompress) and
// memcpy on the same mixed text, each pair timed back to back.
#include "dta/dta_cpr.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "time_paired.h"

namespace {

// zlib.h is not included, so these two types must match zlib's own prototypes by hand: the lengths
// are unsigned long and the second argument points to the output length.
typedef int (*compress2_fn)(unsigned char *, unsigned long *, const unsigned char *, unsigned long,
                            int);
typedef int (*uncompress_fn)(unsigned char *, unsigned long *, const unsigned char *,
                             unsigned long);

// Finds zlib at run time, so libz.so.1 has to be installed. The handle is never closed, which
// keeps the two pointers valid for the life of the process.
struct Zlib {
  compress2_fn compress2;
  uncompress_fn uncompress;
  Zlib() {
    void *z = dlopen("libz.so.1", RTLD_NOW);
    compress2 = reinterpret_cast<compress2_fn>(dlsym(z, "compress2"));
    uncompress = reinterpret_cast<uncompress_fn>(dlsym(z, "uncompress"));
    // One large deflate first: glibc then serves deflate's 256 KiB state
    // from the heap, not from a fresh mapping per call.
    std::vector<unsigned char> in(1 << 20, 'a'), out((1 << 20) + 1024);
    // On entry len is the room in out, on return the compressed size. The 1024 spare bytes exceed
    // zlib's worst-case growth for 1 MiB, which is 333 bytes.
    unsigned long len = out.size();
    compress2(out.data(), &len, in.data(), in.size(), 1);
  }
};

// The load and the warm-up deflate run once, on the first call, which the benchmarks make before
// their timed part.
const Zlib &zlib() {
  static Zlib z;
  return z;
}

// Column text as stored: words, names, numbers, punctuation, a few bytes
// outside ASCII. 64 values of 16 to 120 bytes.
std::vector<std::string> values() {
  // The draw below uses rng() % 14, so that number has to change with the length of this list.
  static const char *words[] = {"carefully ", "final ", "deposits ",  "Supplier#000000",
                                "42",         ", ",     "ironic ",    "packages. ",
                                "Brand#23 ",  "x-ray ", "\xE9t\xE9 ", "LARGE PLATED ",
                                "7.25 ",      "(qty) "};
  // The fixed seed makes every call return the same 64 strings, so all three benchmarks work on
  // the same text.
  std::mt19937 rng(59);
  std::vector<std::string> v;
  for (int i = 0; i < 64; i++) {
    std::string s;
    size_t n = 16 + rng() % 105;
    while (s.size() < n) s += words[rng() % 14];
    // Cuts the last word to reach exactly n: for n = 20, "carefully " and "Supplier#000000" make
    // 25 bytes and end as "carefully Supplier#0".
    s.resize(n);
    v.push_back(s);
  }
  return v;
}

size_t total(const std::vector<std::string> &v) {
  size_t n = 0;
  for (const auto &s : v) n += s.size();
  return n;
}

// Call it after run_paired, whose ours_ns and ref_ns it reads. Bytes per ns times 1000 is MB/s: 68
// bytes in 100 ns give 680. A time of zero gives a rate of 0 instead of a division by zero.
void mbps(benchmark::State &st, size_t bytes_per_call) {
  double ours = st.counters["ours_ns"], ref = st.counters["ref_ns"];
  st.counters["ours_MBps"] = ours > 0 ? bytes_per_call * 1e3 / ours : 0;
  st.counters["ref_MBps"] = ref > 0 ? bytes_per_call * 1e3 / ref : 0;
}

void BM_dta_compress_vs_zlib1(benchmark::State &st) {
  const Zlib &z = zlib();
  auto v = values();
  // 400 bytes is more than three times the longest value (3 * 120 = 360), the room per input byte
  // that the decompress benchmark also allows.
  std::vector<udbyte> out(400);
  std::vector<unsigned char> zout(400);
  timebench::run_paired(
      st,
      [&](size_t k) {
        const std::string &s = v[k % v.size()];
        udint2 n, mode;
        benchmark::DoNotOptimize(dta_compress(reinterpret_cast<const udbyte *>(s.data()),
                                              udint2(s.size()), out.data(), &n, &mode));
      },
      [&](size_t k) {
        const std::string &s = v[k % v.size()];
        // Set anew for each call, because compress2 replaces the capacity with the compressed size
        // and the next value would otherwise see a smaller buffer.
        unsigned long n = zout.size();
        benchmark::DoNotOptimize(z.compress2(
            zout.data(), &n, reinterpret_cast<const unsigned char *>(s.data()), s.size(), 1));
      });
  mbps(st, total(v) / v.size());
}
BENCHMARK(BM_dta_compress_vs_zlib1);

void BM_dta_decompress_vs_zlib1(benchmark::State &st) {
  const Zlib &z = zlib();
  auto v = values();
  // Both compressed forms are made up front, in the order of v, so only decompression is timed and
  // equal k means the same text on both sides.
  std::vector<std::vector<udbyte>> six;
  std::vector<std::vector<unsigned char>> zz;
  for (const auto &s : v) {
    std::vector<udbyte> a(s.size() * 3);
    udint2 n, mode;
    dta_compress(reinterpret_cast<const udbyte *>(s.data()), udint2(s.size()), a.data(), &n, &mode);
    // Trimmed to the bytes written, since a.size() is later passed as the compressed length.
    a.resize(n);
    six.push_back(a);
    std::vector<unsigned char> b(400);
    unsigned long m = b.size();
    z.compress2(b.data(), &m, reinterpret_cast<const unsigned char *>(s.data()), s.size(), 1);
    b.resize(m);
    zz.push_back(b);
  }
  // One output buffer serves both sides, so neither gains from a destination that is warmer in the
  // cache.
  std::vector<udbyte> out(400);
  timebench::run_paired(
      st,
      [&](size_t k) {
        const auto &a = six[k % six.size()];
        sdint4 n = sdint4(out.size());
        benchmark::DoNotOptimize(dta_decompress(a.data(), udint2(a.size()), out.data(), &n, 1));
      },
      [&](size_t k) {
        const auto &b = zz[k % zz.size()];
        unsigned long n = out.size();
        benchmark::DoNotOptimize(z.uncompress(out.data(), &n, b.data(), b.size()));
      });
  // The rate counts the average plain-text size and not the compressed input, so it compares
  // directly with the compression figures.
  mbps(st, total(v) / v.size());
}
BENCHMARK(BM_dta_decompress_vs_zlib1);

// memcpy of the same bytes, for scale.
void BM_dta_compress_vs_memcpy(benchmark::State &st) {
  auto v = values();
  std::vector<udbyte> out(400);
  timebench::run_paired(
      st,
      [&](size_t k) {
        const std::string &s = v[k % v.size()];
        udint2 n, mode;
        benchmark::DoNotOptimize(dta_compress(reinterpret_cast<const udbyte *>(s.data()),
                                              udint2(s.size()), out.data(), &n, &mode));
      },
      [&](size_t k) {
        const std::string &s = v[k % v.size()];
        std::memcpy(out.data(), s.data(), s.size());
        benchmark::ClobberMemory();
      });
  mbps(st, total(v) / v.size());
}
BENCHMARK(BM_dta_compress_vs_memcpy);

}  // namespace
