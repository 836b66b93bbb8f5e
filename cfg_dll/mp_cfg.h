// mp.ini (file type 24): the MP nodes that a node of a DPC system connects
// to, with one reconnect time-out; and kxthrd.ini (file type 25): the CPU
// core ranges that the server's thread types are bound to.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define MP_CFG_MAX_INST 9
#define MP_CFG_NAME_MAX 128
#define MP_CFG_HOST_MAX 64
#define MP_CFG_NO_TIMEOUT 0xFFFFFFFEu

#define INI_EC_TOO_MANY_MP -2206
#define INI_EC_INVALID_PORT -2129
#define INI_EC_CREATE_FILE -9728
#define INI_EC_BAD_MSG -128

typedef struct mp_cfg_inst {
  char name[MP_CFG_NAME_MAX + 1];
  char host[MP_CFG_HOST_MAX + 1];
  udint2 port;
} mp_cfg_inst;

typedef struct mp_cfg_sys_t {
  udint4 reconn_timeout;
  udint2 n_inst;
  mp_cfg_inst insts[MP_CFG_MAX_INST];
} mp_cfg_sys_t;

extern mp_cfg_sys_t mp_cfg_sys;

ZQL_EXPORT sdint4 mp_cfg_sys_init(rt_env *env, const char *path);
sdint4 mp_cfg_inst_create(const char *name, const char *path);
// A key of mp.ini. MP_HOST and MP_PORT before the first section give -104.
sdint4 mp_cfg_add_value(const char *key, const char *value);
void mp_cfg_inst_init(mp_cfg_inst *node);
mp_cfg_inst *mp_cfg_get_curr_inst(void);
mp_cfg_inst *mp_cfg_get(udint4 index);
udint4 mp_cfg_get_reconn_timeout(void);
mp_cfg_inst *mp_cfg_find_by_name_ex(mp_cfg_sys_t *record, const char *name, sdint4 take_empty);
mp_cfg_inst *mp_cfg_find_by_name(const char *name);
mp_cfg_sys_t *mp_cfg_sys_get(void);
void mp_cfg_sys_get2(mp_cfg_sys_t *out);
// Appends a node without checks; -2206 when the record is full.
sdint4 mp_cfg_inst_create2(mp_cfg_sys_t *record, const char *name, const char *host, udint2 port);
// Replaces mp_cfg_sys by record and, when write is set, replaces
// CONFIG_PATH/mp.ini (crash-safe: the old text or the new one, whole).
// 0 or -9728.
ZQL_EXPORT sdint4 mp_cfg_sys_refresh(rt_env *env, const mp_cfg_sys_t *record, sdint4 write);
// Appends the text mp_cfg_sys_refresh writes for a record.
struct ini_text_buf;
void mp_cfg_sys_text(const mp_cfg_sys_t *record, struct ini_text_buf *out);
// The MP node message: i32 time-out, u16 count, per node u16 name length,
// name, u16 host length, host, u16 port (little-endian). Its length; buf
// holds at least MP_CFG_MSG_MAX bytes.
#define MP_CFG_MSG_MAX (6 + MP_CFG_MAX_INST * (6 + MP_CFG_NAME_MAX + MP_CFG_HOST_MAX))
ZQL_EXPORT udint4 mp_cfg_sys_encode(const mp_cfg_sys_t *record, udbyte *buf);
// Reads a message of len bytes. 0, or -128 for a message that is cut short,
// names over 128, hosts over 64 or more than nine nodes (record untouched).
ZQL_EXPORT sdint4 mp_cfg_sys_decode(mp_cfg_sys_t *record, const udbyte *buf, udint4 len);
// Copies a host text, without the brackets of a bracketed IPv6 address
// (result 1), else unchanged (0).
sdint4 mp_cfg_ipv6_format(const char *text, udint4 len, char *out, udint4 out_size);

// ---- kxthrd.ini ---------------------------------------------------------------
#define KXTHD_N_TYPES 31
#define KXTHD_NO_CORE 0xFFFFu

typedef struct kxthd_cpu_cfg {
  char name[129];
  udint2 low;
  udint2 high;
  udint2 next;
  struct kxthd_cpu_cfg *link;
} kxthd_cpu_cfg;

struct hash_table;
typedef struct kxthd_cpu_cfg_sys_t {
  udint4 n_cells;
  kxthd_cpu_cfg **cells;
  kxthd_cpu_cfg *ents;  // KXTHD_N_TYPES entries
  udint2 cpu_num;
} kxthd_cpu_cfg_sys_t;

extern const char *const kxthd_name_map[KXTHD_N_TYPES];

// Builds the table and reads kxthrd.ini; on a read failure the table is
// destroyed and the code returned; -503 when memory is short.
ZQL_EXPORT sdint4 kxthd_cpu_cfg_sys_init(rt_env *env, const char *path);
void kxthd_cpu_cfg_sys_destory(rt_env *env);
sdint4 kxthd_cpu_cfg_add_value(const char *name, const char *value);
sdint4 kxthd_cpu_cfg_set_seq_value(const char *value, kxthd_cpu_cfg *entry);
kxthd_cpu_cfg *kxthd_cpu_cfg_find_hash_node(const char *name);
// The next core for a thread of the type, or -1.
ZQL_EXPORT sdint4 kxthd_cpu_cfg_find_seq_next(rt_env *env, const char *name);
sdint4 kxthd_cpu_cfg_get_by_name(rt_env *env, const char *name, sdint4 *low, sdint4 *high);
kxthd_cpu_cfg_sys_t *kxthd_cpu_cfg_sys_get(void);
// The CPU count the table uses (tests force one; 0 asks the machine).
void kxthd_cpu_cfg_set_cpu_num_seam(sdint4 (*fn)(void));

ZQL_C_END
