// Tarvel: the score file on disk: reading it without waiting, creating it,
// and saving a new table without losing a record.
#ifndef TARVEL_SAUVEGARDE_SAUVEGARDE_H
#define TARVEL_SAUVEGARDE_SAUVEGARDE_H

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>

// The start of `texte` in `octets` bytes at most, never cut in the middle
// of a UTF-8 character: a name the table takes, a file name cut to fit.
std::string debutSansCouper(const std::string& texte, std::size_t octets);

// Whether `nom` can be opened for reading. Reads nothing.
bool ouvrable(const char* nom);

// The link on the way to `nom` that is not followed, being neither the
// player's nor root's, as the path walked to it; empty when there is none.
std::string lienRefuse(const char* nom);

// Opens `nom` for reading and hands `lire` a stream that reads from the
// file only as far as `lire` asks, 64 KiB at most. A name that cannot be
// opened gives a failed stream, on which every read leaves its target as it
// was.
void lireEnFlux(const char* nom,
                const std::function<void(std::istream&)>& lire);

// Creates `nom` holding `contenu`, only when no file of that name exists,
// and whole or not at all. Returns whether it was created.
bool creerFichier(const char* nom, const std::string& contenu);

// What a save writes, given a stream over the file as it stands when saved,
// or nullptr when there is no file to reread. Returns the new content, or
// nothing to leave the file as it is.
using Contenu = std::function<std::optional<std::string>(std::istream*)>;

// What became of a save. Every failure leaves the file as it was, and says
// why: the player is told (newscore) what each one means. Which errno gives
// which failure is echecDe's, in sauvegarde.cpp.
enum class Bilan {
    faite,      // the file holds the new table
    sansPlace,  // the file was left alone: the result no longer takes
                // a place in the table as it now stands
    nonDurable, // the file holds the new table, but a sync or a close
                // failed after: it may not survive a power cut
    // Failures, each told apart for the player:
    lienRefuse,      // the name leads through a link that is not followed
    tropDeLiens,     // through links to links, more than the system
                     // follows (a loop)
    verrouTenu,      // the lock stayed held while the table showed no
                     // progress for all the time a save waits
    changeSansCesse, // the file kept changing under the save
    tropGrand,       // a load stops at 64 KiB before the end of the table,
                     // so the file is no score table; or the new table
                     // would run past them (names a hand made long)
    dossierAbsent,   // the directory that holds it is gone, here or on
                     // the file server
    interdit,        // the player may not both read and write the file
    dossierInterdit, // nor make a file in its directory
    verrouInterdit,  // nor take the saves' lock there (Windows: its lock
                     // file cannot be made)
    verrouUsurpe,    // what has the lock file's name is no lock file of a
                     // save (Windows: a folder, a file with other names)
    liensMultiples,  // only a rewrite in place could save it, and the file
                     // has other names, which may be any of the player's
                     // files
    sansVerrou,      // only a rewrite in place could save it, and the file
                     // system has no locks to make one safe
    disquePlein,     // no room left, or the player's quota
    tailleLimitee,   // a file-size limit (ulimit -f)
    erreurDisque,    // the disk reported an error
    lectureSeule,    // a read-only file system
    tropDeFichiers,  // no file descriptor left
    tubeSansLecteur, // a FIFO, a socket or a device at the name that takes
                     // no write, or no more for now
    dossierALaPlace, // a directory at the name
    tenuOuvert,      // another program holds it open without sharing it
                     // (Windows), or a lease on it (Linux)
    echec            // any other failure of the system
};

// Saves `nom` with what `nouveau` makes of it, under the lock that saves of
// the game take, as DESIGN.md beside this file says. `patienter` is
// called once, when the save has waited a moment for the lock.
Bilan remplacerFichier(const char* nom, const Contenu& nouveau,
                       const std::function<void()>& patienter = {});

#endif
