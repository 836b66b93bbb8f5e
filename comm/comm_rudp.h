// Reliable UDP: one connected datagram socket per port, with its own
// sequence numbers, acknowledgements and retransmission. The packet layout
// and the handshake, the per-port and process-wide state, the liveness
// thread that probes idle ports, and whole-message transfer in single mode
// (stop and wait) or multi mode (a window acknowledged with a loss list).
#pragma once

#include <sys/socket.h>

#include "base/kx_base.h"
#include "comm/comm_port.h"
#include "os/os_sync.h"
#include "os/os_thread.h"

ZQL_C_BEGIN

enum vioudp_pkt_type {
  VIOUDP_DATA = 0,
  VIOUDP_ACK = 1,
  VIOUDP_DETECT = 2,
  VIOUDP_ACK_DETECT = 3,
  VIOUDP_DISCONN = 4,
  VIOUDP_RESET = 5,
  VIOUDP_ACK_RESET = 6,
};

#define VIOUDP_HDR_LEN 13
#define VIOUDP_CTL_LEN 9
#define VIOUDP_BLOCK 499
#define VIOUDP_PKT_MAX 512
#define VIOUDP_MAGIC 0x07010547u
#define VIOUDP_REQ_LEN 64
#define VIOUDP_RES_LEN 67
#define VIOUDP_MSG_MAX 0x20000000u
// Blocks of a message must end at or below this sequence; else the
// sequence is reset to 0 first.
#define VIOUDP_SEQ_LIMIT 0xFFEF953Fu
#define VIOUDP_WIN_SLOTS 128
// How far past end_seq the first block of the peer's next message may be.
#define VIOUDP_NEXT_SPAN 1075903u
#define VIOUDP_TRACE_MAX 0x200000

typedef struct vioudp_rtt {
  double rtt, srtt, rttvar, rto;  // in seconds
} vioudp_rtt;

struct vioudp_state;

typedef struct udp_sys {
  udbyte side;          // 1 client, 0 server
  udbyte thread_state;  // 0 none, 1 running, 2 asked to stop, 3 stopped (atomic)
  udbyte ready;
  os_thread_t thread;  // the liveness thread, joined when it is stopped
  os_mutex2 mutex;
  os_event2 event;
  udint4 count;
  struct vioudp_state *head, *tail;
  // Settings a new port takes (the module's UDP_MODE, UDP_MAX_IDLE,
  // UDP_BTU_COUNT and UDP_TRACE_MODE).
  udbyte def_mode, def_idle, def_btu;
  sdint4 def_trace;
} udp_sys;

typedef struct vioudp_state {
  udp_sys *sys;
  char trace_name[132];
  sdint4 trace_file;
  sdint4 trace_on;
  vio *vio;
  comm_port *port;
  udbyte in_detect;
  udint4 detect_send_tc;
  udint4 detect_ack_tc;
  udbyte udp_mode, max_idle, btu_count;
  udint4 seq;
  vioudp_rtt rtt;
  udint4 saved_len;
  udbyte saved_pkt[516];
  struct vioudp_state *next, *prev;
} vioudp_state;

// The process-wide record of the library (side 1).
ZQL_EXPORT udp_sys *vioudp_get_sys(void);
ZQL_EXPORT void vioudp_init_sys(udp_sys *sys, udbyte side);
ZQL_EXPORT void vioudp_deinit_sys(udp_sys *sys);
ZQL_EXPORT void vioudp_enter(udp_sys *sys);
ZQL_EXPORT void vioudp_leave(udp_sys *sys);
ZQL_EXPORT void vioudp_detect_thread_create(udp_sys *sys);
// Stops the liveness thread of sys when it runs and waits for its end; the
// record stays usable and the next UDP login starts a new thread. The
// library's shut-down does this for the process record.
ZQL_EXPORT void vioudp_detect_thread_stop(udp_sys *sys);
// Settings of ports made from now on; values out of range keep the old one.
ZQL_EXPORT void vioudp_set_conf(udp_sys *sys, sdint4 udp_mode, sdint4 max_idle, sdint4 btu_count,
                                sdint4 trace_on);
// Milliseconds of one protocol second (1000). Tests shorten it so that
// time-outs, back-offs and probe rounds run in a fraction of the time.
ZQL_EXPORT void vioudp_set_time_unit_ms(udint4 ms);
ZQL_EXPORT udint4 vioudp_get_time_unit_ms(void);

// Per-port state; the port's transport slots become those of reliable UDP.
ZQL_EXPORT vioudp_state *vioudp_udp_create(void *mem, comm_port *port, udp_sys *sys,
                                           sdint4 trace_on, udbyte udp_mode, udbyte max_idle,
                                           udbyte btu_count);
ZQL_EXPORT void vioudp_udp_destroy(vio *v, sdint4 lock);
// 1 connected, 0 failed (the port's error is set).
ZQL_EXPORT sdint4 vioudp_connect_server(void *mem, comm_port *port, const char *host,
                                        udint2 port_no, zid_adapt *zone_list);
// Server half of the handshake: reads one request from listen_fd, answers it
// from a new socket connected to the requester (bound to the listening
// address, another port), whose port is initialised for reliable UDP with
// the agreed values. 1 accepted, 0 refused or failed (then the request is
// answered with result -1 when it was malformed). wait_ms bounds the read.
ZQL_EXPORT sdint4 vioudp_accept(void *mem, int listen_fd, comm_port *port, udp_sys *sys,
                                sdint4 wait_ms);

ZQL_EXPORT void vioudp_add_detect(vio *v);
ZQL_EXPORT void vioudp_remove_detect(vio *v, sdint4 lock);
ZQL_EXPORT sdint4 vioudp_resp_detect(comm_port *port, udint4 seq, udint4 tc);
ZQL_EXPORT sdint4 vioudp_set_last_err(comm_port *port, const char *file, sdint4 line, udint4 code);
ZQL_EXPORT const char *vioudp_get_msg_type(udint4 type);

// Packets.
ZQL_EXPORT udint4 vioudp_init_hdr(udbyte *buf, udbyte type, udint4 seq, udint4 tc);
ZQL_EXPORT udint4 vioudp_init_send(const udbyte *payload, udint4 length, udint4 seq, udbyte *buf);
ZQL_EXPORT udint4 vioudp_init_disconn(udbyte *buf);
ZQL_EXPORT udint4 vioudp_build_req_conn(udbyte *buf, udint4 size, udbyte udp_mode, udbyte max_idle,
                                        udbyte btu_count);
ZQL_EXPORT sdint4 vioudp_parse_req_conn(const udbyte *buf, udint4 size, udbyte *udp_mode,
                                        udbyte *max_idle, udbyte *btu_count);
ZQL_EXPORT udint4 vioudp_build_res_conn(udbyte *buf, udint4 size, udbyte udp_mode, udbyte max_idle,
                                        udbyte btu_count, sdint4 result);
ZQL_EXPORT sdint4 vioudp_parse_res_conn(const udbyte *buf, udint4 size, udbyte *udp_mode,
                                        udbyte *max_idle, udbyte *btu_count);
ZQL_EXPORT void vioudp_hdr_set_type(udbyte *buf, udbyte type);
ZQL_EXPORT udbyte vioudp_hdr_get_type(const udbyte *buf);
ZQL_EXPORT void vioudp_hdr_set_seq(udbyte *buf, udint4 seq);
ZQL_EXPORT udint4 vioudp_hdr_get_seq(const udbyte *buf);
ZQL_EXPORT void vioudp_hdr_set_tc(udbyte *buf, udint4 tc);
ZQL_EXPORT udint4 vioudp_hdr_get_tc(const udbyte *buf);
ZQL_EXPORT void vioudp_hdr_set_len(udbyte *buf, udint4 len);
ZQL_EXPORT udint4 vioudp_hdr_get_len(const udbyte *buf);
// Port of an IPv4 or IPv6 socket address in host order, else 0.
ZQL_EXPORT udint2 vioudp_get_port(const struct sockaddr *address);

// The round-trip estimator.
ZQL_EXPORT void rtt_init(vioudp_rtt *r);
ZQL_EXPORT double rtt_minmax(double x);
ZQL_EXPORT sdint4 rtt_start(vioudp_rtt *r);
ZQL_EXPORT void rtt_stop(vioudp_rtt *r, udint4 sent_tick);
ZQL_EXPORT void rtt_sample(vioudp_rtt *r, double seconds);
ZQL_EXPORT void rtt_backup(vioudp_rtt *r);

// Windowed acknowledgement of the receiver's flags: slots start..last of
// flags, base the sequence of slot start; seq and tc those of the block that
// prompted it. Returns the packet length.
ZQL_EXPORT udint4 vioudp_init_ack_multi(udbyte *buf, udint4 seq, udint4 tc, udint4 base,
                                        udbyte start, udbyte last, const udbyte *flags);

// Whole messages: 1 done, 0 failed (the port's error is set).
ZQL_EXPORT sdint4 vioudp_msg_send(comm_port *port, const udbyte *data, udint4 length);
// The buffer is replaced by one from mem (or, with keep, the port's keep
// buffer of that kind) when buffer_size is smaller than the message.
ZQL_EXPORT sdint4 vioudp_msg_recv(void *mem, comm_port *port, udint4 *length_out,
                                  udbyte **buffer_inout, udint4 buffer_size, comm_keep_buf *keep);
ZQL_EXPORT sdint4 vioudp_alloc_recvbuf(void *mem, comm_port *port, udbyte **buffer, udint4 *size,
                                       udint4 length, comm_keep_buf *keep);

// Fills the transport slots for reliable UDP (connect, destroy).
ZQL_EXPORT void vioudp_register(void);

ZQL_C_END
