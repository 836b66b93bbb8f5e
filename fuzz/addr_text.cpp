// Random text through the readers of addresses, server lists, connect strings,
// BFILE texts and version texts. Outputs are heap blocks of exactly their
// capacity, so a write past one is caught; the text up to the first newline
// is the address, the rest a pattern where one is compared.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_addr.h"
#include "pub/utl_bfile.h"
#include "pub/utl_misc.h"
#include "zql/src/net/zql_svr_addr.h"

namespace {

using buf = std::vector<char>;

void check(bool ok) {
  // abort() still fires in builds with NDEBUG, where an assert would vanish, and the fuzzer
  // reports it as a crash.
  if (!ok) abort();
}

// Searches the whole capacity, so a text that fills its block without a terminator fails.
bool ends(const buf &b) { return memchr(b.data(), 0, b.size()) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string all(reinterpret_cast<const char *>(data), size);
  const char *t = all.c_str();
  std::string a = all.substr(0, all.find('\n'));
  std::string p = a.size() < all.size() ? all.substr(a.size() + 1) : "";

  ip_validate(t), ip_validate_ex(t), ip46_validate_ex(t), ipv6_validate(t);
  ip_is_included(a.c_str(), p.c_str());
  sdint4 d[4];
  ipv4_addr_split(t, d, d + 1, d + 2, d + 3);
  // Capacity 1 has room for the terminator alone; 46 is the usual size of an IPv6 text buffer,
  // terminator included.
  for (udint4 cap : {1u, 16u, 46u, 64u}) {
    buf o(cap), o2(cap);
    udint4 n = 0;
    if (ipv6_get_raw_ip(t, o.data(), cap)) check(ends(o));
    if (ip46_to_ip6(t, o.data(), cap)) check(ends(o));
    if (simple_format_ipv6_str(t, o.data(), cap, &n)) check(n < cap && ends(o));
    ipv4_get_broadcast_address(a.c_str(), p.c_str(), o2.data(), cap);
    udint2 port;
    if (utl_cfg_split_ip_port(t, o.data(), cap, &port) == 0) check(ends(o));
  }
  udint2 count = 0;
  // The 4 passed below counts slots, not bytes, so it must match this size.
  buf slots(4 * COMM_IP_PORT_SLOT);
  utl_cfg_get_ip_port_str(t, &count, slots.data(), 4);
  check(count <= 4);
  utl_cfg_get_ip_port_num(t, &count);

  buf host(ZQL_IP_HOST_MAX);
  sdint4 port = 0;
  // Host and port are examined only when the return is exactly 70000.
  if (zql_resolve_ip_port(t, sdint4(size), host.data(), sdint4(host.size()), &port) == 70000)
    check(ends(host) && port >= ZQL_NO_PORT && port <= 65535);
  conf_svc_node node{};
  // The node borrows the text, so `all` must outlive its use here.
  node.svr_list = const_cast<char *>(t);
  svc_addr_list list;
  zql_init_con_svc(&list);
  zql_deal_conf_ip_strs(&list, &node, 5236);
  check(list.count <= list.cap);
  zql_reset_con_svc(&list);

  // The call below is given no capacities, so these blocks must have exactly the sizes of the
  // constants.
  buf user(UTL_UID_NAME_LEN), pwd(UTL_UID_PWD_LEN), svr(UTL_UID_SERVER_LEN);
  utl_uid_ext ext;
  utl_init_uid_ext(&ext);
  if (utl_resolve_userid_low(t, user.data(), pwd.data(), svr.data(), &ext, 0) == 0)
    check(ends(user) && ends(pwd) && ends(svr) && memchr(ext.opts, 0, sizeof ext.opts));

  udint4 len = udint4(size);
  utl_is_valid_bfile_str(t, &len, nullptr);
  check(len <= size);
  buf dir(129), file(257);
  udint8 id;
  utl_get_bfile_info(t, udint4(size), dir.data(), 129, file.data(), 257, &id);
  // The validity call may have changed len, so it is set again.
  len = udint4(size);
  utl_trunc_bfile_id(t, &len);
  // Clamped because a bare cast would wrap: 70000 would become 4464.
  udint2 len2 = udint2(size > 65535 ? 65535 : size);
  utl_trunc_bfile_id_ex(t, &len2);
  utl_version_to_number(t);
  return 0;
}
