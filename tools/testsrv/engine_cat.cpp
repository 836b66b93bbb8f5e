// The catalog texts the engine received, and their canned answers.
#include "tools/testsrv/engine_cat.h"

#include <mutex>

namespace zqltestsrv {

namespace {
// Records the statements that name system tables and swaps each for a canned query, through one
// process-wide store that is read and changed only under g_mu.
std::mutex g_mu;
std::vector<std::string> g_texts;
std::vector<std::string> g_canned;
size_t g_next = 0;
const char kNoRows[] = "SELECT NULL AS X WHERE 0";
}  // namespace

void cat_canned(std::vector<std::string> queries) {
  std::lock_guard<std::mutex> g(g_mu);
  g_canned = std::move(queries);
  g_next = 0;
}

std::vector<std::string> cat_texts() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_texts;
}

void cat_reset() {
  std::lock_guard<std::mutex> g(g_mu);
  g_texts.clear();
  g_canned.clear();
  g_next = 0;
}

bool cat_take(const std::string &sql, std::string *run) {
  // A text with neither marker leaves before the lock, unrecorded and with *run untouched.
  if (sql.find("SYS.SYS") == std::string::npos && sql.find("SYS.V$") == std::string::npos)
    return false;
  std::lock_guard<std::mutex> g(g_mu);
  g_texts.push_back(sql);
  if (g_canned.empty()) {
    *run = kNoRows;
  } else {
    *run = g_canned[g_next < g_canned.size() ? g_next : g_canned.size() - 1];
    // The index stops at the list's size: with two queries, the third text gets the second again.
    if (g_next < g_canned.size()) g_next++;
  }
  return true;
}

}  // namespace zqltestsrv
