#include "runtime/spawn_logged.h"

#include <stdexcept>

#include "json/text_forms.h"
#include "runtime/log.h"

namespace lumisk {

void LoggedCompletion::log_failure(std::exception_ptr failure) const {
  // The text may carry outside input (a peer's message, a file name): escaped,
  // it stays on one line and cannot pass for a line of its own.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    log_error("{} failed: {}", m_name, json::debug_str(e.what()));
  } catch (...) {
    log_error("{} failed: {}", m_name, json::debug_str("an exception of unknown type"));
  }
}

}  // namespace lumisk
