// Helpers shared by the string-value files.
#pragma once

#include <cstring>

#include "op/nstr.h"

namespace nstr_inl {

inline bool is_inline_len(udint4 len) { return len <= DOP_STR_INLINE; }

// The value's data: the inline bytes up to 48 bytes (whatever the pointer
// says, so a record copied by value still reads its own bytes), else the
// block.
inline const udbyte *bytes(const dop_str *v) { return is_inline_len(v->len) ? v->inl : v->data; }
inline udbyte *bytes(dop_str *v) { return is_inline_len(v->len) ? v->inl : v->data; }

// Short copies without a call: 16-byte moves with the last one overlapping
// (or two overlapping moves of a narrower step), never a byte outside
// [0, n). Meant for up to a few 16-byte steps.
inline void copy_short(udbyte *dst, const udbyte *src, udint4 n) {
  if (n >= 16) {
    udbyte a[16], z[16];
    for (udint4 i = 0; i + 16 < n; i += 16) {
      memcpy(a, src + i, 16);
      memcpy(dst + i, a, 16);
    }
    memcpy(z, src + n - 16, 16);
    memcpy(dst + n - 16, z, 16);
  } else if (n >= 8) {
    udint8 a, z;
    memcpy(&a, src, 8);
    memcpy(&z, src + n - 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + n - 8, &z, 8);
  } else if (n >= 4) {
    udint4 a, z;
    memcpy(&a, src, 4);
    memcpy(&z, src + n - 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + n - 4, &z, 4);
  } else if (n != 0) {
    dst[0] = src[0];
    dst[n / 2] = src[n / 2];
    dst[n - 1] = src[n - 1];
  }
}

// Values' data: inline data by copy_short, longer data by memcpy (the
// call is cheaper than the steps from 49 bytes on, as measured).
constexpr udint4 kShortCopy = DOP_STR_INLINE;
inline void copy_bytes(udbyte *dst, const udbyte *src, udint4 n) {
  if (n <= kShortCopy)
    copy_short(dst, src, n);
  else
    memcpy(dst, src, n);
}

// Blanks (0x20 only) at the end of len bytes.
inline udint4 trailing_blanks(const char *p, udint4 len) {
  udint4 n = 0;
  while (n < len && p[len - 1 - n] == ' ') n++;
  return n;
}

inline void push(rt_env *env, sdint4 code, const char *name) {
  kxerr_stk_push(env, code, name, KXERR_TYPE_DEFAULT);
}

// The block of a value that holds one, given back to memobj.
inline void free_block(rt_env *env, rt_memobj *memobj, dop_str *v) {
  if (!is_inline_len(v->len) && v->data != nullptr && v->data != v->inl)
    nstr_data_free(env, memobj, v->data);
}

// nstr_clear, inline for the stores that clear first.
inline void clear(rt_env *env, rt_memobj *memobj, dop_str *v) {
  if (v->state == DOP_STATE_VALUE) free_block(env, memobj, v);
  v->state = DOP_STATE_NULL;
  v->len = 0;
  v->data = v->inl;
}

// Room for len bytes: the inline bytes or a new block (owner none). On
// failure the state becomes 0, -503 is pushed under name and returned.
inline sdint4 room(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len, const char *name) {
  v->owner = nullptr;
  if (is_inline_len(len)) {
    v->data = v->inl;
    return 0;
  }
  auto *p = static_cast<udbyte *>(nstr_data_alloc(env, memobj, len));
  if (p == nullptr) {
    v->state = DOP_STATE_NULL;
    v->len = 0;
    v->data = v->inl;
    if (name) push(env, NSTR_EC_OUT_OF_MEMORY, name);
    return NSTR_EC_OUT_OF_MEMORY;
  }
  v->data = p;
  return 0;
}

}  // namespace nstr_inl
