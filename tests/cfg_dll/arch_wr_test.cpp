// kxarch.ini rendered and written back, its backups, the adds and drops of
// destinations at run time, and the definition texts of statements.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/aq_print.h"
#include "cfg_dll/arch_edit_fixture.h"
#include "support/kill_writer.h"

namespace {

using archfix::add;
using archfix::ArchEnv;
using archfix::logged;
using archfix::set_insts;

// The exact start of a written file. The expected texts are compared byte for byte, so a change of
// wording or blank lines in the writer has to be made here as well.
const std::string kHeader = "#TiRuso Database Archive Configuration file\n#this is comments\n\n";

// A key line: a tab, the key padded to 21 characters, "= ", the value and
// eight blanks.
std::string L(const std::string &key, const std::string &value) {
  // A 7-character key such as XMAL_IP gets 14 blanks; a key of 21 characters or more gets none.
  // Lines laid out differently by the writer are spelled out in the tests and do not go through
  // this helper.
  std::string k = key;
  if (k.size() < 21) k.append(21 - k.size(), ' ');
  return "\t" + k + "= " + value + "        \n";
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  // A failed stat gives 07777, which no masked mode can equal, so a missing file cannot pass for
  // one with the expected mode.
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 07777;
}

using ArchRender = ArchEnv;

TEST_F(ArchRender, NothingSetIsTheHeaderOnly) {
  // Unset markers produce no lines, so a newly set up record renders no keys at all, and the file
  // must hold the same text as the rendering in memory.
  EXPECT_EQ(rendered(), kHeader);
  ASSERT_EQ(arch_cfg_sys_write_to_file(), 0);
  EXPECT_EQ(file(), kHeader);
}

TEST_F(ArchRender, GlobalKeysInOrderEachWithABlankLine) {
  arch_cfg_sys.raft_learner = 1;  // last, though set first
  arch_cfg_sys.SELF_CENTER_COMMIT = 0;
  // Here 0 is a real setting and must be written; the marker that leaves the line out is 65535.
  // The same goes for RAFT_SELF_ID two lines down.
  arch_cfg_sys.ARCH_ASM_STRIPING = 0;
  arch_cfg_sys.RAFT_SELF_ID = 0;
  arch_cfg_sys.XMAL_PORT = 4000;
  strcpy(arch_cfg_sys.XMAL_IP, "192.0.2.1");
  arch_cfg_sys.RAFT_VOTE_INTERVAL = 0;  // a value of its own, not "not set"
  arch_cfg_sys.ARCH_LOCAL_SHARE_CHECK = 1;
  arch_cfg_sys.ARCH_LOCAL_SHARE = 0;
  arch_cfg_sys.ARCH_RESERVE_TIME = 0;
  arch_cfg_sys.ARCH_WAIT_APPLY = 1;
  // The fields above were set in the reverse of this order, so the sequence is the writer's own
  // and does not follow the assignments. ARCH_LOCAL_SHARE_CHECK has 22 characters, one more than
  // the padded width, and its line has a layout of its own.
  EXPECT_EQ(rendered(), kHeader + L("ARCH_WAIT_APPLY", "1") + "\n" + L("ARCH_RESERVE_TIME", "0") +
                            "\n" + L("ARCH_LOCAL_SHARE", "0") + "\n" +
                            "\tARCH_LOCAL_SHARE_CHECK = 1      \n\n" +
                            L("RAFT_VOTE_INTERVAL", "0") + "\n" + L("XMAL_IP", "192.0.2.1") + "\n" +
                            L("XMAL_PORT", "4000") + "\n" + L("RAFT_SELF_ID", "0") + "\n" +
                            L("ARCH_ASM_STRIPING", "0") + "\n" + L("SELF_CENTER_COMMIT", "0") +
                            "\n" + L("RAFT_LEARNER", "1") + "\n");
}

TEST_F(ArchRender, SectionsByType) {
  // Sections come out in the order in which the destinations were added. Fields not set here keep
  // their arch_init values, and several of those appear in the expected text, such as the file
  // size 1024 of R1.
  arch_cfg *rt = add(ARCH_TYPE_REALTIME, "ARCHIVE_REALTIME1");
  set_insts(rt, {"A", "B"});
  // An empty arch_dest with two names is the form the reader leaves for several instances; the
  // writer has to build A/B from the name list.
  rt->arch_dest[0] = '\0';
  rt->dest_wait_apply = 0;
  rt->failover = 1;
  arch_cfg *tl = add(ARCH_TYPE_TIMELY, "T1");
  set_insts(tl, {"C"});
  tl->failover = 0;
  tl->standby_apply = 1;
  arch_cfg *l = add(ARCH_TYPE_LOCAL, "L1");
  strcpy(l->arch_dest, "/a/l1");
  l->file_size = 128;
  l->space_limit = 4096;
  l->flush_buf_size = 4;
  l->hang_flag = 0;
  arch_cfg *r = add(ARCH_TYPE_REMOTE, "R1");
  // For REMOTE, timer_name holds the instance and arch_dest the path, so the writer has to cross
  // them back over. For ASYNC below, the same timer_name really is the timer.
  strcpy(r->timer_name, "EP02");
  strcpy(r->arch_dest, "/a/in2");
  arch_cfg *as = add(ARCH_TYPE_ASYNC, "AS1");
  set_insts(as, {"D", "E", "F"});
  as->arch_dest[0] = '\0';
  strcpy(as->timer_name, "TM1");
  as->send_delay = 5;
  arch_cfg *sy = add(ARCH_TYPE_SYNC, "S1");
  set_insts(sy, {"G"});
  sy->recover_time = 7;
  sy->recover_time_cur = 9;  // the one in force is written
  sy->standby_apply = 1;
  arch_cfg *rf = add(ARCH_TYPE_RAFT, "ARCHIVE_P1");
  // For RAFT and LEARNER arch_dest holds the peer's name. The peer fields are written only when
  // set: P1 shows its address, port and centre, while P2 leaves those lines out.
  strcpy(rf->arch_dest, "P1");
  strcpy(rf->dest_ip, "192.0.2.5");
  rf->dest_port = 5300;
  rf->dest_id = 1;
  rf->center_id = 2;
  rf->standby_apply = 1;
  rf->vote_priority = 3;
  arch_cfg *ln = add(ARCH_TYPE_LEARNER, "ARCHIVE_P2");
  strcpy(ln->arch_dest, "P2");
  ln->dest_id = 2;
  ln->standby_apply = 1;  // not written for a learner
  ln->district_id = 4;
  ln->center_commit = 1;
  // A destination without a type leaves no trace in the expected text, not even its section name.
  add(ARCH_TYPE_NONE, "UNTYPED");
  arch_cfg *sb = add(ARCH_TYPE_SUBSCRIBE, "SB1");
  strcpy(sb->arch_dest, "SYSDBA/pw@192.0.2.9:5237");
  strcpy(sb->timer_name, "TM1");
  sb->subscribe_mode = 2;
  sb->threshold = 10;
  // The blank lines differ from type to type and are part of the comparison: REALTIME has one
  // after ARCH_DEST, LOCAL only at the end of its section, and SYNC one before its standby line.
  const std::string want =
      kHeader +
      // REALTIME: names joined, a blank line, WAIT_APPLY when set, failover.
      "[ARCHIVE_REALTIME1]\n" + L("ARCH_TYPE", "REALTIME") + L("ARCH_DEST", "A/B") + "\n" +
      L("WAIT_APPLY", "0") + L("ARCH_FAILOVER", "1") + "\n" +
      //
      "[T1]\n" + L("ARCH_TYPE", "TIMELY") + L("ARCH_DEST", "C") + "\n" + L("ARCH_FAILOVER", "0") +
      "\n" + L("ARCH_STANDBY_APPLY", "1") + "\n" +
      //
      "[L1]\n" + L("ARCH_TYPE", "LOCAL") + L("ARCH_DEST", "/a/l1") + L("ARCH_FILE_SIZE", "128") +
      L("ARCH_SPACE_LIMIT", "4096") + L("ARCH_FLUSH_BUF_SIZE", "4") + L("ARCH_HANG_FLAG", "0") +
      "\n" +
      // REMOTE: the instance is ARCH_DEST, the path ARCH_INCOMING_PATH.
      "[R1]\n" + L("ARCH_TYPE", "REMOTE") + L("ARCH_DEST", "EP02") +
      L("ARCH_INCOMING_PATH", "/a/in2") + L("ARCH_FILE_SIZE", "1024") + L("ARCH_SPACE_LIMIT", "0") +
      L("ARCH_FLUSH_BUF_SIZE", "2") + "\n" +
      //
      "[AS1]\n" + L("ARCH_TYPE", "ASYNC") + L("ARCH_DEST", "D/E/F") + L("ARCH_TIMER_NAME", "TM1") +
      L("ARCH_SEND_DELAY", "5") + "\n" +
      // SYNC: the standby line has no blank line after it.
      "[S1]\n" + L("ARCH_TYPE", "SYNC") + L("ARCH_DEST", "G") + L("ARCH_RECOVER_TIME", "9") + "\n" +
      L("ARCH_STANDBY_APPLY", "1") +
      //
      "[ARCHIVE_P1]\n" + L("ARCH_TYPE", "RAFT") + L("ARCH_DEST", "P1") +
      L("ARCH_DEST_IP", "192.0.2.5") + L("ARCH_DEST_PORT", "5300") + L("ARCH_DEST_ID", "1") +
      L("ARCH_CENTER_ID", "2") + L("ARCH_STANDBY_APPLY", "1") + L("ARCH_VOTE_PRIORITY", "3") +
      "\n" +
      //
      "[ARCHIVE_P2]\n" + L("ARCH_TYPE", "LEARNER") + L("ARCH_DEST", "P2") + L("ARCH_DEST_ID", "2") +
      L("ARCH_DISTRICT_ID", "4") + L("ARCH_CENTER_COMMIT", "1") + "\n" +
      // SUBSCRIBE: the two lines of their own width.
      "[SB1]\n" + L("ARCH_TYPE", "SUBSCRIBE") + "\tARCH_SUBSCRIBE_MODE  = 2       \n" +
      L("ARCH_DEST", "SYSDBA/pw@192.0.2.9:5237") + L("ARCH_TIMER_NAME", "TM1") +
      "\tARCH_THRESHOLD_PER_SECOND   = 10 \n" + L("ARCH_SEND_DELAY", "0") + "\n";
  EXPECT_EQ(rendered(), want);

  // The section writers append to a caller's text.
  std::vector<char> text(ARCH_TEXT_MAX, 0), line(4096);
  strcpy(text.data(), "X\n");
  // L1 is written twice, once by itself and once by the writer of all LOCAL sections, which finds
  // it as the only one. The expected text therefore holds the section two times after the "X" line
  // that was there before.
  arch_cfg_write_local_ini(text.data(), line.data(), l);
  arch_cfg_write_all_local_ini(text.data(), line.data());
  arch_cfg_write_raft_ini(text.data(), line.data(), ln);
  arch_cfg_write_subscribe_ini(text.data(), line.data(), sb);
  // The expected sections are cut out of the full text between two section names, so the single
  // writers must match the whole rendering exactly. SB1 is the last section and runs to the end.
  std::string local = want.substr(want.find("[L1]"), want.find("[R1]") - want.find("[L1]"));
  std::string learner =
      want.substr(want.find("[ARCHIVE_P2]"), want.find("[SB1]") - want.find("[ARCHIVE_P2]"));
  EXPECT_EQ(std::string(text.data()),
            "X\n" + local + local + learner + want.substr(want.find("[SB1]")));
}

// A caller's text holds 160,000 bytes: a longer rendering is not cut into
// it (nor written past it), while the file takes the whole text.
TEST_F(ArchRender, CallersTextIsBounded) {
  // An ARCH_DEST line with this path takes 1 + 21 + 2 + 251 + 8 + 1 = 284 characters, so 400 of
  // them make 113,600; the other lines of the sections carry the total past 160,000.
  const std::string path(250, 'p');
  // The helper puts records straight into the list, which is how 400 LOCAL destinations get in
  // where arch_cfg_add_local stops at eight.
  for (int k = 0; k < 400; k++)
    strcpy(add(ARCH_TYPE_LOCAL, "L" + std::to_string(k))->arch_dest, ("/" + path).c_str());
  // Filling with 'z' makes the check of text[0] meaningful: the writer itself must have ended the
  // text at its start when it gave -503.
  std::vector<char> text(ARCH_TEXT_MAX, 'z');
  EXPECT_EQ(arch_cfg_sys_write_to_rec(text.data()), -503);
  EXPECT_EQ(text[0], '\0');
  ASSERT_EQ(arch_cfg_sys_write_to_file(), 0);
  EXPECT_GT(file().size(), (size_t)ARCH_TEXT_MAX);
  EXPECT_EQ(file().substr(0, kHeader.size()), kHeader);
}

// Read back by the reader, a written file renders as it was written.
TEST_F(ArchRender, RoundTripThroughTheReader) {
  // With this parameter at 0 the reader skips the file and returns 0, and nothing would be tested.
  ini_set_value(INI_ARCH_INI, 1);
  // The text must be in the writer's own order and spacing to come back unchanged. It mixes types
  // that the run-time adds refuse together, such as SYNC beside RAFT, and this read is expected to
  // take them.
  const std::string text =
      kHeader + L("ARCH_WAIT_APPLY", "0") + "\n" + L("RAFT_HB_INTERVAL", "10") + "\n" +
      L("RAFT_VOTE_INTERVAL", "0") + "\n" + L("XMAL_IP", "192.0.2.1") + "\n" +
      L("XMAL_PORT", "4000") + "\n" + L("RAFT_SELF_ID", "3") + "\n" + "[ARCHIVE_LOCAL1]\n" +
      L("ARCH_TYPE", "LOCAL") + L("ARCH_DEST", arch_dir("l1")) + L("ARCH_FILE_SIZE", "64") +
      L("ARCH_SPACE_LIMIT", "0") + L("ARCH_FLUSH_BUF_SIZE", "0") + L("ARCH_HANG_FLAG", "1") + "\n" +
      "[ARCH_REMOTE1]\n" + L("ARCH_TYPE", "REMOTE") + L("ARCH_DEST", "EP02") +
      L("ARCH_INCOMING_PATH", arch_dir("in2")) + L("ARCH_FILE_SIZE", "2048") +
      L("ARCH_SPACE_LIMIT", "1024") + L("ARCH_FLUSH_BUF_SIZE", "128") + "\n" +
      "[ARCHIVE_REALTIME1]\n" + L("ARCH_TYPE", "REALTIME") + L("ARCH_DEST", "EP03/EP04") + "\n" +
      L("WAIT_APPLY", "1") + L("ARCH_FAILOVER", "1") + "\n" + L("ARCH_STANDBY_APPLY", "1") + "\n" +
      "[ARCHIVE_ASYNC1]\n" + L("ARCH_TYPE", "ASYNC") + L("ARCH_DEST", "EP05") +
      L("ARCH_TIMER_NAME", "TM1") + L("ARCH_SEND_DELAY", "7") + "\n" + "[ARCHIVE_SYNC1]\n" +
      L("ARCH_TYPE", "SYNC") + L("ARCH_DEST", "EP06") + L("ARCH_RECOVER_TIME", "30") + "\n" +
      "[ARCHIVE_EP07]\n" + L("ARCH_TYPE", "RAFT") + L("ARCH_DEST", "EP07") +
      L("ARCH_DEST_IP", "192.0.2.7") + L("ARCH_DEST_PORT", "4007") + L("ARCH_DEST_ID", "7") +
      L("ARCH_CENTER_ID", "1") + L("ARCH_DISTRICT_ID", "2") + L("ARCH_VOTE_PRIORITY", "3") +
      L("ARCH_CENTER_COMMIT", "1") + "\n" + "[ARCHIVE_SUBSCRIBE1]\n" + L("ARCH_TYPE", "SUBSCRIBE") +
      "\tARCH_SUBSCRIBE_MODE  = 3       \n" + L("ARCH_DEST", "SYSDBA/pw@192.0.2.9:5237") +
      L("ARCH_TIMER_NAME", "TM1") + "\tARCH_THRESHOLD_PER_SECOND   = 1024 \n" +
      L("ARCH_SEND_DELAY", "0") + "\n";
  ASSERT_TRUE(testsupport::write_file(ini_path(), text));
  // The last argument, 1, asks for a fresh set-up, unlike a read on top of what is already loaded.
  // One destination is expected for each of the seven sections.
  ASSERT_EQ(arch_cfg_sys_init_with_check(nullptr, nullptr, 0, 0, 0, 1), 0);
  EXPECT_EQ(arch_cfg_sys.dest_count, 7u);
  EXPECT_EQ(rendered(), text);
  ASSERT_EQ(arch_cfg_sys_write_to_file(), 0);
  EXPECT_EQ(file(), text);
  // And once more from what the writer wrote (a fresh set-up zero-fills the
  // record: the old list is freed first).
  arch_cfg_sys_destroy();
  ASSERT_EQ(arch_cfg_sys_init_with_check(nullptr, nullptr, 0, 0, 0, 1), 0);
  EXPECT_EQ(rendered(), text);
}

using ArchFile = ArchEnv;

// The file may hold a connect string's password: 0600 whatever it had.
TEST_F(ArchFile, WrittenWholeWithModeSixHundred) {
  // The old file starts out readable by others, so the 0600 seen after the write cannot be a mode
  // it already had.
  ASSERT_TRUE(testsupport::write_file(ini_path(), "old"));
  chmod(ini_path().c_str(), 0644);
  ASSERT_EQ(arch_cfg_sys_write_by_rec("[X]\n", 1), 0);
  EXPECT_EQ(file(), "[X]\n");
  EXPECT_EQ(mode_of(ini_path()), 0600u);
  ASSERT_EQ(arch_cfg_sys_write_by_rec("[Y]\n", 0), 0);
  EXPECT_EQ(file(), "[Y]\n");
}

TEST_F(ArchFile, CannotWrite) {
  // A directory that does not exist, and a FIFO in the file's place (no
  // blocking on it).
  ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, (cfg / "none").c_str()), 0);
  EXPECT_EQ(arch_cfg_sys_write_to_file(), -140);
  EXPECT_EQ(arch_cfg_sys_write_by_rec("x", 1), -140);
  ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, cfg.c_str()), 0);
  // The FIFO can be made under this name only because the failed writes above left no file there.
  // Opening it for writing in the usual way would wait for a reader that never comes.
  ASSERT_EQ(mkfifo(ini_path().c_str(), 0600), 0);
  EXPECT_EQ(arch_cfg_sys_write_to_file(), -140);
  arch_cfg_sys_enter();  // the write released nothing it did not take
  arch_cfg_sys_exit();
}

TEST_F(ArchFile, NumberedBackups) {
  ASSERT_TRUE(testsupport::write_file(ini_path(), "[A]\n"));
  chmod(ini_path().c_str(), 0644);
  // The number goes into the file name in decimal. 12345678901 is beyond 32 bits, so a narrower
  // type on the way would give another name and the backup would not be found here.
  const std::string bak = cfg / "kxarch_bak_12345678901.log";
  ASSERT_EQ(arch_file_gen_bak(12345678901LL), 0);
  EXPECT_EQ(testsupport::read_file(bak), "[A]\n");
  // The source was set to 0644 above, so the backup gets its own mode and does not copy that of
  // the file.
  EXPECT_EQ(mode_of(bak), 0600u);
  ASSERT_EQ(arch_file_delete_bak(12345678901LL), 0);
  EXPECT_NE(access(bak.c_str(), F_OK), 0);
  // Without CONFIG_PATH: beside the process.
  testsupport::ChdirGuard here(cfg.path);
  ASSERT_TRUE(here.ok());
  ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, ""), 0);
  ASSERT_TRUE(testsupport::write_file(cfg / "kxarch.ini", "[B]\n"));
  ASSERT_EQ(arch_file_gen_bak(-2), 0);
  EXPECT_EQ(testsupport::read_file(cfg / "kxarch_bak_-2.log"), "[B]\n");
  // No file to copy; a FIFO is not read.
  unlink((cfg / "kxarch.ini").c_str());
  EXPECT_EQ(arch_file_gen_bak(3), -1);
  ASSERT_EQ(mkfifo((cfg / "kxarch.ini").c_str(), 0600), 0);
  EXPECT_EQ(arch_file_gen_bak(3), -1);
  // The two failures, a missing source and a FIFO, give the same code -1 and the same log record,
  // hence the count of 2.
  EXPECT_EQ(logged("arch_file_gen_bak, os_file_copy failed!"), 2);
}

// A kxarch.ini edit killed at every write, fsync and rename leaves the old
// file or the new one, whole.
TEST_F(ArchFile, EditKilledAtEveryStep) {
  arch_cfg *d = nullptr;
  ASSERT_EQ(arch_cfg_add_local(nullptr, arch_dir("l1").c_str(), 0, 64, 1, 0, &d), 0);
  // Both valid outcomes are recorded first by making the edit once without kills; the checks after
  // each kill compare with these two texts.
  const std::string old_text = file();
  const std::string dir2 = arch_dir("l2");
  ASSERT_EQ(arch_cfg_add_local(nullptr, dir2.c_str(), 0, 64, 1, 0, &d), 0);
  const std::string new_text = file();
  // The drop takes the second directory out of memory as well as out of the file. Without it the
  // repeated add would be refused as a duplicate, with -806, before it wrote anything.
  ASSERT_EQ(arch_cfg_drop(dir2.c_str(), 0), 0);
  ASSERT_EQ(file(), old_text);
  int kills = testsupport::kill_at_every_step(
      [&] {
        // Each run starts from the old file again, whatever the run before it left behind.
        testsupport::write_file(ini_path(), old_text);
        arch_cfg *out = nullptr;
        // _exit ends the process at once, without exit handlers or flushing of stdio buffers, so a
        // failed edit does not go on into the rest of the test program.
        if (arch_cfg_add_local(nullptr, dir2.c_str(), 0, 64, 1, 0, &out) != 0) _exit(3);
      },
      [&](int k) {
        // A kill may fall before or after the new file takes the old one's place, so either text
        // is right; a shortened or mixed one is not. The mode must hold at each of these points
        // too.
        std::string now = file();
        EXPECT_TRUE(now == old_text || now == new_text) << "kill " << k << ":\n" << now;
        EXPECT_EQ(mode_of(ini_path()), 0600u);
      });
  // A write, an fsync and a rename make at least three places to be killed at; fewer would mean
  // that a step was left out or not caught. The file then holds the new text, as the last run got
  // to its end.
  EXPECT_GE(kills, 3);
  EXPECT_EQ(file(), new_text);
}

// ---- adds and drops ----

using ArchAdd = ArchEnv;

TEST_F(ArchAdd, LocalAndItsRefusals) {
  arch_cfg *d = nullptr;
  ASSERT_EQ(arch_cfg_add_local(nullptr, arch_dir("a").c_str(), 0, 64, 0, 8, &d), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "ARCHIVE_LOCAL1");
  EXPECT_EQ(d->hang_flag, 0);
  // A hang flag of 0 on the first LOCAL destination is kept as asked and only noted in the log;
  // the add itself succeeds.
  EXPECT_EQ(logged("The first local archive [ARCHIVE_LOCAL1]'s ARCH_HANG_FLAG 0 is not 1"), 1);
  EXPECT_EQ(file(), rendered());
  EXPECT_NE(file().find(L("ARCH_DEST", arch_dir("a"))), std::string::npos);
  EXPECT_EQ(mode_of(ini_path()), 0600u);
  // The same directory again, a temporary directory, a file: refused.
  struct {
    std::string path;
    sdint4 rc;
  } bad[] = {
      {arch_dir("a"), -806},
      {tmp / "arch", -808},
      {"/tmp/zql_arch_never", -808},
  };
  testsupport::write_file(arch_dir("f"), "x");
  for (const auto &c : bad) {
    // The pointer starts as a non-null value that is never followed, so finding null afterwards
    // proves that the refused add cleared it.
    d = reinterpret_cast<arch_cfg *>(1);
    EXPECT_EQ(arch_cfg_add_local(nullptr, c.path.c_str(), 0, 64, 1, 0, &d), c.rc) << c.path;
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(arch_cfg_find_by_dest_low("nothing"), nullptr);  // the mutex is free
  }
  // A path that exists but is a regular file is no place for archives and gives the same -808 as a
  // temporary directory.
  EXPECT_EQ(arch_cfg_add_local(nullptr, arch_dir("f").c_str(), 0, 64, 1, 0, &d), -808);
  // A value the destination check refuses: the record is not kept.
  EXPECT_EQ(arch_cfg_add_local(nullptr, arch_dir("b").c_str(), 0, 10, 1, 0, &d), -950);
  EXPECT_EQ(arch_cfg_get_local_cnt(), 1u);
  // Eight LOCAL destinations are the most.
  for (int k = 2; k <= 8; k++)
    ASSERT_EQ(
        arch_cfg_add_local(nullptr, arch_dir("x" + std::to_string(k)).c_str(), 0, 64, 1, 0, &d), 0);
  // The seven adds of the loop join the one made at the start, which makes eight; one more gives
  // -812.
  EXPECT_STREQ(d->name, "ARCHIVE_LOCAL8");
  EXPECT_EQ(arch_cfg_add_local(nullptr, arch_dir("x9").c_str(), 0, 64, 1, 0, &d), -812);
  EXPECT_EQ(logged("ARCH_HANG_FLAG"), 1);  // only the first LOCAL is reported
}

TEST_F(ArchAdd, RemoteAndItsRefusals) {
  arch_cfg *d = reinterpret_cast<arch_cfg *>(1);
  char inst[] = "ep02";
  // REMOTE depends on a LOCAL destination: the same path and instance are refused with -811 now
  // and accepted once a LOCAL one exists.
  EXPECT_EQ(arch_cfg_add_remote(nullptr, arch_dir("in2").c_str(), inst, 0, 64, 0, 0, &d), -811);
  EXPECT_EQ(d, nullptr);
  ASSERT_EQ(arch_cfg_add_local(nullptr, arch_dir("l").c_str(), 0, 64, 1, 0, &d), 0);
  // Both the instance and the path are compared without regard to case: Ep01 is this server
  // itself, and the directory L on the next line is the LOCAL path l.
  EXPECT_EQ(arch_cfg_add_remote(nullptr, arch_dir("in2").c_str(), "Ep01", 0, 64, 0, 0, &d), -952);
  EXPECT_EQ(arch_cfg_add_remote(nullptr, arch_dir("L").c_str(), inst, 0, 64, 0, 0, &d), -962);
  EXPECT_EQ(arch_cfg_add_remote(nullptr, (tmp / "in").c_str(), inst, 0, 64, 0, 0, &d), -808);
  ASSERT_EQ(arch_cfg_add_remote(nullptr, arch_dir("in2").c_str(), inst, 0, 64, 0, 0, &d), 0);
  EXPECT_STREQ(d->name, "ARCH_REMOTE1");
  EXPECT_STREQ(d->timer_name, "EP02");  // upper case
  EXPECT_EQ(d->hang_flag, 1);           // whatever was asked
  EXPECT_EQ(file(), rendered());
  ASSERT_EQ(arch_cfg_add_remote(nullptr, arch_dir("in3").c_str(), "EP03", 0, 64, 0, 0, &d), 0);
  ASSERT_EQ(arch_cfg_add_remote(nullptr, arch_dir("in4").c_str(), "EP04", 0, 64, 0, 0, &d), 0);
  // EP02, EP03 and EP04 fill the three places for REMOTE destinations, so a fourth gives -847
  // although its path and instance are new.
  EXPECT_EQ(arch_cfg_add_remote(nullptr, arch_dir("in5").c_str(), "EP05", 0, 64, 0, 0, &d), -847);
  EXPECT_EQ(arch_cfg_find_by_dest_low("nothing"), nullptr);
}

// The adds from a prepared record, refused in the table's order.
TEST_F(ArchAdd, PreparedRecordRefusals) {
  // The timer has to exist, or the ASYNC rows could fail with -823 for an unknown timer instead of
  // the reason they test.
  timer("TM1");
  enum Op { MARCH, TIMELY, TIMER, SYNC, SUBSCRIBE };
  struct Case {
    const char *what;
    // Type codes of the destinations already in the list: 1 LOCAL, 2 REALTIME, 3 SYNC, 4 ASYNC, 5
    // TIMELY, 6 REMOTE, 7 RAFT, 8 LEARNER, 9 SUBSCRIBE.
    std::vector<udint2> present;
    Op op;
    // Only arch_cfg_add_sync takes the role. Its rows also fix the order of the checks: SUBSCRIBE
    // or RAFT in the list is reported even without a LOCAL destination, and a missing LOCAL one
    // (-811) is reported before the standby role 2 (-807).
    sdint4 role;
    sdint4 rc;
  } cases[] = {
      {"realtime without local", {}, MARCH, 0, -811},
      {"realtime beside timely", {1, 5}, MARCH, 0, -846},
      {"realtime beside subscribe", {1, 9}, MARCH, 0, -856},
      {"ninth realtime", {1, 2, 2, 2, 2, 2, 2, 2, 2}, MARCH, 0, -814},
      {"timely without local", {}, TIMELY, 0, -811},
      {"timely beside realtime", {1, 2}, TIMELY, 0, -846},
      {"timely beside subscribe", {1, 9}, TIMELY, 0, -856},
      {"ninth timely", {1, 5, 5, 5, 5, 5, 5, 5, 5}, TIMELY, 0, -845},
      {"async without local", {}, TIMER, 0, -811},
      {"async beside subscribe", {1, 9}, TIMER, 0, -856},
      {"ninth async", {1, 4, 4, 4, 4, 4, 4, 4, 4}, TIMER, 0, -813},
      {"sync beside subscribe", {9}, SYNC, 0, -856},
      {"sync beside raft", {7}, SYNC, 0, -855},
      {"sync on a standby", {1}, SYNC, 2, -807},
      {"sync without local", {2}, SYNC, 2, -811},
      {"ninth sync", {1, 3, 3, 3, 3, 3, 3, 3, 3}, SYNC, 0, -977},
      {"subscribe without local", {}, SUBSCRIBE, 0, -811},
      {"subscribe beside remote", {1, 6}, SUBSCRIBE, 0, -856},
      {"subscribe beside learner", {1, 8}, SUBSCRIBE, 0, -856},
      {"second subscribe", {1, 9}, SUBSCRIBE, 0, -858},
  };
  for (const Case &c : cases) {
    arch_cfg_sys_reset();
    int k = 0;
    for (udint2 t : c.present) {
      // The helper adds without the checks under test, so combinations can be set up that the add
      // functions would refuse, and in any number.
      arch_cfg *p = add(t, "D" + std::to_string(k++));
      if (t == ARCH_TYPE_LOCAL) strcpy(p->arch_dest, arch_dir("l").c_str());
    }
    arch_cfg tmpl;
    arch_init(&tmpl, "");
    arch_cfg *out = reinterpret_cast<arch_cfg *>(1);
    sdint4 rc = 0;
    switch (c.op) {
      case MARCH:
        rc = arch_cfg_add_march(nullptr, &tmpl, &out);
        break;
      case TIMELY:
        rc = arch_cfg_add_timely(nullptr, &tmpl, &out);
        break;
      case TIMER:
        strcpy(tmpl.timer_name, "TM1");
        rc = arch_cfg_add_timer(nullptr, &tmpl, &out);
        break;
      case SYNC:
        rc = arch_cfg_add_sync(nullptr, &tmpl, c.role, &out);
        break;
      case SUBSCRIBE:
        // The connect string is a good one for another server, so each refusal in these rows comes
        // from the destinations present.
        rc = arch_cfg_add_subscribe(nullptr, &tmpl, "SYSDBA@192.0.2.9:5237", &out);
        break;
    }
    EXPECT_EQ(rc, c.rc) << c.what;
    // The adds differ here: a refused arch_cfg_add_subscribe leaves the caller's pointer as it
    // was, while the other four set it to null.
    EXPECT_EQ(out, c.op == SUBSCRIBE ? reinterpret_cast<arch_cfg *>(1) : nullptr) << c.what;
    EXPECT_EQ(arch_cfg_sys.dest_count, c.present.size()) << c.what;
    EXPECT_EQ(arch_cfg_find_by_dest_low("nothing"), nullptr) << c.what;
  }
  // One record for two rows with role 2: the row without a LOCAL destination is refused before the
  // role is looked at.
  EXPECT_EQ(logged("Can not configure sync arch on SYNC or ASYNC standby database"), 1);
  // An unknown timer.
  arch_cfg_sys_reset();
  // A LOCAL destination is present, so the add gets past that check and stops at the timer name,
  // which nobody registered.
  add(ARCH_TYPE_LOCAL, "L");
  arch_cfg tmpl;
  arch_init(&tmpl, "");
  strcpy(tmpl.timer_name, "NOPE");
  arch_cfg *out = nullptr;
  EXPECT_EQ(arch_cfg_add_timer(nullptr, &tmpl, &out), -823);
}

TEST_F(ArchAdd, PreparedRecordsAreCopiedNamedAndWritten) {
  ini_set_value(INI_ARCH_INI, 0);  // no mail sites needed for the instances
  timer("TM1");
  arch_cfg *l = nullptr;
  ASSERT_EQ(arch_cfg_add_local(nullptr, arch_dir("l").c_str(), 0, 64, 1, 0, &l), 0);
  arch_cfg tmpl;
  arch_init(&tmpl, "");
  set_insts(&tmpl, {"EP02", "EP03"});
  tmpl.arch_dest[0] = '\0';
  arch_cfg *out = nullptr;
  ASSERT_EQ(arch_cfg_add_march(nullptr, &tmpl, &out), 0);
  ASSERT_NE(out, nullptr);
  // The list holds a copy, so the caller keeps its template and may fill it again for the next
  // add, as happens below. The template does change in one way: it receives the made-up name.
  EXPECT_NE(out, &tmpl);
  EXPECT_STREQ(tmpl.name, "ARCHIVE_REALTIME1");  // the template gets the name
  EXPECT_STREQ(out->name, "ARCHIVE_REALTIME1");
  EXPECT_EQ(out->arch_type, ARCH_TYPE_REALTIME);
  EXPECT_STREQ(out->arch_dest, "");
  EXPECT_EQ(out->failover, 0u);  // defaults filled by the check
  arch_init(&tmpl, "");
  set_insts(&tmpl, {"EP04"});
  strcpy(tmpl.arch_dest, "ep04");  // as the statement spelled it
  strcpy(tmpl.timer_name, "TM1");
  ASSERT_EQ(arch_cfg_add_timer(nullptr, &tmpl, &out), 0);
  EXPECT_STREQ(out->name, "ARCHIVE_ASYNC1");
  EXPECT_STREQ(out->arch_dest, "EP04");  // the one instance
  EXPECT_EQ(file(), rendered());
  EXPECT_NE(file().find("[ARCHIVE_ASYNC1]"), std::string::npos);
  // Dropping: by instance text, then a text that designates nothing.
  EXPECT_EQ(arch_cfg_drop("EP02/EP03", 0), 0);
  EXPECT_EQ(file().find("[ARCHIVE_REALTIME1]"), std::string::npos);
  EXPECT_EQ(arch_cfg_drop("EP09", 0), -953);
  // The template was used for the last add, but the list holds only its copy, so dropping the
  // template itself finds nothing. The LOCAL and ASYNC destinations remain.
  EXPECT_EQ(arch_cfg_drop_low(&tmpl), -953);  // not in the list
  EXPECT_EQ(arch_cfg_find_by_dest_low("nothing"), nullptr);
  EXPECT_EQ(arch_cfg_sys.dest_count, 2u);
}

// A subscriber's connect string keeps its password in the file only (mode
// 0600), never in a log record.
TEST_F(ArchAdd, SubscribeKeepsThePasswordOutOfTheLog) {
  timer("TM1");
  arch_cfg *l = nullptr;
  ASSERT_EQ(arch_cfg_add_local(nullptr, arch_dir("l").c_str(), 0, 64, 1, 0, &l), 0);
  arch_cfg tmpl;
  arch_init(&tmpl, "");
  strcpy(tmpl.timer_name, "TM1");
  tmpl.subscribe_mode = 1;
  arch_cfg *out = nullptr;
  // Refused connect strings leave out untouched; the console shows no
  // password either.
  aq_print_set_console(1);
  testing::internal::CaptureStderr();
  // Three kinds of refusal are tried: only blanks (-808), this server itself (-952) and a
  // one-digit port (-838). The last two carry a password that a message might repeat.
  EXPECT_EQ(arch_cfg_add_subscribe(nullptr, &tmpl, "  ", &out), -808);
  EXPECT_EQ(arch_cfg_add_subscribe(nullptr, &tmpl, "SYSDBA/Secr3t@127.0.0.1:5236", &out), -952);
  EXPECT_EQ(arch_cfg_add_subscribe(nullptr, &tmpl, "SYSDBA/Secr3t@127.0.0.1:5", &out), -838);
  std::string console = testing::internal::GetCapturedStderr();
  aq_print_set_console(0);
  EXPECT_EQ(console.find("Secr3t"), std::string::npos) << console;
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(arch_cfg_add_subscribe(nullptr, &tmpl, "  SYSDBA/Secr3t@192.0.2.9:5237 ", &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out->name, "ARCHIVE_SUBSCRIBE1");
  EXPECT_STREQ(out->arch_dest, "SYSDBA/Secr3t@192.0.2.9:5237");  // blanks cut
  EXPECT_NE(file().find("Secr3t"), std::string::npos);
  EXPECT_EQ(mode_of(ini_path()), 0600u);
  // With 1 the drop needs no text and removes the SUBSCRIBE destination. The file is rewritten,
  // which also takes the password out of it.
  EXPECT_EQ(arch_cfg_drop(nullptr, 1), 0);
  EXPECT_EQ(arch_cfg_find_subscribe(), nullptr);
  EXPECT_EQ(file().find("Secr3t"), std::string::npos);
  EXPECT_EQ(archfix::all_lines().find("Secr3t"), std::string::npos) << archfix::all_lines();
}

// A failed write after an add keeps the destination and gives the write's
// code.
TEST_F(ArchAdd, FailedWriteKeepsTheDestination) {
  ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, (cfg / "gone").c_str()), 0);
  arch_cfg *d = nullptr;
  EXPECT_EQ(arch_cfg_add_local(nullptr, arch_dir("l").c_str(), 0, 64, 1, 0, &d), -140);
  // A negative code does not always mean that nothing was added: with -140 the destination is in
  // memory and d points to it. The drop below behaves alike, removing the destination although its
  // write fails.
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(arch_cfg_get_local_cnt(), 1u);
  EXPECT_EQ(arch_cfg_drop(arch_dir("l").c_str(), 0), -140);
  EXPECT_EQ(arch_cfg_get_local_cnt(), 0u);
}

// ---- definition texts ----

TEST(ArchParse, Cases) {
  // This is a plain test without the fixture, so it sets up the parameters and the archive record
  // itself and has to undo both at the end, since they are shared by the whole process.
  ini_mutex_create();
  arch_cfg_sys_init_env();
  // The vote interval is checked against the heartbeat in force: with 10 it must be at least 20,
  // so 15 is refused and 20 accepted, while 0 is let through.
  arch_cfg_sys.RAFT_HB_INTERVAL = 10;
  // The two lengths stand on either side of the limit for DEST: 272 characters are taken, 273 give
  // -951.
  const std::string long_dest(273, 'd'), dest272(272, 'd');
  struct Case {
    const char *what;
    std::string text;
    sdint4 rc;
    // One bit per kind of key: 0x01 file size, 0x02 space limit, 0x04 vote interval, 0x08 recover
    // time, 0x10 failover, 0x20 subscribe mode, 0x40 threshold, 0x80 send delay, and 0x100 shared
    // by others such as HANG_FLAG and WAIT_APPLY. A send delay ends as 0x180 unless the type is
    // SUBSCRIBE; after a too long DEST it stays at 0x80.
    udint2 flags;
    // The type is compared on failure too: pairs are applied from left to right, so
    // "TYPE=REALTIME," fails with -804 but has already set type 2.
    udint2 type;
    std::string dest;
  } cases[] = {
      {"two pairs, blanks cut", "TYPE=REALTIME, DEST=A/B", 0, 0, 2, "A/B"},
      {"any letter case", " type = local ,dest= /a/b ", 0, 0, 1, "/a/b"},
      {"raft and learner", "TYPE=RAFT", 0, 0, 7, ""},
      {"learner", "TYPE=learner", 0, 0, 8, ""},
      {"march refused", "TYPE=MARCH", -807, 0, 0, ""},
      {"unknown type", "TYPE=NONE", -807, 0, 0, ""},
      {"trailing comma", "TYPE=REALTIME,", -804, 0, 2, ""},
      {"nothing", "", -804, 0, 0, ""},
      {"no equals", "TYPE", -804, 0, 0, ""},
      {"equals first", "=LOCAL", -804, 0, 0, ""},
      {"equals after the comma", "TYPE,DEST=x", -804, 0, 0, ""},
      {"empty value", "TYPE= ,DEST=x", -804, 0, 0, ""},
      {"empty key", " =x", -804, 0, 0, ""},
      {"second pair without equals", "TYPE=LOCAL,DEST", -804, 0, 1, ""},
      {"unknown key", "FOO=1", -816, 0, 0, ""},
      {"send delay on realtime", "TYPE=REALTIME,ARCH_SEND_DELAY=5", 0, 0x180, 2, ""},
      {"send delay on subscribe", "TYPE=SUBSCRIBE,ARCH_SEND_DELAY=5", 0, 0x80, 9, ""},
      {"send delay, then an error", "ARCH_SEND_DELAY=5,FOO=1", -816, 0x180, 0, ""},
      {"send delay, then a long dest", "ARCH_SEND_DELAY=5,DEST=" + long_dest, -951, 0x80, 0, ""},
      {"dest of 272", "DEST=" + dest272, 0, 0, 0, dest272},
      {"file size", "FILE_SIZE=+128", 0, 0x01, 0, ""},
      {"negative file size", "FILE_SIZE=-5", -818, 0, 0, ""},
      {"plus and minus", "FILE_SIZE=+-5", -818, 0, 0, ""},
      {"not a number", "SPACE_LIMIT=12k", -818, 0, 0, ""},
      {"space limit", "SPACE_LIMIT=2048", 0, 0x02, 0, ""},
      {"recover time 0", "ARCH_RECOVER_TIME=0", -4702, 0, 0, ""},
      {"recover time 86401", "ARCH_RECOVER_TIME=86401", -4702, 0, 0, ""},
      {"recover time", "ARCH_RECOVER_TIME=86400", 0, 0x08, 0, ""},
      {"flush buffer", "ARCH_FLUSH_BUF_SIZE=4", 0, 0x100, 0, ""},
      {"subscribe mode types the record", "ARCH_SUBSCRIBE_MODE=2", 0, 0x20, 9, ""},
      {"threshold types the record", "ARCH_THRESHOLD_PER_SECOND=9", 0, 0x40, 9, ""},
      {"hang flag", "HANG_FLAG=+1", 0, 0x100, 0, ""},
      {"hang flag 10", "HANG_FLAG=10", -957, 0, 0, ""},
      {"hang flag -1", "HANG_FLAG=-1", -957, 0, 0, ""},
      {"hang flag x", "HANG_FLAG=x", -957, 0, 0, ""},
      {"vote interval 0", "RAFT_VOTE_INTERVAL=0", 0, 0x04, 0, ""},
      {"vote interval 9", "RAFT_VOTE_INTERVAL=9", -4702, 0, 0, ""},
      {"vote below twice the heartbeat", "RAFT_VOTE_INTERVAL=15", -4702, 0, 0, ""},
      {"vote interval", "RAFT_VOTE_INTERVAL=20", 0, 0x04, 0, ""},
      {"vote not a number", "RAFT_VOTE_INTERVAL=+20", -818, 0, 0, ""},
      {"wait apply 2", "WAIT_APPLY=2", -4702, 0, 0, ""},
      {"wait apply", "WAIT_APPLY=1", 0, 0x100, 0, ""},
      {"failover", "ARCH_FAILOVER=1", 0, 0x10, 0, ""},
      {"failover x", "ARCH_FAILOVER=x", -818, 0, 0, ""},
      {"incoming path of 257", "INCOMING_PATH=" + std::string(257, 'p'), -951, 0, 0, ""},
      {"incoming path", "INCOMING_PATH=/in", 0, 0x100, 0, ""},
      {"timer name of 128", "ARCH_TIMER_NAME=" + std::string(128, 't'), -954, 0, 0, ""},
      {"timer name of 127", "ARCH_TIMER_NAME=" + std::string(127, 't'), 0, 0x100, 0, ""},
      {"address of 65", "ARCH_DEST_IP=" + std::string(65, '1'), -998, 0, 0, ""},
      {"port 65535", "ARCH_DEST_PORT=65535", -4702, 0, 0, ""},
      {"id 32", "ARCH_DEST_ID=32", -4702, 0, 0, ""},
      {"centre 19", "ARCH_CENTER_ID=19", -4702, 0, 0, ""},
      {"district x", "ARCH_DISTRICT_ID=x", -818, 0, 0, ""},
      {"peer keys",
       "ARCH_DEST_PORT=65534,ARCH_DEST_ID=31,ARCH_CENTER_ID=18,ARCH_DISTRICT_ID=0,"
       "ARCH_CENTER_COMMIT=1,ARCH_VOTE_PRIORITY=18",
       0, 0, 0, ""},
      {"commit 2", "ARCH_CENTER_COMMIT=2", -4702, 0, 0, ""},
  };
  for (const Case &c : cases) {
    arch_cfg rec;
    // The record is filled with junk first, so a type of 0 and an empty name afterwards show that
    // the parser sets the record up itself, even when it fails on the first pair.
    memset(&rec, 0x5A, sizeof rec);
    std::vector<char> dest(ARCH_PARSE_DEST_MAX + 1, 0);
    udint2 flags = 0xFFFF;
    sdint4 vote = 77;
    EXPECT_EQ(arch_cfg_parse_sql(c.text.c_str(), &rec, dest.data(), &flags, &vote), c.rc) << c.what;
    EXPECT_EQ(flags, c.flags) << c.what;
    EXPECT_EQ(rec.arch_type, c.type) << c.what;
    EXPECT_EQ(std::string(dest.data()), c.dest) << c.what;
    EXPECT_STREQ(rec.name, "") << c.what;
  }
  // The stored values.
  arch_cfg rec;
  std::vector<char> dest(ARCH_PARSE_DEST_MAX + 1, 0);
  udint2 flags = 0;
  sdint4 vote = 0;
  // A null text is treated like an empty one. The vote interval comes back as -1 for "not given",
  // because 0 is a value a statement may ask for.
  EXPECT_EQ(arch_cfg_parse_sql(nullptr, &rec, dest.data(), &flags, &vote), -804);
  EXPECT_EQ(vote, -1);
  ASSERT_EQ(arch_cfg_parse_sql("FILE_SIZE=65600,ARCH_RECOVER_TIME=0x20,HANG_FLAG=2,"
                               "INCOMING_PATH=/in,ARCH_SEND_DELAY=70000,ARCH_DEST_IP=192.0.2.3,"
                               "RAFT_VOTE_INTERVAL=0",
                               &rec, dest.data(), &flags, &vote),
            0);
  // 65600 - 65536 = 64. The cut happens without an error, so the stored size can differ from the
  // one in the statement; the send delay of 70000 likewise becomes 4464.
  EXPECT_EQ(rec.file_size, 64u);  // 16 bits kept
  // The text was 0x20: the prefix selects base 16, which gives 32, and both recover times receive
  // it.
  EXPECT_EQ(rec.recover_time, 32u);
  EXPECT_EQ(rec.recover_time_cur, 32u);
  EXPECT_EQ(rec.hang_flag, 2);
  // The parser leaves the incoming path in timer_name, whereas the file reader stores it in
  // arch_dest, so whoever uses this record has to move it.
  EXPECT_STREQ(rec.timer_name, "/in");
  EXPECT_EQ(rec.send_delay, 70000u - 65536u);
  EXPECT_STREQ(rec.dest_ip, "192.0.2.3");
  EXPECT_EQ(vote, 0);
  // Each bit comes from a key of the text above: file size, recover time, hang flag with incoming
  // path, send delay, vote interval. ARCH_DEST_IP adds none.
  EXPECT_EQ(flags, 0x01 | 0x08 | 0x100 | 0x80 | 0x04);
  // A failed value is stored as far as it came.
  EXPECT_EQ(arch_cfg_parse_sql("WAIT_APPLY=3", &rec, dest.data(), &flags, &vote), -4702);
  // The output fields are therefore no sign of success; the code has to be checked before they are
  // used. The vote interval below behaves the same way, keeping 15 although it is under 2 * 10.
  EXPECT_EQ(rec.dest_wait_apply, 3u);
  EXPECT_EQ(arch_cfg_parse_sql("RAFT_VOTE_INTERVAL=15", &rec, dest.data(), &flags, &vote), -4702);
  EXPECT_EQ(vote, 15);
  arch_cfg_sys_destroy();
  ini_test_reset();
}

}  // namespace
