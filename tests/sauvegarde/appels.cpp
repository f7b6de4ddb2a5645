// The game calls fsync(2), syncfs(2), close(2), read(2), write(2), flock(2),
// fcntl(2)'s locks,
// renameat(2), renameat2(2), fchown(2), fchmod(2), fallocate(2),
// ftruncate(2), fgetxattr(2), readlinkat(2), getrlimit(2), unlinkat(2) and
// openat(2) from the C library (the portable flavour fewer of them); the
// definitions below, in the test program itself, stand in for them, pass every
// call on to the kernel, and note or break the ones a test asks about. So do
// opendir(3) and fdopendir(3), which only count.
#include "sauvegarde/appels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

std::vector<Synchro> synchros;
std::function<void()> avantLaSynchro;
std::function<void()> avantLOuverture;
ino_t inodeEnPanne = 0;
std::function<bool(const Synchro&)> synchroEnPanne;
int renommageEnPanne = 0;
int renommageExclusifEnPanne = 0;
int lecteurAFermer = -1;
std::size_t listes = 0;
int flockEnPanne = 0;
int reserveEnPanne = 0;
int chownEnPanne = 0;
int aclEnPanne = 0;
int retraitAclEnPanne = 0;
std::size_t ecritureMax = 0;
std::vector<mode_t> modes;
std::vector<ino_t> temporairesEcrits;
std::chrono::milliseconds lenteur{0};
std::function<void()> avantLaTroncature;
std::function<void()> avantLaReserve;
std::function<void()> avantLeRenommage;
std::string nomAVerrouiller;
std::function<void()> avantLeVerrou;
std::string nomTenu;
std::vector<AppelVerrou> verrous;
bool lienEnFuite = false;
std::function<void()> avantLaLecture;
std::vector<std::pair<std::string, int>> ouvertures;
int creationEnPanne = 0;
int ecritureEnPanne = 0;
int chmodEnPanne = 0;
std::size_t placeRestante = SIZE_MAX;
std::string nomAEcrire;
std::function<void()> avantLEcriture;
std::string nomARetirer;
std::function<void()> avantLeRetrait;
std::vector<std::string> crees;

// The name of what `fd` has open.
std::string nomOuvert(int fd)
{
    std::array<char, 4096> chemin{};
    const std::string lien = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t taille =
        ::readlink(lien.c_str(), chemin.data(), chemin.size() - 1);
    if (taille <= 0) {
        return {};
    }
    return std::filesystem::path(
               std::string(chemin.data(), static_cast<std::size_t>(taille)))
        .filename()
        .string();
}

// Notes a sync of the file open as `fd`; says whether it could.
bool noterSynchro(int fd, bool toutLeSysteme)
{
    struct stat info {};
    struct stat enPlace {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    const bool present = ::stat("scoresTarvel.dral", &enPlace) == 0;
    synchros.push_back(
        {info.st_ino, nomOuvert(fd), info.st_size,
         present && enPlace.st_dev == info.st_dev ? enPlace.st_ino : 0,
         toutLeSysteme});
    return true;
}

template <typename Fonction> Fonction suivante(const char* nom)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<Fonction>(::dlsym(RTLD_NEXT, nom));
}

} // namespace

extern "C" int fsync(int fd)
{
    if (avantLaSynchro) {
        std::function<void()> faire;
        faire.swap(avantLaSynchro);
        faire();
    }
    struct stat info {};
    if (lenteur.count() > 0 && ::fstat(fd, &info) == 0 &&
        S_ISREG(info.st_mode)) {
        std::this_thread::sleep_for(lenteur);
    }
    if (noterSynchro(fd, false) && synchroEnPanne &&
        synchroEnPanne(synchros.back())) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int syncfs(int fd)
{
    if (noterSynchro(fd, true) && synchroEnPanne &&
        synchroEnPanne(synchros.back())) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_syncfs, fd));
}

// The C library names the last of these "new", which C++ cannot.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int renameat(int oldfd, const char* old, int newfd,
                        const char* newname)
{
    if (avantLeRenommage) {
        std::function<void()> faire;
        faire.swap(avantLeRenommage);
        faire();
    }
    if (renommageEnPanne != 0) {
        errno = renommageEnPanne;
        return -1;
    }
    return static_cast<int>(
        ::syscall(SYS_renameat2, oldfd, old, newfd, newname, 0));
}

// The C library names the last of these "new", which C++ cannot.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd,
                         const char* newpath, unsigned int flags)
{
    if (renommageExclusifEnPanne != 0) {
        errno = renommageExclusifEnPanne;
        return -1;
    }
    return static_cast<int>(
        ::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

namespace {

// What a test asked of a lock (`operation` as flock's): noted, and the
// failure it makes, if any (false, errno set); true to pass it on.
bool laisserVerrouiller(int fd, int operation)
{
    verrous.push_back({nomOuvert(fd), operation});
    if (avantLeVerrou && nomOuvert(fd) == nomAVerrouiller) {
        std::function<void()> faire;
        faire.swap(avantLeVerrou);
        faire();
    }
    if (flockEnPanne != 0) {
        errno = flockEnPanne;
        return false;
    }
    if (!nomTenu.empty() && (operation & LOCK_NB) != 0 &&
        nomOuvert(fd) == nomTenu) {
        errno = EWOULDBLOCK;
        return false;
    }
    return true;
}

} // namespace

extern "C" int flock(int fd, int operation)
{
    if (!laisserVerrouiller(fd, operation)) {
        return -1;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

// The locks of fcntl(2) go where flock's go, told as the flock they stand
// for; every other command passes through.
extern "C" int fcntl(int fd, int cmd, ...)
{
    va_list suite;
    va_start(suite, cmd);
    void* argument = va_arg(suite, void*);
    va_end(suite);
#ifdef F_OFD_SETLK
    if (cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW || cmd == F_SETLK ||
        cmd == F_SETLKW) {
        const bool attend = cmd == F_OFD_SETLKW || cmd == F_SETLKW;
        if (!laisserVerrouiller(fd, attend ? LOCK_EX : LOCK_EX | LOCK_NB)) {
            return -1;
        }
    }
#endif
    return static_cast<int>(::syscall(SYS_fcntl, fd, cmd, argument));
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) noexcept
{
    if (chownEnPanne != 0) {
        errno = chownEnPanne;
        return -1;
    }
    // Through the C library, which picks the system call with 32-bit ids.
    return suivante<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    if (chmodEnPanne != 0) {
        errno = chmodEnPanne;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}

extern "C" int ftruncate(int fd, off_t length) noexcept
{
    if (avantLaTroncature) {
        std::function<void()> faire;
        faire.swap(avantLaTroncature);
        faire();
    }
    // With 64-bit offsets on a 32-bit machine the game calls ftruncate64,
    // which this definition then stands in for.
    const char* const nom =
        sizeof(off_t) > sizeof(long) ? "ftruncate64" : "ftruncate";
    return suivante<int (*)(int, off_t)>(nom)(fd, length);
}

extern "C" ssize_t readlinkat(int fd, const char* path, char* buf,
                              size_t len) noexcept
{
    if (avantLaLecture) {
        std::function<void()> faire;
        faire.swap(avantLaLecture);
        faire();
    }
    if (lienEnFuite) {
        errno = ENOENT;
        return -1;
    }
    return ::syscall(SYS_readlinkat, fd, path, buf, len);
}

namespace {

// Runs what a test asked to run before the next reserve of room.
void faireAvantLaReserve()
{
    std::function<void()> faire;
    faire.swap(avantLaReserve);
    if (faire) {
        faire();
    }
}

} // namespace

// The sanitizers call it before the program has started, when neither
// their own checks nor the C library's lookups work yet: it goes straight
// to the kernel, and looks at nothing of the tests' but for the file-size
// limit, which they never ask.
// The C library's names for these are reserved ones.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((no_sanitize("address", "undefined"))) int
getrlimit(__rlimit_resource_t ressource, rlimit* limite) noexcept
// NOLINTEND(readability-inconsistent-declaration-parameter-name)
{
    if (ressource == RLIMIT_FSIZE) {
        faireAvantLaReserve();
    }
    return static_cast<int>(
        ::syscall(SYS_prlimit64, 0, ressource, nullptr, limite));
}

extern "C" int unlinkat(int fd, const char* name, int flag) noexcept
{
    if (avantLeRetrait && nomARetirer == name) {
        std::function<void()> faire;
        faire.swap(avantLeRetrait);
        faire();
    }
    return static_cast<int>(::syscall(SYS_unlinkat, fd, name, flag));
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t len)
{
    if (reserveEnPanne != 0) {
        errno = reserveEnPanne;
        return -1;
    }
    // The C library passes a 64-bit offset as the kernel wants it; with
    // 64-bit offsets on a 32-bit machine the game calls fallocate64, which
    // this definition then stands in for.
    const char* const nom =
        sizeof(off_t) > sizeof(long) ? "fallocate64" : "fallocate";
    return suivante<int (*)(int, int, off_t, off_t)>(nom)(fd, mode, offset,
                                                          len);
}

extern "C" ssize_t fgetxattr(int fd, const char* name, void* value,
                             size_t size) noexcept
{
    if (aclEnPanne != 0) {
        errno = aclEnPanne;
        return -1;
    }
    return suivante<ssize_t (*)(int, const char*, void*, size_t)>("fgetxattr")(
        fd, name, value, size);
}

extern "C" int fremovexattr(int fd, const char* name) noexcept
{
    if (retraitAclEnPanne != 0) {
        errno = retraitAclEnPanne;
        return -1;
    }
    return suivante<int (*)(int, const char*)>("fremovexattr")(fd, name);
}

extern "C" int openat(int fd, const char* file, int oflag, ...)
{
    mode_t mode = 0;
    if ((oflag & O_CREAT) != 0 || (oflag & O_TMPFILE) == O_TMPFILE) {
        va_list suite;
        va_start(suite, oflag);
        mode = va_arg(suite, mode_t);
        va_end(suite);
    }
    if (avantLOuverture) {
        std::function<void()> faire;
        faire.swap(avantLOuverture);
        faire();
    }
    ouvertures.emplace_back(std::filesystem::path(file).filename().string(),
                            oflag);
    if (creationEnPanne != 0 &&
        (oflag & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        errno = creationEnPanne;
        return -1;
    }
    // With 64-bit offsets on a 32-bit machine the game calls openat64, which
    // this definition then stands in for.
    const char* const nom =
        sizeof(off_t) > sizeof(long) ? "openat64" : "openat";
    const int ouvert = suivante<int (*)(int, const char*, int, ...)>(nom)(
        fd, file, oflag, mode);
    if (ouvert >= 0 && (oflag & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        crees.push_back(std::filesystem::path(file).filename().string());
    }
    return ouvert;
}

extern "C" int close(int fd)
{
    struct stat info {};
    const bool enPanne = inodeEnPanne != 0 && ::fstat(fd, &info) == 0 &&
                         info.st_ino == inodeEnPanne;
    const int resultat = static_cast<int>(::syscall(SYS_close, fd));
    if (enPanne && resultat == 0) {
        errno = EIO;
        return -1;
    }
    return resultat;
}

extern "C" ssize_t write(int fd, const void* buf, size_t n)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) &&
        lecteurAFermer >= 0) {
        ::syscall(SYS_close, lecteurAFermer);
        lecteurAFermer = -1;
    }
    if (S_ISREG(info.st_mode) &&
        nomOuvert(fd).find(".tarvel-nouveau") != std::string::npos &&
        std::find(temporairesEcrits.begin(), temporairesEcrits.end(),
                  info.st_ino) == temporairesEcrits.end()) {
        temporairesEcrits.push_back(info.st_ino);
        modes.push_back(info.st_mode & 07777);
    }
    if (S_ISREG(info.st_mode) && avantLEcriture &&
        nomOuvert(fd) == nomAEcrire) {
        std::function<void()> faire;
        faire.swap(avantLEcriture);
        faire();
    }
    if (S_ISREG(info.st_mode) && ecritureEnPanne != 0) {
        errno = ecritureEnPanne;
        return -1;
    }
    if (S_ISREG(info.st_mode) && ecritureMax != 0) {
        n = std::min(n, ecritureMax);
    }
    if (!S_ISREG(info.st_mode) || placeRestante == SIZE_MAX) {
        return ::syscall(SYS_write, fd, buf, n);
    }
    if (placeRestante == 0 && n > 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t ecrit =
        ::syscall(SYS_write, fd, buf, std::min(n, placeRestante));
    if (ecrit > 0) {
        placeRestante -= static_cast<std::size_t>(ecrit);
    }
    return ecrit;
}

extern "C" ssize_t read(int fd, void* buf, size_t nbytes)
{
    struct stat info {};
    if (ecritureMax != 0 && ::fstat(fd, &info) == 0 &&
        (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode))) {
        nbytes = std::min(nbytes, ecritureMax);
    }
    return ::syscall(SYS_read, fd, buf, nbytes);
}

extern "C" DIR* opendir(const char* name)
{
    ++listes;
    return suivante<DIR* (*)(const char*)>("opendir")(name);
}

extern "C" DIR* fdopendir(int fd)
{
    ++listes;
    return suivante<DIR* (*)(int)>("fdopendir")(fd);
}

std::vector<Synchro> synchrosFaites()
{
    std::vector<Synchro> faites;
    faites.swap(synchros);
    return faites;
}

void avantLaProchaineOuverture(std::function<void()> faire)
{
    avantLOuverture = std::move(faire);
}

void pendantLaProchaineSynchro(std::function<void()> faire)
{
    avantLaSynchro = std::move(faire);
}

void renommageExclusifEchoueAvec(int erreur)
{
    renommageExclusifEnPanne = erreur;
}

void fsyncEchoue(std::function<bool(const Synchro&)> quand)
{
    synchroEnPanne = std::move(quand);
}

void synchrosLentes(std::chrono::milliseconds duree)
{
    lenteur = duree;
}

void avantLaProchaineTroncature(std::function<void()> faire)
{
    avantLaTroncature = std::move(faire);
}

void avantLaProchaineReserve(std::function<void()> faire)
{
    avantLaReserve = std::move(faire);
}

void avantLaProchaineEcritureDe(const std::string& nom,
                                std::function<void()> faire)
{
    nomAEcrire = nom;
    avantLEcriture = std::move(faire);
}

void avantLeProchainRetrait(const std::string& nom, std::function<void()> faire)
{
    nomARetirer = nom;
    avantLeRetrait = std::move(faire);
}

std::vector<std::string> temporairesFaits()
{
    std::vector<std::string> faits;
    faits.swap(crees);
    return faits;
}

void disquePleinApres(std::size_t octets)
{
    placeRestante = octets;
}

void avantLeProchainRenommage(std::function<void()> faire)
{
    avantLeRenommage = std::move(faire);
}

void avantLeProchainVerrou(const std::string& nom, std::function<void()> faire)
{
    nomAVerrouiller = nom;
    avantLeVerrou = std::move(faire);
}

std::vector<AppelVerrou> verrousDemandes()
{
    std::vector<AppelVerrou> faits;
    faits.swap(verrous);
    return faits;
}

void verrouTenuSur(const std::string& nom)
{
    nomTenu = nom;
}

void lienQuiDisparait(bool oui)
{
    lienEnFuite = oui;
}

void avantLaProchaineLectureDeLien(std::function<void()> faire)
{
    avantLaLecture = std::move(faire);
}

std::vector<int> ouverturesDe(const std::string& nom)
{
    std::vector<int> drapeaux;
    for (const auto& [fichier, oflag] : ouvertures) {
        if (fichier == nom) {
            drapeaux.push_back(oflag);
        }
    }
    ouvertures.clear();
    return drapeaux;
}

void nomsTousPris(bool oui)
{
    creationEchoueAvec(oui ? EEXIST : 0);
}

void creationEchoueAvec(int erreur)
{
    creationEnPanne = erreur;
}

void ecritureEchoueAvec(int erreur)
{
    ecritureEnPanne = erreur;
}

void fchmodEchoueAvec(int erreur)
{
    chmodEnPanne = erreur;
}

void renommageEchoueAvec(int erreur)
{
    renommageEnPanne = erreur;
}

void closeEchouePour(ino_t inode)
{
    inodeEnPanne = inode;
}

void flockEchoueAvec(int erreur)
{
    flockEnPanne = erreur;
}

void fchownEchoueAvec(int erreur)
{
    chownEnPanne = erreur;
}

void reserveEchoueAvec(int erreur)
{
    reserveEnPanne = erreur;
}

void aclEchoueAvec(int erreur)
{
    aclEnPanne = erreur;
}

void retraitAclEchoueAvec(int erreur)
{
    retraitAclEnPanne = erreur;
}

void entreesSortiesCourtes(std::size_t octets)
{
    ecritureMax = octets;
}

std::vector<mode_t> modesDesTemporaires()
{
    std::vector<mode_t> faits;
    faits.swap(modes);
    temporairesEcrits.clear();
    return faits;
}

void lecteurPartAvantLEcriture(int lecteur)
{
    lecteurAFermer = lecteur;
}

std::size_t listesDeRepertoire()
{
    return listes;
}

unsigned long long octetsLus()
{
    std::ifstream io("/proc/self/io");
    for (std::string mot; io >> mot;) {
        if (mot == "rchar:") {
            unsigned long long octets = 0;
            io >> octets;
            return octets;
        }
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

void commeJoueur(const Joueur& joueur, const std::function<void()>& corps)
{
    ASSERT_EQ(::geteuid(), 0U) << "only root can become another player";
    std::cout.flush();
    const pid_t enfant = ::fork();
    ASSERT_GE(enfant, 0);
    if (enfant == 0) {
        if (::setgroups(joueur.groupes.size(), joueur.groupes.data()) != 0 ||
            ::setresgid(joueur.gid, joueur.gid, joueur.gid) != 0 ||
            ::setresuid(joueur.uid, joueur.uid, joueur.uid) != 0) {
            ::_exit(2);
        }
        corps();
        std::cout.flush();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int etat = 0;
    ASSERT_EQ(::waitpid(enfant, &etat, 0), enfant);
    EXPECT_TRUE(WIFEXITED(etat) && WEXITSTATUS(etat) == 0)
        << "the part run as uid " << joueur.uid
        << " failed (its failures are above)";
}

void enUtilisateur(const std::function<void()>& corps)
{
    if (::geteuid() != 0) {
        corps();
        return;
    }
    constexpr uid_t personne = 65534; // nobody, and its group nogroup
    ASSERT_EQ(::chown(".", personne, personne), 0);
    commeJoueur({personne, personne, {}}, corps);
}

std::size_t descripteursOuverts()
{
    // Less the one that lists them.
    return static_cast<std::size_t>(std::distance(
               std::filesystem::directory_iterator("/proc/self/fd"),
               std::filesystem::directory_iterator())) -
           1;
}
