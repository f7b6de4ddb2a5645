// Tarvel: the console on POSIX systems, which the game leaves as it is.
#include "console.h"

// Does nothing: a terminal has no code page for a program to set, and shows
// the rules' one Latin-1 byte in its own encoding.
void preparerConsole() {}
