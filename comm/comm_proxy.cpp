/*
 * Reads the PROXY header that stands before a client's first bytes and records the client address
 * it names in vio.proxy_client. The plug-in and comm_proxy_protocol both go through parse, which
 * checks the peer against g_trusted, picks the version and hands over to its reader. The readers
 * report the header's length and leave the buffer alone; comm_proxy_protocol then closes the gap
 * itself. A proxy_state of 2 marks the header stage as finished. Threads share the trusted list
 * under g_trusted_mu.
 */
#include "comm/comm_proxy.h"

#include <arpa/inet.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_addr.h"
#include "err/elog.h"
#include "knl/mem2_pool.h"

namespace {

const udbyte kV2Sig[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

std::mutex g_trusted_mu;
std::vector<std::string> g_trusted;

// The client text, 193 bytes, into the port (a previous one is freed).
bool set_client(void *mem, comm_port *port, const char *text, size_t n) {
  // The new block is taken before the old one is freed, so a failed allocation leaves the port's
  // previous text in place.
  auto *t = static_cast<char *>(mem_malloc_ex(mem, COMM_PROXY_CLIENT_SIZE, KX_FLINE));
  if (t == nullptr) return false;
  if (n >= COMM_PROXY_CLIENT_SIZE) n = COMM_PROXY_CLIENT_SIZE - 1;
  memcpy(t, text, n);
  t[n] = 0;
  mem_free(mem, port->vio.proxy_client);
  port->vio.proxy_client = t;
  return true;
}

// A peer that is not trusted and a start that is no header both give 0 with consumed at 0, so the
// bytes stay as client data.
sdint4 parse(void *mem, rt_memobj *memobj, comm_port *port, const udbyte *buf, udint4 held,
             udint4 *consumed) {
  *consumed = 0;
  if (!comm_proxy_peer_trusted(port)) {
    port->vio.proxy_state = 2;
    return 0;
  }
  switch (comm_proxy_get_version(buf, held)) {
    case 1:
      return 1;
    case 2:
      return comm_proxy_version1(mem, memobj, port, buf, held, consumed);
    case 3:
      return comm_proxy_version2(mem, memobj, port, buf, held, consumed);
    default:
      port->vio.proxy_state = 2;
      return 0;
  }
}

// Nothing is removed from buf here: the receive code has to skip the consumed bytes itself.
sdint4 plugin(comm_port *port, udbyte *buf, udint4 held, udint4 *consumed) {
  return parse(nullptr, nullptr, port, buf, held, consumed);
}

}  // namespace

extern "C" {

// The new list is built completely before the lock is taken, so a list that is refused leaves the
// one in force unchanged.
sdint4 comm_proxy_set_trusted(const char *list) {
  std::vector<std::string> v;
  if (list != nullptr && list[0] != 0) {
    udint2 n = 0;
    if (utl_cfg_get_ip_port_num(list, &n) != 0 || n == 0) return COMM_EC_INVALID_INI;
    std::vector<char> slots(static_cast<size_t>(n) * COMM_IP_PORT_SLOT);
    udint2 got = 0;
    if (utl_cfg_get_ip_port_str(list, &got, slots.data(), n) != 0) return COMM_EC_INVALID_INI;
    for (udint2 i = 0; i < got; i++) {
      const char *s = slots.data() + static_cast<size_t>(i) * COMM_IP_PORT_SLOT;
      if (s[0] != 0) v.emplace_back(s);
    }
  }
  std::lock_guard<std::mutex> g(g_trusted_mu);
  // v now holds the old list. It was declared before the lock guard and is destroyed after it, so
  // the old strings are freed outside the lock.
  g_trusted.swap(v);
  return 0;
}

sdint4 comm_proxy_peer_trusted(comm_port *port) {
  char peer[VIO_PEER_HOST_SIZE] = "";
  udint2 pp = 0;
  if (port->vio.type != VIO_TYPE_TCP && port->vio.type != VIO_TYPE_SSL) return 0;
  if (port->vio.peer_addr(&port->vio, peer, &pp, 0) != 0 || peer[0] == 0) return 0;
  std::lock_guard<std::mutex> g(g_trusted_mu);
  for (const std::string &t : g_trusted)
    if (ip_is_included(peer, t.c_str())) return 1;
  return 0;
}

void comm_proxy_install(void) { comm_get_transport_plugins()->proxy_header = plugin; }

sdint4 comm_proxy_get_version(const udbyte *buffer, udint4 length) {
  // Fifteen bytes cover the 12-byte signature and the version byte at offset 12, so neither
  // compare reads past the input.
  if (length < 15) return 1;
  if (memcmp(buffer, "PROXY", 5) == 0) return 2;
  if (memcmp(buffer, kV2Sig, sizeof kV2Sig) == 0 && (buffer[12] >> 4) == 2) return 3;
  return 0;
}

sdint4 comm_proxy_version1(void *mem, rt_memobj *, comm_port *port, const udbyte *buffer,
                           udint4 length, udint4 *consumed_out) {
  *consumed_out = 0;
  const char *b = reinterpret_cast<const char *>(buffer);
  // The CR of the longest line is at offset COMM_PROXY_V1_MAX - 2.
  udint4 cr = 0;
  while (cr + 1 < length && cr < COMM_PROXY_V1_MAX - 2 && b[cr] != '\r') cr++;
  if (cr + 1 >= length) return 1;
  if (b[cr] != '\r') return -1;
  if (b[cr + 1] != '\n') return -1;
  port->vio.proxy_state = 2;
  if (b[5] != ' ') return -1;
  if (cr >= 13 && memcmp(b + 6, "UNKNOWN", 7) == 0) {
    if (!set_client(mem, port, "UNKNOWN", 7)) return -1;
  } else {
    if (cr < 12 || memcmp(b + 6, "TCP", 3) != 0 || (b[9] != '4' && b[9] != '6') || b[10] != ' ')
      return -1;
    udint4 end = 11;
    while (end < cr && b[end] != ' ') end++;
    if (end >= cr || end == 11 || end - 11 > COMM_PROXY_V1_ADDR_MAX) return -1;
    char addr[COMM_PROXY_V1_ADDR_MAX + 1];
    memcpy(addr, b + 11, end - 11);
    addr[end - 11] = 0;
    unsigned char bin[16];
    if (inet_pton(b[9] == '4' ? AF_INET : AF_INET6, addr, bin) != 1) return -1;
    if (!set_client(mem, port, addr, end - 11)) return -1;
  }
  *consumed_out = cr + 2;
  return 0;
}

sdint4 comm_proxy_version2(void *mem, rt_memobj *, comm_port *port, const udbyte *buffer,
                           udint4 length, udint4 *consumed_out) {
  *consumed_out = 0;
  if (length < 16) return 1;
  // The length is big-endian: the bytes 0x00 0x0C give a block of 12 and a header of 28 bytes.
  udint4 block = (static_cast<udint4>(buffer[14]) << 8) | buffer[15];
  if (16 + block > COMM_PROXY_V2_MAX) return -1;
  if (length < 16 + block) return 1;
  port->vio.proxy_state = 2;
  if ((buffer[12] & 0x0F) != 1) return -1;
  char text[INET6_ADDRSTRLEN] = "";
  if (buffer[13] == 0x11) {
    // Two 4-byte addresses and two 2-byte ports make 12 bytes, with IPv6 36; the source address
    // comes first, at offset 16.
    if (block < 12 || inet_ntop(AF_INET, buffer + 16, text, sizeof text) == nullptr) return -1;
  } else if (buffer[13] == 0x21) {
    if (block < 36 || inet_ntop(AF_INET6, buffer + 16, text, sizeof text) == nullptr) return -1;
  } else {
    return -1;
  }
  if (!set_client(mem, port, text, strlen(text))) return -1;
  *consumed_out = 16 + block;
  return 0;
}

sdint4 comm_proxy_protocol(void *mem, rt_memobj *memobj, comm_port *port, udbyte *buffer,
                           udint4 *length_in_out) {
  udint4 consumed = 0;
  sdint4 rc = parse(mem, memobj, port, buffer, *length_in_out, &consumed);
  if (rc == 0 && consumed > 0) {
    // The two ranges may overlap, hence memmove: with 40 bytes held and 32 consumed the last 8
    // move to the front.
    memmove(buffer, buffer + consumed, *length_in_out - consumed);
    *length_in_out -= consumed;
  }
  return rc;
}

}  // extern "C"
