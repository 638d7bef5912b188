// Entry point of quilview: the start-up of every subsystem in its order, the command line
// and options file, the application object built and run until the user exits, then the
// shutdown.
#include "app/explore_ui.h"
#include "app/options.h"
#include "app/program.h"
#include "foundation/language.h"
#include "platform/input.h"
#include "app/displaycontent.h"

int main(int argc, char** argv) {
  OptionsFull* options = startProgram();
  installDisplayContent();
  options->parseCommandLine(argc, argv);
  // Without a terminal to type on (standard input closed or redirected) the program would
  // wait for ever: it ends as after Exit.
  if (!consoleInputIsInteractive()) shutdownProgram(nullptr);
  u32 kind = options->getUserInterfaceKind();
  u32 mouse = options->getMouseMode();
  ExploreUserInterface* application =
      new ExploreUserInterface(kind == UI_KIND_TEXT || kind == UI_KIND_TEXT_EXTENDED,
                               kind == UI_KIND_TEXT_EXTENDED || kind == UI_KIND_TEXT_BIOS_EXTENDED,
                               getUtf8(), mouse != 0, mouse == 1);
  application->run();
  shutdownProgram(application, application->hadExitError());
}
