// The save of the score file, in-process, each test in a fresh working
// directory: the rename and its fallbacks, modes, links and special files,
// the entry of a result into a table another run changed, and the leftovers
// of saves that never finished.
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
#include <cctype>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using systeme::capacites;

namespace {

fs::perms droits(const std::string& nom)
{
    return fs::status(nom).permissions() & fs::perms::mask;
}

ino_t inode(const std::string& nom)
{
    struct stat info {};
    EXPECT_EQ(::stat(nom.c_str(), &info), 0) << nom;
    return info.st_ino;
}

class Sauvegarde : public ::testing::Test {
protected:
    DossierTemporaire dossier;
};

TEST_F(Sauvegarde, ReplacesTheTargetOfALink)
{
    fs::create_directory("jeux");
    ecrireFichier("jeux/tarvel", tableParDefaut);
    fs::create_symlink("jeux/tarvel", fichier);
    ASSERT_TRUE(sauver(nouvelle));
    EXPECT_TRUE(fs::is_symlink(fichier));
    EXPECT_EQ(lireFichier("jeux/tarvel"), nouvelle);
    EXPECT_EQ(fs::directory_iterator("jeux")->path().filename(), "tarvel");
}

TEST_F(Sauvegarde, ThroughADirectoryThePlayerMayEnterButNotReadLoadsAndSaves)
{
    // The lock is the table's own, which needs no look into the directory.
    // Where the walk cannot hold such a directory, the table in it is
    // neither loaded nor saved, and stays as it was.
    enUtilisateur([] {
        fs::create_directory("jeux");
        ecrireFichier("jeux/tarvel", tableParDefaut);
        fs::create_symlink("jeux/tarvel", fichier);
        fs::permissions("jeux", fs::perms(0300));
        const Table t = charger({});
        const Bilan bilan = bilanDe(nouvelle);
        fs::permissions("jeux", fs::perms(0700));
        const bool traverse = capacites.dossierSansLecture;
        EXPECT_EQ(t.champions[0], traverse ? "XXXXX" : "");
        EXPECT_EQ(bilan, traverse ? Bilan::faite : Bilan::dossierInterdit);
        EXPECT_EQ(lireFichier("jeux/tarvel"),
                  traverse ? nouvelle : tableParDefaut);
        EXPECT_EQ(fichiersPresents("jeux"), std::vector<std::string>{"tarvel"});
    });
}

TEST_F(Sauvegarde, ThroughADanglingLinkCreatesItsTarget)
{
    fs::create_symlink("ailleurs", fichier);
    ASSERT_TRUE(sauver(nouvelle));
    EXPECT_TRUE(fs::is_symlink(fichier));
    EXPECT_EQ(lireFichier("ailleurs"), nouvelle);
}

TEST_F(Sauvegarde, ThroughALinkIntoAMissingDirectoryFailsAndBlamesNoLink)
{
    // The link is followed; what fails is the directory it names.
    fs::create_symlink("jeux/tarvel", fichier);
    {
        const Console console("");
        verifierScores();
        EXPECT_EQ(console.erreurs(), "");
    }
    EXPECT_EQ(bilanDe(nouvelle), Bilan::dossierAbsent);
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Sauvegarde, FailsOnADirectoryAndLeavesIt)
{
    fs::create_directory(fichier);
    EXPECT_FALSE(sauver(nouvelle));
    EXPECT_TRUE(fs::is_directory(fichier));
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Sauvegarde, CutShortByTheFileSizeLimitKeepsTheOldTable)
{
    ecrireFichier(fichier, tableParDefaut);
    bool ok = true;
    {
        const LimiteTaille limite(30);
        ok = sauver(nouvelle);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(lireFichier(fichier), tableParDefaut);
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Sauvegarde, LeavesAnotherNameOfTheFileWithTheOldTable)
{
    // Where no table is given to a new file, only a rewrite in place could
    // save, which a file with other names never gets: it fails, and both
    // names keep the old table.
    ecrireFichier(fichier, tableParDefaut);
    fs::create_hard_link(fichier, "copie");
    const bool renomme = capacites.remplacementParRenommage;
    EXPECT_EQ(bilanDe(nouvelle),
              renomme ? Bilan::faite : Bilan::liensMultiples);
    EXPECT_EQ(lireFichier(fichier), renomme ? nouvelle : tableParDefaut);
    EXPECT_EQ(lireFichier("copie"), tableParDefaut);
}

TEST_F(Sauvegarde, SyncsTheNewTableBeforeItTakesThePlaceOfTheOld)
{
    // Where no table is given to a new file, the table itself is synced
    // with the new table in it.
    ecrireFichier(fichier, tableParDefaut);
    const ino_t avant = inode(fichier);
    synchrosFaites();
    ASSERT_TRUE(sauver(nouvelle));
    const ino_t enPlace = inode(fichier);
    const bool renomme = capacites.remplacementParRenommage;
    bool synchronise = false;
    for (const Synchro& s : synchrosFaites()) {
        synchronise =
            synchronise ||
            (s.inode == enPlace && (s.enPlace != enPlace) == renomme &&
             s.taille == static_cast<off_t>(nouvelle.size()));
    }
    EXPECT_TRUE(synchronise);
    EXPECT_EQ(enPlace != avant, renomme);
}

TEST_F(Sauvegarde, WorksInADirectoryOnAnotherFileSystem)
{
    // The temporary file must be made beside the score file: a rename
    // cannot cross file systems.
    const DossierTemporaire ailleurs("/dev/shm");
    struct stat ici {};
    struct stat temporaires {};
    ASSERT_EQ(::stat(".", &ici), 0);
    ASSERT_EQ(::stat(fs::temp_directory_path().c_str(), &temporaires), 0);
    ASSERT_NE(ici.st_dev, temporaires.st_dev)
        << "/dev/shm should be another file system than "
        << fs::temp_directory_path();
    ecrireFichier(fichier, tableParDefaut);
    EXPECT_TRUE(sauver(nouvelle));
    EXPECT_EQ(lireFichier(fichier), nouvelle);
    EXPECT_EQ(fichiersPresents(), seul);
}

// The mode of the file a save or the start-up check leaves, and the umask
// afterwards.
struct CasMode {
    const char* nom;
    mode_t masque;
    mode_t avant; // the existing file's mode; 0 for no file
    bool auDemarrage;
    mode_t attendu;
};

void PrintTo(const CasMode& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasMode casMode[] = {
    {"NewFileUmask0", 0, 0, false, 0666},
    {"NewFileUmask022", 022, 0, false, 0644},
    {"NewFileUmask027", 027, 0, false, 0640},
    {"StartUpTableUmask0", 0, 0, true, 0666},
    {"StartUpTableUmask022", 022, 0, true, 0644},
    {"ExistingFileKeepsItsBits", 022, 0604, false, 0604},
    {"SetuidSetgidAndStickyBitsKept", 022, 07664, false, 07664},
};

class Mode : public Sauvegarde,
             public ::testing::WithParamInterface<CasMode> {};

TEST_P(Mode, OfTheFileAndTheUmaskAfter)
{
    const CasMode& cas = GetParam();
    if (cas.avant != 0) {
        ecrireFichier(fichier, tableParDefaut);
        ASSERT_EQ(::chmod(fichier.c_str(), cas.avant), 0);
    }
    modesDesTemporaires();
    const mode_t ancien = ::umask(cas.masque);
    bool ok = true;
    if (cas.auDemarrage) {
        verifierScores();
    } else {
        ok = sauver(nouvelle);
    }
    const mode_t apres = ::umask(ancien);
    EXPECT_TRUE(ok);
    EXPECT_EQ(apres, cas.masque) << "the umask was not given back";
    EXPECT_EQ(droits(fichier), fs::perms(cas.attendu));
    EXPECT_EQ(lireFichier(fichier),
              cas.auDemarrage ? tableParDefaut : nouvelle);
    // Until it is whole, nobody else may open the new file, to lock it say.
    EXPECT_EQ(modesDesTemporaires(), std::vector<mode_t>{0600});
}

INSTANTIATE_TEST_SUITE_P(Fichier, Mode, ::testing::ValuesIn(casMode),
                         [](const auto& info) { return info.param.nom; });

// Every file operation gives back every descriptor it opens.
struct CasDescripteurs {
    const char* nom;
    void (*preparer)();
    void (*faire)();
};

void PrintTo(const CasDescripteurs& cas, std::ostream* os)
{
    *os << cas.nom;
}

void rien() {}
void tableEnPlace()
{
    ecrireFichier(fichier, tableParDefaut);
}
void unDossier()
{
    fs::create_directory(fichier);
}
void versDevNull()
{
    fs::create_symlink("/dev/null", fichier);
}
void chargerTable()
{
    charger({});
}
void sauverNouvelle()
{
    sauver(nouvelle);
}

const CasDescripteurs casDescripteurs[] = {
    {"SaveOfANewFile", rien, sauverNouvelle},
    {"SaveOverAFile", tableEnPlace, sauverNouvelle},
    {"SaveThatFails", unDossier, sauverNouvelle},
    {"SaveInPlace", versDevNull, sauverNouvelle},
    {"Load", tableEnPlace, chargerTable},
    {"LoadOfADirectory", unDossier, chargerTable},
    {"StartUpCheck", tableEnPlace, verifierScores},
    {"StartUpCreation", rien, verifierScores},
};

class Descripteurs : public Sauvegarde,
                     public ::testing::WithParamInterface<CasDescripteurs> {};

TEST_P(Descripteurs, AreAllClosedAgain)
{
    const CasDescripteurs& cas = GetParam();
    cas.preparer();
    const std::size_t avant = descripteursOuverts();
    cas.faire();
    EXPECT_EQ(descripteursOuverts(), avant);
}

INSTANTIATE_TEST_SUITE_P(Fichier, Descripteurs,
                         ::testing::ValuesIn(casDescripteurs),
                         [](const auto& info) { return info.param.nom; });

// Where the player may write the file but not replace it, the save rewrites
// it in place.

TEST_F(Sauvegarde, FailsOnAReadOnlyFileAndLeavesIt)
{
    enUtilisateur([] {
        ecrireFichier(fichier, tableParDefaut);
        fs::permissions(fichier, fs::perms(0444));
        EXPECT_FALSE(sauver(nouvelle));
        EXPECT_EQ(lireFichier(fichier), tableParDefaut);
    });
}

// A read-only directory: no temporary file can be made there.
void dossierEnLectureSeule(const std::string& avant)
{
    ecrireFichier(fichier, avant);
    fs::permissions(".", fs::perms(0555));
}

TEST_F(Sauvegarde, InAReadOnlyDirectoryALeftoverDoesNotStopTheRewrite)
{
    // The leftover cannot be removed, nor any other temporary file made.
    enUtilisateur([] {
        ecrireFichier(temporaire, "moitie");
        dossierEnLectureSeule(tableParDefaut);
        const bool ok = sauver(nouvelle);
        fs::permissions(".", fs::perms(0755));
        EXPECT_TRUE(ok);
        EXPECT_EQ(lireFichier(fichier), nouvelle);
        EXPECT_EQ(lireFichier(temporaire), "moitie");
    });
}

TEST_F(Sauvegarde, InAReadOnlyDirectoryRewritesInPlaceThenTruncatesAndSyncs)
{
    enUtilisateur([] {
        // Longer than the new table: what is left past it must go.
        const std::string avant = tableParDefaut + std::string(100, '\n');
        dossierEnLectureSeule(avant);
        const ino_t enPlace = inode(fichier);
        synchrosFaites();
        const bool ok = sauver(nouvelle);
        const std::vector<Synchro> synchros = synchrosFaites();
        fs::permissions(".", fs::perms(0755));
        EXPECT_TRUE(ok);
        EXPECT_EQ(lireFichier(fichier), nouvelle);
        ASSERT_FALSE(synchros.empty());
        EXPECT_EQ(synchros.back().inode, enPlace);
        EXPECT_EQ(synchros.back().taille, static_cast<off_t>(nouvelle.size()));
    });
}

TEST_F(Sauvegarde, InPlaceUnderASizeLimitFailsBeforeTouchingTheTable)
{
    // A table one byte past the limit fails untouched; one that just fits
    // is written.
    enUtilisateur([] {
        dossierEnLectureSeule(tableParDefaut);
        const std::string longue = std::string(600, 'L') + nouvelle;
        bool tropLongue = true;
        bool juste = false;
        {
            const LimiteTaille limite(longue.size() - 1);
            tropLongue = sauver(longue);
        }
        const std::string apresEchec = lireFichier(fichier);
        {
            const LimiteTaille limite(longue.size());
            juste = sauver(longue);
        }
        fs::permissions(".", fs::perms(0755));
        EXPECT_FALSE(tropLongue);
        EXPECT_EQ(apresEchec, tableParDefaut);
        EXPECT_TRUE(juste);
        EXPECT_EQ(lireFichier(fichier), longue);
    });
}

TEST_F(Sauvegarde, InPlaceTheRoomMadeIsForTheTableWithItsLineEnds)
{
    // The old file is longer than the limit, the new table shorter: what
    // goes in one write, the table padded with line ends to the old length,
    // does not fit, and the file stays byte for byte.
    enUtilisateur([] {
        const std::string avant = tableParDefaut + std::string(600, '\n');
        dossierEnLectureSeule(avant);
        bool ok = true;
        {
            const LimiteTaille limite(300);
            ok = sauver(nouvelle);
        }
        fs::permissions(".", fs::perms(0755));
        EXPECT_FALSE(ok);
        EXPECT_EQ(lireFichier(fichier), avant);
    });
}

TEST_F(Sauvegarde, InPlaceFailsBeforeTouchingTheTableOnlyWhenTheDiskIsFull)
{
    // A file system that cannot reserve room lets the rewrite go on.
    if (!capacites.placeSansAllonger) {
        // The room is written instead, past the file's end: a disk that
        // fills during that write stops the rewrite, and what went in is
        // cut off again; once there is room, the longer table goes in.
        enUtilisateur([] {
            dossierEnLectureSeule(tableParDefaut);
            const std::string longue = nouvelle + std::string(100, 'z');
            disquePleinApres(10);
            const bool plein = sauver(longue);
            disquePleinApres(SIZE_MAX);
            const std::string apresEchec = lireFichier(fichier);
            const bool ok = sauver(longue);
            fs::permissions(".", fs::perms(0755));
            EXPECT_FALSE(plein);
            EXPECT_EQ(apresEchec, tableParDefaut);
            EXPECT_TRUE(ok);
            EXPECT_EQ(lireFichier(fichier), longue);
        });
        return;
    }
    enUtilisateur([] {
        dossierEnLectureSeule(tableParDefaut);
        reserveEchoueAvec(ENOSPC);
        const bool plein = sauver(nouvelle);
        const std::string apresEchec = lireFichier(fichier);
        reserveEchoueAvec(EOPNOTSUPP);
        const bool sansReserve = sauver(nouvelle);
        reserveEchoueAvec(0);
        fs::permissions(".", fs::perms(0755));
        EXPECT_FALSE(plein);
        EXPECT_EQ(apresEchec, tableParDefaut);
        EXPECT_TRUE(sansReserve);
        EXPECT_EQ(lireFichier(fichier), nouvelle);
    });
}

TEST_F(Sauvegarde, InPlaceAWriteThatFailsAfterTheRoomWasMadeLeavesTheFile)
{
    // The new table is longer than the old; the room made for it must not
    // lengthen the file, which a failed write would then leave longer.
    // Where the room is written, the file keeps it, line ends after the
    // old table, which loads as it did.
    enUtilisateur([] {
        dossierEnLectureSeule(tableParDefaut);
        const std::string longue = nouvelle + std::string(100, 'z');
        const std::size_t place = longue.size() - tableParDefaut.size();
        const Table avant = charger({});
        if (capacites.placeSansAllonger) {
            ecritureEchoueAvec(EIO);
        } else {
            disquePleinApres(place);
        }
        const bool ok = sauver(longue);
        ecritureEchoueAvec(0);
        disquePleinApres(SIZE_MAX);
        fs::permissions(".", fs::perms(0755));
        EXPECT_FALSE(ok);
        EXPECT_EQ(lireFichier(fichier),
                  capacites.placeSansAllonger
                      ? tableParDefaut
                      : tableParDefaut + std::string(place, '\n'));
        const Table apres = charger({});
        EXPECT_EQ(apres.champions, avant.champions);
        EXPECT_EQ(apres.records, avant.records);
    });
}

TEST_F(Sauvegarde, FailsOnAFileItMayWriteButNotReadAndLeavesIt)
{
    // Saving the table it could not read would drop every record in it.
    enUtilisateur([] {
        const std::string avant = "Ann\nB\nC\nD\nE\n1\n2\n3\n4\n5";
        ecrireFichier(fichier, avant);
        fs::permissions(fichier, fs::perms::owner_write);
        const Console console("Zoe\n");
        newscore("", "", "", "", "", 127, 127, 127, 127, 127, 6);
        fs::permissions(fichier,
                        fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(console.erreurs(), texte::echec + texte::interdit);
        EXPECT_EQ(lireFichier(fichier), avant);
    });
}

TEST_F(Sauvegarde, ItsTemporaryFileIsLockedWhileInUse)
{
    // So that no other save takes it for a leftover and removes it. Looked
    // at while it is synced, or, where no table is given to a new file,
    // just before the save removes it.
    ecrireFichier(fichier, tableParDefaut);
    bool verrouille = false;
    const auto regarder = [&] {
        const Ouvert fd(::open(temporaire.c_str(), O_RDONLY));
        verrouille = fd.fd() >= 0 && ::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0 &&
                     errno == EWOULDBLOCK;
    };
    if (capacites.remplacementParRenommage) {
        pendantLaProchaineSynchro(regarder);
    } else {
        avantLeProchainRetrait(temporaire, regarder);
    }
    EXPECT_TRUE(sauver(nouvelle));
    avantLeProchainRetrait("", {});
    EXPECT_TRUE(verrouille);
}

TEST_F(Sauvegarde, WritesTheWholeTableThroughShortWrites)
{
    entreesSortiesCourtes(1);
    verifierScores();
    const std::string creee = lireFichier(fichier);
    const bool ok = sauver(nouvelle);
    entreesSortiesCourtes(0);
    EXPECT_EQ(creee, tableParDefaut);
    EXPECT_TRUE(ok);
    EXPECT_EQ(lireFichier(fichier), nouvelle);
}

TEST_F(Sauvegarde, OnAFileSystemWithoutLocksCreatesAndSavesAndLeavesNothing)
{
    // Each answer by which a file system says it has no locks; any other
    // failure of the lock fails the save. Where no table is given to a new
    // file, only a rewrite in place could save the table made, which is
    // never done without the lock.
    for (const int erreur : {ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL, EIO}) {
        SCOPED_TRACE(erreur);
        fs::remove(fichier);
        flockEchoueAvec(erreur);
        verifierScores();
        const Bilan bilan = bilanDe(nouvelle);
        flockEchoueAvec(0);
        const bool sansVerrous = erreur != EIO;
        const bool sauve = sansVerrous && capacites.remplacementParRenommage;
        EXPECT_EQ(bilan == Bilan::faite, sauve);
        if (sansVerrous && !sauve) {
            EXPECT_EQ(bilan, Bilan::sansVerrou);
        }
        EXPECT_EQ(lireFichier(fichier), sauve ? nouvelle : tableParDefaut);
        EXPECT_EQ(fichiersPresents(), seul);
    }
}

TEST_F(Sauvegarde, AllWorksWithStandardInputClosed)
{
    // A game started with `<&-` has descriptor 0 free: the directory gets it
    // for a file here, the file itself behind a link into another directory.
    // A table of many reads, just under what a load takes of a file, is
    // read whole, and the leftover of a killed save, opened while the
    // directory is, still goes.
    const std::string longue = std::string(65000, 'Z') + nouvelle.substr(3);
    fs::create_directory("jeux");
    for (const std::string cible : {"", "jeux/table"}) {
        SCOPED_TRACE(cible.empty() ? "a file here" : "a link to " + cible);
        if (!cible.empty()) {
            fs::remove(fichier);
            fs::create_symlink(cible, fichier);
            ecrireFichier("jeux/.table.tarvel-nouveau", "moitie");
        }
        const int entree = ::dup(0);
        ::close(0);
        verifierScores();
        const std::vector<std::string> apresCreation = fichiersPresents("jeux");
        const Table creee =
            charger({{"a", "b", "c", "d", "e"}, {1, 2, 3, 4, 5}});
        const bool ok = sauver(longue);
        const Table sauvee = charger({});
        ::dup2(entree, 0);
        ::close(entree);
        EXPECT_EQ(apresCreation, cible.empty()
                                     ? std::vector<std::string>{}
                                     : std::vector<std::string>{"table"});
        EXPECT_EQ(creee.champions[0], "XXXXX");
        EXPECT_EQ(creee.records[4], 127);
        EXPECT_TRUE(ok);
        EXPECT_EQ(sauvee.champions[0], std::string(65000, 'Z'));
        EXPECT_EQ(sauvee.records[0], 3);
        EXPECT_EQ(lireFichier(fichier), longue);
    }
    EXPECT_EQ(fichiersPresents(), (std::vector<std::string>{"jeux", fichier}));
}

TEST_F(Sauvegarde, ALinkPutAtTheNameWhileTheSaveLooksIsJudgedAsAnyLink)
{
    // The save found no file there; a link that appears before it opens the
    // name is never opened through: the save walks the name again, and the
    // rule for links decides (here, the player's own directory, it is
    // followed, and stays).
    ecrireFichier("autre", "a garder");
    avantLaProchaineOuverture([] { fs::create_symlink("autre", fichier); });
    EXPECT_TRUE(sauver(nouvelle));
    avantLaProchaineOuverture({});
    EXPECT_EQ(lireFichier("autre"), nouvelle);
    EXPECT_TRUE(fs::is_symlink(fichier));
}

TEST_F(Sauvegarde, ATableRemovedAsTheSaveOpensItIsMadeAgain)
{
    // Removed in the instant between the save's look at the name, the lock
    // held, and its open: the save makes the table anew, with its result.
    ecrireFichier(fichier, tableParDefaut);
    std::function<void()> guetter;
    guetter = [&guetter] {
        const int d = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool saveVerrouillee = ::flock(d, LOCK_EX | LOCK_NB) != 0;
        ::close(d);
        if (saveVerrouillee) {
            fs::remove(fichier);
        } else {
            avantLaProchaineOuverture(guetter);
        }
    };
    avantLaProchaineOuverture(guetter);
    EXPECT_TRUE(sauver(nouvelle));
    avantLaProchaineOuverture({});
    EXPECT_EQ(lireFichier(fichier), nouvelle);
}

TEST_F(Sauvegarde, ALinkToTheRootDirectoryIsAFileThatCannotBeOpened)
{
    fs::create_symlink("/", fichier);
    verifierScores();
    const Table t = charger({{"a", "b", "c", "d", "e"}, {1, 2, 3, 4, 5}});
    EXPECT_EQ(t.champions,
              (std::array<std::string, 5>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(t.records, (std::array<int, 5>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(sauver(nouvelle));
    EXPECT_TRUE(fs::is_symlink(fichier));
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Sauvegarde, AFifoGetsTheTableWithStandardInputClosed)
{
    // Behind a link into another directory, the FIFO gets descriptor 0.
    fs::create_directory("jeux");
    ASSERT_EQ(::mkfifo("jeux/fifo", 0644), 0);
    fs::create_symlink("jeux/fifo", fichier);
    const Ouvert lecteur(::open("jeux/fifo", O_RDONLY | O_NONBLOCK));
    const int entree = ::dup(0);
    ::close(0);
    const bool ok = sauver(nouvelle);
    ::dup2(entree, 0);
    ::close(entree);
    EXPECT_TRUE(ok);
    std::string lu(nouvelle.size() + 1, '\0');
    lu.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, ::read(lecteur.fd(), lu.data(), lu.size()))));
    EXPECT_EQ(lu, nouvelle);
}

TEST_F(Sauvegarde, AFifoIsOpenedForWritingOnly)
{
    // An open for reading and writing would be a writer that comes and
    // goes, which a reader waiting on the FIFO would take for its end.
    ASSERT_EQ(::mkfifo(fichierScores, 0644), 0);
    const Ouvert lecteur(::open(fichierScores, O_RDONLY | O_NONBLOCK));
    ouverturesDe(fichier);
    EXPECT_TRUE(sauver(nouvelle));
    for (const int drapeaux : ouverturesDe(fichier)) {
        EXPECT_NE(drapeaux & O_ACCMODE, O_RDWR);
    }
}

TEST_F(Sauvegarde, AFifoWhoseCloseFailsAfterTheTableIsAFailedSave)
{
    ASSERT_EQ(::mkfifo(fichierScores, 0644), 0);
    const Ouvert lecteur(::open(fichierScores, O_RDONLY | O_NONBLOCK));
    closeEchouePour(inode(fichier));
    const bool ok = sauver(nouvelle);
    closeEchouePour(0);
    EXPECT_FALSE(ok);
}

TEST_F(Sauvegarde, AnAbsoluteNameIsWalkedFromTheRoot)
{
    // From another working directory, where the same name taken relatively
    // leads nowhere.
    fs::create_directory("jeux");
    ecrireFichier("jeux/" + fichier, tableParDefaut);
    const std::string absolu = (fs::current_path() / "jeux" / fichier).string();
    const DossierTemporaire ailleurs;
    const Bilan bilan = remplacerFichier(absolu.c_str(), [](std::istream* a) {
        return std::optional<std::string>(
            a == nullptr ? ""
                         : std::string(std::istreambuf_iterator<char>(*a), {}) +
                               "Zoe\n");
    });
    EXPECT_EQ(bilan, Bilan::faite);
    EXPECT_EQ(fichiersPresents(), std::vector<std::string>{});
    EXPECT_EQ(lireFichier(absolu), tableParDefaut + "Zoe\n");
}

TEST_F(Sauvegarde, ANewTemporaryFileRemovedBeforeItIsLockedIsNotUsed)
{
    // Another save took it for a leftover and removed it between its
    // creation and its lock: the save makes another, and its table takes
    // the file's place all the same.
    ecrireFichier(fichier, tableParDefaut);
    avantLeProchainVerrou(temporaire, [] { fs::remove(temporaire); });
    const bool ok = sauver(nouvelle);
    avantLeProchainVerrou("", {});
    EXPECT_TRUE(ok);
    EXPECT_EQ(lireFichier(fichier), nouvelle);
    EXPECT_EQ(fichiersPresents(), seul);
}

// Where there is no ACL to copy or to take off, the new file still takes
// the old one's place.
struct CasSansAcl {
    const char* nom;
    void (*panne)(int);
    int erreur;
};

void PrintTo(const CasSansAcl& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasSansAcl casSansAcl[] = {
    {"OnAFileSystemWithoutAcls", aclEchoueAvec, ENOTSUP},
    // Some file systems say ENODATA where Linux's own take off an ACL that
    // is not there without a word.
    {"WhenTheNewFileHasNoAclToTakeOff", retraitAclEchoueAvec, ENODATA},
};

class SansAcl : public Sauvegarde,
                public ::testing::WithParamInterface<CasSansAcl> {};

TEST_P(SansAcl, TheFileIsReplacedAllTheSame)
{
    const CasSansAcl& cas = GetParam();
    ecrireFichier(fichier, tableParDefaut);
    const ino_t avant = inode(fichier);
    cas.panne(cas.erreur);
    const bool ok = sauver(nouvelle);
    cas.panne(0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(lireFichier(fichier), nouvelle);
    // Where no table is given to a new file, in place all the same.
    EXPECT_EQ(inode(fichier) != avant, capacites.remplacementParRenommage);
    EXPECT_EQ(fichiersPresents(), seul);
}

INSTANTIATE_TEST_SUITE_P(Fichier, SansAcl, ::testing::ValuesIn(casSansAcl),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Sauvegarde, InPlaceRewriteReportsAFailedCloseAsNotDurable)
{
    // The table is in the file by then: the save says so, not that it
    // failed.
    enUtilisateur([] {
        dossierEnLectureSeule(tableParDefaut);
        closeEchouePour(inode(fichier));
        const Bilan bilan = bilanDe(nouvelle);
        closeEchouePour(0);
        fs::permissions(".", fs::perms(0755));
        EXPECT_EQ(bilan, Bilan::nonDurable);
        EXPECT_EQ(lireFichier(fichier), nouvelle);
    });
}

TEST_F(Sauvegarde, InAStickyDirectoryRewritesAnotherUsersFileInPlace)
{
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to leave a file of another user";
    }
    // Like /tmp: anyone may write in it, only a file's owner may replace
    // it. The score file is root's and anyone may write it.
    fs::create_directory("partage");
    fs::permissions("partage", fs::perms(01777));
    ecrireFichier("partage/" + fichier, tableParDefaut);
    fs::permissions("partage/" + fichier, fs::perms(0666));
    enUtilisateur([] {
        ASSERT_EQ(::chdir("partage"), 0);
        EXPECT_TRUE(sauver(nouvelle));
        EXPECT_EQ(lireFichier(fichier), nouvelle);
        EXPECT_EQ(fichiersPresents(), seul);
        ASSERT_EQ(::chdir(".."), 0);
    });
}

// Special files at the score file's name are never replaced, removed or
// waited for.

TEST_F(Sauvegarde, ALinkToACharacterDeviceIsWrittenThrough)
{
    fs::create_symlink("/dev/null", fichier);
    EXPECT_TRUE(sauver(nouvelle));
    EXPECT_TRUE(fs::is_symlink(fichier));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Sauvegarde, AFifoWithNoReaderIsAFailedSave)
{
    ASSERT_EQ(::mkfifo(fichierScores, 0644), 0);
    EXPECT_FALSE(sauver(nouvelle));
    EXPECT_TRUE(fs::is_fifo(fichier));
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Sauvegarde, AFifoWhoseReaderHasStoppedReadingIsAFailedSave)
{
    // Its reader holds it open but takes nothing more: the pipe, cut to
    // one page, is full when the save comes.
    ASSERT_EQ(::mkfifo(fichierScores, 0644), 0);
    const Ouvert lecteur(::open(fichierScores, O_RDWR | O_NONBLOCK));
    const int page = ::fcntl(lecteur.fd(), F_SETPIPE_SZ, 4096);
    ASSERT_GT(page, 0);
    const std::string plein(static_cast<std::size_t>(page), 'x');
    ASSERT_EQ(::write(lecteur.fd(), plein.data(), plein.size()), page);
    const Console console("Zoe\n");
    newscore("", "", "", "", "", 127, 127, 127, 127, 127, 1);
    EXPECT_EQ(console.erreurs(), texte::echec + texte::tubeSansLecteur);
    EXPECT_TRUE(fs::is_fifo(fichier));
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Sauvegarde, ALoadReadsAtMost64KiBOfADevice)
{
    fs::create_symlink("/dev/zero", fichier);
    // Whole reads, and reads of three bytes, which end on a single byte.
    for (const std::size_t morceau : {0, 3}) {
        entreesSortiesCourtes(morceau);
        const Table t = charger({{"a", "b", "c", "d", "e"}, {1, 2, 3, 4, 5}});
        entreesSortiesCourtes(0);
        // A line that the 64 KiB cut is no name: the file ends before it.
        EXPECT_EQ(t.champions[0], "");
        EXPECT_EQ(t.champions[1], "b");
    }
}

TEST_F(Sauvegarde, StartUpAndLoadDoNotWaitForAFifo)
{
    ASSERT_EQ(::mkfifo(fichierScores, 0644), 0);
    verifierScores();
    EXPECT_TRUE(fs::is_fifo(fichier));
    // No writer: an empty file, which empties the first name only.
    const Table t = charger({{"a", "b", "c", "d", "e"}, {1, 2, 3, 4, 5}});
    EXPECT_EQ(t.champions,
              (std::array<std::string, 5>{"", "b", "c", "d", "e"}));
    EXPECT_EQ(t.records, (std::array<int, 5>{1, 2, 3, 4, 5}));
}

// newscore's save, when the score file has changed since the driver loaded
// it: the result enters the table as the file now holds it.
struct CasFusion {
    const char* nom;
    std::string avant;                  // the file at the driver's load
    std::optional<std::string> ensuite; // the file at the save; none: gone
    int score;
    std::string annonce;              // newscore's output
    std::optional<std::string> apres; // the file afterwards; none: ensuite
};

void PrintTo(const CasFusion& cas, std::ostream* os)
{
    *os << cas.nom;
}

const std::string defaut = tableParDefaut;

const CasFusion casFusion[] = {
    {"Unchanged", defaut, defaut, 5, texte::premiere + texte::nom,
     "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n5\n127\n127\n127\n127"},
    {"RecordSavedMeanwhileIsKept", defaut,
     "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n3\n127\n127\n127\n127", 5,
     texte::premiere + texte::nom,
     "Ann\nZoe\nXXXXX\nXXXXX\nXXXXX\n3\n5\n127\n127\n127"},
    {"EqualCountSavedMeanwhileStaysAbove", defaut,
     "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n5\n127\n127\n127\n127", 5,
     texte::premiere + texte::nom,
     "Ann\nZoe\nXXXXX\nXXXXX\nXXXXX\n5\n5\n127\n127\n127"},
    {"NoLongerPlaces", defaut, "A\nB\nC\nD\nE\n1\n2\n3\n4\n5", 9,
     texte::premiere + texte::nom, std::nullopt},
    {"ShorterFileReadOverTheLoadedTable", "A\nB\nC\nD\nE\n1\n2\n3\n4\n50",
     "Ann\n", 10,
     "Felicitation, vous venez de decrocher la 5e place !\n" + texte::nom,
     "Ann\n\nC\nD\nZoe\n1\n2\n3\n4\n10"},
    {"GoneSavesTheLoadedTable", "A\nB\nC\nD\nE\n1\n2\n3\n4\n50", std::nullopt,
     10, "Felicitation, vous venez de decrocher la 5e place !\n" + texte::nom,
     "A\nB\nC\nD\nZoe\n1\n2\n3\n4\n10"},
};

class Fusion : public Sauvegarde,
               public ::testing::WithParamInterface<CasFusion> {};

TEST_P(Fusion, EntersTheResultIntoTheTableAsItNowStands)
{
    const CasFusion& cas = GetParam();
    ecrireFichier(fichier, cas.avant);
    const Table t = charger({{}, {127, 127, 127, 127, 127}});
    const auto& [c1, c2, c3, c4, c5] = t.champions;
    const auto& [r1, r2, r3, r4, r5] = t.records;
    fs::remove(fichier);
    if (cas.ensuite) {
        ecrireFichier(fichier, *cas.ensuite);
    }
    const Console console("Zoe\n");
    newscore(c1, c2, c3, c4, c5, r1, r2, r3, r4, r5, cas.score);
    EXPECT_EQ(console.sortie(), cas.annonce);
    // A result that no longer places says so.
    EXPECT_EQ(console.erreurs(), cas.apres ? "" : texte::sansPlace);
    EXPECT_EQ(lireFichier(fichier), cas.apres ? *cas.apres : *cas.ensuite);
    EXPECT_EQ(fichiersPresents(), seul);
}

INSTANTIATE_TEST_SUITE_P(Fichier, Fusion, ::testing::ValuesIn(casFusion),
                         [](const auto& info) { return info.param.nom; });

// A save touches no file but the score file and its own temporary file, and
// never lists the directory to find what to clear: its cost does not grow
// with the directory.
TEST_F(Sauvegarde, LeavesEveryOtherFileAloneAndListsNoDirectory)
{
    // Beside the score file, and beside the file that a link leads to.
    fs::create_directory("docs");
    ecrireFichier("docs/notes", tableParDefaut);
    for (const std::string dossier : {".", "docs"}) {
        SCOPED_TRACE(dossier);
        const std::string base = dossier == "." ? fichier : "notes";
        const std::string ici = (fs::path(dossier) / base).string();
        if (dossier == "docs") {
            fs::remove(fichier);
            fs::create_symlink(ici, fichier);
        } else {
            ecrireFichier(fichier, tableParDefaut);
        }
        const std::vector<std::string> autres{
            base + ".backup", base + ".ancien",
            base + ".copie1", base + ".202412",
            base + ".Ab12Cd", "." + base + ".tarvel-nouveau.Ab12Cd",
        };
        for (const std::string& nom : autres) {
            ecrireFichier((fs::path(dossier) / nom).string(), "a garder");
        }
        const std::vector<std::string> avant = fichiersPresents(dossier);
        const std::size_t listes = listesDeRepertoire();
        EXPECT_TRUE(sauver(nouvelle));
        EXPECT_EQ(listesDeRepertoire(), listes);
        EXPECT_EQ(lireFichier(ici), nouvelle);
        EXPECT_EQ(fichiersPresents(dossier), avant);
        for (const std::string& nom : autres) {
            EXPECT_EQ(lireFichier((fs::path(dossier) / nom).string()),
                      "a garder")
                << nom;
        }
    }
}

// What may stand at the temporary file's name when a save begins. A leftover
// of the player's own that no save holds is cleared and the name taken;
// anything else stays as it was, and the save takes a unique name instead.
struct CasReste {
    const char* nom;
    int (*preparer)(); // returns a descriptor to close after the save, or -1
    bool efface;
    bool besoinRoot;
};

void PrintTo(const CasReste& cas, std::ostream* os)
{
    *os << cas.nom;
}

int resteDuJoueur()
{
    ecrireFichier(temporaire, "reste");
    return -1;
}
int resteEnCours()
{
    ecrireFichier(temporaire, "reste");
    const int fd = ::open(temporaire.c_str(), O_RDONLY);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return fd;
}
int resteDUnAutre()
{
    ecrireFichier(temporaire, "reste");
    EXPECT_EQ(::chown(temporaire.c_str(), 65534, 65534), 0);
    return -1;
}
int lienVersUnFichier()
{
    ecrireFichier("victime", "reste");
    fs::create_symlink("victime", temporaire);
    return -1;
}
int unRepertoire()
{
    fs::create_directory(temporaire);
    ecrireFichier(temporaire + "/dedans", "reste");
    return -1;
}
int uneFifo()
{
    EXPECT_EQ(::mkfifo(temporaire.c_str(), 0600), 0);
    return -1;
}

const CasReste casRestes[] = {
    {"APlayersLeftoverIsCleared", resteDuJoueur, true, false},
    {"OneInUseStays", resteEnCours, false, false},
    {"AnotherUsersLeftoverStays", resteDUnAutre, false, true},
    {"ALinkStaysAndItsTargetToo", lienVersUnFichier, false, false},
    {"ADirectoryStays", unRepertoire, false, false},
    {"AFifoStaysAndIsNotWaitedFor", uneFifo, false, false},
};

class Reste : public Sauvegarde,
              public ::testing::WithParamInterface<CasReste> {};

TEST_P(Reste, AtTheTemporaryFilesName)
{
    const CasReste& cas = GetParam();
    if (cas.besoinRoot && !estRoot()) {
        GTEST_SKIP() << "needs root, to leave a file of another user";
    }
    ecrireFichier(fichier, tableParDefaut);
    const int tenu = cas.preparer();
    std::vector<std::string> avant = fichiersPresents();
    temporairesFaits();
    EXPECT_TRUE(sauver(nouvelle));
    ::close(tenu);
    EXPECT_EQ(lireFichier(fichier), nouvelle);

    // The name the save made its new file under, hidden and the game's own.
    const std::vector<std::string> faits = temporairesFaits();
    ASSERT_EQ(faits.size(), 1U);
    const std::string& nom = faits.front();
    if (cas.efface) {
        EXPECT_EQ(nom, temporaire);
        avant.erase(std::find(avant.begin(), avant.end(), temporaire));
    } else {
        EXPECT_EQ(nom.substr(0, temporaire.size() + 1), temporaire + ".");
        EXPECT_EQ(nom.size(), temporaire.size() + 7) << nom;
        if (fs::is_fifo(temporaire)) {
            EXPECT_STREQ(cas.nom, "AFifoStaysAndIsNotWaitedFor");
        } else {
            EXPECT_EQ(lireFichier(fs::is_directory(temporaire)
                                      ? temporaire + "/dedans"
                                      : temporaire),
                      "reste");
        }
    }
    EXPECT_EQ(fichiersPresents(), avant);
}

INSTANTIATE_TEST_SUITE_P(Fichier, Reste, ::testing::ValuesIn(casRestes),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Sauvegarde, AUniqueTemporaryNameEndsInSixLettersOrDigits)
{
    // A hundred saves while the fixed name is in use: six hundred draws, so
    // a letter drawn outside the 62 would not go unseen.
    ecrireFichier(fichier, tableParDefaut);
    const Ouvert tenu(resteEnCours());
    temporairesFaits();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(sauver(nouvelle));
    }
    int noms = 0;
    for (const std::string& nom : temporairesFaits()) {
        if (nom.rfind(temporaire + ".", 0) == 0) {
            ++noms;
            const std::string fin = nom.substr(temporaire.size() + 1);
            EXPECT_EQ(fin.size(), 6U) << nom;
            EXPECT_TRUE(std::all_of(fin.begin(), fin.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) != 0;
            })) << nom;
        }
    }
    EXPECT_EQ(noms, 100);
}

// Once the new file has its name, the directory that holds it is synced:
// else a power cut could bring the old table back, or lose a new file.
struct CasDossier {
    const char* nom;
    void (*preparer)();
    void (*faire)();
    const char* dossier;
};

void PrintTo(const CasDossier& cas, std::ostream* os)
{
    *os << cas.nom;
}

void lienVersJeux()
{
    fs::create_directory("jeux");
    ecrireFichier("jeux/tarvel", tableParDefaut);
    fs::create_symlink("jeux/tarvel", fichier);
}

// Where the file system cannot rename without replacing, a new table takes
// its name by a second link, and the temporary name goes.
void sauverParUnLien()
{
    renommageExclusifEchoueAvec(EINVAL);
    sauverNouvelle();
    renommageExclusifEchoueAvec(0);
}
void creerParUnLien()
{
    renommageExclusifEchoueAvec(EINVAL);
    verifierScores();
    renommageExclusifEchoueAvec(0);
}

const CasDossier casDossier[] = {
    {"SaveOverAFile", tableEnPlace, sauverNouvelle, "."},
    {"SaveOfANewFile", rien, sauverNouvelle, "."},
    {"SaveThroughALink", lienVersJeux, sauverNouvelle, "jeux"},
    {"StartUpCreation", rien, verifierScores, "."},
    {"SaveOfANewFileByASecondLink", rien, sauverParUnLien, "."},
    {"StartUpCreationByASecondLink", rien, creerParUnLien, "."},
};

class SynchroDossier : public Sauvegarde,
                       public ::testing::WithParamInterface<CasDossier> {};

TEST_P(SynchroDossier, AfterTheNewFileHasTakenItsName)
{
    const CasDossier& cas = GetParam();
    cas.preparer();
    synchrosFaites();
    cas.faire();
    const ino_t dossierDuFichier = inode(cas.dossier);
    const ino_t enPlace = inode(fichier);
    bool synchronise = false;
    for (const Synchro& s : synchrosFaites()) {
        synchronise = synchronise ||
                      (s.inode == dossierDuFichier && s.enPlace == enPlace);
    }
    EXPECT_TRUE(synchronise);
}

INSTANTIATE_TEST_SUITE_P(Fichier, SynchroDossier,
                         ::testing::ValuesIn(casDossier),
                         [](const auto& info) { return info.param.nom; });

// A score file that another run makes while this one makes its own, from
// nothing: the first one stays whole, and a save enters its result into it.
TEST_F(Sauvegarde, ANewFileNeverReplacesAFileMadeMeanwhile)
{
    // The start-up table and a save from nothing. Where the file system
    // cannot rename without replacing, or the kernel has no such rename, the
    // table takes its name by a second link instead.
    const std::string ann =
        "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n3\n127\n127\n127\n127";
    for (const int sansEchange : {0, EINVAL, ENOSYS}) {
        SCOPED_TRACE(sansEchange == 0        ? "by a rename"
                     : sansEchange == EINVAL ? "by a link, on this file system"
                                             : "by a link, on this kernel");
        renommageExclusifEchoueAvec(sansEchange);
        verifierScores();
        const std::vector<std::string> apresCreation = fichiersPresents();
        const std::string creee = lireFichier(fichier);
        fs::remove(fichier);
        const bool sauve = sauver(nouvelle);
        const std::string sauvee = lireFichier(fichier);
        fs::remove(fichier);
        pendantLaProchaineSynchro([&] { ecrireFichier(fichier, ann); });
        verifierScores();
        renommageExclusifEchoueAvec(0);
        EXPECT_TRUE(sauve);
        EXPECT_EQ(sauvee, nouvelle);
        EXPECT_EQ(apresCreation, seul);
        EXPECT_EQ(creee, tableParDefaut);
        EXPECT_EQ(lireFichier(fichier), ann);
        EXPECT_EQ(fichiersPresents(), seul);
        fs::remove(fichier);
    }
}

TEST_F(Sauvegarde,
       ACreationKilledBetweenItsTwoNamesLeavesALeftoverTheNextSaveClears)
{
    // Without a rename that takes only a free name, a new table takes the
    // name as a second name of the temporary file, whose own name then goes.
    // Killed in between, the game leaves the whole table at the name and a
    // second name of it at the temporary one: the next save removes that
    // one as a leftover, and saves.
    const pid_t enfant = ::fork();
    ASSERT_GE(enfant, 0);
    if (enfant == 0) {
        renommageExclusifEchoueAvec(EINVAL);
        avantLeProchainRetrait(temporaire, [] { ::kill(::getpid(), SIGKILL); });
        verifierScores();
        ::_exit(0);
    }
    int etat = 0;
    ASSERT_EQ(::waitpid(enfant, &etat, 0), enfant);
    ASSERT_TRUE(WIFSIGNALED(etat) && WTERMSIG(etat) == SIGKILL)
        << "the creation was not killed between its two names";
    EXPECT_EQ(lireFichier(fichier), tableParDefaut);
    struct stat table {};
    struct stat reste {};
    ASSERT_EQ(::stat(fichierScores, &table), 0);
    ASSERT_EQ(::stat(temporaire.c_str(), &reste), 0);
    EXPECT_EQ(reste.st_ino, table.st_ino);
    EXPECT_EQ(table.st_nlink, 2U);
    EXPECT_TRUE(sauver(nouvelle));
    EXPECT_EQ(lireFichier(fichier), nouvelle);
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Sauvegarde, ASaveFromNothingEntersIntoAFileMadeMeanwhile)
{
    pendantLaProchaineSynchro([] {
        ecrireFichier(fichier,
                      "Ann\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n3\n127\n127\n127\n127");
    });
    const Console console("Zoe\n");
    newscore("", "", "", "", "", 127, 127, 127, 127, 127, 5);
    EXPECT_EQ(console.erreurs(), "");
    EXPECT_EQ(lireFichier(fichier),
              "Ann\nZoe\nXXXXX\nXXXXX\nXXXXX\n3\n5\n127\n127\n127");
    EXPECT_EQ(fichiersPresents(), seul);
}

// Once the new table has reached the file, a sync that fails after says
// that the record was written but may not survive a power cut, not that the
// save failed: after the rename, the directory's sync; in place, either
// sync of the table, or the directory's.
struct CasNonDurable {
    const char* nom;
    int synchro; // which sync of the table's inode or the directory fails
    bool enPlace;
    bool dossier;
};

void PrintTo(const CasNonDurable& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasNonDurable casNonDurable[] = {
    {"TheDirectoryAfterTheRename", 1, false, true},
    {"TheTableInPlace", 1, true, false},
    {"TheTableOnceCut", 2, true, false},
    {"TheDirectoryInPlace", 1, true, true},
};

class NonDurable : public Sauvegarde,
                   public ::testing::WithParamInterface<CasNonDurable> {};

TEST_P(NonDurable, ARecordInTheFileIsToldAsSuch)
{
    const CasNonDurable& cas = GetParam();
    const auto corps = [&] {
        if (cas.enPlace) {
            dossierEnLectureSeule(tableParDefaut);
        } else {
            ecrireFichier(fichier, tableParDefaut);
        }
        const ino_t table = inode(fichier);
        const ino_t dossier = inode(".");
        int vues = 0;
        fsyncEchoue([&](const Synchro& s) {
            const bool visee =
                cas.dossier ? s.inode == dossier : s.inode == table;
            return visee && ++vues == cas.synchro;
        });
        const std::string erreurs = enregistrer();
        fsyncEchoue({});
        fs::permissions(".", fs::perms(0755));
        EXPECT_EQ(erreurs, texte::nonDurable);
        // The table alone, cut to its length even where the sync before
        // the cut failed: no line ends after its last count.
        EXPECT_EQ(lireFichier(fichier),
                  "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n1\n127\n127\n127\n127");
    };
    if (cas.enPlace) {
        enUtilisateur(corps);
    } else {
        corps();
    }
}

INSTANTIATE_TEST_SUITE_P(Fichier, NonDurable,
                         ::testing::ValuesIn(casNonDurable),
                         [](const auto& info) { return info.param.nom; });

// A new file that the disk did not make durable never takes the table's
// place: the table is rewritten in place where that may be done (the lock
// held, no other name), and otherwise stays as it was, the disk's failure
// told. Where no table is given to a new file, none is synced: what stops
// the rewrite in place is told.
struct CasSynchroRatee {
    const char* nom;
    bool sansVerrous;
    bool autreNom; // the table has a second name beside it
    Bilan attendu;
    Bilan sansRenommage; // where no table is given to a new file
};

const CasSynchroRatee casSynchroRatee[] = {
    {"IsRewrittenInPlace", false, false, Bilan::faite, Bilan::faite},
    {"WithoutLocksKeepsTheOldOne", true, false, Bilan::erreurDisque,
     Bilan::sansVerrou},
    {"WithAnotherNameKeepsTheOldOne", false, true, Bilan::erreurDisque,
     Bilan::liensMultiples},
};

void PrintTo(const CasSynchroRatee& cas, std::ostream* os)
{
    *os << cas.nom;
}

class SynchroRatee : public Sauvegarde,
                     public ::testing::WithParamInterface<CasSynchroRatee> {};

TEST_P(SynchroRatee, ANewTableThatFailsToSyncNeverTakesThePlace)
{
    const CasSynchroRatee& cas = GetParam();
    ecrireFichier(fichier, tableParDefaut);
    std::vector<std::string> presents = seul;
    if (cas.autreNom) {
        fs::create_hard_link(fichier, "copie");
        presents = {"copie", fichier};
    }
    flockEchoueAvec(cas.sansVerrous ? ENOLCK : 0);
    fsyncEchoue([](const Synchro& s) { return s.nom == temporaire; });
    const Bilan bilan = bilanDe(nouvelle);
    fsyncEchoue({});
    flockEchoueAvec(0);
    const Bilan attendu =
        capacites.remplacementParRenommage ? cas.attendu : cas.sansRenommage;
    EXPECT_EQ(bilan, attendu);
    EXPECT_EQ(lireFichier(fichier),
              attendu == Bilan::faite ? nouvelle : tableParDefaut);
    EXPECT_EQ(fichiersPresents(), presents);
}

INSTANTIATE_TEST_SUITE_P(Fichier, SynchroRatee,
                         ::testing::ValuesIn(casSynchroRatee),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Sauvegarde, ANewFileThatCannotBeMadeIsAFailedSave)
{
    enUtilisateur([] {
        fs::permissions(".", fs::perms(0555));
        const bool ok = sauver(nouvelle);
        fs::permissions(".", fs::perms(0755));
        EXPECT_FALSE(ok);
        EXPECT_EQ(fichiersPresents(), std::vector<std::string>{});
    });
}

// The rename, or giving the new file the old one's owner, mode or ACL,
// fails: where that is a refusal, a name that cannot be replaced, an owner
// this system cannot name or an ACL that cannot be read or taken off, the
// table is rewritten in place; anything else keeps the old one. Neither
// leaves the temporary file. Where no table is given to a new file, none of
// these calls is made: the table is rewritten in place.
struct CasRemplacement {
    const char* nom;
    void (*panne)(int);
    int erreur;
    bool enPlace;
};

void PrintTo(const CasRemplacement& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasRemplacement casRemplacement[] = {
    {"RenameRefused", renommageEchoueAvec, EPERM, true},
    {"RenameFailed", renommageEchoueAvec, EIO, false},
    {"OwnerRefused", fchownEchoueAvec, EPERM, true},
    {"OwnerRefusedAsAccess", fchownEchoueAvec, EACCES, true},
    {"OwnerNobodyHereIs", fchownEchoueAvec, EINVAL, true},
    {"OwnerFailed", fchownEchoueAvec, EIO, false},
    {"AclUnreadable", aclEchoueAvec, EIO, true},
    // The ACL a directory's default gave the new file would stay.
    {"AclNotRemovable", retraitAclEchoueAvec, EIO, true},
    {"ModeFailed", fchmodEchoueAvec, EIO, false},
    // A mount point at the name, as a container's bind mount of one file.
    {"NameCannotBeReplaced", renommageEchoueAvec, EBUSY, true},
    {"NameOnAnotherMount", renommageEchoueAvec, EXDEV, true},
};

class Remplacement : public Sauvegarde,
                     public ::testing::WithParamInterface<CasRemplacement> {};

TEST_P(Remplacement, FailsLateAndLeavesNoTemporaryFile)
{
    const CasRemplacement& cas = GetParam();
    if (!estRoot()) {
        GTEST_SKIP() << "needs root, to give the file another owner";
    }
    ecrireFichier(fichier, tableParDefaut);
    // Another user's file, so that the new one must be given its owner.
    ASSERT_EQ(::chown(fichierScores, 5001, 5001), 0);
    const ino_t avant = inode(fichier);
    cas.panne(cas.erreur);
    const bool ok = sauver(nouvelle);
    cas.panne(0);
    const bool enPlace = cas.enPlace || !capacites.remplacementParRenommage;
    EXPECT_EQ(ok, enPlace);
    EXPECT_EQ(lireFichier(fichier), enPlace ? nouvelle : tableParDefaut);
    EXPECT_EQ(inode(fichier), avant);
    EXPECT_EQ(fichiersPresents(), seul);
}

INSTANTIATE_TEST_SUITE_P(Fichier, Remplacement,
                         ::testing::ValuesIn(casRemplacement),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Sauvegarde, AFifoWhoseReaderLeavesIsAFailedSaveNotASignal)
{
    ASSERT_EQ(::mkfifo(fichierScores, 0644), 0);
    // The write hook closes this end.
    lecteurPartAvantLEcriture(::open(fichierScores, O_RDONLY | O_NONBLOCK));
    static_cast<void>(std::signal(SIGPIPE, SIG_DFL));
    EXPECT_FALSE(sauver(nouvelle));
    EXPECT_TRUE(fs::is_fifo(fichier));
    EXPECT_EQ(fichiersPresents(), seul);
}

} // namespace
