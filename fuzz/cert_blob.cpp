// Random bytes as a DER certificate and as an RSA private key blob: the
// readers must refuse what they cannot use, keep the common name within its
// field, and free every number they made.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/cyt.h"
#include "crypto/cyt_cert.h"
#include "crypto/cyt_rsa.h"
#include "knl/mem2_pool.h"

namespace {

using rsa_new_fn = void *(*)();
using rsa_free_fn = void (*)(void *);

void check(bool ok) {
  if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = cyt_sys_init(nullptr) == 0;
  cyt_lib_t *l = cyt_get_ssl_lib();
  if (!ready || !l->RSA_new || size < 1) return 0;
  const udbyte *b = data + 1;
  udint4 n = udint4(size - 1);
  if (data[0] & 1) {
    char cn[CYT_CERT_CN_SIZE + 8];
    memset(cn, 0x7F, sizeof cn);
    udbyte room[64];
    udbyte *key = room;
    udint4 key_len = (data[0] & 2) ? sizeof room : 8;
    if (cyt_cert_get_info(nullptr, b, n, cn, &key, &key_len) == 1)
      check(memchr(cn, 0, CYT_CERT_CN_SIZE) != nullptr);
    for (size_t i = CYT_CERT_CN_SIZE; i < sizeof cn; i++) check(cn[i] == 0x7F);
    if (key != room) mem_free(nullptr, key);
    return 0;
  }
  for (int way = 0; way < 3; way++) {
    void *rsa = reinterpret_cast<rsa_new_fn>(l->RSA_new)();
    if (!rsa) abort();
    sdint4 ok = way == 0   ? cyt_rsa_read_private_key(rsa, b, n)
                : way == 1 ? cyt_rsa_read_private_key_high(rsa, b, n)
                           : 1;
    if (ok && way == 0 && (data[0] & 2)) {
      udbyte out[4096];
      udint4 len = 0;
      if (cyt_rsa_write_private_key(rsa, out, sizeof out, &len)) check(len <= sizeof out);
    }
    void *bn = nullptr;
    if (way == 2) cyt_read_bin2bin(b, 0, sdint4(n), &bn);
    if (bn) reinterpret_cast<rsa_free_fn>(l->BN_free)(bn);
    reinterpret_cast<rsa_free_fn>(l->RSA_free)(rsa);
  }
  return 0;
}
