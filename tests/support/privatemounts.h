#ifndef PRIVATEMOUNTS_H
#define PRIVATEMOUNTS_H

#include <QString>

// Small tmpfs volumes, for tests of a full disk. Mounting needs a mount
// namespace of the test's own: a test function that mounts starts with
// QV_IN_PRIVATE_MOUNTS(), which runs that function (and data row) again in a
// new process under `unshare -m --propagation private` and takes its verdict.
// There, as root, it mounts what it needs; everything it mounts is gone when
// that process ends, and nobody else sees it meanwhile. Where no namespace can
// be made the test fails, unless QV_NO_MOUNT_TESTS is set (never in CI).
namespace PrivateMounts {

// Whether this process is the one run in the private namespace.
bool inside();
// Runs the current test function and row again inside; fails the test when
// it fails there (or cannot be run), skips it only as said above.
void runInside();

} // namespace PrivateMounts

#define QV_IN_PRIVATE_MOUNTS()              \
    do {                                    \
        if (!PrivateMounts::inside()) {     \
            PrivateMounts::runInside();     \
            return;                         \
        }                                   \
    } while (false)

// A tmpfs of at most bytes (whole pages) and inodes files and folders (the
// volume's own top folder counts as one) mounted on folder while it lives;
// only inside the private namespace.
class TmpfsMount
{
public:
    TmpfsMount(const QString &folder, qint64 bytes, qint64 inodes);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount &) = delete;
    TmpfsMount &operator=(const TmpfsMount &) = delete;

    // Empty when it is mounted, else why not.
    QString error() const { return m_error; }

private:
    QString m_folder;
    QString m_error;
};

// The page size, which is a tmpfs volume's block size.
qint64 pageSize();

#endif
