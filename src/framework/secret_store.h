// One application's named secrets in the desktop secret store (Secret
// Service through libsecret). Values never reach a log line.
//
// Threads: blocking calls; run them off the main thread and off the runtime
// workers (the blocking pool).
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace lumisk::framework {

class SecretStore {
 public:
  explicit SecretStore(std::string schema_name);

  // Connects to the store and opens the encrypted session that reads and
  // writes go through, so that the first of them need not: libsecret keeps
  // both for the process, and this only makes them sooner.
  void connect() const;

  // Nothing stored, or a store that cannot be reached, reads as no value.
  std::optional<std::string> get(const std::string& name) const;
  std::expected<void, std::string> set(const std::string& name, const std::string& value) const;
  std::expected<void, std::string> remove(const std::string& name) const;

 private:
  std::string m_schema_name;
};

}  // namespace lumisk::framework
