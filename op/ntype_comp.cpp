// String components of a composite value's data area.
#include "op/ntype_comp.h"

#include "dta/ntype_cls.h"
#include "knl/mem_heap.h"
#include "knl/rt_env.h"
#include "op/nstr.h"

namespace {

// Slots count 8-byte units: slot 3 is the value at byte 24.
dop_str *slot_value(void *data, udint8 slot) {
  return reinterpret_cast<dop_str *>(static_cast<udbyte *>(data) + 8 * slot);
}

}  // namespace

void ntype_static_comp_clear_data(void *session, rt_memobj *memobj, const ntype *t, void *data) {
  if (data == nullptr) return;
  // The heap is handed this stack buffer, so it must be freed before the function returns.
  alignas(16) udbyte buf[1024];
  mem_heap *heap = mem_heap_create_low2(session, nullptr, nullptr, sizeof buf, buf, "npar/ntype",
                                        __LINE__, 0, 0);
  ntype_obj_list objs{}, strs{};
  udint4 slot = 0;
  // A failed layout is not reported: the components found so far are cleared.
  (void)ntype_get_obj_off(session, t, &slot, &objs, &strs, heap);
  for (const ntype_obj_node *n = strs.first; n != nullptr; n = n->next) {
    dop_str *v = slot_value(data, n->slot);
    if (!DOP_IS_NULL(v->state)) nstr_clear(static_cast<rt_env *>(session), memobj, v);
  }
  mem_heap_free(session, heap);
}

// Unlike ntype_static_comp_clear_data, this passes NULL values to nstr_clear too, and takes the
// slots from the caller instead of working them out from a type.
void ntype_static_comp_clear_data_2(void *session, rt_memobj *memobj, udint4 count,
                                    const udint4 *slots, void *data) {
  if (data == nullptr) return;
  for (udint4 i = 0; i < count; i++) {
    dop_str *v = slot_value(data, slots[i]);
    nstr_clear(static_cast<rt_env *>(session), v->owner != nullptr ? v->owner : memobj, v);
  }
}

// Overwrites the fields without freeing anything, so it suits fresh memory or cleared values; a
// block still held would be lost.
void ntype_static_comp_init_data(void *, rt_memobj *memobj, udint4 count, const udint4 *slots,
                                 void *data, sdint4 set_memobj) {
  for (udint4 i = 0; i < count; i++) {
    dop_str *v = slot_value(data, slots[i]);
    v->state = DOP_STATE_NULL;
    v->len = 0;
    v->data = v->inl;
    // ntype_static_comp_clear_data_2 later prefers this owner to the memobj it is passed.
    v->owner = set_memobj != 0 ? memobj : nullptr;
  }
}
