// The seeds of fuzz_bdta_unpack: packets of every family in every form,
// each behind the target's mode byte. With ZQL_WRITE_BDTA_SEEDS=<dir> the
// test writes them there (fuzz/corpus/bdta_unpack/ is made so); it always
// checks that every committed seed reads as the target reads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bdta/bdta3_pack.h"
#include "bdta/pack_fixture.h"

namespace {

namespace fs = std::filesystem;

// Builds packets from small batches, puts a mode byte before each, and checks that the seeds
// stored in the corpus folder can be unpacked. Writing happens only when the environment variable
// names a folder; the check then reads the source tree's corpus, so new seeds are checked only if
// they were written there. The mode byte ties both halves together, as it selects the unpacking
// call.
struct Seed {
  std::string name;
  std::vector<udbyte> bytes;  // mode byte, then the packet
};

std::vector<Seed> make_seeds(rt_env *env, rt_memobj *mo) {
  std::vector<Seed> seeds;
  // The low two bits of the mode must suit the packing: 2 selects the unpacking with a cache,
  // otherwise bit 0 says whether the extended form was packed. Mode 3 therefore goes with an
  // extended packet.
  auto add = [&](const std::string &name, udbyte mode, const std::vector<udbyte> &p) {
    std::vector<udbyte> s{mode};
    s.insert(s.end(), p.begin(), p.end());
    seeds.push_back({name, s});
  };
  bdta3 *all = make_batch(env, mo, all_types(), 6, true);
  for (bool zip : {false, true}) {
    std::string z = zip ? "_zip" : "";
    add("all_plain" + z, 0, pack_plain(env, mo, all, 0, 6, false, zip));
    add("all_ext" + z, 1, pack_plain(env, mo, all, 0, 6, true, zip));
    bdta3_pack_cache cache{};
    cache.packet_no = zip ? 0 : 4;
    add("all_auto" + z, 2, pack_auto(env, mo, all, 0, 6, &cache));
    // The cache's buffers outlive the packing call and are freed here, once the seed has its own
    // copy of the bytes.
    bdta3_free(env, mo, cache.buf);
    bdta3_free(env, mo, cache.col_marks);
  }
  bdta3_free2(env, mo, all);
  for (udint2 t : all_types()) {
    bdta3 *one = make_batch(env, mo, {t}, 5, true);
    // The flag must be cleared for the null in row 3 to count.
    one->cols[0].all_not_null = 0;
    one->cols[0].coldata->states[3] = 0;
    add("type" + std::to_string(t) + "_append", 3, pack_plain(env, mo, one, 0, 5, true, false));
    bdta3_free2(env, mo, one);
  }
  // Compact encodings: a sequence, a constant string.
  const udint2 seq_t[] = {NTYPE_INT, NTYPE_BIGINT, NTYPE_VARCHAR};
  bdta3 *seq = make_batch(env, mo, {seq_t, seq_t + 3}, 200, false);
  for (udint4 r = 0; r < 200; r++) {
    dop_data d = str_value("k", 1);
    bdta3_set_str(env, mo, &seq->cols[2], r, &d);
  }
  bdta3_pack_cache cache{};
  add("auto_compact", 2, pack_auto(env, mo, seq, 0, 200, &cache));
  bdta3_free(env, mo, cache.buf);
  bdta3_free(env, mo, cache.col_marks);
  bdta3_free2(env, mo, seq);
  return seeds;
}

TEST(BdtaFuzzSeeds, CommittedSeedsRead) {
  // Needed before the zipped packets are made or read.
  zlib_on();
  TestMem mem;
  Env env;
  if (const char *dir = getenv("ZQL_WRITE_BDTA_SEEDS")) {
    fs::create_directories(dir);
    for (const Seed &s : make_seeds(env.get(), mem.get())) {
      std::ofstream f(fs::path(dir) / s.name, std::ios::binary);
      f.write(reinterpret_cast<const char *>(s.bytes.data()), (std::streamsize)s.bytes.size());
    }
  }
  fs::path corpus = fs::path(ZQL_SOURCE_DIR) / "fuzz" / "corpus" / "bdta_unpack";
  size_t n = 0;
  for (const auto &e : fs::directory_iterator(corpus)) {
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream f(e.path(), std::ios::binary);
    std::vector<udbyte> s((std::istreambuf_iterator<char>(f)), {});
    // More than 16 bytes leaves at least 16 after the mode byte, enough to read the length at
    // offsets 6 to 9.
    ASSERT_GT(s.size(), 16u);
    std::vector<udbyte> p(s.begin() + 1, s.end());
    // The unpacking calls are given no size, so the packet's own length must match the file.
    ASSERT_EQ(kx_le_get_u32(&p[6]), p.size());
    sdint4 err = 1;
    bdta3_pack_cache cache{};
    bdta3 *b = (s[0] & 3) == 2
                   ? bdta3_unpack(env.get(), mem.get(), p.data(), 0, &err, &cache)
                   : bdta3_unpack_low(env.get(), mem.get(), p.data(), 0, s[0] & 1, &err);
    EXPECT_NE(b, nullptr) << err;
    bdta3_free2(env.get(), mem.get(), b);
    bdta3_free(env.get(), mem.get(), cache.buf);
    n++;
  }
  // At least one seed per type, so an empty folder cannot pass.
  EXPECT_GE(n, all_types().size());
  EXPECT_EQ(mem.n_live(), 0u);
}

}  // namespace
