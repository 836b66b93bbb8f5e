// zql_fill_ird_info over 1,000 column descriptions (four names each, a
// third with a character length in the scale word) against a plain loop
// that copies the same fields into an array of records with no bounds
// checks, no conversion and no descriptor: what the bounded reader, the
// name conversion and the record lookup cost per column.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "pub/mout.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_resp_prep.h"
#include "zql/src/zql_handles.h"

namespace {

constexpr udint4 kCols = 1000;

// Builds the input both benchmarks read. Each column is a 32-byte head followed directly by its
// four names, with no terminators or padding; the name lengths sit in the head at offsets 24, 26,
// 28 and 30.
std::vector<udbyte> descriptions() {
  std::vector<udbyte> b;
  for (udint4 c = 0; c < kCols; c++) {
    std::string names[4] = {"COLUMN_" + std::to_string(c), "VARCHAR2", "T_BENCH", "SYSDBA"};
    size_t at = b.size();
    b.resize(at + 32, 0);
    kx_le_put_u32(&b[at], c % 3 ? DT_INT : DT_VARCHAR2);
    kx_le_put_u32(&b[at + 4], 40);
    // The low half is the scale and the high half the character length: 7 | 20 << 16 is
    // 0x00140007, read back as scale 7 and length 20. Columns 0, 3, 6 and so on get it, 334 of the
    // 1,000.
    kx_le_put_u32(&b[at + 8], c % 3 ? 0 : 7u | (20u << 16));
    kx_le_put_u16(&b[at + 12], 1);
    for (int k = 0; k < 4; k++) kx_le_put_u16(&b[at + 24 + 2 * k], (udint2)names[k].size());
    for (auto &n : names) b.insert(b.end(), n.begin(), n.end());
  }
  return b;
}

// A connection and a statement made by hand from zeroed memory. The statement is linked to its
// connection before its descriptors are set up, and the destructor frees the descriptors before
// the memory that holds them.
struct World {
  dhcon *con = (dhcon *)calloc(1, sizeof(dhcon));
  dhstmt *stmt = (dhstmt *)calloc(1, sizeof(dhstmt));
  World() {
    zql_init_diag(&con->diag, 2, con);
    zql_init_diag(&stmt->diag, 3, stmt);
    stmt->con = con;
    zql_stmt_desc_init(stmt);
    con->cnvt_info.local_code = con->cnvt_info.server_code = PG_UTF8;
  }
  ~World() {
    zql_stmt_desc_free(stmt);
    zql_deinit_diag(&stmt->diag);
    zql_deinit_diag(&con->diag);
    free(stmt);
    free(con);
  }
};

void BM_fill_ird_info(benchmark::State &st) {
  World w;
  std::vector<udbyte> d = descriptions();
  for (auto _ : st) {
    udint4 used = 0;
    // Success also requires that the reader consumed the input to its last byte; a different count
    // would mean it lost step with the variable-length names.
    if (zql_fill_ird_info(w.stmt, d.data(), (udint4)d.size(), kCols, &used) != 0 ||
        used != d.size())
      st.SkipWithError("fill failed");
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kCols);
}
BENCHMARK(BM_fill_ird_info);

// Copies len bytes, adds the NUL and moves the caller's p past the name. The destination must have
// room for len + 1 bytes.
void copy_name(char *dst, const udbyte *&p, udint2 len) {
  memcpy(dst, p, len);
  dst[len] = '\0';
  p += len;
}

void BM_plain_copy(benchmark::State &st) {
  std::vector<udbyte> d = descriptions();
  // Allocated once outside the loop, so the loop times the copying and not the allocation.
  std::vector<ird_rec> recs(kCols);
  for (auto _ : st) {
    const udbyte *p = d.data();
    for (ird_rec &r : recs) {
      col_desc &c = r.col;
      c.type.type = kx_le_get_i32(p);
      c.type.len = kx_le_get_i32(p + 4);
      sdint4 sw = kx_le_get_i32(p + 8);
      c.type.scale = sw & 0xFFFF;
      // The cast to unsigned makes the shift bring in zeros, so a character length of 0x8000 or
      // more does not turn negative.
      c.char_len = (sdint4)((udint4)sw >> 16);
      c.nullable = (sdint2)kx_le_get_u16(p + 12);
      c.unnamed = (sdint2)kx_le_get_u16(p + 18);
      c.param_mode = (sdint2)kx_le_get_u16(p + 22);
      udint2 l[4];
      for (int k = 0; k < 4; k++) l[k] = kx_le_get_u16(p + 24 + 2 * k);
      // The lengths have to be read before p leaves the head; the names then follow in the order
      // of those lengths.
      p += 32;
      copy_name(c.name, p, l[0]);
      copy_name(c.type_name, p, l[1]);
      copy_name(c.table_name, p, l[2]);
      copy_name(c.schema_name, p, l[3]);
      // The extra byte takes along the NUL that copy_name has just written.
      memcpy(c.base_col_name, c.name, l[0] + 1);
      r.updatable = 2;
    }
    benchmark::DoNotOptimize(recs.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kCols);
}
BENCHMARK(BM_plain_copy);

}  // namespace
