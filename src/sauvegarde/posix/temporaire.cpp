// Tarvel: the temporary file that becomes the new score file, on POSIX:
// made exclusively and locked at once, what a killed save's leftover is
// (P16 of DESIGN.md), its removal, and the rename that publishes it, with a
// second link where the file system or the system cannot rename without
// replacing (P15).
#include "sauvegarde/posix/posix.h"
#include "sauvegarde/systeme.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace systeme {

namespace {

// Puts the temporary file at the name: replacing whatever has it, or only
// while no file has it (EEXIST otherwise). Without a rename that only takes
// a free name (a file system or a system without it), a second name, taken
// only if free, then the temporary name removed: a kill in between leaves
// the table with a second name at the temporary one, a leftover that the
// next save removes (Capacites::creationEnUnPas).
bool renommer(const Emplacement& ou, const Temporaire& tmp, bool remplacer)
{
    const int d = numero(ou.dossier);
    if (remplacer) {
        return ::renameat(d, tmp.nom.c_str(), d, ou.nom.c_str()) == 0;
    }
#ifdef TARVEL_HAVE_RENAMEAT2
    if (::renameat2(d, tmp.nom.c_str(), d, ou.nom.c_str(), RENAME_NOREPLACE) ==
        0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
#endif
    if (::linkat(d, tmp.nom.c_str(), d, ou.nom.c_str(), 0) != 0) {
        return false;
    }
    ::unlinkat(d, tmp.nom.c_str(), 0);
    return true;
}

} // namespace

// Locked just after it is made: another save of the player's may take the
// new file for a leftover in between, and then holds it, to remove it.
bool creerExclusif(const Emplacement& ou, const std::string& nom,
                   Temporaire& tmp)
{
    Descripteur d(::openat(numero(ou.dossier), nom.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!d.ouvert()) {
        return false;
    }
    if (::flock(numero(d), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        errno = EEXIST;
        return false;
    }
    tmp.d = std::move(d); // or no locks here at all
    tmp.nom = nom;
    return true;
}

// A second name of the table itself is what a creation killed between its
// two names leaves (renommer): a leftover whatever holds the file, which
// may be the saves' own lock (flock(2) where it is that), and one whose
// removal loses nothing.
bool ouvrirAbandonne(const Emplacement& ou, const std::string& nom,
                     Descripteur& d)
{
    Descripteur reste(ouvrir(ou, nom, O_RDONLY));
    struct stat info {};
    if (!reste.ouvert() || ::fstat(numero(reste), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    if (!meneA(ou, ou.nom, numero(reste)) &&
        ::flock(numero(reste), LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    d = std::move(reste);
    return true;
}

bool effacerAbandonne(const Emplacement& ou, const std::string& nom,
                      const Descripteur& /*d*/)
{
    return ::unlinkat(numero(ou.dossier), nom.c_str(), 0) == 0;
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

// `tmp` and `t` stay as they are (another system may close them first).
// cppcheck-suppress constParameter
Publication publier(const Emplacement& ou, Temporaire& tmp, TableOuverte* /*t*/,
                    bool remplacer)
{
    return renommer(ou, tmp, remplacer) ? Publication::faite
                                        : Publication::pasFaite;
}

} // namespace systeme
