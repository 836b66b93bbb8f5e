/*
 * Wraps one comm_port as a plain message client: connect() opens it, send() frames a request,
 * recv() waits for one whole reply, and call() joins the two. open_ gates sends and receives and
 * tells the destructor whether to disconnect. The free functions pick fields out of a reply's
 * bytes after checking its size.
 */
#include "tests/support/raw_client.h"

#include <errno.h>
#include <poll.h>

#include "base/kx_le.h"
#include "comm/comm_msg.h"
#include "knl/mem2_pool.h"

namespace testsupport {

RawClient::RawClient() { comm_port_init(&port_); }

RawClient::~RawClient() {
  if (open_) comm_server_disconnect_port(&port_);
  comm_port_deinit(nullptr, &port_);
}

bool RawClient::connect(const std::string &host, udint2 port) {
  std::string h = host;
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  open_ = comm_server_connect_port(nullptr, &port_, h.c_str(), port) != 0;
  return open_;
}

bool RawClient::send(std::vector<udbyte> req) {
  if (!open_) return false;
  const size_t n = req.size();
  req.resize(n + 4);  // room for a check tail
  return comm_msg_send(nullptr, &port_, req.data(), static_cast<udint4>(n)) == 0;
}

RawClient::got RawClient::recv(int wait_ms, std::vector<udbyte> *out) {
  out->clear();
  if (!open_) return got::closed;
  pollfd p{static_cast<int>(port_.vio.sd), POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, wait_ms)) < 0 && errno == EINTR) {
  }
  if (r == 0) return got::timeout;
  if (r < 0) return got::closed;
  std::vector<udbyte> own(65536);
  udbyte *b = own.data();
  udint4 len = 0;
  // b goes in pointing at own; if it comes back changed, the message lies in another block, which
  // both paths below must release with mem_free.
  if (comm_msg_recv(nullptr, &port_, &len, &b, static_cast<udint4>(own.size())) != 0 || len < 64) {
    if (b != own.data()) mem_free(nullptr, b);
    return got::closed;
  }
  out->assign(b, b + len);
  if (b != own.data()) mem_free(nullptr, b);
  return got::reply;
}

std::vector<udbyte> RawClient::call(std::vector<udbyte> req, int wait_ms) {
  std::vector<udbyte> r;
  if (send(std::move(req))) recv(wait_ms, &r);
  return r;
}

sdint4 reply_ret(const std::vector<udbyte> &r) {
  return r.size() >= 64 ? static_cast<sdint4>(kx_le_get_u32(&r[10])) : 0;
}

std::string reply_err_text(const std::vector<udbyte> &r) {
  // With part lengths 2, 3 and 0, off goes 64, 70, 77, 81 and the fourth text starts at 85.
  size_t off = 64;
  for (int k = 0; k < 4; k++) {
    if (off + 4 > r.size()) return {};
    const size_t n = kx_le_get_u32(&r[off]);
    // The check above ensures off + 4 <= r.size(), so this subtraction cannot wrap.
    if (n > r.size() - off - 4) return {};
    if (k == 3) return std::string(reinterpret_cast<const char *>(&r[off + 4]), n);
    off += 4 + n;
  }
  return {};
}

}  // namespace testsupport
