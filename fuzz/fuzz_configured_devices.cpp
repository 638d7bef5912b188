// The readers of the system's device configuration on arbitrary text: the blkid cache,
// fstab, the automounter master map and a map file, and the partition naming rules on
// arbitrary names. None of them may crash, hang or read outside what they were given.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "foundation/stringarray.h"
#include "platform/configured_devices.h"
#include "platform/devices.h"

namespace {

char folder[] = "/tmp/qvfuzzcfgXXXXXX";
char cachePath[64], fstabPath[64], masterPath[64], mapPath[64];

void writeFile(const char* path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (!f) return;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

void removeFiles() {
  unlink(cachePath);
  unlink(fstabPath);
  unlink(masterPath);
  unlink(mapPath);
  rmdir(folder);
}

bool prepare() {
  if (!mkdtemp(folder)) return false;
  atexit(removeFiles);
  snprintf(cachePath, sizeof cachePath, "%s/blkid.tab", folder);
  snprintf(fstabPath, sizeof fstabPath, "%s/fstab", folder);
  snprintf(masterPath, sizeof masterPath, "%s/auto.master", folder);
  snprintf(mapPath, sizeof mapPath, "%s/auto.map", folder);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = prepare();
  if (!ready || size == 0) return 0;
  // The first byte says which file the rest becomes; the others hold a small valid text.
  u32 target = data[0] % 4;
  data++;
  size--;
  char master[128];
  int n = snprintf(master, sizeof master, "/m file:%s\n", mapPath);
  writeFile(cachePath, (const uint8_t*)"<device LABEL=\"a\">/dev/null</device>", 37);
  writeFile(fstabPath, (const uint8_t*)"LABEL=a /m ext4 defaults 0 0\n", 29);
  writeFile(masterPath, (const uint8_t*)master, (size_t)n);
  writeFile(mapPath, (const uint8_t*)"k -ro :/dev/null\n", 17);
  const char* paths[] = {cachePath, fstabPath, masterPath, mapPath};
  writeFile(paths[target], data, size);

  T_ConfiguredDeviceSources sources;
  memset(&sources, 0, sizeof sources);
  sources.blkidFile = cachePath;
  sources.fstab = fstabPath;
  sources.autoMasters[0] = masterPath;
  sources.scanRoot = "";
  StringArray list;
  readConfiguredBlockDevices(sources, list);

  char* name = (char*)malloc(size + 1);
  memcpy(name, data, size);
  name[size] = 0;
  bool isPartition = false;
  free(diskOfPartitionDevice(name, &isPartition));
  free(partitionDevicePrefix(name));
  u32 slot;
  u64 number = size >= 8 ? *(const u64*)(const void*)data : size;
  for (u32 mode = 0; mode < 3; mode++)
    for (u32 d = 0; d < BLOCK_DEVICE_DIRECTORY_COUNT; d++) classifyBlockDevice(mode, d, name, number, &slot);
  free(name);
  return 0;
}
