// The file-choice windows' module state.
#ifndef QV_APP_FILE_CHOICE_H
#define QV_APP_FILE_CHOICE_H

// Start-up: registers the module's clean-up with the exit handlers.
void initFileChoice();

#endif
