// Tarvel: the score file open for a save, on POSIX: looked at first, so
// that a FIFO or a device is only written where it stands (P14 of
// DESIGN.md); the rewrite in place's room, write and cut (P8); the sync of
// the name.
#include "sauvegarde/posix/posix.h"
#include "sauvegarde/systeme.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace systeme {

// A FIFO or a device is only looked at: an open for reading and writing
// would count as a writer, and a reader waiting on a FIFO would meet its
// end when it closed. A lease that another program holds on the file (a
// file server's, Samba's or the NFS server's, for its client) refuses an
// open that does not wait (EWOULDBLOCK) while its holder is asked to let
// go: the file is held open without sharing, EBUSY, as on Windows.
bool ouvrirTable(const Emplacement& ou, TableOuverte& t)
{
    struct stat avant {};
    if (::fstatat(numero(ou.dossier), ou.nom.c_str(), &avant,
                  AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (S_ISLNK(avant.st_mode)) {
        errno = ELOOP;
        return false;
    }
    if (!S_ISREG(avant.st_mode)) {
        t.reguliere = false;
        t.empreinte = empreinteDe(avant);
        return true;
    }
    Descripteur d(ouvrir(ou, ou.nom, O_RDWR));
    if (!d.ouvert() && errno == EWOULDBLOCK) {
        errno = EBUSY;
    }
    struct stat info {};
    if (!d.ouvert() || ::fstat(numero(d), &info) != 0) {
        return false;
    }
    t.d = std::move(d);
    t.reguliere = S_ISREG(info.st_mode);
    t.empreinte = empreinteDe(info);
    return true;
}

// A file-size limit is checked first, as the write past it would be cut
// short. The room is reserved without changing the file's size, so that a
// write that then fails, or a kill before it, leaves the file as it was,
// not lengthened with NUL bytes. Where the file system cannot reserve room,
// it goes on. Where the system cannot reserve room at all, the room past the
// file's end is written, as line ends, which load as nothing: a failed
// write of them is cut off again, so that the file is as it was; a kill, or
// a failed write of the table after them, leaves them
// (Capacites::placeSansAllonger).
bool faireDeLaPlace(const TableOuverte& t, std::uint64_t taille)
{
    rlimit limite{};
    if (::getrlimit(RLIMIT_FSIZE, &limite) == 0 &&
        limite.rlim_cur != RLIM_INFINITY && taille > limite.rlim_cur) {
        errno = EFBIG;
        return false;
    }
#ifdef TARVEL_HAVE_FALLOCATE
    return ::fallocate(numero(t.d), FALLOC_FL_KEEP_SIZE, 0,
                       static_cast<off_t>(taille)) == 0 ||
           errno == EOPNOTSUPP || errno == ENOSYS;
#else
    struct stat info {};
    if (::fstat(numero(t.d), &info) != 0) {
        return false;
    }
    const auto longueur = static_cast<std::uint64_t>(info.st_size);
    if (taille <= longueur) {
        return true;
    }
    if (::lseek(numero(t.d), info.st_size, SEEK_SET) == info.st_size &&
        ecrireTout(t.d, std::string(taille - longueur, '\n'))) {
        return true;
    }
    const int erreur = errno;
    ::ftruncate(numero(t.d), info.st_size);
    errno = erreur;
    return false;
#endif
}

bool ecrireAuDebut(const TableOuverte& t, const std::string& octets)
{
    return ::lseek(numero(t.d), 0, SEEK_SET) == 0 && ecrireTout(t.d, octets);
}

// A directory's sync that the file system does not support is no failure:
// it keeps its entries durable its own way. A directory the player may not
// read cannot be opened to be synced alone: then the whole file system is,
// through the file at the name; where the system has no such sync, that
// file is, which makes its name durable only where the file system keeps a
// file's name with it (Capacites::synchroDuVolume).
bool synchroniserNom(const Emplacement& ou)
{
    const Descripteur dossier(
        ::openat(numero(ou.dossier), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dossier.ouvert()) {
        return ::fsync(numero(dossier)) == 0 || errno == EINVAL;
    }
    if (errno != EACCES) {
        return false;
    }
    const Descripteur fichier(ouvrir(ou, ou.nom, O_RDONLY));
#ifdef TARVEL_HAVE_SYNCFS
    return fichier.ouvert() && ::syncfs(numero(fichier)) == 0;
#else
    return fichier.ouvert() && synchroniser(fichier);
#endif
}

bool tronquer(const TableOuverte& t, std::uint64_t taille)
{
    return ::ftruncate(numero(t.d), static_cast<off_t>(taille)) == 0;
}

bool ecrireSpecial(const Emplacement& ou, const std::string& octets)
{
    Descripteur d(ouvrir(ou, ou.nom, O_WRONLY));
    if (!d.ouvert()) {
        return false;
    }
    const bool ok = ecrireTout(d, octets);
    return d.fermer() && ok;
}

} // namespace systeme
