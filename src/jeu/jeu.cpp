// Tarvel: the rules, one game, and the entry of a new record.
#include "jeu/jeu.h"

#include "jeu/console.h"
#include "jeu/scores.h"
#include "sauvegarde/sauvegarde.h"

#include <array>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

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

namespace {

// What the player is told, after the line that says the save failed, of
// each failure whose words are all fixed: why and, where there is
// something to do, what. Each is true of the file, which a failed save has
// left as it was; a line end in the words is one on the console.
struct Raison {
    Bilan bilan;
    const char* mots;
};

constexpr auto raisons = std::array{
    Raison{Bilan::tropDeLiens, "Son nom mene a travers trop de liens "
                               "symboliques (une boucle ?) : corrigez-les,\n"
                               "ou mettez-y le fichier des scores lui-meme."},
    Raison{Bilan::verrouTenu,
           "Le fichier des scores est reste verrouille trop longtemps."},
    Raison{Bilan::changeSansCesse, "Le fichier des scores change sans cesse : "
                                   "un autre programme l'ecrit."},
    Raison{Bilan::dossierAbsent, "Le dossier du fichier n'existe pas, ou plus "
                                 ": relancez le jeu dans un dossier\n"
                                 "qui existe."},
    Raison{Bilan::interdit, "Vous ne pouvez pas a la fois le lire et l'ecrire "
                            ": demandez-en le droit a son\n"
                            "proprietaire, ou jouez dans un autre dossier."},
    Raison{Bilan::dossierInterdit,
           "Vous n'avez pas les droits qu'il faut sur le dossier du fichier :\n"
           "jouez dans un dossier a vous."},
    Raison{Bilan::verrouInterdit, "Le verrou des sauvegardes ne peut etre pris "
                                  "dans le dossier du fichier, faute\n"
                                  "de droits : jouez dans un dossier a vous."},
    Raison{Bilan::verrouUsurpe,
           "Un autre fichier, ou un dossier, porte le nom de son verrou\n"
           "(.scoresTarvel.dral.tarvel-verrou) : retirez-le, ou jouez "
           "ailleurs."},
    Raison{
        Bilan::liensMultiples,
        "Il porte d'autres noms (liens physiques) et ne peut etre remplace ici "
        ";\n"
        "le reecrire sur place pourrait ecrire dans un autre de vos fichiers."},
    Raison{Bilan::sansVerrou,
           "Il ne peut etre remplace ici, et son systeme de fichiers n'a pas "
           "de verrous :\n"
           "sans verrou, le jeu ne le reecrit pas sur place."},
    Raison{Bilan::disquePlein, "Le disque est plein, ou votre quota atteint : "
                               "faites de la place, puis rejouez."},
    Raison{Bilan::tailleLimitee, "La taille des fichiers que vous pouvez "
                                 "ecrire est limitee (ulimit -f) :\n"
                                 "levez cette limite, puis rejouez."},
    Raison{Bilan::erreurDisque, "Le disque a signale une erreur de lecture ou "
                                "d'ecriture : faites-le verifier."},
    Raison{Bilan::lectureSeule, "Son disque est en lecture seule : jouez dans "
                                "un dossier ou vous pouvez ecrire."},
    Raison{Bilan::tropDeFichiers, "Trop de fichiers sont deja ouverts pour en "
                                  "ouvrir un de plus : fermez des\n"
                                  "programmes, puis rejouez."},
    Raison{Bilan::tubeSansLecteur, "Ce n'est pas un fichier mais un tube, une "
                                   "socket ou un peripherique, qui a\n"
                                   "refuse l'ecriture (rien ne le lit ?)."},
    Raison{Bilan::dossierALaPlace, "C'est un dossier, pas un fichier : "
                                   "renommez-le, et le jeu creera le tableau."},
    Raison{Bilan::tenuOuvert, "Un autre programme le tient ouvert sans le "
                              "partager : fermez-le, puis rejouez."},
    Raison{Bilan::echec,
           "Le systeme a signale une erreur que le jeu ne sait pas nommer."},
};

// Tells the player why the save failed (see raisons).
void direPourquoi(Bilan bilan)
{
    if (bilan == Bilan::lienRefuse) {
        direLienRefuse(lienRefuse(fichierScores));
        return;
    }
    if (bilan == Bilan::tropGrand) {
        std::cerr << fichierScores
                  << " est trop grand pour etre un tableau des scores : il"
                     " reste tel quel."
                  << std::endl;
        return;
    }
    for (const Raison& raison : raisons) {
        if (raison.bilan != bilan) {
            continue;
        }
        std::istringstream lignes(raison.mots);
        for (std::string ligne; std::getline(lignes, ligne);) {
            std::cerr << ligne << std::endl;
        }
    }
}

} // namespace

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
    direPourquoi(bilan);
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
