// Stand-in for libibverbs, for tests on machines without an RDMA device: one
// or two device contexts whose operation table posts to queue pairs held in
// this process, completion queues as in-process queues, and completion
// channels as pipes. librdmacm's stand-in pairs the queue pairs through the
// standin_* calls below.
#pragma GCC visibility push(default)
#include <fcntl.h>
#include <infiniband/verbs.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <vector>

#include "tools/rdma_standin/standin.h"

namespace {

// Guards the completion queues, the queue pairs with their peer links, and the list of sends.
std::recursive_mutex g_mu;

// ch stays first for the cast back from the caller's pointer. last is the completion queue that
// wrote to the pipe most recently, which ibv_get_cq_event reports.
struct fake_chan {
  ibv_comp_channel ch;
  int wfd;
  ibv_cq *last;
};

struct fake_cq {
  ibv_cq cq;
  std::deque<ibv_wc> q;
  // A one-shot request: notify clears it when it fires, and the user must ask again for the next
  // event.
  bool armed = false;
};

struct posted {
  uint64_t id;
  void *addr;
  uint32_t len;
};

// inbox and inbox_imm run in parallel: entry i of one belongs to entry i of the other, so they are
// pushed and popped together.
struct fake_qp {
  ibv_qp qp;
  fake_qp *peer = nullptr;
  std::deque<posted> recvs;
  std::deque<std::vector<uint8_t>> inbox;  // sends waiting for a receive
  std::deque<uint32_t> inbox_imm;
};

ibv_context g_dev[2];
std::vector<standin_send> g_sends;
int g_last_access = 0;

// Writes one byte only if the queue is armed, holds a completion and has a channel. Three
// completions after one arming thus give one event, and the reader must poll until the queue is
// empty.
void notify(fake_cq *c) {
  if (c->armed && !c->q.empty() && c->cq.channel != nullptr) {
    c->armed = false;
    auto *ch = reinterpret_cast<fake_chan *>(c->cq.channel);
    ch->last = &c->cq;
    char b = 1;
    ssize_t n = write(ch->wfd, &b, 1);
    (void)n;
  }
}

void push(ibv_cq *cq, const ibv_wc &wc) {
  auto *c = reinterpret_cast<fake_cq *>(cq);
  c->q.push_back(wc);
  notify(c);
}

// Matches the oldest receive with the oldest message until either runs out, so the order of sends
// is kept. The caller holds g_mu. It runs after a send, a receive or a pairing, whichever supplies
// the missing half.
void deliver(fake_qp *q) {
  while (!q->recvs.empty() && !q->inbox.empty()) {
    posted r = q->recvs.front();
    q->recvs.pop_front();
    std::vector<uint8_t> d = std::move(q->inbox.front());
    q->inbox.pop_front();
    uint32_t imm = q->inbox_imm.front();
    q->inbox_imm.pop_front();
    ibv_wc wc{};
    wc.wr_id = r.id;
    wc.opcode = IBV_WC_RECV;
    wc.wc_flags = IBV_WC_WITH_IMM;
    wc.imm_data = imm;
    // A message of 100 bytes for a receive of 64 completes with the length error and leaves the
    // buffer untouched. Both the receive and the message are used up.
    if (d.size() > r.len) {
      wc.status = IBV_WC_LOC_LEN_ERR;
    } else {
      memcpy(r.addr, d.data(), d.size());
      wc.status = IBV_WC_SUCCESS;
      wc.byte_len = static_cast<uint32_t>(d.size());
    }
    push(q->qp.recv_cq, wc);
  }
}

int op_poll_cq(ibv_cq *cq, int n, ibv_wc *wc) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto *c = reinterpret_cast<fake_cq *>(cq);
  int k = 0;
  while (k < n && !c->q.empty()) {
    wc[k++] = c->q.front();
    c->q.pop_front();
  }
  return k;
}

int op_req_notify(ibv_cq *cq, int) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto *c = reinterpret_cast<fake_cq *>(cq);
  c->armed = true;
  // Completions that came between the last poll and this arming raise the event at once; without
  // this a user who then waits on the channel could sleep with work queued.
  notify(c);
  return 0;
}

int op_post_send(ibv_qp *qp, ibv_send_wr *wr, ibv_send_wr **bad) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto *q = reinterpret_cast<fake_qp *>(qp);
  for (; wr != nullptr; wr = wr->next) {
    // Requests ahead of the refused one in the list stay posted; bad tells the caller where to
    // resume.
    if (q->peer == nullptr || wr->num_sge != 1) {
      *bad = wr;
      return ENOTCONN;
    }
    const auto *p = reinterpret_cast<const uint8_t *>(wr->sg_list[0].addr);
    g_sends.push_back(
        {wr->sg_list[0].length, wr->imm_data, (wr->send_flags & IBV_SEND_SIGNALED) != 0});
    // The bytes are copied, so the sender may reuse its buffer as soon as the call returns, even
    // if the peer has no receive posted yet.
    q->peer->inbox.emplace_back(p, p + wr->sg_list[0].length);
    q->peer->inbox_imm.push_back(wr->imm_data);
    deliver(q->peer);
    if (wr->send_flags & IBV_SEND_SIGNALED) {
      ibv_wc wc{};
      wc.wr_id = wr->wr_id;
      // The failure switch changes only this status: the message has already been delivered to the
      // peer and recorded. Unsignaled sends report nothing, failed or not.
      wc.status = standin_fail_sends() ? IBV_WC_REM_ACCESS_ERR : IBV_WC_SUCCESS;
      wc.opcode = IBV_WC_SEND;
      push(qp->send_cq, wc);
    }
  }
  return 0;
}

int op_post_recv(ibv_qp *qp, ibv_recv_wr *wr, ibv_recv_wr **bad) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto *q = reinterpret_cast<fake_qp *>(qp);
  for (; wr != nullptr; wr = wr->next) {
    if (wr->num_sge != 1) {
      *bad = wr;
      return EINVAL;
    }
    q->recvs.push_back(
        {wr->wr_id, reinterpret_cast<void *>(wr->sg_list[0].addr), wr->sg_list[0].length});
  }
  // Messages that arrived before these receives were posted are handed over now.
  deliver(q);
  return 0;
}

// Fills the operation tables when the library is loaded. The inline verbs of the header call
// through context->ops, so polling, arming and posting land in the functions above.
struct init {
  init() {
    for (auto &d : g_dev) {
      memset(&d, 0, sizeof d);
      d.ops.poll_cq = op_poll_cq;
      d.ops.req_notify_cq = op_req_notify;
      d.ops.post_send = op_post_send;
      d.ops.post_recv = op_post_recv;
    }
  }
} g_init;

bool g_fail = false;

}  // namespace

extern "C" {

ibv_context *standin_device(int n) { return &g_dev[n == 1 ? 1 : 0]; }

// Links both directions, as a send looks only at its own side's peer.
void standin_pair(ibv_qp *a, ibv_qp *b) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto *x = reinterpret_cast<fake_qp *>(a);
  auto *y = reinterpret_cast<fake_qp *>(b);
  x->peer = y;
  y->peer = x;
  deliver(x);
  deliver(y);
}

void standin_unpair(ibv_qp *a) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto *x = reinterpret_cast<fake_qp *>(a);
  // The other side's link is cleared too, so that it never points to a queue pair
  // standin_destroy_qp is about to delete.
  if (x->peer != nullptr) x->peer->peer = nullptr;
  x->peer = nullptr;
}

ibv_qp *standin_create_qp(ibv_pd *pd, ibv_qp_init_attr *attr) {
  auto *q = new fake_qp();
  // The context must be set, because the inline post calls reach the operation table through it.
  q->qp.context = pd->context;
  q->qp.pd = pd;
  q->qp.send_cq = attr->send_cq;
  q->qp.recv_cq = attr->recv_cq;
  q->qp.qp_type = attr->qp_type;
  return &q->qp;
}

void standin_destroy_qp(ibv_qp *qp) {
  standin_unpair(qp);
  delete reinterpret_cast<fake_qp *>(qp);
}

size_t standin_sends(standin_send *out, size_t cap) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  size_t n = g_sends.size() < cap ? g_sends.size() : cap;
  for (size_t i = 0; i < n; i++) out[i] = g_sends[i];
  // Returns the full count, not the number copied: with 5 sends and a cap of 3, three are copied
  // and 5 is returned. A cap of 0 just asks for the count.
  return g_sends.size();
}

void standin_clear_sends(void) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  g_sends.clear();
}

int standin_last_access(void) { return g_last_access; }
void standin_set_fail_sends(int on) { g_fail = on != 0; }
int standin_fail_sends(void) { return g_fail; }

ibv_pd *ibv_alloc_pd(ibv_context *ctx) {
  auto *pd = new ibv_pd();
  pd->context = ctx;
  return pd;
}
int ibv_dealloc_pd(ibv_pd *pd) {
  delete pd;
  return 0;
}

#undef ibv_reg_mr
// Nothing is pinned and the keys stay 0: sends and receives use the addresses directly and check
// no key. The access flags are kept for standin_last_access.
ibv_mr *ibv_reg_mr(ibv_pd *pd, void *addr, size_t length, int access) {
  g_last_access = access;
  auto *mr = new ibv_mr();
  mr->context = pd->context;
  mr->pd = pd;
  mr->addr = addr;
  mr->length = length;
  return mr;
}
int ibv_dereg_mr(ibv_mr *mr) {
  delete mr;
  return 0;
}

ibv_comp_channel *ibv_create_comp_channel(ibv_context *ctx) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
  auto *c = new fake_chan();
  c->ch.context = ctx;
  c->ch.fd = p[0];
  c->wfd = p[1];
  return &c->ch;
}
int ibv_destroy_comp_channel(ibv_comp_channel *ch) {
  auto *c = reinterpret_cast<fake_chan *>(ch);
  close(c->ch.fd);
  close(c->wfd);
  delete c;
  return 0;
}

// cqe is stored but sets no limit; the queue grows as needed. Without a channel, notify does
// nothing and the queue can only be polled.
ibv_cq *ibv_create_cq(ibv_context *ctx, int cqe, void *cq_context, ibv_comp_channel *ch, int) {
  auto *c = new fake_cq();
  c->cq.context = ctx;
  c->cq.channel = ch;
  c->cq.cq_context = cq_context;
  c->cq.cqe = cqe;
  return &c->cq;
}
int ibv_destroy_cq(ibv_cq *cq) {
  delete reinterpret_cast<fake_cq *>(cq);
  return 0;
}

int ibv_get_cq_event(ibv_comp_channel *ch, ibv_cq **cq, void **cq_context) {
  char b;
  // Waits without the lock, as the posting side needs it to write the byte.
  if (read(ch->fd, &b, 1) != 1) return -1;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto *c = reinterpret_cast<fake_chan *>(ch);
  *cq = c->last;
  *cq_context = c->last != nullptr ? c->last->cq_context : nullptr;
  return 0;
}
// Events are not counted, so ibv_destroy_cq does not wait for acknowledgements.
void ibv_ack_cq_events(ibv_cq *, unsigned int) {}

const char *ibv_wc_status_str(enum ibv_wc_status status) {
  return status == IBV_WC_SUCCESS ? "success" : "stand-in failure";
}

}  // extern "C"
