/*
 * Exercises the outgoing message buffer and its pool. A message is a 64-byte header plus body,
 * held in a first chunk of 32768 bytes and linked extra chunks of 65536. The tests append through
 * the writers or through reserve and commit, then fetch the message as one block and compare bytes
 * and counters. FailAfter makes allocations fail, to show that an error sticks until the next
 * reset. The pool tests move buffers between the free and the used list under a mutex and check
 * order and leaks.
 */
#include "zql/src/net/msgbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "knl/di_mem.h"
#include "os/os_mem.h"
#include "tests/support/msgbuf_fixture.h"

namespace {

using testsupport::FailAfter;
using Buf = testsupport::MsgBuf;

// A lone buffer, as a connection embeds it.

std::vector<udbyte> joined(msgbuf *b) {
  udbyte *blk;
  udint4 len;
  sdint4 j;
  EXPECT_EQ(msgbuf_get_send_block(b, 1, &blk, &len, &j), 0);
  std::vector<udbyte> out(blk, blk + len);
  // A nonzero j means the block was allocated for this call and must be handed back; otherwise blk
  // points into the first chunk and must not be freed.
  if (j) msgbuf_send_block_free(b, blk);
  return out;
}

// The pattern 1, 8, 15, ... repeats only after 256 bytes, so a shift of 1 to 255 bytes shows up in
// a comparison.
std::vector<udbyte> body_bytes(udint4 n) {
  std::vector<udbyte> v(n);
  for (udint4 i = 0; i < n; i++) v[i] = static_cast<udbyte>(i * 7 + 1);
  return v;
}

// Callback for msgbuf_pool_init that yields the statement's id on a given server. The index is not
// checked, so stmt must point to an id for each server, here 0 and 1.
udint4 stmt_ids(void *stmt, sdint4 server) {
  auto *ids = static_cast<udint4 *>(stmt);
  return ids[server];
}

TEST(MsgbufTest, ResetLeavesAnEmptyZeroHeader) {
  Buf b;
  msgbuf_set_ncmd(b.get(), 25);
  // 40000 bytes exceed the 32704 that the first chunk has left after the header, so the reset
  // below has an extra chunk to deal with.
  std::vector<udbyte> body = body_bytes(40000);
  msgbuf_write(b.get(), body.data(), static_cast<udint4>(body.size()));
  msgbuf_set_nlen(b.get());
  b->server = 1;
  b->login_gen = 9;
  msgbuf_reset(b.get());
  EXPECT_EQ(b->used, 64u);
  EXPECT_EQ(b->cur_chunk, &b->first_chunk);
  // -1 means that no server has been chosen yet.
  EXPECT_EQ(b->server, -1);
  EXPECT_EQ(b->login_gen, 0u);
  std::vector<udbyte> zero(64, 0);
  EXPECT_EQ(0, memcmp(msgbuf_head(b.get()), zero.data(), 64));
  // Reset keeps the extra chunk for the next message, so capacity does not shrink.
  EXPECT_EQ(b->capacity, MSGBUF_FIRST_CHUNK_SIZE + MSGBUF_EXTRA_CHUNK_SIZE);
  msgbuf_set_nlen(b.get());
  EXPECT_EQ(joined(b.get()), zero);  // no body: length 0
}

// Every field of the header and the writers' byte order, written by hand.
TEST(MsgbufTest, GoldenRequestBytes) {
  Buf b;
  msgbuf_pool pool;
  os_mutex2 mu;
  os_mutex2_create(&mu);
  msgbuf_pool_init(&pool, &mu, nullptr, b.get(), stmt_ids);
  udint4 ids[2] = {0x01020304u, 0xA0B0C0D0u};
  msgbuf_reset(b.get());
  msgbuf_set_stmt(b.get(), ids);
  msgbuf_set_ncmd(b.get(), 0x00C8);
  msgbuf_head(b.get())[20] = 0x5A;  // a command field
  msgbuf_head(b.get())[63] = 0xA5;
  msgbuf_write_1byte(b.get(), 0x7F);
  msgbuf_write_2bytes(b.get(), 0x0102);
  msgbuf_write_4bytes(b.get(), 0xAABBCCDDu);
  msgbuf_write_8bytes(b.get(), 0x0807060504030201ull);
  // The last argument selects the width: 0 writes only the low 4 bytes, 77 66 55 44, while 2
  // writes all 8.
  msgbuf_write_lob_len(b.get(), 0x11223344556677ull, 0);
  msgbuf_write_lob_len(b.get(), 0x11223344556677ull, 2);
  const char txt[] = "ab";
  msgbuf_write(b.get(), txt, 2);
  // The length goes into the header only now, so this must follow the last write: 1 + 2 + 4 + 8 +
  // 4 + 8 + 2 = 29.
  msgbuf_set_nlen(b.get());
  // Returns the server used before the call and moves to the other one, rewriting the statement id
  // in the header. The three calls return -1, 0 and 1 as the server goes to 0, 1 and back to 0.
  EXPECT_EQ(msgbuf_switch_comm_svr(b.get()), -1);
  EXPECT_EQ(b->server, 0);

  std::vector<udbyte> want = {0x04, 0x03, 0x02, 0x01,  // statement id on the primary
                              0xC8, 0x00,              // command 200
                              0x1D, 0x00, 0x00, 0x00,  // body length 29
                              0x00, 0x00, 0x00, 0x00,  // return code
                              0x00, 0x00, 0x00, 0x00,  // reserved
                              0x00, 0x00,              // compressed flag, check byte
                              0x5A};
  // The list above fills bytes 0 to 20; zeros up to byte 62 put 0xA5 on byte 63, the last of the
  // header.
  want.resize(63, 0x00);
  want.push_back(0xA5);
  std::vector<udbyte> body = {0x7F, 0x02, 0x01, 0xDD, 0xCC, 0xBB, 0xAA, 0x01, 0x02, 0x03,
                              0x04, 0x05, 0x06, 0x07, 0x08, 0x77, 0x66, 0x55, 0x44, 0x77,
                              0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 'a',  'b'};
  want.insert(want.end(), body.begin(), body.end());
  EXPECT_EQ(joined(b.get()), want);

  EXPECT_EQ(msgbuf_switch_comm_svr(b.get()), 0);
  EXPECT_EQ(b->server, 1);
  const udbyte standby[4] = {0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(0, memcmp(msgbuf_head(b.get()), standby, 4));
  EXPECT_EQ(msgbuf_switch_comm_svr(b.get()), 1);
  EXPECT_EQ(0, memcmp(msgbuf_head(b.get()), "\x04\x03\x02\x01", 4));
  msgbuf_set_stmt(b.get(), nullptr);  // without a statement the id stays
  msgbuf_switch_comm_svr(b.get());
  EXPECT_EQ(0, memcmp(msgbuf_head(b.get()), "\x04\x03\x02\x01", 4));
  // The pool was given the mutex's address, so it is torn down before the mutex is freed.
  msgbuf_pool_teardown(&pool);
  os_mutex2_free(&mu);
}

TEST(MsgbufTest, ExactFillSwitchesChunkOnceAndReusesIt) {
  Buf b;
  // 32704 is 32768 less the 64 header bytes, so this body fills the first chunk to its last byte.
  std::vector<udbyte> body = body_bytes(32704);
  msgbuf_write(b.get(), body.data(), 32704);
  EXPECT_EQ(b->first_chunk.used, MSGBUF_FIRST_CHUNK_SIZE);
  ASSERT_NE(b->cur_chunk, &b->first_chunk);  // switched although nothing is left
  EXPECT_EQ(b->capacity, 98304u);
  msgbuf_chunk *second = b->cur_chunk;
  msgbuf_write_1byte(b.get(), 0xEE);
  // Extra chunks carry no header, so their used count starts at 0.
  EXPECT_EQ(second->used, 1u);
  EXPECT_EQ(second->data[0], 0xEE);

  // The same request again: no allocation at all.
  msgbuf_reset(b.get());
  // While this object lives an allocation would fail, so a clean status below proves that the kept
  // chunk was reused.
  FailAfter none(0);
  msgbuf_write(b.get(), body.data(), 32704);
  msgbuf_write_1byte(b.get(), 0xEE);
  EXPECT_EQ(msgbuf_status(b.get()), 0);
  EXPECT_EQ(b->cur_chunk, second);
  EXPECT_EQ(b->capacity, 98304u);
  EXPECT_EQ(b->used, 64u + 32704u + 1u);
}

// A fixed-size value never straddles chunks; the skipped tail bytes are not
// message bytes.
TEST(MsgbufTest, FixedValuesMoveToTheNextChunkWhole) {
  struct Case {
    udint4 room;  // bytes left in the first chunk
    int size;     // 1, 2, 4 or 8
    bool moves;
  };
  // A value moves only when the room is smaller than its size; an exact fit, such as 4 bytes in 4,
  // stays.
  const Case cases[] = {{1, 1, false}, {1, 2, true},  {2, 2, false}, {2, 4, true},
                        {3, 4, true},  {4, 4, false}, {7, 8, true},  {8, 8, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "room " << c.room << " size " << c.size);
    Buf b;
    std::vector<udbyte> body = body_bytes(32704 - c.room);
    msgbuf_write(b.get(), body.data(), static_cast<udint4>(body.size()));
    udint4 before = b->used;
    switch (c.size) {
      case 1:
        msgbuf_write_1byte(b.get(), 0x11);
        break;
      case 2:
        msgbuf_write_2bytes(b.get(), 0x2211);
        break;
      case 4:
        msgbuf_write_4bytes(b.get(), 0x44332211u);
        break;
      default:
        msgbuf_write_8bytes(b.get(), 0x8877665544332211ull);
        break;
    }
    EXPECT_EQ(b->used, before + static_cast<udint4>(c.size));
    if (c.moves) {
      // The skipped tail is not counted in the chunk's used, which is how joining the chunks
      // leaves it out.
      EXPECT_EQ(b->first_chunk.used, MSGBUF_FIRST_CHUNK_SIZE - c.room);
      ASSERT_NE(b->first_chunk.next, nullptr);
      EXPECT_EQ(b->first_chunk.next->used, static_cast<udint4>(c.size));
      EXPECT_EQ(b->first_chunk.next->data[0], 0x11);
    }
    std::vector<udbyte> all = joined(b.get());
    ASSERT_EQ(all.size(), b->used);
    EXPECT_EQ(all[before], 0x11);
    // The values are built so that byte k, counted from 1, is k * 0x11 in little-endian order: the
    // last of 4 bytes is 0x44, of 8 bytes 0x88.
    EXPECT_EQ(all[before + c.size - 1], static_cast<udbyte>(c.size * 0x11));
  }
}

TEST(MsgbufTest, LongWriteSpansChunksInOrder) {
  Buf b;
  std::vector<udbyte> body = body_bytes(200000);
  msgbuf_write(b.get(), body.data(), 100);
  msgbuf_write(b.get(), body.data() + 100, 199900);
  EXPECT_EQ(b->used, 64u + 200000u);
  // The first chunk takes 32704 bytes and leaves 167296, which fill two extra chunks and 36224
  // bytes of a third.
  EXPECT_EQ(b->capacity, 32768u + 3 * 65536u);
  std::vector<udbyte> all = joined(b.get());
  ASSERT_EQ(all.size(), 200064u);
  EXPECT_EQ(0, memcmp(all.data() + 64, body.data(), body.size()));
}

TEST(MsgbufTest, SendBlockInPlaceOnlyWithTailSpare) {
  struct Case {
    udint4 body;
    sdint4 need_spare;
    bool in_place;
  };
  // With a spare tail requested, 4 free bytes suffice (32700) and 3 do not (32701). Without that
  // request even a completely full first chunk is sent in place.
  const Case cases[] = {
      {0, 1, true}, {32700, 1, true}, {32701, 1, false}, {32704, 0, true}, {32704, 1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    Buf b;
    std::vector<udbyte> body = body_bytes(c.body);
    msgbuf_write(b.get(), body.data(), c.body);
    udbyte *blk;
    udint4 len;
    sdint4 j;
    ASSERT_EQ(msgbuf_get_send_block(b.get(), c.need_spare, &blk, &len, &j), 0);
    EXPECT_EQ(len, 64 + c.body);
    EXPECT_EQ(blk == b->first_chunk.data, c.in_place);
    EXPECT_EQ(j != 0, !c.in_place);
    if (c.body > 0) {
      EXPECT_EQ(0, memcmp(blk + 64, body.data(), c.body));
    }
    if (j) msgbuf_send_block_free(b.get(), blk);
  }
}

TEST(MsgbufTest, FailedChunkIsStickyAndTheMessageIsNeverHandedOut) {
  Buf b;
  std::vector<udbyte> body = body_bytes(32000);
  msgbuf_write(b.get(), body.data(), 32000);
  {
    // The first chunk has 704 bytes left, so the 2000 need an allocation, which fails here.
    FailAfter none(0);
    msgbuf_write(b.get(), body.data(), 2000);  // needs a second chunk
    EXPECT_EQ(msgbuf_status(b.get()), EC_ZQL_OUT_OF_MEMORY);
  }
  // Memory is back, but the message stays refused until the next reset.
  msgbuf_write_4bytes(b.get(), 1);
  msgbuf_write(b.get(), body.data(), 10);
  // Starts from nonsense values so that the null and the 0 below must come from the failing call.
  udbyte *blk = reinterpret_cast<udbyte *>(1);
  udint4 len = 7;
  sdint4 j = 7;
  EXPECT_EQ(msgbuf_get_send_block(b.get(), 1, &blk, &len, &j), EC_ZQL_OUT_OF_MEMORY);
  EXPECT_EQ(blk, nullptr);
  EXPECT_EQ(len, 0u);
  msgbuf_reset(b.get());
  EXPECT_EQ(msgbuf_status(b.get()), 0);
  msgbuf_write(b.get(), body.data(), 2000);
  // 64 + 2000: nothing of the failed message remains after the reset.
  EXPECT_EQ(joined(b.get()).size(), 2064u);
}

TEST(MsgbufTest, FixedWriterFailureIsSticky) {
  Buf b;
  std::vector<udbyte> body = body_bytes(32702);
  // Leaves 2 bytes, so the 8-byte value needs a new chunk. When that fails, used must not have
  // moved.
  msgbuf_write(b.get(), body.data(), 32702);
  FailAfter none(0);
  msgbuf_write_8bytes(b.get(), 5);
  EXPECT_EQ(msgbuf_status(b.get()), EC_ZQL_OUT_OF_MEMORY);
  EXPECT_EQ(b->used, 64u + 32702u);
}

// Room for in-place writes: the current chunk while it has the bytes asked
// for, else the next chunk whole (the tail before it is not message bytes);
// only committed bytes count; a failed chunk is sticky as for the writers.
TEST(MsgbufTest, ReservedRoomAndItsCommit) {
  Buf b;
  std::vector<udbyte> body = body_bytes(40000);
  udint4 room = 0;
  udbyte *p = msgbuf_reserve(b.get(), 100, &room);
  ASSERT_EQ(p, b->first_chunk.data + 64);
  EXPECT_EQ(room, MSGBUF_FIRST_CHUNK_SIZE - 64);
  memcpy(p, body.data(), 32000);
  // The message must not contain this byte: the next committed data has to follow directly on byte
  // 32000 of the body.
  p[32000] = 0xAB;  // written, never committed
  msgbuf_commit(b.get(), 32000);
  EXPECT_EQ(b->used, 64u + 32000u);
  // 704 bytes left: 704 fit in place, 705 take the next chunk.
  p = msgbuf_reserve(b.get(), 704, &room);
  EXPECT_EQ(p, b->first_chunk.data + 32064);
  EXPECT_EQ(room, 704u);
  p = msgbuf_reserve(b.get(), 705, &room);
  ASSERT_NE(b->first_chunk.next, nullptr);
  EXPECT_EQ(p, b->first_chunk.next->data);
  EXPECT_EQ(room, MSGBUF_EXTRA_CHUNK_SIZE);
  memcpy(p, body.data() + 32000, 8000);
  msgbuf_commit(b.get(), 8000);
  msgbuf_write_4bytes(b.get(), 0x04030201u);
  std::vector<udbyte> all = joined(b.get());
  ASSERT_EQ(all.size(), 64u + 40000u + 4u);
  EXPECT_EQ(0, memcmp(all.data() + 64, body.data(), body.size()));
  EXPECT_EQ(all[64 + 40000], 1);
  // More than a chunk holds is never handed out, and fails nothing.
  EXPECT_EQ(msgbuf_reserve(b.get(), MSGBUF_EXTRA_CHUNK_SIZE + 1, &room), nullptr);
  EXPECT_EQ(room, 0u);
  EXPECT_EQ(msgbuf_status(b.get()), 0);
  {
    FailAfter none(0);
    // The current chunk already holds 8004 bytes, so a whole chunk's room needs a new one, and
    // that allocation fails.
    EXPECT_EQ(msgbuf_reserve(b.get(), MSGBUF_EXTRA_CHUNK_SIZE, &room), nullptr);
  }
  EXPECT_EQ(msgbuf_status(b.get()), EC_ZQL_OUT_OF_MEMORY);
  // One byte would fit in the current chunk, but the earlier failure refuses it.
  EXPECT_EQ(msgbuf_reserve(b.get(), 1, &room), nullptr);
  EXPECT_EQ(b->used, 64u + 40004u);
}

// The embedded buffer belongs to the fixture and the pool only lends it out. It has to be
// initialised before the pool is, and it is destroyed after TearDown.
struct PoolFixture : testing::Test {
  os_mutex2 mu;
  msgbuf_pool pool;
  std::unique_ptr<msgbuf> embedded{new msgbuf};
  di_mem_mgr mgr;
  void SetUp() override {
    di_mem_mgr_init(&mgr, 1);
    os_mutex2_create(&mu);
    msgbuf_init(embedded.get(), MSGBUF_KIND_EMBEDDED);
    // No id callback is needed, as these tests set no statement.
    msgbuf_pool_init(&pool, &mu, &mgr, embedded.get(), nullptr);
  }
  void TearDown() override {
    // Order matters: teardown needs the mutex and the memory manager, and the leak count is
    // meaningful only once the pool has given its memory back.
    msgbuf_pool_teardown(&pool);
    EXPECT_EQ(di_mem_leak_count(&mgr), 0);
    di_mem_set_track(&mgr, 0);  // no report into the working directory
    di_mem_mgr_deinit(&mgr);
    os_mutex2_free(&mu);
  }
};

TEST_F(PoolFixture, FirstInFirstOut) {
  // The embedded buffer starts out on the free list, so the first allocation returns it and the
  // second has to create a pooled one.
  EXPECT_EQ(pool.free_list.count, 1u);
  msgbuf *a = msgbuf_pool_alloc(&pool);
  msgbuf *b = msgbuf_pool_alloc(&pool);
  EXPECT_EQ(a, embedded.get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, MSGBUF_KIND_POOLED);
  EXPECT_EQ(pool.used_list.count, 2u);
  EXPECT_EQ(pool.free_list.count, 0u);
  std::vector<udbyte> body = body_bytes(70000);
  msgbuf_write(b, body.data(), 70000);  // extra chunks live until teardown
  msgbuf_pool_release(&pool, a);
  msgbuf_pool_release(&pool, b);
  EXPECT_EQ(b->used, 64u);  // released buffers are reset
  // Released buffers join the back and are taken from the front: a, released first, comes out
  // first. The reversed release below then brings out b.
  EXPECT_EQ(msgbuf_pool_alloc(&pool), a);
  EXPECT_EQ(msgbuf_pool_alloc(&pool), b);
  msgbuf_pool_release(&pool, b);
  msgbuf_pool_release(&pool, a);
  EXPECT_EQ(msgbuf_pool_alloc(&pool), b);
  msgbuf_pool_release(&pool, b);
  EXPECT_EQ(pool.free_list.count, 2u);
  EXPECT_EQ(pool.used_list.count, 0u);
}

TEST_F(PoolFixture, TwoThreadsGetTheEmbeddedAndOnePooledBuffer) {
  msgbuf *got[2] = {};
  std::thread t1([&] { got[0] = msgbuf_pool_alloc(&pool); });
  std::thread t2([&] { got[1] = msgbuf_pool_alloc(&pool); });
  t1.join();
  t2.join();
  // Either thread may get the embedded buffer, so the test compares the two results as a set.
  std::set<msgbuf *> s(got, got + 2);
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(s.count(embedded.get()));
  msgbuf_pool_release(&pool, got[0]);
  msgbuf_pool_release(&pool, got[1]);
  // The order follows the releases just made, not which thread asked first.
  EXPECT_EQ(msgbuf_pool_alloc(&pool), got[0]);
  EXPECT_EQ(msgbuf_pool_alloc(&pool), got[1]);
  msgbuf_pool_release(&pool, got[0]);
  msgbuf_pool_release(&pool, got[1]);
}

TEST_F(PoolFixture, FailedAllocationLeavesTheListsAlone) {
  // Empties the free list, so the next request must allocate.
  msgbuf *a = msgbuf_pool_alloc(&pool);
  {
    FailAfter none(0);
    EXPECT_EQ(msgbuf_pool_alloc(&pool), nullptr);
  }
  EXPECT_EQ(pool.used_list.count, 1u);
  EXPECT_EQ(pool.free_list.count, 0u);
  EXPECT_EQ(pool.used_list.first, a);
  EXPECT_EQ(pool.used_list.last, a);
  msgbuf_pool_release(&pool, a);
}

}  // namespace
