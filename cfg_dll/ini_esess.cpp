/*
 * Packs session parameter values into a message and unpacks one into another session's record. The
 * length routine and the encoder walk the list with the same skipping rules, so the caller sizes
 * the buffer with the first and must pass identical arguments, with values unchanged in between,
 * to the second. Decoding runs in two passes: items are collected and checked, then the record is
 * reset to defaults and the kept items are stored. A kind number picks the value's shape on both
 * sides: 0 for a 32-bit integer, 1 for a double, 2 for text.
 */
#include "cfg_dll/ini_esess.h"

#include <stddef.h>
#include <string.h>

#include <vector>

#include "base/kx_le.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_dpc.h"
#include "cfg_dll/ini_msg.h"
#include "cfg_dll/ini_sess.h"
#include "err/elog.h"

namespace {

constexpr sdint4 k_sess_rows = 1080;

bool valid(sdint4 n) { return n >= 0 && n < KXINI_COUNT; }

udint4 int_of(void *env, const void *sess, sdint4 n) {
  return sess ? ini_get_sess_value(sess, n) : (udint4)ini_get_value2(env, n);
}
double double_of(void *env, const void *sess, sdint4 n) {
  return sess ? ini_get_sess_value_double(sess, n) : ini_get_double_value(env, n);
}
const char *text_of(void *env, const void *sess, sdint4 n) {
  const char *t = sess ? ini_get_sess_value_string(sess, n) : ini_get_str_value(env, n);
  // A null text becomes the empty string, because callers run strlen and strcmp on the answer.
  return t ? t : "";
}

const char *default_text(sdint4 n) {
  const void *d = kxini_alter_array_1[n].default_value;
  // For list parameters the table holds the address of a text pointer, so one more step reaches
  // the text itself.
  if (kxini_extra_array[n].type == INI_TYPE_LIST) d = *(char *const *)d;
  return d ? (const char *)d : "";
}

// Compact items leave out the values that are the default.
bool is_default(const void *sess, sdint4 n) {
  const void *d = kxini_alter_array_1[n].default_value;
  switch (ini_msg_kind(n)) {
    case 0: {
      udint4 v;
      memcpy(&v, d, 4);
      return ini_get_sess_value(sess, n) == v;
    }
    case 1: {
      double v;
      memcpy(&v, d, 8);
      return ini_get_sess_value_double(sess, n) == v;
    }
    default:
      return strcmp(text_of(nullptr, sess, n), default_text(n)) == 0;
  }
}

udint4 value_len(void *env, const void *sess, sdint4 n) {
  const udbyte k = ini_msg_kind(n);
  // Has to agree with what put_value writes, as the encoder does not compare against a buffer
  // size. Text counts its NUL: "abc" takes 4 bytes.
  return k == 0 ? 4 : k == 1 ? 8 : (udint4)strlen(text_of(env, sess, n)) + 1;
}

bool listed(sdint4 n) { return valid(n) && kxini_alter_array_1[n].name != nullptr; }

// Writes the value of n at p; its length.
udint4 put_value(void *env, const void *sess, sdint4 n, udbyte *p) {
  const udbyte k = ini_msg_kind(n);
  if (k == 0) {
    kx_le_put_u32(p, int_of(env, sess, n));
    return 4;
  }
  if (k == 1) {
    const double d = double_of(env, sess, n);
    memcpy(p, &d, 8);
    return 8;
  }
  const char *t = text_of(env, sess, n);
  const udint4 tl = (udint4)strlen(t) + 1;
  memcpy(p, t, tl);
  return tl;
}

// One item, checked and ready to store.
struct item {
  sdint4 n;
  udbyte kind;
  udint4 u;
  double d;
  const char *text;
};

sdint4 refuse(const char *name) {
  elog_st_report_cn(81, 0, 2, name, 0);
  return INI_EC_BAD_MSG;
}

bool in_range(sdint4 n, double v) { return ini_check_value(n, v) != 0; }

// Reads the value of kind k from v (vroom bytes) into it; false when it does
// not lie inside them.
bool read_value(udbyte k, const udbyte *v, udint4 vroom, item &it) {
  it.kind = k;
  if (k == 0) {
    if (vroom < 4) return false;
    it.u = kx_le_get_u32(v);
  } else if (k == 1) {
    if (vroom < 8) return false;
    memcpy(&it.d, v, 8);
  } else {
    // The terminator must lie within the item; otherwise later string calls would read on into the
    // next item or past the buffer.
    const void *nul = memchr(v, 0, vroom);
    if (nul == nullptr) return false;
    it.text = (const char *)v;
  }
  return true;
}

// Whether a checked item is stored, or skipped leaving the default.
bool keep(const item &it) {
  if (it.kind == 0) return in_range(it.n, (double)it.u);
  if (it.kind == 1) return in_range(it.n, it.d);
  // The watched error list is the one text tested for content here; a bad list is dropped without
  // failing the message.
  if (it.kind == 2) return it.n != INI_ELOG_ERR_ARR || ini_elog_err_arr_check(it.text) == 0;
  return false;
}

}  // namespace

sdint4 *ini_esess_arr_init(void *env, rt_memobj *mem, udint4 *count) {
  *count = 0;
  if (mem == nullptr) return nullptr;
  sdint4 *arr =
      (sdint4 *)rt_memobj_alloc(env, mem, sizeof(sdint4) * k_sess_rows, __FILE__, __LINE__);
  if (arr == nullptr) return nullptr;
  udint4 c = 0;
  for (sdint4 n = 0; n < k_sess_rows && n < KXINI_COUNT; ++n)
    if (ini_is_sess_para(n)) arr[c++] = n;
  *count = c;
  return arr;
}

udint4 ini_esess_alloc_msg_encode_len(void *env, const void *sess, const sdint4 *list, udint4 count,
                                      sdint4 full) {
  if (!full && sess == nullptr) return 0;
  udint4 len = INI_ESESS_HEAD;
  for (udint4 i = 0; i < count; ++i) {
    const sdint4 n = list[i];
    if (!listed(n)) continue;
    if (full) {
      len += 2 + ini_index_encode_len(n, ini_msg_kind(n)) + value_len(env, sess, n);
    } else if (!is_default(sess, n)) {
      // The 6 is the item length plus the 4-byte number, so a changed integer adds 10 bytes.
      len += 6 + value_len(env, sess, n);
    }
  }
  return len;
}

sdint4 ini_esess_alloc_msg_encode(void *env, udbyte *buf, udint4 *pos, const void *sess,
                                  const sdint4 *list, udint4 count, sdint4 full) {
  if (!full && sess == nullptr) return INI_EC_BAD_MSG;
  udbyte *head = buf + *pos;
  udint4 at = INI_ESESS_HEAD;
  udint4 items = 0;
  for (udint4 i = 0; i < count; ++i) {
    const sdint4 n = list[i];
    if (!listed(n) || (!full && is_default(sess, n))) continue;
    // The item's length is known once its value is written, so its place is kept and filled
    // afterwards. A first compact integer starts at 12, has its number at 14 and its value at 18,
    // and ends at 22 with length 10.
    const udint4 start = at;
    at += 2;
    if (full) {
      at += ini_index_encode(head + at, n, ini_msg_kind(n));
    } else {
      kx_le_put_u32(head + at, (udint4)n);
      at += 4;
    }
    at += put_value(env, sess, n, head + at);
    kx_le_put_u16(head + start, (udint2)(at - start));
    ++items;
  }
  kx_le_put_u32(head, at);
  kx_le_put_u32(head + 4, full ? 1u : 0u);
  kx_le_put_u32(head + 8, items);
  *pos += at;
  return 0;
}

void ini_esess_alloc_msg_decode_reinit(void *, void *sess) {
  if (sess == nullptr) return;
  ini_info *rec = (ini_info *)sess;
  // The long lists' text pointers address the record's own buffers (or its
  // heap copies): copying the default record's would share its buffers.
  char **const lists[] = {&rec->rs_cache_tables, &rec->load_table, &rec->load_htable,
                          &rec->clt_cache_tables, &rec->db_file_name_convert};
  char *keep_ptr[5];
  for (int i = 0; i < 5; ++i) keep_ptr[i] = *lists[i];
  const size_t off = kxini_alter_array_1[INI_SORT_BUF_SIZE].offset;
  memcpy((char *)rec + off, (const char *)&default_ini_info + off, sizeof(ini_info) - off);
  for (int i = 0; i < 5; ++i) *lists[i] = keep_ptr[i];
}

sdint4 ini_esess_alloc_msg_decode(void *env, const udbyte *buf, udint4 len, udint4 *pos, void *sess,
                                  sdint4 accept_compact) {
  static const char caller[] = "ini_esess_alloc_msg_decode";
  // The order of the tests counts: *pos is compared with len before the subtraction, which would
  // wrap on unsigned numbers.
  if (buf == nullptr || pos == nullptr || *pos > len || len - *pos < INI_ESESS_HEAD)
    return refuse("");
  const udbyte *m = buf + *pos;
  const udint4 total = kx_le_get_u32(m);
  const udint4 full = kx_le_get_u32(m + 4);
  const udint4 count = kx_le_get_u32(m + 8);
  if (total < INI_ESESS_HEAD || total > len - *pos || full > 1) return refuse("");
  if (!full && !accept_compact) {
    // Even a declined message leaves the session at its defaults and is stepped over, so reading
    // can go on behind it.
    ini_esess_alloc_msg_decode_reinit(env, sess);
    *pos += total;
    return INI_EC_OLD_MSG;
  }
  // The whole message is read and checked before the session changes.
  std::vector<item> items;
  udint4 at = INI_ESESS_HEAD;
  for (udint4 i = 0; i < count; ++i) {
    // at does not pass total, because each item's length is checked against the remaining room;
    // total - at therefore cannot wrap.
    if (total - at < 2) return refuse("");
    const udint2 ilen = kx_le_get_u16(m + at);
    if (ilen < 2 || ilen > total - at) return refuse("");
    const udbyte *p = m + at + 2;
    const udint4 room = ilen - 2u;
    // Moves on by the declared length before the value is read, so a skipped item or unused
    // trailing bytes do not disturb the next one.
    at += ilen;
    item it{};
    if (full) {
      udbyte kind = INI_KIND_NONE;
      const sdint4 rl = ini_index_decode_ex(p, room, &it.n, &kind, caller);
      if (rl < 0) return refuse("");
      // Unknown here, or of another kind here: skipped (the item length bounds it).
      if (it.n < 0 || kind > 2) continue;
      if (!read_value(kind, p + rl, room - (udint4)rl, it)) return refuse((const char *)p + 4);
    } else {
      if (room < 4) return refuse("");
      it.n = (sdint4)kx_le_get_u32(p);
      if (!listed(it.n)) continue;
      if (!read_value(ini_msg_kind(it.n), p + 4, room - 4, it))
        return refuse(kxini_alter_array_1[it.n].name);
    }
    if (keep(it)) items.push_back(it);
  }
  // Must come before the stores, which it would otherwise wipe. It also supplies the values that a
  // compact message leaves out as defaults.
  ini_esess_alloc_msg_decode_reinit(env, sess);
  for (const item &it : items) {
    if (it.kind == 0) {
      ini_set_sess_value(env, sess, it.n, it.u);
    } else if (it.kind == 1) {
      ini_set_sess_value_double(env, sess, it.n, it.d);
    } else if (it.n != INI_ELOG_ERR_ARR || ini_elog_err_arr_init(env, it.text) == 0) {
      ini_set_sess_value_string(sess, it.n, it.text);
    }
  }
  *pos += total;
  return 0;
}
