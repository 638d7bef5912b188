// Loop devices and kernel mounts for the block-device tests: attached and mounted in the
// constructor, unmounted and detached in the destructor, so that a failing test leaves
// nothing behind.
#ifndef QV_TESTS_PLATFORM_LOOP_DEVICE_H
#define QV_TESTS_PLATFORM_LOOP_DEVICE_H

#include <string>

#include "common/tools.h"

namespace qvtest {

// Asks the kernel for the partitions of a loop device and waits for the node of partition
// `number`. On a busy machine the scan can fail while a device just detached by another
// test is still being torn down, and a table re-read (after a write through the disk)
// drops the nodes for a moment, so the request is repeated, for ten seconds at most.
inline void waitForPartitions(const std::string& device, int number = 1) {
  run("for i in $(seq 50); do partx -a " + quote(device) + " 2>/dev/null; [ -b " +
      quote(device + "p" + std::to_string(number)) + " ] && break; sleep 0.2; done");
}

class LoopDevice {
 public:
  // Attaches image to a free loop device; with partitions, the kernel scans its table.
  explicit LoopDevice(const std::string& image, bool partitions = false) {
    CommandResult r = run(std::string("losetup -f --show ") + (partitions ? "-P " : "") +
                          quote(image));
    if (r.status == 0) {
      path_ = r.output.substr(0, r.output.find('\n'));
      // The scan at attach time does not always run: ask for it, and wait for the nodes.
      if (partitions) waitForPartitions(path_);
    }
  }
  ~LoopDevice() {
    if (!path_.empty()) run("losetup -d " + quote(path_));
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The test detached it itself: the destructor leaves the number alone (another test may
  // have it by then).
  void forget() { path_.clear(); }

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
