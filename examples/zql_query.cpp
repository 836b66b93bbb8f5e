// zql_query: runs SQL against a server and prints each result as an aligned
// table. It uses only the public headers and libzql.so, as any application.
//
//   zql_query -S host:port|service [-u user] [-f file] [-a rows] [SQL ...]
//
// The SQL comes from the arguments (each one or more statements), else
// from the file of -f, else from standard input; statements are separated
// by ';' outside quotes and comments. The password is read from the
// environment variable ZQL_PASSWORD, never from the command line (where any
// user of the machine could read it); without -u and ZQL_PASSWORD the login
// takes the wallet's entry for the service. Each statement prints its
// result (or the rows it affected), its time, and every diagnostic record
// with its code. The exit status is 0 when every statement succeeded, 1
// when one failed, 2 for a usage error or a failed login.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "zql/zql.h"
#include "zql/zql_ctypes.h"

namespace {

constexpr slength kMaxWidth = 4000;  // bytes shown of one value
constexpr ulength kDefaultArray = 100;

sdbyte *S(const char *s) { return (sdbyte *)s; }

void usage(const char *prog) {
  fprintf(stderr,
          "usage: %s -S server [-u user] [-f file] [-a rows] [SQL ...]\n"
          "  -S server  host:port, [ipv6]:port or a service name of kx_svc.conf\n"
          "  -u user    login user; the password comes from ZQL_PASSWORD\n"
          "             (without -u and ZQL_PASSWORD: the wallet's entry)\n"
          "  -f file    read the SQL from file (default: the arguments, else stdin)\n"
          "  -a rows    rows asked for per fetch (default %lu)\n",
          prog, (unsigned long)kDefaultArray);
}

// Prints the diagnostic records of a handle, each with its code.
void print_diag(sdint2 type, dhandle h, const char *kind) {
  for (sdint2 i = 1;; i++) {
    sdint4 code = 0;
    sdbyte text[1024];
    sdint2 len = 0;
    const DPRETURN rc = zql_get_diag_rec(type, h, i, &code, text, sizeof text, &len);
    if (rc != DSQL_SUCCESS && rc != DSQL_SUCCESS_WITH_INFO) break;
    fprintf(stderr, "%s [%d]: %s\n", code < 0 ? "error" : kind, code, (const char *)text);
  }
}

// Splits text into statements at ';' outside quotes ('...', "...") and
// comments (-- to the end of the line, /* ... */). Blank statements go.
std::vector<std::string> split_sql(const std::string &text) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    const size_t b = cur.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) {
      const size_t e = cur.find_last_not_of(" \t\r\n");
      out.push_back(cur.substr(b, e - b + 1));
    }
    cur.clear();
  };
  const size_t n = text.size();
  for (size_t i = 0; i < n; i++) {
    const char c = text[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside stays in the literal.
      size_t j = i + 1;
      while (j < n && !(text[j] == c && (j + 1 >= n || text[j + 1] != c)))
        j += text[j] == c ? 2 : 1;
      cur.append(text, i, (j < n ? j + 1 : n) - i);
      i = j;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      while (i < n && text[i] != '\n') i++;
      cur += '\n';
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t e = text.find("*/", i + 2);
      i = e == std::string::npos ? n : e + 1;
      cur += ' ';
    } else if (c == ';') {
      flush();
    } else {
      cur += c;
    }
  }
  flush();
  return out;
}

bool read_all(FILE *f, std::string *out) {
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  return !ferror(f);
}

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

// Bytes of a column's text buffer: the described size for texts, room for
// any number or date-time otherwise; at most kMaxWidth shown.
slength width_of(sdint2 type, ulength size) {
  slength w = 64;
  if (!numeric(type) && size > 0) w = (slength)(size < (ulength)kMaxWidth ? size : kMaxWidth);
  if (w < 64) w = 64;
  return w + 1;  // the terminator
}

// Display width of a UTF-8 text: its code points.
size_t cols_of(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

struct Column {
  std::string name;
  sdint2 type = 0;
  slength width = 0;
  std::vector<char> data;
  std::vector<slength> ind;
};

class Runner {
 public:
  Runner(dhstmt *st, ulength array) : st_(st), array_(array) {}

  // Runs one statement; false when it failed.
  bool run(const std::string &sql) {
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    bool ok = exec(sql);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double ms = double(t1.tv_sec - t0.tv_sec) * 1e3 + double(t1.tv_nsec - t0.tv_nsec) / 1e6;
    printf("Time: %.3f ms\n\n", ms);
    fflush(stdout);
    return ok;
  }

 private:
  bool check(DPRETURN rc) {
    if (rc == DSQL_SUCCESS_WITH_INFO) print_diag(DSQL_HANDLE_STMT, st_, "warning");
    if (rc == DSQL_SUCCESS || rc == DSQL_SUCCESS_WITH_INFO) return true;
    if (rc == DSQL_INVALID_HANDLE)
      fprintf(stderr, "error: invalid handle\n");
    else
      print_diag(DSQL_HANDLE_STMT, st_, "warning");
    return false;
  }

  bool exec(const std::string &sql) {
    if (!check(zql_exec_direct(st_, S(sql.c_str())))) return false;
    sdint2 ncols = 0;
    if (!check(zql_number_columns(st_, &ncols))) return false;
    if (ncols <= 0) {
      // -1: a statement that changes no rows (DDL, a transaction's end).
      sdint8 rows = -1;
      if (!check(zql_row_count(st_, &rows))) return false;
      if (rows >= 0)
        printf("%lld row%s affected\n", (long long)rows, rows == 1 ? "" : "s");
      else
        printf("done\n");
      return true;
    }
    const bool ok = query((udint2)ncols);
    zql_close_cursor(st_);
    zql_unbind_columns(st_);
    return ok;
  }

  bool query(udint2 ncols) {
    std::vector<Column> cols(ncols);
    for (udint2 i = 0; i < ncols; i++) {
      Column &c = cols[i];
      sdbyte name[256];
      sdint2 name_len = 0, digits = 0, nullable = 0;
      ulength size = 0;
      if (!check(zql_desc_column(st_, (sdint2)(i + 1), name, sizeof name, &name_len, &c.type, &size,
                                 &digits, &nullable)))
        return false;
      c.name = (const char *)name;
      c.width = width_of(c.type, size);
      c.data.resize((size_t)c.width * array_);
      c.ind.resize(array_);
      if (!check(zql_bind_col(st_, (udint2)(i + 1), RAZA_C_CHAR, c.data.data(), c.width,
                              c.ind.data())))
        return false;
    }
    ulength fetched = 0;
    if (!check(zql_set_stmt_attr(st_, RAZA_ATTR_ROW_ARRAY_SIZE, (dpointer)array_, 0))) return false;
    // Column-wise binding: each column's buffers are arrays of array_ values.
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> is_null;
    bool ok = true;
    for (;;) {
      const DPRETURN rc = zql_fetch(st_, &fetched);
      if (rc == DSQL_NO_DATA) break;
      if (!check(rc)) {
        ok = false;
        break;
      }
      for (ulength r = 0; r < fetched; r++) {
        std::vector<std::string> row(ncols);
        for (udint2 i = 0; i < ncols; i++) {
          const Column &c = cols[i];
          const slength ind = c.ind[r];
          if (ind == DSQL_NULL_DATA) {
            row[i] = "NULL";
            continue;
          }
          const char *v = &c.data[(size_t)c.width * r];
          row[i].assign(v, strnlen(v, (size_t)c.width));
        }
        rows.push_back(std::move(row));
      }
    }
    print_table(cols, rows);
    printf("(%zu row%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
    return ok;
  }

  static void print_table(const std::vector<Column> &cols,
                          const std::vector<std::vector<std::string>> &rows) {
    std::vector<size_t> w(cols.size());
    for (size_t i = 0; i < cols.size(); i++) w[i] = cols_of(cols[i].name);
    for (const auto &row : rows)
      for (size_t i = 0; i < row.size(); i++)
        if (cols_of(row[i]) > w[i]) w[i] = cols_of(row[i]);
    auto cell = [&](size_t i, const std::string &s, bool right) {
      const size_t pad = w[i] - cols_of(s);
      if (i) fputs(" | ", stdout);
      if (right) printf("%*s", (int)pad, "");
      fputs(s.c_str(), stdout);
      if (!right && i + 1 < cols.size()) printf("%*s", (int)pad, "");
    };
    for (size_t i = 0; i < cols.size(); i++) cell(i, cols[i].name, false);
    putchar('\n');
    for (size_t i = 0; i < cols.size(); i++) {
      if (i) fputs("-+-", stdout);
      for (size_t k = 0; k < w[i]; k++) putchar('-');
    }
    putchar('\n');
    for (const auto &row : rows) {
      for (size_t i = 0; i < row.size(); i++) cell(i, row[i], numeric(cols[i].type));
      putchar('\n');
    }
  }

  dhstmt *st_;
  ulength array_;
};

}  // namespace

int main(int argc, char **argv) {
  const char *server = nullptr, *user = nullptr, *file = nullptr;
  ulength array = kDefaultArray;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; i++) {
    const std::string opt = argv[i];
    if (opt == "--") {
      i++;
      break;
    }
    if (opt == "-h" || opt == "--help") {
      usage(argv[0]);
      return 0;
    }
    if (i + 1 >= argc || (opt != "-S" && opt != "-u" && opt != "-f" && opt != "-a")) {
      usage(argv[0]);
      return 2;
    }
    const char *v = argv[++i];
    if (opt == "-S") server = v;
    if (opt == "-u") user = v;
    if (opt == "-f") file = v;
    if (opt == "-a") {
      char *end = nullptr;
      const unsigned long n = strtoul(v, &end, 10);
      if (*v == '\0' || *end != '\0' || n == 0 || n > 100000) {
        fprintf(stderr, "-a takes a row count of 1 to 100000\n");
        return 2;
      }
      array = n;
    }
  }
  if (server == nullptr) {
    usage(argv[0]);
    return 2;
  }
  std::string text;
  if (i < argc) {
    for (; i < argc; i++) (text += argv[i]) += ";\n";
  } else {
    FILE *f = file ? fopen(file, "r") : stdin;
    if (f == nullptr) {
      fprintf(stderr, "cannot open %s\n", file);
      return 2;
    }
    const bool read = read_all(f, &text);
    if (f != stdin) fclose(f);
    if (!read) {
      fprintf(stderr, "cannot read the SQL\n");
      return 2;
    }
  }
  const char *pwd = getenv("ZQL_PASSWORD");
  if (user != nullptr && pwd == nullptr) {
    fprintf(stderr, "-u needs the password in ZQL_PASSWORD\n");
    return 2;
  }
  dhenv *env = nullptr;
  dhcon *con = nullptr;
  dhstmt *st = nullptr;
  if (zql_alloc_env(&env) != DSQL_SUCCESS || zql_alloc_con(env, &con) != DSQL_SUCCESS) {
    fprintf(stderr, "cannot allocate the handles\n");
    return 2;
  }
  // Empty user and password: the wallet's entry for the server text.
  if (zql_login(con, S(server), S(user ? user : ""), S(user ? pwd : "")) < 0) {
    print_diag(DSQL_HANDLE_DBC, con, "warning");
    zql_free_con(con);
    zql_free_env(env);
    return 2;
  }
  int status = 0;
  if (zql_alloc_stmt(con, &st) != DSQL_SUCCESS) {
    print_diag(DSQL_HANDLE_DBC, con, "warning");
    status = 2;
  } else {
    Runner run(st, array);
    for (const std::string &sql : split_sql(text)) {
      printf("%s\n", sql.c_str());
      fflush(stdout);  // before any diagnostic on stderr
      if (!run.run(sql)) status = 1;
    }
    zql_free_stmt(st);
  }
  zql_logout(con);
  zql_free_con(con);
  zql_free_env(env);
  return status;
}
