#include "registrymodel.h"

#include <algorithm>

RegistryModel::RegistryModel(const QMap<QString, QByteArray> &files, const QStringList &folders)
{
    for (const QString &folder : folders)
        m_folders.insert(keyOf(folder), folder);
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        m_files.insert(keyOf(file.key()), { file.key(), file.value() });
}

QString RegistryModel::keyOf(const QString &path)
{
    return QString(path).replace(QLatin1Char('/'), QLatin1Char('\\')).toLower();
}

// --- Where things are ----------------------------------------------------------

const RegistryModel::Entry *RegistryModel::entryOf(const Package &package, const QString &key) const
{
    for (const Entry &entry : package.entries) {
        if (keyOf(entry.path()) == key)
            return &entry;
    }
    return nullptr;
}

int RegistryModel::indexOf(const QString &key, const QString &package) const
{
    const Stack stack = m_stacks.value(key);
    for (int i = 0; i < stack.size(); ++i) {
        if (stack.at(i).package == package)
            return i;
    }
    return -1;
}

int RegistryModel::contentAbove(const QString &key, int index) const
{
    const Stack stack = m_stacks.value(key);
    for (int i = index + 1; i < stack.size(); ++i) {
        if (stack.at(i).isContent())
            return i;
    }
    return -1;
}

const RegistryModel::File *RegistryModel::fileAt(const QString &key) const
{
    const auto file = m_files.constFind(key);
    return file == m_files.cend() ? nullptr : &file.value();
}

QString RegistryModel::spelt(const QString &path) const
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString onDisk;
    for (int i = 0; i < parts.size(); ++i) {
        const QString typed = onDisk.isEmpty() ? parts.at(i) : onDisk + QLatin1Char('/') + parts.at(i);
        const QString key = keyOf(typed);
        onDisk = i + 1 < parts.size() ? m_folders.value(key, typed) : (m_files.contains(key) ? m_files[key].path : typed);
    }
    return onDisk;
}

// Writes a file, making the folders it needs; those made go to madeFolders.
void RegistryModel::write(const QString &path, const QByteArray &bytes, QStringList *madeFolders)
{
    const QString onDisk = spelt(path);
    if (onDisk != path)
        reach(QStringLiteral("rule: a name in another case"));
    const QStringList parts = onDisk.split(QLatin1Char('/'));
    for (int i = 1; i < parts.size(); ++i) {
        const QString folder = parts.mid(0, i).join(QLatin1Char('/'));
        if (!m_folders.contains(keyOf(folder))) {
            m_folders.insert(keyOf(folder), folder);
            if (madeFolders)
                *madeFolders << keyOf(folder);
        }
    }
    m_files.insert(keyOf(onDisk), { onDisk, bytes });
}

// An install writes an entry: the folders it makes are the package's.
void RegistryModel::writeEntry(const QString &package, const Entry &entry, Answer *answer)
{
    QStringList made;
    write(entry.path(), entry.bytes, &made);
    m_installed[package].folders += QSet<QString>(made.cbegin(), made.cend());
    answer->written << m_files[keyOf(entry.path())].path;
}

bool RegistryModel::isEmptyFolder(const QString &key) const
{
    const auto below = [&key](const QString &other) { return other.startsWith(key + QLatin1Char('\\')); };
    const QStringList files = m_files.keys(), folders = m_folders.keys();
    return std::none_of(files.cbegin(), files.cend(), below) && std::none_of(folders.cbegin(), folders.cend(), below);
}

// Whether an installed package outside except holds the folder: made it, or was given it.
bool RegistryModel::heldByOther(const QString &folder, const QSet<QString> &except) const
{
    for (auto other = m_installed.cbegin(); other != m_installed.cend(); ++other) {
        if (!except.contains(other.key()) && other->folders.contains(folder))
            return true;
    }
    return false;
}

// The packages with a record of a file below the folder.
QSet<QString> RegistryModel::packagesBelow(const QString &folder) const
{
    QSet<QString> packages;
    for (auto stack = m_stacks.cbegin(); stack != m_stacks.cend(); ++stack) {
        for (const Layer &layer : stack.value()) {
            if (stack.key().startsWith(folder + QLatin1Char('\\')) && !layer.package.isEmpty())
                packages << layer.package;
        }
    }
    return packages;
}

// The leaving packages let go of these folders: each goes once empty, unless
// another package holds it too or has a record below it. Those with a record
// below hold it then; the program gives it to one of them, any of them.
void RegistryModel::leaveFolders(const QSet<QString> &leaving, const QSet<QString> &folders)
{
    for (const QString &folder : deepestFirst(folders)) {
        for (const QString &name : leaving)
            m_installed[name].folders.remove(folder);
        const QSet<QString> heirs = packagesBelow(folder) - leaving;
        if (heldByOther(folder, leaving)) {
            continue;
        } else if (!heirs.isEmpty()) {
            reach(QStringLiteral("rule: a folder handed over"));
            for (const QString &heir : heirs)
                m_installed[heir].folders.insert(folder);
        } else if (m_folders.contains(folder) && isEmptyFolder(folder)) {
            reach(QStringLiteral("rule: a folder removed"));
            m_folders.remove(folder);
        }
    }
}

QStringList RegistryModel::deepestFirst(const QSet<QString> &folders)
{
    QStringList sorted(folders.cbegin(), folders.cend());
    std::sort(sorted.begin(), sorted.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() > b.size() : a > b;
    });
    return sorted;
}

// --- Installing: "Installing package P's entry with content hash H over a file with content F"

void RegistryModel::add(const QString &key, const QString &package, const Entry &entry, bool writes, Answer *answer)
{
    const File *file = fileAt(key);
    const Stack stack = m_stacks.value(key);
    const Layer *top = nullptr;
    for (const Layer &other : stack) {
        if (other.isContent())
            top = &other;
    }
    Layer layer;
    layer.package = package;
    layer.bytes = entry.bytes;
    if (!writes) {
        layer.kind = file ? Kind::Kept : Kind::Listed;
    } else if (file && file->bytes == entry.bytes && top && top->kind == Kind::Wrote && top->bytes == file->bytes) {
        reach(QStringLiteral("rule: the same bytes as the package below"));
        layer.before = Before::Below;
    } else if (file && file->bytes == entry.bytes) {
        // No layer over the user's or the simulator's own bytes.
        reach(QStringLiteral("rule: the same bytes as the folder's own"));
        layer.kind = Kind::Kept;
    } else if (file) {
        reach(QStringLiteral("rule: a copy of what it replaces"));
        layer.before = Before::Backup;
        layer.beforeBytes = file->bytes;
    }
    m_stacks[key].append(layer);
    if (writes && (!file || file->bytes != entry.bytes))
        writeEntry(package, entry, answer);
}

// The earlier version's layer is on top: the new one takes its place and its "before".
void RegistryModel::replaceTop(const QString &key, int index, const Entry &entry, Answer *answer)
{
    Layer &old = m_stacks[key][index];
    const QString package = old.package;
    const File *file = fileAt(key);
    if (file && file->bytes != old.bytes) {
        // The user changed it: theirs from now on, and the new version goes on top.
        old.becomeUsers();
        answer->keptChanged << key;
        add(key, package, entry, true, answer);
        return;
    }
    if (old.before == Before::Below && entry.bytes != old.bytes) {
        // What was below is no longer what this layer writes.
        if (!file)
            reach(QStringLiteral("upgrade-over-a-deleted-file"));
        old.before = file ? Before::Backup : Before::Nothing;
        old.beforeBytes = file ? file->bytes : QByteArray();
    }
    reach(QStringLiteral("rule: the new version takes the layer's place"));
    old.bytes = entry.bytes;
    if (!file || file->bytes != entry.bytes)
        writeEntry(package, entry, answer);
}

// The earlier version's layer has another above it: the file keeps the top
// layer's bytes, and the new ones go where the layer above keeps its "before".
void RegistryModel::replaceUnder(const QString &key, int index, int above, const Entry &entry)
{
    Stack &stack = m_stacks[key];
    Layer &old = stack[index];
    Layer &upper = stack[above];
    if (entry.bytes == old.bytes)
        return;
    if (!upper.sitsOn(old)) {
        // The user changed the file in between: the old bytes are nowhere to replace.
        Layer need;
        need.package = old.package;
        need.kind = fileAt(key) ? Kind::Kept : Kind::Listed;
        old.becomeUsers();
        stack.append(need);
        return;
    }
    if (old.before == Before::Below) {
        old.before = Before::Backup;
        old.beforeBytes = old.bytes;
    }
    upper.before = Before::Backup;
    upper.beforeBytes = entry.bytes;
    old.bytes = entry.bytes;
}

// The new version's entry for a file the earlier version has a record of.
void RegistryModel::upgrade(const QString &key, const QString &name, const Entry &entry, bool writes, Answer *answer)
{
    const int old = indexOf(key, name);
    const File *file = fileAt(key);
    if (!m_stacks[key][old].isContent()) {
        m_stacks[key].remove(old);
        add(key, name, entry, writes, answer);
    } else if (!writes && contentAbove(key, old) < 0 && file && file->bytes != m_stacks[key][old].bytes) {
        // On top and changed by the user: theirs, and the new version needs it.
        m_stacks[key][old].becomeUsers();
        answer->keptChanged << key;
        add(key, name, entry, false, answer);
    } else if (!writes) {
        // The new version needs the file its earlier one wrote: the layer stays, the new version's.
        reach(QStringLiteral("upgrade-not-writing-a-file"));
    } else if (const int above = contentAbove(key, old); above >= 0) {
        if (!file || file->bytes != entry.bytes || entry.bytes != m_stacks[key][old].bytes)
            reach(QStringLiteral("upgrade-not-on-top"));
        replaceUnder(key, old, above, entry);
    } else {
        replaceTop(key, old, entry, answer);
    }
}

RegistryModel::Answer RegistryModel::install(const Package &package, bool skipExisting, bool yes)
{
    m_reached.clear();
    Answer answer;
    const QString name = package.fileName;
    const bool upgrade = m_installed.contains(name);
    // A file named twice is one file: refused when both carry it with other
    // bytes; where one only lists it, the one that carries it says what it holds.
    QMap<QString, Entry> deciding;
    QStringList keys; // in the order of the entries
    for (const Entry &entry : package.entries) {
        const QString key = keyOf(entry.path());
        const Entry earlier = deciding.value(key);
        if (!deciding.contains(key)) {
            deciding.insert(key, entry);
            keys << key;
        } else if ((earlier.carried != entry.carried || earlier.bytes != entry.bytes) && !(earlier.carried && !entry.carried)) {
            reach(QStringLiteral("package-lists-file-twice"));
            if (earlier.carried)
                answer.exitCode = 1;
            else
                deciding.insert(key, entry);
        }
    }
    if ((upgrade && !yes) || answer.exitCode != 0) {
        answer.exitCode = 1;
        return answer;
    }
    if (m_keptOfGone.contains(name))
        reach(QStringLiteral("kept-copies-outlive-package"));
    if (!m_ownRecorded) {
        const QStringList own = m_files.keys();
        m_own = QSet<QString>(own.cbegin(), own.cend());
        m_ownRecorded = true;
    }
    const QSet<QString> foldersBefore = m_installed[name].folders;
    // Where the program puts each file: a folder it makes is spelt as the
    // first entry naming it spells it, whether that entry is written or not.
    QMap<QString, QString> named = m_folders, folderOf;
    for (const Entry &entry : package.entries) {
        const QStringList parts = entry.path().split(QLatin1Char('/'));
        QString onDisk;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            const QString typed = onDisk.isEmpty() ? parts.at(i) : onDisk + QLatin1Char('/') + parts.at(i);
            onDisk = named.value(keyOf(typed), typed);
            named.insert(keyOf(typed), onDisk);
        }
        if (!folderOf.contains(keyOf(entry.path())))
            folderOf.insert(keyOf(entry.path()), onDisk);
    }
    // --skip-existing leaves the files that are there when it starts.
    const QStringList existed = m_files.keys();
    for (const Entry &entry : package.entries) {
        if (skipExisting && entry.carried && existed.contains(keyOf(entry.path())))
            answer.kept << entry.name();
    }
    for (const QString &key : std::as_const(keys)) {
        const Entry &entry = deciding[key];
        const bool writes = entry.carried && !(skipExisting && existed.contains(key));
        if (indexOf(key, name) < 0)
            add(key, name, entry, writes, &answer);
        else
            this->upgrade(key, name, entry, writes, &answer);
    }
    for (const QString &path : std::as_const(answer.written)) {
        if (folderOf.value(keyOf(path)) != path.section(QLatin1Char('/'), 0, -2))
            reach(QStringLiteral("listed-entry-spells-folder"));
    }
    // Files only the earlier version had go as its uninstall would take them;
    // what comes back where the user deleted the file is spelt as its key.
    // Each is said as an uninstall says it.
    for (const QString &key : keysOf(name)) {
        if (deciding.contains(key))
            continue;
        const bool existed = m_files.contains(key);
        const Outcome outcome = removeRecord(key, name, QString(key).replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (outcome == Outcome::Deleted && existed)
            answer.deleted << key;
        else if (outcome == Outcome::Restored)
            answer.restored << key;
        else if (outcome == Outcome::KeptChanged)
            answer.keptChanged << key;
    }
    Installed &installed = m_installed[name];
    installed.package = package;
    if (!upgrade)
        installed.id = ++m_ids;
    // The earlier version's folders where the new one has no record go as an
    // uninstall would leave them.
    QSet<QString> left;
    for (const QString &folder : std::as_const(foldersBefore)) {
        const bool below = packagesBelow(folder).contains(name);
        if (m_folders.contains(folder) && isEmptyFolder(folder) && !heldByOther(folder, { name }))
            reach(QStringLiteral("upgrade-drops-folder"));
        else if (m_folders.contains(folder) && !below)
            reach(QStringLiteral("upgrade-keeps-a-folder-it-left"));
        if (!below)
            left << folder;
    }
    leaveFolders({ name }, left);
    return answer;
}

// --- Uninstalling: "Removing package P's record r from the stack of a file whose current content has hash F"

RegistryModel::Outcome RegistryModel::removeRecord(const QString &key, const QString &package, const QString &typed)
{
    const int index = indexOf(key, package);
    if (index < 0)
        return Outcome::None;
    Stack &stack = m_stacks[key];
    const File *file = fileAt(key);
    const Layer layer = stack.at(index);
    const int above = contentAbove(key, index);
    int need = stack.size() - 1;
    while (need >= 0 && (stack.at(need).isContent() || stack.at(need).package == package))
        --need;
    Outcome outcome = Outcome::None;
    if (!layer.isContent()) {
        stack.remove(index);
    } else if (above >= 0 && stack.at(above).sitsOn(layer)) {
        // A lower layer: the one above takes its "before".
        reach(QStringLiteral("rule: a lower layer goes"));
        if (layer.before != Before::Below) {
            stack[above].before = layer.before;
            stack[above].beforeBytes = layer.beforeBytes;
        }
        stack.remove(index);
    } else if (above >= 0) {
        reach(QStringLiteral("rule: a lower layer becomes the user's"));
        stack[index].becomeUsers();
    } else if (file && file->bytes != layer.bytes) {
        reach(QStringLiteral("rule: a changed file becomes the user's"));
        stack[index].becomeUsers();
        outcome = Outcome::KeptChanged;
    } else if (need >= 0) {
        // Another installed package needs the file: the layer is its now.
        reach(QStringLiteral("rule: handed over"));
        stack[index].package = stack.at(need).package;
        stack.remove(need);
        outcome = Outcome::HandedOver;
    } else {
        stack.remove(index);
        if (layer.before == Before::Nothing) {
            reach(QStringLiteral("rule: deleted"));
            m_files.remove(key);
            outcome = Outcome::Deleted;
        } else if (layer.before == Before::Backup) {
            reach(QStringLiteral("rule: restored"));
            write(typed, layer.beforeBytes);
            outcome = Outcome::Restored;
        }
    }
    if (stack.isEmpty())
        m_stacks.remove(key);
    return outcome;
}

RegistryModel::Answer RegistryModel::uninstall(const QStringList &fileNames)
{
    m_reached.clear();
    QStringList order;
    for (const QString &name : fileNames) {
        if (!m_installed.contains(name)) {
            Answer refused;
            refused.exitCode = 1;
            return refused;
        }
        if (!order.contains(name))
            order << name;
    }
    // Newest first, as the program takes them: by the second each was last
    // installed in, which only the program knows. The order seldom matters
    // (a lower layer the user deleted in between is the user's when it goes
    // first, or gives back its copy when it goes last); where any other
    // order leaves anything else, the uninstall reaches "batch-order-matters".
    std::sort(order.begin(), order.end(), [this](const QString &a, const QString &b) {
        return m_installed[a].id > m_installed[b].id;
    });
    RegistryModel after = *this;
    const Answer answer = after.removePackages(order);
    QSet<QString> reached = after.m_reached;
    QStringList other = order;
    std::sort(other.begin(), other.end());
    do {
        RegistryModel otherwise = *this;
        const Answer differently = otherwise.removePackages(other);
        if (otherwise.state() != after.state() || differently.deleted != answer.deleted
            || differently.restored != answer.restored)
            reached << QStringLiteral("batch-order-matters");
    } while (order.size() > 1 && std::next_permutation(other.begin(), other.end()));
    *this = after;
    m_reached = reached;
    return answer;
}

// The packages' records leave one package after another, in this order.
RegistryModel::Answer RegistryModel::removePackages(const QStringList &order)
{
    Answer answer;
    QStringList keys;
    for (const QString &name : order)
        keys += keysOf(name);
    keys.removeDuplicates();
    keys.sort();
    for (const QString &key : std::as_const(keys)) {
        const bool existed = m_files.contains(key);
        // A file put back where none was is spelt as the first of them spells it;
        // one of them that needs a file another wrote may be handed it.
        QString typed;
        int records = 0, needs = 0;
        for (const QString &name : order) {
            const Entry *entry = entryOf(m_installed[name].package, key);
            typed = typed.isEmpty() && entry ? entry->path() : typed;
            const int index = indexOf(key, name);
            records += index >= 0;
            needs += index >= 0 && !m_stacks[key][index].isContent();
        }
        if (records > 1 && needs > 0)
            reach(QStringLiteral("uninstall-hands-over-within-batch"));
        // The file ends as the last step that acts on it leaves it.
        Outcome last = Outcome::None;
        for (const QString &name : order) {
            const Outcome outcome = removeRecord(key, name, typed.isEmpty() ? key : typed);
            last = outcome == Outcome::Deleted || outcome == Outcome::Restored ? outcome : last;
        }
        if (last == Outcome::Deleted && existed)
            answer.deleted << key;
        if (last == Outcome::Restored)
            answer.restored << key;
    }
    QSet<QString> folders;
    for (const QString &name : order)
        folders += m_installed[name].folders;
    leaveFolders(QSet<QString>(order.cbegin(), order.cend()), folders);
    for (const QString &name : order) {
        // Kept copies are the user's: they stay, and belong to no package any more.
        for (const QByteArray &bytes : m_kept.take(name))
            m_keptOfGone[name] << bytes;
        m_installed.remove(name);
    }
    return answer;
}

// What an uninstall leaves that a later step could tell apart: the files,
// the copies, and each file's content layers and needs.
QByteArray RegistryModel::state() const
{
    QStringList lines;
    const QMap<QString, QByteArray> files = folder();
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        lines << file.key() + QLatin1Char('=') + QString::fromLatin1(file.value());
    lines << backupCopies() << keptCopies();
    for (auto stack = m_stacks.cbegin(); stack != m_stacks.cend(); ++stack) {
        QStringList needs;
        for (const Layer &layer : stack.value()) {
            if (layer.isContent())
                lines << QStringLiteral("%1: %2 %3 %4 %5").arg(stack.key(), layer.package, QString::fromLatin1(layer.bytes))
                             .arg(int(layer.before)).arg(QString::fromLatin1(layer.beforeBytes));
            else
                needs << layer.package;
        }
        needs.sort();
        lines << stack.key() + QStringLiteral(" needed by ") + needs.join(QLatin1Char(','));
    }
    return lines.join(QLatin1Char('\n')).toUtf8();
}

// --- Repairing -------------------------------------------------------------------

RegistryModel::Answer RegistryModel::repair(const QString &fileName, bool discardChanges)
{
    m_reached.clear();
    Answer answer;
    answer.exitCode = m_installed.contains(fileName) ? 0 : 1;
    const Package package = m_installed.value(fileName).package; // none when it is not installed
    // Its files on top of their stacks that are missing or changed, in the order of its entries.
    QStringList targets;
    for (const Entry &entry : package.entries) {
        const QString key = keyOf(entry.path());
        const int index = indexOf(key, fileName);
        if (targets.contains(key) || index < 0 || !m_stacks[key][index].isContent() || contentAbove(key, index) >= 0)
            continue;
        const File *file = fileAt(key);
        if (!file || file->bytes != m_stacks[key][index].bytes)
            targets << key;
    }
    // Each is written with the bytes its layer holds, from a stored package
    // that carries them: its own, or, for a file handed over from a package
    // since uninstalled, another installed package with those bytes for it.
    // When none carries them that file is left as it is, and said.
    QStringList nowhere;
    for (const QString &key : std::as_const(targets)) {
        const Layer &layer = m_stacks[key][indexOf(key, fileName)];
        const Entry *entry = entryOf(package, key);
        if (entry->bytes != layer.bytes || !entry->carried)
            reach(QStringLiteral("repair-handed-over"));
        bool carried = false;
        for (auto other = m_installed.cbegin(); other != m_installed.cend(); ++other) {
            const Entry *carrying = entryOf(other->package, key);
            carried = carried || (carrying && carrying->carried && carrying->bytes == layer.bytes);
        }
        if (!carried)
            nowhere << key;
        // A version kept by an earlier repair is never written over: nothing is repaired.
        const File *file = fileAt(key);
        if (carried && file && !discardChanges && m_kept.value(fileName).contains(file->path))
            answer.exitCode = 1;
    }
    if (answer.exitCode != 0)
        return answer;
    if (!nowhere.isEmpty())
        answer.exitCode = 1;
    for (const QString &key : std::as_const(targets)) {
        if (nowhere.contains(key))
            continue;
        const Entry *entry = entryOf(package, key);
        const QByteArray bytes = m_stacks[key][indexOf(key, fileName)].bytes;
        const File *file = fileAt(key);
        if (file && !discardChanges) {
            m_kept[fileName].insert(file->path, file->bytes);
            answer.kept << file->path;
        }
        write(entry->path(), bytes);
        answer.rewritten << entry->name();
    }
    return answer;
}

RegistryModel::Answer RegistryModel::restoreKept(const QString &fileName)
{
    m_reached.clear();
    Answer answer;
    answer.exitCode = m_installed.contains(fileName) ? 0 : 1;
    if (answer.exitCode != 0)
        return answer;
    // A kept version goes back over the file, whatever the letter case of its
    // name now. Only a file that holds what the package's layer says (what
    // the repair wrote) is written over; an edit made since is kept in its turn.
    QMap<QString, QByteArray> newer;
    const QMap<QString, QByteArray> copies = m_kept.take(fileName);
    for (auto copy = copies.cbegin(); copy != copies.cend(); ++copy) {
        const QString key = keyOf(copy.key());
        const File *file = fileAt(key);
        if (spelt(copy.key()) != copy.key())
            reach(QStringLiteral("restore-kept-beside-another-spelling"));
        const int index = indexOf(key, fileName);
        const bool repaired = index >= 0 && m_stacks[key][index].isContent() && file
            && file->bytes == m_stacks[key][index].bytes;
        if (file && !repaired) {
            reach(QStringLiteral("restore-kept-over-newer-edit"));
            newer.insert(file->path, file->bytes);
            answer.kept << file->path;
        }
        write(copy.key(), copy.value());
        answer.restored << m_files[key].path;
    }
    if (!newer.isEmpty())
        m_kept.insert(fileName, newer);
    return answer;
}

// --- The user ----------------------------------------------------------------------

void RegistryModel::userWrites(const QString &path, const QByteArray &bytes)
{
    m_reached.clear();
    write(path, bytes);
}

void RegistryModel::userDeletes(const QString &key)
{
    m_reached.clear();
    m_files.remove(key);
}

// --- What there should be ------------------------------------------------------------

QMap<QString, QByteArray> RegistryModel::folder() const
{
    QMap<QString, QByteArray> all;
    for (const QString &folder : m_folders)
        all.insert(folder, "dir");
    for (const File &file : m_files)
        all.insert(file.path, file.bytes);
    return all;
}

QStringList RegistryModel::backupCopies() const
{
    QStringList copies;
    for (const Stack &stack : m_stacks) {
        for (const Layer &layer : stack) {
            if (layer.isContent() && layer.before == Before::Backup)
                copies << QString::fromLatin1(layer.beforeBytes);
        }
    }
    copies.sort();
    return copies;
}

QStringList RegistryModel::keptCopies() const
{
    QStringList copies;
    for (const QMap<QString, QByteArray> &kept : m_kept) {
        for (const QByteArray &bytes : kept)
            copies << QString::fromLatin1(bytes);
    }
    for (const QList<QByteArray> &gone : m_keptOfGone) {
        for (const QByteArray &bytes : gone)
            copies << QString::fromLatin1(bytes);
    }
    copies.sort();
    return copies;
}

QMap<QString, RegistryModel::Package> RegistryModel::packages() const
{
    QMap<QString, Package> packages;
    for (auto installed = m_installed.cbegin(); installed != m_installed.cend(); ++installed)
        packages.insert(installed.key(), installed->package);
    return packages;
}

// "check": each file a package's install wrote is replaced (a layer above it),
// missing, changed or ok.
QMap<QString, RegistryModel::Checked> RegistryModel::check() const
{
    QMap<QString, Checked> all;
    for (auto installed = m_installed.cbegin(); installed != m_installed.cend(); ++installed) {
        Checked &checked = all[installed.key()];
        for (const QString &key : keysOf(installed.key())) {
            const int index = indexOf(key, installed.key());
            const Layer layer = m_stacks.value(key).at(index);
            const Entry *entry = entryOf(installed->package, key);
            const File *file = fileAt(key);
            const char *state = contentAbove(key, index) >= 0 ? "replaced"
                                : !file                        ? "missing"
                                : file->bytes != layer.bytes   ? "changed"
                                                               : "ok";
            if (layer.isContent())
                checked.files << (entry ? entry->name() : key) + QStringLiteral(": ") + QLatin1String(state);
        }
        checked.files.sort();
        checked.kept = m_kept.value(installed.key()).keys();
    }
    return all;
}

bool RegistryModel::checkFinds() const
{
    for (const Checked &checked : check()) {
        for (const QString &file : checked.files) {
            if (file.endsWith(QLatin1String(": missing")) || file.endsWith(QLatin1String(": changed")))
                return true;
        }
    }
    return false;
}

QStringList RegistryModel::unowned() const
{
    QStringList files;
    for (auto file = m_files.cbegin(); file != m_files.cend(); ++file) {
        if (!m_own.contains(file.key()) && owners(file.key()).isEmpty())
            files << file->path;
    }
    files.sort();
    return files;
}

QStringList RegistryModel::owners(const QString &key) const
{
    QStringList owners;
    if (m_own.contains(key))
        owners << QStringLiteral("-Initial-");
    for (const Layer &layer : m_stacks.value(key)) {
        if (!layer.package.isEmpty() && !owners.contains(layer.package))
            owners << layer.package;
    }
    owners.sort();
    return owners;
}

QStringList RegistryModel::keys() const
{
    QStringList keys = m_files.keys() + m_stacks.keys();
    keys.removeDuplicates();
    keys.sort();
    return keys;
}

QStringList RegistryModel::keysOf(const QString &fileName) const
{
    QStringList keys;
    for (auto stack = m_stacks.cbegin(); stack != m_stacks.cend(); ++stack) {
        if (indexOf(stack.key(), fileName) >= 0)
            keys << stack.key();
    }
    return keys;
}

bool RegistryModel::recoverable() const
{
    if (!m_kept.isEmpty() || !m_keptOfGone.isEmpty() || !unowned().isEmpty())
        return false;
    for (const QString &key : m_own) {
        if (!m_files.contains(key))
            return false;
    }
    // Each file one package's, holding the bytes its stored version carries
    // (not bytes handed over from a package gone); what it replaced was the folder's own.
    for (auto stack = m_stacks.cbegin(); stack != m_stacks.cend(); ++stack) {
        const File *file = fileAt(stack.key());
        const Layer &layer = stack->first();
        if (stack->size() != 1 || layer.kind != Kind::Wrote || !file || file->bytes != layer.bytes
            || layer.before != (m_own.contains(stack.key()) ? Before::Backup : Before::Nothing))
            return false;
        const QVector<Entry> &entries = m_installed.value(layer.package).package.entries;
        if (std::none_of(entries.cbegin(), entries.cend(), [&](const Entry &entry) {
                return entry.carried && keyOf(entry.path()) == stack.key() && entry.bytes == layer.bytes;
            }))
            return false;
    }
    return true;
}

bool RegistryModel::holdsWrittenFiles() const
{
    int written = 0, held = 0;
    for (auto stack = m_stacks.cbegin(); stack != m_stacks.cend(); ++stack) {
        const Layer *top = nullptr;
        for (const Layer &layer : *stack) {
            if (layer.isContent())
                top = &layer;
        }
        if (!top || top->kind != Kind::Wrote)
            continue;
        ++written;
        const File *file = fileAt(stack.key());
        if (file && file->bytes == top->bytes)
            ++held;
    }
    return held * 2 >= written;
}

bool RegistryModel::holdsOwnFiles() const
{
    for (const QString &key : m_own) {
        if (!m_files.contains(key))
            return false;
    }
    return true;
}
