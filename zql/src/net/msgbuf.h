// Message buffer: the 64-byte message head and a request body kept as a
// chain of chunks; the reply lands in one contiguous block.
#pragma once

#include "base/kx_base.h"
#include "base/kx_le.h"
#include "knl/di_mem.h"
#include "os/os_sync.h"
#include "zql/src/core/zql_codes.h"

ZQL_C_BEGIN

// Message head, little-endian, in both directions.
#define MSG_HEAD_SIZE 64
#define MSG_HEAD_OFF_STMT 0       // u32 statement id, all ones for none
#define MSG_HEAD_OFF_CMD 4        // u16 command / reply code
#define MSG_HEAD_OFF_LEN 6        // u32 body length
#define MSG_HEAD_OFF_RET 10       // s32 return code
#define MSG_HEAD_OFF_RESERVED 14  // 4 bytes, zero in requests
#define MSG_HEAD_OFF_CPR 18       // compressed flag
#define MSG_HEAD_OFF_CHECK 19     // check byte
#define MSG_HEAD_OFF_FIELDS 20    // 44 bytes of command fields

#define MSGBUF_FIRST_CHUNK_SIZE 32768u
#define MSGBUF_EXTRA_CHUNK_SIZE 65536u
#define MSGBUF_INLINE_SIZE 65536u
#define MSGBUF_REPLY_INLINE_SIZE 32768u
// Spare bytes the framing needs behind a message for its CRC-32 tail.
#define MSGBUF_TAIL_SPARE 4u

#define MSGBUF_KIND_EMBEDDED 1
#define MSGBUF_KIND_POOLED 2

typedef struct msgbuf_chunk {
  udbyte *data;
  udint4 size;
  udint4 used;
  struct msgbuf_chunk *next;
} msgbuf_chunk;

struct msgbuf_pool;
struct comm_port;

// Large blocks a connection keeps from one message to the next: the joined
// block a request of several chunks is sent from, and the block a long reply
// arrives in. Without them every large message maps and faults in fresh
// pages twice (the join, and the receive growing its block as the bytes
// come). At most MSGBUF_SPARE_BLOCKS blocks are kept, none larger than the
// largest message of the connection's last MSGBUF_SPARE_WINDOW to twice
// that many messages, so a connection that stops sending large messages
// gives the memory back. Shared by the pool and every holder of one of its
// blocks (a cursor keeping its rows); the last of them frees it.
typedef struct msgbuf_spare msgbuf_spare;
#define MSGBUF_SPARE_BLOCKS 2u
#define MSGBUF_SPARE_WINDOW 64u

typedef struct msgbuf {
  udint2 kind;
  sdint4 server;  // -1 not chosen, 0 primary, 1 standby
  udint8 login_gen;
  void *stmt;
  udint4 used;      // message bytes, head included
  udint4 capacity;  // data bytes of all chunks
  msgbuf_chunk *cur_chunk;
  udbyte inline_area[MSGBUF_INLINE_SIZE];
  msgbuf_chunk first_chunk;
  udbyte *reply;
  udint4 reply_len;
  void *side_data;
  udint4 side_len;
  struct msgbuf *pool_prev;
  struct msgbuf *pool_next;
  // Set when a chunk could not be allocated: every later write is dropped and
  // the message must not be sent (msgbuf_status gives -70017). Reset clears it.
  udbyte failed;
  // Memory manager of extra chunks, heap replies and the pooled buffer itself
  // (null: the process's manager).
  di_mem_mgr *mem;
  // The pool the buffer belongs to (null for a lone buffer).
  struct msgbuf_pool *pool;
  // Set when the heap reply was lent to a holder (msgbuf_reply_detach): the
  // buffer still shows it but no longer frees it.
  udbyte reply_lent;
  // Bytes the reply area holds (MSGBUF_REPLY_INLINE_SIZE, or a kept block's).
  udint4 reply_cap;
  // The connection's kept block the receive was given (null: none); it goes
  // back to the connection when the reply is done with.
  udbyte *reply_kept;
  // The kept block of the last joined send, until msgbuf_send_block_free.
  udbyte *send_kept;
  udint4 send_kept_cap;
  // Where reply_kept and send_kept go back to.
  msgbuf_spare *home;
} msgbuf;

// The statement's server id on server 0 or 1; the statement record owns it.
typedef udint4 (*msgbuf_stmt_id_fn)(void *stmt, sdint4 server);

typedef struct msgbuf_list {
  udint4 count;
  msgbuf *first;
  msgbuf *last;
} msgbuf_list;

// The buffer pool of one connection. The connection record embeds it and
// points `mutex` at the mutex it shares with its statement pool.
typedef struct msgbuf_pool {
  os_mutex2 *mutex;
  msgbuf_list free_list;
  msgbuf_list used_list;
  di_mem_mgr *mem;
  msgbuf_stmt_id_fn stmt_id;  // used by msgbuf_switch_comm_svr
  // Made at the first large message; read and set with atomic accesses.
  msgbuf_spare *spare;
} msgbuf_pool;

ZQL_EXPORT void msgbuf_init(msgbuf *buf, udint2 kind);
ZQL_EXPORT void msgbuf_reset(msgbuf *buf);
ZQL_EXPORT void msgbuf_free_tail(msgbuf *buf);
ZQL_EXPORT msgbuf_chunk *msgbuf_get_new(msgbuf *buf);
ZQL_EXPORT void msgbuf_write(msgbuf *buf, const void *bytes, udint4 length);
ZQL_EXPORT void msgbuf_write_1byte(msgbuf *buf, udbyte value);
ZQL_EXPORT void msgbuf_write_2bytes(msgbuf *buf, udint2 value);
ZQL_EXPORT void msgbuf_write_4bytes(msgbuf *buf, udint4 value);
ZQL_EXPORT void msgbuf_write_8bytes(msgbuf *buf, udint8 value);
ZQL_EXPORT void msgbuf_write_lob_len(msgbuf *buf, udint8 length, udbyte wide);
// Room for an encoder that writes in place: at least n (at most
// MSGBUF_EXTRA_CHUNK_SIZE) contiguous bytes behind the message, in the
// current chunk when it has them, else at the start of the next chunk (the
// tail of the current one is then left out of the message, as a fixed-size
// write leaves it). *room_out the bytes the span has. Null after a chunk
// failure (msgbuf_status -70017) or for n too large; nothing is added to the
// message until msgbuf_commit.
udbyte *msgbuf_reserve(msgbuf *buf, udint4 n, udint4 *room_out);
// Adds the first n bytes of the span of the last msgbuf_reserve (n at most
// its room) to the message.
static inline void msgbuf_commit(msgbuf *buf, udint4 n) {
  buf->cur_chunk->used += n;
  buf->used += n;
}
ZQL_EXPORT void msgbuf_set_stmt(msgbuf *buf, void *stmt);
ZQL_EXPORT void msgbuf_set_ncmd(msgbuf *buf, udint2 command);
ZQL_EXPORT void msgbuf_set_nlen(msgbuf *buf);
ZQL_EXPORT sdint4 msgbuf_switch_comm_svr(msgbuf *buf);

// The message head (start of the first chunk).
static inline udbyte *msgbuf_head(msgbuf *buf) { return buf->first_chunk.data; }
static inline const udbyte *msgbuf_head_c(const msgbuf *buf) { return buf->first_chunk.data; }

// ---- head fields of the request ----
static inline void msgbuf_set_stmt_id(msgbuf *buf, udint4 id) {
  kx_le_put_u32(msgbuf_head(buf) + MSG_HEAD_OFF_STMT, id);
}
static inline udint4 msgbuf_get_stmt_id(const msgbuf *buf) {
  return kx_le_get_u32(msgbuf_head_c(buf) + MSG_HEAD_OFF_STMT);
}
static inline udint2 msgbuf_get_ncmd(const msgbuf *buf) {
  return kx_le_get_u16(msgbuf_head_c(buf) + MSG_HEAD_OFF_CMD);
}
static inline udint4 msgbuf_get_nlen(const msgbuf *buf) {
  return kx_le_get_u32(msgbuf_head_c(buf) + MSG_HEAD_OFF_LEN);
}
// The command fields (head bytes 20 to 63) by their head offset (the RQL_*
// names of zql_layouts.h). A field that does not lie inside them is not
// written and reads as 0.
#define MSGBUF_FIELD_OK(off, n) ((off) >= MSG_HEAD_OFF_FIELDS && (off) + (n) <= MSG_HEAD_SIZE)
static inline void msgbuf_set_field_1byte(msgbuf *buf, udint4 off, udbyte v) {
  if (MSGBUF_FIELD_OK(off, 1)) msgbuf_head(buf)[off] = v;
}
static inline void msgbuf_set_field_2bytes(msgbuf *buf, udint4 off, udint2 v) {
  if (MSGBUF_FIELD_OK(off, 2)) kx_le_put_u16(msgbuf_head(buf) + off, v);
}
static inline void msgbuf_set_field_4bytes(msgbuf *buf, udint4 off, udint4 v) {
  if (MSGBUF_FIELD_OK(off, 4)) kx_le_put_u32(msgbuf_head(buf) + off, v);
}
static inline void msgbuf_set_field_8bytes(msgbuf *buf, udint4 off, udint8 v) {
  if (MSGBUF_FIELD_OK(off, 8)) kx_le_put_u64(msgbuf_head(buf) + off, v);
}
static inline udbyte msgbuf_get_field_1byte(const msgbuf *buf, udint4 off) {
  return MSGBUF_FIELD_OK(off, 1) ? msgbuf_head_c(buf)[off] : 0;
}
static inline udint2 msgbuf_get_field_2bytes(const msgbuf *buf, udint4 off) {
  return MSGBUF_FIELD_OK(off, 2) ? kx_le_get_u16(msgbuf_head_c(buf) + off) : 0;
}
static inline udint4 msgbuf_get_field_4bytes(const msgbuf *buf, udint4 off) {
  return MSGBUF_FIELD_OK(off, 4) ? kx_le_get_u32(msgbuf_head_c(buf) + off) : 0;
}
static inline udint8 msgbuf_get_field_8bytes(const msgbuf *buf, udint4 off) {
  return MSGBUF_FIELD_OK(off, 8) ? kx_le_get_u64(msgbuf_head_c(buf) + off) : 0;
}

// ---- the reply's ownership ----
// A reply block out of its buffer; its holder gives it back with
// msgbuf_reply_free (a long reply's block to the connection it came from).
// data is null for an empty reply.
typedef struct msgbuf_reply {
  udbyte *data;
  udint4 len;
} msgbuf_reply;

// Moves the reply out: a heap reply is handed over as it is, an inline one
// is copied (the inline area stays the buffer's), and so is one that took
// less than half of the connection's kept block it arrived in. The buffer is left without
// a reply. 0, or -70017 (nothing moved).
sdint4 msgbuf_reply_take(msgbuf *buf, msgbuf_reply *out);
// For a cursor that keeps its rows once the buffer goes back to its pool:
// the holder owns the reply block as with take, and the buffer still shows
// the same bytes (reply, reply_len) until its next reply or reset, without
// freeing them. An inline reply is copied and the buffer points at the copy.
// 0, or -70017 (the buffer is unchanged).
sdint4 msgbuf_reply_detach(msgbuf *buf, msgbuf_reply *out);
// Drops the reply (a heap block the buffer owns is freed); the reply area is
// the inline one again, empty.
void msgbuf_reply_clear(msgbuf *buf);
void msgbuf_reply_free(msgbuf_reply *reply);
// The reply area a receive writes into first (MSGBUF_REPLY_INLINE_SIZE bytes).
static inline udbyte *msgbuf_reply_inline(msgbuf *buf) {
  return buf->inline_area + MSGBUF_FIRST_CHUNK_SIZE;
}

// One reply received into the buffer through recv (the framing's receive,
// comm_msg_recv's form): into a block the connection kept when its last
// reply did not fit the inline area, else into the inline area; a longer
// reply comes in a block of the receive's own. 0 with reply and reply_len
// set, or recv's code with the buffer left without a reply.
sdint4 msgbuf_recv_reply(msgbuf *buf, struct comm_port *port,
                         sdint4 (*recv)(void *mem, struct comm_port *port, udint4 *len_io,
                                        udbyte **buf_io, udint4 cap));

// 0, or -70017 when a chunk allocation failed since the last reset.
sdint4 msgbuf_status(const msgbuf *buf);

// The bytes to send: the first chunk in place when the message lies in it
// with MSGBUF_TAIL_SPARE bytes to spare (or when spare is not asked), else a
// block joined from each chunk's own used bytes with the spare bytes behind
// it. *joined_out tells whether the block must be given back with
// msgbuf_send_block_free. 0, or -70017 (a failed chunk, or the join block
// cannot be allocated): nothing may be sent then. A side block (side_data,
// side_len) follows the chunks in a joined block.
sdint4 msgbuf_get_send_block(msgbuf *buf, sdint4 need_spare, udbyte **block_out, udint4 *len_out,
                             sdint4 *joined_out);
void msgbuf_send_block_free(msgbuf *buf, udbyte *block);

// Frees the extra chunks of the embedded buffer.
ZQL_EXPORT void zql_deinit_msgbuf(msgbuf *buf);
// Frees the extra chunks and the pooled buffer itself.
ZQL_EXPORT void zql_free_msgbuf_all(msgbuf *buf);

// Pool of a connection: `embedded` (kind 1, may be null) starts as the only
// free member.
void msgbuf_pool_init(msgbuf_pool *pool, os_mutex2 *mutex, di_mem_mgr *mem, msgbuf *embedded,
                      msgbuf_stmt_id_fn stmt_id);
// A buffer from the free list (first in, first out) or a new pooled one;
// null when it cannot be allocated (the lists are then unchanged).
msgbuf *msgbuf_pool_alloc(msgbuf_pool *pool);
void msgbuf_pool_release(msgbuf_pool *pool, msgbuf *buf);
// Connection teardown: unlinks every free buffer; pooled ones are freed, the
// embedded one loses its extra chunks; the kept blocks are freed (a block a
// holder still has is freed when it comes back).
void msgbuf_pool_teardown(msgbuf_pool *pool);
// Frees the blocks the pool keeps between messages (at logout); blocks in
// use stay theirs and are kept again when they come back.
void msgbuf_pool_trim(msgbuf_pool *pool);
// Bytes of the blocks the pool keeps now (not those in use).
size_t msgbuf_pool_spare_bytes(msgbuf_pool *pool);

ZQL_C_END
