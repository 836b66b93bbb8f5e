// Typed values: dop_data_copy of INTEGER and VARCHAR values against the
// same allocations from the same memory object filled by memcpy; the record
// field writer and reader (dop_to_rec_fld_inner, dop_from_rec_fld) for
// INTEGER, VARCHAR(30), DEC(18,2) and TIMESTAMP against memcpy of the same
// field bytes. Both sides are timed back to back in every iteration
// (time_paired.h); ratio = reference / ours.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "knl/rt_env.h"
#include "op/dop_data.h"
#include "op/dop_fld.h"
#include "op/nstr.h"
#include "time_paired.h"

namespace {

// A zero size is raised to 1 because malloc(0) may return null, and null has to mean failure
// alone.
void *bench_alloc(void *, void *, size_t n, const char *, sdint4) { return std::malloc(n ? n : 1); }
// free ignores null, so the null data that copy_bench releases for INTEGER and short text does no
// harm if it gets this far.
void bench_free(void *, void *, void *p) { std::free(p); }

// Both sides of a pair allocate through this object, so allocator cost is the same for each.
// mo.backing points into the Mem itself, so a copied Mem would still refer to the original.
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

// ---- dop_data_copy -------------------------------------------------------

void copy_bench(benchmark::State &st, udint2 code, size_t len) {
  Mem mem;
  rt_env env{};
  dop_data *v = dop_null_data_create(&env, &mem.mo, code);
  std::string text(len, 'v');
  if (code == NTYPE_VARCHAR)
    nstr_assign_const_ex(&env, &mem.mo, &v->s, (udint4)len, text.data());
  else
    v->i = {1, 42};
  const size_t node = dop_node_size(code);
  timebench::run_paired(
      st,
      [&](size_t) {
        dop_data *c = dop_data_copy(&env, &mem.mo, code, v);
        benchmark::DoNotOptimize(c);
        dop_data_free(&env, &mem.mo, c, code);
      },
      [&](size_t) {
        // The same blocks from the same memory object, filled by memcpy.
        auto *c = (dop_data *)rt_memobj_alloc(&env, &mem.mo, node, KX_FLINE);
        // For VARCHAR the copied node still holds v's own text pointer, which is why it goes back
        // by a plain release and not through dop_data_free.
        memcpy(c, v, node);
        void *data = nullptr;
        // Text up to DOP_STR_INLINE is already covered by the copy of the node; only a longer one
        // costs a second block.
        if (code == NTYPE_VARCHAR && len > DOP_STR_INLINE) {
          data = rt_memobj_alloc(&env, &mem.mo, len, KX_FLINE);
          memcpy(data, v->s.data, len);
        }
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(data);
        rt_memobj_release(&env, &mem.mo, data);
        rt_memobj_release(&env, &mem.mo, c);
      });
  dop_data_free(&env, &mem.mo, v, code);
}

void BM_copy_int(benchmark::State &st) { copy_bench(st, NTYPE_INT, 0); }
void BM_copy_varchar(benchmark::State &st) { copy_bench(st, NTYPE_VARCHAR, (size_t)st.range(0)); }
BENCHMARK(BM_copy_int);
BENCHMARK(BM_copy_varchar)->Arg(16)->Arg(48)->Arg(49)->Arg(4000);

// ---- record fields ---------------------------------------------------------

struct FieldCase {
  ntype t{};
  dop_data v{};
  Mem mem;
  rt_env env{};
  udbyte fld[64];
  udint2 n = 0;
  explicit FieldCase(int which) {
    v.state = 1;
    switch (which) {
      case 0:
        t.type = NTYPE_INT;
        v.i.v = 123456;
        break;
      case 1:
        t.type = NTYPE_VARCHAR;
        t.len = 30;
        // v starts zeroed and does not come from dop_null_data_create, so data is aimed at the
        // inline buffer before the assign uses it.
        v.s.data = v.s.inl;
        nstr_assign_const_ex(&env, &mem.mo, &v.s, 22, "twenty-two bytes of it");
        break;
      case 2:
        t.type = NTYPE_DEC;
        t.len = 18;
        t.prec = 2;
        xdec_from_char(&v.dec.v, "1234567.89", 10);
        break;
      default:
        t.type = NTYPE_DATETIME;
        t.prec = 6;
        // 123456000 ns is 123456 microseconds, which six fractional digits hold exactly.
        kxtime_encode_without_check(&v.dt.v, 2024, 5, 6, 7, 8, 9, 123456000, 1000);
    }
    dop_to_rec_fld_inner(&env, fld, &v, &t, &n, 0);
  }
};

// Indexed by the same number as the switch in FieldCase, so both orders must agree; a fifth case
// needs a name here and a wider DenseRange below.
const char *const kCaseNames[] = {"INTEGER", "VARCHAR(30)", "DEC(18,2)", "TIMESTAMP"};

void BM_to_rec_fld(benchmark::State &st) {
  FieldCase c((int)st.range(0));
  st.SetLabel(kCaseNames[st.range(0)]);
  udbyte out[64];
  volatile udint2 len = c.n;  // a field length the reference learns at run time
  timebench::run_paired(
      st,
      [&](size_t) {
        udint2 n = 0;
        dop_to_rec_fld_inner(&c.env, out, &c.v, &c.t, &n, 0);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(n);
      },
      [&](size_t) {
        memcpy(out, c.fld, len);
        benchmark::DoNotOptimize(out);
      });
}

void BM_from_rec_fld(benchmark::State &st) {
  FieldCase c((int)st.range(0));
  st.SetLabel(kCaseNames[st.range(0)]);
  // Made once and overwritten by each read, so creating the node is not timed.
  dop_data *rb = dop_null_data_create(&c.env, &c.mem.mo, c.t.type);
  udbyte out[64];
  volatile udint2 len = c.n;
  timebench::run_paired(
      st,
      [&](size_t) {
        dop_from_rec_fld(&c.env, &c.mem.mo, c.fld, c.n, rb, &c.t);
        benchmark::DoNotOptimize(rb);
      },
      [&](size_t) {
        memcpy(out, c.fld, len);
        benchmark::DoNotOptimize(out);
      });
  dop_data_free(&c.env, &c.mem.mo, rb, c.t.type);
}

BENCHMARK(BM_to_rec_fld)->DenseRange(0, 3);
BENCHMARK(BM_from_rec_fld)->DenseRange(0, 3);

}  // namespace
