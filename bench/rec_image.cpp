// Record images: encrypting and decrypting a stored field against an EVP
// loop with the same cipher, key and IV, and writing a 10-column row
// against a memcpy of the finished image. Counters: ours_ns, ref_ns and
// ratio (reference / ours).
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "bench/time_paired.h"
#include "crypto/cyt.h"
#include "crypto/cyt_priv.h"
#include "knl/rt_memobj.h"
#include "op/nstr.h"
#include "rec/nrec_write.h"

namespace {

const udbyte kIv[16] = {'C', 'a', 'y', 'M', 'Y', 'v', 'w', 'p',
                        'Q', 'Y', 'T', '6', '1', 'A', 'i', 'M'};

struct Crypto {
  Crypto() { cyt_sys_init(&ctx); }
  ~Crypto() { cyt_sys_destroy(&ctx); }
  int ctx = 0;
};

cyt_col_desc desc16() {
  cyt_col_desc d{};
  d.cipher_id = 0x202;  // AES128_CBC
  d.hash_id = CYT_COL_NO_HASH;
  std::memset(d.key, 0x5C, 16);
  d.key_len = 16;
  return d;
}

int evp(bool enc, const udbyte *key, const udbyte *in, int len, udbyte *out) {
  EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
  int n = 0, f = 0;
  EVP_CipherInit_ex(c, EVP_aes_128_cbc(), nullptr, key, kIv, enc ? 1 : 0);
  EVP_CipherUpdate(c, out, &n, in, len);
  EVP_CipherFinal_ex(c, out + n, &f);
  EVP_CIPHER_CTX_free(c);
  return n + f;
}

void BM_encrypt(benchmark::State &st) {
  Crypto c;
  const cyt_col_desc d = desc16();
  const udint2 len = static_cast<udint2>(st.range(0));
  std::vector<udbyte> plain(len, 0x41), out(len + NREC_ENCRYPT_EXTRA), ref(len + 32);
  timebench::run_paired(
      st,
      [&](size_t) {
        udint2 n = 0;
        nrec_encrypt_it(nullptr, &d, nullptr, plain.data(), len, out.data(), &n);
        benchmark::DoNotOptimize(n);
      },
      [&](size_t) { benchmark::DoNotOptimize(evp(true, d.key, plain.data(), len, ref.data())); });
}

void BM_decrypt(benchmark::State &st) {
  Crypto c;
  const cyt_col_desc d = desc16();
  const udint2 len = static_cast<udint2>(st.range(0));
  std::vector<udbyte> plain(len, 0x41), fld(len + NREC_ENCRYPT_EXTRA), out(len + 32);
  udint2 flen = 0;
  nrec_encrypt_it(nullptr, &d, nullptr, plain.data(), len, fld.data(), &flen);
  timebench::run_paired(
      st,
      [&](size_t) {
        udint2 n = flen;
        nrec_decrypt_it_with_length(nullptr, &d, nullptr, fld.data(), flen, &n, out.data());
        benchmark::DoNotOptimize(n);
      },
      [&](size_t) { benchmark::DoNotOptimize(evp(false, d.key, fld.data(), flen, out.data())); });
}

// INTEGER, BIGINT, VARCHAR 20, INTEGER, VARCHAR 60, BIGINT, VARCHAR 8,
// INTEGER (NULL), VARCHAR 100 (NULL), BIGINT.
void BM_convert_to_nrec(benchmark::State &st) {
  const udint2 codes[10] = {7, 8, 2, 7, 2, 8, 2, 7, 2, 8};
  const udint4 lens[10] = {0, 0, 20, 0, 60, 0, 8, 0, 100, 0};
  rec_fld_desc flds[10]{};
  udint2 pos[10];
  for (int i = 0; i < 10; i++) {
    flds[i].type.type = codes[i];
    flds[i].type.len = codes[i] == 2 ? 200 : 0;
    flds[i].dflt_len = NREC_NO_DEFAULT;
    pos[i] = static_cast<udint2>(i);
  }
  rec_desc d{};
  d.n_flds = d.n_main_flds = 10;
  d.flds = flds;
  d.pos_to_fld = pos;
  rt_memobj &mo = *rt_memobj_heap_create_fast_ex(nullptr, nullptr, 65536, nullptr, 0, "bench", 1);
  tuple4 *tp = tuple4_space_create_org(nullptr, &mo, &d);
  static char text[100];
  std::memset(text, 'z', sizeof text);
  for (int i = 0; i < 10; i++) {
    if (i == 7 || i == 8) continue;
    dop_data *v = tp->flds[i];
    if (codes[i] == 2) {
      nstr_assign_const_ex(nullptr, &mo, &v->s, lens[i], text);
    } else {
      v->i8.state = DOP_STATE_VALUE;
      v->i8.v = i * 1000003;
      v->i.v = i * 77;
    }
  }
  sdint4 code = 0;
  std::vector<udbyte> out(tuple4_get_size_for_nrec(tp, &d, &code)), copy(out.size());
  tuple4_convert_to_nrec(nullptr, &mo, tp, &d, out.data(), &code);
  timebench::run_paired(
      st,
      [&](size_t) {
        benchmark::DoNotOptimize(tuple4_convert_to_nrec(nullptr, &mo, tp, &d, out.data(), &code));
      },
      [&](size_t) {
        std::memcpy(copy.data(), out.data(), out.size());
        benchmark::DoNotOptimize(copy.data());
      });
  rt_memobj_destroy(nullptr, &mo);
}

}  // namespace

BENCHMARK(BM_encrypt)->Arg(16)->Arg(100)->Arg(4000);
BENCHMARK(BM_decrypt)->Arg(16)->Arg(100)->Arg(4000);
BENCHMARK(BM_convert_to_nrec);
