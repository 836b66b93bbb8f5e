#include "dcr_dll/vtd3_io.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "dcr_dll/vtd3_sys.h"
#include "err/elog.h"
#include "err/halt.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "os/os_time.h"

namespace {

udbyte *align512(udbyte *p) { return (udbyte *)(((uintptr_t)p + 511) & ~(uintptr_t)511); }

vtd3_io_tsk *pool_head() { return (vtd3_io_tsk *)g_vtd_sys.pool.first; }

// Takes one task from the pool, or null when it is empty; under the pool mutex.
vtd3_io_tsk *pool_take() {
  vtd3_io_tsk *t = pool_head();
  if (!t) return nullptr;
  g_vtd_sys.pool.first = t->pool_next;
  if (!t->pool_next) g_vtd_sys.pool.last = nullptr;
  t->pool_next = nullptr;
  g_vtd_sys.pool.count--;
  return t;
}

void pool_put(vtd3_io_tsk *t) {
  t->pool_next = pool_head();
  g_vtd_sys.pool.first = t;
  if (!g_vtd_sys.pool.last) g_vtd_sys.pool.last = t;
  g_vtd_sys.pool.count++;
}

void tsk_destroy(vtd3_io_tsk *t) {
  std::free(t->alloc);
  os_event2_free(&t->done);
  delete t;
}

}  // namespace

const char *vtd3_io_type_str_get(sdint4 type) {
  static const char *const names[] = {"NONE",      "EXIT",     "WRITE", "READ",
                                      "WRITE_LOW", "READ_LOW", "INIT",  "READ_NO_CHECK"};
  return type >= 0 && type <= VTD3_IO_READ_NO_CHECK ? names[type] : "UNKNOWN";
}

vtd3_io_tsk *vtd3_io_tsk_create(void) {
  vtd3_io_tsk *t = new (std::nothrow) vtd3_io_tsk();
  if (!t) kx_sys_halt("vtd create io tsk out of memory.", -1);
  t->buf = align512(t->inline_buf);
  os_event2_create(&t->done);
  return t;
}

void vtd3_io_tsk_free(vtd3_io_tsk *task) {
  if (__atomic_sub_fetch(&task->refs, 1, __ATOMIC_ACQ_REL) > 0) return;
  std::free(task->alloc);
  task->alloc = nullptr;
  task->buf = align512(task->inline_buf);
  os_mutex2_enter(&g_vtd_sys.pool_mutex);
  bool keep = g_vtd_sys.pool.count < VTD3_POOL_MAX;
  if (keep) pool_put(task);
  os_mutex2_exit(&g_vtd_sys.pool_mutex);
  if (!keep) tsk_destroy(task);
}

void vtd3_io_pool_fill(sdint4 n) {
  for (sdint4 i = 0; i < n; i++) pool_put(vtd3_io_tsk_create());
}

void vtd3_io_pool_drain(void) {
  while (vtd3_io_tsk *t = pool_take()) tsk_destroy(t);
  g_vtd_sys.pool.count = 0;
}

void vtd3_pll_io_prepare(udbyte type, udint4 len, udint2 *count, vtd3_io_tsk **tasks) {
  vtd3_io_tsk *got[VTD3_N_THREAD] = {};
  os_mutex2_enter(&g_vtd_sys.pool_mutex);
  for (auto &t : got) t = pool_take();
  os_mutex2_exit(&g_vtd_sys.pool_mutex);
  for (auto &t : got)
    if (!t) t = vtd3_io_tsk_create();
  for (int i = 0; i < VTD3_N_THREAD; i++) tasks[i] = nullptr;
  auto arm = [](vtd3_io_tsk *t) {
    t->result = VTD3_RES_PENDING;
    t->refs = 2;
    os_event2_reset(&t->done);
  };
  if (type == VTD3_IO_EXIT) {
    for (int j = 0; j < VTD3_N_THREAD; j++) {
      tasks[j] = got[j];
      got[j] = nullptr;
      tasks[j]->type = VTD3_IO_EXIT;
      tasks[j]->thread = (udint2)j;
      arm(tasks[j]);
    }
    *count = VTD3_N_THREAD;
    return;
  }
  os_mutex2_enter(&g_vtd_sys.mutex);
  for (int i = 0; i < g_vtd_sys.n_copy; i++) {
    vtd3_io_obj &c = g_vtd_sys.copy[i];
    if (c.n_io >= VTD3_N_IO_LIMIT) {
      c.state = VTD3_STATE_FAILED;
      continue;
    }
    if (c.state != VTD3_STATE_OK) continue;
    c.n_io++;
    vtd3_io_tsk *t = got[i];
    got[i] = nullptr;
    t->type = type;
    t->thread = c.index;
    t->handle = c.handle;
    t->offset = (udint8)c.offset;
    t->len = len;
    arm(t);
    tasks[i] = t;
  }
  *count = g_vtd_sys.n_copy;
  os_mutex2_exit(&g_vtd_sys.mutex);
  for (int i = 0; i < VTD3_N_THREAD; i++) {
    if (!tasks[i] || len <= VTD3_TSK_BUF) continue;
    tasks[i]->alloc = (udbyte *)std::malloc((size_t)len + 512);
    if (!tasks[i]->alloc) kx_sys_halt("vtd3 IO alloc buf out of memory.", -1);
    tasks[i]->buf = align512(tasks[i]->alloc);
  }
  os_mutex2_enter(&g_vtd_sys.pool_mutex);
  for (auto *t : got)
    if (t) pool_put(t);
  os_mutex2_exit(&g_vtd_sys.pool_mutex);
}

void vtd3_sys_io_tsk_enqueue(vtd3_io_tsk *task) {
  udint2 j = task->thread;
  vtd3_task_list &q = g_vtd_sys.queue[j];
  task->queue_next = nullptr;
  os_mutex2_enter(&g_vtd_sys.queue_mutex[j]);
  if (q.last)
    ((vtd3_io_tsk *)q.last)->queue_next = task;
  else
    q.first = task;
  q.last = task;
  q.count++;
  os_mutex2_exit(&g_vtd_sys.queue_mutex[j]);
  os_semaphore_v(&g_vtd_sys.queue_sem[j]);
}

vtd3_io_tsk *vtd3_sys_io_tsk_check(udint2 thread) {
  os_semaphore_p(&g_vtd_sys.queue_sem[thread]);
  vtd3_task_list &q = g_vtd_sys.queue[thread];
  os_mutex2_enter(&g_vtd_sys.queue_mutex[thread]);
  vtd3_io_tsk *t = (vtd3_io_tsk *)q.first;
  q.first = t->queue_next;
  if (!q.first) q.last = nullptr;
  q.count--;
  os_mutex2_exit(&g_vtd_sys.queue_mutex[thread]);
  t->queue_next = nullptr;
  return t;
}

sdint4 vtd3_file_write_by_offset(sdint4 handle, udint8 offset, const void *buf, udint4 len) {
  if (os_file_type_via_id(handle) != OS_FILE_TYPE_DFS)
    return os_file_write_by_offset(handle, (sdint8)offset, buf, len) ? 1 : 0;
  for (udint4 done = 0; done < len; done += VTD3_SECTOR)
    if (!os_file_write_by_offset(handle, (sdint8)(offset + done), (const udbyte *)buf + done,
                                 VTD3_SECTOR))
      return 0;
  return 1;
}

void *vtd3_pll_io_thread(void *arg) {
  udint2 j = (udint2)(uintptr_t)arg;
  int local = 0;
  std::srand((unsigned)std::time(nullptr) ^ (unsigned)(uintptr_t)&local);
  os_thread_vtab_reg_ex("vtd_pll_io_thread", "Thread for vtd pll io");
  for (;;) {
    vtd3_io_tsk *t = vtd3_sys_io_tsk_check(j);
    if (t->type == VTD3_IO_EXIT) {
      os_event2_set(&t->done);
      vtd3_io_tsk_free(t);
      break;
    }
    udint4 start = kx_get_tick_count();
    __atomic_store_n(&g_vtd_sys.io_tick[j], start, __ATOMIC_RELEASE);
    bool ok;
    if (t->type == VTD3_IO_READ || t->type == VTD3_IO_READ_LOW || t->type == VTD3_IO_READ_NO_CHECK)
      ok = os_file_read_by_offset(t->handle, (sdint8)t->offset, t->buf, t->len) != 0;
    else
      ok = vtd3_file_write_by_offset(t->handle, t->offset, t->buf, t->len) &&
           os_file_flush(t->handle);
    udint4 end = kx_get_tick_count();
    __atomic_store_n(&g_vtd_sys.io_tick[j], 0u, __ATOMIC_RELEASE);
    const char *name = vtd3_io_type_str_get(t->type);
    if (!ok)
      elog_report_ex(ELOG_WARNING,
                     "vtd3_pll_io_thread[thr_no:%d] IO %s failed, disk handle:%u, offset:%llu, "
                     "len:%u.",
                     (int)j, name, (unsigned)t->handle, (unsigned long long)t->offset, t->len);
    if (kx_get_tick_count_interval(start, end) > 1000)
      elog_report_ex(ELOG_WARNING,
                     "vtd3_pll_io_thread[thr_no:%d] IO %s time > 1s, (%u-%u)ms, disk handle:%u, "
                     "offset:%llu, len:%u.",
                     (int)j, name, end, start, (unsigned)t->handle, (unsigned long long)t->offset,
                     t->len);
    __atomic_store_n(&t->result, ok ? VTD3_RES_OK : VTD3_RES_FAIL, __ATOMIC_RELEASE);
    os_event2_set(&t->done);
    vtd3_pll_io_finish(j, ok ? 1 : 0);
    vtd3_io_tsk_free(t);
  }
  __atomic_sub_fetch(&g_vtd_sys.n_thread, 1, __ATOMIC_ACQ_REL);
  os_thread_exit_ex(0);
  return nullptr;
}

void vtd3_pll_io_finish(udint2 thread, sdint4 ok) {
  os_mutex2_enter(&g_vtd_sys.mutex);
  for (int i = 0; i < VTD3_MAX_COPY; i++) {
    vtd3_io_obj &c = g_vtd_sys.copy[i];
    if (c.index != thread) continue;
    if (c.n_io > 0) c.n_io--;
    if (!ok && c.state == VTD3_STATE_OK) {
      elog_report_ex(ELOG_WARNING,
                     "vtd3_pll_io_finish set dcrv[%d]'s state to error, disk path: %s",
                     (int)c.index, c.path);
      c.state = VTD3_STATE_FAILED;
    }
    if (c.n_io == 0) {
      if (c.state == VTD3_STATE_FAILED) {
        if (c.handle != OS_INVALID_HANDLE) os_file_close(c.handle);
        c.handle = OS_INVALID_HANDLE;
        if (c.hdl_wait != OS_INVALID_HANDLE) {
          c.handle = c.hdl_wait;
          c.hdl_wait = OS_INVALID_HANDLE;
          c.state = VTD3_STATE_OK;
        }
      }
      if (i >= g_vtd_sys.n_copy) os_event2_set(&g_vtd_sys.drain);
    }
    break;
  }
  os_mutex2_exit(&g_vtd_sys.mutex);
}

void vtd3_pll_io_exit(void) {
  udint2 count = 0;
  vtd3_io_tsk *tasks[VTD3_N_THREAD];
  vtd3_pll_io_prepare(VTD3_IO_EXIT, 0, &count, tasks);
  for (auto *t : tasks) vtd3_sys_io_tsk_enqueue(t);
  for (auto *t : tasks) {
    os_event2_wait(&t->done);
    vtd3_io_tsk_free(t);
  }
}
