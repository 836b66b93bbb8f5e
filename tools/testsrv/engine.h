// The test server's engine mode: the SQL a client sends runs on an embedded
// SQLite database (in memory, or a file), and the replies carry what it
// did, written with the library's server reply writers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/kx_base.h"
#include "tools/testsrv/testsrv.h"

struct sqlite3;

namespace zqltestsrv {

// Error codes of the engine's replies: SQLite's extended result code below
// the base, and the base itself for requests the engine cannot serve.
constexpr sdint4 kEngineErrBase = -30000;

// An error reply to cmd of statement stmt: the return code and its text.
std::vector<udbyte> engine_error_reply(udint2 cmd, udint4 stmt, sdint4 code,
                                       const std::string &text);
// The same to the request rq.
inline std::vector<udbyte> engine_refuse(const request &rq, const std::string &text,
                                         sdint4 code = kEngineErrBase) {
  return engine_error_reply(rq.cmd, rq.stmt, code, text);
}
// The bare success reply to rq: its statement, return code 0, no body.
std::vector<udbyte> engine_ok_reply(const request &rq);

// The engine's own statement types, by the statement's first word. Queries
// and row changes are numbered as the client's function codes, which the
// replies carry at 20; the others go out as msg_cmd_from_stmt_type's kind
// codes, none of which the client reads as a session setting.
enum engine_stmt_type : udint2 {
  ENGINE_STMT_OTHER = 0,  // DDL and everything else
  ENGINE_STMT_QUERY = 1,
  ENGINE_STMT_INSERT = 2,
  ENGINE_STMT_DELETE = 3,
  ENGINE_STMT_UPDATE = 4,
  ENGINE_STMT_CALL = 5,  // CALL of a procedure of zql_procedures
};

// The database type a declared column type maps to (INT, DEC(p,s),
// VARCHAR(n), TIMESTAMP, BLOB ...); a column without a declared type (an
// expression) is NULL-typed (29). Exposed for the tests.
struct engine_type {
  udint2 code, prec, scale;
};
engine_type engine_map_decltype(const char *decl);

// A read-only standby's answer to an execution that writes: the client runs
// it on the primary.
constexpr sdint4 kStandbyWriteCode = -710;

class engine {
 public:
  engine() = default;
  ~engine();
  engine(const engine &) = delete;
  engine &operator=(const engine &) = delete;
  // An empty path is an in-memory database. False with the reason in err.
  // A file is opened in WAL mode with a busy wait, so that several
  // servers (processes too) share it: each sees what the others
  // committed, and a server killed at any point leaves it consistent.
  bool open(const std::string &path, std::string *err);
  // Executions of at least n parameter rows report each row's count (0:
  // none); set before open.
  void count_rows_from(udint8 n) { counts_from_ = n; }
  // The form result rows go out in: 0 row buffers, 2 packed batches; set
  // before open.
  void result_mode(udbyte mode) { result_mode_ = mode; }
  // Replies tell the total of a result only with its last row (INT64_MAX
  // before), as a server that does not know it yet; set before open.
  void hide_total(bool on) { hide_total_ = on; }
  // Batches of a query of one table carry a rowid column after the
  // result's columns; set before open.
  void batch_rowids(bool on) { batch_rowids_ = on; }
  // A query's reply that holds the whole result ends with the tables it
  // read and their change stamps, and command 71 answers stamps; set
  // before open. The stamps live in the database file (table
  // zql_table_stamps), so every server of the file sees them: a change of
  // a table's rows or definition gives it a fresh one, written in the
  // change's transaction (a rollback takes it back with the change).
  void rs_cache(bool on) { rs_cache_ = on; }
  // A standby of read/write separation: an execution that would write
  // (anything but a query) is answered with kStandbyWriteCode instead;
  // set before open.
  void read_only(bool on) { read_only_ = on; }
  // LOB values above n bytes go out of the row; bfiles are served from
  // the files under dir (none when empty); set before open.
  void lob_inrow_max(size_t n) { lob_inrow_max_ = n; }
  void bfile_dir(const std::string &dir) { bfile_dir_ = dir; }
  // The server parameters (name, value) the view V$KX_INI shows; set
  // before open.
  void server_params(std::vector<std::pair<std::string, sdint4>> rows) {
    server_params_ = std::move(rows);
  }
  // The reply to a request; empty when the engine does not serve its
  // command (the server then sends its plain reply). owner names the
  // session the request comes from, for interrupt().
  std::vector<udbyte> answer(const request &rq, const void *owner = nullptr);
  // Stops the statement that a request of owner runs now, which then fails
  // with SQLITE_INTERRUPT; nothing when no request of owner is running.
  void interrupt(const void *owner);

 private:
  struct impl;
  impl *p_ = nullptr;
  udint8 counts_from_ = 2;
  udbyte result_mode_ = 0;
  bool hide_total_ = false;
  bool batch_rowids_ = false;
  bool rs_cache_ = false;
  bool read_only_ = false;
  size_t lob_inrow_max_ = 32768;
  std::string bfile_dir_;
  std::vector<std::pair<std::string, sdint4>> server_params_;
};

}  // namespace zqltestsrv
