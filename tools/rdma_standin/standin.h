// Calls of the RDMA stand-in libraries beside the verbs and connection
// manager names: pairing queue pairs, the second device, and what tests
// read back (the sends posted, the access of the last registration).
#pragma once

#include <infiniband/verbs.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct standin_send {
  uint32_t length;
  uint32_t imm;  // as posted (network order)
  int signaled;
} standin_send;

ibv_context *standin_device(int n);
void standin_pair(struct ibv_qp *a, struct ibv_qp *b);
void standin_unpair(struct ibv_qp *a);
struct ibv_qp *standin_create_qp(struct ibv_pd *pd, struct ibv_qp_init_attr *attr);
void standin_destroy_qp(struct ibv_qp *qp);
// Every send posted so far; returns the count (copies up to cap).
size_t standin_sends(standin_send *out, size_t cap);
void standin_clear_sends(void);
int standin_last_access(void);
// Completions of sends report a failure while on.
void standin_set_fail_sends(int on);
int standin_fail_sends(void);
// Device the next resolved address binds to (0 or 1); rdmacm stand-in.
void standin_set_device(int n);

#ifdef __cplusplus
}
#endif
