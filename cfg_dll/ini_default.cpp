/*
 * Fills a parameter record in steps whose order matters. A loop over the catalogue writes the
 * plain constants at each row's offset, the list fields then go back to their inline buffers, and
 * fields computed from the server's state come last, so that they win over what the loop wrote.
 * The flag global_sysinfo_load splits the behaviour: while it is set, the rows of kSecurityRows
 * are skipped by the loop and by the later block alike. The wrappers add the DPC mode in force and
 * the two global records.
 */
#include "cfg_dll/ini_default.h"

#include <string.h>

#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_sysinfo.h"
#include "os/os_mem.h"

namespace {

// Taken from the system file once it is loaded.
constexpr sdint4 kSecurityRows[] = {INI_PWD_POLICY,
                                    INI_PWD_MIN_LEN,
                                    INI_MAC_LABEL_OPTION,
                                    INI_ENABLE_OBJ_REUSE,
                                    INI_ENABLE_REMOTE_OSAUTH,
                                    INI_ENABLE_LOCAL_OSAUTH,
                                    INI_ENABLE_STRICT_CHECK,
                                    INI_ENABLE_EXTERNAL_CALL,
                                    INI_ENABLE_DDL_ANY_PRIV,
                                    INI_SEC_PRIV_MODE,
                                    INI_AUTO_ENCRYPT,
                                    INI_ENABLE_SVI,
                                    INI_PASSWORD_VERIFICATION,
                                    INI_RESTRICT_LOCALHOST,
                                    INI_LOCKID_MODE};

bool security_row(sdint4 n) {
  for (sdint4 r : kSecurityRows)
    if (r == n) return true;
  return false;
}

// A list back to its emptied inline buffer; a heap buffer it held is freed,
// so that every refill of a record does not leave one behind.
void reset_list(char **list, char *inline_buf) {
  // The inline buffer is part of the record and must not reach os_free. The pointer has to be null
  // or valid on entry, so a new record must be zeroed before its first fill.
  if (*list != nullptr && *list != inline_buf) os_free(*list);
  *list = inline_buf;
  inline_buf[0] = '\0';
}

}  // namespace

extern "C" {

void ini_set_default_value_low(ini_info *rec, sdint4 dpc_mode) {
  if (rec == nullptr) return;
  const bool loaded = global_sysinfo_load != 0;
  for (sdint4 n = 0; n < KXINI_COUNT; n++) {
    // Both catalogue arrays share the row number: this one gives type, width and default, the
    // other the field's byte offset.
    const kxini_extra &x = kxini_extra_array[n];
    if (x.secret || (loaded && security_row(n))) continue;
    char *field = (char *)rec + kxini_alter_array_1[n].offset;
    switch (x.type) {
      case INI_TYPE_INT: {
        // The default has to be converted before the copy, as its raw bytes would have the wrong
        // width for an integer field.
        const udint4 v = (udint4)x.dflt;
        memcpy(field, &v, sizeof v);
        break;
      }
      case INI_TYPE_DOUBLE:
        memcpy(field, &x.dflt, sizeof x.dflt);
        break;
      case INI_TYPE_STR: {
        const char *t = x.dflt_text != nullptr ? x.dflt_text : "";
        // One byte is held back for the NUL, so the width must be at least 1. Clearing the whole
        // field supplies that NUL and removes the tail of a longer earlier text.
        const size_t len = strnlen(t, x.width - 1);
        memset(field, 0, x.width);
        memcpy(field, t, len);
        break;
      }
      default:  // the lists, below
        break;
    }
  }
  reset_list(&rec->load_table, rec->load_table_buf);
  reset_list(&rec->load_htable, rec->load_htable_buf);
  rec->load_htable_all[0] = '\0';
  reset_list(&rec->clt_cache_tables, rec->clt_cache_tables_buf);
  reset_list(&rec->rs_cache_tables, rec->rs_cache_tables_buf);
  reset_list(&rec->db_file_name_convert, rec->db_file_name_convert_buf);
  rec->rs_cache_tables_cnt = 0;
  rec->clt_cache_tables_cnt = 0;
  rec->commit_write_mode = 0xFFFFFFFFu;  // not derived until the file carries the key

  const udint4 raft = arch_cfg_get_raft_cnt();
  // Only the low 16 bits of the count decide: 3 gives 128, while 0 and 0x10000 give 1024.
  rec->redos_buf_size = (raft & 0xFFFF) != 0 ? 128 : 1024;
  // The page size comes from the global record, not from rec: 8192 gives 32.
  rec->temp_size = global_ini_info.global_page_size / 256;
  rec->page_tail_size = ini_get_def_page_tail_size(-1, -1, (udint4)-1);
  // Two per cent of the default BUFFER counted in 8 KiB pages.
  rec->small_table_threshold =
      (udint4)(0.02 * ((double)(udint4)kxini_extra_array[INI_BUFFER].dflt * 1024 / 8));
  if (!loaded) {
    rec->pwd_policy = 15;
    rec->pwd_min_len = 8;
    rec->mac_label_option = 1;
    rec->enable_obj_reuse = rec->enable_remote_osauth = rec->enable_local_osauth = 0;
    rec->enable_strict_check = rec->enable_external_call = rec->enable_ddl_any_priv = 0;
    rec->sec_priv_mode = rec->auto_encrypt = rec->enable_svi = 0;
    rec->password_verification = rec->restrict_localhost = 0;
    rec->lockid_mode = 1;
  }
  if (dpc_mode != 0) {
    // The bit is added to the default already written, so 3 becomes 7; this has to follow the
    // loop.
    rec->enhanced_bexp_trans_gen |= 4;
    rec->parallel_policy = 1;
    rec->query_info_bits = 1;
    rec->lpq_motion_factor = 2.0;
  }
}

void ini_set_default_value(void *ctx, ini_info *rec) {
  ini_set_default_value_low(rec, ini_get_value2(ctx, INI_DPC_MODE));
}

void ini_set_default_value_for_init(void *ctx) {
  ini_set_default_value(ctx, &default_ini_info);
  ini_set_default_value(ctx, &temp_ini_info);
}

}  // extern "C"
