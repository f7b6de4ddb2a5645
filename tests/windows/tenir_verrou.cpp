// Holds the saves' lock of the score file in the current folder as another
// program might, with calls of its own rather than the game's: one byte at
// 2^62 of the lock file, locked exclusively. Says "tenu" once it holds it,
// and holds it until its standard input ends, or until it is killed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace {

// Writes `texte` to standard output at once.
void dire(const std::string& texte)
{
    DWORD ecrit = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), texte.data(),
                static_cast<DWORD>(texte.size()), &ecrit, nullptr);
}

} // namespace

int main()
{
    const HANDLE fichier =
        ::CreateFileW(L".scoresTarvel.dral.tarvel-verrou", GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    OVERLAPPED octet{};
    octet.OffsetHigh = 1U << 30; // 2^62
    if (fichier == INVALID_HANDLE_VALUE ||
        ::LockFileEx(fichier,
                     LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                     0, &octet) == 0) {
        dire("refuse " + std::to_string(::GetLastError()) + "\r\n");
        return 1;
    }
    dire("tenu\r\n");
    char tampon[64];
    DWORD lu = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), tampon, sizeof tampon,
                      &lu, nullptr) != 0 &&
           lu > 0) {
    }
    return 0;
}
