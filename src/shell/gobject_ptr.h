// Owning references to GLib, GObject and WebKit objects: the reference goes with the
// owner, on every path out.
#pragma once

#include <glib-object.h>

#include <memory>

namespace corvane::shell {

template <typename T>
void unrefObject(T* object) {
  g_object_unref(object);
}

// Owns one reference to `T`, given up with `Unref` (g_object_unref for GObjects).
template <typename T, auto Unref = &unrefObject<T>>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over the reference the caller holds (a new object, a "transfer full" result).
  static GObjectPtr adopt(T* object) {
    GObjectPtr owned;
    owned.object_.reset(object);
    return owned;
  }
  // Takes a reference of its own to an object the caller only borrows (GObjects).
  static GObjectPtr share(T* object) {
    g_object_ref(object);
    return adopt(object);
  }
  T* get() const { return object_.get(); }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() { object_.reset(); }
  // Hands the reference over to the caller (to a GLib call that frees it later).
  [[nodiscard]] T* release() { return object_.release(); }

 private:
  struct Release {
    void operator()(T* object) const { Unref(object); }
  };
  std::unique_ptr<T, Release> object_;
};

}  // namespace corvane::shell
