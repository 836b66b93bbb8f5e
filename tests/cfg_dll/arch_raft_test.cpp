// RAFT peers and learners, data centres, the changing flags, and the paths
// that the nodes of a shared-storage cluster encode and compare, the last
// against a cluster-resource set written to files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cfg_dll/arch_edit_fixture.h"
#include "cfg_dll/cfg_upper.h"
#include "dcr_dll/dcr3_sys.h"
#include "dcr_dll/dcr3_upper.h"
#include "dcr_dll/dcr_rec.h"
#include "dcr_dll/vtd3_sys.h"
#include "os/os_checksum.h"

namespace {

using archfix::add;
using archfix::ArchEnv;
using archfix::logged;
using bytes = std::vector<udbyte>;

using ArchPeer = ArchEnv;

sdint4 add_peer(udint2 type, const std::string &name, unsigned id, arch_cfg **out = nullptr,
                char *text = nullptr, const std::string &ip = "") {
  arch_cfg *d = nullptr;
  std::string addr = ip.empty() ? "192.0.2." + std::to_string(10 + id) : ip;
  sdint4 rc = arch_cfg_add_learner_or_raft(nullptr, name.c_str(), addr.c_str(), (udint2)(5000 + id),
                                           (udint2)id, 65535, -1, -1, -1, type, &d, text);
  if (out != nullptr) *out = d;
  return rc;
}

// Type 7 is a RAFT peer and type 8 a learner. Eight RAFT peers fit beside an ordinary server and
// nine beside a learner; for learners the two limits are the other way round. The flag is set by
// hand halfway, so the same list meets both limits.
TEST_F(ArchPeer, LimitsSwapWhenThisServerIsALearner) {
  for (unsigned k = 0; k < 8; k++) ASSERT_EQ(add_peer(7, "P" + std::to_string(k), k), 0) << k;
  EXPECT_EQ(add_peer(7, "P8", 8), -850);
  EXPECT_EQ(logged("Add RAFT failed, the number of raft archive is over 8, please check "
                   "kxarch.ini configuration!"),
            1);
  arch_cfg_sys.raft_learner = 1;
  // The peer refused a moment ago now fits as the ninth, and the next one is refused with the new
  // limit in the message.
  ASSERT_EQ(add_peer(7, "P8", 8), 0);
  EXPECT_EQ(add_peer(7, "P9", 9), -850);
  EXPECT_EQ(logged("over 9"), 1);
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 0u);  // the caller recounts
  // Learners: 8 beside a learner, 9 otherwise.
  for (unsigned k = 10; k < 18; k++) ASSERT_EQ(add_peer(8, "L" + std::to_string(k), k), 0) << k;
  EXPECT_EQ(add_peer(8, "L18", 18), -853);
  EXPECT_EQ(logged("Add learner failed, the number of Learner archive is over 8"), 1);
  arch_cfg_sys.raft_learner = 0;
  ASSERT_EQ(add_peer(8, "L18", 18), 0);
  EXPECT_EQ(add_peer(8, "L19", 19), -853);
  EXPECT_EQ(arch_cfg_find_by_dest_low("nothing"), nullptr);
}

TEST_F(ArchPeer, AddedPeerAndTheRenderedText) {
  // The buffer starts without a zero byte, so the comparison with the rendered text also shows
  // that the call ends its text itself.
  std::vector<char> text(ARCH_TEXT_MAX, 'z');
  arch_cfg *d = nullptr;
  ASSERT_EQ(add_peer(8, "ep02", 2, &d, text.data()), 0);
  ASSERT_NE(d, nullptr);
  // The section name is ARCHIVE_ and the name exactly as given; its lower case is kept.
  EXPECT_STREQ(d->name, "ARCHIVE_ep02");
  EXPECT_EQ(d->arch_type, ARCH_TYPE_LEARNER);
  EXPECT_STREQ(d->dest_ip, "192.0.2.12");
  EXPECT_EQ(d->dest_port, 5002);
  EXPECT_EQ(std::string(text.data()), rendered());
  EXPECT_NE(std::string(text.data()).find("[ARCHIVE_ep02]"), std::string::npos);
  EXPECT_NE(access(ini_path().c_str(), F_OK), 0);  // the file is not written
}

// The list holds a RAFT peer P1, a LOCAL destination and a RAFT peer whose section name does not
// follow the ARCHIVE_ pattern. That last one tells two checks apart: p1 collides on the section
// name (-801), while p7 gets past that check and collides on ARCH_DEST (-806).
TEST_F(ArchPeer, Refusals) {
  strcpy(arch_cfg_sys.XMAL_IP, "192.0.2.1");
  arch_cfg_sys.XMAL_PORT = 4000;
  arch_cfg_sys.RAFT_SELF_ID = 0;
  ASSERT_EQ(add_peer(7, "P1", 1), 0);
  add(ARCH_TYPE_LOCAL, "ARCHIVE_P5");
  arch_cfg *p7 = add(ARCH_TYPE_RAFT, "PEER7");  // a name of the file's choosing
  strcpy(p7->arch_dest, "P7");
  p7->dest_id = 7;
  const std::string long_name(129, 'N');
  struct Case {
    const char *what;
    udint2 type;
    std::string name, ip;
    unsigned port, id;
    sdint4 rc;
    const char *msg;
  } cases[] = {
      {"not a name", 8, "9P", "192.0.2.9", 5009, 9, -808,
       "Add learner failed, invalid dest name:[9P]."},
      {"too long", 8, long_name, "192.0.2.9", 5009, 9, -951, "is too long."},
      {"this server", 8, "ep01", "192.0.2.9", 5009, 9, -952, "can not be self instance."},
      {"this server's address", 8, "P2", "192.0.2.1", 4000, 9, -803,
       "Add learner[P2] failed, has same ARCH_DEST_IP(192.0.2.1) and ARCH_DEST_PORT(4000) in "
       "kxarch.ini"},
      {"this server's id", 8, "P2", "192.0.2.9", 5009, 0, -803,
       "Add learner[P2] failed, has same ARCH_DEST_ID(0) in kxarch.ini"},
      {"a peer already", 8, "p7", "192.0.2.9", 5009, 9, -806,
       "Add learner[p7] failed, has same ARCH_DEST(p7) in kxarch.ini"},
      {"a peer's made-up name", 8, "p1", "192.0.2.9", 5009, 9, -801,
       "Add learner[p1] failed, has same subname(ARCHIVE_p1) in kxarch.ini"},
      {"a peer's address", 8, "P2", "192.0.2.11", 5001, 9, -803, "ARCH_DEST_PORT(5001)"},
      {"a peer's id", 8, "P2", "192.0.2.9", 5009, 1, -803, "has same ARCH_DEST_ID(1)"},
      {"a destination of that name", 8, "P5", "192.0.2.9", 5009, 9, -801,
       "Add learner[P5] failed, has same subname(ARCHIVE_P5) in kxarch.ini"},
      {"an address of 65", 8, "P2", std::string(65, '1'), 5009, 9, -2158, "IP length invalid!"},
      {"an id the check refuses", 7, "P2", "192.0.2.9", 5009, 40, -803, nullptr},
      {"not a peer type", 1, "P2", "192.0.2.9", 5009, 9, -807, nullptr},
  };
  for (const Case &c : cases) {
    // The pointer starts as a non-null dummy, so finding it null afterwards proves that a refused
    // call clears its output.
    arch_cfg *d = reinterpret_cast<arch_cfg *>(1);
    EXPECT_EQ(arch_cfg_add_learner_or_raft(nullptr, c.name.c_str(), c.ip.c_str(), (udint2)c.port,
                                           (udint2)c.id, 65535, -1, -1, -1, c.type, &d, nullptr),
              c.rc)
        << c.what;
    EXPECT_EQ(d, nullptr) << c.what;
    if (c.msg != nullptr) {
      // The log is not emptied between the rows, so each text must be particular enough to match
      // exactly one record of the whole loop.
      EXPECT_EQ(logged(c.msg), 1) << c.what << "\n" << archfix::all_lines();
    }
    // The three destinations set up above must be all there is: a refusal may leave nothing half
    // added.
    EXPECT_EQ(arch_cfg_sys.dest_count, 3u) << c.what;
    EXPECT_EQ(arch_cfg_find_by_dest_low("nothing"), nullptr) << c.what;
  }
  // Beside a REALTIME destination a peer is refused.
  add(ARCH_TYPE_REALTIME, "RT");
  EXPECT_EQ(add_peer(8, "P3", 3), -803);
}

// A requested type of 0 accepts either kind of peer, but a LOCAL destination is refused even then.
// This server has no destination of its own in the list, yet its name is accepted in either case
// of letters as long as a learner is not asked for.
TEST_F(ArchPeer, RequestedPeerAndItsType) {
  ASSERT_EQ(add_peer(7, "P1", 1), 0);
  ASSERT_EQ(add_peer(8, "P2", 2), 0);
  // The lookup goes by ARCH_DEST, so the table asks for /loc, while the log names the section, L.
  strcpy(add(ARCH_TYPE_LOCAL, "L")->arch_dest, "/loc");
  struct {
    std::string name;
    udint2 type;
    sdint4 rc;
  } cases[] = {
      {std::string(129, 'x'), 0, -3872},
      {"EP01", 8, -3874},
      {"ep01", 7, 0},
      {"EP01", 0, 0},
      {"P9", 0, -953},
      {"P1", 8, -3873},
      {"p2", 7, -3874},
      {"P1", 7, 0},
      {"P2", 0, 0},
      {"/loc", 0, -3875},
  };
  for (const auto &c : cases)
    EXPECT_EQ(arch_cfg_check_raft_dest_validate(c.name.c_str(), c.type), c.rc) << c.name;
  EXPECT_EQ(logged("arch_cfg_check_raft_dest_validate, arch[ARCHIVE_P1]'s type[RAFT] mismatch, "
                   "code:-3873!"),
            1);
  EXPECT_EQ(logged("arch[L]'s arch_type[LOCAL] is invalid, code:-3875!"), 1);
}

// The list given to arch_cfg_change_to_new is the complete new RAFT membership: a RAFT peer that
// it does not name is deleted, and learners are left alone. The steps build on each other, so
// their order matters.
TEST_F(ArchPeer, MembershipChanges) {
  for (unsigned k = 1; k <= 4; k++) ASSERT_EQ(add_peer(7, "P" + std::to_string(k), k), 0);
  ASSERT_EQ(add_peer(8, "L5", 5), 0);
  // This server's own name is in the list although it has no destination, and p1 is written in
  // lower case to match P1.
  char names[3][ARCH_NAME_READ_MAX + 1] = {"ep01", "p1", "P3"};
  std::vector<char> text(ARCH_TEXT_MAX, 'z');
  // An impossible count, so that a correct value afterwards can only come from a recount.
  arch_cfg_sys.raft_cnt = 77;
  ASSERT_EQ(arch_cfg_change_to_new(3, names, text.data()), 0);
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 2u);  // counted, not 3 - 1 by luck
  EXPECT_NE(arch_cfg_find_by_dest_low("P1"), nullptr);
  EXPECT_NE(arch_cfg_find_by_dest_low("P3"), nullptr);
  EXPECT_EQ(arch_cfg_find_by_dest_low("P2"), nullptr);
  EXPECT_NE(arch_cfg_find_by_dest_low("L5"), nullptr);  // learners stay
  EXPECT_EQ(std::string(text.data()), rendered());
  EXPECT_EQ(logged("arch_cfg_change_to_new, delete arch dest[P4]"), 1);
  // A list without this server: still the number of RAFT peers kept.
  ASSERT_EQ(arch_cfg_change_to_new(1, names + 1, nullptr), 0);
  // The list started at names + 1 and held p1 alone, so P3 was dropped and one peer is left.
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 1u);
  // With a count of 0 no name is kept, and every RAFT peer goes.
  ASSERT_EQ(arch_cfg_change_to_new(0, names, nullptr), 0);
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 0u);
  EXPECT_EQ(arch_cfg_get_cnt_by_type(ARCH_TYPE_RAFT), 0u);

  // Learners become RAFT peers; this server stops being a learner.
  ASSERT_EQ(add_peer(8, "L6", 6), 0);
  arch_cfg_sys.raft_learner = 1;
  // This server's name clears its learner flag but fills no place in the id array. The other ids
  // come back in the order of this list, 6 and then 5, although L5 was added before L6.
  char up[3][ARCH_NAME_READ_MAX + 1] = {"EP01", "l6", "L5"};
  // Starts at a wrong number, so the 2 below must have been written by the call.
  udint4 n = 9;
  udint2 ids[3] = {};
  ASSERT_EQ(arch_cfg_change_learner_to_raft(3, up, text.data(), &n, ids), 0);
  EXPECT_EQ(arch_cfg_check_self_is_learner(), 0u);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ids[0], 6);
  EXPECT_EQ(ids[1], 5);
  EXPECT_EQ(arch_cfg_get_cnt_by_type(ARCH_TYPE_RAFT), 2u);
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 0u);  // left to the caller
  arch_cfg_set_raft_cnt();
  EXPECT_EQ(arch_cfg_get_raft_cnt(), 2u);
  EXPECT_EQ(std::string(text.data()), rendered());
  char unknown[1][ARCH_NAME_READ_MAX + 1] = {"P9"};
  EXPECT_EQ(arch_cfg_change_learner_to_raft(1, unknown, nullptr, nullptr, nullptr), -953);
  EXPECT_EQ(logged("new node[P9] not found in arch cfg sys."), 1);

  // Single removals.
  ASSERT_EQ(add_peer(8, "L7", 7), 0);
  EXPECT_EQ(arch_cfg_delete_learner("l7", 0, text.data()), 0);
  EXPECT_EQ(arch_cfg_find_by_dest_low("L7"), nullptr);
  EXPECT_EQ(std::string(text.data()), rendered());
  // L5 can be removed as a RAFT peer because it was turned from a learner into one above.
  EXPECT_EQ(arch_cfg_delete_raft("L5"), 0);
  EXPECT_EQ(arch_cfg_find_by_dest_low("L5"), nullptr);
  EXPECT_EQ(arch_cfg_delete_raft("L5"), 0);  // nothing left to remove
  // Only L6 is left: the first RAFT peers went with the membership changes, and L7 and L5 were
  // removed singly.
  EXPECT_EQ(arch_cfg_sys.dest_count, 1u);
}

TEST_F(ArchPeer, AddressesAndIds) {
  arch_cfg *p = nullptr;
  ASSERT_EQ(add_peer(7, "P1", 1, &p), 0);
  arch_cfg_sys.RAFT_SELF_ID = 4;
  // This server's id comes from RAFT_SELF_ID and not from the list. It is set to 4 so that it
  // cannot be mistaken for P1's id 1.
  EXPECT_EQ(arch_cfg_find_dest_id_by_name("ep01"), 4);
  EXPECT_EQ(arch_cfg_find_dest_id_by_name("p1"), 1);
  EXPECT_EQ(arch_cfg_find_dest_id_by_name("P9"), -1);
  // An unknown node is an error, not a silent 0.
  EXPECT_EQ(arch_cfg_update_raft_info("P9", "192.0.2.99", 1), -953);
  EXPECT_EQ(arch_cfg_update_raft_info("P1", std::string(65, '1').c_str(), 1), -2158);
  // For this server's own name the address goes to XMAL_IP and XMAL_PORT in the archive record,
  // since there is no destination to hold it.
  EXPECT_EQ(arch_cfg_update_raft_info("EP01", "192.0.2.3", 4003), 0);
  EXPECT_STREQ(arch_cfg_sys.XMAL_IP, "192.0.2.3");
  EXPECT_EQ(arch_cfg_sys.XMAL_PORT, 4003);
  // The tick is set to a known 0, so that a stamp made by either update below can be seen.
  p->addr_tick = 0;
  ASSERT_EQ(arch_cfg_update_raft_info("P1", "192.0.2.11", 5001), 0);
  EXPECT_EQ(p->addr_tick, 0u);  // the same address: nothing changes
  // The change waits for the archive mutex, which the readers hold.
  std::atomic<bool> done{false};
  // This thread takes the mutex before the other one starts, so the update cannot slip in before
  // the checks.
  arch_cfg_sys_enter();
  std::thread t([&] {
    EXPECT_EQ(arch_cfg_update_raft_info("P1", "192.0.2.77", 5077), 0);
    done = true;
  });
  // Gives the thread time to arrive at the mutex. A thread that starts late leaves done false as
  // well, so a slow machine cannot make the check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  EXPECT_STREQ(p->dest_ip, "192.0.2.11");
  // Must come before the join: the thread waits for the mutex, and joining while still holding it
  // would never end.
  arch_cfg_sys_exit();
  t.join();
  EXPECT_STREQ(p->dest_ip, "192.0.2.77");
  EXPECT_EQ(p->dest_port, 5077);
  EXPECT_NE(p->addr_tick, 0u);
}

TEST_F(ArchPeer, RaftSettings) {
  arch_cfg_sys_set_raft_vote_interval(30);
  EXPECT_EQ(arch_cfg_sys.RAFT_VOTE_INTERVAL, 30);
  // A setting the whole check refuses forgets the RAFT settings.
  ASSERT_EQ(add_peer(7, "P1", 1), 0);
  strcpy(add(ARCH_TYPE_LOCAL, "L")->arch_dest, arch_dir("l").c_str());
  // Differs from the accepted call below in the vote interval only: 15 is refused with a heartbeat
  // of 10, and 20 is taken.
  EXPECT_LT(arch_cfg_sys_update_raft_info(nullptr, 10, 15, 5, "192.0.2.1", 4000, 0, 65535), 0);
  EXPECT_EQ(arch_cfg_sys.RAFT_HB_INTERVAL, 0u);
  EXPECT_STREQ(arch_cfg_sys.XMAL_IP, "");
  // A forgotten id is 65535 and not 0, because 0 is an id that a server can really have.
  EXPECT_EQ(arch_cfg_sys.RAFT_SELF_ID, 65535u);
  // Forgotten, the vote interval is 0, which the file keeps.
  EXPECT_NE(rendered().find("\tRAFT_VOTE_INTERVAL   = 0        \n\n"), std::string::npos);
  EXPECT_EQ(rendered().find("RAFT_HB_INTERVAL"), std::string::npos);
  ASSERT_EQ(arch_cfg_sys_update_raft_info(nullptr, 10, 20, 5, "192.0.2.1", 4000, 0, 65535), 0);
  EXPECT_EQ(arch_cfg_sys_get_raft_hb_interval(), 10u);
  EXPECT_EQ(arch_cfg_sys.RAFT_VOTE_INTERVAL, 20);
  EXPECT_EQ(arch_cfg_sys.XMAL_PORT, 4000);
}

TEST_F(ArchPeer, DataCentres) {
  arch_cfg *p1 = nullptr, *p2 = nullptr, *l3 = nullptr;
  ASSERT_EQ(add_peer(7, "P1", 1, &p1), 0);
  ASSERT_EQ(add_peer(7, "P2", 2, &p2), 0);
  ASSERT_EQ(add_peer(8, "L3", 3, &l3), 0);
  udint2 centers[32];
  // No id of this server: nothing is stored for it (and nothing outside the
  // array).
  arch_cfg_sys.SELF_CENTER_COMMIT = 1;
  arch_cfg_sys.SELF_CENTER_ID = 6;
  // A filler that no centre here uses, so that an untouched element can be told from a stored one.
  // The array is indexed by RAFT id, and this server still has none.
  for (auto &c : centers) c = 0xAAAA;
  arch_cfg_get_raft_center_arr(centers);
  for (auto c : centers) EXPECT_EQ(c, 0xAAAA);
  arch_cfg_sys.RAFT_SELF_ID = 0;
  EXPECT_EQ(arch_cfg_update_raft_center_info(nullptr, "P9", 1, -1, -1, -1), -968);
  // The numbers are centre, district, commit switch and vote priority, in that order.
  ASSERT_EQ(arch_cfg_update_raft_center_info(nullptr, "p1", 4, 2, 1, 7), 0);
  EXPECT_EQ(p1->center_id, 4);
  EXPECT_EQ(p1->district_id, 2);
  EXPECT_EQ(p1->center_commit, 1);
  EXPECT_EQ(p1->vote_priority, 7);
  EXPECT_EQ(file(), rendered());  // written
  ASSERT_EQ(arch_cfg_update_raft_center_info(nullptr, "P2", 4, -1, 0, -1), 0);
  ASSERT_EQ(arch_cfg_update_raft_center_info(nullptr, "L3", 4, -1, 1, -1), 0);
  // The -1 leaves the commit switch at the 1 set above; without it centers[0] would not be filled
  // below.
  ASSERT_EQ(arch_cfg_update_raft_center_info(nullptr, "EP01", 65535, 3, -1, 9), 0);
  EXPECT_EQ(arch_cfg_sys.SELF_CENTER_ID, 6);  // 65535 leaves it
  EXPECT_EQ(arch_cfg_sys.SELF_DISTRICT_ID, 3);
  EXPECT_EQ(arch_cfg_sys.SELF_VOTE_PRIORITY, 9);
  EXPECT_EQ(arch_cfg_get_self_center_id(), 6);
  for (auto &c : centers) c = 0xAAAA;
  arch_cfg_get_raft_center_arr(centers);
  EXPECT_EQ(centers[0], 6);       // this server
  EXPECT_EQ(centers[1], 4);       // P1 commits
  EXPECT_EQ(centers[2], 0xAAAA);  // P2 does not
  EXPECT_EQ(centers[3], 0xAAAA);  // a learner is no RAFT peer
  // The commit switch of a centre.
  EXPECT_EQ(arch_cfg_update_raft_center_commit(0, 9, 1), -3936);
  // The file is removed before each call, so its presence afterwards tells whether the call wrote
  // it.
  unlink(ini_path().c_str());
  // Switches on every member of centre 4, the learner included. P2 was off, so there is a change
  // and the file is written.
  ASSERT_EQ(arch_cfg_update_raft_center_commit(0, 4, 1), 0);
  EXPECT_EQ(p2->center_commit, 1);
  EXPECT_EQ(l3->center_commit, 1);
  EXPECT_EQ(file(), rendered());
  unlink(ini_path().c_str());
  ASSERT_EQ(arch_cfg_update_raft_center_commit(0, 4, 1), 0);  // no change, no write
  EXPECT_NE(access(ini_path().c_str(), F_OK), 0);
  // Centre 6 is this server's own, so the switch in the archive record changes and not one in a
  // destination.
  ASSERT_EQ(arch_cfg_update_raft_center_commit(0, 6, 0), 0);
  EXPECT_EQ(arch_cfg_sys.SELF_CENTER_COMMIT, 0);
  // The updates give the write's code.
  ASSERT_EQ(ini_set_str_value(INI_CONFIG_PATH, (cfg / "gone").c_str()), 0);
  // The directory does not exist, so the write fails. The new centre stays in memory all the same,
  // and the next call relies on it to find P2 in centre 5.
  EXPECT_EQ(arch_cfg_update_raft_center_info(nullptr, "P2", 5, -1, -1, -1), -140);
  EXPECT_EQ(p2->center_id, 5);
  EXPECT_EQ(arch_cfg_update_raft_center_commit(0, 5, 0), -140);
  EXPECT_EQ(arch_cfg_find_by_dest_low("nothing"), nullptr);
}

// Bit 0x100 says that a change is running, and a node below the flag's range adds its own bit, 1
// shifted by its number. Node 1 gives 0x102, and node 3 beside it 0x10A, the 266 in the log.
// Number 255 stands for the whole cluster.
TEST_F(ArchPeer, ChangingFlags) {
  EXPECT_EQ(arch_set_cfg_changing(1), 0);
  EXPECT_EQ(arch_cfg_sys.arch_cfg_changing, 0x102);
  EXPECT_EQ(arch_set_cfg_changing(3), 0);  // beside node 1's change
  EXPECT_EQ(arch_cfg_sys.arch_cfg_changing, 0x10A);
  EXPECT_EQ(arch_set_cfg_changing(255), -517);
  EXPECT_EQ(logged("arch_set_cfg_changing failed, vlx_seqno:255, arch_cfg_changing:266"), 1);
  arch_reset_cfg_changing(1);
  EXPECT_EQ(arch_cfg_sys.arch_cfg_changing, 0x108);
  arch_reset_cfg_changing(3);
  // The last node to finish takes 0x100 away with its own bit; after node 1 it had to stay, since
  // node 3 was still changing.
  EXPECT_EQ(arch_cfg_sys.arch_cfg_changing, 0);
  // The whole cluster's change shuts out the nodes and itself.
  EXPECT_EQ(arch_set_cfg_changing(255), 0);
  EXPECT_EQ(arch_cfg_sys.arch_cfg_changing, 0x100);
  EXPECT_EQ(arch_set_cfg_changing(2), -517);
  EXPECT_EQ(arch_set_cfg_changing(255), -517);
  arch_reset_cfg_changing(255);
  EXPECT_EQ(arch_cfg_sys.arch_cfg_changing, 0);
  EXPECT_EQ(arch_set_cfg_changing(40), 0);  // no bit of its own, no overflow
  EXPECT_EQ(arch_cfg_sys.arch_cfg_changing, 0x100);
  arch_reset_cfg_changing(255);
}

// ---- the encoded paths ----

using ArchVlx = ArchEnv;

// Checks that the calculated length is the number of bytes written. The bytes start as 0xEE, so
// one that the encoder skips shows up in a comparison. The offset in front is cut off from the
// result.
bytes encode(sdint4 with_inst, udint4 offset = 0) {
  udint4 n = arch_cfg_info_len_calc(with_inst);
  bytes b(offset + n, 0xEE);
  EXPECT_EQ(arch_cfg_info_encode(b.data(), offset, 0, with_inst), n);
  return bytes(b.begin() + offset, b.end());
}

arch_cfg *local(const char *path) {
  arch_cfg *d = add(ARCH_TYPE_LOCAL, std::string("L") + path);
  strcpy(d->arch_dest, path);
  return d;
}
// A REMOTE destination keeps the name of the other instance in timer_name.
arch_cfg *remote(const char *path, const char *inst) {
  arch_cfg *d = add(ARCH_TYPE_REMOTE, std::string("R") + path);
  strcpy(d->arch_dest, path);
  strcpy(d->timer_name, inst);
  return d;
}

// The encoder puts a 4-byte length in front, which the decoder does not take: it gets the body and
// its size apart.
sdint4 check(const bytes &enc, sdint4 reported, sdint4 with_inst) {
  bytes body(enc.begin() + 4, enc.end());  // exactly the body: no slack to read into
  return arch_cfg_info_decode_and_check(nullptr, body.data(), (udint4)body.size(), &reported,
                                        with_inst);
}

TEST_F(ArchVlx, EncodedForm) {
  ASSERT_EQ(ini_set_str_value(INI_INSTANCE_NAME, "S"), 0);
  local("/arch");
  add(ARCH_TYPE_REALTIME, "RT");  // not encoded
  // Lengths are little-endian, and the leading one does not count itself: 2 + 5 for the path and 2
  // + 1 for the name make 10.
  EXPECT_EQ(encode(1), (bytes{10, 0, 0, 0, 5, 0, '/', 'a', 'r', 'c', 'h', 1, 0, 'S'}));
  EXPECT_EQ(encode(0, 3), (bytes{7, 0, 0, 0, 5, 0, '/', 'a', 'r', 'c', 'h'}));
  remote("/in", "EP02");
  // The REMOTE item adds 2 + 3 + 2 + 4 = 11 bytes to the 10. It carries the instance named in the
  // destination, where the LOCAL item carries this server's.
  EXPECT_EQ(encode(1), (bytes{21,  0, 0, 0,   5,   0,   '/', 'a', 'r', 'c', 'h', 1,  0,
                              'S', 3, 0, '/', 'i', 'n', 4,   0,   'E', 'P', '0', '2'}));
}

// Two nodes of one cluster: each keeps its own archive locally and the
// other's as a REMOTE destination on the shared path.
TEST_F(ArchVlx, TwoNodesCompareTheirPaths) {
  ini_set_value(INI_VLX_NODE, 2);
  local("/vlx/a");
  remote("/vlx/b", "EP02");
  const bytes from_a = encode(1);
  // One process plays both nodes: the first node's encoding is kept, then the record is emptied
  // and filled again as EP02.
  arch_cfg_sys_reset();
  ASSERT_EQ(ini_set_str_value(INI_INSTANCE_NAME, "EP02"), 0);
  local("/vlx/b");
  // The instance is written in lower case on purpose: names match without regard to case, unlike
  // the paths.
  arch_cfg *r = remote("/vlx/a", "ep01");
  EXPECT_EQ(check(from_a, 2, 1), 0);
  EXPECT_EQ(check(from_a, 1, 1), 0);  // 1 LOCAL + 2 nodes - 1 = 2 items
  strcpy(r->arch_dest, "/vlx/A");     // paths compare exactly
  EXPECT_EQ(check(from_a, 2, 1), -974);
  strcpy(r->arch_dest, "/vlx/a");
  strcpy(r->timer_name, "EP03");
  EXPECT_EQ(check(from_a, 2, 1), -974);
  strcpy(r->timer_name, "EP01");
  // This server's own path must be among the peer's.
  arch_cfg_sys.dest_first->arch_dest[5] = 'x';
  // The LOCAL path now reads /vlx/x, which the peer does not have as its REMOTE path for EP02.
  EXPECT_EQ(check(from_a, 2, 1), -974);
  arch_cfg_sys.dest_first->arch_dest[5] = 'b';
  // Fewer nodes reported than configured: the item count must fit.
  remote("/vlx/c", "EP03");
  EXPECT_EQ(check(from_a, 1, 1), -974);
  // Without REMOTE destinations there is nothing to compare.
  arch_cfg_sys_reset();
  local("/vlx/b");
  EXPECT_EQ(check(from_a, 2, 1), 0);
}

TEST_F(ArchVlx, PathsWithoutInstances) {
  local("/one/a");
  const bytes peer = encode(0);
  ini_set_value(INI_VLX_NODE, 2);
  EXPECT_EQ(check(peer, 0, 0), -974);
  ini_set_value(INI_VLX_NODE, 1);
  // Without instance names the rule is turned round: an equal path is the error, and the two paths
  // below pass because they differ, one of them only in case.
  EXPECT_EQ(check(peer, 0, 0), -1521);
  arch_cfg_sys.dest_first->arch_dest[5] = 'b';
  EXPECT_EQ(check(peer, 0, 0), 0);
  arch_cfg_sys.dest_first->arch_dest[5] = 'A';
  EXPECT_EQ(check(peer, 0, 0), 0);
}

// A peer's body is read only inside its length and into its fields' sizes.
TEST_F(ArchVlx, MalformedBodiesAreRefused) {
  ini_set_value(INI_VLX_NODE, 1);
  local("/x");
  // Builds a path field: a two-byte little-endian length and that many letters. 257 becomes the
  // bytes 1, 1.
  auto path_of = [](size_t n) {
    bytes b{(udbyte)n, (udbyte)(n >> 8)};
    b.insert(b.end(), n, 'p');
    return b;
  };
  bytes over_path = path_of(257);
  // The path in front is valid, so the refusal must come from the name of 129 that follows it.
  bytes over_name = path_of(3);
  over_name.push_back(129);
  over_name.push_back(0);
  over_name.insert(over_name.end(), 129, 'n');
  struct {
    const char *what;
    bytes body;
    sdint4 with_inst;
  } cases[] = {
      {"one byte of a length", {5}, 0},          {"a path past the end", {10, 0, '/', 'a'}, 0},
      {"a path of 257", over_path, 0},           {"a name of 129", over_name, 1},
      {"no name after the path", path_of(2), 1}, {"a name past the end", {1, 0, '/', 9, 0, 'a'}, 1},
  };
  for (const auto &c : cases) {
    sdint4 rep = 1;
    EXPECT_EQ(arch_cfg_info_decode_and_check(nullptr, c.body.data(), (udint4)c.body.size(), &rep,
                                             c.with_inst),
              -804)
        << c.what;
  }
  // The largest fields are taken.
  bytes ok = path_of(256);
  sdint4 rep = 1;
  EXPECT_EQ(arch_cfg_info_decode_and_check(nullptr, ok.data(), (udint4)ok.size(), &rep, 0), 0);
  // An empty body holds no items and is accepted, even with a null pointer.
  EXPECT_EQ(arch_cfg_info_decode_and_check(nullptr, nullptr, 0, &rep, 0), 0);
}

// ---- every other endpoint has a REMOTE destination ----

void put16(udbyte *p, unsigned v) {
  p[0] = (udbyte)v;
  p[1] = (udbyte)(v >> 8);
}
void put32(udbyte *p, udint4 v) {
  // Written byte by byte, so the layout is little-endian on any machine and p needs no alignment.
  for (int i = 0; i < 4; i++) p[i] = (udbyte)(v >> (8 * i));
}
// The checksum goes directly behind the n bytes it covers, so this must be the last write to them,
// and four more bytes must be free there.
void seal(udbyte *sec, udint4 n) { put32(sec + n, os_file_gen_checksum(sec, n, 4)); }

// One copy of a three-copy set whose cluster-resource area lies at AU 8.
void write_copy(const std::string &path, unsigned index, const std::vector<std::string> &table,
                const bytes &area) {
  constexpr size_t kMiB = 0x100000;
  const udint4 x = 8;
  int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
  ASSERT_GE(fd, 0) << path;
  // Makes the file long enough for the area behind its eight units of 1 MiB. What is not written
  // below reads as zeros.
  ASSERT_EQ(ftruncate(fd, (off_t)(x * kMiB + DCR_AREA_LEN)), 0);
  bytes s0(512, 0);
  put16(&s0[VTD3_HDR_OFF_AU], 1);
  // The index is the only thing that differs between the copies; the caller passes all of them the
  // same path table and area.
  put16(&s0[VTD3_HDR_OFF_INDEX], index);
  put32(&s0[VTD3_HDR_OFF_VER], DCR3_DISK_VER);
  put32(&s0[VTD3_HDR_OFF_MAGIC], VTD3_MAGIC);
  put16(&s0[VTD3_HDR_OFF_GID], VTD3_GROUP_ID);
  put32(&s0[VTD3_HDR_OFF_GEN], 0x5EED);
  put16(&s0[VTD3_HDR_OFF_ONE], 1);
  seal(s0.data(), VTD3_HDR_CHECK_LEN);
  // Entries are 32 bytes long, so the one for AU 8 starts at byte 256 of the first sector.
  udbyte *dp = &s0[x * 32];
  put16(dp + 24, 8);
  udint4 sum = os_file_gen_checksum(dp, 30, 4);
  // The entry has a 16-bit sum of its own: the low half of the checksum of its first 30 bytes plus
  // 0x1111, cut to 16 bits. A low half of 0xFFFF gives 0x1110.
  put16(dp + 30, (unsigned)(((sum & 0xFFFF) + 0x1111) & 0xFFFF));
  ASSERT_EQ(pwrite(fd, s0.data(), 512, 0), 512);
  bytes aud(512, 0);
  put16(&aud[VTD3_AUD_OFF_GID], VTD3_GROUP_ID);
  put32(&aud[VTD3_AUD_OFF_GEN], 0x5EED);
  put32(&aud[VTD3_AUD_OFF_COUNTER], 3);
  put16(&aud[VTD3_AUD_OFF_TWO], 2);
  put16(&aud[VTD3_AUD_OFF_AU], 1);
  put16(&aud[VTD3_AUD_OFF_N_COPY], 3);
  put16(&aud[VTD3_AUD_OFF_SMALL], 4);
  put32(&aud[VTD3_AUD_OFF_DIR_AU], 2);
  seal(aud.data(), VTD3_SEC_CHECK_LEN);
  ASSERT_EQ(pwrite(fd, aud.data(), 512, (off_t)kMiB), 512);
  // Five slots of 512 bytes, of which the caller fills three. The zeros end each path and mark the
  // other slots as empty.
  bytes tab(5 * 512, 0);
  for (size_t k = 0; k < table.size(); k++)
    memcpy(&tab[k * 512], table[k].c_str(), table[k].size());
  ASSERT_EQ(pwrite(fd, tab.data(), tab.size(), (off_t)VTD3_PATH_TABLE_OFF), (ssize_t)tab.size());
  bytes ent(512, 0);
  put16(&ent[VTD3_DIR_OFF_K], 8);
  put16(&ent[VTD3_DIR_OFF_SMALL], 1);
  put32(&ent[VTD3_DIR_OFF_X], x);
  seal(ent.data(), VTD3_SEC_CHECK_LEN);
  ASSERT_EQ(pwrite(fd, ent.data(), 512, (off_t)(2 * kMiB + 7 * 512)), 512);
  ASSERT_EQ(pwrite(fd, area.data(), area.size(), (off_t)(x * kMiB)), (ssize_t)area.size());
  ::close(fd);
}

// A CSS group and a DB group of three endpoints EP01, EP02, EP03 (sequence
// numbers 10, 11, 12); the last one failed.
bytes make_area() {
  bytes a(DCR_AREA_LEN, 0);
  udbyte *h = a.data();
  put32(h + 0, DCR_CTL_SIG);
  put16(h + 4, 261);
  put16(h + 6, 2);
  put32(h + 266, 63635);
  // Covers all but the last four bytes of a 4096-byte block; the checksum fills those.
  seal(h, 4092);
  auto group = [&](int g, unsigned type, const char *name, udbyte n) {
    udbyte *r = &a[DCR_GRP_AREA_OFF + g * DCR_GRP_LEN];
    put16(r + DCR_GRP_OFF_TYPE, type);
    memcpy(r + DCR_GRP_OFF_NAME, name, strlen(name));
    r[DCR_GRP_OFF_N_EP] = n;
    // The array holds the slots of the endpoint records, 0 to n - 1, and not their sequence
    // numbers.
    for (udbyte k = 0; k < n; k++) r[DCR_GRP_OFF_EP_ARR + k] = k;
    if (type == DCR_GRP_TYPE_DB) {
      r[DCR_GRP_OFF_ERR_N_EP] = 1;
      // The failed list has one entry, slot 2, which is EP03.
      r[DCR_GRP_OFF_ERR_EP_ARR] = 2;
    }
    put32(r + DCR_GRP_OFF_TIMESTAMP, 7);
    seal(r, DCR_GRP_OFF_CHECKSUM);
  };
  group(0, DCR_GRP_TYPE_CSS, "GRP_CSS", 1);
  group(1, DCR_GRP_TYPE_DB, "GRP_DB", 3);
  for (int s = 0; s < 3; s++) {
    udbyte *e = &a[0x301000 + s * 0x10000];
    // Sequence numbers start at 10, so that a message naming an endpoint shows whether it took the
    // number or the slot.
    put16(e + DCR_EP_OFF_SEQNO, 10 + s);
    std::string name = "EP0" + std::to_string(s + 1);
    memcpy(e + DCR_EP_OFF_NAME, name.data(), name.size());
    memcpy(e + DCR_EP_OFF_HOST, "192.0.2.1", 9);
    put16(e + DCR_EP_OFF_PORT, 5236);
    seal(e, DCR_EP_OFF_CHECKSUM);
  }
  return a;
}

// Adds a readable cluster-resource set to the archive fixture, and the services through which the
// archive code asks for its endpoints. This server is EP01, so EP02 and EP03 are the others.
class ArchEpCheck : public ArchEnv {
 protected:
  void SetUp() override {
    ArchEnv::SetUp();
    ASSERT_TRUE(set_dir.ok());
    std::vector<std::string> dirs, table;
    std::string load;
    for (int i = 0; i < 3; i++) {
      std::string d = set_dir / ("d" + std::to_string(i));
      mkdir(d.c_str(), 0700);
      // The set is found through a comma-separated list of its directories, not of the files.
      load += (i ? "," : "") + d;
      table.push_back(d + "/disk" + std::to_string(i) + ".asm");
    }
    bytes area = make_area();
    for (unsigned i = 0; i < 3; i++) write_copy(table[i], i, table, area);
    char msg[512] = {};
    udint4 len = 0;
    ASSERT_EQ(dcr3_sys_init(nullptr, load.c_str(), 0, 1, msg, &len), 0) << msg;
    cfg_upper up;
    memset(&up, 0, sizeof up);
    dcr3_cfg_upper_fill(&up);
    cfg_upper_set(&up);
    ini_set_value(INI_VLX_NODE, 3);
  }
  // Undoes the setup backwards: the services go before the set they read, and the base fixture
  // comes last.
  void TearDown() override {
    cfg_upper_set(nullptr);
    dcr3_sys_destroy(nullptr);
    ArchEnv::TearDown();
  }
  sdint4 run(sdint4 lang = 1) {
    // The text starts full of z, so an empty result on success proves that the call wrote the
    // terminator.
    text.assign(256, 'z');
    sdint4 rc = arch_cfg_remote_all_other_ep_check(nullptr, lang, text.data(), 256);
    text.resize(strlen(text.c_str()));
    return rc;
  }
  testsupport::TempDir set_dir{"archset"};
  std::string text;
};

TEST_F(ArchEpCheck, EveryOtherEndpointNeedsARemoteDestination) {
  local("/vlx/a");
  // EP02 (working) lacks one first.
  EXPECT_EQ(run(), -8219);
  EXPECT_EQ(text, "Remote ARCHIVE does not config from VLX EP[11]");
  remote("/vlx/b", "EP02");
  // Then EP03, which is on the failed list.
  EXPECT_EQ(run(), -8219);
  EXPECT_EQ(text, "Remote ARCHIVE does not config from VLX EP[12]");
  remote("/vlx/c", "EP03");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(text, "");
  // Nothing to check on a single node or with the distributed file system.
  arch_cfg_sys_reset();
  ini_set_value(INI_VLX_NODE, 1);
  // The REMOTE destinations are gone by now, so the 0 here and in the next case can only mean that
  // the check was skipped.
  EXPECT_EQ(run(), 0);
  ini_set_value(INI_VLX_NODE, 2);
  ini_set_value(INI_DFS_INI, 1);
  EXPECT_EQ(run(), 0);
  ini_set_value(INI_DFS_INI, 0);
  // This server not on the disk: the query's code and text.
  ASSERT_EQ(ini_set_str_value(INI_INSTANCE_NAME, "EP09"), 0);
  // EP09 is none of the three endpoints on the disk. The node count of 2 and the switched-off
  // DFS_INI let the check run as far as the query.
  EXPECT_EQ(run(), -13203);
  EXPECT_FALSE(text.empty());
  // No cluster-resource services at all.
  cfg_upper_set(nullptr);
  EXPECT_EQ(run(), -13209);
}

}  // namespace
