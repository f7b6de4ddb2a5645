// Tarvel: where the score file's name leads.
//
// Design note. The game follows symbolic links itself, one component of the
// path at a time, and never lets the kernel follow one: each directory on
// the way is opened with O_NOFOLLOW, and so is the file at the end. So one
// rule holds whatever the host's fs.protected_symlinks says: in a sticky
// directory that anyone may write, such as /tmp, a link is followed only
// when its owner is the player or the directory's owner, at every step of a
// chain, as Linux does when that protection is on. Otherwise anyone could
// leave a link there that makes the player's save replace a file of the
// player's own. A link that may not be followed counts as a file that
// cannot be opened. Elsewhere links are followed as the kernel would, up to
// 40 of them.
//
// The walk ends at the directory that holds the file, kept open, and the
// file's name in it: the save makes its temporary file, renames it and syncs
// the directory there, without naming the path again.
#include "chemin.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <deque>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// As many links as the kernel follows in one path.
constexpr int liensMax = 40;

constexpr int commeRepertoire = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Puts the components of `chemin` in front of those still to walk.
void devant(const std::string& chemin, std::deque<std::string>& reste)
{
    std::deque<std::string> composants;
    std::size_t debut = 0;
    while (debut < chemin.size()) {
        std::size_t fin = chemin.find('/', debut);
        if (fin == std::string::npos) {
            fin = chemin.size();
        }
        if (fin > debut) {
            composants.push_back(chemin.substr(debut, fin - debut));
        }
        debut = fin + 1;
    }
    reste.insert(reste.begin(), composants.begin(), composants.end());
}

// Whether a link owned by `proprietaire` may be followed out of the
// directory `dossier`: anywhere but in a sticky directory that anyone may
// write, where only the player's links and the directory owner's are.
bool peutSuivre(int dossier, uid_t proprietaire)
{
    struct stat info {};
    if (::fstat(dossier, &info) != 0) {
        return false;
    }
    const bool partage =
        (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
    return !partage || proprietaire == ::geteuid() ||
           proprietaire == info.st_uid;
}

// What the link `nom` in `dossier` holds; empty when it cannot be read.
std::string lireLien(int dossier, const std::string& nom)
{
    std::array<char, 4096> cible{};
    const ssize_t taille =
        ::readlinkat(dossier, nom.c_str(), cible.data(), cible.size());
    if (taille <= 0 || static_cast<std::size_t>(taille) >= cible.size()) {
        return {};
    }
    return {cible.data(), static_cast<std::size_t>(taille)};
}

} // namespace

// Walks the path a component at a time. It does not resolve "." or "..":
// the kernel does, from the directory each one is met in, which is where a
// link's target starts too.
bool trouver(const char* nom, Emplacement& ou)
{
    std::deque<std::string> reste;
    devant(nom, reste);
    Descripteur dossier(::open(nom[0] == '/' ? "/" : ".", commeRepertoire));
    int liens = 0;
    while (dossier.fd() >= 0 && !reste.empty()) {
        const std::string composant = reste.front();
        reste.pop_front();
        struct stat info {};
        if (::fstatat(dossier.fd(), composant.c_str(), &info,
                      AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT || !reste.empty()) {
                return false;
            }
            info.st_mode = 0; // the file does not exist (yet)
        }
        if (S_ISLNK(info.st_mode)) {
            // One link too many, or one the rule refuses, ends the walk.
            const std::string cible =
                ++liens > liensMax || !peutSuivre(dossier.fd(), info.st_uid)
                    ? std::string()
                    : lireLien(dossier.fd(), composant);
            if (cible.empty()) {
                return false;
            }
            if (cible[0] == '/') {
                dossier = Descripteur(::open("/", commeRepertoire));
            }
            devant(cible, reste);
        } else if (reste.empty()) {
            ou.dossier = std::move(dossier);
            ou.nom = composant;
            return true;
        } else {
            dossier = Descripteur(
                ::openat(dossier.fd(), composant.c_str(), commeRepertoire));
        }
    }
    return false; // a directory missing on the way, or links that end at /
}

int ouvrir(const Emplacement& ou, int drapeaux, mode_t mode)
{
    return ::openat(ou.dossier.fd(), ou.nom.c_str(),
                    drapeaux | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
}

bool memeFichier(const Emplacement& ou, const std::string& nom, int fd)
{
    struct stat parNom {};
    struct stat ouvert {};
    return ::fstatat(ou.dossier.fd(), nom.c_str(), &parNom,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &ouvert) == 0 && parNom.st_dev == ouvert.st_dev &&
           parNom.st_ino == ouvert.st_ino;
}
