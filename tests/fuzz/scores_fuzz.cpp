// Fuzzes the score file: arbitrary bytes as the file, then the load, the
// listing and the entry of a result.
//
// Input: 4 bytes of result, 1 byte n, n bytes typed at the name prompt, and
// the rest as the score file.
#include "banc.h"
#include "jeu.h"
#include "scores.h"
#include "main.h"
#include "outils.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    entrerDossierDeTravail();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees,
                                      std::size_t taille)
{
    if (taille < 5) {
        return 0;
    }
    std::int32_t score = 0;
    std::memcpy(&score, donnees, sizeof score);
    const std::size_t n = std::min<std::size_t>(donnees[4], taille - 5);
    const char* octets = reinterpret_cast<const char*>(donnees);
    const std::string nom(octets + 5, n);
    const std::string avant(octets + 5 + n, taille - 5 - n);
    ecrireFichier(fichierScores, avant);

    std::string annonce; // what newscore alone writes
    {
        std::string champion1;
        std::string champion2;
        std::string champion3;
        std::string champion4;
        std::string champion5;
        int record1 = 127;
        int record2 = 127;
        int record3 = 127;
        int record4 = 127;
        int record5 = 127;
        std::ifstream Records(fichierScores);
        {
            const Console console("");
            lireScores(Records, champion1, champion2, champion3, champion4,
                       champion5, record1, record2, record3, record4, record5);
            afficherScores(champion1, champion2, champion3, champion4,
                           champion5, record1, record2, record3, record4,
                           record5);
        }
        const Console console(nom);
        newscore(champion1, champion2, champion3, champion4, champion5, record1,
                 record2, record3, record4, record5, score);
        annonce = console.sortie();
    }

    verifierFichier(true, avant);
    const bool place = annonce.rfind("Felicitation", 0) == 0;
    exiger(!place || tableBienFormee(lireFichier(fichierScores)),
           "a placed result rewrites a whole table");
    exiger(place || lireFichier(fichierScores) == avant,
           "a result that places nowhere leaves the file alone");
    effacerFichier();
    return 0;
}
