// What the in-process tests of the score file need from the system: players
// to run as, the count of open descriptors, and a watch on the calls that
// make a save durable, lock, wait or fail.
#ifndef TARVEL_TESTS_SAUVEGARDE_APPELS_H
#define TARVEL_TESTS_SAUVEGARDE_APPELS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// A player: a user and the groups it is in. No account is needed.
struct Joueur {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groupes;
};

// Runs `corps` as `joueur`, in a child process (only root may). The child's
// test failures are printed as they happen, and fail the test here.
void commeJoueur(const Joueur& joueur, const std::function<void()>& corps);

// Runs `corps` as an ordinary user. Not as root, it simply runs. As root, it
// runs as nobody, with the current directory handed over to nobody.
void enUtilisateur(const std::function<void()>& corps);

// How many file descriptors the process has open.
std::size_t descripteursOuverts();

// One fsync(2) or syncfs(2) the process made: the file synced (for syncfs,
// the file it was given), its name, its size then, and the file that the
// score file's name led to at that moment (0: none).
struct Synchro {
    ino_t inode;
    std::string nom;
    off_t taille;
    ino_t enPlace;
    bool toutLeSysteme; // syncfs
};

// The fsync calls made since the last call of this function.
std::vector<Synchro> synchrosFaites();

// The next fsync(2) first runs `faire`: another run acts while this one is
// making its file durable.
void pendantLaProchaineSynchro(std::function<void()> faire);

// The next openat(2) first runs `faire`: someone acts between the game's
// look at a name and its open.
void avantLaProchaineOuverture(std::function<void()> faire);

// From now on, renameat2(2) fails with `erreur`: EINVAL as on a file system
// that cannot rename without replacing, ENOSYS as on a kernel without
// renameat2; 0 stops.
void renommageExclusifEchoueAvec(int erreur);

// From now on, fsync(2) or syncfs(2) of a file that `quand` picks reports
// EIO, as a disk that failed the write does; an empty function stops.
void fsyncEchoue(std::function<bool(const Synchro&)> quand);

// From now on, every fsync(2) of a regular file takes `duree` more, as on a
// busy disk; zero stops. A child process keeps it.
void synchrosLentes(std::chrono::milliseconds duree);

// The next ftruncate(2) first runs `faire`: the game is seen, or killed,
// just before it cuts the file.
void avantLaProchaineTroncature(std::function<void()> faire);

// The next look at the file-size limit (getrlimit(2)), with which a rewrite
// in place starts making its room, first runs `faire`: another program acts
// between the game's last look at the table and its rewrite in place.
void avantLaProchaineReserve(std::function<void()> faire);

// The next write(2) to a regular file whose name is `nom` first runs
// `faire`: someone acts while the game writes that file.
void avantLaProchaineEcritureDe(const std::string& nom,
                                std::function<void()> faire);

// The next unlinkat(2) of a name `nom` first runs `faire`: the game is seen,
// or killed, just before it removes that name.
void avantLeProchainRetrait(const std::string& nom,
                            std::function<void()> faire);

// The names of the files the process made with an exclusive create
// (openat(2) with O_CREAT and O_EXCL) since the last call of this function.
std::vector<std::string> temporairesFaits();

// The next renameat(2) that replaces a file first runs `faire`: someone
// acts between the game's last look at the table and its rename.
void avantLeProchainRenommage(std::function<void()> faire);

// The next lock (flock(2), or fcntl(2)'s) of a file whose name is `nom`
// first runs `faire`:
// another run acts between the game's open of the file and its lock.
void avantLeProchainVerrou(const std::string& nom, std::function<void()> faire);

// One lock the process asked for (flock(2), or fcntl(2)'s as the flock it
// stands for): the name of the file (its last component)
// and the operation asked (LOCK_EX, LOCK_NB...).
struct AppelVerrou {
    std::string nom;
    int operation;
};

// The lock calls made since the last call of this function.
std::vector<AppelVerrou> verrousDemandes();

// From now on, a lock of a file whose name is `nom` answers EWOULDBLOCK
// when it should not wait, as when another run holds it; "" stops.
void verrouTenuSur(const std::string& nom);

// From now on, readlinkat(2) fails with ENOENT, as when the link was
// removed after the game saw it; false stops.
void lienQuiDisparait(bool oui);

// The next readlinkat(2) first runs `faire`: someone swaps a link as the
// game reads it.
void avantLaProchaineLectureDeLien(std::function<void()> faire);

// The flags of each openat(2) of a file named `nom` (its last component)
// since the last call of this function.
std::vector<int> ouverturesDe(const std::string& nom);

// From now on, an exclusive create (openat(2) with O_CREAT and O_EXCL)
// fails with EEXIST, as when every name tried is taken; false stops.
void nomsTousPris(bool oui);

// From now on, an exclusive create fails with `erreur` (EROFS as on a
// read-only file system, ENOSPC as on one with no inode left); 0 stops.
void creationEchoueAvec(int erreur);

// From now on, a write(2) to a regular file fails with `erreur`: ENOSPC as
// on a full disk; 0 stops.
void ecritureEchoueAvec(int erreur);

// From now on, the disk fills once `octets` more bytes went to regular
// files: a write writes what still fits, and the next fails with ENOSPC;
// SIZE_MAX stops.
void disquePleinApres(std::size_t octets);

// From now on, fchmod(2) fails with `erreur`; 0 stops.
void fchmodEchoueAvec(int erreur);

// From now on, renameat(2) fails with `erreur`; 0 stops.
void renommageEchoueAvec(int erreur);

// From now on, close(2) of a descriptor of the file `inode` closes it but
// reports EIO, as a file system that loses a write at close does; 0 stops.
void closeEchouePour(ino_t inode);

// From now on, every lock (flock(2) or fcntl(2)'s) fails with `erreur`, as
// on a file system
// without locks; 0 stops.
void flockEchoueAvec(int erreur);

// From now on, fchown(2) fails with `erreur`; 0 stops.
void fchownEchoueAvec(int erreur);

// From now on, fallocate(2) fails with `erreur`: ENOSPC as on a full disk,
// EOPNOTSUPP as on a file system that cannot reserve room; 0 stops.
void reserveEchoueAvec(int erreur);

// From now on, fgetxattr(2) fails with `erreur`: ENOTSUP as on a file
// system without extended attributes; 0 stops.
void aclEchoueAvec(int erreur);

// From now on, fremovexattr(2) fails with `erreur`; 0 stops.
void retraitAclEchoueAvec(int erreur);

// From now on, a write(2) to a regular file writes at most `octets` bytes,
// and a read(2) of one or of a device reads at most that many, as the kernel
// may; 0 stops.
void entreesSortiesCourtes(std::size_t octets);

// The permission bits that the game's temporary files had when it first
// wrote to them, since the last call of this function.
std::vector<mode_t> modesDesTemporaires();

// The next write(2) to a FIFO first closes `lecteur`, the test's own end of
// that FIFO, which it takes: the reader goes away just before the game
// writes.
void lecteurPartAvantLEcriture(int lecteur);

// How many directories the process has opened to list them.
std::size_t listesDeRepertoire();

// How many bytes the process has read so far, from /proc/self/io.
unsigned long long octetsLus();

#endif
