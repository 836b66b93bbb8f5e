// A storage back-end for tests: storage-server ('+') or distributed ('$/')
// paths kept as plain files under a local directory, registered in the host
// back-end tables of os/os_file.h, with faults injected on demand (fail,
// short, delay) per operation, path and handle. Mirror copies are the same
// bytes read through nth_copy_read_by_offset; a fault may name the copy.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "os/os_file.h"

namespace testsupport {

class FaultFs {
 public:
  enum Kind { kAsm, kDfs };
  enum Op { kOpen, kCreate, kRead, kWrite, kTrunc, kFlush, kClose, kCount };
  enum What { kFail, kShort, kDelay, kFlip };  // kFlip: a read gets its last byte flipped
  struct Fault {
    Op op = kOpen;
    What what = kFail;
    std::string path;      // the back-end path ("+DG/kx.ctl"); empty: any
    os_handle handle = 0;  // the back-end's handle; 0: any
    int copy = -1;         // mirror copy of a read; -1: any
    int skip = 0;          // calls that pass before the fault applies
    int times = -1;        // how often it applies; -1: always
    int delay_ms = 0;
  };
  static Fault on(Op op, What what = kFail, const std::string &path = "", int copy = -1,
                  int skip = 0, int times = -1) {
    Fault f;
    f.op = op;
    f.what = what;
    f.path = path;
    f.copy = copy;
    f.skip = skip;
    f.times = times;
    return f;
  }

  // Registers the back-end for its kind of path; the destructor clears it.
  FaultFs(Kind kind, const std::string &root, int n_copy = 1);
  ~FaultFs();
  FaultFs(const FaultFs &) = delete;
  FaultFs &operator=(const FaultFs &) = delete;

  void add(const Fault &f);
  void clear();
  int calls(Op op) const { return calls_[op]; }
  // The local file behind a back-end path.
  std::string local(const std::string &path) const;
  // The back-end path of an open handle; empty when none.
  std::string path_of(os_handle h) const;

  int n_copy;
  bool connected = true;

 private:
  struct Open {
    os_handle h;
    int fd;
    std::string path;
  };
  // Applies the faults of op; kFail/kShort/kFlip decide, kDelay sleeps. 0
  // pass, 1 fail, 2 short, 3 flip.
  int fault(Op op, const std::string &path, os_handle h, int copy);
  static FaultFs *self_;
  static os_file_vtab table();
  os_handle add_open(int fd, const std::string &path);
  int fd_of(os_handle h) const;

  Kind kind_;
  std::string root_;
  std::vector<Fault> faults_;
  std::vector<Open> open_;
  int calls_[kCount] = {};
  int next_ = 0;
  mutable std::recursive_mutex mu_;
};

}  // namespace testsupport
