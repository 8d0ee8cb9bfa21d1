#ifndef CONTENTHASH_H
#define CONTENTHASH_H


#include <QByteArray>
#include <QString>
#include <cstddef>

struct XXH3_state_s;

namespace Registry {

// The hash the registry records of a file's content: XXH3-128, as its 16-byte
// canonical (big-endian) form.
QByteArray contentHash(const char *data, size_t size);
inline QByteArray contentHash(const QByteArray &data) { return contentHash(data.constData(), size_t(data.size())); }

// The same hash, taken piece by piece while the content is written.
class ContentHasher
{
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher &) = delete;
    ContentHasher &operator=(const ContentHasher &) = delete;

    void reset();
    void update(const char *data, size_t size);
    // The hash of everything given since the last reset; more may follow.
    QByteArray digest() const;

private:
    XXH3_state_s *m_state;
};

// The content hash of the file name in the folder dirfd (AT_FDCWD, or an open
// folder), read in 256 KiB pieces. Empty, with *error saying why, when it
// cannot be read.
QByteArray contentHashOfFile(int dirfd, const char *name, QString *error);
// The same for a file open as fd, read from its start; name is for *error.
QByteArray contentHashOfOpenFile(int fd, const char *name, QString *error);


} // namespace Registry

#endif
