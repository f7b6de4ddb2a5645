// Helpers for the tests that run on POSIX systems only: a file-size limit
// and the user the tests run as.
#ifndef TARVEL_TESTS_OUTILS_POSIX_H
#define TARVEL_TESTS_OUTILS_POSIX_H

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

bool estRoot();

#endif
