// Helpers shared by the tests on every system: a fresh working directory,
// files, and the console redirected to strings. What only POSIX systems have
// is in outils_posix.h.
#ifndef TARVEL_TESTS_COMMUN_OUTILS_H
#define TARVEL_TESTS_COMMUN_OUTILS_H

#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

// The score file's default table, as the game holds it in memory.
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

// What standard input has not consumed.
std::string resteEntree();

std::string lireFichier(const std::string& nom);
void ecrireFichier(const std::string& nom, const std::string& contenu);
bool existe(const std::string& nom);
// Names in a directory, the current one by default, sorted.
std::vector<std::string> fichiersPresents(const std::string& dossier = ".");

// Whether `contenu` is a whole score file: ten lines, no newline after the
// last, five names then five counts written in plain decimal that fit in 32
// bits.
bool tableBienFormee(const std::string& contenu);

// `texte` with each line end as CR LF, as Windows writes a text file.
std::string avecCrLf(const std::string& texte);

// --- What each system does its own way (outils_posix.cpp,
// outils_windows.cpp) ---

// Makes a new directory in `parent`, named "tarvel-test." and a suffix that
// no other directory there has, and returns its path.
std::string nouveauDossier(const std::filesystem::path& parent);

// The bytes a text file holds for `texte`: the same on POSIX, each line end
// as CR LF on Windows.
std::string texteSurDisque(const std::string& texte);

// The size of the default table's file: 49 bytes, 58 with CR LF line ends.
extern const std::size_t octetsTableParDefaut;

// What a directory holds once a save of the score file was tried there,
// sorted: the score file alone on POSIX; on Windows the lock file that
// saves leave beside it too.
extern const std::vector<std::string> apresUneSauvegarde;

// Whether a load reads CR LF as one line end (Windows), or the CR as part of
// the line (POSIX, where only LF ends a line).
extern const bool crLfFinitLaLigne;

// The secret that a game seeded at time `t` draws, by the generator of the
// system's C runtime.
int secretPour(int diff, long t);

#endif
