// Packed batches, 10,000 rows of (INT, BIGINT, VARCHAR(20), DEC(18,2)):
// packing in the plain and auto forms and unpacking into a new batch (plain
// and extended, as the client reads), compressed and not. References: a
// memcpy of the uncompressed packet's bytes (the floor) and zlib's
// compress2 / uncompress of the same body through cpr_compress /
// cpr_uncompress.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bdta/bdta3_pack.h"
#include "calc/xdec.h"
#include "dta/ntype.h"
#include "knl/rt_env.h"
#include "pub/cpr.h"

namespace {

constexpr udint4 kRows = 10000;

// A pool kind that keeps given-back blocks for the next request of the same
// size, as the client's variable pool reuses its extents: the runs measure
// decoding, not the kernel handing out fresh pages.
struct Pool {
  std::unordered_map<void *, size_t> size_of;
  std::unordered_multimap<size_t, void *> spare;
};
void *bench_alloc(void *, void *backing, size_t n, const char *, sdint4) {
  auto *pool = static_cast<Pool *>(backing);
  auto it = pool->spare.find(n);
  if (it != pool->spare.end()) {
    void *p = it->second;
    pool->spare.erase(it);
    return p;
  }
  void *p = std::malloc(n ? n : 1);
  pool->size_of[p] = n;
  return p;
}
void bench_free(void *, void *backing, void *p) {
  auto *pool = static_cast<Pool *>(backing);
  pool->spare.emplace(pool->size_of[p], p);
}

struct World {
  rt_memobj mo{};
  Pool backing;
  bdta3 *b = nullptr;
  udint4 cap = 0;
  std::vector<udbyte> plain, ext, zip, ext_zip;  // packets
  World() {
    cpr_zlib_load();
    mo.kind = RT_MEMOBJ_POOL;
    mo.alloc = bench_alloc;
    mo.free = bench_free;
    mo.backing = &backing;
    const udint2 types[] = {NTYPE_INT, NTYPE_BIGINT, NTYPE_VARCHAR, NTYPE_DEC};
    b = bdta3_create_with_col_data(nullptr, &mo, 4, types, kRows);
    for (udint2 j = 0; j < 4; j++) {
      memset(b->cols[j].coldata->states, 1, kRows);
      b->cols[j].all_not_null = 1;
    }
    auto *i4 = static_cast<sdint4 *>(b->cols[0].coldata->values);
    auto *i8 = static_cast<sdint8 *>(b->cols[1].coldata->values);
    auto *dec = static_cast<xdec *>(b->cols[3].coldata->values);
    for (udint4 r = 0; r < kRows; r++) {
      i4[r] = (sdint4)(r * 7919 % 100003);
      i8[r] = (sdint8)r * 1000003;
      std::string s = "customer-" + std::to_string(r * 31 % 99991);
      s.resize(10 + r % 11, 'x');  // 10 to 20 bytes
      bdta3_col_assign_str(nullptr, &mo, &b->cols[2], r, reinterpret_cast<const udbyte *>(s.data()),
                           (udint4)s.size(), 0);
      std::string d = std::to_string(r * 13 % 1000000) + "." + std::to_string(r % 100);
      xdec_from_char(&dec[r], d.data(), (sdint4)d.size());
    }
    b->n_rows = kRows;
    // The extended form's DEC is shorter: the buffer takes the larger.
    cap = (udint4)std::max(bdta3_get_byte_len_low_ex(b, 0, kRows, nullptr, 1, 1),
                           bdta3_get_byte_len_low(b, 0, kRows, nullptr));
    plain = pack(0, false);
    ext = pack(1, false);
    zip = pack(0, true);
    ext_zip = pack(1, true);
  }
  std::vector<udbyte> pack(sdint4 extended, bool compress, bdta3 *from = nullptr) {
    if (from == nullptr) from = b;
    std::vector<udbyte> out(cap);
    udint4 len = cap;
    sdint4 err = 0;
    bdta3_package_with_space_low(nullptr, &mo, from, 0, kRows, out.data(), &len, compress ? 1 : 0,
                                 nullptr, extended, &err);
    if (err != 0) abort();
    out.resize(len);
    return out;
  }
  // An uncompressed packet of column j alone.
  std::vector<udbyte> column(udint2 j, sdint4 extended) {
    bdta3 *one = bdta3_create(nullptr, &mo, 1, &b->types[j]);
    bdta3_col_attach(one, 0, &b->cols[j], nullptr);
    one->cols[0].all_not_null = 1;
    one->n_rows = kRows;
    std::vector<udbyte> p = pack(extended, false, one);
    bdta3_free2(nullptr, &mo, one);
    return p;
  }
};

World &world() {
  static World w;
  return w;
}

void BM_PackPlain(benchmark::State &st) {
  World &w = world();
  bool zip = st.range(0) != 0;
  std::vector<udbyte> out(w.cap);
  udint4 len = 0;
  for (auto _ : st) {
    len = w.cap;
    bdta3_package_with_buf_ex(nullptr, &w.mo, w.b, 0, kRows, out.data(), &len, zip ? 1 : 0,
                              nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)w.plain.size());
  st.counters["packet_bytes"] = len;
}
BENCHMARK(BM_PackPlain)->Arg(0)->Arg(1);

void BM_PackAuto(benchmark::State &st) {
  World &w = world();
  bool zip = st.range(0) != 0;
  std::vector<udbyte> out(w.cap);
  bdta3_pack_cache cache{};
  udint4 len = w.cap;
  // A trial first, so the columns that pay are marked.
  bdta3_package_with_buf_auto_mode(nullptr, &w.mo, w.b, 0, kRows, out.data(), &len, &cache);
  for (auto _ : st) {
    // Position 1 of a cycle (a compressed trial) or 5 (compression off).
    cache.packet_no = zip ? 256 : 4;
    cache.zip_on = 0;
    len = w.cap;
    bdta3_package_with_buf_auto_mode(nullptr, &w.mo, w.b, 0, kRows, out.data(), &len, &cache);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)w.plain.size());
  st.counters["packet_bytes"] = len;
  bdta3_free(nullptr, &w.mo, cache.buf);
  bdta3_free(nullptr, &w.mo, cache.col_marks);
}
BENCHMARK(BM_PackAuto)->Arg(0)->Arg(1);

// Arguments: extended form, compressed.
void BM_Unpack(benchmark::State &st) {
  World &w = world();
  bool ext = st.range(0) != 0, zip = st.range(1) != 0;
  const std::vector<udbyte> &p = ext ? (zip ? w.ext_zip : w.ext) : (zip ? w.zip : w.plain);
  for (auto _ : st) {
    sdint4 err = 0;
    bdta3 *b = bdta3_unpack_low(nullptr, &w.mo, p.data(), kRows, ext ? 1 : 0, &err);
    benchmark::DoNotOptimize(b);
    bdta3_free2(nullptr, &w.mo, b);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)w.plain.size());
}
BENCHMARK(BM_Unpack)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// The same reads, each followed at once by its reference (the memcpy of the
// uncompressed packet, or zlib's uncompress of the compressed body), both
// timed in every iteration: on a shared machine the two then see the same
// load and caches, and the ratio of the medians is steadier than that of
// two separate runs. Arguments as BM_Unpack.
void BM_UnpackRatio(benchmark::State &st) {
  World &w = world();
  bool ext = st.range(0) != 0, zip = st.range(1) != 0;
  const std::vector<udbyte> &p = ext ? (zip ? w.ext_zip : w.ext) : (zip ? w.zip : w.plain);
  const std::vector<udbyte> &flat = ext ? w.ext : w.plain;
  std::vector<udbyte> out(std::max<size_t>(w.cap, flat.size()));
  std::vector<double> mine, ref;
  using clock = std::chrono::steady_clock;
  for (auto _ : st) {
    auto t0 = clock::now();
    sdint4 err = 0;
    bdta3 *b = bdta3_unpack_low(nullptr, &w.mo, p.data(), kRows, ext ? 1 : 0, &err);
    benchmark::DoNotOptimize(b);
    bdta3_free2(nullptr, &w.mo, b);
    auto t1 = clock::now();
    if (zip) {
      udint4 len = (udint4)out.size();
      cpr_uncompress(out.data(), &len, p.data() + BDTA3_PKT_HEAD_LEN,
                     (udint4)p.size() - BDTA3_PKT_HEAD_LEN);
    } else {
      memcpy(out.data(), flat.data(), flat.size());
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    auto t2 = clock::now();
    mine.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    ref.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + (long)v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  double m = median(mine), r = median(ref);
  st.counters["unpack_ns"] = m;
  st.counters["ref_ns"] = r;
  st.counters["ratio"] = m / r;
}
BENCHMARK(BM_UnpackRatio)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// One column's packet alone (arguments: column, extended form), against the
// memcpy of the same packet: where the time of a whole packet goes.
void BM_UnpackColumn(benchmark::State &st) {
  World &w = world();
  std::vector<udbyte> p = w.column((udint2)st.range(0), (sdint4)st.range(1));
  for (auto _ : st) {
    sdint4 err = 0;
    bdta3 *b = bdta3_unpack_low(nullptr, &w.mo, p.data(), kRows, (sdint4)st.range(1), &err);
    benchmark::DoNotOptimize(b);
    bdta3_free2(nullptr, &w.mo, b);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)p.size());
  st.counters["packet_bytes"] = (double)p.size();
}
BENCHMARK(BM_UnpackColumn)->Args({0, 0})->Args({1, 0})->Args({2, 0})->Args({3, 0})->Args({3, 1});

// The string column's values are chained by their lengths: walking the
// chain alone, each length read after the one before it, is the floor of
// any reader of that section.
void BM_WalkStrings(benchmark::State &st) {
  World &w = world();
  std::vector<udbyte> p = w.column(2, 0);
  // Header, one type code, the word 1: then the values.
  const udbyte *first = p.data() + BDTA3_PKT_HEAD_LEN + 2 + 4;
  for (auto _ : st) {
    const udbyte *q = first;
    for (udint4 r = 0; r < kRows; r++) {
      udint4 l;
      memcpy(&l, q + 4, 4);
      q += 8 + l;
      benchmark::DoNotOptimize(q);
    }
    if (q != p.data() + p.size()) abort();
  }
}
BENCHMARK(BM_WalkStrings);

// The floor: copying the uncompressed packet's bytes (argument: the
// extended form's packet, which is shorter by its DEC values).
void BM_Memcpy(benchmark::State &st) {
  World &w = world();
  const std::vector<udbyte> &p = st.range(0) ? w.ext : w.plain;
  std::vector<udbyte> out(p.size());
  for (auto _ : st) {
    memcpy(out.data(), p.data(), p.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)p.size());
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1);

void BM_ZlibCompress(benchmark::State &st) {
  World &w = world();
  const udbyte *body = w.plain.data() + BDTA3_PKT_HEAD_LEN;
  udint4 n = (udint4)w.plain.size() - BDTA3_PKT_HEAD_LEN;
  std::vector<udbyte> out(w.cap);
  udint4 len = 0;
  for (auto _ : st) {
    len = w.cap;
    cpr_compress(out.data(), &len, body, n);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)w.plain.size());
  st.counters["packet_bytes"] = len + BDTA3_PKT_HEAD_LEN;
}
BENCHMARK(BM_ZlibCompress);

void BM_ZlibUncompress(benchmark::State &st) {
  World &w = world();
  const std::vector<udbyte> &z = st.range(0) ? w.ext_zip : w.zip;
  std::vector<udbyte> out(w.cap);
  for (auto _ : st) {
    udint4 len = (udint4)out.size();
    cpr_uncompress(out.data(), &len, z.data() + BDTA3_PKT_HEAD_LEN,
                   (udint4)z.size() - BDTA3_PKT_HEAD_LEN);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)w.plain.size());
}
BENCHMARK(BM_ZlibUncompress)->Arg(0)->Arg(1);

}  // namespace
