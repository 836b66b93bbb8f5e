// Message buffers for tests of the request builders: a buffer that frees
// itself and the bytes a built message would put on the wire.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/fail_after.h"
#include "zql/src/net/msgbuf.h"

namespace testsupport {

struct MsgBuf {
  std::unique_ptr<msgbuf> b{new msgbuf};
  MsgBuf() { msgbuf_init(b.get(), MSGBUF_KIND_EMBEDDED); }
  ~MsgBuf() { zql_deinit_msgbuf(b.get()); }
  msgbuf *get() { return b.get(); }
  msgbuf *operator->() { return b.get(); }
};

// The bytes that would go on the wire (the exchange stamps bytes 0-3 later).
inline std::vector<udbyte> message(msgbuf *b) {
  udbyte *blk = nullptr;
  udint4 len = 0;
  sdint4 joined = 0;
  EXPECT_EQ(msgbuf_get_send_block(b, 0, &blk, &len, &joined), 0);
  std::vector<udbyte> out(blk, blk + len);
  if (joined) msgbuf_send_block_free(b, blk);
  return out;
}

}  // namespace testsupport
