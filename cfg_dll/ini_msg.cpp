/*
 * Builds parameter messages from the values in force, and reads a received one back to apply or
 * compare it. The DPC message walks the check list plus one extra row through for_each_row, in the
 * length pass and the writing pass alike, so a caller takes the length, allocates, then encodes.
 * Received bytes go through dpc_parse, which yields checked items before ini_dpc_decode stores
 * them or ini_dpc_decode_and_check compares them. Item texts point into the message, so it must
 * stay in place until then. The MPP check message is a barer format without names or item lengths.
 */
#include "cfg_dll/ini_msg.h"

#include <string.h>

#include <vector>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_dpc.h"
#include "cfg_dll/ini_pha.h"
#include "err/elog.h"

#define K(name, kind, code) \
  { INI_##name, kind, code }
// INI_MPP_CHECK_CNT must change together with the rows: a count too high leaves zeroed rows that
// would send parameter 0, one too low does not compile. Row order is also the order of both
// messages.
const mpp_kxini_check mpp_kxini_check_arr[INI_MPP_CHECK_CNT] = {
    K(LENGTH_IN_CHAR, 0, -9517),
    K(PARALLEL_POLICY, 0, -9518),
    K(USE_NEW_HASH, 0, -8278),
    K(COMPRESS_MODE, 0, -9533),
    K(LIST_TABLE, 0, -9528),
    K(LIST_TABLE_BRANCH, 0, -9528),
    K(LIST_TABLE_NON_BRANCH, 0, -9528),
    K(COMPATIBLE_MODE, 0, -9529),
    K(COUNT_64BIT, 0, -9530),
    K(BLANK_PAD_MODE, 0, -9531),
    K(ALTER_TABLE_OPT, 0, -9532),
    K(DECIMAL_FIX_STORAGE, 0, -9535),
    K(ENABLE_HUGE_SECIND, 0, -9536),
    K(PK_WITH_CLUSTER, 0, -9537),
    K(DATETIME_FMT_MODE, 0, -9538),
    K(SLCT_ERR_PROCESS_FLAG, 0, -9539),
    K(FORCE_CERTIFICATE_ENCRYPTION, 0, -9540),
    K(CAST_VARCHAR_MODE, 0, -9541),
    K(SPACE_COMPARE_MODE, 0, -9543),
    K(JSON_MODE, 0, -9542),
    K(CHAR_FIX_STORAGE, 0, -9544),
    K(MPP_MOTION_SYNC, 0, -3836),
    K(BDTA_SIZE, 0, 0),
    K(USE_PLN_POOL, 0, 0),
    K(MAX_SESSION_STATEMENT, 0, 0),
    K(MAX_EP_SITES, 0, 0),
    K(DPC_SYNC_STEP, 0, 0),
    K(DPC_SYNC_TOTAL, 0, 0),
    K(STMT_XBOX_REUSE, 0, 0),
    K(HUGE_ENABLE_DEL_UPD, 0, 0),
    K(ENABLE_INJECT_HINT, 0, 0),
    K(ENABLE_FLASHBACK, 0, 0),
    K(UNDO_RETENTION, 1, 0),
    K(ALLOWED_CLIENT_VERSIONS, 2, -9545),
    K(SELECT_LOCK_MODE, 0, 0),
    K(ENABLE_CS_CVT, 0, -9546),
    K(HFI_HP_MODE, 0, -9547),
    K(NUMBER_MODE, 0, 0),
    K(VIEW_ACCESS_MODE, 0, -9548),
    K(TRUNC_CHECK_MODE, 0, 0),
    K(PL_SQL_STRIP, 0, 0),
    K(ENABLE_RLS, 0, 0),
    K(FLOAT_MODE, 0, 0),
    K(CTI_SCORE_MODE, 0, -6856),
    K(CAST_CLOB_MODE, 0, -9549),
    K(BINDDATA_COLTYPE, 0, -9550),
    K(WM_CONCAT_LOB, 0, 0),
    K(VIEW_AUTHID_CHECK, 0, -9551),
    K(ENET_MODE, 0, 0),
    K(CALC_AS_DECIMAL, 0, 0),
    K(RECYCLEBIN, 0, 0),
    K(ID_RECYCLE_FLAG, 0, 0),
    K(ORA_REVERSE_MODE, 0, -9552),
    K(USE_JSON_DATATYPE, 0, -3127),
    K(ORA_DATE_FMT, 0, -9553),
    K(BF_SIZE, 0, 0),
    K(TSMV_FCOPY_STEP, 0, 0),
};
#undef K

namespace {

bool valid(sdint4 n) { return n >= 0 && n < KXINI_COUNT; }

// An empty name stands in for a number out of range or a row without a name, so the encoders can
// take its strlen.
const char *name_of(sdint4 n) {
  const char *s = valid(n) ? kxini_alter_array_1[n].name : nullptr;
  return s != nullptr ? s : "";
}

const char *kind_text(udbyte k) { return k == 1 ? "double" : k == 2 ? "string" : "int"; }

// memcpy because the fields sit at odd offsets. The bytes go out in host order, so the
// little-endian format relies on a little-endian host.
void put_u16(udbyte *p, udint2 v) { memcpy(p, &v, 2); }
void put_u32(udbyte *p, udint4 v) { memcpy(p, &v, 4); }
udint2 get_u16(const udbyte *p) {
  udint2 v;
  memcpy(&v, p, 2);
  return v;
}
udint4 get_u32(const udbyte *p) {
  udint4 v;
  memcpy(&v, p, 4);
  return v;
}

constexpr sdint4 k_elog_row = INI_ELOG_ERR_ARR;

// The rows of the message in order: the check list, then ELOG_ERR_ARR.
template <class F>
void for_each_row(F f) {
  for (const mpp_kxini_check &c : mpp_kxini_check_arr) f((sdint4)c.para, c.kind);
  // This row lies outside the check list, so the DPC message carries 57 + 1 = 58 items while the
  // MPP check message carries 57.
  f(k_elog_row, (udbyte)2);
}

// Must agree with what the encoders write for the same kind, or the caller's buffer is sized
// wrongly. A text counts its NUL: "abc" takes 4.
udint4 value_len(void *env, sdint4 n, udbyte kind) {
  if (kind == 0) return 4;
  if (kind == 1) return 8;
  return (udint4)strlen(ini_get_str_value(env, n)) + 1;
}

// One item of a message, checked and ready to apply.
struct item {
  sdint4 n;
  udbyte kind;
  // Only the field that kind selects is filled; for INI_KIND_NONE none of the three is.
  udint4 u;
  double d;
  const char *text;  // inside the message, NUL-terminated within it
};

// The name is empty when the framing itself is broken and no parameter can be named yet.
sdint4 refuse(const char *name, sdint4 value) {
  elog_st_report_cn(81, 0, 2, name, (int)value);
  return INI_EC_BAD_MSG;
}

}  // namespace

// Indexes the table without a check, so n must be valid. Lists travel as text, and types not named
// here as integers.
udbyte ini_msg_kind(sdint4 n) {
  switch (kxini_extra_array[n].type) {
    case INI_TYPE_DOUBLE:
      return 1;
    case INI_TYPE_STR:
    case INI_TYPE_LIST:
      return 2;
    default:
      return 0;
  }
}

sdint4 ini_get_mpp_check_cnt(void) { return INI_MPP_CHECK_CNT; }
const mpp_kxini_check *ini_get_mpp_check_arr(void) { return mpp_kxini_check_arr; }

sdint4 ini_check_para_need_sync_for_dpc(sdint4 n) {
  for (const mpp_kxini_check &c : mpp_kxini_check_arr)
    if ((sdint4)c.para == n) return 1;
  return 0;
}

udint4 ini_index_encode_len(sdint4 n, udbyte kind) {
  // The 5 is the four-byte number plus the NUL. A nine-letter name gives 14 bytes, or 15 with a
  // kind byte.
  return (udint4)strlen(name_of(n)) + 5 + (kind != INI_KIND_NONE ? 1 : 0);
}

udint4 ini_index_encode(udbyte *dst, sdint4 n, udbyte kind) {
  const char *name = name_of(n);
  const udint4 nl = (udint4)strlen(name);
  put_u32(dst, (udint4)n);
  memcpy(dst + 4, name, nl + 1);
  if (kind == INI_KIND_NONE) return nl + 5;
  dst[nl + 5] = kind;
  return nl + 6;
}

sdint4 ini_index_decode_ex(const udbyte *src, udint4 len, sdint4 *number, udbyte *kind,
                           const char *caller) {
  // Five bytes are the least a reference can take, a number and an empty name's NUL; the test also
  // keeps len - 4 below from wrapping.
  if (src == nullptr || len < 5) return INI_EC_BAD_MSG;
  const char *name = (const char *)src + 4;
  const void *nul = memchr(name, 0, len - 4);
  if (nul == nullptr) return INI_EC_BAD_MSG;
  const udint4 nl = (udint4)((const char *)nul - name);
  const udint4 num = get_u32(src);
  sdint4 n = (sdint4)num;
  // The number is only a shortcut: it counts when this table has the same name in that row.
  // Otherwise the name decides, so peers that number their parameters differently still find the
  // same one.
  if (num > 1079 || !valid(n) || strcmp(name_of(n), name) != 0) {
    n = ini_get_kxini_array_index(name);
    if (n < 0) elog_st_report_cn(75, 0, 2, name, caller ? caller : "");
  }
  if (number != nullptr) *number = n;
  if (kind == nullptr) return (sdint4)(nl + 5);
  // The NUL may be the last byte inside len, and then there is no kind byte to read.
  if (nl + 6 > len) return INI_EC_BAD_MSG;
  const udbyte sent = src[nl + 5];
  if (n >= 0) {
    const udbyte mine = ini_msg_kind(n);
    // Tested before the comparison, so a sender's 255 passes on as "no kind" without event 77.
    if (sent > 2) {
      *kind = INI_KIND_NONE;
    } else if (sent != mine) {
      elog_st_report_cn(77, 0, 3, name, caller ? caller : "", kind_text(mine));
      *kind = INI_KIND_NONE;
    } else {
      *kind = sent;
    }
  } else {
    *kind = sent;
  }
  return (sdint4)(nl + 6);
}

sdint4 ini_check_value(sdint4 n, double v) {
  if (!valid(n)) return 0;
  const kxini_alterable &r = kxini_alter_array_1[n];
  // A NaN fails both comparisons and is refused like a value out of range.
  if (v >= (double)r.min && v <= (double)r.max) return 1;
  elog_st_report_cn(79, 0, 4, name_of(n), v, (int)r.min, (int)r.max);
  return 0;
}

udint4 ini_dpc_encode_len(void *env) {
  udint4 len = 2;
  for_each_row([&](sdint4 n, udbyte kind) {
    // An item is its u16 length, the reference and the value: an integer with a nine-letter name
    // takes 2 + 15 + 4 = 21 bytes.
    len += 2 + ini_index_encode_len(n, kind) + value_len(env, n, kind);
  });
  return len;
}

udint4 ini_dpc_encode(void *env, udbyte *buf) {
  udint4 at = 2;
  udint2 count = 0;
  for_each_row([&](sdint4 n, udbyte kind) {
    // The length field is skipped here and filled in once the value is written, since only then is
    // the item's size known.
    const udint4 start = at;
    at += 2;
    at += ini_index_encode(buf + at, n, kind);
    if (kind == 0) {
      put_u32(buf + at, (udint4)ini_get_value2(env, n));
      at += 4;
    } else if (kind == 1) {
      const double d = ini_get_double_value(env, n);
      memcpy(buf + at, &d, 8);
      at += 8;
    } else {
      const char *t = ini_get_str_value(env, n);
      const udint4 tl = (udint4)strlen(t) + 1;
      memcpy(buf + at, t, tl);
      at += tl;
    }
    // The length includes its own two bytes, so a reader adds it to the item's start to reach the
    // next item.
    put_u16(buf + start, (udint2)(at - start));
    ++count;
  });
  put_u16(buf, count);
  return at;
}

namespace {

// Reads and checks a whole message of len bytes into items (parameters this
// table lacks left out): the bytes read, or INI_EC_BAD_MSG after event 81.
// For applying, every number must lie in its range and a text fit its field;
// an ELOG_ERR_ARR list the event log would refuse is left out.
sdint4 dpc_parse(const udbyte *msg, udint4 len, const char *caller, bool apply,
                 std::vector<item> &items) {
  if (msg == nullptr || len < 2) return refuse("", 0);
  const udint2 count = get_u16(msg);
  udint4 at = 2;
  items.reserve(count);
  for (udint4 i = 0; i < count; ++i) {
    // at never passes len, because an item longer than the remaining bytes is refused below; the
    // unsigned subtraction therefore cannot wrap.
    if (len - at < 2) return refuse("", 0);
    const udint2 ilen = get_u16(msg + at);
    if (ilen < 2 || ilen > len - at) return refuse("", 0);
    const udbyte *p = msg + at + 2;
    const udint4 room = ilen - 2u;
    item it{};
    const sdint4 rl = ini_index_decode_ex(p, room, &it.n, &it.kind, caller);
    if (rl < 0) return refuse("", 0);
    const char *name = (const char *)p + 4;
    const udbyte *v = p + rl;
    const udint4 vroom = room - (udint4)rl;
    // Moves on by the declared length, not by what was read, so an item that is left out is
    // stepped over whole and bytes after a value are ignored.
    at += ilen;
    if (it.n < 0) continue;  // a parameter this table lacks
    if (it.kind == 0) {
      if (vroom < 4) return refuse(name, 0);
      it.u = get_u32(v);
      // The integer is widened as unsigned, so a sent -1 is tested as 4294967295.
      if (apply && !ini_check_value(it.n, (double)it.u)) return refuse(name, (sdint4)it.u);
    } else if (it.kind == 1) {
      if (vroom < 8) return refuse(name, 0);
      memcpy(&it.d, v, 8);
      if (apply && !ini_check_value(it.n, it.d)) return refuse(name, 0);
    } else if (it.kind == 2) {
      const void *nul = memchr(v, 0, vroom);
      if (nul == nullptr) return refuse(name, 0);
      it.text = (const char *)v;
      const size_t tl = (size_t)((const char *)nul - it.text);
      // The width counts the NUL: a width of 16 takes at most 15 characters. Only INI_TYPE_STR is
      // held to it; list texts are not.
      if (apply && kxini_extra_array[it.n].type == INI_TYPE_STR &&
          tl + 1 > kxini_extra_array[it.n].width)
        return refuse(name, (sdint4)tl);
      // A list the event log would refuse is dropped, not half installed.
      if (apply && it.n == INI_ELOG_ERR_ARR && ini_elog_err_arr_check(it.text) != 0) continue;
    } else if (apply) {
      // The kinds disagree, so the value bytes cannot be interpreted. When only comparing, the
      // item is kept and the caller reports event 86.
      return refuse(name, 0);
    }
    items.push_back(it);
  }
  return (sdint4)at;
}

}  // namespace

sdint4 ini_dpc_decode(void *env, const udbyte *msg, udint4 len) {
  std::vector<item> items;
  // Everything is checked before anything is applied.
  const sdint4 at = dpc_parse(msg, len, "ini_single_decode", true, items);
  if (at < 0) return at;
  for (const item &it : items) {
    if (it.kind == 0) {
      ini_set_value(it.n, it.u);
    } else if (it.kind == 1) {
      ini_set_double_value_low(it.n, it.d, 1);
    } else if (it.n != INI_ELOG_ERR_ARR || ini_elog_err_arr_init(env, it.text) == 0) {  // checked
      // For ELOG_ERR_ARR the event log has already accepted the list at this point; had it failed,
      // the stored text would stay as it was, in step with the log.
      ini_enter();
      ini_set_str_value(it.n, it.text);
      ini_leave();
    }
  }
  // Runs after the whole loop, so the dependent parameters are derived from the complete new set
  // and not from a mix of old and new values.
  ini_dpc_adjust_related_param_value(env);
  return at;
}

sdint4 ini_dpc_decode_and_check(void *env, const udbyte *msg, udint4 len) {
  std::vector<item> items;
  // No range or width check here: the values are only compared, never stored.
  const sdint4 at = dpc_parse(msg, len, "ini_single_decode_and_check", false, items);
  if (at < 0) return at;
  for (const item &it : items) {
    const char *name = name_of(it.n);
    if (it.kind == 0) {
      // With ours at 9, a received DPC_2PC of 9 or of 1 (9 & 7) matches, but 5 does not.
      const udint4 mine = (udint4)ini_get_value2(env, it.n);
      // The received DPC_2PC may carry only the low three bits of ours.
      if (it.u == mine || (it.n == INI_DPC_2PC && it.u == (mine & 7u))) continue;
      elog_st_report_cn(85, 0, 3, name, (int)it.u, (int)mine);
      return INI_EC_BAD_MSG;
    }
    if (it.kind == 1) {
      if (it.d == ini_get_double_value(env, it.n)) continue;
    } else if (it.kind == 2) {
      if (strcmp(it.text, ini_get_str_value(env, it.n)) == 0) continue;
    } else {
      elog_st_report_cn(86, 0, 1, name);
      return INI_EC_BAD_MSG;
    }
    // Differing doubles and texts share this report, with zeros where the integer case gives both
    // values.
    elog_st_report_cn(85, 0, 3, name, 0, 0);
    return INI_EC_BAD_MSG;
  }
  return at;
}

udint4 ini_get_mpp_check_build_msg_len(void *env) {
  udint4 len = 2;
  for (const mpp_kxini_check &c : mpp_kxini_check_arr) {
    const sdint4 n = (sdint4)c.para;
    // The kind comes from the parameter's own type, not from the row's kind field; the writer
    // below does the same, and the two must stay alike.
    len += 2 + value_len(env, n, ini_msg_kind(n));
  }
  return len;
}

udint4 ini_get_mpp_check_build_msg(void *env, udbyte *buf) {
  put_u16(buf, (udint2)INI_MPP_CHECK_CNT);
  udint4 at = 2;
  for (const mpp_kxini_check &c : mpp_kxini_check_arr) {
    const sdint4 n = (sdint4)c.para;
    // No name or item length follows, so a reader has to know the type behind the number to find
    // the next row. An integer row takes 2 + 4 = 6 bytes, a double row 10.
    put_u16(buf + at, (udint2)n);
    at += 2;
    const udbyte k = ini_msg_kind(n);
    if (k == 0) {
      put_u32(buf + at, (udint4)ini_get_value2(env, n));
      at += 4;
    } else if (k == 1) {
      const double d = ini_get_double_value(env, n);
      memcpy(buf + at, &d, 8);
      at += 8;
    } else {
      const char *t = ini_get_str_value(env, n);
      const udint4 tl = (udint4)strlen(t) + 1;
      memcpy(buf + at, t, tl);
      at += tl;
    }
  }
  return at;
}
