#pragma once

#include <gmime/gmime.h>
#include <memory>
#include <mutex>

namespace hurlix::mailcontrol {

// GMime, set up once for the process before its first use.
inline void initGMime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns a GMime object: unreferenced when it goes.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using Ref = std::unique_ptr<T, Unref>;

} // namespace hurlix::mailcontrol
