// kxmal.ini at run time: the owner code, adding, changing and removing
// sites, and the writer; see mal_cfg.h.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "cfg_dll/ini.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/mal_cfg.h"
#include "comm/comm_addr.h"
#include "err/elog.h"

namespace {

// Changes the mail site table in memory and writes it back to kxmal.ini. The functions share the
// process-wide record: its site array, count, self pointer, owner code and name index, where a
// site's seqno is its array position. Adding through mal_cfg_sys_add needs owner code 1, claimed
// beforehand with mal_cfg_try_config and given back with mal_cfg_reset_config. Add, delete and
// modify alter the record first, then validate or write it, and put the old state back if a check
// fails. Both writers build the whole text in memory before the file is replaced.
mal_cfg_sys_t &R = mal_cfg_sys;

void buf_printf(char *errbuf, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Does nothing without a buffer, so callers can pass null when they want the code alone. The text
// is cut to MAL_ERRBUF_SIZE bytes including its terminator, so a buffer passed in must be at least
// that large.
void buf_printf(char *errbuf, const char *fmt, ...) {
  if (errbuf == nullptr) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(errbuf, MAL_ERRBUF_SIZE, fmt, ap);
  va_end(ap);
}

// Cuts leading and trailing blanks; the trailing ones in place.
char *trim(char *s) {
  // Null passes through, and text_ok refuses it later, so callers can trim optional arguments
  // without testing them. The result may point past the start of the buffer, so it must not be
  // freed in place of the original.
  if (s == nullptr) return nullptr;
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
  while (*s == ' ' || *s == '\t') s++;
  return s;
}

// Changes a to z by plain byte arithmetic, independent of the locale; other bytes stay as they
// are.
void upper(char *s) {
  for (; *s != '\0'; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 'a' + 'A');
}

// The limit counts bytes without the terminator, so text of exactly max bytes still fits a field
// of max + 1.
bool text_ok(const char *s, size_t max) { return s != nullptr && s[0] != '\0' && strlen(s) <= max; }

// Takes 1024 and 65534 themselves. Because 0 fails, callers for which 0 means "not set" test for
// it first.
bool port_ok(udint4 p) { return p >= 1024 && p <= 65534; }

// Compares with kx.ini's instance name, ignoring case. An unset or empty name there matches no
// site, so a site without an instance name is not mistaken for this one.
bool is_this_instance(const mal_cfg *site) {
  const char *name = ini_get_str_value(nullptr, INI_INSTANCE_NAME);
  return name != nullptr && name[0] != '\0' && strcasecmp(site->inst_name, name) == 0;
}

// A bracketed IPv6 address loses its brackets; false when it does not fit.
bool store_addr(char *field, const char *value) {
  // For "[fe80::1]" len is 9; skipping the first byte and taking 2 off copies the 7 bytes of
  // "fe80::1". The size check comes after the brackets are gone, so a bracketed address may be up
  // to 66 bytes long. On false the field is untouched.
  size_t len = strlen(value);
  if (value[0] == '[' && len >= 2 && ipv6_validate(value)) {
    value++;
    len -= 2;
  }
  if (len > MAL_HOST_MAX) return false;
  memcpy(field, value, len);
  field[len] = '\0';
  return true;
}

// Needs at least one site in the table. Self is cleared when it points at the slot being wiped, so
// it is not left on an empty record; a caller that had replaced self restores the earlier pointer
// afterwards. The index is rebuilt after the count has gone down, so the dropped name is not
// picked up again.
void drop_last(void) {
  mal_cfg *site = &R.sites[R.n_site - 1];
  if (R.self == site) R.self = nullptr;
  memset(site, 0, sizeof *site);
  R.n_site--;
  mal_cfg_index_rebuild();
}

// With globals false the settings block is left out and the header is followed directly by the
// sites.
void text_of(ini_text_buf *b, bool globals) {
  ini_text_buf_printf(b, "#TiRuso Database Mail Configuration file\n#this is comments\n");
  if (globals) {
    ini_text_buf_printf(b, "MAL_CHECK_INTERVAL     = %d\n", R.check_interval);
    ini_text_buf_printf(b, "MAL_COMBIN_BUF_SIZE    = %d\n", R.combin_buf_size);
    ini_text_buf_printf(b, "MAL_SEND_THRESHOLD = %d\n", R.send_threshold);
    ini_text_buf_printf(b, "MAL_CONN_FAIL_INTERVAL = %d\n", R.conn_fail_interval);
    ini_text_buf_printf(b, "MAL_LOGIN_TIMEOUT      = %d\n", R.login_timeout);
    ini_text_buf_printf(b, "MAL_BUF_SIZE           = %d\n", R.buf_size);
    ini_text_buf_printf(b, "MAL_SYS_BUF_SIZE       = %d\n", R.sys_buf_size);
    // 0 (kx.ini's default) is below the key's range: a written 0 would make
    // the file unreadable, and leaving it out restores the same default.
    if (R.vpool_size != 0) ini_text_buf_printf(b, "MAL_VPOOL_SIZE         = %d\n", R.vpool_size);
    ini_text_buf_printf(b, "MAL_COMPRESS_LEVEL     = %d\n", R.compress_level);
    ini_text_buf_printf(b, "MAL_TEMP_PATH          = %s\n", R.temp_path);
    // The other settings, whenever they differ from the default a read
    // would give them.
    if (R.uthr_flag != ini_get_value2(nullptr, INI_MAL_UTHR_FLAG))
      ini_text_buf_printf(b, "MAL_UTHR_FLAG          = %d\n", R.uthr_flag);
    if (R.leak_check != ini_get_value2(nullptr, INI_MAL_LEAK_CHECK))
      ini_text_buf_printf(b, "MAL_LEAK_CHECK         = %d\n", R.leak_check);
    if (R.message_check != 0)
      ini_text_buf_printf(b, "MAL_MESSAGE_CHECK      = %d\n", R.message_check);
    if (R.use_rdma != 0) ini_text_buf_printf(b, "MAL_USE_RDMA           = %d\n", R.use_rdma);
    // The constants compared here (0, 10, empty text) stand for the defaults of a read and must be
    // kept in step with them, or a setting left out of the file would come back with another
    // value.
    if (R.rdma_n_tsk != 10) ini_text_buf_printf(b, "MAL_RDMA_N_TSK         = %d\n", R.rdma_n_tsk);
    if (R.check_timeout != 0)
      ini_text_buf_printf(b, "MAL_CHECK_TIMEOUT      = %d\n", R.check_timeout);
    if (R.check_ip[0] != '\0') ini_text_buf_printf(b, "MAL_CHECK_IP           = %s\n", R.check_ip);
    if (R.msg_encrypt != 0) ini_text_buf_printf(b, "MAL_MSG_ENCRYPT        = %d\n", R.msg_encrypt);
  }
  for (udint2 i = 0; i < R.n_site; i++) mal_cfg_to_buf(b, &R.sites[i]);
}

sdint4 write_text(const char *path, bool globals) {
  ini_text_buf b;
  ini_text_buf_init(&b);
  text_of(&b, globals);
  // One test after the whole text is built covers the appends before it, so a text cut short by
  // lack of memory does not replace the existing file.
  if (b.failed) {
    ini_text_buf_free(&b);
    return MAL_EC_NO_MEMORY;
  }
  struct stat st;
  // Looked up before the replace, since afterwards the file would exist either way. The answer
  // picks both the messages and the failure code: MAL_EC_CREATE_FILE for a new file,
  // MAL_EC_OPEN_WRITE for an existing one.
  bool existed = stat(path, &st) == 0;
  if (!existed) fprintf(stderr, "Can not open ini file %s!Createing new file...\n", path);
  sdint4 rc = ini_file_replace(nullptr, path, b.data, b.len);
  ini_text_buf_free(&b);
  if (rc != 0) {
    if (!existed) {
      fprintf(stderr, "fail to create file [%s]\n", path);
      return MAL_EC_CREATE_FILE;
    }
    return MAL_EC_OPEN_WRITE;
  }
  if (!existed) fprintf(stderr, "success to create file [%s]\n", path);
  return 0;
}

}  // namespace

extern "C" {

// ---- the owner code -------------------------------------------------------

sdint4 mal_cfg_try_config(sdint4 code) {
  os_mutex2_enter(&R.mutex);
  sdint4 rc = 0;
  if (R.config_owner != 0)
    rc = MAL_EC_IN_CONFIG;
  else
    R.config_owner = code;
  os_mutex2_exit(&R.mutex);
  return rc;
}

// Releases the claim when the code matches the one stored. Releasing when nobody holds it counts
// as success, so clean-up paths can call this without knowing whether the claim was made.
sdint4 mal_cfg_reset_config(sdint4 code) {
  if (R.config_owner == 0) return 0;
  os_mutex2_enter(&R.mutex);
  sdint4 rc = 0;
  if (R.config_owner != code)
    rc = MAL_EC_OTHER_OWNER;
  else
    R.config_owner = 0;
  os_mutex2_exit(&R.mutex);
  return rc;
}

// Takes no mutex, so it suits callers that already hold it; mal_cfg_in_config is the locking form
// for code 1.
sdint4 mal_cfg_in_config_low(sdint4 code) { return R.config_owner == code; }

sdint4 mal_cfg_in_config(void) {
  os_mutex2_enter(&R.mutex);
  sdint4 v = mal_cfg_in_config_low(1);
  os_mutex2_exit(&R.mutex);
  return v;
}

// ---- adding ------------------------------------------------------------------

sdint4 mal_cfg_sys_add_low(void *ctx, char *name, char *inst_name, char *host, udint4 port,
                           char *inst_host, udint4 inst_port, const char *dir, udint4 dw_port,
                           udint4 link_magic, udint4 inst_dw_port, sdint4 owner_code,
                           sdint4 write_flag, char *errbuf) {
  // The caller must hold the mutex, as mal_cfg_sys_add does, and must have claimed the
  // configuration with this same code. Nothing in the table is touched until the argument checks
  // below have passed.
  if (R.config_owner != owner_code) {
    buf_printf(errbuf, "Mal not in config status");
    return MAL_EC_NOT_IN_CONFIG;
  }
  // The strings are edited in the caller's buffers: trailing blanks are cut there and the mail
  // name is turned to upper case there. They must therefore be writable, not literals.
  name = trim(name);
  inst_name = trim(inst_name);
  host = trim(host);
  inst_host = trim(inst_host);
  if (!text_ok(name, MAL_NAME_MAX)) {
    buf_printf(errbuf, "MAL_NAME IS INVALID");
    return MAL_EC_INVALID_VALUE;
  }
  upper(name);
  if (!text_ok(inst_name, MAL_NAME_MAX)) {
    buf_printf(errbuf, "INST_NAME IS INVALID");
    return MAL_EC_INVALID_VALUE;
  }
  if (!text_ok(host, MAL_HOST_MAX)) {
    buf_printf(errbuf, "MAL_HOST IS INVALID");
    return MAL_EC_INVALID_VALUE;
  }
  if (!port_ok(port)) {
    buf_printf(errbuf, "MAL_PORT:%d IS INVALID", (sdint4)port);
    return MAL_EC_INVALID_VALUE;
  }
  // For the two DW ports 0 means not set and passes; any other value must lie in the normal port
  // range.
  if (dw_port != 0 && !port_ok(dw_port)) {
    buf_printf(errbuf, "DW_PORT:%d IS INVALID", (sdint4)dw_port);
    return MAL_EC_INVALID_VALUE;
  }
  if (inst_dw_port != 0 && !port_ok(inst_dw_port)) {
    buf_printf(errbuf, "INST_DW_PORT:%d IS INVALID", (sdint4)inst_dw_port);
    return MAL_EC_INVALID_VALUE;
  }
  // Instance host and port come as a pair or not at all: a port without a host is refused, and so
  // is a host with port 0 or one out of range.
  bool has_inst_host = inst_host != nullptr && inst_host[0] != '\0';
  if ((!has_inst_host && inst_port != 0) ||
      (has_inst_host && (strlen(inst_host) > MAL_HOST_MAX || !port_ok(inst_port)))) {
    buf_printf(errbuf, "INST_HOST OR INST_PORT IS INVALID");
    return MAL_EC_INVALID_VALUE;
  }
  if (link_magic > 65534) {
    buf_printf(errbuf, "LINK_MAGIC IS INVALID");
    return MAL_EC_INVALID_VALUE;
  }
  if (R.n_site >= MAL_MAX_SITE) {
    buf_printf(errbuf, "TOO MUCH MAL CONFIGURATION");
    return MAL_EC_TABLE_FULL;
  }
  if (!mal_cfg_mal_check_name(name)) {
    buf_printf(errbuf, "MAL_NAME IS INVALID");
    fprintf(stderr, "Invalid [mal_name], format error!\n");
    return MAL_EC_INVALID_VALUE;
  }
  // Kept for the failure paths. Appending moves no existing site, so this pointer stays valid
  // throughout.
  mal_cfg *old_self = R.self;
  mal_cfg *site = &R.sites[R.n_site];
  // Clearing the slot first leaves the instance host and port empty when none were given.
  memset(site, 0, sizeof *site);
  memcpy(site->name, name, strlen(name) + 1);
  memcpy(site->inst_name, inst_name, strlen(inst_name) + 1);
  upper(site->inst_name);
  memcpy(site->host, host, strlen(host) + 1);
  site->port = (udint2)port;
  site->link_magic = (udint2)link_magic;
  site->dw_port = (udint2)dw_port;
  site->inst_dw_port = (udint2)inst_dw_port;
  if (has_inst_host) {
    // The result needs no test: the length was checked above with any brackets included, and
    // removing them makes it shorter.
    store_addr(site->inst_host, inst_host);
    site->inst_port = (udint2)inst_port;
  }
  // The seqno equals the array index, so it is taken before the count goes up: with 3 sites
  // present the new one gets slot 3 and seqno 3. The site is counted and indexed before
  // validation, which is why each failure below has to take it out again.
  site->seqno = R.n_site;
  R.n_site++;
  mal_cfg_index_add(site->seqno);
  bool own = mal_cfg_is_self(site);
  sdint4 mail_ini = ini_get_value2(ctx, INI_MAIL_INI);
  // With MAIL_INI at 1 this instance counts as configured already, so adding its own site again is
  // refused and the append undone.
  if (own && mail_ini == 1) {
    fprintf(stderr, "self instance has been configured\n");
    elog_st_report(197, 1, site->inst_name);
    buf_printf(errbuf, "SELF INST_NAME:%s HAS BEEN CONFIGURED", site->inst_name);
    drop_last();
    R.self = old_self;
    return MAL_EC_INVALID_VALUE;
  }
  if (own) R.self = site;
  // A self site is demanded only when the new site is this instance; adding a remote one must not
  // fail for lack of it.
  sdint4 rc = mal_cfg_sys_validate(ctx, own ? 1 : 0, "new mal configurations", errbuf);
  // With MAIL_INI at 0 the record keeps no self pointer after an add, whatever was set above.
  if (mail_ini == 0) R.self = nullptr;
  // A write_flag of 0 changes the table in memory alone, and dir is then unused.
  if (rc == 0 && write_flag) rc = mal_cfg_write_to_file(dir);
  if (rc != 0) {
    // A failed check or write leaves the table (and the file) as they were.
    drop_last();
    // Undoes both assignments to self above, the one to the new site and the one to null.
    R.self = old_self;
    return rc;
  }
  return 0;
}

sdint4 mal_cfg_sys_add(void *ctx, char *name, char *inst_name, char *host, udint4 port,
                       char *inst_host, udint4 inst_port, const char *dir, udint4 dw_port,
                       udint4 link_magic, udint4 inst_dw_port, char *errbuf) {
  os_mutex2_enter(&R.mutex);
  sdint4 rc = mal_cfg_sys_add_low(ctx, name, inst_name, host, port, inst_host, inst_port, dir,
                                  dw_port, link_magic, inst_dw_port, 1, 1, errbuf);
  os_mutex2_exit(&R.mutex);
  return rc;
}

// Appends a site in memory only: no owner code is asked for, the full validation is not run and no
// file is written. It makes its own duplicate tests instead, and the first that matches decides
// the code. The strings are const, so nothing is trimmed, and only the stored mail name is turned
// to upper case.
sdint4 mal_cfg_sys_add_ex(const char *name, const char *inst_name, const char *host, udint2 port) {
  if (!text_ok(name, MAL_NAME_MAX) || !text_ok(inst_name, MAL_NAME_MAX) ||
      !text_ok(host, MAL_HOST_MAX))
    return MAL_EC_INVALID_VALUE;
  os_mutex2_enter(&R.mutex);
  sdint4 rc = 0;
  if (R.n_site >= MAL_MAX_SITE)
    rc = MAL_EC_TABLE_FULL;
  else if (mal_cfg_sys_find_mal(&R, name) != nullptr)
    rc = MAL_EC_NAME_EXISTS;
  else if (mal_cfg_sys_find_inst(&R, inst_name) != nullptr)
    rc = MAL_EC_INST_EXISTS;
  else if (mal_cfg_sys_find_host_port(host, port) != nullptr)
    rc = MAL_EC_HOST_PORT_USED;
  if (rc == 0) {
    mal_cfg *site = &R.sites[R.n_site];
    memset(site, 0, sizeof *site);
    memcpy(site->name, name, strlen(name) + 1);
    upper(site->name);
    memcpy(site->inst_name, inst_name, strlen(inst_name) + 1);
    memcpy(site->host, host, strlen(host) + 1);
    site->port = port;
    site->seqno = R.n_site;
    R.n_site++;
    mal_cfg_index_add(site->seqno);
    if (mal_cfg_is_self(site)) R.self = site;
  }
  os_mutex2_exit(&R.mutex);
  return rc;
}

// ---- removing ----------------------------------------------------------------

sdint4 mal_cfg_sys_del(const char *name, const char *inst_name, const char *dir) {
  if (!text_ok(name, MAL_NAME_MAX) || !text_ok(inst_name, MAL_NAME_MAX))
    return MAL_EC_INVALID_VALUE;
  os_mutex2_enter(&R.mutex);
  mal_cfg *site = mal_cfg_sys_find_mal(&R, name);
  sdint4 rc = 0;
  if (site == nullptr)
    rc = MAL_EC_NAME_NOT_FOUND;
  else if (strcasecmp(site->inst_name, inst_name) != 0)
    // Both names must belong to the one site removed.
    rc = MAL_EC_INST_NOT_FOUND;
  if (rc != 0) {
    os_mutex2_exit(&R.mutex);
    return rc;
  }
  // The position must be taken before the move, since the slot will then hold the next site; the
  // copy and the old self pointer allow the move to be reversed.
  udint2 pos = (udint2)(site - R.sites);
  mal_cfg removed = *site;
  mal_cfg *old_self = R.self;
  // With 5 sites and pos 2, records 3 and 4 slide to 2 and 3, the count becomes 4 and the freed
  // slot 4 is cleared. The loop then renumbers from pos on, so a seqno remembered from before the
  // delete may now name another site.
  memmove(&R.sites[pos], &R.sites[pos + 1], (size_t)(R.n_site - pos - 1) * sizeof(mal_cfg));
  R.n_site--;
  memset(&R.sites[R.n_site], 0, sizeof(mal_cfg));
  for (udint2 i = pos; i < R.n_site; i++) R.sites[i].seqno = i;
  // Self points into the array, so it has to follow the move: null if its own site went, one slot
  // back if it stood later, unchanged if it stood earlier.
  if (old_self == &R.sites[0] + pos)
    R.self = nullptr;
  else if (old_self != nullptr && old_self > &R.sites[0] + pos)
    R.self = old_self - 1;
  mal_cfg_index_rebuild();
  rc = mal_cfg_write_to_file(dir);
  if (rc != 0) {
    // The file still lists the site: put it back where it stood.
    memmove(&R.sites[pos + 1], &R.sites[pos], (size_t)(R.n_site - pos) * sizeof(mal_cfg));
    // The slide up has opened slot pos again. In the example above 4 - 2 = 2 records moved back to
    // 3 and 4, and the copy fills slot 2. Count, numbers, self and index then return to their
    // former state.
    R.sites[pos] = removed;
    R.n_site++;
    for (udint2 i = pos; i < R.n_site; i++) R.sites[i].seqno = i;
    R.self = old_self;
    mal_cfg_index_rebuild();
  }
  os_mutex2_exit(&R.mutex);
  return rc;
}

// ---- changing one field ------------------------------------------------------

sdint4 mal_cfg_set_by_index_int(void *ctx, mal_cfg *site, sdint4 key_row, udint4 value, sdint4 mode,
                                udint4 *old_out) {
  // Mode 1 is a change request and sets a field only while it is still 0; mode 0 skips those tests
  // so that mal_cfg_modify_int can put an old value back. The value's range is not tested here.
  udint2 *field;
  switch (key_row) {
    case MAL_ROW_DW_PORT:
      if (mode == 1 && site->dw_port != 0) return MAL_EC_CANNOT_CHANGE;
      field = &site->dw_port;
      break;
    case MAL_ROW_INST_DW_PORT:
      if (mode == 1 && (site->inst_dw_port != 0 ||
                        (is_this_instance(site) && ini_get_value2(ctx, INI_DW_PORT) != 0)))
        return MAL_EC_CANNOT_CHANGE;
      // Reached when a change is undone. For this instance mode 1 let the change through only
      // while kx.ini's DW_PORT was 0, so 0 is the value to return to.
      if (mode == 0 && is_this_instance(site) && value == 0) ini_set_value(INI_DW_PORT, 0);
      field = &site->inst_dw_port;
      break;
    case MAL_ROW_INST_PORT:
      if (mode == 1 && site->inst_port != 0) return MAL_EC_CANNOT_CHANGE;
      // This instance's port has to agree with the PORT_NUM it runs with; for other sites there is
      // nothing local to compare with.
      if (mode == 1 && is_this_instance(site) && value != (udint4)ini_get_value2(ctx, INI_PORT_NUM))
        return MAL_EC_INST_PORT;
      field = &site->inst_port;
      break;
    default:
      return MAL_EC_CANNOT_CHANGE;
  }
  if (old_out != nullptr) *old_out = *field;
  *field = (udint2)value;
  return 0;
}

sdint4 mal_cfg_set_by_index_str(void *ctx, mal_cfg *site, sdint4 key_row, const char *value,
                                sdint4 mode, char *old_out) {
  if (key_row != MAL_ROW_INST_HOST) return MAL_EC_CANNOT_CHANGE;
  // Copied out before the tests, so old_out is filled even when the change is then refused. It
  // needs room for MAL_HOST_MAX + 1 bytes.
  if (old_out != nullptr) strcpy(old_out, site->inst_host);
  if (mode == 1 && site->inst_host[0] != '\0') return MAL_EC_CANNOT_CHANGE;
  // The field holds 64 characters.
  if (value == nullptr || !store_addr(site->inst_host, value)) return MAL_EC_INVALID_VALUE;
  return 0;
}

sdint4 mal_cfg_modify_int(void *ctx, const char *inst_name, sdint4 key_row, udint4 value) {
  os_mutex2_enter(&R.mutex);
  mal_cfg *site = mal_cfg_sys_find_inst(&R, inst_name);
  if (site == nullptr) {
    os_mutex2_exit(&R.mutex);
    return MAL_EC_INST_NOT_FOUND;
  }
  udint4 old = 0;
  // Mode 1 makes this a one-time setting: a port already set gives MAL_EC_CANNOT_CHANGE. The old
  // value is kept because the new one must be in the table for validation to see it, and a failed
  // check puts it back through mode 0.
  sdint4 rc = mal_cfg_set_by_index_int(ctx, site, key_row, value, 1, &old);
  if (rc == 0) {
    rc = mal_cfg_sys_validate(ctx, 1, "kxmal.ini", nullptr);
    if (rc != 0) mal_cfg_set_by_index_int(ctx, site, key_row, old, 0, nullptr);
  }
  os_mutex2_exit(&R.mutex);
  if (rc != 0) return rc;
  return mal_cfg_write_to_file(nullptr);
}

sdint4 mal_cfg_modify_str(void *ctx, const char *inst_name, sdint4 key_row, const char *value) {
  os_mutex2_enter(&R.mutex);
  mal_cfg *site = mal_cfg_sys_find_inst(&R, inst_name);
  if (site == nullptr) {
    os_mutex2_exit(&R.mutex);
    return MAL_EC_INST_NOT_FOUND;
  }
  char old[MAL_HOST_MAX + 1];
  sdint4 rc = mal_cfg_set_by_index_str(ctx, site, key_row, value, 1, old);
  if (rc == 0) {
    rc = mal_cfg_sys_validate(ctx, 1, "kxmal.ini", nullptr);
    // Restored directly, because setting through mal_cfg_set_by_index_str in mode 1 would refuse a
    // field that is no longer empty. If the set itself failed, the field was not changed and needs
    // no restoring.
    if (rc != 0) strcpy(site->inst_host, old);
  }
  os_mutex2_exit(&R.mutex);
  if (rc != 0) return rc;
  return mal_cfg_write_to_file(nullptr);
}

// ---- writing -----------------------------------------------------------------

void mal_cfg_to_buf(ini_text_buf *b, const mal_cfg *s) {
  ini_text_buf_printf(b, "\n[%s]\n", s->name);
  ini_text_buf_printf(b, "    MAL_INST_NAME    = %s\n", s->inst_name);
  ini_text_buf_printf(b, "    MAL_HOST         = %s\n", s->host);
  ini_text_buf_printf(b, "    MAL_PORT         = %d\n", s->port);
  // An instance port is written only together with its host; without a host both lines are left
  // out.
  if (s->inst_host[0] != '\0') {
    ini_text_buf_printf(b, "    MAL_INST_HOST    = %s\n", s->inst_host);
    ini_text_buf_printf(b, "    MAL_INST_PORT    = %d\n", s->inst_port);
  }
  ini_text_buf_printf(b, "    MAL_DW_PORT      = %d\n", s->dw_port);
  ini_text_buf_printf(b, "    MAL_LINK_MAGIC   = %d\n", s->link_magic);
  ini_text_buf_printf(b, "    MAL_INST_DW_PORT = %d\n", s->inst_dw_port);
}

sdint4 mal_cfg_write_to_file(const char *dir) {
  char path[MAL_PATH_MAX + 16];
  const char *d = dir != nullptr ? dir : ini_get_str_value(nullptr, INI_CONFIG_PATH);
  int n = snprintf(path, sizeof path, "%s/kxmal.ini", d);
  // A path that does not fit is refused, since a shortened one would name a different file. The
  // buffer has 272 bytes; "/kxmal.ini" takes 10 and the terminator 1, which leaves 261 for the
  // directory.
  if (n < 0 || (size_t)n >= sizeof path) return MAL_EC_OPEN_WRITE;
  return write_text(path, true);
}

// Takes a complete file path, not a directory, and has no default for a null one.
sdint4 mal_cfg_write_to_file_with_name(const char *path) {
  if (path == nullptr) return MAL_EC_OPEN_WRITE;
  return write_text(path, false);
}

}  // extern "C"
