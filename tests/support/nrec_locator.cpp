/*
 * Finds columns inside record images and answers the field hooks of the global hook table for
 * tests. Most lookups go through one walk over the record's positions, then adjust the code for
 * encrypted columns and pass the result to the hook's output arguments. A lookup can leave the
 * place of a variable column in a three-word cache, from which a later lookup resumes. The other
 * hooks return made-up values or record their calls in a shared log, which installing the hooks
 * resets.
 */
#include "nrec_locator.h"

#include <cstring>

namespace testsupport {
namespace {

sdint8 g_rowno = 77;
NrecHostLog g_log;

// Result of a lookup. A len of 0xFFFE means null, and pos 0xFFFF that no variable column was
// found, so there is no place to resume from.
struct Located {
  const udbyte *p = nullptr;
  udint2 len = 0xFFFE;
  sdint4 code = 0;
  udint2 pos = 0xFFFF, off = 0, vlen = 0;  // the variable column found
};

// An encrypted column takes the room of its cipher text and hash, not its declared width, so the
// offsets of the columns behind it depend on this.
udint4 main_width(const rec_fld_desc &f, sdint4 w) {
  if (!f.encrypted) return static_cast<udint4>(w);
  return cyt_get_cipher_hash_col_size(f.cipher.cipher_id, f.cipher.hash_id, static_cast<udint4>(w),
                                      static_cast<char>(f.cipher.mode));
}

// Record positions can differ from column numbers; walks go by position and map back here for the
// column's description.
const rec_fld_desc &at_pos(const rec_desc *d, udint4 pos) { return d->flds[d->pos_to_fld[pos]]; }

// Walks from position pos at offset off to position target; false when the
// image does not hold what its codes and prefixes say.
bool walk(const rec_desc *d, const udbyte *rec, udint4 pos, udint4 off, udint4 target,
          Located *out) {
  const udint4 len = nrec_get_len(rec);
  // Bytes at the end that belong to no column: the trailer and, in a cluster object table, 37 more
  // (a 16-byte id and 21 of row info), or 21 without the id slot. Counting them as data would make
  // columns that are not held look present.
  const udint4 tail = nrec_trailer_size(d) +
                      (d->cluster && d->objtab == 1 ? (d->no_oid_slot ? 0u : 16u) + 21u : 0u);
  if (len < tail) return false;
  const udint4 end = len - tail;
  for (; pos <= target; pos++) {
    const rec_fld_desc &f = at_pos(d, pos);
    udint4 n = 0, code = 0, hdr = 0;
    bool var = false;
    if (pos < d->n_main_flds) {
      code = nrec_get_code(rec, pos);
      const sdint4 w = nrec_fixed_width(&f.type);
      // A fixed column keeps its full width even when null, so the offset moves on regardless of
      // the code. A null variable column has neither prefix nor data and moves nothing.
      if (w >= 0) {
        n = main_width(f, w);
      } else if (code != NREC_CODE_NULL) {
        var = true;
        if (off >= end) return false;
        // A set high bit means a one-byte prefix with a 7-bit length, otherwise two bytes hold the
        // length, high byte first: 0x85 is 5, and 0x01 0x2C is 300.
        if (rec[off] & 0x80) {
          n = rec[off] & 0x7Fu;
          hdr = 1;
        } else {
          if (off + 1 >= end) return false;
          n = static_cast<udint4>(rec[off]) << 8 | rec[off + 1];
          hdr = 2;
        }
      }
    } else {
      var = true;
      if (off >= end) {  // not held: the default
        out->p = f.dflt_len == NREC_NO_DEFAULT ? nullptr : f.dflt;
        out->len = f.dflt_len == NREC_NO_DEFAULT ? 0xFFFE : static_cast<udint2>(f.dflt_len);
        out->code = 0;
        out->pos = static_cast<udint2>(pos);
        // Points at the end with no length, so resuming from here finds the following columns
        // absent as well and gives their defaults.
        out->off = static_cast<udint2>(end);
        out->vlen = 0;
        if (pos == target) return true;
        continue;
      }
      // Columns behind the main ones carry their code in the prefix: the high bit marks the
      // one-byte form, the next two bits are the code and the low five begin the length. 0xA3 is
      // code 1 with length 3; 0x21 0x00 is code 1 with length 256.
      const udbyte b0 = rec[off];
      code = (b0 >> 5) & 3u;
      if (b0 & 0x80) {
        n = b0 & 0x1Fu;
        hdr = 1;
      } else {
        if (off + 1 >= end) return false;
        n = (b0 & 0x1Fu) << 8 | rec[off + 1];
        hdr = 2;
      }
    }
    const udint4 at = off + hdr;
    if (at + n > end) return false;
    if (pos == target) {
      out->code = static_cast<sdint4>(code);
      out->p = rec + at;
      out->len = code == NREC_CODE_NULL ? 0xFFFE : static_cast<udint2>(n);
      // Fixed columns leave pos at 0xFFFF, so they are not offered as a place to resume from.
      if (var) {
        out->pos = static_cast<udint2>(pos);
        out->off = static_cast<udint2>(at);
        out->vlen = static_cast<udint2>(n);
      }
      return true;
    }
    off = at + n;
  }
  return false;
}

// An encrypted column is reported as code 1, for slot 13 to decrypt.
sdint4 reported_code(const rec_desc *d, udint4 pos, sdint4 code) {
  return code == NREC_CODE_PLAIN && at_pos(d, pos).encrypted ? NREC_CODE_STORED : code;
}

// A failed lookup and a null both return nullptr; the length tells them apart, 0 for failure and
// 0xFFFE for null. On failure code and words keep what they held.
const udbyte *answer(const Located &l, bool ok, udint2 *len, sdint4 *code, udint2 *words) {
  if (!ok) {
    *len = 0;
    return nullptr;
  }
  *len = l.len;
  *code = l.code;
  if (words) {
    words[0] = l.pos;
    words[1] = l.off;
    words[2] = l.vlen;
  }
  return l.len == 0xFFFE ? nullptr : l.p;
}

// A main column with a known fixed offset is reached directly, without reading those before it;
// the others need a walk from the first position.
const udbyte *locate_fixed(void *, const void *desc, const void *rec, sdint4 col, udint2 *len,
                           sdint4 *code) {
  auto *d = static_cast<const rec_desc *>(desc);
  auto *r = static_cast<const udbyte *>(rec);
  g_log.fixed++;
  const rec_fld_desc &f = d->flds[col];
  const udint4 hdr = tuple4_get_header_size_for_nrec(d->n_main_flds);
  if (f.fixed_off == NREC_NO_FIXED_OFF || f.rec_pos >= d->n_main_flds) {  // any column, walking
    Located l;
    const bool ok = walk(d, r, 0, hdr, f.rec_pos, &l);
    l.code = reported_code(d, f.rec_pos, l.code);
    return answer(l, ok, len, code, nullptr);
  }
  const udint4 w = main_width(f, nrec_fixed_width(&f.type));
  *code = reported_code(d, f.rec_pos, static_cast<sdint4>(nrec_get_code(r, f.rec_pos)));
  // The whole slot must end before the trailer, and this is checked even for a null, which keeps
  // its room.
  if (hdr + f.fixed_off + w + nrec_trailer_size(d) > nrec_get_len(r)) {
    *len = 0;
    return nullptr;
  }
  *len = *code == NREC_CODE_NULL ? 0xFFFE : static_cast<udint2>(w);
  return *len == 0xFFFE ? nullptr : r + hdr + f.fixed_off;
}

// Walks from the first position on each call and fills words for a later locate_from. pos2 is set
// even when the lookup fails.
const udbyte *locate(void *, const void *desc, const void *rec, sdint4 col, void *, udint2 *words,
                     udint2 *len, udint2 *pos2, sdint4 *code, sdint4) {
  auto *d = static_cast<const rec_desc *>(desc);
  auto *r = static_cast<const udbyte *>(rec);
  g_log.walk++;
  Located l;
  const bool ok =
      walk(d, r, 0, tuple4_get_header_size_for_nrec(d->n_main_flds), d->flds[col].rec_pos, &l);
  l.code = reported_code(d, d->flds[col].rec_pos, l.code);
  if (pos2) *pos2 = l.pos;
  return answer(l, ok, len, code, words);
}

// Resumes behind the variable column cached in words: one at offset 40 with length 10 continues at
// 50, one position on. It cannot go back: a target before the cached position, or a cache with
// position 0xFFFF, makes the walk fail at once. A successful call replaces words, with 0xFFFF as
// position if the target is a fixed column.
const udbyte *locate_from(void *, const void *desc, const void *rec, sdint4 col, sdint4,
                          udint2 *words, udint2 *len, sdint4 *code) {
  auto *d = static_cast<const rec_desc *>(desc);
  auto *r = static_cast<const udbyte *>(rec);
  g_log.from++;
  const udint4 target = d->flds[col].rec_pos;
  Located l;
  bool ok;
  if (words[0] == target) {  // the cached column itself
    l.p = r + words[1];
    l.len = words[2];
    l.pos = words[0];
    l.off = words[1];
    l.vlen = words[2];
    l.code = target < d->n_main_flds ? static_cast<sdint4>(nrec_get_code(r, target)) : 0;
    ok = words[1] + words[2] <= nrec_get_len(r);
  } else {
    ok = walk(d, r, words[0] + 1u, static_cast<udint4>(words[1]) + words[2], target, &l);
  }
  l.code = reported_code(d, target, l.code);
  return answer(l, ok, len, code, words);
}

// A column cipher with an id decrypts; any other copies.
sdint4 decode(void *session, void *, const void *col_info, const udbyte *in, udint4 n, udbyte *out,
              udint4 *out_len) {
  auto *cipher = static_cast<const cyt_col_desc *>(col_info);
  if (cipher && cipher->cipher_id) {
    // The decrypting call reports a 16-bit length, so it needs a variable of its own before
    // widening.
    udint2 m = 0;
    const sdint4 rc = nrec_decrypt_it(static_cast<rt_env *>(session), cipher, nullptr, in,
                                      static_cast<udint2>(n), &m, out);
    *out_len = m;
    return rc;
  }
  std::memcpy(out, in, n);
  *out_len = n;
  return 0;
}

sdint8 row_number(const void *) { return g_rowno; }

// A main column's prefix at the variable-data offset, bounded like a walk.
const udbyte *locate_var_off(void *, const void *desc, const void *rec, udint4 off, udint2 *len) {
  auto *d = static_cast<const rec_desc *>(desc);
  auto *r = static_cast<const udbyte *>(rec);
  const udint4 total = nrec_get_len(r), t = nrec_trailer_size(d);
  *len = 0;
  // Testing total against t first keeps the unsigned subtraction from wrapping round.
  if (total < t || off >= total - t) return nullptr;
  const udint4 end = total - t;
  udint4 n, hdr;
  if (r[off] & 0x80) {
    n = r[off] & 0x7Fu;
    hdr = 1;
  } else {
    if (off + 1 >= end) return nullptr;
    n = static_cast<udint4>(r[off]) << 8 | r[off + 1];
    hdr = 2;
  }
  if (off + hdr + n > end) return nullptr;
  *len = static_cast<udint2>(n);
  return r + off + hdr;
}

// The object-table fields lie in front of the trailer: the 16-byte id
// (unless no_oid_slot), then a 21-byte row-info field.
udint4 objtab_end(const rec_desc *d, const udbyte *r) {
  const udint4 len = nrec_get_len(r);
  const udint4 t = nrec_trailer_size(d);
  // A record no longer than its trailer gives 0, which makes both offset functions below answer
  // -1.
  return len > t ? len - t : 0;
}
sdint4 row_info_off(const void *desc, const void *rec) {
  const udint4 end =
      objtab_end(static_cast<const rec_desc *>(desc), static_cast<const udbyte *>(rec));
  return end >= 21 ? static_cast<sdint4>(end - 21) : -1;
}
sdint4 obj_id_off(const void *desc, const void *rec) {
  // With the fields ending at 100, the row info starts at 79 and the id at 63.
  const sdint4 ri = row_info_off(desc, rec);
  return ri >= 16 ? ri - 16 : -1;
}
// Non-cluster object ids: the first 16 bytes behind a one-byte bitmap.
void *obj_id(void *rec) { return static_cast<udbyte *>(rec) + 3; }

// Columns -6 to -9 get a value that shows which was asked for, 600 to 900; other columns succeed
// with the value untouched. The column set in version_fail fails, so that tests can take the error
// path.
sdint4 version_pseudo(void *, void *, sdint4 col, const void *, void *value) {
  if (col == g_log.version_fail) return -1;
  auto *v = static_cast<dop_data *>(value);
  if (col <= -6 && col >= -9) {
    v->i8.state = DOP_STATE_VALUE;
    v->i8.v = -100 * col;
  }
  return 0;
}

void lob_notice(const void *, sdint4 col, const void *, const void *, const void *rowid) {
  g_log.lob_notices++;
  g_log.notice_cols.push_back(col);
  // -1 records that no row id was given.
  g_log.notice_rows.push_back(rowid ? static_cast<const kxrd *>(rowid)->row : -1);
}

void lob_notice2(void *, void *) { g_log.lob_notices2++; }

sdint4 hidden_int(const void *) { return g_log.hidden_int; }

}  // namespace

NrecHostLog &nrec_host_log() { return g_log; }

// The host argument is not used, since the hooks are global to the process.
void nrec_locator_install(TestHost &, sdint8 rowno) { nrec_locator_install_global(rowno); }

// Each install starts with an empty log. The slots stay set afterwards, so a test that needs the
// former table has to save and restore it.
void nrec_locator_install_global(sdint8 rowno) {
  g_rowno = rowno;
  g_log = NrecHostLog{};
  // The slots are untyped, so the compiler cannot check that a function has the signature its slot
  // is called with.
  auto set = [](dta_hook_slot slot, auto fn) {
    global_dta_hook.slot[slot] = reinterpret_cast<void *>(fn);
  };
  set(DTA_HOOK_OBJ_ID, &obj_id);
  set(DTA_HOOK_VERSION_PSEUDO, &version_pseudo);
  set(DTA_HOOK_LOB_READ_NOTICE, &lob_notice);
  set(DTA_HOOK_HIDDEN_INT, &hidden_int);
  set(DTA_HOOK_LOB_READ_NOTICE2, &lob_notice2);
  set(DTA_HOOK_OBJ_ID_OFF, &obj_id_off);
  set(DTA_HOOK_ROW_INFO_OFF, &row_info_off);
  set(DTA_HOOK_FLD_LOCATE_FIXED, &locate_fixed);
  set(DTA_HOOK_FLD_LOCATE, &locate);
  set(DTA_HOOK_FLD_LOCATE_FROM, &locate_from);
  set(DTA_HOOK_FLD_DECRYPT, &decode);
  set(DTA_HOOK_ROW_NUMBER, &row_number);
  set(DTA_HOOK_FLD_LOCATE_VAR, &locate_var_off);
}

}  // namespace testsupport
