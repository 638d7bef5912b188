// Loop devices and kernel mounts for the block-device tests: attached and mounted in the
// constructor, unmounted and detached in the destructor, so that a failing test leaves
// nothing behind.
#ifndef QV_TESTS_PLATFORM_LOOP_DEVICE_H
#define QV_TESTS_PLATFORM_LOOP_DEVICE_H

#include <string>

#include "common/tools.h"

namespace qvtest {

class LoopDevice {
 public:
  // Attaches image to a free loop device; with partitions, the kernel scans its table.
  explicit LoopDevice(const std::string& image, bool partitions = false) {
    CommandResult r = run(std::string("losetup -f --show ") + (partitions ? "-P " : "") +
                          quote(image));
    if (r.status == 0) {
      path_ = r.output.substr(0, r.output.find('\n'));
      // The scan at attach time does not always run: ask for it, and wait for the nodes.
      if (partitions)
        run("partx -a " + quote(path_) + " 2>/dev/null; for i in 1 2 3 4 5 6 7 8 9 10; do "
            "[ -b " + quote(path_ + "p1") + " ] && break; sleep 0.2; done");
    }
  }
  ~LoopDevice() {
    if (!path_.empty()) run("losetup -d " + quote(path_));
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class KernelMount {
 public:
  KernelMount(const std::string& device, const std::string& directory) : dir_(directory) {
    run("mkdir -p " + quote(directory));
    mounted_ = run("mount " + quote(device) + " " + quote(directory)).status == 0;
  }
  ~KernelMount() { unmount(); }
  KernelMount(const KernelMount&) = delete;
  KernelMount& operator=(const KernelMount&) = delete;
  bool ok() const { return mounted_; }
  void unmount() {
    if (mounted_ && run("umount " + quote(dir_)).status != 0) run("umount -l " + quote(dir_));
    mounted_ = false;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace qvtest

#endif
