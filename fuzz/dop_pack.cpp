// Single-value pack forms read from arbitrary bytes, each reader given a
// block of exactly the input's length: the plain reader, the reader with a
// LOB's stored head, the simple reader under the chosen type code and the
// bind-history text reader. No crash, no read outside the block, no leak; a
// value the plain reader creates is written again and its bytes read back
// to the same consumed length.
//
// Input: a type code byte, then the packed bytes.
#include "op/dop_pack.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "op/dop_data.h"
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

udint2 code_of(const udbyte *in) { return (udint2)(in[0] | in[1] << 8); }

// dop_data_free gives back the string data of string codes; a class image
// holds its object bytes in a string of its own.
void free_value(World &w, dop_data *v, udint2 code) {
  if (code == NTYPE_CLASS) nstr_clear(&w.env, &w.mo, &reinterpret_cast<dop_cls *>(v)->str);
  dop_data_free(&w.env, &w.mo, v, code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World w;
  if (size < 1) return 0;
  const udint2 code = data[0] < 120 ? data[0] : (udint2)NTYPE_CLASS;
  const size_t n = size - 1;
  auto *bytes = static_cast<udbyte *>(malloc(n ? n : 1));
  if (n) memcpy(bytes, data + 1, n);

  dop_data *v = nullptr;
  sdint4 rc = 0;
  udint4 used = dop_data_unpack(&w.env, &w.mo, bytes, (udint4)n, &v, &rc);
  if (used > n) abort();
  if (v != nullptr) {
    udint2 c = code_of(bytes);
    // Written again, the value takes the bytes it was read from.
    static udbyte again[(1u << 20) + 64];
    udint4 m = dop_data_pack(again, nullptr, v, c);
    if (m != dop_data_pack_get_len(v, c)) abort();
    dop_data *rb = nullptr;
    if (dop_data_unpack(&w.env, &w.mo, again, m, &rb, &rc) != m) abort();
    free_value(w, rb, c);
    free_value(w, v, c);
  }
  v = nullptr;
  used = dop_data_unpack_with_lob_phy_rec(&w.env, &w.mo, bytes, (udint4)n, &v, &rc);
  if (used > n) abort();
  if (v != nullptr) free_value(w, v, code_of(bytes));

  if (code <= NTYPE_ROWID) {
    dop_data *s = dop_null_data_create(&w.env, &w.mo, code);
    if (s == nullptr) abort();
    used = dop_data_unpack_simple(&w.env, &w.mo, bytes, (udint4)n, code, s, &rc);
    if (used > n) abort();
    dop_data_free(&w.env, &w.mo, s, code);
  }
  static char text[1024];
  udint4 tlen = 0, blanks = 0;
  dop_data_unpack_for_bp(&w.env, nullptr, bytes, data[0], (udint4)n, text, sizeof text, &tlen,
                         &blanks);
  if (tlen >= sizeof text) abort();
  free(bytes);
  kxerr_stk_clear(&w.env);
  if (g_live != 0) abort();  // every block given back
  return 0;
}
