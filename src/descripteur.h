// Tarvel: open file descriptors that close themselves, and the one way the
// game writes to the score file.
#ifndef TARVEL_DESCRIPTEUR_H
#define TARVEL_DESCRIPTEUR_H

#include <string>
#include <utility>

#include <unistd.h>

// Closes a descriptor when it goes out of scope; fermer() closes it earlier
// and says whether the close worked, which a file system may use to report
// a lost write.
class Descripteur {
public:
    explicit Descripteur(int fd = -1) noexcept : fd_(fd) {}
    ~Descripteur()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descripteur(Descripteur&& autre) noexcept
        : fd_(std::exchange(autre.fd_, -1))
    {
    }
    Descripteur& operator=(Descripteur&& autre) noexcept
    {
        Descripteur ancien(std::exchange(fd_, std::exchange(autre.fd_, -1)));
        return *this;
    }
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    bool fermer() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

// Writes all of `contenu` to `fd`, going on after a short write. It stops at
// the first error (a full disk, a file-size limit, a FIFO with no reader)
// and says so, and never lets the write raise a signal.
bool ecrireTout(int fd, const std::string& contenu);

#endif
