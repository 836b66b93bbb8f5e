/*
 * Builds strings by appending to the last chunk of a chain and joins the chain only when the text
 * is wanted as one piece. The first chunk lies in the same allocation as the string record, so it
 * is never released by itself. After a merge the chain is a single separate chunk, and the
 * embedded one stays idle until the record goes. Allocation and release use the memory object
 * stored in the record, not the one passed to the later calls.
 */
#include "knl/kxstr.h"

#include <cstring>

#include "knl/rt_memobj.h"

namespace {

constexpr size_t kRec = (sizeof(kxstr) + 15) & ~static_cast<size_t>(15);

inline kxstr_chunk *embedded(kxstr *s) {
  return reinterpret_cast<kxstr_chunk *>(reinterpret_cast<char *>(s) + kRec);
}

kxstr_chunk *new_chunk(void *ctx, rt_memobj *mo, size_t cap) {
  if (cap > SIZE_MAX - sizeof(kxstr_chunk)) return nullptr;
  auto *c =
      static_cast<kxstr_chunk *>(rt_memobj_alloc(ctx, mo, sizeof(kxstr_chunk) + cap, KX_FLINE));
  if (c == nullptr) return nullptr;
  c->next = nullptr;
  c->cap = cap;
  c->len = 0;
  return c;
}

// Releases the chunks from c on, except the one inside the record.
void drop_chunks(void *ctx, kxstr *s, kxstr_chunk *c) {
  while (c) {
    // Read before the release, after which c may no longer be touched.
    kxstr_chunk *n = c->next;
    if (c != embedded(s)) rt_memobj_release(ctx, s->mo, c);
    c = n;
  }
}

}  // namespace

extern "C" kxstr *kxstr_create(void *ctx, rt_memobj *mo, size_t size) {
  // A size of 0 is allowed: the embedded chunk then has no room and the first append chains
  // another.
  if (size > SIZE_MAX - kRec - sizeof(kxstr_chunk)) return nullptr;
  auto *s =
      static_cast<kxstr *>(rt_memobj_alloc(ctx, mo, kRec + sizeof(kxstr_chunk) + size, KX_FLINE));
  if (s == nullptr) return nullptr;
  kxstr_chunk *c = embedded(s);
  c->next = nullptr;
  c->cap = size;
  c->len = 0;
  s->first = s->last = c;
  s->len = 0;
  s->mo = mo;
  return s;
}

extern "C" void kxstr_init(kxstr *s) {
  if (s == nullptr) return;
  // After a merge the first chunk is the merged one, so its larger capacity is what is kept.
  drop_chunks(nullptr, s, s->first->next);
  s->first->next = nullptr;
  s->first->len = 0;
  s->last = s->first;
  s->len = 0;
}

extern "C" sdint4 kxstr_append_with_length(void *ctx, rt_memobj *mo, kxstr *s, const char *bytes,
                                           size_t len) {
  if (s == nullptr) return -6803;
  if (bytes == nullptr || len == 0) return EC_SUCCESS;
  // Keeps the total below SIZE_MAX, so that kxstr_getstr can add one for the NUL without wrapping.
  if (len > SIZE_MAX - s->len - 1) return -503;
  kxstr_chunk *last = s->last;
  size_t room = last->cap - last->len;
  // With 8 bytes of room and 20 to append, k is 8 and rest is 12, and the new chunk has a capacity
  // of 12 + 1024 = 1036.
  size_t k = room < len ? room : len;
  size_t rest = len - k;
  kxstr_chunk *c = nullptr;
  if (rest) {
    if (rest > SIZE_MAX - KXSTR_CHUNK_EXTRA) return -503;
    // Taken before anything is copied, so that a failure leaves the string as it was.
    c = new_chunk(ctx, s->mo, rest + KXSTR_CHUNK_EXTRA);
    if (c == nullptr) return -503;
  }
  memcpy(last->data + last->len, bytes, k);
  last->len += k;
  if (c) {
    memcpy(c->data, bytes + k, rest);
    c->len = rest;
    last->next = c;
    s->last = c;
  }
  s->len += len;
  return EC_SUCCESS;
}

extern "C" sdint4 kxstr_append(void *ctx, rt_memobj *mo, kxstr *s, const char *text) {
  return kxstr_append_with_length(ctx, mo, s, text, text ? strlen(text) : 0);
}

extern "C" char *kxstr_getstr(void *ctx, rt_memobj *mo, kxstr *s) {
  if (s == nullptr) return nullptr;
  kxstr_chunk *f = s->first;
  // A lone chunk that is exactly full has no byte for the NUL and takes the merge path too. The
  // NUL is not counted in len, so the next append overwrites it.
  if (f == s->last && f->len < f->cap) {
    f->data[f->len] = '\0';
    return f->data;
  }
  // Sized for the text and its NUL, so a second call returns at once without copying. The old
  // chain is untouched until this succeeds.
  kxstr_chunk *m = new_chunk(ctx, s->mo, s->len + 1);
  if (m == nullptr) return nullptr;
  for (kxstr_chunk *c = f; c; c = c->next) {
    memcpy(m->data + m->len, c->data, c->len);
    m->len += c->len;
  }
  m->data[m->len] = '\0';
  // Pointers returned by earlier calls may lead into these chunks and must not be used after this.
  drop_chunks(ctx, s, f);
  s->first = s->last = m;
  return m->data;
}

extern "C" size_t kxstr_get_len(const kxstr *s) { return s ? s->len : 0; }

extern "C" void kxstr_free(void *ctx, rt_memobj *mo, kxstr *s) {
  if (s == nullptr) return;
  // The chunks go first, because the chain and the memory object are read from the record.
  drop_chunks(ctx, s, s->first);
  rt_memobj_release(ctx, s->mo, s);
}
