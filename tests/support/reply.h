// Messages as the server sends them (the test server's writer): the head,
// then the body; done() writes the body length.
#pragma once

#include <vector>

#include "tools/testsrv/msg_writer.h"

namespace testsupport {

using Bytes = std::vector<udbyte>;
using Reply = zqltestsrv::msg_writer;

}  // namespace testsupport
