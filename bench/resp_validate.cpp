// Validation of a 1 MiB execute-shaped reply (50 column descriptions,
// 10,000 rows) against one memcpy of the same bytes: what the extra pass
// costs on the largest everyday reply. Row-buffer rows are one range check;
// batch rows walk their packet heads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/kx_le.h"
#include "pub/mout.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_validate.h"
#include "zql/src/zql_handles.h"

namespace {

constexpr size_t kSize = 1 << 20;
constexpr udint2 kCols = 50;
constexpr udint4 kRows = 10000;

void put16(std::vector<udbyte> &b, size_t o, udint2 v) { kx_le_put_u16(&b[o], v); }
void put32(std::vector<udbyte> &b, size_t o, udint4 v) { kx_le_put_u32(&b[o], v); }

// packets: 0 for the row buffer, else the number of batch packets.
std::vector<udbyte> reply(int packets) {
  std::vector<udbyte> b(64, 0);
  put16(b, 20, 1);  // query
  put16(b, 22, kCols);
  put32(b, 35, kRows);
  b[43] = packets ? 2 : 0;
  for (udint2 c = 0; c < kCols; c++) {
    size_t at = b.size();
    b.resize(at + 32 + 8, 'n');
    memset(&b[at], 0, 32);
    put32(b, at, 2);
    put16(b, at + 24, 8);  // one 8-byte name
  }
  size_t data = kSize - b.size();
  size_t at = b.size();
  b.resize(kSize, 'r');
  if (packets) {
    size_t each = data / packets;
    for (int i = 0; i < packets; i++) {
      size_t len = i + 1 < packets ? each : data - each * (packets - 1);
      put32(b, at + 6, (udint4)len);
      at += len;
    }
  }
  put32(b, 6, (udint4)(kSize - 64));
  return b;
}

struct Con {
  dhcon *con = (dhcon *)calloc(1, sizeof(dhcon));
  dhstmt *stmt = (dhstmt *)calloc(1, sizeof(dhstmt));
  msgbuf *buf = (msgbuf *)calloc(1, sizeof(msgbuf));
  Con() {
    con->svc_conf.msg_validate = 1;
    con->route.resp_level = 20;
    stmt->con = con;
    zql_stmt_desc_init(stmt);
    buf->stmt = stmt;
  }
  ~Con() {
    zql_stmt_desc_free(stmt);
    free(buf);
    free(stmt);
    free(con);
  }
};

void BM_ValidateExecute(benchmark::State &st) {
  std::vector<udbyte> r = reply((int)st.range(0));
  Con c;
  c.buf->reply = r.data();
  c.buf->reply_len = (udint4)r.size();
  for (auto _ : st) {
    sdint4 rc = zql_msg_validate(6, c.buf, c.con);
    if (rc != EC_ZQL_SUCCESS) st.SkipWithError("refused");
    benchmark::DoNotOptimize(rc);
  }
  st.SetBytesProcessed((int64_t)st.iterations() * kSize);
}
BENCHMARK(BM_ValidateExecute)->Arg(0)->Arg(10)->Arg(10000);

void BM_MemcpyReply(benchmark::State &st) {
  std::vector<udbyte> r = reply(0), dst(kSize);
  for (auto _ : st) {
    memcpy(dst.data(), r.data(), kSize);
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed((int64_t)st.iterations() * kSize);
}
BENCHMARK(BM_MemcpyReply);

}  // namespace
