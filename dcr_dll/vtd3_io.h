// I/O of the mirrored disk set: one thread and queue per copy, tasks taken
// from a pool and carrying two references (the submitter's and the
// thread's), so that a submitter may return before a slow copy is done.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

#define VTD3_IO_NONE 0
#define VTD3_IO_EXIT 1
#define VTD3_IO_WRITE 2
#define VTD3_IO_READ 3
#define VTD3_IO_WRITE_LOW 4
#define VTD3_IO_READ_LOW 5
#define VTD3_IO_INIT 6
#define VTD3_IO_READ_NO_CHECK 7

#define VTD3_TSK_BUF 65536
#define VTD3_POOL_MAX 160
#define VTD3_RES_PENDING 2
#define VTD3_RES_OK 1
#define VTD3_RES_FAIL 0
#define VTD3_N_IO_LIMIT 0xFFFEu

typedef struct vtd3_io_tsk {
  udbyte type;
  udint2 thread;  // disk index of its copy
  sdint4 handle;
  udint8 offset;
  udbyte *buf;    // 512-byte aligned
  udbyte *alloc;  // a separate buffer above VTD3_TSK_BUF, else null
  udbyte inline_buf[VTD3_TSK_BUF + 512];
  udint4 len;
  sdint4 result;  // atomic
  sdint4 refs;    // atomic
  os_event2 done;
  struct vtd3_io_tsk *pool_next;
  struct vtd3_io_tsk *queue_next;
} vtd3_io_tsk;

ZQL_EXPORT const char *vtd3_io_type_str_get(sdint4 type);
ZQL_EXPORT vtd3_io_tsk *vtd3_io_tsk_create(void);
ZQL_EXPORT void vtd3_io_tsk_free(vtd3_io_tsk *task);
// Puts n new tasks in the pool (open); frees every pooled task (close).
ZQL_EXPORT void vtd3_io_pool_fill(sdint4 n);
ZQL_EXPORT void vtd3_io_pool_drain(void);
ZQL_EXPORT void vtd3_pll_io_prepare(udbyte type, udint4 len, udint2 *count, vtd3_io_tsk **tasks);
ZQL_EXPORT void vtd3_sys_io_tsk_enqueue(vtd3_io_tsk *task);
ZQL_EXPORT vtd3_io_tsk *vtd3_sys_io_tsk_check(udint2 thread);
ZQL_EXPORT void *vtd3_pll_io_thread(void *thread);
ZQL_EXPORT void vtd3_pll_io_finish(udint2 thread, sdint4 ok);
ZQL_EXPORT void vtd3_pll_io_exit(void);
ZQL_EXPORT sdint4 vtd3_file_write_by_offset(sdint4 handle, udint8 offset, const void *buf,
                                            udint4 len);

// The file calls of the I/O threads, replaceable so that tests can fail,
// delay or tear the transfers of one copy (`disk` is its disk index). Each
// returns 1 on success, 0 on failure. With no table (the default) or a
// null slot the thread calls the file directly.
typedef struct vtd3_file_ops {
  sdint4 (*read)(void *ctx, udint2 disk, sdint4 handle, udint8 offset, void *buf, udint4 len);
  sdint4 (*write)(void *ctx, udint2 disk, sdint4 handle, udint8 offset, const void *buf,
                  udint4 len);
  sdint4 (*flush)(void *ctx, udint2 disk, sdint4 handle);
  void *ctx;
} vtd3_file_ops;
// Takes effect from the next task a thread starts; the table must outlive
// every task started with it.
ZQL_EXPORT void vtd3_io_set_file_ops(const vtd3_file_ops *ops);

ZQL_C_END

ZQL_C_BEGIN

#define VTD3_EC_NOT_OPEN (-14001)
#define VTD3_EC_VOTE_READ (-14000)
#define VTD3_EC_FLUSH (-14003)
#define VTD3_EC_WRITE (-4602)
#define VTD3_NO_AGREEMENT 100
#define VTD3_KIND_TS 16
#define VTD3_KIND_REQ 17
#define VTD3_CMD_MOD_DCRV 34
#define VTD3_SEC_OFF_KIND 504
#define VTD3_SEC_OFF_CMD 16

// Choices of a copy for the sector at byte off of the task buffers, over
// the positions whose status is 1; -1 when there is none.
ZQL_EXPORT sdint4 vtd3_pll_read_get_most_ver_idx(sdint4 n, vtd3_io_tsk *const *tasks, udint4 off,
                                                 const sdint4 *status);
ZQL_EXPORT sdint4 vtd3_pll_read_get_max_ver_idx(sdint4 n, vtd3_io_tsk *const *tasks, udint4 off,
                                                const sdint4 *status);
ZQL_EXPORT sdint4 vtd3_pll_write_exec(udbyte type, udint8 offset, const void *src, udint4 len);
ZQL_EXPORT sdint4 vtd3_pll_read_exec(udbyte type, udint8 offset, void *buf, udint4 len, sdint4 dump,
                                     udint8 *vers);
ZQL_EXPORT sdint4 vtd3_pll_read_exec_ex(udint8 offset, void *const *bufs, udint4 len, sdint4 *ok,
                                        udint2 *count);
ZQL_EXPORT sdint4 vtd3_pll_recover_exec(udint8 offset, udint4 len, void *buf);
ZQL_EXPORT sdint4 vtd3_read_buf_low(udint8 offset, void *buf, udint4 len, sdint4 no_check,
                                    sdint4 dump, udint8 *vers);
ZQL_EXPORT sdint4 vtd3_read_buf(udint8 offset, void *buf, udint4 len);
ZQL_EXPORT sdint4 vtd3_write_buf(udint8 offset, void *buf, udint4 len, sdint4 init, udint8 *seq);

ZQL_C_END
