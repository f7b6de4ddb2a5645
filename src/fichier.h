// Tarvel: writing the score file without ever losing the table it holds.
#ifndef TARVEL_FICHIER_H
#define TARVEL_FICHIER_H

#include <string>

// Creates `nom` holding `contenu`, only when no file of that name exists.
// Returns whether the file was created whole.
bool creerFichier(const char* nom, const std::string& contenu);

// Replaces the content of `nom` by `contenu` and returns whether it worked.
// On failure the previous file is left as it was.
bool remplacerFichier(const char* nom, const std::string& contenu);

#endif
