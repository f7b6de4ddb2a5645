// Helpers shared by the tests: a fresh working directory, files, and the
// console redirected to strings.
#ifndef TARVEL_TESTS_OUTILS_H
#define TARVEL_TESTS_OUTILS_H

#include <sstream>
#include <string>
#include <vector>

// The score file's default table, 49 bytes.
inline const std::string tableParDefaut =
    "XXXXX\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n127\n127\n127\n127\n127";

// Makes a fresh temporary directory (in the system's temporary directory,
// or in `parent`) and works in it until destroyed.
class DossierTemporaire {
public:
    explicit DossierTemporaire(const std::string& parent = "");
    ~DossierTemporaire();
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;
    const std::string& chemin() const { return chemin_; }

private:
    std::string chemin_;
    std::string ancien_;
};

// Standard input reads `entree`; standard output and error are captured,
// until destroyed. Standard input's state is cleared both ways.
class Console {
public:
    explicit Console(const std::string& entree);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    std::string sortie() const;
    std::string erreurs() const;

private:
    std::istringstream entree_;
    std::ostringstream sortie_;
    std::ostringstream erreurs_;
    std::streambuf* cin_;
    std::streambuf* cout_;
    std::streambuf* cerr_;
};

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

// What standard input has not consumed.
std::string resteEntree();

std::string lireFichier(const std::string& nom);
void ecrireFichier(const std::string& nom, const std::string& contenu);
bool existe(const std::string& nom);
// Names in a directory, the current one by default, sorted.
std::vector<std::string> fichiersPresents(const std::string& dossier = ".");
bool estRoot();

// Whether `contenu` is a whole score file: ten lines, no newline after the
// last, five names then five counts written in plain decimal that fit in 32
// bits.
bool tableBienFormee(const std::string& contenu);

// The secret that a game seeded at time `t` draws.
int secretPour(int diff, long t);

#endif
