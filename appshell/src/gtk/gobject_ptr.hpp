#pragma once
// Owning pointers for GLib and GObject resources, so that no code path unrefs by hand.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace appshell::gtk {

// Owns exactly one reference of a GObject. adopt() takes over a full reference the caller already
// holds (transfer full); retain() adds one (transfer none); ref_sink() claims a floating reference,
// or adds one when the object is not floating. Copies add a reference; moves hand it over.
template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(std::nullptr_t) {}

    static GObjectPtr adopt(T* object) {
        GObjectPtr owner;
        owner.object_ = object;
        return owner;
    }
    static GObjectPtr retain(T* object) {
        if (object) g_object_ref(object);
        return adopt(object);
    }
    static GObjectPtr ref_sink(T* object) {
        if (object) g_object_ref_sink(object);
        return adopt(object);
    }

    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset() noexcept {
        if (auto* object = std::exchange(object_, nullptr)) g_object_unref(object);
    }
    // Hands the reference to a caller that takes it over (transfer full).
    [[nodiscard]] T* release() noexcept { return std::exchange(object_, nullptr); }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

// Owners for the non-GObject resources (boxed types, strings): the function frees or unrefs one.
template <auto free_fn>
struct FreeWith {
    template <typename T>
    void operator()(T* pointer) const noexcept {
        free_fn(pointer);
    }
};
template <typename T, auto free_fn>
using CPtr = std::unique_ptr<T, FreeWith<free_fn>>;

// An attached source goes from its context with its owner, so its callback never outlives what it uses.
inline void destroy_source(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
}

using GCharPtr = CPtr<char, g_free>;
using GSourcePtr = CPtr<GSource, destroy_source>;
using GErrorPtr = CPtr<GError, g_error_free>;
using GBytesPtr = CPtr<GBytes, g_bytes_unref>;
using GVariantPtr = CPtr<GVariant, g_variant_unref>;

}  // namespace appshell::gtk
