// LOB data a client sends ahead of an execution (put-data messages), kept
// by the engine until the execute request names it: by the LOB head the
// server handed out (protocol level 10 and above), or as the data of a
// parameter whose row value is empty (below).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/kx_base.h"
#include "tools/testsrv/testsrv.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/stmt/zql_put_data.h"

namespace zqltestsrv {

class putdata_store {
 public:
  // The reply to a put-data request (14, 26), a parameter announcement (90)
  // or a release (57); empty for any other command.
  std::vector<udbyte> answer(const request &rq);
  // A row entry that names a LOB by its head: reads the head at r and gives
  // the value's bytes (they stay until the statement's data is released).
  // False with the reason for a head no put-data gave out.
  bool take_head(zql::msg_reader &r, const udbyte **p, udint4 *n, std::string *why) const;
  // The data put for parameter k (from 1) of statement stmt, if any.
  bool take_param(udint4 stmt, udint2 k, const udbyte **p, udint4 *n) const;
  // Bytes held, for the tests.
  size_t held() const;

 private:
  struct lob {
    udint4 stmt;
    std::vector<udbyte> bytes;
  };
  std::map<udint8, lob> lobs_;
  struct param_data {
    std::vector<udbyte> bytes;
    mutable bool taken = false;  // an execution used it: the next put starts anew
  };
  std::map<std::pair<udint4, udint2>, param_data> params_;
  udint8 next_id_ = 1;
};

}  // namespace zqltestsrv
