// The frame every control message shares: header, envelope, command names,
// and the sender check of a receive loop.
#include <netinet/in.h>
#include <string.h>

#include "base/kx_le.h"
#include "cfg_dll/nmsg.h"
#include "cfg_dll/nmsg_io.h"

namespace {

// Builds and opens the frame around a control message. A sender fills the header, writes its body
// after it, then has nmsg_udp_envelope append the optional block and two blobs, store the total
// length, and checksum and XOR the bytes from offset 5 on. A receiver runs nmsg_udp_unenvelope
// once on the same buffer, which restores it in place, before the header or envelope readers can
// make sense of it. The name lookup and the sender check stand apart and touch no message bytes.
struct CmdName {
  udint2 code;
  const char *name;
};

// The named command codes, in code order; every other code is "UNKNOWN".
const CmdName kCmdNames[] = {
    {0, "DW_DEF"},
    {1, "DW_SQL_EXEC"},
    {3, "DW_SWITCHOVER"},
    {4, "DW_MON_CLEAR"},
    {5, "DW_TAKEOVER"},
    {6, "DW_OPEN_SINGLE"},
    {8, "DW_OPEN_FORCE"},
    {9, "DW_INST_STARTUP"},
    {10, "DW_INST_SHUTDOWN"},
    {11, "DW_SHUTDOWN_SINGLE"},
    {12, "DW_STARTUP_SINGLE"},
    {13, "DW_LOGIN_CHECK"},
    {14, "DW_CLEAR"},
    {40, "DW_LOC_LAST_LOG_BUF"},
    {41, "DW_CHK_OPEN_FORCE"},
    {45, "DW_INST_INFO"},
    {46, "DWM_RES_CONFIRM"},
    {47, "DW2_SVR_BROADCAST"},
    {48, "DW2_SVR_INFO"},
    {49, "DWM_CRASH_RECV_RES_CONFIRM"},
    {73, "DW_CHG_MPPCTL_UPDATE_STAT"},
    {100, "MDW_CHG_MARCH"},
    {102, "MDW_MPPCTL_UPDATE"},
    {103, "MDW_LAST_LOG_BUF"},
    {104, "MDW_RECOVER"},
    {105, "MDW_CHECK"},
    {200, "DW2_TCP_STARTUP"},
    {201, "DW2_MON_STARTUP"},
    {202, "DW2_STATUS_SWITCH"},
    {203, "DW2_SET_PARA"},
    {204, "DW2_MON_SETMID"},
    {205, "DW2_SET_RECOVER_TIME"},
    {206, "DW2_SET_ARCH_INVALID"},
    {207, "DW2_CHANGE_ARCH_STATUS"},
    {208, "DW2_DETACH_INST"},
    {209, "DW2_ATTACH_INST"},
    {210, "DW2_ARCH_SEND_PLL"},
    {211, "DW2_TCP_STARTUP2"},
    {212, "DW2_MON_STARTUP2"},
    {213, "DW2_KILL_INSTANCE"},
    {214, "DW2_FO_ARCH_INVALID"},
    {215, "DW2_SEND_INFO_CLEAR"},
    {216, "DW2_RAPPLY_STAT_CLEAR"},
    {217, "DW2_SET_DW_STAT"},
    {218, "DW2_MON_HEART_BEAT"},
    {219, "CSS_MON_HEART_BEAT"},
    {220, "SET_CSS_AUTO_FLAG"},
    {224, "DW2_CHG_MON_EXEC_STATUS"},
    {225, "DW2_CHECK_SUSPEND"},
    {241, "DW2_RECOVERY"},
};

// Sum of n bytes, modulo 256.
udbyte byte_sum(const udbyte *p, size_t n) {
  // Wrapping of the 32-bit sum does no harm, since 2^32 is a multiple of 256 and the low byte
  // stays right.
  udint4 s = 0;
  for (size_t i = 0; i < n; i++) s += p[i];
  return (udbyte)s;
}

// XOR is its own inverse: a second pass with the same c brings the bytes back.
void xor_bytes(udbyte *p, size_t n, udbyte c) {
  if (c == 0) return;
  for (size_t i = 0; i < n; i++) p[i] ^= c;
}

}  // namespace

// Bytes 0 to 4 and those from 27 on stay zero here; the envelope step fills the length, checksum,
// envelope word and offset later. A name of full width is stored without a terminating zero.
udint4 nmsg_udp_fill_msg_header(udbyte *msg, udint2 cmd, udint4 word, const char *name) {
  memset(msg, 0, NMSG_HDR_LEN);
  kx_le_put_u16(msg + 5, cmd);
  kx_le_put_u32(msg + 7, word);
  if (name) memcpy(msg + 11, name, strnlen(name, NMSG_NAME_LEN));
  return NMSG_HDR_LEN;
}

// Each output may be null. The name slot needs NMSG_NAME_LEN + 1 bytes, and the caller must have
// made sure that msg holds a whole header, as no length is passed in.
void nmsg_udp_get_msg_header(const udbyte *msg, udint2 *cmd, udint4 *word, char *name,
                             sdint4 *env_word, udint2 *env_off) {
  if (cmd) *cmd = kx_le_get_u16(msg + 5);
  if (word) *word = kx_le_get_u32(msg + 7);
  if (name) {
    memcpy(name, msg + 11, NMSG_NAME_LEN);
    name[NMSG_NAME_LEN] = 0;
  }
  if (env_word) *env_word = kx_le_get_i32(msg + 27);
  if (env_off) *env_off = kx_le_get_u16(msg + 31);
}

void nmsg_udp_set_len(udbyte *msg, udint4 len) { kx_le_put_u32(msg, len); }

// The length lies outside the XORed range, so it can be read before nmsg_udp_unenvelope has run.
udint4 nmsg_udp_get_len(const udbyte *msg) { return kx_le_get_u32(msg); }

// Appends three length-prefixed parts at end, the offset just past the body, and returns the
// total. With end 200, no block, a 3-byte blob1 and no blob2, the lengths sit at 200, 202 and 207,
// the blob at 204, and the total is 209.
udint4 nmsg_udp_envelope(udbyte *msg, udint4 end, sdint4 env_word, const void *blob1,
                         const void *blob2, udint2 len1, udint2 len2, const void *block) {
  kx_le_put_i32(msg + 27, env_word);
  kx_le_put_u16(msg + 31, (udint2)end);
  nmsg_io::Wr w{msg, end};
  if (block) {
    w.u16(NMSG_BLOCK_LEN);
    w.bytes(block, NMSG_BLOCK_LEN);
  } else {
    w.u16(0);
  }
  // A null blob is sent with length 0 whatever length came with it.
  udint2 l1 = blob1 ? len1 : 0, l2 = blob2 ? len2 : 0;
  w.u16(l1);
  w.bytes(blob1, l1);
  w.u16(l2);
  w.bytes(blob2, l2);
  udint4 total = w.pos;
  kx_le_put_u32(msg, total);
  // The sum covers the plain bytes, so it must be taken after the last field is written and before
  // the XOR. Byte 4 is in neither range, which lets the receiver read the key first.
  udbyte c = byte_sum(msg + 5, total - 5);
  msg[4] = c;
  xor_bytes(msg + 5, total - 5, c);
  return total;
}

// Plain bytes 1, 2 give the sum 3 and travel as 2, 1; XOR with 3 restores 1, 2 and the sum
// matches. The buffer is changed even when -1 is returned.
sdint4 nmsg_udp_unenvelope(udbyte *msg, udint4 len) {
  // Byte 4 must exist, and len - 5 would wrap to a huge count below this.
  if (len < 5) return -1;
  udbyte c = msg[4];
  // Restoring and summing in one pass over the received bytes.
  udbyte *p = msg + 5;
  udint4 s = 0;
  for (udint4 i = 0, n = len - 5; i < n; i++) {
    udbyte v = p[i] ^ c;
    p[i] = v;
    s += v;
  }
  return (udbyte)s == c ? 0 : -1;
}

// Binary search over the half-open range lo to hi, so new table entries must keep ascending code
// order. A code in a gap, such as 2, narrows the range to nothing and falls out of the loop.
const char *nmsg_udp_get_cmd_str(udint4 cmd) {
  size_t lo = 0, hi = sizeof kCmdNames / sizeof kCmdNames[0];
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kCmdNames[mid].code == cmd) return kCmdNames[mid].name;
    if (kCmdNames[mid].code < cmd)
      lo = mid + 1;
    else
      hi = mid;
  }
  return "UNKNOWN";
}

// The pointers handed out point into msg, so they last only as long as that buffer. env is written
// on success only.
sdint4 nmsg_udp_get_envelope(const udbyte *msg, udint4 len, nmsg_envelope *env) {
  if (len < NMSG_HDR_LEN) return NMSG_EC_BAD_MSG;
  nmsg_io::Rd r(msg, len, kx_le_get_u16(msg + 31));
  nmsg_envelope e{};
  e.block_len = r.u16();
  if (e.block_len != 0 && e.block_len != NMSG_BLOCK_LEN) r.fail();
  // Taken before the bytes are known to be there; it reaches the caller only if the bad check
  // below passes.
  e.block = msg + r.pos;
  r.bytes(nullptr, e.block_len);
  e.len1 = r.u16();
  e.blob1 = msg + r.pos;
  r.bytes(nullptr, e.len1);
  e.len2 = r.u16();
  e.blob2 = msg + r.pos;
  r.bytes(nullptr, e.len2);
  // The bad mark sticks, so one test here covers every read above.
  if (r.bad) return NMSG_EC_BAD_MSG;
  // An absent block is reported as null, while an empty blob keeps a non-null pointer with length
  // 0.
  if (!e.block_len) e.block = nullptr;
  if (env) *env = e;
  return 0;
}

// Returns 0 if address and port equal those of one of the n peers, otherwise -1, also for an empty
// list.
sdint4 nmsg_udp_sender_check(const struct sockaddr *from, socklen_t from_len,
                             const struct sockaddr_storage *peers, udint4 n) {
  if (!from || !peers) return -1;
  for (udint4 i = 0; i < n; i++) {
    const sockaddr *p = (const sockaddr *)&peers[i];
    if (p->sa_family != from->sa_family) continue;
    // from_len must cover the whole structure before its fields are read.
    if (from->sa_family == AF_INET && from_len >= (socklen_t)sizeof(sockaddr_in)) {
      const sockaddr_in *a = (const sockaddr_in *)from, *b = (const sockaddr_in *)p;
      if (a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr) return 0;
    } else if (from->sa_family == AF_INET6 && from_len >= (socklen_t)sizeof(sockaddr_in6)) {
      const sockaddr_in6 *a = (const sockaddr_in6 *)from, *b = (const sockaddr_in6 *)p;
      // The scope id counts too, because the same link-local address can exist on several
      // interfaces.
      if (a->sin6_port == b->sin6_port &&
          memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
          a->sin6_scope_id == b->sin6_scope_id)
        return 0;
    }
  }
  return -1;
}
