// The test server's TLS, TLCP and Kerberos accept. See testsrv_tls.h.
#include "tools/testsrv/testsrv_tls.h"

#include <atomic>

#include "base/kx_le.h"
#include "comm/comm_gss.h"
#include "comm/comm_port.h"
#include "comm/comm_tlcp.h"
#include "comm/comm_tls.h"

namespace zqltestsrv {

namespace {
// Each flag is true while a server context of its kind exists. secure_accept reads them to choose
// between a handshake and plain traffic, and the stop calls swap them so that one context is
// destroyed once.
std::atomic<bool> g_tls{false}, g_tlcp{false};
constexpr udint4 kAcceptMs = 5000;
}  // namespace

bool tls_server_start(const std::string &dir) {
  // An earlier context goes first, because the directory is set for the process and the init that
  // follows reads it.
  tls_server_stop();
  vio_ssl_server_set_dir(dir.c_str());
  g_tls = vio_ssl_server_init(0, 0) == 0;
  return g_tls;
}

void tls_server_stop() {
  // The exchange makes a second stop, or a stop without a start, do nothing.
  if (g_tls.exchange(false)) vio_ssl_server_destroy();
}

bool tlcp_server_start(const std::string &dir, const std::string &sign_pwd,
                       const std::string &enc_pwd) {
  tlcp_server_stop();
  vio_gmssl_server_set_dir(dir.c_str());
  g_tlcp = vio_gmssl_server_init(sign_pwd.c_str(), enc_pwd.c_str()) == 0;
  return g_tlcp;
}

void tlcp_server_stop() {
  if (g_tlcp.exchange(false)) vio_gmssl_server_destroy();
}

bool secure_accept(comm_port *port, udint4 tls_mode) {
  if (tls_mode == 3) return !g_tlcp || vio_gmssl_server_accept(&port->vio, kAcceptMs) == 1;
  if (tls_mode != 1 && tls_mode != 2 && tls_mode != 4) return true;
  if (!g_tls) return true;
  if (vio_ssl_server_accept(&port->vio, kAcceptMs, static_cast<sdint4>(tls_mode)) != 1)
    return false;
  // Mode 2 goes on in plain.
  if (tls_mode == 2) vio_ssl_drop(&port->vio);
  return true;
}

bool gss_accept_login(const std::vector<udbyte> &m, size_t off, std::string *principal) {
  // The operating system's name and the host name, then the token.
  for (int i = 0; i < 2; i++) {
    if (off + 4 > m.size()) return false;
    udint4 n = kx_le_get_u32(&m[off]);
    off += 4;
    // Subtracting cannot wrap, since off was just checked to lie within m. With 20 bytes and off
    // at 8, a length of 12 passes and 13 is refused.
    if (n > m.size() - off) return false;
    off += n;
  }
  if (off + 4 > m.size()) return false;
  udint4 n = kx_le_get_u32(&m[off]);
  off += 4;
  // An empty name is skipped above, but an empty token is refused.
  if (n == 0 || n > m.size() - off) return false;
  auth_info *ai = auth_gen_server_auth_info(AUTH_METHOD_KERBEROS, n, &m[off]);
  if (ai == nullptr) return false;
  *principal = ai->client_name;
  auth_info_free(ai);
  return true;
}

}  // namespace zqltestsrv
