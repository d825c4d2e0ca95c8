// A change of one environment variable of the test process, undone at the
// end of its scope.
#pragma once

#include <optional>
#include <string>

namespace lumisk::test {

// Sets (or, with nullopt, removes) an environment variable of the test
// process for its scope, and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  std::optional<std::string> m_saved;
};

}  // namespace lumisk::test
