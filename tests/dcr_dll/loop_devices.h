// Loop devices over image files for the raw-device paths of the disk
// scans, detached when the holder goes; attach gives "" where losetup is
// refused.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace testloop {

struct LoopDevices {
  std::vector<std::string> devs;
  std::string attach(const std::string &file) {
    std::string cmd = "losetup -f --show '" + file + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return "";
    char line[128] = {};
    bool got = fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    if (!got) return "";
    std::string dev(line);
    while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
    devs.push_back(dev);
    return dev;
  }
  ~LoopDevices() {
    for (const auto &d : devs) {
      std::string cmd = "losetup -d '" + d + "' 2>/dev/null";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not detach %s\n", d.c_str());
    }
  }
};

}  // namespace testloop
