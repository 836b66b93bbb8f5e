// Object values and type descriptions from outside: the value reader and
// the reply-form type reader. No crash, no read outside the input (it lies
// in a block of exactly its size), no leak, the same outcome when read
// again into the same object; a type that reads has a
// compact description of its computed length and a deep copy equal to it.
//
// Input: a type byte, then the bytes. The type byte picks one of the fixed
// types below for the value reader; the whole input also goes through the
// type reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zql/src/core/zql_codes.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/obj/zql_obj_byte.h"
#include "zql/src/obj/zql_type.h"

namespace {

dtype scalar(sdint4 type, sdint4 len) { return dtype{type, len, 0, nullptr}; }

// Types that reach every reader: a record of a class, an array, a text and
// a BLOB; a class of a nested class and a static array; collections of
// each kind; a record of two fields of one class (shared references).
// Held for the whole run (never destroyed, so still reachable at exit).
std::vector<dtype> &types() {
  static std::vector<dtype> *t = [] {
    auto *v = new std::vector<dtype>;
    dtype i = scalar(DT_INT, 4), vc = scalar(DT_VARCHAR, 20), blob = scalar(DT_BLOB, 0);
    dtype cls, arr, sarr, rec, outer, nt, it, shared, nested_arr;
    zql_dtype_make_cls(&cls, "C", 0);
    zql_dtype_add_fld(&cls, &i);
    zql_dtype_add_fld(&cls, &vc);
    zql_dtype_make_arr(&arr, "A", 0, &i);
    zql_dtype_make_arr(&sarr, "S", 3, &vc);
    zql_dtype_make_rec(&rec, "R");
    zql_dtype_add_fld(&rec, &cls);
    zql_dtype_add_fld(&rec, &arr);
    zql_dtype_add_fld(&rec, &vc);
    zql_dtype_add_fld(&rec, &blob);
    zql_dtype_make_cls(&outer, "O", 0);
    zql_dtype_add_fld(&outer, &cls);
    zql_dtype_add_fld(&outer, &sarr);
    zql_dtype_make_coll(&nt, "NT", ZQL_COLL_NESTED_TABLE, nullptr, &cls);
    zql_dtype_make_coll(&it, "IT", ZQL_COLL_INDEX_TABLE, &vc, &i);
    zql_dtype_make_rec(&shared, "SH");
    zql_dtype_add_fld(&shared, &cls);
    zql_dtype_add_fld(&shared, &cls);
    zql_dtype_make_arr(&nested_arr, "AA", 0, &arr);
    *v = {rec, outer, nt, it, shared, nested_arr, arr, sarr};
    zql_free_type_desc(&cls);
    return v;
  }();
  return *t;
}

void read_value(const dtype *t, const uint8_t *data, size_t n) {
  dhobj o;
  memset(&o, 0, sizeof o);
  zql_init_obj(nullptr, 0, t, &o, ZQL_OBJ_READ);
  if (zql_gen_obj_val_fld(&o) != EC_ZQL_SUCCESS) abort();
  udint4 used = 0;
  sdint4 rc = zql_comp_data_from_byte(data, (udint4)n, &o, &used);
  if (rc == EC_ZQL_SUCCESS && used > n) abort();
  const udint4 slots = o.n_slot;
  // Read again into the same object, which keeps its slot array and arena
  // block from the first read (failed or not): the same outcome.
  zql_obj_prepare_read(&o, -1);
  udint4 again = 0;
  if (zql_comp_data_from_byte(data, (udint4)n, &o, &again) != rc) abort();
  if (rc == EC_ZQL_SUCCESS && (again != used || o.n_slot != slots)) abort();
  zql_deinit_obj(&o);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *in, size_t size) {
  if (size == 0) return 0;
  std::vector<dtype> &t = types();
  // Exact-size copy: any read past the end is an AddressSanitizer report.
  uint8_t *data = (uint8_t *)malloc(size - 1 ? size - 1 : 1);
  memcpy(data, in + 1, size - 1);
  read_value(&t[in[0] % t.size()], data, size - 1);
  free(data);

  uint8_t *all = (uint8_t *)malloc(size);
  memcpy(all, in, size);
  dtype d{0, 0, 0, nullptr};
  udint4 off = 0;
  sdint4 rc = zql_type_unpack(all, (udint4)size, &off, &d);
  if (rc == EC_ZQL_SUCCESS) {
    if (off > size) abort();
    std::vector<udbyte> cmp(zql_calc_type_desc_len(&d));
    if (zql_get_type_desc(&d, cmp.data()) != cmp.size()) abort();
    dtype copy;
    if (zql_copy_dtype_with_new_desc(&copy, &d) == EC_ZQL_SUCCESS) {
      if (!zql_type_is_same(&copy, &d)) abort();
      zql_free_type_desc(&copy);
    }
  }
  zql_free_type_desc(&d);
  free(all);
  return 0;
}
