// The UTF-16 forms of the exported calls. Each converts its text arguments
// from UTF-16 (the machine's byte order, lengths in bytes, DSQL_NTS: up to
// a zero unit) into the text form its twin takes, calls the twin, and
// converts text results back, always ending them with a zero unit. The
// twins do the work and write the call trace; the W forms write none of
// their own. The local form is the code page of the handle's connection,
// but for SQL texts, which go to the statement in UTF-8.
#include <string.h>

#include <memory>
#include <new>

#include "base/kx_base.h"
#include "base/kx_cp_id.h"
#include "pub/mbs/kx_cvt.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_login_drv.h"
#include "zql/src/obj/zql_obj.h"
#include "zql/src/rs/zql_get_data.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"

namespace {

// The staging and local buffers of the conversions.
constexpr slength kLocal = 1024;
constexpr slength kLoginLocal = 512;

diag_area *diag_of(sdint2 htype, void *h) {
  switch (htype) {
    case DSQL_HANDLE_ENV:
      return &static_cast<dhenv *>(h)->diag;
    case DSQL_HANDLE_DBC:
      return &static_cast<dhcon *>(h)->diag;
    case DSQL_HANDLE_STMT:
      return &static_cast<dhstmt *>(h)->diag;
    case DSQL_HANDLE_DESC:
      return &static_cast<dhdesc *>(h)->diag;
    case DSQL_HANDLE_LOB_LOCATOR:
      return &static_cast<dhloblctr *>(h)->diag;
    default:
      return nullptr;
  }
}

const dhcon *con_of(sdint2 htype, const void *h) {
  switch (htype) {
    case DSQL_HANDLE_DBC:
      return static_cast<const dhcon *>(h);
    case DSQL_HANDLE_STMT:
      return static_cast<const dhstmt *>(h)->con;
    case DSQL_HANDLE_DESC:
      return static_cast<const dhdesc *>(h)->con;
    case DSQL_HANDLE_LOB_LOCATOR:
      return static_cast<const dhloblctr *>(h)->con;
    default:
      return nullptr;
  }
}

bool tagged(sdint2 htype, const void *h) {
  return h != nullptr && htype >= DSQL_HANDLE_ENV && htype <= DSQL_HANDLE_LOB_LOCATOR &&
         hhead_magic_valid(h, static_cast<udint8>(htype));
}

}  // namespace

// ---- what the W calls share --------------------------------------------------------

// 0 with the handle's diagnostics emptied, or -2.
extern "C" sdint4 zql_clear_diag_info(sdint2 htype, void *h) {
  if (!tagged(htype, h)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(diag_of(htype, h));
  return 0;
}

// The code page of the handle's texts: the environment's, else its
// connection's (an object descriptor's: that of its top-level descriptor);
// 0 for other handle types.
extern "C" sdint4 zql_get_local_coding(sdint2 htype, const void *h) {
  if (htype == DSQL_HANDLE_ENV) return static_cast<const dhenv *>(h)->local_code;
  if (htype == DSQL_HANDLE_OBJDESC) {
    const dhcon *c = zql_obj_desc_con(static_cast<const dhobjdesc *>(h));
    return c ? c->cnvt_info.local_code : 0;
  }
  const dhcon *c = con_of(htype, h);
  return c ? c->cnvt_info.local_code : 0;
}

// Records code on the handle in its connection's (or environment's)
// language and code page.
extern "C" void zql_add_diag_info(sdint2 htype, void *h, sdint4 code) {
  diag_area *d = diag_of(htype, h);
  if (d == nullptr) return;
  if (htype == DSQL_HANDLE_ENV) {
    zql_diag(static_cast<dhenv *>(h), code);
    return;
  }
  zql_diag(d, con_of(htype, h), code);
}

namespace {

// Bytes of a UTF-16 text: len, or up to its zero unit for DSQL_NTS.
slength wbytes(const void *w, slength len) {
  if (len != DSQL_NTS) return len;
  const udbyte *p = static_cast<const udbyte *>(w);
  slength n = 0;
  while (p[n] != 0 || p[n + 1] != 0) n += 2;
  return n;
}

// Whether n bytes of UTF-16 pair every surrogate (the converters would
// carry a lone one over as a character of its own).
bool paired(const void *w, slength n) {
  const udbyte *p = static_cast<const udbyte *>(w);
  for (slength i = 0; i + 1 < n; i += 2) {
    udint2 u;
    memcpy(&u, p + i, 2);
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u < 0xD800 || u > 0xDBFF) continue;
    if (i + 3 >= n) return false;
    memcpy(&u, p + i + 2, 2);
    if (u < 0xDC00 || u > 0xDFFF) return false;
    i += 2;
  }
  return true;
}

// The UTF-8 bytes of n bytes of UTF-16, -1 when a surrogate is not
// paired. Every unit counts 1, 2 or 3 bytes by its value; a pair, two
// units of 3, is 4: one less for each of its units. Branch-free, so that
// the compiler runs it on vectors; the pairs are checked only when there
// are surrogates at all.
slength u8_bytes(const udbyte *p, slength n) {
  slength bytes = 0, sur = 0;
  for (slength i = 0; i < n; i += 2) {
    udint2 u;
    memcpy(&u, p + i, 2);
    const slength s = (u & 0xF800) == 0xD800;
    bytes += 1 + (u >= 0x80) + (u >= 0x800) - s;
    sur += s;
  }
  return sur == 0 || paired(p, n) ? bytes : -1;
}

// UTF-16 to UTF-8 of n bytes of paired units, into dst (room for the
// whole); the bytes written.
slength u16_to_u8(const udbyte *p, slength n, char *dst) {
  udbyte *o = reinterpret_cast<udbyte *>(dst);
  slength i = 0;
  while (i < n) {
    // Four ASCII units at once.
    if (i + 8 <= n) {
      udint8 x;
      memcpy(&x, p + i, 8);
      if ((x & 0xFF80FF80FF80FF80ull) == 0) {
        o[0] = static_cast<udbyte>(x), o[1] = static_cast<udbyte>(x >> 16);
        o[2] = static_cast<udbyte>(x >> 32), o[3] = static_cast<udbyte>(x >> 48);
        o += 4, i += 8;
        continue;
      }
    }
    udint4 c = static_cast<udint4>(p[i]) | static_cast<udint4>(p[i + 1]) << 8;
    i += 2;
    if (c < 0x80) {
      *o++ = static_cast<udbyte>(c);
    } else if (c < 0x800) {
      o[0] = static_cast<udbyte>(0xC0 | c >> 6);
      o[1] = static_cast<udbyte>(0x80 | (c & 0x3F));
      o += 2;
    } else if ((c & 0xF800) != 0xD800) {
      o[0] = static_cast<udbyte>(0xE0 | c >> 12);
      o[1] = static_cast<udbyte>(0x80 | ((c >> 6) & 0x3F));
      o[2] = static_cast<udbyte>(0x80 | (c & 0x3F));
      o += 3;
    } else {
      const udint4 lo = static_cast<udint4>(p[i]) | static_cast<udint4>(p[i + 1]) << 8;
      i += 2;
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      o[0] = static_cast<udbyte>(0xF0 | c >> 18);
      o[1] = static_cast<udbyte>(0x80 | ((c >> 12) & 0x3F));
      o[2] = static_cast<udbyte>(0x80 | ((c >> 6) & 0x3F));
      o[3] = static_cast<udbyte>(0x80 | (c & 0x3F));
      o += 4;
    }
  }
  return o - reinterpret_cast<udbyte *>(dst);
}

// One UTF-8 character at p (rem bytes left): its code point and length,
// or length 0 when the bytes are not a whole, shortest, valid character.
sdint4 u8_char(const udbyte *p, slength rem, udint4 *cp) {
  const udbyte b = p[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  sdint4 len;
  udint4 c, min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, c = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, c = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, c = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (rem < len) return 0;
  for (sdint4 k = 1; k < len; k++) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[k] & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *cp = c;
  return len;
}

// UTF-8 to UTF-16, whole characters only, at most room bytes: 0, or -1
// for bytes that are not UTF-8. *used the source bytes taken, *wrote the
// bytes written (dst null: counted, room ignored).
sdint4 u8_to_u16(const char *src, slength n, udbyte *dst, slength room, slength *used,
                 slength *wrote) {
  const udbyte *p = reinterpret_cast<const udbyte *>(src);
  slength i = 0, o = 0;
  while (i < n) {
    udint4 c = 0;
    const sdint4 len = u8_char(p + i, n - i, &c);
    if (len == 0) return -1;
    const slength units = c >= 0x10000 ? 2 : 1;
    if (dst && o + 2 * units > room) break;
    if (dst) {
      if (units == 2) {
        const udint4 v = c - 0x10000;
        const udint4 hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
        dst[o] = static_cast<udbyte>(hi), dst[o + 1] = static_cast<udbyte>(hi >> 8);
        dst[o + 2] = static_cast<udbyte>(lo), dst[o + 3] = static_cast<udbyte>(lo >> 8);
      } else {
        dst[o] = static_cast<udbyte>(c), dst[o + 1] = static_cast<udbyte>(c >> 8);
      }
    }
    o += 2 * units;
    i += len;
  }
  *used = i;
  *wrote = o;
  return 0;
}

// A UTF-16 text converted to a local code page, ended by a zero byte: in
// the object's own buffer when it fits (with its terminator) in `room`
// bytes, else in an allocated one.
class local_text {
 public:
  // 0, or the code of the failure: -70023 (not convertible), -70017.
  sdint4 convert(const void *w, slength n, sdint4 cp, slength room) {
    slength need = 0;
    if (n < 0 || (n & 1) != 0) return EC_ZQL_INVALID_PARAM_VALUE;
    const udbyte *u = static_cast<const udbyte *>(w);
    // UTF-8 (every SQL text) is converted here, pairs as one character.
    const bool utf8 = cp == PG_UTF8;
    if (utf8) {
      need = u8_bytes(u, n);
      if (need < 0) return EC_ZQL_INVALID_PARAM_VALUE;
    } else if (!paired(w, n) ||
               kx_get_utf16_to_local_byte_num(static_cast<const char *>(w), n, cp, &need) != 0) {
      return EC_ZQL_INVALID_PARAM_VALUE;
    }
    char *dst = buf_;
    if (need + 1 > room) {
      heap_.reset(new (std::nothrow) char[static_cast<size_t>(need) + 1]);
      if (!heap_) return EC_ZQL_OUT_OF_MEMORY;
      dst = heap_.get();
    }
    slength chars = 0, used = 0, wrote = 0;
    if (utf8) {
      wrote = u16_to_u8(u, n, dst);
    } else if (need > 0 && (kx_Utf16ToLocal(static_cast<const char *>(w), n, cp, dst, need, &chars,
                                            &used, &wrote) != MBS_OK ||
                            used != n))
      return EC_ZQL_INVALID_PARAM_VALUE;
    dst[wrote] = 0;
    p_ = dst;
    n_ = wrote;
    return 0;
  }
  char *p() const { return p_; }
  slength n() const { return n_; }
  // Clears the converted text (passwords and PINs leave no copy behind).
  void wipe() {
    volatile char *v = p_;
    for (slength i = 0; i < n_; i++) v[i] = 0;
  }

 private:
  char buf_[kLocal];
  std::unique_ptr<char[]> heap_;
  char *p_ = buf_;
  slength n_ = 0;
};

// A local text of n bytes into the caller's UTF-16 buffer of cap bytes:
// as much as fits in cap - 2 bytes, then a zero unit (none when cap is
// below 2); *need gets the UTF-16 bytes of the whole text. 0 whole, 1 cut,
// or -70023 when the text has no UTF-16 form.
sdint4 put_wide(const char *local, slength n, sdint4 cp, void *buf, slength cap, slength *need) {
  slength whole = 0, wrote = 0, used = 0, chars = 0;
  udbyte *out = static_cast<udbyte *>(buf);
  if (cp == PG_UTF8) {
    if (u8_to_u16(local, n, nullptr, 0, &used, &whole) != 0) return EC_ZQL_INVALID_PARAM_VALUE;
    if (need) *need = whole;
    if (buf == nullptr) return 0;
    used = 0;
    if (cap > 2) u8_to_u16(local, n, out, cap - 2, &used, &wrote);
    if (cap >= 2) out[wrote] = out[wrote + 1] = 0;
    return used < n ? 1 : 0;
  }
  if (n > 0 && kx_get_local_to_utf16_byte_num(local, n, cp, &whole) != 0)
    return EC_ZQL_INVALID_PARAM_VALUE;
  if (need) *need = whole;
  if (buf == nullptr) return 0;
  if (cap > 2 && n > 0) {
    const sdint4 rc = kx_LocalToUtf16(local, n, cp, reinterpret_cast<char *>(out), cap - 2, &chars,
                                      &used, &wrote);
    if (rc != MBS_OK && rc != MBS_DST_FULL) return EC_ZQL_INVALID_PARAM_VALUE;
    // A character is never cut in two: a first unit of a pair at the end
    // goes with the rest of what did not fit.
    if (wrote >= 2) {
      udint2 last;
      memcpy(&last, out + wrote - 2, 2);
      if (last >= 0xD800 && last <= 0xDBFF) {
        wrote -= 2;
        used = -1;
      }
    }
  }
  if (cap >= 2) out[wrote] = out[wrote + 1] = 0;
  return used < n ? 1 : 0;
}

bool in(sdint4 v, std::initializer_list<sdint4> set) {
  for (sdint4 x : set)
    if (x == v) return true;
  return false;
}

// A text result read by a twin into a staging buffer: 1025 bytes first,
// and as long as the twin says the whole text is, when it is longer (so
// that no text is cut in staging). get(buf, cap, &len) is the twin's read.
template <class F>
sdint4 staged(F get, std::unique_ptr<char[]> *heap, char *stage, slength *len) {
  sdint4 rc = get(stage, kLocal + 1, len);
  if ((rc == 0 || rc == 1) && *len > kLocal) {
    heap->reset(new (std::nothrow) char[static_cast<size_t>(*len) + 1]);
    if (!*heap) return EC_ZQL_OUT_OF_MEMORY;
    rc = get(heap->get(), *len + 1, len);
  }
  return rc;
}

// What a get answers for a result that did not fit: 70004 recorded and 1
// (warn); nothing recorded and the twin's result (twin); or as warn, but
// judged by the room, the length less 2, against the whole text (room),
// so that an empty text into fewer than 2 bytes counts as cut too.
enum class on_cut { warn, twin, room };

// The end of a get: the converted result into the caller's buffer, and
// what a cut answers by the call's rule.
sdint4 finish_out(sdint2 htype, void *h, sdint4 twin_rc, const char *local, slength n, sdint4 cp,
                  void *buf, slength cap, slength *need, on_cut rule) {
  slength whole = 0;
  const sdint4 r = put_wide(local, n, cp, buf, cap, &whole);
  if (need) *need = whole;
  if (r < 0) {
    zql_add_diag_info(htype, h, r);
    return DSQL_ERROR;
  }
  const bool cut = rule == on_cut::room ? cap - 2 < whole : r == 1;
  if (!cut || rule == on_cut::twin) return twin_rc;
  zql_add_diag_info(htype, h, EC_ZQL_STR_TRUNC);
  return DSQL_SUCCESS_WITH_INFO;
}

// Texts of the connection attributes, in and out.
bool con_text_in(sdint4 a) {
  return in(a, {RAZA_ATTR_CURRENT_SCHEMA, RAZA_ATTR_APP_NAME, RAZA_ATTR_SSL_PATH, RAZA_ATTR_SSL_PWD,
                RAZA_ATTR_UKEY_NAME, RAZA_ATTR_UKEY_PIN, RAZA_ATTR_LOGIN_CERTIFICATE, 12429});
}
bool con_text_out(sdint4 a) {
  return in(a, {RAZA_ATTR_CURRENT_CATALOG, RAZA_ATTR_LOGIN_USER, RAZA_ATTR_CURRENT_SCHEMA,
                RAZA_ATTR_INSTANCE_NAME, RAZA_ATTR_LOGIN_SERVER, RAZA_ATTR_APP_NAME,
                RAZA_ATTR_SERVER_VERSION, RAZA_ATTR_SSL_PATH, RAZA_ATTR_UKEY_NAME,
                RAZA_ATTR_LAST_LOGIN_IP, RAZA_ATTR_LAST_LOGIN_DT, 12430});
}
bool desc_text_out(sdint4 f) {
  return in(f, {RAZA_DESC_TYPE_NAME, RAZA_DESC_TABLE_NAME, RAZA_DESC_SCHEMA_NAME,
                RAZA_DESC_CATALOG_NAME, RAZA_DESC_LABEL, RAZA_DESC_BASE_COLUMN_NAME,
                RAZA_DESC_BASE_TABLE_NAME, RAZA_DESC_LITERAL_PREFIX, RAZA_DESC_LITERAL_SUFFIX,
                RAZA_DESC_LOCAL_TYPE_NAME, RAZA_DESC_DATETIME_FORMAT, RAZA_DESC_NAME});
}

sdint4 local_cp(sdint2 htype, const void *h) { return zql_get_local_coding(htype, h); }

// What a twin left of a text in a staging buffer of kLocal + 1 bytes.
slength held(slength n) { return n < 0 ? 0 : n < kLocal ? n : kLocal; }

// An SQL text to the statement in UTF-8, with the statement's SQL code
// page 1 for the twin's call and back to its value after it.
template <class F>
sdint4 sql_w(dhstmt *stmt, const udint2 *sql, sdint4 len, F twin) {
  if (sql == nullptr) return twin(nullptr);
  if (!zql_stmt_valid(stmt)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&stmt->diag);
  if (len != DSQL_NTS && len <= 0) {
    zql_add_diag_info(DSQL_HANDLE_STMT, stmt, EC_ZQL_INVALID_STR_OR_BUF_LEN);
    return DSQL_ERROR;
  }
  local_text t;
  const sdint4 rc = t.convert(sql, wbytes(sql, len), PG_UTF8, kLocal);
  if (rc != 0) {
    zql_add_diag_info(DSQL_HANDLE_STMT, stmt, rc);
    return DSQL_ERROR;
  }
  const sdint4 keep = stmt->req.sql_charset;
  stmt->req.sql_charset = PG_UTF8;
  const sdint4 r = twin(reinterpret_cast<sdbyte *>(t.p()));
  stmt->req.sql_charset = keep;
  return r;
}

}  // namespace

// ---- connections --------------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_set_con_attrW(dhcon *con, sdint4 attr, dpointer val,
                                                 sdint4 len) {
  if (!con_text_in(attr)) return zql_set_con_attr(con, attr, val, len);
  if (zql_clear_diag_info(DSQL_HANDLE_DBC, con) != 0) return DSQL_INVALID_HANDLE;
  if (val == nullptr) return zql_set_con_attr(con, attr, val, len);
  local_text t;
  const sdint4 rc = t.convert(val, wbytes(val, len), local_cp(DSQL_HANDLE_DBC, con), kLocal);
  if (rc != 0) {
    zql_add_diag_info(DSQL_HANDLE_DBC, con, rc);
    return DSQL_ERROR;
  }
  const sdint4 r = zql_set_con_attr(con, attr, t.p(), static_cast<sdint4>(t.n()));
  t.wipe();
  return r;
}

extern "C" ZQL_EXPORT DPRETURN zql_get_con_attrW(dhcon *con, sdint4 attr, dpointer val,
                                                 sdint4 buf_len, sdint4 *len_out) {
  if (!con_text_out(attr)) return zql_get_con_attr(con, attr, val, buf_len, len_out);
  if (!tagged(DSQL_HANDLE_DBC, con)) return DSQL_INVALID_HANDLE;
  if (attr == 12430 && buf_len < 6) {
    zql_diag_clear(&con->diag);
    zql_add_diag_info(DSQL_HANDLE_DBC, con, EC_ZQL_BUF_NOT_ENOUGH);
    return DSQL_ERROR;
  }
  char stage[kLocal + 1];
  std::unique_ptr<char[]> heap;
  slength n = 0;
  const sdint4 rc = staged(
      [&](char *b, slength cap, slength *len) {
        sdint4 l = 0;
        const sdint4 r = zql_get_con_attr(con, attr, b, static_cast<sdint4>(cap), &l);
        *len = l;
        return r;
      },
      &heap, stage, &n);
  if ((rc != 0 && rc != 1) || val == nullptr) return rc;
  slength need = 0;
  const char *text = heap ? heap.get() : stage;
  const sdint4 r = finish_out(DSQL_HANDLE_DBC, con, rc, text, heap ? n : held(n),
                              local_cp(DSQL_HANDLE_DBC, con), val, buf_len, &need, on_cut::warn);
  if (len_out) *len_out = static_cast<sdint4>(need);
  return r;
}

extern "C" ZQL_EXPORT DPRETURN zql_loginW(dhcon *con, const udint2 *server, const udint2 *user,
                                          const udint2 *password) {
  if (server == nullptr || user == nullptr || password == nullptr)
    return zql_login_inner(con, reinterpret_cast<const char *>(server),
                           reinterpret_cast<const char *>(user),
                           reinterpret_cast<const char *>(password));
  if (zql_clear_diag_info(DSQL_HANDLE_DBC, con) != 0) return DSQL_INVALID_HANDLE;
  const sdint4 cp = local_cp(DSQL_HANDLE_DBC, con);
  local_text t[3];
  const udint2 *w[3] = {server, user, password};
  for (int i = 0; i < 3; i++) {
    const sdint4 rc = t[i].convert(w[i], wbytes(w[i], DSQL_NTS), cp, kLoginLocal);
    if (rc != 0) {
      zql_add_diag_info(DSQL_HANDLE_DBC, con, rc);
      return DSQL_ERROR;
    }
  }
  const sdint4 r =
      zql_login(con, reinterpret_cast<sdbyte *>(t[0].p()), reinterpret_cast<sdbyte *>(t[1].p()),
                reinterpret_cast<sdbyte *>(t[2].p()));
  t[2].wipe();
  return r;
}

// ---- statements ---------------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_exec_directW(dhstmt *stmt, const udint2 *sql, sdint4 sql_len) {
  return sql_w(stmt, sql, sql_len, [&](sdbyte *t) { return zql_exec_direct(stmt, t); });
}

extern "C" ZQL_EXPORT DPRETURN zql_prepareW(dhstmt *stmt, const udint2 *sql, sdint4 sql_len) {
  return sql_w(stmt, sql, sql_len, [&](sdbyte *t) { return zql_prepare(stmt, t); });
}

extern "C" ZQL_EXPORT DPRETURN zql_get_dataW(dhstmt *stmt, udint2 column, sdint2 c_type,
                                             dpointer buf, slength buf_len, slength *ind) {
  return zql_get_data_inner(stmt, column, c_type, buf, buf_len, ind, nullptr, 1);
}

extern "C" ZQL_EXPORT DPRETURN zql_set_cursor_nameW(dhstmt *stmt, const udint2 *name, sdint2 len) {
  if (name == nullptr || len == 0) return zql_set_cursor_name(stmt, nullptr, 0);
  if (!zql_stmt_valid(stmt)) return DSQL_INVALID_HANDLE;
  zql_diag_clear(&stmt->diag);
  local_text t;
  const sdint4 rc = t.convert(name, wbytes(name, len), local_cp(DSQL_HANDLE_STMT, stmt), kLocal);
  if (rc != 0) {
    zql_add_diag_info(DSQL_HANDLE_STMT, stmt, rc);
    return DSQL_ERROR;
  }
  return zql_set_cursor_name(stmt, reinterpret_cast<sdbyte *>(t.p()), static_cast<sdint2>(t.n()));
}

extern "C" ZQL_EXPORT DPRETURN zql_get_cursor_nameW(dhstmt *stmt, udint2 *buf, sdint2 buf_len,
                                                    sdint2 *name_len) {
  if (buf == nullptr) return zql_get_cursor_name(stmt, nullptr, buf_len, name_len);
  char stage[kLocal + 1];
  sdint2 n = 0;
  const sdint4 rc = zql_get_cursor_name(stmt, reinterpret_cast<sdbyte *>(stage), kLocal + 1, &n);
  if ((rc != 0 && rc != 1) || buf_len < 1) return rc;
  slength need = 0;
  const sdint4 r = finish_out(DSQL_HANDLE_STMT, stmt, rc, stage, held(n),
                              local_cp(DSQL_HANDLE_STMT, stmt), buf, buf_len, &need, on_cut::warn);
  if (name_len) *name_len = static_cast<sdint2>(need);
  return r;
}

extern "C" ZQL_EXPORT DPRETURN zql_desc_columnW(dhstmt *stmt, sdint2 column, udint2 *name,
                                                sdint2 name_len, sdint2 *name_out_len,
                                                sdint2 *sql_type, ulength *col_size,
                                                sdint2 *dec_digits, sdint2 *nullable) {
  char stage[kLocal + 1];
  sdint2 n = 0;
  const sdint4 rc =
      zql_desc_column(stmt, column, name ? reinterpret_cast<sdbyte *>(stage) : nullptr, kLocal + 1,
                      &n, sql_type, col_size, dec_digits, nullable);
  if ((rc != 0 && rc != 1) || name == nullptr) {
    if (name == nullptr && name_out_len && (rc == 0 || rc == 1)) *name_out_len = n;
    return rc;
  }
  const sdint4 cp = local_cp(DSQL_HANDLE_STMT, stmt);
  slength need = 0;
  const sdint4 r = finish_out(DSQL_HANDLE_STMT, stmt, rc, stage, held(n), cp, name, name_len, &need,
                              on_cut::room);
  if (name_out_len) *name_out_len = static_cast<sdint2>(need);
  return r;
}

extern "C" ZQL_EXPORT DPRETURN zql_col_attrW(dhstmt *stmt, udint2 column, udint2 attribute,
                                             dpointer text, sdint2 text_len, sdint2 *text_out_len,
                                             slength *number) {
  if (attribute == RAZA_DESC_DATETIME_FORMAT || !desc_text_out(attribute))
    return zql_col_attr(stmt, column, attribute, text, text_len, text_out_len, number);
  char stage[kLocal + 1];
  sdint2 n = 0;
  const sdint4 rc = zql_col_attr(stmt, column, attribute, stage, kLocal + 1, &n, number);
  if ((rc != 0 && rc != 1) || text == nullptr) return rc;
  slength need = 0;
  const sdint4 r =
      finish_out(DSQL_HANDLE_STMT, stmt, rc, stage, held(n), local_cp(DSQL_HANDLE_STMT, stmt), text,
                 text_len, &need, on_cut::warn);
  if (text_out_len) *text_out_len = static_cast<sdint2>(need);
  return r;
}

// ---- diagnostics -----------------------------------------------------------------

// A cut message is not recorded (the record read would otherwise be
// followed by one about reading it) and gives the twin's result.
extern "C" ZQL_EXPORT DPRETURN zql_get_diag_recW(sdint2 htype, dhandle h, sdint2 rec_num,
                                                 sdint4 *err_code, udint2 *err_msg, sdint2 buf_sz,
                                                 sdint2 *msg_len) {
  char stage[kLocal + 1];
  sdint2 n = 0;
  const sdint4 rc = zql_get_diag_rec(htype, h, rec_num, err_code, reinterpret_cast<sdbyte *>(stage),
                                     kLocal + 1, &n);
  if ((rc != 0 && rc != 1) || err_msg == nullptr) return rc;
  slength need = 0;
  const sdint4 r = finish_out(htype, h, rc, stage, held(n), local_cp(htype, h), err_msg, buf_sz,
                              &need, on_cut::twin);
  if (msg_len) *msg_len = static_cast<sdint2>(need);
  return r;
}

extern "C" ZQL_EXPORT DPRETURN zql_get_diag_fieldW(sdint2 htype, dhandle h, sdint2 rec_num,
                                                   sdint2 diag_id, dpointer info, slength buf_len,
                                                   slength *info_len) {
  if (!in(diag_id,
          {RAZA_DIAG_PRINT_INFO, RAZA_DIAG_EXPLAIN, RAZA_DIAG_SERVER_STAT, RAZA_DIAG_MESSAGE_TEXT}))
    return zql_get_diag_field(htype, h, rec_num, diag_id, info, buf_len, info_len);
  if (!tagged(htype, h)) return DSQL_INVALID_HANDLE;
  char stage[kLocal + 1];
  std::unique_ptr<char[]> heap;
  slength n = 0;
  const sdint4 rc = staged(
      [&](char *b, slength cap, slength *len) {
        return zql_get_diag_field(htype, h, rec_num, diag_id, b, cap, len);
      },
      &heap, stage, &n);
  if ((rc != 0 && rc != 1) || info == nullptr) return rc;
  const char *text = heap ? heap.get() : stage;
  slength need = 0;
  const sdint4 r = finish_out(htype, h, rc, text, heap ? n : held(n), local_cp(htype, h), info,
                              buf_len, &need, on_cut::warn);
  if (info_len) *info_len = need;
  return r;
}

// ---- descriptors --------------------------------------------------------------------

extern "C" ZQL_EXPORT DPRETURN zql_set_desc_fieldW(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                                   dpointer value, sdint4 buf_len) {
  if (field_id != RAZA_DESC_DATETIME_FORMAT && field_id != RAZA_DESC_NAME)
    return zql_set_desc_field(desc, rec_num, field_id, value, buf_len);
  if (zql_clear_diag_info(DSQL_HANDLE_DESC, desc) != 0) return DSQL_INVALID_HANDLE;
  if (value == nullptr) return zql_set_desc_field(desc, rec_num, field_id, value, buf_len);
  local_text t;
  const sdint4 rc =
      t.convert(value, wbytes(value, buf_len), local_cp(DSQL_HANDLE_DESC, desc), kLocal);
  if (rc != 0) {
    zql_add_diag_info(DSQL_HANDLE_DESC, desc,
                      rc == EC_ZQL_OUT_OF_MEMORY ? rc : EC_ZQL_INVALID_DESC_FIELD_ID);
    return DSQL_ERROR;
  }
  return zql_set_desc_field(desc, rec_num, field_id, t.p(), static_cast<sdint4>(t.n()));
}

extern "C" ZQL_EXPORT DPRETURN zql_get_desc_fieldW(dhdesc *desc, udint2 rec_num, sdint2 field_id,
                                                   dpointer value, sdint4 buf_len,
                                                   sdint4 *string_length) {
  if (!desc_text_out(field_id))
    return zql_get_desc_field(desc, rec_num, field_id, value, buf_len, string_length);
  if (!tagged(DSQL_HANDLE_DESC, desc)) return DSQL_INVALID_HANDLE;
  char stage[kLocal + 1];
  std::unique_ptr<char[]> heap;
  slength n = 0;
  const sdint4 rc = staged(
      [&](char *b, slength cap, slength *len) {
        sdint4 l = 0;
        const sdint4 r =
            zql_get_desc_field(desc, rec_num, field_id, b, static_cast<sdint4>(cap), &l);
        *len = l;
        return r;
      },
      &heap, stage, &n);
  if ((rc != 0 && rc != 1) || value == nullptr) return rc;
  const char *text = heap ? heap.get() : stage;
  slength need = 0;
  const sdint4 r =
      finish_out(DSQL_HANDLE_DESC, desc, rc, text, heap ? n : held(n),
                 local_cp(DSQL_HANDLE_DESC, desc), value, buf_len, &need, on_cut::warn);
  if (string_length) *string_length = static_cast<sdint4>(need);
  return r;
}

// As the diagnostic record: a cut name gives the twin's result and no record.
extern "C" ZQL_EXPORT DPRETURN zql_get_desc_recW(dhdesc *desc, udint2 rec_num, udint2 *name,
                                                 sdint2 buf_len, sdint2 *name_len, sdint2 *type,
                                                 sdint2 *sub_type, slength *length,
                                                 sdint2 *precision, sdint2 *scale,
                                                 sdint2 *nullable) {
  char stage[kLocal + 1];
  sdint2 n = 0;
  const sdint4 rc =
      zql_get_desc_rec(desc, rec_num, name ? reinterpret_cast<sdbyte *>(stage) : nullptr,
                       kLocal + 1, &n, type, sub_type, length, precision, scale, nullable);
  if ((rc != 0 && rc != 1) || name == nullptr) return rc;
  slength need = 0;
  const sdint4 r = finish_out(DSQL_HANDLE_DESC, desc, rc, stage, held(n),
                              local_cp(DSQL_HANDLE_DESC, desc), name, buf_len, &need, on_cut::twin);
  if (name_len) *name_len = static_cast<sdint2>(need);
  return r;
}

// ---- object descriptors ------------------------------------------------------------

// The type's name and schema of an object descriptor in UTF-16, from the
// code page of its connection; a cut text gives 1 and no record.
extern "C" ZQL_EXPORT DPRETURN zql_get_obj_desc_attrW(dhobjdesc *obj_desc, udint4 fld_no,
                                                      udint2 attr_id, dpointer buf, udint4 buf_len,
                                                      slength *len) {
  if (attr_id != RAZA_ATTR_OBJ_NAME && attr_id != RAZA_ATTR_OBJ_SCHAME)
    return zql_get_obj_desc_attr(obj_desc, fld_no, attr_id, buf, buf_len, len);
  char stage[kLocal + 1];
  slength n = 0;
  const sdint4 rc = zql_get_obj_desc_attr(obj_desc, fld_no, attr_id, stage, kLocal + 1, &n);
  if ((rc != 0 && rc != 1) || buf == nullptr) return rc;
  const sdint4 cp = zql_get_local_coding(DSQL_HANDLE_OBJDESC, obj_desc);
  slength need = 0;
  const sdint4 r = put_wide(stage, held(n), cp, buf, static_cast<slength>(buf_len), &need);
  if (r < 0) {
    zql_diag(obj_desc, r);
    return DSQL_ERROR;
  }
  if (len) *len = need;
  return r == 1 ? DSQL_SUCCESS_WITH_INFO : rc;
}
