// Small languages inside text parameters: the client address lists
// INVITED_IP and EXCLUDED_IP, the SQL trace masks, COMMIT_WRITE; and the
// release of a parameter record's dynamic parts at shutdown.
#pragma once

#include "base/kx_base.h"
#include "knl/rt_env.h"

ZQL_C_BEGIN

#define INI_EC_INVALID_IP -2158
#define INI_EC_BAD_PARA_VALUE -843
#define INI_IP_ITEM_MAX 256   // characters of one list item
#define INI_IP_TEXT_MAX 4096  // characters of a whole list text (the field's width)

typedef struct ini_ip_node {
  union {
    udbyte v4[4];  // network byte order
    udbyte *v6;    // 16 bytes the node owns
  } addr;
  udint4 prefix;  // 0 for a single address
  udint4 is_v6;
  struct ini_ip_node *prev;
  struct ini_ip_node *next;
} ini_ip_node;

typedef struct ini_ip_lst {
  udint8 count;
  ini_ip_node *first;
  ini_ip_node *last;
} ini_ip_lst;

// Checks an INVITED_IP or EXCLUDED_IP text. text_out (INI_IP_TEXT_MAX + 1
// bytes) gets the checked items joined by ','; list is replaced by the list
// of the text. Either may be null. 0, -2158 or -503; on failure both are left
// as they were.
sdint4 ini_invited_excluded_ip_validate(rt_env *env, const char *text, char *text_out,
                                        ini_ip_lst *list);
// Splits one item into its address (normalised, INI_IP_ITEM_MAX + 1 bytes)
// and prefix text (the same size). 0 or -2158.
sdint4 ini_ip_cidr_split(rt_env *env, const char *item, udint4 item_len, char *addr, char *prefix);
// Parses an address and prefix into node (null: check only). 0, -2158, -503.
sdint4 ini_ip_tobytes(rt_env *env, const char *addr, const char *prefix, ini_ip_node *node);
sdint4 ini_ip_lst_copy(rt_env *env, const ini_ip_lst *src, ini_ip_lst *dst);
void ini_ip_lst_destroy(ini_ip_lst *list);

// The largest trace-mask number: 31 for kind 1, 13 otherwise.
sdint4 ini_get_mask_num(sdint4 kind);
// 1 when text is a valid trace-mask text of the kind, else 0.
sdint4 ini_check_sql_log_mask(const char *text, sdint4 kind);
// The bit mask of a trace-mask text (number n is bit n-1), or -843 for a
// text that ini_check_sql_log_mask refuses.
sdint8 ini_convert_sql_log_mask(const char *text, sdint4 kind);

// Checks a COMMIT_WRITE text; wait (may be null) gets 0 for NOWAIT, else 1.
// 0 or -843 (pushed).
sdint4 ini_commit_write_str_validate(rt_env *env, const char *text, sdint4 *wait);
// Checks text and stores it as COMMIT_WRITE in force, setting the
// commit-wait flag. 0, or the check's code (pushed again here) or -838.
sdint4 ini_set_commit_write_value(rt_env *env, const char *text);
// The commit-wait flag (0 or 1): the one ini_set_commit_write_value set,
// else derived once from the COMMIT_WRITE in force (1 when it has none).
sdint4 ini_get_commit_write_value(rt_env *env);

// Writes into a caller's parameter record at the offset of row n: a u32, a
// double, or a text (its field cleared to its full width first; for
// COMMIT_WRITE also the record's commit-write mode). 0; -1 for a number
// outside the catalogue, a row of another type or a null record; -838 for a
// text longer than its field, nothing written.
struct ini_info;
sdint4 ini_set_ini_info_value(struct ini_info *record, sdint4 n, udint4 v);
sdint4 ini_set_ini_info_value_double(struct ini_info *record, sdint4 n, double v);
sdint4 ini_set_ini_info_value_string(rt_env *env, struct ini_info *record, sdint4 n,
                                     const char *text);

// Instance-check addresses (HA_INST_CHECK_IP, HA_OTHER_INST_IP): five
// slots of 65 bytes in one field; an empty slot begins with a NUL.
#define INI_HA_SLOTS 5
#define INI_HA_SLOT_SIZE 65
struct ini_info;
// Puts text into the first empty slot of record. 0, or 100 when text is
// null, longer than 64 characters, or every slot is taken.
sdint4 ini_ha_inst_check_ip_set(struct ini_info *record, const char *text);
// Slot 0 to 4 of the record in force into out (65 bytes); another slot
// number gives the empty text.
void ini_ha_inst_check_ip_get(sdint4 slot, char *out);
// The non-empty slots of the record in force joined by "/" (buf holds
// INI_HA_SLOTS * INI_HA_SLOT_SIZE bytes).
void ini_ha_inst_check_ip_to_str(char *buf);

// -839 (pushed) when a static parameter is to be changed with a scope other
// than 2 (the file only); else 0.
#define INI_EC_STATIC_PARA -839
sdint4 ini_check_memonly(rt_env *env, sdint4 number, sdint4 scope);

// Frees the load list, the convert list, both address lists and the heap
// copies of the long lists of a record (and of temp_ini_info's long lists
// when record is the record in force).
void ini_clear_trash(struct ini_info *record);
// Shut the parameter module down; ini_destroy also lets the families that
// hold configuration release it (see ini_other.h).
void ini_destroy_only_ini(void);
ZQL_EXPORT void ini_destroy(void);

ZQL_C_END
