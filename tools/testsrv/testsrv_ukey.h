// The server's side of a device of user keys (login mode 2), through the
// device library loaded in the process: the challenge of the start-up
// reply, the check of the login's signature, the sealed replies, and the
// new password of a password change (command 25).
#pragma once

#include <string>
#include <vector>

#include "base/kx_base.h"

namespace zqltestsrv {

class ukey_session {
 public:
  explicit ukey_session(std::string lib) : lib_(std::move(lib)) {}
  ~ukey_session();
  ukey_session(const ukey_session &) = delete;
  ukey_session &operator=(const ukey_session &) = delete;

  // A start-up request of mode 2 with the key's data: a new challenge.
  void begin(const udbyte *data, size_t n);
  bool started() const { return !data_.empty(); }
  // The challenge as the start-up reply carries it: u16 length and bytes.
  std::vector<udbyte> challenge_field() const;
  // The login of user: the user's key must be the one the start-up named,
  // and sig the signature of the challenge under it with pwd (any, when
  // pwd is empty).
  bool check_login(const std::string &user, const udbyte *sig, size_t n, const std::string &pwd);
  bool logged_in() const { return key_ != nullptr; }
  // The reply's body sealed under the key; flip breaks the seal.
  bool seal(std::vector<udbyte> &reply, bool flip = false) const;
  // The new password a change request carries.
  bool open_new_pwd(const udbyte *p, size_t n, std::string *out) const;

 private:
  void drop_key();
  std::string lib_;
  std::vector<udbyte> data_, challenge_;
  void *key_ = nullptr;
};

}  // namespace zqltestsrv
