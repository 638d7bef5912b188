// The kind lister of the supports known by a number (disks, floppies).
#pragma once

#include "foundation/arrays.h"
#include "foundation/types.h"

class OptionsSupportBloc;
class Support_Bloc;

// When `selectedByOptions` is asked for, only the support whose number the options give
// (and the flag set); else every number below count(). create gives null for a number it
// cannot open, which is left out.
void listNumberedSupports(BasicArray<Support_Bloc*>& out, u8* selectedByOptions,
                          bool (OptionsSupportBloc::*selectedNumber)(u8* number), u8 (*count)(),
                          Support_Bloc* (*create)(u8 number));
