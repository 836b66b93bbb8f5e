// kxdcr.ini: the cluster-resource service settings; see kxdcr_cfg.h.
#include "dcr_dll/kxdcr_cfg.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "base/aq_print.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "dcr_dll/dcr3_path.h"

extern "C" {
// The one settings record, shared by the loader, the getters and the writer. No lock is taken
// here, so callers must not load or clear it while others read.
kxdcr_cfg_sys_t kxdcr_cfg_sys;
}

namespace {

constexpr sdint4 kBad = INI_EC_INVALID_VALUE;
constexpr sdint4 kRowFirst = 87;
constexpr sdint4 kRowLast = 111;

// Indexes into the table of ini rows, which supplies each key's name, bounds and write format. The
// numbers must follow that table's order, because row_of looks rows up by them.
enum Row : sdint4 {
  kPath = 87,
  kMalPath = 88,
  kSeqno = 89,
  kAutoOpenCheck = 90,
  kAsmRestartInterval = 91,
  kDbRestartInterval = 92,
  kAsmStartupCmd = 93,
  kDbStartupCmd = 94,
  kAsmMaxFileOpen = 95,
  kMessageCheck = 96,
  kIpcControl = 97,
  kAsmTraceLevel = 98,
  kDbNreadCheck = 99,
  kKxstubKey = 100,
  kNeedPreLoad = 101,
  kAuPreLoadNum = 102,
  kAutoRblTime = 103,
  kLinkCheckIp = 104,
  kCssPort = 105,
  kAsmPort = 106,
  kCheckCssActive = 107,
  kCrashCheckOptCount = 108,
  kAsmTrim = 109,
  kVlxRelocateMaxtime = 110,
  kVlxRestartMaxtime = 111,
};

kxdcr_cfg_sys_t &S = kxdcr_cfg_sys;

const other_ini_info *row_of(sdint4 row) { return ini_get_other_ini_info_by_index(row); }

// The 32-bit value of an integer text, base as strtoul's 0: a text of more
// than 10 characters, or one whose value is above 0xFFFFFFFE, becomes
// 0xFFFFFFFF, which every bounded key refuses.
udint4 to_u32(const char *text) {
  // Ten characters are enough for both 4294967295 and 0xFFFFFFFF. With base 0, "0x10" is 16 and
  // "010" is 8; a negative text such as "-5" wraps to a huge value and also ends as 0xFFFFFFFF.
  if (strlen(text) > 10) return 0xFFFFFFFFu;
  const unsigned long long v = strtoull(text, nullptr, 0);
  return v > 0xFFFFFFFEull ? 0xFFFFFFFFu : (udint4)v;
}

bool in_row(sdint4 row, udint4 v) { return v >= row_of(row)->min && v <= row_of(row)->max; }

// "KEY must between %d and %d!\n" with the row's bounds.
sdint4 range_refusal(sdint4 row) {
  const other_ini_info *r = row_of(row);
  aq_fprintf_inner(stderr, "%s must between %d and %d!\n", r->name, (int)r->min, (int)r->max);
  return kBad;
}

// Checks before it stores, so a refused value leaves the field as it was. The first switch takes
// the keys with their own message, field width or exception; the remaining keys pick a field and
// share one check at the end.
sdint4 store_number(sdint4 row, udint4 v) {
  const sdint4 i = (sdint4)v;
  switch (row) {
    case kSeqno:
      // The comma expression prints first and then yields kBad, whatever the print returns. The
      // check uses the row's bounds while the message has them as fixed text, so a change to one
      // needs the other.
      if (!in_row(row, v))
        return aq_fprintf_inner(stderr, "KXDCR_SEQNO must between 0 and 15!\n"), kBad;
      S.seqno = (udbyte)v;
      return 0;
    case kAutoOpenCheck:
      if (!in_row(row, v))
        return aq_fprintf_inner(stderr, "KXDCR_AUTO_OPEN_CHECK must between %d and %lld!\n",
                                (int)row_of(row)->min, (long long)row_of(row)->max),
               kBad;
      S.auto_open_check = i;
      return 0;
    case kAsmRestartInterval:
      if (!in_row(row, v))
        return aq_fprintf_inner(stderr, "KXDCR_ASM_RESTART_INTERVAL must between 0 and 86400!\n"),
               kBad;
      S.asm_restart_interval = i;
      return 0;
    case kDbRestartInterval:
      if (!in_row(row, v))
        return aq_fprintf_inner(stderr, "KXDCR_DB_RESTART_INTERVAL must between 0 and 86400!\n"),
               kBad;
      S.db_restart_interval = i;
      return 0;
    case kAutoRblTime:
      if (!in_row(row, v))
        return aq_fprintf_inner(stderr, "KXDCR_AUTO_RBL_TIME must between 0 and 86400!\n"), kBad;
      S.auto_rbl_time = i;
      return 0;
    case kCssPort:
    case kAsmPort:
      if (!in_row(row, v))
        return aq_fprintf_inner(stderr, "%s %d is invalid!\n", row_of(row)->name, i), kBad;
      (row == kCssPort ? S.css_port : S.asm_port) = (udint2)v;
      return 0;
    case kAsmTraceLevel:
      // One value outside the row's range is accepted as well, the full trace level.
      if (!in_row(row, v) && v != KXDCR_ASM_TRACE_LEVEL_FULL) return range_refusal(row);
      S.asm_trace_level = i;
      return 0;
    case kDbNreadCheck:
      // This key has no range check, so 0xFFFFFFFF from to_u32 is stored as -1.
      S.db_nread_check = i;
      return 0;
    case kAuPreLoadNum:
      if (!in_row(row, v)) return range_refusal(row);
      S.au_pre_load_num = (udint2)v;
      return 0;
    default:
      break;
  }
  // The rest are plain 32-bit fields with the general range message, so a new key of this sort
  // needs just a case that names its field.
  sdint4 *field = nullptr;
  switch (row) {
    case kAsmMaxFileOpen:
      field = &S.asm_max_file_open;
      break;
    case kMessageCheck:
      field = &S.message_check;
      break;
    case kIpcControl:
      field = &S.ipc_control;
      break;
    case kKxstubKey:
      field = &S.kxstub_key;
      break;
    case kNeedPreLoad:
      field = &S.need_pre_load;
      break;
    case kCheckCssActive:
      field = &S.check_css_active;
      break;
    case kCrashCheckOptCount:
      field = &S.crash_check_opt_count;
      break;
    case kAsmTrim:
      field = &S.asm_trim;
      break;
    case kVlxRelocateMaxtime:
      field = &S.vlx_relocate_maxtime;
      break;
    case kVlxRestartMaxtime:
      field = &S.vlx_restart_maxtime;
      break;
    default:
      return INI_EC_INVALID_PARA;
  }
  if (!in_row(row, v)) return range_refusal(row);
  *field = i;
  return 0;
}

// Relies on kxdcr_cfg_add_value having capped every text except the two commands at
// KXDCR_PATH_MAX. The copies of len + 1 bytes take the NUL along.
sdint4 store_text(sdint4 row, const char *value, size_t len) {
  switch (row) {
    case kPath:
      if (!dcr3_check_multipath_validate(value))
        return aq_fprintf_inner(stderr, "KXDCR_PATH can't be same!\n"), kBad;
      memcpy(S.dcr_path, value, len + 1);
      return 0;
    case kMalPath:
      memcpy(S.mal_path, value, len + 1);
      return 0;
    case kAsmStartupCmd:
    case kDbStartupCmd:
      // The startup commands skipped the caller's length cap, so this is the check that keeps the
      // copy within their fields.
      if (len > KXDCR_CMD_MAX)
        return aq_fprintf_inner(stderr, "%s is longer than max_ini_length!\n", row_of(row)->name),
               kBad;
      memcpy(row == kAsmStartupCmd ? S.asm_startup_cmd : S.db_startup_cmd, value, len + 1);
      return 0;
    case kLinkCheckIp: {
      // A longer address text is cut rather than refused, so the copy may miss the source's NUL
      // and one is written by hand.
      const size_t n = len < KXDCR_IP_MAX ? len : KXDCR_IP_MAX;
      memcpy(S.link_check_ip, value, n);
      S.link_check_ip[n] = '\0';
      return 0;
    }
    default:
      return INI_EC_INVALID_PARA;
  }
}

// Gives each setting its value for a key the file does not mention, so it must run before the file
// is read. The not-set marks let later code tell an absent key from a stored 0.
void set_initial(const char *path) {
  S.dcr_path[0] = S.mal_path[0] = S.link_check_ip[0] = '\0';
  S.asm_startup_cmd[0] = S.db_startup_cmd[0] = '\0';
  snprintf(S.ini_path, sizeof S.ini_path, "%s", path);
  S.seqno = KXDCR_SEQNO_NOT_SET;
  S.auto_open_check = KXDCR_NOT_SET;
  S.asm_restart_type = KXDCR_RESTART_INVALID;
  S.asm_restart_interval = 60;
  S.asm_max_file_open = KXDCR_NOT_SET;
  S.db_restart_type = KXDCR_RESTART_INVALID;
  S.db_restart_interval = 60;
  S.message_check = KXDCR_CHECK_NOT_SET;
  S.ipc_control = 2;
  S.asm_trace_level = 2;
  S.db_nread_check = KXDCR_CHECK_NOT_SET;
  S.need_pre_load = 0;
  S.au_pre_load_num = KXDCR_AU_NOT_SET;
  S.kxstub_key = KXDCR_NOT_SET;
  S.auto_rbl_time = KXDCR_NOT_SET;
  S.css_port = 0;
  S.asm_port = 0;
  S.asm_trim = 1;
  S.check_css_active = 0;
  S.crash_check_opt_count = 0;
  S.vlx_relocate_maxtime = 1800;
  S.vlx_restart_maxtime = 300;
}

// Adapts the ini reader's callback to kxdcr_cfg_add_value: only key and value are used, and its
// return code goes back to the reader.
sdint4 fam_add_value(rt_env *, void *, void *, void *, const char *key, const char *value,
                     const char *) {
  return kxdcr_cfg_add_value(key, value);
}

const ini_other_family g_family = {nullptr, fam_add_value, nullptr, nullptr, nullptr};

// A row's line; numbers go out unsigned, so a value above 2147483647 that
// the reader took is written as the reader takes it again.
void line_s(ini_text_buf *b, sdint4 row, const char *v) {
  ini_text_buf_printf(b, row_of(row)->write_format, v);
}

void line_d(ini_text_buf *b, sdint4 row, sdint4 v) {
  std::string fmt = row_of(row)->write_format;
  // Works on a copy, so the table's format stays intact. A stored 3000000000 is held as
  // -1294967296; with %u it goes out as 3000000000, while the signed text would be refused on the
  // next read.
  const size_t at = fmt.find("%d");
  if (at != std::string::npos) fmt[at + 1] = 'u';
  ini_text_buf_printf(b, fmt.c_str(), (unsigned)v);
}

// The result points into text's own buffer, so text must outlive it and stay unchanged.
const char *find_upper(const std::string &text, const char *word) {
  const size_t at = text.find(word);
  return at == std::string::npos ? nullptr : text.c_str() + at;
}

// The kxdcr slots of the parameter code's service table.
const char *upper_path(void) { return S.dcr_path; }
// The slots read the record at call time, so they follow each load or clear; on a cleared record
// the port is 0 and the path empty.
sdint4 upper_asm_port(void) { return S.asm_port; }
udint2 upper_seqno(void) { return S.seqno; }

struct install_kxdcr_slots {
  install_kxdcr_slots() {
    // Runs when the module is loaded. It starts from a copy of the current table so that the other
    // slots survive, and fills in its own three only when all of them are empty, leaving functions
    // that were installed earlier in place.
    cfg_upper up = *cfg_upper_get();
    if (up.kxdcr_path == nullptr && up.kxdcr_asm_port == nullptr && up.kxdcr_seqno == nullptr) {
      kxdcr_cfg_upper_fill(&up);
      cfg_upper_set(&up);
    }
  }
} g_install_kxdcr_slots;

}  // namespace

extern "C" {

sdint4 kxdcr_cfg_add_value(const char *key, const char *value) {
  const sdint4 row = ini_get_other_ini_array_index(key);
  if (row < 0) return INI_EC_INVALID_PARA;
  const size_t len = strlen(value);
  // The two commands are let through here because store_text applies their own limit and prints a
  // message for it.
  if (len > KXDCR_PATH_MAX && row != kAsmStartupCmd && row != kDbStartupCmd) return kBad;
  if (row < kRowFirst || row > kRowLast) return INI_EC_INVALID_PARA;
  if (row_of(row)->is_string) return store_text(row, value, len);
  char buf[KXDCR_PATH_MAX + 1];
  // The cap above makes the text fit. Test and conversion use this copy, so the caller's text
  // stays untouched.
  memcpy(buf, value, len + 1);
  if (!ini_is_integer(buf)) return kBad;
  return store_number(row, to_u32(buf));
}

// Sorts a startup command by the program name in it, ignoring ASCII case. "SERVICE" is tested
// first and wins over both program names; a command that names both programs is invalid.
sdint4 kxdcr_get_restart_type(const char *cmd) {
  if (cmd == nullptr || cmd[0] == '\0') return KXDCR_RESTART_INVALID;
  std::string up = cmd;
  for (char &c : up)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  if (find_upper(up, "SERVICE") != nullptr) return KXDCR_RESTART_OTHER;
  const char *server = find_upper(up, "ZEDAZAZU");
  const char *asmsvr = find_upper(up, "KXASMSVR");
  if (server != nullptr) {
    if (asmsvr != nullptr) return KXDCR_RESTART_INVALID;
    // Both names have 8 letters, so index 8 is the character after the name, at worst the closing
    // NUL. "/bin/zedazazu a.ini" has a blank there and is a direct server start; "zedazazud start"
    // has a D and counts as other.
    return server[8] == ' ' ? KXDCR_RESTART_SERVER : KXDCR_RESTART_OTHER;
  }
  if (asmsvr != nullptr) return asmsvr[8] == ' ' ? KXDCR_RESTART_SERVER : KXDCR_RESTART_OTHER;
  return KXDCR_RESTART_OTHER;
}

// Derives the restart types from the commands, so it has to run after the whole file is read, when
// the order of the keys no longer matters.
sdint4 kxdcr_check_startup_arg(void) {
  if (S.asm_startup_cmd[0] != '\0') {
    S.asm_restart_type = kxdcr_get_restart_type(S.asm_startup_cmd);
    if (S.asm_restart_type == KXDCR_RESTART_INVALID)
      return aq_fprintf_inner(stderr, "KXDCR_ASM_STARTUP_CMD(%s) value is invalid!\n",
                              S.asm_startup_cmd),
             kBad;
  } else {
    // Without a command there is nothing to restart: the interval becomes 0 even if the file set
    // one, and the type stays as set_initial left it.
    S.asm_restart_interval = 0;
  }
  if (S.db_startup_cmd[0] != '\0') {
    S.db_restart_type = kxdcr_get_restart_type(S.db_startup_cmd);
    if (S.db_restart_type == KXDCR_RESTART_INVALID)
      return aq_fprintf_inner(stderr, "KXDCR_DB_STARTUP_CMD(%s) value is invalid!\n",
                              S.db_startup_cmd),
             kBad;
  } else {
    S.db_restart_interval = 0;
  }
  return 0;
}

// Loads the settings in a fixed order: start values, registration of the callback, file read,
// required keys, then the derived restart types. Each failure clears the record, so a partly
// loaded one is not left behind.
sdint4 kxdcr_cfg_sys_init(void *env, const char *path) {
  if (path == nullptr) path = "";
  // Tested before set_initial, whose snprintf would otherwise cut a long path silently.
  if (strlen(path) > KXDCR_PATH_MAX) {
    kxdcr_cfg_sys_destroy();
    return kBad;
  }
  set_initial(path);
  ini_other_family_set(INI_OTHER_DCR, &g_family);
  sdint4 rc = ini_read_other_info_for_posix((rt_env *)env, path, INI_OTHER_DCR);
  // The path starts out empty, so a file without that key is refused here although each line in it
  // was accepted.
  if (rc >= 0 && (S.dcr_path[0] == '\0' || S.seqno > 16)) rc = INI_EC_INVALID_INI;
  if (rc >= 0) rc = kxdcr_check_startup_arg();
  if (rc < 0) {
    kxdcr_cfg_sys_destroy();
    return rc;
  }
  return 0;
}

kxdcr_cfg_sys_t *kxdcr_db_restart_itvl_set(udint4 seconds) {
  // Only ever raises the interval, with 5 seconds to spare: at 60, a request for 100 gives 105 and
  // one for 60 changes nothing. An interval of 0 is raised as well, so 10 gives 15.
  if ((udint4)S.db_restart_interval < seconds) S.db_restart_interval = (sdint4)(seconds + 5);
  return &S;
}

kxdcr_cfg_sys_t *kxdcr_cfg_sys_get(void) { return &S; }

// Returns the whole record, just as kxdcr_cfg_sys_get does; the caller takes the path field from
// it.
kxdcr_cfg_sys_t *kxdcr_cfg_get_dcr_path(void) { return &S; }

// The empty path marks a record that is not loaded. Without the test its zeroed number would pass
// for the valid number 0.
sdint4 kxdcr_cfg_get_dcr_seqno(void) { return S.dcr_path[0] == '\0' ? -1 : S.seqno; }

sdint4 kxdcr_cfg_get_message_check(void) {
  return S.message_check == KXDCR_CHECK_NOT_SET ? 0 : S.message_check;
}

// Sets zeros, not the start values: vlx_restart_maxtime becomes 0 here but 300 in set_initial. The
// registered callback stays in place.
void kxdcr_cfg_sys_destroy(void) { memset(&S, 0, sizeof S); }

// text must have room for KXDCR_REC_TEXT_MAX bytes. Returns the length without the NUL; if the
// line buffer failed, that is 0 with an empty text.
sdint4 kxdcr_cfg_sys_write_to_rec(char *text) {
  ini_text_buf b;
  ini_text_buf_init(&b);
  ini_text_buf_printf(&b, "%s", "#TiRuso ASM KXDCR Configuration file\n#this is comments\n");
  line_s(&b, kPath, S.dcr_path);
  line_s(&b, kMalPath, S.mal_path);
  line_s(&b, kLinkCheckIp, S.link_check_ip);
  line_d(&b, kSeqno, S.seqno);
  // A key still at its not-set mark is left out, so reading the file back yields the mark again
  // instead of a number the range check might refuse.
  if (S.auto_open_check != KXDCR_NOT_SET) line_d(&b, kAutoOpenCheck, S.auto_open_check);
  if (S.auto_rbl_time != KXDCR_NOT_SET) line_d(&b, kAutoRblTime, S.auto_rbl_time);
  line_d(&b, kAsmRestartInterval, S.asm_restart_interval);
  line_s(&b, kAsmStartupCmd, S.asm_startup_cmd);
  line_d(&b, kDbRestartInterval, S.db_restart_interval);
  line_s(&b, kDbStartupCmd, S.db_startup_cmd);
  if (S.kxstub_key != KXDCR_NOT_SET) line_d(&b, kKxstubKey, S.kxstub_key);
  if (S.asm_trace_level != 0) line_d(&b, kAsmTraceLevel, S.asm_trace_level);
  if (S.message_check != KXDCR_CHECK_NOT_SET) line_d(&b, kMessageCheck, S.message_check);
  if (S.need_pre_load != KXDCR_CHECK_NOT_SET) line_d(&b, kNeedPreLoad, S.need_pre_load);
  if (S.au_pre_load_num != KXDCR_AU_NOT_SET) line_d(&b, kAuPreLoadNum, S.au_pre_load_num);
  if (S.ipc_control != 0) line_d(&b, kIpcControl, S.ipc_control);
  if (S.asm_trim != 0) line_d(&b, kAsmTrim, S.asm_trim);
  if (S.vlx_relocate_maxtime != 0) line_d(&b, kVlxRelocateMaxtime, S.vlx_relocate_maxtime);
  if (S.vlx_restart_maxtime != 0) line_d(&b, kVlxRestartMaxtime, S.vlx_restart_maxtime);
  // The fields are bounded, so the text is too; the cut is a last guard
  // for a record filled by hand.
  size_t n = b.failed || b.data == nullptr ? 0 : b.len;
  if (n > KXDCR_REC_TEXT_MAX - 1) n = KXDCR_REC_TEXT_MAX - 1;
  // With n at 0 the data pointer may be null, which memcpy must not be given even for zero bytes.
  if (n > 0) memcpy(text, b.data, n);
  text[n] = '\0';
  ini_text_buf_free(&b);
  return (sdint4)n;
}

// Sets three slots and leaves the rest of the table alone, so a caller can add them to a table it
// has already filled.
void kxdcr_cfg_upper_fill(cfg_upper *up) {
  up->kxdcr_path = upper_path;
  up->kxdcr_asm_port = upper_asm_port;
  up->kxdcr_seqno = upper_seqno;
}

}  // extern "C"
