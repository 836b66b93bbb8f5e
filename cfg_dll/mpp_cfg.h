// The sites of an MPP system: the process-wide list mpp_cfg_sys, its text
// form kxmpp.ini (file type 3), the binary file kxmpp.ctl a running server
// loads it from, the two 10,000-slot hash maps that assign hashed rows to
// sites, run-time changes of the list and its two message encodings.
// Sites are validated against the mail sites (mal_cfg.h): each MPP site is
// reached through the mail site of the same instance name.
#pragma once

#include "base/kx_base.h"
#include "cfg_dll/mal_cfg.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

#define MPP_MAX_SITE 1024
#define MPP_NAME_MAX 128
#define MPP_MAP_SLOTS 10000
#define MPP_SEQNO_FREE 0xFFFF
#define MPP_PATH_MAX 256
// The simple encoding carries n (n - 1) map entries: no more than the map.
#define MPP_SIMPLE_MAX_SITE 100

// kxmpp.ctl: a 1,024-byte header, then the body.
#define MPP_CTL_HDR_LEN 1024
#define MPP_CTL_REC_LEN 258
#define MPP_CTL_OFF_BODY_LEN 0
#define MPP_CTL_OFF_STATE 2
#define MPP_CTL_OFF_2PC 4
#define MPP_CTL_OFF_N_SITE 5
#define MPP_CTL_OFF_N_ERR 7
#define MPP_CTL_OFF_CHECK 9
#define MPP_CTL_OFF_FAILOVER 10
// body_len is 16 bits: with no error sites at most 98 sites fit.
#define MPP_CTL_BODY_MAX 0xFFFF

#define MPP_EC_OPEN_WRITE -140
#define MPP_EC_BAD_CTL -133
#define MPP_EC_NO_MEMORY -503
#define MPP_EC_OUT_OF_SPACE -523
#define MPP_EC_SEQNO_RANGE -538
#define MPP_EC_LOGIN -607
#define MPP_EC_DUPLICATE -801
#define MPP_EC_INVALID_KEY -802
#define MPP_EC_INVALID_VALUE -803
#define MPP_EC_BAD_SECTION -840
#define MPP_EC_NO_SELF -900
#define MPP_EC_TOO_MANY -901
#define MPP_EC_SEQNO -902
#define MPP_EC_SAME -903
#define MPP_EC_INST -904
#define MPP_EC_SAME_MAL -907
#define MPP_EC_SAME_INST -908
#define MPP_EC_NO_SITE -909
#define MPP_EC_MAP -911
#define MPP_EC_NO_OK_SITE -913
#define MPP_EC_NO_MAL -866
#define MPP_EC_PATH -2191
#define MPP_EC_NO_CTL -2211
#define MPP_EC_DDL -5009
#define MPP_EC_BAD_MSG -6006
#define MPP_EC_MAL_OFF -9501

// Key rows (the shared key table of the configuration files).
#define MPP_ROW_SEQ_NO 192
#define MPP_ROW_INST_NAME 193

typedef struct mpp_cfg {
  char name[MPP_NAME_MAX + 1];
  char inst_name[MPP_NAME_MAX + 1];  // upper case
  udint2 seqno;                      // 0..1023; MPP_SEQNO_FREE: a free slot
  udint4 err;                        // 1 while an error site
  mal_cfg *mal;
} mpp_cfg;

typedef struct mpp_cfg_sys_t {
  udint4 loaded;
  udint2 state;
  udbyte twopc_flag;
  udbyte failover_flag;
  udint2 n_site;
  udint2 n_err;
  udint2 err_list[MPP_MAX_SITE];
  mpp_cfg sites[MPP_MAX_SITE];  // after adjustment site k sits at index k
  udint2 order[MPP_MAX_SITE];   // seqnos in file order; order[0] is the master
  udint2 old_map[MPP_MAP_SLOTS];
  udint2 cur_map[MPP_MAP_SLOTS];
  mpp_cfg *self;
  udint2 mode;
  udbyte hdr_check;
} mpp_cfg_sys_t;

extern mpp_cfg_sys_t mpp_cfg_sys;
extern os_mutex2 mpp_cfg_sys_spin;

// ---- record and lock --------------------------------------------------------
ZQL_EXPORT void mpp_cfg_sys_mutex_create(void);
ZQL_EXPORT void mpp_cfg_sys_mutex_free(void);
void mpp_cfg_sys_enter(void);
void mpp_cfg_sys_exit(void);
mpp_cfg_sys_t *mpp_cfg_sys_get(void);
udint4 mpp_cfg_has_mppctl(void);
ZQL_EXPORT void mpp_cfg_sys_destroy(void);
void mpp_cfg_set_n_site(udint2 n);
void mpp_cfg_sys_set_self(mpp_cfg *site);
void mpp_cfg_init(mpp_cfg *site, const char *name);
void mpp_cfg_sys_clear(void);
// The record as sys_init starts it: zero, every seqno, order and err_list
// entry free.
void mpp_cfg_sys_reset(mpp_cfg_sys_t *record);
// CONFIG_PATH/kxmpp.ini and SYSTEM_PATH/kxmpp.ctl (the bare name when the
// directory is empty); buffer holds MPP_PATH_MAX + 16 bytes.
void mpp_cfg_get_ctl_path(char *buffer);
void mpp_cfg_get_ini_path(char *buffer);

// ---- the text form (kxmpp.ini) ---------------------------------------------
// Reader callbacks of file type 3.
sdint4 mpp_cfg_create(void *ctx, const char *name, mpp_cfg **out_site, const char *file);
sdint4 mpp_cfg_add_value(mpp_cfg *site, const char *key, const char *value);
// Reads a kxmpp.ini (none: the path above) into the record, sites in file
// order; the reader's result.
sdint4 mpp_cfg_read_ini(void *ctx, const char *path);
struct ini_text_buf;
void mpp_cfg_to_buf(struct ini_text_buf *text, const mpp_cfg *site);
// Replaces kxmpp.ini crash-safely with the sites in slot order. 0 or -140.
ZQL_EXPORT sdint4 mpp_cfg_write_to_file(void);

// ---- loading ----------------------------------------------------------------
// Loads kxmpp.ctl (path none: the path above): read, and unless mode is 2
// validated and adjusted. 0 or the first failed check's code; on failure
// the record holds no site and loaded stays 0.
ZQL_EXPORT sdint4 mpp_cfg_sys_init(const char *path, sdint4 set_self, udint2 mode);
ZQL_EXPORT sdint4 mpp_cfg_sys_validate(void);
void mpp_cfg_sys_adjust(void);

// ---- lookups ----------------------------------------------------------------
mpp_cfg *mpp_cfg_get_by_ep_seqno(udint2 seqno);
mpp_cfg *mpp_cfg_find_by_service(const char *name);
mpp_cfg *mpp_cfg_find_by_inst_name_ex2(const char *inst);
mpp_cfg *mpp_cfg_find_by_service_new(const char *name);
mpp_cfg *mpp_cfg_find_by_inst_name(const char *inst);
mpp_cfg *mpp_cfg_find_by_inst_name_ex(mpp_cfg_sys_t *record, const char *inst);
udint2 mpp_cfg_get_n_site(void);
// The own site's seqno, MPP_SEQNO_NONE without one (the value library's
// EP tag reads it).
#define MPP_SEQNO_NONE 0xFFFFFFFFu
ZQL_EXPORT udint4 mpp_cfg_get_self_seqno(void);
udint2 mpp_cfg_get_master_seqno(void);
sdint4 mpp_cfg_get_mal_seqno(udint2 seqno);
sdint4 mpp_cfg_get_ep_seqno_by_mal_site(udint2 mal_seqno);
udint2 mpp_cfg_get_phy_mal_site(udint2 n);
sdint4 mpp_cfg_get_ep_is_ok(udint2 seqno);
ZQL_EXPORT sdint4 mpp_cfg_get_next_ok_ep(udint2 seqno);
sdint4 mpp_cfg_get_eq_seqno_arr(udint2 max, udint2 *n_out, udint2 *seqnos, sdint4 ok_only);
sdint4 mpp_cfg_get_mal_site_arr(udint2 max, udint2 *n_out, udint2 *mal_seqnos, udint2 own_mal_seqno,
                                sdint4 ok_only);
sdint4 mpp_cfg_have_in_one_site(void);
sdint4 mpp_cfg_chk_svr(const char *text, udint2 port);

// ---- state and flags --------------------------------------------------------
sdint4 mpp_cfg_sys_get_state(udint2 *out);
ZQL_EXPORT sdint4 mpp_cfg_sys_set_state(udint2 state);
udbyte mpp_cfg_sys_get_2pc_flag(void);
udbyte mpp_cfg_sys_get_failover_flag(void);
void mpp_cfg_sys_set_failover_flag(udbyte flag);
ZQL_EXPORT sdint4 mpp_cfg_check_can_login(void);
ZQL_EXPORT sdint4 mpp_cfg_check_can_ddl(void);
sdint4 mpp_cfg_check_can_hash_opt(void);
const char *mpp_cfg_get_status_name(udint2 status);

// ---- kxmpp.ctl ---------------------------------------------------------------
// 0, -2191, -133, -902, -503, -801, -908, -538.
ZQL_EXPORT sdint4 mpp_cfg_read_from_ctl(const char *path, sdint4 set_self);
// Builds the whole file in memory and replaces path crash-safely. 0; -902
// when the used slots are not n_site or the body passes 65,535 bytes (the
// file is not touched); -2191 when the file cannot be replaced.
ZQL_EXPORT sdint4 mpp_ctl_write_to_file(const char *path, const mpp_cfg_sys_t *record);
ZQL_EXPORT sdint4 mpp_ctl_flush_to_file(const char *dir);

// ---- hash maps (record none: mpp_cfg_sys) -----------------------------------
ZQL_EXPORT udint2 mpp_cfg_get_ep_seqno_by_hash_fold(udint4 fold, sdint4 use_old);
ZQL_EXPORT void mpp_cfg_get_mal_site_arr_by_hash_map(udint2 n, udint4 count, const udint4 *folds,
                                                     udint2 *out, sdint4 use_old);
void mpp_cfg_hash_map_init(udint2 n, const udint2 *seqnos, udint4 count, udint2 *scratch,
                           udint2 *map);
void mpp_cfg_hashmap_add_one_site(udint2 seqno, udint2 n, udint2 *map);
void mpp_cfg_hashmap_add_multi_sites(udint2 count, const udint2 *seqnos, udint2 n, udint2 *map);
void mpp_cfg_hashmap_delete_one_site_low(udint2 seqno, udint2 n, const udint2 *rest, udint2 *map);
void mpp_cfg_hashmap_delete_multi_sites_low(udint2 n_del, const udint2 *dels, udint2 n,
                                            const udint2 *rest, udint2 *map);
ZQL_EXPORT void mpp_cfg_hashmap_delete_one_site(mpp_cfg_sys_t *record, udint2 seqno);
void mpp_cfg_hashmap_delete_err_sites(mpp_cfg_sys_t *record);
ZQL_EXPORT void mpp_cfg_recv_fast_hashmap_ex(void);
void mpp_cfg_sync_hashmap_old_hashmap(void);
void mpp_cfg_recv_hashmap_old_hashmap(mpp_cfg_sys_t *record);
sdint4 mpp_cfg_hashmap_is_same(void);

// ---- sites at run time --------------------------------------------------------
// Each change rewrites kxmpp.ctl; a change whose write fails is undone and
// the write's code returned.
ZQL_EXPORT sdint4 mpp_cfg_sys_add(const char *name, const char *inst_name, const char *dir,
                                  sdint4 *seqno_out);
ZQL_EXPORT sdint4 mpp_cfg_remove_site(const char *inst_name);
sdint4 mpp_cfg_add_err_site(mpp_cfg_sys_t *record, udint2 seqno);
sdint4 mpp_cfg_remove_err_site(udint2 seqno);
// Marks a site failed, takes it out of cur_map and rewrites kxmpp.ctl:
// 0 or the write's code (the site stays failed in memory).
ZQL_EXPORT sdint4 mpp_cfg_del_err_site(udint2 seqno);

// ---- encodings ----------------------------------------------------------------
ZQL_EXPORT udint4 mpp_cfg_calc_encode_space(sdint4 with_mal);
// 0, or -866 when with_mal is 1 and a site has no mail site (nothing is
// written).
ZQL_EXPORT sdint4 mpp_cfg_ep_info_encode(udbyte *buffer, udint4 *len_io, sdint4 with_mal);
// The decoders check the whole form first: counts over 1,024, a seqno over
// 1,023 or a text over 128 bytes give -6006 and change nothing.
ZQL_EXPORT sdint4 mpp_cfg_ep_info_decode(const udbyte *buffer);
ZQL_EXPORT sdint4 mpp_cfg_ep_info_decode_ex(const udbyte *buffer, mpp_cfg_sys_t *record,
                                            sdint4 with_mal);
udint4 mpp_cfg_sys_calc_simple_len(const mpp_cfg_sys_t *record);
// 0, or -902 with no site or more than 100 (n (n - 1) entries would pass
// the map).
ZQL_EXPORT sdint4 mpp_cfg_sys_encode_simple(const mpp_cfg_sys_t *record, udbyte *buffer,
                                            udint4 *len_out);
// 0, or -6006 as the decoders above, and for no site or more than 100.
ZQL_EXPORT sdint4 mpp_cfg_sys_decode_simple(const udbyte *buffer, void *spare,
                                            mpp_cfg_sys_t *record);
sdint4 mpp_cfg_is_equal(const mpp_cfg *a, const mpp_cfg *b, sdint4 check_err);
sdint4 mpp_cfg_sys_is_same(const mpp_cfg_sys_t *x, const mpp_cfg_sys_t *y, sdint4 strict);

ZQL_C_END
