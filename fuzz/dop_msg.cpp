// Typed values from message bytes (dop_from_msg) for every type code, the
// bytes in a block of exactly their length: no crash, no read outside the
// block, no leak. A value that reads is written as a field (checked
// writer) and read back from it; the bytes are also read as a stored field
// (dop_from_rec_fld).
//
// Input: the type code byte (below 45), the declared length (2 bytes), the
// prec word (2 bytes), a flag byte (bit 0 empty-is-null, bit 1 FLOAT_MODE),
// then the message value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dta/dta_var.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "op/dop_data.h"
#include "op/dop_fld.h"
#include "op/nstr.h"

namespace {

long g_live = 0;
void *fz_alloc(void *, void *, size_t n, const char *, sdint4) {
  if (n > (1u << 20)) return nullptr;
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
    mo.kind = RT_MEMOBJ_POOL;
    mo.alloc = fz_alloc;
    mo.free = fz_free;
    mo.backing = &backing;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World w;
  if (size < 6) return 0;
  ntype t{};
  t.type = (udint2)(data[0] % 45);
  t.len = (udint2)(data[1] | data[2] << 8);
  t.prec = (udint2)(data[3] | data[4] << 8);
  t.clen = t.len;
  global_dta_var.float_mode = (data[5] & 2) ? 1 : 0;
  const size_t n = size - 6;
  auto *bytes = static_cast<udbyte *>(malloc(n ? n : 1));
  if (n) memcpy(bytes, data + 6, n);
  dop_data *v = dop_null_data_create(&w.env, &w.mo, t.type);
  if (v == nullptr) abort();
  sdint4 rc = dop_from_msg(&w.env, &w.mo, bytes, (udint4)n, v, &t, data[5] & 1);
  if (rc >= 0 && v->state == DOP_STATE_VALUE && t.type != NTYPE_BLOB && t.type != NTYPE_TEXT) {
    // A field is at most a declared string (65535) or a fixed form.
    static udbyte fld[65536 + 64];
    udint2 len = 0;
    if (dop_to_rec_fld_inner(&w.env, fld, v, &t, &len, 0) >= 0 && len > 0) {
      dop_data *rb = dop_null_data_create(&w.env, &w.mo, t.type);
      if (rb == nullptr) abort();
      dop_from_rec_fld(&w.env, &w.mo, fld, len, rb, &t);
      dop_data_free(&w.env, &w.mo, rb, t.type);
    }
  }
  // The same bytes as a stored field.
  if (n < 0xFFFE) dop_from_rec_fld(&w.env, &w.mo, bytes, (udint2)n, v, &t);
  dop_data_free(&w.env, &w.mo, v, t.type);
  free(bytes);
  kxerr_stk_clear(&w.env);
  if (g_live != 0) abort();  // every block given back
  return 0;
}
