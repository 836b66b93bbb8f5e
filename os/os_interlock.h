// Interlocked words with full barriers.
#pragma once

#include "base/kx_base.h"

// Increment and decrement return the new value.
static inline sdint4 os_interlock_inc(volatile sdint4 *w) {
  return __atomic_add_fetch(w, 1, __ATOMIC_SEQ_CST);
}
static inline sdint4 os_interlock_dec(volatile sdint4 *w) {
  return __atomic_sub_fetch(w, 1, __ATOMIC_SEQ_CST);
}
static inline sdint4 os_interlock_read(volatile sdint4 *w) {
  return __atomic_load_n(w, __ATOMIC_SEQ_CST);
}
// Store.
static inline void os_interlock_set(volatile sdint4 *w, sdint4 v) {
  __atomic_store_n(w, v, __ATOMIC_SEQ_CST);
}
// Store that returns the old value.
static inline sdint4 os_interlock_write(volatile sdint4 *w, sdint4 v) {
  return __atomic_exchange_n(w, v, __ATOMIC_SEQ_CST);
}
static inline sdint8 os_interlock_inc64(volatile sdint8 *w) {
  return __atomic_add_fetch(w, 1, __ATOMIC_SEQ_CST);
}
static inline sdint8 os_interlock_read64(volatile sdint8 *w) {
  return __atomic_load_n(w, __ATOMIC_SEQ_CST);
}
