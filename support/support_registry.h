// The registry of supports in use and the support tree. Every support object that exists
// is listed here with how many users hold it, for reading and for writing; the registry
// closes a support when its last reader leaves and deletes it when its last user leaves,
// and finds the object that already stands for a medium so that no medium is opened twice.
#ifndef QV_SUPPORT_SUPPORT_REGISTRY_H
#define QV_SUPPORT_SUPPORT_REGISTRY_H

#include <stddef.h>

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "support/support_bloc.h"

class SupportBlocManager {
 public:
  struct T_ListeSupport {
    Support_Bloc* support;
    u32 useCount;    // users of any kind, the creator included
    u32 readCount;   // users that hold it for reading
    u32 writeCount;  // users that hold it for writing
  };

  // Appends {support, 1, 0, 0}; called by the Support_Bloc constructors.
  static void registerSupport(Support_Bloc* support);
  // Index of the first entry with an equal identity, or the entry count.
  static size_t indexOf(const T_SupportIdentity& identity);
  static void addLock(const Support_Bloc* support, u32 mode);
  static bool isLocked(const T_SupportIdentity& identity, u32 mode);
  // True when the support has been deleted.
  static bool release(Support_Bloc* support, u32 mode);
  // The registered support with this identity, acquired with mode 0, or null.
  static Support_Bloc* findSupport(const T_SupportIdentity& identity);
  static bool findConflict(const Support_Bloc* support, bool skipSameIdentity);
  // A support held for writing records the drive: in the Windows build the drive letter
  // (first character of `drive`, any case), in the Linux build the device path.
  static bool isDriveInUse(const char* drive);

  // Read access for the support chooser, the crash report and the tests.
  static size_t getCount();
  static const T_ListeSupport* getEntry(size_t index);

 private:
  friend class Support_Bloc;
  // The entry of this very object: found by identity, and a second live object with the
  // identity of a registered one is a fatal error (never a silent double entry).
  static size_t indexOfSupport(const Support_Bloc* support);
  // Drops the entry of a support deleted outside release.
  static void forgetDeleted(const Support_Bloc* support);
};

// The root of the support tree: its children come from the kind listers.
class Root_Support_Bloc : public Support_Bloc {
 public:
  Root_Support_Bloc();
  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;
  BasicArray<Support_Bloc*> getChildren(u8* selectedByOptions) override;
  ~Root_Support_Bloc() override;
};

// The root support, created on first call and acquired with mode 0 on every call.
Support_Bloc* getRootSupport();

#endif
