// Framing between two ports over loopback: every combination of
// compression, cipher, digest and check mode; the wire layout against bytes
// written by hand; every refusal with its code.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <thread>

#include "base/utl_crc.h"
#include "err/elog.h"
#include "tests/comm_msg/msg_fixture.h"
#include "tests/support/hex.h"
#include "tests/support/temp.h"

using namespace msgtest;

namespace {

using testsupport::hex;

class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(cyt_sys_init(nullptr), 0);
    ASSERT_EQ(cpr_zlib_load(), 1);
    ASSERT_EQ(cpr_snpy_load(), 1);
    // The session key both ends agree.
    udbyte a_priv[64], a_pub[64], b_priv[64], b_pub[64], kb[64];
    udint4 n = 0;
    ASSERT_EQ(kx_dh_gen_respective_key(a_priv, a_pub, &n), 1);
    ASSERT_EQ(kx_dh_gen_respective_key(b_priv, b_pub, &n), 1);
    ASSERT_EQ(kx_dh_gen_common_key(a_pub, a_priv, b_pub, key_), 1);
    ASSERT_EQ(kx_dh_gen_common_key(b_pub, b_priv, a_pub, kb), 1);
    ASSERT_EQ(memcmp(key_, kb, 64), 0);
    int fa, fb, fr, fs;
    ASSERT_TRUE(tcp_pair(&fa, &fb));
    ASSERT_TRUE(tcp_pair(&fr, &fs));
    port_on(&a_, fa);
    port_on(&b_, fb);
    port_on(&w_, fr);  // a port whose peer is the raw end
    raw_ = fs;
  }
  void TearDown() override {
    port_off(&a_);
    port_off(&b_);
    port_off(&w_);
    close(raw_);
    cyt_sys_destroy(nullptr);
  }
  // The bytes a port with these settings puts on the wire for msg.
  bytes wire(const setup &s, bytes msg) {
    apply(&w_, s, key_);
    EXPECT_EQ(comm_msg_send(nullptr, &w_, msg.data(), static_cast<udint4>(msg.size() - 4)), 0);
    return drain(raw_);
  }
  // Receives on w_ what the raw end sends.
  sdint4 take(const setup &s, const bytes &b, bytes *out, sdint4 drop = 0, udbyte heartbeat = 0) {
    apply(&w_, s, key_);
    w_.heartbeat = heartbeat;
    EXPECT_TRUE(testsupport::send_all(raw_, b));
    udbyte room[32768];
    udbyte *buf = room;
    udint4 len = 0;
    sdint4 rc = comm_msg_recv_low(nullptr, &w_, &len, &buf, sizeof room, drop);
    if (out) out->assign(buf, buf + len);
    if (buf != room) mem_free(nullptr, buf);
    if (rc != 0) drain(raw_, 20);
    return rc;
  }
  udbyte key_[64];
  comm_port a_, b_, w_;
  int raw_ = -1;
};

// Receives one message on p into out.
sdint4 receive(comm_port *p, bytes *out) {
  udbyte room[32768];
  udbyte *buf = room;
  udint4 len = 0;
  sdint4 rc = comm_msg_recv(nullptr, p, &len, &buf, sizeof room);
  out->assign(buf, buf + len);
  if (buf != room) mem_free(nullptr, buf);
  return rc;
}

TEST_F(Framing, RoundTripOfEveryCombination) {
  const struct {
    udint2 mode;
    udbyte algo;
  } cprs[] = {{0, 255}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
  const sdint4 ciphers[] = {
      -1,   0x802 /* AES256_CBC */, 0x42 /* SM4_CBC */, 0x104 /* DESEDE_CFB */, 0x1000 /* RC4 */,
      0x208 /* AES128_OFB */};
  const sdint4 hashes[] = {-1, 0x900 /* SHA256 */, 0xA80 /* SM3 */, 0x1100 /* MD5 */};
  const udint4 sizes[] = {0, 1, 9000, 100000};
  for (const auto &c : cprs)
    for (sdint4 cipher : ciphers)
      for (sdint4 hash : hashes)
        for (udbyte crc : {0, 1, 2}) {
          if (cipher == -1 && hash != -1) continue;  // a digest only travels with a cipher
          setup s{c.mode, c.algo, cipher, hash, crc};
          apply(&a_, s, key_);
          apply(&b_, s, key_);
          // The peer of a port in mode 2 still checks the byte of its
          // first message, and then switches itself.
          if (crc == 2) b_.crc_mode = 0;
          for (udint4 size : sizes) {
            std::string what = "cpr " + std::to_string(c.mode) + "/" + std::to_string(c.algo) +
                               " cipher " + std::to_string(cipher) + " hash " +
                               std::to_string(hash) + " crc " + std::to_string(crc) + " size " +
                               std::to_string(size);
            bytes msg = make_msg(size);
            bytes sent = msg;
            ASSERT_EQ(comm_msg_send(nullptr, &a_, msg.data(), size + 64), 0) << what;
            EXPECT_EQ(body_len(msg.data()), size) << what;
            bytes got;
            ASSERT_EQ(receive(&b_, &got), 0) << what;
            if (crc == 2) b_.crc_mode = 1;
            ASSERT_EQ(got.size(), size + 64u) << what;
            EXPECT_EQ(memcmp(got.data() + 64, sent.data() + 64, size), 0) << what;
            EXPECT_EQ(memcmp(got.data(), sent.data(), 18), 0) << what;
            // And back.
            got.resize(got.size() + 4);  // room for a tail
            ASSERT_EQ(comm_msg_send(nullptr, &b_, got.data(), size + 64), 0) << what;
            bytes back;
            ASSERT_EQ(receive(&a_, &back), 0) << what;
            ASSERT_EQ(back.size(), size + 64u) << what;
            EXPECT_EQ(memcmp(back.data() + 64, sent.data() + 64, size), 0) << what;
          }
          EXPECT_EQ(a_.crc_mode, crc == 2 ? 1 : crc);
          // Large work buffers are not kept after a receive.
          EXPECT_LE(a_.cpr_buf_cap, COMM_WORK_BUF_KEEP);
          EXPECT_LE(a_.crypt_buf_cap, COMM_WORK_BUF_KEEP);
        }
}

TEST_F(Framing, GoldenFrames) {
  bytes abc = make_msg(3, 1);
  memset(abc.data() + 30, 0, 1);
  memcpy(abc.data() + 64, "abc", 3);
  const std::string zeros = std::string(2 * 44, '0');
  const struct {
    const char *what;
    setup s;
    bytes msg;
    std::string expect;
  } cases[] = {
      // XOR of header bytes 0-18 in byte 19.
      {"check byte",
       {},
       abc,
       "ffffffff"
       "0100"
       "03000000" +
           std::string(16, '0') +
           "00"
           "02" +
           zeros + "616263"},
      // The tail covers the header with the raised length; no check byte.
      {"crc tail",
       {0, 255, -1, -1, 1},
       abc,
       "ffffffff"
       "0100"
       "07000000" +
           std::string(16, '0') +
           "00"
           "00" +
           zeros +
           "616263"
           "0fe83acf"},
      // Commands 379-398: the sum of the body bytes.
      {"sum rule",
       {},
       [] {
         bytes m = make_msg(3, 380);
         m[30] = 0;
         m[64] = 0x80;
         m[65] = 0x90;
         m[66] = 0x05;
         return m;
       }(),
       "ffffffff"
       "7c01"
       "03000000" +
           std::string(16, '0') +
           "00"
           "15" +
           zeros + "809005"},
      {"sum rule, empty body",
       {},
       [] {
         bytes m = make_msg(0, 380);
         m[30] = 0;
         return m;
       }(),
       "ffffffff"
       "7c01"
       "00000000" +
           std::string(16, '0') +
           "00"
           "00" +
           zeros},
  };
  for (const auto &c : cases) {
    bytes got = wire(c.s, c.msg);
    EXPECT_EQ(hex(got.data(), got.size()), c.expect) << c.what;
  }
}

// The check byte is the XOR of header bytes 0 to 18, whichever bytes are set:
// each of them changes it, byte 19 and the body do not.
TEST(CheckByte, EveryHeaderByteCountsAndNothingElse) {
  udbyte m[80];
  for (int i = 0; i < 80; i++) m[i] = static_cast<udbyte>(i * 37 + 11);
  m[4] = 7;  // a command outside the sum rule
  m[5] = 0;
  m[6] = 16;
  m[7] = m[8] = m[9] = 0;
  auto by_bytes = [&] {
    udbyte x = 0;
    for (int i = 0; i < 19; i++) x ^= m[i];
    return x;
  };
  ASSERT_EQ(comm_msg_internal::check_byte(m), by_bytes());
  for (int at = 0; at < 80; at++) {
    if (at >= 4 && at <= 9) continue;  // the command and the length
    for (udbyte bit : {udbyte{0x01}, udbyte{0x80}}) {
      udbyte before = comm_msg_internal::check_byte(m);
      m[at] ^= bit;
      EXPECT_EQ(comm_msg_internal::check_byte(m), by_bytes()) << at;
      EXPECT_EQ(comm_msg_internal::check_byte(m) != before, at < 19) << at;
      m[at] ^= bit;
    }
  }
}

TEST_F(Framing, CompressionDecisionAndLayout) {
  const struct {
    setup s;
    udint4 body;
    udbyte flag;
  } cases[] = {
      {{1, 0}, 0, 0},                                        // header only
      {{1, 0}, 1, 1},                                        // 65 bytes
      {{2, 0}, 8128, 0},                                     // 8,192 bytes
      {{2, 0}, 8129, 1},                                     // 8,193 bytes to a remote peer
      {{2, 1}, 8129, 1},  {{2, 0, -1, -1, 0, 1}, 20000, 0},  // a local peer
      {{0, 0}, 20000, 0},
  };
  for (const auto &c : cases) {
    bytes msg = make_msg(c.body);
    msg[18] = 1;  // whatever the caller left there
    bytes got = wire(c.s, msg);
    ASSERT_GE(got.size(), 64u);
    EXPECT_EQ(got[18], c.flag) << c.body;
    if (!c.flag) {
      EXPECT_EQ(got.size(), 64u + c.body);
      continue;
    }
    // u32 plain length at 64, data at 68, body length = compressed + 4.
    udint4 plain = got[64] | got[65] << 8 | got[66] << 16 | static_cast<udint4>(got[67]) << 24;
    EXPECT_EQ(plain, c.body);
    EXPECT_EQ(body_len(got.data()), got.size() - 64);
    bytes out(c.body + 1);
    udint4 n = c.body;
    sdint4 rc =
        c.s.cpr_algo == 0
            ? cpr_uncompress(out.data(), &n, got.data() + 68, static_cast<udint4>(got.size() - 68))
            : cpr_snpy_uncompress(got.data() + 68, static_cast<udint4>(got.size() - 68), out.data(),
                                  &n);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(n, c.body);
    EXPECT_EQ(memcmp(out.data(), msg.data() + 64, c.body), 0);
    EXPECT_EQ(msg[18], 1) << "the caller's buffer is not touched by compression";
  }
  // Kept even when it grows: one byte of body.
  bytes one = wire({1, 0}, make_msg(1));
  EXPECT_GT(one.size(), 65u);
}

TEST_F(Framing, TailPlacementAndCheckModes) {
  // After a send with a tail the caller's header shows the length without it.
  bytes msg = make_msg(100);
  bytes got = wire({0, 255, -1, -1, 1}, msg);
  EXPECT_EQ(body_len(msg.data()), 100u);
  ASSERT_EQ(got.size(), 168u);
  EXPECT_EQ(body_len(got.data()), 104u);
  EXPECT_EQ(hex(got.data() + 164, 4), [&] {
    udint4 crc = utl_calc_crc32(got.data(), 164);
    return hex(reinterpret_cast<udbyte *>(&crc), 4);
  }());
  // Mode 2: the first message has a check byte and no tail, the next a tail.
  setup two{0, 255, -1, -1, 2};
  apply(&w_, two, key_);
  bytes m1 = make_msg(10), m2 = make_msg(10);
  ASSERT_EQ(comm_msg_send(nullptr, &w_, m1.data(), 74), 0);
  bytes g1 = drain(raw_);
  EXPECT_EQ(g1.size(), 74u);
  EXPECT_EQ(g1[19], comm_msg_internal::check_byte(g1.data()));
  EXPECT_EQ(w_.crc_mode, 1);
  ASSERT_EQ(comm_msg_send(nullptr, &w_, m2.data(), 74), 0);
  EXPECT_EQ(drain(raw_).size(), 78u);
  EXPECT_EQ(comm_msg_tail_len_get(&w_), 4u);
  // Two messages in one buffer on a CRC port are not sent unprotected.
  bytes pair = make_msg(10);
  bytes second = make_msg(10);
  pair.insert(pair.begin() + 74, second.begin(), second.begin() + 74);
  EXPECT_EQ(comm_msg_send(nullptr, &w_, pair.data(), 148), COMM_MSG_ERR_TRANS);
  EXPECT_TRUE(drain(raw_, 50).empty());
  // Without CRC they go as they are, with their check byte.
  w_.crc_mode = 0;
  EXPECT_EQ(comm_msg_send(nullptr, &w_, pair.data(), 148), 0);
  EXPECT_EQ(drain(raw_).size(), 148u);
}

TEST_F(Framing, WithoutZlib) {
  // Unloading is for good, so it happens in a child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        cpr_unload();
        bytes m = make_msg(9000);
        apply(&w_, {1, 0}, key_);
        bool strict = comm_msg_send(nullptr, &w_, m.data(), 9064) == COMM_MSG_ERR_CPR &&
                      drain(raw_, 50).empty();
        apply(&w_, {2, 0}, key_);
        bool lenient = comm_msg_send(nullptr, &w_, m.data(), 9064) == 0;
        bytes got = drain(raw_);
        lenient = lenient && got.size() == 9064 && got[18] == 0;
        exit(strict && lenient ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Framing, RdmaKeepsTheTailInTheLength) {
  apply(&w_, {0, 255, -1, -1, 1}, key_);
  w_.vio.type = VIO_TYPE_RDMA;  // socket operations stay in place
  bytes msg = make_msg(20);
  ASSERT_EQ(comm_msg_send(nullptr, &w_, msg.data(), 84), 0);
  w_.vio.type = VIO_TYPE_TCP;
  EXPECT_EQ(body_len(msg.data()), 24u);
  EXPECT_EQ(drain(raw_).size(), 88u);
}

TEST_F(Framing, RawDataMessagesAndSeveralAtOnce) {
  // Command 65: never compressed, encrypted or tailed; the raw block follows.
  setup s{1, 0, 0x802, 0x900, 1};
  apply(&w_, s, key_);
  bytes rio = make_msg(100, COMM_CMD_RIO);
  rio[18] = 1;
  const udbyte extra[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(comm_msg_send_rio(nullptr, &w_, rio.data(), 164, extra, 5), 0);
  bytes got = drain(raw_);
  ASSERT_EQ(got.size(), 169u);
  EXPECT_EQ(got[18], 0);
  EXPECT_EQ(got[19], comm_msg_internal::check_byte(got.data()));
  EXPECT_EQ(memcmp(got.data() + 64, rio.data() + 64, 100), 0);
  // A CRC port checks the byte of a command-65 message, not a tail.
  bytes rio_frame(got.begin(), got.begin() + 164);
  EXPECT_TRUE(comm_msg_recv_check_crc(&w_, rio_frame.data()));
  // Several messages at once are checked, and kept as they are.
  setup crc{0, 255, -1, -1, 1};
  bytes two = wire(crc, make_msg(10));
  bytes more = wire(crc, make_msg(30));
  two.insert(two.end(), more.begin(), more.end());
  apply(&w_, crc, key_);
  ASSERT_TRUE(testsupport::send_all(raw_, two));
  udbyte room[1024];
  udbyte *buf = room;
  udint4 len = 0;
  ASSERT_EQ(comm_msg_mutil_recv(nullptr, &w_, &len, &buf, sizeof room), 0);
  EXPECT_EQ(len, two.size());
  EXPECT_EQ(body_len(buf), 10u) << "each tail is checked and taken off its length";
  two[80] ^= 1;
  ASSERT_TRUE(testsupport::send_all(raw_, two));
  EXPECT_EQ(comm_msg_mutil_recv(nullptr, &w_, &len, &buf, sizeof room), COMM_MSG_ERR_TRANS);
}

TEST_F(Framing, AMessageCutShortDeliversNothing) {
  bytes frame = wire({}, make_msg(100));
  frame.resize(64 + 50);
  ASSERT_TRUE(testsupport::send_all(raw_, frame));
  shutdown(raw_, SHUT_WR);
  apply(&w_, {}, key_);
  udbyte room[256];
  udbyte *buf = room;
  udint4 len = 99;
  EXPECT_EQ(comm_msg_recv(nullptr, &w_, &len, &buf, sizeof room), COMM_MSG_ERR_TRANS);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(buf, room);
}

TEST_F(Framing, WorkBuffers) {
  udbyte *buf = nullptr;
  udint4 cap = 0;
  comm_alloc_msg_buf(nullptr, &buf, &cap, 100);
  EXPECT_EQ(cap, COMM_WORK_BUF_MIN);
  udbyte *first = buf;
  comm_alloc_msg_buf(nullptr, &buf, &cap, COMM_WORK_BUF_MIN - 4);
  EXPECT_EQ(buf, first) << "kept while it has needed + 4 bytes";
  comm_alloc_msg_buf(nullptr, &buf, &cap, COMM_WORK_BUF_MIN - 3);
  EXPECT_EQ(cap, COMM_WORK_BUF_MIN - 3);
  comm_alloc_msg_buf(nullptr, &buf, &cap, COMM_WORK_BUF_MAX + 1);
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(cap, 0u);
}

// Receiving forged or damaged frames.
TEST_F(Framing, RefusalsDeliverNothing) {
  setup plain{};
  setup crc{0, 255, -1, -1, 1};
  setup zlib1{1, 0};
  setup aes{0, 255, 0x802, 0x900};
  setup aes_crc{0, 255, 0x802, 0x900, 1};
  bytes good = wire(aes, make_msg(500));
  auto flip = [](bytes b, size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  // A compressed frame whose length word disagrees with its data.
  bytes cz = wire(zlib1, make_msg(5000));
  bytes cz_len = cz;
  cz_len[64] ^= 0x01;
  // An encrypted body cut below the digest: fix the length and check byte.
  auto shorten = [](bytes b, udint4 body) {
    b.resize(64 + body);
    for (int i = 0; i < 4; i++) b[6 + i] = static_cast<udbyte>(body >> (8 * i));
    b[19] = comm_msg_internal::check_byte(b.data());
    return b;
  };
  bytes ct_cut = shorten(good, 20);
  // The cipher text decrypts, but to other bytes than the digest covers.
  bytes ct_flip = flip(good, 70);
  ct_flip[19] = comm_msg_internal::check_byte(ct_flip.data());
  bytes dg_flip = flip(good, good.size() - 1);
  dg_flip[19] = comm_msg_internal::check_byte(dg_flip.data());
  bytes not_blocks = shorten(good, 33 + 32);
  bytes junk = make_msg(200);
  junk.resize(264);
  junk[19] = comm_msg_internal::check_byte(junk.data());  // compressed in mode 1, but it is not
  bytes two = wire(plain, make_msg(10));
  bytes two_more = wire(plain, make_msg(20));
  two.insert(two.end(), two_more.begin(), two_more.end());
  bytes with_tail = wire(aes_crc, make_msg(300));
  const struct {
    const char *what;
    setup s;
    bytes frame;
    sdint4 code;
  } cases[] = {
      {"good", aes, good, 0},
      {"check byte", plain, flip(wire(plain, make_msg(30)), 19), COMM_MSG_ERR_TRANS},
      {"header byte under the check", plain, flip(wire(plain, make_msg(30)), 2),
       COMM_MSG_ERR_TRANS},
      {"crc tail", crc, flip(wire(crc, make_msg(30)), 64 + 30 + 2), COMM_MSG_ERR_TRANS},
      {"body under the crc", crc, flip(wire(crc, make_msg(30)), 70), COMM_MSG_ERR_TRANS},
      {"tail expected, none came", crc, wire(plain, make_msg(30)), COMM_MSG_ERR_TRANS},
      {"compressed data", zlib1, flip(cz, 80), COMM_MSG_ERR_UNCPR},
      {"uncompressed length word", zlib1, cz_len, COMM_MSG_ERR_UNCPR},
      {"not compressed at all", zlib1, junk, COMM_MSG_ERR_UNCPR},
      {"cipher text", aes, ct_flip, COMM_MSG_ERR_DECRYPT},
      {"digest", aes, dg_flip, COMM_MSG_ERR_DECRYPT},
      {"body shorter than the digest", aes, ct_cut, COMM_MSG_ERR_DECRYPT},
      {"cipher text not whole blocks", aes, not_blocks, COMM_MSG_ERR_DECRYPT},
      {"two messages", plain, two, COMM_MSG_ERR_TRANS},
      {"encrypted, with tail", aes_crc, with_tail, 0},
  };
  for (const auto &c : cases) {
    bytes out;
    EXPECT_EQ(take(c.s, c.frame, &out), c.code) << c.what;
    if (c.code)
      EXPECT_TRUE(out.empty()) << c.what;
    else
      EXPECT_EQ(out.size(), 64u + (c.s.crc ? 300u : 500u)) << c.what;
  }
}

TEST_F(Framing, Heartbeats) {
  setup crc{0, 255, -1, -1, 1};
  for (setup s : {setup{}, crc}) {
    bytes beat = wire(s, make_msg(0, COMM_CMD_HEARTBEAT));
    bytes reply = wire(s, make_msg(40, 7, 9));
    bytes both = beat;
    both.insert(both.end(), beat.begin(), beat.end());
    both.insert(both.end(), reply.begin(), reply.end());
    bytes out;
    ASSERT_EQ(take(s, both, &out, 1, 30), 0);
    ASSERT_EQ(out.size(), 104u);
    EXPECT_EQ(out[4], 7);
    EXPECT_EQ(out[64], make_msg(40, 7, 9)[64]);
    EXPECT_EQ(take(s, both, &out, 0, 30), COMM_MSG_ERR_TRANS) << "the filter off";
    EXPECT_EQ(take(s, both, &out, 1, 0), COMM_MSG_ERR_TRANS) << "no heartbeat agreed";
    // Only heartbeats: the receive waits for the next message.
    s.crc = s.crc;
    apply(&w_, s, key_);
    w_.heartbeat = 30;
    ASSERT_TRUE(testsupport::send_all(raw_, beat));
    std::thread later([&] {
      usleep(50000);
      testsupport::send_all(raw_, reply);
    });
    udbyte room[256];
    udbyte *buf = room;
    udint4 len = 0;
    EXPECT_EQ(comm_msg_recv_low(nullptr, &w_, &len, &buf, sizeof room, 1), 0);
    later.join();
    EXPECT_EQ(len, 104u);
    EXPECT_EQ(buf, room);
  }
}

TEST_F(Framing, PortTypes) {
  bytes msg = make_msg(10);
  udbyte room[128];
  udbyte *buf = room;
  udint4 len = 0;
  const struct {
    udint4 type;
    sdint4 send, recv;
  } cases[] = {{VIO_TYPE_CLOSED, COMM_MSG_ERR_TRANS, COMM_MSG_ERR_TRANS},
               {9, COMM_MSG_ERR_TRANS, COMM_MSG_ERR_TYPE}};
  for (const auto &c : cases) {
    comm_port p;
    comm_port_init_low(&p, c.type);
    p.vio.type = c.type;
    EXPECT_EQ(comm_msg_send(nullptr, &p, msg.data(), 74), c.send) << c.type;
    EXPECT_EQ(comm_msg_recv(nullptr, &p, &len, &buf, sizeof room), c.recv) << c.type;
    comm_port_deinit(nullptr, &p);
  }
}

TEST_F(Framing, LargeRepliesComeInANewBuffer) {
  setup z{1, 1};
  apply(&a_, z, key_);
  apply(&b_, z, key_);
  bytes msg = make_msg(200000);
  ASSERT_EQ(comm_msg_send(nullptr, &a_, msg.data(), 200064), 0);
  udbyte room[32768];
  udbyte *buf = room;
  udint4 len = 0;
  ASSERT_EQ(comm_msg_recv(nullptr, &b_, &len, &buf, sizeof room), 0);
  ASSERT_NE(buf, room);
  EXPECT_EQ(len, 200064u);
  EXPECT_EQ(memcmp(buf + 64, msg.data() + 64, 200000), 0);
  mem_free(nullptr, buf);
  EXPECT_EQ(b_.cpr_buf, nullptr) << "a work buffer above 65,280 bytes is let go";
}

// Large messages of growing and shrinking sizes, up to above the kept
// buffers' cap: each arrives whole, in the caller's buffer when it fits, and
// a port keeps no more than the cap after it. The buffers the port keeps
// stay between messages below the cap.
TEST_F(Framing, KeptBuffersAcrossSizes) {
  const struct {
    setup s;
    const char *what;
  } cases[] = {{{}, "plain"},
               {{1, 1}, "snappy"},
               {{1, 0, -1, -1, 1}, "zlib, crc"},
               {{0, 255, 0x802, 0x900}, "aes + sha256"},
               {{2, 1, 0x104, -1, 1}, "snappy + desede-cfb, crc"}};
  const udint4 sizes[] = {1000,   70000, 300000,  1u << 20, (1u << 20) + 1, 5u << 20,
                          200000, 33000, 5000000, 100,      1u << 20,       1u << 20};
  for (const auto &c : cases) {
    apply(&a_, c.s, key_);
    apply(&b_, c.s, key_);
    for (udbyte one : {0, 1}) {
      b_.recv_one = one;
      const udbyte *kept_before = nullptr;
      udint4 prev = 0;
      for (udint4 size : sizes) {
        std::string what = std::string(c.what) + " recv_one " + std::to_string(one) + " size " +
                           std::to_string(size);
        bytes msg = make_msg(size, 7, static_cast<udbyte>(size));
        bytes sent = msg;
        sdint4 src = -1;
        std::thread tx([&] { src = comm_msg_send(nullptr, &a_, msg.data(), size + 64); });
        udbyte room[32768];
        udbyte *buf = room;
        udint4 len = 0;
        sdint4 rrc = comm_msg_recv(nullptr, &b_, &len, &buf, sizeof room);
        tx.join();
        ASSERT_EQ(src, 0) << what;
        ASSERT_EQ(rrc, 0) << what;
        ASSERT_EQ(len, size + 64) << what;
        EXPECT_EQ(buf == room, len <= sizeof room) << what;
        EXPECT_EQ(memcmp(buf, sent.data(), 18), 0) << what;
        EXPECT_EQ(memcmp(buf + 64, sent.data() + 64, size), 0) << what;
        if (buf != room) mem_free(nullptr, buf);
        for (comm_port *p : {&a_, &b_}) {
          EXPECT_LE(p->keep_recv.cap, COMM_PORT_KEEP_MAX) << what;
          EXPECT_LE(p->keep_cpr.cap, COMM_PORT_KEEP_MAX) << what;
          EXPECT_LE(p->keep_crypt.cap, COMM_PORT_KEEP_MAX) << what;
          EXPECT_LE(p->cpr_buf_cap, COMM_WORK_BUF_KEEP) << what;
          EXPECT_LE(p->crypt_buf_cap, COMM_WORK_BUF_KEEP) << what;
        }
        // An encrypted body arrives in the kept buffer, which a second
        // message of the same size reuses; one above the cap is let go.
        if (c.s.cpr_mode == 0 && size + 64 > COMM_PORT_KEEP_MAX) {
          EXPECT_EQ(b_.keep_recv.p, nullptr) << what;
        } else if (c.s.cipher != -1 && c.s.cpr_mode == 0 && size > sizeof room) {
          EXPECT_NE(b_.keep_recv.p, nullptr) << what;
          if (size == prev) {
            EXPECT_EQ(b_.keep_recv.p, kept_before) << what;
          }
        }
        kept_before = b_.keep_recv.p;
        prev = size;
      }
    }
  }
  // A plain message into a kept buffer far larger than itself comes in a
  // block of its own; the port keeps the buffer.
  setup aes{0, 255, 0x802, 0x900};
  bytes got;
  for (udint4 size : {1u << 20, 100000u}) {
    if (size == 100000u) aes = setup{};
    apply(&a_, aes, key_);
    apply(&b_, aes, key_);
    bytes msg = make_msg(size);
    bytes sent = msg;
    const udbyte *kept = b_.keep_recv.p;
    sdint4 src = -1;
    std::thread tx([&] { src = comm_msg_send(nullptr, &a_, msg.data(), size + 64); });
    ASSERT_EQ(receive(&b_, &got), 0) << size;
    tx.join();
    ASSERT_EQ(src, 0) << size;
    ASSERT_EQ(got.size(), size + 64u) << size;
    EXPECT_EQ(memcmp(got.data() + 64, sent.data() + 64, size), 0) << size;
    if (size == 100000u) {
      EXPECT_EQ(b_.keep_recv.p, kept);
    }
  }
  // A closed port keeps nothing.
  EXPECT_NE(b_.keep_recv.p, nullptr);
  comm_server_disconnect_port(&b_);
  EXPECT_EQ(b_.keep_recv.p, nullptr);
  EXPECT_EQ(b_.keep_recv.cap, 0u);
  EXPECT_EQ(b_.keep_crypt.p, nullptr);
}

// A port's framing is decided from its fields for every message, not once:
// each field that keeps a message off the short path is flipped between two
// messages on one port. The message after the flip must be what a port set
// so from the start sends (or what such a port receives), and the one after
// the flip back the plain message again.
TEST_F(Framing, EveryFieldIsReadAgainForTheNextMessage) {
  using set_fn = void (*)(comm_port *);
  // Above the 8 KiB of compression mode 2; byte 10 makes the header of its
  // CRC-tailed form XOR to zero, so that it would pass for a message with a
  // check byte.
  bytes msg = make_msg(9000);
  msg[10] = 0x08;
  // A received message is msg but for bytes 18 and 19 (the compression
  // flag and the check byte, which are the wire's).
  auto is_msg = [&](const bytes &out) {
    return out.size() == msg.size() - 4 && memcmp(out.data(), msg.data(), 18) == 0 &&
           memcmp(out.data() + 20, msg.data() + 20, out.size() - 20) == 0;
  };
  const udint4 len = 9064;
  // What a new port set so puts on the wire for msg, and the send's code.
  auto fresh_wire = [&](set_fn set, sdint4 *rc) {
    int fd, peer;
    EXPECT_TRUE(tcp_pair(&fd, &peer));
    comm_port p;
    port_on(&p, fd);
    memcpy(p.session_key, key_, 64);
    set(&p);
    bytes m = msg;
    *rc = comm_msg_send(nullptr, &p, m.data(), len);
    p.vio.type = VIO_TYPE_TCP;  // so that the socket is closed
    port_off(&p);
    bytes got = drain(peer, 100);
    close(peer);
    return got;
  };
  auto send_w = [&] {
    bytes m = msg;
    return comm_msg_send(nullptr, &w_, m.data(), len);
  };
  const bytes plain = wire({}, msg);
  ASSERT_EQ(plain.size(), len);
  const struct {
    const char *what;
    set_fn set;
    bool cipher;  // other bytes every time: the peer checks them
    bool shows;   // the message differs from the plain one
  } sends[] = {
      {"crc tail", [](comm_port *p) { p->crc_mode = 1; }, false, true},
      {"crc from the next message", [](comm_port *p) { p->crc_mode = 2; }, false, false},
      {"zlib", [](comm_port *p) { comm_port_set_msg_cpr(p, 1, 0); }, false, true},
      {"snappy", [](comm_port *p) { comm_port_set_msg_cpr(p, 1, 1); }, false, true},
      {"compression above 8 KiB", [](comm_port *p) { comm_port_set_msg_cpr(p, 2, 0); }, false,
       true},
      {"cipher",
       [](comm_port *p) {
         p->cipher_id = 0x802;
         p->hash_id = 0x900;
         p->digest_len = cyt_find_cipher_by_id(0x900)->key_size;
       },
       true, true},
      {"statistics", [](comm_port *p) { p->stat_on = 1; }, false, false},
      {"closed", [](comm_port *p) { p->vio.type = VIO_TYPE_CLOSED; }, false, true},
  };
  for (const auto &c : sends) {
    sdint4 want_rc = 0;
    const bytes want = fresh_wire(c.set, &want_rc);
    apply(&w_, {}, key_);
    ASSERT_EQ(send_w(), 0) << c.what;
    EXPECT_EQ(drain(raw_), plain) << c.what;
    const udint8 count = w_.sent_count, sent = w_.sent_bytes;
    c.set(&w_);
    EXPECT_EQ(send_w(), want_rc) << c.what;
    const bool closed = w_.vio.type == VIO_TYPE_CLOSED;
    w_.vio.type = VIO_TYPE_TCP;
    const bytes got = drain(raw_, closed ? 50 : 200);
    if (c.cipher) {
      EXPECT_EQ(got.size(), want.size()) << c.what;
      bytes out;
      EXPECT_EQ(take({0, 255, 0x802, 0x900}, got, &out), 0) << c.what;
      EXPECT_TRUE(is_msg(out)) << c.what;
    } else {
      EXPECT_EQ(got, want) << c.what;
    }
    EXPECT_EQ(got != plain, c.shows) << c.what;
    EXPECT_EQ(w_.sent_count, count + (closed ? 0 : 1)) << c.what;
    EXPECT_EQ(w_.sent_bytes, sent + got.size()) << c.what;
    apply(&w_, {}, key_);
    w_.stat_on = 0;
    ASSERT_EQ(send_w(), 0) << c.what;
    EXPECT_EQ(drain(raw_), plain) << c.what << ", and back";
  }

  // Receives, each between two plain messages.
  auto recv_w = [&](bytes *out, sdint4 drop = 0) {
    udbyte room[32768];
    udbyte *buf = room;
    udint4 n = 0;
    sdint4 rc = comm_msg_recv_low(nullptr, &w_, &n, &buf, sizeof room, drop);
    out->assign(buf, buf + n);
    return rc;
  };
  auto plain_in = [&](const char *what) {
    ASSERT_TRUE(testsupport::send_all(raw_, plain));
    bytes out;
    EXPECT_EQ(recv_w(&out), 0) << what;
    EXPECT_TRUE(is_msg(out)) << what;
  };
  const struct {
    const char *what;
    setup s;
  } framed[] = {{"crc tail", {0, 255, -1, -1, 1}},
                {"zlib", {1, 0}},
                {"snappy", {1, 1}},
                {"cipher", {0, 255, 0x802, 0x900}}};
  for (const auto &c : framed) {
    const bytes frame = wire(c.s, msg);
    apply(&w_, {}, key_);
    plain_in(c.what);
    bytes out;
    EXPECT_EQ(take(c.s, frame, &out), 0) << c.what;
    EXPECT_TRUE(is_msg(out)) << c.what;
    apply(&w_, {}, key_);
    plain_in(c.what);
  }
  // Dropped heartbeats: one alone is not the message, the next one is.
  {
    const bytes beat = wire({}, make_msg(0, COMM_CMD_HEARTBEAT));
    apply(&w_, {}, key_);
    plain_in("heartbeat");
    w_.heartbeat = 30;
    ASSERT_TRUE(testsupport::send_all(raw_, beat));
    // The heartbeat is there alone before the message is sent.
    pollfd in = {static_cast<int>(w_.vio.sd), POLLIN, 0};
    ASSERT_EQ(poll(&in, 1, 2000), 1);
    std::thread later([&] {
      usleep(30000);
      testsupport::send_all(raw_, plain);
    });
    bytes out;
    EXPECT_EQ(recv_w(&out, 1), 0);
    later.join();
    EXPECT_TRUE(is_msg(out));
    w_.heartbeat = 0;
    plain_in("heartbeat");
  }
  // One message a read: two in one write come one by one (else the two in
  // one read are refused).
  {
    bytes two = plain;
    two.insert(two.end(), plain.begin(), plain.end());
    plain_in("one message a read");
    ASSERT_TRUE(testsupport::send_all(raw_, two));
    usleep(20000);
    w_.recv_one = 1;
    bytes out;
    for (int i = 0; i < 2; i++) {
      EXPECT_EQ(recv_w(&out), 0) << i;
      EXPECT_TRUE(is_msg(out)) << i;
    }
    w_.recv_one = 0;
    plain_in("one message a read");
  }
  // A closed port and a bound that has passed read nothing; the message
  // waits for the port set back.
  const struct {
    const char *what;
    set_fn set, unset;
  } refusals[] = {
      {"closed", [](comm_port *p) { p->vio.type = VIO_TYPE_CLOSED; },
       [](comm_port *p) { p->vio.type = VIO_TYPE_TCP; }},
      {"deadline passed", [](comm_port *p) { p->recv_deadline_us = 1; },
       [](comm_port *p) { p->recv_deadline_us = 0; }},
  };
  for (const auto &c : refusals) {
    plain_in(c.what);
    ASSERT_TRUE(testsupport::send_all(raw_, plain));
    usleep(20000);
    c.set(&w_);
    bytes out;
    EXPECT_EQ(recv_w(&out), COMM_MSG_ERR_TRANS) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    c.unset(&w_);
    EXPECT_EQ(recv_w(&out), 0) << c.what;
    EXPECT_TRUE(is_msg(out)) << c.what;
  }
  // A receive time-out ends a wait for nothing.
  {
    plain_in("time-out");
    ASSERT_EQ(w_.vio.settimeout(&w_.vio, 0, 30), 0);
    bytes out;
    EXPECT_EQ(recv_w(&out), COMM_MSG_ERR_TRANS);
    ASSERT_EQ(w_.vio.settimeout(&w_.vio, 0, 0), 0);
    plain_in("time-out");
  }
  // Statistics time the receive: a message 30 ms late adds its wait.
  {
    plain_in("statistics");
    w_.stat_on = 1;
    const udint8 before = w_.recv_usec;
    std::thread later([&] {
      usleep(30000);
      testsupport::send_all(raw_, plain);
    });
    bytes out;
    EXPECT_EQ(recv_w(&out), 0);
    later.join();
    EXPECT_TRUE(is_msg(out));
    EXPECT_GE(w_.recv_usec - before, 10000u);
    w_.stat_on = 0;
    plain_in("statistics");
  }
  // And the send: a transport taking 20 ms adds its time.
  {
    static sdint8 (*through)(vio *, const void *, size_t);
    through = w_.vio.send;
    w_.vio.send = [](vio *v, const void *p, size_t n) -> sdint8 {
      usleep(20000);
      return through(v, p, n);
    };
    w_.stat_on = 1;
    const udint8 before = w_.send_usec;
    EXPECT_EQ(send_w(), 0);
    EXPECT_GE(w_.send_usec - before, 10000u);
    w_.stat_on = 0;
    w_.vio.send = through;
    EXPECT_EQ(drain(raw_), plain);
  }
}

// A plain message leaves the port's buffers as any message does: what is
// above its caps goes when the send or receive ends, and a receive into the
// port's own kept buffer gives the caller a block of its own.
TEST_F(Framing, APlainMessageLeavesThePortsBuffersAsAnyMessageDoes) {
  const bytes msg = make_msg(1000);
  const bytes plain = wire({}, msg);
  const udint4 len = static_cast<udint4>(plain.size());
  auto recv_into = [&](udbyte **buf, udint4 cap, udint4 *n) {
    EXPECT_TRUE(testsupport::send_all(raw_, plain));
    return comm_msg_recv(nullptr, &w_, n, buf, cap);
  };
  // Each alone: a work buffer above the keep size, a kept one above its cap.
  for (int kept_one = 0; kept_one < 2; kept_one++) {
    if (kept_one) {
      ASSERT_NE(comm_keep_buf_get(nullptr, &w_.keep_cpr, COMM_PORT_KEEP_MAX + 1, 0), nullptr);
    } else {
      w_.crypt_buf =
          static_cast<udbyte *>(mem_malloc_ex(nullptr, COMM_WORK_BUF_KEEP + 1004, KX_FLINE));
      w_.crypt_buf_cap = COMM_WORK_BUF_KEEP + 1000;
    }
    udbyte room[32768];
    udbyte *buf = room;
    udint4 n = 0;
    EXPECT_EQ(recv_into(&buf, sizeof room, &n), 0) << kept_one;
    EXPECT_EQ(bytes(buf, buf + n), plain) << kept_one;
    EXPECT_EQ(w_.crypt_buf, nullptr) << kept_one;
    EXPECT_EQ(w_.keep_cpr.p, nullptr) << kept_one;
  }
  {
    ASSERT_NE(comm_keep_buf_get(nullptr, &w_.keep_crypt, COMM_PORT_KEEP_MAX + 1, 0), nullptr);
    bytes m = msg;
    EXPECT_EQ(comm_msg_send(nullptr, &w_, m.data(), len), 0);
    EXPECT_EQ(drain(raw_), plain);
    EXPECT_EQ(w_.keep_crypt.p, nullptr);
  }
  {
    udbyte *kept = comm_keep_buf_get(nullptr, &w_.keep_recv, 1 << 20, 0);
    ASSERT_NE(kept, nullptr);
    udbyte *buf = kept;
    udint4 n = 0;
    EXPECT_EQ(recv_into(&buf, 1 << 20, &n), 0);
    EXPECT_EQ(bytes(buf, buf + n), plain);
    EXPECT_NE(buf, kept);
    EXPECT_EQ(w_.keep_recv.p, kept);
    if (buf != kept) mem_free(nullptr, buf);
  }
}

// The stream layer counts each whole message it delivers, whatever the
// framing then makes of it: a plain one, one refused for its check byte, one
// above the work size.
TEST_F(Framing, EachDeliveredMessageIsCountedOnce) {
  const bytes small = wire({}, make_msg(1000));
  bytes bad = small;
  bad[19] ^= 0x40;
  const bytes large = wire({}, make_msg(70000));
  const struct {
    const char *what;
    const bytes &in;
    sdint4 rc;
  } cases[] = {{"plain", small, 0}, {"check byte", bad, COMM_MSG_ERR_TRANS}, {"large", large, 0}};
  std::vector<udbyte> room(1 << 17);
  for (const auto &c : cases) {
    apply(&w_, {}, key_);
    const udint8 count = w_.recv_count, got = w_.recv_bytes;
    ASSERT_TRUE(testsupport::send_all(raw_, c.in)) << c.what;
    usleep(20000);
    udbyte *buf = room.data();
    udint4 n = 0;
    EXPECT_EQ(comm_msg_recv(nullptr, &w_, &n, &buf, static_cast<udint4>(room.size())), c.rc)
        << c.what;
    EXPECT_EQ(w_.recv_count, count + 1) << c.what;
    EXPECT_EQ(w_.recv_bytes, got + c.in.size()) << c.what;
    EXPECT_EQ(buf, room.data()) << c.what;
  }
}

// Bad arguments are refused before anything is sent or read: the message
// waits for a receive that can take it.
TEST_F(Framing, BadArgumentsAreRefusedBeforeTheTransport) {
  const bytes plain = wire({}, make_msg(40));
  ASSERT_TRUE(testsupport::send_all(raw_, plain));
  usleep(20000);
  udbyte room[4096];
  udbyte *buf = room, *none = nullptr;
  udint4 n = 7;
  const struct {
    const char *what;
    comm_port *port;
    udint4 *len;
    udbyte **buf;
    udint4 cap;
  } recvs[] = {{"no port", nullptr, &n, &buf, sizeof room},
               {"no length", &w_, nullptr, &buf, sizeof room},
               {"no buffer", &w_, &n, nullptr, sizeof room},
               {"null buffer", &w_, &n, &none, sizeof room},
               {"below a header", &w_, &n, &buf, COMM_MSG_HEAD_LEN - 1}};
  for (const auto &c : recvs) {
    EXPECT_EQ(comm_msg_recv(nullptr, c.port, c.len, c.buf, c.cap), COMM_MSG_ERR_TRANS) << c.what;
    EXPECT_EQ(n, 7u) << c.what;
    EXPECT_EQ(buf, room) << c.what;
  }
  bytes m = make_msg(40);
  EXPECT_EQ(comm_msg_send(nullptr, nullptr, m.data(), 104), COMM_MSG_ERR_TRANS);
  EXPECT_EQ(comm_msg_send(nullptr, &w_, nullptr, 104), COMM_MSG_ERR_TRANS);
  EXPECT_EQ(comm_msg_send(nullptr, &w_, m.data(), COMM_MSG_HEAD_LEN - 1), COMM_MSG_ERR_TRANS);
  EXPECT_TRUE(drain(raw_, 50).empty());
  // Two headers' room: the general receive.
  EXPECT_EQ(comm_msg_recv(nullptr, &w_, &n, &buf, 2 * COMM_MSG_HEAD_LEN), 0);
  EXPECT_EQ(bytes(buf, buf + n), plain);
}

// ---------------------------------------------------------------------------
// Dumps of refused messages

class Dump : public Framing {
 protected:
  void SetUp() override {
    Framing::SetUp();
    root_ = tmp_.path;
    ASSERT_EQ(mkdir((root_ + "/log").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root_ + "/work").c_str(), 0700), 0);
    in_ = std::make_unique<testsupport::ChdirGuard>(root_ + "/work");
    ASSERT_TRUE(in_->ok());
  }
  void TearDown() override {
    in_.reset();
    Framing::TearDown();
  }
  std::vector<std::string> dumps() {
    std::vector<std::string> out;
    DIR *d = opendir((root_ + "/log").c_str());
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(root_ + "/log/" + e->d_name);
    closedir(d);
    return out;
  }
  testsupport::TempDir tmp_{"zql_dump"};
  std::unique_ptr<testsupport::ChdirGuard> in_;
  std::string root_;
};

TEST_F(Dump, RefusedMessagesAreDumpedPrivately) {
  std::string logged;
  elog_set_line_hook(
      [](sdint4 level, const char *line, void *ctx) {
        if (level == ELOG_ERROR) *static_cast<std::string *>(ctx) += line;
      },
      &logged);
  const struct {
    udint2 cmd;
    size_t size;
  } cases[] = {{7, 64 + 300}, {COMM_CMD_LOGIN, 64}, {COMM_CMD_PASSWD_CHG, 64}};
  for (const auto &c : cases) {
    for (const auto &f : dumps()) unlink(f.c_str());
    bytes frame = wire({}, make_msg(300, c.cmd));
    frame[19] ^= 0xFF;
    ASSERT_EQ(take({}, frame, nullptr), COMM_MSG_ERR_TRANS);
    auto files = dumps();
    ASSERT_EQ(files.size(), 1u) << c.cmd;
    struct stat st;
    ASSERT_EQ(stat(files[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<size_t>(st.st_size), c.size)
        << "login and password bodies keep their header only";
    std::string name = files[0].substr(files[0].rfind('/') + 1);
    EXPECT_EQ(name.size(), std::string("comm_msg_20261226061700123.dmp").size()) << name;
    EXPECT_EQ(name.rfind("comm_msg_", 0), 0u);
  }
  elog_set_line_hook(nullptr, nullptr);
  EXPECT_NE(logged.find("comm msg recv msg crc check(0) failed! client_ip: "), std::string::npos)
      << logged;
}

TEST_F(Dump, NoDirectoryOrATakenName) {
  bytes m = make_msg(10);
  EXPECT_EQ(comm_msg_dump(m.data(), 74), 0);
  // Links planted under every name of the next second are never followed. A
  // loaded machine can leave that second before the dump runs: then the try
  // is void and another second is planted.
  std::string target = root_ + "/target";
  sdint4 rc = 0;
  for (int attempt = 0; attempt < 10; attempt++) {
    for (const auto &f : dumps()) unlink(f.c_str());
    time_t now = time(nullptr) + 1;
    struct tm tmv;
    localtime_r(&now, &tmv);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tmv);
    for (int ms = 0; ms < 1000; ms++) {
      char name[128];
      snprintf(name, sizeof name, "%s/log/comm_msg_%s%03d.dmp", root_.c_str(), stamp, ms);
      ASSERT_EQ(symlink(target.c_str(), name), 0);
    }
    while (time(nullptr) < now) usleep(1000);
    rc = comm_msg_dump(m.data(), 74);
    if (rc == COMM_MSG_ERR_DUMP_OPEN) break;
    ASSERT_GT(time(nullptr), now) << "a free name inside the planted second";
  }
  EXPECT_EQ(rc, COMM_MSG_ERR_DUMP_OPEN);
  struct stat st;
  EXPECT_NE(lstat(target.c_str(), &st), 0) << "nothing written through a link";
  (void)!system(("rm -rf " + root_ + "/log").c_str());
  EXPECT_EQ(comm_msg_dump(m.data(), 74), COMM_MSG_ERR_DUMP_OPEN) << "no log directory";
}

}  // namespace
