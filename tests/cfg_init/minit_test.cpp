// The instance list of an MPP initialisation: key rules, sections, the
// standby resolution and the clash checks, read from files.
#include <gtest/gtest.h>

#include <string>

#include "cfg_dll/ini_other.h"
#include "cfg_dll/minit_cfg.h"
#include "init_env.h"
#include "support/temp.h"

namespace {

using testsupport::write_file;

// Exercises the list of instances for an MPP setup on two levels: single sections and keys are
// handed straight to the record, and whole files go through read(), which also runs the standby
// and clash checks. Both fill one global record, obtained with minit_cfg_sys_get(), so TearDown
// destroys the list before the base class takes down the environment. The helpers after the class
// build section texts whose ports and paths do not collide, leaving each test to introduce the one
// fault it is about.
class Minit : public InitEnv {
 protected:
  void TearDown() override {
    minit_cfg_sys_destroy();
    InitEnv::TearDown();
  }
  // Reads text as the list; rc, and what went to standard error in *err.
  sdint4 read(const std::string &text, std::string *err = nullptr) {
    std::string p = dir_ / "minit.ini";
    EXPECT_TRUE(write_file(p, text));
    testing::internal::CaptureStderr();
    // The path is the same for each read in a test, so a later text replaces the earlier file; the
    // record is reset by the call itself.
    sdint4 rc = minit_cfg_sys_init(&env_, p.c_str());
    std::string e = testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = e;
    return rc;
  }
};

// One instance section; the ports and the path differ by n.
std::string inst(const std::string &name, int n, const std::string &mode = "",
                 const std::string &extra = "") {
  // All instances share one host, which makes the clash checks apply to them. n must therefore
  // differ within a text: n = 1 gives ports 5002 and 6002, n = 2 gives 5004 and 6004.
  std::string s = "[" + name + "]\nINST_HOST_ADDR = 10.0.0.1\n";
  s += "INST_LSNR_PORT = " + std::to_string(5000 + 2 * n) + "\n";
  s += "MAL_LSNR_PORT = " + std::to_string(6000 + 2 * n) + "\n";
  s += "DB_PATH = /data/" + name + "\n";
  // An empty mode leaves the key out altogether, which is different from giving it an empty value:
  // that is refused.
  if (!mode.empty()) s += "SYS_MODE = " + mode + "\n";
  return s + extra;
}

std::string primary(const std::string &name, int n, int seqno) {
  return inst(name, n, "PRIMARY", "MPP_SEQNO = " + std::to_string(seqno) + "\n");
}
// Carries no MPP_SEQNO; the resolution demands one from a primary only.
std::string standby(const std::string &name, int n, const std::string &of) {
  return inst(name, n, "STANDBY", "PRIMARY_INST = " + of + "\n");
}

TEST_F(Minit, KeysOfTheListHaveTheirNumbers) {
  const char *names[] = {"ARCH_FILE_SIZE", "ARCH_SPACE_LIMIT", "ARCH_HANG_FLAG", "EXTENT_SIZE",
                         "PAGE_SIZE",      "LOG_SIZE",         "CASE_SENSITIVE", "UNICODE_FLAG",
                         "DB_NAME",        "TIME_ZONE",        "PAGE_CHECK",     "INST_HOST_ADDR",
                         "INST_LSNR_PORT", "MAL_LSNR_PORT",    "DB_PATH",        "MPP_SEQNO",
                         "ARCH_PATH",      "SYS_MODE",         "PRIMARY_INST"};
  // Runs parallel to names, so a key added to one array needs its number at the same position in
  // the other. The numbers jump from 31 to 194 and then run on without a gap.
  const sdint4 numbers[] = {29,  30,  31,  194, 195, 196, 197, 198, 199, 200,
                            201, 202, 203, 204, 205, 206, 207, 208, 209};
  for (size_t i = 0; i < sizeof numbers / sizeof numbers[0]; i++)
    EXPECT_EQ(ini_get_other_ini_array_index(names[i]), numbers[i]) << names[i];
}

TEST_F(Minit, KeyRules) {
  minit_inst *a = nullptr;
  ASSERT_EQ(minit_cfg_create("a", &a), 0);
  const std::string v256(256, 'x');
  // The cases share one record and one instance, so their order matters: the checks after the loop
  // expect the last accepted value of each key.
  struct Case {
    bool in_section;
    const char *key;
    std::string value;
    sdint4 rc;
  } cases[] = {
      {true, "DB_NAME", v256, -803},  // no value over 255 characters
      {true, "NO_SUCH_KEY", "1", -802},
      {true, "MAL_PORT", "2000", -802},  // a key of another file
      {false, "EXTENT_SIZE", "16", 0},
      {false, "EXTENT_SIZE", "32", 0},
      {false, "EXTENT_SIZE", "24", -803},  // inside the range, not 16 or 32
      {false, "EXTENT_SIZE", "8", -803},
      {false, "PAGE_SIZE", "4", 0},
      {false, "PAGE_SIZE", "010", 0},  // base detection: 8
      {false, "PAGE_SIZE", "12", -803},
      {false, "PAGE_SIZE", "64", -803},
      {false, "LOG_SIZE", "63", -803},
      {false, "LOG_SIZE", "0x40", 0},
      {false, "LOG_SIZE", "2049", -803},
      {false, "LOG_SIZE", "256abc", -803},
      {false, "LOG_SIZE", "-1", -803},
      {false, "LOG_SIZE", "99999999999999999999999", -803},
      {false, "ARCH_SPACE_LIMIT", "0", 0},  // 0 passes although the minimum is 1024
      {false, "ARCH_SPACE_LIMIT", "1023", -803},
      {false, "ARCH_SPACE_LIMIT", "1024", 0},
      {false, "ARCH_HANG_FLAG", "3", -803},
      {false, "PAGE_CHECK", "2", 0},
      {false, "DB_NAME", std::string(128, 'd'), 0},
      {false, "DB_NAME", std::string(129, 'd'), -803},  // the field holds 128
      {false, "TIME_ZONE", "+08:00", 0},
      {false, "INST_HOST_ADDR", "10.0.0.1", -104},  // instance keys need a section
      {false, "INST_LSNR_PORT", "abc", -803},       // the number is checked first
      {true, "INST_HOST_ADDR", "", -803},
      {true, "INST_LSNR_PORT", "65535", -803},
      {true, "MPP_SEQNO", "65534", 0},
      {true, "DB_PATH", "", -803},
      {true, "DB_PATH", "/", -803},
      {true, "DB_PATH", "/..//", -803},
      {true, "DB_PATH", "a;b", -803},
      {true, "DB_PATH", "rel/db", 0},
      {true, "DB_PATH", "/" + std::string(254, 'p'), 0},
      {true, "ARCH_PATH", "", -803},
      {true, "ARCH_PATH", "a;b", -803},
      {true, "ARCH_PATH", "/", 0},  // only the name rule for archives
      {true, "SYS_MODE", "", -803},
      {true, "SYS_MODE", "BOSS", -104},
      {true, "SYS_MODE", "standby", 0},
      {true, "PRIMARY_INST", std::string(128, 'p'), 0},
      {true, "PRIMARY_INST", std::string(129, 'p'), -104},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    // A null instance stands for the part of the file before the first section, where only the
    // general keys are allowed.
    EXPECT_EQ(minit_cfg_add_value(c.in_section ? a : nullptr, c.key, c.value.c_str()), c.rc)
        << c.key << " = " << c.value;
    testing::internal::GetCapturedStderr();
  }
  minit_cfg_sys_t *s = minit_cfg_sys_get();
  // 32 was the last accepted value, and the refused 24 and 8 that followed left it alone.
  EXPECT_EQ(s->extent_size, 32);
  // From 010, read as octal. In the same way the 64 below comes from 0x40.
  EXPECT_EQ(s->page_size, 8);
  EXPECT_EQ(s->log_size, 64);
  EXPECT_EQ(s->arch_space_limit, 1024);
  EXPECT_EQ(s->page_check, 2);
  EXPECT_EQ(std::string(s->db_name), std::string(128, 'd'));
  EXPECT_STREQ(s->time_zone, "+08:00");
  EXPECT_EQ(a->mpp_seqno, 65534);
  EXPECT_EQ(std::string(a->db_path), "/" + std::string(254, 'p'));
  EXPECT_STREQ(a->arch_path, "/");
  EXPECT_EQ(a->sys_mode, MINIT_MODE_STANDBY);
  // Given in lower case and stored in upper case, like the section names it will be compared with.
  EXPECT_EQ(std::string(a->primary_inst), std::string(128, 'P'));
  // 480 minutes are the eight hours of +08:00. The function returns the record, so the result can
  // be read in the same expression.
  EXPECT_EQ(minit_cfg_set_tz(480)->tz_minutes, 480);
}

TEST_F(Minit, PathsLoseOneTrailingSeparatorAndBadOnesAreNamed) {
  minit_inst *a = nullptr;
  ASSERT_EQ(minit_cfg_create("a", &a), 0);
  EXPECT_EQ(minit_cfg_add_value(a, "DB_PATH", "/data/db1/"), 0);
  EXPECT_STREQ(a->db_path, "/data/db1");
  // Just one separator is removed, so arch// keeps the other.
  EXPECT_EQ(minit_cfg_add_value(a, "ARCH_PATH", "arch//"), 0);
  EXPECT_STREQ(a->arch_path, "arch/");
  testing::internal::CaptureStderr();
  // The three refusals share one capture, so the comparison below also fixes the order and the
  // exact number of messages. The last one names the instance as stored, A.
  EXPECT_EQ(minit_cfg_add_value(a, "DB_PATH", "/"), -803);
  EXPECT_EQ(minit_cfg_add_value(a, "ARCH_PATH", ";"), -803);
  EXPECT_EQ(minit_cfg_add_value(a, "SYS_MODE", "boss"), -104);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "db path value error\narch path value error\nA sys mode invalid\n");
  EXPECT_STREQ(a->db_path, "/data/db1");  // a refused value leaves the field
}

TEST_F(Minit, Sections) {
  minit_inst *a = nullptr, *b = nullptr;
  // Names run from 1 to 127 characters. Refused names must not be linked into the list, which the
  // count of 2 below confirms.
  EXPECT_EQ(minit_cfg_create("", &b), -840);
  EXPECT_EQ(minit_cfg_create(std::string(128, 'n').c_str(), &b), -840);
  ASSERT_EQ(minit_cfg_create(std::string(127, 'n').c_str(), &a), 0);
  ASSERT_EQ(minit_cfg_create("inst_b", &b), 0);
  EXPECT_STREQ(b->name, "INST_B");
  EXPECT_EQ(b->lsnr_port, -1);
  EXPECT_EQ(b->mpp_seqno, MINIT_SEQNO_NONE);
  // Names are converted before they are compared, so another spelling of INST_B is a duplicate.
  EXPECT_EQ(minit_cfg_create("Inst_B", &b), -801);
  EXPECT_EQ(minit_cfg_find_by_name("inst_B"), b);
  EXPECT_EQ(minit_cfg_find_by_name("inst_c"), nullptr);
  EXPECT_EQ(minit_cfg_sys_get()->n_inst, 2u);
  // Empties the list so that the loop below counts from zero and reaches the limit of 1024
  // exactly.
  minit_cfg_sys_destroy();
  for (int i = 0; i < 1024; i++) ASSERT_EQ(minit_cfg_create(std::to_string(i).c_str(), &a), 0);
  // The error comes after the new instance has been linked, so the caller still gets it and must
  // clear the list; reading a file does that, as a later test shows.
  EXPECT_EQ(minit_cfg_create("1024", &a), -860);
  EXPECT_EQ(minit_cfg_sys_get()->n_inst, 1025u);  // the instance stays
  EXPECT_EQ(minit_cfg_sys_get()->last, a);
}

TEST_F(Minit, ReadingResetsTheRecordAndAFailureLeavesNoInstance) {
  std::string text =
      "EXTENT_SIZE = 32\nPAGE_SIZE = 16\nDB_NAME = mppdb\n" + inst("a", 0) + inst("b", 1);
  ASSERT_EQ(read(text), 0);
  minit_cfg_sys_t *s = minit_cfg_sys_get();
  EXPECT_EQ(s->extent_size, 32);
  EXPECT_EQ(s->page_size, 16);
  // Keys missing from the file are -1, meaning not given, while the three archive settings have
  // real defaults: 128, 0 and 1.
  EXPECT_EQ(s->log_size, -1);
  EXPECT_EQ(s->case_sensitive, -1);
  EXPECT_EQ(s->unicode_flag, -1);
  EXPECT_EQ(s->page_check, -1);
  EXPECT_EQ(s->arch_file_size, 128);
  EXPECT_EQ(s->arch_space_limit, 0);
  EXPECT_EQ(s->arch_hang_flag, 1);
  EXPECT_EQ(s->primary_standby, 0);
  ASSERT_EQ(s->n_inst, 2u);
  // The list keeps the order of the file, which the standby resolution depends on.
  EXPECT_STREQ(s->first->name, "A");
  EXPECT_STREQ(s->first->next->name, "B");
  EXPECT_EQ(s->first->lsnr_port, 5000);
  EXPECT_EQ(s->first->mal_port, 6000);

  // The second text names neither A nor B and gives no EXTENT_SIZE, so both the list and the
  // general values must start afresh.
  ASSERT_EQ(read(inst("c", 0)), 0);
  EXPECT_EQ(s->n_inst, 1u);
  EXPECT_EQ(s->extent_size, -1);

  std::string many;
  // The bound is inclusive and yields 1025 sections, one more than allowed. They need no keys,
  // because the limit is met while the sections are being read.
  for (int i = 0; i <= 1024; i++) many += "[i" + std::to_string(i) + "]\n";
  EXPECT_EQ(read(many), -860);
  EXPECT_EQ(s->n_inst, 0u);
  EXPECT_EQ(s->first, nullptr);
  EXPECT_EQ(read("INST_HOST_ADDR = 10.0.0.1\n" + inst("a", 0)), -104);
  EXPECT_EQ(s->n_inst, 0u);
  // Called directly, since read() would first create the file it is given.
  EXPECT_EQ(minit_cfg_sys_init(&env_, (dir_ / "missing.ini").c_str()), -140);
}

TEST_F(Minit, StandbyResolution) {
  // The pieces are joined in different orders below because position matters: a normal instance is
  // accepted before the first primary or standby and refused after them. In the accepted order D,
  // B, C it comes first; in B, C, D it comes last.
  const std::string a = inst("A", 0, "NORMAL"), mon = inst("MONITOR", 1, "NORMAL");
  const std::string b = primary("B", 2, 1), c = standby("C", 3, "B"), d = inst("D", 4, "normal");
  struct Case {
    const char *what;
    std::string text;
    sdint4 rc;
    const char *err;
  } cases[] = {
      {"all normal", a + inst("E", 5), 0, ""},
      {"A, MONITOR, B, C", a + mon + b + c, 0, ""},
      {"D before B", a + mon + d + b + c, 0, ""},
      {"standby before its primary", a + mon + c + b, 0, ""},
      {"D after C", a + mon + b + c + d, -104,
       "D is normal mode, mpp system is primary&standby mode.\n"},
      {"monitor not normal", a + inst("monitor", 1, "PRIMARY", "MPP_SEQNO = 3\n") + b + c, -104,
       "monitor inst MONITOR mode is not normal\n"},
      {"primary without a number", a + mon + inst("B", 2, "PRIMARY") + c, -104,
       "B primary inst does not configured mpp seqno\n"},
      {"standby without a primary", a + mon + b + inst("C", 3, "STANDBY"), -104,
       "standby C does not configured primary inst\n"},
      {"standby of the monitor", a + mon + b + standby("C", 3, "monitor"), -104,
       "C's primary inst is monitor or self.\n"},
      {"standby of itself", a + mon + b + standby("C", 3, "c"), -104,
       "C's primary inst is monitor or self.\n"},
      {"standby of nobody", a + mon + b + standby("C", 3, "X"), -104,
       "can't find primary inst of C\n"},
      {"standby of a normal one", a + mon + b + standby("C", 3, "A"), -104,
       "A inst not in primary mode\n"},
      {"no monitor", a + b + c, -104, "mpp system does not configured monitor\n"},
      {"primary without standby", a + mon + b + c + primary("E", 5, 2), -104,
       "primary E does not configured standby\n"},
  };
  for (const Case &k : cases) {
    std::string err;
    EXPECT_EQ(read(k.text, &err), k.rc) << k.what;
    // Compares all of standard error, so a failure must report one message and then stop, and a
    // success must stay silent.
    EXPECT_EQ(err, k.err) << k.what;
  }
  ASSERT_EQ(
      read(a + mon + b + c + primary("E", 5, 2) + standby("F", 6, "b") + standby("G", 7, "E")), 0);
  // Three standbys for two primaries, with F naming its primary in lower case: B must collect C
  // and F, and E only G.
  minit_cfg_sys_t *s = minit_cfg_sys_get();
  EXPECT_EQ(s->primary_standby, 1);
  minit_inst *p = minit_cfg_find_by_name("B");
  ASSERT_EQ(p->n_stdby, 2u);
  // Standbys hang on their primary in file order and are linked both ways, so C leads to F and F
  // back to C.
  EXPECT_STREQ(p->stdby_first->name, "C");
  EXPECT_STREQ(p->stdby_last->name, "F");
  EXPECT_EQ(p->stdby_first->stdby_next, p->stdby_last);
  EXPECT_EQ(p->stdby_last->stdby_prev, p->stdby_first);
  EXPECT_EQ(minit_cfg_find_by_name("E")->n_stdby, 1u);
}

TEST_F(Minit, APrimaryTakesEightStandbys) {
  std::string text = inst("MONITOR", 0, "NORMAL") + primary("P", 1, 1);
  // The ports start at n = 2 because the monitor and the primary use 0 and 1. Without distinct
  // values the clash check would refuse the text for another reason.
  for (int i = 0; i < 8; i++) text += standby("S" + std::to_string(i), 2 + i, "P");
  EXPECT_EQ(read(text), 0);
  EXPECT_EQ(minit_cfg_find_by_name("P")->n_stdby, 8u);
  std::string err;
  // The ninth standby takes n = 10, the next free number, so the count alone can be at fault.
  EXPECT_EQ(read(text + standby("S8", 10, "P"), &err), -104);
  EXPECT_EQ(err, "P inst has too many standby\n");
}

TEST_F(Minit, Clashes) {
  // Builds two instances without a mode, so the standby rules stay out of the way. The first is
  // fixed at host h1 and path /d/a; the second varies against it. l is the listener port and m the
  // mail port of each.
  auto two = [](const std::string &h2, int l1, int m1, int l2, int m2, const std::string &p2,
                const std::string &extra1 = "", const std::string &extra2 = "") {
    return "[a]\nINST_HOST_ADDR = h1\nINST_LSNR_PORT = " + std::to_string(l1) +
           "\nMAL_LSNR_PORT = " + std::to_string(m1) + "\nDB_PATH = /d/a\n" + extra1 +
           "[b]\nINST_HOST_ADDR = " + h2 + "\nINST_LSNR_PORT = " + std::to_string(l2) +
           "\nMAL_LSNR_PORT = " + std::to_string(m2) + "\nDB_PATH = " + p2 + "\n" + extra2;
  };
  // Equal ports within one instance are refused regardless of the other's host. Ports and paths
  // are compared between instances only on the same host text, so h1 and H1 count as two hosts,
  // while /d/a and /D/A count as one path. Sequence numbers must differ across all hosts.
  struct Case {
    const char *what;
    std::string text;
    sdint4 rc;
    const char *err;
  } cases[] = {
      {"no instance", "DB_NAME = x\n", -803, "ERROR: minit_cfg_sys contains 0 inst\n"},
      {"own ports", two("h2", 5236, 5236, 1, 2, "/d/b"), -803,
       "ERROR: lsnr port is same with mal port\n"},
      {"listener on the other's mail port", two("h1", 5236, 5237, 5238, 5236, "/d/b"), -803,
       "ERROR: port is same on same host\n"},
      {"mail ports", two("h1", 1, 2, 3, 2, "/d/b"), -803, "ERROR: port is same on same host\n"},
      {"same ports on other hosts", two("h2", 1, 2, 1, 2, "/d/a"), 0, ""},
      {"host texts compared exactly", two("H1", 1, 2, 1, 2, "/d/a"), 0, ""},
      {"db path ignoring case", two("h1", 1, 2, 3, 4, "/D/A"), -803,
       "ERROR: db path is same on same host\n"},
      {"arch paths", two("h1", 1, 2, 3, 4, "/d/b", "ARCH_PATH = /arch\n", "ARCH_PATH = /arch\n"),
       -803, "ERROR: arch path is same on same host\n"},
      {"arch path only on the second", two("h1", 1, 2, 3, 4, "/d/b", "", "ARCH_PATH = /arch\n"), 0,
       ""},
      {"sequence numbers anywhere",
       two("h2", 1, 2, 3, 4, "/d/b", "MPP_SEQNO = 7\n", "MPP_SEQNO = 7\n"), -803,
       "ERROR: mpp_seqno is same between instance A and B\n"},
  };
  for (const Case &k : cases) {
    std::string err;
    EXPECT_EQ(read(k.text, &err), k.rc) << k.what;
    EXPECT_EQ(err, k.err) << k.what;
  }
}

}  // namespace
