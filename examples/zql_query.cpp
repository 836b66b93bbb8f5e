// zql_query: an interactive SQL shell and script runner. It uses only the
// public headers and libzql.so, as any application.
//
//   zql_query -S host:port|service [-u user] [options] [-f file] [SQL ...]
//
// The SQL comes from the arguments (each one or more statements), else from
// the file of -f, else from standard input: a prompt with line editing and
// history when it is a terminal. Statements end at ';' outside quotes and
// comments and each runs as soon as it is complete. Rows are streamed:
// aligned output is laid out in blocks of --fetch-count rows, so memory
// stays bounded whatever the size of a result. Ctrl-C cancels the running
// statement (the server is asked to stop it) and returns to the prompt.
//
// The password is read from the environment variable ZQL_PASSWORD, never
// from the command line (where any user of the machine could read it);
// without -u and ZQL_PASSWORD the login takes the wallet's entry for the
// service. The exit status is 0 when every statement and every row
// succeeded, 1 when one failed, 2 for a usage error or a failed login.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#ifdef ZQL_QUERY_EDITLINE
#include <editline/readline.h>
#endif

#include "zql/zql.h"

namespace {

constexpr ulength kDefaultArray = 100;
constexpr size_t kDefaultFetchCount = 1000;
constexpr slength kPiece = 65536;      // bytes of one zql_get_data call
constexpr ulength kLongColumn = 8000;  // larger columns are read in pieces

sdbyte *S(const char *s) { return (sdbyte *)s; }

enum class Format { aligned, unaligned, csv };

struct Options {
  const char *server = nullptr;
  const char *user = nullptr;
  const char *file = nullptr;
  ulength array = kDefaultArray;
  size_t fetch_count = kDefaultFetchCount;
  Format format = Format::aligned;
  std::string sep = "|";
  std::string null_text;
  bool tuples_only = false;
  bool quiet = false;
  bool bail = false;
};

void usage(FILE *out, const char *prog) {
  fprintf(out,
          "usage: %s -S server [-u user] [options] [-f file] [SQL ...]\n"
          "  -S server          host:port, [ipv6]:port or a service name of kx_svc.conf\n"
          "  -u user            login user; the password comes from ZQL_PASSWORD\n"
          "                     (without -u and ZQL_PASSWORD: the wallet's entry)\n"
          "  -f file            read the SQL from file (default: the arguments, else stdin)\n"
          "  -a rows            rows asked for per fetch (default %lu)\n"
          "  --fetch-count=N    rows laid out together in aligned output (default %zu;\n"
          "                     0: the whole result, unbounded memory)\n"
          "  --csv              comma-separated values (RFC 4180)\n"
          "  -A                 unaligned output, fields separated by -F (default '|')\n"
          "  -F sep             the field separator of unaligned output\n"
          "  -t                 rows only: no column names, no row count\n"
          "  -q                 quiet: no echo of statements, no timing\n"
          "  --null=TEXT        how NULL is printed (default: empty)\n"
          "  --bail             stop at the first failed statement\n"
          "  --version          print the version and exit\n"
          "  -h, --help         print this help and exit\n",
          prog, (unsigned long)kDefaultArray, kDefaultFetchCount);
}

// --- Ctrl-C -------------------------------------------------------------
//
// The handler only writes to a pipe. A watcher thread reads it and asks the
// server to stop the statement that is waiting (zql_cancel may be called
// from another thread); with nothing running it tells the prompt instead.

int g_sig_pipe[2] = {-1, -1};
int g_prompt_pipe[2] = {-1, -1};
std::atomic<dhstmt *> g_running{nullptr};
std::atomic<bool> g_interrupted{false};

void on_sigint(int) {
  const int e = errno;
  const char c = 'c';
  ssize_t n = write(g_sig_pipe[1], &c, 1);
  (void)n;
  errno = e;
}

// A cancel can reach the server just before the call it was meant for (the
// statement was between two calls when Ctrl-C came), so while the statement
// is still running the watcher asks again every half second.
void watcher() {
  // Ctrl-C is taken here only: the other threads block it (see main), so it
  // never waits for a blocked read of the statement's thread to return.
  sigset_t intr;
  sigemptyset(&intr);
  sigaddset(&intr, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &intr, nullptr);
  char c;
  for (;;) {
    pollfd p = {g_sig_pipe[0], POLLIN, 0};
    const bool again = g_interrupted && g_running.load() != nullptr;
    const int r = poll(&p, 1, again ? 500 : -1);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      if (dhstmt *st = g_running.load(); st != nullptr && g_interrupted) zql_cancel(st);
      continue;
    }
    const ssize_t n = read(g_sig_pipe[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == 'q') return;
    g_interrupted = true;
    if (dhstmt *st = g_running.load()) {
      zql_cancel(st);
    } else {
      ssize_t w = write(g_prompt_pipe[1], &c, 1);
      (void)w;
    }
  }
}

bool make_pipe(int p[2]) {
  if (pipe(p) != 0) return false;
  for (int i = 0; i < 2; i++) fcntl(p[i], F_SETFD, FD_CLOEXEC);
  return true;
}

// A blocking call of the statement, cancellable by Ctrl-C.
// Registering before reading the flag pairs with the watcher setting the
// flag before reading the statement: one of the two sees the other.
struct Running {
  explicit Running(dhstmt *st) {
    g_running = st;
    if (g_interrupted) {
      const char c = 'c';  // the watcher cancels, and repeats while it runs
      ssize_t n = write(g_sig_pipe[1], &c, 1);
      (void)n;
    }
  }
  ~Running() { g_running = nullptr; }
};

// --- Diagnostics ----------------------------------------------------------

// Prints every diagnostic record of a handle with its code and, when the
// library knows it, the cause beneath it (RAZA_DIAG_DETAIL).
void print_diag(sdint2 type, dhandle h) {
  for (sdint2 i = 1;; i++) {
    sdint4 code = 0;
    sdbyte text[2048];
    sdint2 len = 0;
    const DPRETURN rc = zql_get_diag_rec(type, h, i, &code, text, sizeof text, &len);
    if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) break;
    fprintf(stderr, "%s [%d]: %s\n", code < 0 ? "error" : "warning", code, (const char *)text);
    char detail[2048];
    slength dlen = 0;
    const DPRETURN d =
        zql_get_diag_field(type, h, i, RAZA_DIAG_DETAIL, detail, sizeof detail, &dlen);
    if ((d == DSQL_SUCCESS || d == DSQL_SUCCESS_WITH_INFO) && detail[0] != '\0')
      fprintf(stderr, "DETAIL: %s\n", detail);
  }
}

// --- Statements -----------------------------------------------------------

// Cuts SQL text into statements at ';' outside quotes ('...', "...", a
// doubled quote staying inside) and comments (-- to the end of the line,
// /* ... */), fed a line at a time; comments are left out of the text.
class Splitter {
 public:
  template <class F>
  void feed(const std::string &s, F &&emit) {
    const size_t n = s.size();
    for (size_t i = 0; i < n; i++) {
      const char c = s[i];
      const char next = i + 1 < n ? s[i + 1] : '\0';
      if (block_) {
        if (c == '*' && next == '/') {
          block_ = false;
          i++;
          cur_ += ' ';
        }
      } else if (quote_) {
        cur_ += c;
        if (c == quote_) {
          if (next == quote_) {
            cur_ += next;
            i++;
          } else {
            quote_ = 0;
          }
        }
      } else if (c == '\'' || c == '"') {
        quote_ = c;
        cur_ += c;
      } else if (c == '-' && next == '-') {
        while (i + 1 < n && s[i + 1] != '\n') i++;
      } else if (c == '/' && next == '*') {
        block_ = true;
        i++;
      } else if (c == ';') {
        flush(emit);
      } else {
        cur_ += c;
      }
    }
  }

  template <class F>
  void finish(F &&emit) {
    flush(emit);
    quote_ = 0;
    block_ = false;
  }

  // Text of an unfinished statement is waiting.
  bool pending() const {
    return quote_ || block_ || cur_.find_first_not_of(" \t\r\n") != std::string::npos;
  }

  void clear() {
    cur_.clear();
    quote_ = 0;
    block_ = false;
  }

 private:
  template <class F>
  void flush(F &&emit) {
    const size_t b = cur_.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      const size_t e = cur_.find_last_not_of(" \t\r\n");
      emit(cur_.substr(b, e - b + 1));
    }
    cur_.clear();
  }

  std::string cur_;
  char quote_ = 0;
  bool block_ = false;
};

// --- Values -----------------------------------------------------------------

bool numeric(sdint2 type) {
  switch (type) {
    case RAZA_BIT:
    case RAZA_TINYINT:
    case RAZA_SMALLINT:
    case RAZA_INT:
    case RAZA_BIGINT:
    case RAZA_DEC:
    case RAZA_FLOAT:
    case RAZA_DOUBLE:
      return true;
    default:
      return false;
  }
}

bool binary(sdint2 type) {
  return type == RAZA_BLOB || type == RAZA_BINARY || type == RAZA_VARBINARY;
}

// Display width of a UTF-8 text: each character's terminal columns
// (wcwidth), a control or unknown character counting one.
size_t display_width(const char *s, size_t n) {
  size_t w = 0;
  for (size_t i = 0; i < n;) {
    const unsigned char c = (unsigned char)s[i];
    if (c < 0x80) {
      w++;
      i++;
      continue;
    }
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (i + (size_t)len > n) len = 1;
    wchar_t wc = len == 4 ? c & 0x07 : len == 3 ? c & 0x0F : c & 0x1F;
    for (int k = 1; k < len; k++) {
      const unsigned char cc = (unsigned char)s[i + (size_t)k];
      if ((cc & 0xC0) != 0x80) {
        len = 1;
        break;
      }
      wc = (wc << 6) | (cc & 0x3F);
    }
    const int cw = len == 1 ? 1 : wcwidth(wc);
    w += cw < 0 ? 1 : (size_t)cw;
    i += (size_t)len;
  }
  return w;
}

void append_hex(std::string *out, const unsigned char *p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  const size_t at = out->size();
  out->resize(at + 2 * n);
  char *d = &(*out)[at];
  for (size_t i = 0; i < n; i++) {
    d[2 * i] = kHex[p[i] >> 4];
    d[2 * i + 1] = kHex[p[i] & 15];
  }
}

// A DECIMAL's text with the column's scale, as the server stores it: the
// library writes 30.10 of a DECIMAL(12,2) as "30.1".
void pad_scale(std::string *v, sdint2 scale) {
  if (scale <= 0 || v->empty() || v->find_first_of("eE") != std::string::npos) return;
  const size_t dot = v->find('.');
  const size_t have = dot == std::string::npos ? 0 : v->size() - dot - 1;
  if (dot == std::string::npos) *v += '.';
  if (have < (size_t)scale) v->append((size_t)scale - have, '0');
}

struct Column {
  std::string name;
  sdint2 type = 0;
  ulength size = 0;
  bool right = false;  // numbers are right-aligned
  bool bin = false;    // bytes shown as hex
  sdint2 scale = 0;    // DECIMAL: digits shown after the point
  slength width = 0;   // bytes of one bound value
  std::vector<char> data;
  std::vector<slength> ind;
};

// One block of rows as texts; cells of a row are consecutive, a NULL has
// its flag set.
struct Block {
  std::vector<std::string> cells;
  std::vector<bool> null;
  size_t rows = 0;
  void clear() {
    cells.clear();
    null.clear();
    rows = 0;
  }
};

// --- Output -------------------------------------------------------------------

class Printer {
 public:
  Printer(const Options &o, const std::vector<Column> &cols) : o_(o), cols_(cols) {}

  void header() {
    if (o_.tuples_only) return;
    if (o_.format == Format::csv) {
      for (size_t i = 0; i < cols_.size(); i++) {
        if (i) putchar(',');
        csv_field(cols_[i].name);
      }
      putchar('\n');
    } else if (o_.format == Format::unaligned) {
      for (size_t i = 0; i < cols_.size(); i++) {
        if (i) fputs(o_.sep.c_str(), stdout);
        fputs(cols_[i].name.c_str(), stdout);
      }
      putchar('\n');
    }
    // Aligned output writes its header with the first block's widths.
  }

  // Writes the rows of one block; the first block of aligned output also
  // the column names and the rule under them.
  void block(const Block &b) {
    const size_t nc = cols_.size();
    if (o_.format != Format::aligned) {
      const bool csv = o_.format == Format::csv;
      for (size_t r = 0; r < b.rows; r++) {
        for (size_t i = 0; i < nc; i++) {
          const size_t k = r * nc + i;
          if (i) fputs(csv ? "," : o_.sep.c_str(), stdout);
          const std::string &v = b.null[k] ? o_.null_text : b.cells[k];
          if (csv && !b.null[k])
            csv_field(v);
          else
            fwrite(v.data(), 1, v.size(), stdout);
        }
        putchar('\n');
      }
      total_ += b.rows;
      return;
    }
    std::vector<size_t> w(nc, 0);
    const size_t null_w = display_width(o_.null_text.data(), o_.null_text.size());
    if (!o_.tuples_only)
      for (size_t i = 0; i < nc; i++)
        w[i] = display_width(cols_[i].name.data(), cols_[i].name.size());
    std::vector<size_t> cw(b.cells.size());
    for (size_t k = 0; k < b.cells.size(); k++) {
      cw[k] = b.null[k] ? null_w : display_width(b.cells[k].data(), b.cells[k].size());
      if (cw[k] > w[k % nc]) w[k % nc] = cw[k];
    }
    if (!o_.tuples_only && !header_done_) {
      for (size_t i = 0; i < nc; i++)
        cell(i, w, cols_[i].name, display_width(cols_[i].name.data(), cols_[i].name.size()), false);
      putchar('\n');
      for (size_t i = 0; i < nc; i++) {
        if (i) fputs("-+-", stdout);
        for (size_t k = 0; k < w[i]; k++) putchar('-');
      }
      putchar('\n');
    }
    header_done_ = true;
    for (size_t r = 0; r < b.rows; r++) {
      for (size_t i = 0; i < nc; i++) {
        const size_t k = r * nc + i;
        cell(i, w, b.null[k] ? o_.null_text : b.cells[k], cw[k], cols_[i].right);
      }
      putchar('\n');
    }
    total_ += b.rows;
  }

  void footer() {
    if (o_.format == Format::aligned && !o_.tuples_only && !header_done_) {
      Block none;
      block(none);
    }
    if (o_.tuples_only || o_.format == Format::csv) return;
    printf("(%zu row%s)\n", total_, total_ == 1 ? "" : "s");
  }

 private:
  void cell(size_t i, const std::vector<size_t> &w, const std::string &s, size_t sw, bool right) {
    const size_t pad = w[i] > sw ? w[i] - sw : 0;
    if (i) fputs(" | ", stdout);
    if (right) printf("%*s", (int)pad, "");
    fwrite(s.data(), 1, s.size(), stdout);
    if (!right && i + 1 < cols_.size()) printf("%*s", (int)pad, "");
  }

  // RFC 4180: a field holding a comma, a quote or a line break is quoted,
  // its quotes doubled.
  static void csv_field(const std::string &v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) {
      fwrite(v.data(), 1, v.size(), stdout);
      return;
    }
    putchar('"');
    for (char c : v) {
      if (c == '"') putchar('"');
      putchar(c);
    }
    putchar('"');
  }

  const Options &o_;
  const std::vector<Column> &cols_;
  bool header_done_ = false;
  size_t total_ = 0;
};

// --- Running statements ---------------------------------------------------------

class Runner {
 public:
  Runner(dhstmt *st, const Options &o) : st_(st), o_(o) {}

  // Runs one statement; false when it or one of its rows failed.
  bool run(const std::string &sql, bool echo) {
    const bool chatty = !o_.quiet && o_.format != Format::csv;
    if (echo && chatty) {
      printf("%s\n", sql.c_str());
      fflush(stdout);  // before any diagnostic on stderr
    }
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const bool ok = exec(sql);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double ms = double(t1.tv_sec - t0.tv_sec) * 1e3 + double(t1.tv_nsec - t0.tv_nsec) / 1e6;
    if (chatty) printf("Time: %.3f ms\n\n", ms);
    fflush(stdout);
    return ok;
  }

 private:
  bool check(DPRETURN rc) {
    fflush(stdout);
    if (rc == DSQL_SUCCESS) return true;
    if (rc == DSQL_SUCCESS_WITH_INFO) {
      print_diag(DSQL_HANDLE_STMT, st_);
      return true;
    }
    if (rc == DSQL_INVALID_HANDLE)
      fprintf(stderr, "error: invalid handle\n");
    else
      print_diag(DSQL_HANDLE_STMT, st_);
    return false;
  }

  bool exec(const std::string &sql) {
    DPRETURN rc;
    {
      Running r(st_);
      rc = zql_exec_direct(st_, S(sql.c_str()));
    }
    if (!check(rc)) return false;
    sdint2 ncols = 0;
    if (!check(zql_number_columns(st_, &ncols))) return false;
    if (ncols <= 0) {
      // -1: a statement that changes no rows (DDL, a transaction's end).
      sdint8 rows = -1;
      if (!check(zql_row_count(st_, &rows))) return false;
      if (!o_.quiet && o_.format != Format::csv) {
        if (rows >= 0)
          printf("%lld row%s affected\n", (long long)rows, rows == 1 ? "" : "s");
        else
          printf("done\n");
      }
      return true;
    }
    const bool ok = query((udint2)ncols);
    zql_close_cursor(st_);
    zql_unbind_columns(st_);
    return ok;
  }

  bool describe(std::vector<Column> *cols, bool *pieces) {
    *pieces = false;
    for (size_t i = 0; i < cols->size(); i++) {
      Column &c = (*cols)[i];
      sdbyte name[256];
      sdint2 name_len = 0, digits = 0, nullable = 0;
      if (!check(zql_desc_column(st_, (sdint2)(i + 1), name, sizeof name, &name_len, &c.type,
                                 &c.size, &digits, &nullable)))
        return false;
      c.name = (const char *)name;
      c.right = numeric(c.type);
      if (c.type == RAZA_DEC && digits > 0) c.scale = digits;
      c.bin = binary(c.type);
      if (c.type == RAZA_BLOB || c.type == RAZA_CLOB || c.size == 0 || c.size > kLongColumn)
        *pieces = true;
    }
    return true;
  }

  bool query(udint2 ncols) {
    std::vector<Column> cols(ncols);
    bool pieces = false;
    if (!describe(&cols, &pieces)) return false;
    // Long values are read whole in pieces, a row at a time; otherwise the
    // columns are bound and fetched array_ rows at a time.
    const ulength array = pieces ? 1 : o_.array;
    if (!pieces) {
      for (udint2 i = 0; i < ncols; i++) {
        Column &c = cols[i];
        // A character takes up to four bytes; numbers and date-times fit 64.
        c.width = c.bin ? (slength)c.size : (slength)(c.size * 4 + 1);
        if (c.width < 64) c.width = 64;
        c.data.resize((size_t)c.width * array);
        c.ind.resize(array);
        if (!check(zql_bind_col(st_, (udint2)(i + 1), c.bin ? RAZA_C_BINARY : RAZA_C_CHAR,
                                c.data.data(), c.width, c.ind.data())))
          return false;
      }
    }
    if (!check(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)array, 0))) return false;
    std::vector<udint2> status(array, 0);
    if (!check(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_STATUS_PTR, status.data(), 0))) return false;

    Printer out(o_, cols);
    out.header();
    Block b;
    const size_t per_block = o_.format == Format::aligned ? o_.fetch_count : 256;
    bool ok = true;
    std::string piece;
    for (;;) {
      if (g_interrupted) {
        ok = false;
        break;
      }
      ulength fetched = 0;
      DPRETURN rc;
      {
        Running r(st_);
        rc = zql_fetch(st_, &fetched);
      }
      if (rc == DSQL_NO_DATA) break;
      if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) {
        out.block(b);  // the rows before the failure, then why
        b.clear();
        check(rc);
        ok = false;
        break;
      }
      check(rc);
      for (ulength r = 0; r < fetched; r++) {
        if (status[r] == 5) ok = false;  // the row failed: its diagnostics say why
        for (udint2 i = 0; i < ncols; i++) {
          const Column &c = cols[i];
          b.cells.emplace_back();
          std::string &v = b.cells.back();
          bool is_null = false;
          if (pieces) {
            if (!read_whole(i, c, &v, &is_null, &piece)) ok = false;
            if (!is_null) pad_scale(&v, c.scale);
          } else if (c.ind[r] == DSQL_NULL_DATA) {
            is_null = true;
          } else {
            const char *p = &c.data[(size_t)c.width * r];
            if (c.bin) {
              const slength n = c.ind[r] < c.width ? c.ind[r] : c.width;
              append_hex(&v, (const unsigned char *)p, n > 0 ? (size_t)n : 0);
            } else {
              v.assign(p, strnlen(p, (size_t)c.width));
              pad_scale(&v, c.scale);
            }
          }
          b.null.push_back(is_null);
        }
        b.rows++;
      }
      if (per_block != 0 && b.rows >= per_block) {
        out.block(b);
        b.clear();
      }
    }
    if (b.rows != 0 || (per_block == 0 && ok)) out.block(b);
    out.footer();
    return ok;
  }

  // One value of the current row through zql_get_data, whole.
  bool read_whole(udint2 i, const Column &c, std::string *v, bool *is_null, std::string *buf) {
    buf->resize((size_t)kPiece);
    for (;;) {
      slength ind = 0, oct = 0;
      DPRETURN rc;
      {
        Running r(st_);
        rc = zql_get_data2(st_, (udint2)(i + 1), c.bin ? RAZA_C_BINARY : RAZA_C_CHAR, &(*buf)[0],
                           kPiece, &ind, &oct);
      }
      if (rc == DSQL_NO_DATA) return true;
      if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) return check(rc);
      if (ind == DSQL_NULL_DATA) {
        *is_null = true;
        return true;
      }
      const size_t n = oct > 0 ? (size_t)oct : 0;
      if (c.bin)
        append_hex(v, (const unsigned char *)buf->data(), n);
      else
        v->append(buf->data(), strnlen(buf->data(), n));
      if (rc == DSQL_SUCCESS) return true;
    }
  }

  dhstmt *st_;
  const Options &o_;
};

// --- Input ------------------------------------------------------------------------

// Runs the statements of a stream as each is complete. False when --bail
// stopped it; *failed when a statement failed.
bool run_stream(FILE *f, Runner &run, const Options &o, bool *failed) {
  Splitter sp;
  bool go = true;
  auto emit = [&](const std::string &sql) {
    if (!go) return;
    if (!run.run(sql, true)) {
      *failed = true;
      if (o.bail) go = false;
    }
  };
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while (go && !g_interrupted && (n = getline(&line, &cap, f)) >= 0) {
    sp.feed(std::string(line, (size_t)n), emit);
  }
  free(line);
  if (g_interrupted) {
    *failed = true;
    return false;
  }
  if (go) sp.finish(emit);
  return go;
}

#ifdef ZQL_QUERY_EDITLINE

std::string g_line;
bool g_have_line = false;
bool g_eof = false;

void on_line(char *line) {
  if (line == nullptr) {
    g_eof = true;
  } else {
    g_line = line;
    g_have_line = true;
    free(line);
  }
}

std::string history_path() {
  const char *h = getenv("ZQL_QUERY_HISTORY");
  if (h != nullptr) return h;
  h = getenv("HOME");
  return h != nullptr && *h != '\0' ? std::string(h) + "/.zql_query_history" : std::string();
}

// The prompt: line editing and history; Ctrl-C at the prompt drops the
// statement being typed, during a statement cancels it.
bool run_prompt(Runner &run, const Options &o, bool *failed) {
  const std::string hist = history_path();
  if (!hist.empty()) read_history(hist.c_str());
  Splitter sp;
  bool go = true;
  auto emit = [&](const std::string &sql) {
    if (!go) return;
    if (!run.run(sql, false)) {
      *failed = true;
      if (o.bail) go = false;
    }
    g_interrupted = false;
  };
  while (go && !g_eof) {
    rl_callback_handler_install(sp.pending() ? "zql-> " : "zql> ", on_line);
    g_have_line = false;
    while (!g_have_line && !g_eof) {
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {g_prompt_pipe[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        g_eof = true;
        break;
      }
      if (p[1].revents & POLLIN) {
        char c;
        ssize_t r = read(g_prompt_pipe[0], &c, 1);
        (void)r;
        g_interrupted = false;
        sp.clear();
        rl_callback_handler_remove();
        fputs("\n", stdout);
        fflush(stdout);
        rl_callback_handler_install("zql> ", on_line);
        continue;
      }
      if (p[0].revents & (POLLIN | POLLHUP)) rl_callback_read_char();
    }
    rl_callback_handler_remove();
    if (!g_have_line) break;
    if (g_line.find_first_not_of(" \t") != std::string::npos) add_history(g_line.c_str());
    sp.feed(g_line + "\n", emit);
  }
  if (g_eof) putchar('\n');
  if (!hist.empty()) write_history(hist.c_str());
  return go;
}

#endif

}  // namespace

int main(int argc, char **argv) {
  Options o;
  std::vector<std::string> sql_args;
  for (int i = 1; i < argc; i++) {
    const std::string opt = argv[i];
    if (opt.size() < 2 || opt[0] != '-') {
      sql_args.push_back(opt);
      continue;
    }
    if (opt == "--") {
      for (i++; i < argc; i++) sql_args.push_back(argv[i]);
      break;
    }
    if (opt == "-h" || opt == "--help") {
      usage(stdout, argv[0]);
      return 0;
    }
    if (opt == "--version") {
      printf("zql_query (zql) %s\n", zql_version());
      return 0;
    }
    if (opt == "--csv") {
      o.format = Format::csv;
    } else if (opt == "-A") {
      o.format = Format::unaligned;
    } else if (opt == "-t") {
      o.tuples_only = true;
    } else if (opt == "-q") {
      o.quiet = true;
    } else if (opt == "--bail") {
      o.bail = true;
    } else if (opt.compare(0, 7, "--null=") == 0) {
      o.null_text = opt.substr(7);
    } else if (opt.compare(0, 14, "--fetch-count=") == 0) {
      char *end = nullptr;
      const char *v = opt.c_str() + 14;
      const unsigned long n = strtoul(v, &end, 10);
      if (*v == '\0' || *end != '\0' || n > 100000000) {
        fprintf(stderr, "--fetch-count takes a row count of 0 to 100000000\n");
        return 2;
      }
      o.fetch_count = n;
    } else if (i + 1 < argc &&
               (opt == "-S" || opt == "-u" || opt == "-f" || opt == "-a" || opt == "-F")) {
      const char *v = argv[++i];
      if (opt == "-S") o.server = v;
      if (opt == "-u") o.user = v;
      if (opt == "-f") o.file = v;
      if (opt == "-F") o.sep = v;
      if (opt == "-a") {
        char *end = nullptr;
        const unsigned long n = strtoul(v, &end, 10);
        if (*v == '\0' || *end != '\0' || n == 0 || n > 100000) {
          fprintf(stderr, "-a takes a row count of 1 to 100000\n");
          return 2;
        }
        o.array = n;
      }
    } else {
      fprintf(stderr, "%s: unknown option %s\n", argv[0], opt.c_str());
      usage(stderr, argv[0]);
      return 2;
    }
  }
  if (o.server == nullptr) {
    usage(stderr, argv[0]);
    return 2;
  }
  // Display widths of the terminal's characters; values are UTF-8.
  setlocale(LC_CTYPE, "");
  if (strcmp(nl_langinfo(CODESET), "UTF-8") != 0) setlocale(LC_CTYPE, "C.UTF-8");

  FILE *in = nullptr;
  if (sql_args.empty()) {
    in = o.file ? fopen(o.file, "r") : stdin;
    if (in == nullptr) {
      fprintf(stderr, "cannot open %s: %s\n", o.file, strerror(errno));
      return 2;
    }
  }
  const char *pwd = getenv("ZQL_PASSWORD");
  if (o.user != nullptr && pwd == nullptr) {
    fprintf(stderr, "-u needs the password in ZQL_PASSWORD\n");
    return 2;
  }
  static char out_buf[1 << 16];
  setvbuf(stdout, out_buf, _IOFBF, sizeof out_buf);

  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  if (zql_alloc_env(&env) != DSQL_SUCCESS || zql_alloc_con(env, &con) != DSQL_SUCCESS) {
    fprintf(stderr, "cannot allocate the handles\n");
    return 2;
  }
  // Empty user and password: the wallet's entry for the server text.
  if (zql_login(con, S(o.server), S(o.user ? o.user : ""), S(o.user ? pwd : "")) < 0) {
    print_diag(DSQL_HANDLE_DBC, con);
    zql_free_con(con);
    zql_free_env(env);
    return 2;
  }
  int status = 0;
  if (zql_alloc_stmt(con, &st) != DSQL_SUCCESS) {
    print_diag(DSQL_HANDLE_DBC, con);
    status = 2;
  } else {
    std::thread watch;
    sigset_t intr;
    sigemptyset(&intr);
    sigaddset(&intr, SIGINT);
    if (make_pipe(g_sig_pipe) && make_pipe(g_prompt_pipe)) {
      // Blocked before any other thread starts, so that they all inherit it.
      pthread_sigmask(SIG_BLOCK, &intr, nullptr);
      watch = std::thread(watcher);
      struct sigaction sa;
      memset(&sa, 0, sizeof sa);
      sa.sa_handler = on_sigint;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(SIGINT, &sa, nullptr);
    }
    Runner run(st, o);
    bool failed = false;
    if (!sql_args.empty()) {
      Splitter sp;
      bool go = true;
      auto emit = [&](const std::string &sql) {
        if (!go || g_interrupted) return;
        if (!run.run(sql, true)) {
          failed = true;
          if (o.bail) go = false;
        }
      };
      for (const std::string &a : sql_args) {
        sp.feed(a, emit);
        sp.finish(emit);
      }
      if (g_interrupted) failed = true;
#ifdef ZQL_QUERY_EDITLINE
    } else if (o.file == nullptr && isatty(STDIN_FILENO)) {
      run_prompt(run, o, &failed);
#endif
    } else {
      run_stream(in, run, o, &failed);
    }
    if (in != nullptr && in != stdin) fclose(in);
    if (failed) status = 1;
    signal(SIGINT, SIG_DFL);
    if (watch.joinable()) {
      const char q = 'q';
      ssize_t w = write(g_sig_pipe[1], &q, 1);
      (void)w;
      watch.join();
      pthread_sigmask(SIG_UNBLOCK, &intr, nullptr);
    }
    zql_free_stmt(st);
  }
  fflush(stdout);
  zql_logout(con);
  zql_free_con(con);
  zql_free_env(env);
  return status;
}
