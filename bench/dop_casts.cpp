// Typed values II: casts INTEGER -> VARCHAR, VARCHAR -> INTEGER and
// VARCHAR -> DOUBLE against std::to_chars / std::from_chars on the same
// values, DEC -> VARCHAR against xdec_to_char called directly; the plain
// pack form (dop_data_pack, dop_data_unpack) of INTEGER, VARCHAR(20) and
// DEC values against memcpy of the packed bytes; dop_data_add on DEC
// against xdec_add and xdec_copy called directly, and on INTEGER. Both
// sides are timed back to back in every iteration (time_paired.h);
// ratio = reference / ours.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calc/xdec.h"
#include "knl/rt_env.h"
#include "op/dop_arith.h"
#include "op/dop_cast.h"
#include "op/dop_data.h"
#include "op/dop_pack.h"
#include "op/nstr.h"
#include "time_paired.h"

namespace {

// Times casts, packing and addition of typed values against direct library calls, memcpy or plain
// integer arithmetic. The benchmarks prepare their values first, then give run_paired two
// closures, the typed operation first and its reference second, which turn the running counter
// into an index where they use a table. Memory for the typed values comes from a Mem object, whose
// hooks lead to malloc and free. An empty request is raised to one byte, because malloc(0) may
// return null and would look like a failure.
void *bench_alloc(void *, void *, size_t n, const char *, sdint4) { return std::malloc(n ? n : 1); }
void bench_free(void *, void *, void *p) { std::free(p); }

// mo.backing points into the same object, so a copied Mem would still refer to the original. The
// helpers therefore take it by reference, and it has to outlive the values made from it.
struct Mem {
  rt_memobj mo{};
  int backing = 0;
  Mem() {
    mo.kind = RT_MEMOBJ_POOL;
    mo.alloc = bench_alloc;
    mo.free = bench_free;
    mo.backing = &backing;
  }
};

// Fields not named here are zero. For DEC, BM_DecToVarchar passes 18 and 2 as len and prec for
// values with two decimals.
ntype ty(udint2 code, udint2 len = 0, udint2 prec = 0) {
  ntype t{};
  t.type = code;
  t.len = len;
  t.prec = prec;
  return t;
}

constexpr size_t kN = 1024;

std::vector<sdint4> ints() {
  std::vector<sdint4> v(kN);
  udint4 x = 12345;
  for (auto &e : v) {
    // Unsigned arithmetic wraps modulo 2^32 by definition. The start is fixed, so every call
    // returns the same list, beginning with -740551042, and both signs occur.
    x = x * 1103515245u + 12345u;
    e = (sdint4)x;
  }
  return v;
}

dop_data *str_value(rt_env *env, Mem &mem, const std::string &s) {
  dop_data *v = dop_null_data_create(env, &mem.mo, NTYPE_VARCHAR);
  nstr_assign_const_ex(env, &mem.mo, &v->s, (udint4)s.size(), s.data());
  return v;
}

void BM_IntToVarchar(benchmark::State &st) {
  Mem mem;
  rt_env env{};
  auto vals = ints();
  std::vector<dop_data> src(kN);
  for (size_t k = 0; k < kN; ++k) src[k].i = {1, vals[k]};
  // The longest INTEGER text, "-2147483648", has 11 characters, so a length of 20 leaves room to
  // spare.
  ntype it = ty(NTYPE_INT), vt = ty(NTYPE_VARCHAR, 20);
  // One target node serves all the casts, which keeps its creation out of the timing.
  dop_data *dst = dop_null_data_create(&env, &mem.mo, NTYPE_VARCHAR);
  char buf[32];
  timebench::run_paired(
      st,
      [&](size_t k) {
        dop_data_cast_ex(&env, &mem.mo, &it, &vt, &src[k % kN], dst);
        benchmark::DoNotOptimize(dst->s.inl[0]);
      },
      [&](size_t k) {
        auto r = std::to_chars(buf, buf + sizeof buf, vals[k % kN]);
        benchmark::DoNotOptimize(r.ptr);
        benchmark::DoNotOptimize(buf[0]);
      });
}

void from_text(benchmark::State &st, bool dbl) {
  Mem mem;
  rt_env env{};
  auto vals = ints();
  std::vector<std::string> texts(kN);
  std::vector<dop_data *> src(kN);
  for (size_t k = 0; k < kN; ++k) {
    char b[40];
    // Dividing by 1000 gives the DOUBLE case a fraction: -740551042 becomes "-740551.042". Both
    // sides later parse the same characters.
    auto r = dbl ? std::to_chars(b, b + sizeof b, (double)vals[k] / 1000.0)
                 : std::to_chars(b, b + sizeof b, vals[k]);
    texts[k].assign(b, r.ptr);
    src[k] = str_value(&env, mem, texts[k]);
  }
  ntype vt = ty(NTYPE_VARCHAR, 40), tt = ty(dbl ? NTYPE_DOUBLE : NTYPE_INT);
  dop_data dst{};
  timebench::run_paired(
      st,
      [&](size_t k) {
        dop_data_cast_ex(&env, &mem.mo, &vt, &tt, src[k % kN], &dst);
        benchmark::DoNotOptimize(dst.d.v);
      },
      [&](size_t k) {
        const std::string &t = texts[k % kN];
        if (dbl) {
          double d = 0;
          std::from_chars(t.data(), t.data() + t.size(), d);
          benchmark::DoNotOptimize(d);
        } else {
          sdint4 i = 0;
          std::from_chars(t.data(), t.data() + t.size(), i);
          benchmark::DoNotOptimize(i);
        }
      });
}
void BM_VarcharToInt(benchmark::State &st) { from_text(st, false); }
void BM_VarcharToDouble(benchmark::State &st) { from_text(st, true); }

std::vector<dop_data> decs() {
  auto vals = ints();
  std::vector<dop_data> v(kN);
  for (size_t k = 0; k < kN; ++k) {
    char b[40];
    // The remainder takes the sign of the dividend in C++, so std::abs keeps a second minus out of
    // the decimals: -740551042 splits into -7405510 and -42 and prints as "-7405510.42".
    int n = snprintf(b, sizeof b, "%d.%02d", vals[k] / 100, std::abs(vals[k] % 100));
    xdec_from_char(&v[k].dec.v, b, n);
    v[k].state = 1;
  }
  return v;
}

void BM_DecToVarchar(benchmark::State &st) {
  Mem mem;
  rt_env env{};
  auto src = decs();
  ntype dt = ty(NTYPE_DEC, 18, 2), vt = ty(NTYPE_VARCHAR, 40);
  dop_data *dst = dop_null_data_create(&env, &mem.mo, NTYPE_VARCHAR);
  char buf[128];
  timebench::run_paired(
      st,
      [&](size_t k) {
        dop_data_cast_ex(&env, &mem.mo, &dt, &vt, &src[k % kN], dst);
        benchmark::DoNotOptimize(dst->s.inl[0]);
      },
      [&](size_t k) {
        sdint4 n = 0;
        xdec_to_char(&src[k % kN].dec.v, buf, sizeof buf, &n);
        benchmark::DoNotOptimize(buf[0]);
      });
}

// ---- pack forms ------------------------------------------------------------

dop_data *sample(rt_env *env, Mem &mem, udint2 code) {
  if (code == NTYPE_VARCHAR) return str_value(env, mem, "twenty bytes of text");
  dop_data *v = dop_null_data_create(env, &mem.mo, code);
  // Any code other than VARCHAR and INTEGER is filled as DEC, so a further type needs a branch of
  // its own. The VARCHAR text above is exactly 20 bytes long.
  if (code == NTYPE_INT)
    v->i = {1, 123456};
  else
    v->dec = decs()[7].dec;
  return v;
}

void pack_bench(benchmark::State &st, udint2 code) {
  Mem mem;
  rt_env env{};
  dop_data *v = sample(&env, mem, code);
  udbyte out[128], ref[128];
  // This first pack gives both the length and the bytes that the reference copies, so the two
  // sides write the same amount.
  const udint4 n = dop_data_pack(ref, nullptr, v, code);
  udbyte img[128];
  memcpy(img, ref, n);
  timebench::run_paired(
      st,
      [&](size_t) {
        benchmark::DoNotOptimize(dop_data_pack(out, nullptr, v, code));
        // The compiler must assume that memory is read here, so the writes to out cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
      },
      [&](size_t) {
        memcpy(out, img, n);
        benchmark::ClobberMemory();
      });
}

void unpack_bench(benchmark::State &st, udint2 code) {
  Mem mem;
  rt_env env{};
  dop_data *v = sample(&env, mem, code);
  udbyte img[128];
  const udint4 n = dop_data_pack(img, nullptr, v, code);
  const udint4 node = dop_node_size(code);
  timebench::run_paired(
      st,
      [&](size_t) {
        dop_data *out = nullptr;
        sdint4 rc = 0;
        dop_data_unpack(&env, &mem.mo, img, n, &out, &rc);
        benchmark::DoNotOptimize(out);
        // The node is freed within the timed call, so allocation and release count on this side as
        // they do in the reference.
        dop_data_free(&env, &mem.mo, out, code);
      },
      [&](size_t) {
        // The same node from the same memory object, filled by memcpy.
        auto *out = (udbyte *)rt_memobj_alloc(&env, &mem.mo, node, KX_FLINE);
        // The copy skips the first two bytes of the image and is capped at the node size, so a
        // longer image cannot run past the allocation.
        memcpy(out, img + 2, n - 2 < node ? n - 2 : node);
        benchmark::DoNotOptimize(out);
        rt_memobj_release(&env, &mem.mo, out);
      });
}

// The wrappers fix the type code, because BENCHMARK as used here registers functions that take the
// state alone.
void BM_PackInt(benchmark::State &st) { pack_bench(st, NTYPE_INT); }
void BM_PackVarchar20(benchmark::State &st) { pack_bench(st, NTYPE_VARCHAR); }
void BM_PackDec(benchmark::State &st) { pack_bench(st, NTYPE_DEC); }
void BM_UnpackInt(benchmark::State &st) { unpack_bench(st, NTYPE_INT); }
void BM_UnpackVarchar20(benchmark::State &st) { unpack_bench(st, NTYPE_VARCHAR); }
void BM_UnpackDec(benchmark::State &st) { unpack_bench(st, NTYPE_DEC); }

// ---- addition ----------------------------------------------------------------

void BM_AddDec(benchmark::State &st) {
  rt_env env{};
  auto a = decs(), b = decs();
  // acc and ref start from the same numbers and are then updated separately, one by each side. a
  // stays unchanged as the source for resets, and b equals a because decs() is deterministic.
  std::vector<dop_data> acc = a;
  std::vector<xdec> ref(kN);
  for (size_t k = 0; k < kN; ++k) ref[k] = a[k].dec.v;
  ntype dt = ty(NTYPE_DEC);
  timebench::run_paired(
      st,
      [&](size_t k) {
        size_t i = k % kN;
        // 7 and 1024 share no factor, so one pass over i uses each element of b once: i = 200
        // takes element 1400 % 1024 = 376.
        dop_data_add(&env, &acc[i], &dt, &b[(i * 7) % kN], &dt);
        if ((k & 63) == 63) acc[i] = a[i];  // keep the values in range
      },
      [&](size_t k) {
        size_t i = k % kN;
        xdec r;
        // The sum goes to r first, so ref[i] is never operand and destination of the same call.
        xdec_add(&ref[i], &b[(i * 7) % kN].dec.v, &r);
        xdec_copy(&ref[i], &r);
        if ((k & 63) == 63) ref[i] = a[i].dec.v;
      });
}

void BM_AddInt(benchmark::State &st) {
  rt_env env{};
  auto vals = ints();
  std::vector<dop_data> acc(kN), one(kN);
  // A quarter of an INTEGER lies within 2^29 of zero and the addends are 0 to 15, so a slot needs
  // more than 100 million additions before it can overflow.
  for (size_t k = 0; k < kN; ++k) {
    acc[k].i = {1, vals[k] / 4};
    one[k].i = {1, (sdint4)(k & 15)};
  }
  std::vector<sdint4> ref(kN);
  for (size_t k = 0; k < kN; ++k) ref[k] = vals[k] / 4;
  ntype it = ty(NTYPE_INT);
  timebench::run_paired(
      st,
      [&](size_t k) {
        size_t i = k % kN;
        dop_data_add(&env, &acc[i], &it, &one[i], &it);
      },
      [&](size_t k) {
        size_t i = k % kN;
        // The 64-bit sum shows an overflow before narrowing: 2147483647 + 1 compares as
        // 2147483648, and ref[i] then keeps its old value.
        sdint8 s = (sdint8)ref[i] + one[i].i.v;
        ref[i] = s > INT32_MAX || s < INT32_MIN ? ref[i] : (sdint4)s;
        benchmark::DoNotOptimize(ref[i]);
      });
}

}  // namespace

BENCHMARK(BM_IntToVarchar);
BENCHMARK(BM_VarcharToInt);
BENCHMARK(BM_VarcharToDouble);
BENCHMARK(BM_DecToVarchar);
BENCHMARK(BM_PackInt);
BENCHMARK(BM_PackVarchar20);
BENCHMARK(BM_PackDec);
BENCHMARK(BM_UnpackInt);
BENCHMARK(BM_UnpackVarchar20);
BENCHMARK(BM_UnpackDec);
BENCHMARK(BM_AddDec);
BENCHMARK(BM_AddInt);
