// The rules, one game and the entry of a record, run in-process with the
// console redirected and a fresh working directory for each test, on every
// system. The score file's line ends are the system's.
#include "commun/outils.h"
#include "commun/textes.h"
#include "jeu/jeu.h"
#include "jeu/main.h"
#include "jeu/scores.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

namespace {

using namespace texte;

TEST(Regles, SixLinesWithOneLatin1Byte)
{
    const Console console("");
    regles();
    EXPECT_EQ(console.sortie(), reglesTexte);
}

// A game whose secret is known: it is replayed until the clock shows the
// same second before and after it, so the seed it took is the one predicted.
struct Partie {
    int secret;
    int essais;
    std::string sortie;
    std::string reste;
};

Partie jouer(int diff, const std::function<std::string(int)>& entree)
{
    for (int tentative = 0; tentative < 100; ++tentative) {
        const std::time_t avant = std::time(nullptr);
        const int secret = secretPour(diff, static_cast<long>(avant));
        Console console(entree(secret));
        const int essais = jeu(diff);
        if (std::time(nullptr) == avant) {
            return {secret, essais, console.sortie(), resteEntree()};
        }
    }
    ADD_FAILURE() << "the clock never stood still for a whole game";
    return {};
}

struct CasJeu {
    const char* nom;
    int diff;
    std::function<std::string(int)> entree;
    // Expected tries and hints, knowing the secret.
    std::function<std::pair<int, std::string>(int)> attendu;
};

class JeuCas : public ::testing::TestWithParam<CasJeu> {
protected:
    DossierTemporaire dossier;
};

TEST_P(JeuCas, CountsTriesAndHints)
{
    const CasJeu& cas = GetParam();
    const Partie partie = jouer(cas.diff, cas.entree);
    const auto [essais, indices] = cas.attendu(partie.secret);
    EXPECT_EQ(partie.essais, essais) << "secret " << partie.secret;
    EXPECT_EQ(partie.sortie, question + indices) << "secret " << partie.secret;
}

std::string fois(const std::string& jeton, int n)
{
    return indices(jeton + "\n", n);
}

// Names the case in test reports.
void PrintTo(const CasJeu& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasJeu casJeu[] = {
    {"FirstGuessRight", 2, [](int s) { return std::to_string(s) + "\n"; },
     [](int) { return std::make_pair(1, std::string()); }},
    {"FacileSecretIsModulo51", 1,
     [](int s) { return std::to_string(s) + "\n"; },
     [](int) { return std::make_pair(1, std::string()); }},
    {"OutOfRangeGuessesGetHints", 2,
     [](int s) { return "-5\n500\n" + std::to_string(s) + "\n"; },
     [](int) { return std::make_pair(3, plusGrand + plusPetit); }},
    {"RightOnThe127thTry", 2,
     [](int s) { return fois("500", 126) + std::to_string(s) + "\n"; },
     [](int) { return std::make_pair(127, indices(plusPetit, 126)); }},
    {"Wrong127thTryEndsWithoutHint", 2, [](int) { return fois("500", 130); },
     [](int) { return std::make_pair(127, indices(plusPetit, 126)); }},
    {"LettersStoreZeroAndStopInput", 2,
     [](int s) { return "abc\n" + std::to_string(s) + "\n"; },
     [](int s) {
         return s == 0 ? std::make_pair(1, std::string())
                       : std::make_pair(127, indices(plusGrand, 126));
     }},
    {"HugeNumberClampsAndStopsInput", 2,
     [](int s) { return "99999999999\n" + std::to_string(s) + "\n"; },
     [](int) { return std::make_pair(127, indices(plusPetit, 126)); }},
    {"NoInputAtAll", 2, [](int) { return std::string(); },
     [](int) { return std::make_pair(127, indices(plusPetit, 126)); }},
};

INSTANTIATE_TEST_SUITE_P(Jeu, JeuCas, ::testing::ValuesIn(casJeu),
                         [](const auto& info) { return info.param.nom; });

TEST(Jeu, ReadsNothingAfterTheLastTry)
{
    const Partie partie =
        jouer(2, [](int) { return fois("500", 127) + "suite"; });
    EXPECT_EQ(partie.essais, 127);
    EXPECT_EQ(partie.reste, "\nsuite");
}

TEST(Jeu, NormalSecretsReachBeyond50)
{
    // Over consecutive seeds the Normal draw must use the whole 0..100.
    bool auDela = false;
    for (long t = 1700000000; t < 1700000200 && !auDela; ++t) {
        auDela = secretPour(2, t) > 50;
    }
    ASSERT_TRUE(auDela);
}

// newscore, from a given table, result and typed answer.
struct CasRecord {
    const char* nom;
    std::array<std::string, 5> champions;
    std::array<int, 5> records;
    int score;
    std::string entree;
    std::string sortie;
    // The score file's text afterwards; nothing when it is left as it was.
    std::optional<std::string> fichier;
    std::string reste; // standard input left unread
};

const std::array<std::string, 5> defaut{"XXXXX", "XXXXX", "XXXXX", "XXXXX",
                                        "XXXXX"};
const std::array<std::string, 5> abcde{"A", "B", "C", "D", "E"};

std::string place(int n)
{
    return "Felicitation, vous venez de decrocher la " + std::to_string(n) +
           "e place !\n";
}

std::string table(const std::array<std::string, 5>& noms,
                  const std::array<int, 5>& comptes)
{
    std::string texte;
    for (const auto& nom : noms) {
        texte += nom + "\n";
    }
    for (std::size_t i = 0; i < comptes.size(); ++i) {
        texte += std::to_string(comptes.at(i)) + (i < 4 ? "\n" : "");
    }
    return texte;
}

// Names the case in test reports.
void PrintTo(const CasRecord& cas, std::ostream* os)
{
    *os << cas.nom;
}

const CasRecord casRecord[] = {
    {"DefaultTableFirstPlace",
     defaut,
     {127, 127, 127, 127, 127},
     7,
     "Alice\n",
     premiere + nom,
     "Alice\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n7\n127\n127\n127\n127",
     "\n"},
    {"Only127StaysOut",
     defaut,
     {127, 127, 127, 127, 127},
     127,
     "Alice\n",
     "Vous n'avez battu aucun record...Desole !\n",
     std::nullopt,
     "Alice\n"},
    {"EqualCountStaysAbove",
     abcde,
     {5, 8, 8, 20, 30},
     8,
     "Zoe\n",
     place(4) + nom,
     table({"A", "B", "C", "Zoe", "D"}, {5, 8, 8, 8, 20}),
     "\n"},
    {"BeatsOnlyTheFifth",
     abcde,
     {1, 2, 3, 4, 50},
     10,
     "Zoe\n",
     place(5) + nom,
     table({"A", "B", "C", "D", "Zoe"}, {1, 2, 3, 4, 10}),
     "\n"},
    {"UnsortedTableIsNotSorted",
     abcde,
     {50, 10, 127, 127, 127},
     20,
     "Zoe\n",
     premiere + nom,
     table({"Zoe", "A", "B", "C", "D"}, {20, 50, 10, 127, 127}),
     "\n"},
    {"SecondPlace",
     abcde,
     {1, 10, 20, 30, 40},
     5,
     "Zoe\n",
     place(2) + nom,
     table({"A", "Zoe", "B", "C", "D"}, {1, 5, 10, 20, 30}),
     "\n"},
    {"ThirdPlace",
     abcde,
     {1, 2, 10, 20, 30},
     5,
     "Zoe\n",
     place(3) + nom,
     table({"A", "B", "Zoe", "C", "D"}, {1, 2, 5, 10, 20}),
     "\n"},
    {"NoNameEntersTheNameOfAnEmptyPlace",
     abcde,
     {1, 10, 20, 30, 40},
     5,
     "",
     place(2) + nom,
     table({"A", "XXXXX", "B", "C", "D"}, {1, 5, 10, 20, 30}),
     ""},
    {"NoNameAtThirdPlace",
     abcde,
     {1, 2, 10, 20, 30},
     5,
     "",
     place(3) + nom,
     table({"A", "B", "XXXXX", "C", "D"}, {1, 2, 5, 10, 20}),
     ""},
    {"NoNameAtFourthPlace",
     abcde,
     {1, 2, 3, 20, 30},
     5,
     "",
     place(4) + nom,
     table({"A", "B", "C", "XXXXX", "D"}, {1, 2, 3, 5, 20}),
     ""},
    {"NoNameAtFifthPlace",
     abcde,
     {1, 2, 3, 4, 50},
     10,
     " \n\t",
     place(5) + nom,
     table({"A", "B", "C", "D", "XXXXX"}, {1, 2, 3, 4, 10}),
     ""},
    {"TwoWordNameKeepsTheFirst",
     defaut,
     {127, 127, 127, 127, 127},
     3,
     "Jean Dupont\n",
     premiere + nom,
     "Jean\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n3\n127\n127\n127\n127",
     " Dupont\n"},
    {"ExtremeCountsInDecimal",
     abcde,
     {-3, 0, 5, 2147483647, -2147483648},
     6,
     "Zoe\n",
     place(4) + nom,
     table({"A", "B", "C", "Zoe", "D"}, {-3, 0, 5, 6, 2147483647}),
     "\n"},
};

class RecordCas : public ::testing::TestWithParam<CasRecord> {
protected:
    DossierTemporaire dossier;
};

TEST_P(RecordCas, EntersTheResult)
{
    const CasRecord& cas = GetParam();
    const std::string avant = table(cas.champions, cas.records);
    ecrireFichier(fichierScores, avant);
    Console console(cas.entree);
    const auto& c = cas.champions;
    const auto& r = cas.records;
    newscore(c[0], c[1], c[2], c[3], c[4], r[0], r[1], r[2], r[3], r[4],
             cas.score);
    EXPECT_EQ(console.sortie(), cas.sortie);
    EXPECT_EQ(console.erreurs(), "");
    EXPECT_EQ(lireFichier(fichierScores),
              cas.fichier ? texteSurDisque(*cas.fichier) : avant);
    EXPECT_EQ(resteEntree(), cas.reste);
    EXPECT_EQ(fichiersPresents(),
              cas.fichier ? apresUneSauvegarde
                          : std::vector<std::string>{fichierScores});
}

INSTANTIATE_TEST_SUITE_P(Newscore, RecordCas, ::testing::ValuesIn(casRecord),
                         [](const auto& info) { return info.param.nom; });

// A whole run from the score file `table`, whose one Normal game takes
// `essais` tries: wrong guesses, then the secret, which the clock tells;
// replayed, from the same score file, until the clock shows the same second
// before and after it. Returns the run's output.
std::string partieEn(int essais, const std::string& nom,
                     const std::string& table)
{
    for (int tentative = 0; tentative < 100; ++tentative) {
        ecrireFichier(fichierScores, table);
        const std::time_t avant = std::time(nullptr);
        const int secret = secretPour(2, static_cast<long>(avant));
        std::string entree = "x\n2\n";
        for (int i = 1; i < essais; ++i) {
            entree += std::to_string(secret + 1) + "\n";
        }
        entree += std::to_string(secret) + "\n" + nom + "\nnon\n";
        const Console console(entree);
        dialogue();
        if (std::time(nullptr) == avant) {
            return console.sortie();
        }
    }
    ADD_FAILURE() << "the clock never stood still for a whole run";
    return {};
}

// The driver hands newscore the table as loaded, each count in its place:
// a result is announced at the place it takes, and entered there.
class Place : public ::testing::TestWithParam<int> {
protected:
    DossierTemporaire dossier;
};

TEST_P(Place, AResultIsAnnouncedAtThePlaceItTakes)
{
    const int n = GetParam();
    const std::array<int, 5> comptes{10, 20, 30, 40, 50};
    const std::string sortie =
        partieEn(10 * n - 5, "Zoe", texteSurDisque(table(abcde, comptes)));
    EXPECT_NE(sortie.find((n == 1 ? premiere : place(n)) + nom),
              std::string::npos)
        << sortie;
    std::array<std::string, 5> noms = abcde;
    std::array<int, 5> apres = comptes;
    for (int i = 4; i >= n; --i) {
        noms.at(i) = noms.at(i - 1);
        apres.at(i) = apres.at(i - 1);
    }
    noms.at(n - 1) = "Zoe";
    apres.at(n - 1) = 10 * n - 5;
    EXPECT_EQ(lireFichier(fichierScores), texteSurDisque(table(noms, apres)));
}

INSTANTIATE_TEST_SUITE_P(Newscore, Place, ::testing::Range(1, 6));

// A name is kept as typed, up to 255 bytes, and never cut in the middle of
// a UTF-8 character, so that five names and their counts always load whole.
struct CasNom {
    const char* nom;
    // cppcheck-suppress unusedStructMember ; read through GetParam()
    std::string mot;
    // cppcheck-suppress unusedStructMember ; read through GetParam()
    std::string garde;
};

void PrintTo(const CasNom& cas, std::ostream* os)
{
    *os << cas.nom;
}

const std::string a254(254, 'a');

const CasNom casNoms[] = {
    {"Short", "Zoe", "Zoe"},
    {"Exactly255", std::string(255, 'a'), std::string(255, 'a')},
    {"LongAscii", std::string(70000, 'a'), std::string(255, 'a')},
    {"TwoByteCharacterAcrossTheCut", a254 + "\xC3\xA9" + "zz", a254},
    {"TwoByteCharacterJustBefore", std::string(253, 'a') + "\xC3\xA9" + "z",
     std::string(253, 'a') + "\xC3\xA9"},
    {"FourByteCharacterAcrossTheCut",
     std::string(253, 'a') + "\xF0\x9F\x98\x80" + "z", std::string(253, 'a')},
    {"Latin1BytesAreNotUtf8", std::string(300, '\xB0'),
     std::string(255, '\xB0')},
};

class NomTape : public ::testing::TestWithParam<CasNom> {};

TEST_P(NomTape, IsCutTo255BytesWithoutSplittingACharacter)
{
    EXPECT_EQ(nomDeJoueur(GetParam().mot), GetParam().garde);
}

INSTANTIATE_TEST_SUITE_P(Newscore, NomTape, ::testing::ValuesIn(casNoms),
                         [](const auto& info) { return info.param.nom; });

TEST(Newscore, RecreatesADeletedFileFromTheTableItWasGiven)
{
    const DossierTemporaire dossier;
    const Console console("Alice\n");
    newscore("A", "B", "C", "D", "E", 1, 2, 3, 4, 50, 9);
    EXPECT_EQ(
        lireFichier(fichierScores),
        texteSurDisque(table({"A", "B", "C", "D", "Alice"}, {1, 2, 3, 4, 9})));
}

TEST(Newscore, AFailedSaveIsReportedOnStandardErrorOnly)
{
    const DossierTemporaire dossier;
    // A directory in the file's place: no save can replace it.
    std::filesystem::create_directory(fichierScores);
    const Console console("Alice\n");
    newscore("A", "B", "C", "D", "E", 1, 2, 3, 4, 50, 9);
    EXPECT_EQ(console.sortie(), place(5) + nom);
    EXPECT_EQ(console.erreurs(), texte::echec + texte::dossierALaPlace);
    EXPECT_TRUE(std::filesystem::is_directory(fichierScores));
    EXPECT_EQ(fichiersPresents(), apresUneSauvegarde);
}

} // namespace
