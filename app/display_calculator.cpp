// The display's calculator: opened modal over the screen by a display that shares it, or
// inside a display that has the screen to itself, below its view.
#include <stdlib.h>

#include "app/explore_ui.h"
#include "app/support_display.h"
#include "ui/fenetre.h"
#include "platform/inputevent.h"

void SupportDisplay::openCalculator() {
  if (calculatorHooks.create == nullptr || calculator != nullptr) return;
  currentConfiguration.calculatorMemorySize = editedConfiguration.calculatorMemorySize;
  u32 memorySize = currentConfiguration.calculatorMemorySize;
  if (position != DISPLAY_WHOLE) {
    if (userInterface == nullptr) return;
    // A fixed-size window: the screen group centres it over the screen area.
    Fenetre* window = calculatorHooks.create(kAutoSizeRect, memorySize, true);
    window->setKeyBinding(CMD_CLOSE_BOX, KC_ESC);
    calculator = window;
    userInterface->showDialog(window);
    while (window->run() != CMD_CLOSE_BOX) {
    }
    calculator = nullptr;
    userInterface->removeDialog(window);
    return;
  }
  undisplay();
  calculator = calculatorHooks.create(kAutoSizeRect, memorySize, false);
  updateFileMenu();
  calculator->setKeyBinding(CMD_CLOSE_CALCULATOR, KC_ESC);
  static_cast<Container*>(body)->add(calculator);
  // The split of the body below the view.
  setVerticalPlace(0, 0);
  static_cast<Container*>(body)->activateObject(calculator, ACTIVATE_RESTORE);
  display();
}

void SupportDisplay::closeCalculator() {
  if (calculator == nullptr || position != DISPLAY_WHOLE) return;
  undisplay();
  Fenetre* inner = calculator;
  calculator = nullptr;
  static_cast<Container*>(body)->remove(inner);
  if (menuMode <= MENU_MODE_FILE) updateFileMenu();
  u32 h = body->rect.bottom + 1 - body->rect.top;
  viewGroup->setVerticalPlace(1, h);
  static_cast<Container*>(body)->activateObject(viewGroup, ACTIVATE_RESTORE);
  display();
}
