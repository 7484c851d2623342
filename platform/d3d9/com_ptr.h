// com_ptr.h — reference counting for the platform's objects: RefCounted
// implements AddRef/Release over one count, ComPtr owns one reference.
//
// Counts are plain integers: an object and its references are used from
// one thread at a time, as d3d9.h's interfaces are.
#pragma once

#include <utility>

#include "d3d9/d3d9.h"

namespace d3d9state {

// Implements IUnknownLike for Base (an interface deriving from it): the
// count starts at 1 and the object deletes itself when it reaches 0. A
// class that records or observes its references overrides AddRef/Release
// and calls these.
template <class Base>
class RefCounted : public Base {
 public:
  ULONG AddRef() override { return Hold(); }
  ULONG Release() override { return Drop(); }
  ULONG RefCount() const { return refs_; }

  // The same count, not virtual: what a device uses for the references it
  // keeps on bound resources, so a class that records its callers'
  // AddRef/Release does not record these.
  ULONG Hold() { return ++refs_; }
  ULONG Drop() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  RefCounted() = default;
  ~RefCounted() override = default;

 private:
  ULONG refs_ = 1;
};

// Owns one reference on a T (null allowed). Attach takes over a reference
// the caller already holds (what Create* hands out); Reset and assignment
// from a raw pointer add one of their own.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Adds a reference.
  explicit ComPtr(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) {
    Reset(other.p_);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  // Takes over a reference the caller holds.
  static ComPtr Attach(T* p) {
    ComPtr r;
    r.p_ = p;
    return r;
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(p_, nullptr); }

  // Holds p (adding a reference) instead; the old object is released after
  // the new one is held, so resetting to the same object is safe.
  void Reset(T* p = nullptr) {
    if (p != nullptr) p->AddRef();
    T* old = std::exchange(p_, p);
    if (old != nullptr) old->Release();
  }

  // Releases what is held and returns the address to receive a new
  // reference, as a Create* call's last argument wants.
  T** Out() {
    Reset();
    return &p_;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const ComPtr& other) const = default;
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// A device's own reference on a bound resource (a RefCounted class), taken
// with Hold and given back with Drop.
template <class T>
class Binding {
 public:
  Binding() = default;
  Binding(const Binding&) = delete;
  Binding& operator=(const Binding&) = delete;
  ~Binding() { Set(nullptr); }

  // Holds p instead; the old object is dropped after p is held.
  void Set(T* p) {
    if (p != nullptr) p->Hold();
    T* old = std::exchange(p_, p);
    if (old != nullptr) old->Drop();
  }
  T* Get() const { return p_; }

 private:
  T* p_ = nullptr;
};

}  // namespace d3d9state
