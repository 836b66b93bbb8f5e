/*
 * Sets up and tears down the record's error stack; init must come first, because create keeps any
 * non-null err_stk.
 */
#include "knl/rt_env.h"

#include <cstring>

#include "base/kx_base.h"
#include "err/kxerr.h"
#include "os/os_mem.h"

void rt_env_init(rt_env *env) {
  if (env != nullptr) memset(env, 0, sizeof *env);
}

sdint4 rt_env_err_stk_create(rt_env *env) {
  if (env == nullptr) return -6803;
  if (env->err_stk != nullptr) return EC_SUCCESS;
  kxerr_stk *stk = static_cast<kxerr_stk *>(os_malloc(sizeof(kxerr_stk)));
  if (stk == nullptr) return -503;
  memset(stk, 0, sizeof *stk);
  env->err_stk = stk;
  return EC_SUCCESS;
}

void rt_env_err_stk_free(rt_env *env) {
  if (env == nullptr || env->err_stk == nullptr) return;
  // Messages go first, since their pointers live in the stack.
  kxerr_stk_release(env->err_stk);
  os_free(env->err_stk);
  // Null lets a later create allocate again.
  env->err_stk = nullptr;
}
