#include "zql/src/net/msgbuf.h"

#include <sanitizer/asan_interface.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "base/kx_base.h"
#include "knl/mem2_pool.h"
#include "os/os_mem.h"
#include "zql/src/core/zql_codes.h"

// Every block the connection keeps is a mem_malloc_ex block of the null
// context, as the framing's receive makes them: a kept block and a reply of
// the receive's own are given back alike. While kept its bytes are poisoned
// for the address sanitizer, so that a holder still reading a block it gave
// back is caught as it would be for a freed one.
struct msgbuf_spare {
  struct block {
    udbyte *p;
    udint4 cap;
  };
  std::mutex mu;
  udint4 refs = 1;  // the pool's, and one per block out of the list
  bool closed = false;
  udint4 n = 0;
  block kept[MSGBUF_SPARE_BLOCKS] = {};
  // The largest message of the window being counted and of the one before.
  udint4 win_max[2] = {0, 0};
  udint4 win_seen = 0;
  // The last reply did not fit the inline area: the next receive gets a
  // kept block.
  bool big_replies = false;
};

namespace {

using spare = msgbuf_spare;

udint4 recent_max(const spare *h) {
  return h->win_max[0] > h->win_max[1] ? h->win_max[0] : h->win_max[1];
}

// The i-th kept block freed (lock held).
void drop_kept(spare *h, udint4 i) {
  ASAN_UNPOISON_MEMORY_REGION(h->kept[i].p, h->kept[i].cap);
  mem_free(nullptr, h->kept[i].p);
  h->kept[i] = h->kept[--h->n];
}

// A message of bytes counted into the window; every MSGBUF_SPARE_WINDOW
// messages the window moves on, and kept blocks larger than the recent
// messages go.
void note_message(spare *h, udint4 bytes) {
  std::lock_guard<std::mutex> g(h->mu);
  if (bytes > h->win_max[0]) h->win_max[0] = bytes;
  if (++h->win_seen < MSGBUF_SPARE_WINDOW) return;
  h->win_seen = 0;
  h->win_max[1] = h->win_max[0];
  h->win_max[0] = 0;
  const udint4 top = recent_max(h);
  for (udint4 i = 0; i < h->n;) {
    if (h->kept[i].cap > top)
      drop_kept(h, i);
    else
      i++;
  }
}

// A reply of len bytes (counted with its request's message).
void note_reply(spare *h, udint4 len) {
  std::lock_guard<std::mutex> g(h->mu);
  if (len > h->win_max[0]) h->win_max[0] = len;
  h->big_replies = len > MSGBUF_REPLY_INLINE_SIZE;
}

// The connection's kept blocks, made at the first large message; null for a
// lone buffer or when memory is short.
spare *home_of(msgbuf *buf) {
  msgbuf_pool *pool = buf->pool;
  if (pool == nullptr) return nullptr;
  spare *h = __atomic_load_n(&pool->spare, __ATOMIC_ACQUIRE);
  if (h != nullptr) return h;
  void *mem = os_malloc(sizeof(spare));
  if (mem == nullptr) return nullptr;
  os_mutex2_enter(pool->mutex);
  h = __atomic_load_n(&pool->spare, __ATOMIC_ACQUIRE);
  if (h == nullptr) {
    h = new (mem) spare;
    __atomic_store_n(&pool->spare, h, __ATOMIC_RELEASE);
    mem = nullptr;
  }
  os_mutex2_exit(pool->mutex);
  os_free(mem);
  return h;
}

spare *home_if_made(const msgbuf *buf) {
  return buf->pool != nullptr ? __atomic_load_n(&buf->pool->spare, __ATOMIC_ACQUIRE) : nullptr;
}

void destroy(spare *h) {
  h->~spare();
  os_free(h);
}

// A block counted out of the list (one the connection had not kept).
void count_out(spare *h) {
  std::lock_guard<std::mutex> g(h->mu);
  h->refs++;
}

// A kept block out of the list: for a join the smallest of at least need
// bytes; for a receive (need 0) the largest, when the last reply did not fit
// the inline area. False when there is none.
bool take_block(spare *h, udint4 need, spare::block *out) {
  if (os_mem_fault_armed()) return false;  // an allocation test's fault gets its allocation
  std::lock_guard<std::mutex> g(h->mu);
  if (need == 0 && !h->big_replies) return false;
  udint4 best = h->n;
  for (udint4 i = 0; i < h->n; i++) {
    const udint4 c = h->kept[i].cap;
    if (c < need) continue;
    if (best == h->n || (need != 0 ? c < h->kept[best].cap : c > h->kept[best].cap)) best = i;
  }
  if (best == h->n) return false;
  *out = h->kept[best];
  h->kept[best] = h->kept[--h->n];
  h->refs++;
  ASAN_UNPOISON_MEMORY_REGION(out->p, out->cap);
  return true;
}

// A block back to the connection (out: counted out of the list, else a
// reply block of the receive's own): kept when it is not larger than the
// recent messages, in place of a smaller one when the list is full; else
// freed.
void give_block(spare *h, udbyte *p, udint4 cap, bool out) {
  bool last = false;
  {
    std::lock_guard<std::mutex> g(h->mu);
    if (out) last = --h->refs == 0;
    if (p != nullptr && !h->closed && cap <= recent_max(h)) {
      if (h->n == MSGBUF_SPARE_BLOCKS) {
        udint4 small = 0;
        for (udint4 i = 1; i < h->n; i++)
          if (h->kept[i].cap < h->kept[small].cap) small = i;
        if (h->kept[small].cap < cap) drop_kept(h, small);
      }
      if (h->n < MSGBUF_SPARE_BLOCKS) {
        h->kept[h->n++] = {p, cap};
        ASAN_POISON_MEMORY_REGION(p, cap);
        p = nullptr;
      }
    }
  }
  if (p != nullptr) mem_free(nullptr, p);
  if (last) destroy(h);
}

// Blocks of a connection that a holder has (msgbuf_reply_take), by address:
// msgbuf_reply_free sends them back. Made at the first one, never freed.
struct lent_block {
  spare *home;
  udint4 cap;
};
std::mutex g_lent_mu;
std::unordered_map<const udbyte *, lent_block> *g_lent;
std::atomic<size_t> g_lent_n{0};

// False when the table cannot grow (the block is then only freed).
bool lend(udbyte *p, spare *h, udint4 cap) {
  std::lock_guard<std::mutex> g(g_lent_mu);
  try {
    if (g_lent == nullptr) g_lent = new std::unordered_map<const udbyte *, lent_block>();
    (*g_lent)[p] = lent_block{h, cap};
  } catch (const std::bad_alloc &) {
    return false;
  }
  g_lent_n.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool unlend(const udbyte *p, lent_block *out) {
  if (g_lent_n.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> g(g_lent_mu);
  auto it = g_lent->find(p);
  if (it == g_lent->end()) return false;
  *out = it->second;
  g_lent->erase(it);
  g_lent_n.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

// The reply block the buffer owns (not lent, not the inline area).
inline bool owns_heap_reply(msgbuf *buf) {
  return buf->reply != nullptr && buf->reply != msgbuf_reply_inline(buf) && !buf->reply_lent;
}

// Heap replies come from the framing's receive (mem_malloc_ex of the null
// context); copies made here come from the same place, so that one free fits
// every block a holder gets. With keep, a long reply's block goes to the
// connection; the kept block the receive was given always goes back.
void free_reply_block(msgbuf *buf, bool keep) {
  udbyte *const kept = buf->reply_kept;
  const udint4 len = buf->reply_len;
  if (owns_heap_reply(buf) && buf->reply != kept) {
    spare *h = keep && len > MSGBUF_REPLY_INLINE_SIZE ? home_of(buf) : nullptr;
    if (h != nullptr) {
      note_reply(h, len);
      give_block(h, buf->reply, len, false);
    } else {
      mem_free(nullptr, buf->reply);
    }
  } else if (keep && len > 0 && (kept != nullptr || home_if_made(buf) != nullptr)) {
    note_reply(kept != nullptr ? buf->home : home_if_made(buf), len);
  }
  if (kept != nullptr) give_block(buf->home, kept, buf->reply_cap, true);
  buf->reply = msgbuf_reply_inline(buf);
  buf->reply_cap = MSGBUF_REPLY_INLINE_SIZE;
  buf->reply_kept = nullptr;
  buf->reply_lent = 0;
}

// The reply as a block of its own: the heap block itself (a long one to go
// back to the connection), or a copy of the inline one. False when the copy
// cannot be allocated.
bool own_block(msgbuf *buf, msgbuf_reply *out) {
  *out = msgbuf_reply{nullptr, 0};
  if (buf->reply == nullptr || buf->reply_len == 0) return true;
  // A reply that took less than half the kept block it came in is copied
  // out (the block goes back for the long replies that follow), as an
  // inline one is.
  const bool small_in_kept = buf->reply == buf->reply_kept && buf->reply_kept != nullptr &&
                             buf->reply_len < buf->reply_cap / 2;
  if (owns_heap_reply(buf) && !small_in_kept) {
    out->data = buf->reply;
    if (buf->reply == buf->reply_kept) {
      note_reply(buf->home, buf->reply_len);
      // Out of the list already; without a table entry it is only freed.
      if (!lend(buf->reply, buf->home, buf->reply_cap)) give_block(buf->home, nullptr, 0, true);
    } else if (spare *h = buf->reply_len > MSGBUF_REPLY_INLINE_SIZE ? home_of(buf) : nullptr) {
      note_reply(h, buf->reply_len);
      if (lend(buf->reply, h, buf->reply_len)) count_out(h);
    }
  } else {
    out->data = static_cast<udbyte *>(mem_malloc_ex(nullptr, buf->reply_len, KX_FLINE));
    if (out->data == nullptr) return false;
    memcpy(out->data, buf->reply, buf->reply_len);
    if (small_in_kept) {
      note_reply(buf->home, buf->reply_len);
      if (buf->reply_len > MSGBUF_REPLY_INLINE_SIZE && lend(out->data, buf->home, buf->reply_len))
        count_out(buf->home);
    }
  }
  out->len = buf->reply_len;
  return true;
}

// The kept block the buffer was given is the holder's now; a kept block the
// reply did not come in goes back.
void hand_over(msgbuf *buf, const msgbuf_reply &r) {
  if (buf->reply_kept != nullptr && buf->reply_kept != r.data)
    give_block(buf->home, buf->reply_kept, buf->reply_cap, true);
  buf->reply_kept = nullptr;
}

// Chunk with room for n contiguous bytes, or null (sticky failure set).
inline msgbuf_chunk *room_for(msgbuf *buf, udint4 n) {
  if (KX_UNLIKELY(buf->failed)) return nullptr;
  msgbuf_chunk *c = buf->cur_chunk;
  if (KX_LIKELY(c->size - c->used >= n)) return c;
  c = msgbuf_get_new(buf);
  if (c == nullptr) buf->failed = 1;
  return c;
}

// Fixed-size values never straddle chunks: the tail of a chunk too short for
// the value is left out of the message.
template <typename T>
inline void write_fixed(msgbuf *buf, T v) {
  constexpr udint4 n = sizeof(T);
  msgbuf_chunk *c = room_for(buf, n);
  if (c == nullptr) return;
  if constexpr (n == 1)
    c->data[c->used] = static_cast<udbyte>(v);
  else if constexpr (n == 2)
    kx_le_put_u16(c->data + c->used, v);
  else if constexpr (n == 4)
    kx_le_put_u32(c->data + c->used, v);
  else
    kx_le_put_u64(c->data + c->used, v);
  c->used += n;
  buf->used += n;
}

void list_append(msgbuf_list *l, msgbuf *b) {
  b->pool_next = nullptr;
  b->pool_prev = l->last;
  if (l->last != nullptr)
    l->last->pool_next = b;
  else
    l->first = b;
  l->last = b;
  l->count++;
}

void list_unlink(msgbuf_list *l, msgbuf *b) {
  if (b->pool_prev != nullptr)
    b->pool_prev->pool_next = b->pool_next;
  else
    l->first = b->pool_next;
  if (b->pool_next != nullptr)
    b->pool_next->pool_prev = b->pool_prev;
  else
    l->last = b->pool_prev;
  b->pool_prev = b->pool_next = nullptr;
  l->count--;
}

}  // namespace

extern "C" {

void msgbuf_init(msgbuf *buf, udint2 kind) {
  buf->kind = kind;
  buf->server = -1;
  buf->login_gen = 0;
  buf->stmt = nullptr;
  buf->used = MSG_HEAD_SIZE;
  buf->capacity = MSGBUF_FIRST_CHUNK_SIZE;
  buf->first_chunk.data = buf->inline_area;
  buf->first_chunk.size = MSGBUF_FIRST_CHUNK_SIZE;
  buf->first_chunk.used = MSG_HEAD_SIZE;
  buf->first_chunk.next = nullptr;
  buf->cur_chunk = &buf->first_chunk;
  memset(buf->inline_area, 0, MSG_HEAD_SIZE);
  buf->reply = msgbuf_reply_inline(buf);
  buf->reply_len = 0;
  buf->reply_lent = 0;
  buf->reply_cap = MSGBUF_REPLY_INLINE_SIZE;
  buf->reply_kept = nullptr;
  buf->send_kept = nullptr;
  buf->send_kept_cap = 0;
  buf->home = nullptr;
  buf->side_data = nullptr;
  buf->side_len = 0;
  buf->failed = 0;
  buf->mem = nullptr;
  buf->pool = nullptr;
}

void msgbuf_reset(msgbuf *buf) {
  memset(buf->first_chunk.data, 0, MSG_HEAD_SIZE);
  for (msgbuf_chunk *c = &buf->first_chunk; c != nullptr; c = c->next) c->used = 0;
  buf->first_chunk.used = MSG_HEAD_SIZE;
  buf->cur_chunk = &buf->first_chunk;
  buf->used = MSG_HEAD_SIZE;
  buf->stmt = nullptr;
  buf->server = -1;
  buf->login_gen = 0;
  buf->side_data = nullptr;
  buf->side_len = 0;
  buf->failed = 0;
  free_reply_block(buf, true);
  buf->reply_len = 0;
}

void msgbuf_free_tail(msgbuf *buf) {
  msgbuf_chunk *c = buf->first_chunk.next;
  while (c != nullptr) {
    msgbuf_chunk *next = c->next;
    di_free(buf->mem, c);
    c = next;
  }
  buf->first_chunk.next = nullptr;
  buf->cur_chunk = &buf->first_chunk;
  buf->capacity = MSGBUF_FIRST_CHUNK_SIZE;
  free_reply_block(buf, false);
}

msgbuf_chunk *msgbuf_get_new(msgbuf *buf) {
  msgbuf_chunk *cur = buf->cur_chunk;
  if (cur->next != nullptr) {
    buf->cur_chunk = cur->next;
    buf->cur_chunk->used = 0;
    return buf->cur_chunk;
  }
  void *mem = di_malloc(buf->mem, sizeof(msgbuf_chunk) + MSGBUF_EXTRA_CHUNK_SIZE, KX_FLINE);
  if (mem == nullptr) return nullptr;
  auto *c = static_cast<msgbuf_chunk *>(mem);
  c->data = reinterpret_cast<udbyte *>(c + 1);
  c->size = MSGBUF_EXTRA_CHUNK_SIZE;
  c->used = 0;
  c->next = nullptr;
  cur->next = c;
  buf->capacity += MSGBUF_EXTRA_CHUNK_SIZE;
  buf->cur_chunk = c;
  return c;
}

void msgbuf_write(msgbuf *buf, const void *bytes, udint4 length) {
  if (length == 0 || KX_UNLIKELY(buf->failed)) return;
  msgbuf_chunk *cur = buf->cur_chunk;
  if (KX_LIKELY(cur->size - cur->used > length)) {  // fits and leaves room
    memcpy(cur->data + cur->used, bytes, length);
    cur->used += length;
    buf->used += length;
    return;
  }
  const udbyte *src = static_cast<const udbyte *>(bytes);
  for (;;) {
    msgbuf_chunk *c = buf->cur_chunk;
    udint4 room = c->size - c->used;
    udint4 n = length < room ? length : room;
    memcpy(c->data + c->used, src, n);
    c->used += n;
    buf->used += n;
    src += n;
    length -= n;
    // An exactly full chunk hands over at once, even with nothing left.
    if (c->used == c->size && msgbuf_get_new(buf) == nullptr) {
      buf->failed = 1;
      return;
    }
    if (length == 0) return;
  }
}

udbyte *msgbuf_reserve(msgbuf *buf, udint4 n, udint4 *room_out) {
  *room_out = 0;
  if (n > MSGBUF_EXTRA_CHUNK_SIZE) return nullptr;
  msgbuf_chunk *c = room_for(buf, n);
  if (c == nullptr) return nullptr;
  *room_out = c->size - c->used;
  return c->data + c->used;
}

void msgbuf_write_1byte(msgbuf *buf, udbyte value) { write_fixed(buf, value); }
void msgbuf_write_2bytes(msgbuf *buf, udint2 value) { write_fixed(buf, value); }
void msgbuf_write_4bytes(msgbuf *buf, udint4 value) { write_fixed(buf, value); }
void msgbuf_write_8bytes(msgbuf *buf, udint8 value) { write_fixed(buf, value); }

void msgbuf_write_lob_len(msgbuf *buf, udint8 length, udbyte wide) {
  if (wide != 0)
    msgbuf_write_8bytes(buf, length);
  else
    msgbuf_write_4bytes(buf, static_cast<udint4>(length));
}

void msgbuf_set_stmt(msgbuf *buf, void *stmt) { buf->stmt = stmt; }

void msgbuf_set_ncmd(msgbuf *buf, udint2 command) {
  kx_le_put_u16(msgbuf_head(buf) + MSG_HEAD_OFF_CMD, command);
}

void msgbuf_set_nlen(msgbuf *buf) {
  kx_le_put_u32(msgbuf_head(buf) + MSG_HEAD_OFF_LEN, buf->used - MSG_HEAD_SIZE);
}

sdint4 msgbuf_switch_comm_svr(msgbuf *buf) {
  sdint4 old = buf->server;
  buf->server = old == 0 ? 1 : 0;
  if (buf->stmt != nullptr && buf->pool != nullptr && buf->pool->stmt_id != nullptr)
    msgbuf_set_stmt_id(buf, buf->pool->stmt_id(buf->stmt, buf->server));
  return old;
}

sdint4 msgbuf_reply_take(msgbuf *buf, msgbuf_reply *out) {
  msgbuf_reply r;
  if (!own_block(buf, &r)) return EC_ZQL_OUT_OF_MEMORY;
  // The block is the holder's now: the buffer forgets it without freeing.
  hand_over(buf, r);
  buf->reply = msgbuf_reply_inline(buf);
  buf->reply_cap = MSGBUF_REPLY_INLINE_SIZE;
  buf->reply_len = 0;
  buf->reply_lent = 0;
  *out = r;
  return 0;
}

sdint4 msgbuf_reply_detach(msgbuf *buf, msgbuf_reply *out) {
  msgbuf_reply r;
  if (!own_block(buf, &r)) return EC_ZQL_OUT_OF_MEMORY;
  hand_over(buf, r);
  if (r.data != nullptr) {
    buf->reply = r.data;
    buf->reply_lent = 1;
  }
  *out = r;
  return 0;
}

void msgbuf_reply_clear(msgbuf *buf) {
  free_reply_block(buf, true);
  buf->reply_len = 0;
}

void msgbuf_reply_free(msgbuf_reply *reply) {
  if (reply == nullptr) return;
  lent_block l;
  if (reply->data != nullptr && unlend(reply->data, &l))
    give_block(l.home, reply->data, l.cap, true);
  else if (reply->data != nullptr)
    mem_free(nullptr, reply->data);
  reply->data = nullptr;
  reply->len = 0;
}

sdint4 msgbuf_recv_reply(msgbuf *buf, comm_port *port,
                         sdint4 (*recv)(void *mem, comm_port *port, udint4 *len_io, udbyte **buf_io,
                                        udint4 cap)) {
  msgbuf_reply_clear(buf);
  spare *h = home_if_made(buf);
  spare::block b;
  if (h != nullptr && take_block(h, 0, &b)) {
    buf->home = h;
    buf->reply = buf->reply_kept = b.p;
    buf->reply_cap = b.cap;
  }
  udbyte *rb = buf->reply;
  udint4 rl = 0;
  const sdint4 rc = recv(nullptr, port, &rl, &rb, buf->reply_cap);
  if (rc != 0) {
    if (rb != nullptr && rb != buf->reply) mem_free(nullptr, rb);
    buf->reply_len = 0;
    msgbuf_reply_clear(buf);
    return rc;
  }
  buf->reply = rb;
  buf->reply_len = rl;
  // The kept block's bytes past the reply are none of it.
  if (rb == buf->reply_kept) ASAN_POISON_MEMORY_REGION(rb + rl, buf->reply_cap - rl);
  return 0;
}

sdint4 msgbuf_status(const msgbuf *buf) { return buf->failed ? EC_ZQL_OUT_OF_MEMORY : 0; }

sdint4 msgbuf_get_send_block(msgbuf *buf, sdint4 need_spare, udbyte **block_out, udint4 *len_out,
                             sdint4 *joined_out) {
  *block_out = nullptr;
  *len_out = 0;
  *joined_out = 0;
  if (buf->failed) return EC_ZQL_OUT_OF_MEMORY;
  msgbuf_chunk *first = &buf->first_chunk;
  // A side block goes behind the chunks, in the joined block.
  const udint4 side = buf->side_data != nullptr ? buf->side_len : 0;
  bool single = first->used == buf->used && side == 0;
  if (single && (!need_spare || first->size - first->used >= MSGBUF_TAIL_SPARE)) {
    if (spare *h = home_if_made(buf)) note_message(h, buf->used);
    *block_out = first->data;
    *len_out = buf->used;
    return 0;
  }
  const size_t need = (size_t)buf->used + side + MSGBUF_TAIL_SPARE;
  udbyte *out = nullptr;
  // A connection's buffer joins into a block it keeps for the next large
  // message; only the bytes copied below (and the framing's tail) are sent.
  spare *h = need <= 0xFFFFFFFFu ? home_of(buf) : nullptr;
  if (h != nullptr) {
    note_message(h, static_cast<udint4>(need));
    spare::block b{nullptr, 0};
    if (!take_block(h, static_cast<udint4>(need), &b)) {
      b.p = static_cast<udbyte *>(mem_malloc_ex(nullptr, need, KX_FLINE));
      b.cap = static_cast<udint4>(need);
      if (b.p != nullptr) count_out(h);
    }
    out = b.p;
    buf->home = h;
    buf->send_kept = b.p;
    buf->send_kept_cap = b.cap;
  } else {
    out = static_cast<udbyte *>(di_malloc(buf->mem, need, KX_FLINE));
  }
  if (out == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  udint4 off = 0;
  for (msgbuf_chunk *c = first; c != nullptr && off < buf->used; c = c->next) {
    memcpy(out + off, c->data, c->used);
    off += c->used;
  }
  if (side) {
    memcpy(out + off, buf->side_data, side);
    off += side;
  }
  *block_out = out;
  *len_out = off;
  *joined_out = 1;
  return 0;
}

void msgbuf_send_block_free(msgbuf *buf, udbyte *block) {
  if (block != nullptr && block == buf->send_kept) {
    give_block(buf->home, block, buf->send_kept_cap, true);
    buf->send_kept = nullptr;
    return;
  }
  di_free(buf->mem, block);
}

void zql_deinit_msgbuf(msgbuf *buf) { msgbuf_free_tail(buf); }

void zql_free_msgbuf_all(msgbuf *buf) {
  msgbuf_free_tail(buf);
  di_free(buf->mem, buf);
}

void msgbuf_pool_init(msgbuf_pool *pool, os_mutex2 *mutex, di_mem_mgr *mem, msgbuf *embedded,
                      msgbuf_stmt_id_fn stmt_id) {
  pool->mutex = mutex;
  pool->free_list = msgbuf_list{0, nullptr, nullptr};
  pool->used_list = msgbuf_list{0, nullptr, nullptr};
  pool->mem = mem;
  pool->stmt_id = stmt_id;
  pool->spare = nullptr;
  if (embedded != nullptr) {
    embedded->pool = pool;
    embedded->mem = mem;
    list_append(&pool->free_list, embedded);
  }
}

msgbuf *msgbuf_pool_alloc(msgbuf_pool *pool) {
  os_mutex2_enter(pool->mutex);
  msgbuf *b = pool->free_list.first;
  if (b != nullptr) {
    list_unlink(&pool->free_list, b);
  } else {
    b = static_cast<msgbuf *>(di_malloc(pool->mem, sizeof(msgbuf), KX_FLINE));
    if (b == nullptr) {
      os_mutex2_exit(pool->mutex);
      return nullptr;
    }
    msgbuf_init(b, MSGBUF_KIND_POOLED);
    b->mem = pool->mem;
    b->pool = pool;
  }
  list_append(&pool->used_list, b);
  os_mutex2_exit(pool->mutex);
  return b;
}

void msgbuf_pool_release(msgbuf_pool *pool, msgbuf *buf) {
  msgbuf_reset(buf);
  os_mutex2_enter(pool->mutex);
  list_unlink(&pool->used_list, buf);
  list_append(&pool->free_list, buf);
  os_mutex2_exit(pool->mutex);
}

void msgbuf_pool_teardown(msgbuf_pool *pool) {
  os_mutex2_enter(pool->mutex);
  while (msgbuf *b = pool->free_list.first) {
    list_unlink(&pool->free_list, b);
    if (b->kind == MSGBUF_KIND_POOLED)
      zql_free_msgbuf_all(b);
    else
      zql_deinit_msgbuf(b);
  }
  spare *h = pool->spare;
  __atomic_store_n(&pool->spare, nullptr, __ATOMIC_RELEASE);
  os_mutex2_exit(pool->mutex);
  if (h == nullptr) return;
  bool last;
  {
    std::lock_guard<std::mutex> g(h->mu);
    while (h->n > 0) drop_kept(h, 0);
    h->closed = true;
    last = --h->refs == 0;
  }
  if (last) destroy(h);
}

void msgbuf_pool_trim(msgbuf_pool *pool) {
  spare *h = __atomic_load_n(&pool->spare, __ATOMIC_ACQUIRE);
  if (h == nullptr) return;
  std::lock_guard<std::mutex> g(h->mu);
  while (h->n > 0) drop_kept(h, 0);
  h->win_max[0] = h->win_max[1] = 0;
  h->win_seen = 0;
  h->big_replies = false;
}

size_t msgbuf_pool_spare_bytes(msgbuf_pool *pool) {
  spare *h = __atomic_load_n(&pool->spare, __ATOMIC_ACQUIRE);
  if (h == nullptr) return 0;
  std::lock_guard<std::mutex> g(h->mu);
  size_t n = 0;
  for (udint4 i = 0; i < h->n; i++) n += h->kept[i].cap;
  return n;
}

}  // extern "C"
