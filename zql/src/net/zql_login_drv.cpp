// The login driver behind zql_login and zql_login2.
#include "zql/src/net/zql_login_drv.h"

#include <string.h>
#include <strings.h>
#include <time.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/aq_print.h"
#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "crypto/cyt.h"
#include "err/elog.h"
#include "os/os_interlock.h"
#include "os/os_mem.h"
#include "pub/mout.h"
#include "pub/utl_misc.h"
#include "pub/utl_rowid.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/core/zql_log.h"
#include "zql/src/core/zql_mdl.h"
#include "zql/src/core/zql_msgtab.h"
#include "zql/src/core/zql_svc.h"
#include "zql/src/core/zql_trace.h"
#include "zql/src/net/zql_conn.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_login.h"
#include "zql/src/net/zql_wallet.h"
#include "zql/src/zql_handles.h"

namespace {

// A server that answers this code ends only its own attempt: driver::run goes on to the next
// address and leaves this one unmarked.
constexpr sdint4 kSvrSessLimit = -6001;
constexpr sdint4 kIpc = 2;
// Returned while a RADIUS challenge is open: the caller calls the login again and passes the
// answer as the password.
constexpr sdint4 kRcPending = 99;
// Stands for "not acceptable" and is the start value of best_lv_, so it has to be larger than
// every real level; the table in zql_adjust_switch_level gives 11 at most.
constexpr udint4 kNone = ZQL_SWITCH_LEVEL_NONE;
constexpr sdint4 kNoMatchPauseMs = 1000;
// Up to this many addresses, the positions that failed in a round fit in the driver object; a
// longer list takes a heap array.
constexpr udint4 kFailedOnStack = 100;
// A soft limit: detail() checks it before adding a line, so the text can pass it by one line and
// the closing dots.
constexpr size_t kDetailMax = 8192;

// ---- the failover state behind the default slots ----------------------------
// The module's process-wide state of services (zql_svc); a driver used
// before start-up (tests) gets a state of its own.

zql_svc_state g_own_state;
std::once_flag g_own_once;
sdint8 (*g_clock)(void) = nullptr;

// The state is looked up on each call, so entries kept in the driver's own state are no longer
// seen once the module's state exists. The clock is handed over each time as well, so a replaced
// clock counts from the next call.
zql_svc_state *drv_state() {
  zql_svc_state *st = zql_svc_state_get();
  if (st == nullptr) {
    std::call_once(g_own_once, [] { zql_svc_state_init(&g_own_state); });
    st = &g_own_state;
  }
  zql_svc_set_clock(st, __atomic_load_n(&g_clock, __ATOMIC_ACQUIRE));
  return st;
}

zql_svc_addr_view view_of(const svc_addr_list *l) {
  return zql_svc_addr_view{l->svc_name, l->entries, l->count};
}

// Returns 1 with the shared marks copied into the list, or 0 with the list's marks untouched. The
// copy takes l->count bytes, so it runs only after the element was checked against this very list;
// an element that fails the check is destroyed.
sdint4 dflt_svc_get(const svc_addr_list *l) {
  zql_svc_state *st = drv_state();
  zql_svc_addr_view v = view_of(l);
  sdint4 found = 0;
  os_mutex2_enter(&st->lock);
  svc_ele *e = zql_svc_find_ele(st, l->svc_name);
  if (e != nullptr) {
    if (zql_svc_ele_is_valid(st, e, &v)) {
      memcpy(l->marks, e->stats, l->count);
      found = 1;
    } else {
      zql_svc_destory_ele(st, e, e->fold);
    }
  }
  os_mutex2_exit(&st->lock);
  return found;
}

void dflt_svc_add(const svc_addr_list *l) {
  zql_svc_state *st = drv_state();
  zql_svc_addr_view v = view_of(l);
  os_mutex2_enter(&st->lock);
  zql_svc_add_ele(st, l->svc_name, &v);
  os_mutex2_exit(&st->lock);
}

// The element is found again by name under the lock, because it may have been destroyed or rebuilt
// since the list was read. A rebuilt one may be shorter, hence the test of pos against its own
// count.
void dflt_svc_set_stat(const char *name, udint4 pos, udbyte stat) {
  zql_svc_state *st = drv_state();
  os_mutex2_enter(&st->lock);
  svc_ele *e = zql_svc_find_ele(st, name);
  if (e != nullptr && pos < e->count) e->stats[pos] = stat;
  os_mutex2_exit(&st->lock);
}

void dflt_svc_reset_stat(const char *name) { zql_svc_reset_ele_stat(drv_state(), name); }

udint4 dflt_svc_ip_seed(void) { return zql_svc_get_ip_seed(drv_state()); }

// ---- the crypto library and the wallet -----------------------------------------

sdint4 dflt_crypto_status(void) {
  cyt_lib_t *l = cyt_get_ssl_lib();
  return l ? l->status : CYT_LIB_NOT_LOADED;
}
// The wallet reader, in the process's code page (every connection's local
// code page is the one its environment took from it). A credential longer
// than the driver's room is refused, never cut.
sdint4 dflt_wallet_get(const char *dir, const char *svc, char *user, sdint4 user_cap, char *pwd,
                       sdint4 pwd_cap) {
  // The reader gets buffers of its own full size, so an oversized credential arrives whole and can
  // be refused by length.
  char u[MKSTORE_NAME_MAX + 1], p[MKSTORE_NAME_MAX + 1];
  // 0: both texts copied; 1: the service was found but its user name is empty; -1: no such
  // service, no room, or too long. The outputs are written only for 0.
  sdint4 rc;
  if (user_cap < 1 || pwd_cap < 1 ||
      mkstore_file_find_service(nullptr, zql_mdl_get_local_code(), dir, svc, u, p) == 0)
    rc = -1;
  else if (u[0] == '\0')
    rc = 1;
  else if (strlen(u) >= (size_t)user_cap || strlen(p) >= (size_t)pwd_cap) {
    elog_report_ex(ELOG_WARNING, "wallet in %s: the credential of service %s is too long", dir,
                   svc);
    rc = -1;
  } else {
    memcpy(user, u, strlen(u) + 1);
    memcpy(pwd, p, strlen(p) + 1);
    rc = 0;
  }
  // All branches fall through to here, so the local copy of the password is wiped on failure too.
  explicit_bzero(p, sizeof p);
  return rc;
}

// ---- stand-ins of the layers not built yet ---------------------------------------

void dflt_deinit_primary_port(dhcon *con) { zql_deinit_comm_port(con, &con->svr_info[0]); }
void pause_ms(sdint4 ms) {
  // A negative wait turned into an unsigned one would be an extremely long pause, so it is dropped
  // here.
  if (ms > 0) zql_pause_ms((udint4)ms);
}

// Null until a query is installed; zql_get_ini_info treats that like a query that returned -1.
std::atomic<zql_ini_query_fn> g_ini_query{nullptr};

}  // namespace

extern "C" void zql_login_install_ini_query(zql_ini_query_fn query) {
  // Pairs with the acquire load in zql_get_ini_info, so a thread that sees the pointer also sees
  // what was set up before it was installed.
  g_ini_query.store(query, std::memory_order_release);
}
extern "C" void zql_svc_ele_set_clock(sdint8 (*now_sec)(void)) {
  __atomic_store_n(&g_clock, now_sec, __ATOMIC_RELEASE);
}
extern "C" void zql_svc_ele_set_seed(udint4 next) { zql_svc_set_seed(drv_state(), next); }
extern "C" void zql_svc_ele_clear_all(void) {
  zql_svc_state *st = drv_state();
  os_mutex2_enter(&st->lock);
  for (udint4 i = 0; i < st->hash->n_cells; ++i) {
    svc_ele *e;
    // Destroying an element takes it out of its cell, so the head is read afresh each time instead
    // of following a link in freed memory.
    while ((e = (svc_ele *)hash_get_nth_cell(st->hash, i)->node) != nullptr)
      zql_svc_destory_ele(st, e, e->fold);
  }
  os_mutex2_exit(&st->lock);
}

// ---- ranking ---------------------------------------------------------------------

extern "C" ZQL_EXPORT sdint4 zql_adjust_switch_level(sdint4 login_mode, sdint4 svr_mode,
                                                     sdint4 svr_state, sdint4 rank_flag,
                                                     udint4 *level_out) {
  // Lower levels are better and 0 is a perfect match. Unknown modes or states are no error: they
  // return 0 with the level left at "none", and only a null output gives -1.
  if (level_out == nullptr) return -1;
  *level_out = kNone;
  sdint4 st;  // 0 open, 1 mount, 2 suspend
  switch (svr_state) {
    case 4:
      st = 0;
      break;
    case 3:
      st = 1;
      break;
    case 5:
      st = 2;
      break;
    default:
      return 0;
  }
  // An unknown server mode arrives as -1, so this test also keeps the table index below in range.
  if (svr_mode < 0 || svr_mode > 2 || login_mode < 0 || login_mode > 4) return 0;
  // Base of each server mode (primary, normal, standby) per login mode;
  // -1: not acceptable. Standby levels step by 2 so that +f fits between.
  static const sdint4 base[5][3] = {
      {0, 3, 6}, {0, -1, -1}, {-1, -1, 0}, {6, 9, 0}, {3, 0, 6},
  };
  // Server modes count 0 normal and 1 primary, while the columns begin with the primary, so these
  // two are swapped. Login mode 3 on a primary reads column 0, a base of 6.
  sdint4 b = base[login_mode][svr_mode == 1 ? 0 : svr_mode == 0 ? 1 : 2];
  if (b < 0) return 0;
  // Under login mode 0 a mounted standby with its rank flag set gets 6 + 2 * 1 + 1 = 9. Under
  // login mode 2 an open standby gets 0 without the flag and 1 with it, so a flagged one does not
  // end the search.
  if (svr_mode == 2)
    *level_out = (udint4)(b + 2 * st + (rank_flag != 0 ? 1 : 0));
  else
    *level_out = (udint4)(b + st);
  return 0;
}

// Reads the answer kept in addr.login_ans, so finish() stores that first. The record added here
// makes a successful login return 1 instead of 0.
extern "C" ZQL_EXPORT sdint4 zql_add_warn_if_necessary(dhcon *con) {
  if (con == nullptr) return 0;
  sdint4 code;
  switch (zql_svr_stat_mode_chk(con->addr.login_ans.svr_state, con->addr.login_ans.svr_mode)) {
    case 1:
      code = EC_ZQL_PRIMARY_SUSPEND;
      break;  // primary, suspend
    case 4:
      code = EC_ZQL_PRIMARY_MOUNT;
      break;  // primary, mount
    case 5:
      code = EC_ZQL_STANDBY_MOUNT;
      break;  // standby, mount
    case 8:
      code = EC_ZQL_STANDBY_OPEN;
      break;  // standby, open
    default:
      return 0;
  }
  zql_diag(con, code);
  return 1;
}

namespace {

// Puts the session on the primary alone. The three fields belong together: 100 percent always goes
// with current server 0, as in zql_login_standby.
void rw_off(dhcon *con) {
  con->addr.rw_sep_on = 0;
  con->addr.rw_percent = 100;
  os_interlock_set((volatile sdint4 *)&con->addr.cur_server, 0);
}

}  // namespace

extern "C" ZQL_EXPORT sdint4 zql_login_standby(dhcon *con) {
  if (con == nullptr) return -1;
  // The standby becomes the current server before its login, since zql_init_comm_port picks the
  // record that gets a port by this field. A failure below sets it back through rw_off.
  os_interlock_set((volatile sdint4 *)&con->addr.cur_server, 1);
  sdint4 rc = zql_conn_standby_login(con);
  if (rc < 0) {
    // The session goes on on the primary alone; the standby's failure is a
    // record of the login (the standby's login made it), which then
    // answers 1.
    if (rc == EC_ZQL_OUT_OF_MEMORY) zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
    zql_log_warn("read/write separation off: the standby %s:%u failed (%d)",
                 con->login.standby_host, (unsigned)con->login.standby_port, (int)rc);
    rw_off(con);
    return 0;
  }
  con->addr.rw_sep_on = 1;
  con->addr.rw_percent = con->svc_conf.rw_percent;
  // With a full share for the primary the session starts there; with any smaller share the standby
  // stays the current server.
  if (con->addr.rw_percent == 100) os_interlock_set((volatile sdint4 *)&con->addr.cur_server, 0);
  return 0;
}

// For servers below protocol level 16, asks for settings by query. Levels up to 8 also get their
// rowid layout computed here, while levels 9 to 15 only get the compatibility mode.
extern "C" ZQL_EXPORT sdint4 zql_get_ini_info(dhcon *con) {
  if (con == nullptr) return 0;
  const sdint4 level = con->login.protocol_level;
  if (level >= 16) return 0;
  // The query runs with autocommit on; each return after this point has to put the application's
  // value back.
  sdint4 saved = con->attr.autocommit;
  con->attr.autocommit = 1;
  zql_ini_row rows[4];
  memset(rows, 0, sizeof rows);
  sdint4 n = 0;
  const zql_ini_query_fn query = g_ini_query.load(std::memory_order_acquire);
  sdint4 rc = query != nullptr ? query(con, rows, 4, &n) : -1;
  // Levels from 9 on need nothing but the compatibility mode, so a failed query just sets that to
  // 0. Older levels go on, because they still need a rowid layout.
  if (rc == -1 && level >= 9) {
    con->compatible_mode = 0;
    con->attr.autocommit = saved;
    return 0;
  }
  // After a failure no row is read and the defaults stand: 1024 sites, the other values 0.
  if (rc < 0 || n < 0) n = 0;
  if (n > 4) n = 4;
  sdint4 mpp = 0, dpc = 0, compat = 0;
  sdint4 sites = 1024;
  for (sdint4 i = 0; i < n; i++) {
    // The name comes from the installed query; ending it here keeps the comparisons inside the
    // field.
    rows[i].name[sizeof rows[i].name - 1] = '\0';
    const char *nm = rows[i].name;
    if (strcasecmp(nm, "MPP_INI") == 0)
      mpp = rows[i].value;
    else if (strcasecmp(nm, "MAX_EP_SITES") == 0)
      sites = rows[i].value;
    else if (strcasecmp(nm, "DPC_MODE") == 0)
      dpc = rows[i].value;
    else if (strcasecmp(nm, "COMPATIBLE_MODE") == 0)
      compat = rows[i].value;
  }
  con->compatible_mode = compat;
  if (level <= 8) {
    udint4 s = sites > 0 ? (udint4)sites : 0;
    // Kept in a local because the largest site number is worked out from the bit count, not from
    // the number of sites.
    const udint4 ep_bits = utl_rowid_get_n_bits_for_epno_org(s, mpp, dpc);
    con->login.rowid_epno_bits = ep_bits;
    con->login.rowid_real_bits = utl_rowid_get_n_bits_for_real_org(s, mpp, dpc);
    con->login.rowid_max_hpno = utl_rowid_get_max_hpno_org(s, mpp, dpc);
    con->login.rowid_max_epno = utl_rowid_get_max_epno_org(ep_bits, mpp, dpc);
  }
  con->attr.autocommit = saved;
  return 0;
}

// Makes room for at least length bytes and keeps the current contents. The caller has to count the
// closing NUL in length. When memory runs out, the old buffer stays in place and valid.
extern "C" ZQL_EXPORT sdint4 zql_extend_con_svr_opt(dhcon *con, udint4 length) {
  if (con == nullptr) return EC_ZQL_INVALID_PARAM_VALUE;
  if (con->addr.svr_opt == nullptr) {
    con->addr.svr_opt = con->addr.svr_opt_inline;
    con->addr.svr_opt_cap = sizeof con->addr.svr_opt_inline;
  }
  if (length <= con->addr.svr_opt_cap) return EC_ZQL_SUCCESS;
  char *b = (char *)os_malloc(length);
  if (b == nullptr) return EC_ZQL_OUT_OF_MEMORY;
  // Only the used bytes are copied, without a terminator; the caller writes its own after filling
  // the buffer.
  memcpy(b, con->addr.svr_opt, con->addr.svr_opt_len);
  // The inline buffer is part of the connection, so it must never reach os_free.
  if (con->addr.svr_opt != con->addr.svr_opt_inline) os_free(con->addr.svr_opt);
  con->addr.svr_opt = b;
  con->addr.svr_opt_cap = length;
  return EC_ZQL_SUCCESS;
}

namespace {

// A text field of the options record: at most cap - 1 bytes up to its NUL.
std::string opt_text(const char *f, size_t cap) {
  // A field may be filled to its end without a NUL, so strlen could run past it. In that case the
  // last byte is dropped: a 4-byte field holding "abcd" gives "abc".
  const void *z = memchr(f, '\0', cap);
  return std::string(f, z ? (const char *)z - f : cap - 1);
}

void copy_in(char *dst, size_t cap, const std::string &s) {
  // Cuts a text that is too long without telling, so a caller that must not cut has to check the
  // length first, as put does in zql_login2_inner.
  kx_snprintf(dst, cap, "%s", s.c_str());
}

}  // namespace

// Moves the options into the connection before the login itself. Returns -2 for a bad handle, -1
// after a diagnostic, else 0; null options change nothing.
extern "C" sdint4 zql_login2_inner(dhcon *con, const zql_login_opts *o) {
  if (!hhead_magic_valid(con, DSQL_HANDLE_DBC)) return -2;
  if (o == nullptr) return 0;
  if (con->logged_in) {
    zql_diag_clear(&con->diag);
    zql_diag(con, EC_ZQL_CONN_IN_USE);
    return -1;
  }
  // 65535 counts as "not set", just like 0; the transport below follows the same rule.
  con->attr.mpp_login = (o->mpp_login != 0 && o->mpp_login != 65535) ? 1 : 0;
  if (o->transport >= 1 && o->transport <= 4)
    con->svc_conf.protocol_type = o->transport;
  else if (o->transport == 0 || o->transport == 65535)
    con->svc_conf.protocol_type = 0;
  // Only -1 switches operating system authentication off. Zero and values above 5 leave the
  // connection's setting as it is.
  if (o->os_auth_type >= 1 && o->os_auth_type <= 5)
    con->attr.os_auth = o->os_auth_type;
  else if (o->os_auth_type == -1)
    con->attr.os_auth = 0;
  std::string t;
  // Longer texts than the connection keeps are refused, not cut.
  auto put = [&](const char *field, size_t fcap, char *dst, size_t dcap) {
    t = opt_text(field, fcap);
    // An empty field means "not given": the value the connection already has stays.
    if (t.empty()) return true;
    if (t.size() >= dcap) return false;
    copy_in(dst, dcap, t);
    return true;
  };
  bool ok =
      put(o->ssl_dir, sizeof o->ssl_dir, con->attr.ssl_path, sizeof con->attr.ssl_path) &&
      put(o->ssl_pwd, sizeof o->ssl_pwd, con->attr.ssl_pwd, sizeof con->attr.ssl_pwd) &&
      put(o->ukey_name, sizeof o->ukey_name, con->attr.ukey_name, sizeof con->attr.ukey_name) &&
      put(o->ukey_pin, sizeof o->ukey_pin, con->attr.ukey_pin, sizeof con->attr.ukey_pin) &&
      put(o->shake_crypto, sizeof o->shake_crypto, con->svc_conf.shake_crypto,
          sizeof con->svc_conf.shake_crypto);
  if (!ok) {
    zql_diag_clear(&con->diag);
    zql_diag(con, EC_ZQL_INVALID_PARAM_VALUE);
    return -1;
  }
  {
    // Held like a password: on the stack, wiped after the copy.
    char np[sizeof o->new_pwd];
    const void *z = memchr(o->new_pwd, '\0', sizeof o->new_pwd);
    // Without a NUL the length is one less than the field, which leaves room for the terminator
    // written below.
    const size_t n = z ? (size_t)((const char *)z - o->new_pwd) : sizeof np - 1;
    memcpy(np, o->new_pwd, n);
    np[n] = '\0';
    // An empty text is not passed on, so it does not replace a new password that is already
    // pending.
    if (n > 0) zql_login_set_new_pwd(con, np);
    explicit_bzero(np, sizeof np);
  }
  if (o->fe_mode) con->attr.fe_mode = 1;
  udint4 n = o->svr_opt_len;
  if (n > sizeof o->svr_opt) {
    zql_diag_clear(&con->diag);
    zql_diag(con, EC_ZQL_INVALID_PARAM_VALUE);
    return -1;
  }
  if (n == 0) {
    // No options: a heap buffer from an earlier call is given back and the record returns to its
    // inline buffer.
    if (con->addr.svr_opt != nullptr && con->addr.svr_opt != con->addr.svr_opt_inline)
      os_free(con->addr.svr_opt);
    con->addr.svr_opt = con->addr.svr_opt_inline;
    con->addr.svr_opt_cap = sizeof con->addr.svr_opt_inline;
    con->addr.svr_opt_len = 0;
    con->addr.svr_opt_inline[0] = '\0';
  } else {
    // One byte more than the options, for the NUL written after them.
    if (zql_extend_con_svr_opt(con, n + 1) != EC_ZQL_SUCCESS) {
      zql_diag_clear(&con->diag);
      zql_diag(con, EC_ZQL_OUT_OF_MEMORY);
      return -1;
    }
    memcpy(con->addr.svr_opt, o->svr_opt, n);
    con->addr.svr_opt[n] = '\0';
    con->addr.svr_opt_len = n;
  }
  return 0;
}

namespace {

// The outcome of one server.
struct try_out {
  sdint4 code;
  std::string text;  // the first diagnostic's text, kept for the final record
};

bool reconnect_err(const dhcon *con, sdint4 code) {
  // The count is also held against the array size, so a larger count cannot read past the codes.
  for (sdint4 i = 0; i < con->svc_conf.n_reconnect_errs && i < ZQL_RECONN_ERR_MAX; i++)
    if (con->svc_conf.reconnect_errs[i] == code) return true;
  return false;
}

// The state of one login call. Two things are tracked apart: the best server ranked so far, and
// the last one tried, which is where the connection sits. When they differ at the end, run() has
// to log in to the best one again. What must outlive the call, such as a pending challenge, is
// kept in con->addr.
class driver {
 public:
  explicit driver(dhcon *c) : con_(c), l_(&c->addr.svc_addrs) {}
  ~driver() {
    if (failed_ != failed_stack_) os_free(failed_);
  }

  sdint4 run(const char *server, const char *user, const char *pwd);

 private:
  // One server, with its outcome kept; the connection now sits on it.
  sdint4 try_at(udint4 pos, zql_svr_answer *ans) {
    // A server that asked for a RADIUS answer still holds the port open. Trying another address
    // gives up that challenge, so it is dropped first.
    if (last_code_ == EC_ZQL_RADIUS_CHALLENGE && last_pos_ >= 0) zql_conn_drop_challenge(con_);
    *ans = zql_svr_answer{};
    last_pos_ = (sdint4)pos;
    zql_diag_clear(&con_->diag);
    last_code_ = zql_conn_login_switch(con_, &l_->entries[pos], ans);
    last_text_.clear();
    if (last_code_ != EC_ZQL_SUCCESS && last_code_ != EC_ZQL_RADIUS_CHALLENGE) {
      diag_rec *r = zql_get_diag_nth_rec(&con_->diag, 1);
      if (r != nullptr) {
        // Copied because the record is gone with the next attempt's clear.
        if (r->msg) last_text_.assign(r->msg, (size_t)r->msg_len);
        if (last_code_ == 0) last_code_ = r->code;
      }
      note_attempt(l_->entries[pos], last_code_, r);
      // Zero and positive codes that are no success count as a communication failure, which makes
      // the first loop of a round mark the address as down. The warning above still shows the code
      // from before this step.
      if (last_code_ >= 0 && last_code_ != EC_ZQL_SUCCESS) last_code_ = EC_ZQL_COMM_FAILURE;
    }
    return last_code_;
  }
  // One WARNING a failed attempt; the detail of the final record lists
  // each distinct outcome once, with how often it happened.
  void note_attempt(const ip_info &a, sdint4 code, const diag_rec *r) {
    std::string line;
    if (r != nullptr && r->detail != nullptr) {
      line.assign(r->detail, (size_t)r->detail_len);
      // A bare name the service file does not hold was taken as a host.
      const comm_port *p = con_->svr_info[0].port;
      // Spots a server text that was really a service name: "prod" or "prod:6000" with host "prod"
      // matches, while a host with a dot or colon is taken as a real address.
      size_t hl = strlen(a.host);
      if (p != nullptr && p->os_err_kind == COMM_OS_ERR_RESOLVER &&
          strpbrk(a.host, ".:") == nullptr && strncasecmp(l_->svc_name, a.host, hl) == 0 &&
          (l_->svc_name[hl] == '\0' || l_->svc_name[hl] == ':'))
        line += " (no service of that name in the service file either)";
    } else {
      line =
          std::string(a.host) + ":" + std::to_string(a.port) + ": [" + std::to_string(code) + "] ";
      if (r != nullptr && r->msg != nullptr)
        line.append(r->msg, (size_t)r->msg_len);
      else if (const char *t = zql_msg_text(code, KX_LANG_EN))
        line += t;
    }
    elog_report_ex(ELOG_WARNING, "login failed at %s", line.c_str());
    // A linear search keeps the lines in the order they first happened; a repeat in a later round
    // only raises the count.
    for (auto &t : tries_)
      if (t.first == line) {
        t.second++;
        return;
      }
    tries_.emplace_back(line, 1);
  }
  std::string detail() const {
    std::string d;
    for (const auto &t : tries_) {
      if (d.size() >= kDetailMax) {
        d += "\n...";
        break;
      }
      if (!d.empty()) d += '\n';
      d += t.first;
      if (t.second > 1) d += " (" + std::to_string(t.second) + " times)";
    }
    return d;
  }
  // 1 to stop the search with this server, 0 to go on.
  bool rank(udint4 pos, const zql_svr_answer &ans) {
    udint4 lv;
    zql_adjust_switch_level(con_->svc_conf.login_mode, ans.svr_mode, ans.svr_state, ans.rank_flag,
                            &lv);
    // A server can accept the login and still be refused here, for its mode or state; the search
    // then goes on.
    if (lv == kNone) return false;
    if (lv <= best_lv_) {  // on equal levels the later server wins
      best_lv_ = lv;
      best_pos_ = (sdint4)pos;
      best_code_ = last_code_;
      // A copy, since the caller's answer lives for one pass of its loop only.
      best_ans_ = ans;
    }
    // Nothing can beat level 0, so trying further servers would be useless.
    return lv == 0;
  }
  // A failed call ends a pending challenge too: the next call is an
  // ordinary login.
  void fail_login(sdint4 code, const std::string &text, const std::string &why = "") {
    if (con_->addr.radius_pending) zql_conn_drop_challenge(con_);
    // This frees earlier records, so a caller that wants to keep a record's text passes its own
    // copy, never a pointer into the record.
    zql_diag_clear(&con_->diag);
    zql_diag(con_, code, text.empty() ? nullptr : text.c_str());
    // A reason given by the caller replaces the list of attempts.
    std::string d = why.empty() ? detail() : why;
    if (!d.empty()) zql_diag_set_detail(&con_->diag, 1, d.c_str());
    zql_set_con_logout(con_);
    con_->addr.radius_pending = 0;
  }
  sdint4 finish(sdint4 code);

  dhcon *con_;
  svc_addr_list *l_;
  // Positions that failed in the current round; their marks are set only at the end of the round.
  udint4 failed_stack_[kFailedOnStack];
  udint4 *failed_ = failed_stack_;
  udint4 n_failed_ = 0;
  udint4 best_lv_ = kNone;
  sdint4 best_pos_ = -1;
  sdint4 best_code_ = 0;
  zql_svr_answer best_ans_{};
  sdint4 last_pos_ = -1;
  sdint4 last_code_ = 0;
  std::string last_text_;
  std::vector<std::pair<std::string, udint4>> tries_;  // outcome line, times
};

sdint4 driver::finish(sdint4 code) {
  // Must come first: the warning check below reads the server's mode and state from here.
  con_->addr.login_ans = best_ans_;
  // Reached when a server answers a RADIUS reply with another challenge; the first challenge of a
  // login is handled at the end of run().
  if (code == EC_ZQL_RADIUS_CHALLENGE) {
    if (con_->svc_conf.rw_separate == 1 || con_->svc_conf.rw_separate == 4) {
      fail_login(EC_ZQL_IPC_RW_SEPARATE, "");
      return -1;
    }
    con_->addr.radius_pending = 1;
    con_->addr.radius_pos = best_pos_;
    return kRcPending;
  }
  con_->addr.radius_pending = 0;
  // The change runs before the connection counts as logged in. On -1 its failure is already
  // recorded and the port disconnected, so only the login state is reset.
  if (zql_chg_user_pwd(con_) == -1) {
    zql_set_con_logout(con_);
    return -1;
  }
  zql_add_warn_if_necessary(con_);
  // The result of the standby's login is not used: its failure ends read/write separation, not the
  // session.
  if (best_ans_.rw_on)
    zql_login_standby(con_);
  else
    rw_off(con_);
  zql_set_con_login(con_);
  zql_get_ini_info(con_);
  // A successful login that left records, such as a warning or a failed standby, returns 1.
  return con_->diag.n_rec > 0 ? 1 : 0;
}

// Returns 0 or 1 for a login, kRcPending for an open challenge and -1 after a record. A new login
// goes through credentials, address list, start position and rounds, then settles on the best
// server; a pending challenge skips all of that.
sdint4 driver::run(const char *server, const char *user, const char *pwd) {
  zql_svc_opts &o = con_->svc_conf;
  // RADIUS continuation: the answer goes to the server that asked, on the
  // port it asked on.
  if (con_->addr.radius_pending) {
    if (o.rw_separate == 1 || o.rw_separate == 4) {
      fail_login(EC_ZQL_IPC_RW_SEPARATE, "");
      return -1;
    }
    // An answer is held like a password, and never cut.
    if (pwd != nullptr && strlen(pwd) > ZQL_NAME_MAX) {
      fail_login(EC_ZQL_INVALID_PARAM_VALUE, "");
      return -1;
    }
    best_pos_ = con_->addr.radius_pos;
    // The position was stored by an earlier call, so it is checked against the list before it is
    // used as an index.
    if (best_pos_ < 0 || (udint4)best_pos_ >= l_->count) {
      fail_login(EC_ZQL_COMM_FAILURE, "");
      return -1;
    }
    zql_conn_set_radius_answer(con_, pwd ? pwd : "");
    last_code_ = EC_ZQL_RADIUS_CHALLENGE;  // the open port is reused, not dropped
    zql_svr_answer ans{};
    sdint4 rc = zql_conn_login_switch(con_, &l_->entries[best_pos_], &ans);
    zql_conn_set_radius_answer(con_, nullptr);  // sent: a later login cannot reuse it
    best_ans_ = ans;
    if (rc != EC_ZQL_SUCCESS && rc != EC_ZQL_RADIUS_CHALLENGE) {
      diag_rec *r = zql_get_diag_nth_rec(&con_->diag, 1);
      // Taken before the port is closed and fail_login clears the records.
      std::string txt = r && r->msg ? std::string(r->msg, (size_t)r->msg_len) : "";
      note_attempt(l_->entries[best_pos_], rc, r);
      dflt_deinit_primary_port(con_);
      fail_login(rc < 0 ? rc : EC_ZQL_COMM_FAILURE, txt);
      return -1;
    }
    return finish(rc);
  }
  // An ordinary login starts without an answer left over from before.
  zql_conn_set_radius_answer(con_, nullptr);

  // Credentials.
  std::string u = user ? user : "", p = pwd ? pwd : "";
  // Null and empty differ: null credentials are refused further down, while two empty ones ask for
  // the wallet.
  bool have_u = user != nullptr, have_p = pwd != nullptr;
  if (con_->attr.os_auth) {
    u.clear();
    p.clear();
    have_u = have_p = true;
  } else {
    if (have_u) {
      // The mapped name replaces the given one from here on, so the SSL_CONFIG lookup below uses
      // it too.
      if (const zql_remap *r = zql_mdl_get_user_remap_node(u.c_str())) u = r->dst;
    }
    char wdir[ZQL_PATH_MAX + 1];
    if (have_u && have_p && u.empty() && p.empty() &&
        zql_mdl_get_wallet_dir(wdir, sizeof wdir) == 0 && wdir[0] != '\0') {
      // One byte more than a valid name needs: a credential just one character too long still gets
      // through here and is then refused by the length check below.
      char wu[ZQL_NAME_MAX + 2], wp[ZQL_NAME_MAX + 2];
      wu[0] = wp[0] = '\0';
      // A wallet without a credential for the service is an error, not
      // a login with empty credentials.
      if (server == nullptr || dflt_wallet_get(wdir, server, wu, sizeof wu, wp, sizeof wp) != 0 ||
          wu[0] == '\0') {
        explicit_bzero(wp, sizeof wp);
        fail_login(EC_ZQL_INVALID_PARAM_VALUE, "");
        return -1;
      }
      u = wu;
      p = wp;
      explicit_bzero(wp, sizeof wp);
    }
  }
  // Only the IPC transport may go without a server name.
  if (o.protocol_type != kIpc && (server == nullptr || strlen(server) > ZQL_NAME_MAX)) {
    fail_login(EC_ZQL_INVALID_PARAM_VALUE, "");
    return -1;
  }
  if (!con_->attr.os_auth &&
      (!have_u || !have_p || u.size() > ZQL_NAME_MAX || p.size() > ZQL_NAME_MAX)) {
    fail_login(EC_ZQL_INVALID_PARAM_VALUE, "");
    return -1;
  }
  // A certificate directory makes the connection expect TLS, whether the
  // application gave it or SSL_CONFIG has one for this login's user. One an
  // earlier login took from SSL_CONFIG belongs to that login's user: it is
  // dropped, with its key password, and looked up again for this one.
  const bool app_dir =
      con_->attr.ssl_path[0] != '\0' && strcmp(con_->attr.ssl_path, con_->login.conf_ssl_dir) != 0;
  if (!app_dir && con_->login.conf_ssl_dir[0] != '\0') {
    con_->attr.ssl_path[0] = '\0';
    con_->login.conf_ssl_dir[0] = '\0';
    // The key password goes with the directory, so the next user does not inherit it.
    explicit_bzero(con_->attr.ssl_pwd, sizeof con_->attr.ssl_pwd);
  }
  if (con_->attr.ssl_path[0] == '\0') {
    char dir[ZQL_PATH_MAX + 1], kp[ZQL_NAME_MAX + 1];
    if (zql_mdl_get_ssl_user(u.c_str(), dir, sizeof dir, kp, sizeof kp) == 1) {
      copy_in(con_->attr.ssl_path, sizeof con_->attr.ssl_path, dir);
      // Remembering the source lets the next login tell this directory from one the application
      // set.
      copy_in(con_->login.conf_ssl_dir, sizeof con_->login.conf_ssl_dir, dir);
      copy_in(con_->attr.ssl_pwd, sizeof con_->attr.ssl_pwd, kp);
      explicit_bzero(kp, sizeof kp);
    }
  }
  con_->login.tls_expected = con_->attr.ssl_path[0] != '\0';

  // Address list.
  sdint4 rc = zql_choose_con_addrs(con_, server, con_->attr.login_port);
  if (rc != EC_ZQL_SUCCESS) {
    const char *why = zql_addr_last_error();
    std::string d = std::string(server) + ": " + (why[0] ? why : "no usable server address");
    elog_report_ex(ELOG_WARNING, "login failed at %s", d.c_str());
    fail_login(rc, "", d);
    return -1;
  }
  udint4 n = l_->count;
  if (n == 0) {
    fail_login(EC_ZQL_COMM_FAILURE, "");
    return -1;
  }

  // Failover state and start position.
  sdint4 valid = dflt_svc_get(l_);
  udint4 start = 0;
  if (n >= 2) {
    if (o.ep_selection != 0) {
      // The setting counts from 1 and wraps around: 5 with 3 addresses gives 4 % 3 = 1, the second
      // one.
      start = (udint4)(o.ep_selection - 1);
      if (start >= n) start %= n;
    } else {
      // Only the rotating start creates a shared element; with a fixed start, marking an address
      // later has no effect if there is none.
      if (!valid) dflt_svc_add(l_);
      // The changing seed spreads logins over the addresses.
      start = dflt_svc_ip_seed() % n;
    }
    if (valid) {
      // Moves the start to the first address not marked as down. With 3 addresses, start 2 and
      // marks 0, 1, 1, position 2 is skipped and position 0 is taken: (2 + 1) % 3 = 0.
      udint4 i = 0;
      while (i < n && l_->marks[(start + i) % n] != 0) i++;
      if (i < n) {
        start = (start + i) % n;
      } else {
        // All addresses are marked, so the marks say nothing any more. The shared ones and this
        // list's copy are both cleared, else the first loop below would skip every address.
        dflt_svc_reset_stat(l_->svc_name);
        memset(l_->marks, 0, n);
        start = (start + 1) % n;
      }
    }
  }

  // Credentials go to the primary record.
  if (con_->attr.os_auth) {
    char os_user[ZQL_NAME_MAX + 1];
    char full[512];
    // Without a system user name the login goes on with an empty one.
    if (utl_get_os_login_name(full, sizeof full) != 1) full[0] = '\0';
    kx_snprintf(os_user, sizeof os_user, "%s", full);  // cut to 128 characters
    u = os_user;
    p.clear();
    zql_conn_set_radius_answer(con_, nullptr);
  }
  copy_in(con_->attr.login_user, sizeof con_->attr.login_user, u);
  zql_conn_set_cred(con_, u.c_str(), p.c_str());
  // The record has the password by now; this wipes the driver's own copy.
  explicit_bzero(p.data(), p.size());
  // What the application chose before the login (attributes 108, 101 and
  // 12403) is what the login requests carry.
  for (sdint4 i = 0; i < 2; i++) {
    // Both records are filled, since the standby's login works from the second one.
    con_svr_info *r = zql_svr_info(con_, i);
    r->isolation = con_->attr.isolation;
    r->read_only = con_->attr.access_mode;
    r->mpp_login = con_->attr.mpp_login;
  }

  if (zql_init_comm_port(con_) < 0) {
    fail_login(EC_ZQL_OUT_OF_MEMORY, "");
    return -1;
  }
  if (n > kFailedOnStack) {
    failed_ = (udint4 *)os_malloc(sizeof(udint4) * n);
    if (failed_ == nullptr) {
      // Points back at the inline array, which is how the destructor knows there is nothing to
      // free.
      failed_ = failed_stack_;
      dflt_deinit_primary_port(con_);
      fail_login(EC_ZQL_OUT_OF_MEMORY, "");
      return -1;
    }
  }

  // Rounds.
  bool stop = false;
  sdint4 end_code = 0;
  // With a switch_time below 1 no server is tried, and the call ends as "no matching server".
  for (sdint4 round = 0; o.switch_time >= 1 && !stop;) {
    n_failed_ = 0;
    for (udint4 k = 0; k < n && !stop; k++) {
      udint4 pos = (start + k) % n;
      // Addresses marked as down wait for the second loop, so they are tried only if the others
      // gave no level 0.
      if (l_->marks[pos] != 0) continue;
      zql_svr_answer ans;
      sdint4 c = try_at(pos, &ans);
      if (c == EC_ZQL_SUCCESS || c == EC_ZQL_RADIUS_CHALLENGE) {
        stop = rank(pos, ans);
      } else if (c == EC_ZQL_COMM_FAILURE || c == EC_ZQL_SOCKET_CONN_FAILURE) {
        dflt_svc_set_stat(l_->svc_name, pos, 1);
        // Shared state learns of the failure at once, but the local mark waits: set now, it would
        // make the second loop try the same address again in this round.
        failed_[n_failed_++] = pos;
      } else if (c == kSvrSessLimit || reconnect_err(con_, c)) {
        // another server may take the login
      } else {
        // Any other error ends the search, yet a server ranked earlier is still used below.
        stop = true;
        end_code = c;
      }
    }
    for (udint4 pos = 0; pos < n && !stop; pos++) {
      if (l_->marks[pos] == 0) continue;
      zql_svr_answer ans;
      sdint4 c = try_at(pos, &ans);
      if (c == EC_ZQL_SUCCESS || c == EC_ZQL_RADIUS_CHALLENGE) {
        // The address answers again, so both marks go; a failed try leaves them as they are.
        l_->marks[pos] = 0;
        dflt_svc_set_stat(l_->svc_name, pos, 0);
        stop = rank(pos, ans);
      }
    }
    // From the next round on these addresses are tried in the second loop, after the ones that did
    // not fail.
    for (udint4 i = 0; i < n_failed_; i++) l_->marks[failed_[i]] = 1;
    // Levels 0 to 2 are good enough to end the rounds. Under login mode 0 a mounted primary (1)
    // stops here, while an open server in normal mode (3) leads to another round in search of
    // something better, up to switch_time rounds.
    if (stop || best_lv_ < 3) break;
    if (++round >= o.switch_time) break;
    pause_ms(o.switch_interval);
  }
  (void)end_code;

  if (best_pos_ < 0) {
    // The last server may have accepted the login and been refused by its rank, so the connection
    // can still be open.
    zql_disconn(con_);
    pause_ms(kNoMatchPauseMs);
    // With a single address its own error tells more than the general message; with several, the
    // detail lists each outcome.
    if (n == 1 && last_code_ < 0) {
      fail_login(last_code_, last_text_);
    } else {
      char msg[256];
      sdint4 m = zql_error_msg_build(con_, "没有匹配的可登录服务器", "沒有匹配的可登入伺服器",
                                     "No matching server to login", msg, sizeof msg);
      fail_login(EC_ZQL_COMM_FAILURE, m > 0 ? std::string(msg, (size_t)m) : std::string());
    }
    return -1;
  }

  sdint4 code = best_code_;
  // The connection sits on the last server tried. If server 0 got level 3 and server 1 then
  // failed, it has to return to server 0; the same holds when the best server itself failed in a
  // later round.
  if (best_pos_ != last_pos_ ||
      (last_code_ != EC_ZQL_SUCCESS && last_code_ != EC_ZQL_RADIUS_CHALLENGE)) {
    zql_svr_answer ans;
    code = try_at((udint4)best_pos_, &ans);
    // The new answer replaces the ranked one and is not ranked again, so the server counts even if
    // its mode changed in between.
    best_ans_ = ans;
    if (code != EC_ZQL_SUCCESS && code != EC_ZQL_RADIUS_CHALLENGE) {
      if (code == EC_ZQL_COMM_FAILURE || code == EC_ZQL_SOCKET_CONN_FAILURE)
        dflt_svc_set_stat(l_->svc_name, (udint4)best_pos_, 1);
      std::string txt = last_text_;
      dflt_deinit_primary_port(con_);
      fail_login(code, txt);
      return -1;
    }
  }
  if (code == EC_ZQL_RADIUS_CHALLENGE) {
    diag_rec *r = zql_get_diag_nth_rec(&con_->diag, 1);
    // The challenge's text is copied before the clear below and put into the new record, where the
    // caller reads it.
    std::string txt = r && r->msg ? std::string(r->msg, (size_t)r->msg_len) : "";
    if (o.rw_separate == 1 || o.rw_separate == 4) {
      dflt_deinit_primary_port(con_);
      fail_login(EC_ZQL_IPC_RW_SEPARATE, "");
      return -1;
    }
    zql_diag_clear(&con_->diag);
    zql_diag(con_, EC_ZQL_RADIUS_CHALLENGE, txt.empty() ? nullptr : txt.c_str());
    con_->addr.radius_pending = 1;
    // The next call sends its answer to this position.
    con_->addr.radius_pos = best_pos_;
    return kRcPending;
  }
  return finish(code);
}

}  // namespace

// Checks the handle, the crypto library and the login state before anything is sent. Returns -2
// for a bad handle, else what driver::run returns, or -1 after a record.
extern "C" sdint4 zql_login_inner(dhcon *con, const char *server, const char *user,
                                  const char *pwd) {
  if (!hhead_magic_valid(con, DSQL_HANDLE_DBC)) return -2;
  zql_diag_clear(&con->diag);
  sdint4 cs = dflt_crypto_status();
  if (cs < 0) {
    zql_diag(con,
             cs == CYT_LIB_NOT_LOADED ? EC_ZQL_CRYPTO_LOAD_FAILED : EC_ZQL_CRYPTO_VERSION_MISMATCH);
    char why[2048];
    cyt_get_ssl_lib_error(why, sizeof why);
    // The library's own load error goes into the detail of the record just made, so that record
    // has to exist first.
    if (why[0] != '\0') zql_diag_set_detail(&con->diag, 1, why);
    return -1;
  }
  if (con->logged_in) {
    zql_diag(con, EC_ZQL_CONN_IN_USE);
    return -1;
  }
  // A new driver each call: attempts and ranking start from nothing, also when the call answers a
  // challenge.
  driver d(con);
  return d.run(server, user, pwd);
}
