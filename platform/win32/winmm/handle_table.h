// Opaque handles for winmm's open objects: a handle is a number from a
// table, never a pointer, so a stale, forged or closed handle is refused
// (MMSYSERR_INVALHANDLE) instead of followed.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace w32::winmm {

template <typename T>
class HandleTable {
 public:
  explicit HandleTable(uintptr_t base) : m_Next(base) {}

  template <typename H>
  H Insert(std::shared_ptr<T> object) {
    std::lock_guard<std::mutex> guard(m_Lock);
    uintptr_t value = (m_Next += 4);
    m_Objects[value] = std::move(object);
    return reinterpret_cast<H>(value);
  }
  template <typename H>
  std::shared_ptr<T> Find(H handle) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == m_Objects.end() ? nullptr : it->second;
  }
  template <typename H>
  std::shared_ptr<T> Remove(H handle) {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == m_Objects.end()) return nullptr;
    std::shared_ptr<T> object = std::move(it->second);
    m_Objects.erase(it);
    return object;
  }
  // Every open handle with its object, for notices to all openers.
  std::vector<std::pair<uintptr_t, std::shared_ptr<T>>> Snapshot() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return {m_Objects.begin(), m_Objects.end()};
  }
  size_t Count() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Objects.size();
  }

 private:
  mutable std::mutex m_Lock;
  uintptr_t m_Next;
  std::map<uintptr_t, std::shared_ptr<T>> m_Objects;
};

}  // namespace w32::winmm
