// Object values in engine mode. The engine never reads an object value: it
// keeps the bytes a client sends, with the description of their type, and
// gives them back under that description.
//
// The types it knows are rows of a table zql_obj_types (name, descr) that
// the database holds (the engine creates none): descr is the type's
// description as replies carry it. SF_DESCRIBE_TYPE('"SCHEMA"."NAME"')
// answers that description by the last name of its argument, as a client
// asks when it describes a type by name. A column declared "OBJECT <name>"
// holds values of the known type <name>: it is described with that type,
// and each value is stored as one BLOB, an envelope of a tag, the length of
// the description, the description and the value's bytes, so that a value
// always goes back with the description it was stored with. A column
// declared "BLOB OBJECT <name>" is a class-typed BLOB of the known class
// <name>.
#pragma once

#include <string>

#include "base/kx_base.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/engine_rows.h"
#include "zql/src/net/zql_msgrd.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zqltestsrv {

// The type codes of object values (array, class, record, static array).
bool engine_obj_type(udint4 code);

// The description of an object parameter in the request, len bytes at r
// (its type code first, then its type's name): *name the type's name. False
// with the reason: bytes past the end, another code, an empty name or one
// over 128 bytes.
bool engine_obj_param_desc(zql::msg_reader &r, udint4 code, udint4 len, std::string *name,
                           std::string *why);

// "SELECT <items> INTO ?[, ?]... <rest>", as the client asks a single row
// into output parameters (the schema name of a class by its id): true with
// the query without its INTO list in body, its markers numbered after the
// outputs, and the parameters' modes (O for each output, then I for each
// marker of the query) to run it as a call. False for any other text.
bool engine_select_into(const char *sql, std::string *body, std::string *modes);

class engine_objs {
 public:
  // Registers SF_DESCRIBE_TYPE on db. False with the reason.
  bool attach(sqlite3 *db, std::string *err);

  // The description of the known type name (false when there is none).
  bool lookup(const std::string &name, std::string *desc) const;

  // Binds the value (n bytes at v) of an object parameter of type name and
  // code as its envelope. SQLITE_OK, SQLite's code, or SQLITE_MISMATCH with
  // the reason in err (a type the engine does not know, or of another code).
  int bind(sqlite3_stmt *st, int k, udint4 code, const std::string &name, const udbyte *v, udint4 n,
           std::string *err) const;

  // A column declared "OBJECT <name>" of a known type: its code and
  // description, true; false for any other column.
  bool column(const char *decl, udint4 *code, std::string *desc) const;

  // A column declared "BLOB OBJECT <name>" of a known class: a class-typed
  // BLOB, described with the class's description (in desc); its cells are
  // plain BLOBs (class images the client writes and reads). False for any
  // other column.
  bool blob_column(const char *decl, std::string *desc) const;

  // A stored cell of an object column of description desc: the value's
  // bytes without the envelope. False with the reason (no envelope, or one
  // of another description).
  static bool unwrap(const std::string &desc, engine_cell *c, std::string *why);

 private:
  sqlite3 *db_ = nullptr;
};

}  // namespace zqltestsrv
