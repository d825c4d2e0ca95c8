// The completion handler for background coroutines that nobody awaits: an
// exception that escapes the task is logged on standard error with the
// task's name instead of vanishing.
//
//   asio::co_spawn(executor, poll(...), spawn_logged("[ParameterMonitor] Polling task"));
//   // on failure: [ParameterMonitor] Polling task failed: "the reason"
//
// Threads: the handler runs on the task's executor; logging is thread-safe.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace lumisk {

class LoggedCompletion {
 public:
  explicit LoggedCompletion(std::string name) : m_name(std::move(name)) {}

  // A task with a result gets it after the exception; the result is dropped.
  template <class... Result>
  void operator()(std::exception_ptr failure, Result&&...) const {
    if (failure) log_failure(failure);
  }

  const std::string& name() const { return m_name; }

 private:
  void log_failure(std::exception_ptr failure) const;

  std::string m_name;
};

inline LoggedCompletion spawn_logged(std::string name) { return LoggedCompletion(std::move(name)); }

}  // namespace lumisk
