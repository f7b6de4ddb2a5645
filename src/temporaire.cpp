// Tarvel: the temporary file that becomes the new score file.
//
// Design note. A save writes the new table to a temporary file beside the
// score file, syncs it, and renames it over the old one, so the table on
// disk is always whole; then it syncs the directory, so that the rename
// itself survives a power cut.
//
// The temporary file's name is one nobody gives a file of their own: hidden,
// with the game's name in it, ".scoresTarvel.dral.tarvel-nouveau" for the
// score file (always from the name the file has, where links end). It is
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
#include "temporaire.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

const char* const suffixe = ".tarvel-nouveau";

// Creates `nom` beside the score file and locks it. Fails with EEXIST also
// when another save of the player's took the new file for a leftover before
// it was locked: that save is about to remove it.
bool prendre(const Emplacement& ou, const std::string& nom, Temporaire& t)
{
    Descripteur fd(::openat(ou.dossier.fd(), nom.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.fd() < 0) {
        return false;
    }
    const bool pris = ::flock(fd.fd(), LOCK_EX | LOCK_NB) == 0 ||
                      errno != EWOULDBLOCK; // no locks here at all
    if (!pris || !memeFichier(ou, nom, fd.fd())) {
        errno = EEXIST;
        return false;
    }
    t.fd = std::move(fd);
    t.nom = nom;
    return true;
}

// Removes `nom` when it is what a killed save leaves: a regular file of the
// player's that nobody holds locked. Anything else stays.
bool effacerSiAbandonne(const Emplacement& ou, const std::string& nom)
{
    const Descripteur fd(
        ::openat(ou.dossier.fd(), nom.c_str(),
                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    return fd.fd() >= 0 && ::fstat(fd.fd(), &info) == 0 &&
           S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
           ::flock(fd.fd(), LOCK_EX | LOCK_NB) == 0 &&
           memeFichier(ou, nom, fd.fd()) &&
           ::unlinkat(ou.dossier.fd(), nom.c_str(), 0) == 0;
}

// A dot and six letters or digits, drawn from `alea`.
std::string suffixeUnique(std::minstd_rand& alea)
{
    const std::string_view lettres =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> tirage(0, lettres.size() - 1);
    std::string mot = ".";
    for (int i = 0; i < 6; ++i) {
        mot += lettres[tirage(alea)];
    }
    return mot;
}

// Makes sure the directory's entry for the new file `fd` is on disk. A
// directory the player may not read cannot be synced alone: then the whole
// file system is.
bool synchroniserDossier(const Emplacement& ou, int fd)
{
    const Descripteur dossier(
        ::openat(ou.dossier.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dossier.fd() < 0) {
        return errno == EACCES && ::syncfs(fd) == 0;
    }
    return ::fsync(dossier.fd()) == 0 || errno == EINVAL;
}

} // namespace

// The fixed name first, cleared of a leftover if need be; else a unique one.
bool creerTemporaire(const Emplacement& ou, Temporaire& t)
{
    const std::string fixe = "." + ou.nom + suffixe;
    if (prendre(ou, fixe, t)) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    if (effacerSiAbandonne(ou, fixe) && prendre(ou, fixe, t)) {
        return true;
    }
    std::minstd_rand alea(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^
        ::getpid()));
    for (int essai = 0; essai < 100; ++essai) {
        if (prendre(ou, fixe + suffixeUnique(alea), t)) {
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EAGAIN; // not EEXIST: that is for the score file's own name
    return false;
}

void abandonner(const Emplacement& ou, Temporaire& t)
{
    const int erreur = errno;
    if (memeFichier(ou, t.nom, t.fd.fd())) {
        ::unlinkat(ou.dossier.fd(), t.nom.c_str(), 0);
    }
    t.fd.fermer();
    errno = erreur;
}

bool publier(const Emplacement& ou, Temporaire& t, bool remplacer)
{
    const int d = ou.dossier.fd();
    if (remplacer) {
        return ::renameat(d, t.nom.c_str(), d, ou.nom.c_str()) == 0;
    }
    if (::renameat2(d, t.nom.c_str(), d, ou.nom.c_str(), RENAME_NOREPLACE) ==
        0) {
        return true;
    }
    // A file system without it: a second name, taken only if free.
    if ((errno != EINVAL && errno != ENOSYS) ||
        ::linkat(d, t.nom.c_str(), d, ou.nom.c_str(), 0) != 0) {
        return false;
    }
    ::unlinkat(d, t.nom.c_str(), 0);
    return true;
}

bool terminer(const Emplacement& ou, Temporaire& t)
{
    const bool synchronise = synchroniserDossier(ou, t.fd.fd());
    return t.fd.fermer() && synchronise;
}
