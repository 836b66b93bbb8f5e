// Column encryption with a warm key cache against the cipher alone: each
// iteration times zql_fenc_encrypt (or zql_fenc_decrypt) and cyt_do_encrypt
// (cyt_do_decrypt) with the same AES-256-CBC key on values of 16 to 256
// bytes, back to back. The difference is the cache lookup, its lock and the
// in-use counter. The column key comes once from the loopback test server
// as a FECK made with openssl at start-up.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/time_paired.h"
#include "crypto/cyt.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/core/zql_init.h"
#include "zql/src/fenc/zql_fenc.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

// One cipher id serves both sides: it is written into the key row's cipher_id and passed to the
// bare cyt calls. Changing it in one place only would compare two different ciphers.
constexpr udint4 kAes256Cbc = 0x802;

// Reads the file to its end in binary mode. A file that cannot be opened gives an empty vector,
// not an error.
std::vector<udbyte> read_file(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<udbyte>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Two digits per byte, high half first, as an X'...' literal needs: 0x5A becomes "5A".
std::string hex(const std::vector<udbyte> &b) {
  static const char *d = "0123456789ABCDEF";
  std::string s;
  for (udbyte c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// A session whose column key 7 is cached, and that key for the cipher
// alone.
struct setup {
  std::unique_ptr<zqltestsrv::server> srv;
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  col_fenc_info info{};
  std::vector<udbyte> key;
  // Stays false on every early return of the constructor and turns true only when the warm-up
  // encryption succeeds. The benchmarks test it before they use st or key, which may be unset
  // otherwise.
  bool ok = false;

  setup() {
    // An array, since mkdtemp writes the final name over the X's in place.
    char tmpl[] = "/tmp/zql_bench_fenc.XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) return;
    const std::string d = dir, femks = d + "/femks";
    mkdir(femks.c_str(), 0700);
    // The ck1 in the file name is also the key_name of the table row and of info, so the three
    // have to change together.
    const std::string priv = femks + "/ck1_rsa_private.pem", pub = d + "/pub.pem",
                      raw = d + "/key.bin", feck = d + "/feck.bin";
    // The steps are an RSA key pair, its public half, 32 random bytes (the length of an AES-256
    // key) and those bytes encrypted under the public key. The && chain makes the exit status
    // non-zero as soon as one step fails.
    const std::string cmd = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                            priv + " 2>/dev/null && openssl pkey -in " + priv + " -pubout -out " +
                            pub + " && openssl rand -out " + raw +
                            " 32 && openssl pkeyutl -encrypt -pubin -inkey " + pub +
                            " -pkeyopt rsa_padding_mode:oaep -in " + raw + " -out " + feck;
    if (system(cmd.c_str()) != 0) return;
    // The unwrapped key is kept in memory for the bare cipher calls, because the directory is
    // deleted below.
    key = read_file(raw);
    zql_fenc_set_key_dir(femks.c_str());
    zqltestsrv::config c;
    c.engine = true;
    srv = std::make_unique<zqltestsrv::server>(c);
    if (!srv->start()) return;
    zql_alloc_env(&env);
    const std::string at = srv->host() + ":" + std::to_string(srv->port());
    // The key table through a session without column encryption (whose
    // literals are sent as they are).
    dhcon *plain = nullptr;
    dhstmt *ps = nullptr;
    zql_alloc_con(env, &plain);
    if (zql_login(plain, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                  (const sdbyte *)"secret123") != 0)
      return;
    zql_alloc_stmt(plain, &ps);
    const std::string ins = "INSERT INTO zql_fenc_keys VALUES(7, 'ck1', " +
                            std::to_string(kAes256Cbc) + ", X'" + hex(read_file(feck)) + "')";
    if (zql_exec_direct(ps, (sdbyte *)"CREATE TABLE zql_fenc_keys(key_id INTEGER PRIMARY KEY, "
                                      "key_name TEXT, cipher_id INTEGER, feck BLOB)") != 0 ||
        zql_exec_direct(ps, (sdbyte *)ins.c_str()) != 0)
      return;
    zql_alloc_con(env, &con);
    // Set before the login, and on this connection only; the plain one above has already stored
    // the key row that the warm-up needs.
    zql_set_con_attr(con, RAZA_ATTR_FE_MODE, (dpointer)1, 0);
    if (zql_login(con, (const sdbyte *)at.c_str(), (const sdbyte *)"SYSDBA",
                  (const sdbyte *)"secret123") != 0)
      return;
    zql_alloc_stmt(con, &st);
    info.key_id = 7;
    strcpy(info.key_name, "ck1");
    // This untimed call makes the session obtain the column key, so the timed calls find it
    // cached.
    udbyte out[64];
    udint4 n = 0;
    ok = zql_fenc_encrypt(st, (const udbyte *)"warm", 4, &info, out, sizeof out, &n) ==
         EC_ZQL_SUCCESS;
    system(("rm -rf " + d).c_str());
  }
};

// Built at the first call and shared by both benchmarks at all sizes, so key generation and login
// run once and outside the timing. It is never deleted: the server and handles last until the
// process ends.
setup &the_setup() {
  static setup *s = new setup;
  return *s;
}

void BM_FencEncrypt(benchmark::State &state) {
  setup &s = the_setup();
  if (!s.ok) {
    state.SkipWithError("no session with a cached column key");
    return;
  }
  const udint4 len = static_cast<udint4>(state.range(0));
  // The output has 32 bytes more than the text, for what the cipher adds: 48 for a 16-byte value.
  // Both sides are given the same capacity.
  std::vector<udbyte> in(len, 0x5A), out(len + 32);
  const udint4 klen = static_cast<udint4>(s.key.size());
  timebench::run_paired(
      state,
      [&](size_t) {
        udint4 n = 0;
        benchmark::DoNotOptimize(
            zql_fenc_encrypt(s.st, in.data(), len, &s.info, out.data(), len + 32, &n));
      },
      [&](size_t) {
        benchmark::DoNotOptimize(cyt_do_encrypt(nullptr, kAes256Cbc, s.key.data(), klen, in.data(),
                                                len, out.data(), len + 32));
      });
}

void BM_FencDecrypt(benchmark::State &state) {
  setup &s = the_setup();
  if (!s.ok) {
    state.SkipWithError("no session with a cached column key");
    return;
  }
  const udint4 len = static_cast<udint4>(state.range(0));
  std::vector<udbyte> plain(len, 0x5A), ct(len + 32), out(len + 32);
  const udint4 klen = static_cast<udint4>(s.key.size());
  // The cipher text is made once by the bare cipher, and both sides then decrypt the same bytes. A
  // negative result means failure, so it is tested before the cast to unsigned.
  const sdint4 n = cyt_do_encrypt(nullptr, kAes256Cbc, s.key.data(), klen, plain.data(), len,
                                  ct.data(), len + 32);
  if (n < 0) {
    state.SkipWithError("no cipher text");
    return;
  }
  const udint4 cl = static_cast<udint4>(n);
  timebench::run_paired(
      state,
      [&](size_t) {
        udint4 m = 0;
        // The capacity passed is the cipher text's length, enough because the plain text is no
        // longer than that.
        benchmark::DoNotOptimize(
            zql_fenc_decrypt(s.st, ct.data(), cl, &s.info, out.data(), cl, &m));
      },
      [&](size_t) {
        benchmark::DoNotOptimize(
            cyt_do_decrypt(nullptr, kAes256Cbc, s.key.data(), klen, ct.data(), cl, out.data(), cl));
      });
}

BENCHMARK(BM_FencEncrypt)->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(BM_FencDecrypt)->Arg(16)->Arg(64)->Arg(256);

}  // namespace
