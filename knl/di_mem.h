// The call interface's memory manager and its allocation tracker.
#pragma once

#include <pthread.h>

#include "base/kx_base.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

struct di_mem_rec;

typedef struct di_mem_mgr {
  volatile sdint4 track;  // record new allocations
  sdint4 inited;
  pthread_mutex_t lock;     // guards the record list
  struct di_mem_rec *recs;  // live recorded allocations and mutexes
  sdint8 n_recs;
  sdint8 n_bytes;
} di_mem_mgr;

// Name of the leak report, written in the current directory.
#define DI_MEM_LEAK_LOG "zql_leak.log"

// The process's manager, which a null manager argument stands for. Its
// tracking is off until a host or a test turns it on.
ZQL_EXPORT di_mem_mgr *di_mem_mgr_sys(void);
ZQL_EXPORT void di_mem_mgr_init(di_mem_mgr *mgr, sdint4 track);
// With tracking on, writes the leak report first. Records still live are
// dropped (their blocks stay valid and can still be freed).
ZQL_EXPORT void di_mem_mgr_deinit(di_mem_mgr *mgr);
ZQL_EXPORT void di_mem_set_track(di_mem_mgr *mgr, sdint4 on);

// C allocator; recorded with file and line when tracking is on. Null when
// memory runs out (the callers report -70017). 16-byte aligned.
ZQL_EXPORT void *di_malloc(di_mem_mgr *mgr, size_t size, const char *file, sdint4 line);
// Null is ignored.
ZQL_EXPORT void di_free(di_mem_mgr *mgr, void *p);

// Create and destroy a process-local mutex; recorded like a block while
// tracking is on, so that a mutex never freed shows in the report. 1 on
// success; a failure halts.
ZQL_EXPORT sdint4 di_create_mutex(di_mem_mgr *mgr, os_mutex2 *m, const char *file, sdint4 line);
ZQL_EXPORT void di_free_mutex(di_mem_mgr *mgr, os_mutex2 *m);

// The same for a process-shared mutex (the record may lie in shared memory).
// 1 on success; 0 on failure with the system's error text in err_text
// (err_size bytes with the NUL; may be null).
ZQL_EXPORT sdint4 di_create_shared_mutex(di_mem_mgr *mgr, os_shared_mutex *m, char *err_text,
                                         size_t err_size, const char *file, sdint4 line);
ZQL_EXPORT void di_free_shared_mutex(di_mem_mgr *mgr, os_shared_mutex *m);

// Live recorded entries (blocks and mutexes).
ZQL_EXPORT sdint8 di_mem_leak_count(di_mem_mgr *mgr);
// Writes one line per live recorded entry to path (null: zql_leak.log):
// "<file>:<line> <size> bytes" for a block, "<file>:<line> mutex" for a
// mutex. The file is rewritten each time, empty when nothing is live.
// Returns the entries written, or -1 when the file cannot be written.
ZQL_EXPORT sdint8 di_mem_leak_report(di_mem_mgr *mgr, const char *path);

ZQL_C_END
