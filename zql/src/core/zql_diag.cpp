// Diagnostic areas: records with their codes and texts, the header fields
// the parsers write, and the two readers of the call interface.
#include "zql/src/core/zql_diag.h"

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "knl/di_mem.h"
#include "pub/mout.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_msgtab.h"
#include "zql/src/core/zql_utf8.h"
#include "zql/src/zql_handles.h"

namespace {

// An area is written by the call that runs on its handle and read by any
// thread sharing the handle, so every reading and writing of its records
// and texts holds a lock. Areas have none of their own: the lock is one of
// a fixed set, picked by the area's address, which also serves areas on
// the stack. No other lock of the call interface is taken while one is
// held (the memory manager's may be), and never two of them at once.
struct alignas(64) area_mutex {
  // The static initialiser needs no run-time constructor, so an area can be locked even while
  // other objects are still being constructed during loading.
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
};
constexpr size_t kAreaLocks = 64;  // lock_index gives 6 bits
area_mutex g_area_locks[kAreaLocks];

// Drops the low four address bits, multiplies by an odd 64-bit constant and keeps the top 6 bits,
// so the result is always 0..63. Address 0x10 gives 1 after the shift, the product starts with
// 0x9E, and its top six bits make index 39. Different areas can get the same index.
size_t lock_index(const diag_area *a) {
  return (size_t)((((uintptr_t)a >> 4) * 0x9E3779B97F4A7C15ull) >> 58);
}

// Holds the area's lock for a scope. The mutex is not recursive, so code inside such a scope must
// use the _locked helpers and not the public functions, which would lock again.
class area_lock {
 public:
  explicit area_lock(const diag_area *a) : mu_(&g_area_locks[lock_index(a)].mu) {
    pthread_mutex_lock(mu_);
  }
  ~area_lock() { pthread_mutex_unlock(mu_); }
  area_lock(const area_lock &) = delete;
  area_lock &operator=(const area_lock &) = delete;

 private:
  pthread_mutex_t *mu_;
};

// Frees the texts a record owns and nulls the pointers, so a later pass over the same slot finds
// nothing to free. Code, position and msg_len stay as they were.
void rec_free(diag_rec *r) {
  di_free(nullptr, r->msg);
  r->msg = nullptr;
  di_free(nullptr, r->detail);
  r->detail = nullptr;
  r->detail_len = 0;
}

// Overwrites the text pointers without freeing them, so a record that owns texts must go through
// rec_free first. A column and row of -1 mean that the record has no position.
void rec_clear(diag_rec *r) {
  memset(r, 0, sizeof *r);
  r->column = r->row = -1;
}

// Slot for the next record; null when memory runs out.
diag_rec *next_slot(diag_area *a) {
  // The first record lives inside the area, so reporting a single error needs no allocation for
  // the slot.
  if (a->n_rec == 0) return &a->first;
  // cap counts the embedded record too, so ext holds cap - 1 entries. With n_rec 1 and cap 1, cap
  // becomes 4, ext gets 3 entries and ext[0] is returned. With n_rec 4 and cap 4, cap becomes 8,
  // the 3 old entries are copied and ext[3] is returned.
  if (a->n_rec >= a->cap) {
    sdint4 cap = a->cap < 4 ? 4 : a->cap * 2;  // records in first + ext
    auto *ext = (diag_rec *)di_malloc(nullptr, (size_t)(cap - 1) * sizeof(diag_rec), KX_FLINE);
    // Nothing has been changed yet, so on failure the area keeps its old array and records.
    if (ext == nullptr) return nullptr;
    if (a->ext) memcpy(ext, a->ext, (size_t)(a->cap - 1) * sizeof(diag_rec));
    di_free(nullptr, a->ext);
    a->ext = ext;
    a->cap = cap;
  }
  // The slot is neither cleared nor counted here: the caller fills every field and then raises
  // n_rec.
  return &a->ext[a->n_rec - 1];
}

// Copies exactly n bytes and adds the NUL itself, so the source need not be terminated. The caller
// owns the result; null means out of memory.
char *dup_bytes(const char *s, size_t n) {
  char *p = (char *)di_malloc(nullptr, n + 1, KX_FLINE);
  if (p == nullptr) return nullptr;
  memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

void free_texts(diag_area *a) {
  di_free(nullptr, a->print_info);
  di_free(nullptr, a->explain);
  di_free(nullptr, a->svr_stat);
  a->print_info = a->explain = a->svr_stat = nullptr;
}

// A record's text in its code page into buf; the full length out. 1 when cut.
sdint4 rec_text(const diag_rec *r, char *buf, sdint4 cap, sdint4 *len_out) {
  if (r->msg != nullptr) {
    // A stored text is handed out byte for byte, with no conversion. With n 10 and cap 8, 7 bytes
    // and the NUL are written and 1 is returned; with n 7 the text just fits.
    sdint4 n = r->msg_len;
    if (len_out) *len_out = n;
    // Without a buffer this is only a length query, which does not count as cut.
    if (buf == nullptr || cap <= 0) return 0;
    sdint4 k = n < cap ? n : cap - 1;
    memcpy(buf, r->msg, (size_t)k);
    buf[k] = '\0';
    return k < n ? 1 : 0;
  }
  // A record without its own text is looked up by code at reading time, in the language stored
  // with the record. A code that no table knows reads as an empty text.
  const char *t = zql_msg_text(r->code, r->lang);
  if (t == nullptr) t = "";
  sdint4 whole = 0;
  sdint4 rc = zql_utf8_to_local(t, -1, r->code_page, buf, cap, &whole);
  if (rc < 0) {  // not representable: the English text is plain ASCII
    t = zql_msg_text(r->code, KX_LANG_EN);
    rc = zql_utf8_to_local(t ? t : "", -1, PG_UTF8, buf, cap, &whole);
  }
  if (len_out) *len_out = whole;
  // The NUL needs a byte as well, so a text of 8 bytes in a buffer of 8 already counts as cut.
  return (buf != nullptr && cap > 0 && whole >= cap) ? 1 : 0;
}

// Copies a text field; 0, 1 when cut, -1 for a negative length.
sdint4 put_text(const char *t, dpointer buf, slength buf_len, slength *info_len) {
  // A null text is treated as empty. The full length is reported before the buffer is checked, so
  // the caller learns it even when the call fails or cuts the text.
  size_t n = t ? strlen(t) : 0;
  if (info_len) *info_len = (slength)n;
  if (buf == nullptr) return buf_len >= 0 ? 0 : -1;
  if (buf_len < 0) return -1;
  // A buffer of size zero has no room even for the NUL, so nothing is written and any non-empty
  // text counts as cut.
  if (buf_len == 0) return n ? 1 : 0;
  size_t k = n < (size_t)buf_len ? n : (size_t)buf_len - 1;
  memcpy(buf, t ? t : "", k);
  ((char *)buf)[k] = '\0';
  return k < n ? 1 : 0;
}

// The caller holds the area's lock.
void clear_locked(diag_area *a) {
  // Every call clears first: most often there is nothing to free.
  if (a->n_rec == 0 && a->print_info == nullptr && a->explain == nullptr &&
      a->svr_stat == nullptr) {
    // The row id and row count are reset here too, since they can be set while the area has no
    // records or texts.
    a->rowid_hi = 0;
    a->rowid_lo = 0;
    a->row_count = 0;
    return;
  }
  // n_rec must keep its value during this loop, because zql_get_diag_nth_rec returns null for any
  // number above it. The ext array stays allocated for the next records; zql_deinit_diag frees it.
  for (sdint4 i = 1; i <= a->n_rec; i++) {
    diag_rec *r = zql_get_diag_nth_rec(a, i);
    if (r->msg || r->detail) rec_free(r);
  }
  a->n_rec = 0;  // add_locked writes every field of a reused record
  if (a->print_info || a->explain || a->svr_stat) free_texts(a);
  a->rowid_hi = 0;
  a->rowid_lo = 0;
  a->row_count = 0;
}

// Takes copy (owned text of n bytes, or null); frees it when no slot is left.
bool add_locked(diag_area *a, sdint4 code, sdint8 column, sdint8 row, char *copy, size_t n,
                sdint4 language, sdint4 code_page) {
  // From here on copy belongs to this function: it ends up in the record or is freed, so callers
  // must not touch it after the call, whatever the result.
  diag_rec *r = next_slot(a);
  if (r == nullptr) {
    di_free(nullptr, copy);
    return false;
  }
  r->code = code;
  r->msg = copy;
  r->msg_len = (sdint4)n;
  r->lang = language;
  r->code_page = code_page;
  r->column = column;
  r->row = row;
  r->detail = nullptr;
  r->detail_len = 0;
  // Counted only after the fields are written. next_slot uses n_rec to find the free slot, so it
  // has to grow by one for each record added.
  a->n_rec++;
  return true;
}

// Takes detail (owned text of n bytes, or null) as record n's detail (-1:
// the last record); frees it when there is no such record.
void set_detail_locked(diag_area *a, sdint4 n, char *detail, size_t len) {
  // With -1 and an empty area the lookup is for record 0, which yields null, so the detail is
  // freed like that of any other missing record.
  diag_rec *r = zql_get_diag_nth_rec(a, n == -1 ? a->n_rec : n);
  if (r == nullptr) {
    di_free(nullptr, detail);
    return;
  }
  // An earlier detail is replaced, and a null detail simply removes it.
  di_free(nullptr, r->detail);
  r->detail = detail;
  r->detail_len = (sdint4)len;
}

}  // namespace

// Meant for raw memory: it zeroes the area without freeing anything and takes no lock. Calling it
// on an area in use would lose the texts and the ext array. cap starts at 1 for the embedded
// record.
extern "C" ZQL_EXPORT void zql_init_diag(diag_area *a, sdint2 htype, void *owner) {
  if (a == nullptr) return;
  memset(a, 0, sizeof *a);
  a->htype = htype;
  a->owner = owner;
  a->cap = 1;
  a->last_exec_code = ZQL_DIAG_LAST_EXEC_INIT;
  rec_clear(&a->first);
}

extern "C" ZQL_EXPORT void zql_diag_clear(diag_area *a) {
  if (a == nullptr) return;
  area_lock l(a);
  clear_locked(a);
}

// Leaves an empty area with cap 1 and no ext array, the state next_slot can grow from again.
extern "C" ZQL_EXPORT void zql_deinit_diag(diag_area *a) {
  if (a == nullptr) return;
  area_lock l(a);
  clear_locked(a);
  di_free(nullptr, a->ext);
  a->ext = nullptr;
  a->cap = 1;
}

// Numbers run from 1 to n_rec: record 1 is the embedded one, record 2 is ext[0]. It takes no lock,
// because its callers here already hold it. The pointer is good only while that lock is held,
// since adding records can move ext and clearing frees the texts.
extern "C" ZQL_EXPORT diag_rec *zql_get_diag_nth_rec(const diag_area *a, sdint4 n) {
  if (a == nullptr || n < 1 || n > a->n_rec) return nullptr;
  return n == 1 ? const_cast<diag_rec *>(&a->first) : &a->ext[n - 2];
}

extern "C" void zql_diag_del_last_rec(diag_area *a) {
  if (a == nullptr) return;
  area_lock l(a);
  if (a->n_rec == 0) return;
  diag_rec *r = a->n_rec == 1 ? &a->first : &a->ext[a->n_rec - 2];
  // The texts go first, because rec_clear zeroes the pointers to them.
  rec_free(r);
  rec_clear(r);
  a->n_rec--;
}

// The count is a snapshot; another thread sharing the handle may change it as soon as the lock is
// released.
extern "C" sdint4 zql_diag_count(const diag_area *a) {
  if (a == nullptr) return 0;
  area_lock l(a);
  return a->n_rec;
}

// The text is made empty first, so the caller gets a terminated string on every path. The return
// value is 0 when there is no record.
extern "C" sdint4 zql_diag_first_code(const diag_area *a, char *text, size_t cap) {
  if (text != nullptr && cap > 0) text[0] = '\0';
  if (a == nullptr) return 0;
  area_lock l(a);
  const diag_rec *r = zql_get_diag_nth_rec(a, 1);
  if (r == nullptr) return 0;
  // Only a stored text is copied. A record added by code alone returns its code and leaves the
  // text empty, with no lookup in the message tables.
  if (r->msg != nullptr && text != nullptr && cap > 0) kx_snprintf(text, cap, "%s", r->msg);
  return r->code;
}

extern "C" ZQL_EXPORT void zql_diag_add_rec(diag_area *a, sdint4 code, sdint8 column, sdint8 row,
                                            const char *text, sdint4 language, sdint4 code_page) {
  if (a == nullptr) return;
  char *copy = nullptr;
  size_t n = 0;
  if (text != nullptr) {
    n = strlen(text);
    // The copy is made before the lock is taken, which keeps the locked section short. If it
    // fails, no record is added at all.
    copy = dup_bytes(text, n);
    if (copy == nullptr) return;
  }
  area_lock l(a);
  add_locked(a, code, column, row, copy, n, language, code_page);
}

// A null text removes the detail of the record. As in zql_diag_add_rec, the copy is made outside
// the lock, and a failed copy leaves the old detail in place.
extern "C" void zql_diag_set_detail(diag_area *a, sdint4 n, const char *text) {
  if (a == nullptr) return;
  char *copy = nullptr;
  size_t len = 0;
  if (text != nullptr) {
    len = strlen(text);
    copy = dup_bytes(text, len);
    if (copy == nullptr) return;
  }
  area_lock l(a);
  set_detail_locked(a, n, copy, len);
}

// The null text makes rec_text fetch the message by code when the record is read.
extern "C" void zql_diag_add_code(diag_area *a, sdint4 code, sdint4 lang, sdint4 code_page) {
  zql_diag_add_rec(a, code, -1, -1, nullptr, lang, code_page);
}

extern "C" void zql_handle_diag(const void *h, sdint4 code) {
  if (h == nullptr) return;
  udint8 tag = __atomic_load_n(&((const hhead *)h)->magic, __ATOMIC_ACQUIRE);
  // The bound is checked before the cast to sdint2, which could otherwise turn a large value into
  // one that looks like a handle type.
  if (tag > DSQL_HANDLE_BFILE) return;
  sdint4 lang = 0, cp = 0;
  diag_area *a = zql_diag_of_handle((sdint2)tag, const_cast<void *>(h), &lang, &cp);
  if (a) zql_diag_add_code(a, code, lang, cp);
}

namespace {

// Constant-initialised: the object layer installs it while the library
// loads, which a later dynamic initialisation would undo.
constinit zql_diag_obj_area_fn g_obj_area = nullptr;

// Language and code page come from the connection, or from the zql_mdl settings when there is
// none. A positive code is a warning and gives DSQL_SUCCESS_WITH_INFO, any other gives DSQL_ERROR.
// The result depends on the code alone, even if memory ran out and no record was stored.
sdint4 on_con(diag_area *a, const dhcon *con, sdint4 code, const char *text, sdint8 column,
              sdint8 row) {
  zql_diag_add_rec(a, code, column, row, text, con ? con->cnvt_info.lang_id : zql_mdl_get_lang_id(),
                   con ? con->cnvt_info.local_code : zql_mdl_get_local_code());
  return code > 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_ERROR;
}

}  // namespace

sdint4 zql_diag(diag_area *a, const dhcon *con, sdint4 code, const char *text, sdint8 column,
                sdint8 row) {
  return on_con(a, con, code, text, column, row);
}
// For callers that hold only the conversion settings; c must not be null here, unlike con in the
// overload above.
sdint4 zql_diag(diag_area *a, const con_cnvt_info *c, sdint4 code, const char *text, sdint8 column,
                sdint8 row) {
  zql_diag_add_rec(a, code, column, row, text, c->lang_id, c->local_code);
  return code > 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_ERROR;
}
// An environment has its own language and code page, so no connection is consulted.
sdint4 zql_diag(dhenv *env, sdint4 code, const char *text) {
  zql_diag_add_rec(&env->diag, code, -1, -1, text, env->lang_id, env->local_code);
  return code > 0 ? DSQL_SUCCESS_WITH_INFO : DSQL_ERROR;
}
sdint4 zql_diag(dhcon *con, sdint4 code, const char *text) {
  return on_con(&con->diag, con, code, text, -1, -1);
}
// The record goes into the statement's own area, and the connection supplies only language and
// code page. The descriptor, locator and bfile overloads work the same way.
sdint4 zql_diag(dhstmt *s, sdint4 code, const char *text, sdint8 column, sdint8 row) {
  return on_con(&s->diag, s->con, code, text, column, row);
}
sdint4 zql_diag(dhdesc *d, sdint4 code, const char *text) {
  return on_con(&d->diag, d->con, code, text, -1, -1);
}
sdint4 zql_diag(dhloblctr *l, sdint4 code, const char *text, sdint8 column, sdint8 row) {
  return on_con(&l->diag, l->con, code, text, column, row);
}
sdint4 zql_diag(dhbfile *f, sdint4 code, const char *text) {
  return on_con(&f->diag, f->con, code, text, -1, -1);
}

// Appends the records of one area to another without clearing the target first. Row count, row id
// and the print, explain and statistics texts are not copied.
extern "C" ZQL_EXPORT void zql_copy_diag_info(const diag_area *from, diag_area *to) {
  if (from == nullptr || to == nullptr || from == to) return;
  // Taken out under the one lock, then added under the other: the two
  // areas may share a lock.
  struct taken {
    // A plain copy of the record, whose msg and detail still point into the source area. Once the
    // source lock is released only its numbers may be used; the texts are in copy and detail.
    diag_rec r;
    char *copy;
    char *detail;
  };
  std::vector<taken> recs;
  {
    area_lock l(from);
    recs.reserve((size_t)from->n_rec);
    for (sdint4 i = 1; i <= from->n_rec; i++) {
      const diag_rec *r = zql_get_diag_nth_rec(from, i);
      char *copy = r->msg ? dup_bytes(r->msg, (size_t)r->msg_len) : nullptr;
      if (r->msg && copy == nullptr) continue;  // out of memory drops the record
      // If this copy fails, the record is still taken over, only without its detail.
      char *detail = r->detail ? dup_bytes(r->detail, (size_t)r->detail_len) : nullptr;
      recs.push_back({*r, copy, detail});
    }
  }
  area_lock l(to);
  for (const taken &t : recs) {
    bool added = add_locked(to, t.r.code, t.r.column, t.r.row, t.copy,
                            t.copy ? (size_t)t.r.msg_len : 0, t.r.lang, t.r.code_page);
    // -1 names the record just added. The lock is held across both steps, so no other thread can
    // add one in between.
    if (added)
      set_detail_locked(to, -1, t.detail, (size_t)t.r.detail_len);
    else
      di_free(nullptr, t.detail);
  }
}

// A plain store without a lock. While nothing is installed, object and object descriptor handles
// have no area.
extern "C" void zql_diag_install_obj_area(zql_diag_obj_area_fn fn) { g_obj_area = fn; }

// Finds the area of a handle after checking that its magic fits the stated type, and returns null
// otherwise. lang and cp may be null when the caller does not need them.
extern "C" diag_area *zql_diag_of_handle(sdint2 htype, void *h, sdint4 *lang, sdint4 *cp) {
  const dhcon *con = nullptr;
  diag_area *a = nullptr;
  switch (htype) {
    case DSQL_HANDLE_ENV:
      if (!hhead_magic_valid(h, DSQL_HANDLE_ENV)) return nullptr;
      if (lang) *lang = ((dhenv *)h)->lang_id;
      if (cp) *cp = ((dhenv *)h)->local_code;
      return &((dhenv *)h)->diag;
    case DSQL_HANDLE_DBC:
      if (!hhead_magic_valid(h, DSQL_HANDLE_DBC)) return nullptr;
      con = (dhcon *)h;
      a = &((dhcon *)h)->diag;
      break;
    case DSQL_HANDLE_STMT:
      // Reading the records of an unusable statement is still allowed.
      if (!hhead_magic_valid(h, DSQL_HANDLE_STMT)) return nullptr;
      con = ((dhstmt *)h)->con;
      a = &((dhstmt *)h)->diag;
      break;
    case DSQL_HANDLE_DESC:
      if (!hhead_magic_valid(h, DSQL_HANDLE_DESC)) return nullptr;
      con = ((dhdesc *)h)->con;
      a = &((dhdesc *)h)->diag;
      break;
    case DSQL_HANDLE_LOB_LOCATOR:
      if (!hhead_magic_valid(h, DSQL_HANDLE_LOB_LOCATOR)) return nullptr;
      con = ((dhloblctr *)h)->con;
      a = &((dhloblctr *)h)->diag;
      break;
    case DSQL_HANDLE_BFILE:
      if (!hhead_magic_valid(h, DSQL_HANDLE_BFILE)) return nullptr;
      con = ((dhbfile *)h)->con;
      a = &((dhbfile *)h)->diag;
      break;
    case DSQL_HANDLE_OBJECT:
    case DSQL_HANDLE_OBJDESC:
      if (g_obj_area == nullptr) return nullptr;
      // The hook can also set con; if it leaves it null, language and code page come from the
      // zql_mdl settings below.
      a = g_obj_area(htype, h, &con);
      if (a == nullptr) return nullptr;
      break;
    default:
      return nullptr;
  }
  if (lang) *lang = con ? con->cnvt_info.lang_id : zql_mdl_get_lang_id();
  if (cp) *cp = con ? con->cnvt_info.local_code : zql_mdl_get_local_code();
  return a;
}

// A caller can read with rec_num 1, 2, 3 and so on until DSQL_NO_DATA, which marks the first
// number past the last record. A number below 1 is an error instead.
extern "C" sdint4 zql_get_diag_rec_inner(sdint2 htype, dhandle h, sdint2 rec_num, sdint4 *err_code,
                                         sdbyte *err_msg, sdint2 buf_sz, sdint2 *msg_len) {
  diag_area *a = zql_diag_of_handle(htype, h, nullptr, nullptr);
  if (a == nullptr) return DSQL_INVALID_HANDLE;
  if (rec_num < 1 || buf_sz < 0) return DSQL_ERROR;
  area_lock l(a);
  const diag_rec *r = zql_get_diag_nth_rec(a, rec_num);
  if (r == nullptr) return DSQL_NO_DATA;
  if (err_code) *err_code = r->code;
  sdint4 whole = 0;
  sdint4 cut = rec_text(r, (char *)err_msg, buf_sz, &whole);
  // This is the full length, not the number of bytes copied, so a caller can see how large a
  // buffer it needs. It is capped at 32767, the largest sdint2.
  if (msg_len) *msg_len = (sdint2)(whole > 32767 ? 32767 : whole);
  return cut ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS;
}

extern "C" sdint4 zql_get_diag_field_inner(sdint2 htype, dhandle h, sdint2 rec_num, sdint2 id,
                                           dpointer buf, slength buf_len, slength *info_len) {
  diag_area *a = zql_diag_of_handle(htype, h, nullptr, nullptr);
  if (a == nullptr) return DSQL_INVALID_HANDLE;
  area_lock l(a);
  switch (id) {  // header fields: any record number
    case RAZA_DIAG_DYNAMIC_FUNCTION_CODE:
    case RAZA_DIAG_NUMBER:
    case RAZA_DIAG_EXECID: {
      if (buf == nullptr) return DSQL_ERROR;
      sdint4 v = id == RAZA_DIAG_NUMBER   ? a->n_rec
                 : id == RAZA_DIAG_EXECID ? a->exec_id
                                          : (sdint4)a->dyn_fcode;
      // memcpy puts no alignment demand on the caller's buffer, which needs room for the four
      // bytes of an sdint4.
      memcpy(buf, &v, sizeof v);
      if (info_len) *info_len = sizeof v;
      return DSQL_SUCCESS;
    }
    case RAZA_DIAG_ROW_COUNT:
      if (buf == nullptr) return DSQL_ERROR;
      memcpy(buf, &a->row_count, sizeof a->row_count);
      if (info_len) *info_len = sizeof a->row_count;
      return DSQL_SUCCESS;
    case RAZA_DIAG_ROWID: {
      // A row id takes 12 bytes: 8 from rowid_hi, then 4 from rowid_lo at offset 8.
      if (buf == nullptr || buf_len < 12) return DSQL_ERROR;
      memcpy(buf, &a->rowid_hi, 8);
      memcpy((char *)buf + 8, &a->rowid_lo, 4);
      if (info_len) *info_len = 12;
      return DSQL_SUCCESS;
    }
    case RAZA_DIAG_PRINT_INFO:
      // The 0, 1 or -1 of put_text is passed on as the result of the call, here and for the other
      // text fields.
      return put_text(a->print_info, buf, buf_len, info_len);
    case RAZA_DIAG_EXPLAIN:
      return put_text(a->explain, buf, buf_len, info_len);
    case RAZA_DIAG_SERVER_STAT:
      return put_text(a->svr_stat, buf, buf_len, info_len);
    default:
      break;
  }
  // An unknown field is refused before the record number is looked at, so it gives DSQL_ERROR even
  // in an empty area.
  if (id != RAZA_DIAG_ERROR_CODE && id != RAZA_DIAG_MESSAGE_TEXT && id != RAZA_DIAG_COLUMN_NUMBER &&
      id != RAZA_DIAG_ROW_NUMBER && id != RAZA_DIAG_DETAIL)
    return DSQL_ERROR;
  if (rec_num < 1) return DSQL_ERROR;
  const diag_rec *r = zql_get_diag_nth_rec(a, rec_num);
  if (r == nullptr) return DSQL_NO_DATA;
  // A record without a detail reads as an empty string, not as missing data.
  if (id == RAZA_DIAG_DETAIL) return put_text(r->detail, buf, buf_len, info_len);
  if (id == RAZA_DIAG_MESSAGE_TEXT) {
    // A null buffer is accepted only with length 0, which asks for the length of the message
    // alone.
    if (buf_len < 0 || (buf == nullptr && buf_len != 0)) return DSQL_ERROR;
    sdint4 whole = 0;
    // rec_text takes an sdint4 capacity, so a larger length is capped instead of being narrowed to
    // a wrong value.
    sdint4 cap = buf_len > 0x7FFFFFFF ? 0x7FFFFFFF : (sdint4)buf_len;
    sdint4 cut = rec_text(r, (char *)buf, buf ? cap : 0, &whole);
    if (info_len) *info_len = whole;
    return cut ? DSQL_SUCCESS_WITH_INFO : DSQL_SUCCESS;
  }
  if (buf == nullptr) return DSQL_ERROR;
  if (id == RAZA_DIAG_ERROR_CODE) {
    memcpy(buf, &r->code, sizeof r->code);
    if (info_len) *info_len = sizeof r->code;
  } else {
    // Both are 8-byte values, and -1 comes back when the record was added without a position.
    sdint8 v = id == RAZA_DIAG_COLUMN_NUMBER ? r->column : r->row;
    memcpy(buf, &v, sizeof v);
    if (info_len) *info_len = sizeof v;
  }
  return DSQL_SUCCESS;
}

// ---- message tables -------------------------------------------------------------

extern "C" const char *zql_msg_text(sdint4 code, sdint4 lang) {
  // The language is an index into each entry's texts, so anything outside 0..2 is replaced by
  // English.
  if (lang < 0 || lang > 2) lang = KX_LANG_EN;
  // Error codes run downwards from ZQL_ERR_FIRST, so the index is the distance below it: a code
  // two lower picks entry 2. The warning ranges below run upwards.
  if (code <= ZQL_ERR_FIRST && code >= ZQL_ERR_LAST)
    return zql_err_info[ZQL_ERR_FIRST - code].text[lang];
  if (code >= ZQL_WARN_FIRST && code <= ZQL_WARN_LAST)
    return zql_warn_info[code - ZQL_WARN_FIRST].text[lang];
  if (code >= SVR_WARN_FIRST && code <= SVR_WARN_LAST)
    return svr_warn_info[code - SVR_WARN_FIRST].text[lang];
  // Callers have to expect null for a code outside the three ranges.
  return nullptr;
}

// Picks the text for the connection's language and converts it to its code page in out. Returns
// the number of bytes stored, or a negative value from a failed conversion.
extern "C" ZQL_EXPORT sdint4 zql_error_msg_build(dhcon *con, const char *text_zh,
                                                 const char *text_zh_tw, const char *text_en,
                                                 char *out, sdint4 cap) {
  if (out == nullptr || cap < 1) return EC_ZQL_BUF_NOT_ENOUGH;
  sdint4 lang = con ? con->cnvt_info.lang_id : zql_mdl_get_lang_id();
  sdint4 cp = con ? con->cnvt_info.local_code : zql_mdl_get_local_code();
  const char *t = lang == KX_LANG_CN ? text_zh : lang == KX_LANG_TW ? text_zh_tw : text_en;
  // A missing translation falls back to the English text, and to an empty one if that is missing
  // too.
  if (t == nullptr) t = text_en ? text_en : "";
  sdint4 whole = 0;
  sdint4 rc = zql_utf8_to_local(t, -1, cp, out, cap, &whole);
  if (rc < 0) return rc;
  // Measured on out itself, so a text that had to be cut reports what was stored and not its full
  // length.
  return (sdint4)strlen(out);
}

// Packs state and mode into one number from 1 to 9: the mode gives the column 1..3 and the state
// adds 0, 3 or 6. State 4 with mode 2 gives 6 + 2 = 8, and state 5 with mode 0 gives 3. Any other
// state or mode gives 0.
extern "C" ZQL_EXPORT sdint4 zql_svr_stat_mode_chk(sdint4 state, sdint4 mode) {
  sdint4 col;
  switch (mode) {
    case 1:
      col = 1;
      break;  // primary
    case 2:
      col = 2;
      break;  // standby
    case 0:
      col = 3;
      break;  // normal
    default:
      return 0;
  }
  switch (state) {
    case 5:
      return col;  // suspend
    case 3:
      return 3 + col;  // mount
    case 4:
      return 6 + col;  // open
    default:
      return 0;
  }
}

namespace {
// Function codes of server statement kinds 128..271. The rows that the
// statements layer acts on are filled as its parsers land; the rest are 0.
constexpr udint2 kFcodeFirst = 128;
constexpr udint2 kFcodeN = 144;
// Filled at compile time and indexed by kind - 128, so kind 150 sits at v[22] and kind 166 at
// v[38].
struct fcode_table {
  udint2 v[kFcodeN] = {};
  constexpr fcode_table() {
    v[150 - kFcodeFirst] = 19;  // transaction settings
    v[166 - kFcodeFirst] = 19;
  }
};
constexpr fcode_table kFcodes;
}  // namespace

extern "C" ZQL_EXPORT udint2 zql_sqlret2fcode(udint2 kind) {
  // The check keeps the index within 0..143: kind 271 reads the last entry, while 127 and 272
  // return 0 without touching the table.
  if (kind < kFcodeFirst || kind >= kFcodeFirst + kFcodeN) return 0;
  return kFcodes.v[kind - kFcodeFirst];
}
