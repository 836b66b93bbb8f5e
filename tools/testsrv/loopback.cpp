/*
 * Opens one stream socket that is reachable only from this host. open() fills a single
 * sockaddr_storage for the chosen family, and the bind, listen and port steps below then work on
 * it whatever the family. It starts with close(), so a listener can be opened again, and a failed
 * open() leaves what it made for close() to remove.
 */
#include "tools/testsrv/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zqltestsrv {

bool listener::open(listen_on where, udint2 fixed_port, int backlog) {
  close();
  where_ = where;
  sockaddr_storage ss{};
  socklen_t sl = 0;
  if (where == listen_on::unix_socket) {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array.
    char tmpl[] = "/tmp/zql_testsrv_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    host_ = dir_ + "/s";
    auto *a = reinterpret_cast<sockaddr_un *>(&ss);
    a->sun_family = AF_UNIX;
    snprintf(a->sun_path, sizeof a->sun_path, "%s", host_.c_str());
    sl = sizeof *a;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  } else if (where == listen_on::ipv6) {
    auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(fixed_port);
    sl = sizeof *a;
    host_ = "::1";
    fd_ = ::socket(AF_INET6, SOCK_STREAM, 0);
  } else {
    auto *a = reinterpret_cast<sockaddr_in *>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(fixed_port);
    sl = sizeof *a;
    host_ = "127.0.0.1";
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  }
  if (fd_ < 0) return false;
  if (where != listen_on::unix_socket) {
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  if (::bind(fd_, reinterpret_cast<sockaddr *>(&ss), sl) != 0 || ::listen(fd_, backlog) != 0)
    return false;
  if (where != listen_on::unix_socket) {
    // With fixed_port 0 the kernel picks the port at bind, so it is read back from the socket.
    if (getsockname(fd_, reinterpret_cast<sockaddr *>(&ss), &sl) != 0) return false;
    port_ = ntohs(where == listen_on::ipv6 ? reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
  }
  return true;
}

void listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!dir_.empty()) {
    // The socket file goes first, because rmdir removes only an empty directory.
    unlink(host_.c_str());
    rmdir(dir_.c_str());
    dir_.clear();
  }
  port_ = 0;
}

}  // namespace zqltestsrv
