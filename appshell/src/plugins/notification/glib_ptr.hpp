#pragma once
// Owning pointers for GLib values.
//
// Ownership rule: a pointer of these types holds exactly one reference (or, for plain allocations and
// errors, the allocation) that it was handed "transfer full", and gives it back once, when it is
// destroyed or reset. A borrowed ("transfer none") GObject is only ever owned through share(), which
// takes a reference of its own. Floating references are never put in one: they are sunk by the call
// they are passed to.

#include <gio/gio.h>

#include <memory>

namespace appshell::plugins {

template <auto release> struct GlibRelease {
    template <class T> void operator()(T* value) const noexcept { release(value); }
};

struct SourceRelease {
    void operator()(GSource* source) const noexcept {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

template <class T> using ObjectPtr = std::unique_ptr<T, GlibRelease<g_object_unref>>;
using ErrorPtr = std::unique_ptr<GError, GlibRelease<g_error_free>>;
using VariantPtr = std::unique_ptr<GVariant, GlibRelease<g_variant_unref>>;
using CharsPtr = std::unique_ptr<gchar, GlibRelease<g_free>>;
// Attached sources are also removed from their context, so a callback never outlives its owner.
using SourcePtr = std::unique_ptr<GSource, SourceRelease>;

template <class T> ObjectPtr<T> share(T* object) { return ObjectPtr<T>(static_cast<T*>(g_object_ref(object))); }

}  // namespace appshell::plugins
