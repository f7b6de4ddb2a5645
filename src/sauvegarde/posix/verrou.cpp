// Tarvel: the saves' lock on POSIX (P4, P5 of DESIGN.md; "On Linux" says
// what it is, what it reaches and what it costs): a write lock on one byte
// of the table's own file, far past its end, taken on a descriptor of the
// file at the name and kept only while the name still leads to it, its
// wait a try after a sleep; then, for a moment at most, the directory's
// flock.
#include "sauvegarde/posix/posix.h"
#include "sauvegarde/systeme.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace systeme {

namespace {

using Horloge = std::chrono::steady_clock;

// Tries the table's lock on `fd` once. An open file description's lock
// (OFD) where the system has one: it is the description's, so that closing
// another descriptor of the same file keeps it, and it meets no flock(2),
// which readers take. flock(2) elsewhere: a reader's flock then meets it
// ("macOS and the BSDs").
int verrouiller(int fd)
{
#ifdef F_OFD_SETLK
    // Where the lock sits: no write of a table ever reaches it, and a
    // reader that locks a part of the table (rather than all of it) never
    // meets it.
    constexpr off_t octetDuVerrou = off_t{1} << 62;
    struct flock zone {};
    zone.l_type = F_WRLCK;
    zone.l_whence = SEEK_SET;
    zone.l_start = octetDuVerrou;
    zone.l_len = 1;
    const int r = ::fcntl(fd, F_OFD_SETLK, &zone);
    if (r != 0 && errno == EACCES) {
        errno = EWOULDBLOCK; // held, as fcntl may also say
    }
    return r;
#else
    return ::flock(fd, LOCK_EX | LOCK_NB);
#endif
}

// Tries the directory's lock on `fd` once.
int verrouillerDossier(int fd)
{
    return ::flock(fd, LOCK_EX | LOCK_NB);
}

// Whether the lock failed because the file system has no locks at all.
bool sansLocks(int erreur)
{
    return erreur == ENOLCK || erreur == EOPNOTSUPP || erreur == ENOSYS ||
           erreur == EINVAL;
}

// Takes the lock that `prendre` takes on `fd`, waiting until `limite` at
// most while something else holds it: one try, a sleep, one more. Never a
// wait in the kernel, which a FUSE file system may make one that no signal
// ends (bindfs, forwarding locks).
Verrouillage verrouillerSur(int fd, int (*prendre)(int),
                            Horloge::time_point limite)
{
    if (prendre(fd) == 0) {
        return Verrouillage::pris;
    }
    if (errno != EWOULDBLOCK) {
        return sansLocks(errno) ? Verrouillage::sansVerrou
                                : Verrouillage::echec;
    }
    if (Horloge::now() >= limite) {
        return Verrouillage::occupe;
    }
    std::this_thread::sleep_until(limite);
    if (prendre(fd) == 0) {
        return Verrouillage::pris;
    }
    return errno == EWOULDBLOCK || sansLocks(errno) ? Verrouillage::occupe
                                                    : Verrouillage::echec;
}

// How long a save waits for its directory's lock, once it holds the
// file's, before it goes on without it.
constexpr std::chrono::seconds unMomentPourLeDossier{1};

// How often it tries the directory's lock meanwhile.
constexpr std::chrono::milliseconds entreDeuxEssais{10};

// The directory's flock, for a moment at most: empty when the directory
// cannot be read, has no locks, or something held it all that moment.
Descripteur verrouDuDossier(const Emplacement& ou)
{
    Descripteur dossier(
        ::openat(numero(ou.dossier), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const Horloge::time_point fin = Horloge::now() + unMomentPourLeDossier;
    while (dossier.ouvert() && verrouillerDossier(numero(dossier)) != 0) {
        if (errno != EWOULDBLOCK || Horloge::now() >= fin) {
            return Descripteur();
        }
        std::this_thread::sleep_for(entreDeuxEssais);
    }
    return dossier;
}

} // namespace

// The file's lock is the saves' lock: only a save takes it, and only one
// that may write the table. The table is opened as a save opens it, so that
// what refuses the save refuses its lock. A FIFO or a device is only
// written where it stands: nothing to lock there. A lock taken on a file
// that lost the name while the save waited is let go, and the file now at
// the name is locked instead. The directory's lock, which anyone who may
// read the directory may take, comes after, and only for a moment: held by
// a save of the same directory between its last look and its rename, it
// keeps this one from saving into a file that something other than a save
// put at the name meanwhile, then lost under that rename; held by anything
// else, it costs that moment, and the save goes on under the file's lock.
Verrouillage prendreVerrou(const Emplacement& ou, Verrou& v,
                           std::chrono::milliseconds duree)
{
    const Horloge::time_point limite = Horloge::now() + duree;
    for (;;) {
        TableOuverte t;
        if (!ouvrirTable(ou, t)) {
            return errno == ENOENT ? Verrouillage::sansTable
                                   : Verrouillage::tableRefusee;
        }
        if (!t.reguliere) {
            return Verrouillage::pris;
        }
        const Verrouillage etat =
            verrouillerSur(numero(t.d), verrouiller, limite);
        if (etat != Verrouillage::pris) {
            return etat;
        }
        Descripteur dossier = verrouDuDossier(ou);
        if (meneA(ou, ou.nom, numero(t.d))) {
            v.dossier = std::move(dossier);
            v.d = std::move(t.d);
            return Verrouillage::pris;
        }
        if (Horloge::now() >= limite) {
            return Verrouillage::occupe;
        }
    }
}

bool verrouDe(const Verrou& v, const TableOuverte& t)
{
    if (!t.reguliere) {
        return true;
    }
    struct stat verrouille {};
    struct stat table {};
    return v.d.ouvert() && ::fstat(numero(v.d), &verrouille) == 0 &&
           ::fstat(numero(t.d), &table) == 0 &&
           verrouille.st_dev == table.st_dev &&
           verrouille.st_ino == table.st_ino;
}

} // namespace systeme
