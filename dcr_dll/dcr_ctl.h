// The cluster-resource configuration on disk: a configuration record
// (dcr_cfg.h) written as the area of one disk or of every copy of a set, and
// read back from a disk into dcr_cfg_sys.
#pragma once

#include "base/kx_base.h"
#include "dcr_dll/dcr_cfg.h"

ZQL_C_BEGIN

#define DCR_CTL_EC_NO_DISK (-2191)
#define DCR_CTL_EC_READ (-4601)
#define DCR_CTL_EC_WRITE (-4602)
#define DCR_CTL_EC_BAD_CFG (-13210)

// Writes the configuration to the n disks (at most 5) of paths: the header
// fields from rec, groups and endpoints from dcr_cfg_sys, every timestamp
// raised by one. The area is built once and written to each copy whole
// before the next, so an interrupted write leaves copies that are each old
// or new, never a mix. 0, -2191, -4601 or -4602.
ZQL_EXPORT sdint4 dcr_ctl_write_to_file(sdint4 n, const char *const *paths, dcr_cfg_sys_t *rec);
// Reads the configuration of the disk at path into dcr_cfg_sys (version 0:
// the disk's). 0 or a code; on failure dcr_cfg_sys is released.
ZQL_EXPORT sdint4 dcr_cfg_sys_init_from_dcr(const char *path, udint4 version);

// Places the 48-byte password blob into the control header at byte offset
// off of the disk at path and seals the header; reads it back (1 MiB
// further on a version-4100 layer). The message of a failure goes to msg
// (KXERR_DESC_BUF_LEN bytes). 0, -2191, -4601 or -4602.
ZQL_EXPORT sdint4 dcr_ctl_write_enc_passwd(const char *path, udint8 off, const udbyte *blob,
                                           sdint4 *msg_len, char *msg);
ZQL_EXPORT sdint4 dcr_ctl_read_enc_passwd(const char *path, udint8 off, udbyte *blob,
                                          sdint4 *msg_len, char *msg);

ZQL_C_END
