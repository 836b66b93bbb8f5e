// LOB data sent ahead of an execution. See engine_putdata.h.
#include "tools/testsrv/engine_putdata.h"

#include "base/kx_le.h"
#include "tools/testsrv/engine.h"
#include "tools/testsrv/msg_writer.h"
#include "zql/src/core/zql_codes.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_svr_write.h"

namespace zqltestsrv {

namespace {

// The LOB head of the put-data2 request and of its reply: kind, id, length,
// group, file, page, and for kind 4 a 64-bit length.
constexpr size_t kHead = 21;
// The 21 bytes of the other kinds plus the 64-bit length. Both readers take 21 first, look at the
// kind, then skip the other 8, so that the next field starts in the right place.
constexpr size_t kHeadWide = 29;
constexpr udbyte kKindWide = 4;
// In a request's id field this asks for a new LOB. Ids given out count up from 1.
constexpr udint8 kNoId = ~0ull;

}  // namespace

std::vector<udbyte> putdata_store::answer(const request &rq) {
  const auto &b = rq.bytes;
  switch (rq.cmd) {
    case CMD_PRE_EXEC:
      return engine_ok_reply(rq);
    // Drops everything the statement put, LOBs and parameter data, used or not. Pointers that
    // take_head and take_param gave for it point into these vectors and end here.
    case CMD_CLEAR_BLOB: {
      for (auto it = lobs_.begin(); it != lobs_.end();)
        it = it->second.stmt == rq.stmt ? lobs_.erase(it) : std::next(it);
      for (auto it = params_.begin(); it != params_.end();)
        it = it->first.first == rq.stmt ? params_.erase(it) : std::next(it);
      return engine_ok_reply(rq);
    }
    case CMD_PUT_DATA: {
      const udint2 k = kx_le_get_u16(&b[RQL_PUT_DATA_PARAM]);
      zql::msg_reader r(b.data(), b.size(), RPL_BODY);
      const udint4 n = r.u32();
      r.u32();  // characters
      const udbyte *p = r.bytes(n);
      // Tested before the map is touched, so a malformed request leaves no empty entry behind for
      // take_param to find.
      if (!r.ok() || r.remaining() != 0) return engine_refuse(rq, "malformed put-data request");
      param_data &d = params_[{rq.stmt, k}];
      // Pieces of one value append: puts of 100 and 50 bytes leave 150. Once take_param has used
      // them they are dropped here and not at the take, so the execution can still read them.
      if (d.taken) d = param_data{};
      d.bytes.insert(d.bytes.end(), p, p + n);
      return engine_ok_reply(rq);
    }
    case CMD_PUT_DATA2: {
      zql::msg_reader r(b.data(), b.size(), RPL_BODY);
      const udbyte *h = r.bytes(kHead);
      if (h == nullptr) return engine_refuse(rq, "malformed put-data request: no LOB head");
      if (h[0] == kKindWide) r.skip(kHeadWide - kHead);
      const udint4 n = r.u32();
      r.u32();  // characters
      const udbyte *p = r.bytes(n);
      if (!r.ok() || r.remaining() != 0) return engine_refuse(rq, "malformed put-data request");
      udint8 id = kx_le_get_u64(h + 1);
      // The first piece of a LOB has no id yet. The reply's head carries the new one, and later
      // pieces must send it back to reach the same bytes.
      if (id == kNoId) {
        id = next_id_++;
        lobs_[id] = lob{rq.stmt, {}};
      }
      auto it = lobs_.find(id);
      if (it == lobs_.end())
        return engine_refuse(rq, "put-data for a LOB this server did not give out");
      it->second.bytes.insert(it->second.bytes.end(), p, p + n);
      // The head as the server has it now.
      // Kind 2, the id, the length, then a zero storage position.
      udbyte head[21] = {};
      head[0] = 2;
      kx_le_put_u64(head + 1, id);
      kx_le_put_u32(head + 9, static_cast<udint4>(it->second.bytes.size()));
      msg_writer w;
      w.stmt(rq.stmt);
      w.raw(head, sizeof head);
      return w.done(rq.cmd, 0);
    }
    default:
      return {};
  }
}

bool putdata_store::take_head(zql::msg_reader &r, const udbyte **p, udint4 *n,
                              std::string *why) const {
  const udbyte *h = r.bytes(kHead);
  if (h != nullptr && h[0] == kKindWide) r.skip(kHeadWide - kHead);
  // One test covers a short head and a wide head cut off in its last 8 bytes; h is read only after
  // it.
  if (!r.ok()) {
    *why = "a LOB head runs past the end";
    return false;
  }
  auto it = lobs_.find(kx_le_get_u64(h + 1));
  if (it == lobs_.end()) {
    *why = "a LOB head names no data put ahead";
    return false;
  }
  *p = it->second.bytes.data();
  *n = static_cast<udint4>(it->second.bytes.size());
  // An empty LOB has no bytes but is not NULL.
  if (*p == nullptr) *p = h;
  return true;
}

bool putdata_store::take_param(udint4 stmt, udint2 k, const udbyte **p, udint4 *n) const {
  auto it = params_.find({stmt, k});
  if (it == params_.end() || it->second.taken) return false;
  // Data of a parameter serves one execution: a second take finds nothing until a new put arrives.
  // A LOB named by its head has no such mark and can be taken again.
  it->second.taken = true;
  *p = it->second.bytes.data();
  *n = static_cast<udint4>(it->second.bytes.size());
  return true;
}

size_t putdata_store::held() const {
  size_t n = 0;
  for (const auto &l : lobs_) n += l.second.bytes.size();
  for (const auto &d : params_) n += d.second.bytes.size();
  return n;
}

}  // namespace zqltestsrv
