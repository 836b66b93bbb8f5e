// Behaviours of the server, watcher, archive, apply and monitor messages,
// and the malformed counts and lengths their readers refuse.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/nmsg.h"
#include "nmsg_kinds.h"
#include "pub/utl_misc.h"
#include "support/hex.h"

using testsupport::hex;

namespace {

// Most refusals below are compared with this value. Readers that accept return 0 or the number of
// bytes they used, so a refusal cannot pass for a success.
constexpr sdint4 kBad = NMSG_EC_BAD_MSG;

// A message buffer that starts as 0xEE, so that unwritten bytes show.
struct Buf {
  // The filler must not be 0: several tests look for zeros the builder has to write, and
  // ConfirmationWritesAll128 finds byte 128 still 0xEE to show that the builder stopped in time.
  std::vector<udbyte> b = std::vector<udbyte>(8192, 0xEE);
  udbyte *p() { return b.data(); }
  udbyte &operator[](size_t i) { return b[i]; }
};

// The received form of a header message: enveloped at end and restored.
udint4 receive(udbyte *m, udint4 end) {
  // The envelope goes in at end, so a caller can pass a smaller end than the builder returned to
  // get a body cut short there. What stood behind end may be overwritten, and a message has to be
  // filled again before it is received a second time.
  udint4 t = nmsg_udp_envelope(m, end, 0, nullptr, nullptr, 0, 0, nullptr);
  // This is EXPECT because the ASSERT macros need a void function. A failed restore is recorded
  // and the caller still gets the length.
  EXPECT_EQ(nmsg_udp_unenvelope(m, t), 0);
  return t;
}

// The message has one fixed size whatever the text is. The three texts are an empty one, one that
// fits, and one of 70 that is cut to the 64 bytes at 188 to 251.
TEST(NmsgSvr, ServerInfoSecondFormIsAlways512) {
  std::string t70(70, 'x');
  for (const char *text : {"", "short", t70.c_str()}) {
    Buf m;
    EXPECT_EQ(nmsg_udp_fill_svr_info_new(m.p(), 48, 1, "n", 1, 7, 2, 8, 3, 4, 5, 6, 9, 10, 11, 12,
                                         13, text, 14),
              512u);
    EXPECT_EQ(nmsg_udp_get_len(m.p()), 512u);
    // A cut text fills the slot and leaves no zero in it, so the read is bounded at 64. For the
    // text of 70 both sides are 64 times x.
    EXPECT_EQ(std::string((char *)m.p() + 188, strnlen((char *)m.p() + 188, 64)),
              std::string(text).substr(0, 64));
    // ASSERT stops at the first wrong byte, so a missing tail gives one failure with its offset
    // and not 259 of them.
    for (int i = 253; i < 512; i++) ASSERT_EQ(m[i], 0) << i;
    EXPECT_EQ(kx_le_get_u64(m.p() + 88), 0u);                // value 4
    EXPECT_EQ(kx_le_get_u64(m.p() + 117), 0u);               // value 6
    for (int i = 96; i < 104; i++) EXPECT_EQ(m[i], 0) << i;  // unused bytes go out as zeros
    // One byte more than the slot, for the zero the reader adds when the text fills all 64.
    char out[65];
    udint8 v7;
    EXPECT_EQ(nmsg_udp_get_svr_info_new(m.p(), 512, nullptr, nullptr, nullptr, nullptr, &v7,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, out, nullptr),
              512);
    EXPECT_EQ(v7, 7u);
    EXPECT_EQ(std::string(out), std::string(text).substr(0, 64));
    // One byte short of the fixed size is refused, even though the missing byte belongs to the
    // zero tail.
    EXPECT_EQ(nmsg_udp_get_svr_info_new(m.p(), 511, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, nullptr, out, nullptr),
              kBad);
  }
}

TEST(NmsgSvr, ServerInfoFirstFormReaderOrder) {
  udbyte m[161];
  // Each byte holds its own offset, so a value shows where it was read from: a byte from 116 is
  // 116, and the eight bytes from 96 read as 0x6766656463626160. A reader that takes the wrong
  // offset cannot return the right number by chance.
  for (int i = 0; i < 161; i++) m[i] = (udbyte)i;
  udint8 v[6];
  udbyte b[5];
  udint4 w[3];
  char n1[17], n2[17];
  // &v[5] is passed ahead of &v[4] to follow the reader's output order. That way v[k] holds value
  // k + 1 in the checks below.
  ASSERT_EQ(
      nmsg_udp_get_svr_info(m, 161, nullptr, nullptr, nullptr, &v[0], &v[1], &v[2], &v[3], &v[5],
                            &v[4], &b[0], &b[1], &b[2], &w[0], &b[3], &w[1], &b[4], n1, &w[2], n2),
      161);
  // value 6 at 117 is the fifth output, value 5 at 96 the sixth.
  EXPECT_EQ(v[5], kx_le_get_u64(m + 117));
  EXPECT_EQ(v[4], kx_le_get_u64(m + 96));
  EXPECT_EQ(v[3], kx_le_get_u64(m + 88));
  EXPECT_EQ(b[4], 116);
  EXPECT_EQ(w[1], kx_le_get_u32(m + 112));
  EXPECT_EQ(w[2], kx_le_get_u32(m + 141));
  // All 17 bytes are compared as hex because the name bytes are plain offsets, not text. The last
  // one must be the zero that the reader adds, since the message has no room for it.
  EXPECT_EQ(hex(n1, 17), hex(m + 125, 16) + "00");
  // The second name takes bytes 145 to 160, the end of the message, so 161 is the smallest length
  // that holds every field.
  EXPECT_EQ(hex(n2, 17), hex(m + 145, 16) + "00");
  EXPECT_EQ(nmsg_udp_get_svr_info(m, 160, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            kBad);
}

TEST(NmsgSvr, DetachCounts) {
  udbyte p[64];
  // The length is 2 for the count and 16 for each name, so 3 names give 2 + 48 = 50. A count of
  // 255 stands for no names and gives 2, not 4082.
  EXPECT_EQ(nmsg_udp_detach_info_len_calc(255), 2u);
  EXPECT_EQ(nmsg_udp_detach_info_len_calc(3), 50u);
  // With 255 the builder has no name to write, which is why the null array is allowed here.
  EXPECT_EQ(nmsg_udp_fill_detach_info(p, 255, nullptr), 2u);
  udint2 n = 0;
  char names[2][17];
  EXPECT_EQ(nmsg_udp_get_detach_info(p, 2, &n, names[0], 2), 2);
  EXPECT_EQ(n, 255);
  kx_le_put_u16(p, 0);
  // A count of 0 takes the same two bytes as 255, but the two stay distinct for the caller because
  // the count is handed back as it was sent.
  EXPECT_EQ(nmsg_udp_get_detach_info(p, 2, &n, names[0], 2), 2);
  // More names than slots, or than arrived: refused.
  memset(p + 2, 'a', 48);
  kx_le_put_u16(p, 3);
  // The 50 bytes do hold three names. The refusal comes from the two slots of the output array,
  // which a third name would overrun.
  EXPECT_EQ(nmsg_udp_get_detach_info(p, 50, &n, names[0], 2), kBad);
  kx_le_put_u16(p, 254);
  // Unlike 255, 254 is a real count and needs 2 + 254 * 16 = 4066 bytes. With 50 received it is
  // refused, also when no names are asked for.
  EXPECT_EQ(nmsg_udp_get_detach_info(p, 50, &n, nullptr, 0), kBad);
}

TEST(NmsgSvr, VlxLengthFromTexts) {
  std::string t40(40, 'v');
  // A null text counts as empty, which leaves the 6 fixed bytes. The next call adds 3 and 40 to
  // them for 49.
  EXPECT_EQ(nmsg_udp_vlx_info_len_calc(nullptr, nullptr), 6u);
  EXPECT_EQ(nmsg_udp_vlx_info_len_calc("abc", t40.c_str()), 49u);
  udbyte p[64];
  EXPECT_EQ(nmsg_udp_fill_vlx_info(p, 1, 2, 3, "abc", t40.c_str(), 4), 49u);
  char t1[8], t2[16];
  // The 40 characters do not fit t2. The reader refuses the whole message in that case and does
  // not hand back a cut text.
  EXPECT_EQ(nmsg_udp_get_vlx_info(p, 49, nullptr, nullptr, nullptr, t1, 8, t2, 16, nullptr), kBad);
  EXPECT_EQ(nmsg_udp_get_primary_vlx_info(p + 4, 1, nullptr, nullptr, nullptr, nullptr, 0), kBad);
}

// Readers of header messages whose stored length or count runs past a limit
// or past the received bytes.
TEST(NmsgSvr, BadLengthsAreRefused) {
  // Each case builds a message, spoils it if needed and reads it back. The length that build
  // returns is what counts as received, so a case can report fewer bytes than were written, or
  // more, to choose which check of the reader it reaches.
  struct Case {
    const char *what;
    std::function<udint4(udbyte *)> build;  // returns the received length
    std::function<sdint4(const udbyte *, udint4)> read;
    sdint4 want;
  };
  // The two texts stand on either side of the limit: 512 must come back whole and 513 must be
  // refused.
  std::string sql512(512, 's'), sql513(513, 's');
  Case cases[] = {
      {"SQL of 512",
       [&](udbyte *m) { return nmsg_udp_fill_sql_msg(m, 1, 0, nullptr, 0, sql512.c_str()); },
       [](const udbyte *m, udint4 n) {
         char sql[NMSG_SQL_MAX + 1];
         sdint4 rc = nmsg_udp_get_dw_sql_msg(m, n, nullptr, sql);
         // The reader returns 0 on success, so the text length is returned in its place. A result
         // of 512 then shows that nothing was cut, and a negative result passes through unchanged.
         return rc == 0 ? (sdint4)strlen(sql) : rc;
       },
       512},
      {"SQL of 513",
       [&](udbyte *m) { return nmsg_udp_fill_sql_msg(m, 1, 0, nullptr, 0, sql513.c_str()); },
       [](const udbyte *m, udint4 n) {
         char sql[NMSG_SQL_MAX + 1];
         return nmsg_udp_get_dw_sql_msg(m, n, nullptr, sql);
       },
       kBad},
      {"public key name of 40",
       [](udbyte *m) {
         udint4 l = nmsg_udp_fill_pub_key_info(m, 1, 0, nullptr, "inst", nullptr);
         // The length word of the name is raised from 4 to 40, while inst has room for 16
         // characters and a zero. A reader that took the word as it stands would write past inst.
         kx_le_put_u16(m + 64, 40);
         return l;
       },
       [](const udbyte *m, udint4 n) {
         char inst[17];
         udbyte key[64];
         return nmsg_udp_get_pub_key_info(m, n, inst, key);
       },
       kBad},
      {"public key cut",
       [](udbyte *m) { return nmsg_udp_fill_pub_key_info(m, 1, 0, nullptr, "inst", nullptr) - 1; },
       [](const udbyte *m, udint4 n) { return nmsg_udp_get_pub_key_info(m, n, nullptr, nullptr); },
       kBad},
      {"archive-mode name of 17",
       [](udbyte *m) {
         char names[1][17] = {"abc"};
         udint4 l = nmsg_udp_fill_chg_march_msg(m, 100, 0, nullptr, 0, 0, 0, 1, names[0]);
         kx_le_put_u16(m + 75, 17);
         // Sixteen more bytes are made to arrive so that a name of 17 is complete. The builder
         // gives 75 + 2 + 3 = 80 bytes, the name would end at 94, and 96 are reported. This leaves
         // the name limit as the reason for the refusal, not missing bytes.
         memset(m + l, 'z', 16);
         return l + 16;
       },
       [](const udbyte *m, udint4 n) {
         char names[1][17];
         udint2 c;
         return nmsg_udp_get_chg_march_msg(m, n, nullptr, nullptr, nullptr, &c, names[0], 1);
       },
       kBad},
      {"archive-mode names beyond the slots",
       [](udbyte *m) {
         char names[3][17] = {"a", "b", "c"};
         return nmsg_udp_fill_chg_march_msg(m, 100, 0, nullptr, 0, 0, 0, 3, names[0]);
       },
       [](const udbyte *m, udint4 n) {
         char names[2][17];
         // All three names arrived, but the array has two slots, and the last argument is what
         // tells the reader so.
         return nmsg_udp_get_chg_march_msg(m, n, nullptr, nullptr, nullptr, nullptr, names[0], 2);
       },
       kBad},
      {"last-log name of 17",
       [](udbyte *m) {
         std::string inst(20, 'i');
         udint4 l = nmsg_udp_mdw_fill_last_log_buf_msg(m, 103, 0, nullptr, 0, 0, inst.c_str(), 0,
                                                       nullptr, nullptr, nullptr);
         kx_le_put_u16(m + 70, 17);
         // The length grows by one along with the name, so the name of 17 is not refused merely
         // because its last byte is missing.
         return l + 1;
       },
       [](const udbyte *m, udint4 n) {
         char inst[17];
         return nmsg_udp_mdw_get_last_log_buf_msg(m, n, nullptr, nullptr, inst, nullptr, nullptr,
                                                  nullptr, nullptr, 0);
       },
       kBad},
      {"MPP data beyond the message",
       [](udbyte *m) { return nmsg_udp_fill_mpp_ctl_info(m, 102, 0, nullptr, 100, 0) - 1; },
       [](const udbyte *m, udint4 n) {
         // Both outputs are null, so the refusal rests on the message alone: build reported one
         // byte less than it wrote.
         return nmsg_udp_get_mpp_ctl_info_len(m, n, nullptr, nullptr);
       },
       kBad},
      {"log text beyond its buffer",
       [](udbyte *m) {
         return nmsg_udp_fill_log_info(m, 1, 0, nullptr, "i", "a log text of 25 bytes...");
       },
       [](const udbyte *m, udint4 n) {
         // The text has exactly 25 characters, so it would fill log and leave no place for the
         // closing zero. The longest text this buffer can take is 24.
         char inst[17], log[25];
         return nmsg_udp_get_log_info(m, n, inst, log, sizeof log, nullptr);
       },
       kBad},
  };
  for (const Case &c : cases) {
    // A new buffer for each case keeps bytes of an earlier message from standing in for bytes the
    // current builder failed to write.
    Buf m;
    udint4 n = c.build(m.p());
    EXPECT_EQ(c.read(m.p(), n), c.want) << c.what;
  }
}

TEST(NmsgSvr, ArchiveModeNameCutTo16) {
  Buf m;
  char names[1][17];
  memcpy(names[0], "abcdefghijklmnopqrst", 17);  // 17 bytes, no zero within the slot
  udint4 l = nmsg_udp_fill_chg_march_msg(m.p(), 100, 0, nullptr, 1, 2, 3, 1, names[0]);
  // The fixed part of 75 bytes ends with the count at 73. The one name adds its length word and 16
  // characters, which makes 93.
  EXPECT_EQ(l, 75u + 2 + 16);
  EXPECT_EQ(kx_le_get_u16(m.p() + 75), 16);
  char out[1][17];
  udint2 n;
  EXPECT_EQ(nmsg_udp_get_chg_march_msg(m.p(), l, nullptr, nullptr, nullptr, &n, out[0], 1), 0);
  EXPECT_STREQ(out[0], "abcdefghijklmnop");
  // A count of 0 reads nothing further.
  kx_le_put_u16(m.p() + 73, 0);
  // The received length of 75 ends right behind the count, so reading even one length word would
  // run past it.
  EXPECT_EQ(nmsg_udp_get_chg_march_msg(m.p(), 75, nullptr, nullptr, nullptr, &n, out[0], 1), 0);
}

// The broadcast reader follows the envelope offset for bodies of older senders.
TEST(NmsgSvr, BroadcastShortBodies) {
  // The arrays here limit what a caller may ask for: n is at most 2 and count_m at most 1. In the
  // message the n values follow the first 94 bytes, then come the entries, one half for each
  // entry, and word 4 as the last four bytes.
  auto fill = [](udbyte *m, udint2 n, udint2 count_m, const char *text, sdint4 w4) {
    sdint4 vals[2] = {100, 200}, eb[1] = {1}, ew[1] = {2};
    udint8 ea[1] = {3}, ebb[1] = {4};
    const char *texts[1] = {text};
    udint2 halves[1] = {5};
    return nmsg_upd_fill_svr2_bro_msg(m, 0, 47, "s", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, n, vals,
                                      count_m, eb, ea, ew, ebb, nullptr, nullptr, texts, halves,
                                      w4);
  };
  // The starting values -7 and 9 differ from what the reader stores for an absent field, such as
  // 0, -1, 255 or 65535. A check can therefore tell a field the reader left alone from one it set
  // to a default.
  struct Out {
    sdint4 w3 = -7, w4 = -7;
    sdint2 h6 = 0, h7 = 0, h8 = 0;
    udint2 n = 9, m = 9, halves[2] = {9, 9};
    sdint4 vals[2];
    char texts[2][129];
    sdint4 read(const udbyte *b, udint4 len) {
      return nmsg_upd_get_svr2_bro_msg(b, len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, &w3, &h6, &h7, &h8, &n,
                                       vals, 2, &m, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, texts[0], 2, halves, &w4);
    }
  };
  {  // Envelope offset 82: word 3 65535, halves 6 to 8 -1, nothing more read.
    // The fields past offset 82 are cut off by the envelope, so the reader must supply them.
    // Halves 6 to 8 were filled with 0 and still have to come back as -1.
    Buf m;
    nmsg_upd_fill_svr2_bro_msg(m.p(), nmsg_test::kWord, 47, nmsg_test::kName, 1, 2, 3, 4, 5, 6, 7,
                               0, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, 0);
    udint4 t = nmsg_udp_envelope(m.p(), 82, 0, nullptr, nullptr, 0, 0, nullptr);
    // The bytes are compared while the envelope is still on, since the golden case holds the
    // enveloped form.
    EXPECT_EQ(hex(m.p(), t), hex(nmsg_test::golden("bro_off_82")));
    ASSERT_EQ(nmsg_udp_unenvelope(m.p(), t), 0);
    Out o;
    EXPECT_EQ(o.read(m.p(), t), 0);
    EXPECT_EQ(o.w3, 65535);
    EXPECT_EQ(o.h6, -1);
    EXPECT_EQ(o.h7, -1);
    EXPECT_EQ(o.h8, -1);
    // Both counts keep their starting 9, so a caller that may receive this short form has to set
    // them before the call.
    EXPECT_EQ(o.n, 9);
    EXPECT_EQ(o.m, 9);
  }
  {  // The body ends after the values: m 0.
    Buf m;
    fill(m.p(), 2, 0, nullptr, 0);
    // The cut is at 94 + 2 * 4 = 102, right behind the two values.
    udint4 t = receive(m.p(), 94 + 8);
    Out o;
    EXPECT_EQ(o.read(m.p(), t), 0);
    EXPECT_EQ(o.n, 2);
    EXPECT_EQ(o.vals[1], 200);
    // Here the entry count is set to 0, unlike in the shortest form above, where it stays as the
    // caller left it.
    EXPECT_EQ(o.m, 0);
    EXPECT_EQ(o.w4, -7);
  }
  {  // Ends after the entries: halves 0, word 4 untouched; after the halves: 255.
    Buf m;
    udint4 full = fill(m.p(), 0, 1, "txt", 77);
    // Word 4 takes the last 4 bytes and the half of the single entry the 2 before it. Taking off
    // both leaves a body that ends with the entry's text.
    udint4 entries_end = full - 4 - 2;
    Out o;
    EXPECT_EQ(o.read(m.p(), receive(m.p(), entries_end)), 0);
    EXPECT_EQ(o.m, 1);
    EXPECT_STREQ(o.texts[0], "txt");
    EXPECT_EQ(o.halves[0], 0);
    EXPECT_EQ(o.w4, -7);
    Out o2;
    // The first receive put its envelope where the half and word 4 had been, so the message is
    // filled again before the next cut. The same holds for the third read.
    fill(m.p(), 0, 1, "txt", 77);
    EXPECT_EQ(o2.read(m.p(), receive(m.p(), full - 4)), 0);
    EXPECT_EQ(o2.halves[0], 5);
    // With the halves present and word 4 missing, the reader stores 255. In the shorter body above
    // it left the word untouched, so the value depends on how far the body reaches.
    EXPECT_EQ(o2.w4, 255);
    Out o3;
    fill(m.p(), 0, 1, "txt", 77);
    EXPECT_EQ(o3.read(m.p(), receive(m.p(), full)), 0);
    EXPECT_EQ(o3.w4, 77);
  }
  {  // An entry text of 129 bytes; an envelope offset beyond what arrived.
    Buf m;
    // The text slots of Out have 129 bytes, enough for 128 characters and a zero. This text is one
    // too long, although the whole message arrived.
    std::string t129(129, 't');
    udint4 full = fill(m.p(), 0, 1, t129.c_str(), 0);
    Out o;
    EXPECT_EQ(o.read(m.p(), receive(m.p(), full)), kBad);
    full = fill(m.p(), 0, 1, "ok", 0);
    receive(m.p(), full);
    // The envelope was set at the full length, but the reader is told that 90 bytes arrived. It
    // must compare the two and not trust the stored offset.
    EXPECT_EQ(o.read(m.p(), 90), kBad);
  }
}

TEST(NmsgSvr, SuspensionCheckNameOf17) {
  Buf m;
  udint8 a[1] = {1}, b[1] = {2};
  udint4 l = nmsg_udp_fill_check_suspend_msg(m.p(), 225, 0, nullptr, 1, "inst", 2, 1, a, b);
  // The total is 76 fixed bytes, the name without padding, and 16 for the one pair of values.
  EXPECT_EQ(l, 76u + 4 + 16);
  // It starts at 1 so that the 0 checked below must come from the parser.
  sdint4 st = 1;
  char inst[17];
  EXPECT_EQ(nmsg_udp_parse_check_suspend_msg(m.p(), l, nullptr, inst, nullptr, nullptr, nullptr,
                                             nullptr, 0, &st),
            (sdint4)l);
  EXPECT_EQ(st, 0);
  // This name is 16 characters long, the most the reader's slot takes, and the next one is 17. The
  // builder writes both uncut, so the limit is kept by the parser.
  l = nmsg_udp_fill_check_suspend_msg(m.p(), 225, 0, nullptr, 1, "instance-name-17", 2, 1, a, b);
  EXPECT_EQ(kx_le_get_u16(m.p() + 68), 16);
  l = nmsg_udp_fill_check_suspend_msg(m.p(), 225, 0, nullptr, 1, "instance-name-017", 2, 1, a, b);
  EXPECT_EQ(l, 76u + 17 + 16);
  // This parser reports the refusal through st, while its result is the position it had reached:
  // the name length is at 68 and the name would start at 70. A caller that looks only for a
  // negative result would miss the error.
  EXPECT_EQ(nmsg_udp_parse_check_suspend_msg(m.p(), l, nullptr, inst, nullptr, nullptr, nullptr,
                                             nullptr, 0, &st),
            70);
  EXPECT_EQ(st, kBad);
}

TEST(NmsgSvr, ErrorTextLimits) {
  // Builds a reply of 64 zero bytes, then one field for each of lens, then the error text, each
  // with a 4-byte length in front. A length of 0 or less is written as it is with no bytes behind
  // it, which is how the negative case below is made.
  auto reply = [](std::vector<sdint4> lens, size_t text_len, std::vector<udbyte> *m) {
    m->assign(64, 0);
    for (sdint4 l : lens) {
      udbyte w[4];
      kx_le_put_i32(w, l);
      m->insert(m->end(), w, w + 4);
      m->insert(m->end(), l > 0 ? l : 0, 'f');
    }
    udbyte w[4];
    kx_le_put_i32(w, (sdint4)text_len);
    m->insert(m->end(), w, w + 4);
    // The running alphabet makes a copy that starts at the wrong place visible, and differs from
    // the run of f in the skipped fields.
    for (size_t i = 0; i < text_len; i++) m->push_back((udbyte)('a' + i % 26));
  };
  struct Case {
    size_t text_len;
    sdint4 want;
    // Up to 2048 characters are copied. A longer text is cut there and still counts as success, so
    // 3000 gives result 0 and 2048 characters.
    size_t copied;
  } cases[] = {{0, 0, 0}, {2047, 0, 2047}, {2048, 0, 2048}, {3000, 0, 2048}};
  for (const Case &c : cases) {
    std::vector<udbyte> m;
    // The reader has to step over the three fields: 64 + 5 + 4 + 7 = 80 is where the text length
    // stands, and the text starts at 84.
    reply({1, 0, 3}, c.text_len, &m);
    // With no zero in the buffer beforehand, strlen gives the right count only if the reader ends
    // the text itself, also when it is empty.
    std::vector<char> out(NMSG_ERR_TEXT_CAP, 'X');
    EXPECT_EQ(nmsg_resp_get_err_msg(m.data(), (udint4)m.size(), out.data()), c.want);
    EXPECT_EQ(strlen(out.data()), c.copied) << c.text_len;
    EXPECT_EQ(memcmp(out.data(), m.data() + m.size() - c.text_len, c.copied), 0);
  }
  std::vector<udbyte> m;
  std::vector<char> out(NMSG_ERR_TEXT_CAP);
  // A length of -1 must be refused and not added to the position, which would move the reader
  // backwards.
  reply({1, -1, 3}, 5, &m);
  EXPECT_EQ(nmsg_resp_get_err_msg(m.data(), (udint4)m.size(), out.data()), kBad);
  reply({1, 0, 3}, 5, &m);
  EXPECT_EQ(nmsg_resp_get_err_msg(m.data(), (udint4)m.size() - 1, out.data()), kBad);
  // The first field's length becomes the largest signed value. Added to the position of 68 it no
  // longer fits a signed 32-bit number, so the reader must compare it with the bytes left and not
  // with a sum that could wrap.
  kx_le_put_i32(m.data() + 64, 0x7FFFFFFF);
  EXPECT_EQ(nmsg_resp_get_err_msg(m.data(), (udint4)m.size(), out.data()), kBad);
}

// ---- archive and apply ----

nmsg_arch_state state_with(udbyte k) {
  // Callers keep k at 16 or less, the most members the messages allow. The other fields come from
  // arch_state, and each name made here has 8 characters.
  nmsg_arch_state s = nmsg_test::arch_state();
  s.n_member = k;
  for (int i = 0; i < k; i++) snprintf(s.member[i], 17, "member%02d", i);
  return s;
}

TEST(NmsgArch, ExtendedInformationEntries) {
  nmsg_arch_state st[2] = {state_with(2), state_with(0)};
  udbyte kinds[2] = {7, 8};
  Buf p;
  // a 0, b 2: mode 1 carries the b entries, mode 0 none.
  udint4 l1 = nmsg_udp_fill_arch_info_ex(p.p(), 1, 0, 2, kinds, st, 1);
  // The head takes 6 bytes and an entry 29 plus 17 for each member. The entry with two members
  // takes 63 and the empty one 29, 98 in all.
  EXPECT_EQ(l1, 6u + (29 + 34) + 29);
  nmsg_arch_state out[2];
  udbyte ko[2];
  EXPECT_EQ(nmsg_udp_get_arch_info_ex(p.p(), l1, nullptr, nullptr, nullptr, ko, out, 2, 1),
            (sdint4)l1);
  EXPECT_EQ(ko[1], 8);
  EXPECT_STREQ(out[0].member[1], "member01");
  EXPECT_EQ(out[0].word, 5);  // the low byte of 0x105, back as an int32
  EXPECT_EQ(nmsg_udp_fill_arch_info_ex(p.p(), 1, 0, 2, kinds, st, 0), 6u);
  // The calculation assumes 16 members in each entry: 29 + 16 * 17 = 301, and 3 * 301 + 6 = 909.
  // An entry that really has 16 members, as below, reaches that size exactly.
  EXPECT_EQ(nmsg_udp_arch_info_len_calc_ex(3), 909u);
  nmsg_arch_state full = state_with(16);
  EXPECT_EQ(nmsg_udp_fill_arch_info_ex(p.p(), 0, 1, 0, kinds, &full, 0),
            nmsg_udp_arch_info_len_calc_ex(1));
  // More entries than slots; a member count above 16.
  EXPECT_EQ(nmsg_udp_get_arch_info_ex(p.p(), 307, nullptr, nullptr, nullptr, nullptr, out, 0, 0),
            kBad);
  // Byte 7 is the member count of the first entry. The slot count is now 1, so the refusal comes
  // from the 17 and not from a lack of slots as in the call before.
  p[7] = 17;
  EXPECT_EQ(nmsg_udp_get_arch_info_ex(p.p(), 307, nullptr, nullptr, nullptr, nullptr, out, 1, 0),
            kBad);
}

TEST(NmsgArch, InformationLengths) {
  Buf p;
  EXPECT_EQ(nmsg_udp_fill_arch_info(p.p(), 9, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            6u);
  EXPECT_EQ(hex(p.p(), 6), "090000000000");
  // The result is 12 plus 960, 959, 958 and 1218 for each item of the four counts. The last row
  // gives 14719 + 12 = 14731. With nothing to send it is 12 where the builder above writes 6, so
  // it is not the built length.
  struct {
    udint4 a, b, c, d, want;
  } calc[] = {{0, 0, 0, 0, 12},  {1, 0, 0, 0, 972},  {0, 1, 0, 0, 971},
              {0, 0, 1, 0, 970}, {0, 0, 0, 1, 1230}, {2, 3, 4, 5, 1920 + 2877 + 3832 + 6090 + 12}};
  for (auto &c : calc) EXPECT_EQ(nmsg_udp_arch_info_len_calc(c.a, c.b, c.c, c.d), c.want);
  // The text is written at its own length after 147 fixed bytes. The last one has 18 characters
  // and gives 165, so this builder does not cut at 16.
  for (const char *f3 : {"", "dest", "a-destination-name"})
    EXPECT_EQ(nmsg_udp_arch_send_info_fill(p.p(), 0, 0, f3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0),
              147 + strlen(f3));
  EXPECT_EQ(nmsg_udp_fill_sync_arch_info(p.p(), 0, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(nmsg_udp_apply_stat_calc(0), 245u);
  // Each value adds 8 bytes to the 245 fixed ones: 245 + 320 * 8 = 2805.
  EXPECT_EQ(nmsg_udp_apply_stat_calc(320), 2805u);
  // The subscription reader keeps the last entry's pairs.
  nmsg_arch_state st[2] = {state_with(1), state_with(1)};
  nmsg_arch_send_info si[2] = {nmsg_test::send_info(), nmsg_test::send_info()};
  udint8 pa[1] = {11}, pb[1] = {22};
  udint4 l = nmsg_udp_fill_subscb_arch_info(p.p(), 2, st, si, 3, 1, pa, pb);
  udint2 n, v, np;
  udint8 oa[1], ob[1];
  // The entries are skipped with null outputs and 0 slots. The pairs are asked for and need a slot
  // count of at least 1, which the second call below does not give.
  EXPECT_EQ(nmsg_udp_get_subscb_arch_info(p.p(), l, &n, nullptr, nullptr, 0, &v, &np, oa, ob, 1),
            (sdint4)l);
  EXPECT_EQ(oa[0], 11u);
  EXPECT_EQ(ob[0], 22u);
  EXPECT_EQ(nmsg_udp_get_subscb_arch_info(p.p(), l, &n, nullptr, nullptr, 0, &v, &np, oa, ob, 0),
            kBad);
}

TEST(NmsgArch, ArchiveArrayChecks) {
  // count, then entries of: name length, status bytes (one per array given), name.
  auto msg = [](std::vector<udbyte> body) {
    // The body follows a 64-byte header in which only the length at 0 and the command at 5 are
    // set.
    std::vector<udbyte> m(64, 0);
    m.insert(m.end(), body.begin(), body.end());
    kx_le_put_u32(m.data(), (udint4)m.size());
    kx_le_put_u16(m.data() + 5, 206);
    return m;
  };
  // In the first case the bytes 2, 1, a, b are an entry named ab with status 1, and 1, 0, c one
  // named c with status 0. The count may not exceed the 8 slots of names, and a name may not
  // exceed 16.
  struct Case {
    const char *what;
    std::vector<udbyte> body;
    sdint4 want;
  } cases[] = {
      {"two entries", {2, 2, 1, 'a', 'b', 1, 0, 'c'}, 0},
      {"count 0", {0}, 0},
      {"count 9", {9, 1, 1, 'a'}, kBad},
      {"name of 17", {1, 17, 1, 'a'}, kBad},
      {"entry past the length", {2, 2, 1, 'a', 'b'}, kBad},
      {"name past the length", {1, 3, 1, 'a'}, kBad},
  };
  for (const Case &c : cases) {
    std::vector<udbyte> m = msg(c.body);
    char names[8][17];
    udbyte s1[8] = {0};
    udbyte n;
    udint2 cmd;
    // The reader takes no slot count for its arrays, so they must hold 8 entries. One status array
    // is given and the other is null, which matches the single status byte in each entry above.
    EXPECT_EQ(
        nmsg_udp_get_arch_arr_info(m.data(), (udint4)m.size(), &cmd, &n, names[0], s1, nullptr),
        c.want)
        << c.what;
    if (c.want == 0 && n == 2) {
      EXPECT_EQ(cmd, 206);
      EXPECT_STREQ(names[0], "ab");
      EXPECT_STREQ(names[1], "c");
      EXPECT_EQ(s1[0], 1);
    }
  }
  // The length word, not the received bytes, ends the entries.
  std::vector<udbyte> m = msg({2, 2, 1, 'a', 'b', 1, 0, 'c'});
  kx_le_put_u32(m.data(), 70);
  EXPECT_EQ(nmsg_udp_get_arch_arr_info(m.data(), (udint4)m.size(), nullptr, nullptr, nullptr,
                                       nullptr, nullptr),
            kBad);
}

TEST(NmsgArch, NamedMessagesAndRecovery) {
  Buf m;
  std::string long_name(17, 'n');
  // The two builders share a signature and a layout: 70 fixed bytes and then the name, with a null
  // name counting as empty.
  for (auto fill : {nmsg_udp_fill_arch_send_pll_msg, nmsg_udp_fill_recovery_msg}) {
    EXPECT_EQ(fill(m.p(), 210, 0, nullptr, 1, nullptr), 70u);
    EXPECT_EQ(fill(m.p(), 210, 0, nullptr, 1, "inst"), 74u);
  }
  // The builder lets the 17 characters through. Both readers have to refuse them, as inst holds 16
  // and a zero.
  udint4 l = nmsg_udp_fill_recovery_msg(m.p(), 241, 0, nullptr, 1, long_name.c_str());
  char inst[17];
  EXPECT_EQ(nmsg_udp_get_recovery_msg(m.p(), l, nullptr, inst), kBad);
  EXPECT_EQ(nmsg_udp_get_arch_send_pll_msg(m.p(), l, nullptr, inst), kBad);
  // A recovery text above its 513-byte slot.
  udint8 v[1] = {1};
  sdint4 a[1] = {2};
  static char texts[1][NMSG_RECOV_TEXT] = {"t"};
  l = nmsg_udp_fill_last_recov_info(m.p(), 1, v, a, a, a, texts[0]);
  // The count takes 2 bytes, and an entry has 24 fixed ones followed by its text, here a single
  // character.
  EXPECT_EQ(l, 2u + 25);
  EXPECT_EQ(nmsg_udp_fill_last_recov_info(m.p(), 1, v, a, a, a, nullptr), 2u + 24);
  kx_le_put_u16(m.p() + 2 + 22, 514);
  // The length word stands at 22 within the entry. With 8000 bytes given as received, a text of
  // 514 would fit the message, so it is the slot size that refuses it.
  EXPECT_EQ(nmsg_udp_get_last_recov_info(m.p(), 8000, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 0),
            kBad);
}

TEST(NmsgArch, ApplyInformationCounts) {
  udbyte p[256];
  udint8 a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
  EXPECT_EQ(nmsg_rlog_apply_info_calc(0), 10u);
  // Ten bytes come first and each entry adds 18, so three give 64. The primary form further down
  // has the same entries behind 2 bytes, which gives 56.
  EXPECT_EQ(nmsg_rlog_apply_info_calc(3), 64u);
  EXPECT_EQ(nmsg_rlog_apply_info_fill(p, 1, 2, 0, 3, 4, a, b), 10u);
  udbyte n;
  EXPECT_EQ(nmsg_rlog_apply_info_parse(p, 10, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                                       nullptr, 0),
            10);
  // The last single value is passed as 0x1FF and comes back as 0xFF, because one byte of it
  // reaches the reader.
  EXPECT_EQ(nmsg_rlog_apply_info_fill(p, 1, 2, 3, 3, 0x1FF, a, b), 64u);
  udbyte v4;
  udint8 oa[3], ob[3];
  EXPECT_EQ(nmsg_rlog_apply_info_parse(p, 64, nullptr, nullptr, &n, nullptr, &v4, oa, ob, 3), 64);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(v4, 0xFF);
  EXPECT_EQ(ob[2], 6u);
  // Two slots for three entries are refused here, and one missing byte in the next call.
  EXPECT_EQ(nmsg_rlog_apply_info_parse(p, 64, nullptr, nullptr, &n, nullptr, &v4, oa, ob, 2), kBad);
  EXPECT_EQ(nmsg_rlog_apply_info_parse(p, 63, nullptr, nullptr, &n, nullptr, &v4, oa, ob, 3), kBad);
  kx_le_put_u16(p + 8, 256);  // only the low byte counts: none
  // 256 is 0x0100, whose low byte is 0. The parser therefore stops after the first 10 bytes
  // although the three entries are still there.
  EXPECT_EQ(nmsg_rlog_apply_info_parse(p, 64, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                                       nullptr, 0),
            10);
  EXPECT_EQ(nmsg_primary_rlog_apply_info_calc(0), 2u);
  EXPECT_EQ(nmsg_primary_rlog_apply_info_calc(3), 56u);
  EXPECT_EQ(nmsg_primary_rlog_apply_info_fill(p, 3, 1, 2, a, b), 56u);
  EXPECT_EQ(nmsg_primary_rlog_apply_info_parse(p, 56, &n, nullptr, nullptr, oa, ob, 3), 56);
  EXPECT_EQ(nmsg_primary_rlog_apply_info_parse(p, 55, &n, nullptr, nullptr, oa, ob, 3), kBad);
}

TEST(NmsgArch, ApplyStatisticsRings) {
  // Each ring has its own range of ten, so a value taken from the wrong ring or the wrong slot is
  // recognised at once.
  sdint4 ri[5] = {10, 11, 12, 13, 14}, ai[5] = {30, 31, 32, 33, 34};
  udint8 ru[5] = {20, 21, 22, 23, 24}, wu[5] = {40, 41, 42, 43, 44}, au[5] = {50, 51, 52, 53, 54};
  // The position names the slot to be written next, so the latest sample is the one before it,
  // wrapping at 5: position 0 gives index 4 and position 2 gives index 1. With no samples the
  // position is ignored and zeros are sent.
  struct Case {
    sdint4 count, pos, index;  // index -1: zeros
  } cases[] = {{5, 0, 4}, {5, 2, 1}, {0, 3, -1}};
  for (const Case &c : cases) {
    auto s = std::make_unique<nmsg_rapply_stat>();
    memset(s.get(), 0, sizeof *s);
    s->n_sample = c.count;
    s->ring_pos = c.pos;
    s->res_ring_i = ri;
    s->res_ring_u = ru;
    s->wait_ring_u = wu;
    s->apply_ring_i = ai;
    s->apply_ring_u = au;
    s->r1 = 7;
    s->w3 = 8;
    s->a8 = 9;
    strcpy(s->inst, "inst1");
    s->n_val = 2;
    s->val[1] = 99;
    // The buffer holds the record count and two segments with two values each: 2 + 2 * (245 + 16)
    // = 524 bytes.
    std::vector<udbyte> p(2 + 2 * nmsg_udp_apply_stat_calc(2));
    kx_le_put_u16(p.data(), 2);
    udint4 l = nmsg_apply_stat_fill(p.data() + 2, s.get());
    EXPECT_EQ(l, 261u);
    // The second segment is a copy of the first, and the checks look at the second record. They
    // hold only if the parser steps over the first segment by its exact length.
    memcpy(p.data() + 2 + l, p.data() + 2, l);
    auto out = std::make_unique<nmsg_rapply_stat[]>(2);
    udint2 count;
    EXPECT_EQ(nmsg_rapply_stat_parse(p.data(), (udint4)p.size(), out.get(), 2, &count),
              (sdint4)p.size());
    const nmsg_rapply_stat &o = out[1];
    bool z = c.index < 0;
    EXPECT_EQ(o.last_res_i, z ? 0 : ri[c.index]);
    EXPECT_EQ(o.last_res_u, z ? 0 : ru[c.index]);
    EXPECT_EQ(o.last_wait_u, z ? 0 : wu[c.index]);
    EXPECT_EQ(o.last_apply_i, z ? 0 : ai[c.index]);
    EXPECT_EQ(o.last_apply_u, z ? 0 : au[c.index]);
    // These fields are held back as well when there are no samples, while the name and the values
    // below are sent in both cases.
    EXPECT_EQ(o.r1, z ? 0u : 7u);
    EXPECT_EQ(o.w3, z ? 0u : 8u);
    EXPECT_EQ(o.a8, z ? 0 : 9);
    EXPECT_STREQ(o.inst, "inst1");
    EXPECT_EQ(o.val[1], 99u);
    // The rings stay with the sender. A parsed record has the latest sample in its last_ fields,
    // so a receiver must not look for data behind the ring pointers.
    EXPECT_EQ(o.res_ring_i, nullptr);
    // Fewer record slots than segments.
    EXPECT_EQ(nmsg_rapply_stat_parse(p.data(), (udint4)p.size(), out.get(), 1, &count), kBad);
  }
}

TEST(NmsgArch, ApplyStatisticsOver320) {
  // One value more than the 320 a record can hold. The builder does not stop it, so the limit has
  // to be kept when reading.
  std::vector<udint8> vals(321, 1);
  std::vector<udbyte> p(2 + nmsg_udp_apply_stat_calc(321));
  kx_le_put_u16(p.data(), 1);
  nmsg_udp_apply_stat_fill(p.data() + 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           0, 0, 0, "i", 0, 0, 0, 0, 0, 0, 0, 321, vals.data(), 0, 0);
  auto out = std::make_unique<nmsg_rapply_stat>();
  EXPECT_EQ(nmsg_rapply_stat_parse(p.data(), (udint4)p.size(), out.get(), 1, nullptr), kBad);
  udint8 few[4];
  udint4 n;
  // The single-segment reader works against the caller's array and count, here 4 slots for 321
  // values, and must refuse before it copies.
  EXPECT_EQ(nmsg_udp_apply_stat_get(p.data() + 2, (udint4)p.size() - 2, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    &n, few, 4, nullptr, nullptr),
            kBad);
}

TEST(NmsgArch, RaftMembers) {
  udbyte p[256];
  // With no members the message is the 4-byte count, two 4-byte numbers and one byte, 13 in all.
  // None of the member arrays is touched, so they may be null.
  EXPECT_EQ(nmsg_udp_fill_mraft_info(p, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1,
                                     -2, 3),
            13u);
  // It starts at 9 to show that the reader really stores the 0.
  udint4 n = 9;
  sdint4 e, f;
  udbyte g;
  EXPECT_EQ(nmsg_udp_get_mraft_info(p, 13, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    0, &e, &f, &g),
            13);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(e, -1);
  EXPECT_EQ(f, -2);
  EXPECT_EQ(g, 3);
  char names[2][17] = {"a", "b"}, texts[2][65] = {"x", "y"};
  sdint4 v[2] = {1, 2};
  udint4 l = nmsg_udp_fill_mraft_info(p, 2, names[0], v, v, v, texts[0], v, 0, 0, 0);
  char on[1][17], ot[1][65];
  EXPECT_EQ(nmsg_udp_get_mraft_info(p, l, &n, on[0], nullptr, nullptr, nullptr, ot[0], nullptr, 1,
                                    nullptr, nullptr, nullptr),
            kBad);
  kx_le_put_u32(p, 0x10000000);  // a count no datagram holds
  // Multiplied by an entry size of 16, this count would wrap to 0 in 32 bits and seem to fit. The
  // reader must refuse it even though no member output is asked for.
  EXPECT_EQ(nmsg_udp_get_mraft_info(p, l, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    0, nullptr, nullptr, nullptr),
            kBad);
  // The count is put back to a valid 1 first, so that the name length at 4 is what the reader
  // refuses.
  kx_le_put_u32(p, 1);
  kx_le_put_u16(p + 4, 17);  // a name above 16
  EXPECT_EQ(nmsg_udp_get_mraft_info(p, l, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    0, nullptr, nullptr, nullptr),
            kBad);
}

// ---- monitor ----

TEST(NmsgMon, StartupCarriesVersionAndOwnPid) {
  // The same arguments are sent under both commands. Only 212 puts the version and the process id
  // of the caller in place of what was passed.
  for (udint2 cmd : {(udint2)212, (udint2)201}) {
    Buf m;
    udint4 t = nmsg_udp_fill_monitor_msg(m.p(), nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, cmd,
                                         "mon", nullptr, 0, 0, 0x1122334455667788ull, 0, nullptr,
                                         nullptr, 0, nullptr, 0);
    EXPECT_EQ(t, 198u);
    ASSERT_EQ(nmsg_udp_unenvelope(m.p(), t), 0);
    // The body ends at 192 and the envelope adds 6 bytes, which gives the 198 returned above. This
    // builder envelopes its message itself, so the test only has to restore it.
    EXPECT_EQ(kx_le_get_u16(m.p() + 31), 192);
    EXPECT_EQ(kx_le_get_u32(m.p() + 184), 0u);
    EXPECT_EQ(kx_le_get_u32(m.p() + 188), 0u);
    if (cmd == 212) {
      EXPECT_EQ(kx_le_get_u32(m.p() + 33), utl_version_to_number("V1.0.0.0"));
      // The first part of the version lands in the top byte. The fixed number guards against a
      // conversion that is wrong in the same way on both sides.
      EXPECT_EQ(kx_le_get_u32(m.p() + 33), 0x01000000u);
      EXPECT_EQ(kx_le_get_u64(m.p() + 82), (udint8)getpid());
    } else {
      EXPECT_EQ(kx_le_get_u32(m.p() + 33), 0u);
      EXPECT_EQ(kx_le_get_u64(m.p() + 82), 0x1122334455667788ull);
    }
  }
}

TEST(NmsgMon, TextsAreCut) {
  Buf m;
  std::string t70(70, 'q'), n20 = "abcdefghijklmnopqrst";
  // The name of 20 and text 1 of 70 are longer than their fields. The builder succeeds and cuts
  // them to 16 and 64.
  udint4 t =
      nmsg_udp_fill_monitor_msg(m.p(), nullptr, nullptr, 0, 0, nullptr, 0, 0, 0, 0, 0, 1, nullptr,
                                n20.c_str(), 0, 0, 0, 0, t70.c_str(), "x", 0, nullptr, 0);
  ASSERT_EQ(nmsg_udp_unenvelope(m.p(), t), 0);
  char mname[17], t1[65], t2[4];
  ASSERT_EQ(nmsg_udp_get_monitor_msg(m.p(), t, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, mname, nullptr, nullptr, nullptr, nullptr,
                                     t1, t2, sizeof t2, nullptr, nullptr, nullptr, 0),
            0);
  EXPECT_EQ(std::string(mname), n20.substr(0, 16));
  EXPECT_EQ(std::string(t1), t70.substr(0, 64));
  EXPECT_STREQ(t2, "x");
  // A text 2 length beyond the body; a blob beyond its buffer.
  kx_le_put_u32(m.p() + 184, 200);
  // No output is asked for, yet the stored length is still checked: text 2 claims 200 bytes in a
  // message of 199.
  EXPECT_EQ(nmsg_udp_get_monitor_msg(m.p(), t, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0),
            kBad);
  t = nmsg_udp_fill_monitor_msg(m.p(), "blob", nullptr, 4, 0, nullptr, 0, 0, 0, 0, 0, 1, nullptr,
                                nullptr, 0, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0);
  ASSERT_EQ(nmsg_udp_unenvelope(m.p(), t), 0);
  // A blob of 4 bytes is refused by a buffer of 4, so the buffer has to be larger than the data.
  char b1[4];
  EXPECT_EQ(nmsg_udp_get_monitor_msg(m.p(), t, b1, sizeof b1, nullptr, nullptr, 0, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0),
            kBad);
}

TEST(NmsgMon, ConfirmationWritesAll128) {
  Buf m;
  EXPECT_EQ(nmsg_udp_fill_monitor_confirm_msg(m.p(), 5, 46, "mon", "confirmed-text-longer", 7),
            128u);
  // The tail must be written, not left alone: a byte the builder skipped would still be 0xEE. The
  // next check shows that it does not write past 128.
  for (int i = 84; i < 128; i++) ASSERT_EQ(m[i], 0) << i;
  EXPECT_EQ(m[128], 0xEE);
  EXPECT_EQ(kx_le_get_u32(m.p()), 0u);  // the total length is the sender's
  char text[17];
  sdint4 v;
  udint4 word;
  EXPECT_EQ(nmsg_udp_get_monitor_confirm_msg(m.p(), 128, nullptr, &word, nullptr, nullptr, nullptr,
                                             text, &v),
            0);
  // The text of 21 characters is cut to 16, and the reader adds the zero in the 17th byte.
  EXPECT_STREQ(text, "confirmed-text-l");
  EXPECT_EQ(v, 7);
  EXPECT_EQ(word, 5u);
  // At 83 bytes the message ends one byte before the zero tail, inside the part that holds the
  // fields.
  EXPECT_EQ(nmsg_udp_get_monitor_confirm_msg(m.p(), 83, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             text, &v),
            kBad);
}

TEST(NmsgMon, GroupMonitorData) {
  Buf m;
  // A null text gives no data even with a length of 5. The message is then 128 bytes, a 4-byte
  // data length and the 6 of the envelope.
  EXPECT_EQ(nmsg_udp_fill_gmon_msg(m.p(), 218, 1, 2, 0, 0, nullptr, nullptr, 5), 138u);
  ASSERT_EQ(nmsg_udp_unenvelope(m.p(), 138), 0);
  EXPECT_EQ(kx_le_get_i32(m.p() + 27), -1);
  EXPECT_EQ(kx_le_get_u32(m.p() + 128), 0u);
  for (int i = 11; i < 27; i++) EXPECT_EQ(m[i], 0);
  EXPECT_EQ(nmsg_udp_fill_gmon_msg(m.p(), 218, 1, 2, 0, 0, nullptr, "", 5), 138u);
  // The length argument is a limit on the text: 3 of the 6 characters are sent. An empty text with
  // a limit of 5 sends none.
  EXPECT_EQ(nmsg_udp_fill_gmon_msg(m.p(), 218, 1, 2, 0, 0, nullptr, "abcdef", 3), 141u);
  ASSERT_EQ(nmsg_udp_unenvelope(m.p(), 141), 0);
  char data[8] = "zzzzzzz";
  udint4 n = 99;
  // Without a place for the data length the reader stops at 128 and leaves data as it was. A
  // caller that wants the data must pass both.
  EXPECT_EQ(nmsg_udp_get_gmon_msg(m.p(), 141, nullptr, nullptr, nullptr, nullptr, nullptr, data,
                                  nullptr, sizeof data),
            128);
  EXPECT_STREQ(data, "zzzzzzz");
  // The result is the position behind the data, 128 + 4 + 3 = 135, without the envelope.
  EXPECT_EQ(nmsg_udp_get_gmon_msg(m.p(), 141, nullptr, nullptr, nullptr, nullptr, nullptr, data, &n,
                                  sizeof data),
            135);
  EXPECT_STREQ(data, "abc");
  EXPECT_EQ(n, 3u);
  // Three characters need a buffer of 4 because the reader adds a zero.
  EXPECT_EQ(
      nmsg_udp_get_gmon_msg(m.p(), 141, nullptr, nullptr, nullptr, nullptr, nullptr, data, &n, 3),
      kBad);
  // The stored length now claims 100 bytes where 141 were received in all, so the data would end
  // at 232. It is also larger than the buffer.
  kx_le_put_u32(m.p() + 128, 100);
  EXPECT_EQ(nmsg_udp_get_gmon_msg(m.p(), 141, nullptr, nullptr, nullptr, nullptr, nullptr, data, &n,
                                  sizeof data),
            kBad);
}

}  // namespace
