// Tarvel: writing the score file without ever losing the table it holds.
//
// A save goes to a temporary file beside the score file, is synced, then
// renamed over it, so that a full disk or a crash half-way leaves the old
// table whole. It does no more than an ordinary rewrite could: a file the
// player may not write stays as it is, and a symbolic link keeps pointing to
// the file it names.
#include "fichier.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all of `contenu` to `fd`, going on after a short write; it stops at
// the first error (a full disk, a file-size limit) and says so.
bool ecrireTout(int fd, const std::string& contenu)
{
    const char* debut = contenu.data();
    std::size_t reste = contenu.size();
    while (reste > 0) {
        const ssize_t ecrit = ::write(fd, debut, reste);
        if (ecrit < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        debut += ecrit;
        reste -= static_cast<std::size_t>(ecrit);
    }
    return true;
}

// The permission bits that a new file gets under the current umask.
mode_t modeParDefaut()
{
    const mode_t masque = ::umask(0);
    ::umask(masque);
    return 0666 & ~masque;
}

// The plain truncating rewrite, kept for the places where no temporary file
// can be made (a directory the player may not write, a link to nowhere, a
// device). It cannot protect the old content.
bool reecrire(const std::string& nom, const std::string& contenu)
{
    std::ofstream flx_env(nom, std::ios::trunc);
    flx_env << contenu;
    flx_env.close();
    return !flx_env.fail();
}

} // namespace

// Creates the file exclusively: an existing file, even one that cannot be
// read, is never touched. A file left half-written is removed again.
bool creerFichier(const char* nom, const std::string& contenu)
{
    const int fd = ::open(nom, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    const bool ecrit = ecrireTout(fd, contenu);
    if (::close(fd) != 0 || !ecrit) {
        ::unlink(nom);
        return false;
    }
    return true;
}

// Replaces the file through a temporary file and a rename. Does not keep the
// old file's owner (only root could) and does not sync the directory: a crash
// may then undo the rename, which still leaves a whole table.
bool remplacerFichier(const char* nom, const std::string& contenu)
{
    std::string cible = nom;
    struct stat info {};
    if (::lstat(nom, &info) == 0 && S_ISLNK(info.st_mode)) {
        char* chemin = ::realpath(nom, nullptr);
        if (chemin == nullptr) {
            return reecrire(cible, contenu);
        }
        cible = chemin;
        std::free(chemin);
    }

    // An existing file must be one the player may write, as for a rewrite in
    // place; only a regular file is replaced by a rename.
    mode_t mode = modeParDefaut();
    const int essai = ::open(cible.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (essai >= 0) {
        struct stat ancien {};
        const bool connu = ::fstat(essai, &ancien) == 0;
        ::close(essai);
        if (!connu) {
            return false;
        }
        if (!S_ISREG(ancien.st_mode)) {
            return reecrire(cible, contenu);
        }
        mode = ancien.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }

    std::string temporaire = cible + ".XXXXXX";
    const int fd = ::mkstemp(temporaire.data());
    if (fd < 0) {
        return reecrire(cible, contenu);
    }
    bool ok =
        ecrireTout(fd, contenu) && ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporaire.c_str(), cible.c_str()) == 0;
    if (!ok) {
        ::unlink(temporaire.c_str());
    }
    return ok;
}
