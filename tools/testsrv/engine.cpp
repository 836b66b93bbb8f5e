// Engine mode of the test server: statement allocation, prepare, execute
// with bound parameters (every row of an array), prepare and execute in one
// request, commit, rollback, close and free, run on SQLite.
#include "tools/testsrv/engine.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "base/kx_le.h"
#include "calc/xdec.h"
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

std::vector<udbyte> error_reply(udint2 cmd, udint4 stmt, sdint4 code, const std::string &text) {
  std::vector<udbyte> m(64 + 16 + text.size(), 0);
  udint4 end = msg_set_errmsg(m.data(), nullptr, "", "", "", text.c_str());
  m.resize(end);
  kx_le_put_u32(&m[MSG_HEAD_OFF_STMT], stmt);
  kx_le_put_u16(&m[4], cmd);
  kx_le_put_u32(&m[6], end - 64);
  kx_le_put_u32(&m[10], static_cast<udint4>(code));
  return m;
}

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
bool read_params(zql::msg_reader &r, udint2 n, udint8 rows, params *out, std::string *why) {
  out->desc.resize(n);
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
    if (is_object_type(d.type)) {
      *why = "parameter " + std::to_string(k + 1) + " is of an object type";
      return false;
    }
    if (d.mode != 0) {
      *why = "parameter " + std::to_string(k + 1) + " returns a value";
      return false;
    }
  }
  if (n == 0) {
    if (r.remaining() != 0) {
      *why = "values without parameters";
      return false;
    }
    return true;
  }
  // Every value takes its 2-byte length word at least: a row count the
  // bytes cannot hold is refused before anything is set aside for it.
  if (rows > r.remaining() / (2u * n)) {
    *why = std::to_string(rows) + " rows do not fit in " + std::to_string(r.remaining()) + " bytes";
    return false;
  }
  out->rows = rows;
  out->vals.reserve(rows * n);
  for (udint8 row = 0; row < rows; row++) {
    for (udint2 k = 0; k < n; k++) {
      const sdint2 len = r.i16();
      param_val v{nullptr, 0};
      if (len == PARAM_LEN_NULL) {
        // NULL: no bytes.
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
    case DT_CLOB:
      // The values stay in the request until the statement has run.
      return sqlite3_bind_text(st, k, reinterpret_cast<const char *>(v.p), static_cast<int>(v.n),
                               SQLITE_STATIC);
    case DT_BINARY:
    case DT_VARBINARY:
    case DT_BLOB:
      return sqlite3_bind_blob(st, k, v.p, static_cast<int>(v.n), SQLITE_STATIC);
    default:
      *err = "type " + std::to_string(d.type) + " is not served";
      return SQLITE_MISMATCH;
  }
}

}  // namespace

engine_type engine_map_decltype(const char *decl) {
  if (decl == nullptr || *decl == '\0') return {kNullType, 0, 0};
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

struct engine::impl {
  struct stmt {
    sqlite3_stmt *st = nullptr;
    udint2 type = ENGINE_STMT_OTHER;
  };
  std::mutex mu;
  sqlite3 *db = nullptr;
  udint8 counts_from = 2;
  udint4 next_id = 1;
  std::map<udint4, stmt> stmts;

  ~impl() {
    for (auto &s : stmts) sqlite3_finalize(s.second.st);
    if (db) sqlite3_close(db);
  }
  sdint4 code() const { return kEngineErrBase - sqlite3_extended_errcode(db); }
  std::vector<udbyte> db_error(udint2 cmd, udint4 id) {
    return error_reply(cmd, id, code(), sqlite3_errmsg(db));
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

  std::vector<udbyte> alloc(const request &rq) {
    udint4 id = next_id++;
    if (next_id == 0xFFFFFFFFu) next_id = 1;  // all ones is the client's "no statement"
    stmts[id] = stmt{};
    std::vector<udbyte> m = head_only(rq.cmd, id);
    m[RPL_ALLOC_EXT_DESC] = 0;
    return m;
  }

  std::vector<udbyte> prepare(const request &rq) {
    auto it = stmts.find(rq.stmt);
    if (it == stmts.end()) return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no such statement");
    const auto &b = rq.bytes;
    std::string sql;
    for (size_t i = RPL_BODY; i < b.size() && b[i] != 0; i++) sql += static_cast<char>(b[i]);
    std::vector<udbyte> e = prepare_sql(rq, it->second, sql);
    if (!e.empty()) return e;
    // Executed as well: a prepare request carries no parameter values.
    if (b[RQL_PREP_EXEC] == 1) return execute(rq, it->second, b[RQL_PREP_AUTOCOMMIT] != 0, {});
    return describe(rq, it->second);
  }

  // Prepare and execute in one request (91): the NUL-terminated SQL text,
  // then the parameter descriptions and rows of an execute.
  std::vector<udbyte> exec_dir(const request &rq) {
    auto it = stmts.find(rq.stmt);
    if (it == stmts.end()) return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no such statement");
    const auto &b = rq.bytes;
    const void *nul = memchr(b.data() + RPL_BODY, 0, b.size() - RPL_BODY);
    if (nul == nullptr)
      return error_reply(rq.cmd, rq.stmt, kEngineErrBase,
                         "malformed execute request: the SQL text has no end");
    const size_t end = static_cast<const udbyte *>(nul) - b.data();
    std::string sql(reinterpret_cast<const char *>(b.data() + RPL_BODY), end - RPL_BODY);
    std::vector<udbyte> e = prepare_sql(rq, it->second, sql);
    if (!e.empty()) return e;
    zql::msg_reader r(b.data(), b.size(), end + 1);
    return execute_req(rq, it->second, r);
  }

  // The prepare reply: parameter descriptions, then column descriptions.
  std::vector<udbyte> describe(const request &rq, const stmt &s) {
    const int np = sqlite3_bind_parameter_count(s.st), nc = sqlite3_column_count(s.st);
    // Every name at most 128 bytes: a description takes at most this much.
    const size_t per = MSG_SVR_DESC_FIXED + 5 * (2 + RPL_NAME_MAX) + MSG_SVR_LOB_IDS;
    std::vector<udbyte> m(RPL_BODY + (np + nc) * per, 0);
    udint4 off = RPL_BODY;
    for (int i = 1; i <= np; i++) {
      const char *n = sqlite3_bind_parameter_name(s.st, i);
      const std::string name = name_of(n && n[0] ? n + 1 : "");  // without ':', '@', '$' or '?'
      msg_svr_param p{};
      p.type = {DT_UNKNOWN, 0, 0, 0};  // SQLite does not type its parameters
      p.type_name = "DT_UNKNOWN";
      p.name = name.c_str();
      p.nullable = 1;
      off = msg_fill_para_desc(m.data(), off, &p, 0, 0, 0, 0);
    }
    for (int i = 0; i < nc; i++) {
      const char *decl = sqlite3_column_decltype(s.st, i);
      engine_type t = engine_map_decltype(decl);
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
      msg_fill_col_desc_by_pln(m.data(), &off, &c, 0, 0, 0, 0, 0);
    }
    m.resize(off);
    kx_le_put_u32(&m[MSG_HEAD_OFF_STMT], rq.stmt);
    kx_le_put_u16(&m[4], rq.cmd);
    kx_le_put_u16(&m[RPL_PREP_KIND], msg_cmd_from_stmt_type(s.type));
    kx_le_put_u16(&m[RPL_PREP_NPARAMS], static_cast<udint2>(np));
    kx_le_put_u16(&m[RPL_PREP_NCOLS], static_cast<udint2>(nc));
    kx_le_put_u32(&m[RPL_PREP_TRX_STATE], sqlite3_get_autocommit(db) ? 0 : 1);
    finish(m);
    return m;
  }

  // Prepares sql on s (one statement); an empty reply, or the error reply.
  std::vector<udbyte> prepare_sql(const request &rq, stmt &s, const std::string &sql) {
    sqlite3_finalize(s.st);
    s = stmt{};
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size() + 1), &st, &tail) !=
        SQLITE_OK)
      return db_error(rq.cmd, rq.stmt);
    if (st == nullptr) return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no statement");
    for (const char *t = tail; t && *t; t++) {
      if (!isspace(static_cast<unsigned char>(*t)) && *t != ';') {
        sqlite3_finalize(st);
        return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "one statement at a time");
      }
    }
    s.st = st;
    s.type = stmt_type_of(sql.c_str(), st);
    return {};
  }

  // An execute request (6, 13, or 91 after its SQL text): the parameter
  // descriptions and rows from the reader's position, every row run.
  std::vector<udbyte> execute_req(const request &rq, stmt &s, zql::msg_reader &r) {
    const udint2 n = kx_le_get_u16(&rq.bytes[RQL_EXEC_NPARAMS]);
    const udint8 rows = kx_le_get_u64(&rq.bytes[RQL_EXEC_ROWS]);
    params p;
    std::string why;
    if (!read_params(r, n, rows, &p, &why))
      return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "malformed execute request: " + why);
    return execute(rq, s, rq.bytes[RQL_EXEC_AUTOCOMMIT] != 0, p);
  }

  // Runs the statement once per parameter row (once without parameters),
  // all rows as one unit: a failing row undoes the rows before it. The
  // reply carries the rows they changed.
  std::vector<udbyte> execute(const request &rq, const stmt &s, bool autocommit, const params &p) {
    if (s.st == nullptr) return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "not prepared");
    const int want = sqlite3_bind_parameter_count(s.st);
    if (want != static_cast<int>(p.desc.size()))
      return error_reply(rq.cmd, rq.stmt, kEngineErrBase,
                         "the statement takes " + std::to_string(want) +
                             " parameters, the request has " + std::to_string(p.desc.size()));
    if (s.type == ENGINE_STMT_QUERY)
      return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "result rows are not served yet");
    // Without autocommit the statement opens a transaction that commit or
    // rollback ends.
    if (!autocommit && sqlite3_get_autocommit(db) &&
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
      return db_error(rq.cmd, rq.stmt);
    const size_t np = p.desc.size();
    const udint8 runs = np == 0 ? 1 : p.rows;
    // A single run is undone by SQLite itself when it fails; several rows
    // share a savepoint. A statement without parameters runs bare, so that
    // BEGIN, COMMIT and ROLLBACK texts work as they are.
    const bool unit = runs > 1;
    if (unit && sqlite3_exec(db, "SAVEPOINT engine_exec", nullptr, nullptr, nullptr) != SQLITE_OK)
      return db_error(rq.cmd, rq.stmt);
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    const bool dml = s.type == ENGINE_STMT_INSERT || s.type == ENGINE_STMT_UPDATE ||
                     s.type == ENGINE_STMT_DELETE;
    const bool counts = dml && counts_from != 0 && runs >= counts_from;
    std::vector<sqlite3_int64> per_row;
    sdint4 code = 0;
    std::string text;
    for (udint8 row = 0; row < runs && code == 0; row++) {
      sqlite3_reset(s.st);
      sqlite3_clear_bindings(s.st);
      for (size_t k = 0; k < np && code == 0; k++) {
        std::string err;
        const int rc = bind(s.st, static_cast<int>(k + 1), p.desc[k], p.vals[row * np + k], &err);
        if (rc != SQLITE_OK) {
          code = err.empty() ? this->code() : kEngineErrBase;
          text = "parameter " + std::to_string(k + 1) + " of row " + std::to_string(row + 1) +
                 ": " + (err.empty() ? sqlite3_errmsg(db) : err);
        }
      }
      if (code != 0) break;
      int rc;
      while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) {
        code = this->code();
        text = sqlite3_errmsg(db);
      } else if (counts) {
        per_row.push_back(sqlite3_changes64(db));
      }
    }
    sqlite3_reset(s.st);
    sqlite3_clear_bindings(s.st);  // the values point into the request
    auto undo = [&] {
      sqlite3_exec(db, "ROLLBACK TO engine_exec", nullptr, nullptr, nullptr);
      sqlite3_exec(db, "RELEASE engine_exec", nullptr, nullptr, nullptr);
    };
    if (code != 0) {
      if (unit) undo();
      return error_reply(rq.cmd, rq.stmt, code, text);
    }
    const sqlite3_int64 changed = sqlite3_total_changes64(db) - before;
    if (unit && sqlite3_exec(db, "RELEASE engine_exec", nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::vector<udbyte> e = db_error(rq.cmd, rq.stmt);
      undo();
      return e;
    }
    std::vector<udbyte> m = head_only(rq.cmd, rq.stmt);
    kx_le_put_u16(&m[RPL_EXEC_KIND], msg_cmd_from_stmt_type(s.type));
    kx_le_put_u64(&m[RPL_EXEC_TOTAL], static_cast<udint8>(changed));
    kx_le_put_u32(&m[RPL_EXEC_TRX_STATE], sqlite3_get_autocommit(db) ? 0 : 1);
    if (s.type == ENGINE_STMT_INSERT || s.type == ENGINE_STMT_UPDATE) {
      // The rowid of the changed row (the last inserted one; an update
      // names no single row): from protocol level 9 in the body with its
      // companion word, below in the head (the old form: site and page
      // group 0, the row number itself).
      const sqlite3_int64 rowid = s.type == ENGINE_STMT_INSERT ? sqlite3_last_insert_rowid(db) : 0;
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
    finish(m);
    return m;
  }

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
  sqlite3_db_config(p_->db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(p_->db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return true;
}

std::vector<udbyte> engine::answer(const request &rq) {
  if (p_ == nullptr || rq.bytes.size() < 64) return {};
  std::lock_guard<std::mutex> g(p_->mu);
  switch (rq.cmd) {
    case CMD_STMT_ALLOCATE:
      return p_->alloc(rq);
    case CMD_STMT_FREE: {
      auto it = p_->stmts.find(rq.stmt);
      if (it != p_->stmts.end()) {
        sqlite3_finalize(it->second.st);
        p_->stmts.erase(it);
      }
      return head_only(rq.cmd, rq.stmt);
    }
    case CMD_PREPARE:
      return p_->prepare(rq);
    case CMD_EXECUTE:
    case CMD_EXECUTE2: {
      auto it = p_->stmts.find(rq.stmt);
      if (it == p_->stmts.end())
        return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "no such statement");
      zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
      return p_->execute_req(rq, it->second, r);
    }
    case CMD_EXEC_DIR:
      return p_->exec_dir(rq);
    case CMD_CLOSE_STMT: {
      auto it = p_->stmts.find(rq.stmt);
      if (it != p_->stmts.end() && it->second.st) sqlite3_reset(it->second.st);
      return head_only(rq.cmd, rq.stmt);
    }
    case CMD_COMMIT:
      return p_->trx_end(rq, "COMMIT");
    case CMD_ROLLBACK:
      return p_->trx_end(rq, "ROLLBACK");
    default:
      return {};
  }
}

}  // namespace zqltestsrv
