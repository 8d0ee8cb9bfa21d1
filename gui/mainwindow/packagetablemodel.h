#ifndef PACKAGETABLEMODEL_H
#define PACKAGETABLEMODEL_H

#include <QAbstractTableModel>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

struct Package;
class RegistryView;

// The registry's packages, installed and created, as rows of a table: one
// model for both of the main window's tables, each of which sees its own
// kind through a PackageFilter. A row keeps its Package record, which the
// dialogs take; rows are never used to find a record.
class PackageTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { Title, Author, File, Installed, Files, Size, Folder, Status, ColumnCount };
    // Data roles beyond Qt's: what sorting and filtering read.
    enum Role {
        SortRole = Qt::UserRole + 1, // a number or text that sorts as the column should
        OwnRole,                     // bool: a created package
        IdRole,                      // qint64: the registry's id
        FileNameRole,                // QString: the file name in the store
    };

    struct Row
    {
        Package *package = nullptr;
        QString title, author, fileName, folder;
        bool own = false;
        bool otherFolder = false; // installed into another folder than the current one
        QStringList keys;   // created packages: the file keys their stored copy lists
        qint64 id = 0;
        qint64 at = 0;      // installed or created, seconds since the epoch
        qint64 files = -1;  // records of the install, or entries of a created package's stored copy
        qint64 size = -1;   // of the stored copy
        bool storedCopyMissing = false;
    };

    explicit PackageTableModel(QObject *parent = nullptr);

    // Reads the packages again from settings (its records and the counts its
    // database keeps).
    void reload(const RegistryView &settings);
    // What the check found, by file name; an empty text is no problem.
    void setProblems(const QHash<QString, QString> &problems);

    const Row &row(int index) const { return m_rows.at(index); }
    // How the Installed (or Created) column writes a time.
    static QString dateText(qint64 secondsSinceEpoch);
    // The simulator folders the installed packages went into.
    QStringList folders() const;
    // Whether an installed package went into another folder than the current one.
    bool anyInOtherFolder() const;
    // How the Size column writes a size: as the installer and the progress
    // windows do (kB, MB).
    static QString sizeText(qint64 bytes);
    // The text of a status cell: a problem found, or the stored copy missing.
    QString statusOf(const Row &row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // What a created package's stored copy says of itself, kept while the copy
    // is the same (its size and time), so that reloading reads only new ones.
    struct Stored
    {
        qint64 size = -1;
        qint64 at = 0;
        QString author;
        int files = -1;
        QStringList keys;
    };
    const Stored &storedOf(const Package &package, qint64 size);

    QVector<Row> m_rows;
    QHash<QString, Stored> m_stored; // by file name
    QHash<QString, QString> m_problems;
};

#endif
