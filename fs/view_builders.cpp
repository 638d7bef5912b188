/*
 * Holds the shared builder table, whose static storage starts every entry null.
 */
#include "fs/view_builders.h"

ViewAsBuilder viewBuilders[VIEW_BUILDER_COUNT];
