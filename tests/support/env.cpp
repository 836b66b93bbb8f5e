/*
 * Saves a variable when the guard is made and puts it back when it ends, both through put().
 */
#include "tests/support/env.h"

#include <stdlib.h>
#include <time.h>

namespace testsupport {

namespace {

void put(const std::string &name, const std::optional<std::string> &value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
  if (name == "TZ") tzset();
}

}  // namespace

EnvGuard::EnvGuard(const char *name, std::optional<std::string> value) : name_(name) {
  // An unset variable leaves old_ empty, so the destructor unsets it again; an empty value is
  // restored as empty.
  if (const char *v = getenv(name)) old_ = v;
  put(name_, value);
}

EnvGuard::~EnvGuard() { put(name_, old_); }

void EnvGuard::set(std::optional<std::string> value) { put(name_, value); }

}  // namespace testsupport
