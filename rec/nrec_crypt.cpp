// Stored forms of encrypted column values. Every length read from a stored
// field is checked against the field before it is used: a field is outside
// input, and a short or damaged one fails instead of reaching past its end.
#include "rec/nrec_crypt.h"

#include <cstring>
#include <memory>
#include <new>

#include "calc/kxtime.h"
#include "calc/kxtime_interval.h"
#include "calc/xdec.h"
#include "cfg_dll/ini.h"
#include "dta/dta_hook.h"
#include "dta/ini_seam.h"
#include "knl/rt_memobj.h"
#include "op/dop_fld.h"
#include "os/os_thread.h"
#include "pub/utl_hash.h"

namespace {

// A LOB value starts with a head whose size follows from its first byte: 1 gives 13 bytes, 2 gives
// 21, other values 29. The head is stored in plain form, because the reader needs its kind before
// it decrypts.
constexpr udint4 kLobHeadInRow = 13;  // head kind 1: data in the row follows
constexpr udint4 kLobHeadKind2 = 21;
constexpr udint4 kLobHeadOther = 29;
constexpr udint4 kDigestMax = 64;

// A borrowed view: key points into the descriptor or the session's manual key and may not outlive
// them. check is what mode M appends to a field and compares before decrypting.
struct key_ref {
  const udbyte *key;
  udint4 len;
  udint4 check;
};

bool is_lob(const ntype *t) { return t && (t->type == NTYPE_BLOB || t->type == NTYPE_TEXT); }

bool has_digest(const cyt_col_desc *d) { return d->hash_id != CYT_COL_NO_HASH; }

// The manual key of the calling thread's session (hook slot 6), or null.
const cyt_manual_key *session_key() {
  auto fn = DTA_HOOK_FN(dta_hook_session_of_id_fn, DTA_HOOK_SESSION_OF_ID);
  if (!fn) return nullptr;
  auto *s = static_cast<const cyt_sess_info *>(fn(static_cast<udint8>(thrd_get_sessid())));
  // key_len is held to the key array's 257 bytes because the ciphers and digests are later told to
  // read that many bytes from it.
  if (!s || !s->manual_key || s->manual_key->key_len > CYT_COL_KEY_MAX) return nullptr;
  return s->manual_key;
}

// The record-field key: mode M takes the descriptor's key when it has one,
// else the session's; any other mode the descriptor's.
bool field_key(const cyt_col_desc *d, key_ref *k) {
  // A manual descriptor with key_len 16 uses its own key here, while col_data_key ignores that key
  // and asks the session. Each form must be read with the chooser it was written with, or the keys
  // differ.
  if (d->mode == CYT_COL_MODE_MANUAL && d->key_len == 0) {
    const cyt_manual_key *m = session_key();
    if (!m) return false;
    *k = {m->key, m->key_len, m->check_value};
    return true;
  }
  if (d->key_len > CYT_COL_KEY_MAX) return false;
  *k = {d->key, d->key_len, d->check_value};
  return true;
}

// The column-data key: mode M always the session's.
bool col_data_key(const cyt_col_desc *d, key_ref *k) {
  if (d->mode == CYT_COL_MODE_MANUAL) {
    const cyt_manual_key *m = session_key();
    if (!m) return false;
    *k = {m->key, m->key_len, m->check_value};
    return true;
  }
  if (d->key_len > CYT_COL_KEY_MAX) return false;
  *k = {d->key, d->key_len, d->check_value};
  return true;
}

void *mem_ctx(rt_env *env) { return env ? env->mem_ctx : nullptr; }

bool show_encrypt(rt_env *env) { return ini_get_value2(env, INI_SHOW_ENCRYPT) == 1; }

// Cipher text (and digest) of plain at out; the bytes written, or -1.
sdint4 encrypt_value(rt_env *env, const cyt_col_desc *d, const key_ref &k, bool use_ctx,
                     const udbyte *plain, udint4 len, udbyte *out) {
  // A failure comes back as a negative number in an unsigned type, hence the cast; 65535 caps the
  // cipher text for both stored forms.
  const udint4 size = cyt_get_cipher_text_size(d->cipher_id, len);
  if (static_cast<sdint4>(size) < 0 || size > 65535) return -1;
  const bool show = show_encrypt(env);
  sdint4 rc;
  // A prepared context replaces the key for the cipher only; the digest below still uses k. Column
  // data passes use_ctx false and never takes this branch.
  if (use_ctx && d->enc_ctx)
    rc = cyt_do_encrypt_ex(d->enc_ctx, plain, len, out, size);
  else if (show)
    rc = cyt_do_encrypt_for_eval(mem_ctx(env), d->cipher_id, k.key, k.len, plain, len, out, size);
  else
    rc = cyt_do_encrypt(mem_ctx(env), d->cipher_id, k.key, k.len, plain, len, out, size);
  // The result must have exactly the announced size: the reader finds the cipher text by counting
  // back from the end of the field, so a shorter one would shift the split.
  if (rc < 0 || static_cast<udint4>(rc) != size) return -1;
  udint4 n = size;
  // 16 bytes of cipher text and a 20-byte digest return 36. The reader splits by the descriptor's
  // digest_len, so that must equal the length hash_id produces.
  if (has_digest(d)) {
    udbyte dig[kDigestMax];
    sdint4 dl = cyt_hash_gen_digest_ex2(d->hash_id, k.key, k.len, plain, len, dig, kDigestMax,
                                        show ? 1 : 0);
    if (dl < 0 || static_cast<udint4>(dl) > kDigestMax) return -1;
    std::memcpy(out + n, dig, static_cast<size_t>(dl));
    n += static_cast<udint4>(dl);
  }
  return static_cast<sdint4>(n);
}

// Decrypts cipher (clen bytes, then dlen digest bytes) into out of cap
// bytes; the plain length, or -1.
sdint4 decrypt_value(rt_env *env, const cyt_col_desc *d, const key_ref &k, bool use_ctx,
                     const udbyte *cipher, udint4 clen, udint4 dlen, udbyte *out, udint4 cap) {
  // The ciphers write whole blocks before the padding is taken off: a
  // capacity below the cipher text goes through a scratch area.
  udbyte small[512];
  std::unique_ptr<udbyte[]> big;
  udbyte *dst = out;
  udint4 dcap = cap;
  // With cap 10 and clen 16 the cipher writes to small, and a plain text longer than 10 bytes is
  // then refused. A failed allocation ends in -1 instead of an exception.
  if (cap < clen) {
    if (clen <= sizeof small) {
      dst = small;
    } else {
      big.reset(new (std::nothrow) udbyte[clen]);
      if (!big) return -1;
      dst = big.get();
    }
    dcap = clen;
  }
  sdint4 rc;
  if (use_ctx && d->dec_ctx)
    rc = cyt_do_decrypt_ex(d->dec_ctx, cipher, clen, dst, dcap);
  else
    rc = cyt_do_decrypt(mem_ctx(env), d->cipher_id, k.key, k.len, cipher, clen, dst, dcap);
  if (rc >= 0 && static_cast<udint4>(rc) > cap) rc = -1;
  // The copy comes before the wipe, and the wipe also runs after a failed decryption, which may
  // have left part of a value behind. Writing through volatile keeps the compiler from dropping
  // stores to memory that is not read again.
  if (dst != out) {
    if (rc >= 0) std::memcpy(out, dst, static_cast<size_t>(rc));
    volatile udbyte *z = dst;  // the scratch held plain text
    for (udint4 i = 0; i < dcap; i++) z[i] = 0;
  }
  if (rc < 0) return -1;
  // The digest covers the plain text, so it can be checked only once the value is in out. After a
  // mismatch out still holds the decrypted bytes, and callers must go by the return value.
  if (has_digest(d) && cyt_hash_check_digest_ex(d->hash_id, k.key, k.len, out,
                                                static_cast<udint4>(rc), cipher + clen, dlen) != 1)
    return -1;
  return rc;
}

// Stored numbers sit at arbitrary offsets, so they are copied and not read through a cast pointer,
// which could be misaligned. The byte order is the machine's own, as in store_u32.
udint4 load_u32(const udbyte *p) {
  udint4 v;
  std::memcpy(&v, p, 4);
  return v;
}

void store_u32(udbyte *p, udint4 v) { std::memcpy(p, &v, 4); }

// Record-field decryption without the failure report: the plain length.
sdint4 decrypt_field(rt_env *env, const cyt_col_desc *d, const ntype *t, const udbyte *fld,
                     udint4 len, udint4 cap, udbyte *out) {
  // A zero capacity only comes from a stored field of length 0: it is bad
  // data, not a reason to stop the process.
  if (cap == 0 || !fld || !out) return -1;
  key_ref k{};
  if (!field_key(d, &k)) return -1;
  if (d->mode == CYT_COL_MODE_MANUAL) {
    // The check value is compared first, so a key that does not match is refused before any
    // decryption. In a 40-byte field it lies at offset 36; once it is cut off, a 20-byte digest
    // leaves 16 bytes of cipher text.
    if (len < 4 || load_u32(fld + len - 4) != k.check) return -1;
    len -= 4;
  } else if (d->mode == CYT_COL_MODE_READY && d->ready == 0) {
    return -1;
  }
  const udint4 dlen = has_digest(d) ? d->digest_len : 0;
  sdint4 plain;
  if (!is_lob(t)) {
    if (len < dlen) return -1;
    plain = decrypt_value(env, d, k, true, fld, len - dlen, dlen, out, cap);
  } else {
    if (len < 1) return -1;
    const udint4 head = fld[0] == 1 ? kLobHeadInRow : fld[0] == 2 ? kLobHeadKind2 : kLobHeadOther;
    if (len < head || cap < head) return -1;
    std::memcpy(out, fld, head);
    if (head == kLobHeadInRow) {
      if (len - head < dlen) return -1;
      sdint4 n = decrypt_value(env, d, k, true, fld + head, len - head - dlen, dlen, out + head,
                               cap - head);
      plain = n < 0 ? -1 : n + static_cast<sdint4>(head);
    } else {
      // For a LOB without in-row data only the head is returned and nothing is decrypted; the
      // cipher and digest ids must still be known ones.
      if (!cyt_find_cipher_by_id(d->cipher_id) ||
          (has_digest(d) && !cyt_find_cipher_by_id(d->hash_id)))
        return -1;
      plain = static_cast<sdint4>(head);
    }
  }
  if (plain < 0) return -1;
  // The check value has only 32 bits, so a wrong key can pass it by chance. Plain bytes that do
  // not form a valid value of t then still give it away; without a type this test is left out.
  if (d->mode == CYT_COL_MODE_MANUAL && t &&
      cyt_data_validate(env, t, out, static_cast<udint4>(plain), nullptr) != 1)
    return -1;
  return plain;
}

// The stored date-time forms as cyt_data_validate requires them.
sdint4 required_len(udint2 code) {
  switch (code) {
    case NTYPE_DATE:
      return 3;
    case NTYPE_TIME:
      return 5;
    case NTYPE_DATETIME:
      return 8;
    case NTYPE_DATETIME2:
      return 9;
    case NTYPE_INTERVAL_YM:
      return 12;
    case NTYPE_INTERVAL_DT:
      return 24;
    case NTYPE_ROWID:
      return 12;
    default:
      return -1;
  }
}

}  // namespace

// Picks the key, encrypts the whole value or just the in-row data of a LOB, and in mode M appends
// the check value. n starts as the failure length, so an early miss reports NREC_ENC_FAIL both in
// *out_len and as the return value.
udint2 nrec_encrypt_it(rt_env *env, const cyt_col_desc *desc, const ntype *t, const udbyte *plain,
                       udint2 plain_len, udbyte *out, udint2 *out_len) {
  udint4 n = NREC_ENC_FAIL;
  key_ref k{};
  if (desc && out && (plain || plain_len == 0) && field_key(desc, &k)) {
    sdint4 rc = -1;
    if (!is_lob(t)) {
      rc = encrypt_value(env, desc, k, true, plain, plain_len, out);
    } else if (plain_len >= 1) {
      const udint4 head = plain[0] == 1   ? kLobHeadInRow
                          : plain[0] == 2 ? kLobHeadKind2
                                          : kLobHeadOther;
      if (plain_len >= head) {
        std::memcpy(out, plain, head);
        rc = static_cast<sdint4>(head);
        if (head == kLobHeadInRow) {
          sdint4 c = encrypt_value(env, desc, k, true, plain + head, plain_len - head, out + head);
          rc = c < 0 ? -1 : c + static_cast<sdint4>(head);
        }
      }
    }
    if (rc >= 0) {
      n = static_cast<udint4>(rc);
      if (desc->mode == CYT_COL_MODE_MANUAL) {
        store_u32(out + n, k.check);
        n += 4;
      }
      // 65535 itself means failure, so the longest field that can be reported has 65534 bytes; a
      // larger n would also be cut by the 16-bit casts below.
      if (n >= NREC_ENC_FAIL) n = NREC_ENC_FAIL;
    }
  }
  if (out_len) *out_len = static_cast<udint2>(n);
  return static_cast<udint2>(n);
}

sdint4 nrec_decrypt_it_with_length(rt_env *env, const cyt_col_desc *desc, const ntype *t,
                                   const udbyte *fld, udint2 fld_len, udint2 *io_len, udbyte *out) {
  sdint4 plain = -1;
  if (desc && io_len) plain = decrypt_field(env, desc, t, fld, fld_len, *io_len, out);
  // 0xFFFE is the failure length, so a plain length of 65534 or more cannot be told from it and
  // counts as a failure too.
  if (plain < 0 || plain > 0xFFFD) {
    if (io_len) *io_len = static_cast<udint2>(NREC_DEC_FAIL_LEN);
    kxerr_stk_push(env, EC_FAIL_TO_DECRYPT, "nrec_decrypt_it_with_length", KXERR_TYPE_DEFAULT);
    return EC_FAIL_TO_DECRYPT;
  }
  *io_len = static_cast<udint2>(plain);
  return 0;
}

sdint4 nrec_decrypt_it(rt_env *env, const cyt_col_desc *desc, const ntype *t, const udbyte *fld,
                       udint2 fld_len, udint2 *io_len, udbyte *out) {
  if (io_len) *io_len = fld_len;
  return nrec_decrypt_it_with_length(env, desc, t, fld, fld_len, io_len, out);
}

void cyt_col_data_encrypt_it(rt_env *env, const cyt_col_desc *desc, void * /*unused*/,
                             const udbyte *plain, udint4 plain_len, udbyte *out, udint4 *out_len) {
  udint4 n = 0xFFFFFFFFu;
  key_ref k{};
  if (desc && out && (plain || plain_len == 0) && col_data_key(desc, &k)) {
    sdint4 rc = encrypt_value(env, desc, k, false, plain, plain_len, out);
    if (rc >= 0) {
      n = static_cast<udint4>(rc);
      // Unlike the digest, the fold is written whatever the descriptor says. With 16 bytes of
      // cipher text, no digest and mode M, the fold lies at 16, the check value at 20, and the
      // stored length is 24.
      store_u32(out + n, hash_get_fold_ex(plain, plain_len));
      n += 4;
      if (desc->mode == CYT_COL_MODE_MANUAL) {
        store_u32(out + n, k.check);
        n += 4;
      }
    }
  }
  if (out_len) *out_len = n;
}

// Takes the parts off from the end: check value, fold, digest, and what is left is the cipher
// text. r changes from -1 only after the fold of the decrypted bytes matches the stored one.
void cyt_col_data_decrypt_it(rt_env *env, const cyt_col_desc *desc, void * /*unused*/,
                             const udbyte *stored, udint4 len, sdint4 *out_len, udbyte *out) {
  sdint4 r = -1;
  key_ref k{};
  bool ok = desc && stored && out && col_data_key(desc, &k);
  if (ok && desc->mode == CYT_COL_MODE_MANUAL) {
    ok = len >= 4 && load_u32(stored + len - 4) == k.check;
    if (ok) len -= 4;
  } else if (ok && desc->mode == CYT_COL_MODE_READY && desc->ready == 0) {
    // Callers test -1; a plausible length here would be read as plain text.
    ok = false;
  }
  const udint4 dlen = desc && has_digest(desc) ? desc->digest_len : 0;
  // With a 20-byte digest and 40 bytes left after the check value, the fold lies at 36, rest is 36
  // and the cipher text has 16 bytes. The capacity rest is never below the cipher length, so
  // decrypt_value writes straight into out.
  if (ok && len >= 4 + dlen) {
    const udint4 fold = load_u32(stored + len - 4);
    const udint4 rest = len - 4;
    sdint4 p = decrypt_value(env, desc, k, false, stored, rest - dlen, dlen, out, rest);
    if (p >= 0 && hash_get_fold_ex(out, static_cast<udint4>(p)) == fold) r = p;
  }
  if (out_len) *out_len = r;
}

sdint4 cyt_data_validate(rt_env *env, const ntype *t, const udbyte *plain, udint4 len,
                         dop_data *v) {
  if (!t || !plain) return 0;
  const udint2 code = t->type;
  if (code != NTYPE_DEC) {
    const sdint4 need = required_len(code);
    // Types without a fixed length pass unchecked. They and NTYPE_ROWID return before the
    // decoding, so v is not written for them.
    if (need < 0) return 1;
    if (len != static_cast<udint4>(need)) return 0;
    if (code == NTYPE_ROWID) return 1;
  } else {
    sdint4 rc = xdec_validate(plain, static_cast<sdint4>(len));
    if (rc != 0) {
      kxerr_stk_push(env, XDEC_RC_INVALID_DEC, "cyt_data_validate", KXERR_TYPE_DEFAULT);
      return 0;
    }
  }
  // The decoding needs no more than a small arena inside this frame.
  alignas(16) udbyte arena[512];
  rt_memobj *mo =
      rt_memobj_heap_create_fast_ex(env, nullptr, sizeof arena, arena, 0, "rec/nrec_crypt", 1);
  if (!mo) return 0;
  dop_data d;
  std::memset(&d, 0, sizeof d);
  sdint4 rc = dop_from_rec_fld(env, mo, plain, static_cast<udint2>(len), &d, t);
  if (rc >= 0) {
    switch (code) {
      case NTYPE_DATE:
        rc = kxtime_date_validate(env, d.dt.v.year, d.dt.v.month, d.dt.v.day);
        break;
      case NTYPE_TIME: {
        const kxtime &x = d.dt.v;
        // The fraction is split into three low bytes, least significant first, and one high byte:
        // 00 65 CD with 1D gives 0x1DCD6500, which is 500000000. The bytes are widened to unsigned
        // first so that the shift by 24 cannot overflow a signed int.
        const sdint4 ns = static_cast<sdint4>(
            static_cast<udint4>(x.frac_lo[0]) | static_cast<udint4>(x.frac_lo[1]) << 8 |
            static_cast<udint4>(x.frac_lo[2]) << 16 | static_cast<udint4>(x.frac_hi) << 24);
        rc = kxtime_time_validate(x.hour, x.minute, x.second, ns);
        break;
      }
      case NTYPE_DATETIME:
      case NTYPE_DATETIME2:
        rc = kxtime_datetime_validate(env, d.dt.v);
        break;
      case NTYPE_INTERVAL_YM:
        rc = interval_ym_validate(&d.ym.v, t->prec);
        break;
      case NTYPE_INTERVAL_DT:
        rc = interval_dt_validate(&d.ds.v, t->prec);
        break;
      default:
        break;
    }
  }
  // The heap is destroyed before rc is judged, so both outcomes release it while its arena is
  // still in scope.
  rt_memobj_destroy(env, mo);
  if (rc < 0) {
    kxerr_stk_push(env, rc, "cyt_data_validate", KXERR_TYPE_DEFAULT);
    return 0;
  }
  if (v) {
    *v = d;
    v->state = DOP_STATE_VALUE;
  }
  return 1;
}
