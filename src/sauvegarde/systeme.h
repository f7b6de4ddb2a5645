// Tarvel: the seam between the rules of the save (sauvegarde.cpp) and the
// system: all the rules call, in namespace systeme, one implementation per
// system (posix/, windows/) and a simulated one in the tests, as SQLite has
// one VFS. Failures are told through errno with the POSIX names on every
// system (ENOENT: no file; EEXIST: a file took the name meanwhile; EACCES or
// EPERM: refused; EBUSY or EXDEV: a name that cannot be replaced; EISDIR: a
// directory at the name). In order: handles and the clock; where a name
// leads and what is there; reading; the saves' lock; the table being saved;
// the files beside it; the rewrite in place; what a build promises less.
// DESIGN.md says what each system does behind it ("On Linux", "On
// Windows", "macOS and the BSDs").
#ifndef TARVEL_SAUVEGARDE_SYSTEME_H
#define TARVEL_SAUVEGARDE_SYSTEME_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace systeme {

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

// The system's steady clock: every wait of the rules is measured on it.
using Instant = std::chrono::steady_clock::time_point;
Instant maintenant();

// A number that differs from one run, and one call, to the next: the seed
// of the unique temporary names.
unsigned graine();

// Where the score file's name leads: the directory that holds it (open where
// the system can hold one) and its name there. The file may not exist.
struct Emplacement {
    Descripteur dossier;
    std::string nom;
    // When the name leads nowhere because of a link that is not followed
    // (neither the player's nor root's): that link, as the path walked to
    // it.
    std::string lienRefuse;
};

// Follows `nom` to the file it names, under the rule for links in shared
// directories where the system has links. False when it leads nowhere that
// may be used (a link that may not be followed, named in `ou.lienRefuse`;
// a missing directory).
bool trouver(const char* nom, Emplacement& ou);

// The longest name a file may have in the directory at `ou`.
std::size_t longueurNomMax(const Emplacement& ou);

// What a name leads to, to see whether it changed: which file, its size
// and times, and how many names it has. Two looks compare equal only when
// nothing was saved between.
struct Empreinte {
    std::uint64_t volume = 0;
    std::uint64_t fichier = 0;
    std::uint64_t taille = 0;
    std::int64_t modifie = 0; // last write, in the system's unit
    std::int64_t change = 0;  // last change of content or attributes
    std::uint64_t noms = 1;   // its hard links
    bool operator==(const Empreinte& autre) const
    {
        return volume == autre.volume && fichier == autre.fichier &&
               taille == autre.taille && modifie == autre.modifie &&
               change == autre.change && noms == autre.noms;
    }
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
bool nomLibre(const Emplacement& ou);

// Reads at most `taille` bytes of the file's text into `tampon`: the count
// read, 0 at its end, -1 on an error. On Windows a CR LF reads as LF, as a
// text-mode stream reads it.
std::ptrdiff_t lire(const Descripteur& d, char* tampon, std::size_t taille);

// The bytes the score file holds for `texte`: the same on POSIX, each LF as
// CR LF on Windows.
std::string versDisque(const std::string& texte);

// --- The saves' lock --------------------------------------------------------

// The lock that saves of the game take, and only they. On POSIX it belongs
// to the table's own file, however its name is reached (another directory,
// a bind mount): a write lock on one byte far past its end, which a
// reader's lock on the table does not meet (an OFD lock; flock where the
// system has none); then, waited for a moment at most, a flock on the
// directory, so that saves through one directory also wait for each other
// when something else puts a new file at the name. On Windows, where a
// file held open cannot be replaced, it is a byte of a file of its own
// beside the table. It goes when `d` closes, or when the game ends, however
// it ends.
struct Verrou {
    Descripteur d;
    Descripteur dossier; // the directory's lock (POSIX), where it was had;
                         // let go before `d`
    std::string nom;     // the lock file's name, where there is one
};

enum class Verrouillage {
    pris,         // the lock is held
    occupe,       // something else held it all the time given
    sansVerrou,   // the file system has no locks at all
    sansTable,    // no file has the name (POSIX): a save then only makes the
                  // table, while the name is free, which needs no lock
    tableRefusee, // the table, whose lock this is, may not be opened for a
                  // save (POSIX; errno as from ouvrirTable)
    echec         // no lock can be taken here (errno)
};

// Takes the saves' lock for the table at `ou`, waiting `duree` at most
// while something else holds it. On POSIX the file locked is the one that
// still has the name once the lock is held.
Verrouillage prendreVerrou(const Emplacement& ou, Verrou& v,
                           std::chrono::milliseconds duree);

// --- The table being saved ------------------------------------------------

// The score file as a save found it, under the lock.
struct TableOuverte {
    Descripteur d;         // open for reading and writing
    bool reguliere = true; // false: a FIFO or a device, written as it stands
    Empreinte empreinte;   // as it was when opened
};

// Opens the existing file at `ou` for a save. False, with errno, when there
// is none (ENOENT), when a link has come to the name (ELOOP: the rules
// follow it), when it may not be both read and written (EACCES; on
// Windows the read-only attribute too), or when another program holds it
// without sharing it (EBUSY: on Linux a lease, on Windows an open).
bool ouvrirTable(const Emplacement& ou, TableOuverte& t);

// Whether the lock `v` covers the table `t`, opened after it was taken: on
// POSIX `t` must be the very file locked, on Windows any table at the name.
bool verrouDe(const Verrou& v, const TableOuverte& t);

// --- Files beside the table ------------------------------------------------

// A new file beside the table, open for writing, that only its owner may
// open until it is complete.
struct Temporaire {
    Descripteur d;
    std::string nom;
};

// Creates `nom` beside the table, only when no file has the name (EEXIST
// otherwise), open for writing, and held so that no other save takes it for
// a leftover (POSIX: locked just after it is made, EEXIST when another save
// locked it first; Windows: opened without sharing).
bool creerExclusif(const Emplacement& ou, const std::string& nom,
                   Temporaire& tmp);

// Whether `nom`, beside the table and not followed if a link, is the file
// that `d` has open.
bool meneA(const Emplacement& ou, const std::string& nom, const Descripteur& d);

// Opens `nom` beside the table when it is what a killed save leaves: a
// regular file of the player's (on POSIX) that no other save holds, or a
// second name of the table itself. `d`
// holds it then, as a save would.
bool ouvrirAbandonne(const Emplacement& ou, const std::string& nom,
                     Descripteur& d);

// Removes `nom`, the leftover that `d` holds.
bool effacerAbandonne(const Emplacement& ou, const std::string& nom,
                      const Descripteur& d);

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
    faite,   // the new table has the name
    pasFaite // the name did not change (errno: EEXIST when `remplacer` was
             // false and a file has it; EACCES, EPERM, EBUSY or EXDEV when
             // the name cannot be replaced, and the table may be rewritten
             // in place; anything else is a failure)
};

// Puts the temporary file, written and synced, in the place of the file at
// `ou` in one step. With `remplacer` false it takes the name only while no
// file has it. `t` is the old table (nullptr when there is none); POSIX
// keeps it open; Windows closes it first, since a file held open cannot be
// replaced, and then opens it again when the name did not change, so that
// the table can still be rewritten in place. The temporary file stays open
// either way.
Publication publier(const Emplacement& ou, Temporaire& tmp, TableOuverte* t,
                    bool remplacer);

// Makes durable that the name at `ou` leads to the file it leads to now: on
// POSIX a sync of the directory (of the whole file system where the
// directory cannot be read), on Windows a flush of that file, which carries
// its name.
bool synchroniserNom(const Emplacement& ou);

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

// --- What a build promises less ---------------------------------------------

// Which of the promises that need more than POSIX.1-2008 and flock(2) this
// build of the POSIX side keeps, the one place that says so: each true where
// CMake found what keeps it (Linux: all), false where the system lacks it
// and in the portable flavour (TARVEL_PORTABLE, as macOS and the BSDs are
// built), which takes none of Linux's extras. DESIGN.md's "macOS and the
// BSDs" says what each costs; the tests check the build's own. Defined by
// posix/ alone: Windows and the simulation keep their own promises.
struct Capacites {
    // The saves' lock meets no reader's lock of the table (`flock -s`).
    // False where the lock is flock(2) itself: a reader's flock then makes
    // the saves wait, and fail after P5's 30 seconds without progress.
    bool verrouIgnoreLesLecteurs;
    // A new table takes its name in one step, only while no file has it.
    // False: by a second name, taken only while free, then the temporary
    // name removed; a kill in between leaves the table with a second name
    // at the temporary one, which the next save clears as a leftover, and
    // a save that rereads the table meanwhile finds it hard-linked (P9).
    bool creationEnUnPas;
    // The walk goes through a directory the player may enter but not read.
    // False: only the current directory may be such; any other stops the
    // walk, and a table in or under it is neither loaded nor saved
    // (`dossierInterdit`).
    bool dossierSansLecture;
    // A link's owner and target are read through one descriptor of it.
    // False: the link is looked at before and after its target is read,
    // and read again if it changed; one swapped and put back meanwhile
    // with no change of its change time may be followed.
    bool lienLuParSonDescripteur;
    // An existing table is replaced by a new file, given exactly its ACL
    // with its owner, group and mode (P7, P11). False: no ACL can be seen
    // or given, so no table is given to a new file, which could be shared
    // otherwise: every existing one is rewritten in place (P8), and a save
    // fails where that may not be (no locks: `sansVerrou`; other names:
    // `liensMultiples`). A table is still made by rename (P15).
    bool remplacementParRenommage;
    // Where the directory cannot be read, its name is made durable by a
    // sync of its whole file system. False: by a sync of the file at the
    // name alone, which makes the name durable only where the file system
    // keeps a file's name with it (journaled ones do).
    bool synchroDuVolume;
    // The room for a rewrite in place is reserved without lengthening the
    // file (P8). False: it is written, line ends past the file's end, cut
    // off again when that write fails; a kill, or a failed write of the
    // table, leaves them, which load as nothing.
    bool placeSansAllonger;
    // File times to the nanosecond (P6). False: to the second, so that a
    // change within the same second that keeps the size goes unseen.
    bool tempsFins;
};
extern const Capacites capacites;

} // namespace systeme

#endif
