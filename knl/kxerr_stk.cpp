// The session error stack of the environment record.
#include <stdarg.h>
#include <string.h>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "err/kxerr.h"
#include "knl/rt_env.h"
#include "os/os_mem.h"

namespace {

// Pushing and reporting do nothing when this gives null. Reading and clearing do not use it, so
// they work even when the error system is not loaded.
kxerr_stk *usable_stack(rt_env *env) {
  if (env == nullptr || env->err_stk == nullptr || !kxerr_sys_is_loaded()) return nullptr;
  return env->err_stk;
}

// The stack is a ring: first is the oldest entry and n the number held. With first at
// KXERR_STK_MAX - 1 and n = 2, the top wraps to slot 0.
kxerr_stk_ent *top(kxerr_stk *stk) {
  if (stk->n == 0) return nullptr;
  return &stk->ents[(stk->first + stk->n - 1) % KXERR_STK_MAX];
}

void set_loc(char *dst, const char *loc) {
  size_t n = loc ? strnlen(loc, KXERR_LOC_LEN - 1) : 0;
  if (n) memcpy(dst, loc, n);
  dst[n] = '\0';
}

// Cuts loc as set_loc did when storing it; otherwise an overlong location would never match its
// own entry. Locations that differ only beyond the cut count as equal.
bool same_loc(const kxerr_stk_ent *e, const char *loc) {
  char cut[KXERR_LOC_LEN];
  set_loc(cut, loc);
  return strcmp(e->loc, cut) == 0;
}

// The entry for a new error, or the top when it repeats the top.
kxerr_stk_ent *push_entry(kxerr_stk *stk, sdint4 code, const char *loc, sdint4 type,
                          bool *repeated) {
  // Only the top is compared, so errors A, B, A make three entries while A, A makes one. A repeat
  // keeps the type of the first.
  kxerr_stk_ent *t = top(stk);
  *repeated = t != nullptr && t->code == code && same_loc(t, loc);
  if (*repeated) return t;
  kxerr_stk_ent *e;
  // When full, the oldest entry's slot is reused and first moves on, so n stays at the maximum.
  if (stk->n == KXERR_STK_MAX) {
    e = &stk->ents[stk->first];
    stk->first = (stk->first + 1) % KXERR_STK_MAX;
    stk->n_dropped++;
  } else {
    e = &stk->ents[(stk->first + stk->n) % KXERR_STK_MAX];
    stk->n++;
  }
  // A reused slot still owns the evicted entry's message, which would leak if it were merely
  // overwritten.
  os_free(e->msg);
  e->msg = nullptr;
  e->code = code;
  e->type = static_cast<udbyte>(type);
  set_loc(e->loc, loc);
  return e;
}

}  // namespace

// Adds no message; on a repeat the top keeps the message it already has.
void kxerr_stk_push(rt_env *env, sdint4 code, const char *loc, sdint4 type) {
  kxerr_stk *stk = usable_stack(env);
  if (stk == nullptr) return;
  bool repeated;
  push_entry(stk, code, loc, type, &repeated);
}

// Returns code in every case, so a caller can report and return in one statement. A repeated error
// replaces the top's message with the new text.
sdint4 kxerr_report_ex(rt_env *env, sdint4 type, sdint4 code, const char *fn, const char *fmt,
                       ...) {
  kxerr_stk *stk = usable_stack(env);
  if (stk == nullptr) return code;
  bool repeated;
  kxerr_stk_ent *e = push_entry(stk, code, fn, type, &repeated);
  // Formatted into a fresh buffer before the old message is freed, so on a repeat an argument may
  // still point into the old text.
  char *msg = static_cast<char *>(os_malloc(KXERR_MSG_MAX + 1));
  if (msg != nullptr) {
    msg[0] = '\0';
    if (fmt != nullptr) {
      va_list ap;
      va_start(ap, fmt);
      kx_vsnprintf(msg, KXERR_MSG_MAX + 1, fmt, ap);
      va_end(ap);
    }
  }
  // Without memory the entry keeps its code and location only.
  os_free(e->msg);
  e->msg = msg;
  return code;
}

// Goes over all slots, not just the n in use, and leaves the stack itself allocated and ready for
// new entries.
void kxerr_stk_release(kxerr_stk *stk) {
  if (stk == nullptr) return;
  for (auto &e : stk->ents) {
    os_free(e.msg);
    e.msg = nullptr;
  }
  stk->n = 0;
  stk->first = 0;
  stk->n_dropped = 0;
}

void kxerr_stk_clear(rt_env *env) {
  if (env == nullptr || env->err_stk == nullptr) return;
  kxerr_stk_release(env->err_stk);
}

sdint4 kxerr_stk_get_n(const rt_env *env) {
  if (env == nullptr || env->err_stk == nullptr) return 0;
  return static_cast<sdint4>(env->err_stk->n);
}

// The pointer leads into the ring, so a later push may overwrite the entry and a clear empties it.
// With first = 0 and n = 3, from_top 0 gives slot 2 and from_top 2 gives slot 0.
const kxerr_stk_ent *kxerr_stk_get_nth(const rt_env *env, sdint4 from_top) {
  if (env == nullptr || env->err_stk == nullptr) return nullptr;
  const kxerr_stk *stk = env->err_stk;
  if (from_top < 0 || static_cast<udint4>(from_top) >= stk->n) return nullptr;
  return &stk->ents[(stk->first + stk->n - 1 - static_cast<udint4>(from_top)) % KXERR_STK_MAX];
}
