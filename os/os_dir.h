// Directories of every storage back-end.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Room for one name or path: 256 bytes and the NUL.
#define OS_DIR_NAME_SIZE 257

typedef struct os_dir_walk os_dir_walk;

// 1 when the directory exists on its back-end.
ZQL_EXPORT sdint4 os_dir_is_exist(const char *path);
ZQL_EXPORT sdint4 os_path_is_dir(const char *path);
// Creates the directory and its missing parents (mode 0775); an existing
// directory counts as success; 1, or 0 on failure (logged).
ZQL_EXPORT sdint4 os_dir_create(const char *path);
ZQL_EXPORT sdint4 os_dir_create_without_log(const char *path);
// Creates a missing directory; an existing one must be empty; 0 on failure.
ZQL_EXPORT sdint4 os_dir_create_ex(const char *path);
// 1 when the directory exists and holds nothing.
ZQL_EXPORT sdint4 os_dir_is_empty(const char *path);
// Deletes the directory with its contents (links are removed, never
// followed); a missing directory counts as success; 0 on failure.
ZQL_EXPORT sdint4 os_dir_delete_ex(const char *path, const char *file, sdint4 line);
// Lists the block and raw character devices of dir into room slots of
// OS_DIR_NAME_SIZE bytes; count_out gets the number found; 1 when all fitted.
ZQL_EXPORT sdint4 os_dir_get_raw_dev(const char *dir, char *names, sdint4 room, sdint4 *count_out);
// Walks the regular files of dir whose names end in suffix (ignoring case),
// the name longer than the suffix. name_out holds OS_DIR_NAME_SIZE bytes.
// The first returns a handle, or null when the directory cannot be opened or
// holds no such file; the next returns 0 at the end.
ZQL_EXPORT os_dir_walk *os_dir_get_first_file(const char *dir, const char *suffix, char *name_out);
ZQL_EXPORT sdint4 os_dir_get_next_file(os_dir_walk *h, const char *dir, const char *suffix,
                                       char *name_out);
ZQL_EXPORT void os_dir_close(os_dir_walk *h);

ZQL_C_END
