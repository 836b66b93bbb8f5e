/*
 * Keeps a small shared area on several disk copies and settles by majority what it holds. Loads
 * and flushes go through the mirrored set's I/O threads while these run, otherwise through the
 * handles in S. A load puts each copy in its own buffer and lets record timestamps pick the
 * winner; too few good copies halt the process. The remaining functions change the set of copies:
 * they add, remove, close and reopen disks and revive failed copies of the mirrored set. Loads
 * share one set of buffers, so their caller must hold the state mutex, while the functions that
 * edit slots enter it themselves.
 */
#include "dcr_dll/dcr3_io.h"

#include <cstdio>
#include <cstring>

#include "base/kx_le.h"
#include "dcr_dll/dcr3_sys.h"
#include "dcr_dll/dcr_rec.h"
#include "dcr_dll/vtd3_io.h"
#include "dcr_dll/vtd3_sys.h"
#include "err/elog.h"
#include "err/halt.h"
#include "os/os_file.h"
#include "os/os_time.h"

namespace {

// A slot is spread over the parallel arrays paths, handles, offsets and disk_ids, which must
// change together. The first n_disk slots are in use.
dcr3_sys_t &S = global_dcr3_sys;

// One read per copy; used under the state mutex only.
alignas(512) udbyte g_bufs[DCR3_MAX_DISK][DCR3_LOAD_MAX];

// Marking the slot invalid prevents a second close and lets reopen_closed try the disk again
// later.
void close_slot(int k) {
  if (S.handles[k] != OS_INVALID_HANDLE) os_file_close(S.handles[k]);
  S.handles[k] = OS_INVALID_HANDLE;
}

void reopen_closed(int k) {
  if (S.handles[k] == OS_INVALID_HANDLE) S.handles[k] = dcr3_sys_reopen_disk(S.paths[k]);
}

// The mirrored set's I/O threads are up: copies are read and written
// through them, so that a hung copy holds up only its own thread.
bool pll_running() {
  return __atomic_load_n(&g_vtd_sys.inited, __ATOMIC_ACQUIRE) != 0 &&
         __atomic_load_n(&g_vtd_sys.n_thread, __ATOMIC_ACQUIRE) > 0;
}

// Handles are integers, while %p in the messages expects a pointer-sized argument.
void *as_ptr(sdint4 h) { return (void *)(intptr_t)h; }

}  // namespace

extern "C" {

// Returns 1 when dst holds the agreed content, and 0 when no majority was found and dst holds only
// the newest copy. A len above DCR3_LOAD_MAX is cut, so dst then receives fewer bytes than asked
// for.
sdint4 dcr3_load_from_disk_low(udbyte *dst, udint4 off, udint4 len, sdint4 kind) {
  if (len > DCR3_LOAD_MAX) len = DCR3_LOAD_MAX;
  bool read[DCR3_MAX_DISK] = {};
  int n_read = 0;
  int n = 0;      // the copy count the majority is taken over
  int slots = 0;  // positions that may hold a copy read
  if (pll_running()) {
    void *bufs[DCR3_MAX_DISK];
    sdint4 ok[VTD3_N_THREAD] = {};
    for (int k = 0; k < DCR3_MAX_DISK; k++) bufs[k] = g_bufs[k];
    udint2 count = 0;
    // The threads take one offset for all copies. The count they return is the base of the
    // majority, while all positions are scanned, since the ok flags are kept by position.
    n_read = vtd3_pll_read_exec_ex(S.offsets[0] + off, bufs, len, ok, &count);
    n = count;
    slots = DCR3_MAX_DISK;
    for (int k = 0; k < slots; k++) read[k] = ok[k] != 0;
  } else {
    n = S.n_disk < DCR3_MAX_DISK ? S.n_disk : DCR3_MAX_DISK;
    if (n == 0) kx_sys_halt("dcr_load_from_disk fail.\n", -1);
    slots = n;
    for (int k = 0; k < n; k++) {
      reopen_closed(k);
      if (S.handles[k] == OS_INVALID_HANDLE) continue;
      udint8 at = S.offsets[k] + off;
      if (os_file_read_by_offset(S.handles[k], (sdint8)at, g_bufs[k], len) == 0) {
        elog_report_ex(ELOG_WARNING, "dcr_load_from_disk handle %p, offset %d, length %d fail.\n",
                       as_ptr(S.handles[k]), (int)at, (int)len);
        // The next direct load or flush reopens the disk and checks it again before use.
        close_slot(k);
        continue;
      }
      read[k] = true;
      n_read++;
    }
  }
  // Half is not enough: 2 of 3 copies pass, 1 of 2 halts. With cmd_flag set, a single readable
  // copy will do.
  if (n_read * 2 <= n && (S.cmd_flag == 0 || n_read == 0))
    kx_sys_halt("dcr_load_from_disk fail.\n", -1);
  // Other kinds are not compared by timestamp, so the first copy that was read is taken.
  if (kind != DCR3_KIND_GRP && kind != DCR3_KIND_EP) {
    for (int k = 0; k < slots; k++)
      if (read[k]) {
        memcpy(dst, g_bufs[k], len);
        break;
      }
    return 1;
  }
  const udint4 ts_at = kind == DCR3_KIND_GRP ? DCR_GRP_OFF_TIMESTAMP : DCR_EP_OFF_TIMESTAMP;
  udint8 ts[DCR3_MAX_DISK] = {};
  // If len does not reach the timestamp, each copy counts as 0 and all of them agree.
  for (int k = 0; k < slots; k++)
    if (read[k]) ts[k] = ts_at + 8 <= len ? kx_le_get_u64(g_bufs[k] + ts_at) : 0;
  bool counted[DCR3_MAX_DISK] = {};
  // Groups the copies by timestamp, which stands for their content. Of 3 copies stamped 7, 7 and
  // 6, the first group has 2, and 2 * 2 > 3 makes it the winner. Searching from s onwards is
  // enough, as an equal earlier copy would already have counted this one.
  for (int s = 0; s < slots; s++) {
    if (!read[s] || counted[s]) continue;
    int same = 0;
    for (int j = s; j < slots; j++)
      if (read[j] && !counted[j] && ts[j] == ts[s]) {
        counted[j] = true;
        same++;
      }
    if (same * 2 > n) {
      memcpy(dst, g_bufs[s], len);
      return 1;
    }
  }
  int best = -1;
  // No group won, as with stamps 5, 6 and 7: the copy stamped 7 is used. Among equal stamps the
  // first one stays.
  for (int k = 0; k < slots; k++)
    if (read[k] && (best < 0 || ts[k] > ts[best])) best = k;
  memcpy(dst, g_bufs[best], len);
  return 0;
}

sdint4 dcr3_load_from_disk(udbyte *dst, udint4 off, udint4 len, sdint4 kind) {
  // With cmd_flag set there is one attempt, and a 0 for a missing majority goes back to the
  // caller.
  if (S.cmd_flag != 0) return dcr3_load_from_disk_low(dst, off, len, kind);
  const udint4 start = kx_get_tick_count();
  for (;;) {
    if (dcr3_load_from_disk_low(dst, off, len, kind) == 1) return 1;
    // The unsigned difference survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 32.
    if (kx_get_tick_count() - start > S.load_timeout_ms)
      kx_sys_halt("dcr_load_from_disk timeout.", 0);
  }
}

void dcr3_flush_to_disk(udint4 off, udint4 len) {
  // Only the bytes that changed: the rest of this node's image may be older
  // than what other nodes have written since, and must not be put back.
  if (off > DCR_AREA_LEN) off = DCR_AREA_LEN;
  // off was capped first, so this subtraction cannot wrap.
  if (len > DCR_AREA_LEN - off) len = DCR_AREA_LEN - off;
  if (pll_running()) {
    if (vtd3_pll_write_exec(VTD3_IO_WRITE_LOW, S.offsets[0] + off, S.area + off, len) == 0)
      kx_sys_halt("[!!!VLX INFO!!!]flush dcr file fail, suggest to check shared storage.\n", -1);
    return;
  }
  const int n = S.n_disk < DCR3_MAX_DISK ? S.n_disk : DCR3_MAX_DISK;
  int written = 0;
  for (int k = 0; k < n; k++) {
    reopen_closed(k);
    if (S.handles[k] == OS_INVALID_HANDLE) continue;
    if (os_file_write_by_offset(S.handles[k], (sdint8)(S.offsets[k] + off), S.area + off, len) ==
        0) {
      fprintf(stderr, "dcr_flush_to_disk handle %p, flush offset %d, length %d fail.\n",
              as_ptr(S.handles[k]), (int)off, (int)(udint2)len);
      elog_report_ex(ELOG_WARNING,
                     "dcr_flush_to_disk handle %p, flush offset %d, length %d fail.\n",
                     as_ptr(S.handles[k]), (int)off, (int)(udint2)len);
      close_slot(k);
      continue;
    }
    written++;
  }
  // The write must have reached more than half of the slots, so that a later majority read can
  // find it. One of two is a failure, two of three is not.
  if (n == 0 || written * 2 <= n) kx_sys_halt("flush dcr file fail.\n", -1);
}

sdint4 dcr3_sys_reopen_disk(const char *path) {
  sdint4 h = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
  if (h == OS_INVALID_HANDLE) return -1;
  udint8 off = 0;
  udint4 counter = 0, ver = 0;
  sdint4 rc = dcr3_dcrv_check_and_get(1, &h, &off, nullptr, &counter, &ver, nullptr, 1, nullptr);
  // A removal in dcr3_sys_mod_disk raises S.counter, so a disk that still carries another value is
  // turned away.
  if (rc == 0 && counter == S.counter) return h;
  os_file_close(h);
  return -1;
}

// The slot itself stays in the set, so a later direct load or flush may reopen it. An unknown
// disk_index also returns 0.
sdint4 dcr3_sys_close_handle(udint2 disk_index) {
  dcr3_sys_enter();
  for (int k = 0; k < S.n_disk && k < DCR3_MAX_DISK; k++)
    if (S.disk_ids[k] == disk_index) {
      if (S.handles[k] != OS_INVALID_HANDLE) os_file_close(S.handles[k]);
      // Prints the number of the handle just closed, so the slot is reset only afterwards.
      printf("+++dcr_sys_close_handle:%d\n", S.handles[k]);
      S.handles[k] = OS_INVALID_HANDLE;
      break;
    }
  dcr3_sys_exit();
  return 0;
}

// Works in three steps: pick the failed copies under the mutex, open and check them without it,
// then install them under it again. Returns how many were taken; paths_out, if given, receives one
// path for each and needs room for VTD3_MAX_COPY of them.
sdint4 dcr3_dcrv_disk_auto_open(char (*paths_out)[257]) {
  vtd3_sys &V = g_vtd_sys;
  const udint4 now = kx_get_tick_count();
  // A thread counts as hung only a full 60000 ticks beyond the set's own timeout.
  const udint4 limit = V.timeout_ms + 60000;
  bool timed[VTD3_N_THREAD] = {};
  for (int i = 0; i < VTD3_N_THREAD; i++) {
    udint4 tick = __atomic_load_n(&V.io_tick[i], __ATOMIC_ACQUIRE);
    udint4 age = now - tick;  // wraps with the tick; ahead of now is not old
    // A tick of 0 is skipped. With now at 100 and a tick of 105 the age wraps to 0xFFFFFFFB, above
    // the limit, and is not taken for a hang.
    if (tick == 0 || age > 0x7FFFFFFEu || age < limit) continue;
    timed[i] = true;
    elog_report_ex(ELOG_WARNING, "dcr3_dcrv_disk_auto_open nth:%d timeout, %u - %u >= %u.", i, now,
                   tick, limit);
  }
  char want[VTD3_MAX_COPY][VTD3_PATH_MAX + 1] = {};
  os_mutex2_enter(&V.mutex);
  for (int c = 0; c < VTD3_MAX_COPY; c++) {
    vtd3_io_obj &o = V.copy[c];
    if (o.index >= VTD3_MAX_COPY) continue;
    // Only a copy with I/O outstanding on a hung thread is failed. It is not a candidate for
    // reopening in the same call.
    if (o.n_io != 0 && o.state == VTD3_STATE_OK && timed[o.index]) {
      o.state = VTD3_STATE_FAILED;
      elog_report_ex(ELOG_WARNING,
                     "dcr3_dcrv_disk_auto_open set dcrv[%d]'s state to error, disk path: %s",
                     (int)o.index, o.path);
      V.ts_cnt[o.index]++;
    } else if (o.state == VTD3_STATE_FAILED && o.hdl_wait == OS_INVALID_HANDLE && !timed[o.index]) {
      elog_report_ex(ELOG_WARNING,
                     "dcr3_dcrv_disk_auto_open nth_copy:%d, state:%d, hdl_wait:0x%x, ts_cnt:%d", c,
                     (int)o.state, (unsigned)o.hdl_wait, (int)V.ts_cnt[o.index]);
      // The path is copied out, so that the opening below needs neither the mutex nor the copy
      // itself.
      memcpy(want[o.index], o.path, sizeof want[o.index]);
    }
  }
  os_mutex2_exit(&V.mutex);

  // From here to the second lock opened owns the new handles, indexed like want.
  sdint4 opened[VTD3_MAX_COPY];
  udint4 counters[VTD3_MAX_COPY] = {};
  for (int i = 0; i < VTD3_MAX_COPY; i++) {
    opened[i] = OS_INVALID_HANDLE;
    if (want[i][0] == '\0') continue;
    sdint4 h = os_file_open_real(want[i], OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
    if (h == OS_INVALID_HANDLE) continue;
    udint8 off = 0;
    udint4 counter = 0, ver = 0;
    if (vtdsk3_dcrv_check_and_get(1, &h, &off, nullptr, &counter, nullptr, nullptr) != 0) {
      os_file_close(h);
      elog_report_ex(ELOG_WARNING, "dcr3_dcrv_disk_auto_open open dcrv disk[%s] check vtd failed",
                     want[i]);
      continue;
    }
    if (dcr3_dcrv_check_and_get(1, &h, &off, nullptr, &counter, &ver, nullptr, 0, nullptr) != 0) {
      os_file_close(h);
      elog_report_ex(ELOG_WARNING, "dcr3_dcrv_disk_auto_open open dcrv disk[%s] check dcr failed",
                     want[i]);
      continue;
    }
    elog_report_ex(ELOG_WARNING, "dcr3_dcrv_disk_auto_open open dcrv disk[%s] success", want[i]);
    opened[i] = h;
    counters[i] = counter;
  }

  sdint4 n = 0;
  os_mutex2_enter(&V.mutex);
  for (int i = 0; i < VTD3_MAX_COPY; i++) {
    // A handle passed over here stays in opened and is closed at the end.
    if (opened[i] == OS_INVALID_HANDLE || counters[i] != V.counter) continue;
    vtd3_io_obj *o = nullptr;
    // The set may have changed while the mutex was free, so the copy is looked up by path again
    // and must still be failed, with the same index and no handle waiting.
    for (int c = 0; c < VTD3_MAX_COPY && o == nullptr; c++)
      if (strcmp(V.copy[c].path, want[i]) == 0) o = &V.copy[c];
    if (o == nullptr || o->index != i || o->state != VTD3_STATE_FAILED ||
        o->hdl_wait != OS_INVALID_HANDLE)
      continue;
    // With the old handle gone the new one goes straight into service. Otherwise it waits in
    // hdl_wait, and the copy stays failed for now.
    if (o->handle == OS_INVALID_HANDLE) {
      o->handle = opened[i];
      o->state = VTD3_STATE_OK;
    } else {
      o->hdl_wait = opened[i];
    }
    // The copy owns the handle now; clearing the entry keeps the loop below from closing it.
    opened[i] = OS_INVALID_HANDLE;
    if (paths_out != nullptr) memcpy(paths_out[n], want[i], sizeof want[i]);
    n++;
  }
  os_mutex2_exit(&V.mutex);
  for (sdint4 h : opened)
    if (h != OS_INVALID_HANDLE) os_file_close(h);
  return n;
}

// Both counts are 0 unless the change is made; then they hold the number of disks before and after
// it.
sdint4 dcr3_sys_mod_disk(udbyte remove, const char *path, udint2 *count_before,
                         udint2 *count_after) {
  *count_before = 0;
  *count_after = 0;
  if (remove) {
    dcr3_sys_enter();
    int pos = -1;
    for (int k = 0; k < S.n_disk && k < DCR3_MAX_DISK && pos < 0; k++)
      if (strcmp(S.paths[k], path) == 0) pos = k;
    if (pos < 0) {
      dcr3_sys_exit();
      return DCR3_EC_NOT_EXIST;
    }
    close_slot(pos);
    int last = S.n_disk - 1;
    // Closes the gap so that the used slots stay contiguous: removing slot 0 of 3 moves 1 to 0 and
    // 2 to 1, and slot 2 is cleared.
    for (int k = pos; k < last; k++) {
      S.disk_ids[k] = S.disk_ids[k + 1];
      S.handles[k] = S.handles[k + 1];
      S.offsets[k] = S.offsets[k + 1];
      memcpy(S.paths[k], S.paths[k + 1], DCR3_PATH_LEN);
    }
    S.handles[last] = OS_INVALID_HANDLE;
    S.disk_ids[last] = 0xFFFF;
    memset(S.paths[last], 0, DCR3_PATH_LEN);
    *count_before = S.n_disk;
    S.n_disk--;
    // From now on dcr3_sys_reopen_disk refuses disks that carry the former counter.
    S.counter++;
    *count_after = S.n_disk;
    dcr3_sys_exit();
    return 0;
  }
  // Leaves room for the terminator in the slot's path.
  if (strlen(path) > DCR3_PATH_LEN - 1) return DCR3_EC_TRUNC;
  bool held = false;  // already a slot of this layer: a second slot would write it twice
  dcr3_sys_enter();
  for (int k = 0; k < S.n_disk && k < DCR3_MAX_DISK; k++)
    held = held || strcmp(S.paths[k], path) == 0;
  dcr3_sys_exit();
  if (held || vtd3_dcrv_is_exist(path)) {
    elog_report_ex(ELOG_WARNING, "dcr3_sys_mod_disk disk[%s] already exist.\n", path);
    return DCR3_EC_DUPLICATE;
  }
  sdint4 h = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
  if (h == OS_INVALID_HANDLE) return DCR3_EC_OPEN;
  udint8 off = 0;
  udint2 index = 0;
  udint4 counter = 0, ver = 0;
  sdint4 rc = dcr3_dcrv_check_and_get(1, &h, &off, &index, &counter, &ver, nullptr, 1, nullptr);
  // A version mismatch replaces a good result, so the shared exit below closes the handle for it
  // as well.
  if (rc >= 0 && ver != S.disk_ver) {
    elog_report_ex(ELOG_WARNING, "dcr3_sys_mod_disk, path:%s version:%d mismatch sys version:%d",
                   path, (int)ver, (int)S.disk_ver);
    rc = DCR3_EC_VERSION;
  }
  if (rc < 0) {
    os_file_close(h);
    return rc;
  }
  dcr3_sys_enter();
  // The disk was opened without the mutex, so the room is tested only now. A full set and a
  // counter behind the current one give the same error code; a higher counter is adopted below.
  if (S.n_disk >= DCR3_MAX_DISK || counter < S.counter) {
    dcr3_sys_exit();
    os_file_close(h);
    return DCR3_EC_DUPLICATE;
  }
  int k = S.n_disk;
  memset(S.paths[k], 0, DCR3_PATH_LEN);
  memcpy(S.paths[k], path, strlen(path));
  // The slot takes over the handle, which is not closed here any more.
  S.handles[k] = h;
  S.disk_ids[k] = index;
  S.offsets[k] = off;
  S.counter = counter;
  *count_before = S.n_disk;
  S.n_disk++;
  *count_after = S.n_disk;
  dcr3_sys_exit();
  return 0;
}

// Returns 1 only when both the group id and the magic match. n_copy_out is written only then and
// must not be null, while gen_out may be null and can be filled even when the result is 0.
sdint4 dcr3_dll_is_dcrv_asmdisk(const char *path, udint4 *gen_out, udint2 *n_copy_out) {
  if (path == nullptr || path[0] == '+') return 0;  // a path inside the storage server
  sdint4 h = os_file_open_real(path, OS_FILE_MODE_RW_FALLBACK, 0, KX_FLINE);
  if (h == OS_INVALID_HANDLE) return 0;
  struct alignas(512) {
    udbyte b[512];
  } hdr, aud;
  sdint4 rc = 0;
  // A path of type 2 is read whatever its size; others must have at least 32 * VTD3_MIB bytes.
  if (os_file_type_via_path(path) == 2 || os_file_size_in_bytes(h) >= (sdint8)32 * VTD3_MIB) {
    if (os_file_read_by_offset(h, 0, hdr.b, sizeof hdr.b) == 0) {
      fprintf(stderr, "read file [%s] error\n", path);
    } else {
      if (gen_out != nullptr) *gen_out = kx_le_get_u32(hdr.b + VTD3_HDR_OFF_GEN);
      udint4 au = (udint4)kx_le_get_u16(hdr.b + VTD3_HDR_OFF_AU) * VTD3_MIB;
      // The header gives the place of the second block in units of VTD3_MIB. Zero would point back
      // at the header itself, so it counts as no match.
      if (au != 0) {
        if (os_file_read_by_offset(h, au, aud.b, sizeof aud.b) == 0) {
          fprintf(stderr, "read file [%s] error\n", path);
        } else if (kx_le_get_u16(hdr.b + VTD3_HDR_OFF_GID) == VTD3_GROUP_ID &&
                   kx_le_get_u32(hdr.b + VTD3_HDR_OFF_MAGIC) == VTD3_MAGIC) {
          *n_copy_out = kx_le_get_u16(aud.b + VTD3_AUD_OFF_N_COPY);
          rc = 1;
        }
      }
    }
  }
  os_file_close(h);
  return rc;
}

}  // extern "C"
