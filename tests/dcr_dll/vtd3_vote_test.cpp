// The voting area of a mirrored set on three sparse ".asm" copies: the
// slot sectors (commands, flags, link-lost table, the whole slot and an
// endpoint's start) and the group headers at their places on every copy,
// what the readers make of copies that disagree, the fall-back to the
// version-1 voting disk, and endpoint processes voting on one set.
#include "dcr_dll/vtd3_vote.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_sys.h"
#include "dcr_dll/vtd_disk.h"
#include "err/elog.h"
#include "os/os_checksum.h"
#include "os/os_sync.h"
#include "support/temp.h"

namespace {

using testsupport::TempDir;
using bytes = std::vector<udbyte>;
using clk = std::chrono::steady_clock;

constexpr size_t kMiB = 0x100000;
// Offsets given to at() and put_at() count from this AU, so offset 0 of the area is byte 0x800000
// of a copy. write_copy() records the same number in the AU descriptor and in directory entry 13,
// and the three places must agree.
constexpr udint4 kAreaAu = 8;  // the voting area's first AU on every copy

// Stores the low n bytes of v, lowest byte first: put(p, 0x1234, 2) leaves 34 12. Higher bits are
// dropped silently, so the field width has to suit the value.
void put(udbyte *p, udint8 v, int n) {
  for (int i = 0; i < n; i++) p[i] = (udbyte)(v >> (8 * i));
}
// Walks down from the highest byte so that the lowest address ends in the lowest bits, the inverse
// of put(). The result is unsigned: a stored -2 of two bytes comes back as 0xFFFE unless the
// caller casts it to sdint2.
udint8 get(const udbyte *p, int n) {
  udint8 v = 0;
  for (int i = n - 1; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
// The checksum covers bytes 0 to n-1 and is stored directly behind them, so this must be the last
// change to a sector. With n = 508 the checksum fills the sector; with n = 252 it ends at byte
// 256, where the descriptor of AU 8 begins.
void seal(udbyte *sec, udint4 n) { put(sec + n, os_file_gen_checksum(sec, n, 4), 4); }

// Places in the voting area, from its layout table.
size_t grp(unsigned g, unsigned s = 0) { return 4096 + g * 0x11000 + s * 512; }
// A group takes 0x11000 bytes: one 4096-byte header followed by sixteen 4096-byte slots of eight
// sectors. For example slot(1, 3, 2) = 8192 + 69632 + 12288 + 1024 = 91136, which is sector 178 of
// the area.
size_t slot(unsigned g, unsigned e, unsigned s = 0) {
  return 8192 + g * 0x11000 + e * 4096 + s * 512;
}

// One copy of a set with its voting area in directory entry 13 at AU 8.
void write_copy(const std::string &path, unsigned index, const std::vector<std::string> &table) {
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0) << path;
  // Ten AUs leave 2 MiB for the voting area from AU 8 on. Growing the file this way makes every
  // byte that is not written below read as zero.
  ASSERT_EQ(ftruncate(fd, (off_t)(kAreaAu + 2) * kMiB), 0);
  bytes s0(512, 0);
  put(&s0[0], 1, 2);  // AU of 1 MiB
  put(&s0[2], index, 2);
  put(&s0[8], 12289, 4);
  put(&s0[12], 0x21352811, 4);
  put(&s0[16], 126, 2);
  put(&s0[18], 0x5EED, 4);
  put(&s0[110], 1, 2);
  seal(s0.data(), 252);
  // Descriptors are 32 bytes apart counted from the start of the sector, so number 8 lies at byte
  // 256, just past the part that the checksum above covers.
  udbyte *d = &s0[kAreaAu * 32];  // the descriptor of AU 8
  put(d + 24, 13, 2);
  // A descriptor has a 16-bit checksum of its own over its first 30 bytes: the low half of the sum
  // plus 0x1111, cut to 16 bits again, so 0xF000 would become 0x0111. Bytes 24 and 25 are covered
  // and have to be set first.
  put(d + 30, ((os_file_gen_checksum(d, 30, 4) & 0xFFFF) + 0x1111) & 0xFFFF, 2);
  ASSERT_EQ(pwrite(fd, s0.data(), 512, 0), 512);
  bytes aud(512, 0);
  put(&aud[0], 126, 2);
  put(&aud[2], 0x5EED, 4);
  put(&aud[6], 3, 4);
  put(&aud[10], 2, 2);
  put(&aud[44], 1, 2);
  put(&aud[52], table.size(), 2);
  put(&aud[56], 4, 2);
  put(&aud[58], 2, 4);  // directory AU
  seal(aud.data(), 508);
  ASSERT_EQ(pwrite(fd, aud.data(), 512, (off_t)kMiB), 512);
  // The table has one 512-byte place per path and room for five. The zero fill ends each path and
  // leaves the places past the last path empty.
  bytes tab(5 * 512, 0);
  for (size_t k = 0; k < table.size(); k++)
    std::memcpy(&tab[k * 512], table[k].data(), table[k].size());
  ASSERT_EQ(pwrite(fd, tab.data(), tab.size(), (off_t)(kMiB + 1024)), (ssize_t)tab.size());
  bytes ent(512, 0);
  put(&ent[0], 13, 2);
  put(&ent[263], 1, 2);
  put(&ent[265], kAreaAu, 4);
  seal(ent.data(), 508);
  // Entry numbers count from 1, so entry 13 is the thirteenth sector of the directory AU: 2 MiB +
  // 12 * 512.
  ASSERT_EQ(pwrite(fd, ent.data(), 512, (off_t)(2 * kMiB + 12 * 512)), 512);
  ::close(fd);
}

// A sealed sector of the area with this sequence, kind and payload byte.
bytes sealed(udint8 seq, sdint4 kind, udbyte fill = 0) {
  // The fill ends up in bytes 8 to 503, since the sequence, the kind and the checksum overwrite
  // the rest. A caller that changes the payload afterwards has to seal the sector again, or leave
  // it unsealed on purpose to get a broken one.
  bytes b(512, fill);
  put(&b[0], seq, 8);
  put(&b[504], (udint4)kind, 4);
  seal(b.data(), 508);
  return b;
}

// Guards g_lines, so that an append in on_line() cannot move the vector's storage while logged()
// walks it.
std::mutex g_lines_mu;
std::vector<std::string> g_lines;
// The hook is a plain function pointer, which is why the lines are kept in a global and not in the
// fixture. The context argument is not used.
void on_line(sdint4, const char *line, void *) {
  std::lock_guard<std::mutex> g(g_lines_mu);
  g_lines.emplace_back(line);
}
// A match anywhere in a line is enough, so a caller need not know what surrounds its text.
bool logged(const std::string &text) {
  std::lock_guard<std::mutex> g(g_lines_mu);
  for (const auto &l : g_lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Waits until the I/O threads have finished every task on every copy, so
// that the files hold what the majority writes returned for.
void settle() {
  // 400 rounds with 5 ms of sleep give the I/O threads at least two seconds. Running out of rounds
  // is recorded as a non-fatal failure, so the test goes on and later checks still report what the
  // files hold.
  for (int k = 0; k < 400; k++) {
    bool busy = false;
    // The task counters are read under the system mutex, in one hold for all copies, so that the
    // verdict describes a single moment. It is released before the sleep to let the I/O threads
    // proceed.
    os_mutex2_enter(&g_vtd_sys.mutex);
    for (const auto &c : g_vtd_sys.copy) busy = busy || c.n_io > 0;
    os_mutex2_exit(&g_vtd_sys.mutex);
    if (!busy) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "I/O still in flight";
}

struct alignas(512) Slot {
  udbyte b[4096];
};

// Builds three fresh copies for each test and opens them as one set. Tests write through the
// voting calls, wait with settle(), then look at the files directly with at() or through the
// Python reader; put_at() plants sectors behind the library's back.
class Vtd3Area : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.ok());
    // The library state is global to the process, so whatever an earlier test left in it has to go
    // before this set is opened.
    vtd3_sys_reset();
    {
      std::lock_guard<std::mutex> g(g_lines_mu);
      g_lines.clear();
    }
    elog_set_line_hook(on_line, nullptr);
    std::vector<std::string> table;
    // The paths are collected in a loop of their own because every copy stores the table of all
    // three, so none can be written before the last path is known.
    for (int i = 0; i < 3; i++) {
      std::string dir = root_ / ("d" + std::to_string(i));
      mkdir(dir.c_str(), 0700);
      list_ += (i ? "," : "") + dir;
      paths_.push_back(dir + "/disk" + std::to_string(i) + ".asm");
    }
    for (int i = 0; i < 3; i++) write_copy(paths_[i], (unsigned)i, paths_);
    open_set(0);
  }
  void TearDown() override {
    // The order matters: settle() needs the counters of the open set, closing comes next, and the
    // hook stays in place until the close has logged what it has to say.
    settle();
    vtd3_sys_close();
    elog_set_line_hook(nullptr, nullptr);
    vtd3_sys_reset();
  }
  void open_set(sdint4 no_halt) {
    ASSERT_EQ(vtd3_sys_open(list_.c_str(), 0, 0xFFFF, 0, 10, no_halt), 0);
    // Two groups, numbers 0 and 1, are what the tests on this fixture use. The count is set after
    // the open since it belongs to the set just opened.
    ASSERT_EQ(vtd3_n_group_set(2), 0);
  }
  // len bytes at off of copy i's voting area.
  bytes at(int i, size_t off, size_t len = 512) const {
    // Reads the file itself and not through the library, so a preceding flush has to be followed
    // by settle(): a flush may return once a majority of the copies is written, with the last one
    // still under way.
    bytes b(len);
    int fd = ::open(paths_[i].c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b.data(), len, (off_t)(kAreaAu * kMiB + off)), (ssize_t)len);
    ::close(fd);
    return b;
  }
  void put_at(int i, size_t off, const bytes &b) const {
    // Opened without truncation, so only the bytes of b change and the rest of the copy stays as
    // it was.
    int fd = ::open(paths_[i].c_str(), O_WRONLY);
    EXPECT_EQ(pwrite(fd, b.data(), b.size(), (off_t)(kAreaAu * kMiB + off)), (ssize_t)b.size());
    ::close(fd);
  }
  void put_all(size_t off, const bytes &b) const {
    for (int i = 0; i < 3; i++) put_at(i, off, b);
  }
  // Copies that disagree: sealed sectors of kind 0 with sequences 5, 6, 7.
  void disagree(size_t off) const {
    // Copy 2 gets sequence 7 and payload bytes 0x32. A reader that falls back on the highest
    // sequence therefore shows 0x32 in its fields, which GroupHeadersAndWholeGroups relies on.
    for (int i = 0; i < 3; i++) put_at(i, off, sealed(5 + i, 0, (udbyte)(0x30 + i)));
  }
  // Sequence, kind and checksum verdict of each of the first n sectors of
  // copy i, as the Python reader of the layout sees them.
  std::map<int, std::string> py_sectors(int i, int n) const {
    // n is a count, so passing the offset of the first unwanted sector divided by 512 includes
    // everything before it. Paths are put in single quotes for the shell.
    std::string cmd = "/usr/bin/python3 '" + std::string(ZQL_SOURCE_DIR) +
                      "/tests/dcr_dll/vtd3_read.py' '" + paths_[i] + "' " + std::to_string(n);
    std::map<int, std::string> out;
    FILE *p = popen(cmd.c_str(), "r");
    // Without the reader the map stays empty, and a lookup then yields an empty string, which
    // fails every comparison that expects a kind or an "ok".
    if (!p) return out;
    char line[512];
    while (fgets(line, sizeof line, p)) {
      int k;
      char rest[400];
      // Lines of another form are passed over. The width 399 leaves room for the terminator in
      // rest.
      if (std::sscanf(line, "sector %d %399[^\n]", &k, rest) == 2) out[k] = rest;
    }
    EXPECT_EQ(pclose(p), 0);
    return out;
  }

  TempDir root_{"vtd3v"};
  // The directories joined with commas, as vtd3_sys_open() takes them; paths_ holds the file in
  // each, with index i being copy i.
  std::string list_;
  std::vector<std::string> paths_;
};

TEST_F(Vtd3Area, CommandsAndFlagsAtTheirPlaces) {
  udbyte pair[16];
  for (int i = 0; i < 16; i++) pair[i] = (udbyte)(i + 1);
  // 300 characters, 44 more than the request sector keeps, so the cut at 256 can be seen both on
  // disk and in the text read back.
  std::string params;
  for (int i = 0; i < 300; i++) params += (char)('a' + i % 26);
  // The request id stands before the endpoint number here, unlike the other slot calls, which take
  // group and endpoint first. The values differ in every byte, so a field that is misplaced or in
  // the wrong byte order shows.
  ASSERT_EQ(vtd3_blk_req_cmd_flush(1, 0x1122334455667788ull, 3, 12, 0xA1A2A3A4A5A6A7A8ull, 7, 9,
                                   pair, params.c_str()),
            0);
  ASSERT_EQ(vtd3_blk_res_cmd_flush(1, 3, 5, -2, 100000, 99), 0);
  ASSERT_EQ(vtd3_blk_crash_over_flush(1, 3, 2), 0);
  ASSERT_EQ(vtd3_blk_master_ep_flush(1, 3, 0x5A), 0);
  ASSERT_EQ(vtd3_blk_work_sta_flush(1, 3, 9, 4), 0);
  settle();
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    bytes r = at(i, slot(1, 3, 2));
    EXPECT_EQ(get(&r[8], 8), 0x1122334455667788ull);
    EXPECT_EQ(get(&r[16], 2), 12u);
    EXPECT_EQ(get(&r[18], 8), 0xA1A2A3A4A5A6A7A8ull);
    EXPECT_EQ(r[26], 7);
    EXPECT_EQ(r[27], 9);
    EXPECT_EQ(0, std::memcmp(&r[28], pair, 16));
    EXPECT_EQ(std::string((const char *)&r[44], 256), params.substr(0, 256));
    EXPECT_EQ(r[300], 0);  // the parameters stop at 256 bytes
    bytes s = at(i, slot(1, 3, 3));
    EXPECT_EQ(get(&s[8], 2), 5u);
    EXPECT_EQ(get(&s[10], 2), 0xFFFEu);
    EXPECT_EQ(get(&s[12], 4), 100000u);
    EXPECT_EQ(get(&s[16], 8), 99u);
    // The flag is stored as given: the disk holds 2, while the reader further down turns it into
    // 0.
    EXPECT_EQ(at(i, slot(1, 3, 4))[8], 2);
    EXPECT_EQ(at(i, slot(1, 3, 6))[8], 0x5A);
    bytes w = at(i, slot(1, 3, 7));
    EXPECT_EQ(w[8], 4);
    EXPECT_EQ(w[9], 0);  // k is not used
  }
  // Every sector written is sealed, with its kind, on every copy.
  for (int i = 0; i < 3; i++) {
    // slot(1, 4) is the first byte past endpoint 3, which gives 184 sectors, numbers 0 to 183.
    // Endpoint 3 occupies 176 to 183.
    auto secs = py_sectors(i, (int)(slot(1, 4) / 512));
    for (int s = 2; s <= 7; s++) {
      // Sector 5 is the link-lost table, which none of the calls above writes.
      if (s == 5) continue;
      const std::string &v = secs[(int)(slot(1, 3, s) / 512)];
      EXPECT_NE(v.find(s == 2 ? "kind 17 ok" : "kind 0 ok"), std::string::npos) << s << ": " << v;
      EXPECT_EQ(v.find("seq 0 "), std::string::npos) << s << ": " << v;  // normal writes
    }
  }

  udint8 id = 0, arg = 0;
  sdint2 cmd = 0;
  udbyte b0 = 0, b1 = 0, got_pair[16];
  char text[257];
  // The buffer holds no terminator before the call, so the string comparison works only if the
  // reader ends the text itself; the 257th byte is there for that.
  std::memset(text, 'x', sizeof text);
  ASSERT_EQ(vtd3_blk_req_cmd_read(1, 3, &id, &cmd, &arg, &b0, &b1, got_pair, text), 0);
  EXPECT_EQ(id, 0x1122334455667788ull);
  EXPECT_EQ(cmd, 12);
  EXPECT_EQ(arg, 0xA1A2A3A4A5A6A7A8ull);
  EXPECT_EQ(b0, 7);
  EXPECT_EQ(b1, 9);
  EXPECT_EQ(0, std::memcmp(got_pair, pair, 16));
  EXPECT_EQ(std::string(text), params.substr(0, 256));
  // No pair and no parameters leave both empty.
  ASSERT_EQ(vtd3_blk_req_cmd_flush(1, 5, 3, 34, 0, 255, 255, nullptr, nullptr), 0);
  // Outputs passed as null are left out. got_pair and text still hold the previous request, so
  // finding them empty shows that the call overwrote them.
  ASSERT_EQ(vtd3_blk_req_cmd_read(1, 3, &id, &cmd, nullptr, nullptr, nullptr, got_pair, text), 0);
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(cmd, 34);
  EXPECT_EQ(bytes(got_pair, got_pair + 16), bytes(16, 0));
  EXPECT_STREQ(text, "");

  sdint2 rcmd = 0, word = 0;
  sdint4 code = 0;
  udint8 rid = 0;
  ASSERT_EQ(vtd3_blk_res_cmd_read(1, 3, &rcmd, &word, &code, &rid), 0);
  EXPECT_EQ(rcmd, 5);
  EXPECT_EQ(word, -2);
  EXPECT_EQ(code, 100000);
  EXPECT_EQ(rid, 99u);
  udbyte v = 9;
  ASSERT_EQ(vtd3_blk_crash_over_read(1, 3, &v), 0);
  EXPECT_EQ(v, 0);  // only 1 reads as 1
  ASSERT_EQ(vtd3_blk_crash_over_flush(1, 3, 1), 0);
  ASSERT_EQ(vtd3_blk_crash_over_read(1, 3, &v), 0);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(vtd3_blk_master_ep_read(1, 3, &v), 0);
  EXPECT_EQ(v, 0x5A);
}

TEST_F(Vtd3Area, ReadersOfCopiesThatDisagree) {
  // Sequences 5, 6 and 7 with no majority: the fields come from 7.
  for (int i = 0; i < 3; i++) {
    bytes t = sealed(5 + i, 0);
    put(&t[8], 40 + i, 4);  // sys_status
    // sealed() computed the checksum before the payload was changed, so it has to be renewed or
    // the sector would count as broken and not as an older version.
    seal(t.data(), 508);
    put_at(i, slot(0, 2, 1), t);
    bytes r = sealed(5 + i, 17);
    put(&r[8], 70 + i, 8);  // request id
    std::string params = i == 2 ? "newest" : "older";
    std::memcpy(&r[44], params.data(), params.size());
    seal(r.data(), 508);
    put_at(i, slot(0, 2, 2), r);
  }
  udint8 ts = 0, id = 0;
  // The timestamp is the sector's sequence number, so 7 is the value held by copy 2. Both settings
  // of the last argument give it, with return code 0.
  ASSERT_EQ(vtd3_blk_timestamp_read(0, 2, &ts, 0), 0);
  EXPECT_EQ(ts, 7u);
  ts = 0;
  ASSERT_EQ(vtd3_blk_timestamp_read(0, 2, &ts, 1), 0);
  EXPECT_EQ(ts, 7u);
  EXPECT_EQ(vtd3_blk_timestamp_check(0, 2, 1, 2, 3), 1);
  char text[257];
  // Disagreement is reported as 100, but the fields are filled in from the highest sequence all
  // the same. Callers that can live with that test for a negative code, as endpoint() does.
  EXPECT_EQ(vtd3_blk_req_cmd_read(0, 2, &id, nullptr, nullptr, nullptr, nullptr, nullptr, text),
            100);
  EXPECT_EQ(id, 72u);
  EXPECT_STREQ(text, "newest");
}

TEST_F(Vtd3Area, LinkLostTable) {
  struct Case {
    const char *what;
    std::vector<int> before;  // flags set in the stored sector
    udbyte first;             // the byte at 8 when no flag is given
    udbyte k, mark;
    std::vector<int> after;
  };
  // In "keeps the others", flags 0 and 5 are stored and flag 2 is set with mark 1: afterwards
  // bytes 0, 2 and 5 of the table are 1 and byte 16, the mark, is 1. The mark is written in every
  // case, even where no flag changes.
  const Case cases[] = {
      {"sets one flag", {}, 0, 3, 7, {3}},
      {"keeps the others", {0, 5}, 0, 2, 1, {0, 2, 5}},
      {"uninitialised is cleared first", {}, 0xFF, 4, 1, {4}},
      {"255 clears all", {1, 2, 15}, 0, 255, 9, {}},
      {"16 sets none", {6}, 0, 16, 2, {6}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    bytes s = sealed(1000, 0);
    // Seventeen bytes cover the sixteen flags and the mark behind them. This pattern stands for a
    // table that was never initialised, and its other flags must come out as 0 and not as 0xFF.
    if (c.first == 0xFF) std::memset(&s[8], 0xFF, 17);
    for (int k : c.before) s[8 + k] = 1;
    seal(s.data(), 508);
    put_all(slot(0, 1, 5), s);
    ASSERT_EQ(vtd3_blk_mal_link_lost_flush(0, 1, c.k, c.mark), 0);
    settle();
    bytes want(17, 0);
    for (int k : c.after) want[k] = 1;
    want[16] = c.mark;
    for (int i = 0; i < 3; i++) {
      bytes got = at(i, slot(0, 1, 5));
      EXPECT_EQ(bytes(&got[8], &got[25]), want) << i;
      EXPECT_NE(get(&got[0], 8), 1000u);  // rewritten
    }
  }
  // Threads of one process setting flags at once lose none.
  put_all(slot(0, 1, 5), sealed(1000, 0));
  // Setting a flag reads the sector, changes one byte and writes the whole sector back. If two
  // threads interleaved there, the later write would erase the other's flag, and one of the
  // sixteen bytes would stay 0.
  std::vector<std::thread> ts;
  for (udbyte k = 0; k < 16; k++)
    ts.emplace_back([k] { EXPECT_EQ(vtd3_blk_mal_link_lost_flush(0, 1, k, 3), 0); });
  for (auto &t : ts) t.join();
  settle();
  bytes all(17, 1);
  all[16] = 3;
  for (int i = 0; i < 3; i++) {
    bytes got = at(i, slot(0, 1, 5));
    EXPECT_EQ(bytes(&got[8], &got[25]), all) << i;
  }
  // A sector that no copy holds whole: setting a flag returns the read's
  // code and writes nothing; 255 writes without reading.
  settle();
  // The set is opened anew with no_halt set to 1 for the unreadable sector below, where the test
  // expects an error code to come back to it.
  vtd3_sys_close();
  vtd3_sys_reset();
  open_set(1);
  bytes broken = sealed(5, 0);
  broken[8 + 3] = 1;  // the checksum no longer holds
  put_all(slot(0, 1, 5), broken);
  EXPECT_EQ(vtd3_blk_mal_link_lost_flush(0, 1, 3, 4), -14000);
  settle();
  // The broken sector is still there byte for byte, its sequence included, so the failed call
  // wrote nothing.
  EXPECT_EQ(at(0, slot(0, 1, 5)), broken);
  // Clearing needs no earlier content, so it succeeds on the sector that could not be read and
  // makes it whole again.
  ASSERT_EQ(vtd3_blk_mal_link_lost_flush(0, 1, 255, 4), 0);
  settle();
  bytes got = at(2, slot(0, 1, 5));
  EXPECT_EQ(bytes(&got[8], &got[24]), bytes(16, 0));
  EXPECT_EQ(got[24], 4);
}

vtd_blk_info sample_info() {
  vtd_blk_info in;
  // Zeroing the record also clears the name beyond its text, which the check on bytes 17 to 137 of
  // the slot depends on.
  std::memset(&in, 0, sizeof in);
  in.vtd_seqno = in.vtd_seqno2 = 4;
  std::strcpy(in.name, "ep-four");
  in.guid = 0xABCDEF0123ull;
  in.pid = 4242;
  in.ts = 999;
  in.sys_status = 4;
  in.vtd_status = 169;
  in.crash_over = 1;
  in.link_lost[1] = in.link_lost[15] = 1;
  // Neither this mark nor the ts above reaches the disk: a whole-slot write stores mark 1 and
  // sequence 0, and values that differ from those make it visible.
  in.link_lost_mark = 7;
  in.master_flag = 0;
  in.work_sta = 3;
  in.ep_flag = -3;
  return in;
}

TEST_F(Vtd3Area, WholeSlotWrittenAndDecoded) {
  vtd_blk_info in = sample_info();
  std::time_t before = std::time(nullptr);
  ASSERT_EQ(vtd3_blk_info_flush(nullptr, 0, 4, &in), 0);
  settle();
  // The kind by sector: 16 marks the heartbeat, 17 the request, and the other six have 0.
  const int kinds[8] = {0, 16, 17, 0, 0, 0, 0, 0};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    auto secs = py_sectors(i, (int)(slot(0, 5) / 512));
    for (int s = 0; s < 8; s++)  // an initialising write: sequence 0 everywhere
      EXPECT_EQ(secs[(int)(slot(0, 4, s) / 512)], "seq 0 kind " + std::to_string(kinds[s]) + " ok")
          << s;
    bytes p = at(i, slot(0, 4), 4096);
    EXPECT_EQ(p[8], 4);
    EXPECT_EQ(p[9], 4);
    EXPECT_EQ(std::string((const char *)&p[10]), "ep-four");
    EXPECT_EQ(bytes(&p[17], &p[138]), bytes(121, 0));
    EXPECT_EQ(get(&p[138], 8), 0xABCDEF0123ull);
    // The date-time of the write, its flag and process id over its tail.
    struct tm t {};
    t.tm_year = (int)get(&p[146], 2) - 1900;
    t.tm_mon = p[148] - 1;
    t.tm_mday = p[149];
    t.tm_hour = p[150];
    t.tm_min = p[151];
    t.tm_sec = p[152];
    // The stored time is local and says nothing about daylight saving, so mktime() is left to work
    // that out. Years are stored in full and months count from 1, hence the 1900 and the 1 taken
    // off above.
    t.tm_isdst = -1;
    std::time_t when = mktime(&t);
    EXPECT_GE(when, before - 1);
    EXPECT_LE(when, std::time(nullptr) + 1);
    EXPECT_EQ(p[153], 0);  // no fraction
    EXPECT_EQ((sdint2)get(&p[154], 2), -3);
    EXPECT_EQ(get(&p[156], 2), 1000u);  // no zone
    EXPECT_EQ(get(&p[158], 4), 4242u);
    EXPECT_EQ(get(&p[512 + 8], 4), 4u);
    EXPECT_EQ(get(&p[512 + 12], 4), 169u);
    // A fresh slot has no request: its id is all ones, its command 0 and its two bytes 255. An
    // endpoint recognises the absence of work by that id.
    EXPECT_EQ(get(&p[1024 + 8], 8), ~0ull);
    EXPECT_EQ(get(&p[1024 + 16], 2), 0u);
    EXPECT_EQ(p[1024 + 26], 255);
    EXPECT_EQ(p[1024 + 27], 255);
    EXPECT_EQ(get(&p[1536 + 12], 4), 100u);
    EXPECT_EQ(p[2048 + 8], 1);
    bytes ll(17, 0);
    ll[1] = ll[15] = 1;
    ll[16] = 1;  // the mark is 1 after a whole-slot write
    EXPECT_EQ(bytes(&p[2560 + 8], &p[2560 + 25]), ll);
    EXPECT_EQ(p[3072 + 8], 0);
    EXPECT_EQ(p[3584 + 8], 3);
  }

  // A heartbeat whose values spell a text; a link-lost byte of 2.
  udint8 ver[32] = {};
  std::memcpy(ver, "hello", 5);
  udint8 seq = 0;
  // The call hands back the sequence it wrote, which the decoded record must show as ts.
  ASSERT_EQ(vtd3_blk_timestamp_flush(0, 4, 0, 5, 170, ver, &seq), 0);
  settle();
  bytes ll = at(0, slot(0, 4, 5));
  // The sector just read is altered and sealed again, so that all copies agree on it and the odd
  // byte is judged by the decoder and not thrown out by the checksum.
  ll[8 + 6] = 2;
  seal(ll.data(), 508);
  put_all(slot(0, 4, 5), ll);
  vtd_blk_info out;
  // A byte pattern found nowhere in the expected values, so a field that the decoder leaves alone
  // would be noticed.
  std::memset(&out, 0xEE, sizeof out);
  ASSERT_EQ(vtd3_blk_info_get(0, 4, &out), 0);
  EXPECT_EQ(out.vtd_seqno, 4);
  EXPECT_EQ(out.vtd_seqno2, 4);
  EXPECT_STREQ(out.name, "ep-four");
  EXPECT_EQ(out.guid, 0xABCDEF0123ull);
  EXPECT_EQ(out.pid, 4242);
  EXPECT_EQ(out.ep_flag, -3);
  EXPECT_EQ(out.ts, seq);
  EXPECT_EQ(out.sys_status, 5);
  EXPECT_EQ(out.vtd_status, 170);
  EXPECT_STREQ(out.text, "hello");
  EXPECT_EQ(out.crash_over, 1);
  EXPECT_EQ(out.master_flag, 0);
  EXPECT_EQ(out.work_sta, 3);
  EXPECT_EQ(out.link_lost[1], 1);
  EXPECT_EQ(out.link_lost[6], 0);  // 2 is not a flag
  EXPECT_EQ(out.link_lost[15], 1);
  EXPECT_EQ(out.link_lost_mark, 1);
  std::tm now{};
  std::time_t tnow = std::time(nullptr);
  localtime_r(&tnow, &now);
  EXPECT_EQ(out.time.year, now.tm_year + 1900);
  EXPECT_EQ(out.time.tz, 1000);
  EXPECT_EQ(out.time.frac_lo[0] | out.time.frac_lo[1] | out.time.frac_lo[2] | out.time.frac_hi, 0);
}

TEST_F(Vtd3Area, EndpointStart) {
  struct Case {
    const char *what;
    udbyte seqno, seqno2;
    const char *stored, *name;
    sdint4 vtd_status;
    udbyte work;
    sdint4 kind;
    sdint4 rc;
    bool waits;
    udbyte crash_over;
  };
  // The start waits when the stored voting status is 172, or when kind 2 finds work status 1; kind
  // 3 with the same work status goes ahead at once. Kinds 2 and 3 end with crash_over 1, kind 4
  // with 0. A stored number or name that differs from the caller's gives -14009.
  const Case cases[] = {
      {"a database instance", 2, 2, "db1", "db1", 169, 0, 4, 0, false, 0},
      {"a storage server", 2, 2, "asm1", "asm1", 169, 1, 3, 0, false, 1},
      {"after a halt", 2, 2, "db1", "db1", 172, 0, 4, 0, true, 0},
      {"a CSS still working", 2, 2, "css1", "css1", 169, 1, 2, 0, true, 1},
      {"another slot number", 3, 2, "db1", "db1", 169, 0, 4, -14009, false, 0},
      {"another second slot number", 2, 3, "db1", "db1", 169, 0, 4, -14009, false, 0},
      {"another name", 2, 2, "db1", "db2", 169, 0, 4, -14009, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    vtd_blk_info in = sample_info();
    in.vtd_seqno = c.seqno;
    in.vtd_seqno2 = c.seqno2;
    std::memset(in.name, 0, sizeof in.name);
    std::strcpy(in.name, c.stored);
    in.vtd_status = c.vtd_status;
    in.work_sta = c.work;
    ASSERT_EQ(vtd3_blk_info_flush(nullptr, 1, 2, &in), 0);
    settle();
    // One copy is enough as the reference because settle() has just let the same write reach all
    // three.
    bytes old = at(1, slot(1, 2), 4096);
    udint8 guid = 0;
    auto t0 = clk::now();
    ASSERT_EQ(vtd3_blk_info_init(nullptr, 1, 2, &guid, 3, c.kind, 11, c.name), c.rc);
    auto took = clk::now() - t0;
    settle();
    // A refused start sets the caller's guid to all ones and leaves all 4096 bytes of the slot
    // alone on every copy.
    if (c.rc < 0) {
      EXPECT_EQ(guid, ~0ull);
      for (int i = 0; i < 3; i++) EXPECT_EQ(at(i, slot(1, 2), 4096), old) << "written anyway";
      continue;
    }
    // Both directions are checked: a start that should wait takes at least two seconds, and one
    // that should not takes less. The clock was stopped before settle() so that its polling is not
    // counted.
    EXPECT_EQ(took >= std::chrono::milliseconds(2000), c.waits);
    EXPECT_NE(guid, ~0ull);
    EXPECT_NE(guid, 0u);
    EXPECT_NE(guid, in.guid);
    for (int i = 0; i < 3; i++) {
      bytes p = at(i, slot(1, 2), 4096);
      udint8 seq = get(&p[0], 8);
      EXPECT_NE(seq, 0u);  // a normal write
      // The eight sectors go out as one write under one sequence, so a start can be told from
      // later writes of single sectors.
      for (int s = 1; s < 8; s++) EXPECT_EQ(get(&p[s * 512], 8), seq) << s;
      EXPECT_EQ(std::string((const char *)&p[10]), c.stored);
      EXPECT_EQ(get(&p[138], 8), guid);
      EXPECT_EQ((sdint2)get(&p[154], 2), 11);
      EXPECT_EQ(get(&p[158], 4), (udint4)getpid());
      EXPECT_EQ(get(&p[512 + 8], 4), 3u);
      // The start keeps the voting status it found, while the system status, the guid, the process
      // id and the work status are replaced.
      EXPECT_EQ(get(&p[512 + 12], 4), (udint4)c.vtd_status);
      EXPECT_EQ(p[2048 + 8], c.crash_over);
      EXPECT_EQ(bytes(&p[2560 + 8], &p[2560 + 24]), bytes(16, 0));
      EXPECT_EQ(p[3072 + 8], 255);
      EXPECT_EQ(p[3584 + 8], 0);
      EXPECT_EQ(get(&p[1024 + 8], 8), ~0ull);
    }
  }

  // Copies that disagree on the identity, the heartbeat and the work
  // status: a fresh identity under the given name, the voting status of a
  // halt (so the start waits), and the work status 1.
  for (int s : {0, 1, 7}) disagree(slot(1, 2, s));
  udint8 guid = 0;
  auto t0 = clk::now();
  // The slot held "db1" after the last case, and "fresh" would have been refused with -14009. With
  // no majority for the identity sector there is nothing to compare, so the start takes the given
  // name and its own slot number 2.
  ASSERT_EQ(vtd3_blk_info_init(nullptr, 1, 2, &guid, 1, 4, 0, "fresh"), 0);
  EXPECT_GE(clk::now() - t0, std::chrono::milliseconds(2000));
  settle();
  vtd_blk_info out;
  ASSERT_EQ(vtd3_blk_info_get(1, 2, &out), 0);
  EXPECT_EQ(out.vtd_seqno, 2);
  EXPECT_EQ(out.vtd_seqno2, 2);
  EXPECT_STREQ(out.name, "fresh");
  EXPECT_EQ(out.guid, guid);
  EXPECT_EQ(out.vtd_status, 172);
  EXPECT_EQ(out.work_sta, 0);
}

TEST_F(Vtd3Area, GroupHeadersAndWholeGroups) {
  udbyte pair[16];
  for (int i = 0; i < 16; i++) pair[i] = (udbyte)(0xA0 + i);
  ASSERT_EQ(vtd3_group_eps_flush(1, 1, 2, pair, 3, 0x0102030405060708ull), 0);
  ASSERT_EQ(vtd3_group_stas_flush(1, 7, 8), 0);
  settle();
  for (int i = 0; i < 3; i++) {
    bytes e = at(i, grp(1, 0));
    EXPECT_EQ(e[8], 1);
    EXPECT_EQ(e[9], 2);
    EXPECT_EQ(e[10], 3);
    EXPECT_EQ(get(&e[11], 8), 0x0102030405060708ull);
    EXPECT_EQ(0, std::memcmp(&e[19], pair, 16));
    bytes s = at(i, grp(1, 1));
    EXPECT_EQ(s[8], 7);
    EXPECT_EQ(s[9], 8);
  }
  udbyte b0 = 0, b1 = 0, b2 = 0, p[16], s0 = 0, s1 = 0, unused = 0x77;
  udint8 value = 0;
  ASSERT_EQ(vtd3_group_eps_read(1, &b0, &b1, p, &b2, &value), 0);
  // One number checks three outputs: 1 + 2 * 10 + 3 * 100 = 321, and any exchange between them
  // gives another value.
  EXPECT_EQ(b0 + b1 * 10 + b2 * 100, 321);
  EXPECT_EQ(value, 0x0102030405060708ull);
  EXPECT_EQ(0, std::memcmp(p, pair, 16));
  // The first output is never written: unused has to keep its 0x77, and the two statuses arrive in
  // the arguments after it.
  ASSERT_EQ(vtd3_group_stas_read(1, &unused, &s0, &s1), 0);
  EXPECT_EQ(s0, 7);
  EXPECT_EQ(s1, 8);
  EXPECT_EQ(unused, 0x77);
  ASSERT_EQ(vtd3_group_eps_flush(1, 1, 2, nullptr, 3, 0), 0);
  ASSERT_EQ(vtd3_group_eps_read(1, nullptr, nullptr, p, nullptr, nullptr), 0);
  EXPECT_EQ(bytes(p, p + 16), bytes(16, 0));

  // The whole header: base information, summary, statuses and the rest
  // zeroed, each written to every copy.
  for (int s = 3; s < 8; s++) put_all(grp(1, s), sealed(9, 0, 0x5C));
  vtd_group_info info;
  std::memset(&info, 0, sizeof info);
  info.grp_seq = 1;
  info.type = 4;
  info.n_ep = 2;
  info.eps_b0 = 0xFF;
  info.eps_b2 = 0xFF;
  std::memset(info.eps_pair, 0xFF, 16);
  info.sta0 = 5;
  info.sta1 = 6;
  ASSERT_EQ(vtd3_group_hdr_flush(&info), 0);
  settle();
  for (int i = 0; i < 3; i++) {
    auto secs = py_sectors(i, (int)(grp(1, 8) / 512));
    for (int s = 0; s < 8; s++) EXPECT_EQ(secs[(int)(grp(1, s) / 512)], "seq 0 kind 0 ok") << s;
    bytes b = at(i, grp(1, 2));
    EXPECT_EQ(get(&b[8], 2), 4u);
    EXPECT_EQ(get(&b[10], 2), 2u);
    EXPECT_EQ(at(i, grp(1, 1))[8], 5);
    EXPECT_EQ(at(i, grp(1, 0))[8], 0xFF);
    bytes rest = at(i, grp(1, 3), 2560);
    // The first 8 bytes and the last 8 of each sector are its sequence, kind and checksum, so the
    // 496 between them are the payload. It was 0x5C before, hence zeros prove that these sectors
    // were written too.
    for (int s = 0; s < 5; s++)
      EXPECT_EQ(bytes(&rest[s * 512 + 8], &rest[s * 512 + 504]), bytes(496, 0));
  }

  // A whole group: the header and the slots the record counts.
  for (udbyte e = 0; e < 3; e++) {
    vtd_blk_info in = sample_info();
    in.vtd_seqno = in.vtd_seqno2 = e;
    std::snprintf(in.name, sizeof in.name, "db%d", e);
    ASSERT_EQ(vtd3_blk_info_flush(nullptr, 1, e, &in), 0);
  }
  settle();
  vtd_group_info g;
  // The record is not initialised by the test; the call sets it up, and with 1 as its last
  // argument it takes the count 2 from the disk.
  ASSERT_EQ(vtd3_group_init(1, &g, 1), 0);
  EXPECT_EQ(g.n_ep, 2);
  ASSERT_EQ(vtd3_group_info_get(1, &g), 0);
  EXPECT_EQ(g.grp_seq, 1);
  EXPECT_EQ(g.sta0, 5);
  EXPECT_EQ(g.sta1, 6);
  EXPECT_EQ(g.eps_b0, 0xFF);
  EXPECT_STREQ(g.ep[0].name, "db0");
  EXPECT_STREQ(g.ep[1].name, "db1");
  EXPECT_EQ(g.ep[1].vtd_seqno, 1);
  EXPECT_EQ(g.ep[2].vtd_seqno, 255);  // past n_ep: as the start left it
  // More slots than a record holds.
  vtd_group_info big = g;
  // A record has sixteen places. The count is checked on entry, before any slot could be stored
  // past the end.
  big.n_ep = 17;
  EXPECT_EQ(vtd3_group_info_get(1, &big), -14009);

  // A refresh takes the endpoint count from the disk first.
  ASSERT_EQ(vtd3_group_binfo_flush(1, 4, 3), 0);
  settle();
  // In and out: 1 asks for the count to be read from the disk, and the call resets it to 0, so the
  // next call with the same variable uses the count in the record.
  sdint4 refresh = 1;
  ASSERT_EQ(vtd3_group_info_get_ex(1, &g, &refresh), 0);
  EXPECT_EQ(refresh, 0);
  EXPECT_EQ(g.n_ep, 3);
  EXPECT_STREQ(g.ep[2].name, "db2");
  EXPECT_TRUE(logged("vtd3_group_info_get_ex grp_seq:1 n_ep:3 code:0"));

  // Status sectors that disagree: decoded by the plain read (from the
  // highest sequence), returned undecoded by the other.
  disagree(grp(1, 1));
  // A value that no copy holds, to tell "left alone" from "decoded". The first read returns 100
  // and keeps 0x11; the second takes 0x32 from the copy with sequence 7.
  g.sta0 = 0x11;
  ASSERT_EQ(vtd3_group_info_get_ex(1, &g, &refresh), 100);
  EXPECT_EQ(g.sta0, 0x11);
  ASSERT_EQ(vtd3_group_info_get(1, &g), 0);
  EXPECT_EQ(g.sta0, 0x32);
}

// Endpoint processes of one group on one set: each starts its slot, beats
// and answers the commands sent to it; the command asks it to record a
// failure version, which the next process reads back before it writes its
// own. A copy of the set is then read by the Python reader.
constexpr sdint2 kCmdFailVer = 20;  // EP_CRASH: arg is the group's new version
constexpr sdint2 kCmdExit = 2;      // EP EXIT

// The body of a child process. It leaves by _exit() so that the destructors and exit handlers
// copied from the parent do not run here, above all the one that would remove the shared
// directory. The codes 10 to 16 tell the parent which step failed.
[[noreturn]] void endpoint(const std::string &list, udbyte e) {
  std::string name = "db" + std::to_string(e);
  if (vtd3_sys_open(list.c_str(), 1, 1, e, 10, 0) != 0) _exit(10);
  udint8 guid = 0;
  if (vtd3_blk_info_init(nullptr, 1, e, &guid, 1, VTD_GRP_TYPE_DB, 0, name.c_str()) != 0) _exit(11);
  // All ones is also the id of a slot without a request, so it never collides with a command that
  // has to be carried out.
  udint8 seen = ~0ull;
  for (auto end = clk::now() + std::chrono::seconds(60); clk::now() < end;) {
    if (vtd3_blk_timestamp_flush(1, e, 0, 4, 169, nullptr, nullptr) != 0) _exit(12);
    udint8 id = 0, arg = 0;
    sdint2 cmd = 0;
    char text[257];
    if (vtd3_blk_req_cmd_read(1, e, &id, &cmd, &arg, nullptr, nullptr, nullptr, text) < 0)
      _exit(13);
    // A request stays on disk after it has been answered, and each pass reads it again. Comparing
    // the id makes the process act on it once.
    if (id != ~0ull && id != seen) {
      seen = id;
      sdint4 code = 0;
      if (cmd == kCmdFailVer) {
        // The old version is read before it is replaced and is recorded as the previous one.
        // Endpoint 1, told 20, finds the 10 that endpoint 0 wrote and leaves 10 as previous and 20
        // as current.
        sdint4 old = vtd3_grp_fail_ver_get(1);
        if (vtd3_grp_pre_fail_ver_set(1, old) != 0 || vtd3_grp_fail_ver_set(1, (sdint4)arg) != 0)
          _exit(14);
        settle();  // every copy holds it before the answer goes out
        // The length of the text goes back as the code, which lets the parent check that the
        // parameters arrived whole.
        code = (sdint4)std::strlen(text);
      }
      if (vtd3_blk_res_cmd_flush(1, e, cmd, (sdint2)e, code, id) != 0) _exit(15);
      if (cmd == kCmdExit) {
        // The answer has to be on every copy before the set is closed and the process ends.
        settle();
        vtd3_sys_close();
        _exit(0);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  _exit(16);
}

TEST_F(Vtd3Area, EndpointProcessesVoteOnOneSet) {
  constexpr int kEps = 3;
  ASSERT_EQ(vtd3_hdr_set_checksum(), 0);
  ASSERT_EQ(vtd3_other_info_init(), 0);
  ASSERT_EQ(vtd3_group_binfo_flush(0, VTD_GRP_TYPE_CSS, 1), 0);
  ASSERT_EQ(vtd3_group_binfo_flush(1, VTD_GRP_TYPE_DB, kEps), 0);
  // Each slot is prepared with the number and name its process will give, because a start compares
  // both and refuses a slot that belongs to another. The pid is left 0, so the parent can see when
  // the process has taken over.
  for (udbyte e = 0; e < kEps; e++) {
    vtd_blk_info in;
    std::memset(&in, 0, sizeof in);
    in.vtd_seqno = in.vtd_seqno2 = e;
    std::snprintf(in.name, sizeof in.name, "db%d", e);
    in.vtd_status = 171;
    ASSERT_EQ(vtd3_blk_info_flush(nullptr, 1, e, &in), 0);
  }
  settle();
  // No I/O thread may be running at a fork.
  vtd3_sys_close();
  std::vector<pid_t> kids;
  for (udbyte e = 0; e < kEps; e++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child never returns from this call, so the rest of the test runs in the parent alone.
    if (pid == 0) endpoint(list_, e);
    kids.push_back(pid);
  }
  vtd3_sys_reset();
  ASSERT_EQ(vtd3_sys_open(list_.c_str(), 1, 0xFFFF, 0, 10, 0), 0);

  // Each slot carries its owner and a heartbeat that moves.
  for (udbyte e = 0; e < kEps; e++) {
    SCOPED_TRACE((int)e);
    vtd_blk_info info{};
    auto end = clk::now() + std::chrono::seconds(20);
    while (clk::now() < end) {
      ASSERT_EQ(vtd3_blk_info_get(1, e, &info), 0);
      // Until the child has written its start, the slot shows pid 0 from the preparation above, so
      // this poll also serves as the wait for the start to finish.
      if (info.pid == kids[e]) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(info.pid, kids[e]);
    EXPECT_EQ(info.vtd_seqno, e);
    EXPECT_EQ(info.crash_over, 0);
    udint8 last = 0, cur = 0;
    sdint4 err = 0;
    ASSERT_EQ(vtd3_blk_timestamp_read(1, e, &cur, 0), 0);
    EXPECT_GT(cur, 10000u);  // the process moved its sequence at open
    // The endpoints beat about every 20 ms, so the pause covers several beats and the next look
    // must find a higher sequence.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(vtd3_check_css_active(1, e, &last, &cur, 1, &err, 5), 1);
    EXPECT_GT(cur, last);
    EXPECT_EQ(err, 0);
  }
  sdint4 code = 0;
  EXPECT_EQ(vtd3_check_self_started(0, 1, &code), 1);

  // Commands in turn; each answer shows the version the process wrote.
  sdint4 prev = 0;
  // The commands run one after another because each process reads the version the one before it
  // wrote: versions 10, 20 and 30 leave 0, 10 and 20 as the previous ones.
  for (udbyte e = 0; e < kEps; e++) {
    SCOPED_TRACE((int)e);
    udint8 id = 500 + e;
    sdint4 ver = 10 * (e + 1);
    std::string params = "fail-ver group 1 to " + std::to_string(ver);
    ASSERT_EQ(vtd3_blk_req_cmd_flush(1, id, e, kCmdFailVer, (udint8)ver, 255, 255, nullptr,
                                     params.c_str()),
              0);
    udint8 rid = 0;
    sdint2 rcmd = 0, word = -1;
    auto end = clk::now() + std::chrono::seconds(20);
    // The result sector may still hold an earlier answer, so the loop goes by the request id
    // echoed in it and not by the command.
    while (clk::now() < end && rid != id) {
      ASSERT_EQ(vtd3_blk_res_cmd_read(1, e, &rcmd, &word, &code, &rid), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(rid, id);
    EXPECT_EQ(rcmd, kCmdFailVer);
    EXPECT_EQ(word, e);
    // For version 10 the text "fail-ver group 1 to 10" has 22 characters, and 22 is the code
    // expected.
    EXPECT_EQ(code, (sdint4)params.size());
    EXPECT_EQ(vtd3_grp_fail_ver_get(1), ver);
    EXPECT_EQ(vtd3_grp_pre_fail_ver_get(1), prev);
    EXPECT_EQ(vtd3_grp_fail_ver_get(0), 0);
    prev = ver;
  }

  for (udbyte e = 0; e < kEps; e++)
    ASSERT_EQ(vtd3_blk_req_cmd_flush(1, 900 + e, e, kCmdExit, 0, 255, 255, nullptr, nullptr), 0);
  for (pid_t pid : kids) {
    int st = 0;
    // The children are collected before the next check, since it depends on their heartbeats
    // having stopped.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
  }
  // With its process gone, the slot's heartbeat stands still.
  code = 0;
  EXPECT_EQ(vtd3_check_self_started(0, 1, &code), 0);
  EXPECT_EQ(code, 0);
  settle();
  // 0x34400 / 512 = 418 sectors, enough to include 0x34000 and 0x34200, which are sectors 416 and
  // 417. Both lie behind the two groups, whose slots end at 0x23000.
  auto secs = py_sectors(0, (int)(0x34400 / 512));
  for (size_t off : {slot(1, 0, 1), slot(1, 2, 1), slot(1, 1, 3), (size_t)0x34000, (size_t)0x34200})
    EXPECT_NE(secs[(int)(off / 512)].find(" ok"), std::string::npos) << off;
  EXPECT_NE(secs[(int)(slot(1, 1, 1) / 512)].find("kind 16 ok"), std::string::npos);
}

TEST(Vtd3AreaNames, CommandsAndStatuses) {
  struct Case {
    sdint4 cmd;
    const char *name;
  };
  // The expected texts are the exact strings of the table, spelling included. Numbers without a
  // command, negative ones too, give the same fallback.
  const Case cmds[] = {{18, "PRE SUSPEND"}, {36, "SELF_LINK_CHECK"}, {34, "MOD_DCRV"},
                       {0, "NONE"},         {42, "SET MASTER CSS"},  {19, "UNKNOW CMD"},
                       {-1, "UNKNOW CMD"}};
  for (const auto &c : cmds) {
    char buf[32];
    EXPECT_STREQ(vtd3_cmd_str_get(c.cmd, buf), c.name) << c.cmd;
  }
  char v1buf[32];
  EXPECT_STREQ(vtd_cmd_str_get(18, v1buf), "UNKNOW CMD");  // the version-1 table lacks them
  EXPECT_STREQ(vtd3_ep_status_to_str(7), "CRASH_RECV");
  EXPECT_STREQ(vtd3_ep_status_to_str(8), "INVALID EP STATUS");
  EXPECT_STREQ(vtd3_status_str_get(172), "SYSHALT");
  EXPECT_STREQ(vtd3_status_str_get(168), "UNKNOWN");
}

// With a version-1 voting disk open, every operation with a twin lands in
// the 8 KiB-slot layout, where the version-1 calls read it back.
TEST(Vtd3AreaTwins, VersionOneDisk) {
  TempDir dir("vtd3t");
  ASSERT_TRUE(dir.ok());
  std::string path = dir / "vote.img";
  constexpr size_t kHead = 0x800000;
  // A version-1 group takes 0x21000 bytes: 4096 of header and sixteen slots of 8192. The groups
  // begin 1024 bytes past the 8 MiB head, so slot1(0, 1) is 0x800000 + 13312.
  auto slot1 = [](unsigned g, unsigned e) { return kHead + 1024 + g * 0x21000 + 4096 + e * 8192; };
  {
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (off_t)(kHead + 1024 + 20 * 0x21000)), 0);
    bytes h(512, 0);
    put(&h[0], 125, 2);
    put(&h[8], 4099, 4);
    put(&h[12], 0x75658377, 4);
    put(&h[508], os_file_gen_checksum(h.data(), 508, 4), 4);
    ASSERT_EQ(pwrite(fd, h.data(), 512, 0), 512);
    ::close(fd);
  }
  vtd3_sys_reset();
  ASSERT_EQ(vtd3_sys_open(path.c_str(), 0, 0xFFFF, 0, 0, 0), 0);
  // A version below 12289 is what sends the vtd3 calls to the version-1 layout. If the open had
  // taken the file for a mirrored set, the checks below would prove nothing.
  ASSERT_LT(vtd3_sys_get_version(), 12289u);
  vtd_set_disk_version_ex(4099);  // no 1 MiB shift, whatever an earlier test left
  ASSERT_EQ(vtd_n_group_set(2), 0);
  ASSERT_EQ(vtd_hdr_set_checksum(), 0);

  udint8 ts = 0;
  ASSERT_EQ(vtd3_blk_timestamp_flush(0, 1, 55, 2, 169, nullptr, nullptr), 0);
  ASSERT_EQ(vtd_blk_timestamp_read(0, 1, &ts), 0);
  EXPECT_EQ(ts, 55u);  // version 1 stores the value given
  ts = 0;
  ASSERT_EQ(vtd3_blk_timestamp_read(0, 1, &ts, 0), 0);
  EXPECT_EQ(ts, 55u);
  {
    // The file is read directly as well, since two calls that shared a wrong offset would still
    // agree with each other. The heartbeat value stands at the start of the slot's second sector.
    bytes b(8);
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(pread(fd, b.data(), 8, (off_t)(slot1(0, 1) + 512)), 8);
    ::close(fd);
    EXPECT_EQ(get(b.data(), 8), 55u);
  }
  EXPECT_EQ(vtd3_blk_timestamp_check(0, 1, 1, 1, 1), 1);  // no I/O at all

  udbyte v = 0;
  ASSERT_EQ(vtd3_blk_master_ep_flush(0, 1, 9), 0);
  ASSERT_EQ(vtd_blk_master_ep_read(0, 1, &v), 0);
  EXPECT_EQ(v, 9);
  ASSERT_EQ(vtd3_blk_crash_over_flush(0, 1, 1), 0);
  ASSERT_EQ(vtd_blk_crash_over_read(0, 1, &v), 0);
  EXPECT_EQ(v, 1);
  v = 0;
  ASSERT_EQ(vtd3_blk_crash_over_read(0, 1, &v), 0);
  EXPECT_EQ(v, 1);

  udint8 id = 0, arg = 0;
  sdint2 cmd = 0;
  // The version-1 request has no room for parameters; passing some is accepted and they are
  // dropped.
  ASSERT_EQ(vtd3_blk_req_cmd_flush(0, 31, 1, 7, 8, 1, 2, nullptr, "ignored"), 0);
  ASSERT_EQ(vtd_blk_req_cmd_read(0, 1, &id, &cmd, &arg, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(id, 31u);
  EXPECT_EQ(cmd, 7);
  EXPECT_EQ(arg, 8u);
  id = 0;
  ASSERT_EQ(vtd3_blk_req_cmd_read(0, 1, &id, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(id, 31u);
  sdint2 word = 0;
  sdint4 code = 0;
  ASSERT_EQ(vtd3_blk_res_cmd_flush(0, 1, 3, 4, 5, 6), 0);
  ASSERT_EQ(vtd_blk_res_cmd_read(0, 1, &cmd, &word, &code, &id), 0);
  // The four answers are packed into one number: 3 + 4 * 10 + 5 * 100 + 6 * 1000 = 6543.
  EXPECT_EQ(cmd + word * 10 + code * 100 + (sdint4)id * 1000, 6543);
  ASSERT_EQ(vtd3_blk_res_cmd_read(0, 1, nullptr, nullptr, &code, nullptr), 0);
  EXPECT_EQ(code, 5);
  ASSERT_EQ(vtd3_blk_mal_link_lost_flush(0, 1, 3, 2), 0);
  ASSERT_EQ(vtd3_blk_work_sta_flush(0, 1, 0, 6), 0);
  vtd_blk_info a, b;
  ASSERT_EQ(vtd_blk_info_get(0, 1, &a), 0);
  EXPECT_EQ(a.link_lost[3], 1);
  EXPECT_EQ(a.link_lost_mark, 2);
  EXPECT_EQ(a.work_sta, 6);
  std::memset(&b, 0, sizeof b);
  ASSERT_EQ(vtd3_blk_info_get(0, 1, &b), 0);
  EXPECT_EQ(b.work_sta, 6);
  EXPECT_EQ(b.link_lost[3], 1);
  EXPECT_EQ(b.ts, 55u);

  udbyte pair[16] = {1, 2, 3}, s0 = 0, s1 = 0, b0 = 0;
  ASSERT_EQ(vtd3_group_eps_flush(0, 4, 5, pair, 6, 77), 0);
  ASSERT_EQ(vtd_group_eps_read(0, &b0, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(b0, 4);
  ASSERT_EQ(vtd3_group_eps_read(0, nullptr, &b0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(b0, 5);
  ASSERT_EQ(vtd3_group_stas_flush(0, 8, 9), 0);
  ASSERT_EQ(vtd_group_stas_read(0, &s0, &s1), 0);
  EXPECT_EQ(s0 * 10 + s1, 89);
  // The outputs are exchanged on purpose: s1 receives 8 and s0 receives 9, so the sum turns from
  // 89 into 98 and stale values from the read before cannot pass.
  ASSERT_EQ(vtd3_group_stas_read(0, nullptr, &s1, &s0), 0);
  EXPECT_EQ(s0 * 10 + s1, 98);

  // The group and an endpoint's start.
  ASSERT_EQ(vtd_group_binfo_flush(0, 4, 2), 0);
  vtd_group_info g;
  ASSERT_EQ(vtd3_group_init(0, &g, 1), 0);
  EXPECT_EQ(g.n_ep, 2);
  ASSERT_EQ(vtd3_group_info_get(0, &g), 0);
  EXPECT_EQ(g.eps_b0, 4);
  EXPECT_EQ(g.ep[1].work_sta, 6);
  sdint4 refresh = 1;
  // The count is spoiled first, so the 2 found afterwards can only come from the disk.
  g.n_ep = 0;
  ASSERT_EQ(vtd3_group_info_get_ex(0, &g, &refresh), 0);
  EXPECT_EQ(g.n_ep, 2);  // read by the version-1 call, which always reads it
  a.vtd_seqno = 1;
  ASSERT_EQ(vtd_blk_info_flush(0, 1, &a), 0);
  udint8 guid = 0;
  // The name differs from the stored one and the start succeeds nonetheless, whereas on a mirrored
  // set it would be refused with -14009.
  ASSERT_EQ(vtd3_blk_info_init(nullptr, 0, 1, &guid, 4, 4, 0, "not compared"), 0);
  ASSERT_EQ(vtd_blk_info_get(0, 1, &a), 0);
  EXPECT_EQ(a.guid, guid);
  EXPECT_EQ(a.sys_status, 4);

  // The operations without a twin need a set.
  EXPECT_EQ(vtd3_blk_info_flush(nullptr, 0, 1, &a), -14001);
  EXPECT_EQ(vtd3_group_hdr_flush(&g), -14001);
  EXPECT_EQ(vtd3_sys_close(), 0);
  vtd3_sys_reset();
}

}  // namespace
