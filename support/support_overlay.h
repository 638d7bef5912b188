// The configuration overlay: a support that stands in front of another one and, while its
// owner keeps it active, serves one range of sectors from a memory buffer. A filesystem
// driver forced by the support configuration is mounted on it with a boot sector or
// superblock synthesised into the buffer, so that the driver never depends on the one that
// lies on the medium. Everything else (other sectors, every write, texts, children, host
// paths, geometry changes) goes to the support behind it.
#ifndef QV_SUPPORT_SUPPORT_OVERLAY_H
#define QV_SUPPORT_SUPPORT_OVERLAY_H

#include "foundation/types.h"
#include "support/support_bloc.h"

class SupportWithConfiguration : public Support_Bloc {
 public:
  // Serves sectors [first, first + count) of `inner` from `buffer` (count x the sector
  // size bytes, taken over and freed with the overlay) once made active. The overlay copies
  // the geometry of `inner` and holds it (mode 0) for its whole life. When `inner` is open
  // the overlay opens itself too and keeps that read use: the creator then holds the
  // creator's use and one read use.
  SupportWithConfiguration(Support_Bloc* inner, u64 first, u32 count, u8* buffer);

  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;
  bool release(u32 mode) override;
  bool isOnSupport(const Support_Bloc* other) const override;
  BasicArray<T_HeadsSectorsNumber> getHeadsSectorsList() const override;
  BasicArray<Support_Bloc*> getChildren(u8* selectedByOptions) override;
  char* getText(u32 index) const override;
  char* checkRestoreTarget(const StringArray* names) const override;
  bool isWritable() const override;
  char* checkCreateFile(const char* path) const override;
  void fillDescription(T_SupportDescription* description) const override;
  void selectInOptions() override;
  void addMount(u32 mountNumber) override;
  void removeMount(u32 mountNumber) override;
  void addPath(const char* path, bool own) override;
  void removePath(const char* path) override;
  char* forgetVolumeName() override;
  // The support behind splits and retries every request it is given: a second retry here
  // would read each bad sector again and report it twice.
  bool canRetrySectorBySector() const override;
  ~SupportWithConfiguration() override;
  void setSectorCount(u64 count) override;
  void setSectorsPerTrack(u64 count) override;
  void setHeads(u64 count) override;
  void setCylinders(u64 count) override;
  void setSectorSize(u16 size) override;
  // Both fail at once when the user asks to stop the transfer. While active, a read that
  // lies wholly inside the configured range is copied from the buffer; any other read,
  // also one that only overlaps it, goes to the support behind. Writes always go there:
  // the buffer is never written.
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer,
                       T_SectorReporter reporter) override;
  char* sectorNumberText(u64 sector) const override;
  // Opening the overlay opens the support behind (one read use of it).
  const char* open() override;
  void close() override;
  void keepDeviceOpen(bool keep) override;
  // The overlay shows the sectors of the support behind one for one: writes to either are
  // told to the drivers of both.
  const Support_Bloc* lowerSupport() const override;
  u64 sectorOnLowerSupport() const override;

  // The owner switches the buffer on after construction; the explore driver mounted on the
  // overlay switches it off once the driver has read its boot sector or superblock.
  void setConfigActive(bool active) { configActive = active; }
  bool isConfigActive() const { return configActive; }
  Support_Bloc* getInner() const { return inner; }
  u64 getConfigFirst() const { return configFirst; }
  u32 getConfigCount() const { return configCount; }
  bool wasOpenedWithInner() const { return openedWithInner; }

 private:
  Support_Bloc* inner;
  u64 configFirst;
  u32 configCount;
  u8* configBuffer;
  // Bytes of the buffer, as given: the sector size may change afterwards.
  u64 configBytes;
  bool configActive;
  bool openedWithInner;
};

#endif
