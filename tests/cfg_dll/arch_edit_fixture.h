// A started parameter record with CONFIG_PATH in a temporary directory, a
// fresh archive record, archive directories on the build tree's disk (the
// checks refuse the operating system's temporary directories, and TMPDIR is
// pointed elsewhere for the test), and the event-log records of the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/arch_edit.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_fixture.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/ntimer_cfg.h"
#include "err/elog.h"
#include "err/kxerr.h"
#include "support/temp.h"

namespace archfix {

inline std::mutex g_mu;
inline std::vector<std::string> g_lines;
inline void on_line(sdint4, const char *line, void *) {
  std::lock_guard<std::mutex> g(g_mu);
  g_lines.emplace_back(line);
}
// The number of records holding text.
inline int logged(const std::string &text) {
  std::lock_guard<std::mutex> g(g_mu);
  int n = 0;
  for (const auto &l : g_lines) n += l.find(text) != std::string::npos;
  return n;
}
inline std::string all_lines() {
  std::lock_guard<std::mutex> g(g_mu);
  std::string s;
  for (const auto &l : g_lines) s += l + "\n";
  return s;
}

// A destination built in memory, as the reader leaves it.
inline arch_cfg *dest(udint2 type, const std::string &name) {
  arch_cfg *d = (arch_cfg *)calloc(1, sizeof(arch_cfg));
  arch_init(d, name.c_str());
  d->arch_type = type;
  return d;
}
inline arch_cfg *add(udint2 type, const std::string &name) {
  arch_cfg *d = dest(type, name);
  arch_cfg_list_append(d);
  return d;
}
inline void set_insts(arch_cfg *d, std::vector<std::string> names) {
  d->n_inst = (udbyte)names.size();
  for (size_t k = 0; k < names.size(); k++) strcpy(d->inst_names[k], names[k].c_str());
  if (names.size() == 1) strcpy(d->arch_dest, names[0].c_str());
}

class ArchEnv : public testing::Test {
 protected:
  void SetUp() override {
    kxerr_sys_load();
    ini_mutex_create();
    ASSERT_TRUE(cfg.ok());
    ASSERT_TRUE(tmp.ok());
    old_tmpdir_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, cfg.c_str()), 0);
    ASSERT_EQ(ini_set_str_value(INI_INSTANCE_NAME, "EP01"), 0);
    ini_set_value(INI_PORT_NUM, 5236);
    // Archive directories: under the build tree, outside every temporary
    // directory of the system.
    std::string base = testsupport::disk_base() + "/arch_dirs";
    mkdir(base.c_str(), 0700);
    std::string templ = base + "/t.XXXXXX";
    std::vector<char> b(templ.begin(), templ.end());
    b.push_back('\0');
    ASSERT_NE(mkdtemp(b.data()), nullptr);
    arch_root = b.data();
    {
      std::lock_guard<std::mutex> g(g_mu);
      g_lines.clear();
    }
    elog_set_line_hook(on_line, nullptr);
    arch_cfg_sys_init_env();
  }
  void TearDown() override {
    elog_set_line_hook(nullptr, nullptr);
    arch_cfg_sys_destroy();
    memset(&arch_cfg_sys, 0, sizeof arch_cfg_sys);
    for (ntimer_cfg *t : timers_) {
      g_timer_cfg_sys.first = t->next;
      free(t);
    }
    if (timers_.size()) g_timer_cfg_sys.last = nullptr;
    testsupport::remove_tree(arch_root);
    if (old_tmpdir_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    ini_test_reset();
  }
  // A fresh archive directory (not created: the checks create it).
  std::string arch_dir(const std::string &name) { return arch_root + "/" + name; }
  std::string ini_path() const { return cfg / "kxarch.ini"; }
  std::string file() const { return testsupport::read_file(ini_path()); }
  std::string rendered() {
    std::vector<char> t(ARCH_TEXT_MAX);
    EXPECT_EQ(arch_cfg_sys_write_to_rec(t.data()), 0);
    return t.data();
  }
  // A timer the ASYNC and SUBSCRIBE checks find (the list is the timer
  // family's; only the name is looked at).
  void timer(const char *name) {
    ntimer_cfg *t = (ntimer_cfg *)calloc(1, sizeof(ntimer_cfg));
    strcpy(t->name, name);
    t->next = g_timer_cfg_sys.first;
    g_timer_cfg_sys.first = t;
    if (g_timer_cfg_sys.last == nullptr) g_timer_cfg_sys.last = t;
    timers_.insert(timers_.begin(), t);
  }
  testsupport::TempDir cfg{"archcfg"};
  testsupport::TempDir tmp{"archtmp"};
  std::string arch_root;

 private:
  std::string old_tmpdir_;
  std::vector<ntimer_cfg *> timers_;
};

}  // namespace archfix
