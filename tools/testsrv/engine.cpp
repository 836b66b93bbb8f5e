// Engine mode of the test server: statement allocation, prepare, execute,
// commit, rollback, close and free, run on SQLite.
#include "tools/testsrv/engine.h"

#include <ctype.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

#include "base/kx_le.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_svr_write.h"
#include "zql/src/types/zql_types_int.h"

namespace zqltestsrv {

namespace {

// Request fields the engine reads.
enum {
  ENG_RQ_PREP_AUTOCOMMIT = 20,  // u8 prepare with execution: autocommit
  ENG_RQ_PREP_EXEC = 21,        // u8 1: execute as well
  ENG_RQ_EXEC_AUTOCOMMIT = 20,  // u8
  ENG_RQ_EXEC_NPARAMS = 21,     // u16
};
// Reply fields the engine writes beyond the named reply layouts.
enum { ENG_RP_PREP_TRX = 34 };  // i32 transaction state word of a prepare reply
constexpr udint2 kVarcharDefault = 8188;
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
    sqlite3_finalize(it->second.st);
    it->second = stmt{};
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
    it->second.st = st;
    it->second.type = stmt_type_of(sql.c_str(), st);
    if (b.size() > ENG_RQ_PREP_EXEC && b[ENG_RQ_PREP_EXEC] == 1)
      return execute(rq, it->second, b[ENG_RQ_PREP_AUTOCOMMIT] != 0);
    return describe(rq, it->second);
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
    kx_le_put_u32(&m[ENG_RP_PREP_TRX], sqlite3_get_autocommit(db) ? 0 : 1);
    finish(m);
    return m;
  }

  // Runs a statement without parameters; the reply carries the rows it changed.
  std::vector<udbyte> execute(const request &rq, const stmt &s, bool autocommit) {
    if (s.st == nullptr) return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "not prepared");
    if (sqlite3_bind_parameter_count(s.st) > 0)
      return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "parameters are not served yet");
    if (s.type == ENGINE_STMT_QUERY)
      return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "result rows are not served yet");
    // Without autocommit the statement opens a transaction that commit or
    // rollback ends.
    if (!autocommit && sqlite3_get_autocommit(db) &&
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
      return db_error(rq.cmd, rq.stmt);
    sqlite3_reset(s.st);
    const sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      std::vector<udbyte> e = db_error(rq.cmd, rq.stmt);
      sqlite3_reset(s.st);
      return e;
    }
    sqlite3_reset(s.st);
    const sqlite3_int64 changed = sqlite3_total_changes64(db) - before;
    std::vector<udbyte> m = head_only(rq.cmd, rq.stmt);
    kx_le_put_u16(&m[RPL_EXEC_KIND], msg_cmd_from_stmt_type(s.type));
    kx_le_put_u64(&m[RPL_EXEC_TOTAL], static_cast<udint8>(changed));
    kx_le_put_u32(&m[RPL_EXEC_TRX_STATE], sqlite3_get_autocommit(db) ? 0 : 1);
    if (s.type == ENGINE_STMT_INSERT || s.type == ENGINE_STMT_UPDATE) {
      // The rowid of the changed row and its companion word.
      const sqlite3_int64 rowid = sqlite3_last_insert_rowid(db);
      m.resize(m.size() + 12, 0);
      kx_le_put_u64(&m[64], static_cast<udint8>(rowid));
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
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.empty() ? ":memory:" : path.c_str(), &p_->db, flags, nullptr) !=
      SQLITE_OK) {
    if (err) *err = p_->db ? sqlite3_errmsg(p_->db) : "out of memory";
    delete p_;
    p_ = nullptr;
    return false;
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
      if (kx_le_get_u16(&rq.bytes[ENG_RQ_EXEC_NPARAMS]) != 0)
        return error_reply(rq.cmd, rq.stmt, kEngineErrBase, "parameters are not served yet");
      return p_->execute(rq, it->second, rq.bytes[ENG_RQ_EXEC_AUTOCOMMIT] != 0);
    }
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
