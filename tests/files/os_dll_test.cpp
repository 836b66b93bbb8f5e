/*
 * Checks where kx_dlopen2 and kx_dlopen_without_path look for a library and which files they
 * refuse. Copies of zlib are planted under made-up names in temporary directories, and the loader
 * is then asked which file it really opened. The names must be ones that nothing else has loaded,
 * or the loader could hand back a library already in memory. Environment, working directory and
 * log hook are shared by the process, so the tests change them for a limited time.
 */
#include "os/os_dll.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "err/elog.h"
#include "files_fixture.h"

using files_test::ScopedEnv;
using files_test::TempDir;

namespace {

// Any real shared library serves as the test library: a copy of zlib under
// names nothing else uses.
std::string real_zlib() {
  Dl_info info{};
  void *h = dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(h, nullptr);
  void *sym = dlsym(h, "zlibVersion");
  EXPECT_NE(dladdr(sym, &info), 0);
  // Taken before dlclose, as dli_fname belongs to the loaded library. The canonical path leads
  // past the version links to the file itself.
  std::string path = std::filesystem::canonical(info.dli_fname).string();
  dlclose(h);
  return path;
}

// The mode is set explicitly because a copy takes over that of its source, and these tests depend
// on who may write the file.
void plant(const std::string &src, const std::string &dst, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(dst).parent_path());
  std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing);
  chmod(dst.c_str(), mode);
}

// The path under which the loader opened the library, or an empty string if it cannot tell.
std::string loaded_from(void *h) {
  struct link_map *lm = nullptr;
  if (dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr) return "";
  return lm->l_name;
}

// The working directory belongs to the whole process; the destructor returns to the old one even
// when an assertion ends the test early.
struct InDir {
  std::string old;
  explicit InDir(const std::string &dir) {
    old = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
  }
  ~InDir() { std::filesystem::current_path(old); }
};

// Bare names are found in bin and bin/dependencies under KX_HOME. A name with a relative directory
// is refused, and so is a file that others may write.
TEST(KxDlopen, FindsKxHomeAndNeverTheWorkingDirectory) {
  std::string zlib = real_zlib();
  TempDir home, work;
  plant(zlib, home / "bin/libkx_home_only.so");
  plant(zlib, home / "bin/dependencies/libkx_dep_only.so");
  plant(zlib, home / "bin/libkx_both.so");
  // Real libraries wait in the working directory and two directories below it, so a refusal of
  // these names is a decision and not just a missing file. libkx_both.so exists on both sides and
  // must come from KX_HOME.
  for (const char *n : {"libkx_plant.so", "libkx_both.so"}) {
    plant(zlib, work / n);
    plant(zlib, work / (std::string("dependencies/") + n));
    plant(zlib, work / (std::string("lib/") + n));
  }
  plant(zlib, home / "bin/libkx_open_mode.so", 0666);
  ScopedEnv env("KX_HOME", home.path);
  // Declared after the temporary directories, so the test leaves work before it is deleted.
  InDir cd(work.path);

  struct Case {
    const char *name;
    std::string from;  // empty: must not load
  } cases[] = {
      {"libkx_home_only.so", home / "bin/libkx_home_only.so"},
      {"libkx_dep_only.so", home / "bin/dependencies/libkx_dep_only.so"},
      {"libkx_both.so", home / "bin/libkx_both.so"},
      {"libkx_plant.so", ""},
      {"./libkx_plant.so", ""},
      {"lib/libkx_plant.so", ""},
      {"dependencies/libkx_plant.so", ""},
      {"../libkx_plant.so", ""},
      {"libkx_open_mode.so", ""},  // writable by others
      {"", ""},
  };
  for (const auto &c : cases) {
    void *h = kx_dlopen2(c.name);
    if (c.from.empty()) {
      EXPECT_EQ(h, nullptr) << c.name << " came from " << (h ? loaded_from(h) : "");
    } else {
      ASSERT_NE(h, nullptr) << c.name;
      EXPECT_EQ(loaded_from(h), c.from) << c.name;
      EXPECT_NE(kx_dlsym(h, "zlibVersion"), nullptr);
      EXPECT_EQ(kx_dlsym(h, "no_such_symbol_here"), nullptr);
      kx_dlclose(h);
    }
  }
  EXPECT_EQ(kx_dlopen2(nullptr), nullptr);
}

TEST(KxDlopen, AbsolutePathsAndTheLoaderSearch) {
  std::string zlib = real_zlib();
  TempDir d;
  plant(zlib, d / "libkx_abs.so");
  plant(zlib, d / "libkx_gw.so", 0664);
  // Without KX_HOME, absolute paths and the system loader's own search remain.
  ScopedEnv env("KX_HOME", std::nullopt);
  void *h = kx_dlopen2((d / "libkx_abs.so").c_str());
  ASSERT_NE(h, nullptr);
  kx_dlclose(h);
  EXPECT_EQ(kx_dlopen2((d / "libkx_gw.so").c_str()), nullptr);  // group-writable
  EXPECT_EQ(kx_dlopen2((d / "missing.so").c_str()), nullptr);
  h = kx_dlopen2("libz.so.1");
  ASSERT_NE(h, nullptr);
  kx_dlclose(h);
  h = kx_dlopen_without_path("libz.so.1");
  ASSERT_NE(h, nullptr);
  kx_dlclose(h);
  std::string lines;
  // The hook takes a plain function pointer, so the lambda captures nothing and reaches the string
  // through ctx.
  elog_set_line_hook(
      [](sdint4, const char *line, void *ctx) { *static_cast<std::string *>(ctx) += line; },
      &lines);
  EXPECT_EQ(kx_dlopen_without_path("libkx_not_anywhere.so"), nullptr);
  // Removed before lines goes out of scope, as a later log line would otherwise be added to a
  // destroyed string.
  elog_set_line_hook(nullptr, nullptr);
  EXPECT_NE(lines.find("fail to load libkx_not_anywhere.so, "), std::string::npos) << lines;
  // This call takes bare names; a slash makes it refuse even a library that exists elsewhere.
  EXPECT_EQ(kx_dlopen_without_path("lib/libz.so.1"), nullptr);
  EXPECT_EQ(kx_dlsym(nullptr, "zlibVersion"), nullptr);
  kx_dlclose(nullptr);
}

}  // namespace
