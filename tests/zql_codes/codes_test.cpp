// The code lists against the message tables and the trace: every table row
// has exactly one name, every name a text in each language, no value two
// names; the trace names commands by their list names.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "zql/src/core/zql_codes.h"
#include "zql/src/core/zql_msgtab.h"
#include "zql/src/core/zql_trace.h"

namespace {

struct entry {
  const char *name;
  sdint4 value;
  int traced;
};

const std::vector<entry> kClient = {
#define ZQL_CODE(name, value) {#name, value, 0},
#include "zql/src/core/zql_codes.def"
};
const std::vector<entry> kSvrWarn = {
#define ZQL_SVR_WARN(name, value) {#name, value, 0},
#include "zql/src/core/zql_codes.def"
};
const std::vector<entry> kCmds = {
#define ZQL_CMD(name, value, traced) {#name, value, traced},
#include "zql/src/core/zql_cmds.def"
};
const std::vector<entry> kReplies = {
#define ZQL_REPLY(name, value) {#name, value, 0},
#include "zql/src/core/zql_cmds.def"
};

struct table {
  const char *what;
  const zql_msg_info *rows;
  size_t n;
  sdint4 first, step;
  const std::vector<entry> &list;
};
const table kTables[] = {
    {"zql_err_info", zql_err_info, ZQL_ERR_INFO_N, -70000, -1, kClient},
    {"zql_warn_info", zql_warn_info, ZQL_WARN_INFO_N, 70000, 1, kClient},
    {"svr_warn_info", svr_warn_info, SVR_WARN_INFO_N, 100, 1, kSvrWarn},
};

TEST(CodeLists, EveryTableRowHasExactlyOneName) {
  size_t rows = 0;
  for (const table &t : kTables) {
    for (size_t i = 0; i < t.n; i++) {
      const sdint4 code = t.rows[i].code;
      EXPECT_EQ(code, t.first + t.step * (sdint4)i) << t.what << " row " << i;
      std::vector<std::string> names;
      for (const entry &e : t.list)
        if (e.value == code) names.push_back(e.name);
      EXPECT_EQ(names.size(), 1u) << t.what << " " << code;
    }
    rows += t.n;
  }
  // and no name without a row
  EXPECT_EQ(kClient.size() + kSvrWarn.size(), rows);
}

TEST(CodeLists, EveryNameHasATextInEachLanguage) {
  for (const auto *list : {&kClient, &kSvrWarn}) {
    for (const entry &e : *list) {
      for (sdint4 lang = 0; lang < 3; lang++) {
        const char *t = zql_msg_text(e.value, lang);
        ASSERT_NE(t, nullptr) << e.name << " language " << lang;
        EXPECT_GT(strlen(t), 0u) << e.name << " language " << lang;
      }
    }
  }
}

// The public header is written from the list: a name missing there fails to
// compile here, a value that differs fails the test.
TEST(CodeLists, ThePublicHeaderHasEveryNameOfTheList) {
#define ZQL_CODE(name, value) EXPECT_EQ((sdint4)(name), (sdint4)(value)) << #name;
#define ZQL_SVR_WARN(name, value) EXPECT_EQ((sdint4)(name), (sdint4)(value)) << #name;
#include "zql/src/core/zql_codes.def"
}

TEST(CodeLists, NoValueHasTwoNames) {
  // Commands and reply codes share the header's command field.
  std::vector<entry> field = kCmds;
  field.insert(field.end(), kReplies.begin(), kReplies.end());
  const std::vector<entry> *lists[] = {&kClient, &kSvrWarn, &field};
  for (const auto *list : lists) {
    std::map<sdint4, std::string> seen;
    std::set<std::string> names;
    for (const entry &e : *list) {
      auto [it, fresh] = seen.emplace(e.value, e.name);
      EXPECT_TRUE(fresh) << e.value << " is " << it->second << " and " << e.name;
      EXPECT_TRUE(names.insert(e.name).second) << e.name;
    }
  }
}

TEST(CodeLists, TheTraceNamesCommandsByTheList) {
  for (const entry &e : kCmds)
    EXPECT_STREQ(zql_trc_get_cmd(e.value), e.traced ? e.name : "NOT IMP") << e.value;
  for (const entry &e : kReplies) EXPECT_STREQ(zql_trc_get_cmd(e.value), "NOT IMP") << e.name;
}

TEST(CodeLists, WireValuesOfTheNames) {
  // The numbers the peer and the applications see.
  const struct {
    sdint4 name, value;
  } cases[] = {
      {EC_ZQL_SUCCESS, 70000},
      {EC_ZQL_ERROR, -70000},
      {EC_ZQL_OUT_OF_MEMORY, -70017},
      {EC_ZQL_COMM_FAILURE, -70019},
      {EC_ZQL_INVALID_COMM_MSG, -70101},
      {EC_ZQL_RADIUS_CHALLENGE, 70016},
      {EC_SVR_EMPTY_RESULT, 100},
      {EC_SVR_ROW_WARNINGS, 121},
      {CMD_LOGIN, 1},
      {CMD_COMMIT, 8},
      {CMD_EXECUTE2, 13},
      {CMD_ALIVE, 70},
      {CMD_STARTUP, 200},
      {ZQL_REPLY_LOGIN, 163},
      {ZQL_REPLY_RADIUS, 167},
      {ZQL_REPLY_ERROR, 187},
      {ZQL_REPLY_STARTUP, 228},
  };
  for (const auto &c : cases) EXPECT_EQ(c.name, c.value);
}

}  // namespace
