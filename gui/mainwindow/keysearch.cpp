#include "keysearch.h"

#include "registrydatabase.h"

#include <QFileInfo>
#include <memory>

namespace {

// Enough for any table; a text found in more packages narrows nothing anyway.
constexpr int kMostPackages = 100000;

} // namespace

// Holds the search's own connection to the registry, on the search's thread.
class KeySearch::Worker : public QObject
{
public:
    std::unique_ptr<Registry::RegistryDatabase> db;
};

KeySearch::KeySearch(const QString &databasePath, QObject *parent)
    : QObject(parent)
    , m_worker(new Worker)
    , m_databasePath(databasePath)
{
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("key search"));
    m_thread.start(QThread::LowPriority);
}

KeySearch::~KeySearch()
{
    m_newest = ~quint64(0); // nothing queued runs any more
    m_thread.quit();
    m_thread.wait();
}

QString KeySearch::asKeyPart(const QString &text)
{
    return text.trimmed().toLower().replace(QLatin1Char('/'), QLatin1Char('\\'));
}

void KeySearch::search(const QString &text)
{
    const quint64 request = ++m_newest;
    const QString part = asKeyPart(text);
    if (part.size() < 3) {
        emit found(text, {});
        return;
    }
    const QString path = m_databasePath;
    QMetaObject::invokeMethod(m_worker, [this, request, text, part, path] {
        if (request != m_newest)
            return; // a newer text was typed meanwhile
        // Opened once; never made: a registry that is not there is not ours to create.
        if (!m_worker->db && QFileInfo::exists(path)) {
            OperationResult opened;
            m_worker->db = Registry::RegistryDatabase::open(path, &opened);
        }
        if (!m_worker->db)
            return;
        const QVector<qint64> ids = m_worker->db->packagesWithKeyContaining(part, kMostPackages);
        if (request != m_newest)
            return;
        const QSet<qint64> packages(ids.cbegin(), ids.cend());
        QMetaObject::invokeMethod(this, [this, text, packages] { emit found(text, packages); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}
