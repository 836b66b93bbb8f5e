// Network servers: look-ups of servers and users by number and by name over
// 1,024 servers of 16 users each against std::unordered_map, and the packed
// form (pack plus unpack in place) against a memcpy of its length.
#include <benchmark/benchmark.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "cfg_dll/ini.h"
#include "cfg_dll/netsvr_cfg.h"
#include "time_paired.h"

namespace {

// Builds a packed server configuration byte by byte, loads it once through netsvr_cfg_sys_unpack,
// and times look-ups and a pack and unpack round trip on the result. The put and text helpers
// append to a byte vector, one_svr composes them into a server record, and fill assembles the
// whole form. The benchmarks call fill first and share the loaded configuration. Reference maps
// are built from our own look-ups before timing, so both sides return the same pointers. Numbers
// go low byte first: 7000 becomes 0x58, 0x1B.
void put16(std::vector<udbyte> &b, unsigned v) {
  b.push_back((udbyte)v);
  b.push_back((udbyte)(v >> 8));
}
// Low half first, so the count 1025 is written as 01 04 00 00.
void put32(std::vector<udbyte> &b, unsigned v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// A 16-bit length and then the bytes with no terminator; text longer than 65,535 bytes would not
// fit the length field.
void text16(std::vector<udbyte> &b, const std::string &s) {
  put16(b, (unsigned)s.size());
  b.insert(b.end(), s.begin(), s.end());
}

std::string svr_name(int i) { return "SVR" + std::to_string(i); }
std::string usr_name(int i) { return "USR" + std::to_string(i); }

// The order and width of these fields must match what netsvr_cfg_sys_unpack reads, since nothing
// in the bytes marks where a field starts. Both lists of two entries carry a 32-bit count, while
// the user count has 16 bits.
void one_svr(std::vector<udbyte> &b, int id, const char *sect, const std::string &name, int n_usr) {
  put16(b, (unsigned)id);
  text16(b, sect);
  text16(b, name);
  put32(b, 2);
  for (int a = 0; a < 2; a++) {
    text16(b, "192.0.2." + std::to_string(id % 250 + 1));
    put16(b, (unsigned)(7000 + a));
  }
  put32(b, 2);
  put16(b, 7000);
  put16(b, 7001);
  put16(b, (unsigned)n_usr);
  for (int u = 0; u < n_usr; u++) {
    // Gives users consecutive numbers across servers: server 1 starts at 16 and server 1023 ends
    // at 16383, so numbers and the names made from them stay unique.
    int uid = id * NETSVR_MAX_USR + u;
    put16(b, (unsigned)uid);
    text16(b, "NETUSR");
    text16(b, usr_name(uid));
    put16(b, (unsigned)id);
    std::string host = "192.0.2." + std::to_string(u + 1);
    // A user's host has a one-byte length, unlike the 16-bit length of the other texts, so text16
    // cannot be used here.
    b.push_back((udbyte)host.size());
    b.insert(b.end(), host.begin(), host.end());
    put16(b, (unsigned)(8000 + u));
  }
}

// The NETCFG and 1,024 servers of 16 users, taken in by a node that is
// server 0 (numbers beyond the file's range: the form has no such limit).
void fill() {
  static bool done = false;
  if (done) return;
  done = true;
  ini_mutex_create();
  netsvr_cfg_sys_init_raw(nullptr, svr_name(0).c_str());
  std::vector<udbyte> b;
  // The count includes the NETCFG record written ahead of the servers.
  put32(b, NETSVR_MAX_SVR + 1);
  put32(b, 0);  // no path
  // Number 60000 lies outside 0 to 1023, so it cannot collide with a server, and it has no users.
  one_svr(b, 60000, "NETCFG", "CFG", 0);
  for (int i = 0; i < NETSVR_MAX_SVR; i++) one_svr(b, i, "NETSVR", svr_name(i), NETSVR_MAX_USR);
  udint4 changed = 0;
  // Stops the run, because the look-ups would otherwise be timed against a configuration that was
  // not loaded.
  if (netsvr_cfg_sys_unpack(nullptr, (udint4)b.size(), b.data(), &changed) != 0) abort();
}

// A fixed spread over the whole table.
size_t spread(size_t k, size_t n) { return (k * 2654435761u) % n; }

void BM_NetsvrFindById(benchmark::State &st) {
  fill();
  std::unordered_map<udint2, netsvr_cfg *> ref;
  for (int i = 0; i < NETSVR_MAX_SVR; i++) ref[(udint2)i] = netsvr_cfg_find_by_id((udint2)i);
  timebench::run_paired(
      st,
      [&](size_t k) {
        // Both sides compute the spread inside the timed call, so its cost falls on them equally.
        benchmark::DoNotOptimize(netsvr_cfg_find_by_id((udint2)spread(k, NETSVR_MAX_SVR)));
      },
      [&](size_t k) {
        auto it = ref.find((udint2)spread(k, NETSVR_MAX_SVR));
        benchmark::DoNotOptimize(it == ref.end() ? nullptr : it->second);
      });
}
BENCHMARK(BM_NetsvrFindById);

// The same under the caller's hold of the mutex: what the lock costs.
void BM_NetsvrFindByIdLow(benchmark::State &st) {
  fill();
  std::unordered_map<udint2, netsvr_cfg *> ref;
  for (int i = 0; i < NETSVR_MAX_SVR; i++) ref[(udint2)i] = netsvr_cfg_find_by_id((udint2)i);
  // Taken after the map is filled through the locking look-up, and held across all timed calls, so
  // enter and exit are not part of either side's time.
  netsvr_cfg_sys_enter();
  timebench::run_paired(
      st,
      [&](size_t k) {
        benchmark::DoNotOptimize(netsvr_cfg_find_by_id_low((udint2)spread(k, NETSVR_MAX_SVR)));
      },
      [&](size_t k) {
        auto it = ref.find((udint2)spread(k, NETSVR_MAX_SVR));
        benchmark::DoNotOptimize(it == ref.end() ? nullptr : it->second);
      });
  netsvr_cfg_sys_exit();
}
BENCHMARK(BM_NetsvrFindByIdLow);

void BM_NetsvrFindByName(benchmark::State &st) {
  fill();
  // Names are made ahead of timing, so neither side pays for building strings.
  std::vector<std::string> names;
  std::unordered_map<std::string, netsvr_cfg *> ref;
  for (int i = 0; i < NETSVR_MAX_SVR; i++) {
    names.push_back(svr_name(i));
    ref[names.back()] = netsvr_cfg_find_by_name(names.back().c_str());
  }
  timebench::run_paired(
      st,
      [&](size_t k) {
        benchmark::DoNotOptimize(netsvr_cfg_find_by_name(names[spread(k, names.size())].c_str()));
      },
      [&](size_t k) {
        auto it = ref.find(names[spread(k, names.size())]);
        benchmark::DoNotOptimize(it == ref.end() ? nullptr : it->second);
      });
}
BENCHMARK(BM_NetsvrFindByName);

// 16,384 users, so the highest number, 16383, fits the udint2 that the look-up takes.
constexpr size_t kUsers = (size_t)NETSVR_MAX_SVR * NETSVR_MAX_USR;

void BM_NetusrFindById(benchmark::State &st) {
  fill();
  std::unordered_map<udint2, netusr_cfg *> ref;
  for (size_t i = 0; i < kUsers; i++) ref[(udint2)i] = netusr_cfg_find_by_id((udint2)i);
  timebench::run_paired(
      st,
      [&](size_t k) { benchmark::DoNotOptimize(netusr_cfg_find_by_id((udint2)spread(k, kUsers))); },
      [&](size_t k) {
        auto it = ref.find((udint2)spread(k, kUsers));
        benchmark::DoNotOptimize(it == ref.end() ? nullptr : it->second);
      });
}
BENCHMARK(BM_NetusrFindById);

void BM_NetusrFindByName(benchmark::State &st) {
  fill();
  std::vector<std::string> names;
  std::unordered_map<std::string, netusr_cfg *> ref;
  for (size_t i = 0; i < kUsers; i++) {
    names.push_back(usr_name((int)i));
    ref[names.back()] = netsvr_cfg_find_usr_by_name(names.back().c_str());
  }
  timebench::run_paired(
      st,
      [&](size_t k) {
        benchmark::DoNotOptimize(
            netsvr_cfg_find_usr_by_name(names[spread(k, names.size())].c_str()));
      },
      [&](size_t k) {
        auto it = ref.find(names[spread(k, names.size())]);
        benchmark::DoNotOptimize(it == ref.end() ? nullptr : it->second);
      });
}
BENCHMARK(BM_NetusrFindByName);

void BM_NetsvrPackUnpack(benchmark::State &st) {
  fill();
  netsvr_cfg_sys_enter();
  // The _low call runs under the mutex held here. The buffer is sized once from this length, so a
  // later pack must not need more.
  udint4 len = netsvr_cfg_sys_len_calc_low();
  netsvr_cfg_sys_exit();
  std::vector<udbyte> buf(len), src(len, 1), dst(len);
  timebench::run_paired(
      st,
      [&](size_t) {
        udint4 n = 0, changed = 0;
        netsvr_cfg_sys_enter();
        netsvr_cfg_sys_pack(buf.data(), &n);
        // The mutex is released before unpacking, which is called without the hold, as in fill.
        // The bytes read are those just packed, so the same configuration goes round each time.
        netsvr_cfg_sys_exit();
        benchmark::DoNotOptimize(netsvr_cfg_sys_unpack(nullptr, n, buf.data(), &changed));
      },
      [&](size_t) {
        memcpy(dst.data(), src.data(), len);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
      });
  st.counters["bytes"] = len;
}
// A fixed count replaces the library's own search for an iteration count.
BENCHMARK(BM_NetsvrPackUnpack)->Iterations(4);

}  // namespace
