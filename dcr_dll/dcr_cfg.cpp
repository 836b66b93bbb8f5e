/*
 * Loads the cluster configuration text into one process-wide record, a list of groups that each
 * own a list of endpoints, and checks, copies, searches and frees it. The ini reader calls back
 * through k_family: dcr_obj_create links a new group or endpoint into S, then dcr_cfg_add_value
 * stores its keys. A group's name and endpoint count must be stored before its endpoints are
 * created, because they are found by that name and limited by that count. Validation runs after
 * the read and also fills in derived fields. The lookups take no lock, so callers bracket them
 * with dcr_cfg_sys_enter and dcr_cfg_sys_exit.
 */
#include "dcr_dll/dcr_cfg.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg_dll/ini_line.h"
#include "cfg_dll/ini_other.h"
#include "comm/comm_addr.h"
#include "dcr_dll/dcr3_path.h"
#include "os/os_mem.h"

namespace {

dcr_cfg_sys_t S;
bool g_mutex_live = false;  // the record's mutex exists (created by a read)

// Cuts src to size - 1 bytes and zeroes the rest, so dst ends in a NUL and holds no old bytes.
// size must be at least 1, since size - 1 would wrap at 0.
void copy_text(char *dst, size_t size, const char *src) {
  size_t len = strnlen(src, size - 1);
  memcpy(dst, src, len);
  memset(dst + len, 0, size - len);
}

void mutex_create() {
  if (g_mutex_live) return;
  os_mutex2_create(&S.mutex);
  g_mutex_live = true;
}

void mutex_free() {
  if (!g_mutex_live) return;
  os_mutex2_free(&S.mutex);
  g_mutex_live = false;
}

// Forgets the list pointers without freeing the nodes, so a record that still owns groups must be
// destroyed first.
void clear_record(dcr_cfg_sys_t *sys) {
  // The mutex lives at the front of the record and is handled apart.
  char *from = (char *)sys + sizeof(os_mutex2);
  memset(from, 0, sizeof *sys - sizeof(os_mutex2));
}

// Does nothing until a read or a reset has created the mutex. The flag must not change while a
// Lock is alive, or enter and exit would no longer pair up.
struct Lock {
  Lock() {
    if (g_mutex_live) os_mutex2_enter(&S.mutex);
  }
  ~Lock() {
    if (g_mutex_live) os_mutex2_exit(&S.mutex);
  }
};

// Relies on the kind tag being the first 16 bits of an endpoint, and on a group never having that
// value in the same place.
bool is_ep(const void *obj) { return *(const udint2 *)obj == DCR_CFG_EP_KIND; }

// A number of the file: ini_is_integer, then base 10 into 32 (or 64) bits.
sdint4 number(const char *value, udint8 *out, bool wide) {
  char buf[DCR_CFG_PATH_MAX + 2];
  copy_text(buf, sizeof buf, value);
  if (!ini_is_integer(buf)) return DCR_CFG_EC_INVALID_VALUE;
  // The narrow form keeps the low 32 bits: 4294967297 comes out as 1, and the range tests of the
  // callers see that 1.
  udint8 v = strtoull(buf, nullptr, 10);
  *out = wide ? v : (udint4)v;
  return 0;
}

// A path that is too long is refused here, whereas copy_text alone would cut it and leave a
// different path.
sdint4 store_path(char *dst, const char *value) {
  if (strlen(value) > DCR_CFG_PATH_MAX) return DCR_CFG_EC_PATH_TOO_LONG;
  copy_text(dst, DCR_CFG_PATH_MAX + 1, value);
  return 0;
}

// The parser edits its text in place, so it gets a local copy of the caller's constant value.
sdint4 store_list(udbyte count, udbyte *arr, const char *value) {
  char buf[DCR_CFG_NAME_MAX + 1];
  copy_text(buf, sizeof buf, value);
  return dcr_cfg_encode_to_byte_array(count, arr, buf);
}

sdint4 grp_value(dcr_cfg_grp *g, sdint4 row, const char *value, udint8 n) {
  switch (row) {
    case DCR_CFG_ROW_GRP_TYPE: {
      sdint4 t = dcr_cfg_type_by_label(value);
      if (t < 0) return DCR_CFG_EC_INVALID_TYPE;
      g->type = (udint2)t;
      return 0;
    }
    case DCR_CFG_ROW_GRP_NAME:
      // The search covers the group being filled too, so giving it the same name a second time is
      // also refused.
      if (dcr_grp_find_by_name(value) != nullptr) return DCR_CFG_EC_DUP_GRP_NAME;
      // GRP is the label by which dcr_obj_create recognises a new group; a group of that name
      // could never be given endpoints.
      if (strcasecmp(value, "GRP") == 0) return DCR_CFG_EC_GRP_NAME_GRP;
      copy_text(g->name, sizeof g->name, value);
      return 0;
    case DCR_CFG_ROW_GRP_DSKCHK_CNT:
      g->dskchk_cnt = (sdint4)n;
      return 0;
    case DCR_CFG_ROW_GRP_N_EP:
      // The arrays hold 16 entries; a larger count would index past them.
      if (n > DCR_CFG_ARR_LEN) return DCR_CFG_EC_INVALID_VALUE;
      g->n_ep = (udbyte)n;
      // Sets the default order, for example 0, 1, 2 for a count of 3. The count therefore has to
      // come before the explicit list, which it would overwrite and whose length is checked
      // against it.
      return dcr_cfg_encode_to_byte_array(g->n_ep, g->ep_arr, nullptr);
    case DCR_CFG_ROW_GRP_EP_ARR:
      return store_list(g->n_ep, g->ep_arr, value);
    case DCR_CFG_ROW_GRP_N_ERR_EP:
      if (n > DCR_CFG_ARR_LEN) return DCR_CFG_EC_INVALID_VALUE;
      g->n_err_ep = (udbyte)n;
      return 0;
    case DCR_CFG_ROW_GRP_ERR_EP_ARR:
      // The error list is also measured against its count, so that count must be stored first;
      // unlike the endpoint count, it puts no default into the array.
      return store_list(g->n_err_ep, g->err_ep_arr, value);
    default:
      return DCR_CFG_EC_NOT_EP;
  }
}

sdint4 ep_value(dcr_cfg_ep *e, sdint4 row, const char *value, udint8 n) {
  switch (row) {
    case DCR_CFG_ROW_EP_NAME:
      // Names are compared within the endpoint's own group only; clashes between database groups
      // are looked for in dcr_db_grp_validate.
      for (dcr_cfg_ep *o = e->grp->ep_lst.first; o != nullptr; o = o->next)
        if (o != e && strcasecmp(o->name, value) == 0) return DCR_CFG_EC_DUP_EP_NAME;
      copy_text(e->name, sizeof e->name, value);
      return 0;
    case DCR_CFG_ROW_EP_SEQNO:
      // The group's type must already be stored when this key arrives. In groups of another type,
      // the number stays equal to the slot given at creation.
      if (e->grp->type != DCR_CFG_GRP_DB) return DCR_CFG_EC_INVALID_ITEM;
      if (n >= DCR_CFG_ARR_LEN) return DCR_CFG_EC_INVALID_VALUE;  // a slot of the arrays
      e->seqno = (udint2)n;
      return 0;
    case DCR_CFG_ROW_EP_HOST:
      copy_text(e->host, sizeof e->host, value);
      return 0;
    case DCR_CFG_ROW_EP_PORT:
    case DCR_CFG_ROW_CHECK_PORT:
      // The test is made on the 32-bit number, before it is cut to 16 bits: 66560 is refused
      // instead of being stored as 1024.
      if (!dcr_port_is_valid((udint4)n)) return DCR_CFG_EC_INVALID_PORT;
      (row == DCR_CFG_ROW_EP_PORT ? e->port : e->check_port) = (udint2)n;
      return 0;
    case DCR_CFG_ROW_EP_SHM_KEY:
      e->shm_key = (sdint4)n;
      return 0;
    case DCR_CFG_ROW_EP_SHM_SIZE:
      e->shm_size = (sdint4)n;
      return 0;
    case DCR_CFG_ROW_EP_ASM_LOAD_PATH:
      return store_path(e->asm_load_path, value);
    case DCR_CFG_ROW_EP_CRS_BAK_PATH:
      copy_text(e->crs_bak_path, sizeof e->crs_bak_path, value);
      return 0;
    case DCR_CFG_ROW_VIP:
      copy_text(e->vip, sizeof e->vip, value);
      return 0;
    case DCR_CFG_ROW_VIP_NETMASK:
      copy_text(e->vip_netmask, sizeof e->vip_netmask, value);
      return 0;
    default:
      return DCR_CFG_EC_NOT_GRP;
  }
}

// Stores keys that belong to the record itself, whatever object is current. The return value -1
// means the row is not one of them, and tells dcr_cfg_add_value to go on to the group and endpoint
// rows.
sdint4 global_value(sdint4 row, const char *value, udint8 n) {
  switch (row) {
    case DCR_CFG_ROW_VER:
      S.ver = (udint2)n;
      return 0;
    case DCR_CFG_ROW_SIG:
      S.sig = (udint4)n;
      return 0;
    case DCR_CFG_ROW_CHECKSUM:
      S.checksum = (udint4)n;
      return 0;
    // Two keys share one field, so the later one in the file wins.
    case DCR_CFG_ROW_VTD_PATH:
    case DCR_CFG_ROW_DISK_LOAD_PATH:
      return store_path(S.path, value);
    case DCR_CFG_ROW_N_GRP:
      S.n_grp = (udint2)n;
      return 0;
    case DCR_CFG_ROW_OGUID:
      S.oguid = n;
      return 0;
    case DCR_CFG_ROW_MODE:
      S.mode = (udint2)n;
      return 0;
    default:
      return -1;  // not a global key
  }
}

// Shorthand for the validation messages: the error console and the
// standard output console.
#define ERR(...) fprintf(stderr, __VA_ARGS__)
#define OUT(...) fprintf(stdout, __VA_ARGS__)

bool has_text(const char *s) { return s[0] != '\0'; }
bool same(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// Compares the declared count with the endpoints really linked. dcr_obj_init already refuses
// surplus ones, so after a read a difference means that endpoints are lacking.
sdint4 ep_count_check(const dcr_cfg_grp *g) {
  if (g->n_ep == g->ep_lst.count) return 0;
  OUT("EP count in grp:[%s] is error\n", g->name);
  return DCR_CFG_EC_FAIL;
}

sdint4 family_create(rt_env *, void *, const char *name, void **h1, void **, const char *) {
  return dcr_obj_create(name, h1);
}

sdint4 family_add_value(rt_env *, void *, void *h1, void *, const char *key, const char *value,
                        const char *) {
  return dcr_cfg_add_value(h1, key, value);
}

// The object that family_create hands out comes back as h1 in family_add_value, which is how a key
// reaches its group or endpoint.
const ini_other_family k_family = {family_create, family_add_value, nullptr, nullptr, nullptr};

// The old lists are freed while S still points at them, then the fields are cleared, and only then
// is a new mutex made for the callbacks to lock. A failed read drops the partly built lists and
// the mutex. No other thread may be inside the lock during the call, because the old mutex is
// destroyed.
sdint4 read_file(void *env, const char *path) {
  dcr_cfg_sys_destroy();
  clear_record(&S);
  mutex_create();
  ini_other_family_set(INI_OTHER_DCR_CFG, &k_family);
  sdint4 rc = ini_read_other_info_for_posix_low((rt_env *)env, path, INI_OTHER_DCR_CFG, &S);
  if (rc < 0) {
    dcr_cfg_sys_destroy();
    return rc;
  }
  return 0;
}

}  // namespace

// The record takes over g, which must come from os_malloc because dcr_cfg_sys_destroy_low gives it
// to os_free. Appending keeps file order, which decides what the first-match searches return.
extern "C" void dcr_cfg_grp_append(dcr_cfg_sys_t *sys, dcr_cfg_grp *g) {
  g->prev = sys->grp_lst.last;
  g->next = nullptr;
  if (sys->grp_lst.last != nullptr)
    sys->grp_lst.last->next = g;
  else
    sys->grp_lst.first = g;
  sys->grp_lst.last = g;
  sys->grp_lst.count++;
}

// Also sets the link back to the group, which ep_value needs to check names and the group type.
extern "C" void dcr_cfg_ep_append(dcr_cfg_grp *g, dcr_cfg_ep *e) {
  e->grp = g;
  e->prev = g->ep_lst.last;
  e->next = nullptr;
  if (g->ep_lst.last != nullptr)
    g->ep_lst.last->next = e;
  else
    g->ep_lst.first = e;
  g->ep_lst.last = e;
  g->ep_lst.count++;
}

extern "C" {

// Hands out the live record, not a copy. Group and endpoint pointers taken from it die with the
// next read, reset or destroy.
dcr_cfg_sys_t *dcr_cfg_sys_get(void) { return &S; }

void dcr_cfg_sys_enter(void) {
  if (g_mutex_live) os_mutex2_enter(&S.mutex);
}

void dcr_cfg_sys_exit(void) {
  if (g_mutex_live) os_mutex2_exit(&S.mutex);
}

// The name GRP makes a new group; any other name must be that of an existing group and makes an
// endpoint in it. The lock covers the search, the count checks and the linking, so two creations
// cannot take the same position. The record owns the object; *out is only a reference for storing
// keys.
sdint4 dcr_obj_create(const char *name, void **out) {
  if (out == nullptr) return DCR_CFG_EC_FAIL;
  *out = nullptr;
  if (name == nullptr || name[0] == '\0' || strlen(name) > DCR_CFG_NAME_MAX)
    return DCR_CFG_EC_INVALID_NAME;
  Lock lock;
  bool grp = strcasecmp(name, "GRP") == 0;
  void *obj = os_malloc(grp ? sizeof(dcr_cfg_grp) : sizeof(dcr_cfg_ep));
  if (obj == nullptr) return DCR_CFG_EC_NO_MEMORY;
  if (!grp)
    *(udint2 *)obj = DCR_CFG_EP_KIND;  // tells dcr_obj_init what it holds
  else
    *(udint2 *)obj = 0;
  // dcr_obj_init links the object after its last check, so on failure no list points at it and it
  // can be freed here.
  sdint4 rc = dcr_obj_init(obj, name);
  if (rc < 0) {
    os_free(obj);
    return rc;
  }
  *out = obj;
  return rc;
}

// Chooses by name, not by what obj holds, so obj must be large enough for the kind the name
// implies. Takes no lock itself.
sdint4 dcr_obj_init(void *obj, const char *name) {
  if (strcasecmp(name, "GRP") == 0) {
    if (S.grp_lst.count >= DCR_CFG_MAX_GRP) return DCR_CFG_EC_FAIL;
    dcr_cfg_grp *g = (dcr_cfg_grp *)obj;
    memset(g, 0, sizeof *g);
    g->dskchk_cnt = DCR_CFG_DSKCHK_DEFAULT;
    // Group numbers start at 1, while the endpoint slots below start at 0.
    g->seqno = (udint2)(S.grp_lst.count + 1);
    dcr_cfg_grp_append(&S, g);
    return 0;
  }
  dcr_cfg_ep *e = (dcr_cfg_ep *)obj;
  memset(e, 0, sizeof *e);
  dcr_cfg_grp *g = dcr_grp_find_by_name(name);
  if (g == nullptr) {
    ERR("Invalid grp label:[%s] or grp:[%s] is not existed\n", name, name);
    return DCR_CFG_EC_FAIL;
  }
  // n_ep is 0 until its key has been read, so an endpoint that comes earlier is refused, as is a
  // third one in a group that declares 2.
  if (g->ep_lst.count >= g->n_ep) return DCR_CFG_EC_FAIL;
  e->kind = DCR_CFG_EP_KIND;
  // Both numbers start as the position in the group. Only seqno can be changed by a key, and only
  // in a database group; slot stays as it is here.
  e->slot = e->seqno = (udint2)g->ep_lst.count;
  dcr_cfg_ep_append(g, e);
  return 0;
}

// Finds the row of the key, converts numeric values once, then offers the row to the record, the
// group or the endpoint. Empty values are refused for every key.
sdint4 dcr_cfg_add_value(void *obj, const char *key, const char *value) {
  sdint4 row = ini_get_other_ini_array_index(key);
  if (row < 0) {
    ERR("Invalid para:[%s]\n", key != nullptr ? key : "");
    return DCR_CFG_EC_INVALID_PARA;
  }
  size_t len = value != nullptr ? strlen(value) : 0;
  // The three path keys may exceed the name length here because store_path applies its own larger
  // limit.
  bool long_ok = row == DCR_CFG_ROW_VTD_PATH || row == DCR_CFG_ROW_DISK_LOAD_PATH ||
                 row == DCR_CFG_ROW_EP_ASM_LOAD_PATH;
  if (len == 0 || (len > DCR_CFG_NAME_MAX && !long_ok)) return DCR_CFG_EC_INVALID_VALUE;
  Lock lock;
  if (row < DCR_CFG_ROW_FIRST || row > DCR_CFG_ROW_LAST) return DCR_CFG_EC_INVALID_PARA;
  udint8 n = 0;
  const other_ini_info *info = ini_get_other_ini_info_by_index(row);
  if (info->is_string == 0) {
    // Only the OGUID keeps 64 bits; other numbers are reduced to 32.
    sdint4 rc = number(value, &n, row == DCR_CFG_ROW_OGUID);
    if (rc < 0) return rc;
  }
  sdint4 rc = global_value(row, value, n);
  if (rc != -1) return rc;
  // Routing relies on the numbering of the rows: what is left up to this row belongs to groups,
  // what lies above it to endpoints. A new key placed on the wrong side would be offered to the
  // wrong kind of object.
  bool grp_key = row <= DCR_CFG_ROW_GRP_ERR_EP_ARR;
  if (grp_key) {
    if (obj == nullptr || is_ep(obj)) return DCR_CFG_EC_NOT_GRP;
    return grp_value((dcr_cfg_grp *)obj, row, value, n);
  }
  if (obj == nullptr || !is_ep(obj)) return DCR_CFG_EC_NOT_EP;
  return ep_value((dcr_cfg_ep *)obj, row, value, n);
}

// Fills arr in one of three ways. A count of 0 clears the whole array and ignores text, a null
// text gives 0, 1, 2 and so on, and otherwise text must be a braced list of exactly count
// different numbers. With count 3, "{0, 2,1}" loses its space and closing brace, becomes "{0,2,1"
// and yields 0, 2, 1. text is overwritten on the way.
sdint4 dcr_cfg_encode_to_byte_array(udint2 count, udbyte *arr, char *text) {
  if (count == 0) {
    memset(arr, 0, DCR_CFG_ARR_LEN);
    return 0;
  }
  if (text == nullptr) {
    for (udint2 i = 0; i < count && i < DCR_CFG_ARR_LEN; i++) arr[i] = (udbyte)i;
    return 0;
  }
  size_t len = strlen(text);
  // The braces are tested before blanks are removed, so a blank outside them makes the list
  // invalid.
  if (len < 2 || text[0] != '{' || text[len - 1] != '}') return DCR_CFG_EC_INVALID_VALUE;
  size_t w = 0;
  for (size_t r = 0; r < len; r++)
    if (text[r] != ' ' && text[r] != '\t') text[w++] = text[r];
  text[w] = '\0';
  // Both braces survive the squeezing, so w is at least 2 here and the index cannot wrap.
  text[w - 1] = '\0';  // the closing brace
  udbyte vals[DCR_CFG_ARR_LEN];
  bool seen[256] = {false};
  udint4 items = 0;
  for (char *p = text + 1;;) {
    char *comma = strchr(p, ',');
    size_t ilen = comma != nullptr ? (size_t)(comma - p) : strlen(p);
    bool last_empty = comma == nullptr && ilen == 0;
    // Two characters are enough for 15, and the limit keeps the copy within item, with its third
    // byte left as the NUL.
    if (ilen > 2) return DCR_CFG_EC_INVALID_ITEM;
    char item[3] = {0};
    memcpy(item, p, ilen);
    udbyte v = (udbyte)atoi(item);  // an empty item reads as 0
    // Values are slots of a 16-entry array. A text such as -1 turns into 255 in the unsigned byte
    // and fails the same test.
    if (v > 15 || seen[v]) return DCR_CFG_EC_INVALID_ITEM;
    seen[v] = true;
    if (!last_empty) vals[items++] = v;  // at most 16: a seventeenth repeats
    if (comma == nullptr) break;
    p = comma + 1;
  }
  // arr is written only after the whole list has passed, so a refused list leaves the old entries
  // in place.
  if (items != count) return DCR_CFG_EC_INVALID_VALUE;
  memcpy(arr, vals, items);
  return 0;
}

// Writes the numbers without braces, so the result is not accepted by
// dcr_cfg_encode_to_byte_array. The caller supplies the room: 16 three-digit entries, 15 commas
// and the NUL need 64 bytes.
char *dcr_cfg_decode_from_byte_array(char *text, sdint4, udint2 count, const udbyte *arr) {
  size_t pos = 0;
  text[0] = '\0';
  for (udint2 i = 0; i < count && i < DCR_CFG_ARR_LEN; i++)
    pos += (size_t)sprintf(text + pos, i == 0 ? "%u" : ",%u", (unsigned)arr[i]);
  return text;
}

// Loads without validating, and S stays loaded. The copy owns separate nodes, to be freed with
// dcr_cfg_sys_destroy_low.
sdint4 dcr_cfg_init_from_ctl(void *env, const char *path, dcr_cfg_sys_t *copy) {
  sdint4 rc = read_file(env, path);
  if (rc < 0) return rc;
  if (copy != nullptr) dcr_cfg_copy(copy, &S);
  return 0;
}

// Loads and validates; on failure the lists are freed again. Only a bad endpoint count gets a code
// of its own, other validation errors end as DCR_CFG_EC_INVALID_PARA.
sdint4 dcr_cfg_sys_init_from_ctl(void *env, const char *path, udint4 disk_ver) {
  sdint4 rc = read_file(env, path);
  if (rc < 0) return rc;
  sdint4 too_many = 0;
  if (dcr_cfg_sys_validate(nullptr, disk_ver, &too_many)) {
    // Validation accepts modes 0 and 1, but this entry point goes on with 0 only.
    if (S.mode == 0) return 0;
    ERR("asmdisk init, DCR_MODE [%d] is invalid\n", (int)S.mode);
    dcr_cfg_sys_destroy();
    return DCR_CFG_EC_INVALID_PARA;
  }
  dcr_cfg_sys_destroy();
  return too_many ? DCR_CFG_EC_TOO_MANY_EP : DCR_CFG_EC_INVALID_PARA;
}

sdint4 dcr_cfg_sys_validate(void *ignored, udint4 disk_ver, sdint4 *too_many) {
  return dcr_cfg_sys_validate_low(&S, ignored, disk_ver, too_many);
}

// Returns 1 for a valid record and 0 otherwise, unlike the negative codes used elsewhere. It is
// not read-only: the group checks rewrite ep_arr and fill in empty netmasks. *too_many is set only
// when a group check fails, so the caller must preset it.
sdint4 dcr_cfg_sys_validate_low(dcr_cfg_sys_t *sys, void *, udint4 disk_ver, sdint4 *too_many) {
  if (sys->n_grp == 0) return 0;
  // 0x3000 is 12288, so the record's own path gets the multipath check for version 12289 and
  // later. For lower versions dcr_asm_grp_validate checks the load path of the ASM endpoints
  // instead.
  if (strlen(sys->path) < 2 || (disk_ver > 0x3000 && !dcr3_check_multipath_validate(sys->path))) {
    ERR("DCR_VTD_PATH [%s] is invalid\n", sys->path);
    return 0;
  }
  if (sys->oguid == 0) {
    ERR("DCR_OGUID [%d] is invalid\n", 0);
    return 0;
  }
  if (sys->mode > 1) {
    ERR("DCR_MODE [%d] is invalid\n", (int)sys->mode);
    return 0;
  }
  if (sys->n_grp != sys->grp_lst.count) {
    ERR("DCR_N_GRP is invalid!\n");
    return 0;
  }
  // These searches return the first group of a type, which is enough for comparing counts because
  // the loop below refuses a second group of the same type.
  const dcr_cfg_grp *css = dcr_grp_find_by_type_low(sys, DCR_CFG_GRP_CSS);
  const dcr_cfg_grp *asmg = dcr_grp_find_by_type_low(sys, DCR_CFG_GRP_ASM);
  const dcr_cfg_grp *db = dcr_grp_find_by_type_low(sys, DCR_CFG_GRP_DB);
  if (css != nullptr && asmg != nullptr && css->n_ep != asmg->n_ep) {
    ERR("GRP num is not same between asm && css\n");
    return 0;
  }
  if (css != nullptr && db != nullptr && css->n_ep != db->n_ep) {
    ERR("GRP num is not same between db && css\n");
    return 0;
  }
  // The counters rise as the loop goes, so an earlier group is fully checked before a second one
  // of its type is noticed.
  int n_css = 0, n_asm = 0, n_db = 0;
  for (dcr_cfg_grp *g = sys->grp_lst.first; g != nullptr; g = g->next) {
    if (g->type == DCR_CFG_GRP_CSS && ++n_css > 1) {
      ERR("Only one CSS grp can be configured\n");
      return 0;
    }
    if (g->type == DCR_CFG_GRP_ASM && ++n_asm > 1) {
      ERR("Only one ASM grp can be configured\n");
      return 0;
    }
    if (g->type == DCR_CFG_GRP_DB && ++n_db > 1) {
      ERR("Only one db grp can be configured\n");
      return 0;
    }
    sdint4 rc = dcr_grp_validate(sys, g, disk_ver);
    if (rc < 0) {
      if (too_many != nullptr) *too_many = rc == DCR_CFG_EC_TOO_MANY_EP ? 1 : 0;
      return 0;
    }
  }
  return 1;
}

// Runs the checks common to the group types, then those of the group's own type; an unknown type
// passes with the common ones. The endpoint count is tested against 1 to 4 here, tighter than the
// 16 entries the arrays can hold.
sdint4 dcr_grp_validate(dcr_cfg_sys_t *sys, dcr_cfg_grp *g, udint4 disk_ver) {
  const char *ts = dcr_get_type_str_by_id(g->type);
  size_t nlen = strlen(g->name);
  if (nlen == 0 || nlen > DCR_CFG_NAME_CHECK) {
    OUT("DCR_GRP_NAME length invalid(type: %s), must between (0, %d]\n", ts, DCR_CFG_NAME_CHECK);
    return DCR_CFG_EC_FAIL;
  }
  if (g->dskchk_cnt < 5 || g->dskchk_cnt > 600) {
    OUT("DCR_GRP_DSKCHK_CNT invalid(type: %s), must between [5, 600]\n", ts);
    return DCR_CFG_EC_FAIL;
  }
  if (g->n_ep < 1 || g->n_ep > 4) {
    OUT("Check grp:[%s] failed, DCR_GRP_N_EP=%d\n", g->name, (int)g->n_ep);
    return DCR_CFG_EC_TOO_MANY_EP;
  }
  udint4 pos = 0;
  for (dcr_cfg_ep *e = g->ep_lst.first; e != nullptr; e = e->next, pos++) {
    size_t elen = strlen(e->name);
    if (elen == 0 || elen > DCR_CFG_NAME_CHECK) {
      OUT("DCR_EP_NAME length invalid(group: %s, type: %s), must between (0, %d]\n", g->name, ts,
          DCR_CFG_NAME_CHECK);
      return DCR_CFG_EC_FAIL;
    }
    // Puts the slots in list order. For a database group, dcr_db_grp_validate then places them by
    // seqno.
    if (pos < DCR_CFG_ARR_LEN) g->ep_arr[pos] = (udbyte)e->slot;
  }
  switch (g->type) {
    case DCR_CFG_GRP_CSS:
      return dcr_css_grp_validate(g);
    case DCR_CFG_GRP_ASM:
      return dcr_asm_grp_validate(g, disk_ver);
    case DCR_CFG_GRP_DB:
      return dcr_db_grp_validate(sys, g);
    default:
      return 0;
  }
}

// The count is the only extra rule for CSS: host and port are not examined for this type.
sdint4 dcr_css_grp_validate(dcr_cfg_grp *g) { return ep_count_check(g); }

// Checks the endpoints one by one, reporting the first bad field of each, and then compares every
// pair once.
sdint4 dcr_asm_grp_validate(dcr_cfg_grp *g, udint4 disk_ver) {
  if (ep_count_check(g) < 0) return DCR_CFG_EC_FAIL;
  for (dcr_cfg_ep *e = g->ep_lst.first; e != nullptr; e = e->next) {
    const char *bad = nullptr;
    if (strlen(e->host) < 2)
      bad = "DCR_EP_HOST";
    else if (!dcr_port_is_valid(e->port))
      bad = "DCR_EP_PORT";
    else if (disk_ver <= 0x3000 &&
             (strlen(e->asm_load_path) < 2 || !dcr3_check_multipath_validate(e->asm_load_path)))
      bad = "DCR_EP_ASM_LOAD_PATH";
    else if (e->shm_key == 0)
      bad = "DCR_EP_SHM_KEY";
    else if (e->shm_size < 10 || e->shm_size > 40000)
      bad = "DCR_EP_SHM_SIZE";
    if (bad != nullptr) {
      OUT("EP:[%s] %s configure error!\n", e->name, bad);
      return DCR_CFG_EC_FAIL;
    }
  }
  for (dcr_cfg_ep *e = g->ep_lst.first; e != nullptr; e = e->next)
    for (dcr_cfg_ep *l = e->next; l != nullptr; l = l->next) {
      // Hosts are compared as text without regard to case, so two spellings of one machine count
      // as two hosts. Keys and ports clash only on one host, while slot and seqno must differ
      // across the whole group.
      bool one_host = same(e->host, l->host);
      if (e->shm_key == l->shm_key && one_host) {
        OUT("SHM_KEY should not be same when multi asm instances on same machine!\n");
        return DCR_CFG_EC_FAIL;
      }
      if (e->slot == l->slot) {
        OUT("DCR_SEQ should not be same between different site!\n");
        return DCR_CFG_EC_FAIL;
      }
      if (e->seqno == l->seqno) {
        OUT("VLX_SEQ should not be same between different site!\n");
        return DCR_CFG_EC_FAIL;
      }
      if (e->port == l->port && one_host) {
        OUT("both DCR_EP_PORT and DCR_EP_HOST of EP:[%s] and EP:[%s] are same.\n", e->name,
            l->name);
        return DCR_CFG_EC_FAIL;
      }
    }
  return 0;
}

// Checks a database group against the CSS group or, without one, the ASM group. Relies on
// dcr_grp_validate having limited n_ep to 4, which keeps the seqno index inside ep_arr.
sdint4 dcr_db_grp_validate(dcr_cfg_sys_t *sys, dcr_cfg_grp *g) {
  if (ep_count_check(g) < 0) return DCR_CFG_EC_FAIL;
  const dcr_cfg_grp *base = dcr_grp_find_by_type_low(sys, DCR_CFG_GRP_CSS);
  if (base != nullptr) {
    if (g->n_ep > base->n_ep) {
      OUT("EP count in grp:[%s] exceed count in CSS: [%s]\n", g->name, base->name);
      return DCR_CFG_EC_FAIL;
    }
  } else {
    base = dcr_grp_find_by_type_low(sys, DCR_CFG_GRP_ASM);
    if (base == nullptr) {
      OUT("grp ASM is not configured.\n");
      return DCR_CFG_EC_FAIL;
    }
    if (g->n_ep > base->n_ep) {
      OUT("EP count in grp:[%s] exceed count in ASM: [%s]\n", g->name, base->name);
      return DCR_CFG_EC_FAIL;
    }
  }
  // Stands in for the host comparison when an endpoint has no host of its own: if slots 0 and 1 of
  // the base group have equal host texts, the endpoints are treated as sharing one machine.
  bool shared_host = false;
  if (base->n_ep >= 2) {
    const dcr_cfg_ep *s0 = dcr_cfg_find_by_dcr_seqno(base, 0);
    const dcr_cfg_ep *s1 = dcr_cfg_find_by_dcr_seqno(base, 1);
    shared_host = s0 != nullptr && s1 != nullptr && same(s0->host, s1->host);
  }
  const dcr_cfg_ep *ref = g->ep_lst.first;
  for (dcr_cfg_ep *e = g->ep_lst.first; e != nullptr; e = e->next) {
    // Numbers below n_ep, without repeats and with the endpoint count already matched, must be
    // exactly 0 to n_ep - 1, so every used entry of ep_arr gets written. With two endpoints in
    // slots 0 and 1 that carry seqno 1 and 0, ep_arr becomes 1, 0.
    if (e->seqno >= g->n_ep) {
      OUT("EP_SEQNO:[%d] should be smaller than n_ep:[%d] in grp:[%s]\n", (int)e->seqno,
          (int)g->n_ep, g->name);
      return DCR_CFG_EC_FAIL;
    }
    for (const dcr_cfg_ep *p = g->ep_lst.first; p != e; p = p->next)
      if (p->seqno == e->seqno) {
        OUT("EP:[%s] has duplicate EP_SEQNO[%d] in grp[%s]\n", e->name, (int)e->seqno, g->name);
        return DCR_CFG_EC_FAIL;
      }
    g->ep_arr[e->seqno] = (udbyte)e->slot;
    if (!dcr_port_is_valid(e->port)) {
      OUT("EP:[%s] DCR_EP_PORT:[%d] is invalid.\n", e->name, (int)e->port);
      return DCR_CFG_EC_FAIL;
    }
    // Host and virtual address must be given together or not at all. As a single-endpoint group
    // may not have a virtual address, it cannot name a host either.
    bool host = has_text(e->host), vip = has_text(e->vip);
    if (host) {
      if (!vip) {
        OUT("EP:[%s] DCR_EP_HOST:[%s] configured but DCR_VIP not configured.\n", e->name, e->host);
        return DCR_CFG_EC_FAIL;
      }
      if (same(e->vip, e->host)) {
        OUT("EP:[%s] DCR_EP_HOST:[%s] and DCR_VIP are same.\n", e->name, e->host);
        return DCR_CFG_EC_FAIL;
      }
      if (!ip_validate(e->vip)) {
        OUT("EP:[%s] DCR_VIP:[%s] is invalid.\n", e->name, e->vip);
        return DCR_CFG_EC_FAIL;
      }
    } else if (vip) {
      OUT("EP:[%s] DCR_VIP:[%s] configured but DCR_EP_HOST not configured.\n", e->name, e->vip);
      return DCR_CFG_EC_FAIL;
    }
    if (g->n_ep == 1 && vip) {
      OUT("One node VLX don't support configure DCR_VIP:[%s].\n", e->vip);
      return DCR_CFG_EC_FAIL;
    }
    if (host && !ip_validate(e->host)) {
      OUT("EP:[%s] DCR_EP_HOST:[%s] is invalid.\n", e->name, e->host);
      return DCR_CFG_EC_FAIL;
    }
    // An empty netmask is the reference endpoint's to fill in below.
    if (vip && has_text(e->vip_netmask) && !ip_validate(e->vip_netmask)) {
      OUT("EP:[%s] DCR_VIP_NETMASK:[%s] is invalid.\n", e->name, e->vip_netmask);
      return DCR_CFG_EC_FAIL;
    }
    if (!vip && has_text(e->vip_netmask)) {
      OUT("EP:[%s] DCR_VIP_NETMASK:[%s] configured but DCR_VIP not configured.\n", e->name,
          e->vip_netmask);
      return DCR_CFG_EC_FAIL;
    }
    // Looks only at later endpoints, so each pair is met once, with e as the earlier one.
    for (dcr_cfg_ep *l = e->next; l != nullptr; l = l->next) {
      bool one_host = host ? same(l->host, e->host) : shared_host;
      if (one_host && e->port == l->port) {
        OUT("DCR_EP_PORT of EP:[%s] and EP:[%s] are same.\n", e->name, l->name);
        return DCR_CFG_EC_FAIL;
      }
      // A check port of 0 means none was configured, so two zeros do not clash here.
      if (one_host && e->check_port != 0 && e->check_port == l->check_port) {
        OUT("DCR_CHECK_PORT of EP:[%s] and EP:[%s] are same.\n", e->name, l->name);
        return DCR_CFG_EC_FAIL;
      }
      if (vip != has_text(l->vip)) {
        OUT("If one EP configure DCR_VIP, all EP must configure DCR_VIP.\n");
        return DCR_CFG_EC_FAIL;
      }
      if (vip && same(e->vip, l->vip)) {
        OUT("DCR_VIP of EP:[%s] and EP:[%s] are same.\n", e->name, l->name);
        return DCR_CFG_EC_FAIL;
      }
      if (has_text(l->vip) && same(l->vip, e->host)) {
        OUT("EP:[%s] DCR_EP_HOST:[%s] and DCR_VIP[%s] are same.\n", e->name, e->host, l->vip);
        return DCR_CFG_EC_FAIL;
      }
      // From here on, only the first endpoint is compared with the others. Equal netmasks and one
      // common segment with the first imply the same among the rest.
      if (e != ref || !vip) continue;
      // The default is written into the record itself, so callers find a netmask there after
      // validation.
      if (!has_text(e->vip_netmask))
        copy_text(e->vip_netmask, sizeof e->vip_netmask, "255.255.255.0");
      if (!has_text(l->vip_netmask))
        copy_text(l->vip_netmask, sizeof l->vip_netmask, "255.255.255.0");
      if (!same(e->vip_netmask, l->vip_netmask)) {
        OUT("EP:[%s] DCR_EP_VIP_NETMASK:[%s] and EP:[%s] DCR_EP_VIP_NETMASK[%s] must be same.\n",
            e->name, e->vip_netmask, l->name, l->vip_netmask);
        return DCR_CFG_EC_FAIL;
      }
      // l has not had its own turn in the outer loop yet, so its address is checked before the
      // segment comparison takes it apart. The address of e has already passed.
      if (!ip_validate(l->vip)) {
        OUT("EP:[%s] DCR_VIP:[%s] is invalid.\n", l->name, l->vip);
        return DCR_CFG_EC_FAIL;
      }
      if (!dcr_cfg_check_ip_netseg(e->vip, l->vip, l->vip_netmask)) {
        OUT("EP:[%s]'s EP_VIP[%s] and EP:[%s]'s EP_VIP[%s] must be in same netsegment.\n", e->name,
            e->vip, l->name, l->vip);
        return DCR_CFG_EC_FAIL;
      }
    }
  }
  // A second database group is refused by the caller only when its loop gets there, so the first
  // one is still compared with it here.
  for (const dcr_cfg_grp *o = sys->grp_lst.first; o != nullptr; o = o->next) {
    if (o == g || o->type != DCR_CFG_GRP_DB) continue;
    for (const dcr_cfg_ep *e = g->ep_lst.first; e != nullptr; e = e->next)
      for (const dcr_cfg_ep *x = o->ep_lst.first; x != nullptr; x = x->next) {
        if (same(e->name, x->name)) {
          OUT("Duplicate ep_name[%s] in grp[%s] && grp[%s]\n", e->name, g->name, o->name);
          return DCR_CFG_EC_FAIL;
        }
        if (!same(e->host, x->host) && !shared_host) continue;
        if (e->port == x->port) {
          OUT("Duplicate lsnr_port[%d] in grp[%s] && grp[%s]\n", (int)e->port, g->name, o->name);
          return DCR_CFG_EC_FAIL;
        }
        if (e->check_port == x->check_port) {
          OUT("Duplicate check_port[%d] in grp[%s] && grp[%s]\n", (int)e->check_port, g->name,
              o->name);
          return DCR_CFG_EC_FAIL;
        }
      }
  }
  return 0;
}

// Makes a deep copy, except for the mutex, which is left untouched in dst. dst must own no groups
// on entry, because clearing it drops the old pointers. If memory runs out, the lists built so far
// are freed, while the copied plain fields remain.
sdint4 dcr_cfg_copy(dcr_cfg_sys_t *dst, const dcr_cfg_sys_t *src) {
  clear_record(dst);
  copy_text(dst->path, sizeof dst->path, src->path);
  dst->mode = src->mode;
  dst->n_grp = src->n_grp;
  dst->sig = src->sig;
  dst->ver = src->ver;
  dst->checksum = src->checksum;
  dst->oguid = src->oguid;
  for (const dcr_cfg_grp *g = src->grp_lst.first; g != nullptr; g = g->next) {
    dcr_cfg_grp *ng = (dcr_cfg_grp *)os_malloc(sizeof *ng);
    if (ng == nullptr) {
      dcr_cfg_sys_destroy_low(dst);
      return DCR_CFG_EC_NO_MEMORY;
    }
    memset(ng, 0, sizeof *ng);
    copy_text(ng->name, sizeof ng->name, g->name);
    ng->n_ep = g->n_ep;
    ng->seqno = g->seqno;
    ng->type = g->type;
    ng->n_err_ep = g->n_err_ep;
    ng->dskchk_cnt = g->dskchk_cnt;
    // Only the entries in use are copied; the rest stay 0 from the memset.
    memcpy(ng->ep_arr, g->ep_arr, g->n_ep < DCR_CFG_ARR_LEN ? g->n_ep : DCR_CFG_ARR_LEN);
    memcpy(ng->err_ep_arr, g->err_ep_arr,
           g->n_err_ep < DCR_CFG_ARR_LEN ? g->n_err_ep : DCR_CFG_ARR_LEN);
    // Linked before its endpoints are copied, so that the clean-up after a failed allocation
    // reaches this group too.
    dcr_cfg_grp_append(dst, ng);
    for (const dcr_cfg_ep *e = g->ep_lst.first; e != nullptr; e = e->next) {
      dcr_cfg_ep *ne = (dcr_cfg_ep *)os_malloc(sizeof *ne);
      if (ne == nullptr) {
        dcr_cfg_sys_destroy_low(dst);
        return DCR_CFG_EC_NO_MEMORY;
      }
      memset(ne, 0, sizeof *ne);
      copy_text(ne->name, sizeof ne->name, e->name);
      copy_text(ne->host, sizeof ne->host, e->host);
      copy_text(ne->vip, sizeof ne->vip, e->vip);
      copy_text(ne->asm_load_path, sizeof ne->asm_load_path, e->asm_load_path);
      copy_text(ne->crs_bak_path, sizeof ne->crs_bak_path, e->crs_bak_path);
      copy_text(ne->vip_netmask, sizeof ne->vip_netmask, e->vip_netmask);
      ne->kind = e->kind;
      ne->slot = e->slot;
      ne->seqno = e->seqno;
      ne->port = e->port;
      ne->check_port = e->check_port;
      ne->shm_size = e->shm_size;
      ne->shm_key = e->shm_key;
      dcr_cfg_ep_append(ng, ne);
    }
  }
  return 0;
}

// The next pointer is read before the node is freed. The list is left empty and can be used again.
void dcr_cfg_lst_free(dcr_cfg_ep_lst *lst) {
  for (dcr_cfg_ep *e = lst->first; e != nullptr;) {
    dcr_cfg_ep *next = e->next;
    os_free(e);
    e = next;
  }
  lst->first = lst->last = nullptr;
  lst->count = 0;
}

// Frees the groups with their endpoints but leaves path, n_grp and the other plain fields as they
// were. Calling it again on the emptied lists does nothing.
void dcr_cfg_sys_destroy_low(dcr_cfg_sys_t *sys) {
  while (sys->grp_lst.first != nullptr) {
    dcr_cfg_grp *g = sys->grp_lst.first;
    sys->grp_lst.first = g->next;
    dcr_cfg_lst_free(&g->ep_lst);
    os_free(g);
  }
  sys->grp_lst.last = nullptr;
  sys->grp_lst.count = 0;
}

// The mutex goes first, so no thread may hold it or wait for it. Always returns 0.
sdint4 dcr_cfg_sys_destroy(void) {
  mutex_free();
  dcr_cfg_sys_destroy_low(&S);
  return 0;
}

// Ignores case, takes no lock and returns a pointer into S. Unnamed groups are in the list too,
// with an empty name.
dcr_cfg_grp *dcr_grp_find_by_name(const char *name) {
  if (name == nullptr) return nullptr;
  for (dcr_cfg_grp *g = S.grp_lst.first; g != nullptr; g = g->next)
    if (same(g->name, name)) return g;
  return nullptr;
}

// Returns the first match in file order, or null when the record has no group of that type.
dcr_cfg_grp *dcr_grp_find_by_type_low(const dcr_cfg_sys_t *sys, udint2 type) {
  for (dcr_cfg_grp *g = sys->grp_lst.first; g != nullptr; g = g->next)
    if (g->type == type) return g;
  return nullptr;
}

dcr_cfg_grp *dcr_grp_find_by_type(udint2 type) { return dcr_grp_find_by_type_low(&S, type); }

dcr_cfg_grp *dcr_grp_find_by_seqno(udint2 seqno) {
  for (dcr_cfg_grp *g = S.grp_lst.first; g != nullptr; g = g->next)
    if (g->seqno == seqno) return g;
  return nullptr;
}

dcr_cfg_ep *dcr_cfg_find_by_inst_name(const dcr_cfg_grp *grp, const char *name) {
  if (grp == nullptr || name == nullptr) return nullptr;
  for (dcr_cfg_ep *e = grp->ep_lst.first; e != nullptr; e = e->next)
    if (same(e->name, name)) return e;
  return nullptr;
}

dcr_cfg_ep *dcr_cfg_find_by_dcr_seqno(const dcr_cfg_grp *grp, udint2 slot) {
  if (grp == nullptr) return nullptr;
  for (dcr_cfg_ep *e = grp->ep_lst.first; e != nullptr; e = e->next)
    if (e->slot == slot) return e;
  return nullptr;
}

// Adds up the declared counts of the groups of this type, not the endpoints actually linked.
udint4 dcr_cfg_get_n_ep(udint2 type) {
  udint4 n = 0;
  for (const dcr_cfg_grp *g = S.grp_lst.first; g != nullptr; g = g->next)
    if (g->type == type) n += g->n_ep;
  return n;
}

// Accepts the labels in either case. A null or unknown label prints a message and gives -1, which
// grp_value turns into its own code.
sdint4 dcr_cfg_type_by_label(const char *text) {
  if (text != nullptr) {
    if (same(text, "CSS")) return DCR_CFG_GRP_CSS;
    if (same(text, "ASM")) return DCR_CFG_GRP_ASM;
    if (same(text, "DB")) return DCR_CFG_GRP_DB;
  }
  ERR("[GRP] assigned group type %s invalid.\n", text != nullptr ? text : "");
  return -1;
}

const char *dcr_get_type_str_by_id(udint2 type) {
  switch (type) {
    case DCR_CFG_GRP_CSS:
      return "CSS";
    case DCR_CFG_GRP_ASM:
      return "ASM";
    case DCR_CFG_GRP_DB:
      return "DB";
    default:
      return "UNKNOWN";
  }
}

// The bounds are inclusive: 1024 and 65534 pass, while 0, 1023 and 65535 fail. An unset port is
// therefore invalid.
sdint4 dcr_port_is_valid(udint4 port) { return port >= 1024 && port <= 65534 ? 1 : 0; }

sdint4 dcr_cfg_check_ip_netseg(const char *a, const char *b, const char *mask) {
  // Decimal digits up to the first other character, wrapping like the
  // 32-bit conversion of the texts.
  auto num = [](const char *p) {
    udint4 v = 0;
    for (; *p >= '0' && *p <= '9'; p++) v = v * 10 + (udint4)(*p - '0');
    return v;
  };
  for (int part = 0; part < 4; part++) {
    const char *da = strchr(a, '.'), *db = strchr(b, '.'), *dm = strchr(mask, '.');
    // The last part has no dot after it, so a normal address ends here, on its fourth round. A
    // text with fewer parts ends the comparison early.
    if (da == nullptr || db == nullptr || dm == nullptr)
      return (num(a) & num(mask)) == (num(b) & num(mask)) ? 1 : 0;
    if ((((num(a) ^ num(b)) & num(mask)) & 0xFF) != 0) return 0;
    a = da + 1;
    b = db + 1;
    mask = dm + 1;
  }
  return 1;
}

}  // extern "C"

// Leaves an empty record with a live mutex, ready to be filled without reading a file. The lists
// are freed before the fields are cleared, otherwise their nodes would be lost.
void dcr_cfg_sys_reset(void) {
  dcr_cfg_sys_destroy();
  clear_record(&S);
  mutex_create();
}
