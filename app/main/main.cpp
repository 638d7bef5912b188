// Entry point of quilview: the start-up of every subsystem in its order, the command line
// and options file, then the shutdown. The user-interface object is not built yet: after
// the parse the program goes straight to its shutdown.
#include "app/program.h"

int main(int argc, char** argv) {
  OptionsFull* options = startProgram();
  options->parseCommandLine(argc, argv);
  shutdownProgram(nullptr);
}
