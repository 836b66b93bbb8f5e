// Runs the loopback test server until it has been idle for a while; prints
// where it listens.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "base/kx_base.h"
#include "crypto/cyt.h"
#include "tools/testsrv/testsrv.h"

int main(int argc, char **argv) {
  zqltestsrv::config c;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--ipv6") == 0)
      c.where = zqltestsrv::listen_on::ipv6;
    else if (strcmp(argv[i], "--unix") == 0)
      c.where = zqltestsrv::listen_on::unix_socket;
    else if (strcmp(argv[i], "--idle-ms") == 0 && i + 1 < argc)
      c.idle_stop_ms = atoi(argv[++i]);
  }
  cyt_sys_init(nullptr);
  zqltestsrv::server s(c);
  if (!s.start()) {
    fprintf(stderr, "cannot listen\n");
    return 1;
  }
  printf("%s %u\n", s.host().c_str(), static_cast<unsigned>(s.port()));
  fflush(stdout);
  // The server thread ends by itself once idle; stop() then joins it.
  std::this_thread::sleep_for(std::chrono::milliseconds(c.idle_stop_ms + 100));
  s.stop();
  return 0;
}
