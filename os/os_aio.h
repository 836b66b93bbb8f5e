// Asynchronous file I/O: a pool of I/O threads serving positioned reads and
// writes that callers queue and later wait for.
#pragma once

#include "base/kx_base.h"
#include "os/os_file.h"

ZQL_C_BEGIN

typedef struct os_aio_req os_aio_req;
// Called on an I/O thread when the request is done; ok is 1 or 0. The
// request is the function's from then on: it may free it.
typedef void (*os_aio_done_fn)(os_aio_req *req, sdint4 ok, void *ctx);

struct os_aio_req {
  os_handle fd;
  sdint8 offset;
  void *buf;
  udint4 len;
  sdint4 is_write;
  os_aio_done_fn done;  // may be null
  void *ctx;
  // Owned by the I/O layer.
  volatile sdint4 state;
  sdint4 result;
  os_aio_req *next;
};

// Starts n I/O threads (at least 1); 1, or 0 when already started or a
// thread could not be started.
sdint4 os_aio_sys_init(sdint4 n_threads);
// Serves every queued request, then stops the threads.
void os_aio_sys_deinit(void);
// Queues the request; 1, or 0 when the I/O threads are not running.
sdint4 os_aio_submit(os_aio_req *req);
// Waits until a request without a completion function is done; its result
// (1 or 0). 0 at once for a request with a completion function.
sdint4 os_aio_wait(os_aio_req *req);

ZQL_C_END
