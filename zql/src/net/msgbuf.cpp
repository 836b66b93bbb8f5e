#include "zql/src/net/msgbuf.h"

#include <string.h>

#include "base/kx_base.h"
#include "knl/mem2_pool.h"
#include "zql/src/core/zql_codes.h"

namespace {

// Heap replies come from the framing's receive (mem_malloc_ex of the null
// context); copies made here come from the same place, so that one free fits
// every block a holder gets.
void free_reply_block(msgbuf *buf) {
  if (buf->reply != nullptr && buf->reply != msgbuf_reply_inline(buf) && !buf->reply_lent)
    mem_free(nullptr, buf->reply);
  buf->reply = msgbuf_reply_inline(buf);
  buf->reply_lent = 0;
}

// The reply as a block of its own: the heap block itself, or a copy of the
// inline one. False when the copy cannot be allocated.
bool own_block(msgbuf *buf, msgbuf_reply *out) {
  out->data = nullptr;
  out->len = 0;
  if (buf->reply == nullptr || buf->reply_len == 0) return true;
  if (buf->reply != msgbuf_reply_inline(buf) && !buf->reply_lent) {
    out->data = buf->reply;
  } else {
    out->data = static_cast<udbyte *>(mem_malloc_ex(nullptr, buf->reply_len, KX_FLINE));
    if (out->data == nullptr) return false;
    memcpy(out->data, buf->reply, buf->reply_len);
  }
  out->len = buf->reply_len;
  return true;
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
  free_reply_block(buf);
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
  free_reply_block(buf);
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
  buf->reply = msgbuf_reply_inline(buf);
  buf->reply_len = 0;
  buf->reply_lent = 0;
  *out = r;
  return 0;
}

sdint4 msgbuf_reply_detach(msgbuf *buf, msgbuf_reply *out) {
  msgbuf_reply r;
  if (!own_block(buf, &r)) return EC_ZQL_OUT_OF_MEMORY;
  if (r.data != nullptr) {
    buf->reply = r.data;
    buf->reply_lent = 1;
  }
  *out = r;
  return 0;
}

void msgbuf_reply_clear(msgbuf *buf) {
  free_reply_block(buf);
  buf->reply_len = 0;
}

void msgbuf_reply_free(msgbuf_reply *reply) {
  if (reply == nullptr) return;
  if (reply->data != nullptr) mem_free(nullptr, reply->data);
  reply->data = nullptr;
  reply->len = 0;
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
    *block_out = first->data;
    *len_out = buf->used;
    return 0;
  }
  auto *out = static_cast<udbyte *>(
      di_malloc(buf->mem, (size_t)buf->used + side + MSGBUF_TAIL_SPARE, KX_FLINE));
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

void msgbuf_send_block_free(msgbuf *buf, udbyte *block) { di_free(buf->mem, block); }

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
  os_mutex2_exit(pool->mutex);
}

}  // extern "C"
