// System V IPC transport: semaphores, segments, the client's registration,
// whole messages through the private segment, and the listener of a server.
#include "comm/comm_ipc.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "base/aq_print.h"
#include "base/kx_le.h"
#include "err/halt.h"
#include "knl/mem2_pool.h"
#include "os/os_time.h"

// Moves whole messages between processes of one user through a System V shared segment, with one
// semaphore per direction to announce a message. A server creates a listener: a segment, two
// semaphores and a mutex. A client takes the mutex, leaves its pid in that segment and waits for
// an answer naming the segment and semaphores made for its connection, which it then opens. After
// that both sides write into the same segment, so they must take turns. The server side removes a
// connection's objects on release, while the client only detaches.
static_assert(sizeof(ipc_info) <= sizeof(((comm_ipc *)nullptr)->priv), "ipc_info in the port");

namespace {

constexpr udint4 kH = 64;
constexpr udint4 kLenOff = 6;
constexpr udint4 kNoMsg = 0xFFFFFFFFu;

union semun_arg {
  int val;
  semid_ds *buf;
  unsigned short *array;
};

// ftok derives the key from the directory as well as the project number, so client and server meet
// only if both resolve the same existing directory.
sdint4 key_of(sdint4 project) {
  char dir[1024];
  if (ipc_get_tok_dir(dir, sizeof dir) != 0) return -1;
  key_t k = ftok(dir, project);
  return k == static_cast<key_t>(-1) ? -1 : static_cast<sdint4>(k);
}

// Ours alone: made and owned by this user, reachable by nobody else.
bool perm_ok(const ipc_perm &p) {
  const uid_t me = geteuid();
  // The mask 077 covers all group and other bits: mode 0600 passes, 0660 leaves 060 and is
  // refused. Objects created here must satisfy this too, or the peer will not open them.
  return p.uid == me && p.cuid == me && (p.mode & 077) == 0;
}

bool sem_ours(int id) {
  semid_ds ds;
  semun_arg a;
  a.buf = &ds;
  return semctl(id, 0, IPC_STAT, a) == 0 && perm_ok(ds.sem_perm);
}

bool shm_ours(int id) {
  shmid_ds ds;
  return shmctl(id, IPC_STAT, &ds) == 0 && perm_ok(ds.shm_perm);
}

// One operation, retried while a signal interrupts it; wait_ms < 0 waits
// as long as it takes.
sdint4 sem_op(ipc_sem *s, short delta, sdint4 wait_ms = -1) {
  // Returns 1 on success and 0 on failure or time-out, the opposite sense of the ipc_info calls,
  // where 0 is success.
  sembuf op = {0, delta, SEM_UNDO};
  for (;;) {
    int r;
    if (wait_ms < 0) {
      r = semop(s->id, &op, 1);
    } else {
      // 1500 ms becomes 1 s and 500000000 ns; tv_nsec has to stay below one second.
      timespec ts = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
      r = semtimedop(s->id, &op, 1, &ts);
    }
    if (r == 0) return 1;
    if (errno != EINTR) return 0;
  }
}

sdint4 sem_make(ipc_sem *sem, sdint4 project, sdint4 force) {
  // Cleared first, so that after an early failure ipc_sema_free finds id -1 and does nothing.
  sem->key = sem->id = -1;
  const sdint4 key = key_of(project);
  if (key == -1) return 0;
  // IPC_EXCL makes an existing semaphore an error instead of quietly sharing it; only force may
  // replace it.
  int id = semget(key, 1, IPC_CREAT | IPC_EXCL | COMM_IPC_MODE);
  if (id < 0 && errno == EEXIST && force) {
    // An old one of ours goes; another user's is never touched.
    int old = semget(key, 1, 0);
    if (old < 0 || !sem_ours(old) || semctl(old, 0, IPC_RMID) != 0) return 0;
    id = semget(key, 1, IPC_CREAT | IPC_EXCL | COMM_IPC_MODE);
  }
  if (id < 0) return 0;
  sem->key = key;
  sem->id = id;
  // Starting at 0 makes the first wait block until the other side posts.
  return ipc_sema_set_val(sem, 0);
}

sdint4 sem_find(ipc_sem *sem, sdint4 project) {
  sem->key = sem->id = -1;
  const sdint4 key = key_of(project);
  if (key == -1) return 0;
  int id = semget(key, 1, 0);
  if (id < 0 || !sem_ours(id)) return 0;
  sem->key = key;
  sem->id = id;
  return 1;
}

// Turns the port's absolute deadline into a wait for semtimedop: no deadline gives -1 (wait
// without limit), a passed one gives 0 (only look), and 2500900 us left gives 2500 ms.
sdint4 wait_of(const comm_port *port) {
  if (port->recv_deadline_us == 0) return -1;
  const udint8 now = kx_get_usec_tick_count();
  return now >= port->recv_deadline_us ? 0
                                       : static_cast<sdint4>((port->recv_deadline_us - now) / 1000);
}

void release(comm_port *port) {
  ipc_info *info = comm_ipc_info(port);
  if (port->ipc.side == 'S')
    ipc_info_deinit(info);
  else
    ipc_info_close_handle(info);
}

sdint4 ipc_connect(void *, comm_port *port, const char *, udint2) {
  return comm_ipc_server_connect(port);
}

}  // namespace

ipc_info *comm_ipc_info(comm_port *port) { return reinterpret_cast<ipc_info *>(port->ipc.priv); }

sdint4 ipc_get_tok_dir(char *dir, size_t cap) {
  const char *home = getenv("KX_HOME");
  int n;
  if (home != nullptr && home[0] != '\0') {
    n = snprintf(dir, cap, "%s", home);
  } else {
    char cwd[1024];
    if (getcwd(cwd, sizeof cwd) == nullptr) return -1;
    n = snprintf(dir, cap, "%s/", cwd);
  }
  // snprintf returns the length it wanted, so n >= cap means a cut path. That is refused, because
  // a shortened path could yield the key of another directory.
  return n < 0 || static_cast<size_t>(n) >= cap ? -1 : 0;
}

sdint4 ipc_sema_create(ipc_sem *sem, sdint4 project, sdint4 force) {
  return sem_make(sem, project, force);
}
sdint4 ipc_sema_open(ipc_sem *sem, sdint4 project) { return sem_find(sem, project); }

void ipc_sema_free(ipc_sem *sem) {
  if (sem->id < 0) return;
  // Unlike ipc_mutex_free, which reports a failed removal to its caller, this one goes to
  // kx_sys_halt.
  if (semctl(sem->id, 0, IPC_RMID) != 0) kx_sys_halt("ipc_sema_free failure", 0);
  sem->key = sem->id = -1;
}

sdint4 ipc_sema_p(ipc_sem *sem) { return sem_op(sem, -1); }
sdint4 ipc_sema_v(ipc_sem *sem) { return sem_op(sem, 1); }

sdint4 ipc_sema_set_val(ipc_sem *sem, sdint4 value) {
  semun_arg a;
  a.val = value;
  return semctl(sem->id, 0, SETVAL, a) == 0 ? 1 : 0;
}

sdint4 ipc_sema_get_val(ipc_sem *sem) { return semctl(sem->id, 0, GETVAL); }

sdint4 ipc_mutex_create(ipc_sem *mutex, sdint4 project, sdint4 force) {
  if (!sem_make(mutex, project, force)) return 0;
  // sem_make leaves the value at 0, which would read as held; raising it to 1 lets the first
  // ipc_mutex_enter through.
  if (!sem_op(mutex, 1)) {
    semctl(mutex->id, 0, IPC_RMID);
    mutex->key = mutex->id = -1;
    return 0;
  }
  return 1;
}
sdint4 ipc_mutex_open(ipc_sem *mutex, sdint4 project) { return sem_find(mutex, project); }
sdint4 ipc_mutex_enter(ipc_sem *mutex) { return sem_op(mutex, -1); }
sdint4 ipc_mutex_exit(ipc_sem *mutex) { return sem_op(mutex, 1); }
sdint4 ipc_mutex_free(ipc_sem *mutex) {
  if (mutex->id < 0) return 1;
  if (semctl(mutex->id, 0, IPC_RMID) != 0) return 0;
  mutex->key = mutex->id = -1;
  return 1;
}

void ipc_info_init(ipc_info *info) {
  info->shm_id = info->shm_key = info->shm_size = info->peer_pid = -1;
  info->shm_addr = nullptr;
  info->write_sem = {-1, -1};
  info->read_sem = {-1, -1};
}

sdint4 ipc_info_create(ipc_info *info, sdint4 project, sdint4 size, sdint4 force) {
  const sdint4 key = key_of(project);
  if (key == -1) return -9728;
  int id = shmget(key, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | COMM_IPC_MODE);
  if (id < 0 && errno == EEXIST && force) {
    // Size 0 finds the old segment whatever its size, which may differ from the one wanted now.
    int old = shmget(key, 0, 0);
    if (old < 0 || !shm_ours(old) || shmctl(old, IPC_RMID, nullptr) != 0) return -9728;
    id = shmget(key, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | COMM_IPC_MODE);
  }
  if (id < 0) return -9728;
  info->shm_id = id;
  info->shm_key = key;
  info->shm_size = size;
  return 0;
}

sdint4 ipc_info_open(ipc_info *info, sdint4 project, sdint4 size) {
  const sdint4 key = key_of(project);
  if (key == -1) return -4546;
  int id = shmget(key, static_cast<size_t>(size), 0);
  if (id < 0 || !shm_ours(id)) return -4546;
  shmid_ds ds;
  if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz < static_cast<size_t>(size)) return -4546;
  info->shm_id = id;
  info->shm_key = key;
  info->shm_size = size;
  return 0;
}

sdint4 ipc_info_attach(ipc_info *info) {
  void *p = shmat(info->shm_id, nullptr, 0);
  // shmat signals failure with -1, not null, so the result must not reach shm_addr, where non-null
  // means attached.
  if (p == reinterpret_cast<void *>(-1)) return -4546;
  info->shm_addr = p;
  return 0;
}

void ipc_info_detach(ipc_info *info) {
  if (info->shm_addr != nullptr) shmdt(info->shm_addr);
  info->shm_addr = nullptr;
}

void ipc_info_remove(ipc_info *info) {
  if (info->shm_id >= 0) shmctl(info->shm_id, IPC_RMID, nullptr);
  info->shm_id = -1;
  info->shm_key = -1;
}

void ipc_info_close_handle(ipc_info *info) { ipc_info_detach(info); }

// For the side that created the objects: it removes the segment and both semaphores from the
// system, then resets the fields so that a second call finds nothing to do.
void ipc_info_deinit(ipc_info *info) {
  ipc_info_detach(info);
  ipc_info_remove(info);
  ipc_sema_free(&info->write_sem);
  ipc_sema_free(&info->read_sem);
  ipc_info_init(info);
}

sdint4 comm_ipc_server_connect(comm_port *port) {
  ipc_info *info = comm_ipc_info(port);
  ipc_info_init(info);
  port->ipc.side = 'C';
  ipc_sem mutex, lw, lr;
  ipc_info lsn;
  ipc_info_init(&lsn);
  // Common exit for failures: detaches the listener segment, which is why lsn is initialised
  // before its first use, and fills in the port's error.
  auto fail = [&](const char *what) {
    ipc_info_close_handle(&lsn);
    port->err_code = CR_CONNECTION_ERROR;
    snprintf(port->err_text, sizeof port->err_text, "IPC %s failed", what);
    return 0;
  };
  if (!ipc_mutex_open(&mutex, COMM_IPC_PROJ_MUTEX) ||
      ipc_info_open(&lsn, COMM_IPC_PROJ_LSN_SHM, COMM_IPC_LSN_SIZE) != 0 ||
      ipc_info_attach(&lsn) != 0 || !ipc_sema_open(&lw, COMM_IPC_PROJ_LSN_WRITE) ||
      !ipc_sema_open(&lr, COMM_IPC_PROJ_LSN_READ))
    return fail("listener");
  if (!ipc_mutex_enter(&mutex)) return fail("listener mutex");
  auto *rec = static_cast<udbyte *>(lsn.shm_addr);
  // The mutex is held, so no other client is registering; zeroing drops an answer left over from
  // an earlier attempt, which would otherwise be taken for ours.
  ipc_sema_set_val(&lr, 0);
  const sdint4 pid = static_cast<sdint4>(getpid());
  memcpy(rec, &pid, 4);
  sdint4 ans[4] = {-1, -1, -1, -1};
  const bool asked = ipc_sema_v(&lw) && ipc_sema_p(&lr);
  // Copied before the mutex is released, since the next client writes its pid over the same
  // record.
  if (asked) memcpy(ans, rec, sizeof ans);
  ipc_mutex_exit(&mutex);
  if (!asked) return fail("registration");
  info->peer_pid = ans[0];
  if (ans[0] == -1) return fail("registration (refused)");
  // An answer of {4711, 5, 6, 7} means server pid 4711, segment project 5, write on semaphore 6
  // and read on 7.
  if (ipc_info_open(info, ans[1], COMM_IPC_MSG_MAX) != 0 ||
      !ipc_sema_open(&info->write_sem, ans[2]) || !ipc_sema_open(&info->read_sem, ans[3]) ||
      ipc_info_attach(info) != 0) {
    ipc_info_detach(info);
    // Only forgets the ids; the objects belong to the server and are not removed from here.
    ipc_info_init(info);
    return fail("connection objects");
  }
  ipc_info_close_handle(&lsn);
  port->vio.type = VIO_TYPE_IPC;
  return 1;
}

// The header in data must already hold the body length, because the receiver sizes its copy from
// that field and not from length. Nothing here waits for an earlier message to be read, so the
// caller must not send before the peer has finished with the segment.
sdint4 comm_ipc_msg_send(comm_port *port, const udbyte *data, udint4 length) {
  ipc_info *info = comm_ipc_info(port);
  auto *seg = static_cast<udbyte *>(info->shm_addr);
  if (seg == nullptr || length < kH) return 0;
  if (length > COMM_IPC_MSG_MAX) {
    // Only the header goes, marked as no message: the peer sees the logout.
    memcpy(seg, data, kH);
    kx_le_put_u32(seg + kLenOff, kNoMsg);
    ipc_sema_v(&info->write_sem);
    return 0;
  }
  memcpy(seg, data, length);
  return ipc_sema_v(&info->write_sem);
}

sdint4 comm_ipc_msg_recv(void *mem, comm_port *port, udint4 *length_out, udbyte **buffer_inout,
                         udint4 buffer_size, comm_keep_buf *keep) {
  *length_out = 0;
  ipc_info *info = comm_ipc_info(port);
  if (info->shm_addr == nullptr) return 0;
  sembuf op = {0, -1, SEM_UNDO};
  const sdint4 wait = wait_of(port);
  for (;;) {
    int r;
    if (wait < 0) {
      r = semop(info->read_sem.id, &op, 1);
    } else {
      timespec ts = {wait / 1000, (wait % 1000) * 1000000L};
      r = semtimedop(info->read_sem.id, &op, 1, &ts);
    }
    if (r == 0) break;
    if (errno == EINTR) continue;
    // semtimedop reports an expired wait as EAGAIN, which is stored as 110; other errno values
    // pass unchanged.
    port->err_code = errno == EAGAIN ? 110 : static_cast<udint4>(errno);
    return 0;
  }
  // A wake-up on a port marked closed is not a message: the type is put back and the call returns
  // 0 with length 0, leaving the segment unread.
  if (port->vio.type == VIO_TYPE_CLOSED) {
    port->vio.type = VIO_TYPE_IPC;
    return 0;
  }
  const udbyte *seg = static_cast<const udbyte *>(info->shm_addr);
  const udint4 body = kx_le_get_u32(seg + kLenOff);
  // Tested before the size limit, which would otherwise report the marker as an oversized message.
  // The caller tells this case from other failures by the length.
  if (body == kNoMsg) {
    *length_out = kNoMsg;
    return 0;
  }
  // The length comes from the peer: never past the segment.
  if (body > COMM_IPC_MSG_MAX - kH) {
    port->err_code = CR_MSG_TOO_LONG;
    snprintf(port->err_text, sizeof port->err_text, "IPC message body of %u bytes refused", body);
    return 0;
  }
  const udint4 len = body + kH;
  udbyte *dst = *buffer_inout;
  if (len > buffer_size || dst == nullptr) {
    // The caller's buffer is used when the message fits. Otherwise a new one replaces the pointer,
    // and the old block is not freed here.
    dst = keep != nullptr ? comm_keep_buf_get(mem, keep, len, 0)
                          : static_cast<udbyte *>(mem_malloc_ex(mem, len + 4, KX_FLINE));
    if (dst == nullptr) {
      port->err_code = CR_OUT_OF_MEMORY;
      snprintf(port->err_text, sizeof port->err_text,
               "comm_inet_msg_recv_more msg mem alloc failed to %d", static_cast<sdint4>(len));
      return 0;
    }
    *buffer_inout = dst;
  }
  memcpy(dst, seg, len);
  *length_out = len;
  return 1;
}

sdint4 comm_ipc_listener_create(ipc_listener *l) {
  memset(l, 0, sizeof *l);
  ipc_info_init(&l->shm);
  // After the memset the ids are 0, which is a valid System V id; -1 lets comm_ipc_listener_free
  // skip whatever was not created.
  l->write_sem = l->read_sem = l->mutex = {-1, -1};
  l->next_proj = 5;
  if (!ipc_mutex_create(&l->mutex, COMM_IPC_PROJ_MUTEX, 1) ||
      ipc_info_create(&l->shm, COMM_IPC_PROJ_LSN_SHM, COMM_IPC_LSN_SIZE, 1) != 0 ||
      ipc_info_attach(&l->shm) != 0 ||
      !ipc_sema_create(&l->write_sem, COMM_IPC_PROJ_LSN_WRITE, 1) ||
      !ipc_sema_create(&l->read_sem, COMM_IPC_PROJ_LSN_READ, 1)) {
    comm_ipc_listener_free(l);
    return 0;
  }
  return 1;
}

// Serves one registration. It returns 0 with the port untouched if no client posts in time, and 0
// with the port initialised if the client was refused.
sdint4 comm_ipc_listener_accept(ipc_listener *l, comm_port *port, sdint4 wait_ms) {
  if (!sem_op(&l->write_sem, -1, wait_ms)) return 0;
  auto *rec = static_cast<udbyte *>(l->shm.shm_addr);
  comm_port_init_low(port, VIO_TYPE_IPC);
  port->ipc.side = 'S';
  ipc_info *info = comm_ipc_info(port);
  ipc_info_init(info);
  sdint4 ans[4] = {-1, -1, -1, -1};
  // Three free project numbers: segment, the client's write and read
  // semaphores (the server reads on the first and writes on the second).
  for (sdint4 tries = 0; tries < 83 && ans[0] == -1; tries++) {
    sdint4 p = l->next_proj;
    // Triples start at 5, 8, and so on up to 251, whose last number is 253, then wrap to 5. That
    // is 83 triples, so the loop tries each at most once. ftok uses only the low 8 bits of the
    // number.
    l->next_proj = p + 3 > 253 ? 5 : p + 3;
    ipc_info seg;
    ipc_info_init(&seg);
    ipc_sem cw, cr;
    // Force is 0 because a taken number may belong to a live connection; the loop moves on to the
    // next triple.
    if (ipc_info_create(&seg, p, COMM_IPC_MSG_MAX, 0) != 0) continue;
    if (!ipc_sema_create(&cw, p + 1, 0)) {
      ipc_info_remove(&seg);
      continue;
    }
    if (!ipc_sema_create(&cr, p + 2, 0)) {
      ipc_info_remove(&seg);
      ipc_sema_free(&cw);
      continue;
    }
    *info = seg;
    info->read_sem = cw;
    info->write_sem = cr;
    if (ipc_info_attach(info) != 0) {
      ipc_info_deinit(info);
      break;
    }
    // The pid must be read before the answer is written over the same bytes.
    memcpy(&info->peer_pid, rec, 4);
    ans[0] = static_cast<sdint4>(getpid());
    ans[1] = p;
    ans[2] = p + 1;
    ans[3] = p + 2;
  }
  memcpy(rec, ans, sizeof ans);
  // Posted for a refusal too, with -1 in the first field, because the client is blocked on this
  // semaphore while holding the mutex.
  ipc_sema_v(&l->read_sem);
  return ans[0] != -1;
}

void comm_ipc_listener_free(ipc_listener *l) {
  ipc_mutex_free(&l->mutex);
  ipc_info_detach(&l->shm);
  ipc_info_remove(&l->shm);
  ipc_sema_free(&l->write_sem);
  ipc_sema_free(&l->read_sem);
}

void comm_ipc_register(void) {
  // Repeated or concurrent calls fill in the plugin table just once.
  static std::once_flag once;
  std::call_once(once, [] {
    comm_transport_plugins *pl = comm_get_transport_plugins();
    pl->ipc_connect = ipc_connect;
    pl->ipc_release = release;
  });
}
