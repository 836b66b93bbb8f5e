// The message reader, the head-field setters and the reply's ownership.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "knl/mem2_pool.h"
#include "os/os_mem.h"
#include "zql/src/net/msgbuf.h"
#include "zql/src/net/zql_msgrd.h"

namespace {

using zql::msg_reader;
using zql::msg_text;
using bytes = std::vector<udbyte>;

// Written by hand: u8 7, u16 0x0102, u32 0x03040506, u64 0x1122334455667788,
// u16-counted "ab", u32-counted "xyz", u8-counted "", then 0xFF 0xFE.
const bytes kWire = {0x07, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x88, 0x77, 0x66,
                     0x55, 0x44, 0x33, 0x22, 0x11, 0x02, 0x00, 'a',  'b',  0x03,
                     0x00, 0x00, 0x00, 'x',  'y',  'z',  0x00, 0xFF, 0xFE};

TEST(KxLe, LoadsAndStoresAreLittleEndianAtAnyAddress) {
  udbyte b[11] = {0};
  kx_le_put_u16(b + 1, 0xA1B2);
  kx_le_put_u32(b + 3, 0xC1D2E3F4u);
  EXPECT_EQ(b[1], 0xB2);
  EXPECT_EQ(b[2], 0xA1);
  EXPECT_EQ(b[3], 0xF4);
  EXPECT_EQ(b[6], 0xC1);
  EXPECT_EQ(kx_le_get_u16(b + 1), 0xA1B2);
  EXPECT_EQ(kx_le_get_i16(b + 1), static_cast<sdint2>(0xA1B2));
  EXPECT_EQ(kx_le_get_i32(b + 3), static_cast<sdint4>(0xC1D2E3F4u));
  kx_le_put_i64(b + 3, -2);
  EXPECT_EQ(b[3], 0xFE);
  EXPECT_EQ(b[10], 0xFF);
  EXPECT_EQ(kx_le_get_u64(b + 3), 0xFFFFFFFFFFFFFFFEull);
}

TEST(MsgReader, ReadsEveryWidthAndTextInOrder) {
  msg_reader r(kWire.data(), kWire.size());
  EXPECT_EQ(r.u8(), 7);
  EXPECT_EQ(r.u16(), 0x0102);
  EXPECT_EQ(r.u32(), 0x03040506u);
  EXPECT_EQ(r.u64(), 0x1122334455667788ull);
  msg_text t = r.text16();
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.p), t.len), "ab");
  t = r.text32(3);  // at its bound
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.p), t.len), "xyz");
  t = r.text8();
  EXPECT_NE(t.p, nullptr);  // empty, not failed
  EXPECT_EQ(t.len, 0u);
  EXPECT_EQ(r.remaining(), 2u);
  EXPECT_EQ(r.i8(), -1);
  EXPECT_EQ(r.pos(), kWire.size() - 1);
  EXPECT_TRUE(r.ok());
  // Peeks do not move and do not fail.
  EXPECT_EQ(r.u16_at(1), 0x0102);
  EXPECT_EQ(r.u32_at(kWire.size() - 3), 0u);
  EXPECT_TRUE(r.ok());
}

// Every read past the end yields 0 or nothing and fails the reader for good.
TEST(MsgReader, ReadsPastTheEndFailStickily) {
  struct step {
    const char *name;
    udint8 start;
    std::function<void(msg_reader &)> read;
  };
  const udint8 n = kWire.size();
  const std::vector<step> cases = {
      {"u8 at the end", n, [](msg_reader &r) { EXPECT_EQ(r.u8(), 0); }},
      {"u16 one byte short", n - 1, [](msg_reader &r) { EXPECT_EQ(r.u16(), 0); }},
      {"u32 three bytes short", n - 1, [](msg_reader &r) { EXPECT_EQ(r.i32(), 0); }},
      {"u64 seven bytes short", n - 1, [](msg_reader &r) { EXPECT_EQ(r.u64(), 0u); }},
      {"skip one past", n - 2, [](msg_reader &r) { EXPECT_FALSE(r.skip(3)); }},
      {"skip a huge count", 0, [](msg_reader &r) { EXPECT_FALSE(r.skip(~0ull)); }},
      {"bytes one past", n - 2, [](msg_reader &r) { EXPECT_EQ(r.bytes(3), nullptr); }},
      {"text longer than its bound", 19, [](msg_reader &r) { EXPECT_EQ(r.text32(2).p, nullptr); }},
      {"text running past the end", n - 3,
       [](msg_reader &r) {
         EXPECT_NE(r.text8().p, nullptr);  // the empty text
         EXPECT_EQ(r.text8().p, nullptr);  // length 0xFF, one byte left
       }},
      {"length word cut", n - 1, [](msg_reader &r) { EXPECT_EQ(r.text16().p, nullptr); }},
      {"seek past the end", 0, [](msg_reader &r) { EXPECT_FALSE(r.seek(kWire.size() + 1)); }},
      {"start past the end", n + 1, [](msg_reader &) {}},
  };
  for (const step &c : cases) {
    SCOPED_TRACE(c.name);
    msg_reader r(kWire.data(), kWire.size(), c.start);
    c.read(r);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.has(0));
    // Sticky: reads that would fit now yield nothing as well.
    EXPECT_TRUE(r.seek(0) == false && r.u8() == 0 && r.bytes(0) == nullptr);
    EXPECT_FALSE(r.ok());
  }
}

TEST(MsgReader, ZeroLengthReadsAtTheEndSucceed) {
  msg_reader r(kWire.data(), kWire.size(), kWire.size());
  EXPECT_TRUE(r.has(0));
  EXPECT_TRUE(r.skip(0));
  EXPECT_NE(r.bytes(0), nullptr);
  EXPECT_TRUE(r.ok());
  msg_reader none(nullptr, 100);  // no bytes: an empty reader
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.u8(), 0);
  EXPECT_FALSE(none.ok());
}

TEST(MsgReader, SubReaderIsBoundedToItsBlock) {
  msg_reader r(kWire.data(), kWire.size(), 1);
  msg_reader s = r.sub(6);  // the u16 and the u32
  EXPECT_EQ(r.pos(), 7u);   // the outer reader moved past the block
  EXPECT_EQ(s.size(), 6u);
  EXPECT_EQ(s.u16(), 0x0102);
  EXPECT_EQ(s.u32_at(2), 0x03040506u);
  EXPECT_EQ(s.u64(), 0u);  // would run into the outer reader's bytes
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(r.ok());  // a failed block does not fail its parent
  EXPECT_EQ(r.u64(), 0x1122334455667788ull);

  msg_reader cut = r.sub(r.remaining() + 1);
  EXPECT_FALSE(cut.ok());
  EXPECT_FALSE(r.ok());
}

TEST(MsgReader, OfReplyReadsOnlyWhatArrived) {
  auto b = std::make_unique<msgbuf>();
  msgbuf_init(b.get(), MSGBUF_KIND_EMBEDDED);
  memcpy(b->reply, kWire.data(), kWire.size());
  b->reply_len = 4;
  msg_reader r = msg_reader::of_reply(b.get(), 1);
  EXPECT_EQ(r.u16(), 0x0102);
  EXPECT_EQ(r.u16(), 0);
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(msg_reader::of_reply(nullptr).has(1));
  zql_deinit_msgbuf(b.get());
}

// ---- head fields ----

TEST(MsgbufHead, FieldSettersWriteLittleEndianInsideTheCommandFieldsOnly) {
  auto b = std::make_unique<msgbuf>();
  msgbuf_init(b.get(), MSGBUF_KIND_EMBEDDED);
  msgbuf_set_stmt_id(b.get(), 0x01020304u);
  msgbuf_set_ncmd(b.get(), 0x0506);
  msgbuf_set_field_1byte(b.get(), 20, 0x11);
  msgbuf_set_field_2bytes(b.get(), 21, 0x2233);
  msgbuf_set_field_4bytes(b.get(), 23, 0x44556677u);
  msgbuf_set_field_8bytes(b.get(), 56, 0x8899AABBCCDDEEFFull);  // the last field
  const udbyte *h = msgbuf_head(b.get());
  const bytes want = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05};
  EXPECT_EQ(bytes(h, h + 6), want);
  EXPECT_EQ(h[20], 0x11);
  EXPECT_EQ(h[21], 0x33);
  EXPECT_EQ(h[26], 0x44);
  EXPECT_EQ(h[56], 0xFF);
  EXPECT_EQ(h[63], 0x88);
  EXPECT_EQ(msgbuf_get_stmt_id(b.get()), 0x01020304u);
  EXPECT_EQ(msgbuf_get_ncmd(b.get()), 0x0506);
  EXPECT_EQ(msgbuf_get_field_2bytes(b.get(), 21), 0x2233);
  EXPECT_EQ(msgbuf_get_field_4bytes(b.get(), 23), 0x44556677u);
  EXPECT_EQ(msgbuf_get_field_8bytes(b.get(), 56), 0x8899AABBCCDDEEFFull);

  // Outside bytes 20..63: not written, reads 0.
  bytes before(h, h + 68);
  msgbuf_set_field_4bytes(b.get(), 18, 0xFFFFFFFFu);  // over the check byte
  msgbuf_set_field_2bytes(b.get(), 63, 0xFFFF);       // into the body
  msgbuf_set_field_1byte(b.get(), 64, 0xFF);
  EXPECT_EQ(bytes(h, h + 68), before);
  EXPECT_EQ(msgbuf_get_field_4bytes(b.get(), 62), 0u);
  EXPECT_EQ(msgbuf_get_field_1byte(b.get(), 19), 0u);

  msgbuf_write(b.get(), "abc", 3);
  msgbuf_set_nlen(b.get());
  EXPECT_EQ(msgbuf_get_nlen(b.get()), 3u);
  zql_deinit_msgbuf(b.get());
}

// ---- reply ownership ----

struct ReplyBuf {
  std::unique_ptr<msgbuf> b{new msgbuf};
  ReplyBuf() { msgbuf_init(b.get(), MSGBUF_KIND_EMBEDDED); }
  ~ReplyBuf() { zql_deinit_msgbuf(b.get()); }
  msgbuf *get() { return b.get(); }
  // A reply as the receive leaves it: inline, or in a heap block.
  void arrive(const bytes &r, bool heap) {
    if (heap) {
      b->reply = static_cast<udbyte *>(mem_malloc_ex(nullptr, r.size(), KX_FLINE));
      ASSERT_NE(b->reply, nullptr);
    }
    memcpy(b->reply, r.data(), r.size());
    b->reply_len = static_cast<udint4>(r.size());
  }
};

TEST(MsgbufReply, TakeMovesTheBlockOutAndLeavesTheBufferEmpty) {
  for (bool heap : {false, true}) {
    SCOPED_TRACE(heap ? "heap reply" : "inline reply");
    ReplyBuf b;
    b.arrive(kWire, heap);
    const udbyte *block = b.get()->reply;
    msgbuf_reply r;
    ASSERT_EQ(msgbuf_reply_take(b.get(), &r), 0);
    EXPECT_EQ(bytes(r.data, r.data + r.len), kWire);
    EXPECT_EQ(r.data == block, heap);  // a heap block is handed over, not copied
    EXPECT_EQ(b.get()->reply_len, 0u);
    EXPECT_EQ(b.get()->reply, msgbuf_reply_inline(b.get()));
    // The buffer's next use does not touch the taken block.
    msgbuf_reset(b.get());
    b.arrive(bytes(40, 0xAB), true);
    msgbuf_reply_clear(b.get());
    EXPECT_EQ(bytes(r.data, r.data + r.len), kWire);
    msgbuf_reply_free(&r);
    EXPECT_EQ(r.data, nullptr);
  }
}

// A cursor keeps its rows after the buffer went back to its pool and served
// the next request.
TEST(MsgbufReply, DetachedRowsOutliveTheBufferItsResetAndItsNextReply) {
  for (bool heap : {false, true}) {
    SCOPED_TRACE(heap ? "heap reply" : "inline reply");
    os_mutex2 mu;
    os_mutex2_create(&mu);
    msgbuf_pool pool;
    msgbuf_pool_init(&pool, &mu, nullptr, nullptr, nullptr);
    msgbuf *buf = msgbuf_pool_alloc(&pool);
    ASSERT_NE(buf, nullptr);
    if (heap) {
      buf->reply = static_cast<udbyte *>(mem_malloc_ex(nullptr, kWire.size(), KX_FLINE));
    }
    memcpy(buf->reply, kWire.data(), kWire.size());
    buf->reply_len = static_cast<udint4>(kWire.size());

    msgbuf_reply rows;
    ASSERT_EQ(msgbuf_reply_detach(buf, &rows), 0);
    // The parser still reads the reply through the buffer.
    EXPECT_EQ(buf->reply, rows.data);
    EXPECT_EQ(buf->reply_len, kWire.size());
    msgbuf_pool_release(&pool, buf);  // reset: must not free the cursor's block
    msgbuf *again = msgbuf_pool_alloc(&pool);
    EXPECT_EQ(again, buf);
    memset(again->reply, 0xEE, 64);  // the next reply lands inline
    again->reply_len = 64;
    EXPECT_EQ(bytes(rows.data, rows.data + rows.len), kWire);
    msgbuf_pool_release(&pool, again);
    msgbuf_pool_teardown(&pool);
    EXPECT_EQ(bytes(rows.data, rows.data + rows.len), kWire);
    msgbuf_reply_free(&rows);
    os_mutex2_free(&mu);
  }
}

TEST(MsgbufReply, EmptyReplyAndFailedCopy) {
  ReplyBuf b;
  msgbuf_reply r{reinterpret_cast<udbyte *>(1), 9};
  EXPECT_EQ(msgbuf_reply_take(b.get(), &r), 0);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.len, 0u);
  msgbuf_reply_free(&r);

  b.arrive(kWire, false);
  os_mem_fail_after(0);
  sdint4 rc = msgbuf_reply_detach(b.get(), &r);
  os_mem_fail_after(-1);
  EXPECT_EQ(rc, MSGBUF_EC_NO_MEMORY);
  EXPECT_EQ(b.get()->reply, msgbuf_reply_inline(b.get()));  // unchanged
  EXPECT_EQ(b.get()->reply_len, kWire.size());
}

}  // namespace
