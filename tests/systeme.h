// What the in-process tests of the score file need from the system: an
// ordinary user to run as, the count of open descriptors, and a watch on
// the calls that make a save durable.
#ifndef TARVEL_TESTS_SYSTEME_H
#define TARVEL_TESTS_SYSTEME_H

#include <cstddef>
#include <functional>
#include <vector>

#include <sys/types.h>

// Runs `corps` as an ordinary user. Not as root, it simply runs. As root, it
// runs in a child process that becomes nobody, with the current directory
// handed over to nobody; the child's test failures are printed as they
// happen, and fail the test here.
void enUtilisateur(const std::function<void()>& corps);

// How many file descriptors the process has open.
std::size_t descripteursOuverts();

// One fsync(2) the process made: the file synced, its size then, and
// whether it was already the score file.
struct Synchro {
    ino_t inode;
    off_t taille;
    bool dejaEnPlace;
};

// The fsync calls made since the last call of this function.
std::vector<Synchro> synchrosFaites();

// From now on, close(2) of a descriptor of the file `inode` closes it but
// reports EIO, as a file system that loses a write at close does; 0 stops.
void closeEchouePour(ino_t inode);

#endif
