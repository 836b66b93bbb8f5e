// Call trace and message trace. A trace line starts with the local time and
// the thread id; argument lines carry three tabs, the declared type and the
// value. Secrets are written as "****".
#include "zql/src/core/zql_trace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/kx_base.h"
#include "err/elog.h"
#include "os/os_thread.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_log.h"
#include "zql/zql.h"

// Set once a call trace file is open, cleared by zql_trc_close or a failed zql_trc_open. Tracing
// calls test it before they build any text.
volatile sdint4 g_zql_trc_on = 0;

namespace {

// One trace output. The lock guards fd and is held for a whole write, so that the text of two
// threads does not mix; fd is -1 while no file is open.
struct trc_file {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  int fd = -1;
};
// Calls and messages go to separate files with separate locks, so a long message dump does not
// hold up the call trace.
trc_file g_call, g_msg;
volatile sdint4 g_msg_on = 0;

// Opens path for appending and puts it in place of f's current file. On failure it returns -1 and
// leaves f's descriptor untouched.
sdint4 open_file(trc_file *f, const char *path) {
  if (path == nullptr || path[0] == '\0') return -1;
  // O_APPEND puts each write at the end of the file even when another process appends too,
  // O_NOFOLLOW refuses a symbolic link as the last part of path, and O_CLOEXEC keeps the
  // descriptor out of programs started later.
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    zql_log_warn("cannot open trace file %s, errno %d", path, errno);
    return -1;
  }
  // The mode passed to open counts only for a file it creates, so an existing file is checked
  // through its descriptor. A mode of 0644 leaves 044 after the mask and is set to 0600; the owner
  // must be the process's effective user.
  struct stat st;
  // An older file of ours may have been readable by others.
  if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077)) fchmod(fd, 0600);
  // Writers use the descriptor only under this lock, so after the swap none can still be using the
  // old one, and it can be closed outside the lock.
  pthread_mutex_lock(&f->lock);
  int old = f->fd;
  f->fd = fd;
  pthread_mutex_unlock(&f->lock);
  if (old >= 0) close(old);
  return 0;
}

void close_file(trc_file *f) {
  pthread_mutex_lock(&f->lock);
  int fd = f->fd;
  // From here on write_all finds -1 and drops its text, which covers threads that passed the flag
  // test just before the close.
  f->fd = -1;
  pthread_mutex_unlock(&f->lock);
  if (fd >= 0) close(fd);
}

void write_all(trc_file *f, const std::string &s) {
  pthread_mutex_lock(&f->lock);
  if (f->fd >= 0) {
    size_t off = 0;
    // A write may take only part of the text: if 60 of 100 bytes went out, the next round writes
    // 40 from offset 60. An interrupted write is repeated; after another error, or a write of 0
    // bytes, the rest is dropped, so tracing never fails the traced call.
    while (off < s.size()) {
      ssize_t w = ::write(f->fd, s.data() + off, s.size() - off);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      off += (size_t)w;
    }
  }
  pthread_mutex_unlock(&f->lock);
}

// Appends local time to the millisecond and the thread id in brackets, with a trailing blank. At
// the usual field widths this takes at most 38 characters, well within the buffer.
void stamp(std::string *s) {
  sdint4 y, mo, d, h, mi, se, ms;
  elog_time_now(&y, &mo, &d, &h, &mi, &se, &ms);
  char b[64];
  snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%d] ", y, mo, d, h, mi, se, ms,
           os_thread_self_id());
  s->append(b);
}

// Formats into a stack buffer first and goes to the heap only for long text. The first pass runs
// on a copy, because vsnprintf uses up its argument list and the second pass needs ap from the
// start.
void appendf(std::string *s, const char *fmt, va_list ap) {
  char b[1024];
  va_list cp;
  va_copy(cp, ap);
  int n = vsnprintf(b, sizeof b, fmt, cp);
  va_end(cp);
  if (n < 0) return;
  // n leaves out the closing NUL, so 1023 characters still fit the buffer and 1024 do not.
  if ((size_t)n < sizeof b) {
    s->append(b, (size_t)n);
    return;
  }
  // One byte more than the text, for the NUL that vsnprintf writes; the append below leaves it
  // out.
  std::string big((size_t)n + 1, '\0');
  vsnprintf(big.data(), big.size(), fmt, ap);
  s->append(big.data(), (size_t)n);
}

// One row of a name table. A null name stands for a code that is known but has no name to show.
struct code_name {
  sdint4 code;
  const char *name;
};

template <size_t N>
const char *find(const code_name (&t)[N], sdint4 code, const char *none) {
  // A linear search in which the first row with the code wins, so the order matters if two rows
  // share a code. The result is never null as long as none is not.
  for (const auto &e : t)
    if (e.code == code) return e.name ? e.name : none;
  return none;
}

}  // namespace

extern "C" sdint4 zql_trc_open(const char *path) {
  sdint4 rc = open_file(&g_call, path);
  // The flag is stored after the descriptor is in place, so a thread that sees it set finds an
  // open file. A failed open turns the trace off, even if it was on before.
  __atomic_store_n(&g_zql_trc_on, rc == 0, __ATOMIC_RELEASE);
  return rc;
}
extern "C" void zql_trc_close(void) {
  // The flag goes first, so that new calls stop building text before the file is closed.
  __atomic_store_n(&g_zql_trc_on, 0, __ATOMIC_RELEASE);
  close_file(&g_call);
}
extern "C" sdint4 zql_msg_trc_open(const char *path) {
  sdint4 rc = open_file(&g_msg, path);
  // Same order as for the call trace: file first, then flag.
  __atomic_store_n(&g_msg_on, rc == 0, __ATOMIC_RELEASE);
  return rc;
}
extern "C" void zql_msg_trc_close(void) {
  __atomic_store_n(&g_msg_on, 0, __ATOMIC_RELEASE);
  close_file(&g_msg);
}
// A relaxed load is enough: the flag only saves work, and the descriptor itself is read under the
// file's lock.
extern "C" sdint4 zql_msg_trc_on(void) { return __atomic_load_n(&g_msg_on, __ATOMIC_RELAXED); }

// Builds the complete line first and writes it in one go, so that it stays whole among the lines
// of other threads.
extern "C" ZQL_EXPORT void zql_trace(const char *fmt, ...) {
  if (!zql_trc_on() || fmt == nullptr) return;
  std::string s;
  stamp(&s);
  va_list ap;
  va_start(ap, fmt);
  appendf(&s, fmt, ap);
  va_end(ap);
  s += '\n';
  write_all(&g_call, s);
}

// Bytes of a message the trace dumps at most.
constexpr udint4 kMsgTrcMax = 1u << 20;

// Judges by the command of the request. The result suits the secret argument of zql_msg_trc, which
// then leaves out everything after the first 64 bytes.
extern "C" sdint4 zql_msg_trc_secret(udint2 request_cmd) {
  return request_cmd == CMD_LOGIN || request_cmd == CMD_PASSWD_CHG;
}

extern "C" void zql_msg_trc(sdint4 direction, udint2 cmd, const void *buf, udint4 len,
                            sdint4 secret) {
  // Tested before any formatting, so a message costs next to nothing while the trace is off.
  if (!zql_msg_trc_on()) return;
  std::string s;
  stamp(&s);
  char b[128];
  snprintf(b, sizeof b, "%s cmd %u (%s), %u bytes\n", direction ? "RECV" : "SEND", cmd,
           zql_trc_get_cmd(cmd), len);
  s += b;
  // The 64-byte header is shown; a secret body only by its length. A long
  // message is cut so that a trace line stays a few megabytes at most.
  udint4 shown = secret ? (len < 64 ? len : 64) : (len < kMsgTrcMax ? len : kMsgTrcMax);
  const udbyte *p = (const udbyte *)buf;
  // One row for each 16 bytes: the offset in hex, then the bytes. A 20-byte message gives row
  // 00000000 with 16 bytes and row 00000010 with 4. A full row takes 58 characters with its
  // newline, so the 1 MiB limit comes to 65536 rows or about 3.8 million characters. A null buf
  // gives no rows.
  for (udint4 i = 0; p && i < shown; i += 16) {
    int n = snprintf(b, sizeof b, "%08x ", i);
    for (udint4 j = i; j < i + 16 && j < shown; j++)
      n += snprintf(b + n, sizeof b - n, " %02x", p[j]);
    s.append(b, (size_t)n);
    s += '\n';
  }
  // A secret message of 200 bytes shows 64 and reports 136 here. Without secret, a message of
  // 1048676 bytes shows 1048576 and reports 100.
  if (secret && len > shown) {
    snprintf(b, sizeof b, "(body of %u bytes not shown)\n", len - shown);
    s += b;
  } else if (len > shown) {
    snprintf(b, sizeof b, "(%u more bytes not shown)\n", len - shown);
    s += b;
  }
  write_all(&g_msg, s);
}

// ---- blocks ----------------------------------------------------------------------

zql_trc_blk::zql_trc_blk(const char *name) {
  // A block gathers its lines in s_ and reaches the file only through write(), in one piece, so
  // that argument lines stay below their own ENTER or EXIT line when several threads trace.
  stamp(&s_);
  s_ += "ENTER ";
  s_ += name;
  s_ += '\n';
}

// The form for leaving a call: the same stamp, with the return code on the first line. Output
// arguments can be added below it.
zql_trc_blk::zql_trc_blk(const char *name, sdint4 rc) {
  stamp(&s_);
  char b[64];
  snprintf(b, sizeof b, " with return code (%d)\n", rc);
  s_ += "EXIT ";
  s_ += name;
  s_ += b;
}

// Starts an argument line; the caller adds the value and the newline.
void zql_trc_blk::head(const char *type) {
  s_ += "\t\t\t";
  s_ += type;
  s_ += '\t';
}

void zql_trc_blk::ptr(const char *type, const void *p) {
  head(type);
  char b[32];
  snprintf(b, sizeof b, "%p\n", p);
  s_ += b;
}

void zql_trc_blk::num(const char *type, sdint8 v) {
  head(type);
  s_ += std::to_string(v);
  s_ += '\n';
}

// name is appended as a C string and must not be null; the zql_trc_get_* lookups below meet this,
// as they fall back to a fixed text.
void zql_trc_blk::num_named(const char *type, sdint8 v, const char *name) {
  head(type);
  s_ += std::to_string(v);
  s_ += " (";
  s_ += name;
  s_ += ")\n";
}

// A len of 0 or more is a byte count; a negative one means that the text ends at its NUL. A
// positive max_chars caps both: with 128, a len of 300 shows 128 bytes, and a negative len looks
// for the NUL in the first 128 bytes only. With neither a length nor a cap, p must be
// NUL-terminated.
void zql_trc_blk::text(const char *type, const void *p, sdint8 len, sdint4 max_chars) {
  head(type);
  if (p == nullptr) {
    s_ += "NULL\n";
    return;
  }
  size_t n;
  if (len >= 0)
    n = (size_t)len;
  else if (max_chars > 0)
    n = strnlen((const char *)p, (size_t)max_chars);
  else
    n = strlen((const char *)p);
  // Needed for a given len; the strnlen branch is within the cap already.
  if (max_chars > 0 && n > (size_t)max_chars) n = (size_t)max_chars;
  put_text(p, n);
}

// For a count that is known to be exact: no negative value has a meaning here and no cap applies.
void zql_trc_blk::text_n(const char *type, const void *p, size_t n) {
  head(type);
  if (p == nullptr) {
    s_ += "NULL\n";
    return;
  }
  put_text(p, n);
}

// Writes the address, then at most n bytes, ending early at a NUL. Line breaks become blanks, one
// for each byte, so that a value with several lines still takes one trace line.
void zql_trc_blk::put_text(const void *p, size_t n) {
  char b[32];
  snprintf(b, sizeof b, "%p ", p);
  s_ += b;
  for (size_t i = 0; i < n; i++) {
    char c = ((const char *)p)[i];
    if (c == '\0') break;
    s_ += (c == '\n' || c == '\r') ? ' ' : c;
  }
  s_ += '\n';
}

// Shows whether a pointer was passed and where it points, but never reads the contents. The four
// stars are fixed, so they do not give away the length either.
void zql_trc_blk::secret(const char *type, const void *p) {
  head(type);
  if (p == nullptr) {
    s_ += "NULL\n";
    return;
  }
  char b[32];
  snprintf(b, sizeof b, "%p ", p);
  s_ += b;
  s_ += "****\n";
}

// Adds a line without stamp, tabs or type, for text that does not fit the argument form.
void zql_trc_blk::raw(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  appendf(&s_, fmt, ap);
  va_end(ap);
  s_ += '\n';
}

// Does not test the flag; with no file open write_all drops the text. s_ is kept, so a second call
// would write the block again.
void zql_trc_blk::write() { write_all(&g_call, s_); }

// ---- names ---------------------------------------------------------------------

namespace {
// The codes have wide gaps (16, 30, 999), which is why names are searched for and not indexed. The
// tables below work the same way.
const code_name kCTypes[] = {
    {0, "RAZA_C_NCHAR"},    {12, "RAZA_C_BINARY"},      {13, "RAZA_C_DATE"},
    {14, "RAZA_C_TIME"},    {15, "RAZA_C_TIMESTAMP"},   {16, "RAZA_C_NUMERIC"},
    {30, "RAZA_C_DEFAULT"}, {999, "RAZA_C_LOB_HANDLE"}, {1000, "RAZA_C_RSET"},
    {1001, "RAZA_C_WCHAR"}, {1003, "RAZA_C_CHAR"},
};
// Each code is a single bit, but it is matched as a whole value: 3 is not shown as input plus
// input-output, it has no row.
const code_name kParamTypes[] = {
    {1, "RAZA_PARAM_INPUT"},          {2, "RAZA_PARAM_INPUT_OUTPUT"},
    {4, "RAZA_PARAM_OUTPUT"},         {8, "RAZA_PARAM_INPUT_OUTPUT_STREAM"},
    {16, "RAZA_PARAM_OUTPUT_STREAM"},
};
// 7 has no row and shows as the fallback text.
const code_name kFetch[] = {
    {1, "RAZA_FETCH_NEXT"},     {2, "RAZA_FETCH_FIRST"},    {3, "RAZA_FETCH_LAST"},
    {4, "RAZA_FETCH_PRIOR"},    {5, "RAZA_FETCH_ABSOLUTE"}, {6, "RAZA_FETCH_RELATIVE"},
    {8, "RAZA_FETCH_BOOKMARK"},
};
// Kept apart from kBulk, since the same code can mean different things: 2 is an update here, while
// 5 is the update there.
const code_name kSetposOp[] = {
    {0, "RAZA_POSITION"}, {1, "RAZA_REFRESH"}, {2, "RAZA_UPDATE"},
    {3, "RAZA_DELETE"},   {4, "RAZA_ADD"},
};
const code_name kLock[] = {
    {0, "RAZA_LOCK_NO_CHANGE"},
    {1, "RAZA_LOCK_EXCLUSIVE"},
    {2, "RAZA_LOCK_UNLOCK"},
};
const code_name kBulk[] = {
    {4, "RAZA_ADD"},
    {5, "RAZA_UPDATE_BY_BOOKMARK"},
    {6, "RAZA_DELETE_BY_BOOKMARK"},
    {7, "RAZA_FETCH_BY_BOOKMARK"},
};
const code_name kObjDesc[] = {
    {1, "RAZA_ATTR_OBJ_TYPE"},   {2, "RAZA_ATTR_OBJ_PREC"},        {3, "RAZA_ATTR_OBJ_SCALE"},
    {4, "RAZA_ATTR_OBJ_DESC"},   {5, "RAZA_ATTR_OBJ_FIELD_COUNT"}, {6, "RAZA_ATTR_OBJ_NAME"},
    {7, "RAZA_ATTR_OBJ_SCHAME"}, {8, "RAZA_ATTR_OBJ_KEY_TYPE"},    {9, "RAZA_ATTR_OBJ_CLNT_TYPE"},
};
const code_name kObj[] = {{1, "RAZA_ATTR_OBJ_VAL_COUNT"}};
const code_name kHandle[] = {
    {1, "DSQL_HANDLE_ENV"},     {2, "DSQL_HANDLE_DBC"},         {3, "DSQL_HANDLE_STMT"},
    {4, "DSQL_HANDLE_DESC"},    {5, "DSQL_HANDLE_LOB_LOCATOR"}, {6, "DSQL_HANDLE_OBJECT"},
    {7, "DSQL_HANDLE_OBJDESC"}, {8, "DSQL_HANDLE_BFILE"},
};
// The numbering has holes, such as 4, 20 and 21, which show as the fallback text.
const code_name kDTypes[] = {
    {1, "RAZA_CHAR"},       {2, "RAZA_VARCHAR"},  {3, "RAZA_BIT"},        {5, "RAZA_TINYINT"},
    {6, "RAZA_SMALLINT"},   {7, "RAZA_INT"},      {8, "RAZA_BIGINT"},     {9, "RAZA_DEC"},
    {10, "RAZA_FLOAT"},     {11, "RAZA_DOUBLE"},  {12, "RAZA_BLOB"},      {13, "RAZA_BOOLEAN"},
    {14, "RAZA_DATE"},      {15, "RAZA_TIME"},    {16, "RAZA_TIMESTAMP"}, {17, "RAZA_BINARY"},
    {18, "RAZA_VARBINARY"}, {19, "RAZA_CLOB"},    {22, "RAZA_TIME_TZ"},   {23, "RAZA_TIMESTAMP_TZ"},
    {24, "RAZA_CLASS"},     {25, "RAZA_RECORD"},  {26, "RAZA_ARRAY"},     {27, "RAZA_SARRAY"},
    {28, "RAZA_ROWID"},     {1000, "RAZA_BFILE"},
};
// Command names from the command list; a command it does not mark traced,
// and any other code, shows as "NOT IMP" beside its number.
const code_name kCmds[] = {
#define ZQL_CMD(name, value, traced) {value, (traced) ? #name : nullptr},
#include "zql/src/core/zql_cmds.def"
};
// Makes a row from a constant's value and its own spelling. The # operator does not expand its
// argument, so the name is kept even where the constant is itself a macro, and the code always
// follows the header.
#define N(x) \
  { x, #x }
// Holds the names of the attributes only. The values of those that carry a password or PIN have to
// go through zql_trc_blk::secret to stay out of the trace.
const code_name kConAttr[] = {
    N(RAZA_ATTR_ACCESS_MODE),       N(RAZA_ATTR_AUTOCOMMIT),
    N(RAZA_ATTR_LOGIN_TIMEOUT),     N(RAZA_ATTR_TXN_ISOLATION),
    N(RAZA_ATTR_CURRENT_CATALOG),   N(RAZA_ATTR_CONNECTION_TIMEOUT),
    N(RAZA_ATTR_LOGIN_PORT),        N(RAZA_ATTR_LOGIN_USER),
    N(RAZA_ATTR_MAX_ROW_SIZE),      N(RAZA_ATTR_CURRENT_SCHEMA),
    N(RAZA_ATTR_INSTANCE_NAME),     N(RAZA_ATTR_LOGIN_SERVER),
    N(RAZA_ATTR_APP_NAME),          N(RAZA_ATTR_STMT_POOL),
    N(RAZA_ATTR_SERVER_VERSION),    N(RAZA_ATTR_SSL_PATH),
    N(RAZA_ATTR_SSL_PWD),           N(RAZA_ATTR_MPP_LOGIN),
    N(RAZA_ATTR_UKEY_NAME),         N(RAZA_ATTR_UKEY_PIN),
    N(RAZA_ATTR_OS_AUTH_TYPE),      N(RAZA_ATTR_DDL_AUTOCOMMIT),
    N(RAZA_ATTR_LOGIN_CERTIFICATE), N(RAZA_ATTR_LAST_LOGIN_IP),
    N(RAZA_ATTR_LAST_LOGIN_DT),     N(RAZA_ATTR_PWD_LIFE_REMAINING),
    N(RAZA_ATTR_ORA_DATE_FMT),      N(RAZA_ATTR_FE_MODE),
};
// An attribute added to the header appears by name in the trace only once it has a row here.
const code_name kStmtAttr[] = {
    N(RAZA_ATTR_QUERY_TIMEOUT),
    N(RAZA_ATTR_MAX_ROWS),
    N(RAZA_ATTR_NOSCAN),
    N(RAZA_ATTR_MAX_LENGTH),
    N(RAZA_ATTR_ASYNC_ENABLE),
    N(RAZA_ATTR_ROW_BIND_TYPE),
    N(RAZA_ATTR_CURSOR_TYPE),
    N(RAZA_ATTR_CONCURRENCY),
    N(RAZA_ATTR_RETRIEVE_DATA),
    N(RAZA_ATTR_USE_BOOKMARKS),
    N(RAZA_ATTR_ENABLE_AUTO_IPD),
    N(RAZA_ATTR_FETCH_BOOKMARK_PTR),
    N(RAZA_ATTR_PARAM_BIND_OFFSET_PTR),
    N(RAZA_ATTR_PARAM_BIND_TYPE),
    N(RAZA_ATTR_PARAM_OPERATION_PTR),
    N(RAZA_ATTR_PARAM_STATUS_PTR),
    N(RAZA_ATTR_PARAMS_PROCESSED_PTR),
    N(RAZA_ATTR_PARAMSET_SIZE),
    N(RAZA_ATTR_ROW_BIND_OFFSET_PTR),
    N(RAZA_ATTR_ROW_OPERATION_PTR),
    N(RAZA_ATTR_ROW_STATUS_PTR),
    N(RAZA_ATTR_ROWS_FETCHED_PTR),
    N(RAZA_ATTR_ROW_ARRAY_SIZE),
    N(RAZA_ATTR_CURSOR_SCROLLABLE),
    N(RAZA_ATTR_CURSOR_SENSITIVITY),
    N(RAZA_ATTR_APP_ROW_DESC),
    N(RAZA_ATTR_APP_PARAM_DESC),
    N(RAZA_ATTR_IMP_ROW_DESC),
    N(RAZA_ATTR_IMP_PARAM_DESC),
    N(RAZA_ATTR_METADATA_ID),
    N(RAZA_ATTR_LOB_CNVT),
    N(RAZA_ATTR_FETCH_PACKAGE_SIZE),
    N(RAZA_ATTR_SQL_CHARSET),
    N(RAZA_ATTR_QUOTE_REPLACE),
    N(RAZA_ATTR_IGN_BP_ERR),
    N(RAZA_ATTR_BP_MAX_ERRS),
};
const code_name kDiagField[] = {
    N(RAZA_DIAG_DYNAMIC_FUNCTION_CODE),
    N(RAZA_DIAG_NUMBER),
    N(RAZA_DIAG_ROW_COUNT),
    N(RAZA_DIAG_PRINT_INFO),
    N(RAZA_DIAG_EXPLAIN),
    N(RAZA_DIAG_ROWID),
    N(RAZA_DIAG_EXECID),
    N(RAZA_DIAG_SERVER_STAT),
    N(RAZA_DIAG_ERROR_CODE),
    N(RAZA_DIAG_MESSAGE_TEXT),
    N(RAZA_DIAG_COLUMN_NUMBER),
    N(RAZA_DIAG_ROW_NUMBER),
    N(RAZA_DIAG_DETAIL),
};
// Rows written with a number carry their code and text directly instead of taking them from a
// constant, so they do not follow a change in the header.
const code_name kDescField[] = {
    N(RAZA_DESC_CONCISE_TYPE),
    N(RAZA_DESC_DISPLAY_SIZE),
    N(RAZA_DESC_UNSIGNED),
    N(RAZA_DESC_FIXED_PREC_SCALE),
    N(RAZA_DESC_UPDATABLE),
    N(RAZA_DESC_AUTO_UNIQUE_VALUE),
    N(RAZA_DESC_CASE_SENSITIVE),
    N(RAZA_DESC_SEARCHABLE),
    N(RAZA_DESC_TYPE_NAME),
    N(RAZA_DESC_TABLE_NAME),
    N(RAZA_DESC_SCHEMA_NAME),
    N(RAZA_DESC_CATALOG_NAME),
    N(RAZA_DESC_LABEL),
    N(RAZA_DESC_ARRAY_SIZE),
    N(RAZA_DESC_ARRAY_STATUS_PTR),
    N(RAZA_DESC_BASE_COLUMN_NAME),
    N(RAZA_DESC_BASE_TABLE_NAME),
    N(RAZA_DESC_BIND_OFFSET_PTR),
    N(RAZA_DESC_BIND_TYPE),
    N(RAZA_DESC_DATETIME_INTERVAL_PRECISION),
    N(RAZA_DESC_LITERAL_PREFIX),
    N(RAZA_DESC_LITERAL_SUFFIX),
    N(RAZA_DESC_LOCAL_TYPE_NAME),
    N(RAZA_DESC_NUM_PREC_RADIX),
    N(RAZA_DESC_PARAMETER_TYPE),
    N(RAZA_DESC_ROWS_PROCESSED_PTR),
    N(RAZA_DESC_ROWVER),
    N(RAZA_DESC_DATETIME_FORMAT),
    N(RAZA_DESC_COUNT),
    N(RAZA_DESC_TYPE),
    N(RAZA_DESC_LENGTH),
    N(RAZA_DESC_OCTET_LENGTH_PTR),
    N(RAZA_DESC_PRECISION),
    N(RAZA_DESC_SCALE),
    N(RAZA_DESC_DATETIME_INTERVAL_CODE),
    N(RAZA_DESC_NULLABLE),
    N(RAZA_DESC_INDICATOR_PTR),
    N(RAZA_DESC_DATA_PTR),
    N(RAZA_DESC_NAME),
    N(RAZA_DESC_UNNAMED),
    N(RAZA_DESC_OCTET_LENGTH),
    N(RAZA_DESC_ALLOC_TYPE),
    N(RAZA_DESC_OBJ_DESCRIPTOR),
    N(RAZA_DESC_CHARSET),
    N(RAZA_DESC_BIND_PARAMETER_TYPE),
    N(RAZA_DESC_IND_BIND_TYPE),
    N(RAZA_DESC_OBJ_CLASSID),
    N(RAZA_DESC_FENC),
    N(RAZA_DESC_PARAM_AFFECT_ROWS_PTR),
    N(RAZA_DESC_CHAR_FLAG),
    N(RAZA_DESC_CHAR_SIZE),
    {10010, "DESC_FLD_DATETIME_FORMAT2"},
    N(RAZA_DESC_PARAM_ROWS_IS_NULL_PTR),
    {20000, "DESC_FLD_TYPE_CODE"},
    {20001, "DESC_FLD_TYPE_LEN"},
    {20002, "DESC_FLD_TYPE_SCALE"},
    N(RAZA_DESC_OBJ_DESCRIPTOR2),
};
// Separate from kDescField because column attributes include the RAZA_COLUMN_ length, precision
// and scale beside the RAZA_DESC_ ones, and leave out binding fields such as the data and
// indicator pointers.
const code_name kColAttr[] = {
    N(RAZA_DESC_CONCISE_TYPE),
    N(RAZA_COLUMN_LENGTH),
    N(RAZA_COLUMN_PRECISION),
    N(RAZA_COLUMN_SCALE),
    N(RAZA_DESC_DISPLAY_SIZE),
    N(RAZA_DESC_UNSIGNED),
    N(RAZA_DESC_FIXED_PREC_SCALE),
    N(RAZA_DESC_UPDATABLE),
    N(RAZA_DESC_AUTO_UNIQUE_VALUE),
    N(RAZA_DESC_CASE_SENSITIVE),
    N(RAZA_DESC_SEARCHABLE),
    N(RAZA_DESC_TYPE_NAME),
    N(RAZA_DESC_TABLE_NAME),
    N(RAZA_DESC_SCHEMA_NAME),
    N(RAZA_DESC_CATALOG_NAME),
    N(RAZA_DESC_LABEL),
    N(RAZA_DESC_BASE_COLUMN_NAME),
    N(RAZA_DESC_BASE_TABLE_NAME),
    N(RAZA_DESC_LITERAL_PREFIX),
    N(RAZA_DESC_LITERAL_SUFFIX),
    N(RAZA_DESC_LOCAL_TYPE_NAME),
    N(RAZA_DESC_NUM_PREC_RADIX),
    N(RAZA_DESC_COUNT),
    N(RAZA_DESC_TYPE),
    N(RAZA_DESC_LENGTH),
    N(RAZA_DESC_PRECISION),
    N(RAZA_DESC_SCALE),
    N(RAZA_DESC_NULLABLE),
    N(RAZA_DESC_NAME),
    N(RAZA_DESC_UNNAMED),
    N(RAZA_DESC_OCTET_LENGTH),
};
#undef N
// Shown for a code without a row and for a row with a null name, so the trace should print the
// number beside it.
constexpr const char *kNotImp = "NOT IMP";
}  // namespace

// The lookups return constant strings that live as long as the library; the caller must not free
// them.
extern "C" ZQL_EXPORT const char *zql_trc_get_c_type(sdint4 c) { return find(kCTypes, c, kNotImp); }
extern "C" ZQL_EXPORT const char *zql_trc_get_d_type(sdint4 c) { return find(kDTypes, c, kNotImp); }
extern "C" ZQL_EXPORT const char *zql_trc_get_cmd(sdint4 c) { return find(kCmds, c, kNotImp); }
// Differs from the other lookups in its fallback: 3, for example, gives "UNKNOWN".
extern "C" ZQL_EXPORT const char *zql_trc_get_param_type(sdint4 c) {
  return find(kParamTypes, c, "UNKNOWN");
}
extern "C" ZQL_EXPORT const char *zql_trc_get_fetch_type(sdint4 c) {
  return find(kFetch, c, kNotImp);
}
extern "C" ZQL_EXPORT const char *zql_trc_get_setpos_op(sdint4 c) {
  return find(kSetposOp, c, kNotImp);
}
extern "C" ZQL_EXPORT const char *zql_trc_get_setpos_locktype(sdint4 c) {
  return find(kLock, c, kNotImp);
}
extern "C" ZQL_EXPORT const char *zql_trc_get_bulk_op(sdint4 c) { return find(kBulk, c, kNotImp); }
extern "C" ZQL_EXPORT const char *zql_trc_get_obj_desc_attr_id(sdint4 c) {
  return find(kObjDesc, c, kNotImp);
}
extern "C" ZQL_EXPORT const char *zql_trc_get_obj_attr_id(sdint4 c) {
  return find(kObj, c, kNotImp);
}
extern "C" const char *zql_trc_get_handle_type(sdint4 c) { return find(kHandle, c, kNotImp); }
extern "C" const char *zql_trc_get_con_attr_id(sdint4 c) { return find(kConAttr, c, kNotImp); }
extern "C" const char *zql_trc_get_stmt_attr_id(sdint4 c) { return find(kStmtAttr, c, kNotImp); }
extern "C" const char *zql_trc_get_diag_field_id(sdint4 c) { return find(kDiagField, c, kNotImp); }
extern "C" ZQL_EXPORT const char *zql_trc_get_col_attr_id(sdint4 c) {
  return find(kColAttr, c, kNotImp);
}
extern "C" ZQL_EXPORT const char *zql_trc_get_desc_field_id(sdint4 c) {
  return find(kDescField, c, kNotImp);
}
