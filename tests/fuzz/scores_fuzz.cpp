// Fuzzes the score file: arbitrary bytes as the file that the driver loads
// and lists, and as the file that another run may have saved by the time the
// result is entered.
//
// Input: 4 bytes of result, 1 byte n, n bytes typed at the name prompt,
// 1 byte m, m bytes of the file at the load, and the rest as the file at the
// save.
#include "banc.h"
#include "jeu.h"
#include "outils.h"
#include "scores.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    entrerDossierDeTravail();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees,
                                      std::size_t taille)
{
    if (taille < 6) {
        return 0;
    }
    std::int32_t score = 0;
    std::memcpy(&score, donnees, sizeof score);
    const char* octets = reinterpret_cast<const char*>(donnees);
    std::size_t lu = 4;
    const std::size_t n = std::min<std::size_t>(donnees[lu], taille - lu - 1);
    const std::string nom(octets + lu + 1, n);
    lu += 1 + n;
    if (lu >= taille) {
        return 0;
    }
    const std::size_t m = std::min<std::size_t>(donnees[lu], taille - lu - 1);
    const std::string avant(octets + lu + 1, m);
    lu += 1 + m;
    const std::string ensuite(octets + lu, taille - lu);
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
        {
            const Console console("");
            chargerScores(champion1, champion2, champion3, champion4, champion5,
                          record1, record2, record3, record4, record5);
            afficherScores(champion1, champion2, champion3, champion4,
                           champion5, record1, record2, record3, record4,
                           record5);
        }
        ecrireFichier(fichierScores, ensuite);
        const Console console(nom);
        newscore(champion1, champion2, champion3, champion4, champion5, record1,
                 record2, record3, record4, record5, score);
        annonce = console.sortie();
    }

    verifierFichier(true, ensuite);
    const bool place = annonce.rfind("Felicitation", 0) == 0;
    const std::string apres = lireFichier(fichierScores);
    exiger(place || apres == ensuite,
           "a result that places nowhere leaves the file alone");
    exiger(avant != ensuite || !place || tableBienFormee(apres),
           "a placed result rewrites a whole table");
    effacerFichier();
    return 0;
}
