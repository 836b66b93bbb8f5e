// Catalog texts in engine mode. The catalog calls' statements read the
// server's system tables, which the SQLite database does not have: the
// engine hands every text it prepares here first, and a text that names
// them ("SYS.SYS..." or "SYS.V$...") is kept and answered instead by a
// canned result set, an SQLite query whose columns stand for the result's.
// The store is the process's, for servers that run in the test's process.
#pragma once

#include <string>
#include <vector>

namespace zqltestsrv {

// The canned result sets the next catalog texts get, in order; the last
// one answers every text after it. None: a result of no rows.
void cat_canned(std::vector<std::string> queries);
// The catalog texts received so far, in order.
std::vector<std::string> cat_texts();
// Forgets the texts and the canned sets.
void cat_reset();
// The engine's hook: true when sql is a catalog text, *run then the query
// that answers it.
bool cat_take(const std::string &sql, std::string *run);

}  // namespace zqltestsrv
