// A library that does not load says every name it tried and the loader's
// text: to the caller of kx_dlopen2, in the event log, and on the record
// of the client code it ends in (-70089 at login).
#include <sys/stat.h>

#include "crypto/cyt.h"
#include "os/os_dll.h"
#include "tests/support/env.h"
#include "tests/support/temp.h"
#include "tests/zql_errors/err_fixture.h"

namespace {

using errtest::ErrFixture;

class LibraryDetail : public ErrFixture {
 protected:
  void SetUp() override {
    ErrFixture::SetUp();
    ASSERT_TRUE(dir_.ok());
    not_lib_ = dir_ / "notalib.so";
    testsupport::write_file(not_lib_, std::string(256, 'x'));
    chmod(not_lib_.c_str(), 0644);
    mkdir((dir_ / "bin").c_str(), 0755);
    testsupport::write_file(dir_ / "bin/libzql-home.so", std::string(256, 'x'));
    chmod((dir_ / "bin/libzql-home.so").c_str(), 0644);
    unsafe_ = dir_ / "unsafe.so";
    testsupport::write_file(unsafe_, std::string(256, 'x'));
    chmod(unsafe_.c_str(), 0666);
  }
  void TearDown() override {
    cyt_internal::set_lib_names(nullptr, 0);
    ErrFixture::TearDown();
  }
  testsupport::TempDir dir_{"zql_libdetail"};
  std::string not_lib_, unsafe_;
};

TEST_F(LibraryDetail, EveryNameTriedWithItsReason) {
  testsupport::EnvGuard home("KX_HOME", dir_.path);
  const struct {
    std::string name;
    std::vector<std::string> parts;  // in the text, in order
  } cases[] = {
      {not_lib_, {not_lib_ + ": ", "ELF"}},
      {dir_ / "missing.so", {dir_ / "missing.so: no such file"}},
      {unsafe_, {unsafe_ + ": owner or mode not safe"}},
      {"lib/x.so", {"lib/x.so: relative path refused"}},
      // KX_HOME's folders first, then the loader's own search.
      {"libzql-home.so",
       {dir_ / "bin/libzql-home.so: ", "ELF",
        "; " + dir_ / "bin/dependencies/libzql-home.so: no such file",
        "; libzql-home.so: cannot open shared object file"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clear_warnings();
    EXPECT_EQ(kx_dlopen2(c.name.c_str()), nullptr);
    const std::string why = kx_dlopen_last_error();
    size_t from = 0;
    for (const auto &p : c.parts) {
      size_t f = why.find(p, from);
      EXPECT_NE(f, std::string::npos) << "'" << p << "' in " << why;
      if (f != std::string::npos) from = f + p.size();
    }
    EXPECT_GE(warnings().size(), 1u);
  }
  // A load that succeeds leaves nothing behind.
  void *h = kx_dlopen2("libc.so.6");
  EXPECT_NE(h, nullptr);
  EXPECT_STREQ(kx_dlopen_last_error(), "");
  kx_dlclose(h);
}

TEST_F(LibraryDetail, LoginWithoutLibcryptoNamesWhatWasTried) {
  ASSERT_EQ(cyt_get_g_cyt_inited(), 0);
  testsupport::EnvGuard home("KX_HOME", dir_.path);
  const std::string missing = dir_ / "missing.so";
  const char *names[] = {not_lib_.c_str(), missing.c_str(), "libzql-home.so"};
  cyt_internal::set_lib_names(names, 3);
  dhcon *h = con();  // the start-up tries libcrypto and goes on without it
  clear_warnings();
  EXPECT_EQ(login(h, "127.0.0.1:1"), -1);
  auto [code, text] = rec(h);
  EXPECT_EQ(code, -70089);
  EXPECT_EQ(text, "Encryption module failed to load");
  const std::string d = detail(h);
  for (const std::string &p : {"libcrypto not loaded, tried " + not_lib_ + ": ",
                               missing + ": no such file", dir_ / "bin/libzql-home.so: ",
                               std::string("libzql-home.so: cannot open shared object file")})
    EXPECT_NE(d.find(p), std::string::npos) << "'" << p << "' in " << d;
  EXPECT_EQ(d.find(kPassword), std::string::npos);
  // Each try logs it.
  clear_warnings();
  ASSERT_EQ(cyt_sys_init(nullptr), CYT_LIB_NOT_LOADED);
  EXPECT_EQ(warned_n("libcrypto not loaded, tried " + not_lib_), 1);
  EXPECT_GE(warned_n("fail to load " + not_lib_), 1);
  char again[2048];
  EXPECT_EQ(std::string(cyt_get_ssl_lib_error(again, sizeof again)), d);
  // Once it loads, nothing is left to tell.
  cyt_internal::set_lib_names(nullptr, 0);
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  EXPECT_STREQ(cyt_get_ssl_lib_error(again, sizeof again), "");
  cyt_sys_destroy(nullptr);
}

}  // namespace
