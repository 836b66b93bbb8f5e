/*
 * Keeps parameter values per tenant in memory: a registry of tenants, each with one set of nodes
 * for INI_TENANT_FILE and one for the other selector. Tenants and nodes sit both in a linked list,
 * used for walking and freeing, and in a hash table, used for look-up, so the two must change
 * together. An env is bound to a tenant, and the reads at the end go through that binding. The
 * registry and each tenant have their own mutex, and no path here holds both at once. The
 * functions ending in _low take no mutex themselves. ini_tenant_sys_init has to run first; until
 * then look-ups and allocations of tenants give null.
 */
#include "cfg_dll/ini_tenant.h"

#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "base/aq_print.h"
#include "cfg_dll/ini.h"
#include "knl/rt_env.h"
#include "knl/rt_memobj.h"

ini_tenant_sys tenant_ini_info;

namespace {

// Memory comes back zeroed, which the callers count on: a new tenant starts with empty lists and
// zero counts, a new node with null links and zero values.
void *pool_alloc(void *env, size_t size) {
  void *p = rt_memobj_alloc(env, tenant_ini_info.pool, size, __FILE__, __LINE__);
  if (p != nullptr) memset(p, 0, size);
  return p;
}

void pool_free(void *env, void *p) { rt_memobj_release(env, tenant_ini_info.pool, p); }

// Tenant ids are compared and hashed as 16 bits, so the higher bits of an argument are dropped:
// 65537 finds tenant 1.
inline udint2 id16(udint4 id) { return (udint2)id; }

// Any selector other than INI_TENANT_FILE means the force table; the list choice in the add and
// remove functions follows the same rule.
hash_table *table_of(ini_tenant *t, udint4 selector) {
  return selector == INI_TENANT_FILE ? t->file_hash : t->force_hash;
}

// Stores value by type; a text that does not fit is refused (0).
bool store(ini_tenant_node *node, udint2 type, const void *value) {
  // Only text accepts a null value, kept as an empty string; for the two numeric types value is
  // read directly and must point to a number.
  switch (type) {
    case INI_TENANT_DOUBLE:
      node->dval = *(const double *)value;
      return true;
    case INI_TENANT_INT:
      memcpy(&node->ival, value, sizeof node->ival);
      return true;
    case INI_TENANT_TEXT: {
      const char *text = value ? (const char *)value : "";
      size_t len = strlen(text);
      // The length must stay below the buffer size because the terminating zero is copied too.
      if (len >= INI_TENANT_TEXT_SIZE) return false;
      memcpy(node->text, text, len + 1);
      return true;
    }
    default:
      return false;
  }
}

// Lets callers refuse an overlong text before they allocate a node or change an existing one, so a
// refusal leaves everything as it was.
bool text_fits(udint2 type, const void *value) {
  return type != INI_TENANT_TEXT || value == nullptr ||
         strlen((const char *)value) < INI_TENANT_TEXT_SIZE;
}

// Unregisters t; the registry mutex is held.
void unregister_low(ini_tenant *t) {
  ini_tenant_sys &s = tenant_ini_info;
  if (t->prev)
    t->prev->next = t->next;
  else
    s.first = t->next;
  // A null prev or next is taken to mean the list's end, so t must really be registered; otherwise
  // the registry's first and last would be overwritten.
  if (t->next)
    t->next->prev = t->prev;
  else
    s.last = t->prev;
  t->prev = t->next = nullptr;
  s.count--;
  HASH_DELETE(ini_tenant, hash_next, s.hash, (udint4)(t->id), t);
}

// Appends t to the list and enters it in the hash; the registry mutex is held. Duplicates are not
// looked for, so a caller that needs one record per id searches first under the same hold of the
// mutex.
void register_low(ini_tenant *t) {
  ini_tenant_sys &s = tenant_ini_info;
  t->prev = s.last;
  t->next = nullptr;
  if (s.last)
    s.last->next = t;
  else
    s.first = t;
  s.last = t;
  s.count++;
  HASH_INSERT(ini_tenant, hash_next, s.hash, (udint4)(t->id), t);
}

}  // namespace

// ---- Registry ------------------------------------------------------------------

sdint4 ini_tenant_sys_init(void *env) {
  ini_tenant_sys &s = tenant_ini_info;
  // A repeated call is harmless. After a failure inited is still 0, so a later call starts again
  // from a cleared structure.
  if (s.inited) return 0;
  memset(&s, 0, sizeof s);
  s.pool = rt_memobj_mem2_pool_create_low(env, nullptr, "INI_TENANT CACHE", 1u << 20, 1u << 20, 0,
                                          1, 0, 0, nullptr, 0, __FILE__, __LINE__);
  if (s.pool == nullptr) {
    aq_fprintf_inner(stderr, "INI_TENANT cache pool init failure\n");
    return -503;
  }
  s.hash = kx_hash_create(env, 4096, __FILE__, __LINE__);
  if (s.hash == nullptr) {
    rt_memobj_destroy(env, s.pool);
    s.pool = nullptr;
    aq_fprintf_inner(stderr, "INI_TENANT cache pool init failure\n");
    return -503;
  }
  os_mutex2_create(&s.mutex);
  // Set last, since the other functions take it as the sign that the pool, hash and mutex exist.
  s.inited = 1;
  return 0;
}

void ini_tenant_sys_deinit(void *env) {
  ini_tenant_sys &s = tenant_ini_info;
  if (!s.inited) return;
  // Cleared first so that new look-ups and allocations are turned away. The loop then frees the
  // head until the list is empty; each free unregisters its tenant, which needs the registry's
  // hash and mutex, and returns memory to the pool. Those three can therefore go only afterwards,
  // the pool last.
  s.inited = 0;
  while (s.first) ini_tenant_ini_free(env, s.first, 0);
  kx_hash_table_free(env, s.hash);
  os_mutex2_free(&s.mutex);
  rt_memobj_destroy(env, s.pool);
  memset(&s, 0, sizeof s);
}

ini_tenant_sys *ini_tenant_sys_get(void) { return &tenant_ini_info; }
void ini_tenant_sys_enter(void) { os_mutex2_enter(&tenant_ini_info.mutex); }
void ini_tenant_sys_leave(void) { os_mutex2_exit(&tenant_ini_info.mutex); }

ini_tenant *ini_find_tenant_ini_low(udint4 id) {
  if (!tenant_ini_info.inited) return nullptr;
  ini_tenant *t;
  const udint2 key = id16(id);
  // The id is compared as well because different ids can share a hash cell.
  HASH_SEARCH(hash_next, tenant_ini_info.hash, (udint4)(key), ini_tenant, t, t->id == key);
  return t;
}

// The mutex covers only the search. The pointer returned is not pinned and is good only as long as
// nobody frees the tenant.
ini_tenant *ini_find_tenant_ini(udint4 id) {
  if (!tenant_ini_info.inited) return nullptr;
  ini_tenant_sys_enter();
  ini_tenant *t = ini_find_tenant_ini_low(id);
  ini_tenant_sys_leave();
  return t;
}

// The tenant made here is not yet registered: no look-up finds it until it is added, and until
// then it is freed with unregistered set to 1.
ini_tenant *ini_tenant_ini_allc(void *env, udint4 id) {
  if (!tenant_ini_info.inited) return nullptr;
  ini_tenant *t = (ini_tenant *)pool_alloc(env, sizeof(ini_tenant));
  if (t == nullptr) return nullptr;
  t->id = id16(id);
  t->file_hash = kx_hash_create(env, KXINI_COUNT, __FILE__, __LINE__);
  t->force_hash = kx_hash_create(env, KXINI_COUNT, __FILE__, __LINE__);
  if (t->file_hash == nullptr || t->force_hash == nullptr) {
    kx_hash_table_free(env, t->file_hash);
    kx_hash_table_free(env, t->force_hash);
    pool_free(env, t);
    return nullptr;
  }
  ini_tenant_mutex_create(t);
  return t;
}

void ini_tenant_ini_add(ini_tenant *t) {
  if (t == nullptr || !tenant_ini_info.inited) return;
  ini_tenant_sys_enter();
  register_low(t);
  ini_tenant_sys_leave();
}

// Takes the tenant out of the registry without freeing it; the caller still owns it and later
// frees it with unregistered set to 1.
void ini_tenant_ini_remove(ini_tenant *t) {
  if (t == nullptr || !tenant_ini_info.inited) return;
  ini_tenant_sys_enter();
  unregister_low(t);
  ini_tenant_sys_leave();
}

// A null result with *rc 0 means the registry is not initialised; with -503 the tenant could not
// be allocated.
ini_tenant *ini_find_tenant_ini_with_alloc(void *env, udint4 id, sdint4 *rc) {
  if (rc) *rc = 0;
  if (!tenant_ini_info.inited) return nullptr;
  ini_tenant *t = ini_find_tenant_ini(id);
  if (t != nullptr) return t;
  ini_tenant *made = ini_tenant_ini_allc(env, id);
  if (made == nullptr) {
    if (rc) *rc = -503;
    return nullptr;
  }
  // Another thread may have registered the id since the look-up: one record
  // per id, so the first registration wins.
  ini_tenant_sys_enter();
  t = ini_find_tenant_ini_low(id);
  if (t == nullptr) register_low(made);
  ini_tenant_sys_leave();
  if (t != nullptr) {
    // The loser of the race was never linked, so it is freed as unregistered; unlinking it would
    // damage the list.
    ini_tenant_ini_free(env, made, 1);
    return t;
  }
  return made;
}

void ini_tenant_ini_free(void *env, ini_tenant *t, sdint4 unregistered) {
  if (t == nullptr) return;
  // Unregistering comes first so that no new look-up can reach a tenant being torn down. The
  // registry mutex is released before the tenant's own is taken.
  if (!unregistered) {
    ini_tenant_sys_enter();
    unregister_low(t);
    ini_tenant_sys_leave();
  }
  ini_tenant_enter(t);
  kx_hash_table_free(env, t->file_hash);
  kx_hash_table_free(env, t->force_hash);
  t->file_hash = t->force_hash = nullptr;
  for (ini_tenant_node **list : {&t->file_first, &t->force_first}) {
    ini_tenant_node *n = *list;
    while (n) {
      ini_tenant_node *next = n->next;
      ini_tenant_ini_node_free_low(env, n);
      n = next;
    }
    *list = nullptr;
  }
  t->file_last = t->force_last = nullptr;
  t->file_count = t->force_count = 0;
  // The mutex lies inside the tenant, so it is left and destroyed before the memory is given back.
  ini_tenant_leave(t);
  ini_tenant_mutex_free(t);
  pool_free(env, t);
}

// Gives an unregistered copy with the same id, its nodes in the same order. The source stays
// locked during the walk so that its lists cannot change; the copy needs no lock, as no other
// thread knows it yet. If one node cannot be copied, the partial copy is freed and the result is
// null.
ini_tenant *ini_tenant_ini_cpy(void *env, ini_tenant *t) {
  if (t == nullptr) return nullptr;
  ini_tenant *c = ini_tenant_ini_allc(env, t->id);
  if (c == nullptr) return nullptr;
  ini_tenant_enter(t);
  bool ok = true;
  for (ini_tenant_node *list : {t->file_first, t->force_first}) {
    for (ini_tenant_node *n = list; n && ok; n = n->next) {
      ini_tenant_node *cn = ini_tenant_ini_node_cpy_with_allc(env, n);
      if (cn == nullptr)
        ok = false;
      else
        ini_tenant_ini_node_add_low(c, cn);
    }
  }
  ini_tenant_leave(t);
  if (!ok) {
    ini_tenant_ini_free(env, c, 1);
    return nullptr;
  }
  return c;
}

// ---- A tenant and its nodes -------------------------------------------------------

void ini_tenant_mutex_create(ini_tenant *t) { os_mutex2_create(&t->mutex); }
void ini_tenant_mutex_free(ini_tenant *t) { os_mutex2_free(&t->mutex); }
void ini_tenant_enter(ini_tenant *t) { os_mutex2_enter(&t->mutex); }
void ini_tenant_leave(ini_tenant *t) { os_mutex2_exit(&t->mutex); }

ini_tenant_node *ini_find_tenant_ini_node_low(void *, udint4 row, udint4 selector, ini_tenant *t) {
  hash_table *h = table_of(t, selector);
  if (h == nullptr) return nullptr;
  ini_tenant_node *n;
  // A node whose tenant_id differs from its tenant's id is never matched, so nodes must be made
  // with the id of the tenant they are added to.
  HASH_SEARCH(hash_next, h, (udint4)(row), ini_tenant_node, n,
              n->para == row && n->tenant_id == t->id);
  return n;
}

// Returns the live node after the mutex is released, so another thread may change or free it;
// ini_tenant_read and ini_tenant_read_text copy the value under the mutex instead.
ini_tenant_node *ini_find_tenant_ini_node(void *env, udint4 row, udint4 selector, ini_tenant *t) {
  if (t == nullptr) return nullptr;
  ini_tenant_enter(t);
  ini_tenant_node *n = ini_find_tenant_ini_node_low(env, row, selector, t);
  ini_tenant_leave(t);
  return n;
}

ini_tenant_node *ini_tenant_ini_node_allc(void *env, udint4 row, udint2 type, udint4 selector,
                                          const void *value, udint2 tenant_id) {
  if (!text_fits(type, value)) return nullptr;
  ini_tenant_node *n = (ini_tenant_node *)pool_alloc(env, sizeof(ini_tenant_node));
  if (n == nullptr) return nullptr;
  n->para = row;
  n->type = type;
  n->selector = selector;
  n->tenant_id = tenant_id;
  // Without a value a numeric node keeps the zeros from the allocation.
  if (value != nullptr || type == INI_TENANT_TEXT) store(n, type, value);
  return n;
}

ini_tenant_node *ini_tenant_ini_node_cpy_with_allc(void *env, const ini_tenant_node *node) {
  ini_tenant_node *n = (ini_tenant_node *)pool_alloc(env, sizeof(ini_tenant_node));
  if (n == nullptr) return nullptr;
  *n = *node;
  // The copied links point into the source's list and hash chain; the copy belongs to neither.
  n->hash_next = n->prev = n->next = nullptr;
  return n;
}

// The node's own selector picks the list, the count and the table. The caller holds the tenant
// mutex and has checked that the row is not there yet.
void ini_tenant_ini_node_add_low(ini_tenant *t, ini_tenant_node *node) {
  const bool file = node->selector == INI_TENANT_FILE;
  ini_tenant_node **first = file ? &t->file_first : &t->force_first;
  ini_tenant_node **last = file ? &t->file_last : &t->force_last;
  node->prev = *last;
  node->next = nullptr;
  if (*last)
    (*last)->next = node;
  else
    *first = node;
  *last = node;
  (file ? t->file_count : t->force_count)++;
  HASH_INSERT(ini_tenant_node, hash_next, table_of(t, node->selector), (udint4)(node->para), node);
}

void ini_tenant_ini_node_remove_low(void *env, ini_tenant *t, ini_tenant_node *node, sdint4 free) {
  const bool file = node->selector == INI_TENANT_FILE;
  ini_tenant_node **first = file ? &t->file_first : &t->force_first;
  ini_tenant_node **last = file ? &t->file_last : &t->force_last;
  if (node->prev)
    node->prev->next = node->next;
  else
    *first = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    *last = node->prev;
  (file ? t->file_count : t->force_count)--;
  HASH_DELETE(ini_tenant_node, hash_next, table_of(t, node->selector), (udint4)(node->para), node);
  node->prev = node->next = node->hash_next = nullptr;
  // Only the value 1 frees the node; otherwise it is left unlinked and belongs to the caller.
  if (free == 1) ini_tenant_ini_node_free_low(env, node);
}

void ini_tenant_ini_node_free_low(void *env, ini_tenant_node *node) {
  if (node != nullptr) pool_free(env, node);
}

// For nodes that are in no list, such as the copies returned by the two functions below; a linked
// node has to be removed first.
void ini_tenant_ini_node_free(void *env, ini_tenant *t, ini_tenant_node *node) {
  ini_tenant_enter(t);
  ini_tenant_ini_node_free_low(env, node);
  ini_tenant_leave(t);
}

// Sets the value, adding the node if the row has none, and returns a private copy that the caller
// frees. Search and insertion share one hold of the mutex, so two threads cannot both add the same
// row. Null can also mean that only the copy failed, with the new value already in place.
ini_tenant_node *ini_tenant_mod_ini_mem(void *env, udint4 row, udint2 type, udint4 selector,
                                        const void *value, ini_tenant *t) {
  if (t == nullptr || !text_fits(type, value)) return nullptr;
  ini_tenant_enter(t);
  ini_tenant_node *n = ini_find_tenant_ini_node_low(env, row, selector, t);
  if (n == nullptr) {
    n = ini_tenant_ini_node_allc(env, row, type, selector, value, t->id);
    if (n != nullptr) ini_tenant_ini_node_add_low(t, n);
  } else {
    n->type = type;
    store(n, type, value);
  }
  ini_tenant_node *copy = n ? ini_tenant_ini_node_cpy_with_allc(env, n) : nullptr;
  ini_tenant_leave(t);
  return copy;
}

ini_tenant_node *ini_tenant_clear_ini_mem(void *env, udint4 row, udint4 selector, ini_tenant *t) {
  if (t == nullptr) return nullptr;
  ini_tenant_enter(t);
  ini_tenant_node *n = ini_find_tenant_ini_node_low(env, row, selector, t);
  ini_tenant_node *copy = nullptr;
  if (n != nullptr) {
    // Copied before the removal, which frees the node.
    copy = ini_tenant_ini_node_cpy_with_allc(env, n);
    ini_tenant_ini_node_remove_low(env, t, n, 1);
  }
  ini_tenant_leave(t);
  return copy;
}

// ---- Binding ----------------------------------------------------------------------

ini_tenant *ini_kxenv_attr_get_tenant_ini(void *env) {
  return env ? (ini_tenant *)((rt_env *)env)->tenant_ini : nullptr;
}

void ini_kxenv_attr_set_tenant_ini(void *env, udint4 id) {
  if (env == nullptr) return;
  rt_env *e = (rt_env *)env;
  // Tested after the cut to 16 bits, so 65536 unbinds just as 0 does.
  if (id16(id) == 0) {
    e->tenant_ini = nullptr;
    return;
  }
  ini_tenant *bound = (ini_tenant *)e->tenant_ini;
  // Already bound to this id: the registry and its mutex are not needed.
  if (bound != nullptr && bound->id == id16(id)) return;
  sdint4 rc;
  // On failure the env is left unbound, and the reads below then return 0.
  e->tenant_ini = ini_find_tenant_ini_with_alloc(env, id, &rc);
}

ini_tenant_node *ini_kxenv_attr_get_tenant_ini_node(void *env, udint4 row, udint4 selector) {
  return ini_find_tenant_ini_node(env, row, selector, ini_kxenv_attr_get_tenant_ini(env));
}

// The getters' path: the node looked up and copied in one place, the
// tenant mutex held around both.
sdint4 ini_tenant_read(void *env, sdint4 row, udint4 selector, udint8 *ival, double *dval) {
  ini_tenant *t = env ? (ini_tenant *)((rt_env *)env)->tenant_ini : nullptr;
  if (t == nullptr) return 0;
  hash_table *h = table_of(t, selector);
  const udint4 key = (udint4)row;
  os_mutex2_enter(&t->mutex);
  // The search is written out here, so this cell formula must agree with the one HASH_INSERT uses,
  // or stored nodes would not be found.
  ini_tenant_node *n = (ini_tenant_node *)h->array[(key ^ HASH_RANDOM_MASK) % h->n_cells].node;
  while (n != nullptr && !(n->para == key && n->tenant_id == t->id)) n = n->hash_next;
  if (n != nullptr) {
    // The node's type is not checked: the caller passes the pointer that suits the parameter.
    // Without a node both outputs stay untouched.
    if (ival) *ival = n->ival;
    if (dval) *dval = n->dval;
  }
  os_mutex2_exit(&t->mutex);
  return n != nullptr ? 1 : 0;
}

sdint4 ini_tenant_read_text(void *env, sdint4 row, udint4 selector, char *out) {
  ini_tenant *t = ini_kxenv_attr_get_tenant_ini(env);
  if (t == nullptr) return 0;
  ini_tenant_enter(t);
  ini_tenant_node *n = ini_find_tenant_ini_node_low(env, (udint4)row, selector, t);
  // Copies the whole buffer, not just the string, so out must have room for INI_TENANT_TEXT_SIZE
  // bytes.
  if (n != nullptr) memcpy(out, n->text, INI_TENANT_TEXT_SIZE);
  ini_tenant_leave(t);
  return n != nullptr ? 1 : 0;
}
