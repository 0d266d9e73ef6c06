// SPDX-License-Identifier: LGPL-2.1-or-later
// The owner of a GObject reference, so that every early return releases
// what it holds.
#pragma once

#include <glib-object.h>

#include <utility>

namespace kolm {

// Drops one reference on a GObject. Teardown of expression trees goes
// through this so that releasing a deep tree never recurses deeply.
void object_unref(gpointer object);

// Move-only owner of one reference. There is deliberately no constructor
// from a raw pointer: say adopt() for a reference you already own and
// retain() to take a new one.
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  Ref(Ref &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref &operator=(Ref &&other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }

  static Ref adopt(T *ptr) {
    Ref r;
    r.ptr_ = ptr;
    return r;
  }
  static Ref retain(T *ptr) {
    Ref r;
    r.ptr_ = ptr ? static_cast<T *>(g_object_ref(ptr)) : nullptr;
    return r;
  }

  T *get() const { return ptr_; }
  T *operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Hands the reference to the caller (a take constructor, a result).
  [[nodiscard]] T *release() { return std::exchange(ptr_, nullptr); }

  void reset() {
    if (T *p = std::exchange(ptr_, nullptr)) object_unref(p);
  }

 private:
  T *ptr_ = nullptr;
};

}  // namespace kolm
