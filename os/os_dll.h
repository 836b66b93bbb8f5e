// Loading shared libraries at run time.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Loads a library with immediate binding. A bare name is tried in the bin
// folder of KX_HOME and its dependencies folder, then through the loader's
// own search; the working directory is never searched and a relative path is
// refused. A file taken by path must be owned by root or the user and be
// writable by nobody else. Handle or null (the reason is logged).
ZQL_EXPORT void *kx_dlopen2(const char *name);
// Through the loader's own search only (an absolute path is checked as
// above, a relative one refused); handle or null.
ZQL_EXPORT void *kx_dlopen_without_path(const char *path);
// Null when the symbol is absent or the handle is null.
ZQL_EXPORT void *kx_dlsym(void *handle, const char *name);
// Null is ignored.
ZQL_EXPORT void kx_dlclose(void *handle);
// What the calling thread's last kx_dlopen2 or kx_dlopen_without_path that
// returned null tried: every path with its reason (the loader's text, a
// refused owner or mode, a relative path, a missing file), "; " between
// them. "" after a load that succeeded.
ZQL_EXPORT const char *kx_dlopen_last_error(void);

// 1 when a library file may be loaded: a regular file owned by root or the
// effective user, writable by neither group nor others, in a directory that
// others cannot write either.
sdint4 os_dll_file_is_trusted(const char *path);

ZQL_C_END
