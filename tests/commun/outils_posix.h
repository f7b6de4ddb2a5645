// Helpers for the tests that run on POSIX systems only: a file-size limit,
// the user the tests run as, and other processes.
#ifndef TARVEL_TESTS_COMMUN_OUTILS_POSIX_H
#define TARVEL_TESTS_COMMUN_OUTILS_POSIX_H

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// Files written grow no larger than `octets` until destroyed, with SIGXFSZ
// at its default action: a write past that kills the process, unless the
// game blocks the signal, and then fails with EFBIG as on a full disk.
class LimiteTaille {
public:
    explicit LimiteTaille(unsigned long octets);
    ~LimiteTaille();
    LimiteTaille(const LimiteTaille&) = delete;
    LimiteTaille& operator=(const LimiteTaille&) = delete;

private:
    unsigned long ancienne_;
};

// A descriptor the test opened, closed when destroyed.
class Ouvert {
public:
    explicit Ouvert(int fd) : fd_(fd) {}
    ~Ouvert();
    Ouvert(const Ouvert&) = delete;
    Ouvert& operator=(const Ouvert&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool estRoot();

// Forks a child that runs `preparer` and tells, through a pipe, whether it
// worked, then runs `ensuite` and ends. Returns the child once it has told;
// `pret` says what it told (false too when it died before telling).
pid_t enfantPret(const std::function<bool()>& preparer,
                 const std::function<void()>& ensuite, bool& pret);

// Waits until killed.
[[noreturn]] void attendreLaFin();

// Waits until one byte comes on `fd`, a minute at most; whether it came.
bool attendreUnOctet(int fd);

// Another program, `argv` (its name looked up in PATH), started in
// `dossier` (the current one when empty) with every signal at its default
// action and its standard output on a pipe, in a process group of its own.
// Killed with what it started and waited for when destroyed; killed alone
// when the test process dies.
class Programme {
public:
    explicit Programme(const std::vector<std::string>& argv,
                       const std::string& dossier = "");
    ~Programme();
    Programme(const Programme&) = delete;
    Programme& operator=(const Programme&) = delete;

    // Reads its standard output until what came ends with `fin`, a minute at
    // most without a byte; whether it did.
    bool attendreSortie(const std::string& fin);
    // Whether it has not ended yet.
    bool enVie();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int sortie_ = -1;
    std::string lu_;
};

#endif
