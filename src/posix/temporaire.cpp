// Tarvel: the temporary file that becomes the new score file, on POSIX.
//
// Design note. A save writes the new table to a temporary file beside the
// score file, syncs it, and renames it over the old one, so the table on
// disk is always whole; then it syncs the directory, so that the rename
// itself survives a power cut. The directory is opened for that sync before
// the rename: a save that cannot open it (no descriptor left, say) fails
// with the old table still in place, and once the name has changed nothing
// is left that could fail but the sync itself.
//
// The temporary file's name is one nobody gives a file of their own: hidden,
// with the game's name in it, ".scoresTarvel.dral.tarvel-nouveau" for the
// score file (always from the name the file has, where links end). A name
// too long for that, which a link may lead to, lends only as much of itself
// as lets the temporary name, unique suffix included, fit the file system's
// limit on a name (255 bytes on most). It is
// created exclusively, which never follows a link, readable by its owner
// only until it is complete, and locked at once: a save that finds that
// name taken can tell a save still at work, which holds the lock, from one
// that was killed half-way and left it there. Such a leftover is removed,
// and only when it is a regular file the player owns; nothing else beside
// the score file is ever looked at, so there is no directory listing and a
// save costs the same in a directory of a hundred thousand files. Runs that
// hold the score file's lock never find the name in use, so leftovers never
// pile up. On a file system without locks no leftover can be told from a
// save at work, so none is removed.
//
// Where the name is in use (a save that went on without the lock) or cannot
// be cleared (another user's leftover, a link or a directory put there), the
// save takes a unique name of the same pattern instead, with a random
// suffix. A run killed while it held one of those leaves it behind: that is
// the price of never waiting and never removing what is not the player's.
#include "nomtemporaire.h"
#include "plateforme.h"
#include "posix.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The fixed temporary name for the file at `ou`: hidden, the game's, and
// short enough for the file system, with the unique suffix too. What it
// takes of the score file's name is cut to fit.
std::string nomFixe(const Emplacement& ou)
{
    const long limite = ::fpathconf(numero(ou.dossier), _PC_NAME_MAX);
    const std::size_t maxi =
        limite > 0 ? static_cast<std::size_t>(limite) : NAME_MAX;
    const std::string suffixe = suffixeTemporaire;
    const std::size_t ajout = 1 + suffixe.size() + longueurUnique;
    const std::size_t garde = maxi > ajout ? maxi - ajout : 1;
    return "." + ou.nom.substr(0, garde) + suffixe;
}

// Creates `nom` beside the score file and locks it. Fails with EEXIST also
// when another save of the player's took the new file for a leftover before
// it was locked: that save is about to remove it.
bool prendre(const Emplacement& ou, const std::string& nom, Temporaire& tmp)
{
    Descripteur d(::openat(numero(ou.dossier), nom.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!d.ouvert()) {
        return false;
    }
    const bool pris = ::flock(numero(d), LOCK_EX | LOCK_NB) == 0 ||
                      errno != EWOULDBLOCK; // no locks here at all
    if (!pris || !meneA(ou, nom, numero(d))) {
        errno = EEXIST;
        return false;
    }
    tmp.d = std::move(d);
    tmp.nom = nom;
    return true;
}

// Removes `nom` when it is what a killed save leaves: a regular file of the
// player's that nobody holds locked. Anything else stays.
bool effacerSiAbandonne(const Emplacement& ou, const std::string& nom)
{
    const Descripteur d(ouvrir(ou, nom, O_RDONLY));
    struct stat info {};
    return d.ouvert() && ::fstat(numero(d), &info) == 0 &&
           S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           ::flock(numero(d), LOCK_EX | LOCK_NB) == 0 &&
           meneA(ou, nom, numero(d)) &&
           ::unlinkat(numero(ou.dossier), nom.c_str(), 0) == 0;
}

// Puts the temporary file at the name: replacing whatever has it, or only
// while no file has it (EEXIST otherwise).
bool renommer(const Emplacement& ou, const Temporaire& tmp, bool remplacer)
{
    const int d = numero(ou.dossier);
    if (remplacer) {
        return ::renameat(d, tmp.nom.c_str(), d, ou.nom.c_str()) == 0;
    }
    if (::renameat2(d, tmp.nom.c_str(), d, ou.nom.c_str(), RENAME_NOREPLACE) ==
        0) {
        return true;
    }
    // A file system without it: a second name, taken only if free.
    if ((errno != EINVAL && errno != ENOSYS) ||
        ::linkat(d, tmp.nom.c_str(), d, ou.nom.c_str(), 0) != 0) {
        return false;
    }
    ::unlinkat(d, tmp.nom.c_str(), 0);
    return true;
}

} // namespace

// The fixed name first, cleared of a leftover if need be; else a unique one.
// The score file's own lock is the lock here: `v` holds nothing.
bool creerTemporaire(const Emplacement& ou, Verrou& /*v*/, Temporaire& tmp)
{
    return prendreUnNom(
        nomFixe(ou),
        [&](const std::string& nom) { return prendre(ou, nom, tmp); },
        [&](const std::string& nom) { return effacerSiAbandonne(ou, nom); },
        static_cast<unsigned>(::getpid()));
}

void abandonner(const Emplacement& ou, Temporaire& tmp)
{
    const int erreur = errno;
    if (meneA(ou, tmp.nom, numero(tmp.d))) {
        ::unlinkat(numero(ou.dossier), tmp.nom.c_str(), 0);
    }
    tmp.d.fermer();
    errno = erreur;
}

// A directory the player may not read cannot be opened to be synced alone:
// then the whole file system is, once the name has changed. `tmp` stays as
// it is (another system may close it first).
// cppcheck-suppress constParameter
Publication publier(const Emplacement& ou, Temporaire& tmp, TableOuverte* /*t*/,
                    bool remplacer)
{
    const Descripteur dossier(
        ::openat(numero(ou.dossier), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dossier.ouvert() && errno != EACCES) {
        return Publication::pasFaite;
    }
    if (!renommer(ou, tmp, remplacer)) {
        return Publication::pasFaite;
    }
    const bool durable = dossier.ouvert()
                             ? ::fsync(numero(dossier)) == 0 || errno == EINVAL
                             : ::syncfs(numero(tmp.d)) == 0;
    return durable ? Publication::faite : Publication::nonDurable;
}
