// Packed batches from outside through every reader: no crash, no read
// outside the packet (it lies in a block of exactly total_len bytes), no
// leak, and every cell of a batch that was read can be read.
//
// Input: a mode byte, then the packet. Mode bits 0-1: 0 the plain reader, 1
// the extended one, 2 any form through bdta3_unpack, 3 the extended reader
// and then the same packet appended. Unless bit 2 is set, total_len (and
// plain_len of an uncompressed body) are made to match the input's length,
// so the mutations reach the sections.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/kx_le.h"
#include "bdta/bdta3_pack.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "pub/cpr.h"

namespace {

// A pool kind over malloc that refuses what a client's memory object would
// (blocks above 16 MiB), and counts live blocks.
long g_live = 0;
void *fz_alloc(void *, void *, size_t n, const char *, sdint4) {
  if (n > (16u << 20)) return nullptr;
  g_live++;
  return malloc(n ? n : 1);
}
void fz_free(void *, void *, void *p) {
  g_live--;
  free(p);
}

struct World {
  rt_env env{};
  rt_memobj mo{};
  int backing = 0;
  World() {
    kxerr_sys_load();
    rt_env_init(&env);
    rt_env_err_stk_create(&env);
    cpr_zlib_load();
    mo.kind = RT_MEMOBJ_POOL;
    mo.alloc = fz_alloc;
    mo.free = fz_free;
    mo.backing = &backing;
  }
};

// Reads every state and cell of the batch's rows.
udint8 touch(const bdta3 *b) {
  udint8 sum = 0;
  for (udint2 j = 0; j < b->n_cols; j++) {
    const bdta3_coldata *cd = b->cols[j].coldata;
    if (cd == nullptr) abort();
    if (b->n_rows > cd->capacity) abort();
    for (udint4 r = 0; r < b->n_rows; r++) {
      sum += cd->states[r];
      if (cd->states[r] == 0 || cd->values == nullptr) continue;
      if (bdta3_family_of(b->types[j]) == BDTA3_FAM_STR) {
        const colstr &c = static_cast<const colstr *>(cd->values)[r];
        for (udint4 i = 0; i < c.len; i++) sum += c.data[i];
      } else {
        const udbyte *v = static_cast<const udbyte *>(cd->values);
        udint4 es = cd->funs->elem_size;
        for (udint4 i = 0; i < es; i++) sum += v[(size_t)r * es + i];
      }
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World w;
  if (size < 1 + BDTA3_PKT_HEAD_LEN || size > 0xFFFFFF) return 0;
  udbyte mode = data[0];
  std::vector<udbyte> in(data + 1, data + size);
  if (!(mode & 4)) {
    kx_le_put_u32(&in[BDTA3_PKT_OFF_TOTAL], (udint4)in.size());
    if (!(in[BDTA3_PKT_OFF_FLAGS] & BDTA3_PKT_F_ZIP))
      kx_le_put_u32(&in[BDTA3_PKT_OFF_PLAIN], (udint4)in.size());
  }
  udint4 total = kx_le_get_u32(&in[BDTA3_PKT_OFF_TOTAL]);
  // The caller (the reply parser) has checked total_len against what came.
  if (total < BDTA3_PKT_HEAD_LEN || total > in.size()) return 0;
  udbyte *pkt = static_cast<udbyte *>(malloc(total));
  memcpy(pkt, in.data(), total);
  udint4 rows = bdta3_unpack_n_rows(pkt);
  udint4 cap = rows > 100000 ? 0 : 2 * rows;
  sdint4 err = 0;
  bdta3_pack_cache cache{};
  bdta3 *b;
  switch (mode & 3) {
    case 0:
      b = bdta3_unpack_low(&w.env, &w.mo, pkt, cap, 0, &err);
      break;
    case 1:
      b = bdta3_unpack_low(&w.env, &w.mo, pkt, cap, 1, &err);
      break;
    case 2:
      b = bdta3_unpack(&w.env, &w.mo, pkt, cap, &err, &cache);
      break;
    default:
      b = bdta3_unpack_low(&w.env, &w.mo, pkt, cap, 1, &err);
      break;
  }
  if (b != nullptr) {
    if (err != 0) abort();
    touch(b);
    if ((mode & 3) == 3 && cap != 0) {
      udint4 before = b->n_rows;
      sdint4 rc = bdta3_unpack_with_bdta_low(&w.env, &w.mo, b, pkt, b->n_rows, nullptr, cap, 1);
      if (rc > 0 || (rc == 0 && b->n_rows != before + rows) || (rc < 0 && b->n_rows != before))
        abort();
      touch(b);
    }
    bdta3_free2(&w.env, &w.mo, b);
  } else if (err > 0) {
    abort();
  }
  bdta3_free(&w.env, &w.mo, cache.buf);
  free(pkt);
  kxerr_stk_clear(&w.env);
  if (g_live != 0) abort();  // everything a read took is given back
  return 0;
}
