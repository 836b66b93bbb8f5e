// Tenant parameter copies. On an MP node serving several tenants each tenant
// keeps only the parameters it changed, as small nodes in two hash tables
// (file values, values in force). The getters of ini.h look in the tenant
// bound to the caller's environment first and copy what they find while the
// tenant's mutex is held: a node is never read after that mutex is released.
//
// Lock order: the registry mutex, then a tenant's; nothing holds a tenant
// mutex while it takes the registry's.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"
#include "pub/hash_table.h"

ZQL_C_BEGIN

struct rt_memobj;

// Record selectors.
#define INI_TENANT_FILE 1
#define INI_TENANT_IN_FORCE 2

// Node value types.
#define INI_TENANT_INT 0
#define INI_TENANT_DOUBLE 1
#define INI_TENANT_TEXT 2

// A node's text field: 257 characters and the NUL. A longer text is refused.
#define INI_TENANT_TEXT_SIZE 258

// The cell of a tenant id or a parameter number in a table of n cells (the
// hash tables fold a key with this mask).
#define INI_TENANT_CELL(k, n) (((udint4)(k) ^ 0x62946a4fu) % (udint4)(n))

typedef struct ini_tenant_node {
  udint4 para;
  udint2 type;
  udint4 selector;
  udint8 ival;  // the getters read its first 4 bytes
  double dval;
  char text[INI_TENANT_TEXT_SIZE];
  udint2 tenant_id;
  struct ini_tenant_node *hash_next;
  struct ini_tenant_node *prev;
  struct ini_tenant_node *next;
} ini_tenant_node;

typedef struct ini_tenant {
  udint2 id;
  os_mutex2 mutex;
  udint4 file_count;
  ini_tenant_node *file_first;
  ini_tenant_node *file_last;
  udint4 force_count;
  ini_tenant_node *force_first;
  ini_tenant_node *force_last;
  hash_table *file_hash;
  hash_table *force_hash;
  struct ini_tenant *hash_next;
  struct ini_tenant *prev;
  struct ini_tenant *next;
} ini_tenant;

typedef struct ini_tenant_sys {
  udint4 inited;
  struct rt_memobj *pool;  // "INI_TENANT CACHE"
  os_mutex2 mutex;
  udint4 count;
  ini_tenant *first;
  ini_tenant *last;
  hash_table *hash;
} ini_tenant_sys;

extern ini_tenant_sys tenant_ini_info;

// ---- Registry --------------------------------------------------------------
// 0, or -503 when the pool cannot be made. Nothing when already set up.
ZQL_EXPORT sdint4 ini_tenant_sys_init(void *env);
void ini_tenant_sys_deinit(void *env);
ini_tenant_sys *ini_tenant_sys_get(void);
void ini_tenant_sys_enter(void);
void ini_tenant_sys_leave(void);
ini_tenant *ini_find_tenant_ini_low(udint4 id);
ZQL_EXPORT ini_tenant *ini_find_tenant_ini(udint4 id);
ini_tenant *ini_tenant_ini_allc(void *env, udint4 id);
ZQL_EXPORT void ini_tenant_ini_add(ini_tenant *t);
void ini_tenant_ini_remove(ini_tenant *t);
ini_tenant *ini_find_tenant_ini_with_alloc(void *env, udint4 id, sdint4 *rc);
void ini_tenant_ini_free(void *env, ini_tenant *t, sdint4 unregistered);
ini_tenant *ini_tenant_ini_cpy(void *env, ini_tenant *t);

// ---- A tenant and its nodes -------------------------------------------------
void ini_tenant_mutex_create(ini_tenant *t);
void ini_tenant_mutex_free(ini_tenant *t);
void ini_tenant_enter(ini_tenant *t);
void ini_tenant_leave(ini_tenant *t);
ini_tenant_node *ini_find_tenant_ini_node_low(void *env, udint4 row, udint4 selector,
                                              ini_tenant *t);
// Under the tenant mutex. The node returned may be freed by another thread
// once the mutex is released: callers that read it use ini_tenant_read.
ini_tenant_node *ini_find_tenant_ini_node(void *env, udint4 row, udint4 selector, ini_tenant *t);
// value: a double (type 1), 8 bytes (type 0) or a text (type 2). Null when
// memory runs out or a text does not fit.
ini_tenant_node *ini_tenant_ini_node_allc(void *env, udint4 row, udint2 type, udint4 selector,
                                          const void *value, udint2 tenant_id);
ini_tenant_node *ini_tenant_ini_node_cpy_with_allc(void *env, const ini_tenant_node *node);
void ini_tenant_ini_node_add_low(ini_tenant *t, ini_tenant_node *node);
void ini_tenant_ini_node_remove_low(void *env, ini_tenant *t, ini_tenant_node *node, sdint4 free);
void ini_tenant_ini_node_free_low(void *env, ini_tenant_node *node);
void ini_tenant_ini_node_free(void *env, ini_tenant *t, ini_tenant_node *node);
// Sets a tenant value; a fresh copy of the node for the caller to free
// (ini_tenant_ini_node_free_low), null on failure (a text over 257 bytes).
ini_tenant_node *ini_tenant_mod_ini_mem(void *env, udint4 row, udint2 type, udint4 selector,
                                        const void *value, ini_tenant *t);
// Removes a tenant value; a copy of the removed node, null when none.
ini_tenant_node *ini_tenant_clear_ini_mem(void *env, udint4 row, udint4 selector, ini_tenant *t);

// ---- Binding --------------------------------------------------------------------
ini_tenant *ini_kxenv_attr_get_tenant_ini(void *env);
// Binds the tenant of that id (found or made); id 0 (low 16 bits) unbinds.
ZQL_EXPORT void ini_kxenv_attr_set_tenant_ini(void *env, udint4 id);
ini_tenant_node *ini_kxenv_attr_get_tenant_ini_node(void *env, udint4 row, udint4 selector);

// Copies the bound tenant's value of row under the tenant mutex: the 8-byte
// integer into *ival and the double into *dval (either may be null). 0 when
// no tenant is bound or it has no node.
sdint4 ini_tenant_read(void *env, sdint4 row, udint4 selector, udint8 *ival, double *dval);
// The same for a text, into out (INI_TENANT_TEXT_SIZE bytes).
sdint4 ini_tenant_read_text(void *env, sdint4 row, udint4 selector, char *out);

ZQL_C_END
