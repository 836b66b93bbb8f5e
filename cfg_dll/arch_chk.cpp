// The rules an archive configuration must meet: one path or name, one
// destination, the whole file, a change asked for by a statement, and the
// instances and subscribers the destinations name.
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/aq_print.h"
#include "cfg_dll/arch_cfg.h"
#include "cfg_dll/arch_edit.h"
#include "cfg_dll/cfg_upper.h"
#include "cfg_dll/ini.h"
#include "cfg_dll/ini_derive.h"
#include "cfg_dll/ini_read.h"
#include "cfg_dll/kxini_gen.h"
#include "cfg_dll/mal_cfg.h"
#include "cfg_dll/netsvr_cfg.h"
#include "cfg_dll/ntimer_cfg.h"
#include "comm/comm_zid.h"
#include "err/elog.h"
#include "os/os_dir.h"
#include "os/os_file.h"
#include "os/os_time.h"
#include "pub/utl_misc.h"
#include "pub/utl_path.h"

namespace {

// Shorthand for the one shared configuration. arch_cfg_sys_validate reads and writes it under
// S.mutex, while arch_cfg_validate and arch_cfg_validate_for_modify take no lock themselves, so
// what they read from S is only as stable as their caller's locking makes it.
arch_cfg_sys_t &S = arch_cfg_sys;

// Seventeen digits in place of a real time stamp: longest_file needs their length, not the moment
// they name.
const char kSampleTime[] = "20160808121212123";
constexpr udint4 kTestFileSize = 4096;
// arch_cfg_local_dest_check sleeps 100 ms after a failed attempt, so an unwritable directory costs
// 31 x 100 ms, about 3.1 seconds, before it is refused.
constexpr int kTestFileAttempts = 31;

// The console line, and the event-log line without its final newline
// (and full stop when cut_stop).
void report_cut(bool cut_stop, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// With cut_stop set, fmt has to end in a full stop and a newline, because the event-log line drops
// two characters; another ending would lose part of the message itself.
void report_cut(bool cut_stop, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  arch_cfg_vreport(cut_stop ? 2 : 1, fmt, ap);
  va_end(ap);
}

sdint4 ini(void *ctx, sdint4 n) { return ini_get_value2(ctx, n); }

udint4 count_type(udint2 type) { return arch_cfg_get_cnt_by_type(type); }

// The name of a destination's arch_dest for a message: a SUBSCRIBE connect
// string loses its password.
std::string shown_dest(const arch_cfg *d) {
  if (d->arch_type != ARCH_TYPE_SUBSCRIBE) return d->arch_dest;
  // Masking an empty password makes the text six characters longer, which the spare 16 bytes
  // absorb. A text that still does not fit is cut by snprintf.
  char buf[ARCH_DEST_MAX + 16];
  arch_cfg_mask_connect_str(d->arch_dest, buf, sizeof buf);
  return buf;
}

// Space for one archive file on the file system the directory is (or will
// be) on: a directory still to be made is judged by its nearest existing
// parent.
bool out_of_space(const char *dir, const char *file, udint4 file_size_mb) {
  // Widened before the multiplication: 2048 MB is 2147483648 bytes, one more than a signed 32-bit
  // integer can hold.
  const sdint8 bytes = (sdint8)file_size_mb * 1024 * 1024;
  // An ASM or DFS name, or a directory that already exists, is probed with the real file name. The
  // walk up the parents below serves ordinary directories that are still missing.
  if (os_file_path_is_asm(file) || os_file_path_is_dfs(file) || os_path_is_dir(dir))
    return os_file_check_overflow(file, 0, bytes) == 1;
  // Cut in place, one level at a time (a std::string here drew a false
  // overlap warning from gcc at -O3).
  std::vector<char> up(dir, dir + strlen(dir) + 1);
  // With "/a/b/c" where just "/a" exists, up becomes "/a/b", then "/a", and the loop stops there.
  // A relative "new" has no slash left to cut, ends up empty and is judged by the current
  // directory.
  while (up[0] != '\0' && !os_path_is_dir(up.data())) {
    char *slash = strrchr(up.data(), '/');
    if (slash == nullptr) {
      up[0] = '\0';
      break;
    }
    // A slash in first position is the root, so it is kept and the cut falls after it: "/new"
    // becomes "/", not an empty string that would be taken for the current directory.
    slash[slash == up.data() ? 1 : 0] = '\0';
  }
  // Room for the parent plus "/x", or for "./x" when nothing is left. With an empty dir, up holds
  // one byte, and 1 + 3 is exactly "./x" with its terminator.
  std::vector<char> probe(up.size() + 3);
  snprintf(probe.data(), probe.size(), "%s/x", up[0] != '\0' ? up.data() : ".");
  return os_file_check_overflow(probe.data(), 0, bytes) == 1;
}

// The longest archive file name of a LOCAL or REMOTE directory.
std::string longest_file(void *ctx, const arch_cfg *d) {
  const char *postfix = ini_get_str_value(ctx, INI_LOG_FILE_POSTFIX_NAME);
  char buf[1024];
  // Directory "/arch", name "A1" and postfix "log" give "/arch/A1_20160808121212123_0.log". The
  // caller tests the length of this text, so a directory that would fit alone can still be
  // refused.
  snprintf(buf, sizeof buf, "%s%s%s_%s_%d.%s", d->arch_dest, "/", d->name, kSampleTime, 0,
           postfix != nullptr ? postfix : "");
  return buf;
}

// Range checks shared by LOCAL and REMOTE destinations; LOCAL passes hang as true to have
// hang_flag tested too. The first value out of range is reported and its own error code returned,
// and 0 means they passed.
sdint4 check_local_bounds(const arch_cfg *d, bool hang) {
  // Zero is let through apart from the range, so 0 and 1024 pass while 1 to 1023 fail.
  if (d->space_limit != 0 && (d->space_limit < 1024 || d->space_limit > 2147483647u)) {
    arch_cfg_report(
        "Local archive [%s] ARCH_SPACE_LIMIT invalid, out of scope(0,1024~2147483647)\n", d->name);
    return ARCH_EC_SPACE_LIMIT;
  }
  if (d->flush_buf_size != 0 && d->flush_buf_size > 128) {
    arch_cfg_report("Local archive [%s] ARCH_FLUSH_BUF_SIZE invalid, out of scope(0,128)\n",
                    d->name);
    return ARCH_EC_FLUSH_BUF_SIZE;
  }
  // There is no exemption for zero here, unlike the two limits above: a file size of 0 is refused.
  if (d->file_size < 64 || d->file_size > 2048) {
    arch_cfg_report("Local archive [%s] ARCH_FILE_SIZE invalid, out of scope(64~2048)\n", d->name);
    return ARCH_EC_FILE_SIZE;
  }
  if (hang && d->hang_flag > 2) {
    arch_cfg_report("Local archive [%s] ARCH_HANG_FLAG invalid, out of scope(0,2)\n", d->name);
    return ARCH_EC_HANG_FLAG;
  }
  return 0;
}

// Used for ASYNC and SUBSCRIBE destinations. The name itself must be present in either case, but
// it is looked up among the timers just when timer_check is 1, so a caller can validate without
// that lookup.
sdint4 check_timer(const arch_cfg *d, sdint4 timer_check, const char *type) {
  if (d->timer_name[0] == '\0') {
    arch_cfg_report(
        "Archive [%s] is %s type, but not configured timer ARCH_TIMER_NAME in kxarch.ini.\n",
        d->name, type);
    return ARCH_EC_INVALID_VALUE;
  }
  if (timer_check == 1 && ntimer_cfg_find_by_name(d->timer_name) == nullptr) {
    arch_cfg_report(
        "Archive [%s] is %s type, but timer %s not found, please check kxtimer.ini "
        "configuration and TIMER_INI in kx.ini.\n",
        d->name, type, d->timer_name);
    return ARCH_EC_NO_TIMER;
  }
  return 0;
}

// Called for a whole destination by arch_cfg_validate and for a change by
// arch_cfg_validate_for_modify, which has to copy the unchanged fields from the old destination
// first. A delay or threshold of 0 passes, while a subscribe_mode of 0 does not.
sdint4 check_subscribe_bounds(const arch_cfg *d) {
  if (d->send_delay > 1440) {
    arch_cfg_report(
        "Archive [%s] is SUBSCRIBE type, but ARCH_SEND_DELAY is not valid value in "
        "kxarch.ini.\n",
        d->name);
    return ARCH_EC_SEND_DELAY;
  }
  if (d->subscribe_mode < 1 || d->subscribe_mode > 3) {
    arch_cfg_report(
        "Archive [%s] is SUBSCRIBE type, but ARCH_SUBSCRIBE_MODE is not valid value in "
        "kxarch.ini.\n",
        d->name);
    return ARCH_EC_INVALID_VALUE;
  }
  if (d->threshold > 1024) {
    arch_cfg_report(
        "Archive [%s] is SUBSCRIBE type, but ARCH_THRESHOLD_PER_SECOND is not valid value in "
        "kxarch.ini.\n",
        d->name);
    return ARCH_EC_INVALID_VALUE;
  }
  return 0;
}

// The complete type-specific check for RAFT and LEARNER: arch_cfg_validate returns its result
// directly, so these two types skip the instance lookup that ends that function. Conflicts between
// peers are left to arch_cfg_sys_validate, which can see the whole list.
sdint4 check_raft_peer(const arch_cfg *d) {
  const bool learner = d->arch_type == ARCH_TYPE_LEARNER;
  if (d->arch_dest[0] == '\0' || strlen(d->arch_dest) > ARCH_DEST_MAX) {
    arch_cfg_report("ARCH_DEST name %s is empty or too long(max %d)\n", d->arch_dest,
                    ARCH_DEST_MAX);
    return ARCH_EC_INVALID_DEST;
  }
  // Outside the modes this call tests for, a peer needs both its own address and port. Within them
  // the two may stay empty, which is why arch_cfg_sys_validate also skips its address comparisons
  // there.
  if (!is_dpc_bp_or_mp_or_bs() && (d->dest_ip[0] == '\0' || d->dest_port == 0)) {
    arch_cfg_report(
        "Current database is not in BP mode, need config ARCH_DEST_IP and ARCH_DEST_PORT in "
        "kxarch.ini, ARCH_NAME is %s\n",
        d->name);
    return ARCH_EC_INVALID_VALUE;
  }
  const bool center_set = d->center_id != ARCH_NOT_SET_U16;
  // A RAFT peer needs an id from 0 to 31 in every case. A LEARNER is held to that range once it
  // has a center id, and passes here without one.
  if ((!learner || center_set) && d->dest_id > 31) {
    arch_cfg_report(
        "ARCH_DEST_ID not config or value is invalid in [%s], must between %d and %d.\n", d->name,
        0, 31);
    return ARCH_EC_INVALID_VALUE;
  }
  if (center_set && d->center_id > 18) {
    arch_cfg_report(learner
                        ? "ARCH_CENTER_ID not value is invalid in [%s], must between %d and %d.\n"
                        : "ARCH_CENTER_ID value is invalid in [%s], must between %d and %d.\n",
                    d->name, 0, 18);
    return ARCH_EC_INVALID_VALUE;
  }
  // The unset mark is tested first because it lies outside the range check's meaning: an optional
  // field left out is fine, while a configured value has to be from 0 to 18. The next two fields
  // follow the same pattern.
  if (d->vote_priority != ARCH_NOT_SET_I32 && (d->vote_priority < 0 || d->vote_priority > 18)) {
    arch_cfg_report("ARCH_VOTE_PRIORITY value is invalid in [%s], must between %d and %d.\n",
                    d->name, 0, 18);
    return ARCH_EC_INVALID_VALUE;
  }
  if (d->district_id != ARCH_NOT_SET_I32 && (d->district_id < 0 || d->district_id > 18)) {
    arch_cfg_report("ARCH_DISTRICT_ID value is invalid in [%s], must between %d and %d.\n", d->name,
                    0, 18);
    return ARCH_EC_INVALID_VALUE;
  }
  if (d->center_commit != ARCH_NOT_SET_I32 && (d->center_commit < 0 || d->center_commit > 1)) {
    arch_cfg_report("ARCH_CENTER_COMMIT value is invalid in [%s], must between %d and %d.\n",
                    d->name, 0, 1);
    return ARCH_EC_INVALID_VALUE;
  }
  return 0;
}

// A port text of a subscriber: digits only, at most 65535; -1 otherwise.
sdint4 port_of(const std::string &text) {
  // Five characters at most keeps the number below 100000, so strtol cannot overflow and the
  // comparison with 65535 decides the rest: "65535" passes and "65536" gives -1. Blanks and signs
  // are not digits, so callers that tolerate blanks trim first.
  if (text.empty() || text.size() > 5) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  const long v = strtol(text.c_str(), nullptr, 10);
  return v > 65535 ? -1 : (sdint4)v;
}

// Strips white space at both ends; a text of nothing but blanks comes back empty. The casts to
// unsigned char matter because isspace is undefined for negative values, which bytes above 127 can
// be as plain char.
std::string trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace((unsigned char)s[b])) b++;
  while (e > b && isspace((unsigned char)s[e - 1])) e--;
  return s.substr(b, e - b);
}

// A host of a server text without the brackets of an IPv6 address.
std::string bare_host(const std::string &host) {
  // The size test comes first since front and back are undefined on an empty string. "[a:b]"
  // becomes "a:b", and a host without both brackets is returned as it is.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// What visit_list needs from arch_cfg_check_subscb_svc, handed through the untyped callback
// argument. It lives on that function's stack, so it is good for the duration of the call.
struct svc_walk {
  sdint4 own_port;
};

// Callback for the server lists of a service. It splits a comma-separated list into host and port
// and returns ARCH_EC_SELF_INSTANCE as soon as an entry points back at this instance,
// ARCH_EC_INVALID_PARAM_VALUE for a bad port, or 0 when the list holds neither. A null list is
// treated as an empty one.
sdint4 visit_list(void *arg, const char *list) {
  const svc_walk *w = (const svc_walk *)arg;
  std::string all = list != nullptr ? list : "";
  size_t start = 0;
  // For "a:1,b" the first round finds the comma at 3 and moves start to 4; the second finds none,
  // sets comma to the size 5 and leaves by the break at the bottom. The condition includes
  // equality, so the empty text after a trailing comma is visited as an entry too.
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    const std::string entry = all.substr(start, comma - start);
    start = comma + 1;
    const size_t colon = entry.rfind(':');
    std::string host;
    sdint4 port = ARCH_SUBSCB_DEFAULT_PORT;
    // The last colon separates a port unless it sits inside the brackets. In "[a:b]" the colon
    // comes before the closing bracket, so the whole entry is the host and the default port
    // applies; in "[a:b]:5300" the last colon follows the bracket and 5300 is the port.
    if (colon == std::string::npos ||
        (entry.find('[') != std::string::npos && entry.find(']') != std::string::npos &&
         colon < entry.find(']'))) {
      host = trim(entry);
    } else {
      host = trim(entry.substr(0, colon));
      const std::string p = trim(entry.substr(colon + 1));
      // A colon with nothing after it counts as port 0, not as the default port and not as an
      // error.
      if (p.empty()) {
        port = 0;
      } else {
        port = port_of(p);
        if (port < 0) return ARCH_EC_INVALID_PARAM_VALUE;
      }
    }
    // The port is compared first, so the question whether a host is local is asked just for
    // entries that could be this instance. The host goes in without its brackets.
    if (port == w->own_port && comm_is_local_ip(bare_host(host).c_str()) == 1)
      return ARCH_EC_SELF_INSTANCE;
    if (comma == all.size()) break;
  }
  return 0;
}

// Mail check of REALTIME and TIMELY changes.
sdint4 modify_mal_check(void *ctx, arch_cfg *old, udint2 type) {
  if (ini(ctx, INI_ARCH_INI) == 0) return 0;
  // A REMOTE destination keeps a path in arch_dest and its instance name in timer_name, so that
  // field is what gets looked up among the mail sites. For the other types the names are in
  // inst_names.
  if (old->arch_type == ARCH_TYPE_REMOTE) {
    if (ini(ctx, INI_MAL_INI) == 0 || mal_cfg_get_by_inst_name(old->timer_name) == nullptr)
      return ARCH_EC_NO_MAL;
    return 0;
  }
  // With a netsvr key configured the mail lookup is skipped and the change accepted at this point.
  if (ini(ctx, INI_NETSVR_SHM_KEY) != 0) return 0;
  return arch_cfg_inst_check_in_mal(ctx, old, type);
}

// The REMOTE instance of a change must be a mail site.
sdint4 modify_remote_old_check(void *ctx, arch_cfg *old) {
  if (ini(ctx, INI_MAL_INI) == 0 || mal_cfg_get_by_inst_name(old->timer_name) == nullptr)
    return ARCH_EC_NO_MAL;
  return 0;
}

// A count limit that applies only when old is not already of the type.
bool over(const arch_cfg *old, udint2 type, udint4 limit) {
  // The count covers the destinations as they stand, and turning old into the type would add one.
  // With a limit of 7, a count of 7 may grow to 8, while a count of 8 is refused. If old already
  // has the type the number does not grow, so the test is bypassed.
  return old->arch_type != type && count_type(type) > limit;
}

// The directory of a LOCAL destination or the incoming path of a REMOTE one:
// its length, the space for the longest file and the directory's privilege.
// The two types word their messages apart.
sdint4 check_dest_dir(void *ctx, const arch_cfg *d, const std::string &file, sdint4 no_asm,
                      bool incoming) {
  if (strlen(d->arch_dest) > ARCH_DEST_MAX) {
    arch_cfg_report("ARCH_DEST name %s too long(max %d)\n", d->arch_dest, ARCH_DEST_MAX);
    return ARCH_EC_INVALID_DEST;
  }
  // Comes before the privilege check because that one may create the directory. A destination
  // refused for lack of space therefore leaves no new directory behind, and out_of_space has to
  // cope with a path that does not exist yet.
  if (out_of_space(d->arch_dest, file.c_str(), d->file_size)) {
    arch_cfg_report(incoming ? "ARCH_DEST name %s will be out of space.\n"
                             : "ARCH_DEST[%s] will be out of space.\n",
                    d->arch_dest);
    return ARCH_EC_OUT_OF_SPACE;
  }
  // This call answers 1 for a usable directory and 0 for a bad one, the reverse of the error-code
  // functions around it, where 0 means success.
  if (arch_cfg_local_dest_check(ctx, d->arch_dest, no_asm) == 0) {
    arch_cfg_report(incoming ? "ARCH_INCOMING_PATH %s invalid or has not directory privilege.\n"
                             : "ARCH_DEST[%s] invalid, check dest directory privilege.\n",
                    d->arch_dest);
    return ARCH_EC_INVALID_DEST;
  }
  return 0;
}

}  // namespace

extern "C" {

void arch_cfg_mask_connect_str(const char *text, char *out, udint4 out_size) {
  if (out == nullptr || out_size == 0) return;
  std::string s = text != nullptr ? text : "";
  // user[/password][@server...]: the password runs from the first '/'
  // outside quotes to the next '@' outside quotes (or the options, or
  // the end).
  bool quoted = false;
  size_t slash = std::string::npos, end = std::string::npos;
  for (size_t i = 0; i < s.size(); i++) {
    const char c = s[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    // Until a slash is found, an @ or { means the user part is over without a password. Stopping
    // there leaves a later slash alone: "u@h/x" comes out unchanged.
    if (slash == std::string::npos) {
      if (c == '/')
        slash = i;
      else if (c == '@' || c == '{')
        break;
    } else if (c == '@' || c == '{') {
      end = i;
      break;
    }
  }
  if (slash != std::string::npos) {
    if (end == std::string::npos) end = s.size();
    s = s.substr(0, slash + 1) + "******" + s.substr(end);
  }
  snprintf(out, out_size, "%s", s.c_str());
}

// Answers 1 when the path can serve as an archive directory and 0 when it cannot. It is not a pure
// test: a missing directory is created. With no_asm at 0 an ASM path is accepted at once;
// otherwise it goes through the same steps as an ordinary path.
sdint4 arch_cfg_check_local_path_validate(const char *path, sdint4 no_asm) {
  if (path == nullptr || strlen(path) > ARCH_DEST_MAX) return 0;
  if (no_asm == 0 && os_file_path_is_asm(path)) return 1;
  // Tested before the directory check and the creation below, so a temporary directory is refused
  // even if it exists and is not created if it does not.
  if (ini_path_is_os_tmpdir(path, 0) == 1) {
    aq_fprintf_inner(stderr, "arch_cfg_check_local_path_validate is tmp directory[%s]\n", path);
    return 0;
  }
  if (os_path_is_dir(path) == 1) return 1;
  return os_dir_create(path) == 1 ? 1 : 0;
}

// Proves that files can be made in the directory by creating a small one there and deleting it,
// because the existence of a directory says nothing about the right to write to it. Returns 1 when
// that worked and 0 otherwise, including for a null or empty path.
sdint4 arch_cfg_local_dest_check(void *ctx, const char *path, sdint4 no_asm) {
  if (path == nullptr || path[0] == '\0') return 0;
  if (arch_cfg_check_local_path_validate(path, no_asm) == 0) return 0;
  // No test file is written to an ASM path; it counts as usable from here on.
  if (no_asm == 0 && os_file_path_is_asm(path)) return 1;
  static udint4 seq = 0;
  for (int attempt = 0; attempt < kTestFileAttempts; attempt++) {
    // Process id and counter are mixed so that processes and threads probing the same directory at
    // once do not pick the same file name. Process 0x1234 with counter 1 gives 0x1234001. The
    // counter is shared by threads, hence the atomic increment; relaxed order is enough because no
    // other data depends on it.
    const udint4 num = ((udint4)getpid() << 12) ^ __atomic_add_fetch(&seq, 1, __ATOMIC_RELAXED);
    // The path is at most ARCH_DEST_MAX long by now. The rest takes at most 34 characters: 10 for
    // the slash and prefix, 8 hex digits, an underscore, 11 for a signed integer and 4 for the
    // ending.
    char file[ARCH_DEST_MAX + 64];
    snprintf(file, sizeof file, "%s%s.ARCHIVE_%x_%d.DAT", path, "/", num, (int)kx_get_tick_count());
    os_handle h = os_file_create_with_init(ctx, file, kTestFileSize, 4, 1);
    if (h != OS_INVALID_HANDLE) {
      os_file_close(h);
      os_file_delete(file);
      return 1;
    }
    // Waits before the next try, which builds a new name from the next counter value and the
    // current tick count.
    usleep(100 * 1000);
  }
  return 0;
}

// Checks the text of a single destination against its type and the destinations in cfg. The text
// must not be null, since its length is taken right away. No lock is taken here, so the caller has
// to keep the list steady during the duplicate search. Returns 0 or the first error found.
sdint4 arch_cfg_check_dest_validate(arch_cfg_sys_t *cfg, const char *text, udint2 type) {
  // Types whose destination is a directory get the path limit, and the rest get the limit for
  // names. ARCH_TYPE_NONE is given the path limit as well, though the path syntax test further
  // down leaves it out.
  const bool path_type =
      type == ARCH_TYPE_REMOTE || type == ARCH_TYPE_LOCAL || type == ARCH_TYPE_NONE;
  if (strlen(text) > (path_type ? ARCH_DEST_MAX : ARCH_NAME_READ_MAX)) return ARCH_EC_DEST_TOO_LONG;
  const char *self = ini_get_instance_name();
  // The comparison ignores case, so a name that differs from this instance's own in case alone is
  // still refused.
  if (self != nullptr && strcasecmp(text, self) == 0) {
    aq_fprintf_inner(stderr, "archive_dest can not be self instance!\n");
    return ARCH_EC_SELF_INSTANCE;
  }
  if (arch_cfg_find_by_dest_low_without_enter(cfg, text) != nullptr) return ARCH_EC_DUPLICATE_DEST;
  if ((type == ARCH_TYPE_LOCAL || type == ARCH_TYPE_REMOTE) && is_valid_pathname(text, 0) == 0) {
    aq_fprintf_inner(stderr, "%s arch dest path %s Invalid!\n",
                     type == ARCH_TYPE_LOCAL ? "Local" : "Remote", text);
    return ARCH_EC_DEST_INVALID;
  }
  return 0;
}

// Requires a mail site for the instances listed in the destination and stops at the first one
// missing. With archiving switched off by INI_ARCH_INI nothing is looked at, and a destination
// without instances passes once the mail system is configured.
sdint4 arch_cfg_inst_check_in_mal(void *ctx, arch_cfg *dest, udint2 type) {
  if (ini(ctx, INI_ARCH_INI) == 0) return 0;
  if (ini(ctx, INI_MAL_INI) == 0) {
    aq_fprintf_inner(stderr, "Mal sys not configured, please check MAL_INI in kx.ini\n");
    return ARCH_EC_NO_MAL;
  }
  // The second bound protects inst_names from an n_inst larger than the array; names beyond it are
  // not checked.
  for (udint4 i = 0; i < dest->n_inst && i < ARCH_N_INST_MAX; i++) {
    const mal_cfg *site = mal_cfg_get_by_inst_name(dest->inst_names[i]);
    if (site == nullptr) {
      aq_fprintf_inner(stderr, "Instance %s cannot find in kxmal.ini\n", dest->inst_names[i]);
      return ARCH_EC_INVALID_DEST;
    }
    // TIMELY asks for more than the site's existence: the host and port of the instance must be
    // filled in as well.
    if (type == ARCH_TYPE_TIMELY && (site->inst_host[0] == '\0' || site->inst_port == 0)) {
      aq_fprintf_inner(stderr,
                       "Timely arch %s has not configured MAL_INST_HOST or MAL_INST_PORT in "
                       "kxmal.ini\n",
                       dest->inst_names[i]);
      return ARCH_EC_NO_MAL;
    }
  }
  return 0;
}

// The netsvr counterpart of arch_cfg_inst_check_in_mal; arch_cfg_validate picks this one when a
// netsvr key is configured. The user table has to be set up beforehand, or the check fails without
// looking at a name.
sdint4 arch_cfg_inst_check_in_netsvr(void *ctx, arch_cfg *dest) {
  if (ini(ctx, INI_ARCH_INI) == 0) return 0;
  if (netsvr_cfg_sys_inited() == 0) {
    aq_fprintf_inner(stderr, "Netsvr cfg sys not inited\n");
    return ARCH_EC_NETSVR_NOT_INITED;
  }
  for (udint4 i = 0; i < dest->n_inst && i < ARCH_N_INST_MAX; i++) {
    // Not found is -1 in 16 bits. Both sides are cast so that 65535 is compared with 65535;
    // against a plain -1 the widened 65535 would not match and a missing instance would pass.
    if ((udint2)netusr_cfg_find_id_by_name(dest->inst_names[i], nullptr) == (udint2)-1) {
      aq_fprintf_inner(stderr, "Instance %s cannot find on netsvr\n", dest->inst_names[i]);
      return ARCH_EC_INVALID_DEST;
    }
  }
  return 0;
}

// Checks one destination by itself: first the rules that cut across types, then those of its own
// type. LOCAL, REMOTE, RAFT, LEARNER and SUBSCRIBE return from inside the switch, while REALTIME,
// TIMELY, ASYNC and SYNC go on to the instance lookup at the end. It also writes defaults into
// REALTIME and TIMELY destinations. A null destination passes.
sdint4 arch_cfg_validate(void *ctx, arch_cfg *dest, sdint4 timer_check, sdint4 no_asm) {
  if (dest == nullptr) return 0;
  arch_cfg *d = dest;
  const udint2 t = d->arch_type;
  // An empty arch_dest is acceptable when several instances are listed, since inst_names then says
  // where the archive goes.
  if (d->arch_dest[0] == '\0' && d->n_inst <= 1) {
    report_cut(true,
               t == ARCH_TYPE_REMOTE ? "ARCH_INCOMING_PATH not configured in archive %s.\n"
                                     : "ARCH_DEST not configured in archive %s.\n",
               d->name);
    return ARCH_EC_INVALID_DEST;
  }
  std::string file;
  if (t == ARCH_TYPE_LOCAL || t == ARCH_TYPE_REMOTE) {
    file = longest_file(ctx, d);
    if (file.size() > ARCH_DEST_MAX || is_valid_pathname(file.c_str(), 1) == 0) {
      arch_cfg_report("ARCH_DEST name %s too long(max %d)\n", d->arch_dest, ARCH_DEST_MAX);
      return ARCH_EC_INVALID_DEST;
    }
    if (os_file_path_is_dfs(d->arch_dest)) {
      arch_cfg_report("DFS path is not supported for ARCH_DEST(%s)\n", d->arch_dest);
      return ARCH_EC_INVALID_DEST;
    }
  }
  // Zero doubles as unset for the delay, so an explicit 0 is accepted for every type that gets
  // this far.
  if (t != ARCH_TYPE_ASYNC && t != ARCH_TYPE_SUBSCRIBE && d->send_delay != 0) {
    arch_cfg_report("ARCH_SEND_DELAY is only supported for async archive type\n");
    return ARCH_EC_INVALID_DEST;
  }
  // Compared with the unset mark and not with 0: a LOCAL destination that sets failover to 0 is
  // refused as well.
  if (t != ARCH_TYPE_TIMELY && t != ARCH_TYPE_REALTIME && d->failover != ARCH_NOT_SET_U8) {
    arch_cfg_report("Only realtime or timely archive can configure ARCH_FAILOVER\n");
    return ARCH_EC_INVALID_PARA;
  }
  if (t != ARCH_TYPE_REALTIME && t != ARCH_TYPE_TIMELY && t != ARCH_TYPE_SYNC &&
      t != ARCH_TYPE_ASYNC && t != ARCH_TYPE_RAFT && d->standby_apply != 0) {
    arch_cfg_report(
        "Only realtime/timely/sync/async/raft archive can configure ARCH_STANDBY_APPLY\n");
    return ARCH_EC_INVALID_VALUE;
  }
  switch (t) {
    case ARCH_TYPE_LOCAL: {
      if (sdint4 rc = check_dest_dir(ctx, d, file, no_asm, false); rc < 0) return rc;
      return check_local_bounds(d, true);
    }
    case ARCH_TYPE_REMOTE: {
      if (sdint4 rc = check_dest_dir(ctx, d, file, no_asm, true); rc < 0) return rc;
      // The mail lookups depend on archiving being switched on, but the instance name must be
      // present and short enough either way.
      const bool arch_ini = ini(ctx, INI_ARCH_INI) != 0;
      if (arch_ini && ini(ctx, INI_MAL_INI) == 0) {
        arch_cfg_report("Mal sys not configured, please check MAL_INI in kx.ini\n");
        return ARCH_EC_NO_MAL;
      }
      // For REMOTE this field holds the source instance and not a timer, as the messages below
      // show.
      if (d->timer_name[0] == '\0') {
        arch_cfg_report("ARCH_DEST instance name is not configured\n");
        return ARCH_EC_INVALID_DEST;
      }
      if (strlen(d->timer_name) > ARCH_INST_NAME_MAX) {
        arch_cfg_report("ARCH_DEST name %s too long(max %d)\n", d->timer_name, ARCH_INST_NAME_MAX);
        return ARCH_EC_INVALID_DEST;
      }
      if (arch_ini && mal_cfg_get_by_inst_name(d->timer_name) == nullptr) {
        arch_cfg_report("Instance %s cannot find in kxmal.ini\n", d->timer_name);
        return ARCH_EC_INVALID_DEST;
      }
      return check_local_bounds(d, false);
    }
    case ARCH_TYPE_REALTIME:
    case ARCH_TYPE_TIMELY:
      // A value set on the destination wins, then the system-wide one, then the default of the
      // type: 1 for TIMELY and 0 for REALTIME. This has to come before the cluster test below,
      // which judges the settled value; the unset mark would slip past it.
      if (d->dest_wait_apply == ARCH_NOT_SET_U8)
        d->dest_wait_apply = S.ARCH_WAIT_APPLY != ARCH_NOT_SET_U8 ? S.ARCH_WAIT_APPLY
                             : t == ARCH_TYPE_TIMELY              ? 1
                                                                  : 0;
      if (t == ARCH_TYPE_REALTIME && d->n_inst > 1 && d->dest_wait_apply == 1) {
        arch_cfg_report(
            "Archive [%s] is REALTIME type, and archive dest is VLX cluster, not allowed to "
            "set ARCH_WAIT_APPLY or WAIT_APPLY to 1.\n",
            d->name);
        return ARCH_EC_INVALID_VALUE;
      }
      // The default is filled in for these two types alone. If other types got a 0 here as well,
      // validating them a second time would fail the failover test above, which accepts nothing
      // but the unset mark from them.
      if (d->failover == ARCH_NOT_SET_U8) __atomic_store_n(&d->failover, 0u, __ATOMIC_SEQ_CST);
      break;
    case ARCH_TYPE_ASYNC: {
      sdint4 rc = check_timer(d, timer_check, "ASYNC");
      if (rc < 0) return rc;
      if (d->send_delay > 1440) {
        arch_cfg_report(
            "Archive [%s] is ASYNC type, but ARCH_SEND_DELAY is not valid value in "
            "kxarch.ini.\n",
            d->name);
        return ARCH_EC_SEND_DELAY;
      }
      break;
    }
    case ARCH_TYPE_SYNC:
      // A SYNC destination names an instance, so the shorter instance limit applies and not the
      // path limit.
      if (strlen(d->arch_dest) > ARCH_INST_NAME_MAX) {
        report_cut(false, "ARCH_DEST name %s too long(max %d)\n", d->arch_dest, ARCH_INST_NAME_MAX);
        return ARCH_EC_INVALID_DEST;
      }
      // One of the two transports is enough: the error needs both the mail system and the netsvr
      // key to be missing while archiving is on.
      if (ini(ctx, INI_ARCH_INI) != 0 && ini(ctx, INI_MAL_INI) == 0 &&
          ini(ctx, INI_NETSVR_SHM_KEY) == 0) {
        arch_cfg_report(
            "Mal sys or Npi sys not configured, MAL_INI not configured in kx.ini or "
            "NETSVR_SHM_KEY not configured in kx.ini\n");
        return ARCH_EC_NO_MAL;
      }
      break;
    case ARCH_TYPE_RAFT:
    case ARCH_TYPE_LEARNER:
      return check_raft_peer(d);
    case ARCH_TYPE_SUBSCRIBE: {
      if (d->arch_dest[0] == '\0' || strlen(d->arch_dest) > ARCH_DEST_MAX) {
        // The destination is a connect string here, so the message goes through shown_dest to keep
        // the password off the console and out of the log.
        arch_cfg_report("ARCH_DEST name %s is empty or too long(max %d)\n", shown_dest(d).c_str(),
                        ARCH_DEST_MAX);
        return ARCH_EC_INVALID_DEST;
      }
      sdint4 rc = check_timer(d, timer_check, "SUBSCRIBE");
      if (rc < 0) return rc;
      return check_subscribe_bounds(d);
    }
    default:
      arch_cfg_report("Invalid ARCH_TYPE in archive %s ", d->name);
      return ARCH_EC_INVALID_TYPE;
  }
  // The same choice of transport decides where the instances are looked up: netsvr when its key is
  // set, otherwise the mail sites.
  if (ini(ctx, INI_NETSVR_SHM_KEY) != 0) return arch_cfg_inst_check_in_netsvr(ctx, d);
  return arch_cfg_inst_check_in_mal(ctx, d, t);
}

// Resolves a subscriber's service name through a callback that may be absent, in which case no
// service can be accepted. A result of 1 becomes ARCH_EC_INVALID_DEST, negative codes are passed
// on, and other values count as success.
sdint4 arch_cfg_check_subscb_svc(void *ctx, const char *service) {
  const cfg_upper *up = cfg_upper_get();
  if (up->svc_server_lists == nullptr || service == nullptr) return ARCH_EC_INVALID_DEST;
  svc_walk w{ini(ctx, INI_PORT_NUM)};
  const sdint4 rc = up->svc_server_lists(service, visit_list, &w);
  if (rc == 1) return ARCH_EC_INVALID_DEST;
  return rc < 0 ? rc : 0;
}

// Checks a subscriber's connect string without connecting. The server part is either a service
// name, passed to arch_cfg_check_subscb_svc, or host:port, which is examined here. "u/p@h:5236"
// yields host "h" and port 5236, and is refused if that is this instance.
sdint4 arch_cfg_check_subscb_dest(void *ctx, const char *text) {
  if (text == nullptr || text[0] == '\0') return ARCH_EC_INVALID_DEST;
  char user[UTL_UID_NAME_LEN], pwd[UTL_UID_PWD_LEN], server[UTL_UID_SERVER_LEN];
  utl_uid_ext opts;
  utl_init_uid_ext(&opts);
  if (utl_resolve_userid_low(text, user, pwd, server, &opts, 0) != 0) return ARCH_EC_INVALID_VALUE;
  const std::string srv = server;
  const size_t colon = srv.rfind(':');
  // Looking at front is allowed because a colon was found, so the string is not empty. In "[a:b]"
  // the last colon lies before the bracket and no port was given, whereas "[a:b]:5236" goes on to
  // the host and port branch.
  const bool bracket_only =
      colon != std::string::npos && srv.front() == '[' && srv.find(']') > colon;
  if (colon == std::string::npos || bracket_only) {
    // This name is accepted directly, with no service lookup.
    if (strcasecmp(server, "localhost") == 0) return 0;
    return arch_cfg_check_subscb_svc(ctx, server);
  }
  const std::string host = srv.substr(0, colon);
  const std::string ptext = srv.substr(colon + 1);
  // The port text needs at least two characters, so "h:" and "h:5" are both refused before port_of
  // sees them.
  if (ptext.size() < 2) return ARCH_EC_INVALID_PARAM_VALUE;
  const sdint4 port = port_of(ptext);
  if (port < 0) return ARCH_EC_INVALID_PARAM_VALUE;
  if ((udint4)port == ini_get_instance_port() && comm_is_local_ip(bare_host(host).c_str()) == 1)
    return ARCH_EC_SELF_INSTANCE;
  return 0;
}

sdint4 arch_cfg_sys_check_low(sdint4 role) {
  // For role 2, SYNC destinations are accepted if there is a REALTIME or TIMELY one beside them.
  // Other roles pass unchecked.
  if (role == 2 && count_type(ARCH_TYPE_SYNC) > 0 && count_type(ARCH_TYPE_REALTIME) == 0 &&
      count_type(ARCH_TYPE_TIMELY) == 0) {
    arch_cfg_report("Can not configure sync arch on SYNC or ASYNC standby database\n");
    return ARCH_EC_INVALID_TYPE;
  }
  return 0;
}

// Warns about mail sites that no archive destination names. A site without a destination is not an
// error, so the result stays 0; the one failure is a mail system that is not configured.
sdint4 mal_cfg_inst_check_in_arch(void *ctx) {
  if (ini(ctx, INI_ARCH_INI) == 0) return 0;
  if (ini(ctx, INI_MAL_INI) == 0) {
    aq_fprintf_inner(stderr, "Mal sys not configured, please check MAL_INI in kx.ini\n");
    return ARCH_EC_NO_MAL;
  }
  const char *self = ini_get_instance_name();
  mal_cfg_sys_t *sys = mal_cfg_sys_get();
  // Held over the whole loop so that the site array stays put. The search through S takes no lock
  // here; arch_cfg_sys_validate already holds S.mutex when it calls, which makes the order S.mutex
  // first and the mail lock second.
  mal_cfg_sys_enter();
  for (udint4 i = 0; i < sys->n_site; i++) {
    const mal_cfg *site = &sys->sites[i];
    // This instance is not expected among its own destinations, so its mail site is passed over
    // without a warning.
    if (self != nullptr && strcasecmp(site->inst_name, self) == 0) continue;
    if (arch_cfg_find_by_dest_low_without_enter(&S, site->inst_name) != nullptr) continue;
    elog_report_ex(ELOG_WARNING,
                   "Instance(%s) not configured in local kxarch.ini, if it is not in data watch "
                   "system, you can ignore this warnning info!",
                   site->inst_name);
  }
  mal_cfg_sys_exit();
  return 0;
}

// Validates the whole configuration under S.mutex: first how many of which types may coexist, then
// each destination, then conflicts among RAFT and LEARNER peers. The mutex stays held during the
// directory probes of arch_cfg_validate, so a bad directory can block other users of it for
// seconds. Returns 0 or the first error.
sdint4 arch_cfg_sys_validate(void *ctx, sdint4 timer_check, sdint4 no_asm) {
  os_mutex2_enter(&S.mutex);
  sdint4 rc = 0;
  const udint4 n_local = count_type(ARCH_TYPE_LOCAL), n_sync = count_type(ARCH_TYPE_SYNC),
               n_async = count_type(ARCH_TYPE_ASYNC), n_rt = count_type(ARCH_TYPE_REALTIME),
               n_timely = count_type(ARCH_TYPE_TIMELY), n_remote = count_type(ARCH_TYPE_REMOTE),
               n_raft = count_type(ARCH_TYPE_RAFT), n_learner = count_type(ARCH_TYPE_LEARNER),
               n_sub = count_type(ARCH_TYPE_SUBSCRIBE);
  const bool bp = is_dpc_bp_or_mp_or_bs() != 0;
  struct noted {
    const arch_cfg *d;
  };
  std::vector<noted> peers;
  bool first_local = true;
  // Error exits below go through this helper, because a plain return would leave S.mutex locked.
  auto fail = [&](sdint4 code) {
    os_mutex2_exit(&S.mutex);
    return code;
  };
  if (n_sync > 8) return fail(ARCH_EC_TOO_MANY_SYNC);
  if (n_raft > 0 && n_sync > 0) {
    arch_cfg_report("SYNC archive cannot exist with RAFT\n");
    return fail(ARCH_EC_SYNC_WITH_RAFT);
  }
  if (S.ARCH_SEND_POLICY == 1 && n_remote > 0) {
    arch_cfg_report("Cannot configure ARCH_SEND_POLICY as 1 when in VLX\n");
    return fail(ARCH_EC_INVALID_VALUE);
  }
  if (n_local > 8) return fail(ARCH_EC_TOO_MANY_LOCAL);
  if (n_sync > 0 && n_local == 0) return fail(ARCH_EC_NO_LOCAL);
  if (n_async > 8) return fail(ARCH_EC_TOO_MANY_ASYNC);
  if (n_async > 0 && n_local == 0) return fail(ARCH_EC_NO_LOCAL);
  if (n_rt > 0) {
    if (n_rt > 8) return fail(ARCH_EC_TOO_MANY_REALTIME);
    if (n_local == 0) return fail(ARCH_EC_NO_LOCAL);
    // Settled before the loop over the destinations, because arch_cfg_validate takes this value as
    // the default for a destination that has none. TIMELY gets 1 in the branch below.
    if (S.ARCH_WAIT_APPLY == ARCH_NOT_SET_U8) S.ARCH_WAIT_APPLY = 0;
    if (n_raft > 0) {
      arch_cfg_report("Can not configure realtime and raft arch at the same time\n");
      return fail(ARCH_EC_INVALID_VALUE);
    }
    // This is where the mixture is caught; the else branch runs just when there is no REALTIME
    // destination, so it need not ask again.
    if (n_timely > 0) return fail(ARCH_EC_REALTIME_AND_TIMELY);
  } else if (n_timely > 0) {
    if (n_timely > 8) return fail(ARCH_EC_TOO_MANY_TIMELY);
    if (n_local == 0) return fail(ARCH_EC_NO_LOCAL);
    if (S.ARCH_WAIT_APPLY == ARCH_NOT_SET_U8) S.ARCH_WAIT_APPLY = 1;
    if (n_raft > 0) {
      arch_cfg_report("Can not configure timely and raft arch at the same time\n");
      return fail(ARCH_EC_INVALID_VALUE);
    }
    if (S.ARCH_SEND_POLICY == 1) {
      arch_cfg_report("Can not configure ARCH_SEND_POLICY as 1 for timely archive\n");
      return fail(ARCH_EC_INVALID_VALUE);
    }
  }
  if (n_remote > 0) {
    if (n_remote > 3) return fail(ARCH_EC_TOO_MANY_REMOTE);
    if (n_local == 0) return fail(ARCH_EC_NO_LOCAL);
    if (n_raft > 0) {
      arch_cfg_report("Can not configure remote and raft arch at the same time\n");
      return fail(ARCH_EC_INVALID_VALUE);
    }
  } else if (n_raft > 0) {
    if (n_local == 0) return fail(ARCH_EC_NO_LOCAL);
    if (!bp && (S.XMAL_IP[0] == '\0' || S.XMAL_PORT == 0)) {
      arch_cfg_report(
          "Current database is not in BP mode, need config XMAL_IP and XMAL_PORT in "
          "kxarch.ini!\n");
      return fail(ARCH_EC_INVALID_VALUE);
    }
    if (S.XMAL_HB_INTERVAL == ARCH_NOT_SET_I32) {
      arch_cfg_report(
          "Please check XMAL_HB_INTERVAL[%d] value, must be configured between %d and %d!\n",
          (int)S.XMAL_HB_INTERVAL, 0, 600);
      return fail(ARCH_EC_INVALID_VALUE);
    }
    if (S.RAFT_HB_INTERVAL == 0) {
      arch_cfg_report(
          "Please check RAFT_HB_INTERVAL[%d] value, must be configured between %d and %d!\n",
          (int)S.RAFT_HB_INTERVAL, 5, 1800);
      return fail(ARCH_EC_INVALID_VALUE);
    }
    if (S.RAFT_VOTE_INTERVAL == ARCH_NOT_SET_I32) {
      arch_cfg_report(
          "Please check RAFT_VOTE_INTERVAL value, must be configured between %d and %d and "
          "must be at least twice as large as the RAFT_HB_INTERVAL value!\n",
          10, 3600000);
      return fail(ARCH_EC_INVALID_VALUE);
    }
    // An interval of 0 is exempt from the rule. With a heartbeat interval of 5, a vote interval of
    // 9 fails because 9 is less than 10, and 10 passes.
    if (S.RAFT_VOTE_INTERVAL != 0 && (udint4)S.RAFT_VOTE_INTERVAL < 2 * S.RAFT_HB_INTERVAL) {
      report_cut(false,
                 "Please check RAFT_VOTE_INTERVAL[%d] and RAFT_HB_INTERVAL[%d] value, the "
                 "RAFT_VOTE_INTERVAL value must be at least twice as large as the "
                 "RAFT_HB_INTERVAL value!\n",
                 (int)S.RAFT_VOTE_INTERVAL, (int)S.RAFT_HB_INTERVAL);
      return fail(ARCH_EC_INVALID_VALUE);
    }
    if (S.RAFT_SELF_ID == ARCH_NOT_SET_U16) {
      arch_cfg_report(
          "Please check RAFT_SELF_ID[%d] value, must be configured between %d and %d!\n",
          (int)S.RAFT_SELF_ID, 0, 31);
      return fail(ARCH_EC_INVALID_VALUE);
    }
  }
  if (n_learner > 0) {
    if (n_learner > 9) {
      aq_fprintf_inner(stderr,
                       "The number of LEARNER archive configurations cannot be more than 9.\n");
      elog_report_ex(ELOG_ERROR,
                     "The number of LEARNER archive configurations cannot be more than 9\n");
      return fail(ARCH_EC_TOO_MANY_LEARNER);
    }
    if (n_local == 0) return fail(ARCH_EC_NO_LOCAL);
  }
  if (n_sub > 0) {
    // SUBSCRIBE tolerates no company except LOCAL, which the next line demands.
    if (n_sync + n_async + n_rt + n_timely + n_remote + n_raft + n_learner > 0)
      return fail(ARCH_EC_SUBSCRIBE_ALONE);
    if (n_local == 0) return fail(ARCH_EC_NO_LOCAL);
    if (n_sub > 1) return fail(ARCH_EC_TOO_MANY_SUBSCRIBE);
  }
  const char *self = ini_get_instance_name();
  const bool dpc = is_dpc_sys() != 0;
  for (arch_cfg *d = S.dest_first; d != nullptr; d = d->next) {
    // Besides checking, this fills in dest_wait_apply and failover for REALTIME and TIMELY, which
    // the cluster test at the end of the loop body relies on.
    rc = arch_cfg_validate(ctx, d, timer_check, no_asm);
    if (rc < 0) return fail(rc);
    if (self != nullptr && self[0] != '\0' && strcasecmp(d->arch_dest, self) == 0) {
      arch_cfg_report("Config error in [%s], ARCH_DEST cannot be self instance.\n", d->name);
      return fail(ARCH_EC_INVALID_VALUE);
    }
    const udint2 t = d->arch_type;
    if (t >= ARCH_TYPE_REALTIME && t <= ARCH_TYPE_LEARNER && ini(ctx, INI_MPP_INI) == 1 &&
        (t == ARCH_TYPE_TIMELY || t == ARCH_TYPE_REMOTE))
      return fail(ARCH_EC_IN_MPP);
    if (t == ARCH_TYPE_LOCAL || t == ARCH_TYPE_REMOTE) {
      // Looking at later destinations alone is enough to compare each pair once. Paths are
      // compared exactly, as case counts in file names, while the instance names of two REMOTE
      // destinations are compared without regard to case.
      for (arch_cfg *e = d->next; e != nullptr; e = e->next) {
        if ((e->arch_type == ARCH_TYPE_LOCAL || e->arch_type == ARCH_TYPE_REMOTE) &&
            strcmp(d->arch_dest, e->arch_dest) == 0)
          return fail(ARCH_EC_DUPLICATE_DEST);
        if (t == ARCH_TYPE_REMOTE && e->arch_type == ARCH_TYPE_REMOTE &&
            strcasecmp(d->timer_name, e->timer_name) == 0)
          return fail(ARCH_EC_DUPLICATE_DEST);
      }
    }
    if (t == ARCH_TYPE_RAFT || t == ARCH_TYPE_LEARNER) {
      // Collected for the pairwise comparison after the loop, so that by then each peer has passed
      // its own checks.
      peers.push_back({d});
      if (dpc && (d->center_id != ARCH_NOT_SET_U16 || d->district_id != ARCH_NOT_SET_I32 ||
                  d->vote_priority != ARCH_NOT_SET_I32 || d->center_commit != ARCH_NOT_SET_I32)) {
        aq_fprintf_inner(stderr,
                         "Config error, cannot configure "
                         "ARCH_DISTRICT_ID/ARCH_CENTER_ID/ARCH_CENTER_COMMIT/ARCH_VOTE_PRIORITY "
                         "in DPC.\n");
        return fail(ARCH_EC_INVALID_VALUE);
      }
    }
    // The hang flag of just the first LOCAL destination in the list is reported, and then only if
    // it is not 1. The report does not stop the validation.
    if (t == ARCH_TYPE_LOCAL && first_local) {
      first_local = false;
      if (d->hang_flag != 1) elog_st_report(140, 2, d->name, (int)d->hang_flag);
    }
    // Needs the value settled by arch_cfg_validate above: a destination that left the field unset
    // may have inherited 1 from the system-wide setting.
    if (n_remote > 0 && t == ARCH_TYPE_REALTIME && d->dest_wait_apply == 1) {
      arch_cfg_report(
          "Archive [%s] is REALTIME type, and self is VLX cluster, not allowed to set "
          "ARCH_WAIT_APPLY or WAIT_APPLY to 1.\n",
          d->name);
      return fail(ARCH_EC_INVALID_VALUE);
    }
  }
  // RAFT and LEARNER peers share one list, so a LEARNER may not reuse the name, address or id of a
  // RAFT peer either.
  for (size_t i = 0; i < peers.size(); i++) {
    const arch_cfg *a = peers[i].d;
    for (size_t j = i + 1; j < peers.size(); j++) {
      const arch_cfg *b = peers[j].d;
      if (strcasecmp(a->arch_dest, b->arch_dest) == 0) {
        arch_cfg_report("Config error,has same ARCH_DEST name %s\n", a->arch_dest);
        return fail(ARCH_EC_INVALID_VALUE);
      }
      // Left out in the modes where check_raft_peer allows the address to be empty; there, two
      // unconfigured peers would look like duplicates.
      if (!bp && strcasecmp(a->dest_ip, b->dest_ip) == 0 && a->dest_port == b->dest_port) {
        arch_cfg_report("Config error, has same ARCH_DEST_IP(%s) and ARCH_DEST_PORT(%d)\n",
                        a->dest_ip, (int)a->dest_port);
        return fail(ARCH_EC_INVALID_VALUE);
      }
      if (a->dest_id == b->dest_id) {
        arch_cfg_report("Config error, has same ARCH_DEST_ID(%d)\n", (int)a->dest_id);
        return fail(ARCH_EC_INVALID_VALUE);
      }
    }
    // The peers must also differ from this node itself: first its own address and port, then its
    // own id.
    if (!bp && strcasecmp(S.XMAL_IP, a->dest_ip) == 0 && S.XMAL_PORT == a->dest_port) {
      arch_cfg_report(
          "Config error, has same XMAL_IP(%s)/XMAL_PORT(%d) with "
          "ARCH_DEST_IP(%s)/ARCH_DEST_PORT(%d)\n",
          S.XMAL_IP, (int)S.XMAL_PORT, a->dest_ip, (int)a->dest_port);
      return fail(ARCH_EC_INVALID_VALUE);
    }
    if (S.RAFT_SELF_ID == a->dest_id) {
      arch_cfg_report("Config error, has same ARCH_DEST_ID(%d)\n", (int)a->dest_id);
      return fail(ARCH_EC_INVALID_VALUE);
    }
  }
  // Advisory, so its result is dropped: sites without a destination produce warnings and do not
  // fail the validation. It is skipped for a purely LOCAL or SUBSCRIBE setup and where netsvr is
  // used in place of mail.
  if (n_rt + n_sync + n_async + n_timely + n_remote + n_raft + n_learner > 0 &&
      (arch_cfg_get_raft_cnt() & 0xFFFF) == 0 && ini(ctx, INI_NETSVR_SHM_KEY) == 0)
    mal_cfg_inst_check_in_arch(ctx);
  if (dpc &&
      (S.SELF_CENTER_ID != ARCH_NOT_SET_U16 || S.SELF_DISTRICT_ID != ARCH_NOT_SET_I32 ||
       S.SELF_VOTE_PRIORITY != ARCH_NOT_SET_I32 || S.SELF_CENTER_COMMIT != ARCH_NOT_SET_I32)) {
    aq_fprintf_inner(stderr,
                     "Config error, cannot configure "
                     "SELF_DISTRICT_ID/SELF_CENTER_ID/SELF_CENTER_COMMIT/SELF_VOTE_PRIORITY in "
                     "DPC.\n");
    return fail(ARCH_EC_INVALID_VALUE);
  }
  // Settled before the release: readers under the mutex never see 255.
  if (S.ARCH_WAIT_APPLY == ARCH_NOT_SET_U8) S.ARCH_WAIT_APPLY = 0;
  os_mutex2_exit(&S.mutex);
  return rc;
}

// Checks a change before it is applied. new_dest is the change record and old the destination as
// it stands; since the instances are not part of the record, the lookups use old's names. For some
// types, fields missing from the record are filled in from old. Returns 0 or a negative code,
// printing few messages itself.
sdint4 arch_cfg_validate_for_modify(void *ctx, arch_cfg *new_dest, arch_cfg *old, udint2 flags,
                                    const char *dest_text) {
  if (new_dest == nullptr) return 0;
  arch_cfg *n = new_dest;
  if ((flags & ARCH_CHG_FAILOVER) != 0) {
    // The high byte of flags tells which type counts: at 1 the type in the change record is used,
    // otherwise the failover setting is judged against the type old already has.
    const udint2 t = ((flags >> 8) & 0xFF) == 1 ? n->arch_type : old->arch_type;
    if (t != ARCH_TYPE_REALTIME && t != ARCH_TYPE_TIMELY) return ARCH_EC_INVALID_PARA;
  }
  // Changing a destination into RAFT or LEARNER is refused here, although arch_cfg_validate
  // accepts both types in a configuration.
  if (n->arch_type > ARCH_TYPE_MAX || n->arch_type == ARCH_TYPE_NONE ||
      n->arch_type == ARCH_TYPE_RAFT || n->arch_type == ARCH_TYPE_LEARNER)
    return ARCH_EC_INVALID_TYPE;
  const bool arch_ini = ini(ctx, INI_ARCH_INI) != 0;
  switch (n->arch_type) {
    case ARCH_TYPE_LOCAL:
      if (over(old, ARCH_TYPE_LOCAL, 7)) return ARCH_EC_TOO_MANY_LOCAL;
      // A LOCAL destination is a single directory, so one that lists several instances cannot be
      // turned into it.
      if (old->n_inst > 1) return ARCH_EC_TOO_MANY_VALUES;
      if (n->space_limit != 0 && (n->space_limit < 1024 || n->space_limit > 2147483647u))
        return ARCH_EC_SPACE_LIMIT;
      if (n->file_size < 64 || n->file_size > 2048) return ARCH_EC_FILE_SIZE;
      return 0;
    case ARCH_TYPE_REALTIME:
    case ARCH_TYPE_TIMELY: {
      const udint2 mine = n->arch_type;
      const udint2 other = mine == ARCH_TYPE_REALTIME ? ARCH_TYPE_TIMELY : ARCH_TYPE_REALTIME;
      // The destination being changed is left out of the count. Turning the one TIMELY destination
      // into REALTIME gives 1 - 1 = 0 and is allowed; with two of them one would remain beside the
      // new type, so the change is refused.
      const udint4 others = count_type(other) - (old->arch_type == other ? 1 : 0);
      if (others > 0) return ARCH_EC_REALTIME_AND_TIMELY;
      if (over(old, mine, 7))
        return mine == ARCH_TYPE_REALTIME ? ARCH_EC_TOO_MANY_REALTIME : ARCH_EC_TOO_MANY_TIMELY;
      return modify_mal_check(ctx, old, mine);
    }
    case ARCH_TYPE_SYNC: {
      if (over(old, ARCH_TYPE_SYNC, 7)) return ARCH_EC_TOO_MANY_SYNC;
      if (!arch_ini) return 0;
      // If old is REMOTE, its instance name sits in timer_name and inst_names is not consulted.
      if (old->arch_type == ARCH_TYPE_REMOTE) return modify_remote_old_check(ctx, old);
      const sdint4 rc = arch_cfg_inst_check_in_mal(ctx, old, ARCH_TYPE_SYNC);
      return rc > 0 ? 0 : rc;
    }
    case ARCH_TYPE_ASYNC: {
      if (over(old, ARCH_TYPE_ASYNC, 7)) return ARCH_EC_TOO_MANY_ASYNC;
      if (arch_ini) {
        sdint4 rc;
        if (old->arch_type == ARCH_TYPE_REMOTE)
          rc = modify_remote_old_check(ctx, old);
        else if (ini(ctx, INI_NETSVR_SHM_KEY) != 0)
          rc = arch_cfg_inst_check_in_netsvr(ctx, old);
        else
          rc = arch_cfg_inst_check_in_mal(ctx, old, ARCH_TYPE_ASYNC);
        if (rc < 0) return rc;
      }
      if (n->timer_name[0] == '\0') {
        // The old timer is inherited when the change names none, except from a REMOTE destination:
        // there the field holds an instance name, which must not be mistaken for a timer.
        if (old->arch_type != ARCH_TYPE_REMOTE)
          memcpy(n->timer_name, old->timer_name, sizeof n->timer_name);
        if (old->arch_type == ARCH_TYPE_REMOTE || n->timer_name[0] == '\0') {
          aq_fprintf_inner(stderr, "Archive type is ASYNC, but not configured timer.\n");
          return ARCH_EC_NO_TIMER_NAME;
        }
      }
      if (ntimer_cfg_find_by_name(n->timer_name) == nullptr) return ARCH_EC_NO_TIMER;
      return 0;
    }
    case ARCH_TYPE_REMOTE: {
      if (over(old, ARCH_TYPE_REMOTE, 2)) return ARCH_EC_TOO_MANY_REMOTE;
      if (old->n_inst > 1) return ARCH_EC_TOO_MANY_VALUES;
      // The change record holds the incoming path in timer_name.
      if (n->timer_name[0] == '\0' && old->arch_type == ARCH_TYPE_REMOTE)
        memcpy(n->timer_name, old->arch_dest, sizeof n->timer_name);
      if (n->timer_name[0] == '\0') return ARCH_EC_NO_INCOMING_PATH;
      if (arch_ini) {
        // The source instance comes from wherever old keeps it: timer_name if it is REMOTE
        // already, otherwise arch_dest, which names an instance for the types sent to one.
        const char *inst = old->arch_type == ARCH_TYPE_REMOTE ? old->timer_name : old->arch_dest;
        if (ini(ctx, INI_MAL_INI) == 0 || mal_cfg_get_by_inst_name(inst) == nullptr)
          return ARCH_EC_NO_MAL;
      }
      if (S.ARCH_LOCAL_SHARE == 1 && strcmp(n->timer_name, old->arch_dest) != 0)
        return ARCH_EC_LOCAL_SHARE;
      if (n->space_limit != 0 && (n->space_limit < 1024 || n->space_limit > 2147483647u))
        return ARCH_EC_SPACE_LIMIT;
      if (n->file_size < 64 || n->file_size > 2048) return ARCH_EC_FILE_SIZE;
      return 0;
    }
    case ARCH_TYPE_SUBSCRIBE: {
      if (over(old, ARCH_TYPE_SUBSCRIBE, 1)) return ARCH_EC_TOO_MANY_SUBSCRIBE;
      std::string text = trim(dest_text != nullptr ? dest_text : "");
      // A change without a new connect string, or with a blank one, has the existing destination
      // checked again.
      if (text.empty()) text = old->arch_dest;
      sdint4 rc = arch_cfg_check_subscb_dest(ctx, text.c_str());
      if (rc < 0) return rc;
      if (n->timer_name[0] == '\0') memcpy(n->timer_name, old->timer_name, sizeof n->timer_name);
      if (ntimer_cfg_find_by_name(n->timer_name) == nullptr) return ARCH_EC_NO_TIMER;
      // A field whose flag is not set was not part of the statement, so its current value is
      // copied from old. The bounds check below then judges the destination as it will be after
      // the change, not the leftovers in the change record.
      if ((flags & ARCH_CHG_SEND_DELAY) == 0) n->send_delay = old->send_delay;
      if ((flags & ARCH_CHG_SUBSCRIBE_MODE) == 0) n->subscribe_mode = old->subscribe_mode;
      if ((flags & ARCH_CHG_THRESHOLD) == 0) n->threshold = old->threshold;
      return check_subscribe_bounds(n);
    }
    default:
      return ARCH_EC_INVALID_TYPE;
  }
}

}  // extern "C"
