// Little-endian loads and stores at any address: messages, file heads and
// key blobs keep their integers little-endian whatever the host. memcpy keeps
// them free of alignment and aliasing faults; compilers turn each one into a
// single move on little-endian hosts.
#pragma once

#include <stdint.h>
#include <string.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define KX_LE_SWAP16(v) __builtin_bswap16(v)
#define KX_LE_SWAP32(v) __builtin_bswap32(v)
#define KX_LE_SWAP64(v) __builtin_bswap64(v)
#else
#define KX_LE_SWAP16(v) (v)
#define KX_LE_SWAP32(v) (v)
#define KX_LE_SWAP64(v) (v)
#endif

static inline uint16_t kx_le_get_u16(const void *p) {
  uint16_t v;
  memcpy(&v, p, sizeof v);
  return KX_LE_SWAP16(v);
}
static inline uint32_t kx_le_get_u32(const void *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return KX_LE_SWAP32(v);
}
static inline uint64_t kx_le_get_u64(const void *p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return KX_LE_SWAP64(v);
}
static inline int16_t kx_le_get_i16(const void *p) { return (int16_t)kx_le_get_u16(p); }
static inline int32_t kx_le_get_i32(const void *p) { return (int32_t)kx_le_get_u32(p); }
static inline int64_t kx_le_get_i64(const void *p) { return (int64_t)kx_le_get_u64(p); }

static inline void kx_le_put_u16(void *p, uint16_t v) {
  v = KX_LE_SWAP16(v);
  memcpy(p, &v, sizeof v);
}
static inline void kx_le_put_u32(void *p, uint32_t v) {
  v = KX_LE_SWAP32(v);
  memcpy(p, &v, sizeof v);
}
static inline void kx_le_put_u64(void *p, uint64_t v) {
  v = KX_LE_SWAP64(v);
  memcpy(p, &v, sizeof v);
}
static inline void kx_le_put_i16(void *p, int16_t v) { kx_le_put_u16(p, (uint16_t)v); }
static inline void kx_le_put_i32(void *p, int32_t v) { kx_le_put_u32(p, (uint32_t)v); }
static inline void kx_le_put_i64(void *p, int64_t v) { kx_le_put_u64(p, (uint64_t)v); }
