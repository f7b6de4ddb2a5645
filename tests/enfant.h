// Runs the built game as a child process on pipes, in the current directory,
// for the dialogue tests.
#ifndef TARVEL_TESTS_ENFANT_H
#define TARVEL_TESTS_ENFANT_H

#include <initializer_list>
#include <string>

#include <sys/types.h>

class Tarvel {
public:
    // Starts the game; a non-zero `limite` caps the size of the files it
    // writes, with SIGXFSZ ignored so that the write fails instead.
    explicit Tarvel(unsigned long limite = 0);
    ~Tarvel();
    Tarvel(const Tarvel&) = delete;
    Tarvel& operator=(const Tarvel&) = delete;

    // Reads until the output, grown since the previous call matched, ends
    // with one of `fins`, and returns its index; -1 (and a test failure) when the output stops or times out.
    // A prompt that is not flushed never arrives, so this fails on it.
    int attendre(std::initializer_list<std::string> fins);
    bool attendre(const std::string& fin) { return attendre({fin}) == 0; }

    void envoyer(const std::string& texte);
    void fermer(); // ends standard input

    // Reads to the end of the output, then returns the exit status, or -1
    // (and a test failure) when the game does not end in time.
    int terminer();

    const std::string& sortie() const { return sortie_; }
    std::string erreurs();

private:
    int lire(int fd, std::string& dans);

    pid_t pid_ = -1;
    int entree_ = -1;
    int sortieFd_ = -1;
    int erreursFd_ = -1;
    std::string sortie_;
    std::size_t attendu_ = 0; // how much of the output has been matched
    std::string erreurs_;
};

// The texts of the dialogue, to build expected transcripts.
namespace texte {
inline const std::string banniere =
    "Tarvel v1.0 par Dral (avec un accent circonflexe sur le a !)\n\n";
inline const std::string menu = "Menu\n1 : Regles\n2 : Meilleurs scores\n"
                         "3 : Historique\nAutre reponse : jouer\n";
inline const std::string difficulte = "\nDifficulte ?\n1 : Facile\n2 : Normal\n"
                               "Autre reponse : Normal et ne plus demander\n";
inline const std::string question = "\nQuel est le nombre ? ";
inline const std::string plusGrand = "\n\nPlus grand. ";
inline const std::string plusPetit = "\n\nPlus petit. ";
inline const std::string nom =
    "Sous quel nom enregistrer votre score ? (pas d'espaces !) ";
inline const std::string rejouer = "\n\nRejouer ? ";
inline const std::string facile = "Comme vous etes en Facile, vote score ne compte "
                           "pas. Jouez en normal pour\n"
                           "enregistrer vos records !\n";
inline const std::string aucun = "Vous n'avez battu aucun record...Desole !\n";
inline const std::string premiere =
    "Felicitation, vous venez de decrocher la 1re place !\n";

std::string listing(const std::string& premiers, int record1);
std::string listingParDefaut();
std::string essais(int n);
std::string indices(const std::string& indice, int n);
} // namespace texte

// Plays a game from its first prompt to the hit by halving [0, haut] on the
// hints, and on to the prompt that follows the game (the name or the replay
// question). Returns what the game should have written, from its first prompt,
// for those guesses and that secret, and sets `essais`; fails the test when
// the hints lead outside [0, haut].
std::string jouerParIndices(Tarvel& tarvel, int haut, int& essais);

#endif
