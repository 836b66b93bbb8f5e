// Temporary directories, whole files and environment settings for the file
// tests: the shared helpers under the names these tests use.
#pragma once

#include <string>

#include "os/os_dir.h"
#include "tests/support/env.h"
#include "tests/support/temp.h"

namespace files_test {

// A fresh directory, deleted with everything in it at the end.
struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("zql_files") {}
};

using testsupport::read_file;
using testsupport::write_file;
using ScopedEnv = testsupport::EnvGuard;

}  // namespace files_test
