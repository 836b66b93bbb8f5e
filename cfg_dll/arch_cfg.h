// kxarch.ini (file type 2): where the redo log is archived. One process-wide
// record, arch_cfg_sys, holds the global settings and the destinations in
// file order; the reader fills it through the generic reader of the small
// configuration files, the checks decide whether it is usable, the writer
// renders it back, and the RAFT edits and the encoded form for the nodes of
// a shared-storage cluster work on the same record under its mutex.
#pragma once

#include "base/kx_base.h"
#include "os/os_sync.h"

ZQL_C_BEGIN

// Destination types (arch_type).
#define ARCH_TYPE_NONE 0
#define ARCH_TYPE_LOCAL 1
#define ARCH_TYPE_REALTIME 2
#define ARCH_TYPE_SYNC 3
#define ARCH_TYPE_ASYNC 4
#define ARCH_TYPE_TIMELY 5
#define ARCH_TYPE_REMOTE 6
#define ARCH_TYPE_RAFT 7
#define ARCH_TYPE_LEARNER 8
#define ARCH_TYPE_SUBSCRIBE 9
#define ARCH_TYPE_MAX 9

// Limits of the texts (without the NUL).
#define ARCH_NAME_MAX 129       // name[]; the reader gives at most 128
#define ARCH_NAME_READ_MAX 128  // section names and the pieces of a DEST text
#define ARCH_INST_NAME_MAX 16   // one instance name
#define ARCH_N_INST_MAX 16      // instance names of one destination
#define ARCH_DEST_MAX 256       // arch_dest, timer_name, recv_path
#define ARCH_IP_MAX 64          // dest_ip, XMAL_IP
#define ARCH_RECV_PATH_MAX 64
#define ARCH_VALUE_LONG_MAX 256  // a key value of a LOCAL or REMOTE section
#define ARCH_VALUE_MAX 128       // a key value of any other section
#define ARCH_TEXT_MAX 160000     // the rendered file
#define ARCH_HOST_AREA 64        // bytes of the host's own areas
#define ARCH_MUTEX_LEVEL -51

#define ARCH_INI_FILE_NAME "kxarch.ini"
#define ARCH_BAK_NAME "kxarch_bak"
#define ARCH_SUBSCB_DEFAULT_PORT 5236

// Not-set values of the settings.
#define ARCH_NOT_SET_U8 255
#define ARCH_NOT_SET_U16 65535
#define ARCH_NOT_SET_I32 -1

// Change flags of a parsed definition (arch_cfg_parse_sql).
#define ARCH_CHG_FILE_SIZE 0x01
#define ARCH_CHG_SPACE_LIMIT 0x02
#define ARCH_CHG_VOTE_INTERVAL 0x04
#define ARCH_CHG_RECOVER_TIME 0x08
#define ARCH_CHG_FAILOVER 0x10
#define ARCH_CHG_SUBSCRIBE_MODE 0x20
#define ARCH_CHG_THRESHOLD 0x40
#define ARCH_CHG_SEND_DELAY 0x80
#define ARCH_CHG_OTHER 0x100

// arch_cfg_changing: a change is under way; the low byte names the nodes.
#define ARCH_CHANGING_BIT 0x100
#define ARCH_CHANGING_ALL 255

// Codes.
#define ARCH_EC_INVALID_INI -104
#define ARCH_EC_CANNOT_ACCESS -140
#define ARCH_EC_OUT_OF_MEMORY -503
#define ARCH_EC_CHANGING -517
#define ARCH_EC_OUT_OF_SPACE -523
#define ARCH_EC_NO_ARCH_LOG -715
#define ARCH_EC_DUPLICATE_OPTION -801
#define ARCH_EC_INVALID_PARA -802
#define ARCH_EC_INVALID_VALUE -803
#define ARCH_EC_DEFINITION -804
#define ARCH_EC_DUPLICATE_DEST -806
#define ARCH_EC_INVALID_TYPE -807
#define ARCH_EC_INVALID_DEST -808
#define ARCH_EC_NO_LOCAL -811
#define ARCH_EC_TOO_MANY_LOCAL -812
#define ARCH_EC_TOO_MANY_ASYNC -813
#define ARCH_EC_TOO_MANY_REALTIME -814
#define ARCH_EC_NOT_INTEGER -818
#define ARCH_EC_NO_TIMER -823
#define ARCH_EC_INVALID_PARAM_VALUE -838
#define ARCH_EC_TOO_MANY_TIMELY -845
#define ARCH_EC_REALTIME_AND_TIMELY -846
#define ARCH_EC_TOO_MANY_REMOTE -847
#define ARCH_EC_IN_MPP -848
#define ARCH_EC_TOO_MANY_RAFT -850
#define ARCH_EC_TOO_MANY_LEARNER -853
#define ARCH_EC_SYNC_WITH_RAFT -855
#define ARCH_EC_SUBSCRIBE_ALONE -856
#define ARCH_EC_TOO_MANY_SUBSCRIBE -858
#define ARCH_EC_FILE_SIZE -950
#define ARCH_EC_DEST_TOO_LONG -951
#define ARCH_EC_SELF_INSTANCE -952
#define ARCH_EC_RAFT_NODE -953
#define ARCH_EC_TIMER_NAME_LONG -954
#define ARCH_EC_NO_TIMER_NAME -955
#define ARCH_EC_SPACE_LIMIT -956
#define ARCH_EC_HANG_FLAG -957
#define ARCH_EC_DEST_INVALID -958
#define ARCH_EC_TOO_MANY_INST -961
#define ARCH_EC_TOO_MANY_VALUES -963
#define ARCH_EC_NO_INCOMING_PATH -964
#define ARCH_EC_CENTER_NODE -968
#define ARCH_EC_SEND_DELAY -971
#define ARCH_EC_LOCAL_SHARE -972
#define ARCH_EC_FLUSH_BUF_SIZE -975
#define ARCH_EC_TOO_MANY_SYNC -977
#define ARCH_EC_IP_LENGTH -2158
#define ARCH_EC_IN_RAFT -2073
#define ARCH_EC_CENTER_COMMIT -3936
#define ARCH_EC_OUT_OF_RANGE -4702
#define ARCH_EC_NO_MAL -9501
#define ARCH_EC_NETSVR_NOT_INITED -11211

// One destination (one section of the file).
typedef struct arch_cfg {
  char name[ARCH_NAME_MAX + 1];
  udint2 arch_type;
  char inst_names[ARCH_N_INST_MAX][ARCH_INST_NAME_MAX + 1];
  udbyte n_inst;
  // LOCAL: the directory; REMOTE: the incoming path; SUBSCRIBE: the connect
  // string; instance types: the one instance name when there is one.
  char arch_dest[ARCH_DEST_MAX + 1];
  char recv_path[ARCH_DEST_MAX + 1];
  udint4 space_limit;
  udint4 file_size;  // MiB
  udint2 hang_flag;
  udint4 flush_buf_size;
  // ASYNC and SUBSCRIBE: the timer; REMOTE: the remote instance (upper case).
  char timer_name[ARCH_DEST_MAX + 1];
  udbyte status;
  udint2 ep_seqno;
  char dest_ip[ARCH_IP_MAX + 1];
  udint2 dest_port;
  udint4 send_delay;
  udint2 dest_id;
  udint2 center_id;
  udint4 recover_time;
  udint4 recover_time_cur;
  udint4 dest_wait_apply;    // 255: take ARCH_WAIT_APPLY
  volatile udint4 failover;  // 255: not set
  udint4 subscribe_mode;
  udint4 threshold;
  udbyte host_area[ARCH_HOST_AREA];  // the host's run-time state
  udint4 standby_apply;
  sdint4 district_id;
  sdint4 vote_priority;
  sdint4 center_commit;
  udint4 addr_tick;
  struct arch_cfg *prev;
  struct arch_cfg *next;
} arch_cfg;

// The whole configuration.
typedef struct arch_cfg_sys_t {
  volatile sdint4 inited;  // set by the process that uses the record
  sdint4 loaded;
  os_mutex2 mutex;
  udint4 dest_count;
  arch_cfg *dest_first;
  arch_cfg *dest_last;
  udbyte host_area[ARCH_HOST_AREA];
  udint4 ARCH_WAIT_APPLY;
  udint2 arch_cfg_changing;
  char XMAL_IP[ARCH_IP_MAX + 2];
  udint2 XMAL_PORT;
  sdint4 XMAL_HB_INTERVAL;
  udint4 RAFT_HB_INTERVAL;
  volatile sdint4 RAFT_VOTE_INTERVAL;
  udint4 RAFT_SELF_ID;
  udint2 SELF_CENTER_ID;
  udint4 RAFT_PKG_INTERVAL;
  volatile udint4 raft_cnt;  // the count is the low 16 bits
  volatile udint4 raft_learner;
  sdint4 ARCH_RESERVE_TIME;
  sdint4 ARCH_LOCAL_SHARE;
  sdint4 ARCH_LOCAL_SHARE_CHECK;
  udbyte ARCH_ASM_MIRROR;
  udint2 ARCH_ASM_STRIPING;
  udint4 ARCH_SEND_POLICY;
  sdint4 SELF_DISTRICT_ID;
  sdint4 SELF_VOTE_PRIORITY;
  sdint4 SELF_CENTER_COMMIT;
} arch_cfg_sys_t;

ZQL_EXPORT extern arch_cfg_sys_t arch_cfg_sys;

// An item of the path lists (arch_cfg_get_all_*_dest), from the caller's
// memory object.
typedef struct arch_dest_item {
  char path[ARCH_DEST_MAX + 1];
  char inst_name[ARCH_NAME_READ_MAX + 1];
  struct arch_dest_item *prev;
  struct arch_dest_item *next;
} arch_dest_item;

typedef struct arch_dest_list {
  udint4 count;
  arch_dest_item *first;
  arch_dest_item *last;
} arch_dest_list;

// A group of arch_cfg_collect_inst_name.
typedef struct arch_inst_group {
  udint2 count;
  char names[ARCH_N_INST_MAX][ARCH_NAME_READ_MAX + 1];
} arch_inst_group;

// ---- The reader, lookups, counts, lists and names ----

ZQL_EXPORT void arch_cfg_sys_init_env(void);
// Reads and checks kxarch.ini (path null: CONFIG_PATH/kxarch.ini, created
// empty when missing). 0 or a negative code.
ZQL_EXPORT sdint4 arch_cfg_sys_init(void *ctx, const char *path, sdint4 timer_check, sdint4 no_asm);
ZQL_EXPORT sdint4 arch_cfg_sys_init_with_check(void *ctx, const char *path, sdint4 timer_check,
                                               sdint4 check_mode, sdint4 no_asm, sdint4 fresh);
// The hooks of the generic reader; cfg null: the process record, under its
// mutex for the call.
sdint4 arch_cfg_create(arch_cfg_sys_t *cfg, const char *name, arch_cfg **out);
sdint4 arch_cfg_add_value(void *ctx, arch_cfg_sys_t *cfg, arch_cfg *dest, const char *key,
                          const char *value);
void arch_init(arch_cfg *dest, const char *name);
sdint4 arch_cfg_destroy(arch_cfg *dest);
ZQL_EXPORT void arch_cfg_sys_destroy(void);
ZQL_EXPORT void arch_cfg_sys_reset(void);
ZQL_EXPORT void arch_cfg_destroy_for_drs(arch_cfg *dest);
ZQL_EXPORT void arch_cfg_sys_destroy_one_ep(udint2 ep);

ZQL_EXPORT void arch_cfg_sys_enter(void);
ZQL_EXPORT void arch_cfg_sys_exit(void);
ZQL_EXPORT arch_cfg_sys_t *arch_cfg_sys_get(void);
ZQL_EXPORT void arch_cfg_sys_release(void);
ZQL_EXPORT sdint4 arch_cfg_sys_get_hasinit(void);

ZQL_EXPORT udint2 arch_cfg_get_arch_type_by_name(const char *text);
ZQL_EXPORT const char *arch_cfg_get_arch_name_by_type(udint2 code);
ZQL_EXPORT udint4 arch_cfg_get_cnt_by_type(udint2 type);
ZQL_EXPORT udint4 arch_cfg_get_local_cnt(void);
ZQL_EXPORT udint4 arch_cfg_get_realtime_cnt(void);
ZQL_EXPORT udint4 arch_cfg_get_sync_cnt(void);
ZQL_EXPORT udint4 arch_cfg_get_async_cnt(void);
ZQL_EXPORT udint4 arch_cfg_get_timely_cnt(void);
ZQL_EXPORT udint4 arch_cfg_get_remote_cnt(void);
ZQL_EXPORT udint4 arch_cfg_get_raft_cnt(void);
ZQL_EXPORT sdint4 arch_cfg_has_local_or_sync(void);
ZQL_EXPORT arch_cfg *arch_cfg_find_by_dest_low_without_enter(arch_cfg_sys_t *cfg, const char *name);
ZQL_EXPORT arch_cfg *arch_cfg_find_by_dest_low(const char *name);
ZQL_EXPORT arch_cfg *arch_cfg_find_by_dest(const char *text, sdint4 subscribe);
ZQL_EXPORT arch_cfg *arch_cfg_find_subscribe_without_enter(void);
ZQL_EXPORT arch_cfg *arch_cfg_find_subscribe(void);
ZQL_EXPORT arch_cfg *arch_cfg_find_remote_by_inst_name(const char *name);
ZQL_EXPORT arch_cfg *arch_cfg_find_remote_by_mal_seqno(udint2 seqno);
ZQL_EXPORT udint4 arch_cfg_get_wait_apply(void);
ZQL_EXPORT udint4 arch_cfg_get_send_policy(void);
ZQL_EXPORT void arch_cfg_get_asm_mirror_striping(udbyte *mirror, udint2 *striping);
ZQL_EXPORT sdint4 arch_cfg_check_standby_wait(sdint4 flag);
ZQL_EXPORT sdint4 arch_cfg_has_vlx_arch_dest(void);
// names: room for every destination of the type, 129 bytes each.
ZQL_EXPORT void arch_cfg_get_arch_arr_by_type(udint2 type, udint2 *count,
                                              char (*names)[ARCH_NAME_READ_MAX + 1]);
ZQL_EXPORT void arch_cfg_collect_inst_name(udint4 *pos, arch_inst_group *groups);
ZQL_EXPORT sdint4 arch_cfg_get_all_remote_dest(void *mem, arch_dest_list *list);
ZQL_EXPORT sdint4 arch_cfg_get_all_local_and_remote_dest(void *mem, arch_dest_list *list,
                                                         sdint4 with_inst, sdint4 first_local_only);
ZQL_EXPORT void arch_cfg_dest_list_free(void *mem, arch_dest_list *list);
// paths: an array from mem of 257-byte entries, *count of them in use.
ZQL_EXPORT sdint4 rarch_cfg_arch_path_get(void *mem, udint4 *count,
                                          char (**paths)[ARCH_DEST_MAX + 1]);
sdint4 rarch_cfg_arch_path_arr_fill(void *mem, udint4 *capacity, udint4 *count,
                                    char (**paths)[ARCH_DEST_MAX + 1], const char *path);
// out: at least 130 bytes.
ZQL_EXPORT void arch_cfg_get_name(udint2 type, char *out);
ZQL_EXPORT sdint4 arch_cfg_cmp(const arch_cfg *a, const arch_cfg *b);
ZQL_EXPORT void arch_cfg_set_dest(arch_cfg *dest, const char *text);
ZQL_EXPORT const char *arch_cfg_get_stat_str(udint4 status);
ZQL_EXPORT const char *arch_get_name_by_status(udint4 status);
// Every out-pointer may be null. xmal_ip: ARCH_IP_MAX + 2 bytes.
ZQL_EXPORT void arch_cfg_sys_get_info(sdint4 *has_init, udint2 *dest_count, udint4 *wait_apply,
                                      udint2 *changing, udbyte *self_id, char *xmal_ip,
                                      udint2 *xmal_port, sdint4 *xmal_hb_interval,
                                      udint4 *raft_hb_interval, sdint4 *raft_vote_interval,
                                      udint2 *raft_cnt, sdint4 *reserve_time, sdint4 *local_share,
                                      sdint4 *local_share_check, udbyte *asm_mirror,
                                      udint2 *asm_striping, udint4 *raft_learner,
                                      udint2 *self_center_id, sdint4 *self_district_id,
                                      sdint4 *self_vote_priority, sdint4 *self_center_commit);
// The instance list of an ARCH_DEST text.
sdint4 arch_cfg_inst_dests_validate(arch_cfg_sys_t *cfg, arch_cfg *dest, const char *text);
// The next '/' piece into out (129 bytes); *cursor moves past it, null
// after the last. 0 or -951.
sdint4 arch_cfg_calc_next_inst_dest(const char **cursor, char *out);

// ---- The checks ----

ZQL_EXPORT sdint4 arch_cfg_check_local_path_validate(const char *path, sdint4 no_asm);
ZQL_EXPORT sdint4 arch_cfg_local_dest_check(void *ctx, const char *path, sdint4 no_asm);
ZQL_EXPORT sdint4 arch_cfg_check_dest_validate(arch_cfg_sys_t *cfg, const char *text, udint2 type);
ZQL_EXPORT sdint4 arch_cfg_validate(void *ctx, arch_cfg *dest, sdint4 timer_check, sdint4 no_asm);
ZQL_EXPORT sdint4 arch_cfg_inst_check_in_mal(void *ctx, arch_cfg *dest, udint2 type);
ZQL_EXPORT sdint4 arch_cfg_inst_check_in_netsvr(void *ctx, arch_cfg *dest);
ZQL_EXPORT sdint4 arch_cfg_check_subscb_dest(void *ctx, const char *text);
ZQL_EXPORT sdint4 arch_cfg_check_subscb_svc(void *ctx, const char *service);
ZQL_EXPORT sdint4 arch_cfg_sys_validate(void *ctx, sdint4 timer_check, sdint4 no_asm);
ZQL_EXPORT sdint4 arch_cfg_sys_check_low(sdint4 role);
ZQL_EXPORT sdint4 mal_cfg_inst_check_in_arch(void *ctx);
ZQL_EXPORT sdint4 arch_cfg_validate_for_modify(void *ctx, arch_cfg *new_dest, arch_cfg *old,
                                               udint2 flags, const char *dest_text);
// A copy of a connect string with its password masked, for messages
// (out_size bytes with the NUL).
ZQL_EXPORT void arch_cfg_mask_connect_str(const char *text, char *out, udint4 out_size);

// ---- The writer and the edits ----

ZQL_EXPORT sdint4 arch_cfg_sys_write_to_rec(char *text);
void arch_cfg_write_global_ini(char *text, char *line);
void arch_cfg_write_local_ini(char *text, char *line, arch_cfg *dest);
void arch_cfg_write_raft_ini(char *text, char *line, arch_cfg *dest);
void arch_cfg_write_subscribe_ini(char *text, char *line, arch_cfg *dest);
void arch_cfg_write_all_local_ini(char *text, char *line);
ZQL_EXPORT sdint4 arch_cfg_sys_write_to_file(void);
ZQL_EXPORT sdint4 arch_cfg_sys_write_by_rec(const char *text, sdint4 lock);
ZQL_EXPORT sdint4 arch_file_gen_bak(sdint8 n);
ZQL_EXPORT sdint4 arch_file_delete_bak(sdint8 n);
ZQL_EXPORT sdint4 arch_cfg_add_local(void *ctx, const char *path, udint4 space_limit,
                                     udint4 file_size, udint2 hang_flag, udint4 flush_buf_size,
                                     arch_cfg **out);
ZQL_EXPORT sdint4 arch_cfg_add_remote(void *ctx, const char *incoming_path, const char *inst_name,
                                      udint4 space_limit, udint4 file_size, udint2 hang_flag,
                                      udint4 flush_buf_size, arch_cfg **out);
ZQL_EXPORT sdint4 arch_cfg_add_march(void *ctx, arch_cfg *tmpl, arch_cfg **out);
ZQL_EXPORT sdint4 arch_cfg_add_timely(void *ctx, arch_cfg *tmpl, arch_cfg **out);
ZQL_EXPORT sdint4 arch_cfg_add_timer(void *ctx, arch_cfg *tmpl, arch_cfg **out);
ZQL_EXPORT sdint4 arch_cfg_add_sync(void *ctx, arch_cfg *tmpl, sdint4 role, arch_cfg **out);
ZQL_EXPORT sdint4 arch_cfg_add_subscribe(void *ctx, arch_cfg *tmpl, const char *dest_text,
                                         arch_cfg **out);
ZQL_EXPORT sdint4 arch_cfg_drop(const char *text, sdint4 subscribe);
sdint4 arch_cfg_drop_low(arch_cfg *dest);
// dest_buf: at least 273 bytes (a DEST text holds up to 272 characters).
ZQL_EXPORT sdint4 arch_cfg_parse_sql(const char *text, arch_cfg *rec, char *dest_buf, udint2 *flags,
                                     sdint4 *vote_interval);

// ---- RAFT peers, learners, centres, the encoded form ----

ZQL_EXPORT sdint4 arch_cfg_add_learner_or_raft(void *ctx, const char *dest, const char *ip,
                                               udint2 port, udint2 dest_id, udint2 center_id,
                                               sdint4 district_id, sdint4 center_commit,
                                               sdint4 vote_priority, udint2 type, arch_cfg **out,
                                               char *text);
sdint4 arch_cfg_validate_raft_info(const char *name, const char *dest, const char *ip, udint2 port,
                                   udint2 dest_id);
ZQL_EXPORT sdint4 arch_cfg_check_raft_dest_validate(const char *name, udint2 type);
ZQL_EXPORT sdint4 arch_cfg_change_learner_to_raft(udint4 count,
                                                  char (*names)[ARCH_NAME_READ_MAX + 1], char *text,
                                                  udint4 *n_changed, udint2 *ids);
ZQL_EXPORT sdint4 arch_cfg_change_to_new(udint4 count, char (*names)[ARCH_NAME_READ_MAX + 1],
                                         char *text);
ZQL_EXPORT sdint4 arch_cfg_delete_learner(const char *name, sdint4 reserved, char *text);
ZQL_EXPORT sdint4 arch_cfg_delete_raft(const char *name);
ZQL_EXPORT sdint4 arch_cfg_update_raft_info(const char *name, const char *ip, udint2 port);
ZQL_EXPORT sdint4 arch_cfg_find_dest_id_by_name(const char *name);
ZQL_EXPORT udint4 arch_cfg_check_self_is_learner(void);
ZQL_EXPORT void arch_cfg_set_raft_cnt(void);
ZQL_EXPORT void arch_cfg_sys_set_raft_vote_interval(sdint4 value);
ZQL_EXPORT udint4 arch_cfg_sys_get_raft_hb_interval(void);
ZQL_EXPORT sdint4 arch_cfg_sys_update_raft_info(void *ctx, udint4 hb_interval, sdint4 vote_interval,
                                                sdint4 xmal_hb_interval, const char *xmal_ip,
                                                udint2 xmal_port, udint4 self_id,
                                                udint2 self_center_id);
// Forgets the RAFT settings (both), and the RAFT and LEARNER peers
// (arch_delete_raft_info).
ZQL_EXPORT void arch_cfg_sys_delete_raft_info(void);
ZQL_EXPORT void arch_delete_raft_info(void);
// centers: one entry per RAFT id (32).
ZQL_EXPORT void arch_cfg_get_raft_center_arr(udint2 *centers);
ZQL_EXPORT sdint4 arch_cfg_update_raft_center_info(void *ctx, const char *name, udint2 center_id,
                                                   sdint4 district_id, sdint4 center_commit,
                                                   sdint4 vote_priority);
ZQL_EXPORT sdint4 arch_cfg_update_raft_center_commit(sdint4 reserved, udint2 center_id,
                                                     sdint4 commit);
ZQL_EXPORT udint2 arch_cfg_get_self_center_id(void);
ZQL_EXPORT sdint4 arch_set_cfg_changing(udint4 seqno);
ZQL_EXPORT void arch_reset_cfg_changing(udint4 seqno);
ZQL_EXPORT udint4 arch_cfg_info_len_calc(sdint4 with_inst);
ZQL_EXPORT udint4 arch_cfg_info_encode(udbyte *buf, udint4 offset, sdint4 reserved,
                                       sdint4 with_inst);
ZQL_EXPORT sdint4 arch_cfg_info_decode_and_check(void *mem, const udbyte *body, udint4 body_len,
                                                 sdint4 *reported, sdint4 with_inst);
ZQL_EXPORT sdint4 arch_cfg_remote_all_other_ep_check(void *ctx, sdint4 lang, char *buf,
                                                     udint4 buf_len);

ZQL_C_END
