// Encrypted columns of the engine: a column declared "ENC_K<id> <type>" is
// encrypted in the client with column key <id>; the engine stores its
// values as the opaque bytes the client sends (a BLOB), describes the
// column and the INSERT parameters that go into it with the key's block,
// and answers command 80 from the table
//   zql_fenc_keys(key_id INTEGER PRIMARY KEY, key_name TEXT,
//                 cipher_id INTEGER, feck BLOB)
// that the tests fill. It never holds a plain value or a column key.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "base/kx_base.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/net/zql_svr_write.h"

namespace zqltestsrv {

// The encryption block of one description; the texts stay with it.
struct fenc_block {
  msg_svr_enc enc{};
  std::string key_name, type_name;
};

// True when decl declares an encrypted column; *key_id its key and *plain
// the declared type behind the marker (both may be null).
bool fenc_decl(const char *decl, udint4 *key_id, std::string *plain);

// sql with the client's column-encryption parameter markers (":<?>", the
// literals it took out of a text) as plain "?" markers; quoted text kept.
std::string fenc_markers(const std::string &sql);

class engine_fenc {
 public:
  void attach(sqlite3 *db) { db_ = db; }
  // The reply to command 80: the key's cipher id and FECK, or an error.
  std::vector<udbyte> answer(const request &rq);
  // The block of a column or parameter of key key_id whose plain type is
  // plain (type_name its declared text).
  void block(udint4 key_id, engine_type plain, const std::string &type_name, fenc_block *out);
  // Parameter i (from 1) of st: true with the column's key and declared
  // plain type when st is an INSERT whose i-th marker goes into an
  // encrypted column.
  bool param_decl(sqlite3_stmt *st, int i, udint4 *key_id, std::string *plain);

 private:
  sqlite3 *db_ = nullptr;
};

}  // namespace zqltestsrv
