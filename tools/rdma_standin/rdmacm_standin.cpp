// Stand-in for librdmacm: event channels over pipes, identifiers and
// listeners of this process by port, connections that pair the queue pairs
// of the verbs stand-in. An address with no listener of its port fails its
// resolution with the address-error event.
#pragma GCC visibility push(default)
#include <fcntl.h>
#include <netinet/in.h>
#include <rdma/rdma_cma.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>

#include "tools/rdma_standin/standin.h"

namespace {

std::recursive_mutex g_mu;

// ch must stay the first member: callers hold a pointer to it, which is cast back to fake_ch. Each
// event in q has one byte in the pipe, so ch.fd polls readable while events wait.
struct fake_ch {
  rdma_event_channel ch;
  int wfd;
  std::deque<rdma_cm_event *> q;
};

// Keys are ports in host byte order, as port_of returns them.
std::map<uint16_t, rdma_cm_id *> g_listeners;
std::map<rdma_cm_id *, rdma_cm_id *> g_peer;  // client id <-> server id
std::map<rdma_cm_id *, uint16_t> g_bound;
int g_device = 0;

// The caller holds g_mu. The event is queued before the byte is written, so a reader woken by the
// byte finds it.
void post(rdma_cm_id *id, rdma_cm_event_type type, rdma_cm_id *listen_id = nullptr) {
  auto *c = reinterpret_cast<fake_ch *>(id->channel);
  auto *ev = new rdma_cm_event();
  ev->id = id;
  ev->listen_id = listen_id;
  ev->event = type;
  c->q.push_back(ev);
  char b = 1;
  ssize_t n = write(c->wfd, &b, 1);
  (void)n;
}

// Gives the port in host byte order: the bytes 0x12 0x34 become 4660. Other address families give
// 0.
uint16_t port_of(const sockaddr *a) {
  if (a->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in *>(a)->sin_port);
  if (a->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6 *>(a)->sin6_port);
  return 0;
}

}  // namespace

extern "C" {

void standin_set_device(int n) { g_device = n; }

rdma_event_channel *rdma_create_event_channel(void) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return nullptr;
  auto *c = new fake_ch();
  c->ch.fd = p[0];
  c->wfd = p[1];
  return &c->ch;
}

void rdma_destroy_event_channel(rdma_event_channel *ch) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto *c = reinterpret_cast<fake_ch *>(ch);
  for (auto *e : c->q) {
    // A connection request nobody took: its identifier goes too.
    if (e->event == RDMA_CM_EVENT_CONNECT_REQUEST && e->id != nullptr) {
      auto p = g_peer.find(e->id);
      if (p != g_peer.end()) {
        // The peer's entry goes first, because its key is read through p, which the second erase
        // invalidates.
        g_peer.erase(p->second);
        g_peer.erase(p);
      }
      delete e->id;
    }
    delete e;
  }
  close(c->ch.fd);
  close(c->wfd);
  delete c;
}

int rdma_get_cm_event(rdma_event_channel *ch, rdma_cm_event **event) {
  char b;
  // The read blocks without the lock; taken earlier, the lock would keep post's callers from ever
  // writing the byte waited for.
  if (read(ch->fd, &b, 1) != 1) return -1;
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto *c = reinterpret_cast<fake_ch *>(ch);
  if (c->q.empty()) return -1;
  *event = c->q.front();
  c->q.pop_front();
  return 0;
}

int rdma_ack_cm_event(rdma_cm_event *event) {
  // Only the event is freed. Its identifier lives on until rdma_destroy_id.
  delete event;
  return 0;
}

const char *rdma_event_str(rdma_cm_event_type event) {
  switch (event) {
    case RDMA_CM_EVENT_ADDR_RESOLVED:
      return "RDMA_CM_EVENT_ADDR_RESOLVED";
    case RDMA_CM_EVENT_ADDR_ERROR:
      return "RDMA_CM_EVENT_ADDR_ERROR";
    case RDMA_CM_EVENT_ROUTE_RESOLVED:
      return "RDMA_CM_EVENT_ROUTE_RESOLVED";
    case RDMA_CM_EVENT_CONNECT_REQUEST:
      return "RDMA_CM_EVENT_CONNECT_REQUEST";
    case RDMA_CM_EVENT_ESTABLISHED:
      return "RDMA_CM_EVENT_ESTABLISHED";
    case RDMA_CM_EVENT_DISCONNECTED:
      return "RDMA_CM_EVENT_DISCONNECTED";
    // Among the events posted here, RDMA_CM_EVENT_UNREACHABLE gets this general name.
    default:
      return "RDMA_CM_EVENT_OTHER";
  }
}

int rdma_create_id(rdma_event_channel *ch, rdma_cm_id **id, void *context, rdma_port_space ps) {
  // The value-initialised identifier has a null qp, which rdma_accept and rdma_disconnect test
  // for.
  auto *i = new rdma_cm_id();
  i->channel = ch;
  i->context = context;
  i->ps = ps;
  *id = i;
  return 0;
}

int rdma_destroy_id(rdma_cm_id *id) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  // Events still queued for it go with it.
  if (id->channel != nullptr) {
    auto *c = reinterpret_cast<fake_ch *>(id->channel);
    // The events stay queued with a null id instead of being removed, so that the pipe still holds
    // one byte per event. Whoever takes such an event must expect the null.
    for (auto &e : c->q)
      if (e != nullptr && e->id == id) e->id = nullptr;
  }
  auto b = g_bound.find(id);
  if (b != g_bound.end()) {
    if (g_listeners[b->second] == id) g_listeners.erase(b->second);
    g_bound.erase(b);
  }
  auto p = g_peer.find(id);
  if (p != g_peer.end()) {
    g_peer.erase(p->second);
    g_peer.erase(p);
  }
  delete id;
  return 0;
}

// Records the port alone; the host part of the address is ignored. Two identifiers may bind the
// same port, and the clash shows only in rdma_listen.
int rdma_bind_addr(rdma_cm_id *id, sockaddr *addr) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  g_bound[id] = port_of(addr);
  return 0;
}

int rdma_listen(rdma_cm_id *id, int) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto b = g_bound.find(id);
  if (b == g_bound.end()) return -1;
  if (g_listeners.count(b->second)) {
    errno = EADDRINUSE;
    return -1;
  }
  g_listeners[b->second] = id;
  return 0;
}

int rdma_resolve_addr(rdma_cm_id *id, sockaddr *, sockaddr *dst, int) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  // Copied before the listener is looked up, since rdma_connect later takes the port from this
  // copy.
  memcpy(&id->route.addr.dst_addr, dst,
         dst->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
  if (!g_listeners.count(port_of(dst))) {
    post(id, RDMA_CM_EVENT_ADDR_ERROR);
    return 0;
  }
  // The device is chosen at this moment, so standin_set_device has to run before the resolution it
  // is meant for.
  id->verbs = standin_device(g_device);
  post(id, RDMA_CM_EVENT_ADDR_RESOLVED);
  return 0;
}

int rdma_resolve_route(rdma_cm_id *id, int) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  post(id, RDMA_CM_EVENT_ROUTE_RESOLVED);
  return 0;
}

int rdma_create_qp(rdma_cm_id *id, ibv_pd *pd, ibv_qp_init_attr *attr) {
  id->qp = standin_create_qp(pd, attr);
  return id->qp != nullptr ? 0 : -1;
}

void rdma_destroy_qp(rdma_cm_id *id) {
  standin_destroy_qp(id->qp);
  id->qp = nullptr;
}

int rdma_connect(rdma_cm_id *id, rdma_conn_param *) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  // Looked up again, as the listener may have gone since the address was resolved. The failure
  // then arrives as an event while the call itself returns 0.
  auto l = g_listeners.find(port_of(reinterpret_cast<sockaddr *>(&id->route.addr.dst_addr)));
  if (l == g_listeners.end()) {
    post(id, RDMA_CM_EVENT_UNREACHABLE);
    return 0;
  }
  // The server's identifier reports on the listener's channel and belongs to whoever takes the
  // connection request. It has no queue pair yet: the server must create one before rdma_accept.
  // It sits on device 0, whichever device the client uses.
  auto *child = new rdma_cm_id();
  child->channel = l->second->channel;
  child->verbs = standin_device(0);
  child->ps = id->ps;
  memcpy(&child->route.addr.dst_addr, &id->route.addr.dst_addr, sizeof child->route.addr.dst_addr);
  // Both directions are entered, so either side finds the other, and both entries must be erased
  // together.
  g_peer[id] = child;
  g_peer[child] = id;
  post(child, RDMA_CM_EVENT_CONNECT_REQUEST, l->second);
  return 0;
}

int rdma_accept(rdma_cm_id *id, rdma_conn_param *) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  auto p = g_peer.find(id);
  // Both sides need their queue pairs by now; otherwise the call fails with no event posted to
  // either.
  if (p == g_peer.end() || id->qp == nullptr || p->second->qp == nullptr) return -1;
  // Paired before the events go out, so that a side that sends on seeing ESTABLISHED already has a
  // peer.
  standin_pair(id->qp, p->second->qp);
  post(id, RDMA_CM_EVENT_ESTABLISHED);
  post(p->second, RDMA_CM_EVENT_ESTABLISHED);
  return 0;
}

int rdma_disconnect(rdma_cm_id *id) {
  std::lock_guard<std::recursive_mutex> g(g_mu);
  // Unpaired before the events, so sends posted after them fail with ENOTCONN. The g_peer entries
  // stay until one of the identifiers is destroyed.
  if (id->qp != nullptr) standin_unpair(id->qp);
  post(id, RDMA_CM_EVENT_DISCONNECTED);
  auto p = g_peer.find(id);
  if (p != g_peer.end()) post(p->second, RDMA_CM_EVENT_DISCONNECTED);
  return 0;
}

}  // extern "C"
