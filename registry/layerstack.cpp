// The rules of a file's stack. A stack holds, bottom first, the records of
// every package that did something to one file: content layers (what a
// package wrote, each knowing what was there before it) and needs (a package
// that left the file as it was, or lists it without writing it). The file on
// disk holds what the top content layer wrote, unless the user changed it.
//
// Whatever leaves a stack, two promises hold: content that was there before
// any package comes back when the last package that wrote over it goes, and
// content nobody recorded (the user's) is never deleted; a layer whose file
// the user changed becomes the user's, and keeps its copy of what was below.

#include "layerstack.h"

namespace Registry {

namespace {

int indexOfPackage(const Stack &stack, qint64 package)
{
    for (int i = stack.size() - 1; i >= 0; --i) {
        if (package != 0 && stack.at(i).package == package)
            return i;
    }
    return -1;
}

// The next content layer above index, or -1.
int contentAbove(const Stack &stack, int index)
{
    for (int i = index + 1; i < stack.size(); ++i) {
        if (stack.at(i).isContent())
            return i;
    }
    return -1;
}

int topContent(const Stack &stack)
{
    for (int i = stack.size() - 1; i >= 0; --i) {
        if (stack.at(i).isContent())
            return i;
    }
    return -1;
}

// The need of an installed package nearest the top, other than package's.
int topNeed(const Stack &stack, qint64 package)
{
    for (int i = stack.size() - 1; i >= 0; --i) {
        if (stack.at(i).isNeed() && stack.at(i).package != package)
            return i;
    }
    return -1;
}

// Whether the file holds what record wrote: a layer without a known hash
// never matches a file that is there.
bool holds(const FileState &file, const FileRecord &record)
{
    return file.exists && !record.hash.isEmpty() && file.hash == record.hash;
}

void becomeUsers(FileRecord *record)
{
    record->package = 0;
    record->kind = Kind::User;
}

// Takes over the "before" of another layer: its copy and what it holds.
void takeBefore(FileRecord *upper, const FileRecord &lower)
{
    upper->before = lower.before;
    upper->backup = lower.backup;
    upper->beforeHash = lower.beforeHash;
}

void removeLowerLayer(Removal *removal, int index, int above)
{
    Stack &stack = removal->stack;
    FileRecord &upper = stack[above];
    const FileRecord &lower = stack.at(index);
    const bool upperSitsOnIt = upper.before == Before::Below
        || (upper.before == Before::Backup && !lower.hash.isEmpty() && upper.beforeHash == lower.hash);
    if (!upperSitsOnIt) {
        // The user changed the file between the two: what the lower layer
        // covers is the user's from now on.
        becomeUsers(&stack[index]);
        return;
    }
    // A lower layer that sits on the same bytes below it changes nothing for
    // the one above; otherwise what was below it is now below the upper one.
    if (lower.before != Before::Below) {
        if (upper.before == Before::Backup)
            removal->unusedCopies << upper.backup;
        takeBefore(&upper, lower);
    }
    stack.remove(index);
}

void removeTopLayer(Removal *removal, int index, const FileState &file)
{
    Stack &stack = removal->stack;
    const FileRecord layer = stack.at(index);
    if (file.exists && !holds(file, layer)) {
        becomeUsers(&stack[index]);
        removal->outcome = Outcome::KeptChanged;
        return;
    }
    const int need = topNeed(stack, layer.package);
    if (need >= 0) {
        FileRecord heir = stack.at(need);
        const qint64 heirId = heir.id, heirPackage = heir.package;
        heir = layer;
        heir.id = heirId;
        heir.package = heirPackage;
        stack[index] = heir;
        stack.remove(need);
        removal->outcome = Outcome::HandedOver;
        removal->handedTo = heirPackage;
        return;
    }
    stack.remove(index);
    switch (layer.before) {
    case Before::Nothing:
        removal->outcome = Outcome::Deleted;
        removal->file = FileState::absent();
        break;
    case Before::Backup:
        removal->outcome = Outcome::Restored;
        removal->restoreFrom = layer.backup;
        removal->file = FileState::holding(layer.beforeHash);
        break;
    case Before::Below:
        removal->outcome = Outcome::Below;
        break;
    }
}

} // namespace

Removal removeRecord(const Stack &stack, qint64 package, const FileState &file)
{
    Removal removal;
    removal.stack = stack;
    removal.file = file;
    const int index = indexOfPackage(stack, package);
    if (index < 0)
        return removal;
    if (stack.at(index).isNeed()) {
        removal.stack.remove(index);
        return removal;
    }
    const int above = contentAbove(stack, index);
    if (above >= 0)
        removeLowerLayer(&removal, index, above);
    else
        removeTopLayer(&removal, index, file);
    return removal;
}

Addition addRecord(const Stack &stack, qint64 package, qint64 position, bool writes, const QByteArray &hash,
                   qint64 size, const FileState &file)
{
    Addition addition;
    addition.stack = stack;
    FileRecord record;
    record.package = package;
    record.position = position;
    if (!writes) {
        record.kind = file.exists ? Kind::Kept : Kind::Listed;
    } else if (!file.exists) {
        record.kind = Kind::Wrote;
        record.before = Before::Nothing;
        addition.write = true;
    } else if (file.hash == hash) {
        const int top = topContent(stack);
        const bool packageWroteIt = top >= 0 && stack.at(top).kind != Kind::User && holds(file, stack.at(top));
        // Bytes a package wrote get a layer of their own; the user's or the
        // simulator's own bytes are only left as they are.
        record.kind = packageWroteIt ? Kind::Wrote : Kind::Kept;
        record.before = Before::Below;
    } else {
        record.kind = Kind::Wrote;
        record.before = Before::Backup;
        record.beforeHash = file.hash;
        addition.write = addition.keepCopy = true;
    }
    if (record.kind == Kind::Wrote) {
        record.hash = hash;
        record.size = size;
    } else {
        record.before = Before::Nothing;
    }
    addition.stack.append(record);
    return addition;
}

namespace {

// The earlier version's record is the topmost content: renewed takes its place.
Replacement replaceTopContent(Replacement replacement, int index, FileRecord renewed, qint64 newPackage,
                              qint64 newPosition, const QByteArray &hash, qint64 size, const FileState &file)
{
    const FileRecord old = replacement.stack.at(index);
    if (file.exists && !holds(file, old)) {
        // The user changed the earlier version's file: it stays theirs,
        // and the new version goes on top of it.
        becomeUsers(&replacement.stack[index]);
        replacement.earlierChanged = true;
        const Addition addition = addRecord(replacement.stack, newPackage, newPosition, true, hash, size, file);
        replacement.stack = addition.stack;
        replacement.write = addition.write;
        replacement.keepCopy = addition.keepCopy;
        return replacement;
    }
    replacement.write = !(file.exists && file.hash == hash);
    if (old.before == Before::Below && old.hash != hash && file.exists) {
        // What is below is on disk now, and the new bytes differ from it.
        renewed.before = Before::Backup;
        renewed.backup.clear();
        renewed.beforeHash = file.hash;
        replacement.keepCopy = true;
    } else if (old.before == Before::Below && old.hash != hash) {
        // The user deleted the file: the new bytes go where nothing is.
        renewed.before = Before::Nothing;
        renewed.backup.clear();
        renewed.beforeHash.clear();
    }
    replacement.stack[index] = renewed;
    return replacement;
}

// The earlier version's record has content above it, at above: the new
// bytes go under it, and the upper record's backup follows.
Replacement replaceUnderContent(Replacement replacement, int index, int above, FileRecord renewed,
                                qint64 newPackage, qint64 newPosition, const QByteArray &hash, const FileState &file)
{
    const FileRecord old = replacement.stack.at(index);
    FileRecord &upper = replacement.stack[above];
    if (old.hash == hash) {
        replacement.stack[index] = renewed;
        return replacement;
    }
    const bool upperSitsOnIt = upper.before == Before::Below
        || (upper.before == Before::Backup && !old.hash.isEmpty() && upper.beforeHash == old.hash);
    if (!upperSitsOnIt) {
        becomeUsers(&replacement.stack[index]);
        FileRecord need;
        need.package = newPackage;
        need.position = newPosition;
        need.kind = file.exists ? Kind::Kept : Kind::Listed;
        replacement.stack.append(need);
        return replacement;
    }
    if (old.before == Before::Below) {
        if (upper.before == Before::Backup) {
            // The copy the upper layer keeps holds the bytes below this one.
            takeBefore(&renewed, upper);
            upper.backup.clear();
        } else {
            // The upper layer sits on the same bytes too: the bytes below
            // this one need a copy of their own.
            renewed.before = Before::Backup;
            renewed.backup.clear();
            renewed.beforeHash = old.hash;
            replacement.copyEarlier = true;
        }
    }
    upper.before = Before::Backup;
    upper.beforeHash = hash;
    replacement.rewriteCopyOf = above;
    replacement.stack[index] = renewed;
    return replacement;
}

} // namespace

Replacement replaceRecord(const Stack &stack, qint64 oldPackage, qint64 newPackage, qint64 newPosition,
                          bool newHasRecord, bool writes, const QByteArray &hash, qint64 size,
                          const FileState &file)
{
    Replacement replacement;
    replacement.stack = stack;
    const int index = indexOfPackage(stack, oldPackage);
    if (index >= 0 && newHasRecord && !writes && stack.at(index).isContent()) {
        const FileRecord &old = stack.at(index);
        if (contentAbove(stack, index) >= 0 || !file.exists || holds(file, old)) {
            // The new version lists the file its earlier one wrote: the layer
            // is the new version's, as it stands.
            replacement.stack[index].package = newPackage;
            return replacement;
        }
        // On top, and changed by the user: theirs, and the new version needs it.
        becomeUsers(&replacement.stack[index]);
        replacement.earlierChanged = true;
        const Addition addition = addRecord(replacement.stack, newPackage, newPosition, false, hash, size, file);
        replacement.stack = addition.stack;
        return replacement;
    }
    if (index < 0 || !newHasRecord || !writes || !stack.at(index).isContent()) {
        replacement.removal = removeRecord(stack, oldPackage, file);
        replacement.removed = index >= 0;
        replacement.stack = replacement.removal.stack;
        if (!newHasRecord)
            return replacement;
        const Addition addition = addRecord(replacement.stack, newPackage, newPosition, writes, hash, size,
                                            replacement.removal.file);
        replacement.stack = addition.stack;
        replacement.write = addition.write;
        replacement.keepCopy = addition.keepCopy;
        return replacement;
    }
    FileRecord renewed = stack.at(index);
    renewed.package = newPackage;
    renewed.kind = Kind::Wrote;
    renewed.hash = hash;
    renewed.size = size;
    const int above = contentAbove(stack, index);
    if (above < 0)
        return replaceTopContent(replacement, index, renewed, newPackage, newPosition, hash, size, file);
    return replaceUnderContent(replacement, index, above, renewed, newPackage, newPosition, hash, file);
}

BatchRemoval removeRecords(const Stack &stack, const QVector<qint64> &packages, const FileState &file)
{
    BatchRemoval batch;
    batch.stack = stack;
    FileState now = file;
    enum class Source { Current, Absent, Copy } source = Source::Current;
    for (const qint64 package : packages) {
        if (indexOfPackage(batch.stack, package) < 0)
            continue;
        const Removal step = removeRecord(batch.stack, package, now);
        batch.unusedCopies += step.unusedCopies;
        if (step.outcome == Outcome::Deleted || step.outcome == Outcome::Restored) {
            // A copy put back by an earlier step is replaced in turn.
            if (source == Source::Copy)
                batch.unusedCopies << batch.restoreFrom;
            source = step.outcome == Outcome::Deleted ? Source::Absent : Source::Copy;
            batch.restoreFrom = step.restoreFrom;
        }
        now = step.file;
        batch.stack = step.stack;
        batch.steps << step;
    }
    if (source == Source::Absent && file.exists)
        batch.action = BatchRemoval::Action::Delete;
    else if (source == Source::Copy)
        batch.action = BatchRemoval::Action::Restore;
    return batch;
}

} // namespace Registry
