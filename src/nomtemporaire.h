// Tarvel: which name a save's temporary file takes, the same on every
// system. Each system's implementation of plateforme.h calls it with its own
// ways of creating a file and of clearing a leftover.
#ifndef TARVEL_NOMTEMPORAIRE_H
#define TARVEL_NOMTEMPORAIRE_H

#include <cstddef>
#include <functional>
#include <string>

// What the temporary file's name adds to the score file's name, and what a
// unique name adds to that: a dot and six letters or digits.
inline constexpr const char* suffixeTemporaire = ".tarvel-nouveau";
inline constexpr std::size_t longueurUnique = 7;

// Takes the temporary name `fixe` with `prendre`, which creates a file only
// where no file has the name (errno EEXIST otherwise). Where the name is
// taken, clears it with `effacer` when that finds a leftover of a killed
// save, and takes it then; else takes a unique name of the same pattern,
// `fixe` and a random suffix, a hundred tries at most. Returns false, with
// errno, when no name could be taken (EAGAIN when all were in use, never
// EEXIST, which is for the score file's own name). `processus` tells this
// run's draws from those of another run started in the same instant.
bool prendreUnNom(const std::string& fixe,
                  const std::function<bool(const std::string&)>& prendre,
                  const std::function<bool(const std::string&)>& effacer,
                  unsigned processus);

#endif
