// The maps from handles to MFC objects: permanent entries for objects that
// own their handle, temporary objects for handles of no object (freed when
// the thread is idle, as MFC frees them). A temporary object outlives a
// permanent one attached to its handle meanwhile: a pointer handed out
// before (the erase handler's DC, GetDlgItem's window) stays good until idle,
// and lookups find the permanent one first.
#pragma once
#include <afxwin.h>

#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>
#include <utility>

namespace mfc {

template <typename Handle, typename Object>
class HandleMap {
 public:
  Object* Permanent(Handle h) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = permanent_.find(h);
    return it != permanent_.end() ? it->second : nullptr;
  }
  void Add(Handle h, Object* object) {
    std::lock_guard<std::mutex> guard(lock_);
    permanent_[h] = object;
  }
  void Remove(Handle h, Object* object) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = permanent_.find(h);
    if (it != permanent_.end() && it->second == object) permanent_.erase(it);
  }
  // The permanent object, else a temporary one of type T made for the handle.
  template <typename T>
  Object* Find(Handle h, Handle T::*member) {
    if (h == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    auto it = permanent_.find(h);
    if (it != permanent_.end()) return it->second;
    // One temporary object per handle and class, so a pointer handed out stays good until idle.
    auto& slot = temporary_[{h, &typeid(T)}];
    if (slot == nullptr) {
      auto made = std::make_unique<T>();
      made.get()->*member = h;
      slot = std::move(made);
    }
    return slot.get();
  }
  // Temporary objects let go of their handles, then go.
  template <typename Release>
  void DropTemporaries(Release release) {
    std::map<std::pair<Handle, const std::type_info*>, std::unique_ptr<Object>> gone;
    {
      std::lock_guard<std::mutex> guard(lock_);
      gone.swap(temporary_);
    }
    for (auto& entry : gone) release(entry.second.get());
  }

 private:
  std::mutex lock_;
  std::map<Handle, Object*> permanent_;
  std::map<std::pair<Handle, const std::type_info*>, std::unique_ptr<Object>> temporary_;
};

HandleMap<HWND, CWnd>& WindowMap();
HandleMap<HDC, CDC>& DcMap();
HandleMap<HGDIOBJ, CGdiObject>& GdiMap();
HandleMap<HMENU, CMenu>& MenuMap();

// The CWnd the calling thread is making: attached by the creation hook.
void BeginCreating(CWnd* window);
void EndCreating();

}  // namespace mfc
