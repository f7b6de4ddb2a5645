// The score file: start-up check, load, listing and the safe save, each in a
// fresh working directory.
#include "fichier.h"
#include "jeu.h"
#include "main.h"
#include "outils.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class Scores : public ::testing::Test {
protected:
    DossierTemporaire dossier;
};

TEST_F(Scores, StartUpCreatesTheDefaultTable)
{
    const Console console("");
    verifierScores();
    EXPECT_EQ(lireFichier(fichierScores), tableParDefaut);
    EXPECT_EQ(lireFichier(fichierScores).size(), 49U);
    EXPECT_EQ(console.sortie(), "");
}

TEST_F(Scores, StartUpLeavesAnExistingFileAlone)
{
    for (const std::string contenu : {"", "pas une table", "A\r\nB\r\n"}) {
        ecrireFichier(fichierScores, contenu);
        verifierScores();
        EXPECT_EQ(lireFichier(fichierScores), contenu);
    }
}

TEST_F(Scores, StartUpDoesNotCreateThroughADanglingLink)
{
    fs::create_symlink("ailleurs", fichierScores);
    verifierScores();
    EXPECT_FALSE(existe("ailleurs"));
    EXPECT_TRUE(fs::is_symlink(fichierScores));
}

TEST_F(Scores, StartUpLeavesAnUnreadableFileAlone)
{
    if (estRoot()) {
        GTEST_SKIP() << "root reads any file, so none is unreadable";
    }
    ecrireFichier(fichierScores, "Ann\n");
    fs::permissions(fichierScores, fs::perms::owner_write);
    verifierScores();
    fs::permissions(fichierScores, fs::perms::owner_all);
    EXPECT_EQ(lireFichier(fichierScores), "Ann\n");
}

TEST_F(Scores, StartUpRemovesAHalfWrittenDefaultTable)
{
    bool cree = true;
    {
        const LimiteTaille limite(20);
        cree = creerFichier(fichierScores, tableParDefaut);
    }
    EXPECT_FALSE(cree);
    EXPECT_FALSE(existe(fichierScores));
}

// The load, from given bytes, into values that a previous load had set.
struct CasLecture {
    const char* nom;
    std::string contenu;
    std::array<std::string, 5> champions;
    std::array<int, 5> records;
};

const std::array<std::string, 5> avant{"a", "b", "c", "d", "e"};
const std::array<int, 5> avantR{1, 2, 3, 4, 5};

// Names the case in test reports.
void PrintTo(const CasLecture& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasLecture casLecture[] = {
    {"DefaultTable",
     "XXXXX\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n127\n127\n127\n127\n127",
     {"XXXXX", "XXXXX", "XXXXX", "XXXXX", "XXXXX"},
     {127, 127, 127, 127, 127}},
    {"FinalNewline",
     "A\nB\nC\nD\nE\n6\n7\n8\n9\n10\n",
     {"A", "B", "C", "D", "E"},
     {6, 7, 8, 9, 10}},
    {"CrlfKeepsTheReturnInNames",
     "A\r\nB\r\nC\r\nD\r\nE\r\n6\r\n7\r\n8\r\n9\r\n10",
     {"A\r", "B\r", "C\r", "D\r", "E\r"},
     {6, 7, 8, 9, 10}},
    {"NamesWithSpacesAndOddBytes",
     "Jean Dupont\nN\0L\n\xE9t\xE9\n\xFF\nE\n6\n7\n8\n9\n10"s,
     {"Jean Dupont", "N\0L"s, "\xE9t\xE9", "\xFF", "E"},
     {6, 7, 8, 9, 10}},
    {"EmptyFileEmptiesTheFirstNameOnly", "", {"", "b", "c", "d", "e"}, avantR},
    {"TwoLinesWithNewline", "Ann\nBob\n", {"Ann", "Bob", "", "d", "e"}, avantR},
    {"TwoLinesWithoutNewline",
     "Ann\nBob",
     {"Ann", "Bob", "c", "d", "e"},
     avantR},
    {"CountNotANumberIsZeroThenStops",
     "A\nB\nC\nD\nE\n9\nx\n7\n7\n7",
     {"A", "B", "C", "D", "E"},
     {9, 0, 3, 4, 5}},
    {"CountOutOfRangeClampsThenStops",
     "A\nB\nC\nD\nE\n99999999999\n7\n7\n7\n7",
     {"A", "B", "C", "D", "E"},
     {INT_MAX, 2, 3, 4, 5}},
    {"NegativeCountOutOfRange",
     "A\nB\nC\nD\nE\n-7\n-99999999999\n7\n7\n7",
     {"A", "B", "C", "D", "E"},
     {-7, INT_MIN, 3, 4, 5}},
    {"FewerCountsKeepTheRest",
     "A\nB\nC\nD\nE\n6\n7",
     {"A", "B", "C", "D", "E"},
     {6, 7, 3, 4, 5}},
};

// Loads the score file into values that a previous load had set.
std::pair<std::array<std::string, 5>, std::array<int, 5>> charger()
{
    std::array<std::string, 5> c = avant;
    std::array<int, 5> r = avantR;
    std::ifstream Records(fichierScores);
    lireScores(Records, c[0], c[1], c[2], c[3], c[4], r[0], r[1], r[2], r[3],
               r[4]);
    return {c, r};
}

class LectureCas : public ::testing::TestWithParam<CasLecture> {
protected:
    DossierTemporaire dossier;
};

TEST_P(LectureCas, LoadsWhatTheFileHolds)
{
    const CasLecture& cas = GetParam();
    ecrireFichier(fichierScores, cas.contenu);
    const auto [c, r] = charger();
    EXPECT_EQ(c, cas.champions);
    EXPECT_EQ(r, cas.records);
}

INSTANTIATE_TEST_SUITE_P(Lecture, LectureCas, ::testing::ValuesIn(casLecture),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Scores, LoadOfAMissingFileKeepsEverything)
{
    const auto [c, r] = charger();
    EXPECT_EQ(c, avant);
    EXPECT_EQ(r, avantR);
}

TEST_F(Scores, LoadOfADirectoryKeepsEverything)
{
    fs::create_directory(fichierScores);
    const auto [c, r] = charger();
    EXPECT_EQ(r, avantR);
}

TEST_F(Scores, ListingShowsEachEntryOnItsLine)
{
    const Console console("");
    afficherScores("Alice", "Jean Dupont", "", "XXXXX", "XXXXX", 3, -4, 127,
                   2147483647, 127);
    EXPECT_EQ(console.sortie(), "\n\nAlice : 3\nJean Dupont : -4\n : 127\n"
                                "XXXXX : 2147483647\nXXXXX : 127\n");
}

// The save.

const std::string nouvelle =
    "Zoe\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n3\n127\n127\n127\n127";

fs::perms droits(const std::string& nom)
{
    return fs::status(nom).permissions() & fs::perms::mask;
}

TEST_F(Scores, SaveCreatesAFileUnderTheUmask)
{
    const mode_t ancien = ::umask(027);
    const bool ok = remplacerFichier(fichierScores, nouvelle);
    ::umask(ancien);
    ASSERT_TRUE(ok);
    EXPECT_EQ(lireFichier(fichierScores), nouvelle);
    EXPECT_EQ(droits(fichierScores), fs::perms(0640));
}

TEST_F(Scores, SaveKeepsThePermissionBits)
{
    ecrireFichier(fichierScores, tableParDefaut);
    fs::permissions(fichierScores, fs::perms(0604));
    ASSERT_TRUE(remplacerFichier(fichierScores, nouvelle));
    EXPECT_EQ(lireFichier(fichierScores), nouvelle);
    EXPECT_EQ(droits(fichierScores), fs::perms(0604));
    EXPECT_EQ(fichiersPresents(), std::vector<std::string>{fichierScores});
}

TEST_F(Scores, SaveReplacesTheTargetOfALink)
{
    fs::create_directory("jeux");
    ecrireFichier("jeux/tarvel", tableParDefaut);
    fs::create_symlink("jeux/tarvel", fichierScores);
    ASSERT_TRUE(remplacerFichier(fichierScores, nouvelle));
    EXPECT_TRUE(fs::is_symlink(fichierScores));
    EXPECT_EQ(lireFichier("jeux/tarvel"), nouvelle);
    EXPECT_EQ(fs::directory_iterator("jeux")->path().filename(), "tarvel");
}

TEST_F(Scores, SaveThroughADanglingLinkCreatesItsTarget)
{
    fs::create_symlink("ailleurs", fichierScores);
    ASSERT_TRUE(remplacerFichier(fichierScores, nouvelle));
    EXPECT_TRUE(fs::is_symlink(fichierScores));
    EXPECT_EQ(lireFichier("ailleurs"), nouvelle);
}

TEST_F(Scores, SaveFailsOnADirectoryAndLeavesIt)
{
    fs::create_directory(fichierScores);
    EXPECT_FALSE(remplacerFichier(fichierScores, nouvelle));
    EXPECT_TRUE(fs::is_directory(fichierScores));
    EXPECT_EQ(fichiersPresents(), std::vector<std::string>{fichierScores});
}

TEST_F(Scores, SaveFailsOnAReadOnlyFileAndLeavesIt)
{
    if (estRoot()) {
        GTEST_SKIP() << "root writes any file, so none is read-only";
    }
    ecrireFichier(fichierScores, tableParDefaut);
    fs::permissions(fichierScores, fs::perms(0444));
    EXPECT_FALSE(remplacerFichier(fichierScores, nouvelle));
    EXPECT_EQ(lireFichier(fichierScores), tableParDefaut);
}

TEST_F(Scores, SaveInAReadOnlyDirectoryRewritesInPlace)
{
    if (estRoot()) {
        GTEST_SKIP() << "root writes in any directory, so none is read-only";
    }
    ecrireFichier(fichierScores, tableParDefaut);
    fs::permissions(".", fs::perms(0555));
    const bool ok = remplacerFichier(fichierScores, nouvelle);
    fs::permissions(".", fs::perms(0755));
    EXPECT_TRUE(ok);
    EXPECT_EQ(lireFichier(fichierScores), nouvelle);
}

TEST_F(Scores, SaveCutShortByTheFileSizeLimitKeepsTheOldTable)
{
    ecrireFichier(fichierScores, tableParDefaut);
    bool ok = true;
    {
        const LimiteTaille limite(30);
        ok = remplacerFichier(fichierScores, nouvelle);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(lireFichier(fichierScores), tableParDefaut);
    EXPECT_EQ(fichiersPresents(), std::vector<std::string>{fichierScores});
}

} // namespace
