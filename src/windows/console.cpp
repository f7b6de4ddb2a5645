// Tarvel: the console on Windows.
//
// Design note. The rules' é is the single byte 0xE9, which the console
// shows as é only under code page 1252; a console in France starts under
// 850 (where 0xE9 is Ú), one in the United States under 437 (Θ). So while
// the game runs, the console's output code page is 1252, and the bytes the
// game writes stay the same. The code page belongs to the console, which
// every program attached to it shares (the cmd.exe that started the game
// too), so the game gives back the one it found: when it ends (atexit, which
// runs when main() returns), and from a console control handler on Ctrl-C,
// Ctrl-Break or the closing of the window, which gives the code page back
// and then lets the next handler, in the end the system's, end the game as
// it would have. A game ended from outside (TerminateProcess, the task
// manager) cannot give it back. Only the output changes: what the player
// types is read in the console's input code page, as before. When standard
// output is not a console (a file, a pipe) nothing changes.
//
// The code page found is kept in this file: the control handler, which runs
// on a thread of its own, and the atexit function take no argument. Both
// may run (main() returning as Ctrl-C comes), and the second then gives the
// same code page back again.
#include "console.h"

#include <atomic>
#include <cstdlib>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The code page that shows the rules' 0xE9 as é.
constexpr UINT pageLatine = 1252;

// The code page to give back, set before the way back is in place.
std::atomic<UINT> pageAvant{0};

// Gives the console the code page it had.
void rendrePage()
{
    ::SetConsoleOutputCP(pageAvant);
}

// Called on Ctrl-C, Ctrl-Break or the closing of the console: gives the
// code page back and handles nothing, so that the game ends as before.
BOOL WINAPI surEvenement(DWORD /*evenement*/)
{
    rendrePage();
    return FALSE;
}

} // namespace

// Changes the code page only when standard output is a console whose code
// page can be read. The way back is in place before the change, so that no
// Ctrl-C can come in between.
void preparerConsole()
{
    DWORD mode = 0;
    if (::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) == 0) {
        return;
    }
    const UINT page = ::GetConsoleOutputCP();
    if (page == 0) {
        return;
    }
    pageAvant = page;
    static_cast<void>(std::atexit(rendrePage));
    ::SetConsoleCtrlHandler(surEvenement, TRUE);
    ::SetConsoleOutputCP(pageLatine);
}

// The byte 0xE9 always: code page 1252 shows it as é.
const char* accentRegles()
{
    return "\xE9";
}
