/*
 * Gives the configuration help's page reference its empty start, without segments.
 */
#include "structviews/help_pages.h"

T_HelpPageRef supportTestConfigurationHelp = {0, nullptr};
