// The window shown while a copy or a removal runs: the entry being transferred, for a copy
// the bytes of the current file and its target, the counts of files and directories done
// and to do, and the errors of the run. At the end it says whether the run ended and waits
// for Ok.
#ifndef QV_VIEWS_FENETRECPRM_H
#define QV_VIEWS_FENETRECPRM_H

#include "foundation/types.h"
#include "ui/dialogue.h"

class LigneAvancement;
class ListErrors;

class FenetreCpRm : public Dialogue {
 public:
  FenetreCpRm(bool isCopy, const Rectangle& rect);
  ~FenetreCpRm() override {}

  void setNames(const char* source, const char* destination);
  void addFiles(u64 count);
  void fileDone();
  void addDirectory();
  void directoryDone();
  void showCounters();
  void showEnd(bool notComplete);
  // The path on the one-line text, its middle replaced by "..." when it is too wide.
  void showPath(const char* path, Texte* line);
  // The text showPath puts on a line w columns wide (a new text; null for a null path).
  static char* fitPath(const char* path, u32 w);

  bool isCopy;
  u64 filesToDo, filesDone, directoriesToDo, directoriesDone;
  Texte* sourceLine;
  LigneAvancement* progressLine;  // copies only
  Texte* destinationLine;         // copies only
  Texte* countersLine;
  ListErrors* errorList;
  Bouton* okButton;
  Bouton* cancelButton;
};

#endif
