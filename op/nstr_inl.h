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
