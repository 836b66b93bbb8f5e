/*
 * Carries out each read or write of a mirrored disk set by giving every usable copy its own task
 * and judging the outcome by majority. A request goes through an exec function to a batch, which
 * prepares tasks, queues them and polls their done events; the thread of a copy makes the file
 * call, publishes the result and then settles the copy's state. Writes stamp sectors with a
 * sequence number and checksum, and reads compare these to choose a source for each sector. In
 * g_vtd_sys, mutex covers the copy table, pool_mutex the spare tasks and queue_mutex[j] one queue.
 * The I/O threads must be running before a request is made.
 */
#include "dcr_dll/vtd3_io.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "base/kx_le.h"
#include "dcr_dll/vtd3_sys.h"
#include "err/elog.h"
#include "err/halt.h"
#include "os/os_checksum.h"
#include "os/os_file.h"
#include "os/os_thread.h"
#include "os/os_time.h"

namespace {

// Rounds up to the next multiple of 512: address 1000 gives 1511 with the low nine bits cleared,
// 1024. An aligned address stays as it is. Up to 511 bytes are skipped, so buffers passed here are
// 512 bytes larger than their payload.
udbyte *align512(udbyte *p) { return (udbyte *)(((uintptr_t)p + 511) & ~(uintptr_t)511); }

vtd3_io_tsk *pool_head() { return (vtd3_io_tsk *)g_vtd_sys.pool.first; }

// Takes one task from the pool, or null when it is empty; under the pool mutex.
vtd3_io_tsk *pool_take() {
  vtd3_io_tsk *t = pool_head();
  if (!t) return nullptr;
  g_vtd_sys.pool.first = t->pool_next;
  // Taking the last task must also clear the tail, because pool_put sets it only when it is null.
  if (!t->pool_next) g_vtd_sys.pool.last = nullptr;
  t->pool_next = nullptr;
  g_vtd_sys.pool.count--;
  return t;
}

// Pushes at the head, so the task returned last is reused first. Callers running beside I/O must
// hold the pool mutex.
void pool_put(vtd3_io_tsk *t) {
  t->pool_next = pool_head();
  g_vtd_sys.pool.first = t;
  if (!g_vtd_sys.pool.last) g_vtd_sys.pool.last = t;
  g_vtd_sys.pool.count++;
}

// t->buf is not freed on its own: it points into either alloc or the inline buffer of the task.
void tsk_destroy(vtd3_io_tsk *t) {
  std::free(t->alloc);
  os_event2_free(&t->done);
  delete t;
}

}  // namespace

// The table is indexed by the VTD3_IO_ values 0 to 7, so its order must follow theirs; a new type
// needs a name here and a new upper bound below.
const char *vtd3_io_type_str_get(sdint4 type) {
  static const char *const names[] = {"NONE",      "EXIT",     "WRITE", "READ",
                                      "WRITE_LOW", "READ_LOW", "INIT",  "READ_NO_CHECK"};
  return type >= 0 && type <= VTD3_IO_READ_NO_CHECK ? names[type] : "UNKNOWN";
}

vtd3_io_tsk *vtd3_io_tsk_create(void) {
  // The parentheses zero the task, so alloc starts null and refs starts at 0; the references are
  // set only when vtd3_pll_io_prepare arms the task.
  vtd3_io_tsk *t = new (std::nothrow) vtd3_io_tsk();
  if (!t) kx_sys_halt("vtd create io tsk out of memory.", -1);
  t->buf = align512(t->inline_buf);
  os_event2_create(&t->done);
  return t;
}

// Drops one reference; whoever drops the last one recycles the task. Submitter and thread may
// therefore finish in either order, and neither may touch the task after its own call.
void vtd3_io_tsk_free(vtd3_io_tsk *task) {
  if (__atomic_sub_fetch(&task->refs, 1, __ATOMIC_ACQ_REL) > 0) return;
  std::free(task->alloc);
  task->alloc = nullptr;
  // A pooled task must point at its inline buffer again, otherwise the next small request would
  // use the memory just freed.
  task->buf = align512(task->inline_buf);
  os_mutex2_enter(&g_vtd_sys.pool_mutex);
  // At most VTD3_POOL_MAX spare tasks are kept; a surplus one is destroyed after the mutex is
  // released.
  bool keep = g_vtd_sys.pool.count < VTD3_POOL_MAX;
  if (keep) pool_put(task);
  os_mutex2_exit(&g_vtd_sys.pool_mutex);
  if (!keep) tsk_destroy(task);
}

// Takes no lock, so it must run before other threads use the pool.
void vtd3_io_pool_fill(sdint4 n) {
  for (sdint4 i = 0; i < n; i++) pool_put(vtd3_io_tsk_create());
}

// Reaches only tasks lying in the pool, and takes no lock; a task still held by a submitter or
// thread is not freed here.
void vtd3_io_pool_drain(void) {
  while (vtd3_io_tsk *t = pool_take()) tsk_destroy(t);
  g_vtd_sys.pool.count = 0;
}

// Fills tasks by copy position, with null where a copy gets no task. A full set is taken from the
// pool in one locked step, shortfalls are created outside the lock, and what is left over goes
// back at the end.
void vtd3_pll_io_prepare(udbyte type, udint4 len, udint2 *count, vtd3_io_tsk **tasks) {
  vtd3_io_tsk *got[VTD3_N_THREAD] = {};
  os_mutex2_enter(&g_vtd_sys.pool_mutex);
  for (auto &t : got) t = pool_take();
  os_mutex2_exit(&g_vtd_sys.pool_mutex);
  for (auto &t : got)
    if (!t) t = vtd3_io_tsk_create();
  for (int i = 0; i < VTD3_N_THREAD; i++) tasks[i] = nullptr;
  // Tasks are reused, so the event must be reset before queuing: one left set from the last use
  // would let the waiter read the result too early.
  auto arm = [](vtd3_io_tsk *t) {
    t->result = VTD3_RES_PENDING;
    t->refs = 2;
    os_event2_reset(&t->done);
  };
  // Exit tasks go to every thread, whether or not it serves a copy, and leave n_io alone; the
  // thread accordingly skips vtd3_pll_io_finish for them.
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
    // A copy with 65534 unfinished transfers is marked failed and gets no more; its handle is
    // dealt with once those have drained.
    if (c.n_io >= VTD3_N_IO_LIMIT) {
      c.state = VTD3_STATE_FAILED;
      continue;
    }
    if (c.state != VTD3_STATE_OK) continue;
    // Counted under the same lock that reads the handle. vtd3_pll_io_finish closes a handle only
    // at a count of zero, so the one copied into the task stays open until its transfer is over.
    c.n_io++;
    vtd3_io_tsk *t = got[i];
    got[i] = nullptr;
    t->type = type;
    // The queue is chosen by the copy's disk index, which need not equal its position i in the
    // table.
    t->thread = c.index;
    t->handle = c.handle;
    // Only the start of the copy's area so far; batch::start adds the offset of the request or
    // replaces this value.
    t->offset = (udint8)c.offset;
    t->len = len;
    arm(t);
    tasks[i] = t;
  }
  *count = g_vtd_sys.n_copy;
  os_mutex2_exit(&g_vtd_sys.mutex);
  for (int i = 0; i < VTD3_N_THREAD; i++) {
    // Requests up to 65536 bytes fit the inline buffer. Larger ones are allocated here, after the
    // copy table's mutex has been released.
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
  // Raised only after the task is linked in, so a thread that wakes up finds an entry.
  os_semaphore_v(&g_vtd_sys.queue_sem[j]);
}

// Blocks until a task is queued and returns the oldest. The semaphore is raised once per queued
// task, which is why q.first is used without a null test; anything else that raised it would break
// this.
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

// On a DFS file the data goes out one sector per call, so 1536 bytes become writes at +0, +512 and
// +1024. There len must be a multiple of the sector size, since the last call always sends a full
// sector. A failure part-way leaves the earlier sectors written.
sdint4 vtd3_file_write_by_offset(sdint4 handle, udint8 offset, const void *buf, udint4 len) {
  if (os_file_type_via_id(handle) != OS_FILE_TYPE_DFS)
    return os_file_write_by_offset(handle, (sdint8)offset, buf, len) ? 1 : 0;
  for (udint4 done = 0; done < len; done += VTD3_SECTOR)
    if (!os_file_write_by_offset(handle, (sdint8)(offset + done), (const udbyte *)buf + done,
                                 VTD3_SECTOR))
      return 0;
  return 1;
}

namespace {

const vtd3_file_ops *g_file_ops = nullptr;

bool do_io(udint2 j, const vtd3_io_tsk *t) {
  // Loaded once, so a table change during a transfer cannot split its write and flush between two
  // tables.
  const vtd3_file_ops *ops = __atomic_load_n(&g_file_ops, __ATOMIC_ACQUIRE);
  if (t->type == VTD3_IO_READ || t->type == VTD3_IO_READ_LOW || t->type == VTD3_IO_READ_NO_CHECK) {
    if (ops && ops->read) return ops->read(ops->ctx, j, t->handle, t->offset, t->buf, t->len) != 0;
    return os_file_read_by_offset(t->handle, (sdint8)t->offset, t->buf, t->len) != 0;
  }
  bool wrote = ops && ops->write
                   ? ops->write(ops->ctx, j, t->handle, t->offset, t->buf, t->len) != 0
                   : vtd3_file_write_by_offset(t->handle, t->offset, t->buf, t->len);
  if (!wrote) return false;
  // A write counts as done only when the flush succeeds too; a failed flush fails the whole task
  // and with it the copy.
  if (ops && ops->flush) return ops->flush(ops->ctx, j, t->handle) != 0;
  return os_file_flush(t->handle) != 0;
}

}  // namespace

void vtd3_io_set_file_ops(const vtd3_file_ops *ops) {
  // The release store pairs with the acquire load in do_io: a thread that sees the new pointer
  // also sees the table's contents.
  __atomic_store_n(&g_file_ops, ops, __ATOMIC_RELEASE);
}

// Serves one queue until an exit task arrives; arg carries the queue number itself, not an
// address.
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
    // io_tick[j] holds the start tick while a transfer runs and is set back to 0 after it, so a
    // stuck transfer shows as an old value.
    __atomic_store_n(&g_vtd_sys.io_tick[j], start, __ATOMIC_RELEASE);
    bool ok = do_io(j, t);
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
    // The result must be stored before the event is set, because a waiter reads it as soon as it
    // wakes. The submitter may then move on while n_io still counts this transfer; the thread's
    // own reference keeps the task valid until the end of the loop.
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
  // Searches the whole table rather than the first n_copy entries, because a copy placed beyond
  // n_copy can still have transfers running.
  for (int i = 0; i < VTD3_MAX_COPY; i++) {
    vtd3_io_obj &c = g_vtd_sys.copy[i];
    if (c.index != thread) continue;
    if (c.n_io > 0) c.n_io--;
    // One failed transfer takes the copy out of use: vtd3_pll_io_prepare skips it from now on,
    // while transfers already queued run to their end on the old handle.
    if (!ok && c.state == VTD3_STATE_OK) {
      elog_report_ex(ELOG_WARNING,
                     "vtd3_pll_io_finish set dcrv[%d]'s state to error, disk path: %s",
                     (int)c.index, c.path);
      c.state = VTD3_STATE_FAILED;
    }
    // Only now does no task hold the handle, so it can be closed. If a replacement waits in
    // hdl_wait, it takes over and the copy is usable again; otherwise the copy stays failed.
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
      // A copy outside the active range has finished its last transfer, which is what a waiter on
      // drain needs to know.
      if (i >= g_vtd_sys.n_copy) os_event2_set(&g_vtd_sys.drain);
    }
    break;
  }
  os_mutex2_exit(&g_vtd_sys.mutex);
}

// Queues are first in, first out, so each thread completes its earlier tasks before it meets the
// exit task. The event shows that the thread took that task, not that it has ended: n_thread drops
// a little later.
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

namespace {

// A sector's sequence number is its first eight bytes, little-endian, as vtd3_write_buf stores
// them.
udint8 seq_at(const vtd3_io_tsk *t, udint4 off) { return kx_le_get_u64(t->buf + off); }

sdint4 result_of(vtd3_io_tsk *t) { return __atomic_load_n(&t->result, __ATOMIC_ACQUIRE); }

// Every 512-byte sector of the task's buffer has a valid checksum; else the
// byte offset of the first bad one.
sdint8 first_bad_sector(const vtd3_io_tsk *t) {
  for (udint4 s = 0; s + VTD3_SECTOR <= t->len; s += VTD3_SECTOR)
    if (!vtdsk3_check_chksum(t->buf + s, VTD3_SEC_CHECK_LEN)) return s;
  return -1;
}

// The tasks of one request and the state of their wait.
struct batch {
  vtd3_io_tsk *t[VTD3_N_THREAD] = {};
  sdint4 status[VTD3_N_THREAD] = {};  // 2 pending, 1 success, 0 failure
  bool done[VTD3_N_THREAD] = {};
  udint2 n = 0;

  // Prepares, sets the offsets and queues; positions without a task are
  // done and failed.
  void start(udbyte type, udint8 offset, udint4 len, bool absolute, const void *src) {
    vtd3_pll_io_prepare(type, len, &n, t);
    for (int i = 0; i < VTD3_N_THREAD; i++) {
      if (!t[i]) {
        done[i] = true;
        status[i] = VTD3_RES_FAIL;
        continue;
      }
      status[i] = VTD3_RES_PENDING;
      // With a copy starting at 4096, a request at 1024 goes to 5120; an absolute request goes to
      // 1024 of the file itself.
      t[i]->offset = absolute ? offset : t[i]->offset + offset;
      // Each task gets its own copy of the data, so the caller may reuse src while a slow disk is
      // still writing.
      if (src) std::memcpy(t[i]->buf, src, len);
      vtd3_sys_io_tsk_enqueue(t[i]);
    }
  }
  bool pending() const {
    for (int i = 0; i < n; i++)
      if (!done[i]) return true;
    return false;
  }
  // Waits up to 10 ms on each pending task in order; the position of the
  // first found done, or -1.
  int next() {
    // Returning after one sweep without a finding lets callers check their time limits between
    // calls.
    for (int i = 0; i < n; i++) {
      if (done[i]) continue;
      if (os_event2_wait_timeout(&t[i]->done, 10)) {
        done[i] = true;
        status[i] = result_of(t[i]);
        return i;
      }
    }
    return -1;
  }
  // Gives up the submitter's references, also for transfers still running, which then end
  // unobserved. The task pointers must not be used afterwards.
  void release() {
    for (auto *x : t)
      if (x) vtd3_io_tsk_free(x);
  }
};

udint4 since(udint4 start) { return kx_get_tick_count_interval(start, kx_get_tick_count()); }

}  // namespace

// The comparison is strict, so the lowest position wins a tie: sequence numbers 7, 9, 9 give
// position 1.
sdint4 vtd3_pll_read_get_max_ver_idx(sdint4 n, vtd3_io_tsk *const *tasks, udint4 off,
                                     const sdint4 *status) {
  sdint4 best = -1;
  for (sdint4 i = 0; i < n && i < VTD3_N_THREAD; i++)
    if (status[i] == VTD3_RES_OK && (best < 0 || seq_at(tasks[i], off) > seq_at(tasks[best], off)))
      best = i;
  return best;
}

// Finds a copy whose sequence number is shared by more than half of all n positions, failed ones
// included. Two kinds of sector are exempt and settle for the highest number.
sdint4 vtd3_pll_read_get_most_ver_idx(sdint4 n, vtd3_io_tsk *const *tasks, udint4 off,
                                      const sdint4 *status) {
  if (n > VTD3_N_THREAD) n = VTD3_N_THREAD;
  sdint4 best = vtd3_pll_read_get_max_ver_idx(n, tasks, off, status);
  if (best < 0) return -1;
  udint8 top = seq_at(tasks[best], off);
  sdint4 kind = 0;
  bool mod_dcrv = false;
  for (sdint4 i = 0; i < n; i++) {
    if (status[i] != VTD3_RES_OK) continue;
    sdint4 k = kx_le_get_i32(tasks[i]->buf + off + VTD3_SEC_OFF_KIND);
    // The kind comes from the first good copy, whereas a single good copy with the
    // VTD3_CMD_MOD_DCRV command is enough to set mod_dcrv.
    if (kind == 0) kind = k;
    if (kx_le_get_i32(tasks[i]->buf + off + VTD3_SEC_OFF_CMD) == VTD3_CMD_MOD_DCRV) mod_dcrv = true;
  }
  if (top != 0 && kind == VTD3_KIND_TS) return best;
  if (top != 0 && kind == VTD3_KIND_REQ && mod_dcrv) return best;
  bool taken[VTD3_N_THREAD] = {};
  for (sdint4 i = 0; i < n; i++) {
    if (status[i] != VTD3_RES_OK || taken[i]) continue;
    sdint4 same = 1;
    for (sdint4 k = i + 1; k < n; k++)
      if (status[k] == VTD3_RES_OK && !taken[k] && seq_at(tasks[k], off) == seq_at(tasks[i], off)) {
        same++;
        taken[k] = true;
      }
    // With n = 3 two equal numbers are needed: 8, 9, 9 returns position 1, 8, 8, 9 returns
    // position 0 although 9 is higher, and 7, 8, 9 returns -1.
    if (same >= n / 2 + 1) return i;
  }
  return -1;
}

sdint4 vtd3_pll_write_exec(udbyte type, udint8 offset, const void *src, udint4 len) {
  udint4 start = kx_get_tick_count();
  batch b;
  b.start(type, offset, len, type == VTD3_IO_WRITE_LOW, src);
  // Initialising needs every copy; other writes need a majority, 2 of 3 or 3 of 4. The wait ends
  // as soon as that is reached, and slower copies finish on their own.
  sdint4 need = type == VTD3_IO_INIT ? b.n : b.n / 2 + 1;
  sdint4 succ = 0;
  while (b.pending() && succ < need) {
    int i = b.next();
    if (i >= 0 && b.status[i] == VTD3_RES_OK) succ++;
  }
  udint4 used = since(start);
  if (used > 5000)
    elog_report_ex(ELOG_WARNING, "vtd3_pll_write_exec %s(> 5s) offset: %llu, len:%u, used time: %u",
                   vtd3_io_type_str_get(type), (unsigned long long)offset, len, used);
  b.release();
  // Without the test of need, initialising a set of no copies would count as success, since 0 of 0
  // were written.
  return succ >= need && need > 0 ? 1 : 0;
}

// Changes the caller's buffer: every whole sector gets the sequence number and a checksum in
// place. All sectors of one call share one number; initialising writes 0 and leaves the counter
// alone. A normal write that misses its majority halts the system, while a failed initialisation
// is returned as an error.
sdint4 vtd3_write_buf(udint8 offset, void *buf, udint4 len, sdint4 init, udint8 *seq) {
  if (!g_vtd_sys.inited) return VTD3_EC_NOT_OPEN;
  udint8 s = init ? 0 : __atomic_add_fetch(&g_vtd_sys.seq, 1, __ATOMIC_ACQ_REL);
  if (seq) *seq = s;
  udbyte *p = (udbyte *)buf;
  for (udint4 at = 0; at + VTD3_SECTOR <= len; at += VTD3_SECTOR) {
    // The number goes in before the checksum is computed, because the checksum covers the start of
    // the sector.
    kx_le_put_u64(p + at, s);
    kx_le_put_u32(p + at + VTD3_SEC_CHECK_LEN,
                  os_file_gen_checksum(p + at, VTD3_SEC_CHECK_LEN, OS_CHECKSUM_CRC16));
  }
  sdint4 ok = vtd3_pll_write_exec(init ? VTD3_IO_INIT : VTD3_IO_WRITE, offset, buf, len);
  if (init) return ok ? 0 : VTD3_EC_FLUSH;
  if (!ok)
    kx_sys_halt(
        "[!!!VLX INFO!!!]vtd write buf fail.disk may be not mounted, suggest to check "
        "shared storage.",
        -1);
  return 0;
}

// Returns 1 when the data is agreed on or the type needs no agreement, 2 when enough copies were
// read but their versions differ, and 0 when too few were read. vers needs room for VTD3_N_THREAD
// entries.
sdint4 vtd3_pll_read_exec(udbyte type, udint8 offset, void *buf, udint4 len, sdint4 dump,
                          udint8 *vers) {
  udint4 start = kx_get_tick_count();
  batch b;
  b.start(type, offset, len, type == VTD3_IO_READ_LOW, nullptr);
  udint2 n = b.n;
  sdint4 good = 0;
  bool consistent = false;
  while (b.pending() && !consistent) {
    // Once a majority has been read, stragglers are given only until 500 ms after the start.
    if (good * 2 > n && since(start) >= 500) break;
    int i = b.next();
    if (i < 0 || b.status[i] != VTD3_RES_OK) continue;
    if (type == VTD3_IO_READ) {
      // One bad sector disqualifies the copy for the entire request, even for its intact sectors.
      sdint8 bad = first_bad_sector(b.t[i]);
      if (bad >= 0) {
        elog_report_ex(ELOG_WARNING, "vtd3 read offset:%llu disk:%d off_in_blk:%d checksum failed.",
                       (unsigned long long)offset, (int)b.t[i]->thread, (int)bad);
        elog_report_binary(b.t[i]->buf, (sdint4)len, 0);
        b.status[i] = VTD3_RES_FAIL;
        continue;
      }
    }
    good++;
    // Tested again after each further good copy. Every sector needs its own majority, but
    // different sectors may find it among different copies.
    if (type == VTD3_IO_READ && good * 2 > n) {
      consistent = true;
      for (udint4 s = 0; s + VTD3_SECTOR <= len && consistent; s += VTD3_SECTOR)
        consistent = vtd3_pll_read_get_most_ver_idx(n, b.t, s, b.status) >= 0;
    }
  }
  udint4 used = since(start);
  const char *name = vtd3_io_type_str_get(type);
  if (used > 5000)
    elog_report_ex(ELOG_WARNING, "vtd3_pll_read_exec %s offset: %llu, len: %u, used time: %u", name,
                   (unsigned long long)offset, len, used);
  // With no_halt set a minority is accepted, down to a single good copy; without it, 1 of 3 or 2
  // of 4 fails.
  if ((good * 2 <= n && !g_vtd_sys.no_halt) || good == 0) {
    elog_report_ex(ELOG_WARNING,
                   "vtd3_pll_read_exec %s fail offset: %llu, len: %u, n_succ: %d, n_copy: %d, used "
                   "time: %u",
                   name, (unsigned long long)offset, len, good, (int)n, used);
    for (int i = 0; i < n; i++) {
      if (b.t[i])
        elog_report_ex(ELOG_WARNING,
                       "vtd3_pll_read_exec->vtd3_io_tsk_free[%d], type: %d, result: %d", i,
                       (int)b.t[i]->type, (int)result_of(b.t[i]));
      else
        elog_report_ex(ELOG_WARNING, "vtd3_pll_read_exec->vtd3_io_tsk_free[%d], io_tsk is NULL", i);
    }
    b.release();
    return 0;
  }
  // Only positions found done and good are read from: a task still running
  // may be writing its buffer.
  sdint4 st[VTD3_N_THREAD];
  for (int i = 0; i < VTD3_N_THREAD; i++) st[i] = b.done[i] ? b.status[i] : VTD3_RES_FAIL;
  for (udint4 s = 0; s + VTD3_SECTOR <= len; s += VTD3_SECTOR) {
    // Without agreement each sector comes from the good copy with the highest number, so the
    // result may mix copies; the return value 2 tells the caller.
    sdint4 pick = consistent ? vtd3_pll_read_get_most_ver_idx(n, b.t, s, st)
                             : vtd3_pll_read_get_max_ver_idx(n, b.t, s, st);
    if (pick < 0) pick = vtd3_pll_read_get_max_ver_idx(n, b.t, s, st);
    std::memcpy((udbyte *)buf + s, b.t[pick]->buf + s, VTD3_SECTOR);
  }
  // Reports the number in the first sector only; 0 stands for a copy that was not read in time or
  // failed.
  for (int i = 0; i < VTD3_N_THREAD; i++)
    vers[i] = i < n && st[i] == VTD3_RES_OK ? seq_at(b.t[i], 0) : 0;
  if (dump && type == VTD3_IO_READ && !consistent)
    for (int i = 0; i < n; i++) {
      if (st[i] != VTD3_RES_OK) continue;
      elog_report_ex(ELOG_WARNING,
                     "vtd3_pll_read_exec can't read most consistent copies n_copy:%d dump disk %d "
                     "handle %u.",
                     (int)n, (int)b.t[i]->thread, (unsigned)b.t[i]->handle);
      os_thread_sleep(100);
      elog_report_binary(b.t[i]->buf, (sdint4)len, 0);
    }
  b.release();
  return consistent || type != VTD3_IO_READ ? 1 : 2;
}

sdint4 vtd3_read_buf_low(udint8 offset, void *buf, udint4 len, sdint4 no_check, sdint4 dump,
                         udint8 *vers) {
  if (!g_vtd_sys.inited) return VTD3_EC_NOT_OPEN;
  udint8 local[VTD3_N_THREAD];
  sdint4 r = vtd3_pll_read_exec(no_check ? VTD3_IO_READ_NO_CHECK : VTD3_IO_READ, offset, buf, len,
                                dump, vers ? vers : local);
  if (r == 1) return 0;
  if (r == 2) {
    elog_report_ex(ELOG_ERROR, "vtd3_read_buf_low can't read most consistent copies!");
    return VTD3_NO_AGREEMENT;
  }
  elog_report_ex(ELOG_ERROR, "vtd3_read_buf_low can't read most dcrv disk!");
  // Under no_halt the caller gets an error code for a lost majority; otherwise the node halts.
  if (g_vtd_sys.no_halt) return VTD3_EC_VOTE_READ;
  kx_sys_halt("vtd3 read buf low fail.", -1);
}

sdint4 vtd3_read_buf(udint8 offset, void *buf, udint4 len) {
  if (g_vtd_sys.no_halt) return vtd3_read_buf_low(offset, buf, len, 0, 0, nullptr);
  udint4 start = kx_get_tick_count();
  // A read that overlaps a write can find the copies at different numbers, so disagreement is
  // retried until timeout_ms has passed. Any other outcome is returned at once.
  while (since(start) < g_vtd_sys.timeout_ms) {
    sdint4 r = vtd3_read_buf_low(offset, buf, len, 0, 0, nullptr);
    if (r != VTD3_NO_AGREEMENT) return r;
  }
  // The last attempt asks for a dump, so that the differing copies are in the log before the halt.
  sdint4 r = vtd3_read_buf_low(offset, buf, len, 0, 1, nullptr);
  if (r == VTD3_NO_AGREEMENT) {
    elog_st_report(622, 3, (unsigned long long)offset, (int)len, (int)r);
    kx_sys_halt("vtd3 read timeout.", -1);
  }
  return r;
}

// Reads without a vote or checksum test: each copy lands in its own bufs[i], and ok[i] tells which
// buffers were filled. The offset is absolute. The return value is the number of copies read, to
// be compared with *count.
sdint4 vtd3_pll_read_exec_ex(udint8 offset, void *const *bufs, udint4 len, sdint4 *ok,
                             udint2 *count) {
  udint4 start = kx_get_tick_count();
  batch b;
  b.start(VTD3_IO_READ_LOW, offset, len, true, nullptr);
  sdint4 got = 0;
  for (int i = 0; i < VTD3_N_THREAD; i++) ok[i] = 0;
  while (b.pending()) {
    if (got * 2 > b.n && since(start) >= 500) break;
    int i = b.next();
    if (i < 0 || b.status[i] != VTD3_RES_OK) continue;
    std::memcpy(bufs[i], b.t[i]->buf, len);
    ok[i] = 1;
    got++;
  }
  *count = b.n;
  b.release();
  return got;
}

// Repairs one sector: picks the newest copy with a valid checksum and writes it to all usable
// copies. Only the first sector of the len bytes is checked and restored, and buf receives it.
sdint4 vtd3_pll_recover_exec(udint8 offset, udint4 len, void *buf) {
  udint4 start = kx_get_tick_count();
  batch b;
  b.start(VTD3_IO_READ, offset, len, false, nullptr);
  udint2 n = b.n;
  sdint4 read = 0, good = 0;
  sdint4 st[VTD3_N_THREAD] = {};
  while (b.pending() && since(start) < g_vtd_sys.timeout_ms && good * 2 <= n) {
    int i = b.next();
    if (i < 0 || b.status[i] != VTD3_RES_OK) continue;
    read++;
    if (vtdsk3_check_chksum(b.t[i]->buf, VTD3_SEC_CHECK_LEN)) {
      st[i] = VTD3_RES_OK;
      good++;
    }
  }
  if (read * 2 <= n) {
    b.release();
    return VTD3_EC_READ;
  }
  // Reported but not fatal: with 3 copies, 2 read and 1 of them valid, the repair goes on from
  // that single copy.
  if (good * 2 <= n)
    elog_st_report(50, 5, (unsigned long long)offset, len, (int)n, read, read - good);
  // With no good copy there is nothing to repair from: zeroing the sector
  // and writing it everywhere would destroy what the copies still hold.
  sdint4 pick = vtd3_pll_read_get_max_ver_idx(n, b.t, 0, st);
  if (pick < 0) {
    b.release();
    return VTD3_EC_READ;
  }
  std::memcpy(buf, b.t[pick]->buf, VTD3_SECTOR);
  b.release();
  batch w;
  // Queued directly instead of through vtd3_write_buf, so the sector keeps its sequence number and
  // checksum.
  w.start(VTD3_IO_WRITE, offset, VTD3_SECTOR, false, buf);
  sdint4 wrote = 0;
  start = kx_get_tick_count();
  // Waits for all copies rather than a majority, up to the time limit, so that wrote covers the
  // slower ones too.
  while (w.pending() && since(start) < g_vtd_sys.timeout_ms) {
    int i = w.next();
    if (i >= 0 && w.status[i] == VTD3_RES_OK) wrote++;
  }
  w.release();
  return wrote * 2 > n ? 0 : VTD3_EC_WRITE;
}
