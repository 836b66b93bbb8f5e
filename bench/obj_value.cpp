// Object values: writing a 1,000-element INT array object into its byte
// form and reading it back into an object, each against a memcpy of the
// value's bytes; the class-image check (and the adaptation test of an image
// of another type) on a 50-field class against a memcmp of the two
// compact descriptions. Every iteration times both sides back to back, in
// alternating order. Counters: ns a call of each side and their ratio
// (ours / reference: how many times the reference's time ours takes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "base/kx_cp_id.h"
#include "base/kx_le.h"
#include "knl/di_mem.h"
#include "zql/src/conv/zql_conv.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/obj/zql_obj_byte.h"
#include "zql/src/obj/zql_type.h"
#include "zql/zql.h"

namespace {

template <class Ours, class Ref>
void paired(benchmark::State &st, Ours &&ours, Ref &&ref, size_t batch) {
  using clock = std::chrono::steady_clock;
  double t_ours = 0, t_ref = 0;
  size_t calls = 0;
  bool ours_first = true;
  auto time = [&](auto &&fn) {
    auto t0 = clock::now();
    for (size_t k = 0; k < batch; k++) fn();
    return std::chrono::duration<double, std::nano>(clock::now() - t0).count();
  };
  for (auto _ : st) {
    if (ours_first) {
      t_ours += time(ours);
      t_ref += time(ref);
    } else {
      t_ref += time(ref);
      t_ours += time(ours);
    }
    ours_first = !ours_first;
    calls += batch;
  }
  st.counters["ours_ns"] = t_ours / (double)calls;
  st.counters["ref_ns"] = t_ref / (double)calls;
  st.counters["ours_per_ref"] = t_ref > 0 ? t_ours / t_ref : 0;
}

struct World {
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dtype arr{0, 0, 0, nullptr};
  dhobjdesc *desc = nullptr;
  dhobj *set = nullptr, *read = nullptr;
  std::vector<sdint4> vals = std::vector<sdint4>(1000);
  std::vector<udbyte> bytes;
  zone_info ctx;
  World() {
    zql_alloc_env(&env);
    zql_alloc_con(env, &con);
    dtype i{DT_INT, 4, 0, nullptr};
    zql_dtype_make_arr(&arr, "A", 0, &i);
    zql_get_obj_desc(&con->diag, con, &arr, &desc);
    zql_alloc_obj(con, &set);
    zql_alloc_obj(con, &read);
    zql_bind_obj_desc(set, desc);
    zql_bind_obj_desc(read, desc);
    for (udint4 k = 0; k < 1000; ++k) {
      vals[k] = (sdint4)(k * 7919);
      zql_set_obj_val(set, k + 1, RAZA_C_SLONG, &vals[k], 4);
    }
    zql_init_zone_info(&ctx, con);
    udint4 n = 0;
    zql_comp_data_byte_len(&ctx, set, &n);
    bytes.resize(n);
    udint4 pos = 0;
    zql_comp_data_to_byte(bytes.data(), n, &ctx, set, &pos);
  }
  ~World() {
    zql_free_con(con);
    zql_free_env(env);
    zql_free_type_desc(&arr);
  }
};

// Writing the set object against a memcpy of its bytes, paired.
void time_write(benchmark::State &st, World &w, std::vector<udbyte> &out,
                std::vector<udbyte> &copy) {
  paired(
      st,
      [&] {
        udint4 pos = 0;
        if (zql_comp_data_to_byte(out.data(), (udint4)out.size(), &w.ctx, w.set, &pos) !=
            EC_ZQL_SUCCESS)
          st.SkipWithError("write failed");
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        memcpy(copy.data(), w.bytes.data(), w.bytes.size());
        benchmark::DoNotOptimize(copy.data());
      },
      16);
}

void BM_WriteIntArray(benchmark::State &st) {
  World w;
  std::vector<udbyte> out(w.bytes.size()), copy(w.bytes.size());
  time_write(st, w, out, copy);
  st.counters["bytes"] = (double)w.bytes.size();
}
BENCHMARK(BM_WriteIntArray);

void BM_ReadIntArray(benchmark::State &st) {
  World w;
  std::vector<udbyte> copy(w.bytes.size());
  paired(
      st,
      [&] {
        zql_obj_prepare_read(w.read, -1);
        if (zql_comp_data_from_byte(w.bytes.data(), (udint4)w.bytes.size(), w.read, nullptr) !=
            EC_ZQL_SUCCESS)
          st.SkipWithError("read failed");
        benchmark::DoNotOptimize(w.read->slots);
      },
      [&] {
        memcpy(copy.data(), w.bytes.data(), w.bytes.size());
        benchmark::DoNotOptimize(copy.data());
      },
      16);
}
BENCHMARK(BM_ReadIntArray);

// The same array with each element set from a value of its own (the
// values of one vector, taken in a scattered order): no run of
// consecutive values, so the writer follows every reference.
void BM_WriteIntArrayScattered(benchmark::State &st) {
  World w;
  for (udint4 k = 0; k < 1000; ++k) {
    udint4 j = (k * 337) % 1000;  // 337 is prime to 1000: each value once
    w.vals[j] = (sdint4)(k * 7919);
    zql_set_obj_val(w.set, k + 1, RAZA_C_SLONG, &w.vals[j], 4);
  }
  std::vector<udbyte> out(w.bytes.size()), copy(w.bytes.size());
  udint4 at = 0;
  if (zql_comp_data_to_byte(out.data(), (udint4)out.size(), &w.ctx, w.set, &at) != EC_ZQL_SUCCESS ||
      memcmp(out.data(), w.bytes.data(), out.size()) != 0)
    st.SkipWithError("not the bytes of the array set in order");
  time_write(st, w, out, copy);
}
BENCHMARK(BM_WriteIntArrayScattered);

// The floors of the two forms an object holds per element, against the
// same memcpy:
// following each state-1 element's reference to the application's value
// and storing its four head bytes and value, with no check at all; and
// building the state-2 form of a read (the object cleared, its slot array
// and 1,000 holders made and filled) from the bytes, with no check at all.
void BM_WriteIntArrayFloor(benchmark::State &st) {
  World w;
  std::vector<udbyte> out(w.bytes.size()), copy(w.bytes.size());
  paired(
      st,
      [&] {
        udbyte *p = out.data() + 20;
        for (udint4 i = 0; i < w.set->n_slot; ++i) {
          const auto *r = (const obj_val_ref *)w.set->slots[i];
          kx_le_put_u32(p, 0x40100u);
          memcpy(p + 4, r->ptr, 4);
          p += 8;
        }
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        memcpy(copy.data(), w.bytes.data(), w.bytes.size());
        benchmark::DoNotOptimize(copy.data());
      },
      16);
}
BENCHMARK(BM_WriteIntArrayFloor);

void BM_ReadIntArrayFloor(benchmark::State &st) {
  World w;
  std::vector<udbyte> copy(w.bytes.size());
  paired(
      st,
      [&] {
        dhobj *o = w.read;
        zql_obj_prepare_read(o, -1);
        zql_inc_obj_val_fld(o, 1000);
        auto *x = (udbyte *)zql_obj_pool_holds(o, 4, 1000);
        const udbyte *p = w.bytes.data() + 20;
        for (udint4 i = 0; i < 1000; ++i, p += 8, x += ZQL_OBJ_HOLD_STRIDE(4)) {
          auto *v = (obj_val_hold *)x;
          v->data = (udbyte *)(v + 1);
          v->len = 4;
          v->pooled = 1;
          memcpy(v->data, p + 4, 4);
          o->slots[i] = v;
        }
        benchmark::DoNotOptimize(o->slots);
      },
      [&] {
        memcpy(copy.data(), w.bytes.data(), w.bytes.size());
        benchmark::DoNotOptimize(copy.data());
      },
      16);
}
BENCHMARK(BM_ReadIntArrayFloor);

// The floor of the packed form a read now makes of the same array: the
// object cleared, its slot array made, and the 1,000 values copied into
// one block of its arena, with no check at all.
void BM_ReadIntArrayPackedFloor(benchmark::State &st) {
  World w;
  std::vector<udbyte> copy(w.bytes.size());
  paired(
      st,
      [&] {
        dhobj *o = w.read;
        zql_obj_prepare_read(o, -1);
        zql_inc_obj_val_fld(o, 1000);
        auto *x = (udbyte *)zql_obj_pool_bytes(o, sizeof(obj_val_pack) + 4000);
        udbyte *vals = x + sizeof(obj_val_pack);
        const udbyte *p = w.bytes.data() + 20;
        for (udint4 i = 0; i < 1000; ++i) memcpy(vals + i * 4, p + i * 8 + 4, 4);
        benchmark::DoNotOptimize(vals);
      },
      [&] {
        memcpy(copy.data(), w.bytes.data(), w.bytes.size());
        benchmark::DoNotOptimize(copy.data());
      },
      16);
}
BENCHMARK(BM_ReadIntArrayPackedFloor);

// A class of 50 fields of mixed types, and an image of it.
struct Cls {
  dtype t{0, 0, 0, nullptr}, other{0, 0, 0, nullptr};
  std::vector<udbyte> image, desc_a, desc_b;
  Cls() {
    zql_dtype_make_cls(&t, "C50", 0);
    zql_dtype_make_cls(&other, "C50", 0);
    for (int k = 0; k < 50; ++k) {
      dtype f = k % 3 == 0   ? dtype{DT_INT, 4, 0, nullptr}
                : k % 3 == 1 ? dtype{DT_VARCHAR, 20, 0, nullptr}
                             : dtype{DT_DEC, 10, 2, nullptr};
      zql_dtype_add_fld(&t, &f);
      // The other class counts its texts in characters of up to 4 bytes:
      // another description, of the same length, that the adaptation test
      // accepts for a value stored under the first.
      if (k % 3 == 1) f.len = 5;
      zql_dtype_add_fld(&other, &f);
    }
    desc_a.resize(zql_calc_type_desc_len(&t));
    zql_get_type_desc(&t, desc_a.data());
    desc_b = desc_a;
    image.resize(8 + desc_a.size() + 16);
    memcpy(image.data(), "\xff\xe4\xa7\x04", 4);
    udint4 l = (udint4)desc_a.size();
    memcpy(image.data() + 4, &l, 4);
    memcpy(image.data() + 8, desc_a.data(), desc_a.size());
  }
  ~Cls() {
    zql_free_type_desc(&t);
    zql_free_type_desc(&other);
  }
};

void BM_ClassDataCheck(benchmark::State &st) {
  Cls c;
  paired(
      st,
      [&] {
        udbyte *d = nullptr;
        udint4 l = 0;
        if (zql_is_valid_cls_data(c.image.data(), c.image.size(), &c.t, &d, &l) != 1)
          st.SkipWithError("not an image of the type");
        benchmark::DoNotOptimize(d);
      },
      [&] { benchmark::DoNotOptimize(memcmp(c.desc_a.data(), c.desc_b.data(), c.desc_a.size())); },
      64);
  st.counters["desc_bytes"] = (double)c.desc_a.size();
}
BENCHMARK(BM_ClassDataCheck);

// An image of the other class: the check answers 2, then the adaptation
// test walks the description.
void BM_ClassDataCheckAndAdapt(benchmark::State &st) {
  Cls c;
  paired(
      st,
      [&] {
        udbyte *d = nullptr;
        udint4 l = 0;
        sdint4 k = zql_is_valid_cls_data(c.image.data(), c.image.size(), &c.other, &d, &l);
        bool ok = k == 2 && zql_can_adjust_obj_data(c.image.data() + 8, l, &c.other, PG_UTF8);
        if (k != 1) di_free(nullptr, d);
        if (!ok) st.SkipWithError("not adaptable");
      },
      [&] { benchmark::DoNotOptimize(memcmp(c.desc_a.data(), c.desc_b.data(), c.desc_a.size())); },
      64);
}
BENCHMARK(BM_ClassDataCheckAndAdapt);

}  // namespace
