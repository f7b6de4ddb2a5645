// Tarvel: what the score file needs from the system. One header, one
// implementation per system (posix/, windows/), as SQLite has one VFS and an
// os_unix.c and an os_win.c behind it: the rules of the save (fichier.cpp)
// are written once and call only what is declared here.
//
// Failures are told through errno, with the POSIX names on every system
// (ENOENT: no file; EEXIST: a file took the name meanwhile; EACCES or EPERM:
// refused; EBUSY or EXDEV: a name that cannot be replaced), so the rules can
// tell a refusal, after which the table may still be rewritten in place,
// from a failure.
#ifndef TARVEL_PLATEFORME_H
#define TARVEL_PLATEFORME_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// An open file or directory: a descriptor on POSIX, a HANDLE on Windows.
using Poignee = std::intptr_t;
inline constexpr Poignee sansPoignee = -1;

// Closes itself when it goes out of scope; fermer() closes it earlier and
// says whether the close worked (a file system may report a lost write
// there).
class Descripteur {
public:
    explicit Descripteur(Poignee p = sansPoignee) noexcept : p_(p) {}
    ~Descripteur() { fermer(); }
    Descripteur(Descripteur&& autre) noexcept
        : p_(std::exchange(autre.p_, sansPoignee))
    {
    }
    Descripteur& operator=(Descripteur&& autre) noexcept
    {
        Descripteur ancien(
            std::exchange(p_, std::exchange(autre.p_, sansPoignee)));
        return *this;
    }
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;

    [[nodiscard]] Poignee poignee() const { return p_; }
    [[nodiscard]] bool ouvert() const { return p_ != sansPoignee; }
    bool fermer(); // per system; true when nothing was open

private:
    Poignee p_;
};

// Where the score file's name leads: the directory that holds it (open where
// the system can hold one) and its name there. The file may not exist.
struct Emplacement {
    Descripteur dossier;
    std::string nom;
};

// Follows `nom` to the file it names, under the rule for links in shared
// directories where the system has links. False when it leads nowhere that
// may be used (a link that may not be followed, a missing directory).
bool trouver(const char* nom, Emplacement& ou);

// What a name leads to, to see whether it changed: which file, and its size
// and times. Two looks compare equal only when nothing was saved between.
struct Empreinte {
    std::uint64_t volume = 0;
    std::uint64_t fichier = 0;
    std::uint64_t taille = 0;
    std::int64_t modifie = 0; // last write, in the system's unit
    std::int64_t change = 0;  // last change of content or attributes
    bool operator==(const Empreinte& autre) const;
    bool operator!=(const Empreinte& autre) const { return !(*this == autre); }
};

// The file at `ou` now, without following a link; false (and errno) when
// there is none.
bool empreinteNom(const Emplacement& ou, Empreinte& e);

// --- Reading -------------------------------------------------------------

// Opens the file at `ou` for reading: never through a link, never waiting
// for a FIFO or a device, never inherited by a child, and (on Windows)
// sharing read, write and delete, so that it never stops another run's save.
Descripteur ouvrirEnLecture(const Emplacement& ou);

// Whether no file of any kind has the name at `ou` (errno ENOENT when
// looked at): the start-up check creates the table only then.
bool absent(const Emplacement& ou);

// Reads at most `taille` bytes of the file's text into `tampon`: the count
// read, 0 at its end, -1 on an error. On Windows a CR LF reads as LF, as a
// text-mode stream reads it.
std::ptrdiff_t lire(const Descripteur& d, char* tampon, std::size_t taille);

// The bytes the score file holds for `texte`: the same on POSIX, each LF as
// CR LF on Windows.
std::string versDisque(const std::string& texte);

// --- The table being saved ------------------------------------------------

// The score file as a save found it.
struct TableOuverte {
    // Open for reading and writing whenever the save may use it: on POSIX
    // from ouvrirTable() on (the lock is taken on it); on Windows only once
    // attendreVerrou() has returned, so that no waiting save holds the table
    // open and stops the rename of another.
    Descripteur d;
    bool reguliere = true; // false: a FIFO or a device, written as it stands
    Empreinte empreinte;   // as it was when opened
};

// Opens the existing file at `ou` for a save. False, with errno, when there
// is none (ENOENT), or when it may not be both read and written (EACCES;
// on Windows the read-only attribute too).
bool ouvrirTable(const Emplacement& ou, TableOuverte& t);

// The save's lock, held until the new table has its name. POSIX: the
// table's own descriptor holds it (flock), so this holds nothing. Windows:
// a file beside the table, created exclusively and held open without
// sharing.
struct Verrou {
    Descripteur d;
    std::string nom;
};

enum class Verrouillage {
    pris,       // the lock is held
    occupe,     // another save held it all the time given
    sansVerrou, // the file system has no locks: the save goes on without
    echec       // the table could not be opened again (errno)
};

// Waits at most `duree` for the lock on the table at `ou`. Whatever it
// answers but echec, `t.d` is then open for reading and writing, at the
// start of the file, so that the save can reread it (with the lock or
// without).
Verrouillage attendreVerrou(const Emplacement& ou, TableOuverte& t, Verrou& v,
                            std::chrono::milliseconds duree);

// Whether the name at `ou` still leads to the file `t` has open.
bool memeFichier(const Emplacement& ou, const TableOuverte& t);

// The file `t` has open, as it is now.
bool empreinteOuverte(const TableOuverte& t, Empreinte& e);

// --- The new table --------------------------------------------------------

// A new file beside the table, open for writing, that only its owner may
// open until it is complete.
struct Temporaire {
    Descripteur d;
    std::string nom;
};

// Makes the temporary file beside the file at `ou`, under the lock `v`
// when one is held (`v.d` open). False, with errno, when none can be made.
bool creerTemporaire(const Emplacement& ou, Verrou& v, Temporaire& tmp);

// Removes the temporary file, which has not taken the table's place, and
// only when the name still leads to it. Keeps errno.
void abandonner(const Emplacement& ou, Temporaire& tmp);

// Writes all of `octets` at the current position, going on after a short
// write; stops at the first error and says so, raising no signal.
bool ecrireTout(const Descripteur& d, const std::string& octets);

enum class Attributs {
    gardes,     // the new file has the old one's
    impossible, // the new file cannot have them: rewrite in place instead
    echec       // errno
};

// Gives the new file, already written, what the old one has: owner, group,
// mode and exactly its access ACL (none if it had none) on POSIX; its
// security descriptor and attributes on Windows.
Attributs garderAttributs(const TableOuverte& ancienne, Temporaire& tmp);

// Gives a file that replaces none what a new file of the player's gets.
bool attributsParDefaut(Temporaire& tmp);

// Makes what was written to `d` durable.
bool synchroniser(const Descripteur& d);

// What became of a publication.
enum class Publication {
    faite,     // the new table has the name, durably where the system can
               // make it so
    pasFaite,  // the name did not change (errno: EEXIST when `remplacer` was
               // false and a file has it; EACCES, EPERM, EBUSY or EXDEV when
               // the name cannot be replaced, and the table may be rewritten
               // in place; anything else is a failure)
    nonDurable // the name changed, but the change may not survive a power
               // cut: a failed save, which must not be undone
};

// Puts the temporary file, written and synced, in the place of the file at
// `ou` in one step. With `remplacer` false it takes the name only while no
// file has it. Everything that may fail is made ready before the name
// changes (the directory's descriptor for its sync, say), so that running
// out of descriptors or memory leaves the name as it was. `t` is the old
// table (nullptr when there is none); POSIX keeps it open, and so the lock,
// until the name has changed; Windows may close it first, since a file held
// open cannot be replaced, and then opens it again when the name did not
// change, so that the table can still be rewritten in place. The temporary
// file stays open either way.
Publication publier(const Emplacement& ou, Temporaire& tmp, TableOuverte* t,
                    bool remplacer);

// --- In place -------------------------------------------------------------

// Makes room in the table for `taille` bytes before a byte of it changes,
// so that a file-size limit or a full disk stops the rewrite first.
bool faireDeLaPlace(const TableOuverte& t, std::uint64_t taille);

// Writes `octets` from the start of the table, in one write.
bool ecrireAuDebut(const TableOuverte& t, const std::string& octets);

// Cuts the table to `taille` bytes.
bool tronquer(const TableOuverte& t, std::uint64_t taille);

// Writes `octets` to the FIFO or device at `ou`, as it stands.
bool ecrireSpecial(const Emplacement& ou, const std::string& octets);

#endif
