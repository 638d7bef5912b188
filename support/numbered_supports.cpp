/*
 * Appends to a list either the one support whose number the options hold or one support per number
 * below a count, without clearing the list first.
 */
#include "support/numbered_supports.h"

#include "interfaces/options_interfaces.h"
#include "support/support_bloc.h"

void listNumberedSupports(BasicArray<Support_Bloc*>& out, u8* selectedByOptions,
                          bool (OptionsSupportBloc::*selectedNumber)(u8*), u8 (*count)(),
                          Support_Bloc* (*create)(u8)) {
  if (selectedByOptions) {
    OptionsSupportBloc* options = getOptionsSupportBloc();
    u8 number;
    // Missing options or a refused selection leave both list and flag unchanged.
    if (!options || !(options->*selectedNumber)(&number)) return;
    *selectedByOptions = true;
    Support_Bloc* support = create(number);
    if (support) out.add(support);
    return;
  }
  u8 n = count();
  for (u32 i = 0; i < n; i++) {
    Support_Bloc* support = create((u8)i);
    if (support) out.add(support);
  }
}
