// Tarvel: the temporary file's name.
//
// Design note. The fixed name comes first: under the score file's lock it is
// always free but for a leftover, so leftovers never pile up. A unique name
// is for a save that went on without the lock, or for a fixed name that
// cannot be cleared (another user's leftover, a link or a directory put
// there); only such a save, killed while it held one, leaves it behind. The
// tries are bounded so that a directory filled with every name cannot hold
// a save for ever; a hundred random names all in use means someone is
// making them on purpose.
#include "nomtemporaire.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <string_view>

namespace {

// How many unique names a save tries before it gives up.
constexpr int essaisUniques = 100;

// A dot and six letters or digits, drawn from `alea`.
std::string suffixeUnique(std::minstd_rand& alea)
{
    const std::string_view lettres =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> tirage(0, lettres.size() - 1);
    std::string mot = ".";
    while (mot.size() < longueurUnique) {
        mot += lettres[tirage(alea)];
    }
    return mot;
}

} // namespace

bool prendreUnNom(const std::string& fixe,
                  const std::function<bool(const std::string&)>& prendre,
                  const std::function<bool(const std::string&)>& effacer,
                  unsigned processus)
{
    if (prendre(fixe)) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    if (effacer(fixe) && prendre(fixe)) {
        return true;
    }
    std::minstd_rand alea(
        static_cast<unsigned>(
            std::chrono::steady_clock::now().time_since_epoch().count()) ^
        processus);
    for (int essai = 0; essai < essaisUniques; ++essai) {
        if (prendre(fixe + suffixeUnique(alea))) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EAGAIN;
    return false;
}
