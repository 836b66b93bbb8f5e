// Calls that may block opening a FIFO, run with a time limit.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <utility>

namespace testsupport {

// Runs f on a thread of its own and waits up to 10 s for its result.
// *blocked says whether it was still running then; a writer then opens and
// closes the FIFO at fifo (when one is named), which releases a reader
// blocked in its open, so that the test reports instead of hanging.
template <class F>
auto call_bounded(F f, const std::string &fifo, bool *blocked) {
  auto r = std::async(std::launch::async, std::move(f));
  *blocked = r.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  if (*blocked && !fifo.empty()) {
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
  }
  return r.get();
}

}  // namespace testsupport
