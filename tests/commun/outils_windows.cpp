// The tests' helpers as Windows needs them.
#include "commun/outils.h"

#include <cstdint>
#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Names made of the process id and a count: a name that exists is skipped,
// and the directory is made by this process or not at all.
std::string nouveauDossier(const std::filesystem::path& parent)
{
    const std::string debut =
        "tarvel-test." + std::to_string(::GetCurrentProcessId()) + ".";
    for (unsigned long n = 0;; ++n) {
        const std::filesystem::path chemin =
            parent / (debut + std::to_string(n));
        if (std::filesystem::create_directory(chemin)) {
            return chemin.string();
        }
    }
}

// A text file's line end is CR LF.
std::string texteSurDisque(const std::string& texte)
{
    return avecCrLf(texte);
}

const std::size_t octetsTableParDefaut = 58;

const std::vector<std::string> apresUneSauvegarde = {
    ".scoresTarvel.dral.tarvel-verrou", "scoresTarvel.dral"};

const bool crLfFinitLaLigne = true;

// The Windows C runtime's generator, written out, so that a game drawing
// its secret any other way fails: srand(t) makes t the seed, and rand()
// takes the seed to seed * 214013 + 2531011 and gives its bits 16 to 30.
int secretPour(int diff, long t)
{
    const std::uint32_t graine =
        static_cast<std::uint32_t>(t) * 214013U + 2531011U;
    const auto tirage = static_cast<int>((graine >> 16U) & 0x7fffU);
    return tirage % (diff == 1 ? 51 : 101);
}
