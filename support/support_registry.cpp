// The registry of supports in use, and the root of the support tree.
#include "support/support_registry.h"

#include <ctype.h>
#include <stdlib.h>

#include "foundation/memory.h"

namespace {

// Entries in order of registration. The list lives for the whole run and is never
// destroyed: exit handlers may still release supports after static destructors ran.
BasicArray<SupportBlocManager::T_ListeSupport>& supportList() {
  static BasicArray<SupportBlocManager::T_ListeSupport>* list =
      new BasicArray<SupportBlocManager::T_ListeSupport>();
  return *list;
}

Root_Support_Bloc* rootSupport = nullptr;

}  // namespace

void SupportBlocManager::registerSupport(Support_Bloc* support) {
  T_ListeSupport entry;
  entry.support = support;
  entry.useCount = 1;
  entry.readCount = 0;
  entry.writeCount = 0;
  supportList().add(entry);
  setSupportsInUse(true);
}

size_t SupportBlocManager::indexOf(const T_SupportIdentity& identity) {
  BasicArray<T_ListeSupport>& list = supportList();
  for (size_t i = 0; i < list.getCount(); i++) {
    if (identitiesEqual(list[i].support->getIdentity(), identity)) return i;
  }
  return list.getCount();
}

size_t SupportBlocManager::indexOfSupport(const Support_Bloc* support) {
  BasicArray<T_ListeSupport>& list = supportList();
  size_t index = indexOf(support->getIdentity());
  if (index >= list.getCount() || list[index].support == support) return index;
  // Another object holds this identity: the support is either unregistered, or a second
  // registered object for a medium that already has one.
  for (size_t i = 0; i < list.getCount(); i++) {
    if (list[i].support == support) {
      fatalError("A second support object was built for a medium that is already in use.",
                 FATAL_CALL_TREE, 1);
    }
  }
  return list.getCount();
}

void SupportBlocManager::forgetDeleted(const Support_Bloc* support) {
  BasicArray<T_ListeSupport>& list = supportList();
  for (size_t i = 0; i < list.getCount(); i++) {
    if (list[i].support == support) {
      list.remove(i);
      return;
    }
  }
}

void SupportBlocManager::addLock(const Support_Bloc* support, u32 mode) {
  if (support == nullptr) return;
  BasicArray<T_ListeSupport>& list = supportList();
  size_t index = indexOfSupport(support);
  if (index >= list.getCount()) return;
  list[index].useCount++;
  if (mode & SUPPORT_ACCESS_READ) list[index].readCount++;
  if (mode & SUPPORT_ACCESS_WRITE) list[index].writeCount++;
}

bool SupportBlocManager::isLocked(const T_SupportIdentity& identity, u32 mode) {
  BasicArray<T_ListeSupport>& list = supportList();
  size_t index = indexOf(identity);
  if (index >= list.getCount()) return false;
  return ((mode & SUPPORT_ACCESS_READ) && list[index].readCount != 0) ||
         ((mode & SUPPORT_ACCESS_WRITE) && list[index].writeCount != 0);
}

bool SupportBlocManager::release(Support_Bloc* support, u32 mode) {
  if (support == nullptr) return true;
  BasicArray<T_ListeSupport>& list = supportList();
  size_t index = indexOfSupport(support);
  if (index >= list.getCount()) {
    delete support;
    return true;
  }
  // A release the holder never acquired must not wrap a count around: the support would
  // then never be closed.
  if ((mode & SUPPORT_ACCESS_READ) && list[index].readCount != 0) {
    list[index].readCount--;
    if (list[index].readCount == 0) {
      support->closeIfUnused();
      // Closing may release other supports and move the entries.
      index = indexOfSupport(support);
      if (index >= list.getCount()) return false;
    }
  }
  if ((mode & SUPPORT_ACCESS_WRITE) && list[index].writeCount != 0) list[index].writeCount--;
  if (list[index].useCount > 1) {
    list[index].useCount--;
    return false;
  }
  list.remove(index);
  delete support;
  return true;
}

Support_Bloc* SupportBlocManager::findSupport(const T_SupportIdentity& identity) {
  BasicArray<T_ListeSupport>& list = supportList();
  size_t index = indexOf(identity);
  if (index >= list.getCount()) return nullptr;
  return list[index].support->acquire(SUPPORT_ACCESS_NONE);
}

bool SupportBlocManager::findConflict(const Support_Bloc* support, bool skipSameIdentity) {
  if (support == nullptr) return false;
  BasicArray<T_ListeSupport>& list = supportList();
  for (size_t i = 0; i < list.getCount(); i++) {
    if (list[i].writeCount == 0) continue;
    const Support_Bloc* other = list[i].support;
    if (skipSameIdentity && identitiesEqual(other->getIdentity(), support->getIdentity())) {
      continue;
    }
    if (support->isOnSupport(other) || other->isOnSupport(support)) return true;
    char* message = other->checkRestoreTarget(&support->getPaths());
    if (message != nullptr) {
      free(message);
      return true;
    }
  }
  return false;
}

bool SupportBlocManager::isDriveInUse(const char* drive) {
  if (drive == nullptr || drive[0] == 0) return false;
#ifdef _WIN32
  char path[3] = {(char)toupper((unsigned char)drive[0]), ':', 0};
#else
  const char* path = drive;
#endif
  BasicArray<T_ListeSupport>& list = supportList();
  for (size_t i = 0; i < list.getCount(); i++) {
    if (list[i].writeCount != 0 && list[i].support->containsPath(path)) return true;
  }
  return false;
}

size_t SupportBlocManager::getCount() { return supportList().getCount(); }

const SupportBlocManager::T_ListeSupport* SupportBlocManager::getEntry(size_t index) {
  BasicArray<T_ListeSupport>& list = supportList();
  return index < list.getCount() ? list.getElement(index) : nullptr;
}

// ---------------------------------------------------------------------------------------
// The support tree

Root_Support_Bloc::Root_Support_Bloc() : Support_Bloc() {}

Root_Support_Bloc::~Root_Support_Bloc() {}

const Support_Bloc* Root_Support_Bloc::acquireConst(u32 mode) const {
  return Support_Bloc::acquireConst(mode);
}

Support_Bloc* Root_Support_Bloc::acquire(u32 mode) { return Support_Bloc::acquire(mode); }

BasicArray<Support_Bloc*> Root_Support_Bloc::getChildren(u8* selectedByOptions) {
  BasicArray<Support_Bloc*> children;
  if (selectedByOptions != nullptr) {
    for (u32 kind = 0; kind < SUPPORT_KIND_COUNT; kind++) {
      T_SupportKindLister lister = Support_Bloc::getKindLister(kind);
      if (lister == nullptr) continue;
      u8 selected = 0;
      lister(children, &selected);
      if (selected) {
        *selectedByOptions = 1;
        return children;
      }
    }
    *selectedByOptions = 0;
    // A lister that selected nothing appends nothing; should one have done so anyway,
    // its supports would be listed twice below.
    for (size_t i = 0; i < children.getCount(); i++) children[i]->release(SUPPORT_ACCESS_NONE);
    children.clear();
  }
  for (u32 kind = 0; kind < SUPPORT_KIND_COUNT; kind++) {
    T_SupportKindLister lister = Support_Bloc::getKindLister(kind);
    if (lister != nullptr) lister(children, nullptr);
  }
  return children;
}

Support_Bloc* getRootSupport() {
  // The creation use is never given back: the root lives until the end of the run.
  if (rootSupport == nullptr) rootSupport = new Root_Support_Bloc();
  return rootSupport->acquire(SUPPORT_ACCESS_NONE);
}
