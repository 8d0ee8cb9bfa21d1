#ifndef REGISTRYTESTACCESS_H
#define REGISTRYTESTACCESS_H

#include "registrydatabase.h"

// Hand-made records written straight into a registry connection, without
// Registry.lock: how the tests of the database itself, and of what the
// program makes of odd records, set the scene. The program has no such door.
struct RegistryTestAccess
{
    static OperationResult begin(Registry::RegistryDatabase &db) { return db.begin(); }
    static OperationResult commit(Registry::RegistryDatabase &db, bool durable = true) { return db.commit(durable); }
    static void rollback(Registry::RegistryDatabase &db) { db.rollback(); }
    static OperationResult writeChange(Registry::RegistryDatabase &db, const QByteArray &plan, qint64 *id)
    {
        return db.writeChange(plan, id);
    }
};

#endif
