// The game as a Windows console program, started as a child process in a
// fresh working directory: the console's code page while it runs and after
// it, Ctrl-C included; the bytes it writes to a pipe, with Windows' line
// ends; and Ctrl-Z then Enter, which ends its input. The test program needs
// a console of its own, which the game shares; under Wine, the launcher
// wine/console gives it one. Its own output goes elsewhere, so the console
// shows the game's alone.
#include "outils.h"
#include "textes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

using namespace texte;
using Horloge = std::chrono::steady_clock;

// How long the game may take to show what a test waits for.
constexpr std::chrono::seconds delai{30};

// A French console's code page, under which the byte 0xE9 shows as Ú.
constexpr UINT pageFrancaise = 850;

// Closes a handle once.
void fermerPoignee(HANDLE& h)
{
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
    }
    h = nullptr;
}

// The built game, with a pipe or the console as its standard input, and the
// console or a pipe that a thread reads as its output.
class Jeu {
public:
    enum class Sortie { console, tube };
    enum class Entree { tube, console };

    explicit Jeu(Sortie sortie, Entree entree = Entree::tube)
    {
        SECURITY_ATTRIBUTES heritee{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        STARTUPINFOA demarrage{};
        demarrage.cb = sizeof(demarrage);
        demarrage.dwFlags = STARTF_USESTDHANDLES;
        HANDLE sonEntree = nullptr;
        HANDLE saSortie = nullptr;
        if (entree == Entree::tube) {
            ::CreatePipe(&sonEntree, &entree_, &heritee, 0);
            ::SetHandleInformation(entree_, HANDLE_FLAG_INHERIT, 0);
        } else {
            sonEntree = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &heritee, OPEN_EXISTING, 0, nullptr);
        }
        if (sortie == Sortie::tube) {
            ::CreatePipe(&sortie_, &saSortie, &heritee, 0);
            ::SetHandleInformation(sortie_, HANDLE_FLAG_INHERIT, 0);
        } else {
            saSortie = ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &heritee, OPEN_EXISTING, 0, nullptr);
        }
        demarrage.hStdInput = sonEntree;
        demarrage.hStdOutput = saSortie;
        demarrage.hStdError = saSortie;
        std::string ligne = std::string("\"") + TARVEL_BIN + "\"";
        PROCESS_INFORMATION processus{};
        const BOOL lance =
            ::CreateProcessA(TARVEL_BIN, ligne.data(), nullptr, nullptr, TRUE,
                             0, nullptr, nullptr, &demarrage, &processus);
        fermerPoignee(sonEntree);
        fermerPoignee(saSortie);
        if (lance == 0) {
            ADD_FAILURE() << "the game did not start: " << ::GetLastError();
            return;
        }
        processus_ = processus.hProcess;
        ::CloseHandle(processus.hThread);
        if (sortie_ != nullptr) {
            lecteur_ = std::thread([this] { lire(); });
        }
    }

    ~Jeu()
    {
        fermer();
        if (processus_ != nullptr &&
            ::WaitForSingleObject(processus_, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(processus_, 1);
            ::WaitForSingleObject(processus_, INFINITE);
        }
        if (lecteur_.joinable()) {
            lecteur_.join();
        }
        fermerPoignee(sortie_);
        fermerPoignee(processus_);
    }

    Jeu(const Jeu&) = delete;
    Jeu& operator=(const Jeu&) = delete;

    void envoyer(const std::string& texte) const
    {
        DWORD ecrits = 0;
        ::WriteFile(entree_, texte.data(), static_cast<DWORD>(texte.size()),
                    &ecrits, nullptr);
    }

    // Ends the game's standard input.
    void fermer() { fermerPoignee(entree_); }

    // Waits until the output on the pipe ends with `fin`; false (and a test
    // failure) when it stops or the time is up first.
    bool attendre(const std::string& fin)
    {
        std::unique_lock<std::mutex> verrou(mutex_);
        const bool vu = change_.wait_for(verrou, delai, [&] {
            return fini_ || (sortie.size() >= fin.size() &&
                             sortie.compare(sortie.size() - fin.size(),
                                            fin.size(), fin) == 0);
        });
        const bool trouve =
            vu && sortie.size() >= fin.size() &&
            sortie.compare(sortie.size() - fin.size(), fin.size(), fin) == 0;
        EXPECT_TRUE(trouve) << "waited for: " << fin << "\ngot: " << sortie;
        return trouve;
    }

    // Waits for the game's end, and for the whole of its output on the pipe;
    // returns its exit status, or -1 (and a test failure) when it does not
    // end in time.
    long terminer()
    {
        const auto attente =
            std::chrono::duration_cast<std::chrono::milliseconds>(delai);
        if (::WaitForSingleObject(processus_,
                                  static_cast<DWORD>(attente.count())) !=
            WAIT_OBJECT_0) {
            ADD_FAILURE() << "the game did not end";
            return -1;
        }
        if (lecteur_.joinable()) {
            lecteur_.join();
        }
        DWORD statut = 0;
        ::GetExitCodeProcess(processus_, &statut);
        return static_cast<long>(statut);
    }

    // What the game wrote to the pipe so far.
    std::string sortie;

private:
    // Reads the pipe to its end.
    void lire()
    {
        char tampon[4096];
        DWORD lus = 0;
        while (::ReadFile(sortie_, tampon, sizeof(tampon), &lus, nullptr) !=
                   0 &&
               lus > 0) {
            const std::lock_guard<std::mutex> verrou(mutex_);
            sortie.append(tampon, lus);
            change_.notify_all();
        }
        const std::lock_guard<std::mutex> verrou(mutex_);
        fini_ = true;
        change_.notify_all();
    }

    HANDLE processus_ = nullptr;
    HANDLE entree_ = nullptr;
    HANDLE sortie_ = nullptr;
    std::thread lecteur_;
    std::mutex mutex_;
    std::condition_variable change_;
    bool fini_ = false;
};

// The console this program shares with the game.
HANDLE ecranConsole()
{
    static const HANDLE poignee = ::CreateFileA(
        "CONOUT$", GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    return poignee;
}

// The characters the console shows, row after row.
std::wstring ecran()
{
    CONSOLE_SCREEN_BUFFER_INFO infos{};
    if (::GetConsoleScreenBufferInfo(ecranConsole(), &infos) == 0) {
        return {};
    }
    std::wstring texte(static_cast<std::size_t>(infos.dwSize.X) *
                           static_cast<std::size_t>(infos.dwSize.Y),
                       L' ');
    DWORD lus = 0;
    ::ReadConsoleOutputCharacterW(ecranConsole(), texte.data(),
                                  static_cast<DWORD>(texte.size()), {0, 0},
                                  &lus);
    texte.resize(lus);
    return texte;
}

// Waits until the console shows `texte`; the console gives no sign when
// a program writes to it, so it is looked at every few milliseconds.
bool attendreEcran(const std::wstring& texte)
{
    const auto limite = Horloge::now() + delai;
    while (ecran().find(texte) == std::wstring::npos) {
        if (Horloge::now() > limite) {
            ADD_FAILURE() << "the console never showed the text";
            return false;
        }
        ::Sleep(10);
    }
    return true;
}

// Blanks the console and puts its cursor at the top.
void effacerEcran()
{
    CONSOLE_SCREEN_BUFFER_INFO infos{};
    ::GetConsoleScreenBufferInfo(ecranConsole(), &infos);
    DWORD ecrits = 0;
    ::FillConsoleOutputCharacterW(ecranConsole(), L' ',
                                  static_cast<DWORD>(infos.dwSize.X) *
                                      static_cast<DWORD>(infos.dwSize.Y),
                                  {0, 0}, &ecrits);
    ::SetConsoleCursorPosition(ecranConsole(), {0, 0});
}

// Types `texte` at the console's keyboard, as characters; '\r' is Enter,
// '\x1A' Ctrl-Z.
void taper(const std::string& texte)
{
    HANDLE clavier = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    for (const char c : texte) {
        INPUT_RECORD touches[2]{};
        for (int i = 0; i < 2; ++i) {
            KEY_EVENT_RECORD& touche = touches[i].Event.KeyEvent;
            touches[i].EventType = KEY_EVENT;
            touche.bKeyDown = i == 0 ? TRUE : FALSE;
            touche.wRepeatCount = 1;
            touche.uChar.AsciiChar = c;
            touche.wVirtualKeyCode = c == '\r'     ? VK_RETURN
                                     : c == '\x1A' ? 'Z'
                                                   : 0;
            touche.dwControlKeyState = c == '\x1A' ? LEFT_CTRL_PRESSED : 0;
        }
        DWORD ecrits = 0;
        ::WriteConsoleInputA(clavier, touches, 2, &ecrits);
    }
    ::CloseHandle(clavier);
}

// Lets this program live through the Ctrl-C that a test sends to every
// program on the console.
BOOL WINAPI survivre(DWORD /*evenement*/)
{
    return TRUE;
}

class ConsoleWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(::GetConsoleOutputCP(), 0U)
            << "these tests need a console: under Wine, run them through "
               "wine/console";
        ::SetConsoleCtrlHandler(survivre, TRUE);
        ::SetConsoleOutputCP(pageFrancaise);
        effacerEcran();
    }
    void TearDown() override { ::SetConsoleCtrlHandler(survivre, FALSE); }

    DossierTemporaire dossier;
};

TEST_F(ConsoleWindows, RulesShowTheirAccentUnderPage1252GivenBackAtTheEnd)
{
    Jeu jeu(Jeu::Sortie::console);
    ASSERT_TRUE(attendreEcran(L"Autre reponse : jouer"));
    EXPECT_EQ(::GetConsoleOutputCP(), 1252U);
    jeu.envoyer("1\r\n");
    ASSERT_TRUE(attendreEcran(L"Normal et ne plus demander"));
    // Windows shows the byte 0xE9 as é under code page 1252 only; Wine's C
    // runtime shows it so under any, so the line above is what fails there
    // when the game leaves the code page alone.
    EXPECT_NE(ecran().find(L"ne sera pas enregistr\u00e9."),
              std::wstring::npos);
    jeu.fermer();
    EXPECT_EQ(jeu.terminer(), 0);
    EXPECT_EQ(::GetConsoleOutputCP(), pageFrancaise);
}

TEST_F(ConsoleWindows, CtrlCEndsTheGameAndGivesThePageBack)
{
    Jeu jeu(Jeu::Sortie::console);
    ASSERT_TRUE(attendreEcran(L"Autre reponse : jouer"));
    ASSERT_EQ(::GetConsoleOutputCP(), 1252U);
    ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    EXPECT_NE(jeu.terminer(), -1);
    EXPECT_EQ(::GetConsoleOutputCP(), pageFrancaise);
}

TEST_F(ConsoleWindows, CtrlZThenEnterTypedAtTheConsoleEndsTheInput)
{
    Jeu jeu(Jeu::Sortie::console, Jeu::Entree::console);
    ASSERT_TRUE(attendreEcran(L"Autre reponse : jouer"));
    // Were Ctrl-Z a word, the menu would take it and the difficulty question
    // would wait for the next line, which never comes.
    taper("\x1A\r");
    EXPECT_EQ(jeu.terminer(), 0);
    // The input ended at the menu: the run ends at once.
    EXPECT_EQ(ecran().find(L"Difficulte"), std::wstring::npos);
}

TEST_F(ConsoleWindows, OutputToAPipeLeavesThePageAndTheBytesAsTheyAre)
{
    Jeu jeu(Jeu::Sortie::tube);
    ASSERT_TRUE(jeu.attendre(avecCrLf(banniere + menu)));
    EXPECT_EQ(::GetConsoleOutputCP(), pageFrancaise);
    jeu.envoyer("1\r\n");
    ASSERT_TRUE(jeu.attendre(avecCrLf(difficulte)));
    jeu.fermer();
    EXPECT_EQ(jeu.terminer(), 0);
    EXPECT_EQ(::GetConsoleOutputCP(), pageFrancaise);
    // The input ended at the difficulty question: the run ends at once.
    EXPECT_EQ(jeu.sortie,
              avecCrLf(banniere + menu + reglesTexte + difficulte + banniere));
    EXPECT_EQ(lireFichier("scoresTarvel.dral"), texteSurDisque(tableParDefaut));
}

TEST_F(ConsoleWindows, CtrlZThenEnterOnAPipeEndsTheInput)
{
    Jeu jeu(Jeu::Sortie::tube);
    // Were Ctrl-Z a word, the menu would take it and 3 would be the
    // difficulty: a Normal game. The input ends there: the run ends at once.
    jeu.envoyer("\x1A\r\n3\r\n");
    EXPECT_EQ(jeu.terminer(), 0);
    EXPECT_EQ(jeu.sortie, avecCrLf(banniere + menu + banniere));
}

} // namespace
