// The score file: start-up check, load and listing, each in a fresh working
// directory.
#include "fichier.h"
#include "jeu.h"
#include "main.h"
#include "outils.h"
#include "outils_posix.h"
#include "scores.h"
#include "systeme.h"
#include "table.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <filesystem>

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

TEST_F(Scores, FollowsAChainOfFortyLinksAsTheKernelDoesAndNoMore)
{
    // A one-letter name at the end: a link may hold a single byte.
    ecrireFichier("t", "Ann\nB\nC\nD\nE\n1\n2\n3\n4\n5");
    for (const int liens : {40, 41}) {
        SCOPED_TRACE(std::to_string(liens) + " links");
        // The score file, then lien1, lien2... each a link to the next.
        std::string suivant = "t";
        for (int i = liens - 1; i >= 0; --i) {
            const std::string nom =
                i == 0 ? fichierScores : "lien" + std::to_string(i);
            fs::remove(nom);
            fs::create_symlink(suivant, nom);
            suivant = nom;
        }
        const Table t = charger({{"a", "b", "c", "d", "e"}, {9, 9, 9, 9, 9}});
        EXPECT_EQ(t.champions[0], liens == 40 ? "Ann" : "a");
    }
}

TEST_F(Scores, FollowsTheLongestLinkTheKernelMakes)
{
    ecrireFichier("t", "Ann\nB\nC\nD\nE\n1\n2\n3\n4\n5");
    std::string cible;
    while (cible.size() + 1 < PATH_MAX - 1) {
        cible += "./";
    }
    cible += "t";
    ASSERT_EQ(cible.size(), PATH_MAX - 1U);
    fs::create_symlink(cible, fichierScores);
    const Table t = charger({{"a", "b", "c", "d", "e"}, {9, 9, 9, 9, 9}});
    EXPECT_EQ(t.champions[0], "Ann");
}

TEST_F(Scores, StartUpLeavesAnExistingFileAlone)
{
    for (const std::string contenu : {"", "pas une table", "A\r\nB\r\n"}) {
        ecrireFichier(fichierScores, contenu);
        verifierScores();
        EXPECT_EQ(lireFichier(fichierScores), contenu);
    }
}

TEST_F(Scores, StartUpCreatesTheTableWhereADanglingLinkLeads)
{
    fs::create_directory("jeux");
    fs::create_symlink("jeux/tarvel", "lien");
    fs::create_symlink("lien", fichierScores);
    verifierScores();
    EXPECT_TRUE(fs::is_symlink(fichierScores));
    EXPECT_TRUE(fs::is_symlink("lien"));
    EXPECT_EQ(lireFichier("jeux/tarvel"), tableParDefaut);
}

TEST_F(Scores, StartUpLeavesAnUnreadableFileAlone)
{
    enUtilisateur([] {
        ecrireFichier(fichierScores, "Ann\n");
        fs::permissions(fichierScores, fs::perms::owner_write);
        verifierScores();
        fs::permissions(fichierScores, fs::perms::owner_all);
        EXPECT_EQ(lireFichier(fichierScores), "Ann\n");
    });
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

// Values that a previous load had set.
const Table avantTable{avant, avantR};

class LectureCas : public ::testing::TestWithParam<CasLecture> {
protected:
    DossierTemporaire dossier;
};

TEST_P(LectureCas, LoadsWhatTheFileHolds)
{
    const CasLecture& cas = GetParam();
    ecrireFichier(fichierScores, cas.contenu);
    const Table t = charger(avantTable);
    EXPECT_EQ(t.champions, cas.champions);
    EXPECT_EQ(t.records, cas.records);
}

INSTANTIATE_TEST_SUITE_P(Lecture, LectureCas, ::testing::ValuesIn(casLecture),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Scores, LoadOfAMissingFileKeepsEverything)
{
    const Table t = charger(avantTable);
    EXPECT_EQ(t.champions, avant);
    EXPECT_EQ(t.records, avantR);
}

TEST_F(Scores, LoadOfADirectoryKeepsEverything)
{
    fs::create_directory(fichierScores);
    EXPECT_EQ(charger(avantTable).records, avantR);
}

// A table followed by a gigabyte (a hole, which takes no disk): the start-up
// check reads nothing, a load and a save's reread read what the table takes.
const std::string tableSuivie = "Ann\nB\nC\nD\nE\n1\n2\n3\n4\n50\n";

struct CasQueue {
    const char* nom;
    void (*faire)();
};

void PrintTo(const CasQueue& cas, std::ostream* os)
{
    *os << cas.nom;
}

void chargerLaTable()
{
    const Table t = charger({});
    EXPECT_EQ(t.champions,
              (std::array<std::string, 5>{"Ann", "B", "C", "D", "E"}));
    EXPECT_EQ(t.records, (std::array<int, 5>{1, 2, 3, 4, 50}));
}

void enregistrerUnRecord()
{
    const Console console("Zoe\n");
    newscore("XXXXX", "XXXXX", "XXXXX", "XXXXX", "XXXXX", 127, 127, 127, 127,
             127, 10);
    EXPECT_EQ(console.erreurs(), "");
    EXPECT_EQ(lireFichier(fichierScores), "Ann\nB\nC\nD\nZoe\n1\n2\n3\n4\n10");
}

const CasQueue casQueue[] = {
    {"StartUpCheck", verifierScores},
    {"Load", chargerLaTable},
    {"SavesReread", enregistrerUnRecord},
};

class Queue : public Scores, public ::testing::WithParamInterface<CasQueue> {};

TEST_P(Queue, ReadsOnlyTheTable)
{
    const CasQueue& cas = GetParam();
    ecrireFichier(fichierScores, tableSuivie);
    fs::resize_file(fichierScores, 1ULL << 30);
    const unsigned long long dejaLus = octetsLus();
    cas.faire();
    EXPECT_LT(octetsLus() - dejaLus, 65536ULL);
}

INSTANTIATE_TEST_SUITE_P(Fichier, Queue, ::testing::ValuesIn(casQueue),
                         [](const auto& info) { return info.param.nom; });

TEST_F(Scores, LoadsTheWholeTableThroughShortReads)
{
    ecrireFichier(fichierScores, tableSuivie);
    entreesSortiesCourtes(1);
    const Table t = charger({});
    entreesSortiesCourtes(0);
    EXPECT_EQ(t.champions,
              (std::array<std::string, 5>{"Ann", "B", "C", "D", "E"}));
    EXPECT_EQ(t.records, (std::array<int, 5>{1, 2, 3, 4, 50}));
}

TEST_F(Scores, ListingShowsEachEntryOnItsLine)
{
    const Console console("");
    afficherScores("Alice", "Jean Dupont", "", "XXXXX", "XXXXX", 3, -4, 127,
                   2147483647, 127);
    EXPECT_EQ(console.sortie(), "\n\nAlice : 3\nJean Dupont : -4\n : 127\n"
                                "XXXXX : 2147483647\nXXXXX : 127\n");
}

} // namespace
