// Tarvel: where the score file's name leads, following symbolic links under
// the rule that protects shared directories.
#ifndef TARVEL_CHEMIN_H
#define TARVEL_CHEMIN_H

#include "descripteur.h"

#include <string>

#include <sys/types.h>

// The file a name leads to: the directory that holds it, open (O_PATH), and
// its name there, which is never a symbolic link when found. The file itself
// may not exist.
struct Emplacement {
    Descripteur dossier;
    std::string nom;
};

// Follows `nom` to the file it names. Returns false when a link on the way
// may not be followed, the links go round, or a directory on the way cannot
// be opened.
bool trouver(const char* nom, Emplacement& ou);

// Opens the file at `ou`: never through a link, never waiting for a FIFO or
// a device, never inherited by a child.
int ouvrir(const Emplacement& ou, int drapeaux, mode_t mode = 0);

// Whether the name at `ou` still leads to the file open as `fd`.
bool memeFichier(const Emplacement& ou, const std::string& nom, int fd);

#endif
