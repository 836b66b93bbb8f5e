// String values holding LOBs: the in-memory head, the EP tag of the blob id,
// and the moves to and from record fields.
#include <cstring>

#include "base/kx_le.h"
#include "cfg_dll/mpp_cfg.h"
#include "dta/dta_hook.h"
#include "dta/ini_seam.h"
#include "op/dop_lob.h"
#include "op/nstr.h"
#include "op/nstr_inl.h"
#include "pub/mbs/kx_rowid.h"

using namespace nstr_inl;

namespace {
// The top 16 bits of the 64-bit blob id hold the EP sequence number, the low 48 bits the id
// itself.
constexpr udint8 kEpMask = 0xFFFFull << 48;
constexpr udint4 kBlobIdOff = 1;
constexpr udint4 kDataLenOff = 9;
}  // namespace

// The kind byte must already be set, since it decides whether bytes 39 to 46 are zeroed; for kind
// 4 they stay as they were.
void nstr_lob_fill_extend_data_invalid(udbyte *head) {
  memset(head + 21, 0xFF, 6);
  kxrd rd = kxrd_undef_create();
  kxrd_to_bin(&rd, head + 27);
  if (head[0] != 4) memset(head + 39, 0, 8);
}

udint4 nstr_lob_calc_rec_len(const udbyte *head) { return dop_lob_size_calc_to_rec(head); }

// Builds an in-row LOB: head, len bytes, then n blanks. The value is cleared first, so bytes must
// not point into it. Null bytes count as length 0, but the blanks are still written.
sdint4 nblob_assign_const_with_blank(rt_env *env, rt_memobj *memobj, dop_str *v, const void *bytes,
                                     udint4 len, udint4 n) {
  nstr_clear(env, memobj, v);
  if (bytes == nullptr) len = 0;
  udint4 dlen = len + n;
  udint4 total = NSTR_LOB_HEAD_LEN + dlen;
  sdint4 rc = room(env, memobj, v, total, "nblob_assign_const_with_blank");
  if (rc < 0) return rc;
  // Uses v->data, which room has just set; the bytes helper goes by v->len, not yet updated here,
  // and would miss a block.
  udbyte *h = v->data;
  memset(h, 0, NSTR_LOB_HEAD_LEN);
  h[0] = NSTR_LOB_KIND_INROW;
  kx_le_put_u64(h + kBlobIdOff, NSTR_LOB_BLOBID_NONE);
  // The blanks count as data: len 3 and n 2 record a length of 5, which is why n_blanks ends as 0.
  kx_le_put_u32(h + kDataLenOff, dlen);
  nstr_lob_fill_extend_data_invalid(h);
  if (len) memcpy(h + NSTR_LOB_HEAD_LEN, bytes, len);
  if (n) memset(h + NSTR_LOB_HEAD_LEN + len, ' ', n);
  v->state = DOP_STATE_VALUE;
  v->len = total;
  v->n_blanks = 0;
  return 0;
}

sdint4 nblob_assign_const(rt_env *env, rt_memobj *memobj, dop_str *v, const void *bytes,
                          udint4 len) {
  return nblob_assign_const_with_blank(env, memobj, v, bytes, len, 0);
}

// Sequence number 0xFFFF means none, and the id stays untagged. The number is ORed in, so the top
// 16 bits must be clear beforehand: number 2 and id 5 give 0x0002000000000005.
void nblob_blobid_append_ep_seq(udbyte *head) {
  udint2 seq = (udint2)mpp_cfg_get_self_seqno();
  if (seq == 0xFFFF && is_dpc_sys()) {
    auto fn = DTA_HOOK_FN(dta_hook_ep_seqno_fn, DTA_HOOK_EP_SEQNO);
    if (fn) seq = fn();
  }
  if (seq == 0xFFFF) return;
  udint8 id = kx_le_get_u64(head + kBlobIdOff);
  kx_le_put_u64(head + kBlobIdOff, id | ((udint8)seq << 48));
}

void nblob_blobid_remove_ep_seq(udbyte *head) {
  udint8 id = kx_le_get_u64(head + kBlobIdOff);
  kx_le_put_u64(head + kBlobIdOff, id & ~kEpMask);
}

sdint4 nstr_lob_assign_const_ex(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 fld_len,
                                const udbyte *fld) {
  static const char *const kName = "nstr_lob_assign_const_ex";
  nstr_clear(env, memobj, v);
  if (auto fn = DTA_HOOK_FN(dta_hook_lob_check_fn, DTA_HOOK_LOB_CHECK)) {
    sdint4 code = 0;
    sdint4 rc = fn(env, fld, fld_len, 1, &code);
    if (rc < 0) {
      push(env, rc, kName);
      return rc;
    }
  }
  udint4 size = dop_lob_size_calc_from_rec(fld, fld_len);
  // A zero size returns -1 with no error pushed here; the value stays as nstr_clear left it.
  if (size == 0) return -1;
  sdint4 rc = room(env, memobj, v, size, kName);
  if (rc < 0) return rc;
  dop_lob_data_from_rec(v->data, fld, fld_len);
  v->state = DOP_STATE_VALUE;
  v->len = size;
  v->n_blanks = 0;
  nblob_blobid_append_ep_seq(v->data);
  return 0;
}

// A head that the value holds whole, with the in-row data it claims.
static bool head_fits(const dop_str *v, udint4 len) {
  if (DOP_IS_NULL(v->state) || len < NSTR_LOB_HEAD_LEN || len > v->len) return false;
  const udbyte *h = bytes(v);
  if (h == nullptr) return false;
  // Added in 64 bits so that a claimed length near 4G cannot wrap and pass. Other kinds need only
  // the head.
  return h[0] != NSTR_LOB_KIND_INROW ||
         (udint8)NSTR_LOB_HEAD_LEN + kx_le_get_u32(h + kDataLenOff) <= len;
}

// Returns the bytes written, -1 when the hook or the head check refuses, or -2 when the record
// form would exceed NSTR_LOB_FLD_MAX.
sdint4 nstr_lob_to_rec_fld(rt_env *env, const dop_str *v, udint4 len, udbyte *fld,
                           sdint4 *code_out) {
  static const char *const kName = "nstr_lob_to_rec_fld";
  sdint4 code_dummy = 0;
  if (code_out == nullptr) code_out = &code_dummy;
  *code_out = 0;
  if (auto fn = DTA_HOOK_FN(dta_hook_lob_check_fn, DTA_HOOK_LOB_CHECK)) {
    sdint4 rc = fn(env, bytes(v), len, 0, code_out);
    if (rc < 0) {
      *code_out = rc;
      push(env, rc, kName);
      return -1;
    }
  }
  // A value too short for its head (or the data it claims) is refused, not
  // read past.
  if (!head_fits(v, len)) {
    *code_out = NSTR_EC_TOO_LONG_STRING;
    push(env, NSTR_EC_TOO_LONG_STRING, kName);
    return -1;
  }
  const udbyte *h = bytes(v);
  // Checked before writing: the caller's field need not hold more.
  if (dop_lob_size_calc_to_rec(h) > NSTR_LOB_FLD_MAX) {
    *code_out = NSTR_EC_TOO_LONG_STRING;
    push(env, NSTR_EC_TOO_LONG_STRING, kName);
    return -2;
  }
  udint4 n = dop_lob_data_to_rec(fld, h, 0);
  // Strips the tag from the field only, as v keeps its own; this relies on the record form having
  // the id at the same offset.
  nblob_blobid_remove_ep_seq(fld);
  return (sdint4)n;
}

// Writes the header alone, and returns 0 without pushing an error for a NULL or too short value.
udint4 nstr_lob_hdr_to_rec_fld(const dop_str *v, udbyte *fld) {
  if (DOP_IS_NULL(v->state) || v->len < NSTR_LOB_HEAD_LEN || bytes(v) == nullptr) return 0;
  udint4 n = dop_lob_data_to_rec(fld, bytes(v), 1);
  if (n) nblob_blobid_remove_ep_seq(fld);
  return n;
}
