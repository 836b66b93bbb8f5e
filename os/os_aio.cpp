/*
 * Runs positioned reads and writes on a pool of threads fed by one first-in, first-out list. A
 * worker takes a request from the head, does the I/O unlocked, then either calls its completion
 * function or marks it done and wakes the waiters. One mutex guards the list, the flags and the
 * request states. The pool must be started before anything is submitted, and stopping it drains
 * the list first.
 */
#include "os/os_aio.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/kx_base.h"

namespace {

enum { ST_IDLE = 0, ST_QUEUED = 1, ST_DONE = 2 };

// The threads are plain joinable std::threads so that shut-down can wait for
// the queue to drain.
struct aio_sys {
  std::mutex mu;
  std::condition_variable work;
  std::condition_variable done;
  os_aio_req *head = nullptr;
  os_aio_req *tail = nullptr;
  bool running = false;
  bool stopping = false;
  std::vector<std::thread> threads;
};

aio_sys &sys() {
  static aio_sys *s = new aio_sys;  // outlives static destruction of callers
  return *s;
}

void serve(os_aio_req *r) {
  sdint4 ok = r->is_write ? os_file_write_by_offset(r->fd, r->offset, r->buf, r->len)
                          : os_file_read_by_offset(r->fd, r->offset, r->buf, r->len);
  if (r->done != nullptr) {
    // The completion function owns the request from here on (it may free it).
    r->done(r, ok, r->ctx);
    return;
  }
  aio_sys &s = sys();
  {
    std::lock_guard<std::mutex> g(s.mu);
    r->result = ok;
    r->state = ST_DONE;
  }
  // Waiters for different requests share this condition, so all must wake and test their own. r is
  // not touched after the unlock, as its waiter may already have freed it.
  s.done.notify_all();
}

void worker() {
  pthread_setname_np(pthread_self(), "os_aio_thread");
  aio_sys &s = sys();
  std::unique_lock<std::mutex> g(s.mu);
  for (;;) {
    s.work.wait(g, [&] { return s.head != nullptr || s.stopping; });
    // Even when stopping, a worker leaves only once the list is empty, so queued requests are
    // still served.
    if (s.head == nullptr) return;
    os_aio_req *r = s.head;
    s.head = r->next;
    if (s.head == nullptr) s.tail = nullptr;
    g.unlock();
    serve(r);
    g.lock();
  }
}

}  // namespace

sdint4 os_aio_sys_init(sdint4 n_threads) {
  aio_sys &s = sys();
  std::lock_guard<std::mutex> g(s.mu);
  if (s.running) return 0;
  if (n_threads < 1) n_threads = 1;
  s.stopping = false;
  try {
    for (sdint4 i = 0; i < n_threads; i++) s.threads.emplace_back(worker);
  } catch (...) {
    s.stopping = true;
    s.work.notify_all();
    // Workers already started need the mutex to see stopping, so it is released for the joins,
    // then retaken because the guard unlocks it on return.
    s.mu.unlock();
    for (auto &t : s.threads) t.join();
    s.mu.lock();
    s.threads.clear();
    return 0;
  }
  s.running = true;
  return 1;
}

void os_aio_sys_deinit(void) {
  aio_sys &s = sys();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.running) return;
    s.running = false;
    s.stopping = true;
    // Moved out so that the joins run without the lock, which the workers need to finish.
    threads.swap(s.threads);
  }
  s.work.notify_all();
  for (auto &t : threads) t.join();
}

sdint4 os_aio_submit(os_aio_req *req) {
  if (req == nullptr) return 0;
  aio_sys &s = sys();
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (!s.running) return 0;
    req->state = ST_QUEUED;
    req->result = 0;
    req->next = nullptr;
    if (s.tail != nullptr)
      s.tail->next = req;
    else
      s.head = req;
    s.tail = req;
  }
  s.work.notify_one();
  return 1;
}

sdint4 os_aio_wait(os_aio_req *req) {
  if (req == nullptr || req->done != nullptr) return 0;
  aio_sys &s = sys();
  std::unique_lock<std::mutex> g(s.mu);
  // A request that was never submitted must have state 0 to return here instead of waiting.
  if (req->state == ST_IDLE) return 0;
  s.done.wait(g, [&] { return req->state == ST_DONE; });
  return req->result;
}
