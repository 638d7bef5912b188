// What opening and creating an image file share: the image supports already made for a
// path, and the way their errors reach the caller.
#pragma once

class Support_Bloc;

// The refusal of an image that is being saved.
const char kImageHeldForWritingText[] =
    "You cannot create a file/directory on this drive because it is on\n"
    "element to save.";
// The refusal to open an image a second time while it is written (a display that has it
// in write mode, or a save onto it).
const char kImageOpenForWritingText[] =
    "This image file is already open for writing (in another display or as\n"
    "element to save): it cannot be opened again before it is closed.";

// The disk or drive image support of an absolute path, or null.
Support_Bloc* findImage(const char* absolute);
// True when a disk or drive image support of the path is held for writing.
bool imageHeldForWriting(const char* absolute);
// Gives a heap error text to the caller, or frees it when the caller asked for none.
void handOverError(char** errorText, char* text);
