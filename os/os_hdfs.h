// HDFS as the distributed file system: libhdfs loaded at run time behind the
// distributed back-end's table, for a host to register.
#pragma once

#include "base/kx_base.h"
#include "os/os_file.h"

ZQL_C_BEGIN

// The table over libhdfs ("libhdfs.so", then "libhdfs.so.0.0.0") connected
// to the name node given (null: the configured default), or null when the
// library cannot be loaded or the name node cannot be reached (logged as
// "fail to load libhdfs.so, ..."). "$/a/b" names the HDFS path "/a/b".
const os_file_vtab *os_hdfs_vtab_get(const char *name_node, sdint4 port);

ZQL_C_END
