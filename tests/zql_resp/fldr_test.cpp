// Fast-loader, XA, link, subscription-log, LOB-release and RIO requests at
// their offsets, and their replies read into the documented fields, every
// copy bounded by its destination.
#include <string.h>

#include <string>
#include <vector>

#include "base/kx_le.h"
#include "os/os_mem.h"
#include "tests/support/msgbuf_fixture.h"
#include "tests/zql_resp/resp_fixture.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_resp_fldr.h"
#include "zql/src/stmt/zql_fldr_req.h"
#include "zql/src/stmt/zql_req.h"

namespace {

using resptest::Bytes;
using resptest::Reply;

// Fixture for both directions: requests are built into req_, replies are loaded with put() and
// parsed from buf_. The helpers decode little-endian values at absolute offsets in the message,
// and the body starts at offset 64.
class Fldr : public resptest::Handles {
 protected:
  // Returns the whole message as a snapshot, so a test has to call it again after building another
  // request into the same req_.
  std::vector<udbyte> wire() { return testsupport::message(req_.get()); }
  // Neither this nor u16 checks the bounds: the offset plus the width must lie inside the message.
  static udint4 u32(const std::vector<udbyte> &m, size_t o) { return kx_le_get_u32(&m[o]); }
  static udint2 u16(const std::vector<udbyte> &m, size_t o) { return kx_le_get_u16(&m[o]); }
  testsupport::MsgBuf req_;
};

TEST_F(Fldr, TableInfoRequestWritesCountedNamesWithoutTerminator) {
  // The three numbers go to different places: 0x1234 into the head at 20, while 7 and 9 become
  // single bytes behind the names.
  ASSERT_EQ(zql_req_fldr_get_tab_info(con_, req_.get(), 7, "S1", "TAB", 0x1234, 9), 0);
  const auto m = wire();
  EXPECT_EQ(u16(m, 4), CMD_FLDR_GET_TABLE_INFO);
  EXPECT_EQ(u32(m, 0), 0xFFFFFFFFu) << "no statement";
  EXPECT_EQ(u16(m, 20), 0x1234);
  const Bytes body(m.begin() + 64, m.end());
  EXPECT_EQ(body, (Bytes{2, 0, 'S', '1', 3, 0, 'T', 'A', 'B', 7, 9}));
  // The length at 6 leaves out the 64-byte head. Here it is 2 + 2 + 2 + 3 + 1 + 1 = 11.
  EXPECT_EQ(u32(m, 6), body.size());
}

TEST_F(Fldr, NamesThatCannotBeSentAreRefusedAndRecorded) {
  // UTF-8 to a local page: a name that does not fit the 2,048-byte work
  // buffer after conversion is refused; unconverted it goes whole.
  const std::string long_name(3000, 'a');
  con_->cnvt_info.c2s_mode = 1;
  con_->cnvt_info.server_code = PG_GB18030;
  // The letters are ASCII and keep their size when converted, so the name still needs 3,000 bytes
  // and misses the 2,048-byte limit.
  EXPECT_EQ(zql_req_fldr_get_col_info(con_, req_.get(), long_name.c_str(), "T"), -1);
  EXPECT_EQ(code(con_->diag, 1), EC_ZQL_INVALID_SCHEMA_NAME);
  // The short schema name passes, which leaves the table name as the one at fault. Records pile up
  // on the connection, hence the growing index in the checks.
  EXPECT_EQ(zql_req_fldr_get_col_info(con_, req_.get(), "S", long_name.c_str()), -1);
  EXPECT_EQ(code(con_->diag, 2), EC_ZQL_INVALID_TABLE_NAME);
  con_->cnvt_info.c2s_mode = 0;
  ASSERT_EQ(zql_req_fldr_get_col_info(con_, req_.get(), long_name.c_str(), "T"), 0);
  EXPECT_EQ(u16(wire(), 64), 3000);
  // A count cannot tell more than 65,535 bytes: refused, not wrapped.
  const std::string huge(70000, 'b');
  // Conversion is off here, so the limit is the two-byte count alone. Wrapped, 70,000 would go out
  // as 4,464 and the reader would take the rest of the name for later fields.
  EXPECT_EQ(zql_req_fldr_get_col_info(con_, req_.get(), huge.c_str(), "T"), -1);
  // Index 3 also shows that the successful request in between neither added a record nor cleared
  // the earlier two.
  EXPECT_EQ(code(con_->diag, 3), EC_ZQL_INVALID_SCHEMA_NAME);
}

TEST_F(Fldr, SettingsRequestAndItsHugeSubTableForm) {
  zql_fldr_settings set = {};
  // Distinct values make a shifted slot visible. The slots are four bytes apart from offset 20, so
  // s[0] = 1 is read at 20 and s[9] = 10 at 20 + 9 * 4 = 56.
  for (int i = 0; i < 10; i++) set.s[i] = (udint4)(i + 1);
  set.w1 = 0xAAAA;
  set.w2 = 0xBBBB;
  set.a = 0x11;
  set.c = 0x33;
  // The setting b shares the word at 40 with s[5], above its low byte. With s[5] = 6, b = 1 gives
  // 0x106; b = 0xFF is sign-extended and gives 0xFFFFFF06, not 0xFF06.
  const struct {
    udbyte b;
    udint4 at40;
  } cases[] = {{1, 0x106}, {0xFF, 0xFFFFFF06}};
  for (const auto &c : cases) {
    set.b = c.b;
    set.s[5] = 6;
    ASSERT_EQ(
        zql_req_fldr_set2(con_, req_.get(), "S", "T", &set, "X", 0, nullptr, nullptr, nullptr), 0);
    const auto m = wire();
    EXPECT_EQ(u32(m, 40), c.at40);
    EXPECT_EQ(u32(m, 20), 1u);
    EXPECT_EQ(u32(m, 56), 10u);
    EXPECT_EQ(u16(m, 60), 0xAAAA);
    EXPECT_EQ(u16(m, 62), 0xBBBB);
    // Without the count block the body ends after the two byte settings.
    EXPECT_EQ(Bytes(m.begin() + 64, m.end()), (Bytes{1, 0, 'S', 1, 0, 'T', 1, 0, 'X', 0x11, 0x33}));
  }
  // With the blocks: map, counts (4 + 9n) and the length-prefixed block.
  udbyte map[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // One entry, so the block is 4 + 9 * 1 = 13 bytes long. The builder gets no size for it and has
  // to derive that from the leading count.
  Bytes counts = {1, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // The leading 6 counts its own four bytes as well as the two bytes of data.
  Bytes lenblock = {6, 0, 0, 0, 0xEE, 0xEE};
  ASSERT_EQ(zql_req_fldr_set2(con_, req_.get(), "S", "T", &set, "X", 2, map, counts.data(),
                              lenblock.data()),
            0);
  auto m = wire();
  EXPECT_EQ(m.size(), 64u + 11 + 2 + 12 + 13 + 6);
  // The count of 2 stands right behind the 11 bytes of names and byte settings, at 64 + 11 = 75,
  // and the map follows it.
  EXPECT_EQ(u16(m, 75), 2);
  // The same settings are reused with b still 0xFF, so a plain 6 at offset 40 proves that this
  // form leaves b out. Its body also drops the third name and the two byte settings.
  ASSERT_EQ(zql_req_fldr_set_huge_sub(con_, req_.get(), "S", "T", &set), 0);
  m = wire();
  EXPECT_EQ(u16(m, 4), CMD_FLDR_SET_HUGE_SUB);
  EXPECT_EQ(u32(m, 40), 6u) << "no byte setting at 40";
  EXPECT_EQ(Bytes(m.begin() + 64, m.end()), (Bytes{1, 0, 'S', 1, 0, 'T'}));
}

TEST_F(Fldr, LobPutFormsByTheHeadWord) {
  udbyte head[29] = {};
  // The word at offset 9 of the head picks the form. 100 + 50 fits a signed 32-bit value, so the
  // first command is used. All ones selects the second command with the 29-byte head. 2147483600 +
  // 100 = 2147483700 passes 2147483647, which also needs the second command but keeps the 21-byte
  // head.
  const struct {
    udint4 word, len;
    udint2 cmd;
    size_t head_len;
  } cases[] = {{100, 50, CMD_FLDR_LOB_PUT, 21},
               {0xFFFFFFFFu, 10, CMD_FLDR_LOB_PUT2, 29},
               {2147483600u, 100, CMD_FLDR_LOB_PUT2, 21}};
  const Bytes data(100, 'd');
  for (const auto &c : cases) {
    kx_le_put_u32(head + 9, c.word);
    ASSERT_EQ(zql_req_fldr_lob_put(req_.get(), "SC", "T", 3, head, 1, data.data(), c.len), 0);
    const auto m = wire();
    EXPECT_EQ(u16(m, 4), c.cmd) << c.word;
    // Names carry four-byte counts in this request, unlike the two-byte counts of the others; this
    // is the length of "SC".
    EXPECT_EQ(u32(m, 64), 2u);
    // In order: head, counted "SC", counted "T", a u16, the LOB head, one byte, the data length
    // and the data. The first case gives 64 + 6 + 5 + 2 + 21 + 1 + 4 + 50 = 153.
    EXPECT_EQ(m.size(), 64 + 4 + 2 + 4 + 1 + 2 + c.head_len + 1 + 4 + c.len) << c.word;
  }
}

TEST_F(Fldr, XaLinkSubscriptionBlobAndRioRequests) {
  udbyte xid[140];
  for (int i = 0; i < 140; i++) xid[i] = (udbyte)i;
  ASSERT_EQ(zql_req_xa(req_.get(), 5, 0x10, xid), 0);
  auto m = wire();
  // The body is a u32, the 140-byte xid and another u32. The xid starts at 68, so its last byte is
  // at 207 and the closing word at 208.
  EXPECT_EQ(m.size(), 64u + 148);
  EXPECT_EQ(u32(m, 64), 5u);
  EXPECT_EQ(m[64 + 4 + 139], 139);
  EXPECT_EQ(u32(m, 64 + 144), 0x10u);

  // A null name is not an error: it is sent as a count of zero, so the fields behind it keep their
  // order.
  ASSERT_EQ(zql_req_link_get_tv(con_, req_.get(), nullptr, "V", 3), 0);
  m = wire();
  EXPECT_EQ(Bytes(m.begin() + 64, m.end()), (Bytes{0, 0, 1, 0, 'V', 1, 0, 0, 0}));
  ASSERT_EQ(zql_req_link_get_proc(con_, req_.get(), "A", nullptr, "P", 7, 3), 0);
  m = wire();
  EXPECT_EQ(Bytes(m.begin() + 64, m.end()), (Bytes{1, 0, 'A', 0, 0, 1, 0, 'P', 7, 0, 1, 0, 0, 0}));
  const std::string huge(70000, 'n');
  // This builder returns the error code itself, where the fast-loader ones return -1 and leave a
  // record.
  EXPECT_EQ(zql_req_link_get_tv(con_, req_.get(), huge.c_str(), "V", 3), EC_ZQL_MSG_TOO_LONG);

  // Clearing ignores the 4096 and 9 passed in and sends all ones in both fields. The next command
  // sends them as given, 4096 as the bytes 0, 0x10, 0, 0.
  ASSERT_EQ(zql_req_subscribe_log_cmd(nullptr, req_.get(), CMD_CLEAR_SUBSCRIBE, 4096, 9), 0);
  m = wire();
  EXPECT_EQ(Bytes(m.begin() + 64, m.end()), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(u16(m, 21), 1);
  ASSERT_EQ(zql_req_subscribe_log_cmd(nullptr, req_.get(), CMD_GET_SUBSCRIBE_SINGLELY, 4096, 9), 0);
  m = wire();
  EXPECT_EQ(Bytes(m.begin() + 64, m.end()), (Bytes{0, 0x10, 0, 0, 9, 0}));
  ASSERT_EQ(zql_req_set_subscribe_log(nullptr, req_.get(), 1, 2, 3, 4, 5, 6, 7, 8), 0);
  EXPECT_EQ(wire().size(), 64u + 4 + 2 + 32 + 8);

  // With a null list and a count of zero the message is the bare head.
  ASSERT_EQ(zql_req_table_ts(req_.get(), nullptr, 0, nullptr), 0);
  m = wire();
  EXPECT_EQ(m.size(), 64u);
  EXPECT_EQ(u16(m, 20), 0);

  udbyte side[4096];
  memset(side, 0x5A, sizeof side);
  ASSERT_EQ(zql_req_rio(req_.get(), 7, "ab", 2, side, sizeof side), 0);
  // The side block is kept apart from the chunks, so used stops at 68 and must not be taken for
  // the message size.
  EXPECT_EQ(req_->used, 64u + 4) << "the chunks hold the sub-command and the data";
  m = wire();
  EXPECT_EQ(u32(m, 6), 4u + 4096) << "the body length counts the side block";
  EXPECT_EQ(req_->side_len, 4096u);
  ASSERT_EQ(m.size(), 64u + 4 + 4096) << "the side block goes behind the chunks";
  EXPECT_EQ(Bytes(m.begin() + 68, m.end()), Bytes(4096, 0x5A));
}

TEST_F(Fldr, FastLoaderReplies) {
  udint2 c1 = 0, c2 = 0, c3 = 0;
  udbyte b1 = 0, b2 = 0;
  udbyte out[64];
  udint4 len = 0;
  // at8 and at16 set fields in the head, raw and the other writers append to the body, and done()
  // yields the bytes that put() loads for the parser.
  Reply r;
  r.at16(20, 2).at16(22, 3).at16(24, 0).at8(26, 0xA).at8(27, 0xB).raw("desc", 4);
  put(r.done());
  ASSERT_EQ(zql_resp_fldr_get_tab_info(&con_->diag, buf_, &c1, &c2, &c3, out, sizeof out, &len,
                                       &con_->cnvt_info, &b1, &b2),
            0);
  EXPECT_EQ(c1, 2);
  EXPECT_EQ(c2, 3);
  EXPECT_EQ(b2, 0xB);
  EXPECT_EQ(len, 4u);
  // A body larger than the caller's buffer is refused, never written past it.
  EXPECT_EQ(zql_resp_fldr_get_tab_info(&con_->diag, buf_, &c1, &c2, &c3, out, 3, &len,
                                       &con_->cnvt_info, &b1, &b2),
            -1);
  // The same buffer is parsed twice, since parsing does not consume the reply. The body has 4
  // bytes and the destination 3, and the earlier success left no record.
  EXPECT_EQ(code(con_->diag, 1), EC_ZQL_INVALID_ARG);

  // MPP: the body, then the u16 at 20; an empty body gives those 2 bytes.
  Reply mpp;
  mpp.at16(20, 0x0102);
  put(mpp.done());
  ASSERT_EQ(
      zql_resp_fldr_get_tab_mpp_info(&con_->diag, buf_, out, sizeof out, &len, &con_->cnvt_info),
      0);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(kx_le_get_u16(out), 0x0102);

  // Column information under s2c_mode 0: copied byte for byte.
  Reply col;
  // One entry of 1 + 3 + 3 + 4 + 8 = 19 bytes; the number of entries is in the head at 20.
  col.at16(20, 1).u8(5).u16(1).text("S").u16(1).text("T").u16(2).text("C1").fill(8, 7);
  const Bytes cb = col.done();
  put(cb);
  ASSERT_EQ(zql_resp_fldr_get_col_info(&con_->diag, buf_, out, sizeof out, &len, &con_->cnvt_info),
            0);
  EXPECT_EQ(Bytes(out, out + len), Bytes(cb.begin() + 64, cb.end()));
  // Converted: the same layout with each name rewritten; an entry that
  // runs past the reply is refused.
  con_->cnvt_info.s2c_mode = 2;
  ASSERT_EQ(zql_resp_fldr_get_col_info(&con_->diag, buf_, out, sizeof out, &len, &con_->cnvt_info),
            0);
  EXPECT_EQ(Bytes(out, out + len), Bytes(cb.begin() + 64, cb.end()));
  Reply cut;
  // The head promises two entries but the body holds one, so the reader meets the end while
  // looking for the second.
  cut.at16(20, 2).u8(5).u16(1).text("S").u16(1).text("T").u16(2).text("C1").fill(8, 7);
  put(cut.done());
  EXPECT_EQ(zql_resp_fldr_get_col_info(&con_->diag, buf_, out, sizeof out, &len, &con_->cnvt_info),
            -1);
  con_->cnvt_info.s2c_mode = 0;

  // LOB put: the 29-byte head when the i32 at 73 is -1.
  Reply lob;
  // 9 + 4 + 16 = 29 bytes, which puts the marker at 64 + 9 = 73.
  lob.fill(9, 1).u32(0xFFFFFFFFu).fill(16, 2);
  put(lob.done());
  // The parser is told no size for this buffer, so it must have room for the longer of the two
  // heads.
  udbyte head[29];
  udint4 hl = 0;
  ASSERT_EQ(zql_resp_fldr_lob_put(&con_->diag, buf_, &con_->cnvt_info, head, &hl), 0);
  EXPECT_EQ(hl, 29u);

  // Fast-insert check: names and column ids.
  Reply fi;
  fi.u32(1).text4("SYSDBA").text4("T").u16(2).u16(1).u16(3);
  put(fi.done());
  udint4 accept = 0;
  char sch[16], tab[16];
  udint2 n = 0, ids[4];
  // One size serves both name buffers, so tab has to be as large as sch; the final 4 is the
  // capacity of ids.
  ASSERT_EQ(zql_resp_check_tab_fast_ins(buf_, &accept, sch, tab, sizeof sch, &n, ids, 4), 0);
  EXPECT_EQ(accept, 1u);
  EXPECT_STREQ(sch, "SYSDBA");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(ids[1], 3);
  // "SYSDBA" and its terminator need 7 bytes, and the limit is now 4.
  EXPECT_EQ(zql_resp_check_tab_fast_ins(buf_, &accept, sch, tab, 4, &n, ids, 4),
            EC_ZQL_INVALID_COMM_MSG)
      << "a name longer than its destination";
}

TEST_F(Fldr, XaReplies) {
  char text[RESP_ERR_BUF_SIZE];
  sdint4 result = 0;
  udint4 count = 9;
  // A bogus pointer and a count of 9 show that a reply without xids resets both. This value must
  // never reach os_free.
  udbyte *xids = (udbyte *)1;
  Reply none;
  none.u32(0).u32(1).u32(0);
  put(none.done());
  EXPECT_EQ(zql_resp_xa(buf_, &con_->cnvt_info, text, &result, 5, &count, &xids), EC_ZQL_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(xids, nullptr);
  Reply two;
  // The third word is the count, and each xid takes 140 bytes, so the second one starts at index
  // 140.
  two.u32(0).u32(1).u32(2).fill(140, 'a').fill(140, 'b');
  put(two.done());
  ASSERT_EQ(zql_resp_xa(buf_, &con_->cnvt_info, text, &result, 5, &count, &xids), EC_ZQL_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(xids[140], 'b');
  // The parser allocates the array and the caller has to release it.
  os_free(xids);
  Reply lies;
  // Three xids would need 420 bytes and the body has 140.
  lies.u32(0).u32(1).u32(3).fill(140, 'a');
  put(lies.done());
  EXPECT_EQ(zql_resp_xa(buf_, &con_->cnvt_info, text, &result, 5, &count, &xids),
            EC_ZQL_INVALID_COMM_MSG)
      << "a count the body does not hold";
  Reply other;
  // A redirect reply carries a host and a port. The parser returns the result code itself and
  // writes the address into the text buffer.
  other.u32((udint4)ZQL_XA_OTHER_SERVER).text4("db2.example").u16(5237);
  put(other.done());
  EXPECT_EQ(zql_resp_xa(buf_, &con_->cnvt_info, text, &result, 1, &count, &xids),
            ZQL_XA_OTHER_SERVER);
  EXPECT_STREQ(text, "[db2.example]:5237");
}

TEST_F(Fldr, SubscriptionLinkIntervalAndRioReplies) {
  udbyte out[128];
  udint4 len = 99;
  zql_subscribe_head h;
  Reply times;
  // The last 16 bytes are the start and end times, so 20 bytes of body leave 4 of data. All ones
  // stands for no time: the flag stays 0 and the year reads 1900.
  times.at8(61, 1).raw("data", 4).u64((udint8)-1).u64((udint8)-1);
  put(times.done());
  ASSERT_EQ(
      zql_resp_get_subscribe_log(&con_->diag, buf_, &con_->cnvt_info, out, sizeof out, &len, &h),
      0);
  EXPECT_EQ(len, 4u) << "16 below the body";
  EXPECT_EQ(h.start_set, 0);
  EXPECT_EQ(h.start.year, 1900);
  EXPECT_EQ(h.end.year, 1900);
  Reply empty;
  empty.at8(61, 1);
  put(empty.done());
  ASSERT_EQ(
      zql_resp_get_subscribe_log(&con_->diag, buf_, &con_->cnvt_info, out, sizeof out, &len, &h),
      0);
  // A body shorter than the two times yields length 0; subtracting 16 from it unsigned would give
  // a huge length.
  EXPECT_EQ(len, 0u);
  Reply one_time;
  one_time.at8(61, 1).u64(86400).u64((udint8)-1);
  put(one_time.done());
  ASSERT_EQ(
      zql_resp_get_subscribe_log(&con_->diag, buf_, &con_->cnvt_info, out, sizeof out, &len, &h),
      0);
  EXPECT_EQ(h.start_set, 1);
  EXPECT_GE(h.start.year, 1970);

  Reply link;
  link.raw("xyz", 3);
  const Bytes lb = link.done();
  put(lb);
  char text[RESP_ERR_BUF_SIZE];
  ASSERT_EQ(zql_resp_link_get_tv(buf_, out, sizeof out, &len, &con_->cnvt_info, text),
            EC_ZQL_SUCCESS);
  EXPECT_EQ(len, 67u) << "the whole message";
  // The link reply is copied with its head, 64 + 3 = 67 bytes, so a destination of 66 is one byte
  // short.
  EXPECT_EQ(zql_resp_link_get_tv(buf_, out, 66, &len, &con_->cnvt_info, text), EC_ZQL_INVALID_ARG);
  ASSERT_EQ(zql_resp_interval(buf_, out, sizeof out, &len, &con_->cnvt_info, text), EC_ZQL_SUCCESS);
  // The interval parser copies the body alone, so the same reply gives 3 bytes.
  EXPECT_EQ(len, 3u);

  Reply empty_rio;
  empty_rio.cmd(ZQL_RPL_RIO_EMPTY).raw("body", 4);
  put(empty_rio.done());
  // A stale value, to show that the parser sets the length to zero even though it copies nothing.
  len = 7;
  EXPECT_EQ(zql_resp_rio(con_, buf_, &con_->cnvt_info, out, sizeof out, &len), EC_ZQL_SUCCESS);
  EXPECT_EQ(len, 0u) << "187 copies nothing";
  Reply rio;
  rio.cmd(271).raw("0123456789", 10);
  put(rio.done());
  // Ten bytes do not fit in four. The code is both returned and recorded, and the reply can still
  // be parsed again with a larger buffer.
  EXPECT_EQ(zql_resp_rio(con_, buf_, &con_->cnvt_info, out, 4, &len), EC_ZQL_INVALID_ARG);
  EXPECT_EQ(code(con_->diag, 1), EC_ZQL_INVALID_ARG);
  EXPECT_EQ(zql_resp_rio(con_, buf_, &con_->cnvt_info, out, sizeof out, &len), EC_ZQL_SUCCESS);
  EXPECT_EQ(len, 10u);
  Reply failed;
  failed.rc(-2000).err("denied");
  put(failed.done());
  // A server error comes back as the general error code, not as the -2000 of the reply.
  EXPECT_EQ(zql_resp_rio(con_, buf_, &con_->cnvt_info, out, sizeof out, &len), EC_ZQL_ERROR);
}

}  // namespace
