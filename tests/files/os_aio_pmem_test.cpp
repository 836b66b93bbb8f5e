/*
 * Exercises three storage services: queued asynchronous file I/O, persistent memory mappings and
 * the HDFS function table. The I/O test takes the queue through its life, from start through
 * submission and completion to shutdown, and checks that requests are refused afterwards. The
 * mapping test runs the same steps through the library, where there is one, and through a plain
 * file.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "os/os_aio.h"
#include "os/os_file.h"
#include "os/os_hdfs.h"
#include "os/os_pmem.h"

using files_test::read_file;
using files_test::TempDir;

namespace {

// Without a completion function the request is meant for os_aio_wait and must stay in place until
// that returns.
os_aio_req req(int fd, sdint8 off, void *buf, udint4 len, int write, os_aio_done_fn done = nullptr,
               void *ctx = nullptr) {
  os_aio_req r{};
  r.fd = fd;
  r.offset = off;
  r.buf = buf;
  r.len = len;
  r.is_write = write;
  r.done = done;
  r.ctx = ctx;
  return r;
}

TEST(OsAio, QueuedWritesAndReadsComplete) {
  TempDir d;
  int fd = os_file_create_normal((d / "f").c_str());
  ASSERT_GE(fd, 3);
  ASSERT_EQ(os_aio_sys_init(3), 1);
  // A second start while the queue is running is refused.
  EXPECT_EQ(os_aio_sys_init(3), 0);
  const int n = 64, unit = 8192;
  std::vector<std::string> blocks(n);
  // Sized once and never grown: the queue is given pointers to the elements, which a reallocation
  // would leave dangling.
  std::vector<os_aio_req> reqs(n);
  for (int i = 0; i < n; i++) {
    blocks[i] = std::string(unit, static_cast<char>('A' + i % 26));
    reqs[i] = req(fd, static_cast<sdint8>(i) * unit, blocks[i].data(), unit, 1);
    ASSERT_EQ(os_aio_submit(&reqs[i]), 1);
  }
  // All writes must be finished before the reads start, or a read could overtake the write of its
  // block.
  for (auto &r : reqs) EXPECT_EQ(os_aio_wait(&r), 1);
  std::vector<std::string> back(n, std::string(unit, '\0'));
  // Reads report through a completion function that frees its request.
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    int ok = 0, calls = 0;
  } done;
  // The completion function owns the request and deletes it, so os_aio_wait cannot be used on
  // these; the test counts the calls instead.
  auto on_done = [](os_aio_req *r, sdint4 ok, void *ctx) {
    auto *d = static_cast<Done *>(ctx);
    delete r;
    // The notification is sent with the lock held, so the waiting test cannot go on and destroy
    // done while this call still uses it.
    std::lock_guard<std::mutex> g(d->mu);
    d->ok += ok;
    d->calls++;
    d->cv.notify_all();
  };
  for (int i = 0; i < n; i++) {
    auto *r = new os_aio_req(
        req(fd, static_cast<sdint8>(i) * unit, back[i].data(), unit, 0, on_done, &done));
    ASSERT_EQ(os_aio_submit(r), 1);
  }
  // Its own buffer: the reads above may still be filling back[].
  std::string scratch(unit, '\0');
  // The file ends at 64 * 8192 = 524288, exactly where this read starts.
  os_aio_req past = req(fd, static_cast<sdint8>(n) * unit, scratch.data(), unit, 0);
  ASSERT_EQ(os_aio_submit(&past), 1);
  EXPECT_EQ(os_aio_wait(&past), 0);  // beyond the end: a short read fails
  {
    std::unique_lock<std::mutex> g(done.mu);
    // The condition also covers completions that came before the wait began.
    done.cv.wait(g, [&] { return done.calls == n; });
  }
  EXPECT_EQ(back, blocks);
  EXPECT_EQ(done.ok, n);
  os_aio_sys_deinit();
  // After shutdown a request is neither taken nor waited for; both calls give 0 at once.
  os_aio_req late = req(fd, 0, back[0].data(), unit, 0);
  EXPECT_EQ(os_aio_submit(&late), 0);
  EXPECT_EQ(os_aio_wait(&late), 0);
  os_file_close(fd);
}

TEST(OsPmem, MapsThroughTheLibraryOrAPlainFile) {
  // The library may be missing on the machine; its round is then skipped and the plain file round
  // still runs.
  bool have_lib = os_pmem_load() == 1;
  struct Case {
    bool use_lib;
  } cases[] = {{true}, {false}};
  for (const auto &c : cases) {
    if (c.use_lib && !have_lib) continue;
    os_pmem_use_library(c.use_lib);
    TempDir d;
    std::string path = d / "pm";
    os_pmem_map m{};
    EXPECT_EQ(os_pmem_map_file(path.c_str(), 65536, 0, &m), 0);  // missing, no create
    ASSERT_EQ(os_pmem_map_file(path.c_str(), 65536, 1, &m), 1);
    EXPECT_EQ(m.via_lib, c.use_lib ? 1 : 0);
    ASSERT_GE(m.len, 65536u);
    memcpy(static_cast<char *>(m.addr) + 5000, "durable", 7);
    EXPECT_EQ(os_pmem_persist(&m, 5000, 7), 1);
    // The range would end at 65530 + 100 = 65630, past the 65536 bytes asked for.
    EXPECT_EQ(os_pmem_persist(&m, 65530, 100), 0);  // outside the mapping
    EXPECT_EQ(os_pmem_unmap(&m), 1);
    // Read through the file after unmapping, which shows that the bytes reached the file and not
    // just the mapping.
    EXPECT_EQ(read_file(path).substr(5000, 7), "durable");
    ASSERT_EQ(os_pmem_map_file(path.c_str(), 65536, 0, &m), 1);  // maps the old file again
    EXPECT_EQ(memcmp(static_cast<char *>(m.addr) + 5000, "durable", 7), 0);
    EXPECT_EQ(os_pmem_unmap(&m), 1);
  }
  // The switch applies to the whole process, so it is put back for later tests.
  os_pmem_use_library(1);
}

TEST(OsHdfs, AbsentLibraryGivesNoTable) {
  // Debian ships no libhdfs: the distributed back-end stays absent.
  EXPECT_EQ(os_hdfs_vtab_get(nullptr, 0), nullptr);
}

}  // namespace
