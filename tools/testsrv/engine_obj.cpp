// Object values in engine mode. See engine_obj.h.
#include "tools/testsrv/engine_obj.h"

#include <ctype.h>
#include <sqlite3.h>
#include <string.h>
#include <strings.h>

#include "base/kx_le.h"
#include "zql/src/types/zql_types_int.h"

namespace zqltestsrv {

namespace {

// "ZOBJ": the first word of every stored object value.
constexpr udint4 kTag = 0x4A424F5Au;
// A stored value starts with two little-endian u32 words, the tag and the length of the type
// description; the description and then the value's own bytes follow.
constexpr size_t kHead = 8;
constexpr size_t kNameMax = 128;

// The last of the dot-separated double-quoted names of text ("" a quote
// inside a name). False when text is not such a list.
bool last_name(const char *text, std::string *out) {
  const char *p = text;
  for (;;) {
    // At the end of the text this reads the NUL and fails, so an empty text or one ending in a dot
    // is refused before p moves on.
    if (*p++ != '"') return false;
    std::string n;
    for (;;) {
      if (*p == 0) return false;
      if (*p == '"') {
        // A quote followed by another is skipped here and the second one is added below:
        // "S"."T""X" gives T"X.
        if (p[1] != '"') break;
        p++;
      }
      n += *p++;
    }
    p++;
    *out = n;
    // Each name overwrites the one before, so out ends with the last. Only that one has to be
    // non-empty, and out may hold an earlier name when the result is false.
    if (*p == 0) return !n.empty();
    if (*p++ != '.') return false;
  }
}

// The name of an "OBJECT <name>" declaration, or empty.
std::string declared_name(const char *decl) {
  // Whitespace must follow the word, so OBJECTS or a bare OBJECT declares no name.
  if (decl == nullptr || strncasecmp(decl, "OBJECT", 6) != 0 ||
      !isspace(static_cast<unsigned char>(decl[6])))
    return {};
  const char *p = decl + 6;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  std::string n(p);
  while (!n.empty() && isspace(static_cast<unsigned char>(n.back()))) n.pop_back();
  return n;
}

// The SQL function behind SF_DESCRIBE_TYPE. Its user data is the engine_objs that attach
// registered, so that object must live as long as the connection can call the function. A NULL
// argument has no text and ends in the same error as a badly quoted one.
void describe_type(sqlite3_context *ctx, int argc, sqlite3_value **argv) {
  const auto *objs = static_cast<const engine_objs *>(sqlite3_user_data(ctx));
  const unsigned char *arg = argc == 1 ? sqlite3_value_text(argv[0]) : nullptr;
  std::string name, desc;
  if (arg == nullptr || !last_name(reinterpret_cast<const char *>(arg), &name)) {
    sqlite3_result_error(ctx, "SF_DESCRIBE_TYPE takes a quoted type name", -1);
    return;
  }
  if (!objs->lookup(name, &desc)) {
    const std::string text = "type " + name + " is not known";
    sqlite3_result_error(ctx, text.c_str(), -1);
    return;
  }
  sqlite3_result_blob(ctx, desc.data(), static_cast<int>(desc.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool engine_obj_type(udint4 code) {
  return code == DT_ARRAY || code == DT_CLASS || code == DT_RECORD || code == DT_SARRAY;
}

// Takes len bytes from r whether or not they prove valid, then reads them through a reader of
// their own, so a name length cannot reach into the fields behind. The layout is u32 code, u16
// name length, name: a 3-byte name needs len of at least 9, and bytes after the name are ignored.
// name is set only on success.
bool engine_obj_param_desc(zql::msg_reader &r, udint4 code, udint4 len, std::string *name,
                           std::string *why) {
  const udbyte *p = r.bytes(len);
  if (!r.ok()) {
    *why = "its type description runs past the end";
    return false;
  }
  zql::msg_reader d(p, len);
  const udint4 c = d.u32();
  const udint2 n = d.u16();
  const udbyte *text = d.bytes(n);
  if (!d.ok() || c != code) {
    *why = "its type description is not one of type " + std::to_string(code);
    return false;
  }
  if (n == 0 || n > kNameMax) {
    *why = "its type's name has " + std::to_string(n) + " bytes";
    return false;
  }
  name->assign(reinterpret_cast<const char *>(text), n);
  return true;
}

// Takes the output list out of a SELECT and numbers the markers left. SELECT a INTO ?, ? FROM t
// WHERE b = ? becomes SELECT a FROM t WHERE b = ?3 with modes OOI, where letter k (from 1) belongs
// to parameter k. On false body is untouched, but modes may already be filled.
bool engine_select_into(const char *sql, std::string *body, std::string *modes) {
  auto word_at = [](const char *p, const char *w) {
    const size_t n = strlen(w);
    return strncasecmp(p, w, n) == 0 && !isalnum(static_cast<unsigned char>(p[n])) && p[n] != '_';
  };
  const char *p = sql;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  if (!word_at(p, "SELECT")) return false;
  // The INTO word at the top level: outside quotes and parentheses.
  const char *into = nullptr;
  int depth = 0;
  for (const char *q = p; *q && into == nullptr; q++) {
    if (*q == '\'' || *q == '"') {
      const char end = *q;
      // A doubled quote ends one literal and at once starts another, which skips the same text. An
      // unclosed one returns false, before the outer loop could step past the NUL.
      while (*++q && *q != end) {
      }
      if (*q == 0) return false;
    } else if (*q == '(') {
      depth++;
    } else if (*q == ')') {
      depth--;
    } else if (depth == 0 && q > p && isspace(static_cast<unsigned char>(q[-1])) &&
               word_at(q, "INTO")) {
      into = q;
    }
  }
  if (into == nullptr) return false;
  const char *m = into + 4;
  size_t outs = 0;
  for (;;) {
    while (isspace(static_cast<unsigned char>(*m))) m++;
    // Only markers count as outputs; INTO followed by a name makes the whole statement not of this
    // form.
    if (*m != '?') return false;
    outs++;
    m++;
    while (isspace(static_cast<unsigned char>(*m))) m++;
    if (*m != ',') break;
    m++;
  }
  std::string out(sql, static_cast<size_t>(into - sql));
  modes->assign(outs, 'O');
  // The query's own markers take the numbers after the outputs.
  for (const char *q = m; *q; q++) {
    if (*q == '\'' || *q == '"') {
      const char end = *q;
      out += *q;
      while (*++q && *q != end) out += *q;
      if (*q == 0) return false;
      out += *q;
    } else if (*q == '?') {
      // The letter goes in first, so the new size is this marker's number: after two outputs the
      // first input is ?3.
      modes->push_back('I');
      out += '?';
      out += std::to_string(modes->size());
    } else {
      out += *q;
    }
  }
  *body = out;
  return true;
}

bool engine_objs::attach(sqlite3 *db, std::string *err) {
  db_ = db;
  // Direct only: no view or trigger of the database calls it.
  if (sqlite3_create_function(
          db, "SF_DESCRIBE_TYPE", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
          const_cast<engine_objs *>(this), describe_type, nullptr, nullptr) != SQLITE_OK) {
    if (err) *err = sqlite3_errmsg(db);
    return false;
  }
  return true;
}

// desc is written only when the type is found. A failed prepare, such as for a database without
// the table, leaves q null, which finalize accepts, and counts as not found.
bool engine_objs::lookup(const std::string &name, std::string *desc) const {
  sqlite3_stmt *q = nullptr;
  bool found = false;
  if (db_ != nullptr &&
      sqlite3_prepare_v2(db_, "SELECT descr FROM zql_obj_types WHERE name = ?", -1, &q, nullptr) ==
          SQLITE_OK &&
      sqlite3_bind_text(q, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC) ==
          SQLITE_OK &&
      sqlite3_step(q) == SQLITE_ROW) {
    const void *p = sqlite3_column_blob(q, 0);
    const int n = sqlite3_column_bytes(q, 0);
    // A description begins with an object type's code.
    if (p != nullptr && n >= 4 && engine_obj_type(kx_le_get_u32(static_cast<const udbyte *>(p)))) {
      // Copied before finalize, which ends the life of p. The 4-byte minimum above lets callers
      // read the type code from desc without a length check.
      desc->assign(static_cast<const char *>(p), static_cast<size_t>(n));
      found = true;
    }
  }
  sqlite3_finalize(q);
  return found;
}

// Stores a value as head, description and bytes: a 20-byte description and 5 bytes of value make a
// blob of 33. A null v binds NULL, while a non-null v with n of 0 still stores the head and
// description. err is set only for the two type mismatches, not when SQLite's own bind fails.
int engine_objs::bind(sqlite3_stmt *st, int k, udint4 code, const std::string &name,
                      const udbyte *v, udint4 n, std::string *err) const {
  if (v == nullptr) return sqlite3_bind_null(st, k);
  std::string desc;
  if (!lookup(name, &desc)) {
    *err = "type " + name + " is not known";
    return SQLITE_MISMATCH;
  }
  if (kx_le_get_u32(reinterpret_cast<const udbyte *>(desc.data())) != code) {
    *err = "type " + name + " is not of type code " + std::to_string(code);
    return SQLITE_MISMATCH;
  }
  std::string env(kHead, '\0');
  kx_le_put_u32(reinterpret_cast<udbyte *>(&env[0]), kTag);
  kx_le_put_u32(reinterpret_cast<udbyte *>(&env[4]), static_cast<udint4>(desc.size()));
  env += desc;
  env.append(reinterpret_cast<const char *>(v), n);
  return sqlite3_bind_blob(st, k, env.data(), static_cast<int>(env.size()), SQLITE_TRANSIENT);
}

bool engine_objs::column(const char *decl, udint4 *code, std::string *desc) const {
  const std::string name = declared_name(decl);
  if (name.empty() || !lookup(name, desc)) return false;
  *code = kx_le_get_u32(reinterpret_cast<const udbyte *>(desc->data()));
  return true;
}

// Accepts BLOB OBJECT followed by a name, and only for a class type. desc may be filled even when
// the result is false, if the type is known but of another kind.
bool engine_objs::blob_column(const char *decl, std::string *desc) const {
  if (decl == nullptr || strncasecmp(decl, "BLOB", 4) != 0 ||
      !isspace(static_cast<unsigned char>(decl[4])))
    return false;
  const char *p = decl + 4;
  while (isspace(static_cast<unsigned char>(*p))) p++;
  const std::string name = declared_name(p);
  return !name.empty() && lookup(name, desc) &&
         kx_le_get_u32(reinterpret_cast<const udbyte *>(desc->data())) == DT_CLASS;
}

bool engine_objs::unwrap(const std::string &desc, engine_cell *c, std::string *why) {
  if (c->null) return true;
  const std::string &v = c->v;
  const auto *p = reinterpret_cast<const udbyte *>(v.data());
  // The size test comes first: it keeps both reads inside the value and the subtraction from
  // wrapping. For the 33-byte blob, 25 bytes remain behind the head, enough for a description of
  // 20.
  if (v.size() < kHead || kx_le_get_u32(p) != kTag || kx_le_get_u32(p + 4) > v.size() - kHead) {
    *why = "not a stored object value";
    return false;
  }
  const size_t n = kx_le_get_u32(p + 4);
  // The whole description is compared, not just its code, so a value stored under a different
  // description of the same kind is refused too.
  if (n != desc.size() || memcmp(p + kHead, desc.data(), n) != 0) {
    *why = "an object value stored with another type";
    return false;
  }
  // Leaves just the bytes that were given to bind; the cell is unchanged on every failure above.
  c->v.erase(0, kHead + n);
  return true;
}

}  // namespace zqltestsrv
