// The instance list of an MPP initialisation (file type 9): the database-wide
// settings of an MPP system about to be created and one [name] section per
// instance, with where it lives and its role (normal, primary, standby). A
// host tool reads it once through minit_cfg_sys_init and creates the
// instances from the list; the record is the process's.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define MINIT_NAME_MAX 127     // instance names
#define MINIT_PRIMARY_MAX 128  // PRIMARY_INST
#define MINIT_TEXT_SIZE 129    // DB_NAME, TIME_ZONE: 128 characters and the NUL
#define MINIT_VALUE_MAX 255    // any value of the file
#define MINIT_FIELD_SIZE 256   // instance texts: any value and the NUL
#define MINIT_INST_MAX 1024
#define MINIT_STDBY_MAX 8

#define MINIT_SEQNO_NONE 0xFFFF  // -1 in 16 bits, above the key's range

#define MINIT_MODE_NORMAL 0
#define MINIT_MODE_PRIMARY 1
#define MINIT_MODE_STANDBY 2

#define MINIT_EC_OUT_OF_MEMORY -503
#define MINIT_EC_TOO_MANY -860

// An instance. The tag carries the name of the section action too (tags and
// functions live apart); minit_inst is the short name.
struct minit_cfg_create {
  char name[MINIT_NAME_MAX + 1];  // upper-cased
  char host[MINIT_FIELD_SIZE];    // INST_HOST_ADDR
  sdint4 lsnr_port;               // INST_LSNR_PORT, -1 until given
  sdint4 mal_port;                // MAL_LSNR_PORT
  char db_path[MINIT_FIELD_SIZE];
  udint2 mpp_seqno;  // MINIT_SEQNO_NONE until given
  char arch_path[MINIT_FIELD_SIZE];
  sdint2 sys_mode;                           // MINIT_MODE_*
  char primary_inst[MINIT_PRIMARY_MAX + 1];  // upper-cased
  struct minit_cfg_create *prev;
  struct minit_cfg_create *next;
  udint4 n_stdby;  // a primary's standbys
  struct minit_cfg_create *stdby_first;
  struct minit_cfg_create *stdby_last;
  struct minit_cfg_create *stdby_prev;  // a standby's neighbours in its primary's list
  struct minit_cfg_create *stdby_next;
};
typedef struct minit_cfg_create minit_inst;

typedef struct minit_cfg_sys_t {
  sdint4 extent_size;  // -1 until given, as the four below
  sdint4 page_size;
  sdint4 log_size;
  sdint4 case_sensitive;
  sdint4 unicode_flag;
  char db_name[MINIT_TEXT_SIZE];
  char time_zone[MINIT_TEXT_SIZE];
  sdint2 tz_minutes;  // minit_cfg_set_tz
  sdint4 page_check;  // -1 until given
  sdint4 arch_file_size;
  sdint4 arch_space_limit;
  sdint4 arch_hang_flag;
  sdint4 primary_standby;  // 1: the system is made of primaries and standbys
  udint4 n_inst;
  minit_inst *first;
  minit_inst *last;
} minit_cfg_sys_t;

// Resets the record, reads the list at path, resolves the standbys and
// validates; 0, or the first failure's code with no instance left.
ZQL_EXPORT sdint4 minit_cfg_sys_init(rt_env *env, const char *path);
// The section action: a new instance of that name (*out), appended.
// -840 a name of 0 or over 127 characters, -801 a repeated name, -503,
// -860 past 1,024 instances (the instance stays in the list).
sdint4 minit_cfg_create(const char *name, minit_inst **out);
// The key action for the instance of the current section (null before the
// first). -803 a bad value, -802 a key this file does not hold, -104 an
// instance key outside a section, a bad SYS_MODE or a long PRIMARY_INST.
sdint4 minit_cfg_add_value(minit_inst *inst, const char *key, const char *value);
// The instance of that name (case ignored), or null.
ZQL_EXPORT minit_inst *minit_cfg_find_by_name(const char *name);
// Links each standby into its primary's list and checks the roles; 0 or
// -104 with the reason on standard error.
sdint4 minit_resolve_lst_stdbys(void);
// Ports, paths and sequence numbers that may not clash; 0 or -803 with the
// reason on standard error.
ZQL_EXPORT sdint4 minit_cfg_sys_validate(void);
// Frees every instance and empties the list.
ZQL_EXPORT void minit_cfg_sys_destroy(void);
ZQL_EXPORT minit_cfg_sys_t *minit_cfg_sys_get(void);
ZQL_EXPORT minit_cfg_sys_t *minit_cfg_set_tz(sdint2 minutes);

ZQL_C_END
