// Engine mode of the test server: statement allocation, prepare, execute
// with bound parameters (every row of an array), prepare and execute in one
// request, query results with fetches and more results, procedure calls,
// commit, rollback, close and free, run on SQLite.
#include "tools/testsrv/engine.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/kx_le.h"
#include "calc/kxtime.h"
#include "calc/xdec.h"
#include "tools/testsrv/engine_cat.h"
#include "tools/testsrv/engine_fenc.h"
#include "tools/testsrv/engine_fldr.h"
#include "tools/testsrv/engine_lob.h"
#include "tools/testsrv/engine_obj.h"
#include "tools/testsrv/engine_putdata.h"
#include "tools/testsrv/engine_rows.h"
#include "tools/testsrv/msg_writer.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_svr_write.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/types/zql_types_int.h"

namespace zqltestsrv {

namespace {

constexpr udint2 kVarcharDefault = 8188;
// Below this protocol level an execute reply carries the old 64-bit rowid
// in head bytes 43-50 instead of the 12-byte one in the body.
constexpr udint2 kRowidBodyLevel = 9;
constexpr size_t kOldRowidOff = RPL_EXEC_RS_MODE;
constexpr udint2 kNullType = 29;
// Function codes the replies of results carry at 20 (below 128 a kind is
// its own function code).
constexpr udint2 kFcQuery = 1;
constexpr udint2 kFcCall = 28;
// The table of the tables' change stamps (rs_cache), in the database file.
constexpr char kStampTable[] = "zql_table_stamps";
// The function code a statement's replies carry at 20: queries, row
// changes and calls as the client's own codes, so that it opens cursors,
// counts rows and reads rowids; everything else as a kind code that the
// client reads as no session setting.
udint2 fcode_of(udint2 type) {
  switch (type) {
    case ENGINE_STMT_QUERY:
    case ENGINE_STMT_INSERT:
    case ENGINE_STMT_DELETE:
    case ENGINE_STMT_UPDATE:
      return type;
    case ENGINE_STMT_CALL:
      return kFcCall;
    default:
      return msg_cmd_from_stmt_type(type);
  }
}
// Return codes: the end of a result, no statement left of a text.
constexpr sdint4 kNoMoreRows = -7036;
constexpr sdint4 kNoMoreResults = 111;
// An execute reply whose per-row block follows (rows that failed).
constexpr sdint4 kRowWarnings = 121;
// What an execute request asks of failing parameter rows: skip them
// (each row then runs under a savepoint of its own), at most max of them
// (0: any number).
struct row_errs {
  bool ign = false;
  udint4 max = 0;
};
constexpr udint8 kTotalUnknown = 0x7FFFFFFFFFFFFFFFull;
// The total of a fetch reply (its row count is at 28).
constexpr size_t kFetchTotal = 20;
// Bytes of rows a reply carries when the request does not say (an
// execute request never does).
constexpr size_t kPackageDefault = 64 * 1024;
// The first level whose output blocks go parameter by parameter.
constexpr udint2 kOutColumnsLevel = 12;

std::string upper_word(const char *&s) {
  while (*s && isspace(static_cast<unsigned char>(*s))) s++;
  std::string w;
  while (*s && (isalnum(static_cast<unsigned char>(*s)) || *s == '_'))
    w += static_cast<char>(toupper(static_cast<unsigned char>(*s++)));
  return w;
}

// "(p[,s])" after a type name; absent numbers stay as given.
void read_args(const char *s, int *p, int *sc) {
  while (*s && *s != '(') s++;
  if (*s != '(') return;
  char *end = nullptr;
  long v = strtol(s + 1, &end, 10);
  if (end == s + 1) return;
  *p = static_cast<int>(v < 0 ? 0 : v > 65535 ? 65535 : v);
  while (*end == ' ') end++;
  if (*end == ',') {
    const char *q = end + 1;
    v = strtol(q, &end, 10);
    if (end != q) *sc = static_cast<int>(v < 0 ? 0 : v > 65535 ? 65535 : v);
  }
}

// A statement's type by its first word.
udint2 stmt_type_of(const char *sql, sqlite3_stmt *st) {
  const char *s = sql;
  std::string w = upper_word(s);
  if (w == "INSERT" || w == "REPLACE") return ENGINE_STMT_INSERT;
  if (w == "UPDATE") return ENGINE_STMT_UPDATE;
  if (w == "DELETE") return ENGINE_STMT_DELETE;
  if (sqlite3_column_count(st) > 0) return ENGINE_STMT_QUERY;
  return ENGINE_STMT_OTHER;
}

}  // namespace

std::vector<udbyte> engine_error_reply(udint2 cmd, udint4 stmt, sdint4 code,
                                       const std::string &text) {
  std::vector<udbyte> m(64 + 16 + text.size(), 0);
  udint4 end = msg_set_errmsg(m.data(), nullptr, "", "", "", text.c_str());
  m.resize(end);
  kx_le_put_u32(&m[MSG_HEAD_OFF_STMT], stmt);
  kx_le_put_u16(&m[4], cmd);
  kx_le_put_u32(&m[6], end - 64);
  kx_le_put_u32(&m[10], static_cast<udint4>(code));
  return m;
}

std::vector<udbyte> engine_ok_reply(const request &rq) {
  msg_writer w;
  w.stmt(rq.stmt);
  return w.done(rq.cmd, 0);
}

namespace {

std::vector<udbyte> head_only(udint2 cmd, udint4 stmt) {
  std::vector<udbyte> m(64, 0);
  kx_le_put_u32(&m[MSG_HEAD_OFF_STMT], stmt);
  kx_le_put_u16(&m[4], cmd);
  return m;
}

void finish(std::vector<udbyte> &m) { kx_le_put_u32(&m[6], static_cast<udint4>(m.size() - 64)); }

// A name as clients take it: at most 128 bytes, cut at a UTF-8 character.
std::string name_of(const char *s) {
  std::string n = s ? s : "";
  if (n.size() <= RPL_NAME_MAX) return n;
  size_t k = RPL_NAME_MAX;
  while (k > 0 && (static_cast<unsigned char>(n[k]) & 0xC0) == 0x80) k--;
  return n.substr(0, k);
}

// What an execute request carries: one description per parameter, then
// rows of values, parameter by parameter.
struct param_desc {
  udbyte mode;  // 0 input, 1 output, 2 input-output
  udint4 type, prec, scale;
  std::string obj;  // an object's type name
};
struct param_val {
  const udbyte *p;  // null: NULL
  udint4 n;
};
struct params {
  std::vector<param_desc> desc;
  udint8 rows = 0;
  std::vector<param_val> vals;  // rows x parameters
};

bool is_object_type(udint4 t) {
  return t == DT_ARRAY || t == DT_CLASS || t == DT_RECORD || t == DT_SARRAY;
}

// Reads n descriptions and the rows from r to its end. False with the
// reason: a field past the end, a type the engine cannot bind from the
// wire, a length word it does not serve, bytes left over.
bool read_params(zql::msg_reader &r, udint2 n, udint8 rows, bool call, params *out,
                 std::string *why, const putdata_store *pd = nullptr, udint4 stmt = 0) {
  out->desc.resize(n);
  udint2 valued = 0;  // parameters whose values the rows carry
  for (udint2 k = 0; k < n; k++) {
    param_desc &d = out->desc[k];
    d.mode = r.u8();
    d.type = r.u32();
    d.prec = r.u32();
    d.scale = r.u32();
    if (!r.ok()) {
      *why = "description " + std::to_string(k + 1) + " runs past the end";
      return false;
    }
    if (is_object_type(d.type) && !engine_obj_param_desc(r, d.type, d.prec, &d.obj, why)) {
      *why = "parameter " + std::to_string(k + 1) + ": " + *why;
      return false;
    }
    if (d.mode != 0 && (!call || d.mode > 2)) {
      *why = "parameter " + std::to_string(k + 1) + " returns a value";
      return false;
    }
    // An output-only parameter of a call sends nothing.
    if (d.mode != 1) valued++;
  }
  if (valued == 0) {
    if (r.remaining() != 0) {
      *why = "values without parameters";
      return false;
    }
    // A call whose parameters all return values runs once.
    if (n > 0) {
      out->rows = 1;
      out->vals.assign(n, param_val{nullptr, 0});
    }
    return true;
  }
  // Every value takes its 2-byte length word at least: a row count the
  // bytes cannot hold is refused before anything is set aside for it.
  if (rows > r.remaining() / (2u * valued)) {
    *why = std::to_string(rows) + " rows do not fit in " + std::to_string(r.remaining()) + " bytes";
    return false;
  }
  out->rows = rows;
  out->vals.reserve(rows * n);
  for (udint8 row = 0; row < rows; row++) {
    for (udint2 k = 0; k < n; k++) {
      param_val v{nullptr, 0};
      if (out->desc[k].mode == 1) {
        out->vals.push_back(v);
        continue;
      }
      const sdint2 len = r.i16();
      if (len == PARAM_LEN_NULL) {
        // NULL: no bytes.
      } else if (pd &&
                 (len == PARAM_LEN_LOB_HEAD ||
                  (len == 0 && (out->desc[k].type == DT_BLOB || out->desc[k].type == DT_CLOB) &&
                   pd->take_param(stmt, static_cast<udint2>(k + 1), &v.p, &v.n)))) {
        // LOB data put ahead of the execution.
        if (len == PARAM_LEN_LOB_HEAD && !pd->take_head(r, &v.p, &v.n, why)) return false;
      } else if (len < 0) {
        *why = "row " + std::to_string(row + 1) + " parameter " + std::to_string(k + 1) +
               ": length word " + std::to_string(len);
        return false;
      } else {
        v.n = static_cast<udint4>(len);
        v.p = r.bytes(v.n);
      }
      if (!r.ok()) {
        *why = "row " + std::to_string(row + 1) + " runs past the end";
        return false;
      }
      out->vals.push_back(v);
    }
  }
  if (r.remaining() != 0) {
    *why = std::to_string(r.remaining()) + " bytes after the last row";
    return false;
  }
  return true;
}

// Typed date-time literals (DATE '...', TIME, TIMESTAMP, DATETIME), which
// SQLite does not read: the keyword goes, the quoted text stays, which is
// how SQLite keeps such values.
bool typed_literal_word(const std::string &w) {
  return strcasecmp(w.c_str(), "DATE") == 0 || strcasecmp(w.c_str(), "TIME") == 0 ||
         strcasecmp(w.c_str(), "TIMESTAMP") == 0 || strcasecmp(w.c_str(), "DATETIME") == 0;
}

bool word_char(char ch) { return isalnum(static_cast<unsigned char>(ch)) || ch == '_'; }

std::string typed_literals(const std::string &sql) {
  std::string out;
  out.reserve(sql.size());
  size_t i = 0;
  while (i < sql.size()) {
    const char ch = sql[i];
    size_t end = i + 1;
    if (ch == '\'' || ch == '"') {
      while (end < sql.size() && sql[end] != ch) end++;
      end = end < sql.size() ? end + 1 : end;
    } else if (sql.compare(i, 2, "--") == 0) {
      end = sql.find('\n', i);
      end = end == std::string::npos ? sql.size() : end;
    } else if (sql.compare(i, 2, "/*") == 0) {
      end = sql.find("*/", i + 2);
      end = end == std::string::npos ? sql.size() : end + 2;
    } else if (word_char(ch)) {
      while (end < sql.size() && word_char(sql[end])) end++;
      size_t next = end;
      while (next < sql.size() && isspace(static_cast<unsigned char>(sql[next]))) next++;
      if (next < sql.size() && sql[next] == '\'' && typed_literal_word(sql.substr(i, end - i))) {
        i = next;
        continue;
      }
    }
    out.append(sql, i, end - i);
    i = end;
  }
  return out;
}

// A typed literal the client sent as a text value: the keyword, the quoted
// text and its quotes joined by blanks ("DATE ' 2020-01-01 '"). True with
// the text inside.
bool typed_literal_value(const char *p, size_t n, std::string *inner) {
  const std::string v(p, n);
  const size_t q = v.find(" ' ");
  if (q == std::string::npos || n < q + 5 || v.compare(n - 2, 2, " '") != 0 ||
      !typed_literal_word(v.substr(0, q)))
    return false;
  *inner = v.substr(q + 3, n - 2 - (q + 3));
  return true;
}

// Binds one value as its described type. SQLITE_OK; otherwise SQLite's code
// (err empty) or SQLITE_MISMATCH with the engine's reason in err.
int bind(sqlite3_stmt *st, int k, const param_desc &d, const param_val &v, std::string *err) {
  if (v.p == nullptr) return sqlite3_bind_null(st, k);
  auto fixed = [&](udint4 want, const char *name) {
    if (v.n == want) return true;
    *err =
        std::string(name) + " takes " + std::to_string(want) + " bytes, not " + std::to_string(v.n);
    return false;
  };
  switch (d.type) {
    case DT_BIT:
    case DT_BOOLEAN:
      if (!fixed(1, "BIT")) return SQLITE_MISMATCH;
      return sqlite3_bind_int(st, k, v.p[0]);
    case DT_TINYINT:
      if (!fixed(1, "TINYINT")) return SQLITE_MISMATCH;
      return sqlite3_bind_int(st, k, static_cast<sdbyte>(v.p[0]));
    case DT_SMALLINT:
      if (!fixed(2, "SMALLINT")) return SQLITE_MISMATCH;
      return sqlite3_bind_int(st, k, static_cast<sdint2>(kx_le_get_u16(v.p)));
    case DT_INT:
      if (!fixed(4, "INT")) return SQLITE_MISMATCH;
      return sqlite3_bind_int(st, k, static_cast<sdint4>(kx_le_get_u32(v.p)));
    case DT_BIGINT:
      if (!fixed(8, "BIGINT")) return SQLITE_MISMATCH;
      return sqlite3_bind_int64(st, k, static_cast<sqlite3_int64>(kx_le_get_u64(v.p)));
    case DT_FLOAT: {
      if (!fixed(4, "FLOAT")) return SQLITE_MISMATCH;
      float f;
      memcpy(&f, v.p, 4);
      return sqlite3_bind_double(st, k, f);
    }
    case DT_DOUBLE: {
      if (!fixed(8, "DOUBLE")) return SQLITE_MISMATCH;
      double f;
      memcpy(&f, v.p, 8);
      return sqlite3_bind_double(st, k, f);
    }
    case DT_DEC: {
      // As its decimal text: exact, and SQLite's affinity of the column
      // decides what it keeps; a double would lose digits beyond 15 first.
      xdec x;
      char text[XDEC_TO_CHAR_MAX + 8];
      sdint4 len = 0;
      if (xdec_validate(v.p, static_cast<sdint4>(v.n)) != 0 ||
          xdec_move_from_nrec(nullptr, &x, v.p, static_cast<sdint4>(v.n)) != 0 ||
          xdec_to_char(&x, text, sizeof text, &len) != 0) {
        *err = "not a stored decimal";
        return SQLITE_MISMATCH;
      }
      return sqlite3_bind_text(st, k, text, len, SQLITE_TRANSIENT);
    }
    case DT_CHAR:
    case DT_VARCHAR2:
    case DT_VARCHAR:
    case DT_CLOB: {
      std::string inner;
      if (d.type == DT_VARCHAR &&
          typed_literal_value(reinterpret_cast<const char *>(v.p), v.n, &inner))
        return sqlite3_bind_text(st, k, inner.data(), static_cast<int>(inner.size()),
                                 SQLITE_TRANSIENT);
      // The values stay in the request until the statement has run.
      return sqlite3_bind_text(st, k, reinterpret_cast<const char *>(v.p), static_cast<int>(v.n),
                               SQLITE_STATIC);
    }
    case DT_BINARY:
    case DT_VARBINARY:
    case DT_BLOB:
      return sqlite3_bind_blob(st, k, v.p, static_cast<int>(v.n), SQLITE_STATIC);
    case DT_DATE:
    case DT_TIME:
    case DT_DATETIME:
    case DT_DATETIME2: {
      // As the default text of the stored form, which the result rows read
      // back.
      const udint4 want = d.type == DT_DATE   ? KX_DATE_LEN
                          : d.type == DT_TIME ? KX_TIME_LEN
                                              : (d.type == DT_DATETIME ? KXDT_LEN : KXDT2_LEN);
      if (!fixed(want, "a date-time")) return SQLITE_MISMATCH;
      kxtime t = kxtime_from_rec4(nullptr, v.p, d.type, 0, 0);
      char text[KXTIME_DATETIME_CHAR_BUF_LEN];
      kxtime_to_char(nullptr, t, d.type, d.type == DT_DATETIME2 ? 9 : 6, text);
      return sqlite3_bind_text(st, k, text, -1, SQLITE_TRANSIENT);
    }
    default:
      *err = "type " + std::to_string(d.type) + " is not served";
      return SQLITE_MISMATCH;
  }
}

}  // namespace

engine_type engine_map_decltype(const char *decl) {
  if (decl == nullptr || *decl == '\0') return {kNullType, 0, 0};
  // An encrypted column holds the client's opaque bytes.
  if (fenc_decl(decl, nullptr, nullptr)) return {DT_VARBINARY, kVarcharDefault, 0};
  const char *s = decl;
  std::string w = upper_word(s);
  std::string w2;
  {
    const char *t = s;
    w2 = upper_word(t);
  }
  int p = -1, sc = -1;
  read_args(s, &p, &sc);
  auto or_ = [](int v, int d) { return static_cast<udint2>(v < 0 ? d : v); };
  if (w == "INT" || w == "INTEGER") return {DT_INT, 4, 0};
  if (w == "BIGINT") return {DT_BIGINT, 8, 0};
  if (w == "SMALLINT") return {DT_SMALLINT, 2, 0};
  if (w == "TINYINT") return {DT_TINYINT, 1, 0};
  if (w == "BIT" || w == "BOOL" || w == "BOOLEAN") return {DT_BIT, 1, 0};
  if (w == "DOUBLE" || w == "REAL") return {DT_DOUBLE, 8, 0};
  if (w == "FLOAT") return {DT_FLOAT, 4, 0};
  if (w == "DEC" || w == "DECIMAL" || w == "NUMERIC" || w == "NUMBER")
    return {DT_DEC, or_(p, 0), or_(sc, 0)};
  if (w == "CHAR" || w == "CHARACTER") {
    if (w2 == "VARYING") return {DT_VARCHAR, or_(p, kVarcharDefault), 0};
    return {DT_CHAR, or_(p, 1), 0};
  }
  if (w == "VARCHAR" || w == "VARCHAR2") return {DT_VARCHAR, or_(p, kVarcharDefault), 0};
  if (w == "DATE") return {DT_DATE, 3, 0};
  if (w == "TIME") return {DT_TIME, 5, or_(p, 0)};
  if (w == "TIMESTAMP" || w == "DATETIME") return {DT_DATETIME, 8, or_(p, 6)};
  if (w == "BLOB" || w == "IMAGE") return {DT_BLOB, 0, 0};
  if (w == "CLOB" || w == "TEXT") return {DT_CLOB, 0, 0};
  if (w == "BINARY") return {DT_BINARY, or_(p, 1), 0};
  if (w == "VARBINARY") return {DT_VARBINARY, or_(p, kVarcharDefault), 0};
  // Anything else by SQLite's own affinity rules.
  std::string all;
  for (const char *q = decl; *q; q++)
    all += static_cast<char>(toupper(static_cast<unsigned char>(*q)));
  if (all.find("INT") != std::string::npos) return {DT_BIGINT, 8, 0};
  if (all.find("CHAR") != std::string::npos || all.find("CLOB") != std::string::npos ||
      all.find("TEXT") != std::string::npos)
    return {DT_VARCHAR, kVarcharDefault, 0};
  if (all.find("BLOB") != std::string::npos) return {DT_BLOB, 0, 0};
  if (all.find("REAL") != std::string::npos || all.find("FLOA") != std::string::npos ||
      all.find("DOUB") != std::string::npos)
    return {DT_DOUBLE, 8, 0};
  return {DT_DEC, 0, 0};
}

namespace {

// Procedures for CALL. SQLite has none: the table zql_procedures(name TEXT
// PRIMARY KEY, modes TEXT, body TEXT) holds them. modes has a letter per
// parameter: I input, O output, B both; body is one SQL statement whose
// ?N stands for parameter N. CALL name(?, ...) binds the I and B
// parameters, runs the body, and the first row it gives becomes the values
// of the O and B parameters, column by column in parameter order (NULL
// without a row or a column).
struct call_text {
  std::string name;
  size_t markers = 0;
  const char *tail = nullptr;
};

// "CALL name[(?[, ?]...)]": false with the reason.
bool parse_call(const char *sql, call_text *out, std::string *why) {
  const char *s = sql;
  upper_word(s);  // CALL
  while (isspace(static_cast<unsigned char>(*s))) s++;
  while (isalnum(static_cast<unsigned char>(*s)) || *s == '_') out->name += *s++;
  if (out->name.empty()) {
    *why = "CALL names no procedure";
    return false;
  }
  while (isspace(static_cast<unsigned char>(*s))) s++;
  if (*s == '(') {
    s++;
    while (isspace(static_cast<unsigned char>(*s))) s++;
    while (*s == '?') {
      out->markers++;
      s++;
      while (isspace(static_cast<unsigned char>(*s))) s++;
      if (*s != ',') break;
      s++;
      while (isspace(static_cast<unsigned char>(*s))) s++;
      if (*s != '?') break;
    }
    if (*s != ')') {
      *why = "the arguments of a CALL are parameter markers";
      return false;
    }
    s++;
  }
  out->tail = s;
  return true;
}

// True when nothing but blanks and semicolons is left.
bool blank(const char *t) {
  for (; t && *t; t++)
    if (!isspace(static_cast<unsigned char>(*t)) && *t != ';') return false;
  return true;
}

}  // namespace

struct engine::impl {
  // A query's rows, all stepped at execution: scrollable, the total known.
  struct result {
    std::vector<engine_type> types;
    std::vector<engine_cell> cells;  // rows x columns
    udint8 rows = 0;
    // A query of one table: each row's SQLite rowid (its bookmark); the
    // result is then updatable. Empty otherwise.
    std::vector<udint8> ids;
    // The tables read and their stamps, taken with the rows (rs_cache).
    std::vector<std::pair<udint4, sdint8>> tables;
  };
  struct stmt {
    sqlite3_stmt *st = nullptr;
    udint2 type = ENGINE_STMT_OTHER;
    std::unique_ptr<result> res;      // the open result of a query
    std::string rest;                 // statements of an executed text still to run
    bool autocommit = true;           // of the execution the rest belongs to
    std::string modes;                // a call's parameter modes (I, O, B)
    std::vector<std::string> reads;   // tables the statement reads (rs_cache)
    std::vector<std::string> writes;  // tables it changes, or whose definition (rs_cache)
  };
  std::mutex mu;
  // The session whose request holds mu, under its own lock: a cancel
  // interrupts only that session's statement. Statement ids are handed out
  // under the same lock without mu, so that the session a cancel comes
  // through gets its statement while another one's runs; they join stmts
  // at the next request that holds mu.
  std::mutex owner_mu;
  const void *owner = nullptr;
  std::vector<udint4> allocated;
  void take_allocated() {
    std::lock_guard<std::mutex> g(owner_mu);
    for (udint4 id : allocated) stmts[id] = stmt{};
    allocated.clear();
  }
  void run_for(const void *o) {
    std::lock_guard<std::mutex> g(owner_mu);
    owner = o;
  }
  sqlite3 *db = nullptr;
  udint8 counts_from = 2;
  udbyte result_mode = 0;
  bool hide_total = false;
  bool batch_rowids = false;
  bool rs_cache = false;
  bool read_only = false;
  // Tables whose rows the running statement changed (the update hook).
  std::set<std::string> touched;
  udint4 next_id = 1;
  std::map<udint4, stmt> stmts;
  putdata_store putdata;
  engine_lobs lobs;  // LOB ids, out-of-row values and bfiles
  engine_fldr fldr;  // fast loader, XA, links, subscription log, RIO
  engine_objs objs;  // object types and values
  engine_fenc fenc;  // encrypted columns and their keys

  ~impl() {
    lobs.release();
    fldr.release();
    for (auto &s : stmts) sqlite3_finalize(s.second.st);
    if (db) sqlite3_close(db);
  }
  sdint4 code() const { return kEngineErrBase - sqlite3_extended_errcode(db); }
  std::vector<udbyte> db_error(udint2 cmd, udint4 id) {
    return engine_error_reply(cmd, id, code(), sqlite3_errmsg(db));
  }
  udint4 table_id(const char *table) {
    if (table == nullptr) return 0;
    sqlite3_stmt *q = nullptr;
    udint4 id = 0;
    if (sqlite3_prepare_v2(db, "SELECT rowid FROM sqlite_schema WHERE type = 'table' AND name = ?",
                           -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(q, 1, table, -1, SQLITE_STATIC) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      id = static_cast<udint4>(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
    return id;
  }

  // A LOB value of result column i of a row (rowid -1: not of one table)
  // gets its place; one that stays out of the row needs one. 0, or the
  // error code with the reason in text.
  sdint4 place_lob(sqlite3_stmt *st, int i, sqlite3_int64 rowid, engine_cell *c,
                   std::string *text) {
    const char *table = sqlite3_column_table_name(st, i);
    const char *base = sqlite3_column_origin_name(st, i);
    if (rowid >= 0 && table && base)
      lobs.place(&c->lob, table, table_id(table), base, static_cast<udint2>(i + 1), rowid);
    if (c->lob.outrow && c->lob.id < 0) {
      *text = "column " + std::to_string(i + 1) + ": a LOB value over " +
              std::to_string(lobs.inrow_max()) + " bytes that is not a column of one table";
      return kEngineErrBase;
    }
    return 0;
  }

  // On a read-only standby: whether executing s would change anything.
  bool writes(const stmt &s) const {
    return read_only && (s.st == nullptr || !sqlite3_stmt_readonly(s.st));
  }

  std::vector<udbyte> alloc(const request &rq) {
    std::lock_guard<std::mutex> g(owner_mu);
    udint4 id = next_id++;
    if (next_id == 0xFFFFFFFFu) next_id = 1;  // all ones is the client's "no statement"
    allocated.push_back(id);
    std::vector<udbyte> m = head_only(rq.cmd, id);
    m[RPL_ALLOC_EXT_DESC] = 0;
    return m;
  }

  std::vector<udbyte> prepare(const request &rq) {
    auto it = stmts.find(rq.stmt);
    if (it == stmts.end())
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no such statement");
    const auto &b = rq.bytes;
    std::string sql;
    for (size_t i = RPL_BODY; i < b.size() && b[i] != 0; i++) sql += static_cast<char>(b[i]);
    // Executed as well: a prepare request carries no parameter values, and
    // a text of several statements runs them one result at a time.
    const bool exec = b[RQL_PREP_EXEC] == 1;
    std::vector<udbyte> e = prepare_sql(rq, it->second, sql, exec);
    if (!e.empty()) return e;
    if (exec && writes(it->second))
      return engine_error_reply(rq.cmd, rq.stmt, kStandbyWriteCode, "the standby is read-only");
    if (exec) {
      it->second.autocommit = b[RQL_PREP_AUTOCOMMIT] != 0;
      return execute(rq, it->second, it->second.autocommit, {});
    }
    return describe(rq, it->second);
  }

  // Prepare and execute in one request (91): the NUL-terminated SQL text,
  // then the parameter descriptions and rows of an execute.
  std::vector<udbyte> exec_dir(const request &rq) {
    auto it = stmts.find(rq.stmt);
    if (it == stmts.end())
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no such statement");
    const auto &b = rq.bytes;
    const void *nul = memchr(b.data() + RPL_BODY, 0, b.size() - RPL_BODY);
    if (nul == nullptr)
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase,
                                "malformed execute request: the SQL text has no end");
    const size_t end = static_cast<const udbyte *>(nul) - b.data();
    std::string sql(reinterpret_cast<const char *>(b.data() + RPL_BODY), end - RPL_BODY);
    std::vector<udbyte> e = prepare_sql(rq, it->second, sql, true);
    if (!e.empty()) return e;
    if (writes(it->second))
      return engine_error_reply(rq.cmd, rq.stmt, kStandbyWriteCode, "the standby is read-only");
    it->second.autocommit = b[RQL_EXEC_AUTOCOMMIT] != 0;
    zql::msg_reader r(b.data(), b.size(), end + 1);
    return execute_req(rq, it->second, r);
  }

  // Column descriptions of the statement's result, appended to m.
  void put_cols(std::vector<udbyte> &m, const stmt &s) {
    const int nc = s.type == ENGINE_STMT_CALL ? 0 : sqlite3_column_count(s.st);
    const size_t per = MSG_SVR_DESC_FIXED + 5 * (2 + RPL_NAME_MAX) + MSG_SVR_LOB_IDS;
    udint4 off = static_cast<udint4>(m.size());
    m.resize(m.size() + nc * per, 0);
    std::string obj_descs;  // after the columns, those of object columns
    for (int i = 0; i < nc; i++) {
      const char *decl = sqlite3_column_decltype(s.st, i);
      engine_type t = engine_map_decltype(decl);
      udint4 obj_code = 0;
      std::string obj_desc;
      if (objs.column(decl, &obj_code, &obj_desc)) {
        t = {static_cast<udint2>(obj_code), 0, 0};
        obj_descs += obj_desc;
      } else if (objs.blob_column(decl, &obj_desc)) {
        t.scale = DT_BLOB_OBJ_SCALE;
        obj_descs += obj_desc;
      }
      std::string tn = name_of(decl ? decl : "NULL");
      for (auto &ch : tn) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      const char *table = sqlite3_column_table_name(s.st, i);
      const char *schema = sqlite3_column_database_name(s.st, i);
      const char *base = sqlite3_column_origin_name(s.st, i);
      const std::string name = name_of(sqlite3_column_name(s.st, i)), tab = name_of(table),
                        sch = name_of(schema), bas = name_of(base);
      msg_svr_col c{};
      c.type = {t.code, t.prec, t.scale, 0};
      c.type_name = tn.c_str();
      c.name = name.c_str();
      c.table = tab.c_str();
      c.schema = sch.c_str();
      c.base_name = bas.c_str();
      c.nullable = 1;
      c.word3 = 1;
      int notnull = 0, autoinc = 0;
      if (table && base &&
          sqlite3_table_column_metadata(db, schema, table, base, nullptr, nullptr, &notnull,
                                        nullptr, &autoinc) == SQLITE_OK) {
        c.nullable = notnull ? 0 : 1;
        c.auto_unique = autoinc ? 1 : 0;
      }
      if (t.code == DT_BLOB || t.code == DT_CLOB) {
        c.lob = 1;
        c.table_id = table_id(table);
        c.col_id = static_cast<udint2>(i + 1);
      }
      fenc_block fb;
      udint4 kid = 0;
      std::string plain;
      if (fenc_decl(decl, &kid, &plain)) {
        fenc.block(kid, engine_map_decltype(plain.c_str()), plain, &fb);
        c.enc = &fb.enc;
      }
      msg_fill_col_desc_by_pln(m.data(), &off, &c, 0, 0, 0, 0, 1);
    }
    m.resize(off);
    m.insert(m.end(), obj_descs.begin(), obj_descs.end());
  }

  // The type a call describes its returning parameter j (0-based among
  // them) with: the body's column j.
  engine_type out_type(const stmt &s, int j) {
    if (j < sqlite3_column_count(s.st))
      return engine_value_type(engine_map_decltype(sqlite3_column_decltype(s.st, j)));
    return engine_value_type({kNullType, 0, 0});
  }

  // The prepare reply: parameter descriptions, then column descriptions.
  std::vector<udbyte> describe(const request &rq, const stmt &s) {
    const bool call = s.type == ENGINE_STMT_CALL;
    const int np = call ? static_cast<int>(s.modes.size()) : sqlite3_bind_parameter_count(s.st);
    const int nc = call ? 0 : sqlite3_column_count(s.st);
    // Every name at most 128 bytes: a description takes at most this much.
    const size_t per = MSG_SVR_DESC_FIXED + 5 * (2 + RPL_NAME_MAX) + MSG_SVR_LOB_IDS;
    std::vector<udbyte> m(RPL_BODY + np * per, 0);
    udint4 off = RPL_BODY;
    int returning = 0;
    for (int i = 1; i <= np; i++) {
      const char *n = call ? nullptr : sqlite3_bind_parameter_name(s.st, i);
      const std::string name = name_of(n && n[0] ? n + 1 : "");  // without ':', '@', '$' or '?'
      msg_svr_param p{};
      p.type = {DT_UNKNOWN, 0, 0, 0};  // SQLite does not type its parameters
      p.type_name = "DT_UNKNOWN";
      if (call && s.modes[i - 1] != 'I') {
        // A returned value has the type of the body's column it comes from.
        engine_type t = out_type(s, returning++);
        p.type = {t.code, t.prec, t.scale, 0};
        p.type_name = "";
        p.mode = s.modes[i - 1] == 'O' ? 1 : 2;
      }
      p.name = name.c_str();
      p.nullable = 1;
      fenc_block fb;
      udint4 kid = 0;
      std::string plain;
      if (!call && fenc.param_decl(s.st, i, &kid, &plain)) {
        fenc.block(kid, engine_map_decltype(plain.c_str()), plain, &fb);
        p.encrypted = 1;
        p.enc = &fb.enc;
      }
      off = msg_fill_para_desc(m.data(), off, &p, 0, 0, 0, 1);
    }
    m.resize(off);
    put_cols(m, s);
    kx_le_put_u32(&m[MSG_HEAD_OFF_STMT], rq.stmt);
    kx_le_put_u16(&m[4], rq.cmd);
    kx_le_put_u16(&m[RPL_PREP_KIND], fcode_of(s.type));
    kx_le_put_u16(&m[RPL_PREP_NPARAMS], static_cast<udint2>(np));
    kx_le_put_u16(&m[RPL_PREP_NCOLS], static_cast<udint2>(nc));
    kx_le_put_u32(&m[RPL_PREP_TRX_STATE], sqlite3_get_autocommit(db) ? 0 : 1);
    finish(m);
    return m;
  }

  // Prepares the first statement of sql on s; an empty reply, or the error
  // reply. With rest the statements after it are kept for more results,
  // otherwise a text of several is refused.
  std::vector<udbyte> prepare_sql(const request &rq, stmt &s, const std::string &text, bool rest) {
    std::string canned;
    const std::string sql = typed_literals(fenc_markers(cat_take(text, &canned) ? canned : text));
    sqlite3_finalize(s.st);
    s = stmt{};
    const char *w = sql.c_str();
    if (upper_word(w) == "CALL") return prepare_call(rq, s, sql, rest);
    std::string body, modes;
    if (engine_select_into(sql.c_str(), &body, &modes))
      return prepare_body(rq, s, body, modes, nullptr, rest, "SELECT INTO");
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    if (rs_cache) sqlite3_set_authorizer(db, note_access, &s);
    const int prc =
        sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &st, &tail);
    if (rs_cache) sqlite3_set_authorizer(db, nullptr, nullptr);
    if (prc != SQLITE_OK) return db_error(rq.cmd, rq.stmt);
    if (st == nullptr) return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no statement");
    if (!blank(tail)) {
      if (!rest) {
        sqlite3_finalize(st);
        return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "one statement at a time");
      }
      s.rest = tail;
    }
    s.st = st;
    s.type = stmt_type_of(sql.c_str(), st);
    return {};
  }

  // A CALL: the procedure's body prepared on s, its modes kept.
  std::vector<udbyte> prepare_call(const request &rq, stmt &s, const std::string &sql, bool rest) {
    call_text c;
    std::string why;
    if (!parse_call(sql.c_str(), &c, &why))
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, why);
    if (!blank(c.tail) && !rest)
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "one statement at a time");
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT modes, body FROM zql_procedures WHERE name = ? COLLATE NOCASE",
                           -1, &q, nullptr) != SQLITE_OK)
      return db_error(rq.cmd, rq.stmt);
    sqlite3_bind_text(q, 1, c.name.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(q) != SQLITE_ROW) {
      sqlite3_finalize(q);
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no such procedure: " + c.name);
    }
    const unsigned char *m = sqlite3_column_text(q, 0), *b = sqlite3_column_text(q, 1);
    std::string modes = m ? reinterpret_cast<const char *>(m) : "";
    const std::string body = b ? reinterpret_cast<const char *>(b) : "";
    sqlite3_finalize(q);
    for (auto &ch : modes) {
      ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      if (ch != 'I' && ch != 'O' && ch != 'B')
        return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase,
                                  "procedure " + c.name + ": mode '" + ch + "' is not I, O or B");
    }
    if (modes.size() != c.markers)
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase,
                                "procedure " + c.name + " takes " + std::to_string(modes.size()) +
                                    " parameters, the call gives " + std::to_string(c.markers));
    return prepare_body(rq, s, body, modes, c.tail, rest, "procedure " + c.name);
  }

  // The statement a call runs (body, its parameters of the given modes),
  // prepared on s; what names it in the errors. tail: what follows the
  // call in the request's text (null: nothing).
  std::vector<udbyte> prepare_body(const request &rq, stmt &s, const std::string &body,
                                   const std::string &modes, const char *tail_in, bool rest,
                                   const std::string &what) {
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    if (rs_cache) sqlite3_set_authorizer(db, note_access, &s);
    const int prc =
        sqlite3_prepare_v2(db, body.c_str(), static_cast<int>(body.size() + 1), &st, &tail);
    if (rs_cache) sqlite3_set_authorizer(db, nullptr, nullptr);
    if (prc != SQLITE_OK) return db_error(rq.cmd, rq.stmt);
    if (st == nullptr || !blank(tail)) {
      sqlite3_finalize(st);
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase,
                                what + ": the body is not one statement");
    }
    if (sqlite3_bind_parameter_count(st) > static_cast<int>(modes.size())) {
      sqlite3_finalize(st);
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase,
                                what + ": the body names parameters it does not have");
    }
    s.st = st;
    s.type = ENGINE_STMT_CALL;
    s.modes = modes;
    if (tail_in != nullptr && !blank(tail_in)) s.rest = tail_in;
    return {};
  }

  // An execute request (6, 13, or 91 after its SQL text): the parameter
  // descriptions and rows from the reader's position, every row run.
  std::vector<udbyte> execute_req(const request &rq, stmt &s, zql::msg_reader &r) {
    const udint2 n = kx_le_get_u16(&rq.bytes[RQL_EXEC_NPARAMS]);
    const udint8 rows = kx_le_get_u64(&rq.bytes[RQL_EXEC_ROWS]);
    params p;
    std::string why;
    if (!read_params(r, n, rows, s.type == ENGINE_STMT_CALL, &p, &why, &putdata, rq.stmt))
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase,
                                "malformed execute request: " + why);
    row_errs re;
    re.ign = rq.bytes[RQL_EXEC_IGN_BP_ERR] != 0;
    re.max = kx_le_get_u32(&rq.bytes[RQL_EXEC_BP_MAX_ERRS]);
    return execute(rq, s, rq.bytes[RQL_EXEC_AUTOCOMMIT] != 0, p, re);
  }

  // Binds parameter row `row` (the values of parameters that return one
  // only stay unbound); 0, or the code with the reason.
  sdint4 bind_row(sqlite3_stmt *st, const params &p, udint8 row, std::string *text) {
    const size_t np = p.desc.size();
    const int have = sqlite3_bind_parameter_count(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    for (size_t k = 0; k < np && static_cast<int>(k) < have; k++) {
      if (p.desc[k].mode == 1) continue;
      std::string err;
      const param_val &v = p.vals[row * np + k];
      udint8 id = 0;
      // The last marker of "... WHERE ROWID=?" given a rowid of the rows
      // finds the row of that SQLite rowid.
      if (static_cast<int>(k + 1) == have && ends_with_rowid(sqlite3_sql(st)) && v.p != nullptr &&
          engine_rowid_id(v.p, v.n, &id)) {
        sqlite3_bind_int64(st, have, static_cast<sqlite3_int64>(id));
        continue;
      }
      const int rc = is_object_type(p.desc[k].type)
                         ? objs.bind(st, static_cast<int>(k + 1), p.desc[k].type, p.desc[k].obj,
                                     v.p, v.n, &err)
                         : bind(st, static_cast<int>(k + 1), p.desc[k], v, &err);
      if (rc != SQLITE_OK) {
        *text = "parameter " + std::to_string(k + 1) + " of row " + std::to_string(row + 1) + ": " +
                (err.empty() ? sqlite3_errmsg(db) : err);
        return err.empty() ? code() : kEngineErrBase;
      }
    }
    return 0;
  }

  static bool ends_with_rowid(const char *sql) {
    static const char kTail[] = "ROWID=?";
    const size_t n = sql ? strlen(sql) : 0, t = sizeof kTail - 1;
    return n >= t && strncasecmp(sql + n - t, kTail, t) == 0;
  }

  // A query whose columns all come from one table, and not DISTINCT: the
  // same query with the rowid as its first column, or null.
  sqlite3_stmt *with_rowids(sqlite3_stmt *st) {
    const int nc = sqlite3_column_count(st);
    const char *table = nc > 0 ? sqlite3_column_table_name(st, 0) : nullptr;
    if (table == nullptr) return nullptr;
    for (int i = 0; i < nc; i++) {
      const char *t = sqlite3_column_table_name(st, i);
      if (t == nullptr || strcmp(t, table) != 0 || sqlite3_column_origin_name(st, i) == nullptr)
        return nullptr;
    }
    const char *s = sqlite3_sql(st);
    if (upper_word(s) != "SELECT") return nullptr;
    const char *after = s;
    if (upper_word(s) == "DISTINCT") return nullptr;
    const std::string sql = std::string("SELECT rowid, ") + after;
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) != SQLITE_OK || q == nullptr ||
        sqlite3_column_count(q) != nc + 1) {
      sqlite3_finalize(q);
      return nullptr;
    }
    return q;
  }

  // Character columns declared with a length refuse longer values, and
  // DECIMAL(p,s) columns values of more than p - s integer digits, as a
  // server's do: a temporary trigger per column and change (outside the
  // file's schema, so that table ids stay as they are), made again when
  // the schema changed since the last look.
  int lengths_at[2] = {-1, -1};
  int schema_version(const char *db_name) {
    sqlite3_stmt *q = nullptr;
    const std::string sql = std::string("PRAGMA ") + db_name + ".schema_version";
    int v = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      v = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    return v;
  }
  static std::string quoted(const std::string &s, char q) {
    std::string out(1, q);
    for (char ch : s) out += ch == q ? std::string(2, q) : std::string(1, ch);
    return out + q;
  }
  void keep_lengths() {
    if (schema_version("main") == lengths_at[0] && schema_version("temp") == lengths_at[1]) return;
    std::vector<std::string> make;
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT m.name, c.name, c.type FROM sqlite_schema m, "
                           "pragma_table_info(m.name) c WHERE m.type = 'table'",
                           -1, &q, nullptr) == SQLITE_OK) {
      while (sqlite3_step(q) == SQLITE_ROW) {
        const std::string t = reinterpret_cast<const char *>(sqlite3_column_text(q, 0));
        const std::string c = reinterpret_cast<const char *>(sqlite3_column_text(q, 1));
        const char *decl = reinterpret_cast<const char *>(sqlite3_column_text(q, 2));
        const char *args = decl ? strchr(decl, '(') : nullptr;
        if (args == nullptr) continue;
        const engine_type et = engine_map_decltype(decl);
        if (et.code == DT_DEC) {
          // DECIMAL(p,s): at most p - s digits before the point.
          char *end = nullptr;
          const long p = strtol(args + 1, &end, 10);
          const long sc = end && *end == ',' ? strtol(end + 1, nullptr, 10) : 0;
          if (p <= 0 || sc < 0 || sc > p || p > 38) continue;
          const std::string lim = "1e" + std::to_string(p - sc);
          const std::string why =
              quoted("value out of range for column " + t + "." + c + " (" + decl + ")", '\'');
          for (const char *on : {"INSERT", "UPDATE OF"}) {
            const std::string name = quoted("zql_prec " + t + " " + c + " " + on, '"');
            make.push_back("CREATE TEMP TRIGGER IF NOT EXISTS " + name + " BEFORE " + on +
                           (on[0] == 'U' ? " " + quoted(c, '"') : std::string()) + " ON main." +
                           quoted(t, '"') + " WHEN abs(NEW." + quoted(c, '"') + ") >= " + lim +
                           " BEGIN SELECT RAISE(ABORT, " + why + "); END");
          }
          continue;
        }
        if (et.code != DT_CHAR && et.code != DT_VARCHAR) continue;
        const long len = strtol(args + 1, nullptr, 10);  // beyond the 16 bits of a description
        if (len <= 0) continue;
        const std::string n = std::to_string(len);
        const std::string why = quoted("value too long for column " + t + "." + c + " (" + decl +
                                           ": at most " + n + " characters)",
                                       '\'');
        for (const char *on : {"INSERT", "UPDATE OF"}) {
          const std::string name = quoted("zql_len " + t + " " + c + " " + on, '"');
          make.push_back("CREATE TEMP TRIGGER IF NOT EXISTS " + name + " BEFORE " + on +
                         (on[0] == 'U' ? " " + quoted(c, '"') : std::string()) + " ON main." +
                         quoted(t, '"') + " WHEN length(NEW." + quoted(c, '"') + ") > " + n +
                         " BEGIN SELECT RAISE(ABORT, " + why + "); END");
        }
      }
    }
    sqlite3_finalize(q);
    for (const std::string &sql : make) sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    lengths_at[0] = schema_version("main");
    lengths_at[1] = schema_version("temp");
  }

  // A read-only standby reads what was committed last, statement by
  // statement: it opens no transaction of its own.
  bool begin_unless(bool autocommit) {
    return autocommit || read_only || !sqlite3_get_autocommit(db) ||
           sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  struct failed_row {
    udint8 row;
    sdint4 code;
    std::string text;
  };

  // The rows that failed, as the per-row block of the execute reply: a
  // reserved word, the count, then per row its index, code and text.
  static void put_failed_rows(std::vector<udbyte> &m, const std::vector<failed_row> &rows) {
    size_t off = m.size();
    m.resize(off + 8, 0);
    kx_le_put_u32(&m[off + 4], static_cast<udint4>(rows.size()));
    for (const failed_row &f : rows) {
      std::string t = f.text.empty() ? std::string("row failed") : f.text.substr(0, 512);
      off = m.size();
      m.resize(off + 10 + t.size());
      kx_le_put_u32(&m[off], static_cast<udint4>(f.row));
      kx_le_put_u32(&m[off + 4], static_cast<udint4>(f.code));
      kx_le_put_u16(&m[off + 8], static_cast<udint2>(t.size()));
      memcpy(&m[off + 10], t.data(), t.size());
    }
  }

  // Runs the statement once per parameter row (once without parameters),
  // all rows as one unit: a failing row undoes the rows before it, and the
  // error reply names it first in its per-row block. With failing rows to
  // skip, a failing row undoes itself alone and the reply (121) lists the
  // rows skipped; one failure past the maximum undoes every row.
  std::vector<udbyte> execute(const request &rq, stmt &s, bool autocommit, const params &p,
                              row_errs re = {}) {
    if (s.st == nullptr) return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "not prepared");
    const int want = s.type == ENGINE_STMT_CALL ? static_cast<int>(s.modes.size())
                                                : sqlite3_bind_parameter_count(s.st);
    if (want != static_cast<int>(p.desc.size()))
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase,
                                "the statement takes " + std::to_string(want) +
                                    " parameters, the request has " +
                                    std::to_string(p.desc.size()));
    s.res.reset();
    if (s.type == ENGINE_STMT_QUERY) return query(rq, s, autocommit, p);
    keep_lengths();
    // Without autocommit the statement opens a transaction that commit or
    // rollback ends.
    if (!begin_unless(autocommit)) return db_error(rq.cmd, rq.stmt);
    // The stamps of the tables a change touches are written in the
    // transaction of the change: a change outside one gets one of its own.
    touched.clear();
    std::set<udint4> stamp_ids;
    if (rs_cache)
      for (const auto &w : s.writes)
        if (udint4 id = table_id(w.c_str())) stamp_ids.insert(id);  // a table dropped
    const bool own = rs_cache && !s.writes.empty() && sqlite3_get_autocommit(db);
    if (own && sqlite3_exec(db, "SAVEPOINT engine_stamps", nullptr, nullptr, nullptr) != SQLITE_OK)
      return db_error(rq.cmd, rq.stmt);
    auto drop_own = [&] {
      if (!own) return;
      sqlite3_exec(db, "ROLLBACK TO engine_stamps", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "RELEASE engine_stamps", nullptr, nullptr, nullptr);
    };
    const size_t np = p.desc.size();
    const udint8 runs = np == 0 ? 1 : p.rows;
    // A single run is undone by SQLite itself when it fails; several rows
    // share a savepoint. A statement without parameters runs bare, so that
    // BEGIN, COMMIT and ROLLBACK texts work as they are.
    const bool unit = runs > 1;
    if (unit && sqlite3_exec(db, "SAVEPOINT engine_exec", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::vector<udbyte> e = db_error(rq.cmd, rq.stmt);
      drop_own();
      return e;
    }
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    const bool dml = s.type == ENGINE_STMT_INSERT || s.type == ENGINE_STMT_UPDATE ||
                     s.type == ENGINE_STMT_DELETE;
    const bool counts = dml && counts_from != 0 && runs >= counts_from;
    const bool call = s.type == ENGINE_STMT_CALL;
    // A call's returned values: per run, per parameter that returns one.
    std::vector<size_t> returning;
    for (size_t k = 0; k < np; k++)
      if (p.desc[k].mode != 0) returning.push_back(k);
    std::vector<engine_cell> outs;
    std::vector<sqlite3_int64> per_row;
    sdint4 code = 0;
    std::string text;
    const bool ign = re.ign && unit && !call;
    std::vector<failed_row> failed;
    udint8 at = 0;  // the row running
    // A failing row to skip is undone alone and the loop goes on; a row
    // that fails past the maximum stops it.
    auto skip = [&] {
      if (!ign) return false;
      sqlite3_reset(s.st);
      sqlite3_exec(db, "ROLLBACK TO engine_row", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "RELEASE engine_row", nullptr, nullptr, nullptr);
      if (re.max != 0 && failed.size() >= re.max) return false;
      failed.push_back({at, code, text});
      if (counts) per_row.push_back(0);
      code = 0;
      return true;
    };
    // A failure leaves the row by continue, so that the loop's test sees it.
    for (udint8 row = 0; (code == 0 || skip()) && row < runs; row++) {
      at = row;
      if (ign && sqlite3_exec(db, "SAVEPOINT engine_row", nullptr, nullptr, nullptr) != SQLITE_OK) {
        code = this->code();
        text = sqlite3_errmsg(db);
        continue;
      }
      code = bind_row(s.st, p, row, &text);
      if (code != 0) continue;
      int rc = sqlite3_step(s.st);
      if (call) {
        const size_t at = outs.size();
        outs.resize(at + returning.size());
        for (size_t j = 0; rc == SQLITE_ROW && j < returning.size() && code == 0; j++) {
          const param_desc &d = p.desc[returning[j]];
          const engine_type t{static_cast<udint2>(d.type), static_cast<udint2>(d.prec),
                              static_cast<udint2>(d.scale)};
          std::string why;
          if (static_cast<int>(j) < sqlite3_column_count(s.st) &&
              !engine_store(s.st, static_cast<int>(j), t, &outs[at + j], &why)) {
            code = kEngineErrBase;
            text = "parameter " + std::to_string(returning[j] + 1) + " of row " +
                   std::to_string(row + 1) + ": " + why;
          }
        }
        if (code != 0) continue;
      }
      while (rc == SQLITE_ROW) rc = sqlite3_step(s.st);
      if (rc != SQLITE_DONE) {
        code = this->code();
        text = sqlite3_errmsg(db);
      } else if (counts) {
        per_row.push_back(sqlite3_changes64(db));
      }
      if (code == 0 && ign) sqlite3_exec(db, "RELEASE engine_row", nullptr, nullptr, nullptr);
    }
    const bool row_failed = code != 0;
    sqlite3_reset(s.st);
    sqlite3_clear_bindings(s.st);  // the values point into the request
    // Counted before the stamps are written.
    const sqlite3_int64 changed = sqlite3_total_changes64(db) - before;
    const sqlite3_int64 last_rowid = sqlite3_last_insert_rowid(db);
    if (code == 0 && rs_cache) code = write_stamps(s.writes, stamp_ids, &text);
    auto undo = [&] {
      sqlite3_exec(db, "ROLLBACK TO engine_exec", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "RELEASE engine_exec", nullptr, nullptr, nullptr);
    };
    if (code != 0) {
      if (unit) undo();
      drop_own();
      std::vector<udbyte> e = engine_error_reply(rq.cmd, rq.stmt, code, text);
      if (unit && row_failed) {
        failed.insert(failed.begin(), {at, code, text});
        put_failed_rows(e, failed);
        finish(e);
      }
      return e;
    }
    if (unit && sqlite3_exec(db, "RELEASE engine_exec", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::vector<udbyte> e = db_error(rq.cmd, rq.stmt);
      undo();
      drop_own();
      return e;
    }
    if (own && sqlite3_exec(db, "RELEASE engine_stamps", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::vector<udbyte> e = db_error(rq.cmd, rq.stmt);
      drop_own();
      return e;
    }
    std::vector<udbyte> m = head_only(rq.cmd, rq.stmt);
    kx_le_put_u16(&m[RPL_EXEC_KIND], follows(s.rest) ? kFcCall : fcode_of(s.type));
    kx_le_put_u64(&m[RPL_EXEC_TOTAL], static_cast<udint8>(changed));
    kx_le_put_u32(&m[RPL_EXEC_TRX_STATE], sqlite3_get_autocommit(db) ? 0 : 1);
    if (call && !returning.empty()) put_out_block(m, rq.level, p, returning, outs, runs);
    if (s.type == ENGINE_STMT_INSERT || s.type == ENGINE_STMT_UPDATE) {
      // The rowid of the changed row (the last inserted one; an update
      // names no single row): from protocol level 9 in the body with its
      // companion word, below in the head (the old form: site and page
      // group 0, the row number itself).
      const sqlite3_int64 rowid = s.type == ENGINE_STMT_INSERT ? last_rowid : 0;
      if (rq.level >= kRowidBodyLevel) {
        m.resize(m.size() + 12, 0);
        kx_le_put_u64(&m[RPL_BODY], static_cast<udint8>(rowid));
      } else {
        kx_le_put_u64(&m[kOldRowidOff], static_cast<udint8>(rowid));
      }
    }
    if (counts) {
      // The rows each parameter row changed, in the order they ran.
      m[RPL_EXEC_FLAGS] |= RPL_EXEC_FLAG_COUNTS;
      size_t off = m.size();
      m.resize(off + 4 + 8 * per_row.size(), 0);
      kx_le_put_u32(&m[off], static_cast<udint4>(per_row.size()));
      off += 4;
      for (sqlite3_int64 n : per_row) {
        kx_le_put_u64(&m[off], static_cast<udint8>(n));
        off += 8;
      }
    }
    if (!failed.empty()) {
      kx_le_put_u32(&m[MSG_HEAD_OFF_RET], static_cast<udint4>(kRowWarnings));
      put_failed_rows(m, failed);
    }
    finish(m);
    return m;
  }

  // The output block of a call: row by row below level 12, parameter by
  // parameter (a value count each) from it.
  void put_out_block(std::vector<udbyte> &m, udint2 level, const params &p,
                     const std::vector<size_t> &returning, const std::vector<engine_cell> &outs,
                     udint8 runs) {
    kx_le_put_u16(&m[RPL_EXEC_OUT_FLAG], 1);
    auto type = [&](size_t j) {
      const param_desc &d = p.desc[returning[j]];
      return engine_type{static_cast<udint2>(d.type), static_cast<udint2>(d.prec),
                         static_cast<udint2>(d.scale)};
    };
    const size_t nr = returning.size();
    if (level < kOutColumnsLevel) {
      for (udint8 row = 0; row < runs; row++)
        for (size_t j = 0; j < nr; j++) engine_put_value(m, type(j), outs[row * nr + j], level);
      return;
    }
    for (size_t j = 0; j < nr; j++) {
      const size_t at = m.size();
      m.resize(at + 4);
      kx_le_put_u32(&m[at], static_cast<udint4>(runs));
      for (udint8 row = 0; row < runs; row++)
        engine_put_value(m, type(j), outs[row * nr + j], level);
    }
  }

  // A query: every row stepped into the statement's result, then the
  // reply with the first rows.
  std::vector<udbyte> query(const request &rq, stmt &s, bool autocommit, const params &p) {
    if (!p.desc.empty() && p.rows != 1)
      return engine_error_reply(
          rq.cmd, rq.stmt, kEngineErrBase,
          "a query takes one parameter row, the request has " + std::to_string(p.rows));
    if (!begin_unless(autocommit)) return db_error(rq.cmd, rq.stmt);
    // The stamps are read in the transaction the rows are read in, so that
    // they tell the state the rows are of.
    const bool own = rs_cache && sqlite3_get_autocommit(db);
    if (own && sqlite3_exec(db, "SAVEPOINT engine_read", nullptr, nullptr, nullptr) != SQLITE_OK)
      return db_error(rq.cmd, rq.stmt);
    std::string text;
    sqlite3_stmt *ided = with_rowids(s.st);
    sqlite3_stmt *q = ided ? ided : s.st;
    const int off = ided ? 1 : 0;
    sdint4 code = p.desc.empty() ? 0 : bind_row(q, p, 0, &text);
    auto res = std::make_unique<result>();
    const int nc = sqlite3_column_count(s.st);
    std::vector<std::string> obj_desc(nc);  // of the object columns
    for (int i = 0; i < nc; i++) {
      const char *decl = sqlite3_column_decltype(s.st, i);
      udint4 obj_code = 0;
      // An object column's envelopes are read as bytes.
      res->types.push_back(objs.column(decl, &obj_code, &obj_desc[i])
                               ? engine_type{DT_VARBINARY, 0, 0}
                               : engine_map_decltype(decl));
    }
    int rc = SQLITE_DONE;
    while (code == 0 && (rc = sqlite3_step(q)) == SQLITE_ROW) {
      const size_t at = res->cells.size();
      res->cells.resize(at + nc);
      if (ided) res->ids.push_back(static_cast<udint8>(sqlite3_column_int64(q, 0)));
      for (int i = 0; i < nc && code == 0; i++) {
        std::string why;
        engine_cell &c = res->cells[at + i];
        if (!engine_store(q, i + off, res->types[i], &c, &why, lobs.inrow_max()) ||
            (!obj_desc[i].empty() && !engine_objs::unwrap(obj_desc[i], &c, &why))) {
          code = kEngineErrBase;
          text = "row " + std::to_string(res->rows + 1) + " column " + std::to_string(i + 1) +
                 ": " + why;
        } else if (!c.null && (res->types[i].code == DT_BLOB || res->types[i].code == DT_CLOB)) {
          code = place_lob(s.st, i, ided ? sqlite3_column_int64(q, 0) : -1, &c, &text);
        }
      }
      res->rows++;
    }
    if (code == 0 && rc != SQLITE_DONE) {
      code = this->code();
      text = sqlite3_errmsg(db);
    }
    sqlite3_reset(s.st);
    sqlite3_clear_bindings(s.st);
    sqlite3_finalize(ided);
    if (code == 0 && rs_cache) code = read_stamps(s, &res->tables, &text);
    // Nothing was written: a savepoint that cannot be released is dropped.
    if (own && sqlite3_exec(db, "RELEASE engine_read", nullptr, nullptr, nullptr) != SQLITE_OK)
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (code != 0) return engine_error_reply(rq.cmd, rq.stmt, code, text);
    s.res = std::move(res);
    return result_reply(rq, s);
  }

  // The tables a statement reads and those it changes (rows or
  // definition), noted while it is prepared. The engine's own tables and
  // SQLite's are none of them.
  static int note_access(void *ctx, int action, const char *a1, const char *a2, const char *,
                         const char *) {
    auto *s = static_cast<stmt *>(ctx);
    const char *table = nullptr;
    std::vector<std::string> *into = &s->writes;
    switch (action) {
      case SQLITE_READ:
        table = a1;
        into = &s->reads;
        break;
      case SQLITE_INSERT:
      case SQLITE_UPDATE:
      case SQLITE_DELETE:
      case SQLITE_CREATE_TABLE:
      case SQLITE_DROP_TABLE:
        table = a1;
        break;
      case SQLITE_ALTER_TABLE:
      case SQLITE_CREATE_INDEX:
      case SQLITE_DROP_INDEX:
      case SQLITE_CREATE_TRIGGER:
      case SQLITE_DROP_TRIGGER:
        table = a2;
        break;
      default:
        return SQLITE_OK;
    }
    if (table == nullptr || !stamped(table)) return SQLITE_OK;
    std::string t = lower(table);
    for (const auto &r : *into)
      if (r == t) return SQLITE_OK;
    into->push_back(t);
    return SQLITE_OK;
  }
  static bool stamped(const char *table) {
    return strncmp(table, "sqlite_", 7) != 0 && strcasecmp(table, kStampTable) != 0;
  }
  static std::string lower(const char *s) {
    std::string t(s);
    for (auto &c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return t;
  }
  static void touch(void *ctx, int, const char *, const char *table, sqlite3_int64) {
    if (table != nullptr && stamped(table)) static_cast<impl *>(ctx)->touched.insert(lower(table));
  }
  // The stamp of table id, as the file keeps it: 0 for a table never
  // changed through an engine.
  bool stamp_of(udint4 id, sdint8 *out) {
    sqlite3_stmt *q = nullptr;
    *out = 0;
    if (sqlite3_prepare_v2(db, "SELECT stamp FROM zql_table_stamps WHERE id = ?", -1, &q,
                           nullptr) != SQLITE_OK)
      return false;
    sqlite3_bind_int64(q, 1, id);
    const int rc = sqlite3_step(q);
    if (rc == SQLITE_ROW) *out = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
  }
  // The ids and stamps of the tables s reads; 0, or the code with the
  // reason.
  sdint4 read_stamps(const stmt &s, std::vector<std::pair<udint4, sdint8>> *out,
                     std::string *text) {
    for (const auto &name : s.reads) {
      const udint4 id = table_id(name.c_str());
      sdint8 stamp = 0;
      if (id == 0) continue;
      if (!stamp_of(id, &stamp)) {
        *text = std::string("table stamps: ") + sqlite3_errmsg(db);
        return code();
      }
      out->emplace_back(id, stamp);
    }
    return 0;
  }
  // A fresh stamp for the tables a change touched: those it names (ids,
  // taken before it ran for a table it drops) and those whose rows it
  // changed. A stamp is a random value, never one a table had before, so
  // that a stamp a rollback takes back is not met again. 0, or the code
  // with the reason.
  sdint4 write_stamps(const std::vector<std::string> &writes, std::set<udint4> ids,
                      std::string *text) {
    for (const auto &w : writes)
      if (udint4 id = table_id(w.c_str())) ids.insert(id);
    for (const auto &t : touched)
      if (udint4 id = table_id(t.c_str())) ids.insert(id);
    touched.clear();
    if (ids.empty()) return 0;
    sqlite3_stmt *q = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO zql_table_stamps(id, stamp) VALUES (?, ?)",
                           -1, &q, nullptr) != SQLITE_OK) {
      *text = std::string("table stamps: ") + sqlite3_errmsg(db);
      return code();
    }
    sdint4 rc = 0;
    for (udint4 id : ids) {
      sqlite3_int64 stamp = 0;
      while (stamp == 0) {
        sqlite3_randomness(sizeof stamp, &stamp);
        stamp &= INT64_MAX;
      }
      sqlite3_reset(q);
      sqlite3_bind_int64(q, 1, id);
      sqlite3_bind_int64(q, 2, stamp);
      if (sqlite3_step(q) != SQLITE_DONE) {
        *text = std::string("table stamps: ") + sqlite3_errmsg(db);
        rc = code();
        break;
      }
    }
    sqlite3_finalize(q);
    return rc;
  }
  // The result-set cache block: a u16 count, then a u32 table id and an
  // i64 stamp a table.
  void put_cache_block(std::vector<udbyte> &m, const result &r) {
    size_t at = m.size();
    m.resize(at + 2 + r.tables.size() * 12);
    kx_le_put_u16(&m[at], static_cast<udint2>(r.tables.size()));
    at += 2;
    for (const auto &e : r.tables) {
      kx_le_put_u32(&m[at], e.first);
      kx_le_put_u64(&m[at + 4], static_cast<udint8>(e.second));
      at += 12;
    }
  }
  // Command 71: the stamps of the tables whose ids the request lists, as
  // the file keeps them (0 for an id never stamped).
  std::vector<udbyte> table_stamps(const request &rq) {
    const udint2 n = kx_le_get_u16(&rq.bytes[RPL_TAB_TS_COUNT]);
    zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
    std::vector<udbyte> m = head_only(rq.cmd, rq.stmt);
    kx_le_put_u16(&m[RPL_TAB_TS_COUNT], n);
    for (udint2 i = 0; i < n; i++) {
      const udint4 id = r.u32();
      if (!r.ok()) return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "short table list");
      sdint8 stamp = 0;
      if (!stamp_of(id, &stamp)) return db_error(rq.cmd, rq.stmt);
      const size_t at = m.size();
      m.resize(at + 8);
      kx_le_put_u64(&m[at], static_cast<udint8>(stamp));
    }
    finish(m);
    return m;
  }

  // The total a reply tells after n rows from start.
  udint8 told_total(const result &r, udint8 start, udint8 n) const {
    return hide_total && start + n < r.rows ? kTotalUnknown : r.rows;
  }

  // Rows from start, at most want and (but the first) within budget
  // bytes, appended to m in the server's form; their count, or the reason
  // in why.
  bool put_block(std::vector<udbyte> &m, const result &r, udint8 start, udint8 want, size_t budget,
                 udint2 level, udint8 *n_out, std::string *why) {
    const size_t nc = r.types.size();
    udint8 n = 0;
    size_t bytes = 0;
    while (start + n < r.rows && n < want) {
      const size_t len = engine_row_len(r.types, &r.cells[(start + n) * nc], level);
      if (n > 0 && bytes + len > budget) break;
      bytes += len;
      n++;
    }
    *n_out = n;
    const engine_cell *first = r.cells.data() + start * nc;
    const udint8 *ids = r.ids.empty() ? nullptr : r.ids.data() + start;
    if (result_mode == 2)
      return n == 0 ||
             engine_put_batches(m, r.types, first, n, level, why, batch_rowids ? ids : nullptr);
    engine_put_rows(m, r.types, first, n, start + 1, level, ids);
    return true;
  }

  // The execute reply of a query (and the more-result reply): function
  // code 1, the column descriptions, the total, the first rows.
  std::vector<udbyte> result_reply(const request &rq, const stmt &s) {
    const result &r = *s.res;
    std::vector<udbyte> m = head_only(rq.cmd, rq.stmt);
    put_cols(m, s);
    udint8 n = 0;
    std::string why;
    if (!put_block(m, r, 0, r.rows, kPackageDefault, rq.level, &n, &why))
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, why);
    // A whole result of a lone statement may be cached by the client: the
    // rows end at the end offset, the tables and their stamps follow.
    if (rs_cache && n == r.rows && !follows(s.rest)) {
      kx_le_put_u32(&m[RPL_EXEC_END_OFF], static_cast<udint4>(m.size()));
      put_cache_block(m, r);
    }
    // Statements still to run make it a result of several (function code
    // 28), which tells the client that more results may follow.
    kx_le_put_u16(&m[RPL_EXEC_KIND], follows(s.rest) ? kFcCall : kFcQuery);
    kx_le_put_u16(&m[RPL_EXEC_NCOLS], static_cast<udint2>(r.types.size()));
    kx_le_put_u64(&m[RPL_EXEC_TOTAL], told_total(r, 0, n));
    kx_le_put_u32(&m[RPL_EXEC_NROWS], static_cast<udint4>(n));
    m[RPL_EXEC_RS_MODE] = result_mode;
    // A query of one table is updatable: its rows have rowids.
    m[RPL_EXEC_UPDATABLE] = r.ids.empty() ? 0 : 1;
    // Batches carry a rowid column (after the columns) only when asked to.
    const bool rowid_col = result_mode == 2 && batch_rowids && !r.ids.empty();
    kx_le_put_u16(&m[RPL_EXEC_MODE_ARG], rowid_col          ? static_cast<udint2>(r.types.size())
                                         : result_mode == 2 ? 0xFFFF
                                                            : 0);
    kx_le_put_u32(&m[RPL_EXEC_TRX_STATE], sqlite3_get_autocommit(db) ? 0 : 1);
    finish(m);
    return m;
  }

  // CMD_FETCH: rows from a 0-based start of the open result, as many as
  // asked and the package holds; -7036 with the total past the end.
  std::vector<udbyte> fetch(const request &rq) {
    auto it = stmts.find(rq.stmt);
    if (it == stmts.end())
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no such statement");
    if (!it->second.res)
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no open result");
    const result &r = *it->second.res;
    const udint8 start = kx_le_get_u64(&rq.bytes[RQL_FETCH_FIRST_ROW]);
    const udint8 want = kx_le_get_u64(&rq.bytes[RQL_FETCH_NROWS]);
    const udint4 kib = kx_le_get_u32(&rq.bytes[RQL_FETCH_PKG_SIZE]);
    std::vector<udbyte> m = head_only(rq.cmd, rq.stmt);
    if (start >= r.rows) {
      kx_le_put_u32(&m[MSG_HEAD_OFF_RET], static_cast<udint4>(kNoMoreRows));
      kx_le_put_u64(&m[kFetchTotal], r.rows);
      return m;
    }
    udint8 n = 0;
    std::string why;
    const size_t budget = kib ? static_cast<size_t>(kib) * 1024 : kPackageDefault;
    if (!put_block(m, r, start, want ? want : 1, budget, rq.level, &n, &why))
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, why);
    kx_le_put_u64(&m[kFetchTotal], told_total(r, start, n));
    kx_le_put_u32(&m[RPL_FETCH_ROWS], static_cast<udint4>(n));
    finish(m);
    return m;
  }

  // Whether a rest of a text holds a statement: not only blanks, or
  // comments SQLite reads as no statement.
  bool follows(const std::string &rest) {
    if (blank(rest.c_str())) return false;
    const char *w = rest.c_str();
    if (upper_word(w) == "CALL") return true;
    sqlite3_stmt *st = nullptr;
    const bool none =
        sqlite3_prepare_v2(db, rest.c_str(), -1, &st, nullptr) == SQLITE_OK && st == nullptr;
    sqlite3_finalize(st);
    return !none;
  }

  // CMD_MORE_RESULT: the next statement of the executed text, answered in
  // the form of an execute reply; 111 when none is left. A statement
  // without rows answers as a call without results (function code 28, no
  // columns), its count at 24.
  std::vector<udbyte> more_result(const request &rq) {
    auto it = stmts.find(rq.stmt);
    if (it == stmts.end())
      return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no such statement");
    stmt &s = it->second;
    const std::string rest = s.rest;
    const bool autocommit = s.autocommit;
    if (!follows(rest)) {
      s.rest.clear();
      s.res.reset();
      std::vector<udbyte> m = head_only(rq.cmd, rq.stmt);
      kx_le_put_u32(&m[MSG_HEAD_OFF_RET], static_cast<udint4>(kNoMoreResults));
      return m;
    }
    std::vector<udbyte> e = prepare_sql(rq, s, rest, true);
    if (!e.empty()) return e;
    s.autocommit = autocommit;
    std::vector<udbyte> m = execute(rq, s, autocommit, {});
    if (s.type == ENGINE_STMT_QUERY || static_cast<sdint4>(kx_le_get_u32(&m[MSG_HEAD_OFF_RET])) < 0)
      return m;
    std::vector<udbyte> r = head_only(rq.cmd, rq.stmt);
    kx_le_put_u16(&r[RPL_EXEC_KIND], kFcCall);
    memcpy(&r[RPL_EXEC_TOTAL], &m[RPL_EXEC_TOTAL], 8);
    memcpy(&r[RPL_EXEC_TRX_STATE], &m[RPL_EXEC_TRX_STATE], 4);
    return r;
  }

  // The reply to a request (engine::answer).
  std::vector<udbyte> dispatch(const request &rq);

  std::vector<udbyte> trx_end(const request &rq, const char *sql) {
    if (!sqlite3_get_autocommit(db) &&
        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      return db_error(rq.cmd, rq.stmt);
    return head_only(rq.cmd, rq.stmt);
  }
};

engine::~engine() { delete p_; }

bool engine::open(const std::string &path, std::string *err) {
  delete p_;
  p_ = new impl;
  p_->counts_from = counts_from_;
  p_->result_mode = result_mode_;
  p_->hide_total = hide_total_;
  p_->batch_rowids = batch_rowids_;
  p_->rs_cache = rs_cache_;
  p_->read_only = read_only_;
  p_->lobs.inrow_max(lob_inrow_max_);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &p_->db, flags, nullptr) !=
      SQLITE_OK) {
    if (err) *err = p_->db ? sqlite3_errmsg(p_->db) : "out of memory";
    delete p_;
    p_ = nullptr;
    return false;
  }
  if (!path.empty()) {
    // WAL: readers and the writer of other servers do not block each other,
    // and a commit is in the log before the reply goes out; synchronous
    // NORMAL keeps the file consistent when a process dies at any point
    // (only a crash of the machine could lose the last commits). Writers
    // of two servers wait for each other instead of failing at once.
    sqlite3_busy_timeout(p_->db, 5000);
    std::string mode;
    auto take = [](void *out, int n, char **v, char **) {
      if (n > 0 && v[0]) *static_cast<std::string *>(out) = v[0];
      return 0;
    };
    if (sqlite3_exec(p_->db, "PRAGMA journal_mode=WAL", take, &mode, nullptr) != SQLITE_OK ||
        mode != "wal" ||
        sqlite3_exec(p_->db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (err) *err = mode.empty() ? sqlite3_errmsg(p_->db) : "journal mode " + mode + ", not wal";
      delete p_;
      p_ = nullptr;
      return false;
    }
  }
  // Clients reach only this database: no ATTACH of other files, no
  // extension loading, and no SQL that corrupts the file on purpose.
  sqlite3_limit(p_->db, SQLITE_LIMIT_ATTACHED, 0);
  if (p_->rs_cache) {
    // Every server of the file reads and writes the stamps there.
    sqlite3_update_hook(p_->db, impl::touch, p_);
    if (sqlite3_exec(p_->db,
                     "CREATE TABLE IF NOT EXISTS zql_table_stamps"
                     "(id INTEGER PRIMARY KEY, stamp INTEGER NOT NULL)",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (err) *err = sqlite3_errmsg(p_->db);
      delete p_;
      p_ = nullptr;
      return false;
    }
  }
  sqlite3_db_config(p_->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(p_->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  p_->lobs.attach(p_->db);
  p_->fldr.attach(p_->db);
  if (!p_->objs.attach(p_->db, err)) {
    delete p_;
    p_ = nullptr;
    return false;
  }
  p_->fenc.attach(p_->db);
  if (!server_params_.empty()) {
    // A temporary view: the parameters are this server's, never the file's.
    // Names compare without case, as the server's do.
    std::string sql =
        "CREATE TEMP VIEW \"V$KX_INI\" AS SELECT column1 COLLATE NOCASE AS PARA_NAME, column2 "
        "AS PARA_VALUE FROM (VALUES ";
    for (size_t i = 0; i < server_params_.size(); i++) {
      char *row = sqlite3_mprintf("%s(%Q, %d)", i ? ", " : "", server_params_[i].first.c_str(),
                                  (int)server_params_[i].second);
      sql += row;
      sqlite3_free(row);
    }
    sql += ")";
    if (sqlite3_exec(p_->db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      if (err) *err = sqlite3_errmsg(p_->db);
      delete p_;
      p_ = nullptr;
      return false;
    }
  }
  if (!bfile_dir_.empty() && !p_->lobs.bfile_root(bfile_dir_)) {
    if (err) *err = "bfile directory " + bfile_dir_ + " cannot be opened";
    delete p_;
    p_ = nullptr;
    return false;
  }
  return true;
}

void engine::interrupt(const void *owner) {
  if (p_ == nullptr || owner == nullptr) return;
  std::lock_guard<std::mutex> g(p_->owner_mu);
  if (p_->owner == owner) sqlite3_interrupt(p_->db);
}

std::vector<udbyte> engine::answer(const request &rq, const void *owner) {
  if (p_ == nullptr || rq.bytes.size() < 64) return {};
  if (rq.cmd == CMD_STMT_ALLOCATE) return p_->alloc(rq);
  std::lock_guard<std::mutex> g(p_->mu);
  p_->take_allocated();
  p_->touched.clear();
  p_->run_for(owner);
  std::vector<udbyte> m = p_->dispatch(rq);
  p_->run_for(nullptr);
  // Rows changed by a request that is no statement (a LOB write, the fast
  // loader): their tables' stamps move after the change, in the
  // transaction that is open, else on their own.
  if (p_->rs_cache && !p_->touched.empty()) {
    std::string why;
    p_->write_stamps({}, {}, &why);
  }
  return m;
}

std::vector<udbyte> engine::impl::dispatch(const request &rq) {
  if (rq.cmd != CMD_GET_LOB_DATA) lobs.release();  // the BLOB a read left open
  switch (rq.cmd) {
    case CMD_STMT_ALLOCATE:
      return alloc(rq);
    case CMD_STMT_FREE: {
      auto it = stmts.find(rq.stmt);
      if (it != stmts.end()) {
        sqlite3_finalize(it->second.st);
        stmts.erase(it);
      }
      return head_only(rq.cmd, rq.stmt);
    }
    case CMD_PREPARE:
      return prepare(rq);
    case CMD_EXECUTE:
    case CMD_EXECUTE2: {
      auto it = stmts.find(rq.stmt);
      if (it == stmts.end())
        return engine_error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no such statement");
      zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
      return execute_req(rq, it->second, r);
    }
    case CMD_EXEC_DIR:
      return exec_dir(rq);
    case CMD_FETCH:
      return fetch(rq);
    case CMD_MORE_RESULT:
      return more_result(rq);
    case CMD_TAB_TIMESTAMPS:
      return rs_cache ? table_stamps(rq) : std::vector<udbyte>{};
    case CMD_CLOSE_STMT: {
      // The result goes; statements of the text still to run stay.
      auto it = stmts.find(rq.stmt);
      if (it != stmts.end()) {
        if (it->second.st) sqlite3_reset(it->second.st);
        it->second.res.reset();
      }
      return head_only(rq.cmd, rq.stmt);
    }
    case CMD_COMMIT:
      return trx_end(rq, "COMMIT");
    case CMD_ROLLBACK:
      return trx_end(rq, "ROLLBACK");
    case CMD_GET_LOB_LEN:
    case CMD_SET_LOB_DATA:
    case CMD_LOB_TRUNCATE:
    case CMD_GET_LOB_DATA:
    case CMD_GET_DATA_ARR:
    case CMD_GET_DATA:
      return lobs.answer(rq);
    case CMD_COL_KEY:
      return fenc.answer(rq);
    default: {
      std::vector<udbyte> m = fldr.answer(rq);
      return m.empty() ? putdata.answer(rq) : m;
    }
  }
}

}  // namespace zqltestsrv
