// The texts of the dialogue, to build expected transcripts.
#ifndef TARVEL_TESTS_COMMUN_TEXTES_H
#define TARVEL_TESTS_COMMUN_TEXTES_H

#include <string>

namespace texte {
inline const std::string banniere =
    "Tarvel v1.0 par Dral (avec un accent circonflexe sur le a !)\n\n";
inline const std::string menu = "Menu\n1 : Regles\n2 : Meilleurs scores\n"
                                "3 : Historique\nAutre reponse : jouer\n";
inline const std::string difficulte =
    "\nDifficulte ?\n1 : Facile\n2 : Normal\n"
    "Autre reponse : Normal et ne plus demander\n";
inline const std::string question = "\nQuel est le nombre ? ";
inline const std::string plusGrand = "\n\nPlus grand. ";
inline const std::string plusPetit = "\n\nPlus petit. ";
inline const std::string nom =
    "Sous quel nom enregistrer votre score ? (pas d'espaces !) ";
inline const std::string rejouer = "\n\nRejouer ? ";
inline const std::string facile =
    "Comme vous etes en Facile, vote score ne compte "
    "pas. Jouez en normal pour\n"
    "enregistrer vos records !\n";
// On standard error, when a record cannot be saved.
inline const std::string echec =
    "Impossible d'enregistrer le score dans scoresTarvel.dral\n";
// On standard error, after that line: why.
inline const std::string tropDeLiens =
    "Son nom mene a travers trop de liens symboliques (une boucle ?) : "
    "corrigez-les,\nou mettez-y le fichier des scores lui-meme.\n";
inline const std::string verrouTenu =
    "Le fichier des scores est reste verrouille trop longtemps.\n";
inline const std::string changeSansCesse =
    "Le fichier des scores change sans cesse : un autre programme l'ecrit.\n";
inline const std::string tropGrand =
    "scoresTarvel.dral est trop grand pour etre un tableau des scores : il "
    "reste tel quel.\n";
inline const std::string dossierAbsent =
    "Le dossier du fichier n'existe pas, ou plus : relancez le jeu dans un "
    "dossier\nqui existe.\n";
inline const std::string interdit =
    "Vous ne pouvez pas a la fois le lire et l'ecrire : demandez-en le droit "
    "a son\nproprietaire, ou jouez dans un autre dossier.\n";
inline const std::string dossierInterdit =
    "Vous n'avez pas les droits qu'il faut sur le dossier du fichier :\n"
    "jouez dans un dossier a vous.\n";
inline const std::string verrouInterdit =
    "Le verrou des sauvegardes ne peut etre pris dans le dossier du fichier, "
    "faute\nde droits : jouez dans un dossier a vous.\n";
inline const std::string verrouUsurpe =
    "Un autre fichier, ou un dossier, porte le nom de son verrou\n"
    "(.scoresTarvel.dral.tarvel-verrou) : retirez-le, ou jouez ailleurs.\n";
inline const std::string liensMultiples =
    "Il porte d'autres noms (liens physiques) et ne peut etre remplace ici "
    ";\nle reecrire sur place pourrait ecrire dans un autre de vos "
    "fichiers.\n";
inline const std::string sansVerrou =
    "Il ne peut etre remplace ici, et son systeme de fichiers n'a pas de "
    "verrous :\nsans verrou, le jeu ne le reecrit pas sur place.\n";
inline const std::string disquePlein =
    "Le disque est plein, ou votre quota atteint : faites de la place, puis "
    "rejouez.\n";
inline const std::string tailleLimitee =
    "La taille des fichiers que vous pouvez ecrire est limitee (ulimit -f) "
    ":\nlevez cette limite, puis rejouez.\n";
inline const std::string erreurDisque =
    "Le disque a signale une erreur de lecture ou d'ecriture : faites-le "
    "verifier.\n";
inline const std::string lectureSeule =
    "Son disque est en lecture seule : jouez dans un dossier ou vous pouvez "
    "ecrire.\n";
inline const std::string tropDeFichiers =
    "Trop de fichiers sont deja ouverts pour en ouvrir un de plus : fermez "
    "des\nprogrammes, puis rejouez.\n";
inline const std::string tubeSansLecteur =
    "Ce n'est pas un fichier mais un tube, une socket ou un peripherique, qui "
    "a\nrefuse l'ecriture (rien ne le lit ?).\n";
inline const std::string dossierALaPlace =
    "C'est un dossier, pas un fichier : renommez-le, et le jeu creera le "
    "tableau.\n";
inline const std::string tenuOuvert =
    "Un autre programme le tient ouvert sans le partager : fermez-le, puis "
    "rejouez.\n";
inline const std::string inconnue =
    "Le systeme a signale une erreur que le jeu ne sait pas nommer.\n";
inline std::string lienNonSuivi(const std::string& lien)
{
    return "Le lien " + lien +
           " n'est pas suivi : il n'est ni a vous ni a root, et\n"
           "pourrait mener a l'un de vos fichiers. Mettez-y le fichier des "
           "scores lui-meme,\nou un lien fait par vous ou par root.\n";
}
// On standard error, when better results saved meanwhile leave the result
// no place.
inline const std::string sansPlace =
    "Entre-temps, d'autres records ont rempli le tableau : ce score n'y a "
    "plus sa place.\n";
// On standard error, when the record is in the file but was not made
// durable.
inline const std::string nonDurable =
    "Score enregistre dans scoresTarvel.dral, mais le disque n'a pas confirme "
    "l'ecriture :\nune coupure de courant pourrait encore le perdre.\n";
// On standard error, when a save waits a moment for another.
inline const std::string attente =
    "Le fichier des scores est occupe, attente...\n";
inline const std::string aucun = "Vous n'avez battu aucun record...Desole !\n";
inline const std::string premiere =
    "Felicitation, vous venez de decrocher la 1re place !\n";
// The six lines of rules; the accent is the single Latin-1 byte 0xE9.
inline const std::string reglesTexte =
    "Un nombre compris entre 0 et 100 va etre genere aleatoirement. Vous "
    "devez le trouver.\n"
    "Moins il vous faut d'essais pour le trouver, mieux c'est.\n"
    "Ne vous inquietez pas, a chaque coup manque, il vous sera dit si le "
    "nombre a trouver\n"
    "est plus grand ou plus petit que celui que vous avez donne.\n"
    "En mode Facile, le nombre n'est compris qu'entre 0 et 50, mais votre "
    "score ne sera pas enregistr\xE9.\n"
    "Notez que le jeu s'arrete quand vous atteignez 127 essais, mais c'est "
    "plus qu'il n'en faut.\n";

inline std::string listing(const std::string& premiers, int record1)
{
    return "\n\n" + premiers + " : " + std::to_string(record1) +
           "\nXXXXX : 127\nXXXXX : 127\nXXXXX : 127\nXXXXX : 127\n";
}

inline std::string listingParDefaut()
{
    return listing("XXXXX", 127);
}

inline std::string essais(int n)
{
    return "\n\nVous avez fait " + std::to_string(n) + " essais.\n";
}

inline std::string indices(const std::string& indice, int n)
{
    std::string tout;
    for (int i = 0; i < n; ++i) {
        tout += indice;
    }
    return tout;
}

// Whether `sortie` ends with `fin`.
inline bool finitPar(const std::string& sortie, const std::string& fin)
{
    return sortie.size() >= fin.size() &&
           sortie.compare(sortie.size() - fin.size(), fin.size(), fin) == 0;
}

// Whether a run's output ends with the closing banner.
inline bool finitParLaBanniere(const std::string& sortie)
{
    return finitPar(sortie, banniere);
}
} // namespace texte

#endif
