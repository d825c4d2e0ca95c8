// The registry of shared state objects, keyed by their exact type. Each type
// is registered once at start-up and lives for the whole process; commands
// and background work reach them through the application handle.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "runtime/async_shared_mutex.h"
#include "runtime/guarded.h"

namespace lumisk {

class StateRegistry {
 public:
  // Registers `handle` (a Shared<T>, AsyncShared<T> or any copyable handle)
  // under its own type. Registering one type twice is a programming error.
  template <class Handle>
  void add(Handle handle, std::string name) {
    std::lock_guard lock(m_mutex);
    const std::type_index key(typeid(Handle));
    if (m_states.contains(key)) throw std::logic_error("state registered twice: " + name);
    m_states.emplace(key, std::any(std::move(handle)));
    m_order.push_back(std::move(name));
  }

  // The handle registered under type Handle. Every state the program uses is
  // registered before the first command, so a miss is a programming error.
  template <class Handle>
  Handle get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_states.find(std::type_index(typeid(Handle)));
    if (it == m_states.end()) throw std::logic_error(std::string("state not registered: ") + typeid(Handle).name());
    return std::any_cast<Handle>(it->second);
  }

  template <class Handle>
  bool contains() const {
    std::lock_guard lock(m_mutex);
    return m_states.contains(std::type_index(typeid(Handle)));
  }

  // Names in registration order.
  std::vector<std::string> names() const {
    std::lock_guard lock(m_mutex);
    return m_order;
  }

 private:
  mutable std::mutex m_mutex;
  std::unordered_map<std::type_index, std::any> m_states;
  std::vector<std::string> m_order;
};

}  // namespace lumisk
