// Set mode of zql_dcrcheck: the copies of a mirrored disk set, named one by
// one or gathered from a comma-separated list of directories as the set's
// open gathers them ("*.asm" files, raw devices under a "/dev" parent).
// Each copy is checked and reported on its own; then the copies of the
// newest set are checked as one, and the voting area is read sector by
// sector with the layer's own choice, reporting every copy that holds a
// bad or stale sector and printing the agreed content.
#include "tools/dcrcheck/dcrcheck_set.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/kx_le.h"
#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_sys.h"
#include "dcr_dll/vtd3_vote.h"
#include "dcr_dll/vtd_disk.h"
#include "os/os_dir.h"

namespace {

// Separate from the counter of the single-disk mode, since each is private to its file;
// dcrcheck_set derives its own exit code from this one.
int failures = 0;

const char *verdict(bool ok) {
  if (!ok) failures++;
  return ok ? "ok" : "FAILED";
}

// The voting area up to the end of the previous failure versions.
constexpr udint4 kAreaLen = VTD3_PRE_FAIL_VER_OFF + VTD3_SECTOR;
// Lines per copy listing its bad or stale sectors; the rest are counted.
constexpr int kSectorLines = 16;

// State of one copy through the run. read_copy fills the descriptor, flags, numbers and table;
// dcrcheck_set later fills area and the sector counters. aud_ok decides whether the copy may take
// part in the set at all.
struct copy_t {
  std::string path;
  // Left open by read_copy because the voting area is read through it later; closed at the end of
  // dcrcheck_set.
  int fd = -1;
  bool hdr_ok = false, aud_ok = false, member = false;
  udint2 index = VTD3_NO_INDEX, au_mib = 0, n_copy = 0;
  udint4 gen = 0, counter = 0;
  // The paths of the set's copies by disk index, as this copy records them; an empty entry is an
  // unused slot.
  std::string table[VTD3_MAX_COPY];
  // The I/O tasks point into this buffer, so it must not be resized while they are in use.
  std::vector<udbyte> area;
  // bad counts sectors with a wrong checksum, stale those that are valid but differ from the
  // chosen one. listed also counts sectors whose line was held back.
  int bad = 0, stale = 0, listed = 0;
};

// A path that does not exist gives false, so gather passes it on as a copy and read_copy reports
// it as unreadable.
bool is_dir(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool read_at(int fd, off_t off, void *buf, size_t n) {
  return pread(fd, buf, n, off) == (ssize_t)n;
}

// The names of one directory the set's open would offer, in name order.
std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  if (dir.compare(0, 4, "/dev") == 0) {
    sdint4 count = 0;
    // Called twice: first without a buffer to learn the count, then to fill the names. The extra
    // entry in the buffer keeps it non-empty when the count is 0.
    os_dir_get_raw_dev(dir.c_str(), nullptr, 0, &count);
    std::vector<char> buf((size_t)(count + 1) * OS_DIR_NAME_SIZE);
    os_dir_get_raw_dev(dir.c_str(), buf.data(), count, &count);
    for (sdint4 i = 0; i < count; i++) names.emplace_back(&buf[(size_t)i * OS_DIR_NAME_SIZE]);
  } else if (access(dir.c_str(), R_OK | X_OK) != 0) {
    printf("directory %s: cannot be read %s\n", dir.c_str(), verdict(false));
  } else {
    char name[OS_DIR_NAME_SIZE];
    if (os_dir_walk *w = os_dir_get_first_file(dir.c_str(), ".asm", name)) {
      // The first name is already in the buffer when the walk opens, hence the test at the end of
      // the loop.
      do names.emplace_back(name);
      while (os_dir_get_next_file(w, dir.c_str(), ".asm", name));
      os_dir_close(w);
    }
  }
  // Makes the result independent of the order in which the directory returns its entries.
  std::sort(names.begin(), names.end());
  for (auto &n : names) n = dir + "/" + n;
  return names;
}

// Expands each argument into copy paths. "a,b," is split into "a", "b" and an empty item, which is
// skipped. Repeated paths are kept; the second then shows up as a conflict in dcrcheck_set.
std::vector<std::string> gather(int argc, char **argv) {
  std::vector<std::string> paths;
  for (int a = 1; a < argc; a++) {
    std::string arg = argv[a];
    for (size_t at = 0; at <= arg.size();) {
      size_t end = arg.find(',', at);
      if (end == std::string::npos) end = arg.size();
      std::string item = arg.substr(at, end - at);
      at = end + 1;
      if (item.empty()) continue;
      if (!is_dir(item)) {
        paths.push_back(item);
        continue;
      }
      // Without this, "dir/" would give "dir//name", which would not equal the path stored in the
      // copy's table when read_copy compares them. A lone "/" is kept.
      if (item.size() > 1 && item.back() == '/') item.pop_back();
      for (auto &p : list_dir(item)) paths.push_back(p);
    }
  }
  return paths;
}

// Reads and prints one copy's header, AU descriptor and path table.
void read_copy(copy_t &c) {
  alignas(VTD3_SECTOR) udbyte h[VTD3_SECTOR], d[VTD3_SECTOR];
  // Each early return below leaves aud_ok false, which keeps the copy out of the set.
  c.fd = open(c.path.c_str(), O_RDONLY);
  if (c.fd < 0 || !read_at(c.fd, 0, h, sizeof h)) {
    printf("copy %s: cannot be read %s\n", c.path.c_str(), verdict(false));
    return;
  }
  c.au_mib = kx_le_get_u16(h + VTD3_HDR_OFF_AU);
  c.index = kx_le_get_u16(h + VTD3_HDR_OFF_INDEX);
  c.gen = kx_le_get_u32(h + VTD3_HDR_OFF_GEN);
  udint2 gid = kx_le_get_u16(h + VTD3_HDR_OFF_GID);
  bool sum = vtdsk3_check_chksum(h, VTD3_HDR_CHECK_LEN) != 0;
  bool kind = kx_le_get_u32(h + VTD3_HDR_OFF_MAGIC) == VTD3_MAGIC &&
              kx_le_get_u32(h + VTD3_HDR_OFF_VER) == VTD3_DISK_VER;
  // An intact header with another group id is reported but not counted as a failure; the copy
  // simply does not join a set.
  if (sum && kind && gid != VTD3_GROUP_ID) {
    printf("copy %s: group_id=%u, not a copy of any set\n", c.path.c_str(), gid);
    return;
  }
  // The unit size must be 1 MiB because the descriptor is read at that offset below, and the index
  // must be in range because it subscripts table here and at[] in dcrcheck_set.
  c.hdr_ok = sum && kind && c.au_mib == 1 && c.index < VTD3_MAX_COPY;
  printf("copy %s: index=%u au=%uMiB generation=%x version=%u checksum %s, header %s\n",
         c.path.c_str(), c.index, c.au_mib, c.gen, kx_le_get_u32(h + VTD3_HDR_OFF_VER),
         sum ? "ok" : "wrong", verdict(c.hdr_ok));
  if (!c.hdr_ok) return;
  if (!read_at(c.fd, VTD3_MIB, d, sizeof d)) {
    printf("  au descriptor: cannot be read %s\n", verdict(false));
    return;
  }
  c.counter = kx_le_get_u32(d + VTD3_AUD_OFF_COUNTER);
  c.n_copy = kx_le_get_u16(d + VTD3_AUD_OFF_N_COPY);
  // The descriptor has to agree with the header on generation and unit size, so a descriptor left
  // from another generation is refused.
  c.aud_ok =
      vtdsk3_check_chksum(d, VTD3_SEC_CHECK_LEN) && kx_le_get_u16(d + VTD3_AUD_OFF_TWO) == 2 &&
      kx_le_get_u16(d + VTD3_AUD_OFF_GID) == VTD3_GROUP_ID &&
      kx_le_get_u32(d + VTD3_AUD_OFF_GEN) == c.gen &&
      kx_le_get_u16(d + VTD3_AUD_OFF_AU) == c.au_mib && c.n_copy >= 1 && c.n_copy <= VTD3_MAX_COPY;
  printf("  au descriptor: counter=%u copies=%u directory_au=%u %s\n", c.counter, c.n_copy,
         kx_le_get_u32(d + VTD3_AUD_OFF_DIR_AU), verdict(c.aud_ok));
  alignas(VTD3_SECTOR) char t[VTD3_MAX_COPY * VTD3_PATH_SLOT];
  if (!read_at(c.fd, VTD3_PATH_TABLE_OFF, t, sizeof t)) {
    printf("  path table: cannot be read %s\n", verdict(false));
    c.aud_ok = false;
    return;
  }
  // A slot need not be terminated; at most 511 bytes of it are taken.
  for (int k = 0; k < VTD3_MAX_COPY; k++)
    c.table[k] = std::string(t + k * VTD3_PATH_SLOT, strnlen(t + k * VTD3_PATH_SLOT, 511));
  // An exact string comparison: a copy given under another spelling of its path, such as a
  // relative one where the table holds an absolute one, fails.
  bool own = c.table[c.index] == c.path;
  printf("  path table: own slot %u \"%s\" %s\n", c.index, c.table[c.index].c_str(), verdict(own));
  sdint4 h1 = c.fd;
  udint8 off = 0;
  // The layer's own check, run on this copy alone; dcrcheck_set runs it again over the members
  // together.
  sdint4 rc = vtdsk3_dcrv_check_and_get(1, &h1, &off, nullptr, nullptr, nullptr, nullptr);
  if (rc == 0)
    printf("  voting area at 0x%llx ok\n", (unsigned long long)off);
  else
    printf("  voting area: check gives %d %s\n", rc, verdict(false));
  // From here aud_ok stands for the descriptor, the copy's own path slot and the voting area all
  // being good.
  c.aud_ok = c.aud_ok && own && rc == 0;
}

bool all_zero(const udbyte *p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (p[i]) return false;
  return true;
}

// listed grows even when nothing is printed, so the caller can state the rest: 20 noted sectors
// give 16 lines and "4 more".
void note_sector(copy_t &c, udint4 s, const char *what, udint8 seq, udint8 agreed) {
  if (c.listed++ < kSectorLines)
    printf("  copy %u: sector %u (area offset 0x%x) %s, sequence %llu, agreed %llu\n", c.index, s,
           s * VTD3_SECTOR, what, (unsigned long long)seq, (unsigned long long)agreed);
}

std::string text(const udbyte *p, size_t n) {
  return std::string((const char *)p, strnlen((const char *)p, n));
}

// The agreed voting area: header, groups and their slots, failure versions.
void print_area(const std::vector<udbyte> &a) {
  // The buffer must hold kAreaLen bytes. Sectors for which no valid copy was found are still zero
  // in it, so their fields print as 0 or empty.
  const udbyte *h = a.data();
  udint2 n_group = kx_le_get_u16(h + VTD3_VOTE_OFF_N_GROUP);
  printf("voting header: signature=\"%s\" version=%d groups=%u\n",
         text(h + VTD3_VOTE_OFF_SIG, 5).c_str(), kx_le_get_i32(h + VTD3_VOTE_OFF_VERSION), n_group);
  for (udint2 g = 0; g < n_group && g < VTD3_MAX_GROUPS; g++) {
    // The first eight bytes of a sector hold its sequence number, so the group's fields start at
    // byte 8: summary in the first sector, status in the second, type and endpoint count in the
    // third.
    const udbyte *gh = h + VTD3_VOTE_HDR_LEN + (size_t)g * VTD3_GRP_AREA;
    const udbyte *b = gh + 2 * VTD3_SECTOR;
    sdint2 type = kx_le_get_i16(b + 8);
    udbyte n_ep = b[10];
    printf("group %u: type=%d (%s) endpoints=%u status=%u,%u summary=%u,%u,%u value=%llu\n", g,
           type, vtd_type_str_get(type), n_ep, gh[VTD3_SECTOR + 8], gh[VTD3_SECTOR + 9], gh[8],
           gh[9], gh[10], (unsigned long long)kx_le_get_u64(gh + 11));
    for (udbyte e = 0; e < n_ep && e < VTD_MAX_EPS; e++) {
      const udbyte *s = gh + VTD3_VOTE_HDR_LEN + (size_t)e * VTD3_SLOT_LEN;
      // The slot is split by purpose into sectors. The time stamp printed is the sequence field of
      // the second one, so it is read at byte 0.
      const udbyte *ts = s + VTD3_SECTOR, *req = s + 2 * VTD3_SECTOR, *res = s + 3 * VTD3_SECTOR;
      char cmd[32];
      printf(
          "    slot %u: seqno=%u name=\"%s\" guid=%llu pid=%d ts=%llu status=%s voting=%s "
          "request=%s response_code=%d crash_over=%u master=%u work=%u\n",
          e, s[8], text(s + 10, 128).c_str(), (unsigned long long)kx_le_get_u64(s + 138),
          kx_le_get_i32(s + 158), (unsigned long long)kx_le_get_u64(ts),
          vtd_ep_status_to_str(kx_le_get_i32(ts + 8)), vtd_status_str_get(kx_le_get_i32(ts + 12)),
          vtd_cmd_str_get(kx_le_get_i16(req + 16), cmd), kx_le_get_i32(res + 12),
          s[4 * VTD3_SECTOR + 8], s[6 * VTD3_SECTOR + 8], s[7 * VTD3_SECTOR + 8]);
    }
  }
  // Appended piece by piece: gcc -O3 misreads a concatenated temporary.
  std::string f, p;
  for (udint2 g = 0; g < n_group && g < VTD3_MAX_GROUPS; g++) {
    if (g) {
      f += ',';
      p += ',';
    }
    // One four-byte version per group after the sequence number: group 2 is at byte 8 + 4 * 2 =
    // 16.
    f += std::to_string(kx_le_get_i32(h + VTD3_FAIL_VER_OFF + 8 + 4 * g));
    p += std::to_string(kx_le_get_i32(h + VTD3_PRE_FAIL_VER_OFF + 8 + 4 * g));
  }
  printf("failure versions: {%s} previous {%s}\n", f.c_str(), p.c_str());
}

// One copy of a set given alone (its header's magic and version).
bool is_copy(const char *path) {
  alignas(VTD3_SECTOR) udbyte h[VTD3_SECTOR];
  int fd = open(path, O_RDONLY);
  bool got = fd >= 0 && read_at(fd, 0, h, sizeof h);
  if (fd >= 0) close(fd);
  // The checksum is left out on purpose of the test: a damaged copy still enters set mode, where
  // read_copy reports it.
  return got && kx_le_get_u32(h + VTD3_HDR_OFF_MAGIC) == VTD3_MAGIC &&
         kx_le_get_u32(h + VTD3_HDR_OFF_VER) == VTD3_DISK_VER;
}

}  // namespace

bool dcrcheck_is_set(int argc, char **argv) {
  if (argc > 2) return true;
  // Tested in this order, a list with a comma is recognised before anything is looked up on disk.
  return argc == 2 && (strchr(argv[1], ',') != nullptr || is_dir(argv[1]) || is_copy(argv[1]));
}

int dcrcheck_set(int argc, char **argv) {
  // best and at[] will point into this vector, so it must be complete before they are set and must
  // not grow afterwards.
  std::vector<copy_t> cs;
  for (auto &p : gather(argc, argv)) {
    cs.emplace_back();
    cs.back().path = p;
  }
  if (cs.empty()) {
    printf("no copies found %s\n", verdict(false));
    return 1;
  }
  for (auto &c : cs) read_copy(c);

  // The newest set, as the open chooses it: generation, then set counter.
  const copy_t *best = nullptr;
  // The generation outranks the counter: generation 6 with counter 1 beats generation 5 with
  // counter 9. On a tie the copy gathered first stays.
  for (auto &c : cs)
    if (c.aud_ok &&
        (!best || c.gen > best->gen || (c.gen == best->gen && c.counter > best->counter)))
      best = &c;
  if (!best) {
    printf("set: no usable copy %s\n", verdict(false));
    return 1;
  }
  const udint2 n_copy = best->n_copy;
  copy_t *at[VTD3_MAX_COPY] = {};
  for (auto &c : cs) {
    // Already reported by read_copy, so it gets no second verdict here.
    if (!c.aud_ok) continue;
    // best is the maximum, so any difference means an older copy.
    if (c.gen != best->gen || c.counter != best->counter) {
      printf("copy %s: generation=%x counter=%u, older than the set %s\n", c.path.c_str(), c.gen,
             c.counter, verdict(false));
      continue;
    }
    // The first copy to claim an index keeps it; the same file named twice ends up here.
    if (c.n_copy != n_copy || at[c.index]) {
      printf("copy %s: copies=%u index=%u conflicts with the set %s\n", c.path.c_str(), c.n_copy,
             c.index, verdict(false));
      continue;
    }
    c.member = true;
    at[c.index] = &c;
  }
  int present = 0;
  for (int k = 0; k < VTD3_MAX_COPY; k++) {
    if (at[k]) present++;
    // Only slots that the newest table names are expected, so an unused index is not reported as
    // missing.
    if (!best->table[k].empty() && !at[k])
      printf("copy %d %s: missing %s\n", k, best->table[k].c_str(), verdict(false));
  }
  std::vector<sdint4> hs;
  for (auto *c : at)
    if (c) hs.push_back(c->fd);
  udint8 offs[VTD3_MAX_COPY] = {};
  sdint4 rc = vtdsk3_dcrv_check_and_get((sdint4)hs.size(), hs.data(), offs, nullptr, nullptr,
                                        nullptr, nullptr);
  // A strict majority: 2 of 3 passes since 4 > 3, but 2 of 4 does not since 4 is not greater than
  // 4.
  bool quorum = present * 2 > n_copy;
  printf("set: generation=%x counter=%u copies=%d of %u%s, check %d %s\n", best->gen, best->counter,
         present, n_copy, quorum ? "" : " (no majority)", rc, verdict(quorum && rc == 0));
  // Lack of a majority alone does not stop the run; a failed check does, because the area offsets
  // come from that call.
  if (rc != 0) return 1;

  // Positions in disk-index order with the absent copies dropped, as many as
  // the set counts (or holds); the choice of each sector is the layer's own.
  int m = 0;
  // Packs in place: {A, none, C} becomes {A, C, C}, and the next loop clears the leftover. After
  // that a position in at[] is no longer a disk index, so messages use c->index.
  for (auto *c : at)
    if (c) at[m++] = c;
  for (int k = m; k < VTD3_MAX_COPY; k++) at[k] = nullptr;
  // With 3 copies expected and 2 present, n is 3 and the last position stays null, so the choosers
  // are still given the full set size.
  const sdint4 n = std::min<sdint4>(std::max<sdint4>(n_copy, present), VTD3_MAX_COPY);
  std::unique_ptr<vtd3_io_tsk[]> tasks(new vtd3_io_tsk[VTD3_MAX_COPY]());
  vtd3_io_tsk *tp[VTD3_MAX_COPY] = {};
  for (sdint4 i = 0; i < n; i++) {
    tp[i] = &tasks[i];
    copy_t *c = at[i];
    if (!c) continue;
    c->area.assign(kAreaLen, 0);
    if (!read_at(c->fd, (off_t)offs[0], c->area.data(), kAreaLen)) {
      printf("copy %u: voting area cannot be read %s\n", c->index, verdict(false));
      // Dropping the copy here makes the later loops skip it, and its task keeps a null buffer.
      at[i] = nullptr;
      continue;
    }
    tasks[i].buf = c->area.data();
  }
  std::vector<udbyte> agreed(kAreaLen, 0);
  int written = 0, disagree = 0;
  for (udint4 s = 0; s < kAreaLen / VTD3_SECTOR; s++) {
    udint4 off = s * VTD3_SECTOR;
    // Absent positions stay 0, the same value as a failed checksum.
    sdint4 st[VTD3_MAX_COPY] = {};
    bool any = false, blank = true;
    for (sdint4 i = 0; i < n; i++) {
      if (!at[i]) continue;
      st[i] = vtdsk3_check_chksum(at[i]->area.data() + off, VTD3_SEC_CHECK_LEN);
      any = any || st[i];
      blank = blank && all_zero(at[i]->area.data() + off, VTD3_SECTOR);
    }
    // A sector that is zero in every readable copy was never written and is not judged. If even
    // one copy has data, the sector goes on and the zero copies are compared too.
    if (blank) continue;
    written++;
    sdint4 most = vtd3_pll_read_get_most_ver_idx(n, tp, off, st);
    // The fallback is used only when the first choice returns a negative position.
    sdint4 pick = most >= 0 ? most : vtd3_pll_read_get_max_ver_idx(n, tp, off, st);
    // The sector stays zero in agreed, and the copies' own bad counters are not raised for it.
    if (pick < 0 || !any) {
      printf("sector %u (area offset 0x%x): no copy holds a valid sector %s\n", s, off,
             verdict(false));
      continue;
    }
    if (most < 0) {
      // Lists sequences by position, with "-" for an absent or bad copy: 7, bad, 9 gives {7,-,9}.
      std::string seqs;
      for (sdint4 i = 0; i < n; i++) {
        if (i) seqs += ',';
        if (st[i])
          seqs += std::to_string(kx_le_get_u64(at[i]->area.data() + off));
        else
          seqs += '-';
      }
      printf("sector %u (area offset 0x%x): no agreement, sequences {%s} %s\n", s, off,
             seqs.c_str(), verdict(false));
      disagree++;
    }
    // Reached without agreement too, so the agreed view then holds the fallback choice.
    const udbyte *chosen = at[pick]->area.data() + off;
    udint8 agreed_seq = kx_le_get_u64(chosen);
    memcpy(&agreed[off], chosen, VTD3_SECTOR);
    for (sdint4 i = 0; i < n; i++) {
      copy_t *c = at[i];
      if (!c) continue;
      const udbyte *mine = c->area.data() + off;
      // The checksum is tested first, so a damaged sector counts as bad and not also as differing.
      // For valid ones the whole sector is compared, which catches equal sequence numbers with
      // different content.
      if (!st[i]) {
        c->bad++;
        note_sector(*c, s, "bad checksum", kx_le_get_u64(mine), agreed_seq);
      } else if (memcmp(mine, chosen, VTD3_SECTOR) != 0) {
        c->stale++;
        note_sector(*c, s, "differs", kx_le_get_u64(mine), agreed_seq);
      }
    }
  }
  for (sdint4 i = 0; i < n; i++) {
    copy_t *c = at[i];
    if (!c) continue;
    if (c->listed > kSectorLines)
      printf("  copy %u: %d more sector(s)\n", c->index, c->listed - kSectorLines);
    printf("copy %u %s: %d bad, %d differing of %d written sector(s) %s\n", c->index,
           c->path.c_str(), c->bad, c->stale, written, verdict(c->bad == 0 && c->stale == 0));
  }
  printf("agreed view: %d written sector(s), %d without agreement\n", written, disagree);
  print_area(agreed);
  for (auto &c : cs)
    if (c.fd >= 0) close(c.fd);
  printf("%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
