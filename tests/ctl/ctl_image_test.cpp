// The control-file image: layout against the hand-built golden file, the
// length bound, the reader's checks and its edge cases.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "ctl/ctl_fixture.h"

using namespace ctltest;

namespace {

// Compares the two stamps in their kxtime_org form, not as raw kxtime values.
bool same_time(const kxtime &a, const kxtime &b) {
  kxtime_org x, y;
  kxtime_to_org_fmt(&a, &x);
  kxtime_to_org_fmt(&b, &y);
  return memcmp(&x, &y, sizeof x) == 0;
}

TEST(CtlImage, WriterMakesTheGoldenBytes) {
  ctl_info *c = golden_image();
  std::vector<udbyte> f = serialize(c);
  EXPECT_EQ(f, golden());
  // golden_image sets neither flag itself. After the write both must be present in the structure,
  // as they are in the image.
  EXPECT_EQ(c->time_flag, CTL_TIME_FLAG);
  EXPECT_EQ(c->mdir_flag, CTL_MDIR_FLAG);
  // The body is padded to whole blocks of 512 bytes. For the golden image that is 2560 bytes, or
  // five blocks.
  EXPECT_EQ((f.size() - CTL_HDR_LEN) % 512, 0u);
  EXPECT_GE(ctl_info_len_calc(c), f.size());
  ctl_info_destory_low(c);
}

TEST(CtlImage, ReaderTakesEveryFieldOfTheGolden) {
  ctl_info *c = nullptr;
  ASSERT_EQ(parse(golden(), &c), 0);
  EXPECT_STREQ(c->name, "GOLD");
  EXPECT_EQ(c->svr_mode, 1u);
  EXPECT_EQ(c->oguid, 11u);
  EXPECT_EQ(c->global_version, 0x09000102u);
  EXPECT_EQ(c->db_version, 22u);
  EXPECT_EQ(c->sguid, 33u);
  EXPECT_EQ(c->next_tsid, 8);
  EXPECT_EQ(c->hpc_node, 1u);
  EXPECT_EQ(c->pseg_version, 44u);
  EXPECT_EQ(c->startup_cnt, 55u);
  EXPECT_TRUE(same_time(c->last_startup_time, t1()));
  EXPECT_EQ(c->sys_word, 66u);
  EXPECT_EQ(c->rpkg_level, 2u);
  EXPECT_EQ(c->next_htsid, 131);
  // max_tsid and max_nfiles are worked out from the records: 7 is the highest id, and SYSTEM has
  // the most files with two.
  EXPECT_EQ(c->max_tsid, 7);
  EXPECT_EQ(c->max_nfiles, 2);
  // The counts are asserted, not just expected, because the lines that follow dereference the list
  // pointers.
  ASSERT_EQ(c->ts_count, 2u);
  ctl_ts *s = c->ts_head, *u = s->next;
  EXPECT_EQ(s->id, 0);
  EXPECT_EQ(s->attr_w, 7);
  EXPECT_EQ(s->attr_c, 3);
  ASSERT_EQ(s->n_files, 2u);
  EXPECT_STREQ(s->files_head->path, "/db/SYSTEM.DBF");
  EXPECT_STREQ(s->files_head->mirror_path, "/mirror/SYSTEM.DBF");
  EXPECT_EQ(s->files_head->attr_1, 100u);
  EXPECT_EQ(s->files_head->attr_3, 9u);
  // The second file was added with a null mirror, which reads back as an empty string and not as a
  // null pointer.
  EXPECT_STREQ(s->files_tail->mirror_path, "");
  EXPECT_EQ(u->id, 7);
  EXPECT_STREQ(u->text2, "second");
  EXPECT_STREQ(u->extra_text, "EXTRA");
  EXPECT_EQ(u->extra_len, 10u);
  EXPECT_EQ(u->extra_value[9], 10);
  EXPECT_EQ(u->huge_size_flag, 1u);
  ASSERT_EQ(u->n_huge_paths, 1u);
  EXPECT_STREQ(u->hpath_head->path, "/huge/u1");
  EXPECT_TRUE(same_time(u->create_time, t0()));
  EXPECT_TRUE(same_time(u->hpath_head->modify_time, t1()));
  ASSERT_EQ(c->hts_count, 1u);
  ctl_hts *h = c->hts_head;
  EXPECT_EQ(h->id, 130);
  EXPECT_STREQ(h->name, "HTS1");
  EXPECT_EQ(h->flag, 2u);
  // The count joins two places in the image: the path in the entry and the further path from the
  // area at mdir_off.
  ASSERT_EQ(h->n_path, 2);
  EXPECT_STREQ(h->paths[0], "/hts/one");
  EXPECT_STREQ(h->paths[1], "/hts/two");
  EXPECT_TRUE(same_time(h->create_time, t1()));
  EXPECT_TRUE(same_time(h->modify_time, t0()));
  // Read and written again, the bytes do not change.
  EXPECT_EQ(serialize(c), golden());
  ctl_info_destory_low(c);
}

TEST(CtlImage, LengthBound) {
  struct Case {
    const char *what;
    int n_ts, extra_len, n_files, n_mirror, n_hpath;
    const char *hts_name;
    std::vector<const char *> hts_paths;
    udint4 want;
  };
  // The expected value is the 2048-byte header plus the body sum rounded up to a multiple of 512.
  // One tablespace needs 312 bytes and so takes 512, while files and a mirror need 1184 and take
  // 1536. A sum of exactly 512 must stay at one block.
  const Case cases[] = {
      {"empty", 0, 0, 0, 0, 0, nullptr, {}, 2048},
      {"one tablespace", 1, 0, 0, 0, 0, nullptr, {}, 2048 + 512},
      {"extra block", 1, 148, 0, 0, 0, nullptr, {}, 2048 + 1024},       // 440 + 148 = 588
      {"files and a mirror", 1, 0, 2, 1, 0, nullptr, {}, 2048 + 1536},  // 312+308+564 = 1184
      {"huge paths", 1, 0, 0, 0, 1, nullptr, {}, 2048 + 1024},          // 312 + 292 = 604
      {"exactly 512",
       0,
       0,
       0,
       0,
       0,
       "N",
       {"abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqr"
        "stuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789"
        "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqr",
        "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqr"
        "stuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789"
        "abcdefghijklmnopqrstuvwxyz012345"},
       2048 + 512},
  };
  const kxtime now = t0();
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    ctl_info *c = ctl_info_create();
    udbyte val[148] = {};
    // Ids start at 5, and the files and huge paths below are all attached to tablespace 5, so a
    // case that has them needs n_ts of at least 1. The extra text is set only along with an extra
    // length.
    for (int i = 0; i < k.n_ts; i++)
      ctl_add_table_space_low(c, (udint2)(5 + i), 0, 0, 0, "T", "", k.extra_len ? "X" : "", val,
                              (udint4)k.extra_len, &now, &now, 0);
    // The first n_mirror files get a mirror, which raises the size of a file from 308 to 564
    // bytes.
    for (int i = 0; i < k.n_files; i++)
      ctl_add_file_low(c, 5, 0, (udint4)i, "/f", i < k.n_mirror ? "/m" : nullptr, 0, 0, 0, &now,
                       &now, 0);
    for (int i = 0; i < k.n_hpath; i++) ctl_ts_add_huge_path_low(c, 5, 0, "/h", 0, &now, &now);
    if (k.hts_name != nullptr) {
      // The first path is passed with the huge tablespace, and the rest are added one at a time,
      // as they are stored in different areas.
      ctl_add_huge_table_space_low(c, 1, k.hts_name, k.hts_paths[0], 0, &now, &now, 0, 0);
      for (size_t i = 1; i < k.hts_paths.size(); i++)
        ctl_add_hts_path(c, 1, k.hts_paths[i], 1, nullptr);
    }
    EXPECT_EQ(ctl_info_len_calc(c), k.want);
    // The empty case is only measured. An image without any tablespace is not passed to the
    // writer.
    if (k.n_ts + (k.hts_name != nullptr) > 0) {
      // The calculation is an upper bound, so the written image may be smaller but must not be
      // larger.
      EXPECT_LE(serialize(c).size(), k.want);
    }
    ctl_info_destory_low(c);
  }
}

TEST(CtlImage, HugeTablespaceWithoutPathHasNoForm) {
  ctl_info *c = golden_image();
  const kxtime now = t0();
  ctl_add_huge_table_space_low(c, 200, "EMPTY", nullptr, 0, &now, &now, 0, 0);
  // The writer is called directly because the serialize helper would record a test failure on a
  // negative result.
  std::vector<udbyte> buf(ctl_info_len_calc(c) + 1024);
  EXPECT_EQ(ctl_info_serialize(c, buf.data(), (udint4)buf.size()), CTL_EC_INVALID);
  // Adding id 200 has already moved next_htsid to 201, even though the structure can't be written
  // in this state.
  EXPECT_EQ(c->next_htsid, 201);
  ctl_info_destory_low(c);
}

// Patches of the golden file that every reader must refuse.
TEST(CtlImage, BadFilesAreRefused) {
  struct Case {
    const char *what;
    void (*patch)(std::vector<udbyte> &);
  };
  // Each patch breaks one rule. A patch in the body puts the XOR back afterwards, since otherwise
  // the checksum would refuse the file and hide whether the intended check works. A patch in the
  // header doesn't need this.
  const Case cases[] = {
      {"short header", [](std::vector<udbyte> &f) { f.resize(2047); }},
      {"body_len 0", [](std::vector<udbyte> &f) { kx_le_put_u32(f.data(), 0); }},
      {"body_len above 0x4000000",
       [](std::vector<udbyte> &f) { kx_le_put_u32(f.data(), 0x4000001); }},
      {"short body", [](std::vector<udbyte> &f) { f.resize(f.size() - 1); }},
      {"svr_mode 3", [](std::vector<udbyte> &f) { kx_le_put_u32(&f[CTL_OFF_SVR_MODE], 3); }},
      {"ts_count 0", [](std::vector<udbyte> &f) { kx_le_put_u16(&f[CTL_OFF_TS_COUNT], 0); }},
      {"global_version 0",
       [](std::vector<udbyte> &f) { kx_le_put_u32(&f[CTL_OFF_GLOBAL_VERSION], 0); }},
      {"db_version 0", [](std::vector<udbyte> &f) { kx_le_put_u32(&f[CTL_OFF_DB_VERSION], 0); }},
      {"checksum", [](std::vector<udbyte> &f) { f[CTL_OFF_CHKSUM] ^= 1; }},
      {"next_tsid not above max_tsid",
       [](std::vector<udbyte> &f) { kx_le_put_u16(&f[CTL_OFF_NEXT_TSID], 7); }},
      {"extra_len above 148",
       [](std::vector<udbyte> &f) {
         // The second tablespace record follows the first and its two files.
         f[CTL_HDR_LEN + 288 + 2 * 284 + 267] = 149;
         // The second record starts at 288 + 2 * 284 = 856 in the body, and its extra_len is at
         // byte 267. The value 149 is one above the limit.
         fix_chksum(f);
       }},
      {"huge tablespace name above 128",
       [](std::vector<udbyte> &f) {
         // An entry begins with a two-byte id, so the length of the name is at offset 2.
         kx_le_put_u16(&f[CTL_HDR_LEN + kx_le_get_u32(&f[CTL_OFF_HTS_OFF]) + 2], 129);
         fix_chksum(f);
       }},
      {"huge tablespace path above 256",
       [](std::vector<udbyte> &f) {
         // The path length follows the id, the name length and the four bytes of "HTS1": 2 + 2 + 4
         // = 8.
         kx_le_put_u16(&f[CTL_HDR_LEN + kx_le_get_u32(&f[CTL_OFF_HTS_OFF]) + 8], 257);
         fix_chksum(f);
       }},
      {"further path above 256",
       [](std::vector<udbyte> &f) {
         kx_le_put_u16(&f[CTL_HDR_LEN + kx_le_get_u32(&f[CTL_OFF_MDIR_OFF]) + 2], 257);
         fix_chksum(f);
       }},
      {"more tablespaces than the body holds",
       [](std::vector<udbyte> &f) { kx_le_put_u16(&f[CTL_OFF_TS_COUNT], 60); }},
      {"file count past the body",
       [](std::vector<udbyte> &f) {
         // This is the file count of the first tablespace. At 284 bytes for each file record,
         // 65535 files lie far beyond the 2560-byte body.
         kx_le_put_u16(&f[CTL_HDR_LEN + 262], 0xFFFF);
         fix_chksum(f);
       }},
      {"mirror_off past the body",
       [](std::vector<udbyte> &f) {
         // The offset is in the record of the first file. A mirror path takes 256 bytes and this
         // offset leaves 255, so the end is passed by a single byte.
         kx_le_put_u32(&f[CTL_HDR_LEN + 288 + 269], kx_le_get_u32(f.data()) - 255);
         fix_chksum(f);
       }},
      {"hts_off past the body",
       [](std::vector<udbyte> &f) { kx_le_put_u32(&f[CTL_OFF_HTS_OFF], 0xFFFFFFF0); }},
      {"time_off past the body",
       [](std::vector<udbyte> &f) {
         // Ten bytes remain behind the offset, while the two stamps of one object take 24.
         kx_le_put_u32(&f[CTL_OFF_TIME_OFF], kx_le_get_u32(f.data()) - 10);
       }},
      {"mdir_off past the body",
       [](std::vector<udbyte> &f) {
         // The offset equals the body length, so not even the first byte of an entry is inside the
         // body.
         kx_le_put_u32(&f[CTL_OFF_MDIR_OFF], kx_le_get_u32(f.data()));
       }},
      {"more huge tablespaces than the body holds",
       [](std::vector<udbyte> &f) { kx_le_put_u16(&f[CTL_OFF_HTS_COUNT], 500); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<udbyte> f = golden();
    k.patch(f);
    // Starts as a non-null value, which shows that the reader itself sets the pointer to null when
    // it refuses a file.
    ctl_info *c = reinterpret_cast<ctl_info *>(1);
    EXPECT_EQ(parse(f, &c), CTL_EC_INVALID);
    EXPECT_EQ(c, nullptr);
  }
}

TEST(CtlImage, EveryFlippedByteIsRefusedOrHarmless) {
  const std::vector<udbyte> &g = golden();
  for (size_t i = 0; i < g.size(); i++) {
    std::vector<udbyte> f = g;
    // One changed byte alters the XOR by 0x5A, which is never zero, so a change in the body can't
    // cancel out.
    f[i] ^= 0x5A;
    ctl_info *c = nullptr;
    sdint4 rc = parse(f, &c);
    // The header is outside the XOR: a flipped name or word reads as another
    // value; any body byte is caught.
    if (i >= CTL_HDR_LEN) {
      EXPECT_EQ(rc, CTL_EC_INVALID) << "byte " << i;
    }
    // Some header changes are accepted and give a structure that must be released. A refusal
    // leaves nothing to release.
    if (rc == 0) ctl_info_destory_low(c);
  }
}

TEST(CtlImage, EdgeCasesOfTheReader) {
  {
    SCOPED_TRACE("no time area: every stamp is the time of reading");
    std::vector<udbyte> f = golden();
    // The flag is in the header, so the checksum stays valid without a repair.
    f[CTL_OFF_TIME_FLAG] = 0;
    ctl_info *c = nullptr;
    ASSERT_EQ(parse(f, &c), 0);
    // Must be the same stamp that the parse helper passes as the time of reading.
    const kxtime now = stamp(2030, 6, 7, 8, 9, 10, 11);
    EXPECT_TRUE(same_time(c->ts_head->create_time, now));
    EXPECT_TRUE(same_time(c->ts_head->files_tail->modify_time, now));
    EXPECT_TRUE(same_time(c->ts_tail->hpath_head->create_time, now));
    EXPECT_TRUE(same_time(c->hts_head->modify_time, now));
    ctl_info_destory_low(c);
  }
  {
    SCOPED_TRACE("hts_flag_byte 0 and mdir_flag not 31");
    ctl_info *c = golden_image();
    // With flag 0 the byte behind the path is zero, which the second half of this case relies on.
    c->hts_head->flag = 0;
    std::vector<udbyte> f = serialize(c);
    ctl_info_destory_low(c);
    // Without the mdir flag the further paths are not read, so n_path falls from 2 to 1 and only
    // the path in the entry is left.
    f[CTL_OFF_MDIR_FLAG] = 0;
    ctl_info *r = nullptr;
    ASSERT_EQ(parse(f, &r), 0);
    EXPECT_EQ(r->hts_head->n_path, 1);
    ctl_info_destory_low(r);
    // Without the flag byte the entry ends at its path: the trailing 0 byte
    // would start the next entry. One entry reads the same, flag 0.
    f[CTL_OFF_HTS_FLAG_BYTE] = 0;
    ASSERT_EQ(parse(f, &r), 0);
    EXPECT_EQ(r->hts_head->flag, 0u);
    ctl_info_destory_low(r);
  }
  {
    SCOPED_TRACE("next_tsid 0 reads as max_tsid + 1; ids above 65517 do not count");
    std::vector<udbyte> f = golden();
    kx_le_put_u16(&f[CTL_OFF_NEXT_TSID], 0);
    ctl_info *c = nullptr;
    ASSERT_EQ(parse(f, &c), 0);
    EXPECT_EQ(c->next_tsid, 8);
    ctl_info_destory_low(c);
    // The id is the first field of the second record. With 65518 left out of the count, SYSTEM's
    // id 0 is the highest, and the stored next_tsid of 0 becomes 1. The tablespace itself is still
    // read.
    kx_le_put_u32(&f[CTL_HDR_LEN + 288 + 2 * 284], 65518);
    fix_chksum(f);
    ASSERT_EQ(parse(f, &c), 0);
    EXPECT_EQ(c->max_tsid, 0);
    EXPECT_EQ(c->next_tsid, 1);
    EXPECT_EQ(c->ts_tail->id, 65518);
    ctl_info_destory_low(c);
  }
  {
    SCOPED_TRACE("extra flag with extra_len 0 carries 148 bytes");
    ctl_info *c = golden_image();
    ctl_ts *u = ctl_find_ts_by_id(c, 7);
    u->extra_len = 148;
    // The values run from 1 to 148, so the last byte shows that the full block was carried and not
    // just a part of it.
    for (int i = 0; i < 148; i++) u->extra_value[i] = (udbyte)(i + 1);
    std::vector<udbyte> f = serialize(c);
    ctl_info_destory_low(c);
    // Only the length byte is cleared. The 148 bytes stay in the record, and the reader has to
    // take 0 as the full length.
    f[CTL_HDR_LEN + 288 + 2 * 284 + 267] = 0;
    fix_chksum(f);
    ASSERT_EQ(parse(f, &c), 0);
    EXPECT_EQ(c->ts_tail->extra_len, 148u);
    EXPECT_EQ(c->ts_tail->extra_value[147], 148);
    ctl_info_destory_low(c);
  }
}

class CtlRead : public CtlTest {};

TEST_F(CtlRead, TruncatedAtEvery512Boundary) {
  std::vector<udbyte> g = golden();
  // The cuts at 0 to 1536 end within the header, 2048 leaves a header without a body, and the
  // later ones end within the body.
  for (size_t n = 0; n < g.size(); n += 512) {
    std::string p = dir / "cut.ctl";
    ASSERT_TRUE(testsupport::write_file(p, std::vector<udbyte>(g.begin(), g.begin() + n)));
    ctl_info *c = nullptr;
    EXPECT_EQ(ctl_read_from_file(nullptr, p.c_str(), &c, 0), CTL_EC_INVALID) << n;
    EXPECT_EQ(c, nullptr);
  }
  std::string p = write_golden("whole.ctl");
  ctl_info *c = nullptr;
  ASSERT_EQ(ctl_read_from_file(nullptr, p.c_str(), &c, 0), 0);
  EXPECT_EQ(c->n_copy, 1);
  ctl_info_destory_low(c);
}

TEST_F(CtlRead, PathsThatAreNoFileGiveInvalidPathWithoutBlocking) {
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. That is why
  // the loop also limits the time of each read.
  std::string fifo = dir / "fifo.ctl", sub = dir / "sub.ctl", link = dir / "dangling.ctl";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), link.c_str()), 0);
  for (const std::string &p : {fifo, sub, link, dir / "missing.ctl"}) {
    SCOPED_TRACE(p);
    auto start = std::chrono::steady_clock::now();
    ctl_info *c = nullptr;
    EXPECT_EQ(ctl_read_from_file(nullptr, p.c_str(), &c, 0), CTL_EC_PATH);
    EXPECT_EQ(c, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST_F(CtlRead, UnreadableFileGivesInvalidPath) {
  // Permission bits don't stop root, so the test must switch to another user, and only root can do
  // that.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to nobody";
  std::string p = write_golden("kx.ctl");
  ASSERT_EQ(chmod(p.c_str(), 0600), 0);
  // The directory is opened to others so that the mode of the file, not the search of the
  // directory, causes the failure.
  ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The group is changed first because the process may no longer do so once it has given up
    // root. Exit code 3 means the switch failed, and 1 means a wrong result from the read.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    ctl_info *c = nullptr;
    _exit(ctl_read_from_file(nullptr, p.c_str(), &c, 0) == CTL_EC_PATH && c == nullptr ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST_F(CtlRead, StrictHaltsOnOpenFailureAndAfterFourChecksumPasses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string missing = dir / "missing.ctl";
  EXPECT_EXIT(
      {
        ctl_info *c = nullptr;
        ctl_read_from_file(nullptr, missing.c_str(), &c, 1);
      },
      testing::KilledBySignal(SIGABRT), "ctl_read_from_file open file failed, halt now");
  std::vector<udbyte> f = golden();
  // Only the stored checksum is changed, so the file passes the other checks and fails on each of
  // the passes.
  f[CTL_OFF_CHKSUM] ^= 1;
  std::string p = dir / "bad.ctl";
  ASSERT_TRUE(testsupport::write_file(p, f));
  // The time also includes starting the child process, so only a lower limit can be tested.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        ctl_info *c = nullptr;
        ctl_read_from_file(nullptr, p.c_str(), &c, 1);
      },
      testing::KilledBySignal(SIGABRT), "ctl_read_from_file fail: check sum failed");
  // Three 50 ms pauses between the four passes.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  // Without the strict argument the same file gives an error code and the process goes on.
  ctl_info *c = nullptr;
  EXPECT_EQ(ctl_read_from_file(nullptr, p.c_str(), &c, 0), CTL_EC_INVALID);
}

}  // namespace
