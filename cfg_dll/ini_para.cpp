// Run-time parameter changes. A change that reaches kx.ini is made in this
// order: every check, the hooks that may refuse it, the file record, the new
// kx.ini (backup first, both through the crash-safe replacement), and only
// then the values in force; a failure on the way puts the file record back,
// so the server never runs with a value the file it reports does not hold.
#include "cfg_dll/ini_para.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cfg_dll/cfg_hook.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_addr.h"
#include "cfg_dll/ini_default.h"
#include "cfg_dll/ini_file.h"
#include "cfg_dll/ini_get.h"
#include "cfg_dll/ini_read.h"
#include "cfg_dll/ini_write.h"
#include "err/elog.h"
#include "knl/kxstr.h"
#include "knl/rt_memobj.h"
#include "os/os_file.h"
#include "os/os_mem.h"
#include "pub/mbs/kx_mbstr.h"
#include "pub/utl_path.h"

namespace {

// Every code is negative, so callers in this file test rc < 0. A result of 0 or above is a success
// that may carry information, such as the outcome of an address-list check.
constexpr sdint4 EC_PROC_PARA = -3503;
constexpr sdint4 EC_NO_PARA = -837;
constexpr sdint4 EC_READ_ONLY = -836;
constexpr sdint4 EC_STATIC = -839;
constexpr sdint4 EC_VALUE = -838;
constexpr sdint4 EC_DPC_TENANT = -3952;
constexpr sdint4 EC_MEM = -503;
constexpr sdint4 EC_SPACE = -523;
constexpr sdint4 EC_ACCESS = -140;
constexpr sdint4 EC_NO_HOOK = -6;
// Longest list text in characters. With its NUL it takes 32,767 bytes, which is the room a caller
// of ini_get_para_string_value must provide for a list.
constexpr size_t kListMax = 32766;

// rewrite_file calls this for the backup and again for the new kx.ini. A result of 0 means the
// file was replaced; anything else counts as a failed write.
sdint4 (*g_replace)(rt_env *, const char *, const char *, size_t) = ini_file_replace;

void push(void *env, sdint4 code, const char *loc) {
  kxerr_stk_push((rt_env *)env, code, loc, KXERR_TYPE_DEFAULT);
}

// kxini_alter_array_1 and kxini_extra_array share their row numbers. Neither access checks bounds,
// so n must already come from a name lookup or have passed a range test.
const kxini_alterable &row(sdint4 n) { return kxini_alter_array_1[n]; }
sdint4 type_of(sdint4 n) { return kxini_extra_array[n].type; }
bool is_text(sdint4 n) { return type_of(n) == INI_TYPE_STR || type_of(n) == INI_TYPE_LIST; }
// Only for INI_TYPE_INT rows: it reads four bytes, which would be half of a double or the start of
// a text.
udint4 force_u32(sdint4 n) { return *(const udint4 *)row(n).value; }

// Range first, then the rules of single rows. A value that ini_maybe_zero lets through outside the
// range must still pass those row rules. Callers pass pow2 as true for static rows.
bool int_ok(sdint4 n, udint4 v, bool pow2) {
  const kxini_alterable &r = row(n);
  // The lower bound is compared as signed, so a row with min -1 sees 0xFFFFFFFF as -1 and not as a
  // huge number.
  const bool in_range = (sdint8)(sdint4)v >= (sdint8)(sdint4)r.min && v <= r.max;
  if (!in_range && !ini_maybe_zero(n, v)) return false;
  if (n == INI_ISOLATION_LEVEL && v != 1 && v != 3) return false;
  // Bit 16 may be added to a base of 0 to 4, so 0 to 4 and 16 to 20 pass. 18 leaves 2 and is
  // taken; 21 leaves 5 and is refused.
  if (n == INI_RLOG_APPEND_LOGIC && (v & ~16u) > 4) return false;
  // A power of two has a single bit set, so v & (v - 1) is 0: 32 & 31 gives 0 and passes, 24 & 23
  // gives 16 and is refused. Zero would pass that test too, hence its own check.
  if (pow2 && n == INI_LOG_BUF_SIZE && (v == 0 || (v & (v - 1)) != 0)) return false;
  return true;
}

// A NaN fails both comparisons and is therefore refused.
bool dbl_ok(sdint4 n, double v) { return v >= (double)row(n).min && v <= (double)row(n).max; }

// The text of a row in a record (a list through its pointer).
const char *text_in(sdint4 n, void *field) {
  // Fixed texts lie in the record itself, while a list field holds a pointer to its text. Reading
  // a list as a plain text would return the bytes of the pointer.
  if (type_of(n) != INI_TYPE_LIST) return (const char *)field;
  const char *p = *(char *const *)field;
  return p != nullptr ? p : "";
}

// Null for every row but the two cache lists, so callers also use it to ask whether a row keeps
// value lengths beside its text.
udint4 *cache_count(sdint4 n) {
  if (n == INI_RS_CACHE_TABLES) return &temp_ini_info.rs_cache_tables_cnt;
  if (n == INI_CLT_CACHE_TABLES) return &temp_ini_info.clt_cache_tables_cnt;
  return nullptr;
}

// Any row other than INI_RS_CACHE_TABLES gets the client array, so call this only after
// cache_count has returned non-null for the same row.
udint2 *cache_lens(sdint4 n) {
  return n == INI_RS_CACHE_TABLES ? temp_ini_info.rs_cache_tables_len
                                  : temp_ini_info.clt_cache_tables_len;
}

// The file record's value of a row, to put back when the file cannot be
// written.
struct saved_file_value {
  // -1 means nothing was saved, which makes restore do nothing. change relies on this when it
  // rewrites the file without touching the file record.
  sdint4 n = -1;
  std::string bytes;
  udint4 count = 0;
  udint2 lens[INI_CACHE_VALUES_MAX] = {};

  void save(sdint4 row_no) {
    n = row_no;
    if (is_text(n)) {
      bytes = text_in(n, row(n).file_value);
    } else {
      // A number is kept as its raw bytes, eight for a double and four for an integer, so restore
      // returns exactly the same bits.
      bytes.assign((const char *)row(n).file_value, type_of(n) == INI_TYPE_DOUBLE ? 8 : 4);
    }
    // The text alone is not enough for a cache list: the count and lengths tell where each value
    // ends, and must go back together with it.
    if (udint4 *c = cache_count(n)) {
      count = *c;
      memcpy(lens, cache_lens(n), sizeof lens);
    }
  }
  void restore() const {
    if (n < 0) return;
    if (type_of(n) == INI_TYPE_LIST) {
      ini_set_long_str_value(n, 1, bytes.c_str(), (udint4)bytes.size());
      if (udint4 *c = cache_count(n)) {
        *c = count;
        memcpy(cache_lens(n), lens, sizeof lens);
      }
    } else if (type_of(n) == INI_TYPE_STR) {
      // The text was copied out of this same field by save, so it fits.
      strcpy((char *)row(n).file_value, bytes.c_str());
    } else {
      memcpy(row(n).file_value, bytes.data(), bytes.size());
    }
  }
};

// Puts a text into the file record only; the value in force stays as it is until change has
// written the file.
void store_file_text(sdint4 n, const char *text) {
  if (type_of(n) == INI_TYPE_LIST) {
    ini_set_long_str_value(n, 1, text, (udint4)strlen(text));
    // The writer writes a cache list value by value: a text set here holds
    // one value per comma-separated piece.
    if (udint4 *c = cache_count(n)) {
      udint2 *lens = cache_lens(n);
      udint4 k = 0;
      const char *start = text;
      // The end of the text closes the last piece just as a comma does: "T1,T23" gives lengths 2
      // and 3 and a count of 2. An empty text never enters the loop and gives a count of 0, not
      // one empty value.
      for (const char *p = text; text[0] != '\0'; p++) {
        if (*p != ',' && *p != '\0') continue;
        if (k < INI_CACHE_VALUES_MAX) lens[k] = (udint2)(p - start);
        k++;
        if (*p == '\0') break;
        start = p + 1;
      }
      *c = k;
    }
    return;
  }
  ini_set_tmp_para_value(n, text);
}

// A whole file, or an empty text when it does not exist. -1 when it exists
// and cannot be read.
sdint4 read_whole(const char *path, std::string *out) {
  // Three results: 1 read (an empty file included), 0 no such file, -1 failure. rewrite_file needs
  // the difference, since a missing file needs no backup but an unreadable one must stop the
  // write.
  out->clear();
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the check below
  // then turns it away.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  struct stat st;
  // The type is asked of the open descriptor, not of the path, so it describes the very file that
  // is read next.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  char buf[65536];
  for (;;) {
    const ssize_t k = read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) {
      close(fd);
      return -1;
    }
    if (k == 0) break;
    out->append(buf, (size_t)k);
  }
  close(fd);
  return 1;
}

// kx.ini regenerated from the file record, its old text first kept as
// kx.ini.kxbak. Both go through the crash-safe replacement, so a crash or a
// full disk leaves each file old or new, whole.
sdint4 rewrite_file(void *env) {
  // The whole text is built in memory before any file is touched, so a memory or generation
  // failure leaves both kx.ini and its backup as they were. The caller must have put the new value
  // into the file record already.
  const char *path = global_ini_info.ini_path;
  rt_memobj *mo = rt_memobj_vpool_create_ex(env, "INI FILE", 64 * 1024, KX_FLINE);
  kxstr *s = mo != nullptr ? kxstr_create(env, mo, 64 * 1024) : nullptr;
  if (s == nullptr) {
    if (mo != nullptr) rt_memobj_destroy(env, mo);
    push(env, EC_MEM, "ini_set_para_value");
    return EC_MEM;
  }
  sdint4 rc = ini_gen_ini_cache_in_mem(env, mo, s);
  const char *text = rc == 0 ? kxstr_getstr(env, mo, s) : nullptr;
  if (rc == 0 && text == nullptr) {
    rc = EC_MEM;
    push(env, rc, "ini_set_para_value");
  }
  char dir[KX_PATH_SIZE];
  if (rc == 0 && (utl_path_get_dir(path, dir, sizeof dir) != 0 || access(dir, W_OK) != 0))
    rc = EC_ACCESS;  // not pushed
  if (rc == 0) {
    std::string old;
    const sdint4 got = read_whole(path, &old);
    const std::string bak = std::string(dir) + "/kx.ini.kxbak";
    // The order of the conditions is the order of the work: an unreadable old file or a failed
    // backup ends the test before kx.ini is replaced. When there was no old file (got is 0) the
    // backup is skipped and an existing kx.ini.kxbak stays.
    if (got < 0 ||
        (got > 0 && g_replace((rt_env *)env, bak.c_str(), old.data(), old.size()) != 0) ||
        g_replace((rt_env *)env, path, text, strlen(text)) != 0) {
      rc = EC_SPACE;
      push(env, rc, "ini_set_para_value");
    }
  }
  // Released only here because text was obtained from s and is used until the last replacement is
  // done.
  kxstr_free(env, mo, s);
  rt_memobj_destroy(env, mo);
  return rc;
}

void recompute_trace_mask() {
  // A negative result means the mask text could not be converted; the bits in force then stay as
  // they were.
  const sdint8 m = ini_convert_sql_log_mask(global_ini_info.sql_trace_mask, 1);
  if (m >= 0) global_ini_info.sql_trace_bits = (udint8)m;
}

// A value in force, stored under ini_mutex (held), with record 103 as
// ini_set_value writes it.
void force_int(sdint4 n, udint4 v) {
  // The old value is read before the store because the record reports both. Setting the same value
  // again is not reported, and a secret row never is, which keeps its values out of the log.
  const udint4 old = force_u32(n);
  if (old != v && row(n).write_flag == 1 && !kxini_extra_array[n].secret)
    elog_st_report_cn(103, 0, 3, row(n).name, (int)old, (int)v);
  *(udint4 *)row(n).value = v;
}

void force_double(sdint4 n, double v) { *(double *)row(n).value = v; }

// Only a change to 1 calls a hook. It runs before the file is written because it may refuse the
// change. -6 means that no hook is registered, and change pushes that code itself.
sdint4 call_monitor_hooks(void *env, sdint4 n, udint4 v) {
  if (v != 1) return 0;
  if (n == INI_ENABLE_MONITOR) {
    if (global_cfg_hook.monitor_start == nullptr) return EC_NO_HOOK;
    return global_cfg_hook.monitor_start(env, ini_get_dpc_mode());
  }
  if (n == INI_ENABLE_MONITOR_BP) {
    if (global_cfg_hook.monitor_bind_start == nullptr) return EC_NO_HOOK;
    return global_cfg_hook.monitor_bind_start(env);
  }
  return 0;
}

void tell_global_sizes(sdint4 n, udint4 v) {
  if (n == INI_HJ_BUF_GLOBAL_SIZE && global_cfg_hook.hj_global_size_set) {
    global_cfg_hook.hj_global_size_set(v);
  } else if (n == INI_HAGR_BUF_GLOBAL_SIZE && global_cfg_hook.hagr_global_size_set) {
    global_cfg_hook.hagr_global_size_set(v);
  } else if (n == INI_SORT_BUF_GLOBAL_SIZE && global_cfg_hook.sort_global_size_set) {
    global_cfg_hook.sort_global_size_set(v);
  }
}

// Sets two selection rates to match the OLAP flag: 0.2 and 0.38 for 1, otherwise 0.025 and 0.05.
void olap_side_values(udint4 v) {
  force_double(INI_SEL_RATE_EQU, v == 1 ? 0.2 : 0.025);
  force_double(INI_SEL_RATE_SINGLE, v == 1 ? 0.38 : 0.05);
  // INI_LKUP_CPU is only ever raised: with v 2, 1000 becomes 2500 while 5000 stays; with v 0, 5000
  // becomes 8333. For other values the floor is 0 and nothing changes.
  const udint4 floor = v == 2 ? 2500 : v == 0 ? 8333 : 0;
  if (force_u32(INI_LKUP_CPU) < floor) force_int(INI_LKUP_CPU, floor);
}

// In mode 2 both rows are locked whatever the new value is, even if it equals the present one.
bool secure_priv_refuses(sdint4 n) {
  return global_ini_info.sec_priv_mode == 2 && (n == INI_ENABLE_ENCRYPT || n == INI_ENABLE_AUDIT);
}

// A text that does not fit its field (with its NUL) is refused; a list up to
// 32,767 characters.
bool text_fits(sdint4 n, const char *t) {
  if (t == nullptr) return false;
  const size_t len = strlen(t);
  // This row may be longer than what is kept, since callers validate the whole text and then cut
  // it to its first two characters.
  if (n == INI_NLS_NUMERIC_CHARACTERS) return len >= 2 && len <= 75;
  if (type_of(n) == INI_TYPE_LIST) return len <= kListMax;
  // The width counts the NUL: a field of width 128 takes at most 127 characters.
  return len + 1 <= kxini_extra_array[n].width;
}

// The change itself, under ini_mutex.
sdint4 change(void *env, sdint4 scope, sdint4 n, void *value) {
  // Works in the order check, re-read, hooks, file record, file, values in force. Checks return
  // before anything is stored, so a new check belongs above the re-read. The caller holds
  // ini_mutex from start to end.
  const kxini_alterable &r = row(n);
  const sdint4 kind = r.kind;
  const bool stat = kind == INI_KIND_STATIC;
  // Relies on the dynamic kinds being numbered in one run up to INI_KIND_SESSION. A kind outside
  // it that is not static counts as read-only.
  const bool dyn = kind >= INI_KIND_DYNAMIC && kind <= INI_KIND_SESSION;
  auto fail = [env](sdint4 code) {
    push(env, code, "ini_set_para_value");
    return code;
  };
  if (value == nullptr) return fail(EC_VALUE);
  // The 1 tells ini_set_para_value that nothing was done, and it turns this into 0 for its caller.
  // ini_set_para_value_check_valid answers the same case with -3952.
  if (n == INI_SVR_LOG && global_ini_info.sql_log_forbid != 0) return 1;  // nothing changes
  if (n == INI_SQL_TRACE_MASK && !ini_check_sql_log_mask((const char *)value, 1))
    return fail(EC_VALUE);
  if (secure_priv_refuses(n)) return fail(EC_VALUE);
  if (stat && scope != 2) return fail(EC_STATIC);
  // A row that is neither static nor dynamic can be changed in force only, never in kx.ini.
  if (!stat && !dyn && scope != 0) return fail(EC_READ_ONLY);

  std::string text;
  udint4 iv = 0;
  double dv = 0;
  if (is_text(n)) {
    if (!text_fits(n, (const char *)value)) return fail(EC_VALUE);
    text = (const char *)value;
    // Spaces are removed before the text is validated and stored, so "A, B" reaches the file as
    // "A,B". The length check above still counted them.
    if (n == INI_COMMIT_WRITE) {
      std::string t;
      for (char c : text)
        if (c != ' ') t += c;
      text = t;
    }
    if (n == INI_NLS_NUMERIC_CHARACTERS) {
      if (!nls_numeric_character_is_valid(text.c_str(), (udint4)text.size(), 0))
        return fail(EC_VALUE);
      // Cuts the local copy; the caller's text is left alone here.
      text.resize(2);
    }
    // Drops one trailing slash, "/data/log/" becoming "/data/log". The size test keeps the root
    // "/" from turning into an empty path.
    if (n == INI_SVR_LOG_FILE_PATH && text.size() > 1 && text.back() == '/') text.pop_back();
    // Only a change in force needs this check here. It runs with a null result so that a bad text
    // is refused before the file is rewritten.
    if (scope <= 1 && n == INI_COMMIT_WRITE &&
        ini_commit_write_str_validate((rt_env *)env, text.c_str(), nullptr) < 0)
      return fail(EC_VALUE);
    if (scope <= 1 && (n == INI_INVITED_IP || n == INI_EXCLUDED_IP) &&
        ini_invited_excluded_ip_validate((rt_env *)env, text.c_str(), nullptr, nullptr) < 0)
      return fail(EC_VALUE);
  } else if (type_of(n) == INI_TYPE_DOUBLE) {
    dv = *(const double *)value;
    if (!dbl_ok(n, dv)) return fail(EC_VALUE);
  } else {
    iv = *(const udint4 *)value;
    if (!int_ok(n, iv, stat)) return fail(EC_VALUE);
    // The request succeeds, but 0 is what gets stored, in force and in the file.
    if (n == INI_ENABLE_TMP_TAB_ROLLBACK && is_dpc_sp()) iv = 0;
  }

  // Must come before the new value goes into the file record, because the read fills that record
  // anew and would wipe the change out. It also means that saved holds what the file says now.
  sdint4 rc = ini_read_tmp_ini_info(env);
  if (rc < 0) return rc;

  const bool numeric = !is_text(n);
  // A dynamic number that kx.ini does not hold would change nothing with scope 2, so it is
  // refused.
  if (numeric && !stat && scope == 2 && r.write_flag == 0) return fail(EC_VALUE);
  const bool to_force = !stat && scope <= 1;
  // With scope 1, a number whose write_flag is 0 changes in force only, while a text goes to the
  // file record whatever its flag. Static rows always go there, since only scope 2 gets this far
  // for them.
  const bool to_file = stat || (scope >= 1 && (!numeric || scope == 2 || r.write_flag != 0));
  if (to_force && numeric) {
    rc = call_monitor_hooks(env, n, iv);
    // Only the missing hook is pushed here; a hook's own failure code is returned as it came.
    if (rc == EC_NO_HOOK) return fail(rc);
    if (rc < 0) return rc;
  }

  saved_file_value saved;
  if (to_file) {
    saved.save(n);
    if (!numeric)
      store_file_text(n, text.c_str());
    else if (type_of(n) == INI_TYPE_DOUBLE)
      ini_set_tmp_para_value(n, &dv);
    else
      ini_set_tmp_para_value(n, &iv);
  }
  // Runs for scopes 1 and 2 even if the file record was not changed; in that case saved is empty
  // and restore has no effect.
  if (scope >= 1) {
    rc = rewrite_file(env);
    if (rc < 0) {
      saved.restore();
      return rc;
    }
  }

  // The file holds the change: now the values in force.
  sdint4 result = 0;
  if (n == INI_OLAP_FLAG) olap_side_values(iv);
  if (to_force) {
    if (!numeric) {
      if (n == INI_COMMIT_WRITE) {
        if (ini_set_commit_write_value((rt_env *)env, text.c_str()) < 0) result = fail(EC_VALUE);
      } else {
        ini_set_str_value(n, text.c_str());
      }
      if (n == INI_INVITED_IP || n == INI_EXCLUDED_IP) {
        void **slot = n == INI_INVITED_IP ? &global_ini_info.invited_ip_list
                                          : &global_ini_info.excluded_ip_list;
        // The list is allocated and zeroed at its first use and then reused by later changes. The
        // validation that follows, unlike the earlier one, is given this list to fill.
        if (*slot == nullptr && (*slot = os_malloc(sizeof(ini_ip_lst))) != nullptr)
          memset(*slot, 0, sizeof(ini_ip_lst));
        rc = ini_invited_excluded_ip_validate((rt_env *)env, text.c_str(), nullptr,
                                              (ini_ip_lst *)*slot);
        result = rc < 0 ? fail(EC_VALUE) : rc;
      }
    } else if (type_of(n) == INI_TYPE_DOUBLE) {
      force_double(n, dv);
    } else if (n != INI_MEMORY_LEAK_CHECK) {  // switched once the mutex is released
      force_int(n, iv);
      if (n == INI_FAST_EXTEND_WITH_DS) os_dll_set_fast_extend_with_ds((sdint4)iv);
    }
  }
  if (numeric && type_of(n) == INI_TYPE_INT) tell_global_sizes(n, iv);
  // Done after every successful change and not just for the mask row, so the bits follow whatever
  // mask text is now in force.
  recompute_trace_mask();
  return result;
}

// Returns the row number or -837. Row numbers are never negative, so one return value serves both.
sdint4 lookup(void *env, const char *name, const char *loc) {
  const sdint4 n = name != nullptr ? ini_get_kxini_array_index(name) : -1;
  if (n < 0) push(env, EC_NO_PARA, loc);
  return n < 0 ? EC_NO_PARA : n;
}

}  // namespace

void ini_para_set_replace(sdint4 (*replace)(rt_env *, const char *, const char *, size_t)) {
  g_replace = replace != nullptr ? replace : ini_file_replace;
}

sdint4 ini_read_tmp_ini_info(void *env) {
  char path[sizeof global_ini_info.ini_path];
  snprintf(path, sizeof path, "%s", global_ini_info.ini_path);
  struct stat st;
  // Only a missing file leads to the defaults. Any other stat failure goes on to the reader, so an
  // existing kx.ini is not replaced by defaults because it could not be examined.
  if (stat(path, &st) != 0 && errno == ENOENT) {
    ini_set_default_value(env, &temp_ini_info);
    ini_set_infile_value();
    return 0;
  }
  return ini_read_info_for_posix(env, path, &temp_ini_info, 1, ini_get_dpc_mode());
}

void ini_set_tmp_para_value(sdint4 index, const void *value) {
  if (index < 0 || index >= ini_get_para_num() || value == nullptr) return;
  const kxini_alterable &r = row(index);
  switch (type_of(index)) {
    case INI_TYPE_STR: {
      const size_t width = kxini_extra_array[index].width;
      if (width == 0) return;
      // Cuts a text that is too long without telling: width 8 keeps seven characters. Callers that
      // must refuse such a text check its length first, as change does.
      snprintf((char *)r.file_value, width, "%s", (const char *)value);
      return;
    }
    case INI_TYPE_DOUBLE:
      *(double *)r.file_value = *(const double *)value;
      return;
    case INI_TYPE_INT:
      *(udint4 *)r.file_value = *(const udint4 *)value;
      return;
    default:
      return;  // the lists have their own setter
  }
}

// Repeats the checks of change but neither reads kx.ini nor calls the monitor hooks, so a change
// allowed here can still fail there. The order differs a little: a null value for a static row
// with scope 0 gives -839 here and -838 in change.
sdint4 ini_set_para_value_check_valid(void *env, sdint4 *scope, sdint4 index, void *value,
                                      sdint4 *no_file_change) {
  *no_file_change = 0;
  if (*scope > 2 || *scope < 0) return EC_PROC_PARA;
  if (index < 0 || index >= ini_get_para_num()) return EC_NO_PARA;
  ini_enter();
  const kxini_alterable &r = row(index);
  const sdint4 kind = r.kind;
  const bool stat = kind == INI_KIND_STATIC;
  const bool dyn = kind >= INI_KIND_DYNAMIC && kind <= INI_KIND_SESSION;
  sdint4 rc = 0;
  // Every return after ini_enter must go through done, or ini_mutex stays locked. The two returns
  // above come before the lock and do not need it.
  auto done = [&](sdint4 code) {
    ini_leave();
    return code;
  };
  if (index == INI_SVR_LOG && global_ini_info.sql_log_forbid != 0) return done(EC_DPC_TENANT);
  // Tests for null itself because the general null check comes further down.
  if (index == INI_SQL_TRACE_MASK &&
      (value == nullptr || !ini_check_sql_log_mask((const char *)value, 1)))
    return done(EC_VALUE);
  if (secure_priv_refuses(index)) return done(EC_VALUE);
  if (!stat && !dyn && *scope != 0) return done(EC_READ_ONLY);
  if (stat && *scope != 2) return done(EC_STATIC);
  if (value == nullptr) return done(EC_VALUE);
  if (is_text(index)) {
    if (!text_fits(index, (const char *)value)) return done(EC_VALUE);
    const char *t = (const char *)value;
    if (!stat && *scope <= 1) {
      if (index == INI_COMMIT_WRITE && ini_commit_write_str_validate((rt_env *)env, t, nullptr) < 0)
        return done(EC_VALUE);
      if (index == INI_INVITED_IP || index == INI_EXCLUDED_IP) {
        // A non-negative result is kept in rc and becomes the return value at the end.
        rc = ini_invited_excluded_ip_validate((rt_env *)env, t, nullptr, nullptr);
        if (rc < 0) return done(EC_VALUE);
      }
    }
    if (index == INI_NLS_NUMERIC_CHARACTERS) {
      char *s = (char *)value;
      const size_t len = strlen(s);
      if (len < 2 || len > 75 || !nls_numeric_character_is_valid(s, (udint4)len, 0))
        return done(EC_VALUE);
      // Writes into the caller's buffer, so value must not point to a constant text.
      s[2] = '\0';
    }
  } else if (type_of(index) == INI_TYPE_DOUBLE) {
    if (!dbl_ok(index, *(const double *)value)) return done(EC_VALUE);
    if (!stat && *scope == 2 && r.write_flag == 0) return done(EC_VALUE);
  } else {
    if (!int_ok(index, *(const udint4 *)value, stat)) return done(EC_VALUE);
    if (!stat && *scope == 2 && r.write_flag == 0) return done(EC_VALUE);
  }
  // For a row kx.ini does not hold, scope 1 is narrowed to 0. Scope 2 gets here only for texts and
  // static rows, since other numbers were refused above.
  if (r.write_flag == 0) {
    if (*scope == 1) *scope = 0;
    if (*scope == 2) *no_file_change = 1;
  }
  return done(rc);
}

sdint4 ini_set_para_value(void *env, sdint4 scope, const char *name, void *value) {
  if (scope > 2 || scope < 0) {
    push(env, EC_PROC_PARA, "ini_set_para_value");
    return EC_PROC_PARA;
  }
  const sdint4 n = lookup(env, name, "ini_set_para_value");
  if (n < 0) return n;
  ini_enter();
  sdint4 rc = change(env, scope, n, value);
  ini_leave();
  // Limited to this row because 1 can be a real result of an address-list check, which the caller
  // should receive.
  if (rc == 1 && n == INI_SVR_LOG) return 0;
  // change leaves this row's value in force alone, so without this call scopes 0 and 1 would have
  // no effect in force.
  if (rc >= 0 && n == INI_MEMORY_LEAK_CHECK && scope <= 1)
    ini_set_mem_leak_check(env, n, *(const udint4 *)value);
  return rc;
}

namespace {

// The row of a by-name read, under ini_mutex (held): -837 or -3503 when the
// name is unknown or of another type; the file record re-read for which 1.
sdint4 read_row(void *env, const char *name, bool file, bool (*type_ok)(sdint4)) {
  const sdint4 n = name != nullptr ? ini_get_kxini_array_index(name) : -1;
  if (n < 0) return EC_NO_PARA;
  // Checked before the file is read, so asking for a row of the wrong type costs no file access.
  if (!type_ok(n)) return EC_PROC_PARA;
  if (file) {
    const sdint4 rc = ini_read_tmp_ini_info(env);
    if (rc < 0) return rc;
  }
  return n;
}

// Runs body under ini_mutex and pushes its error only after the release. A body reports failure by
// a negative code; any other result becomes 0.
template <typename F>
sdint4 by_name(void *env, const char *loc, F body) {
  ini_enter();
  const sdint4 rc = body();
  ini_leave();
  if (rc < 0) push(env, rc, loc);
  return rc < 0 ? rc : 0;
}

}  // namespace

sdint4 ini_get_para_value(void *env, sdint4 which, const char *name, udint4 *out) {
  return by_name(env, "ini_get_para_value", [&]() -> sdint4 {
    const sdint4 n =
        read_row(env, name, which == 1, [](sdint4 k) { return type_of(k) == INI_TYPE_INT; });
    if (n < 0) return n;
    if (which != 1) {
      *out = force_u32(n);
    } else if (row(n).write_flag != 0 || ini_is_secini(n)) {
      *out = *(const udint4 *)row(n).file_value;
    } else {
      // The file record has no value from kx.ini for such a row, so it is an error and not a
      // silent default. Rows that ini_is_secini accepts are the exception.
      return EC_PROC_PARA;
    }
    return 0;
  });
}

sdint4 ini_get_para_double_value(void *env, sdint4 which, const char *name, double *out) {
  return by_name(env, "ini_get_para_double_value", [&]() -> sdint4 {
    const sdint4 n =
        read_row(env, name, which == 1, [](sdint4 k) { return type_of(k) == INI_TYPE_DOUBLE; });
    if (n < 0) return n;
    if (which != 1) {
      *out = *(const double *)row(n).value;
    } else if (row(n).write_flag != 0) {
      *out = *(const double *)row(n).file_value;
    } else {
      // Unlike the integer reader, this one makes no exception for ini_is_secini rows.
      return EC_PROC_PARA;
    }
    return 0;
  });
}

sdint4 ini_get_para_string_value(void *env, sdint4 which, const char *name, char *out) {
  return by_name(env, "ini_get_para_string_value", [&]() -> sdint4 {
    if (which != 1 && which != 2) return EC_PROC_PARA;
    const sdint4 n = read_row(env, name, which == 1, is_text);
    if (n < 0) return n;
    // Where the number readers fail, a text that kx.ini does not hold is answered with the value
    // in force, even for which 1.
    void *field = which == 1 && row(n).write_flag != 0 ? row(n).file_value : row(n).value;
    const char *t = text_in(n, field);
    // This row's text is taken from load_htable_all instead of its own field, from the record that
    // the choice of field above points to.
    if (n == INI_LOAD_HTABLE)
      t = field == row(n).value ? global_ini_info.load_htable_all : temp_ini_info.load_htable_all;
    const size_t len = strlen(t);
    // Checked before the copy because out carries no size: a longer list would run past the 32,767
    // bytes the caller provides.
    if (type_of(n) == INI_TYPE_LIST && len > kListMax) return EC_PROC_PARA;
    memcpy(out, t, len + 1);
    return 0;
  });
}
