// The save of the score file, in-process, each test in a fresh working
// directory: the rename and its fallbacks, modes, links and special files,
// the entry of a result into a table another run changed, and the leftovers
// of saves that never finished.
#include "fichier.h"
#include "jeu.h"
#include "main.h"
#include "outils.h"
#include "scores.h"
#include "systeme.h"
#include "table.h"
#include "textes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string fichier = fichierScores;
const std::vector<std::string> seul{fichier};

const std::string nouvelle =
    "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n3\n127\n127\n127\n127";

// Saves `contenu`, whatever the file holds.
bool sauver(const std::string& contenu)
{
    return remplacerFichier(fichierScores, [&](const std::string*) {
        return std::optional<std::string>(contenu);
    });
}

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

TEST_F(Sauvegarde, ThroughADanglingLinkCreatesItsTarget)
{
    fs::create_symlink("ailleurs", fichier);
    ASSERT_TRUE(sauver(nouvelle));
    EXPECT_TRUE(fs::is_symlink(fichier));
    EXPECT_EQ(lireFichier("ailleurs"), nouvelle);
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
    ecrireFichier(fichier, tableParDefaut);
    fs::create_hard_link(fichier, "copie");
    ASSERT_TRUE(sauver(nouvelle));
    EXPECT_EQ(lireFichier(fichier), nouvelle);
    EXPECT_EQ(lireFichier("copie"), tableParDefaut);
}

TEST_F(Sauvegarde, SyncsTheNewTableBeforeItTakesThePlaceOfTheOld)
{
    ecrireFichier(fichier, tableParDefaut);
    synchrosFaites();
    ASSERT_TRUE(sauver(nouvelle));
    const ino_t enPlace = inode(fichier);
    bool synchronise = false;
    for (const Synchro& s : synchrosFaites()) {
        synchronise =
            synchronise || (s.inode == enPlace && !s.dejaEnPlace &&
                            s.taille == static_cast<off_t>(nouvelle.size()));
    }
    EXPECT_TRUE(synchronise);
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

TEST_F(Sauvegarde, InPlaceRewriteReportsAFailedClose)
{
    enUtilisateur([] {
        dossierEnLectureSeule(tableParDefaut);
        closeEchouePour(inode(fichier));
        const bool ok = sauver(nouvelle);
        closeEchouePour(0);
        fs::permissions(".", fs::perms(0755));
        EXPECT_FALSE(ok);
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
    EXPECT_EQ(console.erreurs(), "");
    EXPECT_EQ(lireFichier(fichier), cas.apres ? *cas.apres : *cas.ensuite);
    EXPECT_EQ(fichiersPresents(), seul);
}

INSTANTIATE_TEST_SUITE_P(Fichier, Fusion, ::testing::ValuesIn(casFusion),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Sauvegarde, RemovesOnlyTheStaleTemporaryFilesBesideTheScoreFile)
{
    ecrireFichier(fichier, tableParDefaut);
    const std::vector<std::string> gardes{
        fichier + ".Ab12C",  fichier + ".Ab12Cd7", fichier + ".Ab-2Cd",
        fichier + ".EnCour", fichier + ".Lien01",  fichier + "XAb12Cd",
        "autre.Ab12Cd",
    };
    for (const std::string& nom : gardes) {
        if (nom != fichier + ".Lien01") {
            ecrireFichier(nom, "a garder");
        }
    }
    fs::create_symlink("autre.Ab12Cd", fichier + ".Lien01");
    fs::create_directory(fichier + ".Dossie");
    ecrireFichier(fichier + ".Ab12Cd", "perime");
    ecrireFichier(fichier + ".zz99ZZ", "");
    // A save still at work holds its temporary file locked.
    const int enCours = ::open((fichier + ".EnCour").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(enCours, LOCK_EX), 0);

    const bool ok = sauver(nouvelle);
    ::close(enCours);
    EXPECT_TRUE(ok);
    EXPECT_EQ(lireFichier(fichier), nouvelle);
    std::vector<std::string> attendus = gardes;
    attendus.push_back(fichier);
    attendus.push_back(fichier + ".Dossie");
    std::sort(attendus.begin(), attendus.end());
    EXPECT_EQ(fichiersPresents(), attendus);
    EXPECT_EQ(lireFichier("autre.Ab12Cd"), "a garder");
}

} // namespace
