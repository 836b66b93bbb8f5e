// A bare framed connection to a test server (no start-up, no login):
// requests written by the tests go out with the library's framing, replies
// come back whole, each receive with a time limit.
#pragma once

#include <string>
#include <vector>

#include "base/kx_base.h"
#include "comm/comm_port.h"

namespace testsupport {

class RawClient {
 public:
  RawClient();
  ~RawClient();
  RawClient(const RawClient &) = delete;
  RawClient &operator=(const RawClient &) = delete;
  // host as a login takes it ("[::1]" is accepted too).
  bool connect(const std::string &host, udint2 port);
  bool send(std::vector<udbyte> req);
  enum class got { reply, timeout, closed };
  // The next reply within wait_ms; closed when the peer closed the
  // connection (or the reply was not a whole message).
  got recv(int wait_ms, std::vector<udbyte> *out);
  // send and recv: the reply, empty on a time-out or a closed connection.
  std::vector<udbyte> call(std::vector<udbyte> req, int wait_ms = 10000);

 private:
  comm_port port_{};
  bool open_ = false;
};

// The return code of a reply, and the text of an error reply (the fourth
// part of its error block).
sdint4 reply_ret(const std::vector<udbyte> &r);
std::string reply_err_text(const std::vector<udbyte> &r);

}  // namespace testsupport
