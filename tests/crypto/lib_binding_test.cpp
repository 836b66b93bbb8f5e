// Start-up of the layer and the libcrypto binding, against the system
// libcrypto and against small fake libraries built here.
#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crypto_util.h"
#include "err/elog.h"
#include "os/os_thread.h"

namespace {

using namespace cyt_test;

// Walks the binding table by index until it returns a null name, and keeps the names whose group
// letter occurs in groups. The fakes thus follow the table when slots are added.
std::vector<std::string> slots(const std::string &groups) {
  std::vector<std::string> out;
  char g;
  for (int i = 0; const char *n = cyt_internal::lib_slot_name(i, &g, nullptr); i++) {
    if (groups.find(g) != std::string::npos) out.emplace_back(n);
  }
  return out;
}

// Builds dir/bin/libcrypto.so exporting the names given, each a no-op, plus
// any extra C source.
bool build_fake(const std::string &dir, const std::set<std::string> &names,
                const std::string &extra = "") {
  // The directory itself must already exist; only bin is created. True is returned only if the
  // compiler ran and succeeded, so these tests need cc on the path.
  mkdir((dir + "/bin").c_str(), 0700);
  std::string src = dir + "/fake.c";
  std::string code;
  // The source includes no header, so these made-up signatures cannot clash with the real
  // prototypes. Binding only needs the symbols to exist.
  for (const auto &n : names) code += "int " + n + "(void) { return 0; }\n";
  code += extra;
  write_file(src, bytes(code.begin(), code.end()));
  std::string cmd = "cc -shared -fPIC -o " + dir + "/bin/libcrypto.so " + src + " 2>&1";
  return system(cmd.c_str()) == 0;
}

// A fake that exports just these names binds with status 0 and keeps route 1, which makes it the
// starting point for dropping or adding single entries.
std::set<std::string> base_names() {
  auto v = slots("RE");
  return std::set<std::string>(v.begin(), v.end());
}

// Each test starts with the layer stopped and is put back to that state, because the library
// table, the route, the candidate names and KX_HOME are shared by the whole process.
class Binding : public ::testing::Test {
 protected:
  std::unique_ptr<TempDir> tmp;
  std::string dir;
  void SetUp() override {
    // Catches a start left open by an earlier test, which would turn the next cyt_sys_init into a
    // mere count.
    ASSERT_EQ(cyt_get_g_cyt_inited(), 0);
    tmp = std::make_unique<TempDir>("zql_cyt");
    dir = tmp->path;
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    while (cyt_get_g_cyt_inited() > 0) cyt_sys_destroy(nullptr);
    // Covers a table loaded directly, without a start. The temporary directory is released last,
    // after the library built inside it has been closed.
    cyt_ssl_lib_destroy();
    cyt_internal::set_lib_names(nullptr, 0);
    cyt_set_enc_type(1);
    unsetenv("KX_HOME");
    tmp.reset();
  }
};

TEST_F(Binding, SystemLibcryptoBindsWithTheEvpRoute) {
  // With no site directory set, the search is left with the system library.
  unsetenv("KX_HOME");
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  cyt_lib_t *lib = cyt_get_ssl_lib();
  EXPECT_NE(lib->handle, nullptr);
  EXPECT_EQ(lib->status, 0);
  EXPECT_EQ(cyt_get_enc_type(), 1);
  // OpenSSL 3 has EVP_PKEY_get_id in place of EVP_PKEY_id.
  EXPECT_NE(lib->EVP_PKEY_id, nullptr);
  EXPECT_EQ(lib->EVP_des_ecb, nullptr);  // slots nothing fills
  EXPECT_EQ(lib->EVP_rc4, nullptr);
  cyt_sys_destroy(nullptr);
  // The table is a lasting object that the stop clears, so the pointer taken earlier can still be
  // read.
  EXPECT_EQ(lib->handle, nullptr);
  EXPECT_EQ(lib->RAND_bytes, nullptr);
}

TEST_F(Binding, FakeLibrariesDecideStatusAndRoute) {
  struct Case {
    const char *what;
    // Changes to the base names: drop is taken out first, then add is put in.
    std::vector<std::string> drop, add;
    sdint4 init_result;
    sdint4 enc_type;
  };
  auto rsa_group =
      std::vector<std::string>{"RSA_get0_key",        "RSA_set0_key",     "RSA_set0_factors",
                               "RSA_set0_crt_params", "RSA_get0_factors", "RSA_get0_crt_params"};
  auto rsa_without_crt = rsa_group;
  // Index 3 is RSA_set0_crt_params, so this line depends on the order of the list above.
  rsa_without_crt.erase(rsa_without_crt.begin() + 3);
  // Three kinds of outcome: a missing basic entry such as RC4 fails the start; a missing EVP
  // cipher or digest lets it succeed but lowers the route from 1 to 0; an optional group fails
  // only when its lead is present and another member is not. Members without their lead are
  // ignored.
  const Case cases[] = {
      {"every R and E entry", {}, {}, 0, 1},
      {"no RC4", {"RC4"}, {}, CYT_LIB_MISSING_ENTRY, 1},
      {"no RAND_bytes", {"RAND_bytes"}, {}, CYT_LIB_MISSING_ENTRY, 1},
      {"no EVP_sm3", {"EVP_sm3"}, {}, 0, 0},
      {"no EVP_des_ede3_cbc", {"EVP_des_ede3_cbc"}, {}, 0, 0},
      {"RSA lead without RSA_set0_crt_params", {}, rsa_without_crt, CYT_LIB_MISSING_ENTRY, 1},
      {"RSA lead with its group", {}, rsa_group, 0, 1},
      {"SHA256_Init without SHA256_Final",
       {},
       {"SHA256_Init", "SHA256_Update"},
       CYT_LIB_MISSING_ENTRY,
       1},
      {"DH members without their lead", {}, {"DH_set0_key"}, 0, 1},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A directory of its own for each case keeps the loader from finding the library of the case
    // before.
    std::string d = dir + "/" + std::to_string(n++);
    mkdir(d.c_str(), 0700);
    auto names = base_names();
    for (const auto &x : c.drop) names.erase(x);
    for (const auto &x : c.add) names.insert(x);
    ASSERT_TRUE(build_fake(d, names));
    setenv("KX_HOME", d.c_str(), 1);
    // An earlier case may have lowered the route to 0, which would spoil a later one that expects
    // 1.
    cyt_set_enc_type(1);
    EXPECT_EQ(cyt_sys_init(nullptr), c.init_result);
    cyt_lib_t *lib = cyt_get_ssl_lib();
    if (c.init_result == 0) {
      EXPECT_EQ(cyt_get_g_cyt_inited(), 1);
      EXPECT_NE(lib->handle, nullptr);
      EXPECT_EQ(cyt_get_enc_type(), c.enc_type);
      Dl_info info;
      // dladdr names the file an address was loaded from, which proves that RC4 comes from the
      // fake and not from the system library.
      ASSERT_NE(dladdr(lib->RC4, &info), 0);
      EXPECT_NE(std::string(info.dli_fname).find(d), std::string::npos) << "the site library wins";
      cyt_sys_destroy(nullptr);
    } else {
      // A failed start is not counted, so there is no stop to pair with it here.
      EXPECT_EQ(cyt_get_g_cyt_inited(), 0);
      EXPECT_EQ(lib->handle, nullptr) << "a half-bound library is closed again";
      EXPECT_EQ(lib->status, c.init_result);
      EXPECT_EQ(lib->RAND_bytes, nullptr);
    }
    EXPECT_EQ(cyt_get_g_cyt_inited(), 0);
  }
}

TEST_F(Binding, PkeyIdFallsBackToItsNewName) {
  auto names = base_names();
  names.insert("EVP_PKEY_get_id");
  ASSERT_TRUE(build_fake(dir, names));
  setenv("KX_HOME", dir.c_str(), 1);
  // Loads the table without starting the layer, so the test closes it itself below.
  ASSERT_EQ(cyt_load_ssl_lib(), 1);
  EXPECT_EQ(cyt_get_ssl_lib()->EVP_PKEY_id, dlsym(cyt_get_ssl_lib()->handle, "EVP_PKEY_get_id"));
  EXPECT_EQ(cyt_load_ssl_lib(), 1) << "a loaded table is kept";
  cyt_ssl_lib_destroy();
  EXPECT_EQ(cyt_get_ssl_lib()->handle, nullptr);
}

TEST_F(Binding, NoLibcryptoAtAll) {
  const char *absent[] = {"libcrypto-zql-absent.so"};
  cyt_internal::set_lib_names(absent, 1);
  // Nothing has been built in the directory, so the site search finds no library either.
  setenv("KX_HOME", dir.c_str(), 1);
  std::string logged;
  // The hook takes a plain function pointer, so the lambda captures nothing and reaches the string
  // through the context argument.
  elog_set_line_hook(
      [](sdint4 level, const char *line, void *ctx) {
        if (level == ELOG_WARNING) *static_cast<std::string *>(ctx) += line;
      },
      &logged);
  EXPECT_EQ(cyt_sys_init(nullptr), CYT_LIB_NOT_LOADED);
  // The hook holds the address of a local string, so it has to go before the test ends.
  elog_set_line_hook(nullptr, nullptr);
  EXPECT_NE(logged.find("fail to load libcrypto-zql-absent.so, "), std::string::npos) << logged;
  EXPECT_EQ(cyt_get_g_cyt_inited(), 0);
  EXPECT_EQ(cyt_get_ssl_lib()->status, CYT_LIB_NOT_LOADED);
  // Nothing that needs libcrypto crashes; each reports failure.
  udbyte key[32] = {1}, in[20] = {2}, out[64];
  // 20 bytes pad to 32 and the buffer holds 64, so the -1 comes from the absent library and not
  // from a lack of room.
  EXPECT_EQ(cyt_do_encrypt(nullptr, 0x802, key, 32, in, 20, out, sizeof out), -1);
  // The key-set route must fail in the same way as the EVP route tried just before.
  cyt_set_enc_type(0);
  EXPECT_EQ(cyt_do_encrypt(nullptr, 0x802, key, 32, in, 20, out, sizeof out), -1);
  EXPECT_EQ(cyt_do_encrypt(nullptr, 0x1000, key, 16, in, 20, out, sizeof out), -1);
  EXPECT_EQ(cyt_do_decrypt(nullptr, 0x81, key, 8, out, 16, in, sizeof in), -1);
  EXPECT_EQ(cyt_hash_gen_digest(0x900, in, 20, out, 32), -1);
  cyt_set_enc_type(1);
  EXPECT_EQ(cyt_hash_gen_digest(0x900, in, 20, out, 32), -1);
  // The random functions report failure as 0, unlike the ciphers and digests with their -1.
  EXPECT_EQ(cyt_rand_bytes(nullptr, out, 8), 0);
  char text[8];
  EXPECT_EQ(cyt_gen_rand_str(nullptr, text, 8), 0);
  // A later start tries again.
  cyt_internal::set_lib_names(nullptr, 0);
  unsetenv("KX_HOME");
  // The failure is not remembered: status returns to 0. The fixture stops this start.
  EXPECT_EQ(cyt_sys_init(nullptr), 0);
  EXPECT_EQ(cyt_get_ssl_lib()->status, 0);
}

TEST_F(Binding, WorkingDirectoryAndRelativeHomeAreNeverSearched) {
  auto names = base_names();
  // The missing RC4 makes a wrong choice visible: taking this fake would give
  // CYT_LIB_MISSING_ENTRY instead of 0.
  names.erase("RC4");  // would fail the bind if it were taken
  ASSERT_TRUE(build_fake(dir + "", names));
  std::string lib_dir = dir + "/lib";
  mkdir(lib_dir.c_str(), 0700);
  // The second copy puts the fake under lib as well as bin.
  std::string cp = "cp " + dir + "/bin/libcrypto.so " + lib_dir + "/libcrypto.so";
  ASSERT_EQ(system(cp.c_str()), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // While the working directory is dir, "." leads straight to the fake, so only refusing a
  // relative home keeps it out.
  setenv("KX_HOME", ".", 1);
  // The result is kept and checked after the directory is restored, so that a failed check cannot
  // leave later tests running elsewhere.
  sdint4 r = cyt_sys_init(nullptr);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(r, 0);
  Dl_info info;
  ASSERT_NE(dladdr(cyt_get_ssl_lib()->RC4, &info), 0);
  EXPECT_EQ(std::string(info.dli_fname).find(dir), std::string::npos);
}

TEST_F(Binding, NestedStartsOnlyCount) {
  // Only its address matters: a context that is not null gives the layer a cache, so the count
  // reads 0 where a null one gives -1.
  static int mem;
  EXPECT_EQ(cyt_sys_init(&mem), 0);
  EXPECT_EQ(cyt_sys_init(&mem), 0);
  EXPECT_EQ(cyt_get_g_cyt_inited(), 2);
  void *handle = cyt_get_ssl_lib()->handle;
  cyt_sys_destroy(&mem);
  EXPECT_EQ(cyt_get_g_cyt_inited(), 1);
  // The same handle after the first stop shows that the library was neither closed nor loaded
  // again.
  EXPECT_EQ(cyt_get_ssl_lib()->handle, handle);
  EXPECT_EQ(cyt_internal::cache_count(), 0) << "the cache lives until the last stop";
  cyt_sys_destroy(&mem);
  EXPECT_EQ(cyt_get_g_cyt_inited(), 0);
  EXPECT_EQ(cyt_get_ssl_lib()->handle, nullptr);
  EXPECT_EQ(cyt_internal::cache_count(), -1);
  cyt_sys_destroy(&mem);  // a stop too many does nothing
  EXPECT_EQ(cyt_get_g_cyt_inited(), 0);
}

TEST_F(Binding, OldThreadCallbacksAreInstalledAndRemoved) {
  auto names = base_names();
  // Adds the locking interface of older libcrypto versions. The setters store what they are given,
  // and the two fake_ functions hand it back so the test can look at it.
  const std::string extra = R"(
typedef void (*lock_cb)(int, int, const char *, int);
typedef unsigned long (*id_cb)(void);
static lock_cb g_lock; static id_cb g_id;
int CRYPTO_num_locks(void) { return 3; }
void CRYPTO_set_locking_callback(lock_cb f) { g_lock = f; }
void CRYPTO_set_id_callback(id_cb f) { g_id = f; }
lock_cb fake_lock_cb(void) { return g_lock; }
id_cb fake_id_cb(void) { return g_id; }
)";
  ASSERT_TRUE(build_fake(dir, names, extra));
  setenv("KX_HOME", dir.c_str(), 1);
  ASSERT_EQ(cyt_sys_init(nullptr), 0);
  // Taken now because the stop clears the handle in the table.
  void *h = cyt_get_ssl_lib()->handle;
  using lock_cb = void (*)(int, int, const char *, int);
  using id_cb = unsigned long (*)(void);
  auto get_lock = reinterpret_cast<lock_cb (*)(void)>(dlsym(h, "fake_lock_cb"));
  auto get_id = reinterpret_cast<id_cb (*)(void)>(dlsym(h, "fake_id_cb"));
  ASSERT_NE(get_lock, nullptr);
  lock_cb lock = get_lock();
  ASSERT_EQ(lock, &cyt_set_locking_fun_callback);
  ASSERT_EQ(get_id(), &cyt_threadid_fun_callback_deprecated);
  EXPECT_EQ(get_id()(), static_cast<unsigned long>(os_thread_self_id()));
  // Covers each of the three locks announced by CRYPTO_num_locks. Every lock is released again
  // before the stop.
  for (int i = 0; i < 3; i++) {
    lock(1, i, __FILE__, __LINE__);  // lock
    lock(2, i, __FILE__, __LINE__);  // unlock
  }
  lock(1, 7, __FILE__, __LINE__);  // an index past the array is ignored
  // The library stays open across the stop only while we hold it.
  void *keep = dlopen((dir + "/bin/libcrypto.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD loads nothing; it succeeds only if the library is already in memory, and adds a
  // reference. Without that, get_lock and get_id would point into unmapped code after the stop.
  ASSERT_NE(keep, nullptr);
  cyt_sys_destroy(nullptr);
  // Both callbacks must be withdrawn before the library is let go, or one that stays in memory
  // could still call into a stopped layer.
  EXPECT_EQ(get_lock(), nullptr);
  EXPECT_EQ(get_id(), nullptr);
  dlclose(keep);
}

}  // namespace
