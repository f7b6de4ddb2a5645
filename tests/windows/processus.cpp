#include "windows/processus.h"

#include "commun/outils.h"
#include "commun/textes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Long enough for a game under Wine on a loaded machine.
constexpr std::chrono::seconds attente{30};

std::wstring enLarge(const std::string& texte)
{
    const int n = ::MultiByteToWideChar(
        CP_UTF8, 0, texte.data(), static_cast<int>(texte.size()), nullptr, 0);
    std::wstring large(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, texte.data(),
                          static_cast<int>(texte.size()), large.data(), n);
    return large;
}

// A program's path as the build gives it; a path from the Linux side (under
// Wine) is on drive Z:, which is the root there.
std::wstring programme(const char* construit)
{
    std::wstring chemin = enLarge(construit);
    if (!chemin.empty() && chemin[0] == L'/') {
        chemin = L"Z:" + chemin;
    }
    std::replace(chemin.begin(), chemin.end(), L'/', L'\\');
    return chemin;
}

bool finitPar(const std::string& texte, std::size_t depuis,
              const std::string& fin)
{
    return texte.size() > depuis && texte.size() >= fin.size() &&
           texte.compare(texte.size() - fin.size(), fin.size(), fin) == 0;
}

} // namespace

Partie::Partie(const std::wstring& dossier)
    : Partie(dossier, programme(TARVEL_EXE), L"")
{
}

Partie::Partie(const std::wstring& dossier, const std::wstring& executable,
               const std::wstring& arguments)
{
    SECURITY_ATTRIBUTES heritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE in[2] = {nullptr, nullptr};
    HANDLE out[2] = {nullptr, nullptr};
    HANDLE err[2] = {nullptr, nullptr};
    if (::CreatePipe(&in[0], &in[1], &heritable, 0) == 0 ||
        ::CreatePipe(&out[0], &out[1], &heritable, 0) == 0 ||
        ::CreatePipe(&err[0], &err[1], &heritable, 0) == 0) {
        ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
        return;
    }
    // The test's own ends stay here.
    for (HANDLE h : {in[1], out[0], err[0]}) {
        ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in[0];
    si.hStdOutput = out[1];
    si.hStdError = err[1];
    std::wstring ligne = L"\"" + executable + L"\"";
    if (!arguments.empty()) {
        ligne += L" " + arguments;
    }
    if (::CreateProcessW(executable.c_str(), ligne.data(), nullptr, nullptr,
                         TRUE, 0, nullptr, dossier.c_str(), &si, &pi_) == 0) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        pi_ = PROCESS_INFORMATION{};
    }
    for (HANDLE h : {in[0], out[1], err[1]}) {
        ::CloseHandle(h);
    }
    entree_ = in[1];
    lecteurSortie_ =
        std::thread([this, h = out[0]] { lire(h, sortie_, sortieFinie_); });
    lecteurErreurs_ =
        std::thread([this, h = err[0]] { lire(h, erreurs_, erreursFinies_); });
}

Partie::~Partie()
{
    fermer();
    if (pi_.hProcess != nullptr) {
        ::TerminateProcess(pi_.hProcess, 1);
        ::WaitForSingleObject(pi_.hProcess, INFINITE);
        ::CloseHandle(pi_.hProcess);
        ::CloseHandle(pi_.hThread);
    }
    if (lecteurSortie_.joinable()) {
        lecteurSortie_.join();
    }
    if (lecteurErreurs_.joinable()) {
        lecteurErreurs_.join();
    }
}

void Partie::lire(HANDLE tuyau, std::string& dans, bool& fini)
{
    char tampon[4096];
    DWORD lu = 0;
    while (::ReadFile(tuyau, tampon, sizeof tampon, &lu, nullptr) != 0 &&
           lu > 0) {
        const std::lock_guard<std::mutex> verrou(garde_);
        dans.append(tampon, lu);
        arrive_.notify_all();
    }
    ::CloseHandle(tuyau);
    const std::lock_guard<std::mutex> verrou(garde_);
    fini = true;
    arrive_.notify_all();
}

int Partie::attendre(std::initializer_list<std::string> fins)
{
    std::unique_lock<std::mutex> verrou(garde_);
    int trouve = -1;
    const bool venu = arrive_.wait_for(verrou, attente, [&] {
        int i = 0;
        for (const std::string& fin : fins) {
            if (finitPar(sortie_, attendu_, avecCrLf(fin))) {
                trouve = i;
                return true;
            }
            ++i;
        }
        return sortieFinie_;
    });
    if (trouve >= 0) {
        attendu_ = sortie_.size();
        return trouve;
    }
    ADD_FAILURE() << (venu ? "the game stopped writing"
                           : "nothing came for 30 seconds")
                  << " before the expected prompt; its output ends with:\n"
                  << sortie_.substr(sortie_.size() > 300 ? sortie_.size() - 300
                                                         : 0);
    return -1;
}

bool Partie::attendreErreurs(const std::string& fin, int secondes)
{
    std::unique_lock<std::mutex> verrou(garde_);
    bool venu = false;
    const bool fini =
        arrive_.wait_for(verrou, std::chrono::seconds(secondes), [&] {
            venu = finitPar(erreurs_, 0, avecCrLf(fin));
            return venu || erreursFinies_;
        });
    if (!venu) {
        ADD_FAILURE() << (fini ? "standard error ended"
                               : "it did not come in time")
                      << " before the expected text; it holds:\n"
                      << erreurs_;
    }
    return venu;
}

bool Partie::enEstA(const std::string& fin)
{
    const std::lock_guard<std::mutex> verrou(garde_);
    return finitPar(sortie_, 0, avecCrLf(fin));
}

void Partie::envoyer(const std::string& texte) const
{
    DWORD ecrit = 0;
    ::WriteFile(entree_, texte.data(), static_cast<DWORD>(texte.size()), &ecrit,
                nullptr);
}

void Partie::fermer()
{
    if (entree_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(entree_);
        entree_ = INVALID_HANDLE_VALUE;
    }
}

int Partie::terminer(int delaiMs)
{
    fermer();
    if (pi_.hProcess == nullptr ||
        ::WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(delaiMs)) !=
            WAIT_OBJECT_0) {
        ADD_FAILURE() << "the game did not end in time";
        return -1;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(pi_.hProcess, &code);
    {
        std::unique_lock<std::mutex> verrou(garde_);
        arrive_.wait_for(verrou, attente,
                         [&] { return sortieFinie_ && erreursFinies_; });
    }
    return static_cast<int>(code);
}

void Partie::tuer() const
{
    if (pi_.hProcess != nullptr) {
        ::TerminateProcess(pi_.hProcess, 1);
        ::WaitForSingleObject(pi_.hProcess, INFINITE);
    }
}

std::string Partie::sortie()
{
    const std::lock_guard<std::mutex> verrou(garde_);
    return sortie_;
}

std::string Partie::erreurs()
{
    std::unique_lock<std::mutex> verrou(garde_);
    arrive_.wait_for(verrou, attente, [&] { return erreursFinies_; });
    return erreurs_;
}

Partie tenirLeVerrou(const std::wstring& dossier)
{
    return {dossier, programme(TARVEL_TENEUR), L""};
}

int jouerParIndices(Partie& partie, int haut, std::string* attendu)
{
    int bas = 0;
    std::vector<int> nombres;
    for (;;) {
        if (bas > haut) {
            ADD_FAILURE() << "the hints lead outside 0.." << haut;
            return 0;
        }
        const int nombre = (bas + haut) / 2;
        nombres.push_back(nombre);
        partie.envoyer(std::to_string(nombre) + "\n");
        const int fin = partie.attendre(
            {texte::plusGrand, texte::plusPetit, texte::nom, texte::rejouer});
        if (fin == 0) {
            bas = nombre + 1;
        } else if (fin == 1) {
            haut = nombre - 1;
        } else if (fin < 0) {
            return 0;
        } else {
            break;
        }
    }
    // The last guess was the secret: the hints before it follow from it.
    if (attendu != nullptr) {
        const int secret = nombres.back();
        *attendu += texte::question;
        for (std::size_t i = 0; i + 1 < nombres.size(); ++i) {
            *attendu +=
                secret > nombres[i] ? texte::plusGrand : texte::plusPetit;
        }
    }
    return static_cast<int>(nombres.size());
}

int jusquAuNom(Partie& partie, int perdus)
{
    EXPECT_TRUE(partie.attendre(texte::banniere + texte::menu));
    partie.envoyer("x\n");
    EXPECT_TRUE(partie.attendre(texte::difficulte));
    partie.envoyer("2\n");
    EXPECT_TRUE(partie.attendre(texte::question));
    for (int i = 0; i < perdus; ++i) {
        partie.envoyer("-1\n");
        EXPECT_TRUE(partie.attendre(texte::plusGrand));
    }
    return perdus + jouerParIndices(partie, 100);
}

int quitter(Partie& partie)
{
    if (!partie.attendre(texte::rejouer)) {
        return -1;
    }
    partie.envoyer("non\n");
    return partie.terminer();
}

int nommerEtQuitter(Partie& partie, const std::string& nom)
{
    partie.envoyer(nom + "\n");
    return quitter(partie);
}

std::string tableAvec(const std::string& nom, int n)
{
    return nom + "\nXXXXX\nXXXXX\nXXXXX\nXXXXX\n" + std::to_string(n) +
           "\n127\n127\n127\n127";
}

std::string zoeEtAnn(int n, int ann)
{
    return "Zoe\nAnn\nXXXXX\nXXXXX\nXXXXX\n" + std::to_string(n) + "\n" +
           std::to_string(ann) + "\n127\n127\n127";
}

namespace {

// Removes `chemin` and all it holds: files (and links) first, so that no
// link is left dangling, which Wine can no longer remove; then folders.
// MinGW's std::filesystem::remove_all loops for ever on a dangling link
// under Wine.
void effacerTout(const std::wstring& chemin)
{
    ::SetFileAttributesW(chemin.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (::DeleteFileW(chemin.c_str()) != 0) {
        return;
    }
    for (const bool dossiers : {false, true}) {
        WIN32_FIND_DATAW entree{};
        const HANDLE liste =
            ::FindFirstFileW((chemin + L"\\*").c_str(), &entree);
        if (liste == INVALID_HANDLE_VALUE) {
            break;
        }
        do {
            const std::wstring nom = entree.cFileName;
            const bool dossier =
                (entree.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (nom != L"." && nom != L".." && dossier == dossiers) {
                std::wstring dedans = chemin;
                dedans += L'\\';
                dedans += nom;
                effacerTout(dedans);
            }
        } while (::FindNextFileW(liste, &entree) != 0);
        ::FindClose(liste);
    }
    ::RemoveDirectoryW(chemin.c_str());
}

} // namespace

Dossier::Dossier(const std::wstring& sousDossiers)
{
    static int numero = 0;
    wchar_t temp[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, temp);
    base_ = std::wstring(temp) + L"tarvel-" +
            std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(++numero);
    effacerTout(base_);
    chemin_ = base_;
    if (::CreateDirectoryW(base_.c_str(), nullptr) == 0) {
        ADD_FAILURE() << "cannot make the test's folder: " << ::GetLastError();
    }
    std::size_t debut = 0;
    while (debut < sousDossiers.size()) {
        std::size_t fin = sousDossiers.find(L'\\', debut);
        if (fin == std::wstring::npos) {
            fin = sousDossiers.size();
        }
        chemin_ += L"\\" + sousDossiers.substr(debut, fin - debut);
        if (::CreateDirectoryW(chemin_.c_str(), nullptr) == 0) {
            ADD_FAILURE() << "cannot make a folder: " << ::GetLastError();
        }
        debut = fin + 1;
    }
}

Dossier::~Dossier()
{
    effacerTout(base_);
}

std::vector<std::wstring> Dossier::noms(const std::wstring& chemin)
{
    std::vector<std::wstring> tous;
    std::transform(fs::directory_iterator(chemin), fs::directory_iterator(),
                   std::back_inserter(tous), [](const fs::directory_entry& e) {
                       return e.path().filename().wstring();
                   });
    std::sort(tous.begin(), tous.end());
    return tous;
}

std::string lireOctets(const std::wstring& nom)
{
    std::ifstream flux(fs::path(nom), std::ios::binary);
    return {std::istreambuf_iterator<char>(flux),
            std::istreambuf_iterator<char>()};
}

void ecrireOctets(const std::wstring& nom, const std::string& octets)
{
    std::ofstream flux(fs::path(nom), std::ios::binary | std::ios::trunc);
    flux << octets;
}

std::vector<std::string> lignes(const std::string& octets)
{
    std::vector<std::string> toutes;
    std::size_t debut = 0;
    for (;;) {
        const std::size_t fin = octets.find('\n', debut);
        if (fin == std::string::npos) {
            toutes.push_back(octets.substr(debut));
            return toutes;
        }
        if (fin == debut || octets[fin - 1] != '\r') {
            ADD_FAILURE() << "a line end that is not CR LF";
            toutes.push_back(octets.substr(debut, fin - debut));
        } else {
            toutes.push_back(octets.substr(debut, fin - 1 - debut));
        }
        debut = fin + 1;
    }
}

HANDLE tenirOuvert(const std::wstring& nom, DWORD partage)
{
    const HANDLE h =
        ::CreateFileW(nom.c_str(), GENERIC_READ | GENERIC_WRITE, partage,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
    return h;
}
