// RDMA transport and listeners over librdmacm and libibverbs loaded at run
// time. The four verbs that the header makes inline calls (post send, post
// receive, poll and notify) go through the device context's operation
// table, as the header does.
#include "comm/comm_rdma.h"

#if __has_include(<infiniband/verbs.h>) && __has_include(<rdma/rdma_cma.h>)

#include <arpa/inet.h>
#include <errno.h>
#include <infiniband/verbs.h>
#include <netdb.h>
#include <poll.h>
#include <rdma/rdma_cma.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <unordered_set>
#include <vector>

#include "base/aq_print.h"
#include "err/elog.h"
#include "knl/mem2_pool.h"
#include "knl/rt_memobj.h"
#include "os/os_dll.h"
#include "os/os_mem.h"
#include "os/os_sync.h"
#include "os/os_thread.h"

namespace {

// Names looked up, librdmacm's first: the order of the table below.
const char *const kNames[27] = {"rdma_create_qp",
                                "rdma_destroy_qp",
                                "rdma_create_id",
                                "rdma_destroy_id",
                                "rdma_resolve_addr",
                                "rdma_resolve_route",
                                "rdma_connect",
                                "rdma_disconnect",
                                "rdma_bind_addr",
                                "rdma_listen",
                                "rdma_accept",
                                "rdma_get_cm_event",
                                "rdma_ack_cm_event",
                                "rdma_event_str",
                                "rdma_create_event_channel",
                                "rdma_destroy_event_channel",
                                "ibv_reg_mr",
                                "ibv_dereg_mr",
                                "ibv_alloc_pd",
                                "ibv_dealloc_pd",
                                "ibv_create_cq",
                                "ibv_destroy_cq",
                                "ibv_create_comp_channel",
                                "ibv_destroy_comp_channel",
                                "ibv_get_cq_event",
                                "ibv_ack_cq_events",
                                "ibv_wc_status_str"};
// Entries 0 to 15 are looked up in librdmacm and 16 to 26 in libibverbs, so a name added to the
// first group moves this border and the F indexes after it.
constexpr int kCmNames = 16;

// Zero until comm_rdma_load_libs has filled it. The f_ macros below call through it without a
// check, so the load must have succeeded first.
comm_rdma_funs g_funs;

// Typed views of the table.
#define F(i, type) reinterpret_cast<type>(g_funs.fn[i])
// The index is the position of the function's name in kNames and the cast supplies its C
// signature. Nothing ties the two together at build time: an entry moved in one place and not in
// the other calls the wrong function.
#define f_create_qp F(0, int (*)(rdma_cm_id *, ibv_pd *, ibv_qp_init_attr *))
#define f_destroy_qp F(1, void (*)(rdma_cm_id *))
#define f_create_id F(2, int (*)(rdma_event_channel *, rdma_cm_id **, void *, rdma_port_space))
#define f_destroy_id F(3, int (*)(rdma_cm_id *))
#define f_resolve_addr F(4, int (*)(rdma_cm_id *, sockaddr *, sockaddr *, int))
#define f_resolve_route F(5, int (*)(rdma_cm_id *, int))
#define f_connect F(6, int (*)(rdma_cm_id *, rdma_conn_param *))
#define f_disconnect F(7, int (*)(rdma_cm_id *))
#define f_bind_addr F(8, int (*)(rdma_cm_id *, sockaddr *))
#define f_listen F(9, int (*)(rdma_cm_id *, int))
#define f_accept F(10, int (*)(rdma_cm_id *, rdma_conn_param *))
#define f_get_cm_event F(11, int (*)(rdma_event_channel *, rdma_cm_event **))
#define f_ack_cm_event F(12, int (*)(rdma_cm_event *))
#define f_event_str F(13, const char *(*)(rdma_cm_event_type))
#define f_create_channel F(14, rdma_event_channel *(*)(void))
#define f_destroy_channel F(15, void (*)(rdma_event_channel *))
#define f_reg_mr F(16, ibv_mr *(*)(ibv_pd *, void *, size_t, int))
#define f_dereg_mr F(17, int (*)(ibv_mr *))
#define f_alloc_pd F(18, ibv_pd *(*)(ibv_context *))
#define f_dealloc_pd F(19, int (*)(ibv_pd *))
#define f_create_cq F(20, ibv_cq *(*)(ibv_context *, int, void *, ibv_comp_channel *, int))
#define f_destroy_cq F(21, int (*)(ibv_cq *))
#define f_create_comp F(22, ibv_comp_channel *(*)(ibv_context *))
#define f_destroy_comp F(23, int (*)(ibv_comp_channel *))
#define f_get_cq_event F(24, int (*)(ibv_comp_channel *, ibv_cq **, void **))
#define f_ack_cq_events F(25, void (*)(ibv_cq *, unsigned int))
#define f_wc_status_str F(26, const char *(*)(ibv_wc_status))

// The process-wide state: one device with its protection domain, the event channel of outgoing
// connections with its thread, and the queue sizes for new connections. The mutex guards the
// one-time creation of the device, the domain and the channel.
struct rdma_ctx {
  ibv_context *device;
  ibv_pd *pd;
  rdma_event_channel *cm_channel;
  sdint4 stop;  // atomic
  os_event2 thread_done;
  os_thread_t thread;
  os_mutex2 mutex;
  udint4 max_send_wr, max_recv_wr, cq_mod;
};
rdma_ctx *g_ctx;
// Events are processed, and connections released, one at a time: a
// connection that goes is never found through its identifier meanwhile.
std::recursive_mutex g_ev_mu;
// The identifiers of the connections not yet released (under g_ev_mu): an
// event read before a connection went names an identifier already freed,
// which must not be followed.
// Never destroyed: the connect thread may still read it while the process
// exits.
std::unordered_set<const rdma_cm_id *> &g_live_ids = *new std::unordered_set<const rdma_cm_id *>;
// The caller holds g_ev_mu. The identifier is compared as an address and not read, so one that is
// already freed may be passed.
bool live(const rdma_cm_id *id) { return id != nullptr && g_live_ids.count(id) != 0; }
// Listeners whose thread was started and not yet joined, so that the
// library's shut-down can end them.
std::mutex g_lsnr_mu;
// Guarded by g_lsnr_mu. The list does not own the listeners; comm_rdma_close_listener frees them.
std::vector<comm_rdma_listener *> g_lsnrs;

// Ends and joins the threads of the listeners (the caller holds g_lsnr_mu):
// all are asked first, so that their poll intervals overlap.
void join_listeners(comm_rdma_listener *const *ls, size_t n) {
  for (size_t i = 0; i < n; i++) __atomic_store_n(&ls[i]->exit, 1, __ATOMIC_RELEASE);
  for (size_t i = 0; i < n; i++) {
    comm_rdma_listener *l = ls[i];
    while (__atomic_load_n(&l->running, __ATOMIC_ACQUIRE) == 1) os_thread_sleep(10);
    // joinable is cleared after the join, so a second call for the same listener finds running at
    // 0 and nothing to join.
    if (l->joinable) {
      os_thread_join(l->thread);
      l->joinable = 0;
    }
    for (size_t k = 0; k < g_lsnrs.size(); k++)
      if (g_lsnrs[k] == l) {
        g_lsnrs.erase(g_lsnrs.begin() + static_cast<std::ptrdiff_t>(k));
        break;
      }
  }
}

// Formats into 512 bytes, a longer line being cut, and writes to stderr; a non-zero log also puts
// the line into the error log as a warning. An errno among the arguments is evaluated before the
// call, so the writes here cannot change it.
void say(sdint4 log, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void say(sdint4 log, const char *fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  aq_fprintf_inner(stderr, "%s", line);
  if (log) elog_report_ex(ELOG_WARNING, "%s", line);
}

}  // namespace

// One connection, with the rings that tie its work requests to memory. Receive slot i stands for
// block i of the area; send slots remember the host's objects until their sends complete. The
// event side reaches it through cm_id->context and the port side through vio.rdma_conn.
struct comm_rdma_conn {
  ibv_pd *pd;
  rdma_cm_id *cm_id;
  ibv_qp *qp;
  ibv_cq *send_cq, *recv_cq;
  ibv_comp_channel *send_channel, *recv_channel;
  // Sends posted and completions taken, successful ones in both cases. With cq_mod above 1 one
  // completion stands for cq_mod sends, so acks stays behind sends.
  udint8 sends, acks;
  udbyte *area;  // the allocation; blocks from the first 512-aligned byte
  udbyte *blocks;
  ibv_mr *recv_mr;
  udint4 mblk_size, max_send_wr, cq_mod, max_recv_wr;
  // Counts sends on the batched path alone. Send number p, counted from 1, uses slot (p - 1) %
  // max_send_wr.
  udint8 posted;
  // An object with flag 1 goes back to the host through hook 6; with another flag the slot is just
  // cleared.
  struct send_slot {
    void *object;
    udint4 flag;
  } * send_slots;
  struct recv_slot {
    udbyte *buf;
    udint4 len;  // 0 empty
    udint4 off;  // bytes of it already handed out
  } * recv_slots;
  // Running counts, not indexes: taken modulo max_recv_wr they give the slot that the next
  // completion fills and the slot that the next read empties. recv_taken does not pass recv_done.
  udint8 recv_done, recv_taken;
  udint4 conn_err;
  // Set to 1 once the connection stands and swapped back to 0 by the first disconnect, so that
  // later ones find nothing to do.
  udbyte connected;  // atomic
  // Wakes comm_rdma_server_connect_port on failure as well as on success; connected tells which it
  // was.
  os_event2 connect_done;
  void *mem;
  void *send_mem;  // the memory object the held send objects go back with
};

namespace {

void *comm_rdma_server_connect_thread(void *);

// Gives block i to the device for a coming message. Until its completion the block belongs to the
// device, so it is posted at build time and again after viordma_recv has emptied it. Posts must
// follow the ring order, since completions are matched to slots by counting and not by wr_id.
sdint4 comm_rdma_post_recv(comm_rdma_conn *c, udint4 i) {
  if (c->qp == nullptr) {
    say(0, "comm_rdma_post_recv:ibv_post_recv failed, qp null\n");
    return 0;
  }
  ibv_sge sge = {reinterpret_cast<uintptr_t>(c->recv_slots[i].buf), c->mblk_size, c->recv_mr->lkey};
  ibv_recv_wr wr{};
  wr.wr_id = i;
  wr.sg_list = &sge;
  wr.num_sge = 1;
  ibv_recv_wr *bad = nullptr;
  int rc = ibv_post_recv(c->qp, &wr, &bad);
  if (rc != 0) {
    say(0, "comm_rdma_post_recv:ibv_post_recv failed,errno is %d,desc is %s\n", rc, strerror(rc));
    return 0;
  }
  return 1;
}

// mr must cover the bytes from addr to addr + len. The length also travels as immediate data in
// network order, though the receive side here goes by the completion's byte count. Without
// signaled a successful send yields no completion of its own, which the batching relies on.
sdint4 comm_rdma_post_send_low(ibv_qp *qp, ibv_mr *mr, const void *addr, udint4 len,
                               bool signaled) {
  ibv_sge sge = {reinterpret_cast<uintptr_t>(addr), len, mr->lkey};
  ibv_send_wr wr{};
  wr.sg_list = &sge;
  wr.num_sge = 1;
  wr.opcode = IBV_WR_SEND_WITH_IMM;
  wr.imm_data = htonl(len);
  wr.send_flags = signaled ? IBV_SEND_SIGNALED : 0;
  ibv_send_wr *bad = nullptr;
  return ibv_post_send(qp, &wr, &bad) == 0;
}

// Waits for one send completion; 1 when it succeeded.
sdint4 comm_rdma_ack_wait(comm_rdma_conn *c) {
  ibv_cq *cq = nullptr;
  void *ctx = nullptr;
  ibv_wc wc;
  for (;;) {
    // The queue is polled before each wait on the channel and again after it was armed anew. A
    // completion that arrives between the poll and the arming may raise no event, and the next
    // poll finds it.
    int n = ibv_poll_cq(c->send_cq, 1, &wc);
    if (n > 0) break;
    if (n < 0) return 0;
    if (f_get_cq_event(c->send_channel, &cq, &ctx) != 0) {
      say(0, "comm_rdma_ack_wait:ibv_get_cq_event failed, errno is %d,desc is %s\n", errno,
          strerror(errno));
      return 0;
    }
    // ibv_destroy_cq waits until the events taken from the channel are acknowledged, so one left
    // out here would block the connection's release.
    f_ack_cq_events(cq, 1);
    if (ibv_req_notify_cq(c->send_cq, 0) != 0) {
      say(0, "comm_rdma_ack_wait:ibv_req_notify_cq failed, errno is %d,desc is %s\n", errno,
          strerror(errno));
      return 0;
    }
  }
  if (wc.status != IBV_WC_SUCCESS) {
    say(1, "comm_rdma_ack_wait status[%d->%s] is not IBV_WC_SUCCESS for [SEND]\n", wc.status,
        f_wc_status_str(wc.status));
    return 0;
  }
  c->acks++;
  return 1;
}

// The host's release of a send object (hook 6).
typedef void (*hook_release_fn)(void *mem, void *object);

// The slot is emptied whether or not an object went back, so the release at the end of the
// connection cannot return the same one twice.
void hand_back(void *mem, comm_rdma_conn::send_slot *slot) {
  if (slot->flag == 1 && slot->object != nullptr) {
    auto release = reinterpret_cast<hook_release_fn>(comm_get_hook(6));
    if (release != nullptr) release(mem, slot->object);
  }
  *slot = {nullptr, 0};
}

// A send object goes into the slot of the send just posted.
void comm_rdma_msg_obj_reg(void *mem, comm_rdma_conn *c, void *object, udint4 flag) {
  // posted was already raised for this send, hence the - 1: the first send, with posted at 1, goes
  // to slot 0.
  c->send_slots[(c->posted - 1) % c->max_send_wr] = {object, flag};
  if (object != nullptr) c->send_mem = mem;
}

// After a completion: the next cq_mod slots from the one after the newest
// send, whose sends are complete, go back to the host.
void comm_rdma_msg_obj_unreg(void *mem, comm_rdma_conn *c) {
  // With 128 slots and cq_mod 100 the first wait comes at posted = 128 and takes the completion of
  // send 100. The loop then clears slots 0 to 99, which hold sends 1 to 100. The next wait, at
  // posted = 228, clears 100 to 127 and 0 to 71, the slots of sends 101 to 200.
  for (udint4 i = 0; i < c->cq_mod && i < c->max_send_wr; i++)
    hand_back(mem, &c->send_slots[(c->posted + i) % c->max_send_wr]);
}

// Every send object still held, at the connection's release.
void release_send_objects(comm_rdma_conn *c) {
  if (c->send_slots == nullptr) return;
  for (udint4 i = 0; i < c->max_send_wr; i++) hand_back(c->send_mem, &c->send_slots[i]);
}

// Batched: a completion is asked for every cq_mod sends and waited for
// before the queue would overflow.
sdint4 comm_rdma_ack_wait_if_necessary(void *mem, comm_rdma_conn *c) {
  // Below max_send_wr the queue has room. From there on one wait falls due every cq_mod sends:
  // with 128 and 100, posted = 128 gives 100 % 100 = 0 and waits, 129 gives 1 and goes on, 228
  // gives 0 again. This needs a cq_mod not above max_send_wr, as otherwise the first wait would
  // come before a send that asks for a completion.
  if (c->posted < c->max_send_wr || (c->posted + c->cq_mod - c->max_send_wr) % c->cq_mod != 0)
    return 1;
  if (!comm_rdma_ack_wait(c)) return 0;
  comm_rdma_msg_obj_unreg(mem, c);
  return 1;
}

sdint4 comm_rdma_post_send(void *mem, comm_rdma_conn *c, ibv_mr *mr, const void *addr, udint4 len,
                           void *object, udint4 flag) {
  // Unbatched, the send is signaled and its completion awaited before the return; posted and the
  // slots are not used. On the batched path below, a return of 1 means that the send was queued,
  // and its object stays in the slot until a later completion covers it.
  if (c->cq_mod <= 1) {
    if (!comm_rdma_post_send_low(c->qp, mr, addr, len, true)) return 0;
    c->sends++;
    return comm_rdma_ack_wait(c);
  }
  if (!comm_rdma_ack_wait_if_necessary(mem, c)) return 0;
  // Raised before the post, so that the sends asking for a completion are the multiples of cq_mod:
  // 100, 200 and so on with cq_mod 100.
  c->posted++;
  if (!comm_rdma_post_send_low(c->qp, mr, addr, len, c->posted % c->cq_mod == 0)) return 0;
  c->sends++;
  comm_rdma_msg_obj_reg(mem, c, object, flag);
  return 1;
}

// Waits for receive completions and records them in the slots; 1 also on
// a time-out (the caller looks again).
sdint4 comm_rdma_post_recv_wait(comm_rdma_conn *c) {
  // The poll ends after about a second without an event, which lets viordma_recv look at the port
  // again.
  sdint4 r = comm_rdma_event_chnl_poll(c->recv_channel->fd);
  if (r < 0) {
    say(1, "comm_rdma_post_recv_wait: comm_rdma_event_chnl_poll failed, errno is %d, desc is %s.\n",
        errno, strerror(errno));
    return 0;
  }
  if (r == 0) return 1;
  ibv_cq *cq = nullptr;
  void *ctx = nullptr;
  if (f_get_cq_event(c->recv_channel, &cq, &ctx) != 0) return 0;
  f_ack_cq_events(cq, 1);
  // Armed before the queue is drained: a completion that arrives while the loop below runs raises
  // a new event and is not left unnoticed.
  if (ibv_req_notify_cq(c->recv_cq, 0) != 0) return 0;
  ibv_wc wc[16];
  // One event may stand for several completions, so the queue is read in lots of up to 16 until a
  // poll finds nothing.
  for (;;) {
    int n = ibv_poll_cq(c->recv_cq, 16, wc);
    if (n < 0) return 0;
    if (n == 0) break;
    for (int k = 0; k < n; k++) {
      if (wc[k].status != IBV_WC_SUCCESS) {
        say(1, "comm_rdma_post_recv_wait status[%d->%s] is not IBV_WC_SUCCESS for [RECV]\n",
            wc[k].status, f_wc_status_str(wc[k].status));
        return 0;
      }
      // The length is what arrived (never more than a block), not what the
      // peer wrote into the immediate.
      udint4 len = wc[k].byte_len < c->mblk_size ? wc[k].byte_len : c->mblk_size;
      // A reliable connection completes receives in the order in which they were posted, so
      // completion k of this lot belongs to slot recv_done + k. With 512 slots, recv_done at 510
      // and three completions these are slots 510, 511 and 0. The slot keeps its buf; the non-zero
      // len marks it as filled.
      c->recv_slots[(c->recv_done + k) % c->max_recv_wr] = {
          c->recv_slots[(c->recv_done + k) % c->max_recv_wr].buf, len, 0};
    }
    c->recv_done += n;
  }
  return 1;
}

comm_rdma_conn *conn_of(vio *v) { return static_cast<comm_rdma_conn *>(v->rdma_conn); }

// The pointer is cleared after the release, so a second call for the same vio finds no connection
// and does nothing.
void release_slot(vio *v) {
  comm_rdma_conn *c = conn_of(v);
  if (c != nullptr) comm_rdma_free_conn_res(c->mem, c);
  v->rdma_conn = nullptr;
}

sdint4 rdma_connect_slot(void *mem, comm_port *port, const char *host, udint2 port_no, sdint4 log,
                         void *arg) {
  return comm_rdma_server_connect_port(mem, port, host, port_no, log, arg);
}

void disconnect(rdma_cm_id *id) {
  if (id != nullptr && id->context != nullptr) comm_rdma_real_disconnect(id);
}

// Events of outgoing connections.
void comm_rdma_server_connect_process(rdma_cm_event *ev) {
  // Runs on the connect thread under g_ev_mu and moves an outgoing connection on by one step per
  // event: address resolved, route resolved, established. The first two steps start the next
  // request and return. A step that fails sets connect_done, so that the waiting caller wakes and
  // finds connected still at 0.
  rdma_cm_id *id = ev->id;
  if (!live(id)) return;
  auto *c = static_cast<comm_rdma_conn *>(id->context);
  if (c == nullptr) return;
  switch (ev->event) {
    case RDMA_CM_EVENT_ADDR_RESOLVED:
      // The device is known once the address is resolved, so the domain, the queues and the posted
      // receives are made here, ahead of the connect. The route then gets 500 ms.
      if (!comm_rdma_build_context(id->verbs, 1) || !comm_rdma_build_conn_res(c, 1)) {
        os_event2_set(&c->connect_done);
      } else if (f_resolve_route(id, 500) != 0) {
        say(1, "rdma_resolve_route failed, errno %d, desc is %s.\n", errno, strerror(errno));
        os_event2_set(&c->connect_done);
      }
      break;
    case RDMA_CM_EVENT_ROUTE_RESOLVED: {
      rdma_conn_param p;
      comm_rdma_build_params(&p);
      if (f_connect(id, &p) != 0) {
        say(1, "rdma_connect failed, errno %d, desc is %s.\n", errno, strerror(errno));
        os_event2_set(&c->connect_done);
      }
      break;
    }
    case RDMA_CM_EVENT_ESTABLISHED:
      // connected is set before the event, because the caller reads it as soon as it wakes.
      __atomic_store_n(&c->connected, 1, __ATOMIC_RELEASE);
      os_event2_set(&c->connect_done);
      elog_report_ex(ELOG_INFO, "comm_rdma_server_connect_process: RDMA_CM_EVENT_ESTABLISHED\n");
      break;
    case RDMA_CM_EVENT_DISCONNECTED:
      elog_report_ex(ELOG_INFO, "comm_rdma_server_connect_process: RDMA_CM_EVENT_DISCONNECTED\n");
      comm_rdma_real_disconnect(id);
      break;
    case RDMA_CM_EVENT_TIMEWAIT_EXIT:
      break;
    default:
      // Rejections and failed resolutions arrive here. Before the connection stands, connected is
      // 0 and the disconnect does nothing; the event set below is what ends the caller's wait.
      comm_rdma_real_disconnect(id);
      aq_fprintf_inner(stderr, "comm_rdma_server_connect_process: unknown event %d, %s.\n",
                       ev->event, f_event_str(ev->event));
      elog_report_ex(ELOG_WARNING, "comm_rdma_server_connect_process: unknown event %d, %s\n",
                     ev->event, f_event_str(ev->event));
      os_event2_set(&c->connect_done);
      break;
  }
}

// Serves the channel of outgoing connections until stop is set or an error ends the loop. In both
// cases thread_done is set on the way out, since comm_rdma_destroy waits for it before the join.
void *comm_rdma_server_connect_thread(void *) {
  srand(static_cast<unsigned>(time(nullptr)));
  aq_fprintf_inner(stdout, "comm_rdma_server_connect_thread is running ......\n");
  rdma_ctx *x = g_ctx;
  for (;;) {
    sdint4 r = comm_rdma_event_chnl_poll(x->cm_channel->fd);
    if (r == 0) {
      // stop is looked at when a poll runs out, so events already queued are handled first and the
      // shut-down needs about a second of quiet.
      if (__atomic_load_n(&x->stop, __ATOMIC_ACQUIRE)) break;
      continue;
    }
    rdma_cm_event *ev = nullptr;
    if (r < 0 || f_get_cm_event(x->cm_channel, &ev) != 0) {
      say(1, "comm_rdma_server_connect_thread: %s failed, errno is %d, desc is %s.\n",
          r < 0 ? "comm_rdma_event_chnl_poll" : "rdma_get_cm_event_fun", errno, strerror(errno));
      break;
    }
    // The event is copied and acknowledged before the lock is taken. rdma_destroy_id waits for
    // unacknowledged events of its identifier, and comm_rdma_destroy_conn calls it under g_ev_mu,
    // so acknowledging later could leave both threads waiting for each other. After the
    // acknowledgment just the identifier and the event code of the copy are used.
    rdma_cm_event copy = *ev;
    f_ack_cm_event(ev);
    std::lock_guard<std::recursive_mutex> g(g_ev_mu);
    comm_rdma_server_connect_process(&copy);
  }
  os_event2_set(&x->thread_done);
  return nullptr;
}

// Hooks of the host (slots numbered from 1).
typedef sdint4 (*hook_int_fn)(void);
typedef void (*hook_port_fn)(sdint4, sdint4, comm_port *);
typedef void (*hook_mal_fn)(comm_port *);

// none is the answer when the host has installed no hook in the slot. The callers here pass 0,
// which admits a connection, leaves a general listener running and counts as MAL state 0.
sdint4 hook_int(sdint4 slot, sdint4 none) {
  auto f = reinterpret_cast<hook_int_fn>(comm_get_hook(slot));
  return f != nullptr ? f() : none;
}

// The host's first-message hook (7) and hand-over hook (9) of AP ports.
typedef sdint4 (*hook_first_msg_fn)(void *mem, sdint4 flag, comm_port *port, udbyte **buffer,
                                    udint4 capacity, udint4 *length_out);
typedef rt_memobj *(*hook_memobj_fn)(sdint4 kind);
typedef void (*hook_ap_conn_fn)(void *ctx, udbyte *msg, udint4 length, comm_port *port,
                                const char *file, sdint4 line);

// Accepts a connection request: rdma_accept with the connection parameters.
sdint4 comm_rdma_listener_connect_request(rdma_cm_id *cm_id) {
  rdma_conn_param p;
  comm_rdma_build_params(&p);
  if (f_accept(cm_id, &p) != 0) {
    say(1, "comm_rdma_listener_connect_request: rdma_accept failed, errno is %d, desc is %s.\n",
        errno, strerror(errno));
    return 0;
  }
  return 1;
}

// A plain client port: hook 2 admits it, hook 5 takes it.
sdint4 comm_rdma_lsnr_port_create(rdma_ctx *, rdma_cm_id *cm_id) {
  // A non-zero answer refuses the connection. This function and the two like it below return 0
  // while the connection still belongs to accept_request, and 1 once the host has taken the port
  // together with its connection.
  if (hook_int(2, 0) != 0) return 0;
  auto *port = static_cast<comm_port *>(os_malloc(sizeof(comm_port)));
  if (port == nullptr) {
    say(1, "comm_rdma_lsnr_accept: os_malloc client_port failed,out of memory");
    return 0;
  }
  comm_port_init_low(port, VIO_TYPE_RDMA);
  auto take = reinterpret_cast<hook_port_fn>(comm_get_hook(5));
  if (!comm_rdma_comm_port_init(cm_id, port) || take == nullptr) {
    // The connection is detached before the port is freed, since accept_request releases it after
    // a 0.
    port->vio.rdma_conn = nullptr;
    os_free(port);
    return 0;
  }
  take(-1, 1, port);
  return 1;
}

// A port of AP kind 2 to 6: hook 2 admits it, the kind's memory object (hook
// 8) holds it, its first message comes through hook 7, and hook 9 takes the
// port with that message.
sdint4 comm_rdma_lsnr_port_create_for_ap(rdma_ctx *, rdma_cm_id *cm_id, sdint4 kind) {
  if (hook_int(2, 0) != 0) return 0;
  auto memobj_of = reinterpret_cast<hook_memobj_fn>(comm_get_hook(8));
  auto first_msg = reinterpret_cast<hook_first_msg_fn>(comm_get_hook(7));
  auto hand_over = reinterpret_cast<hook_ap_conn_fn>(comm_get_hook(9));
  // The port lives in the memory object of its kind, so the failure paths give it back with
  // rt_memobj_release and not with os_free.
  rt_memobj *mo = memobj_of != nullptr ? memobj_of(kind) : nullptr;
  auto *port = static_cast<comm_port *>(
      mo != nullptr ? rt_memobj_alloc(nullptr, mo, sizeof(comm_port), KX_FLINE) : nullptr);
  if (port == nullptr) {
    say(1, "comm_rdma_ap_lsnr_port_create: RT_MEM_ALLOC client_port failed,out of memory");
    return 0;
  }
  comm_port_init_low(port, VIO_TYPE_RDMA);
  if (!comm_rdma_comm_port_init(cm_id, port)) {
    port->vio.rdma_conn = nullptr;
    rt_memobj_release(nullptr, mo, port);
    return 0;
  }
  port->vio.recv_timeout = 0;
  port->vio.send_timeout = 0;
  udbyte first[1024];
  // Hook 7 may fill this array or point msg to another block, which is then freed here with
  // os_free. Neither outlives this function, so hook 9 has to copy what it wants to keep of the
  // message.
  udbyte *msg = first;
  udint4 len = 0;
  // A missing hook is treated like a failed first message. The close below already disconnects, so
  // the disconnect that accept_request makes afterwards finds connected at 0 and does nothing.
  if (first_msg == nullptr || hand_over == nullptr ||
      first_msg(nullptr, 0, port, &msg, sizeof first, &len) < 0) {
    // The caller releases the connection.
    port->vio.close(&port->vio);
    port->vio.rdma_conn = nullptr;
    if (msg != first) os_free(msg);
    rt_memobj_release(nullptr, mo, port);
    return 0;
  }
  hand_over(nullptr, msg, len, port, __FILE__, __LINE__);
  if (msg != first) os_free(msg);
  return 1;
}

// A MAL port, while the MAL state (hook 3) is 0 or 3: hook 4 takes it over.
sdint4 comm_rdma_lsnr_port_create_for_mal(rdma_ctx *, rdma_cm_id *cm_id) {
  // The state is asked again here although the listener's loop asks it too: it may have changed
  // since the event was read.
  const sdint4 st = hook_int(3, 0);
  if (st != 0 && st != 3) return 0;
  auto *port = static_cast<comm_port *>(os_malloc(sizeof(comm_port)));
  if (port == nullptr) return 0;
  comm_port_init_low(port, VIO_TYPE_RDMA);
  auto take = reinterpret_cast<hook_mal_fn>(comm_get_hook(4));
  if (!comm_rdma_comm_port_init(cm_id, port) || take == nullptr) {
    port->vio.rdma_conn = nullptr;
    os_free(port);
    return 0;
  }
  take(port);
  return 1;
}

// Accepts a connection request on a listener; the port goes to the host.
// Whatever fails after the resources were allocated releases them.
void accept_request(rdma_ctx *ctx, rdma_cm_id *id, sdint4 kind, bool mal) {
  if (!comm_rdma_build_context(id->verbs, 1)) {
    f_disconnect(id);
    return;
  }
  // A MAL connection gets the queue sizes of the context and with them batched sends; the others
  // get one send at a time and 16 receives.
  comm_rdma_conn *c = comm_rdma_alloc_conn_res(nullptr, id, mal ? 1 : 0);
  if (c == nullptr) return;
  // The first call posts the receives, so they are in place before the accept lets the peer send
  // its first message.
  if (!comm_rdma_build_conn_res(c, 1) || !comm_rdma_listener_connect_request(id)) {
    comm_rdma_free_conn_res(nullptr, c);
    return;
  }
  // Set right after the accept, because a failure below must find it at 1 in order to disconnect.
  // The ESTABLISHED event that follows on the listener's channel is merely logged.
  __atomic_store_n(&c->connected, 1, __ATOMIC_RELEASE);
  sdint4 made = 0;
  if (mal) {
    made = comm_rdma_lsnr_port_create_for_mal(ctx, id);
  } else if (kind == 0) {
    made = comm_rdma_lsnr_port_create(ctx, id);
  } else if (kind >= 2 && kind <= 6) {
    made = comm_rdma_lsnr_port_create_for_ap(ctx, id, kind);
  } else {
    aq_fprintf_inner(stderr, "comm_rdma_listener_event_process: unknow listener type\n");
    elog_report_ex(ELOG_INFO, "comm_rdma_listener_event_process: unknow listener type\n");
  }
  // The disconnect comes first, as the release destroys the identifier that it needs.
  if (!made) {
    comm_rdma_real_disconnect(id);
    comm_rdma_free_conn_res(nullptr, c);
  }
}

// An event of a general listener's channel.
void comm_rdma_listener_event_process(rdma_ctx *ctx, const rdma_cm_event *ev, sdint4 kind) {
  switch (ev->event) {
    case RDMA_CM_EVENT_ESTABLISHED:
      aq_fprintf_inner(stdout, "RDMA_CM_EVENT_ESTABLISHED\n");
      elog_report_ex(ELOG_INFO, "comm_rdma_listener_event_process: RDMA_CM_EVENT_ESTABLISHED\n");
      break;
    case RDMA_CM_EVENT_DISCONNECTED:
      aq_fprintf_inner(stdout, "RDMA_CM_EVENT_DISCONNECTED\n");
      elog_report_ex(ELOG_INFO, "comm_rdma_listener_event_process: RDMA_CM_EVENT_DISCONNECTED\n");
      // A port released in the meantime has taken its identifier with it, and live keeps the event
      // from following it. Otherwise the connection is disconnected but not freed: the port still
      // refers to it.
      if (live(ev->id)) disconnect(ev->id);
      break;
    case RDMA_CM_EVENT_CONNECT_REQUEST:
      accept_request(ctx, ev->id, kind, false);
      break;
    default:
      aq_fprintf_inner(stderr, "comm_rdma_listener_event_process: unknown event %d, %s.\n",
                       ev->event, f_event_str(ev->event));
      elog_report_ex(ELOG_WARNING, "comm_rdma_listener_event_process: unknown event %d, %s\n",
                     ev->event, f_event_str(ev->event));
      break;
  }
}

// An event of a MAL listener's channel.
void comm_rdma_mal_listener_event_process(rdma_ctx *ctx, const rdma_cm_event *ev) {
  switch (ev->event) {
    case RDMA_CM_EVENT_ESTABLISHED:
      aq_fprintf_inner(stdout, "comm_rdma_mal_listener_event_process:RDMA_CM_EVENT_ESTABLISHED\n");
      elog_report_ex(ELOG_INFO, "comm_rdma_mal_listener_event_process:RDMA_CM_EVENT_ESTABLISHED\n");
      break;
    case RDMA_CM_EVENT_DISCONNECTED:
      aq_fprintf_inner(stdout, "comm_rdma_mal_listener_event_process:RDMA_CM_EVENT_DISCONNECTED\n");
      elog_report_ex(ELOG_INFO,
                     "comm_rdma_mal_listener_event_process:RDMA_CM_EVENT_DISCONNECTED\n");
      // As with a general listener, the connection is disconnected if it still exists, and its
      // memory stays until the port is released.
      if (live(ev->id)) disconnect(ev->id);
      break;
    case RDMA_CM_EVENT_CONNECT_REQUEST:
      accept_request(ctx, ev->id, 0, true);
      break;
    default:
      aq_fprintf_inner(stderr, "comm_rdma_mal_listener_event_process: unknown event %d, %s.\n",
                       ev->event, f_event_str(ev->event));
      elog_report_ex(ELOG_WARNING, "comm_rdma_mal_listener_event_process: unknown event %d, %s\n",
                     ev->event, f_event_str(ev->event));
      break;
  }
}

void listener_loop(comm_rdma_listener *l, bool mal) {
  srand(static_cast<unsigned>(time(nullptr)));
  const char *name = mal ? "comm_rdma_mal_listener_thread" : "comm_rdma_listener_thread";
  __atomic_store_n(&l->running, 1, __ATOMIC_RELEASE);
  aq_fprintf_inner(stdout, "*****************%s running...\n", name);
  auto *ch = static_cast<rdma_event_channel *>(l->channel);
  // Asked before each poll and once more after an event was read, so a request that comes in while
  // the listener is stopping is not accepted. A general listener stops when hook 1 answers 6, a
  // MAL listener when hook 3 leaves 0 and 3.
  auto go_on = [&] {
    if (__atomic_load_n(&l->exit, __ATOMIC_ACQUIRE)) return false;
    if (mal) {
      sdint4 st = hook_int(3, 0);
      return st == 0 || st == 3;
    }
    return hook_int(1, 0) != 6;
  };
  while (go_on()) {
    sdint4 r = comm_rdma_event_chnl_poll(ch->fd);
    // A poll without an event leads back to go_on, which bounds how long a quiet listener
    // overlooks its exit flag.
    if (r == 0) continue;
    rdma_cm_event *ev = nullptr;
    if (r < 0 || f_get_cm_event(ch, &ev) != 0) {
      say(1, "%s: %s failed, errno is %d, desc is %s.\n", name,
          r < 0 ? "comm_rdma_event_chnl_poll" : "rdma_get_cm_event", errno, strerror(errno));
      break;
    }
    rdma_cm_event copy = *ev;
    // Acknowledged ahead of the lock for the same reason as in the connect thread. A connect
    // request brings a new identifier, which live does not know until comm_rdma_alloc_conn_res
    // enters it; that is why the check is made for DISCONNECTED and not here.
    f_ack_cm_event(ev);
    if (!go_on()) break;
    if (copy.id == nullptr) continue;
    // Held for the whole event, the host's hooks included. Allocating and releasing a connection
    // take the same mutex again on this thread, which is why it is recursive.
    std::lock_guard<std::recursive_mutex> g(g_ev_mu);
    if (mal)
      comm_rdma_mal_listener_event_process(g_ctx, &copy);
    else
      comm_rdma_listener_event_process(g_ctx, &copy, l->kind);
  }
  aq_fprintf_inner(stdout, "*****************%s stop...\n", name);
  // The thread's last use of the listener. join_listeners waits for this 0 before it joins.
  __atomic_store_n(&l->running, 0, __ATOMIC_RELEASE);
}

void *comm_rdma_listener_thread(void *listener) {
  listener_loop(static_cast<comm_rdma_listener *>(listener), false);
  return nullptr;
}
void *comm_rdma_mal_listener_thread(void *listener) {
  listener_loop(static_cast<comm_rdma_listener *>(listener), true);
  return nullptr;
}

}  // namespace

comm_rdma_funs *comm_rdma_funs_get(void) { return &g_funs; }

sdint4 comm_rdma_load_libs(void) {
  // verbs_lib is set after the whole table has been filled, so it doubles as the mark that the
  // libraries are loaded.
  if (g_funs.verbs_lib != nullptr) return 1;
  void *v = kx_dlopen2("libibverbs.so");
  void *m = v != nullptr ? kx_dlopen2("librdmacm.so") : nullptr;
  const char *missing = nullptr;
  if (v == nullptr || m == nullptr) missing = kx_dlopen_last_error();
  // The search stops at the first name that is not found. The table is then cleared as a whole, so
  // a later call starts afresh and does not meet a partly filled one.
  for (int i = 0; missing == nullptr && i < 27; i++) {
    g_funs.fn[i] = kx_dlsym(i < kCmNames ? m : v, kNames[i]);
    if (g_funs.fn[i] == nullptr) missing = kNames[i];
  }
  if (missing != nullptr) {
    aq_fprintf_inner(stdout, "comm_rdma_load_libs failed: %s\n", missing);
    kx_dlclose(m);
    kx_dlclose(v);
    memset(&g_funs, 0, sizeof g_funs);
    return 0;
  }
  g_funs.verbs_lib = v;
  g_funs.cm_lib = m;
  return 1;
}

sdint4 comm_rdma_unload_libs(void) {
  kx_dlclose(g_funs.cm_lib);
  kx_dlclose(g_funs.verbs_lib);
  // The table is cleared together with the libraries, because its pointers lead into them. The
  // objects made through it must be gone by then.
  memset(&g_funs, 0, sizeof g_funs);
  return 0;
}

sdint4 comm_rdma_init(void *, udint4 max_send_wr, udint4 max_recv_wr, udint4 cq_mod) {
  // A single zero replaces the three sizes together, since they have to fit one another: 64, 0 and
  // 10 become 128, 512 and 100.
  if (max_send_wr == 0 || max_recv_wr == 0 || cq_mod == 0) {
    max_send_wr = 128;
    max_recv_wr = 512;
    cq_mod = 100;
  }
  // On a later call the context stays and just the sizes change. Connections keep those they
  // copied when they were allocated.
  if (g_ctx == nullptr) {
    auto *x = static_cast<rdma_ctx *>(os_malloc(sizeof(rdma_ctx)));
    if (x == nullptr) {
      aq_fprintf_inner(stderr, "comm_rdma_build_context: out of memory.");
      elog_report_ex(ELOG_WARNING, "comm_rdma_build_context: out of memory.\n");
      return 0;
    }
    memset(x, 0, sizeof *x);
    os_mutex2_create(&x->mutex);
    os_mutex2_set_level(&x->mutex, -51);
    g_ctx = x;
  }
  g_ctx->max_send_wr = max_send_wr;
  g_ctx->max_recv_wr = max_recv_wr;
  g_ctx->cq_mod = cq_mod;
  return 1;
}

void comm_rdma_destroy(void *) {
  {
    // Listeners still running: their threads end, and what they hold of
    // rdma-core goes before the libraries do.
    std::lock_guard<std::mutex> g(g_lsnr_mu);
    // A copy, because join_listeners erases the entries from g_lsnrs as it goes.
    const std::vector<comm_rdma_listener *> ls = g_lsnrs;
    join_listeners(ls.data(), ls.size());
    for (comm_rdma_listener *l : ls) {
      if (l->cm_id != nullptr) f_destroy_id(l->cm_id);
      if (l->channel != nullptr) f_destroy_channel(static_cast<rdma_event_channel *>(l->channel));
      // Cleared so that a later comm_rdma_close_listener frees the listener's memory without
      // destroying these two a second time.
      l->cm_id = nullptr;
      l->channel = nullptr;
    }
  }
  // The listener threads, which use g_ctx, have ended by here. Next the connect thread ends, then
  // its channel, the domain and the mutex go. The libraries are closed last, since the calls
  // before that go through their table.
  rdma_ctx *x = g_ctx;
  if (x == nullptr) return;
  if (x->cm_channel != nullptr) {
    __atomic_store_n(&x->stop, 1, __ATOMIC_RELEASE);
    os_event2_wait(&x->thread_done);
    os_thread_join(x->thread);
    os_event2_free(&x->thread_done);
    f_destroy_channel(x->cm_channel);
  }
  if (x->pd != nullptr) f_dealloc_pd(x->pd);
  os_mutex2_free(&x->mutex);
  os_free(x);
  g_ctx = nullptr;
  comm_rdma_unload_libs();
}

sdint4 comm_rdma_build_conn_mgr(sdint4 log_flag) {
  if (g_ctx == nullptr && !comm_rdma_init(nullptr, 0, 0, 0)) return 0;
  os_mutex2_enter(&g_ctx->mutex);
  sdint4 ok = 1;
  // The channel doubles as the mark that the thread was started, so connects that run at the same
  // time start a single one. When its creation fails it stays null and the next call tries again.
  if (g_ctx->cm_channel == nullptr) {
    g_ctx->cm_channel = f_create_channel();
    if (g_ctx->cm_channel == nullptr) {
      say(log_flag,
          "comm_rdma_build_context: rdma_create_event_channel_fun failed,errno %d, desc is %s.\n",
          errno, strerror(errno));
      ok = 0;
    } else {
      // The event and stop have to be ready before the thread starts, as it may use them at once.
      os_event2_create(&g_ctx->thread_done);
      g_ctx->stop = 0;
      g_ctx->thread = os_thread_create(comm_rdma_server_connect_thread, nullptr, OS_THREAD_JOINABLE,
                                       "comm_rdma_server_connect_thread");
    }
  }
  os_mutex2_exit(&g_ctx->mutex);
  return ok;
}

sdint4 comm_rdma_context_inited(void) { return g_ctx != nullptr && g_ctx->device != nullptr; }

// The first device seen becomes the one for the process. The queue pairs and memory regions of the
// connections share its protection domain, and verbs objects of different devices cannot be
// combined, so a connection that arrives over a second device is refused.
sdint4 comm_rdma_build_context(ibv_context *device, sdint4 log_flag) {
  if (g_ctx == nullptr && !comm_rdma_init(nullptr, 0, 0, 0)) return 0;
  os_mutex2_enter(&g_ctx->mutex);
  sdint4 ok = 1;
  if (g_ctx->device == nullptr) {
    g_ctx->device = device;
    g_ctx->pd = f_alloc_pd(device);
    if (g_ctx->pd == nullptr) {
      say(log_flag, "comm_rdma_build_context: ibv_alloc_pd failed,errno %d, desc is %s.\n", errno,
          strerror(errno));
      // Reset so that the next connection tries again and does not take the device as ready
      // without a domain.
      g_ctx->device = nullptr;
      ok = 0;
    }
  } else if (g_ctx->device != device) {
    aq_fprintf_inner(stderr,
                     "comm_rdma_build_context: cannot handle events in more than one context.");
    if (log_flag)
      elog_report_ex(ELOG_WARNING,
                     "comm_rdma_build_context: cannot handle events in more than one context.\n");
    ok = 0;
  }
  os_mutex2_exit(&g_ctx->mutex);
  return ok;
}

// Makes the memory and the rings; the device objects follow in comm_rdma_build_conn_res. A sizes
// of 1 takes the context's queue sizes, another value gives one send at a time and 16 receives. On
// success the connection owns cm_id; when null is returned the identifier is still the caller's.
comm_rdma_conn *comm_rdma_alloc_conn_res(void *mem, rdma_cm_id *cm_id, sdint4 sizes) {
  auto *c = static_cast<comm_rdma_conn *>(os_malloc(sizeof(comm_rdma_conn)));
  if (c == nullptr) {
    say(1, "comm_rdma_alloc_conn_res: out of memory.\n");
    return nullptr;
  }
  memset(c, 0, sizeof *c);
  c->mem = mem;
  c->cm_id = cm_id;
  cm_id->context = c;
  {
    // From here on the event threads accept events for this identifier, until
    // comm_rdma_destroy_conn takes it out again.
    std::lock_guard<std::recursive_mutex> g(g_ev_mu);
    g_live_ids.insert(cm_id);
  }
  if (sizes == 1 && g_ctx != nullptr) {
    c->max_send_wr = g_ctx->max_send_wr;
    c->max_recv_wr = g_ctx->max_recv_wr;
    c->cq_mod = g_ctx->cq_mod;
    elog_report_ex(ELOG_INFO, "comm_rdma_alloc_conn_res:max_send_wr %d, max_recv_wr %d, cq_mod %d",
                   c->max_send_wr, c->max_recv_wr, c->cq_mod);
  } else {
    c->max_send_wr = 1;
    c->cq_mod = 1;
    c->max_recv_wr = 16;
  }
  c->mblk_size = COMM_RDMA_MBLK_SIZE;
  c->area =
      static_cast<udbyte *>(os_malloc(static_cast<size_t>(c->max_recv_wr) * c->mblk_size + 512));
  c->recv_slots = static_cast<comm_rdma_conn::recv_slot *>(
      os_malloc(sizeof(comm_rdma_conn::recv_slot) * c->max_recv_wr));
  c->send_slots = static_cast<comm_rdma_conn::send_slot *>(
      os_malloc(sizeof(comm_rdma_conn::send_slot) * c->max_send_wr));
  if (c->area == nullptr || c->recv_slots == nullptr || c->send_slots == nullptr) {
    os_free(c->area);
    os_free(c->recv_slots);
    os_free(c->send_slots);
    {
      // The identifier leaves the set before the caller can destroy it, as otherwise a late event
      // would be followed into freed memory.
      std::lock_guard<std::recursive_mutex> g(g_ev_mu);
      g_live_ids.erase(cm_id);
    }
    cm_id->context = nullptr;
    os_free(c);
    say(1, "comm_rdma_alloc_conn_res: out of memory.\n");
    return nullptr;
  }
  // Rounds up to the next multiple of 512: an area at 0x1010 gives blocks at 0x1200. At most 511
  // bytes are skipped, which the 512 extra bytes of the allocation cover.
  c->blocks =
      reinterpret_cast<udbyte *>((reinterpret_cast<uintptr_t>(c->area) + 511) & ~uintptr_t{511});
  memset(c->send_slots, 0, sizeof(comm_rdma_conn::send_slot) * c->max_send_wr);
  // Slot i is tied to block i for the life of the connection; a len of 0 marks it as empty.
  for (udint4 i = 0; i < c->max_recv_wr; i++)
    c->recv_slots[i] = {c->blocks + static_cast<size_t>(i) * c->mblk_size, 0, 0};
  os_event2_create(&c->connect_done);
  return c;
}

namespace {

// The queue pair on the identifier: reliable connected, over the two
// completion queues, one scatter entry each way.
sdint4 comm_rdma_build_conn(rdma_cm_id *cm_id, comm_rdma_conn *c, sdint4 log_flag) {
  // The initializer leaves sq_sig_all at 0, so that just the sends which ask for it produce a
  // completion on success. Without that the count of one completion per cq_mod sends would not
  // hold.
  ibv_qp_init_attr qa{};
  qa.send_cq = c->send_cq;
  qa.recv_cq = c->recv_cq;
  qa.qp_type = IBV_QPT_RC;
  qa.cap.max_send_wr = c->max_send_wr;
  qa.cap.max_recv_wr = c->max_recv_wr;
  qa.cap.max_send_sge = 1;
  qa.cap.max_recv_sge = 1;
  if (f_create_qp(cm_id, g_ctx->pd, &qa) != 0) {
    say(log_flag, "comm_rdma_build_conn: rdma_create_qp failed,errno %d, desc is %s.\n", errno,
        strerror(errno));
    return 0;
  }
  return 1;
}

// Receive buffers are written by the local device only: the peer gets no
// remote write into client memory.
sdint4 comm_rdma_reg_mr(void *addr, size_t length, ibv_mr **mr_out) {
  *mr_out = f_reg_mr(g_ctx->pd, addr, length, IBV_ACCESS_LOCAL_WRITE);
  if (*mr_out == nullptr) {
    say(1, "comm_rdma_reg_mr: ibv_reg_mr failed, errno is %d, desc is %s.\n", errno,
        strerror(errno));
    return 0;
  }
  return 1;
}

void comm_rdma_dereg_mr(ibv_mr *mr) {
  // The check lets a connection be released whose build failed before its region was registered.
  if (mr != nullptr) f_dereg_mr(mr);
}

}  // namespace

// Builds in the order of dependence: channels, completion queues, queue pair, memory region,
// receives. On failure nothing is undone here; what was made stays in c for
// comm_rdma_free_conn_res, so each result goes into its field at once.
sdint4 comm_rdma_build_conn_res(comm_rdma_conn *c, sdint4 log_flag) {
  ibv_context *dev = c->cm_id->verbs;
  c->send_channel = f_create_comp(dev);
  c->recv_channel = c->send_channel != nullptr ? f_create_comp(dev) : nullptr;
  if (c->recv_channel == nullptr) {
    say(log_flag,
        "comm_rdma_build_conn_res: ibv_create_comp_channel failed,errno %d, desc is %s.\n", errno,
        strerror(errno));
    return 0;
  }
  c->send_cq = f_create_cq(dev, static_cast<int>(c->max_send_wr), c, c->send_channel, 0);
  c->recv_cq = c->send_cq != nullptr
                   ? f_create_cq(dev, static_cast<int>(c->max_recv_wr), c, c->recv_channel, 0)
                   : nullptr;
  if (c->recv_cq == nullptr) {
    say(log_flag, "comm_rdma_build_conn_res: ibv_create_cq failed,errno %d, desc is %s.\n", errno,
        strerror(errno));
    return 0;
  }
  // Both queues are armed before there is a queue pair, so that the first completion already
  // raises an event on its channel.
  if (ibv_req_notify_cq(c->send_cq, 0) != 0 || ibv_req_notify_cq(c->recv_cq, 0) != 0) {
    say(log_flag, "comm_rdma_build_conn_res: ibv_req_notify_cq failed,errno %d, desc is %s.\n",
        errno, strerror(errno));
    return 0;
  }
  if (!comm_rdma_build_conn(c->cm_id, c, log_flag)) return 0;
  // rdma_create_qp leaves the queue pair in the identifier; comm_rdma_post_recv and the sends take
  // it from c.
  c->qp = c->cm_id->qp;
  if (!comm_rdma_reg_mr(c->blocks, static_cast<size_t>(c->max_recv_wr) * c->mblk_size, &c->recv_mr))
    return 0;
  // Posted in slot order from 0, where recv_done and recv_taken start as well.
  for (udint4 i = 0; i < c->max_recv_wr; i++)
    if (!comm_rdma_post_recv(c, i)) return 0;
  c->pd = g_ctx->pd;
  return 1;
}

namespace {

// The queue pair, the identifier, the completion queues and their channels
// of a connection, each when present.
void comm_rdma_destroy_conn(void *, comm_rdma_conn *c) {
  // The order matters: the queue pair goes before the identifier it hangs on and before the
  // completion queues it uses, and the queues go before their channels. ibv_destroy_cq fails while
  // a queue pair is still attached.
  std::lock_guard<std::recursive_mutex> g(g_ev_mu);
  if (c->qp != nullptr) f_destroy_qp(c->cm_id);
  if (c->cm_id != nullptr) {
    // Taken out before it is destroyed, since its address may come back later as that of a new
    // identifier.
    g_live_ids.erase(c->cm_id);
    c->cm_id->context = nullptr;
    f_destroy_id(c->cm_id);
  }
  if (c->recv_cq != nullptr) f_destroy_cq(c->recv_cq);
  if (c->recv_channel != nullptr) f_destroy_comp(c->recv_channel);
  if (c->send_cq != nullptr) f_destroy_cq(c->send_cq);
  if (c->send_channel != nullptr) f_destroy_comp(c->send_channel);
}

}  // namespace

// Also releases a connection that was only partly built: the missing parts are null from the
// memset at allocation and are skipped. The lock keeps the event threads away from c while it
// goes, and comm_rdma_destroy_conn takes it a second time. The identifier is destroyed too, so the
// caller must not do that again.
void comm_rdma_free_conn_res(void *mem, comm_rdma_conn *c) {
  if (c == nullptr) return;
  std::lock_guard<std::recursive_mutex> g(g_ev_mu);
  comm_rdma_dereg_mr(c->recv_mr);
  release_send_objects(c);
  comm_rdma_destroy_conn(mem, c);
  os_event2_free(&c->connect_done);
  // The blocks are freed after the queue pair is gone, as the device could write into posted ones
  // until then.
  os_free(c->area);
  os_free(c->recv_slots);
  os_free(c->send_slots);
  os_free(c);
}

// Used for both directions, the connect and the accept. 7 is the largest value these two retry
// counts can take, and for rnr_retry_count it means no limit: a peer that has no receive posted
// for a while delays the sender and does not break the connection.
void comm_rdma_build_params(rdma_conn_param *p) {
  memset(p, 0, sizeof *p);
  p->responder_resources = 1;
  p->initiator_depth = 1;
  p->retry_count = 7;
  p->rnr_retry_count = 7;
}

// The exchange lets just one caller through when the port's close and a DISCONNECTED event meet.
// The identifier must still exist, since its context is read first.
void comm_rdma_real_disconnect(rdma_cm_id *id) {
  auto *c = static_cast<comm_rdma_conn *>(id->context);
  if (c != nullptr && __atomic_exchange_n(&c->connected, 0, __ATOMIC_ACQ_REL) == 1)
    f_disconnect(id);
}

// Gives 0 after a second without an event, a positive number when poll reports something on fd,
// and -1 on an error. A signal starts the second anew, for four tries in total; if the last one is
// interrupted too the result is -1, which the threads take as a failure.
sdint4 comm_rdma_event_chnl_poll(int fd) {
  pollfd p = {fd, POLLIN, 0};
  for (int i = 0; i < 4; i++) {
    int r = ::poll(&p, 1, 1000);
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
  }
  return -1;
}

sdint4 comm_rdma_comm_port_init(rdma_cm_id *id, comm_port *port) {
  vio *v = &port->vio;
  v->type = VIO_TYPE_RDMA;
  // sd carries the address of the identifier in place of a socket number. viordma_close and
  // viordma_peer_addr cast it back; 0 means that the port was closed.
  v->sd = static_cast<sdint8>(reinterpret_cast<intptr_t>(id));
  v->rdma_conn = id->context;
  v->vio_errno = viordma_error;
  v->recv = viordma_recv;
  v->peek = viordma_peek;
  v->send = viordma_send;
  v->close = viordma_close;
  v->peer_addr = viordma_peer_addr;
  v->setnodelay = viordma_setnodelay;
  v->reset_linger = viordma_reset_linger;
  v->setkeepalive = viordma_setkeepalive;
  v->settimeout = viordma_settimeout;
  v->free = viordma_free;
  return 1;
}

// Starts the address resolution and then waits while the connect thread takes the further steps in
// comm_rdma_server_connect_process. A failure leaves a client error in the port and returns 0 with
// the connection released. sizes points to the value for comm_rdma_alloc_conn_res, with null
// standing for 0.
sdint4 comm_rdma_server_connect_port(void *mem, comm_port *port, const char *host, udint2 port_no,
                                     sdint4 log, void *sizes) {
  if (!comm_rdma_load_libs() || !comm_rdma_build_conn_mgr(log)) {
    comm_port_set_client_err(port, CR_UNKNOWN_ERROR);
    return 0;
  }
  const char *h = host != nullptr && host[0] != '\0' ? host : "127.0.0.1";
  if (port_no == 0) port_no = COMM_DEFAULT_PORT;
  // The largest port, 65535, needs six bytes with its closing zero.
  char service[8];
  snprintf(service, sizeof service, "%u", static_cast<unsigned>(port_no));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo *res = nullptr;
  if (getaddrinfo(h, service, &hints, &res) != 0 || res == nullptr) {
    say(log,
        "comm_rdma_server_connect_port cannot get the address information, server name is %s, port "
        "is %s.\n",
        h, service);
    comm_port_set_client_err(port, CR_UNKNOWN_HOST, h, 0);
    return 0;
  }
  rdma_cm_id *id = nullptr;
  if (f_create_id(g_ctx->cm_channel, &id, nullptr, RDMA_PS_TCP) != 0) {
    say(log, "rdma_create_id failed, host %s, port %s, errno %d, desc is %s.\n", h, service, errno,
        strerror(errno));
    freeaddrinfo(res);
    comm_port_set_client_err(port, CR_CONNECTION_ERROR, h, errno);
    return 0;
  }
  comm_rdma_conn *c =
      comm_rdma_alloc_conn_res(mem, id, sizes != nullptr ? *static_cast<sdint4 *>(sizes) : 0);
  if (c == nullptr) {
    freeaddrinfo(res);
    // No connection owns the identifier yet, so it is destroyed directly; from here on
    // comm_rdma_free_conn_res does that.
    f_destroy_id(id);
    comm_port_set_client_err(port, CR_OUT_OF_MEMORY);
    return 0;
  }
  // Just the first address found is tried. Once this call has succeeded the connect thread may
  // work on c at the same time as this one.
  sdint4 rc = f_resolve_addr(id, nullptr, res->ai_addr, static_cast<int>(port->connect_timeout));
  freeaddrinfo(res);
  if (rc != 0) {
    say(log, "rdma_resolve_addr failed, errno %d, desc is %s.\n", errno, strerror(errno));
    comm_rdma_free_conn_res(mem, c);
    comm_port_set_client_err(port, CR_CONN_HOST_ERROR, h, static_cast<sdint4>(port_no), errno);
    return 0;
  }
  // The manager reports the outcome; a listener that never answers costs
  // the connect time-out, not a wait without end.
  const sdint4 wait = port->connect_timeout > 0 ? static_cast<sdint4>(port->connect_timeout) : -1;
  if (wait < 0)
    os_event2_wait(&c->connect_done);
  else
    os_event2_wait_timeout(&c->connect_done, wait);
  // The flag decides and not the way the wait ended, because a failed step sets connect_done as
  // well. After a time-out the release takes the identifier out of g_live_ids, so events that
  // still come for it are dropped.
  if (__atomic_load_n(&c->connected, __ATOMIC_ACQUIRE) != 1) {
    comm_rdma_free_conn_res(mem, c);
    port->vio.type = VIO_TYPE_CLOSED;
    comm_port_set_client_err(port, CR_CONN_HOST_ERROR, h, static_cast<sdint4>(port_no),
                             ECONNREFUSED);
    return 0;
  }
  comm_rdma_comm_port_init(id, port);
  return 1;
}

void comm_rdma_conn_sizes(const comm_rdma_conn *c, comm_rdma_sizes *out) {
  *out = {c->max_send_wr, c->max_recv_wr, c->cq_mod, c->mblk_size};
}

udint8 comm_rdma_conn_acks(const comm_rdma_conn *c) { return c->acks; }

// Stays in force for the sends that follow, until comm_rdma_send_mr_reset. mr has to cover the
// buffers given to viordma_send. On the batched path mem and object are kept, and hook 6 gets them
// when flag is 1.
void comm_rdma_send_mr_set(void *mem, comm_port *port, void *mr, void *object, udbyte flag) {
  port->vio.rdma_send_mr = mr;
  port->vio.rdma_send_obj = object;
  port->vio.rdma_send_flag = flag;
  port->vio.rdma_send_memobj = mem;
}

void comm_rdma_send_mr_reset(comm_port *port) {
  port->vio.rdma_send_mr = nullptr;
  port->vio.rdma_send_obj = nullptr;
  port->vio.rdma_send_flag = 0;
  port->vio.rdma_send_memobj = nullptr;
}

sdint4 viordma_error(vio *) { return errno; }

// Reports data without looking at the slots, so a receive made after it may still have to wait.
sdint8 viordma_peek(vio *, void *, size_t) { return 1; }

// A queue pair has no socket options, and its resources go with the port's
// release, not with the vio.
sdint4 viordma_setnodelay(vio *) { return 0; }
sdint4 viordma_setkeepalive(vio *, sdint4) { return 0; }
sdint4 viordma_settimeout(vio *, sdint4, udint4) { return 0; }
sdint4 viordma_reset_linger(vio *) { return 0; }
void viordma_free(vio *) {}

// Sends one message per block, because a message has to fit into one receive block: with blocks of
// 1000 bytes, 2500 bytes go out as 1000, 1000 and 500. The result is the full length or -1; after
// a -1 the earlier blocks may already have been sent.
sdint8 viordma_send(vio *v, const void *buffer, size_t length) {
  comm_rdma_conn *c = conn_of(v);
  if (v->type != VIO_TYPE_RDMA || v->sd == 0 || c == nullptr) return -1;
  ibv_mr *mr = static_cast<ibv_mr *>(v->rdma_send_mr);
  bool own = false;
  if (mr == nullptr) {
    mr = f_reg_mr(g_ctx->pd, const_cast<void *>(buffer), length, IBV_ACCESS_LOCAL_WRITE);
    if (mr == nullptr) {
      c->conn_err = CR_RDMA_REG_MR_ERROR;
      return -1;
    }
    own = true;
  }
  const auto *p = static_cast<const udbyte *>(buffer);
  sdint8 result = static_cast<sdint8>(length);
  for (size_t off = 0; off < length; off += c->mblk_size) {
    const udint4 n = static_cast<udint4>(length - off < c->mblk_size ? length - off : c->mblk_size);
    // The port's send object goes with the last block.
    const bool last = off + n >= length;
    if (!comm_rdma_post_send(v->rdma_send_memobj, c, mr, p + off, n,
                             last ? v->rdma_send_obj : nullptr, last ? v->rdma_send_flag : 0)) {
      result = -1;
      break;
    }
  }
  if (own) comm_rdma_dereg_mr(mr);
  return result;
}

// Hands out bytes of one message per call and waits until there is one. With a message of 100
// bytes and a buffer of 60, the first call returns 60 and leaves off at 60. The second returns the
// other 40, empties the slot, posts its block again and moves recv_taken on.
sdint8 viordma_recv(vio *v, void *buffer, size_t length) {
  for (;;) {
    comm_rdma_conn *c = conn_of(v);
    // Checked again on each turn of the loop, so a port that was closed during the wait ends the
    // receive with -1.
    if (v->type != VIO_TYPE_RDMA || c == nullptr) return -1;
    const udint4 i = static_cast<udint4>(c->recv_taken % c->max_recv_wr);
    comm_rdma_conn::recv_slot &s = c->recv_slots[i];
    if (s.len > 0) {
      // A caller buffer smaller than the block takes what fits; the rest stays
      // for the next receive.
      const udint4 left = s.len - s.off;
      const udint4 n = static_cast<udint4>(length < left ? length : left);
      memcpy(buffer, s.buf + s.off, n);
      s.off += n;
      if (s.off == s.len) {
        s.len = s.off = 0;
        // Posted once the last byte has been copied out and not before, since the device may
        // overwrite the block as soon as it has it.
        if (!comm_rdma_post_recv(c, i)) return -1;
        c->recv_taken++;
      }
      return n;
    }
    if (!comm_rdma_post_recv_wait(c)) return -1;
  }
}

// Disconnects but frees nothing: the connection stays in rdma_conn until release_slot. With sd at
// 0 the port no longer leads to the identifier, which goes with the connection. A second close
// returns at once.
sdint4 viordma_close(vio *v) {
  if (v->type == VIO_TYPE_CLOSED) return 0;
  v->type = VIO_TYPE_CLOSED;
  auto *id = reinterpret_cast<rdma_cm_id *>(static_cast<intptr_t>(v->sd));
  v->sd = 0;
  if (id != nullptr) comm_rdma_real_disconnect(id);
  return 0;
}

// The address comes from the identifier's route, so it can be asked for until the port is closed;
// after that the result is 1. A family other than the two below gives 0 and leaves the outputs as
// they were.
sdint4 viordma_peer_addr(vio *v, char *host_out, udint2 *port_out, sdint4) {
  auto *id = reinterpret_cast<rdma_cm_id *>(static_cast<intptr_t>(v->sd));
  if (id == nullptr) return 1;
  const sockaddr *a = reinterpret_cast<const sockaddr *>(&id->route.addr.dst_addr);
  if (a->sa_family == AF_INET) {
    const auto *in = reinterpret_cast<const sockaddr_in *>(a);
    if (port_out) *port_out = ntohs(in->sin_port);
    if (host_out) inet_ntop(AF_INET, &in->sin_addr, host_out, VIO_PEER_HOST_SIZE);
  } else if (a->sa_family == AF_INET6) {
    const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(a);
    if (port_out) *port_out = ntohs(in6->sin6_port);
    if (host_out) inet_ntop(AF_INET6, &in6->sin6_addr, host_out, VIO_PEER_HOST_SIZE);
  }
  return 0;
}

sdint4 comm_rdma_create_listener(void *, udint2 port_no, sdint4 kind,
                                 comm_rdma_listener **listener_out) {
  *listener_out = nullptr;
  if (!comm_rdma_load_libs() || !comm_rdma_build_conn_mgr(1)) return 0;
  auto *l = static_cast<comm_rdma_listener *>(os_malloc(sizeof(comm_rdma_listener)));
  if (l == nullptr) {
    say(1, "comm_rdma_create_listener: out of memory.\n");
    return 0;
  }
  memset(l, 0, sizeof *l);
  l->kind = kind;
  // The listener has a channel of its own, apart from the one for outgoing connections, so its
  // thread reads no events but those of this listener and the connections that come through it.
  rdma_event_channel *ch = f_create_channel();
  rdma_cm_id *id = nullptr;
  // The address field stays zero, which binds the port on all local IPv4 addresses.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_no);
  // The steps run until one fails, and what then names it for the message. The clean-up undoes
  // what exists by then, with the identifier going before the channel it reports to.
  const char *what = nullptr;
  if (ch == nullptr)
    what = "rdma_create_event_channel";
  else if (f_create_id(ch, &id, nullptr, RDMA_PS_TCP) != 0)
    what = "rdma_create_id";
  else if (f_bind_addr(id, reinterpret_cast<sockaddr *>(&a)) != 0)
    what = "rdma_bind_addr";
  else if (f_listen(id, 10) != 0)
    what = "rdma_listen";
  if (what != nullptr) {
    say(1, "comm_rdma_create_listener: %s failed, port %u, errno %d, desc is %s.\n", what,
        static_cast<unsigned>(port_no), errno, strerror(errno));
    if (id != nullptr) f_destroy_id(id);
    if (ch != nullptr) f_destroy_channel(ch);
    os_free(l);
    return 0;
  }
  // No thread runs yet. One of the two calls that create a listener thread has to follow before
  // connection requests are answered.
  l->cm_id = id;
  l->channel = ch;
  *listener_out = l;
  return 1;
}

namespace {
// running is 1 before the thread exists, so the listener counts as running from the moment this
// returns. The lock keeps join_listeners from finding the entry before thread and joinable are
// filled in.
void start_listener(comm_rdma_listener *l, void *(*body)(void *), const char *name) {
  std::lock_guard<std::mutex> g(g_lsnr_mu);
  __atomic_store_n(&l->running, 1, __ATOMIC_RELEASE);
  l->thread = os_thread_create(body, l, OS_THREAD_JOINABLE, name);
  l->joinable = 1;
  g_lsnrs.push_back(l);
}
}  // namespace

void comm_rdma_create_listener_thread(comm_rdma_listener *l) {
  start_listener(l, comm_rdma_listener_thread, "comm_rdma_listener_thread");
}

void comm_rdma_create_mal_listener_thread(comm_rdma_listener *l) {
  start_listener(l, comm_rdma_mal_listener_thread, "comm_rdma_mal_listener_thread");
}

// Returns after the thread has finished the event in hand, noticed the exit flag and been joined.
// It must not be called from a hook on the listener's own thread, which would then wait for
// itself.
void comm_rdma_exit_lsnr_thread(comm_rdma_listener *l) {
  std::lock_guard<std::mutex> g(g_lsnr_mu);
  join_listeners(&l, 1);
}

void comm_rdma_close_listener(void *, comm_rdma_listener *l) {
  if (l == nullptr) return;
  // A thread still running would read the channel that goes here.
  comm_rdma_exit_lsnr_thread(l);
  // The identifier goes before the channel it reports to. Both are null when comm_rdma_destroy has
  // already released them, and just the memory is left to free.
  if (l->cm_id != nullptr) f_destroy_id(l->cm_id);
  if (l->channel != nullptr) f_destroy_channel(static_cast<rdma_event_channel *>(l->channel));
  os_free(l);
}

void comm_rdma_register(void) {
  static std::once_flag once;
  // However often this is called, the table is written once, and callers that come at the same
  // time wait until that is done.
  std::call_once(once, [] {
    comm_transport_plugins *pl = comm_get_transport_plugins();
    pl->rdma_connect = rdma_connect_slot;
    pl->rdma_release = release_slot;
  });
}

#else  // without the rdma-core headers RDMA ports fail their connect

// The pointers in this table are null, so nothing can be called through it.
comm_rdma_funs *comm_rdma_funs_get(void) {
  static comm_rdma_funs f;
  return &f;
}
// The same answer as for libraries that could not be opened.
sdint4 comm_rdma_load_libs(void) { return 0; }
sdint4 comm_rdma_unload_libs(void) { return 0; }
void comm_rdma_destroy(void *) {}
// Leaves the RDMA slots of the transport table as they are.
void comm_rdma_register(void) {}

#endif
