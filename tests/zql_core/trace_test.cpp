// The call trace and the message trace: line shape, masking, file mode.
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "zql/src/core/zql_trace.h"
#include "zql/src/zql_handles.h"
#include "zql/zql.h"
#include "zql_fixture.h"

namespace {

using zqltest::CoreFixture;

// A file that cannot be opened yields an empty string, so a check that some text is absent proves
// something only next to one that finds text in the same file.
std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Splits at newlines and drops them; a closing newline adds no empty entry, so "a\nb\n" gives two
// lines.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> v;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) v.push_back(l);
  return v;
}

TEST_F(CoreFixture, OneCallWritesEnterAndExitBlocksWithTheSecretMasked) {
  std::string path = dir_ + "/trc.log";
  // The settings must be in place before zql_alloc_env, which starts the library.
  write_conf("ZQL_TRACE = 1\nZQL_TRACE_FILE = " + path + "\n");
  dhenv *env;
  dhcon *con;
  ASSERT_EQ(zql_alloc_env(&env), 0);
  ASSERT_EQ(zql_alloc_con(env, &con), 0);
  ASSERT_EQ(zql_set_con_attr(con, RAZA_ATTR_SSL_PWD, (dpointer) "Hunter2pw", DSQL_NTS), 0);
  ASSERT_EQ(zql_set_con_attr(con, RAZA_ATTR_UKEY_PIN, (dpointer) "135790", DSQL_NTS), 0);
  ASSERT_EQ(zql_set_con_attr(con, RAZA_ATTR_APP_NAME, (dpointer) "myapp", DSQL_NTS), 0);
  EXPECT_EQ(zql_free_con(con), 0);
  EXPECT_EQ(zql_free_env(env), 0);
  std::string text = slurp(path);
  // Both secrets are searched for in the whole file, so neither the ENTER nor the EXIT block of
  // any call may carry them.
  EXPECT_EQ(text.find("Hunter2pw"), std::string::npos);
  EXPECT_EQ(text.find("135790"), std::string::npos);

  // The search stops at the first zql_set_con_attr call, the one with RAZA_ATTR_SSL_PWD. Its ENTER
  // line and four arguments are lines at to at + 4, its EXIT line and the same four are at + 5 to
  // at + 9, hence the bound below.
  auto lines = lines_of(text);
  size_t at = 0;
  while (at < lines.size() && lines[at].find("ENTER zql_set_con_attr") == std::string::npos) at++;
  ASSERT_LT(at + 9, lines.size()) << text;
  // "<date> <time> [<thread>] ENTER name", then the arguments with three tabs.
  EXPECT_TRUE(lines[at].size() > 24 && lines[at][4] == '-' && lines[at][10] == ' ') << lines[at];
  // rfind with position 0 matches only at the start of the line, which leaves the varying pointer
  // digits out of the comparison.
  EXPECT_EQ(lines[at + 1].rfind("\t\t\tdhcon\t0x", 0), 0u) << lines[at + 1];
  EXPECT_EQ(lines[at + 2], "\t\t\tsdint4\t12402 (RAZA_ATTR_SSL_PWD)");
  EXPECT_EQ(lines[at + 3].rfind("\t\t\tdpointer\t0x", 0), 0u);
  // The address is still printed for a secret; the stars take the place of the text it points to.
  EXPECT_NE(lines[at + 3].find(" ****"), std::string::npos) << lines[at + 3];
  // The length is traced as passed: DSQL_NTS is -3, not the length of the password.
  EXPECT_EQ(lines[at + 4], "\t\t\tsdint4\t-3");
  EXPECT_NE(lines[at + 5].find("EXIT zql_set_con_attr with return code (0)"), std::string::npos);
  EXPECT_EQ(lines[at + 6].rfind("\t\t\tdhcon\t", 0), 0u);
  // Line at + 8 is the value pointer again, now in the EXIT block, which has to mask it as well.
  EXPECT_NE(lines[at + 8].find(" ****"), std::string::npos);
  EXPECT_NE(text.find("myapp"), std::string::npos) << "other texts are shown";

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CoreFixture, InvalidHandleCallsAreTracedToo) {
  std::string path = dir_ + "/trc2.log";
  write_conf("ZQL_TRACE = 1\nZQL_TRACE_FILE = " + path + "\n");
  // The library is started explicitly because no environment is allocated in this test.
  ASSERT_EQ(zql_init(), 0);
  EXPECT_EQ(zql_free_con(nullptr), DSQL_INVALID_HANDLE);
  std::string text = slurp(path);
  EXPECT_NE(text.find("ENTER zql_free_con\n\t\t\tdhcon\t(nil)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("EXIT zql_free_con with return code (-2)\n"), std::string::npos);
  // The execution calls end their EXIT block with the execution id, without
  // the argument lines' tabs; -1 when the call did not run.
  EXPECT_EQ(zql_exec(nullptr), DSQL_INVALID_HANDLE);
  // The file is read again while the library is still up, so a block has to be in the file by the
  // time its call returns.
  text = slurp(path);
  EXPECT_NE(text.find("EXIT zql_exec with return code (-2)\n\t\t\tdhstmt\t(nil)\nexec_id\t-1\n"),
            std::string::npos)
      << text;
}

// A file name alone does not switch tracing on: neither a direct zql_trace nor a traced call may
// create the file.
TEST_F(CoreFixture, NoTraceFileWithoutTheSetting) {
  std::string path = dir_ + "/none.log";
  write_conf("ZQL_TRACE_FILE = " + path + "\n");
  ASSERT_EQ(zql_init(), 0);
  EXPECT_EQ(zql_trc_on(), 0);
  zql_trace("x %d", 1);
  EXPECT_EQ(zql_free_con(nullptr), DSQL_INVALID_HANDLE);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(CoreFixture, MessageTraceHidesSecretBodies) {
  std::string path = dir_ + "/msg.log";
  write_conf("ZQL_MSG_TRACE = 1\nZQL_MSG_TRACE_FILE = " + path + "\n");
  ASSERT_EQ(zql_init(), 0);
  // 80 bytes are a 64-byte head and a 16-byte body; the text fills the first 12 bytes of the body.
  unsigned char msg[80];
  memset(msg, 0xAB, sizeof msg);
  memcpy(msg + 64, "PASSWORD=xyz", 12);
  // The first argument selects SEND (0) or RECV (1), and the last one, when 1, keeps the body out
  // of the dump.
  zql_msg_trc(0, 1, msg, sizeof msg, 1);
  zql_msg_trc(1, 5, msg, 20, 0);
  std::string text = slurp(path);
  EXPECT_NE(text.find("SEND cmd 1 (CMD_LOGIN), 80 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("(body of 16 bytes not shown)"), std::string::npos);
  // These are the hex codes of "PASS". The body would begin at offset 64, a multiple of the 16
  // bytes in a dump row, so they would stand together on one row.
  EXPECT_EQ(text.find("50 41 53 53"), std::string::npos) << "the body is not dumped";
  EXPECT_NE(text.find("RECV cmd 5 (CMD_PREPARE), 20 bytes\n00000000  ab ab"), std::string::npos);
  // A long message is dumped up to 1 MiB.
  std::vector<unsigned char> big((1u << 20) + 10, 0x5A);
  // The size is 1,048,586 bytes. The last full row within 1 MiB starts at 0x000ffff0, a row at
  // 0x00100000 would pass the limit, and the 10 bytes left over are only counted.
  zql_msg_trc(1, 5, big.data(), (udint4)big.size(), 0);
  text = slurp(path);
  EXPECT_NE(text.find("\n000ffff0  5a 5a"), std::string::npos);
  EXPECT_EQ(text.find("\n00100000 "), std::string::npos);
  EXPECT_NE(text.find("(10 more bytes not shown)"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each row pairs a lookup function with a code and its expected text. Codes without a name get
// "NOT IMP", except that zql_trc_get_param_type answers "UNKNOWN".
TEST(TraceNames, Tables) {
  struct c {
    const char *(*fn)(sdint4);
    sdint4 code;
    const char *name;
  } cases[] = {
      {zql_trc_get_obj_desc_attr_id, 7, "RAZA_ATTR_OBJ_SCHAME"},
      {zql_trc_get_obj_desc_attr_id, 9, "RAZA_ATTR_OBJ_CLNT_TYPE"},
      {zql_trc_get_obj_desc_attr_id, 10, "NOT IMP"},
      {zql_trc_get_obj_attr_id, 1, "RAZA_ATTR_OBJ_VAL_COUNT"},
      {zql_trc_get_obj_attr_id, 2, "NOT IMP"},
      {zql_trc_get_param_type, 4, "RAZA_PARAM_OUTPUT"},
      {zql_trc_get_param_type, 3, "UNKNOWN"},
      {zql_trc_get_fetch_type, 8, "RAZA_FETCH_BOOKMARK"},
      {zql_trc_get_fetch_type, 7, "NOT IMP"},
      {zql_trc_get_setpos_op, 4, "RAZA_ADD"},
      {zql_trc_get_setpos_locktype, 2, "RAZA_LOCK_UNLOCK"},
      {zql_trc_get_bulk_op, 7, "RAZA_FETCH_BY_BOOKMARK"},
      {zql_trc_get_bulk_op, 3, "NOT IMP"},
      {zql_trc_get_c_type, 1003, "RAZA_C_CHAR"},
      {zql_trc_get_c_type, 77777, "NOT IMP"},
      {zql_trc_get_d_type, 23, "RAZA_TIMESTAMP_TZ"},
      {zql_trc_get_d_type, 4, "NOT IMP"},
      {zql_trc_get_cmd, 200, "CMD_STARTUP"},
      {zql_trc_get_cmd, 133, "CMD_GET_SUBSCRIBE_SINGLELY"},
      {zql_trc_get_cmd, 10, "NOT IMP"},
  };
  for (const auto &t : cases) EXPECT_STREQ(t.fn(t.code), t.name) << t.code;
}

}  // namespace
