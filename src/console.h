// Tarvel: the console around the game, set up by main() alone, so that the
// tests that run the dialogue in-process leave their console as it is.
#ifndef TARVEL_CONSOLE_H
#define TARVEL_CONSOLE_H

// Makes the console show the rules' é: on Windows the output code page is
// 1252 while the game runs and the previous one comes back at its end,
// Ctrl-C included; nothing elsewhere, and nothing when standard output is
// not a console. The bytes the game writes stay the same.
void preparerConsole();

#endif
