// Tarvel: the rules, one game, and the entry of a new record.
#include "jeu.h"

#include "fichier.h"

#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>

// Prints the rules. The accent in the fifth line is the single Latin-1 byte
// 0xE9, whatever the terminal's encoding.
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
                 " mais votre score ne sera pas enregistr\xE9."
              << std::endl;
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

// Enters a Normal result: finds the first entry it beats, moves the entries
// below it down (dropping the fifth), asks for a name and saves the table.
// The table is never sorted; a count equal to the result stays above it.
// A save that fails is reported on standard error, not retried.
void newscore(std::string champion1, std::string champion2,
              std::string champion3, std::string champion4,
              std::string champion5, int record1, int record2, int record3,
              int record4, int record5, int score)
{
    int nouvellePlace = 0;
    if (record1 > score) {
        nouvellePlace = 1;
    } else if (record2 > score) {
        nouvellePlace = 2;
    } else if (record3 > score) {
        nouvellePlace = 3;
    } else if (record4 > score) {
        nouvellePlace = 4;
    } else if (record5 > score) {
        nouvellePlace = 5;
    } else {
        std::cout << "Vous n'avez battu aucun record...Desole !" << std::endl;
        return;
    }

    // From the bottom up, so that no entry is overwritten before it moves.
    if (nouvellePlace <= 4) {
        champion5 = champion4;
        record5 = record4;
    }
    if (nouvellePlace <= 3) {
        champion4 = champion3;
        record4 = record3;
    }
    if (nouvellePlace <= 2) {
        champion3 = champion2;
        record3 = record2;
    }
    if (nouvellePlace == 1) {
        champion2 = champion1;
        record2 = record1;
    }

    std::string& champion = nouvellePlace == 1   ? champion1
                            : nouvellePlace == 2 ? champion2
                            : nouvellePlace == 3 ? champion3
                            : nouvellePlace == 4 ? champion4
                                                 : champion5;
    int& record = nouvellePlace == 1   ? record1
                  : nouvellePlace == 2 ? record2
                  : nouvellePlace == 3 ? record3
                  : nouvellePlace == 4 ? record4
                                       : record5;
    record = score;

    if (nouvellePlace == 1) {
        std::cout << "Felicitation, vous venez de decrocher la 1re place !"
                  << std::endl;
    } else {
        std::cout << "Felicitation, vous venez de decrocher la "
                  << nouvellePlace << "e place !" << std::endl;
    }
    // A read that takes nothing leaves the name that stood here before.
    std::cout << "Sous quel nom enregistrer votre score ? (pas d'espaces !) ";
    std::cin >> champion;

    std::ostringstream table;
    table << champion1 << '\n'
          << champion2 << '\n'
          << champion3 << '\n'
          << champion4 << '\n'
          << champion5 << '\n'
          << record1 << '\n'
          << record2 << '\n'
          << record3 << '\n'
          << record4 << '\n'
          << record5;
    if (!remplacerFichier(fichierScores, table.str())) {
        std::cerr << "Impossible d'enregistrer le score dans " << fichierScores
                  << std::endl;
    }
}
