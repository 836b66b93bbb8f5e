/*
 * Supplies the sample messages that the frame tests run on, along with the hex table they are
 * compared with. A sample pairs a builder, which fills a buffer with fixed values, with an echo,
 * which parses received bytes into locals and, if the reader accepts them, fills a second buffer
 * from what it read. The golden test compares the builder's output with the hex found under the
 * same name. The truncation test hands the echo ever longer prefixes and expects the reader's
 * error code to come through unchanged. Command numbers come from a running counter, so the order
 * of the entries is part of the expected data.
 */
#include "nmsg_kinds.h"

#include <gtest/gtest.h>

#include <memory>

#include "support/hex.h"

namespace nmsg_test {

namespace {

using B = udbyte *;
using CB = const udbyte *;

// Handed to the pub_key builder through a byte pointer, so the order of its 64 bytes depends on
// the host. On a little-endian machine the first word, 0x0706050403020100, is stored as 00 01 02
// up to 07, and the words after it carry on the count.
const udint8 kKey64[8] = {0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, 0x1716151413121110ull,
                          0x1f1e1d1c1b1a1918ull, 0x2726252423222120ull, 0x2f2e2d2c2b2a2928ull,
                          0x3736353433323130ull, 0x3f3e3d3c3b3a3938ull};

}  // namespace

// The rows are pulled in as initialisers. A row's name is the key that ties it to a Kind, and its
// cmd must equal the number that kinds() gives that Kind. Rows may also stand alone, like the
// env_70 and unenv_8_ok bytes that the frame tests ask for by name.
const Golden kGolden[] = {
#include "nmsg_golden.inc"
};
// Worked out here because the array's size is known only where its initialisers are. A new row is
// counted without any edit.
const size_t kGoldenCount = sizeof kGolden / sizeof kGolden[0];

// Linear search by exact name; the first match wins, so a second row with the same name would
// never be used. A name without a row records a test failure but does not stop the test: the
// caller goes on with an empty vector, and a size comparison against that then fails too.
std::vector<udbyte> golden(const std::string &name) {
  for (size_t i = 0; i < kGoldenCount; i++)
    if (name == kGolden[i].name) return testsupport::from_hex(kGolden[i].hex);
  ADD_FAILURE() << "no golden bytes for " << name;
  return {};
}

// Makes a fresh list on every call. Its order fixes the command numbers, so a new kind belongs
// after the last one; put in the middle, it would move the numbers of all the counted kinds behind
// it away from their golden rows.
std::vector<Kind> kinds() {
  std::vector<Kind> k;
  // Post-incremented in the add calls: detach gets 150, vlx 151, and so on up to gmon with 187.
  // Kinds without an echo use up a number as well.
  udint2 c = 150;
  // headless marks a message with no 64-byte header, which the tests pass to its reader without an
  // envelope. self_env marks a builder whose output is already enveloped, so the tests only undo
  // it. min_len is the shortest length the reader must accept; 0 means the whole body, or the
  // whole message for self_env. The lambdas passed in must not capture locals of this function by
  // reference, since the returned list outlives them.
  auto add = [&](const char *name, udint2 cmd, bool headless, decltype(Kind::build) b,
                 decltype(Kind::echo) e, udint4 min_len = 0, bool self_env = false) {
    // The initialisers follow the field order of Kind, which is not the parameter order of add:
    // self_env comes before the two functions and min_len last.
    k.push_back(Kind{name, cmd, headless, self_env, std::move(b), std::move(e), min_len});
  };

  // The one kind with a fixed command number instead of one from the counter.
  add(
      "svr_info_new", 48, false,
      [](B m, udint2 cmd) {
        return nmsg_udp_fill_svr_info_new(m, cmd, kWord, kName, 1, 7, 2, 8, 3, 0x11, 0x12, 0x14,
                                          0x44, 0x16, 0x17, 0x18, 0x55, "alpha", 0x19);
      },
      [](CB in, udint4 len, B out, udint2) {
        // Command, word and name are read back from the message and used for the refill, so the
        // header makes the round trip as well as the body. The name buffer is 17 bytes: 16 stored
        // characters and a closing zero.
        udint2 cmd;
        udint4 word, w4, w5;
        char name[17], text[65];
        udint8 v1, v7, v2, v8, v3;
        udbyte b1, b2, b4, b6, b7, b8, b9;
        sdint4 rc = nmsg_udp_get_svr_info_new(in, len, &cmd, &word, name, &v1, &v7, &v2, &v8, &v3,
                                              &b1, &b2, &b4, &w4, &b6, &b7, &b8, &w5, text, &b9);
        if (rc < 0) return rc;
        if (rc < 0) return rc;
        // The fill functions return an unsigned length. The cast lets one signed result carry
        // either that length or a negative error, which is what the truncation test tells apart.
        return (sdint4)(nmsg_udp_fill_svr_info_new(out, cmd, word, name, v1, v7, v2, v8, v3, b1, b2,
                                                   b4, w4, b6, b7, b8, w5, text, b9));
      });

  add(
      "detach", c++, true,
      [](B p, udint2) {
        std::string names = padded("inst1", 16) + padded("inst2", 16);
        return nmsg_udp_fill_detach_info(p, 2, names.data());
      },
      [](CB in, udint4 len, B out, udint2) {
        udint2 n;
        char names[4][17];
        sdint4 rc = nmsg_udp_get_detach_info(in, len, &n, names[0], 4);
        if (rc < 0) return rc;
        char flat[4 * 16];
        // The reader's slots are 17 bytes wide, with room for a zero, while the filler takes names
        // packed at 16. Name 1 therefore moves from offset 17 to offset 16. The limit of 4 matches
        // the capacity given to the reader.
        for (int i = 0; i < n && i < 4; i++) memcpy(flat + 16 * i, names[i], 16);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_detach_info(out, n, flat));
      });

  add(
      "vlx", c++, true,
      [](B p, udint2) { return nmsg_udp_fill_vlx_info(p, 1, 2, 3, "vlx-a", "vlx-bb", 4); },
      [](CB in, udint4 len, B out, udint2) {
        udbyte b1, b2, b3, b4;
        // One byte more than the 255 passed as capacity. A one-byte length can be 255 at most, so
        // the zero stored at that index still falls inside the array.
        char t1[256] = {0}, t2[256] = {0};
        sdint4 rc = nmsg_udp_get_vlx_info(in, len, &b1, &b2, &b3, t1, 255, t2, 255, &b4);
        // Has to come before the length bytes are used: in a cut message in[3] may lie past the
        // end of the block.
        if (rc < 0) return rc;
        // The texts come without a zero; their lengths are in the segment.
        t1[in[3]] = 0;
        // The second length byte follows the first text. With "vlx-a", in[3] is 5, the text takes
        // bytes 4 to 8, and in[9] holds 6, the length of "vlx-bb".
        t2[in[4 + in[3]]] = 0;
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_vlx_info(out, b1, b2, b3, t1, t2, b4));
      });

  add(
      "primary_vlx", c++, true,
      [](B p, udint2) { return nmsg_udp_fill_primary_vlx_info(p, 5, 6, 7, "pv"); },
      [](CB in, udint4 len, B out, udint2) {
        udbyte b1, b2, b3;
        char t[256] = {0};
        sdint4 rc = nmsg_udp_get_primary_vlx_info(in, len, &b1, &b2, &b3, t, 255);
        if (rc < 0) return rc;
        // This text also arrives without a closing zero, and the refill takes no length for it.
        // For "pv", in[3] is 2 and the zero goes to t[2].
        t[in[3]] = 0;
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_primary_vlx_info(out, b1, b2, b3, t));
      });

  add(
      "pub_key", c++, false,
      [](B m, udint2 cmd) {
        return nmsg_udp_fill_pub_key_info(m, cmd, kWord, kName, "inst1", (CB)kKey64);
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        // The reader hands back only the instance name and the key, so the refill takes the
        // command from the table and the same word and name constants as the builder.
        char inst[17];
        udbyte key[64];
        sdint4 rc = nmsg_udp_get_pub_key_info(in, len, inst, key);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_pub_key_info(out, cmd, kWord, kName, inst, key));
      });

  add(
      "mpp_ctl_info", c++, false,
      [](B m, udint2 cmd) {
        udint4 l = nmsg_udp_fill_mpp_ctl_info(m, cmd, kWord, kName, 4, 0x0203);
        // The filler is told the payload's length, 4, but gets no pointer to the data. The bytes
        // are put in afterwards at offset 70, six past the 64-byte header; without this step they
        // would keep whatever the buffer held before.
        memcpy(m + 70, "\x01\x02\x03\x04", 4);
        return l;
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        udint4 n;
        udint2 v;
        sdint4 rc = nmsg_udp_get_mpp_ctl_info_len(in, len, &n, &v);
        if (rc < 0) return rc;
        udint4 l = nmsg_udp_fill_mpp_ctl_info(out, cmd, kWord, kName, n, v);
        // The reader reports the payload's length but does not copy it, so the bytes are moved
        // from one message to the other at the same offset. This relies on the check above: n
        // means something only once the reader has accepted len.
        memcpy(out + 70, in + 70, n);
        return (sdint4)l;
      });

  add(
      "mppctl_update", c++, false,
      [](B m, udint2 cmd) {
        return nmsg_udp_fill_mppctl_update_msg(m, cmd, kWord, kName, -5, 3, "xyz");
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 v;
        // off is where the data starts inside the received message. The refill reads straight from
        // in + off, so the input must stay alive and must not overlap out.
        udint4 n, off;
        sdint4 rc = nmsg_udp_get_mppctl_update_msg(in, len, &v, &n, &off);
        if (rc < 0) return rc;
        return (sdint4)nmsg_udp_fill_mppctl_update_msg(out, cmd, kWord, kName, v, n, in + off);
      });

  add(
      "watch_global", c++, false,
      [](B m, udint2 cmd) {
        // Among the texts are a null pointer, an empty string and ordinary ones, so the golden
        // bytes cover all three. The item is a fixed field of 24 bytes, padded by hand because it
        // is passed without a length.
        std::string item = padded("item24", 24);
        return nmsg_udp_fill_watch_global_msg(m, cmd, kWord, kName, "g0", item.data(), 1, 2,
                                              0x1122334455667788ull, 10, 11, 12, 13, 14, 15, 16, 17,
                                              18, "t1", nullptr, "t3x", 19, 20, 21, "", "t5", 22);
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        // Seven text slots are used here, five of them offered to the reader as 2049 bytes, so the
        // Bag goes on the heap. The echoes with short texts keep theirs on the stack.
        auto g = std::make_unique<Bag>();
        Bag &x = *g;
        // Slots are numbered by width, not by position in the message: x.w[2] is read between
        // x.h[2] and x.h[3]. The refill below must name them in the same sequence. The item,
        // x.t[1], has no capacity argument because its size is fixed.
        sdint4 rc = nmsg_udp_get_watch_global_msg(
            in, len, x.t[0], 2049, x.t[1], &x.b[0], &x.b[1], &x.q[0], &x.w[0], &x.w[1], &x.h[0],
            &x.h[1], &x.h[2], &x.w[2], &x.h[3], &x.b[2], &x.b[3], x.t[2], 2049, x.t[3], 2049,
            x.t[4], 2049, &x.w[3], &x.w[4], &x.w[5], x.t[5], 2049, x.t[6], 2049, &x.h[4]);
        if (rc < 0) return rc;
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_watch_global_msg(
            out, cmd, kWord, kName, x.t[0], x.t[1], x.b[0], x.b[1], x.q[0], x.w[0], x.w[1], x.h[0],
            x.h[1], x.h[2], x.w[2], x.h[3], x.b[2], x.b[3], x.t[2], x.t[3], x.t[4], x.w[3], x.w[4],
            x.w[5], x.t[5], x.t[6], x.h[4]));
      });

  add(
      "primary_global", c++, true,
      [](B p, udint2) { return nmsg_udp_fill_primary_global_msg(p, 7, "pg", 8, 9, 10, 11); },
      [](CB in, udint4 len, B out, udint2) {
        udint4 w;
        char t[64];
        udbyte b;
        udint2 h1, h2, h3;
        sdint4 rc = nmsg_udp_get_primary_global_msg(in, len, &w, t, 64, &b, &h1, &h2, &h3);
        if (rc < 0) return rc;
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_primary_global_msg(out, w, t, b, h1, h2, h3));
      });

  add(
      "watch_ep", c++, true,
      [](B p, udint2) {
        // The numbers run from 1 to 14 without a repeat, so two fields of the same width written
        // in each other's place would change the golden bytes.
        return nmsg_udp_fill_watch_ep_msg(p, "ep1", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                          "ept");
      },
      [](CB in, udint4 len, B out, udint2) {
        Bag x;
        sdint4 rc = nmsg_udp_get_watch_ep_msg(
            in, len, x.t[0], 64, &x.b[0], &x.b[1], &x.b[2], &x.w[0], &x.b[3], &x.b[4], &x.b[5],
            &x.q[0], &x.q[1], &x.q[2], &x.q[3], &x.w[1], &x.w[2], &x.w[3], x.t[1], 64);
        if (rc < 0) return rc;
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_watch_ep_msg(out, x.t[0], x.b[0], x.b[1], x.b[2], x.w[0],
                                                   x.b[3], x.b[4], x.b[5], x.q[0], x.q[1], x.q[2],
                                                   x.q[3], x.w[1], x.w[2], x.w[3], x.t[1]));
      });

  add(
      "primary_ep", c++, true,
      [](B p, udint2) { return nmsg_udp_fill_primary_ep_msg(p, "pe", 1, 2, 3, 4, 5, 6, 7, 8); },
      [](CB in, udint4 len, B out, udint2) {
        Bag x;
        sdint4 rc = nmsg_udp_get_primary_ep_msg(in, len, x.t[0], 64, &x.b[0], &x.b[1], &x.b[2],
                                                &x.b[3], &x.q[0], &x.q[1], &x.q[2], &x.q[3]);
        if (rc < 0) return rc;
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_primary_ep_msg(out, x.t[0], x.b[0], x.b[1], x.b[2], x.b[3],
                                                     x.q[0], x.q[1], x.q[2], x.q[3]));
      });

  add(
      "sql", c++, false,
      [](B m, udint2 cmd) { return nmsg_udp_fill_sql_msg(m, cmd, kWord, kName, 3, "select 1"); },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 v;
        // The reader is given no capacity, so the buffer must hold the longest statement and its
        // closing zero.
        char sql[NMSG_SQL_MAX + 1];
        sdint4 rc = nmsg_udp_get_dw_sql_msg(in, len, &v, sql);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_sql_msg(out, cmd, kWord, kName, v, sql));
      });

  add(
      "dw_stat", c++, false,
      [](B m, udint2 cmd) { return nmsg_udp_fill_set_dw_stat_msg(m, cmd, kWord, kName, 1, 2, 3); },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 a, b, cc;
        sdint4 rc = nmsg_udp_get_dw_stat_msg(in, len, &a, &b, &cc);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_set_dw_stat_msg(out, cmd, kWord, kName, a, b, cc));
      });

  add(
      "inst_shutdown", c++, false,
      [](B m, udint2 cmd) { return nmsg_udp_fill_inst_shutdown_msg(m, cmd, kWord, kName, 9); },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 v;
        sdint4 rc = nmsg_udp_get_inst_shutdown_msg(in, len, &v);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_inst_shutdown_msg(out, cmd, kWord, kName, v));
      });

  // The negative sample checks a signed field. It comes back through v and not through the return
  // code, so -2 cannot be taken for an error.
  add(
      "chk_login", c++, false,
      [](B m, udint2 cmd) { return nmsg_udp_fill_chk_login_msg(m, cmd, kWord, kName, -2); },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 v;
        sdint4 rc = nmsg_udp_get_chk_login_msg(in, len, &v);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_chk_login_msg(out, cmd, kWord, kName, v));
      });

  // Has no echo, so the truncation test skips it and only its built bytes are checked.
  add(
      "hfs_data_send", c++, false,
      [](B m, udint2 cmd) { return nmsg_udp_fill_hfs_data_send_msg(m, cmd, kWord, kName, 1); },
      nullptr);

  add(
      "clear", c++, false,
      [](B m, udint2 cmd) { return nmsg_udp_fill_clear_msg(m, cmd, kWord, kName, 5, 6); },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 a, b;
        sdint4 rc = nmsg_udp_get_clear_msg(in, len, &a, &b);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_clear_msg(out, cmd, kWord, kName, a, b));
      });

  add(
      "rarch_send", c++, false,
      [](B m, udint2 cmd) { return nmsg_udp_fill_rarch_send_msg(m, cmd, kWord, kName, 2, 3); },
      nullptr);

  // This filler takes the word before the command, unlike most of the others. Both are integers,
  // so swapping them would still compile, but it would put the wrong values in the header.
  add(
      "svr_bro", c++, false,
      [](B m, udint2 cmd) { return nmsg_upd_fill_svr_bro_msg(m, kWord, cmd, kName, 4, 5); },
      nullptr);

  add(
      "chg_march", c++, false,
      [](B m, udint2 cmd) {
        // Names go in and come out in 17-byte slots, so the reader's array can be handed straight
        // to the filler without the repacking that detach needs.
        char names[2][17] = {"arch_a", "arch_b"};
        return nmsg_udp_fill_chg_march_msg(m, cmd, kWord, kName, 1, 2, 3, 2, names[0]);
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 a, cc;
        udbyte b;
        udint2 n;
        char names[4][17];
        sdint4 rc = nmsg_udp_get_chg_march_msg(in, len, &a, &b, &cc, &n, names[0], 4);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_chg_march_msg(out, cmd, kWord, kName, a, b, cc, n, names[0]));
      });

  add(
      "last_log_buf", c++, false,
      [](B m, udint2 cmd) {
        // Three parallel arrays with one entry per log: entry 0 is flag 1 with 10 and 11, entry 1
        // is flag 0 with 20 and 21. In the echo the single capacity of 4 covers all three, so they
        // must be the same length.
        udbyte flags[2] = {1, 0};
        udint8 a[2] = {10, 20}, b[2] = {11, 21};
        return nmsg_udp_mdw_fill_last_log_buf_msg(m, cmd, kWord, kName, 4, 5, "inst1", 2, flags, a,
                                                  b);
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 v;
        udint2 h, n;
        char inst[17];
        udbyte flags[4];
        udint8 a[4], b[4];
        sdint4 rc = nmsg_udp_mdw_get_last_log_buf_msg(in, len, &v, &h, inst, &n, flags, a, b, 4);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_mdw_fill_last_log_buf_msg(out, cmd, kWord, kName, v, h, inst, n,
                                                           flags, a, b));
      });

  add(
      "svr2_bro", c++, false,
      [](B m, udint2 cmd) {
        // 0x1FF is passed as a four-byte integer, but the reader returns this field as one byte,
        // so the value cannot survive whole. The golden row fixes what the filler stores for it.
        // The -100 does the same for a negative entry in the value list.
        sdint4 vals[2] = {100, -100}, eb[1] = {0x1FF}, ew[1] = {13};
        udint8 ea[1] = {12}, ebb[1] = {14};
        std::string i24 = padded("e24", 24), i64 = padded("e64", 64);
        const char *texts[1] = {"entry"};
        udint2 halves[1] = {15};
        return nmsg_upd_fill_svr2_bro_msg(m, kWord, cmd, kName, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                          2, vals, 1, eb, ea, ew, ebb, i24.data(), i64.data(),
                                          texts, halves, 16);
      },
      [](CB in, udint4 len, B out, udint2) {
        udint4 word;
        udint2 cmd, h1, h2, h3, h4, h5, n, m, halves[4];
        char name[17], f25[4][25], f65[4][65], texts[4][129];
        sdint4 w1, w2, w3, w4 = 0, vals[8], ew[4], ebi[4];
        sdint2 h6, h7, h8;
        udbyte eb[4];
        udint8 ea[4], ebb[4];
        // There are two separate limits: 8 for the plain values, and 4 shared by all the per-entry
        // arrays. Changing the size of one of those arrays means changing the matching limit.
        sdint4 rc = nmsg_upd_get_svr2_bro_msg(in, len, &word, &cmd, name, &w1, &h1, &h2, &w2, &h3,
                                              &h4, &h5, &w3, &h6, &h7, &h8, &n, vals, 8, &m, eb, ea,
                                              ew, ebb, f25[0], f65[0], texts[0], 4, halves, &w4);
        if (rc < 0) return rc;
        char i24[4 * 24], i64[4 * 64];
        const char *tp[4];
        // Turns the reader's layout into the filler's. Slots of 25 and 65 bytes are packed to 24
        // and 64, so entry 1 moves from offset 25 to 24 and from 65 to 64. The texts become an
        // array of pointers, and the one-byte values widen to four.
        for (int i = 0; i < m && i < 4; i++) {
          memcpy(i24 + 24 * i, f25[i], 24);
          memcpy(i64 + 64 * i, f65[i], 64);
          tp[i] = texts[i];
          ebi[i] = eb[i];
        }
        return (sdint4)nmsg_upd_fill_svr2_bro_msg(out, word, cmd, name, w1, h1, h2, w2, h3, h4, h5,
                                                  w3, h6, h7, h8, n, vals, m, ebi, ea, ew, ebb, i24,
                                                  i64, tp, halves, w4);
      });

  add(
      "log_info", c++, false,
      [](B m, udint2 cmd) {
        return nmsg_udp_fill_log_info(m, cmd, kWord, kName, "inst1", "log text");
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        char inst[17], log[64];
        udint2 l;
        sdint4 rc = nmsg_udp_get_log_info(in, len, inst, log, sizeof log, &l);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_log_info(out, cmd, kWord, kName, inst, log));
      });

  add(
      "check_suspend", c++, false,
      [](B m, udint2 cmd) {
        udint8 a[1] = {3}, b[1] = {4};
        return nmsg_udp_fill_check_suspend_msg(m, cmd, kWord, kName, 1, "inst1", 2, 1, a, b);
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 v, w, st;
        char inst[17];
        udint2 n;
        udint8 a[4], b[4];
        sdint4 rc = nmsg_udp_parse_check_suspend_msg(in, len, &v, inst, &w, &n, a, b, 4, &st);
        // The reader reports both through st and through its return value, and st is looked at
        // first. For a cut message st must therefore be either 0, which leaves the answer to rc,
        // or NMSG_EC_BAD_MSG itself. It has no starting value here, so the reader has to set it on
        // every path.
        if (st != 0) return st;
        if (rc < 0) return rc;
        return (
            sdint4)(nmsg_udp_fill_check_suspend_msg(out, cmd, kWord, kName, v, inst, w, n, a, b));
      });

  add(
      "arch_send_info", c++, true,
      [](B p, udint2) {
        // Each number equals that of the field it ends up in, which makes the argument order
        // visible: field 13 is passed straight after the text, ahead of 4, and 14 follows 12.
        return nmsg_udp_arch_send_info_fill(p, 1, 2, "dest_a", 13, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14,
                                            15, 16, 17, 18, 19, 20, 21, 22, 23);
      },
      [](CB in, udint4 len, B out, udint2) {
        nmsg_arch_send_info s;
        sdint4 rc = nmsg_udp_arch_send_info_get(in, len, &s);
        if (rc < 0) return rc;
        if (rc < 0) return rc;
        // Must repeat the filler's own order, with f13 between f3 and f4. Sorting the fields by
        // number would still compile.
        return (sdint4)(nmsg_udp_arch_send_info_fill(
            out, s.f1, s.f2, s.f3, s.f13, s.f4, s.f5, s.f6, s.f7, s.f8, s.f9, s.f10, s.f11, s.f12,
            s.f14, s.f15, s.f16, s.f17, s.f18, s.f19, s.f20, s.f21, s.f22, s.f23));
      });

  add(
      "arch_info_ex", c++, true,
      [](B p, udint2) {
        nmsg_arch_state st = arch_state();
        udbyte kinds[1] = {2};
        return nmsg_udp_fill_arch_info_ex(p, 1, 1, 0, kinds, &st, 0);
      },
      [](CB in, udint4 len, B out, udint2) {
        udint2 v, a, b;
        udbyte kinds[2];
        nmsg_arch_state st[2];
        // The reader may store two entries, the size of both arrays. The closing 0 is the same
        // argument that the builder and the refill pass.
        sdint4 rc = nmsg_udp_get_arch_info_ex(in, len, &v, &a, &b, kinds, st, 2, 0);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_arch_info_ex(out, v, a, b, kinds, st, 0));
      });

  add(
      "arch_info", c++, true,
      [](B p, udint2) {
        nmsg_arch_state st = arch_state();
        nmsg_arch_send_info si = send_info();
        udbyte kinds[1] = {1};
        // Two lists follow each other, each with its own count: the first has a kind byte per
        // entry and the second has none. One state and one send record serve both, so the lists
        // differ only through the kinds.
        return nmsg_udp_fill_arch_info(p, 7, 1, kinds, &st, &si, 1, &st, &si);
      },
      [](CB in, udint4 len, B out, udint2) {
        udint2 v, a, b;
        udbyte kinds[2];
        nmsg_arch_state s1[2], s2[2];
        nmsg_arch_send_info i1[2], i2[2];
        sdint4 rc = nmsg_udp_get_arch_info(in, len, &v, &a, kinds, s1, i1, 2, &b, s2, i2, 2);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_arch_info(out, v, a, kinds, s1, i1, b, s2, i2));
      });

  add(
      "sync_arch", c++, true,
      [](B p, udint2) {
        nmsg_arch_state st = arch_state();
        nmsg_arch_send_info si = send_info();
        udbyte kinds[1] = {3};
        return nmsg_udp_fill_sync_arch_info(p, 1, kinds, &st, &si);
      },
      [](CB in, udint4 len, B out, udint2) {
        udint2 n;
        udbyte kinds[2];
        nmsg_arch_state st[2];
        nmsg_arch_send_info si[2];
        sdint4 rc = nmsg_udp_get_sync_arch_info(in, len, &n, kinds, st, si, 2);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_sync_arch_info(out, n, kinds, st, si));
      });

  add(
      "subscb_arch", c++, true,
      [](B p, udint2) {
        nmsg_arch_state st = arch_state();
        nmsg_arch_send_info si = send_info();
        udint8 pa[2] = {1, 2}, pb[2] = {3, 4};
        return nmsg_udp_fill_subscb_arch_info(p, 1, &st, &si, 9, 2, pa, pb);
      },
      [](CB in, udint4 len, B out, udint2) {
        udint2 n, v, np;
        nmsg_arch_state st[2];
        nmsg_arch_send_info si[2];
        udint8 pa[4], pb[4];
        // The two limits belong to different lists: 2 for the state and send records, 4 for the
        // pairs in pa and pb.
        sdint4 rc = nmsg_udp_get_subscb_arch_info(in, len, &n, st, si, 2, &v, &np, pa, pb, 4);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_subscb_arch_info(out, n, st, si, v, np, pa, pb));
      });

  add(
      "last_recov", c++, true,
      [](B p, udint2) {
        udint8 v[2] = {1, 2};
        sdint4 a[2] = {3, 4}, b[2] = {5, 6}, cc[2] = {7, 8};
        static char texts[2][NMSG_RECOV_TEXT] = {"r1", "rec2"};
        return nmsg_udp_fill_last_recov_info(p, 2, v, a, b, cc, texts[0]);
      },
      [](CB in, udint4 len, B out, udint2) {
        udint2 n;
        udint8 v[4];
        sdint4 a[4], b[4], cc[4];
        static char texts[4][NMSG_RECOV_TEXT];
        // The array is static, so it keeps the texts of an earlier call, and the truncation test
        // calls this many times. Clearing it stops old text from showing up in a later refill.
        memset(texts, 0, sizeof texts);
        sdint4 rc = nmsg_udp_get_last_recov_info(in, len, &n, v, a, b, cc, texts[0], 4);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_last_recov_info(out, n, v, a, b, cc, texts[0]));
      });

  add(
      "arch_send_pll", c++, false,
      [](B m, udint2 cmd) {
        return nmsg_udp_fill_arch_send_pll_msg(m, cmd, kWord, kName, 5, "inst1");
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 v;
        char inst[17];
        sdint4 rc = nmsg_udp_get_arch_send_pll_msg(in, len, &v, inst);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_arch_send_pll_msg(out, cmd, kWord, kName, v, inst));
      });

  add(
      "recovery", c++, false,
      [](B m, udint2 cmd) { return nmsg_udp_fill_recovery_msg(m, cmd, kWord, kName, 6, "inst2"); },
      [](CB in, udint4 len, B out, udint2 cmd) {
        sdint4 v;
        char inst[17];
        sdint4 rc = nmsg_udp_get_recovery_msg(in, len, &v, inst);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_recovery_msg(out, cmd, kWord, kName, v, inst));
      });

  add(
      "rlog_apply", c++, true,
      [](B p, udint2) {
        udint8 a[2] = {5, 6}, b[2] = {7, 8};
        // The count is the third argument, after two plain values: 1, 2, then 2 entries. In
        // primary_rlog_apply it comes first, so the two argument lists must not be copied from one
        // another.
        return nmsg_rlog_apply_info_fill(p, 1, 2, 2, 3, 4, a, b);
      },
      [](CB in, udint4 len, B out, udint2) {
        sdint4 v1, v2, v3;
        udbyte n, v4;
        udint8 a[4], b[4];
        sdint4 rc = nmsg_rlog_apply_info_parse(in, len, &v1, &v2, &n, &v3, &v4, a, b, 4);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_rlog_apply_info_fill(out, v1, v2, n, v3, v4, a, b));
      });

  add(
      "primary_rlog_apply", c++, true,
      [](B p, udint2) {
        udint8 a[2] = {3, 4}, b[2] = {5, 6};
        return nmsg_primary_rlog_apply_info_fill(p, 2, 1, 2, a, b);
      },
      [](CB in, udint4 len, B out, udint2) {
        sdint4 v1;
        udbyte n, v2;
        udint8 a[4], b[4];
        sdint4 rc = nmsg_primary_rlog_apply_info_parse(in, len, &n, &v1, &v2, a, b, 4);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_primary_rlog_apply_info_fill(out, n, v1, v2, a, b));
      });

  add(
      "apply_stat", c++, true,
      [](B p, udint2) {
        // The samples run from 1 to 35 in argument order. 31 to 33 are the listed values, and the
        // 3 just before them is their count, not part of the run.
        udint8 vals[3] = {31, 32, 33};
        std::string inst = padded("inst1", 16);
        return nmsg_udp_apply_stat_fill(p, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 21, 22, 23, inst.data(), 24, 25, 26, 27, 28,
                                        29, 30, 3, vals, 34, 35);
      },
      [](CB in, udint4 len, B out, udint2) {
        auto s = std::make_unique<nmsg_rapply_stat>();
        nmsg_rapply_stat &t = *s;
        // The reader is told how many values it may store, and a message can carry fewer. Zeroing
        // the record first leaves the unused ones at 0 instead of undefined.
        memset(&t, 0, sizeof t);
        sdint4 rc = nmsg_udp_apply_stat_get(
            in, len, &t.n_sample, &t.r1, &t.r2, &t.a1, &t.a2, &t.r3, &t.w1, &t.a3, &t.r4, &t.w2,
            &t.a4, &t.a5, &t.last_res_i, &t.last_res_u, &t.last_wait_u, &t.last_apply_u,
            &t.last_apply_i, &t.a8, &t.r5, &t.r6, &t.w3, &t.a7, &t.a6, t.inst, &t.g1, &t.g2, &t.g3,
            &t.g4, &t.g5, &t.g6, &t.g7, &t.n_val, t.val, NMSG_RAPPLY_VALUES, &t.g8, &t.g9);
        if (rc < 0) return rc;
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_apply_stat_fill(
            out, t.n_sample, t.r1, t.r2, t.a1, t.a2, t.r3, t.w1, t.a3, t.r4, t.w2, t.a4, t.a5,
            t.last_res_i, t.last_res_u, t.last_wait_u, t.last_apply_u, t.last_apply_i, t.a8, t.r5,
            t.r6, t.w3, t.a7, t.a6, t.inst, t.g1, t.g2, t.g3, t.g4, t.g5, t.g6, t.g7, t.n_val,
            t.val, t.g8, t.g9));
      });

  add(
      "raft", c++, true,
      [](B p, udint2) {
        // Entry i is spread over six arrays: its name, three numbers, its text and a fourth
        // number. 9, 10 and 11 come once, after the whole list.
        char names[2][17] = {"r_a", "r_bb"}, texts[2][65] = {"t_a", "t_bb"};
        sdint4 a[2] = {1, 2}, b[2] = {3, 4}, cc[2] = {5, 6}, d[2] = {7, 8};
        return nmsg_udp_fill_mraft_info(p, 2, names[0], a, b, cc, texts[0], d, 9, 10, 11);
      },
      [](CB in, udint4 len, B out, udint2) {
        udint4 n;
        char names[4][17], texts[4][65];
        sdint4 a[4], b[4], cc[4], d[4], e, f;
        udbyte g;
        sdint4 rc =
            nmsg_udp_get_mraft_info(in, len, &n, names[0], a, b, cc, texts[0], d, 4, &e, &f, &g);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_mraft_info(out, n, names[0], a, b, cc, texts[0], d, e, f, g));
      });

  udint2 mon_cmd = c++;
  add(
      "monitor", mon_cmd, false,
      [](B m, udint2 cmd) {
        // This builder also passes both blobs and the 64-byte block, so its output is already a
        // complete envelope, hence the true at the end of the entry. With min_len left at 0, a
        // message one byte short must still be refused.
        udbyte block[64];
        memset(block, 0x5A, 64);
        return nmsg_udp_fill_monitor_msg(m, "b1", "blob2", 2, 5, block, 1, 2, 3, kWord, 4, cmd,
                                         kName, "mon_a", 5, 6, 7, 8, "text one", "text2", 4, "DATA",
                                         9);
      },
      [](CB in, udint4 len, B out, udint2) {
        char b1[16], b2[16], name[17], mname[17], t1[65], t2[64];
        udint2 l1, l2, bl, cmd, h1, h2;
        udbyte block[64], data[16];
        udint8 v1, v2, pv;
        sdint4 w3, ew, w1, w2;
        udint4 word, g, off;
        sdint4 rc =
            nmsg_udp_get_monitor_msg(in, len, b1, sizeof b1, &l1, b2, sizeof b2, &l2, block, &bl,
                                     &v1, &w3, &v2, &ew, &word, &w1, &cmd, name, mname, &w2, &h1,
                                     &pv, &h2, t1, t2, sizeof t2, &g, &off, data, sizeof data);
        if (rc < 0) return rc;
        // The blobs go back with the lengths that were read, since they are counted and not ended
        // by a zero. The block is passed only if the reader reported one; otherwise the local
        // array was never filled. ew, read in the middle, is the filler's last argument.
        return (sdint4)nmsg_udp_fill_monitor_msg(out, b1, b2, l1, l2, bl ? block : nullptr, v1, w3,
                                                 v2, word, w1, cmd, name, mname, w2, h1, pv, h2, t1,
                                                 t2, g, data, ew);
      },
      0, true);

  add(
      "monitor_confirm", c++, false,
      [](B m, udint2 cmd) {
        return nmsg_udp_fill_monitor_confirm_msg(m, kWord, cmd, kName, "ok", 3);
      },
      [](CB in, udint4 len, B out, udint2) {
        udint4 word;
        udint2 cmd;
        char name[17], text[17];
        sdint4 ew, v;
        // The null stands for an output this echo does not use. The 84 at the end of the entry
        // replaces the body length as the limit: prefixes of 0 to 83 bytes must be refused and 84
        // must be enough.
        sdint4 rc =
            nmsg_udp_get_monitor_confirm_msg(in, len, nullptr, &word, &cmd, name, &ew, text, &v);
        if (rc < 0) return rc;
        return (sdint4)(nmsg_udp_fill_monitor_confirm_msg(out, word, cmd, name, text, v));
      },
      84);

  add(
      "gmon", c++, false,
      [](B m, udint2 cmd) {
        std::string item = padded("grp_a", 16);
        return nmsg_udp_fill_gmon_msg(m, cmd, kWord, 5, 2, 0, item.data(), "gm", 2);
      },
      [](CB in, udint4 len, B out, udint2 cmd) {
        udint4 word, n;
        sdint4 v;
        udbyte f1, f2;
        char name[17], data[64];
        // Reads the message after its envelope has been undone. The explicit limit of 134 takes
        // the place of the full enveloped size, so 133 bytes must fail and 134 must pass. It may
        // not exceed the built length, because the test copies that many bytes from the message.
        sdint4 rc = nmsg_udp_get_gmon_msg(in, len, &word, &v, &f1, &f2, name, data, &n, 64);
        if (rc < 0) return rc;
        return (sdint4)nmsg_udp_fill_gmon_msg(out, cmd, word, v, f1, f2, name, data, n);
      },
      134, true);
  return k;
}

}  // namespace nmsg_test
