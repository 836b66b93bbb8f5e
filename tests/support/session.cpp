/*
 * Resets the login transport for tests and tracks the environment and connections a fixture makes,
 * so that free_all() can release the connections before their environment and leave the object
 * reusable.
 */
#include "tests/support/session.h"

#include <gtest/gtest.h>

#include "zql/src/net/zql_exch.h"

namespace testsupport {

void real_login_slots() {
  zql_exch_hooks_reset();
  zql_set_pause(nullptr);
}

dhcon *Handles::con() {
  if (env_ == nullptr) {
    EXPECT_EQ(zql_alloc_env(&env_), 0);
  }
  dhcon *c = nullptr;
  EXPECT_EQ(zql_alloc_con(env_, &c), 0);
  cons_.push_back(c);
  return c;
}

void Handles::free_all(const std::function<void(dhcon *)> &before) {
  for (dhcon *c : cons_) {
    if (before) before(c);
    zql_free_con(c);
  }
  cons_.clear();
  if (env_) zql_free_env(env_);
  env_ = nullptr;
}

}  // namespace testsupport
