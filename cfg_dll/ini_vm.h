// The executor's parameter block: the values a statement runs with, copied
// once when an execution record is set up instead of read per row, adjusted
// so that the block sizes fit the global budgets, and overridden per
// statement by hints. The block belongs to one thread: nothing here locks.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_memobj.h"

ZQL_C_BEGIN

#define VM_T_U4 udint4
#define VM_T_B1 udbyte
#define VM_T_D8 double

typedef struct ini_vm_para {
#define VM_FIELD(name, w, src, hint) VM_T_##w name;
#include "cfg_dll/ini_vm.inc"
#undef VM_FIELD
} ini_vm_para;

// What this module fills in the host's execution record: the system
// parameter version the block was filled with, then the block.
typedef struct ini_vm {
  udint8 global_vm_sysini_ver;
  ini_vm_para para;
} ini_vm;

// A statement's hints, or the previous values saved when they were applied.
typedef struct ini_hint_node {
  udint4 para;
  udint4 value;
  struct ini_hint_node *prev;
  struct ini_hint_node *next;
} ini_hint_node;
typedef struct ini_hint_lst {
  udint4 count;
  ini_hint_node *first;
  ini_hint_node *last;
} ini_hint_lst;

// Audit state while hook slot 10 is empty.
#define INI_VM_AUDIT_NO_HOOK 0

sdint4 ini_is_vm_ini(sdint4 n);
sdint4 ini_is_vm_hint(sdint4 n);

// record: a session's parameter record, or null for the values in force.
// mode 2: the temporary-table rollback is off.
ZQL_EXPORT void ini_init_vm_para_value(void *env, const void *record, ini_vm *vm, sdint4 mode);
void ini_init_vm_sess_ini(const void *record, ini_vm *vm);
void ini_init_vm_sys_ini(void *env, ini_vm *vm);
void ini_init_vm_special_ini(void *env, ini_vm *vm, sdint4 mode);
void ini_adjust_vm_para_value(ini_vm_para *para);

// One executor parameter into the block (the double value for
// UNDO_RETENTION), then adjust. Rows without a field and a null block change
// nothing.
void ini_set_vm_ini_value(ini_vm_para *para, sdint4 n, udint4 value, double dvalue);
// One hint parameter, no adjustment; the previous value through old when given.
ZQL_EXPORT void ini_set_vm_ini_hint_value(ini_vm_para *para, sdint4 n, udint4 value, udint4 *old);
// Applies the hints in list order. saved (may be null) receives a node of each
// previous value, allocated from mo, so that applying saved restores the
// block; consume unlinks each applied node and gives it back to mo. 0, or
// -503 when a saved node cannot be allocated (the hints before it stay
// applied and saved).
sdint4 ini_set_vm_ini_value_from_hint_lst_with_set_org(void *env, ini_vm *vm, rt_memobj *mo,
                                                       ini_hint_lst *hints, ini_hint_lst *saved,
                                                       sdint4 consume);

// The version of the system parameters, raised atomically.
extern udint8 global_vm_sysini_ver;
void ini_inc_global_vm_sysini_ver(void);
udint8 ini_get_global_vm_sysini_ver(void);

ZQL_C_END
