// The lister of the disk kind: the host's disks by number, made by the host's Disque::create.
#include "interfaces/options_interfaces.h"
#include "platform/devices.h"
#include "support/disque.h"
#include "support/numbered_supports.h"

void Disque::registerKind() { Support_Bloc::registerKindLister(SUPPORT_KIND_DISK, listDisks); }

void Disque::listDisks(BasicArray<Support_Bloc*>& out, u8* selectedByOptions) {
  listNumberedSupports(out, selectedByOptions, &OptionsSupportBloc::getDiskNumber, physicalDiskCount,
                       [](u8 number) -> Support_Bloc* { return Disque::create(number); });
}
