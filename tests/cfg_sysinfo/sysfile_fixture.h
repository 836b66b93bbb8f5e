// SYSTEM.DBF images for tests: page 0 and page 4 laid out from the offset
// tables of the system file, stamped with their check codes; and the case
// these tests share: started records, a scratch directory and the event-log
// lines captured.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_chk.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/ini_sysinfo.h"
#include "err/elog.h"
#include "support/temp.h"

namespace sysfix {

struct Layout {
  udint4 page_size = 8192;
  udint2 extent_size = 16;
  udint2 log_page_size = 512;
  udint2 chksum_policy = 0;  // page 4 offset 3313
  udbyte page_check = 1;     // page 4 offset 516: stamp the check codes
  udint4 pages = 8;
  sdint4 page0_policy = -1;  // stamp page 0 under another policy (-1: the same)
  // Further page-4 bytes: {offset, bytes}.
  std::vector<std::pair<udint4, std::vector<udbyte>>> sysinfo;
};

inline std::vector<udbyte> u8(udint4 v) { return {(udbyte)v}; }
inline std::vector<udbyte> u16(udint4 v) { return {(udbyte)v, (udbyte)(v >> 8)}; }
inline std::vector<udbyte> u32(udint4 v) {
  return {(udbyte)v, (udbyte)(v >> 8), (udbyte)(v >> 16), (udbyte)(v >> 24)};
}

// Stamps under the page's own policy, as the server writes it.
inline void stamp(udbyte *page, udint4 size, udint4 policy) {
  const udint4 saved = global_ini_info.page_chksum_policy;
  global_ini_info.page_chksum_policy = policy != 0 ? 1 : 0;
  ini_set_check_code(page, size);
  global_ini_info.page_chksum_policy = saved;
}

inline std::vector<udbyte> image(const Layout &l) {
  const udint4 s = l.page_size;
  std::vector<udbyte> f((size_t)s * l.pages);
  for (size_t i = 0; i < f.size(); i++) f[i] = (udbyte)(i * 7 + 3);
  udbyte *p0 = f.data(), *p4 = f.data() + 4 * (size_t)s;
  kx_le_put_u32(p0 + 132, s);
  kx_le_put_u16(p0 + 136, l.extent_size);
  kx_le_put_u16(p0 + 138, l.log_page_size);
  kx_le_put_u16(p4 + 3313, l.chksum_policy);
  p4[516] = l.page_check;
  for (const auto &[off, bytes] : l.sysinfo) memcpy(p4 + off, bytes.data(), bytes.size());
  for (udbyte *p : {p0, p4}) {
    if (l.page_check != 0) {
      stamp(p, s, p == p0 && l.page0_policy >= 0 ? (udint4)l.page0_policy : l.chksum_policy);
    } else {
      kx_le_put_u32(p + 24, 0);
    }
  }
  return f;
}

inline bool write_file(const std::string &path, const std::vector<udbyte> &bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
  return ::close(fd) == 0 && ok;
}

// Records started, the page check mode unknown, event-log lines from
// min_level up captured; everything put back afterwards.
class Case : public IniRecords {
 protected:
  explicit Case(const char *tag, sdint4 min_level = 0) : dir_(tag), min_level_(min_level) {}
  void SetUp() override {
    IniRecords::SetUp();
    ASSERT_TRUE(dir_.ok());
    lines_.clear();
    elog_set_line_hook(on_line, this);
    ini_set_page_check_recorded(-1);
  }
  void TearDown() override {
    elog_set_line_hook(nullptr, nullptr);
    ini_set_page_check_recorded(-1);
    ini_derive_reset();
    IniRecords::TearDown();
  }
  bool logged(const std::string &part) const {
    for (const auto &l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string put(const std::string &name, const std::vector<udbyte> &bytes) {
    std::string p = dir_ / name;
    EXPECT_TRUE(write_file(p, bytes));
    return p;
  }
  testsupport::TempDir dir_;
  std::vector<std::string> lines_;

 private:
  static void on_line(sdint4 level, const char *line, void *self) {
    Case *c = (Case *)self;
    if (level >= c->min_level_) c->lines_.push_back(line);
  }
  sdint4 min_level_;
};

}  // namespace sysfix
