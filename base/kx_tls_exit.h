// Thread-exit work for thread-local objects without a destructor. A
// thread-local object with a destructor registers an exit handler that
// keeps the library mapped after dlclose; instead, a key made at load runs
// fn on a thread's object when that thread exits, and at unload fn runs for
// the unloading thread's object and the key goes.
//
//   void spare_exit(void *p);           // releases what *p holds
//   kx_tls_exit g_exit(spare_exit);     // constant-initialised
//   __attribute__((constructor)) void exit_init() { g_exit.create(); }
//   __attribute__((destructor)) void exit_fini() { g_exit.destroy(&t_obj); }
//   ... g_exit.arm(&t_obj) once the thread's object holds something.
#pragma once

#include <pthread.h>

class kx_tls_exit {
 public:
  using fn_t = void (*)(void *);
  explicit constexpr kx_tls_exit(fn_t fn) : fn_(fn) {}
  void create() { ok_ = pthread_key_create(&key_, fn_) == 0; }
  // The unloading thread's object released, then the key deleted, so that
  // no thread runs fn of an unmapped library.
  void destroy(void *obj) {
    if (obj) fn_(obj);
    if (ok_) pthread_key_delete(key_);
    ok_ = false;
  }
  // Makes the calling thread run fn(obj) at its exit.
  void arm(void *obj) {
    if (ok_ && pthread_getspecific(key_) != obj) pthread_setspecific(key_, obj);
  }

 private:
  fn_t fn_;
  pthread_key_t key_{};
  bool ok_ = false;
};
