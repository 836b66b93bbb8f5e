// The blocks a connection keeps between large messages: the joined block of
// a request and the block a long reply arrives in are used again, never
// hold more than the recent messages need, and never show an earlier
// message's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "knl/mem2_pool.h"
#include "os/os_sync.h"
#include "zql/src/net/msgbuf.h"

namespace {

using bytes = std::vector<udbyte>;

// The reply the next receive delivers, as the framing does: into the
// caller's block when it fits its capacity, else into a block of its own.
bytes g_reply;
udbyte *g_given = nullptr;  // the block the last receive was handed
udint4 g_given_cap = 0;

sdint4 fake_recv(void *, comm_port *, udint4 *len_io, udbyte **buf_io, udint4 cap) {
  g_given = *buf_io;
  g_given_cap = cap;
  if (g_reply.empty()) return -6007;
  udbyte *dst = *buf_io;
  if (g_reply.size() > cap) {
    dst = static_cast<udbyte *>(mem_malloc_ex(nullptr, g_reply.size(), KX_FLINE));
    if (dst == nullptr) return -6007;
  }
  memcpy(dst, g_reply.data(), g_reply.size());
  *buf_io = dst;
  *len_io = static_cast<udint4>(g_reply.size());
  return 0;
}

bytes pattern(size_t n, udbyte seed) {
  bytes v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<udbyte>(i * 31 + seed);
  return v;
}

// A reply of n bytes with a right head length.
bytes reply_of(size_t n, udbyte seed) {
  bytes r = pattern(n, seed);
  memset(r.data(), 0, MSG_HEAD_SIZE);
  kx_le_put_u32(r.data() + MSG_HEAD_OFF_LEN, static_cast<udint4>(n - MSG_HEAD_SIZE));
  return r;
}

struct Pool : testing::Test {
  os_mutex2 mu;
  msgbuf_pool pool;
  std::unique_ptr<msgbuf> embedded{new msgbuf};
  void SetUp() override {
    os_mutex2_create(&mu);
    msgbuf_init(embedded.get(), MSGBUF_KIND_EMBEDDED);
    msgbuf_pool_init(&pool, &mu, nullptr, embedded.get(), nullptr);
  }
  void TearDown() override {
    msgbuf_pool_teardown(&pool);
    zql_deinit_msgbuf(embedded.get());
    os_mutex2_free(&mu);
  }
  // One request of body bytes sent (joined as the exchange joins it); the
  // block it went from and the bytes sent.
  udbyte *send(msgbuf *b, const bytes &body, bytes *sent = nullptr) {
    msgbuf_reset(b);
    msgbuf_set_ncmd(b, 9);
    msgbuf_write(b, body.data(), static_cast<udint4>(body.size()));
    msgbuf_set_nlen(b);
    udbyte *blk = nullptr;
    udint4 len = 0;
    sdint4 joined = 0;
    EXPECT_EQ(msgbuf_get_send_block(b, 1, &blk, &len, &joined), 0);
    if (sent) sent->assign(blk, blk + len);
    if (joined) msgbuf_send_block_free(b, blk);
    return joined ? blk : nullptr;
  }
  // One exchange: a request of send_n body bytes and a reply of reply_n.
  void exchange(size_t send_n, size_t reply_n, udbyte seed) {
    msgbuf *b = msgbuf_pool_alloc(&pool);
    ASSERT_NE(b, nullptr);
    send(b, pattern(send_n, seed));
    g_reply = reply_of(reply_n, seed);
    ASSERT_EQ(msgbuf_recv_reply(b, nullptr, fake_recv), 0);
    ASSERT_EQ(b->reply_len, reply_n);
    ASSERT_EQ(0, memcmp(b->reply, g_reply.data(), reply_n));
    msgbuf_pool_release(&pool, b);
  }
};

// The second large request goes from the block of the first; the second
// long reply arrives in place in the largest block kept.
TEST_F(Pool, LargeMessagesReuseTheBlocksOfTheLastOnes) {
  msgbuf *b = msgbuf_pool_alloc(&pool);
  const udbyte *first = send(b, pattern(5 << 20, 1));
  ASSERT_NE(first, nullptr);
  EXPECT_GE(msgbuf_pool_spare_bytes(&pool), size_t(5 << 20));
  bytes sent;
  EXPECT_EQ(send(b, pattern((5 << 20) - 4000, 2), &sent), first);  // smaller: the same block
  EXPECT_EQ(sent.size(), MSG_HEAD_SIZE + (5u << 20) - 4000);

  g_reply = reply_of(3 << 20, 3);
  ASSERT_EQ(msgbuf_recv_reply(b, nullptr, fake_recv), 0);
  // The last reply was short: the inline area, as before.
  EXPECT_EQ(g_given, msgbuf_reply_inline(b));
  EXPECT_EQ(g_given_cap, MSGBUF_REPLY_INLINE_SIZE);
  msgbuf_reset(b);  // its block is kept too
  EXPECT_GE(msgbuf_pool_spare_bytes(&pool), size_t(8) << 20);
  g_reply = reply_of((3 << 20) - 100, 4);
  ASSERT_EQ(msgbuf_recv_reply(b, nullptr, fake_recv), 0);
  EXPECT_EQ(g_given, first);   // the largest kept block, the request's here
  EXPECT_EQ(b->reply, first);  // received in place
  EXPECT_EQ(g_given_cap, MSG_HEAD_SIZE + (5u << 20) + MSGBUF_TAIL_SPARE);
  EXPECT_EQ(bytes(b->reply, b->reply + b->reply_len), g_reply);
  msgbuf_pool_release(&pool, b);
}

// A cursor keeps its rows in the reply block it took; the block it gives
// back serves the next long reply, also after its buffer served others.
TEST_F(Pool, ATakenReplyBlockComesBackToTheConnection) {
  exchange(10, (2 << 20) + 1000, 1);  // the last reply was long
  msgbuf *b = msgbuf_pool_alloc(&pool);
  g_reply = reply_of((2 << 20) + 1000, 2);
  ASSERT_EQ(msgbuf_recv_reply(b, nullptr, fake_recv), 0);
  msgbuf_reply rows;
  ASSERT_EQ(msgbuf_reply_take(b, &rows), 0);
  const bytes want = g_reply;
  const udbyte *held = rows.data;
  EXPECT_EQ(held, g_given);  // the rows lie where they arrived
  msgbuf_pool_release(&pool, b);
  exchange(10, 2 << 20, 3);  // another long one meanwhile, into a block of its own
  EXPECT_EQ(bytes(rows.data, rows.data + rows.len), want);
  msgbuf_reply_free(&rows);
  EXPECT_GE(msgbuf_pool_spare_bytes(&pool), size_t(4) << 20);
  b = msgbuf_pool_alloc(&pool);
  g_reply = reply_of((2 << 20) + 500, 5);
  ASSERT_EQ(msgbuf_recv_reply(b, nullptr, fake_recv), 0);
  EXPECT_EQ(g_given, held);  // the largest kept block
  EXPECT_EQ(b->reply, held);
  msgbuf_pool_release(&pool, b);
}

// A reply that took less than half the kept block it came in is copied out
// when taken: the block stays for the long replies that follow.
TEST_F(Pool, AShortReplyTakenFromAKeptBlockLeavesTheBlock) {
  exchange(10, 2 << 20, 1);
  msgbuf *b = msgbuf_pool_alloc(&pool);
  g_reply = reply_of(100000, 2);
  ASSERT_EQ(msgbuf_recv_reply(b, nullptr, fake_recv), 0);
  ASSERT_EQ(b->reply, g_given);
  msgbuf_reply rows;
  ASSERT_EQ(msgbuf_reply_take(b, &rows), 0);
  EXPECT_NE(rows.data, g_given);
  EXPECT_EQ(bytes(rows.data, rows.data + rows.len), g_reply);
  EXPECT_EQ(msgbuf_pool_spare_bytes(&pool), size_t(2) << 20);
  msgbuf_reply_free(&rows);
  msgbuf_pool_release(&pool, b);
}

// 1,000 exchanges of every size: what the connection keeps never passes
// MSGBUF_SPARE_BLOCKS times the largest message of the last
// 2 * MSGBUF_SPARE_WINDOW, and once the large ones stop it goes down to the
// small ones' size; every reply is the one sent.
TEST_F(Pool, KeptBytesStayUnderTheRecentMessages) {
  std::mt19937 rng(52);
  std::deque<size_t> recent;  // request and reply sizes, two a message
  size_t peak = 0;
  for (int i = 0; i < 1000; i++) {
    const bool big = i < 800 && rng() % 8 == 0;
    const size_t s = big ? (1 << 20) + rng() % (3 << 20) : rng() % 40000;
    const size_t r =
        MSG_HEAD_SIZE + (big && rng() % 2 ? (1 << 20) + rng() % (2 << 20) : rng() % 60000);
    SCOPED_TRACE(i);
    exchange(s, r, static_cast<udbyte>(i));
    recent.push_back(MSG_HEAD_SIZE + s + MSGBUF_TAIL_SPARE);
    recent.push_back(r);
    while (recent.size() > 4 * MSGBUF_SPARE_WINDOW) recent.pop_front();
    const size_t top = *std::max_element(recent.begin(), recent.end());
    const size_t kept = msgbuf_pool_spare_bytes(&pool);
    ASSERT_LE(kept, MSGBUF_SPARE_BLOCKS * top);
    peak = std::max(peak, kept);
  }
  EXPECT_GT(peak, size_t(1) << 20);  // large blocks were kept meanwhile
  EXPECT_LE(msgbuf_pool_spare_bytes(&pool), size_t(MSGBUF_SPARE_BLOCKS) * 100000);
  msgbuf_pool_trim(&pool);
  EXPECT_EQ(msgbuf_pool_spare_bytes(&pool), 0u);
}

// A reused block shows no byte of the message before it: the joined
// request is exactly this message, and a reply that arrived in a block
// larger than itself ends where it ends.
TEST_F(Pool, AReusedBlockSendsOnlyThisMessagesBytes) {
  msgbuf *b = msgbuf_pool_alloc(&pool);
  send(b, bytes(3 << 20, 0xFF));
  bytes sent, fresh;
  const bytes body = pattern((2 << 20) + 777, 9);
  send(b, body, &sent);
  msgbuf lone;
  msgbuf_init(&lone, MSGBUF_KIND_POOLED);
  send(&lone, body, &fresh);
  zql_deinit_msgbuf(&lone);
  EXPECT_EQ(sent, fresh);
  msgbuf_pool_release(&pool, b);
}

// A holder may keep a taken block past the connection: it is freed when it
// comes back, and nothing else is left.
TEST_F(Pool, ABlockHeldPastTeardownIsFreedWhenItComesBack) {
  exchange(10, 1 << 20, 1);
  msgbuf *b = msgbuf_pool_alloc(&pool);
  g_reply = reply_of(1 << 20, 2);
  ASSERT_EQ(msgbuf_recv_reply(b, nullptr, fake_recv), 0);
  msgbuf_reply rows;
  ASSERT_EQ(msgbuf_reply_take(b, &rows), 0);
  msgbuf_pool_release(&pool, b);
  const bytes want = g_reply;
  msgbuf_pool_teardown(&pool);
  EXPECT_EQ(bytes(rows.data, rows.data + rows.len), want);
  msgbuf_reply_free(&rows);  // the leak check sees what is left
  msgbuf_pool_init(&pool, &mu, nullptr, nullptr, nullptr);
}

// A failed receive leaves the buffer without a reply, and the block it was
// given goes back to the connection.
TEST_F(Pool, AFailedReceiveGivesTheKeptBlockBack) {
  exchange(10, 1 << 20, 1);
  msgbuf *b = msgbuf_pool_alloc(&pool);
  g_reply.clear();
  EXPECT_EQ(msgbuf_recv_reply(b, nullptr, fake_recv), -6007);
  EXPECT_NE(g_given, msgbuf_reply_inline(b));
  EXPECT_EQ(b->reply, msgbuf_reply_inline(b));
  EXPECT_EQ(b->reply_len, 0u);
  EXPECT_GE(msgbuf_pool_spare_bytes(&pool), size_t(1) << 20);
  msgbuf_pool_release(&pool, b);
}

// Threads of one connection, each with its own buffer, share the kept
// blocks: every reply is its own, and a block is never in two hands.
TEST_F(Pool, ThreadsOfOneConnectionShareTheKeptBlocks) {
  auto work = [&](udbyte seed) {
    for (int i = 0; i < 60; i++) {
      msgbuf *b = msgbuf_pool_alloc(&pool);
      if (b == nullptr) return false;
      const bytes body = pattern((1 << 20) + 1000 * (i % 5), static_cast<udbyte>(seed + i));
      msgbuf_reset(b);
      msgbuf_write(b, body.data(), static_cast<udint4>(body.size()));
      udbyte *blk = nullptr;
      udint4 len = 0;
      sdint4 joined = 0;
      bool ok = msgbuf_get_send_block(b, 1, &blk, &len, &joined) == 0 &&
                memcmp(blk + MSG_HEAD_SIZE, body.data(), body.size()) == 0;
      if (joined) msgbuf_send_block_free(b, blk);
      // A long reply written where the buffer was given to receive it.
      const bytes want = reply_of((1 << 20) - 7 * i, static_cast<udbyte>(seed * 3 + i));
      auto arrive = [](void *, comm_port *port, udint4 *len_io, udbyte **buf_io, udint4 cap) {
        const bytes &w = *reinterpret_cast<const bytes *>(port);
        udbyte *dst = w.size() > cap
                          ? static_cast<udbyte *>(mem_malloc_ex(nullptr, w.size(), KX_FLINE))
                          : *buf_io;
        memcpy(dst, w.data(), w.size());
        *buf_io = dst;
        *len_io = static_cast<udint4>(w.size());
        return sdint4{0};
      };
      ok = ok && msgbuf_recv_reply(b, (comm_port *)&want, arrive) == 0;
      msgbuf_reply rows{nullptr, 0};
      if (ok && i % 2) ok = msgbuf_reply_take(b, &rows) == 0;
      msgbuf_pool_release(&pool, b);
      ok = ok && (i % 2 == 0 || bytes(rows.data, rows.data + rows.len) == want);
      msgbuf_reply_free(&rows);
      if (!ok) return false;
    }
    return true;
  };
  bool ok[3] = {};
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; t++)
    ts.emplace_back([&, t] { ok[t] = work(static_cast<udbyte>(t * 50)); });
  for (std::thread &t : ts) t.join();
  EXPECT_TRUE(ok[0] && ok[1] && ok[2]);
  EXPECT_LE(msgbuf_pool_spare_bytes(&pool), size_t(MSGBUF_SPARE_BLOCKS) * ((1 << 20) + 5000 + 68));
}

#if defined(__SANITIZE_ADDRESS__)
// The bytes of a kept block past its reply, and a block given back, read
// as poisoned: a parser reading past its reply, or a cursor reading rows it
// gave back, is caught as it is on a block of its own size.
TEST_F(Pool, TheSanitizerSeesPastTheReplyAndGivenBackBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  exchange(10, 1 << 20, 1);
  msgbuf *b = msgbuf_pool_alloc(&pool);
  g_reply = reply_of(200000, 2);
  ASSERT_EQ(msgbuf_recv_reply(b, nullptr, fake_recv), 0);
  ASSERT_GT(g_given_cap, 200000u);
  volatile const udbyte *r = b->reply;
  EXPECT_DEATH((void)r[200000], "use-after-poison");
  msgbuf_reply rows;
  ASSERT_EQ(msgbuf_reply_take(b, &rows), 0);
  volatile const udbyte *gone = rows.data;
  msgbuf_reply_free(&rows);
  EXPECT_DEATH((void)gone[10], "use-after-poison|heap-use-after-free");
  msgbuf_pool_release(&pool, b);
}
#endif

}  // namespace
