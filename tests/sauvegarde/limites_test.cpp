// The save at its limits, in-process, each test in a fresh working
// directory: what a load takes of a file, a rewrite in place cut short, a
// file that changes between a save's reread and its write, a queue of slow
// saves, no descriptor left, a mount point, a long name, and the faults
// that no other test makes.
#include "commun/outils.h"
#include "commun/outils_posix.h"
#include "commun/table.h"
#include "commun/textes.h"
#include "jeu/jeu.h"
#include "jeu/main.h"
#include "jeu/scores.h"
#include "sauvegarde/appels.h"
#include "sauvegarde/sauvegarde.h"
#include "sauvegarde/sauver.h"
#include "sauvegarde/systeme.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using systeme::capacites;

namespace {

// What is left to read in `flux`; nothing when there is no stream.
std::string toutLire(std::istream* flux)
{
    return flux == nullptr
               ? std::string()
               : std::string(std::istreambuf_iterator<char>(*flux), {});
}

ino_t inode(const std::string& nom)
{
    struct stat info {};
    EXPECT_EQ(::stat(nom.c_str(), &info), 0) << nom;
    return info.st_ino;
}

// The table that `texte` holds, as a load reads it over `avant`.
Table lue(const std::string& texte, Table avant)
{
    std::istringstream flux(texte);
    auto& c = avant.champions;
    auto& r = avant.records;
    lireScores(flux, c[0], c[1], c[2], c[3], c[4], r[0], r[1], r[2], r[3],
               r[4]);
    return avant;
}

bool operator==(const Table& a, const Table& b)
{
    return a.champions == b.champions && a.records == b.records;
}

// A read-only directory holding the score file: a save as an ordinary user
// can only rewrite it in place.
void dossierEnLectureSeule(const std::string& avant)
{
    ecrireFichier(fichier, avant);
    fs::permissions(".", fs::perms(0555));
}

class Limites : public ::testing::Test {
protected:
    DossierTemporaire dossier;
};

// A load takes 64 KiB at most of any file, so that neither memory nor
// reading grows with what the file holds, and never makes a name or a count
// of what the 64 KiB cut: there the file ends for the load. A count they
// leave whole is read, whatever byte ends it. A save never rewrites a file
// whose table runs past that: it says it is too large, and leaves it as it
// is.
struct CasPlafond {
    const char* nom;
    void (*preparer)();
    Table attendue; // loaded over the table below
    bool tropGrand; // whether the save refuses the file
};

void PrintTo(const CasPlafond& cas, std::ostream* os)
{
    *os << cas.nom;
}

const Table avantLeChargement{{"a", "b", "c", "d", "e"}, {1, 2, 3, 4, 5}};

void uneLigneDe256MiB()
{
    // A sparse file: no disk used, one line of zero bytes.
    ecrireFichier(fichier, "");
    fs::resize_file(fichier, 256ULL << 20);
}
void cinqNomsPuisDesLignesVides()
{
    ecrireFichier(fichier, "A\nB\nC\nD\nE\n" + std::string(8 << 20, '\n'));
}
// A table whose last count, 100, begins `avant` bytes before the 64 KiB: a
// fifth name makes up the length. `apres` follows it.
void centCoupe(std::size_t avant, const std::string& apres = "")
{
    const std::string debut = "A\nB\nC\nD\n";
    const std::string fin = "\n1\n2\n3\n4\n";
    const std::size_t nom = 65536 - avant - debut.size() - fin.size();
    ecrireFichier(fichier, debut + std::string(nom, 'E') + fin + "100" + apres);
}
void centCoupeApres10()
{
    centCoupe(2); // 65,537 bytes: "10" within, "0" past
}
void centCoupeApres1()
{
    centCoupe(1); // 65,538 bytes: "1" within
}
void centPuisFinDeLigneAuPlafond()
{
    centCoupe(3, "\n"); // "100" ends the 64 KiB, its line end just past
}
// A whole table whose last count is 50, not the 5 it is loaded over: a
// count left unread shows.
const std::string tableA50 = "A\nB\nC\nD\nE\n1\n2\n3\n4\n50";
void uneTablePuisUnMegaoctet()
{
    ecrireFichier(fichier, tableA50 + "\n" + std::string(1 << 20, 'x'));
}
// Right after the last count, bytes that are no white space and run past
// the 64 KiB: NUL bytes, as a crash may leave, letters, or digits, which
// make the count go on past them.
void uneTablePuisDesOctetsNuls()
{
    ecrireFichier(fichier, tableA50 + std::string(70000, '\0'));
}
void uneTablePuisDesLettres()
{
    ecrireFichier(fichier, tableA50 + std::string(70000, 'x'));
}
void uneTablePuisDesChiffres()
{
    ecrireFichier(fichier, tableA50 + std::string(70000, '7'));
}
// A first line that starts as a count, "5" and a NUL byte, then "7" and
// more NUL bytes past the 64 KiB: the load cannot tell it from a count
// followed by NUL bytes, and reads it as a name as far as the byte past
// the count, and no further; the stream then wants more, so the save
// refuses the file.
void unePremiereLigneQuiCommenceCommeUnNombre()
{
    ecrireFichier(fichier, std::string("5\0"
                                       "7",
                                       3) +
                               std::string(70000, '\0') + "\nB\nC\nD\nE\n" +
                               "1\n2\n3\n4\n5");
}

const std::string nomE(65536 - 2 - 8 - 9, 'E');
const std::string nomEPlusCourt(65536 - 3 - 8 - 9, 'E');

const CasPlafond casPlafond[] = {
    {"OneLineOf256MiB",
     uneLigneDe256MiB,
     {{"", "b", "c", "d", "e"}, {1, 2, 3, 4, 5}},
     true},
    {"FiveNamesThenMegabytesOfBlankLines",
     cinqNomsPuisDesLignesVides,
     {{"A", "B", "C", "D", "E"}, {1, 2, 3, 4, 5}},
     true},
    {"ALastCountOf100CutAfter10",
     centCoupeApres10,
     {{"A", "B", "C", "D", nomE}, {1, 2, 3, 4, 5}},
     true},
    {"ALastCountOf100CutAfter1",
     centCoupeApres1,
     {{"A", "B", "C", "D", nomE + "E"}, {1, 2, 3, 4, 5}},
     true},
    {"ATableEndingAt64KiBThenALineEnd",
     centPuisFinDeLigneAuPlafond,
     {{"A", "B", "C", "D", nomEPlusCourt}, {1, 2, 3, 4, 100}},
     false},
    {"ATableThenAMegabyte",
     uneTablePuisUnMegaoctet,
     {{"A", "B", "C", "D", "E"}, {1, 2, 3, 4, 50}},
     false},
    {"ATableThenNulBytesRightAfterItsLastCount",
     uneTablePuisDesOctetsNuls,
     {{"A", "B", "C", "D", "E"}, {1, 2, 3, 4, 50}},
     false},
    {"ATableThenLettersRightAfterItsLastCount",
     uneTablePuisDesLettres,
     {{"A", "B", "C", "D", "E"}, {1, 2, 3, 4, 50}},
     false},
    {"ALastCountThatDigitsCarryPastTheCap",
     uneTablePuisDesChiffres,
     {{"A", "B", "C", "D", "E"}, {1, 2, 3, 4, 5}},
     true},
    {"AFirstLineThatStartsAsACountCutByTheCap",
     unePremiereLigneQuiCommenceCommeUnNombre,
     {{std::string("5\0", 2), "b", "c", "d", "e"}, {1, 2, 3, 4, 5}},
     true},
};

class Plafond : public Limites,
                public ::testing::WithParamInterface<CasPlafond> {};

TEST_P(Plafond, ALoadReadsAt64KiBOfAnyFileAndASaveNeverLosesWhatItCut)
{
    const CasPlafond& cas = GetParam();
    cas.preparer();
    struct stat avant {};
    ASSERT_EQ(::stat(fichierScores, &avant), 0);
    // The read of /proc/self/io itself counts too.
    constexpr unsigned long long auPlus = 65536 + 4096;
    const unsigned long long avantLaLecture = octetsLus();
    const Table t = charger(avantLeChargement);
    const unsigned long long chargement = octetsLus() - avantLaLecture;
    EXPECT_TRUE(t == cas.attendue);
    EXPECT_LE(chargement, auPlus);

    const auto& [c1, c2, c3, c4, c5] = t.champions;
    const auto& [r1, r2, r3, r4, r5] = t.records;
    const unsigned long long avantLaSauvegarde = octetsLus();
    {
        const Console console("Zoe\n");
        newscore(c1, c2, c3, c4, c5, r1, r2, r3, r4, r5, 0);
        EXPECT_EQ(console.erreurs(),
                  cas.tropGrand ? texte::echec + texte::tropGrand : "");
    }
    EXPECT_LE(octetsLus() - avantLaSauvegarde, auPlus);
    struct stat apres {};
    ASSERT_EQ(::stat(fichierScores, &apres), 0);
    if (cas.tropGrand) {
        EXPECT_EQ(apres.st_ino, avant.st_ino);
        EXPECT_EQ(apres.st_size, avant.st_size);
        EXPECT_EQ(apres.st_blocks, avant.st_blocks)
            << "a sparse file made real";
        EXPECT_EQ(apres.st_mtim.tv_nsec, avant.st_mtim.tv_nsec);
    } else {
        EXPECT_EQ(lireFichier(fichier), "Zoe\nA\nB\nC\nD\n0\n1\n2\n3\n4");
    }
}

INSTANTIATE_TEST_SUITE_P(Fichier, Plafond, ::testing::ValuesIn(casPlafond),
                         [](const auto& info) { return info.param.nom; });

// A rewrite in place killed at any moment leaves a file that loads as the
// old table or as the new one. Just before it cuts the file, the new table
// is followed by line ends over what is left of the old one, as far as a
// load reads, and that is on disk.
struct CasSurPlace {
    const char* nom;
    std::string avant;
    std::string apres;
};

void PrintTo(const CasSurPlace& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasSurPlace casSurPlace[] = {
    // Unpadded, the old count's last digits would follow the new one: 967.
    {"ShorterOverLonger", "A\nB\nC\nD\nE\n1\n2\n3\n4\n567",
     "A\nB\nC\nD\nE\n1\n2\n3\n4\n9"},
    {"LongerOverShorter", "A\nB\nC\nD\nE\n1\n2\n3\n4\n5",
     "Dominique\nB\nC\nD\nE\n1\n2\n3\n4\n5"},
    {"OverMoreThanALoadReads",
     "A\nB\nC\nD\nE\n1\n2\n3\n4\n5" + std::string(70000, '7'),
     "Zoe\nB\nC\nD\nE\n1\n2\n3\n4\n9"},
};

class SurPlace : public Limites,
                 public ::testing::WithParamInterface<CasSurPlace> {};

TEST_P(SurPlace, ARewriteCutShortLoadsAsTheOldTableOrTheNew)
{
    const CasSurPlace& cas = GetParam();
    enUtilisateur([&] {
        dossierEnLectureSeule(cas.avant);
        const ino_t enPlace = inode(fichier);
        // The table and its line ends go as far as the old file, or as far
        // as a load reads, and no further.
        const std::size_t ecrits = std::max(
            cas.apres.size(), std::min<std::size_t>(cas.avant.size(), 65536));
        const auto tailleAvantLaCoupe =
            static_cast<off_t>(std::max(ecrits, cas.avant.size()));
        bool vu = false;
        Table avantLaCoupe;
        std::vector<Synchro> synchros;
        synchrosFaites();
        avantLaProchaineTroncature([&] {
            vu = true;
            avantLaCoupe = charger(avantLeChargement);
            synchros = synchrosFaites();
        });
        const bool ok = sauver(cas.apres);
        avantLaProchaineTroncature({});
        fs::permissions(".", fs::perms(0755));
        EXPECT_TRUE(ok);
        ASSERT_TRUE(vu) << "the file was never cut";
        EXPECT_TRUE(avantLaCoupe == lue(cas.apres, avantLeChargement));
        EXPECT_TRUE(std::any_of(synchros.begin(), synchros.end(),
                                [&](const Synchro& s) {
                                    return s.inode == enPlace &&
                                           s.taille == tailleAvantLaCoupe;
                                }))
            << "not synced whole before it was cut";
        EXPECT_EQ(lireFichier(fichier), cas.apres);
    });
}

INSTANTIATE_TEST_SUITE_P(Fichier, SurPlace, ::testing::ValuesIn(casSurPlace),
                         [](const auto& info) { return info.param.nom; });

// Something that is not a save of the game writes the file between this
// save's reread and its write: the save sees it, rereads, and enters its
// own line into the table as the other left it. With the lock or, by
// renames only, on a file system without locks; a rewrite in place is never
// done without the lock.
struct CasChangement {
    const char* nom;
    bool autreRenomme; // the other puts a new file at the name
    // The other rewrites it in place, to the same size, and puts its time
    // of last change back, as cp -p or rsync -t do: only the kernel's time
    // of change tells.
    bool memesTemps;
    bool enPlace;     // this save rewrites in place
    bool sansVerrous; // on a file system without locks
    Bilan attendu;
    const char* apres;
};

void PrintTo(const CasChangement& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasChangement casChangement[] = {
    {"ANewFileWhileItWritesItsOwn", true, false, false, false, Bilan::faite,
     "debut\nautre\nmoi\n"},
    {"ARewriteInPlaceWhileItWritesItsOwn", false, false, false, false,
     Bilan::faite, "debut\nautre\nmoi\n"},
    {"ARewriteInPlaceWhileItRewritesInPlace", false, false, true, false,
     Bilan::faite, "debut\nautre\nmoi\n"},
    {"WithoutLocksANewFileWhileItWritesItsOwn", true, false, false, true,
     Bilan::faite, "debut\nautre\nmoi\n"},
    {"WithoutLocksARewriteInPlaceWhileItWritesItsOwn", false, false, false,
     true, Bilan::faite, "debut\nautre\nmoi\n"},
    {"WithoutLocksNoRewriteInPlace", false, false, true, true,
     Bilan::sansVerrou, "debut\nautre\n"},
    {"ARewriteOfTheSameSizeThatKeepsItsTime", false, true, false, false,
     Bilan::faite, "DEBUT\nmoi\n"},
};

class Changement : public Limites,
                   public ::testing::WithParamInterface<CasChangement> {};

TEST_P(Changement, TheSaveRereadsWhatChangedAndKeepsIt)
{
    const CasChangement& cas = GetParam();
    const auto corps = [&] {
        if (cas.enPlace) {
            dossierEnLectureSeule("debut\n");
        } else {
            ecrireFichier(fichier, "debut\n");
        }
        flockEchoueAvec(cas.sansVerrous ? ENOLCK : 0);
        int appels = 0;
        const Bilan bilan =
            remplacerFichier(fichierScores, [&](std::istream* a) {
                const std::string actuel = toutLire(a);
                if (appels++ > 0) {
                    // the reread, after the other's write
                } else if (cas.memesTemps) {
                    struct stat avant {};
                    ::stat(fichierScores, &avant);
                    ecrireFichier(fichier, "DEBUT\n");
                    const std::array<timespec, 2> temps{avant.st_atim,
                                                        avant.st_mtim};
                    ::utimensat(AT_FDCWD, fichierScores, temps.data(), 0);
                } else if (cas.autreRenomme) {
                    ecrireFichier("autre", actuel + "autre\n");
                    fs::rename("autre", fichier);
                } else {
                    ecrireFichier(fichier, actuel + "autre\n");
                }
                return std::optional<std::string>(actuel + "moi\n");
            });
        flockEchoueAvec(0);
        fs::permissions(".", fs::perms(0755));
        // Where no table is given to a new file, a save without locks
        // has no way left: it fails, the other's table kept.
        const bool sansIssue =
            cas.sansVerrous && !capacites.remplacementParRenommage;
        EXPECT_EQ(bilan, sansIssue ? Bilan::sansVerrou : cas.attendu);
        EXPECT_EQ(lireFichier(fichier),
                  sansIssue ? std::string("debut\nautre\n") : cas.apres);
        EXPECT_EQ(fichiersPresents(), seul);
    };
    if (cas.enPlace) {
        enUtilisateur(corps);
    } else {
        corps();
    }
}

INSTANTIATE_TEST_SUITE_P(Fichier, Changement,
                         ::testing::ValuesIn(casChangement),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Limites, AHardLinkedTableReplacedByACopyDuringTheSaveIsSavedTo)
{
    // In a directory where the player can make no file, only a rewrite in
    // place could save, and a table with another name is never rewritten in
    // place. Between the save's reread and its write, the directory's owner
    // puts a plain copy of the table at the name: the save sees that the
    // file changed, rereads the copy, which has one name, and rewrites it.
    // The other name keeps the old table.
    enUtilisateur([] {
        ecrireFichier(fichier, "debut\n");
        fs::create_hard_link(fichier, "autre-nom");
        fs::permissions(".", fs::perms(0555));
        int appels = 0;
        const Bilan bilan =
            remplacerFichier(fichierScores, [&](std::istream* a) {
                const std::string actuel = toutLire(a);
                if (appels++ == 0) {
                    fs::permissions(".", fs::perms(0755));
                    ecrireFichier("copie", actuel);
                    fs::rename("copie", fichier);
                    fs::permissions(".", fs::perms(0555));
                }
                return std::optional<std::string>(actuel + "moi\n");
            });
        fs::permissions(".", fs::perms(0755));
        EXPECT_EQ(bilan, Bilan::faite);
        EXPECT_EQ(appels, 2);
        EXPECT_EQ(lireFichier(fichier), "debut\nmoi\n");
        EXPECT_EQ(lireFichier("autre-nom"), "debut\n");
        EXPECT_EQ(fichiersPresents(),
                  (std::vector<std::string>{"autre-nom", fichier}));
    });
}

TEST_F(Limites, ATableMadeWhileTheSaveCreatesItsOwnGetsItsLineToo)
{
    // No file yet; another run creates one while this save makes its own.
    // The save never puts its table over that one: it enters its line into
    // the other run's table.
    std::vector<std::string> vus;
    const Bilan bilan = remplacerFichier(fichierScores, [&](std::istream* a) {
        const std::string actuel = toutLire(a);
        vus.push_back(a == nullptr ? "(aucun)" : actuel);
        if (a == nullptr) {
            ecrireFichier(fichier, "autre\n");
        }
        return std::optional<std::string>(actuel + "moi\n");
    });
    EXPECT_EQ(bilan, Bilan::faite);
    EXPECT_EQ(vus, (std::vector<std::string>{"(aucun)", "autre\n"}));
    EXPECT_EQ(lireFichier(fichier), "autre\nmoi\n");
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Limites, ATableThatCannotBeCreatedFailsTheSaveAtOnce)
{
    // Only a file made meanwhile starts a creation again: a directory that
    // refuses new files fails the save on its first pass.
    fs::permissions(".", fs::perms(0555));
    enUtilisateur([] {
        int appels = 0;
        const Bilan bilan = remplacerFichier(fichierScores, [&](std::istream*) {
            ++appels;
            return std::optional<std::string>(nouvelle);
        });
        EXPECT_EQ(bilan, Bilan::dossierInterdit);
        EXPECT_EQ(appels, 1);
    });
    fs::permissions(".", fs::perms(0755));
    EXPECT_EQ(fichiersPresents(), std::vector<std::string>{});
}

TEST_F(Limites, AFileThatChangesAtEveryPassFailsTheSaveInTheEnd)
{
    // The passes are bounded: a save that never finds the file as it reread
    // it gives up, says why, and leaves the other program's table.
    ecrireFichier(fichier, "debut\n");
    int appels = 0;
    const Bilan bilan = remplacerFichier(fichierScores, [&](std::istream* a) {
        const std::string actuel = toutLire(a);
        ecrireFichier(fichier, actuel + std::to_string(++appels) + "\n");
        return std::optional<std::string>(actuel + "moi\n");
    });
    EXPECT_EQ(bilan, Bilan::changeSansCesse);
    EXPECT_GT(appels, 1);
    EXPECT_EQ(lireFichier(fichier).find("moi"), std::string::npos);
    EXPECT_EQ(fichiersPresents(), seul);
}

// Runs `corps(i)` for each i below `nombre`, each in a child process of its
// own, all at once, as `qui` (or as root when it is null); whether every one
// returned true.
bool enMemeTemps(int nombre, const Joueur* qui,
                 const std::function<bool(int)>& corps)
{
    std::vector<pid_t> enfants;
    for (int i = 0; i < nombre; ++i) {
        const pid_t enfant = ::fork();
        if (enfant == 0) {
            if (qui != nullptr &&
                (::setgroups(0, nullptr) != 0 ||
                 ::setresgid(qui->gid, qui->gid, qui->gid) != 0 ||
                 ::setresuid(qui->uid, qui->uid, qui->uid) != 0)) {
                ::_exit(2);
            }
            ::_exit(corps(i) ? 0 : 1);
        }
        enfants.push_back(enfant);
    }
    bool tous = true;
    for (const pid_t enfant : enfants) {
        int etat = 0;
        tous = ::waitpid(enfant, &etat, 0) == enfant && WIFEXITED(etat) &&
               WEXITSTATUS(etat) == 0 && tous;
    }
    return tous;
}

// Saves that queue for the lock on a busy disk, a whole queue of renames
// and one of rewrites in place at once, each sync six seconds: the last of
// each queue waits far longer than thirty seconds, which is how long a save
// waits while the saves ahead show no progress, but each save ahead shows
// some within it (a new file at the name, other bytes in it). No save gives
// up, and no line is lost: by renames, and by rewrites in place (the same
// file, changed each time).
TEST_F(Limites, AQueueOfSlowSavesOutlastsThePatienceAndLosesNothing)
{
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to be an ordinary user in a directory "
                        "the user may not write";
    }
    constexpr int nombre = 8;
    fs::create_directory("renommages");
    fs::create_directory("surplace");
    ecrireFichier("renommages/" + fichier, "");
    ecrireFichier("surplace/" + fichier, "");
    ASSERT_EQ(::chmod(".", 0755), 0);
    ASSERT_EQ(::chmod("surplace", 0755), 0);
    ASSERT_EQ(::chmod(("surplace/" + fichier).c_str(), 0666), 0);
    const Joueur personne{65534, 65534, {}};
    // A rename syncs one regular file, a rewrite in place syncs it twice:
    // 48 and 96 seconds for the queues, six and twelve between two changes
    // of the table.
    const bool tous = enMemeTemps(2 * nombre, nullptr, [&](int i) {
        const bool enPlace = i >= nombre;
        if (enPlace &&
            (::setgroups(0, nullptr) != 0 ||
             ::setresgid(personne.gid, personne.gid, personne.gid) != 0 ||
             ::setresuid(personne.uid, personne.uid, personne.uid) != 0)) {
            return false;
        }
        synchrosLentes(std::chrono::seconds(6));
        const std::string nom =
            std::string(enPlace ? "surplace/" : "renommages/") + fichier;
        return remplacerFichier(nom.c_str(), [i](std::istream* a) {
                   return std::optional<std::string>(toutLire(a) + "joueur" +
                                                     std::to_string(i) + "\n");
               }) == Bilan::faite;
    });
    EXPECT_TRUE(tous) << "a save failed";
    for (const bool enPlace : {false, true}) {
        const std::string dossier = enPlace ? "surplace" : "renommages";
        const std::string table = dossier + "/";
        std::istringstream lignes(lireFichier(table + fichier));
        std::vector<std::string> noms;
        for (std::string ligne; std::getline(lignes, ligne);) {
            noms.push_back(ligne);
        }
        std::sort(noms.begin(), noms.end());
        std::vector<std::string> attendus;
        for (int i = enPlace ? nombre : 0; i < (enPlace ? 2 : 1) * nombre;
             ++i) {
            attendus.push_back("joueur" + std::to_string(i));
        }
        std::sort(attendus.begin(), attendus.end());
        EXPECT_EQ(noms, attendus) << dossier;
        EXPECT_EQ(fichiersPresents(dossier), seul) << dossier;
    }
}

TEST_F(Limites, WithFewDescriptorsLeftASaveSaysWhatItDid)
{
    // However few descriptors are left, the save either works and says so,
    // or says it failed and leaves the old table and nothing else: the
    // descriptor it needs once the name has changed, for the directory's
    // sync, is the temporary file's, closed first. So it is where the
    // rename is refused and the table rewritten in place: the temporary
    // file's descriptor is given back before the rewrite.
    rlimit avant{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &avant), 0);
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "rewritten in place" : "renamed");
        bool echoue = false;
        bool reussi = false;
        for (rlim_t libres = 0; libres < 8; ++libres) {
            SCOPED_TRACE(std::to_string(libres) + " descriptors left");
            ecrireFichier(fichier, tableParDefaut);
            const int premierLibre = ::open("/dev/null", O_RDONLY);
            ASSERT_GE(premierLibre, 0);
            ::close(premierLibre);
            rlimit limite = avant;
            limite.rlim_cur = static_cast<rlim_t>(premierLibre) + libres;
            renommageEchoueAvec(refuse ? EPERM : 0);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limite), 0);
            const bool ok = sauver(nouvelle);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &avant), 0);
            renommageEchoueAvec(0);
            EXPECT_EQ(lireFichier(fichier), ok ? nouvelle : tableParDefaut);
            EXPECT_EQ(fichiersPresents(), seul);
            echoue = echoue || !ok;
            reussi = reussi || ok;
        }
        EXPECT_TRUE(echoue);
        EXPECT_TRUE(reussi);
    }
}

TEST_F(Limites, AScoreFileThatIsAMountPointIsRewrittenInPlace)
{
    // As a container mounts one file of its host at the score file's name:
    // no rename can replace it. In a mount namespace of its own, so that
    // nothing is left mounted.
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to mount";
    }
    ecrireFichier("hote", tableParDefaut);
    ecrireFichier(fichier, "");
    commeJoueur({0, 0, {}}, [] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr),
                  0);
        ASSERT_EQ(::mount("hote", fichierScores, nullptr, MS_BIND, nullptr), 0);
        EXPECT_EQ(enregistrer(), "");
        EXPECT_EQ(inode(fichier), inode("hote"));
        EXPECT_EQ(fichiersPresents(),
                  (std::vector<std::string>{"hote", fichier}));
    });
    EXPECT_EQ(lireFichier("hote"),
              "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
    EXPECT_EQ(lireFichier(fichier), "");
}

TEST_F(Limites, AWritableScoreFileMountedInAReadOnlyDirectoryIsRewrittenInPlace)
{
    // As a container mounts its host's table, writable, in a directory of
    // its image that is mounted read-only: no file can be made beside the
    // table, but the table itself may be written. In a mount namespace of
    // its own, so that nothing is left mounted.
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to mount";
    }
    fs::create_directory("image");
    ecrireFichier("hote", tableParDefaut);
    ecrireFichier("image/" + fichier, "");
    commeJoueur({0, 0, {}}, [] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr),
                  0);
        ASSERT_EQ(::mount("image", "image", nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(nullptr, "image", nullptr,
                          MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
                  0);
        const std::string table = "image/" + fichier;
        ASSERT_EQ(::mount("hote", table.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::chdir("image"), 0);
        EXPECT_EQ(enregistrer(), "");
        EXPECT_EQ(fichiersPresents(), seul);
    });
    EXPECT_EQ(lireFichier("hote"),
              "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
}

TEST_F(Limites, AFileOfAnotherFileSystemWithTheSameNumberIsNotTheTable)
{
    // The rename is refused, so the table is rewritten in place; just
    // before the write, another program mounts at the score file's name a
    // file of another file system that has the table's inode number. The
    // save does not take that file for the table it holds open: its write
    // went elsewhere, so it starts again on the file now at the name, and
    // the record is in it. Two new tmpfs number their first files alike; in
    // a mount namespace of its own, so that nothing is left mounted.
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to mount";
    }
    fs::create_directory("table");
    fs::create_directory("ailleurs");
    commeJoueur({0, 0, {}}, [] {
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr),
                  0);
        ASSERT_EQ(::mount("tarvel", "table", "tmpfs", 0, nullptr), 0);
        ASSERT_EQ(::mount("tarvel", "ailleurs", "tmpfs", 0, nullptr), 0);
        const std::string nom = "table/" + fichier;
        ecrireFichier(nom, "debut\n");
        ecrireFichier("ailleurs/autre", "autre\n");
        struct stat table {};
        struct stat autre {};
        ASSERT_EQ(::stat(nom.c_str(), &table), 0);
        ASSERT_EQ(::stat("ailleurs/autre", &autre), 0);
        ASSERT_NE(table.st_dev, autre.st_dev);
        ASSERT_EQ(table.st_ino, autre.st_ino);
        renommageEchoueAvec(EPERM);
        avantLaProchaineReserve([&nom] {
            ASSERT_EQ(::mount("ailleurs/autre", nom.c_str(), nullptr, MS_BIND,
                              nullptr),
                      0);
        });
        const Bilan bilan = remplacerFichier(nom.c_str(), [](std::istream* a) {
            return std::optional<std::string>(toutLire(a) + "moi\n");
        });
        avantLaProchaineReserve({});
        renommageEchoueAvec(0);
        EXPECT_EQ(bilan, Bilan::faite);
        EXPECT_EQ(lireFichier(nom), "autre\nmoi\n");
    });
}

// The name of the last temporary file a save made.
std::string dernierTemporaire()
{
    const std::vector<std::string> faits = temporairesFaits();
    return faits.empty() ? std::string() : faits.back();
}

TEST_F(Limites, AFileWithALongNameIsCreatedAndSavedThroughALink)
{
    // Through a link to a name of 250 or 255 bytes, the longest there is:
    // the temporary name, shortened, still fits, hidden and the game's, and
    // so does a unique one made from it while the fixed one is in use.
    for (const std::size_t longueur : {250, 255}) {
        SCOPED_TRACE(std::to_string(longueur) + " bytes");
        const std::string longue(longueur, 'n');
        fs::remove(fichier);
        fs::create_symlink(longue, fichier);
        verifierScores();
        EXPECT_EQ(lireFichier(longue), tableParDefaut);

        EXPECT_TRUE(sauver(nouvelle));
        const std::string fixe = dernierTemporaire();
        EXPECT_LE(fixe.size(), 255U);
        EXPECT_EQ(fixe.rfind("." + longue.substr(0, 200), 0), 0U) << fixe;
        EXPECT_EQ(fixe.substr(fixe.size() - 15), ".tarvel-nouveau");

        // Held by a save at work: a unique name instead.
        ecrireFichier(fixe, "");
        const Ouvert tenu(::open(fixe.c_str(), O_RDONLY));
        ASSERT_EQ(::flock(tenu.fd(), LOCK_EX), 0);
        EXPECT_TRUE(sauver(tableParDefaut));
        const std::string unique = dernierTemporaire();
        EXPECT_LE(unique.size(), 255U);
        EXPECT_EQ(unique.rfind(fixe + ".", 0), 0U) << unique;
        EXPECT_EQ(lireFichier(longue), tableParDefaut);
        fs::remove(fixe);
        fs::remove(longue);
    }
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Limites, ATemporaryFileThatCannotBeMadeKeepsTheOldTable)
{
    // Every name tried is taken, a hundred unique ones too: not a refusal,
    // so no rewrite in place, and the save gives up rather than try for
    // ever. The start-up table is not made either.
    ecrireFichier(fichier, tableParDefaut);
    const ino_t avant = inode(fichier);
    nomsTousPris(true);
    const bool ok = sauver(nouvelle);
    const std::string apres = lireFichier(fichier);
    const ino_t enPlace = inode(fichier);
    fs::remove(fichier);
    verifierScores();
    nomsTousPris(false);
    EXPECT_FALSE(ok);
    EXPECT_EQ(apres, tableParDefaut);
    EXPECT_EQ(enPlace, avant);
    EXPECT_EQ(fichiersPresents(), std::vector<std::string>{});
}

TEST_F(Limites, ALinkThatCannotBeReadIsAFileThatCannotBeOpened)
{
    // The link was replaced between the look that saw it and its reading.
    fs::create_directory("jeux");
    ecrireFichier("jeux/tarvel", tableParDefaut);
    fs::create_symlink("jeux/tarvel", fichier);
    lienQuiDisparait(true);
    verifierScores();
    const Table t = charger(avantLeChargement);
    const bool ok = sauver(nouvelle);
    lienQuiDisparait(false);
    EXPECT_TRUE(t == avantLeChargement);
    EXPECT_FALSE(ok);
    EXPECT_EQ(lireFichier("jeux/tarvel"), tableParDefaut);
    EXPECT_EQ(fichiersPresents("jeux"), std::vector<std::string>{"tarvel"});
}

TEST_F(Limites, ANameTurnedIntoALinkToTheSameFileStaysALink)
{
    // Between the save's open of the file and its lock, another program
    // moves the file into a directory and leaves a link to it at the name:
    // the save starts again through the link.
    ecrireFichier(fichier, tableParDefaut);
    fs::create_directory("jeux");
    avantLeProchainVerrou(fichier, [] {
        fs::rename(fichier, "jeux/tarvel");
        fs::create_symlink("jeux/tarvel", fichier);
    });
    const bool ok = sauver(nouvelle);
    avantLeProchainVerrou("", {});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(fs::is_symlink(fichier));
    EXPECT_EQ(lireFichier("jeux/tarvel"), nouvelle);
}

TEST_F(Limites, ASaveWaitsForAnotherOfItsDirectoryEvenOnAFileThatCameMeanwhile)
{
    // Just before this save's rename, another program puts a new file at
    // the name, which no save has locked. A second save through the same
    // directory locks that file, then finds the directory's lock held by
    // this save, and waits for it: once this save is done, the file it
    // locked has lost the name, and it enters its line into the table this
    // one put in place: none is lost. Where no table is given to a new
    // file, the new file comes just before this save's rewrite in place,
    // which then goes to the file that lost the name: it enters its line
    // again, into the other program's table, before or after the second
    // save's.
    ecrireFichier(fichier, "debut\n");
    const std::string ceDossier = fs::current_path().filename().string();
    int tube[2] = {-1, -1};
    ASSERT_EQ(::pipe(tube), 0);
    pid_t autre = -1;
    std::string vus;
    const bool renomme = capacites.remplacementParRenommage;
    const auto avant =
        renomme ? avantLeProchainRenommage : avantLaProchaineReserve;
    avant([&] {
        ecrireFichier("autre", "autre\n");
        ASSERT_EQ(::rename("autre", fichierScores), 0);
        autre = ::fork();
        if (autre == 0) {
            // Another run shares none of this one's open files, nor so its
            // locks.
            ::close_range(3, static_cast<unsigned>(tube[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(tube[1]) + 1, ~0U, 0);
            // Tells each try at the directory's lock.
            std::function<void()> essai;
            essai = [&] {
                static_cast<void>(::write(tube[1], "d", 1));
                avantLeProchainVerrou(ceDossier, essai);
            };
            avantLeProchainVerrou(ceDossier, essai);
            remplacerFichier(fichierScores, [](std::istream* a) {
                return std::optional<std::string>(toutLire(a) + "bob\n");
            });
            static_cast<void>(::write(tube[1], "f", 1));
            ::_exit(0);
        }
        ::close(tube[1]);
        // Until it has tried the directory's lock twice, so found it held
        // once, or is done.
        char dit = 0;
        while (vus != "dd" && vus.find('f') == std::string::npos &&
               ::read(tube[0], &dit, 1) == 1) {
            vus += dit;
        }
    });
    const Bilan bilan = remplacerFichier(fichierScores, [](std::istream* a) {
        return std::optional<std::string>(toutLire(a) + "ann\n");
    });
    avant({});
    int etat = 0;
    ASSERT_GT(autre, 0);
    ::waitpid(autre, &etat, 0);
    ::close(tube[0]);
    EXPECT_EQ(bilan, Bilan::faite);
    EXPECT_EQ(vus, "dd") << "the second save did not wait";
    if (renomme) {
        EXPECT_EQ(lireFichier(fichier), "debut\nann\nbob\n");
    } else {
        const std::string table = lireFichier(fichier);
        EXPECT_TRUE(table == "autre\nann\nbob\n" ||
                    table == "autre\nbob\nann\n")
            << table;
    }
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Limites, AFileReplacedBeforeTheLockIsTheOneReread)
{
    // Between the save's open of the file and its lock, another program
    // puts a new table at the name: the save locks that one, and enters its
    // line into it only, never into the file that was there first.
    ecrireFichier(fichier, "debut\n");
    avantLeProchainVerrou(fichier, [] {
        ecrireFichier("autre", "autre\n");
        fs::rename("autre", fichier);
    });
    std::vector<std::string> vus;
    const Bilan bilan = remplacerFichier(fichierScores, [&](std::istream* a) {
        vus.push_back(toutLire(a));
        return std::optional<std::string>(vus.back() + "moi\n");
    });
    avantLeProchainVerrou("", {});
    EXPECT_EQ(bilan, Bilan::faite);
    EXPECT_EQ(vus, std::vector<std::string>{"autre\n"});
    EXPECT_EQ(lireFichier(fichier), "autre\nmoi\n");
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Limites, InADirectoryThePlayerMayNotReadTheTableIsMadeAndSaved)
{
    // The start-up check makes the table, whole, and syncs the whole file
    // system once it has its name, the directory alone being out of reach
    // (where the system has no such sync, the file at the name); a save
    // locks the table itself and saves.
    const auto synchroDuNom = [](const Synchro& s) {
        return capacites.synchroDuVolume
                   ? s.toutLeSysteme
                   : s.enPlace != 0 && s.inode == s.enPlace;
    };
    enUtilisateur([&synchroDuNom] {
        fs::permissions(".", fs::perms(0300));
        synchrosFaites();
        verifierScores();
        const std::vector<Synchro> synchros = synchrosFaites();
        const Bilan bilan = bilanDe(nouvelle);
        fsyncEchoue(synchroDuNom);
        ASSERT_EQ(::unlink(fichierScores), 0);
        verifierScores();
        fsyncEchoue({});
        fs::permissions(".", fs::perms(0700));
        EXPECT_EQ(bilan, Bilan::faite);
        const ino_t enPlace = inode(fichier);
        EXPECT_EQ(lireFichier(fichier), tableParDefaut)
            << "a table made, if not durably, is a table made";
        EXPECT_TRUE(std::any_of(synchros.begin(), synchros.end(),
                                [&synchroDuNom](const Synchro& s) {
                                    return synchroDuNom(s) && s.enPlace != 0;
                                }));
        EXPECT_NE(enPlace, 0U);
    });
}

TEST_F(Limites, AFailedSaveRemovesOnlyItsOwnTemporaryFile)
{
    // While the save syncs its new file, someone moves it away and puts a
    // file of their own at its name; the sync fails: that file stays, and
    // the table is rewritten in place instead. Where no table is given to a
    // new file, the save gives its own up once written, and someone moves
    // it away while it is written.
    ecrireFichier(fichier, tableParDefaut);
    const auto deplacer = [] {
        fs::rename(temporaire, "ailleurs");
        ecrireFichier(temporaire, "a garder");
    };
    if (capacites.remplacementParRenommage) {
        pendantLaProchaineSynchro(deplacer);
        fsyncEchoue([](const Synchro& s) { return s.nom == "ailleurs"; });
    } else {
        avantLaProchaineEcritureDe(temporaire, deplacer);
    }
    const bool ok = sauver(nouvelle);
    fsyncEchoue({});
    EXPECT_TRUE(ok);
    EXPECT_EQ(lireFichier(temporaire), "a garder");
    EXPECT_EQ(lireFichier(fichier), nouvelle);
}

TEST_F(Limites, ASyncThatFailsIsToldAsSuchWhenTheTemporaryFileWasMovedAway)
{
    // Without locks, no rewrite in place: the save fails. Its new file was
    // moved away meanwhile, so the save finds nothing of its own to remove
    // at its name; what it tells is still the disk's failure. Where no
    // table is given to a new file, none is synced: the save tells that it
    // could only have rewritten the table in place.
    ecrireFichier(fichier, tableParDefaut);
    flockEchoueAvec(ENOLCK);
    pendantLaProchaineSynchro([] { fs::rename(temporaire, "ailleurs"); });
    fsyncEchoue([](const Synchro& s) { return s.nom == "ailleurs"; });
    const Bilan bilan = bilanDe(nouvelle);
    fsyncEchoue({});
    pendantLaProchaineSynchro({});
    flockEchoueAvec(0);
    EXPECT_EQ(bilan, capacites.remplacementParRenommage ? Bilan::erreurDisque
                                                        : Bilan::sansVerrou);
    EXPECT_EQ(lireFichier(fichier), tableParDefaut);
}

TEST_F(Limites, ANewTemporaryFileThatAnotherSaveLockedFirstIsNotUsed)
{
    // Another save of the player's took the brand-new file for a leftover
    // and holds it locked, to remove it: the save makes another.
    ecrireFichier(fichier, tableParDefaut);
    verrouTenuSur(temporaire);
    const bool ok = sauver(nouvelle);
    verrouTenuSur("");
    EXPECT_TRUE(ok);
    const std::string nom = dernierTemporaire();
    EXPECT_EQ(nom.rfind(temporaire + ".", 0), 0U) << nom;
    EXPECT_EQ(lireFichier(fichier), nouvelle);
}

TEST_F(Limites, ALeftoverReplacedWhileTheSaveLooksAtItStays)
{
    // Between the save's open of a leftover and its removal, someone puts
    // another file at that name: it stays, and the save takes another name.
    ecrireFichier(fichier, tableParDefaut);
    ecrireFichier(temporaire, "reste");
    avantLeProchainVerrou(temporaire, [] {
        ecrireFichier("remplacant", "a garder");
        fs::rename("remplacant", temporaire);
    });
    const bool ok = sauver(nouvelle);
    avantLeProchainVerrou("", {});
    EXPECT_TRUE(ok);
    EXPECT_EQ(lireFichier(fichier), nouvelle);
    EXPECT_EQ(lireFichier(temporaire), "a garder");
}

} // namespace
