// 10,000 rows of 8 INT values through the conversion row buffer as the
// parameter-row writer drives it (the margin looked at before each value,
// the value written at the write position, the row marked complete, full
// buffers flushed into the message), against one memcpy of the same
// 480,000 bytes into a buffer of that size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/kx_le.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/zql_handles.h"

namespace {

constexpr udint4 kRows = 10000;
constexpr udint4 kCols = 8;
constexpr size_t kEntry = 2 + 4;
constexpr size_t kBytes = size_t{kRows} * kCols * kEntry;

struct Fixture {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  std::vector<sdint4> vals = std::vector<sdint4>(size_t{kRows} * kCols);
  std::unique_ptr<msgbuf> buf{new msgbuf};
  Fixture() {
    zql_alloc_env(&env);
    zql_alloc_con(env, &con);
    zql_alloc_stmt_shell(con, &st);
    for (size_t i = 0; i < vals.size(); i++) vals[i] = static_cast<sdint4>(i * 2654435761u);
    msgbuf_init(buf.get(), MSGBUF_KIND_EMBEDDED);
    zql_alloc_cnvt_rowbuf(st);
  }
  ~Fixture() {
    zql_deinit_msgbuf(buf.get());
    zql_free_stmt_inner(st, 0);
    zql_free_con(con);
    zql_free_env(env);
  }
};

// The rows into the message; false when the buffer could not grow.
bool write_rows(Fixture &f) {
  cnvt_rowbuf *rb = &f.st->req.rowbuf;
  const sdint4 *v = f.vals.data();
  for (udint4 r = 0; r < kRows; r++) {
    for (udint4 k = 0; k < kCols; k++) {
      if (KX_UNLIKELY(zql_cnvt_rowbuf_nearly_full(rb))) {
        if (rb->row_off > 0)
          zql_flush_rowbuf(f.st, f.buf.get());
        else if (zql_inc_cnvt_rowbuf(rb) < 0)
          return false;
      }
      udint8 room = 0;
      udbyte *p = zql_get_cnvt_rowbuf(rb, &room);
      kx_le_put_u16(p, 4);
      memcpy(p + 2, v++, 4);
      zql_add_cnvt_rowbuf(rb, kEntry);
    }
    zql_set_cnvt_rowbuf_row_off(rb);
  }
  zql_flush_rowbuf(f.st, f.buf.get());
  return msgbuf_status(f.buf.get()) == 0;
}

void BM_RowbufAppendFlush(benchmark::State &state) {
  Fixture f;
  for (auto _ : state) {
    msgbuf_reset(f.buf.get());
    if (!write_rows(f)) state.SkipWithError("row buffer");
    benchmark::DoNotOptimize(f.buf->used);
  }
  if (f.buf->used != MSG_HEAD_SIZE + kBytes) state.SkipWithError("wrong message length");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_RowbufAppendFlush);

void BM_MemcpySameBytes(benchmark::State &state) {
  Fixture f;
  write_rows(f);
  std::vector<udbyte> src(kBytes), dst(kBytes);
  // The message's bytes, as the reference copies them.
  udbyte *blk = nullptr;
  udint4 len = 0;
  sdint4 joined = 0;
  msgbuf_get_send_block(f.buf.get(), 0, &blk, &len, &joined);
  memcpy(src.data(), blk + MSG_HEAD_SIZE, kBytes);
  if (joined) msgbuf_send_block_free(f.buf.get(), blk);
  for (auto _ : state) {
    memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace
