/*
 * Defines the calculator hook table empty until the calculator fills it.
 */
#include "views/display_host.h"

T_CalculatorHooks calculatorHooks = {nullptr, nullptr, nullptr};
