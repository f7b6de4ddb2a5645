// Runs the built game as a Windows child process on pipes, in a folder of
// the test's, for the tests of the Windows save; and the folders and files
// those tests use, named in UTF-16.
#ifndef TARVEL_TESTS_WINDOWS_PROCESSUS_H
#define TARVEL_TESTS_WINDOWS_PROCESSUS_H

#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// A run of the game, or of another program of the tests'. Texts to wait
// for are given with LF line ends, as the Linux tests give them, and matched
// as the game writes them, in CR LF.
class Partie {
public:
    // Starts tarvel.exe in `dossier`, with every standard stream on a pipe.
    explicit Partie(const std::wstring& dossier);
    // Starts `executable` (a full path) with `arguments` in `dossier`,
    // alike.
    Partie(const std::wstring& dossier, const std::wstring& executable,
           const std::wstring& arguments);
    ~Partie();
    Partie(const Partie&) = delete;
    Partie& operator=(const Partie&) = delete;

    // Reads until the output, grown since the previous call matched, ends
    // with one of `fins`, and returns its index; -1 (and a test failure)
    // when the output ends or nothing comes for 30 seconds.
    int attendre(std::initializer_list<std::string> fins);
    bool attendre(const std::string& fin) { return attendre({fin}) == 0; }

    // Reads until standard error, as it has come so far, ends with `fin`;
    // false (and a test failure) when it ends first, or after `secondes`.
    bool attendreErreurs(const std::string& fin, int secondes = 30);

    // Whether the output, as it has come so far, ends with `fin`. Waits for
    // nothing.
    bool enEstA(const std::string& fin);

    void envoyer(const std::string& texte) const;
    void fermer(); // ends standard input

    // Reads to the end of the output and returns the exit status; -1 (and a
    // test failure) when the game does not end within `delaiMs`.
    int terminer(int delaiMs = 30000);

    // Ends the game at once, as the Task Manager would.
    void tuer() const;
    DWORD pid() const { return pi_.dwProcessId; }

    std::string sortie();
    // Standard error, once the game has ended.
    std::string erreurs();

private:
    // Reads `tuyau` into `dans` until its end.
    void lire(HANDLE tuyau, std::string& dans, bool& fini);

    PROCESS_INFORMATION pi_{};
    HANDLE entree_ = INVALID_HANDLE_VALUE;
    std::mutex garde_;
    std::condition_variable arrive_;
    std::string sortie_;
    std::string erreurs_;
    bool sortieFinie_ = false;
    bool erreursFinies_ = false;
    std::size_t attendu_ = 0;
    std::thread lecteurSortie_;
    std::thread lecteurErreurs_;
};

// The program of the tests that holds the saves' lock of the score file in
// the folder it runs in, as another program might, until its standard
// input ends; it says "tenu" once it holds it.
Partie tenirLeVerrou(const std::wstring& dossier);

// The lock file that a save makes beside the score file, and leaves there.
inline const std::wstring fichierVerrou = L".scoresTarvel.dral.tarvel-verrou";

// What a folder holds once a save went through: the lock file and the table.
inline const std::vector<std::wstring> tableEtVerrou{fichierVerrou,
                                                     L"scoresTarvel.dral"};

// Plays a game from its first prompt to the hit by halving [0, haut] on the
// hints, and on to the prompt that follows it. Returns the number of tries,
// 0 (and a test failure) when the hints lead outside [0, haut]. With
// `attendu`, adds to it what the game should have written from its first
// prompt for those guesses and that secret, with LF line ends.
int jouerParIndices(Partie& partie, int haut, std::string* attendu = nullptr);

// From the banner to the name prompt of a Normal game, wasting `perdus`
// tries first. Returns the number of tries.
int jusquAuNom(Partie& partie, int perdus = 0);

// Waits for the replay question, answers "non", and returns the exit status
// (-1 when the question never came).
int quitter(Partie& partie);

// Types `nom` at the name prompt, then quits as above.
int nommerEtQuitter(Partie& partie, const std::string& nom);

// Score tables, with LF line ends: one record, `nom` in `n` tries, at the
// top; and Zoe's `n` tries above Ann's `ann`.
std::string tableAvec(const std::string& nom, int n);
std::string zoeEtAnn(int n, int ann);

// A fresh folder under the system's temporary folder, and the folders
// `sousDossiers` (a path with backslashes) made in it; removed with all it
// holds when destroyed.
class Dossier {
public:
    explicit Dossier(const std::wstring& sousDossiers = L"");
    ~Dossier();
    Dossier(const Dossier&) = delete;
    Dossier& operator=(const Dossier&) = delete;

    // The folder where the game runs.
    const std::wstring& chemin() const { return chemin_; }
    // The name `nom` in it.
    std::wstring operator/(const std::wstring& nom) const
    {
        return chemin_ + L"\\" + nom;
    }
    // The score file in it.
    std::wstring table() const { return *this / L"scoresTarvel.dral"; }
    // The names in it, sorted.
    std::vector<std::wstring> noms() const { return noms(chemin_); }
    // The names in the folder `chemin`, sorted.
    static std::vector<std::wstring> noms(const std::wstring& chemin);

private:
    std::wstring base_;
    std::wstring chemin_;
};

// The bytes of a file; empty when it cannot be read.
std::string lireOctets(const std::wstring& nom);
// Writes a file whole, replacing what was there.
void ecrireOctets(const std::wstring& nom, const std::string& octets);

// The lines of a score file written with CR LF; a line end that is not CR LF
// fails the test.
std::vector<std::string> lignes(const std::string& octets);

// Opens `nom` as another program would, sharing `partage` (0: nothing).
HANDLE tenirOuvert(const std::wstring& nom, DWORD partage);

#endif
