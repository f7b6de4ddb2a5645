// Faults: a save cut short, a score file that turns into a directory or
// vanishes between games, hostile file content and hostile standard input.
// Whatever happens, the run ends with the banner and status 0, no record
// that could be read is lost, and no temporary file is left behind.
#include "commun/enfant.h"
#include "commun/outils.h"
#include "jeu/jeu.h"
#include "jeu/main.h"
#include "jeu/scores.h"
#include "sauvegarde/systeme.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace texte;

namespace {

const std::string fichier = fichierScores;
const std::vector<std::string> seul{fichier};

class Pannes : public ::testing::Test {
protected:
    DossierTemporaire dossier;
};

std::string table(const std::string& premier, int record1)
{
    return premier + "\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n" +
           std::to_string(record1) + "\n127\n127\n127\n127";
}

// The file-size limits below are set by a plain shell, SIGXFSZ at its
// default action, as a player meets them: the game must not die of them.

TEST_F(Pannes, SaveCutShortKeepsTheOldTableAndTheRunGoesOn)
{
    // ulimit -f 1, 512 bytes: room for a table of five names of a hundred
    // bytes and a short one, not for one that holds the longest name a
    // player may type.
    std::string noms;
    for (const char lettre : {'M', 'N', 'O', 'P', 'Q'}) {
        noms += std::string(100, lettre) + "\n";
    }
    const std::string avant = noms + "127\n127\n127\n127\n127";
    ecrireFichier(fichier, avant);
    Tarvel tarvel(1);
    ASSERT_TRUE(tarvel.attendre(banniere + menu));
    tarvel.envoyer("x\n");
    ASSERT_TRUE(tarvel.attendre(difficulte));
    jouer(tarvel, "2\n", 100);
    tarvel.envoyer(std::string(600, 'L') + "\n");
    ASSERT_TRUE(tarvel.attendre(rejouer));
    EXPECT_EQ(lireFichier(fichier), avant);
    EXPECT_EQ(fichiersPresents(), seul);

    // Standard output went on as if the save had worked; a later save that
    // fits works. Where no table is given to a new file, none fits: a
    // rewrite in place writes as far as the old table, past the limit.
    const std::string sortie = tarvel.sortie();
    EXPECT_EQ(sortie.substr(sortie.size() - (nom + rejouer).size()),
              nom + rejouer);
    tarvel.envoyer("oui\n");
    ASSERT_TRUE(tarvel.attendre(difficulte));
    const int n = jouer(tarvel, "2\n", 100);
    EXPECT_EQ(nommerEtQuitter(tarvel, "Bo"), 0);
    if (systeme::capacites.remplacementParRenommage) {
        EXPECT_EQ(tarvel.erreurs(), echec + tailleLimitee);
        EXPECT_EQ(lireFichier(fichier), "Bo\n" + noms.substr(0, 404) +
                                            std::to_string(n) +
                                            "\n127\n127\n127\n127");
    } else {
        EXPECT_EQ(tarvel.erreurs(),
                  echec + tailleLimitee + echec + tailleLimitee);
        EXPECT_EQ(lireFichier(fichier), avant);
    }
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Pannes, WithNoRoomForAnyFileTheRunGoesOnAndTheNextCreatesTheTable)
{
    {
        Tarvel tarvel(0);
        ASSERT_TRUE(tarvel.attendre(banniere + menu));
        tarvel.envoyer("x\n");
        ASSERT_TRUE(tarvel.attendre(difficulte));
        jouer(tarvel, "2\n", 100);
        EXPECT_EQ(nommerEtQuitter(tarvel, "Zoe"), 0);
        EXPECT_EQ(tarvel.erreurs(), echec + tailleLimitee);
        // No empty score file that no later run would replace.
        EXPECT_EQ(fichiersPresents(), std::vector<std::string>{});
    }
    Tarvel tarvel;
    ASSERT_TRUE(tarvel.attendre(banniere + menu));
    EXPECT_EQ(lireFichier(fichier), tableParDefaut);
}

TEST_F(Pannes, AClosedStandardOutputStillEndsTheRun)
{
    Tarvel tarvel;
    ASSERT_TRUE(tarvel.attendre(banniere + menu));
    tarvel.fermerSortie();
    tarvel.envoyer("x\n");
    EXPECT_EQ(tarvel.terminer(), 128 + SIGPIPE);
}

TEST_F(Pannes, ScoreFileIsADirectory)
{
    fs::create_directory(fichier);
    ecrireFichier(fichier + "/dedans", "a garder");
    Tarvel tarvel;
    ASSERT_TRUE(tarvel.attendre(banniere + menu));
    tarvel.envoyer("2\n");
    // Nothing can be read: the names stay empty, the counts 127.
    const std::string vide = "\n\n : 127\n : 127\n : 127\n : 127\n : 127\n";
    ASSERT_TRUE(tarvel.attendre(vide + difficulte));
    jouer(tarvel, "2\n", 100);
    EXPECT_EQ(nommerEtQuitter(tarvel, "Alice"), 0);
    EXPECT_EQ(tarvel.erreurs(), echec + dossierALaPlace);
    EXPECT_EQ(lireFichier(fichier + "/dedans"), "a garder");
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Pannes, ScoreFileBecomesADirectoryBetweenGames)
{
    Tarvel tarvel;
    ASSERT_TRUE(tarvel.attendre(banniere + menu));
    tarvel.envoyer("x\n");
    ASSERT_TRUE(tarvel.attendre(difficulte));
    const int n = jouer(tarvel, "2\n", 100);
    tarvel.envoyer("Alice\n");
    ASSERT_TRUE(tarvel.attendre(rejouer));
    fs::rename(fichier, "sauvegarde");
    fs::create_directory(fichier);
    ecrireFichier(fichier + "/dedans", "a garder");
    tarvel.envoyer("oui\n");
    ASSERT_TRUE(tarvel.attendre(difficulte));
    jouer(tarvel, "2\n", 100);
    EXPECT_EQ(nommerEtQuitter(tarvel, "Bob"), 0);
    EXPECT_EQ(tarvel.erreurs(), echec + dossierALaPlace);
    EXPECT_EQ(lireFichier("sauvegarde"), table("Alice", n));
    EXPECT_EQ(lireFichier(fichier + "/dedans"), "a garder");
}

TEST_F(Pannes, DeletedScoreFileComesBackOnlyWithTheNextRecord)
{
    Tarvel tarvel;
    ASSERT_TRUE(tarvel.attendre(banniere + menu));
    tarvel.envoyer("x\n");
    ASSERT_TRUE(tarvel.attendre(difficulte));
    jouer(tarvel, "2\n", 100);
    tarvel.envoyer("Alice\n");
    ASSERT_TRUE(tarvel.attendre(rejouer));
    fs::remove(fichier);
    tarvel.envoyer("oui\n");
    ASSERT_TRUE(tarvel.attendre(difficulte));
    const int facileEssais = jouer(tarvel, "1\n", 50);
    // The table last read is the one from before Alice's record.
    EXPECT_NE(tarvel.sortie().find(listingParDefaut() + essais(facileEssais) +
                                   facile),
              std::string::npos);
    EXPECT_FALSE(existe(fichier));
    tarvel.envoyer("oui\n");
    ASSERT_TRUE(tarvel.attendre(difficulte));
    const int n = jouer(tarvel, "2\n", 100);
    EXPECT_EQ(nommerEtQuitter(tarvel, "Cid"), 0);
    EXPECT_EQ(lireFichier(fichier), table("Cid", n));
    EXPECT_EQ(tarvel.erreurs(), "");
}

// Hostile score files, through a whole run: the menu's listing, then a
// Normal game on a failed input (the difficulty is not a number), whose 127
// enters the table only above a larger count, under the name of an empty
// place since no name can be read.
struct CasContenu {
    const char* nom;
    std::string contenu;
    std::string listing; // the five entries as listed
    std::string entree;  // what newscore writes
    std::string apres;   // the score file after the run
};

void PrintTo(const CasContenu& cas, std::ostream* os)
{
    *os << cas.nom;
}

// A line of 2 MiB, cut by the 64 KiB a load reads at most, is no name.
const std::string huge(2 << 20, 'x');
const std::string lu;

const CasContenu casContenu[] = {
    {"Empty", "", " : 127\n : 127\n : 127\n : 127\n : 127\n", aucun, ""},
    {"OneHugeLine", huge, lu + " : 127\n : 127\n : 127\n : 127\n : 127\n",
     aucun, huge},
    {"CountsOutOfRange", "A\nB\nC\nD\nE\n99999999999\n5\n5\n5\n5",
     "A : 2147483647\nB : 127\nC : 127\nD : 127\nE : 127\n", premiere + nom,
     "XXXXX\nA\nB\nC\nD\n127\n2147483647\n127\n127\n127"},
    {"NegativeCounts", "A\nB\nC\nD\nE\n-5\n-4\n-3\n-2\n-2147483648",
     "A : -5\nB : -4\nC : -3\nD : -2\nE : -2147483648\n", aucun,
     "A\nB\nC\nD\nE\n-5\n-4\n-3\n-2\n-2147483648"},
    {"NulAndHighBytesInNames", "N\0L\n\xE9\xFF\nC\nD\nE\n1\n2\n3\n4\n200"s,
     "N\0L : 1\n\xE9\xFF : 2\nC : 3\nD : 4\nE : 200\n"s,
     "Felicitation, vous venez de decrocher la 5e place !\n" + nom,
     "N\0L\n\xE9\xFF\nC\nD\nXXXXX\n1\n2\n3\n4\n127"s},
    {"CrlfLineEnds", "A\r\nB\r\nC\r\nD\r\nE\r\n1\r\n2\r\n3\r\n4\r\n500",
     "A\r : 1\nB\r : 2\nC\r : 3\nD\r : 4\nE\r : 500\n",
     "Felicitation, vous venez de decrocher la 5e place !\n" + nom,
     "A\r\nB\r\nC\r\nD\r\nXXXXX\n1\n2\n3\n4\n127"},
};

class Contenu : public Pannes,
                public ::testing::WithParamInterface<CasContenu> {};

TEST_P(Contenu, RunSurvivesAndKeepsWhatItCouldRead)
{
    const CasContenu& cas = GetParam();
    ecrireFichier(fichier, cas.contenu);
    int statut = -1;
    std::string sortie;
    {
        const Console console("2\nabc\n");
        statut = dialogue();
        sortie = console.sortie();
    }
    EXPECT_EQ(statut, 0);
    const std::string liste = "\n\n" + cas.listing;
    EXPECT_EQ(sortie, banniere + menu + liste + difficulte + question +
                          indices(plusPetit, 126) + liste + essais(127) +
                          cas.entree + rejouer + banniere);
    EXPECT_EQ(lireFichier(fichier), cas.apres);
    EXPECT_EQ(fichiersPresents(), seul);
}

INSTANTIATE_TEST_SUITE_P(Fichier, Contenu, ::testing::ValuesIn(casContenu),
                         [](const auto& info) { return info.param.nom; });

// Hostile standard input.

// The game's own first read is the menu's, so only a run in-process can
// meet an input that has failed or ended before it. One that has ended
// ends the run at once, as the end of input does at the menu; one that has
// failed without ending reads nothing, as any later read after a failure:
// no screen, and a Facile game that plays itself out.
TEST_F(Pannes, AnInputThatFailedBeforeTheMenuPlaysOnAndOneThatEndedStops)
{
    const std::string facileSansEntree =
        difficulte + question + indices(plusPetit, 126) + listingParDefaut() +
        essais(127) + facile + rejouer + banniere;
    for (const auto etat : {std::ios::failbit, std::ios::eofbit}) {
        std::string sortie;
        {
            const Console console("1\n2\n");
            std::cin.setstate(etat);
            EXPECT_EQ(dialogue(), 0);
            sortie = console.sortie();
        }
        EXPECT_EQ(sortie, banniere + menu +
                              (etat == std::ios::failbit ? facileSansEntree
                                                         : banniere));
    }
    EXPECT_EQ(lireFichier(fichier), tableParDefaut);
}

TEST_F(Pannes, MegabyteWordsAtEveryPrompt)
{
    const std::string mot(3 << 20, 'w');
    const std::string zeros(3 << 20, '0');
    Tarvel tarvel;
    ASSERT_TRUE(tarvel.attendre(banniere + menu));
    tarvel.envoyer(mot + "\n");
    ASSERT_TRUE(tarvel.attendre(difficulte));
    tarvel.envoyer(zeros + "2\n");
    ASSERT_TRUE(tarvel.attendre(question));
    tarvel.envoyer(zeros + "200\n");
    ASSERT_TRUE(tarvel.attendre(plusPetit));
    int n = 0;
    jouerParIndices(tarvel, 100, n);
    tarvel.envoyer(mot + "\n");
    ASSERT_TRUE(tarvel.attendre(rejouer));
    tarvel.envoyer(mot + "\n");
    EXPECT_EQ(tarvel.terminer(), 0);
    EXPECT_TRUE(finitParLaBanniere(tarvel.sortie()));
    // The name as long as a name may be.
    EXPECT_EQ(lireFichier(fichier), table(mot.substr(0, 255), n + 1));
    EXPECT_EQ(fichiersPresents(), seul);
}

// Runs the game on `entree` as a file outside the working directory.
struct Fin {
    int statut;
    std::string sortie;
};

Fin jouerFichier(const std::string& entree)
{
    const std::string chemin = fs::current_path().string() + ".entree";
    ecrireFichier(chemin, entree);
    Tarvel tarvel(-1, chemin);
    // Thousands of games take a while under a sanitizer or valgrind.
    const int statut = tarvel.terminer(240000);
    fs::remove(chemin);
    return {statut, tarvel.sortie()};
}

TEST_F(Pannes, MillionsOfGuesses)
{
    // A million wrong guesses: games of 127, each answered "oui" and Normal
    // again.
    std::string bloc;
    for (int i = 0; i < 127; ++i) {
        bloc += "500\n";
    }
    bloc += "oui\n2\n";
    std::string entree = "x\n2\n";
    for (int partie = 0; partie < 8000; ++partie) {
        entree += bloc;
    }
    const Fin fin = jouerFichier(entree);
    EXPECT_EQ(fin.statut, 0);
    EXPECT_TRUE(finitParLaBanniere(fin.sortie));
    EXPECT_EQ(lireFichier(fichier), tableParDefaut);
    EXPECT_EQ(fichiersPresents(), seul);
}

TEST_F(Pannes, BinaryGarbage)
{
    std::string entree(1 << 20, '\0');
    unsigned long etat = 12345;
    for (char& octet : entree) {
        etat = etat * 6364136223846793005UL + 1442695040888963407UL;
        octet = static_cast<char>(etat >> 56);
    }
    const Fin fin = jouerFichier(entree);
    EXPECT_EQ(fin.statut, 0);
    EXPECT_TRUE(finitParLaBanniere(fin.sortie));
    const std::string apres = lireFichier(fichier);
    EXPECT_TRUE(apres == tableParDefaut || tableBienFormee(apres)) << apres;
    EXPECT_EQ(fichiersPresents(), seul);
}

// A whole session: a Normal record, a Facile game, then an "other"
// difficulty and a second record (below 127, so always placed). Returns false
// when standard input was ended at the `coupure`-th answer instead of giving
// it.
bool session(Tarvel& tarvel, int coupure)
{
    int donnees = 0;
    const auto repondre = [&](const std::string& texte) {
        if (donnees++ == coupure) {
            tarvel.fermer();
            return false;
        }
        tarvel.envoyer(texte);
        return true;
    };
    const auto partie = [&](int haut) {
        int bas = 0;
        for (;;) {
            const int nombre = (bas + haut) / 2;
            if (!repondre(std::to_string(nombre) + "\n")) {
                return false;
            }
            const int fin =
                tarvel.attendre({plusGrand, plusPetit, nom, rejouer});
            if (fin == 0) {
                bas = nombre + 1;
            } else if (fin == 1) {
                haut = nombre - 1;
            } else {
                return fin > 0;
            }
        }
    };
    return tarvel.attendre(menu) && repondre("2\n") &&
           tarvel.attendre(difficulte) && repondre("2\n") &&
           tarvel.attendre(question) && partie(100) && repondre("Alice\n") &&
           tarvel.attendre(rejouer) && repondre("oui\n") &&
           tarvel.attendre(difficulte) && repondre("1\n") &&
           tarvel.attendre(question) && partie(50) && repondre("oui\n") &&
           tarvel.attendre(difficulte) && repondre("7\n") &&
           tarvel.attendre(question) && partie(100) && repondre("Bob\n") &&
           tarvel.attendre(rejouer) && repondre("non\n");
}

TEST_F(Pannes, InputCutAtEveryPrompt)
{
    for (int coupure = 0;; ++coupure) {
        SCOPED_TRACE("input ended at answer " + std::to_string(coupure));
        fs::remove(fichier);
        Tarvel tarvel;
        const bool complete = session(tarvel, coupure);
        ASSERT_EQ(tarvel.terminer(), 0);
        ASSERT_TRUE(finitParLaBanniere(tarvel.sortie()));
        ASSERT_TRUE(tableBienFormee(lireFichier(fichier)));
        ASSERT_EQ(fichiersPresents(), seul);
        if (complete) {
            break;
        }
    }
}

} // namespace
