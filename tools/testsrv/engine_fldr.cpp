// Fast loader, XA, links, the subscription log and RIO. See engine_fldr.h.
#include "tools/testsrv/engine_fldr.h"

#include <sqlite3.h>
#include <string.h>

#include "base/kx_le.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/msg_writer.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/net/zql_svr_write.h"

namespace zqltestsrv {

namespace {

// Serves fast loads, XA branches, link descriptions, log subscriptions and RIO on one SQLite
// connection, with answer choosing the handler by command. A load is set2, then batches through
// rows, then clear; they share the prepared INSERT in ins_, its columns in load_cols_ and the
// count in loaded_. XA tracks each branch's state in branches_ and the branch that has the
// transaction in holder_. Loads and XA use the same connection, so they share its single
// transaction. A subscription's settings stay in sub_ between requests.
constexpr size_t kXid = 140;
constexpr size_t kBody = 64;
constexpr udint2 kRioEcho = 7;
constexpr udint2 kReplyRioEmpty = 187, kReplyRio = 271;

// Reads a u16 length and that many bytes. A name that cannot be read comes back empty, so callers
// read all their names first and then test r.ok() once.
std::string name16(zql::msg_reader &r) {
  const udint2 n = r.u16();
  const udbyte *p = r.bytes(n);
  return p ? std::string(reinterpret_cast<const char *>(p), n) : std::string();
}

std::string quoted(const std::string &id) {
  std::string q = "\"";
  for (char c : id) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// The row form of a declared type, by SQLite's affinity rules.
udbyte form_of(std::string decl) {
  for (auto &c : decl) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // The order of the tests decides: INT comes first, so "CHARINT" is an integer although it also
  // contains CHAR.
  if (decl.find("INT") != std::string::npos) return kFldrInt;
  if (decl.find("CHAR") != std::string::npos || decl.find("CLOB") != std::string::npos ||
      decl.find("TEXT") != std::string::npos)
    return kFldrText;
  if (decl.empty() || decl.find("BLOB") != std::string::npos) return kFldrBlob;
  // What matched nothing above travels as a double, for example DEC(10,2) or TIMESTAMP.
  return kFldrReal;
}

}  // namespace

// Clearing ins_ makes a second call harmless and is also how rows() learns that no load is set.
void engine_fldr::release() {
  if (ins_) sqlite3_finalize(ins_);
  ins_ = nullptr;
}

// Fills out in the table's column order, which the INSERT built by set2 relies on.
bool engine_fldr::columns_of(const std::string &table, std::vector<column> *out) {
  out->clear();
  sqlite3_stmt *q = nullptr;
  const std::string sql = "PRAGMA table_info(" + quoted(table) + ")";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) != SQLITE_OK) return false;
  while (sqlite3_step(q) == SQLITE_ROW) {
    column c;
    c.name = reinterpret_cast<const char *>(sqlite3_column_text(q, 1));
    const unsigned char *d = sqlite3_column_text(q, 2);
    c.decl = d ? reinterpret_cast<const char *>(d) : "";
    c.notnull = sqlite3_column_int(q, 3) != 0;
    c.form = form_of(c.decl);
    out->push_back(c);
  }
  sqlite3_finalize(q);
  return !out->empty();
}

std::vector<udbyte> engine_fldr::answer(const request &rq) {
  // An empty vector marks a request that is not served here, as in the default case below.
  if (db_ == nullptr) return {};
  switch (rq.cmd) {
    case CMD_FLDR_GET_TABLE_INFO:
      return table_info(rq);
    case CMD_FLDR_GET_COL_INFO:
      return col_info(rq);
    case CMD_FLDR_GET_INDEX_INFO:
      return index_info(rq);
    case CMD_FLDR_GET_COL_DEFAULT: {
      // No column of this engine has a default function.
      msg_writer w;
      w.stmt(rq.stmt).u16(0);
      return w.done(rq.cmd, 0);
    }
    case CMD_FLDR_GET_TABLE_MPP_INFO: {
      msg_writer w;
      w.stmt(rq.stmt).at16(20, 1);  // one node, no distribution
      return w.done(rq.cmd, 0);
    }
    case CMD_FLDR_SET2:
      return set2(rq);
    case CMD_FLDR_SET_HUGE_SUB:
    case CMD_FLDR_SET_BLOCK:
    case CMD_FLDR_SET_HUGE_SUB_BLOCK:
    case CMD_FLDR_REFRESH_IDENTITY:
      // These steps have no counterpart in SQLite, so they are acknowledged and leave the load
      // prepared by set2 as it is.
      return engine_ok_reply(rq);
    case CMD_FLDR_SEND_ROWS:
      return rows(rq);
    case CMD_FLDR_CLR:
      return clear(rq);
    case CMD_FLDR_LOB_PUT:
    case CMD_FLDR_LOB_PUT2:
      return lob_put(rq);
    case CMD_FLDR_INTERVAL_DATA: {
      // The data block back.
      msg_writer w;
      w.stmt(rq.stmt);
      // The first 9 bytes of the body are not echoed: an 80-byte request gets its last 7 bytes
      // back. The size test also keeps the subtraction from wrapping on a short request.
      if (rq.bytes.size() > kBody + 9) w.raw(&rq.bytes[kBody + 9], rq.bytes.size() - kBody - 9);
      return w.done(rq.cmd, 0);
    }
    case CMD_XA:
      return xa(rq);
    case CMD_DBLINK_DESC_TABLE:
    case CMD_DBLINK_DESC_PROC:
      return link(rq);
    case CMD_SET_SUBSCRIBE_LOG:
    case CMD_CLEAR_SUBSCRIBE:
    case CMD_GET_SUBSCRIBE_ORDERLY:
    case CMD_GET_SUBSCRIBE_SINGLELY:
      return subscribe(rq);
    case CMD_RIO:
      return rio(rq);
    default:
      return {};
  }
}

std::vector<udbyte> engine_fldr::table_info(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), kBody);
  // Read only to get past it: the lookup uses the table name alone.
  name16(r);
  const std::string table = name16(r);
  std::vector<column> cols;
  if (!r.ok() || !columns_of(table, &cols)) return engine_refuse(rq, "no such table: " + table);
  msg_writer w;
  w.stmt(rq.stmt).at16(20, static_cast<udint2>(cols.size()));
  for (const column &c : cols) {
    const engine_type t = engine_map_decltype(c.decl.c_str());
    w.u16(static_cast<udint2>(c.name.size())).text(c.name);
    w.u16(t.code).u16(t.prec).u16(t.scale).u8(c.notnull ? 0 : 1).u8(c.form);
  }
  return w.done(rq.cmd, 0);
}

std::vector<udbyte> engine_fldr::col_info(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), kBody);
  const std::string schema = name16(r);
  const std::string table = name16(r);
  std::vector<column> cols;
  if (!r.ok() || !columns_of(table, &cols)) return engine_refuse(rq, "no such table: " + table);
  msg_writer w;
  // The column records are those of table_info; here a zero byte and the two names from the
  // request go in front of them.
  w.stmt(rq.stmt).at16(20, static_cast<udint2>(cols.size())).u8(0);
  w.u16(static_cast<udint2>(schema.size())).text(schema);
  w.u16(static_cast<udint2>(table.size())).text(table);
  for (const column &c : cols) {
    const engine_type t = engine_map_decltype(c.decl.c_str());
    w.u16(static_cast<udint2>(c.name.size())).text(c.name);
    w.u16(t.code).u16(t.prec).u16(t.scale).u8(c.notnull ? 0 : 1).u8(c.form);
  }
  return w.done(rq.cmd, 0);
}

std::vector<udbyte> engine_fldr::index_info(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), kBody);
  name16(r);
  const std::string table = name16(r);
  std::vector<column> cols;
  if (!r.ok() || !columns_of(table, &cols)) return engine_refuse(rq, "no such table: " + table);
  sqlite3_stmt *q = nullptr;
  const std::string sql = "PRAGMA index_list(" + quoted(table) + ")";
  msg_writer w;
  sdint4 n = 0;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &q, nullptr) == SQLITE_OK) {
    while (sqlite3_step(q) == SQLITE_ROW) {
      const std::string name = reinterpret_cast<const char *>(sqlite3_column_text(q, 1));
      w.u16(static_cast<udint2>(name.size())).text(name);
      n++;
    }
  }
  sqlite3_finalize(q);
  // The count has a fixed place at 20, so it can be set after the names have been appended and
  // counted.
  w.stmt(rq.stmt).at32(20, static_cast<udint4>(n));
  return w.done(rq.cmd, 0);
}

std::vector<udbyte> engine_fldr::set2(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), kBody);
  name16(r);
  const std::string table = name16(r);
  std::vector<column> cols;
  if (!r.ok() || !columns_of(table, &cols)) return engine_refuse(rq, "no such table: " + table);
  // The previous INSERT must be finalized before ins_ is overwritten, or it would leak. An unknown
  // table returns earlier and so leaves a load already set in place.
  release();
  std::string sql = "INSERT INTO " + quoted(table) + " VALUES (";
  // One marker for each column: three columns give VALUES (?,?,?).
  for (size_t i = 0; i < cols.size(); i++) sql += i ? ",?" : "?";
  sql += ")";
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &ins_, nullptr) != SQLITE_OK)
    return engine_refuse(rq, sqlite3_errmsg(db_));
  // Kept for rows(), which binds load_cols_[i] to marker i + 1.
  load_cols_ = cols;
  loaded_ = 0;
  return engine_ok_reply(rq);
}

std::vector<udbyte> engine_fldr::rows(const request &rq) {
  if (ins_ == nullptr) return engine_refuse(rq, "no load is set");
  // The number of rows is in the head; the body holds only the rows themselves.
  const udint4 n = kx_le_get_u32(&rq.bytes[20]);
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), kBody);
  // The first batch opens the transaction and later ones find it open, so the whole load stays
  // uncommitted until clear(). A transaction that was already open is joined.
  if (sqlite3_get_autocommit(db_) && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr))
    return engine_refuse(rq, sqlite3_errmsg(db_));
  for (udint4 row = 0; row < n; row++) {
    for (size_t i = 0; i < load_cols_.size(); i++) {
      const int k = static_cast<int>(i + 1);
      // Each value starts with a flag byte; when it is not 0 the value is NULL and no data follows
      // it.
      if (r.u8() != 0) {
        sqlite3_bind_null(ins_, k);
        continue;
      }
      switch (load_cols_[i].form) {
        case kFldrInt:
          sqlite3_bind_int64(ins_, k, r.i64());
          break;
        case kFldrReal: {
          const udint8 bits = r.u64();
          double d;
          // The 64 bits are the double's own representation, so they are copied and not converted.
          memcpy(&d, &bits, sizeof d);
          sqlite3_bind_double(ins_, k, d);
          break;
        }
        case kFldrText: {
          const udint2 l = r.u16();
          const udbyte *p = r.bytes(l);
          sqlite3_bind_text(ins_, k, reinterpret_cast<const char *>(p ? p : r.data()), l,
                            SQLITE_TRANSIENT);
          break;
        }
        default: {
          const udint4 l = r.u32();
          const udbyte *p = r.bytes(l);
          sqlite3_bind_blob(ins_, k, p ? p : r.data(), static_cast<int>(l), SQLITE_TRANSIENT);
          break;
        }
      }
    }
    // Tested before the step, so a row that was cut short is not inserted. The rows before it
    // remain in the open transaction and in loaded_.
    if (!r.ok()) {
      sqlite3_reset(ins_);
      return engine_refuse(rq,
                           "row " + std::to_string(row + 1) + " of the batch runs past its end");
    }
    const int rc = sqlite3_step(ins_);
    // The statement must be reset before it can be bound and run again. Old bindings survive a
    // reset, but each row binds all of its markers anew.
    sqlite3_reset(ins_);
    if (rc != SQLITE_DONE) return engine_refuse(rq, sqlite3_errmsg(db_));
    loaded_++;
  }
  // Found only after the rows have been inserted: the batch is refused, yet its rows stay in the
  // transaction.
  if (r.remaining() != 0) return engine_refuse(rq, "bytes after the batch's rows");
  return engine_ok_reply(rq);
}

std::vector<udbyte> engine_fldr::clear(const request &rq) {
  // The commit comes first: if it fails, ins_ and loaded_ are kept and the client can send the
  // command again.
  if (!sqlite3_get_autocommit(db_) && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr))
    return engine_refuse(rq, sqlite3_errmsg(db_));
  release();
  msg_writer w;
  w.stmt(rq.stmt).at32(20, static_cast<udint4>(loaded_));
  loaded_ = 0;
  return w.done(rq.cmd, 0);
}

std::vector<udbyte> engine_fldr::lob_put(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), kBody);
  // Two fields with u32 lengths and a u16 are skipped to reach the 21-byte stored value, which
  // holds the id at 1 and the length at 9.
  r.bytes(r.u32());
  r.bytes(r.u32());
  r.u16();
  const udbyte *head = r.bytes(21);
  // The second form of the command has 8 more bytes, but only while the stored value's length is
  // still the all-ones mark.
  if (rq.cmd == CMD_FLDR_LOB_PUT2 && head && kx_le_get_u32(head + 9) == 0xFFFFFFFFu) r.skip(8);
  r.u8();
  const udint4 n = r.u32();
  r.bytes(n);
  // This test has to come before head is used below, since a short request leaves it null. The
  // data is only measured, not stored.
  if (!r.ok() || r.remaining() != 0) return engine_refuse(rq, "malformed LOB data of a load");
  // The stored value: a new id, the length the data gives.
  udint8 id = kx_le_get_u64(head + 1);
  udint4 len = kx_le_get_u32(head + 9);
  // All ones means that the value has no id yet; a later piece brings its id along and keeps it.
  if (id == ~0ull) id = next_lob_++;
  // A first piece of 1000 bytes replaces the all-ones mark with 1000; a next piece of 500 makes it
  // 1500.
  len = len == 0xFFFFFFFFu ? n : len + n;
  udbyte out[21] = {};
  out[0] = 2;
  kx_le_put_u64(out + 1, id);
  kx_le_put_u32(out + 9, len);
  msg_writer w;
  w.stmt(rq.stmt).raw(out, sizeof out);
  return w.done(rq.cmd, 0);
}

// A branch goes from 'a' (started) to 'e' (ended) to 'p' (prepared) and is erased by commit or
// rollback.
std::vector<udbyte> engine_fldr::xa(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), kBody);
  const sdint4 op = r.i32();
  const udbyte *id = r.bytes(kXid);
  const udint4 flags = r.u32();
  if (!r.ok()) return engine_refuse(rq, "malformed XA request");
  // The length is given because the xid is binary: all 140 bytes, zeros included, make up the key.
  const std::string xid(reinterpret_cast<const char *>(id), kXid);
  msg_writer w;
  w.stmt(rq.stmt);
  // An XA outcome, good or bad, travels in the body of a reply with return code 0. A malformed
  // request or an SQLite failure goes out as an error reply instead.
  auto result = [&](sdint4 v) {
    w.u32(static_cast<udint4>(v));
    return w.done(rq.cmd, 0);
  };
  // Comes before the branch lookup: a start with this prefix is answered with the remote host and
  // port, so no local branch is made for it.
  if (xid.compare(0, strlen(kXaRemotePrefix), kXaRemotePrefix) == 0 &&
      (op == kXaStart || op == kXaRollback || op == kXaForget)) {
    w.u32(static_cast<udint4>(-9314)).text4(kXaRemoteHost).u16(kXaRemotePort);
    return w.done(rq.cmd, 0);
  }
  auto it = branches_.find(xid);
  auto end_trx = [&](const char *sql) {
    // When the SQL fails, the branch and holder_ stay as they were, so the client can try again.
    // With no open transaction there is nothing to run and the branch is just dropped.
    if (!sqlite3_get_autocommit(db_) && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr))
      return false;
    branches_.erase(xid);
    holder_.clear();
    return true;
  };
  switch (op) {
    case kXaStart:
      if (it != branches_.end()) return result(kXaErrDupId);
      // SQLite has one transaction per connection, so one branch at a time is allowed. holder_
      // stays set through end and prepare until the branch is committed or rolled back.
      if (!holder_.empty() || !sqlite3_get_autocommit(db_)) return result(kXaErrOutside);
      if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr))
        return engine_refuse(rq, sqlite3_errmsg(db_));
      branches_[xid] = 'a';
      holder_ = xid;
      return result(kXaOk);
    case kXaEnd:
      if (it == branches_.end()) return result(kXaErrNota);
      if (it->second != 'a') return result(kXaErrProto);
      it->second = 'e';
      return result(kXaOk);
    case kXaPrepare:
      if (it == branches_.end()) return result(kXaErrNota);
      if (it->second != 'e') return result(kXaErrProto);
      it->second = 'p';
      return result(kXaOk);
    case kXaCommit:
      if (it == branches_.end()) return result(kXaErrNota);
      // Commit needs a prepared branch, or one that has only ended if the one-phase flag is given.
      if (it->second != 'p' && !(it->second == 'e' && (flags & kXaOnePhase)))
        return result(kXaErrProto);
      if (!end_trx("COMMIT")) return engine_refuse(rq, sqlite3_errmsg(db_));
      return result(kXaOk);
    case kXaRollback:
      if (it == branches_.end()) return result(kXaErrNota);
      // Unlike commit, rollback takes a branch in any state, even one that has not ended.
      if (!end_trx("ROLLBACK")) return engine_refuse(rq, sqlite3_errmsg(db_));
      return result(kXaOk);
    case kXaForget:
      // Finished branches are erased at once, so a known one is still in progress and cannot be
      // forgotten.
      return result(it == branches_.end() ? kXaErrNota : kXaErrProto);
    case kXaRecover: {
      std::vector<const std::string *> ready;
      // Only prepared branches are reported; the pointers into the map's keys hold because nothing
      // is erased before they are written.
      for (const auto &b : branches_)
        if (b.second == 'p') ready.push_back(&b.first);
      w.u32(static_cast<udint4>(ready.size())).u32(1).u32(static_cast<udint4>(ready.size()));
      for (const std::string *x : ready) w.raw(x->data(), x->size());
      return w.done(rq.cmd, 0);
    }
    default:
      return result(kXaErrProto);
  }
}

std::vector<udbyte> engine_fldr::link(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), kBody);
  const std::string n1 = name16(r), n2 = name16(r);
  msg_writer w;
  w.stmt(rq.stmt).at16(20, kx_le_get_u16(&rq.bytes[20]));
  if (rq.cmd == CMD_DBLINK_DESC_TABLE) {
    std::vector<column> cols;
    // For a table the second name is the one looked up; the first is read and left unused.
    if (!r.ok() || !columns_of(n2, &cols)) return engine_refuse(rq, "no such object: " + n2);
    w.u16(static_cast<udint2>(cols.size()));
    for (const column &c : cols) {
      const engine_type t = engine_map_decltype(c.decl.c_str());
      w.u16(static_cast<udint2>(c.name.size())).text(c.name).u16(t.code);
    }
    return w.done(rq.cmd, 0);
  }
  // The other command does not consult the database: its three names and the u16 after them are
  // sent back.
  const std::string n3 = name16(r);
  const udint2 v = r.u16();
  if (!r.ok()) return engine_refuse(rq, "malformed link request");
  w.u16(v);
  for (const std::string *n : {&n1, &n2, &n3}) w.u16(static_cast<udint2>(n->size())).text(*n);
  return w.done(rq.cmd, 0);
}

std::vector<udbyte> engine_fldr::subscribe(const request &rq) {
  const udbyte *body = rq.bytes.data() + kBody;
  const size_t n = rq.bytes.size() - kBody;
  if (rq.cmd == CMD_SET_SUBSCRIBE_LOG) {
    // The settings are a u32 at 0, a u16 at 4, four 64-bit values from 6 and 8 bytes from 38, 46
    // in all. The fixed offsets used below depend on this exact size.
    if (n != 4 + 2 + 32 + 8) return engine_refuse(rq, "malformed subscription settings");
    sub_.assign(body, body + n);
    return engine_ok_reply(rq);
  }
  if (rq.cmd == CMD_CLEAR_SUBSCRIBE) {
    sub_.clear();
    return engine_ok_reply(rq);
  }
  if (sub_.empty()) return engine_refuse(rq, "no subscription is set");
  if (n < 6) return engine_refuse(rq, "malformed subscription request");
  const udint4 cap = kx_le_get_u32(body);
  // The head: the four 64-bit settings, the first and the seventh setting;
  // the data: the 16-bit setting and the caller's value, then the first
  // 64-bit setting as the start time and none as the end.
  msg_writer w;
  w.stmt(rq.stmt);
  // Each 64-bit setting is copied as two halves, the low one here and the high one in the next
  // loop: the second setting goes from 14 and 18 to 28 and 32.
  for (int i = 0; i < 4; i++) w.at32(20 + 8 * i, kx_le_get_u32(&sub_[6 + 8 * i]));
  for (int i = 0; i < 4; i++) w.at32(24 + 8 * i, kx_le_get_u32(&sub_[10 + 8 * i]));
  w.at32(52, kx_le_get_u32(&sub_[0])).at8(56, 1).at32(57, kx_le_get_u32(&sub_[38])).at8(61, 1);
  const std::string data = "log:" + std::to_string(kx_le_get_u16(&sub_[4])) + ":" +
                           std::to_string(kx_le_get_u16(body + 4));
  // The 16 are the two 64-bit times after the text: "log:3:7" needs 7 + 16 = 23 bytes, so a buffer
  // of 22 is refused.
  if (data.size() + 16 > cap) return engine_refuse(rq, "the caller's buffer is too small");
  w.text(data).u64(kx_le_get_u64(&sub_[6])).u64(~0ull);
  return w.done(rq.cmd, 0);
}

std::vector<udbyte> engine_fldr::rio(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), kBody);
  const udint2 sub = r.u16();
  if (!r.ok()) return engine_refuse(rq, "malformed RIO request");
  msg_writer w;
  w.stmt(rq.stmt);
  // Any other subcode is answered with an empty body under a reply code of its own.
  if (sub != kRioEcho) return w.done(kReplyRioEmpty, 0);
  // The data's u32 is the side block's length: the block comes back with
  // every byte inverted.
  const udint4 n = r.u32();
  // Checking n against what remains keeps the subtraction in the next step from wrapping.
  if (!r.ok() || n > r.remaining()) return engine_refuse(rq, "malformed RIO request");
  // The side block is the tail of the request: with 10 bytes left and n = 4, the first 6 are
  // skipped.
  r.skip(r.remaining() - n);
  const udbyte *side = r.bytes(n);
  for (udint4 i = 0; i < n; i++) w.u8(static_cast<udbyte>(~side[i]));
  return w.done(kReplyRio, 0);
}

}  // namespace zqltestsrv
