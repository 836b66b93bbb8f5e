// Random bytes as a wallet: either the whole file (with a valid file head and
// body length and checksum filled in on request, so the reader gets past its
// first gates), or a decrypted body fed straight to the field readers.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/kx_le.h"
#include "base/utl_crc.h"
#include "crypto/cyt.h"
#include "pub/kxfile.h"
#include "zql/src/net/zql_wallet.h"

namespace {

// Plain arrays: the exit handler that removes the file runs after static
// strings are gone.
char dir[] = "/tmp/zql_fuzz_wallet_XXXXXX";
char path[sizeof dir + sizeof MKSTORE_FILE_NAME + 1];

const char *wallet_dir() {
  if (!path[0]) {
    if (!mkdtemp(dir)) abort();
    snprintf(path, sizeof path, "%s/%s", dir, MKSTORE_FILE_NAME);
    atexit([] {
      unlink(path);
      rmdir(dir);
    });
  }
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = cyt_sys_init(nullptr) == 0;
  if (!ready || size < 2) return 0;
  udbyte mode = data[0];
  std::vector<udbyte> b(data + 1, data + size);
  if (mode & 1) {
    mkstore_ctl_info info;
    mkstore_ctl_info_init(nullptr, &info);
    info.hash_id = (mode & 2) ? MKSTORE_DEF_HASH : 0x900;  // digest lengths 32 and 64
    udint4 off = 0, len = static_cast<udint4>(b.size());
    if (mkstore_ctl_read_rsa(&info, b.data(), len, &off) == 0 &&
        mkstore_ctl_read_credential(&info, b.data(), len, &off) == 0)
      mkstore_ctl_read_rsa_pem(&info, b.data(), len, &off);
    if (off > len) abort();
    mkstore_ctl_info_destroy(&info);
    return 0;
  }
  if ((mode & 2) && b.size() >= 64) kxf_build_head(b.data(), KXF_TYPE_WALLET);
  if ((mode & 4) && b.size() > MKSTORE_HEADER_SIZE) {
    udint4 n = static_cast<udint4>(b.size() - MKSTORE_HEADER_SIZE);
    kx_le_put_u32(b.data() + 108, n);
    kx_le_put_u32(b.data() + 112, utl_calc_crc32(b.data() + MKSTORE_HEADER_SIZE, n));
  }
  const char *d = wallet_dir();
  FILE *f = fopen(path, "wb");
  if (!f) abort();
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
  char user[MKSTORE_NAME_MAX + 1], pwd[MKSTORE_NAME_MAX + 1];
  mkstore_file_find_service(nullptr, 1, d, "svc", user, pwd);
  if (strnlen(user, sizeof user) == sizeof user || strnlen(pwd, sizeof pwd) == sizeof pwd) abort();
  return 0;
}
