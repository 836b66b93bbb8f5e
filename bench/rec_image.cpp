// Record images: encrypting and decrypting a stored field against an EVP
// loop with the same cipher, key and IV, writing a 10-column row against a
// memcpy of the finished image, and reading it back against that memcpy
// and against the test host's locator calls alone. Counters: ours_ns,
// ref_ns and ratio (reference / ours).
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/time_paired.h"
#include "crypto/cyt.h"
#include "crypto/cyt_priv.h"
#include "knl/rt_memobj.h"
#include "op/nstr.h"
#include "rec/nrec_read.h"
#include "rec/nrec_write.h"
#include "tests/support/nrec_locator.h"

namespace {

const udbyte kIv[16] = {'C', 'a', 'y', 'M', 'Y', 'v', 'w', 'p',
                        'Q', 'Y', 'T', '6', '1', 'A', 'i', 'M'};

// Keeps the crypto system initialised for the life of a benchmark. It is declared first there, so
// it is torn down after the buffers and descriptor are gone.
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

// Runs one complete EVP operation and returns the bytes written, the update part plus the final
// part. Encryption pads to the next full block: 16 bytes become 32, 100 become 112 and 4000 become
// 4016, so out needs up to 16 bytes beyond len. The context is created and freed on each call, and
// that cost is part of the reference time.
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
  // The length travels as udint2, so a benchmark argument has to stay below 65536.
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
  // The field is encrypted once before timing starts. Both sides then decrypt these same flen
  // bytes.
  nrec_encrypt_it(nullptr, &d, nullptr, plain.data(), len, fld.data(), &flen);
  timebench::run_paired(
      st,
      [&](size_t) {
        // Set afresh for each call, because the call receives its address and may change it.
        udint2 n = flen;
        nrec_decrypt_it_with_length(nullptr, &d, nullptr, fld.data(), flen, &n, out.data());
        benchmark::DoNotOptimize(n);
      },
      [&](size_t) { benchmark::DoNotOptimize(evp(false, d.key, fld.data(), flen, out.data())); });
}

// INTEGER, BIGINT, VARCHAR 20, INTEGER, VARCHAR 60, BIGINT, VARCHAR 8,
// INTEGER (NULL), VARCHAR 100 (NULL), BIGINT.
void BM_convert_to_nrec(benchmark::State &st) {
  // Type codes: 7 is INTEGER, 8 is BIGINT and 2 is VARCHAR. The lengths below apply to the VARCHAR
  // columns only, and the 100 of column 8 goes unused because that column stays NULL.
  const udint2 codes[10] = {7, 8, 2, 7, 2, 8, 2, 7, 2, 8};
  const udint4 lens[10] = {0, 0, 20, 0, 60, 0, 8, 0, 100, 0};
  rec_fld_desc flds[10]{};
  udint2 pos[10];
  for (int i = 0; i < 10; i++) {
    flds[i].type.type = codes[i];
    flds[i].type.len = codes[i] == 2 ? 200 : 0;
    flds[i].dflt_len = NREC_NO_DEFAULT;
    // Identity mapping: the column at position i is field i.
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
    // The two NULL columns are never assigned and keep the state the new tuple gave them.
    if (i == 7 || i == 8) continue;
    dop_data *v = tp->flds[i];
    if (codes[i] == 2) {
      nstr_assign_const_ex(nullptr, &mo, &v->s, lens[i], text);
    } else {
      // INTEGER and BIGINT share this branch, so both the 8-byte and the 4-byte view get a value.
      // The state is set through i8 alone, which relies on the two views sharing it.
      v->i8.state = DOP_STATE_VALUE;
      v->i8.v = i * 1000003;
      v->i.v = i * 77;
    }
  }
  sdint4 code = 0;
  // The size depends on the values, so it can be asked for only after the columns are filled. copy
  // is declared after out and takes its size from it.
  std::vector<udbyte> out(tuple4_get_size_for_nrec(tp, &d, &code)), copy(out.size());
  // Writes the image once before timing, so the reference copies a finished image from its first
  // call on.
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
  // The tuple and its strings were allocated from this object, so it has to outlive the timed
  // calls.
  rt_memobj_destroy(nullptr, &mo);
}

// malloc and free, so that a read that frees and takes string data again
// stays in place.
void *mo_alloc(void *, void *, size_t n, const char *, sdint4) { return std::malloc(n); }
void mo_free(void *, void *, void *p) { std::free(p); }

// The row of BM_convert_to_nrec with fixed offsets as a host sets them,
// written once and read back.
struct ReadRow {
  // Builds the descriptor, then the tuple, then the image, each from the one before. mo.backing
  // points at the member itself, so a ReadRow must stay where it was built and not be copied.
  ReadRow() {
    mo.alloc = mo_alloc;
    mo.free = mo_free;
    mo.backing = &mo;
    udint4 off = 0;
    bool var = false;
    for (int i = 0; i < 10; i++) {
      flds[i].type.type = codes[i];
      flds[i].type.len = codes[i] == 2 ? 200 : 0;
      flds[i].dflt_len = NREC_NO_DEFAULT;
      flds[i].rec_pos = static_cast<udint2>(i);
      pos[i] = static_cast<udint2>(i);
      const sdint4 w = nrec_fixed_width(&flds[i].type);
      // A column has a fixed offset only while every column before it has a fixed width. Here
      // column 0 starts at 0 and column 1 right after it; column 2 is a VARCHAR, so it and all
      // later columns are marked as having none, even the INTEGER and BIGINT ones.
      if (var || w < 0) {
        var = true;
        flds[i].fixed_off = NREC_NO_FIXED_OFF;
      } else {
        flds[i].fixed_off = static_cast<udint2>(off);
        off += static_cast<udint4>(w);
      }
    }
    d.n_flds = d.n_main_flds = 10;
    d.flds = flds;
    d.pos_to_fld = pos;
    tp = tuple4_space_create_org(nullptr, &mo, &d);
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
    img.resize(tuple4_get_size_for_nrec(tp, &d, &code));
    tuple4_convert_to_nrec(nullptr, &mo, tp, &d, img.data(), &code);
    copy.resize(img.size());
    // The locator has to be installed before the first read, since locate_only() fetches its
    // functions from the hook slots.
    testsupport::nrec_locator_install_global();
  }
  // Unlike the heap in BM_convert_to_nrec, this memory object is plain malloc and free, so the
  // tuple has to be given back explicitly.
  ~ReadRow() { tuple4_free(nullptr, &mo, tp, &d); }
  // The locator calls the reader makes for the row: slot 10 for the fixed
  // columns, then 11 and 12 along the cached variable column.
  udint4 locate_only() {
    auto fixed = DTA_HOOK_FN(dta_hook_fld_locate_fixed_fn, DTA_HOOK_FLD_LOCATE_FIXED);
    auto walk = DTA_HOOK_FN(dta_hook_fld_locate_fn, DTA_HOOK_FLD_LOCATE);
    auto from = DTA_HOOK_FN(dta_hook_fld_locate_from_fn, DTA_HOOK_FLD_LOCATE_FROM);
    // 0xFFFE in the first element means that no variable column has been located yet.
    udint2 cache[3] = {0xFFFE, 0, 0};
    udint4 sum = 0;
    for (udint2 c = 0; c < 10; c++) {
      // w is a working copy of the cache, so a call that finds nothing usable cannot spoil the
      // last good position.
      udint2 len = 0, w[3] = {cache[0], cache[1], cache[2]}, pos2 = 0;
      sdint4 code = 0;
      const udbyte *p;
      // Columns 0 and 1 take the fixed call. Column 2 finds the cache empty and walks from the
      // start; once a position is cached, later columns continue from it.
      if (flds[c].fixed_off != NREC_NO_FIXED_OFF)
        p = fixed(nullptr, &d, img.data(), c, &len, &code);
      else if (cache[0] != 0xFFFE)
        p = from(nullptr, &d, img.data(), c, cache[0], w, &len, &code);
      else
        p = walk(nullptr, &d, img.data(), c, nullptr, w, &len, &pos2, &code, 1);
      // A null result or a first element of 0xFFFF leaves the cache as it was. After a fixed
      // column w is unchanged, so the copy has no effect.
      if (p && w[0] != 0xFFFF) std::memcpy(cache, w, sizeof w);
      // Returning the sum gives the caller a value to keep, so the calls cannot be dropped as
      // unused.
      sum += len;
    }
    return sum;
  }
  // The same codes and lengths as in BM_convert_to_nrec; the two rows must be kept in step for
  // their timings to be comparable.
  const udint2 codes[10] = {7, 8, 2, 7, 2, 8, 2, 7, 2, 8};
  const udint4 lens[10] = {0, 0, 20, 0, 60, 0, 8, 0, 100, 0};
  rt_memobj mo{};
  rec_fld_desc flds[10]{};
  udint2 pos[10];
  rec_desc d{};
  tuple4 *tp = nullptr;
  std::vector<udbyte> img, copy;
};

// Every read goes into the same tuple, so after the first call it replaces values left by the
// previous one.
void BM_from_nrec_vs_memcpy(benchmark::State &st) {
  ReadRow r;
  timebench::run_paired(
      st,
      [&](size_t) {
        benchmark::DoNotOptimize(
            tuple4_from_nrec_with_space(nullptr, &r.mo, r.img.data(), &r.d, r.tp));
      },
      [&](size_t) {
        std::memcpy(r.copy.data(), r.img.data(), r.img.size());
        benchmark::DoNotOptimize(r.copy.data());
      });
}

// The same read as above, but the reference only locates the columns, so the difference is the
// cost of turning located bytes into values.
void BM_from_nrec_vs_locator(benchmark::State &st) {
  ReadRow r;
  timebench::run_paired(
      st,
      [&](size_t) {
        benchmark::DoNotOptimize(
            tuple4_from_nrec_with_space(nullptr, &r.mo, r.img.data(), &r.d, r.tp));
      },
      [&](size_t) { benchmark::DoNotOptimize(r.locate_only()); });
}

}  // namespace

BENCHMARK(BM_encrypt)->Arg(16)->Arg(100)->Arg(4000);
BENCHMARK(BM_decrypt)->Arg(16)->Arg(100)->Arg(4000);
BENCHMARK(BM_convert_to_nrec);
BENCHMARK(BM_from_nrec_vs_memcpy);
BENCHMARK(BM_from_nrec_vs_locator);
