// LOB heads and the replies of LOB and bfile requests, parsed into a
// locator record without a server: the head layouts by capability and
// level, the length, read, write, truncate and bfile replies, and replies
// whose lengths disagree with their bytes (refused, never read past: the
// replies are exact-size copies under AddressSanitizer).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/zql_resp/resp_fixture.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/lob/zql_lob.h"
#include "zql/src/zql_handles.h"

namespace {

using resptest::Bytes;
using resptest::Reply;

class LobResp : public resptest::Handles {
 protected:
  void SetUp() override {
    Handles::SetUp();
    loc_ = static_cast<dhloblctr *>(calloc(1, sizeof(dhloblctr)));
    loc_->con = con_;
    zql_init_diag(&loc_->diag, DSQL_HANDLE_LOB_LOCATOR, loc_);
    zql_init_lob(loc_);
    bf_ = static_cast<dhbfile *>(calloc(1, sizeof(dhbfile)));
    bf_->con = con_;
    zql_init_diag(&bf_->diag, DSQL_HANDLE_BFILE, bf_);
  }
  void TearDown() override {
    zql_deinit_diag(&loc_->diag);
    zql_deinit_diag(&bf_->diag);
    free(loc_);
    free(bf_);
    Handles::TearDown();
  }
  // An exact-size heap copy, so that a read past it is seen.
  msgbuf *exact(const Bytes &r) {
    heap_.assign(r.begin(), r.end());
    heap_.shrink_to_fit();
    buf_->reply = heap_.data();
    buf_->reply_len = static_cast<udint4>(heap_.size());
    return buf_;
  }
  void wide(bool on) { con_->route.resp_lob64[0] = on ? 1 : 0; }
  // A LOB read reply with a piece of n bytes, its length field `said`.
  static Bytes read_reply(udint4 n, udint4 said, bool wide, size_t extra = 0) {
    Reply w;
    w.u8(0).u32(said).u16(3).u32(44);
    if (wide)
      w.u64(70000);
    else
      w.u32(70000);
    for (udint4 i = 0; i < n; i++) w.u8(static_cast<udbyte>(i));
    if (extra == 4) w.u32(0x01020304);
    if (extra != 0 && extra != 4)
      for (size_t i = 0; i < extra; i++) w.u8(9);
    return w.done(CMD_GET_LOB_DATA, 0);
  }
  dhloblctr *loc_ = nullptr;
  dhbfile *bf_ = nullptr;
  std::vector<udbyte> heap_;
};

// Heads: 13 bytes in the row without row identity, 43 with it below level
// 9 and 47 from it; out-of-row heads take their length by kind.
TEST_F(LobResp, HeadLengthsByCapabilityAndLevel) {
  struct Case {
    sdint4 level;
    udbyte kind;
    sdint4 row_identity;
    udint4 len;
  } cases[] = {
      {20, 1, 0, 13}, {8, 1, 1, 43}, {9, 1, 1, 47},  {20, 2, 0, 21},
      {20, 2, 1, 47}, {8, 2, 1, 43}, {20, 4, 0, 47}, {8, 4, 0, 43},
  };
  for (const Case &c : cases) {
    con_->route.resp_level = c.level;
    EXPECT_EQ(zql_lob_head_len(con_, c.kind, c.row_identity), c.len)
        << c.level << " " << int(c.kind) << " " << c.row_identity;
  }
  // An in-row head at level 8 with row identity: the data starts at 43,
  // and a length running past the bytes is refused.
  con_->route.resp_level = 8;
  Reply h;
  h.b.clear();
  h.u8(1).u64(5).u32(3).u16(0).u16(0).u32(0).u32(77).u16(2).u64(0).u64(0).text("abc");
  lob_info info;
  zql_init_lob_info(&info);
  EXPECT_EQ(zql_read_inrow_lob_info(con_, &info, h.b.data(), (udint4)h.b.size(), 1), 43);
  EXPECT_EQ(info.table_id, 77u);
  EXPECT_EQ(info.col_id, 2u);
  EXPECT_EQ(info.lob_len, 3);
  EXPECT_EQ(zql_read_inrow_lob_info(con_, &info, h.b.data(), (udint4)h.b.size() - 1, 1), -1);
  // Kind 4: the 64-bit length at 35 below level 9.
  Reply o;
  o.b.clear();
  o.u8(4).u64(9).u32(0xFFFFFFFFu).u16(1).u16(2).u32(3).u32(0).u16(0).u64(0).u64(5000000000ull);
  EXPECT_EQ(zql_read_outrow_lob_info(con_, &info, o.b.data(), (udint4)o.b.size(), 0), 0);
  EXPECT_EQ(info.lob_len, 5000000000ll);
  EXPECT_EQ(info.cur_file, 2u);
  EXPECT_EQ(info.cur_page, 3u);
  EXPECT_EQ(zql_read_outrow_lob_info(con_, &info, o.b.data(), 42, 0), -1);
}

TEST_F(LobResp, LengthReplyWidensAllOnesToMinusOne) {
  wide(false);
  ASSERT_EQ(zql_resp_get_lob_len(loc_, exact(Reply().u32(0xFFFFFFFFu).done(CMD_GET_LOB_LEN, 0))),
            0);
  EXPECT_EQ(loc_->lctr.info.lob_len, -1);
  wide(true);
  ASSERT_EQ(zql_resp_get_lob_len(loc_, exact(Reply().u64(1ull << 33).done(CMD_GET_LOB_LEN, 0))), 0);
  EXPECT_EQ(loc_->lctr.info.lob_len, 1ll << 33);
  // Four bytes where eight are due: refused.
  EXPECT_EQ(zql_resp_get_lob_len(loc_, exact(Reply().u32(5).done(CMD_GET_LOB_LEN, 0))), -1);
  EXPECT_EQ(code(loc_->diag, 1), EC_ZQL_INVALID_COMM_MSG);
}

// Read replies: the piece into the data area, the position and the word
// after the piece; lengths that disagree with the bytes are refused.
TEST_F(LobResp, ReadReplies) {
  struct Case {
    const char *what;
    bool wide;
    udint4 n, said;
    size_t extra;
    sdint4 rc;
    sdint4 extra_out;
  } cases[] = {
      {"a piece", true, 100, 100, 0, 0, -1},
      {"a narrow piece", false, 100, 100, 0, 0, -1},
      {"four more bytes", true, 100, 100, 4, 0, 0x01020304},
      {"32,768 bytes", true, 32768, 32768, 0, 0, -1},
      {"32,769 bytes", true, 32769, 32769, 0, -1, -1},
      {"a length past the bytes", true, 100, 101, 0, -1, -1},
      {"a length of -1", true, 100, 0xFFFFFFFFu, 0, -1, -1},
      {"two stray bytes", true, 100, 100, 2, -1, -1},
  };
  for (const Case &c : cases) {
    wide(c.wide);
    zql_diag_clear(&loc_->diag);
    loc_->lctr.info.data_len = 7;
    sdint4 extra = 99;
    EXPECT_EQ(zql_resp_read_lob(loc_, exact(read_reply(c.n, c.said, c.wide, c.extra)), &extra),
              c.rc)
        << c.what;
    EXPECT_EQ(extra, c.extra_out) << c.what;
    if (c.rc == 0) {
      EXPECT_EQ(loc_->lctr.info.data_len, c.n) << c.what;
      EXPECT_EQ(loc_->lctr.info.data[c.n - 1], static_cast<udbyte>(c.n - 1)) << c.what;
      EXPECT_EQ(loc_->lctr.info.cur_file, 3u) << c.what;
      EXPECT_EQ(loc_->lctr.info.cur_page, 44u) << c.what;
    } else {
      EXPECT_EQ(code(loc_->diag, 1), EC_ZQL_INVALID_COMM_MSG) << c.what;
      EXPECT_EQ(loc_->lctr.info.data_len, 7u) << c.what;  // left as it was
    }
  }
  EXPECT_EQ(zql_resp_read_lob(loc_, exact(Reply().done(CMD_GET_LOB_DATA, 100)), nullptr),
            DSQL_NO_DATA);
  Reply e;
  e.err("no such LOB");
  EXPECT_EQ(zql_resp_read_lob(loc_, exact(e.done(CMD_GET_LOB_DATA, -2001)), nullptr), -1);
  EXPECT_EQ(code(loc_->diag, zql_diag_count(&loc_->diag)), -2001);
}

// A write reply whose group is all ones leaves the LOB in the row; a
// truncation goes back to the first position with the length word 0.
TEST_F(LobResp, WriteAndTruncateReplies) {
  wide(true);
  auto write_reply = [](udint2 group) {
    return Reply().u32(500).u64(12).u16(group).u16(4).u32(8).u16(5).u32(9).u64(900).done(
        CMD_SET_LOB_DATA, 0);
  };
  udint4 written = 0;
  ASSERT_EQ(zql_resp_lob_write(loc_, exact(write_reply(0xFFFF)), &written), 0);
  EXPECT_EQ(written, 500u);
  EXPECT_EQ(loc_->lctr.info.kind, LOB_HEAD_INROW);
  EXPECT_EQ(loc_->lctr.info.lob_id, 12);
  ASSERT_EQ(zql_resp_lob_write(loc_, exact(write_reply(1)), &written), 0);
  EXPECT_EQ(loc_->lctr.info.kind, LOB_HEAD_OUTROW);
  EXPECT_EQ(loc_->lctr.info.first_file, 4u);
  EXPECT_EQ(loc_->lctr.info.cur_page, 9u);
  EXPECT_EQ(loc_->lctr.info.lob_len, 900);
  Bytes cut = write_reply(1);
  cut.resize(cut.size() - 1);
  kx_le_put_u32(&cut[6], static_cast<udint4>(cut.size() - 64));
  EXPECT_EQ(zql_resp_lob_write(loc_, exact(cut), &written), -1);

  loc_->lctr.info.cur_file = 77;
  loc_->lctr.info.cur_offset = 5;
  udint8 now = 0;
  ASSERT_EQ(
      zql_resp_lob_trunc(loc_, exact(Reply().u64(42).u64(12).done(CMD_LOB_TRUNCATE, 0)), &now), 0);
  EXPECT_EQ(now, 42u);
  EXPECT_EQ(loc_->lctr.info.cur_file, 4u);
  EXPECT_EQ(loc_->lctr.info.cur_page, 8u);
  EXPECT_EQ(loc_->lctr.info.cur_offset, 0u);
  EXPECT_EQ(loc_->lctr.info.lob_len, 0);
  EXPECT_EQ(loc_->lctr.truncated, 1);
}

TEST_F(LobResp, BfileReplies) {
  char dst[16];
  udint4 n = 9;
  udbyte last = 0;
  ASSERT_EQ(
      zql_resp_read_bfile(bf_, exact(Reply().u8(1).u32(3).text("abc").done(CMD_GET_LOB_DATA, 0)),
                          dst, 16, &n, &last),
      0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(std::string(dst, 3), "abc");
  // Larger than the buffer, or than the reply: refused.
  EXPECT_EQ(
      zql_resp_read_bfile(bf_, exact(Reply().u8(0).u32(3).text("abc").done(CMD_GET_LOB_DATA, 0)),
                          dst, 2, &n, &last),
      -1);
  EXPECT_EQ(code(bf_->diag, 1), EC_ZQL_INVALID_COMM_MSG);
  EXPECT_EQ(
      zql_resp_read_bfile(bf_, exact(Reply().u8(0).u32(4).text("abc").done(CMD_GET_LOB_DATA, 0)),
                          dst, 16, &n, &last),
      -1);
  EXPECT_EQ(
      zql_resp_read_bfile(bf_, exact(Reply().done(CMD_GET_LOB_DATA, 100)), dst, 16, &n, &last),
      DSQL_NO_DATA);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(n, 0u);
}

// Get-data replies: the piece and the current position into the LOB
// information; a piece longer than the caller's buffer or than the reply
// holds is -70101 (nothing copied past either), the server's error its
// own code.
TEST_F(LobResp, GetDataReplyMovesThePosition) {
  struct {
    const char *name;
    udint4 n, said, cap;
    sdint4 ret;
    sdint4 want;  // result, else the one record's code
  } cases[] = {{"whole", 300, 300, 300, 0, 0},
               {"empty last", 0, 0, 16, 0, 0},
               {"above the buffer", 300, 300, 299, 0, EC_ZQL_INVALID_COMM_MSG},
               {"past the reply", 300, 301, 400, 0, EC_ZQL_INVALID_COMM_MSG},
               {"negative length", 0, 0x80000000u, 400, 0, EC_ZQL_INVALID_COMM_MSG},
               {"server error", 0, 0, 16, -6406, -6406}};
  for (const auto &c : cases) {
    zql_diag_clear(&stmt_->diag);
    Reply w;
    if (c.ret < 0) {
      w.rc(c.ret).err("gone");
    } else {
      w.u8(1).u32(c.said).u16(7).u32(1234).u16(56);
      for (udint4 i = 0; i < c.n; i++) w.u8(static_cast<udbyte>(i));
    }
    const Bytes r = c.ret < 0 ? w.done() : w.done(CMD_GET_DATA, 0);
    lob_info info;
    zql_init_lob_info(&info);
    std::vector<udbyte> dst(c.cap + 1, 0xEE);
    udint4 len = 99;
    const sdint4 rc =
        zql_resp_get_data(&stmt_->diag, &info, exact(r), dst.data(), c.cap, &len, &con_->cnvt_info);
    if (c.want == 0) {
      ASSERT_EQ(rc, 0) << c.name;
      EXPECT_EQ(len, c.n) << c.name;
      EXPECT_EQ(info.ended, 1) << c.name;
      EXPECT_EQ(info.cur_file, 7) << c.name;
      EXPECT_EQ(info.cur_page, 1234u) << c.name;
      EXPECT_EQ(info.cur_offset, 56u) << c.name;
      if (c.n) {
        EXPECT_EQ(dst[c.n - 1], static_cast<udbyte>(c.n - 1)) << c.name;
      }
      EXPECT_EQ(dst[c.n], 0xEE) << c.name;
      EXPECT_EQ(stmt_->diag.n_rec, 0) << c.name;
    } else {
      EXPECT_EQ(rc, -1) << c.name;
      ASSERT_EQ(stmt_->diag.n_rec, 1) << c.name;
      EXPECT_EQ(zql_get_diag_nth_rec(&stmt_->diag, 1)->code, c.want) << c.name;
      EXPECT_EQ(dst[0], 0xEE) << c.name;
    }
  }
}

}  // namespace
