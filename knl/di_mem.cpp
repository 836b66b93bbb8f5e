/*
 * Wraps the raw allocator so that blocks and mutexes can be recorded with the place that made
 * them, then counted or listed in a report. An allocation made while tracking is on carries its
 * record in front of the block; a mutex gets a separately allocated record, found again by
 * address. Both kinds share one doubly linked list per manager, and list changes happen under that
 * manager's lock. Freeing goes by what the block itself says, not by the current tracking flag or
 * the manager argument.
 */
#include "knl/di_mem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "os/os_mem.h"

// A block of the manager is [record, only when tracked][tail][caller's bytes].
// The tail finds the start of the allocation and says whether it is tracked,
// so that tracking can be switched while blocks are live.

struct di_mem_rec {
  di_mem_rec *prev, *next;
  // Read without the lock as a first test in unlink, then again under it.
  di_mem_mgr *mgr;  // null once the manager let go of its records
  const char *file;
  size_t size;
  void *obj;  // the mutex, for a mutex record
  sdint4 line;
  sdint4 is_mutex;
};

namespace {

constexpr udint4 kTailMagic = 0x44494D31u;
// Rounded up to a multiple of 16 so that the caller's bytes keep the alignment of the allocation.
// With 8-byte pointers the record takes 56 bytes and kRec is 64.
constexpr size_t kRec = (sizeof(di_mem_rec) + 15) & ~static_cast<size_t>(15);

// Sits directly before the caller's bytes, so di_free reaches it at a fixed distance whether or
// not a record precedes it. Its size must stay a multiple of 16 to keep the block aligned.
struct tail {
  udint4 magic;
  udint4 tracked;
  udint8 pad;
};
static_assert(sizeof(tail) == 16);

di_mem_mgr g_sys = {0, 1, PTHREAD_MUTEX_INITIALIZER, nullptr, 0, 0};

inline di_mem_mgr *mgr_of(di_mem_mgr *m) { return m ? m : &g_sys; }

// Counts the size the caller asked for, without record and tail. The record's other fields must be
// set before this call, since a report can read them as soon as the lock is released.
void link(di_mem_mgr *m, di_mem_rec *r) {
  pthread_mutex_lock(&m->lock);
  r->mgr = m;
  r->prev = nullptr;
  r->next = m->recs;
  if (m->recs) m->recs->prev = r;
  m->recs = r;
  m->n_recs++;
  m->n_bytes += static_cast<sdint8>(r->size);
  pthread_mutex_unlock(&m->lock);
}

void unlink(di_mem_rec *r) {
  di_mem_mgr *m = __atomic_load_n(&r->mgr, __ATOMIC_ACQUIRE);
  if (m == nullptr) return;
  pthread_mutex_lock(&m->lock);
  // Tested again because di_mem_mgr_deinit may have dropped the record while this thread waited
  // for the lock; its neighbours and the counters are then no longer valid to touch.
  if (r->mgr != nullptr) {
    if (r->prev)
      r->prev->next = r->next;
    else
      m->recs = r->next;
    if (r->next) r->next->prev = r->prev;
    m->n_recs--;
    m->n_bytes -= static_cast<sdint8>(r->size);
    r->mgr = nullptr;
  }
  pthread_mutex_unlock(&m->lock);
}

}  // namespace

extern "C" di_mem_mgr *di_mem_mgr_sys(void) { return &g_sys; }

extern "C" void di_mem_mgr_init(di_mem_mgr *mgr, sdint4 track) {
  if (mgr == nullptr) return;
  // The process's manager is initialized statically and may already hold records, so only its
  // tracking flag changes here. Another manager is zeroed, which would lose a live list, so it
  // must not be in use.
  if (mgr != &g_sys) {
    memset(mgr, 0, sizeof *mgr);
    pthread_mutex_init(&mgr->lock, nullptr);
  }
  mgr->inited = 1;
  __atomic_store_n(&mgr->track, track ? 1 : 0, __ATOMIC_RELEASE);
}

extern "C" void di_mem_mgr_deinit(di_mem_mgr *mgr) {
  di_mem_mgr *m = mgr_of(mgr);
  if (!m->inited) return;
  // Runs before the lock is taken, because the report takes the same lock itself.
  if (__atomic_load_n(&m->track, __ATOMIC_ACQUIRE)) di_mem_leak_report(m, nullptr);
  pthread_mutex_lock(&m->lock);
  di_mem_rec *r = m->recs;
  while (r) {
    di_mem_rec *n = r->next;
    r->mgr = nullptr;
    // A mutex record is its own allocation and nothing else would free it. A block's record is
    // part of the block and goes with it in di_free, which sees the null manager and skips the
    // unlinking.
    if (r->is_mutex) os_mem_raw_free(r);
    r = n;
  }
  m->recs = nullptr;
  m->n_recs = 0;
  m->n_bytes = 0;
  m->track = 0;
  pthread_mutex_unlock(&m->lock);
  // The process's manager keeps its lock and stays initialized, so it can be used again after
  // this.
  if (m != &g_sys) {
    pthread_mutex_destroy(&m->lock);
    m->inited = 0;
  }
}

extern "C" void di_mem_set_track(di_mem_mgr *mgr, sdint4 on) {
  __atomic_store_n(&mgr_of(mgr)->track, on ? 1 : 0, __ATOMIC_RELEASE);
}

extern "C" void *di_malloc(di_mem_mgr *mgr, size_t size, const char *file, sdint4 line) {
  di_mem_mgr *m = mgr_of(mgr);
  // Read once, so that the size computed, the tail's flag and the linking agree even if tracking
  // is switched meanwhile.
  bool track = __atomic_load_n(&m->track, __ATOMIC_ACQUIRE) != 0;
  size_t pre = (track ? kRec : 0) + sizeof(tail);
  if (size > SIZE_MAX - pre) return nullptr;
  // A size of 0 still takes one byte but is recorded as 0. For 100 bytes on a 64-bit platform, a
  // tracked request takes 64 + 16 + 100 = 180 bytes and the caller's pointer is base + 80.
  auto *base = static_cast<udbyte *>(os_mem_raw_malloc(pre + (size ? size : 1)));
  if (base == nullptr) return nullptr;
  auto *t = reinterpret_cast<tail *>(base + pre - sizeof(tail));
  t->magic = kTailMagic;
  t->tracked = track ? 1 : 0;
  t->pad = 0;
  if (track) {
    auto *r = reinterpret_cast<di_mem_rec *>(base);
    r->file = file ? file : "?";
    r->line = line;
    r->size = size;
    r->obj = nullptr;
    r->is_mutex = 0;
    link(m, r);
  }
  return base + pre;
}

extern "C" void di_free(di_mem_mgr *mgr, void *p) {
  if (p == nullptr) return;
  auto *t = reinterpret_cast<tail *>(static_cast<udbyte *>(p) - sizeof(tail));
  if (KX_UNLIKELY(t->magic != kTailMagic)) kx_sys_halt("di_free: invalid block", -1);
  t->magic = 0;
  udbyte *base = reinterpret_cast<udbyte *>(t);
  // An untracked allocation starts at the tail; a tracked one starts kRec bytes earlier, at its
  // record.
  if (t->tracked) {
    base -= kRec;
    unlink(reinterpret_cast<di_mem_rec *>(base));
  }
  os_mem_raw_free(base);
}

namespace {
void record_mutex(di_mem_mgr *m, void *mu, const char *file, sdint4 line) {
  if (!__atomic_load_n(&m->track, __ATOMIC_ACQUIRE)) return;
  // Without room for the record the mutex is still made, only not reported.
  auto *r = static_cast<di_mem_rec *>(os_mem_raw_malloc(sizeof(di_mem_rec)));
  if (r == nullptr) return;
  r->file = file ? file : "?";
  r->line = line;
  // Zero, so mutexes never change n_bytes and forget_mutex has only n_recs to adjust.
  r->size = 0;
  r->obj = mu;
  r->is_mutex = 1;
  link(m, r);
}

// Searches even with tracking off, since the mutex may have been recorded earlier. Finding nothing
// is normal for one made while tracking was off. The walk is linear in the number of live records.
void forget_mutex(di_mem_mgr *m, void *mu) {
  di_mem_rec *found = nullptr;
  pthread_mutex_lock(&m->lock);
  for (di_mem_rec *r = m->recs; r; r = r->next) {
    if (r->is_mutex && r->obj == mu) {
      if (r->prev)
        r->prev->next = r->next;
      else
        m->recs = r->next;
      if (r->next) r->next->prev = r->prev;
      m->n_recs--;
      found = r;
      break;
    }
  }
  pthread_mutex_unlock(&m->lock);
  os_mem_raw_free(found);
}
}  // namespace

extern "C" sdint4 di_create_mutex(di_mem_mgr *mgr, os_mutex2 *mu, const char *file, sdint4 line) {
  sdint4 rc = os_mutex2_create(mu);
  record_mutex(mgr_of(mgr), mu, file, line);
  return rc;
}

extern "C" void di_free_mutex(di_mem_mgr *mgr, os_mutex2 *mu) {
  // The record goes first, so no report can list the mutex once it is destroyed.
  forget_mutex(mgr_of(mgr), mu);
  os_mutex2_free(mu);
}

extern "C" sdint4 di_create_shared_mutex(di_mem_mgr *mgr, os_shared_mutex *mu, char *err_text,
                                         size_t err_size, const char *file, sdint4 line) {
  sdint4 rc = os_shared_mutex_create(mu, err_text, err_size);
  if (rc == 1) record_mutex(mgr_of(mgr), mu, file, line);
  return rc;
}

extern "C" void di_free_shared_mutex(di_mem_mgr *mgr, os_shared_mutex *mu) {
  forget_mutex(mgr_of(mgr), mu);
  os_shared_mutex_free(mu);
}

extern "C" sdint8 di_mem_leak_count(di_mem_mgr *mgr) {
  di_mem_mgr *m = mgr_of(mgr);
  pthread_mutex_lock(&m->lock);
  sdint8 n = m->n_recs;
  pthread_mutex_unlock(&m->lock);
  return n;
}

extern "C" sdint8 di_mem_leak_report(di_mem_mgr *mgr, const char *path) {
  di_mem_mgr *m = mgr_of(mgr);
  // Mode 0600 like the traces (the report names the program's files), and
  // never through a link planted in place of the file.
  int fd = open(path ? path : DI_MEM_LEAK_LOG,
                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st;
  // An older report of ours may have been readable by others.
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077)) fchmod(fd, 0600);
  // On success the stream owns the descriptor and fclose closes it; on failure it must be closed
  // by hand.
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) {
    close(fd);
    return -1;
  }
  sdint8 n = 0;
  pthread_mutex_lock(&m->lock);
  for (di_mem_rec *r = m->recs; r; r = r->next, n++) {
    if (r->is_mutex)
      fprintf(f, "%s:%d mutex\n", r->file, r->line);
    else
      fprintf(f, "%s:%d %zu bytes\n", r->file, r->line, r->size);
  }
  pthread_mutex_unlock(&m->lock);
  // Buffered lines may reach the file only here, so a full disk can first show as a failure of
  // this call.
  if (fclose(f) != 0) return -1;
  return n;
}
