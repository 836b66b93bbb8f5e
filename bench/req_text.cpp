// 1 MiB of SQL text from UTF-8 to GB18030 through the request builders'
// text writer (work block, conversion, copy into the message buffer's
// chunks) against glibc iconv into a buffer made once.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <memory>
#include <string>
#include <vector>

#include "base/kx_cp_id.h"
#include "zql/src/stmt/zql_req.h"

namespace {

constexpr size_t kSize = 1024 * 1024;

// An insert with Chinese names and comments: mostly ASCII, about a fifth of
// the bytes in three-byte characters.
const std::string &sql_text() {
  static std::string s = [] {
    std::string out = "insert into customer (id, name, city, note) values ";
    for (int i = 0; out.size() < kSize - 200; i++) {
      out += "(" + std::to_string(i) +
             ", '\xe5\xbc\xa0\xe4\xb8\x89', '\xe5\x8c\x97\xe4\xba\xac', "
             "'regular customer since 2019'), ";
    }
    out.resize(kSize - 1);
    out += ";";
    return out;
  }();
  return s;
}

void BM_WriteText_req(benchmark::State &state) {
  const std::string &in = sql_text();
  std::unique_ptr<msgbuf> b(new msgbuf);
  msgbuf_init(b.get(), MSGBUF_KIND_EMBEDDED);
  con_cnvt_info ci{};
  ci.local_code = PG_UTF8;
  ci.server_code = PG_GB18030;
  for (auto _ : state) {
    zql_req_begin(b.get(), nullptr, CMD_PREPARE);
    if (zql_req_write_text(b.get(), &ci, PG_UTF8, in.data(), (udint4)in.size()) != 0)
      state.SkipWithError("the text was refused");
    msgbuf_set_nlen(b.get());
    benchmark::DoNotOptimize(b->used);
  }
  zql_deinit_msgbuf(b.get());
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
}

void BM_WriteText_iconv(benchmark::State &state) {
  const std::string &in = sql_text();
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  std::vector<char> out(in.size() * 4 + 1);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out.data();
    size_t ol = out.size();
    if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il)
      state.SkipWithError("iconv refused the text");
    benchmark::DoNotOptimize(op);
  }
  iconv_close(cd);
  state.SetBytesProcessed(int64_t(state.iterations() * in.size()));
}

}  // namespace

BENCHMARK(BM_WriteText_req);
BENCHMARK(BM_WriteText_iconv);
