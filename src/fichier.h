// Tarvel: the score file on disk: reading it without waiting, creating it,
// and saving a new table without ever losing a record.
#ifndef TARVEL_FICHIER_H
#define TARVEL_FICHIER_H

#include <functional>
#include <optional>
#include <string>

// Reads the whole of `nom` into `contenu`, never waiting for a FIFO or a
// device. Returns false, leaving `contenu` alone, when it cannot be opened
// for reading.
bool lireContenu(const char* nom, std::string& contenu);

// Creates `nom` holding `contenu` (through a symbolic link, the file it
// names), only when no file of that name exists. Returns whether the file
// was created whole.
bool creerFichier(const char* nom, const std::string& contenu);

// What a save writes, given the file's content as it stands under the lock,
// or nullptr when there is nothing to lock or reread. Returns the new
// content, or nothing to leave the file as it is.
using Contenu = std::function<std::optional<std::string>(const std::string*)>;

// Saves `nom` with what `nouveau` makes of it, and returns whether the file
// now holds it (or was left alone on purpose). On failure the previous file
// is left as it was.
bool remplacerFichier(const char* nom, const Contenu& nouveau);

#endif
