/*
 * Reads and writes the header fields of a pipe message at fixed offsets and moves whole messages
 * over an os_pipe. The receive path fills the buffer until the header is complete, takes the data
 * length from it, then fetches what is still due, growing the buffer if needed. The accessors
 * check nothing, so the caller must hold at least CMSG_HEAD_LEN bytes.
 */
#include "comm/comm_pipe_msg.h"

#include <string.h>

#include "comm/comm_inet.h"
#include "knl/mem2_pool.h"

namespace {

// Copies through memcpy because offsets such as 2, 6, 10 and 14 are not aligned for a 4-byte load.
// Values stay in the machine's own byte order.
template <typename T>
T get(const udbyte *m, udint4 off) {
  T v;
  memcpy(&v, m + off, sizeof v);
  return v;
}

template <typename T>
void put(udbyte *m, udint4 off, T v) {
  memcpy(m + off, &v, sizeof v);
}

}  // namespace

extern "C" {

sdint4 cmsg_get_retcode(const udbyte *m) { return get<sdint4>(m, 2); }
void cmsg_set_retcode(udbyte *m, sdint4 v) { put(m, 2, v); }
udint2 cmsg_get_param_num(const udbyte *m) { return get<udint2>(m, 6); }
void cmsg_set_param_num(udbyte *m, udint2 v) { put(m, 6, v); }
udint2 cmsg_get_ret_type(const udbyte *m) { return get<udint2>(m, 8); }
void cmsg_set_ret_type(udbyte *m, udint2 v) { put(m, 8, v); }
udint2 cmsg_get_ret_len(const udbyte *m) { return get<udint2>(m, 10); }
void cmsg_set_ret_len(udbyte *m, udint2 v) { put(m, 10, v); }
udint2 cmsg_get_ret_prec(const udbyte *m) { return get<udint2>(m, 12); }
void cmsg_set_ret_prec(udbyte *m, udint2 v) { put(m, 12, v); }
udint4 cmsg_get_data_len(const udbyte *m) { return get<udint4>(m, 14); }
void cmsg_set_data_len(udbyte *m, udint4 v) { put(m, 14, v); }

// Changes the caller's message in place; the header fields it does not set go out as they stand.
sdint4 cmsg_send_err_msg(os_pipe *pipe, udbyte *message, sdint4 code) {
  cmsg_set_data_len(message, 0);
  cmsg_set_retcode(message, code);
  return os_pipe_send(pipe, message, CMSG_HEAD_LEN) ? 1 : 0;
}

sdint4 cmsg_recv_buf(void *mem, os_pipe *pipe, udbyte **buffer_in_out, udint4 *capacity_in_out,
                     sdint4 wait) {
  udbyte *buf = *buffer_in_out;
  udint4 cap = *capacity_in_out;
  if (buf == nullptr || cap < CMSG_READ_MAX) return 0;
  udint4 got = 0;
  // A whole header comes first; one read may bring less of it.
  while (got < CMSG_HEAD_LEN) {
    udint4 n = 0;
    if (!os_pipe_read(pipe, buf + got, CMSG_READ_MAX - got, &n, wait)) return 0;
    got += n;
  }
  udint4 data = cmsg_get_data_len(buf);
  // Tested before the addition, so the 32-bit total cannot wrap on a huge length.
  if (data > COMM_MSG_MAX_LEN - CMSG_HEAD_LEN) return 0;
  udint4 total = data + CMSG_HEAD_LEN;
  // The reads above ask for more than the header, so a short message is often complete here: 100
  // data bytes make a total of 118.
  if (got >= total) return 1;
  if (total <= cap) return os_pipe_recv(pipe, buf + got, total - got, wait) ? 1 : 0;
  auto *grown = static_cast<udbyte *>(mem_malloc_ex(mem, total, KX_FLINE));
  if (grown == nullptr) return 0;
  memcpy(grown, buf, got);
  if (cap > CMSG_READ_MAX) mem_free(mem, buf);
  *buffer_in_out = grown;
  *capacity_in_out = total;
  // The caller's pointer and capacity already name the new block, so it owns that block even when
  // this read fails.
  return os_pipe_recv(pipe, grown + got, total - got, wait) ? 1 : 0;
}

}  // extern "C"
