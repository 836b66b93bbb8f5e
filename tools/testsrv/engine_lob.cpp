// The engine's LOBs and bfiles. See engine_lob.h.
#include "tools/testsrv/engine_lob.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/testsrv/engine.h"
#include "tools/testsrv/msg_writer.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_msgrd.h"

namespace zqltestsrv {

namespace {

// The engine's errors of LOB requests.
constexpr sdint4 kNoLob = kEngineErrBase - 1001;    // no LOB of that id
constexpr sdint4 kBadReq = kEngineErrBase - 1002;   // a request that does not hold together
constexpr sdint4 kNoBfile = kEngineErrBase - 1003;  // the name is refused or names no file
constexpr udint2 kRowid12Level = 9;
constexpr udint4 kPieceMax = 32768;
constexpr sdint4 kEmpty = 100;  // nothing more to read

std::vector<udbyte> err(const request &rq, sdint4 code, const std::string &text) {
  msg_writer w;
  w.stmt(rq.stmt).err(text);
  return w.done(rq.cmd, code);
}

// An SQL name in double quotes, quotes doubled: a table or column name
// never changes the statement it goes into.
std::string quoted(const std::string &n) {
  std::string q = "\"";
  for (char c : n) {
    q += c;
    if (c == '"') q += '"';
  }
  return q + '"';
}

// Bytes of the first n characters of UTF-8 text (all of it when shorter).
size_t utf8_bytes(const std::string &s, udint8 n) {
  size_t i = 0;
  udint8 c = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (c == n) break;
      c++;
    }
    i++;
  }
  return i;
}

// One path component: not empty, no '/', not "." or "..", no NUL.
bool component(const std::string &n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos &&
         n.find('\0') == std::string::npos;
}

}  // namespace

engine_lobs::~engine_lobs() {
  release();
  if (root_fd_ >= 0) close(root_fd_);
}

void engine_lobs::release() {
  if (blob_) sqlite3_blob_close(blob_);
  blob_ = nullptr;
  blob_id_ = -1;
}

bool engine_lobs::bfile_root(const std::string &dir) {
  if (root_fd_ >= 0) close(root_fd_);
  root_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return root_fd_ >= 0;
}

void engine_lobs::place(engine_lob_place *c, const char *table, udint4 table_id, const char *column,
                        udint2 col_no, sdint8 rowid) {
  if (table == nullptr || column == nullptr) return;
  auto key = std::make_tuple(std::string(table), std::string(column), rowid);
  auto it = ids_.find(key);
  sdint8 id;
  if (it != ids_.end()) {
    id = it->second;
  } else {
    id = next_id_++;
    ids_[key] = id;
    places_[id] = where{table, column, rowid};
  }
  c->id = id;
  c->table = table_id;
  c->col = col_no;
  c->rowid = static_cast<udint8>(rowid);
}

const engine_lobs::where *engine_lobs::find(sdint8 id) const {
  auto it = places_.find(id);
  return it == places_.end() ? nullptr : &it->second;
}

bool engine_lobs::load(const where &w, std::string *v, bool *is_text) {
  const std::string sql =
      "SELECT " + quoted(w.column) + " FROM " + quoted(w.table) + " WHERE rowid = ?";
  sqlite3_stmt *st = nullptr;
  bool ok = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_bind_int64(st, 1, w.rowid) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW;
  if (ok) {
    *is_text = sqlite3_column_type(st, 0) == SQLITE_TEXT;
    const void *p = *is_text ? static_cast<const void *>(sqlite3_column_text(st, 0))
                             : sqlite3_column_blob(st, 0);
    const int n = sqlite3_column_bytes(st, 0);
    v->assign(p ? static_cast<const char *>(p) : "", p ? static_cast<size_t>(n) : 0);
  }
  sqlite3_finalize(st);
  return ok;
}

bool engine_lobs::store(const where &w, const std::string &v, bool is_text) {
  const std::string sql =
      "UPDATE " + quoted(w.table) + " SET " + quoted(w.column) + " = ? WHERE rowid = ?";
  sqlite3_stmt *st = nullptr;
  bool ok = sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
  if (ok) {
    ok =
        (is_text ? sqlite3_bind_text64(st, 1, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                 : sqlite3_bind_blob64(st, 1, v.data(), v.size(), SQLITE_TRANSIENT)) == SQLITE_OK &&
        sqlite3_bind_int64(st, 2, w.rowid) == SQLITE_OK && sqlite3_step(st) == SQLITE_DONE;
  }
  sqlite3_finalize(st);
  return ok;
}

std::vector<udbyte> engine_lobs::answer(const request &rq) {
  if (rq.cmd != CMD_GET_LOB_DATA) release();
  switch (rq.cmd) {
    case CMD_GET_LOB_LEN:
      return length(rq);
    case CMD_SET_LOB_DATA:
      return write(rq);
    case CMD_LOB_TRUNCATE:
      return truncate(rq);
    case CMD_GET_LOB_DATA:
      return rq.bytes.size() > RQL_LOB_READ_BFILE && rq.bytes[RQL_LOB_READ_BFILE] == 1
                 ? read_bfile(rq)
                 : read(rq);
    case CMD_GET_DATA_ARR:
      return read_array(rq);
    case CMD_GET_DATA:
      return get_data(rq);
    default:
      return {};
  }
}

// The requests are read as a server with row identity and 64-bit lengths
// sends them (the login reply says so).

std::vector<udbyte> engine_lobs::length(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
  const bool clob = r.u8() != 0;
  const sdint8 id = r.i64();
  if (!r.ok()) return err(rq, kBadReq, "malformed LOB length request");
  const where *w = find(id);
  std::string v;
  bool text = false;
  if (w == nullptr || !load(*w, &v, &text)) return err(rq, kNoLob, "no such LOB");
  msg_writer m;
  m.stmt(rq.stmt).u64(clob ? engine_utf8_chars(v.data(), v.size()) : v.size());
  return m.done(rq.cmd, 0);
}

std::vector<udbyte> engine_lobs::read(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
  const bool clob = r.u8() != 0;
  r.skip(4 + 2);
  const sdint8 id = r.i64();
  r.skip(8 + 6 + 8);
  const udint8 offset = r.u64();
  udint4 want = r.u32();
  if (!r.ok()) return err(rq, kBadReq, "malformed LOB read request");
  const where *w = find(id);
  if (w == nullptr) return err(rq, kNoLob, "no such LOB");
  std::string v;
  bool text = false;
  msg_writer m;
  m.stmt(rq.stmt);
  if (!clob) {
    // A BLOB is read in place, the piece alone, through the handle of the
    // reads before when they were of the same LOB.
    if (blob_id_ != id) {
      release();
      if (sqlite3_blob_open(db_, "main", w->table.c_str(), w->column.c_str(), w->rowid, 0,
                            &blob_) != SQLITE_OK) {
        release();
        return err(rq, kNoLob, "no such LOB");
      }
      blob_id_ = id;
    }
    sqlite3_blob *b = blob_;
    const udint8 size = static_cast<udint8>(sqlite3_blob_bytes(b));
    if (offset >= size) return m.done(rq.cmd, kEmpty);
    if (want > kPieceMax) want = kPieceMax;
    const udint4 n = static_cast<udint4>(size - offset < want ? size - offset : want);
    // One block for the reply and the 4 bytes the sender puts behind it;
    // the piece is read into it and the block goes out as it is.
    m.b.reserve(m.b.size() + 19 + n + 4);
    m.u8(offset + n >= size ? 1 : 0).u32(n).u16(0).u32(static_cast<udint4>(id)).u64(size);
    const size_t at = m.b.size();
    m.b.resize(at + n);
    const int rc = sqlite3_blob_read(b, &m.b[at], static_cast<int>(n), static_cast<int>(offset));
    if (rc != SQLITE_OK) {
      release();
      return err(rq, kNoLob, "the LOB cannot be read");
    }
    return m.take(rq.cmd, 0);
  }
  release();
  if (!load(*w, &v, &text)) return err(rq, kNoLob, "no such LOB");
  const udint8 chars = engine_utf8_chars(v.data(), v.size());
  if (offset >= chars) return m.done(rq.cmd, kEmpty);
  const size_t from = utf8_bytes(v, offset);
  // Whole characters, at most want of them and at most a piece of bytes.
  size_t to = from;
  udint4 taken = 0;
  while (to < v.size() && taken < want) {
    size_t next = to + 1;
    while (next < v.size() && (static_cast<unsigned char>(v[next]) & 0xC0) == 0x80) next++;
    if (next - from > kPieceMax) break;
    to = next;
    taken++;
  }
  m.u8(to >= v.size() ? 1 : 0).u32(static_cast<udint4>(to - from)).u16(0);
  m.u32(static_cast<udint4>(id)).u64(chars).raw(v.data() + from, to - from);
  return m.done(rq.cmd, 0);
}

// A piece of a column's value from the request's current position: file
// 0 (the head's first position) is the start, file 1 names the bytes
// read so far as its page, which the reply moves on. At most the bytes
// wanted (whole characters of a CLOB, at least one).
std::vector<udbyte> engine_lobs::get_data(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
  const bool clob = r.u8() != 0;
  r.skip(4 + 2);
  const sdint8 id = r.i64();
  r.skip(8);
  const udint2 file = r.u16();
  const udint4 page = r.u32();
  r.skip(2);
  udint4 want = r.u32();
  if (!r.ok()) return err(rq, kBadReq, "malformed get-data request");
  release();
  const where *w = find(id);
  std::string v;
  bool text = false;
  if (w == nullptr || !load(*w, &v, &text)) return err(rq, kNoLob, "no such LOB");
  const size_t from = file == 1 && page < v.size() ? page : file == 1 ? v.size() : 0;
  if (want > kPieceMax) want = kPieceMax;
  size_t to = from + (v.size() - from < want ? v.size() - from : want);
  if (clob && to < v.size()) {
    while (to > from && (static_cast<unsigned char>(v[to]) & 0xC0) == 0x80) to--;
    if (to == from) {  // one character longer than wanted: the whole of it
      to = from + 1;
      while (to < v.size() && (static_cast<unsigned char>(v[to]) & 0xC0) == 0x80) to++;
    }
  }
  msg_writer m;
  m.stmt(rq.stmt).u8(to >= v.size() ? 1 : 0).u32(static_cast<udint4>(to - from));
  m.u16(1).u32(static_cast<udint4>(to)).u16(0).raw(v.data() + from, to - from);
  return m.done(rq.cmd, 0);
}

// Every value asked for, whole: a u32 length and its bytes (a CLOB in
// UTF-8), the item count in the head. The entries name LOBs by id; the
// size hint is the client's, the values are what they are.
std::vector<udbyte> engine_lobs::read_array(const request &rq) {
  if (rq.bytes.size() < RPL_BODY) return err(rq, kBadReq, "malformed LOB array request");
  const udint2 n = kx_le_get_u16(&rq.bytes[RQL_GET_DATA_ARR_COUNT]);
  if (n > 0x7FFF) return err(rq, kBadReq, "too many LOBs in one array request");
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
  msg_writer m;
  m.stmt(rq.stmt).kind(n);
  std::string v;
  for (udint2 k = 0; k < n; k++) {
    r.u8();
    r.skip(4 + 2);
    const sdint8 id = r.i64();
    r.skip(8);
    if (!r.ok()) return err(rq, kBadReq, "malformed LOB array request");
    const where *w = find(id);
    bool text = false;
    if (w == nullptr || !load(*w, &v, &text)) return err(rq, kNoLob, "no such LOB");
    m.text4(v);
  }
  return m.take(rq.cmd, 0);
}

std::vector<udbyte> engine_lobs::write(const request &rq) {
  const size_t rid = rq.level >= kRowid12Level ? 12 : 8;
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
  const bool clob = r.u8() != 0;
  r.u8();
  const sdint8 id = r.i64();
  r.skip(8 + 6 + 8 + 4 + 2 + rid);
  const udint8 offset = r.u64();
  const udint4 n = r.u32();
  const udbyte *data = r.bytes(n);
  if (!r.ok()) return err(rq, kBadReq, "malformed LOB write request");
  const where *w = find(id);
  std::string v;
  bool text = false;
  if (w == nullptr || !load(*w, &v, &text)) return err(rq, kNoLob, "no such LOB");
  const std::string piece(reinterpret_cast<const char *>(data), n);
  udint8 units = n;
  if (clob) {
    // Characters from offset are replaced by those of the piece.
    const udint8 chars = engine_utf8_chars(v.data(), v.size());
    if (offset > chars) return err(rq, kBadReq, "a write beyond the end of the CLOB");
    units = engine_utf8_chars(piece.data(), piece.size());
    const size_t from = utf8_bytes(v, offset);
    const size_t to = from + utf8_bytes(v.substr(from), units);
    v = v.substr(0, from) + piece + v.substr(to);
  } else {
    if (offset > v.size()) v.resize(offset, '\0');
    if (offset + n > v.size()) v.resize(offset + n);
    memcpy(&v[offset], piece.data(), n);
  }
  if (!store(*w, v, clob || text)) return err(rq, kNoLob, "the LOB cannot be written");
  const udint8 len = clob ? engine_utf8_chars(v.data(), v.size()) : v.size();
  const bool in_row = v.size() <= inrow_max_;
  msg_writer m;
  m.stmt(rq.stmt).u32(static_cast<udint4>(units)).u64(static_cast<udint8>(id));
  m.u16(in_row ? 0xFFFF : 1).u16(0).u32(static_cast<udint4>(id));
  m.u16(0).u32(static_cast<udint4>(id)).u64(len);
  return m.done(rq.cmd, 0);
}

std::vector<udbyte> engine_lobs::truncate(const request &rq) {
  const size_t rid = rq.level >= kRowid12Level ? 12 : 8;
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
  const bool clob = r.u8() != 0;
  const sdint8 id = r.i64();
  r.skip(8 + 4 + 2 + rid);
  const udint8 to = r.u64();
  if (!r.ok()) return err(rq, kBadReq, "malformed LOB truncate request");
  const where *w = find(id);
  std::string v;
  bool text = false;
  if (w == nullptr || !load(*w, &v, &text)) return err(rq, kNoLob, "no such LOB");
  if (clob)
    v.resize(utf8_bytes(v, to));
  else if (to < v.size())
    v.resize(to);
  if (!store(*w, v, clob || text)) return err(rq, kNoLob, "the LOB cannot be written");
  msg_writer m;
  m.stmt(rq.stmt).u64(clob ? engine_utf8_chars(v.data(), v.size()) : v.size());
  m.u64(static_cast<udint8>(id));
  return m.done(rq.cmd, 0);
}

std::vector<udbyte> engine_lobs::read_bfile(const request &rq) {
  zql::msg_reader r(rq.bytes.data(), rq.bytes.size(), RPL_BODY);
  r.u8();
  const udint8 offset = r.u64();
  udint4 want = r.u32();
  const udint2 dl = r.u16();
  const udbyte *d = r.bytes(dl);
  const udint2 fl = r.u16();
  const udbyte *f = r.bytes(fl);
  if (!r.ok()) return err(rq, kBadReq, "malformed bfile read request");
  const std::string dir(reinterpret_cast<const char *>(d), dl);
  const std::string file(reinterpret_cast<const char *>(f), fl);
  if (root_fd_ < 0 || !component(dir) || !component(file))
    return err(rq, kNoBfile, "no such bfile");
  // One component each, opened below the root without following a link.
  const int dfd = openat(root_fd_, dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return err(rq, kNoBfile, "no such bfile");
  const int fd = openat(dfd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  close(dfd);
  struct stat sb;
  if (fd < 0 || fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    if (fd >= 0) close(fd);
    return err(rq, kNoBfile, "no such bfile");
  }
  const udint8 size = static_cast<udint8>(sb.st_size);
  msg_writer m;
  m.stmt(rq.stmt);
  if (offset >= size) {
    close(fd);
    return m.done(rq.cmd, kEmpty);
  }
  if (want > kPieceMax) want = kPieceMax;
  const udint4 n = static_cast<udint4>(size - offset < want ? size - offset : want);
  m.u8(offset + n >= size ? 1 : 0).u32(n);
  const size_t at = m.b.size();
  m.b.resize(at + n);
  const ssize_t got = pread(fd, &m.b[at], n, static_cast<off_t>(offset));
  close(fd);
  if (got != static_cast<ssize_t>(n)) return err(rq, kNoBfile, "the bfile cannot be read");
  return m.done(rq.cmd, 0);
}

}  // namespace zqltestsrv
