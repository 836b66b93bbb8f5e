/*
 * Turns a system page into a record and the record into values in force. ini_fill_sysinfo2_low
 * reads fields at fixed offsets and unwraps the keys; ini_sysinfo_adjust_global_ini then writes
 * them to the global parameters, computes the sizes that hang on the page size and corrects
 * settings that do not go together. Values outside the catalogue are kept in g_sys, and the stored
 * sizes stay 0 until one of the two deriving routines has run. The last functions read a server
 * key from files under SYSTEM_PATH.
 */
#include "cfg_dll/ini_derive.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ctl.h"
#include "cfg_dll/ini.h"
#include "err/elog.h"
#include "err/halt.h"
#include "knl/mem_heap.h"
#include "os/os_cpu.h"
#include "os/os_file.h"
#include "pub/utl_misc.h"
#include "pub/utl_rowid.h"

namespace {

constexpr sdint4 EC_SYS_INVALID = -128;
constexpr sdint4 EC_INVALID_SETTING = -803;

// Values of the running server that are not parameters of the catalogue.
struct sys_values {
  udint4 global_version, db_version, pseg_version, ver4, ver5;
  udint4 db_magic, pmnt_magic;
  udint4 page_free_size, max_data_len;
  // Becomes 1 when either deriving routine runs and goes back to 0 only when ini_derive_reset
  // clears the struct.
  udint4 sizes_derived;
  sdint8 cur_time;
};
sys_values g_sys = {};
udint4 g_ddl_lock = 0;

// A negative ep_bits marks the cache as empty; the other fields mean something only once it is 0
// or more.
struct rowid_cache {
  sdint2 ep_bits = -1;
  udint2 real_bits = 0;
  udint4 max_hp = 0;
  udint2 max_ep = 0;
};
rowid_cache g_rowid;

// TEMP_SIZE's catalogue bounds, kept for ini_derive_reset.
bool g_temp_saved = false;
// Meaningful only while g_temp_saved is true. They are taken once, before the first change to the
// row, so a second load cannot save bounds that were already altered.
udint4 g_temp_min = 0, g_temp_max = 0, g_temp_default = 0;

// Records the code on the error stack and hands it back, so that a caller can report and return in
// one statement.
sdint4 push(rt_env *env, sdint4 code, const char *fn) {
  kxerr_stk_push(env, code, fn, KXERR_TYPE_DEFAULT);
  return code;
}

// Values travel as unsigned 32-bit words through both shorthands; a signed parameter such as
// INI_DPC_2PC must be cast back by its reader.
udint4 val(sdint4 n) { return (udint4)ini_get_value2(nullptr, n); }
void set(sdint4 n, udint4 v) { ini_set_value_low(n, v, 0); }

// Copies a length-prefixed text of the page into a record field; false when
// the length exceeds the room the page gives it.
bool copy_text(char *dst, const udbyte *page, udint4 len_off, udint4 room) {
  // The length is a single byte. The destination needs room + 1 bytes, as the NUL goes behind the
  // longest text allowed; a refused text leaves it untouched.
  const udint4 len = page[len_off];
  if (len > room) return false;
  memcpy(dst, page + len_off + 1, len);
  dst[len] = '\0';
  return true;
}

// One index serves both this table and the slots array in decrypt_keys, so the two must keep the
// same order.
struct key_step {
  const char *name;
  const char *message;
};
constexpr key_step kKeys[5] = {
    {"Server key", "Server key decrypt failed!!\n"},
    {"DB key", "DB key decrypt failed!!\n"},
    {"Global DB block key", "Global DB block key decrypt failed!!\n"},
    {"Global rlog key", "Global rlog key decrypt failed!!\n"},
    {"Global hmac key", "Global hmac key decrypt failed!!\n"},
};

// Despite the message, the process does not end here: the code is returned and the caller has to
// stop the start.
sdint4 key_failed(rt_env *env, int i, sdint4 code) {
  elog_st_report(327, 1, kKeys[i].name);
  elog_st_report(401, 0);
  aq_fprintf_inner(stderr, "%s", kKeys[i].message);
  aq_fprintf_inner(stderr, "Server exit!!\n");
  return push(env, code, "ini_fill_sysinfo2_low");
}

// The keys through the host's five hooks, each from the one before.
sdint4 decrypt_keys(rt_env *env, sysinfo_rec *r, const udbyte *page, sdint4 v1, sdint4 v2) {
  const cfg_hook &h = global_cfg_hook;
  const void *slots[5] = {(void *)h.decrypt_svr_key, (void *)h.decrypt_db_key,
                          (void *)h.decrypt_block_key, (void *)h.decrypt_rlog_key,
                          (void *)h.decrypt_hmac_key};
  // Every hook is checked before the first is called, so a missing later one is reported before
  // any key has been written to the record.
  for (int i = 0; i < 5; i++)
    if (slots[i] == nullptr) return key_failed(env, i, EC_INVALID_SETTING);
  // A length beyond the buffer counts as a failed decryption.
  sdint4 got = h.decrypt_svr_key(env, page, r->svr_key, v1, v2, &r->svr_key_len);
  // The hooks signal failure with 0, unlike the functions here that return a negative code.
  if (got == 0 || r->svr_key_len > SYSINFO_KEY_LEN) return key_failed(env, 0, EC_SYS_INVALID);
  // The server key fills both key arguments of this hook, and the DB key comes out.
  got = h.decrypt_db_key(env, page, r->svr_key, r->svr_key_len, r->svr_key, r->svr_key_len,
                         r->db_key, &r->db_key_len);
  if (got == 0 || r->db_key_len > SYSINFO_KEY_LEN) return key_failed(env, 1, EC_SYS_INVALID);
  // This key, the log key and the hmac key are each unwrapped with the DB key. None of these three
  // depends on another, but all need the two steps above.
  got = h.decrypt_block_key(env, page, r->db_key, r->db_key_len, r->block_key, &r->block_key_len);
  if (got == 0 || r->block_key_len > SYSINFO_KEY_LEN) return key_failed(env, 2, EC_SYS_INVALID);
  got = h.decrypt_rlog_key(env, page, r->db_key, r->db_key_len, r->rlog_key, &r->rlog_key_len);
  if (got == 0 || r->rlog_key_len > SYSINFO_KEY_LEN) return key_failed(env, 3, EC_SYS_INVALID);
  got = h.decrypt_hmac_key(env, page, r->db_key, r->db_key_len, r->hmac_key, &r->hmac_key_len);
  if (got == 0 || r->hmac_key_len > SYSINFO_HMAC_KEY_LEN) return key_failed(env, 4, EC_SYS_INVALID);
  return 0;
}

// A key longer than the field is cut, and the length stored is the cut one. Clearing the field
// first keeps the tail of a longer earlier key from surviving behind a shorter one.
void put_key(char *field, udint4 room, udint4 *len_field, const udbyte *key, udint4 len) {
  if (len > room) len = room;
  memset(field, 0, room);
  memcpy(field, key, len);
  *len_field = len;
}

void temp_size_bounds(udint4 page_size) {
  kxini_alterable &row = kxini_alter_array_1[INI_TEMP_SIZE];
  if (!g_temp_saved) {
    g_temp_saved = true;
    g_temp_min = row.min;
    g_temp_max = row.max;
    g_temp_default = *(const udint4 *)row.default_value;
  }
  // This is the page size divided by 256 for usual page sizes: 8192 gives 32. The maximum for the
  // same page is 8 x 2147483647 / 1024 = 16777215.
  row.min = (page_size >> 8) & 0xFFF;
  // 64 bits: (page size / 1024) x 2^31 does not fit 32.
  const udint8 max = (udint8)(page_size / 1024) * 2147483647ull / 1024;
  row.max = max > 0xFFFFFFFFull ? 0xFFFFFFFFu : (udint4)max;
  // The value in force was accepted under the old bounds, so it is checked again and moved to the
  // nearer new bound instead of stopping the start.
  const udint4 v = val(INI_TEMP_SIZE);
  if (v < row.min) {
    elog_report_ex(ELOG_ERROR, "Global parameter value of TEMP_SIZE is illegal, use min value!\n");
    aq_fprintf_inner(stderr, "Global parameter value of TEMP_SIZE is illegal, use min value!\n");
    set(INI_TEMP_SIZE, row.min);
  } else if (v > row.max) {
    elog_report_ex(ELOG_ERROR, "Global parameter value of TEMP_SIZE is illegal, use max value!\n");
    aq_fprintf_inner(stderr, "Global parameter value of TEMP_SIZE is illegal, use max value!\n");
    set(INI_TEMP_SIZE, row.max);
  }
}

}  // namespace

extern "C" {

// An error return leaves the record partly filled, and the external cipher and hash parameters are
// already in force by then. The record must not be passed on to ini_sysinfo_adjust_global_ini in
// that case.
sdint4 ini_fill_sysinfo2_low(rt_env *env, sysinfo_rec *r, const udbyte *p, sdint4 v1, sdint4 v2) {
  const char *fn = "ini_fill_sysinfo2_low";
  r->case_sensitive = p[44];
  r->charset = p[45];
  r->usbkey_flag = p[976];
  // Words lie at odd offsets such as 1239, where reading through a cast pointer would be
  // misaligned; hence the little-endian getters.
  r->external_cipher_id = kx_le_get_u32(p + 1239);
  r->external_hash_id = kx_le_get_u32(p + 1243);
  set(INI_EXTERNAL_CIPHER_ID, r->external_cipher_id);
  set(INI_EXTERNAL_HASH_ID, r->external_hash_id);
  // The name runs from 1248 up to the cleared area at 1376, the text at 381
  // up to the word at 509: 128 bytes each.
  if (!copy_text(r->external_crypto_name, p, 1247, 128) || !copy_text(r->text380, p, 380, 128)) {
    aq_fprintf_inner(stderr, "sysinfo is invalid, page(0, 0, 4) maybe broken\n");
    return push(env, EC_SYS_INVALID, fn);
  }
  // An empty name on the page leaves the configured parameter as it is.
  if (p[1247] != 0) ini_set_str_value(INI_EXTERNAL_CRYPTO_NAME, r->external_crypto_name);
  r->global_priv_flag = kx_le_get_u32(p + 517);
  r->page_check = p[516];
  r->blank_pad_mode = p[53];
  r->char_fix_storage = p[58];
  r->sql_log_forbid = p[59];
  r->secur_flag = p[60];
  r->page_check_id = kx_le_get_u32(p + 61);
  r->db_enc_extend_size = kx_le_get_u16(p + 65);
  r->page_check_hash_size = kx_le_get_u16(p + 67);
  r->page_tail_size = kx_le_get_u16(p + 69);
  r->pmnt_magic = kx_le_get_u32(p + 977);
  r->db_magic = kx_le_get_u32(p + 47);
  r->rlog_enc_id = kx_le_get_u32(p + 2419);
  r->db_block_enc_id = kx_le_get_u32(p + 972);
  r->page_enc_slice_size = kx_le_get_u32(p + 54);
  r->v372 = kx_le_get_u32(p + 372);
  r->v376 = kx_le_get_u32(p + 376);
  r->v509 = kx_le_get_u32(p + 509);
  // The cast keeps the sign: 0xFFC4 on the page is -60.
  r->time_zone = (sdint2)kx_le_get_u16(p + 513);
  r->restrict_dba = p[515];
  r->length_in_char = p[51];
  r->use_new_hash = p[52];
  r->env_label = p[2423];
  r->audit = p[2043];
  r->huge_with_delta = p[2374];
  r->rlog_gen_for_huge = p[2375];
  r->pseg_level = p[2377];
  r->layout_flag = p[2376];
  // Kept as raw bytes here; ini_sysinfo_adjust_global_ini assigns entries 0 to 10 to their
  // parameters by position.
  memcpy(r->sec, p + 2378, sizeof r->sec);
  r->dpc_mode = p[2389];
  r->dpc_magic = kx_le_get_u32(p + 2390);
  r->enable_svi = p[2418];
  r->raft_shadow = p[2427];
  r->password_verification = p[2429];
  r->enable_mac = p[2580];
  r->restrict_localhost = p[2581];
  r->dpc_tenancy = p[2712];
  r->page_chksum_policy = kx_le_get_u16(p + 3313);
  r->lockid_mode = p[3315];

  // The word at 671 selects the layout. When it is zero no hook is called, so the hooks may be
  // empty; otherwise all five must be installed.
  if (kx_le_get_u16(p + 671) == 0) {
    // The older layout keeps the block key in clear; taken as it stands.
    memcpy(r->block_key, p + 340, 32);
  } else {
    sdint4 rc = decrypt_keys(env, r, p, v1, v2);
    if (rc < 0) return rc;
  }
  if (r->page_check_id != 0 && r->page_check != 2) {
    elog_st_report(364, 4, (int)r->global_priv_flag, (int)p[59], (int)p[58], (int)p[60]);
    aq_fprintf_inner(stderr, "sysinfo is invalid, page(0, 0, 4) maybe broken\n");
    return push(env, EC_SYS_INVALID, fn);
  }
  // A zero on the page stands for a tail of 8 bytes. Left at zero, the tail position computed
  // later would fall on the end of the page.
  if (r->page_tail_size == 0) r->page_tail_size = 8;
  set(INI_DPC_TENANCY, r->dpc_tenancy);
  return 0;
}

sdint4 ini_fill_sysinfo2(rt_env *env, sysinfo_rec *rec, const udbyte *page) {
  return ini_fill_sysinfo2_low(env, rec, page, 0, 0);
}

void ini_sysinfo_rec_clear(sysinfo_rec *rec) {
  // Writing through a volatile pointer keeps the compiler from dropping the stores when the record
  // is not read again. The whole record is cleared, not just its keys.
  volatile udbyte *b = (volatile udbyte *)rec;
  for (size_t i = 0; i < sizeof *rec; i++) b[i] = 0;
}

sdint4 ini_set_secini(sdint4 row, udint4 value) {
  // The row is checked before it indexes the catalogue.
  if (row < 0 || row >= KXINI_COUNT) return EC_INVALID_SETTING;
  const kxini_alterable &d = kxini_alter_array_1[row];
  if (value < d.min || value > d.max) {
    elog_report_ex(ELOG_ERROR,
                   "ini_set_secini, ini parameter %s value %u out of range [%u, %u] in the system "
                   "file\n",
                   d.name, value, d.min, d.max);
    return EC_INVALID_SETTING;
  }
  // Only a difference is logged, but the value is stored either way, so the file record receives
  // it even when the value in force already matches.
  const udint4 old = val(row);
  if (old != value)
    elog_report_ex(
        ELOG_INFO,
        "ini_set_secini, ini parameter %s changed, the original value %d, new value %d\n", d.name,
        (int)old, (int)value);
  set(row, value);
  ini_set_file_value(row, value);
  return 0;
}

void ini_other_init_after_sysinfo_read(void) {
  // With p = 8192 and t = 8 the free size is 8082, the tail position 8184 and the mask 0xFFFFE000.
  // Such a mask rounds down to a page start only when p is a power of two. Page size, tail size
  // and extent size must be in force before the call.
  const udint4 p = val(INI_GLOBAL_PAGE_SIZE), t = val(INI_PAGE_TAIL_SIZE);
  g_sys.page_free_size = p - t - 102;
  g_sys.sizes_derived = 1;
  set(INI_GLOBAL_PAGE_TAIL_POS, p - t);
  set(INI_GLOBAL_PAGE_SIZE_MASK, (udint4)0 - p);
  g_sys.max_data_len = ini_max_data_len_calc();
  set(INI_GLOBAL_INODE_N, 56);
  set(INI_GLOBAL_EXTENT_N, p / 64);
  set(INI_GLOBAL_PAGE_N, (p / 64) * val(INI_GLOBAL_EXTENT_SIZE));
  set(INI_GLOBAL_CPU_N, (udint4)cpu_get_cpu_num());
}

// Works in stages that must keep their order: the record's plain values, then the security rows
// through a range check, then rules that read back the values in force and correct combinations.
// When a security row is refused, the first stage has already taken effect and is not undone, so
// the caller must not carry on with the start.
sdint4 ini_sysinfo_adjust_global_ini(rt_env *env, const ini_sys_header *hd, const sysinfo_rec *r,
                                     udint4 global_version, udint4 db_version, udint4 pseg_version,
                                     udint4 n_nodes, udint4 ver4, udint4 ver5, sdint4 modify) {
  const udint4 ps = hd->page_size;
  if (r->layout_flag != 1 && r->db_block_enc_id != 0 && r->page_check != 0)
    kx_sys_halt("A database of this layout with page check and encryption is not supported", -1);
  if (val(INI_DFS_INI) != 0) os_dfs_set_dfi_page_size((sdint4)ps);
  ini_info &g = global_ini_info;
  // Keys are byte strings with a length, so they go straight into the global record; set carries
  // just a 32-bit value.
  put_key(g.db_block_enc_key, sizeof g.db_block_enc_key, &g.db_block_enc_key_len, r->block_key,
          r->block_key_len);
  set(INI_DB_BLOCK_ENC_ID, r->db_block_enc_id != 0 ? r->db_block_enc_id : 2049);
  set(INI_PAGE_ENC_SLICE_SIZE, r->page_enc_slice_size);
  set(INI_DB_ENC_EXTEND_SIZE, r->db_enc_extend_size);
  set(INI_PAGE_CHECK_ID, r->page_check_id);
  set(INI_PAGE_CHECK_HASH_SIZE, r->page_check_hash_size);
  set(INI_PAGE_TAIL_SIZE, r->page_tail_size);
  set(INI_PAGE_CHKSUM_POLICY, r->page_chksum_policy);
  set(INI_ENABLE_PAGE_CHECK, r->page_check);
  set(INI_GLOBAL_PAGE_SIZE, ps);

  {
    kxini_alterable &row = kxini_alter_array_1[INI_TEMP_SIZE];
    // This must come before the default is overwritten below, or ini_derive_reset would restore
    // the derived one. temp_size_bounds later finds the flag set and does not save again.
    if (!g_temp_saved) {
      g_temp_saved = true;
      g_temp_min = row.min;
      g_temp_max = row.max;
      g_temp_default = *(const udint4 *)row.default_value;
    }
    *(udint4 *)row.default_value = (ps >> 8) & 0xFFF;
  }
  mem2_set_g_buf_page(ps);

  g_sys.global_version = global_version;
  g_sys.db_version = db_version;
  g_sys.pseg_version = pseg_version;
  set(INI_GLOBAL_EXTENT_SIZE, hd->extent_size);
  set(INI_GLOBAL_LOG_PAGE_SIZE, hd->log_page_size);
  g_sys.ver4 = ver4;
  g_sys.ver5 = ver5;
  g_sys.page_free_size = ps - r->page_tail_size - 102;
  set(INI_GLOBAL_STR_CASE_SENSITIVE, r->case_sensitive);
  set(INI_GLOBAL_CHARSET, r->charset);
  put_key(g.rlog_enc_key, sizeof g.rlog_enc_key, &g.rlog_enc_key_len, r->rlog_key, r->rlog_key_len);
  set(INI_RLOG_ENC_ID, r->rlog_enc_id);
  set(INI_USBKEY_FLAG, r->usbkey_flag);
  set(INI_LENGTH_IN_CHAR, r->length_in_char);
  set(INI_USE_NEW_HASH, r->use_new_hash);
  set(INI_GLOBAL_PRIV_FLAG, r->global_priv_flag);
  set(INI_GLOBAL_ENV_LABEL, r->env_label);
  set(INI_ENABLE_MAC, r->enable_mac);
  set(INI_RESTRICT_LOCALHOST, r->restrict_localhost);

  // A DPC mode already in force wins over the page's, and a nonzero modify keeps the page's mode
  // out altogether.
  if (modify == 0 && val(INI_DPC_MODE) == 0 && r->dpc_mode != 0) set(INI_DPC_MODE, r->dpc_mode);
  set(INI_PSEG_MGR_FLAG, r->pseg_level >= 2 ? 1 : 0);

  set(INI_BLANK_PAD_MODE, r->blank_pad_mode);
  g_sys.db_magic = r->db_magic;
  g_sys.pmnt_magic = r->pmnt_magic;
  set(INI_RESTRICT_DBA, r->restrict_dba);
  set(INI_TIME_ZONE, (udint4)(sdint4)r->time_zone);
  set(INI_HUGE_WITH_DELTA, r->huge_with_delta);
  set(INI_SECUR_FLAG, r->secur_flag);
  set(INI_CHAR_FIX_STORAGE, r->char_fix_storage);
  set(INI_SQL_LOG_FORBID, r->sql_log_forbid);
  set(INI_RLOG_GEN_FOR_HUGE, r->rlog_gen_for_huge);
  put_key(g.global_svr_key, sizeof g.global_svr_key, &g.global_svr_key_len, r->svr_key,
          r->svr_key_len);
  put_key(g.global_db_key, sizeof g.global_db_key, &g.global_db_key_len, r->db_key, r->db_key_len);
  put_key(g.global_hmac_key, sizeof g.global_hmac_key, &g.global_hmac_key_len, r->hmac_key,
          r->hmac_key_len);

  set(INI_GLOBAL_PAGE_TAIL_POS, ps - r->page_tail_size);
  set(INI_GLOBAL_PAGE_SIZE_MASK, (udint4)0 - ps);

  // A count of zero is treated as a single node, so the settings for several nodes start at two.
  const udint4 nodes = n_nodes != 0 ? n_nodes : 1;
  set(INI_VLX_NODE, nodes);
  set(INI_VLX_N_OK_EP, nodes);
  if (nodes > 1) {
    set(INI_MPP_INI, 0);
    set(INI_REDO_PWR_OPT, 0);
    set(INI_UTHR_FLAG, 0);
    set(INI_GDB_THREAD_INFO, 0);
    // This is a lower limit only: 4 becomes 16, while 32 stays.
    if (val(INI_TASK_THREADS) < 16) set(INI_TASK_THREADS, 16);
    if (val(INI_ENABLE_FREQROOTS) != 0) {
      elog_report_ex(ELOG_INFO,
                     "VLX not support DYNAMIC or MAXCACHE, adjust enable_freqroots to CLASSIC\n");
      aq_fprintf_inner(stderr,
                       "VLX not support DYNAMIC or MAXCACHE, adjust enable_freqroots to CLASSIC\n");
      set(INI_ENABLE_FREQROOTS, 0);
    }
  }

  g_sys.sizes_derived = 1;
  // The calculation reads page size and tail size from the values in force, so it has to follow
  // their assignment above; the page count below needs the extent size in the same way.
  g_sys.max_data_len = ini_max_data_len_calc();
  set(INI_GLOBAL_INODE_N, 56);
  set(INI_GLOBAL_EXTENT_N, ps / 64);
  set(INI_GLOBAL_PAGE_N, (ps / 64) * val(INI_GLOBAL_EXTENT_SIZE));
  set(INI_GLOBAL_CPU_N, (udint4)cpu_get_cpu_num());

  set(INI_ENABLE_AUDIT, r->audit);
  set(INI_LOCKID_MODE, r->lockid_mode);

  // A policy that kx_check_passwd_policy refuses gets its low four bits set and keeps the others:
  // a refused 16 would become 31.
  const udint4 policy = r->sec[0];
  // The MAC and localhost settings were stored above without a range check; listing them here
  // passes them through ini_set_secini, which can refuse them.
  const struct {
    sdint4 row;
    udint4 v;
  } sec[] = {
      {INI_PWD_POLICY, kx_check_passwd_policy((sdint4)policy) ? policy : (policy | 0xF)},
      {INI_PWD_MIN_LEN, r->sec[1]},
      {INI_ENABLE_OBJ_REUSE, r->sec[2]},
      {INI_ENABLE_REMOTE_OSAUTH, r->sec[3]},
      {INI_ENABLE_LOCAL_OSAUTH, r->sec[4]},
      {INI_ENABLE_STRICT_CHECK, r->sec[5]},
      {INI_MAC_LABEL_OPTION, r->sec[6]},
      {INI_AUTO_ENCRYPT, r->sec[7]},
      {INI_ENABLE_EXTERNAL_CALL, r->sec[8]},
      {INI_ENABLE_DDL_ANY_PRIV, r->sec[9]},
      {INI_SEC_PRIV_MODE, r->sec[10]},
      {INI_ENABLE_SVI, r->enable_svi},
      {INI_PASSWORD_VERIFICATION, r->password_verification},
      {INI_ENABLE_MAC, r->enable_mac},
      {INI_RESTRICT_LOCALHOST, r->restrict_localhost},
  };
  // An invalid security setting stops the start rather than leaving what
  // kx.ini or the defaults gave.
  for (const auto &s : sec)
    if (ini_set_secini(s.row, s.v) < 0)
      return push(env, EC_INVALID_SETTING, "ini_sysinfo_adjust_global_ini");
  // Set only after every security row was accepted. From here on ini_set_default_value_low leaves
  // those rows alone, so a refill with defaults cannot undo the database's settings.
  global_sysinfo_load = 1;
  sysinfo_load_assert = 1;

  // Read after the loop above, which puts the page's mode in force. Both modes raise auditing from
  // 0 to 1 but keep a higher setting such as 2.
  const udint4 spm = val(INI_SEC_PRIV_MODE);
  if (spm == 1) {
    set(INI_RESTRICT_DBA, 1);
    if (val(INI_ENABLE_AUDIT) == 0) set(INI_ENABLE_AUDIT, 1);
  } else if (spm == 2) {
    if (val(INI_ENABLE_AUDIT) == 0) set(INI_ENABLE_AUDIT, 1);
    set(INI_ENABLE_ENCRYPT, 1);
  }

  set(INI_VLX_FILE_INIT_ASYNC, 0);
  if (os_asm_sys_ver_get() != 0 && val(INI_DIRECT_IO) == 2) set(INI_DIRECT_IO, 1);
  if (val(INI_SQL_LOG_FORBID) != 0) set(INI_SVR_LOG, 0);
  if (g.db_block_enc_key[0] != '\0' && val(INI_ENABLE_FREQROOTS) == 3) set(INI_ENABLE_FREQROOTS, 0);
  // Read as signed so that a negative setting can be recognised. Any of the low three bits or a
  // negative value triggers the change: 1 and -8 do, 8 does not.
  const sdint4 two_pc = (sdint4)val(INI_DPC_2PC);
  if ((two_pc & 7) != 0 || two_pc < 0) set(INI_TRX_VIEW_MODE, 1);
  // This has to precede the next test, which must see DPC_RW already cleared when ENET_MODE is 0.
  if (val(INI_ENET_MODE) == 0) set(INI_DPC_RW, 0);
  if (is_dpc_bp_or_bs() && val(INI_DPC_RW) != 0) set(INI_REDOS_ENABLE_SELECT, 1);
  if (is_dpc_sp()) set(INI_ENABLE_TMP_TAB_ROLLBACK, 0);

  // The record's own mode is tested here, not the one in force, which may differ when the
  // configuration named another.
  if (r->dpc_mode == 1 || r->dpc_mode == 2) ini_set_dpc_magic(r->dpc_magic);
  // An SP is forced to 0 and a BP or BS keeps the value it has; the page's setting reaches only
  // the remaining roles.
  if (is_dpc_sp())
    set(INI_RAFT_SHADOW, 0);
  else if (!is_dpc_bp_or_bs())
    set(INI_RAFT_SHADOW, r->raft_shadow);

  const udint4 io = val(INI_IO_TIMEOUT);
  // Zero is left alone, as are values from 60 up; 30 becomes 60.
  if (io >= 1 && io <= 59) set(INI_IO_TIMEOUT, 60);
  const udint4 slot = val(INI_VLX_SLOT_WAIT_TIMEOUT);
  if (slot >= 1 && slot <= 14) set(INI_VLX_SLOT_WAIT_TIMEOUT, 15);
  // Uses the slot timeout after its correction. A timeout of 15 gives a limit of 5, so a suspend
  // time of 0 or 10 becomes 5 and 3 stays; a timeout of 0 gives no limit.
  const udint4 l = val(INI_VLX_SLOT_WAIT_TIMEOUT) / 3;
  const udint4 dw = val(INI_DW_SUSPEND_TIME);
  if (l != 0 && (dw == 0 || dw > l)) set(INI_DW_SUSPEND_TIME, l);

  temp_size_bounds(ps);
  return 0;
}

udint4 ini_get_global_version(void) { return g_sys.global_version; }

void ini_get_global_version_str(char *buf, udint4 len) {
  char text[32];
  const udint4 v = g_sys.global_version;
  snprintf(text, sizeof text, "V%d.%d.%d.%d", (int)(v >> 24), (int)((v >> 16) & 0xFF),
           (int)((v >> 8) & 0xFF), (int)(v & 0xFF));
  const size_t n = strlen(text);
  const size_t take = n < len ? n : len;
  memcpy(buf, text, take);
  buf[take] = '\0';
}

udint4 ini_get_db_version(void) { return g_sys.db_version; }
udint4 ini_get_pseg_version(void) { return g_sys.pseg_version; }
udint4 ini_get_db_version_ddl_lock(void) { return g_ddl_lock; }
void ini_set_db_version_ddl_lock(udint4 v) { g_ddl_lock = v; }

// The control file is written first and the value in memory last, so after a failure the getter
// still returns the old version. Failures are logged only; the caller gets no result.
void ini_ctl_update_db_version(rt_env *env, udint4 version) {
  const udint4 old = g_sys.db_version;
  ctl_info *c = nullptr;
  if (ctl_info_get(env, &c) < 0) {
    elog_report_ex(ELOG_ERROR,
                   "Database version updated from 0x%X to 0x%X failed, from ctl_info_get\n", old,
                   version);
    return;
  }
  // Only a rise over the version in the control file clears the lock value; an equal or lower one
  // keeps it.
  if (version > c->db_version) g_ddl_lock = 0;
  c->db_version = version;
  if (ctl_info_flush(env, c) < 0) {
    elog_report_ex(ELOG_ERROR,
                   "Database version updated from 0x%X to 0x%X failed, from ctl_info_flush\n", old,
                   version);
    // Once ctl_info_get has succeeded, the structure must be released on the failure path as well
    // as at the end.
    ctl_info_destory(c);
    return;
  }
  ctl_info_destory(c);
  elog_report_ex(ELOG_INFO, "Database version updated, from 0x%X to 0x%X \n", old, version);
  g_sys.db_version = version;
}

const char *ini_get_instance_name(void) { return global_ini_info.instance_name; }

const char *ini_get_instance_addr(void) {
  char *addr = global_ini_info.instance_addr;
  // An empty address is looked up on first use and kept in the global record, so later calls
  // return the same text. The caller receives a pointer into that record, not a copy.
  if (addr[0] == '\0') ip_get_first_local_ip(addr, sizeof global_ini_info.instance_addr);
  return addr;
}

udint4 ini_get_instance_port(void) { return val(INI_PORT_NUM); }
udint4 ini_get_global_page_size(void) { return val(INI_GLOBAL_PAGE_SIZE); }
void ini_set_global_page_size(udint4 size) { set(INI_GLOBAL_PAGE_SIZE, size); }
udint4 ini_get_global_page_tail_size(void) { return val(INI_PAGE_TAIL_SIZE); }
udint4 ini_get_global_extent_size(void) { return val(INI_GLOBAL_EXTENT_SIZE); }
udint4 ini_get_global_log_page_size(void) { return val(INI_GLOBAL_LOG_PAGE_SIZE); }

udint4 ini_max_data_len_calc(void) {
  // For a page of 8192 and a tail of 8: 7980 / 2 = 3990, rounded down to 3900. The page size must
  // be set beforehand, since the unsigned subtraction wraps when it is smaller than the tail plus
  // 204.
  const udint4 p = val(INI_GLOBAL_PAGE_SIZE), t = val(INI_PAGE_TAIL_SIZE);
  return (p - t - 204) / 2 / 100 * 100;
}

// Returns the stored result of the last derivation; a page size changed through
// ini_set_global_page_size shows up only after ini_other_init_after_sysinfo_read.
udint4 ini_get_max_data_len(void) { return g_sys.max_data_len; }
// Multiplying before dividing keeps the precision: 3900 gives 1560.
udint4 ini_get_max_innr_data_len(void) { return g_sys.max_data_len * 2 / 5; }

// Worked out from the values in force at each call, so unlike the data length it follows a changed
// page size at once.
udint4 ini_get_page_free_size(void) {
  return val(INI_GLOBAL_PAGE_SIZE) - val(INI_PAGE_TAIL_SIZE) - 102;
}

udint4 ini_get_max_rec_len(void) { return ini_get_page_free_size() / 2; }

udint4 ini_get_def_page_tail_size(sdint4 size, sdint4 policy, udint4 hash_size) {
  // With -1 all three arguments are replaced, so whatever the caller passed for policy and hash
  // size is ignored.
  if (size == -1) {
    size = (sdint4)val(INI_GLOBAL_PAGE_SIZE);
    hash_size = val(INI_PAGE_CHECK_HASH_SIZE);
    policy = val(INI_PAGE_CHKSUM_POLICY) != 0;
  }
  // With a policy, a larger page carries one check value per 4096 bytes: 8192 with no hash gives 4
  // x 2 + 8 = 16, and with a 32-byte hash 72. A page of 4096, or no policy, takes a single hash:
  // 40, or 8 without one.
  if (size != 4096 && policy != 0) {
    const udint4 n = (udint4)size / 4096;
    return hash_size != 0 ? hash_size * n + 8 : 4 * n + 8;
  }
  return hash_size != 0 ? hash_size + 8 : 8;
}

udint4 ini_calc_page_tail_size(udint4 base) {
  const udint4 p = val(INI_GLOBAL_PAGE_SIZE), hash = val(INI_PAGE_CHECK_HASH_SIZE);
  udint4 t = base;
  if (val(INI_PAGE_CHKSUM_POLICY) != 0)
    t += (p / 4096) * (hash != 0 ? hash : 4);
  else
    t += hash;
  const udint4 ext = val(INI_DB_ENC_EXTEND_SIZE), slice = val(INI_PAGE_ENC_SLICE_SIZE);
  // Each encryption slice adds its own extension. With base 8, page 8192, a policy and no hash,
  // the tail is 16; slices of 4096 with 16 bytes each bring it to 48. Testing the slice size first
  // avoids a division by zero.
  if (ext != 0 && slice != 0) t += (p / slice) * ext;
  return t;
}

udint4 ini_get_db_magic(void) { return g_sys.db_magic; }
udint4 ini_get_pmnt_magic(void) { return g_sys.pmnt_magic; }
sdint8 ini_get_cur_time(void) { return g_sys.cur_time; }
void ini_set_cur_time(sdint8 t) { g_sys.cur_time = t; }
udint4 ini_get_timer_flag(void) { return val(INI_TIMER_INI); }
udint4 ini_get_svr_log_switch_count(void) { return val(INI_SVR_LOG_SWITCH_COUNT); }

udint8 ini_get_redo_until_lsn(void) {
  const char *s = ini_get_str_value(nullptr, INI_REDO_UNTIL_LSN);
  if (s == nullptr || s[0] == '\0') return 0;
  udint8 v = 0;
  for (; *s != '\0'; s++) {
    // A sign or a space also ends in 0, so a caller cannot tell a malformed text from an empty one
    // or from "0".
    if (*s < '0' || *s > '9') return 0;
    const udint4 d = (udint4)(*s - '0');
    // Tests for overflow before multiplying. With v = 1844674407370955161 a next digit 5 just fits
    // 64 bits, while 6 is refused.
    if (v > (~0ull - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

void ini_get_old_rowid_info(rt_env *, udint2 *ep_bits, udint2 *real_bits, udint4 *max_hp,
                            udint2 *max_ep) {
  // Computed once from the parameters in force and then reused, so later changes to them have no
  // effect until ini_derive_reset. The first call should therefore wait until the DPC mode is
  // settled.
  if (g_rowid.ep_bits < 0) {
    const udint4 sites = val(INI_MAX_EP_SITES);
    const sdint4 mpp = (sdint4)val(INI_MPP_INI), dpc = (sdint4)val(INI_DPC_MODE);
    const udint4 bits = utl_rowid_get_n_bits_for_epno_org(sites, mpp, dpc);
    g_rowid.real_bits = (udint2)utl_rowid_get_n_bits_for_real_org(sites, mpp, dpc);
    g_rowid.max_hp = utl_rowid_get_max_hpno_org(sites, mpp, dpc);
    g_rowid.max_ep = (udint2)utl_rowid_get_max_epno_org(bits, mpp, dpc);
    // Assigned last, as this is the field that marks the cache as filled.
    g_rowid.ep_bits = (sdint2)bits;
  }
  *ep_bits = (udint2)g_rowid.ep_bits;
  *real_bits = g_rowid.real_bits;
  *max_hp = g_rowid.max_hp;
  *max_ep = g_rowid.max_ep;
}

udint4 ini_sizes_derived(void) { return g_sys.sizes_derived; }

void ini_derive_reset(void) {
  g_sys = sys_values{};
  g_ddl_lock = 0;
  g_rowid = rowid_cache{};
  global_sysinfo_load = 0;
  sysinfo_load_assert = 0;
  // The row is restored only if it was changed, and dropping the flag lets the next load save it
  // afresh. Parameters already put in force keep their values.
  if (g_temp_saved) {
    kxini_alterable &row = kxini_alter_array_1[INI_TEMP_SIZE];
    row.min = g_temp_min;
    row.max = g_temp_max;
    *(udint4 *)row.default_value = g_temp_default;
    g_temp_saved = false;
  }
}

}  // extern "C"

namespace {

// Opens a key file under SYSTEM_PATH for reading. A local file must be a
// regular file; one readable by group or others is used but warned of.
os_handle open_key_file(const char *name, char *path, size_t path_size) {
  const char *dir = ini_get_str_value(nullptr, INI_SYSTEM_PATH);
  const int n = snprintf(path, path_size, "%s/%s", dir != nullptr ? dir : "", name);
  // A path that was cut short must not be opened, as it could name another file. The limit of 256
  // is tighter than the callers' buffers of 300.
  if (n < 0 || (size_t)n >= path_size || n > 256) return OS_INVALID_HANDLE;
  // Paths of these two kinds go through the storage layer and skip the file type and permission
  // checks below.
  if (os_file_path_is_asm(path) || os_file_path_is_dfs(path))
    return os_file_open_real(path, OS_FILE_MODE_READ, 0, __FILE__, __LINE__);
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer. The checks then use fstat
  // on the open descriptor, so they apply to the very file that will be read.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return OS_INVALID_HANDLE;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return OS_INVALID_HANDLE;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    elog_report_ex(ELOG_WARNING, "Key file %s can be read or written by group or others\n", path);
  return fd;
}

}  // namespace

extern "C" {

sdint4 ini_get_dbctrl_svr_key_file_cipher(rt_env *env, udbyte *buf, udint4 *len, udint4 *copies,
                                          udint4 copy) {
  char path[300];
  os_handle fd = open_key_file("kx_service.prikey", path, sizeof path);
  if (fd == OS_INVALID_HANDLE) return 0;
  sdint4 ok = 0;
  if (copies != nullptr) *copies = 0;
  if (os_file_path_is_asm(path)) {
    constexpr udint4 kCopy = 8192;
    // The number is widened before the multiplication so that a large offset does not wrap; copy 3
    // starts at 24576. The buffer must hold a whole copy, or nothing is read.
    if (*len >= kCopy && os_file_read_by_offset_low(env, fd, (sdint8)copy * kCopy, buf, kCopy)) {
      *len = kCopy;
      ok = 1;
    }
  } else {
    const sdint8 size = os_file_size_in_bytes(fd);
    // An empty file counts as a failure, and so does one larger than the buffer; *len then keeps
    // the caller's value.
    if (size > 0 && (udint8)size <= *len &&
        os_file_read_by_offset_low(env, fd, 0, buf, (udint4)size) != 0) {
      *len = (udint4)size;
      ok = 1;
    }
  }
  os_file_close(fd);
  return ok;
}

sdint4 ini_get_dbctrl_svr_key_external_cipher(rt_env *env, udbyte *buf, udint4 *len) {
  char path[300];
  os_handle fd = open_key_file("kx_external.config", path, sizeof path);
  if (fd == OS_INVALID_HANDLE) return 0;
  udbyte word[4];
  sdint4 ok = 0;
  if (os_file_read_by_offset_low(env, fd, 1024, word, 4) != 0) {
    const udint4 n = kx_le_get_u32(word);
    // The length is checked before the key is read, so a bad word cannot overrun buf. A length of
    // 0 succeeds without a second read and gives an empty key.
    if (n <= 8187 && n <= *len && (n == 0 || os_file_read_by_offset_low(env, fd, 1028, buf, n))) {
      *len = n;
      ok = 1;
    }
  }
  os_file_close(fd);
  return ok;
}

sdint4 ini_sysinfo_get_svrkey_file_for_sbpc(rt_env *env, udbyte *key, udint4 *len) {
  // With the flag set, an empty key is a success, so the caller has to look at *len as well as the
  // result.
  if (val(INI_USBKEY_FLAG) != 0) {
    *len = 0;
    return 0;
  }
  // ini_fill_sysinfo2_low puts this name in force when the page carries one, so the page must be
  // processed first for it to steer the choice.
  const char *ext = ini_get_str_value(nullptr, INI_EXTERNAL_CRYPTO_NAME);
  const sdint4 ok = ext != nullptr && ext[0] != '\0'
                        ? ini_get_dbctrl_svr_key_external_cipher(env, key, len)
                        : ini_get_dbctrl_svr_key_file_cipher(env, key, len, nullptr, 0);
  // The helpers return 1 for success and 0 for failure; this turns that into the 0 or negative
  // code used by callers here.
  if (ok == 0) {
    const char *dir = ini_get_str_value(nullptr, INI_SYSTEM_PATH);
    elog_st_report(365, 2, dir != nullptr ? dir : "", "");
    return push(env, EC_SYS_INVALID, "ini_sysinfo_get_svrkey_file_for_sbpc");
  }
  return 0;
}

}  // extern "C"
