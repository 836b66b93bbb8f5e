// Growable strings: a chain of chunks taken from a memory object.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

struct rt_memobj;

typedef struct kxstr_chunk {
  struct kxstr_chunk *next;
  size_t cap;  // bytes of data
  size_t len;  // bytes used
  char data[];
} kxstr_chunk;

typedef struct kxstr {
  kxstr_chunk *first;
  kxstr_chunk *last;
  size_t len;            // bytes over all chunks
  struct rt_memobj *mo;  // where the chunks came from
} kxstr;

// Extra bytes of every chunk chained after the first, beyond what the append
// that needed it had left.
#define KXSTR_CHUNK_EXTRA 1024

// A string with a first chunk of size bytes; null when memory runs out.
ZQL_EXPORT kxstr *kxstr_create(void *ctx, struct rt_memobj *mo, size_t size);
// Empties the string, keeping its first chunk (the others go back to the
// memory object the string was made from, when it releases single blocks).
ZQL_EXPORT void kxstr_init(kxstr *s);
// Appends len bytes: fills the current chunk, then chains a chunk of the
// remainder plus 1,024 bytes. Chunks always come from the memory object the
// string was made with. Len 0 or null
// bytes append nothing. 0, or -503 when memory runs out (the string then holds
// what it held before); -6803 for a null string.
ZQL_EXPORT sdint4 kxstr_append_with_length(void *ctx, struct rt_memobj *mo, kxstr *s,
                                           const char *bytes, size_t len);
ZQL_EXPORT sdint4 kxstr_append(void *ctx, struct rt_memobj *mo, kxstr *s, const char *text);
// The whole string as one NUL-terminated text, merging the chunks first when
// there are several; null when the merge runs out of memory.
ZQL_EXPORT char *kxstr_getstr(void *ctx, struct rt_memobj *mo, kxstr *s);
ZQL_EXPORT size_t kxstr_get_len(const kxstr *s);
// Releases the chunks and the record through mo (when it releases blocks).
ZQL_EXPORT void kxstr_free(void *ctx, struct rt_memobj *mo, kxstr *s);

ZQL_C_END
