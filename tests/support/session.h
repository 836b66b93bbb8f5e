// Sessions of the tests: the library's own login and exchange in every slot,
// and the handles a fixture makes along the way.
#pragma once

#include <functional>
#include <vector>

#include "zql/src/net/zql_login_drv.h"
#include "zql/zql.h"

namespace testsupport {

// The exchange's transport back to the library's own and the pauses
// slept, so that a login reaches a real server (the test server).
void real_login_slots();

// An environment made on the first connection, and every connection made on
// it. free_all releases them (each connection through before first, when
// given); the fixture calls it in its TearDown, before it resets anything
// the handles still use.
class Handles {
 public:
  Handles() = default;
  Handles(const Handles &) = delete;
  Handles &operator=(const Handles &) = delete;
  ~Handles() { free_all(); }
  dhcon *con();
  void free_all(const std::function<void(dhcon *)> &before = nullptr);
  dhenv *env() const { return env_; }

 private:
  dhenv *env_ = nullptr;
  std::vector<dhcon *> cons_;
};

}  // namespace testsupport
