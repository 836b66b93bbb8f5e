// Message-buffer writes of 1- to 64-byte pieces up to 1 MiB against memcpy
// into one preallocated vector: the cost of the chunk checks and switches.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "zql/src/net/msgbuf.h"

namespace {

// Two pairs of benchmarks write the same amount, one pair in mixed lengths and the other in 4-byte
// integers. Each message-buffer side keeps one buffer for the whole run and resets it per
// iteration, and each vector side overwrites the same storage.
constexpr size_t kTotal = 1 << 20;

// Since 37 is odd, any 64 consecutive i give each length from 1 to 64 once, in scattered order: 1,
// 38, 11 and so on.
inline udint4 chunk_len(size_t i) { return static_cast<udint4>(1 + (i * 37) % 64); }

const std::vector<udbyte> &source() {
  static std::vector<udbyte> s(64, 0x5A);
  return s;
}

void BM_MsgbufWrite(benchmark::State &st) {
  std::unique_ptr<msgbuf> b(new msgbuf);
  msgbuf_init(b.get(), MSGBUF_KIND_EMBEDDED);
  const udbyte *src = source().data();
  for (auto _ : st) {
    msgbuf_reset(b.get());
    size_t done = 0;
    // The last piece may carry done past kTotal, by at most 63 bytes.
    for (size_t i = 0; done < kTotal; i++) {
      udint4 n = chunk_len(i);
      msgbuf_write(b.get(), src, n);
      done += n;
    }
    benchmark::DoNotOptimize(b->used);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kTotal));
  zql_deinit_msgbuf(b.get());
}

void BM_MsgbufWrite4(benchmark::State &st) {
  std::unique_ptr<msgbuf> b(new msgbuf);
  msgbuf_init(b.get(), MSGBUF_KIND_EMBEDDED);
  for (auto _ : st) {
    msgbuf_reset(b.get());
    for (udint4 i = 0; i < kTotal / 4; i++) msgbuf_write_4bytes(b.get(), i);
    benchmark::DoNotOptimize(b->used);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kTotal));
  zql_deinit_msgbuf(b.get());
}

void BM_MemcpyVector(benchmark::State &st) {
  // The spare bytes take that overrun: a piece starts below kTotal and is at most 64 bytes long.
  std::vector<udbyte> v(kTotal + 128);
  const udbyte *src = source().data();
  for (auto _ : st) {
    size_t done = 0;
    for (size_t i = 0; done < kTotal; i++) {
      udint4 n = chunk_len(i);
      memcpy(v.data() + done, src, n);
      done += n;
    }
    benchmark::DoNotOptimize(v.data());
    // Makes the stored bytes count as read, so the copies can't be dropped as dead.
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kTotal));
}

void BM_Store4Vector(benchmark::State &st) {
  std::vector<udbyte> v(kTotal + 128);
  for (auto _ : st) {
    for (udint4 i = 0; i < kTotal / 4; i++) memcpy(v.data() + 4 * i, &i, 4);
    benchmark::DoNotOptimize(v.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * kTotal));
}

BENCHMARK(BM_MsgbufWrite);
BENCHMARK(BM_MemcpyVector);
BENCHMARK(BM_MsgbufWrite4);
BENCHMARK(BM_Store4Vector);

}  // namespace
