// Encrypted columns of the engine. See engine_fenc.h.
#include "tools/testsrv/engine_fenc.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base/kx_le.h"
#include "tools/testsrv/engine.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/msgbuf.h"

namespace zqltestsrv {

namespace {

// Recognises encrypted columns by their declared type and looks up their keys. fenc_decl splits a
// declaration into key id and plain type; param_decl parses an INSERT's text far enough to find
// the column a marker goes into, then hands that column's declaration to fenc_decl. block and
// answer read zql_fenc_keys by key id, the first for a description's texts, the second for the
// reply to the client. The class works on the connection given to attach, which therefore has to
// come first.
constexpr sdint4 kNoKey = -30001;

void skip_blank(const char *&s) {
  while (*s && isspace(static_cast<unsigned char>(*s))) s++;
}

// Reads a double-quoted or bare identifier and moves s past it. The result is empty when neither
// starts here, which param_decl takes as a mismatch.
std::string word(const char *&s) {
  skip_blank(s);
  std::string w;
  if (*s == '"') {
    for (s++; *s && *s != '"'; s++) w += *s;
    if (*s) s++;
    return w;
  }
  while (*s && (isalnum(static_cast<unsigned char>(*s)) || *s == '_')) w += *s++;
  return w;
}

// The items of a parenthesised list at s, split at commas of depth 0.
bool list(const char *&s, std::vector<std::string> *out) {
  skip_blank(s);
  if (*s != '(') return false;
  s++;
  int depth = 0;
  std::string cur;
  for (; *s; s++) {
    if (*s == '(') depth++;
    // Only a closing parenthesis at depth 0 ends the list; an inner one just lowers the depth.
    // "(a,f(b,c))" gives "a" and "f(b,c)".
    if (*s == ')' && depth-- == 0) {
      out->push_back(cur);
      s++;
      return true;
    }
    if (*s == ',' && depth == 0) {
      out->push_back(cur);
      cur.clear();
      continue;
    }
    cur += *s;
  }
  return false;
}

std::string trim(const std::string &t) {
  size_t a = 0, b = t.size();
  while (a < b && isspace(static_cast<unsigned char>(t[a]))) a++;
  while (b > a && isspace(static_cast<unsigned char>(t[b - 1]))) b--;
  return t.substr(a, b - a);
}

}  // namespace

bool fenc_decl(const char *decl, udint4 *key_id, std::string *plain) {
  if (decl == nullptr || strncasecmp(decl, "ENC_K", 5) != 0) return false;
  char *end = nullptr;
  const unsigned long id = strtoul(decl + 5, &end, 10);
  // "ENC_K7 INT" gives key 7 and "INT"; "ENC_K INT" has no digits and "ENC_K7" no blank after
  // them, so both are refused.
  if (end == decl + 5 || !isspace(static_cast<unsigned char>(*end))) return false;
  if (key_id) *key_id = static_cast<udint4>(id);
  if (plain) *plain = trim(end);
  return true;
}

std::string fenc_markers(const std::string &sql) {
  std::string out;
  out.reserve(sql.size());
  char quote = 0;
  for (size_t i = 0; i < sql.size(); i++) {
    const char ch = sql[i];
    if (quote) {
      // A doubled quote closes the text and reopens it at the next character, so 'it''s' stays
      // quoted to its end.
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (sql.compare(i, 4, ":<?>") == 0) {
      out += '?';
      // Three here and one from the loop step over the marker's four characters.
      i += 3;
      continue;
    }
    out += ch;
  }
  return out;
}

std::vector<udbyte> engine_fenc::answer(const request &rq) {
  // The key id is the u32 at 64, so 68 bytes are the least that hold it.
  if (rq.bytes.size() < 68) return engine_refuse(rq, "no key id", kNoKey);
  const udint4 id = kx_le_get_u32(&rq.bytes[64]);
  sqlite3_stmt *q = nullptr;
  std::vector<udbyte> m;
  if (sqlite3_prepare_v2(db_, "SELECT cipher_id, feck FROM zql_fenc_keys WHERE key_id = ?", -1, &q,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(q, 1, id);
    if (sqlite3_step(q) == SQLITE_ROW) {
      const auto *p = static_cast<const udbyte *>(sqlite3_column_blob(q, 1));
      const size_t n = static_cast<size_t>(sqlite3_column_bytes(q, 1));
      // A FECK longer than a u16 says is cut in its length word only: the
      // tests make such replies on purpose.
      m.assign(70 + n, 0);
      kx_le_put_u32(&m[MSG_HEAD_OFF_STMT], rq.stmt);
      kx_le_put_u16(&m[4], rq.cmd);
      // The length leaves out the 64-byte head: a FECK of 16 bytes makes an 86-byte reply with
      // length 22.
      kx_le_put_u32(&m[6], static_cast<udint4>(m.size() - 64));
      kx_le_put_u32(&m[64], static_cast<udint4>(sqlite3_column_int64(q, 0)));
      kx_le_put_u16(&m[68], static_cast<udint2>(n));
      if (n) memcpy(&m[70], p, n);
    }
  }
  sqlite3_finalize(q);
  // m is still empty when the key is unknown and also when the table could not be queried, so both
  // end in this error.
  if (m.empty()) return engine_refuse(rq, "no column key " + std::to_string(id), kNoKey);
  return m;
}

void engine_fenc::block(udint4 key_id, engine_type plain, const std::string &type_name,
                        fenc_block *out) {
  out->key_name.clear();
  sqlite3_stmt *q = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT key_name FROM zql_fenc_keys WHERE key_id = ?", -1, &q,
                         nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(q, 1, key_id);
    if (sqlite3_step(q) == SQLITE_ROW) {
      const unsigned char *t = sqlite3_column_text(q, 0);
      if (t) out->key_name = reinterpret_cast<const char *>(t);
    }
  }
  sqlite3_finalize(q);
  out->type_name = type_name;
  for (auto &ch : out->type_name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  out->enc.plain = {plain.code, plain.prec, plain.scale, 0};
  // enc is given the c_str() of strings that out owns, so both texts must be final before this
  // point.
  out->enc.type_name = out->type_name.c_str();
  out->enc.key_id = key_id;
  out->enc.key_name = out->key_name.c_str();
}

// Works from the statement's text: INSERT INTO, a table, an optional column list, VALUES and one
// list of items. A text that departs from this shape gives false.
bool engine_fenc::param_decl(sqlite3_stmt *st, int i, udint4 *key_id, std::string *plain) {
  const char *s = sqlite3_sql(st);
  if (s == nullptr) return false;
  std::string w = word(s);
  if (strcasecmp(w.c_str(), "INSERT") != 0) return false;
  if (strcasecmp(word(s).c_str(), "INTO") != 0) return false;
  const std::string table = word(s);
  if (table.empty()) return false;
  std::vector<std::string> cols, items;
  skip_blank(s);
  if (*s == '(' && !list(s, &cols)) return false;
  if (strcasecmp(word(s).c_str(), "VALUES") != 0 || !list(s, &items)) return false;
  // The table's columns and their declared types, in order.
  std::vector<std::pair<std::string, std::string>> decl;
  sqlite3_stmt *q = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT name, type FROM pragma_table_info(?)", -1, &q, nullptr) ==
      SQLITE_OK) {
    sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(q) == SQLITE_ROW) {
      const unsigned char *n = sqlite3_column_text(q, 0), *t = sqlite3_column_text(q, 1);
      decl.emplace_back(n ? reinterpret_cast<const char *>(n) : "",
                        t ? reinterpret_cast<const char *>(t) : "");
    }
  }
  sqlite3_finalize(q);
  int marker = 0;
  for (size_t k = 0; k < items.size(); k++) {
    if (trim(items[k]) != "?") continue;
    // For INSERT INTO T(A, B) VALUES (1, ?) and i = 1, the first marker is item k = 1, which
    // selects column B.
    if (++marker != i) continue;
    std::string col;
    if (cols.empty()) {
      if (k >= decl.size()) return false;
      col = decl[k].first;
    } else {
      if (k >= cols.size()) return false;
      const char *c = cols[k].c_str();
      col = word(c);
    }
    for (const auto &d : decl)
      if (strcasecmp(d.first.c_str(), col.c_str()) == 0)
        return fenc_decl(d.second.c_str(), key_id, plain);
    return false;
  }
  return false;
}

}  // namespace zqltestsrv
