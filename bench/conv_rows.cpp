// A batch column of 1M rows (INT, BIGINT, DOUBLE, DEC(18,2); a one-column
// bdta3 made by bdta3_create_with_col_data and filled as the packet reader
// fills it) fetched in one
// n-row call into C integers, DOUBLE and 32-byte character elements, with
// indicator and length arrays, against a plain loop producing the same
// output: memcpy (or the same decimal routine) for numbers, std::to_chars
// for integer text, snprintf("%.15g") for DOUBLE text (the default float
// text mode), the decimal's own text for DEC. Both sides read the state
// byte of every row; the first run of each reference is compared byte for
// byte with the n-row path's output.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bdta/bdta3.h"
#include "calc/xdec.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/types/zql_numtxt.h"

namespace {

constexpr udint4 kRows = 1u << 20;

// The batches live as long as the program: a memory object over malloc
// that never gives a block back.
void *bench_alloc(void *, void *, size_t n, const char *, sdint4) { return malloc(n ? n : 1); }

struct Column {
  dtype t;
  bdta3 *batch = nullptr;
  const bdta3_col *slot = nullptr;
  const udbyte *state = nullptr;  // the column data's state bytes and values
  const udbyte *values = nullptr;
  size_t esz;
};

Column &column(int kind) {
  static Column cols[4];
  Column &c = cols[kind];
  if (c.batch != nullptr) return c;
  std::mt19937_64 g(kind + 1);
  static const sdint4 types[] = {DT_INT, DT_BIGINT, DT_DOUBLE, DT_DEC};
  c.t = dtype{types[kind], kind == 3 ? 18 : 0, kind == 3 ? 2 : 0, nullptr};
  static rt_memobj mem = [] {
    rt_memobj m{};
    m.kind = RT_MEMOBJ_HEAP;
    m.alloc = &bench_alloc;
    return m;
  }();
  rt_env env;
  rt_env_init(&env);
  udint2 type = (udint2)c.t.type;
  c.batch = bdta3_create_with_col_data(&env, &mem, 1, &type, kRows);
  if (c.batch == nullptr) abort();
  c.batch->n_rows = kRows;
  bdta3_coldata *cd = c.batch->cols[0].coldata;
  c.esz = cd->funs->elem_size;
  memset(cd->states, 1, kRows);
  for (udint4 i = 0; i < kRows; ++i) {
    udbyte *v = static_cast<udbyte *>(cd->values) + i * c.esz;
    sdint8 r = (sdint8)(g() >> (g() % 40));
    if (kind == 0) {
      sdint4 x = (sdint4)r;
      memcpy(v, &x, 4);
    } else if (kind == 1) {
      memcpy(v, &r, 8);
    } else if (kind == 2) {
      double d = (double)r / 1000.0;
      memcpy(v, &d, 8);
    } else {
      char text[32];
      snprintf(text, sizeof text, "%lld.%02d", (long long)(r % 10000000000000000LL),
               (int)(g() % 100));
      xdec x;
      xdec_from_char(&x, text, (sdint4)strlen(text));
      memcpy(v, &x, sizeof x);
    }
  }
  c.batch->cols[0].all_not_null = 0;
  c.slot = &c.batch->cols[0];
  c.state = cd->states;
  c.values = static_cast<const udbyte *>(cd->values);
  return c;
}

// C targets: 0 the column's integer (SLONG for INT, SBIGINT otherwise),
// 1 DOUBLE, 2 NCHAR of 32 bytes.
sdint2 ctype(int kind, int target) {
  if (target == 1) return RAZA_C_DOUBLE;
  if (target == 2) return RAZA_C_NCHAR;
  return kind == 0 ? RAZA_C_SLONG : RAZA_C_SBIGINT;
}
slength elem(int kind, int target) { return target == 2 ? 32 : (kind == 0 && target == 0 ? 4 : 8); }

struct Out {
  std::vector<udbyte> buf;
  std::vector<slength> ind, oct;
  Out(int kind, int target)
      : buf(kRows * (size_t)elem(kind, target)), ind(kRows, 99), oct(kRows, 99) {}
};

zone_info &zone() {
  static zone_info z = [] {
    zone_info v;
    zql_init_zone_info(&v, nullptr);
    v.fnum2char_mode = ZQL_FNUM_MODE_G;  // the default: "%.15g"
    return v;
  }();
  return z;
}

bool rows_path(int kind, int target, Out &o, std::vector<udbyte> &flags) {
  Column &c = column(kind);
  row_err_info err{};
  err.fail_flags = flags.data();
  err.flag_cap = kRows;
  col_bind_buf bind{o.buf.data(), elem(kind, target), o.ind.data(), o.oct.data(), nullptr};
  sdint4 rc = zql_dtype2ctype_ex(&c.t, c.slot, 0, kRows, ctype(kind, target), &zone(), nullptr,
                                 nullptr, &bind, &err);
  return rc == EC_ZQL_SUCCESS && err.n_err == 0;
}

void plain_loop(int kind, int target, Out &o) {
  Column &c = column(kind);
  slength e = elem(kind, target);
  for (udint4 i = 0; i < kRows; ++i) {
    if (c.state[i] == 0) {
      o.ind[i] = -1;
      continue;
    }
    const udbyte *v = c.values + i * c.esz;
    udbyte *d = o.buf.data() + i * (size_t)e;
    slength len = e;
    if (target == 0) {
      if (kind == 3) {
        sdint8 x;
        xdec_get_int64(reinterpret_cast<const xdec *>(v), &x);
        memcpy(d, &x, 8);
      } else if (kind == 2) {
        double x;
        memcpy(&x, v, 8);
        sdint8 n = (sdint8)x;  // the values fit; no range test
        memcpy(d, &n, 8);
      } else {
        memcpy(d, v, (size_t)e);
      }
    } else if (target == 1) {
      double x;
      if (kind == 0) {
        sdint4 n;
        memcpy(&n, v, 4);
        x = n;
      } else if (kind == 1) {
        sdint8 n;
        memcpy(&n, v, 8);
        x = (double)n;
      } else if (kind == 2) {
        memcpy(&x, v, 8);
      } else {
        sdint4 code;
        x = xdec_get_double(nullptr, reinterpret_cast<const xdec *>(v), &code, 1);
      }
      memcpy(d, &x, 8);
    } else {
      char *p = reinterpret_cast<char *>(d);
      if (kind == 0 || kind == 1) {
        sdint8 n = 0;
        if (kind == 0) {
          sdint4 m;
          memcpy(&m, v, 4);
          n = m;
        } else {
          memcpy(&n, v, 8);
        }
        len = std::to_chars(p, p + e - 1, (long long)n).ptr - p;
      } else if (kind == 2) {
        double x;
        memcpy(&x, v, 8);
        len = snprintf(p, (size_t)e, "%.15g", x);
      } else {
        sdint4 n = 0;
        char text[64];
        xdec_to_char2(reinterpret_cast<const xdec *>(v), text, sizeof text - 1, &n);
        memcpy(p, text, (size_t)n);
        len = n;
      }
      p[len] = 0;
    }
    o.ind[i] = 0;
    o.oct[i] = len;
  }
}

void BM_RowsPath(benchmark::State &st) {
  int kind = (int)st.range(0), target = (int)st.range(1);
  Out o(kind, target);
  std::vector<udbyte> flags(kRows);
  for (auto _ : st) {
    if (!rows_path(kind, target, o, flags)) st.SkipWithError("conversion failed");
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed((int64_t)st.iterations() * kRows);
}

void BM_PlainLoop(benchmark::State &st) {
  int kind = (int)st.range(0), target = (int)st.range(1);
  // The reference must write what the n-row path writes: checked once.
  Out o(kind, target), r(kind, target);
  std::vector<udbyte> flags(kRows);
  if (!rows_path(kind, target, r, flags)) st.SkipWithError("conversion failed");
  plain_loop(kind, target, o);
  if (o.buf != r.buf || o.ind != r.ind || o.oct != r.oct)
    st.SkipWithError("the plain loop writes other bytes than the n-row path");
  for (auto _ : st) {
    plain_loop(kind, target, o);
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed((int64_t)st.iterations() * kRows);
}

// Each pair runs next to its reference, so that both see the same load of
// the machine.
const int kRegistered = [] {
  static const char *const cols[] = {"INT", "BIGINT", "DOUBLE", "DEC18_2"};
  static const char *const targets[] = {"integer", "DOUBLE", "NCHAR32"};
  for (int kind = 0; kind < 4; ++kind)
    for (int target = 0; target < 3; ++target) {
      std::string name = std::string(cols[kind]) + "_to_" + targets[target];
      benchmark::RegisterBenchmark(("RowsPath/" + name).c_str(), BM_RowsPath)
          ->Args({kind, target})
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("PlainLoop/" + name).c_str(), BM_PlainLoop)
          ->Args({kind, target})
          ->Unit(benchmark::kMillisecond);
    }
  return 0;
}();

}  // namespace
