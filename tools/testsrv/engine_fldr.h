// The engine's fast loader, XA branches, database-link describes, the
// subscription log and RIO.
//
// Fast loader: the settings request (111) names the table a load goes to;
// row batches (55) then land in it, inside one transaction that a commit
// (the batch call's end) or the end of the load (56) commits. A batch
// holds its rows one after the other, each column in table order as a
// byte (0 value, 1 NULL) and, for a value, by the column's form: 'I' an
// i64, 'R' a double, 'T' a u16-counted text, 'B' a u32-counted blob. The
// table description (53) tells each column's form: per column its name
// and 8 bytes (u16 type code, u16 precision, u16 scale, u8 nullable, u8
// form).
//
// XA: one branch at a time holds the database's transaction, from its
// start to its commit or rollback; a prepared branch is listed by recover.
// Operation codes and results are those of kXa* below.
//
// Links, the subscription log and RIO answer scripted forms: a link
// describes a table of this database (its columns) and echoes a
// procedure's names; the subscription log hands back the values it was
// set with; RIO sub-command 7 (data: the u32 length of the side block)
// hands the side block back inverted, any other answers "nothing".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/kx_base.h"
#include "tools/testsrv/testsrv.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zqltestsrv {

// XA operations and results of this engine.
constexpr sdint4 kXaStart = 1, kXaEnd = 2, kXaPrepare = 3, kXaCommit = 4, kXaRecover = 5,
                 kXaRollback = 6, kXaForget = 7;
constexpr udint4 kXaOnePhase = 0x40000000u;  // commit without prepare
constexpr sdint4 kXaOk = 0, kXaErrNota = -4, kXaErrProto = -6, kXaErrDupId = -8, kXaErrOutside = -9;
// A branch whose id starts with this belongs to another server (-9314,
// host and port below).
constexpr const char *kXaRemotePrefix = "remote:";
constexpr const char *kXaRemoteHost = "127.0.0.1";
constexpr udint2 kXaRemotePort = 5236;

// Row forms of the fast loader.
constexpr udbyte kFldrInt = 'I', kFldrReal = 'R', kFldrText = 'T', kFldrBlob = 'B';

class engine_fldr {
 public:
  engine_fldr() = default;
  ~engine_fldr() { release(); }
  engine_fldr(const engine_fldr &) = delete;
  engine_fldr &operator=(const engine_fldr &) = delete;

  void attach(sqlite3 *db) { db_ = db; }
  // Before the database closes.
  void release();
  // The reply to a request of these families; empty for any other.
  std::vector<udbyte> answer(const request &rq);

 private:
  struct column {
    std::string name;
    std::string decl;
    bool notnull = false;
    udbyte form = kFldrBlob;
  };
  bool columns_of(const std::string &table, std::vector<column> *out);
  std::vector<udbyte> table_info(const request &rq);
  std::vector<udbyte> col_info(const request &rq);
  std::vector<udbyte> index_info(const request &rq);
  std::vector<udbyte> set2(const request &rq);
  std::vector<udbyte> rows(const request &rq);
  std::vector<udbyte> clear(const request &rq);
  std::vector<udbyte> lob_put(const request &rq);
  std::vector<udbyte> xa(const request &rq);
  std::vector<udbyte> link(const request &rq);
  std::vector<udbyte> subscribe(const request &rq);
  std::vector<udbyte> rio(const request &rq);

  sqlite3 *db_ = nullptr;
  // The load in progress.
  sqlite3_stmt *ins_ = nullptr;
  std::vector<column> load_cols_;
  sdint8 loaded_ = 0;
  udint8 next_lob_ = 1;
  // XA branches by id: 'a' active, 'e' ended, 'p' prepared; the one that
  // holds the transaction.
  std::map<std::string, char> branches_;
  std::string holder_;
  // The subscription log's values (command 130).
  std::vector<udbyte> sub_;
};

}  // namespace zqltestsrv
