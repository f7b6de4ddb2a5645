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
// there; a long one is cut (see nomDeJoueur). The save enters the result
// into the table as the score file holds it by then, so a record that
// another run saved meanwhile is kept; it does nothing when the result no
// longer places. What the save did is told on standard error, unless it
// went well; a failed save is not retried.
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
    std::string mot;
    const std::string nom = (std::cin >> mot) ? nomDeJoueur(mot) : placeVide;

    const auto entrer = [&](std::istream* actuel) {
        return entrerResultat(actuel, champion1, champion2, champion3,
                              champion4, champion5, record1, record2, record3,
                              record4, record5, score, nom);
    };
    const auto patienter = [] {
        std::cerr << "Le fichier des scores est occupe, attente..."
                  << std::endl;
    };
    const Bilan bilan = remplacerFichier(fichierScores, entrer, patienter);
    if (bilan == Bilan::faite) {
        return;
    }
    if (bilan == Bilan::sansPlace) {
        std::cerr << "Entre-temps, d'autres records ont rempli le tableau :"
                     " ce score n'y a plus sa place."
                  << std::endl;
        return;
    }
    if (bilan == Bilan::nonDurable) {
        std::cerr << "Score enregistre dans " << fichierScores
                  << ", mais le disque n'a pas confirme l'ecriture :"
                  << std::endl
                  << "une coupure de courant pourrait encore le perdre."
                  << std::endl;
        return;
    }
    std::cerr << "Impossible d'enregistrer le score dans " << fichierScores
              << std::endl;
    switch (bilan) {
    case Bilan::lienRefuse:
        direLienRefuse(lienRefuse(fichierScores));
        break;
    case Bilan::verrouTenu:
        std::cerr << "Le fichier des scores est reste verrouille trop"
                     " longtemps."
                  << std::endl;
        break;
    case Bilan::changeSansCesse:
        std::cerr << "Le fichier des scores change sans cesse : un autre"
                     " programme l'ecrit."
                  << std::endl;
        break;
    case Bilan::tropGrand:
        std::cerr << fichierScores
                  << " est trop grand pour etre un tableau des scores : il"
                     " reste tel quel."
                  << std::endl;
        break;
    default:
        break;
    }
}

// Names the link that the save or the start-up check did not follow, why,
// and what to do instead. Nothing for an empty name: the link went meanwhile.
void direLienRefuse(const std::string& lien)
{
    if (lien.empty()) {
        return;
    }
    std::cerr << "Le lien " << lien
              << " n'est pas suivi : il n'est ni a vous ni a root, et"
              << std::endl
              << "pourrait mener a l'un de vos fichiers. Mettez-y le fichier"
                 " des scores lui-meme,"
              << std::endl
              << "ou un lien fait par vous ou par root." << std::endl;
}
