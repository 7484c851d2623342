// com_ptr.h — ComPtr<T>, one counted reference on a COM-style object.
//
// Works with any type that has AddRef and Release, so the same holder serves
// the Direct3D objects of the stand-in platform on Linux and of the real
// d3d9.h on Windows. The holder releases its reference when it is reset,
// reassigned or destroyed; a copy takes a reference of its own, a move hands
// the one reference over.
#pragma once

#include <cstddef>
#include <utility>

namespace rillora {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): reads as a null pointer
  ~ComPtr() { Reset(); }

  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(const ComPtr& other) {
    // The new reference is taken before the old one goes, so assigning a
    // holder to itself (or to another holding the same object) keeps it alive.
    T* const object = other.object_;
    if (object != nullptr) object->AddRef();
    Reset();
    object_ = object;
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Takes over a reference the caller already holds (one a Create call
  // returned): no AddRef.
  static ComPtr Adopt(T* object) {
    ComPtr held;
    held.object_ = object;
    return held;
  }

  T* Get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Releases the reference held, if any.
  void Reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }

  // Releases the reference held and returns the slot, for a call that
  // writes a new reference into it (CreateVertexBuffer, CreateTexture).
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &object_;
  }

  // Hands the reference to the caller, who then releases it.
  T* Detach() { return std::exchange(object_, nullptr); }

  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.object_ == nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace rillora
