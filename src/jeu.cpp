// Tarvel: the rules, one game, and the entry of a new record.
#include "jeu.h"

#include "console.h"
#include "fichier.h"
#include "scores.h"

#include <cstdlib>
#include <ctime>
#include <iostream>

// Prints the rules. The accent in the fifth line is the one that
// preparerConsole() chose for the console: the single Latin-1 byte 0xE9 but
// on a UTF-8 terminal.
void regles()
{
    std::cout
        << "Un nombre compris entre 0 et 100 va etre genere aleatoirement."
           " Vous devez le trouver."
        << std::endl;
    std::cout << "Moins il vous faut d'essais pour le trouver, mieux c'est."
              << std::endl;
    std::cout << "Ne vous inquietez pas, a chaque coup manque, il vous sera dit"
                 " si le nombre a trouver"
              << std::endl;
    std::cout << "est plus grand ou plus petit que celui que vous avez donne."
              << std::endl;
    std::cout << "En mode Facile, le nombre n'est compris qu'entre 0 et 50,"
                 " mais votre score ne sera pas enregistr"
              << accentRegles() << "." << std::endl;
    std::cout << "Notez que le jeu s'arrete quand vous atteignez 127 essais,"
                 " mais c'est plus qu'il n'en faut."
              << std::endl;
}

// Plays one game: draws the secret from the clock, reads guesses and hints
// after each wrong one. It never checks a read: once standard input has ended
// or failed, the stale guess is judged again until the 127th try ends it.
int jeu(int diff)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    const int nbSecret = std::rand() % (diff == 1 ? 51 : 101);
    int nbDonne = 110;

    std::cout << std::endl << "Quel est le nombre ? ";
    std::cin >> nbDonne;
    int nbEssais = 1;
    while (nbDonne != nbSecret) {
        if (nbEssais == 127) {
            return 127;
        }
        std::cout << std::endl
                  << std::endl
                  << (nbSecret > nbDonne ? "Plus grand. " : "Plus petit. ");
        std::cin >> nbDonne;
        ++nbEssais;
    }
    return nbEssais;
}

// Enters a Normal result: announces the place it takes in the table the
// driver loaded and asks for the player's name, then saves. A name read that
// takes nothing (the input has ended or failed) enters the result under the
// name of an empty place, never under the name of the player who stood
// there. The save enters the result into the table as the score file holds
// it by then, so a record that another run saved meanwhile is kept; it does
// nothing when the result no longer places. A save that fails is reported on
// standard error, not retried.
void newscore(std::string champion1, std::string champion2,
              std::string champion3, std::string champion4,
              std::string champion5, int record1, int record2, int record3,
              int record4, int record5, int score)
{
    const int nouvellePlace =
        trouverPlace(record1, record2, record3, record4, record5, score);
    if (nouvellePlace == 0) {
        std::cout << "Vous n'avez battu aucun record...Desole !" << std::endl;
        return;
    }
    if (nouvellePlace == 1) {
        std::cout << "Felicitation, vous venez de decrocher la 1re place !"
                  << std::endl;
    } else {
        std::cout << "Felicitation, vous venez de decrocher la "
                  << nouvellePlace << "e place !" << std::endl;
    }
    std::cout << "Sous quel nom enregistrer votre score ? (pas d'espaces !) ";
    std::string nom;
    if (!(std::cin >> nom)) {
        nom = placeVide;
    }

    const auto entrer = [&](std::istream* actuel) {
        return entrerResultat(actuel, champion1, champion2, champion3,
                              champion4, champion5, record1, record2, record3,
                              record4, record5, score, nom);
    };
    if (!remplacerFichier(fichierScores, entrer)) {
        std::cerr << "Impossible d'enregistrer le score dans " << fichierScores
                  << std::endl;
    }
}
