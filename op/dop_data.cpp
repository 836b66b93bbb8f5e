/*
 * Creates, copies, frees, clears, measures and compares typed value nodes whose layout is picked
 * by a numeric type code. A node starts with a state word, and for string-held codes it carries a
 * dop_str that keeps up to 48 bytes inside the node and longer data in a separate block. That
 * split shapes the code: fixed-width values move with memcpy, while strings go through the nstr
 * calls. The bind-history pair adds a size budget on the way in and a wipe on the way out. The
 * calculation functions walk one item list with one selection rule, so creating, clearing and
 * freeing must see the same descriptor.
 */
#include "op/dop_data.h"

#include <cmath>
#include <cstring>

#include "calc/kxtime_interval.h"
#include "dta/dta_var.h"
#include "dta/ini_seam.h"
#include "op/nstr.h"
#include "pub/mbs/kx_mbstr.h"

// Indexed by type code. The zero entries are raised to kMinNode in dop_node_size, so sizes for
// allocation should come from that function and not straight from this table.
const udint4 dop_node_size_array[DOP_NODE_SIZE_N] = {
    80, 80, 80, 8,  0,  8,  8,  8,  16, 36, 8,  16, 80, 0,  20,
    20, 20, 80, 80, 80, 16, 28, 20, 20, 36, 36, 20, 20, 24, 0,
};

namespace {

// A string value's bytes: the inline bytes up to 48 (whatever the pointer
// says, so a value copied by value reads its own), else the block.
inline const udbyte *str_bytes(const dop_str *s) {
  return s->len <= DOP_STR_INLINE ? s->inl : s->data;
}

constexpr udint4 kMinNode = 8;  // a state word and one payload word

// Values in the string form: the string-held codes, and REF (42), which the
// field and message readers read as text.
inline bool is_nstr(udint2 code) {
  // The range test comes first because the flag array has NTYPE_N_CODES entries. REF is named
  // separately so that its node gets a usable string header whatever the array says.
  return code == NTYPE_REF || (code < NTYPE_N_CODES && ntype_represent_nstr_flag_arr[code] != 0);
}

// States that carry no payload through assignment.
inline bool no_payload(udint4 st) { return DOP_IS_NULL(st) || st == 3 || st == 5 || st == 6; }

// data points into the node itself, so a string node copied byte by byte to another address would
// still point at the old one. Copies therefore set data again or go through the string calls.
inline void str_init(dop_str *s) {
  s->state = 0;
  s->len = 0;
  s->n_blanks = 0;
  s->data = s->inl;
  s->owner = nullptr;
}

inline void *node_alloc(rt_env *env, rt_memobj *memobj, size_t n) {
  return rt_memobj_alloc(env, memobj, n, DOP_SRC_FILE, __LINE__);
}

inline void push(rt_env *env, sdint4 rc, const char *fn) {
  kxerr_stk_push(env, rc, fn, KXERR_TYPE_DEFAULT);
}

inline udint4 str_case_flags() { return global_dta_var.str_case_sensitive != 0 ? 0x100u : 0x200u; }

}  // namespace

// Creating and copying take their allocation size from here, and dop_data_free_for_bp takes its
// wipe length from here too, so a changed size must hold for all of them. Code 9 gives 36 from the
// table; code 4 has 0 there and gives 8.
udint4 dop_node_size(udint2 code) {
  if (code < DOP_NODE_SIZE_N) {
    udint4 n = dop_node_size_array[code];
    return n < kMinNode ? kMinNode : n;
  }
  if (code == NTYPE_REF) return sizeof(dop_str);
  if (code == NTYPE_MVCC) return 32;
  if (code == NTYPE_CLASS) return sizeof(dop_cls);
  return kMinNode;
}

dop_data *dop_null_data_create(rt_env *env, rt_memobj *memobj, udint2 code) {
  udint4 n = dop_node_size(code);
  auto *v = static_cast<dop_data *>(node_alloc(env, memobj, n));
  if (v == nullptr) return nullptr;
  memset(v, 0, n);
  // Zeroing has already set the state to 0, but it leaves data null. The string calls expect it to
  // point at the inline bytes, so the header is set up again here.
  if (is_nstr(code)) str_init(&v->s);
  if (code == NTYPE_CLASS) str_init(&reinterpret_cast<dop_cls *>(v)->str);
  return v;
}

void dop_data_free(rt_env *env, rt_memobj *memobj, dop_data *v, udint2 code) {
  if (v == nullptr) return;
  // The string goes first because its block is reachable only through the header inside the node.
  if (is_nstr(code)) nstr_clear(env, memobj, &v->s);
  rt_memobj_release(env, memobj, v);
}

dop_data *dop_data_copy(rt_env *env, rt_memobj *memobj, udint2 code, const dop_data *v) {
  udint4 n = dop_node_size(code);
  auto *c = static_cast<dop_data *>(node_alloc(env, memobj, n));
  if (c == nullptr) return nullptr;
  if (!is_nstr(code)) {
    memcpy(c, v, n);
    return c;
  }
  const dop_str *src = &v->s;
  // Only a present value takes this shortcut. Null-like states and strings over 48 bytes go to
  // nstr_assign below.
  if (src->state == DOP_STATE_VALUE && src->len <= DOP_STR_INLINE) {
    // Inline data: nothing to allocate, the bytes move with the value.
    c->s.state = src->state;
    c->s.len = src->len;
    c->s.n_blanks = src->n_blanks;
    memcpy(c->s.inl, str_bytes(src), src->len);
    c->s.data = c->s.inl;
    c->s.owner = nullptr;
    return c;
  }
  // The node comes back from the allocator with undefined bytes, while nstr_assign works on an
  // existing value. The header must be a proper empty string before that call.
  str_init(&c->s);
  if (nstr_assign(env, memobj, &c->s, src) < 0) {
    rt_memobj_release(env, memobj, c);
    return nullptr;
  }
  return c;
}

// Measures the heap before allocating and refuses a node that would pass the budget. A refusal and
// a failed allocation both leave c null and so report the same code. String data is then cut to
// the room left, so a long bound value is kept in part and not rejected.
dop_data *dop_data_copy_for_bp(rt_env *env, mem_heap *heap, udint2 code, const dop_data *v,
                               sdint4 *rc) {
  static const char *const kFn = "dop_data_copy_for_bp";
  // The setting is in kilobytes. Multiplying in size_t keeps a large setting from wrapping at 32
  // bits: a value of 1 gives 1024 bytes.
  const size_t budget = (size_t)(udint4)ini_get_value2(env, INI_BP_ITEM_MAXSIZE) * 1024u;
  const size_t used = mem_heap_get_total_size(heap);
  rt_memobj mo;
  rt_memobj_init(&mo, RT_MEMOBJ_HEAP, heap);
  const udint4 n = code == NTYPE_BOOLEAN ? kMinNode : dop_node_size(code);
  dop_data *c = nullptr;
  if (used + n <= budget) c = static_cast<dop_data *>(node_alloc(env, &mo, n));
  if (c == nullptr) {
    *rc = DOP_EC_OUT_OF_MEMORY;
    push(env, *rc, kFn);
    return nullptr;
  }
  if (!is_nstr(code)) {
    memcpy(c, v, n);
    return c;
  }
  // String-held codes, LOBs included: a byte copy of the node would share
  // the bound value's data (or point at its inline bytes).
  str_init(&c->s);
  // The string header of the copy is already valid here, so a null-like value needs only its state
  // carried over.
  const dop_str *s = &v->s;
  if (s->state != DOP_STATE_VALUE) {  // null-like states carry no data
    c->s.state = s->state;
    return c;
  }
  const size_t left = budget - used;
  udint4 len = s->len, blanks = 0;
  // The cut counts bytes. With a budget of 1024 and 900 in use, left is 124, so a 200-byte string
  // keeps 124 bytes and no blanks, while a 100-byte string with 50 trailing blanks keeps all its
  // bytes and 24 blanks.
  if (used + len > budget) {
    len = (udint4)left;
  } else if (code != NTYPE_BINARY && code != NTYPE_VARBINARY) {
    size_t room = left - len;
    blanks = s->n_blanks < room ? s->n_blanks : (udint4)room;
  }
  sdint4 r;
  // These four codes are stored as raw bytes and the call takes no blank count. For the others the
  // trailing blanks are only a number beside the data and must be passed on explicitly.
  if (code == NTYPE_BINARY || code == NTYPE_VARBINARY || code == NTYPE_BLOB || code == NTYPE_TEXT)
    r = binary_assign_const_ex_no_clear(env, &mo, &c->s, len, str_bytes(s));
  else
    r = nstr_assign_const_ex2_no_clear(env, &mo, &c->s, len, blanks,
                                       reinterpret_cast<const char *>(str_bytes(s)));
  if (r < 0) {
    *rc = r;
    push(env, r, kFn);
    // The node is given back on failure, so the caller has nothing to free when it gets null.
    rt_memobj_release(env, &mo, c);
    return nullptr;
  }
  return c;
}

// Wipes the separate string block before the node, because the node holds the only pointer to that
// block. The writes go through volatile pointers so that the compiler can't drop them as stores to
// memory that is about to be released.
void dop_data_free_for_bp(rt_env *env, mem_heap *heap, udint2 code, dop_data *v) {
  if (v == nullptr) return;
  if (is_nstr(code)) {
    dop_str *s = &v->s;
    // Inline bytes are part of the node and are zeroed by the second loop.
    if (s->data != nullptr && s->data != s->inl) {
      volatile udbyte *p = s->data;
      for (udint4 i = 0; i < s->len; i++) p[i] = 0;
    }
  }
  // This must stay the same size expression as in dop_data_copy_for_bp: a smaller one would leave
  // bytes of the value behind, a larger one would write past the node.
  udint4 n = code == NTYPE_BOOLEAN ? kMinNode : dop_node_size(code);
  volatile udbyte *p = reinterpret_cast<udbyte *>(v);
  for (udint4 i = 0; i < n; i++) p[i] = 0;
  rt_memobj mo;
  rt_memobj_init(&mo, RT_MEMOBJ_HEAP, heap);
  rt_memobj_release(env, &mo, v);
}

// The code picks between a string assignment and a fixed-size memcpy that includes the state word.
// src may be null only for ARR, CLASS, RECORD and SARR; there a null source zeroes dst, which
// gives state 0.
sdint4 dop_data_duplicate_low(rt_env *env, rt_memobj *memobj, dop_data *dst, const dop_data *src,
                              udint2 code, udint4 n_slots) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 12:
    case 17:
    case 18:
    case 19: {
      sdint4 rc = nstr_assign(env, memobj, &dst->s, &src->s);
      if (rc < 0) push(env, rc, "dop_data_duplicate_low");
      return rc;
    }
    case 3:
    case 5:
    case 6:
    case 7:
    case 10:
    case 13:
    case 29:
      memcpy(dst, src, 8);
      return 0;
    case 8:
    case 11:
    case 20:
      memcpy(dst, src, 16);
      return 0;
    case 9:
    case 24:
    case 25:
      memcpy(dst, src, sizeof(dop_dec));
      return 0;
    case 14:
    case 15:
    case 16:
    case 22:
    case 23:
    case 26:
    case 27:
      memcpy(dst, src, sizeof(dop_dt));
      return 0;
    case 21:
      memcpy(dst, src, sizeof(dop_ivdt));
      return 0;
    case 28:
      memcpy(dst, src, sizeof(dop_rowid));
      return 0;
    case NTYPE_MVCC:
      memcpy(dst, src, 32);
      return 0;
    case NTYPE_ARR:
    case NTYPE_CLASS:
      if (src != nullptr)
        memcpy(dst, src, 8);
      else
        memset(dst, 0, 8);
      return 0;
    case NTYPE_RECORD:
    case NTYPE_SARR:
      // The slot count is widened before the multiplication, so three slots copy 24 bytes and a
      // large count doesn't wrap. The slot bytes are copied as they are, and nothing they may
      // refer to is duplicated.
      if (src != nullptr)
        memcpy(dst, src, (size_t)n_slots * 8);
      else
        memset(dst, 0, (size_t)n_slots * 8);
      return 0;
    default:
      return 0;
  }
}

sdint4 dop_data_duplicate(rt_env *env, rt_memobj *memobj, dop_data *dst, const dop_data *src,
                          udint2 code) {
  return dop_data_duplicate_low(env, memobj, dst, src, code, 0xFFFFFFFFu);
}

sdint4 dop_data_duplicate_ex(rt_env *env, rt_memobj *memobj, dop_data *dst, const dop_data *src,
                             udint2 code, udint4 n_slots) {
  return dop_data_duplicate_low(env, memobj, dst, src, code, n_slots);
}

// String codes leave even null-like states to nstr_assign, since dst may own a block that has to
// be dealt with. For the rest the state is set first, and a null-like source stops there, leaving
// dst's old payload bytes in place.
sdint4 dop_assign(rt_env *env, rt_memobj *memobj, const dop_data *src, dop_data *dst,
                  const ntype *t) {
  if (is_nstr(t->type)) {
    sdint4 rc = nstr_assign(env, memobj, &dst->s, &src->s);
    if (rc < 0) push(env, rc, "dop_assign");
    return rc;
  }
  dst->state = src->state;
  if (no_payload(src->state)) return 0;
  sdint4 n = ntype_get_dop_length_by_plsql_type(t->type);
  if (n > 0) memcpy(dst, src, (size_t)n);
  return 0;
}

namespace {

// Clear of the codes both forms share (0 .. 28); false when not handled.
bool clear_common(rt_env *env, rt_memobj *memobj, dop_data *v, udint2 code) {
  // REF lies above ROWID but holds string data, so it is let through the range test. False tells
  // dop_data_clear_ex to try the class image.
  if (code > NTYPE_ROWID && code != NTYPE_REF) return false;
  if (is_nstr(code)) {
    nstr_clear(env, memobj, &v->s);
  } else if (code != NTYPE_NONE && code != NTYPE_BOOLEAN) {
    v->state = DOP_STATE_NULL;
  }
  return true;
}

// Not the same set as no_payload: states 5 and 6 also carry no payload, yet a clear goes on and
// turns them into null.
inline bool clear_skips(udint4 st) { return st == 0 || st == 8 || st == 3; }

}  // namespace

void dop_data_clear(rt_env *env, rt_memobj *memobj, dop_data *v, const ntype *t) {
  if (clear_skips(v->state)) return;
  clear_common(env, memobj, v, t->type);
}

void dop_data_clear_ex(rt_env *env, rt_memobj *memobj, dop_data *v, udint2 code) {
  if (clear_skips(v->state)) return;
  if (clear_common(env, memobj, v, code)) return;
  if (code == NTYPE_CLASS) {
    // The class image begins with its own state word, so the test on v->state above reads the
    // right field. The embedded string has a separate state and is cleared on its own.
    auto *c = reinterpret_cast<dop_cls *>(v);
    c->state = DOP_STATE_NULL;
    nstr_clear(env, memobj, &c->str);
  }
}

sdint4 dop_data_get_len(const dop_data *v, const ntype *t) {
  const udint2 code = t->type;
  // BOOLEAN is settled before the null test because its state word is its truth, and a state word
  // of 0 would otherwise count as null.
  if (code == NTYPE_BOOLEAN) return v->state == DOP_STATE_UNKNOWN ? -1 : 4;
  if (DOP_IS_NULL(v->state)) return -1;
  switch (code) {
    case 0:
    case 17:
      return t->len;
    case 1:
    case 2: {
      // The sum is 64 bits wide so that length plus blanks can't wrap before the cap. With 10
      // bytes, 5 blanks and a declared length of 12 the result is 12.
      udint8 n = (udint8)v->s.len + v->s.n_blanks;
      return n < t->len ? (sdint4)n : (sdint4)t->len;
    }
    case 12:
    case 18:
    case 19:
      return (sdint4)v->s.len;
    case 9:
      // The length is found by scanning the stored decimal up to its first zero byte, and never
      // beyond XDEC_MAX_REC_LEN.
      return (sdint4)strnlen(reinterpret_cast<const char *>(v->dec.v.value), XDEC_MAX_REC_LEN);
    case 3:
    case 5:
      return 1;
    case 6:
      return 2;
    case 7:
    case 10:
    case 24:
      return 4;
    case 8:
    case 11:
    case 16:
    case 25:
      return 8;
    case 14:
      return 3;
    case 15:
      return 5;
    case 20:
    case 28:
      return 12;
    case 21:
      return 24;
    case 22:
      return 7;
    case 23:
      return 10;
    case 26:
      return 9;
    case 27:
      return 11;
    case NTYPE_MVCC:
      return 14;
    default:
      return 0;
  }
}

sdint4 dop_data_get_blob_len(const dop_data *v, const ntype *t) {
  udint2 code = t->type;
  if (code != NTYPE_BLOB && code != NTYPE_VARBINARY && code != NTYPE_TEXT) return 0;
  if (DOP_IS_NULL(v->state)) return 0;
  return (sdint4)v->s.len;
}

sdint4 dop_data_get_clen(const char *text, sdint4 len, sdint4 *cut_out) {
  sdint4 cut = 0;
  sdint4 n = kx_mbstrlen_end(text, len, &cut);
  if (cut_out != nullptr) *cut_out = cut;
  // Three whole characters followed by two bytes of a cut one give 5.
  return n + cut;
}

udint4 dop_calc_node_size(const ntype *t) {
  if (t->type == NTYPE_RECORD || t->type == NTYPE_SARR) {
    sdint4 slots = ntype_get_length(t);
    // Three slots give 24 bytes; a count of zero or less still gives one minimum node.
    return slots > 0 ? (udint4)slots * 8u : kMinNode;
  }
  return dop_node_size(t->type);
}

udint4 dop_estimate_row_max_size(const ntype *types, udint4 n) {
  udint4 sum = 0;
  for (udint4 i = 0; i < n; i++) {
    sum += dop_calc_node_size(&types[i]);
    // The declared length is added on top of the 80-byte node even though short strings stay
    // inline, so the sum leans high: an INT and a VARCHAR of 100 give 8 + 80 + 100 = 188.
    if (is_nstr(types[i].type)) sum += types[i].len;
  }
  return sum;
}

namespace {

template <class F>
bool fp_same(F a, F b) {
  // NaN compares unequal to everything, itself included, so the pair is tested before ==. Positive
  // and negative zero count as the same.
  bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na && nb;
  return a == b;
}

}  // namespace

sdint4 dop_is_same(rt_env *env, udint2 code, const dop_data *a, const dop_data *b) {
  bool an = DOP_IS_NULL(a->state), bn = DOP_IS_NULL(b->state);
  // Nulls are settled here, so the comparisons below read present payloads only.
  if (an || bn) return an && bn ? 1 : 0;
  bool same = false;
  switch (code) {
    case 0:
    case 1:
      same = nstr_cmp_with_blank_no_nullflag(env, &a->s, &b->s, str_case_flags()) == 0;
      break;
    case 2:
      same = nstr_cmp(env, &a->s, &b->s, str_case_flags()) == 0;
      break;
    case 3:
    case 5:
    case 6:
    case 7:
    case 13:
      same = a->i.v == b->i.v;
      break;
    case 8:
      same = a->i8.v == b->i8.v;
      break;
    case 9:
    case 24:
    case 25:
      same = xdec_cmp(&a->dec.v, &b->dec.v) == 0;
      break;
    case 10:
      same = fp_same(a->f.v, b->f.v);
      break;
    case 11:
      same = fp_same(a->d.v, b->d.v);
      break;
    case 14:
      same = kxtime_date_cmp(a->dt.v, b->dt.v) == 0;
      break;
    case 15:
      same = kxtime_time_cmp(a->dt.v, b->dt.v) == 0;
      break;
    case 16:
    case 26:
      same = kxtime_cmp(a->dt.v, b->dt.v) == 0;
      break;
    case 17:
    case 18:
      same = nbin_cmp(env, &a->s, &b->s) == 0;
      break;
    case 20:
      same = interval_ym_cmp(&a->ym.v, &b->ym.v) == 0;
      break;
    case 21:
      same = interval_dt_cmp(&a->ds.v, &b->ds.v) == 0;
      break;
    case 22:
      same = kxtime_time_tz_cmp(a->dt.v, b->dt.v, global_dta_var.time_zone) == 0;
      break;
    case 23:
    case 27:
      same = kxtime_datetime_tz_cmp(a->dt.v, b->dt.v) == 0;
      break;
    case 28:
      same = kxrd_is_equal(a->rd.v, b->rd.v) == 1;
      break;
    default:
      // Codes 12 and 19 have no case above, so a present LOB isn't the same even as itself.
      same = false;
  }
  return same ? 1 : 0;
}

sdint4 dop_lob_is_in_row(const dop_data *v) {
  if (DOP_IS_NULL(v->state)) return 1;
  // The length is tested before the first byte is read, so an empty value counts as not in-row.
  return v->s.len >= 1 && str_bytes(&v->s)[0] == NSTR_LOB_KIND_INROW ? 1 : 0;
}

sdint4 dop_is_supstore(udint2 code) { return code == 419 || code == 420 ? 1 : 0; }

sdint4 dop_lea_need_rt_cls(udint2 code) { return code >= 441 && code <= 444 ? 1 : 0; }

namespace {

// Item -3 is chosen, item 5 is not, and -14 only when the flag is set. The space functions that
// take a descriptor share this rule, so changing the flags between creating and freeing would make
// them touch different slots.
inline bool calc_chosen(const dop_calc_desc *calc, const dop_calc_item *it) {
  if (it->no >= 0) return false;
  if ((calc->flags & DOP_CALC_FLAG_SYS) != 0) return true;
  return it->no != -15 && it->no != -14;
}

}  // namespace

// Slots of items that aren't chosen are not written. After a failure the values already made stay
// in vals and later slots keep what they held, so a caller that then frees the space needs an
// array nulled beforehand.
sdint4 dop_data_space_create_for_calc(rt_env *env, rt_memobj *memobj, dop_data **vals,
                                      const dop_calc_desc *calc) {
  udint4 i = 0;
  for (const dop_calc_item *it = calc->first; it != nullptr; it = it->next, i++) {
    if (!calc_chosen(calc, it)) continue;
    vals[i] = dop_null_data_create(env, memobj, it->type);
    if (vals[i] == nullptr) return DOP_EC_OUT_OF_MEMORY;
  }
  return 0;
}

sdint4 dop_data_space_create_for_calc_with_free_flag(rt_env *env, rt_memobj *memobj,
                                                     dop_data **vals, const dop_calc_desc *calc,
                                                     udint4 *n_out, udbyte *free_flags) {
  udint4 i = 0;
  for (const dop_calc_item *it = calc->first; it != nullptr; it = it->next, i++) {
    free_flags[i] = 0;
    if (!calc_chosen(calc, it)) continue;
    vals[i] = dop_null_data_create(env, memobj, it->type);
    if (vals[i] == nullptr) return DOP_EC_OUT_OF_MEMORY;
    // A node without string data gets 0, so the flag-driven free passes over it and it stays in
    // the memory object. *n_out is written only once the whole list has succeeded.
    free_flags[i] = is_nstr(it->type) ? 1 : 0;
  }
  *n_out = i;
  return 0;
}

// The slots aren't reset, so vals holds stale addresses afterwards and must not be freed again.
void dop_data_space_free_for_calc(rt_env *env, rt_memobj *memobj, dop_data **vals,
                                  const dop_calc_desc *calc) {
  udint4 i = 0;
  for (const dop_calc_item *it = calc->first; it != nullptr; it = it->next, i++)
    if (calc_chosen(calc, it)) dop_data_free(env, memobj, vals[i], it->type);
}

void dop_data_space_free_for_calc_with_free_flag(rt_env *env, rt_memobj *memobj, dop_data **vals,
                                                 udint4 n, const udbyte *free_flags) {
  for (udint4 i = 0; i < n; i++) {
    if (free_flags[i] == 0 || vals[i] == nullptr) continue;
    nstr_clear(env, memobj, &vals[i]->s);
    rt_memobj_release(env, memobj, vals[i]);
  }
}

// Nodes stay allocated and become null, ready for the next use. The null test is needed because
// dop_data_clear_ex reads the state at once.
void dop_data_space_clear_for_calc(rt_env *env, rt_memobj *memobj, dop_data **vals,
                                   const dop_calc_desc *calc) {
  udint4 i = 0;
  for (const dop_calc_item *it = calc->first; it != nullptr; it = it->next, i++)
    if (calc_chosen(calc, it) && vals[i] != nullptr)
      dop_data_clear_ex(env, memobj, vals[i], it->type);
}
