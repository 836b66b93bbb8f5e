/*
 * Opens and drives a serial device through plain POSIX calls, and probes a host with one ICMP echo
 * over a raw socket. The serial functions share nothing but the descriptor that the open call
 * hands out, so the caller opens first, sends and receives in any order, and closes last. The link
 * check stands apart: it resolves the host, builds and checksums a packet, sends it once, then
 * waits in one-second slices until something arrives or the limit passes.
 */
#include "comm/comm_serial.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "base/os_prcs.h"
#include "err/elog.h"
#include "os/os_time.h"

extern "C" {

sdint4 comm_serial_port_init(const char *path, sdint4 *descriptor_out) {
  *descriptor_out = -1;
  if (path == nullptr) return 0;
  int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  termios t{};
  // A path that is not a terminal fails here; it is still opened and returned, with no line
  // settings applied.
  if (tcgetattr(fd, &t) == 0) {
    // Left on, these flags would change binary input: ISTRIP cuts the eighth bit, ICRNL turns a
    // carriage return into a line feed, and IXON swallows the flow-control bytes.
    t.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    t.c_cflag |= CS8;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
  }
  *descriptor_out = fd;
  return 1;
}

sdint4 comm_serial_port_send(sdint4 descriptor, const void *data, udint4 length) {
  return write(descriptor, data, length) < 0 ? 0 : 1;
}

sdint4 comm_serial_port_recv(sdint4 descriptor, void *buffer, udint4 size, udint4 *received_out) {
  auto *out = static_cast<udbyte *>(buffer);
  udint4 n = 0;
  *received_out = 0;
  while (n < size) {
    udbyte c;
    // The descriptor is non-blocking, so EAGAIN only means no byte has come yet.
    ssize_t r = read(descriptor, &c, 1);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0) {
      *received_out = n;
      return 0;
    }
    // With size 4 and input "abcd" plus a line feed, the first call stops on the full buffer and
    // returns 4 bytes; the next meets the line feed and returns 0 bytes, also with result 1.
    if (c == '\n') break;
    out[n++] = c;
  }
  *received_out = n;
  return 1;
}

void comm_serial_port_close(sdint4 descriptor) {
  // -1 is what a failed open stores, so closing after one does nothing.
  if (descriptor != -1) close(descriptor);
}

udint2 comm_icmp_checksum(const void *data, udint4 length) {
  const auto *p = static_cast<const udbyte *>(data);
  udint4 sum = 0;
  udint4 i = 0;
  // The words are summed in the byte order they have in memory, so the
  // result is stored as it is.
  for (; i + 1 < length; i += 2) {
    udint2 w;
    memcpy(&w, p + i, 2);
    sum += w;
  }
  if (i < length) {
    // Zeroing w first makes an odd last byte count as if a zero byte followed it.
    udint2 w = 0;
    memcpy(&w, p + i, 1);
    sum += w;
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // Folding can itself carry, hence the loop above: 0x1FFFF becomes 0x10000, then 1, and the
  // result is 0xFFFE.
  return static_cast<udint2>(~sum);
}

sdint4 comm_self_link_check(udint4 timeout_ms, const char *host) {
  if (host == nullptr || host[0] == 0) return 1;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
    int e = errno;
    elog_report_ex(ELOG_WARNING, "comm_self_link_check gethostbyname failed, errno:%d, desc:%s", e,
                   strerror(e));
    return 1;
  }
  sockaddr_in to = *reinterpret_cast<sockaddr_in *>(res->ai_addr);
  freeaddrinfo(res);
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    int e = errno;
    elog_report_ex(ELOG_WARNING, "comm_self_link_check create socket failed, errno:%d, desc:%s", e,
                   strerror(e));
    return 1;
  }
  // Bounds each recv to one second so the loop below can look at the elapsed time. With timeout_ms
  // 2500 and no answer, it wakes after about 1, 2 and 3 seconds and gives up at the third.
  timeval tv{1, 0};
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    int e = errno;
    elog_report_ex(ELOG_WARNING, "comm_self_link_check setsockopt failed, errno:%d, desc:%s", e,
                   strerror(e));
    close(fd);
    return 1;
  }
  udbyte pkt[COMM_ICMP_ECHO_LEN] = {};
  pkt[0] = ICMP_ECHO;
  pkt[1] = 0;
  udint2 id = htons(static_cast<udint2>(os_thread_self_id() & 0xFFFF));
  udint2 seq = htons(1);
  memcpy(pkt + 4, &id, 2);
  memcpy(pkt + 6, &seq, 2);
  // Must run while the checksum field, bytes 2 and 3, is still zero, and after id and sequence are
  // in place.
  udint2 sum = comm_icmp_checksum(pkt, sizeof pkt);
  memcpy(pkt + 2, &sum, 2);
  udint8 t0 = kx_get_usec_tick_count();
  if (sendto(fd, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0) {
    int e = errno;
    elog_report_ex(ELOG_WARNING, "comm_self_link_check send msg failed, errno:%d, desc:%s", e,
                   strerror(e));
    close(fd);
    return 0;
  }
  udbyte in[2048];
  sdint4 result = 0;
  for (;;) {
    ssize_t r = recv(fd, in, sizeof in, 0);
    udint8 used = kx_get_usec_tick_count() - t0;
    if (r >= 0) {
      result = timeout_ms == 0 || used <= static_cast<udint8>(timeout_ms) * 1000 ? 1 : 0;
      if (!result)
        elog_report_ex(ELOG_INFO, "comm_self_link_check timeout, used %lld microseconds.",
                       static_cast<long long>(used));
      break;
    }
    int e = errno;
    // With timeout_ms 0 the first one-second expiry is not retried and ends the check with 0.
    if (timeout_ms != 0 && (e == EAGAIN || e == EINTR)) {
      if (used <= static_cast<udint8>(timeout_ms) * 1000) continue;
      elog_report_ex(ELOG_INFO, "comm_self_link_check timeout, used %lld microseconds.",
                     static_cast<long long>(used));
      break;
    }
    elog_report_ex(ELOG_WARNING, "comm_self_link_check recv msg failed, errno:%d, desc:%s", e,
                   strerror(e));
    break;
  }
  close(fd);
  return result;
}

}  // extern "C"
