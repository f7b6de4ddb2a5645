// Tarvel: the new score file, made beside the old one and put in its place
// whole.
#ifndef TARVEL_TEMPORAIRE_H
#define TARVEL_TEMPORAIRE_H

#include "chemin.h"
#include "descripteur.h"

#include <string>

// A temporary file beside the score file, open to read and write, and locked
// for as long as it is open.
struct Temporaire {
    Descripteur fd;
    std::string nom;
};

// Makes a temporary file beside the file at `ou`, that only its owner may
// open. Returns false, with errno set, when none can be made.
bool creerTemporaire(const Emplacement& ou, Temporaire& t);

// Removes the temporary file, which has not taken the score file's place.
void abandonner(const Emplacement& ou, Temporaire& t);

// Puts the temporary file, written and synced, in the place of the file at
// `ou`. With `remplacer` false it takes the name only while no file has it,
// and fails with EEXIST otherwise. On failure the temporary file is still
// there, errno set.
bool publier(const Emplacement& ou, Temporaire& t, bool remplacer);

// Once the temporary file has taken its place: syncs the directory, so that
// the new name is on disk too, and closes the file. Returns whether both
// worked.
bool terminer(const Emplacement& ou, Temporaire& t);

#endif
