// Environment settings for one scope.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Sets (or, for nullopt, unsets) a variable; the old state comes back at
// the end. For TZ the time-zone state follows both ways.
class EnvGuard {
 public:
  EnvGuard(const char *name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard &) = delete;
  EnvGuard &operator=(const EnvGuard &) = delete;
  // A new value within the same scope.
  void set(std::optional<std::string> value);

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
