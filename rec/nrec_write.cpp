// The record writer: main columns, app columns with their trimming, the
// object-table fields, the trailer, and the inner record of key columns.
#include "rec/nrec_write.h"

#include <cstring>

#include "dta/dta_hook.h"
#include "op/dop_fld.h"
#include "op/nstr.h"
#include "pub/utl_bfile.h"
#include "rec/nrec_read.h"

namespace {

// Turns a tuple or fill info into a record image by appending at a moving cursor: choose() picks
// the form of each column, value_bytes() renders it, and write_main() or write_app_low() frames it
// with a 2-bit code or a prefix. The full conversion clears the code area, writes main columns,
// trimmed app columns, object-table fields and trailer, and sets the record length last. The size
// functions repeat the same choices without writing, so a change to prefixes or value selection
// has to be made in both places. Negative results are error codes and travel up unchanged, mostly
// with a location pushed on the error stack.
constexpr udint4 kOwnEncBuf = 32699;  // longer values take a buffer from the memory object
constexpr sdint4 kNoMemory = -503;

// What the writer writes for column c: the manual value (never encrypted),
// the stored form, or the value; code 1 for a keep_stored column whose
// stored form differs.
struct Choice {
  const dop_data *v;
  bool manual;
  udint4 code;
};

Choice choose(const tuple4 *tp, const rec_desc *d, udint2 c) {
  // The comparison is of pointers, not contents: a stored slot that shares the value's pointer
  // counts as unchanged, while an equal copy in a separate object counts as different.
  const bool differs = tp->stored_flds && tp->stored_flds[c] != tp->flds[c];
  const udint4 code = d->flds[c].keep_stored && differs ? NREC_CODE_STORED : NREC_CODE_PLAIN;
  if (tp->cyt_manual && tp->cyt_manual[c]) return {tp->cyt_manual[c], true, code};
  if (tp->stored_flds) return {tp->stored_flds[c], false, code};
  return {tp->flds[c], false, NREC_CODE_PLAIN};
}

bool is_null(const dop_data *v) { return DOP_IS_NULL(v->state); }

bool is_bfile(const ntype *t) {
  return t->type == 2 && t->len == NTYPE_BFILE_LEN && t->prec == NTYPE_PREC_BFILE;
}

// Stored width of a fixed-width main column (its encrypted size when so).
udint4 fixed_size(const rec_fld_desc &f, sdint4 w) {
  if (!f.encrypted) return static_cast<udint4>(w);
  return cyt_get_cipher_hash_col_size(f.cipher.cipher_id, f.cipher.hash_id, static_cast<udint4>(w),
                                      static_cast<char>(f.cipher.mode));
}

// The record-form length of a chosen non-null value, as it is stored.
sdint4 stored_len(const rec_fld_desc &f, const Choice &ch) {
  if (ch.manual) return static_cast<sdint4>(ch.v->s.len);
  udint2 len = 0;
  const sdint4 w = nrec_fixed_width(&f.type);
  if (w >= 0) {
    len = static_cast<udint2>(w);
  } else {
    sdint4 rc = dop_get_rec_len(ch.v, &f.type, &len);
    if (rc < 0) return rc;
  }
  if (!f.encrypted) return len;
  const udbyte *head =
      (f.type.type == NTYPE_BLOB || f.type.type == NTYPE_TEXT) ? ch.v->s.data : nullptr;
  return static_cast<sdint4>(tuple4_get_fld_cipher_hash_size(&f.cipher, &f.type, len, head));
}

// The record form (or manual bytes, or cipher text) of a non-null value at
// out; its length or a code. out has room for the value + 324 bytes.
sdint4 value_bytes(rt_env *env, rt_memobj *mo, const rec_fld_desc &f, const Choice &ch,
                   udbyte *out) {
  if (ch.manual) {
    std::memcpy(out, ch.v->s.data, ch.v->s.len);
    return static_cast<sdint4>(ch.v->s.len);
  }
  udint2 len = 0;
  // Measured before converting, so a value that its column cannot hold is refused before out has
  // been touched.
  sdint4 rc = dop_get_rec_len(ch.v, &f.type, &len);  // -6108 for a value its column cannot hold
  if (rc < 0) return rc;
  rc = dop_to_rec_fld_inner(env, out, ch.v, &f.type, &len, 0);
  if (rc < 0) return rc;
  if (is_bfile(&f.type)) {
    udint4 l = len;
    utl_trunc_bfile_id(reinterpret_cast<const char *>(out), &l);
    len = static_cast<udint2>(l);
  }
  if (!f.encrypted) return len;
  // Encryption goes from out into a separate buffer and is copied back, so out must have room for
  // the cipher text as well as the plain form. A length of 32699 still fits the local buffer;
  // 32700 takes one from the memory object.
  udbyte own[kOwnEncBuf + NREC_ENCRYPT_EXTRA];
  udbyte *enc = own;
  if (len > kOwnEncBuf) {
    enc = static_cast<udbyte *>(rt_memobj_alloc(
        env, mo, static_cast<size_t>(len) + NREC_ENCRYPT_EXTRA, "dta/tuple4", __LINE__));
    if (!enc) return kNoMemory;
  }
  udint2 n = 0;
  nrec_encrypt_it(env, &f.cipher, &f.type, out, len, enc, &n);
  // Failure is the starting assumption. The result becomes a length only when the cipher reported
  // success and its size is within the plain length plus NREC_ENCRYPT_EXTRA, and the allocated
  // buffer is released on either outcome.
  sdint4 r = EC_FAIL_TO_ENCRYPT;
  if (n != NREC_ENC_FAIL && n <= static_cast<udint4>(len) + NREC_ENCRYPT_EXTRA) {
    std::memcpy(out, enc, n);
    r = n;
  }
  if (enc != own) rt_memobj_release(env, mo, enc);
  return r;
}

// The chosen value of column c at record position pos.
sdint4 write_main(rt_env *env, rt_memobj *mo, const rec_desc *d, udbyte *buf, udbyte **cur,
                  udint2 pos, udint2 c, const Choice &ch) {
  const rec_fld_desc &f = d->flds[c];
  const sdint4 w = nrec_fixed_width(&f.type);
  if (is_null(ch.v)) {
    nrec_set_code(buf, pos, NREC_CODE_NULL);
    // A NULL in a fixed-width column still takes its full stored width, so the columns behind it
    // do not shift. A variable-width NULL takes no bytes; its code alone marks it.
    if (w >= 0) {
      // Zeroed, so that nothing stale of the buffer is stored.
      const udint4 n = fixed_size(f, w);
      std::memset(*cur, 0, n);
      *cur += n;
    }
    return 0;
  }
  // A fixed-width value gets no length prefix, because its size follows from the column
  // description.
  if (w >= 0 && !ch.manual) {
    sdint4 n = value_bytes(env, mo, f, ch, *cur);
    if (n < 0) return n;
    *cur += n;
  } else if (w >= 0) {
    sdint4 n = value_bytes(env, mo, f, ch, *cur);
    *cur += n;
  } else {
    // Written behind the longer prefix, moved up when the short one serves.
    sdint4 n = value_bytes(env, mo, f, ch, *cur + 2);
    if (n < 0) return n;
    if (n > NREC_MAX_LEN) return DOP_EC_TOO_LONG_STRING;
    const udint4 p = nrec_var_prefix_write(*cur, static_cast<udint4>(n));
    // Source and target overlap, which rules out memcpy. With a 5-byte value the bytes move from
    // offsets 2-6 to 1-5 and the cursor advances by 6.
    if (p == 1) std::memmove(*cur + 1, *cur + 2, static_cast<size_t>(n));
    *cur += p + static_cast<udint4>(n);
  }
  // The code is set only after the bytes have been written, so a failing column leaves its code
  // untouched.
  nrec_set_code(buf, pos, ch.code);
  return 0;
}

// App columns have no entry in the code area at the front of the record. Their code travels in the
// prefix, and a NULL is one marker byte.
sdint4 write_app_low(rt_env *env, rt_memobj *mo, const tuple4 *tp, const rec_desc *d, udbyte **cur,
                     udint2 pos) {
  const udint2 c = d->pos_to_fld[pos];
  const rec_fld_desc &f = d->flds[c];
  const Choice ch = choose(tp, d, c);
  if (is_null(ch.v)) {
    *(*cur)++ = NREC_APP_NULL;
    return 0;
  }
  sdint4 n = value_bytes(env, mo, f, ch, *cur + 2);
  if (n < 0) return n;
  // Checked before the prefix is written, since code and length share at most two bytes there.
  // Main columns have the larger limit NREC_MAX_LEN.
  if (n > 8191) return DOP_EC_TOO_LONG_STRING;
  const udint4 p = nrec_app_prefix_write(*cur, ch.code, static_cast<udint4>(n));
  if (p == 1) std::memmove(*cur + 1, *cur + 2, static_cast<size_t>(n));
  *cur += p + static_cast<udint4>(n);
  return 0;
}

// Step 1 of app-column trimming: trailing NULLs without a default go.
udint2 app_end(const tuple4 *tp, const rec_desc *d) {
  udint2 e = d->n_flds;
  while (e > d->n_main_flds) {
    const udint2 c = d->pos_to_fld[e - 1];
    if (!is_null(choose(tp, d, c).v) || d->flds[c].dflt_len != NREC_NO_DEFAULT) break;
    e--;
  }
  return e;
}

sdint4 fail(rt_env *env, sdint4 rc, const char *loc, sdint4 *code) {
  kxerr_stk_push(env, rc, loc, KXERR_TYPE_DEFAULT);
  if (code) *code = rc;
  return rc;
}

// The hidden values sit at the end of the slot array and are addressed from n_slots backwards: the
// row number is last, rv is before it, and the BIGINT, where the description has one, is third
// from the end.
nrec_hidden hidden_of(const tuple4 *tp, const rec_desc *d) {
  nrec_hidden h{};
  std::memcpy(&h.rv, tp->flds[tp->n_slots - 2], sizeof h.rv);
  h.rowno = tp->flds[tp->n_slots - 1]->rd.v.row;
  h.bigint = d->has_bigint ? tp->flds[tp->n_slots - 3]->i8.v : 0;
  return h;
}

}  // namespace

sdint4 tuple4_write_data_to_nrec(rt_env *env, rt_memobj *mo, const tuple4 *tp, const rec_desc *d,
                                 udbyte *buf, udbyte **cur, udint2 pos) {
  const udint2 c = d->pos_to_fld[pos];
  // Writes one main column by record position, not by column number. The error is pushed here, so
  // tuple4_convert_to_nrec passes the code on without pushing it again.
  sdint4 rc = write_main(env, mo, d, buf, cur, pos, c, choose(tp, d, c));
  if (rc < 0) kxerr_stk_push(env, rc, "tuple4_write_data_to_nrec_low", KXERR_TYPE_DEFAULT);
  return rc;
}

sdint4 tuple4_fillinfo_write_data_to_nrec(rt_env *env, rt_memobj *mo, const tuple4_fillinfo *fi,
                                          udint2 item, const rec_desc *d, udbyte *buf,
                                          udbyte **cur) {
  const sdint2 col = fi->col_ids[item];
  sdint4 rc = EC_INVALID_PARAM_VALUE;
  // A negative column number or one beyond the description is refused with EC_INVALID_PARAM_VALUE.
  // The column should be a main one, because write_main sets a code at its rec_pos and writes the
  // main-column prefix.
  if (col >= 0 && col < d->n_flds) {
    // A fill info's value is written with code 0 (3 for NULL).
    Choice ch{fi->vals[item], false, NREC_CODE_PLAIN};
    if (fi->cyt_manual && fi->cyt_manual[item])
      ch = {fi->cyt_manual[item], true, NREC_CODE_PLAIN};
    else if (fi->stored_vals)
      ch.v = fi->stored_vals[item];
    rc = write_main(env, mo, d, buf, cur, d->flds[col].rec_pos, static_cast<udint2>(col), ch);
  }
  if (rc < 0) kxerr_stk_push(env, rc, "tuple4_write_data_to_nrec_low", KXERR_TYPE_DEFAULT);
  return rc;
}

sdint4 tuple4_write_app_data_to_nrec(rt_env *env, rt_memobj *mo, const tuple4 *tp,
                                     const rec_desc *d, udbyte *, udbyte **cur, udint2 pos) {
  sdint4 rc = write_app_low(env, mo, tp, d, cur, pos);
  if (rc < 0) kxerr_stk_push(env, rc, "tuple4_write_app_data_to_nrec", KXERR_TYPE_DEFAULT);
  return rc;
}

sdint4 tuple4_convert_app_data_to_nrec(rt_env *env, rt_memobj *mo, const tuple4 *tp,
                                       const rec_desc *d, udbyte *buf, const udbyte *start,
                                       udbyte **cur, udint2 first, udint2 end) {
  // Covers positions first up to but not including end. The limit is tested after each column and
  // counts from start, so start must be the beginning of the record and the buffer needs room for
  // the column that crosses the limit. A max_rec_len of 0 turns the test off.
  for (udint2 p = first; p < end; p++) {
    sdint4 rc = tuple4_write_app_data_to_nrec(env, mo, tp, d, buf, cur, p);
    if (rc < 0) return rc;
    if (d->max_rec_len && static_cast<udint2>(*cur - start) >= d->max_rec_len) {
      kxerr_stk_push(env, EC_REC_TOO_LONG, "tuple4_convert_app_data_to_nrec", KXERR_TYPE_DEFAULT);
      return EC_REC_TOO_LONG;
    }
  }
  return 0;
}

// Size of a variable-width main column with its length prefix: 127 bytes give 128, 128 bytes give
// 130. NULL gives 0, and so does a value whose length cannot be computed.
udint4 tuple4_get_napp_unfixed_data_size_for_nrec_ex(void *, const rec_fld_desc *f,
                                                     const dop_data *v, sdint4 manual) {
  if (is_null(v)) return 0;
  const sdint4 l = stored_len(*f, Choice{v, manual != 0, NREC_CODE_PLAIN});
  if (l < 0) return 0;
  return static_cast<udint4>(l) + (l <= 127 ? 1 : 2);
}

udint4 tuple4_fillinfo_get_unfixed_size_for_nrec(const tuple4_fillinfo *fi,
                                                 const tuple4_fill_items *items,
                                                 const rec_desc *d) {
  udint4 n = 0;
  for (udint2 i = items->start; i < items->count && i < fi->n_items; i++) {
    const sdint2 col = fi->col_ids[i];
    if (col < 0 || col >= d->n_flds) continue;
    const rec_fld_desc &f = d->flds[col];
    // App columns and fixed-width columns are left out of this sum, as are the numbers outside the
    // description skipped above.
    if (f.rec_pos >= d->n_main_flds || nrec_fixed_width(&f.type) >= 0) continue;
    const bool manual = fi->cyt_manual && fi->cyt_manual[i];
    const dop_data *v = manual            ? fi->cyt_manual[i]
                        : fi->stored_vals ? fi->stored_vals[i]
                                          : fi->vals[i];
    n += tuple4_get_napp_unfixed_data_size_for_nrec_ex(nullptr, &f, v, manual ? 1 : 0);
  }
  return n;
}

// Gives an upper bound for the inner record built from this image, or 0 when none can be given.
// The base is 24 bytes plus 2 bits per key column rounded up to bytes, so 5 keys start at 26.
udint4 tuple4_inner_rec_len_by_nrec(rt_env *env, const udbyte *rec, const rec_desc *d) {
  if (d->n_key_flds == 0) return 24;
  udint4 n = 24 + (d->n_key_flds + 3u) / 4;
  // Starts as an empty locator cache and is shared by the whole loop, so a key column behind the
  // last located one can be found from there instead of from the image start.
  udint2 cache[3] = {0xFFFE, 0, 0};
  for (udint2 k = 0; k < d->n_key_flds; k++) {
    const udint2 c = d->key_flds ? d->key_flds[k] : k;
    if (c >= d->n_flds) return 0;
    const rec_fld_desc &f = d->flds[c];
    const sdint4 w = nrec_fixed_width(&f.type);
    // A fixed-width column at a fixed offset needs no look at the image, since it takes the same
    // space whether NULL or not.
    if (f.fixed_off != NREC_NO_FIXED_OFF && w >= 0) {
      n += fixed_size(f, w);
      continue;
    }
    udint2 len = 0;
    sdint4 code = 0;
    const udbyte *p = tuple4_get_rec_nth_fld(env, d, rec, c, &len, &code, cache);
    // Two bytes cover the longer length prefix, and they are added before the NULL test, so a NULL
    // column is slightly overestimated.
    n += 2;
    if (len == DOP_FLD_LEN_NULL) continue;
    if (!p) return 0;  // a damaged image has no bound
    udint4 dec = 0;
    if (code == NREC_CODE_STORED) {
      auto fn = DTA_HOOK_FN(dta_hook_fld_decrypt_fn, DTA_HOOK_FLD_DECRYPT);
      udbyte buf[0x80FF];
      if (!fn || fn(env, nullptr, &f.cipher, p, len, buf, &dec) < 0) return 0;
    }
    // The column may be held in its stored or its decoded form, so the larger of the two lengths
    // is taken. For a column with another code dec stays 0 and the raw length counts.
    n += len > dec ? len : dec;
  }
  return n;
}

// Second trimming step, used for cluster descriptions: lowers *end past trailing columns whose
// value equals their default, and past NULLs without a default that this uncovers. An explicit
// NULL in a column with a default stops it, because cutting it would turn the NULL into the
// default.
sdint4 tuple4_adjust_last_nnull_app_data_pos(rt_env *env, const tuple4 *tp, const rec_desc *d,
                                             udint2 *end) {
  udbyte form[NREC_MAX_LEN + NREC_ENCRYPT_EXTRA];
  while (*end > d->n_main_flds) {
    const udint2 c = d->pos_to_fld[*end - 1];
    const rec_fld_desc &f = d->flds[c];
    const Choice ch = choose(tp, d, c);
    if (f.dflt_len == NREC_NO_DEFAULT) {
      if (!is_null(ch.v)) break;
      (*end)--;
      continue;
    }
    if (is_null(ch.v)) break;
    sdint4 n;
    if (ch.manual) {
      n = static_cast<sdint4>(ch.v->s.len);
      std::memcpy(form, ch.v->s.data, ch.v->s.len);
    } else {
      udint2 len = 0;
      // The plain record form is compared, before any encryption, because f.dflt is matched byte
      // for byte.
      n = dop_to_rec_fld_inner(env, form, ch.v, &f.type, &len, 0);
      if (n < 0) {
        kxerr_stk_push(env, n, "tuple4_adjust_last_nnull_app_data_pos", KXERR_TYPE_DEFAULT);
        return n;
      }
      n = len;
    }
    // The length test comes first and an empty value skips memcmp, so an empty default matches an
    // empty value without its bytes being read.
    const bool same =
        n == f.dflt_len && (n == 0 || std::memcmp(form, f.dflt, static_cast<size_t>(n)) == 0);
    if (!same) break;
    (*end)--;
  }
  return 0;
}

// Adds up the columns and object-table fields; header and trailer are added by
// tuple4_get_size_for_nrec. A value whose length cannot be computed adds nothing, and *code is set
// to 0 in any case, so such a value is reported only when it is written.
udint4 tuple4_get_data_size_for_nrec(const tuple4 *tp, const rec_desc *d, sdint4 *code) {
  udint4 n = 0;
  for (udint2 p = 0; p < d->n_main_flds; p++) {
    const udint2 c = d->pos_to_fld[p];
    const rec_fld_desc &f = d->flds[c];
    const Choice ch = choose(tp, d, c);
    const sdint4 w = nrec_fixed_width(&f.type);
    if (w >= 0) {
      n += ch.manual && !is_null(ch.v) ? ch.v->s.len : fixed_size(f, w);
    } else if (!is_null(ch.v)) {
      const sdint4 l = stored_len(f, ch);
      if (l >= 0) n += static_cast<udint4>(l) + (l <= 127 ? 1 : 2);
    }
  }
  // Only the first trimming step is applied here. For a cluster description the written record can
  // be shorter, as columns equal to their default are counted but then cut.
  const udint2 e = app_end(tp, d);
  for (udint2 p = d->n_main_flds; p < e; p++) {
    const udint2 c = d->pos_to_fld[p];
    const Choice ch = choose(tp, d, c);
    if (is_null(ch.v)) {
      n += 1;
      continue;
    }
    const sdint4 l = stored_len(d->flds[c], ch);
    // App prefixes change size earlier than main ones: 31 bytes take 32 in all, 32 bytes take 34.
    if (l >= 0) n += static_cast<udint4>(l) + (l < 32 ? 1 : 2);
  }
  if (tuple4_is_objtab(d)) n += (d->no_oid_slot ? 0 : 16) + 21;
  if (code) *code = 0;
  return n;
}

udint4 tuple4_get_size_for_nrec(const tuple4 *tp, const rec_desc *d, sdint4 *code) {
  return tuple4_get_data_size_for_nrec(tp, d, code) +
         tuple4_get_header_size_for_nrec(d->n_main_flds) + nrec_trailer_size(d);
}

udbyte *tuple4_convert_to_nrec(rt_env *env, rt_memobj *mo, const tuple4 *tp, const rec_desc *d,
                               udbyte *buf, sdint4 *code) {
  static const char kLoc[] = "tuple4_convert_to_nrec";
  if (code) *code = 0;
  const udint4 m = d->n_main_flds;
  // Clears the 2-bit codes, four to a byte, so 5 main columns need 2 bytes. The two bytes in front
  // are left for the length set at the end.
  std::memset(buf + 2, 0, (m + 3) / 4);
  udbyte *cur = buf + tuple4_get_header_size_for_nrec(d->n_main_flds);
  // Columns that merely reach the limit already fail here, while the finished record may be
  // exactly max_rec_len long.
  auto too_long = [&] {
    return d->max_rec_len && static_cast<udint2>(cur - buf) >= d->max_rec_len;
  };
  for (udint2 p = 0; p < m; p++) {
    sdint4 rc = tuple4_write_data_to_nrec(env, mo, tp, d, buf, &cur, p);
    if (rc < 0) {
      if (code) *code = rc;
      return nullptr;
    }
    if (too_long()) {
      fail(env, EC_REC_TOO_LONG, kLoc, code);
      return nullptr;
    }
  }
  udint2 e = app_end(tp, d);
  if (d->cluster) {
    sdint4 rc = tuple4_adjust_last_nnull_app_data_pos(env, tp, d, &e);
    if (rc < 0) {
      if (code) *code = rc;
      return nullptr;
    }
  }
  {
    sdint4 rc =
        tuple4_convert_app_data_to_nrec(env, mo, tp, d, buf, buf, &cur, static_cast<udint2>(m), e);
    if (rc < 0) {
      // The lower functions have already pushed their own locations; this adds the outer one for a
      // record that is too long.
      if (rc == EC_REC_TOO_LONG) kxerr_stk_push(env, rc, kLoc, KXERR_TYPE_DEFAULT);
      if (code) *code = rc;
      return nullptr;
    }
  }
  if (tuple4_is_objtab(d)) {
    if (!d->no_oid_slot) {
      const dop_str &oid = tp->flds[tp->n_slots - 4]->s;
      // The OID field is 16 bytes wide whatever the value's length: a 12-byte value is followed by
      // 4 zero bytes, and a longer one is cut.
      std::memset(cur, 0, 16);
      std::memcpy(cur, oid.data, oid.len < 16 ? oid.len : 16);
      cur += 16;
    }
    const dop_str &ri = tp->flds[tp->n_slots - 3]->s;
    sdint4 lc = 0;
    sdint4 n = nstr_lob_to_rec_fld(env, &ri, ri.len, cur, &lc);
    if (n < 0) {
      // The converter's own code is preferred when it set one; otherwise the failure is reported
      // as a string that is too long.
      fail(env, lc ? lc : DOP_EC_TOO_LONG_STRING, kLoc, code);
      return nullptr;
    }
    cur += n;
  }
  const nrec_hidden h = hidden_of(tp, d);
  nrec_trailer_write(d, cur, &h);
  cur += nrec_trailer_size(d);
  const udint4 len = static_cast<udint4>(cur - buf);
  if (len > NREC_MAX_LEN || (d->max_rec_len && d->max_rec_len < static_cast<udint2>(len))) {
    fail(env, EC_REC_TOO_LONG, kLoc, code);
    return nullptr;
  }
  // Set last, once the total has passed its limits. On the failing paths above the function
  // returns null and the buffer holds a partial record without its length.
  nrec_set_len(buf, len);
  return buf;
}

udbyte *tuple4_convert_to_inner_nrec(rt_env *env, rt_memobj *mo, const tuple4 *tp,
                                     const rec_desc *d, udbyte *buf, sdint4 *code) {
  if (code) *code = 0;
  std::memset(buf + 2, 0, (d->n_flds + 3u) / 4);
  udbyte *cur = buf + tuple4_get_header_size_for_nrec(d->n_flds);
  // Takes the first n_key_flds record positions, so the description must place the key columns
  // there. The code area in front is nevertheless sized for all n_flds columns.
  for (udint2 p = 0; p < d->n_key_flds; p++) {
    // A column that cannot be written is bad data, not a reason to stop.
    sdint4 rc = tuple4_write_data_to_nrec(env, mo, tp, d, buf, &cur, p);
    if (rc < 0) {
      fail(env, rc, "tuple4_convert_to_inner_nrec", code);
      return nullptr;
    }
  }
  if (d->has_int_slot == 1) {
    // The hidden INTEGER is the description's last column (n_slots - 3, or
    // n_slots - 4 beside a BIGINT slot).
    const udint4 v = static_cast<udint4>(tp->flds[tp->n_slots - (d->has_bigint ? 4 : 3)]->i.v);
    // Low byte first, independent of the host's byte order: 0x01020304 is written as 04 03 02 01.
    // The unsigned copy keeps the shifts well defined for negative values, so -1 gives four FF
    // bytes.
    for (int i = 0; i < 4; i++) *cur++ = static_cast<udbyte>(v >> (8 * i));
  }
  const nrec_hidden h = hidden_of(tp, d);
  // The inner record ends with two 6-byte numbers, transaction id and then row number, in place of
  // the trailer that nrec_trailer_write produces for a full record.
  nrec_put_id6(cur, static_cast<udint8>(h.rv.trx_id));
  nrec_put_id6(cur + 6, static_cast<udint8>(h.rowno));
  cur += 12;
  nrec_set_len(buf, static_cast<udint4>(cur - buf));
  return buf;
}
