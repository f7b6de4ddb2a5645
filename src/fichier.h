// Tarvel: the score file on disk: reading it without waiting, creating it,
// and saving a new table without losing a record.
#ifndef TARVEL_FICHIER_H
#define TARVEL_FICHIER_H

#include <functional>
#include <istream>
#include <optional>
#include <string>

// Whether `nom` can be opened for reading. Reads nothing.
bool ouvrable(const char* nom);

// Opens `nom` for reading and hands `lire` a stream that reads from the
// file only as far as `lire` asks. A name that cannot be opened gives a
// failed stream, on which every read leaves its target as it was.
void lireEnFlux(const char* nom,
                const std::function<void(std::istream&)>& lire);

// Creates `nom` holding `contenu`, only when no file of that name exists,
// and whole or not at all. Returns whether it was created.
bool creerFichier(const char* nom, const std::string& contenu);

// What a save writes, given a stream over the file as it stands when saved,
// or nullptr when there is no file to reread. Returns the new content, or
// nothing to leave the file as it is.
using Contenu = std::function<std::optional<std::string>(std::istream*)>;

// Saves `nom` with what `nouveau` makes of it, and returns whether the file
// now holds it (or was left alone on purpose). When a regular file is
// replaced, a failure leaves the previous table as it was. Where the file
// is rewritten in place instead (it may be written but not replaced), or is
// a FIFO or a device, a failure half-way can leave it damaged.
bool remplacerFichier(const char* nom, const Contenu& nouveau);

#endif
