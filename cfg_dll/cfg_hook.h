// The configuration library's hook table: 34 services and values that a host
// hands over once, before any other function of the library runs. Nothing in
// the library fills a slot. Each slot below says what its caller does when it
// is empty: a fallback, or a negative code for its own caller; no caller ever
// calls an empty slot.
#pragma once

#include "base/kx_base.h"

ZQL_C_BEGIN

// Slot order = argument order of cfg_dll_hook_init.
typedef struct cfg_hook {
  // 0: a hash table for about n entries (env, n, file, line). Empty: the
  // caller's set-up fails with -503.
  void *(*hash_create)(void *env, udint4 n, const char *file, sdint4 line);
  // 1: frees such a table. Empty: the table is left to the process.
  void (*hash_free)(void *env, void *table);
  // 2: formats a decoded date-time as a date text and a time text. Empty: the
  // timer is refused (-6).
  sdint4 (*dt_to_str)(void *env, char *date_out, char *time_out, sdint4 flag, void *value);
  // 3: decodes a stored date-time into the value slot 2 formats. Empty: as 2.
  sdint4 (*dt_decode)(void *env, const void *stored, void *value_out);
  // 4: parses a date-time text of a length into a stored date-time; 0 on
  // success. Empty: as 2.
  sdint4 (*dt_parse)(void *env, const char *text, udint4 len, void *out);
  // 5: compares two stored date-times; above 0 when the first is later.
  // Empty: as 2.
  sdint4 (*dt_cmp)(const void *a, const void *b);
  // 6: checks a stored date-time with a packed day and time offset; not 0:
  // invalid. Empty: as 2.
  sdint4 (*dt_check)(const void *stored, udint8 offset);
  // 7: 1 when a directory path exists. Empty: the path counts as missing.
  sdint4 (*dir_exist)(const char *path);
  // 8: 1 when a file path exists (the control file). Empty: as 7.
  sdint4 (*file_exist)(const char *path);
  // 9: not used.
  void *unused9;
  // 10: a host value. Empty: 0.
  sdint4 (*host_value)(void *env);
  // 11: the check of a once-only timer from its two date-times. Empty: as 2.
  sdint4 (*timer_once_check)(void *env, const void *first, const void *second);
  // 12 to 15: decrypt the keys the system information page stores (page:
  // that page) into key, 128 bytes, and its length into *len; not 0 on
  // success. 12 the server key, with two values of the caller; 13 the
  // database key from the server key and its length, given twice; 14 the
  // database block key and 15 the redo-log key, from the database key.
  // Empty: the system file is refused (-803).
  sdint4 (*decrypt_svr_key)(void *env, const udbyte *page, udbyte *key, sdint4 v1, sdint4 v2,
                            udint4 *len);
  sdint4 (*decrypt_db_key)(void *env, const udbyte *page, const udbyte *svr_key, udint4 svr_len,
                           const udbyte *svr_key2, udint4 svr_len2, udbyte *key, udint4 *len);
  sdint4 (*decrypt_block_key)(void *env, const udbyte *page, const udbyte *db_key, udint4 db_len,
                              udbyte *key, udint4 *len);
  sdint4 (*decrypt_rlog_key)(void *env, const udbyte *page, const udbyte *db_key, udint4 db_len,
                             udbyte *key, udint4 *len);
  // 16: told that replication was switched off. Empty: nothing is told.
  void (*repl_switched_off)(void *env);
  // 17: one key=value text of the initialisation control file; its result is
  // the key's. Empty: the key is refused (-104).
  sdint4 (*init_key_value)(void *env, const char *text);
  // 18: the host's initialisation control record. Empty: none (-104).
  void *(*init_ctl_get)(void *env);
  // 19, 20: told the new HJ_BUF_GLOBAL_SIZE, HAGR_BUF_GLOBAL_SIZE. Empty: skipped.
  void (*hj_global_size_set)(udint4 size);
  void (*hagr_global_size_set)(udint4 size);
  // 21: starts monitoring (env, DPC mode); 0 or a negative code. Empty: the
  // change is refused (-6).
  sdint4 (*monitor_start)(void *env, sdint4 dpc_mode);
  // 22: starts monitoring of bind parameters. Empty: as 21.
  sdint4 (*monitor_bind_start)(void *env);
  // 23: checks a timer of type 10; 0 or more when valid. Empty: skipped.
  sdint4 (*timer10_check)(void *env, const void *timer);
  // 24: a text of a length as a 64-bit number; negative on failure. Empty:
  // the text is refused (-6).
  sdint4 (*str_to_int64)(const char *text, udint4 len, sdint8 *out);
  // 25: told the new SORT_BUF_GLOBAL_SIZE. Empty: skipped.
  void (*sort_global_size_set)(udint4 size);
  // 26: the current I/O page size. Empty: skipped.
  udint4 (*io_page_size_get)(void);
  // 27: told the I/O page size about to be tried. Empty: skipped.
  void (*io_page_size_set)(udint4 size);
  // 28: the numbers the shared-storage cluster nodes must share, count in
  // *n. Empty: none.
  const udint4 *(*vlx_sync_paras)(udint4 *n);
  // 29: sees a session parameter setting by name first (the host's session
  // record, the name, the value, which it may change); a negative answer
  // refuses it. Empty: the setting is refused (-6).
  sdint4 (*sess_para_apply)(void *session, const char *name, udint4 *value);
  // 30: 1 when parallel transactions are off for an environment. Empty: skipped.
  sdint4 (*ptx_off)(void *env);
  // 31: decrypts the HMAC key (64 bytes) as 14. Empty: as 12.
  sdint4 (*decrypt_hmac_key)(void *env, const udbyte *page, const udbyte *db_key, udint4 db_len,
                             udbyte *key, udint4 *len);
  // 32: a mode; 2 makes ENABLE_TMP_TAB_ROLLBACK 0. Empty: 0.
  sdint4 (*vm_mode)(void *env);
  // 33: 1 when the environment's parameter reads go to its tenant's copy.
  // Empty: skipped (the value in force).
  sdint4 (*env_reads_tenant)(void *env);
} cfg_hook;

#define CFG_HOOK_SLOTS 34

extern cfg_hook global_cfg_hook;

// Stores the 34 values in slot order into global_cfg_hook; returns the table.
ZQL_EXPORT cfg_hook *cfg_dll_hook_init(void *s0, void *s1, void *s2, void *s3, void *s4, void *s5,
                                       void *s6, void *s7, void *s8, void *s9, void *s10, void *s11,
                                       void *s12, void *s13, void *s14, void *s15, void *s16,
                                       void *s17, void *s18, void *s19, void *s20, void *s21,
                                       void *s22, void *s23, void *s24, void *s25, void *s26,
                                       void *s27, void *s28, void *s29, void *s30, void *s31,
                                       void *s32, void *s33);

// Writes the 13 bytes 1, 2, ..., 13 into out.
void cfg_rand_data(udbyte *out);

ZQL_C_END
