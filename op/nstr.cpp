// String values: storing, copying, reading out, clearing, cutting, fitting.
#include "op/nstr.h"

#include <cstring>

#include "dta/dta_var.h"
#include "op/nstr_inl.h"
#include "pub/mbs/kx_mbstr.h"

using namespace nstr_inl;

namespace {

// Builds, copies, prints, clears and trims string values whose trailing blanks are held as a count
// beside the data. The storing calls are thin wrappers that choose flags for put_text, put_bytes
// or skeleton, and the six allocating copies do the same for copy. Each of these four gets storage
// from room and writes state, length and count once that has succeeded. The cutting and fitting
// calls go through shorten, which brings a value back to its inline bytes when it becomes short
// enough. Reading out goes through write_out, which turns the count back into blanks.
constexpr const char *kSource = "op/nstr";

// Text into v: the input's trailing blanks join the count given.
sdint4 put_text(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len, const char *text,
                udint4 given, bool clear_first, bool count16, const char *name) {
  // Clearing comes before the input is read, so text must not lie in the block that v itself is
  // about to give up.
  if (clear_first) clear(env, memobj, v);
  // A null text is stored as an empty string in state 1, not as NULL.
  if (text == nullptr) len = 0;
  // Blanks are split off before room is asked for, so they take no storage: 50 bytes ending in 4
  // blanks need 46 and stay inline.
  udint4 b = trailing_blanks(text, len);
  udint4 dlen = len - b;
  sdint4 rc = room(env, memobj, v, dlen, name);
  if (rc < 0) return rc;
  // The limit of 64 is wider than the 48 inline bytes, so blocks of 49 to 64 bytes take the short
  // copy as well.
  if (dlen <= 64)
    copy_short(v->data, reinterpret_cast<const udbyte *>(text), dlen);
  else
    memcpy(v->data, text, dlen);
  v->state = DOP_STATE_VALUE;
  v->len = dlen;
  // With count16 the sum wraps at 65,536: 65,530 given and 10 found in the text leave a count of
  // 4.
  v->n_blanks = count16 ? (udint2)(given + b) : given + b;
  return 0;
}

// Bytes as they are, then n blanks as bytes; count 0.
sdint4 put_bytes(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len, const void *bytes,
                 udint4 n, bool clear_first, const char *name) {
  // Nothing is stripped here: "ab" with n 3 becomes 5 data bytes and count 0, so blanks already at
  // the end of the input also remain data.
  if (clear_first) clear(env, memobj, v);
  if (bytes == nullptr) len = 0;
  sdint4 rc = room(env, memobj, v, len + n, name);
  if (rc < 0) return rc;
  if (len) memcpy(v->data, bytes, len);
  if (n) memset(v->data + len, ' ', n);
  v->state = DOP_STATE_VALUE;
  v->len = len + n;
  v->n_blanks = 0;
  return 0;
}

// States that the plain copy passes on as a bare mark, without looking at the source's data or
// length.
bool is_plain_mark(udint4 st) { return st == 0 || st == 3 || st == 5 || st == 6 || st == 8; }
// States 3 and 8 are missing here, so a blank-writing copy sends them down the data path. If they
// came from a plain copy their length and count are 0, and the null data pointer is not read.
bool is_blank_mark(udint4 st) { return st == 0 || st == 5 || st == 6; }

// One copy routine for the six copies. mo allocates and frees.
sdint4 copy(rt_env *env, rt_memobj *mo, dop_str *dst, const dop_str *src, bool clear_first,
            bool with_blank, bool by_self, const char *name) {
  if (dst == src) return 0;
  if (clear_first) {
    // Both values can share one block after nstr_assign_without_alloc. Clearing dst would then
    // free the bytes about to be copied, so dst is left as it is, with its own length and count.
    if (src->data != nullptr && src->data == dst->data && !DOP_IS_NULL(dst->state)) return 0;
    clear(env, mo, dst);
  }
  if (with_blank ? is_blank_mark(src->state) : is_plain_mark(src->state)) {
    dst->state = src->state;
    dst->len = 0;
    dst->n_blanks = 0;
    dst->data = nullptr;
    // The by_self forms allocate from dst->owner, so it has to survive even when a mark replaces
    // the data; the other forms drop it.
    if (!by_self) dst->owner = nullptr;
    return 0;
  }
  udint4 blanks = with_blank ? src->n_blanks : 0;
  udint4 total = src->len + blanks;
  rt_memobj *owner = dst->owner;
  sdint4 rc = room(env, mo, dst, total, name);
  // Puts back the owner dst had before room ran. This stands ahead of the error check so that a
  // failed allocation keeps the owner too.
  if (by_self) dst->owner = owner;
  if (rc < 0) return rc;
  if (src->len) memcpy(dst->data, bytes(src), src->len);
  if (blanks) memset(dst->data + src->len, ' ', blanks);
  dst->state = src->state;
  dst->len = total;
  // Blanks written out as bytes must not be counted again: "ab" with count 3 becomes length 5 and
  // count 0 here, but stays length 2 and count 3 in a plain copy.
  dst->n_blanks = with_blank ? 0 : src->n_blanks;
  return 0;
}

// Moves the first len bytes inline when the value leaves its block.
void shorten(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len) {
  // Keeps the rule that 48 bytes or fewer live inline. Going from 60 to 40 bytes copies the data
  // and then frees the block, in that order; going from 60 to 50 changes just the length and keeps
  // the larger block.
  if (!is_inline_len(v->len) && is_inline_len(len)) {
    udbyte *block = v->data;
    if (block != nullptr && block != v->inl) {
      memcpy(v->inl, block, len);
      nstr_data_free(env, memobj, block);
    }
    v->data = v->inl;
  }
  v->len = len;
}

}  // namespace

// ---- Storage ---------------------------------------------------------------

// The rules of rt_memobj_alloc and rt_memobj_release, called directly: a
// block is the hot path of every store over 48 bytes.
void *nstr_data_alloc(rt_env *env, rt_memobj *memobj, udint4 len) {
  if (memobj == nullptr || memobj->alloc == nullptr) return nullptr;
  return memobj->alloc(env, memobj->backing, len, kSource, __LINE__);
}

void nstr_data_free(rt_env *env, rt_memobj *memobj, void *data) {
  if (data == nullptr || memobj == nullptr || memobj->backing == nullptr || memobj->free == nullptr)
    return;
  memobj->free(env, memobj->backing, data);
}

// ---- Storing ---------------------------------------------------------------

sdint4 nstr_assign_const(rt_env *env, rt_memobj *memobj, dop_str *v, const char *text) {
  return put_text(env, memobj, v, text ? (udint4)strlen(text) : 0, text, 0, true, false,
                  "nstr_assign_const");
}

sdint4 nstr_assign_const_ex(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len,
                            const char *text) {
  return put_text(env, memobj, v, len, text, 0, true, false, "nstr_assign_const_ex");
}

sdint4 nstr_assign_const_ex_no_blank(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len,
                                     udint4 n_blanks, const char *text) {
  return put_text(env, memobj, v, len, text, n_blanks, true, true, "nstr_assign_const_ex_no_blank");
}

sdint4 nstr_assign_const_ex_no_clear(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len,
                                     const char *text) {
  return put_text(env, memobj, v, len, text, 0, false, false, "nstr_assign_const_ex_no_clear");
}

sdint4 nstr_assign_const_ex2_no_clear(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len,
                                      udint4 n_blanks, const char *text) {
  return put_text(env, memobj, v, len, text, n_blanks, false, false,
                  "nstr_assign_const_ex2_no_clear");
}

sdint4 binary_assign_const_ex(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len,
                              const void *bytes) {
  return put_bytes(env, memobj, v, len, bytes, 0, true, "binary_assign_const_ex");
}

sdint4 binary_assign_const_ex_no_clear(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len,
                                       const void *bytes) {
  return put_bytes(env, memobj, v, len, bytes, 0, false, "binary_assign_const_ex_no_clear");
}

sdint4 nstr_assign_const_with_blank_no_clear(rt_env *env, rt_memobj *memobj, dop_str *v,
                                             const char *text, udint4 len, udint4 n) {
  return put_bytes(env, memobj, v, len, text, n, false, "nstr_assign_const_with_blank_no_clear");
}

sdint4 nstr_assign_with_blank_no_clear_ex(rt_env *env, rt_memobj *memobj, dop_str *v,
                                          const char *text, udint4 len, udint4 n) {
  return put_bytes(env, memobj, v, len, text, n, false, "nstr_assign_with_blank_no_clear_ex");
}

// Sets state 1 before there is any content, so the caller must fill all len bytes through v->data
// before the value is read. Blanks the caller writes at the end remain data, since the count is 0.
static sdint4 skeleton(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len, bool clear_first,
                       const char *name) {
  if (clear_first) clear(env, memobj, v);
  sdint4 rc = room(env, memobj, v, len, name);
  if (rc < 0) return rc;
  v->state = DOP_STATE_VALUE;
  v->len = len;
  v->n_blanks = 0;
  return 0;
}

sdint4 nstr_skeleton_create(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len) {
  return skeleton(env, memobj, v, len, true, "nstr_skeleton_create");
}

sdint4 nstr_pre_assign_space(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len) {
  return skeleton(env, memobj, v, len, false, "nstr_pre_assign_space");
}

// ---- Fast storing ----------------------------------------------------------

void nstr_assign_fast_with_blank(dop_str *v, udint4 len, udint4 n_blanks, const void *bytes) {
  // The old contents are overwritten without being freed, so v must not hold a block of its own.
  // Above 48 bytes v->data points at the caller's bytes, which must then outlive v and whatever
  // shares its data.
  v->state = DOP_STATE_VALUE;
  v->len = len;
  v->n_blanks = n_blanks;
  v->owner = nullptr;
  if (is_inline_len(len)) {
    if (len) memcpy(v->inl, bytes, len);
    v->data = v->inl;
  } else {
    v->data = static_cast<udbyte *>(const_cast<void *>(bytes));
  }
}

void nstr_assign_fast(dop_str *v, udint4 len, const void *bytes) {
  nstr_assign_fast_with_blank(v, len, 0, bytes);
}

void nstr_assign_fast_fill_blank(dop_str *v, udint4 len, const void *bytes) {
  // The stripped length decides between copying and referencing: 52 bytes ending in 5 blanks leave
  // 47, which are copied inline, so the input need not stay alive.
  udint4 b = trailing_blanks(static_cast<const char *>(bytes), len);
  nstr_assign_fast_with_blank(v, len - b, b, bytes);
}

// ---- Copying ---------------------------------------------------------------

sdint4 nstr_assign(rt_env *env, rt_memobj *memobj, dop_str *dst, const dop_str *src) {
  return copy(env, memobj, dst, src, true, false, false, "nstr_assign");
}

sdint4 nstr_assign_by_self(rt_env *env, dop_str *dst, const dop_str *src) {
  return copy(env, dst->owner, dst, src, true, false, true, "nstr_assign_by_self");
}

sdint4 nstr_assign_no_clear(rt_env *env, rt_memobj *memobj, dop_str *dst, const dop_str *src) {
  return copy(env, memobj, dst, src, false, false, false, "nstr_assign_no_clear");
}

sdint4 nstr_assign_with_blank(rt_env *env, rt_memobj *memobj, dop_str *dst, const dop_str *src) {
  return copy(env, memobj, dst, src, true, true, false, "nstr_assign_with_blank");
}

sdint4 nstr_assign_with_blank_by_self(rt_env *env, dop_str *dst, const dop_str *src) {
  return copy(env, dst->owner, dst, src, true, true, true, "nstr_assign_with_blank_by_self");
}

sdint4 nstr_assign_with_blank_no_clear(rt_env *env, rt_memobj *memobj, dop_str *dst,
                                       const dop_str *src) {
  return copy(env, memobj, dst, src, false, true, false, "nstr_assign_with_blank_no_clear");
}

void nstr_assign_without_alloc(dop_str *dst, const dop_str *src) {
  if (dst == src) return;
  *dst = *src;
  // The record copy leaves dst->data pointing into src's inline bytes, so it is turned to dst's
  // own. A longer value is now shared by two records, and its block may be freed through one of
  // them at most. A block dst held before is not freed.
  if (src->data == src->inl) dst->data = dst->inl;
}

sdint4 nblob_obj_assign(rt_env *env, rt_memobj *memobj, nblob_obj *dst, const nblob_obj *src) {
  if (dst == src) return 0;
  // The outer state and length are copied apart from the string, whose own state decides whether
  // data is copied with it.
  dst->state = src->state;
  dst->len = src->len;
  return nstr_assign(env, memobj, &dst->str, &src->str);
}

// ---- Reading out -----------------------------------------------------------

static udint4 write_out(char *buf, udint4 room_for, const dop_str *v) {
  // Data takes the room first and blanks get what is left: room 5 with 3 data bytes and count 4
  // writes 3 bytes and 2 blanks. The cut is by bytes and may split a multibyte character.
  udint4 n = v->len < room_for ? v->len : room_for;
  if (n) memcpy(buf, bytes(v), n);
  udint4 b = room_for - n < v->n_blanks ? room_for - n : v->n_blanks;
  if (b) memset(buf + n, ' ', b);
  return n + b;
}

udint4 nstr_set_str_value(char *buf, udint4 cap, const dop_str *v) {
  if (buf == nullptr || cap == 0) return 0;
  udint4 n = DOP_IS_NULL(v->state) ? 0 : write_out(buf, cap - 1, v);
  buf[n] = '\0';
  return n;
}

char *nstr_set_str_value_ex_with_retlen(rt_env *env, rt_memobj *memobj, char *buf, udint4 cap,
                                        const dop_str *v, udint4 *len_out) {
  // The sum is made in 64 bits so that a large length plus count cannot wrap and pass for one that
  // fits.
  udint8 total = DOP_IS_NULL(v->state) ? 0 : (udint8)v->len + v->n_blanks;
  // A total equal to cap is already too long because of the NUL: 10 bytes of text need cap 11.
  // When the result is not the buffer passed in, it is a block from memobj that the caller has to
  // release.
  if (total >= cap || buf == nullptr) {
    buf = total + 1 > 0xFFFFFFFFull
              ? nullptr
              : static_cast<char *>(nstr_data_alloc(env, memobj, (udint4)(total + 1)));
    if (buf == nullptr) {
      if (len_out) *len_out = 0;
      return nullptr;
    }
    cap = (udint4)(total + 1);
  }
  udint4 n = nstr_set_str_value(buf, cap, v);
  if (len_out) *len_out = n;
  return buf;
}

char *nstr_set_str_value_ex(rt_env *env, rt_memobj *memobj, char *buf, udint4 cap,
                            const dop_str *v) {
  return nstr_set_str_value_ex_with_retlen(env, memobj, buf, cap, v, nullptr);
}

udint4 nstr_get_const_value(const dop_str *v, char *buf) {
  udint4 n = nstr_get_nstr_value_without_zero(v, buf);
  buf[n] = '\0';
  return n;
}

udint4 nstr_get_nstr_value_without_zero(const dop_str *v, char *buf) {
  if (DOP_IS_NULL(v->state)) return 0;
  // The room passed is the exact text length, so write_out cuts nothing and buf must be large
  // enough beforehand.
  return write_out(buf, v->len + v->n_blanks, v);
}

void nstr_append_to_str(char *text, const dop_str *v) {
  // The buffer needs space for the present text, the data, the counted blanks and the NUL; a NULL
  // value appends nothing.
  nstr_get_const_value(v, text + strlen(text));
}

// ---- Clearing --------------------------------------------------------------

void nstr_clear(rt_env *env, rt_memobj *memobj, dop_str *v) { clear(env, memobj, v); }

void nstr_non_reserved_clear(rt_env *env, rt_memobj *memobj, dop_str *v) {
  // Length, count and owner keep their old values afterwards, so readers must test the state
  // before trusting them.
  if (!DOP_IS_NULL(v->state)) free_block(env, memobj, v);
  v->state = DOP_STATE_NULL;
  v->data = v->inl;
}

sdint4 nstr_non_reserved_clear_check_integrated(rt_env *env, rt_memobj *memobj, dop_str *v,
                                                sdint4 flag) {
  sdint4 rc = 0;
  if (flag == 2 && !DOP_IS_NULL(v->state) && v->data != nullptr) {
    udint4 lo = 0, bo = 0;
    // The check reads the data and so must run before the clear, which may free it. The value is
    // cleared even when the check fails, and the code is pushed and returned afterwards.
    rc = kx_mbstr_get_valid_bytes_with_blank(reinterpret_cast<const char *>(bytes(v)), v->len,
                                             v->n_blanks, &lo, &bo, 2);
  }
  nstr_non_reserved_clear(env, memobj, v);
  if (rc < 0) push(env, rc, "nstr_non_reserved_clear_check_integrated");
  return rc < 0 ? rc : 0;
}

// ---- Cutting and fitting ---------------------------------------------------

sdint4 nstr_trunc_value(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len) {
  if (DOP_IS_NULL(v->state) || v->data == nullptr) return 0;
  if (len > v->len) len = v->len;
  // Blanks are counted while the bytes are still in place, and just within the part kept: "abc
  // def" cut to 5 becomes "abc" with count 2. The earlier count is discarded, even when len does
  // not shorten the data.
  udint4 b = trailing_blanks(reinterpret_cast<const char *>(bytes(v)), len);
  shorten(env, memobj, v, len - b);
  v->n_blanks = b;
  return 0;
}

sdint4 nstr_trunc_value_for_binary(rt_env *env, rt_memobj *memobj, dop_str *v, udint4 len) {
  if (DOP_IS_NULL(v->state) || v->data == nullptr) return 0;
  if (len > v->len) len = v->len;
  // Blank bytes are ordinary data in a binary value, so they stay in the length and nothing moves
  // into the count.
  shorten(env, memobj, v, len);
  v->n_blanks = 0;
  return 0;
}

sdint4 nstr_adjust_char_clen(rt_env *env, rt_memobj *memobj, dop_str *v, const ntype *t) {
  if (DOP_IS_NULL(v->state)) return 0;
  const char *text = reinterpret_cast<const char *>(bytes(v));
  sdint4 cut = 0;
  // Every byte of a cut last character counts as one character.
  udint4 m = (udint4)kx_mbstrlen_end(text, (sdint4)v->len, &cut) + (udint4)cut;
  if (m > t->clen) {
    if (dta_var_get_my_fault_tolerant(env) != 1) return NSTR_EC_STR_TRUNCATED;
    udint4 rest = 0;
    // Finds where t->clen characters end, so the cut falls between characters; without an end
    // position the whole data is kept. The column is then full, which is why the count becomes 0.
    const char *end = kx_mbsninc_ex(text, v->len, t->clen, &rest);
    udint4 keep = end ? (udint4)(end - text) : v->len;
    if (keep > v->len) keep = v->len;
    shorten(env, memobj, v, keep);
    v->n_blanks = 0;
    return 0;
  }
  udint4 pad = (udint2)(t->clen - m);
  // Compatible mode 2 refuses to lose counted blanks, while other modes silently reduce the count:
  // a value with 8 blanks where 6 fit is an error in the first case and gets count 6 in the
  // second.
  if (v->n_blanks > pad && dta_var_get_compatible_mode(env) == 2) return NSTR_EC_STR_TRUNCATED;
  v->n_blanks = pad;
  // Padding is worked out in characters but must also fit in bytes. With clen 10, 4 two-byte
  // characters get 6 blanks and need 14 bytes, so a t->len of 12 gives -6108. The count has
  // already been replaced by then.
  if ((udint8)v->len + pad > t->len) return NSTR_EC_STR_TRUNCATED;
  return 0;
}

sdint4 nstr_adjust_n_blanks(rt_env *env, rt_memobj *memobj, dop_str *v, const ntype *t) {
  // Columns of fixed character length are measured in characters by the other routine; the rest of
  // this function works in bytes.
  if (ntype_is_fix_clen(env, t)) return nstr_adjust_char_clen(env, memobj, v, t);
  // A VARCHAR is not padded, so it keeps its count and its length is not checked here.
  if (t->type == NTYPE_VARCHAR || DOP_IS_NULL(v->state)) return 0;
  if (t->len < v->len) {
    if (dta_var_get_my_fault_tolerant(env) != 1) {
      push(env, NSTR_EC_STR_TRUNCATED, "nstr_adjust_n_blanks");
      return NSTR_EC_STR_TRUNCATED;
    }
    nstr_trunc_value(env, memobj, v, t->len);
  }
  // Taken after the cut, when v->len is at most t->len, so it cannot wrap. The cut may have
  // shortened the data further: "abc  xyz" in a 5-byte column becomes "abc", and the padding is 2.
  udint4 pad = t->len - v->len;
  if (v->n_blanks > pad && dta_var_get_compatible_mode(env) == 2) {
    push(env, NSTR_EC_STR_TRUNCATED, "nstr_adjust_n_blanks");
    return NSTR_EC_STR_TRUNCATED;
  }
  v->n_blanks = pad;
  return 0;
}
