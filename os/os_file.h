// Files of every storage back-end: the local file layer, and the storage
// server ('+' paths) and the distributed file system ('$/' paths) reached
// through function tables a host registers.
#pragma once

#include <sys/types.h>

#include "base/kx_base.h"

ZQL_C_BEGIN

// A file handle: -1 is no file; storage-server handles are negative, handles
// of the distributed file system carry OS_FILE_DFS_BIT, local descriptors are
// plain (never 0 to 2).
typedef sdint4 os_handle;
#define OS_INVALID_HANDLE (-1)
#define OS_FILE_DFS_BIT 0x40000000

// Kinds of os_file_type_via_path / os_file_type_via_id.
#define OS_FILE_TYPE_NONE 0
#define OS_FILE_TYPE_ASM 1
#define OS_FILE_TYPE_DEVICE 2
#define OS_FILE_TYPE_OTHER 3
#define OS_FILE_TYPE_DFS 4

// Open modes of os_file_open_real.
#define OS_FILE_MODE_READ 1
#define OS_FILE_MODE_WRITE 2
#define OS_FILE_MODE_RW_FALLBACK 4  // read-write, read-only when refused
// Open flags of os_file_open_real.
#define OS_FILE_FLAG_DIRECT 0x1  // direct synchronous I/O (512-byte alignment)

// Direct I/O works in units of this many bytes (offsets, lengths, buffers).
#define OS_FILE_DIO_ALIGN 512

// --- storage back-end tables ----------------------------------------------
// Handles passed to and returned by a table are the back-end's own: the
// storage server's are negative (below -1), the distributed file system's
// are 0 .. 0x3FFFFFFF (the layer adds and strips OS_FILE_DFS_BIT). A null
// slot makes that operation fail as if the back-end were absent.
typedef struct os_file_vtab {
  os_handle (*open)(const char *path, sdint4 mode, sdint4 flags);
  os_handle (*create)(const char *path, sdint8 size, sdint4 n_copy, sdint4 mode);
  sdint4 (*close)(os_handle h);
  sdint4 (*read_by_offset)(os_handle h, sdint8 offset, void *buf, udint4 len);
  sdint4 (*nth_copy_read_by_offset)(os_handle h, sdint4 copy, sdint8 offset, void *buf, udint4 len);
  sdint4 (*write_by_offset)(os_handle h, sdint8 offset, const void *buf, udint4 len);
  sdint8 (*size_in_bytes)(os_handle h);
  sdint4 (*flush)(os_handle h);
  sdint4 (*trunc)(os_handle h, sdint8 len);
  sdint4 (*delete_file)(const char *path);
  sdint4 (*file_is_exist)(const char *path);
  sdint4 (*dir_is_exist)(const char *path);
  sdint4 (*path_is_dir)(const char *path);
  sdint4 (*dir_create)(const char *path);
  sdint4 (*is_valid_path)(const char *path);
  // Free bytes of the file system holding path; 1 on success.
  sdint4 (*free_space)(const char *path, sdint8 *free_out);
  sdint4 (*get_file_create_time)(const char *path, sdint8 *times_out);
  sdint4 (*get_file_n_copy)(os_handle h, sdint4 *word_out, sdint4 *n_out);
  sdint4 (*sys_ver_get)(void);
  sdint4 (*conn_connected)(void);
  void (*set_page_size)(sdint4 size);
  void (*set_read_extra_check_flag)(sdint4 flag);
} os_file_vtab;

// Registers (copies) the table of a back-end; null clears it, making the
// back-end absent again.
ZQL_EXPORT void os_file_asm_vtab_reg(const os_file_vtab *tab);
ZQL_EXPORT void os_file_dfs_vtab_reg(const os_file_vtab *tab);

// --- path kinds ------------------------------------------------------------
ZQL_EXPORT sdint4 os_file_path_is_asm(const char *path);
ZQL_EXPORT sdint4 os_file_path_is_dfs(const char *path);
// 1 storage server, 4 distributed, 2 block or raw (character) device, 3 any
// other path, one that cannot be examined included.
ZQL_EXPORT sdint4 os_file_type_via_path(const char *path);
// 0 for -1, 1 negative, 4 distributed bit, 2 device, 3 anything else.
ZQL_EXPORT sdint4 os_file_type_via_id(os_handle h);

// --- local files ------------------------------------------------------------
// Read-write, read-only when refused; -1 on failure.
ZQL_EXPORT os_handle os_file_open_normal(const char *path);
// Exclusive create, mode 0664 (less the umask); -1 on failure.
ZQL_EXPORT os_handle os_file_create_normal(const char *path);
// The same with a mode, and n_copy mirror copies on the storage server.
ZQL_EXPORT os_handle os_file_create_normal_with_copy(const char *path, sdint4 flags, sdint4 n_copy,
                                                     sdint4 mode);
// Reads up to size bytes at the current position; 0 on error.
ZQL_EXPORT sdint4 os_file_read_normal(os_handle fd, void *buf, udint4 size, udint4 *read_out);
// Writes all len bytes at the current position; 0 on error.
ZQL_EXPORT sdint4 os_file_write_normal(os_handle fd, const void *buf, udint4 len);
// Exactly len bytes at offset; 0 on failure or a short read.
ZQL_EXPORT sdint4 os_file_read_by_offset_normal(os_handle fd, sdint8 offset, void *buf, udint4 len);
ZQL_EXPORT sdint4 os_file_write_by_offset_normal(os_handle fd, sdint8 offset, const void *buf,
                                                 udint4 len);
// Cuts to len bytes and flushes; 0 on failure.
ZQL_EXPORT sdint4 os_file_trunc_normal(os_handle fd, sdint8 len);
// Flushes and closes; -1 is ignored; 0 on failure.
ZQL_EXPORT sdint4 os_file_close_normal(os_handle fd);

// --- reading a regular file -------------------------------------------------
// Why os_file_open_regular gave no descriptor.
#define OS_FREG_ABSENT (-1)     // nothing at the path (a dangling link included)
#define OS_FREG_OPEN (-2)       // the open was refused (rights, a link loop, ...)
#define OS_FREG_STAT (-3)       // the open file could not be examined
#define OS_FREG_NOT_REG (-4)    // a directory, FIFO, device or socket
#define OS_FREG_TOO_LARGE (-5)  // more than max_size bytes

struct stat;
// Opens path for reading without ever waiting (a FIFO without a writer, a
// device): a descriptor of a regular file of at most max_size bytes (0: any
// size), close-on-exec and in blocking mode again, with its status in
// *st_out; else one of the codes above, nothing left open. why (cap bytes,
// may be null) gets what was found, for a warning: "does not exist",
// "cannot be opened (<reason>)", "cannot be examined (<reason>)",
// "a FIFO, not a regular file", "file larger than <n> bytes".
ZQL_EXPORT int os_file_open_regular(const char *path, udint8 max_size, struct stat *st_out,
                                    char *why, size_t cap);

// --- any back-end -----------------------------------------------------------
ZQL_EXPORT os_handle os_file_open_real(const char *path, sdint4 mode, sdint4 flags,
                                       const char *file, sdint4 line);
ZQL_EXPORT sdint4 os_file_read_by_offset(os_handle h, sdint8 offset, void *buf, udint4 len);
ZQL_EXPORT sdint4 os_file_read_by_offset_low(void *session, os_handle h, sdint8 offset, void *buf,
                                             udint4 len);
ZQL_EXPORT sdint4 os_file_write_by_offset(os_handle h, sdint8 offset, const void *buf, udint4 len);
// Reads the given mirror copy (a plain read where the back-end keeps none).
ZQL_EXPORT sdint4 os_file_nth_copy_read_by_offset(sdint4 flags, os_handle h, sdint4 copy,
                                                  sdint8 offset, void *buf, udint4 len);
// 1 on success, 0 on failure (logged).
ZQL_EXPORT sdint4 os_file_flush(os_handle h);
// Size in bytes, -1 on failure.
ZQL_EXPORT sdint8 os_file_size_in_bytes(os_handle h);
ZQL_EXPORT sdint4 os_file_close(os_handle h);
ZQL_EXPORT sdint4 os_file_trunc(const char *path, os_handle h, sdint8 len);
// New file of size bytes (mirror copies on the storage server); -1 on failure.
ZQL_EXPORT os_handle os_file_create_with_copy(void *ctx, const char *path, sdint8 size,
                                              sdint4 n_copy);
// New file of size bytes; init 1 writes zeros over it unless fast extension
// is on (then the space is only reserved); kind is handed to the back-end.
ZQL_EXPORT os_handle os_file_create_with_init(void *ctx, const char *path, sdint8 size, sdint4 kind,
                                              sdint4 init);
// Copies within or between back-ends, replacing the target; 0 on failure.
ZQL_EXPORT sdint4 os_file_copy(const char *src, const char *dst, sdint4 flags);
// A missing file counts as success; 0 on failure.
ZQL_EXPORT sdint4 os_file_delete(const char *path);
ZQL_EXPORT sdint4 os_file_is_exist(const char *path);
// A local regular file or device; storage-server and distributed paths pass.
ZQL_EXPORT sdint4 os_file_is_valid(const char *path);
// 1 when the file system of path has fewer than bytes free (or cannot say).
ZQL_EXPORT sdint4 os_file_check_overflow(const char *path, sdint4 unused, sdint8 bytes);
// 1 when the name ends in ".txt", ".log" or ".ini" (any case).
ZQL_EXPORT sdint4 os_file_check_postfix(const char *name);

// --- back-end services ------------------------------------------------------
// times_out[0] creation, [1] modification (seconds); 0, or -4546 without a
// storage server.
ZQL_EXPORT sdint4 os_asm_get_file_create_time(const char *path, sdint8 *times_out);
ZQL_EXPORT sdint4 os_asm_sys_ver_get(void);
ZQL_EXPORT sdint4 os_asm_conn_connected(void);
ZQL_EXPORT sdint4 os_asm3_get_file_n_copy(os_handle h, sdint4 *word_out, sdint4 *n_out);
ZQL_EXPORT void os_dfs_set_dfi_page_size(sdint4 size);
ZQL_EXPORT void os_dfs_set_dfi_read_extra_check_flag(sdint4 flag);
ZQL_EXPORT void os_dll_set_fast_extend_with_ds(sdint4 value);

// --- local file services without a named caller yet ------------------------
// Opens every later file for direct synchronous I/O (a configured setting).
void os_file_set_direct_io(sdint4 on);
// Reserves len bytes from offset (pre-allocation); 1 on success.
sdint4 os_file_extend(os_handle fd, sdint8 offset, sdint8 len);
// Byte-range locks held by the open file (not the process), so a lock is not
// lost when another descriptor of the same file closes. 1 when taken.
sdint4 os_file_lock_range(os_handle fd, sdint8 offset, sdint8 len, sdint4 exclusive, sdint4 wait);
sdint4 os_file_unlock_range(os_handle fd, sdint8 offset, sdint8 len);
// Total and free bytes of the file system holding path; 1 on success.
sdint4 os_file_get_fs_stat(const char *path, sdint8 *total_out, sdint8 *free_out);
// 1 when the handle does direct I/O.
sdint4 os_file_is_direct(os_handle fd);
// The table of the back-end of a storage-server or distributed path, null
// for a local path or an absent back-end.
const os_file_vtab *os_file_vtab_of_path(const char *path);
#define os_file_vtab_slot(path, name) \
  (os_file_vtab_of_path(path) != NULL ? os_file_vtab_of_path(path)->name : NULL)
// A descriptor moved above 2 (the original closed); -1 on failure.
int os_file_fd_above_std(int fd);

ZQL_C_END
