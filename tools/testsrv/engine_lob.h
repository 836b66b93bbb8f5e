// The engine's LOBs and bfiles. A BLOB or CLOB value of a query of one
// table gets an id naming its place (table, column, SQLite rowid); values
// above the in-row threshold leave the row and are read, written and cut
// through their id by the LOB requests, on the table itself. Bfiles are
// plain files under one directory the server was given: a bfile's
// directory and file name are one path component each, never "." or "..",
// never a link, so no name reaches outside it.
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/kx_base.h"
#include "tools/testsrv/engine_rows.h"
#include "tools/testsrv/testsrv.h"

struct sqlite3;
struct sqlite3_blob;

namespace zqltestsrv {

class engine_lobs {
 public:
  engine_lobs() = default;
  ~engine_lobs();
  engine_lobs(const engine_lobs &) = delete;
  engine_lobs &operator=(const engine_lobs &) = delete;

  void attach(sqlite3 *db) { db_ = db; }
  // Values above n bytes (at most 32,768) go out of the row.
  void inrow_max(size_t n) { inrow_max_ = n < kEngineLobInRowMax ? n : kEngineLobInRowMax; }
  size_t inrow_max() const { return inrow_max_; }
  // The bfile directory; false when it cannot be opened as one (bfile
  // reads are then refused).
  bool bfile_root(const std::string &dir);

  // Gives the LOB value of column `column` (result column col_no, 1-based)
  // of table `table`, row rowid, its place in c: the same id for the same
  // place every time.
  void place(engine_lob_place *c, const char *table, udint4 table_id, const char *column,
             udint2 col_no, sdint8 rowid);

  // The reply to a LOB length (29), write (30), truncate (31), read (32,
  // bfile reads too), array read (24) or get-data (15) request; empty for
  // another command.
  std::vector<udbyte> answer(const request &rq);
  // Closes the BLOB kept open for the reads in a row (before any other
  // request, and before the database closes).
  void release();

 private:
  struct where {
    std::string table, column;
    sdint8 rowid;
  };
  // The value as stored; false when the row or the column is gone.
  bool load(const where &w, std::string *v, bool *is_text);
  bool store(const where &w, const std::string &v, bool is_text);
  std::vector<udbyte> length(const request &rq);
  std::vector<udbyte> read(const request &rq);
  std::vector<udbyte> write(const request &rq);
  std::vector<udbyte> truncate(const request &rq);
  std::vector<udbyte> read_bfile(const request &rq);
  std::vector<udbyte> read_array(const request &rq);
  std::vector<udbyte> get_data(const request &rq);
  const where *find(sdint8 id) const;

  // The BLOB the last read opened: reads in a row walk its pages from
  // where they are instead of from the start.
  sqlite3_blob *blob_ = nullptr;
  sdint8 blob_id_ = -1;
  sqlite3 *db_ = nullptr;
  size_t inrow_max_ = kEngineLobInRowMax;
  int root_fd_ = -1;
  sdint8 next_id_ = 1;
  std::map<std::tuple<std::string, std::string, sdint8>, sdint8> ids_;
  std::map<sdint8, where> places_;
};

}  // namespace zqltestsrv
