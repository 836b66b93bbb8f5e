/*
 * Fills the block of parameter values that an execution runs with and keeps its sizes within the
 * global budgets. A table generated from ini_vm.inc ties parameter rows to an offset, a width and
 * a source in the block. A full fill copies the session-sourced fields, then the global ones, then
 * the few set by hand, and adjusts last, because the limits compare fields with one another. Later
 * changes, single or from a hint list, find their field through the same table. An atomic counter
 * gives the version that is stamped on a filled block.
 */
#include "cfg_dll/ini_vm.h"

#include <stddef.h>
#include <string.h>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"

extern "C" {
udint8 global_vm_sysini_ver = 0;
}

namespace {

enum : udbyte { W_U4, W_B1, W_D8 };
enum : udbyte { SRC_S, SRC_G, SRC_X };
// VM_FIELD pastes the letters of ini_vm.inc onto these prefixes, and ini_vm.h pastes the same
// width letters onto VM_T_. A new width needs a name in both places and a branch in store and
// load.
#define VM_W_U4 W_U4
#define VM_W_B1 W_B1
#define VM_W_D8 W_D8
#define VM_SRC_S SRC_S
#define VM_SRC_G SRC_G
// Both fill loops pass over fields of this source, so ini_init_vm_special_ini has to set them.
#define VM_SRC_X SRC_X

struct vm_field {
  sdint4 para;
  udint4 offset;
  udbyte width;
  udbyte src;
  udbyte hint;
};

// The struct and this table expand the same list, so a field added there gets its offset and its
// row here together.
const vm_field k_fields[] = {
#define VM_FIELD(name, w, src, hint) \
  {INI_##name, (udint4)offsetof(ini_vm_para, name), VM_W_##w, VM_SRC_##src, hint},
#include "cfg_dll/ini_vm.inc"
#undef VM_FIELD
};
constexpr size_t k_nfields = sizeof k_fields / sizeof k_fields[0];

// The field of each parameter row, or -1; built once, read-only after.
struct field_index {
  sdint2 of[KXINI_COUNT];
  field_index() {
    // -1 marks a row without a field; 0 cannot, being the index of the first field.
    for (sdint2 &v : of) v = -1;
    for (size_t i = 0; i < k_nfields; ++i) of[k_fields[i].para] = (sdint2)i;
  }
};
const field_index k_index;

const vm_field *field_of(sdint4 n) {
  if (n < 0 || n >= KXINI_COUNT || k_index.of[n] < 0) return nullptr;
  return &k_fields[k_index.of[n]];
}

// Writes nothing for a W_D8 field: callers copy doubles themselves. A one-byte field keeps the low
// 8 bits, so 256 would be stored as 0.
void store(ini_vm_para *p, const vm_field &f, udint4 v) {
  char *at = (char *)p + f.offset;
  if (f.width == W_B1) {
    *(udbyte *)at = (udbyte)v;
  } else if (f.width == W_U4) {
    memcpy(at, &v, sizeof v);
  }
}

udint4 load(const ini_vm_para *p, const vm_field &f) {
  const char *at = (const char *)p + f.offset;
  if (f.width == W_B1) return *(const udbyte *)at;
  udint4 v = 0;
  if (f.width == W_U4) memcpy(&v, at, sizeof v);
  return v;
}

// 2% of the buffer pool in pages, from a record's BUFFER (KiB) and page size.
udint4 small_table_threshold(const void *record) {
  const udint4 buffer = ini_get_sess_value(record, INI_BUFFER);
  const udint4 page_kib = ini_get_sess_value(record, INI_GLOBAL_PAGE_SIZE) / 1024u;
  if (page_kib == 0) return 0;  // no page size yet: no pages to take 2% of
  // A BUFFER of 1000 with pages of 8192 bytes gives 1000 * 1024 / 8 = 128000 pages and a threshold
  // of 2560.
  const udint4 pages = (udint4)(buffer * 1024u) / page_kib;
  return (udint4)((double)pages * 0.02);
}

}  // namespace

sdint4 ini_is_vm_ini(sdint4 n) { return field_of(n) != nullptr; }

sdint4 ini_is_vm_hint(sdint4 n) {
  const vm_field *f = field_of(n);
  return f != nullptr && f->hint;
}

void ini_init_vm_sess_ini(const void *record, ini_vm *vm) {
  if (vm == nullptr) return;
  if (record == nullptr) record = ini_global_ini_info_get();
  for (const vm_field &f : k_fields) {
    if (f.src != SRC_S) continue;
    udint4 v = ini_get_sess_value(record, f.para);
    // The block holds 2 where the parameter says 1; ini_set_vm_ini_value applies the same mapping,
    // and the two must stay alike.
    if (f.para == INI_USE_DHASH_FLAG && v == 1) v = 2;
    // Zero asks for a derived threshold, taken from the same record as the other session values.
    if (f.para == INI_SMALL_TABLE_THRESHOLD && v == 0) v = small_table_threshold(record);
    store(&vm->para, f, v);
  }
}

void ini_init_vm_sys_ini(void *env, ini_vm *vm) {
  if (vm == nullptr) return;
  for (const vm_field &f : k_fields) {
    if (f.src != SRC_G) continue;
    // store() takes a 32-bit value, so a double is copied whole here.
    if (f.width == W_D8) {
      const double d = ini_get_double_value(env, f.para);
      memcpy((char *)&vm->para + f.offset, &d, sizeof d);
      continue;
    }
    udint4 v = (udint4)ini_get_value2(env, f.para);
    // Scaled by 1024 * 1024: a parameter value of 10 is stored as 10485760.
    if (f.para == INI_DETERMIN_CACHE_SIZE) v *= 1048576u;
    store(&vm->para, f, v);
  }
  vm->global_vm_sysini_ver = ini_get_global_vm_sysini_ver();
}

void ini_init_vm_special_ini(void *env, ini_vm *vm, sdint4 mode) {
  if (vm == nullptr) return;
  ini_vm_para &p = vm->para;
  p.ENABLE_AUDIT = (udbyte)(global_cfg_hook.host_value != nullptr ? global_cfg_hook.host_value(env)
                                                                  : INI_VM_AUDIT_NO_HOOK);
  p.ENABLE_STRICT_CHECK = 1;
  p.TIMEOUT = 0;
  p.INS_MODE = 0;
  p.ENABLE_TMP_TAB_ROLLBACK =
      mode == 2 ? 0 : (udbyte)ini_get_value2(env, INI_ENABLE_TMP_TAB_ROLLBACK);
}

void ini_adjust_vm_para_value(ini_vm_para *p) {
  if (p == nullptr) return;
  if (p->HJ_BLK_SIZE > p->HJ_BUF_SIZE) p->HJ_BLK_SIZE = p->HJ_BUF_SIZE;
  // A buffer equal to its budget is reduced too. With both at 500 the buffer becomes 250; from a
  // budget of 200000 up it becomes a flat 100000.
  if (p->HJ_BUF_SIZE >= p->HJ_BUF_GLOBAL_SIZE)
    p->HJ_BUF_SIZE = p->HJ_BUF_GLOBAL_SIZE > 199999u ? 100000u : p->HJ_BUF_GLOBAL_SIZE / 2;
  if (p->HAGR_BUF_SIZE >= p->HAGR_BUF_GLOBAL_SIZE)
    p->HAGR_BUF_SIZE = p->HAGR_BUF_GLOBAL_SIZE > 999999u ? 500000u : p->HAGR_BUF_GLOBAL_SIZE / 2;
  // Comes after the buffer is settled, so the block is held to the reduced size.
  if (p->HAGR_BLK_SIZE > p->HAGR_BUF_SIZE) p->HAGR_BLK_SIZE = p->HAGR_BUF_SIZE;
  if (p->SORT_FLAG & 1u) {
    // The order matters, as each limit uses the result before it. With a budget and buffer of
    // 1000, a block of 600 and a single size of 100, the buffer drops to 500, the block to 500,
    // and the single size rises to 500.
    if (p->SORT_BUF_SIZE >= p->SORT_BUF_GLOBAL_SIZE)
      p->SORT_BUF_SIZE = p->SORT_BUF_GLOBAL_SIZE < 4096u ? p->SORT_BUF_GLOBAL_SIZE / 2 : 2048u;
    if (p->SORT_BLK_SIZE >= p->SORT_BUF_SIZE) p->SORT_BLK_SIZE = p->SORT_BUF_SIZE;
    if (p->SORT_BUF_SINGLE_SIZE < p->SORT_BLK_SIZE) p->SORT_BUF_SINGLE_SIZE = p->SORT_BLK_SIZE;
    if (p->SORT_BUF_SINGLE_SIZE > p->SORT_BUF_GLOBAL_SIZE)
      p->SORT_BUF_SINGLE_SIZE = p->SORT_BUF_GLOBAL_SIZE;
  }
  if (is_dpc_sys() && p->MAX_SQL_LEVEL > 128u) p->MAX_SQL_LEVEL = 128u;
}

void ini_init_vm_para_value(void *env, const void *record, ini_vm *vm, sdint4 mode) {
  if (vm == nullptr) return;
  ini_init_vm_sess_ini(record, vm);
  ini_init_vm_sys_ini(env, vm);
  ini_init_vm_special_ini(env, vm, mode);
  ini_adjust_vm_para_value(&vm->para);
}

// The adjustment at the end may lower the value just stored, or change other fields that depend on
// it.
void ini_set_vm_ini_value(ini_vm_para *p, sdint4 n, udint4 value, double dvalue) {
  if (p == nullptr) return;
  const vm_field *f = field_of(n);
  if (f == nullptr) return;
  if (f->width == W_D8) {
    memcpy((char *)p + f->offset, &dvalue, sizeof dvalue);
  } else {
    if (n == INI_USE_DHASH_FLAG && value == 1) value = 2;
    if (n == INI_ENABLE_TMP_TAB_ROLLBACK && global_cfg_hook.vm_mode != nullptr &&
        global_cfg_hook.vm_mode(nullptr) == 2)
      value = 0;
    store(p, *f, value);
  }
  ini_adjust_vm_para_value(p);
}

void ini_set_vm_ini_hint_value(ini_vm_para *p, sdint4 n, udint4 value, udint4 *old) {
  const vm_field *f = field_of(n);
  // For a row that takes no hint, old is left as the caller set it.
  if (p == nullptr || f == nullptr || !f->hint) return;
  if (old != nullptr) *old = load(p, *f);
  store(p, *f, value);
}

sdint4 ini_set_vm_ini_value_from_hint_lst_with_set_org(void *env, ini_vm *vm, rt_memobj *mo,
                                                       ini_hint_lst *hints, ini_hint_lst *saved,
                                                       sdint4 consume) {
  if (vm == nullptr || hints == nullptr || hints->first == nullptr) return 0;
  sdint4 rc = 0;
  for (ini_hint_node *h = hints->first, *next; h != nullptr; h = next) {
    // Read before the node is handled, because consume gives h back to mo.
    next = h->next;
    udint4 old = 0;
    ini_set_vm_ini_hint_value(&vm->para, (sdint4)h->para, h->value, &old);
    if (saved != nullptr) {
      ini_hint_node *s = (ini_hint_node *)rt_memobj_alloc(env, mo, sizeof *s, __FILE__, __LINE__);
      if (s == nullptr) {
        // Back the hint out so that the saved list still restores the block.
        ini_set_vm_ini_hint_value(&vm->para, (sdint4)h->para, old, nullptr);
        rc = -503;
        break;
      }
      // Saved nodes go to the front: applying the list in order then undoes
      // the hints last first, so a parameter hinted twice gets its first value.
      s->para = h->para;
      s->value = old;
      s->prev = nullptr;
      s->next = saved->first;
      if (saved->first != nullptr)
        saved->first->prev = s;
      else
        saved->last = s;
      saved->first = s;
      ++saved->count;
    }
    // Consumed nodes are released to mo, so the hint list must have been allocated from it. After
    // a failed allocation the loop has already stopped, and the failing hint and those behind it
    // are still in the list.
    if (consume) {
      if (h->prev != nullptr)
        h->prev->next = h->next;
      else
        hints->first = h->next;
      if (h->next != nullptr)
        h->next->prev = h->prev;
      else
        hints->last = h->prev;
      --hints->count;
      rt_memobj_release(env, mo, h);
    }
  }
  // One adjustment after the whole list, also after a failure, so that limits are applied to the
  // hints together and not halfway through.
  ini_adjust_vm_para_value(&vm->para);
  return rc;
}

void ini_inc_global_vm_sysini_ver(void) {
  __atomic_add_fetch(&global_vm_sysini_ver, 1, __ATOMIC_SEQ_CST);
}

udint8 ini_get_global_vm_sysini_ver(void) {
  return __atomic_load_n(&global_vm_sysini_ver, __ATOMIC_SEQ_CST);
}
