// The game calls fsync(2) and close(2) from the C library; the definitions
// below, in the test program itself, stand in for them, pass every call on
// to the kernel, and note or break the ones a test asks about.
#include "systeme.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <iterator>

#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<Synchro> synchros;
ino_t inodeEnPanne = 0;

} // namespace

extern "C" int fsync(int fd)
{
    struct stat info {};
    struct stat enPlace {};
    if (::fstat(fd, &info) == 0) {
        const bool dejaEnPlace = ::stat("scoresTarvel.dral", &enPlace) == 0 &&
                                 enPlace.st_ino == info.st_ino &&
                                 enPlace.st_dev == info.st_dev;
        synchros.push_back({info.st_ino, info.st_size, dejaEnPlace});
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int close(int fd)
{
    struct stat info {};
    // The inode must be read before the close, after which the descriptor no longer leads to the
    // file.
    const bool enPanne = inodeEnPanne != 0 && ::fstat(fd, &info) == 0 &&
                         info.st_ino == inodeEnPanne;
    const int resultat = static_cast<int>(::syscall(SYS_close, fd));
    // The descriptor is really released before the error is reported, as Linux does when close
    // fails with EIO. Nothing leaks, and the caller must not close it again.
    if (enPanne && resultat == 0) {
        errno = EIO;
        return -1;
    }
    return resultat;
}

// Each call returns only the syncs made since the one before.
std::vector<Synchro> synchrosFaites()
{
    std::vector<Synchro> faites;
    faites.swap(synchros);
    return faites;
}

void closeEchouePour(ino_t inode)
{
    inodeEnPanne = inode;
}

void enUtilisateur(const std::function<void()>& corps)
{
    if (::geteuid() != 0) {
        corps();
        return;
    }
    constexpr uid_t personne = 65534; // nobody, and its group nogroup
    ASSERT_EQ(::chown(".", personne, personne), 0);
    std::cout.flush();
    const pid_t enfant = ::fork();
    ASSERT_GE(enfant, 0);
    if (enfant == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(personne) != 0 ||
            ::setuid(personne) != 0) {
            ::_exit(2);
        }
        corps();
        std::cout.flush();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int etat = 0;
    ASSERT_EQ(::waitpid(enfant, &etat, 0), enfant);
    EXPECT_TRUE(WIFEXITED(etat) && WEXITSTATUS(etat) == 0)
        << "the part run as nobody failed (its failures are above)";
}

// With only 0, 1 and 2 open, the listing shows four entries, one being the iterator's own
// descriptor, and the result is 3.
std::size_t descripteursOuverts()
{
    // Less the one that lists them.
    return static_cast<std::size_t>(std::distance(
               std::filesystem::directory_iterator("/proc/self/fd"),
               std::filesystem::directory_iterator())) -
           1;
}
