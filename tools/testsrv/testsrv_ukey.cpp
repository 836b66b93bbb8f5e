/*
 * Plays the server in a login by user key, with the cryptography done by function pointers taken
 * from a loaded crypto library. A session runs in order: begin stores the client's key data and
 * draws a challenge, challenge_field packs it for the reply, and check_login derives the user's
 * key and compares data and signature. The key handle kept by a successful login is what seal and
 * open_new_pwd work with; without it both return false. A new begin or check_login drops the old
 * handle first.
 */
#include "tools/testsrv/testsrv_ukey.h"

#include <string.h>

#include <random>

#include "base/kx_le.h"
#include "crypto/cyt.h"
#include "crypto/cyt_ext.h"
#include "os/os_dll.h"

namespace zqltestsrv {

namespace {

using open_fn = sdint4 (*)(void *, const udbyte *, udint4, udbyte *, udint4 *);
using seal_fn = sdint4 (*)(void *, void *, const udbyte *, udint4, udbyte *, udint4 *);

cyt_crypto *lib_of(const std::string &name) { return cyt_find_crypto(name.c_str(), 2); }

}  // namespace

ukey_session::~ukey_session() { drop_key(); }

// The handle goes back to the library that made it, when that library is found and has a destroy
// function. key_ is cleared in any case, so repeated calls do nothing more.
void ukey_session::drop_key() {
  cyt_crypto *l = lib_of(lib_);
  if (key_ && l && l->cipher_user_auth_destroy_key)
    reinterpret_cast<cyt_plg_auth_destroy_fn>(l->cipher_user_auth_destroy_key)(nullptr, key_);
  key_ = nullptr;
}

void ukey_session::begin(const udbyte *data, size_t n) {
  drop_key();
  // Kept for check_login, which compares it with the data the library yields for the user's name.
  data_.assign(data, data + n);
  std::random_device rd;
  challenge_.resize(16);
  for (auto &b : challenge_) b = static_cast<udbyte>(rd());
}

std::vector<udbyte> ukey_session::challenge_field() const {
  // A challenge of 16 bytes gives a field of 18. Before begin the field is just a zero length.
  std::vector<udbyte> f(2 + challenge_.size());
  kx_le_put_u16(f.data(), static_cast<udint2>(challenge_.size()));
  if (!challenge_.empty()) memcpy(f.data() + 2, challenge_.data(), challenge_.size());
  return f;
}

bool ukey_session::check_login(const std::string &user, const udbyte *sig, size_t n,
                               const std::string &pwd) {
  drop_key();
  cyt_crypto *l = lib_of(lib_);
  if (!l || !l->cipher_user_auth_gen_key || !l->cipher_user_auth_sign) return false;
  std::vector<udbyte> data(4096);
  udint4 dn = static_cast<udint4>(data.size());
  if (!reinterpret_cast<cyt_plg_auth_gen_key_fn>(l->cipher_user_auth_gen_key)(
          nullptr, &key_, data.data(), &dn, reinterpret_cast<const udbyte *>(user.data()),
          static_cast<udint4>(user.size()))) {
    // Whatever the failed call left in key_ must not reach the destroy function later.
    key_ = nullptr;
    return false;
  }
  // Cut to the length the library reported, so that the vector comparison below covers length as
  // well as content.
  data.resize(dn);
  std::vector<udbyte> want(4096);
  udint4 wn = static_cast<udint4>(want.size());
  // The expected signature is made afresh from the challenge and password and compared byte for
  // byte. The lengths are compared before memcmp, which keeps it within want.
  const bool ok =
      data == data_ &&
      (pwd.empty() || (reinterpret_cast<cyt_plg_auth_sign_fn>(l->cipher_user_auth_sign)(
                           nullptr, key_, challenge_.data(), static_cast<udint4>(challenge_.size()),
                           reinterpret_cast<const udbyte *>(pwd.data()),
                           static_cast<udint4>(pwd.size()), want.data(), &wn) &&
                       wn == n && memcmp(want.data(), sig, n) == 0));
  // logged_in looks at key_ alone, so a refused login must not leave a handle behind.
  if (!ok) drop_key();
  return ok;
}

bool ukey_session::seal(std::vector<udbyte> &reply, bool flip) const {
  cyt_crypto *l = lib_of(lib_);
  auto fn = l ? reinterpret_cast<seal_fn>(l->cipher_user_auth_gen_digest) : nullptr;
  if (!fn || !key_ || reply.size() < 64) return false;
  std::vector<udbyte> out(reply.size() + 64);
  udint4 n = static_cast<udint4>(out.size());
  if (!fn(nullptr, key_, reply.data() + 64, static_cast<udint4>(reply.size() - 64), out.data(), &n))
    return false;
  if (flip) out[n - 1] ^= 1;
  // The first 64 bytes stay unsealed and the body is replaced. If a reply of 164 bytes has its
  // 100-byte body sealed into 116, it grows to 180 and the length at offset 6 becomes 116.
  reply.resize(64 + static_cast<size_t>(n));
  memcpy(reply.data() + 64, out.data(), n);
  kx_le_put_u32(&reply[6], n);
  return true;
}

bool ukey_session::open_new_pwd(const udbyte *p, size_t n, std::string *out) const {
  cyt_crypto *l = lib_of(lib_);
  // The function is looked up by name in the library's handle, and a library without it makes the
  // call fail with out untouched.
  auto fn = l ? reinterpret_cast<open_fn>(kx_dlsym(l->handle, "plg_test_open_update")) : nullptr;
  if (!fn || !key_) return false;
  std::vector<udbyte> plain(n + 1);
  udint4 pn = static_cast<udint4>(plain.size());
  if (!fn(key_, p, static_cast<udint4>(n), plain.data(), &pn)) return false;
  out->assign(reinterpret_cast<const char *>(plain.data()), pn);
  return true;
}

}  // namespace zqltestsrv
